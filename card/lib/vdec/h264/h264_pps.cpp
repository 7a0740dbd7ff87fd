// Picture parameter sets: slice groups, reference counts, quantiser ranges and the optional
// 8x8 transform part with its scaling lists.
#include <cstring>

#include "dwl.h"
#include "h264_params.h"
#include "h264_params_internal.h"
#include "vdec_log.h"

namespace {

// One element: a failed read or an out-of-range value logs the element's name.
struct reader {
    // Borrowed from the caller; each read moves its position forward.
    H264Stream* s;
    // Status of the latest read, for the caller to return once a method gives false.
    ZV_U32 result = DARUDE_OK;
    // A stream error is kept as it came, while a readable value above max becomes DARUDE_NOK. v
    // may have been written even when false is returned, so test the result before using it.
    bool ue(ZV_U32& v, ZV_U32 max, const char* name) {
        result = h264bsdDecodeExpGolombUnsigned(s, &v);
        if (result == DARUDE_OK && v <= max) return true;
        if (result == DARUDE_OK) result = DARUDE_NOK;
        VLOG_CR("%s", name);
        return false;
    }
    bool se(ZV_S32& v, ZV_S32 lo, ZV_S32 hi, const char* name) {
        result = h264bsdDecodeExpGolombSigned(s, &v);
        if (result == DARUDE_OK && v >= lo && v <= hi) return true;
        if (result == DARUDE_OK) result = DARUDE_NOK;
        VLOG_CR("%s", name);
        return false;
    }
    // END_OF_STREAM doubles as the failure value of h264bsdGetBits and is left in v on failure. No
    // range is checked here, so callers test the value themselves.
    bool u(ZV_U32 n, ZV_U32& v) {
        v = h264bsdGetBits(s, n);
        result = v == END_OF_STREAM ? END_OF_STREAM : DARUDE_OK;
        return result == DARUDE_OK;
    }
};

// A count of 0 still requests one element, so callers can treat null as a failed allocation.
ZV_U32* alloc_array(ZV_U32 n) { return static_cast<ZV_U32*>(DWLcalloc(n ? n : 1, sizeof(ZV_U32))); }

}  // namespace

