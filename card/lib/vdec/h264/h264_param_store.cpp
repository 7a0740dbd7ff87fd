// The parameter-set tables: storing (a re-sent identical SPS changes nothing, a changed active
// one forces re-activation), comparison, the decodability check and activation per view.
#include <cstring>

#include "dwl.h"
#include "h264_params.h"
#include "vdec_log.h"

namespace {

// Keeps decoded sequence and picture parameter sets in tables indexed by id and tracks which pair
// a view decodes with. Sets enter through h264bsdStoreSeqParamSet, which takes over the arrays it
// is given, or h264bsdStorePicParamSet, which copies them. h264bsdActivateParamSets later looks up
// a PPS by id, follows it to its SPS, runs CheckPps and updates the active fields. The shared
// state is one H264ParamStorage, set up by h264bsdInitParamStorage before anything else. When a
// different SPS replaces one in use, out-of-range marker ids are left behind, so the next
// activation cannot take the new content for the old.
bool same_hrd(const H264HrdParameters& a, const H264HrdParameters& b) {
    if (a.cpb_cnt != b.cpb_cnt || a.bit_rate_scale != b.bit_rate_scale || a.cpb_size_scale != b.cpb_size_scale ||
        a.initial_cpb_removal_delay_length != b.initial_cpb_removal_delay_length ||
        a.cpb_removal_delay_length != b.cpb_removal_delay_length ||
        a.dpb_output_delay_length != b.dpb_output_delay_length || a.time_offset_length != b.time_offset_length)
        return false;
    // The counts are equal here, so one bound serves both sides; the second bound keeps the index
    // inside the 32-entry arrays if cpb_cnt is larger.
    for (ZV_U32 i = 0; i < a.cpb_cnt && i < H264_MAX_CPB; ++i)
        if (a.bit_rate_value[i] != b.bit_rate_value[i] || a.cpb_size_value[i] != b.cpb_size_value[i] ||
            a.cbr_flag[i] != b.cbr_flag[i])
            return false;
    return true;
}

// The presence flags, then the details of the first group present.
bool same_vui(const H264VuiParameters& a, const H264VuiParameters& b) {
    // Pointers to members let one loop compare the nine flags. Once they match, testing a flag in
    // a below also holds for b.
    const ZV_U32 H264VuiParameters::*const flags[] = {
        &H264VuiParameters::aspect_ratio_info_present_flag, &H264VuiParameters::overscan_info_present_flag,
        &H264VuiParameters::video_signal_type_present_flag, &H264VuiParameters::chroma_loc_info_present_flag,
        &H264VuiParameters::timing_info_present_flag,       &H264VuiParameters::nal_hrd_parameters_present_flag,
        &H264VuiParameters::vcl_hrd_parameters_present_flag, &H264VuiParameters::pic_struct_present_flag,
        &H264VuiParameters::bitstream_restriction_flag};
    for (auto f : flags)
        if (a.*f != b.*f) return false;
    // aspect_ratio_idc 255 is Extended_SAR, where the ratio is sent as width and height; for other
    // codes sar_width and sar_height stay out of the comparison.
    if (a.aspect_ratio_info_present_flag)
        return a.aspect_ratio_idc == b.aspect_ratio_idc &&
               (a.aspect_ratio_idc != 255 || (a.sar_width == b.sar_width && a.sar_height == b.sar_height));
    if (a.overscan_info_present_flag) return a.overscan_appropriate_flag == b.overscan_appropriate_flag;
    if (a.video_signal_type_present_flag)
        return a.video_format == b.video_format && a.video_full_range_flag == b.video_full_range_flag &&
               a.colour_description_present_flag == b.colour_description_present_flag &&
               (!a.colour_description_present_flag ||
                (a.colour_primaries == b.colour_primaries && a.transfer_characteristics == b.transfer_characteristics &&
                 a.matrix_coefficients == b.matrix_coefficients));
    if (a.chroma_loc_info_present_flag)
        return a.chroma_sample_loc_type_top_field == b.chroma_sample_loc_type_top_field &&
               a.chroma_sample_loc_type_bottom_field == b.chroma_sample_loc_type_bottom_field;
    if (a.timing_info_present_flag)
        return a.num_units_in_tick == b.num_units_in_tick && a.time_scale == b.time_scale &&
               a.fixed_frame_rate_flag == b.fixed_frame_rate_flag;
    if (a.nal_hrd_parameters_present_flag || a.vcl_hrd_parameters_present_flag) {
        const bool nal = a.nal_hrd_parameters_present_flag != 0;
        return same_hrd(nal ? a.nal_hrd_parameters : a.vcl_hrd_parameters,
                        nal ? b.nal_hrd_parameters : b.vcl_hrd_parameters) &&
               a.low_delay_hrd_flag == b.low_delay_hrd_flag;
    }
    if (a.pic_struct_present_flag) return true;
    return a.motion_vectors_over_pic_boundaries_flag == b.motion_vectors_over_pic_boundaries_flag &&
           a.max_bytes_per_pic_denom == b.max_bytes_per_pic_denom &&
           a.max_bits_per_mb_denom == b.max_bits_per_mb_denom &&
           a.log2_max_mv_length_horizontal == b.log2_max_mv_length_horizontal &&
           a.log2_max_mv_length_vertical == b.log2_max_mv_length_vertical &&
           a.max_num_reorder_frames == b.max_num_reorder_frames &&
           a.max_dec_frame_buffering == b.max_dec_frame_buffering;
}

// Returns a heap copy that the caller owns. A null source or zero count gives nullptr without
// setting failed, so an absent array is no error; failed is not cleared here, which lets several
// calls share one flag.
ZV_U32* copy_array(const ZV_U32* src, ZV_U32 n, bool& failed) {
    if (!src || n == 0) return nullptr;
    ZV_U32* p = static_cast<ZV_U32*>(DWLmalloc(n * static_cast<ZV_U32>(sizeof(ZV_U32))));
    if (!p) {
        failed = true;
        return nullptr;
    }
    std::memcpy(p, src, n * sizeof(ZV_U32));
    return p;
}

// Scaling lists of a stored PPS from its SPS (fall-back rule B).
void merge_scaling(H264PicParamSet* pps, const H264SeqParamSet* sps) {
    if (!sps || !sps->seq_scaling_matrix_present_flag) return;
    // A PPS without a matrix takes the eight SPS lists whole, and the raised flag makes the stored
    // PPS read as one that carries lists.
    if (!pps->pic_scaling_matrix_present_flag) {
        std::memcpy(pps->scaling_list, sps->scaling_list, sizeof(pps->scaling_list));
        pps->pic_scaling_matrix_present_flag = 1;
        return;
    }
    // Ascending order matters, because a missing list may copy its predecessor, which must be
    // final by then. With just list 1 present, 0 and 3 come from the SPS, 2 copies 1, 4 copies 3
    // and 5 copies 4.
    for (ZV_U32 i = 0; i < 8; ++i) {
        if (pps->pic_scaling_list_present_flag[i]) continue;
        // Lists 0 and 3 open the intra and inter 4x4 groups, and 6 and 7 are 8x8 lists, so these
        // fall back to the SPS. The other 4x4 lists hold 16 values, hence the shorter copy.
        if (i == 0 || i == 3 || i == 6 || i == 7)
            std::memcpy(pps->scaling_list[i], sps->scaling_list[i], 64);
        else
            std::memcpy(pps->scaling_list[i], pps->scaling_list[i - 1], 16);
    }
}

}  // namespace

