/* zv_ivps: module start-up and exit, the engine registries, numbered character devices, the
 * state checks and the fifos every part uses. */
#include "zv_ivps_internal.h"

/* Brings the module up and down and holds the state its other parts share. Loading registers
   callbacks with the link and system modules, then creates the group devices, proc entries,
   regions and subfilters; a failing step jumps to a label that undoes the earlier ones in reverse.
   Engines publish their function tables in arrays indexed by engine id, which dispatch reads to
   reach them. Group operations are gated by a state check that only judges and never changes the
   state, and frames pass through small ring fifos guarded by a lock the caller supplies. */
ivps_grp_dev g_ivps_grp_dev;
/* Borrowed pointers, NULL where no engine is registered. The tables are not copied, so a
   registered table must stay valid until it is unregistered. */
const zv_ivps_dev_ops *p_ivps_dev_ops[IVPS_ENGINE_NUM];
const zv_ivps_proc_ops *p_ivps_proc_ops[IVPS_ENGINE_NUM];
u8 ivps_debug_info[2];
const char *const ivps_engine_names[10] = {"SUB", "TDP", "GDC", "VPP", "VGP", "IVE", "VO", "DSP", "VDSP", "NULL"};

/* Test tables registered as engines 1 and 3 (0 none): a setting of the emulated card for tests
 * that need engine paths without a hardware model. */
static int test_engines;
/* Mode 0444 lets the value be set at load time but not written through sysfs later, so start-up
   and exit take the same branch. */
module_param(test_engines, int, 0444);
MODULE_PARM_DESC(test_engines, "Register loop-back test tables as engines 1 and 3 (1) or not (0)");

static int ivps_pm_prepare(void) { return 0; }
int (*const zv_ivps_pmops_prepare)(void) = ivps_pm_prepare;

/* ---- link table locks: one per group; dispatch copies its destinations under it ---- */
static ZV_OSAL_SYNC_spinlock_t s_link_lock[IVPS_MAX_GRP];
/* The unsigned modulo keeps a bad index inside the array: -1 still picks an existing lock, perhaps
   one shared with a valid group. Being a spinlock, it must not be held across anything that
   sleeps. */
void ivps_link_read_lock(s32 grp) { ZV_OSAL_SYNC_spin_lock(&s_link_lock[(u32)grp % IVPS_MAX_GRP]); }
void ivps_link_read_unlock(s32 grp) { ZV_OSAL_SYNC_spin_unlock(&s_link_lock[(u32)grp % IVPS_MAX_GRP]); }
/* Readers and writers take the same lock, so readers exclude each other too, and taking the read
   lock twice in one thread would deadlock. */
void ivps_link_write_lock(s32 grp) { ivps_link_read_lock(grp); }
void ivps_link_write_unlock(s32 grp) { ivps_link_read_unlock(grp); }

/* ---- registries ---- */
s32 zv_ivps_dev_ops_register(s32 id, const zv_ivps_dev_ops *ops) {
    /* The id is signed here, so negative values need their own test before indexing. */
    if (id < 0 || id >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d\n", id);
        return IVPS_ERR_PARAM;
    }
    if (!ops) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    /* Registering an id again replaces the earlier table without an error. */
    p_ivps_dev_ops[id] = ops;
    return 0;
}

s32 zv_ivps_dev_ops_unregister(s32 id) {
    if (id < 0 || id >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d\n", id);
        return IVPS_ERR_PARAM;
    }
    p_ivps_dev_ops[id] = NULL;
    return 0;
}

s32 zv_ivps_proc_ops_register(u32 id, const zv_ivps_proc_ops *ops) {
    /* The id is unsigned, so a negative value passed in becomes huge and fails this one
       comparison. */
    if (id >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d\n", (s32)id);
        return IVPS_ERR_PARAM;
    }
    if (!ops) {
        IVPS_E("null pointer\n");
        return IVPS_ERR_NULL;
    }
    p_ivps_proc_ops[id] = ops;
    return 0;
}

s32 zv_ivps_proc_ops_unregister(u32 id) {
    if (id >= IVPS_ENGINE_NUM) {
        IVPS_W("Invalid engine id: %d\n", (s32)id);
        return IVPS_ERR_PARAM;
    }
    p_ivps_proc_ops[id] = NULL;
    return 0;
}

/* NULL stands for both an id out of range and an engine that is not registered; callers still have
   to test the slot they want. */
const zv_ivps_dev_ops *ivps_engine_ops(u32 engine) { return engine < IVPS_ENGINE_NUM ? p_ivps_dev_ops[engine] : NULL; }

