/*
 * Image-processing records of the one-shot engine operations, drawing, dewarp, pyramid, GDC work
 * and fisheye calls, with one byte layout on host and card. They build on the geometry and region
 * records (ZV_IVPS_RECT_T, ZV_POINT_T, ZV_BITCOLOR_T, ZV_COLORKEY_T, ZV_IVPS_LDC_ATTR_T,
 * ZV_IVPS_RGN_MOSAIC_T), which either zv_ivps_type.h or the core's zv_ivps_ioctl.h declares first;
 * included alone, this header is reached through zv_ivps_type.h.
 */
#ifndef ZV_IVPS_TYPE_H
#include "zv_ivps_type.h"
#elif !defined(ZV_IVPS_OP_TYPE_H)
#define ZV_IVPS_OP_TYPE_H

#include <stddef.h>

#include "zv_base_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZV_S32 IVPS_RGN_HANDLE;
typedef ZV_S32 GDC_HANDLE;
typedef ZV_U32 IVPS_RGB;

typedef enum {
    ZV_VDSP_MODE_CORE0 = 0,
    ZV_VDSP_MODE_CORE1 = 1,
    ZV_VDSP_MODE_AUTO = 2,
    ZV_VDSP_MODE_MAX = 3
} ZV_VDSP_MODE_E;

typedef enum {
    ZV_IVPS_ROTATION_0 = 0,
    ZV_IVPS_ROTATION_90 = 1,
    ZV_IVPS_ROTATION_180 = 2,
    ZV_IVPS_ROTATION_270 = 3,
    ZV_IVPS_ROTATION_BUTT = 4
} ZV_IVPS_ROTATION_E;

typedef enum {
    ZV_IVPS_CHN_FLIP_NONE = 0,
    ZV_IVPS_CHN_FLIP = 1,
    ZV_IVPS_CHN_MIRROR = 2,
    ZV_IVPS_CHN_FLIP_AND_MIRROR = 3,
    ZV_IVPS_CHN_FLIP_BUTT = 4
} ZV_IVPS_CHN_FLIP_MODE_E;

typedef enum {
    ZV_IVPS_ASPECT_RATIO_STRETCH = 0,
    ZV_IVPS_ASPECT_RATIO_AUTO = 1,
    ZV_IVPS_ASPECT_RATIO_MANUAL = 2,
    ZV_IVPS_ASPECT_RATIO_BUTT = 3
} ZV_IVPS_ASPECT_RATIO_E;

/* The horizontal and the vertical names share their values. */
typedef enum {
    ZV_IVPS_ASPECT_RATIO_HORIZONTAL_CENTER = 0,
    ZV_IVPS_ASPECT_RATIO_HORIZONTAL_LEFT = 1,
    ZV_IVPS_ASPECT_RATIO_HORIZONTAL_RIGHT = 2,
    ZV_IVPS_ASPECT_RATIO_VERTICAL_CENTER = 0,
    ZV_IVPS_ASPECT_RATIO_VERTICAL_TOP = 1,
    ZV_IVPS_ASPECT_RATIO_VERTICAL_BOTTOM = 2
} ZV_IVPS_ASPECT_RATIO_ALIGN_E;

typedef enum {
    ZV_IVPS_MOSAIC_BLK_SIZE_2 = 0,
    ZV_IVPS_MOSAIC_BLK_SIZE_4 = 1,
    ZV_IVPS_MOSAIC_BLK_SIZE_8 = 2,
    ZV_IVPS_MOSAIC_BLK_SIZE_16 = 3,
    ZV_IVPS_MOSAIC_BLK_SIZE_32 = 4,
    ZV_IVPS_MOSAIC_BLK_SIZE_64 = 5,
    ZV_IVPS_MOSAIC_BLK_SIZE_BUTT = 6
} ZV_IVPS_MOSAIC_BLK_SIZE_E;

typedef ZV_POINT_T ZV_IVPS_POINT_T;

typedef struct {
    ZV_F32 fX;
    ZV_F32 fY;
} ZV_IVPS_POINT_NICE_T;

