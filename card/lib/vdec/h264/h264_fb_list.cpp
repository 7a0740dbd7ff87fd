// The H.264 frame-buffer list. Lock order: out_mutex before ref_count_mutex. The pool count is
// kept by comparing an id's pool state before and after each change, so a repeated release or a
// mark on a held id cannot make it drift. Every wait ends when the list is aborted.
#include "h264_fb_list.h"

#include <execinfo.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vdec_log.h"
#include "vdec_time.h"

namespace {

// Both the number of ids and the number of ring slots: rd_id and wr_id wrap modulo this value.
constexpr ZV_U32 kIds = MAX_FRAME_BUFFER_NUMBER;
constexpr ZV_U32 kHwBits = FB_HW_OUT_FIELD_TOP | FB_HW_OUT_FIELD_BOT;
constexpr ZV_U32 kOutBits = FB_OUTPUT | FB_TEMP_OUTPUT;

int grp(const H264FrameBufferList* l) { return static_cast<int>(l->zv_ep.inst_id); }

bool valid_id(ZV_U32 id) { return id < kIds; }

// Releases the mutex at scope exit, so early returns need no unlock. The bare braces in the
// functions below limit how long a lock is held. The mutexes are created with default attributes,
// so a thread must not lock one it already holds.
struct Lock {
    pthread_mutex_t* m;
    explicit Lock(pthread_mutex_t* mu) : m(mu) { pthread_mutex_lock(m); }
    ~Lock() { pthread_mutex_unlock(m); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// The test is for equality, not for a bit: an id marked FB_FREE that still has a reference or an
// output or hardware bit is outside the pool and not in free_buffers.
bool pooled(const H264FbStat& e) { return e.b_used == FB_FREE && e.n_ref_count == 0; }

// Applies `change` to one id and settles the pool count; waiters look again when the id's last
// holder went or it joined the pool. The caller holds ref_count_mutex.
template <typename F>
void change_locked(H264FrameBufferList* l, ZV_U32 id, F change) {
    H264FbStat& e = l->fb_stat[id];
    // Example: an id with b_used FB_FREE and one reference loses it. It was not pooled and now is,
    // so free_buffers rises by 1. A second release finds the count at 0, the id pooled before and
    // after, and free_buffers stays.
    const bool was = pooled(e);
    const ZV_S32 held = e.n_ref_count;
    change(e);
    const bool now = pooled(e);
    if (now != was) l->free_buffers += now ? 1 : -1;
    // Broadcast, because waiters with different conditions share ref_count_cv and a single wake
    // could reach the wrong one. Taking a reference or setting a bit wakes nobody.
    if ((held != 0 && e.n_ref_count == 0) || (now && !was)) pthread_cond_broadcast(&l->ref_count_cv);
}

void log_backtrace() {
    void* frames[128];
    const int n = backtrace(frames, 128);
    char** names = backtrace_symbols(frames, n);
    // backtrace_symbols returns null when it cannot allocate. Otherwise the strings lie in one
    // block, so the single free below releases them all.
    if (!names) return;
    for (int i = 0; i < n; ++i) VLOG_ERR("i:%d, %s", i, names[i]);
    std::free(names);  // backtrace_symbols takes the C heap
}

// Marks `chn` (or, with 3, every channel enabled in the picture) aborted in each queued picture.
// The walk counts num_out entries, so a full ring (rd_id equal to wr_id) is marked whole.
void mark_queued_locked(H264FrameBufferList* l, ZV_U32 chn) {
    ZV_S32 slot = l->rd_id;
    // Starts at the oldest entry and wraps: with rd_id at kIds - 1 and num_out 2 it visits slot
    // kIds - 1, then slot 0.
    for (ZV_S32 k = 0; k < l->num_out; ++k, slot = (slot + 1) % static_cast<ZV_S32>(kIds)) {
        if (l->out_fifo[slot].mem_idx == FB_FLUSH_MARKER) continue;
        H264DecPicture& pic = l->out_fifo[slot].pic;
        for (ZV_U32 c = 0; c < 3; ++c) {
            // A channel number below 3 is marked even if that channel is not enabled in the
            // picture; the enabled flags count only for 3.
            if (chn < 3 ? c != chn : !pic.zv_ep.ppFrmEnabled[c]) continue;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, Abort, ->num_out:%d, ->rd_id:%d, BlkId:0x%x", grp(l), static_cast<int>(c),
                        l->num_out, slot, pic.channel[c].stOutLumaMem.BlkId);
            pic.zv_ep.frame_abort[c] = 1;
        }
    }
}

// Reads the ring indices, so the caller holds out_mutex.
void log_status_locked(const H264FrameBufferList* l) {
    VLOG_NOTICE("VdGrp=%d, ->enFbListStatus:%d, ->num_out:%d, ->rd_id:%d, ->wr_id:%d", grp(l),
                static_cast<int>(l->enFbListStatus), l->num_out, l->rd_id, l->wr_id);
}

// Takes ref_count_mutex itself: callers may hold out_mutex but must not already hold
// ref_count_mutex.
bool aborted(H264FrameBufferList* l) {
    Lock r(&l->ref_count_mutex);
    return l->abort != 0;
}

}  // namespace

// Must not run on a list in use, since the memset wipes its mutexes and ring. Zero is the starting
// state: each id unassigned (b_used 0), the ring empty, no abort. list_initialized is set last
// because other calls use it to tell whether the list can be used.
ZV_S32 H264InitList(H264FrameBufferList* l, const EpHeader* head) {
    if (!l) return -1;
    std::memset(static_cast<void*>(l), 0, sizeof(*l));
    sem_init(&l->out_count_sem, 0, 0);
    pthread_mutex_init(&l->out_mutex, nullptr);
    pthread_cond_init(&l->out_empty_cv, nullptr);
    pthread_mutex_init(&l->ref_count_mutex, nullptr);
    pthread_cond_init(&l->ref_count_cv, nullptr);
    pthread_cond_init(&l->hw_rdy_cv, nullptr);
    if (head) l->zv_ep = *head;
    l->list_initialized = 1;
    return 0;
}

// A null or already released list returns 0 and does nothing. The ids must have been released
// first: the asserts expect no references and an empty pool. No thread may still be waiting on the
// list, as its condition variables are destroyed here.
ZV_S32 H264ReleaseList(H264FrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    for (ZV_U32 i = 0; i < kIds; ++i)
        if (l->fb_stat[i].n_ref_count != 0) VLOG_ASSERT();
    if (l->free_buffers != 0) VLOG_ASSERT();
    l->list_initialized = 0;
    pthread_mutex_destroy(&l->out_mutex);
    pthread_cond_destroy(&l->out_empty_cv);
    pthread_mutex_destroy(&l->ref_count_mutex);
    pthread_cond_destroy(&l->ref_count_cv);
    pthread_cond_destroy(&l->hw_rdy_cv);
    sem_destroy(&l->out_count_sem);
    return 0;
}

ZV_U32 H264AllocateIdUsed(H264FrameBufferList* l, ZV_VOID* data) {
    Lock r(&l->ref_count_mutex);
    for (ZV_U32 i = 0; i < kIds; ++i) {
        if (l->fb_stat[i].b_used != 0) continue;
        // Written directly rather than through change_locked: the id is not pooled before or
        // after, so the count has nothing to settle.
        l->fb_stat[i] = {0, FB_ALLOCATED, data};
        VLOG_DBG("VdGrp=%d, id:%d allocated", grp(l), static_cast<int>(i));
        return i;
    }
    return FB_NOT_VALID_ID;
}

// Takes the lowest unassigned id, like H264AllocateIdUsed, but puts it straight into the pool, so
// free_buffers rises by 1 and waiters on ref_count_cv are woken.
ZV_U32 H264AllocateIdFree(H264FrameBufferList* l, ZV_VOID* data) {
    Lock r(&l->ref_count_mutex);
    for (ZV_U32 i = 0; i < kIds; ++i) {
        if (l->fb_stat[i].b_used != 0) continue;
        change_locked(l, i, [&](H264FbStat& e) { e = {0, FB_FREE, data}; });
        VLOG_DBG("VdGrp=%d, id:%d free, free_buffers:%d", grp(l), static_cast<int>(i), l->free_buffers);
        return i;
    }
    return FB_NOT_VALID_ID;
}

// An id that still has references is reported with a backtrace and then cleared all the same,
// count included. An unassigned id returns 0 unchanged.
ZV_S32 H264ReleaseId(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) {
        VLOG_ASSERT();
        VLOG_CR("VdGrp=%d,id:%d >= MAX_FRAME_BUFFER_NUMBER:%d", grp(l), static_cast<int>(id), MAX_FRAME_BUFFER_NUMBER);
        return -1;
    }
    Lock r(&l->ref_count_mutex);
    H264FbStat& e = l->fb_stat[id];
    if (e.n_ref_count != 0) {
        VLOG_CR("VdGrp=%d,fb_list->fb_stat[id:%d].n_ref_count:%d", grp(l), static_cast<int>(id), e.n_ref_count);
        VLOG_CR("ZV_ASSERT backtrace:");
        log_backtrace();
    }
    if (e.b_used == 0) return 0;
    // A pooled id is itself part of the count, so free_buffers must be at least 1 here.
    if (pooled(e) && l->free_buffers <= 0) VLOG_ASSERT();
    change_locked(l, id, [](H264FbStat& s) { s = {0, 0, nullptr}; });
    // change_locked stays silent when an allocated id without references is cleared, since no
    // holder left and nothing joined the pool. This broadcast covers that case.
    pthread_cond_broadcast(&l->ref_count_cv);
    return 0;
}