extern "C" {

// Frees the arrays but not the record itself, which may sit in the table or belong to the caller.
// The pointers are cleared so the record can be refilled without a stale one.
ZV_VOID h264bsdFreeSeqParamSet(H264SeqParamSet* sps) {
    if (!sps) return;
    DWLfree(sps->offset_for_ref_frame);
    DWLfree(sps->vui_parameters);
    sps->offset_for_ref_frame = nullptr;
    sps->vui_parameters = nullptr;
}

ZV_VOID h264bsdFreePicParamSet(H264PicParamSet* pps) {
    if (!pps) return;
    DWLfree(pps->run_length);
    DWLfree(pps->top_left);
    DWLfree(pps->bottom_right);
    DWLfree(pps->slice_group_id);
    pps->run_length = pps->top_left = pps->bottom_right = pps->slice_group_id = nullptr;
}

// Overwrites the table pointers too, so records still stored must first go through
// h264bsdFreeParamStorage. Zero is a valid id, which is why the id fields get markers outside the
// id range after the memset.
ZV_VOID h264bsdInitParamStorage(H264ParamStorage* st, ZV_U32 group) {
    if (!st) return;
    std::memset(st, 0, sizeof(*st));
    st->old_sps_id = st->active_sps_id = H264_NO_SPS;
    st->active_view_sps_id[0] = st->active_view_sps_id[1] = H264_NO_SPS;
    st->active_pps_id = H264_NO_PPS;
    st->group = group;
}

ZV_VOID h264bsdFreeParamStorage(H264ParamStorage* st) {
    if (!st) return;
    for (H264SeqParamSet*& p : st->sps) {
        // p refers to the table entry itself, so clearing it empties the slot. The arrays go
        // before the record, since the record holds their pointers.
        h264bsdFreeSeqParamSet(p);
        DWLfree(p);
        p = nullptr;
    }
    for (H264PicParamSet*& p : st->pps) {
        h264bsdFreePicParamSet(p);
        DWLfree(p);
        p = nullptr;
    }
    // group is passed by value and so survives the memset inside. The reset also clears the active
    // pointers, which would otherwise aim at freed records.
    h264bsdInitParamStorage(st, st->group);
}

// Returns 0 when the stored set o can stay and 1 when n has to replace it, going from
// unconditional to conditional fields until a difference shows. Even with a result of 0, o may
// change: it receives the scaling lists of n.
ZV_U32 h264bsdCompareSeqParamSets(H264SeqParamSet* n, H264SeqParamSet* o) {
    if (!n || !o) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(o));
        return END_OF_STREAM;
    }
    bool differ =
        n->profile_idc != o->profile_idc || n->level_idc != o->level_idc || n->max_frame_num != o->max_frame_num ||
        n->pic_order_cnt_type != o->pic_order_cnt_type || n->num_ref_frames != o->num_ref_frames ||
        n->gaps_in_frame_num_value_allowed_flag != o->gaps_in_frame_num_value_allowed_flag ||
        n->pic_width_in_mbs != o->pic_width_in_mbs || n->pic_height_in_mbs != o->pic_height_in_mbs ||
        n->frame_cropping_flag != o->frame_cropping_flag || n->frame_mbs_only_flag != o->frame_mbs_only_flag ||
        n->vui_parameters_present_flag != o->vui_parameters_present_flag ||
        n->seq_scaling_matrix_present_flag != o->seq_scaling_matrix_present_flag;
    // From here on, fields are compared under a condition already found equal, so testing n covers
    // o. With pic_order_cnt_type 2 on both sides, the type 0 and type 1 fields are ignored and
    // cannot signal a change.
    if (!differ && n->pic_order_cnt_type == 0) differ = n->max_pic_order_cnt_lsb != o->max_pic_order_cnt_lsb;
    if (!differ && n->pic_order_cnt_type == 1) {
        differ = n->delta_pic_order_always_zero_flag != o->delta_pic_order_always_zero_flag ||
                 n->offset_for_non_ref_pic != o->offset_for_non_ref_pic ||
                 n->offset_for_top_to_bottom_field != o->offset_for_top_to_bottom_field ||
                 n->num_ref_frames_in_pic_order_cnt_cycle != o->num_ref_frames_in_pic_order_cnt_cycle;
        // Both cycles have the same length at this point, so i fits either array; a missing array
        // counts as a difference.
        for (ZV_U32 i = 0; !differ && i < n->num_ref_frames_in_pic_order_cnt_cycle; ++i)
            differ = !n->offset_for_ref_frame || !o->offset_for_ref_frame ||
                     n->offset_for_ref_frame[i] != o->offset_for_ref_frame[i];
    }
    if (!differ && n->frame_cropping_flag)
        differ = n->frame_crop_left_offset != o->frame_crop_left_offset ||
                 n->frame_crop_right_offset != o->frame_crop_right_offset ||
                 n->frame_crop_top_offset != o->frame_crop_top_offset ||
                 n->frame_crop_bottom_offset != o->frame_crop_bottom_offset;
    if (!differ && !n->frame_mbs_only_flag) differ = n->mb_adaptive_frame_field_flag != o->mb_adaptive_frame_field_flag;
    if (!differ && n->vui_parameters && o->vui_parameters) differ = !same_vui(*n->vui_parameters, *o->vui_parameters);
    if (differ) return 1;
    // New scaling lists alone take effect in place.
    if (n->seq_scaling_matrix_present_flag) {
        // Writing into o keeps its address, so active pointers to it stay valid and no
        // re-activation is needed.
        std::memcpy(o->seq_scaling_list_present_flag, n->seq_scaling_list_present_flag,
                    sizeof(o->seq_scaling_list_present_flag));
        std::memcpy(o->scaling_list, n->scaling_list, sizeof(o->scaling_list));
    }
    return 0;
}

