// The HEVC core's slots of the codec dispatch layer: instance, unit configuration, stream
// information, the decode call, the output queue (next picture, hand-back, end of stream, dummy
// and user pictures, channel reset), the caller's output buffers, the abort protocol, low-latency
// input and release. Records
// are converted field by field: the core's frame tag is laid out differently from the dispatch
// layer's frame context head.
//
// The raster buffer manager's header names its queue-state record like the dispatch layer's own
// record; it is renamed here, where both headers meet (this file only calls the core's functions,
// none that takes that record).
#define VCDecBufferStatus RbmQueueBufferStatus
#include "hevc_buffers.h"
#include "hevc_dec_call.h"
#include "hevc_instance.h"
#include "hevc_usrpic.h"
#undef VCDecBufferStatus

#include <atomic>
#include <cstring>

#include "vcdec.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_print.h"

namespace {

HevcDecContainer* hevc(ZV_VOID* inst) { return static_cast<HevcDecContainer*>(inst); }

constexpr ZV_S32 k_strm_error = static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR);

ZV_VOID tag_of(const DecFrameCtxHead& h, EpHeader* t) {
    t->inst_id = h.group;
    t->stTransmit.u64PTS = h.zv_ep.u64PTS;
    t->stTransmit.u64PrivateData = h.zv_ep.u64PrivateData;
    t->u64SeqNum = h.zv_ep.u64SeqNum;
    t->u64UserData = h.u64UserData;
    for (ZV_U32 c = 0; c < 3; ++c) t->ppFrmEnabled[c] = h.ppFrmEnabled[c];
    t->s32DecFrmRet = h.s32DecFrmRet;
}

ZV_VOID head_of(const EpHeader& t, DecFrameCtxHead* h) {
    h->group = t.inst_id;
    h->zv_ep.u64PTS = t.stTransmit.u64PTS;
    h->zv_ep.u64PrivateData = t.stTransmit.u64PrivateData;
    h->zv_ep.u64SeqNum = t.u64SeqNum;
    h->u64UserData = t.u64UserData;
    for (ZV_U32 c = 0; c < 3; ++c) h->ppFrmEnabled[c] = t.ppFrmEnabled[c];
}

// The core's input over the neutral input's stream and ring.
HevcDecInput input_of(const DecInput& in) {
    HevcDecInput h;
    std::memset(&h, 0, sizeof(h));
    h.stream = in.stream;
    h.data_len = in.strm_len;
    if (in.ring_virt) {
        h.stream_bus_address = VCDecStreamBus(&in);
        h.buffer = in.ring_virt;
        h.buffer_bus_address = in.ring_bus;
        h.buff_size = in.ring_size;
        h.is_ring = 1;
    } else {  // no ring: the stream is its own buffer (its bus address unknown)
        h.buffer = in.stream;
        h.buff_size = in.strm_len;
    }
    tag_of(in.head, &h.zv_ep);
    h.pic_id = in.pic_id;
    h.callback_arg = in.caller_ctx;
    h.user_data = in.user_data;
    return h;
}

ZV_S32 hevc_init(ZV_VOID** inst, const init_config* cfg) {
    if (!inst || !cfg) return DEC_PARAM_ERROR;
    HevcDecInitConfig hc;
    std::memset(&hc, 0, sizeof(hc));
    hc.grp = cfg->group;
    hc.no_output_reordering = cfg->output_order;
    hc.error_flags = 4;
    hc.use_video_compressor = cfg->use_video_compressor;
    hc.use_ringbuffer = cfg->use_ringbuffer;
    if (cfg->full_stream_mode) hc.flags |= HEVC_INIT_CONSUME_ALL;
    if (cfg->decode_mode_value & 0x8u) hc.flags |= HEVC_INIT_I_ONLY;
    hc.multi_core = cfg->multi_core;
    if (cfg->stream_consumed_cb) {
        VCDecSetStreamConsumedCb(cfg->stream_consumed_cb);
        hc.stream_consumed_callback = VCDecCoreStreamConsumed;
    }
    ZV_HevcInitCfgHook(&hc);
    HevcDecContainer* dec = nullptr;
    const ZV_S32 rv = HevcDecInit(&dec, cfg->dwl_inst, &hc);
    if (rv != DEC_OK) {
        VLOG_CR("HevcDecInit failed! ret:%d", rv);
        return rv;
    }
    dec->max_pic_width = cfg->max_width;
    dec->max_pic_height = cfg->max_height;
    *inst = dec;
    return DEC_OK;
}

