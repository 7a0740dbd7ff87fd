/*
 * Types and error codes of the model engine API of libquil_rt (quilrtEngine*).
 */
#ifndef QUIL_RT_ENGINE_TYPE_H
#define QUIL_RT_ENGINE_TYPE_H

#include "quil_rt_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_ENGINE_MAX_DIMS 32

/* engine */
#define QUIL_ERR_ENGINE_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, QUIL_ERR_NULL_POINTER)   /* 0x80300702 */
#define QUIL_ERR_ENGINE_ILLEGAL_PARAM QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, QUIL_ERR_ILLEGAL_PARAM) /* 0x80300703 */
#define QUIL_ERR_ENGINE_UNSUPPORT QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, QUIL_ERR_UNSUPPORT)         /* 0x80300704 */
#define QUIL_ERR_ENGINE_ENCODE QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, QUIL_ERR_ENCODE)               /* 0x80300708 */
#define QUIL_ERR_ENGINE_DECODE QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, QUIL_ERR_DECODE)               /* 0x80300709 */
#define QUIL_ERR_ENGINE_OPEN QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, QUIL_ERR_OPEN)                   /* 0x8030070B */
#define QUIL_ERR_ENGINE_EXECUTE_FAIL QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, QUIL_ERR_EXECUTE_FAIL)   /* 0x8030070C */
#define QUIL_ERR_ENGINE_OUT_OF_RANGE QUIL_RT_ERR(QUIL_RUNTIME_ENGINE, 0x81)                    /* 0x80300781 */

/* The IO description of a loaded model, copied to the host (quilrtEngineGetIOInfo). */
typedef void* quilrtEngineIOInfo;
/* The card buffers bound to a model's inputs and outputs for a run (quilrtEngineCreateIO). */
typedef void* quilrtEngineIO;

typedef struct {
    s32 dimCount;
    s32 dims[QUIL_ENGINE_MAX_DIMS];
} quilrtEngineIODims;

typedef enum {
    QUIL_MODEL_TYPE_1CORE = 0,
    QUIL_MODEL_TYPE_2CORE = 1,
    QUIL_MODEL_TYPE_3CORE = 2,
} quilrtEngineModelKind;

typedef enum {
    QUIL_VNPU_DISABLE = 0,
    QUIL_VNPU_ENABLE = 1,
    QUIL_VNPU_BIG_LITTLE = 2,
    QUIL_VNPU_LITTLE_BIG = 3,
} quilrtEngineVNpuKind;

/* Bit set of the NPU cores a model may use: 1 to 7. */
typedef u32 quilrtEngineSet;

/* Values of quilrtEngineGet{Input,Output}DataType. */
typedef enum {
    QUIL_ENGINE_DT_NONE = 0,
    QUIL_ENGINE_DT_INT4 = 1,
    QUIL_ENGINE_DT_UINT4 = 2,
    QUIL_ENGINE_DT_INT8 = 3,
    QUIL_ENGINE_DT_UINT8 = 4,
    QUIL_ENGINE_DT_INT16 = 5,
    QUIL_ENGINE_DT_UINT16 = 6,
    QUIL_ENGINE_DT_INT32 = 7,
    QUIL_ENGINE_DT_UINT32 = 8,
    QUIL_ENGINE_DT_INT64 = 9,
    QUIL_ENGINE_DT_UINT64 = 10,
    QUIL_ENGINE_DT_FP4 = 11,
    QUIL_ENGINE_DT_FP8 = 12,
    QUIL_ENGINE_DT_FP16 = 13,
    QUIL_ENGINE_DT_BF16 = 14,
    QUIL_ENGINE_DT_FP32 = 15,
    QUIL_ENGINE_DT_FP64 = 16,
} quilrtEngineDataType;

/* Values of quilrtEngineGet{Input,Output}DataLayout. */
typedef enum {
    QUIL_ENGINE_LAYOUT_NONE = 0,
    QUIL_ENGINE_LAYOUT_NHWC = 1,
    QUIL_ENGINE_LAYOUT_NCHW = 2,
} quilrtEngineDataLayout;

#ifdef __cplusplus
}
#endif

#endif /* QUIL_RT_ENGINE_TYPE_H */
