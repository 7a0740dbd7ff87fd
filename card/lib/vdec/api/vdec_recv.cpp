// ZV_VDEC_StartRecvStream, StopRecvStream, SendStream and GetStreamBufInfo: a group's reception
// is started with its channel setup, pools and FIFO depths and its threads resumed, and stopped by
// closing the stream input for writing (a sender waiting for room wakes first); packets enter the
// group's stream input with the caller's time-out.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <sys/time.h>

#include "vdec_base.h"
#include "vdec_grp_api.h"
#include "vdec_preparse.h"
#include "zv_sys_api.h"

using zv_vdec::code;
using zv_vdec::grp_call;
using zv_vdec::sts_bit;

// Both functions are weak: if nothing linked in defines them, their address is null. Each use
// therefore tests the name before calling it, and the step is skipped when the function is absent.
extern "C" ZV_S32 ZV_CdcDecClearAbort(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
extern "C" ZV_S32 ZV_CdcDecStreamCheck(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData)
    __attribute__((weak));

namespace {

constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_illegal = code(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_queue_full = code(ZV_ERR_VDEC_QUEUE_FULL);
constexpr ZV_S32 k_queue_empty = code(ZV_ERR_VDEC_QUEUE_EMPTY);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);

// The value kept per channel in aenPoolSrc: private when the group has bSdkAutoFramePool, common
// when the channel's pool id is -1, user for any other pool id.
constexpr ZV_U32 k_pool_common = 0, k_pool_private = 1, k_pool_user = 2;
// Compared with the group's enInputMode. VdecSendStream only asks whether it is the stream mode;
// count_sent tells all five apart.
constexpr ZV_S32 k_mode_nal = 0, k_mode_frame = 1, k_mode_slice = 2, k_mode_stream = 3, k_mode_compat = 4;

// Any value other than private and user reads as COMMON.
const char* pool_src(ZV_U32 s) { return s == k_pool_private ? "PRIVATE" : s == k_pool_user ? "USER" : "COMMON"; }

// The status calls made at start may answer that a queue is empty or full. That describes the
// queue and is no failure, so the start goes on.
bool accepted(ZV_S32 rc) { return rc == 0 || rc == k_queue_empty || rc == k_queue_full; }

}  // namespace

// Runs with both group mutexes held when it is reached through ZV_VDEC_StartRecvStream. The first
// failing step returns its code, and this function sets enInGrpStatus to STARTED only at the very
// end, after the threads have been resumed.
extern "C" ZV_S32 VdecStartRecvStream(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    ZV_VDEC_GRP_OBJ_T& o = p->stObj;
    const ZV_U32 n = o.uMaxChnNum;
    bool any = false;
    for (ZV_U32 c = 0; c < n; ++c) {
        p->astPpuCfg[c].enabled = o.stChn[c].bChnEnable;
        // Until the stream headers hand the codec its configuration, the output side (an end of
        // stream, the placeholder of a failed packet) goes to the channels enabled now.
        if (!p->bPpInfoSet && c < 3) p->stDecInst.stDecCfg.ppu_cfg[c].enabled = p->astPpuCfg[c].enabled;
        // Count and size are taken over from the channel attributes here because the private-pool
        // test further down reads them from the object.
        o.stChn[c].u32FrameBlkCnt = p->astChn[c].stChnAttr.u32FrameBufCnt;
        o.stChn[c].u32FrameBlkSize = p->astChn[c].stChnAttr.u32FrameBufSize;
        any = any || o.stChn[c].bChnEnable;
    }
    // A group with no channels ends here too: with n at 0 the loop never runs and the flag stays
    // false.
    if (!any) {
        VLOG_CR("VdGrp=%d, prohibit_all_chn_disable", g);
        return k_not_perm;
    }
    // the channels' frame-rate control, read by the decode thread for every decoded frame
    for (ZV_U32 c = 0; c < n && c < 3; ++c) {
        // Brings any nonzero attribute to exactly 1.
        o.stChn[c].bFrmRateCtrl = p->astChn[c].stChnAttr.bFrmRateCtrl ? 1 : 0;
        o.f32DstFrmRate[c] = p->astChn[c].stChnAttr.f32DstFrmRate;
        o.bOutputEnable[c] = p->astPpuCfg[c].enabled;
    }
    // Comes after the loop above, since it is handed the object whose rate fields that loop fills.
    ZV_S32 rc = ZvVdecFrmRatePrepare(static_cast<ZV_U32>(g), &o);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdecFrmRatePrepare failed! %s", g, ZV_VdecRetStr(rc));
        return rc;
    }
    if (p->stGrpAttr.bSdkAutoFramePool) {
        // Every channel is marked private, the disabled ones included; only the loop below looks
        // at the enable flag.
        for (ZV_U32 c = 0; c < n; ++c) p->aenPoolSrc[c] = k_pool_private;
        for (ZV_U32 c = 0; c < n; ++c) {
            if (!o.stChn[c].bChnEnable) continue;
            VLOG_DBG("VdGrp=%d, VdChn=%d, Chn Enable", g, c);
            // One enabled channel with a count and a size but no private pool yet is enough to
            // clear bOutbuf_alloc, hence the break. With count 5, size 4096 and bPrivPoolCreated 0
            // the flag is cleared; with count 0 the channel is passed over and the flag keeps its
            // value.
            if (o.stChn[c].u32FrameBlkCnt && o.stChn[c].u32FrameBlkSize && !o.stChn[c].bPrivPoolCreated) {
                VLOG_DBG("VdGrp=%d, VdChn=%d, bPrivPoolCreated 0, ->bOutbuf_alloc = ZV_FALSE", g, c);
                p->stDecInst.bOutbuf_alloc = 0;
                break;
            }
        }
    } else {
        for (ZV_U32 c = 0; c < n; ++c) {
            const ZV_S32 pool = p->astChn[c].FrmPoolId;
            // A pool id of -1 stands for no pool of the channel's own, so there is nothing to look
            // up and no depth to compare.
            if (pool == -1) {
                p->aenPoolSrc[c] = k_pool_common;
                continue;
            }
            p->aenPoolSrc[c] = k_pool_user;
            ZV_POOL_INFO_T info{};
            if ((rc = ZV_POOL_GetPoolInfo(static_cast<ZV_U32>(pool), &info)) != 0) {
                VLOG_CR("VdGrp=%d, VdChn=%d, PoolId:%d, GetPoolInfo failed! 0x%x %s", g, c, pool, rc, ZV_VdecRetStr(rc));
                return rc;
            }
            const ZV_U32 depth = p->astChn[c].stChnAttr.u32OutputFifoDepth;
            // The output FIFO may not be deeper than the pool has blocks: depth 6 on a pool of 5
            // is refused, depth 5 passes. Disabled channels with a pool of their own are held to
            // this as well, as the loop does not test the enable flag.
            if (depth > info.BlkCnt) {
                VLOG_CR("VdGrp=%d, VdChn=%d, PoolId:%d, Prohibit u32OutputFifoDepth:%d > %s_PoolBlkCnt:%d", g, c, pool, depth,
                        pool_src(p->aenPoolSrc[c]), info.BlkCnt);
                return code(ZV_ERR_VDEC_NOT_MATCH);
            }
        }
    }
    for (ZV_U32 c = 0; c < n; ++c) {
        // The depth is set before the status update of the same channel, so that the update works
        // on the new depth.
        if ((rc = ZV_Vdec_OutputF_FifoDepth_Set(&p->astChn[c].stOutputF, p->astChn[c].stChnAttr.u32OutputFifoDepth)) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d: FifoDepth_Set FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            return rc;
        }
        rc = ZV_VdecOutputF_StatusUpdate(static_cast<ZV_U32>(g), c);
        // Besides empty and full, the internal depth-0 code is let through, so that answer from a
        // channel does not stop the whole group from starting.
        if (!accepted(rc) && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0)) {
            VLOG_CR("VdGrp=%d, VdChn=%d: OutputF_StatusUpdate FAILED! 0x%x %s", g, c, rc, ZV_VdecRetStr(rc));
            return rc;
        }
    }
    rc = ZV_VdecInputD_StatusInit(static_cast<ZV_U32>(g));
    if (!accepted(rc)) {
        VLOG_CR("VdGrp=%d, InputD_StatusUpdate FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        VLOG_CR("VdGrp=%d, VdecStartStatusSet FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    if ((rc = ZV_VdecGflagInit(static_cast<ZV_U32>(g))) != 0) {
        VLOG_CR("VdGrp=%d, VdecGflagInit FAILED! 0x%x", g, rc);
        return rc;
    }
    // Runs only when the function is linked in and a decoder instance exists already. On a group
    // whose decoder has not been created there is nothing to clear, and rc keeps the 0 of the step
    // before.
    if (ZV_CdcDecClearAbort && p->stDecInst.pDecInst && (rc = ZV_CdcDecClearAbort(static_cast<ZV_U32>(g), &o)) != 0) {
        VLOG_CR("VdGrp=%d, DecClearAbort FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    // A new start decodes afresh: a stream refused as not supported is checked again.
    if (p->stDecInst.bFatalErr && p->stDewtThread.s32ExitCode == k_not_support) {
        // The flag and the code are cleared together because VdecSendStream answers a set flag
        // with the stored code. A fatal error with any other code is left in place, and the next
        // packet with data is told about it.
        p->stDecInst.bFatalErr = 0;
        p->stDewtThread.s32ExitCode = 0;
    }
    // The decode times begin at zero with each start, including a restart after a stop.
    std::memset(&o.stDecTime, 0, sizeof(o.stDecTime));
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    // Without a daemon context there is no select state to wake, and the start carries on.
    if (d) {
        if (pthread_mutex_lock(_zv_vdec_select_mutex()) != 0) return k_os;
        if (d->enSelectStatus == ZV_VDEC_SELECT_STS_EXIT) {
            // The state is changed before the signal and under the same mutex, so a thread waiting
            // on the condition finds NORMAL when it wakes and cannot miss the change between its
            // test and its wait.
            d->enSelectStatus = ZV_VDEC_SELECT_STS_NORMAL;
            pthread_cond_signal(_zv_vdec_select_cond());
        }
        if (pthread_mutex_unlock(_zv_vdec_select_mutex()) != 0) return k_os;
    }
    // Any of the three pointers may be null and is then skipped. The third is kept in the object
    // as an untyped pointer, so it must really point to a thread record for the cast to hold.
    ZV_VDEC_PTHREAD_T* threads[] = {p->pstDewtThread, p->pstDotThread, static_cast<ZV_VDEC_PTHREAD_T*>(o.pMotLink)};
    for (ZV_VDEC_PTHREAD_T* t : threads) {
        if (!t) continue;
        if ((rc = ZV_Vdec_Pthread_Pause2Running(t)) != 0) {
            VLOG_CR("VdGrp=%d, Pthread_Pause2Running return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
            return rc;
        }
    }
    // A second pass, begun only when each thread present has accepted its resume. It covers the
    // decode and output threads and leaves the third one out.
    for (ZV_VDEC_PTHREAD_T* t : {p->pstDewtThread, p->pstDotThread}) {
        if (t && (rc = ZV_Vdec_Pthread_SetStart(t)) != 0) {
            VLOG_CR("VdGrp=%d, Phread_SetStart FAILED! 0x%x", g, rc);
            return rc;
        }
    }
    for (const PpUnitConfig& u : p->astPpuCfg)
        VLOG_DBG(".scale.enabled:%d, scale_by_ratio:%d, ratio_x:%d, ratio_y:%d, width:%d, height:%d, ppu_id:%d", u.scale.enabled,
                 u.scale.scale_by_ratio, u.scale.ratio_x, u.scale.ratio_y, u.scale.width, u.scale.height, u.ppu_id);
    p->enInGrpStatus = ZV_VDEC_GRP_STS_STARTED;
    return 0;
}

extern "C" ZV_S32 VdecStopRecvStream(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    // The state changes before the input is closed, so the engine already counts as stopped while
    // WriteStop runs, and also when WriteStop fails.
    p->enInGrpStatus = ZV_VDEC_GRP_STS_STOPPED;
    const ZV_S32 rc = ZV_VdecInputD_WriteStop(static_cast<ZV_U32>(g));
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, _VdecInputD_WriteStop FAILED! 0x%x", g, rc);
        return rc;
    }
    // Forgets the end of stream of this run. If the flag stayed set, VdecSendStream would take the
    // next run's bare end of stream for a duplicate and drop it.
    p->stDecInst.bRecvEofStm = 0;
    return 0;
}

namespace {

// Start, stop and send all take mtxRecv through here. Start and stop already hold mtxGrpApi at
// that point, while send takes mtxRecv alone; keep that order, since taking the two the other way
// round could deadlock.
ZV_S32 lock_recv(ZV_S32 g, ZV_VDEC_GRP_SLOT_T* slot) {
    // The pthread call returns its error number directly and does not set errno, so the logged
    // value is e.
    const int e = pthread_mutex_lock(&slot->mtxRecv);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        return k_os;
    }
    return 0;
}

// The decode and output threads must be able to take the packet: a paused one is resumed, and an
// end of stream that a paused or gone thread would not pass on is put into the channel FIFOs at
// once (one end-of-stream frame per packet, whichever thread asks for it). A decode thread that
// runs, or is paused with its resume already asked for, reads the end-of-stream descriptor itself
// and wakes the output thread: then neither gets such a frame, which would end the channels
// before the pictures still to be decoded.
ZV_S32 thread_check(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, bool eos_only) {
    bool eof_done = false;
    auto force_eof = [&]() -> ZV_S32 {
        if (eof_done) return 0;
        // Set before the call, so a failed attempt is not repeated for the second thread either;
        // any later request in the same check returns 0.
        eof_done = true;
        const ZV_S32 rc = ZvVdecForceEof(g, p);
        if (rc != 0)
            VLOG_CR("VdGrp=%d, ZvVdecForceEof FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        else
            VLOG_NOTICE("[EOF] VdGrp=%d, ZvVdecForceEof Done", g);
        return rc;
    };
    bool decoding = false;  // the decode thread runs and will pass the end of stream on
    // The decode thread must come first: its turn sets decoding, which the output thread's turn
    // then reads. Without a decode thread the value stays false.
    for (ZV_VDEC_PTHREAD_T* t : {p->pstDewtThread, p->pstDotThread}) {
        if (!t) continue;
        const bool dewt = t == p->pstDewtThread;
        ZV_U32 st = 0;
        ZV_S32 rc = ZV_Vdec_Pthread_CurrStatus_Get(t, &st);
        if (rc != 0) {
            if (dewt)
                VLOG_CR("VdGrp=%d, Dewt Pthread_CurrStatus_Get ret:0x%x %s", g, rc, ZV_VdecRetStr(rc));
            else
                VLOG_CR("VdGrp=%d, Dot Pthread_CurrStatus_Get ret:0x%x %s", g, rc, ZV_VdecRetStr(rc));
            return rc;
        }
        ZV_S32 asked = 0;
        // What was asked of the thread matters only while it is paused; in the other states asked
        // stays 0 and is not used.
        if (st == ZV_VDEC_PTHREAD_PAUSE && (rc = ZV_Vdec_Pthread_SetStatus_Get(t, &asked)) != 0) {
            VLOG_CR("VdGrp=%d, %s Pthread_SetStatus_Get ret:0x%x %s", g, dewt ? "Dewt" : "Dot", rc, ZV_VdecRetStr(rc));
            return rc;
        }
        // A paused thread whose resume is already requested counts as running, because it will
        // take the next packet by itself.
        const bool resuming = st == ZV_VDEC_PTHREAD_PAUSE && asked == static_cast<ZV_S32>(ZV_VDEC_PTHREAD_RUNNING);
        if (dewt) decoding = st == ZV_VDEC_PTHREAD_RUNNING || resuming;
        if (st == ZV_VDEC_PTHREAD_EXIT || st == ZV_VDEC_PTHREAD_PAUSE) {
            // For a bare end of stream with the decode thread running and the output thread
            // paused, this is true: no frame is forced and the output thread is merely resumed.
            // With both paused and no resume requested it is false, and the frame is forced once,
            // on the decode thread's turn.
            const bool passed_on = st == ZV_VDEC_PTHREAD_PAUSE && decoding;
            // An output thread that has exited gets the forced frame even for a packet with data,
            // because it can no longer pass anything to the channels itself.
            if (((eos_only && !passed_on) || (!dewt && st == ZV_VDEC_PTHREAD_EXIT)) && (rc = force_eof()) != 0) return rc;
            // a decode thread paused for want of frame buffers stays paused until a packet with data
            // has been told why: resumed, it would only fail the next packet the same way
            if (t->s32ExitCode == code(ZV_ERR_VDEC_NEED_REALLOC_BUF) || (dewt && t->s32ExitCode == code(ZV_ERR_VDEC_NOBUF))) {
                // NEED_REALLOC_BUF stops the send for either thread, NOBUF only for the decode
                // thread. The return sits ahead of the resume below, so the thread stays paused.
                VLOG_ERR("VdGrp=%d, SendStream FAILED! 0x%x %s", g, t->s32ExitCode, ZV_VdecRetStr(t->s32ExitCode));
                return t->s32ExitCode;
            }
            if (st == ZV_VDEC_PTHREAD_PAUSE && dewt)
                VLOG_INFO("VdGrp=%d, pstDewtCtrl->s32ErrCode:0x%x %s", g, t->s32ExitCode, ZV_VdecRetStr(t->s32ExitCode));
            // Only a paused thread is resumed. One that has exited is left as it is, and the loop
            // moves on.
            if (st == ZV_VDEC_PTHREAD_PAUSE && (rc = ZV_Vdec_Pthread_Pause2Running(t)) != 0) {
                VLOG_CR("VdGrp=%d, Pthread_Pause2Running return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
                return rc;
            }
        } else if (st != ZV_VDEC_PTHREAD_RUNNING) {
            // Reached in states other than running, paused and exited. Only the decode thread's
            // turn resets the input; the output thread's turn just reports.
            if (dewt && (rc = ZV_VdecInputD_Reset(static_cast<ZV_U32>(g))) != 0) {
                VLOG_CR("VdGrp=%d, InputD_Reset FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
                return rc;
            }
            if (dewt)
                VLOG_CR("VdGrp=%d, dewt enCurrState:%s, s32ErrCode: 0x%x %s ", g, ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(st)),
                        t->s32ExitCode, ZV_VdecRetStr(t->s32ExitCode));
            else
                VLOG_CR("VdGrp=%d, dot enCurrState:%s, s32ErrCode: 0x%x %s ", g, ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(st)),
                        t->s32ExitCode, ZV_VdecRetStr(t->s32ExitCode));
            if (t->s32ExitCode != 0) return t->s32ExitCode;
            // With no stored error code the check ends with 0 here, without looking at the output
            // thread.
            if (dewt) break;
        }
    }
    return 0;
}

// Both writes of VdecSendStream pass through here, so the results are logged in one way: a stopped
// input and a full queue are expected outcomes, anything else nonzero is an error.
ZV_S32 write_input(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, const ZV_VDEC_INPUT_DATA_T* data) {
    const ZV_S32 rc = ZV_Vdec_InputD_Writing(&p->stInputD, data);
    if (rc == k_flow_end) {
        VLOG_NOTICE("[EOF] VdGrp=%d: input abort! 0x%x ZV_ERR_VDEC_FLOW_END", g, rc);
    } else if (rc == k_queue_full) {
        VLOG_INFO("VdGrp=%d, InputD_Writing 0x%x %s ", g, rc, ZV_VdecRetStr(rc));
    } else if (rc != 0) {
        VLOG_CR("VdGrp=%d, InputD_Writing FAILED! 0x%x %s ", g, rc, ZV_VdecRetStr(rc));
    } else {
        // Counts queue entries, not caller packets: data sent together with an end of stream is
        // split and adds two.
        p->u64InputdNumWr += 1;
    }
    return rc;
}

// After a failed decode the decode thread pauses only when it finds the input empty; a packet
// written since it looked (an end of stream the caller then waits for) must not stay behind that
// pause. The resume asked for once the packet is in ends the pause, or keeps it from beginning;
// it is asked for only while a packet waits: a thread that took the packet already (and paused on
// its failure) stays paused.
void resume_after_write(ZV_VDEC_GRP_ENG_T* p) {
    // The packet is queued by now, so a failed status read or a failed resume is not reported; the
    // caller's result stays that of the write.
    ZV_U32 st = 0;
    if (p->pstDewtThread && ZV_Vdec_Pthread_CurrStatus_Get(p->pstDewtThread, &st) == 0 &&
        (st == ZV_VDEC_PTHREAD_RUNNING || st == ZV_VDEC_PTHREAD_PAUSE) &&
        ZV_VdecInputD_GetUnreadNum(static_cast<ZV_U32>(p->stObj.VdGrp)) > 0)
        ZV_Vdec_Pthread_Pause2Running(p->pstDewtThread);
}

// Codes whose upper 16 bits are 0xDC01 are folded into the general run error before they reach the
// caller. For example 0xDC010005 masks to 0xDC010000 and becomes k_run, while 0xDC020005 and 0
// come back unchanged.
ZV_S32 internal_to_run(ZV_S32 rc) { return (static_cast<ZV_U32>(rc) & 0xFFFF0000u) == 0xDC010000u ? k_run : rc; }

}  // namespace

// Takes one packet through check, thread state, write and a last look at the fatal flag. It edits
// the structure behind data, which must not be null: the channel enables are filled in, and
// stStream is overwritten when an end of stream is split off.
extern "C" ZV_S32 VdecSendStream(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, ZV_VDEC_INPUT_DATA_T* data, ZV_S32 ms) {
    if (!p) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", g);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    ZV_VDEC_DEC_INST_T& inst = p->stDecInst;
    ZV_VDEC_INPUT_STREAM_T& s = data->stStream;
    // Three cases follow from flag and length. Length 0 with the flag is a bare end of stream;
    // length 100 with the flag is data to be split later; length 100 without it is plain data.
    const bool eos_only = s.bEndOfStream && s.u32StreamPackLen == 0;
    inst.bResChanged = 0;
    // For this module each packet stands alone: an earlier fatal error does not refuse the new
    // one, and the cleared header flag makes the stream check run again.
    if (p->stObj.enModId == ZV_ID_JDEC) {
        inst.bFatalErr = 0;
        inst.bHdrAccepted = 0;
        p->stDewtThread.s32ExitCode = 0;
    }
    ZV_S32 rc = 0;
    if (!eos_only) {
        // The check is skipped in stream mode, once the headers have been accepted, and when the
        // function is not linked in; rc then stays 0. It comes before anything is queued, so a
        // refused packet leaves the input unchanged.
        if (p->stGrpAttr.enInputMode != k_mode_stream && !inst.bHdrAccepted && ZV_CdcDecStreamCheck &&
            (rc = ZV_CdcDecStreamCheck(static_cast<ZV_U32>(g), &p->stObj, data)) != 0) {
            if (rc == k_not_support)
                VLOG_ERR("VdGrp=%d, CdcDecStreamCheck FAILED! 0x%x %s ", g, rc, ZV_VdecRetStr(rc));
            else
                VLOG_CR("VdGrp=%d, CdcDecStreamCheck FAILED! 0x%x %s ", g, rc, ZV_VdecRetStr(rc));
            return internal_to_run(rc);
        }
        if (inst.bFatalErr) {
            rc = p->stDewtThread.s32ExitCode;
            VLOG_CR("VdGrp=%d, fatal_err s32ErrCode: 0x%x %s ", g, rc, ZV_VdecRetStr(rc));
            // Cleared as it is reported, so one failure turns away one packet and the next one is
            // tried again.
            inst.bFatalErr = 0;
            p->stDewtThread.s32ExitCode = 0;
            // the packet is not queued: without a stored reason that is still a failure
            return rc != 0 ? internal_to_run(rc) : k_run;
        }
    } else {
        // A repeated bare end of stream is answered with success and not queued again.
        // VdecStopRecvStream clears the flag for the next run.
        if (inst.bRecvEofStm) {
            VLOG_NOTICE("[EOF] VdGrp=%d, u32StreamPackLen:0, bEndOfStream:1, bRecvEofStm:1", g);
            return 0;
        }
        inst.bRecvEofStm = 1;
    }
    // The threads are looked at before the write, so a packet is not queued behind a decode thread
    // that cannot take it.
    if ((rc = thread_check(g, p, eos_only)) != 0) {
        VLOG_CR("VdGrp=%d, decthread_chk FAILED! 0x%x %s ", g, rc, ZV_VdecRetStr(rc));
        return internal_to_run(rc);
    }
    // The time-out travels inside the input structure, because the write call has no argument for
    // it.
    p->stInputD.s32MilliSec = ms;
    const bool re_eos = s.bEndOfStream && s.u32StreamPackLen != 0;
    // The data goes in without the flag and the marker follows as an entry of its own. A packet of
    // 100 bytes with the flag becomes one entry of 100 bytes and one of length 0 with the flag
    // set.
    if (re_eos) s.bEndOfStream = ZV_FALSE;
    // Stamps the enables in force at this moment onto the packet, for three channels at the most.
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum && c < 3; ++c) {
        data->stInputCtrlInfo.bChnEnable[c] = p->astPpuCfg[c].enabled;
        VLOG_DBG("VdGrp=%d, VdChn:%d, ->stInputCtrlInfo.bChnEnable[ci]:%d", g, c, data->stInputCtrlInfo.bChnEnable[c]);
    }
    // A full queue or a stopped input returns here as well, before any marker is written, so an
    // end of stream never goes in without the data it belongs to.
    if ((rc = write_input(g, p, data)) != 0) return internal_to_run(rc);
    resume_after_write(p);
    // A split packet has had its flag taken off above, so only a bare end of stream is logged
    // here.
    if (s.bEndOfStream) VLOG_NOTICE("[EOF] VdGrp=%d, u32StreamPackLen:%d, bReEOS:%d, bEndOfStream:1", g, s.u32StreamPackLen, 0);
    if (re_eos) {
        // Address, length and time stamp of the data are wiped, so the marker carries nothing but
        // the flag. The channel enables lie outside stStream and stay as they were set.
        std::memset(&s, 0, sizeof(s));
        s.bEndOfStream = ZV_TRUE;
        const ZV_S32 marker = write_input(g, p, data);
        // The data is queued: the packet counts as sent, a lost marker is only logged.
        if (marker != 0)
            VLOG_ERR("VdGrp=%d, end-of-stream marker not queued 0x%x %s", g, marker, ZV_VdecRetStr(marker));
        else
            VLOG_NOTICE("[EOF] VdGrp=%d, u32StreamPackLen:%d, bReEOS:%d, bEndOfStream:1", g, 0, 1);
    }
    // By now the packet is queued, yet a fatal flag found here is still returned by this call, and
    // only once. A bare end of stream did not go through the earlier test, so for it an older flag
    // can surface here.
    if (inst.bFatalErr) {
        rc = p->stDewtThread.s32ExitCode;
        VLOG_CR("VdGrp=%d, fatal_err s32ErrCode: 0x%x %s ", g, rc, ZV_VdecRetStr(rc));
        inst.bFatalErr = 0;
        p->stDewtThread.s32ExitCode = 0;
    }
    VLOG_DBG("VdGrp=%d, s32Ret=0x%x, bEndOfStream:%d", g, rc, s.bEndOfStream);
    return internal_to_run(rc);
}

namespace {

// The sent-frame count by input mode: frames in frame mode, ends of frames in the NAL, slice and
// compatible modes, none in stream mode.
void count_sent(ZV_VDEC_GRP_ENG_T* p, const ZV_VDEC_INPUT_STREAM_T& s) {
    // A base of 0 means not taken yet. The first counted packet stores the time in microseconds,
    // for instance 10 s and 500 us as 10000500, with the decoded count of that moment.
    if (p->u64RateBaseUs == 0) {  // the status report's average decoding rate counts from here
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        p->u64RateBaseUs = static_cast<ZV_U64>(tv.tv_sec) * 1000000u + static_cast<ZV_U64>(tv.tv_usec);
        p->u64RateBaseNum = p->stObj.u64DecodedNum;
        p->f32AvgDecRate = 0;
    }
    switch (p->stGrpAttr.enInputMode) {
        case k_mode_stream:
            // All bits set marks the count as not applicable; each packet writes the same value
            // again. The failure log of ZV_VDEC_SendStream prints it as a signed number, so it
            // appears there as -1.
            p->u64SendFrameNum = ~0ull;
            break;
        case k_mode_nal:
        case k_mode_slice:
        case k_mode_compat:
            // A frame sent in three packets counts once, on the packet that carries the
            // end-of-frame flag. A packet without data does not count, whatever its flags say.
            if (s.u32StreamPackLen && s.bEndOfFrame) p->u64SendFrameNum += 1;
            break;
        case k_mode_frame:
            // Only the bare end of stream is left out; a frame that also ends the stream counts.
            if (!(s.bEndOfStream && s.u32StreamPackLen == 0)) p->u64SendFrameNum += 1;
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" {

ZV_S32 _zvVdecStartRecvStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    return VdecStartRecvStream(VdGrp, pGrpObj);
}

ZV_S32 _zvVdecStopRecvStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    return VdecStopRecvStream(VdGrp, pGrpObj);
}

// The sent-frame count follows the caller's packet (the engine step may split an end of stream
// off it), for a packet taken and for one the stopped input turned away.
ZV_S32 _zvVdecSendStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData, ZV_S32 s32MilliSec) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    if (!pstInputData) {
        VLOG_CR("VdGrp=%d, pstInputData == NULL!", VdGrp);
        return code(ZV_ERR_VDEC_NULL_PTR);
    }
    // The copy must be made before the call. After a split the structure holds a marker of length
    // 0, and count_sent in frame mode would take the 100-byte frame behind it for a bare end of
    // stream and not count it.
    const ZV_VDEC_INPUT_STREAM_T sent = pstInputData->stStream;
    const ZV_S32 rc = VdecSendStream(VdGrp, pGrpObj, pstInputData, s32MilliSec);
    if (rc == 0 || rc == k_flow_end) count_sent(pGrpObj, sent);
    return rc;
}

// The state is tested twice: first without a lock, to answer the plain cases quickly, then again
// under both mutexes, where the result is binding.
ZV_S32 ZV_VDEC_StartRecvStream(ZV_S32 VdGrp, const ZV_S32* pstRecvParam) {
    const ZV_S32 g = VdGrp;
    VLOG_NOTICE("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [g](ZV_S32 rc) {
        VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    // Stays 0 when no parameter is given. A given value must be -1 or more, so -1 is accepted and
    // -2 is refused.
    ZV_S32 pics = 0;
    if (!pstRecvParam) {
        VLOG_NOTICE("VdGrp=%d, pstRecvParam == NULL", g);
    } else if (*pstRecvParam < -1) {
        VLOG_CR("VdGrp=%d, s32RecvPicNum:%d < -1", g, *pstRecvParam);
        return fail(k_illegal);
    } else {
        pics = *pstRecvParam;
    }
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    constexpr ZV_U32 startable =
        sts_bit(ZV_VDEC_GRP_STS_CREATED) | sts_bit(ZV_VDEC_GRP_STS_STOPPED) | sts_bit(ZV_VDEC_GRP_STS_RESET);
    if (slot->enGrpStatus == ZV_VDEC_GRP_STS_STARTED) {
        VLOG_INFO("VdGrp=%d, already run done!", g);
        return 0;
    }
    // The range test stands first, so sts_bit is asked only for values that fit the 32 bits of the
    // mask.
    if (slot->enGrpStatus >= 32 || !(startable & sts_bit(slot->enGrpStatus))) {
        VLOG_CR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(slot->enGrpStatus)));
        return fail(k_not_perm);
    }
    grp_call call;
    call.g = g;
    call.ctx = ctx;
    call.slot = slot;
    int e = pthread_mutex_lock(&slot->mtxGrpApi);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        return fail(k_os);
    }
    // Set only after the lock has succeeded, so that call.leave does not take an unheld mutex for
    // a held one.
    call.locked = true;
    // Read under mtxGrpApi, so it is the state to go back to if a later step fails.
    const ZV_U32 before = slot->enGrpStatus;
    if ((rc = lock_recv(g, slot)) != 0) return fail(call.leave(rc));
    // Every exit from here on must go through this. It releases mtxRecv, puts the old state back
    // on failure and finishes with call.leave, the reverse of the order in which the locks were
    // taken.
    auto leave = [&](ZV_S32 r) {
        pthread_mutex_unlock(&slot->mtxRecv);
        if (r != 0) slot->enGrpStatus = before;
        return call.leave(r);
    };
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    // Read afresh, as another call may have changed the state while this one waited for the
    // mutexes.
    const ZV_U32 st = slot->enGrpStatus;
    if (!p) {
        VLOG_CR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
        return fail(leave(k_unexist));
    }
    if (st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED) {
        VLOG_CR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first!", g);
        return fail(leave(k_unexist));
    }
    if (st == ZV_VDEC_GRP_STS_STARTED) {
        VLOG_INFO("VdGrp=%d, ZV_VDEC_StartRecvStream already run done!", g);
        // Another caller finished the start in the meantime. That counts as success, so the state
        // is not put back.
        return leave(0);
    }
    if (st >= 32 || !(startable & sts_bit(st))) {
        VLOG_CR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(st)));
        return fail(leave(k_not_perm));
    }
    // Here a depth above the buffer count only brings a warning, whereas VdecStartRecvStream
    // refuses a depth above the block count of a user pool.
    if (p->stGrpAttr.bSdkAutoFramePool)
        for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c)
            if (p->astChn[c].stChnAttr.u32OutputFifoDepth > p->astChn[c].stChnAttr.u32FrameBufCnt)
                VLOG_WARN("VdGrp=%d, VdChn=%d, u32OutputFifoDepth=%d > u32FrameBufCnt=%d", g, c,
                          p->astChn[c].stChnAttr.u32OutputFifoDepth, p->astChn[c].stChnAttr.u32FrameBufCnt);
    // Stored before the start function runs, so the value is in place when the threads are
    // resumed.
    p->s32RecvPicNum = pics;
    if ((rc = _zv_vdec_ops()->pfnStartRecvStream(g, p)) != 0) {
        VLOG_CR("VdGrp=%d, start_recv failed! s32Ret=0x%x", g, rc);
        return fail(leave(rc));
    }
    // Written while mtxRecv is held, so a sender that waits for the mutex sees the new state in
    // its second test. If the post below fails, leave puts the earlier state back.
    slot->enGrpStatus = ZV_VDEC_GRP_STS_STARTED;
    // The semaphore is posted once per group; the flag, set only after a successful post, keeps a
    // restart from posting again.
    if (!ctx->abStartPosted[g]) {
        if (sem_post(&ctx->semStartGrpNum) != 0) {
            VLOG_CR("VdGrp=%d: sem_post failed! %d", g, errno);
            return fail(leave(k_os));
        }
        ctx->abStartPosted[g] = 1;
    }
    if ((rc = leave(0)) != 0) return fail(rc);
    VLOG_NOTICE("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

// Takes mtxGrpApi, ends the waiting in the input, and only then takes mtxRecv. An already stopped
// group returns 0 without touching the input.
ZV_S32 ZV_VDEC_StopRecvStream(ZV_S32 VdGrp) {
    const ZV_S32 g = VdGrp;
    VLOG_NOTICE("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [g](ZV_S32 rc) {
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
    // A group in the reset state may be stopped as well as a started one.
    auto stoppable = [](ZV_U32 s) { return s == ZV_VDEC_GRP_STS_STARTED || s == ZV_VDEC_GRP_STS_RESET; };
    ZV_U32 st = slot->enGrpStatus;
    if (st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED) {
        VLOG_CR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first!", g);
        return fail(k_unexist);
    }
    if (st == ZV_VDEC_GRP_STS_STOPPED) {
        VLOG_INFO("VdGrp=%d, already run done!", g);
        return 0;
    }
    if (!stoppable(st)) {
        VLOG_CR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(st)));
        return fail(k_not_perm);
    }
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
    const ZV_U32 before = slot->enGrpStatus;
    // Tested again under the mutex before the input is quit, so a group that another call stopped
    // in between does not have its input quit a second time.
    if (!stoppable(before)) {
        VLOG_CR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(before)));
        return fail(call.leave(k_not_perm));
    }
    // Quit the input first: a sender waiting for room holds mtxRecv and must return.
    if ((rc = ZV_VdecInputD_Quit(static_cast<ZV_U32>(g))) != 0) {
        VLOG_CR("VdGrp=%d, ZV_VdecInputD_Quit FAILED! 0x%x", g, rc);
        VLOG_CR("VdGrp=%d, stop_recv failed! s32Ret=0x%x", g, rc);
        return fail(call.leave(rc));
    }
    // A sender that was waiting has returned or is on its way out, so this lock is not held up for
    // the length of that sender's time-out.
    if ((rc = lock_recv(g, slot)) != 0) return fail(call.leave(rc));
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    st = slot->enGrpStatus;
    if (!p) {
        VLOG_ERR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
        rc = k_unexist;
    } else if (st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED) {
        VLOG_CR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first!", g);
        rc = k_unexist;
    } else if (st == ZV_VDEC_GRP_STS_STOPPED) {
        // Nothing is left to do: rc is still 0, and the state is simply written as STOPPED once
        // more.
        VLOG_INFO("VdGrp=%d, already run done!", g);
    } else if (stoppable(st)) {
        if ((rc = _zv_vdec_ops()->pfnStopRecvStream(g, p)) != 0) VLOG_CR("VdGrp=%d, stop_recv failed! s32Ret=0x%x", g, rc);
    } else {
        VLOG_CR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(st)));
        rc = k_not_perm;
    }
    // Set before mtxRecv is released, so a sender queued on the mutex finds STOPPED in its second
    // test and is turned away.
    if (rc == 0) slot->enGrpStatus = ZV_VDEC_GRP_STS_STOPPED;
    pthread_mutex_unlock(&slot->mtxRecv);
    if (rc != 0) slot->enGrpStatus = before;
    if ((rc = call.leave(rc)) != 0) return fail(rc);
    VLOG_NOTICE("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

// Holds mtxRecv from the second state test to the end of the engine call, waiting time included,
// so packets of one group enter one at a time. It does not take mtxGrpApi; a stop can therefore
// get in and wake a sender that waits for room.
ZV_S32 ZV_VDEC_SendStream(ZV_S32 VdGrp, const ZV_VDEC_INPUT_STREAM_T* pstStream, ZV_S32 s32MilliSec) {
    const ZV_S32 g = VdGrp;
    timespec start{};
    ZV_U64 pts_now = 0;
    ZV_VDEC_GRP_ENG_T* p = nullptr;
    // Captures by reference, so the same lambda serves before and after the group is resolved:
    // until then p is null and the frame count is logged as 0. With a null packet nothing is
    // logged here.
    auto fail = [&](ZV_S32 rc) {
        if (pstStream)
            VLOG_CR("[SDK_API] VdGrp=%d, ERROR_CODE:%s, SendFrameNum:%lld, run FAILED! u64PTS:%lld, u64PrivateData:0x%llx, "
                    "u32StreamPackLen:0x%x, bEndOfStream:%d",
                    g, ZV_VdecRetStr(rc), p ? static_cast<long long>(p->u64SendFrameNum) : 0ll,
                    static_cast<long long>(pstStream->u64PTS), static_cast<unsigned long long>(pstStream->u64PrivateData),
                    pstStream->u32StreamPackLen, pstStream->bEndOfStream);
        return rc;
    };
    // Taken before the checks and the lock, so the start time stored with the packet also covers
    // the wait for mtxRecv. The monotonic clock is not moved by changes of the system time.
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) {
        VLOG_CR("VdGrp=%d: clock_gettime failed! %d", g, errno);
        return fail(k_os);
    }
    ZV_S32 rc = ZV_SYS_GetCurPTS(&pts_now);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, ZV_SYS_GetCurPTS return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return fail(rc);
    }
    VLOG_INFO("[SDK_API] VdGrp=%d, enter! s32MilliSec:%d", g, s32MilliSec);
    if (g == ZV_VDEC_GRPLESS_ID) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return fail(code(ZV_ERR_VDEC_INVALID_GRPID));
    }
    if ((rc = _zv_vdec_gstdec_check(g)) != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    // Both ends are allowed: -1 and 65535 pass, -2 and 65536 are refused.
    if (s32MilliSec < -1 || s32MilliSec > 65535) {
        VLOG_CR("VdGrp=%d, s32MilliSec=%d over range [-1, 65535].", g, s32MilliSec);
        return fail(k_illegal);
    }
    if (!pstStream) {
        VLOG_CR("VdGrp=%d, pstStream == NULL", g);
        return fail(k_null);
    }
    if (pstStream->bEndOfStream) {
        VLOG_NOTICE("[SDK_API] [EOF] VdGrp=%d, bEndOfStream:1", g);
        // Only an end of stream may come without an address, and only when its length is 0. Any
        // other packet needs both an address and a length.
        if (pstStream->u32StreamPackLen && !pstStream->pu8Addr) {
            VLOG_CR("VdGrp=%d, pstStream->pu8Addr is null", g);
            return fail(k_illegal);
        }
    } else if (!pstStream->pu8Addr) {
        VLOG_CR("VdGrp=%d, pstStream->pu8Addr is null", g);
        return fail(k_illegal);
    } else if (pstStream->u32StreamPackLen == 0) {
        VLOG_CR("VdGrp=%d, Prohibit send u32StreamPackLen == 0", g);
        return fail(k_illegal);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    auto refused = [&](ZV_S32 r) {
        VLOG_ERR("[SDK_API] VdGrp=%d, run done! %s!", g, ZV_VdecRetStr(r));
        return r;
    };
    // Tested without the lock, so a group that is not started is refused at once instead of after
    // a wait for another sender.
    if (slot->enGrpStatus != ZV_VDEC_GRP_STS_STARTED) {
        VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s, Please call ZV_VDEC_StartRecvStream first!", g,
                 ZV_VdecGrpStatusStr(static_cast<ZV_S32>(slot->enGrpStatus)));
        return refused(k_not_perm);
    }
    if ((rc = lock_recv(g, slot)) != 0) return fail(rc);
    // Needed a second time: a stop may have completed while this call waited for the mutex.
    if (slot->enGrpStatus != ZV_VDEC_GRP_STS_STARTED) {
        pthread_mutex_unlock(&slot->mtxRecv);
        VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s, Please call ZV_VDEC_StartRecvStream first!", g,
                 ZV_VdecGrpStatusStr(static_cast<ZV_S32>(slot->enGrpStatus)));
        return refused(k_not_perm);
    }
    // Fetched only under the lock and after the state test; from here the failure log can show the
    // group's frame count.
    p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    if (!p) {
        pthread_mutex_unlock(&slot->mtxRecv);
        VLOG_CR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
        return fail(k_unexist);
    }
    // A packet larger than the whole buffer could not fit however long the call waited, so it is
    // refused at once. A length equal to the buffer size passes.
    if (pstStream->u32StreamPackLen > p->stGrpAttr.u32StreamBufSize) {
        pthread_mutex_unlock(&slot->mtxRecv);
        VLOG_CR("VdGrp=%d, u32StreamPackLen=0x%x > u32StreamBufSize=0x%x!", g, pstStream->u32StreamPackLen,
                p->stGrpAttr.u32StreamBufSize);
        return fail(k_illegal);
    }
    VLOG_INFO("VdGrp=%d, u64PTS:%lld, u64PrivateData:0x%llx, u32StreamPackLen:0x%x", g, static_cast<long long>(pstStream->u64PTS),
              static_cast<unsigned long long>(pstStream->u64PrivateData), pstStream->u32StreamPackLen);
    ZV_VDEC_INPUT_DATA_T data{};
    // The engine step changes flags in this local copy, so the caller's packet is untouched and
    // its end-of-stream flag can still be read for the log below.
    data.stStream = *pstStream;
    data.stStartTime.s64Sec = start.tv_sec;
    data.stStartTime.s64NSec = start.tv_nsec;
    rc = _zv_vdec_ops()->pfnSendStream(g, p, &data, s32MilliSec);
    // Released before the result is looked at, so each outcome below leaves with the mutex free.
    pthread_mutex_unlock(&slot->mtxRecv);
    if (rc == 0) {
        if (pstStream->bEndOfStream)
            VLOG_NOTICE("[SDK_API] VdGrp=%d, run done! bEndOfStream:1", g);
        else
            VLOG_INFO("[SDK_API] VdGrp=%d, run done!", g);
        return 0;
    }
    if (rc == k_flow_end) {
        // Reception stopped under the call: the packet was not taken, and the caller is told so.
        if (pstStream->bEndOfStream)
            VLOG_NOTICE("[SDK_API] VdGrp=%d, ZV_ERR_VDEC_FLOW_END! bEndOfStream:1", g);
        else
            VLOG_NOTICE("[SDK_API] VdGrp=%d, ZV_ERR_VDEC_FLOW_END!", g);
        return rc;
    }
    // A full queue is returned without the failure log; the packet was not queued, and the caller
    // may send it again.
    if (rc == k_queue_full) {
        VLOG_NOTICE("[SDK_API] VdGrp=%d, run done! %s!", g, ZV_VdecRetStr(rc));
        return rc;
    }
    // These two codes mean that the stream or the state was refused, so they take the short log
    // line without the packet's details.
    if (rc == k_not_support || rc == k_not_perm) return refused(rc);
    return fail(rc);
}

