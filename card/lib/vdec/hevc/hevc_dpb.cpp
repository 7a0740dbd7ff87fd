// HEVC decoded picture buffer: set-up and re-use, picture allocation, reference picture sets,
// bumping into the output ring, HRD output, adding, freeing and emptying buffers, use bits.
#include "hevc_dpb.h"

#include <climits>

#include "dwl.h"
#include "hevc_decoder.h"
#include "hevc_internal.h"
#include "hevc_usrpic.h"
#include "vdec_codes.h"

using namespace hevc;

namespace {

// dpb_size is the index of the last usable entry, not a count: loops here run to i <= dpb_size, so
// a dpb_size of 6 means seven entries. This cap keeps buffer[dpb_size] inside the array.
constexpr ZV_U32 kMaxDpbSize = HEVC_DPB_ENTRIES - 1;  // entries 0..dpb_size

ZV_S32 default_alloc(const ZV_VOID* dwl, ZV_U32 size, DwlLinearBuf* buf, ZV_U32 grp) {
    return ZV_VdecMallocRefBuf(dwl, size, buf, grp);
}
ZV_VOID default_free(const ZV_VOID* dwl, DwlLinearBuf* buf) {
    DWLFreeRefFrm(static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(dwl)), buf);
}
// These pointers are shared by the whole process rather than held per decoder. A buffer is
// released through whatever g_free holds at that moment, so the pair must not be swapped while
// buffers from the previous allocator are still held.
HevcRefBufAlloc g_alloc = default_alloc;
HevcRefBufFree g_free = default_free;

int grp(const HevcDpb* d) { return static_cast<int>(d->zv_ep.inst_id); }

// The raw values matter: the matching rules in HevcSetRefPics treat 1 and 2 as short-term and 3 as
// long-term. A new status placed in this range would count as a reference throughout the file.
bool is_ref(ZV_U32 status) { return status >= 1 && status <= 3; }

// An entry being set up has no order count of its own yet, only a left-over one. INT_MAX sorts it
// after real pictures, so HevcDpbMarkOlderUnused does not take it for an old picture.
ZV_S32 poc_of(const HevcDpbPicture& p) { return p.status == HEVC_PIC_SETUP ? INT_MAX : p.pic_order_cnt; }

// The counters are unsigned and some are zeroed before the entries are walked. Without the stop at
// 0 a further decrement would wrap to 4294967295, and the bumping loops would see an overfull DPB.
void count_down(ZV_U32* v) {
    if (*v) --*v;
}

// Holds the DPB's buffer mutex for a scope, or does nothing when the DPB has none. unlock() clears
// m so that the destructor does not unlock a second time. set_bits takes the same mutex, so code
// holding a BufLock must release it before calling set_bits or a helper built on it, or it can
// block on itself.
struct BufLock {
    pthread_mutex_t* m;
    explicit BufLock(const HevcDpb* d) : m(d->buffer_mutex) {
        if (m) pthread_mutex_lock(m);
    }
    ~BufLock() { unlock(); }
    void unlock() {
        if (m) pthread_mutex_unlock(m);
        m = nullptr;
    }
    BufLock(const BufLock&) = delete;
    BufLock& operator=(const BufLock&) = delete;
};

// A broadcast wakes every waiter, and the waiting loop in HevcAllocateDpbImage looks at
// buffer_status again after each wake-up, so a wake-up that freed nothing useful costs only
// another pass.
void signal(const HevcDpb* d) {
    if (d->buffer_cond) pthread_cond_broadcast(d->buffer_cond);
}

// Index of the buffer whose reference view has this bus address, or -1.
int find_buffer(const HevcDpb* d, ZV_U64 bus) {
    const ZV_U32 n = d->tot_buffers_init < MAX_FRAME_BUFFER_NUMBER ? d->tot_buffers_init : MAX_FRAME_BUFFER_NUMBER;
    for (ZV_U32 i = 0; i < n; ++i)
        if (d->ref_buffers[i].bus_address == bus) return static_cast<int>(i);
    return -1;
}

// buffer_status[i] belongs to ref_buffers[i], and callers know only the bus address, so look-up
// and change happen under one lock. An unknown address changes nothing. Only clearing signals,
// because only clearing can bring a slot to 0, which is what an allocation waits for.
void set_bits(HevcDpb* d, ZV_U64 bus, ZV_U32 bits, bool on) {
    BufLock lock(d);
    const int i = find_buffer(d, bus);
    if (i < 0) return;
    if (on) {
        d->buffer_status[i] |= bits;
    } else {
        d->buffer_status[i] &= ~bits;
        signal(d);
    }
}

ZV_U64 desc_bus(const HevcDpbPicture& p) { return p.buffer_desc ? p.buffer_desc->bus_address : 0; }

// The view shares the memory of b and must not be freed itself. With size 1000 and offset 300 it
// starts 300 bytes in and has size 700. An offset past the end is cut to the size, giving an empty
// view instead of a wrapped-round length, and null addresses stay null instead of becoming small
// bogus ones.
DwlLinearBuf view_at(const DwlLinearBuf& b, ZV_U32 offset) {
    DwlLinearBuf v = b;
    if (offset > b.size) offset = b.size;
    v.virtual_address = b.virtual_address ? static_cast<ZV_U8*>(b.virtual_address) + offset : nullptr;
    v.bus_address = b.bus_address ? b.bus_address + offset : 0;
    v.size = b.size - offset;
    return v;
}

RasterBufferMgr* rbm_of(const HevcDpb* d) { return d->storage ? d->storage->raster_buffer_mgr : nullptr; }

// Clearing each pointer makes a second call for the same picture do nothing, so a channel buffer
// is not returned twice through this entry. Without a raster manager the pointers are just
// forgotten.
void return_pp(HevcDpb* d, HevcDpbPicture& p) {
    RasterBufferMgr* m = rbm_of(d);
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!p.pp_buffers[c]) continue;
        if (m) {
            VLOG_DBG("[DWF][CDC_BUF] VdGrp=%d, VdChn=%d, BlkId=0x%x, qid=%d, before RbmReturnPpBuffer", grp(d),
                     static_cast<int>(c), p.pp_buffers[c]->BlkId, p.pp_buffers[c]->qid);
            RbmReturnPpBuffer(m, p.pp_buffers[c], c);
        }
        p.pp_buffers[c] = nullptr;
    }
}

// SEI records are recycled through their status and not freed. The status has to be written before
// the pointer is cleared, as the pointer is the way to the record.
void release_sei(HevcSeiParameters** sei) {
    if (!*sei) return;
    (*sei)->sei_status = SEI_UNUSED;
    *sei = nullptr;
}

// A waiting picture that will not be output: its channel buffers, SEI record and output use go.
void drop_output(HevcDpb* d, HevcDpbPicture& p) {
    // The flag and the counters are left to the caller: remove_unneeded clears to_be_displayed and
    // lowers fullness first, while HevcEmptyDpb zeroes its counters afterwards.
    return_pp(d, p);
    release_sei(&p.sei);
    set_bits(d, desc_bus(p), HEVC_BUF_OUT_USE, false);
}

// A reference entry stops being one.
void unmark(HevcDpb* d, HevcDpbPicture& p) {
    // Call this only for an entry that is a reference, since num_ref_frames drops regardless.
    // fullness counts an entry once, whether it is a reference, waits for output, or both. A
    // picture still waiting therefore keeps its share here, and OutputPicture takes it off later,
    // when the status no longer says reference.
    set_bits(d, desc_bus(p), HEVC_BUF_REF_USE, false);
    p.status = HEVC_PIC_UNUSED;
    count_down(&d->num_ref_frames);
    if (!p.to_be_displayed) count_down(&d->fullness);
}

void remove_temp_output_all(HevcDpb* d) { RemoveTempOutputAll(d); }

// The output ring (out_buf, num_out, the indexes) changes under the DPB's buffer mutex: the
// multi-core ready callback marks its picture's slot from the listener thread. The frame-buffer
// list's own locks are taken after it is released.
//
// A picture dropped from the ring never reaches HevcDecNextPictureInternal, which would end its
// output use: its channel buffers, SEI record and buffer slot are given back here, or the slot
// stays taken for good and the decoder runs out of them.
void give_back_ring_entry(HevcDpb* d, const HevcDpbOutPicture& o) {
    // This ends in set_bits, which takes the buffer mutex, so ring entries are copied out under
    // the lock and passed here after it is released.
    if (RasterBufferMgr* m = rbm_of(d))
        for (ZV_U32 c = 0; c < 3; ++c)
            if (o.pp_buffers[c]) RbmReturnPpBuffer(m, o.pp_buffers[c], c);
    if (o.sei) o.sei->sei_status = SEI_UNUSED;
    if (o.buffer_desc) set_bits(d, o.buffer_desc->bus_address, HEVC_BUF_OUT_USE, false);
}

// Entries are copied in ring order, oldest first, wrapping at the end: with out_index_r on the
// last slot and num_out 2, the last slot and then slot 0 are taken. The indexes are reset in the
// same locked section, so no other thread sees a half-emptied ring. Without a ring nothing is
// copied and only the indexes are reset.
void empty_out_ring(HevcDpb* d) {
    HevcDpbOutPicture left[HEVC_DPB_OUT_RING];
    ZV_U32 n = 0;
    {
        BufLock lock(d);
        for (ZV_U32 k = 0, at = d->out_index_r; d->out_buf && k < d->num_out && k < HEVC_DPB_OUT_RING; ++k) {
            left[n++] = d->out_buf[at];
            at = (at + 1) % HEVC_DPB_OUT_RING;
        }
        d->num_out = d->out_index_w = d->out_index_r = 0;
    }
    for (ZV_U32 k = 0; k < n; ++k) give_back_ring_entry(d, left[k]);
}

// Makes room before a push. The limit is dpb_size + 1 and not the ring's length: with dpb_size 6
// and seven pictures waiting, the oldest one at out_index_r is dropped, num_out falls to 6, and
// the following push brings it back to 7.
void ring_overflow(HevcDpb* d) {
    HevcDpbOutPicture dropped;
    {
        BufLock lock(d);
        if (d->num_out < d->dpb_size + 1 || d->num_out == 0) return;
        dropped = d->out_buf[d->out_index_r];
        d->out_index_r = (d->out_index_r + 1) % HEVC_DPB_OUT_RING;
        --d->num_out;
    }
    VLOG_WARN("VdGrp=%d, output ring full, mem_idx:%d dropped\n", grp(d), static_cast<int>(dropped.mem_idx));
    give_back_ring_entry(d, dropped);
    if (d->fb_list) ClearOutput(d->fb_list, dropped.mem_idx);
}

// The values are copied at output time, so a ring entry still describes its own picture if the DPB
// is later set up for another size.
void copy_geometry(const HevcDpb* d, HevcDpbOutPicture& o) {
    o.pic_width = d->pic_width;
    o.pic_height = d->pic_height;
    o.bit_depth_luma = d->bit_depth_luma;
    o.bit_depth_chroma = d->bit_depth_chroma;
    o.mono_chrome = d->mono_chrome;
    o.chroma_format_idc = d->chroma_format_idc;
    o.crop_left = d->crop_left;
    o.crop_width = d->crop_width;
    o.crop_top = d->crop_top;
    o.crop_height = d->crop_height;
}

