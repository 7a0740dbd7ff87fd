// HEVC NAL unit headers, access-unit boundaries and the part of the slice segment header the
// software needs (PPS id, type, POC LSBs, reference picture sets, active reference counts).
#include "hevc_internal.h"

using namespace hevc;

namespace {

// Parses a NAL unit from its two-byte header up to the active reference counts of a slice. The NAL
// header is read first; the boundary, PPS id and prior-picture checks then look ahead from the bit
// right after it without moving the caller's stream, so they have to run before the slice header
// is decoded. The PPS id found that way lets the caller pick the parameter sets which the slice
// header decoder takes. Null pointers give -1, while a failed read or a rejected value gives 1 and
// can leave the stream advanced and the outputs partly filled. What must survive from one NAL unit
// to the next is held in HevcParamStorage.
#define NEED(expr) \
    do {           \
        if (!(expr)) return 1; \
    } while (0)

bool is_irap(ZV_U32 t) { return t >= HEVC_NAL_BLA_W_LP && t <= 21; }

}  // namespace

extern "C" ZV_S32 HevcDecodeNalUnit(SwStreamData* s, HevcNalUnit* nal) {
    if (!s || !nal) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(nal));
        return -1;
    }
    if (s->bit_pos_in_word != 0) VLOG_ASSERT();
    ZV_U32 v;
    NEED(get_flag(s, &v));  // forbidden_zero_bit
    NEED(get_bits(s, 6, &nal->nal_unit_type));
    NEED(get_bits(s, 6, &v));  // nuh_layer_id
    NEED(get_bits(s, 3, &v));
    // The coded value is the temporal id plus one; a coded 0 is stored as 0 instead of wrapping
    // around.
    nal->temporal_id = v ? v - 1 : 0;
    return 0;
}

extern "C" ZV_S32 HevcCheckAccessUnitBoundary(const SwStreamData* s, const HevcNalUnit* nal, HevcParamStorage* st,
                                              ZV_U32* is_boundary) {
    if (!s || !nal || !st || !is_boundary) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<const void*>(nal));
        return -1;
    }
    const ZV_U32 t = nal->nal_unit_type;
    *is_boundary = 0;
    if (t == HEVC_NAL_EOS) {
        // Returns before prev_nal_unit is updated, so that field keeps describing the last slice
        // NAL unit.
        st->after_eos = 1;
        return 0;
    }
    // Type 21 (CRA) is left out on purpose of the range: the flag stays set for it, so a CRA
    // picture that follows an end of sequence can still be recognised.
    if (t <= 20) st->after_eos = 0;
    // Parameter sets, delimiters, prefix SEI and types 41 to 44 come ahead of a picture's slices,
    // so each one is reported as a boundary, even several in a row.
    if ((t >= HEVC_NAL_VPS && t <= HEVC_NAL_AUD) || t == HEVC_NAL_PREFIX_SEI || (t >= 41 && t <= 44)) {
        *is_boundary = 1;
    } else if (t <= 21) {
        // The first slice NAL unit counts as a boundary whatever its first bit says. Later ones do
        // so only when that bit, first_slice_segment_in_pic_flag, is 1.
        if (st->first_pic_flag) {
            st->first_pic_flag = 0;
            *is_boundary = 1;
        } else if (SwShowBits(s, 1) == 1) {
            *is_boundary = 1;
        }
        st->prev_nal_unit = *nal;
    }
    return 0;
}

extern "C" ZV_S32 HevcCheckPpsId(const SwStreamData* stream, ZV_U32* pps_id, ZV_U32 irap) {
    if (!stream || !pps_id) return -1;
    // Reading from a copy leaves the caller's position alone, so the slice header can still be
    // decoded from its start.
    SwStreamData s = *stream;
    ZV_U32 v;
    // IRAP slices carry no_output_of_prior_pics_flag between the first flag and the PPS id; a
    // wrong irap argument would shift the id by one bit.
    if (!get_flag(&s, &v) || (irap && !get_flag(&s, &v))) {
        VLOG_CR("SwGetBits(tmp_strm_data, 1) == END_OF_STREAM\n");
        return 1;
    }
    const ZV_S32 rc = HevcDecodeExpGolombUnsigned(&s, &v);
    if (rc != 0) {
        VLOG_CR("HevcDecodeExpGolombUnsigned ret:%d\n", static_cast<int>(rc));
        return rc;
    }
    if (v >= MAX_NUM_PIC_PARAM_SETS) {
        VLOG_CR("value:%d >= MAX_NUM_PIC_PARAM_SETS:%d\n", static_cast<int>(v), MAX_NUM_PIC_PARAM_SETS);
        return 1;
    }
    *pps_id = v;
    return 0;
}

