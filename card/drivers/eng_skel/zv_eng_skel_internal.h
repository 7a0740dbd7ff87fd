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
/* The work queue record of an index, null when never created. */
static inline engine_wq *eng_wq(engine_dev *dev, u32 wq) { return wq < ENG_WQ_NUM ? dev->wq[wq] : NULL; }
static inline u32 eng_link_type(engine_dev *dev, u32 wq) { return dev->link[wq].type; }
/* The watchdog delay of a work queue's job (ms). */
static inline unsigned long eng_watchdog_ms(engine_dev *dev, u32 wq) { return dev->link[wq].type ? 300 : 1500; }

#ifdef __cplusplus
}
#endif

#endif /* ZV_ENG_SKEL_INTERNAL_H */
