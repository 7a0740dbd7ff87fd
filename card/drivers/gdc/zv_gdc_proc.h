/* zv_gdc: the status report "zv_proc/gdc". */
#ifndef ZV_GDC_PROC_H
#define ZV_GDC_PROC_H

#include "zv_gdc_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -11 when the entry cannot be made. */
s32 zv_gdc_proc_init(void);
void zv_gdc_proc_deinit(void);

#ifdef __cplusplus
}
#endif

#endif /* ZV_GDC_PROC_H */
