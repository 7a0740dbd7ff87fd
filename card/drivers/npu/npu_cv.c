/* CV outer tasks: the container of CV outer handles and their queues, the update of a handle
 * from a task, its start on a vNPU and the synchronous run. */
#include "npu_cv.h"

#include "npu_log.h"

/* Keeps a table of CV handles, each owning command queues, and runs CV tasks on them
   synchronously. A run picks a vNPU that has the EUs, binds a handle to it, copies the task's
   words into the handle's queues, submits through the task layer and sleeps until the finish
   callback or a time-out. Handle states and their count are guarded by a no-schedule lock, a
   record's queues and references by its own mutex, and a whole run by a mutex per vNPU. Both the
   container and those per-vNPU mutexes must be initialised before a run. */
npu_cv_container_t g_npu_cv_container;
/* These values carry NPU_CV_HANDLE_BASE; it is subtracted before they are used as an index into
   the container. */
u32 g_npu_cv_outer_handle[NPU_VNPU_MAX] = {NPU_CV_NO_HANDLE, NPU_CV_NO_HANDLE, NPU_CV_NO_HANDLE, NPU_CV_NO_HANDLE};
/* One wrapper per vNPU, reused by each run there, so its fields describe the current or last run. */
npu_cv_outer_wrapper_t g_cv_outer_wrapper[NPU_VNPU_MAX];

/* Exists only between container init and deinit, which is why `inited` is tested before it is
   taken. */
static npu_lock_no_schedule_t g_npu_cv_mux;   /* handle states and the count */
/* Defined statically because it must work before the first init has run. */
static ZV_OSAL_DEFINE_MUTEX(g_npu_cv_mux_init); /* container init and teardown */
static ZV_OSAL_SYNC_mutex_t g_npu_cv_handle_mux[NPU_VNPU_MAX]; /* one CV run at a time per vNPU */

/* ---- container ---- */

static void wrappers_destroy(u32 n)
{
    u32 v;

    for (v = 0; v < n; ++v) {
        npu_thread_cond_destroy(&g_cv_outer_wrapper[v].cond);
        npu_lock_no_schedule_destroy(&g_cv_outer_wrapper[v].lock);
    }
}

int npu_cv_outer_container_init(void)
{
    u32 v;
    int ret;

    NPU_DBG("start\n");
    ZV_OSAL_SYNC_mutex_lock(&g_npu_cv_mux_init);
    /* A second init fails and leaves the live handles alone. */
    if (g_npu_cv_container.inited) {
        ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_mux_init);
        return -1;
    }
    npu_mem_set(&g_npu_cv_container, 0, sizeof(g_npu_cv_container));
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        npu_cv_outer_wrapper_t *w = &g_cv_outer_wrapper[v];

        g_npu_cv_outer_handle[v] = NPU_CV_NO_HANDLE;
        npu_mem_set(w, 0, sizeof(*w));
        ret = npu_lock_no_schedule_init(&w->lock);
        if (!ret && npu_thread_cond_init(&w->cond)) {
            /* wrappers_destroy(v) undoes the wrappers before this one, so the lock just made here
               has to be undone by hand. */
            npu_lock_no_schedule_destroy(&w->lock);
            ret = -1;
        }
        if (ret) {
            NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
            wrappers_destroy(v);
            ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_mux_init);
            return -1;
        }
    }
    ret = npu_lock_no_schedule_init(&g_npu_cv_mux);
    if (ret) {
        NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
        NPU_ERR("npu_lock_schedule_init error\n");
        wrappers_destroy(NPU_VNPU_MAX);
        ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_mux_init);
        return -1;
    }
    /* Set last, since the handle functions take `inited` as proof that the state lock exists. */
    g_npu_cv_container.inited = 1;
    ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_mux_init);
    return 0;
}

