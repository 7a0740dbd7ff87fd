// Slice headers: each refusal with its line; redundant slices are refused silently.
#include <cstring>

#include "h264_slice_header.h"
#include "vdec_log.h"

namespace {

// Smallest n with 2^n >= max, so max 16 gives 4 bits, and max 0 or 1 gives 0 bits, which
// reader::u() then takes as "field absent". The cap at 31 keeps the shift defined for a 32-bit
// operand.
ZV_U32 bits_for(ZV_U32 max) {  // bits of a field whose values are below max (a power of two)
    ZV_U32 n = 0;
    while ((1u << n) < max && n < 31) ++n;
    return n;
}

// Thin wrapper over the bit reader: each read returns true on success and leaves its status in
// result, so callers can write "if (!r.ue(x)) return r.result". It holds only the stream pointer,
// so code that uses the same H264Stream directly shares its read position. Each real read
// overwrites result; an earlier failure is not remembered.
struct reader {
    H264Stream* s;
    ZV_U32 result = DARUDE_OK;
    bool ue(ZV_U32& v) {
        result = h264bsdDecodeExpGolombUnsigned(s, &v);
        if (result != DARUDE_OK) VLOG_WARN("h264bsdDecodeExpGolombUnsigned failed! ret:%d", static_cast<int>(result));
        return result == DARUDE_OK;
    }
    bool se(ZV_S32& v) {
        result = h264bsdDecodeExpGolombSigned(s, &v);
        if (result != DARUDE_OK) VLOG_WARN("h264bsdDecodeExpGolombSigned failed! ret:%d", static_cast<int>(result));
        return result == DARUDE_OK;
    }
    // Fixed-length field of n bits. A zero-width field yields 0 without touching the stream or
    // result. END_OF_STREAM comes back in band as a value and is turned into DARUDE_NOK here.
    bool u(ZV_U32 n, ZV_U32& v) {
        if (n == 0) {
            v = 0;
            return true;
        }
        v = h264bsdGetBits(s, n);
        result = v == END_OF_STREAM ? DARUDE_NOK : DARUDE_OK;
        return result == DARUDE_OK;
    }
};

// NAL type 5 is IDR by definition; for type 20 (the multiview slice extension) the NAL header's
// non_idr_flag decides. The answer selects whether idr_pic_id is present and which form of the
// reference marking syntax is parsed.
bool is_idr(const H264NalUnit* nal) { return nal->nal_unit_type == 5 || (nal->nal_unit_type == 20 && !nal->non_idr_flag); }

// Parses the reference marking syntax into m. An IDR picture carries just two flags; other
// pictures carry an optional list of operations ended by operation 0. Nothing is applied to the
// picture buffer here.
ZV_U32 dec_ref_pic_marking(reader& r, H264DecRefPicMarking& m, bool idr, ZV_U32 num_ref_frames) {
    if (idr) {
        if (!r.u(1, m.no_output_of_prior_pics_flag) || !r.u(1, m.long_term_reference_flag)) return r.result;
        // The IDR picture can't be kept as a long-term reference when the sequence allows no
        // reference frames.
        if (m.long_term_reference_flag && num_ref_frames == 0) {
            VLOG_CR("long_term_reference_flag");
            return DARUDE_NOK;
        }
        return DARUDE_OK;
    }
    // With the flag at 0 no operation list follows, and operation[0] keeps whatever the caller put
    // there (zero, the end mark, when called from h264bsdDecodeSliceHeader).
    if (!r.u(1, m.adaptive_ref_pic_marking_mode_flag)) return r.result;
    if (!m.adaptive_ref_pic_marking_mode_flag) return DARUDE_OK;
    // Cap on operations before the terminator. With num_ref_frames 1 the limit is 4: indices 0 to
    // 3 may hold operations, and a fifth non-zero one is refused.
    const ZV_U32 limit = 2 * (num_ref_frames + 1);
    ZV_U32 count[7] = {};
    for (ZV_U32 i = 0;; ++i) {
        ZV_U32 op = 0;
        if (!r.ue(op)) return r.result;
        if (op > 6) {
            VLOG_ERR("memory_management_control_operation:%d > 6", static_cast<int>(op));
            return DARUDE_NOK;
        }
        if (op == 0) {
            if (i < H264_MAX_MMCO) m.operation[i].memory_management_control_operation = 0;
            break;
        }
        // Testing i + 1 keeps the last array element free for the terminating 0, so a reader of
        // the list can stop at the end mark.
        if (i >= limit || i + 1 >= H264_MAX_MMCO) {
            VLOG_CR("Too many management operations");
            return DARUDE_NOK;
        }
        H264MemoryManagementOperation& o = m.operation[i];
        o.memory_management_control_operation = op;
        ++count[op];
        ZV_U32 v = 0;
        // The operand reads follow bitstream order. Operation 3 takes two operands, the picture
        // number difference first and then the long-term index, so these ifs can't be swapped or
        // made exclusive. Operation 5 has no operand.
        if (op == 1 || op == 3) {
            if (!r.ue(v)) return r.result;
            // The stored value is v + 1, which would wrap to 0 for this one input.
            if (v == 0xFFFFFFFFu) return DARUDE_NOK;
            o.difference_of_pic_nums = v + 1;
        }
        if (op == 2 && !r.ue(o.long_term_pic_num)) return r.result;
        if ((op == 3 || op == 6) && !r.ue(o.long_term_frame_idx)) return r.result;
        if (op == 4) {
            if (!r.ue(v)) return r.result;
            if (v > num_ref_frames) {
                VLOG_CR("max_long_term_frame_idx_plus1");
                return DARUDE_NOK;
            }
            // Coded as index plus 1: 0 means no long-term index is allowed and gets a marker of
            // its own, while 3 is stored as a highest index of 2.
            o.max_long_term_frame_idx = v == 0 ? H264_NO_LONG_TERM_FRAME_IDX : v - 1;
        }
    }
    // Operations 4, 5 and 6 may each occur once at most, and 5, which resets all references, can't
    // be combined with 1, 2 or 3, which act on single pictures.
    if (count[4] > 1 || count[5] > 1 || count[6] > 1 || (count[5] && (count[1] || count[2] || count[3])))
        return DARUDE_NOK;
    return DARUDE_OK;
}

// pred_weight_table: read and dropped; read errors are not acted on here.
void skip_pred_weight_table(reader& r, const H264SliceHeader& h, const H264SeqParamSet* sps) {
    // The values land in scratch variables; the reads matter because they move the stream to the
    // next header field. It needs the final active reference counts, as these set the number of
    // loop rounds.
    ZV_U32 v = 0;
    ZV_S32 w = 0;
    r.ue(v);
    // The chroma denominator and the per-entry chroma flag exist only when the sequence has
    // chroma, so both are tied to mono_chrome.
    if (!sps->mono_chrome) r.ue(v);
    const ZV_U32 lists = H264_IS_B_SLICE(h.slice_type) ? 2 : 1;
    for (ZV_U32 l = 0; l < lists; ++l) {
        const ZV_U32 n = l == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
        for (ZV_U32 i = 0; i < n; ++i) {
            ZV_U32 f = 0;
            if (!r.u(1, f)) return;
            if (f) {
                // One weight and one offset for luma; the chroma case below reads the same pair
                // for each of two components, hence four values.
                r.se(w);
                r.se(w);
            }
            if (sps->mono_chrome) continue;
            if (!r.u(1, f)) return;
            if (f)
                for (int k = 0; k < 4; ++k) r.se(w);
        }
    }
}

}  // namespace

