/* H.264 parameter sets: VUI and HRD parameters, sequence and picture parameter sets, their
 * storage, comparison, decodability check and activation. */
#ifndef ZV_VDEC_H264_PARAMS_H
#define ZV_VDEC_H264_PARAMS_H

#include "h264_stream.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the records that parameter-set parsing fills and the storage that keeps them between
   pictures. SPS and PPS records own heap arrays through plain pointers, so assigning one record to
   another shares the arrays, and the code doing it must settle who frees them. The storage holds
   records in two tables by id, and its active fields point into those tables. Ids stay below the
   table size; the values from there on are markers for no set or a replaced set. */
#define H264_MAX_SPS 32u
#define H264_MAX_PPS 256u
#define H264_NO_SPS 32u
#define H264_REPLACED_SPS 33u
#define H264_NO_PPS 256u
#define H264_REPLACED_PPS 257u
#define H264_MAX_CPB 32u
#define MAX_NUM_REF_PICS 16u
#define H264_TOO_MANY_REFS 0xFFFFFFFEu

typedef struct {
    /* Entries in use in the three arrays below, as a plain count; same_hrd also caps it at
       H264_MAX_CPB. */
    ZV_U32 cpb_cnt;
    ZV_U32 bit_rate_scale;
    ZV_U32 cpb_size_scale;
    ZV_U32 bit_rate_value[H264_MAX_CPB];
    ZV_U32 cpb_size_value[H264_MAX_CPB];
    ZV_U32 cbr_flag[H264_MAX_CPB];
    ZV_U32 initial_cpb_removal_delay_length;
    ZV_U32 cpb_removal_delay_length;
    ZV_U32 dpb_output_delay_length;
    ZV_U32 time_offset_length;
} H264HrdParameters;

typedef struct {
    ZV_U32 aspect_ratio_info_present_flag;
    ZV_U32 aspect_ratio_idc;
    ZV_U32 sar_width;
    ZV_U32 sar_height;
    ZV_U32 overscan_info_present_flag;
    ZV_U32 overscan_appropriate_flag;
    ZV_U32 video_signal_type_present_flag;
    ZV_U32 video_format;
    ZV_U32 video_full_range_flag;
    ZV_U32 colour_description_present_flag;
    ZV_U32 colour_primaries;
    ZV_U32 transfer_characteristics;
    ZV_U32 matrix_coefficients;
    ZV_U32 chroma_loc_info_present_flag;
    ZV_U32 chroma_sample_loc_type_top_field;
    ZV_U32 chroma_sample_loc_type_bottom_field;
    ZV_U32 timing_info_present_flag;
    ZV_U32 num_units_in_tick;
    ZV_U32 time_scale;
    ZV_U32 fixed_frame_rate_flag;
    ZV_U32 nal_hrd_parameters_present_flag;
    H264HrdParameters nal_hrd_parameters;
    ZV_U32 vcl_hrd_parameters_present_flag;
    H264HrdParameters vcl_hrd_parameters;
    ZV_U32 low_delay_hrd_flag;
    ZV_U32 pic_struct_present_flag;
    ZV_U32 bitstream_restriction_flag;
    ZV_U32 motion_vectors_over_pic_boundaries_flag;
    ZV_U32 max_bytes_per_pic_denom;
    ZV_U32 max_bits_per_mb_denom;
    ZV_U32 log2_max_mv_length_horizontal;
    ZV_U32 log2_max_mv_length_vertical;
    ZV_U32 max_num_reorder_frames;
    ZV_U32 max_dec_frame_buffering;
    ZV_U32 valid;
    ZV_U32 failed;
} H264VuiParameters;

typedef struct {
    ZV_U32 profile_idc;
    ZV_U32 level_idc;
    ZV_U8 constraint_set_flags[6];
    ZV_U8 pad0[2];
    ZV_U32 seq_parameter_set_id;
    /* The modulus of frame_num, not its log2. With 16, frame_num goes from 15 back to 0, and POC
       types 1 and 2 then add 16 to their offset. */
    ZV_U32 max_frame_num;
    ZV_U32 pic_order_cnt_type;
    /* The modulus of pic_order_cnt_lsb; POC type 0 reads a backward jump of half of it or more as
       a wrap. */
    ZV_U32 max_pic_order_cnt_lsb;
    ZV_U32 delta_pic_order_always_zero_flag;
    ZV_S32 offset_for_non_ref_pic;
    ZV_S32 offset_for_top_to_bottom_field;
    ZV_U32 num_ref_frames_in_pic_order_cnt_cycle;
    /* Owned by the record, with num_ref_frames_in_pic_order_cnt_cycle entries. POC type 1 treats
       null like an empty cycle. */
    ZV_S32* offset_for_ref_frame;
    ZV_U32 num_ref_frames;
    ZV_U32 gaps_in_frame_num_value_allowed_flag;
    ZV_U32 pic_width_in_mbs;
    ZV_U32 pic_height_in_mbs;
    ZV_U32 frame_cropping_flag;
    ZV_U32 frame_crop_left_offset;
    ZV_U32 frame_crop_right_offset;
    ZV_U32 frame_crop_top_offset;
    ZV_U32 frame_crop_bottom_offset;
    ZV_U32 vui_parameters_present_flag;
    /* Owned by the record and may be null, so test it before use. */
    H264VuiParameters* vui_parameters;
    ZV_U32 max_dpb_size;
    ZV_U32 frame_mbs_only_flag;
    ZV_U32 mb_adaptive_frame_field_flag;
    ZV_U32 direct_8x8_inference_flag;
    ZV_U32 chroma_format_idc;
    ZV_U32 mono_chrome;
    ZV_U32 bit_depth_luma;
    ZV_U32 bit_depth_chroma;
    ZV_U32 seq_scaling_matrix_present_flag;
    ZV_U32 seq_scaling_list_present_flag[8];
    /* Lists 0 to 5 are 4x4 and use the first 16 bytes; 6 and 7 are 8x8 and use 64. */
    ZV_U8 scaling_list[8][64];
    ZV_U32 num_views;
    ZV_U32 view_id[2];
} H264SeqParamSet;

