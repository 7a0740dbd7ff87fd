/* zv_base: system blocks, frame-buffer compression units and command-DMA engines shared by the
 * image engine drivers. */
#include "zv_base_kapi.h"
#include "zv_kernel_type.h"
#include "zv_osal.h"

#define BASE_TAG "BASE"
#define BASE_LOG(level, fmt, ...) \
    _zv_printk(ZV_ID_BASE, BASE_TAG, level, "%s(%d)" fmt, __func__, __LINE__, ##__VA_ARGS__)
#define BASE_ERR(fmt, ...) BASE_LOG(3, fmt, ##__VA_ARGS__)
#define BASE_WARN(fmt, ...) BASE_LOG(4, fmt, ##__VA_ARGS__)
#define BASE_INFO(fmt, ...) BASE_LOG(6, fmt, ##__VA_ARGS__)
#define BASE_DEBUG(fmt, ...) BASE_LOG(7, fmt, ##__VA_ARGS__)

#define ZV_BASE_VERSION_BANNER "[Zenvra version]: zv_base V3.0.2_20250326020141 " __DATE__ " " __TIME__

#define SYS_WINDOW 4096
#define FBCDC_WINDOW 1128
#define CDMA_WINDOW 1128
#define POLL_WAITS 501

/* ---- module parameter ---- */
static char *sys[4];
static unsigned int g_sys_num;
module_param_array(sys, charp, &g_sys_num, 0400);
MODULE_PARM_DESC(sys, "sys=isp,mm_part,mm_core,npu");

/* ---- system blocks ---- */
typedef enum { SYS_CLK_ISP = 0, SYS_CLK_MM_PART, SYS_CLK_MM_CORE, SYS_CLK_NPU, SYS_CLK_NUM } sys_clk_id;

typedef struct {
    const char *name;
    u32 integrated;
    u64 phys;
    void __iomem *base;
    s16 clk_eb0;
    s16 clk_eb1;
} zv_base_sys_info;

static zv_base_sys_info g_base_sys_info[SYS_CLK_NUM] = {
    {"isp", 0, 0x12801000ull, NULL, 4, 8},
    {"mm_part", 0, 0x10010000ull, NULL, 4, 8},
    {"mm_core", 0, 0x10102000ull, NULL, 0, -1},
    {"npu", 0, 0x16550000ull, NULL, 4, 8},
};

/* ---- FBCDC units ---- */
#define FBCDC_FLAG_INVERTED 0x1u
#define FBCDC_FLAG_PATH_A 0x2u
#define FBCDC_FLAG_PATH_B 0x4u
#define FBCDC_NUM 5

typedef struct {
    const char *name;
    u64 phys;
    void __iomem *base;
    ZV_OSAL_SYNC_spinlock_t lock;
    u32 mask;
    u32 sys_id;
    u32 flags;
} zv_base_fbcdc_info;

static zv_base_fbcdc_info g_fbcdc_info[FBCDC_NUM] = {
    {"isp", 0x12007000ull, NULL, {NULL}, 0, SYS_CLK_ISP, 7},
    {"mm_mix", 0x04528000ull, NULL, {NULL}, 0, SYS_CLK_MM_PART, 6},
    {"mm_venc", 0x1A014000ull, NULL, {NULL}, 0, SYS_CLK_MM_PART, 5},
    {"mm_vdec", 0x19018000ull, NULL, {NULL}, 0, SYS_CLK_MM_PART, 3},
    {"npu", 0x16500000ull, NULL, {NULL}, 0, SYS_CLK_NPU, 7},
};

#define FBCDC_A_INV 0x00
#define FBCDC_A_GATE2 0x04
#define FBCDC_B_INV 0x14
#define FBCDC_B_GATE 0x18
#define FBCDC_A_GATE1 0x20
#define FBCDC_LUT0_DEPTH 0x48
#define FBCDC_LUT0_BASE 0x4C
#define FBCDC_LUT1_DEPTH 0x24C
#define FBCDC_LUT1_BASE 0x250

static zv_fbcdc_lossy_lut_cfg g_base_fbcdc_default_lut_cfg;

/* ---- CDMA engines ---- */
#define CDMA_NUM 4

typedef struct {
    const char *name;
    u64 phys;
    void __iomem *base;
    u8 depth;
    ZV_OSAL_SYNC_spinlock_t lock;
    u32 sys_id;
} zv_base_cdma_hw_info;

static zv_base_cdma_hw_info g_cdma_hw_info[CDMA_NUM] = {
    {"isp_ife", 0x12001000ull, NULL, 16, {NULL}, SYS_CLK_ISP},
    {"isp_itp", 0x12081000ull, NULL, 32, {NULL}, SYS_CLK_ISP},
    {"mm_part", 0x10110000ull, NULL, 32, {NULL}, SYS_CLK_MM_PART},
    {"mm_core", 0x10100000ull, NULL, 32, {NULL}, SYS_CLK_MM_CORE},
};

typedef struct {
    const char *name;
    u64 phys;
    void __iomem *reg;
} zv_base_cdma_sel;

static zv_base_cdma_sel g_cdma_selection[2] = {
    {"itp_cmd_dma_sel", 0x1208013Cull, NULL},
    {"yuv_cmd_dma_sel", 0x120C0184ull, NULL},
};

static const u8 g_cdma_cons_info[ZV_CDMA_HW_ID_MAX][2] = {
    {0, 0},   {1, 12},  {13, 13}, {14, 20}, {21, 22}, {23, 27}, {28, 28}, {29, 36},
    {0, 0},   {1, 7},   {8, 9},   {10, 14}, {15, 15},
    {0, 0},   {1, 2},   {3, 3},
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},
};

