/* zv_gdc: the GDC row of the engine skeleton. */
#ifndef ZV_GDC_DRV_H
#define ZV_GDC_DRV_H

#include "zv_eng_skel.h"
#include "zv_gdc_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The work queue's attribute record: the 544-byte channel attribute, then the skeleton's
 * output description, aspect bytes and user frame-rate control. */
#define GDC_ATTR_OUT_OFF 544u
#define GDC_ATTR_ASPECT_OFF (GDC_ATTR_OUT_OFF + 44u)
#define GDC_ATTR_UFRC_OFF (GDC_ATTR_ASPECT_OFF + 8u)
#define GDC_ATTR_SIZE (GDC_ATTR_UFRC_OFF + 8u + 70u * 4u)

/* The engine's own device data. */
typedef struct {
    gdc_hw hw;
    ZV_OSAL_TIMER_T *line_cnt_timer;
    ZV_OSAL_SYNC_work_t restart;
    u8 restart_ready;
    ZV_OSAL_CLK_T *cmd_clk; /* "core_cmd_clk", taken before the skeleton's "gdc_clk" */
} gdc_dev_priv;

extern engine_dev g_gdcdev;

/* The work queue's GDC part, made at first use (null when out of memory). */
gdc_wq *gdc_wq_of(engine_wq *wq);
void gdc_wq_detach(engine_dev *dev, u32 i, gdc_wq *gw);
/* The skeleton's output description into the GDC fields and the work queue's copy. */
void gdc_attr_sync(engine_wq *wq, gdc_wq *gw);
/* A finished job of a group with link type 1: its callback gets the output block (kernel
 * entry points). */
void gdc_callback_handover(engine_wq *wq);
extern gdc_dev_priv g_gdcpriv;

#ifdef __cplusplus
}
#endif

#endif /* ZV_GDC_DRV_H */
