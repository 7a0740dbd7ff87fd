// HEVC video, sequence and picture parameter sets: profile_tier_level, scaling lists and
// short-term reference picture sets, the supported subset and its limits, storage and
// activation.
#include <algorithm>

#include "hevc_internal.h"

using namespace hevc;

namespace {

// Parses HEVC parameter sets from a bit reader into fixed records, then stores them by id and
// selects the active chain PPS, SPS, VPS. The parsers leave early through NEED when a read fails,
// and return 0 for success, 1 for stream data that is broken or outside the supported subset, and
// -1 for a null pointer. A parsed set has no effect until a store function copies it into its
// slot; activation then follows the ids from PPS to VPS. The active pointers refer to the slots
// themselves, so storing and activating must keep ids and pointers in step.
#define NEED(expr) \
    do {           \
        if (!(expr)) return 1; \
    } while (0)

// Table 7-6 in coding order: the 8x8 intra and inter defaults.
const ZV_U8 kDefaultIntra[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18,
                                 17, 18, 18, 17, 18, 21, 19, 20, 21, 20, 19, 21, 24, 22, 22, 24,
                                 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29, 31, 35, 35, 31,
                                 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
const ZV_U8 kDefaultInter[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18,
                                 18, 18, 18, 18, 18, 20, 20, 20, 20, 20, 20, 20, 24, 24, 24, 24,
                                 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28, 28, 28, 28, 28,
                                 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

// Up-right diagonal scan: raster position of the n-th coefficient of a size x size block.
struct DiagScan {
    // pos4 serves the 4x4 class; the three larger classes share pos8, because their matrices are
    // coded as 8x8 and scaled up.
    ZV_U8 pos4[16];
    ZV_U8 pos8[64];
    DiagScan() {
        fill(pos4, 4);
        fill(pos8, 8);
    }
    // Each diagonal runs from its lower left end to its upper right end. Positions outside the
    // block are stepped over without being stored, which handles the shorter diagonals past the
    // middle. For size 4 the output begins 0, 4, 1, 8, 5, 2.
    static void fill(ZV_U8* out, int size) {
        int i = 0, x = 0, y = 0;
        while (i < size * size) {
            while (y >= 0) {
                if (x < size && y < size) out[i++] = static_cast<ZV_U8>(y * size + x);
                --y;
                ++x;
            }
            y = x;
            x = 0;
        }
    }
};
// Filled once during static initialisation and only read after that.
const DiagScan kScan;

// The DC values of the two largest classes live behind the 16 coefficients of the first 4x4
// matrix, in bytes that the 4x4 data doesn't use. The 16x16 class takes bytes 16 to 21 and the
// 32x32 class bytes 22 and 23.
ZV_U8& dc_byte(HevcScalingLists* t, ZV_U32 size_id, ZV_U32 matrix_id) {
    return t->list[0][0][16 + (size_id == 2 ? matrix_id : 6 + matrix_id)];
}

void copy_default(HevcScalingLists* t, ZV_U32 size_id, ZV_U32 matrix_id) {
    if (size_id == 0) {
        std::memset(t->list[0][matrix_id], 16, 16);
        return;
    }
    // Matrices 0 to 2 are intra (one for each colour component) and 3 to 5 are inter.
    const ZV_U8* d = matrix_id < 3 ? kDefaultIntra : kDefaultInter;
    if (size_id == 3 && matrix_id == 1) d = kDefaultInter;  // the 32x32 class holds intra, inter
    // The default tables are in coding order while the lists are kept in raster order, so each
    // value goes through the scan.
    for (int n = 0; n < 64; ++n) t->list[size_id][matrix_id][kScan.pos8[n]] = d[n];
}

ZV_U32 matrices_of(ZV_U32 size_id) { return size_id == 3 ? 2 : 6; }

}  // namespace

// Sets the matrices of all four size classes to the defaults, as needed when an SPS enables
// scaling lists but carries no data of its own.
extern "C" ZV_VOID HevcDefaultScalingLists(HevcScalingLists* t) {
    if (!t) return;
    for (ZV_U32 size_id = 0; size_id < 4; ++size_id)
        for (ZV_U32 m = 0; m < matrices_of(size_id); ++m) copy_default(t, size_id, m);
}

// Fills the lists in coding order, smallest class first. Each matrix is a default, a copy of an
// earlier matrix of the same class, or a run of coded differences. A failure midway returns 1 and
// leaves the lists partly written.
extern "C" ZV_S32 HevcDecodeScalingListData(HevcScalingLists* t, SwStreamData* s) {
    if (!t || !s) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(t));
        return -1;
    }
    for (ZV_U32 size_id = 0; size_id < 4; ++size_id) {
        const ZV_U32 coefs = size_id == 0 ? 16 : 64;
        for (ZV_U32 m = 0; m < matrices_of(size_id); ++m) {
            ZV_U32 pred_mode;
            NEED(get_flag(s, &pred_mode));
            if (!pred_mode) {
                ZV_U32 d;
                NEED(get_ue(s, &d));
                // in the 32x32 class the two matrices are 0 and 1 (the standard's 0 and 3)
                if (d > m) return 1;
                // A distance of 0 can't refer to an earlier matrix, so the syntax uses it to
                // request the default.
                if (d == 0) {
                    copy_default(t, size_id, m);
                } else {
                    std::memcpy(t->list[size_id][m], t->list[size_id][m - d], coefs);
                    // The DC value isn't part of the 64 copied bytes and has to follow its matrix
                    // separately.
                    if (size_id >= 2) dc_byte(t, size_id, m) = dc_byte(t, size_id, m - d);
                }
                continue;
            }
            ZV_S32 next = 8;
            if (size_id >= 2) {
                ZV_S32 dc;
                NEED(get_se(s, &dc));
                // The range makes dc + 8 fall between 1 and 255, so it fits the byte and is never
                // zero.
                if (dc < -7 || dc > 247) return 1;
                // The DC value is also the starting prediction for the first coefficient; the
                // smaller classes start from 8.
                next = dc + 8;
                dc_byte(t, size_id, m) = static_cast<ZV_U8>(next);
            }
            const ZV_U8* pos = size_id == 0 ? kScan.pos4 : kScan.pos8;
            for (ZV_U32 n = 0; n < coefs; ++n) {
                ZV_S32 delta;
                NEED(get_se(s, &delta));
                if (delta < -128 || delta > 127) return 1;
                // Differences wrap modulo 256. From 8, a delta of -10 gives (8 - 10 + 256) % 256 =
                // 254; adding 256 first keeps the left operand from going negative, since delta is
                // at least -128.
                next = (next + delta + 256) % 256;
                t->list[size_id][m][pos[n]] = static_cast<ZV_U8>(next);
            }
        }
    }
    return 0;
}

