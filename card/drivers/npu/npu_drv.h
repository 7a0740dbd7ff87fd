/*
 * zv_npu's front: the "/dev/npu" node with its per-file state, the driver-wide init count and
 * the bring-up and take-down of the NPU, the request handling, and the completion lists that
 * tasks submitted through a file post to.
 */
#ifndef NPU_DRV_H
#define NPU_DRV_H

#include "npu_task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One completion record waiting on a file's vNPU list. */
typedef struct npu_complete_entry {
    struct list_head list;
    npu_hal_complete_info_t info;
} npu_complete_entry_t;

/* Per-file state of "/dev/npu"; it outlives the file until its last task is released. */
typedef struct npu_file_ctx {
    npu_hal_complete_info_t staging[NPU_VNPU_MAX][4];
    npu_lock_no_schedule_t done_lock[NPU_VNPU_MAX]; /* guards done_list */
    npu_thread_cond_t done_event[NPU_VNPU_MAX];
    struct list_head done_list[NPU_VNPU_MAX];
    ZV_OSAL_SYNC_atomic_t refs;       /* 1 for the file, one per task submitted through it */
    ZV_OSAL_SYNC_atomic_t init_count; /* DEV_INITs of this file not yet undone */
    int tgid;                         /* the process that opened the file */
    struct list_head open_link;       /* in the list of open files, until release */
} npu_file_ctx;

/* The submit record of a task from "/dev/npu": owns the task's kernel copy. */
typedef struct npu_hal_submit {
    npu_task_submit_data_t data;
    npu_file_ctx *file;
    u8 *copy;
    npu_complete_entry_t *entry; /* the task's completion record, handed to the file's list */
} npu_hal_submit_t;

/* ---- the init count and the NPU's bring-up (under g_npu_hal1_init_lock) ---- */
extern s32 g_npu_hal1_init_times;
void npu_hal1_init_lock(void);
void npu_hal1_init_unlock(void);
void __npu_hal1_deinit(void);
/* Hard reset of the NPU; on success the hard error and the vNPUs' failure counts are cleared. */
u32 npu_hal1_hard_reset(void);

/* ---- per-file state ---- */
void npu_hal1_task_group_get(npu_file_ctx *ctx);
void npu_hal1_task_group_free(npu_file_ctx *ctx);
void npu_hal1_free_task_submit_data(void *record);

/* ---- handle owners ----
 * A model handle made through "/dev/npu" is used through the files of the process that made it
 * (kernel users of the exported API are not asked). When that process closes its last file, its
 * handles are used by no file any more; they stay for kernel users until destroyed by one or
 * until the NPU goes down. */
void npu_handle_owner_set(u32 handle, int tgid);
/* 0 when `handle` belongs to the process of `ctx` (ids past the model handles are left to the
 * request, which refuses them), else 0x80060081 with a log line naming `what`. */
u32 npu_handle_owner_check(u32 handle, const npu_file_ctx *ctx, const char *what);
/* The same check for a destruction: on success the handle has no owner any more, so that a new
 * handle of the same id made meanwhile by another process keeps its own. */
u32 npu_handle_owner_take(u32 handle, const npu_file_ctx *ctx);
/* Whether a task's release record is one of a "/dev/npu" task of the process of `ctx`. */
bool npu_task_of_process(void (*release_fn)(void *), void *release_arg, void *ctx);

/* ---- requests ---- */
long npu_kernel_dev_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file);

/* ---- completion ---- */
void inner_npu_task_finish(u32 handle, u32 task_id, u32 vnpu, u32 result, void *file_ctx);
u32 npu_hal1_get_task_complete_info(void __user *block, u32 vnpu, npu_file_ctx *ctx);

#ifdef __cplusplus
}
#endif

#endif /* NPU_DRV_H */
