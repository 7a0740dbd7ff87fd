// The HEVC decode call (single core): the state machine over dec_stat from stream input to a
// hardware run, the headers-ready and buffer protocol, and the end of stream; and the picture
// output: pictures the DPB releases are queued on the frame-buffer list, taken by the output
// side and handed back per channel.
#include "hevc_dec_call.h"

#include <sched.h>

#include <cstring>

#include "hevc_asic_buffers.h"
#include "hevc_buffers.h"
#include "hevc_instance.h"
#include "hevc_run.h"
#include "hevc_usrpic.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"

namespace {

// The picture's user-data SEI into the caller's record: registered messages, then unregistered
// ones (their data bytes, without country code or UUID).
void copy_user_data(const HevcSeiParameters* sei, VdecUserData* ud, ZV_U32 intra) {
    VdecUserDataArea areas[2] = {};
    if (sei) {
        areas[0] = {sei->reg_data, sei->reg_data_used, sei->reg_payload_size, HEVC_SEI_USER_RING};
        areas[1] = {sei->unreg_data, sei->unreg_data_used, sei->unreg_payload_size, HEVC_SEI_USER_RING};
    }
    VdecCopyUserData(ud, areas, 2, intra);
}

// The VUI of each sequence parameter set collected since the last picture, as a summary into
// the caller's targets (up to its first null one), their number into vui_count; the storage's
// list starts again either way. The VUI keeps no fixed-rate flag or POC tick count: both are 0.
void hand_vui(HevcStorage* st, const HevcDecInput* in) {
    ZV_U32 n = 0;
    const ZV_U32 kept = st->vui_count < 3 ? st->vui_count : 3;
    for (; n < kept && n < HEVC_VUI_ITEMS && in->vui_items[n]; ++n) {
        const HevcVuiParameters& v = st->vui_list[n];
        VdecVuiRecord& r = *in->vui_items[n];
        std::memset(&r, 0, sizeof(r));
        r.stVuiAspectRatio.aspect_ratio_info_present_flag = static_cast<ZV_U8>(v.aspect_ratio_info_present_flag);
        r.stVuiAspectRatio.aspect_ratio_idc = static_cast<ZV_U8>(v.aspect_ratio_idc);
        r.stVuiAspectRatio.overscan_info_present_flag = static_cast<ZV_U8>(v.overscan_info_present_flag);
        r.stVuiAspectRatio.overscan_appropriate_flag = static_cast<ZV_U8>(v.overscan_appropriate_flag);
        r.stVuiAspectRatio.sar_width = static_cast<ZV_U16>(v.sar_width);
        r.stVuiAspectRatio.sar_height = static_cast<ZV_U16>(v.sar_height);
        r.stVuiTimeInfo.timing_info_present_flag = static_cast<ZV_U8>(v.vui_timing_info_present_flag);
        r.stVuiTimeInfo.num_units_in_tick = v.vui_num_units_in_tick;
        r.stVuiTimeInfo.time_scale = v.vui_time_scale;
        r.stVuiVideoSignal.video_signal_type_present_flag = static_cast<ZV_U8>(v.video_signal_type_present_flag);
        r.stVuiVideoSignal.video_format = static_cast<ZV_U8>(v.video_format);
        r.stVuiVideoSignal.video_full_range_flag = static_cast<ZV_U8>(v.video_full_range_flag);
        r.stVuiVideoSignal.colour_description_present_flag = static_cast<ZV_U8>(v.colour_description_present_flag);
        r.stVuiVideoSignal.colour_primaries = static_cast<ZV_U8>(v.colour_primaries);
        r.stVuiVideoSignal.transfer_characteristics = static_cast<ZV_U8>(v.transfer_characteristics);
        r.stVuiVideoSignal.matrix_coefficients = static_cast<ZV_U8>(v.matrix_coeffs);
        r.stVuiBitstreamRestric.bitstream_restriction_flag = static_cast<ZV_U8>(v.bitstream_restriction_flag);
    }
    if (in->vui_count) *in->vui_count = n;
    st->vui_count = 0;
}

int grp_of(const HevcDecContainer* d) { return static_cast<int>(d->zv_ep.inst_id); }

// Whether the `left` bytes of the input at `pos` begin with cabac_zero_words (or are too short
// to tell), read through a bit reader over the input's buffer.
bool trailing_zero_words(const HevcDecInput* in, const ZV_U8* pos, ZV_U32 left, int grp) {
    SwStreamData s{};
    const ZV_U32 group = static_cast<ZV_U32>(grp);
    std::memcpy(s.frame_ctx_head, &group, sizeof(group));
    const bool in_buffer = in->buffer && pos >= in->buffer && pos < in->buffer + in->buff_size;
    s.strm_buff_base = in_buffer ? in->buffer : pos;
    s.strm_curr_pos = pos;
    s.strm_buff_size = in_buffer ? in->buff_size : left;
    s.strm_data_size = left;
    s.is_rb = in_buffer && in->is_ring ? 1 : 0;
    return HevcCheckCabacZeroWords(&s) == 0;
}

// Bus address of `p` inside the input: inside the stream piece, or wrapped to the buffer start.
ZV_U64 bus_of(const HevcDecInput* in, const ZV_U8* p) {
    if (p < in->stream) return in->buffer_bus_address + static_cast<ZV_U64>(p - in->buffer);
    return in->stream_bus_address + static_cast<ZV_U64>(p - in->stream);
}

ZV_VOID release_sei(HevcSeiParameters* sei) {
    if (sei) sei->sei_status = 0;
}

ZV_VOID reset_active(HevcStorage* st) {
    st->ps.active_pps_id = HEVC_NO_PPS;
    st->ps.active_sps_id = HEVC_NO_SPS;
    st->ps.active_vps_id = HEVC_NO_SPS;
    st->slice_pending = 0;
    st->nal_cache_valid = 0;
}

// The ASIC buffers of a new sequence and, with post-processed output, the request for the
// channels' buffers (they come from the caller).
ZV_S32 HevcAllocateResources(HevcDecContainer* d) {
    ZV_S32 rc = AllocateAsicBuffers(d, &d->asic_buff);
    if (rc == 0 && d->storage.pp_enabled && !(d->ext_buffer_flags & 1u)) rc = HevcRequestPpBuffers(d);
    if (rc != 0 && rc != DEC_WAITING_FOR_BUFFER)
        VLOG_CR("VdGrp=%d, AllocateAsicBuffers ret:0x%x", grp_of(d), static_cast<unsigned>(rc));
    return rc;
}

// Gives the channel buffers of the picture being decoded back when it ends aborted.
ZV_S32 abort_cleanup(HevcDecContainer* d, ZV_S32 result) {
    if (result == DEC_NO_BUFFER) {
        VLOG_NOTICE("VdGrp=%d, DEC_NO_BUFFER", grp_of(d));
        return DEC_ABORTED;
    }
    if (!d->pp_enabled) return DEC_ABORTED;
    HevcStorage* st = &d->storage;
    RasterBufferMgr* rbm = st->raster_buffer_mgr;
    HevcDpbPicture* cur = st->dpb[0].current_out;
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 4)) {
            VLOG_NOTICE("VdGrp=%d, GFLAG_DESTORY", grp_of(d));
            return DEC_ABORTED;
        }
        if (!d->pp_units[c].enabled || !st->cur_pp_buffers[c] || !cur || !cur->pp_buffers[c] || !rbm) continue;
        if (!cur->pp_buffers[c]->BlkId) continue;
        VLOG_DBG("[DWF]VdGrp=%d, VdChn=%d, Abort and InputQueueReturnBuffer: BlkId=0x%x ", grp_of(d),
                 static_cast<int>(c), cur->pp_buffers[c]->BlkId);
        const ZV_U32 rc = RbmReturnPpBuffer(rbm, cur->pp_buffers[c], c);
        if (rc != 0)
            VLOG_CR("VdGrp=%d, VdChn=%d, ret:0x%x, BlkId=0x%x, InputQueueReturnBuffer FAILED!", grp_of(d),
                    static_cast<int>(c), rc, cur->pp_buffers[c]->BlkId);
        cur->pp_buffers[c] = nullptr;
        st->cur_pp_buffers[c] = nullptr;
    }
    // the motion vectors live inside each picture buffer: no separate buffer goes back
    for (ZV_U32 i = 0; i <= st->dpb[0].dpb_size && i < HEVC_DPB_ENTRIES; ++i)
        VLOG_DBG("[DMV]VdGrp=%d, i:%d, before H264ReturnDMVBuffer", grp_of(d), static_cast<int>(i));
    release_sei(st->sei_current);
    return DEC_ABORTED;
}

