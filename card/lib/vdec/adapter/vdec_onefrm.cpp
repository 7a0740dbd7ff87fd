// The one-frame JPEG decode of the codec adapter.
#include "vdec_onefrm.h"
#include "vdec_onefrm_row.h"

#include <cstdint>
#include <cstring>

#include "jpeg_dec.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

// Decodes one JPEG image per call straight into a frame whose memory the caller supplies.
// ZV_Vdec_DecOneFrm creates the decoder instance on first use and keeps it for later calls;
// headers_ready must read the headers and configure the output before the decode, and frame_fill
// then writes the resulting geometry back into the request. A stream error releases the instance,
// so the next call starts with a new one, while other failures after creation keep it. Counters
// and the last accepted request stay in static state for the two query functions.
constexpr ZV_U32 k_min_size = 48, k_max_size = 32768;
// Image formats of the request (ZV_IMG_FORMAT_E values).
constexpr ZV_S32 k_fmt_grey = 0, k_fmt_nv12 = 3, k_fmt_nv21 = 4;

// Module-wide state; the exported one-frame call holds the module's lock across the call.
JpegDecContainer* s_inst = nullptr;
// u64Calls may exceed u64Decoded plus u64StrmErrors: the difference is the calls that failed in
// another way, such as a refused header or crop. Releasing the instance does not reset the
// counters.
ZV_VDEC_ONEFRM_STAT_T s_stat;

// Both limits are inclusive and apply to each dimension alone: 48 x 48 passes, 47 x 1080 is
// refused for its width.
ZV_S32 headers_check(ZV_U32 w, ZV_U32 h) {
    if (w < k_min_size || w > k_max_size) {
        VLOG_CR("picWidth:%d over range [MIN_WIDTH:%d, MAX_WIDTH:%d]", w, k_min_size, k_max_size);
        return ZV_ERR_VDEC_NOT_SUPPORT;
    }
    if (h < k_min_size || h > k_max_size) {
        VLOG_CR("picHeight:%d over range [MIN_HEIGHT:%d, MAX_HEIGHT:%d]", h, k_min_size, k_max_size);
        return ZV_ERR_VDEC_NOT_SUPPORT;
    }
    return 0;
}

// Headers read, size and crop checked, the unit configured: 0 or the adapter's code.
ZV_S32 headers_ready(const ZV_VDEC_DEC_ONE_FRM_T& r, const JpegDecInput& in) {
    if (s_inst == nullptr) {
        VLOG_CR("pstParam, decInfo or decInst is NULL!");
        return ZV_ERR_VDEC_NULL_PTR;
    }
    JpegImageInfo info{};
    const ZV_S32 rv = JpegDecGetInfo(s_inst, &in, &info);
    if (rv != DEC_OK) {
        VLOG_CR("DEC HDRS get info FAILED! %d %s", rv, "JPEG");
        return ZV_ERR_VDEC_NOT_SUPPORT;
    }
    const ZV_U32 W = info.frame_width, H = info.frame_height;
    if (headers_check(W, H) != 0) {
        VLOG_CR("DEC HDRS check info FAILED! %d %s", ZV_ERR_VDEC_NOT_SUPPORT, "ZV_ERR_VDEC_NOT_SUPPORT");
        return ZV_ERR_VDEC_NOT_SUPPORT;
    }
    JpegDecConfig cfg{};
    PpUnitConfig* units = cfg.units;
    // All three units get their ids, but only unit 0 is enabled below; the value-initialised
    // config leaves the others off.
    for (ZV_U32 i = 0; i < 3; ++i) units[i].ppu_id = i;
    PpUnitConfig& u = units[0];
    u.enabled = 1;
    u.pp_filter = 1;
    u.x_filter_param = u.y_filter_param = 2;
    const ZV_VIDEO_FRAME_T& f = r.stFrame;
    if (r.enOutputMode == ZV_VDEC_OUTPUT_CROP) {
        const ZV_S32 x = f.s16CropX, y = f.s16CropY, cw = f.s16CropWidth, ch = f.s16CropHeight;
        // The sign tests come first, so the casts to unsigned see only positive sums. The crop may
        // touch the picture's edge: with W = 640, x = 600 and cw = 40 pass (640), while cw = 41 is
        // refused.
        if (x < 0 || y < 0 || cw <= 0 || ch <= 0 || static_cast<ZV_U32>(x + cw) > W || static_cast<ZV_U32>(y + ch) > H) {
            VLOG_CR("crop param over range : cropX:%d, cropW:%d, picWidth:%d, cropY:%d, cropH:%d, picHeight:%d", x, cw, W,
                    y, ch, H);
            VLOG_CR("DEC HDRS check info FAILED! %d %s", ZV_ERR_VDEC_ILLEGAL_PARAM, "ZV_ERR_VDEC_ILLEGAL_PARAM");
            return ZV_ERR_VDEC_ILLEGAL_PARAM;
        }
        u.crop = {1, 1, static_cast<ZV_U32>(x), static_cast<ZV_U32>(y), static_cast<ZV_U32>(cw), static_cast<ZV_U32>(ch)};
        VLOG_DBG("cropX:%d, cropY:%d, cropW:%d, cropH:%d", x, y, cw, ch);
    }
    // An unknown format returns before JpegDecSetInfo, so the instance is not given a half-built
    // configuration.
    switch (static_cast<ZV_S32>(r.enImgFormat)) {
    case k_fmt_nv12: u.cr_first = 0; break;
    case k_fmt_nv21: u.cr_first = 1; break;
    case k_fmt_grey: u.monochrome = 1; break;
    default:
        VLOG_CR("Unsupport enImgFormat:%d", static_cast<int>(r.enImgFormat));
        return ZV_ERR_VDEC_NOT_SUPPORT;
    }
    // Done again for every request, because the instance outlives the call and the next image may
    // differ in size, crop or format.
    const ZV_S32 sv = JpegDecSetInfo(s_inst, &cfg);
    if (sv != DEC_OK) {
        VLOG_CR("VCDecSetInfo FAILED! %d %s", sv, "JPEG");
        return ZV_ERR_VDEC_RUN_ERROR;
    }
    return 0;
}

