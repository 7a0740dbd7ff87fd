// ZV_VDEC_ResetGrp and ZV_VDEC_QueryStatus: a stopped group goes back to an empty, ready state
// (threads parked, codec aborted, stream input, VUI queue and channel outputs emptied, counters
// zeroed) until the next start; the status query reports its stream, pictures and error counts.
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "vdec_base.h"
#include "vdec_grp_api.h"
#include "vdec_time.h"
#include "zv_sys_api.h"

using zv_vdec::code;
using zv_vdec::grp_call;

extern "C" ZV_S32 ZV_CdcDecAbort(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
extern "C" ZV_S32 ZV_CdcDecAbortAfter(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
extern "C" ZV_S32 ZV_CdcDecPpReset(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));

namespace {

constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_busy = code(ZV_ERR_VDEC_BUSY);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_realloc = code(ZV_ERR_VDEC_NEED_REALLOC_BUF);
// How long a reset waits for the decode thread to park and for a thread's codec call or picture
// fetch begun before it. The input and the codec are aborted by then, so the threads come out at
// once; the bound only ends the wait for a thread that hangs, and the reset then fails busy (a
// later reset repeats it): going on would reset the input, the codec and the channel outputs
// under a thread still in them.
constexpr ZV_U64 k_call_wait_ms = 10000;

// Waits until done() holds: true, or false (logged) after the bound.
template <typename Done>
bool wait_until(ZV_S32 g, const char* what, Done done) {
    if (done()) return true;
    VLOG_NOTICE("VdGrp=%d, waiting for %s", g, what);
    ZV_U64 t0 = 0, now = 0;
    ZV_VdecClockGetTimeMs(&t0);
    while (!done()) {
        ZV_VdecClockGetTimeMs(&now);
        if (now - t0 > k_call_wait_ms) {
            VLOG_ERR("VdGrp=%d, still waiting for %s after %d ms", g, what, static_cast<int>(now - t0));
            return false;
        }
        ZV_SYS_Usleep(1000);
    }
    return true;
}

ZV_U32 count_now(const ZV_U32* count) { return __atomic_load_n(count, __ATOMIC_SEQ_CST); }

// Waits until the work counted in `ended` has caught up with `upto`, what its `begun` counted.
bool ended_upto(ZV_S32 g, ZV_U32 upto, const ZV_U32* ended, const char* what) {
    return wait_until(g, what, [&] { return static_cast<ZV_S32>(count_now(ended) - upto) >= 0; });
}

// The decode thread's codes that belong to the stream it decoded, not to the group.
bool stream_code(ZV_S32 rc) { return rc == k_not_support || rc == k_realloc || rc == code(ZV_ERR_VDEC_NOBUF); }

bool frames_held(ZV_S32 g, const ZV_VDEC_GRP_ENG_T* p) {
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        const ZV_VDEC_CHN_OBJ_T& ch = p->astChn[c];
        if (ch.u64GetFrameNum != ch.u64ReleaseFrameNum) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit u64GetFrameNum:%lld != u64ReleaseFrameNum:%lld ", g, c,
                     static_cast<long long>(ch.u64GetFrameNum), static_cast<long long>(ch.u64ReleaseFrameNum));
            return true;
        }
        VLOG_DBG("VdGrp=%d, VdChn=%d, u64GetFrameNum:%lld == u64ReleaseFrameNum:%lld ", g, c, static_cast<long long>(ch.u64GetFrameNum),
                 static_cast<long long>(ch.u64ReleaseFrameNum));
    }
    return false;
}

ZV_S32 force_quit_outputs(ZV_VDEC_GRP_ENG_T* p) {
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        if (!p->stObj.stChn[c].bChnEnable) continue;
        const ZV_S32 rc = ZV_Vdec_OutputF_Abort(&p->astChn[c].stOutputF);
        if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0)) return rc;
    }
    return 0;
}

