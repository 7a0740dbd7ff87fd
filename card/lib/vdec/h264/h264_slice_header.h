/* H.264 slice headers: the header record with its reference-list modifications and marking
 * operations, and the questions the top level asks before committing to a slice. */
#ifndef ZV_VDEC_H264_SLICE_HEADER_H
#define ZV_VDEC_H264_SLICE_HEADER_H

#include "h264_params.h"
#include "h264_stream.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define H264_MAX_REORDER_CMDS 33u /* num_ref_idx_active + 1 for field slices */
#define H264_MAX_MMCO 35u         /* 2 x (16 + 1) + 1 */
#define H264_NO_LONG_TERM_FRAME_IDX 0xFFFFu
#define H264_PARAM_SET_MISSING 0xFFF0u

typedef struct {
    ZV_U32 reordering_of_pic_nums_idc;
    ZV_U32 abs_diff_pic_num;
    ZV_U32 long_term_pic_num;
    ZV_U32 abs_diff_view_idx;
} H264RefPicListReorderingOperation;

typedef struct {
    ZV_U32 ref_pic_list_reordering_flag;
    H264RefPicListReorderingOperation command[H264_MAX_REORDER_CMDS + 1];
} H264RefPicListReordering;

typedef struct {
    ZV_U32 memory_management_control_operation;
    ZV_U32 difference_of_pic_nums;
    ZV_U32 long_term_pic_num;
    ZV_U32 long_term_frame_idx;
    ZV_U32 max_long_term_frame_idx;
} H264MemoryManagementOperation;

typedef struct {
    ZV_U32 no_output_of_prior_pics_flag;
    ZV_U32 long_term_reference_flag;
    ZV_U32 adaptive_ref_pic_marking_mode_flag;
    H264MemoryManagementOperation operation[H264_MAX_MMCO];
} H264DecRefPicMarking;

typedef struct {
    ZV_U32 first_mb_in_slice;
    ZV_U32 slice_type;
    ZV_U32 pic_parameter_set_id;
    ZV_U32 frame_num;
    ZV_U32 idr_pic_id;
    ZV_U32 poc_length_with_epb;
    ZV_U32 poc_length;
    ZV_U32 pic_order_cnt_lsb;
    ZV_S32 delta_pic_order_cnt_bottom;
    ZV_S32 delta_pic_order_cnt[2];
    ZV_U32 redundant_pic_cnt;
    ZV_U32 num_ref_idx_active_override_flag;
    ZV_U32 num_ref_idx_l0_active;
    ZV_U32 num_ref_idx_l1_active;
    ZV_S32 slice_qp_delta;
    ZV_U32 disable_deblocking_filter_idc;
    ZV_S32 slice_alpha_c0_offset_div2;
    ZV_S32 slice_beta_offset_div2;
    ZV_U32 slice_group_change_cycle;
    H264RefPicListReordering ref_pic_list_reordering;
    H264RefPicListReordering ref_pic_list_reordering_l1;
    ZV_U32 dec_ref_pic_marking_length;
    H264DecRefPicMarking dec_ref_pic_marking;
    ZV_U32 cabac_init_idc;
    ZV_U32 field_pic_flag;
    ZV_U32 bottom_field_flag;
    ZV_U32 direct_spatial_mv_pred_flag;
} H264SliceHeader;

#define H264_IS_I_SLICE(t) ((t) == 2u || (t) == 7u)
#define H264_IS_P_SLICE(t) ((t) == 0u || (t) == 5u)
#define H264_IS_B_SLICE(t) ((t) == 1u || (t) == 6u)

ZV_U32 h264bsdDecodeSliceHeader(H264Stream* s, H264SliceHeader* h, const H264SeqParamSet* sps,
                                const H264PicParamSet* pps, const H264NalUnit* nal);
ZV_U32 RefPicListReordering(H264Stream* s, H264RefPicListReordering* list, ZV_U32 num_ref_idx_active,
                            ZV_U32 max_pic_num, ZV_U32 mvc);
ZV_U32 h264bsdCheckPpsId(const H264Stream* s, ZV_U32* pps_id, ZV_U32* slice_type);
ZV_U32 h264ReadSlicePpsId(H264Stream* s, ZV_U32* first_mb, ZV_U32* pps_id, ZV_U32* slice_type);
ZV_U32 h264bsdCheckPriorPicsFlag(ZV_U32* flag, const H264Stream* s, const H264SeqParamSet* sps,
                                 const H264PicParamSet* pps);
ZV_U32 h264bsdIsOppositeFieldPic(const H264SliceHeader* new_header, const H264SliceHeader* prev_header,
                                 ZV_U32* first_field_pending, ZV_U32 prev_ref_frame_num, ZV_U32 nal_ref_idc_changed);
/* Where the previous slice left the access unit; the decoding state keeps one for decoding and
 * one for scanning ahead. prev_frame_num_masked is set by the caller before each check. */
typedef struct {
    H264NalUnit nal_unit;
    ZV_U32 prev_frame_num;
    ZV_U32 prev_frame_num_masked;
    ZV_U32 prev_idr_pic_id;
    ZV_U32 prev_pic_order_cnt_lsb;
    ZV_S32 prev_delta_pic_order_cnt_bottom;
    ZV_S32 prev_delta_pic_order_cnt[2];
    ZV_U32 prev_field_pic_flag;
    ZV_U32 prev_bottom_field_flag;
    ZV_U32 new_picture_pending;
    ZV_U32 nal_ref_idc_changed;
} H264AubState;

/* Whether the slice (or NAL unit) at the stream position begins a new access unit; reads a copy
 * of the stream record. prev_pic_idr: the last decoded picture was an IDR picture. */
ZV_U32 h264bsdCheckAccessUnitBoundary(const H264Stream* s, const H264NalUnit* nal, const H264ParamStorage* st,
                                      H264AubState* aub, ZV_U32 prev_pic_idr, ZV_U32* new_access_unit,
                                      ZV_U32 rlc_mode);
/* redundant_pic_cnt of the slice at the stream position (0 without reading when the PPS has none). */
ZV_U32 h264bsdCheckRedundantPicCnt(const H264Stream* s, const H264SeqParamSet* sps, const H264PicParamSet* pps,
                                   const H264NalUnit* nal, ZV_U32* redundant_pic_cnt);

/* Bits of slice_group_change_cycle for s macroblocks and the change rate. */
ZV_U32 NumSliceGroupChangeCycleBits(ZV_U32 pic_size_in_mbs, ZV_U32 slice_group_change_rate);

#ifdef __cplusplus
}
#endif

#endif
