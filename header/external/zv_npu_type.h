/*
 * Records of the NPU user library libzv_interpreter (ZV_NPU_*) that also cross "/dev/npu": the
 * NPU attribute, a task's IO record and its buffer records, and a task's extension record
 * (little-endian, natural alignment on a 64-bit machine). Plain types only.
 */
#ifndef ZV_NPU_TYPE_H
#define ZV_NPU_TYPE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct npu_hal_attr {
    uint32_t hard_mode;
    uint32_t reserved[8];
} npu_hal_attr_t;

typedef struct ZV_NPU_SDK_IO {
    uint64_t pBuf;
    uint32_t nBufNum;
    uint32_t pad;
} ZV_NPU_SDK_IO_T;

typedef struct ZV_NPU_SDK_BUF {
    uint64_t phyAddr;
    uint64_t virAddr;
    uint32_t nSize;
    uint32_t reserved;
} ZV_NPU_SDK_BUF_T;

typedef struct ZV_NPU_ASYNC_TASK_EXT_PARAM {
    uint32_t wbt_index;
    uint32_t reserved[4];
} ZV_NPU_ASYNC_TASK_EXT_PARAM_T;

#ifdef __cplusplus
}
#define ZV_NPU_TYPE_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZV_NPU_TYPE_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

ZV_NPU_TYPE_ASSERT(sizeof(npu_hal_attr_t) == 36, "npu_hal_attr_t");
ZV_NPU_TYPE_ASSERT(sizeof(ZV_NPU_SDK_IO_T) == 16, "ZV_NPU_SDK_IO_T");
ZV_NPU_TYPE_ASSERT(sizeof(ZV_NPU_SDK_BUF_T) == 24, "ZV_NPU_SDK_BUF_T");
ZV_NPU_TYPE_ASSERT(sizeof(ZV_NPU_ASYNC_TASK_EXT_PARAM_T) == 20, "ZV_NPU_ASYNC_TASK_EXT_PARAM_T");

#undef ZV_NPU_TYPE_ASSERT

#endif /* ZV_NPU_TYPE_H */
