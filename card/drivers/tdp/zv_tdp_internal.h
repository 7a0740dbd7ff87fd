/* zv_tdp: what the TDP engine driver's parts (registers, command queue, jobs) share. */
#ifndef ZV_TDP_INTERNAL_H
#define ZV_TDP_INTERNAL_H

#include "zv_base_kapi.h"
#include "zv_cmm_kapi.h"
#include "zv_ivps_kapi.h"
#include "zv_osal.h"
#include "zv_pool_kapi.h"
#include "zv_tdp_attr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine drivers share one card-kernel process: names the engines have in common get
 * the driver's prefix at link time. */
#define piston_start zv_tdp_piston_start
#define piston_start_inplace_ext zv_tdp_piston_start_inplace_ext
#define piston_start_inplace zv_tdp_piston_start_inplace
#define v0_yuv2rgb_para zv_tdp_v0_yuv2rgb_para
#define v0_yuv2bgr_para zv_tdp_v0_yuv2bgr_para
#define v0_rgb2bgr_para zv_tdp_v0_rgb2bgr_para
#define g0_yuv2rgb_para zv_tdp_g0_yuv2rgb_para
#define g0_yuv2bgr_para zv_tdp_g0_yuv2bgr_para
#define wr_rgb2yuv_para zv_tdp_wr_rgb2yuv_para
#define wr_rgb2yvu_para zv_tdp_wr_rgb2yvu_para

#define TDP_MOD_ID 36u
#define TDP_TAG "TDP"

