// Sizing and buffers of the H.264 DPB: the in-place update when the new sequence fits the
// buffers there are, the full initialisation otherwise, the picture buffer layout, and freeing.
// Nothing is indexed beyond the 17 entries or the 102 buffer records.
#include <cstring>

#include "dwl.h"
#include "h264_dpb.h"
#include "h264_dpb_internal.h"
#include "vdec_log.h"
#include "vdec_mem.h"

using namespace h264dpb;

namespace {

// The hooks serve all DPBs. Memory taken through one allocator must go back through its own
// release function, so change the pair only while no buffers are held.
H264RefBufAlloc s_ref_alloc = nullptr;
H264RefBufFree s_ref_free = nullptr;

ZV_S32 malloc_ref(ZV_VOID* dwl, ZV_U32 size, DwlLinearBuf* b, ZV_U32 grp) {
    return s_ref_alloc ? s_ref_alloc(dwl, size, b, grp) : ZV_VdecMallocRefBuf(dwl, size, b, grp);
}
void free_ref(ZV_VOID* dwl, DwlLinearBuf* b) {
    if (s_ref_free) s_ref_free(dwl, b);
    else DWLFreeRefFrm(static_cast<DARUDEDWL*>(dwl), b);
}

// Not a failure: the DPB is set up as far as it can be and more buffers have to be supplied.
constexpr ZV_S32 kWaitingForBuffer = 12;
constexpr ZV_S32 kNoMem = static_cast<ZV_S32>(0x80080118u);

// Rounds up to a multiple of a, which need not be a power of two; 0 means no rounding. For example
// up(100, 16) is 115 / 16 * 16 = 112.
ZV_U32 up(ZV_U32 x, ZV_U32 a) { return a ? (x + a - 1) / a * a : x; }

bool high_profile(const H264DpbInitParams* p) { return p->is_high_supported || p->is_high10_supported; }

// Gives no result to act on, so the helpers below put a zero reference count and an oversized DPB
// right by themselves.
void check_params(const H264DpbInitParams* p) {
    if (p->max_frame_num == 0 || p->dpb_size == 0 || p->pic_size_in_mbs == 0 || p->max_ref_frames > 16 ||
        p->max_ref_frames > p->dpb_size)
        VLOG_ASSERT();
}

// With a limit of 0 the test num_ref_frames >= max_ref_frames would hold even in an empty DPB, and
// no reference could be marked without the repair path.
ZV_U32 new_max_ref(const H264DpbInitParams* p) { return p->max_ref_frames ? p->max_ref_frames : 1; }

ZV_U32 new_dpb_size(const H264DpbInitParams* p) {
    // Without reordering no picture waits for display, so room for the references is enough: 2
    // references and a dpb_size of 6 give 2 entries instead of 6.
    ZV_U32 n = p->no_reordering ? new_max_ref(p) : p->dpb_size;
    if (n > H264_MAX_REF_IDX) n = H264_MAX_REF_IDX;  // the entries end at 17 with the spare one
    return n;
}

// Counts the buffers, starting from the DPB, its spare entry and the extra frames. With dpb_size 4
// and 1 extra frame that is 6. One core with smoothing and reordering makes it 6 + 5 = 11, four
// cores without smoothing 6 + 4 = 10, and four cores with smoothing and reordering 2 * 6 = 12.
// Intra-only decoding needs a single buffer.
ZV_U32 buffer_count(const H264Dpb* d, const H264DpbInitParams* p, ZV_U32 dpb_size) {
    const bool intra_only = d->storage && d->storage->skip_non_intra;
    ZV_U32 n = intra_only ? 1 : p->n_extra_frm_buffers + dpb_size + 1;
    if (intra_only) return n;
    if (p->n_cores != 1) {
        if (p->display_smoothing && !p->no_reordering) {
            n = p->n_cores < n ? 2 * n : n + p->n_cores;
        } else if (!p->mvc_view) {
            n += p->n_cores;
        }
    } else if (p->display_smoothing) {
        n += p->no_reordering ? 1 : dpb_size + 1;
    }
    return n < MAX_FRAME_BUFFER_NUMBER ? n : MAX_FRAME_BUFFER_NUMBER;
}

// Shared by the in-place update and the full initialisation. Long-term references stay forbidden
// until an IDR picture or operation 4 sets a limit, and 255 as the previous output index lies
// outside the entries.
void set_sizes(H264Dpb* d, const H264DpbInitParams* p) {
    d->max_ref_frames = new_max_ref(p);
    d->max_long_term_frame_idx = H264_NO_LONG_TERM_FRAME_IDX;
    d->pic_size_in_mbs = p->pic_size_in_mbs;
    d->dpb_size = new_dpb_size(p);
    d->max_frame_num = p->max_frame_num;
    d->no_reordering = p->no_reordering;
    d->prev_out_idx = 255;
}

// The DMV record is a view into the picture buffer, not memory of its own, so it must not be freed
// separately. A buffer at bus 0x10000 with dir_mv_offset 0x3000 gets a DMV address of 0x13000.
// h264DpbPictureBufferSize has to run first, as it sets the offset and dmv_mem_size.
void bind_dmv_record(H264Dpb* d, ZV_U32 i) {
    DwlLinearBuf& b = d->pic_buffers[i];
    DwlLinearBuf& m = d->dmv_buffers[i];
    m = b;
    if (b.virtual_address) m.virtual_address = static_cast<ZV_U8*>(b.virtual_address) + d->dir_mv_offset;
    m.bus_address = b.bus_address + d->dir_mv_offset;
    m.size = d->storage ? d->storage->dmv_mem_size : 0;
}

// The in-place update: new sizes over the buffers there are.
ZV_S32 update_dpb(ZV_VOID* dwl, H264Dpb* d, const H264DpbInitParams* p) {
    // Kept before set_sizes overwrites it; the difference decides below which entries lose or gain
    // a buffer.
    const ZV_U32 old_size = d->dpb_size;
    set_sizes(d, p);
    d->num_out = d->out_index_w = d->out_index_r = 0;
    d->num_ref_frames = d->fullness = 0;
    d->prev_ref_frame_num = 0;
    // Called for its side effects too: the plane and table offsets must follow the new sequence
    // even when the memory stays.
    const ZV_U32 size = h264DpbPictureBufferSize(d, p, 0);
    // Replaces the memory behind each record but not the record itself. Entries point to the
    // records, so their data pointers stay valid.
    if (internal_buffers(d) && d->storage->realloc_int_buf) {
        for (ZV_U32 i = 0; i < d->tot_buffers && i < MAX_FRAME_BUFFER_NUMBER; ++i) {
            DwlLinearBuf& b = d->pic_buffers[i];
            if (b.bus_address) free_ref(dwl, &b);
            std::memset(&b, 0, sizeof(b));
            b.size = size;
            b.mem_type = DWL_MEM_TYPE_DPB;
            const ZV_S32 rc = malloc_ref(dwl, size, &b, d->zv_ep.inst_id);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, MallocRefFrm ret:0x%x i:%d, .bus_address:0x%lx, dpb->tot_buffers:%d, pic_buff_size:0x%x",
                        grp(d), static_cast<unsigned>(rc), static_cast<int>(i),
                        static_cast<unsigned long>(b.bus_address), static_cast<int>(d->tot_buffers), size);
                d->b_updated = 1;
                return 0;
            }
            d->n_int_buf_size = size;
            // The new memory has another address, so the DMV view has to be derived again.
            bind_dmv_record(d, i);
        }
    }
    if (d->fb_list) {
        // The entry at index dpb_size is the spare one and stays. Going from size 6 to 4 hands the
        // ids of entries 5 and 6 to the free pool; entry 4 becomes the spare.
        if (d->dpb_size < old_size) {
            for (ZV_U32 i = d->dpb_size + 1; i <= old_size && i < H264_DPB_ENTRIES; ++i)
                if (d->buffer[i].mem_idx >= 0) H264MarkIdFree(d->fb_list, static_cast<ZV_U32>(d->buffer[i].mem_idx));
        } else {
            // Going from size 4 to 6 gives entries 5 and 6 a buffer each.
            for (ZV_U32 i = old_size + 1; i <= d->dpb_size && i < H264_DPB_ENTRIES; ++i) {
                ZV_U32 j = 0;
                for (; j < MAX_FRAME_BUFFER_NUMBER; ++j) {
                    bool taken = false;
                    // A record is free if no earlier entry points to it. Entries filled by
                    // previous rounds of this loop are included, so two new entries cannot get the
                    // same record.
                    for (ZV_U32 k = 0; k < i && !taken; ++k) taken = d->buffer[k].data == &d->pic_buffers[j];
                    if (!taken) break;
                }
                if (j >= MAX_FRAME_BUFFER_NUMBER) {
                    VLOG_CR("j:%d >= MAX_FRAME_BUFFER_NUMBER:%d", static_cast<int>(j), MAX_FRAME_BUFFER_NUMBER);
                    break;
                }
                H264DpbPicture& e = d->buffer[i];
                e.data = &d->pic_buffers[j];
                const ZV_U32 id = H264GetIdByData(d->fb_list, e.data);
                e.mem_idx = id == FB_NOT_VALID_ID ? -1 : static_cast<ZV_S32>(id);
                if (id != FB_NOT_VALID_ID) H264MarkIdAllocated(d->fb_list, id);
                // Kept in step with the entry, since h264bsdFreeDpb releases ids through
                // pic_buff_id.
                d->pic_buff_id[j] = e.mem_idx;
            }
        }
    }
    d->b_updated = 1;
    return 0;
}

}  // namespace

