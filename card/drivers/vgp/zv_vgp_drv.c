/* zv_vgp: the VGP row of the engine skeleton, its four register windows, the hard interrupt, the
 * operation tables, file operations and the platform driver "zenvra, vgp-dev". */
#include "zv_vgp_drv.h"

/* Ties the shared engine skeleton to the VGP hardware: a descriptor of names, sizes and hooks goes
   to eng_probe with three operation tables, whose wrappers pass g_vgpdev on to the skeleton. A job
   starts through vgp_start_hook and ends in vgp_irq, which saves the status and wakes the
   interrupt thread; vgp_hw_stop is the forced end. g_vgpdev holds the skeleton's state, g_vgp the
   register windows, command queue and command clock. Probe brings up the engine before the command
   clock, and removal takes down the engine, then the clock, then the windows. */
engine_dev g_vgpdev;

/* Indexed by window number; entries 1 and up are the resource names that vgp_windows_map looks up,
   so their order must follow the VGP_W_ values. */
static const char *const k_win_name[VGP_W_NUM] = {"vgp", "vgp_mm_glb", "vgp_mm_sys_config", "vgp_mm_sys_clk_rst"};

static void vgp_windows_unmap(void) {
    /* Starts at 1 because slot 0 is the engine window, which is not unmapped here. Clearing each
       slot keeps a repeated call from unmapping twice and lets a later map start afresh. */
    for (u32 w = 1; w < VGP_W_NUM; w++) {
        if (g_vgp.win[w]) ZV_OSAL_DEV_iounmap(g_vgp.win[w]);
        g_vgp.win[w] = NULL;
    }
    g_vgp.win[VGP_W_ENG] = NULL; /* the skeleton's */
}

/* The engine window is the skeleton's; the other three are mapped here, once. */
static s32 vgp_windows_map(engine_dev *dev) {
    g_vgp.win[VGP_W_ENG] = dev->regs;
    g_vgp.win_phys[VGP_W_ENG] = dev->reg_phys;
    for (u32 w = 1; w < VGP_W_NUM; w++) {
        /* A slot that is already filled is kept, so calling this again does not leak a second
           mapping. */
        if (g_vgp.win[w]) continue;
        ZV_OSAL_RESOURCE_T res;
        if (ZV_OSAL_DEV_platform_get_resource_byname(dev->pdev, ZV_OSAL_IORESOURCE_MEM, k_win_name[w], &res)) {
            VGP_E("ZV_OSAL_DEV_platform_get_resource_byname failed!\n");
            return -22;
        }
        g_vgp.win_phys[w] = res.start;
        /* The mapped length is VGP_WIN_SIZE, whatever length the resource itself reports. */
        g_vgp.win[w] = ZV_OSAL_DEV_ioremap(res.start, VGP_WIN_SIZE);
        if (!g_vgp.win[w]) {
            if (w == VGP_W_GLB) VGP_E("fail to ioremap mm_glb_addr [%d]\n", -12);
            else if (w == VGP_W_SYS) VGP_E("fail to ioremap mm_sys_config_addr [%d]\n", -12);
            else VGP_E("fail to ioremap mm_sys_clk_rst_addr [%d]\n", -12);
            return -12;
        }
    }
    return 0;
}

static void vgp_hw_init(engine_dev *dev) {
    /* Mapping is skipped when the GLB window is present, so a repeated call just takes up the
       command buffer again and reruns vgpdev_init. */
    if (!g_vgp.win[VGP_W_GLB] && vgp_windows_map(dev)) return;
    /* the command lists live in the skeleton's command buffer (allocated with the first work
     * queue); the cursor is set by each job */
    g_vgp.q.buf = (u32 *)dev->cmd_virt;
    g_vgp.q.phys = dev->cmd_phys;
    vgpdev_init();
}

/* Status read, saved and cleared under `lock`: the watchdog's stop clears it under the same lock,
 * so an interrupt is either seen by the watchdog as the job's end or finds no status. */
