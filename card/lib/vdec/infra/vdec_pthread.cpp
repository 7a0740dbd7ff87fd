// The worker thread record. enSetStatus changes only under the record's mutex; a parked thread
// sets PAUSE and waits on the condition in one critical section, so no wake-up is lost.
#include "vdec_pthread.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"
#include "zv_sys_api.h"

namespace {

// The error codes are cast once here, so the functions can return and compare them as ZV_S32.
constexpr ZV_S32 k_os = static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_flow_end = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
constexpr long k_pause_recheck_ms = 50;
constexpr ZV_S32 k_busy = static_cast<ZV_S32>(ZV_ERR_VDEC_BUSY);
// How long an exit waits for the thread to leave its loop. Every wait of a group thread ends with
// the abort that comes before the exit, so it leaves at once; the bound only ends the wait for a
// thread that hangs (the caller then answers busy and may repeat it).
constexpr ZV_U64 k_exit_wait_ms = 10000;

const char* lname(ZV_U32 s) { return ZV_VdecPthreadStatusStr(static_cast<ZV_S32>(s)); }
const char* sname(ZV_U32 s) { return ZV_VdecPthreadStatusStrShort(static_cast<ZV_S32>(s)); }

// Failures are logged with the errno-style number but returned as k_os, so callers need to test
// only for nonzero.
ZV_S32 lock(ZV_VDEC_PTHREAD_T* p) {
    int rc = pthread_mutex_lock(&p->mutex);
    if (rc != 0) {
        VLOG_CR("uGrpSetId=%d, VdGrp=%d: pthread_mutex_lock FAILED! %d, PthreadName:%s", p->uGrpSetId, p->VdGrp, rc,
                p->pcPthreadName);
        return k_os;
    }
    return 0;
}
ZV_S32 unlock(ZV_VDEC_PTHREAD_T* p) {
    int rc = pthread_mutex_unlock(&p->mutex);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d: pthread_mutex_unlock FAILED! %d", p->VdGrp, rc);
        return k_os;
    }
    return 0;
}

ZV_S32 null_record() {
    VLOG_ERR("pstPthread == NULL");
    return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
}

}  // namespace

extern "C" {

// Has to run on the worker thread itself: gettid and PR_SET_NAME both act on the calling thread.
ZV_VOID ZV_Vdec_Pthread_BodyBegin(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return;
    p->u32Tid = static_cast<ZV_U32>(::syscall(SYS_gettid));
    char name[16] = {};
    // Copies 15 bytes at most, so the last byte of name stays zero; Linux limits a thread name to
    // 16 bytes with the terminator.
    std::memcpy(name, p->pcPthreadName, sizeof(name) - 1);
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

// Starts the worker and returns only when it has reported a first state. The record must come in
// with enCurrStatus at CREATE, since nothing here sets it, and func has to move it on, or the
// polling below does not end. On failure the thread is joined and the mutex and condition are
// destroyed again.
ZV_S32 ZV_Vdec_Pthread_Create(ZV_U32 VdGrp, ZV_VDEC_PTHREAD_T* p, ZV_VDEC_PTHREAD_FUNC func, ZV_VOID* arg) {
    if (!p || !func) return null_record();
    p->uGrpSetId = VdGrp;
    p->VdGrp = VdGrp;
    int rc = pthread_mutex_init(&p->mutex, nullptr);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_init FAILED! %d", VdGrp, rc);
        return k_os;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // enter_pause computes its deadlines on CLOCK_MONOTONIC; the condition must use the same
    // clock, or the timed waits would end at the wrong moment.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&p->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, pthread_cond_init FAILED! %d", VdGrp, rc);
        pthread_mutex_destroy(&p->mutex);
        return k_os;
    }
    rc = pthread_create(&p->pthread_id, nullptr, func, arg);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, pthread_create FAILED! %d", VdGrp, rc);
        pthread_cond_destroy(&p->cond);
        pthread_mutex_destroy(&p->mutex);
        return k_os;
    }
    while (p->enCurrStatus == ZV_VDEC_PTHREAD_CREATE) ZV_SYS_Usleep(100);
    // One copy serves both the test and the messages, as the worker may change the field
    // meanwhile. EXIT counts as success: a short-lived body may have finished already.
    const ZV_U32 st = p->enCurrStatus;
    if (st == ZV_VDEC_PTHREAD_START || st == ZV_VDEC_PTHREAD_RUNNING || st == ZV_VDEC_PTHREAD_PAUSE ||
        st == ZV_VDEC_PTHREAD_EXIT) {
        VLOG_DBG("VdGrp=%d, Decode PthreadName:%s, enCurrStatus:%d %s", VdGrp, p->pcPthreadName, st, lname(st));
        return 0;
    }
    // The worker's own exit code explains the failure best; k_run stands in when it left none.
    ZV_S32 result = p->s32ExitCode != 0 ? p->s32ExitCode : k_run;
    VLOG_CR("VdGrp=%d, Decode PthreadName:%s, s32Ret:0x%x, enCurrStatus:%d %s", VdGrp, p->pcPthreadName, result, st, lname(st));
    // The body may already have returned; cancelling a finished thread is harmless before the join.
    pthread_cancel(p->pthread_id);
    // The join must come before the mutex and condition are destroyed, because the worker may use
    // them until it ends. A cancelled thread returns PTHREAD_CANCELED, which is expected and not
    // reported.
    void* ret = nullptr;
    if (pthread_join(p->pthread_id, &ret) != 0) result = k_os;
    if (ret && ret != PTHREAD_CANCELED) VLOG_NOTICE("Decode daemon pthread return %p", ret);
    p->pthread_id = 0;
    pthread_cond_destroy(&p->cond);
    pthread_mutex_destroy(&p->mutex);
    return result;
}

