/*
 * Encoder records of the card encoder API, as host and card exchange them (the same byte layout
 * on both sides). Sub-records whose members the host does not use are kept as their byte size.
 */
#ifndef ZV_VENC_COMM_H
#define ZV_VENC_COMM_H

#include <stddef.h>

#include "zv_global_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZV_S32 VENC_CHN;
typedef ZV_S32 VENC_GRP;

typedef enum {
    ZV_VENC_VIDEO_ENCODER = 1,
    ZV_VENC_JPEG_ENCODER = 2,
    ZV_VENC_MULTI_ENCODER = 3
} ZV_VENC_ENCODER_TYPE_E;

typedef enum {
    ZV_VENC_SCHED_OTHER = 0,
    ZV_VENC_SCHED_FIFO = 3,
    ZV_VENC_SCHED_RR = 4,
    ZV_VENC_SCHED_BUTT = 5
} ZV_VENC_THREAD_SCHED_POLICY_E;

typedef struct {
    ZV_BOOL bExplicitSched;
    ZV_VENC_THREAD_SCHED_POLICY_E enSchedPolicy;
    ZV_U32 u32SchedPriority;
    ZV_U32 u32TotalThreadNum;
} ZV_VENC_ENCODE_THREAD_ATTR_T;

typedef struct {
    ZV_VENC_ENCODER_TYPE_E enVencType;
    ZV_VENC_ENCODE_THREAD_ATTR_T stModThdAttr;
} ZV_VENC_MOD_ATTR_T;

typedef enum {
    ZV_VENC_CLK_FREQUENCY_624M = 0,
    ZV_VENC_CLK_FREQUENCY_500M = 1,
    ZV_VENC_CLK_FREQUENCY_400M = 2,
    ZV_VENC_CLK_FREQUENCY_BUTT = 3
} ZV_VENC_HW_CLK_E;

typedef struct {
    ZV_VENC_HW_CLK_E enVencHwClk;
} ZV_VENC_MOD_PARAM_T;

/* ---- channel attribute ---- */

typedef enum {
    ZV_MEMORY_SOURCE_CMM = 0,
    ZV_MEMORY_SOURCE_POOL = 1,
    ZV_MEMORY_SOURCE_BUTT = 2
} ZV_MEMORY_SOURCE_E;

typedef enum {
    ZV_VENC_STREAM_BIT_8 = 0,
    ZV_VENC_STREAM_BIT_10 = 1,
    ZV_VENC_STREAM_BIT_BUTT = 2
} ZV_VENC_STREAM_BIT_DEPTH_E;

typedef enum {
    ZV_VENC_LINK_MODE = 0,
    ZV_VENC_UNLINK_MODE = 1,
    ZV_VENC_LINK_MODE_BUTT = 2
} ZV_VENC_LINK_MODE_E;

typedef struct {
    ZV_BOOL bEnable;
    ZV_RECT_T stRect;
} ZV_VENC_CROP_INFO_T;

/* Profile of a channel, on each codec's own scale (H.265 has main only). */
typedef enum {
    ZV_VENC_PROFILE_H264_BASELINE = 0,
    ZV_VENC_PROFILE_H264_MAIN = 1,
    ZV_VENC_PROFILE_H264_HIGH = 2,
    ZV_VENC_PROFILE_H265_MAIN = 0,
    ZV_VENC_PROFILE_BUTT = 3
} ZV_VENC_PROFILE_E;

/* Level of a channel: ten times the level number (the H.264 level_idc); AUTO lets the encoder
 * pick it. */
typedef enum {
    ZV_VENC_LEVEL_AUTO = 0,
    ZV_VENC_LEVEL_1 = 10,
    ZV_VENC_LEVEL_1_1 = 11,
    ZV_VENC_LEVEL_1_2 = 12,
    ZV_VENC_LEVEL_1_3 = 13,
    ZV_VENC_LEVEL_2 = 20,
    ZV_VENC_LEVEL_2_1 = 21,
    ZV_VENC_LEVEL_2_2 = 22,
    ZV_VENC_LEVEL_3 = 30,
    ZV_VENC_LEVEL_3_1 = 31,
    ZV_VENC_LEVEL_3_2 = 32,
    ZV_VENC_LEVEL_4 = 40,
    ZV_VENC_LEVEL_4_1 = 41,
    ZV_VENC_LEVEL_4_2 = 42,
    ZV_VENC_LEVEL_5 = 50,
    ZV_VENC_LEVEL_5_1 = 51,
    ZV_VENC_LEVEL_5_2 = 52,
    ZV_VENC_LEVEL_6 = 60,
    ZV_VENC_LEVEL_6_1 = 61,
    ZV_VENC_LEVEL_6_2 = 62,
    ZV_VENC_LEVEL_BUTT = 63
} ZV_VENC_LEVEL_E;

