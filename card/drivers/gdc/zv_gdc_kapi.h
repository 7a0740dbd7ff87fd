/* zv_gdc: entry points for other kernel modules (GDC groups 1..255). */
#ifndef ZV_GDC_KAPI_H
#define ZV_GDC_KAPI_H

#include "zv_gdc_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The output part of ZV_IVPS_FILTER_T (24 bytes). */
typedef struct {
    u32 nDstPicWidth;
    u32 nDstPicHeight;
    u32 nDstPicStride;
    u32 eDstPicFormat;
    ZV_FRAME_COMPRESS_INFO_T tCompressInfo;
} ZV_GDC_OUT_DESC_T;

typedef void (*ZV_GDC_CALLBACK_T)(u32 blk_id, void *data);

s32 ZV_GDC_GrpAlloc(void);
s32 ZV_GDC_GrpRelease(s32 grp);
s32 ZV_GDC_GrpAttrSet(u32 grp, const ZV_IVPS_GDC_CFG_T *cfg, const ZV_GDC_OUT_DESC_T *out);
s32 ZV_GDC_SendFrame(u32 grp, const ZV_VIDEO_FRAME_T *frame, void *unused);
s32 ZV_GDC_SendFrameEis(u32 grp, const ZV_VIDEO_FRAME_T *frame, u8 eis_flag, const u64 *eis);
s32 ZV_GDC_SetGrpCrop(u32 grp, const ZV_IVPS_CROP_INFO_T *crop);
s32 ZV_GDC_CallbackRegister(u32 grp, u32 hw_chn, ZV_GDC_CALLBACK_T fn, void *data);
s32 ZV_GDC_CallbackUnRegister(u32 grp, u32 hw_chn);
/* One synchronous dewarp into the caller's output frame: at most 10 s; on a time-out the job is
 * cancelled (taken from the queue, or the engine reset) before -110 returns. */
s32 ZV_GDC_Dewarp(u32 grp, const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_GDC_CFG_T *cfg);
/* The wait of ZV_GDC_Dewarp in milliseconds (tests shorten it). */
extern u32 g_gdc_dewarp_timeout_ms;

#ifdef __cplusplus
}
#endif

#endif /* ZV_GDC_KAPI_H */
