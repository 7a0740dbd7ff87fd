/*
 * Image-processing records of the card API, as host and card exchange them (the same byte layout
 * on both sides). Sub-records whose members the host does not use are kept as their byte size.
 */
#ifndef ZV_IVPS_TYPE_H
#define ZV_IVPS_TYPE_H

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

/* One filter of a pipeline (264 bytes). */
typedef struct {
    ZV_U64 au64Filter[33];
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
    ZV_S32 eMode;
    ZV_U32 nBgColor;
    ZV_S32 eAligns[2];
    ZV_IVPS_RECT_T tRect;
} ZV_IVPS_ASPECT_RATIO_T;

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
    ZV_POOL_SOURCE_E ePoolSrc;
    ZV_U8 nFrmBufNum;
    ZV_POOL PoolId;
} ZV_IVPS_POOL_ATTR_T;

typedef struct {
    ZV_BOOL bEnable;
    ZV_U8 nArryNum;
    ZV_BOOL bRateCtrl[70];
} ZV_IVPS_USER_FRAME_RATE_CTRL_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_IVPS_GRP_ATTR_T) == 8, "ZV_IVPS_GRP_ATTR_T is 8 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_CROP_INFO_T) == 16, "ZV_IVPS_CROP_INFO_T is 16 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_PIPELINE_ATTR_T) == 3184, "ZV_IVPS_PIPELINE_ATTR_T is 3184 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_DUTY_CYCLE_ATTR_T) == 56, "ZV_IVPS_DUTY_CYCLE_ATTR_T is 56 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_CHN_ATTR_T) == 56, "ZV_IVPS_CHN_ATTR_T is 56 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_LDC_ATTR_T) == 20, "ZV_IVPS_LDC_ATTR_T is 20 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_POOL_ATTR_T) == 12, "ZV_IVPS_POOL_ATTR_T is 12 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_USER_FRAME_RATE_CTRL_T) == 288, "ZV_IVPS_USER_FRAME_RATE_CTRL_T is 288 bytes");

#endif /* ZV_IVPS_TYPE_H */
