// The JPEG core's slots of the codec dispatch layer: instance, unit configuration, image
// information, stream check, the decode call into the instance's output buffers, the output list
// (next picture, hand-back, end of stream, dummy and user pictures, channel reset), buffers, the
// abort protocol, low-latency input and release. A JPEG group has one channel, so picture and
// buffer slots name channel 0.
#include <atomic>
#include <cstring>

#include "jpeg_dec.h"
#include "jpeg_hdr.h"
#include "vcdec.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

JpegDecContainer* jpeg(ZV_VOID* inst) { return static_cast<JpegDecContainer*>(inst); }

// Multi-core: the caller's stream-consumed callback (one for every instance).
std::atomic<VCDecStreamConsumedCb> s_consumed{nullptr};

// The instance's hook: the input's stream is no longer read. The hook word is the caller's
// context of the decode call; 0 when the caller did not ask.
ZV_VOID jpeg_stream_done(ZV_U64 stream, ZV_U64 hook) {
    const VCDecStreamConsumedCb cb = s_consumed.load();
    if (cb && hook) cb(reinterpret_cast<ZV_VOID*>(hook), reinterpret_cast<const ZV_U8*>(stream));
}

// A decode call that is done with its input (the instance calls its hook for these).
bool input_done(ZV_S32 rv) { return rv != DEC_WAITING_FOR_BUFFER && rv != DEC_STRM_PROCESSED && rv != DEC_SLICE_RDY; }

ZV_S32 jpeg_init(ZV_VOID** inst, const init_config* cfg) {
    if (!inst || !cfg) return DEC_PARAM_ERROR;
    // Multi-core with the caller's callback: pictures run on both cores while the decode call
    // returns, and the instance reports each input done with; otherwise every picture waits.
    const bool mc = cfg->multi_core && cfg->stream_consumed_cb;
    if (mc) s_consumed.store(cfg->stream_consumed_cb);
    JpegDecInitConfig jc{cfg->group, 0, mc ? 1u : 0u, mc ? jpeg_stream_done : nullptr};
    JpegDecContainer* dec = nullptr;
    const ZV_S32 rv = JpegDecInit(&dec, static_cast<DARUDEDWL*>(cfg->dwl_inst), &jc);
    if (rv < 0) {
        VLOG_CR("JpegDecInit failed! rv:%d\n", rv);
        return rv;
    }
    // The instance takes the first unit of the configuration; the others start disabled.
    JpegDecConfig jcfg{};
    jcfg.units[0] = cfg->ppu_cfg[0];
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) jcfg.units[i].ppu_id = i;
    JpegDecSetInfo(dec, &jcfg);
    *inst = dec;
    return rv;
}

ZV_S32 jpeg_set_info(ZV_VOID* inst, const dec_config* cfg) {
    if (!cfg) return DEC_PARAM_ERROR;
    JpegDecConfig jcfg{};
    std::memcpy(jcfg.units, cfg->ppu_cfg, sizeof(jcfg.units));
    const ZV_S32 rv = JpegDecSetInfo(jpeg(inst), &jcfg);
    if (rv != DEC_OK) VLOG_CR("JpegDecSetInfo failed! rv:%d\n", rv);
    return rv;
}

// The image information of the input's stream: 0 with the sizes filled, DEC_STREAM_NOT_SUPPORTED
// for headers that cannot be read or a size outside the core's limits.
ZV_S32 jpeg_stream_check(ZV_VOID* inst, DecOutput* out, DecInput* in, DecSequenceInfo* info) {
    if (!out || !in || !info || !in->stream) return DEC_PARAM_ERROR;
    JpegDecInput ji{};
    ji.p_image_start = in->stream;
    ji.stream_length = in->strm_len;
    if (in->ring_virt) {
        ji.stream_buffer.virtual_address = const_cast<ZV_U8*>(in->ring_virt);
        ji.stream_buffer.bus_address = in->ring_bus;
        ji.stream_buffer.logical_size = in->ring_size;
    } else {  // no ring: the stream is its own buffer
        ji.stream_buffer.virtual_address = const_cast<ZV_U8*>(in->stream);
        ji.stream_buffer.logical_size = in->strm_len;
    }
    JpegImageInfo ii{};
    // The send path checks while the group's decode thread decodes on the same instance.
    const ZV_S32 rv = JpegDecCheckInfo(jpeg(inst), &ji, &ii);
    out->data_left = 0;
    if (rv < 0) {
        VLOG_CR("JpegDecGetImageInfo failed! rv:%d\n", rv);
        return DEC_STREAM_NOT_SUPPORTED;
    }
    if (JpegImageInfoCheck(&ii) != 0) {
        VLOG_CR("invalid image info\n");
        return DEC_STREAM_NOT_SUPPORTED;
    }
    info->pic_width = ii.frame_width;
    info->pic_height = ii.frame_height;
    info->crop_params.crop_out_width = ii.frame_width;
    info->crop_params.crop_out_height = ii.frame_height;
    return DEC_OK;
}