// The run's sentinels and hardware failures: the return code, or 0 for a status to interpret.
ZV_S32 run_failure(const HevcDecContainer* d, ZV_U32 st) {
    switch (st) {
        case HEVC_RUN_TIMEOUT:
            VLOG_ERR("VdGrp=%d, ret DEC_HW_TIMEOUT", grp_of(d));
            return DEC_HW_TIMEOUT;
        case HEVC_RUN_SYSTEM_ERROR:
            VLOG_ERR("VdGrp=%d, ret DEC_SYSTEM_ERROR", grp_of(d));
            return DEC_SYSTEM_ERROR;
        case HEVC_RUN_FATAL_ERROR:
            VLOG_ERR("VdGrp=%d, ret DEC_FATAL_SYSTEM_ERROR", grp_of(d));
            return DEC_FATAL_SYSTEM_ERROR;
        case HEVC_RUN_RESERVE_FAILED:
            VLOG_ERR("VdGrp=%d, ret DEC_HW_RESERVED", grp_of(d));
            return DEC_HW_RESERVED;
        default:
            return 0;
    }
}

// Multi-core: the bytes of the access unit that starts at `from` (its first slice), up to the
// next one's start: the first slice of another picture, or a parameter set, delimiter, end of
// sequence or prefix SEI after the picture's slices; all of `left` when it ends with the input.
// The hardware takes the picture without a stop, so the decode call moves on by this much.
ZV_U32 access_unit_length(const HevcDecInput* in, const ZV_U8* from, ZV_U32 left) {
    auto at = [&](ZV_U32 i) -> ZV_U8 {
        const ZV_U8* p = from + i;
        if (in->is_ring && p >= in->buffer + in->buff_size) p -= in->buff_size;
        return *p;
    };
    bool slices = false;
    for (ZV_U32 i = 0; i + 5 < left; ++i) {
        if (at(i) != 0 || at(i + 1) != 0 || at(i + 2) != 1) continue;
        const ZV_U32 type = (at(i + 3) >> 1) & 0x3F;
        const bool vcl = type < 32;
        const bool starts_unit = (type >= 32 && type <= 39) || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
        if (slices && ((vcl && (at(i + 5) & 0x80)) || starts_unit)) return i > 0 && at(i - 1) == 0 ? i - 1 : i;
        if (vcl) slices = true;
        i += 2;
    }
    return left;
}

// Whether bytes [from, from + len) of the input hold a slice (a VCL NAL unit).
bool has_slices(const HevcDecInput* in, const ZV_U8* from, ZV_U32 len) {
    auto at = [&](ZV_U32 i) -> ZV_U8 {
        const ZV_U8* p = from + i;
        if (in->is_ring && p >= in->buffer + in->buff_size) p -= in->buff_size;
        return *p;
    };
    for (ZV_U32 i = 0; i + 3 < len; ++i)
        if (at(i) == 0 && at(i + 1) == 0 && at(i + 2) == 1 && ((at(i + 3) >> 1) & 0x3F) < 32) return true;
    return false;
}

// The NAL unit the input begins with: its type, and for a slice whether it is the picture's first
// (first_slice_segment_in_pic_flag). False when the input does not begin with a start code.
bool first_unit(const HevcDecInput* in, const ZV_U8* from, ZV_U32 left, ZV_U32* type, bool* first_slice) {
    ZV_U8 h[3];
    if (!VdecMcUnitHeader(in->buffer, in->buff_size, in->is_ring ? 1 : 0, from, left, h, 3)) return false;
    *type = (h[0] >> 1) & 0x3F;
    *first_slice = *type < 32 && (h[2] & 0x80) != 0;
    return true;
}

// Multi-core NAL input: whether the input goes on with the picture gathered so far: it follows
// the picture's bytes in the stream buffer, with a start code, and holds a later slice of it, a
// suffix SEI or filler data (anything else begins the next access unit or needs the parser).
bool joins_gathered(const HevcDecContainer* d, const HevcDecInput* in, ZV_U32 left) {
    const ZV_U8* end = d->mc_gather_at + d->mc_gather_len;
    if (in->is_ring && end >= in->buffer + in->buff_size) end -= in->buff_size;
    ZV_U32 type = 0;
    bool first_slice = false;
    if (in->stream != end || !first_unit(in, in->stream, left, &type, &first_slice)) return false;
    return (type < 32 && !first_slice) || type == 38 || type == 40;
}

// Low-latency input: until the writer side has written the input's last chunk (or an abort).
ZV_VOID wait_last_chunk(const HevcDecContainer* d) {
    while (!d->abort && !ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
        const HevcLowLatencyState st = HevcLowLatencyStreamState();
        if (!st.enabled || st.last_arrived) return;
        sched_yield();
    }
}

// Multi-core: `n` inputs used up without a picture on the hardware are reported consumed, once
// the pictures started before them have ended.
ZV_VOID consumed_in_mc(HevcDecContainer* d, const HevcDecInput* in, ZV_U32 n = 1) {
    if (d->b_mc) VdecMcOrderGive(&d->mc_order, n, d->stream_consumed_callback, in->stream, in->callback_arg);
}

// Multi-core: the inputs a picture gathered from go back when no ready callback takes them, and
// the current one with them unless it is among them (`current`).
ZV_VOID held_consumed_in_mc(HevcDecContainer* d, const HevcDecInput* in, bool current) {
    const ZV_U32 n = d->mc_held + (current ? 1u : 0u);
    d->mc_held = 0;
    consumed_in_mc(d, in, n);
}

