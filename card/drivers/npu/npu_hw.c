/* zv_npu's hardware floor: windows, clocks, gates and resets, power, the SoC frequency ramp, the
 * fabric, contiguous memory and the instruction CRC. */
#include "npu_hw.h"

#include "npu_log.h"
#include "zv_cmm_kapi.h"

/* Window bases, null while unmapped. The global, clock and reset, fbcdc, fabric and EU blocks all
   lie inside g_npu_reg, so npu_mmap_reg must succeed before the clock, reset and fabric functions
   touch a register. The PMU and PLL functions need their own windows. */
static void __iomem *g_npu_reg;
static void __iomem *g_npu_ocm;
static void __iomem *g_npu_pmu;
static void __iomem *g_npu_pll;
/* The one saved copy of the mux register, written by npu_clk_mux_save and put back by
   npu_clk_mux_resume. */
static u32 g_npu_clk_mux_value;

/* ---- windows ---- */

static int map_window(void __iomem **slot, u64 phys, unsigned long size)
{
    *slot = npu_io_remap(phys, size);
    return *slot ? 0 : -1;
}

int npu_mmap_reg(void)
{
    if (map_window(&g_npu_reg, NPU_REG_PHYS, NPU_REG_SIZE)) {
        NPU_ERR("npu mmap reg failed\n");
        return -1;
    }
    NPU_INFO("npu reg uddr is 0x%lx\n", (unsigned long)g_npu_reg);
    return 0;
}

int npu_mmap_ocm(void)
{
    if (map_window(&g_npu_ocm, NPU_OCM_PHYS, NPU_OCM_SIZE)) {
        NPU_ERR("npu mmap ocm failed\n");
        return -1;
    }
    NPU_INFO("npu ocm uddr is 0x%lx\n", (unsigned long)g_npu_ocm);
    return 0;
}

int npu_mmap_pmu_reg(void)
{
    if (map_window(&g_npu_pmu, NPU_PMU_PHYS, NPU_PMU_SIZE)) {
        NPU_ERR("npu mmap pmu reg failed\n");
        return -1;
    }
    NPU_INFO("npu pmu reg uddr is 0x%lx\n", (unsigned long)g_npu_pmu);
    return 0;
}

int npu_mmap_pll_reg(void)
{
    if (map_window(&g_npu_pll, NPU_PLL_PHYS, NPU_PLL_SIZE)) {
        NPU_ERR("npu mmap pll reg failed\n");
        return -1;
    }
    NPU_INFO("npu pll reg uddr is 0x%lx\n", (unsigned long)g_npu_pll);
    return 0;
}

/* Clearing the slot makes the getters and block() return null instead of a stale address. A second
   call finds null and unmaps nothing. */
static int unmap_window(void __iomem **slot, unsigned long size)
{
    npu_io_unmap(*slot, size);
    *slot = NULL;
    return 0;
}
int npu_munmap_reg(void) { return unmap_window(&g_npu_reg, NPU_REG_SIZE); }
int npu_munmap_ocm(void) { return unmap_window(&g_npu_ocm, NPU_OCM_SIZE); }
int npu_munmap_pmu_reg(void) { return unmap_window(&g_npu_pmu, NPU_PMU_SIZE); }
int npu_munmap_pll_reg(void) { return unmap_window(&g_npu_pll, NPU_PLL_SIZE); }

void __iomem *get_npu_reg_uddr(void) { return g_npu_reg; }
void __iomem *get_npu_ocm_uddr(void) { return g_npu_ocm; }
void __iomem *get_npu_pmu_uddr(void) { return g_npu_pmu; }
void __iomem *get_npu_pll_uddr(void) { return g_npu_pll; }
/* Tests the base first, so an unmapped window gives null and not a small bogus address made of the
   offset alone. */
static void __iomem *block(u32 off) { return g_npu_reg ? (u8 __iomem *)g_npu_reg + off : NULL; }
void __iomem *get_npu_glb_reg_uddr(void) { return block(NPU_GLB_OFFSET); }
void __iomem *get_npu_clk_rst_reg_uddr(void) { return block(NPU_CLK_RST_OFFSET); }
void __iomem *get_npu_fbcdc_reg_uddr(void) { return block(NPU_FBCDC_OFFSET); }
void __iomem *get_npu_fab_reg_uddr(void) { return block(NPU_FAB_OFFSET); }

