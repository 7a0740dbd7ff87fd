/* NPU errors, halts and resets: the run state of each vNPU, hard-error counting, error-interrupt
 * decoding, halting, the vNPU soft resets and the hard reset with its callbacks, the CRC
 * switches and the status dumps. */
#include "npu_dev.h"

#include "npu_log.h"

/* Tracks each vNPU through an atomic state word that runs, interrupts, halts and resets advance by
   compare-and-exchange, so that of two competing transitions only one takes effect. A run passes
   from interrupt decoding to npu_run_end, which counts failures, resets the EUs where needed and
   makes the vNPU idle. Halting is a request followed by polling, and ends in a pseudo interrupt if
   no real one was seen. The exported soft reset and the hard reset hold the device lock
   throughout, while the shorter hard lock covers EU resets and changes to the wait bypass. */
static u8 g_npu_hard_error;
static u8 g_npu_hard_reset;
static u8 g_npu_soft_reset[NPU_VNPU_MAX];
static u8 g_cmd_crc_on;
static u8 g_data_crc_on;

static int sta(u32 v) { return ZV_OSAL_SYNC_atomic_read(&g_npu_dev.vnpu[v].vnpu_sta); }
/* True only if the state was `old` and is now `value`; otherwise nothing changes. Callers chain
   these to try one starting state after another. */
static int cas(u32 v, int old, int value) { return ZV_OSAL_SYNC_atomic_cmpxchg(&g_npu_dev.vnpu[v].vnpu_sta, old, value) == old; }

void npu_dev_clear_hard_error(void) { g_npu_hard_error = 0; }
/* The acquire load pairs with the release stores in npu_run_end, so the flag can be read without a
   lock. */
bool is_npu_hard_error(void) { return __atomic_load_n(&g_npu_hard_error, __ATOMIC_ACQUIRE) != 0; }
bool is_npu_hard_resetting(void) { return __atomic_load_n(&g_npu_hard_reset, __ATOMIC_ACQUIRE) != 0; }
/* The range test comes first and keeps an unknown vNPU from indexing past the array; such a vNPU
   counts as not resetting. */
bool is_npu_soft_resetting(u32 vnpu) { return vnpu < NPU_VNPU_MAX && g_npu_soft_reset[vnpu]; }
bool __is_vnpu_hard_halting(u32 vnpu) { return vnpu < NPU_VNPU_MAX && sta(vnpu) == NPU_VNPU_HARD_HALTING; }

int __npu_dev_set_vnpu_irq_come(u32 vnpu)
{
    if (vnpu >= NPU_VNPU_MAX)
        return 0;
    /* Notes an arriving interrupt in the state. RUNNING becomes INTERRUPTED, while HARD_HALTING or
       HALTED becomes IRQ_WHILE_HALTING, so the halt is not forgotten. In any other state the
       interrupt leaves no trace here. */
    if (!cas(vnpu, NPU_VNPU_RUNNING, NPU_VNPU_INTERRUPTED) && !cas(vnpu, NPU_VNPU_HARD_HALTING, NPU_VNPU_IRQ_WHILE_HALTING))
        cas(vnpu, NPU_VNPU_HALTED, NPU_VNPU_IRQ_WHILE_HALTING);
    return 0;
}

/* ---- the end of a run ---- */

