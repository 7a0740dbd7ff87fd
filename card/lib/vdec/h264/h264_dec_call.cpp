// The H.264 decode call (single core, hardware entropy decoding): the state machine over dec_stat
// from stream input through the headers-ready and buffer protocol to the picture decode step
// with its hardware run, and the end of stream; and the picture output: pictures the DPB
// releases are queued on the frame-buffer list, taken by the output side and handed back per
// channel.
#include <cstdlib>
#include <cstring>

#include "h264_dec_helpers.h"
#include "h264_decoder.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"

namespace {

int grp_of(const H264DecInst* d) { return static_cast<int>(d->zv_ep.inst_id); }

long long seq_of(const EpHeader& ep) { return static_cast<long long>(ep.u64SeqNum); }
unsigned long long priv_of(const EpHeader& ep) { return static_cast<unsigned long long>(ep.stTransmit.u64PrivateData); }

// How long one wait for the frame-buffer list's holders lasts before the abort flags are read.
constexpr ZV_U32 k_list_wait_ms = 100;

// Whether a buffer of the list is still referenced (by a picture on a core, or one marked for
// output).
bool list_in_use(H264FrameBufferList* l) {
    for (ZV_U32 id = 0; id < MAX_FRAME_BUFFER_NUMBER; ++id)
        if (H264IsBufferReferenced(l, id)) return true;
    return false;
}

bool is_idr(const H264NalUnit& n) { return n.nal_unit_type == 5 || (n.nal_unit_type == 20 && !n.non_idr_flag); }

// Bus address of `p` inside the input: inside the stream piece, or wrapped to the buffer start.
ZV_U64 bus_of(const H264DecInput* in, const ZV_U8* p) {
    if (p < in->stream) return in->buffer_bus_address + static_cast<ZV_U64>(p - in->buffer);
    return in->stream_bus_address + static_cast<ZV_U64>(p - in->stream);
}

ZV_U32 code_type(ZV_U32 slice_type) {
    if (H264_IS_I_SLICE(slice_type)) return 0;
    return H264_IS_P_SLICE(slice_type) ? 1 : 2;
}

// Bytes of the picture whose first slice begins at `at`, within the `len` bytes of the input
// there: up to the next NAL unit that is neither a later slice of it nor a slice data partition
// (a parameter set, an SEI, the next picture's first slice), or all of them.
ZV_U32 picture_span(const H264DecInput* in, const ZV_U8* at, ZV_U32 len) {
    const size_t from = static_cast<size_t>(at - in->buffer);
    auto byte = [&](ZV_U32 k) {
        size_t i = from + k;
        if (in->is_ring && i >= in->buff_size) i -= in->buff_size;
        return in->buffer[i];
    };
    ZV_U32 k = 0;
    while (k < len && byte(k) == 0) ++k;
    k += 2;  // past the start code's 01 and the slice's NAL header
    ZV_U32 zeros = 0;
    for (; k + 2 < len; ++k) {
        const ZV_U8 b = byte(k);
        if (b == 1 && zeros >= 2) {
            const ZV_U32 type = byte(k + 1) & 0x1Fu;
            // first_mb_in_slice 0 starts with a 1 bit
            const bool same = type == 1 || type == 2 || type == 5 ? (byte(k + 2) & 0x80u) == 0 : type == 3 || type == 4;
            if (!same) return k - (zeros >= 3 ? 3 : 2);
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return len;
}

// `n` inputs the call is done with go back (on two cores after those of the pictures started
// before them).
void give_back(H264DecInst* d, const H264DecInput* in, ZV_U32 n = 1) {
    H264DecHw* hw = &d->hw;
    VdecMcOrderGive(&hw->mc_order, n, hw->stream_consumed_callback, in->stream, in->callback_arg);
}

// Multi-core: the inputs a gathered picture holds go back when no ready callback takes them, and
// the current one with them unless it is among them (`current`).
void give_back_held(H264DecInst* d, const H264DecInput* in, bool current) {
    const ZV_U32 n = d->hw.mc_held + (current ? 1u : 0u);
    d->hw.mc_held = 0;
    if (n) give_back(d, in, n);
}

// The NAL unit the input's bytes at `from` begin with: its type, and for a slice whether it is
// the picture's first (first_mb_in_slice 0). False when they do not begin with a start code.
bool first_unit(const H264DecInput* in, const ZV_U8* from, ZV_U32 left, ZV_U32* type, bool* first_slice) {
    ZV_U8 h[2];
    if (!VdecMcUnitHeader(in->buffer, in->buff_size, in->is_ring ? 1 : 0, from, left, h, 2)) return false;
    *type = h[0] & 0x1Fu;
    *first_slice = (h[1] & 0x80u) != 0;
    return true;
}

// Multi-core NAL input: whether the input goes on with the picture gathered so far: it follows
// the picture's bytes in the stream buffer, with a start code, and holds a later slice of it, a
// slice data partition or filler data (anything else begins the next access unit or needs the
// parser).
bool joins_gathered(const H264DecInst* d, const H264DecInput* in, ZV_U32 left) {
    const ZV_U8* end = d->mc_gather_at + d->mc_gather_len;
    if (in->is_ring && end >= in->buffer + in->buff_size) end -= in->buff_size;
    ZV_U32 type = 0;
    bool first_slice = false;
    if (in->stream != end || !first_unit(in, in->stream, left, &type, &first_slice)) return false;
    return ((type == 1 || type == 2 || type == 5) && !first_slice) || type == 3 || type == 4 || type == 12;
}

// Multi-core: the gathered picture's data becomes the run's window, its inputs go back with it.
void take_gathered(H264DecInst* d) {
    H264DecHw* hw = &d->hw;
    hw->hw_strm_curr = d->mc_gather_at;
    hw->hw_strm_curr_bus = d->mc_gather_bus;
    hw->hw_strm_left = d->mc_gather_len;
    hw->mc_stream = d->mc_gather_stream;
    hw->mc_user = d->mc_gather_user;
    d->mc_gather_at = nullptr;
    h264StreamPosUpdate(hw);
}

// Whether the picture about to run is kept while it runs: a Baseline or Extended frame on one
// core whose slices go on in later inputs (NAL input), so that a slice that comes out of order
// after the core ran the ones before it has the picture parsed again in software.
bool aso_keepable(const H264DecInst* d, const H264DecInput* in, const H264SeqParamSet* sps) {
    const H264DecHw& hw = d->hw;
    return sps && (sps->profile_idc == 66 || sps->profile_idc == 88) && sps->frame_mbs_only_flag &&
           d->caps.h264_profile_support != 0 && !hw.asic.rlc_mode && !hw.b_mc && !hw.low_latency &&
           !hw.secure_mode && !d->fix_frame_num && !(in->input_flags & H264_INPUT_PICTURE_END);
}

// The `n` bytes of the input at `at` (wrapping at a ring's end) after the picture's kept ones,
// a start code put before a unit without one; false when they would pass the stream buffer's
// size or no memory is left.
bool aso_keep_append(H264DecInst* d, const H264DecInput* in, const ZV_U8* at, ZV_U32 n) {
    const size_t from = static_cast<size_t>(at - in->buffer);
    auto byte = [&](ZV_U32 k) {
        size_t i = from + k;
        if (in->is_ring && i >= in->buff_size) i -= in->buff_size;
        return in->buffer[i];
    };
    const bool coded = n >= 4 && byte(0) == 0 && byte(1) == 0 && (byte(2) == 1 || (byte(2) == 0 && byte(3) == 1));
    const ZV_U64 need = static_cast<ZV_U64>(d->aso_keep_len) + n + (coded ? 0 : 4);
    if (need > in->buff_size) return false;
    if (need > d->aso_keep_size) {
        ZV_U64 size = d->aso_keep_size ? 2ull * d->aso_keep_size : 64u * 1024u;
        if (size < need) size = need;
        if (size > in->buff_size) size = in->buff_size;
        auto* p = static_cast<ZV_U8*>(std::realloc(d->aso_keep, static_cast<size_t>(size)));
        if (!p) {
            VLOG_CR("VdGrp=%d, %llu bytes to keep a picture's units", grp_of(d), static_cast<unsigned long long>(size));
            return false;
        }
        d->aso_keep = p;
        d->aso_keep_size = static_cast<ZV_U32>(size);
    }
    ZV_U8* w = d->aso_keep + d->aso_keep_len;
    if (!coded) {
        const ZV_U8 code[4] = {0, 0, 0, 1};
        std::memcpy(w, code, sizeof(code));
        w += sizeof(code);
    }
    const size_t first = in->is_ring && from + n > in->buff_size ? in->buff_size - from : n;
    std::memcpy(w, in->buffer + from, first);
    std::memcpy(w + first, in->buffer, n - first);
    d->aso_keep_len = static_cast<ZV_U32>(need);
    return true;
}

// A picture the core ran in part, a later slice of it then found out of order: its kept units
// are parsed in software into the macroblock words (those of units past the bound are concealed
// with the macroblocks no slice reaches), the current input is parsed next the same way, and the
// picture runs once complete with the set-up, marking and output place it has. False when
// run-length mode cannot be entered.
bool aso_resume(H264DecInst* d) {
    const bool whole = d->aso_keep_state == 1;
    d->aso_keep_state = 0;
    if (h264RlcEnter(d) != 0) return false;
    d->aso_rlc = 1;
    if (h264RlcStartPicture(d) != 0) {
        h264RlcEndPicture(d);
        return false;
    }
    d->rlc_ep = d->aso_ep;
    d->aso_resumed = 1;
    const ZV_U32 n = h264RlcParseKept(d, d->aso_keep, d->aso_keep_len);
    d->aso_keep_len = 0;
    d->pic_started = 1;
    d->slice_accepted = 1;
    d->nal_pending = 0;
    if (whole)
        VLOG_NOTICE("VdGrp=%d, u64SeqNum:%lld, arbitrary slice order after %u slices on the core: the picture is "
                    "parsed again in software",
                    grp_of(d), static_cast<long long>(d->aso_ep.u64SeqNum), n);
    else
        VLOG_WARN("VdGrp=%d, u64SeqNum:%lld, arbitrary slice order after more slices on the core than were kept (%u): "
                  "the picture is parsed again in software, the others concealed",
                  grp_of(d), static_cast<long long>(d->aso_ep.u64SeqNum), n);
    return true;
}

// The input head the decoder and its DPB give the pictures they set up.
void set_head(H264DecInst* d, const EpHeader& ep) {
    const ZV_U32 inst = d->zv_ep.inst_id;
    d->zv_ep = ep;
    d->zv_ep.inst_id = inst;
    d->storage.dpb_storage.zv_ep = d->zv_ep;
    for (H264Dpb& r : d->storage.dpb_records) r.zv_ep = d->zv_ep;
}

// A picture parsed in software carries the head of the input it began in while it is set up and
// run; the call's own head comes back after it.
struct picture_head {
    H264DecInst* d;
    EpHeader now{};
    bool swapped = false;
    void use(const EpHeader& ep) {
        now = d->zv_ep;
        swapped = true;
        set_head(d, ep);
    }
    ~picture_head() {
        if (swapped) set_head(d, now);
    }
};

// The name of a decoding state, for the log.
const char* dec_stat_name(ZV_U32 v) { return h264DecStatName(v); }

// The name of a frame-buffer list peek result, for the log.
const char* peek_name(ZV_S32 v) {
    switch (v) {
        case FB_PEEK_PICTURE: return "FB_PEEK_PICTURE";
        case FB_PEEK_ABORTED: return "FB_PEEK_ABORTED";
        case FB_PEEK_FLUSHED: return "FB_PEEK_FLUSHED";
        default: return "FB_PEEK_NONE";
    }
}

// The SEI record of a picture given back is free again.
void release_sei(const H264DecInst* d, ZV_VOID* sei_param) {
    if (!sei_param) return;
    VLOG_DBG("[SEI]VdGrp=%d, sei_status(%d) = SEI_UNUSED, sei_param_num=%d", grp_of(d),
             static_cast<int>(static_cast<const H264SeiParameters*>(sei_param)->sei_status),
             static_cast<int>(d->sei_count));
    H264DpbReleaseSei(sei_param);
}

// The started picture is dropped: its channel buffers go back, the next slice starts anew.
void drop_started_picture(H264DecInst* d) {
    d->pic_started = 0;
    d->slice_accepted = 0;
    d->alloc_buffer = 0;
    d->second_field_pending = 0;
    d->curr_data = nullptr;
}

ZV_S32 run_failure(const H264DecInst* d, ZV_U32 status) {
    switch (status) {
        case H264_RUN_TIMEOUT:
            VLOG_ERR("VdGrp=%d, H264DecDecode# DEC_HW_TIMEOUT, SW generated", grp_of(d));
            return DEC_HW_TIMEOUT;
        case H264_RUN_SYSTEM_ERROR:
            VLOG_ERR("VdGrp=%d, H264DecDecode# DEC_SYSTEM_ERROR", grp_of(d));
            return DEC_SYSTEM_ERROR;
        case H264_RUN_RESERVE_FAILED:
            VLOG_ERR("VdGrp=%d, H264DecDecode# DEC_HW_RESERVED", grp_of(d));
            return DEC_HW_RESERVED;
        default:
            return 0;
    }
}

// A stream that starts at an I picture that is not IDR: the B pictures that come before it in
// display order refer to pictures the stream does not hold, and are discarded. Ends once two
// pictures that are not B have been counted (or a frozen I picture ended it).
void start_of_stream_discard(H264DecInst* d, H264DpbPicture* cur, ZV_S32 top, ZV_S32 bottom) {
    if (d->start_count >= 2 || !cur) return;
    const H264SliceHeader& sh = d->slice_header[0];
    const bool b = code_type(sh.slice_type) == 2, idr = is_idr(d->nal_unit);
    const ZV_S32 min_poc = top < bottom ? top : bottom;
    const bool field = sh.field_pic_flag != 0;
    const bool second = field && cur->status[sh.bottom_field_flag ? 0 : 1] != EMPTY;
    const ZV_S32 own_poc = sh.bottom_field_flag ? bottom : top;
    auto discard = [&] {
        cur->discard_pic = 1;
        VLOG_INFO("VdGrp=%d, picture before the stream's first picture discarded, poc:%d", grp_of(d), min_poc);
    };
    auto frame_rule = [&] {
        if (!b)
            d->start_count += 1;
        else if (!d->start_is_idr && min_poc < d->start_poc)
            discard();
    };
    auto second_field_rule = [&] {
        if (!b || !d->start_first_b)
            d->start_count += 1;
        else if (!d->start_is_idr && min_poc < d->start_poc)
            discard();
    };
    if (field && !second) {
        d->start_first_b = b ? 1 : 0;
        if (!d->start_seen) d->start_is_idr = idr ? 1 : 0;
        if (!d->start_is_idr && own_poc < d->start_poc) discard();
        return;
    }
    if (!d->start_seen) {
        if (!field) d->start_is_idr = idr ? 1 : 0;
        d->start_seen = 1;
        d->start_poc = min_poc;
    }
    if (field)
        second_field_rule();
    else
        frame_rule();
}

// Marking and output of the DPB for the picture about to run.
void update_after_picture(H264DecInst* d) {
    if (!d) {
        VLOG_CR("dec_cont == NULL");
        return;
    }
    H264Storage* st = &d->storage;
    H264Dpb* dpb = st->dpb;
    if (!dpb) {
        VLOG_CR("storage->dpb == NULL");
        return;
    }
    const H264SliceHeader& sh = d->slice_header[0];
    const H264NalUnit& nal = d->nal_unit;
    H264Image img{};
    img.data = d->curr_data;
    img.pic_struct = d->curr_pic_struct;
    const ZV_S32 top = d->poc.pic_order_cnt[0], bottom = d->poc.pic_order_cnt[1];
    start_of_stream_discard(d, dpb->current_out, top, bottom);
    // tiled references: the hardware's decision for the next picture, kept with this one
    d->tiled_mode = 0;
    if (d->tiled_mode_support) {
        const H264SeqParamSet* sps = st->params.active_sps;
        if (!sps) VLOG_WARN("VdGrp=%d, dec_cont->storage.active_sps == NULL", grp_of(d));
        const ZV_U32 interlaced = sps && !sps->frame_mbs_only_flag ? 1 : 0;
        d->tiled_mode = DecSetupTiledRef(d->hw.regs, d->tiled_mode_support, d->hw.dpb_mode, interlaced);
    }
    const ZV_S32 rc = h264bsdMarkDecRefPic(dpb, nal.nal_ref_idc ? &sh.dec_ref_pic_marking : nullptr, &img,
                                           sh.frame_num, top, bottom, is_idr(nal) ? 1 : 0, d->pic_id, 0, d->tiled_mode,
                                           code_type(sh.slice_type));
    if (rc != 0) VLOG_ERR("VdGrp=%d, h264bsdMarkDecRefPic ret:%d", grp_of(d), static_cast<int>(rc));
    VLOG_DBG("VdGrp=%d, u64PrivateData:0x%llx, storage->dpb->delayed_out:%d", grp_of(d), priv_of(d->zv_ep),
             static_cast<int>(dpb->delayed_out));
    if (d->curr_pic_struct == H264_FRAME || d->second_field_pending) h264DpbUpdateOutputList(dpb);
    // a picture that is neither shown nor a reference gives its channel buffers back
    if (dpb->current_out) RemoveUnmarkedPpBuffer(dpb);
    if (d->poc.contains_mmco5 && dpb->current_out) {
        // after operation 5 the picture's POCs count from its smaller one
        const ZV_S32 m = top < bottom ? top : bottom;
        dpb->current_out->pic_order_cnt[0] -= m;
        dpb->current_out->pic_order_cnt[1] -= m;
    }
}

// The current picture's macroblocks all count as concealed, also in the output ring when the
// DPB released it before the run.
void mark_errors(H264Dpb* dpb, ZV_S32 mbs) {
    H264DpbPicture* cur = dpb->current_out;
    if (!cur) return;
    cur->num_err_mbs = mbs;
    if (!dpb->out_buf) return;
    const ZV_U32 ring = (dpb->dpb_size < H264_DPB_ENTRIES ? dpb->dpb_size : H264_DPB_ENTRIES - 1) + 1;
    for (ZV_U32 k = 0, i = dpb->out_index_r; k < dpb->num_out && k < ring; ++k, i = (i + 1) % ring)
        if (dpb->out_buf[i].mem_idx == cur->mem_idx) dpb->out_buf[i].num_err_mbs = mbs;
}

// The current picture's cycles per macroblock, also in the output ring when the DPB released it
// before the run.
void mark_cycles(H264Dpb* dpb, ZV_U32 hw_cycles, ZV_U32 mbs) {
    H264DpbPicture* cur = dpb->current_out;
    if (!cur) return;
    cur->hw_cycles = hw_cycles;
    cur->cycles_per_mb = mbs ? hw_cycles / mbs : 0;
    if (!dpb->out_buf) return;
    const ZV_U32 ring = (dpb->dpb_size < H264_DPB_ENTRIES ? dpb->dpb_size : H264_DPB_ENTRIES - 1) + 1;
    for (ZV_U32 k = 0, i = dpb->out_index_r; k < dpb->num_out && k < ring; ++k, i = (i + 1) % ring)
        if (dpb->out_buf[i].mem_idx == cur->mem_idx) dpb->out_buf[i].cycles_per_mb = cur->cycles_per_mb;
}

// Pictures of the DPB still to be shown, in the DPB or in its output ring.
bool waiting_for_output(const H264Dpb* dpb) {
    if (!dpb->out_buf) return false;
    if (dpb->num_out) return true;
    for (ZV_U32 i = 0; i < H264_DPB_ENTRIES && i <= dpb->dpb_size; ++i)
        if (dpb->buffer[i].to_be_displayed) return true;
    return false;
}

// The picture's user-data SEI into the caller's record: registered messages, then unregistered
// ones (their data bytes, without country code or UUID).
void copy_user_data(const H264SeiParameters* sei, VdecUserData* ud, ZV_U32 slice_type) {
    VdecUserDataArea areas[2] = {};
    if (sei) {
        areas[0] = {sei->reg.buffer, sei->reg.used, sei->reg.size, H264_SEI_USER_DATA_SLOTS};
        areas[1] = {sei->unreg.buffer, sei->unreg.used, sei->unreg.size, H264_SEI_USER_DATA_SLOTS};
    }
    VdecCopyUserData(ud, areas, 2, H264_IS_I_SLICE(slice_type) ? 1 : 0);
}

// The VUI records kept since the last picture into the caller's targets (up to its first null
// one), their number into vui_count; the storage's list starts again either way.
void hand_vui(H264Storage* st, const H264DecInput* in) {
    ZV_U32 n = 0;
    for (; n < st->vui_keep_count && n < H264_VUI_ITEMS && in->vui_items[n]; ++n) *in->vui_items[n] = st->vui_keep[n];
    if (in->vui_count) *in->vui_count = n;
    st->vui_keep_count = 0;
}

// The channel buffers the sequence needs: true when every enabled channel has them; else the
// request is published (or the old buffers are asked back first).
bool request_buffers(H264DecInst* d, const H264SeqParamSet* sps) {
    H264Storage* st = &d->storage;
    const H264VuiParameters* vui = sps->vui_parameters_present_flag ? sps->vui_parameters : nullptr;
    const bool no_reordering = st->no_reordering || sps->pic_order_cnt_type == 2 ||
                               (vui && vui->bitstream_restriction_flag && vui->max_num_reorder_frames == 0);
    const int grp = grp_of(d);
    VLOG_DBG("view:%d, active_sps->max_dpb_size:%d, active_view_sps[0]->max_dpb_size:%d, max_dpb_size:%d", 0,
             static_cast<int>(sps->max_dpb_size), static_cast<int>(sps->max_dpb_size),
             static_cast<int>(sps->max_dpb_size));
    ZV_U32 n;
    if (d->no_reorder) n = 1;
    else if (no_reordering) n = (sps->num_ref_frames ? sps->num_ref_frames : 1) + 1;
    else n = sps->max_dpb_size + 1;
    VLOG_DBG("tot_buffers:%d, storage->active_sps->num_ref_frames:%d, no_reorder:%d", static_cast<int>(n),
             static_cast<int>(sps->num_ref_frames), static_cast<int>(d->no_reorder));
    if (n > MAX_FRAME_BUFFER_NUMBER) n = MAX_FRAME_BUFFER_NUMBER;
    n += st->n_extra_frm_buffers;
    if (d->hw.b_mc) n += d->hw.n_cores;  // a picture on each core besides those the DPB holds
    if (n > MAX_FRAME_BUFFER_NUMBER) n = MAX_FRAME_BUFFER_NUMBER;
    VLOG_DBG("VdGrp=%d, no_reordering %d new_tot_buffers:%d, dpb_size:%d, storage->n_extra_frm_buffers:%d", grp,
             no_reordering ? 1 : 0, static_cast<int>(n), static_cast<int>(sps->max_dpb_size),
             static_cast<int>(st->n_extra_frm_buffers));
    d->buf_num = n;
    if (d->buffer_count_callback && !d->buf_num_told) d->buffer_count_callback(d->buffer_count_callback_value, n);
    d->buf_num_told = 1;  // once a sequence
    bool enough = true;
    // every channel's buffer holds the layout of all units (each unit writes at its own offset)
    const ZV_U32 size = CalcPpUnitBufferSize(d->hw.ppu_cfg, sps->mono_chrome ? 1 : 0);
    if (size == ZV_PPU_SIZE_FAILED || size == 0) {
        VLOG_CR("VdGrp=%d, CalcPpUnitBufferSize failed", grp);
        return false;
    }
    VLOG_DBG("ext_buffer_size:0x%x, min_buffer_num:%d", size, static_cast<int>(n));
    VLOG_DBG("set buffer size is %d", static_cast<int>(size));
    for (ZV_U32 c = 0; c < 3; ++c) {
        d->chn_need[c] = 0;
        if (!d->hw.ppu_cfg[c].enabled) continue;
        if (d->chn_count[c] && d->chn_size[c] < size) {
            VLOG_DBG("VdGrp=%d, VdChn=%d, buffers of 0x%x bytes, 0x%x needed: release_buffer = 1", grp,
                     static_cast<int>(c), d->chn_size[c], size);
            st->release_buffer = 1;
        }
        if (st->release_buffer || d->chn_count[c] < n) {
            d->chn_need[c] = size;
            enough = false;
        }
    }
    VLOG_DBG("VdGrp=%d, buf_num:%d, release_buffer:%d", grp, static_cast<int>(n),
             static_cast<int>(st->release_buffer));
    VLOG_DBG("VdGrp=%d, storage->realloc_ext_buf:%d, storage->realloc_int_buf:%d storage->realloc_ref_buf:%d", grp,
             static_cast<int>(st->realloc_ext_buf), static_cast<int>(st->dpb_storage.realloc_int_buf),
             static_cast<int>(st->realloc_ref_buf));
    VLOG_DBG("dec_cont->buf_num:%d", static_cast<int>(d->buf_num));
    VLOG_TRACE("[POB]dec_cont->buf_num:%d, dec_cont->next_buf_size:0x%x, qp_mem_size:%d", static_cast<int>(d->buf_num),
               size, static_cast<int>(st->dpb_storage.qp_mem_size));
    return enough;
}

}  // namespace

extern "C" ZV_VOID h264InitPicFreezeOutput(H264DecInst* d) {
    if (H264CheckInstance(d) != DEC_OK) return;
    H264Storage* st = &d->storage;
    H264Dpb* dpb = st->dpb;
    H264DpbPicture* cur = dpb ? dpb->current_out : nullptr;
    if (!cur) return;
    const H264SliceHeader& sh = d->slice_header[0];
    const ZV_U32 other = sh.bottom_field_flag ? 0 : 1;
    if (sh.field_pic_flag && cur->status[other] != EMPTY) {
        // a second field: the output shows the first field alone
        if (!cur->pic_frozen) {
            cur->field_order = sh.bottom_field_flag ? 0 : 1;
            cur->second_field_frozen = 1;
        }
    } else {
        cur->pic_frozen = 1;
        const ZV_U32 type = d->slice_header[0].slice_type;
        if ((type == 2 || type == 7) && (d->error_flags & 0x400u)) d->start_count = 2;  // a frozen I picture
        // no motion vectors of a frozen picture are used by later pictures
        if (cur->dmv_data && cur->dmv_data->virtual_address && !d->no_reorder) {
            const size_t bytes = static_cast<size_t>(st->pic_size_in_mbs) * (d->hw.asic.high10_mode ? 80 : 64);
            if (bytes <= cur->dmv_data->size) std::memset(cur->dmv_data->virtual_address, 0, bytes);
        }
    }
    // the DPB entry holding the picture's buffer is the current one
    for (ZV_S32 i = static_cast<ZV_S32>(dpb->dpb_size < H264_DPB_ENTRIES ? dpb->dpb_size : H264_DPB_ENTRIES - 1); i >= 0;
         --i) {
        if (dpb->buffer[i].data != cur->data) continue;
        if (&dpb->buffer[i] != cur) VLOG_ASSERT();
        break;
    }
    mark_errors(dpb, static_cast<ZV_S32>(st->pic_size_in_mbs));
    st->num_concealed_mbs = st->pic_size_in_mbs;
}

extern "C" ZV_VOID H264DecUpdateStreamLength(H264DecInst* d, ZV_U32 last, ZV_U32 write_pos) {
    if (H264CheckInstance(d) != DEC_OK) return;
    H264DecHwUpdateStreamLength(&d->hw, last, write_pos);
}

namespace {

ZV_S32 decode_call(H264DecInst* d, const H264DecInput* in, H264DecOutput* out) {
    if (!d || !out || !in) {
        VLOG_CR("H264DecDecode# ERROR: NULL arg(s)");
        return DEC_PARAM_ERROR;
    }
    if (const ZV_S32 chk = H264CheckInstance(d)) {
        VLOG_CR("H264DecDecode# ERROR: Decoder not initialized");
        return chk;
    }
    const int grp = grp_of(d);
    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp);
        return DEC_ABORTED;
    }
    if (d->abort) {
        VLOG_NOTICE("VdGrp=%d, DEC_ABORTED, dec_cont->abort:0x%x", grp, static_cast<unsigned>(d->abort));
        return DEC_ABORTED;
    }
    const auto low = [](ZV_U64 v) { return v < 0x40u; };
    // the piece lies in its buffer; outside a ring it ends there too
    const bool outside = in->stream < in->buffer || in->buff_size < in->data_len ||
                         static_cast<ZV_U64>(in->stream - in->buffer) >= in->buff_size ||
                         (!in->is_ring && static_cast<ZV_U64>(in->stream - in->buffer) + in->data_len > in->buff_size) ||
                         (in->is_ring && !(d->hw.hw_feature && d->hw.hw_feature->word[72]));
    if (in->data_len == 0 || in->data_len > 0x3FFFFFFFu || low(reinterpret_cast<ZV_U64>(in->stream)) ||
        low(in->stream_bus_address) || low(reinterpret_cast<ZV_U64>(in->buffer)) || low(in->buffer_bus_address) ||
        (in->buffer_bus_address & 31u) != 0 || outside) {
        VLOG_CR("H264DecDecode# ERROR: Invalid arg value");
        VLOG_ERR("VdGrp=%d, invalid input: data_len:%u, buff_size:%u, buffer_bus_address:0x%llx", grp, in->data_len,
                 in->buff_size, static_cast<unsigned long long>(in->buffer_bus_address));
        return DEC_PARAM_ERROR;
    }
    H264Storage* st = &d->storage;
    H264DecHw* hw = &d->hw;
    hw->mc_stream = in->stream;  // a picture started on another core gives it up when done
    hw->mc_user = in->callback_arg;

    d->frame_aborted = 0;
    std::memset(out, 0, sizeof(*out));
    hw->hw_strm_buf = in->buffer;
    hw->hw_strm_buf_len = in->buff_size;
    hw->hw_strm_buf_bus = in->buffer_bus_address;
    hw->use_ringbuffer = in->is_ring ? 1 : 0;
    d->dec_mode = in->dec_mode;
    d->rlc_input_ends_picture =
        (in->input_flags & H264_INPUT_PICTURE_END) && !(in->input_flags & H264_INPUT_CUT_AT_FIRST_MB) ? 1 : 0;
    const ZV_U32 inst = d->zv_ep.inst_id;
    d->zv_ep = in->zv_ep;
    d->zv_ep.inst_id = inst;
    st->dpb_storage.zv_ep = d->zv_ep;
    for (H264Dpb& r : st->dpb_records) r.zv_ep = d->zv_ep;
    for (ZV_U32 c = 0; c < 3; ++c)
        VLOG_DBG("VdGrp=%d, VdChn=%d, ppFrmEnabled:%d, pic_id:%d", grp, static_cast<int>(c),
                 static_cast<int>(in->zv_ep.ppFrmEnabled[c]), static_cast<int>(in->pic_id));

    const ZV_U8* pos = in->stream;
    const ZV_U8* const buf_end = in->buffer + in->buff_size;
    ZV_U32 left = in->data_len;
    ZV_S32 result = DEC_STRM_PROCESSED;

    if (d->rlc_enter) {
        // run-length mode asked by the call before: the same data comes again
        out->strm_curr_pos = in->stream;
        out->strm_curr_bus_address = in->stream_bus_address;
        out->data_left = in->data_len;
        if (d->caps.h264_profile_support == 0) {
            VLOG_CR("VdGrp=%d, STREAM_NOT_SUPPORTED", grp);
            return DEC_STREAM_NOT_SUPPORTED;
        }
        d->rlc_enter = 0;
        if (h264RlcEnter(d) != 0) {
            st->params.active_pps_id = H264_NO_PPS;
            st->params.active_pps = nullptr;
            d->aso_rlc = 0;
            VLOG_CR("H264DecDecode# ERROR: Reallocation failed");
            return DEC_MEMFAIL;
        }
    }

    auto advance = [&](ZV_U32 n) {
        if (n > left) n = left;
        left -= n;
        pos += n;
        if (in->is_ring && pos >= buf_end) pos -= in->buff_size;
    };
    // Multi-core NAL input: the input is taken whole while its picture waits for more units.
    auto wait_for_more = [&]() {
        d->dec_stat = H264DEC_BUFFER_EMPTY;
        advance(left);
        out->strm_curr_pos = pos;
        out->strm_curr_bus_address = bus_of(in, pos);
        out->data_left = 0;
        return DEC_BUF_EMPTY;
    };
    auto window_at = [&](const ZV_U8* p, ZV_U32 n) {
        hw->hw_strm_curr = p;
        hw->hw_strm_curr_bus = bus_of(in, p);
        hw->hw_strm_left = n;
    };

    ZV_U32 dec_result = H264BSD_RDY;  // the last parse's result
    while (left > 0) {
        VLOG_DBG("Begin do while; VdGrp=%d, strm_len:%d, num_read_bytes:%d, dec_cont->dec_stat:%s, "
                 "dec_cont->dec_result:%s",
                 grp, static_cast<int>(left), 0, dec_stat_name(d->dec_stat),
                 ZV_VdecH264DecRetStr(static_cast<ZV_S32>(dec_result)));
        enum { k_decode, k_headers, k_buffers, k_picture, k_continue } step = k_decode;
        if (d->dec_stat == H264DEC_NEW_HEADERS) {
            d->dec_stat = H264DEC_INITIALIZED;
            step = k_headers;
        } else if (d->dec_stat == H264DEC_BUFFER_EMPTY) {
            step = k_continue;
        } else if (d->dec_stat == H264DEC_WAITING_FOR_BUFFER) {
            step = k_buffers;
        } else {
            // a reset or a destruction gives the rest of the input up between its NAL units
            if (d->abort || ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
                VLOG_NOTICE("VdGrp=%d, aborted with 0x%x bytes of the input left", grp, left);
                result = DEC_ABORTED;
                goto exit;
            }
            ZV_U32 read = 0;
            const ZV_U32 rc = h264bsdDecode(d, pos, left, in->pic_id, &read);
            // an interlaced sequence decodes in the 8-bit layout, without reference compression
            if (st->params.active_sps && !st->params.active_sps->frame_mbs_only_flag && hw->asic.high10_mode) {
                st->use_video_compressor = 0;
                hw->asic.high10_mode = 0;
                SetDecRegister(hw->regs, 28, 0);
            }
            if (rc != 0xFFFFFFFFu) {
                dec_result = rc;
                VLOG_DBG("VdGrp=%d, num_read_bytes:%d, dec_cont->alloc_buffer:%d, no_decoding_buffer:%d, dec_result:%s",
                         grp, static_cast<int>(read), static_cast<int>(d->alloc_buffer), 0,
                         ZV_VdecH264DecRetStr(static_cast<ZV_S32>(rc)));
                VLOG_DBG("switch (dec_result) VdGrp=%d, strm_len:%d, num_read_bytes:%d, ->data_len:%d, .u64SeqNum:%lld, "
                         "dec_cont->dec_stat:%s, dec_result:%s",
                         grp, static_cast<int>(read < left ? left - read : 0), static_cast<int>(read),
                         static_cast<int>(in->data_len), seq_of(d->zv_ep), dec_stat_name(d->dec_stat),
                         ZV_VdecH264DecRetStr(static_cast<ZV_S32>(rc)));
            }
            switch (rc) {
                case H264BSD_PIC_RDY:
                    step = k_picture;
                    break;
                case H264BSD_HDRS_RDY:
                    step = k_headers;
                    break;
                case H264BSD_NEW_ACCESS_UNIT:
                case H264BSD_UNPAIRED_FIELD:
                    // a picture that never reached the hardware (its buffers are taken only
                    // right before the run): it is dropped, the pending NAL unit comes again
                    drop_started_picture(d);
                    continue;
                case H264BSD_PARAM_SET_ERROR:
                    advance(read);
                    if (h264bsdValidParamSets(&st->params) != DARUDE_OK && left == 0) {
                        VLOG_WARN("H264DecDecode# DEC_STRM_ERROR, Invalid parameter set(s)");
                        result = DEC_STRM_ERROR;
                    }
                    continue;
                case H264BSD_NONREF_PIC_SKIPPED:
                    advance(read);
                    result = DEC_NONREF_PIC_SKIPPED;
                    continue;
                case H264BSD_FMO:
                    // slice groups: the slice data is parsed in software from the next call on
                    if (hw->asic.rlc_mode || d->rlc_enter) VLOG_ASSERT();
                    if (d->caps.h264_profile_support == 0) {
                        result = DEC_STREAM_NOT_SUPPORTED;
                    } else {
                        VLOG_NOTICE("VdGrp=%d, slice groups: run-length mode", grp);
                        d->rlc_enter = 1;
                        result = DEC_ADVANCED_TOOLS;
                    }
                    goto exit;
                case H264BSD_SPS_UNSUPPORTED:
                    advance(read);
                    VLOG_CR("VdGrp=%d, sequence of an unsupported format (4:4:4 or over 10 bits), DEC_STREAM_NOT_SUPPORTED", grp);
                    result = DEC_STREAM_NOT_SUPPORTED;
                    goto exit;
                case 0xFFFFFFFFu:
                    return DEC_PARAM_ERROR;
                default:
                    advance(read);
                    continue;
            }
        }

        // a sequence the decoder does not take: its parameter sets go, the slice that carried
        // them is passed over
        auto refuse_sequence = [&]() {
            st->params.active_pps_id = H264_NO_PPS;
            st->params.active_sps_id = st->params.old_sps_id = H264_NO_SPS;
            st->params.active_sps = nullptr;
            st->params.active_pps = nullptr;
            st->params.active_view_sps_id[0] = H264_NO_SPS;
            st->params.active_view_sps[0] = nullptr;
            d->nal_pending = 0;
            d->skip_aub_check = 0;
            d->dec_stat = H264DEC_INITIALIZED;
            // the slice that carried them is passed over
            ZV_U32 read = 0;
            H264Stream s{};
            s.zv_ep.inst_id = d->zv_ep.inst_id;
            ZV_U32 detected = 1;
            if (h264bsdExtractNalUnit(const_cast<ZV_U8*>(pos), left, in->buffer, in->buff_size, &s, &read, 0,
                                      &detected) == DARUDE_OK) {
                h264bsdFlushBits(&s, 8);
                H264NextStartCode(&s);
                read = static_cast<ZV_U32>(s.strm_curr_pos >= pos ? s.strm_curr_pos - pos
                                                                  : s.strm_curr_pos + in->buff_size - pos);
            }
            advance(read ? read : left);
            result = DEC_STREAM_NOT_SUPPORTED;
        };
        if (step == k_headers) {
            const H264SeqParamSet* sps = st->params.active_sps;
            if (!sps || !h264SpsSupportedCheck(&d->caps, sps, nullptr) ||
                !h264PpsSupportedCheck(&d->caps, st->params.active_pps)) {
                if (sps && d->caps.h264_profile_support == 1)
                    VLOG_DBG("[DMV]VdGrp=%d, dec_cont->h264_profile_support=%d, DEC_STREAM_NOT_SUPPORTED, Main/High "
                             "Profile tools detected\n",
                             grp, static_cast<int>(d->caps.h264_profile_support));
                VLOG_CR("return_value = DEC_STREAM_NOT_SUPPORTED");
                refuse_sequence();
                goto exit;
            }
            // interlaced and Baseline-only 8-bit sequences decode in the base mode
            d->base_mode = (!sps->frame_mbs_only_flag || h264IsBaselineStream(st->params.active_pps, sps)) &&
                                   sps->bit_depth_luma <= 8 && sps->bit_depth_chroma <= 8
                               ? 1
                               : 0;
            if (hw->b_mc) {
                // interlaced and Baseline-only streams decode on one core, for good; otherwise
                // the pictures of the old sequence end before its buffers go
                if ((!sps->frame_mbs_only_flag || h264IsBaselineStream(st->params.active_pps, sps)) &&
                    sps->bit_depth_luma <= 8 && sps->bit_depth_chroma <= 8)
                    H264DecHwDisableMc(hw);
                else
                    H264DecHwMcWaitIdle(hw);
            }
            if (d->no_reorder) {
                // intra-only decoding: pictures leave as they are decoded, uncompressed
                st->use_video_compressor = 0;
                H264DecSetNoReorder(d, 1);
            }
            // the DPB is sized anew for the new sequence once its buffers are in place
            st->dpb->use_adaptive_buffers = d->use_adaptive_buffers;
            st->dpb->n_guard_size = d->n_guard_size;
            st->dpb->b_updated = 0;
            st->dpb->n_ext_buf_size_added = d->n_ext_buf_size;
            if (waiting_for_output(st->dpb) || st->params.sps_changed) {
                // pictures of the old sequence leave, and its references go, before its buffers
                // are replaced or taken over
                VLOG_DBG("VdGrp=%d, ->dpb->flushed:%d, ->dpb->num_out:%d ", grp, static_cast<int>(st->dpb->flushed),
                         static_cast<int>(st->dpb->num_out));
                VLOG_DBG("VdGrp=%d, ->dpb->tot_buffers:%d, ->dpb->dpb_size:%d, return_value:%s", grp,
                         static_cast<int>(st->dpb->tot_buffers), static_cast<int>(st->dpb->dpb_size),
                         "DEC_PENDING_FLUSH");
                h264bsdFlushDpb(st->dpb);
                st->params.sps_changed = 0;
                d->dec_stat = H264DEC_NEW_HEADERS;
                result = DEC_PENDING_FLUSH;
                break;
            }
            // the old sequence's buffers go only once no picture refers to them any more (a
            // picture on a core, one still marked for output); an abort ends the wait
            VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.zv_ep.inst_id:%d, before WaitListNotInUse", grp,
                     static_cast<int>(d->fb_list.zv_ep.inst_id));
            d->fb_list.zv_ep.inst_id = d->zv_ep.inst_id;
            while (list_in_use(&d->fb_list)) {
                if (d->abort || d->fb_list.abort || ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
                    VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp);
                    d->dec_stat = H264DEC_ABORTED;
                    return DEC_ABORTED;
                }
                H264WaitAnyHolderGone(&d->fb_list, k_list_wait_ms);
            }
            if (d->zv_ep.no_hdr_marker != 1) H264PushOutputPic(&d->fb_list, nullptr, FB_FLUSH_MARKER);
            d->dec_stat = H264DEC_WAITING_FOR_BUFFER;
            // the DPB mode of the new sequence: fields apart only where a field DPB is allowed
            hw->dpb_mode = sps->frame_mbs_only_flag ? 0 : d->allow_field_dpb;
            d->buffers_configured = 0;
            d->buf_num_told = 0;
            if (d->abort) {
                d->dec_stat = H264DEC_ABORTED;
                return DEC_ABORTED;
            }
            result = DEC_HDRS_RDY;
            VLOG_DBG("VdGrp=%d, ->dpb->flushed:%d, ->dpb->num_out:%d, ->dpb_mode:%d", grp,
                     static_cast<int>(st->dpb->flushed), static_cast<int>(st->dpb->num_out),
                     static_cast<int>(hw->dpb_mode));
            break;
        }

