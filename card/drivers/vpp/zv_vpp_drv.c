/* zv_vpp: the VPP row of the engine skeleton, its operation tables, file operations and the
 * platform driver. */
#include "zv_vpp_drv.h"

/* Ties one global engine_dev to the shared engine code. The operation tables carry no device
   argument, so small wrappers add &g_vppdev and forward the call. A constant descriptor supplies
   names, sizes, attribute offsets and hook functions. Module init only registers the platform
   driver; its probe then hands the descriptor, both operation tables and the file operations to
   eng_probe. Because the wrappers share the one g_vppdev, they can serve a single device only. */
engine_dev g_vppdev;
void *g_vpp_hr_timer;

static s32 zvvpp_wq_create(u32 pool_id) { return eng_wq_create_core(&g_vppdev, pool_id); }
static s32 zvvpp_wq_destroy(u32 wq) { return eng_wq_destroy_core(&g_vppdev, wq); }
static s32 zvvpp_wq_attr_set(u32 wq, const ZV_IVPS_FILTER_T *f) { return eng_wq_attr_set(&g_vppdev, wq, f); }
static s32 zvvpp_wq_attr_set_ext(u32 wq, const ivps_grp_attr_ext *a) { return eng_wq_attr_set_ext(&g_vppdev, wq, a); }
static s32 zvvpp_chn_attr_set_inter(u32 wq, const ivps_chn_inter *m) { return eng_chn_attr_set_inter(&g_vppdev, wq, m); }
static s32 zvvpp_link_set(u32 wq, const ivps_link_cfg *cfg) { return eng_link_set(&g_vppdev, wq, cfg); }
static s32 zvvpp_wq_sendframe(u32 wq, ivps_frame *f) { return eng_wq_sendframe(&g_vppdev, wq, f); }
static s32 zvvpp_get_frame(u32 wq, ivps_frame_block *out) { return eng_get_frame(&g_vppdev, wq, out); }
static s32 zvvpp_fifodepth_set(u32 wq, u8 depth) { return eng_fifodepth_set(&g_vppdev, wq, depth); }
static s32 zvvpp_infifo_probe(u32 wq) { return eng_infifo_probe(&g_vppdev, wq); }
static s32 zvvpp_runtime_suspend(u32 wq, u8 flag) { return eng_runtime_suspend(&g_vppdev, wq, flag); }
/* Hardware channels live in the VPP's own attribute record, so both channel setters go to this
   driver's job code and not to a generic eng_ function. */
static s32 zvvpp_wq_chn_attr_set(u32 wq, u32 chn, const ZV_IVPS_FILTER_T *f) {
    return vpp_wq_chn_attr_set(&g_vppdev, wq, chn, f);
}
static s32 zvvpp_wq_chn_attr_set_ext(u32 wq, u32 chn, const ivps_grp_attr_ext *a) {
    return vpp_wq_chn_attr_set_ext(&g_vppdev, wq, chn, a);
}

/* Entries without a wrapper above are VPP functions whose signature already fits the slot.
   wq_destroy_prepare stays NULL because this engine supplies no step ahead of the destroy. */
static const zv_ivps_dev_ops g_vppdev_ops = {
    .wq_create = zvvpp_wq_create,
    .wq_destroy_prepare = NULL,
    .wq_destroy = zvvpp_wq_destroy,
    .filter_attr_check = zvvpp_filter_attr_check,
    .wq_attr_set = zvvpp_wq_attr_set,
    .wq_attr_set_ext = zvvpp_wq_attr_set_ext,
    .chn_attr_set_inter = zvvpp_chn_attr_set_inter,
    .link_set = zvvpp_link_set,
    .wq_sendframe = zvvpp_wq_sendframe,
    .get_frame = zvvpp_get_frame,
    .fifodepth_set = zvvpp_fifodepth_set,
    .infifo_probe = zvvpp_infifo_probe,
    .rgn_map_to_hw_cfg = zvvpp_rgn_map_to_hw_cfg,
    .runtime_suspend = zvvpp_runtime_suspend,
    .wq_chn_attr_set = zvvpp_wq_chn_attr_set,
    .wq_chn_attr_set_ext = zvvpp_wq_chn_attr_set_ext,
    .chn_filter_attr_check = zvvpp_chn_filter_attr_check,
    .chn_rgn_map_to_hw_cfg = zvvpp_chn_rgn_map_to_hw_cfg,
    .chn_disable_rgn_config = zvvpp_chn_disable_rgn_config,
};