/* EUs 0 to 12 lie 0x10000 apart from 0x400000, while 13 to 15 lie 0x100000 apart from the window's
   start. EU 12 is at 0x4c0000 and EU 13 at offset 0. An index past the table gives null. */
void __iomem *npu_eu_block(u32 eu)
{
    static const u32 offsets[NPU_EU_NUM] = {
        0x400000, 0x410000, 0x420000, 0x430000, 0x440000, 0x450000, 0x460000, 0x470000,
        0x480000, 0x490000, 0x4a0000, 0x4b0000, 0x4c0000, 0x000000, 0x100000, 0x200000,
    };
    return eu < NPU_EU_NUM ? block(offsets[eu]) : NULL;
}

/* ---- clocks ---- */

static npu_clk_src_t g_clk_srcs[] = {
    {"gpll_24", NULL},   {"epll_300", NULL},  {"epll_500", NULL},  {"mpll_700", NULL},   {"epll_750", NULL},
    {"napll_800", NULL}, {"gpll_1248", NULL}, {"mpll_1400", NULL}, {"epll_1500", NULL}, {"napll_2400", NULL},
};
/* Each node pairs a source name with its mux value, divisor and last computed rate. The names must
   match g_clk_srcs, as npu_clk_node_read finds the clock by string. No fabric node has mux value
   0, so with that field value npu_fab_clk_get_rate fails. */
static npu_clk_node_t g_fab_nodes[] = {
    {"epll_500", 1, 1, 0}, {"mpll_700", 2, 1, 0}, {"epll_750", 3, 1, 0}, {"napll_800", 4, 1, 0}};
/* All EU sources are divided by 3: a gpll_1248 running at 1248 MHz gives 416 MHz. Mux value 4,
   napll_2400, is the one that the SoC frequency ramp requires. */
static npu_clk_node_t g_eu_nodes[] = {
    {"napll_800", 0, 3, 0}, {"gpll_1248", 1, 3, 0}, {"mpll_1400", 2, 3, 0}, {"epll_1500", 3, 3, 0}, {"napll_2400", 4, 3, 0}};

/* Stops at the first clock that cannot be found; the entries filled before it keep their clocks. */
int npu_devm_clk_get(ZV_OSAL_PLATFORM_DEVICE_T *dev)
{
    u32 i;

    for (i = 0; i < ARRAY_SIZE(g_clk_srcs); ++i) {
        g_clk_srcs[i].clk = npu_devm_clk_get_name(dev, g_clk_srcs[i].name);
        if (!g_clk_srcs[i].clk)
            return -1; /* logged by the lookup */
    }
    return 0;
}

/* Recomputes every rate from the live source clocks. A source without a clock gives rate 0, which
   clk_get_rate and clk_pick both treat as not available. The divisor must not be 0. */
static void npu_clk_node_read(npu_clk_node_t *nodes, u32 num)
{
    u32 i, j;

    for (i = 0; i < num; ++i) {
        u64 src = 0;

        for (j = 0; j < ARRAY_SIZE(g_clk_srcs); ++j)
            if (npu_strcmp(g_clk_srcs[j].name, nodes[i].source) == 0 && g_clk_srcs[j].clk)
                src = npu_clk_get_rate(g_clk_srcs[j].clk);
        nodes[i].rate = ZV_OSAL_LIB_div64_u64(src, nodes[i].div);
        NPU_DBG("npu %s clk rate is %llu\n", nodes[i].source, (unsigned long long)nodes[i].rate);
    }
}

/* The mux register holds the EU field in bits 6 to 8, the fabric field in bits 9 to 11 and the
   global select in bit 12. A value of 0x300 reads as EU 4 and fabric 1. */
static u32 mux_field(u32 shift, u32 mask) { return (npu_reg_read(get_npu_clk_rst_reg_uddr(), NPU_CLK_MUX) >> shift) & mask; }