// Reads the general profile fields only when profile_present is set, but the general level in
// either case. Sub-layer data covers the layers below the top one, whose values are the general
// ones.
extern "C" ZV_S32 HevcDecodeProfileTierLevel(SwStreamData* s, HevcProfileTierLevel* p, ZV_U32 profile_present,
                                             ZV_U32 max_sub_layers) {
    if (!s || !p) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(p));
        return -1;
    }
    // Zero must be refused here, because max_sub_layers - 1 below would wrap to a huge loop count.
    if (max_sub_layers == 0 || max_sub_layers > HEVC_MAX_SUB_LAYERS + 1) return 1;
    ZV_U32 v;
    if (profile_present) {
        NEED(get_bits(s, 2, &p->general_profile_space));
        NEED(get_flag(s, &p->general_tier_flag));
        NEED(get_bits(s, 5, &p->general_profile_idc));
        NEED(get_bits(s, 32, &p->general_profile_compatibility_flags));
        NEED(get_flag(s, &p->general_progressive_source_flag));
        NEED(get_flag(s, &p->general_interlaced_source_flag));
        NEED(get_flag(s, &p->general_non_packed_constraint_flag));
        NEED(get_flag(s, &p->general_frame_only_constraint_flag));
        // The 44 bits after the four source flags are read as 16 that are kept for the profile
        // check and 16 + 12 that are dropped. All of them must be consumed to reach the level.
        NEED(get_bits(s, 16, &p->general_constraint_bits));
        NEED(get_bits(s, 16, &v));
        NEED(get_bits(s, 12, &v));
    }
    NEED(get_bits(s, 8, &p->general_level_idc));
    const ZV_U32 subs = max_sub_layers - 1;
    ZV_U32 prof_present[8] = {0}, level_present[8] = {0};
    // The presence flags of all sub-layers come before the first sub-layer's data, so they are
    // collected in a loop of their own.
    for (ZV_U32 i = 0; i < subs; ++i) {
        NEED(get_flag(s, &prof_present[i]));
        NEED(get_flag(s, &level_present[i]));
    }
    // Once there is one sub-layer, the flag area is padded to eight pairs. With two sub-layers, 4
    // flag bits are followed by 6 x 2 padding bits, 16 in total.
    if (subs > 0)
        for (ZV_U32 i = subs; i < 8; ++i) NEED(get_bits(s, 2, &v));
    for (ZV_U32 i = 0; i < subs; ++i) {
        if (prof_present[i]) {
            NEED(get_bits(s, 2, &p->sub_layer_profile_space[i]));
            NEED(get_flag(s, &p->sub_layer_tier_flag[i]));
            NEED(get_bits(s, 5, &p->sub_layer_profile_idc[i]));
            NEED(get_bits(s, 32, &p->sub_layer_profile_compatibility_flags[i]));
            NEED(get_flag(s, &p->sub_layer_progressive_source_flag[i]));
            NEED(get_flag(s, &p->sub_layer_interlaced_source_flag[i]));
            NEED(get_flag(s, &p->sub_layer_non_packed_constraint_flag[i]));
            NEED(get_flag(s, &p->sub_layer_frame_only_constraint_flag[i]));
            // The same 44 constraint and reserved bits as in the general part, not kept for
            // sub-layers.
            NEED(skip_bits(s, 44));
        }
        if (level_present[i]) NEED(get_bits(s, 8, &p->sub_layer_level_idc[i]));
    }
    return 0;
}

