// The HEVC frame-buffer list. Lock order: out_mutex before ref_count_mutex. Every wait ends
// when the list is aborted.
#include "hevc_fb_list.h"

#include <execinfo.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vdec_log.h"

namespace {

// Serves both as the id range and as the ring's capacity: ids and slots run from 0 to 101, and
// ring positions wrap modulo this value.
constexpr ZV_U32 kIds = MAX_FRAME_BUFFER_NUMBER;
// Equals 0x30, the same bits as FB_HW_OUT_FRAME, so a frame counts as finished once both of its
// field bits are gone.
constexpr ZV_U32 kHwBits = FB_HW_OUT_FIELD_TOP | FB_HW_OUT_FIELD_BOT;

int grp(const HevcFrameBufferList* l) { return static_cast<int>(l->zv_ep.inst_id); }

// The id is unsigned, so this one comparison also rejects FB_NOT_VALID_ID and FB_FLUSH_MARKER,
// which lie at the top of the 32-bit range.
bool valid_id(ZV_U32 id) { return id < kIds; }

// Holds the mutex for the enclosing scope, so an early return still unlocks it. Copying is deleted
// because a second destructor would unlock the same mutex again.
struct Lock {
    pthread_mutex_t* m;
    explicit Lock(pthread_mutex_t* mu) : m(mu) { pthread_mutex_lock(m); }
    ~Lock() { pthread_mutex_unlock(m); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Holder gone: an exactly-free id joins the pool again, and waiters look once more.
void last_holder_gone(HevcFrameBufferList* l, ZV_U32 id) {
    // The caller holds ref_count_mutex and has brought the count to zero. The test is for
    // equality, not for the bit: an id at 0x05 (free but still marked for output) stays out of the
    // pool. The broadcast goes out either way, since GetFreePicBuffer may be waiting for its
    // preferred id to lose its holders rather than for the pool to grow.
    if (l->fb_stat[id].b_used == FB_FREE) ++l->free_buffers;
    pthread_cond_broadcast(&l->ref_count_cv);
}

void log_backtrace() {
    void* frames[128];
    const int n = backtrace(frames, 128);
    char** names = backtrace_symbols(frames, n);
    if (!names) return;
    for (int i = 0; i < n; ++i) VLOG_ERR("i:%d, %s", i, names[i]);
    // backtrace_symbols returns the array and its strings as one allocation, so the single free
    // covers them all.
    std::free(names);
}

// Marks `chn` (or every enabled channel when chn is 3) aborted in each queued picture.
void mark_queued(HevcFrameBufferList* l, ZV_U32 chn) {
    // Walks the queued entries from oldest to newest and wraps at the end: with rd_id 100 and
    // num_out 3 it visits slots 100, 101 and 0. The caller holds out_mutex, which keeps the ring's
    // positions still.
    ZV_S32 slot = l->rd_id;
    for (ZV_S32 k = 0; k < l->num_out; ++k, slot = (slot + 1) % static_cast<ZV_S32>(kIds)) {
        // A flush marker carries a zeroed picture, so there is no channel to abort.
        if (l->out_fifo[slot].mem_idx == FB_FLUSH_MARKER) continue;
        HevcDecPicture& pic = l->out_fifo[slot].pic;
        for (ZV_U32 c = 0; c < 3; ++c) {
            // With chn 1, channels 0 and 2 are skipped and channel 1 is marked whether enabled or
            // not. With chn 3, the enable flags decide instead.
            if (chn < 3 ? c != chn : !pic.zv_ep.ppFrmEnabled[c]) continue;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, Abort, ->num_out:%d, ->rd_id:%d, BlkId:0x%x", grp(l), static_cast<int>(c),
                        l->num_out, slot, pic.channel[c].output.BlkId);
            pic.zv_ep.frame_abort[c] = 1;
        }
    }
}

}  // namespace

ZV_S32 InitList(HevcFrameBufferList* l, const EpHeader* head) {
    if (!l) return -1;
    // Zeroing makes every id unused (b_used 0) and the ring empty. It has to come before the
    // semaphore, mutexes and condition variables are set up, as it would wipe them.
    std::memset(l, 0, sizeof(*l));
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

ZV_S32 ReleaseList(HevcFrameBufferList* l) {
    // The flag makes a second release a no-op, so the synchronisation objects are not destroyed
    // twice.
    if (!l || !l->list_initialized) return 0;
    for (ZV_U32 i = 0; i < kIds; ++i)
        if (l->fb_stat[i].n_ref_count != 0) VLOG_ASSERT();
    // ids still in the pool must be given back through ReleaseId first, which takes each counted
    // one off free_buffers.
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

// Claims the lowest unused id as already allocated, so the pool count does not change. Returns
// FB_NOT_VALID_ID when all 102 are taken.
ZV_U32 AllocateIdUsed(HevcFrameBufferList* l, ZV_VOID* data) {
    Lock r(&l->ref_count_mutex);
    for (ZV_U32 i = 0; i < kIds; ++i) {
        if (l->fb_stat[i].b_used != 0) continue;
        l->fb_stat[i] = {0, FB_ALLOCATED, data};
        // Clears any result left by the id's former owner, so that it cannot be attached to the
        // next picture queued under this id.
        l->hw_result[i] = {0, 0, 0};
        return i;
    }
    return FB_NOT_VALID_ID;
}

// Like AllocateIdUsed, but the buffer starts in the pool: state FB_FREE, no holders, and therefore
// counted in free_buffers.
ZV_U32 AllocateIdFree(HevcFrameBufferList* l, ZV_VOID* data) {
    Lock r(&l->ref_count_mutex);
    for (ZV_U32 i = 0; i < kIds; ++i) {
        if (l->fb_stat[i].b_used != 0) continue;
        l->fb_stat[i] = {0, FB_FREE, data};
        l->hw_result[i] = {0, 0, 0};
        ++l->free_buffers;
        return i;
    }
    return FB_NOT_VALID_ID;
}

ZV_S32 ReleaseId(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) {
        VLOG_ASSERT();
        VLOG_CR("id:%d >= MAX_FRAME_BUFFER_NUMBER:%d", static_cast<int>(id), MAX_FRAME_BUFFER_NUMBER);
        return -1;
    }
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (e.n_ref_count != 0) {
        VLOG_CR("fb_list->fb_stat[id:%d].n_ref_count:%d", static_cast<int>(id), e.n_ref_count);
        VLOG_CR("ZV_ASSERT backtrace:");
        log_backtrace();
    }
    if (e.b_used == 0) return 0;
    // The count drops only for an id that was in it, meaning exactly FB_FREE and without holders.
    // An id at 0x02 or 0x05 was never counted in that state.
    if (e.b_used == FB_FREE && e.n_ref_count == 0) {
        if (l->free_buffers <= 0) VLOG_ASSERT();
        --l->free_buffers;
    }
    e = {0, 0, nullptr};
    pthread_cond_broadcast(&l->ref_count_cv);
    return 0;
}

ZV_S32 ZV_FreeId(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) {
        VLOG_CR("id:%d >= MAX_FRAME_BUFFER_NUMBER:%d", static_cast<int>(id), MAX_FRAME_BUFFER_NUMBER);
        return -1;
    }
    Lock r(&l->ref_count_mutex);
    if (l->fb_stat[id].b_used == 0) return 0;
    l->fb_stat[id] = {0, 0, nullptr};
    pthread_cond_broadcast(&l->ref_count_cv);
    return 0;
}

ZV_VOID* GetDataById(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) {
        VLOG_ASSERT();
        return nullptr;
    }
    if (l->fb_stat[id].b_used == 0) VLOG_ASSERT();
    return l->fb_stat[id].data;
}