static void mux_write(u32 shift, u32 mask, u32 v)
{
    void __iomem *cr = get_npu_clk_rst_reg_uddr();
    u32 w = npu_reg_read(cr, NPU_CLK_MUX);

    /* Only the addressed field changes, and v is masked so that a large value cannot spill into
       its neighbour. Writing 2 to the fabric field of 0x300 gives 0x500. */
    npu_reg_write(cr, NPU_CLK_MUX, (w & ~(mask << shift)) | ((v & mask) << shift));
}

int npu_glb_clk_mux_select(u32 v) { return mux_write(12, 1, v), 0; }
int npu_fab_clk_mux_select(u32 v) { return mux_write(9, 7, v), 0; }

int npu_eu_clk_mux_select(u32 v)
{
    /* While the bypass register reads 0, the EU clock has to stay on mux value 4. Any other choice
       is refused before the register is touched. */
    if (npu_reg_read(get_npu_clk_rst_reg_uddr(), NPU_SOC_DFS_BYPASS) == 0 && v != 4) {
        NPU_ERR("soc_dfs must select NAPLL_2400M\n");
        return -1;
    }
    mux_write(6, 7, v);
    return 0;
}

int npu_clk_mux_save(void)
{
    g_npu_clk_mux_value = npu_reg_read(get_npu_clk_rst_reg_uddr(), NPU_CLK_MUX);
    return 0;
}

/* Puts back the whole word, so all mux fields return together and without the bypass check of
   npu_eu_clk_mux_select. A save must come first, since the stored value starts as 0. */
int npu_clk_mux_resume(void)
{
    npu_reg_write(get_npu_clk_rst_reg_uddr(), NPU_CLK_MUX, g_npu_clk_mux_value);
    return 0;
}

/* Finds the node whose mux value equals the field now in hardware. On failure *hz is left
   unwritten; a null hz only asks whether the rate is known. */
static u32 clk_get_rate(npu_clk_node_t *nodes, u32 num, u32 field, u64 *hz)
{
    u32 i;

    npu_clk_node_read(nodes, num);
    for (i = 0; i < num; ++i)
        if (nodes[i].mux == field && nodes[i].rate) {
            if (hz)
                *hz = nodes[i].rate;
            return 0;
        }
    NPU_ERR("get clk rate error\n");
    return NPU_ERR_FAILED;
}

u32 npu_fab_clk_get_rate(u64 *hz) { return clk_get_rate(g_fab_nodes, ARRAY_SIZE(g_fab_nodes), mux_field(9, 7), hz); }
u32 npu_eu_clk_get_rate(u64 *hz) { return clk_get_rate(g_eu_nodes, ARRAY_SIZE(g_eu_nodes), mux_field(6, 7), hz); }

/* The node with the greatest rate not above `hz` (the first of equals), or null. */
static npu_clk_node_t *clk_pick(npu_clk_node_t *nodes, u32 num, u64 hz)
{
    npu_clk_node_t *best = NULL;
    u32 i;

    npu_clk_node_read(nodes, num);
    /* With EU sources at their nominal rates the nodes run at about 267, 416, 467, 500 and 800
       MHz. A request for 600 MHz picks 500, and one for 200 MHz finds nothing, because the result
       never exceeds the request. */
    for (i = 0; i < num; ++i)
        if (nodes[i].rate && nodes[i].rate <= hz && (!best || nodes[i].rate > best->rate))
            best = &nodes[i];
    if (!best)
        NPU_ERR("set rate %llu failed\n", (unsigned long long)hz);
    return best;
}

u32 npu_fab_clk_set_rate(u64 hz)
{
    npu_clk_node_t *n = clk_pick(g_fab_nodes, ARRAY_SIZE(g_fab_nodes), hz);

    if (!n)
        return NPU_ERR_ILLEGAL;
    return (u32)npu_fab_clk_mux_select(n->mux);
}

/* Fails in two ways: NPU_ERR_ILLEGAL when every node is faster than hz, and -1 when the bypass
   register reads 0 and the node picked is not mux value 4. */