void npu_cv_outer_container_deinit(void)
{
    u32 h, v;

    if (!g_npu_cv_container.inited)
        return;
    for (h = 0; h < NPU_CV_HANDLE_MAX; ++h)
        if (cv_outer_is_cv_handle_valid(h)) {
            /* The mark must come before the release: a release destroys a handle only when the
               mark is set and no reference is left. */
            cv_outer_need_delete(h);
            cv_outer_release(h);
        }
    /* The loop above runs outside this mutex but uses the state lock, so that lock is destroyed
       after it. */
    ZV_OSAL_SYNC_mutex_lock(&g_npu_cv_mux_init);
    wrappers_destroy(NPU_VNPU_MAX);
    for (v = 0; v < NPU_VNPU_MAX; ++v)
        g_npu_cv_outer_handle[v] = NPU_CV_NO_HANDLE;
    g_npu_cv_container.inited = 0;
    npu_lock_no_schedule_destroy(&g_npu_cv_mux);
    ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_mux_init);
}

u32 npu_cv_outer_global_handle_init(void)
{
    u32 v;

    for (v = 0; v < NPU_VNPU_MAX; ++v)
        if (ZV_OSAL_SYNC_mutex_init(&g_npu_cv_handle_mux[v])) {
            /* Undoes just the mutexes already made: a failure at v = 2 destroys 1 and then 0. */
            while (v-- > 0)
                ZV_OSAL_SYNC_mutex_destroy(&g_npu_cv_handle_mux[v]);
            return NPU_ERR_NOMEM;
        }
    return 0;
}

void npu_cv_outer_global_handle_deinit(void)
{
    u32 v;

    for (v = 0; v < NPU_VNPU_MAX; ++v)
        ZV_OSAL_SYNC_mutex_destroy(&g_npu_cv_handle_mux[v]);
}

/* ---- queues ---- */

int get_one_cmdq(npu_cmdq_t **node_out, u32 size, const char *label)
{
    npu_cmdq_t *q = (npu_cmdq_t *)os_mem_malloc(sizeof(*q));
    void *k = NULL;
    u64 phys = 0;

    if (!q) {
        NPU_ERR("malloc failed\n");
        return -1;
    }
    npu_mem_set(q, 0, sizeof(*q));
    if (npu_mem_malloc(128, size, &k, &phys, label)) {
        NPU_ERR("npu_mem_malloc failed\n");
        os_mem_free(q);
        return -1;
    }
    /* Capacity counts 64-bit words while `size` is in bytes: 4096 bytes give 512 words. */
    q->vaddr = (u64 *)k;
    q->paddr = phys;
    q->cap = size / 8;
    *node_out = q;
    return 0;
}

void free_one_cmdq(npu_cmdq_t *q)
{
    if (!q)
        return;
    /* A non-zero physical address marks a queue whose buffer was allocated. */
    if (q->paddr)
        npu_mem_free(q->vaddr, q->paddr);
    os_mem_free(q);
}

u32 ensure_npu_cv_resource_cmdq(npu_cv_handle_t *rec, u32 n)
{
    npu_cmdq_t **queues;
    u32 i;

    NPU_DBG("start\n");
    if (n > NPU_CV_QUEUE_MAX) {
        NPU_ERR("npu cv cmdq num over limmit\n");
        return NPU_CV_ERR_QUEUES;
    }
    /* The queue set grows and never shrinks here; a request already covered, including 0, keeps
       everything as it is. */
    if (rec->queue_num >= n)
        return 0;
    /* Growing from 2 to 5 moves queue pointers 0 and 1 into the new array and allocates 2 to 4, so
       existing buffers keep their addresses. */
    queues = (npu_cmdq_t **)os_mem_malloc(sizeof(*queues) * n);
    if (!queues)
        return NPU_ERR_NOMEM;
    npu_mem_set(queues, 0, sizeof(*queues) * n);
    for (i = 0; i < rec->queue_num; ++i)
        queues[i] = rec->queues[i];
    if (rec->queues)
        os_mem_free(rec->queues);
    rec->queues = queues;
    for (; i < n; ++i)
        if (get_one_cmdq(&queues[i], NPU_CV_QUEUE_BYTES, "npu_cv")) {
            /* Counts exactly the queues that exist, so a later release frees those and no empty
               entry. */
            rec->queue_num = i;
            rec->queues_used = 0;
            NPU_ERR("get_one_cmdq error\n");
            return NPU_ERR_NOMEM;
        }
    rec->queue_num = n;
    rec->queues_used = 0;
    return 0;
}