int npu_run_end(npu_irq_result *status, u32 vnpu)
{
    npu_vnpu_t *v;
    int e = 0, state, ret = 0;

    NPU_DBG("start\n");
    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return -1;
    }
    if (vnpu >= npu_get_real_vnpu_num()) {
        NPU_ERR("npu_sub_id error\n");
        return -1;
    }
    v = &g_npu_dev.vnpu[vnpu];
    /* Counts failures in a row: a failed or timed-out run adds one and a completed run sets the
       count back to 0. If the limit were 3, two failures, a success and two more failures would
       not raise the hard error, but three failures without a success between them would. Other
       kinds of result leave the count alone. */
    if (status && (status->kind == NPU_RUN_FAILED || status->kind == NPU_RUN_TIMEOUT)) {
        e = ZV_OSAL_SYNC_atomic_inc_return(&v->err_cnt);
        if ((u32)e >= g_npu_max_error_timer)
            __atomic_store_n(&g_npu_hard_error, 1, __ATOMIC_RELEASE);
    } else if (status && status->kind == NPU_RUN_DONE) {
        ZV_OSAL_SYNC_atomic_set(&v->err_cnt, 0);
    }
    /* A timed-out run still holds its EUs: halt them before they are reset and the vNPU is
     * idle again (not while the error context is kept for inspection). */
    if (status && status->kind == NPU_RUN_TIMEOUT && g_reset_eu_to_recover && sta(vnpu) == NPU_VNPU_RUNNING)
        npu_dev_halt_wait(v->eu_mask, 50);
    /* Read after the halt above, so a timed-out run whose EUs stopped in time shows up as HALTED
       here and gets its EUs reset. */
    state = sta(vnpu);
    NPU_DBG("vnpu_stat is %d\n", state);
    if (state == NPU_VNPU_HALTED || state == NPU_VNPU_IRQ_WHILE_HALTING ||
        (g_reset_eu_to_recover && ZV_OSAL_SYNC_atomic_read(&v->err_cnt) == 1)) {
        NPU_INFO("soft reset and set idle\n");
        /* The hard lock covers only the EU reset itself; the stored IR-drop settings are applied
           again once it is released. */
        npu_dev_hard_lock();
        ret = npu_eu_soft_reset((u16)v->eu_mask);
        npu_dev_hard_unlock();
        npu_dev_ir_drop_config(&g_npu_dev.ir_drop_conf);
        if (ret) {
            /* EUs that cannot be reset make the NPU unusable until the next bring-up */
            __atomic_store_n(&g_npu_hard_error, 1, __ATOMIC_RELEASE);
            ret = -1;
        }
    }
    /* Idle is published only after the reset, because from then on the vNPU can be claimed or
       taken for a reset. This happens even when the EU reset failed; the hard error and the -1
       carry that news. */
    ZV_OSAL_SYNC_atomic_set(&v->vnpu_sta, NPU_VNPU_IDLE);
    /* `e` is non-zero only after a failed or timed-out run, so successful runs do not pay for this
       pause. */
    if (e)
        npu_msleep(1);
    return ret;
}

int npu_dev_irq_get_err_code(npu_irq_result *status, u32 timeout_ms, u32 vnpu)
{
    /* Cleared before waiting because npu_irq_err_handle only ORs its bit into the flags; a bit
       from an earlier run would otherwise remain. */
    if (status)
        status->flags = 0;
    return npu_interrupt_wait(npu_irq_handles, status, timeout_ms, vnpu);
}

/* ---- halting ---- */

static void for_each_eu(u16 mask, void (*fn)(u32 eu))
{
    u32 eu;

    /* Bit n of the mask stands for EU n: mask 0x0005 calls `fn` for EU 0 and EU 2. */
    for (eu = 0; eu < NPU_EU_NUM; ++eu)
        if (mask & (1u << eu))
            fn(eu);
}

static void request_halt(u32 eu)
{
    void __iomem *r = g_npu_dev.eu[eu].regs;

    if (r)
        npu_reg_write(r, NPU_EU_Q_CTRL, npu_reg_read(r, NPU_EU_Q_CTRL) | (1u << 13));
}

/* Begins a halt without waiting for it; npu_check_halt_status finishes it. Returns 0 if this call
   started the halt, and -1 if the mask names no vNPU or its state allows no halt, for instance
   because it is already halting or is being reset. */
int npu_halt_start(u16 mask)
{
    u32 vnpu;

    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return -1;
    }
    if (npu_eu_mask_2_sub_id(mask, &vnpu))
        return -1;
    NPU_DBG("start\n");
    NPU_DBG("vnpu_sta is %d\n", sta(vnpu));
    /* The state changes before the EUs are touched, so an interrupt that arrives during the halt
       is recorded as IRQ_WHILE_HALTING and not as a normal end. A vNPU that is claimed but not yet
       running is halted the same way. */
    if (cas(vnpu, NPU_VNPU_RUNNING, NPU_VNPU_HARD_HALTING) || cas(vnpu, NPU_VNPU_CLAIMED, NPU_VNPU_HARD_HALTING)) {
        for_each_eu(mask, request_halt);
        npu_dev_hard_lock();
        /* The bypass stays on until npu_check_halt_status sees the EUs halted and clears it. */
        sync_manager_set_wait_bypass(mask);
        npu_dev_hard_unlock();
        return 0;
    }
    /* An idle vNPU has nothing to stop, so no register is written; the next status check reports
       it as halted at once. */
    if (cas(vnpu, NPU_VNPU_IDLE, NPU_VNPU_SOFT_HALTING)) {
        NPU_DBG("soft halting\n");
        return 0;
    }
    return -1;
}

