// The codec dispatch layer: the wrapper, its 28 slots and the entry points over them, and the
// record helpers the cores' adapters share.
#include "vcdec.h"

#include <atomic>
#include <cstring>

#include "vdec_codes.h"
#include "vdec_dbgfifo.h"
#include "vdec_log.h"

namespace {

// Tables set at run time, by codec: 0 HEVC, 1 H.264, 2 JPEG.
std::atomic<const VCDecCodecOps*> g_registered[3];

// The codec numbers are sparse (5, 6 and 11), so they are folded into indices 0 to 2 that fit the
// two three-entry tables. Any other number gives -1, which callers must test before indexing.
int codec_index(ZV_U32 codec) {
    switch (codec) {
        case VCDEC_CODEC_HEVC: return 0;
        case VCDEC_CODEC_H264: return 1;
        case VCDEC_CODEC_JPEG: return 2;
        default: return -1;
    }
}

// A table registered at run time wins over the core's own. Null means either an unknown codec or a
// core that is not linked, and VCDecInit answers both with DEC_FORMAT_NOT_SUPPORTED.
const VCDecCodecOps* codec_table(ZV_U32 codec) {
    const int i = codec_index(codec);
    if (i < 0) return nullptr;
    if (const VCDecCodecOps* ops = g_registered[i].load()) return ops;
    // The order must match codec_index. The symbols are weak, so the address of an unlinked core's
    // table is null and is returned as such.
    const VCDecCodecOps* own[3] = {&VCDecHevcOps, &VCDecH264Ops, &VCDecJpegOps};
    return own[i];
}

// The wrapper and its slot are both there; else logs `text` (when given) at CR_ERROR.
template <typename Slot>
bool usable(const VCDecDecoderWrapper* w, Slot VCDecCodecOps::*slot, const char* text) {
    // The wrapper is tested first, because the slot is read through it. Passing the slot as a
    // member pointer lets one check serve slots of every signature.
    if (w && w->ops.*slot) return true;
    if (text) VLOG_CR("%s", text);
    return false;
}

constexpr const char* k_param = "return DEC_PARAM_ERROR;";

}  // namespace

ZV_S32 VCDecRegisterCodec(ZV_U32 codec, const VCDecCodecOps* ops) {
    const int i = codec_index(codec);
    if (i < 0) {
        VLOG_CR("codec %d has no slot table", codec);
        return DEC_PARAM_ERROR;
    }
    // Only wrappers created later see the change, since VCDecInit copies the table into each
    // wrapper. Storing null makes codec_table fall back to the core's own table.
    g_registered[i].store(ops);
    return DEC_OK;
}

// Picks the codec's table, allocates a zeroed wrapper around a copy of it and lets the core create
// its instance. The arguments and the table are checked before the allocation, so those failures
// leave nothing to free and *out untouched.
ZV_S32 VCDecInit(VCDecDecoderWrapper** out, const init_config* cfg) {
    if (!cfg) {
        VLOG_CR("init_config == NULL");
        return DEC_PARAM_ERROR;
    }
    if (!out) {
        VLOG_ASSERT();
        return DEC_PARAM_ERROR;
    }
    const VCDecCodecOps* ops = codec_table(cfg->codec);
    if (!ops) {
        VLOG_CR("return DEC_FORMAT_NOT_SUPPORTED;");
        return DEC_FORMAT_NOT_SUPPORTED;
    }
    auto* w = static_cast<VCDecDecoderWrapper*>(DWLmalloc(sizeof(VCDecDecoderWrapper)));
    if (!w) {
        VLOG_CR("DWLmalloc(sizeof(struct VCDecDecoderWrapper):%ld) failed!", static_cast<long>(sizeof(*w)));
        return DEC_MEMFAIL;
    }
    // Zeroing keeps inst null until the core's Init stores an instance there.
    std::memset(w, 0, sizeof(*w));
    w->group = cfg->group;
    w->device_handle = cfg->device_handle;
    // A copy, not a pointer: a later VCDecRegisterCodec cannot switch the operations under a live
    // instance.
    w->ops = *ops;
    w->codec = cfg->codec;
    *out = w;
    // *out is already set here, so when this check or the core's Init fails the caller still holds
    // a wrapper and has to hand it to VCDecRelease.
    if (!w->ops.Init) {
        VLOG_CR("%s", k_param);
        return DEC_PARAM_ERROR;
    }
    ZV_S32 rv = w->ops.Init(&w->inst, cfg);
    if (rv != DEC_OK) VLOG_CR("init_config->codec:%d rv:%d", cfg->codec, rv);
    return rv;
}