/* Also clears up after a creation that failed part-way, and leaves the record empty, so a second
   call finds nothing to free. */
void release_npu_cv_resource_cmdq(npu_cv_handle_t *rec)
{
    u32 i;

    for (i = 0; i < rec->queue_num; ++i)
        free_one_cmdq(rec->queues[i]);
    if (rec->queues)
        os_mem_free(rec->queues);
    rec->queues = NULL;
    rec->queue_num = 0;
    rec->queues_used = 0;
}

/* ---- handles ---- */

static u32 cv_state(u32 h)
{
    u32 s;

    npu_lock_no_schedule_lock(&g_npu_cv_mux);
    s = g_npu_cv_container.state[h];
    npu_lock_no_schedule_unlock(&g_npu_cv_mux);
    return s;
}

bool cv_outer_is_cv_handle_valid(u32 h)
{
    /* The order matters: `inited` protects the use of the state lock, and the range test protects
       the array index inside cv_state. */
    return g_npu_cv_container.inited && h < NPU_CV_HANDLE_MAX && cv_state(h) == NPU_CV_VALID;
}

/* Last step of a destruction or a failed creation: the slot can be taken again at once, so the
   record must be finished with by then. */
static void give_back(u32 h)
{
    npu_lock_no_schedule_lock(&g_npu_cv_mux);
    g_npu_cv_container.state[h] = NPU_CV_FREE;
    --g_npu_cv_container.count;
    npu_lock_no_schedule_unlock(&g_npu_cv_mux);
}

/* The handle search of a creation. */
static int get_unused_cv_ouer_handle(u32 *out)
{
    u32 h;
    int ret = -1;

    npu_lock_no_schedule_lock(&g_npu_cv_mux);
    if (g_npu_cv_container.count < NPU_CV_HANDLE_MAX)
        for (h = 0; h < NPU_CV_HANDLE_MAX; ++h)
            if (g_npu_cv_container.state[h] == NPU_CV_FREE) {
                /* CREATING reserves the slot: other creations skip it and the validity check
                   rejects it, so the queues can be allocated without holding the state lock. */
                g_npu_cv_container.state[h] = NPU_CV_CREATING;
                ++g_npu_cv_container.count;
                *out = h;
                ret = 0;
                break;
            }
    npu_lock_no_schedule_unlock(&g_npu_cv_mux);
    if (ret)
        NPU_ERR("These is no enough cv outer space\n");
    return ret;
}

u32 npu_cv_outer_create(u32 *handle_out, u32 queue_count)
{
    npu_cv_handle_t *rec;
    u32 h = 0, ret;

    if (!g_npu_cv_container.inited) {
        NPU_ERR("npu cv outer is not init\n\n");
        return NPU_ERR_NOT_INIT;
    }
    if (!handle_out)
        return NPU_ERR_ILLEGAL;
    if (get_unused_cv_ouer_handle(&h))
        return NPU_ERR_NOMEM;
    rec = &g_npu_cv_container.handles[h];
    npu_mem_set(rec, 0, sizeof(*rec));
    /* This first reference belongs to the creation itself; it is dropped by the release that
       follows cv_outer_need_delete. */
    rec->refs = 1;
    ret = ensure_npu_cv_resource_cmdq(rec, queue_count);
    if (!ret && ZV_OSAL_SYNC_mutex_init(&rec->lock)) {
        NPU_ERR("ZV_OSAL_SYNC_mutex_init error ret = %d\n", -1);
        ret = NPU_ERR_NOMEM;
    }
    /* The record's mutex does not exist on this path, either because it was never tried or because
       its init failed, so only the queues and the slot go back. */
    if (ret) {
        release_npu_cv_resource_cmdq(rec);
        give_back(h);
        return ret;
    }
    npu_debug_statics_info_per_handle_init(NPU_CV_HANDLE_BASE + h);
    NPU_DBG("npu_cv_outer[%d] created success\n", (int)h);
    npu_lock_no_schedule_lock(&g_npu_cv_mux);
    /* Published only once the queues and mutex are ready, because a valid state lets other threads
       lock the record. */
    g_npu_cv_container.state[h] = NPU_CV_VALID;
    npu_lock_no_schedule_unlock(&g_npu_cv_mux);
    *handle_out = h;
    return 0;
}