typedef struct {
    ZV_U32 pic_parameter_set_id;
    ZV_U32 seq_parameter_set_id;
    ZV_U32 bottom_field_pic_order_in_frame_present_flag;
    /* A plain count, 1 to 8 after parsing. The slice-group fields below are filled when it exceeds
       1. */
    ZV_U32 num_slice_groups;
    ZV_U32 slice_group_map_type;
    /* Map type 0: one run length per group, stored as the coded value plus one. */
    ZV_U32* run_length;
    /* Map type 2: corner addresses in raster order for the groups except the last. */
    ZV_U32* top_left;
    ZV_U32* bottom_right;
    ZV_U32 slice_group_change_direction_flag;
    ZV_U32 slice_group_change_rate;
    ZV_U32 pic_size_in_map_units;
    /* Map type 6: one group number per map unit, pic_size_in_map_units entries. */
    ZV_U32* slice_group_id;
    ZV_U32 num_ref_idx_l0_active;
    ZV_U32 num_ref_idx_l1_active;
    /* The coded value plus 26, so -12 to 51. A negative result is held as its unsigned 32-bit
       pattern and has to be read back as signed. */
    ZV_U32 pic_init_qp;
    ZV_S32 chroma_qp_index_offset;
    /* Equals chroma_qp_index_offset when the PPS ends before its optional part. */
    ZV_S32 second_chroma_qp_index_offset;
    ZV_U32 deblocking_filter_control_present_flag;
    ZV_U32 constrained_intra_pred_flag;
    ZV_U32 redundant_pic_cnt_present_flag;
    ZV_U32 entropy_coding_mode_flag;
    ZV_U32 weighted_pred_flag;
    ZV_U32 weighted_bipred_idc;
    ZV_U32 transform_8x8_mode_flag;
    ZV_U32 pic_scaling_matrix_present_flag;
    ZV_U32 pic_scaling_list_present_flag[8];
    ZV_U8 scaling_list[8][64];
} H264PicParamSet;

/* The parameter-set tables and active sets of the decoding state. */
typedef struct {
    H264SeqParamSet* sps[H264_MAX_SPS];
    H264PicParamSet* pps[H264_MAX_PPS];
    /* A table id, H264_NO_PPS before the first activation, or H264_REPLACED_PPS once the set must
       be activated anew. */
    ZV_U32 active_pps_id;
    /* Points into the pps table and owns nothing; freeing goes through the table. */
    H264PicParamSet* active_pps;
    ZV_U32 active_sps_id;
    H264SeqParamSet* active_sps;
    /* Index 0 is the base view, 1 the non-base view. */
    ZV_U32 active_view_sps_id[2];
    H264SeqParamSet* active_view_sps[2];
    ZV_U32 old_sps_id;
    /* Selects the view that the next activation works on; values above 1 count as 0 there. */
    ZV_U32 view;
    ZV_U32 mvc_stream;
    ZV_U32 sps_changed;
    ZV_U32 non_base_view_active;
    ZV_U32 group; /* for log lines */
} H264ParamStorage;

/* VUI and HRD. */
ZV_U32 h264bsdDecodeVuiParameters(H264Stream* s, H264VuiParameters* vui);
ZV_U32 h264bsdDecodeHrdParameters(H264Stream* s, H264HrdParameters* hrd);

/* Parameter sets. */
ZV_U32 h264bsdDecodeSeqParamSet(H264Stream* s, H264SeqParamSet* sps, ZV_U32 mvc_flag);
ZV_U32 DecodeMvcExtension(H264Stream* s, H264SeqParamSet* sps);
ZV_U32 ParseScalingList(ZV_U8 lists[8][64], H264Stream* s, ZV_U32 index);
ZV_VOID FallbackScaling(ZV_U8 lists[8][64], ZV_U32 index);
ZV_U32 h264bsdCompareSeqParamSets(H264SeqParamSet* new_sps, H264SeqParamSet* stored_sps);
/* Clears the record first, so pps must not own arrays on entry. Arrays allocated before a failure
   stay in it, and the caller releases them with h264bsdFreePicParamSet. */
ZV_U32 h264bsdDecodePicParamSet(H264Stream* s, H264PicParamSet* pps);
ZV_U32 h264bsdStoreSeqParamSet(H264ParamStorage* st, H264SeqParamSet* sps);
ZV_U32 h264bsdStorePicParamSet(H264ParamStorage* st, const H264PicParamSet* pps);
ZV_U32 CheckPps(const H264PicParamSet* pps, const H264SeqParamSet* sps);
ZV_U32 h264bsdActivateParamSets(H264ParamStorage* st, ZV_U32 pps_id, ZV_U32 slice_type, ZV_U32 is_idr);
ZV_U32 h264bsdValidParamSets(const H264ParamStorage* st);

/* Table set-up and teardown; frees the arrays a parsed set owns. */
ZV_VOID h264bsdInitParamStorage(H264ParamStorage* st, ZV_U32 group);
ZV_VOID h264bsdFreeParamStorage(H264ParamStorage* st);
ZV_VOID h264bsdFreeSeqParamSet(H264SeqParamSet* sps);
ZV_VOID h264bsdFreePicParamSet(H264PicParamSet* pps);

#ifdef __cplusplus
}
#endif

#endif
