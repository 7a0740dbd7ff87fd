/*
 * Decoder records of the card API, as host and card exchange them (the same byte layout on both
 * sides).
 */
#ifndef ZV_VDEC_TYPE_H
#define ZV_VDEC_TYPE_H

#include "zv_global_type.h"
#include "zv_vdec_comm.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZV_S32 ZV_VDEC_GRP;
typedef ZV_S32 ZV_VDEC_CHN;

#define ZV_VDEC_MAX_GRP_NUM 164
#define ZV_VDEC_MAX_CHN_NUM 3

/* Modes of the module and group records (4 bytes each; values in zv_vdec_comm.h). */
typedef ZV_S32 ZV_VDEC_ENABLE_MOD_E;
typedef ZV_S32 ZV_VDEC_INPUT_MODE_E;
typedef ZV_S32 ZV_VDEC_OUTPUT_ORDER_E;
typedef ZV_S32 ZV_VDEC_MODE_E;

typedef enum {
    ZV_VDEC_OUTPUT_ORIGINAL = 0,
    ZV_VDEC_OUTPUT_CROP = 1,
    ZV_VDEC_OUTPUT_SCALE = 2,
    ZV_VDEC_OUTPUT_MODE_BUTT = 3
} ZV_VDEC_OUTPUT_MODE_E;

typedef enum {
    ZV_VDEC_DISPLAY_MODE_PREVIEW = 0,
    ZV_VDEC_DISPLAY_MODE_PLAYBACK = 1,
    ZV_VDEC_DISPLAY_MODE_BUTT = 2
} ZV_VDEC_DISPLAY_MODE_E;

typedef struct {
    ZV_U32 u32MaxGroupCount;
    ZV_VDEC_ENABLE_MOD_E enDecModule;
    ZV_BOOL bVdecMc;
    ZV_VDEC_CHN VdecVirtChn;
} ZV_VDEC_MOD_ATTR_T;

typedef struct {
    ZV_U64 u64PhyAddr;
    ZV_VOID *pVirAddr;
} ZV_MEMORY_ADDR_T;

typedef struct {
    ZV_PAYLOAD_TYPE_E enCodecType;
    ZV_VDEC_INPUT_MODE_E enInputMode;
    /* The largest sequence the group decodes. A 1080p H.264 stream (coded 1920 x 1088) decodes
     * whole in a group of 1920 x 1080; an HEVC stream coded 1920 x 1088 needs 1088 lines. A
     * sequence wider or taller (whatever its area) is refused and counted in s32StreamUnsprt (its
     * packets are taken and give no picture; in frame input a frame each that
     * ZV_VDEC_GetChnFrame answers with ZV_ERR_VDEC_STRM_ERROR), and the next sequence that fits
     * decodes: a stream whose picture size grows needs a group for its largest sequence. */
    ZV_U32 u32MaxPicWidth;
    ZV_U32 u32MaxPicHeight;
    ZV_U32 u32StreamBufSize;
    ZV_BOOL bSdkAutoFramePool;
    ZV_BOOL bSkipSdkStreamPool;
    ZV_MEMORY_ADDR_T stStreamBufAddr;
    ZV_U32 u32RefNum;
} ZV_VDEC_GRP_ATTR_T;

typedef struct {
    ZV_VDEC_OUTPUT_ORDER_E enOutputOrder;
    ZV_VDEC_MODE_E enVdecMode;
} ZV_VDEC_PARAM_VIDEO_T;

typedef struct {
    ZV_VDEC_PARAM_VIDEO_T stVdecVideoParam;
    ZV_F32 f32SrcFrmRate;
} ZV_VDEC_GRP_PARAM_T;

typedef struct {
    ZV_S32 s32FormatErr;
    ZV_S32 s32PicSizeErrSet;
    ZV_S32 s32StreamUnsprt;
    ZV_S32 s32PackErr;
    ZV_S32 s32RefErrSet;
    ZV_S32 s32PicBufSizeErrSet;
    ZV_S32 s32StreamSizeOver;
    ZV_S32 s32VdecStreamNotRelease;
} ZV_VDEC_DECODE_ERROR_T;

/* u32PicWidth and u32PicHeight: the picture's own size, as the stream's headers give it. The
 * frames of a picture of an odd width or height are that size rounded up to even (a 641x479 JPEG
 * image gives frames of 642x480): the output units crop and scale at even sizes, so a frame's
 * last column or row holds what the decoder decoded past the picture's edge (a JPEG image's MCU
 * padding). */