void npu_cv_outer_destroy(u32 h)
{
    npu_cv_handle_t *rec;

    if (!g_npu_cv_container.inited) {
        NPU_ERR("npu cv outer is not init\n");
        return;
    }
    if (h >= NPU_CV_HANDLE_MAX)
        return;
    npu_lock_no_schedule_lock(&g_npu_cv_mux);
    if (g_npu_cv_container.state[h] != NPU_CV_VALID) {
        npu_lock_no_schedule_unlock(&g_npu_cv_mux);
        return;
    }
    NPU_DBG("destroy npu_cv_outer[%d]\n", (int)h);
    /* Leaving VALID under the lock lets one caller through; a second destroy of the same handle
       returns above. */
    g_npu_cv_container.state[h] = NPU_CV_DESTROYING;
    npu_lock_no_schedule_unlock(&g_npu_cv_mux);
    rec = &g_npu_cv_container.handles[h];
    /* Waits for an update or start that already holds the record before its queues are freed. */
    ZV_OSAL_SYNC_mutex_lock(&rec->lock);
    release_npu_cv_resource_cmdq(rec);
    ZV_OSAL_SYNC_mutex_unlock(&rec->lock);
    ZV_OSAL_SYNC_mutex_destroy(&rec->lock);
    give_back(h);
}

/* Takes a reference for one use of the handle, to be paired with cv_outer_release. It is refused
   once deletion has been requested, so the count can only fall from then on. */
u32 cv_outer_occupy(u32 h)
{
    npu_cv_handle_t *rec;
    u32 ret = 0;

    if (!cv_outer_is_cv_handle_valid(h))
        return NPU_ERR_HANDLE;
    rec = &g_npu_cv_container.handles[h];
    ZV_OSAL_SYNC_mutex_lock(&rec->lock);
    if (rec->need_delete) {
        NPU_ERR("can not summit to a handle which you have canceled\n");
        ret = NPU_ERR_HANDLE;
    } else {
        ++rec->refs;
    }
    ZV_OSAL_SYNC_mutex_unlock(&rec->lock);
    return ret;
}

void cv_outer_release(u32 h)
{
    npu_cv_handle_t *rec;
    bool last;

    if (!cv_outer_is_cv_handle_valid(h))
        return;
    rec = &g_npu_cv_container.handles[h];
    ZV_OSAL_SYNC_mutex_lock(&rec->lock);
    if (rec->refs)
        --rec->refs;
    /* With the creation and one run holding it, `refs` is 2: after the mark, the first release
       leaves 1 and the second reaches 0 and destroys. */
    last = rec->refs == 0 && rec->need_delete;
    ZV_OSAL_SYNC_mutex_unlock(&rec->lock);
    /* Called after the unlock because the destruction takes the same mutex. */
    if (last)
        npu_cv_outer_destroy(h);
}

/* Only marks the handle and frees nothing; the caller still has to release its reference. */
void cv_outer_need_delete(u32 h)
{
    npu_cv_handle_t *rec;

    if (!cv_outer_is_cv_handle_valid(h))
        return;
    rec = &g_npu_cv_container.handles[h];
    ZV_OSAL_SYNC_mutex_lock(&rec->lock);
    rec->need_delete = 1;
    ZV_OSAL_SYNC_mutex_unlock(&rec->lock);
}

void cv_outer_set_running_sta(u32 h, u32 value)
{
    /* Just the range is checked, not the state, and no lock is taken; an index outside the table
       is ignored. */
    if (h < NPU_CV_HANDLE_MAX)
        g_npu_cv_container.handles[h].running = value;
}