        if (step == k_buffers) {
            if (d->abort) {
                d->dec_stat = H264DEC_ABORTED;
                return DEC_ABORTED;
            }
            if (!d->buffers_configured) {
                VLOG_ERR("VdGrp=%d, no channel configuration for the new sequence", grp);
                result = DEC_WAITING_FOR_BUFFER;
                break;
            }
            const H264SeqParamSet* sps = st->params.active_sps;
            if (hw->secure_mode && !hw->asic.rlc_mode && st->params.active_pps &&
                st->params.active_pps->num_slice_groups > 1) {
                // slice groups need the software slice path, which cannot read a protected stream
                VLOG_WARN("H264DecDecode# DEC_STREAM_ERROR, FMO in Secure Mode");
                d->buffers_configured = 0;
                refuse_sequence();
                result = DEC_STRM_ERROR;
                goto exit;
            }
            // the reference buffers are sized for the group's largest picture
            if (h264CheckRefBufSize(st, hw->asic.high10_mode) != 0) {
                VLOG_CR("H264DecDecode# DEC_STREAM_NOT_SUPPORTED");
                d->buffers_configured = 0;
                refuse_sequence();
                goto exit;
            }
            if (!request_buffers(d, sps)) {
                result = DEC_WAITING_FOR_BUFFER;
                break;
            }
            H264DecHwMcWaitIdle(hw);  // no core uses the buffers replaced now
            hw->asic.sps = sps;
            hw->asic.pps = st->params.active_pps;
            H264ReleaseAsicBuffers(d->dwl, &hw->asic.asic_buff);
            ZV_S32 rc = H264AllocateAsicBuffers(&hw->asic, &hw->asic.asic_buff,
                                                sps->pic_width_in_mbs * sps->pic_height_in_mbs);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, AllocateAsicBuffers ret:0x%x", grp, static_cast<unsigned>(rc));
                result = DEC_MEMFAIL;
                break;
            }
            st->realloc_ref_buf = BUF_NULL;
            st->dpb_storage.ext_buffer_added = 1;  // every enabled channel has its buffers
            rc = h264bsdAllocateSwResources(d->dwl, st, 1, hw->asic.high10_mode, hw->b_mc ? hw->n_cores : 1);
            if (rc != 0) VLOG_DBG("VdGrp=%d, ->b_mvc:%d, return %s", grp, 0, VCDecRetStr(rc));
            if (rc == 0 || rc == H264_DEC_REALLOC_FRM_BUF) {
                d->dec_stat = H264DEC_INITIALIZED;
                continue;
            }
            if (rc == H264_DEC_WAITING_FOR_BUFFER) {
                result = DEC_WAITING_FOR_BUFFER;
                VLOG_DBG("VdGrp=%d, return %s", grp, VCDecRetStr(result));
            } else {
                VLOG_CR("VdGrp=%d, h264AllocateResources ret:%d, b_mvc:%d", grp, static_cast<int>(rc), 0);
                result = DEC_MEMFAIL;
            }
            break;
        }

        // the picture decode step
        {
            ZV_U64 start_us = 0;
            ZV_VdecClockGetTimeUs(&start_us);
            out->dec_start_time = start_us;
            H264Dpb* dpb = st->dpb;
            H264AsicCtx& a = hw->asic;
            H264AsicBuff& ab = a.asic_buff;
            ZV_U32 span = left;  // the input's bytes the picture takes
            ZV_U32 rlc_missing = 0;  // run-length mode: macroblocks of the picture no slice reached
            picture_head head{d};
            if (step == k_picture && a.rlc_mode && d->rlc_ready) head.use(d->rlc_ep);
            bool gathered = false;  // multi-core: the run takes a picture gathered from inputs before
            bool joined = false;    // and this input with it
            if (step == k_continue && d->mc_gather_at) {
                d->dec_stat = H264DEC_INITIALIZED;
                joined = joins_gathered(d, in, left);
                if (joined) {
                    d->mc_gather_len += left;
                    ++hw->mc_held;
                }
                const bool whole = !joined || (in->input_flags & H264_INPUT_PICTURE_END);
                if (!whole && VdecMcGatherRoom(in->buff_size, d->mc_gather_len, hw->mc_held)) {
                    return wait_for_more();  // the picture waits for its next unit
                }
                // whole: the picture runs as one, from its first slice to its last unit (an input
                // that does not go on with it is left for the next call); else too large to hold
                // on: it runs stop by stop on one core from here
                if (!whole) {
                    VLOG_WARN("VdGrp=%d, a picture of %u bytes in %u inputs is decoded stop by stop", grp,
                              d->mc_gather_len, hw->mc_held);
                    H264DecHwDisableMc(hw);
                }
                gathered = true;
                span = joined ? left : 0;
                take_gathered(d);
            } else if (step == k_continue) {
                d->dec_stat = H264DEC_INITIALIZED;
                window_at(pos, left);
            } else if (d->aso_resumed) {
                // set up and marked when the core began it: the words of its macroblocks parsed
                // again in software, those no slice reached concealed, with the references it was
                // set up with
                d->aso_resumed = 0;
                d->nal_pending = 0;
                d->pic_started = 0;
                d->slice_accepted = 0;
                const H264PicParamSet* pps = st->params.active_pps;
                const ZV_U32 n = st->slices.pic_size_in_mbs, got = st->slices.num_decoded_mbs;
                if (!pps || !dpb->current_out) {
                    VLOG_CR("VdGrp=%d, the picture parsed again has no parameter set or no DPB picture", grp);
                    h264RlcEndPicture(d);
                    ++d->pic_number;
                    h264InitPicFreezeOutput(d);
                    result = DEC_STRM_ERROR;
                    goto exit;
                }
                rlc_missing = n > got ? h264bsdConcealFrom(st, d->aso_dpb, &ab, d->slice_header[0].slice_type) : 0;
                ab.chroma_qp_index[0] = pps->chroma_qp_index_offset;
                ab.chroma_qp_index[1] = pps->second_chroma_qp_index_offset;
                H264PrepareRlcPictureData(&ab, st->slices.mb, n, rlc_missing, pps);
                H264IncrementDPBRefCount(dpb);  // the core reads them again
                hw->frame_num_fixed = 0;
                window_at(pos, span);
                h264StreamPosUpdate(hw);
            } else {
                const H264SliceHeader& sh = d->slice_header[0];
                const H264SeqParamSet* sps = st->params.active_sps;
                const H264PicParamSet* pps = st->params.active_pps;
                // slices may come in any order in the Baseline and Extended profiles only; a
                // picture that does not begin with its first macroblock has that slice later
                // (in a later input in NAL and stream input) or lost
                if (!a.rlc_mode && sps && (sps->profile_idc == 66 || sps->profile_idc == 88) &&
                    sps->frame_mbs_only_flag && d->caps.h264_profile_support != 0 &&
                    (sh.first_mb_in_slice != 0 ||
                     h264HasArbitrarySliceOrder(in->buffer, in->buff_size, in->is_ring, pos, left))) {
                    // the hardware cannot take slices out of order: this picture is parsed in
                    // software, from its first slice again, at the next call
                    VLOG_NOTICE("VdGrp=%d, u64SeqNum:%lld, arbitrary slice order: run-length mode", grp,
                                static_cast<long long>(d->zv_ep.u64SeqNum));
                    drop_started_picture(d);
                    d->skip_aub_check = 1;
                    d->nal_pending = 0;  // read again as the software path reads units
                    d->aso_rlc = 1;
                    d->rlc_enter = 1;
                    result = DEC_ADVANCED_TOOLS;
                    goto exit;
                }
                d->curr_pic_struct = sh.field_pic_flag ? (sh.bottom_field_flag ? H264_BOTTOM_FIELD : H264_TOP_FIELD)
                                                       : H264_FRAME;
                if (d->alloc_buffer) {
                    H264DpbAllocCtx& ctx = d->alloc_ctx;
                    ctx.buffer_ready = 1;
                    ctx.abort = &d->abort;
                    ctx.picture_broken = 0;
                    // the picture leaves with the output geometry it is decoded with
                    pthread_mutex_lock(&hw->pp_mutex);
                    for (ZV_U32 c = 0; c < 3; ++c) {
                        const PpUnitIntConfig& u = hw->ppu_cfg[c];
                        H264PpGeometry& g = ctx.geometry[c];
                        std::memset(&g, 0, sizeof(g));
                        if (!u.enabled) continue;
                        g.out_width = u.crop.enabled && !u.scale.enabled ? u.crop.width & ~1u : u.scale.width;
                        g.out_height = u.crop.enabled && !u.scale.enabled ? u.crop.height & ~1u : u.scale.height;
                        g.luma_stride = u.ystride;
                        g.chroma_stride = u.cstride;
                    }
                    pthread_mutex_unlock(&hw->pp_mutex);
                    VLOG_DBG("VdGrp=%d, before h264bsdAllocateDpbImage, u64PrivateData:%lld", grp,
                             static_cast<long long>(d->zv_ep.stTransmit.u64PrivateData));
                    DwlLinearBuf* img = h264bsdAllocateDpbImage(dpb, &ctx);
                    if (!img) {
                        // the slice is presented again with the next call
                        d->pic_started = 0;
                        d->slice_accepted = 0;
                        d->skip_aub_check = 1;
                        if (d->abort || ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
                            VLOG_NOTICE("VdGrp=%d, DEC_ABORTED", grp);
                            result = DEC_ABORTED;
                        } else if (!d->ext_buffers_ready) {
                            // no channel buffer came since the last reallocation: none will
                            VLOG_WARN("VdGrp=%d, DEC_NO_BUFFER", grp);
                            result = DEC_NO_BUFFER;
                        } else if (ctx.ref_buffer_short) {
                            VLOG_ERR("VdGrp=%d, DEC_NO_BUFFER for reference buffer", grp);
                            result = DEC_NO_BUFFER;
                        } else {
                            // the buffers are held by pictures on their way out or by their
                            // consumers: the caller calls again with the same data once one
                            // goes back
                            VLOG_DBG("VdGrp=%d, ->realloc_ext_buf:%d, return %s", grp, 0, "DEC_NO_DECODING_BUFFER");
                            result = DEC_NO_DECODING_BUFFER;
                        }
                        goto exit;
                    }
                    d->curr_data = img;
                    d->alloc_buffer = 0;
                    st->dpb_storage.curr_sei = nullptr;  // taken: a picture without SEI gets none
                }
                d->nal_pending = 0;
                H264DpbPicture* cur = dpb->current_out;
                if (!pps || !cur || !d->curr_data || d->frame_aborted) {
                    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, ZV_VDEC_GFLAG_ABORT)) {
                        VLOG_WARN("VdGrp=%d, GFLAG_ABORT", grp);
                    } else if (ZV_VdecGflag_Check(d->zv_ep.inst_id, ZV_VDEC_GFLAG_ABORT_AFTER)) {
                        VLOG_WARN("VdGrp=%d, ZV_VDEC_GFLAG_ABORT_AFTER", grp);
                        ZV_VdecGflagClear(d->zv_ep.inst_id, ZV_VDEC_GFLAG_ABORT_AFTER);
                    } else if (d->frame_aborted) {
                        VLOG_WARN("VdGrp=%d, The current frame decoding process was aborted", grp);
                    } else {
                        VLOG_CR("VdGrp=%d, Gflag:0x%x, storage->active_pps == NULL", grp,
                                static_cast<unsigned>(ZV_VdecGflag_Get(d->zv_ep.inst_id)));
                    }
                    drop_started_picture(d);
                    result = DEC_ABORTED;
                    goto exit;
                }
                h264bsdDecodePicOrderCnt(&d->poc, sps, &sh, &d->nal_unit);
                if (is_idr(d->nal_unit)) {
                    dpb->try_recover_dpb = 0;
                } else if (dpb->try_recover_dpb && H264_IS_I_SLICE(sh.slice_type) &&
                           2 * dpb->max_ref_frames <= dpb->max_frame_num) {
                    const ZV_S32 p0 = d->poc.pic_order_cnt[0], p1 = d->poc.pic_order_cnt[1];
                    h264DpbRecover(dpb, sh.frame_num, p0 < p1 ? p0 : p1, d->error_flags);
                }
                // references, output and channel buffers of the run
                a.sps = sps;
                a.pps = pps;
                a.active_pps_id = st->params.active_pps_id;
                a.pic.dpb = dpb;
                a.base_mode = d->base_mode;
                a.pic.slice = &sh;
                a.pic.nal_unit_type = d->nal_unit.nal_unit_type;
                a.pic.non_idr_flag = d->nal_unit.non_idr_flag;
                a.pic.pic_struct = d->curr_pic_struct;
                a.pic.poc[0] = d->poc.pic_order_cnt[0];
                a.pic.poc[1] = d->poc.pic_order_cnt[1];
                a.pic.pic_number = d->pic_number;
                a.pic.seq_num = d->zv_ep.u64SeqNum;
                a.pic.curr_data = d->curr_data;
                hw->nal_ref_idc = d->nal_unit.nal_ref_idc;
                const ZV_U32 refs = dpb->dpb_size < H264_REF_SLOTS ? dpb->dpb_size : H264_REF_SLOTS;
                for (ZV_U32 i = 0; i < H264_REF_SLOTS; ++i) {
                    const H264DpbPicture& p = dpb->buffer[i];
                    ab.ref_pic_list[i] = i < refs && p.data ? p.data->bus_address : 0;
                    ab.ref_dmv_list[i] = i < refs && p.dmv_data ? p.dmv_data->bus_address : 0;
                }
                ab.out_buffer = d->curr_data;
                ab.max_ref_frm = dpb->max_ref_frames;
                ab.dmv_out = cur->dmv_data;
                VLOG_DBG("VdGrp=%d, p_asic_buff->out_buffer:%p, dec_cont->dec_stat:%s", grp,
                         static_cast<void*>(ab.out_buffer), dec_stat_name(d->dec_stat));
                for (ZV_U32 c = 0; c < 3; ++c) {
                    ab.pp_out[c] = nullptr;
                    // a channel that skips this input's picture (frame-rate control) has no buffer
                    if (!hw->ppu_cfg[c].enabled || !d->zv_ep.ppFrmEnabled[c]) continue;
                    if (!cur->pp_data[c]) {
                        VLOG_CR("VdGrp=%d, VdChn=%d, curr_image->pp_data[i] == NULL", grp, static_cast<int>(c));
                        drop_started_picture(d);
                        result = DEC_MEMFAIL;
                        goto exit;
                    }
                    ab.pp_out[c] = cur->pp_data[c];
                }
                ab.chroma_qp_index[0] = pps->chroma_qp_index_offset;
                ab.chroma_qp_index[1] = pps->second_chroma_qp_index_offset;
                ab.filter_disable = 0;
                // on two cores the B-slice report comes after the next picture is set up
                if (hw->b_mc && a.h264_profile_support != 1) ab.dmv_enable = 1;
                H264IncrementDPBRefCount(dpb);
                if (a.rlc_mode) {
                    // the words of the macroblocks parsed in software; those no slice reached
                    // are concealed
                    const ZV_U32 n = st->slices.pic_size_in_mbs, got = st->slices.num_decoded_mbs;
                    rlc_missing = n > got ? h264bsdConceal(st, &ab, sh.slice_type) : 0;
                    H264PrepareRlcPictureData(&ab, st->slices.mb, n, rlc_missing, pps);
                } else {
                    H264SetupVlcRegs(&a);
                }
                // an I picture after damaged references ends the broken chain under freeze-until-I
                a.pic.picture_broken = d->picture_broken;
                H264FillMissingRefs(&a);
                d->picture_broken = a.pic.picture_broken;
                H264SetRefListRegs(&a);
                h264bsdCroppingParams(sps, &cur->crop);
                VLOG_TRACE("[POB]VdGrp=%d, u64PrivateData:0x%llx, dec_result:%s before h264UpdateAfterPictureDecode", grp,
                           priv_of(d->zv_ep), ZV_VdecH264DecRetStr(static_cast<ZV_S32>(dec_result)));
                // the DPB before the picture's marking, for its reference lists should it be
                // parsed again in software
                d->aso_keep_state = 0;
                d->aso_keep_len = 0;
                if (aso_keepable(d, in, sps)) {
                    if (!d->aso_dpb) d->aso_dpb = static_cast<H264Dpb*>(std::malloc(sizeof(H264Dpb)));
                    if (d->aso_dpb) {
                        std::memcpy(d->aso_dpb, dpb, sizeof(H264Dpb));
                        d->aso_keep_state = 1;
                        d->aso_ep = d->zv_ep;
                    } else {
                        VLOG_CR("VdGrp=%d, no memory for the DPB's copy", grp);
                    }
                }
                update_after_picture(d);
                d->pic_started = 0;
                d->slice_accepted = 0;
                // the core that misreads frame_num bit 12 gets it cleared in the slice header;
                // the changed byte is kept until the picture is done, for an abort to restore
                hw->frame_num_fixed = 0;
                d->frame_num_patch.at = nullptr;
                if (d->fix_frame_num && !a.rlc_mode && !hw->secure_mode) {
                    ZV_U32 skip = 0;
                    const ZV_U32 run = in->is_ring && pos + left > buf_end ? static_cast<ZV_U32>(buf_end - pos) : left;
                    hw->frame_num_fixed = h264bsdFixFrameNum(const_cast<ZV_U8*>(pos), run, sh.frame_num,
                                                             sps->max_frame_num, &skip, &d->frame_num_patch);
                }
                // the hardware reads the picture from its first slice (past a start code the
                // frame_num fix measured); with low-latency input its data is still arriving, the
                // window reaches to the buffer's end and the writer announces the length
                const ZV_U32 to_end = in->is_ring ? in->buff_size : static_cast<ZV_U32>(buf_end - pos);
                if (hw->b_mc && !hw->low_latency && d->zv_ep.no_hdr_marker != 1) {
                    // on two cores the core's end position comes too late: in stream input the
                    // picture takes its own NAL units, and what follows it in the input (parameter
                    // sets of a new sequence, the next picture) is parsed next; the input is then
                    // given up by whoever is last with it, the decode call or a later picture. A
                    // frame-input packet is one picture: what follows it is not decoded.
                    span = picture_span(in, pos, left);
                    if (span < left) hw->mc_stream = nullptr;
                }
                window_at(pos, hw->low_latency ? to_end : span);
                h264StreamPosUpdate(hw);
                if (hw->b_mc && !hw->low_latency && d->zv_ep.no_hdr_marker != 1 && span == left &&
                    !(in->input_flags & H264_INPUT_PICTURE_END)) {
                    // NAL input: the picture's slices go on in the next inputs. The hardware takes
                    // a picture on another core only whole, so it waits until they are in; units
                    // without start codes cannot be read as one, and the stream goes on one core.
                    ZV_U32 type = 0;
                    bool first_slice = false;
                    if (first_unit(in, pos, left, &type, &first_slice) && VdecMcGatherRoom(in->buff_size, left, 1)) {
                        d->mc_gather_at = pos;
                        d->mc_gather_bus = bus_of(in, pos);
                        d->mc_gather_len = left;
                        d->mc_gather_stream = in->stream;
                        d->mc_gather_user = in->callback_arg;
                        hw->mc_held = 1;
                        return wait_for_more();
                    }
                    VLOG_WARN("VdGrp=%d, NAL units without start codes: decoded on one core", grp);
                    H264DecHwDisableMc(hw);
                }
            }
            const ZV_U8* const run_at = pos;
            // stream end: the data ends with the picture (on two cores an input holds whole ones)
            if (!hw->low_latency)
                SetDecRegister(hw->regs, 67,
                               (hw->b_mc || (!gathered && (in->input_flags & H264_INPUT_PICTURE_END))) ? 1u : 0u);
            const bool on_mc = hw->b_mc != 0;
            const bool rlc_run = a.rlc_mode != 0;
            for (ZV_U32 c = 0; c < 3; ++c)
                if (ab.pp_out[c])
                    VLOG_DBG("VdGrp=%d, VdChn=%d, pp_enabled, .pp_data[i]:0x%x", grp, static_cast<int>(c),
                             static_cast<unsigned>(ab.pp_out[c]->bus_address));
            const ZV_U32 status = H264RunAsic(hw, &ab);
            VLOG_DBG("VdGrp=%d, H264RunAsic done! asic_status:0x%x, dec_result:%s", grp, status,
                     ZV_VdecH264DecRetStr(static_cast<ZV_S32>(dec_result)));
            if (!(status & H264_IRQ_BUFFER_EMPTY)) {
                d->curr_data = nullptr;
                d->frame_num_patch.at = nullptr;  // the picture is done with its stream
            }
            if (rlc_run && (run_failure(d, status) != 0 || (status & H264_IRQ_BUS_ERROR)))
                h264RlcEndPicture(d);  // given up: the stream goes on as it was
            if (const ZV_S32 failure = run_failure(d, status)) {
                // the picture, already in the DPB, was not decoded: it counts as concealed, and
                // as no ready callback follows, its input is given up here
                d->picture_broken = 1;
                dpb->try_recover_dpb = 1;
                h264InitPicFreezeOutput(d);
                give_back_held(d, in, !joined);
                return failure;
            }
            if (status & H264_IRQ_BUS_ERROR) {
                // as a failed run: the picture counts as concealed, and the input (reported
                // as not consumed) is given up here, no ready callback following
                d->picture_broken = 1;
                dpb->try_recover_dpb = 1;
                h264InitPicFreezeOutput(d);
                give_back_held(d, in, !joined);
                out->strm_curr_pos = in->stream;
                out->strm_curr_bus_address = in->stream_bus_address;
                out->data_left = in->data_len;
                VLOG_ERR("VdGrp=%d, output->data_left:%d, H264DecDecode# DEC_HW_BUS_ERROR", grp, out->data_left);
                return DEC_HW_BUS_ERROR;
            }
            if (status & H264_IRQ_BUFFER_EMPTY) {
                d->dec_stat = H264DEC_BUFFER_EMPTY;
                VLOG_WARN("H264DecDecode# DEC_STRM_PROCESSED, give more data");
                out->strm_curr_pos = hw->hw_strm_curr;
                out->strm_curr_bus_address = hw->hw_strm_curr_bus;
                out->data_left = 0;
                if (d->aso_keep_state == 1 && !aso_keep_append(d, in, run_at, left)) {
                    d->aso_keep_state = 2;
                    VLOG_WARN("VdGrp=%d, u64SeqNum:%lld, a picture of more than %u bytes is kept in part: a slice of "
                              "it out of order has the rest concealed",
                              grp, static_cast<long long>(d->zv_ep.u64SeqNum), in->buff_size);
                }
                // the input is in the core's hands (one core: multi-core mode is off here), with
                // those of a gathered picture that goes on stop by stop
                give_back_held(d, in, !joined);
                return DEC_BUF_EMPTY;
            }
            if ((status & H264_IRQ_ASO) && step == k_continue && !gathered && !rlc_run && d->aso_keep_state != 0) {
                // a later slice out of order: the picture is parsed again in software from its
                // kept units, this input's next
                if (aso_resume(d)) continue;
                VLOG_ERR("VdGrp=%d, u64SeqNum:%lld, arbitrary slice order: no run-length mode for the picture", grp,
                         static_cast<long long>(d->zv_ep.u64SeqNum));
            }
            d->aso_keep_state = 0;
            const bool failed = !on_mc && ((status & (H264_IRQ_ERROR | H264_IRQ_TIMEOUT | 0x1u)) != 0 ||
                                           (status & H264_IRQ_READY) == 0);
            if (rlc_run) {
                // the words were the hardware's input: the stream goes on after the slice that
                // ended the picture, or at the unit that began the next one
                advance(d->rlc_last_read);
                if (d->rlc_last_read != 0) d->nal_pending = 0;  // the unit kept for the run is passed over
                h264RlcEndPicture(d);
            } else if (on_mc && hw->low_latency && hw->hw_strm_pos_updated) {
                // the picture ends where the writer's data for it ended
                pos = hw->hw_strm_curr;
                left = hw->hw_strm_left;
            } else if (on_mc) {
                advance(span);
            } else {
                pos = hw->hw_strm_curr;
                left = hw->hw_strm_left;
            }
            if (failed) {
                VLOG_ERR("VdGrp=%d, u64SeqNum:%lld, IRQ: STREAM ERROR detected", grp,
                         static_cast<long long>(d->zv_ep.u64SeqNum));
                d->picture_broken = 1;
                dpb->try_recover_dpb = 1;
                h264InitPicFreezeOutput(d);
                // a picture the hardware left where it began goes on at the next start code
                H264Stream s{};
                s.zv_ep.inst_id = d->zv_ep.inst_id;
                s.strm_buff_start = in->buffer;
                s.strm_curr_pos = pos;
                s.strm_buff_size = in->buff_size;
                s.strm_data_size = left;
                s.is_rb = in->is_ring;
                if (rlc_run || pos != run_at) {
                    // the hardware's position is past the picture
                } else if (status & H264_IRQ_ASO) {
                    // slices out of order the call did not see in its input: the picture is
                    // passed over whole
                    advance(picture_span(in, pos, left));
                } else if (left > 8) {
                    h264bsdFlushBits(&s, 32);  // past the start code and the NAL header
                    if (H264NextStartCode(&s) == DARUDE_OK) {
                        const ZV_U32 n = static_cast<ZV_U32>(s.strm_curr_pos >= pos ? s.strm_curr_pos - pos
                                                                                    : s.strm_curr_pos + in->buff_size - pos);
                        advance(n);
                    } else {
                        advance(left);
                    }
                } else {
                    advance(left);
                }
            } else if (is_idr(d->nal_unit)) {
                d->picture_broken = 0;
            }
            if (!failed && !on_mc) st->num_concealed_mbs = 0;  // on two cores the ready callback's
            if (!failed && rlc_missing) {
                mark_errors(dpb, static_cast<ZV_S32>(rlc_missing));
                st->num_concealed_mbs = rlc_missing;
            }
            ++d->pic_number;
            d->prev_pic_idr = is_idr(d->nal_unit) ? 1 : 0;
            if (!on_mc) mark_cycles(dpb, GetDecRegister(hw->regs, 1011), st->pic_size_in_mbs);  // the ready callback's, on two cores
            out->pic_code_type = code_type(d->slice_header[0].slice_type);
            if (dpb->current_out)
                copy_user_data(static_cast<const H264SeiParameters*>(dpb->current_out->sei_param), in->user_data,
                               d->slice_header[0].slice_type);
            hand_vui(st, in);
            if (!failed && d->zv_ep.stTransmit.u64PTS != ~0ull) {
                for (ZV_U32 c = 0; c < 3; ++c) {
                    if (!hw->ppu_cfg[c].enabled || !d->zv_ep.ppFrmEnabled[c]) continue;
                    const ZV_S32 r = ZV_VdecFrmAmassAdd(grp, static_cast<ZV_S32>(c));
                    if (r != 0)
                        VLOG_CR("VdGrp=%d, VdChn=%d, _VdecFrmAmassAdd sRet:0x%x", grp, static_cast<int>(c), r);
                }
            }
            result = DEC_PIC_DECODED;
            break;
        }
    }

