// The semaphore FIFO. The spin lock guards the ring, counters, flags and state words; waits on
// the three semaphores happen outside it, and every waiter re-checks the state after waking.
#include "vdec_fifo.h"

#include <errno.h>
#include <time.h>

#include <cstring>

#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_mem.h"

namespace {

// Passes object pointers from pushers to readers through a ring of fixed depth. A push takes a
// count from push_sem, stores the pointer, then posts pop_sem and prefetch_sem; a pop takes from
// pop_sem, empties the oldest slot and posts push_sem. Prefetch and peek read that same oldest
// slot without removing it. These values tell the shared helpers which of the four operations is
// running, since the same state word stops some of them and lets others through. An abort changes
// the state first and then posts a semaphore, so a sleeping thread wakes and finds out why.
enum side { s_push, s_prefetch, s_pop, s_peek };

// Stands in when a record has no owner, so the log lines can read group, channel and name without
// a null test. Readers work with it; a push refuses a record whose owner is null.
const ZV_VDEC_FIFO_OWNER_T k_no_owner = {0, 0, 0, "?"};

const ZV_VDEC_FIFO_OWNER_T& owner(const ZV_VDEC_FIFO_T* f) { return f->pst_fifo_owner ? *f->pst_fifo_owner : k_no_owner; }
#define OWN_GRP(f) owner(f).VdGrp
#define OWN_CHN(f) owner(f).VdChn

// The record check every operation but release starts with: 0, or the code to return.
ZV_S32 check_record(ZV_VDEC_FIFO_T* f, ZV_S32 bad_verify) {
    // The order matters: verify_code can be read only once f is known to be non-null, and the
    // depth means something only once the record has proved to be one. verify_code holds the
    // record's own address, so a struct copied elsewhere in memory fails the comparison. None of
    // these failures touches fifo_status.
    if (!f) {
        VLOG_ERR("NULL == instance");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (f->verify_code != reinterpret_cast<uintptr_t>(f)) {
        VLOG_ERR("instance->verify_code:0x%llx != instance:%p", static_cast<unsigned long long>(f->verify_code),
                 static_cast<void*>(f));
        return bad_verify;
    }
    if (f->fifo_depth == 0) {
        VLOG_ERR("fifo_depth == 0");
        return static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    }
    return 0;
}

ZV_S32 lock(ZV_VDEC_FIFO_T* f) {
    int rc = pthread_spin_lock(&f->lock);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_spin_lock failed! %d", OWN_GRP(f), OWN_CHN(f), rc);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    return 0;
}
ZV_S32 unlock(ZV_VDEC_FIFO_T* f) {
    int rc = pthread_spin_unlock(&f->lock);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_spin_unlock failed! %d", OWN_GRP(f), OWN_CHN(f), rc);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    return 0;
}

// A failing sem_getvalue reads as 0, the same as an empty semaphore. The value is a snapshot:
// waits and several posts happen outside the spin lock, so the count can change right after the
// read, even for a caller holding the lock.
int sem_count(sem_t* s) {
    int v = 0;
    return sem_getvalue(s, &v) == 0 ? v : 0;
}

// The error exit: the state becomes ERROR (and the input status for the push side).
ZV_S32 error_exit(ZV_VDEC_FIFO_T* f, ZV_S32 code, bool input_side, bool locked) {
    // locked says whether the caller already holds the lock; either way it is released on return.
    // Once ERROR is stored, state_check makes later pushes and reads fail with RUN_ERROR until
    // some call writes another status. A bad argument that comes through here therefore stops the
    // whole FIFO, not just the one call.
    if (!locked && lock(f) != 0) return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    f->fifo_status = ZV_VDEC_FIFO_STATUS_ERROR;
    if (input_side) f->in_status = ZV_VDEC_FIFO_IN_STATUS_ERROR;
    unlock(f);
    VLOG_CR("VdGrp=%d, VdChn=%d, %s fifo_status = ZV_VDEC_FIFO_STATUS_ERROR", OWN_GRP(f), OWN_CHN(f), ZV_VdecRetStr(code));
    return code;
}

// The state check under the lock: 0 to go on, else the result (the lock is still held; an
// error result has already been through the error exit, which unlocks).
enum check_outcome { go_on, stop_code, stop_error };
// Runs twice per operation, before the wait and again after it, because the state may change while
// the thread sleeps. Some states last and some are used up here: ABORT and CLEAR_ABORT stay in
// place and stop all four operations, while ABORT_POP and ABORT_PREFETCH go back to INIT as soon
// as one matching reader has been told.
check_outcome state_check(ZV_VDEC_FIFO_T* f, side s, bool after_wait, ZV_S32& code) {
    const ZV_U32 st = f->fifo_status;
    const unsigned g = OWN_GRP(f), c = OWN_CHN(f);
    switch (st) {
        case ZV_VDEC_FIFO_STATUS_DEINIT:
            VLOG_ERR("VdGrp=%d, VdChn=%d, FIFO_DEINIT!", g, c);
            code = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
            return stop_error;
        case ZV_VDEC_FIFO_STATUS_ERROR:
            VLOG_ERR("VdGrp=%d, VdChn=%d, FIFO_ERROR!", g, c);
            code = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
            return stop_error;
        case ZV_VDEC_FIFO_STATUS_ABORT:
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, FIFO_ABORT! ", g, c);
            code = static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_ABORT);
            return stop_code;
        case ZV_VDEC_FIFO_STATUS_CLEAR_ABORT:
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, FIFO_CLEAR_ABORT! ", g, c);
            code = static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_ABORT);
            return stop_code;
        // Only a push is stopped. Readers go on, so objects already queued can still be drained
        // after the input has been cut off.
        case ZV_VDEC_FIFO_STATUS_ABORT_PUSH:
            if (s == s_push) {
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, FIFO_PUSH_ABORT! ", g, c);
                code = static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_ABORT);
                return stop_code;
            }
            if (s == s_prefetch)
                VLOG_NOTICE("VdGrp=%d, VdChn=%d, prefetchable_num=%d, FIFO_PUSH_ABORT! ", g, c, sem_count(&f->prefetch_sem));
            return go_on;
        // After a reset, a push may go on and its PUSH state then replaces RESET, which opens the
        // FIFO to readers again. Until then pop and peek return ABORT, and so does a prefetch that
        // is just starting. A prefetch already past its wait is let through and relies on the
        // later num_of_objects test in take.
        case ZV_VDEC_FIFO_STATUS_RESET:
            if (s == s_push || (s == s_prefetch && after_wait)) return go_on;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, FIFO_STATUS_RESET!", g, c);
            code = static_cast<ZV_S32>(ZV_VDEC_INTER_ERR_ABORT);
            return stop_code;
        case ZV_VDEC_FIFO_STATUS_ABORT_POP:
            if (s != s_pop && s != s_peek) return go_on;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, FIFO_POP_ABORT!", g, c);
            // Clearing the state here makes the abort one-shot: this reader gets FLOW_END and the
            // next one starts normally. Peek counts as a reader for this state and for
            // ABORT_PREFETCH, so a peek can use up either of them.
            f->fifo_status = ZV_VDEC_FIFO_STATUS_INIT;
            code = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
            return stop_code;
        case ZV_VDEC_FIFO_STATUS_ABORT_PREFETCH:
            if (s != s_prefetch && s != s_peek) return go_on;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, FIFO_PREFETCH_ABORT!", g, c);
            f->fifo_status = ZV_VDEC_FIFO_STATUS_INIT;
            code = static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
            return stop_code;
        // INIT and the PUSH, PREFETCH, POP and PEEK marks land here. The sides share one status
        // word, so a pop may well wake to find PUSH in it, and that must not stop it.
        default:
            return go_on;
    }
}