// Compares pointers without looking at the state and returns the lowest match. Unused ids hold a
// null pointer, so a null argument would match one of them.
ZV_U32 GetIdByData(HevcFrameBufferList* l, const ZV_VOID* data) {
    if (!data) VLOG_ASSERT();
    for (ZV_U32 i = 0; i < kIds; ++i)
        if (l->fb_stat[i].data == data) return i;
    return FB_NOT_VALID_ID;
}

// The result runs against the name: 0 means the state is exactly FB_FREE, and 1 means anything
// else, including an id out of range.
ZV_U32 IsFreeById(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) {
        VLOG_ASSERT();
        return 1;
    }
    return l->fb_stat[id].b_used == FB_FREE ? 0 : 1;
}

ZV_VOID ResetDataById(HevcFrameBufferList* l, ZV_U32 id, ZV_VOID* data) {
    if (!valid_id(id)) {
        VLOG_ASSERT();
        return;
    }
    if (l->fb_stat[id].b_used == 0) VLOG_ASSERT();
    l->fb_stat[id].data = data;
}

ZV_VOID MarkIdAllocated(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    // Example: an unheld id goes from 0x01 to 0x02 and free_buffers falls by one. If it still has
    // a holder, the state changes in the same way but the count stays, because last_holder_gone
    // has not yet added it.
    HevcFbStat& e = l->fb_stat[id];
    if (e.b_used & FB_FREE) {
        // only an exactly-free id without holders was counted in the pool
        if (e.n_ref_count == 0 && e.b_used == FB_FREE) --l->free_buffers;
        e.b_used &= ~FB_FREE;
    }
    e.b_used |= FB_ALLOCATED;
}