u32 cv_outer_get_running_sta(u32 h) { return h < NPU_CV_HANDLE_MAX ? g_npu_cv_container.handles[h].running : 0; }

u32 get_npu_cv_outer_cmdq_num(u32 h, u32 *out)
{
    if (!g_npu_cv_container.inited)
        return NPU_ERR_NOT_INIT;
    /* A null `out` gives the same error as a bad handle. The count handed back is of the queues
       allocated, not those the last task used. */
    if (!out || !cv_outer_is_cv_handle_valid(h))
        return NPU_ERR_HANDLE;
    *out = g_npu_cv_container.handles[h].queue_num;
    return 0;
}

/* ---- tasks ---- */

/* The record of a valid handle, locked (checked before and under its lock); null, logged, when
 * the handle is not valid. */
static npu_cv_handle_t *lock_valid(u32 h)
{
    /* The modulo keeps the address inside the table for a wild handle; the pointer is not used
       until the handle has passed the check. */
    npu_cv_handle_t *rec = &g_npu_cv_container.handles[h % NPU_CV_HANDLE_MAX];

    if (cv_outer_is_cv_handle_valid(h)) {
        ZV_OSAL_SYNC_mutex_lock(&rec->lock);
        /* A destruction changes the state before it takes this mutex, so a handle that was valid
           before the wait may be on its way out now. */
        if (cv_outer_is_cv_handle_valid(h))
            return rec;
        ZV_OSAL_SYNC_mutex_unlock(&rec->lock);
    }
    NPU_ERR("npu cv outer handle is invalid, handle = %u\n", h);
    return NULL;
}

/* The task carries the address as an integer; callers check it against 0 before they read through
   the result. */
static const npu_hal_cv_queue_t *task_queues(const npu_hal_cv_task_t *task)
{
    return (const npu_hal_cv_queue_t *)(unsigned long)task->queues_addr;
}

u32 npu_cv_get_affinity(const npu_hal_cv_task_t *task, u32 vnpu_num, u32 *out)
{
    const npu_hal_cv_queue_t *q;
    u32 per_class[NPU_EU_CLASS_NUM] = {0}, i, fit = 0, allowed;

    /* A task without queues may leave the address at 0, since the loop below then reads nothing. */
    if (!task || !out || (task->queue_num && !task->queues_addr))
        return NPU_ERR_ILLEGAL;
    q = task_queues(task);
    for (i = 0; i < task->queue_num; ++i) {
        if (q[i].eu_class >= NPU_EU_CLASS_NUM) {
            NPU_ERR("npu cv task cmd_queues[%u] eu_type = %u error\n", i, q[i].eu_class);
            return NPU_ERR_ILLEGAL;
        }
        /* The counts are passed on as bytes, so they stop at 0xff; 256 would turn into 0 and ask
           for no EU at all. */
        if (per_class[q[i].eu_class] < 0xff)
            ++per_class[q[i].eu_class];
    }
    /* Bit i stands for vNPU i. Note the argument order of the call: class 4 goes before class 3. */
    for (i = 0; i < vnpu_num && i < NPU_VNPU_MAX; ++i)
        if (is_vnpu_contented(i, (u8)per_class[0], (u8)per_class[1], (u8)per_class[2], (u8)per_class[4],
                              (u8)per_class[3]))
            fit |= 1u << i;
    /* No allowed vNPU named: every vNPU that has the EUs. */
    allowed = task->vnpu_allowed ? task->vnpu_allowed : 0xffffffffu;
    *out = fit & allowed;
    /* Vnpus 0 and 2 fitting (0x5) with 1 and 2 allowed (0x6) leaves 0x4, so vNPU 2; an empty
       result is an error. */
    if (!*out) {
        NPU_ERR("npu cv task can not run at any vnpu\n");
        return NPU_ERR_ILLEGAL;
    }
    return 0;
}

/* Replaces the handle's queue contents with the task's words. The checks come first and the record
   stays locked throughout, so a task refused by them leaves the previous contents in place. */