const char* code_name(ZV_S32 rc) {
    switch (rc) {
        case DEC_STRM_PROCESSED: return "DEC_STRM_PROCESSED";
        case DEC_PIC_DECODED: return "DEC_PIC_DECODED";
        case DEC_HDRS_RDY: return "DEC_HDRS_RDY";
        case DEC_PENDING_FLUSH: return "DEC_PENDING_FLUSH";
        case DEC_NONREF_PIC_SKIPPED: return "DEC_NONREF_PIC_SKIPPED";
        case DEC_WAITING_FOR_BUFFER: return "DEC_WAITING_FOR_BUFFER";
        case DEC_ABORTED: return "DEC_ABORTED";
        case DEC_BUF_EMPTY: return "DEC_BUF_EMPTY";
        default: return "";
    }
}

}  // namespace

extern "C" ZV_S32 HevcDecDecode(HevcDecContainer* d, const HevcDecInput* in, HevcDecOutput* out) {
    if (!out || !in) return DEC_PARAM_ERROR;
    const ZV_S32 chk = HevcCheckInstance(d);
    if (chk != DEC_OK) return chk;
    const int grp = grp_of(d);
    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp);
        return DEC_ABORTED;
    }
    if (d->abort) {
        VLOG_NOTICE("VdGrp=%d, dec_cont->abort:%d ", grp, static_cast<int>(d->abort));
        return DEC_ABORTED;
    }
    const auto low = [](ZV_U64 v) { return v < 0x40u; };
    if (in->data_len == 0 || in->data_len > 0x3FFFFFFFu || low(reinterpret_cast<ZV_U64>(in->stream)) ||
        low(in->stream_bus_address) || low(reinterpret_cast<ZV_U64>(in->buffer)) || low(in->buffer_bus_address) ||
        (in->buffer_bus_address & 31u) != 0) {
        VLOG_ERR("VdGrp=%d, invalid input: data_len:%u, buffer_bus_address:0x%llx", grp, in->data_len,
                 static_cast<unsigned long long>(in->buffer_bus_address));
        return DEC_PARAM_ERROR;
    }
    HevcStorage* st = &d->storage;

    st->rasl_skipped = 0;
    d->frame_aborted = 0;
    d->hw_strm_pos_updated = 0;
    std::memset(out, 0, sizeof(*out));
    d->hw_strm_curr = in->stream;
    d->hw_strm_curr_bus = in->stream_bus_address;
    d->hw_strm_buf = in->buffer;
    d->hw_strm_buf_bus = in->buffer_bus_address;
    d->hw_strm_buf_len = in->buff_size;
    d->hw_strm_left = in->data_len;
    d->use_ringbuffer = in->is_ring;
    for (ZV_U32 c = 0; c < 3; ++c) d->pp_units[c].enabled = in->zv_ep.ppFrmEnabled[c] ? 1 : 0;
    d->input_flags = in->input_flags & ~HEVC_INPUT_PICTURE_END;
    d->stream_start = in->stream;
    d->stream_callback_arg = in->callback_arg;
    if (in->stream != d->mc_tail) d->mc_tail = nullptr;  // another input
    const ZV_U32 picture_end = (in->input_flags & HEVC_INPUT_PICTURE_END) ? 1u : 0u;
    const ZV_U32 inst = d->zv_ep.inst_id;
    d->zv_ep = in->zv_ep;
    d->zv_ep.inst_id = inst;
    st->dpb[0].zv_ep = d->zv_ep;
    st->dpb[1].zv_ep = d->zv_ep;

    const ZV_U8* pos = in->stream;
    const ZV_U8* const buf_end = in->buffer + in->buff_size;
    ZV_U32 left = in->data_len;
    ZV_S32 result = DEC_STRM_PROCESSED;
    const ZV_U8* picture_at = pos;  // where the NAL unit fed last starts
    bool reported = false;          // multi-core: the input was reported consumed
    bool handed = false;            // multi-core: a picture went to the hardware's ready callback
    ZV_U32 mc_len = 0;              // multi-core: the bytes of the picture's access unit

    // Where the position stands after `n` more bytes.
    auto advance = [&](ZV_U32 n) {
        left = n >= left ? 0 : left - n;
        pos += n;
        if (in->is_ring && pos >= buf_end && in->data_len != in->buff_size) pos -= in->buff_size;
    };
    // Multi-core NAL input: the input is taken whole while its picture waits for more units.
    auto wait_for_more = [&]() {
        d->dec_stat = HEVCDEC_BUFFER_EMPTY;
        advance(left);
        out->strm_curr_pos = pos;
        out->strm_curr_bus_address = bus_of(in, pos);
        out->data_left = 0;
        return DEC_BUF_EMPTY;
    };
    auto note_position = [&]() {
        d->hw_strm_curr = pos;
        d->hw_strm_curr_bus = bus_of(in, pos);
        d->hw_strm_left = left;
    };

    if (d->buf_to_free) {
        VLOG_DBG("DEC_WAITING_FOR_BUFFER dec_cont->buf_to_free:%p != NULL", static_cast<const void*>(d->buf_to_free));
        result = DEC_WAITING_FOR_BUFFER;
        left = in->data_len;
        goto exit;
    }

    while (left > 0) {
        enum { k_decode, k_headers, k_buffers, k_picture, k_continue } step = k_decode;
        ZV_S32 nal_rc = HEVC_RDY;
        if (d->dec_stat == HEVCDEC_NEW_HEADERS) {
            d->dec_stat = HEVCDEC_INITIALIZED;
            step = k_headers;
        } else if (d->dec_stat == HEVCDEC_BUFFER_EMPTY) {
            step = k_continue;
        } else if (d->dec_stat == HEVCDEC_WAITING_FOR_BUFFER) {
            step = k_buffers;
        } else {
            ZV_U32 consumed = 0;
            picture_at = pos;
            nal_rc = HevcDecode(d, pos, left, in->pic_id, &consumed);
            if (nal_rc != HEVC_PIC_RDY && nal_rc != HEVC_HDRS_RDY) advance(consumed);
            switch (nal_rc) {
                case HEVC_ABORTED:
                    d->dec_stat = HEVCDEC_ABORTED;
                    VLOG_NOTICE("VdGrp=%d, HEVC_ABORTED", grp);
                    return DEC_ABORTED;
                case HEVC_PIC_RDY:
                    step = k_picture;
                    break;
                case HEVC_HDRS_RDY:
                    step = k_headers;
                    break;
                case HEVC_PARAM_SET_ERROR:
                    if (!HevcValidParamSets(&st->ps) && left == 0) {
                        VLOG_WARN("case HEVC_PARAM_SET_ERROR");
                        result = DEC_STRM_ERROR;
                    }
                    note_position();
                    if (st->ps.active_sps && !HevcSpsSupported(d)) {
                        reset_active(st);
                        d->dec_stat = HEVCDEC_INITIALIZED;
                        consumed_in_mc(d, in);
                        reported = true;
                        result = DEC_STREAM_NOT_SUPPORTED;
                        d->pic_size_changed = 0;
                        goto exit;
                    }
                    continue;
                case HEVC_WAITING_BUFFER:
                    result = DEC_WAITING_FOR_BUFFER;
                    pos = in->stream;
                    left = in->data_len;
                    goto exit;
                case HEVC_ALL_HELD:
                    // the picture's buffer goes back with the outputs this call hands on at its
                    // end: the caller calls again from this slice
                    VLOG_INFO("case HEVC_NO_FREE_BUFFER: tmp_stream:%p, strm_len=0 ", static_cast<const void*>(pos));
                    result = DEC_NO_DECODING_BUFFER;
                    goto exit;
                case HEVC_NO_BUFFER:
                    VLOG_NOTICE("VdGrp=%d, DEC_NO_BUFFER", grp);
                    result = DEC_NO_BUFFER;
                    continue;
                case HEVC_NONREF_PIC_SKIPPED:
                    result = DEC_NONREF_PIC_SKIPPED;
                    continue;
                default:
                    note_position();
                    continue;
            }
        }

        if (step == k_headers) {
            HevcDpb* dpb = &st->dpb[0];
            const HevcSeqParamSet* sps = st->ps.active_sps;
            if ((sps && sps->chroma_format_idc == 2 && d->yuv422_allowed) || d->i_frame_only) {
                d->i_frame_only = 1;
                d->use_video_compressor = 0;
                st->no_reordering = 1;
                dpb->no_reordering = 1;
            }
            // The marker tells the output side that the pictures of the sequence before have
            // gone; before the first picture there are none, and in frame input a marker read
            // on an empty queue becomes an error frame for a good stream. Pictures of the old
            // sequence still waiting in the DPB go to the output list first (the end of this
            // call moves them), and the next call, with the same input, pushes the marker
            // after them.
            const bool marker = d->zv_ep.no_hdr_marker != 1 && d->pic_number > 0;
            if (marker && dpb->num_out != 0) {
                VLOG_DBG("VdGrp=%d, ->dpb->num_out:%d, return_value:DEC_PENDING_FLUSH", grp, static_cast<int>(dpb->num_out));
                d->dec_stat = HEVCDEC_NEW_HEADERS;
                result = DEC_PENDING_FLUSH;
                break;
            }
            // the pictures of the sequence before leave the cores first
            HevcMcWaitIdle(d);
            VLOG_DBG("VdGrp=%d PushOutputPic", grp);
            if (marker) PushOutputPic(&d->fb_list, nullptr, FB_FLUSH_MARKER);
            if (!HevcSpsSupported(d)) {
                reset_active(st);
                d->dec_stat = HEVCDEC_INITIALIZED;
                out->data_left = 0;
                VLOG_DBG("output->data_left = 0");
                consumed_in_mc(d, in);
                VLOG_CR("return_value = DEC_STREAM_NOT_SUPPORTED");
                d->pic_size_changed = 0;
                return DEC_STREAM_NOT_SUPPORTED;
            }
            VLOG_DBG("dec_result = HEVC_BUFFER_NOT_READY;");
            d->dec_stat = HEVCDEC_WAITING_FOR_BUFFER;
            if (d->abort) {
                d->dec_stat = HEVCDEC_ABORTED;
                VLOG_DBG("VdGrp=%d, HEVC_HDRS_RDY HEVC_ABORTED", grp);
                return DEC_ABORTED;
            }
            result = DEC_HDRS_RDY;
            d->pic_size_changed = 0;
            break;
        }

        if (step == k_buffers) {
            if (d->abort) {
                d->dec_stat = HEVCDEC_ABORTED;
                VLOG_DBG("VdGrp=%d, HEVC_BUFFER_NOT_READY HEVC_ABORTED", grp);
                return DEC_ABORTED;
            }
            d->dpb_initialized = 0;
            // the write control follows the sequence's decode mode from its first picture on: a
            // value left by intra-only pictures before would keep the first picture after a switch
            // back to IPB from being written and used as a reference
            d->pp_only_write = d->i_frame_only && d->pp_enabled ? 1 : 0;
            HevcCheckBufferRealloc(d, st);
            if (st->realloc_ref_buf == 4) {
                // a sequence larger than the group's reference buffers: refused, as one the core
                // does not support; the next sequence that fits decodes
                reset_active(st);
                d->dec_stat = HEVCDEC_INITIALIZED;
                out->data_left = 0;
                consumed_in_mc(d, in);
                VLOG_CR("VdGrp=%d, the sequence is larger than the group: DEC_STREAM_NOT_SUPPORTED", grp);
                return DEC_STREAM_NOT_SUPPORTED;
            }
            HevcFreeAsicBuffers(d);
            ZV_S32 rc = HevcAllocateSwResources(d->dwl, st, d, d->n_cores);
            VLOG_DBG("HevcAllocateSwResources ret:%d", rc);
            if (rc == 0) {
                if (d->abort) {
                    d->dec_stat = HEVCDEC_ABORTED;
                    VLOG_DBG("VdGrp=%d, HEVC_HDRS_RDY HEVC_ABORTED", grp);
                    return DEC_ABORTED;
                }
                rc = HevcAllocateResources(d);
                if (rc == 0) {
                    d->dec_stat = HEVCDEC_INITIALIZED;
                    continue;
                }
            }
            if (rc == DEC_WAITING_FOR_BUFFER) {
                VLOG_DBG("ret == DEC_WAITING_FOR_BUFFER");
                result = DEC_WAITING_FOR_BUFFER;
            } else {
                reset_active(st);
                result = DEC_MEMFAIL;
            }
            break;
        }

        // picture decode
        {
            ZV_U64 start_us = 0;
            ZV_VdecClockGetTimeUs(&start_us);
            out->dec_start_time = start_us;
            HevcDpb* dpb = &st->dpb[0];
            bool gathered = false;  // multi-core: the run takes a picture gathered from inputs before
            bool joined = false;    // and this input with it
            if (step == k_continue && d->mc_gather_at) {
                d->dec_stat = HEVCDEC_INITIALIZED;
                joined = joins_gathered(d, in, left);
                if (joined) {
                    d->mc_gather_len += left;
                    ++d->mc_held;
                }
                const bool whole = !joined || picture_end;
                if (!whole && VdecMcGatherRoom(in->buff_size, d->mc_gather_len, d->mc_held)) {
                    return wait_for_more();  // the picture waits for its next unit
                }
                // whole: the picture runs as one, from its first slice to its last unit (an
                // input that does not go on with it is left for the next call); else too large to
                // hold on: it runs stop by stop from here
                if (!whole) {
                    VLOG_WARN("VdGrp=%d, a picture of %u bytes in %u inputs is decoded stop by stop", grp,
                              d->mc_gather_len, d->mc_held);
                    d->mc_sync = 1;
                }
                gathered = true;
                mc_len = joined ? left : 0;
                for (ZV_U32 c = 0; c < 3; ++c) d->pp_units[c].enabled = (d->mc_gather_chns >> c) & 1u;
                d->hw_strm_curr = d->mc_gather_at;
                d->hw_strm_curr_bus = d->mc_gather_bus;
                d->hw_strm_left = d->mc_gather_len;
                d->stream_start = d->mc_gather_at;  // its inputs go back with it
                d->mc_gather_at = nullptr;
                HevcStreamPosUpdate(d);
            } else if (step == k_continue) {
                d->dec_stat = HEVCDEC_INITIALIZED;
                note_position();
                if (d->mc_sync && picture_end) {
                    // multi-core: the picture's last data; the ready callback ends it
                    d->mc_sync = 0;
                    mc_len = left;
                }
            } else {
                d->asic_buff.current_image = st->cur_image;
                for (ZV_U32 c = 0; c < 3; ++c) {
                    d->asic_buff.out_pp_buffer[c] = nullptr;
                    if (!d->pp_units[c].enabled) continue;
                    if (!st->cur_pp_buffers[c]) {
                        VLOG_CR("VdGrp=%d, VdChn=%d, curr_image->pp_data[i] == NULL", grp, static_cast<int>(c));
                        result = DEC_MEMFAIL;
                        goto exit;
                    }
                    d->asic_buff.out_pp_buffer[c] = st->cur_pp_buffers[c];
                }
                if (!st->ps.active_pps || !st->cur_image || d->frame_aborted) {
                    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
                        VLOG_WARN("VdGrp=%d, GFLAG_ABORT", grp);
                    } else if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 2)) {
                        VLOG_WARN("VdGrp=%d, ZV_VDEC_GFLAG_ABORT_AFTER", grp);
                        ZV_VdecGflagClear(d->zv_ep.inst_id, 2);
                    } else if (d->frame_aborted == 1) {
                        VLOG_WARN("VdGrp=%d, The current frame decoding process was aborted", grp);
                    } else {
                        VLOG_CR("VdGrp=%d, storage->active_pps == NULL", grp);
                    }
                    return abort_cleanup(d, result);
                }
                // the hardware reads the picture from the start of its first slice
                pos = picture_at;
                left = static_cast<ZV_U32>(in->data_len - (picture_at >= in->stream
                                                                ? static_cast<ZV_U32>(picture_at - in->stream)
                                                                : static_cast<ZV_U32>(picture_at + in->buff_size -
                                                                                      in->stream)));
                note_position();
                if (d->b_mc) {
                    // the input is reported consumed with the picture that uses it up; with a rest
                    // after it (parameter sets, an end of sequence) by the call that parses the
                    // rest, once the picture has ended too
                    if (d->low_latency) {
                        // the writer side is still writing the input: one picture, its access
                        // unit measured once the input is whole
                        d->stream_start = in->stream;
                        d->mc_tail = nullptr;
                    } else {
                        mc_len = access_unit_length(in, pos, left);
                        d->stream_start = mc_len == left ? in->stream : nullptr;
                        d->mc_tail = nullptr;
                        // NAL input: the picture's data goes on in the next inputs. The hardware
                        // takes a picture on another core only whole, so it waits until its
                        // units are in; units without start codes cannot be read as one, and
                        // their picture runs stop by stop on one core.
                        if (!picture_end && mc_len == left) {
                            ZV_U32 type = 0;
                            bool first_slice = false;
                            if (first_unit(in, pos, left, &type, &first_slice) && VdecMcGatherRoom(in->buff_size, left, 1)) {
                                d->mc_gather_at = pos;
                                d->mc_gather_bus = bus_of(in, pos);
                                d->mc_gather_len = left;
                                d->mc_held = 1;
                                d->mc_gather_chns = 0;
                                for (ZV_U32 c = 0; c < 3; ++c)
                                    if (d->pp_units[c].enabled) d->mc_gather_chns |= 1u << c;
                            } else {
                                d->mc_sync = 1;
                            }
                        }
                    }
                }
                HevcSetRegs(d);
                HevcResetStorage(st);
                st->slice_pending = 0;
                st->pic_started = 0;
                d->pp_only_write = d->i_frame_only && d->pp_enabled ? 1 : 0;
                IncrementDPBRefCount(dpb);
                if (d->mc_gather_at) return wait_for_more();  // set up, to start once its data is whole
            }
            // stream end: the data ends with the picture (in low latency the writer side marks
            // it); a gathered picture's data is whole unless it goes on stop by stop
            if (!d->low_latency) SetDecRegister(d->regs, 67, gathered && !d->mc_sync ? 1u : picture_end);
            const bool on_mc = d->b_mc && !d->mc_sync;
            const ZV_U32 status = HevcRunAsic(d, &d->asic_buff);
            handed = on_mc && status == HEVC_IRQ_READY;
            if (!d->asic_running) d->mc_sync = 0;  // the picture has ended
            if (status == HEVC_RUN_NO_MEMORY) {
                VLOG_CR("return_value = DEC_MEMFAIL");
                held_consumed_in_mc(d, in, !joined);
                reported = true;
                result = DEC_MEMFAIL;
                goto exit;
            }
            // multi-core: a picture on the hardware keeps them until its ready callback
            if (!d->asic_running && !handed) DecrementDPBRefCount(dpb);
            const ZV_S32 failure = run_failure(d, status);
            if (failure != 0) {
                // the picture was not decoded: it leaves marked, and on two cores, with no ready
                // callback to follow, its inputs are given up here
                if (dpb->current_out) dpb->current_out->error_info = 1;
                held_consumed_in_mc(d, in, !joined);
                return failure;
            }
            if (status & HEVC_IRQ_BUS_ERROR) {
                held_consumed_in_mc(d, in, !joined);
                out->strm_curr_pos = in->stream;
                out->strm_curr_bus_address = in->stream_bus_address;
                out->data_left = in->data_len;
                VLOG_CR("asic_status:0x%x & DEC_HW_IRQ_BUS, output->data_left:0x%x", status, out->data_left);
                return DEC_HW_BUS_ERROR;
            }
            bool failed = (status & (HEVC_IRQ_ERROR | HEVC_IRQ_TIMEOUT)) != 0;
            if (!failed && (status & HEVC_IRQ_BUFFER_EMPTY)) {
                d->dec_stat = HEVCDEC_BUFFER_EMPTY;
                d->buffer_empty_pending = 1;
                // multi-core, stop by stop: the core has taken the data
                held_consumed_in_mc(d, in, !joined);
                out->strm_curr_pos = pos;
                out->strm_curr_bus_address = bus_of(in, pos);
                out->data_left = 0;
                return DEC_BUF_EMPTY;
            }
            if (gathered && !handed) {
                // a gathered picture that ended here: the inputs before this one go back (this
                // one, consumed with it, at the end of the call)
                if (joined) --d->mc_held;
                held_consumed_in_mc(d, in, false);
            }
            bool all_consumed = failed || d->consume_all_input != 0 || (gathered && !handed && joined);
            if (handed && !failed) {
                if (d->low_latency) {
                    // the picture runs fed by the writer side; the input goes on after its
                    // access unit once the writer side has written it all
                    wait_last_chunk(d);
                    mc_len = access_unit_length(in, pos, left);
                    const ZV_U8* rest = pos + mc_len;
                    if (in->is_ring && rest >= buf_end) rest -= in->buff_size;
                    const bool more = mc_len < left && has_slices(in, rest, left - mc_len);
                    if (more) VLOG_WARN("VdGrp=%d, low-latency input holds more than one picture", grp);
                    d->mc_tail = mc_len < left && !more ? rest : nullptr;
                }
                // the picture is on the hardware: the input goes on after its access unit
                d->hw_strm_pos_updated = 0;
                advance(mc_len);
                all_consumed = false;
            } else if (!failed && !all_consumed && !gathered) {
                if (!d->hw_strm_curr) {
                    VLOG_CR("VdGrp=%d, strm_tmp.strm_curr_pos == NULL", grp);
                    return DEC_PARAM_ERROR;
                }
                pos = d->hw_strm_curr;
                left = d->hw_strm_left;
                // more than 16 bytes after where the hardware ended the picture that are not
                // cabac_zero_words: the hardware stopped inside the slice data, the picture
                // failed and the input goes with it
                if (!d->b_mc && !d->tile_mode && left > 16 && !trailing_zero_words(in, pos, left, grp)) {
                    VLOG_ERR("VdGrp=%d, u64SeqNum:%lld, %u bytes after the picture's end", grp,
                             static_cast<long long>(d->zv_ep.u64SeqNum), left);
                    failed = true;
                    all_consumed = true;
                }
            }
            if (failed) {
                if (d->buffer_empty_pending != 1) st->slice_pending = 0;
                // a picture the hardware refused: dropped, or marked for the output side
                if (d->drop_error_pictures) HevcDropCurrentPicutre(d);
                else if (dpb->current_out) dpb->current_out->error_info = 1;
            }
            if (all_consumed) {
                d->hw_strm_pos_updated = 0;
                advance(left);
            }
            if (st->hrd_pending) {
                // the picture's bytes count for its access unit's arrival time
                st->hrd_au_bytes += pos >= picture_at ? static_cast<ZV_U32>(pos - picture_at)
                                                      : static_cast<ZV_U32>(pos + in->buff_size - picture_at);
            }
            ++d->pic_number;
            d->buffer_empty_pending = 0;
            if (HevcDpbPicture* cur = dpb->current_out) {
                cur->hw_cycles = GetDecRegister(d->regs, 1011);
                const ZV_U32 mbs = dpb->pic_width * dpb->pic_height / 256u;
                cur->cycles_per_unit = mbs ? cur->hw_cycles / mbs : 0;
                out->hw_cycles = cur->hw_cycles;
                out->pic_code_type = cur->pic_type;
                copy_user_data(cur->sei, in->user_data, cur->pic_type == 0 ? 1 : 0);
            }
            hand_vui(st, in);
            const ZV_U32 nal = st->cur_nal_unit.nal_unit_type;
            st->prev_pic_idr = nal == 19 || nal == 20 ? 1 : 0;
            if (d->zv_ep.stTransmit.u64PTS != ~0ull) {
                for (ZV_U32 c = 0; c < 3; ++c) {
                    if (!d->pp_units[c].enabled) continue;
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
    // An input that only held a RASL picture not to be shown: skipped on purpose, not an error.
    if (result == DEC_STRM_PROCESSED && st->rasl_skipped) result = DEC_NONREF_PIC_SKIPPED;
    out->u64Value = in->zv_ep.u64Value;
    {
        ZV_U32 consumed = pos >= in->stream ? static_cast<ZV_U32>(pos - in->stream)
                                            : static_cast<ZV_U32>(pos + in->buff_size - in->stream);
        if (consumed > in->data_len) consumed = in->data_len;
        out->strm_curr_pos = pos;
        out->strm_curr_bus_address = bus_of(in, pos);
        out->data_left = in->data_len - consumed;
        if (d->consume_all_input && result == DEC_PIC_DECODED) out->data_left = 0;
    }
    FinalizeOutputAll(&d->fb_list);
    if (d->b_mc && !handed && result != DEC_PENDING_FLUSH && out->data_left == 0 && !reported) {
        // the input of a picture on the hardware is reported by its ready callback
        if (d->mc_tail && d->mc_tail == in->stream) d->mc_tail = nullptr;  // its picture reports it
        else consumed_in_mc(d, in);
    }
    if (!d->b_mc || result == DEC_PIC_DECODED || result == DEC_PENDING_FLUSH) {
        VLOG_DBG("[CDC_BUF] VdGrp=%d, before HevcDecNextPictureInternal", grp);
        while (HevcDecNextPictureInternal(d) == 2) {
        }
    }
    if (result < 0 && result != DEC_NO_DECODING_BUFFER) VLOG_CR(" return_value:%d", static_cast<int>(result));
    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 4)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_DESTROY", grp);
        return abort_cleanup(d, result);
    }
    if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp);
        if (result == DEC_NO_BUFFER) {
            VLOG_NOTICE("VdGrp=%d, DEC_NO_BUFFER", grp);
            return DEC_ABORTED;
        }
    }
    if (d->abort) {
        VLOG_NOTICE(" dec_cont->abort:%d ", static_cast<int>(d->abort));
        return abort_cleanup(d, result);
    }
    VLOG_DBG("[CDC_BUF] VdGrp=%d, ->data_left=0x%x, return_value:0x%x %s", grp, out->data_left,
             static_cast<unsigned>(result), code_name(result));
    return result;
}