/* Tier of an H.265 channel with a level: MAIN keeps the stream to the main tier, HIGH (from level
 * 4 on) lets the encoder take the high tier where the bit rate needs it; H.264 has none. The
 * emulated card's encoder takes an H.265 level with a bit-rate mode only
 * (ZV_ERR_VENC_NOT_SUPPORT otherwise). */
typedef enum {
    ZV_VENC_TIER_MAIN = 0,
    ZV_VENC_TIER_HIGH = 1,
    ZV_VENC_TIER_BUTT = 2
} ZV_VENC_TIER_E;

/* The encoder part of a channel attribute. */
typedef struct {
    ZV_PAYLOAD_TYPE_E enType;
    ZV_U32 u32MaxPicWidth;
    ZV_U32 u32MaxPicHeight;
    ZV_MEMORY_SOURCE_E enMemSource;
    ZV_U32 u32BufSize; /* bytes of the channel's stream buffer */
    ZV_VENC_PROFILE_E enProfile;
    ZV_VENC_LEVEL_E enLevel;
    ZV_VENC_TIER_E enTier;
    ZV_VENC_STREAM_BIT_DEPTH_E enStrmBitDepth;
    ZV_U32 u32PicWidthSrc;
    ZV_U32 u32PicHeightSrc;
    ZV_VENC_CROP_INFO_T stCropCfg;
    ZV_VENC_LINK_MODE_E enLinkMode;
    ZV_S32 s32StopWaitTime;
    ZV_U8 u8InFifoDepth;
    ZV_U8 u8OutFifoDepth;
    ZV_U8 au8Reserved[2];
    ZV_U32 flag;
    ZV_U32 u32CodecAttr; /* the codec-specific part */
} ZV_VENC_ATTR_T;

/* Rate-control mode of a channel; 0 or a value outside the list: the encoder's defaults. */
typedef enum {
    ZV_VENC_RC_MODE_H264CBR = 1,
    ZV_VENC_RC_MODE_H264VBR = 2,
    ZV_VENC_RC_MODE_H264AVBR = 3,
    ZV_VENC_RC_MODE_H264QVBR = 4,
    ZV_VENC_RC_MODE_H264CVBR = 5,
    ZV_VENC_RC_MODE_H264FIXQP = 6,
    ZV_VENC_RC_MODE_H264QPMAP = 7,
    ZV_VENC_RC_MODE_H265CBR = 8,
    ZV_VENC_RC_MODE_H265VBR = 9,
    ZV_VENC_RC_MODE_H265AVBR = 10,
    ZV_VENC_RC_MODE_H265QVBR = 11,
    ZV_VENC_RC_MODE_H265CVBR = 12,
    ZV_VENC_RC_MODE_H265FIXQP = 13,
    ZV_VENC_RC_MODE_H265QPMAP = 14,
    ZV_VENC_RC_MODE_MJPEGCBR = 15,
    ZV_VENC_RC_MODE_MJPEGVBR = 16,
    ZV_VENC_RC_MODE_MJPEGFIXQP = 17,
    ZV_VENC_RC_MODE_BUTT = 18
} ZV_VENC_RC_MODE_E;

/* The per-mode rate-control records. Their fields are those the emulated card's encoder reads
 * (a value out of range takes the default shown). The bit-rate modes (CBR, VBR, AVBR, QVBR,
 * CVBR) hold the stream at u32BitRate; FIXQP encodes every I picture at u32IQp and every other
 * at u32PQp; MJPEG FIXQP encodes at quality u32Qfactor. This encoder refuses the QPMAP modes
 * and the MJPEG bit-rate modes (ZV_ERR_VENC_NOT_SUPPORT). */
typedef struct {
    ZV_U32 u32Gop;     /* pictures from one IDR to the next, 1 to 1000 (30) */
    ZV_U32 u32BitRate; /* kbit/s, 1 to 200000 (2000) */
} ZV_VENC_H264_CBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H264_VBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H264_AVBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H264_QVBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H264_CVBR_T;

