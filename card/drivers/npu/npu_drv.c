/* zv_npu's front: module load and unload, the platform driver's probe and remove, "/dev/npu"
 * with its per-file state, the driver-wide init count, frequency scaling and the exported
 * kernel API. */
#include "npu_drv.h"

#include "npu_log.h"
#include "npu_monitor.h"
#include "npu_task_model.h"

/* Registers a platform driver whose probe maps the hardware, creates the "npu" node and sets the
   clocks. Opening the node makes a reference-counted context that is linked into the open-file
   list; tasks hold references to it, so it can outlive the close. A handle table under the same
   lock as that list ties model handles to processes. The init count, under a mutex of its own,
   decides when the NPU goes down: at the release that brings it to 0, or at remove. The exported
   functions are thin calls into the task, model and device layers. */
s32 g_npu_hal1_init_times;
static npu_lock_schedule_t g_npu_hal1_init_lock; /* the init count, bring-up and take-down */
/* Set only while the mutex exists; a failed bring-up clears it again, so remove destroys the mutex
   only when there is one. */
static u8 g_npu_hal1_init_lock_made;
static ZV_OSAL_DEV_T *g_npu_kernel_dev;
static ZV_OSAL_DEVFREQ_T *g_npu_devfreq;

/* Held across a whole take-down, so the count and the NPU's up or down state change together for
   whoever takes the lock next. */
void npu_hal1_init_lock(void) { npu_lock_schedule_lock(&g_npu_hal1_init_lock); }
void npu_hal1_init_unlock(void) { npu_lock_schedule_unlock(&g_npu_hal1_init_lock); }

/* The open files and the creator of every model handle; g_npu_files_lock guards both. */
static LIST_HEAD(g_npu_files);
static int g_npu_handle_owner[NPU_MODEL_HANDLE_MAX]; /* creator's process id, 0: no file's */
static npu_lock_no_schedule_t g_npu_files_lock;

/* With tgid 0 the handle counts as no file's, and the owner check then refuses it to every file.
   An id past the table is dropped without a log. */
void npu_handle_owner_set(u32 handle, int tgid)
{
    if (handle >= NPU_MODEL_HANDLE_MAX)
        return;
    npu_lock_no_schedule_lock(&g_npu_files_lock);
    g_npu_handle_owner[handle] = tgid;
    npu_lock_no_schedule_unlock(&g_npu_files_lock);
}

/* Looks up the owner and, with `take`, gives the handle up within the same lock hold. Two files
   racing to destroy one handle therefore cannot both succeed: the second finds owner 0 and gets
   NPU_ERR_HANDLE. */
static u32 owner_check(u32 handle, const npu_file_ctx *ctx, const char *what, bool take)
{
    int owner;

    if (handle >= NPU_MODEL_HANDLE_MAX)
        return 0;
    npu_lock_no_schedule_lock(&g_npu_files_lock);
    owner = g_npu_handle_owner[handle];
    if (take && owner && owner == ctx->tgid)
        g_npu_handle_owner[handle] = 0;
    npu_lock_no_schedule_unlock(&g_npu_files_lock);
    /* Judges by the copy read under the lock, so a take that has just zeroed the entry still
       returns 0. With owner 120, a file of process 120 passes and one of process 121 is refused;
       owner 0 is refused for both. The log is written after the lock is dropped. */
    if (owner && owner == ctx->tgid)
        return 0;
    NPU_ERR("%s: handle[%u] does not belong to process %d\n", what, handle, ctx->tgid);
    return NPU_ERR_HANDLE;
}

u32 npu_handle_owner_check(u32 handle, const npu_file_ctx *ctx, const char *what)
{
    return owner_check(handle, ctx, what, false);
}

u32 npu_handle_owner_take(u32 handle, const npu_file_ctx *ctx)
{
    return owner_check(handle, ctx, "destroy", true);
}

/* The release function serves as the type tag of the record: only a task released by
   npu_hal1_free_task_submit_data carries an npu_hal_submit_t. That comparison has to come first,
   because `sub` must not be dereferenced for tasks of other submitters. */