// The image information of the stream the record's JPEG description names; the record is
// filled whatever the core answers.
ZV_S32 jpeg_get_info(ZV_VOID* inst, DecSequenceInfo* info) {
    if (!info) return DEC_PARAM_ERROR;
    const DecStreamDesc& d = info->jpeg_stream;
    JpegDecInput ji{};
    ji.p_image_start = d.stream;
    ji.stream_length = d.strm_len;
    ji.stream_buffer.virtual_address = const_cast<ZV_U8*>(d.stream);
    ji.stream_buffer.bus_address = d.stream_bus;
    ji.stream_buffer.logical_size = d.strm_len;
    JpegImageInfo ii{};
    const ZV_S32 rv = d.stream ? JpegDecGetInfo(jpeg(inst), &ji, &ii) : DEC_PARAM_ERROR;
    if (rv < 0) VLOG_CR("JpegDecGetImageInfo failed! rv:%d\n", rv);
    info->pic_width = ii.frame_width;
    info->pic_height = ii.frame_height;
    info->scaled_width = ii.output_width;
    info->scaled_height = ii.output_height;
    info->pic_width_thumb = ii.frame_width_thumb;
    info->pic_height_thumb = ii.frame_height_thumb;
    info->scaled_width_thumb = ii.output_width_thumb;
    info->scaled_height_thumb = ii.output_height_thumb;
    info->crop_params.crop_out_width = ii.frame_width;
    info->crop_params.crop_out_height = ii.frame_height;
    info->output_format = ii.sampling_format;
    info->output_format_thumb = ii.sampling_format_thumb;
    info->coding_mode = ii.coding_type;
    info->coding_mode_thumb = ii.coding_type_thumb;
    info->thumbnail_type = ii.thumbnail_status;
    info->img_max_dec_width = ii.max_width;
    info->img_max_dec_height = ii.max_height;
    return rv;
}

ZV_S32 jpeg_abort(ZV_VOID* inst, ZV_U32 state) { return JpegDecAbort(jpeg(inst), state); }
ZV_S32 jpeg_abort_after(ZV_VOID* inst, ZV_U32 state) { return JpegDecAbortAfter(jpeg(inst), state); }
ZV_S32 jpeg_clear_abort(ZV_VOID* inst) { return ZV_JpegDecClearAbort(jpeg(inst)); }

