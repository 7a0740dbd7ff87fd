/* zv_ive's engine: register windows, interrupt and its waits, halt and reset, the task start,
 * the common port registers and the register dump. */
#include "ive_hw.h"

/* Brings up and drives the engine behind g_ive_pdrv, which must be set before ive_core_init. That
   call maps the side windows and registers the interrupt. ive_task_start then resets the engine,
   copies the task's descriptors and hands the copies to an operator programmer through
   ive_op_table. The programmer fills the registers and starts the run, so the task start can
   return while the engine is still working. Later ive_irq_handler records the status, clears it
   and wakes whoever sits in ive_irq_wait. */
ive_pdrv *g_ive_pdrv;

static void __iomem *g_mm_glb_reg_base;
static void __iomem *g_mm_clk_rst_cfg_reg_base;
static void __iomem *g_mm_core_clk_rst_cfg_reg_base;

/* Kept for the register dump: -1 after a task start, 0 when the handler found nothing pending, and
   0xFFFFFFF0 once a non-zero status has been handled. */
static ZV_OSAL_SYNC_atomic_t ive_int_sts_saved;
static ive_lock_interrupt_t g_ive_irq_lock;
static ive_cond g_ive_irq_cond;
ive_lock_interrupt_t g_ive_filter_irq_lock;
ive_cond g_ive_filter_irq_cond;
/* Set to 1 around the first pass of a two-pass filter; it steers the handler to the filter's lock
   and condition instead of the general pair. */
u32 ive_filter_interrupt_flag;
static u32 g_ive_interrupt_wait_exit;
static u32 g_ive_int_fault; /* a pass of the task under way ended with the fault status */
static ive_lock_schedule_t ive_hard_lock; /* held by a task start */
static ZV_OSAL_DEFINE_MUTEX(ive_core_lock); /* engine init and teardown */

u32 ive_readl(void __iomem *base, u32 offset) { return readl((u8 __iomem *)base + offset); }
void ive_writel(void __iomem *base, u32 offset, u32 value) { writel(value, (u8 __iomem *)base + offset); }

/* Writes the same bit to whichever global register is named, and does nothing while that window is
   unmapped. */
static void glb_write(u32 offset)
{
    if (g_mm_glb_reg_base)
        ive_writel(g_mm_glb_reg_base, offset, IVE_MM_BIT);
}

int ive_core_init(void)
{
    int ret;

    if (!g_ive_pdrv) {
        IVE_ERR("IVE device not init!");
        return -1;
    }
    ZV_OSAL_SYNC_mutex_lock(&ive_core_lock);
    /* Mapped before the interrupt is requested, because the handler writes 0xE0 and 0xE4 through
       this window. */
    g_mm_glb_reg_base = ive_io_remap(IVE_MM_GLB_PHYS, IVE_MM_GLB_SIZE);
    if (!g_mm_glb_reg_base) {
        IVE_ERR("IVE mmap reg failed!");
        IVE_ERR("IVE mmap mm glb reg failed!");
        ZV_OSAL_SYNC_mutex_unlock(&ive_core_lock);
        return -1;
    }
    glb_write(0xE0);
    glb_write(0xE4);
    /* Engine interrupts stay masked until the handler is registered. The 0xFF clear further down
       drops stale status before the enable, so an old run is not reported as a new one. */
    ive_writel(g_ive_pdrv->base, IVE_INT_EN, 0);
    ret = ive_interrupt_init();
    if (ret) {
        IVE_ERR("IVE interrupt init failed!");
        ive_io_unmap(g_mm_glb_reg_base, IVE_MM_GLB_SIZE);
        g_mm_glb_reg_base = NULL;
        ZV_OSAL_SYNC_mutex_unlock(&ive_core_lock);
        return ret;
    }
    glb_write(0xD4);
    ive_writel(g_ive_pdrv->base, IVE_INT_CLR, 0xFF);
    ive_writel(g_ive_pdrv->base, IVE_INT_EN, 0xFF);
    g_mm_clk_rst_cfg_reg_base = ive_io_remap(IVE_MM_CLK_RST_PHYS, 4096);
    /* The second window is tried only when the first one mapped, so the error branch below has at
       most the first to unmap. */
    g_mm_core_clk_rst_cfg_reg_base = g_mm_clk_rst_cfg_reg_base ? ive_io_remap(IVE_MM_CORE_CLK_RST_PHYS, 4096) : NULL;
    if (!g_mm_clk_rst_cfg_reg_base || !g_mm_core_clk_rst_cfg_reg_base) {
        IVE_ERR("IVE mmap reg failed!");
        IVE_ERR("IVE mmap mm glb reg failed!");
        ive_io_unmap(g_mm_clk_rst_cfg_reg_base, 4096);
        g_mm_clk_rst_cfg_reg_base = NULL;
        ive_interrupt_deinit();
        ive_io_unmap(g_mm_glb_reg_base, IVE_MM_GLB_SIZE);
        g_mm_glb_reg_base = NULL;
        ZV_OSAL_SYNC_mutex_unlock(&ive_core_lock);
        return -1;
    }
    /* Set up last, when nothing more can fail, so the error paths above have no schedule lock to
       destroy. */
    ive_lock_schedule_init(&ive_hard_lock, 0);
    ZV_OSAL_SYNC_mutex_unlock(&ive_core_lock);
    return 0;
}