// Computes the size of one picture buffer and, on the way, writes the offsets of its parts into
// the DPB and the DMV and QP sizes into the storage. The parts follow one another as luma, chroma,
// DMV and sync area, tables, second chroma and QP map; parts that a stream does not need take no
// room.
ZV_U32 h264DpbPictureBufferSize(H264Dpb* d, const H264DpbInitParams* p, ZV_U32 for_init) {
    if (!d || !p) return 0;
    H264DpbStorage* st = d->storage;
    // The alignment is stored as an exponent. The remainder keeps the shift below 32, and buffer
    // parts are aligned to at least 16 bytes: exponent 3 gives 16, exponent 6 gives 64.
    const ZV_U32 align = st ? st->align % 32 : 4;
    const ZV_U32 ref_align = (1u << align) < 16 ? 16 : (1u << align);
    auto A = [&](ZV_U64 x) { return static_cast<ZV_U32>(up(static_cast<ZV_U32>(x), ref_align)); };
    auto B = [&](ZV_U64 x) { return static_cast<ZV_U32>(up(static_cast<ZV_U32>(x), 1u << align)); };
    const ZV_U32 S = A(32);
    const ZV_U32 mbs = p->pic_size_in_mbs, w = p->pic_width_in_mbs, h = p->pic_height_in_mbs;
    const ZV_U32 pw = p->pixel_width ? p->pixel_width : 8;
    const bool high = high_profile(p);
    const bool ten = p->is_high10_supported != 0;
    const bool c422 = p->chroma_format_idc == 2;
    const bool mono = p->mono_chrome != 0;
    // Intra-only decoding with channel output predicts from no earlier picture, so no reference
    // planes are stored.
    const bool bufferless = st && st->skip_non_intra && st->pp_enabled;
    const bool stride = st && st->tiled_stride_enable;
    ZV_U32 luma = 0, chroma = 0, dmv = 0;
    ZV_U32 out_w = 0, out_h = 0;
    d->dir_mv_offset = d->sync_mc_offset = d->cbs_ytbl_offset = d->cbs_ctbl_offset = d->out_qp_offset = 0;
    if (!stride) {
        if (!high) {
            // A macroblock has 256 luma samples and, in 4:2:0, 128 chroma samples. A 1920x1088
            // picture has 8160 of them, hence 2088960 and 1044480 bytes.
            luma = A(256ull * mbs);
            chroma = A(128ull * mbs);
            if (for_init && c422) chroma *= 2;
        } else {
            // pw is in bits: 32 * pw is 256 bytes per macroblock at 8 bits and 320 at 10 bits.
            luma = A(32ull * mbs * pw);
            chroma = mono ? 0 : (c422 ? A(32ull * mbs * pw) : A(16ull * mbs * pw));
            dmv = A(64ull * mbs);
        }
    } else if (!high) {
        // One tiled row holds four picture lines, 4 * 16 * w bytes, and so a macroblock row makes
        // four tiled rows. For 120 x 68 macroblocks this is 7680 bytes by 272 rows.
        out_w = B(64ull * w);
        out_h = 4 * h;
        luma = A(static_cast<ZV_U64>(out_w) * out_h);
        chroma = c422 ? A(static_cast<ZV_U64>(out_w) * out_h) : A(static_cast<ZV_U64>(out_w) * out_h / 2);
    } else {
        out_w = B(8ull * w * pw);
        out_h = 4 * h;
        // In this layout the planes take the largest picture size in the storage, while out_w and
        // out_h still describe the current picture.
        const ZV_U32 W = st ? st->max_pic_width : 0, H = st ? st->max_pic_height : 0;
        const ZV_U64 y = static_cast<ZV_U64>(W * pw / 8) * H;
        luma = A(y);
        chroma = mono ? 0 : (c422 ? A(y & ~1ull) : A(y / 2));
        dmv = A(static_cast<ZV_U64>(W / 16) * (H / 16) * (ten ? 80 : 64));
    }
    if (bufferless) luma = chroma = dmv = 0;
    if (high) {
        // For 10-bit streams the 32-byte sync area sits directly before the DMV data, inside the S
        // bytes left for it. Otherwise it follows the DMV data.
        if (ten) {
            d->dir_mv_offset = luma + chroma + S;
            d->sync_mc_offset = d->dir_mv_offset - 32;
        } else if (!stride || bufferless) {
            d->dir_mv_offset = luma + chroma;
            d->sync_mc_offset = d->dir_mv_offset + dmv;
        } else {
            const ZV_U64 plane = static_cast<ZV_U64>(out_w) * out_h;
            // The DMV data starts behind the planes of the current picture, but the sync area
            // stays behind the parts sized for the largest one.
            d->dir_mv_offset = A(plane) + (mono ? 0 : (c422 ? A(plane) : A(plane / 2)));
            d->sync_mc_offset = luma + chroma + dmv;
        }
    }
    ZV_U32 size = luma + chroma + dmv;
    if (high) {
        size += S;
        d->cbs_ytbl_offset = size;
        d->cbs_ctbl_offset = size + p->tbl_sizey;
        size += p->tbl_sizey + p->tbl_sizec;
    }
    if (p->enable2nd_chroma && !mono) {
        d->ch2_offset = size;
        if (stride && !bufferless) {
            const ZV_U64 plane = static_cast<ZV_U64>(out_w) * out_h;
            size += c422 ? A(plane) : A(plane / 2);
        }
    }
    if (st) {
        st->dmv_mem_size = dmv;
        if (st->qp_output_enable) {
            // One byte per macroblock, with rows rounded up to 64: 120 x 68 macroblocks take 128 *
            // 68 = 8704 bytes. With channel output the size is only recorded, and the map gets no
            // room in this buffer.
            st->qp_mem_size = up(w, 64) * h;
            if (!st->pp_enabled) {
                d->out_qp_offset = size;
                size += st->qp_mem_size;
            }
        } else {
            st->qp_mem_size = 0;
        }
    }
    return size;
}

