/* zv_vgp: what the driver's device parts share: the row of the engine skeleton, the four
 * register windows, the command lists and the job programming. */
#ifndef ZV_VGP_DRV_H
#define ZV_VGP_DRV_H

#include "zv_base_kapi.h"
#include "zv_eng_skel.h"
#include "zv_vgp_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine drivers share one card-kernel process: names they have in common get the driver's
 * prefix at link time. */
#define piston_start_inplace zv_vgp_piston_start_inplace

#define VGP_WIN_SIZE 0x1000u
/* register windows, in the order of g_vgp_reg_values */
enum { VGP_W_ENG = 0, VGP_W_GLB = 1, VGP_W_SYS = 2, VGP_W_CLK = 3, VGP_W_NUM = 4 };

/* engine window */
#define VGP_START 0x000u
#define VGP_CTRL_RST 0xA70u
#define VGP_END_CTRL 0xA74u
#define VGP_STS0 0xA80u
#define VGP_STS1 0xA84u
#define VGP_END_LAST 0x3FFFEu
#define VGP_END_CHAINED 0x2003FFFEu
#define VGP_END_INPLACE_LAST 4u
#define VGP_END_INPLACE_CHAINED 0x20000004u
/* global window (the media global block) */
#define VGP_GLB_INT_EN 0x0D4u
#define VGP_GLB_INT_CLR0 0x0E0u
#define VGP_GLB_INT_CLR1 0x0E4u
#define VGP_GLB_BIT 0x4000000u
/* system configuration window */
#define VGP_SYS_INT_REQ 0x154u
#define VGP_SYS_INT_CLR 0x158u
#define VGP_SYS_INT_STS 0x160u
#define VGP_INT_FAULT 0x2u /* with bit 0: a pass of the job computed nothing (a fault) */

/* A job of k lists: list 0 to the CPU queue (consumer 16), lists 1..k-1 to VGP's queue
 * (consumer 22, request index 6), whose table holds VGP_CHAIN_DESC descriptors. */
#define VGP_CDMA_CPU 16
#define VGP_CDMA_CHAIN 22
#define VGP_CDMA_CHAIN_REQ 6u
#define VGP_CHAIN_DESC 32u
#define VGP_LIST_MAX (VGP_CHAIN_DESC + 1u)
#define VGP_CMD_BYTES 0x1C000u
#define VGP_CMD_CAP 0x3800u
#define VGP_LIST_HEADER 128u

typedef struct {
    u32 value;
    u32 reg; /* engine window offset */
} vgp_pair;

typedef struct {
    u16 offset; /* header, in words from the buffer start */
    u16 cnt;
} vgp_list;

typedef struct {
    u32 *buf;
    u64 phys;
    u32 *next;
    u16 cnt;
    u16 offset;
    u8 overflow; /* an entry or a list did not fit: the job is dropped before the hardware */
    u32 nlists;
    vgp_list lists[VGP_LIST_MAX];
} vgp_cmdq;

typedef struct {
    u64 win_phys[VGP_W_NUM]; /* g_vgp_reg_values */
    void __iomem *win[VGP_W_NUM];
    vgp_cmdq q;
    u8 slice_cnt; /* the job's width slices */
    zv_base_cdma_cmd cfg_cpu;
    zv_base_cdma_cmd cfg_chain;
    u64 jobs, lists;
    ZV_OSAL_CLK_T *cmd_clk; /* "core_cmd_clk_vgp", taken after the skeleton's "clk_vgp" */
} vgp_hw;

extern engine_dev g_vgpdev;
extern vgp_hw g_vgp;
/* How long ZV_VGP_AlphaBlendingV2 waits for its job (ms). */
extern u32 g_vgp_kapi_wait_ms;
extern u32 g_vgp_reset_polls; /* the reset's idle polls, 2 us apart */

static inline vgp_wq_attr *vgp_attr_of(engine_wq *wq) { return (vgp_wq_attr *)wq->attr; }

/* ---- command lists ---- */
void vgp_cmdq_begin(vgp_cmdq *q);
void vgp_cmd(vgp_cmdq *q, u32 win, u32 offset, u32 value);
/* Closes the list being built; the next starts behind it. */
void vgp_list_close(vgp_cmdq *q);
/* Hands every list of the job to the command DMA and triggers the chain; -10 (nothing handed
 * over) when the job did not fit the buffer or the descriptor tables. */
