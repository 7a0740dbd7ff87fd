// The raster buffer manager of the HEVC core (one input queue per post-processor channel) and
// the buffer queue slot picker.
#include <cstring>

#include "dwl.h"
#include "dwl_queue.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

// The channel's queue; null (logged) for a missing manager, a bad channel or no queue.
InputQueue* queue_of(RasterBufferMgr* m, ZV_U32 chn) {
    // chn is unsigned, so a negative channel id converted on the way in arrives as a huge number
    // and fails this same test.
    if (!m || chn > 2) {
        VLOG_ASSERT();
        return nullptr;
    }
    if (!m->queues[chn]) VLOG_CR("VdGrp=%d, VdChn=%d, no input queue", static_cast<int>(m->group), static_cast<int>(chn));
    return m->queues[chn];
}

}  // namespace

extern "C" {

// Copies the parameters into a new manager and makes the three channel queues only when
// raster_size is non-zero. With a zero raster_size the manager is still valid but has no queues;
// RbmChnInit can add them one channel at a time.
RasterBufferMgr* RbmInit(const RasterBufferParams* params, VdecOwnerInfo* pOwnerInfo) {
    if (!params || !pOwnerInfo) {
        VLOG_ASSERT();
        return nullptr;
    }
    auto* m = static_cast<RasterBufferMgr*>(DWLmalloc(sizeof(RasterBufferMgr)));
    if (!m) return nullptr;
    // Zeroing leaves all queue pointers null, which the other functions read as "this channel has
    // no queue".
    std::memset(m, 0, sizeof(*m));
    m->group = static_cast<ZV_U32>(pOwnerInfo->stModInfo.s32GrpId);
    m->count = params->count;
    m->dwl = params->dwl;
    m->flags = params->flags;
    if (params->raster_size)
        for (ZV_S32 c = 0; c < 3; ++c) {
            // The owner record is changed in place so that each queue is created under its own
            // channel id. After the loop the caller's record holds channel 2.
            pOwnerInfo->stModInfo.s32ChnId = c;
            m->queues[c] = InputQueueInit(static_cast<ZV_S32>(params->count), pOwnerInfo);
        }
    return m;
}

// Makes or remakes one channel's queue in an existing manager. The owner record is const here, so
// the caller must already have put the right channel id in it. Group, count, dwl and flags are one
// set for the whole manager, so this call replaces them for the other channels as well.
ZV_S32 RbmChnInit(RasterBufferMgr* m, const RasterBufferParams* params, const VdecOwnerInfo* pOwnerInfo, ZV_U32 chn) {
    if (!m || !params || !pOwnerInfo || chn > 2) {
        VLOG_ASSERT();
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    m->group = static_cast<ZV_U32>(pOwnerInfo->stModInfo.s32GrpId);
    m->count = params->count;
    m->dwl = params->dwl;
    m->flags = params->flags;
    if (params->raster_size) {
        if (m->queues[chn]) InputQueueRelease(m->queues[chn]);  // a queue made before is not leaked
        m->queues[chn] = InputQueueInit(static_cast<ZV_S32>(params->count), pOwnerInfo);
        // The slot was overwritten with null just above, so a failed init leaves the channel
        // without a queue, not with a pointer to the released one.
        if (!m->queues[chn]) return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    }
    return 0;
}

ZV_VOID RbmRelease(RasterBufferMgr* m) {
    if (!m) return;
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!m->queues[c]) continue;
        // 6 is binary 110: a manager that owns queues is expected to have bit 1 or bit 2 of flags
        // set.
        if ((m->flags & 6u) == 0) VLOG_ASSERT();
        InputQueueRelease(m->queues[c]);
        m->queues[c] = nullptr;
    }
    DWLfree(m);
}

// Releases one channel and keeps the manager. The slot is cleared afterwards, so a second call
// returns 0 and a later RbmRelease skips this channel.
ZV_U32 RbmChnRelease(RasterBufferMgr* m, ZV_U32 chn) {
    if (!m || chn > 2) {
        VLOG_ASSERT();
        return ZV_ERR_VDEC_NULL_PTR;
    }
    if (!m->queues[chn]) return 0;
    if ((m->flags & 6u) == 0) VLOG_ASSERT();
    const ZV_U32 rc = InputQueueRelease(m->queues[chn]);
    m->queues[chn] = nullptr;
    return rc;
}

// Does its own checks instead of going through queue_of, so a channel without a queue gives null
// with nothing logged.
DwlLinearBuf* RbmGetPpBuffer(RasterBufferMgr* m, ZV_VOID*, ZV_U32 chn) {
    if (!m || chn > 2 || !m->queues[chn]) return nullptr;
    return InputQueueGetBuffer(m->queues[chn], -1);
}

