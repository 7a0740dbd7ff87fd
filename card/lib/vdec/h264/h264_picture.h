/* The H.264 output picture record (the frame tag every input and picture carries: vdec_ep_header.h). */
#ifndef ZV_VDEC_H264_PICTURE_H
#define ZV_VDEC_H264_PICTURE_H

#include "vdec_ep_header.h"
#include "vdec_mem.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_U32 crop_left_offset;
    ZV_U32 crop_out_width;
    ZV_U32 crop_top_offset;
    ZV_U32 crop_out_height;
} H264PicCrop;

/* One output channel (post-processor unit) of a picture. */
typedef struct {
    ZV_U32 pic_width, pic_height, pic_stride, pic_stride_ch;
    ZV_U32 chroma_format; /* the DPB's chroma_format_idc when the reference is the output, else 0 */
    DwlLinearBuf stOutLumaMem;   /* BlkId: OutPicBlkId */
    DwlLinearBuf stOutChromaMem; /* BlkId: OutPicChromaBlkId */
    ZV_U32 output_format;
    ZV_U32 unit_option;
    ZV_U32 usr_pic; /* 1: the channel buffer came from the user */
} H264ChannelPicture;

typedef struct {
    EpHeader zv_ep;
    ZV_U32 image_info[2];
    H264PicCrop crop;
    ZV_U32 pic_id;
    ZV_U32 field_pic_id[2];
    ZV_VOID* sei_param;
    ZV_U32 pic_code_type[2]; /* 0 I, 1 P, 2 B per field */
    ZV_U32 is_idr[2];
    ZV_U32 num_err_mbs;
    ZV_U32 interlaced;
    ZV_U32 field_picture;
    ZV_U32 top_field;
    ZV_U32 view_id;
    ZV_U32 field_order;
    ZV_U32 bit_depth_luma, bit_depth_chroma;
    ZV_U32 cycles_per_mb;
    ZV_U32 chroma_format_idc;
    ZV_U32 dmv_mem_size;
    ZV_U64 dmv_virtual, dmv_bus;
    ZV_U32 qp_mem_size;
    ZV_U64 qp_virtual, qp_bus;
    H264ChannelPicture channel[3];
    ZV_U32 id_owned; /* 1: a placeholder or user picture holding frame-buffer id zv_ep.mem_id until fetched */
} H264DecPicture;

#ifdef __cplusplus
}
#endif

#endif