// The slot must be element idx of an array whose earlier elements are already decoded, since a
// predicted set reads backwards from it. The result lists negative deltas first, nearest picture
// first, then positive ones, also nearest first.
extern "C" ZV_S32 HevcDecodeShortTermRefPicSet(SwStreamData* s, HevcStRefPicSet* slot, ZV_U32 in_slice_header,
                                               ZV_U32 idx) {
    if (!s || !slot) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(slot));
        return -1;
    }
    ZV_U32 inter = 0;
    // The first set has nothing to be predicted from, so the flag isn't in the stream for it.
    if (idx != 0) NEED(get_flag(s, &inter));
    if (inter) {
        ZV_U32 delta_idx = 1;
        if (in_slice_header) {
            ZV_U32 m1;
            NEED(get_ue(s, &m1));
            // Testing before adding 1 keeps a huge coded value from wrapping and bounds the step
            // back to the start of the array.
            if (m1 >= idx) return 1;
            delta_idx = m1 + 1;
        }
        if (delta_idx > idx) return 1;
        // In an SPS the reference is always the set just before this one; a slice header may name
        // one further back.
        const HevcStRefPicSet ref = *(slot - delta_idx);
        *slot = ref;
        ZV_U32 sign, abs_m1;
        NEED(get_flag(s, &sign));
        NEED(get_ue(s, &abs_m1));
        if (abs_m1 > 0x7FFF) return 1;
        // The magnitude is coded minus one, so sign 1 with value 0 means -1.
        const ZV_S32 delta_rps = sign ? -static_cast<ZV_S32>(abs_m1 + 1) : static_cast<ZV_S32>(abs_m1 + 1);
        const ZV_U32 num_delta = ref.num_negative_pics + ref.num_positive_pics;
        // The counts index ref.elem and bound the writes to out, so they are checked even though
        // they come from a stored record.
        if (num_delta > HEVC_MAX_RPS_ENTRIES) return 1;
        // One more than a record can hold, because the reference set's own picture can add an
        // entry to a full set.
        HevcRpsEntry out[HEVC_MAX_RPS_ENTRIES + 1];
        ZV_U32 n = 0;
        // The last pass, j == num_delta, stands for the picture that the reference set belonged
        // to. Its delta is delta_rps alone. With reference deltas -1 and -3 and delta_rps -1, the
        // candidates are -2, -4 and -1.
        for (ZV_U32 j = 0; j <= num_delta; ++j) {
            ZV_U32 used, use_delta = 1;
            NEED(get_flag(s, &used));
            // A picture that the current one doesn't use may still be kept for later ones; the
            // second flag tells that apart from dropping it.
            if (!used) NEED(get_flag(s, &use_delta));
            if (!use_delta) continue;
            out[n].delta_poc = delta_rps + (j < num_delta ? ref.elem[j].delta_poc : 0);
            out[n].used_by_curr_pic = used;
            ++n;
        }
        // a predicted set of 17 entries does not fit the record: a stream error
        if (n > HEVC_MAX_RPS_ENTRIES) {
            VLOG_ERR("VdGrp=%d, predicted short-term RPS of %u entries", static_cast<int>(group_of(s)), n);
            std::memset(slot, 0, sizeof(*slot));
            return 1;
        }
        // Sorting ascending and then reversing the front part gives the record order: -2, -4, -1,
        // 3 becomes -4, -2, -1, 3 and then -1, -2, -4, 3. Code that reads the positive part relies
        // on it starting at num_negative_pics.
        std::stable_sort(out, out + n,
                         [](const HevcRpsEntry& a, const HevcRpsEntry& b) { return a.delta_poc < b.delta_poc; });
        ZV_U32 neg = 0;
        while (neg < n && out[neg].delta_poc <= 0) ++neg;
        std::reverse(out, out + neg);
        std::memset(slot, 0, sizeof(*slot));
        slot->num_negative_pics = neg;
        slot->num_positive_pics = n - neg;
        for (ZV_U32 i = 0; i < n; ++i) slot->elem[i] = out[i];
        return 0;
    }
    ZV_U32 neg, pos;
    NEED(get_ue(s, &neg));
    if (neg > HEVC_MAX_RPS_ENTRIES) {
        slot->num_negative_pics = 0;
        return 1;
    }
    NEED(get_ue(s, &pos));
    // Both counts are limited singly before they are added, so the sum can't wrap.
    if (pos > HEVC_MAX_RPS_ENTRIES || neg + pos > HEVC_MAX_RPS_ENTRIES) {
        slot->num_negative_pics = 0;
        slot->num_positive_pics = 0;
        return 1;
    }
    slot->num_negative_pics = neg;
    slot->num_positive_pics = pos;
    ZV_S32 poc = 0;
    for (ZV_U32 i = 0; i < neg; ++i) {
        ZV_U32 d, used;
        NEED(get_ue(s, &d));
        // Caps each step at 32768, so the running sum stays far inside 32 bits.
        if (d > 0x7FFF) return 1;
        NEED(get_flag(s, &used));
        // Each value is the gap to the previous entry minus one: coded 0 then 1 gives deltas -1
        // and -3.
        poc -= static_cast<ZV_S32>(d + 1);
        slot->elem[i] = {poc, used};
    }
    // Positive deltas start again from the current picture, not from the last negative entry.
    poc = 0;
    for (ZV_U32 i = 0; i < pos; ++i) {
        ZV_U32 d, used;
        NEED(get_ue(s, &d));
        if (d > 0x7FFF) return 1;
        NEED(get_flag(s, &used));
        poc += static_cast<ZV_S32>(d + 1);
        slot->elem[neg + i] = {poc, used};
    }
    return 0;
}

namespace {

// If the ordering info isn't present for each sub-layer, the stream holds one triple, which goes
// to the top sub-layer. Lower entries then keep what the caller put there, so a reader that wants
// a value that is present in both cases must use index max_sub_layers - 1.
ZV_S32 sub_layer_ordering(SwStreamData* s, ZV_U32 present, ZV_U32 max_sub_layers, ZV_U32* dpb, ZV_U32* reorder,
                          ZV_U32* latency, bool raise) {
    for (ZV_U32 i = present ? 0 : max_sub_layers - 1; i < max_sub_layers; ++i) {
        NEED(get_ue(s, &dpb[i]));
        NEED(get_ue(s, &reorder[i]));
        NEED(get_ue(s, &latency[i]));
        // For an SPS, a buffer size below the reorder depth is raised to match: 2 with a reorder
        // depth of 4 becomes 4. A depth of 16 or more is not followed.
        if (raise && reorder[i] > dpb[i] && reorder[i] < 16) dpb[i] = reorder[i];
    }
    return 0;
}

}  // namespace

