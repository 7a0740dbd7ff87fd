/* The NPU device layer: the device record, modes and vNPUs, queue starts and idle waits, EU
 * transfer, QoS, IR-drop and ramp programming, the bandwidth limiter, the normal, top and fabric
 * interrupt handlers, the AI-ISP binding and the error-context switch. */
#include "npu_dev.h"

#include "npu_log.h"

/* Keeps one device record that init fills from a mode table and that the run, interrupt and
   configuration paths then read. The vNPU atomics have to exist before init, which sets them, and
   init has to succeed before a vNPU can be claimed. A run claims an idle vNPU by compare-and-swap,
   writes the queue registers of its EUs, and is followed by polling their idle bits or through the
   interrupt handlers, which turn raw status words into a result kind. Configuration changes
   serialise on npu_dev_lock, with npu_hard_lock nested inside it for register sequences. */
npu_dev_t g_npu_dev;
s32 g_last_eu;
u32 g_npu_max_error_timer = 2;
u32 g_reset_eu_to_recover = 1;

static npu_lock_schedule_t npu_dev_lock;    /* the device record's configuration and resets */
static npu_lock_no_schedule_t npu_hard_lock; /* read-modify-write register sequences; inside npu_dev_lock */

const npu_irq_handle_fn npu_irq_handles[4] = {npu_irq_wait_handle, npu_irq_err_handle, npu_irq_top_handle,
                                              npu_irq_fab_handle};

/* Used in two ways: vnpu_config streams all four rows to the sync manager, and npu_eu_sta_clr
   takes the leading entries of one row to find the bits of a vNPU. A changed row alters both. */
const u8 vnpu_lut_value[NPU_VNPU_MAX][64] = {
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
     22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
     44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
    {24, 25, 26, 27, 28, 29, 30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
     14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
     52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 32, 33, 34, 35, 36, 37, 38, 39},
    {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0,  1,  2,  3,  4,  5,
     6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
     60, 61, 62, 63, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47},
    {8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
     30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  56, 57, 58, 59, 60, 61, 62, 63, 32, 33, 34, 35,
     36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55},
};

/* The masks in a row are disjoint and together cover all 16 EUs: 0x2243 | 0x448c | 0x8930 | 0x1000
   is 0xffff. The number of nonzero masks has to match what npu_get_real_vnpu_num returns for the
   row's hard_mode. The last two rows differ in biglittle_inv alone. */
static const struct {
    u32 hard_mode;
    u8 biglittle_inv;
    u32 masks[NPU_VNPU_MAX];
} g_modes[4] = {
    {0, 0, {0xefff, 0x1000, 0, 0}},
    {1, 0, {0x2243, 0x448c, 0x8930, 0x1000}},
    {2, 0, {0x66cf, 0x8930, 0x1000, 0}},
    {2, 1, {0x66cf, 0x8930, 0x1000, 0}},
};

/* Ranges are inclusive, and the rows are not in class order: class_id, not the row number, is the
   index into g_class_masks. SDMA is the fourth row but class 4, whose mask 0xe000 is bits 13 to
   15. */
static const struct {
    u32 lo, hi, class_id;
    const char *word;
} g_eu_classes[5] = {{0, 5, 0, "CONV"}, {6, 8, 1, "CV"}, {9, 11, 2, "TENG"}, {13, 15, 4, "SDMA"}, {12, 12, 3, "MAU"}};
static const u32 g_class_masks[5] = {0x003f, 0x01c0, 0x0e00, 0x1000, 0xe000};

void npu_dev_lock_take(void) { npu_lock_schedule_lock(&npu_dev_lock); }
void npu_dev_lock_release(void) { npu_lock_schedule_unlock(&npu_dev_lock); }
void npu_dev_hard_lock(void) { npu_lock_no_schedule_lock(&npu_hard_lock); }
void npu_dev_hard_unlock(void) { npu_lock_no_schedule_unlock(&npu_hard_lock); }

static u32 popcount(u32 v) { return (u32)__builtin_popcount(v); }

/* The counts are derived from the mask and is_vnpu_contented relies on them, so a mask is changed
   through here and not by writing eu_mask directly. For 0x2243 the result is 2 potato, 1 warp, 1
   dma, 1 sdma and 0 mau. */
static void vnpu_info_config(npu_vnpu_t *v, u32 mask)
{
    v->eu_mask = mask;
    v->potato_num = (u8)popcount(mask & 0x3f);
    v->warp_num = (u8)popcount(mask & 0x1c0);
    v->dma_num = (u8)popcount(mask & 0xe00);
    v->sdma_num = (u8)popcount(mask & 0xe000);
    v->mau_num = (u8)((mask >> 12) & 1);
    NPU_DBG("eu_mask:0x%x, potato_num:%u, warp_num:%u, dma_num:%u, sdma_num:%u, mau_num:%u\n", mask, v->potato_num,
            v->warp_num, v->dma_num, v->sdma_num, v->mau_num);
}

/* The count includes the vNPU that owns nothing but EU 12, so hard mode 0 gives 2, not 1. A record
   that init has not filled yet also has hard mode 0 and gives 2, with empty masks. */
