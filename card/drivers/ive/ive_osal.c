/* zv_ive's OS layer over the kernel OS abstraction layer. */
#include "ive_osal.h"

#include <stdarg.h>
#include <stdio.h>

/* Wraps the kernel primitives that zv_ive uses and builds two things on them with rules of their
   own: a condition whose flag outlives the wake-up, and a thread that stays alive after its
   function returns until it is stopped. A condition wait gives up the caller's lock through
   unlock_contex, sleeps, and takes it back through lock_contex, so the kind passed in must match
   the lock's real type. Messages at level 3 or below go to printk as well as to the module logger. */
void ive_log(int level, const char *fmt, ...)
{
    va_list args;

    va_start(args, fmt);
    _zv_vprintk(IVE_MOD_ID, "IVE", level, fmt, args);
    va_end(args);
    if (level <= 3) {
        char line[512];

        /* The first pass used up args, so the list is started again; a message longer than 511
           characters is cut. */
        va_start(args, fmt);
        vsnprintf(line, sizeof(line), fmt, args);
        va_end(args);
        printk(KERN_ERR "%s", line);
    }
}

/* ---- locks ---- */

int ive_lock_interrupt_init(ive_lock_interrupt_t *l)
{
    ZV_OSAL_SYNC_spin_lock_init(&l->lock);
    l->flags = 0;
    l->handle = l;
    return 0;
}
int ive_lock_interrupt_lock(ive_lock_interrupt_t *l)
{
    unsigned long flags = 0;

    ZV_OSAL_SYNC_spin_lock_irqsave(&l->lock, &flags);
    /* Stored only once the lock is held, so a CPU still spinning cannot overwrite the flags that
       the holder needs for its unlock. */
    l->flags = flags;
    return 0;
}
int ive_lock_interrupt_unlock(ive_lock_interrupt_t *l)
{
    /* Read before the release, because the next holder stores its own flags in the same field. */
    unsigned long flags = l->flags;

    ZV_OSAL_SYNC_spin_unlock_irqrestore(&l->lock, &flags);
    return 0;
}
int ive_lock_interrupt_destroy(ive_lock_interrupt_t *l)
{
    ZV_OSAL_SYNC_spinLock_destory(&l->lock);
    l->handle = NULL;
    return 0;
}
int ive_lock_no_schedule_init(ive_lock_no_schedule_t *l)
{
    ZV_OSAL_SYNC_spin_lock_init(&l->lock);
    l->handle = l;
    return 0;
}
int ive_lock_no_schedule_lock(ive_lock_no_schedule_t *l)
{
    ZV_OSAL_SYNC_spin_lock(&l->lock);
    return 0;
}
int ive_lock_no_schedule_unlock(ive_lock_no_schedule_t *l)
{
    ZV_OSAL_SYNC_spin_unlock(&l->lock);
    return 0;
}
int ive_lock_no_schedule_destroy(ive_lock_no_schedule_t *l)
{
    ZV_OSAL_SYNC_spinLock_destory(&l->lock);
    l->handle = NULL;
    return 0;
}
int ive_lock_schedule_init(ive_lock_schedule_t *l, int flag)
{
    (void)flag;
    ZV_OSAL_SYNC_mutex_init(&l->mutex);
    return 0;
}
int ive_lock_schedule_lock(ive_lock_schedule_t *l)
{
    ZV_OSAL_SYNC_mutex_lock(&l->mutex);
    return 0;
}
int ive_lock_schedule_unlock(ive_lock_schedule_t *l)
{
    ZV_OSAL_SYNC_mutex_unlock(&l->mutex);
    return 0;
}
int ive_lock_schedule_destroy(ive_lock_schedule_t *l)
{
    ZV_OSAL_SYNC_mutex_destroy(&l->mutex);
    return 0;
}