ZV_S32 VCDecGetInfo(VCDecDecoderWrapper* w, DecSequenceInfo* info) {
    if (!usable(w, &VCDecCodecOps::GetInfo, "return DEC_PARAM_ERROR")) return DEC_PARAM_ERROR;
    return w->ops.GetInfo(w->inst, info);
}

ZV_S32 VCDecSetInfo(VCDecDecoderWrapper* w, const dec_config* cfg) {
    if (!usable(w, &VCDecCodecOps::SetInfo, k_param)) return DEC_PARAM_ERROR;
    ZV_S32 rv = w->ops.SetInfo(w->inst, cfg);
    if (rv != 0) VLOG_CR("vcdec->VCDecSetInfo failed! rv:%d", rv);
    return rv;
}

ZV_S32 VCDecReSetChnInfo(VCDecDecoderWrapper* w, const dec_config* cfg, ZV_U32 chn) {
    if (!usable(w, &VCDecCodecOps::ReSetInfo, k_param)) return DEC_PARAM_ERROR;
    ZV_S32 rv = w->ops.ReSetInfo(w->inst, cfg, chn);
    if (rv != 0) VLOG_CR("vcdec->VCDecSetInfo failed! rv:%d", rv);
    return rv;
}

ZV_S32 VCDecDecode(VCDecDecoderWrapper* w, DecOutput* out, DecInput* in) {
    if (!in) {
        VLOG_CR("param == NULL");
        return DEC_PARAM_ERROR;
    }
    // The group for the log lines comes from the input, as the wrapper may be null; this is why
    // the input is checked first.
    const ZV_U32 grp = in->head.group;
    if (!w) {
        VLOG_CR("VdGrp=%d, inst == NULL", grp);
        return DEC_PARAM_ERROR;
    }
    if (!out) {
        VLOG_CR("VdGrp=%d, output == NULL", grp);
        return DEC_PARAM_ERROR;
    }
    if (!usable(w, &VCDecCodecOps::Decode, k_param)) return DEC_PARAM_ERROR;
    ZV_S32 rv = w->ops.Decode(w->inst, out, in);
    // Negative answers are logged by severity and returned unchanged. A missing decoding buffer
    // gets only a debug line, damaged streams and aborts a warning, and codes not listed here the
    // critical level.
    if (rv < 0) {
        switch (rv) {
            case DEC_HW_RESERVED:
            case ZV_DEC_ABORT:
            case DEC_STRM_ERROR:
            case DEC_PARAM_ERROR:
                VLOG_WARN("VdGrp=%d, VCDecDecode failed! rv:%d %s", grp, rv, VCDecRetStr(rv));
                break;
            case DEC_NO_DECODING_BUFFER:
                VLOG_DBG("VdGrp=%d, VCDecDecode failed! rv:%d %s", grp, rv, VCDecRetStr(rv));
                break;
            case DEC_STREAM_NOT_SUPPORTED:
                VLOG_ERR("VdGrp=%d, VCDecDecode failed! rv:%d %s", grp, rv, VCDecRetStr(rv));
                break;
            default: VLOG_CR("VdGrp=%d, VCDecDecode failed! rv:%d %s", grp, rv, VCDecRetStr(rv)); break;
        }
    }
    return rv;
}

ZV_S32 VCDecNextPicture(VCDecDecoderWrapper* w, DecPictureSet* pics) {
    if (!usable(w, &VCDecCodecOps::NextPicture, k_param)) return DEC_PARAM_ERROR;
    ZV_S32 rv = w->ops.NextPicture(w->inst, pics);
    // These three answers are the ordinary ones and stay silent; anything else, positive or
    // negative, is logged by name.
    if (rv != DEC_OK && rv != DEC_PIC_RDY && rv != DEC_FLUSHED)
        VLOG_INFO("VdGrp=%d, vcdec->VCDecNextPicture ret:%s", w->group, VCDecRetStr(rv));
    // Only a ready picture is reported to the debug fifo. For JPEG that is the first picture of
    // the set, for the other codecs the whole set.
    if (rv == DEC_PIC_RDY && pics) {
        if (w->codec == VCDEC_CODEC_JPEG)
            JdecSendFrameInfoToDebugFifo(w->group, w->device_handle, &pics->pictures[0]);
        else
            VdecSendFrameInfoToDebugFifo(w->group, w->device_handle, pics);
    }
    return rv;
}

