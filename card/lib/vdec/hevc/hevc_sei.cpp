// HEVC VUI and HRD parameters of a sequence, SEI messages into per-picture records from a
// pool, and raw SEI payloads copied for the caller.
#include <new>

#include "hevc_internal.h"

using namespace hevc;

namespace {

// Fixed-length reads fail with -1, exp-Golomb reads with 1.
#define FIX(expr) \
    do {          \
        if (!(expr)) return -1; \
    } while (0)
// Both macros return from the function that uses them, and from the lambda alone when used inside
// one. In the SEI payload parsers -1 makes HevcDecodeSEIParameters give up the whole message list,
// while 1 drops just that payload. The do/while form lets them stand as the single statement of an
// unbraced if.
#define EG(expr) \
    do {         \
        if (!(expr)) return 1; \
    } while (0)

}  // namespace

// Reads the rate and size entries of one sub-layer, storing each coded value plus one, so a coded
// 0 becomes 1. The decoding-unit pair is in the stream just when sub_pic is set; reading it
// otherwise would shift all later fields. After a failure r holds the entries read so far.
extern "C" ZV_S32 HevcDecodeSubHrdParameters(SwStreamData* s, ZV_U32 cpb_cnt, ZV_U32 sub_pic,
                                             HevcSubHrdParameters* r) {
    if (!s || !r) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(r));
        return -1;
    }
    // The caller passes cpb_cnt_minus1 + 1, so 32 is the largest count a stream may ask for. The
    // check comes before the loop because cpb_cnt is its one bound on the array index.
    if (cpb_cnt > 32) return 1;
    for (ZV_U32 i = 0; i < cpb_cnt; ++i) {
        ZV_U32 v;
        EG(get_ue(s, &v));
        r->bit_rate_value[i] = v + 1;
        EG(get_ue(s, &v));
        r->cpb_size_value[i] = v + 1;
        if (sub_pic) {
            EG(get_ue(s, &v));
            r->cpb_size_du_value[i] = v + 1;
            EG(get_ue(s, &v));
            r->bit_rate_du_value[i] = v + 1;
        }
        FIX(get_flag(s, &r->cbr_flag[i]));
    }
    return 0;
}

// Parses the HRD block in stream order and hands the per-sub-layer tables to
// HevcDecodeSubHrdParameters. The delay lengths gathered here are bit widths: buffering_period and
// pic_timing later read their fields with them, so a wrong length here misplaces every field that
// follows there.
extern "C" ZV_S32 HevcDecodeHrdParameters(SwStreamData* s, ZV_U32 max_sub_layers, HevcHrdParameters* h) {
    if (!s || !h) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(h));
        return -1;
    }
    // Cleared before the layer count is checked, so a rejected count leaves zeros and not old
    // values. The loop below also relies on it: fields the stream omits must read as 0.
    std::memset(h, 0, sizeof(*h));
    if (max_sub_layers == 0 || max_sub_layers > HEVC_MAX_SUB_LAYERS) return 1;
    ZV_U32 v;
    FIX(get_flag(s, &h->nal_hrd_parameters_present_flag));
    FIX(get_flag(s, &h->vcl_hrd_parameters_present_flag));
    // Widths that hold when neither a NAL nor a VCL set is present. When one is, the coded values
    // replace them as value plus one: a coded 23 gives 24 bits again.
    h->initial_cpb_removal_delay_length = 24;
    h->au_cpb_removal_delay_length = 24;
    h->dpb_output_delay_length = 24;
    if (h->nal_hrd_parameters_present_flag || h->vcl_hrd_parameters_present_flag) {
        FIX(get_flag(s, &h->sub_pic_hrd_params_present_flag));
        if (h->sub_pic_hrd_params_present_flag) {
            FIX(get_bits(s, 8, &v));
            h->tick_divisor = v + 2;
            FIX(get_bits(s, 5, &v));
            h->du_cpb_removal_delay_increment_length = v + 1;
            FIX(get_flag(s, &h->sub_pic_cpb_params_in_pic_timing_sei_flag));
            FIX(get_bits(s, 5, &v));
            h->dpb_output_delay_du_length = v + 1;
        }
        FIX(get_bits(s, 4, &h->bit_rate_scale));
        FIX(get_bits(s, 4, &h->cpb_size_scale));
        if (h->sub_pic_hrd_params_present_flag) FIX(get_bits(s, 4, &h->cpb_size_du_scale));
        FIX(get_bits(s, 5, &v));
        h->initial_cpb_removal_delay_length = v + 1;
        FIX(get_bits(s, 5, &v));
        h->au_cpb_removal_delay_length = v + 1;
        FIX(get_bits(s, 5, &v));
        h->dpb_output_delay_length = v + 1;
    }
    ZV_S32 rc = 0;
    for (ZV_U32 i = 0; i < max_sub_layers; ++i) {
        FIX(get_flag(s, &h->fixed_pic_rate_general_flag[i]));
        // A rate that is fixed in general is also fixed within the sequence, so the flag is set to
        // 1 first and read from the stream just when the general flag is 0.
        h->fixed_pic_rate_within_cvs_flag[i] = 1;
        if (!h->fixed_pic_rate_general_flag[i]) FIX(get_flag(s, &h->fixed_pic_rate_within_cvs_flag[i]));
        if (h->fixed_pic_rate_within_cvs_flag[i]) {
            // The value is not kept, but it has to be read so that the next field starts at the
            // right bit.
            EG(get_ue(s, &v));
        } else {
            FIX(get_flag(s, &h->low_delay_hrd_flag[i]));
        }
        // With low delay set the count is not in the stream and stays 0 from the memset, which
        // makes cnt 1 below. A count above 31 is refused here, before it can become more than 32
        // table entries.
        if (!h->low_delay_hrd_flag[i]) {
            EG(get_ue(s, &h->cpb_cnt_minus1[i]));
            if (h->cpb_cnt_minus1[i] > 31) return 1;
        }
        HevcSubHrdParameters* sub = &h->sub_hrd[i];
        std::memset(sub, 0, sizeof(*sub));
        const ZV_U32 cnt = h->cpb_cnt_minus1[i] + 1;
        if (h->nal_hrd_parameters_present_flag)
            rc = HevcDecodeSubHrdParameters(s, cnt, h->sub_pic_hrd_params_present_flag, sub);
        if (h->vcl_hrd_parameters_present_flag) {
            // The VCL set follows the NAL set in the stream, so it is parsed even when it is not
            // wanted, to move past it. It is kept only when there is no NAL set: with both
            // present, sub_hrd holds the NAL values.
            HevcSubHrdParameters vcl{};
            rc = HevcDecodeSubHrdParameters(s, cnt, h->sub_pic_hrd_params_present_flag, &vcl);
            if (!h->nal_hrd_parameters_present_flag) *sub = vcl;
        }
        if (rc < 0) return rc;
    }
    return rc;
}

