/* zv_ive's task queue: handles, instant and queued execution on the worker "ive-task-thr", the
 * finish records of the shared task group, the query and the statistics. */
#include "ive_hw.h"
#include "zv_cmm_kapi.h"

/* Runs tasks on the engine one at a time, either in the submitter's own context or on a worker
   that drains a first-in-first-out list. Both paths meet in exec_task_sync, which holds the exec
   lock for the whole run, reports the outcome through the node's finish callback and frees the
   node. zv_ive_task_finish files outcomes in a group's list, where ive_task_query looks them up by
   handle and process. The worker lets go of the queue lock before it executes a task, and
   ive_task_init must have run before anything is submitted. */
const ive_desc_shape ive_desc_shape_table[IVE_OP_NUM + 1] = IVE_DESC_SHAPES;

/* The list and its count change under the queue lock, while exec_task_sync writes the op and
   instant fields under the exec lock. */
static struct {
    struct list_head list;
    u32 u32Num;
    u32 u32LastOp;
    u32 u32CurOp;
    u32 u32CurInst;
} g_task_que;

static ive_lock_no_schedule_t g_ive_task_que_lock; /* g_task_que */
static ive_cond start_task_cond;
static ive_lock_schedule_t g_ive_task_exec_lock;  /* one task on the engine at a time */
static ive_lock_no_schedule_t g_ive_task_ss_lock; /* g_handle and the three statistics records */
/* Serialises init and deinit; it is defined statically because the other locks do not exist until
   init has run. */
static ZV_OSAL_DEFINE_MUTEX(g_ive_task_init_lock);
u32 g_handle;
/* Raised for the whole exec_task_sync call, so it also counts the instant task that is running. */
static ZV_OSAL_SYNC_atomic_t g_instant_waiting; /* instant tasks waiting for the engine */
/* Cleared by ive_task_deinit to make the worker return, which the join there depends on. */
static u32 is_run_thread;
static ive_thread *g_task_thread_handle;
static ive_task_status g_ive_task_status;
/* Counts starts per op, including runs that fail afterwards. */
static u32 g_ive_op_invoke[IVE_OP_NUM];
static ive_statis_info g_ive_statis_info;

/* Takes over the node and everything it owns. The node must already be off the queue, as it is not
   unlinked here. */
void free_task_node(ive_task_node *node)
{
    u32 i;

    if (!node)
        return;
    /* The block references last as long as the node, so they cover the engine run; they are put
       before the array listing them is freed. */
    for (i = 0; i < node->hold_n; ++i)
        zv_block_put(node->holds[i]);
    os_mem_free(node->holds);
    if (node->pstTask) {
        os_mem_free(node->pstTask->pstSrc);
        os_mem_free(node->pstTask->pstDst);
        os_mem_free(node->pstTask->pstMem);
        os_mem_free(node->pstTask->pCtrl);
        os_mem_free(node->pstTask);
    }
    os_mem_free(node);
}

u32 ive_task_init(void)
{
    u32 ret = 0;

    ZV_OSAL_SYNC_mutex_lock(&g_ive_task_init_lock);
    ive_lock_no_schedule_init(&g_ive_task_que_lock);
    ive_lock_schedule_init(&g_ive_task_exec_lock, 0);
    ive_lock_no_schedule_init(&g_ive_task_ss_lock);
    g_handle = 0;
    ive_mem_set(g_ive_op_invoke, 0, sizeof(g_ive_op_invoke));
    ive_mem_set(&g_ive_task_status, 0, sizeof(g_ive_task_status));
    ive_mem_set(&g_ive_statis_info, 0, sizeof(g_ive_statis_info));
    INIT_LIST_HEAD(&g_task_que.list);
    g_task_que.u32Num = 0;
    g_task_que.u32LastOp = 0;
    /* Marks that no task has run yet. The first execution moves this into u32LastOp, so the status
       shows 0xFFFFFFFF as the last id until a second task starts. */
    g_task_que.u32CurOp = (u32)-1;
    g_task_que.u32CurInst = 0;
    g_ive_task_status.u32LastId = (u32)-1;
    g_ive_task_status.u32NextHandle = 1;
    ive_thread_cond_init(&start_task_cond);
    ZV_OSAL_SYNC_atomic_init(&g_instant_waiting);
    ZV_OSAL_SYNC_atomic_set(&g_instant_waiting, 0);
    /* Must be set before the worker is created, because ive_task_thread returns at once when it
       finds 0. The thread comes last since it uses the queue, its lock and the condition straight
       away. */
    is_run_thread = 1;
    g_task_thread_handle = ive_thread_create(ive_task_thread, NULL, "ive-task-thr", 1);
    if (!g_task_thread_handle) {
        IVE_ERR("Create ive thread failed!");
        is_run_thread = 0;
        ZV_OSAL_SYNC_atomic_destroy(&g_instant_waiting);
        ive_thread_cond_destroy(&start_task_cond);
        ive_lock_no_schedule_destroy(&g_ive_task_ss_lock);
        ive_lock_schedule_destroy(&g_ive_task_exec_lock);
        ive_lock_no_schedule_destroy(&g_ive_task_que_lock);
        ret = ZV_ERR_IVE_BUSY;
    }
    ZV_OSAL_SYNC_mutex_unlock(&g_ive_task_init_lock);
    return ret;
}