#define CDMA_CMD 0x00
#define CDMA_ADDR 0x04
#define CDMA_CTRL 0x08
#define CDMA_AXI_HOLD 0x14
#define CDMA_QUEUE 0x18
#define CDMA_BUS 0x20
#define CDMA_STA 0x2C
#define CDMA_DBG 0x30
#define CDMA_CTRL_PUSH 1
#define CDMA_CTRL_REQ 2
#define CDMA_CTRL_CLR 4

static ZV_OSAL_DEV_T *g_base_dev;

/* ---- register helpers ---- */
static u32 reg_rd(void __iomem *base, u32 off) { return readl((u8 __iomem *)base + off); }
static void reg_wr(void __iomem *base, u32 off, u32 v) { writel(v, (u8 __iomem *)base + off); }
static void reg_set(void __iomem *base, u32 off, u32 bits) { reg_wr(base, off, reg_rd(base, off) | bits); }
static void reg_clr(void __iomem *base, u32 off, u32 bits) { reg_wr(base, off, reg_rd(base, off) & ~bits); }

/* ---- system blocks ---- */

static int zv_base_sys_set_integrated(const char *name) {
    int i;
    for (i = 0; i < SYS_CLK_NUM; i++) {
        const char *known = g_base_sys_info[i].name;
        if (name && ZV_OSAL_LIB_strncmp(name, known, ZV_OSAL_LIB_strlen(known)) == 0) {
            g_base_sys_info[i].integrated = 1;
            return 1;
        }
    }
    BASE_WARN("unknown sys_name = %s\n", name ? name : "(null)");
    return 0;
}

static int zv_base_sys_clock_enabled(int id) {
    zv_base_sys_info *s;
    u32 eb0 = 0, eb1 = 0;
    if ((unsigned int)id >= SYS_CLK_NUM) {
        BASE_WARN("invalid sys_clk_id = %d\n", id);
        return 0;
    }
    s = &g_base_sys_info[id];
    if (!s->integrated) {
        BASE_INFO("not integrated sys_clk_id = %d\n", id);
        return 0;
    }
    if (!s->base) return 0;
    BASE_DEBUG("checking clk_eb of sys_clk_id = %d\n", id);
    if (s->clk_eb0 >= 0) {
        eb0 = reg_rd(s->base, (u32)s->clk_eb0);
        BASE_DEBUG("clk_eb0 = 0x%x\n", eb0);
    }
    if (s->clk_eb1 >= 0) {
        eb1 = reg_rd(s->base, (u32)s->clk_eb1);
        BASE_DEBUG("clk_eb1 = 0x%x\n", eb1);
    }
    return (eb0 || eb1) ? 1 : 0;
}

static void zv_base_sys_ioremap(void) {
    int i;
    for (i = 0; i < SYS_CLK_NUM; i++) {
        BASE_INFO("ioremapping for sys %s.\n", g_base_sys_info[i].name);
        g_base_sys_info[i].base = ZV_OSAL_DEV_ioremap_nocache(g_base_sys_info[i].phys, SYS_WINDOW);
        if (!g_base_sys_info[i].base) BASE_ERR("ioremap failed for sys@%s.\n", g_base_sys_info[i].name);
    }
}

static void zv_base_sys_iounmap(void) {
    int i;
    for (i = 0; i < SYS_CLK_NUM; i++) {
        if (g_base_sys_info[i].base) ZV_OSAL_DEV_iounmap(g_base_sys_info[i].base);
        g_base_sys_info[i].base = NULL;
    }
}

/* ---- FBCDC ---- */