// Writes the picture into the next ring slot and marks its id temporarily output.
void push_out(HevcDpb* d, const HevcDpbPicture& p, bool with_pic_struct) {
    // The caller must have checked out_buf and made room with ring_overflow; neither is tested
    // here. The slot is zeroed first, so pic_struct stays 0 unless the caller asks for it, which
    // only HRD output does. The lock is dropped before the list is touched, because the list has
    // locks of its own.
    BufLock lock(d);
    HevcDpbOutPicture& o = d->out_buf[d->out_index_w];
    std::memset(&o, 0, sizeof(o));
    o.zv_ep = p.zv_ep;
    std::memcpy(o.pp_info, p.pp_info, sizeof(o.pp_info));
    o.mem_idx = p.mem_idx;
    o.data = p.data;
    for (ZV_U32 c = 0; c < 3; ++c) {
        o.pp_buffers[c] = p.pp_buffers[c];
        if (p.pp_buffers[c])
            VLOG_DBG("VdGrp=%d, VdChn=%d, BlkId=0x%x, mem_idx=%d, num_out=%d, out_index_w=%d\n", grp(d),
                     static_cast<int>(c), p.pp_buffers[c]->BlkId, static_cast<int>(p.mem_idx),
                     static_cast<int>(d->num_out), static_cast<int>(d->out_index_w));
    }
    o.buffer_desc = p.buffer_desc;
    o.pic_id = p.display_id;
    o.decode_id = p.decode_id;
    o.sei = p.sei;
    o.error_info = p.error_info;
    o.num_tile_columns = p.num_tile_columns;
    o.num_tile_rows = p.num_tile_rows;
    o.is_idr = p.is_idr;
    o.pic_type = p.pic_type;
    o.is_tsa = p.is_tsa;
    o.cycles_per_unit = p.cycles_per_unit;
    if (with_pic_struct) o.pic_struct = p.pic_struct;
    copy_geometry(d, o);
    ++d->num_out;
    d->out_index_w = (d->out_index_w + 1) % HEVC_DPB_OUT_RING;
    lock.unlock();
    if (d->fb_list) MarkTempOutput(d->fb_list, p.mem_idx);
}

// Removal of pictures that are neither references nor to be output (C.5.2.2).
void remove_unneeded(HevcDpb* d) {
    // With no_reordering pictures are stored with to_be_displayed 0, so there is nothing to look
    // for. num_out_pics_buffered is left alone below because it never counted pictures whose
    // pic_output_flag is 0.
    if (d->no_reordering) return;
    for (ZV_U32 i = 0; i <= d->dpb_size; ++i) {
        HevcDpbPicture& p = d->buffer[i];
        if (!p.to_be_displayed || is_ref(p.status) || p.pic_output_flag) continue;
        p.to_be_displayed = 0;
        count_down(&d->fullness);
        drop_output(d, p);
    }
}

// The limit of the highest sub-layer applies: with max_sub_layers 3, index 2 is read. Without an
// active SPS the result is 0, which makes the callers output each waiting picture at once.
ZV_U32 max_reorder(const HevcDpb* d) {
    const HevcSeqParamSet* s = d->storage ? d->storage->ps.active_sps : nullptr;
    if (!s || s->max_sub_layers == 0) return 0;
    return s->max_num_reorder_pics[(s->max_sub_layers - 1) % HEVC_MAX_SUB_LAYERS];
}

// The value is stored plus one, so 0 means that there is no latency limit.
// HevcDpbUpdateOutputList2 tests for that before subtracting the one again.
ZV_U32 max_latency_plus1(const HevcDpb* d) {
    const HevcSeqParamSet* s = d->storage ? d->storage->ps.active_sps : nullptr;
    if (!s || s->max_sub_layers == 0) return 0;
    return s->max_latency_increase_plus1[(s->max_sub_layers - 1) % HEVC_MAX_SUB_LAYERS];
}

// Gives entries old+1..new picture buffers no entry uses yet; 1 when none is left.
ZV_S32 grow_entries(HevcDpb* d, ZV_U32 old_size, ZV_U32 new_size) {
    // The inner search compares with entries 0..i-1, which includes those filled in earlier
    // passes, so one buffer cannot end up in two entries. A failure part way leaves the earlier
    // new entries filled but does not touch dpb_size; the caller decides which size then holds.
    for (ZV_U32 i = old_size + 1; i <= new_size; ++i) {
        ZV_U32 j = 0;
        for (; j < MAX_FRAME_BUFFER_NUMBER; ++j) {
            const ZV_U64 bus = d->pic_buffers[j].bus_address;
            if (!bus) continue;
            bool used = false;
            for (ZV_U32 k = 0; k < i && !used; ++k) used = d->buffer[k].data && d->buffer[k].data->bus_address == bus;
            if (!used) break;
        }
        if (j >= MAX_FRAME_BUFFER_NUMBER) {
            VLOG_ASSERT();
            VLOG_CR("j:%d >= MAX_FRAME_BUFFER_NUMBER:%d\n", static_cast<int>(j), MAX_FRAME_BUFFER_NUMBER);
            return 1;
        }
        d->buffer[i].data = &d->pic_buffers[j];
        d->buffer[i].mem_idx = d->pic_buff_id[j];
        if (d->fb_list && d->pic_buff_id[j] != FB_NOT_VALID_ID) MarkIdAllocated(d->fb_list, d->pic_buff_id[j]);
    }
    return 0;
}

// Only the link between entry and buffer is cut and the id marked free. The memory stays in
// pic_buffers, where grow_entries can find it again if the DPB grows later.
void shrink_entries(HevcDpb* d, ZV_U32 old_size, ZV_U32 new_size) {
    for (ZV_U32 i = new_size + 1; i <= old_size && i < HEVC_DPB_ENTRIES; ++i) {
        if (d->fb_list && d->buffer[i].data && d->buffer[i].mem_idx != FB_NOT_VALID_ID)
            MarkIdFree(d->fb_list, d->buffer[i].mem_idx);
        d->buffer[i].data = nullptr;
        d->buffer[i].mem_idx = FB_NOT_VALID_ID;
    }
}

// Without a list, or with an id out of range, the answer is "not held". The count is read under
// the list's mutex, but the answer is a snapshot and may be out of date once the mutex is
// released.
bool has_holders(const HevcDpb* d, ZV_U32 id) {
    if (!d->fb_list || id >= MAX_FRAME_BUFFER_NUMBER) return false;
    pthread_mutex_lock(&d->fb_list->ref_count_mutex);
    const bool held = d->fb_list->fb_stat[id].n_ref_count > 0;
    pthread_mutex_unlock(&d->fb_list->ref_count_mutex);
    return held;
}

// When the bit is set the picture buffers come from outside: HevcInitDpb asks the caller for them,
// and HevcFreeDpb forgets them without freeing their memory.
bool ext_buffers(const HevcDecContainer* dec) { return (dec->ext_buffer_flags & 1u) != 0; }

ZV_U32 clamp_size(ZV_U32 v) { return v == 0 ? 1 : (v > kMaxDpbSize ? kMaxDpbSize : v); }

// In HEVC slice_type 2 is I, 1 is P and 0 is B, so the result is 0 for I, 1 for P and 2 for B. Any
// other value also gives 2.
ZV_U32 pic_type_of(ZV_U32 slice_type) { return slice_type == 2 ? 0 : (slice_type == 1 ? 1 : 2); }

}  // namespace

extern "C" ZV_VOID HevcSetRefBufHooks(HevcRefBufAlloc alloc, HevcRefBufFree release) {
    // A null argument brings back the built-in function, so passing two nulls undoes earlier
    // hooks.
    g_alloc = alloc ? alloc : default_alloc;
    g_free = release ? release : default_free;
}

// Starts a new sequence on the buffers already there. Pictures are unmarked and the output queues
// emptied before entries gain or lose buffers, so an entry being detached holds nothing in use. A
// p->dpb_size of 5 gives new_size 6, that is entries 0..6; with cfg_option_set the old size stays.
// If growing fails, dpb_size keeps its old value and 1 is returned.
extern "C" ZV_S32 HevcReInitDpb(HevcDecContainer* dec, HevcDpb* d, const HevcDpbInitParams* p) {
    if (!dec || !d || !p) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(d));
        return 1;
    }
    d->pic_size = p->pic_size;
    d->buff_size = p->buff_size;
    const ZV_U32 old_size = d->dpb_size;
    ZV_U32 new_size = old_size;
    if (!dec->cfg_option_set) {
        new_size = clamp_size(p->dpb_size + 1);
        d->max_dec_pic_buffering = p->dpb_size;
    }
    // The decrements made by the marking below stop at 0, so clearing this first is harmless to
    // them.
    d->fullness = 0;
    d->no_reordering = p->no_reordering;
    HevcDpbMarkAllUnused(d);
    remove_temp_output_all(d);
    empty_out_ring(d);
    d->num_ref_frames = 0;
    d->num_out_pics_buffered = 0;
    d->last_output_id = HEVC_DPB_NO_OUTPUT_ID;
    if (new_size > old_size) {
        if (grow_entries(d, old_size, new_size) != 0) return 1;
    } else if (new_size < old_size) {
        shrink_entries(d, old_size, new_size);
    }
    d->dpb_size = new_size;
    return 0;
}

