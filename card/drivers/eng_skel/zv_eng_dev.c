/* Engine skeleton: probe and remove with every resource they take, the device nodes with their
 * open and release, and the frequency callbacks. */
#include "zv_eng_skel_internal.h"

/* Used twice in eng_probe, to set the core clock and as the profile's initial_freq, so the
   frequency profile starts from the rate the clock was really given. */
#define ENG_CLK_RATE 700000000ull
#define ENG_NAME_LEN 40

/* Takes down a full or a half-built table. Entries whose dev is still NULL were never registered
   and are skipped, which lets eng_nodes_init call this after a failure in the middle. The table
   pointer is cleared at the end, so a second call returns at once. */
static void eng_nodes_remove(engine_dev *dev) {
    if (!dev->nodes) return;
    for (u32 i = 0; i < dev->desc->node_num; i++) {
        if (!dev->nodes[i].dev) continue;
        ZV_OSAL_DEV_device_unregister(dev->nodes[i].dev);
        ZV_OSAL_DEV_destroydev(dev->nodes[i].dev);
    }
    zv_os_mem_kfree(dev->desc->mod_id, dev->nodes);
    dev->nodes = NULL;
}

/* Builds one device node per index. On failure at index i the nodes 0 to i-1 are unregistered and
   destroyed by eng_nodes_remove, and the caller is left with dev->nodes NULL. */
static s32 eng_nodes_init(engine_dev *dev, ZV_OSAL_FILEOPS_T *fops) {
    u32 n = dev->desc->node_num;
    eng_node *table = zv_os_mem_kzalloc(dev->desc->mod_id, sizeof(eng_node) * n, 0);
    if (!table) return ENG_ERR_NOMEM;
    /* Published before the loop because eng_nodes_remove finds the table through dev->nodes. */
    dev->nodes = table;
    for (u32 i = 0; i < n; i++) {
        char name[30];
        ZV_OSAL_LIB_snprintf(name, sizeof(name), "%s%d", dev->desc->node_prefix, (int)i);
        ZV_OSAL_DEV_T *d = ZV_OSAL_DEV_createdev(name);
        if (!d) {
            eng_nodes_remove(dev);
            return ENG_ERR_NULL;
        }
        table[i].index = i;
        table[i].owner = dev;
        /* The file operations and the private data are in place before the registration, since
           eng_open finds its eng_node through private_data as soon as the node can be opened. */
        d->fops = fops;
        d->private_data = &table[i];
        s32 rc = ZV_OSAL_DEV_device_register(d);
        if (rc != 0) {
            /* This device is not in the table yet, so eng_nodes_remove would miss it; it is
               destroyed here, without an unregister because the registration failed. */
            ZV_OSAL_DEV_destroydev(d);
            eng_nodes_remove(dev);
            return rc;
        }
        /* Entered only once registered: a non-NULL dev tells eng_nodes_remove that both the
           unregister and the destroy are due. */
        table[i].dev = d;
    }
    return 0;
}

/* A physical address of 0 stands for no buffer. All addresses are zeroed after the release, so the
   function can run again, or after a partial allocation, without freeing anything twice. */
static void eng_cmd_bufs_free(engine_dev *dev) {
    if (dev->cmd_phys) ZV_OSAL_MemFree(dev->cmd_phys, dev->cmd_virt);
    if (dev->mode3_phys) ZV_OSAL_MemFree(dev->mode3_phys, dev->mode3_virt);
    if (dev->mode3_cpu_phys) ZV_OSAL_MemFree(dev->mode3_cpu_phys, dev->mode3_cpu_virt);
    dev->cmd_phys = dev->mode3_phys = dev->mode3_cpu_phys = 0;
    dev->cmd_virt = dev->mode3_virt = dev->mode3_cpu_virt = NULL;
}