static int fbcdc_get_hw_id(int consumer) {
    if (consumer < 0) {
        BASE_ERR("consumer id %d < 0\n", consumer);
        return -1;
    }
    if (consumer <= 2) return 0;
    if (consumer <= 7) return 1;
    if (consumer == 8) return 2;
    if (consumer == 9) return 3;
    if (consumer == 10) return 4;
    BASE_ERR("consumer id %d >= ZV_FBCDC_HW_ID_MAX\n", consumer);
    return -1;
}

/* The unit that serves a consumer, NULL (logged) when there is none. */
static zv_base_fbcdc_info *fbcdc_unit_of(int consumer) {
    int hw = fbcdc_get_hw_id(consumer);
    if ((unsigned int)hw >= FBCDC_NUM) {
        BASE_ERR("invalid hw_id = %d\n", hw);
        return NULL;
    }
    return &g_fbcdc_info[hw];
}

static void zv_base_fbcdc_default_lut_init(void) {
    zv_fbcdc_lossy_lut_cfg *c = &g_base_fbcdc_default_lut_cfg;
    int i;
    ZV_OSAL_LIB_memset(c, 0, sizeof(*c));
    c->lut0_depth = 29;
    c->lut1_depth = 17;
    c->lut0_word0[0] = c->lut0_word0[1] = 0x8000006B;
    c->lut0_word1[0] = c->lut0_word1[1] = 0x0625A820;
    c->lut0_word0[2] = c->lut0_word0[3] = 0xC7B8A46B;
    c->lut0_word1[2] = c->lut0_word1[3] = 0x0625A820;
    c->lut0_word0[4] = 0x70000004, c->lut0_word1[4] = 0x0E65A820;
    c->lut0_word0[5] = 0xC5040F71, c->lut0_word1[5] = 0x48D60C51;
    c->lut0_word0[6] = 0xC7148D60, c->lut0_word1[6] = 0xC5181CCB;
    c->lut0_word0[7] = 0x60000000, c->lut0_word1[7] = 0x10B5040F;
    c->lut0_word0[8] = 0x20000000, c->lut0_word1[8] = 0x00000249;
    c->lut0_word0[9] = 0x50000000, c->lut0_word1[9] = 0x01181CD3;
    c->lut0_word0[10] = 0xC5A8207B, c->lut0_word1[10] = 0x8A46B062;
    c->lut0_word0[11] = 0x40000000, c->lut0_word1[11] = 0x0009C928;
    c->lut0_word0[12] = 0xC7B8A46B, c->lut0_word1[12] = 0x0628C0E6;
    c->lut0_word0[13] = 0x70000004, c->lut0_word1[13] = 0x9285A820;
    for (i = 14; i <= 27; i++) {
        if (i % 2 == 0) {
            c->lut0_word0[i] = 0xB0148D60;
            c->lut0_word1[i] = 0xC5181CD3;
        } else {
            c->lut0_word0[i] = 0x9000124A;
            c->lut0_word1[i] = 0x16A081EE;
        }
    }
    c->lut0_word0[28] = 0x10000000, c->lut0_word1[28] = 0x00000013;
    c->lut1_word0[0] = c->lut1_word0[1] = 0x40000000;
    c->lut1_word1[0] = c->lut1_word1[1] = 0x00018820;
    c->lut1_word0[2] = c->lut1_word0[3] = 0x60000000;
    c->lut1_word1[2] = c->lut1_word1[3] = 0x0A418820;
    c->lut1_word0[4] = c->lut1_word0[5] = 0x80000029;
    c->lut1_word1[4] = c->lut1_word1[5] = 0x06239820;
    c->lut1_word0[6] = 0x30000000, c->lut1_word1[6] = 0x00002020;
    c->lut1_word0[7] = 0x90000101, c->lut1_word1[7] = 0x48311CC9;
    for (i = 8; i <= 15; i++) {
        c->lut1_word0[i] = 0xA0002029;
        c->lut1_word1[i] = 0x06239928;
    }
    c->lut1_word0[16] = 0x20000000, c->lut1_word1[16] = 0x00000128;
}