extern "C" ZV_S32 HevcDecNextPictureInternal(HevcDecContainer* d) {
    if (HevcCheckInstance(d) != DEC_OK) return 0;
    const int grp = grp_of(d);
    HevcStorage* st = &d->storage;
    HevcDpbOutPicture* o = HevcNextOutputPicture(st);
    if (!o) {
        VLOG_INFO("[CDC_BUF] VdGrp=%d, dpb_out == NULL", grp);
        return 0;
    }
    const bool pp = st->pp_enabled != 0;
    // The picture has left the DPB for the output side: its buffer slot no longer waits for
    // output (else every slot stays taken once the DPB's buffer count of pictures went out).
    if (pp && o->buffer_desc) HevcDpbClearOutUse(&st->dpb[0], o->buffer_desc->bus_address);
    HevcDecPicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.zv_ep = o->zv_ep;
    for (ZV_U32 c = 0; c < 3; ++c)
        VLOG_DBG("VdGrp=%d, VdChn=%d, u64SeqNum:%lld, ppFrmEnabled:%d", grp, static_cast<int>(c),
                 static_cast<long long>(pic.zv_ep.u64SeqNum), static_cast<int>(pic.zv_ep.ppFrmEnabled[c]));
    auto channel_on = [&](ZV_U32 c) { return pp && d->pp_units[c].enabled && o->zv_ep.ppFrmEnabled[c]; };
    pic.pic_info_a = o->pic_id;
    pic.pic_info_b = o->decode_id;
    pic.pic_info_c = o->pic_type;
    pic.pic_info_d = o->is_idr;
    pic.is_corrupted = o->error_info ? 1 : 0;
    pic.sei = o->sei;
    pic.cycles_per_mb = o->cycles_per_unit;
    const ZV_U32 w = o->pic_width, h = o->pic_height;
    if (pp) {
        pic.pp_output = 1;
        bool first = true;
        for (ZV_U32 c = 0; c < 3; ++c) {
            if (!channel_on(c)) continue;
            if (!o->pp_buffers[c]) {
                VLOG_INFO("[CDC_BUF] VdGrp=%d, VdChn=%d, pp_data[i] == NULL", grp, static_cast<int>(c));
                return 0;
            }
            const PpUnitIntConfig& u = d->pp_units[c];
            HevcChannelPicture& ch = pic.channel[c];
            const DwlLinearBuf& b = *o->pp_buffers[c];
            if (first) {
                pic.output_picture_virtual = reinterpret_cast<ZV_U64>(b.virtual_address) + u.luma_offset;
                pic.output_picture_bus = b.bus_address + u.luma_offset;
                first = false;
            }
            ch.output_format = TransUnitConfig2Format(&u);
            ch.pic_width = u.crop.enabled && !u.scale.enabled ? u.crop.width & ~1u : u.scale.width;
            ch.pic_height = u.crop.enabled && !u.scale.enabled ? u.crop.height & ~1u : u.scale.height;
            ch.pic_stride = u.ystride;
            ch.pic_stride_ch = u.cstride;
            ch.dpb_value = o->pp_info[c][0];
            ch.output = b;
            ZV_U32 chroma_bytes = 0;  // a compressing unit's own sizes
            PpUnitPlaneBytes(&u, ch.pic_stride, ch.pic_height, &ch.output.size, &chroma_bytes);
            if (!u.monochrome) {
                ch.chroma_size = chroma_bytes;
                ch.output_picture_chroma = reinterpret_cast<ZV_U64>(b.virtual_address) + u.chroma_offset;
                ch.output_picture_chroma_bus_address = b.bus_address + ch.output.size;
            }
            ch.OutPicChromaBlkId = 0;
            ch.chroma_qid = 0xFFFFFFFFu;
            ch.unit_value = u.pp_out_format;
        }
    } else {
        HevcChannelPicture& ch = pic.channel[0];
        const ZV_U32 bd = o->bit_depth_luma == 8 && o->bit_depth_chroma == 8 ? 8u : (d->out_8bit ? 8u : 10u);
        ch.output_format = d->use_video_compressor ? 7u : (bd == 8 ? (o->mono_chrome ? 39u : 14u)
                                                                   : (o->mono_chrome ? 40u : 15u));
        ch.pic_width = w;
        ch.pic_height = h;
        const ZV_U32 a = 8u << d->align_log2;
        ch.pic_stride = ((4u * w * bd + a - 1) / a * a) / 8u / 4u * 4u;
        ch.pic_stride_ch = ch.pic_stride;
        if (o->data) {
            ch.output = *o->data;
            pic.output_picture_virtual = reinterpret_cast<ZV_U64>(o->data->virtual_address);
            pic.output_picture_bus = o->data->bus_address;
            if (!o->mono_chrome) {
                ch.output_picture_chroma = pic.output_picture_virtual;
                ch.output_picture_chroma_bus_address = o->data->bus_address + h * ch.pic_stride / 4u;
            }
        }
        ch.chroma_qid = 0xFFFFFFFFu;
    }
    if (pic.output_picture_bus == 0) VLOG_ASSERT();
    HevcDecGetInfo(d, &pic.info);
    pic.info.pic_buff_size = st->dpb[0].tot_buffers;

    RasterBufferMgr* rbm = st->raster_buffer_mgr;
    const bool drop = (o->error_info && (d->error_flags & (1u << 17))) || o->zv_ep.stTransmit.u64PTS == ~0ull;
    if (drop) {
        VLOG_WARN("VdGrp=%d, frame skip_display:%d, or discard_error_pic:%d, before PopOutputPic, ref_buf_id:%d", grp,
                  o->zv_ep.stTransmit.u64PTS == ~0ull ? 1 : 0, o->error_info ? 1 : 0, static_cast<int>(o->mem_idx));
        for (ZV_U32 c = 0; c < 3; ++c) {
            if (!channel_on(c) || !o->pp_buffers[c] || !rbm) continue;
            VLOG_DBG("[DWF][CDC_BUF] VdGrp=%d, VdChn=%d, BlkId=0x%x, qid=%d, before RbmReturnPpBuffer", grp,
                     static_cast<int>(c), o->pp_buffers[c]->BlkId, o->pp_buffers[c]->qid);
            RbmReturnPpBuffer(rbm, o->pp_buffers[c], c);
        }
        release_sei(o->sei);
        ClearOutput(&d->fb_list, o->mem_idx);
        return 2;
    }
    bool queue = true;
    if (pp) {
        if (!rbm) queue = false;
        for (ZV_U32 c = 0; c < 3 && queue; ++c)
            if (channel_on(c) && !RbmIsIQFree(rbm, o->pp_buffers[c], c)) queue = false;
        for (ZV_U32 c = 0; c < 3 && queue; ++c) {
            if (!channel_on(c)) continue;
            RbmSetPpBufAsUsed(rbm, o->pp_buffers[c], c);
            VCDecBufferStatus s{o->pp_buffers[c], 1};
            const ZV_S32 rc = RbmSetIQStatus(rbm, &s, c);
            if (rc != 0) VLOG_CR("VdGrp=%d, ZV_RbmSetPpBufInfo failed! 0x%x", grp, static_cast<unsigned>(rc));
            pic.channel[c].output.BlkStatus = 4;
        }
    }
    if (o->sei)
        VLOG_DBG("[SEI]VdGrp=%d, sei_status(%d) = SEI_UNUSED, sei_param_num=%d", grp,
                 static_cast<int>(o->sei->sei_status), static_cast<int>(st->sei_param_num));
    release_sei(o->sei);
    if (queue) {
        for (ZV_U32 c = 0; c < 3; ++c) {
            pic.zv_ep.frame_abort[c] = channel_on(c) && d->frame_aborted == 1 ? 1 : 0;
            if (channel_on(c))
                VLOG_DBG("[CDC_BUF] VdGrp=%d VdChn=%d, mem_idx=%d, BlkId:0x%x, qid:%d, PushOutputPic", grp,
                         static_cast<int>(c), static_cast<int>(o->mem_idx), pic.channel[c].output.BlkId,
                         pic.channel[c].output.qid);
        }
        PushOutputPic(&d->fb_list, &pic, o->mem_idx);
    } else {
        VLOG_WARN("VdGrp=%d, picture %d not queued: its channel buffer is not free", grp, static_cast<int>(o->mem_idx));
    }
    if (!(d->ext_buffer_flags & 1u)) ClearOutput(&d->fb_list, o->mem_idx);
    return 2;
}

