// DMV buffer states of the H.264 DPB, the holder counts of its references in the frame-buffer
// list, and the channel output buffers and SEI records given back when a picture is dropped.
#include <cstring>

#include "h264_dpb.h"
#include "h264_dpb_internal.h"
#include "h264_sei.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

int grp(const H264Dpb* d) { return static_cast<int>(d->zv_ep.inst_id); }

// Holds dmv_mutex for the life of a scope, so the early returns in change_status unlock as well. A
// DPB without a mutex gets a lock that does nothing. Copying is deleted because a second holder
// would unlock the mutex twice.
struct DmvLock {
    pthread_mutex_t* m;
    explicit DmvLock(const H264Dpb* d) : m(d->dmv_mutex) {
        if (m) pthread_mutex_lock(m);
    }
    ~DmvLock() {
        if (m) pthread_mutex_unlock(m);
    }
    DmvLock(const DmvLock&) = delete;
    DmvLock& operator=(const DmvLock&) = delete;
};

// Bounds the DMV loops by the table size even if tot_dmv_buffers holds a larger count.
ZV_U32 dmv_count(const H264Dpb* d) {
    return d->tot_dmv_buffers < MAX_FRAME_BUFFER_NUMBER ? d->tot_dmv_buffers : MAX_FRAME_BUFFER_NUMBER;
}

// The first DMV record with that bus address, or -1.
int find_dmv(const H264Dpb* d, ZV_U64 bus) {
    const ZV_U32 n = dmv_count(d);
    for (ZV_U32 i = 0; i < n; ++i)
        if (d->dmv_buffers[i].bus_address == bus) return static_cast<int>(i);
    return -1;
}

// Wakes all the waiters, not one. Both callers send it after DmvLock has gone out of scope, so a
// woken thread can take the mutex at once.
void signal_dmv(const H264Dpb* d) {
    if (d->dmv_cond) pthread_cond_broadcast(d->dmv_cond);
}

template <typename F>
void change_status(H264Dpb* d, ZV_U64 bus, const char* what, F f) {
    // Lookup and change happen under one lock, so no other holder of dmv_mutex sees a half-done
    // update. An address that matches no record is ignored without a message.
    DmvLock lock(d);
    const int i = find_dmv(d, bus);
    if (i < 0) return;
    f(d->dmv_buf_status[i]);
    VLOG_DBG("[DMV]VdGrp=%d, dpb->dmv_buffers[%d].BlkId:0x%x, ->dmv_buf_status[%d]:%s %s", grp(d), i,
             d->dmv_buffers[i].BlkId, i, ZV_VdecDpbDmvStsStr(static_cast<ZV_S32>(d->dmv_buf_status[i])), what);
}

}  // namespace

// BUF_BIND is one bit for the whole buffer, not a count: binding for the second field of a frame
// changes nothing, and a single unbind clears it. Callers must therefore unbind only when neither
// field needs the buffer.
ZV_VOID H264BindDMVBuffer(H264Dpb* d, const DwlLinearBuf* dmv) {
    if (!d || !dmv) return;
    change_status(d, dmv->bus_address, "|= BUF_BIND", [](ZV_U32& s) { s |= BUF_BIND; });
}

ZV_VOID H264UnBindDMVBuffer(H264Dpb* d, const DwlLinearBuf* dmv) {
    if (!d || !dmv) return;
    change_status(d, dmv->bus_address, "&= ~BUF_BIND", [](ZV_U32& s) { s &= ~BUF_BIND; });
}

// The output bit is independent of BUF_BIND and of the core bits, so a buffer can be a reference,
// in output and in use by a core at the same time.
ZV_VOID H264OutputDMVBuffer(H264Dpb* d, ZV_U64 bus) {
    if (!d) return;
    change_status(d, bus, "|= BUF_OUTPUT", [](ZV_U32& s) { s |= BUF_OUTPUT; });
}

// Waiters are woken even when the address matched no record, so they have to test the status again
// after waking.
ZV_VOID H264ReturnDMVBuffer(H264Dpb* d, ZV_U64 bus) {
    if (!d) return;
    change_status(d, bus, "&= ~BUF_OUTPUT, break;", [](ZV_U32& s) { s &= ~BUF_OUTPUT; });
    signal_dmv(d);
}

// A zero address has to be stopped here, since find_dmv would match it with the first record whose
// address is zero.
ZV_VOID H264ReturnDMVBufferChecked(H264Dpb* d, ZV_U64 bus) {
    if (bus != 0) H264ReturnDMVBuffer(d, bus);
}

