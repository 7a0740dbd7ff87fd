/*
 * zv_npu's task layer: model and CV outer tasks queued per vNPU, one launch thread per vNPU that
 * runs them one at a time and waits for their interrupt with a time-out, the management thread
 * that samples utilisation and reclaims the layer, and the completion of a task through the
 * interrupt rings and the per-file completion lists of "/dev/npu".
 */
#ifndef NPU_TASK_H
#define NPU_TASK_H

#include "npu_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_TASK_NODE_NUM 2000
#define NPU_MODEL_HANDLE_MAX 1000
#define NPU_CV_HANDLE_BASE 1000
#define NPU_CV_HANDLE_MAX 8
#define NPU_TASK_ID_FREE 0xffffffffu

/* Task states. */
enum { NPU_TASK_FREE = 0, NPU_TASK_QUEUED = 1, NPU_TASK_RUNNING = 2, NPU_TASK_CANCELLED = 4 };

/* Completion function of a task: (handle, task id, vNPU, result, argument). */
typedef void (*npu_task_done_fn)(u32 handle, u32 task_id, u32 vnpu, u32 result, void *arg);

/* The submitter's task record; the submitter owns it. */
typedef struct npu_task_submit_data {
    u64 buffers; /* kernel address of the ZV_NPU_SDK_BUF_T array */
    u32 buffer_num;
    u32 pad;
    npu_task_done_fn done_fn;
    void *done_arg;
} npu_task_submit_data_t;

/* A CV outer task (npu_cv.h): its record and completion function, called with the CV index. */
struct npu_cv_outer_task;

typedef struct npu_task_node {
    struct list_head list; /* free list or launch queue */
    npu_task_submit_data_t *submit_data;
    ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext_param;
    void (*release_fn)(void *arg);
    void *release_arg;
    npu_map_entry_t map_entry;
    u32 task_id;
    u32 eu_mask;
    struct npu_cv_outer_task *cv_task;
    ZV_OSAL_SYNC_atomic_t state;
    u64 start_us;
    u64 enqueue_us;
    u32 handle;
    void *owner; /* the submitter's completion argument, under the vNPU's free-list lock */
} npu_task_node;

/* Scores a vNPU for a task (higher fits better, 0 does not fit). */
typedef u32 (*npu_suitable_fn)(u32 vnpu, void *arg);

/* ---- lifecycle ---- */
int npu_task_threads_manage_init(void);
void npu_task_threads_manage_deinit(void);
u32 npu_task_init(void);
u32 npu_task_deinit(void);
bool npu_task_is_running(void);

/* ---- models and tasks ---- */
u32 npu_task_create_handle(u32 *handle, const u64 *shared, u32 shared_num, const void *blob, u32 size,
                           const void *prealloc, u32 affinity, const char *name);
u32 npu_task_destroy_handle(u32 handle);
u32 npu_task_submit_v1(u32 handle, u32 *task_id, npu_task_submit_data_t *submit_data,
                       ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext_param, void (*release_fn)(void *), void *release_arg);
u32 npu_task_submit(u32 handle, u32 *task_id, npu_task_submit_data_t *submit_data,
                    ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext_param);
u32 npu_task_cancel_run(u32 task_id);
/* Whether a task, known by its release function and argument, may be touched by `arg`'s caller. */
typedef bool (*npu_task_owner_fn)(void (*release_fn)(void *), void *release_arg, void *arg);
/* npu_task_cancel_run for a task that `may` accepts; another answers 0x80060082 (unknown). */
u32 npu_task_cancel_run_of(u32 task_id, npu_task_owner_fn may, void *arg);
/* The release argument of a live task of `vnpu` (the submit record for "/dev/npu" tasks), or null. */
void *npu_task_get_submit_data(u32 task_id, u32 vnpu);
u32 npu_task_select_vnpu(u32 mask, u32 *vnpu, npu_suitable_fn score, void *arg);
/* Withdraws the queued tasks whose completion argument is `owner` (they complete never) and
 * waits, bounded by the run time-out, until none of its tasks runs; the tasks left running. */
u32 npu_task_withdraw_owned(void *owner);

/* ---- CV outer tasks ---- */
u32 npu_task_create_cv_outer_handle(u32 *slot, u32 queue_num);
u32 npu_task_destroy_cv_outer_handle(u32 handle);
u32 npu_task_cv_outer_submit(u32 handle, u32 *task_id, struct npu_cv_outer_task *cv_task, u32 vnpu);

/* ---- settings and statistics ---- */
typedef struct npu_task_timeout_conf {
    u32 enable;
    u32 pad;
    u64 timeout_ms;
} npu_task_timeout_conf_t;
u32 npu_set_task_timeout_conf(const npu_task_timeout_conf_t *conf);
u64 npu_task_get_timeout_ms(void);
int npu_task_update_runned_task_info(u32 handle, u32 vnpu);
bool is_npu_utilization_stats_start(u32 vnpu);
void npu_utilization_add(u32 vnpu, u64 us);
void global_npu_lock(u32 vnpu);
void global_npu_unlock(u32 vnpu);

/* ---- completion (the launch thread's wait) ---- */
int irq_get_err_code(npu_irq_result *status, u32 timeout_ms, u32 vnpu);

#ifdef __cplusplus
}
#endif

#endif /* NPU_TASK_H */