/* One bitmap overlay drawn into a frame; also the OSD member of a region display. */
typedef struct {
    ZV_U16 u16Alpha;
    ZV_U8 reserved0[2];
    ZV_IMG_FORMAT_E enRgbFormat;
    ZV_U8 *pBitmap; /* never followed on the card */
    ZV_U64 u64PhyAddr;
    ZV_U32 u32BmpWidth;
    ZV_U32 u32BmpHeight;
    ZV_U32 u32DstXoffset;
    ZV_U32 u32DstYoffset;
    ZV_U32 u32Color;
    ZV_BOOL bColorInv;
    ZV_U32 u32ColorInv;
    ZV_U32 u32ColorInvThr;
} ZV_OSD_BMP_ATTR_T;

typedef struct {
    ZV_BOOL bEnable;
    ZV_U16 nWidth;
    ZV_U16 nHeight;
    ZV_U32 nStride;
    ZV_IMG_FORMAT_E eFormat;
    ZV_U64 u64PhyAddr[2];
    ZV_FRAME_COMPRESS_INFO_T stCompressInfo;
    ZV_U8 nAlpha;
    ZV_U8 reserved0;
    ZV_POINT_T tOffset;
    ZV_U8 reserved1[2];
    ZV_COLORKEY_T tColorKey;
    ZV_BITCOLOR_T tBitColor;
    ZV_U8 reserved2[4];
} ZV_OVERLAY_T;

typedef struct {
    ZV_BOOL bEnable;
    ZV_U16 nWidth;
    ZV_U16 nHeight;
    ZV_U32 nStride;
    ZV_IMG_FORMAT_E eFormat;
    ZV_U64 nPhyAddr[2];
    ZV_FRAME_COMPRESS_INFO_T tCompressInfo;
    ZV_U8 PixelFormat;
    ZV_U8 reserved0[3];
    ZV_BOOL bCropEnable;
    ZV_S16 nCropX0;
    ZV_S16 nCropY0;
    ZV_U16 nCropWidth;
    ZV_U16 nCropHeight;
} ZV_PYRA_FRAME_T;

typedef struct {
    ZV_BOOL bAlphaEnable;
    ZV_BOOL bAlphaReverse;
    ZV_U64 u64PhyAddr;
} ZV_IVPS_ALPHA_LUT_T;

typedef struct {
    ZV_BOOL bEnable;
    ZV_U16 nScaleStepW;
    ZV_U16 nScaleStepH;
} ZV_IVPS_SCALE_STEP_T;

typedef enum {
    ZV_IVPS_SCALE_RANGE_0 = 0,
    ZV_IVPS_SCALE_RANGE_1 = 1,
    ZV_IVPS_SCALE_RANGE_2 = 2,
    ZV_IVPS_SCALE_RANGE_3 = 3,
    ZV_IVPS_SCALE_RANGE_4 = 4,
    ZV_IVPS_SCALE_RANGE_5 = 5,
    ZV_IVPS_SCALE_RANGE_6 = 6,
    ZV_IVPS_SCALE_RANGE_7 = 7,
    ZV_IVPS_SCALE_RANGE_8 = 8,
    ZV_IVPS_SCALE_RANGE_BUTT = 9
} ZV_IVPS_SCALE_RANGE_TYPE_E;

typedef struct {
    ZV_IVPS_SCALE_RANGE_TYPE_E eHorScaleRange;
    ZV_IVPS_SCALE_RANGE_TYPE_E eVerScaleRange;
} ZV_IVPS_SCALE_RANGE_T;

typedef enum {
    ZV_IVPS_COEF_LEVEL_0 = 0,
    ZV_IVPS_COEF_LEVEL_1 = 1,
    ZV_IVPS_COEF_LEVEL_2 = 2,
    ZV_IVPS_COEF_LEVEL_3 = 3,
    ZV_IVPS_COEF_LEVEL_4 = 4,
    ZV_IVPS_COEF_LEVEL_5 = 5,
    ZV_IVPS_COEF_LEVEL_6 = 6,
    ZV_IVPS_COEF_LEVEL_BUTT = 7
} ZV_IVPS_COEF_LEVEL_E;

typedef struct {
    ZV_IVPS_COEF_LEVEL_E eHorLuma;
    ZV_IVPS_COEF_LEVEL_E eHorChroma;
    ZV_IVPS_COEF_LEVEL_E eVerLuma;
    ZV_IVPS_COEF_LEVEL_E eVerChroma;
} ZV_IVPS_SCALE_COEF_LEVEL_T;

