/* NPU interrupts: the hard handlers of the normal and error lines post {line, status} entries to
 * per-vNPU rings; a launch thread takes them and dispatches them through a handler table. */
#include "npu_dev.h"

#include "npu_log.h"

#define NPU_IRQ_RING_SIZE 10
#define NPU_IRQ_LINES 6
#define NPU_IRQF_NO_THREAD ZV_OSAL_IRQF_NO_THREAD

typedef struct npu_irq_entry {
    u32 irq_id;
    u32 value;
    u32 reserved;
} npu_irq_entry_t;

/* The launch thread's look at the ring before it sleeps (spin_for_irq). */
#define NPU_IRQ_SPIN_US 25
#define NPU_IRQ_SPIN_MISSES 4
#define NPU_IRQ_SPIN_PROBE 16

/* A vNPU's interrupts, from the hard handlers to the vNPU's launch thread: entries under `lock`,
 * and `event` signalled for each. The handlers run on the thread that raises the line (on the
 * emulated card the NPU model's "hw-npu" thread, or for a run that takes no time the launch thread
 * during its go write), the launch thread reads in npu_interrupt_wait. */
typedef struct npu_irq_ring {
    u32 rd, wr;
    npu_irq_entry_t entry[NPU_IRQ_RING_SIZE];
    npu_thread_cond_t event;
    npu_lock_interrupt_t lock;
    u32 spin_misses; /* waits in a row whose interrupt came after the spin */
    u32 spin_skips;  /* waits without a spin since the last one */
} npu_irq_ring_t;

static npu_irq_ring_t g_npu_irq_ringbuffer[NPU_VNPU_MAX];
static u32 g_irq_ids[NPU_IRQ_LINES];
static u32 g_irq_normal_id_map[NPU_VNPU_MAX];
static u32 g_vnpu_index[NPU_VNPU_MAX] = {0, 1, 2, 3};
static u8 g_irq_requested; /* bit 0 error line, bits 1..4 normal lines */

int set_npu_irq_id(ZV_OSAL_PLATFORM_DEVICE_T *pdev)
{
    int i, irq;

    for (i = 0; i <= NPU_IRQ_LINES; ++i) {
        irq = ZV_OSAL_DEV_platform_get_irq(pdev, (unsigned)i);
        if (irq < 0) {
            if (i < NPU_VNPU_MAX)
                NPU_ERR("ZV_OSAL_DEV_platform_get_irq %d error\n\n", i);
            return -22;
        }
        if (i < NPU_IRQ_LINES)
            g_irq_ids[i] = (u32)irq;
    }
    for (i = 0; i < NPU_VNPU_MAX; ++i)
        g_irq_normal_id_map[i] = g_irq_ids[NPU_IRQ_NORMAL_ID0 + i];
    return 0;
}

int npu_irq_data_broadcast(u32 irq_id, u32 value, u32 vnpu)
{
    npu_irq_ring_t *r;
    u32 next;

    if (vnpu >= NPU_VNPU_MAX)
        return -1;
    r = &g_npu_irq_ringbuffer[vnpu];
    npu_lock_interrupt_lock(&r->lock);
    next = (r->wr + 1) % NPU_IRQ_RING_SIZE;
    if (next == r->rd) {
        npu_lock_interrupt_unlock(&r->lock);
        NPU_ERR("npu irq ringbuffer full, interruput will be dropped\n");
        return -1;
    }
    r->entry[next].irq_id = irq_id;
    r->entry[next].value = value;
    __atomic_store_n(&r->wr, next, __ATOMIC_RELEASE);
    npu_lock_interrupt_unlock(&r->lock);
    /* after the unlock: the launch thread woken here takes the lock at once */
    npu_thread_cond_broadcast(&r->event);
    return 0;
}