extern "C" ZV_S32 HevcDecNextPicture(HevcDecContainer* d, HevcDecPicture* picture) {
    if (!d || !picture) {
        VLOG_CR(" dec_inst or output picture is NULL");
        return DEC_PARAM_ERROR;
    }
    if (HevcCheckInstance(d) != DEC_OK) {
        VLOG_CR(" Decoder not initialized");
        return DEC_NOT_INITIALIZED;
    }
    const int grp = grp_of(d);
    if (d->eos_returned == 0 && d->dec_stat == HEVCDEC_EOS && IsOutputEmpty(&d->fb_list)) {
        VLOG_NOTICE("[EOF] VdGrp=%d, IsOutputEmpty is true, return DEC_END_OF_STREAM", grp);
        d->eos_returned = 1;
        d->dec_stat = HEVCDEC_INITIALIZED;
        return DEC_END_OF_STREAM;
    }
    d->eos_returned = 0;
    switch (PeekOutputPic(&d->fb_list, picture)) {
        case FB_PEEK_PICTURE:
            break;
        case FB_PEEK_ABORTED:
            VLOG_NOTICE("[EOF] VdGrp=%d, DEC_ABORTED", grp);
            return DEC_ABORTED;
        case FB_PEEK_FLUSHED:
            return DEC_FLUSHED;
        default:
            return 0;
    }
    if (picture->zv_ep.s32DecFrmRet != 0) {
        if (ZV_FreeId(&d->fb_list, picture->zv_ep.mem_id) != 0)
            VLOG_CR("VdGrp=%d, mem_id:%d", grp, static_cast<int>(picture->zv_ep.mem_id));
        return picture->zv_ep.s32DecFrmRet;
    }
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!picture->zv_ep.frame_abort[c]) continue;
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, Frame Abort, BlkId:0x%x, u64SeqNum:%lld", grp, static_cast<int>(c),
                    picture->channel[c].output.BlkId, static_cast<long long>(picture->zv_ep.u64SeqNum));
        picture->zv_ep.ppFrmEnabled[c] = 0;
    }
    return DEC_PIC_RDY;
}

