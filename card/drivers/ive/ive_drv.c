/* zv_ive's frame: module load and unload, the platform driver's probe and remove, "/dev/zv_ive"
 * with its open, release and ioctl entries, the 128-task admission and "zv_proc/ive". */
#include "ive_hw.h"

#define IVE_PROC_NAME "zv_proc/ive"
#define IVE_CLK_RATE 700000000ull
#define IVE_BWLIMITER_ID 14

const char zenvra_module_version[] = "[Zenvra version]: zv_ive V3.0.2_20250326120000 Mar 26 2025 12:00:00";

/* Number of open files. The step from 0 to 1 starts the engine and the step back to 0 shuts it
   down, both under g_ive_init_lock. */
static ZV_OSAL_SYNC_atomic_t g_ive_cnt;
/* 1 from the end of a successful first open until ive_hal_deint; "zv_proc/ive" asks the task and
   core layers for figures only while it is 1. */
static ZV_OSAL_SYNC_atomic_t g_ive_inited;
static ive_lock_schedule_t g_ive_init_lock; /* open, release and remove */
/* The open files share one group. Each keeps the pointer in private_data, and a mismatch with this
   variable marks a file whose device has gone down. */
static ive_task_group *g_task_group;
/* Admissions in use, up to IVE_TASK_LIMIT. The ioctl takes one before creating a task and gives it
   back itself only if nothing was submitted. */
ZV_OSAL_SYNC_atomic_t g_task_run_count;
u32 g_query_timeout_cnt;
static ZV_OSAL_PROC_ENTRY_T *g_ive_proc;

/* Open files per process: a process's finish records go when its last file closes. Guarded by
 * g_ive_init_lock. */
typedef struct ive_proc_files {
    struct list_head list;
    int tgid;
    u32 files;
} ive_proc_files;
static LIST_HEAD(g_ive_procs);

static ive_proc_files *proc_files_find(int tgid)
{
    ive_proc_files *p;

    list_for_each_entry(p, &g_ive_procs, list)
        if (p->tgid == tgid)
            return p;
    return NULL;
}

static int proc_files_add(int tgid)
{
    ive_proc_files *p = proc_files_find(tgid);

    /* The record is made with the process's first file. Without memory the list stays as it was
       and the open fails. */
    if (!p) {
        p = (ive_proc_files *)os_mem_malloc(sizeof(*p));
        if (!p)
            return -1;
        p->tgid = tgid;
        p->files = 0;
        list_add_tail(&p->list, &g_ive_procs);
    }
    p->files++;
    return 0;
}

/* 1 when this was the process's last file. */
static int proc_files_remove(int tgid)
{
    ive_proc_files *p = proc_files_find(tgid);

    /* With two files open, the first close takes 2 to 1 and returns 0; the second reaches 0, frees
       the record and returns 1. A process without a record is answered 1 too. */
    if (!p || --p->files)
        return p ? 0 : 1;
    list_del(&p->list);
    os_mem_free(p);
    return 1;
}

static void proc_files_clear(void)
{
    ive_proc_files *p, *tmp;

    list_for_each_entry_safe(p, tmp, &g_ive_procs, list) {
        list_del(&p->list);
        os_mem_free(p);
    }
}

static void ive_group_free(ive_task_group *group)
{
    task_fnode *f, *tmp;

    if (!group)
        return;
    /* The finish list is walked below without the lock, which is gone by then, so the group must
       be out of use: the engine has been brought down, or the group was never published. */
    ive_lock_no_schedule_destroy(&group->lock);
    ive_thread_cond_destroy(&group->cond);
    list_for_each_entry_safe(f, tmp, &group->finish_list, list) {
        list_del(&f->list);
        os_mem_free(f);
    }
    group->u32FnodeNum = 0;
    ZV_OSAL_SYNC_atomic_destroy(&group->inflight);
    os_mem_free(group);
}

void ive_hal_deint(void)
{
    /* Nothing happens while the count is above 0, so zv_ive_remove clears it before calling. The
       task layer goes down before the core, the reverse of the order in zv_ive_dev_open. */
    if (ZV_OSAL_SYNC_atomic_read(&g_ive_cnt) != 0)
        return;
    ZV_OSAL_SYNC_atomic_set(&g_ive_inited, 0);
    ive_task_deinit();
    ive_core_deinit();
}

