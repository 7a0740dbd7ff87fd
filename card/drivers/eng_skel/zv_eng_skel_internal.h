/* Engine skeleton: what its files share. */
#ifndef ZV_ENG_SKEL_INTERNAL_H
#define ZV_ENG_SKEL_INTERNAL_H

#include "zv_base_kapi.h"
#include "zv_cmm_kapi.h"
#include "zv_eng_skel.h"
#include "zv_pool_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Works of the flow and of recovery (run on the kernel's work threads). */
s32 eng_trigger_work(engine_dev *dev);
void eng_retry_work(engine_dev *dev);
void eng_reset_work(engine_dev *dev);
/* The next job over the attached set (under `lock`): the chosen work queue with its cur_in
 * filled, null when none; *full set when a display destination had no room. */
engine_wq *eng_choose_locked(engine_dev *dev, s32 *full);
/* Two-core engines: the cores' resources at probe (after the shared clocks) and at remove. */
s32 eng_cores_probe(engine_dev *dev);
void eng_cores_release(engine_dev *dev);
/* Empties the input fifo, dropping each record's reference, but for the head whose job is on
 * the hardware of a one-core engine; the count dropped. */
u32 eng_in_fifo_drop(engine_dev *dev, engine_wq *wq);
/* The work queue whose job is on the hardware (any core), ENG_NO_WQ when none. */
u16 eng_hw_wq(engine_dev *dev);
/* A job the engine ended with the fault bits `fault` (its input and outputs already let go):
 * logged, and a reader of the work queue's output fifo gets the failure in the job's place. */
void eng_job_fail_handover(engine_dev *dev, engine_wq *wq, u32 fault, const ivps_frame *in);
/* The work queue record of an index, null when never created. */
static inline engine_wq *eng_wq(engine_dev *dev, u32 wq) { return wq < ENG_WQ_NUM ? dev->wq[wq] : NULL; }
static inline u32 eng_link_type(engine_dev *dev, u32 wq) { return dev->link[wq].type; }
/* Waits until cond(param) holds, at most max_ms: 1 when it holds. The
 * waiter sleeps on `wait`, woken by eng_job_left; a wake missed elsewhere costs at most a jiffy. */
s32 eng_wait_cond(engine_dev *dev, ZV_OSAL_SYNC_wait_cond_func_t cond, const void *param, u32 max_ms);
/* Conditions for eng_wait_cond: the engine left the work queue's job (an eng_wq_ref), or it is
 * idle (the engine_dev). */
typedef struct {
    engine_dev *dev;
    u32 wq;
} eng_wq_ref;
int eng_wq_left(const void *param);
int eng_idle(const void *param);
/* Wakes the waiters of eng_wait_cond: a core or the engine has left a job or gone idle. */
static inline void eng_job_left(engine_dev *dev) { ZV_OSAL_SYNC_wakeup(&dev->wait, 1); }
/* The watchdog delay of a work queue's job (ms). */
static inline unsigned long eng_watchdog_ms(engine_dev *dev, u32 wq) {
    if (dev->watchdog_ms) return dev->watchdog_ms;
    return dev->link[wq].type ? 300 : 1500;
}

#ifdef __cplusplus
}
#endif

#endif /* ZV_ENG_SKEL_INTERNAL_H */