/* The kind alone decides the cast; a value outside the three kinds takes no lock. */
void lock_contex(void *lock, int kind)
{
    if (kind == IVE_LOCK_INTERRUPT)
        ive_lock_interrupt_lock((ive_lock_interrupt_t *)lock);
    else if (kind == IVE_LOCK_NO_SCHEDULE)
        ive_lock_no_schedule_lock((ive_lock_no_schedule_t *)lock);
    else if (kind == IVE_LOCK_SCHEDULE)
        ive_lock_schedule_lock((ive_lock_schedule_t *)lock);
}

void unlock_contex(void *lock, int kind)
{
    if (kind == IVE_LOCK_INTERRUPT)
        ive_lock_interrupt_unlock((ive_lock_interrupt_t *)lock);
    else if (kind == IVE_LOCK_NO_SCHEDULE)
        ive_lock_no_schedule_unlock((ive_lock_no_schedule_t *)lock);
    else if (kind == IVE_LOCK_SCHEDULE)
        ive_lock_schedule_unlock((ive_lock_schedule_t *)lock);
}

/* ---- condition ---- */

int ive_thread_cond_init(ive_cond *c)
{
    ZV_OSAL_SYNC_waitqueue_init(&c->wait);
    __atomic_store_n(&c->flag, 0, __ATOMIC_SEQ_CST);
    return 0;
}

int ive_thread_cond_broadcast(ive_cond *c)
{
    /* Set before the wake-up, so that a woken waiter finds cond_flagged true. Several broadcasts
       before a wait collapse into one. */
    __atomic_store_n(&c->flag, 1, __ATOMIC_SEQ_CST);
    ZV_OSAL_SYNC_wakeup(&c->wait, 0);
    return 0;
}

static int cond_flagged(const void *param)
{
    return __atomic_load_n(&((const ive_cond *)param)->flag, __ATOMIC_SEQ_CST) != 0;
}

int ive_thread_cond_wait(ive_cond *c, void *lock, int kind)
{
    /* An earlier broadcast is consumed here without sleeping or letting go of the lock. */
    if (__atomic_exchange_n(&c->flag, 0, __ATOMIC_SEQ_CST))
        return 0;
    /* The lock is dropped so that a broadcaster using the same lock can get in. A broadcast
       arriving before the sleep starts is kept in the flag. */
    unlock_contex(lock, kind);
    ZV_OSAL_SYNC_wait_uninterruptible(&c->wait, cond_flagged, c);
    lock_contex(lock, kind);
    __atomic_store_n(&c->flag, 0, __ATOMIC_SEQ_CST);
    return 0;
}

int ive_thread_cond_waittime(ive_cond *c, void *lock, int kind, u32 ms)
{
    if (__atomic_exchange_n(&c->flag, 0, __ATOMIC_SEQ_CST))
        return 0;
    unlock_contex(lock, kind);
    ZV_OSAL_SYNC_wait_uninterruptible_timeout(&c->wait, cond_flagged, c, ZV_OSAL_TM_msecs_to_jiffies(ms));
    lock_contex(lock, kind);
    /* The flag decides the result, not the sleep's own return value: a broadcast that lands after
       the time-out but before the lock is retaken still gives 0. If several waiters wake together,
       the first to get here takes the flag and the others answer -2. */
    return __atomic_exchange_n(&c->flag, 0, __ATOMIC_SEQ_CST) ? 0 : -2;
}

int ive_thread_cond_destroy(ive_cond *c)
{
    ZV_OSAL_SYNC_wait_destroy(&c->wait);
    return 0;
}

/* ---- threads ---- */

static int ive_thread_entry(void *data)
{
    ive_thread *t = (ive_thread *)data;

    t->fn(t->arg);
    /* Parks instead of returning, so the task still exists when ive_thread_join stops it. The
       return value of fn is dropped. */
    while (!ZV_OSAL_TASK_kthread_should_stop()) {
        ZV_OSAL_SYNC_atomic_set(&t->exited, 1);
        ZV_OSAL_set_current_state(ZV_OSAL_TASK_INTERRUPTIBLE);
        ZV_OSAL_TASK_schedule();
    }
    return 0;
}

