/* HEVC syntax records of the decoder core: parameter sets, reference picture sets, scaling
 * lists, VUI, HRD, SEI records, NAL unit and slice headers, and the parameter-set storage with
 * its activation state. Parsers read through the stream bit reader (sw_bits.h). */
#ifndef ZV_VDEC_HEVC_SYNTAX_H
#define ZV_VDEC_HEVC_SYNTAX_H

#include "sw_bits.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes each per-sub-layer array below. The standard codes at most 6 for the sub-layer count minus
   one, so valid indexes run from 0 to 6. */
#define HEVC_MAX_SUB_LAYERS 7
#define HEVC_MAX_VPS 16
#define HEVC_MAX_SPS 16
#define MAX_NUM_PIC_PARAM_SETS 64
/* The PPS markers start right after the last valid id, 63. A test of id < MAX_NUM_PIC_PARAM_SETS
   therefore rejects both of them, and neither may index pps[]. */
#define HEVC_NO_PPS 64u
#define HEVC_PPS_INVALIDATED 65u
/* Same scheme as for the PPS: valid SPS ids are 0 to 15, and the two markers lie just above,
   outside sps[]. */
#define HEVC_NO_SPS 16u
#define HEVC_SPS_INVALIDATED 17u
#define HEVC_MAX_RPS_ENTRIES 16
#define HEVC_MAX_ST_RPS 64
#define HEVC_MAX_LT_PICS 32
#define HEVC_MAX_TILE_COLUMNS 20
#define HEVC_MAX_TILE_ROWS 22
#define HEVC_MAX_SEI_RECORDS 102
#define HEVC_SEI_POOL_FREE_LIMIT 17
#define HEVC_SEI_USER_RING 64
#define HEVC_SEI_MAX_DU 600

/* NAL unit types the core names. */
enum {
    /* The values are the standard's nal_unit_type. Types 0 to 31 carry slice data and 32 upwards
       do not; 6 to 9 are the leading pictures (RADL, RASL), and among types 0 to 14 an even value
       means that no picture of the same sub-layer refers to it. */
    HEVC_NAL_RADL_N = 6,
    HEVC_NAL_RASL_R = 9,
    /* Types 16 to 23 form the IRAP range: BLA 16 to 18, IDR 19 and 20, CRA 21. Only these can
       start a coded video sequence. */
    HEVC_NAL_BLA_W_LP = 16,
    HEVC_NAL_IDR_W_RADL = 19,
    HEVC_NAL_IDR_N_LP = 20,
    HEVC_NAL_CRA = 21,
    HEVC_NAL_VPS = 32,
    HEVC_NAL_SPS = 33,
    HEVC_NAL_PPS = 34,
    HEVC_NAL_AUD = 35,
    HEVC_NAL_EOS = 36,
    HEVC_NAL_EOB = 37,
    HEVC_NAL_FD = 38,
    HEVC_NAL_PREFIX_SEI = 39,
    HEVC_NAL_SUFFIX_SEI = 40
};

typedef struct {
    ZV_U32 general_profile_space;
    ZV_U32 general_tier_flag;
    ZV_U32 general_profile_idc;
    /* The order follows the bitstream, first flag in the top bit. Main 10, profile 2, is thus bit
       29, mask 0x20000000. */
    ZV_U32 general_profile_compatibility_flags; /* flag j in bit 31-j */
    ZV_U32 general_constraint_bits;              /* 16 bits after the frame-only flag */
    ZV_U32 general_level_idc;
    /* In the syntax only the sub-layers below the highest have entries of their own; the highest
       one is described by the general_ fields. */
    ZV_U32 sub_layer_profile_space[HEVC_MAX_SUB_LAYERS];
    ZV_U32 sub_layer_tier_flag[HEVC_MAX_SUB_LAYERS];
    ZV_U32 sub_layer_profile_idc[HEVC_MAX_SUB_LAYERS];
    ZV_U32 sub_layer_profile_compatibility_flags[HEVC_MAX_SUB_LAYERS];
    ZV_U32 sub_layer_level_idc[HEVC_MAX_SUB_LAYERS];
    ZV_U32 general_progressive_source_flag;
    ZV_U32 general_interlaced_source_flag;
    ZV_U32 general_non_packed_constraint_flag;
    ZV_U32 general_frame_only_constraint_flag;
    ZV_U32 sub_layer_progressive_source_flag[HEVC_MAX_SUB_LAYERS];
    ZV_U32 sub_layer_interlaced_source_flag[HEVC_MAX_SUB_LAYERS];
    ZV_U32 sub_layer_non_packed_constraint_flag[HEVC_MAX_SUB_LAYERS];
    ZV_U32 sub_layer_frame_only_constraint_flag[HEVC_MAX_SUB_LAYERS];
} HevcProfileTierLevel;