// Clears an id as H264ReleaseId does, but without reporting references that are still held.
ZV_S32 H264ZV_FreeId(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) {
        VLOG_CR("id:%d >= MAX_FRAME_BUFFER_NUMBER:%d", static_cast<int>(id), MAX_FRAME_BUFFER_NUMBER);
        return -1;
    }
    Lock r(&l->ref_count_mutex);
    if (l->fb_stat[id].b_used == 0) return 0;
    change_locked(l, id, [](H264FbStat& s) { s = {0, 0, nullptr}; });
    pthread_cond_broadcast(&l->ref_count_cv);
    return 0;
}

ZV_VOID* H264GetDataById(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) {
        VLOG_ASSERT();
        return nullptr;
    }
    if (l->fb_stat[id].b_used == 0) VLOG_ASSERT();
    return l->fb_stat[id].data;
}

// Returns the lowest id carrying this pointer. Released ids hold null, so they cannot match a real
// pointer.
ZV_U32 H264GetIdByData(H264FrameBufferList* l, const ZV_VOID* data) {
    if (!data) VLOG_ASSERT();
    for (ZV_U32 i = 0; i < kIds; ++i)
        if (l->fb_stat[i].data == data) return i;
    return FB_NOT_VALID_ID;
}

// Takes the id out of the pool if it was there, lowering free_buffers by 1; for a held or already
// allocated id the count stays.
ZV_VOID H264MarkIdAllocated(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    change_locked(l, id, [](H264FbStat& e) { e.b_used = (e.b_used & ~FB_FREE) | FB_ALLOCATED; });
}