// Joins the worker and frees the lock objects. It does not ask the thread to leave, so an exit
// must have been requested before, or the join blocks for as long as the body runs.
ZV_S32 ZV_Vdec_Pthread_Destroy(ZV_U32 VdGrp, ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    if (p->pthread_id == 0) {  // destroyed already (or never created): nothing to join
        VLOG_ERR("VdGrp=%d, PthreadName:%s, no thread", VdGrp, p->pcPthreadName);
        return k_os;
    }
    ZV_S32 result = 0;
    void* ret = nullptr;
    int rc = pthread_join(p->pthread_id, &ret);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, PthreadName:%s, pthread_join FAILED! %d", VdGrp, p->pcPthreadName, rc);
        result = k_os;
    } else if (ret) {
        VLOG_NOTICE("VdGrp=%d, PthreadName:%s, Decode daemon pthread return %p", VdGrp, p->pcPthreadName, ret);
    }
    // Zero marks the record as having no thread, which makes a second call end at the check above.
    // Later failures are noted in result, but the clean-up still goes on to the end.
    p->pthread_id = 0;
    if ((rc = pthread_mutex_destroy(&p->mutex)) != 0) {
        VLOG_CR("VdGrp=%d, PthreadName:%s, pthread_mutex_destroy FAILED! %d", VdGrp, p->pcPthreadName, rc);
        result = k_os;
    }
    if ((rc = pthread_cond_destroy(&p->cond)) != 0) {
        VLOG_CR("VdGrp=%d, PthreadName:%s, pthread_cond_destroy FAILED! %d", VdGrp, p->pcPthreadName, rc);
        result = k_os;
    }
    return result;
}

