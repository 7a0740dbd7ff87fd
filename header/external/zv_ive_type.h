/*
 * Vision engine records of the card API, as host and card exchange them (the same byte layout on
 * both sides).
 */
#ifndef ZV_IVE_TYPE_H
#define ZV_IVE_TYPE_H

#include "zv_global_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZV_S32 ZV_IVE_HANDLE;

/* Results of the vision engine driver that the operator calls and the query pass on:
 * 0x80 | module 0x15 | area 0x00 | code. */
#define ZV_ERR_IVE_ILLEGAL_PARAM ((ZV_S32)0x8015000A)
#define ZV_ERR_IVE_BUSY ((ZV_S32)0x80150011)
#define ZV_ERR_IVE_NOMEM ((ZV_S32)0x80150018)
#define ZV_ERR_IVE_SYS_TIMEOUT ((ZV_S32)0x80150053)
#define ZV_ERR_IVE_QUERY_TIMEOUT ((ZV_S32)0x80150054)

/* Fixed-point types: ZV_U<i>Q<f> has i integer and f fraction bits. */
typedef ZV_U8 ZV_U1Q7;
typedef ZV_U8 ZV_U4Q4;
typedef ZV_U16 ZV_U1Q10;
typedef ZV_U16 ZV_U1Q15;
typedef ZV_S16 ZV_S1Q14;
typedef ZV_U32 ZV_U14Q4;
typedef ZV_U32 ZV_U0Q20;
typedef ZV_S32 ZV_S6Q10;

typedef enum zvIVE_HW_ENGINE_E {
    ZV_IVE_ENGINE_IVE = 0,
    ZV_IVE_ENGINE_TDP = 1,
    ZV_IVE_ENGINE_VGP = 2,
    ZV_IVE_ENGINE_VPP = 3,
    ZV_IVE_ENGINE_GDC = 4,
    ZV_IVE_ENGINE_DSP = 5,
    ZV_IVE_ENGINE_NPU = 6,
    ZV_IVE_ENGINE_CPU = 7,
    ZV_IVE_ENGINE_MAU = 8,
    ZV_IVE_ENGINE_BUTT = 9
} ZV_IVE_ENGINE_E;

typedef enum {
    ZV_IVE_IMAGE_TYPE_U8C1 = 0,
    ZV_IVE_IMAGE_TYPE_S8C1 = 1,
    ZV_IVE_IMAGE_TYPE_YUV420SP = 2,
    ZV_IVE_IMAGE_TYPE_YUV422SP = 3,
    ZV_IVE_IMAGE_TYPE_YUV420P = 4,
    ZV_IVE_IMAGE_TYPE_YUV422P = 5,
    ZV_IVE_IMAGE_TYPE_S8C2_PACKAGE = 6,
    ZV_IVE_IMAGE_TYPE_S8C2_PLANAR = 7,
    ZV_IVE_IMAGE_TYPE_S16C1 = 8,
    ZV_IVE_IMAGE_TYPE_U16C1 = 9,
    ZV_IVE_IMAGE_TYPE_U8C3_PACKAGE = 10,
    ZV_IVE_IMAGE_TYPE_U8C3_PLANAR = 11,
    ZV_IVE_IMAGE_TYPE_S32C1 = 12,
    ZV_IVE_IMAGE_TYPE_U32C1 = 13,
    ZV_IVE_IMAGE_TYPE_S64C1 = 14,
    ZV_IVE_IMAGE_TYPE_U64C1 = 15,
    ZV_IVE_IMAGE_TYPE_BUTT = 16
} ZV_IVE_IMAGE_TYPE_E;

typedef enum {
    ZV_IVE_MAU_DT_UNKNOWN = 0,
    ZV_IVE_MAU_DT_UINT8 = 1,
    ZV_IVE_MAU_DT_UINT16 = 2,
    ZV_IVE_MAU_DT_FLOAT32 = 3,
    ZV_IVE_MAU_DT_SINT16 = 4,
    ZV_IVE_MAU_DT_SINT8 = 5,
    ZV_IVE_MAU_DT_SINT32 = 6,
    ZV_IVE_MAU_DT_UINT32 = 7,
    ZV_IVE_MAU_DT_FLOAT64 = 8,
    ZV_IVE_MAU_DT_FLOAT16 = 9,
    ZV_IVE_MAU_DT_UINT64 = 10,
    ZV_IVE_MAU_DT_SINT64 = 11,
    ZV_IVE_MAU_DT_BFLOAT16 = 12,
    ZV_IVE_MAU_DT_BUTT = 13
} ZV_IVE_MAU_DATA_TYPE_E;

