// The output side of the H.264 DPB: pictures leave for the output ring in POC order (with the
// sequence numbers exchanged so output order carries increasing ones), by HRD time, or at once
// without reordering; trimming, flush, emptying on abort and recovery after corrupt data. Every
// loop that bumps is bounded: one that makes no progress ends.
#include <cstring>

#include "h264_dpb.h"
#include "h264_dpb_internal.h"
#include "vdec_log.h"

using namespace h264dpb;

namespace {

constexpr ZV_U32 kNoTime = 0xFFFFFFFFu;

// Returns the waiting entry with the lowest POC, or -1 when no entry waits. The best < 0 test lets
// the first waiting entry win even if its POC equals the start value, and the strict comparison
// gives ties to the lower index.
ZV_S32 smallest_poc_entry(const H264Dpb* d) {
    ZV_S32 best = -1;
    ZV_S32 poc = 0x7FFFFFFF;
    for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
        const H264DpbPicture& p = d->buffer[i];
        if (!p.to_be_displayed) continue;
        const ZV_S32 v = min_poc(p);
        if (best < 0 || v < poc) {
            best = static_cast<ZV_S32>(i);
            poc = v;
        }
    }
    return best;
}

// Finds the waiting entry that arrived with the lowest sequence number, which need not be the one
// with the lowest POC. OutputPicture compares the two results.
ZV_S32 smallest_seq_entry(const H264Dpb* d) {
    ZV_S32 best = -1;
    for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
        const H264DpbPicture& p = d->buffer[i];
        if (!p.to_be_displayed) continue;
        if (best < 0 || p.zv_ep.u64SeqNum < d->buffer[best].zv_ep.u64SeqNum) best = static_cast<ZV_S32>(i);
    }
    return best;
}

// Fills a ring slot from a DPB entry. The slot may still hold an earlier picture, so field_picture
// and top_field are cleared first and set again only for field pictures. With the flag off, cycles
// and geometry stay as the slot had them unless the caller writes them afterwards.
void copy_to_ring(H264Dpb* d, const H264DpbPicture& p, H264DpbOutPicture& o, bool with_cycles_and_geometry) {
    o.zv_ep = p.zv_ep;
    o.mem_idx = p.mem_idx;
    o.data = p.data;
    for (ZV_U32 c = 0; c < 3; ++c)
        if (p.pp_data[c]) o.pp_data[c] = p.pp_data[c];
    o.dmv_data = p.dmv_data;
    o.pic_id = p.pic_id;
    o.pic_code_type[0] = p.pic_code_type[0];
    o.pic_code_type[1] = p.pic_code_type[1];
    o.num_err_mbs = p.num_err_mbs;
    o.is_idr[0] = p.is_idr[0];
    o.is_idr[1] = p.is_idr[1];
    o.field_pic_id[0] = p.field_pic_id[0];
    o.field_pic_id[1] = p.field_pic_id[1];
    o.sei_param = p.sei_param;
    o.interlaced = d->interlaced;
    o.field_picture = 0;
    o.top_field = 0;
    o.tiled_mode = p.tiled_mode;
    o.crop = p.crop;
    o.field_order = p.field_order;
    o.pic_width = p.pic_width;
    o.pic_height = p.pic_height;
    o.image_info[0] = p.image_info[0];
    o.image_info[1] = p.image_info[1];
    o.bit_depth_luma = d->bit_depth_luma;
    o.bit_depth_chroma = d->bit_depth_chroma;
    o.mono_chrome = d->mono_chrome;
    o.second_field_frozen = p.second_field_frozen;
    o.discard_pic = p.discard_pic;
    if (with_cycles_and_geometry) {
        o.cycles_per_mb = p.cycles_per_mb;
        std::memcpy(o.pp_geometry, p.pp_geometry, sizeof(o.pp_geometry));
    }
    o.chroma_format_idc = p.chroma_format_idc;
    if (p.is_field_pic) {
        // Only one field has arrived, so the entry goes out as a single field, and top_field tells
        // whether index 0 is the one present.
        if (p.status[0] == EMPTY || p.status[1] == EMPTY) {
            o.field_picture = 1;
            o.top_field = p.status[0] != EMPTY ? 1 : 0;
        }
        // A frozen second field also makes this a single-field output, even with both statuses
        // set. The parity then comes from field_order, because the statuses can no longer tell the
        // fields apart.
        if (p.second_field_frozen) {
            o.field_picture = 1;
            o.top_field = p.field_order == 0 ? 1 : 0;
        }
    }
}