// The timed wait: 0 when a count was taken; QUEUE_FULL or QUEUE_EMPTY on a time-out or failed
// try; OS on a failing call.
ZV_S32 timed_wait(ZV_VDEC_FIFO_T* f, sem_t* sem, ZV_S32 ms, side s) {
    const ZV_S32 timeout_code = static_cast<ZV_S32>(s == s_push ? ZV_ERR_VDEC_QUEUE_FULL : ZV_ERR_VDEC_QUEUE_EMPTY);
    const unsigned g = OWN_GRP(f), c = OWN_CHN(f);
    // ms selects the kind of wait: 0 tries once, any negative value waits without limit, and a
    // positive value is a time-out in milliseconds. Must be called without the spin lock, because
    // the threads that post these semaphores need that lock first.
    if (ms == 0) {
        if (sem_trywait(sem) == 0) return 0;
        if (errno != EAGAIN) {
            VLOG_CR("VdGrp=%d, VdChn=%d, sem_trywait failed! %d", g, c, errno);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        }
        if (s == s_pop)
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, sem_trywait failed! %d, s32MilliSec == 0", g, c, errno);
        else
            VLOG_WARN("VdGrp=%d, VdChn=%d, sem_trywait failed! %d, s32MilliSec == 0", g, c, errno);
        return timeout_code;
    }
    if (ms < 0) {
        // Sampled before the wait and used just for logging, so the enter and quit lines appear as
        // a pair and only when the thread was likely to sleep.
        const bool empty = sem_count(sem) == 0;
        if (empty) {
            if (s == s_pop)
                VLOG_INFO("VdGrp=%d, instance=%p, enter sem_wait", g, static_cast<void*>(f));
            else
                VLOG_DBG("VdGrp=%d, instance=%p, enter sem_wait", g, static_cast<void*>(f));
        }
        while (sem_wait(sem) != 0) {
            // A signal handler can interrupt the wait without a count having been taken, so the
            // wait starts over instead of being reported as an OS failure.
            if (errno == EINTR) continue;
            VLOG_CR("VdGrp=%d, VdChn=%d, sem_wait failed! %d", g, c, errno);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        }
        if (empty) {
            if (s == s_pop)
                VLOG_INFO("VdGrp=%d, instance=%p, quit sem_wait", g, static_cast<void*>(f));
            else
                VLOG_DBG("VdGrp=%d, instance=%p, quit sem_wait", g, static_cast<void*>(f));
        }
        return 0;
    }
    // The monotonic clock keeps the time-out right when the wall clock is changed. The deadline is
    // absolute, so going round the loop after EINTR does not lengthen the total wait.
    struct timespec start {}, deadline {};
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, clock_gettime failed! %d", g, c, errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    deadline.tv_sec = start.tv_sec + ms / 1000;
    deadline.tv_nsec = start.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    // Carries into the seconds, because tv_nsec must stay below one second for the wait to accept
    // it. With ms = 1500 and a start of 10 s + 700000000 ns, the sums are 11 s and 1200000000 ns,
    // which become 12 s and 200000000 ns. One carry is enough, as both parts are below a second.
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR) continue;
        if (errno == ETIMEDOUT) {
            VLOG_INFO("VdGrp=%d, VdChn=%d, wait timed out: start %ld.%09ld, deadline %ld.%09ld", g, c,
                      static_cast<long>(start.tv_sec), start.tv_nsec, static_cast<long>(deadline.tv_sec), deadline.tv_nsec);
            return timeout_code;
        }
        VLOG_CR("VdGrp=%d, VdChn=%d, sem_clockwait failed! %d", g, c, errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    return 0;
}