typedef struct {
    ZV_U32 u32Gop; /* 1 to 1000 (30) */
    ZV_U32 u32IQp; /* 0 to 51 (26) */
    ZV_U32 u32PQp; /* 0 to 51 (28) */
} ZV_VENC_H264_FIXQP_T;
typedef ZV_VENC_H264_FIXQP_T ZV_VENC_H264_QPMAP_T;

typedef ZV_VENC_H264_CBR_T ZV_VENC_H265_CBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H265_VBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H265_AVBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H265_QVBR_T;
typedef ZV_VENC_H264_CBR_T ZV_VENC_H265_CVBR_T;
typedef ZV_VENC_H264_FIXQP_T ZV_VENC_H265_FIXQP_T;
typedef ZV_VENC_H264_FIXQP_T ZV_VENC_H265_QPMAP_T;

typedef struct {
    ZV_U32 u32BitRate;
} ZV_VENC_MJPEG_CBR_T;
typedef ZV_VENC_MJPEG_CBR_T ZV_VENC_MJPEG_VBR_T;

typedef struct {
    ZV_U32 u32Qfactor; /* 1 to 99 (the channel's JPEG parameter) */
} ZV_VENC_MJPEG_FIXQP_T;

/* Rate control of a channel: the mode, the frame rate (fDstFrameRate, else fSrcFrameRate, 1 to
 * 240 pictures a second (30)) and the record of the mode. */
typedef struct {
    ZV_VENC_RC_MODE_E enRcMode;
    ZV_FRAME_RATE_CTRL_T stFrameRate;
    union {
        ZV_VENC_H264_CBR_T stH264Cbr;
        ZV_VENC_H264_VBR_T stH264Vbr;
        ZV_VENC_H264_AVBR_T stH264AVbr;
        ZV_VENC_H264_QVBR_T stH264QVbr;
        ZV_VENC_H264_CVBR_T stH264CVbr;
        ZV_VENC_H264_FIXQP_T stH264FixQp;
        ZV_VENC_H264_QPMAP_T stH264QpMap;
        ZV_VENC_H265_CBR_T stH265Cbr;
        ZV_VENC_H265_VBR_T stH265Vbr;
        ZV_VENC_H265_AVBR_T stH265AVbr;
        ZV_VENC_H265_QVBR_T stH265QVbr;
        ZV_VENC_H265_CVBR_T stH265CVbr;
        ZV_VENC_H265_FIXQP_T stH265FixQp;
        ZV_VENC_H265_QPMAP_T stH265QpMap;
        ZV_VENC_MJPEG_CBR_T stMjpegCbr;
        ZV_VENC_MJPEG_VBR_T stMjpegVbr;
        ZV_VENC_MJPEG_FIXQP_T stMjpegFixQp;
        ZV_U8 au8ModeAttr[96]; /* the union's bytes on the wire */
    };
} ZV_VENC_RC_ATTR_T;

typedef enum {
    ZV_VENC_GOPMODE_NORMALP = 0,
    ZV_VENC_GOPMODE_ONELTR = 1,
    ZV_VENC_GOPMODE_SVC_T = 2,
    ZV_VENC_GOPMODE_BUTT = 3
} ZV_VENC_GOP_MODE_E;

typedef struct {
    ZV_U32 au32Param[2];
} ZV_VENC_GOP_NORMALP_T;

typedef struct {
    ZV_U32 au32Param[5];
} ZV_VENC_GOP_ONE_LTR_T;

/* The SVC-T configuration: lines ended by a null entry; they travel as a blob of their own. */
typedef struct {
    ZV_S8 **s8SvcTCfg;
    ZV_U32 u32GopSize;
} ZV_VENC_GOP_SVC_T_T;

typedef struct {
    ZV_VENC_GOP_MODE_E enGopMode;
    union {
        ZV_VENC_GOP_NORMALP_T stNormalP;
        ZV_VENC_GOP_ONE_LTR_T stOneLTR;
        ZV_VENC_GOP_SVC_T_T stSvcT;
    };
} ZV_VENC_GOP_ATTR_T;

typedef struct {
    ZV_VENC_ATTR_T stVencAttr;
    ZV_VENC_RC_ATTR_T stRcAttr;
    ZV_VENC_GOP_ATTR_T stGopAttr;
} ZV_VENC_CHN_ATTR_T;

