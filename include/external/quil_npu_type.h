/*
 * Records, enumerations and handles of the host NPU proxy libquil_npu (QUIL_ENGINE_*). Each
 * record has the byte layout of the card engine's record of the same name (ZV_ENGINE_*), for a
 * 64-bit target. Handles and contexts are the card's own values; the host only stores and sends
 * them. Buffers are named by card physical address.
 */
#ifndef QUIL_NPU_TYPE_H
#define QUIL_NPU_TYPE_H

#include "quil_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Failures of the proxy itself (the runtime's engine codes); the card's status passes unchanged. */
#define QUIL_ERR_NPU_NULL_POINTER QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_NULL_POINTER)   /* 0x80300702 */
#define QUIL_ERR_NPU_ILLEGAL_PARAM QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_ILLEGAL_PARAM) /* 0x80300703 */
#define QUIL_ERR_NPU_NO_MEMORY QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_NO_MEMORY)         /* 0x80300707 */
#define QUIL_ERR_NPU_ENCODE QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_ENCODE)               /* 0x80300708 */
#define QUIL_ERR_NPU_DECODE QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_DECODE)               /* 0x80300709 */
#define QUIL_ERR_NPU_EXECUTE_FAIL QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_EXECUTE_FAIL)   /* 0x8030070C */

typedef struct quil_engine_handle* QUIL_ENGINE_HANDLE;
typedef struct quil_engine_context* QUIL_ENGINE_CONTEXT_T;
typedef u32 QUIL_ENGINE_NPU_SET_T; /* bit n = virtual NPU n */
typedef s32 QUIL_ENGINE_BOOL;      /* 0 false, 1 true */

typedef enum {
    QUIL_ENGINE_TENSOR_LAYOUT_UNKNOWN = 0,
    QUIL_ENGINE_TENSOR_LAYOUT_NHWC = 1,
    QUIL_ENGINE_TENSOR_LAYOUT_NCHW = 2
} QUIL_ENGINE_TENSOR_LAYOUT_T;

typedef enum {
    QUIL_ENGINE_MT_PHYSICAL = 0,
    QUIL_ENGINE_MT_VIRTUAL = 1,
    QUIL_ENGINE_MT_OCM = 2
} QUIL_ENGINE_MEMORY_TYPE_T;

typedef enum {
    QUIL_ENGINE_DT_UNKNOWN = 0,
    QUIL_ENGINE_DT_UINT8 = 1,
    QUIL_ENGINE_DT_UINT16 = 2,
    QUIL_ENGINE_DT_FLOAT32 = 3,
    QUIL_ENGINE_DT_SINT16 = 4,
    QUIL_ENGINE_DT_SINT8 = 5,
    QUIL_ENGINE_DT_SINT32 = 6,
    QUIL_ENGINE_DT_UINT32 = 7,
    QUIL_ENGINE_DT_FLOAT64 = 8,
    QUIL_ENGINE_DT_BFLOAT16 = 9,
    QUIL_ENGINE_DT_UINT10_PACKED = 100,
    QUIL_ENGINE_DT_UINT12_PACKED = 101,
    QUIL_ENGINE_DT_UINT14_PACKED = 102,
    QUIL_ENGINE_DT_UINT16_PACKED = 103
} QUIL_ENGINE_DATA_TYPE_T;

typedef enum {
    QUIL_ENGINE_CS_FEATUREMAP = 0,
    QUIL_ENGINE_CS_RAW8 = 12,
    QUIL_ENGINE_CS_RAW10 = 1,
    QUIL_ENGINE_CS_RAW12 = 2,
    QUIL_ENGINE_CS_RAW14 = 11,
    QUIL_ENGINE_CS_RAW16 = 3,
    QUIL_ENGINE_CS_NV12 = 4,
    QUIL_ENGINE_CS_NV21 = 5,
    QUIL_ENGINE_CS_RGB = 6,
    QUIL_ENGINE_CS_BGR = 7,
    QUIL_ENGINE_CS_RGBA = 8,
    QUIL_ENGINE_CS_GRAY = 9,
    QUIL_ENGINE_CS_YUV444 = 10
} QUIL_ENGINE_COLOR_SPACE_T;

