/* zv_gdc: the engine's job runner (job start, interrupt, watchdog timer and restart work). */
#ifndef ZV_GDC_ENGINE_H
#define ZV_GDC_ENGINE_H

#include "zv_gdc_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gdc_engine {
    gdc_hw hw;
    ZV_OSAL_SYNC_spinlock_t lock; /* the engine lock: hw's job state and everything below */
    u32 busy;
    gdc_wq *wq; /* the job on the hardware */
    ivps_frame in;
    ivps_frame out;
    ZV_OSAL_TIMER_T *timer; /* line-count watchdog */
    ZV_OSAL_SYNC_work_t restart;
    /* Runs after a job's last tile, outside the lock. */
    void (*done)(void *ctx, gdc_wq *wq, ivps_frame *out, u32 sts);
    void *done_ctx;
} gdc_engine;

/* hw's windows and command buffer are set (and gdcdev_init run) by the caller. */
s32 gdc_engine_init(gdc_engine *e, void (*done)(void *ctx, gdc_wq *wq, ivps_frame *out, u32 sts), void *ctx);
void gdc_engine_deinit(gdc_engine *e);
/* Mesh update, programming and start, watchdog armed; -17 while a job runs. */
s32 gdc_engine_start(gdc_engine *e, gdc_wq *wq, const ivps_frame *in, const ivps_frame *out);
/* The interrupt's top half: gdc_irq_top's answer; `done` runs for a finished job. */
s32 gdc_engine_irq(gdc_engine *e);

#ifdef __cplusplus
}
#endif

#endif /* ZV_GDC_ENGINE_H */
