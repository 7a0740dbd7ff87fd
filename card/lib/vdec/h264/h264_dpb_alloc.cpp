// The allocation of the current picture in the H.264 DPB: a DMV buffer (from the pool when one is
// in use), a free entry (or, in a corrupt stream, the oldest short-term reference), the channel
// output buffers, a buffer the frame-buffer list no longer holds, and HRD bumping that is due.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "h264_dpb.h"
#include "h264_dpb_internal.h"
#include "h264_sei.h"
#include "vdec_log.h"
#include "vdec_time.h"

using namespace h264dpb;

namespace {

constexpr ZV_U32 k_held_wait_ms = 20;  // one wait for a held buffer before the caller is told to retry

bool aborted(const H264DpbAllocCtx* c) { return c && c->abort && *c->abort; }

// A free DMV buffer of the pool; waits for one while the instance is not aborted.
ZV_S32 pool_dmv(H264Dpb* d, H264DpbAllocCtx* ctx) {
    const ZV_U32 n = d->tot_dmv_buffers < MAX_FRAME_BUFFER_NUMBER ? d->tot_dmv_buffers : MAX_FRAME_BUFFER_NUMBER;
    if (!d->dmv_mutex || !d->dmv_cond) return -1;
    pthread_mutex_lock(d->dmv_mutex);
    ZV_S32 found = -1;
    while (found < 0) {
        for (ZV_U32 i = 0; i < n && found < 0; ++i)
            if (d->dmv_buf_status[i] == BUF_FREE) found = static_cast<ZV_S32>(i);
        if (found >= 0 || aborted(ctx)) break;
        // woken by a return or a core's end; the abort is looked at every 100 ms
        struct timespec until = ZV_VdecDeadline(CLOCK_REALTIME, 100);
        pthread_cond_timedwait(d->dmv_cond, d->dmv_mutex, &until);
    }
    pthread_mutex_unlock(d->dmv_mutex);
    return found;
}

void give_back(H264Dpb* d, DwlLinearBuf* taken[3]) {
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!taken[c]) continue;
        InputQueue* q = d->storage ? d->storage->pp_buffer_queue[c] : nullptr;
        VLOG_DBG("[DWF]VdGrp=%d, VdChn=%d, BlkId:0x%x .u64SeqNum:%lld", grp(d), static_cast<int>(c), taken[c]->BlkId,
                 static_cast<long long>(d->zv_ep.u64SeqNum));
        if (q) {
            ZV_InputQueueSetIQStatus(q, taken[c], 0);
            InputQueueReturnBuffer(q, taken[c]);
        }
        taken[c] = nullptr;
    }
}

// One output buffer per enabled channel; false (the buffers taken given back) when one is missing.
bool take_channel_buffers(H264Dpb* d, H264DpbAllocCtx* ctx, DwlLinearBuf* taken[3]) {
    for (ZV_U32 c = 0; c < 3; ++c) {
        InputQueue* q = d->storage->pp_buffer_queue[c];
        if (!d->zv_ep.ppFrmEnabled[c] || !q) continue;
        ZV_U64 now = 0;
        ZV_VdecTimeStampHook(&ctx->wait_start[c]);
        taken[c] = InputQueueGetBuffer(q, -1);
        ZV_VdecTimeStampHook(&now);
        ctx->wait_end[c] = now;
        if (taken[c]) continue;
        if (d->num_out != 0 && !d->no_output) {
            give_back(d, taken);
            return false;
        }
        if (aborted(ctx)) {
            VLOG_NOTICE("VdGrp=%d, DEC_ABORTED", grp(d));
            give_back(d, taken);
            return false;
        }
        VLOG_INFO("VdGrp=%d, VdChn=%d, pp_data[j]:%p", grp(d), static_cast<int>(c), static_cast<void*>(taken[c]));
        taken[c] = InputQueueGetBuffer(q, 0);
        if (!taken[c]) {
            VLOG_INFO("VdGrp=%d, InputQueueReturnBuffer j:%d", grp(d), static_cast<int>(c));
            give_back(d, taken);
            return false;
        }
    }
    return true;
}

ZV_U32 free_entry(const H264Dpb* d) {
    for (ZV_U32 i = 0; i <= last_entry(d); ++i)
        if (!any_ref(d->buffer[i]) && !d->buffer[i].to_be_displayed) return i;
    return H264_DPB_ENTRIES;
}