static bool eus_halted(u16 mask)
{
    u32 eu;

    /* Every EU in the mask has to show its halted bit; a single one still running gives false. An
       empty mask gives true. */
    for (eu = 0; eu < NPU_EU_NUM; ++eu)
        if ((mask & (1u << eu)) && !(npu_reg_read(g_npu_dev.eu[eu].regs, NPU_EU_HALTED) & 1))
            return false;
    return true;
}

/* One polling step, which also advances the state. Both outputs may be NULL. A completed hard halt
   is reported by the poll that sets HALTED; a poll that already finds HALTED reports false, so the
   caller has to act on the first true. */
int npu_check_halt_status(u16 mask, bool *halted, bool *irq)
{
    u32 vnpu, bits;
    int s;
    bool h = false;

    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return -1;
    }
    if (npu_eu_mask_2_sub_id(mask, &vnpu))
        return -1;
    s = sta(vnpu);
    if (s == NPU_VNPU_HARD_HALTING || s == NPU_VNPU_IRQ_WHILE_HALTING) {
        if (mask == 0 || eus_halted(mask)) {
            /* Set only once the EUs report halted, and before the bypass is removed. */
            ZV_OSAL_SYNC_atomic_set(&g_npu_dev.vnpu[vnpu].vnpu_sta, NPU_VNPU_HALTED);
            npu_dev_hard_lock();
            sync_manager_clear_wait_bypass(mask);
            npu_dev_hard_unlock();
            h = true;
        }
    } else if (s == NPU_VNPU_SOFT_HALTING) {
        h = true;
    }
    if (halted)
        *halted = h;
    /* Restricted to this mask, so pending interrupts of other vNPUs stay set. The bits are cleared
       even when the caller passes no `irq`. */
    bits = sync_manager_get_intr_value() & mask;
    if (bits)
        sync_manager_clear_intr_sta(bits);
    if (irq)
        *irq = bits != 0;
    return 0;
}

int npu_clear_wait_bypass(u16 mask)
{
    npu_dev_hard_lock();
    sync_manager_clear_wait_bypass(mask);
    npu_dev_hard_unlock();
    return 0;
}

int npu_dev_gen_pseudo_irq(u16 mask, bool force)
{
    u32 vnpu;

    if (npu_eu_mask_2_sub_id(mask, &vnpu))
        return -1;
    /* Without `force` only a HALTED vNPU gets the pseudo interrupt, so one that was merely soft
       halting gets none. The call returns 0 either way. */
    if (force || sta(vnpu) == NPU_VNPU_HALTED)
        npu_interrupt_pesudo_irq(vnpu);
    return 0;
}

/* Requests a halt and polls about once per millisecond, so 50 polls allow at least 50 ms. There is
   no result: if the polls run out, the vNPU simply stays in its halting state, and callers that
   care read the state afterwards. */
void npu_dev_halt_wait(u32 mask, u32 polls)
{
    bool halted = false, irq = false, seen = false;
    u32 i;

    if (npu_halt_start((u16)mask))
        return;
    for (i = 0; i < polls; ++i) {
        /* Once an interrupt has been seen, NULL is passed so that a later poll cannot overwrite it
           with false. */
        npu_check_halt_status((u16)mask, &halted, seen ? NULL : &irq);
        seen = seen || irq;
        if (halted) {
            /* A waiter in npu_interrupt_wait would get no wake-up from a run that was stopped
               without an interrupt, so one is generated for it. */
            if (!seen)
                npu_dev_gen_pseudo_irq((u16)mask, false);
            return;
        }
        npu_msleep(1);
    }
}

/* ---- error interrupt ---- */

static const char *const g_conv_errors[] = {
    "AXI Read Response Error.",  "AXI Write Response Error.", "Bkw Compute Start Error.", "Ftr Compute Start Error.",
    "Bkw Rdma Cmd Start Error.", "Oftr Wdma Cmd Error.",      "Iftr Rdma Ch0 Cmd Error.", "Iftr Rdma Ch1 Cmd Error.",
    "Iftr Rdma Ch2 Cmd Error.",  "Iftr Rdma Ch3 Cmd Error.",  "Iftr Rdma Ch4 Cmd Error.", "Iftr Rdma Ch5 Cmd Error.",
    "Iftr Rdma Ch6 Cmd Error.",  "Iftr Rdma Ch7 Cmd Error.",  "Cmd Crc Error.",           "Rdma Bk Crc Error.",
    "Rdma Weight Crc Error.",    "Rdma Ch0 Crc Error.",       "Rdma Ch1 Crc Error.",      "Rdma Ch2 Crc Error.",
    "Rdma Ch3 Crc Error.",       "Rdma Ch4 Crc Error.",       "Rdma Ch5 Crc Error.",      "Rdma Ch6 Crc Error.",
    "Rdma Ch7 Crc Error.",       "Wdma Oftr Crc Error.",
};