// With non-null arguments, the arrays of sps are used up on every path: moved into the table on
// success, freed otherwise. The caller keeps the record itself, without its arrays. Storing
// activates nothing.
ZV_U32 h264bsdStoreSeqParamSet(H264ParamStorage* st, H264SeqParamSet* sps) {
    if (!st || !sps) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(sps));
        return END_OF_STREAM;
    }
    const ZV_U32 id = sps->seq_parameter_set_id;
    if (id >= H264_MAX_SPS) {
        // Nothing is indexed with an id beyond the table.
        VLOG_ASSERT();
        h264bsdFreeSeqParamSet(sps);
        return DARUDE_NOK;
    }
    // A reference to the table entry, so the allocation below lands in the table. An existing
    // record is refilled in place and keeps its address.
    H264SeqParamSet*& slot = st->sps[id];
    if (!slot) {
        slot = static_cast<H264SeqParamSet*>(DWLmalloc(sizeof(H264SeqParamSet)));
        if (!slot) {
            VLOG_CR("DWLmalloc FAILED! id:%d, size:%ld", static_cast<int>(id), static_cast<long>(sizeof(H264SeqParamSet)));
            h264bsdFreeSeqParamSet(sps);
            return H264_MEMFAIL;
        }
    } else if (id == st->active_view_sps_id[0] || id == st->active_view_sps_id[1]) {
        const ZV_U32 view = id == st->active_view_sps_id[1] ? 1 : 0;
        // Zero also covers a set that differs in its scaling lists alone; the comparison has
        // already copied those into the slot, so the new arrays can go.
        if (h264bsdCompareSeqParamSets(sps, slot) == 0) {
            h264bsdFreeSeqParamSet(sps);
            return DARUDE_OK;
        }
        h264bsdFreeSeqParamSet(slot);
        if (view == st->view) {
            st->active_pps = nullptr;
            st->active_sps = nullptr;
            st->active_pps_id = H264_REPLACED_PPS;
            st->active_sps_id = H264_REPLACED_SPS;
            st->old_sps_id = H264_REPLACED_SPS;
            VLOG_NOTICE("VdGrp=%d, storage->active_pps = NULL", static_cast<int>(st->group));
        }
        st->active_view_sps_id[view] = H264_REPLACED_SPS;
        st->active_view_sps[st->view < 2 ? st->view : 0] = nullptr;
    } else {
        // No view uses this set. Its arrays must go before the assignment below overwrites their
        // pointers, or they would leak.
        h264bsdFreeSeqParamSet(slot);
    }
    *slot = *sps;
    // The stored record owns the arrays now.
    sps->offset_for_ref_frame = nullptr;
    sps->vui_parameters = nullptr;
    return DARUDE_OK;
}