u32 npu_get_real_vnpu_num(void) { return g_npu_dev.hard_mode == 1 ? 4 : g_npu_dev.hard_mode == 2 ? 3 : 2; }

void vnpu_config(u32 n)
{
    u32 k, v, j, map = 0;

    /* The pointer starts at row 0 and runs on through the following rows: 64 words of 4 bytes are
       the whole 4 x 64 table, packed with the lowest index in the lowest byte. */
    for (k = 0; k < 64; ++k) {
        const u8 *b = &vnpu_lut_value[0][0] + 4 * k;

        sync_manager_write(NPU_SM_LUT + 4 * k, (u32)b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16) | ((u32)b[3] << 24));
    }
    /* Each EU gets a 2-bit field holding its vNPU number; in mode 1, EU 2 belongs to vNPU 1 and
       adds 1 << 4. The fields are ORed without clearing, so an EU has to be in one mask only:
       owners 1 and 2 together would read as 3. An EU in no mask leaves 0, the same as vNPU 0. */
    for (v = 0; v < n && v < NPU_VNPU_MAX; ++v)
        for (j = 0; j < NPU_EU_NUM; ++j)
            if (g_npu_dev.vnpu[v].eu_mask & (1u << j))
                map |= (v & 3) << (2 * j);
    sync_manager_write(NPU_SM_EU_MAP0, map);
    sync_manager_write(NPU_SM_EU_MAP1, map);
}

void npu_dev_clear_hard_error(void);

/* A second call while the device is up answers 0 without looking at mode, so another mode takes
   effect only after npu_deinit. The whole bring-up runs under npu_dev_lock, which each return path
   has to release. */
u32 npu_dev_init(u32 mode)
{
    u32 i, k, n;
    int ret;

    NPU_DBG("start\n");
    npu_dev_lock_take();
    if (g_npu_dev.inited) {
        npu_dev_lock_release();
        return 0;
    }
    if (mode > 3) {
        NPU_ERR("virtual npu mode not supported\n");
        npu_dev_lock_release();
        return NPU_ERR_ILLEGAL;
    }
    if (!get_npu_reg_uddr() || !get_npu_pmu_uddr() || !get_npu_pll_uddr()) {
        NPU_ERR("npu register windows are not mapped\n");
        npu_dev_lock_release();
        return NPU_ERR_FAILED;
    }
    /* Has to be stored before the next count, because npu_get_real_vnpu_num reads it from the
       record. */
    g_npu_dev.hard_mode = g_modes[mode].hard_mode;
    g_npu_dev.biglittle_inv = g_modes[mode].biglittle_inv;
    n = npu_get_real_vnpu_num();
    for (i = 0; i < n; ++i)
        vnpu_info_config(&g_npu_dev.vnpu[i], g_modes[mode].masks[i]);
    /* These only set values; the atomics themselves come from npu_dev_vnpu_source_alloc, which
       therefore has to run earlier. */
    for (i = 0; i < n; ++i) {
        ZV_OSAL_SYNC_atomic_set(&g_npu_dev.vnpu[i].vnpu_sta, NPU_VNPU_IDLE);
        ZV_OSAL_SYNC_atomic_set(&g_npu_dev.vnpu[i].err_cnt, 0);
    }
    sync_manager_set_reg_base((u8 __iomem *)get_npu_reg_uddr() + NPU_SYNC_MANAGER_OFFSET);
    /* Created ahead of npu_dev_ir_drop_config further down, which takes this lock. */
    ret = npu_lock_no_schedule_init(&npu_hard_lock);
    if (ret)
        NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
    npu_dev_clear_hard_error();
    npu_rst_setlevel(0);
    npu_clk_mux_resume();
    npu_clk_enable(true);
    npu_fab_fbcdc_enable(true);
    npu_fbcdc_config();
    for (k = 0; k < ARRAY_SIZE(g_eu_classes); ++k)
        for (i = g_eu_classes[k].lo; i <= g_eu_classes[k].hi; ++i) {
            npu_eu_t *eu = &g_npu_dev.eu[i];
            u32 ver;

            eu->regs = npu_eu_block(i);
            eu->eu_id = (u8)i;
            ver = npu_reg_read(eu->regs, NPU_EU_VERSION);
            eu->major = (u8)((ver >> 12) & 0xf);
            eu->minor = (u8)((ver >> 8) & 0xf);
            /* The part number is 16 bits wide for class 0 and 8 bits for the other classes. A
               version word of 0x01234500 gives major 4, minor 5, and a part number of 0x0123 for a
               CONV EU but 0x23 for the rest. */
            eu->pn = (u16)((ver >> 16) & (g_eu_classes[k].class_id == 0 ? 0xffff : 0xff));
            NPU_INFO("---%s EU[%d] Version:MAJOR:%x, MINOR:%x, PN:%x\n\n", g_eu_classes[k].word, (int)i, eu->major,
                     eu->minor, eu->pn);
        }
    vnpu_config(n);
    INIT_LIST_HEAD(&g_npu_dev.reset_cbs);
    /* Applies whatever npu_set_ir_drop_conf stored before the device was up. */
    npu_dev_ir_drop_config(&g_npu_dev.ir_drop_conf);
    /* Several paths, such as npu_run_get_vnpu, test inited without npu_dev_lock. The barrier makes
       the masks, register bases and other fields visible before the flag is. */
    ZV_OSAL_SYNC_wmb();
    g_npu_dev.inited = 1;
    npu_dev_lock_release();
    return 0;
}