typedef struct {
    ZV_PAYLOAD_TYPE_E enCodecType;
    ZV_U32 u32LeftStreamBytes;
    ZV_U32 u32LeftStreamFrames;
    ZV_U32 u32LeftPics[ZV_VDEC_MAX_CHN_NUM];
    ZV_BOOL bStartRecvStream;
    ZV_U32 u32RecvStreamFrames;
    ZV_U32 u32DecodeStreamFrames;
    ZV_U32 u32PicWidth;
    ZV_U32 u32PicHeight;
    ZV_BOOL bInputFifoIsFull;
    ZV_VDEC_DECODE_ERROR_T stVdecDecErr;
} ZV_VDEC_GRP_STATUS_T;

/* One group that has output frames, and its channels. */
typedef struct zvVDEC_GRP_CHN_SET {
    ZV_VDEC_GRP VdGrp;
    ZV_U32 u32ChnCount;
    ZV_VDEC_CHN VdChn[ZV_VDEC_MAX_CHN_NUM];
    ZV_U64 u64ChnFrameNum[ZV_VDEC_MAX_CHN_NUM];
} zvVDEC_GRP_CHN_SET;
typedef zvVDEC_GRP_CHN_SET ZV_VDEC_CHN_SET_T;

typedef struct {
    ZV_U32 u32GrpCount;
    zvVDEC_GRP_CHN_SET stChnSet[ZV_VDEC_MAX_GRP_NUM];
} ZV_VDEC_GRP_SET_INFO_T;

typedef struct {
    ZV_S32 s32RecvPicNum;
} ZV_VDEC_RECV_PIC_PARAM_T;

typedef struct {
    ZV_U64 u64PTS;
    ZV_U64 u64PrivateData;
    ZV_BOOL bEndOfFrame;
    ZV_BOOL bEndOfStream;
    ZV_BOOL bSkipDisplay;
    ZV_U32 u32StreamPackLen;
    ZV_U8 *pu8Addr;
    ZV_U64 u64PhyAddr;
    ZV_U64 u64UserData;
} ZV_VDEC_STREAM_T;

typedef struct {
    ZV_U64 u64PhyAddr;
    ZV_U32 u32UserDataCnt;
    ZV_U32 u32Len;
    ZV_U32 u32BufSize;
    ZV_U32 u32DataLen[20];
    ZV_BOOL bValid;
    ZV_U8 *pu8Addr;
} ZV_VDEC_USERDATA_T;

/* What a stream's sequence header tells (both depths carry the luma depth). */
typedef struct {
    ZV_U32 u32Width;
    ZV_U32 u32Height;
    ZV_U32 u32RefFramesNum;
    ZV_U32 u32BitDepthY;
    ZV_U32 u32BitDepthC;
} ZV_VDEC_BITSTREAM_INFO_T;

typedef struct {
    ZV_VDEC_STREAM_T stStream;
    ZV_VIDEO_FRAME_T stFrame;
    ZV_VDEC_OUTPUT_MODE_E enOutputMode;
    ZV_IMG_FORMAT_E enImgFormat;
} ZV_VDEC_DEC_ONE_FRM_T;

typedef struct {
    ZV_U64 phyStart;
    ZV_VOID *virStart;
    ZV_U32 totalSize;
    ZV_U32 readAbleSize;
    ZV_U32 writeAbleSize;
    ZV_U32 readOffset;
    ZV_U32 writeOffset;
} ZV_VDEC_STREAM_BUF_INFO_T;

/* The parts of a decoded stream's VUI: the records the encoder shares (zv_video_type.h). */
typedef ZV_VUI_ASPECT_RATIO_T ZV_VDEC_VUI_ASPECT_RATIO_T;
typedef ZV_VUI_TIME_INFO_T ZV_VDEC_VUI_TIME_INFO_T;
typedef ZV_VUI_VIDEO_SIGNAL_T ZV_VDEC_VUI_VIDEO_SIGNAL_T;
typedef ZV_VUI_BITSTREAM_RESTRIC_T ZV_VDEC_VUI_BITSTREAM_RESTRIC_T;

typedef struct {
    ZV_VDEC_VUI_ASPECT_RATIO_T stVuiAspectRatio;
    ZV_VDEC_VUI_TIME_INFO_T stVuiTimeInfo;
    ZV_VDEC_VUI_VIDEO_SIGNAL_T stVuiVideoSignal;
    ZV_VDEC_VUI_BITSTREAM_RESTRIC_T stVuiBitstreamRestric;
} ZV_VDEC_VUI_PARAM_T;

typedef struct {
    ZV_F32 f32DstFrmRate;
    ZV_BOOL bFrmRateCtrl;
} ZV_VDEC_FRAME_RATE_CTRL_T;