static s32 eng_buf(engine_dev *dev, u64 *phys, void **virt, u32 size, const char *name, const char *msg) {
    /* A descriptor with size 0 has no such buffer; that counts as success and leaves the pointers
       as they are. */
    if (size == 0) return 0;
    if (ivps_sys_mem_alloc(phys, virt, size, 1, name) != 0 || !*virt) {
        /* Both results are cleared on failure, so that eng_cmd_bufs_free does not try to release
           this buffer. */
        ENG_E(dev, "%s%u!\n", msg, size);
        *phys = 0;
        *virt = NULL;
        return ENG_ERR_NOMEM;
    }
    ZV_OSAL_LIB_memset(*virt, 0, size);
    ENG_D(dev, "%s phys:%llx virt:%p\n", name, (unsigned long long)*phys, *virt);
    return 0;
}

/* Allocates the command buffers on first need. A non-NULL cmd_virt marks the set as present, and
   buf_mutex keeps two callers from allocating it at the same time. The || chain stops at the first
   failure, after which the buffers already obtained are released, so the set is complete or
   absent. */
s32 eng_cmd_bufs_ensure(engine_dev *dev) {
    const engine_desc *desc = dev->desc;
    s32 rc = 0;
    ZV_OSAL_SYNC_mutex_lock(&dev->buf_mutex);
    if (!dev->cmd_virt &&
        (eng_buf(dev, &dev->cmd_phys, &dev->cmd_virt, desc->cmd_size, desc->cmd_name, "ivps_sys_mem_alloc error size:") ||
         eng_buf(dev, &dev->mode3_phys, &dev->mode3_virt, desc->mode3_size, desc->mode3_name,
                 "mode3 memalloc error size:") ||
         eng_buf(dev, &dev->mode3_cpu_phys, &dev->mode3_cpu_virt, desc->mode3_cpu_size, desc->mode3_cpu_name,
                 "mode3_cpu memalloc error size:"))) {
        ENG_E(dev, "%s_cmd_buf_alloc failed!\n", desc->name);
        eng_cmd_bufs_free(dev);
        rc = ENG_ERR_NOMEM;
    }
    dev->cmd_entries = desc->cmd_entries;
    ZV_OSAL_SYNC_mutex_unlock(&dev->buf_mutex);
    return rc;
}

/* `taken` counts the leading entries of clk[] that were enabled. With taken = 2 the clocks 0 and 1
   are disabled. The limit of 8 is the same one the probe loops use, and NULL entries are skipped. */
static void eng_clocks_off(engine_dev *dev, u32 taken) {
    for (u32 i = 0; i < taken && i < 8; i++)
        if (dev->clk[i]) ZV_OSAL_DEV_clk_disable_unprepare(dev->clk[i]);
}

static void eng_unmap(engine_dev *dev) {
    if (dev->regs) ZV_OSAL_DEV_iounmap(dev->regs);
    if (dev->bus) ZV_OSAL_DEV_iounmap(dev->bus);
    /* Cleared so that a later call finds nothing left to unmap. */
    dev->regs = dev->bus = NULL;
}

static void eng_work_trigger(ZV_OSAL_SYNC_work_t *w) {
    engine_dev *dev = container_of(w, engine_dev, trigger_work);
    eng_trigger_work(dev);
}
static void eng_work_retry(ZV_OSAL_SYNC_work_t *w) {
    engine_dev *dev = container_of(w, engine_dev, retry_work);
    eng_retry_work(dev);
}
static void eng_work_reset(ZV_OSAL_SYNC_work_t *w) {
    /* A delayed work wraps a plain work, and the callback receives the inner one; container_of
       therefore has to name reset_work.work and not reset_work. */
    engine_dev *dev = container_of(w, engine_dev, reset_work.work);
    eng_reset_work(dev);
}

/* Takes the resources in a fixed order: resets, clocks, limiter, operating points, register
   windows, interrupt, software state, nodes and operations. Each failure jumps to the label that
   undoes just what was taken so far. Returns 0, or the error of the failing step. */