typedef enum {
    QUIL_ENGINE_VIRTUAL_NPU_DISABLE = 0,
    QUIL_ENGINE_VIRTUAL_NPU_STD = 1,
    QUIL_ENGINE_VIRTUAL_NPU_BIG_LITTLE = 2,
    QUIL_ENGINE_VIRTUAL_NPU_LITTLE_BIG = 3,
    QUIL_ENGINE_VIRTUAL_NPU_BUTT = 4
} QUIL_ENGINE_NPU_MODE_T;

typedef enum {
    QUIL_ENGINE_MODEL_TYPE0 = 0,
    QUIL_ENGINE_MODEL_TYPE1 = 1,
    QUIL_ENGINE_MODEL_TYPE2 = 2,
    QUIL_ENGINE_MODEL_TYPE_BUTT = 3
} QUIL_ENGINE_MODEL_TYPE_T;

typedef struct {
    QUIL_ENGINE_NPU_MODE_T eHardMode;
    u32 reserve[8];
} QUIL_ENGINE_NPU_ATTR_T;

typedef struct {
    QUIL_ENGINE_COLOR_SPACE_T eColorSpace;
    u64 u64Reserved[18];
} QUIL_ENGINE_IOMETA_EX_T;

typedef struct {
    char* pName;
    s32* pShape;
    u8 nShapeSize;
    QUIL_ENGINE_TENSOR_LAYOUT_T eLayout;
    QUIL_ENGINE_MEMORY_TYPE_T eMemoryType;
    QUIL_ENGINE_DATA_TYPE_T eDataType;
    QUIL_ENGINE_IOMETA_EX_T* pExtraMeta; /* null: no extra record */
    u32 nSize;                           /* bytes */
    u32 nQuantizationValue;              /* 0 on the host */
    s32* pStride;                        /* null: no strides */
    u64 u64Reserved[9];
} QUIL_ENGINE_IOMETA_T;

typedef struct {
    QUIL_ENGINE_IOMETA_T* pInputs;
    u32 nInputSize;
    QUIL_ENGINE_IOMETA_T* pOutputs;
    u32 nOutputSize;
    u32 nMaxBatchSize;
    QUIL_ENGINE_BOOL bDynamicBatchSize;
    u64 u64Reserved[11];
} QUIL_ENGINE_IO_INFO_T;

typedef struct {
    u64 phyAddr;    /* card physical address */
    void* pVirAddr; /* sent as its value */
    u32 nSize;
    s32* pStride;
    u8 nStrideSize; /* at most 8 */
    u64 u64Reserved[11];
} QUIL_ENGINE_IO_BUFFER_T;

typedef struct {
    u32 nWbtIndex;
    u64 u64Reserved[7];
} QUIL_ENGINE_IO_SETTING_T;

typedef struct {
    QUIL_ENGINE_IO_BUFFER_T* pInputs;
    u32 nInputSize;
    QUIL_ENGINE_IO_BUFFER_T* pOutputs;
    u32 nOutputSize;
    u32 nBatchSize;                       /* 0: the model's compiled batch */
    QUIL_ENGINE_IO_SETTING_T* pIoSetting; /* not sent */
    u32 nParallelRun;
    u64 u64Reserved[10];
} QUIL_ENGINE_IO_T;

typedef struct {
    QUIL_ENGINE_NPU_SET_T nNpuSet;
    s8* pName;
    u32 reserve[8];
} QUIL_ENGINE_HANDLE_EXTRA_T;

typedef struct {
    u32 nCMMSize; /* bytes */
} QUIL_ENGINE_CMM_INFO;

#ifdef __cplusplus
}
#endif

#endif /* QUIL_NPU_TYPE_H */