void npu_deinit(void)
{
    npu_reset_cb_t *cb, *tmp;

    NPU_DBG("start\n");
    npu_dev_lock_take();
    /* Cleared before anything is torn down, so that paths testing the flag begin to refuse work
       first. */
    g_npu_dev.inited = 0;
    npu_lock_no_schedule_destroy(&npu_hard_lock);
    /* The head is still all zero if init never got as far as INIT_LIST_HEAD, and walking it would
       follow a null pointer. The list owns its nodes and their name strings, so both are freed
       here, with the _safe iterator because each node goes away during the walk. */
    if (g_npu_dev.reset_cbs.next) {
        list_for_each_entry_safe(cb, tmp, &g_npu_dev.reset_cbs, list) {
            list_del(&cb->list);
            free_string(cb->name);
            os_mem_free(cb);
        }
    }
    npu_dev_lock_release();
    NPU_DBG("end\n");
}

int is_npu_dev_init(void)
{
    int v;

    npu_dev_lock_take();
    v = g_npu_dev.inited;
    npu_dev_lock_release();
    return v;
}

u32 get_npu_hard_mode(void) { return g_npu_dev.hard_mode; }
u8 is_npu_biglittle_inv(void) { return g_npu_dev.biglittle_inv; }
u32 npu_dev_get_soc_type(void) { return 2; }

/* Needs one vNPU that owns every EU of the mask. In mode 1, 0x000c resolves to vNPU 1, while
   0x0005 spans vNPUs 0 and 1 and fails. A zero mask matches vNPU 0. */
int npu_eu_mask_2_sub_id(u32 mask, u32 *vnpu)
{
    u32 v, n = npu_get_real_vnpu_num();

    for (v = 0; v < n; ++v)
        if ((g_npu_dev.vnpu[v].eu_mask & mask) == mask) {
            if (vnpu)
                *vnpu = v;
            return 0;
        }
    NPU_ERR("sub eu error eu_mask=0x%x\n", mask);
    return -1;
}

/* Unlike npu_eu_mask_2_sub_id, a partial overlap is enough: in mode 1, 0x0005 gives the list 0, 1
   and a count of 2. No match is a count of 0, not an error. The caller's array needs room for each
   vNPU of the mode, and either pointer may be null. */
int npu_eu_mask_2_sub_ids(u32 mask, u32 *vnpus, u32 *num)
{
    u32 v, n = npu_get_real_vnpu_num(), c = 0;

    for (v = 0; v < n; ++v)
        if (g_npu_dev.vnpu[v].eu_mask & mask) {
            if (vnpus)
                vnpus[c] = v;
            ++c;
        }
    if (num)
        *num = c;
    return 0;
}

int npu_sub_id_2_eu_mask(u32 vnpu, u32 *mask)
{
    if (!mask)
        return -1;
    if (vnpu >= npu_get_real_vnpu_num()) {
        NPU_ERR("sub id error sub_id=%u\n", vnpu);
        return -1;
    }
    *mask = g_npu_dev.vnpu[vnpu].eu_mask;
    return 0;
}

bool is_eu_in_npu_sub(u32 mask, u32 vnpu)
{
    if (vnpu >= npu_get_real_vnpu_num()) {
        NPU_ERR("sub id error sub_id=%u\n", vnpu);
        return false;
    }
    return (g_npu_dev.vnpu[vnpu].eu_mask & mask) == mask;
}

int get_eu_class_mask(u32 eu_class, u32 *mask)
{
    if (!mask)
        return -1;
    if (eu_class > 4) {
        NPU_ERR("eu_type error\n");
        return -1;
    }
    *mask = g_class_masks[eu_class];
    return 0;
}

bool is_vnpu_contented(u32 vnpu, u8 potato, u8 warp, u8 dma, u8 sdma, u8 mau)
{
    const npu_vnpu_t *v;

    if (vnpu >= npu_get_real_vnpu_num())
        return false;
    v = &g_npu_dev.vnpu[vnpu];
    return v->potato_num >= potato && v->warp_num >= warp && v->dma_num >= dma && v->sdma_num >= sdma &&
           v->mau_num >= mau;
}

/* OCM of a vNPU: 0 and the window, or -1 for a bad number (logged). */
static int vnpu_ocm(u32 vnpu, u64 *base, u32 *size)
{
    /* Indexed by hard mode, then vNPU, giving base and size; a size of 0 marks a pair without a
       window. Within a mode the windows adjoin and add up to 0xb00000. */
    static const u32 table[3][3][2] = {
        {{0x14000000, 0xb00000}, {0, 0}, {0, 0}},
        {{0x14000000, 0x400000}, {0x14400000, 0x400000}, {0x14800000, 0x300000}},
        {{0x14000000, 0x800000}, {0x14800000, 0x300000}, {0, 0}},
    };
    u32 mask = 0;

    /* The vNPU made of EU 12 alone gets the full range, overlapping the windows of the others.
       This test comes before the table lookup because the table has no window for that vNPU, and
       in mode 1 its number, 3, is past the last column. */
    if (npu_sub_id_2_eu_mask(vnpu, &mask) == 0 && mask == NPU_MAU_MASK) {
        *base = 0x14000000;
        *size = 0xb00000;
        return 0;
    }
    if (vnpu >= npu_get_real_vnpu_num() || vnpu > 2 || g_npu_dev.hard_mode > 2 ||
        !table[g_npu_dev.hard_mode][vnpu][1]) {
        NPU_ERR("sub_id error\n");
        return -1;
    }
    *base = table[g_npu_dev.hard_mode][vnpu][0];
    *size = table[g_npu_dev.hard_mode][vnpu][1];
    return 0;
}