bool npu_task_of_process(void (*release_fn)(void *), void *release_arg, void *ctx)
{
    const npu_hal_submit_t *sub = (const npu_hal_submit_t *)release_arg;

    return release_fn == npu_hal1_free_task_submit_data && sub && sub->file &&
           sub->file->tgid == ((const npu_file_ctx *)ctx)->tgid;
}

/* Files of other processes keep their handles; the last file of a process takes its handles'
 * ownership with it, so a later process of the same id finds none. */
static void npu_files_remove(npu_file_ctx *ctx)
{
    const npu_file_ctx *other;
    bool last = true;
    u32 h;

    npu_lock_no_schedule_lock(&g_npu_files_lock);
    /* The file leaves the list before the search, otherwise it would find itself and never count
       as the last one of its process. */
    list_del(&ctx->open_link);
    list_for_each_entry(other, &g_npu_files, open_link) {
        if (other->tgid == ctx->tgid) {
            last = false;
            break;
        }
    }
    /* `last` is part of the loop condition, so nothing is cleared while the process has another
       file open. Search and clearing share one lock hold, which keeps a file opened meanwhile by
       the same process from slipping in between. */
    for (h = 0; last && h < NPU_MODEL_HANDLE_MAX; ++h)
        if (g_npu_handle_owner[h] == ctx->tgid)
            g_npu_handle_owner[h] = 0;
    npu_lock_no_schedule_unlock(&g_npu_files_lock);
}

/* Runs with the init lock held, from release when the count reaches 0 and from remove. Ownership
   is wiped first and the files lock dropped again before the task, model and device layers are
   shut down. */
void __npu_hal1_deinit(void)
{
    u32 h;

    npu_lock_no_schedule_lock(&g_npu_files_lock);
    for (h = 0; h < NPU_MODEL_HANDLE_MAX; ++h)
        g_npu_handle_owner[h] = 0;
    npu_lock_no_schedule_unlock(&g_npu_files_lock);
    npu_task_deinit();
    model_container_deinit();
    npu_deinit();
    npu_cv_outer_container_deinit();
}

u32 npu_hal1_hard_reset(void)
{
    u32 ret = npu_dev_hard_reset(), v;

    /* Only a successful reset forgives past failures. npu_run_end raises the hard error once
       err_cnt reaches its limit, so clearing the flag but leaving the counts would let the very
       next failed run raise it again. */
    if (!ret) {
        npu_dev_clear_hard_error();
        for (v = 0; v < NPU_VNPU_MAX; ++v)
            ZV_OSAL_SYNC_atomic_set(&g_npu_dev.vnpu[v].err_cnt, 0);
    }
    return ret;
}

/* ---- per-file state ---- */

void npu_hal1_task_group_get(npu_file_ctx *ctx) { ZV_OSAL_SYNC_atomic_inc(&ctx->refs); }

/* Drops one reference; whoever brings the count to 0 frees the context, be it the file's release
   or the last task. A NULL context is accepted. Completions that were never collected are freed
   here along with their lists. */
void npu_hal1_task_group_free(npu_file_ctx *ctx)
{
    u32 v;

    if (!ctx || ZV_OSAL_SYNC_atomic_dec_return(&ctx->refs) != 0)
        return;
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        npu_complete_entry_t *e, *tmp;

        /* The _safe form keeps the next entry in `tmp`, since `e` is freed inside the loop. */
        list_for_each_entry_safe(e, tmp, &ctx->done_list[v], list) {
            list_del(&e->list);
            os_mem_free(e);
        }
        npu_lock_no_schedule_destroy(&ctx->done_lock[v]);
        npu_thread_cond_destroy(&ctx->done_event[v]);
    }
    ZV_OSAL_SYNC_atomic_destroy(&ctx->refs);
    ZV_OSAL_SYNC_atomic_destroy(&ctx->init_count);
    os_mem_free(ctx);
}