// With two references left, marking changes only the bits. The id joins the pool, and free_buffers
// rises, when the second reference goes, provided no other bit is still set.
ZV_VOID H264MarkIdFree(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    change_locked(l, id, [](H264FbStat& e) { e.b_used = (e.b_used & ~FB_ALLOCATED) | FB_FREE; });
}

// The caller holds ref_count_mutex, as H264GetFreePicBuffer does; locking it here again would
// deadlock. The id leaves the pool as FB_ALLOCATED with no reference, so the taker adds its own
// through one of the mark or increment calls.
ZV_U32 H264PopFreeBuffer(H264FrameBufferList* l) {
    for (ZV_U32 i = 0; i < kIds; ++i) {
        if (!pooled(l->fb_stat[i])) continue;
        change_locked(l, i, [](H264FbStat& e) { e.b_used = FB_ALLOCATED; });
        return i;
    }
    // the count said there was one: it was wrong, so it is put right
    VLOG_ASSERT();
    l->free_buffers = 0;
    return FB_NOT_VALID_ID;
}

ZV_VOID H264PushFreeBuffer(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    if (!(l->fb_stat[id].b_used & FB_ALLOCATED)) VLOG_ASSERT();
    change_locked(l, id, [](H264FbStat& e) { e.b_used = (e.b_used & ~FB_ALLOCATED) | FB_FREE; });
}