static s32 zvvpp_wq_used_cnt(void) { return eng_wq_used_cnt(&g_vppdev); }
static s32 zvvpp_wq_sts(u32 wq) { return eng_wq_sts(&g_vppdev, wq); }
static s32 zvvpp_infifo_used_num(u32 wq) { return eng_infifo_used_num(&g_vppdev, wq); }
static s32 zvvpp_outfifo_used_num(u32 wq) { return eng_outfifo_used_num(&g_vppdev, wq); }
static s32 zvvpp_statistic_get(u32 wq, ivps_wq_statistic *out) { return eng_statistic_get(&g_vppdev, wq, out); }
static s32 zvvpp_refcnt(u32 wq) { return eng_refcnt(&g_vppdev, wq); }
static s32 zvvpp_dev_info(ivps_engine_dev_info *info) { return eng_dev_info(&g_vppdev, info); }
static s32 zvvpp_wq_used_mode(u32 wq) { return eng_wq_used_mode(&g_vppdev, wq); }
static s32 zvvpp_scale_algo_get(u32 *out) { return eng_scale_algo_get(&g_vppdev, out); }

/* get_meshtable is NULL since the driver has no such table to report. */
static const zv_ivps_proc_ops g_vppproc_ops = {
    .wq_used_cnt = zvvpp_wq_used_cnt,
    .wq_sts = zvvpp_wq_sts,
    .infifo_used_num = zvvpp_infifo_used_num,
    .outfifo_used_num = zvvpp_outfifo_used_num,
    .statistic_get = zvvpp_statistic_get,
    .refcnt = zvvpp_refcnt,
    .get_meshtable = NULL,
    .dev_info = zvvpp_dev_info,
    .wq_used_mode = zvvpp_wq_used_mode,
    .scale_algo_get = zvvpp_scale_algo_get,
};

static int vpp_open(ZV_OSAL_FILE_T *file) { return eng_open(&g_vppdev, file); }
static int vpp_release(ZV_OSAL_FILE_T *file) { return eng_release(&g_vppdev, file); }
static long vpp_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    return eng_ioctl(&g_vppdev, cmd, arg, file);
}
/* The file position is dropped: the result depends on the device and the file object, not on an
   offset. */
static int vpp_read(char __user *buf, int size, long *pos, ZV_OSAL_FILE_T *file) {
    (void)pos;
    return eng_read(&g_vppdev, buf, size, file);
}
/* Discards the data but reports the full size, so a caller sees a complete write and doesn't retry
   the rest. */
static int vpp_write(const char __user *buf, int size, long *pos, ZV_OSAL_FILE_T *file) {
    (void)buf;
    (void)pos;
    (void)file;
    return size;
}
static unsigned int vpp_poll(ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file) { return eng_poll(&g_vppdev, table, file); }

static ZV_OSAL_FILEOPS_T vpp_fops = {
    .open = vpp_open,
    .release = vpp_release,
    .unlocked_ioctl = vpp_ioctl,
    .read = vpp_read,
    .write = vpp_write,
    .poll = vpp_poll,
    .mmap = NULL,
};

/* Only freq matters here; a hint passed in flags has no effect. */
static int vpp_freq_target(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq, u32 flags) {
    (void)pdev;
    (void)flags;
    return eng_freq_target(&g_vppdev, freq);
}
static int vpp_get_cur_freq(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned long *freq) {
    (void)pdev;
    return eng_get_cur_freq(&g_vppdev, freq);
}

/* The offsetof entries let the shared code reach fields of vpp_wq_attr without knowing that type,
   so moving a field there needs no change here. Some values depend on each other: cmd_size is
   cmd_entries times the 8 bytes of a vpp_cmd (0x3800 * 8 = 0x1C000), and reset_num matches the
   five reset lines that vpp_hw_reset walks. engine_id is the index probe tests in p_ivps_dev_ops. */