extern "C" {

// Width of slice_group_change_cycle: Ceil(Log2(ceil(size / rate) + 1)). For 99 macroblocks and
// rate 10, n is 9 + 1 + 1 = 11, giving 4 bits. Rate 0 returns before the division.
ZV_U32 NumSliceGroupChangeCycleBits(ZV_U32 pic_size_in_mbs, ZV_U32 rate) {
    if (rate == 0 || rate > pic_size_in_mbs) {
        VLOG_ASSERT();
        if (rate == 0) return 0;
    }
    const ZV_U64 n = pic_size_in_mbs / rate + (pic_size_in_mbs % rate ? 1 : 0) + 1;
    ZV_U32 bits = 0;
    while ((1ull << bits) < n) ++bits;
    return bits;
}

// Reads the reordering commands for one reference list; a B slice needs one call per list, list 0
// first. Null pointers give END_OF_STREAM, a bad value DARUDE_NOK, and a failed read the reader's
// own status.
ZV_U32 RefPicListReordering(H264Stream* s, H264RefPicListReordering* list, ZV_U32 num_ref_idx_active,
                            ZV_U32 max_pic_num, ZV_U32 mvc) {
    if (!s || !list) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(list));
        return END_OF_STREAM;
    }
    if (num_ref_idx_active == 0 || max_pic_num == 0) VLOG_ASSERT();
    reader r{s};
    if (!r.u(1, list->ref_pic_list_reordering_flag)) return r.result;
    if (!list->ref_pic_list_reordering_flag) return DARUDE_OK;
    // Commands 4 and 5 carry view index differences and exist only in multiview slices; elsewhere
    // 3, the terminator, is the highest legal value.
    const ZV_U32 max_idc = mvc ? 5 : 3;
    for (ZV_U32 i = 0;; ++i) {
        ZV_U32 idc = 0;
        if (!r.ue(idc)) return r.result;
        if (idc > max_idc) {
            VLOG_CR("reordering_of_pic_nums_idc");
            return DARUDE_NOK;
        }
        // Tested before the command is stored and also for the terminator, so with 2 active
        // references the list must end by index 2.
        if (i > num_ref_idx_active || i > H264_MAX_REORDER_CMDS) {
            VLOG_ERR("VdGrp=%d, Too many reordering commands, i:%d > num_ref_idx_active:%d",
                     static_cast<int>(s->zv_ep.inst_id), static_cast<int>(i), static_cast<int>(num_ref_idx_active));
            return DARUDE_NOK;
        }
        H264RefPicListReorderingOperation& c = list->command[i];
        c.reordering_of_pic_nums_idc = idc;
        // The terminator is stored before leaving, so the command list carries its own end mark
        // and needs no separate count.
        if (idc == 3) break;
        ZV_U32 v = 0;
        if (idc <= 1) {
            if (!r.ue(v)) return r.result;
            // The coded value is the difference minus 1, so the accepted range 0 to max_pic_num -
            // 1 is stored as 1 to max_pic_num.
            if (v >= max_pic_num) {
                VLOG_CR("abs_diff_pic_num_minus1");
                return DARUDE_NOK;
            }
            c.abs_diff_pic_num = v + 1;
        } else if (idc == 2) {
            if (!r.ue(c.long_term_pic_num)) return r.result;
        } else {
            if (!r.ue(v)) return r.result;
            c.abs_diff_view_idx = v + 1;
        }
    }
    return DARUDE_OK;
}

