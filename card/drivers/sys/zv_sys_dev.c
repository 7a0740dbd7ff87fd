/* zv_sys: the platform driver, the time base and the "/dev/zv_sys" device. */
#include "zv_sys_internal.h"

#define ZV_TMR64_PHYS 0x4E09000ull
#define ZV_TMR64_SIZE 172
#define ZV_TMR64_CLOCK 24000000ull

static ZV_OSAL_DEV_T *g_sys_dev;
static ZV_OSAL_PROC_ENTRY_T *g_link_proc;
static void __iomem *g_tmr64_base;
static s64 pts_offset;
static ZV_OSAL_SYNC_atomic_t dev_open_count;

/* ---- time base ---- */

u64 zv_sys_get_pts(void) { return g_tmr64_base ? readq(g_tmr64_base) : 0; }

u64 zv_sys_convert_pts_to_us(u64 ticks) { return (ticks / 240) * 10 + ((ticks % 240) * 10) / 240; }

u64 zv_sys_get_current_us(void) { return zv_sys_convert_pts_to_us(zv_sys_get_pts() + (u64)pts_offset); }

s64 zv_tmr64_get_pts_offset(void) { return pts_offset; }

int zv_tmr64_reg32_read(u32 offset, u32 *value) {
    if (!value) {
        SYS_ERR("null pointer error.\n");
        return (int)ZV_ERR_SYS_TS_NULL_PTR;
    }
    *value = 0;
    /* A 32-bit register lies wholly inside the 172-byte window. */
    if (offset > ZV_TMR64_SIZE - sizeof(u32)) {
        SYS_ERR("invalid param 'offset' = 0x%x.\n", offset);
        return (int)ZV_ERR_SYS_TS_ILLEGAL_PARAM;
    }
    if (g_tmr64_base) *value = readl((u8 __iomem *)g_tmr64_base + offset);
    SYS_INFO("reg_value[0x%x] = 0x%x\n", offset, *value);
    return 0;
}

/* ---- device ---- */

static int zv_sys_dev_open(ZV_OSAL_FILE_T *file) {
    (void)file;
    if (ZV_OSAL_SYNC_atomic_read(&dev_open_count) == 0) zv_sys_pts_dump_file_open();
    ZV_OSAL_SYNC_atomic_inc(&dev_open_count);
    zv_link_user_open();
    SYS_INFO("dev_open_count=%d,current->pid=%d,current->tgid=%d\n", ZV_OSAL_SYNC_atomic_read(&dev_open_count),
             ZV_OSAL_get_current_pid(), ZV_OSAL_get_current_tgid());
    return 0;
}

static int zv_sys_dev_release(ZV_OSAL_FILE_T *file) {
    (void)file;
    zv_link_user_close();
    if (ZV_OSAL_SYNC_atomic_dec_return(&dev_open_count) > 0) {
        zv_link_force_cleanup_current_process_link_table();
        SYS_INFO("dev_open_count=%d,current->pid=%d, current->tgid=%d\n", ZV_OSAL_SYNC_atomic_read(&dev_open_count),
                 ZV_OSAL_get_current_pid(), ZV_OSAL_get_current_tgid());
    } else {
        zv_link_table_clear();
        zv_sys_pts_debug_trigger_last_dump();
        zv_sys_pts_dump_file_close();
    }
    return 0;
}

typedef long (*sys_ioctl_handler)(unsigned long arg);

static long ioc_set_pts_offset(unsigned long arg) {
    s64 value = 0;
    if (ZV_OSAL_DEV_copy_from_user(&value, (void __user *)arg, sizeof(value))) {
        SYS_ERR("copy from user fail\n");
        return -EFAULT;
    }
    pts_offset = value;
    return 0;
}

static long ioc_get_pts_offset(unsigned long arg) {
    s64 value = pts_offset;
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &value, sizeof(value))) {
        SYS_ERR("copy to user fail\n");
        return -EFAULT;
    }
    return 0;
}

static long ioc_get_tmr64_clock(unsigned long arg) {
    u64 clock = ZV_TMR64_CLOCK;
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &clock, sizeof(clock))) {
        SYS_ERR("copy to user fail\n");
        return -EFAULT;
    }
    return 0;
}

