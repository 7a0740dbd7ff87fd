// The H.264 core's slots of the codec dispatch layer: instance, unit configuration, stream
// information, the decode call, the output queue (next picture, hand-back, end of stream, channel
// reset), the caller's output buffers, the abort protocol, the stream check and release. Records
// are converted field by field: the core's frame tag is laid out differently from the dispatch
// layer's frame context head. SetBufferInfo keeps the output side's state of a channel buffer in
// the channel's queue (a buffer the output side holds does not go back to the decoder);
// SetStreamBufState sets the low-latency stream state of the instance's own group (a
// process-wide record would mix the groups' streams).
//
// The raster buffer manager's header names its queue-state record like the dispatch layer's own
// record; it is renamed here, where both headers meet (this file calls none that takes it).
#define VCDecBufferStatus RbmQueueBufferStatus
#include "h264_decoder.h"
#undef VCDecBufferStatus

#include <cstring>

#include "vcdec.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_print.h"

namespace {

H264DecInst* h264(ZV_VOID* inst) { return static_cast<H264DecInst*>(inst); }

constexpr ZV_S32 k_strm_error = static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR);
constexpr ZV_U32 k_nal_input = 0, k_frame_input = 1, k_stream_input = 3;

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

ZV_S32 h264_init(ZV_VOID** inst, const init_config* cfg) {
    if (!inst || !cfg) return DEC_PARAM_ERROR;
    H264DecInitConfig hc;
    std::memset(&hc, 0, sizeof(hc));
    hc.grp = cfg->group;
    hc.no_output_reordering = cfg->output_order;
    hc.error_flags = 4;
    hc.use_ringbuffer = cfg->use_ringbuffer;
    hc.max_pic_width = cfg->max_width;
    hc.max_pic_height = cfg->max_height;
    hc.multi_core = cfg->multi_core;
    if (cfg->stream_consumed_cb) {
        VCDecSetStreamConsumedCb(cfg->stream_consumed_cb);
        hc.stream_consumed_callback = VCDecCoreStreamConsumed;
    }
    VLOG_DBG("[DPB]VdGrp=%d", cfg->group);
    H264DecInst* dec = nullptr;
    ZV_S32 rv = H264DecInit(&dec, cfg->dwl_inst, &hc);
    if (rv == DEC_OK && cfg->decode_mode_value) {
        rv = H264DecSetParam(dec, cfg->output_order, cfg->decode_mode_value);
        if (rv != DEC_OK) H264DecRelease(dec);
    }
    if (rv != DEC_OK) {
        VLOG_CR("dec_cfg.full_stream_mode:%d rv:%d", cfg->full_stream_mode, rv);
        return rv;
    }
    *inst = dec;
    return DEC_OK;
}

ZV_S32 h264_get_info(ZV_VOID* inst, DecSequenceInfo* info) {
    if (!info) return DEC_PARAM_ERROR;
    H264DecInfo hi;
    std::memset(&hi, 0, sizeof(hi));
    const ZV_S32 rv = H264DecGetInfo(h264(inst), &hi);
    info->pic_width = hi.pic_width;
    info->pic_height = hi.pic_height;
    info->crop_params.crop_left_offset = hi.crop_params.crop_left_offset;
    info->crop_params.crop_out_width = hi.crop_params.crop_out_width;
    info->crop_params.crop_top_offset = hi.crop_params.crop_top_offset;
    info->crop_params.crop_out_height = hi.crop_params.crop_out_height;
    info->sar_width = hi.sar_width;
    info->sar_height = hi.sar_height;
    info->video_range = hi.video_range;
    info->matrix_coefficients = hi.matrix_coefficients;
    info->is_mono_chrome = hi.mono_chrome;
    info->is_interlaced = hi.interlaced_sequence;
    info->num_of_ref_frames = hi.pic_buff_size;
    info->sps_num_ref_frames = hi.u32RefFramesNum;
    info->chroma_format_idc = hi.chroma_format_idc;
    info->bit_depth_luma = info->bit_depth_chroma = hi.bit_depth;
    info->pp_enabled = hi.pp_enabled;
    info->h264_base_mode = hi.h264_base_mode;
    info->colour_primaries = hi.colour_primaries;
    info->transfer_characteristics = hi.transfer_characteristics;
    info->colour_description_present_flag = hi.colour_description_present_flag;
    info->multi_buff_pp_size = hi.multi_buff_pp_size;
    VLOG_DBG("info->u32RefFramesNum:%d, ->u32Width:%d, ->u32Height:%d, ->bit_depth_luma:%d\n", info->sps_num_ref_frames,
             info->pic_width, info->pic_height, info->bit_depth_luma);
    return rv;
}