// Parses one slice header in strict bitstream order, since many fields decide whether or how wide
// a later one is. sps and pps must be the sets this slice refers to. On any return but DARUDE_OK,
// h may be partly filled and the stream stands somewhere inside the header.
ZV_U32 h264bsdDecodeSliceHeader(H264Stream* s, H264SliceHeader* h, const H264SeqParamSet* sps,
                                const H264PicParamSet* pps, const H264NalUnit* nal) {
    if (!s || !h || !sps || !pps || !nal) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(h));
        return END_OF_STREAM;
    }
    if ((nal->nal_unit_type != 1 && nal->nal_unit_type != 5 && nal->nal_unit_type != 20) || !s->strm_buff_start) {
        VLOG_ASSERT();
        return DARUDE_NOK;
    }
    // Fields absent from the bitstream keep this zero, which later code relies on: field_pic_flag
    // for frame-only sequences, for example, or the deblocking offsets when the filter is off.
    std::memset(h, 0, sizeof(*h));
    reader r{s};
    const ZV_U32 size = sps->pic_width_in_mbs * sps->pic_height_in_mbs;
    const bool idr = is_idr(nal);
    ZV_U32 v = 0;
    if (!r.ue(h->first_mb_in_slice)) return r.result;
    if (h->first_mb_in_slice >= size) {
        VLOG_CR("first_mb_in_slice");
        return DARUDE_NOK;
    }
    if (!r.ue(h->slice_type)) return r.result;
    const ZV_U32 t = h->slice_type;
    // P and B slices need reference frames and can't occur in NAL type 5. A type 20 IDR slice may
    // still be P or B, because it can predict from another view.
    const bool inter_ok = nal->nal_unit_type != 5 && sps->num_ref_frames > 0;
    if (!(H264_IS_I_SLICE(t) || ((H264_IS_P_SLICE(t) || H264_IS_B_SLICE(t)) && inter_ok))) {
        VLOG_WARN("slice_type");
        return DARUDE_NOK;
    }
    if (!r.ue(h->pic_parameter_set_id)) return r.result;
    // Guards against parsing with the wrong parameter set, which would misread the conditional
    // fields that follow.
    if (h->pic_parameter_set_id != pps->pic_parameter_set_id) {
        VLOG_CR("pic_parameter_set_id");
        return DARUDE_NOK;
    }
    if (!r.u(bits_for(sps->max_frame_num), h->frame_num)) return r.result;
    if (!sps->frame_mbs_only_flag) {
        if (!r.u(1, h->field_pic_flag)) return r.result;
        if (h->field_pic_flag && !r.u(1, h->bottom_field_flag)) return r.result;
    }
    if (idr) {
        if (!r.ue(h->idr_pic_id)) return r.result;
        if (h->idr_pic_id > 65535) {
            VLOG_CR("idr_pic_id");
            return DARUDE_NOK;
        }
    }
    // The emulation prevention byte count restarts here so that it covers just the picture order
    // count fields, whose length is measured below.
    s->emul_byte_count = 0;
    const ZV_U32 poc_start = s->strm_buff_read_bits;
    if (sps->pic_order_cnt_type == 0) {
        if (!r.u(bits_for(sps->max_pic_order_cnt_lsb), h->pic_order_cnt_lsb)) return r.result;
        if (pps->bottom_field_pic_order_in_frame_present_flag && !h->field_pic_flag &&
            !r.se(h->delta_pic_order_cnt_bottom))
            return r.result;
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        if (!r.se(h->delta_pic_order_cnt[0])) return r.result;
        if (pps->bottom_field_pic_order_in_frame_present_flag && !h->field_pic_flag &&
            !r.se(h->delta_pic_order_cnt[1]))
            return r.result;
    }
    // Two lengths for the same span: bits consumed from the raw stream, and that figure less 8 for
    // each emulation prevention byte. With 24 bits consumed and one such byte they are 24 and 16.
    h->poc_length_with_epb = s->strm_buff_read_bits - poc_start;
    h->poc_length = h->poc_length_with_epb - 8 * s->emul_byte_count;
    if (pps->redundant_pic_cnt_present_flag) {
        if (!r.ue(v)) return r.result;
        if (v > 127) {
            VLOG_CR("redundant_pic_cnt");
            return DARUDE_NOK;
        }
        if (v > 0) return DARUDE_NOK;  // redundant slices are not decoded
    }
    if (H264_IS_B_SLICE(t) && !r.u(1, h->direct_spatial_mv_pred_flag)) return r.result;
    // Parameter set defaults come first; the override below replaces them. The l1 count is
    // replaced for B slices alone.
    h->num_ref_idx_l0_active = pps->num_ref_idx_l0_active;
    h->num_ref_idx_l1_active = pps->num_ref_idx_l1_active;
    if (H264_IS_P_SLICE(t) || H264_IS_B_SLICE(t)) {
        // Limit for the coded count minus 1: a field can address 32 references, a frame 16.
        const ZV_U32 max = h->field_pic_flag ? 31 : 15;
        if (!r.u(1, h->num_ref_idx_active_override_flag)) return r.result;
        if (h->num_ref_idx_active_override_flag) {
            if (!r.ue(v)) return r.result;
            if (v > max) {
                VLOG_CR("num_ref_idx_l0_active_minus1");
                return DARUDE_NOK;
            }
            h->num_ref_idx_l0_active = v + 1;
            if (H264_IS_B_SLICE(t)) {
                if (!r.ue(v)) return r.result;
                if (v > max) {
                    VLOG_ERR("num_ref_idx_l1_active_minus1, value:%d, p_slice_header->field_pic_flag:%d",
                             static_cast<int>(v), static_cast<int>(h->field_pic_flag));
                    return DARUDE_NOK;
                }
                h->num_ref_idx_l1_active = v + 1;
            }
        } else if (!h->field_pic_flag &&
                   (h->num_ref_idx_l0_active > 16 || (H264_IS_B_SLICE(t) && h->num_ref_idx_l1_active > 16))) {
            // Without an override the defaults apply as they are, and a default above 16 is usable
            // in field pictures only.
            VLOG_CR("num_ref_idx_active_override_flag");
            return DARUDE_NOK;
        }
        // Picture numbers run over twice the range in field decoding, because each frame
        // contributes two fields.
        const ZV_U32 max_pic_num = h->field_pic_flag ? 2 * sps->max_frame_num : sps->max_frame_num;
        const ZV_U32 mvc = nal->nal_unit_type == 20 ? 1 : 0;
        ZV_U32 res = RefPicListReordering(s, &h->ref_pic_list_reordering, h->num_ref_idx_l0_active, max_pic_num, mvc);
        if (res != DARUDE_OK) {
            VLOG_ERR("VdGrp=%d, RefPicListReordering failed! ret:%d", static_cast<int>(s->zv_ep.inst_id),
                     static_cast<int>(res));
            return res;
        }
        if (H264_IS_B_SLICE(t)) {
            res = RefPicListReordering(s, &h->ref_pic_list_reordering_l1, h->num_ref_idx_l1_active, max_pic_num, mvc);
            if (res != DARUDE_OK) {
                VLOG_CR("RefPicListReordering failed! ret:%d", static_cast<int>(res));
                return res;
            }
        }
    }
    // The table is present for weighted P slices and for explicit bi-prediction (idc 1). Skipping
    // it wrongly, or reading it when absent, would shift every later field.
    if ((pps->weighted_pred_flag && H264_IS_P_SLICE(t)) || (pps->weighted_bipred_idc == 1 && H264_IS_B_SLICE(t)))
        skip_pred_weight_table(r, *h, sps);
    // Marking syntax is present only in reference pictures. Its length is measured like the
    // picture order count span, without emulation prevention bytes.
    if (nal->nal_ref_idc) {
        s->emul_byte_count = 0;
        const ZV_U32 start = s->strm_buff_read_bits;
        const ZV_U32 res = dec_ref_pic_marking(r, h->dec_ref_pic_marking, idr, sps->num_ref_frames);
        if (res != DARUDE_OK) return res;
        h->dec_ref_pic_marking_length = s->strm_buff_read_bits - start - 8 * s->emul_byte_count;
    }
    if (pps->entropy_coding_mode_flag && !H264_IS_I_SLICE(t)) {
        if (!r.ue(h->cabac_init_idc) || h->cabac_init_idc > 2) {
            VLOG_WARN("cabac_init_idc");
            return DARUDE_NOK;
        }
    }
    if (!r.se(h->slice_qp_delta)) return r.result;
    const ZV_S32 qp = static_cast<ZV_S32>(pps->pic_init_qp) + h->slice_qp_delta;
    // The lower bound widens by 6 for each luma bit above 8: 8-bit video allows 0 to 51, 10-bit
    // allows -12 to 51.
    if (qp < -6 * static_cast<ZV_S32>(sps->bit_depth_luma - 8) || qp > 51) {
        VLOG_CR("slice_qp_delta");
        return DARUDE_NOK;
    }
    if (pps->deblocking_filter_control_present_flag) {
        if (!r.ue(h->disable_deblocking_filter_idc)) return r.result;
        if (h->disable_deblocking_filter_idc > 2) {
            VLOG_WARN("disable_deblocking_filter_idc");
            return DARUDE_NOK;
        }
        // Value 1 turns the filter off and no offsets are coded; 0 and 2 both carry the two
        // offsets, each limited to -6 to 6.
        if (h->disable_deblocking_filter_idc != 1) {
            if (!r.se(h->slice_alpha_c0_offset_div2)) return r.result;
            if (h->slice_alpha_c0_offset_div2 < -6 || h->slice_alpha_c0_offset_div2 > 6) {
                VLOG_CR("slice_alpha_c0_offset_div2");
                return DARUDE_NOK;
            }
            if (!r.se(h->slice_beta_offset_div2)) return r.result;
            if (h->slice_beta_offset_div2 < -6 || h->slice_beta_offset_div2 > 6) {
                VLOG_CR("slice_beta_offset_div2");
                return DARUDE_NOK;
            }
        }
    }
    // Only map types 3 to 5 evolve from picture to picture and so code a change cycle.
    if (pps->num_slice_groups > 1 && pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
        const ZV_U32 rate = pps->slice_group_change_rate;
        const ZV_U32 n = NumSliceGroupChangeCycleBits(size, rate);
        h->slice_group_change_cycle = h264bsdGetBits(s, n);
        // A width of 0 consumes no field, so its result isn't checked for end of stream.
        if (n && h->slice_group_change_cycle == END_OF_STREAM) {
            VLOG_CR("h264bsdGetBits return END_OF_STREAM");
            return DARUDE_NOK;
        }
        // The field's width admits more values than are legal. With 99 macroblocks and rate 10 the
        // 4 bits reach 15, but the highest valid cycle is 10.
        if (rate && h->slice_group_change_cycle > size / rate + (size % rate ? 1 : 0)) {
            VLOG_CR("slice_group_change_cycle");
            return DARUDE_NOK;
        }
    }
    return DARUDE_OK;
}