/* Pairs an error code with its message. The tables end with a NULL text, not with a particular
   code, and find_text relies on that to stop. */
typedef struct {
    u32 code;
    const char *text;
} npu_err_text_t;

static const npu_err_text_t g_cv_errors[] = {
    {0xF001, "AXI0 Read Response Error."}, {0xF002, "AXI1 Read Response Error."}, {0xF003, "AXI0 Write Response Error."},
    {0xF004, "Read0 Trigger Error."},      {0xF005, "Read1 Trigger Error."},      {0xF006, "Write Trigger Error."},
    {0xF007, "Calc Triger Error."},        {0xF008, "Cmd Crc Error."},            {0xF200, "Bus0 Wdma Crc Error."},
    {0xF400, "Bus1 Rdma0 Crc Error."},     {0xF800, "Bus0 Rdma0 Crc Error."},     {0, NULL}};
/* Here each code is a single bit, and the lookup compares the whole value: 0x0010 is found, but
   0x0030, with two bits set, is logged as undefined. */
static const npu_err_text_t g_teng_errors[] = {
    {0x0001, "AXI0 Read Response Error."}, {0x0002, "AXI1 Read Response Error."}, {0x0004, "AXI Write Response Error."},
    {0x0008, "Retrigger error."},          {0x0010, "Cmd Crc Error."},            {0x0020, "Rdma0 Ch0 Crc Error."},
    {0x0040, "Rdma0 Ch1 Crc Error."},      {0x0080, "Rdma1 Ch0 Crc Error."},      {0x0100, "Rdma1 Ch1 Crc Error."},
    {0x0200, "Wdma0 Crc Error."},          {0x0400, "Wdma1 Crc Error."},          {0, NULL}};
static const npu_err_text_t g_mau_errors[] = {
    {0xF001, "AXI Read Response Error."}, {0xF003, "AXI Write Response Error."}, {0xF004, "Rdma Start error."},
    {0xF005, "Wdma Start Error."},        {0xF006, "Compute Start Error."},      {0xF008, "Cmd Crc Error."},
    {0xF00A, "Rdma Ch0 Crc Error."},      {0xF00B, "Rdma Ch1 Crc Error."},       {0xF00C, "Rdma Ch2 Crc Error."},
    {0xF00D, "Rdma Ch3 Crc Error."},      {0xF00E, "Wdma Ch0 Crc Error."},       {0xF00F, "Wdma Ch1 Crc Error."},
    {0, NULL}};
static const npu_err_text_t g_sdma_errors[] = {
    {0xF001, "AXI Read Response Error."},  {0xF003, "AXI Write Response Error."}, {0xF004, "Rdma Retrigger Error."},
    {0xF005, "Wdma Retrigger Error."},     {0xF006, "Compute Retrigger Error."},  {0xF008, "Cmd Crc Error."},
    {0xF00A, "Rdma Crc Error."},           {0xF00E, "Wdma Crc Error."},           {0, NULL}};

/* Maps EU numbers to unit kinds: 0 to 5, 6 to 8, 9 to 11, 12, and the rest. decode_vec picks its
   tables by the same ranges, so the two have to change together. */
static const char *eu_word(u32 eu)
{
    return eu <= 5 ? "CONV" : eu <= 8 ? "CV" : eu <= 11 ? "TENG" : eu == 12 ? "MAU" : "SDMA";
}

static const char *find_text(const npu_err_text_t *t, u32 code)
{
    for (; t->text; ++t)
        if (t->code == code)
            return t->text;
    return NULL;
}

