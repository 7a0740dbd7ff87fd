// ZV_VDEC_EnableChn, DisableChn, AttachPool, DetachPool, SetDisplayMode and GetDisplayMode: which
// channels deliver, from which pool their frame buffers come, and whether a slow consumer drops
// frames (preview) or paces the decoder (playback).
#include <cerrno>

#include "vdec_base.h"
#include "vdec_grp_api.h"
#include "zv_sys_api.h"

using zv_vdec::code;
using zv_vdec::grp_call;

extern "C" ZV_S32 ZV_CdcVdChnOutputListReset(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
extern "C" ZV_S32 ZV_CdcDecPpReset(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));

namespace {

constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_busy = code(ZV_ERR_VDEC_BUSY);
constexpr ZV_S32 k_illegal = code(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_U32 k_display_preview = 0, k_display_playback = 1;

ZV_S32 mutex_code(int e) { return e == EINVAL ? code(ZV_ERR_VDEC_UNEXIST) : code(ZV_ERR_VDEC_OS); }

ZV_S32 chn_fail(ZV_S32 g, ZV_S32 VdChn, ZV_S32 rc) {
    VLOG_ERR("[SDK_API] VdGrp=%d, VdChn=%d, ERROR_CODE:0x%x %s, run FAILED!", g, VdChn, rc, ZV_VdecRetStr(rc));
    return rc;
}

ZV_S32 grp_fail(ZV_S32 g, ZV_S32 rc) {
    VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
    return rc;
}

// Empties the channel's output FIFO (a FIFO of depth 0 has nothing) and updates its state.
ZV_S32 pp_reset(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p) {
    if (ZV_CdcDecPpReset) return ZV_CdcDecPpReset(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c), &p->stObj);
    ZV_S32 rc = ZV_Vdec_OutputF_Reset(&p->astChn[c].stOutputF);
    if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0)) {
        VLOG_ERR("VdGrp=%d, VdChn=%d: OutputF_Reset FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    rc = ZV_VdecOutputF_StatusUpdate(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c));
    if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0) && rc != code(ZV_ERR_VDEC_QUEUE_EMPTY) &&
        rc != code(ZV_ERR_VDEC_QUEUE_FULL) && rc != code(ZV_ERR_VDEC_UNEXIST)) {
        VLOG_ERR("VdGrp=%d, VdChn=%d: OutputF_StatusUpdate FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    return 0;
}

ZV_S32 disable_chn(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p) {
    ZV_VDEC_CHN_OBJ_T& ch = p->astChn[c];
    int e = pthread_mutex_lock(&ch.mtxChn);
    if (e != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, c, e);
        return mutex_code(e);
    }
    if (!p->stObj.stChn[c].bChnEnable) {
        pthread_mutex_unlock(&ch.mtxChn);
        return 0;
    }
    if (ch.u64GetFrameNum != ch.u64ReleaseFrameNum) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit u64GetFrameNum:%lld != u64ReleaseFrameNum:%lld", g, c,
                 static_cast<long long>(ch.u64GetFrameNum), static_cast<long long>(ch.u64ReleaseFrameNum));
        pthread_mutex_unlock(&ch.mtxChn);
        return k_busy;
    }
    p->stObj.stChn[c].bChnEnable = 0;
    if ((e = pthread_mutex_unlock(&ch.mtxChn)) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", g, c, e);
        return mutex_code(e);
    }
    ZV_S32 rc = pp_reset(g, c, p);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, ZV_CdcDecPpReset FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    if ((rc = ZV_VdecFrmAmassReset(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c))) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn:%d, _VdecFrmAmassReset FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    if (ZV_CdcVdChnOutputListReset && p->stDecInst.pDecInst &&
        (rc = ZV_CdcVdChnOutputListReset(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c), &p->stObj)) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, ZV_CdcVdChnOutputListReset FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    ch.u64OutFifoWriteNum = ch.u64GetFrameNum = ch.u64ReleaseFrameNum = ch.u64PpConsumedNum = ch.u64LinkFrameNum = 0;
    p->u64ChnTimeRef[c] = 0;
    p->u64OutFifoDropNum[c] = 0;
    return 0;
}

// The channel calls' common entry: the group under its lock and the internal channel.
ZV_S32 chn_enter(grp_call& call, ZV_S32 g, ZV_S32 VdChn, ZV_S32* c, bool pool_call) {
    ZV_S32 rc = call.enter(g, zv_vdec::k_live_states, true);
    if (rc != 0) return rc;
    if (pool_call && call.p->stGrpAttr.bSdkAutoFramePool) {
        VLOG_ERR("VdGrp=%d, stGrpAttr.bSdkAutoFramePool should not is ZV_TRUE", g);
        return call.leave(k_not_perm);
    }
    if ((rc = call.chn(VdChn, c)) != 0) return call.leave(rc);
    return 0;
}

}  // namespace