static const engine_desc s_vpp_desc = {
    .name = "vpp",
    .tag = "VPP",
    .mod_id = VPP_MOD_ID,
    .engine_id = 3,
    .drv_name = "vpp_dev",
    .compatible = "zenvra, vpp-dev",
    .node_prefix = "ivps_vpp",
    .node_num = 8,
    .core_wq_first = 8,
    .version = "[Zenvra version]: zv_vpp V3.0.2_20250326120000 Mar 26 2025 12:00:00",
    .reset_fmt = "vpp%d_rst",
    .reset_num = 5,
    .reset_assert_mask = 1u << 3,
    .clk_fmt = "clk_vpp%d",
    .clk_num = 5,
    .core_clk = 4,
    .limiter_id = 29,
    .reg_name = "vpp",
    .reg_size = VPP_REG_SIZE,
    .bus_phys = VPP_BUS_PHYS,
    .bus_size = 32,
    .irq_index = 0,
    .irq_flags = 0x2000,
    .irq_name = "vpp",
    .cmd_name = "VPP_DEV",
    .cmd_size = 0x1C000,
    .cmd_entries = 0x3800,
    .mode3_name = "VPP_CMODE3",
    .mode3_size = 512,
    .mode3_cpu_name = "VPP_CMODE3_CPU",
    .mode3_cpu_size = 16,
    .fbc_id = 2,
    .attr_size = sizeof(vpp_wq_attr),
    .attr_out_off = offsetof(vpp_wq_attr, out),
    .attr_frc_off = offsetof(vpp_wq_attr, frc),
    .attr_ufrc_off = offsetof(vpp_wq_attr, user_frc),
    .attr_aspect_off = offsetof(vpp_wq_attr, aspect_mode),
    .aspect_max_w = 16384,
    .hw_init = vpp_hw_init,
    .irq = vpp_irq,
    .frame_check = vpp_para_validity_check,
    .filter_check = vpp_filter_validity_check,
    .attr_check = vpp_attr_set_check,
    .user_frame_check = vpp_user_frame_check,
    .wq_frame_check = vpp_wq_frame_check,
    .oldest_first = 0,
    .fault_bits = VPP_IRQ_FAULT,
    .status_reg = VPP_REG_IRQ_STS,
    .filter_extra = vpp_filter_extra,
    .start = vpp_job_start,
    .outputs = vpp_job_outputs,
    .outputs_release = zv_vpp_block_decref,
    .hw_reset = vpp_hw_reset,
    .freq_target = vpp_freq_target,
    .get_cur_freq = vpp_get_cur_freq,
    .coef_changed = NULL,
    .cdma = 0,
    .ioctl = NULL,
    .ioctl_num = 0,
};

/* The core's registry; its loop-back test tables (zv_ivps test_engines=1) hold engine 3 then. */
extern const zv_ivps_dev_ops *p_ivps_dev_ops[IVPS_ENGINE_NUM];

/* A job's watchdog delay in ms; 0 keeps the built-in 300 ms (linked) and 1500 ms (user queues).
 * A loaded emulated card may need more. */
static int watchdog_ms;
/* Mode 0444 makes the parameter readable but not writable through sysfs, so the delay is fixed
   when the module loads. */
module_param(watchdog_ms, int, 0444);
MODULE_PARM_DESC(watchdog_ms, "Watchdog delay of a job in ms (0: 300 linked, 1500 user)");

static int vpp_probe(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    /* Slot 3 is this engine's row in the registry. If it is already filled, probing would put two
       servers on one slot, so it stops before touching the device; -16 is -EBUSY on Linux. */
    if (p_ivps_dev_ops[3]) {
        VPP_W("engine 3 is served by the core's test tables: vpp not probed\n");
        return -16;
    }
    s32 rc = eng_probe(&g_vppdev, &s_vpp_desc, pdev, &g_vppdev_ops, &g_vppproc_ops, &vpp_fops);
    /* Applied only after a successful probe. Zero and negative values both leave the built-in
       delays: 5000 is stored as 5000, -1 changes nothing. */
    if (rc == 0 && watchdog_ms > 0) g_vppdev.watchdog_ms = (u32)watchdog_ms;
    g_vpp_hr_timer = g_vppdev.retry_timer;
    return rc;
}

/* The remove result is kept and returned after the global timer pointer is cleared, so that
   pointer doesn't outlive the device it was taken from. */
static int vpp_remove(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    (void)pdev;
    s32 rc = eng_remove(&g_vppdev);
    g_vpp_hr_timer = NULL;
    return rc;
}

/* The compatible string must stay equal to the one in s_vpp_desc, and the driver name below equal
   to its drv_name. */
static const ZV_OSAL_OF_DEVICE_ID_T vpp_of_match[] = {{"zenvra, vpp-dev", NULL}, {"", NULL}};

static ZV_OSAL_PLATFORM_DRIVER_T vpp_driver = {
    .probe = vpp_probe,
    .remove = vpp_remove,
    .name = "vpp_dev",
    .of_match_table = vpp_of_match,
};

/* Returns the registration result, so a failed registration also fails the module load. */
static int vpp_module_init(void) { return ZV_OSAL_DEV_platform_driver_register(&vpp_driver); }
static void vpp_module_exit(void) { ZV_OSAL_DEV_platform_driver_unregister(&vpp_driver); }

module_init(vpp_module_init);
module_exit(vpp_module_exit);
/* modprobe loads these modules first; insmod ignores the hint, and then the symbols used from
   them, such as p_ivps_dev_ops, must already be present. */
MODULE_SOFTDEP("pre: zv_sys zv_cmm zv_pool zv_base zv_ivps");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_vpp image engine driver");