/* ---- groups, streams and status ---- */

typedef struct {
    ZV_U16 u16TotalChnNum;
    ZV_U16 u16ChnInGrp[64];
} ZV_VENC_SELECT_GRP_PARAM_T;

typedef struct {
    ZV_U32 u32TotalChnNum;
    ZV_U32 au32ChnIndex[64];
    ZV_PAYLOAD_TYPE_E aenChnCodecType[64];
} ZV_CHN_STREAM_STATUS_T;

typedef ZV_S32 ZV_VENC_PICTURE_CODING_TYPE_E;

typedef struct {
    ZV_U32 au32Info[3];
} ZV_VENC_NALU_INFO_T;

typedef struct {
    ZV_U64 ulPhyAddr;
    ZV_U8 *pu8Addr;
    ZV_U32 u32Len;
    ZV_U64 u64PTS;
    ZV_U64 u64SeqNum;
    ZV_U64 u64UserData;
    ZV_PAYLOAD_TYPE_E enType;
    ZV_VENC_PICTURE_CODING_TYPE_E enCodingType;
    ZV_U32 u32TemporalID;
    ZV_U32 u32NaluNum;
    ZV_VENC_NALU_INFO_T stNaluInfo[64];
} ZV_VENC_PACK_T;

typedef struct { ZV_U32 au32Info[11]; } ZV_VENC_STREAM_INFO_H264_T;
typedef struct { ZV_U32 au32Info[3]; } ZV_VENC_STREAM_INFO_JPEG_T;
typedef struct { ZV_U64 au64Info[7]; } ZV_VENC_STREAM_INFO_H265_T;
typedef struct { ZV_U64 au64Info[39]; } ZV_VENC_STREAM_ADVANCE_INFO_H264_T;
typedef struct { ZV_U8 u8Reserved; } ZV_VENC_STREAM_ADVANCE_INFO_JPEG_T;
typedef struct { ZV_U64 au64Info[39]; } ZV_VENC_STREAM_ADVANCE_INFO_H265_T;

typedef struct {
    ZV_VENC_PACK_T stPack;
    union {
        ZV_VENC_STREAM_INFO_H264_T stH264Info;
        ZV_VENC_STREAM_INFO_JPEG_T stJpegInfo;
        ZV_VENC_STREAM_INFO_H265_T stH265Info;
    };
    union {
        ZV_VENC_STREAM_ADVANCE_INFO_H264_T stAdvanceH264Info;
        ZV_VENC_STREAM_ADVANCE_INFO_JPEG_T stAdvanceJpegInfo;
        ZV_VENC_STREAM_ADVANCE_INFO_H265_T stAdvanceH265Info;
    };
} ZV_VENC_STREAM_T;

typedef struct {
    ZV_U64 u64PhyAddr;
    ZV_VOID *pUserAddr;
    ZV_U32 u32BufSize;
} ZV_VENC_STREAM_BUF_INFO_T;

typedef struct {
    ZV_S32 s32RecvPicNum;
} ZV_VENC_RECV_PIC_PARAM_T;

typedef struct {
    ZV_U32 u32LeftPics;
    ZV_U32 u32LeftStreamBytes;
    ZV_U32 u32LeftStreamFrames;
    ZV_U32 u32CurPacks;
    ZV_U32 u32LeftRecvPics;
    ZV_U32 u32LeftEncPics;
    ZV_U32 u32Reserved;
} ZV_VENC_CHN_STATUS_T;

/* ---- parameters ---- */

typedef struct {
    ZV_U32 u32Index;
    ZV_BOOL bEnable;
    ZV_BOOL bAbsQp;
    ZV_S32 s32RoiQp;
    ZV_RECT_T stRoiArea;
} ZV_VENC_ROI_ATTR_T;

typedef struct {
    ZV_BOOL bDetectSceneChange;
    ZV_BOOL bAdaptiveInsertIDRFrame;
} ZV_VENC_SCENE_CHANGE_DETECT_T;

typedef struct {
    ZV_U32 u32RowQpDelta;
    ZV_S32 s32FirstFrameStartQp;
    ZV_VENC_SCENE_CHANGE_DETECT_T stSceneChangeDetect;
    ZV_VENC_RC_MODE_E enRcMode;
    ZV_FRAME_RATE_CTRL_T stFrameRate;
    ZV_U32 au32RcModeParam[23]; /* the per-mode rate-control record */
} ZV_VENC_RC_PARAM_T;