// There are three kinds of result: 0 when the DPB is ready, DEC_WAITING_FOR_BUFFER when the caller
// has to supply a buffer, and an error code otherwise. The initialized flag is raised only on the
// ready paths.
extern "C" ZV_S32 HevcInitDpb(HevcDecContainer* dec, HevcDpb* d, const HevcDpbInitParams* p) {
    if (!dec || !d || !p) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(d));
        return DEC_PARAM_ERROR;
    }
    d->initialized = 0;
    if (dec->dpb_initialized) return 0;
    HevcStorage* st = &dec->storage;
    if (!d->storage) d->storage = st;
    const bool ext = ext_buffers(dec);
    bool reuse;
    // Decides whether the present buffers can serve the new sequence. Without fixed-size buffers
    // the picture size must match exactly. With them a larger buffer will do: one of 4 MB also
    // serves a stream that needs 3 MB, unless a reallocation was asked for.
    if (!dec->fixed_size_buffers) {
        if (p->pic_size != d->pic_size)
            reuse = false;
        else if (ext)
            reuse = p->dpb_size == d->max_dec_pic_buffering;
        else
            reuse = st->realloc_int_buf == 0;
    } else if (ext) {
        reuse = dec->ext_buffer_size >= p->buff_size && st->realloc_ext_buf == 0;
    } else {
        reuse = d->n_int_buf_size >= p->buff_size && st->realloc_int_buf == 0;
    }
    // A record that was never set up has no ring and a dpb_size of 0, so it always takes the full
    // path below.
    if (reuse && d->out_buf && d->dpb_size) {
        d->no_reordering = p->no_reordering;
        if (HevcReInitDpb(dec, d, p) != 0) return 1;
        d->initialized = 1;
        dec->dpb_initialized = 1;
        return 0;
    }

    // This has to run before the record is wiped, because it reads tot_buffers, pic_buffers and
    // pic_buff_id to find which ids to release.
    HevcFreeDpbExt(dec, d);
    // the record starts afresh; the links to the list, the locks and the storage stay, and so do
    // internal buffers that are not reallocated
    const bool keep_bufs = !ext && st->realloc_int_buf == 0;
    HevcFrameBufferList* fb = d->fb_list;
    pthread_mutex_t* mu = d->buffer_mutex;
    pthread_cond_t* cv = d->buffer_cond;
    HevcStorage* storage = d->storage;
    const EpHeader head = d->zv_ep;
    const ZV_U32 int_size = d->n_int_buf_size;
    static_assert(sizeof(d->pic_buffers) == MAX_FRAME_BUFFER_NUMBER * sizeof(DwlLinearBuf), "pic_buffers");
    auto* kept = keep_bufs ? static_cast<DwlLinearBuf*>(heap_alloc(sizeof(d->pic_buffers))) : nullptr;
    if (kept) std::memcpy(kept, d->pic_buffers, sizeof(d->pic_buffers));
    if (d->out_buf) heap_free(d->out_buf);
    std::memset(d, 0, sizeof(*d));
    d->fb_list = fb;
    d->buffer_mutex = mu;
    d->buffer_cond = cv;
    d->storage = storage;
    d->zv_ep = head;
    if (kept) {
        std::memcpy(d->pic_buffers, kept, sizeof(d->pic_buffers));
        d->n_int_buf_size = int_size;
        heap_free(kept);
    }
    // The wipe left zeros, and 0 is a real buffer id. Without this the empty slots and entries
    // would all seem to own buffer 0.
    for (ZV_U32& id : d->pic_buff_id) id = FB_NOT_VALID_ID;
    for (HevcDpbPicture& e : d->buffer) e.mem_idx = FB_NOT_VALID_ID;

    // The usual case adds one to the requested size, so 5 becomes 6. In I-frame-only mode no
    // pictures are kept for prediction and the requested size is used as it is. A configured size
    // overrides both, and clamp_size keeps each of them between 1 and kMaxDpbSize.
    if (dec->cfg_option_set)
        d->dpb_size = clamp_size(dec->cfg_option);
    else if (dec->i_frame_only)
        d->dpb_size = clamp_size(p->dpb_size);
    else
        d->dpb_size = clamp_size(p->dpb_size + 1);
    d->max_dec_pic_buffering = p->dpb_size;
    d->last_output_id = HEVC_DPB_NO_OUTPUT_ID;
    d->pic_size = p->pic_size;
    d->buff_size = p->buff_size;
    d->no_reordering = p->no_reordering;
    d->mono_chrome = p->mono_chrome;
    d->chroma_format_idc = p->chroma_format_idc;

    ZV_U32 tot;
    if (dec->i_frame_only) {
        tot = d->dpb_size;
    } else {
        // Buffers beyond the DPB entries serve pictures that left the DPB but are still held
        // elsewhere. With dpb_size 6 and two extra frame buffers the total is 2 + 2 + 6 = 10.
        // Three user extras raise it to 13, while a single user extra is not added.
        tot = p->n_extra_frm_buffers + 2 + d->dpb_size;
        if (p->n_user_extra_buffers >= 2) tot += p->n_user_extra_buffers;
    }
    if (tot > MAX_FRAME_BUFFER_NUMBER) tot = MAX_FRAME_BUFFER_NUMBER;
    d->tot_buffers = tot;
    if (dec->i_frame_only) {
        dec->min_buffer_num = d->dpb_size;
    } else if (ext) {
        dec->min_buffer_num = d->dpb_size + 2;
        dec->buffer_num_added = 0;
    } else {
        dec->min_buffer_num = d->dpb_size + 1;
    }

    // The alignment is at least 16, and a shift count of 31 or more falls back to 16 as well,
    // which keeps the shift defined.
    ZV_U32 a = 1u << (dec->align_log2 < 31 ? dec->align_log2 : 4);
    if (a < 16) a = 16;
    auto up = [a](ZV_U64 v) { return static_cast<ZV_U32>((v + a - 1) / a * a); };
    ZV_U32 chroma = 0;
    if (!p->mono_chrome) chroma = up(p->chroma_format_idc == 2 ? p->pic_size : p->pic_size / 2);
    // The reference data starts after an aligned 32-byte lead, the luma plane and the chroma
    // plane. With alignment 64, pic_size 6144 and 4:2:0 chroma this is 64 + 6144 + 3072 = 9280.
    // ref_buffers views begin at this offset, so it must be known before any view is built.
    d->dir_mv_offset = up(32) + p->pic_size + chroma;
    const ZV_U32 tables = p->cmp_tbl_luma_size + p->cmp_tbl_chroma_size;
    // The tables sit at the very end of the buffer, luma before chroma. With buff_size 10000, luma
    // 300 and chroma 100 the offsets are 9600 and 9900. If they do not fit, both offsets stay 0
    // from the wipe instead of wrapping below zero.
    if (tables && tables <= p->buff_size) {
        d->cmp_tbl_luma_offset = p->buff_size - tables;
        d->cmp_tbl_chroma_offset = p->buff_size - p->cmp_tbl_chroma_size;
    }

    d->out_buf = static_cast<HevcDpbOutPicture*>(heap_alloc(HEVC_DPB_OUT_RING * sizeof(HevcDpbOutPicture)));
    if (!d->out_buf) return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    std::memset(d->out_buf, 0, HEVC_DPB_OUT_RING * sizeof(HevcDpbOutPicture));
    d->tot_buffers_init = tot;

    // Internal buffers are allocated here, or the kept ones are registered again. Slots
    // 0..dpb_size become the DPB entries with ids in use. The slots above get free ids and form
    // the reserve from which HevcAllocateDpbImage swaps when an entry's buffer is still held.
    if (!ext) {
        ZV_U32 n = dec->ref_slot_count ? dec->ref_slot_count : tot;
        if (n > MAX_FRAME_BUFFER_NUMBER) n = MAX_FRAME_BUFFER_NUMBER;
        for (ZV_U32 i = 0; i < n; ++i) {
            DwlLinearBuf& b = d->pic_buffers[i];
            if (st->realloc_int_buf) {
                std::memset(&b, 0, sizeof(b));
                b.mem_type = DWL_MEM_TYPE_DPB;
                const ZV_S32 rc = g_alloc(dec->dwl, p->buff_size, &b, d->zv_ep.inst_id);
                if (rc != 0) {
                    VLOG_CR("VdGrp=%d, MallocRefFrm ret:0x%x i:%d, ->buff_size:0x%x, dpb->tot_buffers:%d, ref_num:%d\n",
                            grp(d), static_cast<unsigned>(rc), static_cast<int>(i), p->buff_size,
                            static_cast<int>(tot), static_cast<int>(n));
                    // HevcFreeDpb recognises a buffer by its non-zero bus address, so the failed
                    // slot is cleared. The slots filled before it are not undone here and remain
                    // for HevcFreeDpb to release.
                    std::memset(&b, 0, sizeof(b));
                    return rc;
                }
                d->n_int_buf_size = p->buff_size;
            }
            // The bus address of this view is the key by which set_bits finds the matching
            // buffer_status slot.
            d->ref_buffers[i] = view_at(b, d->dir_mv_offset);
            if (!d->fb_list) continue;
            if (i <= d->dpb_size) {
                const ZV_U32 id = AllocateIdUsed(d->fb_list, &b);
                if (id == FB_NOT_VALID_ID) {
                    VLOG_CR("AllocateIdUsed failed! i:%d, dpb->dpb_size:%d\n", static_cast<int>(i),
                            static_cast<int>(d->dpb_size));
                    return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
                }
                d->pic_buff_id[i] = id;
                d->buffer[i].mem_idx = id;
                d->buffer[i].data = &b;
            } else {
                const ZV_U32 id = AllocateIdFree(d->fb_list, &b);
                if (id == FB_NOT_VALID_ID) {
                    VLOG_CR("AllocateIdFree failed! i:%d, dpb->dpb_size:%d\n", static_cast<int>(i),
                            static_cast<int>(d->dpb_size));
                    return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
                }
                d->pic_buff_id[i] = id;
            }
        }
    } else {
        // The record was wiped and external buffers are not carried over, so a fresh set-up stops
        // at slot 0. It leaves the wanted size, number and index in dec and returns with the
        // initialized flags still 0.
        for (ZV_U32 i = 0; i < tot; ++i) {
            if (d->pic_buffers[i].bus_address) continue;
            dec->next_buf_size = p->buff_size;
            dec->buf_num = tot;
            dec->buf_to_free = nullptr;
            dec->buf_type = 0;
            dec->buffer_index = i;
            return DEC_WAITING_FOR_BUFFER;
        }
    }
    d->initialized = 1;
    dec->dpb_initialized = 1;
    return 0;
}

// Prepares for a new set-up rather than for the end: internal memory is freed only if a
// reallocation was asked for, while list ids are released in each case. The first ReleaseId that
// fails ends the loop, so later slots keep their ids and memory.
extern "C" ZV_S32 HevcFreeDpbExt(HevcDecContainer* dec, HevcDpb* d) {
    if (!dec || !d) return -1;
    const bool ext = ext_buffers(dec);
    const ZV_U32 n = d->tot_buffers < MAX_FRAME_BUFFER_NUMBER ? d->tot_buffers : MAX_FRAME_BUFFER_NUMBER;
    for (ZV_U32 i = 0; i < n; ++i) {
        if (!d->pic_buffers[i].bus_address) continue;
        if (!ext && dec->storage.realloc_int_buf) {
            g_free(dec->dwl, &d->pic_buffers[i]);
            std::memset(&d->pic_buffers[i], 0, sizeof(DwlLinearBuf));
        }
        if (d->fb_list && d->pic_buff_id[i] != FB_NOT_VALID_ID) {
            const ZV_S32 rc = ReleaseId(d->fb_list, d->pic_buff_id[i]);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, i:%d, dpb->pic_buff_id[i]:%d\n", grp(d), static_cast<int>(i),
                        static_cast<int>(d->pic_buff_id[i]));
                return rc;
            }
        }
        d->pic_buff_id[i] = FB_NOT_VALID_ID;
    }
    return 0;
}