/* Drops the task's reference on the file, which may free the whole file context if the file is
   already closed. The record goes last because its fields are read up to then. */
void npu_hal1_free_task_submit_data(void *record)
{
    npu_hal_submit_t *sub = (npu_hal_submit_t *)record;

    if (!sub)
        return;
    npu_hal1_task_group_free(sub->file);
    os_mem_free(sub->entry);
    os_mem_free(sub->copy);
    os_mem_free(sub);
}

static int npu_kernel_dev_open(ZV_OSAL_FILE_T *file)
{
    npu_file_ctx *ctx = (npu_file_ctx *)os_mem_malloc(sizeof(*ctx));
    u32 v;

    if (!ctx) {
        NPU_ERR("os_mem_malloc failed\n");
        return -1;
    }
    /* Zeroing first leaves the staging records and pointers in a defined state before the locks,
       events and lists are set up one by one. */
    npu_mem_set(ctx, 0, sizeof(*ctx));
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        int ret = npu_lock_no_schedule_init(&ctx->done_lock[v]);

        if (ret)
            NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
        npu_thread_cond_init(&ctx->done_event[v]);
        INIT_LIST_HEAD(&ctx->done_list[v]);
    }
    ZV_OSAL_SYNC_atomic_init(&ctx->refs);
    /* This first reference belongs to the open file and is given back at the end of release. */
    ZV_OSAL_SYNC_atomic_set(&ctx->refs, 1);
    ZV_OSAL_SYNC_atomic_init(&ctx->init_count);
    ZV_OSAL_SYNC_atomic_set(&ctx->init_count, 0);
    /* Ownership follows the process that opened the file, so a descriptor inherited by a child
       process still acts for the opener. */
    ctx->tgid = ZV_OSAL_get_current_tgid();
    npu_lock_no_schedule_lock(&g_npu_files_lock);
    /* The context is linked only when complete, because other files walk this list and read its
       tgid. */
    list_add_tail(&ctx->open_link, &g_npu_files);
    npu_lock_no_schedule_unlock(&g_npu_files_lock);
    file->private_data = ctx;
    return 0;
}

static int npu_kernel_dev_release(ZV_OSAL_FILE_T *file)
{
    npu_file_ctx *ctx = file ? (npu_file_ctx *)file->private_data : NULL;
    int n;

    if (!ctx)
        return -1;
    /* Nobody can collect this file's completions any more, and the buffers of a process that
     * died may be handed out again: its queued tasks are withdrawn, a running one is awaited. */
    npu_task_withdraw_owned(ctx);
    npu_files_remove(ctx);
    npu_hal1_init_lock();
    /* Gives back the inits this file never undid. With a driver count of 3 and n = 2 the count
       drops to 1 and the NPU stays up; with 2 and 2 it reaches 0 and the NPU is taken down. A
       larger n is clamped to 0 instead of going negative. */
    n = ZV_OSAL_SYNC_atomic_read(&ctx->init_count);
    if (n > 0) {
        ZV_OSAL_SYNC_atomic_set(&ctx->init_count, 0);
        /* A count already reset by remove stays at 0, with the NPU down. */
        if (g_npu_hal1_init_times > 0) {
            g_npu_hal1_init_times = g_npu_hal1_init_times > n ? g_npu_hal1_init_times - n : 0;
            if (g_npu_hal1_init_times == 0)
                __npu_hal1_deinit();
        }
    }
    npu_hal1_init_unlock();
    file->private_data = NULL;
    /* Drops the file's own reference; tasks not yet released keep the context alive beyond this
       point. */
    npu_hal1_task_group_free(ctx);
    return 0;
}

static int npu_kernel_dev_read(char __user *buf, int size, long *offset, ZV_OSAL_FILE_T *file)
{
    (void)buf;
    (void)size;
    (void)offset;
    (void)file;
    /* Reads as end of file; data travels through the ioctl handler instead. */
    return 0;
}

