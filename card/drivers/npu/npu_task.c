/* The task layer: per-vNPU free lists and launch queues of a fixed node array, one launch
 * thread per vNPU, the management thread that samples utilisation and reclaims the layer. */
#include "npu_task.h"

#include "npu_log.h"
#include "npu_monitor.h"
#include "npu_task_model.h"

#define NPU_ID_COUNTERS 8

typedef struct npu_free_que {
    struct list_head head;
    npu_map_t map;
    npu_lock_no_schedule_t lock; /* guards head and map */
} npu_free_que_t;

typedef struct npu_launch_que {
    u32 count;
    u32 cv_count;
    struct list_head head;
    npu_lock_no_schedule_t lock; /* guards count, cv_count and head */
    npu_thread_cond_t event;     /* signalled on every push */
} npu_launch_que_t;

typedef struct npu_thread_entry {
    struct list_head list;
    npu_thread_t *thread;
} npu_thread_entry_t;

static struct {
    u32 id_counter[NPU_ID_COUNTERS];
    npu_task_node *nodes;
    u8 flag; /* 1 while the layer runs */
} g_task_container;

static npu_free_que_t g_free_que[NPU_VNPU_MAX];
static npu_launch_que_t g_launch_que[NPU_VNPU_MAX];
/* Held by a launch thread across one task's run; other parts take it to exclude runs. */
static npu_lock_schedule_t g_npu_global_lock_vec[NPU_VNPU_MAX];
/* Statistics switch and busy microseconds per vNPU, atomic: the statistics thread never waits
 * for the vNPU's mutex, which a busy vNPU's launch thread holds for run after run. */
static struct {
    u8 on[NPU_VNPU_MAX];
    u64 busy[NPU_VNPU_MAX];
} g_npu_utilization_stats;
static u32 g_npu_sub_id[NPU_VNPU_MAX] = {0, 1, 2, 3};
static u32 g_vnpu_num;

static ZV_OSAL_SYNC_atomic_t task_container_sta; /* 0 idle, 1 initialised, 2 running */
static ZV_OSAL_SYNC_atomic_t npu_threads_manage_start;
static struct list_head npu_threads_que_head;    /* launch threads, under g_npu_threads_que_lock */
static npu_lock_schedule_t g_npu_threads_que_lock;
static npu_thread_cond_t threads_que_cond;
static npu_thread_t *g_manage_thread;
/* init, deinit and submissions (the node array while the layer runs); before
 * g_npu_threads_que_lock */
static npu_lock_schedule_t g_npu_task_init_lock;
static u64 err_timeout_ms = 10000;
static u8 g_reclaiming; /* the management thread completes what the stopped layer left */

static u8 layer_flag(void) { return __atomic_load_n(&g_task_container.flag, __ATOMIC_ACQUIRE); }
bool npu_task_is_running(void) { return layer_flag() != 0; }
u64 npu_task_get_timeout_ms(void) { return __atomic_load_n(&err_timeout_ms, __ATOMIC_ACQUIRE); }

void global_npu_lock(u32 vnpu)
{
    if (vnpu < NPU_VNPU_MAX)
        npu_lock_schedule_lock(&g_npu_global_lock_vec[vnpu]);
}

void global_npu_unlock(u32 vnpu)
{
    if (vnpu < NPU_VNPU_MAX)
        npu_lock_schedule_unlock(&g_npu_global_lock_vec[vnpu]);
}

bool is_npu_utilization_stats_start(u32 vnpu)
{
    return vnpu < NPU_VNPU_MAX && __atomic_load_n(&g_npu_utilization_stats.on[vnpu], __ATOMIC_RELAXED);
}

void npu_utilization_add(u32 vnpu, u64 us)
{
    if (vnpu < NPU_VNPU_MAX)
        __atomic_fetch_add(&g_npu_utilization_stats.busy[vnpu], us, __ATOMIC_RELAXED);
}

/* ---- task ids and nodes ---- */

