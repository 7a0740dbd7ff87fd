/* Engine skeleton: the device commands of the engine nodes (one table, the engine's own rows
 * first) and the status callbacks of the core's report. */
#include "zv_eng_skel_internal.h"

static long cmd_send(engine_dev *dev, u32 wq, unsigned long arg) { return eng_wq_send_user(dev, wq, arg); }

/* The caller's node index is ignored: the lowest free index below `node_num` is taken and
   returned, so a result of 0 or more is the new work queue and a negative one an error. `mutex` is
   held from the state test through the create, so that two callers cannot both pick the same free
   index. */
static long cmd_create(engine_dev *dev, u32 wq, unsigned long arg) {
    (void)wq;
    (void)arg;
    s32 found = -1, rc = 0;
    ZV_OSAL_SYNC_mutex_lock(&dev->mutex);
    for (u32 i = 0; i < dev->desc->node_num; i++) {
        ENG_D(dev, "WQ[%d] wq_sts:%d\n", i, dev->wq_sts[i]);
        if (dev->wq_sts[i] != ENG_WQ_FREE) continue;
        rc = eng_wq_create(dev, i);
        if (rc) {
            ZV_OSAL_SYNC_mutex_unlock(&dev->mutex);
            ENG_E(dev, "%s wq[%d] create fail! ret:0x%x\n", dev->desc->name, i, rc);
            return rc;
        }
        /* The index may have been linked in an earlier use; the link goes back to its unlinked
           values before the caller learns the index. */
        dev->link[i].chn_idx = 0xFF;
        dev->link[i].src.engine = 0xFF;
        dev->link[i].src.wq = 0;
        dev->link[i].type = 0;
        found = (s32)i;
        break;
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->mutex);
    if (found < 0) {
        ENG_E(dev, "all the user channel is in busy!\n");
        return ENG_ERR_BUSY;
    }
    ENG_D(dev, "user wq_idx:%d\n", found);
    return found;
}

static long cmd_destroy(engine_dev *dev, u32 wq, unsigned long arg) {
    (void)arg;
    return eng_wq_destroy(dev, wq);
}

/* Start and stop differ only in the operation checked and the state written. The state changes
   only after eng_wq_status_check accepts the move; a refusal leaves it as it was, and the log
   shows the code with its sign turned. */