// Copies the state of the group's stream ring buffer into the caller's structure. The numbers are
// a snapshot and may be out of date as soon as the call returns.
ZV_S32 ZV_VDEC_GetStreamBufInfo(ZV_S32 VdGrp, ZV_VDEC_STREAM_BUF_INFO_IN_T* pstStreamBufInfo) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [g](ZV_S32 rc) {
        VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
        return rc;
    };
    if (!pstStreamBufInfo) {
        VLOG_CR("VdGrp=%d, pstStreamBufInfo == NULL", g);
        return fail(k_null);
    }
    if (g == ZV_VDEC_GRPLESS_ID) return fail(code(ZV_ERR_VDEC_INVALID_GRPID));
    grp_call call;
    constexpr ZV_U32 readable = zv_vdec::k_live_states;
    ZV_S32 rc = call.enter(g, readable);
    if (rc != 0) return fail(rc == k_not_perm || rc == k_unexist ? rc : rc);
    // A reference into the group's own input, so the fields are read only between enter and leave.
    const ZV_VDEC_RINGBUF_T& rb = call.p->stInputD.stRingBuf;
    pstStreamBufInfo->phyStart = rb.rb_phya_start;
    pstStreamBufInfo->virStart = rb.rb_vira_start;
    pstStreamBufInfo->totalSize = rb.rb_total_size;
    pstStreamBufInfo->readAbleSize = rb.rb_readable_size;
    pstStreamBufInfo->writeAbleSize = rb.rb_writable_size;
    pstStreamBufInfo->readOffset = rb.rb_rd_offset;
    pstStreamBufInfo->writeOffset = rb.rb_wr_offset;
    // A failure here is returned although the caller's structure has already been filled.
    if ((rc = call.leave()) != 0) return fail(rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

}  // extern "C"