// A full ring gives up its oldest entry.
void make_room(H264Dpb* d) {
    if (d->num_out < ring_size(d)) return;
    const H264DpbOutPicture& old = d->out_buf[d->out_index_r];
    if (d->fb_list && old.mem_idx >= 0) H264ClearOutput(d->fb_list, static_cast<ZV_U32>(old.mem_idx));
    d->out_index_r = (d->out_index_r + 1) % ring_size(d);
    --d->num_out;
}

// Moves one waiting picture into the ring and clears its waiting flag, so the search functions
// won't find it again.
void push_entry(H264Dpb* d, H264DpbPicture& p, bool full_copy) {
    make_room(d);
    copy_to_ring(d, p, d->out_buf[d->out_index_w % ring_size(d)], full_copy);
    p.to_be_displayed = 0;
    ++d->num_out;
    d->out_index_w = (d->out_index_w + 1) % ring_size(d);
    // An entry that is still a reference keeps its place in the DPB after output, so fullness
    // drops only for non-reference pictures. The zero test keeps the count from going below zero.
    if (!any_ref(p) && d->fullness) --d->fullness;
    if (d->fb_list && p.mem_idx >= 0) H264MarkTempOutput(d->fb_list, static_cast<ZV_U32>(p.mem_idx));
}

bool usable(const H264Dpb* d) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(d));
        return false;
    }
    return d->out_buf != nullptr;
}

// Gives back what a picture holds for display when it will not be output. Call it before clearing
// to_be_displayed: once that flag is 0 nothing is returned, since the ring entry then carries the
// same pointers.
void drop_waiting(H264Dpb* d, H264DpbPicture& p) {
    if (internal_buffers(d) && p.to_be_displayed) {
        H264DpbReturnPpBuffers(d, p.pp_data, &p.zv_ep);
        H264DpbReleaseSei(p.sei_param);
    }
}

}  // namespace

// Returns 0 when one picture moved to the ring, 1 when there was nothing to do and -1 for a null
// DPB. The bumping loops here run until the result is not 0.
ZV_S32 OutputPicture(H264Dpb* d) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return -1;
    }
    if (d->no_reordering || !d->out_buf) return 1;
    const ZV_S32 seq = smallest_seq_entry(d);
    const ZV_S32 pos = smallest_poc_entry(d);
    if (pos < 0) return 1;
    H264DpbPicture& p = d->buffer[pos];
    // Example: A has POC 8 and sequence 5, B has POC 4 and sequence 6. B leaves first and takes 5,
    // while A keeps waiting with 6, so the numbers still rise in output order.
    if (seq >= 0 && seq != pos) {
        const ZV_U64 t = p.zv_ep.u64SeqNum;
        p.zv_ep.u64SeqNum = d->buffer[seq].zv_ep.u64SeqNum;
        d->buffer[seq].zv_ep.u64SeqNum = t;
    }
    push_entry(d, p, true);
    return 0;
}

ZV_VOID h264DpbUpdateOutputList(H264Dpb* d) {
    if (!usable(d)) return;
    if (!d->no_reordering) {
        // One output may not lower fullness, because a referenced picture keeps its place, so
        // several pictures can leave before the DPB fits. If none is left to output and the count
        // is still too high, it is reset to zero.
        for (ZV_U32 k = 0; d->fullness > d->dpb_size; ++k) {
            if (k > H264_DPB_ENTRIES || OutputPicture(d) != 0) {
                d->fullness = 0;
                break;
            }
        }
    } else if (d->current_out) {
        // Without reordering the current picture is copied straight to the ring. Its waiting flag
        // and fullness are not changed here.
        H264DpbPicture& p = *d->current_out;
        make_room(d);  // a full ring drops its oldest entry, as OutputPicture does
        H264DpbOutPicture& o = d->out_buf[d->out_index_w % ring_size(d)];
        copy_to_ring(d, p, o, false);
        o.chroma_format_idc = d->chroma_format_idc;
        std::memcpy(o.pp_geometry, p.pp_geometry, sizeof(o.pp_geometry));  // the geometry it is decoded with
        VLOG_DBG("[DWR]VdGrp=%d, dpb->num_out=%d, dpb->out_index_w=%d, out_index:%d", grp(d), static_cast<int>(d->num_out),
                 static_cast<int>(d->out_index_w), static_cast<int>(d->out_index_w % ring_size(d)));
        ++d->num_out;
        d->out_index_w = (d->out_index_w + 1) % ring_size(d);
        if (d->fb_list && p.mem_idx >= 0) H264MarkTempOutput(d->fb_list, static_cast<ZV_U32>(p.mem_idx));
        VLOG_DBG("VdGrp=%d, before ZV_DpbStorage_Print", grp(d));
    }
    const ZV_U32 spare = d->dpb_size;
    // The entry at index dpb_size lies just past the regular ones. If the current picture was
    // decoded there, it trades places with the first regular entry that is neither waiting nor
    // referenced, leaving the extra entry free. With dpb_size 4 and entry 1 free, the picture
    // moves from 4 to 1. If no entry is free, it stays.
    if (spare != 0 && spare < H264_DPB_ENTRIES && d->current_out == &d->buffer[spare]) {
        for (ZV_U32 i = 0; i < spare; ++i) {
            H264DpbPicture& p = d->buffer[i];
            if (p.to_be_displayed || any_ref(p)) continue;
            // A full swap, not a one-way copy, so the buffers attached to the free entry move to
            // the extra one and are not lost.
            H264DpbPicture t = p;
            p = d->buffer[spare];
            d->buffer[spare] = t;
            // The picture has a new address, so both the index and the pointer must follow it.
            d->current_out_pos = i;
            d->current_out = &d->buffer[i];
            VLOG_DBG("[DWR]VdGrp=%d, i:%d", grp(d), static_cast<int>(i));
            break;
        }
    }
}