/* ---- state checks ---- */
s32 ivps_status_check(s32 cur, s32 op, s32 id) {
    /* Returns 0 if op is allowed in state cur. The caller stores the new state itself afterwards,
       so check and change must be kept together by the caller. */
    IVPS_D("mod_id:%d cur_sts:%d proc:%d\n", id, cur, op);
    switch (op) {
    case IVPS_OP_CREATE:
        if (cur == IVPS_STS_INIT) break;
        if (cur == IVPS_STS_CREATED) {
            IVPS_E("[mod_id:%d] has already create error: cur_sts:%d\n", id, cur);
            return IVPS_ERR_EXIST;
        }
        IVPS_D("create Repetitive :mod_id:%d cur_sts:%d\n", id, cur);
        return IVPS_ERR_STATE;
    case IVPS_OP_START:
        /* A group may start again after a stop or a reset, but a second start while running is
           reported as busy. */
        if (cur == IVPS_STS_CREATED || cur == IVPS_STS_STOPPED || cur == IVPS_STS_RESETED) break;
        if (cur == IVPS_STS_STARTED) {
            IVPS_E("[mod_id:%d] has already started: cur_sts:%d\n", id, cur);
            return IVPS_ERR_BUSY;
        }
        IVPS_E("start error:mod_id:%d cur_sts:%d\n", id, cur);
        return IVPS_ERR_STATE;
    case IVPS_OP_STOP:
        if (cur == IVPS_STS_STARTED) break;
        /* A repeated stop, like a repeated destroy below, gets its own warning code, so callers
           can tell it from a real state error. */
        if (cur == IVPS_STS_STOPPED) {
            IVPS_W("[mod_id:%d] has been stopped!\n", id);
            return IVPS_WARN_REPEAT;
        }
        IVPS_E("stop error:mod_id:%d cur_sts:%d\n", id, cur);
        return IVPS_ERR_STATE;
    case IVPS_OP_DESTROY:
        /* A started group has to be stopped before it can be destroyed. */
        if (cur == IVPS_STS_CREATED || cur == IVPS_STS_STOPPED) break;
        if (cur == IVPS_STS_INIT) {
            IVPS_W("[mod_id:%d] has been destroyed or not created yet!\n", id);
            return IVPS_WARN_REPEAT;
        }
        IVPS_E("destroy error:mod_id:%d cur_sts:%d\n", id, cur);
        return IVPS_ERR_STATE;
    case IVPS_OP_RESET:
        if (cur == IVPS_STS_STOPPED) break;
        IVPS_E("reset error:mod_id:%d cur_sts:%d\n", id, cur);
        return IVPS_ERR_STATE;
    case IVPS_OP_FRAME:
        if (cur == IVPS_STS_STARTED) break;
        IVPS_E("frame send or get error:mod_id:%d cur_sts:%d\n", id, cur);
        return IVPS_ERR_STATE;
    case IVPS_OP_ATTR:
        /* Attributes are open only between create and the first start; a later stop does not open
           them again. */
        if (cur == IVPS_STS_CREATED) break;
        IVPS_E("attr get(set) error:mod_id:%d cur_sts:%d\n", id, cur);
        return IVPS_ERR_STATE;
    /* An operation not listed above is allowed and returns 0. */
    default:
        break;
    }
    /* The order must follow the IVPS_OP_ values 0 to 6, since op is the index. */
    static const char *const names[] = {"create", "start", "stop", "destroy", "reset", "frame", "attr"};
    IVPS_D("[%s] done\n", (op >= 0 && op <= 6) ? names[op] : "other");
    return 0;
}

/* ---- fifos ---- */
u32 ivps_kfifo_len(const ivps_kfifo *f) { return f->in - f->out; }

s32 ivps_kfifo_push(ivps_kfifo *f, ZV_OSAL_SYNC_spinlock_t *lock, u32 value) {
    unsigned long flags = 0;
    s32 done = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(lock, &flags);
    /* The size is mask + 1, a power of two. With mask 3 a length of 3 still takes a value and a
       length of 4 is full. */
    if (f->data && f->in - f->out <= f->mask) {
        f->data[f->in & f->mask] = value;
        f->in++;
        /* Without room or storage the result is 0 and the value is not kept, so it stays with the
           caller. */
        done = 1;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(lock, &flags);
    return done;
}

s32 ivps_kfifo_pop(ivps_kfifo *f, ZV_OSAL_SYNC_spinlock_t *lock, u32 *value) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(lock, &flags);
    /* Returns the number of values taken, 0 or 1; *value means something only after 1. */
    u32 n = __zv_kfifo_out(f, value, 1);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(lock, &flags);
    return (s32)n;
}