// Records a start request only for a thread that is new, reset, or running with a reset pending.
// In other states it logs, changes nothing and still returns 0. It sends no signal, so it is not
// the way to wake a paused thread; ZV_Vdec_Pthread_Pause2Running is.
ZV_S32 ZV_Vdec_Pthread_SetStart(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    ZV_S32 rc = lock(p);
    if (rc != 0) return rc;
    const ZV_U32 cur = p->enCurrStatus;
    if (cur == ZV_VDEC_PTHREAD_CREATE || cur == ZV_VDEC_PTHREAD_RESET ||
        (cur == ZV_VDEC_PTHREAD_RUNNING && p->enSetStatus == ZV_VDEC_PTHREAD_RESET)) {
        p->enSetStatus = ZV_VDEC_PTHREAD_START;
        // Counted together with the request under the mutex, so that a worker holding an older
        // mark can tell that a start came in between.
        p->u32ResumeGen += 1;
    } else {
        VLOG_NOTICE("VdGrp=%d, pcPthreadName:%s, enCurrStatus:%s, enSetStatus:%s", p->VdGrp, p->pcPthreadName, lname(cur),
                    lname(p->enSetStatus));
    }
    if ((rc = unlock(p)) != 0) return rc;
    // Yields after the unlock, to let the worker run and notice the request.
    if (cur == ZV_VDEC_PTHREAD_RUNNING) sched_yield();
    return 0;
}

// Asks a started, running or paused thread to reset. No signal is sent: a paused thread finds the
// request at its next timed recheck, goes back to RUNNING, and takes up the reset at its next
// ZV_Vdec_Pthread_StatusCheck.
ZV_S32 ZV_Vdec_Pthread_SetReset(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    ZV_S32 rc = lock(p);
    if (rc != 0) return rc;
    const ZV_U32 cur = p->enCurrStatus;
    if (cur == ZV_VDEC_PTHREAD_START || cur == ZV_VDEC_PTHREAD_RUNNING || cur == ZV_VDEC_PTHREAD_PAUSE)
        p->enSetStatus = ZV_VDEC_PTHREAD_RESET;
    else
        VLOG_NOTICE("VdGrp=%d, pcPthreadName:%s, enCurrStatus:%s", p->VdGrp, p->pcPthreadName, lname(cur));
    if ((rc = unlock(p)) != 0) return rc;
    if (cur == ZV_VDEC_PTHREAD_RUNNING) sched_yield();
    return 0;
}

// Only requests the exit and wakes a paused thread; Zv_Vdec_Pthread_EnterExit makes the same
// request and also waits for it. The request is set whatever the current state is.
ZV_S32 ZV_Vdec_Pthread_SetExit(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    ZV_S32 rc = lock(p);
    if (rc != 0) return rc;
    p->enSetStatus = ZV_VDEC_PTHREAD_EXIT;
    VLOG_NOTICE("uGrpSetId=%d, VdGrp=%d, PthreadName:%s enSetStatus = ZV_VDEC_PTHREAD_EXIT", p->uGrpSetId, p->VdGrp,
                p->pcPthreadName);
    ZV_S32 result = 0;
    if (p->enCurrStatus == ZV_VDEC_PTHREAD_PAUSE && pthread_cond_signal(&p->cond) != 0) result = k_os;
    if ((rc = unlock(p)) != 0) return rc;
    return result;
}

ZV_S32 ZV_Vdec_Pthread_Pause2Running(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    ZV_S32 result = lock(p);
    if (result != 0) {
        p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        return result;
    }
    const ZV_U32 cur = p->enCurrStatus;
    // An exit request already made is not overwritten by a resume. This relies on the numeric
    // order of the status values, as do the other < and >= tests here.
    if (p->enSetStatus >= ZV_VDEC_PTHREAD_EXIT) {
        VLOG_INFO("VdGrp=%d, Decode PthreadName:%s enSetStatus %d %s", p->VdGrp, p->pcPthreadName, p->enSetStatus,
                  lname(p->enSetStatus));
    } else {
        p->enSetStatus = ZV_VDEC_PTHREAD_RUNNING;
        p->u32ResumeGen += 1;
        switch (cur) {
            case ZV_VDEC_PTHREAD_CREATE:
            case ZV_VDEC_PTHREAD_START:
            case ZV_VDEC_PTHREAD_PAUSE:
                // The signal is sent while the mutex is held, after enSetStatus has changed, so a
                // thread woken by it finds RUNNING and not the old PAUSE.
                if (pthread_cond_signal(&p->cond) != 0) result = k_os;
                break;
            case ZV_VDEC_PTHREAD_RUNNING:
                break;
            case ZV_VDEC_PTHREAD_EXIT:
                result = static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST);
                break;
            default:
                result = p->s32ExitCode != 0 ? p->s32ExitCode : k_run;
                VLOG_ERR("VdGrp=%d, Decode daemon pthread Status:%d s32Ret:0x%x %s", p->VdGrp, cur, result, lname(cur));
                break;
        }
    }
    ZV_S32 rc = unlock(p);
    if (rc != 0) result = rc;
    VLOG_DBG("pcPthreadName:%s, pstPtd->enCurrStatus:%d %s, s32Ret:0x%x, ->pthread_id:0x%lx", p->pcPthreadName, cur,
             lname(cur), result, static_cast<unsigned long>(p->pthread_id));
    // cur is the state from before the signal. If the worker still shows PAUSE, yielding gives it
    // a chance to take the mutex and leave its wait.
    if (cur == ZV_VDEC_PTHREAD_PAUSE) {
        ZV_U32 now = 0;
        ZV_Vdec_Pthread_CurrStatus_Get(p, &now);
        if (now == ZV_VDEC_PTHREAD_PAUSE) sched_yield();
    }
    if (result != 0) p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
    return result;
}