/* Success does not promise a usable kernel address: *kaddr is NULL when the OCM is not mapped,
   while *phys is still filled. Either output may be null. A vNPU without a window answers
   NPU_ERR_TIMEOUT. */
u32 get_vnpu_ocm_base(u32 vnpu, void **kaddr, u64 *phys)
{
    u64 base;
    u32 size;

    if (vnpu_ocm(vnpu, &base, &size))
        return NPU_ERR_TIMEOUT;
    if (phys)
        *phys = base;
    if (kaddr)
        *kaddr = get_npu_ocm_uddr() ? (u8 *)get_npu_ocm_uddr() + (base - NPU_OCM_PHYS) : NULL;
    return 0;
}

u32 get_vnpu_ocm_size(u32 vnpu, u32 *size)
{
    u64 base;
    u32 s;

    if (!size)
        return 0;
    if (vnpu_ocm(vnpu, &base, &s))
        return NPU_ERR_TIMEOUT;
    *size = s;
    return 0;
}

u32 get_vnpu_isp_sync_info(u32 vnpu, u32 *sync_id, u32 *sync_num)
{
    if (vnpu >= npu_get_real_vnpu_num() || g_npu_dev.vnpu[vnpu].eu_mask == NPU_MAU_MASK) {
        NPU_ERR("sub_id error\n");
        return NPU_ERR_TIMEOUT;
    }
    /* Each vNPU gets its own block of 8 consecutive ids: vNPU 0 starts at 32, vNPU 1 at 40, so the
       blocks never overlap. */
    if (sync_id)
        *sync_id = (vnpu + 4) * 8;
    if (sync_num)
        *sync_num = 8;
    return 0;
}

bool npu_dev_is_vnpu_status_idle(u32 vnpu)
{
    return vnpu < NPU_VNPU_MAX && ZV_OSAL_SYNC_atomic_read(&g_npu_dev.vnpu[vnpu].vnpu_sta) == NPU_VNPU_IDLE;
}

/* ---- runs ---- */

int npu_run_get_vnpu(u32 vnpu)
{
    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return -1;
    }
    if (vnpu >= npu_get_real_vnpu_num()) {
        NPU_ERR("npu_sub_id error\n");
        return -1;
    }
    /* The swap returns the previous state, so of several racing callers just one sees IDLE and
       wins. A busy vNPU is a normal outcome and, unlike the errors above, is not logged. */
    if (ZV_OSAL_SYNC_atomic_cmpxchg(&g_npu_dev.vnpu[vnpu].vnpu_sta, NPU_VNPU_IDLE, NPU_VNPU_CLAIMED) != NPU_VNPU_IDLE)
        return -1;
    /* Done after the claim, when no other claimant can be using this vNPU's interrupt buffer, so
       that leftovers of an earlier run are not taken for this one. */
    npu_interrupt_clear_buffer(npu_irq_handles, vnpu);
    return 0;
}

/* Moves a claimed vNPU on to RUNNING rather than back to idle. The result is the state found, so
   it is NPU_VNPU_CLAIMED on success, not 0; with another state nothing changes. */
int npu_run_put_vnpu(u32 vnpu)
{
    if (vnpu >= NPU_VNPU_MAX)
        return -1;
    return ZV_OSAL_SYNC_atomic_cmpxchg(&g_npu_dev.vnpu[vnpu].vnpu_sta, NPU_VNPU_CLAIMED, NPU_VNPU_RUNNING);
}

void npu_run_at_cmdq(u32 eu, u64 queue_phys, u32 len, u64 ocm_phys, bool has_param, u32 param)
{
    void __iomem *r;
    u32 c;

    if (eu >= NPU_EU_NUM || !(r = g_npu_dev.eu[eu].regs))
        return;
    /* Addresses are written in 32-byte units and the length in 32-bit words, so the low five
       address bits and low two length bits are lost and have to be zero. 0x14000020 is written as
       0xa00001. */
    npu_reg_write(r, NPU_EU_OCM_BASE, (u32)(ocm_phys >> 5));
    npu_reg_write(r, NPU_EU_Q_ADDR, (u32)(queue_phys >> 5));
    npu_reg_write(r, NPU_EU_Q_LEN, len >> 2);
    npu_reg_write(r, NPU_EU_Q_ADDR2, (u32)(queue_phys >> 5));
    /* Of the old control word only bit 12 survives; the rest is rebuilt for this run. Bit 8 is set
       exactly when no parameter is given. */
    c = npu_reg_read(r, NPU_EU_Q_CTRL) & (1u << 12);
    if (has_param)
        npu_reg_write(r, NPU_EU_Q_PARAM, param);
    else
        c |= 1u << 8;
    if (npu_get_cmd_crc_state())
        c |= 1u << 11;
    if (npu_get_data_crc_state())
        c |= 1u << 10;
    /* The two writes differ in bit 9 alone, which rises only after the addresses, length,
       parameter and other control bits are in place. Keep both writes, and keep them last. */
    npu_reg_write(r, NPU_EU_Q_CTRL, c | 0xC0);
    npu_reg_write(r, NPU_EU_Q_CTRL, c | 0x2C0);
}