typedef struct {
    ZV_U32 u32PicWidth;
    ZV_U32 u32PicHeight;
    ZV_U32 u32FrameStride;
    ZV_U32 u32FramePadding;
    ZV_U32 u32CropX;
    ZV_U32 u32CropY;
    ZV_U32 u32ScaleRatioX;
    ZV_U32 u32ScaleRatioY;
    ZV_U32 u32OutputFifoDepth;
    ZV_U32 u32FrameBufCnt;
    ZV_U32 u32FrameBufSize;
    ZV_VDEC_OUTPUT_MODE_E enOutputMode;
    /* H.264 and H.265 channels take formats 0, 1, 2, 3, 4, 32, 36, 37, 40, 42 and 44; the frames'
     * own format follows the stream:
     *   8-bit 4:2:0: YUV400 (0) for 0, NV12 (3) for 1 and 3, NV21 (4) for 2 and 4;
     *   10-bit 4:2:0: YUV400 (0) for 0, NV12 (3) for 3, NV21 (4) for 4, P010 (42) for 37 and 42,
     *     P101010 (40) for 1, 32, 36, 40 and 44;
     *   4:2:2 (H.264): YUV400 (0) for 0, NV16 (10) for 1 to 4 (from a 10-bit stream: 3 and 4).
     * Any other pairing is refused when the stream's sequence header arrives: ZV_VDEC_SendStream
     * answers ZV_ERR_VDEC_NOT_SUPPORT. A 10-bit sample in an 8-bit frame is rounded to the
     * nearest 8-bit value ((v + 2) >> 2, at most 255). P010 holds each sample in the high 10 bits
     * of a little-endian 16-bit word; P101010 packs a row's samples back to back, sample i in
     * bits 10i .. 10i + 9 of the row read as a little-endian bit string (four samples in five
     * bytes), chroma rows Cb0, Cr0, Cb1, ...; NV16 is semi-planar with a chroma row per luma row,
     * Cb first. JPEG and MJPEG channels take 0, 3 and 4. */
    ZV_IMG_FORMAT_E enImgFormat;
    ZV_FRAME_COMPRESS_INFO_T stCompressInfo;
    ZV_VDEC_FRAME_RATE_CTRL_T stOutputFrmRate;
} ZV_VDEC_CHN_ATTR_T;

/* u32FrameFlag of a frame a decoder channel hands out: bit 0 marks a picture the user inserted
 * (ZV_VDEC_USRPIC_T); bits 8 to 31 count the macroblocks the decoder concealed in the picture
 * (ZV_VDEC_FRAME_ERR_MBS, at most ZV_VDEC_FRAME_ERR_MBS_MAX). An H.264 picture that was not
 * decoded whole (a damaged or missing slice, a lost reference, an error the hardware reported) is
 * concealed and handed out as a picture with its count: ZV_VDEC_GetChnFrame answers 0, and a
 * count of (16-pixel columns) x (16-pixel rows) is a picture concealed whole. A packet that gave
 * no picture (refused as damaged or not supported) gives, in frame input, a frame that
 * ZV_VDEC_GetChnFrame answers with ZV_ERR_VDEC_STRM_ERROR; an HEVC picture the hardware did not
 * decode whole is answered so too. (The values are in zv_vdec_comm.h.) */

typedef struct {
    ZV_VIDEO_FRAME_INFO_T stFrmInfo[ZV_VDEC_MAX_CHN_NUM];
    ZV_BOOL bInstant;
    ZV_BOOL bEnable[ZV_VDEC_MAX_CHN_NUM];
} ZV_VDEC_USRPIC_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_VDEC_MOD_ATTR_T) == 16, "ZV_VDEC_MOD_ATTR_T is 16 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_GRP_ATTR_T) == 56, "ZV_VDEC_GRP_ATTR_T is 56 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_GRP_PARAM_T) == 12, "ZV_VDEC_GRP_PARAM_T is 12 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_GRP_STATUS_T) == 80, "ZV_VDEC_GRP_STATUS_T is 80 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_GRP_SET_INFO_T) == 7880, "ZV_VDEC_GRP_SET_INFO_T is 7880 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_STREAM_T) == 56, "ZV_VDEC_STREAM_T is 56 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_BITSTREAM_INFO_T) == 20, "ZV_VDEC_BITSTREAM_INFO_T is 20 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_USERDATA_T) == 112, "ZV_VDEC_USERDATA_T is 112 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_DEC_ONE_FRM_T) == 296, "ZV_VDEC_DEC_ONE_FRM_T is 296 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_STREAM_BUF_INFO_T) == 40, "ZV_VDEC_STREAM_BUF_INFO_T is 40 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_VUI_PARAM_T) == 36, "ZV_VDEC_VUI_PARAM_T is 36 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_CHN_ATTR_T) == 68, "ZV_VDEC_CHN_ATTR_T is 68 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_USRPIC_T) == 736, "ZV_VDEC_USRPIC_T is 736 bytes");

#endif /* ZV_VDEC_TYPE_H */
