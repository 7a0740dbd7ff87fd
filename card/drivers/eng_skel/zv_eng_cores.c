/* Engine skeleton: engines with two hardware cores. Each core has its register window, clock,
 * interrupt, works, retry timer and watchdog, and runs its own piston_pop/piston_push over the
 * shared attached set under the shared `lock`. A core takes its job's input out of the fifo at
 * the start; the work queue's ticket order makes the completions of one work queue hand over in
 * the order their jobs started, whichever core finishes first. */
#include "zv_eng_skel_internal.h"

#define ENG_CORE_CLK_RATE 700000000ull
#define ENG_TURN_WAIT_MAX 10000u /* ms: a turn never comes after the other core's watchdog */

#define CORE_E(core, fmt, ...) ENG_E((core)->dev, "[core%d]" fmt, (int)(core)->idx, ##__VA_ARGS__)
#define CORE_W(core, fmt, ...) ENG_W((core)->dev, "[core%d]" fmt, (int)(core)->idx, ##__VA_ARGS__)
#define CORE_D(core, fmt, ...) ENG_D((core)->dev, "[core%d]" fmt, (int)(core)->idx, ##__VA_ARGS__)

static u32 order_load(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
/* 1 when the caller is the one context that ends the core's current job. */
static s32 job_claim(engine_core *core) { return __atomic_exchange_n(&core->claim, 1u, __ATOMIC_ACQ_REL) == 0; }
static void order_pass(engine_wq *wq) { __atomic_add_fetch(&wq->order.turn, 1, __ATOMIC_RELEASE); }

s32 eng_wait_cond(engine_dev *dev, ZV_OSAL_SYNC_wait_cond_func_t cond, const void *param, u32 max_ms) {
    for (u32 n = 0; n < max_ms; n++) {
        if (cond(param)) return 1;
        /* one jiffy per wait: the bound holds and a wake not sent costs no more than that */
        if (ZV_OSAL_SYNC_wait_uninterruptible_timeout(&dev->wait, cond, param, 1) > 0) return 1;
    }
    return cond(param) ? 1 : 0;
}

int eng_wq_left(const void *param) {
    const eng_wq_ref *r = (const eng_wq_ref *)param;
    return !eng_wq_on_hw(r->dev, r->wq);
}

int eng_idle(const void *param) { return !eng_busy((engine_dev *)param); }

typedef struct {
    engine_core *core;
    u32 wq;
} eng_turn_arg;

/* The turn wait ends when the ticket's turn came, the work queue's record is gone or the engine
 * is being removed. */
static int eng_turn_ready(const void *param) {
    const eng_turn_arg *a = (const eng_turn_arg *)param;
    engine_wq *wq = eng_wq(a->core->dev, a->wq);
    return !wq || !a->core->dev->probed || order_load(&wq->order.turn) == a->core->ticket;
}

/* Waits (bounded) until the work queue's turn reaches the core's ticket. The record of `i` may be
 * destroyed meanwhile: the wait ends then (0), else 1. */
static s32 eng_core_turn_wait(engine_core *core, u32 i) {
    engine_dev *dev = core->dev;
    eng_turn_arg a = {core, i};
    s32 ready = eng_wait_cond(dev, eng_turn_ready, &a, ENG_TURN_WAIT_MAX);
    if (!eng_wq(dev, i) || !dev->probed) return 0;
    if (!ready) CORE_E(core, "chn[%d] turn wait overflow (ticket %u)\n", i, core->ticket);
    return 1;
}

u16 eng_hw_wq(engine_dev *dev) {
    if (dev->core_num <= 1) return dev->cur_wq;
    for (u32 c = 0; c < dev->core_num; c++)
        if (dev->core[c].cur_wq != ENG_NO_WQ) return dev->core[c].cur_wq;
    return ENG_NO_WQ;
}

s32 eng_wq_on_hw(engine_dev *dev, u32 i) {
    if (dev->core_num <= 1) return dev->cur_wq == i;
    for (u32 c = 0; c < dev->core_num; c++)
        if (dev->core[c].cur_wq == i) return 1;
    return 0;
}

s32 eng_busy(engine_dev *dev) {
    if (dev->core_num <= 1) return dev->started;
    for (u32 c = 0; c < dev->core_num; c++)
        if (dev->core[c].started) return 1;
    return 0;
}

static void eng_core_release_outputs(engine_core *core, engine_wq *wq) {
    u32 n = 0;
    ivps_frame *out = core->dev->desc->core_outputs ? core->dev->desc->core_outputs(core, wq, &n) : NULL;
    for (u32 k = 0; out && k < n; k++)
        if (out[k].blk.blk_id) zv_ivps_block_release(&out[k].blk, &wq->stat.RefcntDec);
}

/* A job that will not complete: its input reference goes, its turn passes (after the jobs that
 * started before it), the core goes idle and the retry work tries the next frames. */
static void eng_core_drop(engine_core *core, engine_wq *wq, s32 rc) {
    engine_dev *dev = core->dev;
    u32 i = core->cur_wq;
    CORE_W(core, "WQ[%d]release input frame id:%d (0x%x)\n", i, core->idx, -rc);
    if (wq) {
        if (wq->run_state != ENG_RUN_REFRESH) eng_job_input_drop(wq, &core->cur_in);
        if (eng_core_turn_wait(core, i)) order_pass(wq);
        zv_ivps_wakeup(dev->link[i].src);
    }
    if (dev->desc->core_finish) dev->desc->core_finish(core);
    core->dropped++;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    core->cur_wq = ENG_NO_WQ;
    core->started = core->in_process = 0;
    core->retry_pending = 0;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    eng_job_left(dev);
    ZV_OSAL_SYNC_schedule_work(&core->retry_work);
}

s32 eng_cores_restart(engine_dev *dev) {
    for (u32 c = 0; c < dev->core_num; c++) {
        engine_core *core = &dev->core[c];
        unsigned long flags = 0;
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        if (core->started) {
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
            continue;
        }
        core->started = core->in_process = 1;
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        eng_core_pop(core);
    }
    return 0;
}

/* Starts the core's current job under `lock` (held); 0 started or done, else the start's code
 * (the caller drops the job after unlocking). */
static s32 eng_core_start_locked(engine_core *core, engine_wq *wq) {
    engine_dev *dev = core->dev;
    u32 i = core->cur_wq;
    core->pop_finished = 0;
    __atomic_store_n(&core->claim, 0u, __ATOMIC_RELEASE);
    ZV_OSAL_SYNC_schedule_delayed_work(&core->reset_work, ZV_OSAL_TM_msecs_to_jiffies(eng_watchdog_ms(dev, i)));
    s32 rc = dev->desc->core_start ? dev->desc->core_start(core, wq) : ENG_DONE_NO_HW;
    if (rc == ENG_DONE_NO_HW || rc < 0) job_claim(core); /* ended here: the watchdog keeps off */
    if (rc == ENG_DONE_NO_HW) {
        ZV_OSAL_SYNC_cancel_delayed_work_sync(&core->reset_work);
        ZV_OSAL_SYNC_schedule_work(&core->trigger_work);
        rc = 0;
    } else if (rc < 0) {
        ZV_OSAL_SYNC_cancel_delayed_work_sync(&core->reset_work);
        CORE_E(core, "CHN[%d]piston start err code=0x%x\n", i, -rc);
    }
    if (rc == 0) {
        core->started = 1;
        core->retry_pending = 0;
    }
    core->pop_finished = 1;
    return rc;
}

/* Whether a job of `i` that could not start waits for a retry instead of being dropped: in
 * playback mode a frame must not be lost for want of an output buffer, as a single-core engine
 * keeps it in its fifo. A parameter error drops it all the same. */
static s32 eng_core_may_hold(engine_core *core, u32 i, s32 rc) {
    return rc != ENG_ERR_PARAM && core->retry_timer && zv_ivps_query_display_mode(core->dev->link[i].grp_idx);
}

/* The job stays on the core, its input and ticket kept, and the retry timer tries it again; the
 * claim is given back so a cancel can still take it. */
static void eng_core_hold(engine_core *core, u32 i, s32 rc) {
    engine_dev *dev = core->dev;
    unsigned long flags = 0;
    CORE_D(core, "chn[%d] job held for a retry (0x%x)\n", i, -rc);
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    core->retry_pending = 1;
    core->held++;
    __atomic_store_n(&core->claim, 0u, __ATOMIC_RELEASE);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    ZV_OSAL_DEV_hrtimer_stop(core->retry_timer);
    ZV_OSAL_DEV_hrtimer_start(core->retry_timer);
}

/* Prepares and starts the core's current job (its input taken); a job that fails is held for a
 * retry or dropped. 0 started or done, else the failing code. */
static s32 eng_core_run(engine_core *core, engine_wq *wq) {
    engine_dev *dev = core->dev;
    u32 i = core->cur_wq;
    /* the job's own buffers are taken before the lock: the start must not sleep */
    s32 rc = dev->desc->core_prepare ? dev->desc->core_prepare(core, wq) : 0;
    if (rc) {
        core->pop_finished = 1;
        if (eng_core_may_hold(core, i, rc)) {
            eng_core_hold(core, i, rc);
            return rc;
        }
        CORE_E(core, "CHN[%d]job prepare fail: 0x%x, drop this frame\n", i, -rc);
        eng_core_drop(core, wq, rc);
        return rc;
    }
    ZV_OSAL_SYNC_spin_lock(&dev->lock);
    rc = eng_core_start_locked(core, wq);
    ZV_OSAL_SYNC_spin_unlock(&dev->lock);
    if (rc < 0) {
        eng_core_release_outputs(core, wq);
        if (eng_core_may_hold(core, i, rc))
            eng_core_hold(core, i, rc);
        else
            eng_core_drop(core, wq, rc);
    }
    return rc;
}

/* The held job again; dropped once its work queue is detached or stopped, its group has left
 * playback mode or the engine sleeps. A cancel that claimed it first has dropped it. */
static void eng_core_retry_held(engine_core *core) {
    engine_dev *dev = core->dev;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    u32 i = core->cur_wq;
    s32 mine = core->retry_pending && i < ENG_WQ_NUM && job_claim(core);
    if (mine) core->retry_pending = 0;
    engine_wq *wq = mine ? eng_wq(dev, i) : NULL;
    s32 keep = wq && wq->attached && wq->run_state != ENG_RUN_STOPPED && !dev->sleeping &&
               zv_ivps_query_display_mode(dev->link[i].grp_idx);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (!mine) return;
    if (!keep) {
        eng_core_drop(core, wq, ENG_ERR_BUSY);
        return;
    }
    (void)eng_core_run(core, wq);
}

s32 eng_core_pop(engine_core *core) {
    engine_dev *dev = core->dev;
    ZV_OSAL_SYNC_spin_lock(&dev->lock);
    core->retry_wait = 0;
    if (dev->sleeping) {
        CORE_D(core, "%s is in sleep pts_temp:%llx\n", dev->desc->name, ~0ull);
        core->cur_wq = ENG_NO_WQ;
        core->started = core->in_process = 0;
        ZV_OSAL_SYNC_spin_unlock(&dev->lock);
        eng_job_left(dev);
        return 0;
    }
    s32 full = 0;
    engine_wq *wq = eng_choose_locked(dev, &full);
    if (!wq) {
        CORE_D(core, "pop pts_temp:%llx\n", ~0ull);
        if (full) {
            core->retry_pending = 0;
            core->retry_wait = 1;
            ZV_OSAL_SYNC_spin_unlock(&dev->lock);
            if (core->retry_timer) {
                ZV_OSAL_DEV_hrtimer_stop(core->retry_timer);
                ZV_OSAL_DEV_hrtimer_start(core->retry_timer);
            }
            return 0;
        }
        core->cur_wq = ENG_NO_WQ;
        core->started = core->in_process = 0;
        ZV_OSAL_SYNC_spin_unlock(&dev->lock);
        eng_job_left(dev);
        return 0;
    }
    u32 i = (u32)wq->wq_idx;
    core->cur_in = wq->cur_in;
    if (wq->run_state != ENG_RUN_REFRESH) {
        ivps_frame rec;
        if (!eng_fifo_get(&wq->in_fifo, &rec)) {
            CORE_E(core, "chn[%d]Error get element from input kfifo, ret:%d \n", i, 0);
            core->cur_wq = ENG_NO_WQ;
            core->started = core->in_process = 0;
            ZV_OSAL_SYNC_spin_unlock(&dev->lock);
            return ENG_ERR_EMPTY;
        }
        core->cur_in = rec;
    }
    core->wd_retried = 0;
    core->job_fault = 0;
    core->ticket = wq->order.next_ticket++;
    wq->order.ticket[core->idx] = core->ticket;
    core->cur_wq = (u16)i;
    u64 now = (u64)ktime_get();
    core->t_start = now;
    if (core->t_end) core->idle_ns += now - core->t_end;
    CORE_D(core, "pop pts: %llx (pts_priv:%llx) ticket:%u\n", (unsigned long long)core->cur_in.pts,
           (unsigned long long)core->cur_in.pts_priv, core->ticket);
    core->pop_finished = 0;
    ZV_OSAL_SYNC_spin_unlock(&dev->lock);
    if (eng_link_type(dev, i) == IVPS_LINK_INTERNAL) zv_ivps_wakeup(dev->link[i].src);

    return eng_core_run(core, wq);
}

/* The finished job's input into the backup fifo (the core holds it, not the work queue). */
static void eng_core_backup(engine_dev *dev, engine_wq *wq, const ivps_frame *in) {
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    ivps_frame old;
    while (eng_fifo_len(&wq->backup_fifo) >= 1 && eng_fifo_len(&wq->backup_fifo) >= wq->backup_depth &&
           eng_fifo_get(&wq->backup_fifo, &old))
        zv_ivps_block_decref(&old.blk, &wq->stat.RefcntDec);
    ENG_D(dev, "fifo_count:%d backup_fifo_depth:%d\n", eng_fifo_len(&wq->backup_fifo), wq->backup_depth);
    ENG_D(dev, "push_data seq:%lld\n", (long long)in->seq_num);
    if (wq->backup_fifo.data && eng_fifo_put(&wq->backup_fifo, in)) {
        ivps_frame_block b = in->blk;
        zv_ivps_block_incref(&b, &wq->stat.RefcntInc);
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
}

/* A job the core ended with a fault status: its input and outputs go, its turn passes, and its
 * reader gets the failure. */
static s32 eng_core_push_failed(engine_core *core, engine_wq *wq, u32 fault) {
    engine_dev *dev = core->dev;
    u32 i = core->cur_wq;
    if (wq->run_state != ENG_RUN_REFRESH) eng_job_input_drop(wq, &core->cur_in);
    eng_core_release_outputs(core, wq);
    if (!eng_core_turn_wait(core, i) || !(wq = eng_wq(dev, i))) {
        CORE_E(core, "CHN[%d] destroyed while its job waited for its turn\n", i);
    } else {
        eng_job_fail_handover(dev, wq, fault, &core->cur_in);
        order_pass(wq);
    }
    if (dev->desc->core_finish) dev->desc->core_finish(core);
    core->cur_wq = ENG_NO_WQ;
    eng_job_left(dev);
    return ENG_ERR_RUN;
}

s32 eng_core_push(engine_core *core) {
    engine_dev *dev = core->dev;
    const engine_desc *desc = dev->desc;
    u32 i = core->cur_wq;
    engine_wq *wq = eng_wq(dev, i);
    u32 fault = core->job_fault;
    core->job_fault = 0;
    CORE_D(core, " enter \n");
    if (!wq) {
        CORE_E(core, "[%s]CHN[%d] is destroyed!\n", desc->tag, i);
        if (desc->core_finish) desc->core_finish(core);
        core->cur_wq = ENG_NO_WQ;
        return ENG_ERR_NULL;
    }
    if (fault) return eng_core_push_failed(core, wq, fault);
    u32 n = 0;
    ivps_frame *out = desc->core_outputs ? desc->core_outputs(core, wq, &n) : NULL;
    u64 now = (u64)ktime_get();
    core->t_end = now;
    core->busy_ns += now - core->t_start;
    wq->stat.job_start = core->t_start;
    wq->stat.job_end = now;
    if (wq->run_state != ENG_RUN_REFRESH) wq->stat.OutFrmCnt++;
    if (out && n) zv_ivps_metadata_transfer(core->cur_in.blk.blk_id, out[0].blk.blk_id);
    if (wq->backup_depth && wq->run_state != ENG_RUN_REFRESH) eng_core_backup(dev, wq, &core->cur_in);
    if (wq->run_state != ENG_RUN_REFRESH) eng_job_input_drop(wq, &core->cur_in);

    /* hand over in start order: the job that started first on the other core goes first */
    if (!eng_core_turn_wait(core, i) || !(wq = eng_wq(dev, i))) {
        CORE_E(core, "CHN[%d] destroyed while its job waited for its turn\n", i);
        if (desc->core_finish) desc->core_finish(core);
        core->cur_wq = ENG_NO_WQ;
        return ENG_ERR_NULL;
    }
    ivps_link_cfg *l = &dev->link[i];
    switch (l->type) {
    case 0: {
        unsigned long flags = 0;
        ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
        s32 ok = wq->attached && eng_fifo_len(&wq->out_fifo) + n <= wq->out_fifo.mask + 1;
        for (u32 k = 0; ok && out && k < n; k++) eng_fifo_put(&wq->out_fifo, &out[k]);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
        if (!ok) {
            CORE_W(core, "chn[%d] ouput fifo is %s!\n", i, wq->attached ? "full" : "not ready");
            for (u32 k = 0; out && k < n; k++)
                if (out[k].blk.blk_id) zv_ivps_block_release(&out[k].blk, &wq->stat.RefcntDec);
        } else {
            CORE_D(core, "push pts: %llx seq_num:%lld\n", out ? (unsigned long long)out[0].pts : 0ull,
                   out ? (long long)out[0].seq_num : 0ll);
            ZV_OSAL_SYNC_wakeup(&dev->wait, 1);
        }
        break;
    }
    case 1:
    case 2:
    case 3:
        if (out && n) {
            dispatch_result result = {0, 0, 0};
            CORE_D(core, "dispatch start chn%d dev:%d seq_num:%lld\n", i, core->idx, (long long)out[0].seq_num);
            zv_ivps_link_dispatch_internal(l->src, &out[0], &result);
            for (u32 k = 0; k < n; k++)
                if (out[k].blk.blk_id) zv_ivps_block_release(&out[k].blk, &wq->stat.RefcntDec);
        }
        break;
    default:
        CORE_E(core, " err link_mode:%d\n", l->type);
        break;
    }
    order_pass(wq);
    if (desc->core_finish) desc->core_finish(core);
    core->cur_wq = ENG_NO_WQ;
    eng_job_left(dev);
    return 0;
}

/* ---- interrupt, works, timers ---- */
static int eng_core_irq(int irq, void *cookie) {
    (void)irq;
    engine_core *core = (engine_core *)cookie;
    return core->dev->desc->core_irq ? core->dev->desc->core_irq(core) : ZV_OSAL_IRQ_WAKE_THREAD;
}

static int eng_core_irq_thread(int irq, void *cookie) {
    (void)irq;
    engine_core *core = (engine_core *)cookie;
    /* the watchdog or a cancel may have taken the job already: it ends the job then */
    if (!job_claim(core)) {
        CORE_W(core, "WQ[%d] dev[%d] cancel_delayed_work fail  reset_work:%p work:%p ret:%d\n", core->cur_wq,
               core->idx, (void *)&core->reset_work, (void *)&core->reset_work.work, 0);
        return ZV_OSAL_IRQ_HANDLED;
    }
    ZV_OSAL_SYNC_cancel_delayed_work_sync(&core->reset_work);
    if (core->cur_wq >= ENG_WQ_NUM) {
        CORE_E(core, "chn[%d] dev[%d] index is invalid!\n", core->cur_wq, core->idx);
        core->started = core->in_process = 0;
        core->cur_wq = ENG_NO_WQ;
        return ZV_OSAL_IRQ_HANDLED;
    }
    const u32 fault = core->irq_status & core->dev->desc->fault_bits;
    if (!(core->irq_status & 1) && !fault) {
        ENG_D(core->dev, " success \n");
        return ZV_OSAL_IRQ_HANDLED;
    }
    ENG_D(core->dev, "%s%d_irq_thread enter  do irq things\n", core->dev->desc->name, (int)core->idx);
    core->irq_cnt++;
    core->in_process = 0;
    core->job_fault = fault;
    core->irq_status = 0;
    eng_core_push(core);
    eng_core_pop(core);
    if (!core->irq_thread_rt) {
        ZV_OSAL_sched_setscheduler(NULL, 1, 99);
        core->irq_thread_rt = 1;
    }
    return ZV_OSAL_IRQ_HANDLED;
}

static void eng_core_work_trigger(ZV_OSAL_SYNC_work_t *w) {
    engine_core *core = container_of(w, engine_core, trigger_work);
    if (core->cur_wq < ENG_WQ_NUM) {
        eng_core_push(core);
        eng_core_pop(core);
        return;
    }
    CORE_E(core, "chn[%d] dev[%d] index is invalid!\n", core->cur_wq, core->idx);
    core->started = core->in_process = 0;
    core->cur_wq = ENG_NO_WQ;
}

/* The held job again, else the scan again when the last one found a display destination full;
 * an idle core restarts. A started core without a job may be in another context's pop (the
 * restart's or the interrupt thread's): only the waiting state says the core is this work's. */
static void eng_core_work_retry(ZV_OSAL_SYNC_work_t *w) {
    engine_core *core = container_of(w, engine_core, retry_work);
    engine_dev *dev = core->dev;
    if (__atomic_load_n(&core->retry_pending, __ATOMIC_ACQUIRE)) {
        eng_core_retry_held(core);
        return;
    }
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    s32 mine = 0;
    if (!core->started) {
        core->started = core->in_process = 1;
        mine = 1;
    } else if (core->retry_wait && core->cur_wq == ENG_NO_WQ) {
        core->retry_wait = 0;
        mine = 1;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
    if (mine) eng_core_pop(core);
}

static int eng_core_retry_timer_trig(void *data) {
    engine_core *core = (engine_core *)data;
    ZV_OSAL_SYNC_schedule_work(&core->retry_work);
    return 0;
}

/* Watchdog: the core's job did not end. Registers saved (first ten times), the job's outputs
 * released and the core reset; the core still holds the job's input, which is started again once:
 * a job that hangs again is dropped and the next job starts. */
static void eng_core_work_reset(ZV_OSAL_SYNC_work_t *w) {
    engine_core *core = container_of(w, engine_core, reset_work.work);
    engine_dev *dev = core->dev;
    const engine_desc *desc = dev->desc;
    if (desc->core_wd_state) desc->core_wd_state(core);
    u32 sts = core->regs && desc->status_reg ? readl((u8 __iomem *)core->regs + desc->status_reg) : 0;
    CORE_E(core, "%s (started:%d chn:%d irq_sta:0x%x irq:%lld)pop_finished:%d!\n", desc->tag, core->started,
           core->cur_wq, sts, (long long)core->irq_cnt, core->pop_finished);
    if (!core->pop_finished) {
        /* the start is still programming (a long pass under load): look again later */
        ZV_OSAL_SYNC_schedule_delayed_work(&core->reset_work,
                                           ZV_OSAL_TM_msecs_to_jiffies(eng_watchdog_ms(dev, core->cur_wq)));
        return;
    }
    if (!core->started || core->cur_wq >= ENG_WQ_NUM || !job_claim(core)) return;
    if (core->reset_cnt <= 9 && core->reg_phys) {
        char path[96];
        ZV_OSAL_LIB_snprintf(path, sizeof(path), "/opt/data/ZVSyslog/%s%d_rest_num%d_wq%d_reg_config.bin", desc->name,
                             (int)core->idx, (int)core->reset_cnt, (int)core->cur_wq);
        u64 phys = core->reg_phys;
        if (ivps_save_file_by_phyaddr(&phys, desc->reg_size, path) == desc->reg_size)
            _zv_printk(13, "IVPS", 4, "[W][%s:%d] %s is saved!\n", __func__, __LINE__, path);
        else
            _zv_printk(13, "IVPS", 4, "[W][%s:%d] %s is saved fail!\n", __func__, __LINE__, path);
    }
    if (desc->core_wd_dump) desc->core_wd_dump(core);
    if (desc->core_hw_reset) desc->core_hw_reset(core);
    core->reset_cnt++;
    core->watchdogs++;
    engine_wq *wq = eng_wq(dev, core->cur_wq);
    if (wq) eng_core_release_outputs(core, wq);
    if (wq && !core->wd_retried) {
        core->wd_retried = 1;
        CORE_W(core, "chn[%d] job started again after the reset\n", core->cur_wq);
        (void)eng_core_run(core, wq);
        return;
    }
    eng_core_drop(core, wq, ENG_ERR_BUSY);
}

s32 eng_cores_probe(engine_dev *dev) {
    const engine_desc *desc = dev->desc;
    dev->core_num = desc->core_num > ENG_CORE_MAX ? ENG_CORE_MAX : desc->core_num;
    for (u32 c = 0; c < dev->core_num; c++) {
        engine_core *core = &dev->core[c];
        char name[40];
        core->idx = (u16)c;
        core->dev = dev;
        core->cur_wq = ENG_NO_WQ;
        ZV_OSAL_SYNC_init_work(&core->trigger_work, eng_core_work_trigger);
        ZV_OSAL_SYNC_init_work(&core->retry_work, eng_core_work_retry);
        ZV_OSAL_SYNC_init_delayed_work(&core->reset_work, eng_core_work_reset);
        ZV_OSAL_LIB_snprintf(name, sizeof(name), desc->core_clk_fmt, (int)c);
        ZV_OSAL_CLK_T *clk = ZV_OSAL_DEV_devm_clk_get(dev->pdev, name);
        if (IS_ERR(clk)) {
            CORE_E(core, " fail to get %s clk [%d]\n", desc->name, (int)PTR_ERR(clk));
            return (s32)PTR_ERR(clk);
        }
        s32 rc = ZV_OSAL_DEV_clk_prepare_enable(clk);
        if (rc) {
            CORE_E(core, " fail to enable %s clock [%d]\n", desc->name, rc);
            return rc;
        }
        core->clk = clk;
        core->clk_on = 1;
        rc = ZV_OSAL_DEV_clk_set_rate(clk, ENG_CORE_CLK_RATE);
        if (rc) {
            CORE_E(core, " clk cannot enable [%d]\n", rc);
            return rc;
        }
        CORE_D(core, "%s%d clk freq = %lld\n", desc->name, (int)c, (long long)ZV_OSAL_DEV_clk_get_rate(clk));
        rc = ZV_OSAL_DEV_bwlimiter_register_with_clk(desc->limiter_id + (int)c, clk);
        if (rc) {
            CORE_E(core, "%s%d bwlimiter_register fail [%d]\n", desc->name, (int)c, rc);
            return rc;
        }
        core->limiter_on = 1;
        core->reg_phys = desc->core_phys + (u64)desc->core_stride * c;
        core->regs = ZV_OSAL_DEV_ioremap(core->reg_phys, desc->reg_size);
        if (!core->regs) {
            CORE_E(core, " fail to ioremap %s resource [%d]\n", desc->name, -12);
            return -12;
        }
        core->irq = ZV_OSAL_DEV_platform_get_irq(dev->pdev, c);
        if (core->irq < 0) {
            CORE_E(core, " fail to get %s irq [%d]\n", desc->name, core->irq);
            return core->irq;
        }
        ZV_OSAL_LIB_snprintf(core->irq_name, sizeof(core->irq_name), desc->core_irq_fmt, (int)c);
        CORE_D(core, "%s_irq_flag:%s\n", desc->name, core->irq_name);
        rc = ZV_OSAL_DEV_request_threaded_irq_ex((unsigned)core->irq, eng_core_irq, eng_core_irq_thread,
                                                 desc->irq_flags, core->irq_name, core);
        if (rc) {
            CORE_E(core, " %s%d fail to request irq threaded, irq = %d [ret:%d]\n", desc->tag, (int)c, core->irq, rc);
            return rc;
        }
        core->irq_on = 1;
        core->retry_timer = ZV_OSAL_DEV_hrtimer_alloc(1000, eng_core_retry_timer_trig, core);
        if (desc->core_init) {
            rc = desc->core_init(core);
            if (rc) {
                CORE_E(core, "core init fail [%d]\n", rc);
                return rc;
            }
        }
    }
    return 0;
}

/* Undoes eng_cores_probe (also after a partial one): per core its timer, works, interrupt,
 * window, limiter, clock and the engine's core data. */
void eng_cores_release(engine_dev *dev) {
    const engine_desc *desc = dev->desc;
    for (u32 c = 0; c < dev->core_num; c++) {
        engine_core *core = &dev->core[c];
        if (!core->dev) continue;
        if (core->retry_timer) ZV_OSAL_DEV_hrtimer_destroy(core->retry_timer);
        core->retry_timer = NULL;
        core->started = core->in_process = 0;
        ZV_OSAL_SYNC_cancel_delayed_work_sync(&core->reset_work);
        ZV_OSAL_SYNC_cancel_work_sync(&core->retry_work);
        ZV_OSAL_SYNC_cancel_work_sync(&core->trigger_work);
        if (core->irq_on) ZV_OSAL_DEV_free_irq((unsigned)core->irq, core);
        core->irq_on = 0;
        ZV_OSAL_SYNC_destroy_delayed_work(&core->reset_work);
        ZV_OSAL_SYNC_destroy_work(&core->retry_work);
        ZV_OSAL_SYNC_destroy_work(&core->trigger_work);
        if (desc->core_exit && core->priv) desc->core_exit(core);
        core->priv = NULL;
        if (core->regs) ZV_OSAL_DEV_iounmap(core->regs);
        core->regs = NULL;
        if (core->limiter_on) ZV_OSAL_DEV_bwlimiter_unregister(desc->limiter_id + (int)c, core->clk);
        core->limiter_on = 0;
        if (core->clk_on) ZV_OSAL_DEV_clk_disable_unprepare(core->clk);
        core->clk_on = 0;
        core->dev = NULL;
    }
    dev->core_num = 0;
}

/* A kernel user gave up on its job (time-out): a core still running a job of `i` is reset at
 * once, so the picture it writes is never touched after the caller returned; a core already in
 * its watchdog finishes that recovery first. Jobs still queued go with their references. */
void eng_cores_cancel_wq(engine_dev *dev, u32 i) {
    /* a core still programming the job is taken once its start has returned */
    for (u32 n = 0; eng_wq_on_hw(dev, i) && n < ENG_TURN_WAIT_MAX; n++) {
        for (u32 c = 0; c < dev->core_num; c++) {
            engine_core *core = &dev->core[c];
            if (core->cur_wq != i || !core->pop_finished || !job_claim(core)) continue;
            ZV_OSAL_SYNC_cancel_delayed_work_sync(&core->reset_work);
            const engine_desc *desc = dev->desc;
            CORE_W(core, "chn[%d] job cancelled: core reset\n", i);
            if (desc->core_hw_reset) desc->core_hw_reset(core);
            core->reset_cnt++;
            engine_wq *wq = eng_wq(dev, i);
            if (wq) eng_core_release_outputs(core, wq);
            eng_core_drop(core, wq, ENG_ERR_BUSY);
        }
        eng_wq_ref r = {dev, i};
        if (eng_wq_on_hw(dev, i)) eng_wait_cond(dev, eng_wq_left, &r, 1);
    }
    engine_wq *wq = eng_wq(dev, i);
    if (!wq) return;
    unsigned long flags = 0;
    ivps_frame rec;
    ZV_OSAL_SYNC_spin_lock_irqsave(&dev->lock, &flags);
    while (eng_fifo_get(&wq->in_fifo, &rec)) eng_job_input_drop(wq, &rec);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&dev->lock, &flags);
}