/* One polling round over the EUs of `mask` not yet marked idle; the marks after it. */
static u16 mark_idle(u16 mask, u16 marked)
{
    u32 eu;

    /* An EU once marked is not read again. A complete mask therefore means that each EU was seen
       idle at some point, not that all were idle at the same moment. */
    for (eu = 0; eu < NPU_EU_NUM; ++eu)
        if ((mask & (1u << eu)) && !(marked & (1u << eu)) && (npu_reg_read(g_npu_dev.eu[eu].regs, NPU_EU_IDLE) & 1))
            marked |= (u16)(1u << eu);
    return marked;
}

int npu_eu_sta_clr(u32 vnpu)
{
    u32 owned, i, bits = 0;

    if (vnpu >= NPU_VNPU_MAX)
        return -1;
    /* The number of leading table entries that belong to a vNPU depends on the mode. In mode 1,
       vNPU 1 takes 8 entries, 24 to 31, which gives the clear mask 0xff000000. */
    if (g_npu_dev.hard_mode == 0)
        owned = vnpu == 0 ? 24 : 8;
    else if (g_npu_dev.hard_mode == 2)
        owned = vnpu == 0 ? 16 : 8;
    else
        owned = 8;
    for (i = 0; i < owned; ++i)
        bits |= 1u << (vnpu_lut_value[vnpu][i] & 31);
    sync_manager_sw_mask_clear(bits, 0);
    return 0;
}

/* Polls up to 5000 rounds without sleeping, then clears the sync bits of the vNPU that owns the
   mask. All EUs of the mask have to lie in one vNPU, otherwise the result is -1 even though they
   went idle. */
int npu_clear_status(u16 mask)
{
    u16 marked = 0;
    u32 round, vnpu;

    NPU_DBG("run\n");
    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return -1;
    }
    for (round = 1; round <= 5000; ++round) {
        marked = mark_idle(mask, marked);
        if (marked == mask) {
            NPU_DBG("cost %d cycle idle_value = 0x%x\n", (int)round - 1, mask);
            if (npu_eu_mask_2_sub_id(mask, &vnpu))
                return -1;
            return npu_eu_sta_clr(vnpu);
        }
    }
    NPU_ERR("ensure idle timeout\n");
    return -1;
}

/* Sleeps between rounds, for up to 1000 rounds of 1 ms, so it must not be called from atomic
   context. It only waits and, unlike npu_clear_status, clears nothing. */
int npu_wait_used_eu_idle(u16 mask)
{
    u16 marked = 0;
    u32 round;

    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return -1;
    }
    for (round = 0; round < 1000; ++round) {
        marked = mark_idle(mask, marked);
        if (marked == mask)
            return 0;
        npu_msleep(1);
    }
    NPU_ERR("wait idle timeout\n");
    return -1;
}

/* ---- configuration ---- */

u32 npu_eu_transfer(u32 eu, u32 src, u32 dst)
{
    u32 n;

    npu_dev_lock_take();
    if (!g_npu_dev.inited) {
        NPU_ERR("no init\n");
        npu_dev_lock_release();
        return NPU_ERR_NOT_INIT;
    }
    if (eu > 15) {
        NPU_ERR("eu_id[%u] error\n", eu);
        npu_dev_lock_release();
        return NPU_ERR_ILLEGAL;
    }
    n = npu_get_real_vnpu_num();
    if ((src > dst ? src : dst) >= n) {
        NPU_ERR("src_sub_id[%u], dst_sub_id[%u] error\n", src, dst);
        npu_dev_lock_release();
        return NPU_ERR_ILLEGAL;
    }
    /* Clearing comes before setting so that a transfer with src equal to dst leaves the EU where
       it was. The bit is cleared in src alone, so src has to be the present owner for the masks to
       stay disjoint. */
    vnpu_info_config(&g_npu_dev.vnpu[src], g_npu_dev.vnpu[src].eu_mask & ~(1u << eu));
    vnpu_info_config(&g_npu_dev.vnpu[dst], g_npu_dev.vnpu[dst].eu_mask | (1u << eu));
    if (src == n - 1 && g_npu_dev.vnpu[src].eu_mask == 0)
        n = src;
    vnpu_config(n);
    npu_dev_lock_release();
    return 0;
}

/* Bits 9, 10 and 11 of the mask each select two 4-bit fields; fields of unselected EUs keep their
   value. The lowest field is shared and is rewritten on every call. Starting from 0, mask 0x2243
   with 14 and 14 gives 0x0e00e00e. The callers here hold npu_dev_lock, which keeps the
   read-modify-write whole. */