int npu_eu_clk_set_rate(u64 hz)
{
    npu_clk_node_t *n = clk_pick(g_eu_nodes, ARRAY_SIZE(g_eu_nodes), hz);

    if (!n)
        return (int)NPU_ERR_ILLEGAL;
    return npu_eu_clk_mux_select(n->mux);
}

/* Hands out the driver's own static table, not a copy, so the caller must not free it. The rates
   are refreshed here and rewritten by later rate calls. Either pointer may be null. */
int npu_fab_clk_range(npu_clk_node_t **nodes, u32 *num)
{
    npu_clk_node_read(g_fab_nodes, ARRAY_SIZE(g_fab_nodes));
    if (nodes)
        *nodes = g_fab_nodes;
    if (num)
        *num = ARRAY_SIZE(g_fab_nodes);
    return 0;
}

int npu_eu_clk_range(npu_clk_node_t **nodes, u32 *num)
{
    npu_clk_node_read(g_eu_nodes, ARRAY_SIZE(g_eu_nodes));
    if (nodes)
        *nodes = g_eu_nodes;
    if (num)
        *num = ARRAY_SIZE(g_eu_nodes);
    return 0;
}

/* Writes both registers whole, so turning the clocks on opens every gate in NPU_CLK_GATE_ALL,
   whatever was closed before. A set gate bit lets the clock run. */
void npu_clk_enable(bool on)
{
    void __iomem *cr = get_npu_clk_rst_reg_uddr();

    NPU_DBG("start\n");
    npu_reg_write(cr, NPU_CLK_EN, on ? 1 : 0);
    npu_reg_write(cr, NPU_CLK_GATE, on ? NPU_CLK_GATE_ALL : 0);
    NPU_DBG("end\n");
}

/* A set bit holds its unit in reset. Level 1 asserts all lines, and any other value releases them
   all. */
void npu_rst_setlevel(u32 level)
{
    NPU_DBG("start\n");
    npu_reg_write(get_npu_clk_rst_reg_uddr(), NPU_RST_LINES, level == 1 ? NPU_RST_ALL : 0);
    NPU_DBG("end\n");
}

/* Switches the bypass with EUs 0 to 5 stopped: 0xfc0 is the union of their bits in
   g_eu_reset_bits, and 0x7e that of their bits in g_eu_gate_bits. A change therefore loses
   whatever these EUs were doing, and the early return spares them when the value is already right. */
void npu_modify_soc_dfs_bypass(u32 b)
{
    void __iomem *cr = get_npu_clk_rst_reg_uddr();

    if (npu_reg_read(cr, NPU_SOC_DFS_BYPASS) == b)
        return;
    npu_reg_write(cr, NPU_RST_LINES, npu_reg_read(cr, NPU_RST_LINES) | 0xfc0);
    npu_reg_write(cr, NPU_CLK_GATE, npu_reg_read(cr, NPU_CLK_GATE) & ~0x7eu);
    if (b == 1) {
        npu_reg_write(cr, NPU_SOC_DFS_BYPASS, 1);
    } else {
        /* The bypass goes to 0 only if status bit 1 reads clear after this write, and
           NPU_PLL_CTRL0 is written after the switch. Otherwise the bypass register keeps its value
           and the failure is just logged. */
        npu_reg_write(g_npu_pll, NPU_PLL_CTRL1, 2);
        if (!(npu_reg_read(g_npu_pll, NPU_PLL_STATUS) & 2)) {
            npu_reg_write(cr, NPU_SOC_DFS_BYPASS, 0);
            npu_reg_write(g_npu_pll, NPU_PLL_CTRL0, 2);
        } else {
            NPU_ERR("disable napll_2400m failed\n");
        }
    }
    /* The resets are released while the clocks are still gated, the same order as in
       npu_sys_soft_reset. All six gates end up open, even one that was closed on entry. */
    npu_reg_write(cr, NPU_RST_LINES, npu_reg_read(cr, NPU_RST_LINES) & ~0xfc0u);
    npu_reg_write(cr, NPU_CLK_GATE, npu_reg_read(cr, NPU_CLK_GATE) | 0x7e);
}

/* glb_dfs takes precedence: it selects the bypass and ignores the ramp settings. With no ramp
   enabled the hardware stays as it is. */