void ive_core_deinit(void)
{
    ZV_OSAL_SYNC_mutex_lock(&ive_core_lock);
    /* Goes first because the handler writes through the global window, which must stay mapped
       until the irq is freed. */
    ive_interrupt_deinit();
    ive_io_unmap(g_mm_glb_reg_base, IVE_MM_GLB_SIZE);
    g_mm_glb_reg_base = NULL;
    ive_io_unmap(g_mm_clk_rst_cfg_reg_base, 4096);
    ive_io_unmap(g_mm_core_clk_rst_cfg_reg_base, 4096);
    g_mm_clk_rst_cfg_reg_base = NULL;
    g_mm_core_clk_rst_cfg_reg_base = NULL;
    ive_lock_schedule_destroy(&ive_hard_lock);
    ZV_OSAL_SYNC_mutex_unlock(&ive_core_lock);
}

int ive_interrupt_init(void)
{
    int ret;

    if (!g_ive_pdrv)
        return -1;
    /* Locks, conditions and the saved status must exist before the irq is requested, since the
       handler may run as soon as it is registered. If the request fails they are destroyed again
       and the caller sees -1, with the real code only in the log. */
    ive_lock_interrupt_init(&g_ive_irq_lock);
    ive_lock_interrupt_init(&g_ive_filter_irq_lock);
    ive_thread_cond_init(&g_ive_irq_cond);
    ive_thread_cond_init(&g_ive_filter_irq_cond);
    ZV_OSAL_SYNC_atomic_init(&ive_int_sts_saved);
    ZV_OSAL_SYNC_atomic_set(&ive_int_sts_saved, 0);
    ive_filter_interrupt_flag = 0;
    ret = ZV_OSAL_DEV_request_threaded_irq(g_ive_pdrv->irq, ive_irq_handler, NULL, "ive", g_ive_pdrv->dev);
    if (ret) {
        IVE_ERR("Request ive irq failed, ret=%d!", ret);
        ZV_OSAL_SYNC_atomic_destroy(&ive_int_sts_saved);
        ive_thread_cond_destroy(&g_ive_filter_irq_cond);
        ive_thread_cond_destroy(&g_ive_irq_cond);
        ive_lock_interrupt_destroy(&g_ive_filter_irq_lock);
        ive_lock_interrupt_destroy(&g_ive_irq_lock);
        return -1;
    }
    g_ive_interrupt_wait_exit = 0;
    return 0;
}

