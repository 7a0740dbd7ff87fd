/*
 * Image-processing records of the card API, as host and card exchange them (the same byte layout
 * on both sides); every size and key offset is checked at build time. The records of the one-shot
 * operations, drawing and geometric correction are in zv_ivps_op_type.h.
 */
#ifndef ZV_IVPS_TYPE_H
#define ZV_IVPS_TYPE_H

#include <stddef.h>

#include "zv_global_type.h"
#include "zv_pool_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZV_S32 IVPS_GRP;
typedef ZV_S32 IVPS_CHN;
typedef ZV_S32 IVPS_FILTER;

typedef enum {
    ZV_IVPS_PIPELINE_DEFAULT = 0,
    ZV_IVPS_PIPELINE_BUTT = 1
} ZV_IVPS_PIPELINE_E;

typedef enum {
    ZV_IVPS_ENGINE_SUBSIDIARY = 0,
    ZV_IVPS_ENGINE_TDP = 1,
    ZV_IVPS_ENGINE_GDC = 2,
    ZV_IVPS_ENGINE_VPP = 3,
    ZV_IVPS_ENGINE_VGP = 4,
    ZV_IVPS_ENGINE_IVE = 5,
    ZV_IVPS_ENGINE_VO = 6,
    ZV_IVPS_ENGINE_DSP = 7,
    ZV_IVPS_ENGINE_BUTT = 8
} ZV_IVPS_ENGINE_E;

typedef enum {
    ZV_IVPS_SCALE_NORMAL = 0,
    ZV_IVPS_SCALE_UP = 1,
    ZV_IVPS_SCALE_DOWN = 2,
    ZV_IVPS_SCALE_BUTT = 3
} ZV_IVPS_SCALE_MODE_E;

typedef struct {
    ZV_U8 nInFifoDepth;
    ZV_IVPS_PIPELINE_E ePipeline;
} ZV_IVPS_GRP_ATTR_T;

typedef struct {
    ZV_S16 nX;
    ZV_S16 nY;
    ZV_U16 nW;
    ZV_U16 nH;
} ZV_IVPS_RECT_T;

typedef struct {
    ZV_S16 nX;
    ZV_S16 nY;
} ZV_POINT_T;

typedef struct {
    ZV_U16 u16Enable;
    ZV_U16 u16Inv;
    ZV_U32 u32KeyLow;
    ZV_U32 u32KeyHigh;
} ZV_COLORKEY_T;

typedef struct {
    ZV_U32 nColor;
    ZV_BOOL bColorInvEn;
    ZV_U32 nColorInv;
    ZV_U32 nColorInvThr;
} ZV_BITCOLOR_T;

typedef struct {
    ZV_BOOL bEnable;
    ZV_U32 nHorLength;
    ZV_U32 nVerLength;
} ZV_IVPS_CORNER_RECT_ATTR_T;

typedef enum {
    ZV_COORD_ABS = 0,
    ZV_COORD_RATIO = 1,
    ZV_COORD_BUTT = 2
} ZV_COORD_E;

typedef struct {
    ZV_BOOL bEnable;
    ZV_COORD_E eCoordMode;
    ZV_IVPS_RECT_T tCropRect;
} ZV_IVPS_CROP_INFO_T;

typedef struct {
    ZV_S32 eMode;          /* ZV_IVPS_ASPECT_RATIO_E */
    ZV_U32 nBgColor;
    ZV_S32 eAligns[2];     /* ZV_IVPS_ASPECT_RATIO_ALIGN_E: horizontal, vertical */
    ZV_IVPS_RECT_T tRect;
} ZV_IVPS_ASPECT_RATIO_T;

typedef struct {
    ZV_BOOL bAspect;
    ZV_S16 nXRatio;
    ZV_S16 nYRatio;
    ZV_S16 nXYRatio;
    ZV_S16 nCenterXOffset;
    ZV_S16 nCenterYOffset;
    ZV_S16 nDistortionRatio;
    ZV_S8 nSpreadCoef;
} ZV_IVPS_LDC_ATTR_T;