ZV_S32 check_out(ZV_VDEC_FIFO_T* f, ZV_VOID** object) {
    if (!object) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, NULL == object", OWN_GRP(f), OWN_CHN(f));
        return error_exit(f, static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR), false, false);
    }
    // The caller has to clear its pointer before every read. A leftover value is treated as an
    // error and puts the FIFO in the ERROR state, so a loop that reuses one variable must reset it
    // each time round.
    if (*object) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, *object != NULL", OWN_GRP(f), OWN_CHN(f));
        return error_exit(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR), false, false);
    }
    return 0;
}

// Shared path of prefetch, pop and peek.
ZV_S32 take(ZV_VDEC_FIFO_T* f, ZV_VOID** object, ZV_S32 ms, side s) {
    // Control goes check, lock, state test, mark as waiting, unlock, wait, lock, state test again,
    // read the slot. Only pop removes the object; prefetch uses up a prefetch count but leaves the
    // ring alone, and peek changes neither.
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    if ((rc = check_out(f, object)) != 0) return rc;
    if ((rc = lock(f)) != 0) return error_exit(f, rc, false, true);
    if (s == s_pop)
        VLOG_DBG("VdGrp=%d, instance=%p, pFifoOwnerName:%s fifo status:%s", OWN_GRP(f), static_cast<void*>(f),
                 owner(f).FifoName, ZV_VdecFifoStatusStr(static_cast<ZV_S32>(f->fifo_status)));
    ZV_S32 code = 0;
    check_outcome o = state_check(f, s, false, code);
    if (o == stop_error) return error_exit(f, code, false, true);
    if (o == stop_code) {
        unlock(f);
        return code;
    }
    if (s == s_prefetch && f->in_status == ZV_VDEC_FIFO_IN_STATUS_ABORT)
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, prefetchable_num=%d, FIFO_IN_STATUS_ABORT! ", OWN_GRP(f), OWN_CHN(f), -1);
    // Peek shares the pop semaphore and the pop waiting flag, so a pop abort wakes it as well. The
    // flag is a 0 or 1 mark, not a number of waiters.
    ZV_U32* waiting = s == s_prefetch ? &f->prefetch_waiting : &f->pop_waiting;
    sem_t* sem = s == s_prefetch ? &f->prefetch_sem : &f->pop_sem;
    f->fifo_status = s == s_prefetch ? ZV_VDEC_FIFO_STATUS_PREFETCH : s == s_pop ? ZV_VDEC_FIFO_STATUS_POP : ZV_VDEC_FIFO_STATUS_PEEK;
    *waiting = 1;
    // The flag is set under the lock before the wait begins. An abort that gets in between this
    // unlock and the wait sees the flag and posts, and the semaphore keeps that count, so the
    // wake-up is not lost.
    if ((rc = unlock(f)) != 0) return error_exit(f, rc, false, false);
    rc = timed_wait(f, sem, ms, s);
    if (rc != 0) {
        // The flag must drop on a time-out too, otherwise a later abort would post a count for a
        // thread that has gone. The state is not checked again on this path; the caller gets the
        // wait's own result.
        if (lock(f) == 0) {
            *waiting = 0;
            unlock(f);
        }
        if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_OS)) return error_exit(f, rc, false, false);
        return rc;
    }
    if (s == s_peek) sem_post(&f->pop_sem);  // a peek leaves the count as it was
    if ((rc = lock(f)) != 0) return error_exit(f, rc, false, true);
    *waiting = 0;
    if (s == s_pop) {
        const int popable = sem_count(&f->pop_sem), prefetchable = sem_count(&f->prefetch_sem);
        // Keeps the prefetch count from exceeding the objects left to pop. With two objects pushed
        // and none prefetched, both counts are 2; this pop lowers pop_sem to 1, so one prefetch
        // count is dropped. Had one object been prefetched already, both would now be 1 and
        // nothing would be dropped.
        if (prefetchable > popable) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, prefetchable_num=%d > popable_num=%d", OWN_GRP(f), OWN_CHN(f), prefetchable, popable);
            for (int i = 0; i < prefetchable - popable; ++i)
                if (sem_trywait(&f->prefetch_sem) != 0)
                    VLOG_NOTICE("VdGrp=%d, VdChn=%d, sem_trywait failed! ret:%di:%d, prefetchable_num:%d, popable_num:%d",
                                OWN_GRP(f), OWN_CHN(f), errno, i, prefetchable, popable);
        }
    }
    o = state_check(f, s, true, code);
    // For a pop with one object queued, the wait leaves the count at 0, and 0 + 1 <= 1 puts it
    // back for the next reader. With an empty ring the count came from an abort, 0 + 1 <= 0 fails
    // and the token is gone. Peek is left out because it has already posted its count back.
    if (o != go_on) {
        // A real object taken by the wait goes back; an abort's wake-up token does not.
        if (s != s_peek && static_cast<ZV_U32>(sem_count(sem)) + 1 <= f->num_of_objects) sem_post(sem);
        if (o == stop_error) return error_exit(f, code, false, true);
        unlock(f);
        return code;
    }
    // An abort can post just as its waiter times out, which leaves a count with no object behind
    // it. Without this test the next reader would return success with an empty slot.
    if (f->num_of_objects == 0) {  // a stale wake-up token, not an object
        unlock(f);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY);
    }
    *object = f->p_fobj_nodes[f->read_count % f->ring_size];
    // read_count keeps growing and the modulo turns it into a slot: with a ring of 3, a read_count
    // of 4 means slot 1 and the next pop reads slot 2. Clearing the slot drops the FIFO's pointer;
    // the object itself is not freed and is now the caller's to deal with.
    if (s == s_pop) {
        VLOG_DBG("VdGrp=%d, VdChn=%d, num_of_objects=%d, fifo_depth=%d.", OWN_GRP(f), OWN_CHN(f), f->num_of_objects, f->fifo_depth);
        f->p_fobj_nodes[f->read_count % f->ring_size] = nullptr;
        f->read_count += 1;
        f->num_of_objects -= 1;
        VLOG_DBG("VdGrp=%d, VdChn=%d, num_of_objects=%d, fifo_depth=%d.", OWN_GRP(f), OWN_CHN(f), f->num_of_objects, f->fifo_depth);
    }
    unlock(f);
    if (s == s_pop) {
        // Posted after num_of_objects went down, so a pusher let through by this count finds room
        // at its own depth test instead of returning QUEUE_FULL.
        sem_post(&f->push_sem);
        VLOG_DBG("VdGrp=%d, VdChn=%d: pushable_num:%d, num_of_objects=%d, fifo_depth=%d.", OWN_GRP(f), OWN_CHN(f),
                 sem_count(&f->push_sem), f->num_of_objects, f->fifo_depth);
    }
    return 0;
}