/* ---- drawing ---- */
typedef struct {
    ZV_U16 nThick;
    ZV_U16 nAlpha;
    ZV_U32 nColor;
    ZV_BOOL bSolid;
    ZV_BOOL bAbsCoo;
    ZV_IVPS_CORNER_RECT_ATTR_T tCornerRect;
} ZV_IVPS_GDI_ATTR_T;

typedef struct {
    ZV_U64 nPhyAddr;
    ZV_VOID *pVirAddr; /* never followed on the card */
    ZV_U32 nUVOffset;
    ZV_U32 nStride;
    ZV_U16 nW;
    ZV_U16 nH;
    ZV_IMG_FORMAT_E eFormat;
} ZV_IVPS_RGN_CANVAS_INFO_T;

/* ---- geometric correction ---- */
typedef enum {
    ZV_IVPS_DEWARP_BYPASS = 0,
    ZV_IVPS_DEWARP_MAP_USER = 1,
    ZV_IVPS_DEWARP_PERSPECTIVE = 2,
    ZV_IVPS_DEWARP_LDC = 3,
    ZV_IVPS_DEWARP_LDC_V2 = 4,
    ZV_IVPS_DEWARP_LDC_PERSPECTIVE = 5,
    ZV_IVPS_DEWARP_BUTT = 6
} ZV_IVPS_DEWARP_TYPE_E;

typedef struct {
    ZV_U16 nMeshStartX;
    ZV_U16 nMeshStartY;
    ZV_U16 nMeshWidth;
    ZV_U16 nMeshHeight;
    ZV_U8 nMeshNumH;
    ZV_U8 nMeshNumV;
    ZV_U8 reserved0[6];
    ZV_S32 *pUserMap;
    ZV_U64 nMeshTablePhyAddr;
} ZV_IVPS_MAP_USER_ATTR_T;

typedef struct {
    ZV_U32 nXFocus;
    ZV_U32 nYFocus;
    ZV_U32 nXCenter;
    ZV_U32 nYCenter;
    ZV_S64 nDistortionCoeff[8];
} ZV_IVPS_LDC_V2_ATTR_T;

typedef struct {
    ZV_S64 nMatrix[9];
} ZV_IVPS_PERSPECTIVE_ATTR_T;

typedef struct {
    ZV_BOOL bCrop;
    ZV_IVPS_RECT_T tCropRect;
    ZV_U16 nDstWidth;
    ZV_U16 nDstHeight;
    ZV_U32 nDstStride;
    ZV_IMG_FORMAT_E eImgFormat;
    ZV_BOOL bPerspective;
    ZV_U8 reserved0[4];
    ZV_IVPS_PERSPECTIVE_ATTR_T tPerspectiveAttr;
} ZV_IVPS_DEWARP_ATTR_T;

typedef enum {
    ZV_IVPS_GDC_BYPASS = 0,
    ZV_IVPS_GDC_FISHEYE = 1,
    ZV_IVPS_GDC_MAP_USER = 2,
    ZV_IVPS_GDC_BUTT = 3
} ZV_IVPS_GDC_TYPE_E;

typedef enum {
    ZV_IVPS_FISHEYE_MOUNT_MODE_DESKTOP = 0,
    ZV_IVPS_FISHEYE_MOUNT_MODE_CEILING = 1,
    ZV_IVPS_FISHEYE_MOUNT_MODE_WALL = 2,
    ZV_IVPS_FISHEYE_MOUNT_MODE_BUTT = 3
} ZV_IVPS_FISHEYE_MOUNT_MODE_E;

typedef enum {
    ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA = 0,
    ZV_IVPS_FISHEYE_VIEW_MODE_NORMAL = 1,
    ZV_IVPS_FISHEYE_VIEW_MODE_BYPASS = 2,
    ZV_IVPS_FISHEYE_VIEW_MODE_BUTT = 3
} ZV_IVPS_FISHEYE_VIEW_MODE_E;

typedef struct {
    ZV_IVPS_FISHEYE_VIEW_MODE_E eViewMode;
    ZV_U16 nInRadius;
    ZV_U16 nOutRadius;
    ZV_U16 nPan;
    ZV_U16 nTilt;
    ZV_U16 nCenterX;
    ZV_U16 nCenterY;
    ZV_U16 nHorZoom;
    ZV_U16 nVerZoom;
    ZV_IVPS_RECT_T tOutRect;
} ZV_IVPS_FISHEYE_RGN_ATTR_T;