void npu_config_vnpu_qos(u32 mask, u32 qos, u32 low)
{
    void __iomem *glb = get_npu_glb_reg_uddr();
    u32 v = npu_reg_read(glb, NPU_GLB_QOS);

    v = (v & ~0xfu) | (low & 0xf);
    qos &= 0xf;
    if (mask & (1u << 9))
        v = (v & ~((0xfu << 24) | (0xfu << 12))) | (qos << 24) | (qos << 12);
    if (mask & (1u << 10))
        v = (v & ~((0xfu << 20) | (0xfu << 8))) | (qos << 20) | (qos << 8);
    if (mask & (1u << 11))
        v = (v & ~((0xfu << 16) | (0xfu << 4))) | (qos << 16) | (qos << 4);
    npu_reg_write(glb, NPU_GLB_QOS, v);
}

int npu_dev_ir_drop_config(const npu_ir_drop_conf_t *conf)
{
    static const u32 c_glb[6] = {9, 9, 9, 10, 7, 6}, c_soc[6] = {6, 8, 12, 14, 10, 10};
    void __iomem *glb = get_npu_glb_reg_uddr();
    u64 e = 0, f = 0, m, s0, s1, base, l;
    u32 ret, k, w;

    ret = npu_eu_clk_get_rate(&e);
    if (ret)
        return (int)ret;
    ret = npu_fab_clk_get_rate(&f);
    if (ret)
        return (int)ret;
    npu_dev_hard_lock();
    if (conf->glb_dfs) {
        m = e / 1000000;
        /* Nanoseconds times MHz over 1000 is clock cycles, and the further 4 makes the unit four
           cycles: 1000 ns at 1 GHz gives 250. Steps 0 and 1 share one register, 16 bits each,
           hence the 0xffff limit. */
        s0 = (u64)conf->rf_dfs_rampup_step0_ns * m / 4000;
        if (s0 > 0xffff) {
            npu_dev_hard_unlock();
            NPU_ERR("rf_dfs_rampup_step0_ns is %u ns over limit\n", conf->rf_dfs_rampup_step0_ns);
            return -1;
        }
        s1 = (u64)conf->rf_dfs_rampup_step1_ns * m / 4000;
        if (s1 > 0xffff) {
            npu_dev_hard_unlock();
            NPU_ERR("rf_dfs_rampup_step1_ns is %u ns over limit\n", conf->rf_dfs_rampup_step1_ns);
            return -1;
        }
        npu_reg_write(glb, NPU_GLB_DFS_STEP01, (u32)(s0 << 16 | s1));
        npu_reg_write(glb, NPU_GLB_DFS_STEP2, (u32)((u64)conf->rf_dfs_rampup_step2_ns * m / 4000));
        w = npu_reg_read(glb, NPU_GLB_DFS_CTRL);
        w = conf->rf_dfs_rampup_step0_ns == 0 ? w | 4u : w & ~4u;
        w = (conf->ramp_en0 || conf->ramp_en1 || conf->ramp_en2) ? w | 2u : w & ~2u;
        /* Bit 0 is raised and dropped with the other bits unchanged, after the step registers have
           been written. */
        npu_reg_write(glb, NPU_GLB_DFS_CTRL, w | 1u);
        npu_reg_write(glb, NPU_GLB_DFS_CTRL, w & ~1u);
    } else {
        npu_reg_write(glb, NPU_GLB_DFS_CTRL, 1);
        npu_reg_write(glb, NPU_GLB_DFS_CTRL, 0);
    }
    if (npu_soc_dfs_config(e, conf)) {
        npu_dev_hard_unlock();
        return -1;
    }
    if (conf->ctrl_en0 || conf->ctrl_en1)
        sync_manager_set_timer_threshold(f, conf->timer_threshold);
    base = (u64)conf->rf_dfs_rampup_base_ns * (e / 4000000) / 1000;
    for (k = 0; k < 6; ++k) {
        void __iomem *r = g_npu_dev.eu[k].regs;
        u32 c = conf->glb_dfs ? c_glb[k] : c_soc[k];

        /* The value goes into a 10-bit field at bits 14 to 23; anything larger would spill into
           the preserved bits from 24 up. The test fails on the first pass, before an EU register
           is written, and has to drop the hard lock on its way out. */
        if (conf->nIdle2maxMiddleIdleThrCycle > 1023) {
            npu_dev_hard_unlock();
            NPU_ERR("nIdle2maxMiddleIdleThrCycle is %u over limit\n", conf->nIdle2maxMiddleIdleThrCycle);
            return -1;
        }
        if (!r)
            continue;
        w = npu_reg_read(r, NPU_EU_IR_DROP_CTRL) & (0x3fu | 0xff000000u);
        w |= conf->nIdle2maxMiddleIdleThrCycle << 14 | c << 10 | (conf->ctrl_en1 != 0) << 9 | (conf->ctrl_en0 != 0) << 8 |
             (conf->ramp_en1 != 0) << 7 | (conf->ramp_en0 != 0) << 6;
        npu_reg_write(r, NPU_EU_IR_DROP_CTRL, w);
        /* The length is a sum of truncated integer terms. At 1 GHz with glb_dfs, 4000 ns of step 2
           adds 2000, and base and the per-EU constant go on top. Without glb_dfs, step 1 counts at
           half the clock and step 2 at three quarters. */
        if (conf->glb_dfs)
            l = (u64)conf->rf_dfs_rampup_step2_ns * (e / 2000000) / 1000 + base + c;
        else
            l = (u64)conf->rf_dfs_rampup_step1_ns * (e / 2000000) / 1000 +
                (u64)conf->rf_dfs_rampup_step2_ns * (3 * e / 4000000) / 1000 + base + c;
        w = npu_reg_read(r, NPU_EU_IR_DROP_RAMP) & 0xfc000000u;
        w |= (u32)((l & 0x1ffffff) << 1) | (conf->ramp_en2 != 0);
        npu_reg_write(r, NPU_EU_IR_DROP_RAMP, w);
    }
    npu_dev_hard_unlock();
    return 0;
}