int npu_soc_dfs_config(u64 e, const npu_ir_drop_conf_t *conf)
{
    void __iomem *cr = get_npu_clk_rst_reg_uddr();
    u64 q0, q1, q2;

    if (conf->glb_dfs) {
        npu_modify_soc_dfs_bypass(1);
        return 0;
    }
    if (!conf->ramp_en0 && !conf->ramp_en1 && !conf->ramp_en2)
        return 0;
    /* Checked before the bypass is dropped, because with the bypass at 0 the EU clock must come
       from mux value 4. */
    if (mux_field(6, 7) != 4) {
        NPU_ERR("must selcet NAPLL_2400M\n");
        return -1;
    }
    npu_modify_soc_dfs_bypass(0);
    /* Turns each time in ns into periods of e/4, e/2 and 3e/4. With e = 800000000 and 1000 ns for
       each step, the counts are 200, 400 and 600. The inner division comes first and rounds down,
       so in step 0 a part of e below 4 MHz is lost. */
    q0 = (u64)conf->rf_dfs_rampup_step0_ns * (e / 4000000) / 1000;
    q1 = (u64)conf->rf_dfs_rampup_step1_ns * (e / 2000000) / 1000;
    q2 = (u64)conf->rf_dfs_rampup_step2_ns * (3 * e / 4000000) / 1000;
    /* The registers take the count less one, 199 for a count of 200. A count of 0 stays 0 instead
       of wrapping to 0xffffffff. */
    npu_reg_write(cr, NPU_SOC_DFS_STEP0, (u32)(q0 ? q0 - 1 : 0));
    npu_reg_write(cr, NPU_SOC_DFS_STEP1, (u32)(q1 ? q1 - 1 : 0));
    npu_reg_write(cr, NPU_SOC_DFS_STEP2, (u32)(q2 ? q2 - 1 : 0));
    /* A pulse, given after all three step counts are in place. */
    npu_reg_write(cr, NPU_SOC_DFS_TRIGGER, 1);
    npu_reg_write(cr, NPU_SOC_DFS_TRIGGER, 0);
    return 0;
}

/* ---- resets and power ---- */

static const u32 g_eu_gate_bits[NPU_EU_NUM] = {0x2,   0x4,    0x8,   0x10,   0x20,    0x40,   0x200,  0x1000,
                                              0x8000, 0x800, 0x4000, 0x20000, 0x80, 0x400, 0x2000, 0x10000};
/* Indexed by EU number like the gate table, but the two bit layouts differ: EU 6 has gate bit
   0x200 and reset bit 0x1. A change to one table says nothing about the other. */
static const u32 g_eu_reset_bits[NPU_EU_NUM] = {0x40,    0x80,    0x100,   0x200,   0x400,  0x800,  0x1,    0x2,
                                               0x4,     0x20000, 0x40000, 0x80000, 0x10,   0x2000, 0x4000, 0x8000};

/* Pulses the reset lines with the units' clocks stopped. All four writes come from the two values
   read at the start, so a change made to either register by other code in between would be undone.
   Afterwards the named gates are open and the named resets released, whatever their state before. */
void npu_sys_soft_reset(u32 gates, u32 resets)
{
    void __iomem *cr = get_npu_clk_rst_reg_uddr();
    u32 g = npu_reg_read(cr, NPU_CLK_GATE);
    u32 r = npu_reg_read(cr, NPU_RST_LINES);

    npu_reg_write(cr, NPU_CLK_GATE, g & ~gates);
    npu_reg_write(cr, NPU_RST_LINES, r | resets);
    npu_reg_write(cr, NPU_RST_LINES, r & ~resets);
    npu_reg_write(cr, NPU_CLK_GATE, g | gates);
}

/* Whether every EU of `mask` reports idle, read up to `tries` times 1 us apart. */
static int eus_idle(u16 mask, u32 tries)
{
    u32 t, eu;

    /* The busy set starts empty on each pass, so all selected EUs must be idle within the same
       pass. A mask of 0 succeeds on the first pass. */
    for (t = 0; t < tries; ++t) {
        u16 busy = 0;

        for (eu = 0; eu < NPU_EU_NUM; ++eu)
            if ((mask & (1u << eu)) && !(npu_reg_read(npu_eu_block(eu), NPU_EU_IDLE) & 1))
                busy |= (u16)(1u << eu);
        if (!busy)
            return 1;
        npu_udelay(1);
    }
    return 0;
}

