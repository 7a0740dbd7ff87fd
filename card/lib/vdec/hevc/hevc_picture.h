/* The HEVC output picture record (the frame tag every input and picture carries: vdec_ep_header.h). */
#ifndef ZV_VDEC_HEVC_PICTURE_H
#define ZV_VDEC_HEVC_PICTURE_H

#include "vdec_ep_header.h"
#include "vdec_mem.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plain C records that describe one output picture of the decoder. A picture record holds the
   frame tag, table and buffer addresses, a copy of the sequence-level description and three
   channel records, each with its own geometry and its own luma and chroma buffer. These are bare
   data: no code here allocates, frees or checks what the addresses refer to. */
typedef struct {
    ZV_U32 pic_width, pic_height;
    ZV_U32 video_range, matrix_coefficients, colour_primaries;
    ZV_U32 crop_left, crop_width, crop_top, crop_height;
    ZV_U32 output_format;
    ZV_U32 sar_width, sar_height;
    ZV_U32 mono_chrome;
    ZV_U32 interlaced_sequence;
    ZV_U32 pic_size_changed;
    ZV_U32 pic_buff_size;
    ZV_U32 dpb_fullness;
    ZV_U32 multi_buff_pp_size;
    ZV_U32 bit_depth;
    ZV_U32 pic_stride;
    ZV_U32 transfer_characteristics;
    ZV_U32 chroma_format;
} HevcDecInfo;

typedef struct {
    ZV_U32 pic_width, pic_height, pic_stride, pic_stride_ch;
    ZV_U32 dpb_value;
    DwlLinearBuf output; /* the channel buffer: luma start, bus address, size, block id, queue */
    ZV_U64 output_picture_chroma;
    ZV_U64 output_picture_chroma_bus_address;
    ZV_U32 chroma_size;
    ZV_U32 OutPicChromaBlkId;
    ZV_U32 chroma_qid;
    ZV_U32 output_format;
    ZV_U32 unit_value;
    ZV_U32 usr_pic; /* 1: a picture the user supplied, not decoded */
} HevcChannelPicture;

/* Assigning this record copies the info and channel members by value, but sei as a bare pointer,
   so both copies then refer to the same SEI data. */
typedef struct {
    EpHeader zv_ep;
    ZV_U64 pic_info_a, pic_info_b, pic_info_c, pic_info_d;
    ZV_U32 is_corrupted;
    ZV_U32 pp_output;
    ZV_VOID* sei;
    ZV_U64 luma_table_virtual, luma_table_bus, chroma_table_virtual, chroma_table_bus;
    ZV_U32 status_size;
    ZV_U64 dmv_virtual, dmv_bus;
    ZV_U32 status_value;
    ZV_U64 output_picture_virtual, output_picture_bus;
    ZV_U32 cycles_per_mb;
    HevcDecInfo info;
    HevcChannelPicture channel[3];
} HevcDecPicture;

#ifdef __cplusplus
}
#endif

#endif