u32 npu_cv_outer_update_mcode(u32 h, const npu_hal_cv_task_t *task)
{
    const npu_hal_cv_queue_t *q;
    npu_cv_handle_t *rec;
    u32 i, ret = 0;

    if (!task)
        return NPU_ERR_ILLEGAL;
    if (!g_npu_cv_container.inited) {
        NPU_ERR("npu cv outer is not init\n");
        return NPU_ERR_NOT_INIT;
    }
    NPU_DBG("start\n");
    rec = lock_valid(h);
    if (!rec)
        return NPU_ERR_HANDLE;
    if (!task->queue_num || !task->queues_addr) {
        NPU_ERR("npu cv outer cmdq is empty\n");
        ret = NPU_ERR_ILLEGAL;
        goto out;
    }
    q = task_queues(task);
    /* Every queue fits its place before anything is copied. */
    if (task->queue_num > rec->queue_num) {
        NPU_ERR("npu cv task has %u cmdq, handle %u has %u\n", task->queue_num, h, rec->queue_num);
        ret = NPU_ERR_ILLEGAL;
        goto out;
    }
    /* `size` is in bytes and `cap` in words, hence the factor 8. A zero size needs no address and
       makes an empty queue. */
    for (i = 0; i < task->queue_num; ++i)
        if (q[i].size > rec->queues[i]->cap * 8 || (q[i].size && !q[i].words_addr)) {
            NPU_ERR("npu cv task cmd_queues[%u] size %u over %u\n", i, q[i].size, rec->queues[i]->cap * 8);
            ret = NPU_ERR_ILLEGAL;
            goto out;
        }
    /* Both tables are rebuilt from zero, as the loop ORs and counts into them. */
    npu_mem_set(rec->eu_chain_map, 0, sizeof(rec->eu_chain_map));
    npu_mem_set(rec->eu_count, 0, sizeof(rec->eu_count));
    for (i = 0; i < task->queue_num; ++i) {
        npu_cmdq_t *dst = rec->queues[i];
        u32 c = q[i].eu_class;

        if (q[i].size)
            npu_cmm_copy(dst->vaddr, (const void *)(unsigned long)q[i].words_addr, q[i].size);
        dst->eu = c;
        dst->len = q[i].size / 8;
        if (c >= NPU_EU_CLASS_NUM) {
            NPU_ERR("eu type error\n");
            continue;
        }
        /* Each class keeps its queue indices as 4-bit fields in order of arrival: queues 0 and 3
           of one class give 0x30 with count 2. Only eight fit, as a ninth would shift past 32
           bits; the count goes on rising. */
        if (rec->eu_count[c] < 8)
            rec->eu_chain_map[c] |= i << (4 * rec->eu_count[c]);
        ++rec->eu_count[c];
    }
    rec->queues_used = task->queue_num;
out:
    /* Every exit after lock_valid succeeded comes through here, since that call returns with the
       mutex held. */
    ZV_OSAL_SYNC_mutex_unlock(&rec->lock);
    return ret;
}

int npu_cv_select_eu(npu_cv_handle_t *rec, u32 vnpu, u32 *eu_bits_out, u8 queue_per_eu_out[NPU_EU_NUM])
{
    u32 mask = 0;

    /* Spreads the queues of each class over the vNPU's EUs, using the counts and index fields left
       by npu_cv_outer_update_mcode, so a task must have been copied in before. */
    if (npu_assign_chains(rec->eu_count, rec->eu_chain_map, vnpu, queue_per_eu_out, &mask)) {
        NPU_ERR("npu_cv[0x%lx] can not run at npu[%u]\n", (unsigned long)rec, vnpu);
        return -1;
    }
    NPU_DBG("npu cv select vnpu[%u], eu_mask[0x%x]\n", vnpu, mask);
    if (eu_bits_out)
        *eu_bits_out = mask;
    return 0;
}