// Final release. External memory belongs to the caller, so those slots are only cleared. Unlike
// HevcFreeDpbExt, a failed ReleaseId does not end the loop; the last failure is returned once the
// remaining slots are freed.
extern "C" ZV_S32 HevcFreeDpb(HevcDecContainer* dec, HevcDpb* d) {
    if (!d || !dec) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(d));
        return -1;
    }
    const bool ext = ext_buffers(dec);
    // every slot holding a buffer, also those kept past a smaller buffer count
    ZV_S32 result = 0;
    for (ZV_U32 i = 0; i < MAX_FRAME_BUFFER_NUMBER; ++i) {
        if (!d->pic_buffers[i].bus_address) continue;
        if (!ext) g_free(dec->dwl, &d->pic_buffers[i]);
        std::memset(&d->pic_buffers[i], 0, sizeof(DwlLinearBuf));
        if (d->fb_list && d->pic_buff_id[i] != FB_NOT_VALID_ID) {
            const ZV_S32 rc = ReleaseId(d->fb_list, d->pic_buff_id[i]);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, i:%d, dpb->pic_buff_id[i]:%d\n", grp(d), static_cast<int>(i),
                        static_cast<int>(d->pic_buff_id[i]));
                result = rc;
            }
        }
        d->pic_buff_id[i] = FB_NOT_VALID_ID;
    }
    if (d->out_buf) heap_free(d->out_buf);
    // OutputPicture, HevcDpbOutputPicture and the reuse test in HevcInitDpb take a null ring to
    // mean that there is no DPB, so the pointer must not be left dangling.
    d->out_buf = nullptr;
    d->initialized = 0;
    return result;
}

// Throws everything away without output. The entries keep data and mem_idx, so the buffers stay
// attached and decoding can go on without a new set-up.
extern "C" ZV_S32 HevcEmptyDpb(HevcDecContainer* dec, HevcDpb* d) {
    if (!dec) {
        VLOG_CR("dec_inst == NULL\n");
        return -1;
    }
    if (!d) {
        VLOG_WARN("dpb == NULL\n");
        return -1;
    }
    if (!d->storage) {
        VLOG_NOTICE("dpb->storage == NULL\n");
        return -1;
    }
    for (ZV_U32 i = 0; i < 16; ++i) {
        HevcDpbPicture& p = d->buffer[i];
        // The channel buffers and the SEI record must go back before p.sei is nulled further down,
        // or the record would stay marked as used with no pointer to it.
        if (p.to_be_displayed) drop_output(d, p);
        set_bits(d, desc_bus(p), HEVC_BUF_REF_USE, false);
        p.pic_id = 0;
        p.pic_order_cnt = 0;
        p.pic_order_cnt_lsb = 0;
        p.status = HEVC_PIC_UNUSED;
        p.to_be_displayed = 0;
        p.decode_id = p.display_id = 0;
        p.sei = nullptr;
        p.error_info = 0;
        p.is_idr = 0;
        p.pic_type = 0;
        p.num_tile_columns = p.num_tile_rows = 0;
        p.is_tsa = 0;
        p.ref_output_disabled = 0;
    }
    if (d->fb_list) {
        // The order matters: RemoveOutputAll walks the entries of the list's output queue to
        // return what they hold, so the queue may be reset only after it.
        remove_temp_output_all(d);
        RemoveOutputAll(d);
        ResetOutFifoInList(d->fb_list);
    }
    d->num_ref_frames = d->fullness = d->num_out_pics_buffered = 0;
    empty_out_ring(d);
    {
        // nothing waits for output or is a reference any more: every slot but the cores' is free
        BufLock lock(d);
        for (ZV_U32& b : d->buffer_status) b &= ~(HEVC_BUF_REF_USE | HEVC_BUF_OUT_USE);
        signal(d);
    }
    d->hrd_current_time = 0;
    d->hrd_bump_request = 0;
    d->num_poc_st_curr = d->num_poc_st_curr_before = d->num_poc_st_foll = 0;
    d->num_poc_lt_curr = d->num_poc_lt_foll = 0;
    d->current_out = nullptr;
    d->last_output_id = HEVC_DPB_NO_OUTPUT_ID;
    return 0;
}

// Finds an entry and the buffers for a new picture and returns the buffer to decode into. The
// counters and use bits change only after the last step that can fail. A null result has several
// meanings: all_held set means present the picture again, realloc_ext_buffer with buf_type 2 means
// that a buffer was asked for, and otherwise no room was found or the call was aborted.
extern "C" DwlLinearBuf* HevcAllocateDpbImage(HevcDpb* d, ZV_S32 poc, ZV_U32 poc_lsb, ZV_U32 is_idr, ZV_U32 pic_id,
                                              ZV_U32 is_tsa, HevcDecContainer* dec) {
    if (!d || !dec || !d->storage) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(d));
        return nullptr;
    }
    HevcStorage* st = d->storage;
    RasterBufferMgr* rbm = rbm_of(d);
    const bool raster = rbm && dec->pp_enabled;
    ZV_U32 desc_idx = 0;
    if (raster) {
        BufLock lock(d);
        for (;;) {
            // The count is read again on each pass, as buffers may have been added during the
            // wait.
            const ZV_U32 n = d->tot_buffers_init < MAX_FRAME_BUFFER_NUMBER ? d->tot_buffers_init : MAX_FRAME_BUFFER_NUMBER;
            ZV_U32 i = 0;
            while (i < n && d->buffer_status[i] != 0) ++i;
            if (i < n) {
                // A status of 0 means that no reference, output or core use is left. The slot is
                // only remembered here and gets its bits near the end of the function, so two
                // threads must not allocate from the same DPB at once.
                desc_idx = i;
                break;
            }
            // Waiting needs both a mutex and a condition variable, and at least one buffer that
            // could come free; otherwise the loop could never end. The abort flags are tested
            // before each wait, so an aborted decoder does not go to sleep again.
            if (dec->abort || (d->fb_list && d->fb_list->abort) || n == 0 || !d->buffer_cond || !d->buffer_mutex) {
                VLOG_WARN("VdGrp=%d, no buffer descriptor free", grp(d));
                return nullptr;
            }
            // ended by a picture given back or by HevcDecAbort, which sets `abort` under this mutex
            VLOG_DBG("VdGrp=%d, waiting for a free picture buffer", grp(d));
            // The wait releases the mutex while it sleeps, which is what lets set_bits clear a
            // slot from another thread.
            pthread_cond_wait(d->buffer_cond, d->buffer_mutex);
        }
    }

    ZV_U32 i = 0;
    for (; i <= d->dpb_size; ++i) {
        const HevcDpbPicture& e = d->buffer[i];
        if (e.to_be_displayed || is_ref(e.status)) continue;
        // With a configured DPB size, an entry whose buffer still has holders is passed over
        // instead of being given another buffer further down.
        if (dec->cfg_option_set && has_holders(d, e.mem_idx)) continue;
        break;
    }
    if (dec->cfg_option_set && !ext_buffers(dec)) {
        // When no entry was free, i is dpb_size + 1. With dpb_size 6 and nine buffers, 7 exceeds
        // the limit of 6 and a buffer is added at index 7, which also becomes a new entry. At the
        // largest size the index lies past the entries, so the new buffer joins the free reserve
        // instead.
        const ZV_U32 limit = d->dpb_size < d->tot_buffers ? d->dpb_size : d->tot_buffers;
        if (i > limit) {
            // one more internal buffer, and the caller hears that the decoder waits
            HevcAddOneIntDpb(dec, d, i > kMaxDpbSize ? kMaxDpbSize + 1 : i);
            dec->buf_num = 1;
            dec->buf_type = 2;
            dec->buf_to_free = nullptr;
            dec->realloc_ext_buffer = 1;
            return nullptr;
        }
    }
    if (i > d->dpb_size) {
        // every entry is a reference or waits for output: taking one would lose a picture
        VLOG_ERR("VdGrp=%d, no free DPB entry, dpb_size:%d, fullness:%d", grp(d), static_cast<int>(d->dpb_size),
                 static_cast<int>(d->fullness));
        return nullptr;
    }
    HevcDpbPicture& e = d->buffer[i];
    // HevcDpbImmediateOutput and HevcDropCurrentPicutre work on whatever current_out points to, so
    // it is set here and cleared again on failure.
    d->current_out = &e;
    d->current_out_pos = i;
    e.status = HEVC_PIC_SETUP;

    // The channel buffers stay in this local array until no step can fail any more. Until then the
    // entry does not own them, and a failure can return exactly those obtained so far.
    DwlLinearBuf* got[3] = {nullptr, nullptr, nullptr};
    auto give_back = [&](ZV_U32 upto) {
        for (ZV_U32 c = 0; c < upto; ++c) {
            if (!got[c]) continue;
            // free of the output side, or the queue keeps it out for ever
            VCDecBufferStatus s{got[c], 0};
            const ZV_S32 rc = RbmSetIQStatus(rbm, &s, c);
            if (rc != 0) VLOG_CR("VdGrp=%d, SetBufAsGot failed! 0x%x\n", grp(d), static_cast<unsigned>(rc));
            VLOG_DBG("[DWF][CDC_BUF] VdGrp=%d, VdChn=%d, BlkId=0x%x, qid=%d, before RbmReturnPpBuffer\n", grp(d),
                     static_cast<int>(c), got[c]->BlkId, got[c]->qid);
            RbmReturnPpBuffer(rbm, got[c], c);
            got[c] = nullptr;
        }
    };
    // upto is the number of channels to look at. If channel 2 has no buffer, fail(2) returns
    // channels 0 and 1; the later steps use fail(3). The pending SEI record goes too, since no
    // picture will carry it.
    auto fail = [&](ZV_U32 upto) -> DwlLinearBuf* {
        if (raster) give_back(upto);
        release_sei(&st->sei_current);
        e.status = HEVC_PIC_UNUSED;
        d->current_out = nullptr;
        return nullptr;
    };
    if (raster) {
        for (ZV_U32 c = 0; c < 3; ++c) {
            if (!dec->zv_ep.ppFrmEnabled[c]) continue;
            got[c] = RbmGetPpBuffer(rbm, nullptr, c);
            if (!got[c]) return fail(c);
            VLOG_DBG("[CDC_BUF] VdGrp=%d, VdChn=%d, RbmGetPpBuffer BlkId=0x%x\n", grp(d), static_cast<int>(c),
                     got[c]->BlkId);
        }
    }
    // A free entry does not mean a free buffer: a picture that left the DPB may still be held
    // through its reference count. The entry then keeps its place and takes another buffer.
    // mem_idx and data must change together, because grow_entries looks buffers up by data while
    // RemoveTempOutputAll uses mem_idx.
    if (d->fb_list && e.mem_idx != FB_NOT_VALID_ID && has_holders(d, e.mem_idx)) {
        if (HeldForPendingOutput(d->fb_list, e.mem_idx)) {
            // its holder leaves with this call's end: the caller presents the picture again
            VLOG_DBG("VdGrp=%d, mem_idx:%d held by a pending output", grp(d), static_cast<int>(e.mem_idx));
            dec->all_held = 1;
            return fail(3);
        }
        const ZV_U32 new_id = GetFreePicBuffer(d->fb_list, e.mem_idx);
        if (new_id == FB_NOT_VALID_ID) return fail(3);
        if (new_id != e.mem_idx) {
            MarkIdFree(d->fb_list, e.mem_idx);
            auto* buf = static_cast<DwlLinearBuf*>(GetDataById(d->fb_list, new_id));
            e.mem_idx = new_id;
            e.data = buf;
            if (!buf) {
                VLOG_CR("VdGrp=%d, new_id:%d, dpb->current_out->data == NULL\n", grp(d), static_cast<int>(new_id));
                return fail(3);
            }
        }
    }
    if (!e.data) {
        VLOG_CR("VdGrp=%d, dpb->current_out->data == NULL\n", grp(d));
        return fail(3);
    }
    // No step below can fail, so ownership of the channel buffers now passes to the entry.
    for (ZV_U32 c = 0; c < 3; ++c) {
        e.pp_buffers[c] = got[c];
        if (got[c]) got[c]->qword = dec->zv_ep.stTransmit.u64PrivateData;
    }
    e.zv_ep = d->zv_ep;
    // With raster output the use bits follow the free slot found at the start, whatever buffer the
    // entry holds. Otherwise the slot number is the buffer id, and the view is built anew because
    // data may just have been swapped.
    if (raster) {
        e.desc_idx = desc_idx;
        e.buffer_desc = &d->ref_buffers[desc_idx];
    } else {
        e.desc_idx = e.mem_idx < MAX_FRAME_BUFFER_NUMBER ? e.mem_idx : 0;
        d->ref_buffers[e.desc_idx] = view_at(*e.data, d->dir_mv_offset);
        e.buffer_desc = &d->ref_buffers[e.desc_idx];
    }

    const ZV_U32 nal = st->cur_nal_unit.nal_unit_type;
    const HevcVideoParamSet* vps = st->ps.active_vps;
    // Even NAL types up to 8 are the sub-layer non-reference pictures of HEVC; with a single
    // sub-layer no other picture refers to them. Type 0 qualifies and type 1 does not. The flag
    // makes the search in HevcSetRefPics skip the entry.
    if (dec->pp_enabled && dec->input_flags == 0 && vps && vps->vps_max_sub_layers == 1 && nal <= 8 && nal % 2 == 0)
        e.ref_output_disabled = 1;
    else if (dec->pp_enabled && (dec->i_frame_only || dec->ip_mode))
        e.ref_output_disabled = 1;
    else
        e.ref_output_disabled = dec->pp_only_write == 1 ? 1 : 0;

    const HevcSliceHeader& sh = st->slice_header[0];
    e.is_idr = is_idr;
    e.pic_type = pic_type_of(sh.slice_type);
    e.is_tsa = is_tsa;
    e.pic_id = e.decode_id = e.display_id = pic_id;
    e.sei = st->sei_current;
    if (e.sei) {
        e.sei->sei_status = SEI_USED;
        VLOG_DBG("[SEI]VdGrp=%d, sei_status = SEI_USED, sei_param_num=%d\n", grp(d), static_cast<int>(e.sei->sei_param_num));
    }
    e.error_info = 0;
    const HevcPicParamSet* pps = st->ps.active_pps;
    e.num_tile_columns = pps ? pps->num_tile_columns : 1;
    e.num_tile_rows = pps ? pps->num_tile_rows : 1;
    e.status = HEVC_PIC_SHORT_TERM;
    e.pic_output_flag = sh.pic_output_flag;
    e.pic_latency_count = 0;
    e.chroma_format_idc = d->chroma_format_idc;
    e.pic_order_cnt = poc;
    e.pic_order_cnt_lsb = poc_lsb;
    // Without reordering the picture goes to the ring through HevcDpbImmediateOutput. Marking it
    // as waiting too would let the bumping code output it a second time.
    e.to_be_displayed = d->no_reordering ? 0 : 1;
    set_bits(d, desc_bus(e), HEVC_BUF_REF_USE, true);
    set_bits(d, desc_bus(e), HEVC_BUF_OUT_USE, true);
    // Only pictures that will really be shown count here. The code that lowers this counter tests
    // pic_output_flag in the same way, and the two must stay in step.
    if (e.to_be_displayed && e.pic_output_flag) ++d->num_out_pics_buffered;
    ++d->num_ref_frames;
    ++d->fullness;
    for (ZV_U32 c = 0; c < 3; ++c)
        if (dec->zv_ep.ppFrmEnabled[c]) std::memcpy(e.pp_info[c], dec->pp_info[c], sizeof(e.pp_info[c]));
    for (ZV_U32 k = 0; k <= d->dpb_size; ++k) {
        HevcDpbPicture& o = d->buffer[k];
        // A waiting picture ages when the new one precedes it in output order. If POC 4 arrives
        // while 2 and 8 wait, only the count of 8 goes up. HevcDpbCheckMaxLatency2 acts on these
        // counts.
        if (&o != &e && o.to_be_displayed && poc_of(o) > poc) ++o.pic_latency_count;
    }
    // A copy is kept because the entries are reused, and their order counts overwritten, as later
    // pictures are stored.
    for (ZV_U32 k = 0; k < 16; ++k) e.ref_poc[k] = d->buffer[k].pic_order_cnt;
    return e.data;
}

