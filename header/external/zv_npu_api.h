/*
 * libzv_interpreter: the NPU user library over "/dev/npu". NPU model handles made from NPU blobs
 * (with the IO description each blob carries), tasks submitted with a completion callback or run
 * to their end, one completion thread per virtual NPU, and the driver's model, affinity, on-chip
 * memory, statistics and debug requests. Every function answers 0 or a status of module 6
 * (0x8006008x) or the driver's own result, except where noted.
 */
#ifndef ZV_NPU_API_H
#define ZV_NPU_API_H

#include <stdint.h>

#include "zv_npu_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_NPU_MAX_HANDLES 1000u
#define ZV_NPU_MAX_VNPUS 4u

/* Statuses the library produces itself (others come from the driver unchanged). */
#define ZV_NPU_ERR_ILLEGAL 0x80060084u
#define ZV_NPU_ERR_NOMEM 0x80060085u
#define ZV_NPU_ERR_OPEN 0x80060087u
#define ZV_NPU_ERR_IO_NAME 0x80060088u
#define ZV_NPU_ERR_SYNC_TIMEOUT 0x8006008bu

/* One input or output of a model (inputs first, each in blob order). */
typedef struct ZV_NPU_IO_INFO {
    char *name;         /* the library's own copy; null when it could not be copied */
    uint32_t size;      /* bytes */
    uint32_t direction; /* 0 input, 1 output */
    uint32_t kind;      /* 2 when the blob tensor's flag is set, else 0 */
    uint32_t reserved[9];
} ZV_NPU_IO_INFO_T;

typedef struct io_infos {
    ZV_NPU_IO_INFO_T *infos;
    uint32_t count;
} io_infos;

/* Called on the completion thread of the vNPU that ran the task; result 0 or the driver's code.
 * It must be short and must not wait for another task of the same vNPU. */
typedef void (*ZV_NPU_TASK_DONE_CB)(uint32_t handle, uint32_t task_id, uint32_t vnpu, int32_t result,
                                    void *user_data);

/* The first two fields have the layout of ZV_NPU_SDK_IO_T. */
typedef struct ZV_NPU_TASK_IO {
    ZV_NPU_SDK_BUF_T *pBuf;
    uint32_t nBufNum;
    ZV_NPU_TASK_DONE_CB callback;
    void *user_data;
} ZV_NPU_TASK_IO_T;

typedef struct ZV_NPU_RUN_ATTR {
    uint32_t wbt_index;
    uint32_t timed;      /* 0: wait without limit */
    int32_t timeout_ms;
} ZV_NPU_RUN_ATTR_T;

typedef struct ZV_NPU_HANDLE_ATTR {
    uint32_t affinity;          /* bit mask of the vNPUs the model may run on */
    const uint64_t *share_list; /* entries handed to the driver's model creation */
    uint32_t share_count;
    const ZV_NPU_SDK_BUF_T *wbt_buf; /* pre-allocated weight buffer, or null */
    const char *name;                /* model name, or null */
} ZV_NPU_HANDLE_ATTR_T;

int32_t ZV_NPU_Init(void);
int32_t ZV_NPU_Init_with_attr(const npu_hal_attr_t *attr);
int32_t ZV_NPU_Deinit(void);

int32_t ZV_NPU_Create_handle(uint32_t *handle, const void *blob, uint32_t size, const ZV_NPU_HANDLE_ATTR_T *attr);
int32_t ZV_NPU_Destroy_handle(uint32_t handle);
int32_t ZV_NPU_Reserve_kernel_handle(uint32_t handle);
/* The handle's IO description, or null (none in the blob, or no such handle). No lock. */
io_infos *ZV_NPU_Get_io_info(uint32_t handle);

int32_t ZV_NPU_Create_task(uint32_t handle, const ZV_NPU_TASK_IO_T *task, const ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext,
                           uint32_t *task_id);
int32_t ZV_NPU_Run_task(uint32_t handle, const ZV_NPU_SDK_IO_T *io, const ZV_NPU_RUN_ATTR_T *attr);
int32_t ZV_NPU_Cancel_task(uint32_t task_id);
int32_t ZV_NPU_Hard_reset(void);

int32_t ZV_NPU_Get_attr(npu_hal_attr_t *attr);
int32_t ZV_NPU_Get_model_type(uint32_t handle, uint32_t *type);
int32_t ZV_NPU_Get_dot_qev_type(const void *blob, uint32_t size, uint32_t *type);
int32_t ZV_NPU_Model_has_dynamic_params(uint32_t handle, uint32_t *has);
int32_t ZV_NPU_Model_wbt_params_list(uint32_t handle, char ***names, uint32_t *count);
/* -1 when `out` (12 bytes) is null. */
int32_t ZV_NPU_Get_model_cmm_info(uint32_t handle, void *out);
int32_t ZV_NPU_Get_model_vm_consumption(uint32_t handle, uint32_t *a, uint32_t *b);
int32_t ZV_NPU_Set_affinity(uint32_t handle, uint32_t mask);
int32_t ZV_NPU_Get_affinity(uint32_t handle, uint32_t *mask);
int32_t ZV_NPU_Get_ocm_info(uint32_t vnpu, uint64_t *base, uint32_t *size);
int32_t ZV_NPU_Get_sync_info(uint32_t vnpu, uint32_t *a, uint32_t *b);
int32_t ZV_NPU_Fbcdc_config(uint32_t first, uint32_t second);
int32_t ZV_NPU_Set_debug_conf(const void *conf);
int32_t ZV_NPU_CV_run(const ZV_NPU_SDK_IO_T *io);
int32_t ZV_NPU_Get_work_cycle(void *out);
int32_t ZV_NPU_Show_cycle_info(void);

#ifdef __cplusplus
}
#endif

#endif /* ZV_NPU_API_H */