// Reads the VPS up to its timing fields and ignores what comes after them. The record is written
// directly, so after a nonzero return it is only partly filled and must not be stored.
extern "C" ZV_S32 HevcDecodeVideoParamSet(SwStreamData* s, HevcVideoParamSet* v) {
    if (!s || !v) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(v));
        return -1;
    }
    // HevcStoreVideoParamSet compares whole records with memcmp, so fields the stream leaves out
    // need a fixed value.
    std::memset(v, 0, sizeof(*v));
    ZV_U32 t;
    NEED(get_bits(s, 4, &v->vps_video_parameter_set_id));
    NEED(get_bits(s, 2, &t));
    NEED(get_bits(s, 6, &t));
    v->vps_max_layers = t + 1;
    NEED(get_bits(s, 3, &t));
    if (t > 6) {
        VLOG_CR("video_parameter_set_id\n");
        return 1;
    }
    v->vps_max_sub_layers = t + 1;
    NEED(get_flag(s, &v->vps_temporal_id_nesting_flag));
    NEED(get_bits(s, 16, &t));
    if (HevcDecodeProfileTierLevel(s, &v->profile_tier_level, 1, v->vps_max_sub_layers) != 0) return 1;
    NEED(get_flag(s, &v->vps_sub_layer_ordering_info_present_flag));
    NEED(sub_layer_ordering(s, v->vps_sub_layer_ordering_info_present_flag, v->vps_max_sub_layers,
                            v->vps_max_dec_pic_buffering_minus1, v->vps_max_num_reorder_pics,
                            v->vps_max_latency_increase_plus1, false) == 0);
    NEED(get_bits(s, 6, &v->vps_max_layer_id));
    NEED(get_ue(s, &t));
    if (t > 1023) {
        VLOG_CR("video_parameter_set_id\n");
        return 1;
    }
    v->vps_num_layer_sets = t + 1;
    // Set 0 isn't coded, hence the start at 1. Each further set has one flag per layer id from 0
    // to vps_max_layer_id, and these are skipped to reach the timing flag.
    for (ZV_U32 i = 1; i < v->vps_num_layer_sets; ++i) NEED(skip_bits(s, v->vps_max_layer_id + 1));
    NEED(get_flag(s, &v->vps_timing_info_present_flag));
    if (v->vps_timing_info_present_flag) {
        NEED(get_bits(s, 32, &v->vps_num_units_in_tick));
        NEED(get_bits(s, 32, &v->vps_time_scale));
    }
    return 0;
}