ZV_VOID MarkIdFree(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (e.b_used & FB_ALLOCATED) {
        e.b_used &= ~FB_ALLOCATED;
        e.b_used |= FB_FREE;
        // An id still waiting for output goes from 0x06 to 0x05 and is not counted here. Once
        // ClearOutput strips the output bit and drops the last hold, last_holder_gone finds 0x01
        // and counts it.
        if (e.n_ref_count == 0 && e.b_used == FB_FREE) ++l->free_buffers;
    }
    e.b_used |= FB_FREE;
}

ZV_U32 PopFreeBuffer(HevcFrameBufferList* l) {
    for (ZV_U32 i = 0; i < kIds; ++i) {
        HevcFbStat& e = l->fb_stat[i];
        // Takes the lowest id that meets the pool's definition, and moves state and count
        // together, so the two stay in step under the caller's lock.
        if (e.n_ref_count == 0 && e.b_used == FB_FREE) {
            e.b_used = FB_ALLOCATED;
            --l->free_buffers;
            return i;
        }
    }
    VLOG_ASSERT();
    --l->free_buffers;
    return FB_NOT_VALID_ID;
}

ZV_VOID PushFreeBuffer(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (!(e.b_used & FB_ALLOCATED)) VLOG_ASSERT();
    // Remembers whether the id was in the pool before the state changes, so that pushing it a
    // second time does not count it twice.
    const bool was_counted = e.b_used == FB_FREE && e.n_ref_count == 0;
    e.b_used = (e.b_used & ~FB_ALLOCATED) | FB_FREE;
    if (e.n_ref_count == 0 && e.b_used == FB_FREE && !was_counted) {
        ++l->free_buffers;
        pthread_cond_broadcast(&l->ref_count_cv);
    }
}

ZV_U32 GetFreePicBuffer(HevcFrameBufferList* l, ZV_U32 preferred) {
    Lock r(&l->ref_count_mutex);
    // A preferred id counts as available as soon as nobody holds it, whatever its state bits say.
    // Passing FB_NOT_VALID_ID means no preference, since it fails valid_id.
    auto unheld = [&]() { return valid_id(preferred) && l->fb_stat[preferred].n_ref_count == 0; };
    // A snapshot taken on entry. If an abort is set and cleared again before this thread gets to
    // run, the abort flag alone would show nothing, but the changed counter still ends the wait.
    const ZV_U32 wakes = l->wakes;
    while (l->free_buffers == 0) {
        if (l->abort || l->wakes != wakes) return FB_NOT_VALID_ID;  // aborted, or a reset came
        if (unheld()) return preferred;
        pthread_cond_wait(&l->ref_count_cv, &l->ref_count_mutex);
    }
    if (l->abort) return FB_NOT_VALID_ID;
    // A preferred id is returned with its state and the pool count untouched, whereas
    // PopFreeBuffer marks its id allocated and takes it off the count.
    return unheld() ? preferred : PopFreeBuffer(l);
}

ZV_U32 HeldForPendingOutput(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return 0;
    Lock r(&l->ref_count_mutex);
    return l->free_buffers == 0 && (l->fb_stat[id].b_used & FB_TEMP_OUTPUT) ? 1 : 0;
}

ZV_S32 GetFreeBufferCount(HevcFrameBufferList* l) {
    Lock r(&l->ref_count_mutex);
    return l->free_buffers;
}

