/* zv_npu's helper layer: threads, locks, the sticky event, memory, strings, time, registers
 * and clocks over the OS abstraction layer. */
#include "npu_helper.h"

#include "npu_log.h"

/* ---- threads ---- */

static int npu_thread_main(void *data)
{
    /* The task stays alive after the entry function returns, because npu_thread_join still has to
       pass t->task to kthread_stop, which needs a live task. Until the stop comes, the loop keeps
       reporting the end through exited. The entry function's return value is dropped. */
    npu_thread_t *t = (npu_thread_t *)data;

    t->entry(t->arg);
    while (!ZV_OSAL_TASK_kthread_should_stop()) {
        ZV_OSAL_SYNC_atomic_set(&t->exited, 1);
        ZV_OSAL_TM_msleep(1);
    }
    return 0;
}

npu_thread_t *npu_thread_create(int (*entry)(void *arg), void *arg, const char *name, int kind)
{
    npu_thread_t *t;

    if (!entry)
        return NULL;
    t = (npu_thread_t *)zv_os_mem_kzalloc(NPU_MOD_ID, sizeof(*t), ZV_OSAL_GFP_KERNEL);
    if (!t)
        return NULL;
    t->entry = entry;
    t->arg = arg;
    /* The record comes zeroed and at most 31 of the 32 bytes are copied, so a longer name is cut
       and still ends in a zero byte. A null name leaves an empty string. */
    if (name)
        ZV_OSAL_LIB_strncpy(t->name, name, sizeof(t->name) - 1);
    if (ZV_OSAL_SYNC_atomic_init(&t->exited)) {
        zv_os_mem_kfree(NPU_MOD_ID, t);
        return NULL;
    }
    /* Cleared before the task starts, since the new thread may run at once and set it to 1. */
    ZV_OSAL_SYNC_atomic_set(&t->exited, 0);
    t->task = ZV_OSAL_TASK_kthread_run(npu_thread_main, t, t->name);
    if (!t->task) {
        ZV_OSAL_SYNC_atomic_destroy(&t->exited);
        zv_os_mem_kfree(NPU_MOD_ID, t);
        return NULL;
    }
    /* The thread is already running here, so its first instructions may execute under default
       scheduling. */
    if (kind >= 1 && kind <= 3)
        ZV_OSAL_sched_setscheduler(t->task, 1, 99);
    return t;
}

/* Must not be called from the entry function itself: exited becomes 1 only after that function
   returns, so the wait would never end. The function must also have its own reason to return,
   because no stop request is sent before then. */
void npu_thread_join(npu_thread_t *t)
{
    if (!t)
        return;
    while (ZV_OSAL_SYNC_atomic_read(&t->exited) != 1)
        ZV_OSAL_TM_msleep(1);
    /* kthread_stop returns after npu_thread_main has left its loop. Only then may the atomic and
       the record go, as the loop writes t->exited until the end. */
    ZV_OSAL_TASK_kthread_stop(t->task);
    ZV_OSAL_SYNC_atomic_destroy(&t->exited);
    zv_os_mem_kfree(NPU_MOD_ID, t);
}

/* ---- locks ---- */

int npu_lock_interrupt_init(npu_lock_interrupt_t *l) { return ZV_OSAL_SYNC_spin_lock_init(&l->lock); }
/* The flags go through a local and reach l->flags only once the lock is held, so a CPU still
   spinning cannot overwrite the holder's saved interrupt state. */