/* ((c with bits 3 and 4 cleared) | vnpu << 3) + 32 of the calling thread's counter. */
static u32 new_task_id(u32 vnpu)
{
    u32 *c = &g_task_container.id_counter[(u32)ZV_OSAL_get_current_pid() % NPU_ID_COUNTERS];
    u32 old = __atomic_load_n(c, __ATOMIC_RELAXED), id;

    do {
        id = ((old & ~0x18u) | (vnpu << 3)) + 32;
    } while (!__atomic_compare_exchange_n(c, &old, id, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return id;
}

/* A free node of `vnpu` with a new id entered in the id map, or null. */
static npu_task_node *task_node_take(u32 vnpu)
{
    npu_free_que_t *q = &g_free_que[vnpu];
    npu_task_node *node;

    npu_lock_no_schedule_lock(&q->lock);
    if (list_empty(&q->head)) {
        npu_lock_no_schedule_unlock(&q->lock);
        return NULL;
    }
    node = list_first_entry(&q->head, npu_task_node, list);
    list_del(&node->list);
    node->task_id = new_task_id(vnpu);
    if (npu_map_insert(&q->map, &node->task_id, &node->map_entry)) {
        NPU_ERR("npu_map_insert_entry error\n");
        node->task_id = NPU_TASK_ID_FREE;
        list_add_tail(&node->list, &q->head);
        node = NULL;
    }
    npu_lock_no_schedule_unlock(&q->lock);
    return node;
}

/* Runs the node's release function, takes it out of the map and back to the free list. */
static void task_node_put(npu_task_node *node, u32 vnpu)
{
    npu_free_que_t *q = &g_free_que[vnpu];

    if (node->release_fn)
        node->release_fn(node->release_arg);
    node->release_fn = NULL;
    node->release_arg = NULL;
    node->submit_data = NULL;
    node->cv_task = NULL;
    npu_lock_no_schedule_lock(&q->lock);
    node->owner = NULL;
    npu_map_delete(&q->map, &node->map_entry);
    node->task_id = NPU_TASK_ID_FREE;
    list_add_tail(&node->list, &q->head);
    npu_lock_no_schedule_unlock(&q->lock);
}

static void release_use(u32 handle)
{
    if (handle < NPU_MODEL_HANDLE_MAX)
        model_release(handle);
    else if (handle < NPU_CV_HANDLE_BASE + NPU_CV_HANDLE_MAX)
        cv_outer_release(handle - NPU_CV_HANDLE_BASE);
}

static npu_task_node *lookup_locked(u32 task_id, u32 vnpu)
{
    npu_map_entry_t *e = npu_map_get(&g_free_que[vnpu].map, &task_id);

    return e ? container_of(e, npu_task_node, map_entry) : NULL;
}

void *npu_task_get_submit_data(u32 task_id, u32 vnpu)
{
    npu_task_node *node;
    void *arg = NULL;

    if ((!layer_flag() && !__atomic_load_n(&g_reclaiming, __ATOMIC_ACQUIRE)) || vnpu >= g_vnpu_num)
        return NULL;
    npu_lock_no_schedule_lock(&g_free_que[vnpu].lock);
    node = lookup_locked(task_id, vnpu);
    if (node)
        arg = node->release_arg;
    npu_lock_no_schedule_unlock(&g_free_que[vnpu].lock);
    if (!node)
        NPU_ERR("task[%u] invalid\n", task_id);
    return arg;
}

/* ---- choosing a vNPU ---- */

u32 npu_task_select_vnpu(u32 mask, u32 *vnpu, npu_suitable_fn score, void *arg)
{
    u32 v, best = NPU_VNPU_MAX, best_n = 0, best_s = 0;
    bool best_idle = false;

    if (!vnpu)
        return NPU_ERR_ILLEGAL;
    if (!layer_flag())
        return NPU_ERR_NOT_INIT;
    if (mask == 0) {
        *vnpu = 0;
        return 0;
    }
    if (mask & ~0xfu) {
        NPU_ERR("vnpu set error\n");
        return NPU_ERR_ILLEGAL;
    }
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        u32 n, s;
        bool idle;

        if (!(mask & (1u << v)))
            continue;
        if (v >= g_vnpu_num) {
            NPU_ERR("vnpu set error\n");
            return NPU_ERR_ILLEGAL;
        }
        n = __atomic_load_n(&g_launch_que[v].count, __ATOMIC_RELAXED);
        s = score ? score(v, arg) : 0;
        if (s >= 0x80000000u) /* an error code scores as no fit */
            s = 0;
        idle = npu_dev_is_vnpu_status_idle(v);
        if (best == NPU_VNPU_MAX || n < best_n || (n == 0 && idle && (!best_idle || s > best_s)) ||
            (n == 0 && !idle && !best_idle && s > best_s) || (n != 0 && n == best_n && s > best_s)) {
            best = v;
            best_n = n;
            best_s = s;
            best_idle = idle;
        }
    }
    *vnpu = best;
    return 0;
}

/* ---- submission and cancel ---- */

/* The submitter's hand-off: the node joins the vNPU's launch queue and `event` wakes the vNPU's
 * launch thread ("npu_task_launch_thread_<v>", sleeping in pop_task). The event is signalled
 * after the lock is released: the real-time launch thread woken under it could preempt the
 * submitter and find the lock still held, a second sleep and wake-up. */
static void push(npu_launch_que_t *q, npu_task_node *node, u32 vnpu, bool cv)
{
    npu_lock_no_schedule_lock(&q->lock);
    if (is_npu_utilization_stats_start(vnpu))
        node->enqueue_us = npu_get_time_us();
    list_add_tail(&node->list, &q->head);
    ++q->count;
    if (cv)
        ++q->cv_count;
    npu_lock_no_schedule_unlock(&q->lock);
    npu_thread_cond_broadcast(&q->event);
}

/* A node taken for a task: the task id written out first, then the task's records. */
static void fill_node(npu_task_node *node, u32 vnpu, u32 handle, u32 *task_id, npu_task_submit_data_t *submit_data,
                      ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext_param, void (*release_fn)(void *), void *release_arg,
                      npu_cv_outer_task_t *cv_task)
{
    if (task_id)
        *task_id = node->task_id;
    ZV_OSAL_SYNC_atomic_set(&node->state, NPU_TASK_QUEUED);
    node->submit_data = submit_data;
    node->ext_param = ext_param;
    node->release_fn = release_fn;
    node->release_arg = release_arg;
    node->cv_task = cv_task;
    node->handle = handle;
    npu_sub_id_2_eu_mask(vnpu, &node->eu_mask);
    npu_lock_no_schedule_lock(&g_free_que[vnpu].lock);
    node->owner = submit_data ? submit_data->done_arg : NULL;
    npu_lock_no_schedule_unlock(&g_free_que[vnpu].lock);
}

static u32 submit_checks(void)
{
    if (!layer_flag())
        return NPU_ERR_NOT_INIT;
    if (is_npu_hard_error())
        return NPU_ERR_FAILED;
    return 0;
}

/* Submissions hold g_npu_task_init_lock, so a layer that stops finds every task it accepted
 * queued and completes it. */
static u32 submit_locked(u32 handle, u32 *task_id, npu_task_submit_data_t *submit_data,
                         ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext_param, void (*release_fn)(void *), void *release_arg)
{
    npu_task_node *node;
    u32 ret = submit_checks(), affinity = 0, vnpu = 0, id;
    int occ;

    if (ret)
        return ret;
    if (!submit_data || !ext_param) {
        NPU_ERR("param is invalid\n");
        return NPU_ERR_ILLEGAL;
    }
    occ = model_occupy(handle);
    if (occ)
        return occ == -1 ? NPU_ERR_HANDLE : (u32)occ;
    if (model_get_affinity(handle, &affinity)) {
        model_release(handle);
        return NPU_ERR_ILLEGAL;
    }
    /* A task the model cannot run is refused here: failing at the run would count as an NPU
     * error, and two in a row put the whole NPU in hard error. */
    {
        ZV_NPU_SDK_IO_T io = {submit_data->buffers, submit_data->buffer_num, 0};

        ret = model_check_task(handle, &io, ext_param->wbt_index);
    }
    if (ret) {
        model_release(handle);
        return ret;
    }
    ret = npu_task_select_vnpu(affinity, &vnpu, get_model_suitable, &handle);
    if (ret) {
        model_release(handle);
        return ret;
    }
    NPU_DBG("handle[%u] will run at vnpu[%u]\n", handle, vnpu);
    node = task_node_take(vnpu);
    if (!node) {
        model_release(handle);
        NPU_ERR("there is no enough task space\n");
        return NPU_ERR_NOMEM;
    }
    id = node->task_id;
    fill_node(node, vnpu, handle, task_id, submit_data, ext_param, release_fn, release_arg, NULL);
    push(&g_launch_que[vnpu], node, vnpu, false);
    NPU_DBG("push task[%u] to lauch_que[%u]\n", id, vnpu);
    NPU_DBG("creat task[%d] sucess\n", (int)id);
    return 0;
}

u32 npu_task_submit_v1(u32 handle, u32 *task_id, npu_task_submit_data_t *submit_data,
                       ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext_param, void (*release_fn)(void *), void *release_arg)
{
    u32 ret;

    npu_lock_schedule_lock(&g_npu_task_init_lock);
    ret = submit_locked(handle, task_id, submit_data, ext_param, release_fn, release_arg);
    npu_lock_schedule_unlock(&g_npu_task_init_lock);
    return ret;
}

u32 npu_task_submit(u32 handle, u32 *task_id, npu_task_submit_data_t *submit_data,
                    ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext_param)
{
    return npu_task_submit_v1(handle, task_id, submit_data, ext_param, NULL, NULL);
}

static u32 cv_submit_locked(u32 handle, u32 *task_id, npu_cv_outer_task_t *cv_task, u32 vnpu)
{
    npu_task_node *node;
    u32 ret = submit_checks();

    if (ret)
        return ret;
    if (!cv_task) {
        NPU_ERR("cv_task_outer is invalid\n");
        return NPU_ERR_ILLEGAL;
    }
    if (vnpu >= g_vnpu_num || handle < NPU_CV_HANDLE_BASE || handle >= NPU_CV_HANDLE_BASE + NPU_CV_HANDLE_MAX)
        return NPU_ERR_ILLEGAL;
    node = task_node_take(vnpu);
    if (!node) {
        NPU_ERR("there is no enough task space\n");
        return NPU_ERR_NOMEM;
    }
    fill_node(node, vnpu, handle, task_id, NULL, NULL, NULL, NULL, cv_task);
    ret = cv_outer_occupy(handle - NPU_CV_HANDLE_BASE);
    if (ret) {
        node->cv_task = NULL;
        ZV_OSAL_SYNC_atomic_set(&node->state, NPU_TASK_FREE);
        task_node_put(node, vnpu);
        return ret;
    }
    push(&g_launch_que[vnpu], node, vnpu, true);
    return 0;
}

u32 npu_task_cv_outer_submit(u32 handle, u32 *task_id, npu_cv_outer_task_t *cv_task, u32 vnpu)
{
    u32 ret;

    npu_lock_schedule_lock(&g_npu_task_init_lock);
    ret = cv_submit_locked(handle, task_id, cv_task, vnpu);
    npu_lock_schedule_unlock(&g_npu_task_init_lock);
    return ret;
}

u32 npu_task_cancel_run(u32 task_id) { return npu_task_cancel_run_of(task_id, NULL, NULL); }

u32 npu_task_cancel_run_of(u32 task_id, npu_task_owner_fn may, void *arg)
{
    npu_task_node *node;
    u32 vnpu = (task_id >> 3) & 3, ret;

    if (!layer_flag())
        return NPU_ERR_NOT_INIT;
    if (is_npu_hard_error() || is_npu_hard_resetting())
        return NPU_ERR_FAILED;
    if (vnpu >= g_vnpu_num)
        return NPU_ERR_ILLEGAL;
    npu_lock_no_schedule_lock(&g_free_que[vnpu].lock);
    node = lookup_locked(task_id, vnpu);
    if (!node) {
        npu_lock_no_schedule_unlock(&g_free_que[vnpu].lock);
        NPU_DBG("task[%u] invalid\n", task_id);
        return NPU_ERR_TASK;
    }
    /* The node is live while it is in the map, and so is its release record. */
    if (may && !may(node->release_fn, node->release_arg, arg)) {
        npu_lock_no_schedule_unlock(&g_free_que[vnpu].lock);
        NPU_ERR("task[%u] is not the caller's\n", task_id);
        return NPU_ERR_TASK;
    }
    switch (ZV_OSAL_SYNC_atomic_read(&node->state)) {
    case NPU_TASK_RUNNING:
        ret = NPU_ERR_RUNNING;
        break;
    case NPU_TASK_QUEUED:
        ret = ZV_OSAL_SYNC_atomic_cmpxchg(&node->state, NPU_TASK_QUEUED, NPU_TASK_CANCELLED) == NPU_TASK_QUEUED
                  ? 0
                  : NPU_ERR_TASK;
        break;
    default:
        ret = NPU_ERR_TASK;
        break;
    }
    npu_lock_no_schedule_unlock(&g_free_que[vnpu].lock);
    return ret;
}

/* Cancels the queued tasks of `owner`; the number of its tasks that run. */
static u32 withdraw_pass(void *owner)
{
    u32 v, i, running = 0;

    for (v = 0; v < g_vnpu_num; ++v) {
        npu_lock_no_schedule_lock(&g_free_que[v].lock);
        for (i = 0; g_task_container.nodes && i < NPU_TASK_NODE_NUM; ++i) {
            npu_task_node *node = &g_task_container.nodes[i];

            if (node->owner != owner || node->task_id == NPU_TASK_ID_FREE || ((node->task_id >> 3) & 3) != v)
                continue;
            if (ZV_OSAL_SYNC_atomic_cmpxchg(&node->state, NPU_TASK_QUEUED, NPU_TASK_CANCELLED) == NPU_TASK_RUNNING)
                ++running;
        }
        npu_lock_no_schedule_unlock(&g_free_que[v].lock);
    }
    return running;
}

u32 npu_task_withdraw_owned(void *owner)
{
    u64 deadline = npu_get_time_us() + (npu_task_get_timeout_ms() + 1000) * 1000;
    u32 running = 0;

    if (!owner)
        return 0;
    for (;;) {
        /* the nodes stay while the layer runs, and it cannot stop while this lock is held */
        npu_lock_schedule_lock(&g_npu_task_init_lock);
        running = layer_flag() ? withdraw_pass(owner) : 0;
        npu_lock_schedule_unlock(&g_npu_task_init_lock);
        if (!running || npu_get_time_us() >= deadline)
            return running;
        npu_msleep(1);
    }
}

/* ---- handles ---- */

u32 npu_task_create_handle(u32 *handle, const u64 *shared, u32 shared_num, const void *blob, u32 size,
                           const void *prealloc, u32 affinity, const char *name)
{
    if (!layer_flag())
        return NPU_ERR_NOT_INIT;
    if (model_create(shared, shared_num, blob, size, handle, (const npu_prealloc_wbt_t *)prealloc, affinity, name))
        return NPU_ERR_NOMEM;
    return 0;
}

u32 npu_task_destroy_handle(u32 handle)
{
    if (!model_handle_valid(handle))
        return NPU_ERR_HANDLE;
    if (!layer_flag())
        return NPU_ERR_NOT_INIT;
    return model_release_sync(handle);
}

u32 npu_task_create_cv_outer_handle(u32 *slot, u32 queue_num)
{
    u32 h = 0;

    if (!slot)
        return NPU_ERR_ILLEGAL;
    if (!layer_flag())
        return NPU_ERR_NOT_INIT;
    if (npu_cv_outer_create(&h, queue_num))
        return NPU_ERR_NOMEM;
    *slot = NPU_CV_HANDLE_BASE + h;
    return 0;
}

u32 npu_task_destroy_cv_outer_handle(u32 handle)
{
    if (!layer_flag())
        return NPU_ERR_NOT_INIT;
    cv_outer_need_delete(handle - NPU_CV_HANDLE_BASE);
    cv_outer_release(handle - NPU_CV_HANDLE_BASE);
    return 0;
}

/* ---- settings and statistics ---- */

u32 npu_set_task_timeout_conf(const npu_task_timeout_conf_t *conf)
{
    if (!conf)
        return NPU_ERR_ILLEGAL;
    __atomic_store_n(&err_timeout_ms, conf->enable ? conf->timeout_ms : 30, __ATOMIC_RELEASE);
    return 0;
}

int npu_task_update_runned_task_info(u32 handle, u32 vnpu)
{
    if (vnpu > 3) {
        NPU_ERR("NPU SUB ID %d is not right\n\n", (int)vnpu);
        return -1;
    }
    if (handle < NPU_MODEL_HANDLE_MAX)
        npu_debug_total_runned_model_task_inc(vnpu);
    else if (handle < NPU_CV_HANDLE_BASE + NPU_CV_HANDLE_MAX)
        npu_debug_total_runned_cv_task_inc(vnpu);
    else {
        NPU_ERR("Model handle %d is invalid\n\n", (int)handle);
        return -1;
    }
    return 0;
}

/* ---- the launch thread ---- */

static bool vnpu_blocked(u32 v) { return is_npu_hard_error() || is_npu_hard_resetting() || is_npu_soft_resetting(v); }

/* Takes the next node of `v`'s queue, waiting up to 100 ms; null when there is none. */
static npu_task_node *pop_task(u32 v)
{
    npu_launch_que_t *q = &g_launch_que[v];
    npu_task_node *node = NULL;

    npu_lock_no_schedule_lock(&q->lock);
    if (list_empty(&q->head))
        npu_thread_cond_waittime(&q->event, &q->lock, NPU_LOCK_NO_SCHEDULE, 100);
    if (!list_empty(&q->head)) {
        node = list_first_entry(&q->head, npu_task_node, list);
        list_del(&node->list);
        --q->count;
        if (node->handle >= NPU_CV_HANDLE_BASE)
            --q->cv_count;
    }
    npu_lock_no_schedule_unlock(&q->lock);
    return node;
}

static void record_statistics(npu_task_node *node, u32 v, u32 seq)
{
    u32 models[NPU_VNPU_MAX] = {0}, cvs[NPU_VNPU_MAX] = {0}, i, used = 0;
    u64 now = npu_get_time_us();
    const char *name = node->handle < NPU_MODEL_HANDLE_MAX ? model_get_model_name(node->handle) : "npu_cv";

    npu_utilization_add(v, now - node->start_us);
    npu_debug_record_run_time_per_model(seq, v, node->task_id, node->handle, (s64)(now - node->start_us),
                                        (s64)(node->start_us - node->enqueue_us), (s64)node->enqueue_us,
                                        name ? name : "null");
    for (i = 0; i < g_vnpu_num; ++i) {
        u32 all = __atomic_load_n(&g_launch_que[i].count, __ATOMIC_RELAXED);

        cvs[i] = __atomic_load_n(&g_launch_que[i].cv_count, __ATOMIC_RELAXED);
        models[i] = all - cvs[i];
        used += all;
    }
    npu_debug_get_task_info(models, cvs);
    npu_debug_get_num_from_task_container(used);
    npu_debug_get_num_from_model_container(model_get_model_container_modelnum());
    npu_task_update_runned_task_info(node->handle, v);
}

/* Runs one task on `v`; false when the layer stopped while it ran (the node is abandoned). On the
 * launch thread: the run's start writes the EUs' queue registers, the hardware ends the run and
 * raises the vNPU's interrupt, whose hard handler posts to the vNPU's interrupt ring (npu_irq.c)
 * that the wait below reads; the completion function then posts the task's record to its
 * submitter (for "/dev/npu", the file's completion list, npu_complete.c). */
static bool run_task(npu_task_node *node, u32 v, u32 seq)
{
    npu_irq_result status = {NPU_RUN_FAILED, 0, 0};
    bool cv = node->handle >= NPU_CV_HANDLE_BASE;
    int token = -1, rc;
    u32 result;
    u64 deadline;

    NPU_DBG("[%u]start running task[%d]\n", v, (int)node->task_id);
    global_npu_lock(v);
    /* a run started with the statistics off is not counted (0), even if they come on meanwhile */
    node->start_us = is_npu_utilization_stats_start(v) ? npu_get_time_us() : 0;
    if (npu_run_get_vnpu(v) == 0) {
        u32 start;

        if (cv) {
            start = npu_cv_outer_run(v, node->handle - NPU_CV_HANDLE_BASE);
        } else {
            ZV_NPU_SDK_IO_T io = {node->submit_data->buffers, node->submit_data->buffer_num, 0};

            start = model_run(v, node->handle, &io, node->ext_param->wbt_index, &token);
        }
        npu_run_put_vnpu(v);
        if (start) {
            npu_show_status(false);
        } else {
            /* Interrupts that end the wait early (no bit of this vNPU, or EUs still busy) wait
             * again for what is left of the run's time. */
            deadline = npu_get_time_us() + npu_task_get_timeout_ms() * 1000;
            for (;;) {
                u64 now = npu_get_time_us();
                u32 left = now >= deadline ? 0 : (u32)((deadline - now + 999) / 1000);

                if (left == 0 && npu_task_get_timeout_ms())
                    left = 1; /* a wait that runs out still reports its time-out */

                rc = irq_get_err_code(&status, left, v);
                if (!layer_flag()) {
                    if (!cv && token >= 0)
                        model_release_ddr_ringbuf(node->handle, v, token);
                    global_npu_unlock(v);
                    return false;
                }
                if (rc == 0 || rc == -2)
                    break;
            }
        }
    }
    if (!cv && token >= 0)
        model_release_ddr_ringbuf(node->handle, v, token);
    if (is_npu_utilization_stats_start(v) && node->start_us)
        record_statistics(node, v, seq);
    global_npu_unlock(v);
    ZV_OSAL_SYNC_atomic_cmpxchg(&node->state, NPU_TASK_RUNNING, NPU_TASK_FREE);
    result = status.kind == NPU_RUN_DONE ? 0 : NPU_ERR_RUN;
    if (cv) {
        if (node->cv_task && node->cv_task->done_fn)
            node->cv_task->done_fn(node->handle - NPU_CV_HANDLE_BASE, node->task_id, v, result,
                                   node->cv_task->done_arg);
    } else if (node->submit_data->done_fn) {
        node->submit_data->done_fn(node->handle, node->task_id, v, result, node->submit_data->done_arg);
    }
    task_node_put(node, v);
    npu_run_end(&status, v);
    return true;
}

static int npu_task_launch_thread(void *arg)
{
    u32 v = *(const u32 *)arg, seq = 0;
    npu_task_node *node;

    NPU_DBG("[%u]start\n", v);
    while (layer_flag()) {
        if (vnpu_blocked(v)) {
            npu_msleep(10);
            continue;
        }
        node = pop_task(v);
        if (!node)
            continue;
        if (ZV_OSAL_SYNC_atomic_cmpxchg(&node->state, NPU_TASK_QUEUED, NPU_TASK_RUNNING) != NPU_TASK_QUEUED) {
            u32 handle = node->handle;

            NPU_DBG("task[%d] is cancelled, free it\n", (int)node->task_id);
            ZV_OSAL_SYNC_atomic_set(&node->state, NPU_TASK_FREE);
            task_node_put(node, v);
            release_use(handle);
            continue;
        }
        {
            u32 handle = node->handle;

            if (!run_task(node, v, seq++))
                break;
            release_use(handle);
        }
    }
    return 0;
}

/* ---- the management thread ---- */

static void set_stats_switch(u32 n, bool on)
{
    u32 v;

    for (v = 0; v < n; ++v) {
        __atomic_store_n(&g_npu_utilization_stats.on[v], on ? 1 : 0, __ATOMIC_RELAXED);
        __atomic_store_n(&g_npu_utilization_stats.busy[v], 0, __ATOMIC_RELAXED);
    }
}

/* One sampling period while the layer runs. */
static void sample_period(u32 n, u64 period_us, bool *stats_on, u64 *periods)
{
    bool on = is_npu_debug_util_enalbe();
    u64 start = npu_get_time_us(), elapsed, slept = 0;
    u32 v;

    if (on != *stats_on) {
        set_stats_switch(n, on);
        *stats_on = on;
    }
    while (slept < period_us && layer_flag() && ZV_OSAL_SYNC_atomic_read(&npu_threads_manage_start) == 1) {
        u64 slice = period_us - slept > 100000 ? 100000 : period_us - slept;

        ZV_OSAL_DEV_usleep((unsigned long)slice);
        slept = npu_get_time_us() - start;
    }
    if (!*stats_on || !layer_flag())
        return;
    elapsed = npu_get_time_us() - start;
    ++*periods;
    for (v = 0; v + 1 < n; ++v) {
        u64 busy, util;

        busy = __atomic_exchange_n(&g_npu_utilization_stats.busy[v], 0, __ATOMIC_RELAXED);
        util = elapsed ? busy * 100 / elapsed : 0;
        npu_debug_write_util(*periods, period_us / 1000, (u32)(util > 100 ? 100 : util), v);
    }
}

static void join_launch_threads(void)
{
    npu_thread_entry_t *e, *tmp;

    npu_lock_schedule_lock(&g_npu_threads_que_lock);
    list_for_each_entry_safe(e, tmp, &npu_threads_que_head, list) {
        list_del(&e->list);
        npu_thread_join(e->thread);
        os_mem_free(e);
    }
    npu_lock_schedule_unlock(&g_npu_threads_que_lock);
}

/* Everything the stopped layer left: threads, locks, and the tasks still queued or running,
 * which complete with an error before they are released. */
static void reclaim_layer(u32 n)
{
    u32 v, i;

    for (v = 0; v < n; ++v)
        npu_debug_write_util(0, 0, 0, v);
    set_npu_utilization_valid(-1);
    join_launch_threads();
    __atomic_store_n(&g_reclaiming, 1, __ATOMIC_RELEASE);
    for (i = 0; g_task_container.nodes && i < NPU_TASK_NODE_NUM; ++i) {
        npu_task_node *node = &g_task_container.nodes[i];
        int state = ZV_OSAL_SYNC_atomic_read(&node->state);
        u32 vnpu = (node->task_id >> 3) & 3;

        if (state == NPU_TASK_FREE || node->task_id == NPU_TASK_ID_FREE)
            continue;
        if (state != NPU_TASK_CANCELLED) {
            if (node->cv_task && node->cv_task->done_fn)
                node->cv_task->done_fn(node->handle - NPU_CV_HANDLE_BASE, node->task_id, vnpu, NPU_ERR_RUN,
                                       node->cv_task->done_arg);
            else if (node->submit_data && node->submit_data->done_fn)
                node->submit_data->done_fn(node->handle, node->task_id, vnpu, NPU_ERR_RUN,
                                           node->submit_data->done_arg);
        }
        if (node->release_fn)
            node->release_fn(node->release_arg);
        node->release_fn = NULL;
        node->release_arg = NULL;
        ZV_OSAL_SYNC_atomic_set(&node->state, NPU_TASK_FREE);
        release_use(node->handle);
    }
    __atomic_store_n(&g_reclaiming, 0, __ATOMIC_RELEASE);
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        npu_lock_schedule_destroy(&g_npu_global_lock_vec[v]);
        npu_lock_no_schedule_destroy(&g_launch_que[v].lock);
        npu_thread_cond_destroy(&g_launch_que[v].event);
        npu_map_destroy(&g_free_que[v].map);
        npu_lock_no_schedule_destroy(&g_free_que[v].lock);
    }
    for (i = 0; g_task_container.nodes && i < NPU_TASK_NODE_NUM; ++i)
        ZV_OSAL_SYNC_atomic_destroy(&g_task_container.nodes[i].state);
    os_mem_free(g_task_container.nodes);
    g_task_container.nodes = NULL;
    ZV_OSAL_SYNC_atomic_set(&task_container_sta, 0);
}