// Peeks at the first two slice header bits and keeps the second: 11 gives 1, 10 gives 0. The
// result has meaning only for IRAP slices, since others have no such flag there.
extern "C" ZV_S32 HevcNoOutputOfPriorPics(ZV_U32* flag, const SwStreamData* s) {
    if (!flag || !s) return -1;
    *flag = SwShowBits(s, 2) & 1;
    return 0;
}

extern "C" ZV_S32 HevcDecodeSliceHeader(SwStreamData* s, HevcSliceHeader* h, HevcSeqParamSet* sps,
                                        const HevcPicParamSet* pps, const HevcNalUnit* nal) {
    if (!s || !h || !sps || !pps || !nal) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(h));
        return -1;
    }
    const ZV_U32 t = nal->nal_unit_type;
    if (t > 21) VLOG_ASSERT();
    // Fields that the stream omits rely on this zero fill, such as an index that is not coded
    // because there is just one candidate.
    std::memset(h, 0, sizeof(*h));
    ZV_U32 first, v;
    NEED(get_flag(s, &first));
    if (is_irap(t)) NEED(get_flag(s, &h->no_output_of_prior_pics_flag));
    NEED(get_ue(s, &h->pic_parameter_set_id));
    if (h->pic_parameter_set_id != pps->pic_parameter_set_id) {
        VLOG_ERR("slice_header->pic_parameter_set_id:%d != pic_param_set->pic_parameter_set_id:%d\n",
                 static_cast<int>(h->pic_parameter_set_id), static_cast<int>(pps->pic_parameter_set_id));
        return 1;
    }
    if (!first) {
        if (pps->dependent_slice_segments_enabled_flag) {
            NEED(get_flag(s, &h->dependent_slice_segment_flag));
            if (h->dependent_slice_segment_flag) return 1;
        }
        const ZV_U32 ctb = 1u << sps->log2_ctb_size;
        const ZV_U32 ctbs = ((sps->pic_width + ctb - 1) / ctb) * ((sps->pic_height + ctb - 1) / ctb);
        // 1920x1080 with 64x64 CTBs has 30 * 17 = 510 blocks and a 9-bit address. Nine bits reach
        // 511, hence the range check that follows.
        NEED(get_bits(s, ceil_log2(ctbs), &h->slice_segment_address));
        if (h->slice_segment_address >= ctbs) return 1;
    }
    NEED(skip_bits(s, pps->num_extra_slice_header_bits));
    NEED(get_ue(s, &h->slice_type));
    const ZV_U32 type = h->slice_type;
    // Types 5 to 7 are handled as 0 to 2: B, P and I.
    if (!(type <= 2 || (type >= 5 && type <= 7))) return 1;
    if (is_irap(t) && type != 2 && type != 7) {
        VLOG_CR("slice_type\n");
        return 1;
    }
    // poc_rps_bits: bits from pic_output_flag on, emulation-prevention bytes not counted
    const ZV_U32 start_bits = s->strm_buff_read_bits;
    const ZV_U32 saved_emul = s->emul_byte_count;
    // The count restarts at 0 so that finish() sees just the emulation bytes inside the measured
    // range. It then adds the earlier count back, so it must run once on each successful path.
    s->emul_byte_count = 0;
    auto finish = [&]() {
        const ZV_U32 emul = s->emul_byte_count;
        h->poc_rps_bits = s->strm_buff_read_bits - start_bits - 8 * emul;
        s->emul_byte_count = saved_emul + emul;
    };
    h->pic_output_flag = 1;
    if (pps->output_flag_present_flag) NEED(get_flag(s, &h->pic_output_flag));
    // IDR slices carry no POC LSBs or reference sets, so those fields stay zero and the rest of
    // the header is left unread.
    if (t == HEVC_NAL_IDR_W_RADL || t == HEVC_NAL_IDR_N_LP) {
        finish();
        h->num_ref_idx_l0_active = 0;
        return 0;
    }
    const ZV_U32 lsb_bits = ceil_log2(sps->max_pic_order_cnt_lsb);
    NEED(get_bits(s, lsb_bits, &h->slice_pic_order_cnt_lsb));
    NEED(get_flag(s, &h->short_term_ref_pic_set_sps_flag));
    const ZV_U32 nsets = sps->num_short_term_ref_pic_sets;
    if (h->short_term_ref_pic_set_sps_flag) {
        if (nsets == 0) return 1;
        // With 5 sets the index takes 3 bits and could say 5 to 7, which the next check rejects.
        if (nsets > 1) NEED(get_bits(s, ceil_log2(nsets), &h->short_term_ref_pic_set_idx));
        if (h->short_term_ref_pic_set_idx >= nsets) {
            VLOG_ERR("short_term_ref_pic_set_idx:%u >= num_short_term_ref_pic_sets:%u", h->short_term_ref_pic_set_idx,
                     nsets);
            return 1;
        }
        h->st_ref_pic_set = sps->st_ref_pic_set[h->short_term_ref_pic_set_idx];
    } else {
        // A set coded in the slice may be predicted from the SPS sets, so it is parsed in the slot
        // right behind them. This is why sps is not const, and the array needs room for nsets + 1
        // entries. The slot is cleared again before rc is tested, so a failed parse leaves nothing
        // behind.
        HevcStRefPicSet* scratch = &sps->st_ref_pic_set[nsets];
        std::memset(scratch, 0, sizeof(*scratch));
        const ZV_S32 rc = HevcDecodeShortTermRefPicSet(s, scratch, 1, nsets);
        h->st_ref_pic_set = *scratch;
        std::memset(scratch, 0, sizeof(*scratch));
        if (rc != 0) return 1;
        // An index equal to nsets marks a set that came from the slice itself.
        h->short_term_ref_pic_set_idx = nsets;
    }
    if (sps->long_term_ref_pics_present_flag) {
        if (sps->num_long_term_ref_pics_sps) NEED(get_ue(s, &h->num_long_term_sps));
        NEED(get_ue(s, &h->num_long_term_pics));
        // Each count is checked before the sum, so two huge values cannot wrap around to a small
        // total.
        if (h->num_long_term_sps > HEVC_MAX_LT_PICS || h->num_long_term_pics > HEVC_MAX_LT_PICS ||
            h->num_long_term_sps + h->num_long_term_pics > HEVC_MAX_LT_PICS ||
            h->num_long_term_sps > sps->num_long_term_ref_pics_sps) {
            VLOG_CR("num_long_term_ref_pics\n");
            return 1;
        }
        const ZV_U32 n = h->num_long_term_sps + h->num_long_term_pics;
        for (ZV_U32 i = 0; i < n; ++i) {
            // Entries chosen from the SPS come first and store only their index; poc_lsb_lt stays
            // 0 for them.
            if (i < h->num_long_term_sps) {
                if (sps->num_long_term_ref_pics_sps > 1)
                    NEED(get_bits(s, ceil_log2(sps->num_long_term_ref_pics_sps), &h->lt_idx_sps[i]));
                if (h->lt_idx_sps[i] >= sps->num_long_term_ref_pics_sps) {
                    VLOG_ERR("lt_idx_sps:%u >= num_long_term_ref_pics_sps:%u", h->lt_idx_sps[i],
                             sps->num_long_term_ref_pics_sps);
                    return 1;
                }
                h->used_by_curr_pic_lt_flag[i] = sps->used_by_curr_pic_lt_sps_flag[h->lt_idx_sps[i]];
            } else {
                NEED(get_bits(s, lsb_bits, &h->poc_lsb_lt[i]));
                NEED(get_flag(s, &h->used_by_curr_pic_lt_flag[i]));
            }
            NEED(get_flag(s, &h->delta_poc_msb_present_flag[i]));
            if (h->delta_poc_msb_present_flag[i]) NEED(get_ue(s, &h->delta_poc_msb_cycle_lt[i]));
            // MSB cycles are coded as differences and summed up here, restarting where the
            // explicit entries begin. With two SPS entries, coded values 1, 2, 3, 1 become 1, 3,
            // 3, 4.
            if (i != 0 && i != h->num_long_term_sps) h->delta_poc_msb_cycle_lt[i] += h->delta_poc_msb_cycle_lt[i - 1];
        }
    }
    // The measured range ends here; the flags below are read only to reach the reference counts.
    finish();
    if (sps->sps_temporal_mvp_enabled_flag) NEED(get_flag(s, &v));
    if (sps->sample_adaptive_offset_enabled_flag) {
        NEED(get_flag(s, &v));
        if (!sps->mono_chrome) NEED(get_flag(s, &v));
    }
    const bool b = type == 0 || type == 5;
    const bool p = type == 1 || type == 6;
    if (b || p) {
        ZV_U32 override_flag;
        NEED(get_flag(s, &override_flag));
        if (override_flag) {
            NEED(get_ue(s, &v));
            // The coded value is the count minus one, so at most 15 active references are accepted
            // per list.
            if (v > 14) {
                VLOG_ERR("num_ref_idx_l0_active_minus1:%u > 14", v);
                return 1;
            }
            h->num_ref_idx_l0_active = v + 1;
            if (b) {
                NEED(get_ue(s, &v));
                if (v > 14) {
                    VLOG_ERR("num_ref_idx_l1_active_minus1:%u > 14", v);
                    return 1;
                }
                h->num_ref_idx_l1_active = v + 1;
            }
        } else {
            h->num_ref_idx_l0_active = pps->num_ref_idx_l0_default_active;
            h->num_ref_idx_l1_active = pps->num_ref_idx_l1_default_active;
        }
    }
    // The PPS defaults above also fill list 1 for P slices, which do not use it.
    if (!b) h->num_ref_idx_l1_active = 0;
    return 0;
}