static void decode_vec(u32 eu, u32 vec)
{
    u32 code = vec & 0xffff;
    const char *text = NULL;

    if (eu >= 9 && eu <= 11) {
        text = find_text(g_teng_errors, code);
    } else {
        /* Outside the TENG units, values below 0xF000 are not treated as error codes and are
           dropped without a message. */
        if (code < 0xF000)
            return;
        /* The CONV table is indexed directly. Its 26 entries cover 0xF001 to 0xF01A, so 0xF00F
           picks entry 14, "Cmd Crc Error."; the range check keeps other codes from reading outside
           the table. */
        if (eu <= 5)
            text = code >= 0xF001 && code <= 0xF01A ? g_conv_errors[code - 0xF001] : NULL;
        else if (eu <= 8)
            text = find_text(g_cv_errors, code);
        else if (eu == 12)
            text = find_text(g_mau_errors, code);
        else
            text = find_text(g_sdma_errors, code);
    }
    if (text)
        NPU_ERR("%s EU[%d]: %s\n", eu_word(eu), (int)eu, text);
    else
        NPU_ERR("%s EU[%d]: Undefine Error:%04x.\n", eu_word(eu), (int)eu, code);
}

/* Logs and clears the errors of every EU named in an error word, then marks the run as failed. The
   word comes from `value`, or from the sync manager when `read_hw` is set, which overrides
   `value`. For example, 0x0041 names EU 0, a CONV unit, and EU 6, a CV unit. */
int npu_irq_err_handle(npu_irq_result *status, const u32 *value, bool read_hw)
{
    u32 c = value ? *value : 0, i;

    if (read_hw)
        c = sync_manager_get_err_value();
    NPU_ERR("sync manager INTR_ERROR_ID is 0x%x\n", c);
    for (i = 0; i < NPU_EU_NUM; ++i) {
        void __iomem *r = g_npu_dev.eu[i].regs;
        u32 vec;

        if (!(c & (1u << i)) || !r)
            continue;
        NPU_ERR("EU[%u] error\n", i);
        /* The vector has to be read before the interrupt is cleared below, since it says what went
           wrong. */
        vec = npu_reg_read(r, NPU_EU_INT_VEC);
        NPU_ERR("%s EU[%d] CTRL_INT_VEC is 0x%x\n", eu_word(i), (int)i, vec);
        decode_vec(i, vec);
        /* Clears the EU's own interrupt first; the matching bit in the sync manager is cleared
           only if the word was read from there. */
        npu_reg_write(r, NPU_EU_INT_CLR, 1);
        if (read_hw)
            sync_manager_clear_err_sta(1u << i);
    }
    /* The status becomes FAILED whatever the word held, and its value keeps the 16 bits that stand
       for EUs. npu_run_end counts the failure from this kind. */
    if (status) {
        status->kind = NPU_RUN_FAILED;
        status->value = c & 0xffff;
        status->flags |= 2;
    }
    return 0;
}

/* ---- resets ---- */

int npu_dev_eu_soft_reset(u32 vnpu)
{
    int s, ret;

    if (vnpu >= NPU_VNPU_MAX)
        return -1;
    s = sta(vnpu);
    /* Refuses a vNPU that is claimed, running or still being hard halted, since its EUs are in
       use. */
    if (s == NPU_VNPU_CLAIMED || s == NPU_VNPU_RUNNING || s == NPU_VNPU_HARD_HALTING)
        return -1;
    npu_dev_hard_lock();
    ret = npu_eu_soft_reset((u16)g_npu_dev.vnpu[vnpu].eu_mask);
    npu_eu_sta_clr(vnpu);
    npu_dev_hard_unlock();
    return ret ? -1 : 0;
}

/* Takes an idle vNPU for a reset (0 -> 8), or stops when it runs; 0, or -1 after 1000 tries. */
static int ensure_vnpu_safe_reset(u32 v)
{
    u32 i;

    /* Each try sleeps for 1 ms, so giving up takes at least a second. */
    for (i = 0; i < 1000; ++i) {
        /* An idle vNPU is moved to RESETTING, which keeps others from claiming it as idle. A
           running one is left as it is, because the callers halt it next. */
        if (cas(v, NPU_VNPU_IDLE, NPU_VNPU_RESETTING) || sta(v) == NPU_VNPU_RUNNING)
            return 0;
        npu_msleep(1);
    }
    NPU_ERR("ensure_vnpu_safe_reset error\n");
    return -1;
}

/* Resets the EUs of one vNPU while the others go on. The device lock is held from start to end,
   including the sleeps of the halt. */