// The flags pile up until they are cleared. For a new picture the order is this call, then
// H264SetDMVValidRef for its references, then H264EnableDMVBuffer for the core that runs it.
ZV_VOID H264ClearDMVValidRef(H264Dpb* d) {
    if (!d) return;
    const ZV_U32 n = dmv_count(d);
    for (ZV_U32 i = 0; i < n; ++i) d->dmv_buf_valid_ref[i] = 0;
}

ZV_VOID H264SetDMVValidRef(H264Dpb* d, const DwlLinearBuf* dmv) {
    if (!d || !dmv) return;
    const int i = find_dmv(d, dmv->bus_address);
    if (i >= 0) d->dmv_buf_valid_ref[i] = 1;
}

// Gives a core its own bit in the status of each flagged buffer: core 2 sets bit BUF_USED + 2.
// Several cores can so hold one buffer together, and each lets go without touching the others. Ids
// above 23 are refused before the shift.
ZV_VOID H264EnableDMVBuffer(H264Dpb* d, ZV_U32 core_id) {
    if (!d || core_id > 23) return;
    DmvLock lock(d);
    const ZV_U32 n = dmv_count(d);
    for (ZV_U32 i = 0; i < n; ++i)
        if (d->dmv_buf_valid_ref[i]) d->dmv_buf_status[i] |= 1u << (BUF_USED + core_id);
}

// Clears the core's bit in all records and not just the flagged ones, because the valid_ref flags
// may by now describe another picture. Clearing a bit that was not set does no harm.
ZV_VOID H264DisableDMVBuffer(H264Dpb* d, ZV_U32 core_id) {
    if (!d || core_id > 23) return;
    {
        // The inner block ends the lock before the waiters are signalled.
        DmvLock lock(d);
        const ZV_U32 n = dmv_count(d);
        for (ZV_U32 i = 0; i < n; ++i) {
            d->dmv_buf_status[i] &= ~(1u << (BUF_USED + core_id));
            VLOG_DBG("[DMV]VdGrp=%d, dpb->dmv_buf_status[%d]:%s &= ~(1 << (BUF_USED + core_id:%d)", grp(d),
                     static_cast<int>(i), ZV_VdecDpbDmvStsStr(static_cast<ZV_S32>(d->dmv_buf_status[i])), static_cast<int>(core_id));
        }
    }
    signal_dmv(d);
}

ZV_S32 h264bsdGetCurrOutIndex(H264Dpb* d) {
    if (!d || !d->current_out) return -1;
    const H264DpbPicture* cur = d->current_out;
    // With channel output on, the index comes from the channel queues instead of the DPB entries.
    // Later channels overwrite earlier ones: with buffers in channels 0 and 1, the result is the
    // one found for channel 1. It stays -1 if no channel has both a buffer and a queue.
    if (d->storage && d->storage->pp_enabled) {
        ZV_S32 idx = -1;
        for (ZV_U32 c = 0; c < 3; ++c) {
            InputQueue* q = d->storage->pp_buffer_queue[c];
            if (!cur->pp_data[c] || !q) continue;
            idx = static_cast<ZV_S32>(InputQueueFindBufferId(q, cur->pp_data[c]->bus_address));
        }
        return idx;
    }
    if (!cur->data) return -1;
    // tot_buffers also counts buffers beyond the DPB entries, so the scan is cut at the end of the
    // entry table.
    const ZV_U32 n = d->tot_buffers < H264_DPB_ENTRIES ? d->tot_buffers : H264_DPB_ENTRIES;
    for (ZV_U32 i = 0; i < n; ++i)
        if (d->buffer[i].data && d->buffer[i].data->bus_address == cur->data->bus_address) return static_cast<ZV_S32>(i);
    return -1;
}

// The record is not freed, only its status goes to zero.
ZV_VOID H264DpbReleaseSei(ZV_VOID* sei_param) {
    if (sei_param) static_cast<H264SeiParameters*>(sei_param)->sei_status = 0;
}

// Changes the caller's array: returned pointers become null, which makes a repeated call for the
// same entry harmless. The header serves the log message only and may be null.
ZV_VOID H264DpbReturnPpBuffers(H264Dpb* d, DwlLinearBuf* pp_data[3], const EpHeader* head) {
    if (!d || !d->storage || !d->storage->pp_enabled) return;
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!pp_data[c]) continue;
        InputQueue* q = d->storage->pp_buffer_queue[c];
        VLOG_DBG("[DWF]VdGrp=%d, VdChn=%d, BlkId:0x%x .u64SeqNum:%lld", grp(d), static_cast<int>(c), pp_data[c]->BlkId,
                 static_cast<long long>(head ? head->u64SeqNum : 0));
        if (q) InputQueueReturnBuffer(q, pp_data[c]);
        pp_data[c] = nullptr;  // given back once
    }
}