int zv_fbcdc_cfg_lossy_lut(int consumer, const zv_fbcdc_lossy_lut_cfg *cfg) {
    zv_base_fbcdc_info *u = fbcdc_unit_of(consumer);
    int hw, i;
    if (!u) return 0;
    hw = (int)(u - g_fbcdc_info);
    if (u->mask != 0) {
        BASE_ERR("cannot change lut when hw enabled! hw_id = %d\n", hw);
        return 0;
    }
    if (!cfg || !u->base) {
        /* Nothing to load, or no window to load it into. */
        BASE_ERR("no lut or no mapped window for hw_id = %d\n", hw);
        return 0;
    }
    if (cfg->lut0_depth > ZV_FBCDC_LUT0_MAX || cfg->lut1_depth > ZV_FBCDC_LUT1_MAX) {
        BASE_ERR("invalid lut_depth of hw_id = %d, lut0 = %u, lut1 = %u\n", hw, cfg->lut0_depth, cfg->lut1_depth);
        return 0;
    }
    reg_wr(u->base, FBCDC_LUT0_DEPTH, (reg_rd(u->base, FBCDC_LUT0_DEPTH) & ~0x3Fu) | (cfg->lut0_depth & 0x3Fu));
    reg_wr(u->base, FBCDC_LUT1_DEPTH, (reg_rd(u->base, FBCDC_LUT1_DEPTH) & ~0x1Fu) | (cfg->lut1_depth & 0x1Fu));
    for (i = 0; i < cfg->lut0_depth; i++) {
        reg_wr(u->base, FBCDC_LUT0_BASE + 8 * i, cfg->lut0_word0[i]);
        reg_wr(u->base, FBCDC_LUT0_BASE + 4 + 8 * i, cfg->lut0_word1[i]);
    }
    for (i = 0; i < cfg->lut1_depth; i++) {
        reg_wr(u->base, FBCDC_LUT1_BASE + 8 * i, cfg->lut1_word0[i]);
        reg_wr(u->base, FBCDC_LUT1_BASE + 4 + 8 * i, cfg->lut1_word1[i]);
    }
    return 1;
}

/* The unit of a consumer, locked, and the consumer's bit in its mask; NULL (logged, not locked)
 * when there is none. */
static zv_base_fbcdc_info *fbcdc_lock_unit(int consumer, u32 *bit, unsigned long *flags) {
    zv_base_fbcdc_info *u = fbcdc_unit_of(consumer);
    if (!u) return NULL;
    *bit = 1u << consumer;
    ZV_OSAL_SYNC_spin_lock_irqsave(&u->lock, flags);
    return u;
}

int zv_fbcdc_hw_enable(int consumer) {
    unsigned long flags = 0;
    u32 bit;
    zv_base_fbcdc_info *u = fbcdc_lock_unit(consumer, &bit, &flags);
    if (!u) return 0;
    if (u->mask & bit) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&u->lock, &flags);
        return 1;
    }
    if (u->mask == 0) {
        if (!u->base || !zv_base_sys_clock_enabled((int)u->sys_id)) {
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&u->lock, &flags);
            return 0;
        }
        if (!zv_fbcdc_cfg_lossy_lut(consumer, &g_base_fbcdc_default_lut_cfg)) {
            ZV_OSAL_SYNC_spin_unlock_irqrestore(&u->lock, &flags);
            return 0;
        }
        if (u->flags & FBCDC_FLAG_PATH_A) {
            if (u->flags & FBCDC_FLAG_INVERTED) reg_clr(u->base, FBCDC_A_INV, 1);
            reg_set(u->base, FBCDC_A_GATE1, 1);
            reg_set(u->base, FBCDC_A_GATE2, 1);
        }
        if (u->flags & FBCDC_FLAG_PATH_B) {
            if (u->flags & FBCDC_FLAG_INVERTED) reg_clr(u->base, FBCDC_B_INV, 1);
            reg_set(u->base, FBCDC_B_GATE, 1);
        }
    }
    u->mask |= bit;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&u->lock, &flags);
    return 1;
}

int zv_fbcdc_hw_disable(int consumer) {
    unsigned long flags = 0;
    u32 bit;
    zv_base_fbcdc_info *u = fbcdc_lock_unit(consumer, &bit, &flags);
    if (!u) return 0;
    if (u->mask & bit) {
        u->mask &= ~bit;
        if (u->mask == 0 && u->base) {
            if (u->flags & FBCDC_FLAG_PATH_A) {
                reg_clr(u->base, FBCDC_A_GATE1, 1);
                reg_clr(u->base, FBCDC_A_GATE2, 1);
                if (u->flags & FBCDC_FLAG_INVERTED) reg_set(u->base, FBCDC_A_INV, 1);
            }
            if (u->flags & FBCDC_FLAG_PATH_B) {
                reg_clr(u->base, FBCDC_B_GATE, 1);
                if (u->flags & FBCDC_FLAG_INVERTED) reg_set(u->base, FBCDC_B_INV, 1);
            }
        }
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&u->lock, &flags);
    return 1;
}

static void zv_base_fbcdc_cleanup(void);

static int zv_base_fbcdc_init(void) {
    int i, failed = 0;
    for (i = 0; i < FBCDC_NUM; i++) {
        g_fbcdc_info[i].mask = 0;
        g_fbcdc_info[i].base = ZV_OSAL_DEV_ioremap_nocache(g_fbcdc_info[i].phys, FBCDC_WINDOW);
        if (!g_fbcdc_info[i].base) {
            BASE_ERR("ioremap failed for fbcdc@%s.\n", g_fbcdc_info[i].name);
            failed = 1;
        }
        ZV_OSAL_SYNC_spin_lock_init(&g_fbcdc_info[i].lock);
    }
    if (!failed) return 0;
    zv_base_fbcdc_cleanup();
    return -1;
}

