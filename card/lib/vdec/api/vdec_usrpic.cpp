// ZV_VDEC_SetUserPic, EnableUserPic and DisableUserPic: a frame of the caller's per channel, put
// into the output of a stopped group at once (after a group reset) or behind the pictures
// already decoded; ZV_VDEC_SetGrpParam and GetGrpParam: output order, decode mode and source
// frame rate of a group.
#include <cstring>

#include "vdec_grp_api.h"

using zv_vdec::code;
using zv_vdec::grp_call;
using zv_vdec::sts_bit;

extern "C" ZV_S32 ZV_CdcDecInsertUsrPic(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));

namespace {

constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_illegal = code(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_bad_chn = code(ZV_ERR_VDEC_INVALID_CHNID);
constexpr ZV_U32 k_mod_jdec = 10;
constexpr ZV_S32 k_fmt_nv12 = 3, k_fmt_nv21 = 4;
constexpr ZV_U32 k_usrpic_states = sts_bit(ZV_VDEC_GRP_STS_CREATED) | sts_bit(ZV_VDEC_GRP_STS_STARTED) |
                                   sts_bit(ZV_VDEC_GRP_STS_STOPPED) | sts_bit(ZV_VDEC_GRP_STS_RESET);
constexpr ZV_U32 k_param_states =
    sts_bit(ZV_VDEC_GRP_STS_CREATED) | sts_bit(ZV_VDEC_GRP_STS_STOPPED) | sts_bit(ZV_VDEC_GRP_STS_RESET);

ZV_S32 grp_fail(ZV_S32 g, ZV_S32 rc) {
    VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
    return rc;
}

ZV_S32 done(ZV_S32 g, grp_call& call) {
    const ZV_S32 rc = call.leave();
    if (rc != 0) return grp_fail(g, rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

// The caller's channel entry used for internal channel c (a JPEG group's virtual channel).
ZV_S32 api_chn(ZV_S32 g, const ZV_VDEC_GRP_ENG_T* p, ZV_U32 c, ZV_U32* out) {
    *out = c;
    if (p->stObj.enModId != k_mod_jdec || p->VdecVirtChn == 0) return 0;
    if (c != 0) {
        VLOG_CR("VdGrp:%d, Invalid VdChn:%d.", g, c);
        return k_bad_chn;
    }
    if (p->VdecVirtChn > 2) {
        VLOG_CR("VdGrp:%d, Illegal VdecVirtChn:%d.", g, p->VdecVirtChn);
        return k_bad_chn;
    }
    *out = p->VdecVirtChn;
    return 0;
}

ZV_S32 chn_check(ZV_S32 g, ZV_U32 c, const ZV_VDEC_CHN_OBJ_T& ch, const ZV_VIDEO_FRAME_INFO_T& f) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    if (!f.bEndOfStream) {
        VLOG_CR("VdGrp=%d, VdChn=%d, should set bEndOfStream to TRUE.", g, c);
        return k_illegal;
    }
    if (v.u32BlkId[0] == 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, .u32BlkId[0] is 0!", g, c);
        return k_illegal;
    }
    if (v.u32FrameSize == 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, .u32FrameSize is 0!", g, c);
        return k_illegal;
    }
    if (v.u32Width == 0 || v.u32Height == 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, Illegal param: .u32Width=%d, .u32Height=%d!", g, c, v.u32Width, v.u32Height);
        return k_illegal;
    }
    if (v.u64VirAddr[0] == 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, .u64VirAddr[0] is NULL!", g, c);
        return k_illegal;
    }
    if (v.u32PicStride[0] == 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, .u32PicStride[0] is 0!", g, c);
        return k_illegal;
    }
    const ZV_S32 fmt = static_cast<ZV_S32>(v.enImgFormat);
    if (fmt != k_fmt_nv12 && fmt != k_fmt_nv21) {
        VLOG_CR("VdGrp=%d, VdChn=%d, Unsupport stVFrame.enImgFormat=0x%x, .enImgFormat=0x%x", g, c, fmt, ch.stChnAttr.enImgFormat);
        return k_not_support;
    }
    if (fmt != ch.stChnAttr.enImgFormat) {
        VLOG_CR("VdGrp=%d, VdChn=%d, inconsistent stVFrame.enImgFormat=0x%x, .enImgFormat=0x%x", g, c, fmt, ch.stChnAttr.enImgFormat);
        return k_illegal;
    }
    if (ch.stChnAttr.enCompressMode != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, Unsupport when pstVdChnAttr enCompressMode:%d != ZV_COMPRESS_MODE_NONE", g, c,
                ch.stChnAttr.enCompressMode);
        return k_not_support;
    }
    if (v.stCompressInfo.enCompressMode != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, Unsupport .stCompressInfo.enCompressMode:%d != ZV_COMPRESS_MODE_NONE", g, c,
                static_cast<int>(v.stCompressInfo.enCompressMode));
        return k_not_support;
    }
    return 0;
}

}  // namespace