/* The link commands: the record in, the call, the record back (also after a failed call). */
static long link_command(unsigned int cmd, unsigned long arg) {
    sys_link_ioc_param p;
    long rc;
    if (ZV_OSAL_DEV_copy_from_user(&p, (void __user *)arg, sizeof(p))) return (long)(int)ZV_ERR_SYS_LINK_COPY_FROM_USER;
    switch (cmd) {
    case SYS_IOC_LINK:
        return zv_link_table_add(ZV_SYS_MOD_GRP(p.stSrc.enModId, p.stSrc.s32GrpId), (u32)p.stSrc.s32ChnId,
                                 ZV_SYS_MOD_GRP(p.stDst.enModId, p.stDst.s32GrpId), (u32)p.stDst.s32ChnId);
    case SYS_IOC_UNLINK:
        return zv_link_table_remove(ZV_SYS_MOD_GRP(p.stSrc.enModId, p.stSrc.s32GrpId), (u32)p.stSrc.s32ChnId,
                                    ZV_SYS_MOD_GRP(p.stDst.enModId, p.stDst.s32GrpId), (u32)p.stDst.s32ChnId);
    case SYS_IOC_GET_LINK_BY_DEST:
        rc = zv_link_caller_get_src_by_dst(ZV_SYS_MOD_GRP(p.stDst.enModId, p.stDst.s32GrpId), (u32)p.stDst.s32ChnId,
                                           &p.stSrc);
        break;
    case SYS_IOC_GET_LINK_BY_SRC:
        rc = zv_link_caller_get_dst_by_src(ZV_SYS_MOD_GRP(p.stSrc.enModId, p.stSrc.s32GrpId), (u32)p.stSrc.s32ChnId,
                                           &p.stDestInfo);
        break;
    default: /* SYS_IOC_QUERY_FIFO_STATUS */
        rc = zv_link_caller_query_fifo_status(ZV_SYS_MOD_GRP(p.stSrc.enModId, p.stSrc.s32GrpId),
                                              (u32)p.stSrc.s32ChnId, &p.stFifoStatus);
        break;
    }
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &p, sizeof(p))) return (long)(int)ZV_ERR_SYS_LINK_COPY_TO_USER;
    return rc;
}

static long ioc_link(unsigned long arg) { return link_command(SYS_IOC_LINK, arg); }
static long ioc_unlink(unsigned long arg) { return link_command(SYS_IOC_UNLINK, arg); }
static long ioc_link_by_dest(unsigned long arg) { return link_command(SYS_IOC_GET_LINK_BY_DEST, arg); }
static long ioc_link_by_src(unsigned long arg) { return link_command(SYS_IOC_GET_LINK_BY_SRC, arg); }
static long ioc_fifo_status(unsigned long arg) { return link_command(SYS_IOC_QUERY_FIFO_STATUS, arg); }

static int pts_param_in(unsigned long arg, sys_pts_ioc_param *p) {
    return ZV_OSAL_DEV_copy_from_user(p, (void __user *)arg, sizeof(*p)) ? -1 : 0;
}

static long ioc_alloc_pts(unsigned long arg) {
    sys_pts_ioc_param p;
    if (pts_param_in(arg, &p)) return (long)(int)ZV_ERR_SYS_TS_COPY;
    return zv_sys_alloc_pts_buffer(&p.stModInfo, p.u32BufNum);
}

static long ioc_free_pts(unsigned long arg) {
    sys_pts_ioc_param p;
    if (pts_param_in(arg, &p)) return (long)(int)ZV_ERR_SYS_TS_COPY;
    return zv_sys_free_pts_buffer(&p.stModInfo);
}

static long ioc_record_pts(unsigned long arg) {
    sys_pts_ioc_param p;
    if (pts_param_in(arg, &p)) return (long)(int)ZV_ERR_SYS_TS_COPY;
    return zv_sys_record_pts(&p.stModInfo, p.u64FrameId, p.u64SeqNum, p.u32BlockId, p.u32Index, p.u64TimeStamp);
}

static long ioc_dump_pts(unsigned long arg) {
    (void)arg;
    return zv_sys_dump_all_pts_buffer();
}

static const struct {
    unsigned int cmd;
    sys_ioctl_handler handler;
} g_sys_ioctls[] = {
    {SYS_IOC_SET_PTS_OFFSET, ioc_set_pts_offset},
    {SYS_IOC_GET_PTS_OFFSET, ioc_get_pts_offset},
    {SYS_IOC_GET_TMR64_CLOCK, ioc_get_tmr64_clock},
    {SYS_IOC_LINK, ioc_link},
    {SYS_IOC_UNLINK, ioc_unlink},
    {SYS_IOC_GET_LINK_BY_DEST, ioc_link_by_dest},
    {SYS_IOC_GET_LINK_BY_SRC, ioc_link_by_src},
    {SYS_IOC_QUERY_FIFO_STATUS, ioc_fifo_status},
    {SYS_IOC_ALLOC_PTS_BUFFER, ioc_alloc_pts},
    {SYS_IOC_FREE_PTS_BUFFER, ioc_free_pts},
    {SYS_IOC_RECORD_PTS, ioc_record_pts},
    {SYS_IOC_DUMP_ALL_PTS_BUFFER, ioc_dump_pts},
};