s32 eng_probe(engine_dev *dev, const engine_desc *desc, ZV_OSAL_PLATFORM_DEVICE_T *pdev,
              const zv_ivps_dev_ops *dev_ops, const zv_ivps_proc_ops *proc_ops, ZV_OSAL_FILEOPS_T *fops) {
    s32 rc;
    u32 clocks = 0;
    /* Wipes the whole device, so it must not be called on one that is still probed. The error
       paths rely on the zeroes: a pointer not yet filled reads as NULL and is skipped. */
    ZV_OSAL_LIB_memset(dev, 0, sizeof(*dev));
    dev->desc = desc;
    ENG_D(dev, "%s start\n", desc->name);
    _zv_printk(desc->mod_id, desc->tag, 5, "%s", desc->version);
    dev->pdev = pdev;

    /* resets */
    for (u32 i = 0; i < desc->reset_num && i < 8; i++) {
        char name[ENG_NAME_LEN];
        ZV_OSAL_LIB_snprintf(name, sizeof(name), desc->reset_fmt, (int)i);
        ENG_D(dev, "%s_reset_name:%s\n", desc->name, name);
        ZV_OSAL_RESET_T *r = ZV_OSAL_DEV_devm_reset_control_get_optional(pdev, name, 0);
        if (IS_ERR(r)) {
            ENG_E(dev, "get %s[%d] reset failed!\n", desc->name, (int)i);
            ENG_E(dev, "reset %s hw failed!\n", desc->name);
            /* No clock has been enabled yet, so this path can return without undoing anything. */
            return ENG_ERR_NULL;
        }
        dev->rst[i] = r;
        /* A reset whose mask bit is set is pulsed, asserted and then released; the others are only
           released. With a mask of 0x5 resets 0 and 2 are pulsed and reset 1 is just deasserted. A
           NULL control is passed over. */
        if (r && (desc->reset_assert_mask & (1u << i))) ZV_OSAL_DEV_reset_control_assert(r);
        if (r) ZV_OSAL_DEV_reset_control_deassert(r);
    }

    /* clocks */
    for (u32 i = 0; i < desc->clk_num && i < 8; i++) {
        char name[ENG_NAME_LEN];
        ZV_OSAL_LIB_snprintf(name, sizeof(name), desc->clk_fmt, (int)i);
        ZV_OSAL_CLK_T *c = ZV_OSAL_DEV_devm_clk_get(pdev, name);
        if (IS_ERR(c)) {
            rc = (s32)PTR_ERR(c);
            ENG_E(dev, "%s fail to get %s clk [%d]\n", __func__, desc->name, rc);
            eng_clocks_off(dev, clocks);
            return rc;
        }
        rc = ZV_OSAL_DEV_clk_prepare_enable(c);
        if (rc) {
            ENG_E(dev, "%s fail to enable %s clock [%d]\n", __func__, desc->name, rc);
            /* `clocks` does not include the clock that just failed to enable, so only the earlier
               ones are disabled. */
            eng_clocks_off(dev, clocks);
            return rc;
        }
        dev->clk[i] = c;
        /* Counted before the rate is set: if clk_set_rate fails below, the core clock is already
           running and has to be disabled with the rest. */
        clocks = i + 1;
        if (i == desc->core_clk) {
            rc = ZV_OSAL_DEV_clk_set_rate(c, ENG_CLK_RATE);
            if (rc) {
                ENG_E(dev, "%s clk cannot enable [%d]\n", __func__, rc);
                eng_clocks_off(dev, clocks);
                return rc;
            }
            ENG_D(dev, "%s %s clk freq = %lld\n", __func__, desc->name, (long long)ZV_OSAL_DEV_clk_get_rate(c));
        }
    }
    ZV_OSAL_CLK_T *core = dev->clk[desc->core_clk];
    /* two-core engines register one limiter per core clock with the cores */
    rc = desc->core_num > 1 ? 0 : ZV_OSAL_DEV_bwlimiter_register_with_clk(desc->limiter_id, core);
    /* The limiter was not registered when this fails, so the code returns here and does not go
       through fail_limiter, which would unregister it. */
    if (rc) {
        ENG_E(dev, "%s bwlimiter_register fail [%d]\n", __func__, rc);
        eng_clocks_off(dev, clocks);
        return rc;
    }

    /* operating points of the device tree, then the frequency profile (its failure only logs) */
    rc = ZV_OSAL_DEV_pm_opp_of_add_table(pdev);
    if (rc) {
        ENG_E(dev, "cannot add opp table! ret=%d\n", rc);
        goto fail_limiter;
    }
    dev->profile.initial_freq = (unsigned long)ENG_CLK_RATE;
    dev->profile.target = desc->freq_target;
    dev->profile.get_cur_freq = desc->get_cur_freq;
    dev->devfreq = ZV_OSAL_DEV_devfreq_add_device(pdev, &dev->profile, "userspace", NULL);

    /* two-core engines: each core's window, clock, limiter and interrupt */
    dev->irq = -1;
    if (desc->core_num > 1) {
        rc = eng_cores_probe(dev);
        if (rc) goto fail_cores;
        /* The windows and the interrupt of a two-core engine came from eng_cores_probe, so the
           single-core steps are skipped and only the common software state follows. */
        goto software;
    }

    /* register windows */
    ZV_OSAL_RESOURCE_T res;
    rc = ZV_OSAL_DEV_platform_get_resource_byname(pdev, ZV_OSAL_IORESOURCE_MEM, desc->reg_name, &res);
    if (rc) {
        ENG_E(dev, "ZV_OSAL_DEV_platform_get_resource_byname failed!\n");
        goto fail_limiter;
    }
    ENG_D(dev, "%s reg start:%llx\n", desc->name, (unsigned long long)res.start);
    dev->reg_phys = res.start;
    dev->regs = ZV_OSAL_DEV_ioremap(res.start, desc->reg_size);
    if (!dev->regs) {
        rc = -12;
        ENG_E(dev, "fail to ioremap %s regs resource [%d]\n", desc->name, rc);
        goto fail_limiter;
    }
    if (desc->bus_phys) {
        dev->bus = ZV_OSAL_DEV_ioremap(desc->bus_phys, desc->bus_size);
        if (!dev->bus) {
            rc = -12;
            ENG_E(dev, "fail to ioremap %s axi regs resource [%d]\n", desc->name, rc);
            /* The first window is already mapped, so the exit has to pass through eng_unmap; an
               error before that mapping goes straight to fail_limiter. */
            goto fail_unmap;
        }
    }

    /* interrupt */
    dev->irq = ZV_OSAL_DEV_platform_get_irq(pdev, desc->irq_index);
    ENG_D(dev, "%s irq: %d\n", desc->name, dev->irq);
    if (dev->irq < 0) {
        rc = dev->irq;
        ENG_E(dev, "fail to find %s irq [%d]\n", desc->name, rc);
        goto fail_unmap;
    }
    rc = ZV_OSAL_DEV_request_threaded_irq_ex((unsigned)dev->irq, eng_irq, eng_irq_thread, desc->irq_flags,
                                             desc->irq_name, dev);
    if (rc) {
        ENG_E(dev, "fail to request threaded irq, irq = %d [%d]\n", dev->irq, rc);
        /* dev->irq holds a valid number here although the request failed. The jump goes past
           fail_irq, which would free an interrupt that was never obtained. */
        goto fail_unmap;
    }

software:
    /* software state before anything can reach the device */
    dev->present = 1;
    INIT_LIST_HEAD(&dev->active_list);
    /* The zero left by the memset would name work queue 0 as the running one, so the idle value
       has to be written explicitly. */
    dev->cur_wq = ENG_NO_WQ;
    ZV_OSAL_SYNC_spin_lock_init(&dev->lock);
    ZV_OSAL_SYNC_spin_lock_init(&dev->hold_lock);
    ZV_OSAL_SYNC_mutex_init(&dev->mutex);
    ZV_OSAL_SYNC_mutex_init(&dev->buf_mutex);
    ZV_OSAL_SYNC_waitqueue_init(&dev->wait);
    ZV_OSAL_SYNC_init_work(&dev->trigger_work, eng_work_trigger);
    ZV_OSAL_SYNC_init_work(&dev->retry_work, eng_work_retry);
    ZV_OSAL_SYNC_init_delayed_work(&dev->reset_work, eng_work_reset);
    for (u32 i = 0; i < ENG_WQ_NUM; i++) {
        dev->wq_sts[i] = ENG_WQ_FREE;
        dev->wq[i] = NULL;
        dev->active[i] = NULL;
        ZV_OSAL_SYNC_mutex_init(&dev->wq_mutex[i]);
    }

    /* Opening a node reaches eng_open, which uses the node table and the open counts, so the nodes
       appear only after the software state is set up. */
    rc = eng_nodes_init(dev, fops);
    if (rc) {
        ENG_E(dev, "fail to init %s cdev [%d]\n", desc->name, rc);
        goto fail_irq;
    }
    rc = zv_ivps_dev_ops_register((s32)desc->engine_id, dev_ops);
    if (rc) {
        ENG_E(dev, "fail to register dev ops [%d]\n", rc);
        goto fail_nodes;
    }
    rc = zv_ivps_proc_ops_register(desc->engine_id, proc_ops);
    if (rc) {
        ENG_E(dev, "fail to register proc ops [%d]\n", rc);
        /* The labels below do not undo the device operations, so this step does it before the
           jump. */
        zv_ivps_dev_ops_unregister((s32)desc->engine_id);
        goto fail_nodes;
    }


    if (desc->hw_init) desc->hw_init(dev);
    /* A failure here is only logged and the probe goes on. An fbc_id of 0 or less skips the call. */
    if (desc->fbc_id > 0 && !zv_fbcdc_hw_enable(desc->fbc_id)) ENG_E(dev, "fbcdc enable failed!\n");
    dev->retry_timer = ZV_OSAL_DEV_hrtimer_alloc(1000, eng_retry_timer_trig, dev);
    ZV_OSAL_LIB_memset(dev->scale_coef_level, 0, sizeof(dev->scale_coef_level));
    ZV_OSAL_DEV_platform_set_drvdata(pdev, dev);
    /* Set last: eng_remove does nothing until it is 1, so a failed probe, which has already
       cleaned up after itself, is not torn down a second time. */
    dev->probed = 1;
    ENG_D(dev, "%s probe success\n", desc->name);
    return 0;

/* The labels run in reverse order of acquisition and fall through into each other, so a jump
   undoes its own stage and the stages before it. */
fail_nodes:
    eng_nodes_remove(dev);
fail_irq:
    dev->present = 0;
    if (dev->irq >= 0) ZV_OSAL_DEV_free_irq((unsigned)dev->irq, dev);
    eng_cores_release(dev);
    ZV_OSAL_SYNC_destroy_delayed_work(&dev->reset_work);
    ZV_OSAL_SYNC_destroy_work(&dev->retry_work);
    ZV_OSAL_SYNC_destroy_work(&dev->trigger_work);
    for (u32 i = 0; i < ENG_WQ_NUM; i++) ZV_OSAL_SYNC_mutex_destroy(&dev->wq_mutex[i]);
    ZV_OSAL_SYNC_wait_destroy(&dev->wait);
    ZV_OSAL_SYNC_mutex_destroy(&dev->buf_mutex);
    ZV_OSAL_SYNC_mutex_destroy(&dev->mutex);
    ZV_OSAL_SYNC_spin_lock_destroy(&dev->lock);
    ZV_OSAL_SYNC_spin_lock_destroy(&dev->hold_lock);
fail_unmap:
    eng_unmap(dev);
    /* Skips fail_cores: a path that came through fail_irq has already released the cores. */
    goto fail_limiter;
fail_cores:
    eng_cores_release(dev);
fail_limiter:
    if (dev->devfreq) ZV_OSAL_DEV_devfreq_remove_device(dev->devfreq);
    dev->devfreq = NULL;
    /* Only single-core engines registered their limiter here, so only they unregister it, and they
       do so while the core clock is still enabled. */
    if (desc->core_num <= 1) ZV_OSAL_DEV_bwlimiter_unregister(desc->limiter_id, core);
    eng_clocks_off(dev, clocks);
    return rc;
}