// Requests the exit, then polls until the worker reports EXIT or ERROR. Reaching the end is
// answered with k_flow_end, not 0, and no path returns 0. After k_busy the request still stands,
// so the call can be repeated.
ZV_S32 Zv_Vdec_Pthread_EnterExit(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    ZV_S32 rc = lock(p);
    if (rc != 0) {
        p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        VLOG_CR("VdGrp=%d: s32Ret:0x%x, ZV_VDEC_PTHREAD_ERROR", p->VdGrp, rc);
        return rc;
    }
    p->enSetStatus = ZV_VDEC_PTHREAD_EXIT;
    VLOG_NOTICE("uGrpSetId=%d, VdGrp=%d, PthreadName:%s enSetStatus = ZV_VDEC_PTHREAD_EXIT", p->uGrpSetId, p->VdGrp,
                p->pcPthreadName);
    ZV_U32 cur = p->enCurrStatus;
    if (cur == ZV_VDEC_PTHREAD_PAUSE) {
        if (pthread_cond_signal(&p->cond) != 0) {
            p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
            unlock(p);
            return k_os;
        }
    } else if (cur == ZV_VDEC_PTHREAD_EXIT) {
        // The worker has already left, so there is nothing to wait for.
        unlock(p);
        return k_flow_end;
    } else if (cur >= ZV_VDEC_PTHREAD_RESET) {
        VLOG_ERR("VdGrp=%d, PthreadName:%s, Decode daemon pthread Status:%d %s", p->VdGrp, p->pcPthreadName, cur, lname(cur));
        p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        unlock(p);
        return k_run;
    }
    if ((rc = unlock(p)) != 0) {
        p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        VLOG_CR("VdGrp=%d: s32Ret:0x%x, ZV_VDEC_PTHREAD_ERROR", p->VdGrp, rc);
        return rc;
    }
    cur = p->enCurrStatus;
    ZV_U64 t0 = 0, now = 0;
    ZV_VdecClockGetTimeMs(&t0);
    // Each pass tests the state read in the pass before, wakes the thread again if that was PAUSE,
    // and then reads the state anew under the mutex. Repeating the signal covers a worker that
    // parks after the first one.
    for (;;) {
        if (cur == ZV_VDEC_PTHREAD_EXIT) {
            VLOG_NOTICE("VdGrp=%d, pthread_id:0x%lx, PthreadName:%s exit", p->VdGrp, static_cast<unsigned long>(p->pthread_id),
                        p->pcPthreadName);
            return k_flow_end;
        }
        if (cur == ZV_VDEC_PTHREAD_ERROR) {
            VLOG_WARN("VdGrp=%d, pthread_id:0x%lx, PthreadName:%s enCurrStatus:%s", p->VdGrp,
                      static_cast<unsigned long>(p->pthread_id), p->pcPthreadName, lname(cur));
            return k_flow_end;
        }
        if ((rc = lock(p)) != 0) {
            p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
            return rc;
        }
        if (cur == ZV_VDEC_PTHREAD_PAUSE && pthread_cond_signal(&p->cond) != 0) {
            unlock(p);
            return k_os;
        }
        cur = p->enCurrStatus;
        VLOG_NOTICE("VdGrp=%d, Decode PthreadName:%s, pthread_id:0x%lx enCurrStatus:%s, enSetStatus:%s", p->VdGrp,
                    p->pcPthreadName, static_cast<unsigned long>(p->pthread_id), lname(cur), lname(p->enSetStatus));
        if ((rc = unlock(p)) != 0) {
            p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
            return rc;
        }
        ZV_VdecClockGetTimeMs(&now);
        if (now - t0 > k_exit_wait_ms) {
            VLOG_ERR("VdGrp=%d, PthreadName:%s still %s after %d ms: exit not reached", p->VdGrp, p->pcPthreadName, lname(cur),
                     static_cast<int>(now - t0));
            return k_busy;
        }
        // Sleeps 10 ms between looks at a live thread, so the 10000 ms bound is reached after
        // roughly 1000 passes. A state of EXIT skips the sleep and is answered at once.
        if (cur == ZV_VDEC_PTHREAD_RUNNING || cur == ZV_VDEC_PTHREAD_PAUSE) ZV_SYS_Usleep(10000);
    }
}