void npu_lock_interrupt_lock(npu_lock_interrupt_t *l)
{
    unsigned long flags;

    ZV_OSAL_SYNC_spin_lock_irqsave(&l->lock, &flags);
    l->flags = flags;
}
void npu_lock_interrupt_unlock(npu_lock_interrupt_t *l)
{
    /* Read while still holding the lock; after the release the next owner may store its own flags
       here. */
    unsigned long flags = l->flags;

    ZV_OSAL_SYNC_spin_unlock_irqrestore(&l->lock, &flags);
}
void npu_lock_interrupt_destroy(npu_lock_interrupt_t *l) { ZV_OSAL_SYNC_spin_lock_destroy(&l->lock); }
int npu_lock_no_schedule_init(npu_lock_no_schedule_t *l) { return ZV_OSAL_SYNC_spin_lock_init(&l->lock); }
void npu_lock_no_schedule_lock(npu_lock_no_schedule_t *l) { ZV_OSAL_SYNC_spin_lock(&l->lock); }
void npu_lock_no_schedule_unlock(npu_lock_no_schedule_t *l) { ZV_OSAL_SYNC_spin_unlock(&l->lock); }
void npu_lock_no_schedule_destroy(npu_lock_no_schedule_t *l) { ZV_OSAL_SYNC_spin_lock_destroy(&l->lock); }
int npu_lock_schedule_init(npu_lock_schedule_t *l) { return ZV_OSAL_SYNC_mutex_init(&l->mutex); }
void npu_lock_schedule_lock(npu_lock_schedule_t *l) { ZV_OSAL_SYNC_mutex_lock(&l->mutex); }
void npu_lock_schedule_unlock(npu_lock_schedule_t *l) { ZV_OSAL_SYNC_mutex_unlock(&l->mutex); }
void npu_lock_schedule_destroy(npu_lock_schedule_t *l) { ZV_OSAL_SYNC_mutex_destroy(&l->mutex); }

/* A nonzero take acquires, zero releases. The pointer must be of the type that kind names; any
   value other than the two spinlock kinds is handled as the mutex. */
static void lock_by_kind(void *lock, u32 kind, int take)
{
    switch (kind) {
    case NPU_LOCK_INTERRUPT:
        take ? npu_lock_interrupt_lock((npu_lock_interrupt_t *)lock) : npu_lock_interrupt_unlock((npu_lock_interrupt_t *)lock);
        break;
    case NPU_LOCK_NO_SCHEDULE:
        take ? npu_lock_no_schedule_lock((npu_lock_no_schedule_t *)lock)
             : npu_lock_no_schedule_unlock((npu_lock_no_schedule_t *)lock);
        break;
    default:
        take ? npu_lock_schedule_lock((npu_lock_schedule_t *)lock) : npu_lock_schedule_unlock((npu_lock_schedule_t *)lock);
        break;
    }
}

/* ---- event ---- */

int npu_thread_cond_init(npu_thread_cond_t *e)
{
    int ret = ZV_OSAL_SYNC_waitqueue_init(&e->wait);

    __atomic_store_n(&e->signalled, 0, __ATOMIC_SEQ_CST);
    if (ret) {
        NPU_ERR("ZV_OSAL_SYNC_waitqueue_init error ret=%d\n", ret);
        return -1;
    }
    return 0;
}

void npu_thread_cond_broadcast(npu_thread_cond_t *e)
{
    /* The flag is set before the wake-up, so a woken waiter that checks cond_signalled finds it
       set. */
    __atomic_store_n(&e->signalled, 1, __ATOMIC_SEQ_CST);
    ZV_OSAL_SYNC_wakeup(&e->wait, 0);
}

static int cond_signalled(const void *param)
{
    return __atomic_load_n(&((const npu_thread_cond_t *)param)->signalled, __ATOMIC_SEQ_CST) != 0;
}

int npu_thread_cond_waittime(npu_thread_cond_t *e, void *lock, u32 kind, u32 ms)
{
    /* A signal that is already pending is consumed without giving up the lock. The exchange is
       atomic, so one signal satisfies one waiter. */
    if (__atomic_exchange_n(&e->signalled, 0, __ATOMIC_SEQ_CST))
        return 0;
    lock_by_kind(lock, kind, 0);
    /* A broadcast between the unlock and this wait is not lost, because the condition tests the
       flag and not the wake-up itself. */
    ZV_OSAL_SYNC_wait_uninterruptible_timeout(&e->wait, cond_signalled, e, ZV_OSAL_TM_msecs_to_jiffies(ms));
    lock_by_kind(lock, kind, 1);
    /* The flag decides, not the result of the wait: a signal that comes after the time-out but
       before this line still returns 0. */
    return __atomic_exchange_n(&e->signalled, 0, __ATOMIC_SEQ_CST) ? 0 : -2;
}