exit:
    out->u64Value = in->zv_ep.u64Value;
    {
        ZV_U32 consumed = pos >= in->stream ? static_cast<ZV_U32>(pos - in->stream)
                                            : static_cast<ZV_U32>(pos + in->buff_size - in->stream);
        if (consumed > in->data_len) consumed = in->data_len;
        out->strm_curr_pos = pos;
        out->strm_curr_bus_address = bus_of(in, pos);
        out->data_left = in->data_len - consumed;
        if (out->strm_curr_bus_address > in->buffer_bus_address + in->buff_size)
            VLOG_CR("output->strm_curr_bus_address:0x%llx, input->buffer_bus_address:0x%llx, input->buff_len:0x%x , "
                    "tmp_stream:%p, data_consumed:0x%x",
                    static_cast<unsigned long long>(out->strm_curr_bus_address),
                    static_cast<unsigned long long>(in->buffer_bus_address), in->buff_size,
                    static_cast<const void*>(pos), consumed);
        // a decoded picture with SEI: its bytes for the HRD times, computed when the next access
        // unit begins
        const H264DpbPicture* cur = st->dpb ? st->dpb->current_out : nullptr;
        const auto* sei = cur ? static_cast<const H264SeiParameters*>(cur->sei_param) : nullptr;
        if (result == DEC_PIC_DECODED && sei && sei->sei_status == SEI_USED && d->dec_stat != H264DEC_NEW_HEADERS) {
            st->hrd.hrd_bytes = consumed;
            st->hrd_time_pending = 1;
        }
    }
    // an input used up here: its picture's ready callback gives it up on two cores, the call
    // itself otherwise (inputs without a picture, or multi-core switched off)
    if (out->data_left == 0 && result != DEC_PENDING_FLUSH && !(hw->b_mc && result == DEC_PIC_DECODED))
        give_back(d, in);
    // a picture parsed again in software is in the DPB before it has run: nothing leaves meanwhile
    if (!d->aso_resumed) {
        H264FinalizeOutputAll(&d->fb_list);
        while (H264DecNextPictureInternal(d) == 2) {
        }
    }
    // a group being destroyed or reset ends the call; what the aborted picture holds goes back
    // with the group's reset (H264DecAbortAfter)
    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, ZV_VDEC_GFLAG_DESTROY)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_DESTROY", grp);
        if (result == DEC_NO_BUFFER) VLOG_NOTICE("VdGrp=%d, DEC_NO_BUFFER", grp);
        else if (d->pp_enabled) VLOG_NOTICE("VdGrp=%d, GFLAG_DESTORY", grp);
        return DEC_ABORTED;
    }
    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, ZV_VDEC_GFLAG_ABORT)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp);
        if (result == DEC_NO_BUFFER) {
            VLOG_NOTICE("VdGrp=%d, DEC_NO_BUFFER", grp);
            return DEC_ABORTED;
        }
    }
    if (d->abort) {
        VLOG_NOTICE("VdGrp=%d, DEC_ABORTED", grp);
        return DEC_ABORTED;
    }
    {
        const H264DpbPicture* cur = st->dpb ? st->dpb->current_out : nullptr;
        VLOG_TRACE("[POB]VdGrp=%d, [0].luma.BlkId:0x%x, u64PrivateData:0x%llx, strm_len:%d, data_left:%d, return %s", grp,
                   cur && cur->pp_data[0] ? cur->pp_data[0]->BlkId : 0u, priv_of(d->zv_ep), static_cast<int>(left),
                   static_cast<int>(out->data_left), VCDecRetStr(result));
    }
    VLOG_DBG("[CDC_BUF] VdGrp=%d, ->data_left=0x%x, return_value:%d", grp, out->data_left, static_cast<int>(result));
    return result;
}

}  // namespace