// Stores a deep copy, so the arrays of pps stay with the caller, unlike in
// h264bsdStoreSeqParamSet. The SPS it names may still be absent; activation checks for it.
ZV_U32 h264bsdStorePicParamSet(H264ParamStorage* st, const H264PicParamSet* pps) {
    if (!st || !pps) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(pps));
        return END_OF_STREAM;
    }
    const ZV_U32 id = pps->pic_parameter_set_id;
    // Both ids are used as table indexes, here and at activation, so both are checked first.
    if (id >= H264_MAX_PPS || pps->seq_parameter_set_id >= H264_MAX_SPS) {
        VLOG_ASSERT();
        return DARUDE_NOK;
    }
    H264PicParamSet*& slot = st->pps[id];
    if (slot) {
        // If active PPS 5 used SPS 0 and is re-sent naming SPS 1, its id becomes 257. The next
        // slice with PPS 5 then misses the same-PPS branch and has to pass the rules for an SPS
        // change.
        if (id == st->active_pps_id && pps->seq_parameter_set_id != st->active_sps_id)
            st->active_pps_id = H264_REPLACED_PPS;
        h264bsdFreePicParamSet(slot);
    } else {
        slot = static_cast<H264PicParamSet*>(DWLmalloc(sizeof(H264PicParamSet)));
        if (!slot) return H264_MEMFAIL;
    }
    *slot = *pps;
    // The assignment copied the caller's pointers. Clearing them keeps two records from owning the
    // same arrays, and an array whose copy fails stays null, which CheckPps detects for the map
    // types that need it.
    slot->run_length = slot->top_left = slot->bottom_right = slot->slice_group_id = nullptr;
    merge_scaling(slot, st->sps[pps->seq_parameter_set_id]);
    const ZV_U32 groups = pps->num_slice_groups;
    bool failed = false;
    slot->run_length = copy_array(pps->run_length, groups, failed);
    // The last group has no rectangle, as it takes the macroblocks left over: 3 groups give 2
    // entries. The test on groups keeps 0 - 1 from wrapping.
    slot->top_left = copy_array(pps->top_left, groups ? groups - 1 : 0, failed);
    slot->bottom_right = copy_array(pps->bottom_right, groups ? groups - 1 : 0, failed);
    slot->slice_group_id = copy_array(pps->slice_group_id, pps->pic_size_in_map_units, failed);
    return failed ? H264_MEMFAIL : DARUDE_OK;
}