// Takes the oldest ring entry, or returns null when the ring is empty or no_output holds it back.
// The result points into the ring itself: if the ring was full, the very next push reuses that
// slot, so the caller must be done with it by then.
H264DpbOutPicture* h264bsdDpbOutputPicture(H264Dpb* d) {
    if (!usable(d) || d->num_out == 0 || d->no_output) return nullptr;
    H264DpbOutPicture* o = &d->out_buf[d->out_index_r % ring_size(d)];
    --d->num_out;
    d->out_index_r = (d->out_index_r + 1) % ring_size(d);
    d->prev_out_idx = static_cast<ZV_U32>(o->mem_idx);
    return o;
}

// Outputs at most one picture per call, with the same return codes as OutputPicture. The times
// only decide whether a picture is due; the one that leaves is the one with the lowest POC.
ZV_S32 h264DpbHRDBumping(H264Dpb* d) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return -1;
    }
    if (d->no_reordering || !d->out_buf) return 1;
    // Times are scaled by 1000 and truncated. Going through 64 bits keeps a large value defined,
    // as converting an out-of-range double straight to 32 bits is not. A removal time of 2.0 gives
    // limit 2000, so a picture at 1.5 is due and one at 2.5 is not.
    ZV_U32 limit = static_cast<ZV_U32>(static_cast<ZV_U64>(d->cpb_removal_time * 1000.0));
    ZV_S32 candidate = -1;
    for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
        const H264DpbPicture& p = d->buffer[i];
        if (!p.to_be_displayed) continue;
        ZV_U32 t;
        const ZV_U32 t0 = static_cast<ZV_U32>(static_cast<ZV_U64>(p.output_time[0] * 1000.0));
        const ZV_U32 t1 = static_cast<ZV_U32>(static_cast<ZV_U64>(p.output_time[1] * 1000.0));
        if (!p.is_field_pic) {
            t = t0;
        } else if (p.status[0] != EMPTY && p.status[1] != EMPTY) {
            // With both fields present the later time counts, as the frame is complete only then.
            t = t0 > t1 ? t0 : t1;
        } else if (p.status[0] != EMPTY) {
            t = t0;
        } else if (p.status[1] != EMPTY) {
            t = t1;
        } else {
            // The largest 32-bit value, so an entry with no field present is not due unless the
            // limit is just as large.
            t = kNoTime;
        }
        if (t <= limit) {
            candidate = static_cast<ZV_S32>(i);
            limit = t;
        }
    }
    if (candidate < 0) return 1;
    const ZV_S32 pos = smallest_poc_entry(d);
    if (pos < 0) return 1;
    push_entry(d, d->buffer[pos], false);
    // The slot just written is one behind the write index. Adding the ring size first avoids
    // unsigned underflow: with size 8 and index 0 it gives 7.
    d->out_buf[(d->out_index_w + ring_size(d) - 1) % ring_size(d)].cycles_per_mb = d->buffer[pos].cycles_per_mb;
    return 0;
}