ive_thread *ive_thread_create(int (*fn)(void *arg), void *arg, const char *name, int prio)
{
    ive_thread *t;

    if (!fn)
        return NULL;
    t = (ive_thread *)os_mem_malloc(sizeof(*t));
    if (!t)
        return NULL;
    /* The zero fill also ends the name: at most 31 characters are copied into its 32 bytes. */
    ive_mem_set(t, 0, sizeof(*t));
    t->fn = fn;
    t->arg = arg;
    if (name)
        ive_strncpy(t->name, name, sizeof(t->name) - 1);
    ZV_OSAL_SYNC_atomic_init(&t->exited);
    /* Must be cleared before the thread starts, since a short fn may finish and set it at once. */
    ZV_OSAL_SYNC_atomic_set(&t->exited, 0);
    t->task = ZV_OSAL_TASK_kthread_run(ive_thread_entry, t, t->name);
    if (!t->task) {
        ZV_OSAL_SYNC_atomic_destroy(&t->exited);
        os_mem_free(t);
        return NULL;
    }
    /* Applied after the start, so fn may already be running. For example, 2 selects 99, 5 selects
       -1, and 0 leaves the scheduling as it is. */
    if (prio >= 1 && prio <= 3)
        ZV_OSAL_sched_setscheduler(t->task, 1, 99);
    else if (prio)
        ZV_OSAL_sched_setscheduler(t->task, 1, -1);
    return t;
}

/* Does not ask fn to end: the caller must arrange that first, or the polling goes on for ever. The
   record is freed, so the pointer is dead afterwards. */
int ive_thread_join(ive_thread *t)
{
    if (!t)
        return 0;
    while (ZV_OSAL_SYNC_atomic_read(&t->exited) != 1)
        ZV_OSAL_TM_msleep(1);
    ZV_OSAL_TASK_kthread_stop(t->task);
    ZV_OSAL_SYNC_atomic_destroy(&t->exited);
    os_mem_free(t);
    return 0;
}

/* Stops the task but does not free the record; clearing the task pointer turns a second call into
   a no-op. */
int ive_thread_cancel(ive_thread *t)
{
    if (t && t->task) {
        ZV_OSAL_TASK_kthread_stop(t->task);
        t->task = NULL;
    }
    return 0;
}

/* ---- memory, strings, time, registers ---- */

void *os_mem_malloc(unsigned long size) { return zv_os_mem_kmalloc(IVE_MOD_ID, size, 1); }
void os_mem_free(void *ptr)
{
    if (ptr)
        zv_os_mem_kfree(IVE_MOD_ID, ptr);
}
void *ive_mem_set(void *dst, int value, unsigned long n) { return ZV_OSAL_LIB_memset(dst, value, n); }
void *ive_mem_copy(void *dst, const void *src, unsigned long n) { return ZV_OSAL_LIB_memcpy(dst, src, n); }
char *ive_strncpy(char *dst, const char *src, unsigned long n) { return ZV_OSAL_LIB_strncpy(dst, src, n); }
int ive_msleep(u32 ms) { return ZV_OSAL_TM_msleep(ms) >= ms ? 0 : -1; }
u64 ive_get_time_us(void) { return ZV_OSAL_TM_sched_clock() / 1000; }
void __iomem *ive_io_remap(u64 phys, unsigned long size) { return ZV_OSAL_DEV_ioremap(phys, size); }
int ive_io_unmap(void __iomem *addr, unsigned long size)
{
    (void)size;
    if (addr)
        ZV_OSAL_DEV_iounmap(addr);
    return 0;
}

int ive_arch_atomic_fetch_add_le(ZV_OSAL_SYNC_atomic_t *atomic, int inc, int limit)
{
    int old = ZV_OSAL_SYNC_atomic_read(atomic);

    /* A failed exchange reloads old, so the limit is tested again on the current value. With limit
       10 and inc 3, a value of 9 becomes 12 and 9 is returned; the next call returns 12 and adds
       nothing. The add happened exactly when the result is below the limit. */
    while (old < limit) {
        if (ZV_OSAL_SYNC_atomic_try_cmpxchg(atomic, &old, old + inc))
            return old;
    }
    return old;
}