// Posts a side's semaphore once when its waiter is blocked on an empty count (lock held).
void wake(ZV_U32 waiting, sem_t* sem) {
    // A count above 0 needs no extra post: the waiter will get through by itself and meet the new
    // state in its second check. Posting anyway would leave a count that matches no object or free
    // slot.
    if (waiting && sem_count(sem) == 0) sem_post(sem);
}

ZV_S32 abort_side(ZV_VDEC_FIFO_T* f, ZV_U32 state, bool prefetch, bool pop, bool push, bool in_abort) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    if ((rc = lock(f)) != 0) return error_exit(f, rc, in_abort, true);
    VLOG_DBG("VdGrp=%d, fifo %p, status:%d %s %s", OWN_GRP(f), static_cast<void*>(f), state,
             ZV_VdecFifoStatusStr(static_cast<ZV_S32>(state)), owner(f).FifoName);
    // State first, posts second, all under one lock: a woken thread has to take this lock before
    // its second check, so it cannot read the old state. With nobody waiting nothing is posted,
    // and the state is left for the next operation to meet.
    f->fifo_status = state;
    if (in_abort) f->in_status = ZV_VDEC_FIFO_IN_STATUS_ABORT;
    if (prefetch) wake(f->prefetch_waiting, &f->prefetch_sem);
    if (pop) wake(f->pop_waiting, &f->pop_sem);
    if (push) wake(f->push_waiting, &f->push_sem);
    if ((rc = unlock(f)) != 0) return error_exit(f, rc, in_abort, false);
    return 0;
}