namespace {
ZV_U32 ref_status(ZV_U32 s) { return s != UNUSED && s != EMPTY; }
}  // namespace

// Gives back what pictures marked for output still hold. It chooses them by the b_used flags in
// the frame-buffer list, and the IDR path calls it before H264RemoveTempOutputAll works on that
// list.
ZV_VOID RemoveTempPpOutputAll(H264Dpb* d) {
    if (!d || !d->storage || !d->storage->pp_enabled) return;
    const ZV_U32 last = d->dpb_size < H264_DPB_ENTRIES ? d->dpb_size : H264_DPB_ENTRIES - 1;
    for (ZV_U32 i = 0; i <= last; ++i) {
        H264DpbPicture& p = d->buffer[i];
        // An entry without a frame-buffer id has mem_idx -1 and must not index fb_stat.
        if (!d->fb_list || p.mem_idx < 0 || p.mem_idx >= static_cast<ZV_S32>(MAX_FRAME_BUFFER_NUMBER)) continue;
        const ZV_U32 used = d->fb_list->fb_stat[p.mem_idx].b_used;
        if (!(used & (FB_OUTPUT | FB_TEMP_OUTPUT))) continue;
        H264DpbReturnPpBuffers(d, p.pp_data, &p.zv_ep);
        H264DpbReleaseSei(p.sei_param);
        VLOG_DBG("[DMV]VdGrp=%d, before H264ReturnDMVBuffer", grp(d));
        if (p.dmv_data) H264ReturnDMVBuffer(d, p.dmv_data->bus_address);
    }
}

ZV_VOID RemoveUnmarkedPpBuffer(H264Dpb* d) {
    if (!d || !d->current_out || d->no_reordering) return;
    H264DpbPicture* cur = d->current_out;
    // A picture still wanted for display or as a reference by either field keeps its buffers.
    if (cur->to_be_displayed || ref_status(cur->status[0]) || ref_status(cur->status[1])) return;
    const ZV_U32 ring = d->dpb_size + 1 <= H264_DPB_ENTRIES ? d->dpb_size + 1 : H264_DPB_ENTRIES;
    if (d->out_buf) {
        ZV_U32 r = d->out_index_r;
        // Walks the queued pictures from the read index with wrap-around: with a ring of 5, read
        // index 3 and 3 pictures, it looks at slots 3, 4 and 0.
        for (ZV_U32 k = 0; k < d->num_out && k < ring; ++k) {
            if (d->out_buf[r % ring].data == cur->data) return;  // queued for output
            r = (r + 1) % ring;
        }
    }
    H264DpbReturnPpBuffers(d, cur->pp_data, &cur->zv_ep);
    H264DpbReleaseSei(cur->sei_param);
    if (cur->dmv_data) H264ReturnDMVBuffer(d, cur->dmv_data->bus_address);
}

// Notes in ref_id which ids it counted, with -1 for entries that hold no reference. The decrement
// works from these ids, so it releases the same frames even if marking has changed the DPB
// meanwhile.
ZV_VOID H264IncrementDPBRefCount(H264Dpb* d) {
    if (!d || !d->fb_list) return;
    pthread_mutex_lock(&d->fb_list->ref_count_mutex);
    // only the pictures the run may read: on two cores an entry that is no reference gets a new
    // picture while the picture before still runs
    for (ZV_U32 i = 0; i < d->dpb_size && i < H264_MAX_REF_IDX; ++i) {
        const ZV_S32 id = h264dpb::any_ref(d->buffer[i]) ? d->buffer[i].mem_idx : -1;
        if (id >= 0) H264IncrementRefUsage(d->fb_list, static_cast<ZV_U32>(id));
        d->ref_id[i] = id;
    }
    pthread_mutex_unlock(&d->fb_list->ref_count_mutex);
}

ZV_VOID H264DecrementDPBRefCount(H264Dpb* d) {
    if (!d) return;
    H264DecrementDPBRefCountExt(d, d->ref_id);
}

// Takes the ids from the caller, because the next increment overwrites d->ref_id; a run that
// overlaps another needs its own copy. The ids are not reset here, so each set must be passed once
// only.
ZV_VOID H264DecrementDPBRefCountExt(H264Dpb* d, const ZV_S32 ids[H264_MAX_REF_IDX]) {
    if (!d || !d->fb_list || !ids) return;
    pthread_mutex_lock(&d->fb_list->ref_count_mutex);
    for (ZV_U32 i = 0; i < d->dpb_size && i < H264_MAX_REF_IDX; ++i)
        if (ids[i] >= 0) H264DecrementRefUsage(d->fb_list, static_cast<ZV_U32>(ids[i]));
    pthread_mutex_unlock(&d->fb_list->ref_count_mutex);
}