void ive_task_deinit(void)
{
    ive_task_node *node, *tmp;

    ZV_OSAL_SYNC_mutex_lock(&g_ive_task_init_lock);
    ive_lock_no_schedule_lock(&g_ive_task_que_lock);
    ive_thread_cond_broadcast(&start_task_cond);
    ive_lock_no_schedule_unlock(&g_ive_task_que_lock);
    ive_interrupt_wait_exit();
    is_run_thread = 0;
    /* The worker ends after its current task, or when an idle wait of at most 100 ms runs out. The
       condition may be destroyed only after this join, since the worker sleeps on it. */
    ive_thread_join(g_task_thread_handle);
    g_task_thread_handle = NULL;
    ive_thread_cond_destroy(&start_task_cond);
    /* Waits for an instant task that still holds the engine before the leftover queue is emptied. */
    ive_lock_schedule_lock(&g_ive_task_exec_lock);
    ive_lock_no_schedule_lock(&g_ive_task_que_lock);
    list_for_each_entry_safe(node, tmp, &g_task_que.list, list) {
        list_del(&node->list);
        /* never run: no finish record, and the group's in-flight count drops with it */
        if (node->pstGroup)
            ZV_OSAL_SYNC_atomic_dec(&node->pstGroup->inflight);
        free_task_node(node);
    }
    g_task_que.u32Num = 0;
    ive_lock_no_schedule_unlock(&g_ive_task_que_lock);
    ive_lock_schedule_unlock(&g_ive_task_exec_lock);
    ive_lock_no_schedule_destroy(&g_ive_task_que_lock);
    ive_lock_schedule_destroy(&g_ive_task_exec_lock);
    ive_lock_no_schedule_destroy(&g_ive_task_ss_lock);
    ZV_OSAL_SYNC_atomic_destroy(&g_instant_waiting);
    ZV_OSAL_SYNC_mutex_unlock(&g_ive_task_init_lock);
}

/* Takes ownership of the node: an instant node is already freed when this returns, and a queued
   one may be freed at any moment. A result of 0 means accepted or executed, not that the engine
   succeeded; that is told by the finish callback. */
int ive_task_submit(u32 op, u32 *handle, ive_task_node *node)
{
    u32 h;

    (void)op;
    if (!node) {
        IVE_ERR("Invalid new_node!");
        return -1;
    }
    ive_lock_no_schedule_lock(&g_ive_task_ss_lock);
    /* Handles run from 1 to 0x7FFFFFFF and then start again at 1, so they stay positive as signed
       values and 0 is not handed out. */
    if (g_handle == 0x7FFFFFFF)
        g_handle = 0;
    h = ++g_handle;
    g_ive_task_status.u32NextHandle = h + 1;
    g_ive_task_status.u32TaskNum++;
    node->u32Handle = h;
    if (handle)
        *handle = h;
    ive_lock_no_schedule_unlock(&g_ive_task_ss_lock);
    if (node->bInstant) {
        /* Raised before exec_task_sync competes for the exec lock, so the worker sees it between
           two tasks and holds back. */
        ZV_OSAL_SYNC_atomic_inc(&g_instant_waiting);
        exec_task_sync(node);
        ZV_OSAL_SYNC_atomic_dec(&g_instant_waiting);
        IVE_DBG("Submit and execute task (handle[%d]).", (int)g_handle);
        return 0;
    }
    ive_lock_no_schedule_lock(&g_ive_task_que_lock);
    list_add_tail(&node->list, &g_task_que.list);
    g_task_que.u32Num++;
    /* Linking and signalling share the queue lock, so the worker either finds the node in the list
       or finds the flag set when it goes to wait. */
    ive_thread_cond_broadcast(&start_task_cond);
    IVE_DBG("Submit task (handle[%d]) to queue.", (int)h);
    ive_lock_no_schedule_unlock(&g_ive_task_que_lock);
    return 0;
}

