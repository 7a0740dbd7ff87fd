/*
 * zv_npu's CV outer tasks: ready command queues (words plus the EU class of each) that a caller
 * runs once, synchronously, on one vNPU of an allowed set. Up to 8 CV outer handles own queues
 * of 512 KiB of contiguous memory each; each vNPU has at most one bound handle, which a run
 * fills with the caller's words, submits to the vNPU's task queue and waits for.
 *
 * Exported to the rest of the driver:
 *   npu_cv_outer_container_init() -> 0 | -1 / npu_cv_outer_container_deinit()
 *   npu_cv_outer_global_handle_init() -> 0 | 0x80060085 / npu_cv_outer_global_handle_deinit()
 *       the per-vNPU run mutexes (probe and remove)
 *   npu_cv_outer_export_run(task) -> 0 | error        the CV_RUN command (task: the kernel copy,
 *       queues_addr and every words_addr kernel pointers into it, sizes checked by the caller
 *       against the copy); task null pre-creates a 2-queue handle for every vNPU
 *   npu_cv_outer_run(vnpu, cv_index) -> 0 | error     the launch thread's start of a CV task
 *   cv_outer_occupy / cv_outer_release / cv_outer_need_delete / cv_outer_is_cv_handle_valid,
 *   cv_outer_set_running_sta / cv_outer_get_running_sta   (CV index = handle - 1000)
 *   npu_cv_outer_create / npu_cv_outer_destroy, get_npu_cv_outer_cmdq_num
 *   inner_npu_cv_outer_task_finish                    the completion function of a CV task
 *   get_cv_suitable                                   the score of the vNPU choice
 *
 * A CV task submitted to the task layer carries an npu_cv_outer_task_t; the launch thread calls
 * its done_fn(cv index, task id, vnpu, result, done_arg) when the run ends.
 *
 * Allowed vNPUs 0 means every vNPU that has the EUs. Queues over 512 KiB, more queues than the
 * bound handle has, and more than 16 queues are refused before anything is copied.
 *
 * Lock order: a vNPU's CV run mutex, then a handle's lock, then g_npu_cv_mux.
 */
#ifndef NPU_CV_H
#define NPU_CV_H

#include "npu_model.h"
#include "npu_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_CV_NO_HANDLE 1008
#define NPU_CV_QUEUE_MAX 16
#define NPU_CV_QUEUE_BYTES 0x80000u
/* The longest a CV run waits for its completion before it cancels and answers a time-out. */
#define NPU_CV_RUN_WAIT_MS 60000u
#define NPU_CV_ERR_QUEUES 0x80060088u /* more than 16 queues */

enum { NPU_CV_FREE = 0, NPU_CV_CREATING = 1, NPU_CV_DESTROYING = 2, NPU_CV_VALID = 3 };

typedef struct npu_cv_handle {
    npu_cmdq_t **queues;
    u32 queue_num;
    u32 queues_used;
    u32 eu_chain_map[NPU_EU_CLASS_NUM];
    u8 eu_count[NPU_EU_CLASS_NUM];
    ZV_OSAL_SYNC_mutex_t lock;
    u32 refs;
    u8 need_delete;
    u32 running;
} npu_cv_handle_t;

typedef struct npu_cv_container {
    npu_cv_handle_t handles[NPU_CV_HANDLE_MAX];
    u32 state[NPU_CV_HANDLE_MAX];
    u32 count;
    u8 inited;
} npu_cv_container_t;

/* What the task layer keeps of a CV task. */
typedef struct npu_cv_outer_task {
    const npu_hal_cv_task_t *task;
    npu_task_done_fn done_fn;
    void *done_arg;
} npu_cv_outer_task_t;

/* The completion record of a vNPU's CV run in progress. */
typedef struct npu_cv_outer_wrapper {
    u32 result;
    u32 done;
    u32 armed;   /* a run waits */
    u32 task_id; /* its task, once known (0xffffffff before); other completions are stale */
    npu_lock_no_schedule_t lock;
    npu_thread_cond_t cond;
    npu_cv_outer_task_t record;
} npu_cv_outer_wrapper_t;

extern npu_cv_container_t g_npu_cv_container;
extern u32 g_npu_cv_outer_handle[NPU_VNPU_MAX];
extern npu_cv_outer_wrapper_t g_cv_outer_wrapper[NPU_VNPU_MAX];

int npu_cv_outer_container_init(void);
void npu_cv_outer_container_deinit(void);
u32 npu_cv_outer_global_handle_init(void);
void npu_cv_outer_global_handle_deinit(void);
u32 npu_cv_outer_create(u32 *handle_out, u32 queue_count);
void npu_cv_outer_destroy(u32 handle);
u32 ensure_npu_cv_resource_cmdq(npu_cv_handle_t *rec, u32 queue_count);
void release_npu_cv_resource_cmdq(npu_cv_handle_t *rec);
int get_one_cmdq(npu_cmdq_t **node_out, u32 size, const char *label);
void free_one_cmdq(npu_cmdq_t *node);
u32 get_npu_cv_outer_cmdq_num(u32 handle, u32 *out);
u32 npu_cv_get_affinity(const npu_hal_cv_task_t *task, u32 vnpu_num, u32 *out);
u32 npu_cv_outer_update_mcode(u32 handle, const npu_hal_cv_task_t *task);
int npu_cv_select_eu(npu_cv_handle_t *rec, u32 vnpu, u32 *eu_bits_out, u8 queue_per_eu_out[NPU_EU_NUM]);
u32 npu_cv_outer_run(u32 vnpu, u32 handle);
u32 cv_outer_occupy(u32 handle);
void cv_outer_release(u32 handle);
void cv_outer_need_delete(u32 handle);
void cv_outer_set_running_sta(u32 handle, u32 value);
u32 cv_outer_get_running_sta(u32 handle);
bool cv_outer_is_cv_handle_valid(u32 handle);
void inner_npu_cv_outer_task_finish(u32 cv_index, u32 task_id, u32 vnpu, u32 result, void *wrapper);
u32 get_cv_suitable(u32 x, void *arg);
u32 npu_cv_outer_run_task_fifo(const npu_hal_cv_task_t *task);
u32 npu_cv_outer_export_run(const npu_hal_cv_task_t *task);

#ifdef __cplusplus
}
#endif

#endif /* NPU_CV_H */