static int npu_irq_normal_handle(int irq, void *cookie)
{
    u32 v = *(const u32 *)cookie, mask = 0xffff, bits;

    (void)irq;
    NPU_DBG("start\n");
    if (npu_sub_id_2_eu_mask(v, &mask))
        mask = 0xffff;
    bits = sync_manager_get_intr_value() & mask;
    if (!__is_vnpu_hard_halting(v) && bits)
        sync_manager_clear_intr_sta(bits);
    __npu_dev_set_vnpu_irq_come(v);
    npu_irq_data_broadcast(g_irq_normal_id_map[v], bits, v);
    return 1;
}

static int npu_irq_error_handle(int irq, void *cookie)
{
    u32 s = sync_manager_get_err_value(), vnpus[NPU_VNPU_MAX], num = 0, i;

    (void)irq;
    (void)cookie;
    sync_manager_clear_err_sta(s);
    npu_eu_mask_2_sub_ids(s & 0xffff, vnpus, &num);
    for (i = 0; i < num; ++i) {
        __npu_dev_set_vnpu_irq_come(vnpus[i]);
        npu_irq_data_broadcast(g_irq_ids[NPU_IRQ_ERR_ID], s, vnpus[i]);
    }
    return 1;
}

void npu_interrupt_deinit(void)
{
    u32 i;

    if (g_irq_requested & 1)
        ZV_OSAL_DEV_free_irq(g_irq_ids[NPU_IRQ_ERR_ID], NULL);
    for (i = 0; i < NPU_VNPU_MAX; ++i)
        if (g_irq_requested & (2u << i))
            ZV_OSAL_DEV_free_irq(g_irq_normal_id_map[i], &g_vnpu_index[i]);
    g_irq_requested = 0;
    for (i = 0; i < NPU_VNPU_MAX; ++i) {
        npu_thread_cond_destroy(&g_npu_irq_ringbuffer[i].event);
        npu_lock_interrupt_destroy(&g_npu_irq_ringbuffer[i].lock);
    }
}

int npu_interrupt_init(void)
{
    static const char *const names[NPU_VNPU_MAX] = {"npu_normal0", "npu_normal1", "npu_normal2", "npu_normal3"};
    u32 i;
    int ret;

    for (i = 0; i < NPU_VNPU_MAX; ++i) {
        npu_irq_ring_t *r = &g_npu_irq_ringbuffer[i];

        r->rd = r->wr = 0;
        r->spin_misses = r->spin_skips = 0;
        npu_thread_cond_init(&r->event);
        ret = npu_lock_interrupt_init(&r->lock);
        if (ret) {
            NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
            npu_thread_cond_destroy(&r->event);
        }
    }
    NPU_DBG("request irq %u\n", g_irq_ids[NPU_IRQ_ERR_ID]);
    if (ZV_OSAL_DEV_request_threaded_irq_ex(g_irq_ids[NPU_IRQ_ERR_ID], npu_irq_error_handle, NULL, NPU_IRQF_NO_THREAD,
                                            "npu_err", NULL)) {
        NPU_ERR("request irq npu_err failed\n");
        npu_interrupt_deinit();
        return -1;
    }
    g_irq_requested |= 1;
    for (i = 0; i < NPU_VNPU_MAX; ++i) {
        NPU_DBG("request irq %u\n", g_irq_normal_id_map[i]);
        if (ZV_OSAL_DEV_request_threaded_irq_ex(g_irq_normal_id_map[i], npu_irq_normal_handle, NULL, NPU_IRQF_NO_THREAD,
                                                names[i], &g_vnpu_index[i])) {
            NPU_ERR("request irq npu_normal %u failed\n", i);
            npu_interrupt_deinit();
            return -1;
        }
        g_irq_requested |= (u8)(2u << i);
    }
    return 0;
}

static void dispatch(const npu_irq_handle_fn *handlers, npu_irq_result *status, const npu_irq_entry_t *e, u32 vnpu)
{
    if (e->irq_id == g_irq_normal_id_map[vnpu] && handlers[0])
        handlers[0](status, &e->value, false);
    else if (e->irq_id == g_irq_ids[NPU_IRQ_ERR_ID] && handlers[1])
        handlers[1](status, &e->value, false);
    else if (e->irq_id == g_irq_ids[NPU_IRQ_TOP_ID] && handlers[2])
        handlers[2](status, &e->value, false);
}