ZV_S32 hevc_get_info(ZV_VOID* inst, DecSequenceInfo* info) {
    if (!info) return DEC_PARAM_ERROR;
    HevcDecInfo hi;
    std::memset(&hi, 0, sizeof(hi));
    const ZV_S32 rv = HevcDecGetInfo(hevc(inst), &hi);
    info->pic_width = hi.pic_width;
    info->pic_height = hi.pic_height;
    info->crop_params.crop_left_offset = hi.crop_left;
    info->crop_params.crop_out_width = hi.crop_width;
    info->crop_params.crop_top_offset = hi.crop_top;
    info->crop_params.crop_out_height = hi.crop_height;
    info->sar_width = hi.sar_width;
    info->sar_height = hi.sar_height;
    info->video_range = hi.video_range;
    info->matrix_coefficients = hi.matrix_coefficients;
    info->is_mono_chrome = hi.mono_chrome;
    info->is_interlaced = hi.interlaced_sequence;
    info->num_of_ref_frames = hi.pic_buff_size;
    info->chroma_format_idc = hi.chroma_format;
    info->bit_depth_luma = info->bit_depth_chroma = hi.bit_depth;
    info->colour_primaries = hi.colour_primaries;
    info->transfer_characteristics = hi.transfer_characteristics;
    info->multi_buff_pp_size = hi.multi_buff_pp_size;
    // the tile layout of the active picture parameter set (the compressed-output check reads it)
    const HevcDecContainer* d = hevc(inst);
    const HevcPicParamSet* pps = rv == DEC_OK && d ? d->storage.ps.active_pps : nullptr;
    info->further[0] = pps ? pps->tiles_enabled_flag : 0;
    info->further[1] = pps ? pps->num_tile_columns : 0;
    info->further[2] = pps ? pps->num_tile_rows : 0;
    return rv;
}

ZV_S32 hevc_set_info(ZV_VOID* inst, const dec_config* cfg) {
    if (!cfg) return DEC_PARAM_ERROR;
    HevcDecConfig hc;
    std::memset(&hc, 0, sizeof(hc));
    for (ZV_U32 c = 0; c < 3; ++c) hc.ppu_cfg[c] = cfg->ppu_cfg[c];
    std::memcpy(hc.pp_extra, cfg->ext, sizeof(hc.pp_extra));
    return HevcDecSetInfo(hevc(inst), &hc);
}

ZV_S32 hevc_reset_info(ZV_VOID* inst, const dec_config* cfg, ZV_U32 chn) {
    if (!cfg) return DEC_PARAM_ERROR;
    HevcDecConfig hc;
    std::memset(&hc, 0, sizeof(hc));
    for (ZV_U32 c = 0; c < 3; ++c) hc.ppu_cfg[c] = cfg->ppu_cfg[c];
    return HevcDecReSetInfo(hevc(inst), &hc, chn);
}

ZV_STATIC_ASSERT(HEVC_VUI_ITEMS <= VCDEC_SIDE_RECORDS, "the core's VUI targets are side records");

