// Stream control of a running codec instance: end of stream, abort, abort-after, clear-abort and
// a channel's output list reset, each a step over the codec dispatch layer; and a channel's output
// side brought back to a clean state (FIFO emptied, frame objects no longer booked).
#include <cerrno>

#include "vdec_base.h"
#include "vdec_cdc_pic.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_outputf.h"

namespace {

constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
// Group states the codec is told of on abort: destroying, destroyed, reset.
constexpr ZV_U32 k_destroying = 5, k_destroyed = 6, k_reset = 7;

constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
ZV_S32 mutex_code(int e) { return e == EINVAL ? code(ZV_ERR_VDEC_UNEXIST) : code(ZV_ERR_VDEC_OS); }
const char* blk(ZV_S32 s) { return ZV_VdecFrameBlkStatusStr(s); }

// One frame object of a channel reset, under its lock: a picture booked for the output (filled,
// in the FIFO or taken from it) is released for the consume scan to give back to the codec, an
// end-of-stream frame or a reserved object is idle again; its hand-over state is idle unless the
// user holds the frame.
ZV_VOID reset_obj(ZV_U32 g, ZV_U32 c, ZV_U32 bi, ZV_VDEC_DEC_FRAME_OBJ_T& f) {
    ZV_VDEC_FRAME_REC_T& r = f.stRec;
    const ZV_S32 s = r.enBlkStatus;
    if (s == ZV_VDEC_FRAME_BLK_FILLED || s == ZV_VDEC_FRAME_BLK_OUTPUT_FIFO || s == ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE) {
        if (f.u32OutBlkId != 0) {
            VLOG_INFO("VdGrp=%d, VdChn=%d, bi:%d, stDecFrameObj[VdChn].BlkId:0x%x, enBlkStatus:%s, will be set ZV_VDEC_FRAME_BLK_RELEASED", g, c,
                      bi, f.u32OutBlkId, blk(s));
            r.enBlkStatus = ZV_VDEC_FRAME_BLK_RELEASED;
        } else {
            VLOG_INFO("VdGrp=%d, VdChn=%d, bi:%d, bEndOfStream:%d, stDecFrameObj[VdChn].BlkId:0x%x, enBlkStatus:%s, will be set "
                      "ZV_VDEC_FRAME_BLK_IDLE",
                      g, c, bi, r.stFrame.bEndOfStream, f.u32OutBlkId, blk(s));
            r.enBlkStatus = ZV_VDEC_FRAME_BLK_IDLE;
        }
    } else if (s == ZV_VDEC_FRAME_BLK_RESERVE) {
        VLOG_INFO("VdGrp=%d, VdChn=%d, bi:%d, stDecFrameObj[VdChn].BlkId:0x%x, enBlkStatus:%s, will be set ZV_VDEC_FRAME_BLK_IDLE", g, c, bi,
                  f.u32OutBlkId, blk(s));
        r.enBlkStatus = ZV_VDEC_FRAME_BLK_IDLE;
    }
    if (r.enBlkDispatch >= ZV_VDEC_FRAME_BLK_IDLE && r.enBlkDispatch <= ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE) {
        VLOG_INFO("VdGrp=%d, VdChn=%d, bi:%d, stDecFrameObj[VdChn].BlkId:0x%x, enBlkDispatch:%s, will be set ZV_VDEC_FRAME_BLK_IDLE", g, c, bi,
                  f.u32OutBlkId, blk(r.enBlkDispatch));
        r.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
    }
}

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

extern "C" ZV_S32 ZV_CdcDecPpReset(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj || VdChn >= ZV_VDEC_GRP_CHN_MAX) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(pGrpObj);
    ZV_S32 rc = ZV_Vdec_OutputF_Reset(&p->astChn[VdChn].stOutputF);
    if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0)) {
        VLOG_CR("VdGrp=%d, VdChn=%d: OutputF_Reset FAILED! 0x%x %s", VdGrp, VdChn, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    // A FIFO of depth 0, or one its group no longer registers, has no state to update.
    rc = ZV_VdecOutputF_StatusUpdate(VdGrp, VdChn);
    if (rc != 0 && rc != code(ZV_ERR_VDEC_QUEUE_EMPTY) && rc != code(ZV_ERR_VDEC_QUEUE_FULL) &&
        rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0) && rc != code(ZV_ERR_VDEC_UNEXIST)) {
        VLOG_CR("VdGrp=%d, VdChn=%d: OutputF_StatusUpdate FAILED! 0x%x %s", VdGrp, VdChn, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    ZV_VDEC_FRAME_AREA_T& area = p->astFrameArea[VdChn];
    const ZV_U32 n = area.u32FrameBlkMaxId + 1 < ZV_VDEC_FRAME_OBJ_NUM ? area.u32FrameBlkMaxId + 1 : ZV_VDEC_FRAME_OBJ_NUM;
    for (ZV_U32 bi = 0; bi < n; ++bi) {
        ZV_VDEC_DEC_FRAME_OBJ_T& f = area.astFrameObj[bi];
        int e = pthread_mutex_lock(&f.stRec.lock);
        if (e != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", VdGrp, VdChn, e);
            return mutex_code(e);
        }
        reset_obj(VdGrp, VdChn, bi, f);
        if ((e = pthread_mutex_unlock(&f.stRec.lock)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", VdGrp, VdChn, e);
            return mutex_code(e);
        }
    }
    return 0;
}