static int npu_utilization_stats_thread(void *arg)
{
    u64 period_us = 1000000, periods = 0;
    u32 n = 0;
    bool stats_on = false;

    (void)arg;
    while (ZV_OSAL_SYNC_atomic_read(&npu_threads_manage_start) == 1) {
        switch (ZV_OSAL_SYNC_atomic_read(&task_container_sta)) {
        case 0:
            npu_lock_schedule_lock(&g_npu_threads_que_lock);
            /* the layer's start and the manager's stop both signal the condition: a long wait
             * costs an idle card one wake-up a second instead of a hundred */
            npu_thread_cond_waittime(&threads_que_cond, &g_npu_threads_que_lock, NPU_LOCK_SCHEDULE, 1000);
            npu_lock_schedule_unlock(&g_npu_threads_que_lock);
            break;
        case 1:
            period_us = npu_debug_util_get_period_us();
            n = g_vnpu_num;
            periods = 0;
            stats_on = false;
            ZV_OSAL_SYNC_atomic_set(&task_container_sta, 2);
            break;
        default:
            if (layer_flag()) {
                period_us = npu_debug_util_get_period_us();
                sample_period(n, period_us ? period_us : 1000000, &stats_on, &periods);
            } else {
                reclaim_layer(n);
            }
            break;
        }
    }
    return 0;
}