/* Consumes the node. The exec lock is a mutex held across the wait for the interrupt, so the
   caller must be able to sleep. */
void exec_task_sync(ive_task_node *node)
{
    u64 t0, cost;
    u32 ret;

    if (!node) {
        IVE_ERR("Task is NULL!");
        return;
    }
    ive_lock_schedule_lock(&g_ive_task_exec_lock);
    if (!node->pstTask) {
        IVE_ERR("Current task node is NULL!");
        goto out;
    }
    g_task_que.u32LastOp = g_task_que.u32CurOp;
    g_task_que.u32CurOp = node->u32Op;
    g_task_que.u32CurInst = node->bInstant;
    ive_lock_no_schedule_lock(&g_ive_task_ss_lock);
    g_ive_task_status.u32LastId = g_task_que.u32LastOp;
    g_ive_task_status.u32CurId = g_task_que.u32CurOp;
    g_ive_task_status.u32LastInst = g_task_que.u32CurInst;
    if (node->u32Op < IVE_OP_NUM)
        g_ive_op_invoke[node->u32Op]++;
    ive_lock_no_schedule_unlock(&g_ive_task_ss_lock);
    /* Taken before the start, so the cost covers programming the engine as well as waiting for it,
       in microseconds. */
    t0 = ive_get_time_us();
    ret = ive_task_start(node->u32Op, node->pstTask);
    if (ret) {
        node->bFinish = 0;
        IVE_ERR("task start fail!");
    } else if (ive_interrupt_wait()) {
        node->bFinish = 0;
        IVE_ERR("task id %d wait irq timeout!", (int)node->u32Op);
        /* Dumped before the reset, to show the registers as the timed-out task left them. */
        ive_dump_register_info();
        if (ive_hw_reset(g_ive_pdrv))
            IVE_ERR("ive busy!");
    } else if (ive_interrupt_fault()) {
        node->bFinish = 0;
        IVE_ERR("task id %d not computed by the engine!", (int)node->u32Op);
    } else {
        node->bFinish = 1;
        cost = ive_get_time_us() - t0;
        ive_lock_no_schedule_lock(&g_ive_task_ss_lock);
        g_ive_statis_info.u64CostTm = cost;
        if (cost > g_ive_statis_info.u64MaxCostTm)
            g_ive_statis_info.u64MaxCostTm = cost;
        /* the smallest cost seen (0 until the first completion) */
        if (!g_ive_statis_info.u64TotalIntCnt || cost < g_ive_statis_info.u64MinCostTm)
            g_ive_statis_info.u64MinCostTm = cost;
        /* Raised only after the minimum test, which takes a count of 0 to mean the first sample.
           Costs of 50, 30 and 80 leave last 80, maximum 80, minimum 30 and count 3; failed runs
           are not included. */
        g_ive_statis_info.u64TotalIntCnt++;
        ive_lock_no_schedule_unlock(&g_ive_task_ss_lock);
    }
    /* Called for failed runs too, with bFinish 0. The exec lock is still held, so a callback must
       not execute another task itself: it would wait for its own lock. */
    if (node->pfnFinish)
        node->pfnFinish(node->u32Handle, node->u32Op, node->bInstant, node->bFinish, node->pstGroup, node->tgid);
    ive_lock_no_schedule_lock(&g_ive_task_ss_lock);
    /* Counts failed runs as well, unlike the cost statistics. */
    g_ive_task_status.u32FinishNum++;
    ive_lock_no_schedule_unlock(&g_ive_task_ss_lock);
out:
    ive_lock_schedule_unlock(&g_ive_task_exec_lock);
    free_task_node(node);
}

/* Holds the queue lock whenever it looks at the list and drops it around each execution, so
   submitters can add tasks while the engine works. */
