// ZV_VDEC_SetChnAttr and ZV_VDEC_GetChnAttr: a channel's attributes checked against the group's
// limits and the codec's rules, stored, and written into the channel's post-processor unit
// configuration; a video codec that already runs with a configuration takes the change at once.
#include <cstring>

#include "vdec_grp_api.h"

using zv_vdec::code;
using zv_vdec::grp_call;

namespace {

constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_bad_chn = code(ZV_ERR_VDEC_INVALID_CHNID);

constexpr ZV_U32 k_fifo_max = 34, k_buf_max = 102, k_out_min = 48;
constexpr ZV_U32 k_ch1_scale_w = 4096, k_ch1_scale_h = 4096, k_ch2_scale_w = 1920, k_ch2_scale_h = 1080;
constexpr ZV_U32 k_lossy_level_max = 10;
constexpr ZV_S32 k_compress_none = 0, k_compress_lossy = 2;

bool video(ZV_S32 codec) { return codec == PT_H264 || codec == PT_H265; }
bool jpeg(ZV_S32 codec) { return codec == PT_JPEG || codec == PT_MJPEG; }

// The failure of one rule: its text after the "VdGrp, VdChn" prefix, and its code.
#define CHN_REFUSE(rc_, fmt, ...)                                              \
    do {                                                                       \
        VLOG_CR("VdGrp=%d, VdChn=%d, " fmt, g, c, ##__VA_ARGS__);               \
        return (rc_);                                                          \
    } while (0)

ZV_S32 video_rules(ZV_S32 g, ZV_S32 c, const ZV_VDEC_CHN_ATTR_IN_T& a) {
    if (c > 2) CHN_REFUSE(k_bad_chn, "over range:[0, %d]", 2);
    if (a.u32PicWidth == 0 && a.enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicWidth=%d but enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL", a.u32PicWidth);
    if (a.u32PicWidth > 0 && a.u32PicWidth < k_out_min)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicWidth=%d < ZV_VDEC_OUTPUT_MIN_WIDTH=%d", a.u32PicWidth, k_out_min);
    if (a.u32PicHeight == 0 && a.enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d but enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL", a.u32PicHeight);
    if (a.u32PicHeight > 0 && a.u32PicHeight < k_out_min)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d < ZV_VDEC_OUTPUT_MIN_HEIGHT=%d", a.u32PicHeight, k_out_min);
    if (a.u32FrameStride & 0xffu) CHN_REFUSE(k_not_support, "u32FrameStride:%d must be 256 aligned ", a.u32FrameStride);
    if (c == 0 && a.enOutputMode >= ZV_VDEC_OUTPUT_SCALE)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->enOutputMode=%d >= ZV_VDEC_OUTPUT_SCALE", a.enOutputMode);
    if (a.enOutputMode == ZV_VDEC_OUTPUT_SCALE) {
        const ZV_U32 mw = c == 1 ? k_ch1_scale_w : k_ch2_scale_w, mh = c == 1 ? k_ch1_scale_h : k_ch2_scale_h;
        if (a.u32PicWidth > mw && c == 1)
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicWidth=%d > ZV_VDEC_CH1_SCALE_MAX_WIDTH=%d", a.u32PicWidth, mw);
        if (a.u32PicWidth > mw)
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicWidth=%d > ZV_VDEC_CH2_SCALE_MAX_WIDTH=%d", a.u32PicWidth, mw);
        if (a.u32PicHeight > mh && c == 1)
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d > ZV_VDEC_CH1_SCALE_MAX_HEIGHT=%d", a.u32PicHeight, mh);
        if (a.u32PicHeight > mh)
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d > ZV_VDEC_CH2_SCALE_MAX_HEIGHT=%d", a.u32PicHeight, mh);
    }
    switch (static_cast<ZV_U32>(a.enImgFormat)) {
        case 0: case 1: case 2: case 3: case 4: case 32: case 36: case 37: case 40: case 42: case 44:
            break;
        default:
            CHN_REFUSE(k_not_support, "Unsupport pstVdChnAttr->enImgFormat:%d", a.enImgFormat);
    }
    if (a.enCompressMode == k_compress_lossy) {
        if (a.u32CompressLevel > k_lossy_level_max)
            CHN_REFUSE(k_not_support, "Unsupport u32CompressLevel:%d > ZV_MAX_COMPRESS_LOSSY_LEVEL:%d", a.u32CompressLevel,
                       k_lossy_level_max);
    } else if (a.enCompressMode != k_compress_none) {
        CHN_REFUSE(k_not_support, "Unsupport pstVdChnAttr->stCompressInfo.enCompressMode:%d", a.enCompressMode);
    }
    return 0;
}

ZV_S32 jpeg_rules(ZV_S32 g, ZV_S32 c, const ZV_VDEC_CHN_ATTR_IN_T& a) {
    if (c != 0) CHN_REFUSE(k_bad_chn, "over range:[0, %d]", 0);
    if (a.u32PicWidth != 0) {
        if (a.u32PicWidth < k_out_min)
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicWidth=%d < ZV_JDEC_MIN_WIDTH=%d", a.u32PicWidth, k_out_min);
        if (a.u32PicHeight != 0) {
            if (a.u32PicHeight < k_out_min)
                CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d < ZV_JDEC_MIN_HEIGHT=%d", a.u32PicHeight, k_out_min);
            if (a.enOutputMode >= ZV_VDEC_OUTPUT_SCALE)
                CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->enOutputMode=%d >= ZV_VDEC_OUTPUT_SCALE", a.enOutputMode);
        } else if (a.enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL) {
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d but enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL",
                       a.u32PicHeight);
        }
    } else {
        if (a.enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL)
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicWidth=%d but enOutputMode != ZV_VDEC_OUTPUT_ORIGINAL",
                       a.u32PicWidth);
        if (a.u32PicHeight > 0 && a.u32PicHeight < k_out_min)
            CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d < ZV_JDEC_MIN_HEIGHT=%d", a.u32PicHeight, k_out_min);
    }
    if (a.enImgFormat != 0 && a.enImgFormat != 3 && a.enImgFormat != 4)
        CHN_REFUSE(k_not_support, "Unsupport pstVdChnAttr->enImgFormat:%d", a.enImgFormat);
    if (a.enCompressMode != k_compress_none)
        CHN_REFUSE(k_not_support, "Unsupport ->stCompressInfo.enCompressMode:%d != ZV_COMPRESS_MODE_NONE", a.enCompressMode);
    return 0;
}

ZV_S32 attr_check(ZV_S32 g, ZV_S32 c, const ZV_VDEC_GRP_ENG_T* p, const ZV_VDEC_CHN_ATTR_IN_T& a) {
    const ZV_VDEC_GRP_ATTR_IN_T& ga = p->stGrpAttr;
    if (a.u32PicWidth > ga.u32MaxPicWidth)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicWidth=%d > pstGrpAttr->u32MaxPicWidth=%d", a.u32PicWidth,
                   ga.u32MaxPicWidth);
    if (a.u32PicHeight > ga.u32MaxPicHeight)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->u32PicHeight=%d > pstGrpAttr->u32MaxPicHeight=%d", a.u32PicHeight,
                   ga.u32MaxPicHeight);
    if (a.u32OutputFifoDepth > k_fifo_max)
        CHN_REFUSE(k_not_support, "chn_attr_check failed! pstVdChnAttr->u32OutputFifoDepth=%d > ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH=%d",
                   a.u32OutputFifoDepth, k_fifo_max);
    if (ga.bSdkAutoFramePool && p->stObj.stChn[c].bChnEnable && (a.u32FrameBufCnt < 1 || a.u32FrameBufCnt > k_buf_max))
        CHN_REFUSE(k_not_support, "u32FrameBufCnt:%d over range [1, %d]", a.u32FrameBufCnt, k_buf_max);
    // Modes beyond scale have no unit setting: refused on every channel.
    if (a.enOutputMode < ZV_VDEC_OUTPUT_ORIGINAL || a.enOutputMode >= ZV_VDEC_OUTPUT_MODE_BUTT)
        CHN_REFUSE(k_not_support, "Prohibit pstVdChnAttr->enOutputMode=%d >= ZV_VDEC_OUTPUT_MODE_BUTT", a.enOutputMode);
    if (a.enOutputMode == ZV_VDEC_OUTPUT_CROP && ((a.u32PicWidth | a.u32PicHeight) & 1u))
        CHN_REFUSE(k_not_support, "PicWidth(%d) or PicHeight(%d) must be even", a.u32PicWidth, a.u32PicHeight);
    ZV_S32 rc;
    if (video(ga.enCodecType))
        rc = video_rules(g, c, a);
    else if (jpeg(ga.enCodecType))
        rc = jpeg_rules(g, c, a);
    else
        CHN_REFUSE(k_not_support, "Unsupport enCodecType:%d", ga.enCodecType);
    if (rc != 0) VLOG_CR("VdGrp=%d, VdChn=%d, chn_attr_check failed!", g, c);
    return rc;
}