extern "C" ZV_S32 HevcDecPictureConsumed(HevcDecContainer* d, const HevcDecPicture* picture, ZV_U32 chn) {
    if (!d || !picture) {
        VLOG_CR(" dec_inst or output picture is NULL");
        return DEC_PARAM_ERROR;
    }
    if (HevcCheckInstance(d) != DEC_OK) {
        VLOG_CR(" Decoder not initialized");
        return DEC_NOT_INITIALIZED;
    }
    const int grp = grp_of(d);
    if (chn >= 3) {
        VLOG_CR("VdGrp=%d, VdChn=%d chn is disabled!", grp, static_cast<int>(chn));
        return DEC_UNSUPPORTED;
    }
    const DwlLinearBuf& b = picture->channel[chn].output;
    if (b.bus_address == 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, invalid bus_address:0x%llx.", grp, static_cast<int>(chn),
                static_cast<unsigned long long>(b.bus_address));
        return DEC_PARAM_ERROR;
    }
    if (ZV_VdecGflag_NeedStop(static_cast<ZV_S32>(d->zv_ep.inst_id))) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp);
        return DEC_ABORTED;
    }
    HevcStorage* st = &d->storage;
    auto* sei = static_cast<HevcSeiParameters*>(picture->sei);
    if (!(d->ext_buffer_flags & 1u)) {
        RasterBufferMgr* rbm = st->raster_buffer_mgr;
        if (!b.BlkId || !rbm) return DEC_OK;
        VLOG_DBG("[DWF][CDC_BUF] VdGrp=%d, VdChn=%d, BlkId=0x%x, qid=%d, before RbmReturnPpBuffer", grp,
                 static_cast<int>(chn), b.BlkId, b.qid);
        const ZV_U32 rc = RbmReturnPpBuffer(rbm, &b, chn);
        // an aborted queue (group reset) keeps the buffer with the consumer: not an error
        if (rc == 0x7FFFFFFFu || rc == ZV_VDEC_INTER_ERR_ABORT) {
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, RbmReturnPpBuffer ABORT: BlkId=0x%x, qid=%d", grp, static_cast<int>(chn),
                        b.BlkId, b.qid);
            return DEC_ABORTED;
        }
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, ret:0x%x, RbmReturnPpBuffer ERROR: release failed!, BlkId=0x%x, qid=%d", grp,
                    static_cast<int>(chn), rc, b.BlkId, b.qid);
            return DEC_ERROR;
        }
        if (sei)
            VLOG_DBG("[SEI]VdGrp=%d, sei_status(%d) = SEI_UNUSED, sei_param_num=%d", grp,
                     static_cast<int>(sei->sei_status), static_cast<int>(st->sei_param_num));
        release_sei(sei);
        return DEC_OK;
    }
    HevcDpb* dpb = &st->dpb[0];
    for (ZV_U32 id = 0; id < dpb->tot_buffers && id < MAX_FRAME_BUFFER_NUMBER; ++id) {
        if (dpb->pic_buffers[id].bus_address != b.bus_address) continue;
        const ZV_U32 mem = GetIdByData(&d->fb_list, &dpb->pic_buffers[id]);
        if (mem != FB_NOT_VALID_ID) ClearOutput(&d->fb_list, mem);
        release_sei(sei);
        return DEC_OK;
    }
    VLOG_CR(" id:%d >= dpb->tot_buffers:%d", static_cast<int>(dpb->tot_buffers), static_cast<int>(dpb->tot_buffers));
    return DEC_PARAM_ERROR;
}