// Puts a new internal buffer at the given index and moves the present occupant to the end. With
// nine buffers and index 7, slot 7 moves to slot 9, slot 7 gets the new memory and the total
// becomes 10. Returns 0 on success and 0xFFFF on failure.
extern "C" ZV_U32 HevcAddOneIntDpb(HevcDecContainer* dec, HevcDpb* d, ZV_U32 index) {
    if (!dec || !d || d->tot_buffers >= MAX_FRAME_BUFFER_NUMBER) return 0xFFFF;
    if (index > d->tot_buffers) index = d->tot_buffers;
    if (index <= kMaxDpbSize && index < d->tot_buffers) {
        d->pic_buffers[d->tot_buffers] = d->pic_buffers[index];
        d->ref_buffers[d->tot_buffers] = d->ref_buffers[index];
        d->pic_buff_id[d->tot_buffers] = d->pic_buff_id[index];
        // The list and the entries hold pointers into pic_buffers, so moving a descriptor means
        // redirecting both. Otherwise they would silently refer to the new buffer at the old
        // position.
        if (d->fb_list && d->pic_buff_id[index] != FB_NOT_VALID_ID)
            ResetDataById(d->fb_list, d->pic_buff_id[index], &d->pic_buffers[d->tot_buffers]);
        for (HevcDpbPicture& e : d->buffer)
            if (e.data == &d->pic_buffers[index]) e.data = &d->pic_buffers[d->tot_buffers];
    }
    DwlLinearBuf& b = d->pic_buffers[index];
    std::memset(&b, 0, sizeof(b));
    b.mem_type = DWL_MEM_TYPE_DPB;
    const ZV_S32 rc = g_alloc(dec->dwl, d->n_int_buf_size, &b, d->zv_ep.inst_id);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, MallocRefFrm ret:0x%x, index:%d, dpb->n_int_buf_size:0x%lx, dpb->tot_buffers:%d\n", grp(d),
                static_cast<unsigned>(rc), static_cast<int>(index), static_cast<unsigned long>(d->n_int_buf_size),
                static_cast<int>(d->tot_buffers));
        std::memset(&b, 0, sizeof(b));
        return 0xFFFF;
    }
    d->ref_buffers[index] = view_at(b, d->dir_mv_offset);
    const bool entry = index <= kMaxDpbSize;
    // Up to kMaxDpbSize the buffer becomes a DPB entry and its id counts as used. Above that it
    // gets a free id and serves only as a reserve.
    const ZV_U32 id = d->fb_list ? (entry ? AllocateIdUsed(d->fb_list, &b) : AllocateIdFree(d->fb_list, &b)) : 0;
    if (id == FB_NOT_VALID_ID) {
        g_free(dec->dwl, &b);
        std::memset(&b, 0, sizeof(b));
        return 0xFFFF;
    }
    d->pic_buff_id[index] = id;
    if (entry) {
        d->buffer[index].data = &b;
        d->buffer[index].mem_idx = id;
        if (d->dpb_size < kMaxDpbSize) ++d->dpb_size;
    }
    ++d->tot_buffers;
    // find_buffer and the wait in HevcAllocateDpbImage look only at the first tot_buffers_init
    // slots, so this must cover the new one.
    if (d->tot_buffers_init < d->tot_buffers) d->tot_buffers_init = d->tot_buffers;
    return 0;
}

// Works like HevcAddOneIntDpb, with the same move of the occupant to the end, but copies a
// descriptor supplied by the caller. The memory stays the caller's: when no id can be had the slot
// is cleared and nothing is freed.
extern "C" ZV_U32 HevcAddOneExtDpb(HevcDecContainer*, HevcDpb* d, ZV_U32 index, const DwlLinearBuf* buffer) {
    if (!d || !buffer || d->tot_buffers >= MAX_FRAME_BUFFER_NUMBER) return 0xFFFF;
    if (index > d->tot_buffers) index = d->tot_buffers;
    if (index <= kMaxDpbSize && index < d->tot_buffers) {
        d->pic_buffers[d->tot_buffers] = d->pic_buffers[index];
        d->ref_buffers[d->tot_buffers] = d->ref_buffers[index];
        d->pic_buff_id[d->tot_buffers] = d->pic_buff_id[index];
        if (d->fb_list && d->pic_buff_id[index] != FB_NOT_VALID_ID)
            ResetDataById(d->fb_list, d->pic_buff_id[index], &d->pic_buffers[d->tot_buffers]);
        for (HevcDpbPicture& e : d->buffer)
            if (e.data == &d->pic_buffers[index]) e.data = &d->pic_buffers[d->tot_buffers];
    }
    DwlLinearBuf& b = d->pic_buffers[index];
    b = *buffer;
    d->ref_buffers[index] = view_at(b, d->dir_mv_offset);
    const bool entry = index <= kMaxDpbSize;
    const ZV_U32 id = d->fb_list ? (entry ? AllocateIdUsed(d->fb_list, &b) : AllocateIdFree(d->fb_list, &b)) : 0;
    if (id == FB_NOT_VALID_ID) {
        std::memset(&b, 0, sizeof(b));
        return 0xFFFF;
    }
    d->pic_buff_id[index] = id;
    if (entry) {
        d->buffer[index].data = &b;
        d->buffer[index].mem_idx = id;
        if (d->dpb_size < kMaxDpbSize) ++d->dpb_size;
    }
    ++d->tot_buffers;
    if (d->tot_buffers_init < d->tot_buffers) d->tot_buffers_init = d->tot_buffers;
    return 0;
}

// References are unmarked first and the waiting pictures output afterwards. In that order
// OutputPicture finds no reference status left and takes each picture off fullness as it goes. The
// pictures are not lost here; they move to the output ring.
extern "C" ZV_VOID HevcDpbMarkAllUnused(HevcDpb* d) {
    if (!d) return;
    for (ZV_U32 i = 0; i < 16; ++i)
        if (is_ref(d->buffer[i].status)) unmark(d, d->buffer[i]);
    VLOG_DBG("VdGrp=%d, before OutputPicture\n", grp(d));
    while (OutputPicture(d) == 0) {
    }
    d->num_ref_frames = 0;
}