ZV_S32 ZV_Vdec_Pthread_CurrStatus_Get(ZV_VDEC_PTHREAD_T* p, ZV_U32* status) {
    if (!p || !status) return null_record();
    // Uses trylock so that a status query does not block behind a busy holder. If the mutex is
    // taken, the field is read without it, and the value may change right after.
    if (pthread_mutex_trylock(&p->mutex) != 0) {
        *status = p->enCurrStatus;
        return 0;
    }
    *status = p->enCurrStatus;
    return unlock(p);
}

// Unlike the query of the current status, this one waits for the mutex, so it returns the request
// as it stands between two complete changes.
ZV_S32 ZV_Vdec_Pthread_SetStatus_Get(ZV_VDEC_PTHREAD_T* p, ZV_S32* status) {
    if (!p || !status) return null_record();
    ZV_S32 rc = lock(p);
    if (rc != 0) return rc;
    *status = static_cast<ZV_S32>(p->enSetStatus);
    return unlock(p);
}

namespace {

// Parks the thread. `if_asked`: only while a pause or reset is still asked for under the lock; a
// resume (or a start) that came after the caller read the request ends it before it begins.
// `mark` (not null): a resume (or a start) asked for after the caller took the mark, and still
// standing, ends it before it begins.
ZV_S32 enter_pause(ZV_VDEC_PTHREAD_T* p, bool if_asked, const ZV_U32* mark = nullptr) {
    ZV_S32 result = lock(p);
    if (result != 0) {
        p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        VLOG_CR("VdGrp=%d: PthreadName:%s ret:0x%x %s", p->VdGrp, p->pcPthreadName, result, ZV_VdecRetStr(result));
        return result;
    }
    bool wait = true;
    const ZV_U32 set = p->enSetStatus;
    // Testing for inequality keeps working when the counter wraps. With mark 4, one resume makes
    // u32ResumeGen 5; if enSetStatus is still RUNNING, the next test returns without parking. A
    // pause or reset requested after that resume makes set at least PAUSE, and the thread parks
    // after all.
    const bool resumed_since = mark && p->u32ResumeGen != *mark;
    if ((if_asked || resumed_since) && set < ZV_VDEC_PTHREAD_PAUSE) {
        VLOG_NOTICE("VdGrp=%d, PthreadName:%s, SetStatus:%s: resumed before the pause", p->VdGrp, p->pcPthreadName,
                    lname(set));
        // Only the states up to RESET go back to RUNNING, so a recorded EXIT or ERROR is not
        // covered up.
        if (p->enCurrStatus <= ZV_VDEC_PTHREAD_RESET) p->enCurrStatus = ZV_VDEC_PTHREAD_RUNNING;
        return unlock(p);
    }
    if (set <= ZV_VDEC_PTHREAD_RESET) {
        // Turns the request into PAUSE, also from RESET, because the wait below lasts exactly as
        // long as enSetStatus is PAUSE. Leaving another value here would end the wait after one
        // pass.
        p->enSetStatus = ZV_VDEC_PTHREAD_PAUSE;
    } else if (set == ZV_VDEC_PTHREAD_EXIT) {
        VLOG_NOTICE("VdGrp=%d, Decode PthreadName:%s ZV_ERR_VDEC_FLOW_END", p->VdGrp, p->pcPthreadName);
        unlock(p);
        return k_flow_end;
    } else {
        VLOG_ERR("VdGrp=%d, Decode PthreadName:%s enSetStatus %d %s", p->VdGrp, p->pcPthreadName, set, lname(set));
        result = k_run;
        wait = false;
    }
    if (wait) {
        const ZV_U32 cur = p->enCurrStatus;
        if (cur <= ZV_VDEC_PTHREAD_RESET) {
            // Set before the wait releases the mutex, so a controller that takes it next sees
            // PAUSE and knows that a signal is needed.
            p->enCurrStatus = ZV_VDEC_PTHREAD_PAUSE;
        } else if (cur == ZV_VDEC_PTHREAD_EXIT) {
            VLOG_NOTICE("VdGrp=%d, PthreadName:%s ZV_VDEC_PTHREAD_EXIT", p->VdGrp, p->pcPthreadName);
            unlock(p);
            return 0;
        } else {
            VLOG_ERR("VdGrp=%d, Decode PthreadName:%s Status:%d %s", p->VdGrp, p->pcPthreadName, cur, lname(cur));
            result = k_run;
            wait = false;
        }
    }
    if (wait) {
        VLOG_NOTICE("VdGrp=%d, PthreadName:%s, pstPtd:%p, CurrStatus:%s", p->VdGrp, p->pcPthreadName, static_cast<void*>(p),
                    sname(p->enCurrStatus));
        // Spurious wake-ups wait again: only a controller's RUNNING, RESET or EXIT ends the pause.
        // The request is looked at again every k_pause_recheck_ms as well: a paused group thread
        // was seen to miss its first wake-up under load, and its pause must not outlast the request.
        do {
            // The deadline is absolute and built anew in each pass. The division carries whole
            // seconds: 980000000 ns plus 50 ms is 1030000000 ns, which becomes one second more and
            // 30000000 ns.
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_nsec += k_pause_recheck_ms * 1000000L;
            until.tv_sec += until.tv_nsec / 1000000000L;
            until.tv_nsec %= 1000000000L;
            // The mutex is released during the wait and held again on return; without that no
            // controller could change enSetStatus. A timeout is the normal recheck, not an error.
            int rc = pthread_cond_timedwait(&p->cond, &p->mutex, &until);
            if (rc != 0 && rc != ETIMEDOUT) {
                result = k_os;
                break;
            }
        } while (p->enSetStatus == ZV_VDEC_PTHREAD_PAUSE);
        if (result == 0) {
            const ZV_U32 now = p->enSetStatus;
            if (now == ZV_VDEC_PTHREAD_RUNNING) {
                p->enCurrStatus = ZV_VDEC_PTHREAD_RUNNING;
                VLOG_NOTICE("VdGrp=%d, Decode PthreadName:%s PAUSE exit, RUNNING enter", p->VdGrp, p->pcPthreadName);
            } else if (now == ZV_VDEC_PTHREAD_PAUSE || now == ZV_VDEC_PTHREAD_RESET) {
                // A reset ends the pause as if resumed, and enSetStatus keeps the request for the
                // next status check.
                p->enCurrStatus = ZV_VDEC_PTHREAD_RUNNING;
                VLOG_NOTICE("VdGrp=%d, PthreadName:%s, pstPtd:%p, CurrStatus:%s", p->VdGrp, p->pcPthreadName,
                            static_cast<void*>(p), sname(p->enCurrStatus));
            } else if (now == ZV_VDEC_PTHREAD_EXIT) {
                VLOG_NOTICE("VdGrp=%d, Decode PthreadName:%s exit! return ZV_ERR_VDEC_FLOW_END", p->VdGrp, p->pcPthreadName);
                // enCurrStatus is left at PAUSE here. The worker has to leave its loop on
                // k_flow_end and record EXIT itself, since Zv_Vdec_Pthread_EnterExit polls for
                // that.
                result = k_flow_end;
            } else {
                VLOG_ERR("VdGrp=%d, Decode PthreadName:%s enSetStatus %d %s", p->VdGrp, p->pcPthreadName, now, lname(now));
                result = k_run;
            }
        }
    }
    ZV_S32 rc = unlock(p);
    if (rc != 0) result = rc;
    // k_flow_end is an ordered end and must not mark the thread as failed; other nonzero results
    // do.
    if (result != 0 && result != k_flow_end) {
        p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        VLOG_CR("VdGrp=%d: PthreadName:%s ret:0x%x %s", p->VdGrp, p->pcPthreadName, result, ZV_VdecRetStr(result));
    }
    return result;
}

}  // namespace