static void zv_base_fbcdc_cleanup(void) {
    int i;
    for (i = 0; i < FBCDC_NUM; i++) {
        ZV_OSAL_SYNC_spinLock_destory(&g_fbcdc_info[i].lock);
        if (g_fbcdc_info[i].base) ZV_OSAL_DEV_iounmap(g_fbcdc_info[i].base);
        g_fbcdc_info[i].base = NULL;
    }
}

/* ---- CDMA ---- */

static int cdma_get_hw_id(int consumer) {
    if (consumer < 0) {
        BASE_ERR("consumer id %d < 0\n", consumer);
        return -1;
    }
    if (consumer <= 7) return 0;
    if (consumer <= 12) return 1;
    if (consumer <= 15) return 2;
    if (consumer <= 22) return 3;
    BASE_ERR("consumer id %d >= ZV_CDMA_HW_ID_MAX\n", consumer);
    return -1;
}

static int cdma_idx_in_range(int consumer, u32 idx) {
    return idx >= g_cdma_cons_info[consumer][0] && idx <= g_cdma_cons_info[consumer][1];
}

static u32 cdma_cmd_word(const zv_base_cdma_cmd *cmd) {
    return 0xDu | ((u32)(cmd->is_rd & 1u) << 1) | ((cmd->cfg_mode & 7u) << 4) | (cmd->cmd_req_idx << 7);
}

static int cdma_has_room(const zv_base_cdma_hw_info *e) {
    return ((reg_rd(e->base, CDMA_QUEUE) >> 1) & 0x7FFFu) < e->depth;
}

/* Polls for queue room: 1 room, 0 none after POLL_WAITS waits of 5 us. */
static int cdma_wait_room(const zv_base_cdma_hw_info *e) {
    int waits = 0;
    while (!cdma_has_room(e)) {
        if (waits >= POLL_WAITS) return 0;
        ZV_OSAL_TM_udelay(5);
        waits++;
    }
    return 1;
}

/* Polls the request status: 1 idle, 0 still busy after POLL_WAITS waits of 5 us. */
static int cdma_wait_idle(const zv_base_cdma_hw_info *e) {
    int waits = 0;
    while (reg_rd(e->base, CDMA_STA) & 1u) {
        if (waits >= POLL_WAITS) return 0;
        ZV_OSAL_TM_udelay(5);
        waits++;
    }
    return 1;
}

/* Selection bits of consumers 4 and 6 (engine 0's lock held). */
static void cdma_select(int consumer) {
    if (consumer == 4 && g_cdma_selection[0].reg) {
        reg_set(g_cdma_selection[0].reg, 0, 0x80);
        reg_set(g_cdma_selection[0].reg, 0, 0x100);
    } else if (consumer == 6 && g_cdma_selection[1].reg) {
        reg_set(g_cdma_selection[1].reg, 0, 0x20);
    }
}

static void cdma_debug_cmd(const zv_base_cdma_cmd *cmd) {
    BASE_DEBUG("int_need: %d, is_rd: %d, last_cmd: %d, cfg_mode: %d, cmd_id: %d, phy_addr: 0x%llx", 1,
               cmd->is_rd & 1, 1, (int)cmd->cfg_mode, (int)cmd->cmd_req_idx, (unsigned long long)cmd->cmd_buf_phys);
}

static void cdma_debug_status(int consumer, u32 idx, int busy, const zv_base_cdma_hw_info *e) {
    BASE_DEBUG("cons_id: %d, cmd_req_index: %d, cmd_sta:%d %d\n", consumer, (int)idx, busy,
               (int)((reg_rd(e->base, CDMA_STA) >> 1) & 0x1FFFFFFu));
}

/* The engine of a consumer for the calls that first map it (-1 when none, -7 when unmapped). */
static int cdma_engine_of(int consumer, zv_base_cdma_hw_info **out) {
    int hw = cdma_get_hw_id(consumer);
    if ((unsigned int)hw >= CDMA_NUM) {
        BASE_ERR("invalid hw_id = %d\n", hw);
        return -1;
    }
    if (!g_cdma_hw_info[hw].base) {
        BASE_ERR("cdma@%s is not mapped\n", g_cdma_hw_info[hw].name);
        return -7;
    }
    *out = &g_cdma_hw_info[hw];
    return 0;
}