ZV_S32 h264_set_info(ZV_VOID* inst, const dec_config* cfg) {
    if (!cfg) return DEC_PARAM_ERROR;
    H264DecConfig hc;
    std::memset(&hc, 0, sizeof(hc));
    for (ZV_U32 c = 0; c < 3; ++c) hc.ppu_cfg[c] = cfg->ppu_cfg[c];
    // the first setting is the alignment (log2), never 0
    hc.align = cfg->settings[0] ? cfg->settings[0] : 6;
    hc.ec_option = cfg->settings[1];
    hc.ec_policy_option = cfg->settings[2];
    return H264DecSetInfo(h264(inst), &hc);
}

ZV_S32 h264_reset_info(ZV_VOID* inst, const dec_config* cfg, ZV_U32 chn) {
    if (!cfg) return DEC_PARAM_ERROR;
    H264DecConfig hc;
    std::memset(&hc, 0, sizeof(hc));
    for (ZV_U32 c = 0; c < 3; ++c) hc.ppu_cfg[c] = cfg->ppu_cfg[c];
    hc.align = cfg->settings[0] ? cfg->settings[0] : 6;
    return H264DecReSetInfo(h264(inst), &hc, chn);
}

ZV_S32 h264_push_dummy(ZV_VOID* inst, DecFrameCtxHead head) {
    EpHeader tag;
    std::memset(&tag, 0, sizeof(tag));
    tag_of(head, &tag);
    const ZV_S32 rc = ZV_H264DecPushDummy(h264(inst), tag);
    if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM))
        VLOG_WARN("ZV_H264DecPushDummy %s\n", ZV_VdecRetStr(rc));
    else if (rc != 0)
        VLOG_CR("H264DecPushDummy failed! %s\n", ZV_VdecRetStr(rc));
    return rc;
}

