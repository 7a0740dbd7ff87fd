/*
 * Video types shared by the decoder, image processing, the encoder and the pools: the frame
 * record, its pixel format and compression, rectangles and frame rates.
 */
#ifndef ZV_VIDEO_TYPE_H
#define ZV_VIDEO_TYPE_H

#include "zv_global_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats: 63 formats from ZV_FORMAT_YUV400 to ZV_FORMAT_BITMAP; the ones the modules of
 * this system take or give are named. */
typedef enum {
    ZV_FORMAT_INVALID = -1,
    ZV_FORMAT_YUV400 = 0,
    ZV_FORMAT_YUV420_PLANAR = 1,
    ZV_FORMAT_YUV420_PLANAR_VU = 2,
    ZV_FORMAT_YUV420_SEMIPLANAR = 3,    /* NV12 */
    ZV_FORMAT_YUV420_SEMIPLANAR_VU = 4, /* NV21 */
    ZV_FORMAT_YUV422_SEMIPLANAR = 10,   /* NV16 */
    ZV_FORMAT_YUV400_10BIT = 32,
    ZV_FORMAT_YUV420_PLANAR_10BIT_UV_PACKED_4Y5B = 36,
    ZV_FORMAT_YUV420_PLANAR_10BIT_I010 = 37,
    ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010 = 40,
    ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010 = 42,
    ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P016 = 44,
    ZV_FORMAT_YUV422_SEMIPLANAR_10BIT_P101010 = 51,
    ZV_FORMAT_YUV422_SEMIPLANAR_10BIT_P010 = 52,
    ZV_FORMAT_RGB565 = 160,
    ZV_FORMAT_RGB888 = 161,
    ZV_FORMAT_BGR888 = 165,
    ZV_FORMAT_BGR565 = 166,
    ZV_FORMAT_ARGB4444 = 197,
    ZV_FORMAT_ARGB1555 = 198,
    ZV_FORMAT_ARGB8888 = 199,
    ZV_FORMAT_ARGB8565 = 200,
    ZV_FORMAT_RGBA8888 = 201,
    ZV_FORMAT_RGBA5551 = 202,
    ZV_FORMAT_RGBA4444 = 203,
    ZV_FORMAT_RGBA5658 = 204,
    ZV_FORMAT_ABGR4444 = 205,
    ZV_FORMAT_ABGR1555 = 206,
    ZV_FORMAT_ABGR8888 = 207,
    ZV_FORMAT_ABGR8565 = 208,
    ZV_FORMAT_BGRA8888 = 209,
    ZV_FORMAT_BGRA5551 = 210,
    ZV_FORMAT_BGRA4444 = 211,
    ZV_FORMAT_BGRA5658 = 212,
    ZV_FORMAT_BITMAP = 224,
    ZV_FORMAT_MAX = 225
} ZV_IMG_FORMAT_E;

typedef enum {
    ZV_COMPRESS_MODE_NONE = 0,
    ZV_COMPRESS_MODE_LOSSLESS = 1,
    ZV_COMPRESS_MODE_LOSSY = 2,
    ZV_COMPRESS_MODE_BUTT = 3
} ZV_COMPRESS_MODE_E;

typedef struct {
    ZV_COMPRESS_MODE_E enCompressMode;
    ZV_U32 u32CompressLevel;
} ZV_FRAME_COMPRESS_INFO_T;

/* The codec of a stream (4 bytes). */
typedef ZV_S32 ZV_PAYLOAD_TYPE_E;
enum {
    PT_JPEG = 26,
    PT_H264 = 96,
    PT_H265 = 265,
    PT_MJPEG = 1002
};

typedef struct {
    ZV_U32 u32X;
    ZV_U32 u32Y;
    ZV_U32 u32Width;
    ZV_U32 u32Height;
} ZV_RECT_T;

typedef struct {
    ZV_F32 fSrcFrameRate;
    ZV_F32 fDstFrameRate;
} ZV_FRAME_RATE_CTRL_T;

/* The parts of a stream's VUI parameters (encoder and decoder). */
typedef struct {
    ZV_U8 aspect_ratio_info_present_flag;
    ZV_U8 aspect_ratio_idc;
    ZV_U8 overscan_info_present_flag;
    ZV_U8 overscan_appropriate_flag;
    ZV_U16 sar_width;
    ZV_U16 sar_height;
} ZV_VUI_ASPECT_RATIO_T;

typedef struct {
    ZV_U8 timing_info_present_flag;
    ZV_U32 num_units_in_tick;
    ZV_U32 time_scale;
    ZV_U8 fixed_frame_rate_flag;
    ZV_U32 num_ticks_poc_diff_one_minus1;
} ZV_VUI_TIME_INFO_T;

typedef struct {
    ZV_U8 video_signal_type_present_flag;
    ZV_U8 video_format;
    ZV_U8 video_full_range_flag;
    ZV_U8 colour_description_present_flag;
    ZV_U8 colour_primaries;
    ZV_U8 transfer_characteristics;
    ZV_U8 matrix_coefficients;
} ZV_VUI_VIDEO_SIGNAL_T;

typedef struct {
    ZV_U8 bitstream_restriction_flag;
} ZV_VUI_BITSTREAM_RESTRIC_T;

/* The frame that decoder, image processing, encoder, pools and host exchange; it names its
 * buffers by card physical address and pool block id. */
typedef struct {
    ZV_U32 u32Width;
    ZV_U32 u32Height;
    ZV_IMG_FORMAT_E enImgFormat;
    ZV_S32 enVscanFormat;
    ZV_FRAME_COMPRESS_INFO_T stCompressInfo;
    ZV_S32 stDynamicRange;
    ZV_S32 stColorGamut;
    ZV_U32 u32PicStride[3];
    ZV_U32 u32ExtStride[3];
    ZV_U64 u64PhyAddr[3];
    ZV_U64 u64VirAddr[3];
    ZV_U64 u64ExtPhyAddr[3];
    ZV_U64 u64ExtVirAddr[3];
    ZV_U32 u32HeaderSize[3];
    ZV_U32 u32BlkId[3];
    ZV_S16 s16CropX;
    ZV_S16 s16CropY;
    ZV_S16 s16CropWidth;
    ZV_S16 s16CropHeight;
    ZV_U32 u32TimeRef;
    ZV_U64 u64PTS;
    ZV_U64 u64SeqNum;
    ZV_U64 u64UserData;
    ZV_U64 u64PrivateData;
    ZV_U32 u32FrameFlag;
    ZV_U32 u32FrameSize;
} ZV_VIDEO_FRAME_T;

typedef struct {
    ZV_VIDEO_FRAME_T stVFrame;
    ZV_MOD_ID_E enModId;
    ZV_BOOL bEndOfStream;
} ZV_VIDEO_FRAME_INFO_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_FRAME_COMPRESS_INFO_T) == 8, "ZV_FRAME_COMPRESS_INFO_T is 8 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VIDEO_FRAME_T) == 232, "ZV_VIDEO_FRAME_T is 232 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VIDEO_FRAME_INFO_T) == 240, "ZV_VIDEO_FRAME_INFO_T is 240 bytes");

#endif /* ZV_VIDEO_TYPE_H */