void ive_interrupt_deinit(void)
{
    /* Wakes threads still waiting on either condition before the conditions are destroyed. */
    ive_lock_interrupt_lock(&g_ive_irq_lock);
    ive_thread_cond_broadcast(&g_ive_irq_cond);
    ive_lock_interrupt_unlock(&g_ive_irq_lock);
    ive_lock_interrupt_lock(&g_ive_filter_irq_lock);
    ive_thread_cond_broadcast(&g_ive_filter_irq_cond);
    ive_lock_interrupt_unlock(&g_ive_filter_irq_lock);
    /* Takes the same dev pointer as the request. It precedes the destroy calls because the handler
       uses these locks and conditions. */
    ZV_OSAL_DEV_free_irq(g_ive_pdrv->irq, g_ive_pdrv->dev);
    ive_thread_cond_destroy(&g_ive_filter_irq_cond);
    ive_thread_cond_destroy(&g_ive_irq_cond);
    ive_lock_interrupt_destroy(&g_ive_filter_irq_lock);
    ive_lock_interrupt_destroy(&g_ive_irq_lock);
    ZV_OSAL_SYNC_atomic_destroy(&ive_int_sts_saved);
}

/* The status read, its clear and the wake-up are one section under the waiter's lock, so a waiter
 * that reads the status under that lock sees a run either still pending or handled. */
int ive_irq_handler(int irq, void *dev)
{
    /* Lock and condition must come from the same pair, so the choice is made once and reused for
       the broadcast below. */
    const int filter = ive_filter_interrupt_flag == 1;
    ive_lock_interrupt_t *lock = filter ? &g_ive_filter_irq_lock : &g_ive_irq_lock;
    u32 sts;

    (void)irq;
    (void)dev;
    ive_lock_interrupt_lock(lock);
    sts = ive_readl(g_ive_pdrv->base, IVE_INT_STS);
    ZV_OSAL_SYNC_atomic_set(&ive_int_sts_saved, (int)sts);
    /* Sticky until the next task start: a fault in a filter's first pass still shows after a good
       second pass. Status 3, for example, means ended with a fault and sets the flag. */
    if (sts & IVE_INT_FAULT)
        g_ive_int_fault = 1;
    if (sts) {
        glb_write(0xE0);
        glb_write(0xE4);
        ive_writel(g_ive_pdrv->base, IVE_INT_CLR, 0xFF);
        /* Marks the status as handled, so a later dump prints 0xfffffff0 here rather than the raw
           word. */
        ZV_OSAL_SYNC_atomic_set(&ive_int_sts_saved, (int)0xFFFFFFF0u);
        ive_thread_cond_broadcast(filter ? &g_ive_filter_irq_cond : &g_ive_irq_cond);
    }
    ive_lock_interrupt_unlock(lock);
    return ZV_OSAL_IRQ_HANDLED;
}

/* Up to 100 ms for the engine's interrupt (the caller holds `lock`). A run the status word shows
 * ended, its interrupt not yet handled, is not a time-out: its interrupt is waited for a while
 * longer (the interrupt thread may be held off on a busy machine). Read under the lock, the status
 * is never caught between the handler's clear and its wake-up. */
int ive_irq_wait(ive_cond *c, void *lock)
{
    int ret = ive_thread_cond_waittime(c, lock, IVE_LOCK_INTERRUPT, 100);
    int late = 0;

    /* With bit 0 clear the engine has not ended and the time-out stands after about 100 ms. With
       it set, up to 20 more waits follow, so the longest wait is 21 x 100 ms = 2.1 s. */
    while (ret && late < IVE_IRQ_LATE_WAITS && (ive_readl(g_ive_pdrv->base, IVE_INT_STS) & 1)) {
        ++late;
        ret = ive_thread_cond_waittime(c, lock, IVE_LOCK_INTERRUPT, 100);
    }
    if (late)
        IVE_INFO("interrupt handled late (%d more waits), ret = %d", late, ret);
    return ret;
}

/* Waits for a run other than a filter's first pass, which has its own lock and condition. The
   result is that of ive_irq_wait, 0 when the wait was woken. */