/* The record takes the new settings only if the hardware accepted them, so it keeps the last good
   set after a failure. Before init they are stored without being applied or range-checked. */
u32 npu_set_ir_drop_conf(const npu_ir_drop_conf_t *conf)
{
    u32 ret = 0;

    if (!conf)
        return NPU_ERR_ILLEGAL;
    npu_dev_lock_take();
    if (g_npu_dev.inited && npu_dev_ir_drop_config(conf))
        ret = NPU_ERR_ILLEGAL;
    if (!ret)
        g_npu_dev.ir_drop_conf = *conf;
    npu_dev_lock_release();
    return ret;
}

u32 npu_get_ir_drop_conf(npu_ir_drop_conf_t *conf)
{
    if (!conf)
        return NPU_ERR_ILLEGAL;
    npu_dev_lock_take();
    *conf = g_npu_dev.ir_drop_conf;
    npu_dev_lock_release();
    return 0;
}

/* Before init this answers 0 and leaves the clock alone; the rate is not remembered. */
static u32 set_clk(u64 hz, int eu)
{
    u32 ret = 0;

    npu_dev_lock_take();
    if (g_npu_dev.inited && (eu ? npu_eu_clk_set_rate(hz) != 0 : npu_fab_clk_set_rate(hz) != 0))
        ret = NPU_ERR_ILLEGAL;
    npu_dev_lock_release();
    return ret;
}
u32 npu_dev_set_fab_clk(u64 hz) { return set_clk(hz, 0); }
u32 npu_dev_set_eu_clk(u64 hz) { return set_clk(hz, 1); }

u32 npu_dev_fbcdc_config(bool a, bool b)
{
    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return NPU_ERR_NOT_INIT;
    }
    npu_fab_fbcdc_config(a, b);
    return 0;
}

int npu_dev_vnpu_source_alloc(void)
{
    u32 i;

    for (i = 0; i < NPU_VNPU_MAX; ++i) {
        if (ZV_OSAL_SYNC_atomic_init(&g_npu_dev.vnpu[i].vnpu_sta))
            goto fail;
        if (ZV_OSAL_SYNC_atomic_init(&g_npu_dev.vnpu[i].err_cnt)) {
            ZV_OSAL_SYNC_atomic_destroy(&g_npu_dev.vnpu[i].vnpu_sta);
            goto fail;
        }
    }
    return 0;
fail:
    /* The failing index has already cleaned up after itself, so the unwind starts one below it: a
       failure at 2 destroys the pairs of 1 and 0. */
    while (i-- > 0) {
        ZV_OSAL_SYNC_atomic_destroy(&g_npu_dev.vnpu[i].vnpu_sta);
        ZV_OSAL_SYNC_atomic_destroy(&g_npu_dev.vnpu[i].err_cnt);
    }
    NPU_ERR("ZV_OSAL_SYNC_atomic_init error\n");
    return -1;
}

void npu_dev_vnpu_source_release(void)
{
    u32 i;

    for (i = 0; i < NPU_VNPU_MAX; ++i) {
        ZV_OSAL_SYNC_atomic_destroy(&g_npu_dev.vnpu[i].vnpu_sta);
        ZV_OSAL_SYNC_atomic_destroy(&g_npu_dev.vnpu[i].err_cnt);
    }
}

#define NPU_BW_LIMITER_FIRST 20
#define NPU_BW_LIMITER_NUM 4

int npu_dev_bw_limiter_init(void)
{
    u64 f = 0;
    int i;

    if (npu_fab_clk_get_rate(&f)) {
        NPU_ERR("fail to get npu clk\n");
        return -1;
    }
    /* The limiters are registered under ids 20 to 23, with the fabric clock passed in MHz, so
       800000000 Hz becomes 800. */
    for (i = NPU_BW_LIMITER_FIRST; i < NPU_BW_LIMITER_FIRST + NPU_BW_LIMITER_NUM; ++i)
        if (ZV_OSAL_BW_limiter_register(i, f / 1000000)) {
            NPU_ERR("fail to register proc node of bw limiter[%d]\n", i);
            return -1;
        }
    return 0;
}