// Parses an SPS and refuses what lies outside the supported profiles and depths. A VUI that fails
// to parse doesn't fail the SPS: the function still returns 0 and the result is reported through
// vui_ok, which may be null. Without a VUI, vui_ok stays 0 as well.
extern "C" ZV_S32 HevcDecodeSeqParamSet(SwStreamData* s, HevcSeqParamSet* p, ZV_U32* vui_ok) {
    if (!s || !p) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(p));
        return -1;
    }
    // Cleared for the same whole-record comparison, here in HevcStoreSeqParamSet.
    std::memset(p, 0, sizeof(*p));
    if (vui_ok) *vui_ok = 0;
    ZV_U32 t;
    NEED(get_bits(s, 4, &p->vps_id));
    NEED(get_bits(s, 3, &t));
    p->max_sub_layers = t + 1;
    if (p->max_sub_layers > HEVC_MAX_SUB_LAYERS) {
        VLOG_CR("max_sub_layers\n");
        return 1;
    }
    NEED(get_flag(s, &p->sps_temporal_id_nesting_flag));
    HevcProfileTierLevel& ptl = p->profile_tier_level;
    if (HevcDecodeProfileTierLevel(s, &ptl, 1, p->max_sub_layers) != 0) return 1;
    if (ptl.general_profile_space != 0) return 1;
    // The first flag read lands in the top bit, so flag j sits at bit 31 - j; flag 1 is bit 30.
    const auto compat = [&](ZV_U32 j) { return (ptl.general_profile_compatibility_flags >> (31 - j)) & 1; };
    // A stream of another profile still passes if it declares itself compatible with profile 1, 2
    // or 3.
    const bool main_profiles = (ptl.general_profile_idc >= 1 && ptl.general_profile_idc <= 3) || compat(1) ||
                               compat(2) || compat(3);
    if (!main_profiles) {
        const ZV_U32 c = ptl.general_constraint_bits;
        const bool rext = ptl.general_profile_idc == 4 || compat(4);
        // A range extensions stream is taken only if its constraint bits promise at most 10 or 8
        // bits, at most 4:2:0 chroma, and intra coding. All three promises are needed.
        if (!rext || !(c & (HEVC_GCB_MAX_10BIT | HEVC_GCB_MAX_8BIT)) || !(c & HEVC_GCB_MAX_420) ||
            !(c & HEVC_GCB_INTRA))
            return 1;
    }
    NEED(get_ue(s, &p->seq_parameter_set_id));
    if (p->seq_parameter_set_id > 15) {
        VLOG_CR("seq_param_set_id\n");
        return 1;
    }
    NEED(get_ue(s, &p->chroma_format_idc));
    if (p->chroma_format_idc > 3) return 1;
    p->mono_chrome = p->chroma_format_idc == 0;
    if (p->chroma_format_idc == 3) NEED(get_flag(s, &p->separate_colour_plane_flag));
    NEED(get_ue(s, &p->pic_width));
    NEED(get_ue(s, &p->pic_height));
    // The 16-bit limit also keeps the rounding of the dimensions further down from overflowing.
    if (p->pic_width == 0 || p->pic_height == 0 || p->pic_width > 0xFFFF || p->pic_height > 0xFFFF) return 1;
    NEED(get_flag(s, &p->pic_cropping));
    if (p->pic_cropping) {
        NEED(get_ue(s, &p->conf_win_left_offset));
        NEED(get_ue(s, &p->conf_win_right_offset));
        NEED(get_ue(s, &p->conf_win_top_offset));
        NEED(get_ue(s, &p->conf_win_bottom_offset));
        // Signed 64-bit arithmetic lets the limit go negative instead of wrapping. With width 16
        // and right offset 16 the limit is -1, so even a left offset of 0 is refused.
        const ZV_S64 w = p->pic_width, h = p->pic_height;
        if (static_cast<ZV_S64>(p->conf_win_left_offset) > w - p->conf_win_right_offset - 1 ||
            static_cast<ZV_S64>(p->conf_win_top_offset) > h - p->conf_win_bottom_offset - 1) {
            VLOG_CR("pic_cropping\n");
            return 1;
        }
    }
    // both depths are kept before the check: the stream check reports a deep stream by them
    NEED(get_ue(s, &t));
    // The cap keeps a huge value from wrapping into a valid depth: 0xFFFFFFFE + 8 would come out
    // as 6. A coded 2 gives 10 bits, the deepest accepted.
    p->bit_depth_luma = t > 24 ? 32 : t + 8;
    NEED(get_ue(s, &t));
    p->bit_depth_chroma = t > 24 ? 32 : t + 8;
    if (p->bit_depth_luma > 10 || p->bit_depth_chroma > 10) return 1;
    NEED(get_ue(s, &t));
    if (t > 12) {
        VLOG_CR("log2_max_pic_order_cnt_lsb_minus4\n");
        return 1;
    }
    // With t from 0 to 12 this is a power of two from 16 to 65536. The order count code relies on
    // it as the wrap distance.
    p->max_pic_order_cnt_lsb = 1u << (t + 4);
    NEED(get_flag(s, &p->sub_layer_ordering_info_present_flag));
    NEED(sub_layer_ordering(s, p->sub_layer_ordering_info_present_flag, p->max_sub_layers,
                            p->max_dec_pic_buffering_minus1, p->max_num_reorder_pics, p->max_latency_increase_plus1,
                            true) == 0);
    NEED(get_ue(s, &t));
    if (t > 3) return 1;
    p->log2_min_coding_block_size = t + 3;
    NEED(get_ue(s, &t));
    if (t > 3) return 1;
    p->log2_ctb_size = p->log2_min_coding_block_size + t;
    // Dimensions are rounded up to whole minimum coding blocks; the mask works because cb is a
    // power of two. With cb 16, a height of 1080 becomes 1088. This has to wait until here because
    // the block size is coded after the dimensions.
    const ZV_U32 cb = 1u << p->log2_min_coding_block_size;
    p->pic_width = (p->pic_width + cb - 1) & ~(cb - 1);
    p->pic_height = (p->pic_height + cb - 1) & ~(cb - 1);
    // Accepts coding tree blocks of 16, 32 and 64 samples.
    if (p->log2_ctb_size < 4 || p->log2_ctb_size > 6) return 1;
    NEED(get_ue(s, &t));
    if (t > 3) return 1;
    p->log2_min_transform_block_size = t + 2;
    NEED(get_ue(s, &t));
    if (t > 3) return 1;
    p->log2_max_transform_block_size = p->log2_min_transform_block_size + t;
    // A transform can't be larger than the coding tree block, nor larger than 32x32.
    if (p->log2_max_transform_block_size > std::min<ZV_U32>(p->log2_ctb_size, 5)) return 1;
    NEED(get_ue(s, &p->max_transform_hierarchy_depth_inter));
    NEED(get_ue(s, &p->max_transform_hierarchy_depth_intra));
    if (p->max_transform_hierarchy_depth_inter > 4 || p->max_transform_hierarchy_depth_intra > 4) return 1;
    NEED(get_flag(s, &p->scaling_list_enabled_flag));
    if (p->scaling_list_enabled_flag) {
        NEED(get_flag(s, &p->sps_scaling_list_data_present_flag));
        if (p->sps_scaling_list_data_present_flag) {
            if (HevcDecodeScalingListData(&p->scaling_list, s) != 0) return 1;
        } else {
            HevcDefaultScalingLists(&p->scaling_list);
        }
    }
    NEED(get_flag(s, &p->amp_enabled_flag));
    NEED(get_flag(s, &p->sample_adaptive_offset_enabled_flag));
    NEED(get_flag(s, &p->pcm_enabled_flag));
    if (p->pcm_enabled_flag) {
        NEED(get_bits(s, 4, &t));
        // PCM samples can't be deeper than the decoded ones, so a larger coded depth is lowered to
        // the picture's depth.
        p->pcm_bit_depth_luma = std::min(t + 1, p->bit_depth_luma);
        NEED(get_bits(s, 4, &t));
        p->pcm_bit_depth_chroma = std::min(t + 1, p->bit_depth_chroma);
        NEED(get_ue(s, &t));
        if (t > 2) return 1;
        p->log2_min_pcm_coding_block_size = t + 3;
        NEED(get_ue(s, &t));
        if (t > 3) return 1;
        p->log2_max_pcm_coding_block_size = p->log2_min_pcm_coding_block_size + t;
        if (p->log2_max_pcm_coding_block_size > 5) return 1;
        NEED(get_flag(s, &p->pcm_loop_filter_disabled_flag));
    }
    NEED(get_ue(s, &p->num_short_term_ref_pic_sets));
    if (p->num_short_term_ref_pic_sets > HEVC_MAX_ST_RPS) return 1;
    // Sets must be decoded in ascending order in this one array, because set i may be predicted
    // from set i - 1.
    for (ZV_U32 i = 0; i < p->num_short_term_ref_pic_sets; ++i)
        if (HevcDecodeShortTermRefPicSet(s, &p->st_ref_pic_set[i], 0, i) != 0) return 1;
    NEED(get_flag(s, &p->long_term_ref_pics_present_flag));
    if (p->long_term_ref_pics_present_flag) {
        NEED(get_ue(s, &p->num_long_term_ref_pics_sps));
        if (p->num_long_term_ref_pics_sps > HEVC_MAX_LT_PICS) return 1;
        // The low part is coded with as many bits as its range needs: 8 bits for a range of 256.
        const ZV_U32 lsb_bits = ceil_log2(p->max_pic_order_cnt_lsb);
        for (ZV_U32 i = 0; i < p->num_long_term_ref_pics_sps; ++i) {
            NEED(get_bits(s, lsb_bits, &p->lt_ref_pic_poc_lsb_sps[i]));
            NEED(get_flag(s, &p->used_by_curr_pic_lt_sps_flag[i]));
        }
    }
    NEED(get_flag(s, &p->sps_temporal_mvp_enabled_flag));
    NEED(get_flag(s, &p->strong_intra_smoothing_enabled_flag));
    // The top sub-layer's entry is filled whether or not the lower ones were coded. A value of 0
    // still gives a buffer size of 1.
    const ZV_U32 top = p->max_dec_pic_buffering_minus1[p->max_sub_layers - 1];
    p->max_dpb_size = top ? top : 1;
    VLOG_DBG(" num_ref_frames, seq_param_set->max_dpb_size:%d\n", static_cast<int>(p->max_dpb_size));
    NEED(get_flag(s, &p->vui_parameters_present_flag));
    if (p->vui_parameters_present_flag) {
        const ZV_S32 rc = HevcDecodeVuiParameters(s, p->max_sub_layers, &p->vui_parameters);
        if (vui_ok) *vui_ok = rc == 0;
        return 0;  // the rest (extensions) is not read
    }
    // Without a VUI the record gets the values H.265 infers for absent fields, so users of the
    // colour description needn't test the presence flag.
    p->vui_parameters.video_format = 5;
    p->vui_parameters.colour_primaries = 2;
    p->vui_parameters.transfer_characteristics = 2;
    p->vui_parameters.matrix_coeffs = 2;
    ZV_U32 ext;
    NEED(get_flag(s, &ext));
    // Trailing bits follow directly only when there is no extension; extension data is left
    // unread.
    if (!ext) NEED(HevcRbspTrailingBits(s) == 0);
    return 0;
}