void npu_thread_cond_destroy(npu_thread_cond_t *e) { ZV_OSAL_SYNC_wait_destroy(&e->wait); }

bool npu_spin_until(bool (*ready)(const void *arg), const void *arg, u32 us)
{
    u64 end = npu_get_time_us() + us;

    for (;;) {
        /* The check comes before the clock, so us = 0 still gives one look, and a late return from
           the yield gets another look before giving up. */
        if (ready(arg))
            return true;
        if (npu_get_time_us() >= end)
            return false;
        ZV_OSAL_TASK_yield();
    }
}

/* ---- memory and strings ---- */

void *os_mem_malloc(unsigned long size) { return zv_os_mem_kmalloc(NPU_MOD_ID, size, ZV_OSAL_GFP_KERNEL); }
void os_mem_free(void *ptr)
{
    if (ptr)
        zv_os_mem_kfree(NPU_MOD_ID, ptr);
}
void *npu_mem_set(void *dst, int value, unsigned long n) { return ZV_OSAL_LIB_memset(dst, value, n); }
void *npu_mem_copy(void *dst, const void *src, unsigned long n) { return ZV_OSAL_LIB_memcpy(dst, src, n); }
void *npu_cmm_copy(void *dst, const void *src, unsigned long n) { return ZV_OSAL_LIB_memcpy(dst, src, n); }
int npu_strcmp(const char *a, const char *b) { return ZV_OSAL_LIB_strcmp(a, b); }
char *npu_strcpy(char *dst, const char *src) { return ZV_OSAL_LIB_strcpy(dst, src); }
unsigned long npu_strlen(const char *s) { return ZV_OSAL_LIB_strlen(s); }

char *back_up_string(const char *text)
{
    unsigned long n;
    char *copy;

    if (!text)
        return NULL;
    /* The count includes the terminating zero, so the copy carries it along. The caller owns the
       copy and releases it with free_string. */
    n = npu_strlen(text) + 1;
    copy = (char *)os_mem_malloc(n);
    if (!copy) {
        NPU_ERR("os_mem_malloc failed\n");
        return NULL;
    }
    npu_mem_copy(copy, text, n);
    return copy;
}

void free_string(char *text) { os_mem_free(text); }

/* ---- time ---- */

u64 npu_get_time_us(void) { return ZV_OSAL_TM_sched_clock() / 1000; }
int npu_msleep(u32 ms) { return ZV_OSAL_TM_msleep(ms) >= ms ? 0 : -1; }
void npu_udelay(u32 us) { ZV_OSAL_TM_udelay(us); }
void npu_mdelay(u32 ms) { ZV_OSAL_TM_mdelay(ms); }

/* ---- registers and clocks ---- */

void __iomem *npu_io_remap(u64 phys, unsigned long size) { return ZV_OSAL_DEV_ioremap_nocache(phys, size); }
void npu_io_unmap(void __iomem *addr, unsigned long size)
{
    (void)size;
    /* A null address is skipped, so a window that was never mapped can go through the same
       teardown. */
    if (addr)
        ZV_OSAL_DEV_iounmap(addr);
}

ZV_OSAL_CLK_T *npu_devm_clk_get_name(ZV_OSAL_PLATFORM_DEVICE_T *dev, const char *name)
{
    ZV_OSAL_CLK_T *clk;

    if (!dev || !name)
        return NULL;
    clk = ZV_OSAL_DEV_devm_clk_get(dev, name);
    /* Error pointers and null both become null, so callers need only one test. */
    if (IS_ERR_OR_NULL(clk)) {
        NPU_ERR("ZV_OSAL_DEV_devm_clk_get error\n");
        return NULL;
    }
    return clk;
}

u64 npu_clk_get_rate(ZV_OSAL_CLK_T *clk) { return ZV_OSAL_DEV_clk_get_rate(clk); }
