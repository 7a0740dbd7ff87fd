// A group's decode thread (the output thread is vdec_output.cpp). It starts paused and follows
// its controller (run, pause, reset, exit). It takes the packets of the stream input one at a time to
// the codec adapter's decode step, turns an end-of-stream packet into an end of stream of the
// codec, stops at the received-picture limit, and parks whenever the group is paused, reset or has
// no enabled channel. Without a codec adapter in the library a resumed thread has nothing to do
// and pauses again, so the next packet or start resumes it.
#include <sched.h>

#include <cstring>

#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_module.h"
#include "vdec_preparse.h"
#include "zv_sys_api.h"

extern "C" ZV_S32 ZV_CdcDecProcess(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData)
    __attribute__((weak));
extern "C" ZV_S32 ZV_CdcDecEndOfStream(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
extern "C" ZV_S32 ZV_CdcDecPushDummy(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, const DecFrameCtxHead* pstHead)
    __attribute__((weak));

namespace {

constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_check_failed = code(ZV_VDEC_INTER_ERR_CHECK_FAILED);
constexpr ZV_S32 k_abort = code(ZV_VDEC_INTER_ERR_ABORT);

ZV_VOID* idle_body(ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_PTHREAD_T* pt, const char* what) {
    ZV_S32 rc = 0;
    while ((rc = ZV_Vdec_Pthread_EnterPause(pt)) == 0) {
    }
    const ZV_S32 err = rc == k_flow_end ? 0 : rc;
    pt->s32ExitCode = err;
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    if (err == 0)
        VLOG_NOTICE("[EOF] VdGrp=%d, %s pthread exit!", p->stObj.VdGrp, what);
    else
        VLOG_ERR("VdGrp=%d, %s pthread exit! s32ErrCode:0x%x %s", p->stObj.VdGrp, what, err, ZV_VdecRetStr(err));
    return nullptr;
}

ZV_VOID* exit_normally(ZV_S32 g, ZV_VDEC_PTHREAD_T* pt, ZV_S32 rc) {
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    VLOG_NOTICE("[EOF] VdGrp=%d, Dewt exit! ret 0x%x %s", g, rc, ZV_VdecRetStr(rc));
    return nullptr;
}

ZV_VOID* exit_with(ZV_S32 g, ZV_VDEC_PTHREAD_T* pt, ZV_S32 rc) {
    pt->s32ExitCode = rc;
    pt->enCurrStatus = ZV_VDEC_PTHREAD_EXIT;
    VLOG_EM("VdGrp=%d, Dewt exit! s32ErrCode:0x%x %s", g, rc, ZV_VdecRetStr(rc));
    return nullptr;
}

// A call into the codec, counted begun and ended for the group reset (which resets the codec's
// state only once the calls begun before it have ended). The abort flag is read after the count:
// a reset sets the flag before it reads the count, so it either waits for this call or the call
// sees the flag and is not made (abort).
template <typename F>
ZV_S32 in_codec(ZV_VDEC_GRP_ENG_T* p, F call) {
    __atomic_add_fetch(&p->u32DecCallsBegun, 1u, __ATOMIC_SEQ_CST);
    const ZV_S32 rc = ZV_VdecGflag_Check(static_cast<ZV_U32>(p->stObj.VdGrp), ZV_VDEC_GFLAG_ABORT) ? k_abort : call();
    __atomic_add_fetch(&p->u32DecCallsEnded, 1u, __ATOMIC_SEQ_CST);
    return rc;
}

bool all_disabled(const ZV_VDEC_GRP_ENG_T* p) {
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c)
        if (p->stObj.stChn[c].bChnEnable) return false;
    return true;
}

// Parks the thread while a pause or reset is asked for: 0 to go on, flow end to exit normally,
// else the code to exit with.
ZV_S32 status_check(ZV_S32 g, ZV_VDEC_PTHREAD_T* pt, bool after_abort = false) {
    if (pt->enSetStatus > ZV_VDEC_PTHREAD_EXIT) VLOG_ERR("enSetStatus:%d", static_cast<int>(pt->enSetStatus));
    if (pt->enCurrStatus > ZV_VDEC_PTHREAD_EXIT) VLOG_ERR("enCurrStatus:%d", static_cast<int>(pt->enCurrStatus));
    const ZV_S32 rc = ZV_Vdec_Pthread_StatusCheck(pt);
    if (rc == k_check_failed && after_abort)
        VLOG_NOTICE("VdGrp=%d: Decode PthreadName:%s, SetStatus:%s, CurrStatus:%s, %s ", g, pt->pcPthreadName,
                    ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enSetStatus)),
                    ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enCurrStatus)), ZV_VdecRetStr(rc));
    if (rc == k_check_failed || rc == 0 || rc == k_run) return 0;  // nothing pending, or resumed
    if (rc == k_flow_end) {
        VLOG_NOTICE("VdGrp=%d, Pthread_StatusCheck ZV_ERR_VDEC_FLOW_END", g);
        return k_flow_end;
    }
    VLOG_CR("VdGrp=%d, Vdec_Pthread_StatusCheck failed! 0x%x", g, rc);
    return k_run;
}