typedef struct {
    ZV_VUI_ASPECT_RATIO_T stVuiAspectRatio;
    ZV_VUI_TIME_INFO_T stVuiTimeInfo;
    ZV_VUI_VIDEO_SIGNAL_T stVuiVideoSignal;
    ZV_VUI_BITSTREAM_RESTRIC_T stVuiBitstreamRestric;
} ZV_VENC_VUI_PARAM_T;

typedef ZV_S32 ZV_VENC_DROPFRAME_MODE_E;

typedef struct {
    ZV_BOOL bDropFrmEn;
    ZV_U32 u32DropFrmThrBps;
    ZV_VENC_DROPFRAME_MODE_E enDropFrmMode;
    ZV_U32 u32EncFrmGaps;
} ZV_VENC_RATE_JAM_CFG_T;

typedef ZV_S32 ZV_VENC_RC_PRIORITY_E;

typedef struct {
    ZV_BOOL bStrategyEn;
    ZV_U32 u32SuperIFrmBitsThr;
    ZV_U32 u32SuperPFrmBitsThr;
    ZV_U32 u32SuperBFrmBitsThr;
    ZV_VENC_RC_PRIORITY_E enRcPriority;
} ZV_VENC_SUPERFRAME_CFG_T;

typedef ZV_S32 ZV_VENC_INTRA_REFRESH_MODE_E;

typedef struct {
    ZV_BOOL bRefresh;
    ZV_U32 u32RefreshNum;
    ZV_U32 u32ReqIQp;
    ZV_VENC_INTRA_REFRESH_MODE_E enIntraRefreshMode;
} ZV_VENC_INTRA_REFRESH_T;

typedef struct {
    ZV_BOOL bEnable;
    ZV_U8 *pu8UsrData;
    ZV_U32 u32DataSize;
} ZV_VENC_USR_DATA_T;

typedef struct {
    ZV_BOOL bSplit;
    ZV_U32 u32LcuLineNum;
} ZV_VENC_SLICE_SPLIT_T;

typedef struct {
    ZV_U32 u32Qfactor;
    ZV_U8 u8YQt[64];
    ZV_U8 u8CbCrQt[64];
    ZV_BOOL bEnableRoi;
    ZV_BOOL bSaveNonRoiQt;
    ZV_U32 u32RoiQfactor;
    ZV_U8 u8RoiYQt[64];
    ZV_U8 u8RoiCbCrQt[64];
    ZV_BOOL bEnable[8];
    ZV_RECT_T stRoiArea[8];
    ZV_U32 u32MCUPerECS;
    ZV_BOOL bDblkEnable;
} ZV_VENC_JPEG_PARAM_T;

typedef enum {
    ZV_STREAM_BUF_NON_CACHE = 0,
    ZV_STREAM_BUF_CACHE = 1
} ZV_VENC_STREAM_BUF_TYPE_E;

typedef struct {
    ZV_U32 u32Width;
    ZV_U32 u32Height;
    ZV_IMG_FORMAT_E enImgFormat;
    ZV_U32 u32PicStride[3];
    ZV_U64 u64PhyAddr[3];
    ZV_U64 u64VirAddr[3];
    ZV_S16 s16CropX;
    ZV_S16 s16CropY;
    ZV_S16 s16CropWidth;
    ZV_S16 s16CropHeight;
    ZV_U32 u32HeaderSize[3];
    ZV_FRAME_COMPRESS_INFO_T stCompressInfo;
    ZV_U64 ulPhyAddr;
    ZV_U8 *pu8Addr;
    ZV_U32 u32Len;
    ZV_VENC_STREAM_BUF_TYPE_E enStrmBufType;
    ZV_VENC_JPEG_PARAM_T stJpegParam;
    ZV_BOOL bThumbEnable;
    ZV_U32 u32ThumbWidth;
    ZV_U32 u32ThumbHeight;
} ZV_JPEG_ENCODE_ONCE_PARAMS_T;


/* ---- user frames ---- */