// Null pointers bring back the default allocator and release.
ZV_VOID H264SetRefBufHooks(H264RefBufAlloc alloc, H264RefBufFree release) {
    s_ref_alloc = alloc;
    s_ref_free = release;
}

// Returns 0 when the DPB is ready, kWaitingForBuffer when buffers have to be supplied, -1 for null
// pointers and another nonzero value on failure. While b_updated is set it returns 0 without
// looking at the new parameters beyond the check, so the flag must be cleared for a new sequence
// to take effect.
ZV_S32 h264bsdInitDpb(ZV_VOID* dwl, H264Dpb* d, const H264DpbInitParams* p) {
    if (!d || !p) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return -1;
    }
    check_params(p);
    VLOG_DBG("p_dpb_params->dpb_size:%d, dpb->b_updated:%d", static_cast<int>(p->dpb_size),
             static_cast<int>(d->b_updated));
    if (d->b_updated) return 0;
    H264DpbStorage* st = d->storage;
    const bool internal = internal_buffers(d);
    bool reuse;
    // Fixed buffers are kept only for the same picture size. Adaptive ones also serve smaller
    // pictures: internal buffers are compared by macroblocks, external ones by their size in
    // bytes.
    if (!d->use_adaptive_buffers) {
        reuse = d->pic_size_in_mbs == p->pic_size_in_mbs;
    } else if (internal) {
        reuse = d->pic_size_in_mbs >= p->pic_size_in_mbs;
    } else {
        reuse = d->n_ext_buf_size_added >= d->n_new_pic_size;
    }
    const ZV_U32 dpb_size = new_dpb_size(p);
    const ZV_U32 new_tot = st && st->skip_non_intra ? 1 : dpb_size + 1;
    // a change to or from intra-only decoding needs the buffers counted again
    const ZV_U32 intra_only = st && st->skip_non_intra ? 1 : 0;
    if (reuse && d->out_buf && d->tot_buffers != 0 && d->intra_only_layout == intra_only) {
        // External buffers need n_guard_size more than the DPB itself. With 8 buffers and a guard
        // of 2, dpb_size 4 needs 5 + 2 = 7 and fits, but dpb_size 6 needs 9 and leads to a full
        // initialisation.
        const bool fits = !d->use_adaptive_buffers ? d->dpb_size == dpb_size
                                                   : d->tot_buffers >= new_tot + (internal ? 0 : d->n_guard_size);
        if (fits) return update_dpb(dwl, d, p);
    }

    // The old ids and memory must go before the memset below, which wipes the records that lead to
    // them.
    if (d->tot_buffers != 0 || d->out_buf) {
        const ZV_S32 rc = h264bsdFreeDpb(dwl, d);
        if (rc != 0) VLOG_ERR("VdGrp=%d, iret:%d", grp(d), rc);
    }
    // full initialisation: the record anew, its locks, list and storage kept
    pthread_mutex_t* mu = d->dmv_mutex;
    pthread_cond_t* cv = d->dmv_cond;
    H264FrameBufferList* fb = d->fb_list;
    const ZV_U32 adaptive = d->use_adaptive_buffers, guard = d->n_guard_size;
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    d->dmv_mutex = mu;
    d->dmv_cond = cv;
    d->fb_list = fb;
    d->storage = st;
    d->use_adaptive_buffers = adaptive;
    d->n_guard_size = guard;
    // After the memset the ids read 0, which is a valid id; -1 marks an entry or record without
    // one.
    for (ZV_S32& id : d->pic_buff_id) id = -1;
    for (H264DpbPicture& e : d->buffer) e.mem_idx = -1;
    if (st) d->zv_ep = st->zv_ep;
    set_sizes(d, p);
    d->mono_chrome = p->mono_chrome;
    d->chroma_format_idc = p->chroma_format_idc;
    d->intra_only_layout = intra_only;
    if (st && st->skip_non_intra) {
        d->dpb_size = 1;
        d->tot_buffers = 1;
    } else {
        d->tot_buffers = buffer_count(d, p, d->dpb_size);
    }
    d->tot_buffers_reserved = d->tot_dmv_buffers = d->tot_buffers;
    const ZV_U32 size = h264DpbPictureBufferSize(d, p, 1);

    // Sized for the whole entry table and not for dpb_size, so the in-place update can enlarge the
    // DPB without a new ring.
    d->out_buf = static_cast<H264DpbOutPicture*>(DWLcalloc(H264_DPB_ENTRIES, sizeof(H264DpbOutPicture)));
    if (!d->out_buf) {
        VLOG_CR("DWLmalloc dpb_out_buf_size:%d failed!", static_cast<int>(H264_DPB_ENTRIES * sizeof(H264DpbOutPicture)));
        return kNoMem;
    }
    // A count given in the storage takes precedence over the computed one.
    ZV_U32 count = st && st->u32RefNum ? st->u32RefNum : d->tot_buffers;
    if (count > MAX_FRAME_BUFFER_NUMBER) count = MAX_FRAME_BUFFER_NUMBER;
    VLOG_DBG("h264bsdInitDpb u32RefNum:%d, tot_buffers:%d, dpb_size:%d", static_cast<int>(st ? st->u32RefNum : 0),
             static_cast<int>(d->tot_buffers), static_cast<int>(d->dpb_size));
    for (ZV_U32 i = 0; i < count; ++i) {
        DwlLinearBuf& b = d->pic_buffers[i];
        if (!internal) {
            // The memset has emptied the records, so with external buffers this already stops at
            // the first one and asks for them.
            if (b.bus_address == 0) {
                VLOG_DBG("return DEC_WAITING_FOR_BUFFER, dpb->pic_buffers[%d]:%d", static_cast<int>(i), 0);
                d->b_updated = 1;
                return kWaitingForBuffer;
            }
            continue;
        }
        d->n_int_buf_size = size;
        b.size = size;
        b.mem_type = DWL_MEM_TYPE_DPB;
        // On failure the buffers obtained so far stay in their records, where h264bsdFreeDpb finds
        // them.
        const ZV_S32 rc = malloc_ref(dwl, size, &b, d->zv_ep.inst_id);
        if (rc != 0) {
            VLOG_CR("MallocRefFrm failed! dpb->pic_buffers[%d].size:%d, pic_buff_size:%d", static_cast<int>(i),
                    static_cast<int>(b.size), static_cast<int>(size));
            VLOG_CR("h264bsdInitDpb ret:%d", rc);
            d->b_updated = 1;
            return rc;
        }
        bind_dmv_record(d, i);
        // buffers beyond the DPB's entries (extra ones, one per further core) join the free pool
        const bool entry = i <= last_entry(d);
        // With dpb_size 4 and 10 buffers, numbers 0 to 4 become used entries and 5 to 9 go to the
        // free pool. A missing frame-buffer list is handled like a failed allocation.
        const ZV_U32 id = !d->fb_list ? FB_NOT_VALID_ID
                          : entry     ? H264AllocateIdUsed(d->fb_list, &b)
                                      : H264AllocateIdFree(d->fb_list, &b);
        if (id == FB_NOT_VALID_ID) {
            VLOG_CR("AllocateIdUsed failed! i:%d, dpb->dpb_size:%d", static_cast<int>(i), static_cast<int>(d->dpb_size));
            d->b_updated = 1;
            return kNoMem;
        }
        if (entry) {
            d->buffer[i].mem_idx = static_cast<ZV_S32>(id);
            d->buffer[i].data = &b;
            d->buffer[i].num_err_mbs = -1;
        }
        d->pic_buff_id[i] = static_cast<ZV_S32>(id);
        // Fills the 32-byte sync area with ones, provided the buffer is mapped and the area lies
        // wholly inside it.
        if (high_profile(p) && b.virtual_address && d->sync_mc_offset + 32 <= size)
            std::memset(static_cast<ZV_U8*>(b.virtual_address) + d->sync_mc_offset, 0xFF, 32);
    }
    d->b_updated = 1;
    // The reference buffers are in place, but the caller still has to add the external ones before
    // decoding can start.
    if (internal && !(st && st->ext_buffer_added)) {
        VLOG_DBG("VdGrp=%d, return DEC_WAITING_FOR_BUFFER", grp(d));
        return kWaitingForBuffer;
    }
    return 0;
}

