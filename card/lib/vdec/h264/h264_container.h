/* The H.264 decoder instance as far as it is built: the carried group number, the instance
 * check, the capability fields the support rules read, the stream-check results and the
 * parameter-set state. */
#ifndef ZV_VDEC_H264_CONTAINER_H
#define ZV_VDEC_H264_CONTAINER_H

#include "h264_codes.h"
#include "h264_params.h"
#include "h264_stream.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    H264StreamHead zv_ep;
    const void* checksum; /* the instance's own address while initialised */
    ZV_U32 rlc_mode;
    ZV_U32 start_code_detected;
    /* capabilities */
    ZV_U32 h264_profile_support; /* 0 none, 1 baseline only, 3 high */
    ZV_U32 high10_progressive_support;
    ZV_U32 h264_422_support;
    ZV_U32 max_dec_pic_width;
    ZV_U32 max_dec_pic_height;
    ZV_U32 stream_check_width_mbs;
    ZV_U32 stream_check_height_mbs;
    H264ParamStorage storage;
} H264DecContainer;

typedef struct {
    ZV_U32 crop_left_offset;
    ZV_U32 crop_out_width;
    ZV_U32 crop_top_offset;
    ZV_U32 crop_out_height;
} H264CropParams;

typedef struct {
    ZV_U32 pic_width;
    ZV_U32 pic_height;
    ZV_U32 video_range;
    ZV_U32 colour_primaries;
    ZV_U32 transfer_characteristics;
    ZV_U32 colour_description_present_flag;
    ZV_U32 matrix_coefficients;
    H264CropParams crop_params;
    ZV_U32 output_format;
    ZV_U32 sar_width;
    ZV_U32 sar_height;
    ZV_U32 mono_chrome;
    ZV_U32 interlaced_sequence;
    ZV_U32 dpb_mode;
    ZV_U32 pic_buff_size;
    ZV_U32 multi_buff_pp_size;
    ZV_U32 bit_depth;
    ZV_U32 pp_enabled;
    ZV_U32 h264_base_mode;
    ZV_U32 chroma_format_idc;
    ZV_U32 reserved;
    ZV_U32 u32RefFramesNum;
    ZV_U8 sps_seen;
    ZV_U8 pad[3];
    ZV_U32 u32RefFramesNum2;
} H264DecInfo;

/* A stream chunk: its start, length, the ring it lies in and the bus address of its start. */
typedef struct {
    ZV_U8* stream;
    ZV_U32 length;
    ZV_U8* ring_start;
    ZV_U32 ring_size;
    ZV_U64 bus_address;
} H264StreamInput;

/* Where a stream check stopped. */
typedef struct {
    ZV_U8* virtual_position;
    ZV_U64 bus_position;
    ZV_U32 bytes_left;
} H264StreamPosition;

ZV_S32 H264StreamCheck(H264DecContainer* dec, const H264StreamInput* in, H264StreamPosition* pos,
                       H264DecInfo* info);
ZV_U32 h264SpsSupportedCheck(const H264DecContainer* dec, const H264SeqParamSet* sps, H264DecInfo* info);
ZV_U32 h264PpsSupportedCheck(const H264DecContainer* dec, const H264PicParamSet* pps);
ZV_U32 h264SpsSupported(const H264DecContainer* dec);

#ifdef __cplusplus
}
#endif

#endif