typedef enum { ZV_IVE_MAU_ID_0 = 0, ZV_IVE_MAU_ID_BUTT = 1 } ZV_IVE_MAU_ID_E;
typedef enum { ZV_IVE_MAU_ORDER_ASCEND = 0, ZV_IVE_MAU_ORDER_DESCEND = 1, ZV_IVE_MAU_ORDER_BUTT = 2 } ZV_IVE_MAU_ORDER_E;
typedef enum { ZV_IVE_SUB_MODE_ABS = 0, ZV_IVE_SUB_MODE_SHIFT = 1, ZV_IVE_SUB_MODE_BUTT = 2 } ZV_IVE_SUB_MODE_E;
typedef enum { ZV_IVE_CCL_MODE_4C = 0, ZV_IVE_CCL_MODE_8C = 1, ZV_IVE_CCL_MODE_BUTT = 2 } ZV_IVE_CCL_MODE_E;

/* Modes of the control records (4 bytes each). */
typedef ZV_S32 ZV_IVE_DMA_MODE_E;
typedef ZV_S32 ZV_IVE_THRESH_MODE_E;
typedef ZV_S32 ZV_IVE_16BIT_TO_8BIT_MODE_E;
typedef ZV_S32 ZV_IVE_INTEG_OUT_CTRL_E;

typedef struct zvIVE_IMAGE_T {
    ZV_U64 au64PhyAddr[3];
    ZV_U64 au64VirAddr[3];
    ZV_U32 au32Stride[3];
    ZV_U32 u32Width;
    ZV_U32 u32Height;
    union {
        ZV_IVE_IMAGE_TYPE_E enType;
        ZV_IMG_FORMAT_E enGlbType;
    };
} ZV_IVE_IMAGE_T;
typedef ZV_IVE_IMAGE_T ZV_IVE_SRC_IMAGE_T;
typedef ZV_IVE_IMAGE_T ZV_IVE_DST_IMAGE_T;

typedef struct zvIVE_MEM_INFO_T {
    ZV_U64 u64PhyAddr;
    ZV_U64 u64VirAddr;
    ZV_U32 u32Size;
} ZV_IVE_MEM_INFO_T;
typedef ZV_IVE_MEM_INFO_T ZV_IVE_DST_MEM_INFO_T;

typedef struct zvIVE_DATA_T {
    ZV_U64 u64PhyAddr;
    ZV_U64 u64VirAddr;
    ZV_U32 u32Stride;
    ZV_U32 u32Width;
    ZV_U32 u32Height;
    ZV_U32 u32Reserved;
} ZV_IVE_DATA_T;
typedef ZV_IVE_DATA_T ZV_IVE_SRC_DATA_T;
typedef ZV_IVE_DATA_T ZV_IVE_DST_DATA_T;

typedef struct zvIVE_MAU_BLOB_T {
    ZV_U64 u64PhyAddr;
    ZV_VOID *pVirAddr;
    ZV_S32 *pShape;
    ZV_U8 u8ShapeSize;
    ZV_IVE_MAU_DATA_TYPE_E enDataType;
} ZV_IVE_MAU_BLOB_T;

typedef struct zvIVE_MAU_MATMUL_INPUT_T {
    ZV_IVE_MAU_BLOB_T stMatQ;
    ZV_IVE_MAU_BLOB_T stMatB;
} ZV_IVE_MAU_MATMUL_INPUT_T;

typedef struct zvIVE_MAU_MATMUL_OUTPUT_T {
    ZV_IVE_MAU_BLOB_T stMulRes;
    ZV_IVE_MAU_BLOB_T stTopNRes;
} ZV_IVE_MAU_MATMUL_OUTPUT_T;

typedef struct zvIVE_MAU_MATMUL_CTRL_T {
    ZV_IVE_MAU_ID_E enMauId;
    ZV_S32 s32DdrReadBandwidthLimit;
    ZV_BOOL bEnableMulRes;
    ZV_BOOL bEnableTopNRes;
    ZV_IVE_MAU_ORDER_E enOrder;
    ZV_S32 s32TopN;
} ZV_IVE_MAU_MATMUL_CTRL_T;