int ive_task_thread(void *arg)
{
    ive_task_node *node;
    int ret;

    (void)arg;
    if (!is_run_thread)
        return 0;
    ive_lock_no_schedule_lock(&g_ive_task_que_lock);
    for (;;) {
        while (!list_empty(&g_task_que.list)) {
            node = list_first_entry(&g_task_que.list, ive_task_node, list);
            list_del(&node->list);
            INIT_LIST_HEAD(&node->list);
            g_task_que.u32Num--;
            ive_lock_no_schedule_unlock(&g_ive_task_que_lock);
            exec_task_sync(node);
            /* The queue lock is not held at this point, so returning needs no unlock; nodes still
               queued are left for ive_task_deinit. */
            if (!is_run_thread)
                return 0;
            /* instant tasks go first: the engine is theirs until none waits */
            while (ZV_OSAL_SYNC_atomic_read(&g_instant_waiting) > 0 && is_run_thread)
                ive_msleep(1);
            ive_lock_no_schedule_lock(&g_ive_task_que_lock);
        }
        /* Comes back with the lock held whether signalled or timed out. The result is not needed
           because the list is checked again, and the 100 ms limit ensures that a cleared
           is_run_thread is noticed. */
        ret = ive_thread_cond_waittime(&start_task_cond, &g_ive_task_que_lock, IVE_LOCK_NO_SCHEDULE, 100);
        if (!is_run_thread) {
            ive_lock_no_schedule_unlock(&g_ive_task_que_lock);
            return 0;
        }
        (void)ret;
    }
}

int zv_ive_task_finish(u32 handle, u32 op, u32 instant, u32 finish, ive_task_group *group, int tgid)
{
    /* Allocated before the group lock is taken, keeping the allocator out of the locked section. */
    task_fnode *f = (task_fnode *)os_mem_malloc(sizeof(*f));
    task_fnode *old;

    if (!f) {
        IVE_ERR("Os mem malloc failed!");
        return (int)ZV_ERR_IVE_NOMEM;
    }
    /* A task without a group leaves no record, and that counts as success. */
    if (!group) {
        os_mem_free(f);
        return 0;
    }
    ZV_OSAL_SYNC_atomic_dec(&group->inflight);
    ive_lock_no_schedule_lock(&group->lock);
    IVE_DBG("Task finished node: handle=%d taskId=%u bInstant=%d bFinish=%d.", (int)handle, op, (int)instant,
            (int)finish);
    f->u32Handle = handle;
    f->u32Op = op;
    f->bInstant = instant;
    f->bFinish = finish;
    f->tgid = tgid;
    IVE_DBG("Task finished que num is %d.", (int)group->u32FnodeNum);
    /* Keeps at most IVE_TASK_LIMIT records: when the list is full, the oldest goes to make room,
       and a later query for its handle no longer finds it. */
    if (group->u32FnodeNum > IVE_TASK_LIMIT - 1) {
        if (list_empty(&group->finish_list)) {
            IVE_ERR("Finish que is null, finish quem num is %d", (int)group->u32FnodeNum);
        } else {
            old = list_first_entry(&group->finish_list, task_fnode, list);
            IVE_DBG("Finish que full, free task_fnode(handle[%d])", (int)old->u32Handle);
            list_del(&old->list);
            os_mem_free(old);
            group->u32FnodeNum--;
            /* the dropped record's admission goes with it */
            if (ZV_OSAL_SYNC_atomic_read(&g_task_run_count) > 0)
                ZV_OSAL_SYNC_atomic_dec(&g_task_run_count);
        }
    }
    list_add_tail(&f->list, &group->finish_list);
    group->u32FnodeNum++;
    ive_thread_cond_broadcast(&group->cond);
    ive_lock_no_schedule_unlock(&group->lock);
    return 0;
}

/* The newest finish record of `handle` submitted by `tgid`. Holds the group lock. */
static task_fnode *find_fnode_locked(ive_task_group *group, u32 handle, int tgid)
{
    struct list_head *pos;

    /* New records join at the tail, so walking backwards meets the newest first; this matters once
       handles have wrapped and a number occurs twice. */
    for (pos = group->finish_list.prev; pos != &group->finish_list; pos = pos->prev) {
        task_fnode *f = list_entry(pos, task_fnode, list);

        if (f->u32Handle == handle && f->tgid == tgid)
            return f;
    }
    return NULL;
}

/* Searches, waits at most once if asked to block, and searches again. The group lock is held
   except during that wait, so a record that was found cannot vanish before its result is read. */