// The decode call; the NAL units it refused as damaged are told in one line (the adapter warns
// of the damaged packet itself).
extern "C" ZV_S32 H264DecDecode(H264DecInst* d, const H264DecInput* in, H264DecOutput* out) {
    if (H264CheckInstance(d) != DEC_OK) return decode_call(d, in, out);
    d->units_refused = 0;
    const ZV_S32 rv = decode_call(d, in, out);
    if (d->units_refused != 0) {
        VLOG_NOTICE("VdGrp=%d, damaged packet: %u NAL units refused, .u64SeqNum:%lld", grp_of(d), d->units_refused,
                  static_cast<long long>(d->zv_ep.u64SeqNum));
        d->units_refused = 0;
    }
    return rv;
}

extern "C" ZV_S32 H264DecNextPictureInternal(H264DecInst* d) {
    if (H264CheckInstance(d) != DEC_OK) return 0;
    const int grp = grp_of(d);
    H264Storage* st = &d->storage;
    H264DpbOutPicture* o = h264bsdDpbOutputPicture(st->dpb);
    if (!o) return 0;
    H264DecPicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.zv_ep = o->zv_ep;
    pic.pic_id = o->pic_id;
    pic.crop = o->crop;
    pic.pic_code_type[0] = o->pic_code_type[0];
    pic.pic_code_type[1] = o->pic_code_type[1];
    pic.is_idr[0] = o->is_idr[0];
    pic.is_idr[1] = o->is_idr[1];
    pic.num_err_mbs = o->num_err_mbs > 0 ? static_cast<ZV_U32>(o->num_err_mbs) : 0;
    pic.interlaced = o->interlaced;
    pic.field_picture = o->field_picture;
    pic.top_field = o->top_field;
    pic.bit_depth_luma = o->bit_depth_luma;
    pic.bit_depth_chroma = o->bit_depth_chroma;
    pic.chroma_format_idc = o->chroma_format_idc;
    pic.cycles_per_mb = o->cycles_per_mb;
    pic.sei_param = o->sei_param;
    auto channel_on = [&](ZV_U32 c) { return d->hw.ppu_cfg[c].enabled && o->zv_ep.ppFrmEnabled[c] && o->pp_data[c]; };
    const ZV_U32 mem = static_cast<ZV_U32>(o->mem_idx);
    const bool valid_mem = o->mem_idx >= 0 && mem < MAX_FRAME_BUFFER_NUMBER;
    // a picture with concealed macroblocks is dropped only when the error policy asks for it
    const bool discard_error_pic = pic.num_err_mbs > 0 && ((d->error_flags & 0x20000u) != 0 ||
                                                           ((d->error_flags & 0x40000u) != 0 && !o->second_field_frozen));
    if (o->zv_ep.stTransmit.u64PTS == ~0ull || o->discard_pic || discard_error_pic) {
        VLOG_WARN("VdGrp=%d, frame skip_display:%d, or discard_error_pic:%d, before PopOutputPic, ref_buf_id:%d", grp,
                  o->zv_ep.stTransmit.u64PTS == ~0ull ? 1 : 0, o->discard_pic || discard_error_pic ? 1 : 0, o->mem_idx);
        if (valid_mem && H264IsBufferOutput(&d->fb_list, mem))
            VLOG_DBG("[DPB]VdGrp=%d, out_pic->mem_idx:%d before ClearOutput", grp, o->mem_idx);
        if (d->pp_enabled)
            for (ZV_U32 c = 0; c < 3; ++c)
                if (o->pp_data[c])
                    VLOG_DBG("[DWF]VdGrp=%d, VdChn=%d, BlkId:0x%x, u64SeqNum:%lld, Before InputQueueReturnBuffer", grp,
                             static_cast<int>(c), o->pp_data[c]->BlkId, seq_of(o->zv_ep));
        H264DpbReturnPpBuffers(st->dpb, o->pp_data, &o->zv_ep);
        if (valid_mem) H264ClearOutput(&d->fb_list, mem);
        return 2;
    }
    for (ZV_U32 c = 0; c < 3; ++c) {
        VLOG_DBG("VdGrp=%d, VdChn:%d, ppFrmEnabled:%d, pic_id:%d", grp, static_cast<int>(c),
                 static_cast<int>(o->zv_ep.ppFrmEnabled[c]), static_cast<int>(o->pic_id));
        if (!channel_on(c)) continue;
        const PpUnitIntConfig& u = d->hw.ppu_cfg[c];
        H264ChannelPicture& ch = pic.channel[c];
        const DwlLinearBuf& b = *o->pp_data[c];
        const H264PpGeometry& g = o->pp_geometry[c];
        if (g.out_width && g.luma_stride) {  // as decoded, also when the channel changed since
            ch.pic_width = g.out_width;
            ch.pic_height = g.out_height;
            ch.pic_stride = g.luma_stride;
            ch.pic_stride_ch = g.chroma_stride;
        } else {
            ch.pic_width = u.crop.enabled && !u.scale.enabled ? u.crop.width & ~1u : u.scale.width;
            ch.pic_height = u.crop.enabled && !u.scale.enabled ? u.crop.height & ~1u : u.scale.height;
            ch.pic_stride = u.ystride;
            ch.pic_stride_ch = u.cstride;
        }
        ch.output_format = TransUnitConfig2Format(&u);
        ch.stOutLumaMem = b;
        ZV_U32 chroma_bytes = 0;  // 4:2:0 planes: half the luma plane (a compressing unit's own sizes)
        PpUnitPlaneBytes(&u, ch.pic_stride, ch.pic_height, &ch.stOutLumaMem.size, &chroma_bytes);
        if (!u.monochrome) {
            ch.stOutChromaMem = b;
            const ZV_U32 off = ch.stOutLumaMem.size;
            ch.stOutChromaMem.virtual_address = static_cast<ZV_U8*>(b.virtual_address) + off;
            ch.stOutChromaMem.bus_address = b.bus_address + off;
            // a compressing unit's own sizes; 4:2:2 planes: a chroma row for each luma row
            ch.stOutChromaMem.size = !u.afbc_mode && u.sub_y == 1 ? ch.pic_stride_ch * ch.pic_height : chroma_bytes;
        }
        VLOG_DBG("VdGrp=%d, VdChn=%d, u64PrivateData:0x%llx, ->crop2.enabled:%d, .pic_width:%d, pic_height:%d, "
                 "pic_stride:%d",
                 grp, static_cast<int>(c), priv_of(o->zv_ep), static_cast<int>(u.crop2.enabled),
                 static_cast<int>(ch.pic_width), static_cast<int>(ch.pic_height), static_cast<int>(ch.pic_stride));
        VLOG_TRACE("[POB]VdGrp=%d, VdChn=%d, BlkId:0x%x, u64SeqNum:%lld, ref_buf_id:%d, bIQbufFree[i]:%d", grp,
                   static_cast<int>(c), b.BlkId, seq_of(o->zv_ep), o->mem_idx,
                   static_cast<int>(ZV_InputQueueIsIQFree(d->pp_buffer_queue[c], o->pp_data[c])));
        VLOG_TRACE("[POB]VdGrp=%d, VdChn=%d, BlkId:0x%x, u64SeqNum:%lld, ref_buf_id:%d, bIQbufFree[i]:%d, before "
                   "InputQueueSetBufAsUsed",
                   grp, static_cast<int>(c), b.BlkId, seq_of(o->zv_ep), o->mem_idx, 1);
        // held by the output side until consumed
        ZV_InputQueueSetIQStatus(d->pp_buffer_queue[c], o->pp_data[c], 1);
        InputQueueSetBufAsUsed(d->pp_buffer_queue[c], o->pp_data[c]);
    }
    for (ZV_U32 c = 0; c < 3; ++c) pic.zv_ep.frame_abort[c] = channel_on(c) && d->frame_aborted == 1 ? 1 : 0;
    if (valid_mem) {
        VLOG_DBG("Before PushOutputPic, out_pic->mem_idx:%d", o->mem_idx);
        for (ZV_U32 c = 0; c < 3; ++c)
            if (channel_on(c))
                VLOG_TRACE("[POB]VdGrp=%d, VdChn=%d, u64SeqNum:%lld, u64PrivateData:0x%llx, BlkId:0x%x PushOutputPic", grp,
                           static_cast<int>(c), seq_of(pic.zv_ep), priv_of(pic.zv_ep), pic.channel[c].stOutLumaMem.BlkId);
        VLOG_DBG("VdGrp=%d, u64PrivateData:0x%llx, PushOutputPic", grp, priv_of(pic.zv_ep));
        H264PushOutputPic(&d->fb_list, &pic, mem);
        for (ZV_U32 c = 0; c < 3; ++c)
            if (channel_on(c))
                VLOG_TRACE("[POB]VdGrp=%d, VdChn=%d, BlkId:0x%x, u64SeqNum:%lld, ref_buf_id:%d, before PopOutputPic", grp,
                           static_cast<int>(c), pic.channel[c].stOutLumaMem.BlkId, seq_of(pic.zv_ep), o->mem_idx);
        H264ClearOutput(&d->fb_list, mem);
    } else {
        VLOG_ERR("VdGrp=%d, picture with buffer id %d not queued", grp, o->mem_idx);
    }
    return 2;
}