// Never waits. The pool comes first, then the first candidate in the caller's order that nobody
// references. On abort, or when nothing fits, it returns FB_NOT_VALID_ID and leaves from_free
// unwritten.
ZV_U32 H264GetFreePicBuffer(H264FrameBufferList* l, const ZV_U32 candidates[MAX_FRAME_BUFFER_NUMBER],
                            ZV_U32* from_free) {
    Lock r(&l->ref_count_mutex);
    if (l->abort) return FB_NOT_VALID_ID;
    if (l->free_buffers != 0) {
        const ZV_U32 id = H264PopFreeBuffer(l);
        if (id != FB_NOT_VALID_ID) {
            if (from_free) *from_free = 1;
            return id;
        }
    }
    if (!candidates) return FB_NOT_VALID_ID;
    // All kIds entries are read, so the array must have that length; unused places hold an invalid
    // id and are skipped. A candidate is returned with its state unchanged, while a pool id has
    // already been turned into FB_ALLOCATED.
    for (ZV_U32 i = 0; i < kIds; ++i) {
        const ZV_U32 id = candidates[i];
        if (!valid_id(id) || l->fb_stat[id].n_ref_count != 0) continue;
        if (from_free) *from_free = 0;
        return id;
    }
    return FB_NOT_VALID_ID;
}

ZV_S32 H264GetFreeBufferCount(H264FrameBufferList* l) {
    Lock r(&l->ref_count_mutex);
    return l->free_buffers;
}

// Does not lock: change_locked needs ref_count_mutex, so the caller must hold it. Referencing a
// pooled id takes it out of free_buffers until the reference is dropped.
ZV_VOID H264IncrementRefUsage(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    change_locked(l, id, [](H264FbStat& e) { ++e.n_ref_count; });
}

// Needs ref_count_mutex held by the caller, like the increment. The count stops at 0, so an extra
// call cannot make it negative.
ZV_VOID H264DecrementRefUsage(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    change_locked(l, id, [](H264FbStat& e) {
        if (e.n_ref_count > 0) --e.n_ref_count;
    });
    VLOG_DBG("VdGrp=%d, id:%d, n_ref_count:%d, free_buffers:%d", grp(l), static_cast<int>(id),
             l->fb_stat[id].n_ref_count, l->free_buffers);
}

ZV_U32 H264IsBufferReferenced(H264FrameBufferList* l, ZV_U32 id) {
    return valid_id(id) && l->fb_stat[id].n_ref_count != 0 ? 1 : 0;
}

// Tests FB_OUTPUT only: a temporary output is not reported until H264FinalizeOutputAll has
// converted it.
ZV_U32 H264IsBufferOutput(H264FrameBufferList* l, ZV_U32 id) {
    return valid_id(id) && (l->fb_stat[id].b_used & FB_OUTPUT) ? 1 : 0;
}

// Adds one reference per call, whether one field bit or both are given, so each call needs its own
// H264ClearHWOutput.
ZV_VOID H264MarkHWOutput(H264FrameBufferList* l, ZV_U32 id, ZV_U32 bits) {
    if (!valid_id(id)) return VLOG_ASSERT();
    {
        // info_pending belongs to out_mutex. The block ends before ref_count_mutex is taken, since
        // the two steps need no common lock.
        Lock o(&l->out_mutex);
        l->info_pending[id] = 0;  // a new run of the buffer: nothing of an earlier one is kept
    }
    Lock r(&l->ref_count_mutex);
    const H264FbStat& s = l->fb_stat[id];
    if (!(s.b_used & FB_ALLOCATED) || bits == s.b_used) VLOG_ASSERT();
    change_locked(l, id, [bits](H264FbStat& e) {
        ++e.n_ref_count;
        // The mask keeps a caller from changing the allocation or output bits through this
        // argument.
        e.b_used |= bits & kHwBits;
    });
}