/* Masks for general_constraint_bits, whose bit 15 is the first of the 16 bits read. The max-12-bit
   flag comes first in the syntax, so max-10-bit lands in bit 14, max-8-bit in 13, max-4:2:0 in 11
   and intra in 9. */
#define HEVC_GCB_MAX_10BIT (1u << 14)
#define HEVC_GCB_MAX_8BIT (1u << 13)
#define HEVC_GCB_MAX_420 (1u << 11)
#define HEVC_GCB_INTRA (1u << 9)

/* Size classes 4x4, 8x8, 16x16, 32x32, 6 slots of 64 bytes each, raster order. The DC values of
 * the 16x16 matrices sit in bytes 16..21 of the table, those of the 32x32 ones in 22..23. */
typedef struct {
    /* Indexed by size class, matrix, coefficient. A 4x4 matrix needs just 16 of its 64 bytes, so
       the DC values live in the unused tail of list[0][0], at [16] to [23]. Filling that slot with
       a full 64-byte write would destroy them. The larger classes hold 8x8 coefficients that are
       upsampled. */
    ZV_U8 list[4][6][64];
} HevcScalingLists;
/* 4 * 6 * 64 = 1536. The DC values are addressed by byte offset into the table, so its layout must
   hold no padding. */
ZV_STATIC_ASSERT(sizeof(HevcScalingLists) == 1536, "HevcScalingLists is 1536 bytes");

typedef struct {
    ZV_S32 delta_poc;
    /* When 0, the picture must stay in the DPB for later pictures although the current one does
       not refer to it. Dropping such an entry would lose a future reference. */
    ZV_U32 used_by_curr_pic;
} HevcRpsEntry;

typedef struct {
    ZV_U32 num_negative_pics;
    ZV_U32 num_positive_pics;
    /* The positives begin at elem[num_negative_pics]: with two negatives and one positive, the
       positive is elem[2]. Both counts share the 16 places, so it is their sum that must fit, not
       each one alone. */
    HevcRpsEntry elem[HEVC_MAX_RPS_ENTRIES]; /* negatives closest first, then positives */
} HevcStRefPicSet;

typedef struct {
    ZV_U32 vps_video_parameter_set_id;
    ZV_U32 vps_max_layers;
    ZV_U32 vps_max_sub_layers;
    ZV_U32 vps_temporal_id_nesting_flag;
    HevcProfileTierLevel profile_tier_level;
    /* When 0, the stream codes the three values below once, for the highest sub-layer, and the
       standard applies them to the lower ones too. */
    ZV_U32 vps_sub_layer_ordering_info_present_flag;
    ZV_U32 vps_max_dec_pic_buffering_minus1[HEVC_MAX_SUB_LAYERS];
    ZV_U32 vps_max_num_reorder_pics[HEVC_MAX_SUB_LAYERS];
    /* Here 0 means no latency limit. Otherwise the limit is the reorder count plus this value
       minus 1: with 2 reorder pictures and a value of 4, a picture waits for at most 5 others. */
    ZV_U32 vps_max_latency_increase_plus1[HEVC_MAX_SUB_LAYERS];
    ZV_U32 vps_max_layer_id;
    ZV_U32 vps_num_layer_sets;
    ZV_U32 vps_timing_info_present_flag;
    /* One clock tick lasts vps_num_units_in_tick / vps_time_scale seconds, so 1 and 25 give 0.04
       s. A time scale of 0 has no meaning and must not reach a division. */
    ZV_U32 vps_num_units_in_tick;
    ZV_U32 vps_time_scale;
} HevcVideoParamSet;

