/* zv_tdp: the TDP row of the engine skeleton (two cores) and what its files share. */
#ifndef ZV_TDP_DRV_H
#define ZV_TDP_DRV_H

#include "zv_eng_skel.h"
#include "zv_tdp_internal.h"
#include "zv_video_type.h"
#include "zv_ivps_op_type.h"

#ifdef __cplusplus
extern "C" {
#endif

extern engine_dev g_tdpinfo;

/* 0 when [phys, phys + size) lies in one allocated contiguous-memory block, else -10. */
s32 tdp_user_addr_check(u64 phys, u64 size);
/* dev-op 4: a group filter into the channel's first output property. */
s32 tdp_filter_attr_set(engine_dev *dev, u32 wq, const ZV_IVPS_FILTER_T *f);
/* The kernel send and read of the entry points. */
s32 zvtdp_chn_send(u32 wq, const ZV_VIDEO_FRAME_T *frame);
s32 zvtdp_chn_read(u32 wq);

/* dev-op 12: the core's region map of a channel (zv_tdp_rgn.c). */
struct ivps_rgn_map;
s32 zvtdp_rgn_map_to_hw_cfg(u32 wq, struct ivps_rgn_map *map);

/* Entry points for other kernel modules. */
s32 ZV_TDP_WorkCreate(void);
s32 ZV_TDP_WorkDestory(s32 wq);
s32 ZV_TDP_AlphaBlending(s32 wq, ZV_VIDEO_FRAME_T *frame, u32 count, const ZV_OVERLAY_T *overlays, const u32 *cfg);
s32 ZV_TDP_BatchCopyLayer(s32 wq, u32 layer_num, const ZV_OVERLAY_T *layers, ZV_VIDEO_FRAME_T *frame);
s32 ZV_TDP_CopyFrameCsc(s32 wq, ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);
/* The blending backgrounds (at remove). */
void tdp_bitmaps_release(void);
/* The entry points' wait for a job (ms); tests shorten it. */
extern u32 g_tdp_kapi_wait_ms;

#ifdef __cplusplus
}
#endif

#endif /* ZV_TDP_DRV_H */