ZV_VOID H264ClearHWOutput(H264FrameBufferList* l, ZV_U32 id, ZV_U32 bits, ZV_U32 pp_enabled) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    if (!(l->fb_stat[id].b_used & (FB_ALLOCATED | kHwBits))) VLOG_ASSERT();
    change_locked(l, id, [bits](H264FbStat& e) {
        e.b_used &= ~(bits & kHwBits);
        if (e.n_ref_count > 0) --e.n_ref_count;
    });
    const H264FbStat& e = l->fb_stat[id];
    // Wakes the reader in H264PeekOutputPic only when both field bits are gone. With both set,
    // clearing the top field wakes nobody and clearing the bottom one then does.
    if (!(e.b_used & kHwBits) && (pp_enabled || (e.b_used & FB_OUTPUT))) pthread_cond_broadcast(&l->hw_rdy_cv);
}

// Holds the buffer for an output that is not yet decided. H264FinalizeOutputAll turns the mark
// into a real output and keeps the same reference; H264RemoveTempOutputAll takes both back.
ZV_VOID H264MarkTempOutput(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    if (!(l->fb_stat[id].b_used & FB_ALLOCATED)) VLOG_ASSERT();
    change_locked(l, id, [](H264FbStat& e) {
        ++e.n_ref_count;
        e.b_used |= FB_TEMP_OUTPUT;
    });
}

// Sets FB_OUTPUT at once, with its reference, skipping the temporary stage.
ZV_VOID H264ZV_MarkDummyOutput(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    if (!(l->fb_stat[id].b_used & FB_ALLOCATED)) VLOG_ASSERT();
    change_locked(l, id, [](H264FbStat& e) {
        ++e.n_ref_count;
        e.b_used |= FB_OUTPUT;
    });
}

// Edits b_used without change_locked because one output bit replaces another: the reference count
// stays, and the id is outside the pool before and after.
ZV_VOID H264FinalizeOutputAll(H264FrameBufferList* l) {
    Lock r(&l->ref_count_mutex);
    for (H264FbStat& e : l->fb_stat)
        if (e.b_used & FB_TEMP_OUTPUT) e.b_used = (e.b_used & ~FB_TEMP_OUTPUT) | FB_OUTPUT;
}

ZV_VOID H264ClearOutput(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    const H264FbStat& s = l->fb_stat[id];
    if (!(s.b_used & kOutBits)) {
        VLOG_CR("VdGrp=%d, b_used:0x%x, id:%d", grp(l), s.b_used, static_cast<int>(id));
        VLOG_ASSERT();
    }
    // Drops one reference even if both output bits were set, and may return the id to the pool if
    // it is marked free.
    change_locked(l, id, [](H264FbStat& e) {
        if (e.n_ref_count > 0) --e.n_ref_count;
        e.b_used &= ~kOutBits;
    });
}

// Returns 0 when the output mark was removed, and 1 when the id is invalid or was not an output.
ZV_S32 H264PopOutputPic(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return 1;
    {
        // This lock has to end before H264ClearOutput, which takes the same mutex.
        Lock r(&l->ref_count_mutex);
        if (!(l->fb_stat[id].b_used & FB_OUTPUT)) return 1;
    }
    H264ClearOutput(l, id);
    return 0;
}

ZV_VOID ClearTempOut(H264FrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    bool temp;
    {
        Lock r(&l->ref_count_mutex);
        temp = (l->fb_stat[id].b_used & FB_TEMP_OUTPUT) != 0;
    }
    if (temp) H264ClearOutput(l, id);
}

ZV_VOID H264RemoveTempOutputAll(H264FrameBufferList* l) {
    for (ZV_U32 i = 0; i < kIds; ++i) ClearTempOut(l, i);
}

// Drops the output marks and references of the queued pictures but leaves the ring entries in
// place. An id queued twice is cleared once, because its second entry no longer finds FB_OUTPUT
// set.
ZV_VOID H264RemoveOutputAll(H264FrameBufferList* l) {
    ZV_S32 slot = l->rd_id;
    for (ZV_S32 k = 0; k < l->num_out; ++k) {
        const ZV_U32 id = l->out_fifo[slot].mem_idx;
        if (id != FB_FLUSH_MARKER && H264IsBufferOutput(l, id)) H264ClearOutput(l, id);
        slot = (slot + 1) % static_cast<ZV_S32>(kIds);
    }
}