typedef struct {
    ZV_U32 bit_rate_value[32];
    ZV_U32 cpb_size_value[32];
    ZV_U32 cpb_size_du_value[32];
    ZV_U32 bit_rate_du_value[32];
    ZV_U32 cbr_flag[32];
} HevcSubHrdParameters;

typedef struct {
    ZV_U32 nal_hrd_parameters_present_flag;
    ZV_U32 vcl_hrd_parameters_present_flag;
    ZV_U32 sub_pic_hrd_params_present_flag;
    ZV_U32 tick_divisor;
    ZV_U32 du_cpb_removal_delay_increment_length;
    ZV_U32 sub_pic_cpb_params_in_pic_timing_sei_flag;
    ZV_U32 dpb_output_delay_du_length;
    /* The scales are exponents. In the standard a bit rate is its value times 2^(6 +
       bit_rate_scale) bits per second and a CPB size its value times 2^(4 + cpb_size_scale) bits,
       so a rate of 1000 at scale 0 is 64000 bit/s. */
    ZV_U32 bit_rate_scale;
    ZV_U32 cpb_size_scale;
    ZV_U32 cpb_size_du_scale;
    /* These lengths are the bit widths of fields inside the buffering period and picture timing
       SEI messages. Those messages cannot be parsed without the SPS that carries the lengths,
       hence the SPS table passed to HevcDecodeSEIParameters. */
    ZV_U32 initial_cpb_removal_delay_length;
    ZV_U32 au_cpb_removal_delay_length;
    ZV_U32 dpb_output_delay_length;
    ZV_U32 fixed_pic_rate_general_flag[HEVC_MAX_SUB_LAYERS];
    ZV_U32 fixed_pic_rate_within_cvs_flag[HEVC_MAX_SUB_LAYERS];
    ZV_U32 low_delay_hrd_flag[HEVC_MAX_SUB_LAYERS];
    /* One less than the number of schedules, so a loop over the sub_hrd arrays includes this
       index. The largest legal value, 31, uses all 32 entries. */
    ZV_U32 cpb_cnt_minus1[HEVC_MAX_SUB_LAYERS];
    /* One record per sub-layer, shared by the NAL and VCL variants: there is no separate place for
       each when both present flags are set. */
    HevcSubHrdParameters sub_hrd[HEVC_MAX_SUB_LAYERS];
} HevcHrdParameters;

typedef struct {
    ZV_U32 aspect_ratio_info_present_flag;
    ZV_U32 aspect_ratio_idc;
    ZV_U32 overscan_info_present_flag;
    ZV_U32 overscan_appropriate_flag;
    /* The syntax carries the explicit sample aspect ratio only when aspect_ratio_idc is 255; other
       values refer to the standard's table of ratios. */
    ZV_U32 sar_width;
    ZV_U32 sar_height;
    ZV_U32 video_signal_type_present_flag;
    ZV_U32 video_format;
    ZV_U32 video_full_range_flag;
    ZV_U32 colour_description_present_flag;
    ZV_U32 colour_primaries;
    ZV_U32 transfer_characteristics;
    ZV_U32 matrix_coeffs;
    ZV_U32 chroma_loc_info_present_flag;
    ZV_U32 frame_field_info_present_flag;
    ZV_U32 default_display_window_flag;
    ZV_U32 vui_timing_info_present_flag;
    ZV_U32 vui_num_units_in_tick;
    ZV_U32 vui_time_scale;
    ZV_U32 vui_poc_proportional_to_timing_flag;
    ZV_U32 vui_hrd_parameters_present_flag;
    HevcHrdParameters hrd_parameters;
    ZV_U32 bitstream_restriction_flag;
} HevcVuiParameters;