int ive_interrupt_wait(void)
{
    int ret;

    ive_lock_interrupt_lock(&g_ive_irq_lock);
    ret = ive_irq_wait(&g_ive_irq_cond, &g_ive_irq_lock);
    ive_lock_interrupt_unlock(&g_ive_irq_lock);
    return ret;
}

void ive_interrupt_wait_exit(void) { g_ive_interrupt_wait_exit = 1; }

u32 ive_interrupt_fault(void) { return g_ive_int_fault; }

/* Asks the engine to halt, polls until it is idle, pulses the reset line and lifts the halt.
   Without a reset control it logs and returns 0, so a task start carries on. */
u32 ive_hw_reset(ive_pdrv *pdrv)
{
    u64 start;

    if (!pdrv || !pdrv->rst) {
        IVE_ERR("ive dev or rst is null!");
        return 0;
    }
    ive_writel(pdrv->base, IVE_HALT, 1);
    start = ive_get_time_us();
    do {
        /* Idle means bit 1 of the halt register and the low six bus status bits are clear. Only
           then is the reset asserted; polling runs in 10 us steps for up to 100 ms, after which
           the engine counts as busy. */
        if (!(ive_readl(pdrv->base, IVE_HALT) & 2) && !(ive_readl(pdrv->base, IVE_BUS_STS) & 0x3F)) {
            ZV_OSAL_DEV_reset_control_assert(pdrv->rst);
            ZV_OSAL_DEV_reset_control_deassert(pdrv->rst);
            ive_writel(pdrv->base, IVE_HALT, 0);
            return 0;
        }
        ZV_OSAL_TM_udelay(10);
    } while (ive_get_time_us() - start < 100000);
    IVE_ERR("reset hw failed!");
    ive_writel(pdrv->base, IVE_HALT, 0);
    return ZV_ERR_IVE_BUSY;
}

u32 ive_task_start(u32 op, ive_task_desc *task)
{
    ZV_IVE_IMAGE_T src[2], dst[2];
    ZV_IVE_MEM_INFO_T mem;
    u8 ctrl[100];
    u32 ret;
    u32 i;

    if (!task) {
        IVE_ERR("Invalid task!");
        return (u32)-1;
    }
    /* Held while the engine is reset and programmed, so two tasks cannot mix their register
       writes. It is released on return, not when the run ends. */
    ive_lock_schedule_lock(&ive_hard_lock);
    ret = ive_hw_reset(g_ive_pdrv);
    if (ret) {
        IVE_ERR("ive busy!");
        ive_lock_schedule_unlock(&ive_hard_lock);
        return ret;
    }
    /* Both markers are renewed after the reset and before the start, so what they show belongs to
       this task. */
    ZV_OSAL_SYNC_atomic_set(&ive_int_sts_saved, -1);
    g_ive_int_fault = 0;
    ive_mem_set(src, 0, sizeof(src));
    ive_mem_set(dst, 0, sizeof(dst));
    ive_mem_set(&mem, 0, sizeof(mem));
    ive_mem_set(ctrl, 0, sizeof(ctrl));
    /* At most two images are copied, into zeroed slots; with one source given, src[1] stays all
       zero. */
    for (i = 0; i < task->u32SrcNum && i < 2 && task->pstSrc; ++i)
        src[i] = task->pstSrc[i];
    for (i = 0; i < task->u32DstNum && i < 2 && task->pstDst; ++i)
        dst[i] = task->pstDst[i];
    if (task->pstMem)
        mem = *task->pstMem;
    if (op < IVE_OP_NUM) {
        /* The size comes from the shape table as it stands, so each u32CtrlSize there must fit the
           100 bytes of ctrl. */
        if (task->pCtrl)
            ive_mem_copy(ctrl, task->pCtrl, ive_desc_shape_table[op].u32CtrlSize);
        /* A part the task lacks is passed as NULL, not as a zeroed copy, so the programmer's own
           check can refuse it. Its -1 reaches the caller as 0xFFFFFFFF. */
        ret = (u32)ive_op_table[op](task->pstSrc ? src : NULL, task->pstDst ? dst : NULL, task->pstMem ? &mem : NULL,
                                    task->pCtrl ? (void *)ctrl : NULL);
    } else {
        IVE_ERR("Invalid task_id[%u]!", op);
        ret = ZV_ERR_IVE_ILLEGAL_PARAM;
    }
    ive_lock_schedule_unlock(&ive_hard_lock);
    return ret;
}