ZV_S32 hevc_decode(ZV_VOID* inst, DecOutput* out, DecInput* in) {
    if (!out || !in) return DEC_PARAM_ERROR;
    HevcDecInput hin = input_of(*in);
    // the VUI of new sequences goes to the side records, whose count marks them for the step
    ZV_U32 vui_n = 0;
    for (ZV_U32 k = 0; k < HEVC_VUI_ITEMS; ++k) hin.vui_items[k] = &in->side[k].vui;
    hin.vui_count = &vui_n;
    // frame-mode packets hold whole pictures, and stream input is cut at picture starts; in NAL
    // input the NAL unit that ends a frame ends its picture
    if (in->further[0] == 1 || in->further[0] == 3 || (in->further[0] == 0 && in->further[1]))
        hin.input_flags |= HEVC_INPUT_PICTURE_END;
    HevcDecOutput ho;
    std::memset(&ho, 0, sizeof(ho));
    const ZV_S32 rv = HevcDecDecode(hevc(inst), &hin, &ho);
    in->side_count = vui_n;
    out->strm_curr_pos = ho.strm_curr_pos;
    out->strm_curr_bus_address = ho.strm_curr_bus_address;
    out->data_left = ho.data_left;
    out->result0 = ho.pic_code_type;
    out->result1 = ho.dec_start_time;
    out->result2 = ho.hw_cycles;
    out->result3 = ho.u64Value;
    out->pictures[0].pic_coding_type = ho.pic_code_type;
    VCDecOneFrameLeft(out, in, rv, 0);
    if (rv < 0) {
        const ZV_U32 g = in->head.group;
        switch (rv) {
            case DEC_STREAM_NOT_SUPPORTED:
                VLOG_ERR("VdGrp=%d, HevcDecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv));
                break;
            case DEC_HW_RESERVED:
            case DEC_STRM_ERROR:
            case DEC_PARAM_ERROR:
                VLOG_WARN("VdGrp=%d, HevcDecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv));
                break;
            case DEC_NO_DECODING_BUFFER:
                VLOG_DBG("VdGrp=%d, HevcDecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv));
                break;
            default: VLOG_CR("VdGrp=%d, HevcDecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv)); break;
        }
    }
    return rv;
}

// Channel c of the core's picture as a neutral picture.
ZV_VOID picture_of(const HevcDecContainer* d, const HevcDecPicture& hp, ZV_U32 c, DecPicture* p) {
    const HevcChannelPicture& ch = hp.channel[c];
    head_of(hp.zv_ep, &p->head);
    p->head.ppFrmEnabled[c] = hp.zv_ep.ppFrmEnabled[c];
    p->pic_width = ch.pic_width;
    p->pic_height = ch.pic_height;
    p->pic_stride = ch.pic_stride;
    p->pic_stride_ch = ch.pic_stride_ch;
    p->output_format = ch.output_format;
    p->luma = ch.output;
    p->luma.BlkStatus = 5;  // out of the codec
    ZV_U32 luma = 0, chroma = 0;
    if (VCDecPictureSizes(ch.output_format, ch.pic_stride, ch.pic_stride_ch, ch.pic_height, &luma, &chroma) &
        VCDEC_SIZE_LUMA)
        p->luma.size = luma;
    p->chroma.bus_address = ch.output_picture_chroma_bus_address;
    // the chroma plane's place in the channel's buffer follows from the bus addresses
    if (ch.output.virtual_address && ch.output_picture_chroma_bus_address >= ch.output.bus_address)
        p->chroma.virtual_address = static_cast<ZV_U8*>(ch.output.virtual_address) +
                                    (ch.output_picture_chroma_bus_address - ch.output.bus_address);
    p->chroma.size = p->chroma.logical_size = ch.chroma_size;
    p->chroma.BlkId = ch.OutPicChromaBlkId;
    p->chroma.qid = static_cast<ZV_S32>(ch.chroma_qid);
    p->pic_id = static_cast<ZV_U32>(hp.pic_info_a);
    p->decode_id = static_cast<ZV_U32>(hp.pic_info_b);
    p->pic_coding_type = static_cast<ZV_U32>(hp.pic_info_c);
    p->crop_left_offset = hp.info.crop_left;
    p->crop_out_width = hp.info.crop_width;
    p->crop_top_offset = hp.info.crop_top;
    p->crop_out_height = hp.info.crop_height;
    p->sar_width = hp.info.sar_width;
    p->sar_height = hp.info.sar_height;
    p->bit_depth_luma = p->bit_depth_chroma = hp.info.bit_depth;
    p->num_err_mbs = hp.is_corrupted;
    p->cycles_per_mb = hp.cycles_per_mb;
    // A picture the hardware did not decode whole leaves as a stream-error picture: no frame
    // of it is handed out as good.
    p->s32DecFrmRet = hp.zv_ep.s32DecFrmRet != 0 ? hp.zv_ep.s32DecFrmRet : (hp.is_corrupted != 0 ? k_strm_error : 0);
    p->bUsrPicFrm = ch.usr_pic;
    if (ch.usr_pic) {  // the user's chroma plane is its own block
        p->chroma.virtual_address = reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(ch.output_picture_chroma));
        p->chroma.size = p->chroma.logical_size = ch.chroma_size;
    }
    p->values64[0] = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(hp.sei));
    p->values64[1] = hp.pic_info_d;
    const PpUnitIntConfig& u = d->pp_units[c];
    if (u.enabled && u.tiled_e) p->compress_level = u.zv_fbc_complevel;
}

ZV_S32 hevc_next_picture(ZV_VOID* inst, DecPictureSet* pics) {
    if (!pics) return DEC_PARAM_ERROR;
    HevcDecPicture hp;
    std::memset(&hp, 0, sizeof(hp));
    const ZV_S32 rv = HevcDecNextPicture(hevc(inst), &hp);
    if (rv == k_strm_error)
        VLOG_NOTICE("DecNextPicture ZV_ERR_VDEC_STRM_ERROR");
    else if (rv < 0)
        VLOG_CR("DecNextPicture failed! rv:%s", VCDecRetStr(rv));
    std::memset(pics, 0, sizeof(*pics));
    const HevcDecContainer* d = hevc(inst);
    if (!d) return rv;
    for (ZV_U32 c = 0; c < 3; ++c) picture_of(d, hp, c, &pics->pictures[c]);
    return rv;
}

ZV_S32 hevc_picture_consumed(ZV_VOID* inst, const DecPicture* pic, ZV_U32 chn) {
    if (!pic) return DEC_PARAM_ERROR;
    HevcDecPicture hp;
    std::memset(&hp, 0, sizeof(hp));
    hp.zv_ep.inst_id = pic->head.group;
    hp.sei = reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(pic->values64[0]));
    hp.pic_info_c = pic->pic_coding_type;
    hp.pic_info_d = pic->values64[1];
    if (chn < 3) hp.channel[chn].output = pic->luma;
    return HevcDecPictureConsumed(hevc(inst), &hp, chn);
}

ZV_S32 hevc_end_of_stream(ZV_VOID* inst) {
    const ZV_S32 rv = HevcDecEndOfStream(hevc(inst));
    if (rv < 0) VLOG_CR("HevcDecEndOfStream failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 hevc_get_buffer_info(ZV_VOID* inst, DecBufferInfo* info, ZV_U32 chn) {
    if (!info) return DEC_PARAM_ERROR;
    HevcBufferInfo bi;
    std::memset(&bi, 0, sizeof(bi));
    const ZV_S32 rv = HevcDecGetBufferInfo(hevc(inst), &bi, chn);
    if (rv < 0) VLOG_CR("HevcDecGetBufferInfo failed! rv:%d", rv);
    info->next_buf_size = bi.next_buf_size;
    info->buf_num = bi.buf_num;
    info->buf_extra = bi.add_extra;
    info->buf_to_free = bi.buf_to_free;
    return rv;
}

ZV_S32 hevc_add_buffer(ZV_VOID* inst, const DwlLinearBuf* buf, ZV_U32 chn) {
    const ZV_S32 rv = HevcDecAddBuffer(hevc(inst), buf, chn);
    if (rv < 0) VLOG_CR("HevcDecAddBuffer failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 hevc_set_buffer_info(ZV_VOID* inst, const VCDecBufferStatus* status, ZV_U32 chn) {
    if (!status) return ZV_HevcDecSetBufferInfo(hevc(inst), nullptr, 0, chn);
    return ZV_HevcDecSetBufferInfo(hevc(inst), &status->buf, status->status, chn);
}

ZV_S32 hevc_clear_abort(ZV_VOID* inst) { return HevcExistAbortState(hevc(inst)); }

ZV_S32 hevc_push_dummy(ZV_VOID* inst, DecFrameCtxHead head) {
    EpHeader tag;
    std::memset(&tag, 0, sizeof(tag));
    tag_of(head, &tag);
    const ZV_S32 rc = ZV_HevcDecPushDummy(hevc(inst), &tag);
    if (rc != 0) VLOG_CR("HevcDecPushDummy failed! rv:%d %s", rc, ZV_VdecRetStr(rc));
    return rc;
}

ZV_S32 hevc_extra_buffers(ZV_VOID* inst, ZV_U32 count) {
    const ZV_S32 rv = HevcDecUseExtraFrmBuffers(hevc(inst), count);
    if (rv < 0) VLOG_CR("HevcDecUseExtraFrmBuffers failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 hevc_peek(ZV_VOID*, ZV_VOID*) { return 0; }
ZV_S32 hevc_reset_chn(ZV_VOID* inst, ZV_U32 chn) { return ZV_HevcDecResetVdChnOutFifoInList(hevc(inst), chn); }
ZV_S32 hevc_abort(ZV_VOID* inst, ZV_U32 state) { return HevcDecAbort(hevc(inst), static_cast<ZV_S32>(state)); }
ZV_S32 hevc_abort_after(ZV_VOID* inst, ZV_U32 state) { return HevcDecAbortAfter(hevc(inst), static_cast<ZV_S32>(state)); }
ZV_S32 hevc_no_reorder(ZV_VOID* inst, ZV_U32 flag) {
    HevcDecSetNoReorder(hevc(inst), flag);
    return 0;
}
ZV_VOID hevc_release(ZV_VOID* inst) { HevcDecRelease(hevc(inst)); }

ZV_S32 hevc_stream_check(ZV_VOID* inst, DecOutput* out, DecInput* in, DecSequenceInfo* info) {
    if (!out || !in || !info) return DEC_PARAM_ERROR;
    const HevcDecInput hin = input_of(*in);
    HevcStreamPosition pos;
    std::memset(&pos, 0, sizeof(pos));
    HevcStreamHeaderInfo hi;
    std::memset(&hi, 0, sizeof(hi));
    const ZV_S32 rv = HevcStreamCheck(hevc(inst), &hin, &pos, &hi);
    out->strm_curr_pos = pos.strm_curr_pos;
    out->strm_curr_bus_address = pos.strm_curr_bus_address;
    out->data_left = pos.data_left;
    if (hi.sps_found) {  // a pass over another unit keeps what the sequence header gave
        info->pic_width = hi.pic_width;
        info->pic_height = hi.pic_height;
        info->sps_num_ref_frames = hi.num_short_term_ref_pic_sets;
        info->crop_params.crop_left_offset = hi.crop_left;
        info->crop_params.crop_out_width = hi.crop_width;
        info->crop_params.crop_top_offset = hi.crop_top;
        info->crop_params.crop_out_height = hi.crop_height;
        info->bit_depth_luma = info->bit_depth_chroma = hi.bit_depth;
    }
    info->further[0] = hi.tiles_enabled;
    info->further[1] = hi.num_tile_columns;
    info->further[2] = hi.num_tile_rows;
    return rv;
}

// The dispatch layer's user picture is a picture set: each channel's picture marked as
// inserted is one part of the core's user picture.
ZV_S32 hevc_push_usr_pic(ZV_VOID* inst, const ZV_VOID* usr_pic) {
    if (!usr_pic) return HevcDecPushUsrPic(hevc(inst), nullptr);
    const auto* set = static_cast<const DecPictureSet*>(usr_pic);
    HevcUserPicture up;
    std::memset(&up, 0, sizeof(up));
    for (ZV_U32 c = 0; c < 3; ++c) {
        const DecPicture& p = set->pictures[c];
        HevcUserFrame& f = up.frame[c];
        if (!p.bInsertUsrPic) continue;
        tag_of(p.head, &f.zv_ep);
        f.luma = p.luma;
        f.chroma = p.chroma;
        f.output_format = p.output_format;
        f.pic_width = p.pic_width;
        f.pic_height = p.pic_height;
        f.pic_stride = p.pic_stride;
        f.pic_stride_ch = p.pic_stride_ch;
        f.valid = 1;
    }
    const ZV_S32 rv = HevcDecPushUsrPic(hevc(inst), &up);
    if (rv != 0) VLOG_CR("HevcDecPushUsrPic failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 hevc_err_consumed(ZV_VOID* inst) {
    const ZV_S32 rv = HevcDecErrConsumed(hevc(inst));
    if (rv != 0) VLOG_CR("HevcDecErrConsumed failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 hevc_update_stream_length(ZV_VOID* inst, ZV_U64 last, ZV_U64 write_pos) {
    HevcDecUpdateStreamLength(hevc(inst), static_cast<ZV_U32>(last), static_cast<ZV_U32>(write_pos));
    return 0;
}

ZV_VOID hevc_set_stream_buf_state(ZV_VOID*, VCDecStreamBufState state) { HevcDecSetStreamBufState(state.bytes); }

ZV_S32 hevc_set_param(ZV_VOID* inst, ZV_U32 output_order, ZV_U32 decode_mode) {
    const ZV_S32 rv = HevcDecSetParam(hevc(inst), output_order, decode_mode);
    if (rv != 0) VLOG_CR("VCDecHevcSetOutputOrder failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

VCDecCodecOps make_ops() {
    VCDecCodecOps ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.Init = hevc_init;
    ops.GetInfo = hevc_get_info;
    ops.SetInfo = hevc_set_info;
    ops.ReSetInfo = hevc_reset_info;
    ops.Decode = hevc_decode;
    ops.NextPicture = hevc_next_picture;
    ops.PictureConsumed = hevc_picture_consumed;
    ops.EndOfStream = hevc_end_of_stream;
    ops.GetBufferInfo = hevc_get_buffer_info;
    ops.AddBuffer = hevc_add_buffer;
    ops.SetBufferInfo = hevc_set_buffer_info;
    ops.ClearAbort = hevc_clear_abort;
    ops.PushDummy = hevc_push_dummy;
    ops.UseExtraFrmBuffers = hevc_extra_buffers;
    ops.Peek = hevc_peek;
    ops.ResetVdChnOutFifoInList = hevc_reset_chn;
    ops.Abort = hevc_abort;
    ops.AbortAfter = hevc_abort_after;
    ops.SetNoReorder = hevc_no_reorder;
    ops.Release = hevc_release;
    ops.UpdateStreamLength = hevc_update_stream_length;
    ops.SetStreamBufState = hevc_set_stream_buf_state;
    ops.StreamCheck = hevc_stream_check;
    ops.DecErrConsumed = hevc_err_consumed;
    ops.PushUsrPic = hevc_push_usr_pic;
    ops.SetParam = hevc_set_param;
    return ops;
}

}  // namespace

extern "C" const VCDecCodecOps VCDecHevcOps = make_ops();