static int zv_ive_dev_open(ZV_OSAL_FILE_T *file)
{
    ive_task_group *group;
    int tgid = ZV_OSAL_get_current_tgid();

    ive_lock_schedule_lock(&g_ive_init_lock);
    /* A file that is not the first joins the running group; if its process record cannot be made,
       its count is taken back. */
    if (ZV_OSAL_SYNC_atomic_inc_return(&g_ive_cnt) != 1) {
        if (proc_files_add(tgid)) {
            IVE_ERR("Os mem malloc failed!");
            ZV_OSAL_SYNC_atomic_dec(&g_ive_cnt);
            ive_lock_schedule_unlock(&g_ive_init_lock);
            return -1;
        }
        file->private_data = g_task_group;
        ive_lock_schedule_unlock(&g_ive_init_lock);
        return 0;
    }
    group = (ive_task_group *)os_mem_malloc(sizeof(*group));
    /* The || keeps proc_files_add from running when the group could not be allocated, so a failure
       leaves no process record behind. */
    if (!group || proc_files_add(tgid)) {
        IVE_ERR("Os mem malloc failed!");
        os_mem_free(group);
        ZV_OSAL_SYNC_atomic_set(&g_ive_cnt, 0);
        ive_lock_schedule_unlock(&g_ive_init_lock);
        return -1;
    }
    ive_mem_set(group, 0, sizeof(*group));
    ZV_OSAL_SYNC_atomic_init(&g_task_run_count);
    ZV_OSAL_SYNC_atomic_set(&g_task_run_count, 0);
    ZV_OSAL_SYNC_atomic_init(&group->inflight);
    ZV_OSAL_SYNC_atomic_set(&group->inflight, 0);
    ive_lock_no_schedule_init(&group->lock);
    ive_thread_cond_init(&group->cond);
    INIT_LIST_HEAD(&group->finish_list);
    group->u32FnodeNum = 0;
    /* The group is still private here. Each failure undoes the steps before it, and the count
       falls back to 0 so that the next open starts afresh. */
    if (ive_core_init()) {
        ive_group_free(group);
        proc_files_clear();
        ZV_OSAL_SYNC_atomic_dec(&g_ive_cnt);
        ive_lock_schedule_unlock(&g_ive_init_lock);
        return -1;
    }
    if (ive_task_init()) {
        ive_core_deinit();
        ive_group_free(group);
        proc_files_clear();
        ZV_OSAL_SYNC_atomic_dec(&g_ive_cnt);
        ive_lock_schedule_unlock(&g_ive_init_lock);
        return -1;
    }
    /* The group is published only now, with both layers up. */
    g_task_group = group;
    g_query_timeout_cnt = 0;
    ZV_OSAL_SYNC_atomic_set(&g_ive_inited, 1);
    file->private_data = group;
    ive_lock_schedule_unlock(&g_ive_init_lock);
    return 0;
}

static int zv_ive_dev_release(ZV_OSAL_FILE_T *file)
{
    ive_task_group *group = (ive_task_group *)file->private_data;
    int tgid = ZV_OSAL_get_current_tgid();
    int last_of_process;

    ive_lock_schedule_lock(&g_ive_init_lock);
    file->private_data = NULL;
    if (!group || group != g_task_group) {
        /* a file that outlived a remove: the device is down already */
        ive_lock_schedule_unlock(&g_ive_init_lock);
        return group ? 0 : -1;
    }
    /* This runs before the device count is tested, because the process's own count must fall
       whether or not other files stay open. */
    last_of_process = proc_files_remove(tgid);
    if (ZV_OSAL_SYNC_atomic_dec_return(&g_ive_cnt) != 0) {
        /* nobody else may see this process's finish records: they go, with their admissions */
        if (last_of_process)
            ive_task_group_drop_process(group, tgid);
        ive_lock_schedule_unlock(&g_ive_init_lock);
        return 0;
    }
    /* The count is 0 here, so ive_hal_deint goes through. The engine is down before the group,
       with its lock and list, is freed. */
    ive_hal_deint();
    ive_group_free(group);
    g_task_group = NULL;
    proc_files_clear();
    ZV_OSAL_SYNC_atomic_destroy(&g_task_run_count);
    ive_lock_schedule_unlock(&g_ive_init_lock);
    return 0;
}