// One packet's image at the input's stream position, into a buffer of the instance's queue; the
// stream position stays at the image (the caller steps over the images of a packet).
ZV_S32 jpeg_decode(ZV_VOID* inst, DecOutput* out, DecInput* in) {
    if (!out || !in || !in->stream) return DEC_PARAM_ERROR;
    JpegDecInput ji{};
    ji.p_image_start = in->stream;
    ji.stream_length = in->strm_len;
    if (!in->ring_virt) {  // the hardware reads the packet through the ring's bus address
        VLOG_CR("JpegDecDecode# ERROR: no stream buffer\n");
        return DEC_PARAM_ERROR;
    }
    ji.stream_buffer.virtual_address = const_cast<ZV_U8*>(in->ring_virt);
    ji.stream_buffer.bus_address = in->ring_bus;
    ji.stream_buffer.logical_size = in->ring_size;
    for (ZV_U32 i = 0; i < 3; ++i) ji.pp_frm_enabled[i] = in->head.ppFrmEnabled[i];
    ji.head = in->head;
    // A caller's context asks for the stream-consumed callback once the input is done with.
    ji.hook = reinterpret_cast<ZV_U64>(in->caller_ctx);
    JpegDecOutput jo{};
    const ZV_S32 rv = JpegDecDecode(jpeg(inst), &ji, &jo);
    if (rv == DEC_STREAM_NOT_SUPPORTED)
        VLOG_ERR("JpegDecDecode failed! rv:%d %s\n", rv, VCDecRetStr(rv));
    else if (rv == DEC_STRM_ERROR)
        VLOG_WARN("JpegDecDecode failed! rv:%d %s\n", rv, VCDecRetStr(rv));
    else if (rv == DEC_NO_DECODING_BUFFER)
        VLOG_DBG("JpegDecDecode failed! rv:%d %s\n", rv, VCDecRetStr(rv));
    else if (rv < 0)
        VLOG_CR("JpegDecDecode failed! rv:%d %s\n", rv, VCDecRetStr(rv));
    out->strm_curr_pos = in->stream;
    out->data_left = in->strm_len;
    if (in->caller_ctx && !JpegDecMultiCore(jpeg(inst)) && input_done(rv)) {  // one core: done here
        const VCDecStreamConsumedCb cb = s_consumed.load();
        if (cb) cb(in->caller_ctx, in->ring_virt);
    }
    return rv;
}

DecPicture picture_of(const JpegDecOutput& o, ZV_U32 c) {
    DecPicture p{};
    const JpegDecPicture& j = o.pictures[c];
    p.head = o.ep.head;
    p.pic_width = j.pic_width;
    p.pic_height = j.pic_height;
    p.pic_stride = j.pic_stride;
    p.pic_stride_ch = j.pic_stride_ch;
    p.output_format = j.output_format;
    p.luma = j.output_picture_y;
    p.chroma = j.output_picture_cb_cr;
    p.bit_depth_luma = p.bit_depth_chroma = o.bit_depth;
    p.crop_out_width = j.pic_width;
    p.crop_out_height = j.pic_height;
    p.bUsrPicFrm = o.ep.user_pic;
    return p;
}

ZV_S32 jpeg_next_picture(ZV_VOID* inst, DecPictureSet* pics) {
    if (!pics) return DEC_PARAM_ERROR;
    JpegDecOutput o{};
    JpegImageInfo ii{};
    const ZV_S32 rv = JpegDecNextPicture(jpeg(inst), &o, &ii);
    std::memset(pics, 0, sizeof(*pics));
    if (rv != DEC_PIC_RDY) {
        if (o.ep.s32DecFrmRet != 0) {
            // a placeholder, or a picture the core failed (its buffer went back there): its head
            // and a module code (a stream error for a core's own code), no buffers
            DecPicture& p = pics->pictures[0];
            p.head = o.ep.head;
            const bool module_code = (static_cast<ZV_U32>(o.ep.s32DecFrmRet) & 0xFFFF0000u) == 0x80080000u;
            p.s32DecFrmRet = module_code ? o.ep.s32DecFrmRet : static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR);
        }
        return rv;
    }
    for (ZV_U32 c = 0; c < 3; ++c) pics->pictures[c] = picture_of(o, c);
    return rv;
}

ZV_S32 jpeg_picture_consumed(ZV_VOID* inst, const DecPicture* pic, ZV_U32 chn) {
    if (!pic || chn > 2) return DEC_PARAM_ERROR;
    if (pic->bUsrPicFrm) return DEC_OK;  // the caller's own buffer
    JpegDecOutput o{};
    o.pictures[chn].output_picture_y = pic->luma;
    o.pictures[chn].output_picture_cb_cr = pic->chroma;
    return JpegDecPictureConsumed(jpeg(inst), &o);
}

ZV_S32 jpeg_err_consumed(ZV_VOID* inst) { return JpegDecErrConsumed(jpeg(inst)); }
ZV_S32 jpeg_end_of_stream(ZV_VOID* inst) { return JpegDecEndOfStream(jpeg(inst)); }