int npu_task_threads_manage_init(void)
{
    if (ZV_OSAL_SYNC_atomic_init(&npu_threads_manage_start)) {
        NPU_ERR("init atomic npu_threads_manage_start error ret = %d\n", -1);
        return -1;
    }
    if (ZV_OSAL_SYNC_atomic_init(&task_container_sta)) {
        NPU_ERR("init atomic task_container_sta error ret = %d\n", -1);
        goto undo_start;
    }
    ZV_OSAL_SYNC_atomic_set(&npu_threads_manage_start, 1);
    ZV_OSAL_SYNC_atomic_set(&task_container_sta, 0);
    INIT_LIST_HEAD(&npu_threads_que_head);
    if (npu_lock_schedule_init(&g_npu_threads_que_lock)) {
        NPU_ERR("init g_npu_threads_que_lock error\n");
        goto undo_sta;
    }
    if (npu_thread_cond_init(&threads_que_cond)) {
        NPU_ERR("init threads_que_cond error\n");
        goto undo_lock;
    }
    if (npu_lock_schedule_init(&g_npu_task_init_lock)) {
        NPU_ERR("ZV_OSAL_SYNC_mutex_init error ret = %d\n", -1);
        goto undo_cond;
    }
    g_manage_thread = npu_thread_create(npu_utilization_stats_thread, NULL, "npu_utilization_stats_thread_x", 0);
    if (!g_manage_thread) {
        NPU_ERR("create npu_utilization_stats_thread error\n");
        goto undo_init_lock;
    }
    return 0;
undo_init_lock:
    npu_lock_schedule_destroy(&g_npu_task_init_lock);
undo_cond:
    npu_thread_cond_destroy(&threads_que_cond);
undo_lock:
    npu_lock_schedule_destroy(&g_npu_threads_que_lock);
undo_sta:
    ZV_OSAL_SYNC_atomic_destroy(&task_container_sta);
undo_start:
    ZV_OSAL_SYNC_atomic_destroy(&npu_threads_manage_start);
    return -1;
}