static int vgp_irq(engine_dev *dev) {
    u8 __iomem *sys = (u8 __iomem *)g_vgp.win[VGP_W_SYS];
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    /* With no system window mapped the status counts as 0 and the interrupt ends without waking
       the thread. */
    u32 sts = sys ? readl(sys + VGP_SYS_INT_STS) : 0;
    if (!(sts & 1u)) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        return ZV_OSAL_IRQ_HANDLED;
    }
    /* The status has to be saved before vgpdev_int_clr wipes it from the hardware; the thread that
       is woken afterwards has only this copy. */
    dev->irq_status = sts;
    VGP_D("***** vgp_irq ****  enter\n");
    VGP_D("%s vgp irq is 0x%x start:%d\n", __func__, sts, dev->started);
    vgpdev_int_clr();
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    VGP_D("vgp irq end\n");
    return ZV_OSAL_IRQ_WAKE_THREAD;
}

/* The watchdog's stop: the command DMA cleared, the engine stopped and, once idle, reset; then a
 * status the job's end left is cleared (under `lock`, see vgp_irq). */
static s32 vgp_hw_stop(engine_dev *dev) {
    /* When the reset fails, the status is left as it is and the caller gets -1. */
    if (vgpdev_nice_reset(dev)) return -1;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    vgpdev_int_clr();
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    return 0;
}

static s32 vgp_start_hook(engine_dev *dev, engine_wq *wq) {
    /* the command buffer comes with the first work queue: take it up if it came after probe */
    if (!g_vgp.q.buf || g_vgp.q.buf != (u32 *)dev->cmd_virt) {
        g_vgp.q.buf = (u32 *)dev->cmd_virt;
        g_vgp.q.phys = dev->cmd_phys;
    }
    /* All three buffers are checked before vgp_job_start, so a missing one ends the job start with
       VGP_ERR_PARAM before any command is built. */
    if (!g_vgp.q.buf || !dev->mode3_virt || !dev->mode3_cpu_virt) {
        VGP_E("vgp command buffers are missing\n");
        return VGP_ERR_PARAM;
    }
    return vgp_job_start(dev, wq);
}

/* The operation tables carry only a queue number, while the skeleton's functions want the device
   first; these wrappers supply g_vgpdev. */
static s32 zvvgp_wq_create(u32 pool_id) { return eng_wq_create_core(&g_vgpdev, pool_id); }
static s32 zvvgp_wq_destroy(u32 wq) { return eng_wq_destroy_core(&g_vgpdev, wq); }
static s32 zvvgp_wq_attr_set(u32 wq, const ZV_IVPS_FILTER_T *f) { return eng_wq_attr_set(&g_vgpdev, wq, f); }
static s32 zvvgp_wq_attr_set_ext(u32 wq, const ivps_grp_attr_ext *a) { return eng_wq_attr_set_ext(&g_vgpdev, wq, a); }
static s32 zvvgp_chn_attr_set_inter(u32 wq, const ivps_chn_inter *m) { return eng_chn_attr_set_inter(&g_vgpdev, wq, m); }
static s32 zvvgp_link_set(u32 wq, const ivps_link_cfg *cfg) { return eng_link_set(&g_vgpdev, wq, cfg); }
static s32 zvvgp_wq_sendframe(u32 wq, ivps_frame *f) { return eng_wq_sendframe(&g_vgpdev, wq, f); }
static s32 zvvgp_get_frame(u32 wq, ivps_frame_block *out) { return eng_get_frame(&g_vgpdev, wq, out); }
static s32 zvvgp_fifodepth_set(u32 wq, u8 depth) { return eng_fifodepth_set(&g_vgpdev, wq, depth); }
static s32 zvvgp_infifo_probe(u32 wq) { return eng_infifo_probe(&g_vgpdev, wq); }
static s32 zvvgp_runtime_suspend(u32 wq, u8 flag) { return eng_runtime_suspend(&g_vgpdev, wq, flag); }

/* filter_attr_check and rgn_map_to_hw_cfg go to VGP functions directly, without a skeleton wrapper
   from this group. The per-channel entries stay NULL, apart from chn_attr_set_inter. */