// Gives DARUDE_NOK for a refused combination and END_OF_STREAM for a null argument or a missing
// slice-group array. The limits depend on the picture size in the SPS, so the pair is judged
// together, not when the PPS is stored.
ZV_U32 CheckPps(const H264PicParamSet* pps, const H264SeqParamSet* sps) {
    if (!pps || !sps) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(pps));
        return END_OF_STREAM;
    }
    if (pps->num_slice_groups <= 1) return DARUDE_OK;
    // Several slice groups pass just for frame-only 4:2:0 streams with CAVLC and no scaling
    // matrices, weighted prediction or 8x8 transform. With frame_mbs_only_flag set, a map unit is
    // one macroblock, so the sizes below compare directly.
    if (!sps->frame_mbs_only_flag || sps->chroma_format_idc != 1 || sps->seq_scaling_matrix_present_flag ||
        pps->pic_scaling_matrix_present_flag || pps->entropy_coding_mode_flag || pps->weighted_pred_flag ||
        pps->weighted_bipred_idc || pps->transform_8x8_mode_flag)
        return DARUDE_NOK;
    const ZV_U32 width = sps->pic_width_in_mbs;
    const ZV_U32 size = width * sps->pic_height_in_mbs;
    switch (pps->slice_group_map_type) {
    case 0:
        if (!pps->run_length) break;
        // Runs are limited one by one. They need not add up to the picture, because map type 0
        // repeats them until it is filled.
        for (ZV_U32 i = 0; i < pps->num_slice_groups; ++i)
            if (pps->run_length[i] > size) return DARUDE_NOK;
        return DARUDE_OK;
    case 2:
        if (!pps->top_left || !pps->bottom_right) break;
        for (ZV_U32 i = 0; i + 1 < pps->num_slice_groups; ++i) {
            const ZV_U32 tl = pps->top_left[i], br = pps->bottom_right[i];
            // The corners must be ordered by address and by column, and lie inside the picture.
            // With width 10 and size 50, tl 8 and br 21 are refused because column 8 lies right of
            // column 1; tl 8 and br 19 pass.
            if (tl > br || br >= size || (width && tl % width > br % width)) return DARUDE_NOK;
        }
        return DARUDE_OK;
    case 3:
    case 4:
    case 5: return pps->slice_group_change_rate > size ? DARUDE_NOK : DARUDE_OK;
    case 6:
        if (!pps->slice_group_id) break;
        // The map has to cover the picture: for 99 macroblocks, 98 entries are refused, while 99
        // or more pass.
        return pps->pic_size_in_map_units < size ? DARUDE_NOK : DARUDE_OK;
    default: return DARUDE_OK;
    }
    // Reached by the breaks above, when the array that the map type needs is null.
    VLOG_CR("invalid pointer! %p", static_cast<const void*>(nullptr));
    return END_OF_STREAM;
}