extern "C" {

ZV_S32 ZvVdecStartUserPic(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    ZV_S32 rc = ZV_VdecGflagInit(static_cast<ZV_U32>(g));
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdecGflagInit FAILED! 0x%x", g, rc);
        return rc;
    }
    if (p->pstDotThread && (rc = ZV_Vdec_Pthread_Pause2Running(p->pstDotThread)) != 0) {
        VLOG_CR("VdGrp=%d, Pthread_Pause2Running return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    return 0;
}

ZV_S32 _zvVdecEnableUserPic(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    ZV_S32 rc = 0;
    if (p->stUsrPic.bInstant) {
        p->enInGrpStatus = ZV_VDEC_GRP_STS_RESET;
        if ((rc = VdecResetGrp(g, p)) != 0) {
            VLOG_CR("VdGrp=%d, decResetGrp FAILED! ret:0x%x", g, rc);
            return rc;
        }
        if ((rc = ZvVdecStartUserPic(g, p)) != 0) {
            VLOG_CR("VdGrp=%d, VdecStartUserPic FAILED! ret:0x%x", g, rc);
            return rc;
        }
    }
    // Without a codec adapter there is no codec to hand the picture to.
    if (!ZV_CdcDecInsertUsrPic || !p->stDecInst.pDecInst) return k_not_support;
    return ZV_CdcDecInsertUsrPic(static_cast<ZV_U32>(g), &p->stObj);
}

// The group's parameters, as stored, handed to the codec: output order and decode-mode flags.
ZV_S32 VdecSetGrpParam(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    const ZV_S32 order = p->stGrpParam.enOutputOrder, mode = p->stGrpParam.enVdecMode;
    if (order < 0 || order > 2) {
        VLOG_CR("VdGrp=%d, OutputOrder:%d ERROR, ILLEGAL PARAM!", VdGrp, order);
        return k_illegal;
    }
    if (mode < 0 || mode > 4) {
        VLOG_CR("VdGrp=%d, VdecMode:%d ERROR, ILLEGAL PARAM!", VdGrp, mode);
        return k_illegal;
    }
    // I and GDR switch their flag on; IPB switches both off; IP and BUTT keep them
    const ZV_U32 flags = mode == 2 ? 8u : mode == 3 ? 16u : mode == 0 ? 0u : p->u32DecModeFlags;
    if (p->stDecInst.pDecInst) {
        init_config cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        cfg.output_order = static_cast<ZV_U32>(order);
        cfg.decode_mode_value = flags;
        const ZV_S32 d = VCDecSetParam(static_cast<VCDecDecoderWrapper*>(p->stDecInst.pDecInst), &cfg);
        if (d != 0) {
            VLOG_CR("VdGrp=%d, DecSetParam FAILED! %d %s", VdGrp, d, VCDecRetStr(d));
            return code(ZV_ERR_VDEC_RUN_ERROR);
        }
    }
    p->u32DecModeFlags = flags;
    p->stObj.f32SrcFrmRate = p->stGrpParam.f32SrcFrmRate;
    return 0;
}


ZV_S32 ZV_VDEC_SetUserPic(ZV_S32 VdGrp, const ZV_VDEC_USRPIC_IN_T* pstUsrPic) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", VdGrp);
    grp_call call;
    ZV_S32 rc = _zv_vdec_gstdec_check(VdGrp);
    if (rc != 0) return grp_fail(VdGrp, rc);
    if (!pstUsrPic) {
        VLOG_CR("VdGrp=%d, pstUsrPic == NULL", VdGrp);
        return grp_fail(VdGrp, k_null);
    }
    if ((rc = call.enter(VdGrp, k_usrpic_states, true)) != 0) return grp_fail(VdGrp, rc);
    ZV_VDEC_GRP_ENG_T* p = call.p;
    // a picture already set must be disabled first; a new group (state 2) takes one at once
    if (p->u32UsrPicState == 1) {
        VLOG_CR("VdGrp=%d, unexist! Please DisableUserPic first!", VdGrp);
        return grp_fail(VdGrp, call.leave(k_not_perm));
    }
    ZV_VDEC_USRPIC_IN_T in;
    std::memcpy(&in, pstUsrPic, sizeof(in));
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        ZV_U32 a = c;
        if ((rc = api_chn(VdGrp, p, c, &a)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn:%d, _zv_vdec_get_apiChn failed! 0x%x", VdGrp, c, rc);
            return grp_fail(VdGrp, call.leave(rc));
        }
        if (!in.bEnable[a]) continue;
        if ((rc = chn_check(VdGrp, c, p->astChn[c], in.stFrmInfo[a])) != 0) {
            VLOG_CR("VdGrp=%d, _zv_vdec_chn_usrPic_check failed. 0x%x", VdGrp, rc);
            return grp_fail(VdGrp, call.leave(rc));
        }
    }
    if (p->stObj.enModId == k_mod_jdec && p->VdecVirtChn != 0) {
        p->stUsrPic.stFrmInfo[0] = in.stFrmInfo[p->VdecVirtChn];
        p->stUsrPic.bInstant = in.bInstant;
        p->stUsrPic.bEnable[0] = in.bEnable[p->VdecVirtChn];
    } else {
        p->stUsrPic = in;
    }
    if ((rc = _zv_vdec_ops()->pfnSetUserPic(VdGrp, p)) != 0) {
        VLOG_CR("VdGrp=%d, SetUserPic failed! 0x%x!", VdGrp, rc);
        return grp_fail(VdGrp, call.leave(rc));
    }
    p->u32UsrPicState = 1;
    return done(VdGrp, call);
}

ZV_S32 ZV_VDEC_EnableUserPic(ZV_S32 VdGrp) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", VdGrp);
    grp_call call;
    ZV_S32 rc = call.enter(VdGrp, sts_bit(ZV_VDEC_GRP_STS_STOPPED), true);
    if (rc != 0) return grp_fail(VdGrp, rc);
    ZV_VDEC_GRP_ENG_T* p = call.p;
    if (p->bUsrPicEnable) {
        VLOG_DBG("VdGrp=%d, have enabled user pic.", VdGrp);
        return done(VdGrp, call);
    }
    if (p->u32UsrPicState != 1) {
        VLOG_CR("VdGrp=%d, unexist! Please SetUserPic first!", VdGrp);
        return grp_fail(VdGrp, call.leave(k_unexist));
    }
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c)
        if (p->stUsrPic.bEnable[c] && !p->stObj.stChn[c].bChnEnable) {
            VLOG_CR("VdGrp=%d, Prohibit! VdChn=%d is not enabled.", VdGrp, c);
            return grp_fail(VdGrp, call.leave(k_illegal));
        }
    if ((rc = _zv_vdec_ops()->pfnEnableUserPic(VdGrp, p)) != 0) {
        VLOG_CR("VdGrp=%d, EnableUserPic failed! 0x%x!", VdGrp, rc);
        return grp_fail(VdGrp, call.leave(rc));
    }
    p->bUsrPicEnable = 1;
    return done(VdGrp, call);
}