// Brings the ring towards exactly n entries: it bumps waiting pictures while there are fewer, then
// cuts the newest if there are more. With read index 3, n 2 and size 8, the write index becomes 5
// and the two oldest remain.
ZV_VOID H264DpbTrimOutputList(H264Dpb* d, ZV_U32 n) {
    if (!usable(d)) return;
    for (ZV_U32 k = 0; k <= H264_DPB_ENTRIES && d->num_out < n; ++k)
        if (OutputPicture(d) != 0) break;
    if (d->num_out > n) {
        d->num_out = n;
        d->out_index_w = (d->out_index_r + n) % ring_size(d);
    }
}

// Sends the waiting pictures to the ring, then releases the entries. Entries already in the ring
// stay readable, unlike in h264EmptyDpb.
ZV_VOID h264bsdFlushDpb(H264Dpb* d) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return;
    }
    // A current picture whose output is still delayed is withdrawn first, or the loop below would
    // output it.
    if (d->delayed_out) {
        if (d->current_out) d->current_out->to_be_displayed = 0;
        d->delayed_out = 0;
    }
    // Must come before the statuses are reset, because copy_to_ring reads them to tell single
    // fields from frames.
    for (ZV_U32 k = 0; k <= H264_DPB_ENTRIES && OutputPicture(d) == 0; ++k) {
    }
    for (ZV_U32 i = 0; i < H264_MAX_REF_IDX; ++i) {
        H264DpbPicture& p = d->buffer[i];
        p.status[0] = p.status[1] = UNUSED;
        unbind(d, p);
        p.to_be_displayed = 0;
        DpbBufFree(d, i);
    }
    d->num_ref_frames = d->fullness = 0;
    d->flushed = 1;
    d->no_output = 0;
}

ZV_VOID h264bsdFlushBuffer(H264DpbStorage* storage) {
    if (!storage) return;
    for (H264Dpb* d : storage->dpbs)
        if (d) h264bsdFlushDpb(d);
}

// Discards everything without output: waiting pictures, references and the ring contents. The
// entries' mem_idx and data are left alone, so the frame memory stays attached for the next start.
ZV_VOID h264EmptyDpb(H264Dpb* d) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return;
    }
    for (ZV_U32 i = 0; i < H264_DPB_ENTRIES; ++i) {
        H264DpbPicture& p = d->buffer[i];
        // Tested before to_be_displayed is cleared below, since the flag shows that the entry
        // still holds its post-processing buffers.
        if (p.to_be_displayed == 1 && internal_buffers(d)) {
            for (ZV_U32 c = 0; c < 3; ++c)
                if (p.pp_data[c])
                    VLOG_DBG("[DWR]VdGrp=%d, VdChn=%d, BlkId=0x%x InputQueueReturnBuffer", grp(d), static_cast<int>(c),
                             p.pp_data[c]->BlkId);
            H264DpbReturnPpBuffers(d, p.pp_data, &p.zv_ep);
        }
        p.status[0] = p.status[1] = UNUSED;
        unbind(d, p);
        return_dmv(d, p);
        p.pic_num = 0;
        p.frame_num = 0;
        p.pic_order_cnt[0] = p.pic_order_cnt[1] = 0;
        p.to_be_displayed = 0;
        p.pic_code_type[0] = p.pic_code_type[1] = 0;
        p.is_idr[0] = p.is_idr[1] = 0;
        p.is_field_pic = p.is_bottom_field = 0;
        p.output_time[0] = p.output_time[1] = 0;
        p.field_order = 0;
        p.discard_pic = p.pic_frozen = p.second_field_frozen = 0;
        p.cycles_per_mb = 0;
    }
    if (d->fb_list) {
        H264RemoveTempOutputAll(d->fb_list);
        H264RemoveOutputAll(d->fb_list);
        H264ResetOutFifoInList(d->fb_list);
    }
    for (ZV_U32 i = 0; i <= last_entry(d); ++i) d->buffer[i].num_err_mbs = -1;
    d->cpb_removal_time = 0;
    d->bumping_flag = 0;
    d->current_out_pos = 0;
    d->num_out = d->out_index_w = d->out_index_r = 0;
    d->num_ref_frames = d->fullness = 0;
    d->prev_ref_frame_num = 0;
    d->flushed = 0;
    d->delayed_out = d->delayed_id = 0;
    d->interlaced = 0;
    d->no_output = 0;
    d->try_recover_dpb = 0;
    d->b_updated = 0;
    d->max_long_term_frame_idx = H264_NO_LONG_TERM_FRAME_IDX;
    d->prev_out_idx = 255;
}