/* Accepts NULL and a device that is not probed, and clears `probed` at the end, so a repeated call
   returns 0 without touching anything. */
s32 eng_remove(engine_dev *dev) {
    if (!dev || !dev->probed) return 0;
    const engine_desc *desc = dev->desc;
    /* The timer goes first because its callback queues retry_work; left running, it could queue
       that work again after the cancel below. */
    if (dev->retry_timer) ZV_OSAL_DEV_hrtimer_destroy(dev->retry_timer);
    dev->retry_timer = NULL;
    for (u32 i = 0; i < ENG_WQ_NUM; i++) {
        eng_wq_destroy_core(dev, i);
        ZV_OSAL_SYNC_mutex_destroy(&dev->wq_mutex[i]);
        dev->wq_sts[i] = ENG_WQ_GONE;
    }
    /* `present` is cleared before the wakeup, so a waiter that checks its condition again already
       sees the new value. */
    dev->present = 0;
    dev->started = 0;
    ZV_OSAL_SYNC_wakeup(&dev->wait, 0); /* pollers see the device gone */
    /* The works use the work queues, the register window and the locks, so they are cancelled and
       waited for before any of these are released. */
    ZV_OSAL_SYNC_cancel_delayed_work_sync(&dev->reset_work);
    ZV_OSAL_SYNC_cancel_work_sync(&dev->retry_work);
    ZV_OSAL_SYNC_cancel_work_sync(&dev->trigger_work);
    zv_ivps_proc_ops_unregister(desc->engine_id);
    zv_ivps_dev_ops_unregister((s32)desc->engine_id);
    eng_nodes_remove(dev);
    if (dev->irq >= 0) ZV_OSAL_DEV_free_irq((unsigned)dev->irq, dev);
    eng_cores_release(dev);
    ZV_OSAL_SYNC_destroy_delayed_work(&dev->reset_work);
    ZV_OSAL_SYNC_destroy_work(&dev->retry_work);
    ZV_OSAL_SYNC_destroy_work(&dev->trigger_work);
    eng_cmd_bufs_free(dev);
    /* The work queue memory is freed only after the works are cancelled and the interrupt is
       released, since both reach it through eng_wq. Blocks still held for queued jobs are given
       back before the structure that records them is freed. */
    for (u32 i = 0; i < ENG_WQ_NUM; i++) {
        if (!dev->wq[i]) continue;
        eng_job_holds_drop_all(dev->wq[i]);
        zv_os_mem_kfree(desc->mod_id, dev->wq[i]);
        dev->wq[i] = NULL;
    }
    eng_unmap(dev);
    if (dev->devfreq) ZV_OSAL_DEV_devfreq_remove_device(dev->devfreq);
    dev->devfreq = NULL;
    if (desc->core_num <= 1) ZV_OSAL_DEV_bwlimiter_unregister(desc->limiter_id, dev->clk[desc->core_clk]);
    /* A successful probe enabled every clock up to clk_num, so the full count is passed here and
       not a partial one. */
    eng_clocks_off(dev, desc->clk_num);
    ZV_OSAL_SYNC_wait_destroy(&dev->wait);
    ZV_OSAL_SYNC_mutex_destroy(&dev->buf_mutex);
    ZV_OSAL_SYNC_mutex_destroy(&dev->mutex);
    ZV_OSAL_SYNC_spin_lock_destroy(&dev->lock);
    ZV_OSAL_SYNC_spin_lock_destroy(&dev->hold_lock);
    dev->probed = 0;
    return 0;
}