ZV_S32 ZV_VDEC_DisableUserPic(ZV_S32 VdGrp) {
    VLOG_INFO("[SDK_API] VdGrp=%d enter!", VdGrp);
    grp_call call;
    call.no_comma = true;
    ZV_S32 rc = call.enter(VdGrp, k_usrpic_states, true);
    if (rc != 0) {
        VLOG_ERR("[SDK_API] VdGrp=%d ERROR_CODE:0x%x %s, run FAILED!", VdGrp, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    ZV_VDEC_GRP_ENG_T* p = call.p;
    if (p->u32UsrPicState == 0) {
        VLOG_CR("VdGrp=%d, unexist! have disenabled user pic", VdGrp);
        return done(VdGrp, call);
    }
    std::memset(&p->stUsrPic, 0, sizeof(p->stUsrPic));
    p->u32UsrPicState = 0;
    p->bUsrPicEnable = 0;
    if ((rc = _zv_vdec_ops()->pfnDisableUserPic(VdGrp, p)) != 0) {
        VLOG_CR("VdGrp=%d DisableUserPic failed! 0x%x!", VdGrp, rc);
        return grp_fail(VdGrp, call.leave(rc));
    }
    return done(VdGrp, call);
}

ZV_S32 ZV_VDEC_SetGrpParam(ZV_S32 VdGrp, const ZV_VDEC_GRP_PARAM_IN_T* pstGrpParam) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", VdGrp);
    ZV_S32 rc = _zv_vdec_gstdec_check(VdGrp);
    if (rc != 0) return grp_fail(VdGrp, rc);
    if (!pstGrpParam) {
        VLOG_CR("VdGrp=%d, pstGrpParam == NULL", VdGrp);
        return grp_fail(VdGrp, k_null);
    }
    grp_call call;
    if ((rc = call.enter(VdGrp, k_param_states, true)) != 0) return grp_fail(VdGrp, rc);
    ZV_VDEC_GRP_ENG_T* p = call.p;
    // the parameters are kept only once checked and taken by the codec
    const ZV_VDEC_GRP_PARAM_IN_T before = p->stGrpParam;
    std::memcpy(&p->stGrpParam, pstGrpParam, sizeof(p->stGrpParam));
    if ((rc = _zv_vdec_ops()->pfnSetGrpParam(VdGrp, p)) != 0) p->stGrpParam = before;
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, SetGrpParam failed! s32Ret=0x%x", VdGrp, rc);
        return grp_fail(VdGrp, call.leave(rc));
    }
    return done(VdGrp, call);
}

ZV_S32 ZV_VDEC_GetGrpParam(ZV_S32 VdGrp, ZV_VDEC_GRP_PARAM_IN_T* pstGrpParam) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", VdGrp);
    if (!pstGrpParam) {
        VLOG_CR("VdGrp=%d, pstGrpParam == NULL", VdGrp);
        return grp_fail(VdGrp, k_null);
    }
    grp_call call;
    const ZV_S32 rc = call.enter(VdGrp, zv_vdec::k_live_states, false);
    if (rc != 0) return grp_fail(VdGrp, rc);
    std::memcpy(pstGrpParam, &call.p->stGrpParam, sizeof(call.p->stGrpParam));
    return done(VdGrp, call);
}

}  // extern "C"