u32 ive_task_query(ive_task_group *group, ive_query_desc *q, void __user *user, int tgid)
{
    task_fnode *f;
    u32 ret = 0, finish;

    ive_lock_no_schedule_lock(&group->lock);
    for (;;) {
        f = find_fnode_locked(group, (u32)q->s32Handle, tgid);
        if (f)
            break;
        if (q->bBlock != 1) {
            IVE_DBG("Query handle:%d timeout!", q->s32Handle);
            ive_lock_no_schedule_unlock(&group->lock);
            __atomic_add_fetch(&g_query_timeout_cnt, 1, __ATOMIC_RELAXED);
            return ZV_ERR_IVE_QUERY_TIMEOUT;
        }
        if (ive_thread_cond_waittime(&group->cond, &group->lock, IVE_LOCK_NO_SCHEDULE, 100)) {
            IVE_DBG("Query handle:%d wait timeout!", q->s32Handle);
            ive_lock_no_schedule_unlock(&group->lock);
            __atomic_add_fetch(&g_query_timeout_cnt, 1, __ATOMIC_RELAXED);
            return ZV_ERR_IVE_QUERY_TIMEOUT;
        }
        /* Allows a single wait per call. If the wake-up was for handle 6 while 7 is wanted, the
           second search misses and the call ends with the query time-out, so the caller has to ask
           again. */
        q->bBlock = 0;
    }
    /* Copied while locked, because the record may be freed below or dropped by another thread
       after the unlock. */
    finish = f->bFinish;
    IVE_DBG("Found handle[%d], task_finish = %d", q->s32Handle, (int)finish);
    if (!finish) {
        ret = ZV_ERR_IVE_SYS_TIMEOUT;
        IVE_DBG("Query handle[%d] system timeout!", q->s32Handle);
    }
    /* Freeing also gives back the task's admission in g_task_run_count. Otherwise the record stays
       and can be queried again. */
    if (q->bFree == 1) {
        IVE_DBG("Free task_fnode(handle[%d])", q->s32Handle);
        list_del(&f->list);
        os_mem_free(f);
        group->u32FnodeNum--;
        ZV_OSAL_SYNC_atomic_dec(&g_task_run_count);
    }
    ive_lock_no_schedule_unlock(&group->lock);
    /* Copying to user memory may fault and sleep, so it waits until the spin lock is released.
       Nothing is written for a failed task. */
    if (!ret && ZV_OSAL_DEV_copy_to_user((u8 __user *)user + 4, &finish, 4)) {
        IVE_ERR("Copy to user failed!");
        return ZV_ERR_IVE_ILLEGAL_PARAM;
    }
    return ret;
}

/* Removes the finish records of one process and returns an admission for each. Its tasks that are
   still queued or running are not touched. */
void ive_task_group_drop_process(ive_task_group *group, int tgid)
{
    task_fnode *f, *tmp;

    if (!group)
        return;
    ive_lock_no_schedule_lock(&group->lock);
    list_for_each_entry_safe(f, tmp, &group->finish_list, list) {
        if (f->tgid != tgid)
            continue;
        list_del(&f->list);
        os_mem_free(f);
        group->u32FnodeNum--;
        ZV_OSAL_SYNC_atomic_dec(&g_task_run_count);
    }
    ive_lock_no_schedule_unlock(&group->lock);
}

/* The copy is made under the statistics lock, so the fields belong to one moment. */
void ive_get_task_status(ive_task_status *out)
{
    ive_lock_no_schedule_lock(&g_ive_task_ss_lock);
    *out = g_ive_task_status;
    ive_lock_no_schedule_unlock(&g_ive_task_ss_lock);
}

void ive_get_statis_info(ive_statis_info *out)
{
    ive_lock_no_schedule_lock(&g_ive_task_ss_lock);
    *out = g_ive_statis_info;
    ive_lock_no_schedule_unlock(&g_ive_task_ss_lock);
}

/* The caller's array must hold IVE_OP_NUM counters, as the whole table is copied. */
void ive_op_invoke_times(u32 out[IVE_OP_NUM])
{
    ive_lock_no_schedule_lock(&g_ive_task_ss_lock);
    ive_mem_copy(out, g_ive_op_invoke, sizeof(g_ive_op_invoke));
    ive_lock_no_schedule_unlock(&g_ive_task_ss_lock);
}