int npu_dev_bw_limiter_refresh(void)
{
    int i;

    for (i = NPU_BW_LIMITER_FIRST; i < NPU_BW_LIMITER_FIRST + NPU_BW_LIMITER_NUM; ++i)
        if (ZV_OSAL_BW_limiter_refresh(i)) {
            NPU_ERR("fail to restore npu bw_limiter[%d] value\n", i);
            return -1;
        }
    return 0;
}

int npu_dev_bw_limiter_deinit(void)
{
    int i;

    for (i = NPU_BW_LIMITER_FIRST; i < NPU_BW_LIMITER_FIRST + NPU_BW_LIMITER_NUM; ++i)
        if (ZV_OSAL_BW_limiter_unregister(i, 0)) {
            NPU_ERR("fail to register proc node of bw limiter[%d]\n", i);
            return -1;
        }
    return 0;
}

u64 cpu_addr_to_npu_addr(u64 addr) { return addr; }

/* ---- AI-ISP binding and error context ---- */

int npu_bind_aiisp_model(u32 vnpu)
{
    u32 mask;

    npu_dev_lock_take();
    if (npu_sub_id_2_eu_mask(vnpu, &mask)) {
        npu_dev_lock_release();
        return -1;
    }
    /* Priority is raised by the first binding only; later ones just count. The counter stops at
       0xff rather than wrapping to 0, which would make a bound vNPU look unbound. */
    if (g_npu_dev.vnpu[vnpu].aiisp_ref == 0)
        npu_config_vnpu_qos(mask, 14, 14);
    if (g_npu_dev.vnpu[vnpu].aiisp_ref < 0xff)
        ++g_npu_dev.vnpu[vnpu].aiisp_ref;
    npu_dev_lock_release();
    return 0;
}

int npu_unbind_aiisp_model(u32 vnpu)
{
    u32 mask;

    npu_dev_lock_take();
    if (npu_sub_id_2_eu_mask(vnpu, &mask)) {
        npu_dev_lock_release();
        return -1;
    }
    /* Tested before the decrement, so the last unbind resets the QoS. With a count already at 0
       nothing changes and the answer is still 0. */
    if (g_npu_dev.vnpu[vnpu].aiisp_ref == 1)
        npu_config_vnpu_qos(mask, 0, 0);
    if (g_npu_dev.vnpu[vnpu].aiisp_ref)
        --g_npu_dev.vnpu[vnpu].aiisp_ref;
    npu_dev_lock_release();
    return 0;
}

int npu_reserve_error_context(bool reserve)
{
    npu_dev_lock_take();
    /* Both globals change together under the lock; passing false restores their initial values, 2
       and 1. */
    g_npu_max_error_timer = reserve ? 1 : 2;
    g_reset_eu_to_recover = reserve ? 0 : 1;
    npu_dev_lock_release();
    return 0;
}

bool npu_vnpu_is_mau(u32 vnpu) { return vnpu < NPU_VNPU_MAX && g_npu_dev.vnpu[vnpu].eu_mask == NPU_MAU_MASK; }
int npu_glb_sleep(void) { return -1; }
int npu_glb_resume(void) { return -1; }

/* ---- interrupt handlers ---- */

int npu_irq_wait_handle(npu_irq_result *status, const u32 *value, bool read_hw)
{
    u32 v = value ? *value : 0, i;

    /* All ones is a marker handed in by the caller, not a hardware state. It is tested before the
       register read, so it ends the call without touching the hardware, and a live reading of all
       ones is not mistaken for it. */
    if (v == 0xffffffffu) {
        if (status) {
            status->kind = NPU_RUN_PSEUDO;
            status->value = 0xffffffffu;
            status->flags |= 1;
        }
        return 0;
    }
    /* With read_hw the live register replaces the passed value and each pending bit is
       acknowledged; without it nothing is cleared. g_last_eu ends up as the highest EU present:
       0x0041 leaves 6, while status->value carries both bits. */
    if (read_hw)
        v = sync_manager_get_intr_value();
    for (i = 0; i < NPU_EU_NUM; ++i)
        if (v & (1u << i)) {
            NPU_DBG("Get IRQ from EU:%d\n\n", (int)i);
            g_last_eu = (s32)i;
            if (read_hw)
                sync_manager_clear_intr_sta(1u << i);
        }
    if (status) {
        status->kind = NPU_RUN_DONE;
        status->value = v & 0xffff;
        status->flags |= 1;
    }
    return 0;
}

int npu_irq_top_handle(npu_irq_result *status, const u32 *value, bool read_hw)
{
    npu_glb_intr_handle(value, read_hw);
    if (status) {
        status->kind = NPU_RUN_FAILED;
        status->flags = 0;
    }
    return 0;
}

int npu_irq_fab_handle(npu_irq_result *status, const u32 *value, bool read_hw)
{
    /* npu_fab_intr_handle is given a two-word local buffer, so the single word is copied in and
       the second starts at 0; the caller's value is not modified. */
    u32 latched[2] = {value ? *value : 0, 0};

    npu_fab_intr_handle(latched, read_hw);
    if (status) {
        status->kind = NPU_RUN_FAILED;
        status->flags = 0;
    }
    /* Answers 1 where the wait and top handlers answer 0, so callers can tell a fabric interrupt
       by the result. */
    return 1;
}