static long zv_ive_dev_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file)
{
    ive_task_group *group = (ive_task_group *)file->private_data;
    void __user *user = (void __user *)arg;
    u32 nr = cmd & 0xFF, ret;
    int submitted = 0;

    /* The number is bounded before it indexes the table. The whole command must then match, so a
       wrong size, type or direction is refused as well: DMA is 0xC0684900, the query 0xC0104916.
       -22 is Linux's -EINVAL. */
    if (nr > IVE_CMD_QUERY || cmd != IVE_IOC(nr, ive_desc_shape_table[nr].u32Size)) {
        IVE_ERR("Unsupported cmd %d!", (int)cmd);
        return -22;
    }
    if (!group || group != g_task_group) {
        IVE_ERR("Invalid task_group!");
        return (long)(s32)ZV_ERR_IVE_ILLEGAL_PARAM;
    }
    /* A query takes no admission: it has to work when all 128 are in use, for it is the call that
       can release a finish record. */
    if (nr == IVE_CMD_QUERY) {
        ive_query_desc q;

        if (ZV_OSAL_DEV_copy_from_user(&q, user, sizeof(q))) {
            IVE_ERR("Copy from user failed!");
            return (long)(s32)ZV_ERR_IVE_ILLEGAL_PARAM;
        }
        return (long)(s32)ive_task_query(group, &q, user, ZV_OSAL_get_current_tgid());
    }
    /* Test and count are one atomic step, so two callers cannot both take the last place. An
       answer of 127 admits the 128th task; 128 means full. */
    if (ive_arch_atomic_fetch_add_le(&g_task_run_count, 1, IVE_TASK_LIMIT) >= IVE_TASK_LIMIT) {
        IVE_ERR("task que full!");
        return (long)(s32)ZV_ERR_IVE_BUSY;
    }
    ret = _zv_ive_create_task(nr, user, group, &submitted);
    if (ret) {
        IVE_ERR("task create fail!");
        /* a submitted task keeps its admission with its finish record */
        if (!submitted)
            ZV_OSAL_SYNC_atomic_dec(&g_task_run_count);
    }
    return (long)(s32)ret;
}

static ZV_OSAL_FILEOPS_T zv_ive_fops = {
    .open = zv_ive_dev_open,
    .release = zv_ive_dev_release,
    .unlocked_ioctl = zv_ive_dev_ioctl,
};

/* A section's opening: a line feed and the title between dashes, 91 characters wide. */
static void title(void *s, int before, const char *text, int after)
{
    /* The precision cuts this string, so it must be at least as long as the widest run asked for,
       41. "IVE VERSION" has 11 characters, and 41 + 11 + 39 = 91. */
    static const char dashes[] = "------------------------------------------------";

    ZV_OSAL_DBG_seq_printf(s, "\n%.*s%s%.*s\n", before, dashes, text, after, dashes);
}