// The closing steps: a group still receiving gets its input aborted (a later send ends with the
// end of the flow) and the codec's end of stream, unless an API call holds the group.
ZV_VOID* close_loop(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_PTHREAD_T* pt, ZV_S32 r) {
    ZV_VDEC_GRP_SLOT_T* slot = p->pstGrpSlot;
    const bool normal = r == 0 || r == k_flow_end;
    const int e = pthread_mutex_trylock(&slot->mtxGrpApi);
    if (e != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_trylock failed! 0x%x", g, e);
        return normal ? exit_normally(g, pt, r) : exit_with(g, pt, r);
    }
    ZV_S32 late = 0;
    if (slot->enGrpStatus == ZV_VDEC_GRP_STS_STARTED || slot->enGrpStatus == ZV_VDEC_GRP_STS_STOPPED) {
        VLOG_NOTICE("VdGrp:%d, .enGrpStatus:%d, InputD_Abort", g, slot->enGrpStatus);
        ZV_S32 rc = ZV_Vdec_InputD_Abort(&p->stInputD);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, abort FAILED! 0x%x", g, rc);
            late = rc;
        }
        if (ZV_CdcDecEndOfStream && (rc = ZV_CdcDecEndOfStream(static_cast<ZV_U32>(g), &p->stObj)) != 0 && rc != k_flow_end) {
            VLOG_CR("VdGrp=%d, end of stream FAILED! ret:0x%x", g, rc);
            late = rc;
        }
    }
    if (pthread_mutex_unlock(&slot->mtxGrpApi) != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, e);
        return exit_with(g, pt, code(ZV_ERR_VDEC_OS));
    }
    if (late != 0) return exit_with(g, pt, late);
    VLOG_NOTICE("[EOF] VdGrp=%d, Dewt exit", g);
    return normal ? exit_normally(g, pt, r) : exit_with(g, pt, r);
}

// Pauses after a decode failure or an end of stream: 0 when resumed, else how to end. `mark`
// (not null): the resume mark taken when the end of stream was read; a resume asked for since
// then (a start after the caller had the stream's end) is kept.
ZV_S32 park(ZV_S32 g, ZV_VDEC_PTHREAD_T* pt, const ZV_U32* mark = nullptr) {
    const ZV_S32 rc = mark ? ZV_Vdec_Pthread_EnterPauseSince(pt, *mark) : ZV_Vdec_Pthread_EnterPause(pt);
    if (rc != 0 && rc != k_flow_end) VLOG_CR("VdGrp=%d, Vdec_Pthread_EnterPause FAILED!", g);
    return rc;
}

