/*
 * Records, enumerations, handles and status codes of the card NPU engine API (ZV_ENGINE_*).
 * Host and card copy these records as raw bytes: the sizes and offsets below are fixed for a
 * 64-bit target.
 */
#ifndef ZV_ENGINE_TYPE_H
#define ZV_ENGINE_TYPE_H

#include <stddef.h>

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes (module 6) ---- */

#define ZV_ERR_ENGINE_NOT_INIT 0x80060081u        /* handle or context missing or not initialised */
#define ZV_ERR_ENGINE_ILLEGAL_PARAM 0x80060084u   /* illegal argument */
#define ZV_ERR_ENGINE_CREATE_HANDLE 0x80060086u   /* no graph was built from the model buffer */
#define ZV_ERR_ENGINE_OPERATION 0x80060087u       /* engine or NPU operation failed */
#define ZV_ERR_ENGINE_RUN 0x8006008au             /* run failed, or extra data missing */
#define ZV_ERR_ENGINE_FAILURE 0xFFFFFFFFu         /* plain failure */

/* ---- handles and scalar types ---- */

typedef struct engine_handle* ZV_ENGINE_HANDLE;
typedef struct exec_context* ZV_ENGINE_CONTEXT_T;
typedef ZV_U32 ZV_ENGINE_NPU_SET_T; /* bit n = virtual NPU n */

/* ---- enumerations ---- */

typedef enum _ZV_ENGINE_TENSOR_LAYOUT_E {
    ZV_ENGINE_TENSOR_LAYOUT_UNKNOWN = 0,
    ZV_ENGINE_TENSOR_LAYOUT_NHWC = 1,
    ZV_ENGINE_TENSOR_LAYOUT_NCHW = 2
} ZV_ENGINE_TENSOR_LAYOUT_T;

typedef enum {
    ZV_ENGINE_MT_PHYSICAL = 0,
    ZV_ENGINE_MT_VIRTUAL = 1,
    ZV_ENGINE_MT_OCM = 2
} ZV_ENGINE_MEMORY_TYPE_T;

typedef enum {
    ZV_ENGINE_DT_UNKNOWN = 0,
    ZV_ENGINE_DT_UINT8 = 1,
    ZV_ENGINE_DT_UINT16 = 2,
    ZV_ENGINE_DT_FLOAT32 = 3,
    ZV_ENGINE_DT_SINT16 = 4,
    ZV_ENGINE_DT_SINT8 = 5,
    ZV_ENGINE_DT_SINT32 = 6,
    ZV_ENGINE_DT_UINT32 = 7,
    ZV_ENGINE_DT_FLOAT64 = 8,
    ZV_ENGINE_DT_BFLOAT16 = 9,
    ZV_ENGINE_DT_UINT10_PACKED = 100,
    ZV_ENGINE_DT_UINT12_PACKED = 101,
    ZV_ENGINE_DT_UINT14_PACKED = 102,
    ZV_ENGINE_DT_UINT16_PACKED = 103
} ZV_ENGINE_DATA_TYPE_T;

typedef enum {
    ZV_ENGINE_CS_FEATUREMAP = 0,
    ZV_ENGINE_CS_RAW8 = 12,
    ZV_ENGINE_CS_RAW10 = 1,
    ZV_ENGINE_CS_RAW12 = 2,
    ZV_ENGINE_CS_RAW14 = 11,
    ZV_ENGINE_CS_RAW16 = 3,
    ZV_ENGINE_CS_NV12 = 4,
    ZV_ENGINE_CS_NV21 = 5,
    ZV_ENGINE_CS_RGB = 6,
    ZV_ENGINE_CS_BGR = 7,
    ZV_ENGINE_CS_RGBA = 8,
    ZV_ENGINE_CS_GRAY = 9,
    ZV_ENGINE_CS_YUV444 = 10
} ZV_ENGINE_COLOR_SPACE_T;

typedef enum {
    ZV_ENGINE_VIRTUAL_NPU_DISABLE = 0,
    ZV_ENGINE_VIRTUAL_NPU_STD = 1,
    ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE = 2,
    ZV_ENGINE_VIRTUAL_NPU_LITTLE_BIG = 3,
    ZV_ENGINE_VIRTUAL_NPU_BUTT = 4
} ZV_ENGINE_NPU_MODE_T;

typedef enum {
    ZV_ENGINE_MODEL_TYPE0 = 0,
    ZV_ENGINE_MODEL_TYPE1 = 1,
    ZV_ENGINE_MODEL_TYPE2 = 2,
    ZV_ENGINE_MODEL_TYPE_BUTT = 3
} ZV_ENGINE_MODEL_TYPE_T;

/* ---- records ---- */

typedef struct {
    ZV_ENGINE_NPU_MODE_T eHardMode;
    ZV_U32 reserve[8];
} ZV_ENGINE_NPU_ATTR_T;

typedef struct _ZV_ENGINE_IOMETA_EX_T {
    ZV_ENGINE_COLOR_SPACE_T eColorSpace;
    ZV_U64 u64Reserved[18];
} ZV_ENGINE_IOMETA_EX_T;

typedef struct _ZV_ENGINE_IOMETA_T {
    ZV_CHAR* pName;
    ZV_S32* pShape; /* 8 slots, nShapeSize used */
    ZV_U8 nShapeSize;
    ZV_ENGINE_TENSOR_LAYOUT_T eLayout;
    ZV_ENGINE_MEMORY_TYPE_T eMemoryType;
    ZV_ENGINE_DATA_TYPE_T eDataType;
    ZV_ENGINE_IOMETA_EX_T* pExtraMeta;
    ZV_U32 nSize; /* bytes */
    ZV_U32 nQuantizationValue;
    ZV_S32* pStride; /* set: the tensor takes caller strides (8 slots) */
    ZV_U64 u64Reserved[9];
} ZV_ENGINE_IOMETA_T;