ZV_VOID IncrementRefUsage(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    ++l->fb_stat[id].n_ref_count;
}

ZV_VOID DecrementRefUsage(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    HevcFbStat& e = l->fb_stat[id];
    // An extra decrement is ignored, so it can neither push the count below zero nor add the id to
    // the pool again.
    if (e.n_ref_count <= 0) return;
    if (--e.n_ref_count == 0) last_holder_gone(l, id);
}

ZV_U32 IsBufferReferenced(HevcFrameBufferList* l, ZV_U32 id) {
    return valid_id(id) && l->fb_stat[id].n_ref_count != 0 ? 1 : 0;
}

ZV_U32 IsBufferOutput(HevcFrameBufferList* l, ZV_U32 id) {
    return valid_id(id) && (l->fb_stat[id].b_used & FB_OUTPUT) ? 1 : 0;
}

ZV_VOID MarkHWOutput(HevcFrameBufferList* l, ZV_U32 id, ZV_U32 bits) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (!(e.b_used & FB_ALLOCATED) || bits == e.b_used) VLOG_ASSERT();
    // This hold keeps the buffer out of the pool while the hardware writes to it; ClearHWOutput
    // gives it back.
    ++e.n_ref_count;
    e.b_used |= bits;
    l->hw_result[id].valid = 0;  // a new picture on the hardware
}

ZV_VOID ClearHWOutput(HevcFrameBufferList* l, ZV_U32 id, ZV_U32 bits, ZV_U32 pp_enabled) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (!(e.b_used & (FB_ALLOCATED | kHwBits))) VLOG_ASSERT();
    e.b_used &= ~bits;
    const ZV_S32 before = e.n_ref_count;
    if (e.n_ref_count > 0) --e.n_ref_count;
    if (before <= 1) last_holder_gone(l, id);
    // PeekOutputPic waits on hw_rdy_cv until both field bits are gone. From 0x36, clearing the top
    // field leaves 0x26 and no signal is sent; clearing the bottom field then leaves 0x06, and the
    // reader is woken.
    if (!(e.b_used & kHwBits) && (pp_enabled || (e.b_used & FB_OUTPUT))) pthread_cond_broadcast(&l->hw_rdy_cv);
}

ZV_VOID MarkTempOutput(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (!(e.b_used & FB_ALLOCATED)) VLOG_ASSERT();
    // The hold taken here lasts through FinalizeOutputAll, which swaps the mark without touching
    // the count, and ends in ClearOutput. One buffer goes 0x02, 0x0A, 0x06 and back to 0x02.
    ++e.n_ref_count;
    e.b_used |= FB_TEMP_OUTPUT;
}

// Takes the same hold as MarkTempOutput but sets FB_OUTPUT at once, with no need for
// FinalizeOutputAll.
ZV_VOID ZV_MarkDummyOutput(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (!(e.b_used & FB_ALLOCATED)) VLOG_ASSERT();
    ++e.n_ref_count;
    e.b_used |= FB_OUTPUT;
}

ZV_VOID FinalizeOutputAll(HevcFrameBufferList* l) {
    Lock r(&l->ref_count_mutex);
    for (HevcFbStat& e : l->fb_stat)
        if (e.b_used & FB_TEMP_OUTPUT) e.b_used = (e.b_used & ~FB_TEMP_OUTPUT) | FB_OUTPUT;
}

ZV_VOID ClearOutput(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    Lock r(&l->ref_count_mutex);
    HevcFbStat& e = l->fb_stat[id];
    if (!(e.b_used & (FB_OUTPUT | FB_TEMP_OUTPUT))) {
        VLOG_CR("VdGrp=%d, b_used:0x%x, id:%d\n", grp(l), e.b_used, static_cast<int>(id));
        VLOG_CR("assert: invalid param.\n");
    }
    if (e.n_ref_count <= 0) return;  // the marks stay until the id is released
    // Both marks go in exchange for a single hold. The bits must be cleared before
    // last_holder_gone runs, because it counts the id only if exactly FB_FREE is left.
    e.b_used &= ~(FB_OUTPUT | FB_TEMP_OUTPUT);
    if (--e.n_ref_count == 0) last_holder_gone(l, id);
}