/* cdma_engine_of for the calls that first check the consumer id (-3 when out of range). */
static int cdma_consumer_engine_of(int consumer, zv_base_cdma_hw_info **out) {
    if (consumer < 0 || consumer >= ZV_CDMA_HW_ID_MAX) {
        BASE_ERR("invalid consumer id %d\n", consumer);
        return -3;
    }
    return cdma_engine_of(consumer, out);
}

/* 0 when `idx` lies in the consumer's range of request indexes, else -2 (logged). */
static int cdma_check_idx(int consumer, u32 idx) {
    if (!cdma_idx_in_range(consumer, idx)) {
        BASE_ERR("invalid cmd_req_idx %u for consumer %u!\n", idx, (unsigned int)consumer);
        return -2;
    }
    return 0;
}

/* The engine for a consumer's command (push, trigger): -1 no engine or no command, -2 bad index,
 * -7 unmapped. */
static int cdma_cmd_engine_of(int consumer, const zv_base_cdma_cmd *cmd, zv_base_cdma_hw_info **out) {
    int rc = cdma_engine_of(consumer, out);
    if (rc) return rc;
    if (!cmd) {
        BASE_ERR("null cmd for consumer %d!\n", consumer);
        return -1;
    }
    return cdma_check_idx(consumer, cmd->cmd_req_idx);
}

/* Writes one register of a consumer's engine under its lock (clr, axi release). */
static int cdma_write_locked(int consumer, u32 off, u32 value) {
    zv_base_cdma_hw_info *e;
    unsigned long flags = 0;
    int rc = cdma_consumer_engine_of(consumer, &e);
    if (rc) return rc;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    reg_wr(e->base, off, value);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    return 0;
}

/* Queues a command's word and buffer address (engine's lock held, room checked). */
static void cdma_queue_cmd(const zv_base_cdma_hw_info *e, const zv_base_cdma_cmd *cmd) {
    reg_wr(e->base, CDMA_CMD, cdma_cmd_word(cmd));
    reg_wr(e->base, CDMA_ADDR, (u32)(cmd->cmd_buf_phys >> 4));
    reg_wr(e->base, CDMA_CTRL, CDMA_CTRL_PUSH);
}

/* Starts the request of index `idx` (engine's lock held, engine idle). */
static void cdma_start_request(const zv_base_cdma_hw_info *e, u32 idx) {
    reg_wr(e->base, CDMA_CMD, (reg_rd(e->base, CDMA_CMD) & 0x7Fu) | (idx << 7));
    reg_wr(e->base, CDMA_CTRL, CDMA_CTRL_REQ);
}

int zv_base_cdma_push(int consumer, zv_base_cdma_cmd *cmd) {
    zv_base_cdma_hw_info *e;
    unsigned long flags = 0;
    int rc = cdma_cmd_engine_of(consumer, cmd, &e);
    if (rc) return rc;
    ZV_OSAL_SYNC_spin_lock_irqsave(&g_cdma_hw_info[0].lock, &flags);
    cdma_select(consumer);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_cdma_hw_info[0].lock, &flags);
    if (!cdma_wait_room(e)) {
        BASE_ERR("cmd queue is full for consumer %u!\n", (unsigned int)consumer);
        return -6;
    }
    cdma_debug_cmd(cmd);
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    cdma_queue_cmd(e, cmd);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    return 0;
}

int zv_base_cdma_req(int consumer, u8 cmd_req_idx) {
    zv_base_cdma_hw_info *e;
    unsigned long flags = 0;
    u32 queue;
    int rc;
    if (consumer < 0 || consumer >= ZV_CDMA_HW_ID_MAX) {
        BASE_ERR("invalid consumer id %d\n", consumer);
        return -3;
    }
    rc = cdma_check_idx(consumer, cmd_req_idx);
    if (rc) return rc;
    rc = cdma_engine_of(consumer, &e);
    if (rc) return rc;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    if (!cdma_wait_idle(e)) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
        cdma_debug_status(consumer, cmd_req_idx, 1, e);
        BASE_ERR("cpu request [%d] wait cnt:%d\n", cmd_req_idx, POLL_WAITS);
        return -5;
    }
    queue = reg_rd(e->base, CDMA_QUEUE);
    if (((queue >> 1) & 0x7FFFu) >= e->depth) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
        cdma_debug_status(consumer, cmd_req_idx, 0, e);
        BASE_ERR("cons_id: %d, cmd_req_index: %d, cmd_queue_cfg status: %u, request fail\n", consumer, cmd_req_idx,
                 (queue >> 16) & 7u);
        return -6;
    }
    cdma_start_request(e, cmd_req_idx);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    cdma_debug_status(consumer, cmd_req_idx, 0, e);
    return 0;
}