// Parses a PPS on its own, without looking at the SPS it names, which may arrive later. Checks
// that need picture dimensions are therefore made in HevcPpsTilesValid.
extern "C" ZV_S32 HevcDecodePicParamSet(SwStreamData* s, HevcPicParamSet* p) {
    if (!s || !p) {
        VLOG_CR("invalid pointer! %p\n\n", static_cast<void*>(p));
        return -1;
    }
    std::memset(p, 0, sizeof(*p));
    ZV_U32 t;
    NEED(get_ue(s, &p->pic_parameter_set_id));
    if (p->pic_parameter_set_id >= MAX_NUM_PIC_PARAM_SETS) {
        VLOG_CR("pic_parameter_set_id\n");
        return 1;
    }
    NEED(get_ue(s, &p->seq_parameter_set_id));
    if (p->seq_parameter_set_id >= HEVC_MAX_SPS) {
        VLOG_CR("seq_param_set_id\n");
        return 1;
    }
    NEED(get_flag(s, &p->dependent_slice_segments_enabled_flag));
    NEED(get_flag(s, &p->output_flag_present_flag));
    NEED(get_bits(s, 3, &p->num_extra_slice_header_bits));
    NEED(get_flag(s, &p->sign_data_hiding_enabled_flag));
    NEED(get_flag(s, &p->cabac_init_present_flag));
    NEED(get_ue(s, &t));
    p->num_ref_idx_l0_default_active = t + 1;
    NEED(get_ue(s, &t));
    p->num_ref_idx_l1_default_active = t + 1;
    // The tests for 0 catch a coded 0xFFFFFFFF, which wraps to 0 when 1 is added.
    if (p->num_ref_idx_l0_default_active > 15 || p->num_ref_idx_l1_default_active > 15 ||
        p->num_ref_idx_l0_default_active == 0 || p->num_ref_idx_l1_default_active == 0) {
        VLOG_CR("num_ref_idx_lx_default_active_minus1\n");
        return 1;
    }
    ZV_S32 st;
    NEED(get_se(s, &st));
    // Gives an initial QP from -12 to 51. The negative end is needed for 10-bit video, and the bit
    // depth isn't known here.
    if (st < -38 || st > 25) {
        VLOG_CR("pic_init_qp_minus26\n");
        return 1;
    }
    p->init_qp = 26 + st;
    NEED(get_flag(s, &p->constrained_intra_pred_flag));
    NEED(get_flag(s, &p->transform_skip_enabled_flag));
    NEED(get_flag(s, &p->cu_qp_delta_enabled_flag));
    if (p->cu_qp_delta_enabled_flag) {
        NEED(get_ue(s, &p->diff_cu_qp_delta_depth));
        if (p->diff_cu_qp_delta_depth > 3) return 1;
    }
    NEED(get_se(s, &p->pps_cb_qp_offset));
    NEED(get_se(s, &p->pps_cr_qp_offset));
    if (p->pps_cb_qp_offset < -12 || p->pps_cb_qp_offset > 12 || p->pps_cr_qp_offset < -12 ||
        p->pps_cr_qp_offset > 12)
        return 1;
    NEED(get_flag(s, &p->pps_slice_chroma_qp_offsets_present_flag));
    NEED(get_flag(s, &p->weighted_pred_flag));
    NEED(get_flag(s, &p->weighted_bipred_flag));
    NEED(get_flag(s, &p->transquant_bypass_enabled_flag));
    NEED(get_flag(s, &p->tiles_enabled_flag));
    NEED(get_flag(s, &p->entropy_coding_sync_enabled_flag));
    if (p->tiles_enabled_flag) {
        NEED(get_ue(s, &t));
        // Tested before adding 1, so the count can neither wrap nor pass the maximum.
        if (t >= HEVC_MAX_TILE_COLUMNS) return 1;
        p->num_tile_columns = t + 1;
        NEED(get_ue(s, &t));
        if (t >= HEVC_MAX_TILE_ROWS) return 1;
        p->num_tile_rows = t + 1;
        NEED(get_flag(s, &p->uniform_spacing_flag));
        if (!p->uniform_spacing_flag) {
            // The last column and row aren't coded: they take what remains of the picture, and
            // their array entries stay 0.
            for (ZV_U32 i = 0; i + 1 < p->num_tile_columns; ++i) {
                NEED(get_ue(s, &t));
                // Bounds each size, so that the sums in HevcPpsTilesValid can't overflow.
                if (t > 0xFFFF) return 1;
                p->column_width[i] = t + 1;
            }
            for (ZV_U32 i = 0; i + 1 < p->num_tile_rows; ++i) {
                NEED(get_ue(s, &t));
                if (t > 0xFFFF) return 1;
                p->row_height[i] = t + 1;
            }
        }
        NEED(get_flag(s, &p->loop_filter_across_tiles_enabled_flag));
    } else {
        // A picture without tiles is described as one uniform tile, so code that walks tiles needs
        // no special case.
        p->num_tile_columns = 1;
        p->num_tile_rows = 1;
        p->uniform_spacing_flag = 1;
    }
    NEED(get_flag(s, &p->pps_loop_filter_across_slices_enabled_flag));
    NEED(get_flag(s, &p->deblocking_filter_control_present_flag));
    if (p->deblocking_filter_control_present_flag) {
        NEED(get_flag(s, &p->deblocking_filter_override_enabled_flag));
        NEED(get_flag(s, &p->pps_deblocking_filter_disabled_flag));
        if (!p->pps_deblocking_filter_disabled_flag) {
            ZV_S32 b, c;
            NEED(get_se(s, &b));
            NEED(get_se(s, &c));
            if (b < -6 || b > 6 || c < -6 || c > 6) return 1;
            // The stream codes half the offset: a coded -6 to 6 becomes -12 to 12.
            p->beta_offset = 2 * b;
            p->tc_offset = 2 * c;
        }
    }
    NEED(get_flag(s, &p->pps_scaling_list_data_present_flag));
    // Without coded lists, scaling_list stays all zero, so check
    // pps_scaling_list_data_present_flag before using it.
    if (p->pps_scaling_list_data_present_flag && HevcDecodeScalingListData(&p->scaling_list, s) != 0) return 1;
    NEED(get_flag(s, &p->lists_modification_present_flag));
    NEED(get_ue(s, &t));
    if (t > 4) return 1;
    p->log2_parallel_merge_level = t + 2;
    NEED(get_flag(s, &p->slice_segment_header_extension_present_flag));
    ZV_U32 ext;
    NEED(get_flag(s, &ext));
    if (!ext) NEED(HevcRbspTrailingBits(s) == 0);
    return 0;
}