ZV_S32 PopOutputPic(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return 1;
    {
        Lock r(&l->ref_count_mutex);
        if (!(l->fb_stat[id].b_used & FB_OUTPUT)) return 1;
    }
    // The lock was dropped at the end of the block above because ClearOutput takes the same
    // non-recursive mutex; calling it with the lock held would hang.
    ClearOutput(l, id);
    return 0;
}

ZV_VOID ClearTempOut(HevcFrameBufferList* l, ZV_U32 id) {
    if (!valid_id(id)) return VLOG_ASSERT();
    bool temp;
    {
        Lock r(&l->ref_count_mutex);
        // Read under the lock but acted on after it, as ClearOutput locks for itself. An id
        // without the temporary mark is left alone.
        temp = (l->fb_stat[id].b_used & FB_TEMP_OUTPUT) != 0;
    }
    if (temp) ClearOutput(l, id);
}

ZV_VOID MarkOutputPicInfo(HevcFrameBufferList* l, ZV_U32 id, ZV_U32 is_corrupted, ZV_U32 cycles_per_mb) {
    if (!valid_id(id)) return VLOG_ASSERT();
    // out_mutex is held for the whole call, and PushOutputPic holds it while it fills an entry and
    // collects hw_result. The result therefore lands either in the queued entry or in hw_result
    // before the push reads it, with no gap between.
    Lock o(&l->out_mutex);
    ZV_S32 slot = l->rd_id;
    for (ZV_S32 k = 0; k < l->num_out; ++k) {
        if (l->out_fifo[slot].mem_idx == id) {
            l->out_fifo[slot].pic.is_corrupted = is_corrupted;
            l->out_fifo[slot].pic.cycles_per_mb = cycles_per_mb;
            return;
        }
        slot = (slot + 1) % static_cast<ZV_S32>(kIds);
    }
    // Not queued yet (on its way from the DPB to the ring): the picture takes the result
    // when it is pushed.
    Lock r(&l->ref_count_mutex);
    l->hw_result[id] = {1, is_corrupted, cycles_per_mb};
}

ZV_S32 PushOutputPic(HevcFrameBufferList* l, const HevcDecPicture* pic, ZV_U32 id) {
    const bool marker = !pic && id == FB_FLUSH_MARKER;
    if (!pic && !marker) {
        // End of stream adds no entry and only posts the semaphore. A reader that finds the ring
        // empty after this wakeup returns FB_PEEK_NONE.
        VLOG_NOTICE("[EOF] pic == NULL, EOS, id:%d fb_list->num_out:%d\n\n", static_cast<int>(id), l->num_out);
        return sem_post(&l->out_count_sem);
    }
    if (!marker && !valid_id(id)) {
        VLOG_ASSERT();
        return -1;
    }
    pthread_mutex_lock(&l->out_mutex);
    if (!marker) {
        Lock r(&l->ref_count_mutex);
        // A picture whose output mark is already gone is dropped quietly: nothing is queued, the
        // semaphore is not posted, and 0 is returned.
        if (!(l->fb_stat[id].b_used & FB_OUTPUT)) {
            pthread_mutex_unlock(&l->out_mutex);
            return 0;
        }
    }
    // a full ring waits for the reader; an abort ends the wait and the picture is not queued
    while (l->num_out >= static_cast<ZV_S32>(kIds)) {
        // The reader needs out_mutex to free a slot, so it is released on every round. The loop
        // condition then checks num_out again after relocking.
        pthread_mutex_unlock(&l->out_mutex);
        bool aborted;
        {
            Lock r(&l->ref_count_mutex);
            aborted = l->abort != 0;
        }
        if (aborted) {
            VLOG_ERR("VdGrp=%d, output ring full while aborted, id:%d not queued", grp(l), static_cast<int>(id));
            return -1;
        }
        sched_yield();
        pthread_mutex_lock(&l->out_mutex);
    }
    // The header marker takes its place in the ring: the pictures queued before it are read
    // first, those queued after it follow the flush.
    HevcFbOutEntry& e = l->out_fifo[l->wr_id];
    if (marker) {
        std::memset(&e.pic, 0, sizeof(e.pic));
        l->flush_all += 1;
    } else {
        e.pic = *pic;
        // the hardware finished the picture before it was queued: its result goes with it
        Lock r(&l->ref_count_mutex);
        HevcFbHwResult& hw = l->hw_result[id];
        if (hw.valid) {
            e.pic.is_corrupted = hw.is_corrupted;
            e.pic.cycles_per_mb = hw.cycles_per_mb;
            // The result is used up here, so it goes to one queued picture only.
            hw.valid = 0;
        }
    }
    e.mem_idx = id;
    if (++l->num_out > static_cast<ZV_S32>(kIds)) VLOG_ASSERT();
    l->wr_id = (l->wr_id + 1) % static_cast<ZV_S32>(kIds);
    const ZV_S32 n = l->num_out;
    pthread_mutex_unlock(&l->out_mutex);
    if (marker)
        VLOG_DBG("FLUSHED, id == -2, flush_all = 1\n\n");
    else
        VLOG_DBG("num_out = %d\n\n", n);
    // Posted after the entry is complete and out_mutex released, so a woken reader finds the entry
    // in place. Each queued entry, marker or picture, gets one post.
    return sem_post(&l->out_count_sem);
}