typedef struct {
    ZV_U32 vps_id;
    ZV_U32 max_sub_layers;
    HevcProfileTierLevel profile_tier_level;
    ZV_U32 seq_parameter_set_id;
    ZV_U32 chroma_format_idc;
    ZV_U32 mono_chrome;
    ZV_U32 separate_colour_plane_flag;
    ZV_U32 pic_width;
    ZV_U32 pic_height;
    ZV_U32 pic_cropping;
    /* The syntax counts these offsets in chroma units. In 4:2:0 one unit is 2 luma samples, so a
       coded height of 1088 with a bottom offset of 4 shows 1088 - 2 * 4 = 1080 lines. */
    ZV_U32 conf_win_left_offset;
    ZV_U32 conf_win_right_offset;
    ZV_U32 conf_win_top_offset;
    ZV_U32 conf_win_bottom_offset;
    ZV_U32 bit_depth_luma;
    ZV_U32 bit_depth_chroma;
    ZV_U32 pcm_enabled_flag;
    ZV_U32 pcm_bit_depth_luma;
    ZV_U32 pcm_bit_depth_chroma;
    /* The modulus of the coded POC low bits, in the standard a power of two from 16 to 65536.
       slice_pic_order_cnt_lsb stays below it, and the high part is derived from an earlier
       picture. */
    ZV_U32 max_pic_order_cnt_lsb;
    ZV_U32 sub_layer_ordering_info_present_flag;
    ZV_U32 max_dec_pic_buffering_minus1[HEVC_MAX_SUB_LAYERS];
    ZV_U32 max_num_reorder_pics[HEVC_MAX_SUB_LAYERS];
    ZV_U32 max_latency_increase_plus1[HEVC_MAX_SUB_LAYERS];
    ZV_U32 log2_min_coding_block_size;
    ZV_U32 log2_ctb_size;
    ZV_U32 log2_min_transform_block_size;
    ZV_U32 log2_max_transform_block_size;
    ZV_U32 log2_min_pcm_coding_block_size;
    ZV_U32 log2_max_pcm_coding_block_size;
    ZV_U32 max_transform_hierarchy_depth_intra;
    ZV_U32 max_transform_hierarchy_depth_inter;
    /* With this set and no list data in the SPS, the standard falls back to the default lists,
       unless the PPS brings its own. */
    ZV_U32 scaling_list_enabled_flag;
    ZV_U32 sps_scaling_list_data_present_flag;
    HevcScalingLists scaling_list;
    ZV_U32 amp_enabled_flag;
    ZV_U32 sample_adaptive_offset_enabled_flag;
    ZV_U32 pcm_loop_filter_disabled_flag;
    ZV_U32 sps_temporal_id_nesting_flag;
    ZV_U32 num_short_term_ref_pic_sets;
    /* Slice header parsing writes into this array, so a stored SPS is not constant after it has
       been activated. The scratch slot is not a signalled set: num_short_term_ref_pic_sets stops
       at 64 and does not count it. */
    HevcStRefPicSet st_ref_pic_set[HEVC_MAX_ST_RPS + 1]; /* the last slot: the slice header's scratch */
    ZV_U32 long_term_ref_pics_present_flag;
    ZV_U32 num_long_term_ref_pics_sps;
    ZV_U32 lt_ref_pic_poc_lsb_sps[HEVC_MAX_LT_PICS];
    ZV_U32 used_by_curr_pic_lt_sps_flag[HEVC_MAX_LT_PICS];
    ZV_U32 sps_temporal_mvp_enabled_flag;
    ZV_U32 strong_intra_smoothing_enabled_flag;
    ZV_U32 vui_parameters_present_flag;
    HevcVuiParameters vui_parameters;
    /* A coded value of 4 gives 4, not 5, as the minus-one form is kept; a coded 0, as in an
       intra-only stream, is raised to 1. */
    ZV_U32 max_dpb_size; /* max_dec_pic_buffering_minus1 of the highest sub-layer, at least 1 */
} HevcSeqParamSet;