/* Port 0 is written whatever the counts say; the further ports only when u32SrcNum or u32DstNum
   reaches them. Addresses are cut to 32 bits, so they must already be in units of 16 bytes. */
void ive_set_common_regs(const ive_common_cfg *c)
{
    void __iomem *b = g_ive_pdrv->base;

    ive_writel(b, IVE_SRC0_ADDR, (u32)c->au64SrcAddr[0]);
    ive_writel(b, IVE_DST0_ADDR, (u32)c->au64DstAddr[0]);
    ive_writel(b, IVE_SRC0_STRIDE, c->au32SrcStride[0]);
    ive_writel(b, IVE_DST0_STRIDE, c->au32DstStride[0]);
    if (c->u32SrcNum >= 2) {
        ive_writel(b, IVE_SRC1_ADDR, (u32)c->au64SrcAddr[1]);
        ive_writel(b, IVE_SRC1_STRIDE, c->au32SrcStride[1]);
    }
    if (c->u32DstNum >= 2) {
        ive_writel(b, IVE_DST1_ADDR, (u32)c->au64DstAddr[1]);
        ive_writel(b, IVE_DST1_STRIDE, c->au32DstStride[1]);
    }
    if (c->u32DstNum >= 3) {
        ive_writel(b, IVE_DST2_ADDR, (u32)c->au64DstAddr[2]);
        ive_writel(b, IVE_DST2_STRIDE, c->au32DstStride[2]);
    }
    ive_writel(b, IVE_SRC_SIZE, c->u32SrcSize);
    ive_writel(b, IVE_DST_SIZE, c->u32DstSize);
}

int ive_dump_register_info(void)
{
    u32 off;

    if (!g_ive_pdrv || !g_ive_pdrv->base) {
        IVE_ERR("ive reg not mapped");
        return -1;
    }
    /* A missing clock or reset window costs only its own lines; the engine registers are still
       dumped. */
    if (!g_mm_clk_rst_cfg_reg_base) {
        IVE_ERR("g_mm_clk_rst_cfg_reg_base is NULL\r\n");
    } else if (!g_mm_core_clk_rst_cfg_reg_base) {
        IVE_ERR("g_mm_core_clk_rst_cfg_reg_base is NULL\r\n");
    } else {
        IVE_ERR("ive rst status, [-0x0]: 0x%x", ive_readl(g_mm_core_clk_rst_cfg_reg_base, 4));
        IVE_ERR("ive clk status, [-0x0]: 0x%x, [-0x4]: 0x%x, [-0x8]: 0x%x", ive_readl(g_mm_clk_rst_cfg_reg_base, 0),
                ive_readl(g_mm_clk_rst_cfg_reg_base, 4), ive_readl(g_mm_clk_rst_cfg_reg_base, 8));
    }
    IVE_ERR("IVE Int Register :0x%08x", (u32)ZV_OSAL_SYNC_atomic_read(&ive_int_sts_saved));
    IVE_ERR(">>>>>>>>>>> Dump IVE Register >>>>>>>>>>");
    /* Prints 23 rows of four words, from offset 0x000 up to the word at 0x16C. */
    for (off = 0; off <= 0x160; off += 16)
        IVE_ERR("    offset-%03x : [0x%08x, 0x%08x, 0x%08x, 0x%08x]  ", off, ive_readl(g_ive_pdrv->base, off),
                ive_readl(g_ive_pdrv->base, off + 4), ive_readl(g_ive_pdrv->base, off + 8),
                ive_readl(g_ive_pdrv->base, off + 12));
    IVE_ERR("<<<<<<<<<< Dump IVE Register <<<<<<<<<<");
    return 0;
}