static int npu_kernel_dev_write(const char __user *buf, int size, long *offset, ZV_OSAL_FILE_T *file)
{
    (void)buf;
    (void)size;
    (void)offset;
    (void)file;
    return 0;
}

static int npu_kernel_pm_prepare(ZV_OSAL_DEV_T *dev)
{
    (void)dev;
    return 0;
}

static ZV_OSAL_FILEOPS_T g_npu_kernel_dev_fileops = {
    .open = npu_kernel_dev_open,
    .release = npu_kernel_dev_release,
    .unlocked_ioctl = npu_kernel_dev_ioctl,
    .read = npu_kernel_dev_read,
    .write = npu_kernel_dev_write,
};

static ZV_OSAL_PMOPS_T npu_kernel_pmops = {
    .pm_suspend = npu_kernel_pm_prepare,
};

/* ---- frequency scaling ---- */

static int npu_hal1_freq_target(ZV_OSAL_PLATFORM_DEVICE_T *dev, unsigned long *freq, u32 flags)
{
    int ret;

    (void)dev;
    (void)flags;
    /* A missing frequency and a refused rate both come back as -1; the clock code's own value
       appears only in the log. */
    if (!freq)
        return -1;
    ret = npu_eu_clk_set_rate(*freq);
    if (ret) {
        NPU_ERR("Fail to set npu eu rate[%ld], ret = %x\n", (long)*freq, (unsigned)ret);
        return -1;
    }
    /* Saves the clock state again after a rate change; npu_dev_hard_reset saves it likewise before
       a reset and resumes it afterwards. */
    npu_clk_mux_save();
    return 0;
}

static int npu_hal1_get_cur_freq(ZV_OSAL_PLATFORM_DEVICE_T *dev, unsigned long *freq)
{
    u64 hz = 0;

    (void)dev;
    if (!freq || npu_eu_clk_get_rate(&hz)) {
        NPU_ERR("not get right eu clk\n");
        return -1;
    }
    *freq = (unsigned long)hz;
    return 0;
}

static ZV_OSAL_DEVFREQ_PROFILE_T npu_hal1_devfreq_profile = {
    .initial_freq = 800000000ul,
    .target = npu_hal1_freq_target,
    .get_cur_freq = npu_hal1_get_cur_freq,
};

/* ---- probe and remove ---- */

static void npu_dev_resources_undo(int done)
{
    /* `done` is the number of bring-up steps that succeeded, and the tests run from the latest
       step to the earliest. If mapping the OCM fails, `done` is 2: the registers are unmapped and
       the vNPU source is released, while the OCM and later steps are left alone. */
    if (done > 5)
        npu_interrupt_deinit();
    if (done > 4)
        npu_munmap_pll_reg();
    if (done > 3)
        npu_munmap_pmu_reg();
    if (done > 2)
        npu_munmap_ocm();
    if (done > 1)
        npu_munmap_reg();
    if (done > 0)
        npu_dev_vnpu_source_release();
}

/* For a node that was registered; the pointer is cleared so that nothing refers to the destroyed
   device. */
static void npu_node_undo(void)
{
    ZV_OSAL_DEV_device_unregister(g_npu_kernel_dev);
    ZV_OSAL_DEV_destroydev(g_npu_kernel_dev);
    g_npu_kernel_dev = NULL;
}

/* Builds up in stages and on failure unwinds those already finished in reverse order, through the
   labels at the end or the block after the resource chain. Returns 0, -1 for an early failure or
   NPU_ERR_FAILED for a resource failure. */