typedef struct zvIVE_NPU_MATMUL_CTRL_T {
    ZV_CHAR *pchModelDir;
    ZV_IVE_MAU_DATA_TYPE_E enDataType;
    ZV_S32 s32KSize;
} ZV_IVE_NPU_MATMUL_CTRL_T;

typedef struct zvIVE_DMA_CTRL_T {
    ZV_IVE_DMA_MODE_E enMode;
    ZV_U64 u64Val;
    ZV_U8 u8HorSegSize;
    ZV_U8 u8ElemSize;
    ZV_U8 u8VerSegRows;
    ZV_U16 u16CrpX0;
    ZV_U16 u16CrpY0;
} ZV_IVE_DMA_CTRL_T;

typedef struct zvIVE_CANNY_EDGE_CTRL_T {
    ZV_U8 u8Thr;
} ZV_IVE_CANNY_EDGE_CTRL_T;

typedef struct zvIVE_ERODE_CTRL_T {
    ZV_U8 au8Mask[25];
} ZV_IVE_ERODE_CTRL_T;

typedef struct zvIVE_DILATE_CTRL_T {
    ZV_U8 au8Mask[25];
} ZV_IVE_DILATE_CTRL_T;

typedef struct zvIVE_FILTER_CTRL_T {
    ZV_S6Q10 as6q10Mask[25];
} ZV_IVE_FILTER_CTRL_T;

typedef struct zvIVE_SOBEL_CTRL_T {
    ZV_S6Q10 as6q10Mask[25];
} ZV_IVE_SOBEL_CTRL_T;

typedef struct zvIVE_EQUALIZE_HIST_CTRL_T {
    ZV_U0Q20 u0q20HistEqualCoef;
} ZV_IVE_EQUALIZE_HIST_CTRL_T;

typedef struct zvIVE_INTEG_CTRL_T {
    ZV_IVE_INTEG_OUT_CTRL_E enOutCtrl;
} ZV_IVE_INTEG_CTRL_T;

typedef struct zvIVE_THRESH_CTRL_T {
    ZV_IVE_THRESH_MODE_E enMode;
    ZV_U8 u8LowThr;
    ZV_U8 u8HighThr;
    ZV_U8 u8MinVal;
    ZV_U8 u8MidVal;
    ZV_U8 u8MaxVal;
} ZV_IVE_THRESH_CTRL_T;

typedef struct zvIVE_16BIT_TO_8BIT_CTRL_T {
    ZV_IVE_16BIT_TO_8BIT_MODE_E enMode;
    ZV_S1Q14 s1q14Gain;
    ZV_S16 s16Bias;
} ZV_IVE_16BIT_TO_8BIT_CTRL_T;

typedef struct zvIVE_ADD_CTRL_T {
    ZV_U1Q7 u1q7X;
    ZV_U1Q7 u1q7Y;
} ZV_IVE_ADD_CTRL_T;

typedef struct zvIVE_SUB_CTRL_T {
    ZV_IVE_SUB_MODE_E enMode;
} ZV_IVE_SUB_CTRL_T;

typedef struct zvIVE_MSE_CTRL_T {
    ZV_U1Q15 u1q15MseCoef;
} ZV_IVE_MSE_CTRL_T;

typedef struct zvIVE_HYS_EDGE_CTRL_T {
    ZV_U16 u16LowThr;
    ZV_U16 u16HighThr;
} ZV_IVE_HYS_EDGE_CTRL_T;

typedef struct zvIVE_CCL_CTRL_T {
    ZV_IVE_CCL_MODE_E enMode;
} ZV_IVE_CCL_CTRL_T;

