// The kit FIFO and the per-channel input queue of output picture buffers.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dwl.h"
#include "dwl_queue.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

// Provides a blocking ring FIFO of object pointers and, on top of it, a queue that lends out
// picture buffer records and takes them back. InputQueueAddBuffer copies a record into the queue
// and pushes a pointer to that copy, InputQueueGetBuffer pops it, and the return functions push it
// again. Flags beside the records tell where a buffer is: buffer_in_fifo and enIQStatus under
// queue_mutex, buffer_used under used_mutex. An abort or reset wakes the waiters of both layers
// and lasts until InputQueueClearAbort. Queues are also registered by group and channel for
// cdcIQ_BufGet.
#define D(v) static_cast<int>(v)

int grp_of(const VdecOwnerInfo& o) { return o.stModInfo.s32GrpId; }
int chn_of(const VdecOwnerInfo& o) { return o.stModInfo.s32ChnId; }

// Holds the mutex for a scope, so the early returns below release it. Copying is disabled because
// a copy would unlock a second time.
struct fifo_lock {
    FifoInstance* f;
    explicit fifo_lock(FifoInstance* x) : f(x) { pthread_mutex_lock(&f->mutex); }
    ~fifo_lock() { pthread_mutex_unlock(&f->mutex); }
    fifo_lock(const fifo_lock&) = delete;
    fifo_lock& operator=(const fifo_lock&) = delete;
};

// The module-wide table of input queues by group (0..31) and channel.
std::mutex s_registry_mtx;
// The entries do not own their queues: InputQueueInit stores one, InputQueueDeinit clears it
// before freeing the queue, and a reader keeps s_registry_mtx for as long as it uses the pointer.
InputQueue* s_registry[IQ_REGISTRY_GROUPS][IQ_REGISTRY_CHANNELS];

// The signs are checked before the casts, since a negative id would become a large unsigned one. A
// queue with an owner out of range still works but cannot be found by cdcIQ_BufGet.
bool registrable(const VdecOwnerInfo& o) {
    return grp_of(o) >= 0 && static_cast<ZV_U32>(grp_of(o)) < IQ_REGISTRY_GROUPS && chn_of(o) >= 0 &&
           static_cast<ZV_U32>(chn_of(o)) < IQ_REGISTRY_CHANNELS;
}

// The index of a buffer record of the queue, or -1 (logged) when it is none of its records.
int index_of(const InputQueue* q, const DwlLinearBuf* b) {
    if (!q || !b || b->qid < 0 || static_cast<ZV_U32>(b->qid) >= MAX_PIC_BUFFERS) {
        VLOG_ASSERT();
        return -1;
    }
    return b->qid;
}

}  // namespace