void npu_task_threads_manage_deinit(void)
{
    npu_task_deinit();
    join_launch_threads();
    ZV_OSAL_SYNC_atomic_set(&npu_threads_manage_start, 0);
    npu_thread_cond_broadcast(&threads_que_cond);
    npu_thread_join(g_manage_thread);
    g_manage_thread = NULL;
    npu_lock_schedule_destroy(&g_npu_task_init_lock);
    npu_lock_schedule_destroy(&g_npu_threads_que_lock);
    npu_thread_cond_destroy(&threads_que_cond);
    ZV_OSAL_SYNC_atomic_destroy(&task_container_sta);
    ZV_OSAL_SYNC_atomic_destroy(&npu_threads_manage_start);
}

/* ---- layer initialisation ---- */

/* Locks, queues and free lists of the vNPUs; each failure undoes the earlier ones. */
static u32 init_queues(void)
{
    u32 v, slots[NPU_VNPU_MAX] = {0}, share, next = 0, i, shared_num = g_vnpu_num, total = NPU_TASK_NODE_NUM;

    if (g_vnpu_num > 1 && npu_vnpu_is_mau(g_vnpu_num - 1)) {
        slots[g_vnpu_num - 1] = 8;
        shared_num = g_vnpu_num - 1;
        total = NPU_TASK_NODE_NUM - 8;
    }
    share = total / shared_num;
    for (v = 0; v < shared_num; ++v)
        slots[v] = share;
    slots[0] += total - share * shared_num;
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        int ret = npu_lock_schedule_init(&g_npu_global_lock_vec[v]);

        if (ret) {
            NPU_ERR("ZV_OSAL_SYNC_mutex_init error ret = %d\n", ret);
            NPU_ERR("npu_task_global_mutex_init failed\n");
            while (v-- > 0)
                npu_lock_schedule_destroy(&g_npu_global_lock_vec[v]);
            return NPU_ERR_NOMEM;
        }
    }
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        npu_launch_que_t *q = &g_launch_que[v];
        int ret = npu_lock_no_schedule_init(&q->lock);

        q->count = q->cv_count = 0;
        INIT_LIST_HEAD(&q->head);
        if (ret || npu_thread_cond_init(&q->event)) {
            NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
            NPU_ERR("npu_run_que_init failed\n");
            goto undo;
        }
    }
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        npu_free_que_t *q = &g_free_que[v];
        int ret = npu_lock_no_schedule_init(&q->lock);

        INIT_LIST_HEAD(&q->head);
        npu_map_init(&q->map, 0);
        if (ret) {
            NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
            goto undo;
        }
        for (i = 0; i < slots[v]; ++i, ++next)
            list_add_tail(&g_task_container.nodes[next].list, &q->head);
    }
    return 0;