static long cmd_start_stop(engine_dev *dev, u32 wq, s32 op) {
    s32 rc = eng_wq_status_check(dev, wq, op);
    if (rc < 0) {
        ENG_IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    dev->wq_sts[wq] = op == ENG_OP_START ? ENG_WQ_STARTED : ENG_WQ_STOPPED;
    return 0;
}
static long cmd_start(engine_dev *dev, u32 wq, unsigned long arg) {
    (void)arg;
    return cmd_start_stop(dev, wq, ENG_OP_START);
}
static long cmd_stop(engine_dev *dev, u32 wq, unsigned long arg) {
    (void)arg;
    return cmd_start_stop(dev, wq, ENG_OP_STOP);
}
static long cmd_nothing(engine_dev *dev, u32 wq, unsigned long arg) {
    (void)dev;
    (void)wq;
    (void)arg;
    return 0;
}

/* Empties the input fifo, except for a head that the hardware is still working on, and returns how
   many frames went. With 3 frames queued and the head running, the head is set aside, 2 frames are
   dropped, the head is put back and the answer is 2. */
u32 eng_in_fifo_drop(engine_dev *dev, engine_wq *wq) {
    unsigned long flags = 0;
    ivps_frame rec, head;
    u32 dropped = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    /* the head of the input fifo stays while its job is on the hardware: the completion takes it
     * (a two-core engine takes its frames out of the fifo at the start). A completion that has
     * taken it already but not yet left the work queue leaves the next frame queued, not kept. */
    u32 keep = dev->core_num <= 1 && wq->head_on_hw && eng_fifo_len(&wq->in_fifo) ? 1 : 0;
    /* When the running head is the only record, nothing is touched and the counters keep their
       values. */
    if (eng_fifo_len(&wq->in_fifo) > keep) {
        /* The head is taken out without eng_job_input_drop, because its job still needs the input
           block and its holds. */
        if (keep) eng_fifo_get(&wq->in_fifo, &head);
        while (eng_fifo_get(&wq->in_fifo, &rec)) {
            eng_job_input_drop(wq, &rec);
            dropped++;
        }
        /* The fifo is empty here, so both counters can restart at 0; a kept head then goes back in
           as the oldest record. */
        wq->in_fifo.in = wq->in_fifo.out = 0;
        if (keep) eng_fifo_put(&wq->in_fifo, &head);
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    return dropped;
}

/* Output records only give back their block, while input records go through eng_job_input_drop,
   which also returns the job's holds. cmd_attr_set calls this with the work queue's mutex held and
   `lock` is taken inside eng_in_fifo_drop, which keeps the order mutex before `lock`. */
void eng_wq_fifos_drop(engine_dev *dev, engine_wq *wq) {
    ivps_frame rec;
    u32 i = (u32)wq->wq_idx;
    if (eng_fifo_len(&wq->out_fifo)) {
        ENG_W(dev, "nWorkId[%d] has data in ouput fifo, please check\n", i);
        while (eng_fifo_get(&wq->out_fifo, &rec)) zv_ivps_block_release(&rec.blk, &wq->stat.RefcntDec);
    }
    if (eng_in_fifo_drop(dev, wq)) ENG_W(dev, "nWorkId[%d] has data in input fifo, please check\n", i);
}

/* The queued frames go first, since they were made or accepted under the old attribute; they are
   gone even when the new one is then refused. The record is copied straight into `wq->attr`, where
   the hook converts and checks it in place, so a later get returns the converted record. */
static long cmd_attr_set(engine_dev *dev, u32 i, unsigned long arg) {
    const engine_desc *desc = dev->desc;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    long rc = 0;
    if (!wq) {
        ENG_E(dev, "wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
        goto out;
    }
    eng_wq_fifos_drop(dev, wq);
    if (ZV_OSAL_DEV_copy_from_user(wq->attr, (const void __user *)arg, desc->attr_size)) {
        ENG_E(dev, "%s failed to copy wq attr from user\n", __func__);
        rc = ENG_ERR_COPY;
        goto out;
    }
    if (desc->attr_check && desc->attr_check(wq) != 0) {
        ENG_E(dev, "[%s]wq[%d]attr validity check fail!\n", desc->tag, i);
        /* The hook may have converted part of the record before refusing it, so the whole record
           is cleared and no refused setting stays behind. */
        ZV_OSAL_LIB_memset(wq->attr, 0, desc->attr_size);
        rc = ENG_ERR_PARAM;
    }
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

/* The user buffer must hold `attr_size` bytes, which differs by engine. The mutex keeps the record
   in place during the copy. */
static long cmd_attr_get(engine_dev *dev, u32 i, unsigned long arg) {
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    long rc = 0;
    if (!wq) {
        ENG_E(dev, "wq[%d] is NULL!\n", i);
        rc = ENG_ERR_NO_WQ;
    } else {
        eng_out_desc *o = eng_attr_out(wq, 0);
        ENG_D(dev, "[attr get]wq idx:%d (w:%d h:%d)\n", i, o->width, o->height);
        if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, wq->attr, dev->desc->attr_size)) {
            ENG_E(dev, "%s failed to copy wq attr to user\n", __func__);
            rc = ENG_ERR_COPY;
        }
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}

static long cmd_check(engine_dev *dev, u32 wq, unsigned long arg) {
    (void)wq;
    u32 n = 0;
    unsigned long flags = 0;
    if (ZV_OSAL_DEV_copy_from_user(&n, (const void __user *)arg, sizeof(n))) {
        ENG_IVPS_E("%s failed to copy value from user\n", __func__);
        return ENG_ERR_VALUE;
    }
    ENG_D(dev, "wq_num :%d\n", n);
    /* The second bound keeps a large `n` from the user inside the state table. */
    for (u32 i = 1; i <= n && i < ENG_WQ_NUM; i++) {
        if (dev->wq_sts[i] != ENG_WQ_FREE) {
            ENG_E(dev, "all the channel should be destroyed!\n");
            return ENG_ERR_STATE;
        }
    }
    /* The hardware test and the clearing share one hold of `lock`; jobs start under the same lock,
       so none can slip in between. */
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    if (eng_hw_wq(dev) != ENG_NO_WQ) {
        /* a job is on the hardware: clearing the engine's state would let a second job start */
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        ENG_E(dev, "wq[%d] job is on the hardware!\n", eng_hw_wq(dev));
        return ENG_ERR_BUSY;
    }
    dev->cur_wq = ENG_NO_WQ;
    dev->started = 0;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    return 0;
}

static long cmd_release(engine_dev *dev, u32 wq, unsigned long arg) { return eng_frame_release(dev, wq, arg); }

/* A range selects the table entry (0 to 8) and a level is its value (0 to 6). The record is copied
   to and from user space whole, so its size must not change. */
typedef struct {
    u32 hor_range;
    u32 ver_range;
    u32 hor_luma;
    u32 hor_chroma;
    u32 ver_luma;
    u32 ver_chroma;
} eng_scale_coef_cfg;
ZV_IVPS_ASSERT(sizeof(eng_scale_coef_cfg) == 24, "scale coefficient record is 24 bytes");

/* Both directions read the record first, because a get needs `hor_range` to know which level to
   return. Setting `hor_range` 2 with `hor_luma` 5 stores 5 in entry 2; a get with `hor_range` 2
   then answers `hor_luma` 5 and hands the other fields back as sent. */
static long cmd_coef(engine_dev *dev, u32 wq, unsigned long arg, s32 set) {
    (void)wq;
    eng_scale_coef_cfg c;
    if (ZV_OSAL_DEV_copy_from_user(&c, (const void __user *)arg, sizeof(c))) {
        ENG_E(dev, " failed to copy scale coef from user! \n");
        return ENG_ERR_COPY;
    }
    /* 8 is the last index of the nine-entry level table, so this test must come before either
       access to it. */
    if (c.hor_range > 8 || c.ver_range > 8) {
        ENG_E(dev, " %s don't support ScaleRange:%d\n", dev->desc->tag, c.hor_range > 8 ? c.hor_range : c.ver_range);
        return ENG_ERR_PARAM;
    }
    if (set) {
        const u32 lv[4] = {c.hor_luma, c.hor_chroma, c.ver_luma, c.ver_chroma};
        /* All four levels are checked before the store, so a refused set changes nothing. */
        for (u32 k = 0; k < 4; k++) {
            if (lv[k] > 6) {
                ENG_E(dev, " %s don't support coef_level:%d\n", dev->desc->tag, lv[k]);
                return ENG_ERR_PARAM;
            }
        }
        dev->scale_coef_level[c.hor_range] = c.hor_luma;
        ENG_D(dev, " %s  ScaleRange:%d coef_level:%d\n", dev->desc->tag, c.hor_range, c.hor_luma);
        if (dev->desc->coef_changed) dev->desc->coef_changed(dev);
        return 0;
    }
    c.hor_luma = dev->scale_coef_level[c.hor_range];
    ENG_D(dev, " %s  ScaleRange:%d coef_level:%d\n", dev->desc->tag, c.hor_range, c.hor_luma);
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &c, sizeof(c))) {
        ENG_E(dev, " failed to copy scale_coef to user\n");
        return ENG_ERR_COPY;
    }
    return 0;
}
static long cmd_coef_set(engine_dev *dev, u32 wq, unsigned long arg) { return cmd_coef(dev, wq, arg, 1); }
static long cmd_coef_get(engine_dev *dev, u32 wq, unsigned long arg) { return cmd_coef(dev, wq, arg, 0); }

static const eng_cmd_row s_cmds[] = {
    {ENG_CMD_SEND, cmd_send},         {ENG_CMD_CREATE, cmd_create},     {ENG_CMD_DESTROY, cmd_destroy},
    {ENG_CMD_START, cmd_start},       {ENG_CMD_STOP, cmd_stop},         {ENG_CMD_NONE, cmd_nothing},
    {ENG_CMD_ATTR_SET, cmd_attr_set}, {ENG_CMD_ATTR_GET, cmd_attr_get}, {ENG_CMD_CHECK, cmd_check},
    {ENG_CMD_RELEASE, cmd_release},   {ENG_CMD_COEF_SET, cmd_coef_set}, {ENG_CMD_COEF_GET, cmd_coef_get},
};

/* The engine's own rows are searched first, so a row with a shared command number replaces the
   shared handler. A negative index is refused before the cast, as handlers use it as an unsigned
   array index. */
long eng_ioctl(engine_dev *dev, unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    s32 wq = eng_file_wq(file);
    ENG_D(dev, "%s enter cmd:%d wq_idx:%d\n", __func__, cmd, wq);
    if (wq < 0) return ENG_ERR_NULL;
    for (u32 k = 0; k < dev->desc->ioctl_num; k++)
        if (dev->desc->ioctl[k].cmd == cmd) return dev->desc->ioctl[k].fn(dev, (u32)wq, arg);
    for (u32 k = 0; k < ARRAY_SIZE(s_cmds); k++)
        if (s_cmds[k].cmd == cmd) return s_cmds[k].fn(dev, (u32)wq, arg);
    return 0; /* any other command: nothing done */
}

/* ---- status callbacks ---- */
s32 eng_wq_used_cnt(engine_dev *dev) {
    /* The answer is the highest index in use plus one, not a count: with only 0 and 9 in use it is
       10. It serves as a loop bound over the work queues. */
    for (s32 i = ENG_WQ_NUM - 1; i >= 0; i--)
        if (dev->wq_sts[i] != ENG_WQ_FREE) return i + 1;
    return 0;
}

/* 0 for an index out of range is distinct from every work-queue state, as those begin at 1. */
s32 eng_wq_sts(engine_dev *dev, u32 i) { return i < ENG_WQ_NUM ? (s32)dev->wq_sts[i] : 0; }

static s32 eng_fifo_count(engine_dev *dev, u32 i, s32 out) {
    if (i >= ENG_WQ_NUM) return ENG_ERR_NULL;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    s32 rc;
    if (!wq) {
        ENG_E(dev, "%s wq[%d] is NULL!\n", dev->desc->tag, i);
        rc = ENG_ERR_NULL;
    } else {
        rc = (s32)eng_fifo_len(out ? &wq->out_fifo : &wq->in_fifo);
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return rc;
}
s32 eng_infifo_used_num(engine_dev *dev, u32 i) { return eng_fifo_count(dev, i, 0); }
s32 eng_outfifo_used_num(engine_dev *dev, u32 i) { return eng_fifo_count(dev, i, 1); }

s32 eng_statistic_get(engine_dev *dev, u32 i, ivps_wq_statistic *out) {
    if (i >= ENG_WQ_NUM || !out) return ENG_ERR_NULL;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    if (!wq) {
        ENG_E(dev, "%s wq[%d] is NULL!\n", dev->desc->tag, i);
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return ENG_ERR_NULL;
    }
    /* The rates are brought up to date under the same mutex as the copy, so the caller gets one
       consistent set. */
    ivps_frame_rate_calc(&wq->stat);
    *out = wq->stat;
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    ENG_D(dev, "wq_idx:%d\n", i);
    return 0;
}

/* Despite its name no counter is read: 0 means that the work queue exists. */
s32 eng_refcnt(engine_dev *dev, u32 i) {
    if (eng_wq(dev, i)) return 0;
    ENG_IVPS_E("null pointer\n");
    return ENG_ERR_NULL;
}

s32 eng_dev_info(engine_dev *dev, ivps_engine_dev_info *info) {
    if (!info) return ENG_ERR_NULL;
    /* Reading clears the times, so each call reports the share since the previous one, and two
       readers would split the period between them. 30 ms busy and 90 ms idle give 100 * 30 / 120 =
       25 per cent; with no time recorded the answer is 0, which avoids a division by zero. */
    u64 busy = dev->busy_ns, idle = dev->idle_ns;
    info->duty_cycle[0] = busy + idle ? (s64)ZV_OSAL_LIB_div64_u64(100 * busy, busy + idle) : 0;
    dev->busy_ns = 0;
    dev->idle_ns = 0;
    info->reset_cnt[0] = dev->reset_cnt;
    /* Runs for two-core engines only, and replaces the device-wide values written to entry 0 above
       with those of core 0. */
    for (u32 c = 0; c < dev->core_num && dev->core_num > 1; c++) {
        engine_core *core = &dev->core[c];
        u64 b = core->busy_ns, d = core->idle_ns;
        info->duty_cycle[c] = b + d ? (s64)ZV_OSAL_LIB_div64_u64(100 * b, b + d) : 0;
        info->reset_cnt[c] = core->reset_cnt;
        core->busy_ns = core->idle_ns = 0;
    }
    info->cdma = dev->desc->cdma ? 1 : 0;
    return 0;
}

s32 eng_wq_used_mode(engine_dev *dev, u32 i) { return i < ENG_WQ_NUM ? (s32)dev->link[i].type : 0; }

s32 eng_scale_algo_get(engine_dev *dev, u32 *out) {
    if (!out) return ENG_ERR_NULL;
    /* The caller's array must have room for nine values, one for each range. */
    for (u32 k = 0; k < 9; k++) out[k] = dev->scale_coef_level[k];
    return 0;
}