// Discards what is not later than poc, plus any TSA picture, and then outputs the rest. With poc 8
// and pictures 4, 8 and 12 waiting, none of them TSA, 4 and 8 are dropped without output and 12
// goes to the ring. Picture 12 keeps its reference status if it had one.
extern "C" ZV_VOID HevcDpbMarkOlderUnused(HevcDpb* d, ZV_S32 poc, ZV_U32 hrd_bumping) {
    if (!d) return;
    for (ZV_U32 i = 0; i < 16; ++i) {
        HevcDpbPicture& p = d->buffer[i];
        if (!p.is_tsa && poc_of(p) > poc) continue;
        set_bits(d, desc_bus(p), HEVC_BUF_REF_USE, false);
        if (p.to_be_displayed && p.pic_output_flag) {
            // The flag is cleared before unmark runs, so fullness falls exactly once for the
            // entry: on the spot if it is not a reference, or inside unmark if it is.
            p.to_be_displayed = 0;
            count_down(&d->num_out_pics_buffered);
            if (!is_ref(p.status)) count_down(&d->fullness);
            drop_output(d, p);
            if (hrd_bumping && d->fb_list && p.mem_idx != FB_NOT_VALID_ID) ClearTempOut(d->fb_list, p.mem_idx);
        }
        if (is_ref(p.status)) unmark(d, p);
        p.status = HEVC_PIC_UNUSED;
    }
    while (OutputPicture(d) == 0) {
    }
}

// Turns the slice header's reference picture set into order counts, matches these to DPB entries
// and unmarks the references that the set does not name. It has to run before HevcAllocateDpbImage
// for the same picture, since the unmarking is what frees entries. Returns -1 when the picture
// cannot be decoded or stored.
extern "C" ZV_S32 HevcSetRefPics(HevcDpb* d, const HevcSliceHeader* sh, ZV_S32 poc, const HevcSeqParamSet* sps,
                                 ZV_U32 mark_all_unused, ZV_U32 cra_after_eos, ZV_U32 hrd_bumping,
                                 HevcDecContainer* dec) {
    if (!d || !sh || !sps || !dec || !d->storage) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(d));
        return -1;
    }
    HevcStorage* st = d->storage;
    st->num_cur_refs = 0;
    auto clear_lists = [d]() {
        d->num_poc_st_curr = d->num_poc_st_curr_before = d->num_poc_st_foll = 0;
        d->num_poc_lt_curr = d->num_poc_lt_foll = 0;
    };
    if (mark_all_unused || dec->i_frame_only || (dec->gdr_mode && dec->pic_number == 0)) {
        d->zv_ep = dec->zv_ep;
        HevcDpbMarkAllUnused(d);
        // The marking above has just sent the waiting pictures to the ring. When the stream says
        // they are not to be shown, they are taken back out, and their buffers and SEI records
        // with them.
        if (sh->no_output_of_prior_pics_flag) {
            remove_temp_output_all(d);
            empty_out_ring(d);
        }
        clear_lists();
        return 0;
    }
    if (cra_after_eos) {
        HevcDpbMarkOlderUnused(d, poc, hrd_bumping);
        return 0;
    }

    clear_lists();
    const HevcStRefPicSet& rps = sh->st_ref_pic_set;
    const ZV_U32 nst = rps.num_negative_pics + rps.num_positive_pics;
    // Negative deltas come first in the set, so the index alone tells whether a picture precedes
    // the current one. With poc 10 and used deltas -2, -4 and +2 the list is 8, 6, 12, with two of
    // them before.
    for (ZV_U32 i = 0; i < nst && i < HEVC_MAX_RPS_ENTRIES; ++i) {
        const ZV_S32 v = poc + rps.elem[i].delta_poc;
        if (rps.elem[i].used_by_curr_pic) {
            d->poc_st_curr[d->num_poc_st_curr++] = v;
            if (i < rps.num_negative_pics) ++d->num_poc_st_curr_before;
        } else {
            d->poc_st_foll[d->num_poc_st_foll++] = v;
        }
    }
    const ZV_U32 nlt = sh->num_long_term_sps + sh->num_long_term_pics;
    const ZV_U32 max_lsb = sps->max_pic_order_cnt_lsb;
    for (ZV_U32 i = 0; i < nlt && i < HEVC_MAX_LT_PICS; ++i) {
        ZV_S32 v = static_cast<ZV_S32>(i < sh->num_long_term_sps ? sps->lt_ref_pic_poc_lsb_sps[sh->lt_idx_sps[i] %
                                                                                               HEVC_MAX_LT_PICS]
                                                                 : sh->poc_lsb_lt[i]);
        // Without the MSB flag v holds only the low bits of the order count, which is why the
        // matching rules also accept pic_order_cnt_lsb. With it the full count is rebuilt: for poc
        // 100, an LSB range of 16, slice LSB 4, entry LSB 2 and an MSB cycle of 1, v is 2 + 100 -
        // 16 - 4 = 82.
        if (sh->delta_poc_msb_present_flag[i])
            v += poc - static_cast<ZV_S32>(sh->delta_poc_msb_cycle_lt[i] * max_lsb) -
                 static_cast<ZV_S32>(sh->slice_pic_order_cnt_lsb);
        if (sh->used_by_curr_pic_lt_flag[i]) {
            if (d->num_poc_lt_curr < 16) d->poc_lt_curr[d->num_poc_lt_curr++] = v;
        } else if (d->num_poc_lt_foll < 16) {
            d->poc_lt_foll[d->num_poc_lt_foll++] = v;
        }
    }

    // more current references than buffers: the DPB grows as far as the buffers allow
    const ZV_U32 cur = d->num_poc_st_curr + d->num_poc_lt_curr;
    // With six buffers, dpb_size 3 and five short-term plus two long-term references, 7 exceeds 3
    // + 1, so the short-term count is cut to 3 and the long-term list emptied. Then m is 4 and
    // dpb_size 5, and grow_entries fills entries 4 and 5. If it cannot, the old size is restored.
    if (cur > d->tot_buffers) {
        if (cur > d->dpb_size + 1) {
            if (d->num_poc_st_curr > d->dpb_size) d->num_poc_st_curr = d->dpb_size;
            if (d->num_poc_st_curr_before > d->num_poc_st_curr) d->num_poc_st_curr_before = d->num_poc_st_curr;
            d->num_poc_lt_curr = 0;
        }
        ZV_U32 m = d->tot_buffers >= 2 ? d->tot_buffers - 2 : 0;
        if (m > 15) m = 15;
        if (m > cur) m = cur;
        const ZV_U32 old_size = d->dpb_size;
        d->max_dec_pic_buffering = m;
        d->dpb_size = clamp_size(m + 1);
        if (d->dpb_size > old_size && grow_entries(d, old_size, d->dpb_size) != 0) d->dpb_size = old_size;
    }

    const ZV_U32 nal = st->cur_nal_unit.nal_unit_type;
    const bool irap = nal >= 16 && nal <= 21;
    if (irap) {
        d->num_poc_st_curr = d->num_poc_st_curr_before = d->num_poc_lt_curr = 0;
        st->num_cur_refs = 0;
        if (sh->slice_type != 2) return -1;
    } else {
        st->num_cur_refs = d->num_poc_st_curr + d->num_poc_lt_curr;
        // A P or B slice with no reference cannot be predicted, and in I-frame-only mode a picture
        // that needs references cannot be decoded.
        if (st->num_cur_refs == 0 && sh->slice_type != 2) return -1;
        if (st->num_cur_refs && dec->i_frame_only) return -1;
    }

    const ZV_U32 last = d->dpb_size < kMaxDpbSize ? d->dpb_size : kMaxDpbSize;
    bool st_used[HEVC_DPB_ENTRIES] = {}, lt_used[HEVC_DPB_ENTRIES] = {};
    auto candidate = [&](ZV_U32 k) -> const HevcDpbPicture& { return d->buffer[k]; };
    auto find = [&](bool (*rule)(const HevcDpbPicture&, ZV_S32), ZV_S32 v) -> int {
        for (ZV_U32 k = 0; k <= last; ++k) {
            const HevcDpbPicture& c = candidate(k);
            if (!c.ref_output_disabled && rule(c, v)) return static_cast<int>(k);
        }
        return -1;
    };
    auto lt_exact = [](const HevcDpbPicture& c, ZV_S32 v) {
        return (c.pic_order_cnt == v || static_cast<ZV_S32>(c.pic_order_cnt_lsb) == v) && c.status == 3;
    };
    auto st_exact = [](const HevcDpbPicture& c, ZV_S32 v) {
        return c.pic_order_cnt == v && (c.status == 1 || c.status == 2);
    };
    auto any_match = [](const HevcDpbPicture& c, ZV_S32 v) {
        return (c.pic_order_cnt == v || static_cast<ZV_S32>(c.pic_order_cnt_lsb) == v) && is_ref(c.status);
    };
    auto any_ref = [](const HevcDpbPicture& c, ZV_S32) { return is_ref(c.status); };

    for (ZV_U32 i = 0; i < d->num_poc_lt_curr; ++i) {
        const ZV_S32 v = d->poc_lt_curr[i];
        // The rules go from strict to loose: a long-term picture, a short-term one with this order
        // count that now becomes long-term, any reference that matches, and finally any reference
        // at all. The last one lets decoding go on with a substitute when the right picture is
        // lost. Failure here means that no usable reference exists.
        int k = find(lt_exact, v);
        if (k < 0) k = find(st_exact, v);
        if (k < 0) k = find(any_match, v);
        if (k < 0) k = find(any_ref, v);
        if (k < 0) return -1;
        d->ref_pic_set_lt_curr[i] = static_cast<ZV_U32>(k);
        lt_used[k] = true;
    }
    for (ZV_U32 i = 0; i < d->num_poc_lt_foll; ++i) {
        const ZV_S32 v = d->poc_lt_foll[i];
        int k = find(lt_exact, v);
        if (k < 0) k = find(st_exact, v);
        if (k < 0) k = find(any_match, v);
        if (k < 0) k = find(any_ref, v);
        // These pictures are needed only by later ones, so a miss is not an error. A hit just
        // keeps the mark.
        if (k >= 0) lt_used[k] = true;
    }
    for (ZV_U32 i = 0; i < d->num_poc_st_curr; ++i) {
        const ZV_S32 v = d->poc_st_curr[i];
        int k = find(st_exact, v);
        if (k < 0) k = find(any_match, v);
        if (k < 0) k = find(any_ref, v);
        if (k < 0) {
            if (i < d->num_poc_st_curr_before) {
                if (i == 0) return -1;
                k = static_cast<int>(d->ref_pic_set_st_curr[0]);
            } else {
                if (i < d->num_poc_st_curr_before + sh->num_ref_idx_l1_active) return -1;
                if (i == 0) return -1;
                k = static_cast<int>(d->ref_pic_set_st_curr[0]);
            }
        }
        d->ref_pic_set_st_curr[i] = static_cast<ZV_U32>(k);
        st_used[k] = true;
    }
    for (ZV_U32 i = 0; i < d->num_poc_st_foll; ++i) {
        const int k = find(st_exact, d->poc_st_foll[i]);
        if (k >= 0) st_used[k] = true;
    }

    // Statuses change only after all searches are done, because the rules test them: a picture
    // turned long-term half way would no longer satisfy st_exact. An entry named by both lists
    // ends up short-term.
    for (ZV_U32 k = 0; k <= last; ++k) {
        HevcDpbPicture& p = d->buffer[k];
        if (st_used[k]) {
            p.status = HEVC_PIC_SHORT_TERM;
            set_bits(d, desc_bus(p), HEVC_BUF_REF_USE, true);
        } else if (lt_used[k]) {
            p.status = HEVC_PIC_LONG_TERM;
            set_bits(d, desc_bus(p), HEVC_BUF_REF_USE, true);
        } else if (is_ref(p.status)) {
            unmark(d, p);
        }
    }

    // the last entry is kept free for the new picture
    if (is_ref(d->buffer[last].status)) {
        ZV_U32 k = 0;
        while (k < last && (is_ref(d->buffer[k].status) || d->buffer[k].to_be_displayed)) ++k;
        if (k >= last) {
            // no free entry below it: the picture cannot be stored without losing another
            VLOG_ASSERT();
            VLOG_ERR("VdGrp=%d, no free DPB entry for the picture, dpb_size:%d", grp(d), static_cast<int>(last));
            return -1;
        }
        // Whole entries are exchanged, buffer links included, so each buffer still belongs to one
        // entry. The lists hold entry numbers and must follow: with last 6 and entry 2 free, the
        // picture moves to 2 and each 6 in the lists becomes 2.
        const HevcDpbPicture tmp = d->buffer[k];
        d->buffer[k] = d->buffer[last];
        d->buffer[last] = tmp;
        for (ZV_U32 i = 0; i < d->num_poc_st_curr; ++i)
            if (d->ref_pic_set_st_curr[i] == last) d->ref_pic_set_st_curr[i] = k;
        for (ZV_U32 i = 0; i < d->num_poc_lt_curr; ++i)
            if (d->ref_pic_set_lt_curr[i] == last) d->ref_pic_set_lt_curr[i] = k;
    }
    return 0;
}