ZV_VOID* decode_body(ZV_VDEC_GRP_ENG_T* p) {
    ZV_VDEC_PTHREAD_T* pt = &p->stDewtThread;
    const ZV_S32 g = p->stObj.VdGrp;
    const ZV_U32 grp = static_cast<ZV_U32>(g);
    VLOG_DBG("PthreadName:%s, VdGrp=%d, Decode daemon pthread begin!", pt->pcPthreadName, g);
    ZV_S32 rc = Zv_Vdec_Pthread_SetSchedPolicyPriority(grp, pt, SCHED_FIFO, 1);
    if (rc == k_flow_end) return exit_normally(g, pt, rc);
    if (rc != 0 && pt->enCurrStatus == ZV_VDEC_PTHREAD_ERROR) {
        VLOG_CR("VdGrp=%d, Vdec_Pthread_SetSchedPolicyPriority FAILED!", g);
        return exit_with(g, pt, rc);
    }  // else the policy was not permitted: the thread runs on with its own
    VLOG_NOTICE("VdGrp=%d, Decode PthreadName:%s Pthread_Pause Enter", g, pt->pcPthreadName);
    rc = ZV_Vdec_Pthread_EnterPause(pt);
    if (rc == k_flow_end) {
        VLOG_INFO("VdGrp=%d, Dewt exit", g);
        return exit_normally(g, pt, rc);
    }
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, Vdec_Pthread_EnterPause FAILED!", g);
        return close_loop(g, p, pt, rc);
    }
    ZV_U64 read = 0;
    ZV_S32 last = 0;
    for (;;) {
        if (all_disabled(p)) {
            VLOG_WARN("VdGrp=%d, EnterPause because of all_chn_disable", g);
            rc = ZV_Vdec_Pthread_EnterPause(pt);
            if (rc == k_flow_end) return exit_normally(g, pt, rc);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, _Vdec_Pthread_EnterPause failed! 0x%x", g, rc);
                return close_loop(g, p, pt, k_run);
            }
        }
        if (ZV_VdecGflag_Check(grp, ZV_VDEC_GFLAG_ABORT)) {
            rc = status_check(g, pt);
            if (rc == k_flow_end) return exit_normally(g, pt, rc);
            if (rc != 0) return exit_with(g, pt, rc);
            // An abort whose request has not reached the thread yet (a destruction between its
            // two steps): the aborted decode step leaves its packet in the input, so the thread
            // gives the controller the processor instead of spinning on that packet.
            if (ZV_VdecGflag_Check(grp, ZV_VDEC_GFLAG_ABORT)) ZV_SYS_Usleep(1000);
        }
        ZV_U64 now = 0;
        if ((rc = ZV_SYS_GetCurPTS(&now)) != 0) {
            VLOG_CR("VdGrp=%d, ZV_SYS_GetCurPTS return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
            return exit_with(g, pt, rc);
        }
        ZV_VDEC_INPUT_DATA_T* pkt = nullptr;
        rc = ZV_Vdec_InputD_Reading(&p->stInputD, -1, &pkt);
        if (rc == k_abort) {
            rc = status_check(g, pt);
            if (rc == k_flow_end) return exit_normally(g, pt, rc);
            if (rc != 0) return exit_with(g, pt, rc);
            VLOG_NOTICE("VdGrp=%d, Decode ERR_ABORT, PthreadName:%s, SetStatus:%s, enCurrStatus:%s, 0x%x", g, pt->pcPthreadName,
                        ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enSetStatus)),
                        ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enCurrStatus)), k_abort);
            continue;
        }
        if (rc != 0 || !pkt) {
            VLOG_CR("VdGrp=%d, InputD_Reading FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
            pt->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
            return close_loop(g, p, pt, rc != 0 ? rc : k_run);
        }
        read += 1;
        VLOG_DBG("VdGrp=%d, u64InputdNumRd:%lld, u64PrivateData:0x%llx, u64PTS:%lld", g, static_cast<long long>(read),
                 static_cast<unsigned long long>(pkt->stStream.u64PrivateData), static_cast<long long>(pkt->stStream.u64PTS));
        if (pkt->stStream.bEndOfStream) {
            const ZV_U32 mark = ZV_Vdec_Pthread_ResumeMark(pt);
            if ((rc = ZV_Vdec_InputD_ReadMark(&p->stInputD)) != 0) {
                VLOG_ERR("VdGrp=%d: InputD_ReadMark Ret:0x%x %s", g, rc, ZV_VdecRetStr(rc));
                return exit_with(g, pt, rc);
            }
            VLOG_NOTICE("[EOF] VdGrp=%d, bEndOfStream:1, u64PTS:%lld, u32StreamPackLen=%d", g,
                        static_cast<long long>(pkt->stStream.u64PTS), pkt->stStream.u32StreamPackLen);
            if (p->pstDotThread && (rc = ZV_Vdec_Pthread_Pause2Running(p->pstDotThread)) != 0) {
                VLOG_CR("VdGrp=%d, Pthread_Pause2Running return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
                return rc == k_flow_end ? exit_normally(g, pt, rc) : exit_with(g, pt, rc);
            }
            rc = ZV_CdcDecEndOfStream ? in_codec(p, [&] { return ZV_CdcDecEndOfStream(grp, &p->stObj); }) : 0;
            if (rc == k_abort) {  // a reset or destruction came first: its request parks the thread
                rc = status_check(g, pt, true);
                if (rc == k_flow_end) return exit_normally(g, pt, rc);
                if (rc != 0) return exit_with(g, pt, rc);
                continue;
            }
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, DecEndOfStream FAILED! ret:%s", g, ZV_VdecRetStr(rc));
                return close_loop(g, p, pt, rc);
            }
            VLOG_NOTICE("VdGrp=%d, bEndOfStream:1, PthreadName:%s Pthread_Pause Enter", g, pt->pcPthreadName);
            rc = park(g, pt, &mark);
            if (rc == k_flow_end) {
                VLOG_NOTICE("[EOF] VdGrp=%d, Dewt Pthread_Pause Exit, ret:%s", g, ZV_VdecRetStr(rc));
                return exit_normally(g, pt, rc);
            }
            if (rc != 0) return close_loop(g, p, pt, rc);
            VLOG_NOTICE("[EOF] VdGrp=%d, Decode PthreadName:%s Pthread_Pause Exit, enCurrStatus:%s", g, pt->pcPthreadName,
                        ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enCurrStatus)));
            continue;
        }
        VLOG_INFO("VdGrp=%d Decoded_Num=%lld, u64PTS=%lld, pu8Addr:%p, u64PrivateData:0x%llx", g,
                  static_cast<long long>(p->stObj.u64DecodedNum), static_cast<long long>(pkt->stStream.u64PTS),
                  static_cast<void*>(pkt->stStream.pu8Addr), static_cast<unsigned long long>(pkt->stStream.u64PrivateData));
        // the channels that skip this packet's picture (frame-rate control) reach the decode step
        // through the packet's own enables
        if ((rc = ZvVdecChnFrmRateCtrl(grp, &p->stObj, pkt->stInputCtrlInfo.bChnEnable)) != 0) {
            VLOG_CR("VdGrp=%d, VdecChnFrameRateCtrl failed! %s", g, ZV_VdecRetStr(rc));
            return exit_with(g, pt, rc);
        }
        const bool fatal_before = p->stDecInst.bFatalErr != 0;
        last = in_codec(p, [&] { return ZV_CdcDecProcess(grp, &p->stObj, pkt); });
        if (last == code(ZV_ERR_VDEC_NEED_REALLOC_BUF) && p->stObj.enModId == ZV_ID_JDEC) {
            // a JPEG image larger than the frame buffers costs only itself: a pause here would
            // leave the images and the end of stream queued behind it until another packet came
            VLOG_ERR("VdGrp=%d, image larger than the frame buffers, u64SeqNum:%lld: STRM_ERROR", g,
                     static_cast<long long>(p->u64SeqNum));
            p->stDecInst.bFatalErr = 0;
            pt->s32ExitCode = 0;
            last = code(ZV_ERR_VDEC_STRM_ERROR);
        }
        VLOG_INFO("VdGrp=%d Decoded_Num=%lld, u64PTS=%lld, pu8Addr:%p, u64PrivateData:0x%llx DecProcess_ret:%s", g,
                  static_cast<long long>(p->stObj.u64DecodedNum), static_cast<long long>(pkt->stStream.u64PTS),
                  static_cast<void*>(pkt->stStream.pu8Addr), static_cast<unsigned long long>(pkt->stStream.u64PrivateData),
                  ZV_VdecRetStr(last));
        if (last == k_flow_end || last == k_abort) {
            rc = status_check(g, pt, true);
            if (rc == k_flow_end) return exit_normally(g, pt, rc);
            if (rc != 0) return exit_with(g, pt, rc);
        } else if (last == code(ZV_ERR_VDEC_STRM_ERROR) || last == code(ZV_ERR_VDEC_NOT_SUPPORT)) {
            // frame input keeps one picture per frame: an undecodable frame gets a placeholder
            if (p->stGrpAttr.enInputMode == 1 && !p->stDecInst.bFatalErr) {
                VLOG_NOTICE("VdGrp=%d, DecProcess_ret:0x%x %s, u64SeqNum:%lld, u64DecodedNum:%lld", g, last,
                            ZV_VdecRetStr(last), static_cast<long long>(p->u64SeqNum),
                            static_cast<long long>(p->stObj.u64DecodedNum));
                p->u64SeqNum += 1;
                DecFrameCtxHead head;
                std::memset(&head, 0, sizeof(head));
                head.group = grp;
                head.zv_ep.u64PTS = pkt->stStream.u64PTS;
                head.zv_ep.u64PrivateData = pkt->stStream.u64PrivateData;
                head.u64UserData = pkt->stStream.u64UserData;
                head.zv_ep.u64SeqNum = p->u64SeqNum;
                for (ZV_U32 c = 0; c < 3; ++c) head.ppFrmEnabled[c] = pkt->stInputCtrlInfo.bChnEnable[c];
                // a refused sequence's frame reaches the caller as a damaged one: a frame error
                head.s32DecFrmRet = last == code(ZV_ERR_VDEC_NOT_SUPPORT) ? code(ZV_ERR_VDEC_STRM_ERROR) : last;
                const ZV_S32 d = ZV_CdcDecPushDummy ? in_codec(p, [&] { return ZV_CdcDecPushDummy(grp, &p->stObj, &head); }) : k_run;
                if (d != 0 && d != k_abort) VLOG_CR("VdGrp=%d, VCDecPushDummy failed! 0x%x %s", g, d, ZV_VdecRetStr(d));
            }
        } else if (last != 0) {
            if (p->stDecInst.bFatalErr && !fatal_before) {
                // the decode step failed for good: the frame getters are told with an error
                // frame, where they would wait for pictures that do not come
                const ZV_S32 d = ZvVdecForceError(g, p, last);
                if (d != 0) VLOG_CR("VdGrp=%d, ForceError failed! 0x%x %s", g, d, ZV_VdecRetStr(d));
            }
            VLOG_CR("VdGrp=%d, DecProcess return:0x%x %s", g, last, ZV_VdecRetStr(last));
            VLOG_NOTICE("VdGrp=%d: PthreadName:%s, SetStatus:%s, enCurrStatus:%s, 0x%x Pause enter", g, pt->pcPthreadName,
                        ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enSetStatus)),
                        ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(pt->enCurrStatus)), last);
            // The pause waits for the next packet; packets already queued (an end of stream among
            // them, which the caller then waits for) are taken on. A packet queued while the
            // thread looks resumes it (the send path asks for a resume after its write).
            const ZV_U32 mark = ZV_Vdec_Pthread_ResumeMark(pt);
            if (ZV_VdecInputD_GetUnreadNum(grp) <= 0) {
                rc = park(g, pt, &mark);
                if (rc == k_flow_end) return exit_normally(g, pt, rc);
                if (rc != 0) return close_loop(g, p, pt, rc);
            }
        }
        if (p->s32RecvPicNum > 0 && p->stObj.u64DecodedNum >= static_cast<ZV_U64>(p->s32RecvPicNum)) {
            VLOG_NOTICE("[EOF] VdGrp=%d .s32RecvPicNum:%d <= DecodedNum=%lld, u64PTS=%lld ZV_VDEC_PTHREAD_EXIT", g, p->s32RecvPicNum,
                        static_cast<long long>(p->stObj.u64DecodedNum), static_cast<long long>(pkt->stStream.u64PTS));
            return close_loop(g, p, pt, last);
        }
        sched_yield();
    }
}

}  // namespace

extern "C" ZV_VOID* _zv_vdec_grp_dewt_main(ZV_VOID* arg) {
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(arg);
    if (!p) return nullptr;
    ZV_Vdec_Pthread_BodyBegin(&p->stDewtThread);
    return ZV_CdcDecProcess ? decode_body(p) : idle_body(p, &p->stDewtThread, "Decode");
}