// A non-null out selects a read and a null out selects a write of value. word points into f and
// may be null only when f is null, where check_record returns before it is used. A write posts no
// semaphore, so threads already asleep stay asleep.
ZV_S32 set_word(ZV_VDEC_FIFO_T* f, ZV_U32* word, ZV_U32 value, ZV_U32* out) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    if ((rc = lock(f)) != 0) return rc;
    if (out)
        *out = *word;
    else
        *word = value;
    if ((rc = unlock(f)) != 0) return rc;
    VLOG_DBG("VdGrp=%d, fifo status:%d %s fifo reset ok", OWN_GRP(f), f->fifo_status,
             ZV_VdecFifoStatusStr(static_cast<ZV_S32>(f->fifo_status)));
    return 0;
}

}  // namespace

extern "C" {

ZV_S32 ZV_Vdec_Fifo_Init(ZV_U32 depth, ZV_VDEC_FIFO_T** instance, const ZV_VDEC_FIFO_INFO_T* pFifoInfo) {
    if (!pFifoInfo) {
        VLOG_ERR("NULL == pFifoInfo");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_VDEC_FIFO_OWNER_T* own = pFifoInfo->pstFifoOwner;
    if (!own) {
        VLOG_ERR("NULL == pFifoInfo->pstFifoOwner");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (!instance) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, NULL == instance", own->VdGrp, own->VdChn);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    // The caller's variable must start out null, which keeps a live FIFO from being overwritten
    // and leaked by a second Init.
    if (*instance) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, NULL != *instance", own->VdGrp, own->VdChn);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (depth == 0) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, fifo_depth == 0", own->VdGrp, own->VdChn);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_CONFIG);
    }
    auto* f = static_cast<ZV_VDEC_FIFO_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_FIFO_T)));
    if (!f) {
        VLOG_CR("malloc size:%d failed!", static_cast<int>(sizeof(ZV_VDEC_FIFO_T)));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    }
    f->verify_code = reinterpret_cast<uintptr_t>(f);
    f->ring_size = f->fifo_depth = depth;
    f->tag = pFifoInfo->u32Tag;
    // Only the pointer is stored, so the owner record must outlive the FIFO; nearly every log line
    // reads it.
    f->pst_fifo_owner = pFifoInfo->pstFifoOwner;
    f->p_fobj_nodes = static_cast<ZV_VOID**>(ZV_VdecSP_Calloc(depth, sizeof(ZV_VOID*)));
    if (!f->p_fobj_nodes) {
        VLOG_CR("VdGrp=%d, VdChn=%d, alloc mem size:%d failed!", own->VdGrp, own->VdChn,
                static_cast<int>(depth * sizeof(ZV_VOID*)));
        ZV_VdecSP_Free(f);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    }
    // stage counts the primitives already set up, so that a failure undoes exactly those. If
    // prefetch_sem fails, stage is 2: pop_sem and the lock are destroyed, prefetch_sem is not.
    // push_sem starts at depth because every slot is free, and the two reader semaphores start at
    // 0.
    int stage = 0, rc = pthread_spin_init(&f->lock, PTHREAD_PROCESS_PRIVATE);
    if (rc != 0) VLOG_CR("pthread_spin_init failed! %d", rc);
    if (rc == 0 && ++stage && sem_init(&f->pop_sem, 0, 0) != 0) rc = errno;
    if (rc == 0 && ++stage && sem_init(&f->prefetch_sem, 0, 0) != 0) rc = errno;
    if (rc == 0 && ++stage && sem_init(&f->push_sem, 0, depth) != 0) rc = errno;
    if (rc != 0) {
        if (stage > 0) VLOG_CR("sem_init failed! %d", rc);
        if (stage > 2) sem_destroy(&f->prefetch_sem);
        if (stage > 1) sem_destroy(&f->pop_sem);
        if (stage > 0) pthread_spin_destroy(&f->lock);
        ZV_VdecSP_Free(f->p_fobj_nodes);
        ZV_S32 free_rc = ZV_VdecSP_Free(f);
        return free_rc != 0 ? free_rc : static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    f->fifo_status = ZV_VDEC_FIFO_STATUS_INIT;
    f->in_status = ZV_VDEC_FIFO_IN_STATUS_INIT;
    *instance = f;
    VLOG_DBG("Fifo Init done! FifoName: %s, VdGrp=%d, VdChn=%d, verify_code:0x%llx, %p, fifo_depth:%d", own->FifoName,
             own->VdGrp, own->VdChn, static_cast<unsigned long long>(f->verify_code), static_cast<void*>(f), depth);
    return 0;
}

