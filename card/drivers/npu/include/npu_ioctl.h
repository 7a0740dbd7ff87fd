/*
 * "/dev/npu": request numbers and the records that cross the interface (little-endian, natural
 * alignment on a 64-bit machine), for zv_npu and its user-space callers. Plain types only. The
 * records that the NPU user library's public header names too live in header/external.
 */
#ifndef NPU_IOCTL_H
#define NPU_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#include "zv_npu_type.h" /* npu_hal_attr_t and the task IO records */

#ifdef __cplusplus
extern "C" {
#define NPU_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define NPU_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Request numbers (type 'n'): no argument 0x6eNN; a u32 by value 0x40046eNN; a pointer to a
 * record 0xc0086eNN (the size field is a pointer's, whatever the record's size). */
#define NPU_IO_CTL_CMD_DEV_INIT 0xc0086e00u
#define NPU_IO_CTL_CMD_DEV_DEINIT 0x6e01u
#define NPU_IO_CTL_CMD_CREATE_HANDLE 0xc0086e02u
#define NPU_IO_CTL_CMD_CREATE_TASK 0xc0086e03u
#define NPU_IO_CTL_CMD_CANCEL_TASK 0x40046e05u
#define NPU_IO_CTL_CMD_DESTROY_HANDLE 0x40046e06u
#define NPU_IO_CTL_CMD_MODEL_HAS_DYNAMIC_PARAMS 0xc0086e07u
#define NPU_IO_CTL_CMD_HARD_RESET 0x6e08u
#define NPU_IO_CTL_CMD_GET_ATTR 0xc0086e09u
#define NPU_IO_CTL_CMD_GET_MODEL_TYPE 0xc0086e0au
#define NPU_IO_CTL_CMD_CV_RUN 0xc0086e0bu
#define NPU_IO_CTL_CMD_SHOW_CYCLE_INFO 0xc0086e0cu
#define NPU_IO_CTL_CMD_GET_WORK_CYCLE 0xc0086e0du
#define NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO0 0xc0086e0eu
#define NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO1 0xc0086e0fu
#define NPU_IO_CTL_CMD_WBT_NAME_TOTAL_SIZE 0xc0086e10u
#define NPU_IO_CTL_CMD_GET_WBT_NAME_INFO 0xc0086e11u
#define NPU_IO_CTL_CMD_GET_MODEL_CMM_INFO 0xc0086e12u
#define NPU_IO_CTL_CMD_GET_MODEL_VM_INFO 0xc0086e13u
#define NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO2 0xc0086e14u
#define NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO3 0xc0086e15u
#define NPU_IO_CTL_CMD_GET_VNPU_NUM 0xc0086e16u
#define NPU_IO_CTL_CMD_GET_AFFINITY 0xc0086e17u
#define NPU_IO_CTL_CMD_SET_AFFINITY 0xc0086e18u
#define NPU_IO_CTL_CMD_GET_OCM_INFO 0xc0086e19u
#define NPU_IO_CTL_CMD_GET_SYNC_INFO 0xc0086e1au
#define NPU_IO_CTL_CMD_SET_DEBUG_INFO 0xc0086e1bu
#define NPU_IO_CTL_CMD_FBCDC_CONFIG 0xc0086e1cu

/* Statuses the requests answer (and -2 from the completion requests when the wait passed). */
#define NPU_STATUS_HANDLE_INVALID 0x80060081u
#define NPU_STATUS_TASK_INVALID 0x80060082u
#define NPU_STATUS_NOT_INIT 0x80060083u
#define NPU_STATUS_ILLEGAL 0x80060084u
#define NPU_STATUS_NOMEM 0x80060085u
#define NPU_STATUS_FAILED 0x80060087u
#define NPU_STATUS_TIMEOUT 0x80060088u
#define NPU_STATUS_RUNNING 0x80060089u
#define NPU_STATUS_RUN_FAILED 0x8006008au

typedef struct npu_hal_handle_arg {
    uint64_t model_addr;
    uint32_t model_size;
    uint32_t pad0;
    uint64_t handle_addr;
    uint64_t shared_srcs_addr;
    uint32_t shared_src_num;
    uint32_t pad1;
    uint64_t prealloc_wbt_addr;
    uint32_t affinity;
    uint32_t pad2;
    uint64_t name_addr;
    uint32_t name_len;
    uint32_t pad3;
} npu_hal_handle_arg_t;

typedef struct npu_hal_task_arg {
    uint64_t info_addr;
    uint32_t info_size;
    uint32_t pad;
} npu_hal_task_arg_t;

typedef struct npu_hal_task_info {
    uint32_t handle;
    uint32_t pad0;
    uint64_t io;
    uint32_t io_num;
    uint32_t pad1;
    uint64_t ext_param;
    uint64_t task_id_addr;
    uint64_t callback;
    uint64_t user_data;
} npu_hal_task_info_t;

/* Layout of the kernel copy of a task: the task record, its IO record, the buffer records, the
 * extension record, then the copied contents of buffers io_num .. nBufNum - 1. */
#define NPU_TASK_COPY_IO_OFFSET 56u
#define NPU_TASK_COPY_BUF_OFFSET 72u
#define NPU_TASK_COPY_EXT_OFFSET(n) (72u + 24u * (uint64_t)(n))
#define NPU_TASK_COPY_DATA_OFFSET(n) (92u + 24u * (uint64_t)(n))

/* CV run: the task record (shape of ZV_NPU_SDK_IO_T) and its queue records (shape of
 * ZV_NPU_SDK_BUF_T). */
typedef struct npu_hal_cv_task {
    uint64_t queues_addr;
    uint32_t queue_num;
    uint32_t vnpu_allowed;
} npu_hal_cv_task_t;

typedef struct npu_hal_cv_queue {
    uint32_t eu_class;
    uint32_t pad;
    uint64_t words_addr;
    uint32_t size;
    uint32_t reserved;
} npu_hal_cv_queue_t;

#define NPU_CV_COPY_QUEUE_OFFSET 16u
#define NPU_CV_COPY_DATA_OFFSET(n) (16u + 24u * (uint64_t)(n))

typedef struct npu_hal_handle_query {
    uint32_t handle;
    uint32_t pad;
    uint64_t result_addr;
} npu_hal_handle_query_t;

typedef struct npu_hal_complete_info {
    uint32_t handle;
    uint32_t task_id;
    uint32_t result;
    uint32_t pad;
    uint64_t callback;
    uint64_t user_data;
} npu_hal_complete_info_t;

typedef struct npu_hal_complete_block {
    npu_hal_complete_info_t info[4];
    uint32_t num;
    uint32_t pad;
    uint64_t timeout_ms;
} npu_hal_complete_block_t;

typedef struct npu_hal_wbt_name_size {
    uint32_t handle;
    uint32_t total_size;
} npu_hal_wbt_name_size_t;

typedef struct npu_hal_wbt_name_info {
    uint32_t handle;
    uint32_t pad0;
    uint64_t buf_addr;
    uint32_t num;
    uint32_t pad1;
} npu_hal_wbt_name_info_t;

typedef struct npu_hal_vm_info {
    uint32_t handle;
    uint32_t vm_size;
    uint32_t reserved;
} npu_hal_vm_info_t;

typedef struct npu_hal_affinity {
    uint32_t handle;
    uint32_t affinity;
} npu_hal_affinity_t;

typedef struct npu_hal_ocm_info {
    uint32_t vnpu;
    uint32_t pad0;
    uint64_t ocm_base;
    uint32_t ocm_size;
    uint32_t pad1;
} npu_hal_ocm_info_t;

typedef struct npu_hal_sync_info {
    uint32_t vnpu;
    uint32_t sync_id;
    uint32_t sync_num;
} npu_hal_sync_info_t;

typedef struct npu_hal_fbcdc_conf {
    uint32_t enable_a;
    uint32_t enable_b;
} npu_hal_fbcdc_conf_t;

/* The debug configuration: settings selected by type_mask bits 0..7, applied in bit order. */
typedef struct npu_debug_conf {
    uint32_t type_mask;
    uint32_t ir_drop[12]; /* bit 0: npu_ir_drop_conf_t */
    uint32_t ir_drop_reserved;
    uint32_t timeout_enable; /* bit 1 */
    uint32_t timeout_pad;
    uint64_t timeout_ms;
    int32_t error_context; /* bit 2 */
    int32_t log_level;     /* bit 3 */
    uint64_t fab_clk_rate; /* bit 4 */
    uint64_t eu_clk_rate;  /* bit 5 */
    uint32_t crc[4];       /* bit 6: npu_crc_conf_t */
    uint32_t eu_transfer[3]; /* bit 7: EU, source vNPU, destination vNPU */
    uint8_t reserved[172];
} npu_debug_conf_t;

NPU_STATIC_ASSERT(sizeof(npu_hal_attr_t) == 36, "npu_hal_attr_t");
NPU_STATIC_ASSERT(sizeof(npu_hal_handle_arg_t) == 72, "npu_hal_handle_arg_t");
NPU_STATIC_ASSERT(offsetof(npu_hal_handle_arg_t, prealloc_wbt_addr) == 40, "prealloc_wbt_addr");
NPU_STATIC_ASSERT(offsetof(npu_hal_handle_arg_t, name_len) == 64, "name_len");
NPU_STATIC_ASSERT(sizeof(npu_hal_task_arg_t) == 16, "npu_hal_task_arg_t");
NPU_STATIC_ASSERT(sizeof(npu_hal_task_info_t) == 56, "npu_hal_task_info_t");
NPU_STATIC_ASSERT(offsetof(npu_hal_task_info_t, ext_param) == 24, "ext_param");
NPU_STATIC_ASSERT(offsetof(npu_hal_task_info_t, user_data) == 48, "user_data");
NPU_STATIC_ASSERT(sizeof(ZV_NPU_SDK_IO_T) == 16, "ZV_NPU_SDK_IO_T");
NPU_STATIC_ASSERT(sizeof(ZV_NPU_SDK_BUF_T) == 24, "ZV_NPU_SDK_BUF_T");
NPU_STATIC_ASSERT(sizeof(ZV_NPU_ASYNC_TASK_EXT_PARAM_T) == 20, "ZV_NPU_ASYNC_TASK_EXT_PARAM_T");
NPU_STATIC_ASSERT(sizeof(npu_hal_cv_task_t) == 16 && sizeof(npu_hal_cv_queue_t) == 24, "CV records");
NPU_STATIC_ASSERT(sizeof(npu_hal_handle_query_t) == 16, "npu_hal_handle_query_t");
NPU_STATIC_ASSERT(sizeof(npu_hal_complete_info_t) == 32, "npu_hal_complete_info_t");
NPU_STATIC_ASSERT(sizeof(npu_hal_complete_block_t) == 144, "npu_hal_complete_block_t");
NPU_STATIC_ASSERT(offsetof(npu_hal_complete_block_t, timeout_ms) == 136, "timeout_ms");
NPU_STATIC_ASSERT(sizeof(npu_hal_wbt_name_size_t) == 8 && sizeof(npu_hal_wbt_name_info_t) == 24, "WBT name records");
NPU_STATIC_ASSERT(sizeof(npu_hal_vm_info_t) == 12 && sizeof(npu_hal_affinity_t) == 8, "VM and affinity records");
NPU_STATIC_ASSERT(sizeof(npu_hal_ocm_info_t) == 24 && sizeof(npu_hal_sync_info_t) == 12, "OCM and sync records");
NPU_STATIC_ASSERT(sizeof(npu_debug_conf_t) == 296, "npu_debug_conf_t");
NPU_STATIC_ASSERT(offsetof(npu_debug_conf_t, timeout_enable) == 56, "task time-out");
NPU_STATIC_ASSERT(offsetof(npu_debug_conf_t, error_context) == 72, "error context");
NPU_STATIC_ASSERT(offsetof(npu_debug_conf_t, fab_clk_rate) == 80, "fabric clock");
NPU_STATIC_ASSERT(offsetof(npu_debug_conf_t, crc) == 96, "CRC");
NPU_STATIC_ASSERT(offsetof(npu_debug_conf_t, eu_transfer) == 112, "EU transfer");

/* The byte size of what a request's argument points to (0: no record; the argument word is the
 * value), or -1 for a request number the interface refuses (0x80060084). The cycle record is 80
 * bytes; GET_MODEL_CMM_INFO and the completion requests take the records named in their rows. */
static inline int npu_ioctl_arg_size(uint32_t cmd)
{
    static const int16_t sizes[0x1d] = {
        36, 0, 72, 16, -1, 0, 0, 16, 0, 36, 16, 16, 0, 80, 144, 144, 8, 24, 16, 12, 144, 144, 4, 8, 8, 24, 12, 296, 8,
    };
    uint32_t nr = cmd & 0xff, expected;

    if (nr >= 0x1d || sizes[nr] < 0)
        return -1;
    if (nr == 0x01 || nr == 0x08)
        expected = 0x6e00u | nr;
    else if (nr == 0x05 || nr == 0x06)
        expected = 0x40046e00u | nr;
    else
        expected = 0xc0086e00u | nr;
    return cmd == expected ? sizes[nr] : -1;
}

#ifdef __cplusplus
}
#endif

#endif /* NPU_IOCTL_H */