// The dispatch layer's user picture is a picture set: each channel's picture marked as inserted
// is one part of the core's user picture.
ZV_S32 h264_push_usr_pic(ZV_VOID* inst, const ZV_VOID* usr_pic) {
    if (!usr_pic) return H264DecPushUsrPic(h264(inst), nullptr);
    const auto* set = static_cast<const DecPictureSet*>(usr_pic);
    H264UserPicture up[3];
    std::memset(up, 0, sizeof(up));
    for (ZV_U32 c = 0; c < 3; ++c) {
        const DecPicture& p = set->pictures[c];
        H264UserPicture& f = up[c];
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
    const ZV_S32 rv = H264DecPushUsrPic(h264(inst), up);
    if (rv != 0) VLOG_CR("H264DecPushUsrPic failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_STATIC_ASSERT(H264_VUI_ITEMS <= VCDEC_SIDE_RECORDS, "the core's VUI targets are side records");

ZV_S32 h264_decode(ZV_VOID* inst, DecOutput* out, DecInput* in) {
    if (!out || !in) return DEC_PARAM_ERROR;
    H264DecInput hin;
    std::memset(&hin, 0, sizeof(hin));
    tag_of(in->head, &hin.zv_ep);
    // Frame input gets no header marker: the output side would turn it into a stream-error
    // frame at whatever place the output thread next finds the list empty.
    if (in->further[0] == k_frame_input) hin.zv_ep.no_hdr_marker = 1;
    hin.stream = in->stream;
    hin.data_len = in->strm_len;
    hin.stream_bus_address = VCDecStreamBus(in);
    hin.buffer = in->ring_virt;
    hin.buffer_bus_address = in->ring_bus;
    hin.buff_size = in->ring_size;
    hin.is_ring = in->ring_virt ? 1 : 0;
    hin.pic_id = in->pic_id;
    hin.user_data = in->user_data;
    hin.callback_arg = in->caller_ctx;
    // the VUI of new sequences goes to the side records, whose count marks them for the step
    ZV_U32 vui_n = 0;
    for (ZV_U32 k = 0; k < H264_VUI_ITEMS; ++k) hin.vui_items[k] = &in->side[k].vui;
    hin.vui_count = &vui_n;
    // frame-mode packets hold whole pictures, and stream input is cut at picture starts (slices
    // with the first macroblock: one that comes last ends its picture in the next input); in NAL
    // input the NAL unit that ends a frame ends its picture
    if (in->further[0] == k_frame_input || in->further[0] == k_stream_input || (in->further[0] == k_nal_input && in->further[1]))
        hin.input_flags |= H264_INPUT_PICTURE_END;
    if (in->further[0] == k_stream_input) hin.input_flags |= H264_INPUT_CUT_AT_FIRST_MB;
    H264DecOutput ho;
    std::memset(&ho, 0, sizeof(ho));
    ZV_S32 rv = H264DecDecode(h264(inst), &hin, &ho);
    // A frame-input packet holds a frame: after a first field the packet's rest holds the second,
    // decoded in this call too (the caller takes one picture a packet and drops what is left).
    if (rv == DEC_PIC_DECODED && in->further[0] == k_frame_input && ho.data_left != 0 &&
        h264(inst)->first_field_pending) {
        const ZV_U32 first_type = ho.pic_code_type;
        hin.stream = ho.strm_curr_pos;
        hin.stream_bus_address = ho.strm_curr_bus_address;
        hin.data_len = ho.data_left;
        // a VUI met before the second field follows the first one's
        ZV_U32 vui_2nd = 0;
        for (ZV_U32 k = 0; k < H264_VUI_ITEMS; ++k)
            hin.vui_items[k] = vui_n + k < H264_VUI_ITEMS ? &in->side[vui_n + k].vui : nullptr;
        hin.vui_count = &vui_2nd;
        H264DecOutput second;
        std::memset(&second, 0, sizeof(second));
        const ZV_S32 rv2 = H264DecDecode(h264(inst), &hin, &second);
        VLOG_DBG("VdGrp=%d, second field of the packet: rv:%d %s, data_left:0x%x", static_cast<int>(in->head.group),
                 rv2, VCDecRetStr(rv2), second.data_left);
        if (rv2 != DEC_PIC_DECODED)
            VLOG_WARN("VdGrp=%d, no second field after the first in the packet: rv:%d %s", static_cast<int>(in->head.group),
                      rv2, VCDecRetStr(rv2));
        // a second field that must wait (no free buffer) or failed is the packet's answer: its
        // data stays for the caller's next pass
        if (rv2 < 0 || rv2 == DEC_ABORTED) rv = rv2;
        ho = second;
        ho.pic_code_type = first_type;  // the packet's picture: the frame its first field began
        vui_n += vui_2nd;
    }
    in->side_count = vui_n;
    out->strm_curr_pos = ho.strm_curr_pos;
    out->strm_curr_bus_address = ho.strm_curr_bus_address;
    out->data_left = ho.data_left;
    out->result0 = ho.pic_code_type;
    out->result1 = ho.dec_start_time;
    out->result2 = 0;
    out->result3 = ho.u64Value;
    out->pictures[0].pic_coding_type = ho.pic_code_type;
    VCDecOneFrameLeft(out, in, rv, 1);
    if (rv < 0) {
        const ZV_U32 g = in->head.group;
        switch (rv) {
            case DEC_HW_RESERVED:
            case DEC_STREAM_NOT_SUPPORTED:
            case DEC_PARAM_ERROR:
                VLOG_ERR("VdGrp=%d, H264DecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv));
                break;
            case DEC_STRM_ERROR:
            case ZV_DEC_ABORT:
                VLOG_WARN("VdGrp=%d, H264DecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv));
                break;
            case DEC_NO_DECODING_BUFFER:
                VLOG_DBG("VdGrp=%d, H264DecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv));
                break;
            default: VLOG_CR("VdGrp=%d, H264DecDecode failed! rv:%d %s", g, rv, VCDecRetStr(rv)); break;
        }
    }
    return rv;
}

// Channel c of the core's picture as a neutral picture.
ZV_VOID picture_of(const H264DecInst* d, const H264DecPicture& hp, ZV_U32 c, DecPicture* p) {
    const H264ChannelPicture& ch = hp.channel[c];
    head_of(hp.zv_ep, &p->head);
    p->head.ppFrmEnabled[c] = hp.zv_ep.ppFrmEnabled[c];
    p->pic_width = ch.pic_width;
    p->pic_height = ch.pic_height;
    p->pic_stride = ch.pic_stride;
    p->pic_stride_ch = ch.pic_stride_ch;
    p->output_format = ch.output_format;
    p->luma = ch.stOutLumaMem;
    p->luma.BlkStatus = 5;  // out of the codec
    ZV_U32 luma = 0, chroma = 0;
    if (VCDecPictureSizes(ch.output_format, ch.pic_stride, ch.pic_stride_ch, ch.pic_height, &luma, &chroma) &
        VCDEC_SIZE_LUMA)
        p->luma.size = luma;
    p->chroma = ch.stOutChromaMem;
    p->pic_id = hp.pic_id;
    p->pic_coding_type = hp.pic_code_type[0];
    p->crop_left_offset = hp.crop.crop_left_offset;
    p->crop_out_width = hp.crop.crop_out_width;
    p->crop_top_offset = hp.crop.crop_top_offset;
    p->crop_out_height = hp.crop.crop_out_height;
    p->bit_depth_luma = hp.bit_depth_luma;
    p->bit_depth_chroma = hp.bit_depth_chroma;
    p->num_err_mbs = hp.num_err_mbs;
    p->cycles_per_mb = hp.cycles_per_mb;
    // A picture with concealed macroblocks is a picture: it leaves with its count of them (the
    // frame's flag word carries it); only a placeholder leaves with an error.
    p->s32DecFrmRet = hp.zv_ep.s32DecFrmRet;
    p->bUsrPicFrm = ch.usr_pic;  // the user's own block: it goes back to the user, not to the decoder
    p->values64[0] = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(hp.sei_param));
    const PpUnitIntConfig& u = d->hw.ppu_cfg[c];
    if (u.enabled && u.tiled_e) p->compress_level = u.zv_fbc_complevel;
}

ZV_S32 h264_next_picture(ZV_VOID* inst, DecPictureSet* pics) {
    if (!pics) return DEC_PARAM_ERROR;
    H264DecPicture hp;
    std::memset(&hp, 0, sizeof(hp));
    const ZV_S32 rv = H264DecNextPicture(h264(inst), &hp);
    if (rv == k_strm_error)  // the damaged packet was told when it was decoded
        VLOG_NOTICE("DecNextPicture ZV_ERR_VDEC_STRM_ERROR");
    else if (rv < 0)
        VLOG_CR("DecNextPicture failed! rv:%s", VCDecRetStr(rv));
    std::memset(pics, 0, sizeof(*pics));
    const H264DecInst* d = h264(inst);
    if (!d) return rv;
    for (ZV_U32 c = 0; c < 3; ++c) picture_of(d, hp, c, &pics->pictures[c]);
    return rv;
}

ZV_S32 h264_picture_consumed(ZV_VOID* inst, const DecPicture* pic, ZV_U32 chn) {
    if (!pic) return DEC_PARAM_ERROR;
    H264DecPicture hp;
    std::memset(&hp, 0, sizeof(hp));
    hp.zv_ep.inst_id = pic->head.group;
    hp.sei_param = reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(pic->values64[0]));
    hp.pic_code_type[0] = pic->pic_coding_type;
    if (chn < 3) {
        hp.channel[chn].stOutLumaMem = pic->luma;
        hp.channel[chn].stOutChromaMem = pic->chroma;
    }
    return H264DecPictureConsumed(h264(inst), &hp, chn);
}

ZV_S32 h264_end_of_stream(ZV_VOID* inst) { return H264DecEndOfStream(h264(inst)); }

ZV_S32 h264_get_buffer_info(ZV_VOID* inst, DecBufferInfo* info, ZV_U32 chn) {
    if (!info) return DEC_PARAM_ERROR;
    H264DecBufferInfo bi;
    std::memset(&bi, 0, sizeof(bi));
    const ZV_S32 rv = H264DecGetBufferInfo(h264(inst), &bi, chn);
    info->next_buf_size = bi.next_buf_size;
    info->buf_num = bi.buf_num;
    info->buf_to_free = bi.buf_to_free;
    return rv;
}

ZV_S32 h264_add_buffer(ZV_VOID* inst, const DwlLinearBuf* buf, ZV_U32 chn) {
    if (!buf) return DEC_PARAM_ERROR;
    DwlLinearBuf b = *buf;
    return H264DecAddBuffer(h264(inst), &b, chn);
}

ZV_S32 h264_clear_abort(ZV_VOID* inst) { return ZV_H264DecClearAbort(h264(inst)); }

ZV_S32 h264_extra_buffers(ZV_VOID* inst, ZV_U32 count) {
    const ZV_S32 rv = H264DecUseExtraFrmBuffers(h264(inst), count);
    if (rv < 0) VLOG_CR("H264DecUseExtraFrmBuffers failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 h264_peek(ZV_VOID*, ZV_VOID*) { return 0; }
ZV_S32 h264_reset_chn(ZV_VOID* inst, ZV_U32 chn) { return ZV_H264DecResetVdChnOutFifoInList(h264(inst), chn); }
ZV_S32 h264_abort(ZV_VOID* inst, ZV_U32 state) { return H264DecAbort(h264(inst), state); }
ZV_S32 h264_abort_after(ZV_VOID* inst, ZV_U32 state) { return H264DecAbortAfter(h264(inst), state); }
ZV_S32 h264_no_reorder(ZV_VOID* inst, ZV_U32 flag) { return H264DecSetNoReorder(h264(inst), flag); }
ZV_VOID h264_release(ZV_VOID* inst) { H264DecRelease(h264(inst)); }
// low-latency input: the last-chunk flag and the written bus address's low 32 bits
ZV_S32 h264_update_stream_length(ZV_VOID* inst, ZV_U64 last, ZV_U64 write_pos) {
    H264DecUpdateStreamLength(h264(inst), static_cast<ZV_U32>(last), static_cast<ZV_U32>(write_pos));
    return DEC_OK;
}

// The stream check reads the instance's stream-check record.
ZV_S32 h264_stream_check(ZV_VOID* inst, DecOutput* out, DecInput* in, DecSequenceInfo* info) {
    if (!out || !in || !info) return DEC_PARAM_ERROR;
    H264DecInst* d = h264(inst);
    if (!d) return DEC_PARAM_ERROR;
    H264StreamInput hin;
    std::memset(&hin, 0, sizeof(hin));
    hin.stream = const_cast<ZV_U8*>(in->stream);
    hin.length = in->strm_len;
    if (in->ring_virt) {
        hin.ring_start = const_cast<ZV_U8*>(in->ring_virt);
        hin.ring_size = in->ring_size;
        hin.bus_address = VCDecStreamBus(in);
    }
    H264StreamPosition pos;
    std::memset(&pos, 0, sizeof(pos));
    H264DecInfo hi;
    std::memset(&hi, 0, sizeof(hi));
    const ZV_S32 rv = H264StreamCheck(&d->caps, &hin, &pos, &hi);
    out->strm_curr_pos = pos.virtual_position;
    out->strm_curr_bus_address = pos.bus_position;
    out->data_left = pos.bytes_left;
    if (hi.sps_seen) {  // a pass over another unit keeps what the sequence header gave
        info->pic_width = hi.pic_width;
        info->pic_height = hi.pic_height;
        info->sps_num_ref_frames = hi.u32RefFramesNum;
        info->crop_params.crop_left_offset = hi.crop_params.crop_left_offset;
        info->crop_params.crop_out_width = hi.crop_params.crop_out_width;
        info->crop_params.crop_top_offset = hi.crop_params.crop_top_offset;
        info->crop_params.crop_out_height = hi.crop_params.crop_out_height;
        info->bit_depth_luma = info->bit_depth_chroma = hi.bit_depth;
        info->chroma_format_idc = hi.chroma_format_idc;
    }
    info->further[0] = info->further[1] = info->further[2] = 0;  // no tiles
    return rv;
}

ZV_S32 h264_err_consumed(ZV_VOID* inst) {
    const ZV_S32 rv = H264DecErrConsumed(h264(inst));
    if (rv != 0) VLOG_CR("H264DecErrConsumed failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 h264_set_param(ZV_VOID* inst, ZV_U32 output_order, ZV_U32 decode_mode) {
    const ZV_S32 rv = H264DecSetParam(h264(inst), output_order, decode_mode);
    if (rv != 0) VLOG_CR("VCDecH264SetOutputOrder failed! rv:%d %s", rv, VCDecRetStr(rv));
    return rv;
}

ZV_S32 h264_set_buffer_info(ZV_VOID* inst, const VCDecBufferStatus* status, ZV_U32 chn) {
    if (!status) return ZV_H264DecSetBufferInfo(h264(inst), nullptr, 0, chn);
    return ZV_H264DecSetBufferInfo(h264(inst), &status->buf, status->status, chn);
}

// The state is the instance's group's: another group's input is not low latency with it.
ZV_VOID h264_set_stream_buf_state(ZV_VOID* inst, VCDecStreamBufState state) {
    const H264DecInst* d = h264(inst);
    if (H264CheckInstance(d) != DEC_OK) return;
    H264DecSetStreamBufState(d->zv_ep.inst_id, state.bytes);
}

VCDecCodecOps make_ops() {
    VCDecCodecOps ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.Init = h264_init;
    ops.GetInfo = h264_get_info;
    ops.SetInfo = h264_set_info;
    ops.ReSetInfo = h264_reset_info;
    ops.PushDummy = h264_push_dummy;
    ops.PushUsrPic = h264_push_usr_pic;
    ops.Decode = h264_decode;
    ops.NextPicture = h264_next_picture;
    ops.PictureConsumed = h264_picture_consumed;
    ops.EndOfStream = h264_end_of_stream;
    ops.GetBufferInfo = h264_get_buffer_info;
    ops.AddBuffer = h264_add_buffer;
    ops.SetBufferInfo = h264_set_buffer_info;
    ops.SetStreamBufState = h264_set_stream_buf_state;
    ops.ClearAbort = h264_clear_abort;
    ops.UseExtraFrmBuffers = h264_extra_buffers;
    ops.Peek = h264_peek;
    ops.ResetVdChnOutFifoInList = h264_reset_chn;
    ops.Abort = h264_abort;
    ops.UpdateStreamLength = h264_update_stream_length;
    ops.AbortAfter = h264_abort_after;
    ops.SetNoReorder = h264_no_reorder;
    ops.Release = h264_release;
    ops.StreamCheck = h264_stream_check;
    ops.SetParam = h264_set_param;
    ops.DecErrConsumed = h264_err_consumed;
    return ops;
}

}  // namespace

extern "C" const VCDecCodecOps VCDecH264Ops = make_ops();