ZV_S32 ZV_Vdec_Fifo_DeInit(ZV_VDEC_FIFO_T** inst) {
    if (!inst) {
        VLOG_ERR("NULL == inst");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    }
    ZV_VDEC_FIFO_T* f = *inst;
    if (!f) {
        VLOG_ERR("NULL == instance");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    }
    // Nobody may be using the FIFO any more: no waiter is woken here, and destroying a semaphore
    // that a thread is blocked on is undefined in POSIX. Abort the sides and let their threads
    // leave first. Objects still queued are not released, just the array that points to them.
    if (lock(f) != 0) return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    f->fifo_status = ZV_VDEC_FIFO_STATUS_DEINIT;
    f->in_status = ZV_VDEC_FIFO_IN_STATUS_DEINIT;
    if (unlock(f) != 0) return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    sem_t* sems[] = {&f->pop_sem, &f->prefetch_sem, &f->push_sem};
    for (sem_t* s : sems)
        if (sem_destroy(s) != 0) {
            VLOG_CR("sem_destroy failed! %d", errno);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
        }
    int rc = pthread_spin_destroy(&f->lock);
    if (rc != 0) {
        VLOG_CR("pthread_spin_destroy failed! %d", rc);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    ZV_VdecSP_Free(f->p_fobj_nodes);
    ZV_VdecSP_Free(f);
    *inst = nullptr;
    return 0;
}

// Reports the free slots as counted by push_sem. The answer can be out of date on return, so a
// push that follows may still wait or time out. pushable is written only when there is room.
ZV_S32 ZV_Vdec_IsFifoFull(ZV_VDEC_FIFO_T* f, ZV_S32* pushable) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
    if (rc != 0) return rc;
    if ((rc = lock(f)) != 0) return rc;
    const int n = sem_count(&f->push_sem);
    if ((rc = unlock(f)) != 0) return rc;
    if (n == 0) {
        VLOG_DBG("VdGrp=%d, VdChn=%d, full! fifo depth:%d %s", OWN_GRP(f), OWN_CHN(f), f->fifo_depth, owner(f).FifoName);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_FULL);
    }
    if (pushable) *pushable = n;
    return 0;
}

ZV_S32 ZV_Vdec_IsFifoEmpty(ZV_VDEC_FIFO_T* f, ZV_S32* popable) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR));
    if (rc != 0) return rc;
    if ((rc = lock(f)) != 0) return rc;
    const int n = sem_count(&f->pop_sem);
    if (n == 0) {
        // With nothing left to pop, leftover prefetch counts refer to no object, so they are
        // drained here and a later prefetch does not run ahead on them. This query therefore
        // changes state, and popable stays unwritten when the FIFO is empty.
        const int pre = sem_count(&f->prefetch_sem);
        if (pre > 0) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, prefetchable_num=%d", OWN_GRP(f), OWN_CHN(f), pre);
            for (int i = 0; i < pre; ++i) (void)sem_trywait(&f->prefetch_sem);
        }
        unlock(f);
        VLOG_DBG("VdGrp=%d, VdChn=%d, empty! instance:%p, prefetchable_num:%d %s", OWN_GRP(f), OWN_CHN(f),
                 static_cast<void*>(f), pre, owner(f).FifoName);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY);
    }
    if ((rc = unlock(f)) != 0) return rc;
    if (popable) *popable = n;
    return 0;
}