// Fills u from the stream, starting from defaults so that an absent group leaves usable values.
// Some fields are read into v and dropped, purely to keep the bit position. A failure returns at
// once with u partly filled.
extern "C" ZV_S32 HevcDecodeVuiParameters(SwStreamData* s, ZV_U32 max_sub_layers, HevcVuiParameters* u) {
    if (!s || !u) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(u));
        return -1;
    }
    std::memset(u, 0, sizeof(*u));
    // These are the standard's "unspecified" codes. They are set after the memset because 0 is not
    // the unspecified value for these fields, and they survive when no signal type or colour
    // description is sent.
    u->video_format = 5;
    u->colour_primaries = 2;
    u->transfer_characteristics = 2;
    u->matrix_coeffs = 2;
    ZV_U32 v;
    FIX(get_flag(s, &u->aspect_ratio_info_present_flag));
    if (u->aspect_ratio_info_present_flag) {
        FIX(get_bits(s, 8, &u->aspect_ratio_idc));
        // 255 is the extended aspect ratio code: width and height then follow explicitly. For
        // other codes sar_width and sar_height stay 0 and the ratio has to come from
        // aspect_ratio_idc.
        if (u->aspect_ratio_idc == 255) {
            FIX(get_bits(s, 16, &u->sar_width));
            FIX(get_bits(s, 16, &u->sar_height));
        }
    }
    FIX(get_flag(s, &u->overscan_info_present_flag));
    if (u->overscan_info_present_flag) FIX(get_flag(s, &u->overscan_appropriate_flag));
    FIX(get_flag(s, &u->video_signal_type_present_flag));
    if (u->video_signal_type_present_flag) {
        FIX(get_bits(s, 3, &u->video_format));
        FIX(get_flag(s, &u->video_full_range_flag));
        FIX(get_flag(s, &u->colour_description_present_flag));
        if (u->colour_description_present_flag) {
            FIX(get_bits(s, 8, &u->colour_primaries));
            FIX(get_bits(s, 8, &u->transfer_characteristics));
            FIX(get_bits(s, 8, &u->matrix_coeffs));
        }
    }
    FIX(get_flag(s, &u->chroma_loc_info_present_flag));
    if (u->chroma_loc_info_present_flag) {
        // The two chroma sample locations, for top and bottom field, are checked against their
        // range of 0 to 5 but not stored.
        EG(get_ue(s, &v));
        if (v > 5) return -1;
        EG(get_ue(s, &v));
        if (v > 5) return -1;
    }
    FIX(get_flag(s, &v));  // neutral_chroma_indication_flag
    FIX(get_flag(s, &v));  // field_seq_flag
    FIX(get_flag(s, &u->frame_field_info_present_flag));
    FIX(get_flag(s, &u->default_display_window_flag));
    // The four window offsets are read and dropped; the window is not applied or recorded beyond
    // its flag.
    if (u->default_display_window_flag)
        for (int i = 0; i < 4; ++i) EG(get_ue(s, &v));
    FIX(get_flag(s, &u->vui_timing_info_present_flag));
    if (u->vui_timing_info_present_flag) {
        FIX(get_bits(s, 32, &u->vui_num_units_in_tick));
        FIX(get_bits(s, 32, &u->vui_time_scale));
        FIX(get_flag(s, &u->vui_poc_proportional_to_timing_flag));
        if (u->vui_poc_proportional_to_timing_flag) EG(get_ue(s, &v));
        FIX(get_flag(s, &u->vui_hrd_parameters_present_flag));
        if (u->vui_hrd_parameters_present_flag) {
            (void)HevcDecodeHrdParameters(s, max_sub_layers, &u->hrd_parameters);
        } else {
            // The same widths HevcDecodeHrdParameters starts from, so the lengths match whether
            // the HRD block is missing or present without a NAL or VCL set.
            u->hrd_parameters.initial_cpb_removal_delay_length = 24;
            u->hrd_parameters.au_cpb_removal_delay_length = 24;
            u->hrd_parameters.dpb_output_delay_length = 24;
        }
    }
    FIX(get_flag(s, &u->bitstream_restriction_flag));
    return 0;
}