// Bytes from `phy` to the end of the card memory block that holds it (an allocated block or a
// pool block); 0 when unknown, and the decoder then does not bound the picture.
ZV_U32 block_room(ZV_U64 phy) {
    ZV_S32 type = 0;
    ZV_VOID* vir = nullptr;
    ZV_U32 left = 0;
    // The allocator is asked first; a failed lookup or a remainder of 0 falls through to the
    // pools.
    if (ZV_SYS_MemGetBlockInfoByPhy(phy, &type, &vir, &left) == 0 && left != 0) return left;
    ZV_U64 start = 0, bytes = 0;
    // Unlike the lookup above, this one reports a miss with 0. The comparison with start precedes
    // the subtraction, which would otherwise wrap for an address below the block.
    if (ZV_POOL_BlockOfPhysAddr(phy, &start, &bytes) == 0 || start == 0 || phy < start || phy - start >= bytes)
        return 0;
    // For a block at 0x1000 of 0x4000 bytes, phy 0x2000 leaves 0x3000. Room beyond 32 bits is
    // capped rather than truncated, as truncation could turn a large block into a tiny one.
    const ZV_U64 room = bytes - (phy - start);
    return room > UINT32_MAX ? UINT32_MAX : static_cast<ZV_U32>(room);
}

// Translates the decoder's output format back to the API's and copies the geometry. An unknown
// format returns before any field of f is written.
ZV_S32 frame_fill(ZV_VIDEO_FRAME_T& f, const JpegDecPicture& p) {
    switch (p.output_format) {
    case 46: f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_fmt_grey); break;
    case 67: f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_fmt_nv21); break;
    case 23: f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_fmt_nv12); break;
    default:
        VLOG_CR("Unknown Image format:%d", p.output_format);
        VLOG_CR("fill frame info failed.");
        return ZV_ERR_VDEC_NOT_SUPPORT;
    }
    f.u32Width = p.pic_width;
    f.u32Height = p.pic_height;
    f.u32PicStride[0] = p.pic_stride;
    f.u32PicStride[1] = f.u32PicStride[2] = p.pic_stride_ch;
    // Chroma rows are half the luma rows: strides of 1920 and height 1080 give 2073600 + 1036800 =
    // 3110400 bytes. A chroma stride of 0 makes the frame size the luma alone.
    const ZV_U32 luma = p.pic_stride * p.pic_height, chroma = (p.pic_stride_ch * p.pic_height) / 2;
    f.u32FrameSize = luma + chroma;
    VLOG_DBG("enImgFormat:0x%x, u32Width:%d, u32Height:%d, u32FrameSize:%d, lumaSize:%d, chromaSize:%d, "
             "picStride:%d-%d-%d",
             static_cast<unsigned>(f.enImgFormat), f.u32Width, f.u32Height, f.u32FrameSize, luma, chroma,
             f.u32PicStride[0], f.u32PicStride[1], f.u32PicStride[2]);
    return 0;
}

}  // namespace