ZV_S32 jpeg_get_buffer_info(ZV_VOID* inst, DecBufferInfo* info, ZV_U32) {
    if (!info) return DEC_PARAM_ERROR;
    JpegDecBufferInfo bi{};
    const ZV_S32 rv = JpegDecGetBufferInfo(jpeg(inst), &bi);
    std::memset(info, 0, sizeof(*info));
    info->next_buf_size = bi.next_buf_size;
    info->buf_num = bi.buf_num;
    info->buf_to_free = bi.buf_to_free;
    return rv;
}

ZV_S32 jpeg_add_buffer(ZV_VOID* inst, const DwlLinearBuf* buf, ZV_U32) {
    return JpegDecAddBuffer(jpeg(inst), buf) == 0 ? DEC_OK : DEC_PARAM_ERROR;
}

// The JPEG core keeps no queue states of its buffers: the state changes are taken and dropped.
ZV_S32 jpeg_set_buffer_info(ZV_VOID*, const VCDecBufferStatus*, ZV_U32) { return DEC_OK; }

ZV_S32 jpeg_push_dummy(ZV_VOID* inst, DecFrameCtxHead head) { return ZV_JpegDecPushDummy(jpeg(inst), &head); }
ZV_S32 jpeg_reset_chn(ZV_VOID* inst, ZV_U32 chn) { return ZV_JpegResetVdChnOutFifoInList(jpeg(inst), chn); }

// The dispatch layer's user picture is a picture set; a JPEG group has one channel, so
// channel 0's picture, when marked as inserted, is the core's user picture.
ZV_S32 jpeg_push_usr_pic(ZV_VOID* inst, const ZV_VOID* usr_pic) {
    if (!usr_pic) return JpegDecPushUsrPic(jpeg(inst), nullptr);
    const DecPicture& p = static_cast<const DecPictureSet*>(usr_pic)->pictures[0];
    JpegUserPicture up{};
    if (p.bInsertUsrPic) {
        up.head = p.head;
        up.luma = p.luma;
        up.chroma = p.chroma;
        up.pic_width = p.pic_width;
        up.pic_height = p.pic_height;
        up.pic_stride = p.pic_stride;
        up.pic_stride_ch = p.pic_stride_ch;
        up.output_format = p.output_format;
        up.valid = 1;
    }
    const ZV_S32 rv = JpegDecPushUsrPic(jpeg(inst), &up);
    if (rv != 0) VLOG_CR("JpegDecPushUsrPic failed! rv:%d\n", rv);
    return rv;
}

// Low-latency input: mode 1 ends the image, `end` is the bus address the stream is written to.
ZV_S32 jpeg_update_stream_length(ZV_VOID* inst, ZV_U64 mode, ZV_U64 end) {
    JpegDecUpdateStreamLength(jpeg(inst), static_cast<ZV_U32>(mode), end);
    return 0;
}

ZV_VOID jpeg_release(ZV_VOID* inst) { JpegDecRelease(jpeg(inst)); }

VCDecCodecOps make_ops() {
    VCDecCodecOps ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.Init = jpeg_init;
    ops.GetInfo = jpeg_get_info;
    ops.SetInfo = jpeg_set_info;
    ops.StreamCheck = jpeg_stream_check;
    ops.Abort = jpeg_abort;
    ops.AbortAfter = jpeg_abort_after;
    ops.ClearAbort = jpeg_clear_abort;
    ops.Decode = jpeg_decode;
    ops.NextPicture = jpeg_next_picture;
    ops.PictureConsumed = jpeg_picture_consumed;
    ops.DecErrConsumed = jpeg_err_consumed;
    ops.EndOfStream = jpeg_end_of_stream;
    ops.GetBufferInfo = jpeg_get_buffer_info;
    ops.AddBuffer = jpeg_add_buffer;
    ops.SetBufferInfo = jpeg_set_buffer_info;
    ops.PushDummy = jpeg_push_dummy;
    ops.ResetVdChnOutFifoInList = jpeg_reset_chn;
    ops.Release = jpeg_release;
    ops.UpdateStreamLength = jpeg_update_stream_length;
    ops.PushUsrPic = jpeg_push_usr_pic;
    return ops;
}

}  // namespace

extern "C" const VCDecCodecOps VCDecJpegOps = make_ops();