extern "C" ZV_S32 H264DecNextPicture(H264DecInst* d, H264DecPicture* picture) {
    if (!d || !picture) {
        VLOG_CR(" dec_inst or output is NULL");
        return DEC_PARAM_ERROR;
    }
    if (H264CheckInstance(d) != DEC_OK) {
        VLOG_CR(" Decoder not initialized");
        return DEC_NOT_INITIALIZED;
    }
    const int grp = grp_of(d);
    VLOG_DBG("VdGrp=%d, dec_cont->dec_stat:%s", grp, dec_stat_name(d->dec_stat));
    if (d->eos_returned == 0 && d->dec_stat == H264DEC_EOS) {
        VLOG_DBG("dec_cont->dec_stat:%d == DEC_END_OF_STREAM", static_cast<int>(d->dec_stat));
        if (IsOutputEmpty(&d->fb_list)) {
            VLOG_NOTICE("[EOF] VdGrp=%d, IsOutputEmpty is true, return DEC_END_OF_STREAM", grp);
            d->eos_returned = 1;
            d->dec_stat = H264DEC_INITIALIZED;
            return DEC_END_OF_STREAM;
        }
        VLOG_NOTICE("VdGrp=%d, GetOutputSurplusNum surplus_num:%d", grp, static_cast<int>(GetOutputSurplusNum(&d->fb_list)));
    }
    d->eos_returned = 0;
    VLOG_DBG("VdGrp=%d, before PeekOutputPic", grp);
    const ZV_S32 peek = H264PeekOutputPic(&d->fb_list, picture);
    VLOG_DBG("VdGrp=%d, after PeekOutputPic ret:%d, %s, s32DecFrmRet:0x%x", grp, static_cast<int>(peek),
             peek_name(peek), static_cast<unsigned>(peek == FB_PEEK_PICTURE ? picture->zv_ep.s32DecFrmRet : 0));
    switch (peek) {
        case FB_PEEK_PICTURE:
            break;
        case FB_PEEK_ABORTED:
            VLOG_NOTICE("VdGrp=%d, DEC_ABORTED", grp);
            return DEC_ABORTED;
        case FB_PEEK_FLUSHED:
            VLOG_DBG("DEC_FLUSHED");
            return DEC_FLUSHED;
        default:
            return 0;
    }
    VLOG_TRACE("[POB]VdGrp=%d, PeekOutputPic u64PrivateData:0x%llx, s32DecFrmRet:0x%x", grp, priv_of(picture->zv_ep),
               static_cast<unsigned>(picture->zv_ep.s32DecFrmRet));
    for (ZV_U32 c = 0; c < 3; ++c)
        if (picture->zv_ep.ppFrmEnabled[c])
            VLOG_TRACE("[POB]VdGrp=%d, VdChn=%d, BlkId:0x%x, u64SeqNum:%lld", grp, static_cast<int>(c),
                       picture->channel[c].stOutLumaMem.BlkId, seq_of(picture->zv_ep));
    for (ZV_U32 c = 0; c < 3; ++c) {
        const H264ChannelPicture& ch = picture->channel[c];
        VLOG_TRACE("[POB]VdGrp=%d, VdChn=%d, pp_enabled:%d, u64SeqNum:%lld, pic_width=%d, pic_height=%d, "
                   "picture_bus_address:0x%llx, OutPicBlkId:0x%x",
                   grp, static_cast<int>(c), static_cast<int>(picture->zv_ep.ppFrmEnabled[c]), seq_of(picture->zv_ep),
                   static_cast<int>(ch.pic_width), static_cast<int>(ch.pic_height),
                   static_cast<unsigned long long>(ch.stOutLumaMem.bus_address), ch.stOutLumaMem.BlkId);
        if (!picture->zv_ep.frame_abort[c]) continue;
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, Frame Abort, BlkId:0x%x, u64SeqNum:%lld", grp, static_cast<int>(c),
                    picture->channel[c].stOutLumaMem.BlkId, static_cast<long long>(picture->zv_ep.u64SeqNum));
        picture->zv_ep.ppFrmEnabled[c] = 0;
    }
    if (picture->id_owned) {
        // placeholders and user pictures give their id back once fetched
        if (H264ZV_FreeId(&d->fb_list, picture->zv_ep.mem_id) != 0)
            VLOG_CR("VdGrp=%d, mem_id:%d", grp, static_cast<int>(picture->zv_ep.mem_id));
        if (picture->zv_ep.s32DecFrmRet != 0) return picture->zv_ep.s32DecFrmRet;
    }
    return DEC_PIC_RDY;
}