// The FIFO keeps the pointer, not a copy, so the object must stay valid until it is popped and no
// longer used. Bad arguments set both status words to ERROR, while a time-out returns QUEUE_FULL
// and leaves the FIFO usable.
ZV_S32 ZV_Vdec_FifoPush(ZV_VDEC_FIFO_T* f, ZV_VOID* object, ZV_S32 ms) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    if (!f->pst_fifo_owner) {
        VLOG_ERR("NULL == instance->pst_fifo_owner");
        return error_exit(f, static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR), true, false);
    }
    if (!object) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, NULL == object", OWN_GRP(f), OWN_CHN(f));
        return error_exit(f, static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR), true, false);
    }
    if (ms < ZV_VDEC_WAITING_FOREVER) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, s32MilliSec:%d < ZV_VDEC_WAITING_FOREVER:%d", OWN_GRP(f), OWN_CHN(f), ms,
                 ZV_VDEC_WAITING_FOREVER);
        return error_exit(f, static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM), true, false);
    }
    if ((rc = lock(f)) != 0) return error_exit(f, rc, true, true);
    VLOG_DBG("VdGrp=%d, VdChn=%d, fifo status:%s", OWN_GRP(f), OWN_CHN(f), ZV_VdecFifoStatusStr(static_cast<ZV_S32>(f->fifo_status)));
    ZV_S32 code = 0;
    check_outcome o = state_check(f, s_push, false, code);
    if (o == stop_error) return error_exit(f, code, true, true);
    if (o == stop_code) {
        unlock(f);
        return code;
    }
    f->push_waiting = 1;
    f->fifo_status = ZV_VDEC_FIFO_STATUS_PUSH;
    if ((rc = unlock(f)) != 0) return error_exit(f, rc, true, false);
    rc = timed_wait(f, &f->push_sem, ms, s_push);
    if (rc != 0) {
        if (lock(f) == 0) {
            f->push_waiting = 0;
            unlock(f);
        }
        if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_OS)) return error_exit(f, rc, true, false);
        return rc;
    }
    if ((rc = lock(f)) != 0) return error_exit(f, rc, true, true);
    f->push_waiting = 0;
    o = state_check(f, s_push, true, code);
    // Free slots plus objects can never exceed the depth. With depth 4 and 3 objects, the wait
    // took the last slot: 0 + 3 + 1 <= 4, so it is posted back. With 4 objects the count was an
    // abort's token: 0 + 4 + 1 > 4, so it is dropped.
    if (o != go_on) {
        // A real free slot taken by the wait goes back; an abort's wake-up token does not.
        if (static_cast<ZV_U32>(sem_count(&f->push_sem)) + f->num_of_objects + 1 <= f->fifo_depth) sem_post(&f->push_sem);
        if (o == stop_error) return error_exit(f, code, true, true);
        unlock(f);
        return code;
    }
    if (f->num_of_objects >= f->fifo_depth) {  // a stale wake-up token, not a free slot
        unlock(f);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_FULL);
    }
    // The write position is derived from the read side, so no separate write index has to be kept
    // in step. With a ring of 4, read_count 6 and 3 objects, slots 2, 3 and 0 are in use and (6 +
    // 3) % 4 gives slot 1.
    f->p_fobj_nodes[(f->read_count + f->num_of_objects) % f->ring_size] = object;
    f->num_of_objects += 1;
    const ZV_U32 n = f->num_of_objects;
    unlock(f);
    // Posted only after the object is in the ring and counted, so a reader that gets through finds
    // it there.
    sem_post(&f->pop_sem);
    sem_post(&f->prefetch_sem);  // the prefetch view follows the pop count
    VLOG_DBG("VdGrp=%d, VdChn=%d: pushable_num:%d, num_of_objects=%d, fifo_depth=%d.", OWN_GRP(f), OWN_CHN(f),
             sem_count(&f->push_sem), n, f->fifo_depth);
    VLOG_DBG("VdGrp=%d, VdChn=%d: popable_num:%d, num_of_objects=%d, fifo_depth=%d.", OWN_GRP(f), OWN_CHN(f),
             sem_count(&f->pop_sem), n, f->fifo_depth);
    return 0;
}

ZV_S32 ZV_Vdec_isFifoPrefetchable(ZV_VDEC_FIFO_T* f, ZV_S32* prefetchable) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    if ((rc = lock(f)) != 0) return rc;
    const int n = sem_count(&f->prefetch_sem);
    if ((rc = unlock(f)) != 0) return rc;
    // Written before the empty test, so the caller gets the 0 along with QUEUE_EMPTY, unlike the
    // full and empty queries.
    if (prefetchable) *prefetchable = n;
    if (n == 0) {
        VLOG_INFO("VdGrp=%d, VdChn=%d, queue empty! instance:%p, num:%d %s", OWN_GRP(f), OWN_CHN(f), static_cast<void*>(f), n,
                  owner(f).FifoName);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY);
    }
    return 0;
}

ZV_S32 ZV_Vdec_FifoPrefetch(ZV_VDEC_FIFO_T* f, ZV_VOID** object, ZV_S32 ms) { return take(f, object, ms, s_prefetch); }
ZV_S32 ZV_Vdec_FifoPop(ZV_VDEC_FIFO_T* f, ZV_VOID** object, ZV_S32 ms) { return take(f, object, ms, s_pop); }
ZV_S32 ZV_Vdec_FifoPeek(ZV_VDEC_FIFO_T* f, ZV_VOID** object, ZV_S32 ms) { return take(f, object, ms, s_peek); }

// Zero means the record and the lock are in order and object is non-null. The ring is not
// searched.
ZV_S32 ZV_Vdec_Fifo_HasObject(ZV_VDEC_FIFO_T* f, const ZV_VOID* object) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    if ((rc = lock(f)) != 0) return rc;
    if ((rc = unlock(f)) != 0) return rc;
    if (!object) {
        VLOG_ERR("VdGrp=%d, VdChn=%d, NULL == object %s", OWN_GRP(f), OWN_CHN(f), owner(f).FifoName);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    return 0;
}

// Reads the ring's own count rather than a semaphore, so abort tokens do not distort it. Failures
// come back as -1, which callers must test before using the number.
ZV_S32 ZV_VdecFifo_GetFilledNum(ZV_VDEC_FIFO_T* f) {
    if (check_record(f, -1) != 0) return -1;
    if (lock(f) != 0) return -1;
    const ZV_S32 n = static_cast<ZV_S32>(f->num_of_objects);
    if (unlock(f) != 0) return -1;
    return n;
}