// A full DPB in a corrupt stream: the short-term reference with the smallest pic_num gives up
// its entry (the spare entry when there is none).
ZV_U32 recycle_entry(H264Dpb* d) {
    ZV_S32 best = -1;
    for (ZV_U32 i = 0; i < d->dpb_size && i < H264_DPB_ENTRIES; ++i) {
        const H264DpbPicture& p = d->buffer[i];
        if (!is_short(p.status[0]) && !is_short(p.status[1])) continue;
        if (best < 0 || p.pic_num < d->buffer[best].pic_num) best = static_cast<ZV_S32>(i);
    }
    const ZV_U32 slot = best < 0 ? last_entry(d) : static_cast<ZV_U32>(best);
    H264DpbPicture& p = d->buffer[slot];
    H264DpbReturnPpBuffers(d, p.pp_data, &p.zv_ep);
    H264DpbReleaseSei(p.sei_param);
    return_dmv(d, p);
    VLOG_ERR("DPB full! Corrupt stream. Flushing slot %d, pic_num %d", static_cast<int>(slot), p.pic_num);
    // its reference and display place go with it, so the counters stay true
    const bool held = any_ref(p);
    p.to_be_displayed = 0;
    if (held) {
        unbind(d, p);
        DpbBufFree(d, slot);
    } else if (d->fullness) {
        --d->fullness;
    }
    return slot;
}

}  // namespace