// Hands back a copy of the record. An all-zero record means there was nothing to release, which is
// also the answer when neither bit of mask 6 is set in flags.
DwlLinearBuf RbmNextReleaseBuffer(RasterBufferMgr* m, ZV_U32 chn) {
    DwlLinearBuf out;
    std::memset(&out, 0, sizeof(out));
    if (!m || chn > 2 || (m->flags & 6u) == 0 || !m->queues[chn]) return out;
    if (DwlLinearBuf* b = InputQueueGetBuffer(m->queues[chn], 0)) out = *b;
    return out;
}

ZV_U32 RbmAddPpBuffer(RasterBufferMgr* m, DwlLinearBuf* buffer, ZV_VOID*, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    return q ? InputQueueAddBuffer(q, buffer) : ZV_ERR_VDEC_NULL_PTR;
}

ZV_S32 RbmSetIQStatus(RasterBufferMgr* m, const VCDecBufferStatus* status, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    if (!q || !status) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    return ZV_InputQueueSetIQStatus(q, status->buffer, status->status);
}

ZV_U32 RbmIsIQFree(RasterBufferMgr* m, const DwlLinearBuf* buffer, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    return q ? ZV_InputQueueIsIQFree(q, buffer) : 0;
}

ZV_U32 RbmReturnPpBuffer(RasterBufferMgr* m, const DwlLinearBuf* buffer, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    // The buffer must be checked before the log call below, which reads its BlkId and qid.
    if (!q || !buffer) return ZV_ERR_VDEC_NULL_PTR;
    VLOG_DBG("VdGrp=%d, VdChn=%d, BlkId=0x%x, qid=%d, Before InputQueueReturnBuffer", static_cast<int>(m->group),
             static_cast<int>(chn), buffer->BlkId, static_cast<int>(buffer->qid));
    return InputQueueReturnBuffer(q, buffer);
}

ZV_S32 RbmSetPpBufAsUsed(RasterBufferMgr* m, const DwlLinearBuf* buffer, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    if (!q) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    InputQueueSetBufAsUsed(q, buffer);
    return 0;
}

ZV_S32 RbmReturnAllPpBuffer(RasterBufferMgr* m, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    if (!q) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    InputQueueReturnAllBuffer(q);
    return 0;
}

ZV_U32 RbmResetChn(RasterBufferMgr* m, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    return q ? InputQueueReset(q) : ZV_ERR_VDEC_NULL_PTR;
}

ZV_S32 RbmWaitNotUsed(RasterBufferMgr* m, ZV_U32 chn) {
    InputQueue* q = queue_of(m, chn);
    if (!q) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    InputQueueWaitNotUsed(q);
    return 0;
}

// Like RbmClearAbort, does nothing and logs nothing when the manager or queue is missing.
ZV_VOID RbmSetAbort(RasterBufferMgr* m, ZV_U32 chn) {
    if (m && chn <= 2 && m->queues[chn]) InputQueueSetAbort(m->queues[chn]);
}

ZV_VOID RbmClearAbort(RasterBufferMgr* m, ZV_U32 chn) {
    if (m && chn <= 2 && m->queues[chn]) InputQueueClearAbort(m->queues[chn]);
}

// ---- buffer queue ----

namespace {
// Wipes the whole state without freeing anything, so it must not run on a queue that still owns
// its arrays. Size 0 succeeds with no arrays and queue_size 0, and the pickers then answer 0.
ZV_U32 setup(BqueueState* bq, ZV_U32 size) {
    if (!bq) {
        VLOG_ASSERT();
        return 1;
    }
    std::memset(bq, 0, sizeof(*bq));
    if (size == 0) return 0;
    if (size > BQUEUE_MAX_SLOTS) {  // the arrays hold 16 slots
        VLOG_CR("buffer queue of %u slots, at most %u", size, BQUEUE_MAX_SLOTS);
        return 1;
    }
    // Allocated for the maximum number of slots, not for size, because BqueueForget and the
    // marking functions check a slot only against BQUEUE_MAX_SLOTS.
    bq->age = static_cast<ZV_U32*>(DWLmalloc(BQUEUE_MAX_SLOTS * sizeof(ZV_U32)));
    if (!bq->age) return 1;
    std::memset(bq->age, 0, BQUEUE_MAX_SLOTS * sizeof(ZV_U32));
    // Starting at 1 lets a first pick with b_pic set store counter - 1 = 0 without wrapping below
    // zero.
    bq->counter = 1;
    bq->queue_size = size;
    return 0;
}
bool is_ref(ZV_U32 i, ZV_U32 r0, ZV_U32 r1, ZV_U32 r2) { return i == r0 || i == r1 || i == r2; }
// Stamps the chosen slot so that a b_pic slot ranks as older than the last anchor. Example: with
// counter 5, an anchor in slot 2 gets age 5 and counter becomes 6. A b_pic in slot 3 then gets age
// 5 and lifts slot 2 to 6, so slot 3 is reused first.
void picked(BqueueState* bq, ZV_U32 slot, ZV_U32 b_pic) {
    if (b_pic) {
        bq->age[slot] = bq->counter - 1;
        if (bq->last_anchor < BQUEUE_MAX_SLOTS) ++bq->age[bq->last_anchor];
    } else {
        bq->age[slot] = bq->counter;
        bq->last_anchor = slot;
    }
    ++bq->counter;
}
}  // namespace