u32 npu_dev_soft_reset_export(u32 vnpu)
{
    int ret;

    NPU_DBG("VNPU[%u] soft reset\n", vnpu);
    npu_dev_lock_take();
    if (!g_npu_dev.inited) {
        npu_dev_lock_release();
        return NPU_ERR_NOT_INIT;
    }
    if (vnpu >= npu_get_real_vnpu_num()) {
        NPU_ERR("npu_sub_id error\n");
        npu_dev_lock_release();
        return NPU_ERR_TIMEOUT;
    }
    g_npu_soft_reset[vnpu] = 1;
    ensure_vnpu_safe_reset(vnpu);
    /* Has an effect only on a vNPU that was running. One already taken as RESETTING cannot start a
       halt, so the call returns at once. */
    npu_dev_halt_wait(g_npu_dev.vnpu[vnpu].eu_mask, 50);
    npu_dev_hard_lock();
    ret = npu_eu_soft_reset((u16)g_npu_dev.vnpu[vnpu].eu_mask);
    npu_dev_hard_unlock();
    npu_dev_ir_drop_config(&g_npu_dev.ir_drop_conf);
    /* Only a vNPU taken from idle goes back to idle here. One that was halted during a run keeps
       its state, and npu_run_end makes it idle when the run is wound up. */
    cas(vnpu, NPU_VNPU_RESETTING, NPU_VNPU_IDLE);
    g_npu_soft_reset[vnpu] = 0;
    npu_dev_lock_release();
    if (ret) {
        NPU_ERR("VNPU[%u] soft reset failed\n", vnpu);
        return NPU_ERR_FAILED;
    }
    return 0;
}

static const char *cb_name(const npu_reset_cb_t *cb) { return cb->name ? cb->name : "None"; }

/* Quiesces the vNPUs, resets the whole NPU and then restores clocks, QoS, IR-drop and vNPU
   configuration. Callbacks are told before and after, in the order they were registered. */
u32 npu_dev_hard_reset(void)
{
    npu_reset_cb_t *cb;
    u32 v, n;
    int ret, failed = 0;

    NPU_DBG("NPU hard reset\n");
    npu_dev_lock_take();
    /* Before bring-up there are no vNPUs to halt, callbacks to run or settings to keep, so the
       bare hardware reset is enough. */
    if (!g_npu_dev.inited) {
        ret = npu_hard_reset();
        npu_dev_lock_release();
        return ret ? NPU_ERR_FAILED : 0;
    }
    __atomic_store_n(&g_npu_hard_reset, 1, __ATOMIC_RELEASE);
    npu_dev_bw_limiter_deinit();
    /* The clock muxes and the QoS register are saved while they are still intact; both are written
       back after the reset. */
    npu_clk_mux_save();
    g_npu_dev.saved_qos = npu_reg_read(get_npu_glb_reg_uddr(), NPU_GLB_QOS);
    /* The callbacks run with the device lock held. One that registers or unregisters a reset
       callback would ask for that same lock again. */
    list_for_each_entry(cb, &g_npu_dev.reset_cbs, list) {
        if (!cb->enter_fn)
            continue;
        NPU_INFO("[%s] enter resetting callback\n", cb_name(cb));
        ret = cb->enter_fn(cb->enter_arg);
        if (ret) {
            NPU_ERR("[%s] enter resetting callback failed ret = %d\n", cb_name(cb), ret);
            __atomic_store_n(&g_npu_hard_reset, 0, __ATOMIC_RELEASE);
            npu_dev_lock_release();
            return NPU_ERR_TIMEOUT;
        }
    }
    n = npu_get_real_vnpu_num();
    for (v = 0; v < n; ++v)
        if (ensure_vnpu_safe_reset(v))
            break;
    /* Allows each running vNPU up to 1000 polls, far more than the 50 of a soft reset; vNPUs
       already in RESETTING cost nothing. */
    for (v = 0; v < n; ++v)
        npu_dev_halt_wait(g_npu_dev.vnpu[v].eu_mask, 1000);
    /* A failure is only remembered here, so that clocks, settings and vNPU states are still
       restored before it is reported. */
    failed = npu_hard_reset() != 0;
    npu_rst_setlevel(0);
    npu_clk_mux_resume();
    npu_reg_write(get_npu_glb_reg_uddr(), NPU_GLB_QOS, g_npu_dev.saved_qos);
    npu_dev_ir_drop_config(&g_npu_dev.ir_drop_conf);
    npu_clk_enable(true);
    npu_fab_fbcdc_enable(true);
    npu_fbcdc_config();
    vnpu_config(n);
    for (v = 0; v < n; ++v) {
        u32 eu;

        /* Releases only those vNPUs that were taken from idle for this reset. */
        cas(v, NPU_VNPU_RESETTING, NPU_VNPU_IDLE);
        /* After the reset each EU of the vNPU has to report idle; one that does not turns the
           whole reset into a failure. */
        for (eu = 0; eu < NPU_EU_NUM; ++eu)
            if ((g_npu_dev.vnpu[v].eu_mask & (1u << eu)) && !(npu_reg_read(g_npu_dev.eu[eu].regs, NPU_EU_IDLE) & 1))
                failed = 1;
    }
    /* Lowered before the exit callbacks, so they already see the NPU as no longer resetting. */
    __atomic_store_n(&g_npu_hard_reset, 0, __ATOMIC_RELEASE);
    list_for_each_entry(cb, &g_npu_dev.reset_cbs, list) {
        if (!cb->exit_fn)
            continue;
        NPU_INFO("[%s] exit resetting callback\n", cb_name(cb));
        ret = cb->exit_fn(cb->exit_arg);
        /* An exit callback's error is logged but does not change the result, as the reset is over
           by then. */
        if (ret)
            NPU_ERR("[%s] exit resetting callback failed ret = %d\n", cb_name(cb), ret);
    }
    /* Counterpart of the limiter's take-down at the start of the reset, done while the device lock
       is still held. */
    npu_dev_bw_limiter_init();
    npu_dev_bw_limiter_refresh();
    npu_dev_lock_release();
    if (failed) {
        NPU_ERR("NPU hard reset failed\n");
        return NPU_ERR_FAILED;
    }
    return 0;
}