typedef struct _ZV_ENGINE_IO_INFO_T {
    ZV_ENGINE_IOMETA_T* pInputs;
    ZV_U32 nInputSize;
    ZV_ENGINE_IOMETA_T* pOutputs;
    ZV_U32 nOutputSize;
    ZV_U32 nMaxBatchSize;
    ZV_BOOL bDynamicBatchSize;
    ZV_U64 u64Reserved[11];
} ZV_ENGINE_IO_INFO_T;

typedef struct _ZV_ENGINE_IO_BUFFER_T {
    ZV_U64 phyAddr;
    ZV_VOID* pVirAddr;
    ZV_U32 nSize;
    ZV_S32* pStride;
    ZV_U8 nStrideSize;
    ZV_U64 u64Reserved[11];
} ZV_ENGINE_IO_BUFFER_T;

typedef struct _ZV_ENGINE_IO_SETTING_T {
    ZV_U32 nWbtIndex;
    ZV_U64 u64Reserved[7];
} ZV_ENGINE_IO_SETTING_T;

typedef struct _ZV_ENGINE_IO_T {
    ZV_ENGINE_IO_BUFFER_T* pInputs;
    ZV_U32 nInputSize;
    ZV_ENGINE_IO_BUFFER_T* pOutputs;
    ZV_U32 nOutputSize;
    ZV_U32 nBatchSize; /* 0: the model's compiled batch */
    ZV_ENGINE_IO_SETTING_T* pIoSetting;
    ZV_U32 nParallelRun;
    ZV_U64 u64Reserved[10];
} ZV_ENGINE_IO_T;

typedef struct {
    ZV_ENGINE_NPU_SET_T nNpuSet;
    ZV_S8* pName;
    ZV_U32 reserve[8];
} ZV_ENGINE_HANDLE_EXTRA_T;

typedef struct _ZV_ENGINE_CMM_INFO {
    ZV_U32 nCMMSize; /* bytes */
} ZV_ENGINE_CMM_INFO;

typedef struct {
    ZV_U32 nModelType;
    ZV_VOID* pOcmAddr;
    ZV_U32 nOcmSize;
    ZV_U32 nSyncValue0;
    ZV_U32 nSyncValue1;
} ZV_ENGINE_VNPU_INFO_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_NPU_ATTR_T) == 36, "ZV_ENGINE_NPU_ATTR_T is 36 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_IOMETA_EX_T) == 152, "ZV_ENGINE_IOMETA_EX_T is 152 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_IOMETA_T) == 128, "ZV_ENGINE_IOMETA_T is 128 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_ENGINE_IOMETA_T, eLayout) == 20 && offsetof(ZV_ENGINE_IOMETA_T, pExtraMeta) == 32 &&
                     offsetof(ZV_ENGINE_IOMETA_T, nSize) == 40 && offsetof(ZV_ENGINE_IOMETA_T, pStride) == 48 &&
                     offsetof(ZV_ENGINE_IOMETA_T, u64Reserved) == 56,
                 "ZV_ENGINE_IOMETA_T offsets");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_IO_INFO_T) == 128, "ZV_ENGINE_IO_INFO_T is 128 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_ENGINE_IO_INFO_T, nMaxBatchSize) == 28 &&
                     offsetof(ZV_ENGINE_IO_INFO_T, bDynamicBatchSize) == 32 &&
                     offsetof(ZV_ENGINE_IO_INFO_T, u64Reserved) == 40,
                 "ZV_ENGINE_IO_INFO_T offsets");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_IO_BUFFER_T) == 128, "ZV_ENGINE_IO_BUFFER_T is 128 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_ENGINE_IO_BUFFER_T, pStride) == 24 && offsetof(ZV_ENGINE_IO_BUFFER_T, nStrideSize) == 32 &&
                     offsetof(ZV_ENGINE_IO_BUFFER_T, u64Reserved) == 40,
                 "ZV_ENGINE_IO_BUFFER_T offsets");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_IO_SETTING_T) == 64, "ZV_ENGINE_IO_SETTING_T is 64 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_IO_T) == 128, "ZV_ENGINE_IO_T is 128 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_ENGINE_IO_T, nBatchSize) == 28 && offsetof(ZV_ENGINE_IO_T, pIoSetting) == 32 &&
                     offsetof(ZV_ENGINE_IO_T, nParallelRun) == 40 && offsetof(ZV_ENGINE_IO_T, u64Reserved) == 48,
                 "ZV_ENGINE_IO_T offsets");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_HANDLE_EXTRA_T) == 48, "ZV_ENGINE_HANDLE_EXTRA_T is 48 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_ENGINE_CMM_INFO) == 4, "ZV_ENGINE_CMM_INFO is 4 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_ENGINE_VNPU_INFO_T, pOcmAddr) == 8 && offsetof(ZV_ENGINE_VNPU_INFO_T, nOcmSize) == 16 &&
                     offsetof(ZV_ENGINE_VNPU_INFO_T, nSyncValue0) == 20 &&
                     offsetof(ZV_ENGINE_VNPU_INFO_T, nSyncValue1) == 24,
                 "ZV_ENGINE_VNPU_INFO_T offsets");

#endif /* ZV_ENGINE_TYPE_H */