// Forgets the slot pointers without freeing them. On a storage that has held sets, call
// HevcFreeParamSets first or their memory leaks.
extern "C" ZV_VOID HevcInitParamStorage(HevcParamStorage* st) {
    if (!st) return;
    std::memset(st, 0, sizeof(*st));
    st->active_pps_id = HEVC_NO_PPS;
    st->active_sps_id = HEVC_NO_SPS;
    st->active_vps_id = HEVC_NO_SPS;
    st->old_sps_id = HEVC_NO_SPS;
    st->first_pic_flag = 1;
}

// Frees the sets and then clears the active pointers, which would otherwise refer to freed slots.
// Since slots are nulled too, a second call is harmless. old_sps_id and first_pic_flag keep their
// values.
extern "C" ZV_VOID HevcFreeParamSets(HevcParamStorage* st) {
    if (!st) return;
    for (auto*& p : st->sps) heap_free(p), p = nullptr;
    for (auto*& p : st->pps) heap_free(p), p = nullptr;
    for (auto*& p : st->vps) heap_free(p), p = nullptr;
    st->active_pps = nullptr;
    st->active_sps = nullptr;
    st->active_vps = nullptr;
    st->active_pps_id = HEVC_NO_PPS;
    st->active_sps_id = HEVC_NO_SPS;
    st->active_vps_id = HEVC_NO_SPS;
}

namespace {

// Allocates a slot on first use and reuses it later, so the address of a set stays the same when
// its content is replaced. A new slot isn't filled here; the caller must write the whole record.
template <typename T>
bool ensure_slot(T*& slot) {
    if (!slot) slot = static_cast<T*>(heap_alloc(sizeof(T)));
    return slot != nullptr;
}

}  // namespace

// Copies a parsed VPS into its slot, so the caller keeps ownership of v. Returns 0xFFFF if the
// slot can't be allocated and -1 for a null pointer or an id out of range.
extern "C" ZV_S32 HevcStoreVideoParamSet(HevcParamStorage* st, const HevcVideoParamSet* v) {
    if (!st || !v) return -1;
    const ZV_U32 id = v->vps_video_parameter_set_id;
    if (id >= HEVC_MAX_VPS) {
        VLOG_ASSERT();
        return -1;
    }
    // Must be taken before ensure_slot, after which the pointer is set in either case and the old
    // content can't be told from a new slot.
    const bool had = st->vps[id] != nullptr;
    if (!ensure_slot(st->vps[id])) return 0xFFFF;
    if (had && id == st->active_vps_id) {
        // Streams often repeat their parameter sets. An identical copy leaves the active chain
        // alone, so decoding goes on without waiting for an IRAP picture.
        if (std::memcmp(st->vps[id], v, sizeof(*v)) == 0) return 0;
        // The SPS and PPS in use were chosen through this VPS, so the whole chain is dropped. The
        // invalidated mark differs from HEVC_NO_PPS in its effect: HevcActivateParamSets then
        // accepts a new chain only at an IRAP picture.
        st->active_pps_id = HEVC_PPS_INVALIDATED;
        st->active_sps_id = HEVC_SPS_INVALIDATED;
        st->active_vps_id = HEVC_SPS_INVALIDATED;
        st->active_pps = nullptr;
        st->active_sps = nullptr;
        st->active_vps = nullptr;
    }
    *st->vps[id] = *v;
    return 0;
}

// Works like the VPS store, but a changed active SPS drops only itself and the PPS; the active VPS
// doesn't depend on it.
extern "C" ZV_S32 HevcStoreSeqParamSet(HevcParamStorage* st, const HevcSeqParamSet* p) {
    if (!st || !p) return -1;
    const ZV_U32 id = p->seq_parameter_set_id;
    if (id >= HEVC_MAX_SPS) {
        VLOG_ASSERT();
        return -1;
    }
    const bool had = st->sps[id] != nullptr;
    if (!ensure_slot(st->sps[id])) return 0xFFFF;
    if (had && id == st->active_sps_id) {
        if (std::memcmp(st->sps[id], p, sizeof(*p)) == 0) return 0;
        st->active_pps_id = HEVC_PPS_INVALIDATED;
        st->active_sps_id = HEVC_SPS_INVALIDATED;
        st->active_pps = nullptr;
        st->active_sps = nullptr;
    }
    *st->sps[id] = *p;
    return 0;
}