int zv_base_cdma_trigger(int consumer, zv_base_cdma_cmd *cmd) {
    zv_base_cdma_hw_info *e;
    unsigned long flags = 0;
    int rc = cdma_cmd_engine_of(consumer, cmd, &e);
    if (rc) return rc;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    cdma_select(consumer);
    if (!cdma_wait_room(e)) {
        BASE_ERR("cmd queue is full for consumer %u!\n", (unsigned int)consumer);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
        return -6;
    }
    cdma_queue_cmd(e, cmd);
    if (!cdma_wait_idle(e)) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
        cdma_debug_cmd(cmd);
        cdma_debug_status(consumer, cmd->cmd_req_idx, 1, e);
        BASE_ERR("cpu request [%d] wait cnt:%d\n", (int)cmd->cmd_req_idx, POLL_WAITS);
        return -5;
    }
    cdma_start_request(e, cmd->cmd_req_idx);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    cdma_debug_cmd(cmd);
    cdma_debug_status(consumer, cmd->cmd_req_idx, 0, e);
    return 0;
}

int zv_base_cdma_clr(int consumer) { return cdma_write_locked(consumer, CDMA_CTRL, CDMA_CTRL_CLR); }

int zv_base_cdma_axi_hold(int consumer) {
    zv_base_cdma_hw_info *e;
    unsigned long flags = 0;
    int rc = cdma_consumer_engine_of(consumer, &e), waits = 0, busy;
    if (rc) return rc;
    ZV_OSAL_SYNC_spin_lock_irqsave(&e->lock, &flags);
    reg_wr(e->base, CDMA_AXI_HOLD, 3);
    busy = (reg_rd(e->base, CDMA_BUS) & 0x21u) != 0;
    while (busy && waits < POLL_WAITS) {
        ZV_OSAL_TM_udelay(100);
        waits++;
        busy = (reg_rd(e->base, CDMA_BUS) & 0x21u) != 0;
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&e->lock, &flags);
    if (!busy && waits <= 1) return 0;
    BASE_ERR("hw_id = %d wait cnt:%d\n", (int)(e - g_cdma_hw_info), waits);
    return -8;
}

int zv_base_cdma_axi_release(int consumer) { return cdma_write_locked(consumer, CDMA_AXI_HOLD, 0); }

int zv_base_cdma_add_virtual_queue(int consumer, zv_base_cdma_cmd *cmd, const zv_base_cdma_vq_desc *desc) {
    u64 word;
    if (!cmd || !cmd->cmd_buf || !desc) {
        BASE_ERR("cons_id [%d] null command buffer or descriptor\n", consumer);
        return -4;
    }
    if (desc->user_id & 0xFF800000u) {
        BASE_ERR("cons_id [%d] invalid user id %d\n", consumer, (int)desc->user_id);
        return -4;
    }
    word = 1ull | ((u64)(desc->is_rd & 1u) << 1) | ((u64)(desc->last_cmd & 1u) << 2) | (1ull << 3) |
           ((u64)(desc->cfg_mode & 7u) << 4) | ((u64)desc->user_id << 7) | ((u64)(desc->flag3 & 1u) << 30) |
           (((desc->phys >> 4) & 0x1FFFFFFFFull) << 31);
    ((u64 *)cmd->cmd_buf)[(u64)desc->entry_idx * 2] = word;
    return 0;
}

static int zv_base_cdma_init(void) {
    int i, rc = 0;
    for (i = 0; i < CDMA_NUM; i++) {
        zv_base_cdma_hw_info *e = &g_cdma_hw_info[i];
        ZV_OSAL_SYNC_spin_lock_init(&e->lock);
        e->base = ZV_OSAL_DEV_ioremap_nocache(e->phys, CDMA_WINDOW);
        if (!e->base) {
            BASE_ERR("ioremap failed for cdma@%s.\n", e->name);
            rc = -7;
            continue;
        }
        if (zv_base_sys_clock_enabled((int)e->sys_id)) {
            BASE_INFO("setting dbg_mode=6 for cdma@%s.\n", e->name);
            reg_wr(e->base, CDMA_DBG, (reg_rd(e->base, CDMA_DBG) & ~7u) | 6u);
        }
    }
    for (i = 0; i < 2; i++) {
        g_cdma_selection[i].reg = ZV_OSAL_DEV_ioremap_nocache(g_cdma_selection[i].phys, sizeof(u32));
        if (!g_cdma_selection[i].reg) {
            BASE_ERR("ioremap failed for cdma@%s.\n", g_cdma_selection[i].name);
            rc = -7;
        }
    }
    if (g_cdma_selection[0].reg) {
        reg_set(g_cdma_selection[0].reg, 0, 0x80);
        reg_set(g_cdma_selection[0].reg, 0, 0x100);
    }
    if (g_cdma_selection[1].reg) {
        reg_set(g_cdma_selection[1].reg, 0, 0x20);
        reg_set(g_cdma_selection[1].reg, 0, 0x10);
    }
    return rc;
}