typedef struct {
    ZV_BOOL bQpMapValid;
    ZV_BOOL bSkipWeightValid;
    ZV_U32 u32BlkStartQp;
    ZV_U32 u32Reserved;
    ZV_U64 u64QpMapPhyAddr;
    ZV_U64 u64SkipWeightPhyAddr;
    ZV_U64 u64IpcmMapPhyAddr;
    ZV_U64 u64Reserved;
} ZV_USER_RC_INFO_T;

typedef struct {
    ZV_U8 au8Exif[884];
} ZV_USER_EXIF_INFO_T;

typedef struct {
    ZV_VIDEO_FRAME_INFO_T stUserFrame;
    ZV_USER_RC_INFO_T stUserRcInfo;
    ZV_USER_EXIF_INFO_T stUserExifInfo;
} ZV_USER_FRAME_INFO_T;

/* the most user data one channel keeps */
#define ZV_VENC_MAX_USR_DATA_SIZE 1024

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_VENC_MOD_ATTR_T) == 20, "ZV_VENC_MOD_ATTR_T is 20 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_GOP_SVC_T_T) == 16, "ZV_VENC_GOP_SVC_T_T is 16 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_GOP_ATTR_T) == 32, "ZV_VENC_GOP_ATTR_T is 32 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_ATTR_T) == 84, "ZV_VENC_ATTR_T is 84 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_ATTR_T, u32BufSize) == 16, "u32BufSize at 16");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_ATTR_T, u32PicWidthSrc) == 36, "u32PicWidthSrc at 36");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_ATTR_T, stCropCfg) == 44, "stCropCfg at 44");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_ATTR_T, enLinkMode) == 64, "enLinkMode at 64");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_ATTR_T, u8InFifoDepth) == 72, "u8InFifoDepth at 72");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_ATTR_T, flag) == 76, "flag at 76");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_RC_ATTR_T) == 108, "ZV_VENC_RC_ATTR_T is 108 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_RC_ATTR_T, stFrameRate) == 4 && offsetof(ZV_VENC_RC_ATTR_T, stH264Cbr) == 12,
                 "ZV_VENC_RC_ATTR_T layout");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_CHN_ATTR_T, stRcAttr) == 84, "stRcAttr at 84");
ZV_STATIC_ASSERT(offsetof(ZV_VENC_CHN_ATTR_T, stGopAttr) == 192, "stGopAttr at 192");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_CHN_ATTR_T) == 224, "ZV_VENC_CHN_ATTR_T is 224 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_SELECT_GRP_PARAM_T) == 130, "ZV_VENC_SELECT_GRP_PARAM_T is 130 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_CHN_STREAM_STATUS_T) == 516, "ZV_CHN_STREAM_STATUS_T is 516 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_PACK_T) == 832, "ZV_VENC_PACK_T is 832 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_STREAM_T) == 1200, "ZV_VENC_STREAM_T is 1200 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_STREAM_BUF_INFO_T) == 24, "ZV_VENC_STREAM_BUF_INFO_T is 24 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_CHN_STATUS_T) == 28, "ZV_VENC_CHN_STATUS_T is 28 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_ROI_ATTR_T) == 32, "ZV_VENC_ROI_ATTR_T is 32 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_RC_PARAM_T) == 120, "ZV_VENC_RC_PARAM_T is 120 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_VUI_PARAM_T) == 36, "ZV_VENC_VUI_PARAM_T is 36 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_RATE_JAM_CFG_T) == 16, "ZV_VENC_RATE_JAM_CFG_T is 16 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_SUPERFRAME_CFG_T) == 20, "ZV_VENC_SUPERFRAME_CFG_T is 20 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_INTRA_REFRESH_T) == 16, "ZV_VENC_INTRA_REFRESH_T is 16 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_USR_DATA_T) == 24, "ZV_VENC_USR_DATA_T is 24 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_SLICE_SPLIT_T) == 8, "ZV_VENC_SLICE_SPLIT_T is 8 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_VENC_JPEG_PARAM_T) == 440, "ZV_VENC_JPEG_PARAM_T is 440 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_JPEG_ENCODE_ONCE_PARAMS_T) == 584, "ZV_JPEG_ENCODE_ONCE_PARAMS_T is 584 bytes");

ZV_STATIC_ASSERT(sizeof(ZV_USER_RC_INFO_T) == 48, "ZV_USER_RC_INFO_T is 48 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_USER_FRAME_INFO_T) == 1176, "ZV_USER_FRAME_INFO_T is 1176 bytes");

#endif /* ZV_VENC_COMM_H */