ZV_S32 VCDecPictureConsumed(VCDecDecoderWrapper* w, const DecPicture* pic, ZV_U32 chn) {
    if (!w) {
        VLOG_CR("inst == NULL, return DEC_PARAM_ERROR;");
        return DEC_PARAM_ERROR;
    }
    if (!usable(w, &VCDecCodecOps::PictureConsumed, "VCDecPictureConsumed == NULL, return DEC_PARAM_ERROR;"))
        return DEC_PARAM_ERROR;
    return w->ops.PictureConsumed(w->inst, pic, chn);
}

ZV_S32 VCDecErrConsumed(VCDecDecoderWrapper* w) {
    if (!usable(w, &VCDecCodecOps::DecErrConsumed, k_param)) return DEC_PARAM_ERROR;
    return w->ops.DecErrConsumed(w->inst);
}

ZV_S32 VCDecEndOfStream(VCDecDecoderWrapper* w) {
    if (!usable(w, &VCDecCodecOps::EndOfStream, k_param)) return DEC_PARAM_ERROR;
    return w->ops.EndOfStream(w->inst);
}

ZV_S32 VCDecGetBufferInfo(VCDecDecoderWrapper* w, DecBufferInfo* info, ZV_U32 chn) {
    // The slot check gets no text, so a null record and a missing slot share the one log line
    // below.
    if (!info || !usable(w, &VCDecCodecOps::GetBufferInfo, nullptr)) {
        VLOG_CR("%s", k_param);
        return DEC_PARAM_ERROR;
    }
    // Fields a core does not fill then read as zero; the H.264 slot, for example, does not write
    // buf_extra.
    std::memset(info, 0, sizeof(*info));
    return w->ops.GetBufferInfo(w->inst, info, chn);
}

ZV_S32 VCDecAddBuffer(VCDecDecoderWrapper* w, const DwlLinearBuf* buf, ZV_U32 chn) {
    if (!usable(w, &VCDecCodecOps::AddBuffer, k_param)) return DEC_PARAM_ERROR;
    return w->ops.AddBuffer(w->inst, buf, chn);
}

ZV_S32 ZV_VCDecSetBufferInfo(VCDecDecoderWrapper* w, const VCDecBufferStatus* status, ZV_U32 chn) {
    // Unlike most entry points, a missing wrapper or slot answers ZV_ERR_VDEC_RUN_ERROR here, not
    // DEC_PARAM_ERROR.
    if (!usable(w, &VCDecCodecOps::SetBufferInfo, "return ZV_ERR_VDEC_RUN_ERROR;"))
        return static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    return w->ops.SetBufferInfo(w->inst, status, chn);
}

ZV_S32 VCDecUseExtraFrmBuffers(VCDecDecoderWrapper* w, ZV_U32 count) {
    if (!usable(w, &VCDecCodecOps::UseExtraFrmBuffers, k_param)) return DEC_PARAM_ERROR;
    return w->ops.UseExtraFrmBuffers(w->inst, count);
}

ZV_S32 VCDecPeek(VCDecDecoderWrapper* w, ZV_VOID* arg) {
    if (!usable(w, &VCDecCodecOps::Peek, k_param)) return DEC_PARAM_ERROR;
    return w->ops.Peek(w->inst, arg);
}

ZV_S32 ZV_VCDecResetVdChnOutFifoInList(VCDecDecoderWrapper* w, ZV_U32 chn) {
    if (!usable(w, &VCDecCodecOps::ResetVdChnOutFifoInList, k_param)) return DEC_PARAM_ERROR;
    return w->ops.ResetVdChnOutFifoInList(w->inst, chn);
}

ZV_S32 VCDecAbort(VCDecDecoderWrapper* w, ZV_U32 abort_status) {
    if (!usable(w, &VCDecCodecOps::Abort, k_param)) return DEC_PARAM_ERROR;
    return w->ops.Abort(w->inst, abort_status);
}

ZV_S32 VCDecAbortAfter(VCDecDecoderWrapper* w, ZV_U32 abort_status) {
    if (!usable(w, &VCDecCodecOps::AbortAfter, k_param)) return DEC_PARAM_ERROR;
    return w->ops.AbortAfter(w->inst, abort_status);
}

ZV_S32 ZV_VCDecClearAbort(VCDecDecoderWrapper* w) {
    if (!usable(w, &VCDecCodecOps::ClearAbort, k_param)) return DEC_PARAM_ERROR;
    return w->ops.ClearAbort(w->inst);
}