static int zv_ive_proc_read(ZV_OSAL_PROC_ENTRY_T *entry)
{
    /* The invoke counters are printed under these names by the same index, so the order must
       follow enum ive_op. */
    static const char *const names[IVE_OP_NUM] = {"DMA",    "Add",   "Sub",   "And",    "Or",     "Xor",
                                                  "MSE",    "HysEdge", "Canny", "CCL",  "Erode",  "Dilate",
                                                  "Filter", "Hist",  "EqualH", "Integ", "MagAng", "Sobel",
                                                  "GMM",    "GMM2",  "Thresh", "16To8"};
    /* Half-open ranges: operators 0-7, 8-15 and 16-21 make the three lines. */
    static const u32 rows[3][2] = {{0, 8}, {8, 16}, {16, 22}};
    ive_task_status st;
    ive_statis_info si;
    u32 inv[IVE_OP_NUM], r, i;
    void *s;
    int inited;

    if (!entry || !entry->seqfile)
        return -1;
    s = entry->seqfile;
    ive_mem_set(&st, 0, sizeof(st));
    ive_mem_set(&si, 0, sizeof(si));
    ive_mem_set(inv, 0, sizeof(inv));
    /* The figures are copied under the lock, so a release or remove cannot take the layers down
       meanwhile. Printing follows after the unlock. */
    ive_lock_schedule_lock(&g_ive_init_lock);
    inited = ZV_OSAL_SYNC_atomic_read(&g_ive_inited) == 1;
    if (inited) {
        ive_get_task_status(&st);
        ive_get_statis_info(&si);
        ive_op_invoke_times(inv);
    }
    ive_lock_schedule_unlock(&g_ive_init_lock);
    title(s, 41, "IVE VERSION", 39);
    ZV_OSAL_DBG_seq_printf(s, "%s\n", zenvra_module_version);
    title(s, 40, "IVE TASK INFO", 38);
    ZV_OSAL_DBG_seq_printf(s, "%-8s %-8s %-8s %-8s %-8s %-8s %-8s\n", "TskNum", "WaitNum", "TskFsh", "Hnd", "LastId",
                           "CurId", "LastInst");
    /* WaitNum is derived: 10 tasks with 7 finished show 3. With the device down, the headings
       stand without figures. */
    if (inited)
        ZV_OSAL_DBG_seq_printf(s, "%-8d %-8d %-8d %-8d %-8d %-8d %-8d\n", (int)st.u32TaskNum,
                               (int)(st.u32TaskNum - st.u32FinishNum), (int)st.u32FinishNum, (int)st.u32NextHandle,
                               (int)st.u32LastId, (int)st.u32CurId, (int)st.u32LastInst);
    title(s, 40, "IVE RUN INFO", 39);
    ZV_OSAL_DBG_seq_printf(s, "%-12s %-12s %-12s %-12s %-12s\n", "TotalIntCnt", "QtTOCnt", "CostTm", "MaxCostTm",
                           "MinCostTm");
    if (inited)
        ZV_OSAL_DBG_seq_printf(s, "%-12d %-12d %-12d %-12d %-12d\n", (int)si.u64TotalIntCnt,
                               (int)__atomic_load_n(&g_query_timeout_cnt, __ATOMIC_RELAXED), (int)si.u64CostTm,
                               (int)si.u64MaxCostTm, (int)si.u64MinCostTm);
    title(s, 38, "IVE INVOKE INFO", 38);
    for (r = 0; r < 3; ++r) {
        for (i = rows[r][0]; i < rows[r][1]; ++i)
            ZV_OSAL_DBG_seq_printf(s, i + 1 < rows[r][1] ? "%-8s " : "%-8s\n", names[i]);
        if (!inited)
            continue;
        for (i = rows[r][0]; i < rows[r][1]; ++i)
            ZV_OSAL_DBG_seq_printf(s, i + 1 < rows[r][1] ? "%-8d " : "%-8d\n", (int)inv[i]);
    }
    return 0;
}

/* ---- probe and remove ---- */

static void zv_ive_device_undo(int done)
{
    /* `done` is the number of probe steps that succeeded: 1 record, 2 mapping, 3 device, 4 clock,
       5 registration. They are undone from the last back, so 3 destroys the device, unmaps and
       frees, but leaves the clock alone. */
    if (done > 4)
        ZV_OSAL_DEV_device_unregister(g_ive_pdrv->dev);
    if (done > 3)
        ZV_OSAL_DEV_clk_disable(g_ive_pdrv->clk);
    if (done > 2)
        ZV_OSAL_DEV_destroydev(g_ive_pdrv->dev);
    if (done > 1)
        ive_io_unmap(g_ive_pdrv->base, 0);
    /* The record goes last, as the steps above read dev, clk and base through it. */
    if (done > 0) {
        os_mem_free(g_ive_pdrv);
        g_ive_pdrv = NULL;
    }
    IVE_ERR("IVE Driver Init Failed!");
}