/* ---- SEI record pool ---- */

extern "C" ZV_S32 HevcPrepareCurrentSEIParameters(HevcSeiParameters** pool, HevcSeiParameters** current,
                                                  ZV_U32 count, ZV_U32 pic_id) {
    // *current must already point to a record, because its pic_id is compared next. A null one is
    // answered with 1, the same result as when no record is free.
    if (!pool || !current || count == 0 || !*current) return 1;
    // The current record already belongs to this picture, so it is kept: several SEI units of one
    // picture collect into one record.
    if ((*current)->pic_id == pic_id) return 0;
    if (count > HEVC_MAX_SEI_RECORDS) count = HEVC_MAX_SEI_RECORDS;
    for (ZV_U32 i = 0; i < count; ++i) {
        HevcSeiParameters* r = pool[i];
        // Claiming a record changes its status alone. Its old contents and pic_id stay until
        // HevcResetSEIParameters clears them for the new picture.
        if (r && r->sei_status == SEI_UNUSED) {
            r->sei_status = SEI_CURRENT;
            *current = r;
            VLOG_DBG("[SEI]VdGrp=%d, sei_status = SEI_CURRENT, sei_param_num=%d\n", 0, static_cast<int>(i));
            return 0;
        }
    }
    // No free record: *current is unchanged and still names another picture's record.
    // HevcAllocateSEIParameters can add one to the pool.
    return 1;
}

// Adds one zeroed record at the end of the pool and makes it current. The pool may grow past
// HEVC_SEI_POOL_FREE_LIMIT only while it is below `limit`, and never past HEVC_MAX_SEI_RECORDS. On
// failure the pool, *count and *current are unchanged.
extern "C" ZV_S32 HevcAllocateSEIParameters(HevcSeiParameters** pool, HevcSeiParameters** current, ZV_U32* count,
                                            ZV_U32 limit) {
    if (!pool || !current || !count) return 1;
    // the pool holds 102 records: beyond them a request fails as when none is free
    if ((*count >= HEVC_SEI_POOL_FREE_LIMIT && *count >= limit) || *count >= HEVC_MAX_SEI_RECORDS) {
        VLOG_DBG("SEI : No SEI_param is available.\n \n");
        return 1;
    }
    auto* r = static_cast<HevcSeiParameters*>(heap_alloc(sizeof(HevcSeiParameters)));
    if (!r) {
        VLOG_CR("SEI : Memory allocation failed.\n \n");
        return 1;
    }
    std::memset(r, 0, sizeof(*r));
    r->sei_status = SEI_CURRENT;
    r->sei_param_num = *count;
    // The zeroed pic_id would match picture 0, and both HevcPrepareCurrentSEIParameters and
    // HevcResetSEIParameters would then take the new record as already set up for it.
    r->pic_id = 0xFFFFFFFFu;
    pool[*count] = r;
    ++*count;
    *current = r;
    return 0;
}