u32 npu_cv_outer_run(u32 vnpu, u32 h)
{
    u8 eu_of[NPU_EU_NUM];
    npu_cv_handle_t *rec;
    u32 mask = 0, eu, ret = 0;
    u64 ocm = 0;

    if (!g_npu_cv_container.inited) {
        NPU_ERR("npu models is not init\n\n");
        return NPU_ERR_NOT_INIT;
    }
    if (get_vnpu_ocm_base(vnpu, NULL, &ocm))
        return (u32)-1;
    /* Held until the EUs are started, so no update can rewrite the queues in between. */
    rec = lock_valid(h);
    if (!rec)
        return NPU_ERR_HANDLE;
    if (npu_cv_select_eu(rec, vnpu, &mask, eu_of)) {
        ret = (u32)-1;
    } else if (npu_clear_status((u16)mask)) {
        NPU_ERR("(NPU-CV)clear npu status failed\n");
        ret = NPU_ERR_FAILED;
    } else {
        /* Entries hold the queue index plus one, with 0 for an EU that gets nothing: eu_of[3] = 2
           starts queue 1 on EU 3. */
        for (eu = 0; eu < NPU_EU_NUM; ++eu)
            if (eu_of[eu]) {
                const npu_cmdq_t *q = rec->queues[eu_of[eu] - 1];

                npu_run_at_cmdq(eu, q->paddr, q->len, ocm, false, 0);
            }
    }
    ZV_OSAL_SYNC_mutex_unlock(&rec->lock);
    return ret;
}

/* Completion callback: `wrapper` is the done_arg set at submission. It records the first matching
   result and wakes the run sleeping on the vNPU's wrapper. */
void inner_npu_cv_outer_task_finish(u32 cv_index, u32 task_id, u32 vnpu, u32 result, void *wrapper)
{
    npu_cv_outer_wrapper_t *w = (npu_cv_outer_wrapper_t *)wrapper;

    (void)cv_index;
    (void)vnpu;
    if (!w)
        return;
    npu_lock_no_schedule_lock(&w->lock);
    /* A late completion of an abandoned run is dropped. */
    if (w->armed && !w->done && (w->task_id == 0xffffffffu || w->task_id == task_id)) {
        w->result = result;
        w->done = 1;
        npu_thread_cond_broadcast(&w->cond);
    }
    npu_lock_no_schedule_unlock(&w->lock);
}

u32 get_cv_suitable(u32 x, void *arg)
{
    (void)arg;
    /* The score handed to npu_task_select_vnpu is its input unchanged, so this callback adds no
       preference of its own. */
    return x;
}

/* Binds a handle of at least `need` queues to vNPU v (its CV mutex held). */
static u32 bind_handle_locked(u32 v, u32 need)
{
    u32 slot = 0, cur = g_npu_cv_outer_handle[v], have = 0, ret;

    /* The bound handle is kept if it is still valid and large enough; the lookup fails for a
       destroyed one, which is then replaced. */
    if (cur != NPU_CV_NO_HANDLE && !get_npu_cv_outer_cmdq_num(cur - NPU_CV_HANDLE_BASE, &have) && have >= need)
        return 0;
    /* At least two queues are asked for, so tasks of one or two queues share a handle; a task of
       three then brings a new handle with three. */
    ret = npu_task_create_cv_outer_handle(&slot, need < 2 ? 2 : need);
    if (ret)
        return ret;
    /* The new handle is in place before the old one is given up, and a failed creation above
       leaves the old binding as it was. */
    g_npu_cv_outer_handle[v] = slot;
    if (cur != NPU_CV_NO_HANDLE)
        npu_task_destroy_cv_outer_handle(cur); /* goes once its last run releases it */
    return 0;
}

/* Runs one task and returns when it has finished, failed or timed out, so the caller must be able
   to sleep. */