extern "C" {

// *instance is written on success only. The object count, tail and wakes start at 0 through the
// zeroed allocation.
ZV_U32 FifoInit(ZV_U32 num_of_slots, FifoInstance** instance, const VdecOwnerInfo* pOwnerInfo) {
    if (!pOwnerInfo) {
        VLOG_CR("pOwnerInfo == NULL\n");
        return FIFO_NULL;
    }
    if (!instance || num_of_slots == 0) {
        VLOG_ASSERT();
        return FIFO_NULL;
    }
    auto* f = static_cast<FifoInstance*>(DWLcalloc(1, sizeof(FifoInstance)));
    if (!f) {
        VLOG_CR("DWLcalloc FAILED! %ld", static_cast<long>(sizeof(FifoInstance)));
        return FIFO_ERROR_MEMALLOC;
    }
    f->nodes = static_cast<FifoObject*>(DWLcalloc(num_of_slots, sizeof(FifoObject)));
    if (!f->nodes) {
        VLOG_CR("DWLcalloc FAILED! %ld", static_cast<long>(num_of_slots * sizeof(FifoObject)));
        DWLfree(f);
        return FIFO_ERROR_MEMALLOC;
    }
    pthread_mutex_init(&f->mutex, nullptr);
    pthread_cond_init(&f->not_empty, nullptr);
    pthread_cond_init(&f->not_full, nullptr);
    f->num_of_slots = num_of_slots;
    f->enCdcFifoSts = FIFO_STS_NORMAL;
    f->owner = *pOwnerInfo;
    *instance = f;
    return 0;
}

// Appends an object and wakes one popper. With non_blocking == 1 a full FIFO returns at once,
// other values wait for a slot. A push during a reset still goes in; the states above
// FIFO_STS_RESET refuse it.
ZV_U32 FifoPush(FifoInstance* f, FifoObject object, ZV_U32 non_blocking) {
    if (!f) {
        VLOG_ASSERT();
        return ZV_ERR_VDEC_NULL_PTR;
    }
    fifo_lock lock(f);
    // This snapshot reveals a reset that was set and cleared again before the waiter got the mutex
    // back. The state alone would look normal by then and the wait would go on.
    const ZV_U32 wakes = f->wakes;
    for (;;) {
        if (f->enCdcFifoSts > FIFO_STS_RESET) return ZV_VDEC_INTER_ERR_ABORT;
        if (f->num_of_objects < f->num_of_slots) break;
        // full: a non-blocking push, or a blocked one a reset woke, finds no slot
        if (non_blocking == 1 || f->wakes != wakes) return FIFO_FULL;
        pthread_cond_wait(&f->not_full, &f->mutex);
    }
    if (f->enCdcFifoSts == FIFO_STS_RESET)
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, push while reset", grp_of(f->owner), chn_of(f->owner));
    // tail marks the oldest object and new ones go behind the last. With 4 slots, tail = 3 and 2
    // objects, slots 3 and 0 are taken and this one goes to (2 + 3) % 4 = 1.
    f->nodes[(f->num_of_objects + f->tail) % f->num_of_slots] = object;
    ++f->num_of_objects;
    pthread_cond_signal(&f->not_empty);
    return 0;
}

// Takes the oldest object. The result of a reset depends on timing: a pop that arrives while it
// stands gets FIFO_ABORT, one that was already waiting gets FIFO_RESET_WAKE. *object is written on
// success only.
ZV_U32 FifoPop(FifoInstance* f, FifoObject* object, ZV_U32 non_blocking) {
    if (!f || !object) {
        VLOG_ASSERT();
        return FIFO_NULL;
    }
    fifo_lock lock(f);
    if (f->enCdcFifoSts != FIFO_STS_NORMAL) {
        VLOG_NOTICE("[EOF] VdGrp=%d, VdChn=%d, enCdcFifoSts RET", grp_of(f->owner), chn_of(f->owner));
        return FIFO_ABORT;
    }
    // The objects are counted under the lock the abort and the reset take: a wake-up is never
    // lost to them, nor an object's count (a semaphore's count once was, and the FIFO then held a
    // buffer that no pop could reach).
    const ZV_U32 wakes = f->wakes;
    for (;;) {
        // On the first pass the state is known to be normal, so these two tests matter after a
        // wait, which lets go of the mutex.
        if (f->enCdcFifoSts == FIFO_STS_ABORT || f->enCdcFifoSts == FIFO_STS_RELEASED) return FIFO_ABORT;
        if (f->enCdcFifoSts == FIFO_STS_RESET) return FIFO_RESET_WAKE;
        if (f->num_of_objects > 0) break;
        if (non_blocking == 1) return FIFO_EMPTY;
        if (f->wakes != wakes) return FIFO_RESET_WAKE;  // a reset came and was cleared meanwhile
        pthread_cond_wait(&f->not_empty, &f->mutex);
    }
    *object = f->nodes[f->tail % f->num_of_slots];
    --f->num_of_objects;
    ++f->tail;
    pthread_cond_signal(&f->not_full);
    return 0;
}

// Gives 0 outside the normal state although the objects are still stored; they count again after
// FifoClearAbort. A null FIFO gives 0xFFFFFFFF, which keeps it apart from an empty one.
ZV_U32 FifoCount(FifoInstance* f) {
    if (!f) return 0xFFFFFFFFu;
    fifo_lock lock(f);
    return f->enCdcFifoSts == FIFO_STS_NORMAL ? f->num_of_objects : 0;
}

// Compares pointers, from the oldest object on. Outside the normal state the answer is 0 whatever
// is stored.
ZV_U32 FifoHasObject(FifoInstance* f, FifoObject object) {
    if (!f) return 0;
    fifo_lock lock(f);
    if (f->enCdcFifoSts != FIFO_STS_NORMAL) return 0;
    for (ZV_U32 i = 0; i < f->num_of_objects; ++i)
        if (f->nodes[(f->tail + i) % f->num_of_slots] == object) return 1;
    return 0;
}

namespace {
// Sets the state and wakes every waiter, under the FIFO's lock.
void set_state_and_wake(FifoInstance* f, ZV_U32 state) {
    fifo_lock lock(f);
    f->enCdcFifoSts = state;
    // Changes under the same lock as the state, so a waiter sees both together. Both conditions
    // are broadcast because pushers and poppers sleep on different ones.
    ++f->wakes;
    pthread_cond_broadcast(&f->not_empty);
    pthread_cond_broadcast(&f->not_full);
}
}  // namespace

ZV_U32 FifoSetAbort(FifoInstance* f) {
    if (!f) return ZV_ERR_VDEC_NULL_PTR;
    set_state_and_wake(f, FIFO_STS_ABORT);
    return 0;
}

// Ends a reset as well as an abort and keeps the stored objects. wakes stays raised, so a waiter
// that has not run yet can still tell that it was interrupted.
ZV_U32 FifoClearAbort(FifoInstance* f) {
    if (!f) return ZV_ERR_VDEC_NULL_PTR;
    fifo_lock lock(f);
    f->enCdcFifoSts = FIFO_STS_NORMAL;
    return 0;
}

ZV_U32 FifoReset(FifoInstance* f) {
    if (!f) return ZV_ERR_VDEC_NULL_PTR;
    set_state_and_wake(f, FIFO_STS_RESET);
    return 0;
}

// Frees the slot array and the FIFO but not the objects, which stay with whoever pushed them.
// Other threads must be done with f, as its mutex and conditions are destroyed here.
ZV_U32 FifoRelease(FifoInstance* f) {
    if (!f) return ZV_ERR_VDEC_NULL_PTR;
    set_state_and_wake(f, FIFO_STS_RELEASED);
    pthread_cond_destroy(&f->not_empty);
    pthread_cond_destroy(&f->not_full);
    pthread_mutex_destroy(&f->mutex);
    DWLfree(f->nodes);
    DWLfree(f);
    return 0;
}

// ---- input queue ----

InputQueue* InputQueueInit(ZV_S32 count, const VdecOwnerInfo* pOwnerInfo) {
    if (count < 0) VLOG_ASSERT();
    if (!pOwnerInfo) {
        VLOG_CR("pOwnerInfo == NULL\n");
        return nullptr;
    }
    auto* q = static_cast<InputQueue*>(DWLcalloc(1, sizeof(InputQueue)));
    if (!q) {
        VLOG_CR("DWLcalloc FAILED! %ld", static_cast<long>(sizeof(InputQueue)));
        return nullptr;
    }
    // The capacity is fixed and the FIFO gets as many slots, so each record has room as long as it
    // is queued once at a time, which buffer_in_fifo sees to.
    q->max_buffers = MAX_PIC_BUFFERS;
    // sync records which primitives exist: bit 0 for used_mutex with used_cond, bit 1 for
    // queue_mutex. InputQueueDeinit goes by these bits and can therefore clean up a half-built
    // queue.
    if (pthread_mutex_init(&q->used_mutex, nullptr) == 0) {
        if (pthread_cond_init(&q->used_cond, nullptr) == 0) q->sync |= 1u;
        else pthread_mutex_destroy(&q->used_mutex);
    }
    q->owner = *pOwnerInfo;
    if (!(q->sync & 1u) || FifoInit(MAX_PIC_BUFFERS, &q->fifo, &q->owner) != 0) {
        InputQueueDeinit(q);
        VLOG_CR("FifoInit FAILED!");
        return nullptr;
    }
    if (pthread_mutex_init(&q->queue_mutex, nullptr) != 0) {
        InputQueueDeinit(q);
        VLOG_CR("pthread_mutex_init FAILED!");
        return nullptr;
    }
    q->sync |= 2u;
    // Registration comes last, so a lookup cannot meet a queue whose mutexes or FIFO are not
    // ready. A later queue of the same group and channel replaces the entry.
    if (registrable(q->owner)) {
        std::lock_guard<std::mutex> lock(s_registry_mtx);
        s_registry[grp_of(q->owner)][chn_of(q->owner)] = q;
    }
    return q;
}

ZV_U32 InputQueueAddBuffer(InputQueue* q, DwlLinearBuf* buffer) {
    if (!q || !buffer) {
        VLOG_ASSERT();
        return ZV_ERR_VDEC_NULL_PTR;
    }
    pthread_mutex_lock(&q->queue_mutex);
    if (q->n_buffers >= MAX_PIC_BUFFERS) {  // no slot left: the caller's record stays as it is
        pthread_mutex_unlock(&q->queue_mutex);
        VLOG_ASSERT();
        VLOG_ERR("VdGrp=%d, q->n_buffers:%d, MAX_PIC_BUFFERS:%d, ret:%s", grp_of(q->owner), D(q->n_buffers),
                 D(MAX_PIC_BUFFERS), VCDecRetStr(static_cast<ZV_S32>(FIFO_FULL)));
        return FIFO_FULL;
    }
    const ZV_U32 i = q->n_buffers;
    // The caller's record gets the index too, because later calls find the queue's own copy by the
    // qid of the record passed in.
    buffer->qid = static_cast<ZV_S32>(i);
    buffer->BlkStatus = DWL_BLK_ADD_IQ;
    q->buffers[i] = *buffer;
    // The FIFO holds the address of the array element, not of the caller's record. queue_mutex
    // stays locked until flag and count are updated, so a thread that pops the record at once
    // cannot clear the flag before it is set.
    const ZV_U32 rc = FifoPush(q->fifo, &q->buffers[i], 1);
    if (rc == 0) {
        q->buffer_in_fifo[i] = 1;
        ++q->n_buffers;
    } else {
        VLOG_ERR("VdGrp=%d, q->n_buffers:%d, MAX_PIC_BUFFERS:%d, ret:%s", grp_of(q->owner), D(q->n_buffers),
                 D(MAX_PIC_BUFFERS), VCDecRetStr(static_cast<ZV_S32>(rc)));
    }
    pthread_mutex_unlock(&q->queue_mutex);
    return rc;
}

// Lends out a pointer to the queue's own record, which the caller must not free. A wait_count of 0
// tries once, a positive one sleeps between tries, and a negative one blocks. With 5 there are up
// to six tries and five sleeps before null is returned.
DwlLinearBuf* InputQueueGetBuffer(InputQueue* q, ZV_S32 wait_count) {
    if (!q) {
        VLOG_ASSERT();
        return nullptr;
    }
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_U32 n = q->n_buffers;
    pthread_mutex_unlock(&q->queue_mutex);
    // With no buffer added there is none to wait for, so even a negative wait_count returns null
    // here.
    if (n == 0) return nullptr;
    const int grp = grp_of(q->owner);
    FifoObject obj = nullptr;
    ZV_S32 left = wait_count;
    for (;;) {
        // queue_mutex is not held over the pop or the sleeps, because the functions that return a
        // buffer need it to push.
        const ZV_U32 rc = FifoPop(q->fifo, &obj, 1);
        if (rc == 0) break;
        if (rc == FIFO_EMPTY) {
            if (left == 0) return nullptr;
            if (left > 0) {
                ZV_SYS_Usleep(1000);
                --left;
                continue;
            }
            VLOG_DBG("[CDC_BUF] VdGrp=%d, VdChn=%d, blocked waiting for free one", grp, chn_of(q->owner));
            const ZV_U32 r2 = FifoPop(q->fifo, &obj, 0);
            if (r2 != 0) {
                VLOG_NOTICE("[inputqueue] VdGrp=%d, FifoPop FIFO_ABORT, pstObj:%p", grp, obj);
                return nullptr;
            }
            break;
        }
        if (rc == FIFO_ABORT) VLOG_DBG("VdGrp=%d, FIFO_ABORT", grp);
        else if (rc == FIFO_RESET_WAKE) VLOG_DBG("VdGrp=%d, CDC_FIFO_RESET", grp);
        return nullptr;
    }
    if (!obj) {
        VLOG_WARN("[inputqueue] VdGrp=%d, FifoPop pstObj == NULL", grp);
        return nullptr;
    }
    auto* b = static_cast<DwlLinearBuf*>(obj);
    pthread_mutex_lock(&q->queue_mutex);
    b->BlkStatus = DWL_BLK_BORROW;
    if (b->qid >= 0 && static_cast<ZV_U32>(b->qid) < q->n_buffers) q->buffer_in_fifo[b->qid] = 0;
    pthread_mutex_unlock(&q->queue_mutex);
    return b;
}

// Gives a buffer back unless the output side holds it. The argument serves just for its qid; what
// goes into the FIFO is the queue's own record.
ZV_U32 InputQueueReturnBuffer(InputQueue* q, const DwlLinearBuf* buffer) {
    if (!q || !buffer) {
        VLOG_ASSERT();
        return ZV_ERR_VDEC_NULL_PTR;
    }
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_S32 i = buffer->qid;
    if (i < 0 || static_cast<ZV_U32>(i) >= q->n_buffers) {
        const ZV_U32 n = q->n_buffers;
        pthread_mutex_unlock(&q->queue_mutex);
        VLOG_CR("VdGrp=%d, invalid param. index:%d > n_buffers:%d", grp_of(q->owner), D(i), D(n));
        return FIFO_BAD_INDEX;
    }
    q->buffers[i].BlkStatus = DWL_BLK_RETURN;
    if (!q->buffer_in_fifo[i]) {
        // Reported as success, but the record stays out of the FIFO and buffer_used is not
        // cleared, so waiters go on waiting. InputQueueReturnShownBuffer queues it later.
        if (q->enIQStatus[i] != 0) {  // the output side still holds it
            pthread_mutex_unlock(&q->queue_mutex);
            return 0;
        }
        const ZV_U32 rc = FifoPush(q->fifo, &q->buffers[i], 1);
        if (rc != 0) {
            pthread_mutex_unlock(&q->queue_mutex);
            if (rc == ZV_VDEC_INTER_ERR_ABORT) VLOG_NOTICE("VdGrp=%d, qid %d not returned: aborted", grp_of(q->owner), D(i));
            else VLOG_CR("VdGrp=%d, qid %d not returned: %s", grp_of(q->owner), D(i), VCDecRetStr(static_cast<ZV_S32>(rc)));
            return rc;
        }
        q->buffer_in_fifo[i] = 1;
    }
    pthread_mutex_unlock(&q->queue_mutex);
    // used_mutex is taken after queue_mutex is released; the functions here do not nest the two,
    // so no lock order between them has to be kept. A record that was already in the FIFO gets
    // here too and has its used mark cleared.
    pthread_mutex_lock(&q->used_mutex);
    q->buffer_used[i] = 0;
    pthread_cond_broadcast(&q->used_cond);
    pthread_mutex_unlock(&q->used_mutex);
    return 0;
}

// The return path for a record the output side holds, that is, one whose enIQStatus is not 0. A
// repeated return finds the status cleared or the record queued, and changes nothing.
ZV_U32 InputQueueReturnShownBuffer(InputQueue* q, const DwlLinearBuf* buffer) {
    if (!q || !buffer) {
        VLOG_ASSERT();
        return ZV_ERR_VDEC_NULL_PTR;
    }
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_S32 i = buffer->qid;
    if (i < 0 || static_cast<ZV_U32>(i) >= q->n_buffers) {
        const ZV_U32 n = q->n_buffers;
        pthread_mutex_unlock(&q->queue_mutex);
        VLOG_CR("VdGrp=%d, invalid param. index:%d > n_buffers:%d", grp_of(q->owner), D(i), D(n));
        return FIFO_BAD_INDEX;
    }
    if (q->buffer_in_fifo[i] || q->enIQStatus[i] == 0) {
        pthread_mutex_unlock(&q->queue_mutex);
        VLOG_WARN("VdGrp=%d, VdChn=%d, qid %d given back again: not on the output side, left where it is",
                  grp_of(q->owner), chn_of(q->owner), D(i));
        return 0;
    }
    const ZV_U32 rc = FifoPush(q->fifo, &q->buffers[i], 1);
    // After a refusal other than an abort both marks keep their values, so the same call can be
    // made again.
    if (rc != 0) {
        // refused by an abort: the queue's clear-abort takes it back, the consumer is done with it
        if (rc == ZV_VDEC_INTER_ERR_ABORT) q->enIQStatus[i] = 0;
        pthread_mutex_unlock(&q->queue_mutex);
        return rc;
    }
    q->buffer_in_fifo[i] = 1;
    q->enIQStatus[i] = 0;
    q->buffers[i].BlkStatus = DWL_BLK_RETURN;
    pthread_mutex_unlock(&q->queue_mutex);
    pthread_mutex_lock(&q->used_mutex);
    q->buffer_used[i] = 0;
    pthread_cond_broadcast(&q->used_cond);
    pthread_mutex_unlock(&q->used_mutex);
    return 0;
}

// Queues the records that are not in the FIFO without looking at enIQStatus, so those held by the
// output side are included and keep their status. buffer_used is cleared even when a push is
// refused, which lets waiters go.
ZV_VOID InputQueueReturnAllBuffer(InputQueue* q) {
    if (!q) {
        VLOG_ASSERT();
        return;
    }
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_U32 n = q->n_buffers;
    pthread_mutex_unlock(&q->queue_mutex);
    for (ZV_U32 i = 0; i < n; ++i) {
        pthread_mutex_lock(&q->queue_mutex);
        if (!q->buffer_in_fifo[i]) {
            const ZV_U32 rc = FifoPush(q->fifo, &q->buffers[i], 1);
            if (rc == 0) q->buffer_in_fifo[i] = 1;
            else VLOG_NOTICE("VdGrp=%d, qid %d not returned: %s", grp_of(q->owner), D(i), VCDecRetStr(static_cast<ZV_S32>(rc)));
        }
        pthread_mutex_unlock(&q->queue_mutex);
        pthread_mutex_lock(&q->used_mutex);
        q->buffer_used[i] = 0;
        pthread_cond_broadcast(&q->used_cond);
        pthread_mutex_unlock(&q->used_mutex);
    }
}

// Replaces a record in place, so pointers to it in the FIFO or on loan stay valid. The marks for
// FIFO, output side and use are left as they are.
ZV_U32 InputQueueUpdateBuffer(InputQueue* q, const DwlLinearBuf* buffer, ZV_U32 index) {
    if (!q || !buffer) {
        VLOG_ASSERT();
        return ZV_ERR_VDEC_NULL_PTR;
    }
    pthread_mutex_lock(&q->queue_mutex);
    if (index >= q->n_buffers) {  // no such record: nothing written
        pthread_mutex_unlock(&q->queue_mutex);
        VLOG_ASSERT();
        return FIFO_BAD_INDEX;
    }
    q->buffers[index] = *buffer;
    // The copied record may carry another qid. It has to match the slot, or a later return would
    // act on the wrong buffer.
    q->buffers[index].qid = static_cast<ZV_S32>(index);
    pthread_mutex_unlock(&q->queue_mutex);
    return 0;
}

// With duplicate addresses the lowest index wins; 0xFFFFFFFF means no match.
ZV_U32 InputQueueFindBufferId(InputQueue* q, ZV_U64 bus_address) {
    if (!q) {
        VLOG_ASSERT();
        return 0xFFFFFFFFu;
    }
    pthread_mutex_lock(&q->queue_mutex);
    ZV_U32 id = 0xFFFFFFFFu;
    for (ZV_U32 i = 0; i < q->n_buffers && id == 0xFFFFFFFFu; ++i)
        if (q->buffers[i].bus_address == bus_address) id = i;
    pthread_mutex_unlock(&q->queue_mutex);
    return id;
}

// A status other than 0 marks the record as held by the output side: InputQueueReturnBuffer then
// keeps it out of the FIFO and InputQueueReturnShownBuffer accepts it.
ZV_S32 ZV_InputQueueSetIQStatus(InputQueue* q, const DwlLinearBuf* buffer, ZV_U32 status) {
    const int i = index_of(q, buffer);
    if (i < 0) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    if (pthread_mutex_lock(&q->queue_mutex) != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_lock FAILED", grp_of(q->owner));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    q->enIQStatus[i] = status;
    if (pthread_mutex_unlock(&q->queue_mutex) != 0) {
        VLOG_CR("VdGrp=%d, pthread_mutex_unlock FAILED", grp_of(q->owner));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    return 0;
}

// A bad record or a failed lock also gives 0, which reads as not free.
ZV_U32 ZV_InputQueueIsIQFree(InputQueue* q, const DwlLinearBuf* buffer) {
    const int i = index_of(q, buffer);
    if (i < 0 || pthread_mutex_lock(&q->queue_mutex) != 0) return 0;
    const ZV_U32 free_now = q->enIQStatus[i] == 0 ? 1 : 0;
    pthread_mutex_unlock(&q->queue_mutex);
    return free_now;
}

// Sets the mark that the wait functions watch; giving the buffer back clears it. Taking a buffer
// with InputQueueGetBuffer does not set it.
ZV_VOID InputQueueSetBufAsUsed(InputQueue* q, const DwlLinearBuf* buffer) {
    const int i = index_of(q, buffer);
    if (i < 0) return;
    pthread_mutex_lock(&q->used_mutex);
    q->buffer_used[i] = 1;
    pthread_mutex_unlock(&q->used_mutex);
}

// Answers from buffer_in_fifo, not from buffer_used: 1 means the record is out of the FIFO, marked
// as used or not.
ZV_U32 InputQueueCheckBufUsed(InputQueue* q, const DwlLinearBuf* buffer) {
    const int i = index_of(q, buffer);
    if (i < 0) return 0;
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_U32 out = q->buffer_in_fifo[i] ? 0 : 1;
    pthread_mutex_unlock(&q->queue_mutex);
    return out;
}

// Gives 1 for a record that is marked used or sits in the FIFO, and 0 for one lent out but not
// marked. The two flags are read under separate locks, so they may come from different moments.
ZV_U32 ZV_InputQueueGetBufAsUsed(InputQueue* q, const DwlLinearBuf* buffer) {
    const int i = index_of(q, buffer);
    if (i < 0) return 0;
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_U32 in_fifo = q->buffer_in_fifo[i];
    pthread_mutex_unlock(&q->queue_mutex);
    pthread_mutex_lock(&q->used_mutex);
    const ZV_U32 used = q->buffer_used[i];
    pthread_mutex_unlock(&q->used_mutex);
    return (used || in_fifo) ? 1 : 0;
}

namespace {
// used_cond is shared by the records, so a wake-up may concern another one and the loop tests
// again. An abort or reset ends the wait with the mark possibly still set, and the caller is not
// told.
void wait_not_used(InputQueue* q, ZV_U32 i) {
    pthread_mutex_lock(&q->used_mutex);
    while (q->buffer_used[i] && !q->wait_abort) pthread_cond_wait(&q->used_cond, &q->used_mutex);
    pthread_mutex_unlock(&q->used_mutex);
}
ZV_U32 buffer_count(InputQueue* q) {
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_U32 n = q->n_buffers;
    pthread_mutex_unlock(&q->queue_mutex);
    return n;
}
}  // namespace

// Waits for the records one after another, so one checked early may be in use again when this
// returns.
ZV_VOID InputQueueWaitNotUsed(InputQueue* q) {
    if (!q) {
        VLOG_ASSERT();
        return;
    }
    const ZV_U32 n = buffer_count(q);
    for (ZV_U32 i = 0; i < n; ++i) wait_not_used(q, i);
}

ZV_VOID InputQueueWaitBufNotUsed(InputQueue* q, ZV_U64 bus_address) {
    const ZV_U32 i = InputQueueFindBufferId(q, bus_address);
    if (i != 0xFFFFFFFFu) wait_not_used(q, i);
}

// Returns once the FIFO holds as many objects as buffers were added, that is, when the lent ones
// are back. The count is read anew in each round, so a buffer added meanwhile is awaited too.
ZV_VOID InputQueueWaitPending(InputQueue* q) {
    if (!q) {
        VLOG_ASSERT();
        return;
    }
    // Bounded by the queue's abort: an aborted FIFO counts nothing, so the wait also ends then.
    while (true) {
        const ZV_U32 n = buffer_count(q);
        pthread_mutex_lock(&q->used_mutex);
        const bool aborted = q->wait_abort != 0;
        pthread_mutex_unlock(&q->used_mutex);
        if (aborted || FifoCount(q->fifo) >= n) return;
        sched_yield();
    }
}

// Two kinds of waiter have to be let go: those on used_cond through wait_abort, and those inside
// the FIFO through its state.
ZV_VOID InputQueueSetAbort(InputQueue* q) {
    if (!q) {
        VLOG_ASSERT();
        return;
    }
    VLOG_INFO("VdGrp=%d, VdChn=%d, abort", grp_of(q->owner), chn_of(q->owner));
    pthread_mutex_lock(&q->used_mutex);
    q->wait_abort = 1;
    pthread_cond_broadcast(&q->used_cond);
    pthread_mutex_unlock(&q->used_mutex);
    FifoSetAbort(q->fifo);
}

// Also ends an InputQueueReset, which sets the same flag and moves the FIFO out of its normal
// state.
ZV_VOID InputQueueClearAbort(InputQueue* q) {
    if (!q) {
        VLOG_ASSERT();
        return;
    }
    VLOG_INFO("VdGrp=%d, VdChn=%d, clear abort", grp_of(q->owner), chn_of(q->owner));
    pthread_mutex_lock(&q->used_mutex);
    q->wait_abort = 0;
    pthread_mutex_unlock(&q->used_mutex);
    FifoClearAbort(q->fifo);
}

// Differs from InputQueueSetAbort in the FIFO's state: buffers can still be given back during a
// reset, while pops fail until InputQueueClearAbort.
ZV_U32 InputQueueReset(InputQueue* q) {
    if (!q) {
        VLOG_CR("q == NULL\n");
        return ZV_ERR_VDEC_NULL_PTR;
    }
    VLOG_INFO("VdGrp=%d, VdChn=%d, reset", grp_of(q->owner), chn_of(q->owner));
    pthread_mutex_lock(&q->used_mutex);
    q->wait_abort = 1;
    pthread_cond_broadcast(&q->used_cond);
    pthread_mutex_unlock(&q->used_mutex);
    return FifoReset(q->fifo);
}

ZV_U32 InputQueueRelease(InputQueue* q) {
    if (!q) {
        VLOG_ASSERT();
        return ZV_ERR_VDEC_NULL_PTR;
    }
    InputQueueDeinit(q);
    return 0;
}

// Unregisters first, so cdcIQ_BufGet cannot find the queue while it is taken apart; the comparison
// spares the entry of a newer queue in the same place. The picture memory behind the records is
// not freed here.
ZV_VOID InputQueueDeinit(InputQueue* q) {
    if (!q) return;
    if (registrable(q->owner)) {
        std::lock_guard<std::mutex> lock(s_registry_mtx);
        if (s_registry[grp_of(q->owner)][chn_of(q->owner)] == q) s_registry[grp_of(q->owner)][chn_of(q->owner)] = nullptr;
    }
    if (q->fifo) FifoRelease(q->fifo);
    if (q->sync & 1u) {
        pthread_mutex_destroy(&q->used_mutex);
        pthread_cond_destroy(&q->used_cond);
    }
    if (q->sync & 2u) pthread_mutex_destroy(&q->queue_mutex);
    DWLfree(q);
}

// Copies the record out, so the result does not depend on the queue's lifetime. The registry lock
// is taken before queue_mutex; code that holds queue_mutex must not ask for the registry, or the
// two could deadlock.
ZV_S32 cdcIQ_BufGet(ZV_U32 grp, ZV_U32 chn, ZV_U32 index, DwlLinearBuf* out) {
    if (!out) {
        VLOG_ASSERT();
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (grp >= IQ_REGISTRY_GROUPS) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    if (chn >= IQ_REGISTRY_CHANNELS) return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
    std::lock_guard<std::mutex> lock(s_registry_mtx);  // the queue stays while its entry is read
    InputQueue* q = s_registry[grp][chn];
    if (!q) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pstInputQueue == NULL", D(grp), D(chn));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_BAD_ADDR);
    }
    pthread_mutex_lock(&q->queue_mutex);
    const ZV_U32 n = q->n_buffers;
    if (index >= n) {  // beyond the buffers added: nothing copied
        pthread_mutex_unlock(&q->queue_mutex);
        VLOG_CR("VdGrp=%d, VdChn=%d, index %d beyond %d buffers", D(grp), D(chn), D(index), D(n));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    *out = q->buffers[index];
    pthread_mutex_unlock(&q->queue_mutex);
    return 0;
}

}  // extern "C"