DwlLinearBuf* h264bsdAllocateDpbImage(H264Dpb* d, H264DpbAllocCtx* ctx) {
    if (!d || !ctx) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return nullptr;
    }
    ctx->all_held = 0;
    ctx->ref_buffer_short = 0;
    if (!ctx->buffer_ready) return nullptr;
    const bool internal = internal_buffers(d);
    ZV_S32 pool = -1;
    if (d->tot_dmv_buffers != 0 && internal && d->storage->dmv_pool_enable) {
        pool = pool_dmv(d, ctx);
        if (pool < 0) return nullptr;  // aborted while waiting
    }
    ZV_U32 slot = free_entry(d);
    if (slot >= H264_DPB_ENTRIES) {
        VLOG_ERR("cannot find unused dpb->buffer, i:%d > dpb->dpb_size:%d", static_cast<int>(last_entry(d) + 1),
                 static_cast<int>(d->dpb_size));
        slot = recycle_entry(d);
    }
    DwlLinearBuf* taken[3] = {nullptr, nullptr, nullptr};
    if (internal && !take_channel_buffers(d, ctx, taken)) return nullptr;

    d->current_out = &d->buffer[slot];
    d->current_out_pos = slot;
    H264DpbPicture* cur = d->current_out;
    cur->status[0] = cur->status[1] = EMPTY;
    cur->field_pic_id[0] = cur->field_pic_id[1] = 0xFFFFFFFFu;
    if (d->fb_list && cur->mem_idx >= 0 && H264IsBufferReferenced(d->fb_list, static_cast<ZV_U32>(cur->mem_idx))) {
        ZV_U32 cand[MAX_FRAME_BUFFER_NUMBER];
        for (ZV_U32& c : cand) c = H264_FB_NO_CANDIDATE;
        for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
            const H264DpbPicture& p = d->buffer[i];
            if (!any_ref(p) && !p.to_be_displayed && p.mem_idx >= 0) cand[i] = static_cast<ZV_U32>(p.mem_idx);
        }
        ZV_U32 from_free = 0;
        ZV_U32 id = H264GetFreePicBuffer(d->fb_list, cand, &from_free);
        // pictures still on the cores hold their own buffers and their references: one of them
        // ending frees a buffer (the bound only ends a wait on a hardware that stopped)
        for (int n = 0; id == FB_NOT_VALID_ID && n < 600 && H264WaitHwHolderGone(d->fb_list); ++n)
            id = H264GetFreePicBuffer(d->fb_list, cand, &from_free);
        // pictures waiting for output or held by their consumer go back from other threads:
        // a short wait paces the caller's retry
        if (id == FB_NOT_VALID_ID) {
            H264WaitAnyHolderGone(d->fb_list, k_held_wait_ms);
            id = H264GetFreePicBuffer(d->fb_list, cand, &from_free);
        }
        if (id == FB_NOT_VALID_ID) {
            ctx->all_held = 1;
            give_back(d, taken);
            VLOG_ERR("VdGrp=%d, mem_idx:%d return NULL", grp(d), cur->mem_idx);
            return nullptr;
        }
        if (from_free) {
            const ZV_S32 old = cur->mem_idx;
            H264PushFreeBuffer(d->fb_list, static_cast<ZV_U32>(old));
            cur->mem_idx = static_cast<ZV_S32>(id);
            cur->data = static_cast<DwlLinearBuf*>(H264GetDataById(d->fb_list, id));
            VLOG_DBG("dpb->current_out->data:%p, new_id:%d, old_id:%d", static_cast<void*>(cur->data),
                     static_cast<int>(id), old);
        } else {
            for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
                if (d->buffer[i].mem_idx != static_cast<ZV_S32>(id)) continue;
                cur->status[0] = cur->status[1] = UNUSED;  // the slot stays a free entry
                d->current_out = cur = &d->buffer[i];
                d->current_out_pos = i;
                cur->status[0] = cur->status[1] = EMPTY;
                cur->field_pic_id[0] = cur->field_pic_id[1] = 0xFFFFFFFFu;
                VLOG_DBG("dpb->current_out->data:%p, i:%d", static_cast<void*>(cur->data), static_cast<int>(i));
                break;
            }
        }
    }
    if (!cur->data) {
        give_back(d, taken);
        ctx->picture_broken = 1;
        ctx->ref_buffer_short = 1;
        VLOG_ERR("VdGrp=%d, dpb->current_out->data == NULL", grp(d));
        return nullptr;
    }
    // the DMV buffer: the pool's, or the area inside the picture's own buffer
    ZV_S32 k = pool;
    if (k < 0) {
        for (ZV_U32 i = 0; i < MAX_FRAME_BUFFER_NUMBER && k < 0; ++i)
            if (&d->pic_buffers[i] == cur->data) k = static_cast<ZV_S32>(i);
        if (k >= 0) {
            DwlLinearBuf& m = d->dmv_buffers[k];
            const DwlLinearBuf& b = d->pic_buffers[k];
            m = b;
            if (b.virtual_address) m.virtual_address = static_cast<ZV_U8*>(b.virtual_address) + d->dir_mv_offset;
            m.bus_address = b.bus_address + d->dir_mv_offset;
            m.size = d->storage ? d->storage->dmv_mem_size : 0;
        }
    }
    if (k >= 0) {
        cur->dmv_mem_idx = static_cast<ZV_U32>(k);
        cur->dmv_data = &d->dmv_buffers[k];
        if (cur->dmv_data->bus_address) {
            H264OutputDMVBuffer(d, cur->dmv_data->bus_address);
            H264UnBindDMVBuffer(d, cur->dmv_data);
        }
    }
    cur->pic_frozen = cur->second_field_frozen = cur->discard_pic = 0;
    cur->sei_param = d->storage ? d->storage->curr_sei : nullptr;
    if (cur->sei_param) {
        H264SeiParameters* sei = static_cast<H264SeiParameters*>(cur->sei_param);
        sei->sei_status = SEI_USED;
        VLOG_DBG("[SEI]VdGrp=%d, sei_status = SEI_USED, sei_param_num=%d", grp(d), static_cast<int>(sei->sei_param_num));
    }
    cur->pic_width = d->pic_width;
    cur->pic_height = d->pic_height;
    cur->bit_depth_luma = d->bit_depth_luma;
    cur->bit_depth_chroma = d->bit_depth_chroma;
    cur->chroma_format_idc = d->chroma_format_idc;
    cur->mono_chrome = d->mono_chrome;
    for (ZV_U32 c = 0; c < 3; ++c) {
        cur->pp_data[c] = taken[c];
        cur->pp_geometry[c] = ctx->geometry[c];
        if (taken[c]) taken[c]->qword = d->zv_ep.stTransmit.u64PrivateData;
    }
    if (d->bumping_flag) {
        for (ZV_U32 n = 0; n <= H264_DPB_ENTRIES && h264DpbHRDBumping(d) == 0; ++n) {
            const ZV_U32 w = (d->out_index_w + ring_size(d) - 1) % ring_size(d);
            std::memcpy(d->out_buf[w].pp_geometry, cur->pp_geometry, sizeof(cur->pp_geometry));
        }
        d->bumping_flag = 0;
    }
    return cur->data;
}