static int npu_kernel_dev_init(void)
{
    static const npu_ir_drop_conf_t ir_drop = {200, 0, 0, 50, 0, 0, 0, 1, 100, 100, 100, 100};
    int ret, done = 0;

    NPU_DBG("start\n");
    /* The init count's mutex exists before the node can be opened. */
    ret = npu_lock_schedule_init(&g_npu_hal1_init_lock);
    if (ret) {
        NPU_ERR("ZV_OSAL_SYNC_mutex_init error ret = %d\n", ret);
        return -1;
    }
    g_npu_hal1_init_lock_made = 1;
    g_npu_hal1_init_times = 0;
    if (npu_cv_outer_global_handle_init())
        goto undo_lock;
    if (npu_task_threads_manage_init()) {
        NPU_ERR("npu_task_threads_manage_init error\n");
        goto undo_cv;
    }
    g_npu_kernel_dev = ZV_OSAL_DEV_createdev("npu");
    if (!g_npu_kernel_dev) {
        NPU_ERR("create npu device error\n");
        goto undo_threads;
    }
    /* The operations have to be in place before registration, which is what makes the node
       available to open. */
    g_npu_kernel_dev->fops = &g_npu_kernel_dev_fileops;
    g_npu_kernel_dev->osal_pmops = &npu_kernel_pmops;
    if (ZV_OSAL_DEV_device_register(g_npu_kernel_dev)) {
        NPU_ERR("register npu device error\n");
        /* Registration failed, so the device is only destroyed, not unregistered as npu_node_undo
           would do. */
        ZV_OSAL_DEV_destroydev(g_npu_kernel_dev);
        g_npu_kernel_dev = NULL;
        goto undo_threads;
    }
    /* The version is written only when the monitor came up; a monitor failure does not stop the
       bring-up. */
    if (zv_npu_monitor_init() == 0)
        write_npu_version();
    /* Each ++done runs only after the step before it returned 0, and || stops at the first
       failure, so `done` holds exactly the completed steps. For example, a failure in npu_mmap_reg
       leaves it at 1. */
    if (npu_dev_vnpu_source_alloc() || (++done, npu_mmap_reg()) || (++done, npu_mmap_ocm()) ||
        (++done, npu_mmap_pmu_reg()) || (++done, npu_mmap_pll_reg()) || (++done, npu_interrupt_init())) {
        npu_dev_resources_undo(done);
        zv_npu_monitor_deinit();
        npu_node_undo();
        npu_task_threads_manage_deinit();
        npu_cv_outer_global_handle_deinit();
        npu_lock_schedule_destroy(&g_npu_hal1_init_lock);
        g_npu_hal1_init_lock_made = 0;
        return (int)NPU_ERR_FAILED;
    }
    npu_power_on();
    npu_glb_clk_mux_select(1);
    npu_fab_clk_mux_select(4);
    npu_eu_clk_mux_select(4);
    /* Saved after the three mux selections, so the saved state includes them. */
    npu_clk_mux_save();
    npu_set_ir_drop_conf(&ir_drop);
    npu_dev_init_crc_conf();
    npu_dev_bw_limiter_init();
    NPU_DBG("end\n");
    return 0;
undo_threads:
    npu_task_threads_manage_deinit();
undo_cv:
    npu_cv_outer_global_handle_deinit();
undo_lock:
    npu_lock_schedule_destroy(&g_npu_hal1_init_lock);
    g_npu_hal1_init_lock_made = 0;
    return -1;
}

static int npu_kernel_driver_probe(ZV_OSAL_PLATFORM_DEVICE_T *pdev)
{
    /* The interrupt id and the clocks are fetched first; an error from either ends the probe with
       that code, before the node exists. */
    int ret = set_npu_irq_id(pdev);

    if (ret)
        return ret;
    ret = npu_devm_clk_get(pdev);
    if (ret)
        return ret;
    npu_mem_set_linux_kernel_dev(pdev);
    /* Having no operating points is logged but does not fail the probe. */
    if (ZV_OSAL_DEV_pm_opp_get_opp_count(pdev) <= 0)
        NPU_ERR("fail to add opp table for npu device\n");
    /* The profile is static and writable, so its starting frequency is set afresh on each probe. */
    npu_hal1_devfreq_profile.initial_freq = 800000000ul;
    /* Added only once while the pointer is set. With the "userspace" governor the kernel does not
       pick a frequency from load by itself; user space sets it through sysfs. */
    if (!g_npu_devfreq)
        g_npu_devfreq = ZV_OSAL_DEV_devfreq_add_device(pdev, &npu_hal1_devfreq_profile, "userspace", NULL);
    return npu_kernel_dev_init();
}