/* The record behind one open file: eng_open allocates it into file->private_data and eng_release
   frees it. `wq` is the node index, which is also the number of the work queue the file works on. */
typedef struct {
    engine_dev *dev;
    u16 wq;
    /* Explicit padding: 8 bytes of pointer, 2 of index and these 6 give the 16 asserted below on a
       64-bit build. */
    u8 reserved[6];
} eng_file_priv;
ZV_IVPS_ASSERT(sizeof(eng_file_priv) == 16, "open record is 16 bytes");

/* Returns the work queue index of an open file, or -1 for a NULL file or one without a record, so
   callers have to test the sign before using it as an index. */
s32 eng_file_wq(const ZV_OSAL_FILE_T *file) {
    const eng_file_priv *p = file ? (const eng_file_priv *)file->private_data : NULL;
    return p ? (s32)p->wq : -1;
}

int eng_open(engine_dev *dev, ZV_OSAL_FILE_T *file) {
    const eng_node *node = file->dev ? (const eng_node *)file->dev->private_data : NULL;
    /* The bound matters because the index is used for open_cnt without another check, here and in
       eng_release. */
    if (!node || node->index >= dev->desc->node_num) return ENG_ERR_NULL;
    ENG_D(dev, "%s: wq_idx:%d\n", __func__, node->index);
    eng_file_priv *p = zv_os_mem_kzalloc(dev->desc->mod_id, sizeof(*p), 0);
    if (!p) {
        ENG_E(dev, "%s alloc memory fail!\n", dev->desc->tag);
        return ENG_ERR_NOMEM;
    }
    p->dev = dev;
    p->wq = (u16)node->index;
    file->private_data = p;
    dev->open_cnt[node->index]++;
    ENG_D(dev, "[%s]+++wq_idx:%d refcnt:%d\n", dev->desc->tag, node->index, dev->open_cnt[node->index]);
    return 0;
}