typedef struct {
    ZV_U32 pic_parameter_set_id;
    ZV_U32 seq_parameter_set_id;
    ZV_U32 dependent_slice_segments_enabled_flag;
    ZV_U32 sign_data_hiding_enabled_flag;
    ZV_U32 cabac_init_present_flag;
    ZV_U32 num_ref_idx_l0_default_active;
    ZV_U32 num_ref_idx_l1_default_active;
    /* Signed because higher bit depths extend the QP range downwards: the standard allows -12 to
       51 for 10-bit luma. */
    ZV_S32 init_qp;
    ZV_U32 constrained_intra_pred_flag;
    ZV_U32 transform_skip_enabled_flag;
    ZV_U32 cu_qp_delta_enabled_flag;
    ZV_U32 diff_cu_qp_delta_depth;
    ZV_S32 pps_cb_qp_offset;
    ZV_S32 pps_cr_qp_offset;
    ZV_U32 pps_slice_chroma_qp_offsets_present_flag;
    ZV_U32 weighted_pred_flag;
    ZV_U32 weighted_bipred_flag;
    ZV_U32 output_flag_present_flag;
    ZV_U32 transquant_bypass_enabled_flag;
    ZV_U32 tiles_enabled_flag;
    ZV_U32 entropy_coding_sync_enabled_flag;
    ZV_U32 num_tile_columns;
    ZV_U32 num_tile_rows;
    /* With uniform spacing no sizes are coded; they follow from the picture size in CTBs, which
       only the SPS knows. The standard takes ((i + 1) * W) / N - (i * W) / N, so 30 CTBs in 4
       columns become 7, 8, 7 and 8. */
    ZV_U32 uniform_spacing_flag;
    ZV_U32 column_width[HEVC_MAX_TILE_COLUMNS];
    ZV_U32 row_height[HEVC_MAX_TILE_ROWS];
    ZV_U32 loop_filter_across_tiles_enabled_flag;
    ZV_U32 pps_loop_filter_across_slices_enabled_flag;
    ZV_U32 deblocking_filter_control_present_flag;
    ZV_U32 deblocking_filter_override_enabled_flag;
    ZV_U32 pps_deblocking_filter_disabled_flag;
    ZV_S32 beta_offset;
    ZV_S32 tc_offset;
    /* Lists sent in the PPS take precedence over those of the SPS for the pictures that use this
       PPS. */
    ZV_U32 pps_scaling_list_data_present_flag;
    HevcScalingLists scaling_list;
    ZV_U32 lists_modification_present_flag;
    ZV_U32 log2_parallel_merge_level;
    /* The slice header contains this many reserved bits ahead of slice_type. They have to be
       skipped exactly, or each later field is read from the wrong position. */
    ZV_U32 num_extra_slice_header_bits;
    ZV_U32 slice_segment_header_extension_present_flag;
} HevcPicParamSet;

typedef struct {
    ZV_U32 nal_unit_type;
    ZV_U32 temporal_id;
} HevcNalUnit;

typedef struct {
    ZV_U32 no_output_of_prior_pics_flag;
    ZV_U32 pic_parameter_set_id;
    ZV_U32 slice_segment_address;
    /* A dependent segment codes neither slice type, POC nor reference sets; these carry over from
       the preceding independent segment of the picture. */
    ZV_U32 dependent_slice_segment_flag;
    /* HEVC numbering: 0 is B, 1 is P, 2 is I, which differs from H.264. */
    ZV_U32 slice_type;
    ZV_U32 pic_output_flag;
    ZV_U32 slice_pic_order_cnt_lsb;
    ZV_U32 short_term_ref_pic_set_sps_flag;
    ZV_U32 short_term_ref_pic_set_idx;
    HevcStRefPicSet st_ref_pic_set;
    /* The long-term arrays below share one index. Entries chosen from the SPS candidates come
       first, explicitly coded ones follow, so the sum of both counts must not exceed 32. */
    ZV_U32 num_long_term_sps;
    ZV_U32 num_long_term_pics;
    ZV_U32 lt_idx_sps[HEVC_MAX_LT_PICS];
    ZV_U32 poc_lsb_lt[HEVC_MAX_LT_PICS];
    ZV_U32 used_by_curr_pic_lt_flag[HEVC_MAX_LT_PICS];
    ZV_U32 delta_poc_msb_present_flag[HEVC_MAX_LT_PICS];
    ZV_U32 delta_poc_msb_cycle_lt[HEVC_MAX_LT_PICS];
    ZV_U32 num_ref_idx_l0_active;
    ZV_U32 num_ref_idx_l1_active;
    ZV_U32 poc_rps_bits;
} HevcSliceHeader;

/* SEI record states. */
#define SEI_UNUSED 0u
#define SEI_CURRENT 1u
#define SEI_USED 2u

/* The present flags tell which groups of fields hold data. The record refers to its user data
   through the reg_data and unreg_data pointers, so a plain structure copy shares those buffers
   with the original. */