/* Bit n of the mask stands for EU n: mask 0x3 gives gates 0x6 and resets 0xc0. The idle check
   follows the reset, when the clocks run again, and gives up after 100 passes with 1 us delays. */
int npu_eu_soft_reset(u16 mask)
{
    u32 gates = 0, resets = 0, eu;

    for (eu = 0; eu < NPU_EU_NUM; ++eu)
        if (mask & (1u << eu)) {
            gates |= g_eu_gate_bits[eu];
            resets |= g_eu_reset_bits[eu];
        }
    npu_sys_soft_reset(gates, resets);
    if (!eus_idle(mask, 100)) {
        NPU_ERR("eu soft reset failed, eu_mask=0x%x\n", mask);
        return -1;
    }
    return 0;
}

/* This pair and the two below use bits that are in neither EU table, so these resets leave the EUs
   alone. They do not wait for an idle state. */
void npu_dfs_soft_reset(void) { npu_sys_soft_reset(0x40000, 0x8); }
void npu_sm_soft_reset(void) { npu_sys_soft_reset(0x100, 0x10000); }
void npu_qevsight_soft_reset(void) { npu_sys_soft_reset(0x1, 0x20); }

/* Polls the power status up to 501 times 2 ms apart; 0 once every powered bit is set. */
static int wait_powered(void)
{
    u32 i;

    for (i = 0; i < 501; ++i) {
        /* Sleeping before the read means that even a quick power-up takes at least 2 ms; the
           longest wait is a little over one second. */
        npu_msleep(2);
        if ((npu_reg_read(g_npu_pmu, NPU_PMU_POWER_STATUS) & NPU_PMU_POWERED) == NPU_PMU_POWERED)
            return 0;
    }
    NPU_ERR("npu power on timeout\n");
    return -1;
}

int npu_power_on(void)
{
    npu_reg_write(g_npu_pmu, 0xF4, NPU_PMU_ON);
    wait_powered();
    return 0;
}

int npu_hard_reset(void)
{
    static const u32 down[] = {0x184, 0x198, 0x204, 0x218}, up[] = {0x214, 0x188, 0x208, 0xF4};
    u32 i;

    /* Gives the hardware about 10 ms to go quiet, then carries on even if it has not. */
    for (i = 0; i < 10; ++i) {
        if (npu_reg_read(get_npu_glb_reg_uddr(), NPU_GLB_QUIET) == 0xffff)
            break;
        npu_msleep(1);
    }
    /* The same value goes to both lists, so the register offset and not the value chooses the
       direction. The pause lies between the two groups, and the last write of the second group is
       the register that npu_power_on uses. */
    for (i = 0; i < ARRAY_SIZE(down); ++i)
        npu_reg_write(g_npu_pmu, down[i], NPU_PMU_ON);
    npu_msleep(1);
    for (i = 0; i < ARRAY_SIZE(up); ++i)
        npu_reg_write(g_npu_pmu, up[i], NPU_PMU_ON);
    return wait_powered();
}

/* ---- fabric ---- */

void npu_fab_fbcdc_enable(bool on)
{
    NPU_DBG("start\n");
    /* The two values differ only in bits 8 and 9, the bits that npu_fab_fbcdc_config sets. This
       writes the whole register, so a setting made there must be made again after this call. */
    npu_reg_write(get_npu_fab_reg_uddr(), NPU_FAB_FBCDC_CTRL, on ? 0x11 : 0x311);
    NPU_DBG("end\n");
}

void npu_fab_fbcdc_config(bool a, bool b)
{
    void __iomem *fab = get_npu_fab_reg_uddr();
    u32 v = npu_reg_read(fab, NPU_FAB_FBCDC_CTRL);

    /* Changes bits 9 and 8 alone and keeps the rest of the register as read. */
    v = a ? v | (1u << 9) : v & ~(1u << 9);
    v = b ? v | (1u << 8) : v & ~(1u << 8);
    npu_reg_write(fab, NPU_FAB_FBCDC_CTRL, v);
}