// Clears a record for a new picture but keeps its pool identity and its user-data buffers, so
// these need not be allocated again. A second call with the same pic_id does nothing, which
// protects payloads already gathered for that picture.
extern "C" ZV_S32 HevcResetSEIParameters(HevcSeiParameters* r, ZV_U32 group, ZV_U32 pic_id) {
    if (!r) return 1;
    if (r->pic_id == pic_id) return 0;
    // Saved before the memset, which would otherwise lose the only pointers to the two buffers.
    // The used counts and ring indexes are deliberately not among them: at 0, new user data starts
    // at the front of each buffer.
    const ZV_U32 status = r->sei_status, num = r->sei_param_num;
    ZV_U8* reg = r->reg_data;
    ZV_U8* unreg = r->unreg_data;
    const ZV_U32 reg_cap = r->reg_data_capacity, unreg_cap = r->unreg_data_capacity;
    std::memset(r, 0, sizeof(*r));
    r->sei_status = status;
    r->sei_param_num = num;
    r->reg_data = reg;
    r->reg_data_capacity = reg_cap;
    r->unreg_data = unreg;
    r->unreg_data_capacity = unreg_cap;
    if (reg) std::memset(reg, 0, reg_cap);
    if (unreg) std::memset(unreg, 0, unreg_cap);
    VLOG_DBG("[SEI]VdGrp=%d, sei_status = %d, sei_param_num=%d\n", static_cast<int>(group), static_cast<int>(status),
             static_cast<int>(num));
    r->pic_id = pic_id;
    return 0;
}

// Frees the buffers before the record that points to them, then empties the pool. A `current`
// pointer the caller still holds refers to freed memory afterwards and must be dropped.
extern "C" ZV_VOID HevcFreeSEIParameters(HevcSeiParameters** pool, ZV_U32* count) {
    if (!pool || !count) return;
    for (ZV_U32 i = 0; i < *count && i < HEVC_MAX_SEI_RECORDS; ++i) {
        if (!pool[i]) continue;
        heap_free(pool[i]->reg_data);
        heap_free(pool[i]->unreg_data);
        heap_free(pool[i]);
        pool[i] = nullptr;
    }
    *count = 0;
}

/* ---- SEI messages ---- */