/* ---- numbered character devices ---- */
s32 ivps_osal_cdev_init(ivps_osal_cdev *set, s32 count, const char *name, ZV_OSAL_FILEOPS_T *fops, void *unused) {
    (void)unused;
    /* Nothing is created for a count of 0 or less, and set stays as it was. */
    if (count <= 0) return 0;
    if (count > IVPS_MAX_GRP) count = IVPS_MAX_GRP;
    unsigned long size = sizeof(ivps_cdev_entry) * (unsigned long)count;
    /* The zeroed table marks every entry as having no device yet, which the removal relies on. */
    ivps_cdev_entry *table = zv_os_mem_kzalloc(IVPS_MOD_ID, size, 0);
    if (!table) {
        IVPS_E("mem alloc failed, size:0x%lx\n", size);
        return IVPS_ERR_NOMEM;
    }
    s32 i, rc = 0;
    for (i = 0; i < count; i++) {
        char dev_name[30];
        ZV_OSAL_LIB_snprintf(dev_name, sizeof(dev_name), "%s%d", name, i);
        ZV_OSAL_DEV_T *dev = ZV_OSAL_DEV_createdev(dev_name);
        if (!dev) {
            IVPS_E("IVPS device[%d] create error!\n", i);
            rc = IVPS_ERR_NULL;
            break;
        }
        table[i].index = (u32)i;
        table[i].dev = dev;
        dev->fops = fops;
        /* File operations find their number through this pointer into the table, so the table must
           outlive the devices. */
        dev->private_data = &table[i];
        rc = ZV_OSAL_DEV_device_register(dev);
        if (rc != 0) {
            IVPS_E("IVPS device[%d] register error!\n", i);
            /* The device that failed to register is dropped here because the unwinding below
               covers only earlier entries. */
            ZV_OSAL_DEV_destroydev(dev);
            table[i].dev = NULL;
            break;
        }
    }
    if (rc != 0) {
        /* Starts below the failed index: a failure at 3 undoes 2, 1 and 0. */
        while (--i >= 0) {
            ZV_OSAL_DEV_device_unregister(table[i].dev);
            ZV_OSAL_DEV_destroydev(table[i].dev);
        }
        zv_os_mem_kfree(IVPS_MOD_ID, table);
        return rc;
    }
    /* Published only when all devices exist; the caller sets the created flag itself. */
    set->table = table;
    IVPS_D("IVPS cdev init success!!!\n");
    return 0;
}

void ivps_osal_cdev_remove(ivps_osal_cdev *set, s32 count) {
    if (!set || !set->table) return;
    /* The table does not record its size, so count must not exceed the one it was created with. */
    if (count > IVPS_MAX_GRP) count = IVPS_MAX_GRP;
    for (s32 i = 0; i < count; i++) {
        if (!set->table[i].dev) continue;
        ZV_OSAL_DEV_device_unregister(set->table[i].dev);
        ZV_OSAL_DEV_destroydev(set->table[i].dev);
    }
    zv_os_mem_kfree(IVPS_MOD_ID, set->table);
    /* Clearing the pointer makes a second removal return at once. */
    set->table = NULL;
}

ivps_filter_id *ivps_get_engine(s32 grp, s32 pipe, s32 filter) {
    ivps_grp_info *g = ivps_grp_get(grp);
    if (!g) {
        IVPS_E("GRP[%d] is not created yet!\n", grp);
        return NULL;
    }
    if (pipe < 0 || pipe > 5 || filter < 0 || filter > 1) return NULL;
    /* Points into the group itself, so it is valid only as long as the group. */
    return &g->filter_info.filter[pipe][filter];
}

s32 ivps_hardware_mode(void) { return 1; }
s32 zv_ivps_dev_infifo_probe(void) { return 0; }