extern "C" ZV_S32 H264DecPictureConsumed(H264DecInst* d, const H264DecPicture* picture, ZV_U32 chn) {
    if (!d || !picture) {
        VLOG_CR(" dec_inst or picture is NULL");
        return DEC_PARAM_ERROR;
    }
    if (H264CheckInstance(d) != DEC_OK) {
        VLOG_CR("Decoder not initialized, VdGrp=%d, VdChn=%d, ->checksum:%p != dec_cont:%p", grp_of(d),
                static_cast<int>(chn), static_cast<const void*>(d->checksum), static_cast<const void*>(d));
        return DEC_NOT_INITIALIZED;
    }
    const int grp = grp_of(d);
    if (chn >= 3) {
        VLOG_CR("VdGrp=%d, VdChn=%d chn is disabled!", grp, static_cast<int>(chn));
        return DEC_UNSUPPORTED;
    }
    if (picture->channel[chn].usr_pic) return DEC_OK;  // the user's own buffer
    const DwlLinearBuf& b = picture->channel[chn].stOutLumaMem;
    InputQueue* q = d->pp_buffer_queue[chn];
    if (b.bus_address == 0 || !q || InputQueueFindBufferId(q, b.bus_address) >= MAX_PIC_BUFFERS) {
        VLOG_CR("VdGrp=%d, VdChn:%d, invalid bus_address, BlkId:0x%x.", grp, static_cast<int>(chn), b.BlkId);
        return DEC_PARAM_ERROR;
    }
    if (ZV_VdecGflag_NeedStop(static_cast<ZV_S32>(d->zv_ep.inst_id))) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp);
        return DEC_ABORTED;
    }
    // one step, so the buffer is in one place at a time; a give-back a reset refuses is final:
    // the decoder's clear-abort returns the buffer, and the consumer keeps no record to retry
    // (a retry after the clear-abort put the buffer in the queue a second time while the decoder
    // held it again)
    VLOG_DBG("[DWF]VdGrp=%d, VdChn=%d, BlkId:0x%x, u64SeqNum:%lld, Before InputQueueReturnBuffer", grp,
             static_cast<int>(chn), b.BlkId, seq_of(picture->zv_ep));
    const ZV_U32 rc = InputQueueReturnShownBuffer(q, &b);
    if (rc == ZV_VDEC_INTER_ERR_ABORT) {
        // taken back by the reset
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, InputQueueReturnBuffer ABORT: BlkId=0x%x, qid=%d", grp, static_cast<int>(chn),
                    b.BlkId, b.qid);
        release_sei(d, picture->sei_param);
        return DEC_OK;
    }
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, ret:0x%x, InputQueueReturnBuffer ERROR: release failed!, BlkId=0x%x, qid=%d", grp,
                static_cast<int>(chn), rc, b.BlkId, b.qid);
        return DEC_ERROR;
    }
    release_sei(d, picture->sei_param);
    return DEC_OK;
}