namespace {

// Result of one payload: 0 parsed, 1 failed (the next payload follows), -1 the data ended.
using Payload = ZV_S32;

const HevcSeqParamSet* sps_of(HevcSeqParamSet* const* sps, ZV_U32 id) { return id < HEVC_MAX_SPS ? sps[id] : nullptr; }

// *hrd is set only when the answer is true. It points into the SPS itself, so it is good only as
// long as that parameter set is neither freed nor overwritten.
bool hrd_of(const HevcSeqParamSet* sps, const HevcHrdParameters** hrd) {
    if (!sps || !sps->vui_parameters_present_flag || !sps->vui_parameters.vui_hrd_parameters_present_flag)
        return false;
    *hrd = &sps->vui_parameters.hrd_parameters;
    return true;
}

// Reads the initial removal delays with the widths from the SPS the payload names. The id is
// stored in the record as soon as it is known, because pic_timing and recovery_point find their
// SPS through it.
Payload buffering_period(SwStreamData* s, ZV_U32 tid, HevcSeiParameters* r, HevcSeqParamSet* const* spss) {
    ZV_U32 id, v;
    if (!get_ue(s, &id) || id >= HEVC_MAX_SPS || !spss[id]) return 1;
    r->bp_seq_parameter_set_id = static_cast<ZV_U8>(id);
    const HevcHrdParameters* h;
    if (!hrd_of(spss[id], &h)) return 1;
    // The flag is coded only without sub-picture parameters. Otherwise the record keeps what it
    // had, which is 0 after a reset.
    if (!h->sub_pic_hrd_params_present_flag) {
        FIX(get_flag(s, &v));
        r->irap_cpb_params_present_flag = static_cast<ZV_U8>(v);
    }
    if (r->irap_cpb_params_present_flag) {
        FIX(get_bits(s, h->au_cpb_removal_delay_length, &r->cpb_delay_offset));
        FIX(get_bits(s, h->dpb_output_delay_length, &r->dpb_delay_offset));
    }
    FIX(get_flag(s, &v));
    r->concatenation_flag = static_cast<ZV_U8>(v);
    FIX(get_bits(s, h->au_cpb_removal_delay_length, &v));
    r->au_cpb_removal_delay_delta = v + 1;
    // The temporal id picks the sub-layer whose CPB count applies; it is limited to the last entry
    // so that it cannot index past the array.
    const ZV_U32 t = tid < HEVC_MAX_SUB_LAYERS ? tid : HEVC_MAX_SUB_LAYERS - 1;
    const ZV_U32 cnt = h->cpb_cnt_minus1[t] + 1;
    const HevcSubHrdParameters& sub0 = h->sub_hrd[0];
    const bool alt = h->sub_pic_hrd_params_present_flag || r->irap_cpb_params_present_flag;
    // Reads one set of delay and offset pairs. NAL and VCL share the layout, so the lambda runs
    // once for each set present, NAL first as in the stream. Its result must be passed on, since
    // FIX leaves only the lambda.
    auto part = [&](ZV_U32* delay, ZV_U32* offset, ZV_U32* alt_delay, ZV_U32* alt_offset) -> Payload {
        const ZV_U32 len = h->initial_cpb_removal_delay_length;
        for (ZV_U32 i = 0; i < cnt && i < 32; ++i) {
            const ZV_U64 max = sub0.bit_rate_value[i] ? 90000ull * (sub0.cpb_size_value[i] / sub0.bit_rate_value[i]) : 0;
            FIX(get_bits(s, len, &delay[i]));
            if (delay[i] == 0 || delay[i] > max) return 1;
            FIX(get_bits(s, len, &offset[i]));
            if (alt) {
                FIX(get_bits(s, len, &alt_delay[i]));
                if (alt_delay[i] == 0 || alt_delay[i] > max) return 1;
                FIX(get_bits(s, len, &alt_offset[i]));
            }
        }
        return 0;
    };
    if (h->nal_hrd_parameters_present_flag) {
        const Payload p = part(r->nal_initial_cpb_removal_delay, r->nal_initial_cpb_removal_offset,
                               r->nal_initial_alt_cpb_removal_delay, r->nal_initial_alt_cpb_removal_offset);
        if (p) return p;
    }
    if (h->vcl_hrd_parameters_present_flag)
        return part(r->vcl_initial_cpb_removal_delay, r->vcl_initial_cpb_removal_offset,
                    r->vcl_initial_alt_cpb_removal_delay, r->vcl_initial_alt_cpb_removal_offset);
    return 0;
}

// Needs the SPS named by the record's buffering period; a freshly reset record names id 0 until
// one is parsed. Much of the payload is conditional on flags in that SPS, so the wrong SPS would
// misread the bits.
Payload pic_timing(SwStreamData* s, HevcSeiParameters* r, HevcSeqParamSet* const* spss) {
    const HevcSeqParamSet* sps = sps_of(spss, r->bp_seq_parameter_set_id);
    if (!sps || !sps->vui_parameters_present_flag) return 1;
    const HevcVuiParameters& vui = sps->vui_parameters;
    ZV_U32 v;
    if (!vui.frame_field_info_present_flag) {
        r->pic_struct = 0;
        r->duplicate_flag = 0;
        const HevcProfileTierLevel& p = sps->profile_tier_level;
        // Derives the scan type from the profile flags when it is not coded. Progressive only: 2 *
        // 1 - 1 = 1. Interlaced only: 2 * 0 - 0 = 0. Neither: 2. Both: -1, which is raised to 0
        // before the unsigned cast.
        const ZV_S32 scan = 2 * (1 - static_cast<ZV_S32>(p.general_interlaced_source_flag)) -
                            static_cast<ZV_S32>(p.general_progressive_source_flag);
        r->source_scan_type = static_cast<ZV_U8>(scan < 0 ? 0 : scan);
    } else {
        FIX(get_bits(s, 4, &v));
        if (v > 12) return 1;
        r->pic_struct = static_cast<ZV_U8>(v);
        FIX(get_bits(s, 2, &v));
        // The two-bit field can hold 3, which is reserved and is stored as 2, the unknown scan
        // type.
        r->source_scan_type = static_cast<ZV_U8>(v > 2 ? 2 : v);
        FIX(get_flag(s, &v));
        r->duplicate_flag = static_cast<ZV_U8>(v);
    }
    if (!vui.vui_hrd_parameters_present_flag) return 1;
    const HevcHrdParameters& h = vui.hrd_parameters;
    // Without a NAL or VCL set the payload carries no delays, so it is complete here and counts as
    // parsed.
    if (!h.nal_hrd_parameters_present_flag && !h.vcl_hrd_parameters_present_flag) return 0;
    FIX(get_bits(s, h.au_cpb_removal_delay_length, &v));
    r->au_cpb_removal_delay = v + 1;
    FIX(get_bits(s, h.dpb_output_delay_length, &r->pic_dpb_output_delay));
    if (h.sub_pic_hrd_params_present_flag) {
        FIX(get_bits(s, h.dpb_output_delay_du_length, &r->pic_dpb_output_du_delay));
        if (h.sub_pic_cpb_params_in_pic_timing_sei_flag) {
            ZV_U32 n;
            if (!get_ue(s, &n)) return 1;
            // the record holds 600 decoding units
            if (n >= HEVC_SEI_MAX_DU) return 1;
            r->num_decoding_units = static_cast<ZV_U16>(n + 1);
            FIX(get_flag(s, &v));
            r->du_common_cpb_removal_delay_flag = static_cast<ZV_U8>(v);
            if (v) {
                FIX(get_bits(s, h.du_cpb_removal_delay_increment_length, &v));
                r->du_common_cpb_removal_delay_increment = v + 1;
            }
            for (ZV_U32 i = 0; i <= n; ++i) {
                // The unit's NAL count is coded minus one, and the bound also keeps v + 1 within
                // the 16-bit field.
                if (!get_ue(s, &v) || v >= HEVC_SEI_MAX_DU) return 1;
                r->num_nalus_in_du[i] = static_cast<ZV_U16>(v + 1);
                // The last decoding unit has no increment in the stream. With n = 2 there are
                // three units, and increments are read for units 0 and 1.
                if (!r->du_common_cpb_removal_delay_flag && i < n) {
                    FIX(get_bits(s, h.du_cpb_removal_delay_increment_length, &v));
                    r->du_cpb_removal_delay_increment[i] = v + 1;
                }
            }
        }
    }
    return 0;
}

// Makes room for `need` more bytes in a user-data buffer (4 x the payload at a time).
bool grow(ZV_U8** data, ZV_U32* capacity, ZV_U32 used, ZV_U32 need) {
    // Relies on used never exceeding capacity; the unsigned difference would wrap otherwise and
    // report plenty of room.
    if (*data && *capacity - used >= need) return true;
    // Computed in 64 bits so that the limit is tested before narrowing. An empty buffer and a need
    // of 100 give 400 bytes; a full one of 400 with a need of 50 gives 600.
    const ZV_U64 cap = static_cast<ZV_U64>(*data ? *capacity : 0) + 4ull * need;
    if (cap > 0x10000000ull) return false;
    auto* n = static_cast<ZV_U8*>(heap_alloc(static_cast<ZV_U32>(cap)));
    if (!n) return false;
    std::memset(n, 0, static_cast<size_t>(cap));
    if (*data) std::memcpy(n, *data, used);
    // The old buffer is released only after its used bytes are copied. The failure returns above
    // leave it and its capacity as they were.
    heap_free(*data);
    *data = n;
    *capacity = static_cast<ZV_U32>(cap);
    return true;
}

// Stores the country code in a ring slot and appends the remaining bytes to one shared buffer,
// where payloads lie end to end; the slot's reg_payload_size counts its bytes. Room for all `size`
// bytes is made first, so the writes below need no check.
Payload user_data_registered(SwStreamData* s, ZV_U32 size, HevcSeiParameters* r) {
    if (size == 0) return 1;
    if (!grow(&r->reg_data, &r->reg_data_capacity, r->reg_data_used, size)) return 1;
    const ZV_U32 slot = r->reg_ring_index % HEVC_SEI_USER_RING;
    ZV_U32 v;
    FIX(get_bits(s, 8, &v));
    r->itu_t_t35_country_code[slot] = static_cast<ZV_U8>(v);
    // head counts the payload bytes used up by the country code, one or two. With a size of 10 and
    // a code of 0xFF, head is 2 and 8 bytes are appended.
    ZV_U32 head = 1;
    if (v == 0xFF) {
        if (size < 2) return 1;
        FIX(get_bits(s, 8, &v));
        r->itu_t_t35_country_code_extension_byte[slot] = static_cast<ZV_U8>(v);
        head = 2;
    }
    for (ZV_U32 i = head; i < size; ++i) {
        FIX(get_bits(s, 8, &v));
        r->reg_data[r->reg_data_used++] = static_cast<ZV_U8>(v);
        ++r->reg_payload_size[slot];
    }
    r->reg_ring_index = (slot + 1) % HEVC_SEI_USER_RING;
    return 0;
}

// Works like the registered kind, with a 16-byte UUID in front. A size of exactly 16 is valid and
// appends nothing; a smaller one is refused before `size` is used as the loop bound.
Payload user_data_unregistered(SwStreamData* s, ZV_U32 size, HevcSeiParameters* r) {
    if (size < 16) return 1;
    if (!grow(&r->unreg_data, &r->unreg_data_capacity, r->unreg_data_used, size)) return 1;
    const ZV_U32 slot = r->unreg_ring_index % HEVC_SEI_USER_RING;
    ZV_U32 v;
    for (int i = 0; i < 16; ++i) {
        FIX(get_bits(s, 8, &v));
        r->uuid_iso_iec_11578[slot][i] = static_cast<ZV_U8>(v);
    }
    for (ZV_U32 i = 16; i < size; ++i) {
        FIX(get_bits(s, 8, &v));
        r->unreg_data[r->unreg_data_used++] = static_cast<ZV_U8>(v);
        ++r->unreg_payload_size[slot];
    }
    r->unreg_ring_index = (slot + 1) % HEVC_SEI_USER_RING;
    return 0;
}

Payload recovery_point(SwStreamData* s, HevcSeiParameters* r, HevcSeqParamSet* const* spss) {
    ZV_S32 cnt;
    if (!get_se(s, &cnt)) return 1;
    const HevcSeqParamSet* sps = sps_of(spss, r->bp_seq_parameter_set_id);
    if (sps && sps->max_pic_order_cnt_lsb != 0) {
        // The count must lie within half the POC range on either side. With max_pic_order_cnt_lsb
        // = 256, -128 to 127 is accepted. The check is skipped when no SPS is found.
        const ZV_S32 half = static_cast<ZV_S32>(sps->max_pic_order_cnt_lsb / 2);
        if (cnt < -half || cnt >= half) return 1;
    }
    r->recovery_poc_cnt = static_cast<ZV_S16>(cnt);
    ZV_U32 v;
    FIX(get_flag(s, &v));
    r->exact_match_flag = static_cast<ZV_U8>(v);
    FIX(get_flag(s, &v));
    r->broken_link_flag = static_cast<ZV_U8>(v);
    return 0;
}

Payload active_parameter_sets(SwStreamData* s, HevcSeiParameters* r) {
    ZV_U32 v;
    FIX(get_bits(s, 4, &v));
    r->active_video_parameter_set_id = static_cast<ZV_U8>(v);
    FIX(get_flag(s, &v));
    r->self_contained_cvs_flag = static_cast<ZV_U8>(v);
    FIX(get_flag(s, &v));
    r->no_parameter_set_update_flag = static_cast<ZV_U8>(v);
    // Coded minus one: at most 15 here, so num_sps_ids is 1 to 16 and bounds the id loop below.
    if (!get_ue(s, &v) || v >= 16) return 1;
    r->num_sps_ids = static_cast<ZV_U8>(v + 1);
    for (ZV_U32 i = 0; i < r->num_sps_ids; ++i) {
        if (!get_ue(s, &v) || v >= 16) return 1;
        r->active_seq_parameter_set_id[i] = static_cast<ZV_U8>(v);
    }
    return 0;
}

Payload mastering_display(SwStreamData* s, HevcSeiParameters* r) {
    ZV_U32 v;
    for (int c = 0; c < 3; ++c) {
        FIX(get_bits(s, 16, &v));
        // Chromaticities are coded in steps of 0.00002, so 50000 stands for 1.0, the largest valid
        // coordinate. The three primaries keep their stream order.
        if (v > 50000) return 1;
        r->display_primaries_x[c] = static_cast<ZV_U16>(v);
        FIX(get_bits(s, 16, &v));
        if (v > 50000) return 1;
        r->display_primaries_y[c] = static_cast<ZV_U16>(v);
    }
    FIX(get_bits(s, 16, &v));
    if (v > 50000) return 1;
    r->white_point_x = static_cast<ZV_U16>(v);
    FIX(get_bits(s, 16, &v));
    if (v > 50000) return 1;
    r->white_point_y = static_cast<ZV_U16>(v);
    FIX(get_bits(s, 32, &r->max_display_mastering_luminance));
    FIX(get_bits(s, 32, &r->min_display_mastering_luminance));
    // A zero maximum, or a minimum not below the maximum, describes no luminance range. The values
    // are already in the record by then, so readers must go by mastering_display_present.
    if (r->max_display_mastering_luminance == 0 ||
        r->min_display_mastering_luminance >= r->max_display_mastering_luminance)
        return 1;
    return 0;
}

Payload content_light(SwStreamData* s, HevcSeiParameters* r) {
    ZV_U32 v;
    FIX(get_bits(s, 16, &v));
    r->max_content_light_level = static_cast<ZV_U16>(v);
    FIX(get_bits(s, 16, &v));
    r->max_pic_average_light_level = static_cast<ZV_U16>(v);
    return 0;
}

// Ties a payload type to its log name and to the record's flag, held as a member pointer so that
// one statement can set the flag for whichever type was parsed.
struct PayloadKind {
    ZV_U32 type;
    const char* name;
    ZV_U32 HevcSeiParameters::*flag;
};
const PayloadKind kPayloads[] = {
    {0, "buf_param", &HevcSeiParameters::buffering_period_present},
    {1, "pic_param", &HevcSeiParameters::pic_timing_present},
    {4, "userdatareg_param", &HevcSeiParameters::user_data_registered_present},
    {5, "userdataunreg_param", &HevcSeiParameters::user_data_unregistered_present},
    {6, "recovery_param", &HevcSeiParameters::recovery_point_present},
    {129, "activeps_param", &HevcSeiParameters::active_parameter_sets_present},
    {137, "masterdis_param", &HevcSeiParameters::mastering_display_present},
    {144, "light_param", &HevcSeiParameters::content_light_level_present},
};

// payloadType or payloadSize: 0xFF bytes summed, then the last byte.
bool read_sum(SwStreamData* s, ZV_U32* out) {
    // The bytes FF FF 0A give 255 + 255 + 10 = 520. The ceiling stops a long run of FF bytes from
    // overflowing the sum.
    ZV_U32 sum = 0, b;
    do {
        if (!get_bits(s, 8, &b)) return false;
        sum += b;
        if (sum > 0x00FFFFFFu) return false;
    } while (b == 0xFF);
    *out = sum;
    return true;
}

// Goes in 32-bit steps and then flushes the rest: 10 bytes are 32 + 32 + 16 bits. A remainder of 0
// succeeds without a flush.
bool skip_bytes(SwStreamData* s, ZV_U32 n) {
    while (n >= 4) {
        if (SwFlushBits(s, 32) != 0) return false;
        n -= 4;
    }
    return n == 0 || SwFlushBits(s, 8 * n) == 0;
}

}  // namespace