// Hands the whole unit configuration to the running video codec for channel c.
ZV_S32 reset_chn_attr(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_ERR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    auto* w = static_cast<VCDecDecoderWrapper*>(p->stDecInst.pDecInst);
    if (!w) return 0;  // no codec instance: the configuration waits for the headers
    std::memcpy(p->stDecInst.stDecCfg.ppu_cfg, p->astPpuCfg, sizeof(p->astPpuCfg));
    const ZV_S32 r = VCDecReSetChnInfo(w, &p->stDecInst.stDecCfg, static_cast<ZV_U32>(c));
    if (r == 0) return 0;
    VLOG_ERR("VdGrp=%d, VCDecReSetInfo FAILED! %d %s", g, r, VCDecRetStr(r));
    return r == -1 ? code(ZV_ERR_VDEC_ILLEGAL_PARAM) : code(ZV_ERR_VDEC_RUN_ERROR);
}

}  // namespace

// Writes channel c's unit configuration from its stored attributes.
extern "C" ZV_S32 _zvVdecSetChnAttr(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, input ptr == NULL!", g, c);
        return k_null;
    }
    ZV_VDEC_CHN_ATTR_IN_T& a = p->astChn[c].stChnAttr;
    PpUnitConfig& u = p->astPpuCfg[c];
    u.ppu_id = static_cast<ZV_U32>(c);
    if (a.enCompressMode == k_compress_lossy && (a.u32PicHeight & 3u)) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, ZV_COMPRESS_MODE_LOSSY, u32PicHeight:%d must align to 4", g, c, a.u32PicHeight);
        return k_not_support;
    }
    // Every call starts from a cleared unit setting, so a change of format or mode leaves no
    // flag of the one before.
    std::memset(&u.crop, 0, sizeof(u.crop));
    std::memset(&u.scale, 0, sizeof(u.scale));
    u.cr_first = u.monochrome = u.out_p010 = u.out_cut_8bits = 0;
    const bool lossy = a.enCompressMode == k_compress_lossy;
    u.tiled_e = lossy ? 1 : 0;
    u.afbc_mode = lossy ? 3 : 0;
    u.zv_fbc_complevel = lossy ? a.u32CompressLevel : 0;
    if (a.enOutputMode == ZV_VDEC_OUTPUT_CROP) {
        u.crop.enabled = 1;
        u.crop.set_by_user = 1;
        u.crop.x = a.u32CropX;
        u.crop.y = a.u32CropY;
        u.crop.width = a.u32PicWidth;
        u.crop.height = a.u32PicHeight;
        VLOG_DBG("VdGrp=%d, VdChn=%d, cropX:%d, cropY:%d, cropW:%d, cropH:%d", g, c, a.u32CropX, a.u32CropY, a.u32PicWidth,
                 a.u32PicHeight);
    } else if (a.enOutputMode == ZV_VDEC_OUTPUT_SCALE) {
        u.scale.enabled = 1;
        u.scale.width = a.u32PicWidth;
        u.scale.height = a.u32PicHeight;
        VLOG_DBG("VdGrp=%d, VdChn=%d, .scale.width:%d", g, c, u.scale.width);
        VLOG_DBG("VdGrp=%d, VdChn=%d, .scale.height:%d", g, c, u.scale.height);
    } else {
        if (p->u32StreamDispWidth) a.u32PicWidth = (p->u32StreamDispWidth + 1) & ~1u;
        if (p->u32StreamDispHeight) a.u32PicHeight = (p->u32StreamDispHeight + 1) & ~1u;
    }
    u.ystride = u.cstride = a.u32FrameStride;
    u.enOutputMode = static_cast<ZV_U32>(a.enOutputMode);
    switch (a.enImgFormat) {
        case 0: u.monochrome = 1; u.out_cut_8bits = 1; break;
        case 1: u.cr_first = 0; break;
        case 2: u.cr_first = 1; break;
        case 3: u.cr_first = 0; u.out_cut_8bits = 1; break;
        case 4: u.cr_first = 1; u.out_cut_8bits = 1; break;
        case 32: case 36: case 40: case 44: break;
        case 37: case 42: u.out_p010 = 1; break;
        default:
            VLOG_ERR("VdGrp=%d, VdChn=%d, Unsupport pstVdChnAttr->enImgFormat:%d", g, c, a.enImgFormat);
            return k_not_support;
    }
    if (lossy) u.monochrome = 0;
    VLOG_DBG("VdGrp=%d, VdChn=%d, ->enImgFormat:%d, .tiled_e:%d, .afbc_mode:%d, .zv_fbc_complevel:%d, .ystride:%d, "
             ".out_cut_8bits:%d, .out_p010,:%d, .cr_first:%d",
             g, c, a.enImgFormat, u.tiled_e, u.afbc_mode, u.zv_fbc_complevel, u.ystride, u.out_cut_8bits, u.out_p010, u.cr_first);
    if (p->bPpInfoSet == 1 && video(p->stGrpAttr.enCodecType)) {
        const ZV_S32 rc = reset_chn_attr(g, c, p);
        if (rc != 0) VLOG_ERR("VdGrp=%d, VdChn=%d, VdecReSetChnAttr ret:0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    return 0;
}

extern "C" {

ZV_S32 ZV_VDEC_SetChnAttr(ZV_S32 VdGrp, ZV_S32 VdChn, const ZV_VDEC_CHN_ATTR_IN_T* pstVdChnAttr) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, enter!", g, VdChn);
    auto fail = [&](ZV_S32 rc) {
        VLOG_ERR("[SDK_API] VdGrp=%d, VdChn=%d, ERROR_CODE:0x%x %s, run FAILED!", g, VdChn, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    if (!pstVdChnAttr) {
        VLOG_ERR("VdGrp=%d, pstVdChnAttr == NULL", g);
        return fail(k_null);
    }
    grp_call call;
    ZV_S32 rc = call.enter(g, zv_vdec::k_live_states);
    if (rc != 0) return fail(rc);
    ZV_S32 c = 0;
    rc = _zv_vdec_get_interChn(g, VdChn, &c, &call.p->stObj);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, _zv_vdec_get_interChn failed! %s", g, VdChn, ZV_VdecRetStr(rc));
        return fail(call.leave(rc));
    }
    if (c < 0 || static_cast<ZV_U32>(c) >= call.p->stObj.uMaxChnNum) {
        VLOG_CR("VdGrp=%d, VdChn=%d, over range:[0, %d]", g, c, static_cast<int>(call.p->stObj.uMaxChnNum) - 1);
        return fail(call.leave(k_bad_chn));
    }
    if ((rc = attr_check(g, c, call.p, *pstVdChnAttr)) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, dec_chn_attr_check failed! %s", g, c, ZV_VdecRetStr(rc));
        return fail(call.leave(rc));
    }
    ZV_VDEC_CHN_ATTR_IN_T& stored = call.p->astChn[c].stChnAttr;
    const ZV_U32 w = stored.u32PicWidth, h = stored.u32PicHeight;
    const ZV_S32 mode = stored.enOutputMode;
    stored = *pstVdChnAttr;
    if (stored.enOutputMode == ZV_VDEC_OUTPUT_ORIGINAL) {
        if (stored.u32PicWidth == 0) {
            stored.u32PicWidth = call.p->stGrpAttr.u32MaxPicWidth;
            VLOG_WARN("VdGrp=%d, VdChn=%d, pstVdChnAttr->u32PicWidth=u32MaxPicWidth:%d", g, c, stored.u32PicWidth);
        }
        if (stored.u32PicHeight == 0) {
            stored.u32PicHeight = call.p->stGrpAttr.u32MaxPicHeight;
            VLOG_WARN("VdGrp=%d, VdChn=%d, pstVdChnAttr->u32PicHeight=u32MaxPicHeight:%d", g, c, stored.u32PicHeight);
        }
    }
    if ((rc = _zv_vdec_ops()->pfnSetChnAttr(g, c, call.p)) != 0) {
        stored.u32PicWidth = w;
        stored.u32PicHeight = h;
        stored.enOutputMode = mode;
        VLOG_ERR("VdGrp=%d, VdChn=%d, SetChnAttr failed! 0x%x!", g, c, rc);
        return fail(call.leave(rc));
    }
    if ((rc = call.leave()) != 0) return fail(rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, run done!", g, VdChn);
    return 0;
}

ZV_S32 ZV_VDEC_GetChnAttr(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_CHN_ATTR_IN_T* pstVdChnAttr) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [&](ZV_S32 rc) {
        VLOG_ERR("[SDK_API] VdGrp=%d, VdChn=%d, ERROR_CODE:0x%x %s, run FAILED!", g, VdChn, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    if (!pstVdChnAttr) {
        VLOG_ERR("VdGrp=%d, pstVdChnAttr == NULL", g);
        return fail(k_null);
    }
    grp_call call;
    ZV_S32 rc = call.enter(g, zv_vdec::k_live_states);
    if (rc != 0) return fail(rc);
    ZV_S32 c = 0;
    if ((rc = call.chn(VdChn, &c)) != 0) return fail(call.leave(rc));
    *pstVdChnAttr = call.p->astChn[c].stChnAttr;
    if ((rc = call.leave()) != 0) return fail(rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, run done!", g, VdChn);
    return 0;
}

}  // extern "C"
