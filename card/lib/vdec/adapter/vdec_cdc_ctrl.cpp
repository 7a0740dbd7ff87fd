// Stream control of a running codec instance: end of stream, abort, abort-after, clear-abort and
// a channel's output list reset, each a step over the codec dispatch layer.
#include "vdec_cdc_pic.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
// Group states the codec is told of on abort: destroying, destroyed, reset.
constexpr ZV_U32 k_destroying = 5, k_destroyed = 6, k_reset = 7;

VCDecDecoderWrapper* inst_of(ZV_VDEC_GRP_OBJ_T* o) {
    return static_cast<VCDecDecoderWrapper*>(ZV_VdecGrpEng(o)->stDecInst.pDecInst);
}

// The one entry check of this file: a group object with a codec instance.
bool check(ZV_U32 g, ZV_VDEC_GRP_OBJ_T* o) {
    if (!o || !inst_of(o)) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return false;
    }
    return true;
}

}  // namespace

extern "C" ZV_S32 ZV_CdcDecEndOfStream(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!check(VdGrp, pGrpObj)) return k_null;
    const ZV_S32 rc = VCDecEndOfStream(inst_of(pGrpObj));
    if (rc != 0) VLOG_CR("VdGrp=%d, VCDecEndOfStream ret %d %s", VdGrp, rc, VCDecRetStr(rc));
    return 0;
}

extern "C" ZV_S32 ZV_CdcDecAbort(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!check(VdGrp, pGrpObj)) return k_null;
    const ZV_U32 st = ZV_VdecGrpEng(pGrpObj)->enInGrpStatus;
    const ZV_U32 status = (st == k_destroying || st == k_destroyed || st == k_reset) ? st : 0;
    VLOG_DBG("[DPB]VdGrp=%d, pGrpObj->enInGrpStatus:%d, s32CdcAbortStatus:%d", VdGrp, st, status);
    const ZV_S32 rc = VCDecAbort(inst_of(pGrpObj), status);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, Abort FAILED! %d %s", VdGrp, rc, VCDecRetStr(rc));
        return k_run;
    }
    return 0;
}

extern "C" ZV_S32 ZV_CdcDecAbortAfter(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!check(VdGrp, pGrpObj)) return k_null;
    VLOG_DBG("[DPB]VdGrp=%d, pGrpObj->enInGrpStatus:%d, s32CdcAbortStatus:%d", VdGrp, ZV_VdecGrpEng(pGrpObj)->enInGrpStatus, 1);
    const ZV_S32 rc = VCDecAbortAfter(inst_of(pGrpObj), 1);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, AbortAfter FAILED! %d %s", VdGrp, rc, VCDecRetStr(rc));
        return k_run;
    }
    return 0;
}

extern "C" ZV_S32 ZV_CdcDecClearAbort(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!check(VdGrp, pGrpObj)) return k_null;
    const ZV_S32 rc = ZV_VCDecClearAbort(inst_of(pGrpObj));
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, ClearAbort FAILED! %d %s", VdGrp, rc, VCDecRetStr(rc));
        return k_run;
    }
    return 0;
}

extern "C" ZV_S32 ZV_CdcVdChnOutputListReset(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!check(VdGrp, pGrpObj)) return k_null;
    const ZV_S32 rc = ZV_VCDecResetVdChnOutFifoInList(inst_of(pGrpObj), VdChn);
    if (rc != 0) VLOG_CR("VdGrp=%d, VdChn=%d, ResetVdChnOutFifoInList ret %d %s", VdGrp, VdChn, rc, VCDecRetStr(rc));
    return 0;
}
