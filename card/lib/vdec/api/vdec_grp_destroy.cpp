// ZV_VDEC_DestroyGrp, ZV_VDEC_GetGrpAttr and ZV_VDEC_SetGrpAttr. Destruction refuses a receiving
// group and one whose frames the user still holds, aborts what runs for the group, waits for its
// threads, tears the engine part down, frees the group object and gives the id back. Once the
// group object is gone the call succeeds; what fails after that is logged.
#include <cerrno>

#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_grp_id.h"
#include "vdec_ops.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "vdec_proc.h"

// Destruction goes in stages: ZV_VDEC_DestroyGrp marks the slot DESTROYING, takes the group API
// mutex and the channels' release locks, runs VdecDestroyGrpPrepare, takes the channels' frame
// locks and then calls pfnDestroyGrp from the operation table. VdecDestroyGrp does the engine's
// share and relies on Prepare having told the threads to exit, since it waits for them. Once the
// slot is marked, a refusal goes through one lambda that unlocks, restores the slot status and
// gives the semaphore count back. The two attribute calls test the slot status both before and
// after locking mtxGrpApi, because a destroy can complete while they wait for it.
extern "C" ZV_S32 ZV_CdcDecAbort(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));
// Both hooks are weak references: when nothing linked in defines them their address is null, so a
// caller has to test the name before calling it.
extern "C" ZV_S32 ZV_CdcDecAbortAfter(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) __attribute__((weak));

namespace {

// The engine calls return signed values, so the unsigned codes are converted once here and
// compared as ZV_S32. A code such as 0xDC010103 becomes -603913981, which is why failures are
// tested with != 0 and not with > 0.
constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_unexist = code(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_S32 k_busy = code(ZV_ERR_VDEC_BUSY);
constexpr ZV_S32 k_not_perm = code(ZV_ERR_VDEC_NOT_PERM);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);

const char* sts(ZV_U32 s) { return ZV_VdecGrpStatusStr(static_cast<ZV_S32>(s)); }

// Every return path of ZV_VDEC_DestroyGrp passes through here, so each call leaves exactly one
// closing line. Busy is kept apart from the other failures and logged at its own level.
void log_result(ZV_S32 g, ZV_S32 rc) {
    if (rc == 0)
        VLOG_NOTICE("[SDK_API] VdGrp=%d, run done!", g);
    else if (rc == k_busy)
        VLOG_ERR("[SDK_API] VdGrp=%d, destroy busy", g);
    else
        VLOG_CR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, rc, ZV_VdecRetStr(rc));
}

// Aborts the output FIFO of every enabled channel so that a reader waiting on it returns.
ZV_S32 force_quit_outputs(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        if (!p->stObj.stChn[c].bChnEnable) continue;
        const ZV_S32 rc = ZV_Vdec_OutputF_Abort(&p->astChn[c].stOutputF);
        // A FIFO of depth 0 answers with its own code; that counts as done, so such a channel does
        // not stop the loop.
        if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0)) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, OutputF_Abort failed! 0x%x", g, c, rc);
            return rc;
        }
    }
    return 0;
}

// The group API lock and the per-channel locks destruction holds, released in reverse.
struct held_locks {
    // The locks live in the slot and not in the group object, so they can still be unlocked after
    // the object has been freed.
    ZV_VDEC_GRP_SLOT_T* slot;
    // Counts of locks held, not indexes: release == 2 means channels 0 and 1 are locked. A count
    // may be raised only after its lock call has succeeded.
    ZV_U32 release = 0, frame = 0;
    bool api = false;
    // 0, or ZV_ERR_VDEC_OS when an unlock failed (each failure logged; every lock is tried).
    ZV_S32 drop(ZV_S32 g) {
        ZV_S32 rc = 0;
        int e;
        // The decrement comes before the unlock, so with frame == 3 the order is 2, 1, 0. The
        // counts end at zero and api at false, which makes a second drop do nothing.
        while (frame > 0)
            if ((e = pthread_mutex_unlock(&slot->amtxChnFrame[--frame])) != 0) {
                VLOG_ERR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! 0x%x", g, frame, e);
                rc = k_os;
            }
        while (release > 0)
            if ((e = pthread_mutex_unlock(&slot->amtxChnRelease[--release])) != 0) {
                VLOG_ERR("VdGrp=%d, VdChn=%d, ReleaseMutex pthread_mutex_unlock failed! 0x%x", g, release, e);
                rc = k_os;
            }
        if (api && (e = pthread_mutex_unlock(&slot->mtxGrpApi)) != 0) {
            VLOG_ERR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, e);
            rc = k_os;
        }
        api = false;
        return rc;
    }
};

}  // namespace