// Walks the messages of one SEI unit and sorts known payloads into r; unknown types are skipped by
// size. The result 0 means the walk reached the end, not that each payload parsed: the record's
// present flags tell that.
extern "C" ZV_S32 HevcDecodeSEIParameters(SwStreamData* s, ZV_U32 temporal_id, HevcSeiParameters* r,
                                          HevcSeqParamSet* const* sps) {
    if (!s) return -1;
    if (!r || !sps) return 1;
    do {
        ZV_U32 type, size;
        if (!read_sum(s, &type) || !read_sum(s, &size)) return -1;
        const PayloadKind* kind = nullptr;
        for (const PayloadKind& k : kPayloads)
            if (k.type == type) kind = &k;
        if (kind) {
            // The parser works on a copy of the reader, while the original moves on by exactly
            // `size` bytes below. A payload that fails early or leaves bytes unread therefore
            // cannot put the next message out of step.
            SwStreamData copy = *s;
            Payload p = 1;
            switch (type) {
                case 0: p = buffering_period(&copy, temporal_id, r, sps); break;
                case 1: p = pic_timing(&copy, r, sps); break;
                case 4: p = user_data_registered(&copy, size, r); break;
                case 5: p = user_data_unregistered(&copy, size, r); break;
                case 6: p = recovery_point(&copy, r, sps); break;
                case 129: p = active_parameter_sets(&copy, r); break;
                case 137: p = mastering_display(&copy, r); break;
                // Type 144 has no case of its own and lands here. A new row in kPayloads needs its
                // own case, or it would be parsed as content light data.
                default: p = content_light(&copy, r); break;
            }
            // Written for failures too, so when a type occurs twice in a picture the later payload
            // decides the flag.
            r->*(kind->flag) = p == 0;
            if (p == 0) {
                VLOG_DBG("SEI : %s(type = %d) decode successful \n\n", kind->name, static_cast<int>(type));
            } else {
                VLOG_DBG("SEI : %s(type = %d) decode failed \n\n", kind->name, static_cast<int>(type));
                if (p < 0) return -1;
            }
        }
        if (!skip_bytes(s, size)) return -1;
    } while (HevcMoreRbspData(s));
    return 0;
}

