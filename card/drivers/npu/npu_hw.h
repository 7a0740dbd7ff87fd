/*
 * zv_npu's hardware floor: the register windows and the one accessor layer every register access
 * of the driver goes through, clocks and their multiplexers, clock gates and reset lines, power,
 * the SoC frequency ramp, the fabric's frame-buffer compression and interrupts, contiguous memory
 * through zv_cmm, and the instruction CRC.
 */
#ifndef NPU_HW_H
#define NPU_HW_H

#include "npu_helper.h"
#include "npu_ir_drop.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Register windows (physical base, size). The OCM window covers every vNPU's on-chip memory
 * of the OCM table (up to 0x14b00000). */
#define NPU_REG_PHYS 0x16000000ull
#define NPU_REG_SIZE 0x560000ul
#define NPU_OCM_PHYS 0x14000000ull
#define NPU_OCM_SIZE 0xb00000ul
#define NPU_PMU_PHYS 0x04c00000ull
#define NPU_PMU_SIZE 0x1000ul
#define NPU_PLL_PHYS 0x04e10000ull
#define NPU_PLL_SIZE 0x1000ul

/* Blocks of the NPU register window. */
#define NPU_SYNC_MANAGER_OFFSET 0x4d0000u
#define NPU_FAB_OFFSET 0x4e0000u
#define NPU_FBCDC_OFFSET 0x500000u
#define NPU_GLB_OFFSET 0x540000u
#define NPU_CLK_RST_OFFSET 0x550000u

/* Clock and reset block. */
#define NPU_CLK_MUX 0x00u
#define NPU_CLK_EN 0x04u
#define NPU_CLK_GATE 0x08u
#define NPU_RST_LINES 0x0Cu
#define NPU_SOC_DFS_STEP0 0x10u
#define NPU_SOC_DFS_STEP1 0x14u
#define NPU_SOC_DFS_STEP2 0x18u
#define NPU_SOC_DFS_TRIGGER 0x20u
#define NPU_SOC_DFS_BYPASS 0x24u
#define NPU_CLK_GATE_ALL 0x7fffeu
#define NPU_RST_ALL 0xfffffu

/* Global block. */
#define NPU_GLB_QUIET 0x10u
#define NPU_GLB_DFS_CTRL 0x178u
#define NPU_GLB_DFS_STEP01 0x17Cu
#define NPU_GLB_DFS_STEP2 0x180u
#define NPU_GLB_QOS 0x194u
#define NPU_GLB_APB_ERR_INFO 0x1C0u
#define NPU_GLB_APB_ERR_CLR 0x1C4u

/* PMU and PLL words. */
#define NPU_PMU_POWER_STATUS 0xC4u
#define NPU_PMU_POWERED 0xaaaa0000u
#define NPU_PMU_ON 0xffc0u
#define NPU_PLL_STATUS 0x1B8u
#define NPU_PLL_CTRL0 0x1BCu
#define NPU_PLL_CTRL1 0x1C0u

/* Fabric block. */
#define NPU_FAB_INT_CLR0 0x00u
#define NPU_FAB_INT_CLR1 0x04u
#define NPU_FAB_INT_MASK0 0x08u
#define NPU_FAB_INT_MASK1 0x0Cu
#define NPU_FAB_INT_STA0 0x20u
#define NPU_FAB_INT_STA1 0x24u
#define NPU_FAB_FBCDC_CTRL 0x50u

/* EU register words. */
#define NPU_EU_VERSION 0x00u
#define NPU_EU_INT_VEC 0x08u
#define NPU_EU_INT_CLR 0x0Cu
#define NPU_EU_Q_ADDR 0x10u
#define NPU_EU_Q_LEN 0x14u
#define NPU_EU_OCM_BASE 0x18u
#define NPU_EU_Q_PARAM 0x20u
#define NPU_EU_Q_ADDR2 0x24u
#define NPU_EU_Q_CTRL 0x2Cu
#define NPU_EU_CMD_L 0x30u
#define NPU_EU_CMD_H 0x34u
#define NPU_EU_Q_HEAD 0x38u
#define NPU_EU_HALTED 0x3Cu
#define NPU_EU_IDLE 0x50u
#define NPU_EU_IR_DROP_CTRL 0x80u
#define NPU_EU_IR_DROP_RAMP 0x84u