/* Either function may be NULL and is then skipped at its stage of the reset. The new record goes
   to the end of the list, which sets the calling order, and lives until it is unregistered. */
u32 npu_dev_register_reset_cb(s32 (*enter_fn)(void *), void *enter_arg, s32 (*exit_fn)(void *), void *exit_arg,
                              const char *name)
{
    npu_reset_cb_t *cb;

    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return NPU_ERR_NOT_INIT;
    }
    npu_dev_lock_take();
    cb = (npu_reset_cb_t *)os_mem_malloc(sizeof(*cb));
    if (!cb) {
        NPU_ERR("os_mem_malloc failed\n");
        npu_dev_lock_release();
        return NPU_ERR_NOMEM;
    }
    npu_mem_set(cb, 0, sizeof(*cb));
    /* The record keeps the result of back_up_string, which unregistering hands to free_string;
       without a name, logs show "None". */
    cb->name = name ? back_up_string(name) : NULL;
    cb->enter_fn = enter_fn;
    cb->enter_arg = enter_arg;
    cb->exit_fn = exit_fn;
    cb->exit_arg = exit_arg;
    list_add_tail(&cb->list, &g_npu_dev.reset_cbs);
    npu_dev_lock_release();
    return 0;
}

u32 npu_dev_unregister_reset_cb(s32 (*enter_fn)(void *), s32 (*exit_fn)(void *))
{
    npu_reset_cb_t *cb;

    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return NPU_ERR_NOT_INIT;
    }
    npu_dev_lock_take();
    list_for_each_entry(cb, &g_npu_dev.reset_cbs, list) {
        if (cb->enter_fn == enter_fn || cb->exit_fn == exit_fn) {
            /* The function returns right after freeing the record, so the plain list walk never
               follows a freed link. One call removes at most one record. */
            list_del(&cb->list);
            free_string(cb->name);
            os_mem_free(cb);
            npu_dev_lock_release();
            return 0;
        }
    }
    npu_dev_lock_release();
    NPU_ERR("can not find reset callback\n");
    return NPU_ERR_ILLEGAL;
}

/* ---- switches ---- */

void npu_dev_init_crc_conf(void)
{
    npu_dev_lock_take();
    /* Both checks start switched off; probe calls this after the clocks are set up. */
    g_cmd_crc_on = g_data_crc_on = 0;
    npu_dev_lock_release();
}

u32 npu_dev_set_crc_conf(const npu_crc_conf_t *conf)
{
    if (!conf)
        return NPU_ERR_ILLEGAL;
    npu_dev_lock_take();
    /* Only the exact value 1 switches a check on; 0, 2 or anything else switches it off. Both are
       set under one lock hold. */
    g_cmd_crc_on = conf->cmd_crc == 1;
    g_data_crc_on = conf->data_crc == 1;
    npu_dev_lock_release();
    return 0;
}

u32 npu_get_cmd_crc_state(void) { return g_cmd_crc_on ? 1 : 0; }
u32 npu_get_data_crc_state(void) { return g_data_crc_on ? 1 : 0; }