#define TDP_LOG(level, letter, fmt, ...) \
    _zv_printk(TDP_MOD_ID, TDP_TAG, level, "[" letter "][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define TDP_E(fmt, ...) TDP_LOG(3, "E", fmt, ##__VA_ARGS__)
#define TDP_W(fmt, ...) TDP_LOG(4, "W", fmt, ##__VA_ARGS__)
#define TDP_D(fmt, ...) TDP_LOG(7, "D", fmt, ##__VA_ARGS__)
/* Messages the core's tag carries. */
#define TDP_IVPS_E(fmt, ...) \
    _zv_printk(13u, "IVPS", 3, "[E][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)

#define TDP_ERR_PARAM (-10)
#define TDP_ERR_NOMEM (-24)
#define TDP_ERR_BLOCK (-25)
#define TDP_NOTHING_TO_DO 127 /* the job completes without the hardware */

#define TDP_CORE_NUM 2u
#define TDP_REG_PHYS 0x1209C000u
#define TDP_REG_SIZE 0x1000u
#define TDP_MIN_W 8u
#define TDP_MAX_W 8192u
#define TDP_MIN_H 2u
#define TDP_MAX_H 8192u
#define TDP_STEP_UNITY 1024u

/* ---- registers of one core ---- */
#define TDP_INT_STATUS 0x004u
#define TDP_INT_BUS_ERR 0xCu /* status bits 2 (bus write error) and 3 (bus read error) */
#define TDP_INT_MASK 0x00Cu
#define TDP_INT_CLR 0x010u
#define TDP_START 0x028u
#define TDP_IN_EN 0x02Cu
#define TDP_IN_SIZE 0x030u
#define TDP_IN_DEC_EN 0x034u
#define TDP_IN_DEC_LEVEL 0x038u
#define TDP_IN_DEC_ORIGIN 0x03Cu
#define TDP_IN_ADDR_HI 0x040u
#define TDP_IN_ADDR_LO 0x044u
#define TDP_IN_STRIDE 0x048u
#define TDP_IN_ADDR_C_HI 0x04Cu
#define TDP_IN_ADDR_C_LO 0x050u
#define TDP_IN_STRIDE_C 0x054u
#define TDP_IN_CSC_EN 0x058u
#define TDP_IN_RB_SWAP 0x05Cu
#define TDP_IN_MATRIX 0x060u
#define TDP_IN_FORMAT 0x090u
#define TDP_SCALER_EN 0x094u
#define TDP_OUT_SIZE 0x098u
#define TDP_SCALE_STEP 0x09Cu
#define TDP_OVL_EN 0x0A4u
#define TDP_OVL_CSC_EN 0x0B0u
#define TDP_OVL_RB 0x0B4u
#define TDP_OVL_MATRIX 0x0B8u
#define TDP_OVL_FORMAT 0x0E8u
#define TDP_MASK_SLOT(n) (0x130u + 100u * (n))
#define TDP_ROT_EN 0x770u
#define TDP_ROT 0x774u
#define TDP_MIRROR 0x778u
#define TDP_FLIP 0x77Cu
#define TDP_OUT_FORMAT 0x780u
#define TDP_OUT_ENC_EN 0x784u
#define TDP_OUT_ENC_LEVEL 0x788u
#define TDP_OUT_ENC_ORIGIN 0x78Cu
#define TDP_OUT_ADDR_HI 0x790u
#define TDP_OUT_ADDR_LO 0x794u
#define TDP_OUT_STRIDE 0x798u
#define TDP_OUT_ADDR_C_HI 0x79Cu
#define TDP_OUT_ADDR_C_LO 0x7A0u
#define TDP_OUT_STRIDE_C 0x7A4u
#define TDP_OUT_CSC_EN 0x7A8u
#define TDP_OUT_MATRIX 0x7ACu
#define TDP_OUT_CHROMA_EN 0x804u
#define TDP_RGB565_EN 0x80Cu
#define TDP_RGB565_PARA 0x82Cu
#define TDP_BUS_EN 0x830u
#define TDP_BUS_BUSY 0x834u
#define TDP_PASS_CTRL 0x83Cu

#define TDP_PASS_LAST 0x36B0u
#define TDP_PASS_CHAINED 0x200036B0u

typedef struct {
    u32 value;
    u32 reg;
} tdp_reg_pair;

#define TDP_CSC_DEFAULTS 53u
extern const tdp_reg_pair tdp_csc_batch_write_reg[TDP_CSC_DEFAULTS];
extern const tdp_reg_pair v0_yuv2rgb_para[9], v0_yuv2bgr_para[9], v0_rgb2bgr_para[9];
extern const tdp_reg_pair g0_yuv2rgb_para[9], g0_yuv2bgr_para[9];
extern const tdp_reg_pair wr_rgb2yuv_para[9], wr_rgb2yvu_para[9];

/* ---- command queue ---- */
/* The largest job (an in-place job of 192 regions) stores 191 passes; a pass holds at most
 * TDP_PASS_ENTRIES_MAX entries. The buffer and the chain table are sized for that job. */
#define TDP_PASS_MAX 192u
#define TDP_STORED_PASS_MAX 191u
#define TDP_PASS_ENTRIES_MAX 512u
#define TDP_PASS_HEADER_WORDS 32u
#define TDP_CMD_BUF_BYTES (TDP_PASS_MAX * (TDP_PASS_HEADER_WORDS * 4u + TDP_PASS_ENTRIES_MAX * 8u))
#define TDP_CHAIN_DESC_MAX TDP_STORED_PASS_MAX
#define TDP_CDMA_FIRST_CONSUMER 0
#define TDP_CDMA_CHAIN_CONSUMER 4
#define TDP_CDMA_CHAIN_CMD_ID 21u /* + core index */

typedef struct {
    u16 cnt; /* entries */
    u32 off; /* word offset in cmd_buf */
} tdp_cpu_seg;

typedef struct {
    u32 reg_phys;
    void __iomem *regs;
    u32 *cmd_buf;
    u64 cmd_phys;
    u32 cmd_cap; /* entries the buffer holds */
    u32 *cmd_wr;
    u16 cmd_num;    /* entries of the pass being built */
    u32 cmd_offset; /* word offset of the pass being built (command DMA) */
    u32 cpu_off;    /* word offset of the next stored pass (CPU command mode) */
    u8 cpu_cmd_idx;
    u8 cpu_cmd_num;
    u8 cpucmd_mode; /* 1: the CPU writes the passes; 0: the command DMA does */
    u8 overflow;    /* an entry did not fit: the job is refused before it is handed over */
    tdp_cpu_seg cpu_seg[TDP_STORED_PASS_MAX];
} tdp_cmdq;

/* One core's job state (the skeleton's engine_core holds one). */
typedef struct {
    u16 idx;
    u16 cur_wq;
    tdp_chn_attr *attr; /* the attribute of cur_wq */
    ivps_frame cur_in;
    ivps_frame cur_out[TDP_OUT_MAX];
    tdp_cmdq cmdq;
    u64 *cmd_mode3; /* chain table of consumer 4 */
    u64 cmd_mode3_phys;
    u64 *cmd_mode3_cpu; /* first pass's descriptor, consumer 0 */
    u64 cmd_mode3_cpu_phys;
    zv_base_cdma_cmd cfg_cpu; /* g_mode3_cmd_cfg_cpu of this core */
    u8 cmd_req;
    s64 irq_cnt, inplace_cnt, no_cnt;
    /* The two-pass job's intermediate picture, allocated before the job is started and given
     * back after its last pass. */
    u64 tmp_phys;
    void *tmp_virt;
    u32 tmp_size;
    ZV_OSAL_RESET_T *rst;
    u32 blk_taken, blk_failed;
} tdp_core;

s32 tdp_core_init(tdp_core *core, u16 idx, void __iomem *regs, u8 cpucmd_mode);
void tdp_core_exit(tdp_core *core);

void tdp_cmdq_reset(tdp_cmdq *q);
void tdp_cmdq_writel(tdp_cmdq *q, u32 offset, u32 value, u32 index);
void tdp_batch_cmdq_write(tdp_cmdq *q, const tdp_reg_pair *table, u32 count, u32 index);
/* CPU command mode, pass index > 0: the write pointer moves to the next stored pass. */
void tdp_cmdq_cpu_pass_begin(tdp_cmdq *q);
/* CPU command mode: appends the pass's start and records it as a stored pass. */
void tdp_cmdq_cpu_pass_store(tdp_cmdq *q, u32 index);
/* 1 when a stored pass was written; 0 when none is left. */
s32 tdp_cpucmd_execute(tdp_core *core);
void tdp_cpucmd_execute_cdma(tdp_core *core);
/* The command DMA's register block (its first 48 bytes) into the log. */
#define TDP_CDMA_REG_PHYS 0x12001000ull
#define TDP_CDMA_REG_SIZE 4096u
void zv_tdp_cdma_status_print(void);
/* What a job handed to the command DMA is: an ordinary job, an in-place copy (counted in
 * inplace_cnt), or a layer-copy or mirror job. */
enum { TDP_JOB_ORDINARY = 0, TDP_JOB_INPLACE = 1, TDP_JOB_LAYER = 2 };
/* Hands pass `pass` of a job of `kind` to the command DMA; the last one pushes the chain and
 * triggers it. -10 when the job did not fit the command buffer or the chain table. */
s32 tdpdev_cdma_mode3_config(tdp_core *core, u32 pass, u8 last, u8 kind);

/* ---- register steps ---- */
void tdpdev_init(void __iomem *regs);
void tdpdev_hw_start(tdp_cmdq *q, u32 index);
void tdpdev_hw_start_v2(tdp_cmdq *q);
void tdpdev_prop_attr(tdp_cmdq *q, const tdp_prop *prop, u32 index);
void tdpdev_input(tdp_cmdq *q, ivps_frame *frame, tdp_prop *prop, u32 index);
void tdpdev_format_config(tdp_cmdq *q, u16 in, u16 overlay, u16 out, u32 index);
void tdpdev_resize(tdp_cmdq *q, const ivps_frame *frame, tdp_prop *prop, const tdp_chn_attr *attr, ivps_frame *out,
                   u32 index);
/* The overlay layer (record 0) and the first 16 mask slots of a pass. */
void tdpdev_overlay_attr(tdp_cmdq *q, const tdp_overlay *ov, u32 index);
void tdpdev_region_resize(tdp_cmdq *q, const tdp_overlay *ov, u32 out_w, u32 out_h, u32 index);
void tdpdev_mask_attr(tdp_cmdq *q, const tdp_mask *masks, u32 index);
/* 0 reset; -16 when the bus did not drain (the core is left unreset). */
s32 tdpdev_nice_reset(tdp_core *core);

/* ---- limits ---- */
s32 tdp_picture_validity_check(u32 width, u32 height, u32 stride);
s32 tdp_picture_fbcdc_validity_check(u32 width, u32 height, u32 stride);
s32 tdp_format_supported(u16 code);
s32 tdp_para_validity_check(const ivps_frame *frame);
s32 zvtdp_filter_attr_check(const ZV_IVPS_FILTER_T *attr);

/* ---- jobs ---- */
/* Before the device lock: the two-pass job's intermediate buffer (0 or -24). */
s32 tdp_job_prepare(tdp_core *core, const ivps_frame *frame);
/* After the job's last pass (or when it is dropped). */
void tdp_job_finish(tdp_core *core);
s32 piston_start(tdp_core *core, ivps_frame *frame);
/* 0 started; -10 when the job does not fit the command queue; -24 without its buffer. */
s32 tdpdev_start(tdp_core *core, ivps_frame *frame);
s32 piston_start_inplace_ext(tdp_core *core, ivps_frame *frame);
/* In-place regions: 0 started, 127 nothing to draw (or refused). */
s32 piston_start_inplace(tdp_core *core, ivps_frame *frame);
s32 tdpdev_inplace_cmdqueue_push(tdp_core *core, ivps_frame *frame, tdp_chn_attr *attr);
s32 tdpdev_start_mirror_fbc(tdp_core *core, ivps_frame *frame);

#ifdef __cplusplus
}
#endif

#endif /* ZV_TDP_INTERNAL_H */