// Parks without condition unless an exit or error stands: a RUNNING request made just before is
// replaced by PAUSE. A worker that must not miss such a resume takes a mark first and uses
// ZV_Vdec_Pthread_EnterPauseSince.
ZV_S32 ZV_Vdec_Pthread_EnterPause(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    return enter_pause(p, false);
}

// The worker calls this before it looks for work. If it finds none, it passes the mark to
// ZV_Vdec_Pthread_EnterPauseSince, and a resume made between the two calls then prevents the
// pause. The result is 0 for a null record or a failed lock.
ZV_U32 ZV_Vdec_Pthread_ResumeMark(ZV_VDEC_PTHREAD_T* p) {
    if (!p || lock(p) != 0) return 0;
    const ZV_U32 mark = p->u32ResumeGen;
    unlock(p);
    return mark;
}

ZV_S32 ZV_Vdec_Pthread_EnterPauseSince(ZV_VDEC_PTHREAD_T* p, ZV_U32 mark) {
    if (!p) return null_record();
    return enter_pause(p, false, &mark);
}

// Called by the worker to act on pending requests. k_flow_end means leave the loop. A thread that
// goes on gets ZV_VDEC_INTER_ERR_CHECK_FAILED, also after a completed pause; no path returns 0, so
// callers cannot take 0 as the sign to continue.
ZV_S32 ZV_Vdec_Pthread_StatusCheck(ZV_VDEC_PTHREAD_T* p) {
    if (!p) return null_record();
    const ZV_U32 set = p->enSetStatus;
    ZV_S32 interim = 0;
    if (set == ZV_VDEC_PTHREAD_EXIT) {
        VLOG_INFO("VdGrp=%d, pcPthreadName:%s exit", p->VdGrp, p->pcPthreadName);
        return k_flow_end;
    }
    if (set == ZV_VDEC_PTHREAD_PAUSE || set == ZV_VDEC_PTHREAD_RESET) {
        VLOG_NOTICE("VdGrp=%d: PthreadName:%s, SetStatus:%s, 0x%x Pause enter", p->VdGrp, p->pcPthreadName, lname(set), 0);
        // The request was read without the mutex and may be outdated. Passing true makes
        // enter_pause test it again under the lock, so a resume in between is not overwritten.
        ZV_S32 rc = enter_pause(p, true);
        if (rc == k_flow_end) {
            VLOG_INFO("VdGrp=%d, pcPthreadName:%s exit", p->VdGrp, p->pcPthreadName);
            return rc;
        }
        if (rc != 0) {
            VLOG_ERR("VdGrp=%d, Vdec_Pthread_EnterPause FAILED! s32Ret:0x%x %s", p->VdGrp, rc, ZV_VdecRetStr(rc));
            return rc;
        }
    } else {
        // Monitor threads are left out of this warning and of the one at the end, so their checks
        // without a pending pause do not fill the log.
        if (p->u32Kind != ZV_VDEC_PTHREAD_KIND_MONITOR)
            VLOG_WARN("VdGrp=%d: PthreadName:%s, SetStatus:%s, MISS Pause ", p->VdGrp, p->pcPthreadName, lname(set));
        interim = static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_CHECK_FAILED);
    }
    const ZV_U32 cur = p->enCurrStatus;
    if (cur == ZV_VDEC_PTHREAD_EXIT) {
        VLOG_INFO("VdGrp=%d, pcPthreadName:%s exit", p->VdGrp, p->pcPthreadName);
        return k_flow_end;
    }
    if (cur == ZV_VDEC_PTHREAD_PAUSE || cur == ZV_VDEC_PTHREAD_RESET) {
        VLOG_NOTICE("VdGrp=%d: PthreadName:%s, enCurrState:%s, 0x%x Pause enter", p->VdGrp, p->pcPthreadName, lname(cur),
                    interim);
        ZV_S32 rc = ZV_Vdec_Pthread_EnterPause(p);
        if (rc == k_flow_end) {
            VLOG_INFO("VdGrp=%d, pcPthreadName:%s exit", p->VdGrp, p->pcPthreadName);
            return rc;
        }
        if (rc != 0) {
            VLOG_ERR("VdGrp=%d, Vdec_Pthread_EnterPause FAILED! s32Ret:0x%x %s", p->VdGrp, rc, ZV_VdecRetStr(rc));
            return rc;
        }
        VLOG_WARN("VdGrp=%d, %s", p->VdGrp, lname(cur));
        return k_run;
    }
    if (p->u32Kind != ZV_VDEC_PTHREAD_KIND_MONITOR)
        VLOG_WARN("VdGrp=%d: PthreadName:%s, enCurrState:%s, MISS Pause ", p->VdGrp, p->pcPthreadName, lname(cur));
    return static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_CHECK_FAILED);
}