static int zv_ive_device_init(ZV_OSAL_PLATFORM_DEVICE_T *pdev)
{
    ZV_OSAL_RESOURCE_T res;
    ZV_OSAL_CLK_T *clk;
    int irq, ret;

    /* Nothing is held yet, so there is nothing to undo; -19 is Linux's -ENODEV. */
    if (ZV_OSAL_DEV_platform_get_resource(pdev, ZV_OSAL_IORESOURCE_MEM, 0, &res) < 0 ||
        ZV_OSAL_DEV_resource_size(&res) < 0) {
        IVE_ERR("Get ive io resource failed!");
        IVE_ERR("IVE Driver Init Failed!");
        return -19;
    }
    irq = ZV_OSAL_DEV_platform_get_irq(pdev, 0);
    if (irq < 0) {
        IVE_ERR("Find ive irq [%d] failed!", irq);
        zv_ive_device_undo(0);
        return -1;
    }
    g_ive_pdrv = (ive_pdrv *)os_mem_malloc(sizeof(*g_ive_pdrv));
    if (!g_ive_pdrv) {
        IVE_ERR("Kmalloc failed!");
        zv_ive_device_undo(0);
        return -1;
    }
    ive_mem_set(g_ive_pdrv, 0, sizeof(*g_ive_pdrv));
    g_ive_pdrv->base = ZV_OSAL_DEV_ioremap(res.start, (unsigned long)ZV_OSAL_DEV_resource_size(&res));
    if (IS_ERR_OR_NULL(g_ive_pdrv->base)) {
        IVE_ERR("ioremap ive resource [%d] failed!", 0);
        g_ive_pdrv->base = NULL;
        zv_ive_device_undo(1);
        return -1;
    }
    g_ive_pdrv->irq = (u32)irq;
    g_ive_pdrv->dev = ZV_OSAL_DEV_createdev(ZV_IVE_DEV_NAME);
    if (!g_ive_pdrv->dev) {
        IVE_ERR("Create zv_ive device failed!");
        zv_ive_device_undo(2);
        return -1;
    }
    clk = ZV_OSAL_DEV_devm_clk_get(pdev, "core_clk");
    if (IS_ERR(clk)) {
        /* -517 is Linux's -EPROBE_DEFER, meaning the clock's provider is not ready yet, so it gets
           no message of its own. */
        if (PTR_ERR(clk) != -517)
            IVE_ERR("Get ive clock failed, ret = %d!", (int)PTR_ERR(clk));
        IVE_ERR("Clock enable failed!");
        zv_ive_device_undo(3);
        return -1;
    }
    g_ive_pdrv->clk = clk;
    ret = ZV_OSAL_DEV_clk_prepare_enable(clk);
    if (ret)
        IVE_ERR("Enable clock failed!");
    if (ret >= 0) {
        ret = ZV_OSAL_DEV_clk_set_rate(clk, IVE_CLK_RATE);
        if (ret)
            IVE_ERR("Set ive clock rate failed, ret = %d!", ret);
    }
    if (ret < 0) {
        IVE_ERR("Clock enable failed!");
        zv_ive_device_undo(3);
        return -1;
    }
    g_ive_pdrv->rst = ZV_OSAL_DEV_devm_reset_control_get_optional(pdev, "ive_rst", 0);
    /* The reset is optional: IS_ERR is false for NULL, so a NULL result passes this test. */
    if (IS_ERR(g_ive_pdrv->rst)) {
        IVE_ERR("Get ive reset failed!");
        g_ive_pdrv->rst = NULL;
        zv_ive_device_undo(4);
        return -1;
    }
    /* The engine is reset before the device is registered, while no file can be open on it. */
    if (ive_hw_reset(g_ive_pdrv)) {
        IVE_ERR("ive busy!");
        zv_ive_device_undo(4);
        return -1;
    }
    ive_strncpy(g_ive_pdrv->dev->name, ZV_IVE_DEV_NAME, ZV_OSAL_DEV_NAME_LEN - 1);
    g_ive_pdrv->dev->fops = &zv_ive_fops;
    ret = ZV_OSAL_DEV_device_register(g_ive_pdrv->dev);
    if (ret) {
        IVE_ERR("ZV_IVE register dev failed, ret=%d!", ret);
        zv_ive_device_undo(4);
        return -1;
    }
    g_ive_proc = ZV_OSAL_DBG_create_proc_entry(IVE_PROC_NAME, NULL);
    if (!g_ive_proc) {
        IVE_ERR("Proc create %s failed!", IVE_PROC_NAME);
        zv_ive_device_undo(5);
        return -1;
    }
    g_ive_proc->read = zv_ive_proc_read;
    /* The proc entry is not one of the steps zv_ive_device_undo counts, so a failure here removes
       it by hand before undoing all five. */
    ret = ZV_OSAL_DEV_bwlimiter_register_with_clk(IVE_BWLIMITER_ID, clk);
    if (ret) {
        IVE_ERR("Bwlimiter_register failed, ret=%d!", ret);
        ZV_OSAL_DBG_remove_proc_entry(IVE_PROC_NAME, NULL);
        g_ive_proc = NULL;
        zv_ive_device_undo(5);
        return -1;
    }
    ZV_OSAL_SYNC_atomic_init(&g_ive_cnt);
    ZV_OSAL_SYNC_atomic_set(&g_ive_cnt, 0);
    ZV_OSAL_SYNC_atomic_init(&g_ive_inited);
    ZV_OSAL_SYNC_atomic_set(&g_ive_inited, 0);
    ive_lock_schedule_init(&g_ive_init_lock, 0);
    IVE_INFO("IVE Driver (%s) Init Success!", zenvra_module_version);
    return 0;
}