extern "C" {

// Asks everything that runs for the group to stop, without waiting for the threads; VdecDestroyGrp
// does the waiting. The first step that fails ends the function with that step's code.
ZV_S32 VdecDestroyGrpPrepare(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_ERR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    p->enInGrpStatus = ZV_VDEC_GRP_STS_DESTROYING;
    ZV_S32 rc = ZV_VdecGflagSet(static_cast<ZV_U32>(g), ZV_VDEC_GFLAG_ABORT);
    if (rc == 0) rc = ZV_VdecGflagSet(static_cast<ZV_U32>(g), ZV_VDEC_GFLAG_DESTROY);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, VdecGflagSet FAILED! 0x%x", g, rc);
        return rc;
    }
    // A null pointer here means there is no such thread to tell, and the step is skipped.
    if (p->pstDewtThread && (rc = ZV_Vdec_Pthread_SetExit(p->pstDewtThread)) != 0) {
        VLOG_ERR("VdGrp=%d, Phread_SetExit Dewt FAILED! 0x%x", g, rc);
        return rc;
    }
    if (p->pstDotThread && (rc = ZV_Vdec_Pthread_SetExit(p->pstDotThread)) != 0) {
        VLOG_ERR("VdGrp=%d, Phread_SetExit Dot FAILED! 0x%x", g, rc);
        return rc;
    }
    // With false the entry goes but select is not ended yet; that is left to ZvVdecSelectRmGrp at
    // the end of VdecDestroyGrp, when the group is really gone.
    if ((rc = _zv_vdec_select_rm(g, p, false)) != 0) {
        VLOG_ERR("VdGrp=%d, VdecSelectRmGrp FAILED! ret:0x%x", g, rc);
        return rc;
    }
    rc = ZV_Vdec_InputD_Abort(&p->stInputD);
    // The end-of-flow code is as good as 0 here: it does not keep the group from being stopped.
    if (rc != 0 && rc != k_flow_end) {
        VLOG_ERR("VdGrp=%d, Vdec_InputD_Abort FAILED! 0x%x", g, rc);
        return rc;
    }
    // The hook is called only if it is linked in and the group has a codec instance; otherwise
    // there is no decoding to abort.
    if (ZV_CdcDecAbort && p->stDecInst.pDecInst && (rc = ZV_CdcDecAbort(static_cast<ZV_U32>(g), &p->stObj)) != 0) {
        VLOG_ERR("VdGrp=%d, DecAbort FAILED! 0x%x", g, rc);
        return rc;
    }
    // The end-of-stream frame has to be written before the outputs are aborted below, while the
    // FIFOs still work normally.
    if ((rc = ZvVdecForceEof(g, p)) != 0) {
        VLOG_ERR("VdGrp=%d, VdecForceEof FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    VLOG_NOTICE("[EOF] VdGrp=%d, ZvVdecForceEof Done", g);
    if ((rc = force_quit_outputs(g, p)) != 0) {
        VLOG_ERR("VdGrp=%d, VdecForceQuitOutputF FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    return 0;
}

// Waits for both threads and then dismantles the engine part. Up to the end of the second wait a
// failure returns early with the engine parts still in place; after it the function runs to its
// end and returns 0.
ZV_S32 VdecDestroyGrp(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_ERR("VdGrp=%d, input ptr == NULL!", g);
        return k_null;
    }
    // End of flow is the answer expected from a thread that has left its loop. A thread that does
    // not exist is given the same code, so one test covers both cases.
    ZV_S32 rc = p->pstDewtThread ? Zv_Vdec_Pthread_EnterExit(p->pstDewtThread) : k_flow_end;
    if (rc != k_flow_end) {
        VLOG_ERR("VdGrp=%d, EnterExit Dewt return:0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return rc;
    }
    // Unlike force_quit_outputs this covers disabled channels too. It stands between the two
    // waits: the decode thread is gone, and an output thread blocked in a FIFO must be let go
    // before it is waited for.
    for (ZV_U32 c = 0; c < p->stObj.uMaxChnNum; ++c) {
        rc = ZV_Vdec_OutputF_Abort(&p->astChn[c].stOutputF);
        if (rc != 0 && rc != code(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0)) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, OutputF_Abort failed! 0x%x", g, c, rc);
            return rc;
        }
    }
    rc = p->pstDotThread ? Zv_Vdec_Pthread_EnterExit(p->pstDotThread) : k_flow_end;
    if (rc != k_flow_end) {
        VLOG_ERR("VdGrp=%d, EnterExit Dot FAILED! 0x%x", g, rc);
        return rc;
    }
    // Runs only after both threads have ended. Its failure is logged and the teardown continues.
    if (ZV_CdcDecAbortAfter && p->stDecInst.pDecInst &&
        (rc = ZV_CdcDecAbortAfter(static_cast<ZV_U32>(g), &p->stObj)) != 0)
        VLOG_ERR("VdGrp=%d, DecAbort FAILED! 0x%x", g, rc);
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if ((rc = ZV_VdecProc_Destroying(static_cast<ZV_U32>(g), ctx)) != 0)
        VLOG_ERR("VdGrp=%d, ZV_VdecProc_Destroying ret:%s", g, ZV_VdecRetStr(rc));
    else
        VLOG_INFO("VdGrp=%d, ZV_VdecProc_Destroying ZV_SUCCESS", g);
    // Both threads have left their loops: from here on nothing runs for the group, so the
    // teardown goes to the end and only logs what fails.
    if ((rc = _zv_vdec_grp_undo(g, p, ZV_VDEC_GRP_BUILT_ALL)) != 0)
        VLOG_ERR("VdGrp=%d, teardown logged a failure 0x%x %s", g, rc, ZV_VdecRetStr(rc));
    // The second half of the removal begun in VdecDestroyGrpPrepare: select may end now, so a
    // waiting caller sees one end of the flow and not two.
    if ((rc = ZvVdecSelectRmGrp(g, p)) != 0) VLOG_ERR("VdGrp=%d, VdecSelectRmGrp FAILED! ret:0x%x", g, rc);
    p->enInGrpStatus = ZV_VDEC_GRP_STS_DESTROYED;
    p->pstDaemCtx = nullptr;
    return 0;
}

ZV_S32 ZV_VDEC_DestroyGrp(ZV_S32 VdGrp) {
    const ZV_S32 g = VdGrp;
    VLOG_NOTICE("[SDK_API] VdGrp=%d, enter!", g);
    // Must come first, because g indexes the slot and object arrays from here on.
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, gstdec_check failed!", g);
        log_result(g, rc);
        return rc;
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    const ZV_U32 st = slot->enGrpStatus;
    // The status picks the answer: never created or already destroyed gives UNEXIST, a destroy
    // under way gives BUSY, and whatever is not CREATED, STOPPED or RESET gives NOT_PERM.
    if (st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED) {
        VLOG_ERR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first! Current GrpStatus:%s", g, sts(st));
        log_result(g, k_unexist);
        return k_unexist;
    }
    if (st == ZV_VDEC_GRP_STS_DESTROYING) {
        VLOG_ERR("VdGrp=%d, Please wait ZV_VDEC_DestroyGrp finish! Current GrpStatus:%s", g, sts(st));
        log_result(g, k_busy);
        return k_busy;
    }
    if (st != ZV_VDEC_GRP_STS_CREATED && st != ZV_VDEC_GRP_STS_STOPPED && st != ZV_VDEC_GRP_STS_RESET) {
        VLOG_ERR("VdGrp=%d, Please call ZV_VDEC_StopRecvStream first! Current GrpStatus:%s", g, sts(st));
        log_result(g, k_not_perm);
        return k_not_perm;
    }
    // the group's own count (its create posted it): taken at once, never waited for
    if (sem_trywait(&ctx->semGrpNum) != 0) {
        VLOG_ERR("VdGrp=%d: sem_trywait failed! %d", g, errno);
        log_result(g, k_os);
        return k_os;
    }
    ZV_U32 before = st;
    // Set before the mutex is waited for, so that calls arriving now, a second destroy or
    // ZV_VDEC_GetGrpAttr for example, are turned away at their first status check and do not queue
    // on the lock.
    slot->enGrpStatus = ZV_VDEC_GRP_STS_DESTROYING;
    held_locks locks{slot};
    // Captures by reference, so it sees the locks held and the value of before at the moment of
    // the refusal. The group lives on after a refusal, hence the count taken by sem_trywait is
    // posted back; if that fails, the OS error replaces the original code.
    auto refuse = [&](ZV_S32 r) {
        (void)locks.drop(g);  // the refusal's own code is the answer
        slot->enGrpStatus = before;
        if (sem_post(&ctx->semGrpNum) != 0) {
            VLOG_ERR("VdGrp=%d: sem_post failed! %d", g, errno);
            r = k_os;
        }
        log_result(g, r);
        return r;
    };
    int e = pthread_mutex_lock(&slot->mtxGrpApi);
    if (e != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        return refuse(k_os);
    }
    locks.api = true;
    // Whoever held the mutex may have changed the status in the meantime. If a ZV_VDEC_SetGrpAttr
    // was resetting a CREATED group, the slot now says RESET, and that is the status a later
    // refusal has to restore.
    if (slot->enGrpStatus != ZV_VDEC_GRP_STS_DESTROYING) {
        VLOG_ERR("VdGrp=%d, Current GrpStatus:%s", g, sts(slot->enGrpStatus));
        before = slot->enGrpStatus;
        slot->enGrpStatus = ZV_VDEC_GRP_STS_DESTROYING;
    }
    // Looked up only under the API mutex, since the pointer is cleared with that mutex held.
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    if (!p) {
        VLOG_ERR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
        return refuse(k_unexist);
    }
    // Copied because it is needed again after the object, and uMaxChnNum with it, has been freed.
    const ZV_U32 n = p->stObj.uMaxChnNum;
    for (ZV_U32 c = 0; c < n; ++c) {
        if ((e = pthread_mutex_lock(&slot->amtxChnRelease[c])) != 0) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, ReleaseMutex pthread_mutex_lock failed! 0x%x", g, c, e);
            return refuse(k_os);
        }
        // Raised only after success: if channel 2 cannot be locked, release is 2 and drop unlocks
        // channels 1 and 0 but not 2.
        locks.release = c + 1;
    }
    // Compared while all release locks are held. With 10 frames handed out and 9 released on a
    // channel the user still holds one, and the destroy answers BUSY before anything has been
    // aborted.
    for (ZV_U32 c = 0; c < n; ++c)
        if (p->astChn[c].u64GetFrameNum != p->astChn[c].u64ReleaseFrameNum) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, Prohibit u64GetFrameNum:%lld != u64ReleaseFrameNum:%lld ", g, c,
                     static_cast<long long>(p->astChn[c].u64GetFrameNum),
                     static_cast<long long>(p->astChn[c].u64ReleaseFrameNum));
            return refuse(k_busy);
        }
    if ((rc = VdecDestroyGrpPrepare(g, p)) != 0) {
        VLOG_ERR("VdGrp=%d, DestroyGrpPrepare FAILED! 0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return refuse(rc);
    }
    // These locks come after Prepare on purpose: it has aborted the output FIFOs, so a reader that
    // waits in one with its frame lock held gets to return. Taken earlier, the loop could wait for
    // that reader without end.
    for (ZV_U32 c = 0; c < n; ++c) {
        if ((e = pthread_mutex_lock(&slot->amtxChnFrame[c])) != 0) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! 0x%x", g, c, e);
            return refuse(k_os);
        }
        locks.frame = c + 1;
    }
    // Checked once more because Prepare and the lock waits take time; the engine is torn down only
    // if the slot still says DESTROYING.
    if (slot->enGrpStatus != ZV_VDEC_GRP_STS_DESTROYING) {
        VLOG_ERR("VdGrp=%d, Current GrpStatus:%s", g, sts(slot->enGrpStatus));
        return refuse(k_run);
    }
    // The last point at which the call can be refused; after it the object is freed.
    if ((rc = _zv_vdec_ops()->pfnDestroyGrp(g, p)) != 0) {
        if (rc == k_busy)
            VLOG_ERR("VdGrp=%d, destroy busy", g);
        else
            VLOG_ERR("VdGrp=%d, destroy failed! s32Ret=0x%x %s", g, rc, ZV_VdecRetStr(rc));
        return refuse(rc);
    }
    VLOG_INFO("VdGrp=%d, destroy ZV_SUCCESS", g);
    // The object is freed and its pointer cleared inside one mtxProc section, so another holder of
    // that mutex finds either the whole object or null. p must not be used after this.
    if ((e = pthread_mutex_lock(&slot->mtxProc)) != 0) VLOG_ERR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
    if ((rc = ZV_VdecSP_Free(p)) != 0) VLOG_ERR("VdGrp=%d, Free FAILED! ret:0x%x", g, rc);
    ctx->pGrpObj[g] = nullptr;
    // e still holds the result of the lock call, so a mutex that was not obtained is not unlocked.
    if (e == 0) pthread_mutex_unlock(&slot->mtxProc);
    // Set before the locks are dropped: a call that was waiting on mtxGrpApi then finds a null
    // object and a DESTROYED slot.
    slot->enGrpStatus = ZV_VDEC_GRP_STS_DESTROYED;
    for (ZV_U32 c = n; c-- > 0;) ctx->bChnFlowEnd[g][c] = 1;
    const ZV_S32 unlocked = locks.drop(g);
    // The group is gone: what fails from here on is logged, the call succeeds.
    if ((e = pthread_mutex_lock(&ctx->mtxMaxGrpId)) == 0) {
        // The highest id matters only when the highest group goes. With groups 2 and 5 alive and 5
        // destroyed, the value becomes 4 at first, then the search passes 4 and 3 and settles on
        // 2. Group 0 leaves it as it is.
        if (g > 0 && g == ctx->MaxGrpId) {
            ctx->MaxGrpId = g - 1;
            for (ZV_S32 k = g - 1; k >= 0; --k)
                if (ctx->pGrpObj[k]) {
                    ctx->MaxGrpId = k;
                    VLOG_INFO("VdGrp=%d, pstDecA->MaxGrpId:%d", g, k);
                    break;
                }
        }
        pthread_mutex_unlock(&ctx->mtxMaxGrpId);
    } else {
        VLOG_ERR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", g, -1, e);
    }
    // Comes after the slot, the object pointer and the highest id are settled, because a released
    // id can be handed out again for a new group.
    if ((rc = ZvVdecGrpRelease(g)) != 0) VLOG_ERR("VdGrp=%d, ZvVdecGrpRelease ret:%s", g, ZV_VdecRetStr(rc));
    if ((rc = ZV_VdecProc_Destroyed(static_cast<ZV_U32>(g), ctx)) != 0)
        VLOG_ERR("VdGrp=%d, ZV_VdecProc_Destroyed ret:%s", g, ZV_VdecRetStr(rc));
    else
        VLOG_INFO("VdGrp=%d, ZV_VdecProc_Destroyed ZV_SUCCESS", g);
    // The result is that of the unlocking: 0, or the OS error if one of the held locks could not
    // be released.
    log_result(g, unlocked);
    return unlocked;
}