static void zv_base_cdma_cleanup(void) {
    int i;
    for (i = 0; i < CDMA_NUM; i++) {
        ZV_OSAL_SYNC_spinLock_destory(&g_cdma_hw_info[i].lock);
        if (g_cdma_hw_info[i].base) ZV_OSAL_DEV_iounmap(g_cdma_hw_info[i].base);
        g_cdma_hw_info[i].base = NULL;
    }
    for (i = 0; i < 2; i++) {
        if (g_cdma_selection[i].reg) ZV_OSAL_DEV_iounmap(g_cdma_selection[i].reg);
        g_cdma_selection[i].reg = NULL;
    }
}

/* ---- device: nothing to serve ---- */

static int zv_base_dev_open(ZV_OSAL_FILE_T *file) {
    (void)file;
    return 0;
}

static long zv_base_dev_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    (void)arg;
    (void)file;
    /* The device has no commands: every number is unknown and refused. */
    BASE_ERR("unsupported cmd = 0x%x\n", cmd);
    return -ENOTTY;
}

static int zv_base_dev_mmap(ZV_OSAL_VM_T *vm, unsigned long start, unsigned long end, unsigned long pgoff,
                            ZV_OSAL_FILE_T *file) {
    (void)vm;
    (void)start;
    (void)end;
    (void)pgoff;
    (void)file;
    return 0;
}

static int zv_base_dev_close(ZV_OSAL_FILE_T *file) {
    (void)file;
    return 0;
}

static ZV_OSAL_FILEOPS_T zv_base_fops = {
    .open = zv_base_dev_open,
    .release = zv_base_dev_close,
    .unlocked_ioctl = zv_base_dev_ioctl,
    .mmap = zv_base_dev_mmap,
};

static int zv_base_device_init(void) {
    unsigned int i;
    int rc;
    zv_base_fbcdc_default_lut_init();
    g_base_dev = ZV_OSAL_DEV_createdev("zv_base");
    if (!g_base_dev) {
        BASE_ERR("osal create zv_base device failed.\n");
        return -1;
    }
    ZV_OSAL_LIB_strncpy(g_base_dev->name, "zv_base", sizeof(g_base_dev->name) - 1);
    g_base_dev->fops = &zv_base_fops;
    rc = ZV_OSAL_DEV_device_register(g_base_dev);
    if (rc) {
        BASE_ERR("zv_base register dev fail, ret=0x%x\n", rc);
        ZV_OSAL_DEV_destroydev(g_base_dev);
        g_base_dev = NULL;
        return -1;
    }
    for (i = 0; i < SYS_CLK_NUM; i++) g_base_sys_info[i].integrated = 0;
    if (g_sys_num == 0) {
        BASE_INFO("param sys not supplied, all sys are integrated\n");
        for (i = 0; i < SYS_CLK_NUM; i++) g_base_sys_info[i].integrated = 1;
    } else {
        BASE_INFO("param sys supplied, maybe some sys not integrated\n");
        for (i = 0; i < g_sys_num && i < ARRAY_SIZE(sys); i++) zv_base_sys_set_integrated(sys[i]);
    }
    zv_base_sys_ioremap();
    rc = zv_base_fbcdc_init();
    if (rc) {
        BASE_ERR("zv_base FBCDC init fail, ret=0x%x\n", rc);
        goto fail;
    }
    rc = zv_base_cdma_init();
    if (rc) {
        BASE_ERR("zv_base CDMA init fail, ret=0x%x\n", rc);
        goto fail;
    }
    BASE_INFO("zv_base_device_init v2.4 success:%s\n", ZV_BASE_VERSION_BANNER);
    return 0;

fail:
    ZV_OSAL_DEV_device_unregister(g_base_dev);
    ZV_OSAL_DEV_destroydev(g_base_dev);
    g_base_dev = NULL;
    return -1;
}

static int zv_base_device_cleanup(void) {
    zv_base_fbcdc_cleanup();
    zv_base_cdma_cleanup();
    zv_base_sys_iounmap();
    if (g_base_dev) {
        ZV_OSAL_DEV_device_unregister(g_base_dev);
        ZV_OSAL_DEV_destroydev(g_base_dev);
        g_base_dev = NULL;
    }
    return 0;
}

static int __init zv_base_drv_init(void) {
    zv_base_device_init(); /* the module loads whatever the device start gives */
    return 0;
}

static void __exit zv_base_drv_exit(void) { zv_base_device_cleanup(); }

module_init(zv_base_drv_init);
module_exit(zv_base_drv_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_base: frame-buffer compression and command DMA");