ZV_S32 PeekOutputPic(HevcFrameBufferList* l, HevcDecPicture* out) {
    if (!l || !l->list_initialized) return FB_PEEK_NONE;
    auto aborted = [&]() {
        Lock r(&l->ref_count_mutex);
        return l->abort != 0;
    };
    // Checked before the wait so that an aborted list does not use up a semaphore count, and again
    // after it because the abort itself posts to wake the reader.
    if (aborted()) {
        VLOG_NOTICE("DEC_ABORTED\n\n");
        return FB_PEEK_ABORTED;
    }
    // A signal handler can interrupt sem_wait with EINTR, which is not a wakeup for output, so the
    // wait starts over.
    while (sem_wait(&l->out_count_sem) != 0 && errno == EINTR) {
    }
    if (aborted()) {
        VLOG_NOTICE("DEC_ABORTED\n\n");
        return FB_PEEK_ABORTED;
    }
    ZV_S32 slot;
    {
        Lock o(&l->out_mutex);
        // The semaphore can be posted without an entry, by end of stream, an abort or a reset, so
        // a successful wait does not prove there is a picture.
        if (l->num_out == 0) return FB_PEEK_NONE;
        slot = l->rd_id;
        if (l->out_fifo[slot].mem_idx == FB_FLUSH_MARKER) {
            if (l->flush_all) l->flush_all -= 1;
            // A marker is consumed at once with no hardware wait, and out is left unwritten.
            // Taking the last entry wakes WaitOutputEmpty.
            if (--l->num_out == 0) pthread_cond_broadcast(&l->out_empty_cv);
            l->rd_id = (l->rd_id + 1) % static_cast<ZV_S32>(kIds);
            return FB_PEEK_FLUSHED;
        }
    }
    {
        // the picture is handed out once the hardware has finished writing it
        Lock r(&l->ref_count_mutex);
        const ZV_U32 id = l->out_fifo[slot].mem_idx;
        while (valid_id(id) && (l->fb_stat[id].b_used & kHwBits) && !l->abort)
            pthread_cond_wait(&l->hw_rdy_cv, &l->ref_count_mutex);
        // On abort the entry stays in the ring, as neither rd_id nor num_out has moved yet.
        if (l->abort) return FB_PEEK_ABORTED;
    }
    // The entry remained queued during the hardware wait, so a result from MarkOutputPicInfo or an
    // abort mark set meanwhile is part of this copy.
    if (out) *out = l->out_fifo[slot].pic;
    Lock o(&l->out_mutex);
    if (--l->num_out == 0) pthread_cond_broadcast(&l->out_empty_cv);
    l->rd_id = (l->rd_id + 1) % static_cast<ZV_S32>(kIds);
    return FB_PEEK_PICTURE;
}

ZV_U32 IsOutputEmpty(HevcFrameBufferList* l) {
    Lock o(&l->out_mutex);
    return l->num_out == 0 ? 1 : 0;
}