// Takes the waiting picture with the lowest order count out of the DPB. Returns 0 if one was
// taken, even if its pic_output_flag kept it out of the ring, and 1 if none could be. Each 0
// clears one to_be_displayed flag, so loops that run until a non-zero result come to an end.
ZV_U32 OutputPicture(HevcDpb* d) {
    if (!d || !d->out_buf) return 1;
    if (d->no_reordering) {
        VLOG_INFO("VdGrp=%d, no_reordering:%d\n", grp(d), static_cast<int>(d->no_reordering));
        return 1;
    }
    const ZV_U32 last = d->dpb_size < kMaxDpbSize ? d->dpb_size : kMaxDpbSize;
    int seq_holder = -1, chosen = -1;
    for (ZV_U32 i = 0; i <= last; ++i) {
        const HevcDpbPicture& p = d->buffer[i];
        if (!p.to_be_displayed) continue;
        if (seq_holder < 0 || p.zv_ep.u64SeqNum < d->buffer[seq_holder].zv_ep.u64SeqNum) seq_holder = static_cast<int>(i);
        if (p.status == HEVC_PIC_SETUP) continue;
        if (chosen < 0 || p.pic_order_cnt < d->buffer[chosen].pic_order_cnt) chosen = static_cast<int>(i);
    }
    if (chosen < 0) {
        VLOG_INFO("VdGrp=%d, hevc no pictures to be displayed \n", grp(d));
        return 1;
    }
    HevcDpbPicture& p = d->buffer[chosen];
    // Sequence numbers are given in decoding order, but should leave in rising order. If POC 8
    // holds number 2 and POC 4 holds number 3, POC 4 goes out first; the two swap, so 4 leaves
    // with 2 and 8 later with 3.
    if (seq_holder != chosen) {
        HevcDpbPicture& s = d->buffer[seq_holder];
        VLOG_DBG("pi:%d, u64SeqNum:%d\n", seq_holder, static_cast<int>(s.zv_ep.u64SeqNum));
        const ZV_U64 t = s.zv_ep.u64SeqNum;
        s.zv_ep.u64SeqNum = p.zv_ep.u64SeqNum;
        p.zv_ep.u64SeqNum = t;
    }
    ring_overflow(d);
    p.to_be_displayed = 0;
    if (!p.pic_output_flag) {
        if (!is_ref(p.status)) count_down(&d->fullness);
        // nothing will hand this picture back: its SEI record and output use end here
        drop_output(d, p);
        return 0;
    }
    count_down(&d->num_out_pics_buffered);
    // A picture still used as a reference goes on filling its entry. Its share of fullness is
    // taken off by unmark when the reference ends.
    if (!is_ref(p.status)) count_down(&d->fullness);
    push_out(d, p, false);
    return 0;
}

// Sends the waiting pictures to the ring in rising order count. Reference marks are left as they
// are, so decoding can continue from them.
extern "C" ZV_VOID HevcFlushDpb(HevcDpb* d) {
    while (OutputPicture(d) == 0) {
    }
}

// Outputs the picture just started, for streams without reordering. The entry was stored with
// to_be_displayed 0 and was not counted as waiting, so there is no flag or counter to correct.
extern "C" ZV_VOID HevcDpbImmediateOutput(HevcDpb* d) {
    if (!d || !d->out_buf || !d->current_out) return;
    ring_overflow(d);
    const HevcDpbPicture& p = *d->current_out;
    for (ZV_U32 c = 0; c < 3; ++c)
        if (p.pp_buffers[c])
            VLOG_DBG("[CDC_BUF] VdGrp=%d, VdChn=%d, mem_idx=%d, out_index_w:%d, out_index_r:%d, BlkId=0x%x\n", grp(d),
                     static_cast<int>(c), static_cast<int>(p.mem_idx), static_cast<int>(d->out_index_w),
                     static_cast<int>(d->out_index_r), p.pp_buffers[c]->BlkId);
    push_out(d, p, false);
    BufLock lock(d);
    // push_out has already moved the write index on, so the slot just filled is the one before it.
    // The ring length is added first so that index 0 leads to the last slot instead of wrapping
    // below zero.
    HevcDpbOutPicture& o = d->out_buf[(d->out_index_w + HEVC_DPB_OUT_RING - 1) % HEVC_DPB_OUT_RING];
    if (d->storage) {
        o.pic_width = d->storage->cur_pic_width ? d->storage->cur_pic_width : o.pic_width;
        o.pic_height = d->storage->cur_pic_height ? d->storage->cur_pic_height : o.pic_height;
    }
}

// Hands out a pointer into the ring, not a copy. The slot counts as free at once and will be
// overwritten when the write index comes round again, so the caller must finish with it before
// then.
extern "C" HevcDpbOutPicture* HevcDpbOutputPicture(HevcDpb* d) {
    if (!d || !d->out_buf) return nullptr;
    BufLock lock(d);
    if (d->num_out == 0) {
        VLOG_DBG("VdGrp=%d, dpb->num_out == 0\n", grp(d));
        return nullptr;
    }
    HevcDpbOutPicture* o = &d->out_buf[d->out_index_r];
    d->out_index_r = (d->out_index_r + 1) % HEVC_DPB_OUT_RING;
    --d->num_out;
    d->last_output_id = o->mem_idx;
    return o;
}

extern "C" ZV_VOID HevcDpbUpdateOutputList(HevcDpb* d) {
    if (!d) return;
    remove_unneeded(d);
    const ZV_U32 reorder = max_reorder(d);
    // With a reorder limit of 2 and four pictures waiting, two are output. The break ends the loop
    // when OutputPicture has nothing to give although the counter is still above the limit.
    while (d->num_out_pics_buffered > reorder)
        if (OutputPicture(d) != 0) break;
    // Outputting a picture that is still a reference does not lower fullness, so this loop may end
    // through the break when nothing is left to output.
    while (d->fullness > d->max_dec_pic_buffering)
        if (OutputPicture(d) != 0) break;
}

// Differs from HevcDpbUpdateOutputList in two ways: it also applies the stream's latency limit,
// and its last loop bounds the waiting pictures rather than the filled entries.
extern "C" ZV_VOID HevcDpbUpdateOutputList2(HevcDpb* d) {
    if (!d) return;
    remove_unneeded(d);
    const ZV_U32 reorder = max_reorder(d);
    while (d->num_out_pics_buffered > reorder)
        if (OutputPicture(d) != 0) break;
    const ZV_U32 lat = max_latency_plus1(d);
    // With a reorder limit of 2 and a stored latency value of 4, the limit passed on is 2 + 4 - 1
    // = 5 pictures.
    if (lat) HevcDpbCheckMaxLatency2(d, reorder + lat - 1);
    while (d->num_out_pics_buffered > d->max_dec_pic_buffering)
        if (OutputPicture(d) != 0) break;
}

// Limits how many pictures wait, whereas HevcDpbCheckMaxLatency2 limits how long each of them
// waits.
extern "C" ZV_VOID HevcDpbCheckMaxLatency(HevcDpb* d, ZV_U32 max_latency) {
    if (!d) return;
    while (d->num_out_pics_buffered > max_latency) {
        if (OutputPicture(d) != 0) {
            VLOG_CR("dpb->num_out_pics_buffered:%d, max_latency:%d\n", static_cast<int>(d->num_out_pics_buffered),
                    static_cast<int>(max_latency));
            break;
        }
    }
}

extern "C" ZV_VOID HevcDpbCheckMaxLatency2(HevcDpb* d, ZV_U32 max_latency) {
    if (!d) return;
    const ZV_U32 last = d->dpb_size < kMaxDpbSize ? d->dpb_size : kMaxDpbSize;
    for (ZV_U32 i = 0; i <= last; ++i) {
        const HevcDpbPicture& p = d->buffer[i];
        if (!p.to_be_displayed || p.pic_latency_count < max_latency) continue;
        // The picture output is the one with the lowest order count, which need not be entry i. An
        // entry that is too old triggers one output per visit, and a picture output on behalf of
        // an earlier entry is skipped when its turn comes.
        if (OutputPicture(d) != 0)
            VLOG_CR("dpb->buffer[i:%d].pic_latency_count:%d, max_latency:%d\n", static_cast<int>(i),
                    static_cast<int>(p.pic_latency_count), static_cast<int>(max_latency));
    }
}