typedef struct {
    ZV_U32 buffering_period_present;
    ZV_U32 pic_timing_present;
    ZV_U32 user_data_registered_present;
    ZV_U32 user_data_unregistered_present;
    ZV_U32 recovery_point_present;
    ZV_U32 active_parameter_sets_present;
    ZV_U32 mastering_display_present;
    ZV_U32 content_light_level_present;
    ZV_U32 pic_id;
    ZV_U32 sei_status;
    ZV_U32 sei_param_num;
    /* buffering period */
    ZV_U8 bp_seq_parameter_set_id;
    ZV_U8 irap_cpb_params_present_flag;
    ZV_U32 cpb_delay_offset;
    ZV_U32 dpb_delay_offset;
    ZV_U8 concatenation_flag;
    ZV_U32 au_cpb_removal_delay_delta;
    /* Indexed by CPB schedule, like the sub_hrd arrays. The standard counts these delays in a 90
       kHz clock: 45000 is half a second. */
    ZV_U32 nal_initial_cpb_removal_delay[32];
    ZV_U32 nal_initial_cpb_removal_offset[32];
    ZV_U32 nal_initial_alt_cpb_removal_delay[32];
    ZV_U32 nal_initial_alt_cpb_removal_offset[32];
    ZV_U32 vcl_initial_cpb_removal_delay[32];
    ZV_U32 vcl_initial_cpb_removal_offset[32];
    ZV_U32 vcl_initial_alt_cpb_removal_delay[32];
    ZV_U32 vcl_initial_alt_cpb_removal_offset[32];
    /* picture timing */
    ZV_U8 pic_struct;
    ZV_U8 source_scan_type;
    ZV_U8 duplicate_flag;
    ZV_U32 au_cpb_removal_delay;
    ZV_U32 pic_dpb_output_delay;
    ZV_U32 pic_dpb_output_du_delay;
    ZV_U16 num_decoding_units;
    ZV_U8 du_common_cpb_removal_delay_flag;
    ZV_U32 du_common_cpb_removal_delay_increment;
    /* num_decoding_units can express far more than the 600 entries here, so an index needs
       checking against HEVC_SEI_MAX_DU as well as against the count. */
    ZV_U16 num_nalus_in_du[HEVC_SEI_MAX_DU];
    ZV_U32 du_cpb_removal_delay_increment[HEVC_SEI_MAX_DU];
    /* user data registered by ITU-T T.35: a ring of 64 messages over one data buffer */
    ZV_U8 itu_t_t35_country_code[HEVC_SEI_USER_RING];
    ZV_U8 itu_t_t35_country_code_extension_byte[HEVC_SEI_USER_RING];
    ZV_U8* reg_data;
    ZV_U32 reg_data_capacity;
    ZV_U32 reg_data_used;
    ZV_U32 reg_payload_size[HEVC_SEI_USER_RING];
    ZV_U32 reg_ring_index;
    /* user data unregistered */
    ZV_U8 uuid_iso_iec_11578[HEVC_SEI_USER_RING][16];
    ZV_U8* unreg_data;
    ZV_U32 unreg_data_capacity;
    ZV_U32 unreg_data_used;
    ZV_U32 unreg_payload_size[HEVC_SEI_USER_RING];
    ZV_U32 unreg_ring_index;
    /* recovery point */
    ZV_S16 recovery_poc_cnt;
    ZV_U8 exact_match_flag;
    ZV_U8 broken_link_flag;
    /* active parameter sets */
    ZV_U8 active_video_parameter_set_id;
    ZV_U8 self_contained_cvs_flag;
    ZV_U8 no_parameter_set_update_flag;
    ZV_U8 num_sps_ids;
    ZV_U8 active_seq_parameter_set_id[16];
    /* mastering display colour volume */
    ZV_U16 display_primaries_x[3];
    ZV_U16 display_primaries_y[3];
    ZV_U16 white_point_x;
    ZV_U16 white_point_y;
    /* Both luminances are in steps of 0.0001 cd/m2: 10000000 stands for 1000 cd/m2. */
    ZV_U32 max_display_mastering_luminance;
    ZV_U32 min_display_mastering_luminance;
    /* content light level */
    ZV_U16 max_content_light_level;
    ZV_U16 max_pic_average_light_level;
} HevcSeiParameters;

/* Raw SEI messages copied for the caller: a 256-bit type mask, the buffer and its fill. */
typedef struct {
    /* One bit per payload type, 32 * 8 = 256, so types 256 and above have no bit here. */
    ZV_U8 type_mask[32];
    ZV_U8* data;
    ZV_U32 capacity;
    ZV_U32 used;
} HevcSeiStreamBuffer;