// Makes pps_id and its SPS current for the view in st->view. The active fields change after the
// lookups and CheckPps have passed, so a refused id leaves the previous pair in place.
ZV_U32 h264bsdActivateParamSets(H264ParamStorage* st, ZV_U32 pps_id, ZV_U32 slice_type, ZV_U32 is_idr) {
    if (!st) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(st));
        return END_OF_STREAM;
    }
    if (pps_id >= H264_MAX_PPS) {
        VLOG_ASSERT();
        VLOG_CR("VdGrp=%d, pps_id:%d", static_cast<int>(st->group), static_cast<int>(pps_id));
        return DARUDE_NOK;
    }
    const ZV_U32 v = st->view < 2 ? st->view : 0;
    H264PicParamSet* pps = st->pps[pps_id];
    H264SeqParamSet* sps = pps && pps->seq_parameter_set_id < H264_MAX_SPS ? st->sps[pps->seq_parameter_set_id] : nullptr;
    if (!pps || !sps) {
        VLOG_CR("VdGrp=%d, pps_id:%d", static_cast<int>(st->group), static_cast<int>(pps_id));
        return DARUDE_NOK;
    }
    const ZV_U32 check = CheckPps(pps, sps);
    if (check != DARUDE_OK) {
        VLOG_CR("VdGrp=%d, pps_id:%d", static_cast<int>(st->group), static_cast<int>(pps_id));
        return check;
    }
    const ZV_U32 sps_id = pps->seq_parameter_set_id;
    auto take_both = [&]() {
        st->active_pps_id = pps_id;
        st->active_pps = pps;
        st->active_view_sps_id[v] = sps_id;
        st->active_view_sps[v] = sps;
    };
    if (st->active_pps_id == H264_NO_PPS) {
        take_both();
    } else if (pps_id == st->active_pps_id) {
        // The active PPS is shared by the views, while the SPS is tracked per view. A second view
        // starting with the PPS that the first one activated has no SPS entry yet and gets it
        // here.
        if (!st->active_view_sps[v]) {
            st->active_view_sps_id[v] = st->active_pps->seq_parameter_set_id;
            st->active_view_sps[v] = st->sps[st->active_view_sps_id[v]];
        }
    } else if (sps_id == st->active_view_sps_id[v]) {
        // Another PPS on the same SPS leaves the sequence settings alone, so the switch is allowed
        // in any slice type.
        st->active_pps_id = pps_id;
        st->active_pps = pps;
    } else if (is_idr || slice_type == 2 || slice_type == 7) {
        take_both();
        if (!st->mvc_stream) st->sps_changed = 1;
    } else {
        // The comparison catches both markers, 32 and 33: view 1 has no usable SPS, so the storage
        // goes back to the base view.
        if (v == 1 && st->active_view_sps_id[1] >= H264_NO_SPS) st->view = 0;
        VLOG_DBG("[DMV]TRYING TO CHANGE SPS IN NON-IDR SLICE");
        VLOG_CR("VdGrp=%d, pps_id:%d, storage->active_pps:%p", static_cast<int>(st->group), static_cast<int>(pps_id),
                static_cast<const void*>(st->active_pps));
        return DARUDE_NOK;
    }
    if (v == 1) st->non_base_view_active = 1;
    // active_sps follows the view activated last, so it changes when views with different SPSs
    // alternate.
    st->active_sps_id = st->active_view_sps_id[v];
    st->active_sps = st->active_view_sps[v];
    VLOG_DBG("[DMV]VdGrp=%d, pps_id:%d, storage->active_pps:%p", static_cast<int>(st->group), static_cast<int>(pps_id),
             static_cast<const void*>(st->active_pps));
    return DARUDE_OK;
}

// Tells whether at least one stored PPS could be activated, without activating it. A PPS whose SPS
// is absent is passed over, not counted as a failure.
ZV_U32 h264bsdValidParamSets(const H264ParamStorage* st) {
    if (!st) return DARUDE_NOK;
    for (const H264PicParamSet* p : st->pps) {
        if (!p || p->seq_parameter_set_id >= H264_MAX_SPS || !st->sps[p->seq_parameter_set_id]) continue;
        if (CheckPps(p, st->sps[p->seq_parameter_set_id]) == DARUDE_OK) return DARUDE_OK;
    }
    return DARUDE_NOK;
}

}  // extern "C"