static const zv_ivps_dev_ops g_vgpdev_ops = {
    .wq_create = zvvgp_wq_create,
    .wq_destroy_prepare = NULL,
    .wq_destroy = zvvgp_wq_destroy,
    .filter_attr_check = zvvgp_filter_attr_check,
    .wq_attr_set = zvvgp_wq_attr_set,
    .wq_attr_set_ext = zvvgp_wq_attr_set_ext,
    .chn_attr_set_inter = zvvgp_chn_attr_set_inter,
    .link_set = zvvgp_link_set,
    .wq_sendframe = zvvgp_wq_sendframe,
    .get_frame = zvvgp_get_frame,
    .fifodepth_set = zvvgp_fifodepth_set,
    .infifo_probe = zvvgp_infifo_probe,
    .rgn_map_to_hw_cfg = zvvgp_rgn_map_to_hw_cfg,
    .runtime_suspend = zvvgp_runtime_suspend,
    .wq_chn_attr_set = NULL,
    .wq_chn_attr_set_ext = NULL,
    .chn_filter_attr_check = NULL,
    .chn_rgn_map_to_hw_cfg = NULL,
    .chn_disable_rgn_config = NULL,
};

static s32 zvvgp_wq_used_cnt(void) { return eng_wq_used_cnt(&g_vgpdev); }
static s32 zvvgp_wq_sts(u32 wq) { return eng_wq_sts(&g_vgpdev, wq); }
static s32 zvvgp_infifo_used_num(u32 wq) { return eng_infifo_used_num(&g_vgpdev, wq); }
static s32 zvvgp_outfifo_used_num(u32 wq) { return eng_outfifo_used_num(&g_vgpdev, wq); }
static s32 zvvgp_statistic_get(u32 wq, ivps_wq_statistic *out) { return eng_statistic_get(&g_vgpdev, wq, out); }
static s32 zvvgp_refcnt(u32 wq) { return eng_refcnt(&g_vgpdev, wq); }
static s32 zvvgp_dev_info(ivps_engine_dev_info *info) { return eng_dev_info(&g_vgpdev, info); }
static s32 zvvgp_wq_used_mode(u32 wq) { return eng_wq_used_mode(&g_vgpdev, wq); }
static s32 zvvgp_scale_algo_get(u32 *out) { return eng_scale_algo_get(&g_vgpdev, out); }

/* These queries work on the same g_vgpdev as g_vgpdev_ops, so they report the state those
   operations change. */
static const zv_ivps_proc_ops g_vgpproc_ops = {
    .wq_used_cnt = zvvgp_wq_used_cnt,
    .wq_sts = zvvgp_wq_sts,
    .infifo_used_num = zvvgp_infifo_used_num,
    .outfifo_used_num = zvvgp_outfifo_used_num,
    .statistic_get = zvvgp_statistic_get,
    .refcnt = zvvgp_refcnt,
    .get_meshtable = NULL,
    .dev_info = zvvgp_dev_info,
    .wq_used_mode = zvvgp_wq_used_mode,
    .scale_algo_get = zvvgp_scale_algo_get,
};

static int vgp_open(ZV_OSAL_FILE_T *file) { return eng_open(&g_vgpdev, file); }
static int vgp_release(ZV_OSAL_FILE_T *file) { return eng_release(&g_vgpdev, file); }
static long vgp_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    return eng_ioctl(&g_vgpdev, cmd, arg, file);
}
/* The file position is neither used nor advanced; what a read returns is decided by eng_read from
   the file and size alone. */
static int vgp_read(char __user *buf, int size, long *pos, ZV_OSAL_FILE_T *file) {
    (void)pos;
    return eng_read(&g_vgpdev, buf, size, file);
}
/* The write operation stores nothing. */
static int vgp_write(const char __user *buf, int size, long *pos, ZV_OSAL_FILE_T *file) {
    (void)buf;
    (void)pos;
    (void)file;
    /* Reporting the full size makes the write look complete; a result of 0 could keep a user-space
       write loop retrying. */
    return size;
}
static unsigned int vgp_poll(ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file) { return eng_poll(&g_vgpdev, table, file); }

static ZV_OSAL_FILEOPS_T vgp_fops = {
    .open = vgp_open,
    .release = vgp_release,
    .unlocked_ioctl = vgp_ioctl,
    .read = vgp_read,
    .write = vgp_write,
    .poll = vgp_poll,
    .mmap = NULL,
};