extern "C" {

// Reads the elements in bitstream order and returns at the first failure, leaving pps partly
// filled. Nothing is stored or checked against an SPS here; that is left to
// h264bsdStorePicParamSet and CheckPps.
ZV_U32 h264bsdDecodePicParamSet(H264Stream* s, H264PicParamSet* pps) {
    if (!s || !pps) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(pps));
        return END_OF_STREAM;
    }
    // Elements not coded in this PPS thus read as 0, and the array pointers as null.
    std::memset(pps, 0, sizeof(*pps));
    reader r{s};
    ZV_U32 v = 0;
    if (!r.ue(pps->pic_parameter_set_id, H264_MAX_PPS - 1, "pic_parameter_set_id")) return r.result;
    if (!r.ue(pps->seq_parameter_set_id, H264_MAX_SPS - 1, "seq_param_set_id")) return r.result;
    if (!r.u(1, pps->entropy_coding_mode_flag) || !r.u(1, pps->bottom_field_pic_order_in_frame_present_flag))
        return r.result;
    if (!r.ue(v, 7, "num_slice_groups_minus1")) return r.result;
    pps->num_slice_groups = v + 1;
    if (pps->num_slice_groups > 1) {
        if (!r.ue(pps->slice_group_map_type, 6, "slice_group_map_type")) return r.result;
        const ZV_U32 groups = pps->num_slice_groups;
        switch (pps->slice_group_map_type) {
        case 0:
            if (!(pps->run_length = alloc_array(groups))) return H264_MEMFAIL;
            for (ZV_U32 i = 0; i < groups; ++i) {
                // The limit stops one short of the 32-bit maximum, so adding 1 cannot wrap to 0.
                if (!r.ue(v, 0xFFFFFFFEu, "run_length_minus1")) return r.result;
                pps->run_length[i] = v + 1;
            }
            break;
        case 2:
            if (!(pps->top_left = alloc_array(groups - 1)) || !(pps->bottom_right = alloc_array(groups - 1)))
                return H264_MEMFAIL;
            // The last group takes what the rectangles leave, so 4 groups send 3 pairs.
            for (ZV_U32 i = 0; i + 1 < groups; ++i)
                if (!r.ue(pps->top_left[i], 0xFFFFFFFEu, "top_left") ||
                    !r.ue(pps->bottom_right[i], 0xFFFFFFFEu, "bottom_right"))
                    return r.result;
            break;
        case 3:
        case 4:
        case 5:
            if (!r.u(1, pps->slice_group_change_direction_flag)) return r.result;
            if (!r.ue(v, 0xFFFFFFFEu, "slice_group_change_rate_minus1")) return r.result;
            pps->slice_group_change_rate = v + 1;
            break;
        case 6: {
            // Caps the map at 65536 entries before memory is allocated for it.
            if (!r.ue(v, 65535, "pic_size_in_map_units_minus1")) return r.result;
            pps->pic_size_in_map_units = v + 1;
            if (!(pps->slice_group_id = alloc_array(pps->pic_size_in_map_units))) return H264_MEMFAIL;
            // Finds the smallest width that can hold the group numbers: 2 groups need 1 bit, 5 to
            // 8 groups need 3.
            ZV_U32 bits = 0;
            while ((1u << bits) < groups) ++bits;
            for (ZV_U32 i = 0; i < pps->pic_size_in_map_units; ++i) {
                if (!r.u(bits, v)) return r.result;
                // The bit width may allow more than there are groups: with 5 groups, 3 bits can
                // also code 5 to 7, which are refused.
                if (v >= groups) {
                    VLOG_CR("slice_group_id");
                    return DARUDE_NOK;
                }
                pps->slice_group_id[i] = v;
            }
            break;
        }
        // Map type 1 carries no further data.
        default: break;
        }
    }
    if (!r.ue(v, 31, "num_ref_idx_l0_active_minus1")) return r.result;
    pps->num_ref_idx_l0_active = v + 1;
    if (!r.ue(v, 31, "num_ref_idx_l1_active_minus1")) return r.result;
    pps->num_ref_idx_l1_active = v + 1;
    if (!r.u(1, pps->weighted_pred_flag) || !r.u(2, pps->weighted_bipred_idc)) return r.result;
    // Two bits can also code 3, which has no meaning in H.264.
    if (pps->weighted_bipred_idc > 2) {
        VLOG_CR("weighted_bipred_idc");
        return DARUDE_NOK;
    }
    ZV_S32 q = 0;
    // Adding 26 gives -12 to 51; the values below 0 belong to higher luma bit depths.
    if (!r.se(q, -38, 25, "pic_init_qp_minus26")) return r.result;
    pps->pic_init_qp = static_cast<ZV_U32>(q + 26);
    // Read and range-checked to move past the element; the value itself is not kept.
    if (!r.se(q, -26, 25, "pic_init_qs_minus26")) return r.result;
    if (!r.se(pps->chroma_qp_index_offset, -12, 12, "chroma_qp_index_offset")) return r.result;
    if (!r.u(1, pps->deblocking_filter_control_present_flag) || !r.u(1, pps->constrained_intra_pred_flag) ||
        !r.u(1, pps->redundant_pic_cnt_present_flag))
        return r.result;
    // The optional part may be absent altogether. The second chroma offset then equals the first,
    // and the eight lists get their fall-back content.
    if (!h264bsdMoreRbspData(s)) {
        pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
        FallbackScaling(pps->scaling_list, 0);
        for (ZV_U32 i = 1; i < 8; ++i) FallbackScaling(pps->scaling_list, i);
        (void)h264bsdRbspTrailingBits(s);
        return DARUDE_OK;
    }
    if (!r.u(1, pps->transform_8x8_mode_flag) || !r.u(1, pps->pic_scaling_matrix_present_flag)) return r.result;
    if (pps->pic_scaling_matrix_present_flag) {
        // Six 4x4 lists are coded, plus the two 8x8 lists when the 8x8 transform is on. Lists
        // without a present flag may later be replaced from the SPS by merge_scaling.
        const ZV_U32 res = h264::parse_scaling_lists(s, pps->scaling_list, pps->pic_scaling_list_present_flag,
                                                     6 + 2 * pps->transform_8x8_mode_flag);
        if (res != DARUDE_OK) return res;
    } else {
        // These lists are provisional: h264bsdStorePicParamSet overwrites them if the stored SPS
        // has a scaling matrix.
        for (ZV_U32 i = 0; i < 8; ++i) FallbackScaling(pps->scaling_list, i);
    }
    ZV_U32 res = h264bsdDecodeExpGolombSigned(s, &pps->second_chroma_qp_index_offset);
    if (res != DARUDE_OK) return res;
    // Same range as the first chroma offset, checked here because this read does not go through
    // reader.
    if (pps->second_chroma_qp_index_offset < -12 || pps->second_chroma_qp_index_offset > 12) {
        VLOG_WARN("VdGrp=%d, second_chroma_qp_index_offset %d", static_cast<int>(s->zv_ep.inst_id),
                  static_cast<int>(pps->second_chroma_qp_index_offset));
        return DARUDE_NOK;
    }
    (void)h264bsdRbspTrailingBits(s);
    return DARUDE_OK;
}

}  // extern "C"