typedef struct {
    ZV_IVPS_RECT_T tRect;
    ZV_S32 eBklSize; /* ZV_IVPS_MOSAIC_BLK_SIZE_E */
} ZV_IVPS_RGN_MOSAIC_T;

#ifdef __cplusplus
}
#endif

#include "zv_ivps_op_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_S32 eRotation; /* ZV_IVPS_ROTATION_E */
    ZV_BOOL bMirror;
    ZV_BOOL bFlip;
} ZV_IVPS_TDP_CFG_T;

typedef struct {
    ZV_IVPS_DEWARP_TYPE_E eDewarpType;
    ZV_IVPS_ROTATION_E eRotation;
    ZV_BOOL bHwRotation;
    ZV_VDSP_MODE_E eVdspMode;
    ZV_BOOL bMirror;
    ZV_BOOL bFlip;
    union {
        ZV_IVPS_MAP_USER_ATTR_T tMapUserAttr;
        ZV_IVPS_LDC_ATTR_T tLdcAttr;
        ZV_IVPS_LDC_V2_ATTR_T tLdcV2Attr;
    };
    ZV_IVPS_PERSPECTIVE_ATTR_T tPerspectiveAttr;
} ZV_IVPS_GDC_CFG_T;

typedef struct {
    ZV_BOOL bEngage;
    ZV_IVPS_ENGINE_E eEngine;
    ZV_FRAME_RATE_CTRL_T tFRC;
    ZV_BOOL bCrop;
    ZV_IVPS_RECT_T tCropRect;
    ZV_U32 nDstPicWidth;
    ZV_U32 nDstPicHeight;
    ZV_U32 nDstPicStride;
    ZV_IMG_FORMAT_E eDstPicFormat;
    ZV_FRAME_COMPRESS_INFO_T tCompressInfo;
    ZV_BOOL bInplace;
    ZV_IVPS_ASPECT_RATIO_T tAspectRatio;
    union {
        ZV_IVPS_TDP_CFG_T tTdpCfg;
        ZV_IVPS_GDC_CFG_T tGdcCfg;
    };
    ZV_U32 nFRC;
    ZV_IVPS_SCALE_MODE_E eScaleMode;
} ZV_IVPS_FILTER_T;

typedef struct {
    ZV_U8 nOutChnNum;
    ZV_U16 nInDebugFifoDepth;
    ZV_U8 nOutFifoDepth[5];
    ZV_IVPS_FILTER_T tFilter[6][2];
} ZV_IVPS_PIPELINE_ATTR_T;

typedef struct {
    ZV_U64 TDP0_duty_cycle;
    ZV_U64 TDP1_duty_cycle;
    ZV_U64 GDC_duty_cycle;
    ZV_U64 VPP_duty_cycle;
    ZV_U64 VGP_duty_cycle;
    ZV_U64 VDSP0_duty_cycle;
    ZV_U64 VDSP1_duty_cycle;
} ZV_IVPS_DUTY_CYCLE_ATTR_T;

typedef struct {
    ZV_FRAME_RATE_CTRL_T tFRC;
    ZV_U32 nDstPicWidth;
    ZV_U32 nDstPicHeight;
    ZV_U32 nDstPicStride;
    ZV_IMG_FORMAT_E eDstPicFormat;
    ZV_IVPS_ASPECT_RATIO_T tAspectRatio;
    ZV_U8 nOutFifoDepth;
    ZV_U32 nFRC;
} ZV_IVPS_CHN_ATTR_T;

typedef struct {
    ZV_POOL_SOURCE_E ePoolSrc;
    ZV_U8 nFrmBufNum;
    ZV_POOL PoolId;
} ZV_IVPS_POOL_ATTR_T;

typedef struct {
    ZV_BOOL bEnable;
    ZV_U8 nArryNum;
    ZV_BOOL bRateCtrl[70];
} ZV_IVPS_USER_FRAME_RATE_CTRL_T;