// Frees memory only if the DPB allocated it itself; external buffers just lose their ids and keep
// their addresses. Records without an address are skipped, which makes a second call harmless for
// internal buffers.
ZV_S32 h264bsdFreeDpb(ZV_VOID* dwl, H264Dpb* d) {
    if (!d) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(d));
        return -1;
    }
    const bool internal = internal_buffers(d);
    for (ZV_U32 i = 0; i < d->tot_buffers && i < MAX_FRAME_BUFFER_NUMBER; ++i) {
        DwlLinearBuf& b = d->pic_buffers[i];
        if (!b.bus_address) continue;
        if (internal && dwl) free_ref(dwl, &b);
        if (d->pic_buff_id[i] != -1 && d->fb_list) {
            const ZV_S32 rc = H264ReleaseId(d->fb_list, static_cast<ZV_U32>(d->pic_buff_id[i]));
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, i:%d, dpb->pic_buff_id[i]:%d", grp(d), static_cast<int>(i), d->pic_buff_id[i]);
                return rc;
            }
            d->pic_buff_id[i] = -1;  // a second free finds nothing to release
        }
        if (internal) std::memset(&b, 0, sizeof(b));
    }
    if (d->out_buf) {
        DWLfree(d->out_buf);
        d->out_buf = nullptr;
    }
    return 0;
}
