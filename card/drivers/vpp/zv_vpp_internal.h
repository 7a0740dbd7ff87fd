/* zv_vpp: what the VPP engine driver's parts (limits, scaler coefficients) share. */
#ifndef ZV_VPP_INTERNAL_H
#define ZV_VPP_INTERNAL_H

#include "zv_ivps_kapi.h"
#include "zv_osal.h"
#include "zv_vpp_attr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VPP_MOD_ID 37u
#define VPP_TAG "VPP"

#define VPP_LOG(level, letter, fmt, ...) \
    _zv_printk(VPP_MOD_ID, VPP_TAG, level, "[" letter "][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define VPP_E(fmt, ...) VPP_LOG(3, "E", fmt, ##__VA_ARGS__)
#define VPP_W(fmt, ...) VPP_LOG(4, "W", fmt, ##__VA_ARGS__)
#define VPP_D(fmt, ...) VPP_LOG(7, "D", fmt, ##__VA_ARGS__)

#define VPP_ERR_PARAM (-10)

/* Picture bounds of every pass. */
#define VPP_MIN_W 8u
#define VPP_MAX_W 16384u
#define VPP_MIN_H 2u
#define VPP_MAX_H 8192u
#define VPP_STEP_UNITY 1024u
#define VPP_STEP_MAX 32768u /* 32 times down */
#define VPP_STEP_MIN 32u    /* 32 times up */

/* ---- limits ---- */
s32 vpp_picture_validity_check(u32 width, u32 height, u32 stride);
s32 vpp_picture_fbcdc_validity_check(u32 width, u32 height, u32 stride);
s32 vpp_crop_validity_check(u32 x0, u32 y0, u32 w, u32 h);
s32 vpp_para_validity_check(const ivps_frame *frame);
s32 zvvpp_filter_attr_check(const ZV_IVPS_FILTER_T *filter);
s32 zvvpp_chn_filter_attr_check(const ZV_IVPS_FILTER_T *filter);
s32 vpp_filter_validity_check(const ZV_IVPS_FILTER_T *filter);
s32 zvvpp_wq_crop_attr_check(const ZV_IVPS_CROP_INFO_T *crop, u32 out_w, u32 out_h);
/* Slice count of a width basis: ceil(w / 2048) raised to a power of two; 1 outside 1..8. */
u32 vpp_slice_cnt_count(u32 max_width);
s32 vpp_scalerdown_width_check(u32 channel, u32 width, u8 compressed);
/* A hardware channel's scale step (channels 1 and 3: 2048..32768, the others up to 32768); 0
 * with the step message when out of range. */
s32 vpp_chn_step_ok(u32 channel, u32 step, const char *axis);
/* Down-scaler constraint tests: 0 or the code of the first failed condition. */
s32 vppdev_scaledown_hardware_constraint(u32 wi, u32 hi, u32 wo, u32 ho, u32 ww, u32 wh);
s32 vppdev_hwchn_scaledown_hardware_constraint(u32 channel, u32 wi, u32 hi, u32 wo, u32 ho, u32 ww, u32 wh);

/* ---- whole attribute records, job start, slices ---- */
s32 vpp_attr_validity_check(const vpp_wq_attr *attr);
/* Any HW channel engaged. */
s32 vpp_hwchn_mode(const vpp_wq_attr *attr);
/* On refusal *bad_chn names the channel. */
s32 vpp_hwchn_attr_validity_check(const vpp_wq_attr *attr, s32 *bad_chn);
/* Before a job that is neither in place nor in fb_out_num mode; -10 drops the frame. */
s32 zvvpp_scale_factor_check(const ivps_frame *frame, const vpp_wq_attr *attr);
/* Slice count of output out_idx's job; aligns the input (crop) width down and the output
 * widths up to 2 x count in place. */
u32 vpp_slice_validity_check(ivps_frame *frame, vpp_wq_attr *attr, u32 out_idx);

/* ---- scaler coefficients ---- */
#define VPP_SCALER_NUM 4
#define VPP_COEF_WORDS 40
#define VPP_SCALE_RANGE_NUM 9
#define VPP_COEF_LEVEL_MAX 6
#define VPP_SD_SUM_REG 0x7D8u
#define VPP_SCALER_STRIDE 0x418u

extern const u32 VPP_FILTER_CFG_MEAN5[VPP_COEF_WORDS];
extern const u32 VPP_FILTER_CFG_MEAN3[VPP_COEF_WORDS];
extern const u32 VPP_FILTER_CFG_MEAN2[VPP_COEF_WORDS];
extern const u32 VPP_FILTER_CFG_FILTER2[VPP_COEF_WORDS];
extern const u32 VPP_FILTER_CFG_TRIANGLE2[VPP_COEF_WORDS];
extern const u32 VPP_FILTER_CFG_CUBIC[VPP_COEF_WORDS];
extern const u32 VPP_FILTER_CFG_SIMPLE[VPP_COEF_WORDS];
extern const u32 VPP_SD_FILTER_OFFSET[VPP_COEF_WORDS];

/* One register write, direct or appended to a command list. */
typedef struct {
    u32 value;
    u32 reg;
} vpp_cmd;

#define VPP_CMD_ENTRIES 0x3800
#define VPP_CMD_BATCHES 128
#define VPP_REG_START 0x0004u
#define VPP_REG_PASS_TAG 0x1E04u

/* The engine's command list: the first pass of a job goes straight to the registers, every
 * further pass is recorded as a batch ending with its pass tag and a start write, replayed one
 * per pass-done interrupt. A job over either capacity marks the list overflowed. */
typedef struct {
    vpp_cmd *cmds; /* cmd_buf */
    u32 cap;
    u32 next; /* first entry of the batch being built */
    u32 cnt;  /* entries in it */
    u8 idx;   /* next batch to replay */
    u8 num;   /* batches recorded */
    u8 overflow;
    struct {
        u16 count;
        u32 start;
    } batch[VPP_CMD_BATCHES];
    void (*write)(void *ctx, u32 reg, u32 value); /* the register window */
    void *ctx;
} vpp_cmd_list;

void vpp_cmdq_reset(vpp_cmd_list *list);
s32 vpp_cmdq_writel(vpp_cmd_list *list, u32 reg, u32 value);
/* batch 0 writes the register, any other appends to the batch being built. */
s32 vpp_writel(vpp_cmd_list *list, u32 reg, u32 value, u32 batch);
s32 vpp_batch_write(vpp_cmd_list *list, const vpp_cmd *table, u32 n, u32 batch);
/* The 3 x 3 coefficients of a colour table (its first nine pairs). */
s32 vpp_cmdq_batch_writel(vpp_cmd_list *list, const vpp_cmd *table, u32 batch);
/* Appends the pass tag and the start write and records the batch. */
s32 vpp_cmdq_batch_close(vpp_cmd_list *list, u32 tag);
/* 1 when a batch was replayed (the next pass runs), 0 when the job is finished. */
s32 vpp_cpucmd_execute(vpp_cmd_list *list);
/* -10 when the job outgrew the list: it must be dropped, not started. */
s32 vpp_cmdq_check(const vpp_cmd_list *list);

/* Levels per scale range, set by the device command (0..6 accepted). */
extern u32 vpp_scale_coef_level[VPP_SCALE_RANGE_NUM];

u32 vpp_get_scale_filter_sum_head(u32 range);
u32 vpp_get_scale_filter_sum_tail(u32 range);
/* The sums word of a scaler with windows ww x wh at this range. */
u32 vpp_scale_filter_sum_word(u32 range, u32 ww, u32 wh);
s32 vpp_scale_filter_config(vpp_cmd_list *list, u32 scaler, const u32 *htable, const u32 *vtable, u32 batch);
s32 vpp_scale_filter_attr_config(vpp_cmd_list *list, u32 range, u32 scaler, u32 ww, u32 wh, u32 batch);

/* ---- in-place jobs ---- */
#define VPP_REGION_NUM (VPP_OVERLAY_NUM + VPP_MASK_NUM)
/* One pass of an in-place job: layer 0..127 an overlay record, 128 + k mask record k. */
typedef struct {
    u8 layer;
    u16 x;
    u16 y;
    u16 w;
    u16 h;
} vpp_region;
/* The regions of an in-place job into rgn[VPP_REGION_NUM]; 0 when there is nothing to draw
 * (a mask outside the frame ends the collection). Overlays reaching past the frame have their
 * stored size cut; an overlay without bitmap address is skipped. */
u32 vppdev_inplace_region_prepare(const ivps_frame *frame, vpp_wq_attr *attr, vpp_region *rgn);

/* ---- scalers ---- */
/* The main output's scalers for one pass of `slices` width slices; a step out of range leaves
 * the pass without scaler or output size, a failed constraint test without down-scaler. */
void vppdev_resize(vpp_cmd_list *list, ivps_frame *frame, vpp_wq_attr *attr, u32 out_idx, u32 slices, u32 batch);
/* The HW channels' scalers for one pass: a channel takes part when bit 4 of its output frame's
 * valid byte is set; a channel whose step or width is refused is skipped for the pass. */
void vppdev_subfilter_resize(vpp_cmd_list *list, ivps_frame *frame, const ivps_frame outs[VPP_HWCHN_NUM],
                             vpp_wq_attr *attr, u32 slices, u32 batch);

#ifdef __cplusplus
}
#endif

#endif /* ZV_VPP_INTERNAL_H */