ZV_S32 VCDecPushDummy(VCDecDecoderWrapper* w, const DecFrameCtxHead* head) {
    // A missing slot is not logged and shares its code with a null head, so the caller cannot tell
    // the two apart by the result.
    if (!usable(w, &VCDecCodecOps::PushDummy, nullptr)) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    if (!head) {
        VLOG_ASSERT();
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    // The head is passed by value, so the core works on its own copy.
    return w->ops.PushDummy(w->inst, *head);
}

ZV_S32 VCDecStreamCheck(VCDecDecoderWrapper* w, DecOutput* out, DecInput* in, DecSequenceInfo* info) {
    if (!usable(w, &VCDecCodecOps::StreamCheck, k_param)) return DEC_PARAM_ERROR;
    return w->ops.StreamCheck(w->inst, out, in, info);
}

// A null picture is not refused here: the H.264 slot passes it on to its core, and otherwise reads
// the argument as a DecPictureSet.
ZV_S32 VCDecPushUsrPic(VCDecDecoderWrapper* w, const ZV_VOID* usr_pic) {
    if (!usable(w, &VCDecCodecOps::PushUsrPic, k_param)) return DEC_PARAM_ERROR;
    return w->ops.PushUsrPic(w->inst, usr_pic);
}

// The H.264 table leaves this slot and SetCustomInfo empty, so for that codec both calls answer
// DEC_PARAM_ERROR.
ZV_S32 VCDecGetUserData(VCDecDecoderWrapper* w, ZV_VOID* arg) {
    if (!usable(w, &VCDecCodecOps::GetUserData, k_param)) return DEC_PARAM_ERROR;
    return w->ops.GetUserData(w->inst, arg);
}

ZV_S32 VCDecSetCustomInfo(VCDecDecoderWrapper* w, ZV_VOID* arg) {
    if (!usable(w, &VCDecCodecOps::SetCustomInfo, k_param)) return DEC_PARAM_ERROR;
    return w->ops.SetCustomInfo(w->inst, arg);
}

ZV_S32 VCDecSetParam(VCDecDecoderWrapper* w, const init_config* cfg) {
    // Here a missing wrapper or slot counts as success: a codec without adjustable parameters is
    // no error.
    if (!usable(w, &VCDecCodecOps::SetParam, nullptr)) return 0;
    if (!cfg) {
        VLOG_ASSERT();
        return DEC_PARAM_ERROR;
    }
    // Only the output order and the decode mode value reach the core; other changed fields of the
    // configuration have no effect through this call.
    return w->ops.SetParam(w->inst, cfg->output_order, cfg->decode_mode_value);
}

ZV_VOID VCDecSetNoReorder(VCDecDecoderWrapper* w, ZV_U32 flag) {
    if (usable(w, &VCDecCodecOps::SetNoReorder, nullptr)) w->ops.SetNoReorder(w->inst, flag);
}

// The H.264 slot takes the first value as the last-chunk flag and the second as the written bus
// position, of which it keeps the low 32 bits.
ZV_VOID VCDecUpdateStreamLength(VCDecDecoderWrapper* w, ZV_U64 a, ZV_U64 b) {
    if (usable(w, &VCDecCodecOps::UpdateStreamLength, nullptr)) w->ops.UpdateStreamLength(w->inst, a, b);
}

ZV_VOID VCDecSetStreamBufState(VCDecDecoderWrapper* w, const VCDecStreamBufState* state) {
    if (!state) return;
    if (usable(w, &VCDecCodecOps::SetStreamBufState, nullptr)) w->ops.SetStreamBufState(w->inst, *state);
}

ZV_VOID VCDecRelease(VCDecDecoderWrapper* w) {
    if (!w) return;
    // The core goes first, because its instance pointer lives in the wrapper. A codec without a
    // Release slot still gets its wrapper freed.
    if (w->ops.Release) w->ops.Release(w->inst);
    DWLfree(w);
}

VCDecBuild VCDecBuildInfo(ZV_VOID) {
    VCDecBuild b;
    std::memset(&b, 0, sizeof(b));
    b.sw_build = VCDEC_SW_BUILD;
    // The build and configuration are read for the HEVC client type, whichever codecs are in use.
    b.hw_build = DWLReadAsicID(DWL_CLIENT_TYPE_HEVC_DEC);
    DWLReadAsicConfig(&b.hw_config, DWL_CLIENT_TYPE_HEVC_DEC);
    return b;
}

ZV_U32 VCDecCoreCount(ZV_U32 client_type) { return DWLReadAsicCoreCount(client_type); }

ZV_U32 VCDecPictureSizes(ZV_U32 format, ZV_U32 stride, ZV_U32 stride_ch, ZV_U32 height, ZV_U32* luma,
                         ZV_U32* chroma) {
    if (!luma || !chroma) {
        VLOG_ASSERT();
        return 0;
    }
    const ZV_U32 f = format, s = stride, c = stride_ch, h = height;
    const auto in = [f](ZV_U32 lo, ZV_U32 hi) { return f >= lo && f <= hi; };
    // This group counts rows of four lines, rounded up: height 1080 gives 270 luma rows and 135
    // chroma rows, height 1082 gives 271 and 136. The groups do not overlap, and a format none of
    // them names falls to the last branch, with full luma and half-height chroma.
    if (f == 0 || f == 1 || f == 10 || f == 11 || f == 14 || in(16, 20) || f == 39 || in(41, 45) || in(60, 66)) {
        *luma = s * ((h + 3) / 4);
        *chroma = c * ((h / 2 + 3) / 4);
    } else if (f == 3 || f == 12 || f == 13 || in(31, 38) || in(75, 83) || f == 85 || f == 87 || f == 89) {
        *luma = s * h;
        *chroma = c * h;
    } else if (f == 7) {
        *luma = s * h / 4;
        *chroma = c * h / 8;
    } else if (f == 21 || f == 22 || f == 53 || f == 54) {
        // Neither output is written, so the caller must test the returned bits before using a
        // size.
        return 0;  // the core's own sizes
    } else if (f == 84 || f == 86 || f == 88 || in(90, 96)) {
        *luma = s * h;
        // The chroma size is left unwritten, and its bit is missing from the answer.
        return VCDEC_SIZE_LUMA;
    } else {
        *luma = s * h;
        *chroma = c * h / 2;
    }
    return VCDEC_SIZE_LUMA | VCDEC_SIZE_CHROMA;
}

namespace {
// One callback for the whole process: the last one set serves every group.
std::atomic<VCDecStreamConsumedCb> s_consumed_cb{nullptr};
}  // namespace

ZV_VOID VCDecSetStreamConsumedCb(VCDecStreamConsumedCb cb) {
    // Null is ignored, so an instance without a callback cannot remove the one others rely on.
    if (cb) s_consumed_cb.store(cb);
}

ZV_VOID VCDecCoreStreamConsumed(const ZV_U8* stream, ZV_VOID* ctx) {
    // The pointer is loaded once, so the one tested is the one called. The arguments swap places
    // between the core's order and the adapter's.
    if (VCDecStreamConsumedCb cb = s_consumed_cb.load()) cb(ctx, stream);
}

ZV_U64 VCDecStreamBus(const DecInput* in) {
    if (!in) return 0;
    // The stream position's distance from the ring start is the same in both address spaces: 64
    // bytes into the ring is ring_bus + 64.
    const ZV_U64 offset = static_cast<ZV_U64>(in->stream - in->ring_virt);
    return in->ring_bus + offset;
}

ZV_VOID VCDecOneFrameLeft(DecOutput* out, DecInput* in, ZV_S32 rv, ZV_U32 h264) {
    if (!out || !in) return VLOG_ASSERT();
    // Outside one-frame mode the data_left reported by the core stands.
    if (!in->frm_mode) return;
    ZV_U64 consumed;
    if (out->strm_curr_pos >= in->stream) {
        consumed = static_cast<ZV_U64>(out->strm_curr_pos - in->stream);
    } else {  // the core wrapped past the ring end
        // With a ring of 1000 bytes, a start at offset 900 and an end at 50, the difference is 850
        // and the consumed length 150. A difference larger than the ring gives 0 instead of
        // wrapping below zero.
        consumed = static_cast<ZV_U64>(in->stream - out->strm_curr_pos);
        consumed = in->ring_size >= consumed ? in->ring_size - consumed : 0;
    }
    // For H.264 a decoded picture that used any bytes ends the frame, even with bytes left: 480 of
    // 500 consumed leaves 0 with DEC_PIC_DECODED, where the other variant leaves 20. With nothing
    // consumed the data stays for another call.
    const bool more = consumed < in->frm_len && (!h264 || consumed == 0 || rv != DEC_PIC_DECODED);
    if (more) {
        out->data_left = in->frm_len - static_cast<ZV_U32>(consumed);
    } else {
        out->data_left = 0;
        // The flag is only set here, not cleared, so the caller has to reset it for each new
        // frame.
        in->frm_done = 1;
    }
    if (h264 && rv == DEC_STREAM_NOT_SUPPORTED) in->frm_unsupported = 1;
}