typedef struct {
    ZV_BOOL bBgColor;
    ZV_U32 nBgColor;
    ZV_S16 nHorOffset;
    ZV_S16 nVerOffset;
    ZV_U8 nTrapezoidCoef;
    ZV_U8 reserved0;
    ZV_S16 nFanStrength;
    ZV_IVPS_FISHEYE_MOUNT_MODE_E eMountMode;
    ZV_U8 nRgnNum;
    ZV_U8 reserved1[3];
    ZV_BOOL bRgnUpdate;
    ZV_U8 nRgnUpdateIdx;
    ZV_U8 reserved2[3];
    ZV_BOOL bRoiXY;
    ZV_IVPS_FISHEYE_RGN_ATTR_T tFisheyeRgnAttr[9];
} ZV_IVPS_FISHEYE_ATTR_T;

typedef struct {
    ZV_IVPS_GDC_TYPE_E eGdcType;
    ZV_U8 reserved0[4];
    union {
        ZV_IVPS_FISHEYE_ATTR_T tFisheyeAttr;
        ZV_IVPS_MAP_USER_ATTR_T tMapUserAttr;
    };
    ZV_U16 nSrcWidth;
    ZV_U16 nSrcHeight;
    ZV_U16 nDstStride;
    ZV_U16 nDstWidth;
    ZV_U16 nDstHeight;
    ZV_U8 reserved1[2];
    ZV_IMG_FORMAT_E eDstFormat;
} ZV_IVPS_GDC_ATTR_T;