ZV_U32 BqueueSetup(BqueueState* bq, ZV_U32 size) { return setup(bq, size); }

// Adds the lock, the condition variable and the in_use array to the basic setup. For size 0 it
// returns before creating them; in_use stays null, and the other functions take that as the sign
// that there is no mutex to lock.
ZV_U32 BqueueSetup2(BqueueState* bq, ZV_U32 size) {
    const ZV_U32 rc = setup(bq, size);
    if (rc != 0 || size == 0) return rc;
    bq->abort_flag = 0;
    pthread_mutex_init(&bq->mutex, nullptr);
    pthread_cond_init(&bq->buf_release_cv, nullptr);
    bq->in_use = static_cast<ZV_U32*>(DWLmalloc(BQUEUE_MAX_SLOTS * sizeof(ZV_U32)));
    if (!bq->in_use) {
        pthread_mutex_destroy(&bq->mutex);
        pthread_cond_destroy(&bq->buf_release_cv);
        DWLfree(bq->age);
        bq->age = nullptr;
        return 1;
    }
    std::memset(bq->in_use, 0, BQUEUE_MAX_SLOTS * sizeof(ZV_U32));
    return 0;
}

ZV_VOID BqueueTeardown(BqueueState* bq) {
    if (!bq) return;
    DWLfree(bq->age);
    bq->age = nullptr;
    bq->queue_size = 0;
    bq->last_anchor = 0;
}

// A non-null in_use proves the mutex and condition variable exist, so a repeated call does not
// destroy them twice. No thread may still be waiting on them, since destroying a condition
// variable with waiters is undefined in POSIX.
ZV_VOID BqueueTeardown2(BqueueState* bq) {
    if (!bq) return;
    BqueueTeardown(bq);
    if (bq->in_use) {
        DWLfree(bq->in_use);
        bq->in_use = nullptr;
        pthread_mutex_destroy(&bq->mutex);
        pthread_cond_destroy(&bq->buf_release_cv);
    }
}

// Takes the slot with the lowest age that is not one of the three references. The strict
// comparison lets the lowest index win a tie: ages 3, 1, 4, 1 with slot 1 referenced give slot 3.
// It ignores in_use and takes no lock. A return of 0 can mean slot 0 or that nothing could be
// picked.
ZV_U32 BqueuePick(BqueueState* bq, ZV_U32 r0, ZV_U32 r1, ZV_U32 r2, ZV_U32 b_pic) {
    if (!bq || bq->queue_size == 0 || !bq->age) return 0;
    ZV_U32 best = BQUEUE_UNUSED, bound = 0x40000000u;
    for (ZV_U32 i = 0; i < bq->queue_size; ++i)
        if (!is_ref(i, r0, r1, r2) && bq->age[i] < bound) {
            bound = bq->age[i];
            best = i;
        }
    if (best == BQUEUE_UNUSED) return 0;
    picked(bq, best, b_pic);
    return best;
}

// Returns the first unreferenced slot that is not in use. If all of those are busy, it settles on
// the one with the lowest age and blocks until that particular slot is released, even if another
// becomes free sooner.
ZV_U32 BqueueNext2(BqueueState* bq, ZV_U32 r0, ZV_U32 r1, ZV_U32 r2, ZV_U32 b_pic) {
    if (!bq || bq->queue_size == 0 || !bq->age) return 0;
    ZV_U32 best = BQUEUE_UNUSED, bound = 0x40000000u;
    for (ZV_U32 i = 0; i < bq->queue_size; ++i) {
        if (is_ref(i, r0, r1, r2)) continue;
        if (!bq->in_use) break;
        pthread_mutex_lock(&bq->mutex);
        // While an abort is pending no slot counts as free, so the loop ends with the oldest
        // candidate and the abort is seen before the wait.
        const bool free_now = !bq->in_use[i] && !bq->abort_flag;
        pthread_mutex_unlock(&bq->mutex);
        if (free_now) {
            best = i;
            break;
        }
        if (bq->age[i] < bound) {
            bound = bq->age[i];
            best = i;
        }
    }
    if (best == BQUEUE_UNUSED || !bq->in_use) return 0;
    pthread_mutex_lock(&bq->mutex);
    bool aborted = bq->abort_flag != 0;
    // The condition is tested again after each wake-up, because the broadcast may concern another
    // slot and condition variables can wake without cause.
    while (!aborted && bq->in_use[best]) {
        VLOG_DBG("before pthread_cond_wait(&bq->buf_release_cv");
        pthread_cond_wait(&bq->buf_release_cv, &bq->mutex);
        VLOG_DBG("after pthread_cond_wait(&bq->buf_release_cv");
        aborted = bq->abort_flag != 0;
    }
    pthread_mutex_unlock(&bq->mutex);
    // An abort is reported by a value that cannot be a slot number, and the ages and counter stay
    // as they were.
    if (aborted) return 0xFFFFFFFFu;
    // The pick only updates the ages. The slot still counts as free until BqueueMarkUsed is called
    // for it.
    picked(bq, best, b_pic);
    return best;
}