extern "C" ZV_S32 ZV_Vdec_DecOneFrm(ZV_S32 VdGrp, ZV_VDEC_DEC_ONE_FRM_T* R, DARUDEDWL* dwl) {
    if (dwl == nullptr) {
        VLOG_CR("JDEC Dev not init");
        return ZV_ERR_VDEC_SYS_NOTREADY;
    }
    // Only plane 0 of the output is required; plane 1 may be 0, as a grey picture has no chroma.
    if (R == nullptr || R->stStream.pu8Addr == nullptr || R->stStream.u64PhyAddr == 0 || R->stFrame.u64VirAddr[0] == 0 ||
        R->stFrame.u64PhyAddr[0] == 0) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return ZV_ERR_VDEC_NULL_PTR;
    }
    // Counted after the argument checks, so calls refused above do not appear in the statistics.
    ++s_stat.u64Calls;
    if (s_inst == nullptr) {
        JpegDecInitConfig cfg{static_cast<ZV_U32>(VdGrp), 0, 0, nullptr};
        VLOG_DBG("VdGrp=%d, before VCDecInit ", VdGrp);
        const ZV_S32 rv = JpegDecInit(&s_inst, dwl, &cfg);
        if (rv != DEC_OK) {
            VLOG_CR("VCDecInit FAILED! %d %s", rv, "JPEG");
            // Cleared so that the next call tries the creation again instead of using a failed
            // instance.
            s_inst = nullptr;
            return ZV_ERR_VDEC_RUN_ERROR;
        }
        VLOG_DBG("decOneShot init success!");
    }
    JpegDecInput in{};
    in.pp_frm_enabled[0] = in.pp_frm_enabled[1] = in.pp_frm_enabled[2] = 1;
    in.stream_buffer.virtual_address = R->stStream.pu8Addr;
    in.stream_buffer.bus_address = R->stStream.u64PhyAddr;
    in.stream_buffer.logical_size = R->stStream.u32StreamPackLen;
    in.stream_length = R->stStream.u32StreamPackLen;
    in.p_image_start = R->stStream.pu8Addr;
    const ZV_VIDEO_FRAME_T& f = R->stFrame;
    for (int k = 0; k < 2; ++k) {
        in.user_picture[k].virtual_address = reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(f.u64VirAddr[k]));
        in.user_picture[k].bus_address = f.u64PhyAddr[k];
        // Measured from each plane's own address, so the two planes may lie in different blocks.
        in.user_picture[k].size = block_room(f.u64PhyAddr[k]);  // the picture must fit
    }
    const ZV_S32 hr = headers_ready(*R, in);
    if (hr != 0) {
        VLOG_CR(" hdrs_rdy FAILED! 0x%x", hr);
        return hr;
    }
    // Taken once the headers are accepted and before the decode: a failed decode still shows here,
    // and the frame part holds what the caller sent, not what frame_fill writes later.
    std::memcpy(&s_stat.stLast, R, sizeof(*R));
    JpegDecOutput out{};
    const ZV_S32 rv = JpegDecDecode(s_inst, &in, &out);
    if (rv == DEC_PIC_RDY) {
        VLOG_DBG("JPEGDEC_PIC_READY");
        // Counted before frame_fill, so a picture whose output format is then refused still counts
        // as decoded.
        ++s_stat.u64Decoded;
        return frame_fill(R->stFrame, out.pictures[0]);
    }
    if (rv == DEC_STRM_ERROR) {
        VLOG_CR("JPEGDEC_STRM_ERROR");
        ++s_stat.u64StrmErrors;
        // Drops the instance together with whatever state the broken stream left in it; the next
        // call creates a new one.
        ZV_Vdec_DecOneFrm_Deinit();
        return ZV_ERR_VDEC_STRM_ERROR;
    }
    if (rv == DEC_PARAM_ERROR) {
        VLOG_CR("decode refused its parameters (the output buffers?) %d %s", rv, "JPEG");
        return ZV_ERR_VDEC_ILLEGAL_PARAM;
    }
    VLOG_CR("decode FAILED! %d %s", rv, "JPEG");
    return ZV_ERR_VDEC_RUN_ERROR;
}

// May be called repeatedly or before any decode: without an instance there is nothing to release,
// and the cleared pointer prevents a second release.
extern "C" ZV_VOID ZV_Vdec_DecOneFrm_Deinit(ZV_VOID) {
    if (s_inst != nullptr) JpegDecRelease(s_inst);
    s_inst = nullptr;
    VLOG_DBG("decOneShot deinit success!");
}

// Copies the whole record, last request included; a null out is ignored.
extern "C" ZV_VOID ZV_Vdec_DecOneFrmStat(ZV_VDEC_ONEFRM_STAT_T* out) {
    if (out != nullptr) *out = s_stat;
}

// Flattens the same record into single fields. Until a request has passed its header checks the
// request fields read 0, even if u64Calls has already risen.
extern "C" ZV_VOID ZV_Vdec_DecOneFrmRow(ZV_VDEC_ONEFRM_ROW_T* out) {
    if (out == nullptr) return;
    const ZV_VDEC_DEC_ONE_FRM_T& last = s_stat.stLast;
    out->u64Calls = s_stat.u64Calls;
    out->u64Decoded = s_stat.u64Decoded;
    out->u64StrmErrors = s_stat.u64StrmErrors;
    out->s32ImgFormat = static_cast<ZV_S32>(last.enImgFormat);
    out->s32OutputMode = static_cast<ZV_S32>(last.enOutputMode);
    out->u64InPhyAddr = last.stStream.u64PhyAddr;
    out->u32InStmLen = last.stStream.u32StreamPackLen;
    out->au64OutPhyAddr[0] = last.stFrame.u64PhyAddr[0];
    out->au64OutPhyAddr[1] = last.stFrame.u64PhyAddr[1];
}