/* The HRD timing of the access units (removal and output times, seconds). */
typedef struct {
    ZV_U32 first_au;      /* 1 until the first access unit's times are computed */
    ZV_U32 vui_ok;        /* the SPS VUI parsed whole: the first unit starts a buffering period */
    ZV_U32 hrd_au_bytes;  /* bytes of the current access unit */
    ZV_U32 new_bp, use_alt;  /* chosen at the first unit, kept */
    /* The delay is coded modulo a power of two, and the offset restores what wrapped. With a 5-bit
       field, a previous 30 followed by a coded 2 means 32 + 2 = 34. */
    ZV_U32 nd_delay, nd_offset;  /* removal delay and its wrap offset of the last non-discardable unit */
    ZV_F64 bp_removal;       /* first removal time of the buffering period */
    ZV_F64 irap_removal;     /* removal time of the last IRAP unit */
    ZV_F64 nd_removal;       /* removal time of the last non-discardable unit */
    ZV_F64 prev_removal, prev_final_arrival;
    ZV_F64 current_time, output_time;
} HevcHrdState;

/* Parameter sets and the state the NAL and slice parsers keep between calls. */
typedef struct {
    /* Each table is indexed by the set's own id. The sets refer to one another by id as well: a
       PPS names its SPS, and that names its VPS. */
    HevcSeqParamSet* sps[HEVC_MAX_SPS];
    HevcPicParamSet* pps[MAX_NUM_PIC_PARAM_SETS];
    HevcVideoParamSet* vps[HEVC_MAX_VPS];
    ZV_U32 active_pps_id;
    ZV_U32 active_sps_id;
    ZV_U32 active_vps_id;
    ZV_U32 old_sps_id;
    HevcPicParamSet* active_pps;
    HevcSeqParamSet* active_sps;
    HevcVideoParamSet* active_vps;
    ZV_U32 first_pic_flag;
    ZV_U32 after_eos;
    HevcNalUnit prev_nal_unit;
} HevcParamStorage;

/* The heap of parameter-set copies and SEI records: the hardware layer's by default; tests and
 * fuzz targets without a card set their own (null restores the default). */
typedef ZV_VOID* (*HevcHeapAlloc)(ZV_U32 size);
typedef ZV_VOID (*HevcHeapFree)(ZV_VOID* p);
/* No context argument, so the pair applies to the whole process. Switch it only while no block is
   outstanding, or memory from one heap would be released to the other. */
ZV_VOID HevcSetHeap(HevcHeapAlloc alloc, HevcHeapFree release);

/* Low-level readers. */
ZV_S32 HevcDecodeExpGolombUnsigned(SwStreamData* stream, ZV_U32* value);
/* Maps the unsigned code to alternating signs: 1, 2, 3, 4 become 1, -1, 2, -2. */
ZV_S32 HevcDecodeExpGolombSigned(SwStreamData* stream, ZV_S32* value);
ZV_S32 HevcRbspTrailingBits(SwStreamData* stream);
ZV_U32 HevcMoreRbspData(SwStreamData* stream);
ZV_U32 HevcCheckCabacZeroWords(SwStreamData* stream);

/* Parameter sets: 0 success, 1 syntax or support failure, -1 a null argument. */
ZV_S32 HevcDecodeProfileTierLevel(SwStreamData* stream, HevcProfileTierLevel* ptl, ZV_U32 profile_present,
                                  ZV_U32 max_sub_layers);
ZV_S32 HevcDecodeScalingListData(HevcScalingLists* table, SwStreamData* stream);
ZV_VOID HevcDefaultScalingLists(HevcScalingLists* table);
/* A set may be coded as a difference from an earlier one: inside the SPS from the set just before
   it, in a slice header from one chosen by a coded distance. The sets therefore have to be decoded
   in ascending idx order. */
ZV_S32 HevcDecodeShortTermRefPicSet(SwStreamData* stream, HevcStRefPicSet* slot, ZV_U32 in_slice_header, ZV_U32 idx);
ZV_S32 HevcDecodeVideoParamSet(SwStreamData* stream, HevcVideoParamSet* vps);
ZV_S32 HevcDecodeSeqParamSet(SwStreamData* stream, HevcSeqParamSet* sps, ZV_U32* vui_ok);
ZV_S32 HevcDecodePicParamSet(SwStreamData* stream, HevcPicParamSet* pps);