int npu_fbcdc_config(void)
{
    /* Pairs of register offset and value, written in this order. The gaps at 0x0bc to 0x128 and
       0x290 to 0x2cc are filled by the loops below. */
    static const u32 table[][2] = {
        {0x000, 0},          {0x014, 0},          {0x048, 0x0000001d}, {0x04c, 0x8000006b}, {0x054, 0x8000006b},
        {0x050, 0x0625a820}, {0x058, 0x0625a820}, {0x060, 0x0625a820}, {0x068, 0x0625a820}, {0x05c, 0xc7b8a46b},
        {0x064, 0xc7b8a46b}, {0x0ac, 0xc7b8a46b}, {0x06c, 0x70000004}, {0x0b4, 0x70000004}, {0x070, 0x0e65a820},
        {0x074, 0xc5040f71}, {0x078, 0x48d60c51}, {0x07c, 0xc7148d60}, {0x080, 0xc5181ccb}, {0x084, 0x60000000},
        {0x088, 0x10b5040f}, {0x08c, 0x20000000}, {0x090, 0x00000249}, {0x094, 0x50000000}, {0x098, 0x01181cd3},
        {0x09c, 0xc5a8207b}, {0x0a0, 0x8a46b062}, {0x0a4, 0x40000000}, {0x0a8, 0x0009c928}, {0x0b0, 0x0628c0e6},
        {0x0b8, 0x9285a820}, {0x12c, 0x10000000}, {0x130, 0x00000013}, {0x24c, 0x00000011}, {0x250, 0x40000000},
        {0x258, 0x40000000}, {0x254, 0x00018820}, {0x25c, 0x00018820}, {0x260, 0x60000000}, {0x268, 0x60000000},
        {0x264, 0x0a418820}, {0x26c, 0x0a418820}, {0x270, 0x80000029}, {0x278, 0x80000029}, {0x274, 0x06239820},
        {0x27c, 0x06239820}, {0x280, 0x30000000}, {0x284, 0x00002020}, {0x288, 0x90000101}, {0x28c, 0x48311cc9},
        {0x2d0, 0x20000000}, {0x2d4, 0x00000128},
    };
    void __iomem *fb = get_npu_fbcdc_reg_uddr();
    u32 i, k;

    NPU_DBG("start\n");
    for (i = 0; i < ARRAY_SIZE(table); ++i)
        npu_reg_write(fb, table[i][0], table[i][1]);
    /* Seven groups of four registers, 16 bytes apart: the last group starts at 0x11c and ends at
       0x128, just before the table's 0x12c. */
    for (k = 0; k < 7; ++k) {
        npu_reg_write(fb, 0x0bc + 16 * k, 0xb0148d60);
        npu_reg_write(fb, 0x0c0 + 16 * k, 0xc5181cd3);
        npu_reg_write(fb, 0x0c4 + 16 * k, 0x9000124a);
        npu_reg_write(fb, 0x0c8 + 16 * k, 0x16a081ee);
    }
    /* Eight pairs, 8 bytes apart, from 0x290 to 0x2cc, just before the table's 0x2d0. */
    for (k = 0; k < 8; ++k) {
        npu_reg_write(fb, 0x290 + 8 * k, 0xa0002029);
        npu_reg_write(fb, 0x294 + 8 * k, 0x06239928);
    }
    NPU_DBG("end\n");
    return 0;
}

void npu_fab_intr_enable(void)
{
    npu_reg_write(get_npu_fab_reg_uddr(), NPU_FAB_INT_MASK0, 0);
    npu_reg_write(get_npu_fab_reg_uddr(), NPU_FAB_INT_MASK1, 0);
}

/* With read_hw the live status is read, logged and cleared, and latched is ignored. Without it the
   registers are not touched, and latched, if not null, must hold two words that were read earlier. */