s32 vgp_submit(engine_dev *dev, vgp_cmdq *q);
void vgpdev_cmdq_int_clr(vgp_cmdq *q);
/* The three end entries of a list of a chained job. */
void vgp_list_end(vgp_cmdq *q, u8 last, u8 inplace);
void zv_vgp_batch(vgp_cmdq *q, const vgp_pair *t, u32 n);
extern const vgp_pair zv_vgp_yuv2rgb_g0_para[15];
void zv_vgp_in_conversion(vgp_cmdq *q, u16 in_fmt, u16 out_fmt);
void zv_vgp_out_conversion(vgp_cmdq *q, u16 in_fmt, u16 out_fmt);
/* The in-place head's two tables (UV or VU order). */
void zv_vgp_inplace_tables(vgp_cmdq *q, u8 vu);

/* ---- programming (zv_vgp_prog.c), under the device lock ---- */
void vgpdev_init(void);
void vgpdev_int_clr(void);
s32 vgpdev_nice_reset(engine_dev *dev);
/* 0 started, -10 dropped (nothing reached the hardware). */
s32 vgpdev_start(engine_dev *dev, engine_wq *wq, ivps_frame *frame);
s32 vgpdev_start_fbcdc(engine_dev *dev, engine_wq *wq, ivps_frame *frame);
/* In-place regions: 0 started, 127 nothing to draw, -10 dropped. */
s32 piston_start_inplace(engine_dev *dev, engine_wq *wq, ivps_frame *frame);

/* ---- scaler coefficients (zv_vgp_coef.c) ---- */
u32 vgp_get_scale_filter_sum_head(u32 range);
u32 vgp_get_scale_filter_sum_tail(u32 range);
void vgp_scale_filter_config(vgp_cmdq *q, const u32 *htable, const u32 *vtable);
void vgp_scale_filter_attr_config(vgp_cmdq *q, u32 range, u32 ww, u32 wh);
/* The sums word (0x33C) and the 40 coefficient words of a down-scaler of horizontal step `fw`
 * (after decimation) with windows ww x wh, by the level of fw's scale range. */
void vgp_scaler_filters(vgp_cmdq *q, u32 fw, u32 ww, u32 wh);

/* ---- the core's region map (zv_vgp_rgn.c, dev-op slot 12) ---- */
struct ivps_rgn_map;
s32 zvvgp_rgn_map_to_hw_cfg(u32 wq, struct ivps_rgn_map *map);

/* ---- layers (zv_vgp_layers.c) ---- */
void vgpdev_blending_attr(vgp_cmdq *q, const vgp_wq_attr *a, const ivps_frame *f);
void vgpdev_overlay_attr(vgp_cmdq *q, const vgp_wq_attr *a);
void vgpdev_mask_attr(vgp_cmdq *q, const vgp_wq_attr *a);
/* Layers 0..4 and masks clipped to width slice s of width W (output pixels). */
void vgpdev_overlay_slice_attr(vgp_cmdq *q, const vgp_wq_attr *a, const ivps_frame *f, u32 W, u32 s);
void vgpdev_mask_slice_attr(vgp_cmdq *q, const vgp_wq_attr *a, u32 s, u32 W);
/* Layer 0 or overlay 1 entries of one record at x (output) / (x0, y0) (layer 0, input). */
void vgp_layer0_entries(vgp_cmdq *q, const vgp_layer_cfg *l, u64 luma, u64 chroma, u32 stride, u32 w, u32 h,
                        u32 x0, u32 y0);
void vgp_overlay_entries(vgp_cmdq *q, u32 k, const vgp_layer_cfg *l, u64 addr, u32 w, u32 h, u32 x, u32 y);
void vgp_mask_entries(vgp_cmdq *q, u32 m, const vgp_mask_cfg *k, s32 dx);
u64 vgp_layer_addr(const vgp_layer_cfg *l);

/* ---- row hooks (zv_vgp_job.c) ---- */
s32 vgp_job_start(engine_dev *dev, engine_wq *wq);
void vgp_job_outputs(engine_wq *wq, u32 *sw_n, u32 *hw_n);
void vgp_outputs_release(engine_wq *wq);
s32 vgp_attr_set_check(engine_wq *wq);
/* The job an input frame would make: 0, or the refusal of an output it cannot compute. */
s32 vgp_wq_frame_check(engine_wq *wq, const ivps_frame *frame);
s32 vgp_user_frame_check(engine_wq *wq, const ivps_frame *frame);
s32 vgp_filter_extra(engine_wq *wq, const ZV_IVPS_FILTER_T *filter);
/* 0 when [phys, phys + size) lies in one allocated contiguous-memory block. */
s32 vgp_phys_range_check(u64 phys, u64 size);

#ifdef __cplusplus
}
#endif

#endif /* ZV_VGP_DRV_H */