/* Storage and activation. */
ZV_VOID HevcInitParamStorage(HevcParamStorage* storage);
ZV_VOID HevcFreeParamSets(HevcParamStorage* storage);
ZV_S32 HevcStoreVideoParamSet(HevcParamStorage* storage, const HevcVideoParamSet* vps);
ZV_S32 HevcStoreSeqParamSet(HevcParamStorage* storage, const HevcSeqParamSet* sps);
ZV_S32 HevcStorePicParamSet(HevcParamStorage* storage, const HevcPicParamSet* pps);
/* The PPS id alone selects all three sets, through the ids stored in the PPS and SPS. The standard
   lets the active SPS change only at an IRAP picture, which is what is_irap conveys. */
ZV_S32 HevcActivateParamSets(HevcParamStorage* storage, ZV_U32 pps_id, ZV_U32 is_irap);
ZV_S32 HevcValidParamSets(const HevcParamStorage* storage);
ZV_S32 HevcPpsTilesValid(const HevcParamStorage* storage, const HevcPicParamSet* pps);

/* VUI, HRD and SEI. */
ZV_S32 HevcDecodeVuiParameters(SwStreamData* stream, ZV_U32 max_sub_layers, HevcVuiParameters* vui);
ZV_S32 HevcDecodeHrdParameters(SwStreamData* stream, ZV_U32 max_sub_layers, HevcHrdParameters* hrd);
ZV_S32 HevcDecodeSubHrdParameters(SwStreamData* stream, ZV_U32 cpb_cnt, ZV_U32 sub_pic, HevcSubHrdParameters* sub);
ZV_S32 HevcPrepareCurrentSEIParameters(HevcSeiParameters** pool, HevcSeiParameters** current, ZV_U32 count,
                                       ZV_U32 pic_id);
ZV_S32 HevcAllocateSEIParameters(HevcSeiParameters** pool, HevcSeiParameters** current, ZV_U32* count,
                                 ZV_U32 limit);
ZV_S32 HevcResetSEIParameters(HevcSeiParameters* record, ZV_U32 group, ZV_U32 pic_id);
ZV_VOID HevcFreeSEIParameters(HevcSeiParameters** pool, ZV_U32* count);
ZV_S32 HevcDecodeSEIParameters(SwStreamData* stream, ZV_U32 temporal_id, HevcSeiParameters* record,
                               HevcSeqParamSet* const* sps);
ZV_S32 HevcGetSEIStreamDatas(SwStreamData* stream, HevcSeiStreamBuffer* out);
/* Removal and output times of the access unit `nal` starts: 0 computed, 1 no timing applies. */
ZV_VOID HevcInitHrdState(HevcHrdState* hrd);
/* Times build on the state left by the preceding unit, so after HevcInitHrdState this runs once
   per access unit, in decoding order. */
ZV_S32 HevcComputeHrdTimes(HevcHrdState* hrd, const HevcSeqParamSet* sps, const HevcSeiParameters* sei,
                           const HevcNalUnit* nal);

/* NAL units and slice headers. */
ZV_S32 HevcDecodeNalUnit(SwStreamData* stream, HevcNalUnit* nal);
/* The stream is const here and in the two peeks below, so the caller's reader does not move and
   the header can still be decoded from the same place. */
ZV_S32 HevcCheckAccessUnitBoundary(const SwStreamData* stream, const HevcNalUnit* nal, HevcParamStorage* storage,
                                   ZV_U32* is_boundary);
ZV_S32 HevcCheckPpsId(const SwStreamData* stream, ZV_U32* pps_id, ZV_U32 is_irap);
ZV_S32 HevcNoOutputOfPriorPics(ZV_U32* flag, const SwStreamData* stream);
ZV_S32 HevcDecodeSliceHeader(SwStreamData* stream, HevcSliceHeader* header, HevcSeqParamSet* sps,
                             const HevcPicParamSet* pps, const HevcNalUnit* nal);

#ifdef __cplusplus
}
#endif

#endif