u32 npu_cv_outer_run_task_fifo(const npu_hal_cv_task_t *task)
{
    u32 n = npu_get_real_vnpu_num(), mask = 0, v = 0, ret, task_id = 0, waited = 0;
    npu_cv_outer_wrapper_t *w;

    if (!task) {
        /* A null task just prepares a handle with two queues for each vNPU that has none; on an
           error, those already made stay bound. */
        for (v = 0; v < n && v < NPU_VNPU_MAX; ++v) {
            ZV_OSAL_SYNC_mutex_lock(&g_npu_cv_handle_mux[v]);
            ret = g_npu_cv_outer_handle[v] == NPU_CV_NO_HANDLE
                      ? npu_task_create_cv_outer_handle(&g_npu_cv_outer_handle[v], 2)
                      : 0;
            ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_handle_mux[v]);
            if (ret) {
                NPU_ERR("npu[%u] npu_task_create_cv_outer_handle error\n", v);
                return ret;
            }
        }
        return 0;
    }
    ret = npu_cv_get_affinity(task, n, &mask);
    if (!ret)
        ret = npu_task_select_vnpu(mask, &v, get_cv_suitable, NULL);
    if (ret)
        return ret;
    /* The selected vNPU comes from the task layer, so it is checked against the array size and the
       affinity mask before it is used as an index. */
    if (v >= NPU_VNPU_MAX || !(mask & (1u << v)))
        return NPU_ERR_ILLEGAL;
    w = &g_cv_outer_wrapper[v];
    /* Kept until the run is over, so the wrapper, the bound handle and its queues serve one run at
       a time. */
    ZV_OSAL_SYNC_mutex_lock(&g_npu_cv_handle_mux[v]);
    npu_lock_no_schedule_lock(&w->lock);
    w->result = 0;
    w->done = 0;
    w->armed = 1;
    /* The id is unknown until the submission returns, and the task may finish before that; this
       value lets the callback accept any id meanwhile. */
    w->task_id = 0xffffffffu;
    npu_lock_no_schedule_unlock(&w->lock);
    ret = bind_handle_locked(v, task->queue_num);
    if (ret) {
        w->armed = 0;
        ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_handle_mux[v]);
        NPU_ERR("npu_task_create_cv_outer_handle error\n");
        return ret;
    }
    ret = npu_cv_outer_update_mcode(g_npu_cv_outer_handle[v] - NPU_CV_HANDLE_BASE, task);
    if (!ret) {
        w->record.task = task;
        w->record.done_fn = inner_npu_cv_outer_task_finish;
        w->record.done_arg = w;
        ret = npu_task_cv_outer_submit(g_npu_cv_outer_handle[v], &task_id, &w->record, v);
        if (!ret) {
            npu_lock_no_schedule_lock(&w->lock);
            /* From here on only this task's completion counts. */
            w->task_id = task_id;
            npu_lock_no_schedule_unlock(&w->lock);
        }
    }
    if (ret) {
        w->armed = 0;
        ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_handle_mux[v]);
        return ret;
    }
    npu_lock_no_schedule_lock(&w->lock);
    /* Each pass adds 100 whether it slept that long or was woken early, so the limit bounds the
       passes: 1000 would mean at most ten. */
    while (!w->done && waited < NPU_CV_RUN_WAIT_MS) {
        npu_thread_cond_waittime(&w->cond, &w->lock, NPU_LOCK_NO_SCHEDULE, 100);
        waited += 100;
    }
    ret = w->done ? w->result : NPU_ERR_TIMEOUT;
    /* Cleared under the lock, so a completion that arrives after a time-out finds nothing armed
       and is ignored. */
    w->armed = 0;
    npu_lock_no_schedule_unlock(&w->lock);
    /* Done after the no-schedule lock is dropped but with the vNPU's mutex still held, so the next
       run cannot start before the cancel call returns. A task that itself reports this code is
       cancelled too. */
    if (ret == NPU_ERR_TIMEOUT)
        npu_task_cancel_run(task_id);
    ZV_OSAL_SYNC_mutex_unlock(&g_npu_cv_handle_mux[v]);
    if (ret)
        NPU_ERR("NPU-CV run error\n");
    return ret;
}

u32 npu_cv_outer_export_run(const npu_hal_cv_task_t *task) { return npu_cv_outer_run_task_fifo(task); }