// Reads the first three header fields, enough to find the parameter sets before a full parse. The
// stream order is first_mb, slice_type, pps_id, unlike the parameter order. It advances s;
// h264bsdCheckPpsId is the variant that doesn't.
ZV_U32 h264ReadSlicePpsId(H264Stream* s, ZV_U32* first_mb, ZV_U32* pps_id, ZV_U32* slice_type) {
    if (!s || !first_mb || !pps_id || !slice_type) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    ZV_U32 r = h264bsdDecodeExpGolombUnsigned(s, first_mb);
    if (r == DARUDE_OK) r = h264bsdDecodeExpGolombUnsigned(s, slice_type);
    if (r == DARUDE_OK) r = h264bsdDecodeExpGolombUnsigned(s, pps_id);
    if (r != DARUDE_OK) return r;
    // Bounds the id so that it can index a table of H264_MAX_PPS entries; whether that set has
    // been received is not checked here.
    return *pps_id >= H264_MAX_PPS ? DARUDE_NOK : DARUDE_OK;
}

ZV_U32 h264bsdCheckPpsId(const H264Stream* s, ZV_U32* pps_id, ZV_U32* slice_type) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    // Reading from a copy leaves the caller's position and counters as they were, so the full
    // header can still be parsed from the start.
    H264Stream copy = *s;
    ZV_U32 first = 0;
    return h264ReadSlicePpsId(&copy, &first, pps_id, slice_type);
}