u32 npu_dev_hsk_status_clear(u32 bits)
{
    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return NPU_ERR_NOT_INIT;
    }
    sync_manager_sw_mask_clear(0, bits);
    return 0;
}

/* ---- dumps ---- */

#define DUMP(debug, fmt, ...)                              \
    do {                                                   \
        if (debug)                                         \
            NPU_DBG(fmt, ##__VA_ARGS__);                   \
        else                                               \
            NPU_ERR(fmt, ##__VA_ARGS__);                   \
    } while (0)

/* Logs queue position and current command of every EU, the finished job ids of every vNPU and the
   pending interrupts. `debug` selects the debug level; otherwise it all goes out as errors. */
void npu_show_status(bool debug)
{
    /* Lists EU 12, the MAU, last, after the SDMA units 13 to 15. */
    static const u8 order[NPU_EU_NUM] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 12};
    u32 i, v, n;

    if (!g_npu_dev.inited) {
        NPU_ERR("npu dev is not init\n");
        return;
    }
    for (i = 0; i < NPU_EU_NUM; ++i) {
        void __iomem *r = g_npu_dev.eu[order[i]].regs;

        DUMP(debug, "EU[%d] q_head=%d q_paddr=0x%x\n", order[i], (int)npu_reg_read(r, NPU_EU_Q_HEAD),
             npu_reg_read(r, NPU_EU_Q_ADDR));
        DUMP(debug, "EU[%d] Run CMD: cmd_l:0x%08x, cmd_h:0x%08x\n\n", order[i], npu_reg_read(r, NPU_EU_CMD_L),
             npu_reg_read(r, NPU_EU_CMD_H));
    }
    n = npu_get_real_vnpu_num();
    for (v = 0; v < n; ++v) {
        /* The number of EUs in the mask decides how many job ids are read: mask 0x0007 gives
           three, taken from the first entries of the vNPU's lookup row. */
        u32 mask = g_npu_dev.vnpu[v].eu_mask, cnt = (u32)__builtin_popcount(mask);

        for (i = 0; i < cnt && i < 64; ++i) {
            u16 id = sync_manager_get_job_id(vnpu_lut_value[v][i]);

            if (mask == NPU_MAU_MASK)
                DUMP(debug, "MAU VIRTUAL_ADDR[%d]: JOB Done id=%d\n\n", (int)i, id);
            else
                DUMP(debug, "VNPU[%u] VIRTUAL_ADDR[%d]: JOB Done id=%d\n\n", v, (int)i, id);
        }
    }
    DUMP(debug, "SYNC_INTR_SET_ID is 0x%x\n", sync_manager_get_intr_value());
}

/* Logs the first 1024 bytes of the vNPU's OCM as 32 lines of 32 bytes, at error level. */
u32 print_vnpu_ocm_1k_contents(u32 vnpu)
{
    static const char hex[] = "0123456789abcdef";
    void *kaddr = NULL;
    u32 ret = get_vnpu_ocm_base(vnpu, &kaddr, NULL), off, pos = 0;
    char *line;

    /* A lookup that succeeds but gives no kernel address is also an error, returned as
       NPU_ERR_FAILED. */
    if (ret || !kaddr) {
        NPU_ERR("get vnpu ocm uaddr error, 0x%x\n", ret);
        return ret ? ret : NPU_ERR_FAILED;
    }
    /* A full line takes 64 hex digits, 8 spaces and the terminator, 73 bytes in all, so 512 are
       ample. */
    line = (char *)os_mem_malloc(512);
    if (!line) {
        NPU_ERR("get mem error\n");
        return NPU_ERR_CREATE;
    }
    for (off = 0; off < 1024; ++off) {
        u8 b = readb((u8 *)kaddr + off);

        /* High nibble first: byte 0xa5 is written as "a5". */
        line[pos++] = hex[b >> 4];
        line[pos++] = hex[b & 15];
        if (off % 4 == 3)
            line[pos++] = ' ';
        /* Ends a line after bytes 31, 63 and so on. The offset logged is that of the line's first
           byte, so at 63 it is 0x0020. */
        if (off % 32 == 31) {
            line[pos] = 0;
            NPU_ERR("vnpu %u 1k ocm data offset[0x%04x]: %s\n", vnpu, off - 31, line);
            pos = 0;
        }
    }
    os_mem_free(line);
    return 0;
}