static int npu_kernel_driver_remove(ZV_OSAL_PLATFORM_DEVICE_T *pdev)
{
    (void)pdev;
    npu_hal1_init_lock();
    /* Takes the NPU down once, however many inits are outstanding. A file released later finds the
       count at 0 and does not repeat the take-down. */
    if (g_npu_hal1_init_times > 0) {
        g_npu_hal1_init_times = 0;
        __npu_hal1_deinit();
    }
    npu_hal1_init_unlock();
    npu_dev_bw_limiter_deinit();
    zv_npu_monitor_deinit();
    npu_munmap_reg();
    npu_munmap_ocm();
    npu_munmap_pmu_reg();
    npu_munmap_pll_reg();
    npu_interrupt_deinit();
    npu_dev_vnpu_source_release();
    ZV_OSAL_DEV_device_unregister(g_npu_kernel_dev);
    if (ZV_OSAL_DEV_destroydev(g_npu_kernel_dev)) {
        NPU_ERR("destroy npu device error\n");
        return 0;
    }
    g_npu_kernel_dev = NULL;
    if (g_npu_devfreq) {
        ZV_OSAL_DEV_devfreq_remove_device(g_npu_devfreq);
        g_npu_devfreq = NULL;
    }
    npu_task_threads_manage_deinit();
    npu_cv_outer_global_handle_deinit();
    if (g_npu_hal1_init_lock_made) {
        npu_lock_schedule_destroy(&g_npu_hal1_init_lock);
        g_npu_hal1_init_lock_made = 0;
    }
    return 0;
}

/* The platform bus compares these strings with the device tree's compatible property to decide
   whether to call probe. */
static const ZV_OSAL_OF_DEVICE_ID_T npu_kernel_match[] = {{"zenvra,npu", NULL}, {"", NULL}};

static ZV_OSAL_PLATFORM_DRIVER_T g_npu_kernel_driver = {
    .probe = npu_kernel_driver_probe,
    .remove = npu_kernel_driver_remove,
    .name = "npu",
    .of_match_table = npu_kernel_match,
};

static int npu_kernel_driver_init(void)
{
    /* A matching device that already exists may be probed within this call. A negative result is
       passed on and makes the module load fail. */
    int ret = ZV_OSAL_DEV_platform_driver_register(&g_npu_kernel_driver);

    if (ret < 0)
        NPU_ERR("Failed to register npu driver: %d\n\n", ret);
    return ret;
}

static void npu_kernel_driver_exit(void) { ZV_OSAL_DEV_platform_driver_unregister(&g_npu_kernel_driver); }

/* ---- the exported kernel API ---- */

static u32 flip_affinity(u32 affinity)
{
    /* Swaps the two lowest affinity bits when the big and little parts are inverted: 1 becomes 2
       and 2 becomes 1, while 3 names both and stays. For 1 and 2 a second flip restores the value,
       so set and get use the same helper. */
    if (is_npu_biglittle_inv() && (affinity & 3) != 3)
        affinity ^= 3;
    return affinity;
}

npu_io_table_t *ZV_NPU_Kernel_get_io_info(u32 handle) { return model_get_io_info(handle); }
EXPORT_SYMBOL(ZV_NPU_Kernel_get_io_info);

u32 ZV_NPU_Kernel_get_ocm_info(u32 vnpu, u64 *base, u32 *size)
{
    u64 b = 0;
    u32 s = 0;

    /* Both lookups go into locals first, so the caller's variables are written only if both
       succeed. Either output pointer may be NULL. */
    if (get_vnpu_ocm_base(vnpu, NULL, &b) || get_vnpu_ocm_size(vnpu, &s))
        return NPU_ERR_ILLEGAL;
    if (base)
        *base = b;
    if (size)
        *size = s;
    return 0;
}
EXPORT_SYMBOL(ZV_NPU_Kernel_get_ocm_info);