// Peeks at no_output_of_prior_pics_flag by skipping the fields before it on a copy of the stream.
// The walk fits IDR reference slices of type I: idr_pic_id is read unconditionally, and no P or B
// fields are expected. Its field order must stay in step with h264bsdDecodeSliceHeader.
ZV_U32 h264bsdCheckPriorPicsFlag(ZV_U32* flag, const H264Stream* s, const H264SeqParamSet* sps,
                                 const H264PicParamSet* pps) {
    if (!flag || !s || !sps || !pps) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(flag));
        return END_OF_STREAM;
    }
    H264Stream copy = *s;
    reader r{&copy};
    ZV_U32 v = 0, field = 0;
    ZV_S32 d = 0;
    // Skips first_mb_in_slice, slice_type and pic_parameter_set_id, then frame_num, whose width
    // comes from the sequence parameters.
    if (!r.ue(v) || !r.ue(v) || !r.ue(v) || !r.u(bits_for(sps->max_frame_num), v)) return DARUDE_NOK;
    if (!sps->frame_mbs_only_flag) {
        if (!r.u(1, field)) return DARUDE_NOK;
        if (field && !r.u(1, v)) return DARUDE_NOK;
    }
    if (!r.ue(v)) return DARUDE_NOK;  // idr_pic_id
    if (sps->pic_order_cnt_type == 0) {
        if (!r.u(bits_for(sps->max_pic_order_cnt_lsb), v)) return DARUDE_NOK;
        if (pps->bottom_field_pic_order_in_frame_present_flag && !field && !r.se(d)) return DARUDE_NOK;
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        if (!r.se(d)) return DARUDE_NOK;
        if (pps->bottom_field_pic_order_in_frame_present_flag && !field && !r.se(d)) return DARUDE_NOK;
    }
    if (pps->redundant_pic_cnt_present_flag && !r.ue(v)) return DARUDE_NOK;
    if (!r.u(1, v)) return DARUDE_NOK;
    *flag = v;
    return DARUDE_OK;
}

// Returns 1 when n is the second field of the frame begun by p: both are fields, of opposite
// parity, with a matching frame_num, a first field is pending, and the reference status didn't
// change. *pending carries state between calls, so calls must follow decoding order.
ZV_U32 h264bsdIsOppositeFieldPic(const H264SliceHeader* n, const H264SliceHeader* p, ZV_U32* pending,
                                 ZV_U32 prev_ref_frame_num, ZV_U32 nal_ref_idc_changed) {
    if (!n || !p || !pending) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(n));
        return END_OF_STREAM;
    }
    if ((n->frame_num == p->frame_num || n->frame_num == prev_ref_frame_num) && n->field_pic_flag &&
        p->field_pic_flag && n->bottom_field_flag != p->bottom_field_flag && *pending && !nal_ref_idc_changed) {
        *pending = 0;
        // The pair is complete, and pending was cleared so that a third field starts a new frame.
        // Otherwise pending is set when n is itself a field, which then waits for its partner, and
        // cleared when n is a frame.
        return 1;
    }
    *pending = n->field_pic_flag;
    return 0;
}

}  // extern "C"