static void zv_ive_device_cleanup(void)
{
    ZV_OSAL_SYNC_atomic_destroy(&g_ive_inited);
    ZV_OSAL_SYNC_atomic_destroy(&g_ive_cnt);
    ZV_OSAL_DBG_remove_proc_entry(IVE_PROC_NAME, NULL);
    g_ive_proc = NULL;
    /* The calls below take dev, clk and base from the record, so it is freed after them. */
    if (g_ive_pdrv) {
        ZV_OSAL_DEV_device_unregister(g_ive_pdrv->dev);
        ZV_OSAL_DEV_bwlimiter_unregister(IVE_BWLIMITER_ID, g_ive_pdrv->clk);
        ZV_OSAL_DEV_clk_disable(g_ive_pdrv->clk);
        ZV_OSAL_DEV_destroydev(g_ive_pdrv->dev);
        ive_io_unmap(g_ive_pdrv->base, 0);
        os_mem_free(g_ive_pdrv);
        g_ive_pdrv = NULL;
    }
    ive_lock_schedule_destroy(&g_ive_init_lock);
    IVE_INFO("IVE Driver (%s) Exit Success!", zenvra_module_version);
}

static int zv_ive_probe(ZV_OSAL_PLATFORM_DEVICE_T *pdev) { return zv_ive_device_init(pdev); }

static int zv_ive_remove(ZV_OSAL_PLATFORM_DEVICE_T *pdev)
{
    (void)pdev;
    ive_lock_schedule_lock(&g_ive_init_lock);
    /* At 0 the last release has already shut the engine down. Otherwise the count is forced to 0,
       because ive_hal_deint would return at once with files open. */
    if (ZV_OSAL_SYNC_atomic_read(&g_ive_cnt) > 0) {
        ZV_OSAL_SYNC_atomic_set(&g_ive_cnt, 0);
        ive_hal_deint();
        /* the task group of the files still open goes too: they find the device down */
        ive_group_free(g_task_group);
        /* The pointers kept by files still open no longer match: their ioctls are refused and
           their release returns 0 without following the pointer. */
        g_task_group = NULL;
        proc_files_clear();
        ZV_OSAL_SYNC_atomic_destroy(&g_task_run_count);
    }
    /* The lock must be released before the cleanup, which destroys it. */
    ive_lock_schedule_unlock(&g_ive_init_lock);
    zv_ive_device_cleanup();
    return 0;
}

/* The compatible string by which a device tree node is matched to this driver. */
static const ZV_OSAL_OF_DEVICE_ID_T zv_ive_of_match[] = {{"zenvra,zv-ive", NULL}, {"", NULL}};

static ZV_OSAL_PLATFORM_DRIVER_T zv_ive_driver = {
    .probe = zv_ive_probe,
    .remove = zv_ive_remove,
    .name = "zv_ive",
    .of_match_table = zv_ive_of_match,
};

static int zv_ive_drv_init(void)
{
    /* Loading only registers the driver. Clock, mapping and device come with the probe, the task
       and core layers with the first open. */
    int ret = ZV_OSAL_DEV_platform_driver_register(&zv_ive_driver);

    if (ret < 0)
        IVE_ERR("Register ive driver failed, ret = %d!", ret);
    return ret;
}

/* In Linux, unregistering a platform driver runs its remove for a bound device, so the teardown
   happens in zv_ive_remove. */
static void zv_ive_drv_exit(void) { ZV_OSAL_DEV_platform_driver_unregister(&zv_ive_driver); }

module_init(zv_ive_drv_init);
module_exit(zv_ive_drv_exit);
MODULE_LICENSE("GPL");
MODULE_VERSION("1.0");
MODULE_DESCRIPTION("zv_ive vision engine driver");