// Returns the non-reference picture with the earliest output time already reached, or null if none
// is due. Times are cut to whole milliseconds before comparing, so 0.0404 s and 0.0409 s both
// count as 40; on such a tie the later entry wins.
extern "C" HevcDpbPicture* FindSmallestDpbOutputTime(HevcDpb* d) {
    if (!d) return nullptr;
    const ZV_U32 last = d->dpb_size < kMaxDpbSize ? d->dpb_size : kMaxDpbSize;
    const double now_ms = static_cast<double>(static_cast<ZV_S64>(d->hrd_current_time * 1000.0));
    HevcDpbPicture* best = nullptr;
    double best_ms = 0;
    for (ZV_U32 i = 0; i <= last; ++i) {
        HevcDpbPicture& p = d->buffer[i];
        if (!p.to_be_displayed || is_ref(p.status)) continue;
        const double ms = static_cast<double>(static_cast<ZV_S64>(p.dpb_output_time * 1000.0));
        if (ms > now_ms) continue;
        if (!best || ms <= best_ms) {
            best = &p;
            best_ms = ms;
        }
    }
    return best;
}

extern "C" ZV_U32 HevcDpbHrdBumping(HevcDpb* d) {
    if (!d || !d->out_buf || d->no_reordering) return 1;
    HevcDpbPicture* p = FindSmallestDpbOutputTime(d);
    if (!p) return 1;
    ring_overflow(d);
    p->to_be_displayed = 0;
    if (p->pic_output_flag) count_down(&d->num_out_pics_buffered);
    // The search skips references, so the entry becomes empty here and fullness can fall without a
    // status test.
    count_down(&d->fullness);
    push_out(d, *p, true);
    return 0;
}

// The buffer passed here must be a reference view such as an entry's buffer_desc, because
// find_buffer compares with the addresses in ref_buffers.
extern "C" ZV_VOID HevcDpbSetRefUse(HevcDpb* d, const DwlLinearBuf* b) {
    if (d && b) set_bits(d, b->bus_address, HEVC_BUF_REF_USE, true);
}
extern "C" ZV_VOID HevcDpbClearRefUse(HevcDpb* d, const DwlLinearBuf* b) {
    if (d && b) set_bits(d, b->bus_address, HEVC_BUF_REF_USE, false);
}
extern "C" ZV_VOID HevcDpbSetOutUse(HevcDpb* d, ZV_U64 bus) {
    if (d) set_bits(d, bus, HEVC_BUF_OUT_USE, true);
}
extern "C" ZV_VOID HevcDpbClearOutUse(HevcDpb* d, ZV_U64 bus) {
    if (d) set_bits(d, bus, HEVC_BUF_OUT_USE, false);
}

// Tags the slots that are in reference use at this moment for a decoding core. Such a slot stays
// non-zero even if its picture is unmarked meanwhile, so HevcAllocateDpbImage cannot hand it out
// until HevcDpbClearCoreUse removes the tag.
extern "C" ZV_VOID HevcDpbSetCoreUse(HevcDpb* d, ZV_U32 core) {
    if (!d || core > 27) return;
    BufLock lock(d);
    for (ZV_U32& s : d->buffer_status)
        if (s & HEVC_BUF_REF_USE) s |= HEVC_BUF_CORE_USE(core);
}

extern "C" ZV_VOID HevcDpbClearCoreUse(HevcDpb* d, ZV_U32 core) {
    if (!d || core > 27) return;
    BufLock lock(d);
    for (ZV_U32& s : d->buffer_status) s &= ~HEVC_BUF_CORE_USE(core);
    signal(d);
}

// Takes a count on the buffers of entries 0..dpb_size-1, at most 16, and notes their ids in
// ref_id. The note is needed because an entry may hold another buffer by the time the counts are
// dropped.
ZV_VOID IncrementDPBRefCount(HevcDpb* d) {
    if (!d || !d->fb_list) return;
    HevcFrameBufferList* l = d->fb_list;
    const ZV_U32 n = d->dpb_size < 16 ? d->dpb_size : 16;
    pthread_mutex_lock(&l->ref_count_mutex);
    for (ZV_U32 i = 0; i < n; ++i) {
        d->ref_id[i] = d->buffer[i].mem_idx;
        if (d->ref_id[i] < MAX_FRAME_BUFFER_NUMBER) IncrementRefUsage(l, d->ref_id[i]);
    }
    pthread_mutex_unlock(&l->ref_count_mutex);
}

// ids must hold as many elements as the matching increment covered, so dpb_size must not change
// between the two. Ids out of range are skipped, which is how emptied slots are passed over.
ZV_VOID DecrementDPBRefCountExt(HevcDpb* d, const ZV_U32* ids) {
    if (!d || !d->fb_list || !ids) return;
    HevcFrameBufferList* l = d->fb_list;
    const ZV_U32 n = d->dpb_size < 16 ? d->dpb_size : 16;
    pthread_mutex_lock(&l->ref_count_mutex);
    for (ZV_U32 i = 0; i < n; ++i)
        if (ids[i] < MAX_FRAME_BUFFER_NUMBER) DecrementRefUsage(l, ids[i]);
    pthread_mutex_unlock(&l->ref_count_mutex);
}

ZV_VOID DecrementDPBRefCount(HevcDpb* d) {
    if (!d) return;
    DecrementDPBRefCountExt(d, d->ref_id);
    // dropped once: a failed run's clean-up steps each drop them, and a second drop would take
    // another holder's count (a picture waiting for output) with it
    for (ZV_U32& id : d->ref_id) id = FB_NOT_VALID_ID;
}

// Withdraws pictures that reached the DPB's ring but not yet the list's final output. They are
// found by their temporary-output flag and matched to entries by mem_idx, so the entries must
// still hold their ids. The flag is read under the list's mutex, which is released before the
// calls that follow.
ZV_VOID RemoveTempOutputAll(HevcDpb* d) {
    if (!d || !d->storage || !d->fb_list) return;
    HevcFrameBufferList* l = d->fb_list;
    RasterBufferMgr* m = rbm_of(d);
    for (ZV_U32 id = 0; id < MAX_FRAME_BUFFER_NUMBER; ++id) {
        pthread_mutex_lock(&l->ref_count_mutex);
        const bool temp = (l->fb_stat[id].b_used & FB_TEMP_OUTPUT) != 0;
        pthread_mutex_unlock(&l->ref_count_mutex);
        if (!temp) continue;
        for (ZV_U32 i = 0; i < HEVC_DPB_ENTRIES; ++i) {
            HevcDpbPicture& p = d->buffer[i];
            if (p.mem_idx != id) continue;
            for (ZV_U32 c = 0; c < 3; ++c) {
                if (!p.pp_buffers[c] || !m) continue;
                VLOG_DBG("[DWF][CDC_BUF] VdGrp=%d, VdChn=%d, dpb:%d, BlkId=0x%x, qid=%d, before RbmReturnPpBuffer\n",
                         grp(d), static_cast<int>(c), static_cast<int>(i), p.pp_buffers[c]->BlkId,
                         p.pp_buffers[c]->qid);
                RbmReturnPpBuffer(m, p.pp_buffers[c], c);
                p.pp_buffers[c] = nullptr;
            }
            if (p.sei) p.sei->sei_status = SEI_UNUSED;
            set_bits(d, desc_bus(p), HEVC_BUF_OUT_USE, false);
        }
        ClearOutput(l, id);
    }
}

// Gives back what the pictures in the list's output queue hold, starting at the read position and
// wrapping round. The read position and count are not changed, so the caller still has to reset
// the queue.
ZV_VOID RemoveOutputAll(HevcDpb* d) {
    if (!d || !d->storage || !d->fb_list) return;
    HevcFrameBufferList* l = d->fb_list;
    RasterBufferMgr* m = rbm_of(d);
    const bool raster = d->storage->pp_enabled != 0;
    for (ZV_S32 k = 0; k < l->num_out; ++k) {
        const ZV_U32 at = static_cast<ZV_U32>(l->rd_id + k) % MAX_FRAME_BUFFER_NUMBER;
        HevcFbOutEntry& e = l->out_fifo[at];
        if (e.mem_idx == FB_FLUSH_MARKER) continue;  // a header marker holds no picture
        if (raster) {
            const auto* data = static_cast<const DwlLinearBuf*>(GetDataById(l, e.mem_idx));
            // Only a pointer into this DPB's own pic_buffers can be turned into a slot number by
            // subtraction. The range test also passes over a null result.
            if (data >= d->pic_buffers && data < d->pic_buffers + MAX_FRAME_BUFFER_NUMBER)
                HevcDpbClearOutUse(d, d->ref_buffers[data - d->pic_buffers].bus_address);
            if (m) {
                for (ZV_U32 c = 0; c < 3; ++c) {
                    DwlLinearBuf& b = e.pic.channel[c].output;
                    if (!b.bus_address) continue;
                    VLOG_DBG("[DWF][CDC_BUF] VdGrp=%d, VdChn=%d, i:%d, rd_id:%d, BlkId=0x%x, qid=%d, before "
                             "RbmReturnPpBuffer\n",
                             grp(d), static_cast<int>(c), static_cast<int>(at), l->rd_id, b.BlkId, b.qid);
                    RbmReturnPpBuffer(m, &b, c);
                }
                if (e.pic.sei) static_cast<HevcSeiParameters*>(e.pic.sei)->sei_status = SEI_UNUSED;
            }
        } else if (e.mem_idx < MAX_FRAME_BUFFER_NUMBER) {
            pthread_mutex_lock(&l->ref_count_mutex);
            const bool out = (l->fb_stat[e.mem_idx].b_used & FB_OUTPUT) != 0;
            pthread_mutex_unlock(&l->ref_count_mutex);
            if (out) ClearOutput(l, e.mem_idx);
        }
    }
}

// Undoes HevcAllocateDpbImage for the current picture: counters, use bits, channel buffers and SEI
// record. The entry keeps its picture buffer and can be taken again.
extern "C" ZV_VOID HevcDropCurrentPicutre(HevcDecContainer* dec) {
    if (!dec) return;
    HevcDpb* d = &dec->storage.dpb[0];
    HevcDpbPicture* p = d->current_out;
    if (!p) return;
    // This must be tested before to_be_displayed is cleared below, as only a picture that was
    // counted may be taken off the counter.
    if (p->to_be_displayed && p->pic_output_flag) count_down(&d->num_out_pics_buffered);
    count_down(&d->num_ref_frames);
    count_down(&d->fullness);
    p->to_be_displayed = 0;
    set_bits(d, desc_bus(*p), HEVC_BUF_OUT_USE | HEVC_BUF_REF_USE, false);
    p->status = HEVC_PIC_UNUSED;
    return_pp(d, *p);
    release_sei(&p->sei);
    // Locked only now, because set_bits above takes the same mutex.
    BufLock lock(d);
    if (d->no_reordering && d->num_out > 0) {
        // the picture went to the output ring when it was started: it leaves it again
        --d->num_out;
        // Steps the write index back to the slot written last; from 0 it goes to the last slot of
        // the ring.
        d->out_index_w = d->out_index_w == 0 ? HEVC_DPB_OUT_RING - 1 : d->out_index_w - 1;
        const ZV_U32 dropped = d->out_buf[d->out_index_w].mem_idx;
        lock.unlock();
        if (d->fb_list) ClearOutput(d->fb_list, dropped);
    }
    d->current_out = nullptr;
}