// The figures may arrive before or after the picture is queued. If it is in the ring, its oldest
// entry is updated; if not, they are parked per id and H264PushOutputPic copies them in.
// H264MarkHWOutput discards parked figures when the buffer is reused.
ZV_VOID H264MarkOutputPicInfo(H264FrameBufferList* l, ZV_U32 id, ZV_U32 num_err_mbs, ZV_U32 cycles_per_mb) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock o(&l->out_mutex);
    ZV_S32 slot = l->rd_id;
    for (ZV_S32 k = 0; k < l->num_out; ++k) {
        H264FbOutEntry& e = l->out_fifo[slot];
        if (e.mem_idx == id) {
            e.pic.num_err_mbs = num_err_mbs;
            e.pic.cycles_per_mb = cycles_per_mb;
            return;
        }
        slot = (slot + 1) % static_cast<ZV_S32>(kIds);
    }
    // the picture may have left the DPB's output ring without being queued yet
    l->info_pending[id] = 1;
    l->info_err_mbs[id] = num_err_mbs;
    l->info_cycles[id] = cycles_per_mb;
}

// Three cases: a picture is queued; a null picture with FB_FLUSH_MARKER queues a marker; a null
// picture with another id queues nothing and only posts the semaphore, so that a reader on an
// empty ring wakes and gets FB_PEEK_NONE.
ZV_S32 H264PushOutputPic(H264FrameBufferList* l, const H264DecPicture* pic, ZV_U32 id) {
    const bool marker = !pic && id == FB_FLUSH_MARKER;
    if (!pic && !marker) {
        if (id == FB_NOT_VALID_ID)
            VLOG_NOTICE("[EOF] pic == NULL, EOS, id:%d fb_list->num_out:%d", static_cast<int>(id), l->num_out);
        return sem_post(&l->out_count_sem);
    }
    pthread_mutex_lock(&l->out_mutex);
    if (!marker) {
        Lock r(&l->ref_count_mutex);
        if (!valid_id(id) || !(l->fb_stat[id].b_used & FB_OUTPUT)) VLOG_ASSERT();
    }
    // a full ring waits for the reader; an abort ends the wait and the picture is not queued
    while (l->num_out >= static_cast<ZV_S32>(kIds)) {
        // The mutex is dropped on each round because the reader needs it to take an entry out.
        // out_empty_cv would not help here, as it is signalled only when the ring is completely
        // empty.
        pthread_mutex_unlock(&l->out_mutex);
        if (aborted(l)) {
            VLOG_ERR("VdGrp=%d, output ring full while aborted, id:%d not queued", grp(l), static_cast<int>(id));
            return -1;
        }
        sched_yield();
        pthread_mutex_lock(&l->out_mutex);
    }
    // The header marker takes its place in the ring: the pictures queued before it are read
    // first, those queued after it follow the flush.
    H264FbOutEntry& e = l->out_fifo[l->wr_id];
    if (marker) {
        std::memset(static_cast<void*>(&e.pic), 0, sizeof(e.pic));
        // Counts the markers in the ring; H264PeekOutputPic takes one off as it consumes each.
        l->flush_all += 1;
    } else {
        e.pic = *pic;
        // Parked figures replace those in the caller's picture and are used once.
        if (l->info_pending[id]) {
            l->info_pending[id] = 0;
            e.pic.num_err_mbs = l->info_err_mbs[id];
            e.pic.cycles_per_mb = l->info_cycles[id];
        }
    }
    e.mem_idx = id;
    if (++l->num_out > static_cast<ZV_S32>(kIds)) VLOG_ASSERT();
    l->wr_id = (l->wr_id + 1) % static_cast<ZV_S32>(kIds);
    // Copied under the lock, because the log line below runs after it is released.
    const ZV_S32 n = l->num_out;
    pthread_mutex_unlock(&l->out_mutex);
    if (marker)
        VLOG_INFO("id == (u32)(-2), So set fb_list->flush_all = 1");
    else
        VLOG_DBG("VdGrp=%d, id:%d queued, num_out:%d", grp(l), static_cast<int>(id), n);
    // Posted after the entry is complete and the mutex free, so the woken reader finds it.
    return sem_post(&l->out_count_sem);
}