ZV_S32 ZV_Vdec_Fifo_SetAbort(ZV_VDEC_FIFO_T* f) { return abort_side(f, ZV_VDEC_FIFO_STATUS_ABORT, true, true, true, false); }
ZV_S32 ZV_Vdec_Fifo_PushAbort(ZV_VDEC_FIFO_T* f) { return abort_side(f, ZV_VDEC_FIFO_STATUS_ABORT_PUSH, false, false, true, true); }
ZV_S32 ZV_Vdec_Fifo_PrefetchAbort(ZV_VDEC_FIFO_T* f) {
    return abort_side(f, ZV_VDEC_FIFO_STATUS_ABORT_PREFETCH, true, false, false, false);
}
ZV_S32 ZV_Vdec_Fifo_PopAbort(ZV_VDEC_FIFO_T* f) { return abort_side(f, ZV_VDEC_FIFO_STATUS_ABORT_POP, false, true, false, false); }

ZV_S32 ZV_Vdec_Fifo_ClearAbort(ZV_VDEC_FIFO_T* f) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    VLOG_NOTICE("VdGrp=%d, VdChn=%d, fifo status:%d %s ZV_VDEC_FIFO_STATUS_CLEAR_ABORT", OWN_GRP(f), OWN_CHN(f), f->fifo_status,
                ZV_VdecFifoStatusStr(static_cast<ZV_S32>(f->fifo_status)));
    if ((rc = lock(f)) != 0) return rc;
    // This state still stops push, prefetch, pop and peek with ABORT, and no waiter is woken here.
    // Work resumes only after another status is written, for instance by StatusInit.
    f->fifo_status = ZV_VDEC_FIFO_STATUS_CLEAR_ABORT;
    return unlock(f);
}

ZV_S32 ZV_Vdec_Fifo_StatusInit(ZV_VDEC_FIFO_T* f) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    if ((rc = lock(f)) != 0) return error_exit(f, rc, true, true);
    // Compares the numeric order of the status values: only those above RESET go back to INIT,
    // while RESET and those below it stay. Reordering the status values would change which of them
    // this call clears.
    if (f->fifo_status > ZV_VDEC_FIFO_STATUS_RESET) {
        f->fifo_status = ZV_VDEC_FIFO_STATUS_INIT;
        f->in_status = ZV_VDEC_FIFO_IN_STATUS_INIT;
    }
    if ((rc = unlock(f)) != 0) return error_exit(f, rc, true, false);
    return 0;
}

ZV_S32 ZV_Vdec_FifoStatusGet(ZV_VDEC_FIFO_T* f, ZV_U32* status) {
    // Needed because set_word takes a null out as a request to write: without this test, a null
    // status would store 0 in fifo_status. A null f is left for check_record to report.
    if (f && !status) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    return set_word(f, f ? &f->fifo_status : nullptr, 0, status);
}
ZV_S32 ZV_Vdec_FifoStatusSet(ZV_VDEC_FIFO_T* f, ZV_U32 status) {
    return set_word(f, f ? &f->fifo_status : nullptr, status, nullptr);
}
ZV_S32 ZV_Vdec_FifoInStatusSet(ZV_VDEC_FIFO_T* f, ZV_U32 status) {
    return set_word(f, f ? &f->in_status : nullptr, status, nullptr);
}

// Drains by popping, so the push and prefetch counts are brought into line along with the ring.
// The popped pointers are dropped, not freed, so whoever owns the objects must track them
// elsewhere. In an ABORT or ERROR state with objects queued, the first pop fails and its code is
// returned.
ZV_S32 ZV_Vdec_FifoReset(ZV_VDEC_FIFO_T* f) {
    ZV_S32 rc = check_record(f, static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    if (rc != 0) return rc;
    const ZV_S32 count = ZV_VdecFifo_GetFilledNum(f);
    if (count < 0) {
        VLOG_NOTICE("get fifo count err. fifoCount:%d", count);
    } else {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, fifo status:%d %s fifo count %d ", OWN_GRP(f), OWN_CHN(f), f->fifo_status,
                    ZV_VdecFifoStatusStr(static_cast<ZV_S32>(f->fifo_status)), count);
        // The count taken beforehand bounds the loop, so a pusher running at the same time cannot
        // keep it going. The zero time-out means the drain never sleeps, and QUEUE_EMPTY or
        // FLOW_END ends it without counting as a failure.
        for (ZV_S32 left = count; left > 0; --left) {
            ZV_VOID* obj = nullptr;
            rc = ZV_Vdec_FifoPop(f, &obj, 0);
            if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_EMPTY) || rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END)) break;
            if (rc != 0) {
                VLOG_ERR("VdGrp=%d, VdChn=%d, fifo count %d, FIFO POP Ret:0x%x", OWN_GRP(f), OWN_CHN(f), left, rc);
                return rc;
            }
        }
    }
    VLOG_NOTICE("VdGrp=%d, fifo status:%d %s fifo reset ok", OWN_GRP(f), f->fifo_status,
                ZV_VdecFifoStatusStr(static_cast<ZV_S32>(f->fifo_status)));
    if ((rc = lock(f)) != 0) return rc;
    // Has to come last: a pop in the RESET state returns ABORT, and each successful pop writes POP
    // over the status. From here the next push brings the FIFO back into use.
    f->fifo_status = ZV_VDEC_FIFO_STATUS_RESET;
    return unlock(f);
}

}  // extern "C"