// Copies the creation attributes out under the API mutex. A started group may be queried; only
// INIT, DESTROYING and DESTROYED are refused. On those refusals the caller's structure is left
// untouched.
ZV_S32 ZV_VDEC_GetGrpAttr(ZV_S32 VdGrp, ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [g](ZV_S32 r) {
        VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, r, ZV_VdecRetStr(r));
        return r;
    };
    if (!pstGrpAttr) {
        VLOG_ERR("VdGrp=%d, pstGrpAttr == NULL", g);
        return fail(k_null);
    }
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    auto refused = [](ZV_U32 s) {
        return s == ZV_VDEC_GRP_STS_INIT || s == ZV_VDEC_GRP_STS_DESTROYING || s == ZV_VDEC_GRP_STS_DESTROYED;
    };
    // A quick refusal without the lock, which keeps callers from waiting behind a running destroy.
    // It decides nothing for good; the status is tested again once the mutex is held.
    if (refused(slot->enGrpStatus)) {
        VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s", g, sts(slot->enGrpStatus));
        return fail(k_not_perm);
    }
    int e = pthread_mutex_lock(&slot->mtxGrpApi);
    if (e != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        return fail(k_os);
    }
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    if (!p) {
        VLOG_ERR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
        rc = k_unexist;
    } else if (refused(slot->enGrpStatus)) {
        VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s", g, sts(slot->enGrpStatus));
        rc = k_not_perm;
    } else {
        *pstGrpAttr = p->stGrpAttr;
    }
    // The unlock is reached on every branch above, so new branches should set rc and not return. A
    // failed unlock overrides the earlier result, even if the attributes were already copied.
    if ((e = pthread_mutex_unlock(&slot->mtxGrpApi)) != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, e);
        rc = k_os;
    }
    if (rc != 0) return fail(rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

// Only the input mode changes on a living group; a change of any other attribute is refused
// rather than accepted and dropped.
ZV_S32 ZV_VDEC_SetGrpAttr(ZV_S32 VdGrp, const ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr) {
    const ZV_S32 g = VdGrp;
    VLOG_INFO("[SDK_API] VdGrp=%d, enter!", g);
    auto fail = [g](ZV_S32 r) {
        VLOG_ERR("[SDK_API] VdGrp=%d, ERROR_CODE:0x%x %s, run FAILED!", g, r, ZV_VdecRetStr(r));
        return r;
    };
    if (!pstGrpAttr) {
        VLOG_ERR("VdGrp=%d, pstGrpAttr == NULL", g);
        return fail(k_null);
    }
    ZV_S32 rc = _zv_vdec_gstdec_check(g);
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d, gstdec_check failed!", g);
        return fail(rc);
    }
    // Needs only the caller's structure and the id, so bad attributes are rejected before the slot
    // is looked at or locked.
    if ((rc = _zv_vdec_grp_attr_check(g, pstGrpAttr)) != 0) {
        VLOG_ERR("VdGrp=%d, grp_attr_check failed!", g);
        return fail(rc);
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[g];
    auto settable = [](ZV_U32 s) {
        return s == ZV_VDEC_GRP_STS_CREATED || s == ZV_VDEC_GRP_STS_STOPPED || s == ZV_VDEC_GRP_STS_RESET;
    };
    if (!settable(slot->enGrpStatus)) {
        VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s", g, sts(slot->enGrpStatus));
        return fail(k_not_perm);
    }
    int e = pthread_mutex_lock(&slot->mtxGrpApi);
    if (e != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
        return fail(k_os);
    }
    // Object and status are read again under the mutex, since a destroy or a start may have come
    // between the first check and the lock. The chain below gives each of those cases its own
    // code.
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
    const ZV_U32 st = slot->enGrpStatus;
    if (!p) {
        VLOG_ERR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
        rc = k_unexist;
    } else if (st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED) {
        VLOG_ERR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first!", g);
        rc = k_unexist;
    } else if (st == ZV_VDEC_GRP_STS_STARTED) {
        VLOG_ERR("VdGrp=%d, Please call ZV_VDEC_StopRecvStream first!", g);
        rc = k_not_perm;
    } else if (!settable(st)) {
        VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s", g, sts(st));
        rc = k_not_perm;
    } else {
        ZV_VDEC_GRP_ATTR_IN_T want = *pstGrpAttr;
        want.enInputMode = p->stGrpAttr.enInputMode;
        const ZV_VDEC_GRP_ATTR_IN_T& have = p->stGrpAttr;
        // Compared field by field because the structure has padding: seven 4-byte members take 28
        // bytes and the 8-byte address starts at 32, so a memcmp could differ on unset bytes. A
        // member added to the structure has to be added here as well, or a change to it would be
        // accepted and ignored.
        const bool same_rest = want.enCodecType == have.enCodecType && want.u32MaxPicWidth == have.u32MaxPicWidth &&
                               want.u32MaxPicHeight == have.u32MaxPicHeight &&
                               want.u32StreamBufSize == have.u32StreamBufSize &&
                               want.bSdkAutoFramePool == have.bSdkAutoFramePool &&
                               want.bSkipSdkStreamPool == have.bSkipSdkStreamPool &&
                               want.u64StreamBufPhyAddr == have.u64StreamBufPhyAddr &&
                               want.pStreamBufVirAddr == have.pStreamBufVirAddr && want.u32RefNum == have.u32RefNum;
        if (!same_rest) {
            VLOG_ERR("VdGrp=%d, only enInputMode can change on a created group", g);
            // Asking for the mode already in force succeeds without a reset, so buffered input and
            // output are kept.
            rc = k_not_support;
        } else if (pstGrpAttr->enInputMode != have.enInputMode) {
            // The new mode takes effect through a reset: the emptied stream input reads its
            // packets in the new mode from then on.
            const ZV_S32 before = p->stGrpAttr.enInputMode;
            // The mode is stored twice, in the group's attributes and in the stream input. Both
            // have to change together and before the reset.
            p->stGrpAttr.enInputMode = pstGrpAttr->enInputMode;
            p->stInputD.stInputdInfo.enInputMode = pstGrpAttr->enInputMode;
            // Expects mtxGrpApi to be held, as it is here. It can refuse, for instance while the
            // user still holds frames; both copies then go back to the old mode, so
            // ZV_VDEC_GetGrpAttr does not report a mode that never took effect.
            if ((rc = VdecResetGrpLocked(g, slot, p)) != 0) {
                VLOG_ERR("VdGrp=%d, reset_grp failed! s32Ret=0x%x", g, rc);
                p->stGrpAttr.enInputMode = before;
                p->stInputD.stInputdInfo.enInputMode = before;
            }
        }
    }
    if ((e = pthread_mutex_unlock(&slot->mtxGrpApi)) != 0) {
        VLOG_ERR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, e);
        rc = k_os;
    }
    if (rc != 0) return fail(rc);
    VLOG_INFO("[SDK_API] VdGrp=%d, run done!", g);
    return 0;
}

}  // extern "C"