ZV_S32 chn_output_reset(ZV_S32 g, ZV_S32 c, ZV_VDEC_GRP_ENG_T* p) {
    if (ZV_CdcDecPpReset) return ZV_CdcDecPpReset(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c), &p->stObj);
    ZV_S32 rc = ZV_Vdec_OutputF_Reset(&p->astChn[c].stOutputF);
    if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0)) {
        VLOG_ERR("VdGrp=%d, VdChn=%d: OutputF_Reset FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    rc = ZV_VdecOutputF_StatusUpdate(static_cast<ZV_U32>(g), static_cast<ZV_U32>(c));
    if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0) && rc != code(ZV_ERR_VDEC_QUEUE_EMPTY) &&
        rc != code(ZV_ERR_VDEC_QUEUE_FULL)) {
        VLOG_ERR("VdGrp=%d, VdChn=%d: OutputF_StatusUpdate FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    return 0;
}

}  // namespace

extern "C" {

ZV_S32 VdecResetGrp(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_ERR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    const ZV_U32 grp = static_cast<ZV_U32>(g);
    ZV_S32 rc = 0;
    for (ZV_VDEC_PTHREAD_T* t : {p->pstDewtThread, p->pstDotThread})
        if (t && (rc = ZV_Vdec_Pthread_SetReset(t)) != 0) {
            VLOG_ERR("VdGrp=%d, Phread_SetReset FAILED! 0x%x", g, rc);
            return rc;
        }
    if ((rc = ZV_VdecGflagSet(grp, ZV_VDEC_GFLAG_ABORT)) != 0) {
        VLOG_ERR("VdGrp=%d, VdecGflagSet FAILED! 0x%x", g, rc);
        return rc;
    }
    if ((rc = ZV_VdecInputD_FifoReset(grp)) != 0) {
        VLOG_ERR("VdGrp=%d, InputD_FifoReset FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    if (ZV_CdcDecAbort && p->stDecInst.pDecInst && (rc = ZV_CdcDecAbort(grp, &p->stObj)) != 0) {
        VLOG_ERR("VdGrp=%d, DecAbort FAILED! 0x%x", g, rc);
        return rc;
    }
    // The decode thread leaves its step once the input and the codec are aborted and parks on the
    // reset request (woken from a pause by it, it parks again before it takes a packet).
    if (p->pstDewtThread) {
        ZV_S32 got = 0;
        auto parked = [&] {
            ZV_U32 st = 0;
            got = ZV_Vdec_Pthread_CurrStatus_Get(p->pstDewtThread, &st);
            return got != 0 || st != ZV_VDEC_PTHREAD_RUNNING;
        };
        if (!wait_until(g, "the decode thread to park", parked)) return k_busy;
        if (got != 0) {
            VLOG_ERR("VdGrp=%d, Pthread_CurrStatus_Get ret:0x%x %s", g, got, ZV_VdecRetStr(got));
            return got;
        }
        // its end-of-stream step may have resumed the output thread since: the request stands again
        if (p->pstDotThread && (rc = ZV_Vdec_Pthread_SetReset(p->pstDotThread)) != 0) {
            VLOG_ERR("VdGrp=%d, Phread_SetReset FAILED! 0x%x", g, rc);
            return rc;
        }
    }
    // The codec's state is reset below: a call into it that the decode thread began before is
    // waited for in any case (a picture it decodes would land in the next stream).
    if (!ended_upto(g, count_now(&p->u32DecCallsBegun), &p->u32DecCallsEnded, "the decode thread's codec call to end"))
        return k_busy;
    p->u32PackLeftLen = 0;
    // The output thread begins no fetch once the reset is asked for; one open now is woken by the
    // marks below (or finds them when it comes to its wait).
    const ZV_U32 fetches = count_now(&p->u32OutCyclesBegun);
    if (ZV_CdcDecAbortAfter && p->stDecInst.pDecInst && (rc = ZV_CdcDecAbortAfter(grp, &p->stObj)) != 0) {
        VLOG_ERR("VdGrp=%d, DecAbortAfter FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    // The codec's queued pictures are marked aborted now (and a fetch waiting for one is woken). A
    // picture the output thread took out before may still be on its way to a channel FIFO: its
    // cycle ends before the channel outputs are cleared, which then takes the picture back.
    if (!ended_upto(g, fetches, &p->u32OutCyclesEnded, "the output thread's picture fetch to end")) return k_busy;
    if ((rc = ZV_VdecInputD_RingBufReset(grp)) != 0) {
        VLOG_ERR("VdGrp=%d, InputD_RingBufReset FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    if ((rc = ZV_Vdec_VuiQueue_Reset(grp, &p->stVuiQueue, &p->stVuiBatch)) != 0) {
        VLOG_ERR("VdGrp=%d, ZV_Vdec_VuiQueue_Reset FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        if (!p->stObj.stChn[c].bChnEnable) continue;
        if ((rc = chn_output_reset(g, static_cast<ZV_S32>(c), p)) != 0) {
            VLOG_ERR("VdGrp=%d, VdChn:%d, ZV_CdcDecPpReset FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            return rc;
        }
        if ((rc = ZV_VdecFrmAmassReset(grp, c)) != 0) {
            VLOG_ERR("VdGrp=%d, VdChn:%d, _VdecFrmAmassReset FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            return rc;
        }
        ZV_VDEC_CHN_OBJ_T& ch = p->astChn[c];
        ch.u64OutFifoWriteNum = ch.u64GetFrameNum = ch.u64ReleaseFrameNum = ch.u64PpConsumedNum = ch.u64LinkFrameNum = 0;
    }
    p->u64SendFrameNum = p->u64InputdNumWr = p->u64SeqNum = p->u64ErrFrameNum = 0;
    p->stObj.u64DecodedNum = 0;
    p->stObj.s32JpegImageNum = 0;
    p->u64RateBaseUs = p->u64RateBaseNum = p->u64RateLastUs = p->u64RateLastNum = 0;
    p->f32AvgDecRate = 0;
    p->u64TimeTrace = 0;
    for (ZV_U32 c = 0; c < ZV_VDEC_GRP_CHN_MAX; ++c) p->u64ChnTimeRef[c] = p->u64OutFifoDropNum[c] = 0;
    std::memset(&p->stVdecDecErr, 0, sizeof(p->stVdecDecErr));
    std::memset(&p->stObj.stDecTime, 0, sizeof(p->stObj.stDecTime));
    p->stDecInst.bHdrAccepted = 0;
    p->stDecInst.bRecvEofStm = 0;
    // What a stream left (refused as not supported, no buffers, buffers too small for its
    // sequence) goes with it: the next stream is checked afresh, as in a new group.
    if (stream_code(p->stDewtThread.s32ExitCode)) {
        p->stDewtThread.s32ExitCode = 0;
        p->stDecInst.bFatalErr = 0;
    }
    if (p->stDotThread.s32ExitCode == k_realloc) p->stDotThread.s32ExitCode = 0;
    if ((rc = ZV_VdecGflagSet(grp, ZV_VDEC_GFLAG_ABORT_AFTER)) != 0) {
        VLOG_ERR("VdGrp=%d, VdecGflagSet FAILED! 0x%x", g, rc);
        return rc;
    }
    return 0;
}

ZV_S32 VdecResetGrpLocked(ZV_S32 g, ZV_VDEC_GRP_SLOT_T* slot, ZV_VDEC_GRP_ENG_T* p) {
    // Refusals come before anything is aborted: a refused reset leaves the outputs as they were.
    const ZV_S32 err = p->stDewtThread.s32ExitCode;
    if (err != 0 && !stream_code(err) && err != code(ZV_ERR_VDEC_FLOW_END)) {
        VLOG_ERR("VdGrp=%d, s32ErrCode:%s ", g, ZV_VdecRetStr(err));
        return err;
    }
    if (frames_held(g, p)) return k_busy;
    ZV_S32 rc = force_quit_outputs(p);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, ZvVdecForceQuitOutputF FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    const ZV_U32 n = p->stObj.uMaxChnNum;
    ZV_U32 taken = 0;
    for (; taken < n; ++taken)
        if (const int e = pthread_mutex_lock(&slot->amtxChnFrame[taken])) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! 0x%x", g, taken, e);
            break;
        }
    const bool all = taken == n;
    if (all) {
        const ZV_U32 before = slot->enGrpStatus;
        rc = _zv_vdec_ops()->pfnResetGrp(g, p);
        slot->enGrpStatus = rc == 0 ? static_cast<ZV_U32>(ZV_VDEC_GRP_STS_RESET) : before;
        if (rc != 0) VLOG_CR("VdGrp=%d, reset_grp failed! s32Ret=0x%x %s", g, rc, ZV_VdecRetStr(rc));
    }
    while (taken > 0) pthread_mutex_unlock(&slot->amtxChnFrame[--taken]);
    return all ? rc : k_os;
}

ZV_S32 ZV_VDEC_ResetGrp(ZV_S32 VdGrp) {
    const ZV_S32 g = VdGrp;
    VLOG_NOTICE("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [g](ZV_S32 rc) {
        if (rc == k_busy)
            VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
        else
            VLOG_CR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    // 1: go on, 0: done already, else the refusal
    auto state_rule = [g](ZV_U32 st) -> ZV_S32 {
        switch (st) {
            case ZV_VDEC_GRP_STS_INIT:
            case ZV_VDEC_GRP_STS_DESTROYED:
                VLOG_CR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first!", g);
                return k_unexist;
            case ZV_VDEC_GRP_STS_STARTED:
                VLOG_CR("VdGrp=%d, Please call ZV_VDEC_StopRecvStream first!", g);
                return k_not_perm;
            case ZV_VDEC_GRP_STS_DESTROYING:
                VLOG_CR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first!", g);
                return k_not_perm;
            case ZV_VDEC_GRP_STS_RESET:
                return 0;
            case ZV_VDEC_GRP_STS_STOPPED:
                return 1;
            default:
                VLOG_CR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(st)));
                return k_not_perm;
        }
    };
    rc = state_rule(slot->enGrpStatus);
    if (rc == 0) {
        VLOG_NOTICE("[SDK_API] VdGrp=%d, run done!", g);
        return 0;
    }
    if (rc != 1) return fail(rc);
    grp_call call;
    call.g = g;
    call.ctx = ctx;
    call.slot = slot;
    int e = pthread_mutex_lock(&slot->mtxGrpApi);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        return fail(k_os);
    }
    call.locked = true;
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    if (!p) {
        VLOG_CR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
        return fail(call.leave(k_unexist));
    }
    rc = state_rule(slot->enGrpStatus);
    if (rc == 0) {
        call.leave();
        VLOG_NOTICE("[SDK_API] VdGrp=%d, run done!", g);
        return 0;
    }
    if (rc != 1) return fail(call.leave(rc));
    if ((rc = VdecResetGrpLocked(g, slot, p)) != 0) return fail(call.leave(rc));
    if ((rc = call.leave()) != 0) return fail(rc);
    VLOG_NOTICE("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [g](ZV_S32 rc) {
        VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    if (!pstGrpStatus) {
        VLOG_CR("VdGrp=%d, pstGrpStatus == NULL", g);
        return fail(k_null);
    }
    grp_call call;
    constexpr ZV_U32 any_live = zv_vdec::k_live_states | zv_vdec::sts_bit(ZV_VDEC_GRP_STS_ERROR) | zv_vdec::sts_bit(ZV_VDEC_GRP_STS_DEBUG);
    if ((rc = call.enter(g, any_live)) != 0) return fail(rc);
    if ((rc = _zv_vdec_ops()->pfnQueryStatus(g, call.p, pstGrpStatus)) != 0) {
        VLOG_CR("VdGrp=%d, query_status failed! s32Ret=0x%x", g, rc);
        return fail(call.leave(rc));
    }
    if ((rc = call.leave()) != 0) return fail(rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

ZV_S32 _zvVdecResetGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj) {
    const ZV_S32 g = VdGrp;
    ZV_VDEC_GRP_ENG_T* p = pGrpObj;
    if (!p) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    const ZV_S32 err = p->stDewtThread.s32ExitCode;
    if (err != 0 && !stream_code(err) && err != code(ZV_ERR_VDEC_FLOW_END)) {
        VLOG_ERR("VdGrp=%d, s32ErrCode:%s ", g, ZV_VdecRetStr(err));
        return err;
    }
    if (frames_held(g, p)) return k_busy;
    p->enInGrpStatus = ZV_VDEC_GRP_STS_RESET;
    ZV_S32 rc = VdecResetGrp(g, p);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, decResetGrp FAILED! ret:0x%x", g, rc);
        return rc;
    }
    if ((rc = ZvVdecSelectRmGrp(g, p)) != 0) {
        VLOG_CR("VdGrp=%d, VdecSelectRmGrp FAILED! ret:0x%x", g, rc);
        return rc;
    }
    return 0;
}

ZV_S32 _zvVdecQueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus) {
    const ZV_S32 g = VdGrp;
    ZV_VDEC_GRP_ENG_T* p = pGrpObj;
    if (!p || !pstGrpStatus) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    ZV_VDEC_INPUTD_STATE_T in{};
    ZV_S32 rc = ZV_Vdec_InputD_GetInfo(&p->stInputD, &in);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, ZV_Vdec_InputD_GetInfo FAILED! 0x%x", g, rc);
        return rc;
    }
    ZV_VDEC_GRP_STATUS_IN_T st{};
    st.enCodecType = p->stGrpAttr.enCodecType;
    st.u32LeftStreamBytes = in.rb_readable_size;
    const ZV_S32 mode = p->stGrpAttr.enInputMode;
    st.u32LeftStreamFrames = mode == 1 ? static_cast<ZV_U32>(in.s32LeftFrames) : mode == 3 ? ~0u : 0u;
    st.bInputFifoIsFull = in.enFifoStatus == ZV_VDEC_FIFO_STATUS_FULL;
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c)
        if ((rc = ZV_VdecFrmAmassGet(static_cast<ZV_U32>(g), c, &st.u32LeftPics[c])) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, _VdecFrmAmassGet FAILED! 0x%x", g, c, rc);
            return rc;
        }
    if (p->stObj.enModId == ZV_ID_JDEC && p->VdecVirtChn != 0) {
        if (p->VdecVirtChn > 2) {
            VLOG_CR("VdGrp:%d, Invalid VdecVirtChn:%d.", g, p->VdecVirtChn);
            return code(ZV_ERR_VDEC_INVALID_CHNID);
        }
        st.u32LeftPics[p->VdecVirtChn] = st.u32LeftPics[0];
        st.u32LeftPics[0] = 0;
    }
    st.bStartRecvStream = p->pstGrpSlot && p->pstGrpSlot->enGrpStatus == ZV_VDEC_GRP_STS_STARTED;
    st.u32RecvStreamFrames = static_cast<ZV_U32>(p->u64SendFrameNum);
    st.u32DecodeStreamFrames = static_cast<ZV_U32>(p->stObj.u64DecodedNum);
    st.u32PicWidth = p->u32SeqPicWidth;
    st.u32PicHeight = p->u32SeqPicHeight;
    st.stVdecDecErr = p->stVdecDecErr;
    *pstGrpStatus = st;
    return 0;
}

}  // extern "C"
