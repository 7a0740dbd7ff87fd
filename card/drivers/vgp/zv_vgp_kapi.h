/* zv_vgp: the entry points other kernel modules call, and the kernel send and read they use. */
#ifndef ZV_VGP_KAPI_H
#define ZV_VGP_KAPI_H

#include "zv_vgp_drv.h"
/* after the driver's headers: the core's ioctl records come first */
#include "zv_video_type.h"
#include "zv_ivps_op_type.h"

#ifdef __cplusplus
extern "C" {
#endif

s32 zvvgp_wq_send(u32 wq, const ZV_VIDEO_FRAME_T *frame);
/* Takes one finished frame out of the output fifo: 0, or -23 / -25. */
s32 zvvgp_wq_read(u32 wq);
/* A time-out's cancel: no write of the work queue's job after the return. */
void vgp_cancel_wq(u32 wq);

/* The new work-queue index (8..255), -17 when none is free. */
s32 ZV_VGP_WorkCreate(void);
/* 0, or -23 for an index outside 8..255 or without a record. */
s32 ZV_VGP_WorkDestory(s32 wq);
/* Blends `overlay` at `point` onto `src` through layer 0 weighted by the alpha plane and writes
 * the result into `dst`'s memory; waits up to g_vgp_kapi_wait_ms. 0, -10, -11, -23, -110. */
s32 ZV_VGP_AlphaBlendingV2(s32 wq, const ZV_VIDEO_FRAME_T *src, const ZV_VIDEO_FRAME_T *overlay, ZV_IVPS_POINT_T point,
                           const ZV_IVPS_ALPHA_LUT_T *alpha, ZV_VIDEO_FRAME_T *dst);

#ifdef __cplusplus
}
#endif

#endif /* ZV_VGP_KAPI_H */