u32 ZV_NPU_Kernel_get_sync_info(u32 vnpu, u32 *sync_id, u32 *sync_num)
{
    return get_vnpu_isp_sync_info(vnpu, sync_id, sync_num);
}
EXPORT_SYMBOL(ZV_NPU_Kernel_get_sync_info);

u32 ZV_NPU_Kernel_create_task(u32 handle, npu_task_submit_data_t *data, ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext, u32 *task_id)
{
    /* Note the changed argument order: task_id comes second here and last in the exported
       function. */
    return npu_task_submit_v1(handle, task_id, data, ext, NULL, NULL);
}
EXPORT_SYMBOL(ZV_NPU_Kernel_create_task);

u32 ZV_NPU_Kernel_cancel_task(u32 task_id) { return npu_task_cancel_run(task_id); }
EXPORT_SYMBOL(ZV_NPU_Kernel_cancel_task);

u32 ZV_NPU_Kernel_get_model_type(u32 handle, u32 *type) { return model_get_virtual_npu_type(handle, type); }
EXPORT_SYMBOL(ZV_NPU_Kernel_get_model_type);

u32 ZV_NPU_Kernel_set_affinity(u32 handle, u32 affinity) { return model_set_affinity(handle, flip_affinity(affinity)); }
EXPORT_SYMBOL(ZV_NPU_Kernel_set_affinity);

u32 ZV_NPU_Kernel_get_affinity(u32 handle, u32 *affinity)
{
    u32 a = 0, ret = model_get_affinity(handle, &a);

    /* The caller's value stays untouched on an error, and otherwise is flipped back to the
       numbering used in ZV_NPU_Kernel_set_affinity. */
    if (!ret && affinity)
        *affinity = flip_affinity(a);
    return ret;
}
EXPORT_SYMBOL(ZV_NPU_Kernel_get_affinity);

u32 ZV_NPU_Kernel_destroy_handle(u32 handle) { return npu_task_destroy_handle(handle); }
EXPORT_SYMBOL(ZV_NPU_Kernel_destroy_handle);

u32 ZV_NPU_Kernel_register_reset_cb(s32 (*enter_fn)(void *), void *enter_arg, s32 (*exit_fn)(void *), void *exit_arg,
                                    const char *name)
{
    return npu_dev_register_reset_cb(enter_fn, enter_arg, exit_fn, exit_arg, name);
}
EXPORT_SYMBOL(ZV_NPU_Kernel_register_reset_cb);

u32 ZV_NPU_Kernel_unregister_reset_cb(s32 (*enter_fn)(void *), s32 (*exit_fn)(void *))
{
    return npu_dev_unregister_reset_cb(enter_fn, exit_fn);
}
EXPORT_SYMBOL(ZV_NPU_Kernel_unregister_reset_cb);

u32 ZV_NPU_Kernel_hard_reset(void) { return npu_hal1_hard_reset(); }
EXPORT_SYMBOL(ZV_NPU_Kernel_hard_reset);

u32 ZV_NPU_Hsk_status_clear(u32 bits) { return npu_dev_hsk_status_clear(bits); }
EXPORT_SYMBOL(ZV_NPU_Hsk_status_clear);

/* Reduces each argument to a boolean, so 2 and 1 have the same effect. */
u32 ZV_NPU_Kernel_fbcdc_config(u32 a, u32 b) { return npu_dev_fbcdc_config(a != 0, b != 0); }
EXPORT_SYMBOL(ZV_NPU_Kernel_fbcdc_config);

u32 ZV_NPU_Kernel_vnpu_reset(u32 vnpu) { return npu_dev_soft_reset_export(vnpu); }
EXPORT_SYMBOL(ZV_NPU_Kernel_vnpu_reset);

module_init(npu_kernel_driver_init);
module_exit(npu_kernel_driver_exit);
/* Asks modprobe to load zv_cmm ahead of this module; it is a loading hint, not a symbol
   dependency. */
MODULE_SOFTDEP("pre: zv_cmm");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("npu driver");