// Runs once per request: try_recover_dpb must be 1 on entry and is cleared at the end. The current
// picture keeps its references and flags in the clean-up loops.
ZV_VOID h264DpbRecover(H264Dpb* d, ZV_U32 frame_num, ZV_S32 poc, ZV_U32 error_flags) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return;
    }
    if (d->try_recover_dpb != 1) {
        VLOG_ASSERT();
        return;
    }
    // With this flag every reference except the current picture is dropped, and then all waiting
    // pictures are bumped out.
    if (error_flags & 0x400u) {
        for (ZV_U32 i = 0; i < H264_MAX_REF_IDX; ++i) {
            H264DpbPicture& p = d->buffer[i];
            if (&p == d->current_out || !any_ref(p)) continue;
            p.status[0] = p.status[1] = UNUSED;
            unbind(d, p);
            DpbBufFree(d, i);
        }
        for (ZV_U32 k = 0; k <= H264_DPB_ENTRIES && OutputPicture(d) == 0; ++k) {
        }
    } else if (d->max_frame_num != 0) {
        const ZV_U32 mf = d->max_frame_num;
        // The window of plausible frame numbers wraps at max_frame_num. With 16, frame_num 2 and 4
        // reference frames, lo is 14 and hi is 6, so 14, 15 and 0 to 6 are inside and 10 is not.
        // Reducing max_ref_frames modulo mf keeps the unsigned subtraction from underflowing.
        const ZV_U32 lo = (frame_num + mf - (d->max_ref_frames % mf)) % mf;
        const ZV_U32 hi = (frame_num + d->max_ref_frames) % mf;
        auto inside = [&](ZV_U32 f) { return lo <= hi ? (f >= lo && f <= hi) : (f >= lo || f <= hi); };
        for (ZV_U32 i = 0; i <= last_entry(d); ++i) {
            H264DpbPicture& p = d->buffer[i];
            if (&p == d->current_out) continue;
            const bool short_ref = is_short(p.status[0]) || is_short(p.status[1]);
            const bool unused = p.status[0] == UNUSED && p.status[1] == UNUSED;
            // A short-term reference outside the window is given up completely, even if it was
            // still waiting for display. Long-term references are left alone.
            if (short_ref && !inside(p.frame_num)) {
                p.status[0] = p.status[1] = UNUSED;
                unbind(d, p);
                return_dmv(d, p);
                drop_waiting(d, p);
                p.to_be_displayed = 0;
                DpbBufFree(d, i);
            } else if (unused && p.to_be_displayed) {
                const ZV_S32 v = min_poc(p);
                // The subtraction is done in 64 bits so that POCs of opposite sign cannot
                // overflow. Against POC 10, a waiting picture at 80 differs by 70 and is dropped,
                // while one at 60 stays.
                const ZV_S64 diff = static_cast<ZV_S64>(v) - poc;
                if (diff >= 64 || diff <= -64) {
                    return_dmv(d, p);
                    drop_waiting(d, p);
                    p.to_be_displayed = 0;
                    if (d->fullness) --d->fullness;
                }
            }
        }
    }
    d->try_recover_dpb = 0;
}

// Takes back the newest count entries by stepping the write index backwards and returning what
// each one holds. The count is limited to num_out, so entries already handed out are not touched.
ZV_VOID h264RemoveNoBumpOutput(H264Dpb* d, ZV_U32 count) {
    if (!usable(d)) return;
    const ZV_U32 n = count < d->num_out ? count : d->num_out;
    for (ZV_U32 k = 0; k < n; ++k) {
        d->out_index_w = (d->out_index_w + ring_size(d) - 1) % ring_size(d);
        H264DpbOutPicture& o = d->out_buf[d->out_index_w];
        H264DpbReturnPpBuffers(d, o.pp_data, &o.zv_ep);
        H264DpbReleaseSei(o.sei_param);
        VLOG_DBG("[DMV]VdGrp=%d, before H264ReturnDMVBuffer", grp(d));
        if (o.dmv_data) {
            // The motion buffer's address is offered to the DPBs of both views when a storage
            // exists, otherwise only to this one.
            H264Dpb* views[2] = {d, nullptr};
            if (d->storage) {
                views[0] = d->storage->dpbs[0] ? d->storage->dpbs[0] : d;
                views[1] = d->storage->dpbs[1];
            }
            for (H264Dpb* v : views)
                if (v) H264ReturnDMVBufferChecked(v, o.dmv_data->bus_address);
        }
        if (d->fb_list && o.mem_idx >= 0) ClearTempOut(d->fb_list, static_cast<ZV_U32>(o.mem_idx));
        --d->num_out;
    }
}