extern "C" ZV_S32 H264DecErrConsumed(H264DecInst* d) {
    if (!d) {
        VLOG_CR("ERROR: NULL arg(s)");
        return DEC_PARAM_ERROR;
    }
    const H264Dpb* dpb = d->storage.dpb;
    const H264DpbPicture* cur = dpb ? dpb->current_out : nullptr;
    for (ZV_U32 c = 0; c < 3; ++c) {
        H264DecPicture pic;
        std::memset(&pic, 0, sizeof(pic));
        if (cur) {
            if (cur->pp_data[c]) pic.channel[c].stOutLumaMem = *cur->pp_data[c];
            pic.sei_param = cur->sei_param;
            if (cur->dmv_data) {
                pic.dmv_virtual = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(cur->dmv_data->virtual_address));
                pic.dmv_bus = cur->dmv_data->bus_address;
            }
        }
        pic.is_idr[0] = H264_IS_I_SLICE(d->slice_header[0].slice_type) ? 1 : 0;
        const DwlLinearBuf& b = pic.channel[c].stOutLumaMem;
        VLOG_DBG("VdChn=%d, pp : block %x bus_address %llx; ## dmv: bus_address %llx. IDR %d.", static_cast<int>(c),
                 b.BlkId, static_cast<unsigned long long>(b.bus_address),
                 static_cast<unsigned long long>(pic.dmv_bus), static_cast<int>(pic.is_idr[0]));
        // A channel without a buffer has nothing to give back; handing its empty record on would
        // fail and keep the later channels' buffers.
        if (b.bus_address == 0) continue;
        const ZV_S32 rc = H264DecPictureConsumed(d, &pic, c);
        if (rc < 0) {
            VLOG_CR("H264DecPictureConsumed failed. VdChn=%d.", static_cast<int>(c));
            return rc;
        }
    }
    return 0;
}