undo:
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        npu_lock_schedule_destroy(&g_npu_global_lock_vec[v]);
        npu_lock_no_schedule_destroy(&g_launch_que[v].lock);
        npu_thread_cond_destroy(&g_launch_que[v].event);
        npu_lock_no_schedule_destroy(&g_free_que[v].lock);
    }
    return NPU_ERR_NOMEM;
}

u32 npu_task_init(void)
{
    u32 i, ret;

    npu_lock_schedule_lock(&g_npu_task_init_lock);
    if (layer_flag()) {
        npu_lock_schedule_unlock(&g_npu_task_init_lock);
        return 0;
    }
    NPU_DBG("task container init\n");
    for (i = 0; i < 3000 && ZV_OSAL_SYNC_atomic_read(&task_container_sta) != 0; ++i)
        npu_msleep(1);
    if (ZV_OSAL_SYNC_atomic_read(&task_container_sta) != 0) {
        NPU_ERR("task container status error, init task timeout\n");
        npu_lock_schedule_unlock(&g_npu_task_init_lock);
        return NPU_ERR_TIMEOUT;
    }
    npu_mem_set(&g_task_container, 0, sizeof(g_task_container));
    g_vnpu_num = npu_get_real_vnpu_num();
    set_npu_utilization_valid(-1);
    set_npu_utilization_valid((s32)get_npu_hard_mode());
    npu_mem_set(&g_npu_utilization_stats, 0, sizeof(g_npu_utilization_stats));
    for (i = 0; i < NPU_ID_COUNTERS; ++i)
        g_task_container.id_counter[i] = i;
    g_task_container.nodes = (npu_task_node *)os_mem_malloc(sizeof(npu_task_node) * NPU_TASK_NODE_NUM);
    if (!g_task_container.nodes) {
        NPU_ERR("os_mem_malloc failed\n");
        npu_lock_schedule_unlock(&g_npu_task_init_lock);
        return NPU_ERR_NOMEM;
    }
    npu_mem_set(g_task_container.nodes, 0, sizeof(npu_task_node) * NPU_TASK_NODE_NUM);
    for (i = 0; i < NPU_TASK_NODE_NUM; ++i) {
        ZV_OSAL_SYNC_atomic_init(&g_task_container.nodes[i].state);
        ZV_OSAL_SYNC_atomic_set(&g_task_container.nodes[i].state, NPU_TASK_FREE);
        g_task_container.nodes[i].task_id = NPU_TASK_ID_FREE;
    }
    ret = init_queues();
    if (ret) {
        for (i = 0; i < NPU_TASK_NODE_NUM; ++i)
            ZV_OSAL_SYNC_atomic_destroy(&g_task_container.nodes[i].state);
        os_mem_free(g_task_container.nodes);
        g_task_container.nodes = NULL;
        npu_lock_schedule_unlock(&g_npu_task_init_lock);
        return ret;
    }
    __atomic_store_n(&g_task_container.flag, 1, __ATOMIC_RELEASE);
    npu_lock_schedule_lock(&g_npu_threads_que_lock);
    ZV_OSAL_SYNC_atomic_set(&task_container_sta, 1);
    npu_thread_cond_broadcast(&threads_que_cond);
    NPU_DBG("create launch thread\n");
    for (i = 0; i < g_vnpu_num; ++i) {
        char name[32];
        npu_thread_entry_t *e = (npu_thread_entry_t *)os_mem_malloc(sizeof(*e));

        if (!e) {
            __atomic_store_n(&g_task_container.flag, 0, __ATOMIC_RELEASE);
            NPU_ERR("os_mem_malloc pos_launch fail\n");
            ret = NPU_ERR_NOMEM;
            break;
        }
        ZV_OSAL_LIB_snprintf(name, sizeof(name), "%s_%d", "npu_task_launch_thread", (int)i);
        e->thread = npu_thread_create(npu_task_launch_thread, &g_npu_sub_id[i], name, 1);
        if (!e->thread) {
            os_mem_free(e);
            __atomic_store_n(&g_task_container.flag, 0, __ATOMIC_RELEASE);
            NPU_ERR("Create launch thread failed\n");
            ret = NPU_ERR_NOMEM;
            break;
        }
        list_add_tail(&e->list, &npu_threads_que_head);
    }
    npu_lock_schedule_unlock(&g_npu_threads_que_lock);
    npu_lock_schedule_unlock(&g_npu_task_init_lock);
    return ret;
}

u32 npu_task_deinit(void)
{
    u32 i;

    npu_lock_schedule_lock(&g_npu_task_init_lock);
    if (!layer_flag() && ZV_OSAL_SYNC_atomic_read(&task_container_sta) == 0) {
        npu_lock_schedule_unlock(&g_npu_task_init_lock);
        return 0;
    }
    __atomic_store_n(&g_task_container.flag, 0, __ATOMIC_RELEASE);
    npu_lock_schedule_unlock(&g_npu_task_init_lock);
    for (i = 0; i < 3000 && ZV_OSAL_SYNC_atomic_read(&task_container_sta) != 0; ++i)
        npu_mdelay(1);
    if (ZV_OSAL_SYNC_atomic_read(&task_container_sta) != 0) {
        NPU_ERR("task container status error [%d], deinit task timeout\n",
                ZV_OSAL_SYNC_atomic_read(&task_container_sta));
        return NPU_ERR_TIMEOUT;
    }
    return 0;
}