ZV_VOID WaitListNotInUse(HevcFrameBufferList* l) {
    if (!l || !l->list_initialized) return;
    // Ids are waited for one after another and not revisited, so the list is idle at the end only
    // if nobody takes new holds meanwhile. An abort ends the wait with holds possibly left.
    for (ZV_U32 i = 0; i < kIds; ++i) {
        Lock r(&l->ref_count_mutex);
        while (l->fb_stat[i].n_ref_count != 0 && !l->abort) {
            VLOG_DBG("VdGrp=%d, id:%d, n_ref_count:%d", grp(l), static_cast<int>(i), l->fb_stat[i].n_ref_count);
            pthread_cond_wait(&l->ref_count_cv, &l->ref_count_mutex);
        }
    }
}

ZV_VOID WaitOutputEmpty(HevcFrameBufferList* l) {
    if (!l || !l->list_initialized) return;
    Lock o(&l->out_mutex);
    while (l->num_out != 0 && !l->abort) pthread_cond_wait(&l->out_empty_cv, &l->out_mutex);
}

ZV_S32 SetAbortStatusInList(HevcFrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    if (l->enFbListStatus == 1) {
        // the output side's waiters stay; the decode thread's wait for a free id ends
        VLOG_DBG("VdGrp=%d, enFbListStatus RESET: waiters stay", grp(l));
        Lock r(&l->ref_count_mutex);
        // abort stays 0 on this path, so the counter is what tells GetFreePicBuffer to give up
        // instead of going back to sleep.
        ++l->wakes;
        pthread_cond_broadcast(&l->ref_count_cv);
        return 0;
    }
    {
        Lock r(&l->ref_count_mutex);
        l->abort = 1;
        ++l->wakes;
        pthread_cond_broadcast(&l->ref_count_cv);
        pthread_cond_broadcast(&l->hw_rdy_cv);
    }
    {
        // WaitOutputEmpty tests abort while holding out_mutex. Taking that mutex after setting the
        // flag means the waiter either sees the flag or is already asleep when the broadcast
        // comes; without it the wakeup could be lost.
        Lock o(&l->out_mutex);
        pthread_cond_broadcast(&l->out_empty_cv);
    }
    // Wakes a reader blocked in sem_wait, which no condition variable reaches; it then sees abort
    // and returns FB_PEEK_ABORTED.
    sem_post(&l->out_count_sem);
    return 0;
}

ZV_S32 ClearAbortStatusInList(HevcFrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    Lock r(&l->ref_count_mutex);
    VLOG_NOTICE("VdGrp=%d, fb_list->abort ZV_VDEC_FIFO_CDC_INIT\n", grp(l));
    // wakes is left alone, so a wait for a free id that began before the abort still ends.
    l->abort = 0;
    return 0;
}

ZV_S32 ResetOutFifoInList(HevcFrameBufferList* l) {
    if (!l || !l->list_initialized) return 0;
    Lock o(&l->out_mutex);
    VLOG_NOTICE("VdGrp=%d, ->enFbListStatus:%d, ->num_out:%d, ->rd_id:%d, ->wr_id:%d", grp(l),
                static_cast<int>(l->enFbListStatus), l->num_out, l->rd_id, l->wr_id);
    // Status 2 discards the queued entries, while status 1 keeps them and marks their enabled
    // channels aborted, so the reader still collects each one. Any other status changes nothing.
    if (l->enFbListStatus == 2) {
        std::memset(l->out_fifo, 0, sizeof(l->out_fifo));
        l->wr_id = l->rd_id = l->num_out = 0;
        l->flush_all = 0;
    } else if (l->enFbListStatus == 1) {
        mark_queued(l, 3);
        // a reader waiting across the reset comes back for its next picture (one marked or none),
        // so that the group engine sees its fetch end
        sem_post(&l->out_count_sem);
    }
    return 0;
}

ZV_S32 ZV_HevcResetChnOutFifoInList(HevcFrameBufferList* l, ZV_U32 chn) {
    if (!l) return -1;
    // Channels above 2 are turned away here because mark_queued would take 3 to mean every enabled
    // channel.
    if (!l->list_initialized || chn > 2) return 0;
    Lock o(&l->out_mutex);
    VLOG_NOTICE("VdGrp=%d, ->enFbListStatus:%d, ->num_out:%d, ->rd_id:%d, ->wr_id:%d", grp(l),
                static_cast<int>(l->enFbListStatus), l->num_out, l->rd_id, l->wr_id);
    mark_queued(l, chn);
    return 0;
}
