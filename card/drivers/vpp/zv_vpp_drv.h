/* zv_vpp: what the driver's device parts share (its row of the engine skeleton, the job start
 * and the register programming). */
#ifndef ZV_VPP_DRV_H
#define ZV_VPP_DRV_H

#include "zv_eng_skel.h"
#include "zv_vpp_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VPP_REG_SIZE 0x4000u
#define VPP_BUS_PHYS 0x120C0188ull
#define VPP_REG_IRQ_CTRL 0x1E0Cu
#define VPP_REG_IRQ_STS 0x1E10u
#define VPP_IRQ_DONE 0x10000u
#define VPP_IRQ_FAULT 0x20000u /* with the done bit: the pass computed nothing (a fault) */
#define VPP_BUS_CTRL 0x00u /* in the bus window: stop request bits 0x60 */
#define VPP_BUS_STS 0x04u  /* in the bus window: bits 0x60 while the ports are busy */

extern engine_dev g_vppdev;
extern void *g_vpp_hr_timer;

/* The VPP working data of a job, kept beside the work queue. */
typedef struct {
    vpp_cmd_list cmdq;
    u8 hwchn_mode;
} vpp_job;

/* hooks of the row */
void vpp_hw_init(engine_dev *dev);
int vpp_irq(engine_dev *dev);
s32 vpp_attr_set_check(engine_wq *wq);
s32 vpp_user_frame_check(engine_wq *wq, const ivps_frame *frame);
/* The job an input frame would make: 0, or the refusal of an output it cannot compute. */
s32 vpp_wq_frame_check(engine_wq *wq, const ivps_frame *frame);
s32 vpp_filter_extra(engine_wq *wq, const ZV_IVPS_FILTER_T *filter);
s32 vpp_job_start(engine_dev *dev, engine_wq *wq);
void vpp_job_outputs(engine_wq *wq, u32 *sw_n, u32 *hw_n);
void zv_vpp_block_decref(engine_wq *wq);
void vpp_hw_reset(engine_dev *dev);
s32 vpp_wq_chn_attr_set(engine_dev *dev, u32 wq, u32 chn, const ZV_IVPS_FILTER_T *f);
s32 vpp_wq_chn_attr_set_ext(engine_dev *dev, u32 wq, u32 chn, const ivps_grp_attr_ext *a);
/* 0 when [phys, phys + size) lies in one allocated contiguous-memory block. */
s32 vpp_phys_range_check(u64 phys, u64 size);

/* register programming of one job (the lock is held) */
void vppdev_init(void __iomem *regs);
/* 0 started; -10 refused (a pass without input or output address, an overflowing list). */
s32 vppdev_start(engine_dev *dev, engine_wq *wq, ivps_frame *frame);
/* In-place jobs: the frame is its own output, one pass per region; ENG_DONE_NO_HW when there is
 * nothing to draw, -10 for a frame without address or a job beyond the command list. */
s32 vppdev_start_inplace(engine_dev *dev, engine_wq *wq, ivps_frame *frame);
/* Compressed frames: plain planes at the header-adjusted addresses. */
s32 vppdev_start_fbcdc(engine_dev *dev, engine_wq *wq, ivps_frame *frame);
/* Mask layers of a job (zv_vpp_layers.c): all off, or records 0..7 for slice j of s. */
void vppdev_masks_clear(vpp_cmd_list *l, u32 batch);
void vppdev_mask_slice_attr(vpp_cmd_list *l, const vpp_wq_attr *a, const ivps_frame *f, u32 s, u32 j);
/* Records 0..7 on input tile t, columns [x0, x0 + width) of a compressed job's picture. */
void vppdev_fbcdc_mask_tile_attr(vpp_cmd_list *l, const vpp_wq_attr *a, const ivps_frame *f, u32 x0, u32 width,
                                 u32 t);
/* Dev-op slot 12: the region map's masks into the work queue's mask layers; 0, -10 or -23. */
struct ivps_rgn_map;
s32 zvvpp_rgn_map_to_hw_cfg(u32 wq, struct ivps_rgn_map *map);
/* Hardware channels: channel c's first 4 mask records on slice j of width sw; dev-op slot 17: a
 * channel's region map into its mask layers and the shared overlay slots (0, -10 or -23). */
void vppdev_chn_mask_slice_attr(vpp_cmd_list *l, const vpp_mask_cfg *masks, u32 c, const vpp_chn_attr *ca, u32 sw,
                                u32 j);
/* The same on output tile t of the channel, its columns [x0, x0 + width). */
void vppdev_fbcdc_chn_mask_tile_attr(vpp_cmd_list *l, const vpp_mask_cfg *masks, u32 c, const vpp_chn_attr *ca,
                                     u32 x0, u32 width, u32 t);
s32 zvvpp_chn_rgn_map_to_hw_cfg(u32 wq, u32 chn, struct ivps_rgn_map *map);
/* Overlay layers (zv_vpp_overlay.c): the 12 hardware layers off, or records 0..11 on slice j
 * of s of the main output; canvases into overlay records (-10 after a bad alpha or a full
 * table); dev-op slot 18: a channel gives up its overlay slots. */
#define VPP_HW_OVERLAYS 12u
void vppdev_overlays_clear(vpp_cmd_list *l, u32 batch);
void vppdev_overlay_slice_attr(vpp_cmd_list *l, vpp_wq_attr *a, u32 s, u32 j);
/* The same for the hardware channels: each record on its channel (one producing output). */
void vppdev_chn_overlay_slice_attr(vpp_cmd_list *l, vpp_wq_attr *a, u32 s, u32 j);
/* Records 0..11 of the main output on output tile t, columns [x0, x0 + width). */
void vppdev_fbcdc_overlay_tile_attr(vpp_cmd_list *l, vpp_wq_attr *a, u32 x0, u32 width, u32 t);
/* The same for the hardware channels: each record on its channel's output tile t, `tiles[c]`
 * = {x0, width} of channel c. */
void vppdev_fbcdc_chn_overlay_tile_attr(vpp_cmd_list *l, vpp_wq_attr *a, const u32 tiles[][2], u32 t);
s32 vpp_overlay_hw_cfg(engine_wq *wq, struct ivps_rgn_map *map, u32 chn);
s32 zvvpp_chn_disable_rgn_config(u32 wq, u32 chn, struct ivps_rgn_map *map);
/* The layers of one in-place pass: mask 0 over the w x h region at (x, y), overlay layer 0 from
 * column x. */
void vppdev_cmdq_mask_attr(vpp_cmd_list *l, const vpp_mask_cfg *m, u32 x, u32 y, u32 w, u32 h, u32 batch);
void vppdev_cmdq_overlay_attr(vpp_cmd_list *l, const vpp_overlay_cfg *o, u32 x, u32 batch);
/* Line pitch in bytes of an overlay record's bitmap; 0 for an unknown format. */
u32 vpp_overlay_pitch(const vpp_overlay_cfg *o);

#ifdef __cplusplus
}
#endif

#endif /* ZV_VPP_DRV_H */