extern "C" ZV_S32 HevcDecEndOfStream(HevcDecContainer* d) {
    if (!d) return DEC_PARAM_ERROR;
    if (HevcCheckInstance(d) != DEC_OK) return DEC_NOT_INITIALIZED;
    pthread_mutex_lock(&d->protect_mutex);
    if (d->dec_stat == HEVCDEC_EOS) {
        pthread_mutex_unlock(&d->protect_mutex);
        return DEC_OK;
    }
    pthread_mutex_unlock(&d->protect_mutex);
    HevcMcWaitIdle(d);  // multi-core: every picture leaves the cores first
    if (d->asic_running) {
        // a picture left on the hardware by a buffer-empty stop: its data never came, so it
        // is given up and does not leave with the flush
        HevcAsicGiveUp(d);
        HevcDropCurrentPicutre(d);
        d->buffer_empty_pending = 0;
    }
    if (d->mc_gather_at) {
        // multi-core: a picture still waiting for the rest of its data, given up as one stopped
        // on a single core is; the inputs it holds go back
        DecrementDPBRefCount(&d->storage.dpb[0]);
        HevcDropCurrentPicutre(d);
        d->mc_gather_at = nullptr;
        VdecMcOrderGive(&d->mc_order, d->mc_held, d->stream_consumed_callback, d->stream_start,
                        d->stream_callback_arg);
        d->mc_held = 0;
        d->buffer_empty_pending = 0;
    }
    pthread_mutex_lock(&d->protect_mutex);
    HevcFlushBuffer(&d->storage);
    FinalizeOutputAll(&d->fb_list);
    while (HevcDecNextPictureInternal(d) == 2) {
    }
    d->dec_stat = HEVCDEC_EOS;
    VLOG_NOTICE("[EOF] VdGrp=%d PushOutputPic HEVCDEC_EOS", grp_of(d));
    PushOutputPic(&d->fb_list, nullptr, FB_NOT_VALID_ID);
    pthread_mutex_unlock(&d->protect_mutex);
    return DEC_OK;
}