extern "C" {

ZV_S32 ZV_VDEC_EnableChn(ZV_S32 VdGrp, ZV_S32 VdChn) {
    VLOG_NOTICE("[SDK_API] VdGrp=%d, VdChn=%d, enter!", VdGrp, VdChn);
    grp_call call;
    ZV_S32 c = 0;
    ZV_S32 rc = chn_enter(call, VdGrp, VdChn, &c, false);
    if (rc != 0) return chn_fail(VdGrp, VdChn, rc);
    call.p->stObj.stChn[c].bChnEnable = 1;
    if ((rc = call.leave()) != 0) return chn_fail(VdGrp, VdChn, rc);
    VLOG_NOTICE("[SDK_API] VdGrp=%d, VdChn=%d, run done!", VdGrp, VdChn);
    return 0;
}

ZV_S32 ZV_VDEC_DisableChn(ZV_S32 VdGrp, ZV_S32 VdChn) {
    VLOG_NOTICE("[SDK_API] VdGrp=%d, VdChn=%d, enter!", VdGrp, VdChn);
    grp_call call;
    ZV_S32 c = 0;
    ZV_S32 rc = chn_enter(call, VdGrp, VdChn, &c, false);
    if (rc != 0) return chn_fail(VdGrp, VdChn, rc);
    if ((rc = disable_chn(VdGrp, c, call.p)) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, DisableChn failed! 0x%x!", VdGrp, c, rc);
        return chn_fail(VdGrp, VdChn, call.leave(rc));
    }
    if ((rc = call.leave()) != 0) return chn_fail(VdGrp, VdChn, rc);
    VLOG_NOTICE("[SDK_API] VdGrp=%d, VdChn=%d, run done!", VdGrp, VdChn);
    return 0;
}

ZV_S32 ZV_VDEC_AttachPool(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_U32 PoolId) {
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, enter! PoolId:0x%x ", VdGrp, VdChn, PoolId);
    grp_call call;
    ZV_S32 rc = call.enter(VdGrp, zv_vdec::k_live_states, true);
    if (rc != 0) return chn_fail(VdGrp, VdChn, rc);
    if (call.p->stGrpAttr.bSdkAutoFramePool) {
        VLOG_ERR("VdGrp=%d, stGrpAttr.bSdkAutoFramePool should not is ZV_TRUE", VdGrp);
        return chn_fail(VdGrp, VdChn, call.leave(k_not_perm));
    }
    ZV_S32 c = 0;
    rc = _zv_vdec_get_interChn(VdGrp, VdChn, &c, &call.p->stObj);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, _zv_vdec_get_interChn failed! %s", VdGrp, VdChn, ZV_VdecRetStr(rc));
        return chn_fail(VdGrp, VdChn, call.leave(rc));
    }
    ZV_POOL_INFO_T info{};
    if ((rc = ZV_POOL_GetPoolInfo(PoolId, &info)) != 0) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, PoolId:%d, GetPoolInfo failed! 0x%x %s", VdGrp, c, PoolId, rc, ZV_VdecRetStr(rc));
        VLOG_ERR("VdGrp=%d, VdChn=%d, ILLEGAL PoolId", VdGrp, c);
        return chn_fail(VdGrp, VdChn, call.leave(rc));
    }
    VLOG_INFO("VdGrp=%d, VdChn=%d, PoolId:%d, BlkCnt:%d, BlkSize:0x%x", VdGrp, c, PoolId, info.BlkCnt,
              static_cast<unsigned>(info.BlkSize));
    if (c < 0 || static_cast<ZV_U32>(c) >= call.p->stObj.uMaxChnNum) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, over range:[0, %d]", VdGrp, VdChn, static_cast<int>(call.p->stObj.uMaxChnNum) - 1);
        return chn_fail(VdGrp, VdChn, call.leave(code(ZV_ERR_VDEC_INVALID_CHNID)));
    }
    call.p->astChn[c].FrmPoolId = static_cast<ZV_S32>(PoolId);
    if ((rc = call.leave()) != 0) return chn_fail(VdGrp, VdChn, rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, run done!", VdGrp, VdChn);
    return 0;
}

ZV_S32 ZV_VDEC_DetachPool(ZV_S32 VdGrp, ZV_S32 VdChn) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", VdGrp);
    grp_call call;
    ZV_S32 c = 0;
    ZV_S32 rc = chn_enter(call, VdGrp, VdChn, &c, true);
    if (rc != 0) return chn_fail(VdGrp, VdChn, rc);
    call.p->astChn[c].FrmPoolId = -1;
    if ((rc = call.leave()) != 0) return chn_fail(VdGrp, VdChn, rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, VdChn=%d, run done!", VdGrp, VdChn);
    return 0;
}

// Only preview and playback have an output behaviour: other values are refused rather than
// stored and then never queued.
ZV_S32 ZV_VDEC_SetDisplayMode(ZV_S32 VdGrp, ZV_S32 enDisplayMode) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter! enDisplayMode:%d", VdGrp, enDisplayMode);
    const ZV_U32 mode = static_cast<ZV_U32>(enDisplayMode);
    if (mode != k_display_preview && mode != k_display_playback) {
        VLOG_ERR("VdGrp=%d, enDisplayMode:%d over range [0, 1]", VdGrp, enDisplayMode);
        return grp_fail(VdGrp, k_illegal);
    }
    grp_call call;
    ZV_S32 rc = call.enter(VdGrp, zv_vdec::k_live_states, true);
    if (rc != 0) return grp_fail(VdGrp, rc);
    call.p->enDisplayMode = mode;
    if ((rc = call.leave()) != 0) return grp_fail(VdGrp, rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", VdGrp);
    return 0;
}

ZV_S32 ZV_VDEC_GetDisplayMode(ZV_S32 VdGrp, ZV_S32* penDisplayMode) {
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", VdGrp);
    if (!penDisplayMode) {
        VLOG_ERR("VdGrp=%d, penDisplayMode == NULL", VdGrp);
        return grp_fail(VdGrp, k_null);
    }
    grp_call call;
    ZV_S32 rc = call.enter(VdGrp, zv_vdec::k_live_states, true);
    if (rc != 0) return grp_fail(VdGrp, rc);
    *penDisplayMode = static_cast<ZV_S32>(call.p->enDisplayMode);
    if ((rc = call.leave()) != 0) return grp_fail(VdGrp, rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", VdGrp);
    return 0;
}

}  // extern "C"