static long zv_sys_dev_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    unsigned int i;
    (void)file;
    for (i = 0; i < ARRAY_SIZE(g_sys_ioctls); i++)
        if (g_sys_ioctls[i].cmd == cmd) return g_sys_ioctls[i].handler(arg);
    /* An unknown command is refused, not reported as done. */
    SYS_ERR("unsupported cmd = %d\n", (int)cmd);
    return -ENOTTY;
}

static ZV_OSAL_FILEOPS_T zv_sys_fops = {
    .open = zv_sys_dev_open,
    .release = zv_sys_dev_release,
    .unlocked_ioctl = zv_sys_dev_ioctl,
};

static int zv_sys_dev_init(void) {
    int rc;
    g_sys_dev = ZV_OSAL_DEV_createdev("zv_sys");
    if (!g_sys_dev) {
        SYS_ERR("sys creat dev fail\n");
        SYS_ERR("create zv_sys device failed!\n");
        return -1;
    }
    g_sys_dev->fops = &zv_sys_fops;
    rc = ZV_OSAL_DEV_device_register(g_sys_dev);
    if (rc) {
        SYS_ERR("sys register dev fail, %x\n", rc);
        ZV_OSAL_DEV_destroydev(g_sys_dev);
        g_sys_dev = NULL;
        SYS_ERR("create zv_sys device failed!\n");
        return -1;
    }
    g_link_proc = ZV_OSAL_DBG_create_proc_entry("zv_proc/link_table", NULL);
    if (!g_link_proc) {
        SYS_ERR("proc create %s failed!\n", "zv_proc/link_table");
        goto fail_device;
    }
    g_link_proc->read = zv_link_table_proc_read;
    zv_link_table_init();
    pts_offset = 0;
    g_tmr64_base = ZV_OSAL_DEV_ioremap_nocache(ZV_TMR64_PHYS, ZV_TMR64_SIZE);
    if (!g_tmr64_base) {
        SYS_ERR("ioremap failed!\n");
        ZV_OSAL_DBG_remove_proc_entry("zv_proc/link_table", NULL);
        g_link_proc = NULL;
        goto fail_device;
    }
    ZV_OSAL_SYNC_atomic_init(&dev_open_count);
    ZV_OSAL_SYNC_atomic_set(&dev_open_count, 0);
    zv_sys_pts_debug_init();
    SYS_INFO("sys init success.\n");
    return 0;

fail_device:
    ZV_OSAL_DEV_device_unregister(g_sys_dev);
    ZV_OSAL_DEV_destroydev(g_sys_dev);
    g_sys_dev = NULL;
    return -1;
}

static void zv_sys_dev_remove(void) {
    if (g_sys_dev) {
        ZV_OSAL_DEV_device_unregister(g_sys_dev);
        ZV_OSAL_DEV_destroydev(g_sys_dev);
        g_sys_dev = NULL;
    }
    if (g_link_proc) {
        ZV_OSAL_DBG_remove_proc_entry("zv_proc/link_table", NULL);
        g_link_proc = NULL;
    }
    zv_link_table_deinit();
    if (g_tmr64_base) {
        ZV_OSAL_DEV_iounmap(g_tmr64_base);
        g_tmr64_base = NULL;
    }
    zv_sys_pts_debug_deinit();
    ZV_OSAL_SYNC_atomic_destroy(&dev_open_count);
    SYS_INFO("sys cleanup success.\n");
}

/* ---- platform driver ---- */

static int zv_sys_probe(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    (void)pdev;
    zv_sys_dev_init();
    return 0; /* the probe always reports success */
}

static int zv_sys_remove(ZV_OSAL_PLATFORM_DEVICE_T *pdev) {
    (void)pdev;
    zv_sys_dev_remove();
    return 0;
}

static const ZV_OSAL_OF_DEVICE_ID_T zv_sys_match[] = {
    {"zenvra,sys", NULL},
    {"", NULL},
};

static ZV_OSAL_PLATFORM_DRIVER_T zv_sys_driver = {
    .probe = zv_sys_probe,
    .remove = zv_sys_remove,
    .name = "zv_sys",
    .of_match_table = zv_sys_match,
};

static int __init zv_sys_module_init(void) {
    _zv_printk(ZV_ID_SYS, ZV_SYS_TAG, 6, "%s\n", ZV_SYS_VERSION_BANNER);
    return ZV_OSAL_DEV_platform_driver_register(&zv_sys_driver);
}

static void __exit zv_sys_module_exit(void) { ZV_OSAL_DEV_platform_driver_unregister(&zv_sys_driver); }

module_init(zv_sys_module_init);
module_exit(zv_sys_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_sys: link table and time base");