ZV_S32 Zv_Vdec_Pthread_SetSchedPolicyPriority(ZV_U32 VdGrp, ZV_VDEC_PTHREAD_T* p, ZV_S32 policy, ZV_S32 priority) {
    ZV_VDEC_PTHREAD_T local;
    std::memset(&local, 0, sizeof(local));
    // With a null record the call applies to the calling thread, through a zeroed temporary record
    // that carries just the thread id.
    if (!p) {
        local.pthread_id = pthread_self();
        p = &local;
    }
    struct sched_param param {};
    int cur_policy = 0;
    // Starts from the thread's present parameters, so a priority outside the policy's range leaves
    // the present one in param while the policy change is still tried.
    pthread_getschedparam(p->pthread_id, &cur_policy, &param);
    const int lo = sched_get_priority_min(policy), hi = sched_get_priority_max(policy);
    if (priority >= lo && priority <= hi) {
        param.sched_priority = priority;
    } else {
        VLOG_WARN("VdGrp=%d: PthreadName:%s sPolicy:%d, sPriority:%d is out of range [%d - %d]", VdGrp, p->pcPthreadName, policy,
                  priority, lo, hi);
    }
    // pthread functions return the error number directly, hence the comparison of rc, not errno,
    // with EPERM.
    int rc = pthread_setschedparam(p->pthread_id, policy, &param);
    if (rc == EPERM) {
        // Without the right to real-time scheduling (an emulated card) the thread runs on as it is.
        VLOG_WARN("VdGrp=%d: PthreadName:%s sPolicy:%d not permitted, policy kept", VdGrp, p->pcPthreadName, policy);
        return k_os;
    }
    if (rc != 0) {
        VLOG_ERR("VdGrp=%d: PthreadName:%s error ret:%d", VdGrp, p->pcPthreadName, rc);
        // Unlike a missing permission, any other failure marks the thread as failed, which
        // Zv_Vdec_Pthread_EnterExit and ZV_Vdec_Pthread_Pause2Running then report.
        p->enCurrStatus = ZV_VDEC_PTHREAD_ERROR;
        return k_os;
    }
    return 0;
}

}  // extern "C"
