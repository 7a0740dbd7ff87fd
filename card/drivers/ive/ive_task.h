/*
 * zv_ive's task records and task queue: the kernel task record and node built from a
 * descriptor, the shared task group with its finish records, the queue with its worker, the
 * query and the statistics that "zv_proc/ive" prints.
 */
#ifndef IVE_TASK_H
#define IVE_TASK_H

#include "ive_osal.h"
#include "zv_ive_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ive_task_desc {
    ZV_IVE_IMAGE_T *pstSrc;
    u32 u32SrcNum;
    ZV_IVE_IMAGE_T *pstDst;
    u32 u32DstNum;
    ZV_IVE_MEM_INFO_T *pstMem;
    void *pCtrl;
} ive_task_desc;

struct ive_task_group;
struct cmm_block;

typedef int (*ive_finish_fn)(u32 handle, u32 op, u32 instant, u32 finish, struct ive_task_group *group, int tgid);

typedef struct ive_task_node {
    struct list_head list;
    u32 u32Handle;
    ive_task_desc *pstTask;
    u32 u32Op;
    ive_finish_fn pfnFinish;
    struct ive_task_group *pstGroup;
    u32 bInstant;
    u32 bFinish;
    int tgid; /* the submitting process: its finish record is its own */
    /* the blocks its checked ranges lie in, one reference each from the check to the node's
     * free (the task's end on every path): a block its owner frees meanwhile stays allocated */
    struct cmm_block **holds;
    u32 hold_n;
    u32 hold_cap;
} ive_task_node;

typedef struct ive_task_group {
    ive_lock_no_schedule_t lock; /* guards finish_list and u32FnodeNum */
    ive_cond cond;               /* broadcast when a finish record is added */
    struct list_head finish_list; /* task_fnode, oldest first */
    u32 u32FnodeNum;
    ZV_OSAL_SYNC_atomic_t inflight;
} ive_task_group;

typedef struct task_fnode {
    struct list_head list;
    u32 u32Handle;
    u32 u32Op;
    u32 bInstant;
    u32 bFinish;
    int tgid;
} task_fnode;

typedef struct {
    u32 u32TaskNum;
    u32 u32FinishNum;
    u32 u32LastId;
    u32 u32CurId;
    u32 u32LastInst;
    u32 u32NextHandle;
} ive_task_status;

typedef struct {
    u64 u64CostTm;
    u64 u64MaxCostTm;
    u64 u64MinCostTm;
    u64 u64TotalIntCnt;
} ive_statis_info;

/* The descriptor shapes by operator number (the query's last). */
extern const ive_desc_shape ive_desc_shape_table[IVE_OP_NUM + 1];

/* Admissions of tasks whose finish record is not yet released (driver frame). */
extern ZV_OSAL_SYNC_atomic_t g_task_run_count;
extern u32 g_query_timeout_cnt;
/* The last handle given (0 after init). */
extern u32 g_handle;

void free_task_node(ive_task_node *node);

u32 ive_task_init(void);
void ive_task_deinit(void);
int ive_task_submit(u32 op, u32 *handle, ive_task_node *node);
void exec_task_sync(ive_task_node *node);
int ive_task_thread(void *arg);
int zv_ive_task_finish(u32 handle, u32 op, u32 instant, u32 finish, ive_task_group *group, int tgid);
void ive_get_task_status(ive_task_status *out);
void ive_get_statis_info(ive_statis_info *out);
void ive_op_invoke_times(u32 out[IVE_OP_NUM]);
/* The query of process `tgid`; writes bFinish to offset 4 of `user` on success. */
u32 ive_task_query(ive_task_group *group, ive_query_desc *q, void __user *user, int tgid);
/* Frees the finish records of process `tgid` (its last file closed), giving their admissions back. */
void ive_task_group_drop_process(ive_task_group *group, int tgid);

/* Builds and submits the task of one operator ioctl (task creation). `*submitted` tells whether
 * the task reached the queue, so a failure after submission keeps its admission. */
u32 _zv_ive_create_task(u32 op, void __user *user, ive_task_group *group, int *submitted);

#ifdef __cplusplus
}
#endif

#endif /* IVE_TASK_H */