// Copies messages unparsed into the caller's buffer, each as a 4-byte header followed by its
// bytes. data[0] is the message counter, so out->used has to start at 1 or more, or the first
// header would overwrite it.
extern "C" ZV_S32 HevcGetSEIStreamDatas(SwStreamData* s, HevcSeiStreamBuffer* out) {
    if (!s || !s->strm_buff_base) return -1;
    if (!out || !out->data || out->capacity == 0) return 1;
    do {
        ZV_U32 type, size;
        if (!read_sum(s, &type) || !read_sum(s, &size)) return -1;
        // The mask has one bit per type: type 137 is bit 1 of byte 17. The test against 255 comes
        // first because it bounds that index.
        if (type > 255 || !(out->type_mask[type / 8] & (1u << (type % 8)))) return 1;
        ++out->data[0];
        if (out->used > out->capacity || out->capacity - out->used < 4 || size > 0xFFFF) return 1;
        ZV_U8* h = out->data + out->used;
        out->used += 4;
        // the payload as it stands in the buffer (emulation-prevention bytes included)
        const ZV_U64 left = (8ull * s->strm_data_size - s->strm_buff_read_bits) / 8;
        // Evaluated after the header's 4 bytes are taken. The bytes are copied from the buffer
        // directly, so the reader must stand on a byte boundary.
        const bool fits = size <= out->capacity - out->used && size <= left && s->bit_pos_in_word == 0;
        // The size is stored low byte first: 300 becomes 44 and 1. h[3] tells whether the bytes
        // follow; when it is 0 the next header comes directly after this one, although the size is
        // still given.
        h[0] = static_cast<ZV_U8>(type);
        h[1] = static_cast<ZV_U8>(size & 0xFF);
        h[2] = static_cast<ZV_U8>(size >> 8);
        h[3] = fits ? 1 : 0;
        if (fits) {
            const ZV_U64 base = static_cast<ZV_U64>(s->strm_curr_pos - s->strm_buff_base);
            for (ZV_U32 i = 0; i < size; ++i) {
                ZV_U64 o = base + i;
                // In a ring buffer the payload may run past the end and continue at the start, so
                // the offset wraps for each byte.
                if (s->is_rb && s->strm_buff_size) o %= s->strm_buff_size;
                out->data[out->used + i] = o < s->strm_buff_size ? s->strm_buff_base[o] : 0;
            }
            out->used += size;
        }
        if (!skip_bytes(s, size)) return -1;
    } while (HevcMoreRbspData(s));
    return 0;
}
