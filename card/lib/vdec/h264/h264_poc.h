/* H.264 picture order counts (types 0, 1 and 2) and the state carried between pictures. */
#ifndef ZV_VDEC_H264_POC_H
#define ZV_VDEC_H264_POC_H

#include "h264_params.h"
#include "h264_slice_header.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_S32 prev_pic_order_cnt_msb;
    ZV_U32 prev_pic_order_cnt_lsb;
    ZV_U32 prev_frame_num;
    ZV_U32 prev_frame_num_offset;
    ZV_U32 contains_mmco5;
    ZV_S32 pic_order_cnt[2]; /* top, bottom of the current picture */
} H264PocStorage;

ZV_VOID h264bsdDecodePicOrderCnt(H264PocStorage* poc, const H264SeqParamSet* sps, const H264SliceHeader* h,
                                 const H264NalUnit* nal);

#ifdef __cplusplus
}
#endif

#endif