/* ---- regions ---- */
typedef enum {
    ZV_IVPS_RGN_TYPE_LINE = 0,
    ZV_IVPS_RGN_TYPE_RECT = 1,
    ZV_IVPS_RGN_TYPE_POLYGON = 2,
    ZV_IVPS_RGN_TYPE_MOSAIC = 3,
    ZV_IVPS_RGN_TYPE_OSD = 4,
    ZV_IVPS_RGN_TYPE_BUTT = 5
} ZV_IVPS_RGN_TYPE_E;

typedef struct {
    ZV_S32 nZindex;
    ZV_BOOL bSingleCanvas;
    ZV_U16 nAlpha;
    ZV_IMG_FORMAT_E eFormat;
    ZV_BITCOLOR_T nBitColor;
    ZV_COLORKEY_T nColorKey;
} ZV_IVPS_RGN_CHN_ATTR_T;

typedef struct {
    ZV_POINT_T tPTs[2];
    ZV_U32 nLineWidth;
    IVPS_RGB nColor;
    ZV_U8 nAlpha;
} ZV_IVPS_RGN_LINE_T;

typedef struct {
    union {
        ZV_IVPS_RECT_T tRect;
        ZV_IVPS_POINT_T tPTs[10];
    };
    ZV_U8 nPointNum;
    ZV_U32 nLineWidth;
    IVPS_RGB nColor;
    ZV_U8 nAlpha;
    ZV_BOOL bSolid;
    ZV_IVPS_CORNER_RECT_ATTR_T tCornerRect;
} ZV_IVPS_RGN_POLYGON_T;

typedef ZV_OSD_BMP_ATTR_T ZV_IVPS_RGN_OSD_T;

typedef union {
    ZV_IVPS_RGN_LINE_T tLine;
    ZV_IVPS_RGN_POLYGON_T tPolygon;
    ZV_IVPS_RGN_MOSAIC_T tMosaic;
    ZV_IVPS_RGN_OSD_T tOSD;
} ZV_IVPS_RGN_DISP_U;

typedef struct {
    ZV_BOOL bShow;
    ZV_IVPS_RGN_TYPE_E eType;
    ZV_IVPS_RGN_DISP_U uDisp;
} ZV_IVPS_RGN_DISP_T;