static bool ring_has_entry(const void *arg)
{
    const npu_irq_ring_t *r = (const npu_irq_ring_t *)arg;

    return __atomic_load_n(&r->rd, __ATOMIC_ACQUIRE) != __atomic_load_n(&r->wr, __ATOMIC_ACQUIRE);
}

/* The launch thread looks at the ring for up to NPU_IRQ_SPIN_US before it sleeps on the ring's
 * event: the interrupt of the run it just started is due, and a short run ends sooner than a
 * sleeping launch thread is woken. The look is short because the launch thread runs at a
 * real-time priority and its yield leaves the CPU to nobody below it. A vNPU whose interrupts
 * keep coming after the look stops looking, and looks again every NPU_IRQ_SPIN_PROBE-th wait:
 * long runs cost no spinning CPU. */
static void spin_for_irq(npu_irq_ring_t *r, u32 timeout_ms)
{
    u32 misses = __atomic_load_n(&r->spin_misses, __ATOMIC_RELAXED);
    bool hit;

    if (timeout_ms == 0)
        return;
    if (misses >= NPU_IRQ_SPIN_MISSES &&
        __atomic_add_fetch(&r->spin_skips, 1, __ATOMIC_RELAXED) % NPU_IRQ_SPIN_PROBE != 0)
        return;
    hit = npu_spin_until(ring_has_entry, r, NPU_IRQ_SPIN_US);
    __atomic_store_n(&r->spin_misses, hit ? 0 : misses < NPU_IRQ_SPIN_MISSES ? misses + 1 : misses,
                     __ATOMIC_RELAXED);
}

int npu_interrupt_wait(const npu_irq_handle_fn *handlers, npu_irq_result *status, u32 timeout_ms, u32 vnpu)
{
    npu_irq_ring_t *r;
    npu_irq_entry_t e;

    if (vnpu >= NPU_VNPU_MAX)
        return -1;
    r = &g_npu_irq_ringbuffer[vnpu];
    spin_for_irq(r, timeout_ms);
    npu_lock_interrupt_lock(&r->lock);
    while (r->rd == r->wr) {
        if (npu_thread_cond_waittime(&r->event, &r->lock, NPU_LOCK_INTERRUPT, timeout_ms) && r->rd == r->wr) {
            npu_lock_interrupt_unlock(&r->lock);
            return -2;
        }
    }
    __atomic_store_n(&r->rd, (r->rd + 1) % NPU_IRQ_RING_SIZE, __ATOMIC_RELEASE);
    e = r->entry[r->rd];
    npu_lock_interrupt_unlock(&r->lock);
    dispatch(handlers, status, &e, vnpu);
    return 0;
}

void npu_interrupt_clear_buffer(const npu_irq_handle_fn *handlers, u32 vnpu)
{
    npu_irq_ring_t *r;
    npu_irq_entry_t e;

    if (vnpu >= NPU_VNPU_MAX)
        return;
    r = &g_npu_irq_ringbuffer[vnpu];
    for (;;) {
        npu_lock_interrupt_lock(&r->lock);
        if (r->rd == r->wr) {
            npu_lock_interrupt_unlock(&r->lock);
            return;
        }
        __atomic_store_n(&r->rd, (r->rd + 1) % NPU_IRQ_RING_SIZE, __ATOMIC_RELEASE);
        e = r->entry[r->rd];
        npu_lock_interrupt_unlock(&r->lock);
        dispatch(handlers, NULL, &e, vnpu);
    }
}

int npu_interrupt_pesudo_irq(u32 vnpu)
{
    if (vnpu >= NPU_VNPU_MAX)
        return -1;
    return npu_irq_data_broadcast(g_irq_normal_id_map[vnpu], 0xffffffffu, vnpu);
}

int npu_interrupt_all_enable(int enable)
{
    return enable;
}

int npu_dcdc_power_enable(int enable)
{
    return enable;
}