int eng_release(engine_dev *dev, ZV_OSAL_FILE_T *file) {
    eng_file_priv *p = (eng_file_priv *)file->private_data;
    /* A file whose open failed, or that was already released, has no record and changes no count. */
    if (!p) return 0;
    u32 i = p->wq;
    dev->open_cnt[i]--;
    ENG_D(dev, "[%s]---wq_idx:%d refcnt:%d\n", dev->desc->tag, i, dev->open_cnt[i]);
    /* With two handles open, the first release takes the count from 2 to 1 and keeps the work
       queue; the second takes it to 0 and destroys it. */
    if (dev->open_cnt[i] <= 0) {
        /* the last handle of the node: its work queue goes, started or not */
        if (dev->wq_sts[i] == ENG_WQ_STARTED) dev->wq_sts[i] = ENG_WQ_STOPPED;
        eng_wq_destroy_core(dev, i);
        dev->open_cnt[i] = 0;
    }
    zv_os_mem_kfree(dev->desc->mod_id, p);
    file->private_data = NULL;
    return 0;
}

/* Asks for *freq on the core clock and returns the clock call's error unchanged. *freq is not
   rewritten with the rate obtained; that one is only logged, and eng_get_cur_freq reads it back. */
int eng_freq_target(engine_dev *dev, unsigned long *freq) {
    ZV_OSAL_CLK_T *clk = dev->clk[dev->desc->core_clk];
    ENG_D(dev, "target freq is %lu\n", *freq);
    int rc = ZV_OSAL_DEV_clk_set_rate(clk, *freq);
    if (rc) {
        ENG_E(dev, "%s set fail freq=%lu ret=%d\n", __func__, *freq, rc);
        return rc;
    }
    ENG_D(dev, "%s freq is %lu\n", dev->desc->name, (unsigned long)ZV_OSAL_DEV_clk_get_rate(clk));
    return 0;
}

int eng_get_cur_freq(engine_dev *dev, unsigned long *freq) {
    *freq = (unsigned long)ZV_OSAL_DEV_clk_get_rate(dev->clk[dev->desc->core_clk]);
    ENG_D(dev, "freq: %lu\n", *freq);
    return 0;
}