static int vgp_freq_target(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq, u32 flags) {
    (void)pdev;
    (void)flags;
    return eng_freq_target(&g_vgpdev, freq);
}
static int vgp_get_cur_freq(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq) {
    (void)pdev;
    return eng_get_cur_freq(&g_vgpdev, freq);
}

/* The attr_ members tell the skeleton where to find the common parts inside vgp_wq_attr: outputs
   at 1120, rates at 2528, user rates at 2532, aspect at 2820. They come from offsetof, so they
   follow the structure by themselves. engine_id 4 is also the slot vgp_probe tests in
   p_ivps_dev_ops, and the two must stay equal. */
static const engine_desc s_vgp_desc = {
    .name = "vgp",
    .tag = "VGP",
    .mod_id = VGP_MOD_ID,
    .engine_id = 4,
    .drv_name = "vgp-dev",
    .compatible = "zenvra, vgp-dev",
    .node_prefix = "ivps_vgp",
    .node_num = 8,
    .core_wq_first = 8,
    .version = "[Zenvra version]: zv_vgp V3.0.2_20250326120000 Mar 26 2025 12:00:00",
    .reset_fmt = "vgp_rst%d",
    .reset_num = 2,
    .reset_assert_mask = 1u << 1,
    .clk_fmt = "clk_vgp",
    .clk_num = 1,
    .core_clk = 0,
    .limiter_id = 13,
    .reg_name = "vgp",
    .reg_size = VGP_WIN_SIZE,
    .irq_index = 0,
    .irq_flags = 0x80,
    .irq_name = "vgp",
    .cmd_name = "VGP_DEV",
    .cmd_size = VGP_CMD_BYTES,
    .cmd_entries = VGP_CMD_CAP,
    .mode3_name = "VGP_CMODE3",
    .mode3_size = 16u * VGP_CHAIN_DESC,
    .mode3_cpu_name = "VGP_CMODE3_CPU",
    .mode3_cpu_size = 16,
    .fbc_id = 3,
    .attr_size = sizeof(vgp_wq_attr),
    .attr_out_off = offsetof(vgp_wq_attr, out),
    .attr_frc_off = offsetof(vgp_wq_attr, frc_hi),
    .attr_ufrc_off = offsetof(vgp_wq_attr, user_frc_en),
    .attr_aspect_off = offsetof(vgp_wq_attr, aspect_mode),
    .aspect_max_w = 8192,
    .hw_init = vgp_hw_init,
    .irq = vgp_irq,
    .frame_check = vgp_para_validity_check,
    .filter_check = vgp_filter_validity_check,
    .attr_check = vgp_attr_set_check,
    .user_frame_check = vgp_user_frame_check,
    .wq_frame_check = vgp_wq_frame_check,
    .user_send_frc = 1,
    .overflow_warn = 1,
    .oldest_first = 1,
    .fault_bits = VGP_INT_FAULT,
    .status_reg = 0,
    .filter_extra = vgp_filter_extra,
    .start = vgp_start_hook,
    .outputs = vgp_job_outputs,
    .outputs_release = vgp_outputs_release,
    .hw_stop = vgp_hw_stop,
    .freq_target = vgp_freq_target,
    .get_cur_freq = vgp_get_cur_freq,
    .coef_changed = NULL,
    .cdma = 1,
    .ioctl = NULL,
    .ioctl_num = 0,
};

/* The core's registry; its loop-back test tables (zv_ivps test_engines=1) hold engine 4 then. */
extern const zv_ivps_dev_ops *p_ivps_dev_ops[IVPS_ENGINE_NUM];

/* A job's watchdog delay in ms; 0 keeps the built-in 300 ms (linked) and 1500 ms (user queues).
 * A loaded emulated card may need more. */
static int watchdog_ms;
/* Mode 0444 makes the value readable through sysfs but settable only at load time. vgp_probe
   copies it once and ignores zero and negative values. */
module_param(watchdog_ms, int, 0444);
MODULE_PARM_DESC(watchdog_ms, "Watchdog delay of a job in ms (0: 300 linked, 1500 user)");