ZV_VOID BqueueForget(BqueueState* bq, ZV_U32 slot) {
    if (!bq || !bq->age || slot >= BQUEUE_MAX_SLOTS) {
        VLOG_ASSERT();
        return;
    }
    // Age 0 is the lowest possible, so the slot becomes a first choice for the next pick by age.
    bq->age[slot] = 0;
}

ZV_VOID BqueueMarkUsed(BqueueState* bq, ZV_U32 slot) {
    if (!bq || !bq->in_use || slot >= BQUEUE_MAX_SLOTS) {
        VLOG_ASSERT();
        return;
    }
    pthread_mutex_lock(&bq->mutex);
    bq->in_use[slot] = 1;
    pthread_mutex_unlock(&bq->mutex);
}

ZV_VOID BqueueMarkReleased(BqueueState* bq, ZV_U32 slot) {
    if (!bq || !bq->in_use || slot >= BQUEUE_MAX_SLOTS) {
        VLOG_ASSERT();
        return;
    }
    pthread_mutex_lock(&bq->mutex);
    bq->in_use[slot] = 0;
    // Waiters may be blocked on different slots, so all are woken; a single signal could reach one
    // whose slot is still in use.
    pthread_cond_broadcast(&bq->buf_release_cv);
    pthread_mutex_unlock(&bq->mutex);
}

// Blocks until the slot is released or an abort comes. A pending abort gives 1 even when the slot
// is already free, and so do bad arguments.
ZV_U32 BqueueWaitFree(BqueueState* bq, ZV_U32 slot) {
    if (!bq || !bq->in_use || slot >= BQUEUE_MAX_SLOTS) {
        VLOG_ASSERT();
        return 1;
    }
    pthread_mutex_lock(&bq->mutex);
    while (bq->in_use[slot] && !bq->abort_flag) pthread_cond_wait(&bq->buf_release_cv, &bq->mutex);
    const ZV_U32 aborted = bq->abort_flag ? 1 : 0;
    pthread_mutex_unlock(&bq->mutex);
    return aborted;
}

// Waits slot by slot and drops the lock in between, so the result covers the whole queue only if
// no slot is marked used meanwhile.
ZV_U32 BqueueWaitAllFree(BqueueState* bq) {
    if (!bq || !bq->in_use) {
        VLOG_ASSERT();
        return 1;
    }
    for (ZV_U32 i = 0; i < bq->queue_size; ++i)
        if (BqueueWaitFree(bq, i)) return 1;
    return 0;
}

// The flag stays set after the waiters wake, so later waits return at once until BqueueResume or
// BqueueClear resets it.
ZV_VOID BqueueAbort(BqueueState* bq) {
    if (!bq || !bq->in_use) return;
    pthread_mutex_lock(&bq->mutex);
    bq->abort_flag = 1;
    pthread_cond_broadcast(&bq->buf_release_cv);
    pthread_mutex_unlock(&bq->mutex);
}

ZV_VOID BqueueResume(BqueueState* bq) {
    if (!bq || !bq->in_use) return;
    pthread_mutex_lock(&bq->mutex);
    bq->abort_flag = 0;
    pthread_mutex_unlock(&bq->mutex);
}

ZV_VOID BqueueClear(BqueueState* bq) {
    if (!bq || !bq->age || !bq->in_use) return;
    pthread_mutex_lock(&bq->mutex);
    std::memset(bq->age, 0, BQUEUE_MAX_SLOTS * sizeof(ZV_U32));
    std::memset(bq->in_use, 0, BQUEUE_MAX_SLOTS * sizeof(ZV_U32));
    // Ages only have meaning relative to counter, so both restart together.
    bq->counter = 1;
    bq->last_anchor = 0;
    bq->abort_flag = 0;
    pthread_mutex_unlock(&bq->mutex);
}

}  // extern "C"