typedef struct {
    ZV_U32 nNum;
    ZV_IVPS_RGN_CHN_ATTR_T tChnAttr;
    ZV_IVPS_RGN_DISP_T arrDisp[32];
} ZV_IVPS_RGN_DISP_GROUP_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_IVPS_GRP_ATTR_T) == 8 && offsetof(ZV_IVPS_GRP_ATTR_T, ePipeline) == 4, "ZV_IVPS_GRP_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RECT_T) == 8 && sizeof(ZV_POINT_T) == 4, "rectangle and point sizes");
ZV_STATIC_ASSERT(sizeof(ZV_COLORKEY_T) == 12 && sizeof(ZV_BITCOLOR_T) == 16, "colour key and bit colour sizes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_CORNER_RECT_ATTR_T) == 12, "ZV_IVPS_CORNER_RECT_ATTR_T is 12 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_CROP_INFO_T) == 16 && offsetof(ZV_IVPS_CROP_INFO_T, tCropRect) == 8, "ZV_IVPS_CROP_INFO_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_ASPECT_RATIO_T) == 24 && offsetof(ZV_IVPS_ASPECT_RATIO_T, tRect) == 16, "ZV_IVPS_ASPECT_RATIO_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_LDC_ATTR_T) == 20 && offsetof(ZV_IVPS_LDC_ATTR_T, nSpreadCoef) == 16, "ZV_IVPS_LDC_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_MOSAIC_T) == 12 && offsetof(ZV_IVPS_RGN_MOSAIC_T, eBklSize) == 8, "ZV_IVPS_RGN_MOSAIC_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_TDP_CFG_T) == 12, "ZV_IVPS_TDP_CFG_T is 12 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_GDC_CFG_T) == 176 && offsetof(ZV_IVPS_GDC_CFG_T, tMapUserAttr) == 24 &&
                     offsetof(ZV_IVPS_GDC_CFG_T, tPerspectiveAttr) == 104,
                 "ZV_IVPS_GDC_CFG_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_FILTER_T) == 264 && offsetof(ZV_IVPS_FILTER_T, tFRC) == 8 &&
                     offsetof(ZV_IVPS_FILTER_T, tCropRect) == 20 && offsetof(ZV_IVPS_FILTER_T, eDstPicFormat) == 40 &&
                     offsetof(ZV_IVPS_FILTER_T, tCompressInfo) == 44 && offsetof(ZV_IVPS_FILTER_T, bInplace) == 52 &&
                     offsetof(ZV_IVPS_FILTER_T, tAspectRatio) == 56 && offsetof(ZV_IVPS_FILTER_T, tTdpCfg) == 80 &&
                     offsetof(ZV_IVPS_FILTER_T, nFRC) == 256 && offsetof(ZV_IVPS_FILTER_T, eScaleMode) == 260,
                 "ZV_IVPS_FILTER_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_PIPELINE_ATTR_T) == 3184 && offsetof(ZV_IVPS_PIPELINE_ATTR_T, nInDebugFifoDepth) == 2 &&
                     offsetof(ZV_IVPS_PIPELINE_ATTR_T, nOutFifoDepth) == 4 && offsetof(ZV_IVPS_PIPELINE_ATTR_T, tFilter) == 16,
                 "ZV_IVPS_PIPELINE_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_DUTY_CYCLE_ATTR_T) == 56, "ZV_IVPS_DUTY_CYCLE_ATTR_T is 56 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_CHN_ATTR_T) == 56 && offsetof(ZV_IVPS_CHN_ATTR_T, tAspectRatio) == 24 &&
                     offsetof(ZV_IVPS_CHN_ATTR_T, nOutFifoDepth) == 48 && offsetof(ZV_IVPS_CHN_ATTR_T, nFRC) == 52,
                 "ZV_IVPS_CHN_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_POOL_ATTR_T) == 12 && offsetof(ZV_IVPS_POOL_ATTR_T, PoolId) == 8, "ZV_IVPS_POOL_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_USER_FRAME_RATE_CTRL_T) == 288 && offsetof(ZV_IVPS_USER_FRAME_RATE_CTRL_T, bRateCtrl) == 8,
                 "ZV_IVPS_USER_FRAME_RATE_CTRL_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_CHN_ATTR_T) == 44 && offsetof(ZV_IVPS_RGN_CHN_ATTR_T, eFormat) == 12 &&
                     offsetof(ZV_IVPS_RGN_CHN_ATTR_T, nColorKey) == 32,
                 "ZV_IVPS_RGN_CHN_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_LINE_T) == 20 && offsetof(ZV_IVPS_RGN_LINE_T, nAlpha) == 16, "ZV_IVPS_RGN_LINE_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_POLYGON_T) == 72 && offsetof(ZV_IVPS_RGN_POLYGON_T, nPointNum) == 40 &&
                     offsetof(ZV_IVPS_RGN_POLYGON_T, nLineWidth) == 44 && offsetof(ZV_IVPS_RGN_POLYGON_T, bSolid) == 56 &&
                     offsetof(ZV_IVPS_RGN_POLYGON_T, tCornerRect) == 60,
                 "ZV_IVPS_RGN_POLYGON_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_DISP_U) == 72, "ZV_IVPS_RGN_DISP_U is 72 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_DISP_T) == 80 && offsetof(ZV_IVPS_RGN_DISP_T, uDisp) == 8, "ZV_IVPS_RGN_DISP_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_DISP_GROUP_T) == 2608 && offsetof(ZV_IVPS_RGN_DISP_GROUP_T, arrDisp) == 48,
                 "ZV_IVPS_RGN_DISP_GROUP_T layout");

#endif /* ZV_IVPS_TYPE_H */