// Blocks until something is posted. A returned picture leaves the ring, but its buffer keeps the
// output mark and reference until H264ClearOutput or H264PopOutputPic. The head slot is remembered
// between two locked sections, so only one reader may run at a time.
ZV_S32 H264PeekOutputPic(H264FrameBufferList* l, H264DecPicture* out) {
    if (!l || !l->list_initialized) return FB_PEEK_NONE;
    if (aborted(l)) {
        VLOG_NOTICE("VdGrp=%d, DEC_ABORTED", grp(l));
        return FB_PEEK_ABORTED;
    }
    int rc;
    // A signal handler can interrupt sem_wait with nothing posted; that case waits again.
    while ((rc = sem_wait(&l->out_count_sem)) != 0 && errno == EINTR) {
    }
    if (rc != 0) VLOG_CR("VdGrp=%d, sem_wait out_count_sem failed! %d", grp(l), errno);
    // Checked again because H264SetAbortStatusInList posts the semaphore to end this wait.
    if (aborted(l)) {
        VLOG_NOTICE("VdGrp=%d, DEC_ABORTED", grp(l));
        return FB_PEEK_ABORTED;
    }
    ZV_S32 slot;
    {
        Lock o(&l->out_mutex);
        // A post need not stand for an entry: end of stream, a reset and an abort also post.
        if (l->num_out == 0) return FB_PEEK_NONE;
        slot = l->rd_id;
        if (l->out_fifo[slot].mem_idx == FB_FLUSH_MARKER) {
            if (l->flush_all) l->flush_all -= 1;
            if (--l->num_out == 0) pthread_cond_broadcast(&l->out_empty_cv);
            l->rd_id = (l->rd_id + 1) % static_cast<ZV_S32>(kIds);
            return FB_PEEK_FLUSHED;
        }
    }
    {
        // the picture is handed out once the hardware has finished writing it
        Lock r(&l->ref_count_mutex);
        const ZV_U32 id = l->out_fifo[slot].mem_idx;
        // A loop, since hw_rdy_cv is shared by all ids and may also wake spuriously. On abort the
        // picture stays in the ring.
        while (valid_id(id) && (l->fb_stat[id].b_used & kHwBits) && !l->abort)
            pthread_cond_wait(&l->hw_rdy_cv, &l->ref_count_mutex);
        if (l->abort) return FB_PEEK_ABORTED;
    }
    // Copied before num_out drops: while the slot is still counted, H264PushOutputPic cannot reuse
    // it.
    if (out) *out = l->out_fifo[slot].pic;
    Lock o(&l->out_mutex);
    if (--l->num_out == 0) pthread_cond_broadcast(&l->out_empty_cv);
    l->rd_id = (l->rd_id + 1) % static_cast<ZV_S32>(kIds);
    return FB_PEEK_PICTURE;
}

ZV_U32 IsOutputEmpty(H264FrameBufferList* l) {
    Lock o(&l->out_mutex);
    return l->num_out == 0 ? 1 : 0;
}

// Flush markers are counted along with pictures.
ZV_S32 GetOutputSurplusNum(H264FrameBufferList* l) {
    Lock o(&l->out_mutex);
    return l->num_out;
}

// Checks the ids one after another and releases the lock between them, so an id already passed can
// be referenced again. The result holds only if no new references are being taken. An abort
// returns early with references possibly still held.
ZV_VOID H264WaitListNotInUse(H264FrameBufferList* l) {
    if (!l || !l->list_initialized) return;
    for (ZV_U32 i = 0; i < kIds; ++i) {
        Lock r(&l->ref_count_mutex);
        while (l->fb_stat[i].n_ref_count != 0 && !l->abort) {
            VLOG_DBG("VdGrp=%d, id:%d, n_ref_count:%d", grp(l), static_cast<int>(i), l->fb_stat[i].n_ref_count);
            pthread_cond_wait(&l->ref_count_cv, &l->ref_count_mutex);
        }
    }
}