/* ---- start-up and exit ---- */
static int __init ivps_grp_init(void) {
    s32 rc;
    /* Must come before anything else: exit relies on cleared created flags and group pointers. */
    ZV_OSAL_LIB_memset(&g_ivps_grp_dev, 0, sizeof(g_ivps_grp_dev));
    _zv_printk(IVPS_MOD_ID, IVPS_TAG, 6, "%s", IVPS_VERSION_BANNER);
    rc = zv_link_register_callback(IVPS_MOD_ID, ivps_link_notify_callback, NULL);
    if (rc != 0) {
        IVPS_E("fail to register ivps link callback function\n");
        return rc;
    }
    rc = zv_sys_register_fifo_status_callback(IVPS_MOD_ID, zv_ivps_link_infifo_probe_callback, NULL);
    if (rc != 0) {
        IVPS_E("fail to register ivps infifo probe callback function\n");
        goto undo_link;
    }
    rc = zv_sys_register_msg_notify_callback(IVPS_MOD_ID, ivps_link_msg_notify_callback);
    if (rc != 0) {
        IVPS_E("fail to register msg notify callback function\n");
        goto undo_fifo;
    }
    rc = zv_link_register_owner_callback(IVPS_MOD_ID, ivps_link_end_owner);
    if (rc != 0) {
        IVPS_E("fail to register link owner callback function\n");
        goto undo_msg;
    }
    ZV_OSAL_SYNC_waitqueue_init(&g_ivps_grp_dev.wait);
    ZV_OSAL_SYNC_mutex_init(&g_ivps_grp_dev.mutex);
    rc = ivps_osal_cdev_init(&g_ivps_grp_dev.grp_devs, IVPS_MAX_GRP, "ivps_grp", &ivps_grp_fops, NULL);
    if (rc != 0) {
        IVPS_E("ivps cdev failed to init ret=%d\n", rc);
        /* The owner callback has no label of its own; undo_sync removes it after the mutex and the
           wait queue. */
        goto undo_sync;
    }
    g_ivps_grp_dev.grp_devs.created = 1;
    for (s32 i = 0; i < IVPS_MAX_GRP; i++) g_ivps_grp_dev.grp_state[i] = IVPS_STS_INIT;
    rc = zv_ivps_proc_init();
    if (rc != 0) {
        IVPS_E("ivps proc init failed ret=%d\n", rc);
        goto undo_cdev;
    }
    rc = ivps_rgn_init();
    if (rc != 0) {
        IVPS_E("ivps region failed to init ret=%d\n", rc);
        goto undo_proc;
    }
    rc = zv_region_proc_init();
    if (rc != 0) {
        IVPS_E("region proc init failed ret=%d\n", rc);
        goto undo_rgn;
    }
    rc = ivps_subfilter_init();
    if (rc != 0) {
        IVPS_E("subfilter init failed ret=%d\n", rc);
        goto undo_rgn_proc;
    }
    /* Comes last because nothing after it can fail, so the unwinding never has to remove the test
       tables. */
    if (test_engines) ivps_test_engines_init();
    IVPS_D("done\n");
    return 0;

undo_rgn_proc:
    zv_region_proc_deinit();
undo_rgn:
    ivps_rgn_deinit();
undo_proc:
    zv_ivps_proc_deinit();
undo_cdev:
    ivps_osal_cdev_remove(&g_ivps_grp_dev.grp_devs, IVPS_MAX_GRP);
    g_ivps_grp_dev.grp_devs.created = 0;
undo_sync:
    ZV_OSAL_SYNC_mutex_destroy(&g_ivps_grp_dev.mutex);
    ZV_OSAL_SYNC_wait_destroy(&g_ivps_grp_dev.wait);
    zv_link_unregister_owner_callback(IVPS_MOD_ID);
undo_msg:
    zv_sys_unregister_msg_notify_callback(IVPS_MOD_ID);
undo_fifo:
    zv_sys_unregister_fifo_status_callback(IVPS_MOD_ID);
undo_link:
    zv_link_unregister_callback(IVPS_MOD_ID);
    return rc;
}

static void __exit zv_ivps_drv_exit(void) {
    if (test_engines) ivps_test_engines_deinit();
    for (s32 i = 0; i < IVPS_MAX_GRP; i++) {
        /* Groups still in use are torn down whatever their state, bypassing the state check. */
        if (g_ivps_grp_dev.grp_state[i] != IVPS_STS_INIT) {
            ivps_grp_destroy_force(i);
            g_ivps_grp_dev.grp_state[i] = IVPS_STS_INIT;
        }
        /* Channel devices go before the group memory, and that memory may exist even for a group
           in the initial state. */
        if (g_ivps_grp_dev.chn_devs[i].created) {
            ivps_osal_cdev_remove(&g_ivps_grp_dev.chn_devs[i], IVPS_MAX_CHN);
            g_ivps_grp_dev.chn_devs[i].created = 0;
        }
        if (g_ivps_grp_dev.grp[i]) {
            zv_os_mem_kfree(IVPS_MOD_ID, g_ivps_grp_dev.grp[i]);
            g_ivps_grp_dev.grp[i] = NULL;
        }
    }
    ZV_OSAL_SYNC_mutex_destroy(&g_ivps_grp_dev.mutex);
    ivps_subfilter_deinit();
    zv_region_proc_deinit();
    ivps_rgn_deinit();
    zv_ivps_proc_deinit();
    ivps_osal_cdev_remove(&g_ivps_grp_dev.grp_devs, IVPS_MAX_GRP);
    ZV_OSAL_SYNC_wait_destroy(&g_ivps_grp_dev.wait);
    zv_link_unregister_owner_callback(IVPS_MOD_ID);
    zv_sys_unregister_msg_notify_callback(IVPS_MOD_ID);
    zv_sys_unregister_fifo_status_callback(IVPS_MOD_ID);
    zv_link_unregister_callback(IVPS_MOD_ID);
}

module_init(ivps_grp_init);
module_exit(zv_ivps_drv_exit);
/* A hint for modprobe to load these modules first. */
MODULE_SOFTDEP("pre: zv_sys zv_cmm zv_pool");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_ivps: image-processing groups, channels, regions and frame dispatch");