#define NPU_EU_NUM 16

/* ---- the accessor layer ---- */
static inline u32 npu_reg_read(void __iomem *base, u32 off) { return readl((u8 __iomem *)base + off); }
static inline void npu_reg_write(void __iomem *base, u32 off, u32 value) { writel(value, (u8 __iomem *)base + off); }

/* ---- windows ---- */
int npu_mmap_reg(void);
int npu_mmap_ocm(void);
int npu_mmap_pmu_reg(void);
int npu_mmap_pll_reg(void);
int npu_munmap_reg(void);
int npu_munmap_ocm(void);
int npu_munmap_pmu_reg(void);
int npu_munmap_pll_reg(void);
void __iomem *get_npu_reg_uddr(void);
void __iomem *get_npu_ocm_uddr(void);
void __iomem *get_npu_pmu_uddr(void);
void __iomem *get_npu_pll_uddr(void);
void __iomem *get_npu_glb_reg_uddr(void);
void __iomem *get_npu_clk_rst_reg_uddr(void);
void __iomem *get_npu_fbcdc_reg_uddr(void);
void __iomem *get_npu_fab_reg_uddr(void);
/* The register block of EU `eu` (0 to 15) in the NPU window; null when unmapped. */
void __iomem *npu_eu_block(u32 eu);

/* ---- clocks ---- */
typedef struct npu_clk_src {
    const char *name;
    ZV_OSAL_CLK_T *clk;
} npu_clk_src_t;

typedef struct npu_clk_node {
    const char *source;
    u32 mux;
    u32 div;
    u64 rate;
} npu_clk_node_t;

int npu_devm_clk_get(ZV_OSAL_PLATFORM_DEVICE_T *dev);
int npu_glb_clk_mux_select(u32 v);
int npu_fab_clk_mux_select(u32 v);
int npu_eu_clk_mux_select(u32 v);
int npu_clk_mux_save(void);
int npu_clk_mux_resume(void);
u32 npu_fab_clk_get_rate(u64 *hz);
u32 npu_eu_clk_get_rate(u64 *hz);
u32 npu_fab_clk_set_rate(u64 hz);
int npu_eu_clk_set_rate(u64 hz);
int npu_fab_clk_range(npu_clk_node_t **nodes, u32 *num);
int npu_eu_clk_range(npu_clk_node_t **nodes, u32 *num);
void npu_clk_enable(bool on);
void npu_rst_setlevel(u32 level);
int npu_soc_dfs_config(u64 eu_hz, const npu_ir_drop_conf_t *conf);
void npu_modify_soc_dfs_bypass(u32 bypass);

/* ---- resets and power ---- */
void npu_sys_soft_reset(u32 gates, u32 resets);
/* Soft reset of the EUs of `mask` (callers hold npu_hard_lock); 0, or -1 when an EU of the mask
 * does not report idle after its reset. */
int npu_eu_soft_reset(u16 mask);
void npu_dfs_soft_reset(void);
void npu_sm_soft_reset(void);
void npu_qevsight_soft_reset(void);
/* Power-domain reset; 0, or -1 when the NPU does not report powered again. */
int npu_hard_reset(void);
int npu_power_on(void);

/* ---- fabric ---- */
void npu_fab_fbcdc_enable(bool on);
void npu_fab_fbcdc_config(bool a, bool b);
int npu_fbcdc_config(void);
void npu_fab_intr_enable(void);
int npu_fab_intr_handle(const u32 *latched, bool read_hw);

/* ---- contiguous memory (zv_cmm) ---- */
int npu_mem_malloc(u32 align, u32 size, void **kaddr, u64 *phys, const char *name);
int npu_mem_malloc_v2(u32 align, u32 size, u64 *phys, const char *name);
int npu_mem_free(void *kaddr, u64 phys);
void *npu_mem_map_vir_addr(u64 phys, u32 size);
int npu_mem_unmap_vir_addr(void **kaddr, u32 size);
void npu_mem_set_linux_kernel_dev(void *dev);

/* ---- CRC-5 register update (reflected polynomial 0x14, no final inversion) ---- */
u8 crc_update(u8 crc, const u8 *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* NPU_HW_H */