// Returns 1 when some buffer was on the hardware, after a single wait limited by the deadline. It
// does not say that the holder has gone, so the caller looks again. 0 means nothing to wait for:
// no hardware bit, an abort or an unusable list.
ZV_U32 H264WaitHwHolderGone(H264FrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    Lock r(&l->ref_count_mutex);
    if (l->abort) return 0;
    bool on_hw = false;
    for (const H264FbStat& e : l->fb_stat) on_hw = on_hw || (e.b_used & kHwBits) != 0;
    if (!on_hw) return 0;
    // ref_count_cv has default attributes, so its timed wait measures against CLOCK_REALTIME; the
    // deadline must use the same clock.
    struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 100);
    pthread_cond_timedwait(&l->ref_count_cv, &l->ref_count_mutex, &until);
    return 1;
}

// Waits once, for a wake or the time limit, and does not report which came; the caller must check
// its own condition again.
ZV_VOID H264WaitAnyHolderGone(H264FrameBufferList* l, ZV_U32 ms) {
    if (!l || !l->list_initialized) return;
    Lock r(&l->ref_count_mutex);
    if (l->abort) return;
    struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, ms);
    pthread_cond_timedwait(&l->ref_count_cv, &l->ref_count_mutex, &until);
}

ZV_VOID H264WaitOutputEmpty(H264FrameBufferList* l) {
    if (!l || !l->list_initialized) return;
    // Held from the test to the wait, so the reader cannot empty the ring in between and have its
    // signal missed.
    Lock o(&l->out_mutex);
    while (l->num_out != 0 && !aborted(l)) pthread_cond_wait(&l->out_empty_cv, &l->out_mutex);
}

// Wakes only the waiters tied to ref_count_mutex. H264SetAbortStatusInList deals with those on
// out_empty_cv and the semaphore.
ZV_VOID AbortList(H264FrameBufferList* l) {
    Lock r(&l->ref_count_mutex);
    l->abort = 1;
    pthread_cond_broadcast(&l->ref_count_cv);
    pthread_cond_broadcast(&l->hw_rdy_cv);
}

ZV_S32 H264SetAbortStatusInList(H264FrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    // With status 1 nothing is aborted and no one is woken, though the call still returns 0.
    if (l->enFbListStatus == 1) {
        VLOG_DBG("VdGrp=%d, enFbListStatus RESET: waiters stay", grp(l));
        return 0;
    }
    AbortList(l);
    {
        // AbortList has already released ref_count_mutex, so the lock order holds. Taking
        // out_mutex means a thread in H264WaitOutputEmpty either sees the abort flag in its test
        // or is already asleep and gets the broadcast.
        Lock o(&l->out_mutex);
        pthread_cond_broadcast(&l->out_empty_cv);
    }
    sem_post(&l->out_count_sem);
    return 0;
}

// Resets only the flag; ring, references and pool stay as they were. If no reader used the post
// made by the abort, a later peek on an empty ring takes it and returns FB_PEEK_NONE.
ZV_S32 H264ClearAbortStatusInList(H264FrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    Lock r(&l->ref_count_mutex);
    l->abort = 0;
    return 0;
}

// Status 2 empties the ring, status 1 keeps the pictures but marks their enabled channels aborted,
// and another status only logs.
ZV_S32 H264ResetOutFifoInList(H264FrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    Lock o(&l->out_mutex);
    log_status_locked(l);
    if (l->enFbListStatus == 2) {
        // Only the ring is cleared, not the buffers' output marks. H264RemoveOutputAll finds its
        // ids through the ring, so it has to run before this. Posts left in the semaphore end as
        // FB_PEEK_NONE.
        std::memset(static_cast<void*>(l->out_fifo), 0, sizeof(l->out_fifo));
        l->wr_id = l->rd_id = l->num_out = 0;
        l->flush_all = 0;
    } else if (l->enFbListStatus == 1) {
        mark_queued_locked(l, 3);
        // a reader waiting across the reset comes back for its next picture (one marked or none),
        // so that the group engine sees its fetch end
        sem_post(&l->out_count_sem);
    }
    return 0;
}

ZV_S32 ZV_H264ResetChnOutFifoInList(H264FrameBufferList* l, ZV_U32 chn) {
    if (!l) return -1;
    // The range check matters: mark_queued_locked would take 3 to mean every enabled channel.
    if (!l->list_initialized || chn > 2) return 0;
    Lock o(&l->out_mutex);
    log_status_locked(l);
    mark_queued_locked(l, chn);
    return 0;
}