typedef struct zvIVE_GMM_CTRL_T {
    ZV_U14Q4 u14q4InitVar;
    ZV_U14Q4 u14q4MinVar;
    ZV_U1Q10 u1q10InitWeight;
    ZV_U1Q7 u1q7LearnRate;
    ZV_U1Q7 u1q7BgRatio;
    ZV_U4Q4 u4q4VarThr;
    ZV_U8 u8Thr;
} ZV_IVE_GMM_CTRL_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_IVE_IMAGE_T) == 72, "ZV_IVE_IMAGE_T is 72 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_MEM_INFO_T) == 24, "ZV_IVE_MEM_INFO_T is 24 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_DATA_T) == 32, "ZV_IVE_DATA_T is 32 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_MAU_BLOB_T) == 32, "ZV_IVE_MAU_BLOB_T is 32 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_MAU_MATMUL_INPUT_T) == 64, "ZV_IVE_MAU_MATMUL_INPUT_T is 64 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_MAU_MATMUL_CTRL_T) == 24, "ZV_IVE_MAU_MATMUL_CTRL_T is 24 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_NPU_MATMUL_CTRL_T) == 16, "ZV_IVE_NPU_MATMUL_CTRL_T is 16 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_DMA_CTRL_T) == 24, "ZV_IVE_DMA_CTRL_T is 24 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_CANNY_EDGE_CTRL_T) == 1, "ZV_IVE_CANNY_EDGE_CTRL_T is 1 byte");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_ERODE_CTRL_T) == 25, "ZV_IVE_ERODE_CTRL_T is 25 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_FILTER_CTRL_T) == 100, "ZV_IVE_FILTER_CTRL_T is 100 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_THRESH_CTRL_T) == 12, "ZV_IVE_THRESH_CTRL_T is 12 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_16BIT_TO_8BIT_CTRL_T) == 8, "ZV_IVE_16BIT_TO_8BIT_CTRL_T is 8 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_ADD_CTRL_T) == 2, "ZV_IVE_ADD_CTRL_T is 2 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_MSE_CTRL_T) == 2, "ZV_IVE_MSE_CTRL_T is 2 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_GMM_CTRL_T) == 16, "ZV_IVE_GMM_CTRL_T is 16 bytes");

#endif /* ZV_IVE_TYPE_H */

/* ---- added with zv_ive: the remaining control records and modes of the operator calls ---- */
#ifndef ZV_IVE_TYPE_OPS_H
#define ZV_IVE_TYPE_OPS_H
#ifdef __cplusplus
extern "C" {
#endif
enum {
    ZV_IVE_DMA_MODE_DIRECT_COPY = 0,
    ZV_IVE_DMA_MODE_INTERVAL_COPY = 1,
    ZV_IVE_DMA_MODE_SET_3BYTE = 2,
    ZV_IVE_DMA_MODE_SET_8BYTE = 3
};
enum { ZV_IVE_INTEG_OUT_CTRL_COMBINE = 0, ZV_IVE_INTEG_OUT_CTRL_SUM = 1, ZV_IVE_INTEG_OUT_CTRL_SQSUM = 2 };
enum {
    ZV_IVE_THRESH_MODE_BINARY = 0,
    ZV_IVE_THRESH_MODE_TRUNC = 1,
    ZV_IVE_THRESH_MODE_TO_MINVAL = 2,
    ZV_IVE_THRESH_MODE_MIN_MID_MAX = 3,
    ZV_IVE_THRESH_MODE_ORI_MID_MAX = 4,
    ZV_IVE_THRESH_MODE_MIN_MID_ORI = 5,
    ZV_IVE_THRESH_MODE_MIN_ORI_MAX = 6,
    ZV_IVE_THRESH_MODE_ORI_MID_ORI = 7
};
enum {
    ZV_IVE_16BIT_TO_8BIT_MODE_S16_TO_S8 = 0,
    ZV_IVE_16BIT_TO_8BIT_MODE_S16_TO_U8_ABS = 1,
    ZV_IVE_16BIT_TO_8BIT_MODE_S16_TO_U8_BIAS = 2,
    ZV_IVE_16BIT_TO_8BIT_MODE_U16_TO_U8 = 3
};
typedef ZV_S16 ZV_S1Q7;

typedef struct zvIVE_GMM2_CTRL_T {
    ZV_U14Q4 u14q4InitVar;
    ZV_U14Q4 u14q4MinVar;
    ZV_U14Q4 u14q4MaxVar;
    ZV_U1Q7 u1q7LearnRate;
    ZV_U1Q7 u1q7BgRatio;
    ZV_U4Q4 u4q4VarThr;
    ZV_U4Q4 u4q4VarThrCheck;
    ZV_S1Q7 s1q7CT;
    ZV_U8 u8Thr;
} ZV_IVE_GMM2_CTRL_T;
#ifdef __cplusplus
}
#endif
ZV_STATIC_ASSERT(sizeof(ZV_IVE_GMM2_CTRL_T) == 20, "ZV_IVE_GMM2_CTRL_T is 20 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_SOBEL_CTRL_T) == 100, "ZV_IVE_SOBEL_CTRL_T is 100 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_HYS_EDGE_CTRL_T) == 4, "ZV_IVE_HYS_EDGE_CTRL_T is 4 bytes");
#endif /* ZV_IVE_TYPE_OPS_H */