/* The bytes of a user map that a GDC work attribute names: nMeshNumH x nMeshNumV x 16. */
#define ZV_IVPS_GDC_USER_MAP_SIZE(attr) ((ZV_U32)(attr)->tMapUserAttr.nMeshNumH * (ZV_U32)(attr)->tMapUserAttr.nMeshNumV * 16u)

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_IVPS_POINT_NICE_T) == 8, "ZV_IVPS_POINT_NICE_T is 8 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_OSD_BMP_ATTR_T) == 56, "ZV_OSD_BMP_ATTR_T is 56 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_OSD_BMP_ATTR_T, enRgbFormat) == 4 && offsetof(ZV_OSD_BMP_ATTR_T, pBitmap) == 8 &&
                     offsetof(ZV_OSD_BMP_ATTR_T, u64PhyAddr) == 16 && offsetof(ZV_OSD_BMP_ATTR_T, u32Color) == 40 &&
                     offsetof(ZV_OSD_BMP_ATTR_T, u32ColorInvThr) == 52,
                 "ZV_OSD_BMP_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_OVERLAY_T) == 80, "ZV_OVERLAY_T is 80 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_OVERLAY_T, eFormat) == 12 && offsetof(ZV_OVERLAY_T, u64PhyAddr) == 16 &&
                     offsetof(ZV_OVERLAY_T, stCompressInfo) == 32 && offsetof(ZV_OVERLAY_T, nAlpha) == 40 &&
                     offsetof(ZV_OVERLAY_T, tOffset) == 42 && offsetof(ZV_OVERLAY_T, tColorKey) == 48 &&
                     offsetof(ZV_OVERLAY_T, tBitColor) == 60,
                 "ZV_OVERLAY_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_PYRA_FRAME_T) == 56, "ZV_PYRA_FRAME_T is 56 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_PYRA_FRAME_T, nPhyAddr) == 16 && offsetof(ZV_PYRA_FRAME_T, tCompressInfo) == 32 &&
                     offsetof(ZV_PYRA_FRAME_T, PixelFormat) == 40 && offsetof(ZV_PYRA_FRAME_T, bCropEnable) == 44 &&
                     offsetof(ZV_PYRA_FRAME_T, nCropX0) == 48 && offsetof(ZV_PYRA_FRAME_T, nCropHeight) == 54,
                 "ZV_PYRA_FRAME_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_ALPHA_LUT_T) == 16 && offsetof(ZV_IVPS_ALPHA_LUT_T, u64PhyAddr) == 8,
                 "ZV_IVPS_ALPHA_LUT_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_SCALE_STEP_T) == 8 && offsetof(ZV_IVPS_SCALE_STEP_T, nScaleStepH) == 6,
                 "ZV_IVPS_SCALE_STEP_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_SCALE_RANGE_T) == 8, "ZV_IVPS_SCALE_RANGE_T is 8 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_SCALE_COEF_LEVEL_T) == 16, "ZV_IVPS_SCALE_COEF_LEVEL_T is 16 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_GDI_ATTR_T) == 28 && offsetof(ZV_IVPS_GDI_ATTR_T, tCornerRect) == 16,
                 "ZV_IVPS_GDI_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_RGN_CANVAS_INFO_T) == 32 && offsetof(ZV_IVPS_RGN_CANVAS_INFO_T, pVirAddr) == 8 &&
                     offsetof(ZV_IVPS_RGN_CANVAS_INFO_T, nUVOffset) == 16 &&
                     offsetof(ZV_IVPS_RGN_CANVAS_INFO_T, nW) == 24 && offsetof(ZV_IVPS_RGN_CANVAS_INFO_T, eFormat) == 28,
                 "ZV_IVPS_RGN_CANVAS_INFO_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_MAP_USER_ATTR_T) == 32 && offsetof(ZV_IVPS_MAP_USER_ATTR_T, nMeshNumH) == 8 &&
                     offsetof(ZV_IVPS_MAP_USER_ATTR_T, pUserMap) == 16 &&
                     offsetof(ZV_IVPS_MAP_USER_ATTR_T, nMeshTablePhyAddr) == 24,
                 "ZV_IVPS_MAP_USER_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_LDC_V2_ATTR_T) == 80 && offsetof(ZV_IVPS_LDC_V2_ATTR_T, nDistortionCoeff) == 16,
                 "ZV_IVPS_LDC_V2_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_PERSPECTIVE_ATTR_T) == 72, "ZV_IVPS_PERSPECTIVE_ATTR_T is 72 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_DEWARP_ATTR_T) == 104 && offsetof(ZV_IVPS_DEWARP_ATTR_T, tCropRect) == 4 &&
                     offsetof(ZV_IVPS_DEWARP_ATTR_T, nDstStride) == 16 &&
                     offsetof(ZV_IVPS_DEWARP_ATTR_T, bPerspective) == 24 &&
                     offsetof(ZV_IVPS_DEWARP_ATTR_T, tPerspectiveAttr) == 32,
                 "ZV_IVPS_DEWARP_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_FISHEYE_RGN_ATTR_T) == 28 && offsetof(ZV_IVPS_FISHEYE_RGN_ATTR_T, tOutRect) == 20,
                 "ZV_IVPS_FISHEYE_RGN_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_FISHEYE_ATTR_T) == 288 && offsetof(ZV_IVPS_FISHEYE_ATTR_T, nFanStrength) == 14 &&
                     offsetof(ZV_IVPS_FISHEYE_ATTR_T, eMountMode) == 16 &&
                     offsetof(ZV_IVPS_FISHEYE_ATTR_T, nRgnNum) == 20 &&
                     offsetof(ZV_IVPS_FISHEYE_ATTR_T, bRgnUpdate) == 24 &&
                     offsetof(ZV_IVPS_FISHEYE_ATTR_T, nRgnUpdateIdx) == 28 &&
                     offsetof(ZV_IVPS_FISHEYE_ATTR_T, bRoiXY) == 32 &&
                     offsetof(ZV_IVPS_FISHEYE_ATTR_T, tFisheyeRgnAttr) == 36,
                 "ZV_IVPS_FISHEYE_ATTR_T layout");
ZV_STATIC_ASSERT(sizeof(ZV_IVPS_GDC_ATTR_T) == 312 && offsetof(ZV_IVPS_GDC_ATTR_T, tFisheyeAttr) == 8 &&
                     offsetof(ZV_IVPS_GDC_ATTR_T, tMapUserAttr.nMeshNumH) == 16 &&
                     offsetof(ZV_IVPS_GDC_ATTR_T, tMapUserAttr.nMeshNumV) == 17 &&
                     offsetof(ZV_IVPS_GDC_ATTR_T, tMapUserAttr.pUserMap) == 24 &&
                     offsetof(ZV_IVPS_GDC_ATTR_T, tMapUserAttr.nMeshTablePhyAddr) == 32 &&
                     offsetof(ZV_IVPS_GDC_ATTR_T, nSrcWidth) == 296 && offsetof(ZV_IVPS_GDC_ATTR_T, eDstFormat) == 308,
                 "ZV_IVPS_GDC_ATTR_T layout");

#endif /* ZV_IVPS_OP_TYPE_H */

