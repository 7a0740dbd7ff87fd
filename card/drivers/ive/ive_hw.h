/*
 * zv_ive's engine: device record, register windows, interrupt, halt and reset, task start, the
 * common port registers, the operator programmers and the register dump.
 */
#ifndef IVE_HW_H
#define IVE_HW_H

#include "ive_task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Engine registers. */
#define IVE_INT_EN 0x010
#define IVE_INT_CLR 0x014
#define IVE_INT_STS 0x01C
#define IVE_INT_FAULT 0x2u /* with bit 0: the engine could not compute the run */
#define IVE_START 0x020
#define IVE_SRC0_ADDR 0x02C
#define IVE_SRC1_ADDR 0x034
#define IVE_DST0_ADDR 0x03C
#define IVE_DST1_ADDR 0x044
#define IVE_DST2_ADDR 0x04C
#define IVE_SRC0_STRIDE 0x054
#define IVE_SRC1_STRIDE 0x058
#define IVE_DST0_STRIDE 0x05C
#define IVE_DST1_STRIDE 0x060
#define IVE_DST2_STRIDE 0x064
#define IVE_SRC_SIZE 0x068
#define IVE_DST_SIZE 0x06C
#define IVE_OP_CTRL 0x084
#define IVE_MASK0 0x088
#define IVE_HALT 0x124
#define IVE_BUS_STS 0x13C

#define IVE_MM_GLB_PHYS 0x10000000ull
#define IVE_MM_GLB_SIZE 0x10000ul
#define IVE_MM_CLK_RST_PHYS 0x10010000ull
#define IVE_MM_CORE_CLK_RST_PHYS 0x10102000ull
#define IVE_MM_BIT 0x2000000u

typedef struct ive_pdrv {
    void __iomem *base;
    ZV_OSAL_DEV_T *dev;
    u32 irq;
    ZV_OSAL_CLK_T *clk;
    ZV_OSAL_RESET_T *rst;
} ive_pdrv;

typedef struct ive_common_cfg {
    u32 u32SrcNum;
    u32 u32DstNum;
    u32 u32SrcSize;
    u32 u32DstSize;
    u32 au32SrcStride[2];
    u32 au32DstStride[3];
    u64 au64SrcAddr[2];
    u64 au64DstAddr[3];
} ive_common_cfg;

extern ive_pdrv *g_ive_pdrv;

int ive_core_init(void);
void ive_core_deinit(void);
int ive_interrupt_init(void);
void ive_interrupt_deinit(void);
#define IVE_IRQ_LATE_WAITS 20
int ive_irq_wait(ive_cond *c, void *lock);
int ive_interrupt_wait(void);
void ive_interrupt_wait_exit(void);
/* Non-zero when a pass of the task started last ended with the fault status (the engine computed
 * nothing): the task did not complete on the engine. */
u32 ive_interrupt_fault(void);
int ive_irq_handler(int irq, void *dev);
u32 ive_hw_reset(ive_pdrv *pdrv);
u32 ive_task_start(u32 op, ive_task_desc *task);
void ive_set_common_regs(const ive_common_cfg *cfg);
int ive_dump_register_info(void);
u32 ive_readl(void __iomem *base, u32 offset);
void ive_writel(void __iomem *base, u32 offset, u32 value);

/* Line word: (width x bits + 127) / 128 in both halves, the width's low 16 bits. */
static inline u32 ive_line_word(u32 width, u32 bits)
{
    u32 w = ((width & 0xFFFF) * bits + 127) / 128;

    return (w & 0xFFFF) | (w << 16);
}
static inline u32 ive_size_word(u32 width, u32 height) { return (width & 0xFFFF) | (height << 16); }

/* ---- the filter's first-pass wait, shared by the handler and the filter programmer ---- */
extern ive_lock_interrupt_t g_ive_filter_irq_lock;
extern ive_cond g_ive_filter_irq_cond;
extern u32 ive_filter_interrupt_flag;

/* The operator programmers, by operator number (task start). */
typedef int (*ive_op_fn)(ZV_IVE_IMAGE_T *src, ZV_IVE_IMAGE_T *dst, ZV_IVE_MEM_INFO_T *mem, void *ctrl);
extern const ive_op_fn ive_op_table[IVE_OP_NUM];

#ifdef __cplusplus
}
#endif

#endif /* IVE_HW_H */
