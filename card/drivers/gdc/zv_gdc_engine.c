/* zv_gdc: one job on the engine at a time. The job start, the interrupt's tile replay and the
 * watchdog's restart all run under the engine lock; the restart runs on a work, never on the
 * timer's own context. */
#include "zv_gdc_engine.h"

#define GDC_WDT_PERIOD 10 /* timer ticks (ms) */

static void wdt_rearm(gdc_engine *e) { ZV_OSAL_TMR_mod_timer(e->timer, GDC_WDT_PERIOD); }

static void gdc_wdt_timer(unsigned long data) {
    gdc_engine *e = (gdc_engine *)data;
    unsigned long flags = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    s32 action = gdc_line_cnt_check(&e->hw, e->busy);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    if (action == GDC_WDT_REARM) wdt_rearm(e);
    else if (action == GDC_WDT_RESTART) ZV_OSAL_SYNC_schedule_work(&e->restart);
}

static void gdc_reset_work(ZV_OSAL_SYNC_work_t *work) {
    gdc_engine *e = (gdc_engine *)((u8 *)work - offsetof(gdc_engine, restart));
    unsigned long flags = 0;
    s32 rearm = 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    /* the job may have finished, or a new one started, since the stall was seen */
    if (e->busy && e->hw.reset_flag) rearm = gdc_wdt_restart(&e->hw, e->wq, &e->in, &e->out) == 0;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    if (rearm) wdt_rearm(e);
}

s32 gdc_engine_init(gdc_engine *e, void (*done)(void *ctx, gdc_wq *wq, ivps_frame *out, u32 sts), void *ctx) {
    e->done = done;
    e->done_ctx = ctx;
    e->busy = 0;
    e->wq = NULL;
    if (ZV_OSAL_SYNC_spin_lock_init(&e->lock)) return -24;
    if (ZV_OSAL_SYNC_init_work(&e->restart, gdc_reset_work)) {
        ZV_OSAL_SYNC_spin_lock_destroy(&e->lock);
        return -24;
    }
    e->timer = ZV_OSAL_TMR_alloc_timers(gdc_wdt_timer, (unsigned long)e);
    if (e->timer && ZV_OSAL_TMR_init_timers(e->timer)) {
        ZV_OSAL_TMR_destory_timer(e->timer);
        e->timer = NULL;
    }
    if (!e->timer) {
        ZV_OSAL_SYNC_destroy_work(&e->restart);
        ZV_OSAL_SYNC_spin_lock_destroy(&e->lock);
        return -24;
    }
    return 0;
}

void gdc_engine_deinit(gdc_engine *e) {
    if (!e->timer) return;
    ZV_OSAL_TMR_del_timer(e->timer);
    ZV_OSAL_SYNC_cancel_work_sync(&e->restart);
    ZV_OSAL_TMR_del_timer(e->timer); /* a restart under way may have re-armed it */
    ZV_OSAL_TMR_destory_timer(e->timer);
    e->timer = NULL;
    ZV_OSAL_SYNC_destroy_work(&e->restart);
    ZV_OSAL_SYNC_spin_lock_destroy(&e->lock);
}

s32 gdc_engine_start(gdc_engine *e, gdc_wq *wq, const ivps_frame *in, const ivps_frame *out) {
    unsigned long flags = 0;
    if (!wq || !wq->tiles || !in || !out) return GDC_ERR_PARAM;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    if (e->busy) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
        return -17;
    }
    e->busy = 1;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    /* the mesh is built while the hardware is idle, outside the lock */
    s32 ret = zvgdc_meshtile_update(wq, in);
    if (ret) GDC_W("WQ[%d] mesh update result:%d, the job runs on the previous mesh\n", wq->idx, ret);
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    e->wq = wq;
    e->in = *in;
    e->out = *out;
    gdc_wdt_arm(&e->hw);
    gdcdev_start_tile(&e->hw, wq, &e->in, &e->out);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    wdt_rearm(e);
    return 0;
}

s32 gdc_engine_irq(gdc_engine *e) {
    unsigned long flags = 0;
    gdc_wq *wq = NULL;
    ivps_frame out;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    s32 r = gdc_irq_top(&e->hw);
    if (r == 2 && e->busy && !e->hw.reset_flag) {
        e->busy = 0;
        wq = e->wq;
        out = e->out;
        e->wq = NULL;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    if (!wq) return r;
    ZV_OSAL_TMR_del_timer(e->timer);
    if (e->done) e->done(e->done_ctx, wq, &out, e->hw.irq_sta);
    return r;
}