extern "C" ZV_S32 H264DecEndOfStream(H264DecInst* d) {
    if (!d) return DEC_PARAM_ERROR;
    if (H264CheckInstance(d) != DEC_OK) {
        VLOG_CR(" ERROR: Decoder not initialized");
        return DEC_NOT_INITIALIZED;
    }
    VLOG_INFO(" dec_cont->dec_stat:%d", static_cast<int>(d->dec_stat));
    pthread_mutex_lock(&d->hw.protect_mutex);
    const bool done = d->dec_stat == H264DEC_EOS;
    pthread_mutex_unlock(&d->hw.protect_mutex);
    if (done) {
        VLOG_NOTICE("dec_cont->dec_stat already is DEC_END_OF_STREAM!");
        return DEC_OK;
    }
    if (d->mc_gather_at) {
        // multi-core: a picture still waiting for the rest of its slices runs with those it has,
        // shown as incomplete
        H264DecHw* hw = &d->hw;
        take_gathered(d);
        d->dec_stat = H264DEC_INITIALIZED;
        SetDecRegister(hw->regs, 67, 1);
        const ZV_U32 status = H264RunAsic(hw, &hw->asic.asic_buff);
        d->curr_data = nullptr;
        d->frame_num_patch.at = nullptr;
        if (run_failure(d, status) != 0 || (status & H264_IRQ_BUS_ERROR)) {
            // not decoded: no ready callback gives its inputs back
            d->storage.dpb->try_recover_dpb = 1;
            VdecMcOrderGive(&hw->mc_order, hw->mc_held, hw->stream_consumed_callback, hw->mc_stream, hw->mc_user);
            hw->mc_held = 0;
        }
        ++d->pic_number;
        d->prev_pic_idr = is_idr(d->nal_unit) ? 1 : 0;
        h264InitPicFreezeOutput(d);
    }
    if (d->aso_resumed) {
        // a picture parsed again in software whose end never came: it leaves with every
        // macroblock counted as concealed
        d->aso_resumed = 0;
        d->pic_started = d->slice_accepted = 0;
        h264RlcEndPicture(d);
        ++d->pic_number;
        h264InitPicFreezeOutput(d);
    }
    H264DecHwMcWaitIdle(&d->hw);  // the pictures on the cores are in the DPB's order
    if (d->hw.asic_running) {
        // a picture left on the hardware by a buffer-empty stop: given up, its core given back
        H264DecHwStop(&d->hw);
        VLOG_DBG("dec_cont->dec_stat:%d => DEC_INITIALIZED", static_cast<int>(d->dec_stat));
        d->dec_stat = H264DEC_INITIALIZED;
        h264InitPicFreezeOutput(d);  // shown as incomplete
    }
    pthread_mutex_lock(&d->hw.protect_mutex);
    h264bsdFlushBuffer(&d->storage.dpb_storage);
    H264FinalizeOutputAll(&d->fb_list);
    while (H264DecNextPictureInternal(d) == 2) {
    }
    VLOG_NOTICE("[EOF] ->dec_stat:%s => DEC_END_OF_STREAM", dec_stat_name(d->dec_stat));
    d->dec_stat = H264DEC_EOS;
    VLOG_NOTICE("[EOF] VdGrp=%d PushOutputPic H264DEC_EOS", grp_of(d));
    H264PushOutputPic(&d->fb_list, nullptr, FB_NOT_VALID_ID);
    pthread_mutex_unlock(&d->hw.protect_mutex);
    VLOG_INFO("End, dec_cont->dec_stat:%s", dec_stat_name(d->dec_stat));
    return DEC_OK;
}

extern "C" ZV_S32 ZV_H264DecPushDummy(H264DecInst* d, EpHeader head) {
    if (!d) {
        VLOG_CR("dec_inst is NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (H264CheckInstance(d) != DEC_OK) return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    pthread_mutex_lock(&d->hw.protect_mutex);
    const ZV_U32 id = H264AllocateIdUsed(&d->fb_list, nullptr);
    if (id == FB_NOT_VALID_ID) {
        pthread_mutex_unlock(&d->hw.protect_mutex);
        VLOG_WARN("AllocateIdUsed ERROR: FB_NOT_VALID_ID");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    }
    H264ZV_MarkDummyOutput(&d->fb_list, id);
    H264DecPicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.zv_ep = head;
    pic.zv_ep.mem_id = id;
    for (ZV_U32 c = 0; c < 3; ++c) pic.zv_ep.pp_data[c] = nullptr;
    pic.id_owned = 1;
    VLOG_DBG("VdGrp=%d, mem_id:%d, u64PrivateData:0x%llx", grp_of(d), static_cast<int>(id),
             static_cast<unsigned long long>(head.stTransmit.u64PrivateData));
    const ZV_S32 rc = H264PushOutputPic(&d->fb_list, &pic, id);
    if (rc != 0) H264ZV_FreeId(&d->fb_list, id);  // not queued (an aborted list): nobody fetches it
    pthread_mutex_unlock(&d->hw.protect_mutex);
    return 0;
}

extern "C" ZV_S32 H264DecPushUsrPic(H264DecInst* d, const H264UserPicture frames[3]) {
    if (!d) {
        VLOG_CR("dec_inst is NULL");
        return -1;
    }
    if (!frames) {
        VLOG_CR("pic is NULL");
        return -1;
    }
    if (H264CheckInstance(d) != DEC_OK) return -1;
    const int grp = grp_of(d);
    H264DecPicture pic;
    std::memset(&pic, 0, sizeof(pic));
    for (ZV_U32 c = 0; c < 3; ++c) {
        const H264UserPicture& f = frames[c];
        if (!f.valid) continue;
        H264ChannelPicture& ch = pic.channel[c];
        ch.pic_width = f.pic_width;
        ch.pic_height = f.pic_height;
        ch.pic_stride = f.pic_stride;
        ch.pic_stride_ch = f.pic_stride_ch;
        ch.output_format = f.output_format;
        ch.stOutLumaMem = f.luma;
        ch.stOutChromaMem = f.chroma;
        ch.usr_pic = 1;
        pic.zv_ep = f.zv_ep;  // a later channel's head replaces an earlier one
        VLOG_DBG("pic_width=%d, pic_height=%d, stOutLumaMem.bus_address=0x%llx, stOutChromaMem.bus_address=0x%llx,"
                 "stOutLumaMem.virtual_address=%p, stOutChromaMem.virtual_address=%p,"
                 "OutPicBlkId=0x%x, OutPicChromaBlkId=0x%x, pic_stride=%d, pic_stride_ch=%d output_format=%d, "
                 "u64PTS=%lld",
                 static_cast<int>(f.pic_width), static_cast<int>(f.pic_height),
                 static_cast<unsigned long long>(f.luma.bus_address),
                 static_cast<unsigned long long>(f.chroma.bus_address), static_cast<const void*>(f.luma.virtual_address),
                 static_cast<const void*>(f.chroma.virtual_address), f.luma.BlkId, f.chroma.BlkId,
                 static_cast<int>(f.pic_stride), static_cast<int>(f.pic_stride_ch), static_cast<int>(f.output_format),
                 static_cast<long long>(f.zv_ep.stTransmit.u64PTS));
    }
    for (ZV_U32 c = 0; c < 3; ++c) {
        pic.zv_ep.ppFrmEnabled[c] = frames[c].valid ? 1 : 0;
        pic.zv_ep.pp_data[c] = nullptr;
        pic.zv_ep.frame_abort[c] = 0;
    }
    pic.zv_ep.s32DecFrmRet = 0;
    pthread_mutex_lock(&d->hw.protect_mutex);
    // every picture the DPB has released for output leaves before the user picture
    H264FinalizeOutputAll(&d->fb_list);
    ZV_U32 count = 0;
    while (H264DecNextPictureInternal(d) == 2) ++count;
    const ZV_U32 id = H264AllocateIdUsed(&d->fb_list, nullptr);
    if (id == FB_NOT_VALID_ID) {
        pthread_mutex_unlock(&d->hw.protect_mutex);
        VLOG_CR("AllocateIdUsed ERROR: FB_NOT_VALID_ID");
        return 0xFFFF;
    }
    pic.zv_ep.mem_id = id;
    pic.id_owned = 1;
    H264MarkTempOutput(&d->fb_list, id);
    H264FinalizeOutputAll(&d->fb_list);
    const ZV_S32 rc = H264PushOutputPic(&d->fb_list, &pic, id);
    VLOG_DBG("[DPB]VdGrp=%d, newID:%d before ClearOutput", grp, static_cast<int>(id));
    H264ClearOutput(&d->fb_list, id);
    if (rc != 0) H264ZV_FreeId(&d->fb_list, id);  // not queued: nobody fetches it
    pthread_mutex_unlock(&d->hw.protect_mutex);
    VLOG_DBG("End, count:%d", static_cast<int>(count));
    return 0;
}