extern "C" ZV_S32 HevcStorePicParamSet(HevcParamStorage* st, const HevcPicParamSet* p) {
    if (!st || !p) return -1;
    const ZV_U32 id = p->pic_parameter_set_id;
    if (id >= MAX_NUM_PIC_PARAM_SETS) {
        VLOG_ASSERT();
        return -1;
    }
    if (!ensure_slot(st->pps[id])) return 0xFFFF;
    // Only a move to another SPS breaks the active chain. If the SPS stays the same, the copy
    // below changes the active PPS in place, and active_pps sees the new content at once. So don't
    // store a PPS while a picture is still being decoded with it.
    if (id == st->active_pps_id && p->seq_parameter_set_id != st->active_sps_id) {
        st->active_pps_id = HEVC_PPS_INVALIDATED;
        st->active_pps = nullptr;
    }
    *st->pps[id] = *p;
    return 0;
}

// Makes pps_id and the sets it refers to active. The whole chain is looked up before any state
// changes, so a missing set returns 1 and leaves the previous selection as it was.
extern "C" ZV_S32 HevcActivateParamSets(HevcParamStorage* st, ZV_U32 pps_id, ZV_U32 is_irap) {
    if (!st) return 1;
    if (pps_id >= MAX_NUM_PIC_PARAM_SETS) {
        VLOG_ASSERT();
        VLOG_CR("pps_id:%d, MAX_NUM_PIC_PARAM_SETS:%d\n", static_cast<int>(pps_id), MAX_NUM_PIC_PARAM_SETS);
        return 1;
    }
    const HevcPicParamSet* pps = st->pps[pps_id];
    if (!pps) {
        VLOG_WARN("storage->pps[pps_id:%d] == NULL\n", static_cast<int>(pps_id));
        return 1;
    }
    const ZV_U32 sps_id = pps->seq_parameter_set_id;
    const HevcSeqParamSet* sps = sps_id < HEVC_MAX_SPS ? st->sps[sps_id] : nullptr;
    if (!sps) {
        VLOG_ERR("storage->sps[storage->pps[pps_id:%d]->seq_parameter_set_id:%d] == NULL\n", static_cast<int>(pps_id),
                 static_cast<int>(sps_id));
        return 1;
    }
    const ZV_U32 vps_id = sps->vps_id;
    if (vps_id >= HEVC_MAX_VPS || !st->vps[vps_id]) {
        VLOG_ERR("storage->vps[storage->sps[storage->pps[pps_id:%d]->seq_parameter_set_id:%d]->vps_id:%d] == NULL\n",
                 static_cast<int>(pps_id), static_cast<int>(sps_id), static_cast<int>(vps_id));
        return 1;
    }
    if (st->active_pps_id != HEVC_NO_PPS) {
        // Comparing the id is enough, because the store functions replace active_pps_id when the
        // active SPS or VPS changes, or when the active PPS moves to another SPS.
        if (pps_id == st->active_pps_id) return 0;
        // Another PPS on the same SPS and VPS keeps dimensions and buffers, so it may take over at
        // any picture.
        if (sps_id == st->active_sps_id && vps_id == st->active_vps_id) {
            st->active_pps_id = pps_id;
            st->active_pps = st->pps[pps_id];
            return 0;
        }
        // A different SPS can change the picture size and the reference buffers, so it must wait
        // for an IRAP picture. The very first activation skips this test.
        if (!is_irap) {
            VLOG_CR("TRYING TO CHANGE SPS IN NON-IDR SLICE\n\n");
            return 1;
        }
    }
    // Keeps the previous id for comparison after the switch. It can also be a mark, if nothing was
    // active or the SPS had been invalidated.
    st->old_sps_id = st->active_sps_id;
    st->active_pps_id = pps_id;
    st->active_pps = st->pps[pps_id];
    st->active_sps_id = sps_id;
    st->active_sps = st->sps[sps_id];
    st->active_vps_id = vps_id;
    st->active_vps = st->vps[vps_id];
    return 0;
}

// Returns 0, meaning valid, as soon as one stored PPS has its SPS stored too. The VPS isn't looked
// at, so activation can still fail after this.
extern "C" ZV_S32 HevcValidParamSets(const HevcParamStorage* st) {
    if (!st) return 1;
    for (const HevcPicParamSet* p : st->pps)
        if (p && p->seq_parameter_set_id < HEVC_MAX_SPS && st->sps[p->seq_parameter_set_id]) return 0;
    return 1;
}

// Returns 0 if the tile layout fits the picture and 1 if not. It also returns 0 when there is
// nothing to check against: tiles off, or the SPS not stored yet. A layout accepted for that
// reason has to be checked again once the SPS is there.
extern "C" ZV_S32 HevcPpsTilesValid(const HevcParamStorage* st, const HevcPicParamSet* p) {
    if (!st || !p) return 1;
    if (!p->tiles_enabled_flag || p->seq_parameter_set_id >= HEVC_MAX_SPS || !st->sps[p->seq_parameter_set_id])
        return 0;
    const HevcSeqParamSet* sps = st->sps[p->seq_parameter_set_id];
    const ZV_U32 ctb = 1u << sps->log2_ctb_size;
    // Picture size in coding tree blocks, partial ones counted: 1920x1080 with 64-sample blocks is
    // 30 by 17.
    const ZV_U32 w = (sps->pic_width + ctb - 1) / ctb, h = (sps->pic_height + ctb - 1) / ctb;
    // Each tile needs at least one block in both directions, so 17 block rows allow no more than
    // 17 tile rows. For uniform spacing this is the whole check.
    if (p->num_tile_rows > h || p->num_tile_columns > w) return 1;
    if (!p->uniform_spacing_flag) {
        ZV_U32 sum = 0;
        for (ZV_U32 i = 0; i + 1 < p->num_tile_columns; ++i)
            if ((sum += p->column_width[i]) > w) return 1;
        sum = 0;
        for (ZV_U32 i = 0; i + 1 < p->num_tile_rows; ++i)
            if ((sum += p->row_height[i]) > h) return 1;
    }
    return 0;
}