/* "core_cmd_clk_vgp": the command port's clock, on after the core clock and off after it. */
static s32 vgp_cmd_clk_on(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    ZV_OSAL_CLK_T *c = ZV_OSAL_DEV_devm_clk_get(pdev, "core_cmd_clk_vgp");
    /* A failed lookup yields an encoded error pointer, not NULL, hence IS_ERR. The devm lookup is
       released with the device, so no path here puts the clock back. */
    if (IS_ERR(c)) {
        s32 rc = (s32)PTR_ERR(c);
        VGP_E("%s fail to get core_cmd_clk_vgp ret:[%d]\n", __func__, rc);
        return rc;
    }
    s32 rc = ZV_OSAL_DEV_clk_prepare_enable(c);
    if (rc) {
        VGP_E("%s fail to enable vgp clock [%d]\n", __func__, rc);
        return rc;
    }
    /* Recorded only after the enable succeeded, so vgp_cmd_clk_off never disables a clock that was
       not turned on. */
    g_vgp.cmd_clk = c;
    return 0;
}

static void vgp_cmd_clk_off(void) {
    if (g_vgp.cmd_clk) ZV_OSAL_DEV_clk_disable_unprepare(g_vgp.cmd_clk);
    g_vgp.cmd_clk = NULL;
}

static int vgp_probe(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    /* Tested before g_vgp is cleared or the skeleton is called, so a refusal with -16 leaves
       nothing to undo. */
    if (p_ivps_dev_ops[4]) {
        VGP_LOG(4, "W", "engine 4 is served by the core's test tables: vgp not probed\n");
        return -16;
    }
    /* Has to come before eng_probe, during which the hw_init hook fills the windows and the queue;
       clearing later would lose those mappings. */
    ZV_OSAL_LIB_memset(&g_vgp, 0, sizeof(g_vgp));
    s32 rc = eng_probe(&g_vgpdev, &s_vgp_desc, pdev, &g_vgpdev_ops, &g_vgpproc_ops, &vgp_fops);
    /* Applied after eng_probe has succeeded, so the override lands on a device that is already set
       up. */
    if (rc == 0 && watchdog_ms > 0) g_vgpdev.watchdog_ms = (u32)watchdog_ms;
    /* A GLB window still missing after eng_probe makes the whole probe fail with -12, and
       eng_remove first takes back what eng_probe set up. */
    if (rc == 0 && !g_vgp.win[VGP_W_GLB]) {
        VGP_E("reset vgp hw failed!\n");
        eng_remove(&g_vgpdev);
        rc = -12;
    }
    if (rc == 0) {
        rc = vgp_cmd_clk_on(pdev);
        if (rc) eng_remove(&g_vgpdev);
    }
    /* Shared by the failure paths above. It follows eng_remove, as the engine's hooks reach the
       hardware through these windows. */
    if (rc) vgp_windows_unmap();
    return rc;
}

static int vgp_remove(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    (void)pdev;
    /* The engine goes first because vgp_irq reads the status through the system window, which must
       stay mapped until the skeleton has let go of the device. The clock and the windows are
       released even when eng_remove reports an error, and that error is still returned. */
    s32 rc = eng_remove(&g_vgpdev);
    vgp_cmd_clk_off();
    vgp_windows_unmap();
    return rc;
}

/* The compatible string has to equal the device tree's, including the space after the comma;
   s_vgp_desc repeats it. */
static const ZV_OSAL_OF_DEVICE_ID_T vgp_of_match[] = {{"zenvra, vgp-dev", NULL}, {"", NULL}};

static ZV_OSAL_PLATFORM_DRIVER_T vgp_driver = {
    .probe = vgp_probe,
    .remove = vgp_remove,
    .name = "vgp-dev",
    .of_match_table = vgp_of_match,
};

static int vgp_module_init(void) { return ZV_OSAL_DEV_platform_driver_register(&vgp_driver); }
static void vgp_module_exit(void) { ZV_OSAL_DEV_platform_driver_unregister(&vgp_driver); }

module_init(vgp_module_init);
module_exit(vgp_module_exit);
/* A soft dependency only guides modprobe, which loads these modules first; insmod ignores it, and
   the core that exports p_ivps_dev_ops must then already be loaded. */
MODULE_SOFTDEP("pre: zv_sys zv_cmm zv_pool zv_base zv_ivps");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_vgp image engine driver");