int npu_fab_intr_handle(const u32 *latched, bool read_hw)
{
    void __iomem *fab = get_npu_fab_reg_uddr();
    u32 s0, s1;

    if (read_hw) {
        s0 = npu_reg_read(fab, NPU_FAB_INT_STA0);
        s1 = npu_reg_read(fab, NPU_FAB_INT_STA1);
        NPU_ERR("NPU FAB INT_STATUS0 is 0x%x, INT_STATUS1 is 0x%x\n", s0, s1);
        /* Writes back just the bits that were read, so a source raised after the read is not named
           in the clear. */
        npu_reg_write(fab, NPU_FAB_INT_CLR0, s0);
        npu_reg_write(fab, NPU_FAB_INT_CLR1, s1);
    } else if (latched) {
        NPU_ERR("NPU FAB INT_STATUS0 is 0x%x, INT_STATUS1 is 0x%x\n", latched[0], latched[1]);
    }
    return 0;
}

/* ---- contiguous memory ---- */

int npu_mem_malloc(u32 align, u32 size, void **kaddr, u64 *phys, const char *name)
{
    int ret;

    /* The physical address is the required result; kaddr may be null, as npu_mem_malloc_v2 passes
       it. */
    if (!phys) {
        NPU_ERR("parameter invalid\n");
        return -1;
    }
    ret = ZV_OSAL_MemAlloc(phys, kaddr, size, align, name);
    if (ret)
        NPU_ERR("ZV_OSAL_MemAlloc error ret = 0x%x\n", (u32)ret);
    return ret;
}

/* For callers that need no kernel address; npu_mem_map_vir_addr can map the memory later. */
int npu_mem_malloc_v2(u32 align, u32 size, u64 *phys, const char *name) { return npu_mem_malloc(align, size, NULL, phys, name); }

int npu_mem_free(void *kaddr, u64 phys)
{
    int ret = ZV_OSAL_MemFree(phys, kaddr);

    if (ret)
        NPU_ERR("ZV_OSAL_MemFree error ret = 0x%x\n", (u32)ret);
    return ret;
}

void *npu_mem_map_vir_addr(u64 phys, u32 size)
{
    void *k = ZV_OSAL_Mmap(phys, size);

    if (!k)
        NPU_ERR("ZV_OSAL_Mmap error paddr=0x%llx, size = %u\n", (unsigned long long)phys, size);
    return k;
}

int npu_mem_unmap_vir_addr(void **kaddr, u32 size)
{
    int ret;

    (void)size;
    ret = ZV_OSAL_Munmap(kaddr ? *kaddr : NULL);
    /* The caller's pointer is cleared only after a successful unmap, so on failure the address is
       still there for another attempt. */
    if (ret == 0 && kaddr)
        *kaddr = NULL;
    else if (ret)
        NPU_ERR("ZV_OSAL_Munmap error ret = 0x%x\n", (u32)ret);
    return ret;
}

void npu_mem_set_linux_kernel_dev(void *dev) { (void)dev; }

/* ---- CRC ---- */

u8 crc_update(u8 crc, const u8 *data, size_t len)
{
    static u8 table[256];
    static int ready;
    size_t i;

    /* The table is built on first use. The release store publishes it, and a caller that sees
       ready set through the acquire load also sees all 256 entries. Two first callers may both
       build it, and they write identical bytes. */
    if (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) {
        u32 b, bit;

        for (b = 0; b < 256; ++b) {
            u8 c = (u8)b;

            /* A 5-bit CRC taken lowest bit first, where 0x14 is the polynomial x^5 + x^2 + 1 with
               its bits reversed. For b = 1 the steps are 0x14, 0x0a, 0x05, 0x16, 0x0b, 0x11, 0x1c
               and 0x0e, so table[1] is 0x0e. */
            for (bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (u8)((c >> 1) ^ 0x14) : (u8)(c >> 1);
            table[b] = c & 0x1f;
        }
        __atomic_store_n(&ready, 1, __ATOMIC_RELEASE);
    }
    /* Eight shifts push the old 5-bit value out completely, so the table entry alone is the new
       CRC. Data can be fed in pieces by passing the last result back in; a length of 0 returns the
       low five bits of crc. The start value and any final inversion are up to the caller. */
    for (i = 0; i < len; ++i)
        crc = table[(u8)(data[i] ^ crc)];
    return crc & 0x1f;
}
