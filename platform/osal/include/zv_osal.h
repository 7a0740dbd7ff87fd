/*
 * The kernel OS abstraction layer (ZV_OSAL_*) as the card's kernel modules call it, for modules
 * built for user space and run in the card-kernel process.
 *
 * Conventions of the whole layer:
 *  - Objects that the layer owns are small records holding one pointer to the layer's storage
 *    (`void *lock`, `void *wait`, ...). `*_init` makes the storage, `*_destroy` frees it; a
 *    record left zero (a static one) gets its storage on first use.
 *  - Results: 0 or a negative errno unless said otherwise; copy calls answer the number of bytes
 *    NOT copied (0 is success); mapping calls answer an address or an error value in the last
 *    4095 values of the address space.
 *  - "User" addresses are addresses of the calling process of the device call under way (ioctl,
 *    read, write, mmap, poll, open, release); "current" is that process, or the kernel thread.
 *  - Time is counted in jiffies of ZV_OSAL_HZ per second.
 *
 * Families (and which module first needs them):
 *   print ....................... every module      memory, accounting ........ every module
 *   locks, atomics, barriers .... every module      wait queues, poll ......... zv_sys, ivps, ive
 *   devices and file operations . every module      user copies, user mapping  zv_cmm, zv_pool
 *   register mapping ............ zv_sys, zv_base   cache maintenance ......... zv_cmm, zv_pool
 *   platform drivers, resources . zv_sys, npu, ivps interrupts ................ npu, ivps, ive
 *   kernel threads, scheduling .. zv_sys, npu, ive  works, timers ............. ivps engines
 *   time, delays ................ every module      proc entries .............. every module
 *   kernel files ................ zv_sys, ivps      current task, capability .. zv_sys, cmm, pool
 *   library helpers ............. ivps, ive
 *   SRCU, clocks, reset lines, operating points, frequency scaling, bandwidth limiter . npu
 * ring reads, chip type, kernel time, stack dumps . ivps (in the block added with it)
 */
#ifndef ZV_OSAL_H
#define ZV_OSAL_H

#include <stdarg.h>

#include "zv_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================== print */

/* One kernel log line of a module: level 0..7 (3 error, 4 warning, 6 information, 7 debug). */
int _zv_printk(u32 mod_id, const char *tag, int level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int _zv_vprintk(u32 mod_id, const char *tag, int level, const char *fmt, va_list args)
    __attribute__((format(printf, 4, 0)));

/* ======================================================================== memory */

#define ZV_OSAL_GFP_KERNEL 0u
#define ZV_OSAL_GFP_ATOMIC 1u

void *ZV_OSAL_MEM_kmalloc(unsigned long size, unsigned int flags);
void *ZV_OSAL_MEM_kzalloc(unsigned long size, unsigned int flags);
void ZV_OSAL_MEM_kfree(const void *ptr);
void *ZV_OSAL_MEM_vmalloc(unsigned long size);
void *ZV_OSAL_MEM_vzalloc(unsigned long size);
void ZV_OSAL_MEM_vfree(const void *ptr);

/* Accounted allocations: charged to a module id (ZV_MOD_ID_E). */
void *zv_os_mem_kmalloc(u32 mod_id, unsigned long size, unsigned int flags);
void *zv_os_mem_kzalloc(u32 mod_id, unsigned long size, unsigned int flags);
void zv_os_mem_kfree(u32 mod_id, const void *ptr);
void *zv_os_mem_vmalloc(u32 mod_id, unsigned long size);
void *zv_os_mem_vzalloc(u32 mod_id, unsigned long size);
void zv_os_mem_vfree(u32 mod_id, const void *ptr);
/* Bytes currently charged to a module id. */
unsigned long zv_os_mem_charged(u32 mod_id);

/* ======================================================================== locks and atomics */

typedef struct ZV_OSAL_SYNC_SPINLOCK {
    void *lock;
} ZV_OSAL_SYNC_spinlock_t;
typedef struct ZV_OSAL_SYNC_MUTEX {
    void *mutex;
} ZV_OSAL_SYNC_mutex_t;
typedef struct ZV_OSAL_SYNC_SEMAPHORE {
    void *sem;
} ZV_OSAL_SYNC_semaphore_t;
typedef struct ZV_OSAL_SYNC_ATOMIC {
    void *atomic;
} ZV_OSAL_SYNC_atomic_t;

/* Statically defined locks (ready at first use). */
#define ZV_OSAL_DEFINE_SPINLOCK(name) ZV_OSAL_SYNC_spinlock_t name = {0}
#define ZV_OSAL_DEFINE_MUTEX(name) ZV_OSAL_SYNC_mutex_t name = {0}

/* Spin locks. Interrupt handlers run on their own threads here, so the irqsave forms lock the
 * same way and keep `flags` only for symmetry. Holders may not sleep on a real card; here a
 * waiting holder is merely slow. */
int ZV_OSAL_SYNC_spin_lock_init(ZV_OSAL_SYNC_spinlock_t *lock);
void ZV_OSAL_SYNC_spin_lock(ZV_OSAL_SYNC_spinlock_t *lock);
int ZV_OSAL_SYNC_spin_trylock(ZV_OSAL_SYNC_spinlock_t *lock); /* 1 taken, 0 busy */
void ZV_OSAL_SYNC_spin_unlock(ZV_OSAL_SYNC_spinlock_t *lock);
void ZV_OSAL_SYNC_spin_lock_irqsave(ZV_OSAL_SYNC_spinlock_t *lock, unsigned long *flags);
void ZV_OSAL_SYNC_spin_unlock_irqrestore(ZV_OSAL_SYNC_spinlock_t *lock, unsigned long *flags);
void ZV_OSAL_SYNC_spinLock_destory(ZV_OSAL_SYNC_spinlock_t *lock);
#define ZV_OSAL_SYNC_spin_lock_destroy ZV_OSAL_SYNC_spinLock_destory

/* Sleeping mutexes. */
int ZV_OSAL_SYNC_mutex_init(ZV_OSAL_SYNC_mutex_t *mutex);
void ZV_OSAL_SYNC_mutex_lock(ZV_OSAL_SYNC_mutex_t *mutex);
int ZV_OSAL_SYNC_mutex_lock_interruptible(ZV_OSAL_SYNC_mutex_t *mutex); /* 0, or -ERESTARTSYS */
int ZV_OSAL_SYNC_mutex_trylock(ZV_OSAL_SYNC_mutex_t *mutex);             /* 1 taken, 0 busy */
void ZV_OSAL_SYNC_mutex_unlock(ZV_OSAL_SYNC_mutex_t *mutex);
void ZV_OSAL_SYNC_mutex_destroy(ZV_OSAL_SYNC_mutex_t *mutex);

/* Counting semaphores. */
int ZV_OSAL_SYNC_sema_init(ZV_OSAL_SYNC_semaphore_t *sem, int value);
void ZV_OSAL_SYNC_down(ZV_OSAL_SYNC_semaphore_t *sem);
int ZV_OSAL_SYNC_down_interruptible(ZV_OSAL_SYNC_semaphore_t *sem); /* 0, or -ERESTARTSYS */
int ZV_OSAL_SYNC_down_trylock(ZV_OSAL_SYNC_semaphore_t *sem);       /* 0 taken, 1 busy */
void ZV_OSAL_SYNC_up(ZV_OSAL_SYNC_semaphore_t *sem);
void ZV_OSAL_SYNC_sema_destroy(ZV_OSAL_SYNC_semaphore_t *sem);

/* 32-bit atomics. */
int ZV_OSAL_SYNC_atomic_init(ZV_OSAL_SYNC_atomic_t *atomic);
void ZV_OSAL_SYNC_atomic_destroy(ZV_OSAL_SYNC_atomic_t *atomic);
int ZV_OSAL_SYNC_atomic_read(ZV_OSAL_SYNC_atomic_t *atomic);
void ZV_OSAL_SYNC_atomic_set(ZV_OSAL_SYNC_atomic_t *atomic, int value);
int ZV_OSAL_SYNC_atomic_inc_return(ZV_OSAL_SYNC_atomic_t *atomic);
int ZV_OSAL_SYNC_atomic_dec_return(ZV_OSAL_SYNC_atomic_t *atomic);
int ZV_OSAL_SYNC_atomic_add_return(ZV_OSAL_SYNC_atomic_t *atomic, int value);
void ZV_OSAL_SYNC_atomic_inc(ZV_OSAL_SYNC_atomic_t *atomic);
void ZV_OSAL_SYNC_atomic_dec(ZV_OSAL_SYNC_atomic_t *atomic);
/* Exchanges when the value is `old`; answers the value found. */
int ZV_OSAL_SYNC_atomic_cmpxchg(ZV_OSAL_SYNC_atomic_t *atomic, int old, int value);
/* Exchanges when the value is *expected (non-zero), else stores the value found in *expected (0). */
int ZV_OSAL_SYNC_atomic_try_cmpxchg(ZV_OSAL_SYNC_atomic_t *atomic, int *expected, int value);

void ZV_OSAL_SYNC_mb(void);
void ZV_OSAL_SYNC_rmb(void);
void ZV_OSAL_SYNC_wmb(void);

/* ======================================================================== wait queues, poll */

typedef struct ZV_OSAL_SYNC_WAIT {
    void *wait;
} ZV_OSAL_SYNC_wait_t;
/* The condition of a wait: non-zero when the waiter may go on. Called without the queue's lock. */
typedef int (*ZV_OSAL_SYNC_wait_cond_func_t)(const void *param);

int ZV_OSAL_SYNC_waitqueue_init(ZV_OSAL_SYNC_wait_t *wait);
void ZV_OSAL_SYNC_wait_destroy(ZV_OSAL_SYNC_wait_t *wait);
/* Waits until the condition holds: 0, or -ERESTARTSYS when the waiting kernel thread is being
 * stopped (the interruptible forms only). */
int ZV_OSAL_SYNC_wait_interruptible(ZV_OSAL_SYNC_wait_t *wait, ZV_OSAL_SYNC_wait_cond_func_t cond,
                                    const void *param);
int ZV_OSAL_SYNC_wait_uninterruptible(ZV_OSAL_SYNC_wait_t *wait, ZV_OSAL_SYNC_wait_cond_func_t cond,
                                      const void *param);
/* Timed forms: the jiffies left (at least 1) when the condition holds, 0 on time-out,
 * -ERESTARTSYS when interrupted. */
long ZV_OSAL_SYNC_wait_interruptible_timeout(ZV_OSAL_SYNC_wait_t *wait, ZV_OSAL_SYNC_wait_cond_func_t cond,
                                             const void *param, unsigned long timeout);
long ZV_OSAL_SYNC_wait_uninterruptible_timeout(ZV_OSAL_SYNC_wait_t *wait, ZV_OSAL_SYNC_wait_cond_func_t cond,
                                               const void *param, unsigned long timeout);
/* Wakes the waiters (and the pollers that registered the queue); callable from interrupt
 * handlers. `mode` is accepted for the call's shape and not used. */
void ZV_OSAL_SYNC_wakeup(ZV_OSAL_SYNC_wait_t *wait, int mode);

/* The poll table of a poll entry point. */
typedef struct ZV_OSAL_POLL {
    void *poll_table;
    void *data;
} ZV_OSAL_POLL_T;
/* Makes the file's pollers wake whenever the queue is woken. */
void ZV_OSAL_poll_wait(ZV_OSAL_POLL_T *table, ZV_OSAL_SYNC_wait_t *wait);

#define ZV_OSAL_POLLIN 0x0001u
#define ZV_OSAL_POLLPRI 0x0002u
#define ZV_OSAL_POLLOUT 0x0004u
#define ZV_OSAL_POLLERR 0x0008u
#define ZV_OSAL_POLLHUP 0x0010u
#define ZV_OSAL_POLLRDNORM 0x0040u
#define ZV_OSAL_POLLWRNORM 0x0100u

/* ======================================================================== devices */

/* The OS layer's file object of one open of a device. */
typedef struct ZV_OSAL_FILE {
    void *private_data;       /* the driver's per-open data */
    unsigned int f_flags;     /* open flags; a mapping entry point may read mode bits from it */
    void *filp;               /* the kernel file, for ZV_OSAL_MEM_AddrMmap */
    struct ZV_OSAL_DEV *dev;  /* the device opened */
} ZV_OSAL_FILE_T;

/* The memory area of an mmap entry point. */
typedef struct ZV_OSAL_VM {
    void *vm;
} ZV_OSAL_VM_T;

typedef struct ZV_OSAL_FILEOPS {
    int (*open)(ZV_OSAL_FILE_T *file);
    int (*release)(ZV_OSAL_FILE_T *file);
    long (*unlocked_ioctl)(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file);
    /* read/write: the user buffer, its size, the file position; bytes done or -errno */
    int (*read)(char __user *buf, int size, long *offset, ZV_OSAL_FILE_T *file);
    int (*write)(const char __user *buf, int size, long *offset, ZV_OSAL_FILE_T *file);
    /* readiness mask (ZV_OSAL_POLL*); register wait queues with ZV_OSAL_poll_wait */
    unsigned int (*poll)(ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file);
    /* [start, end) of the area, its offset in pages; map with ZV_OSAL_DEV_remap_pfn_range */
    int (*mmap)(ZV_OSAL_VM_T *vm, unsigned long start, unsigned long end, unsigned long vm_pgoff,
                ZV_OSAL_FILE_T *file);
} ZV_OSAL_FILEOPS_T;

typedef struct ZV_OSAL_PMOPS {
    int (*pm_suspend)(struct ZV_OSAL_DEV *dev);
    int (*pm_resume)(struct ZV_OSAL_DEV *dev);
} ZV_OSAL_PMOPS_T;

#define ZV_OSAL_DEV_NAME_LEN 48

/* A character device: registered, it is served as "/dev/<name>". */
typedef struct ZV_OSAL_DEV {
    char name[ZV_OSAL_DEV_NAME_LEN];
    ZV_OSAL_FILEOPS_T *fops;
    ZV_OSAL_PMOPS_T *osal_pmops;
    void *private_data; /* the driver's */
    void *dev;          /* the OS layer's */
} ZV_OSAL_DEV_T;

/* A new device holding the name (cut to 47 characters); null on failure. */
ZV_OSAL_DEV_T *ZV_OSAL_DEV_createdev(const char *name);
int ZV_OSAL_DEV_destroydev(ZV_OSAL_DEV_T *dev);
/* Serves the device node; 0 or -errno (-EEXIST: a device of that name is registered). */
int ZV_OSAL_DEV_device_register(ZV_OSAL_DEV_T *dev);
/* Stops serving it: further opens fail, open files stay until they are released. */
void ZV_OSAL_DEV_device_unregister(ZV_OSAL_DEV_T *dev);

/* User copies: the number of bytes not copied (0 on success). */
unsigned long ZV_OSAL_DEV_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long ZV_OSAL_DEV_copy_to_user(void __user *to, const void *from, unsigned long n);

/* ======================================================================== user mappings */

#define ZV_OSAL_PROT_READ 0x1
#define ZV_OSAL_PROT_WRITE 0x2
#define ZV_OSAL_MAP_SHARED 0x1
#define ZV_OSAL_O_SYNC_BITS 0x101000u /* O_SYNC in file flags: the mapping is not cached */

/* Memory type of a mapping, set by the mmap entry point before remapping. */
void ZV_OSAL_DEV_pgprot_cached(ZV_OSAL_VM_T *vm);
void ZV_OSAL_DEV_pgprot_noncached(ZV_OSAL_VM_T *vm);
void ZV_OSAL_DEV_pgprot_writecombine(ZV_OSAL_VM_T *vm);
/* Maps `size` bytes of card physical memory from page frame `pfn` at `addr` of the area. */
int ZV_OSAL_DEV_remap_pfn_range(ZV_OSAL_VM_T *vm, unsigned long addr, unsigned long pfn, unsigned long size);

/* Maps [pgoff, pgoff + len) of the file (pgoff in bytes) into the calling process, through the
 * file's mmap entry point; the address, or an error value. */
unsigned long ZV_OSAL_MEM_AddrMmap(void *filp, unsigned long addr, unsigned long len, unsigned long prot,
                                   unsigned long flags, unsigned long pgoff);
/* Removes a mapping of the calling process; 0 or -errno. */
int ZV_OSAL_MEM_AddrMunmap(unsigned long addr, unsigned long len);
/* 0 when [start, end) lies in mappings of the calling process, else -EFAULT. */
int ZV_OSAL_MEM_VirtAddrIsValid(unsigned long start, unsigned long end);
/* Card physical address of a user address of the calling process, 0 when it maps none. */
u64 ZV_OSAL_MEM_VirtToPhys(unsigned long uaddr);

/* Cache maintenance (card memory is coherent here; the calls are counted). */
void ZV_OSAL_MEM_FlushDcacheArea(void *kvirt, unsigned long size);
void ZV_OSAL_MEM_InvalidDcacheArea(void *kvirt, unsigned long size);
int ZV_OSAL_MEM_FlushUserRange(unsigned long uaddr, unsigned long size);

/* ======================================================================== register mapping */

/* Kernel address of card physical memory [phys, phys + size); null outside card memory.
 * Register windows are ranges of card memory; accesses through readl/writel reach the models. */
void __iomem *ZV_OSAL_DEV_ioremap(u64 phys, unsigned long size);
void __iomem *ZV_OSAL_DEV_ioremap_nocache(u64 phys, unsigned long size);
void __iomem *ZV_OSAL_DEV_ioremap_cache(u64 phys, unsigned long size);
void __iomem *ZV_OSAL_DEV_ioremap_wc(u64 phys, unsigned long size);
void ZV_OSAL_DEV_iounmap(volatile void __iomem *addr);
/* Card physical address of a kernel address made by ioremap, 0 when it is none. */
u64 ZV_OSAL_DEV_virt_to_phys(const volatile void *kvirt);
/* Card memory [phys, phys + size) no longer holds anything (a freed block): the whole pages in it
 * leave this process and the card's memory file, and read as zero when next touched. */
void ZV_OSAL_DEV_discard(u64 phys, unsigned long size);

/* ======================================================================== platform drivers */

#define ZV_OSAL_IORESOURCE_MEM 0x00000200u
#define ZV_OSAL_IORESOURCE_IRQ 0x00000400u

typedef struct ZV_OSAL_RESOURCE {
    u64 start;
    u64 end; /* inclusive */
    const char *name;
    unsigned long flags;
} ZV_OSAL_RESOURCE_T;

typedef struct ZV_OSAL_PLATFORM_DEVICE {
    const char *name;
    const char *compatible;
    void *drvdata; /* ZV_OSAL_DEV_platform_set_drvdata */
    void *dev;     /* the OS layer's */
} ZV_OSAL_PLATFORM_DEVICE_T;

typedef struct ZV_OSAL_OF_DEVICE_ID {
    char compatible[128];
    const void *data;
} ZV_OSAL_OF_DEVICE_ID_T;

typedef struct ZV_OSAL_PLATFORM_DRIVER {
    int (*probe)(ZV_OSAL_PLATFORM_DEVICE_T *pdev);
    int (*remove)(ZV_OSAL_PLATFORM_DEVICE_T *pdev);
    const char *name;
    const ZV_OSAL_OF_DEVICE_ID_T *of_match_table; /* ends with an entry of empty compatible */
    void *drv;                                    /* the OS layer's */
} ZV_OSAL_PLATFORM_DRIVER_T;

/* Registers the driver and probes every board device that matches it; 0 or -errno. */
int ZV_OSAL_DEV_platform_driver_register(ZV_OSAL_PLATFORM_DRIVER_T *drv);
/* Removes the driver from every device it probed. */
void ZV_OSAL_DEV_platform_driver_unregister(ZV_OSAL_PLATFORM_DRIVER_T *drv);
void ZV_OSAL_DEV_platform_set_drvdata(ZV_OSAL_PLATFORM_DEVICE_T *pdev, void *data);
void *ZV_OSAL_DEV_platform_get_drvdata(ZV_OSAL_PLATFORM_DEVICE_T *pdev);
/* Resources: 0 and *res filled, or -ENODEV. */
int ZV_OSAL_DEV_platform_get_resource(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned int type, unsigned int index,
                                      ZV_OSAL_RESOURCE_T *res);
int ZV_OSAL_DEV_platform_get_resource_byname(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned int type,
                                             const char *name, ZV_OSAL_RESOURCE_T *res);
long ZV_OSAL_DEV_resource_size(const ZV_OSAL_RESOURCE_T *res);
/* The interrupt number of the device's index-th interrupt, or -ENXIO. */
int ZV_OSAL_DEV_platform_get_irq(ZV_OSAL_PLATFORM_DEVICE_T *pdev, unsigned int index);

/* ======================================================================== interrupts */

#define ZV_OSAL_IRQ_NONE 0
#define ZV_OSAL_IRQ_HANDLED 1
#define ZV_OSAL_IRQ_WAKE_THREAD 2
typedef int (*ZV_OSAL_IRQ_HANDLER_T)(int irq, void *dev_id);

/* Keeps the handler in hard-interrupt context: with no thread function, it runs on the thread
 * that raises the interrupt (the hardware model's), not on the interrupt's own thread. */
#define ZV_OSAL_IRQF_NO_THREAD 0x10000ul

/* The handler runs on the interrupt's own thread when a model raises the interrupt (see
 * ZV_OSAL_IRQF_NO_THREAD); when it answers ZV_OSAL_IRQ_WAKE_THREAD (or is null), the thread
 * function runs next on that thread. */
int ZV_OSAL_DEV_request_threaded_irq_ex(unsigned int irq, ZV_OSAL_IRQ_HANDLER_T handler,
                                        ZV_OSAL_IRQ_HANDLER_T thread_fn, unsigned long flags, const char *name,
                                        void *dev_id);
int ZV_OSAL_DEV_request_threaded_irq(unsigned int irq, ZV_OSAL_IRQ_HANDLER_T handler,
                                     ZV_OSAL_IRQ_HANDLER_T thread_fn, const char *name, void *dev_id);
/* Waits for a handler under way, then removes it. */
void ZV_OSAL_DEV_free_irq(unsigned int irq, void *dev_id);
void ZV_OSAL_DEV_enable_irq(unsigned int irq);
void ZV_OSAL_DEV_disable_irq(unsigned int irq);

/* ======================================================================== kernel threads */

typedef struct ZV_OSAL_TASK {
    void *task_struct;
} ZV_OSAL_TASK_T;

#define ZV_OSAL_TASK_RUNNING 0
#define ZV_OSAL_TASK_INTERRUPTIBLE 1
#define ZV_OSAL_TASK_UNINTERRUPTIBLE 2

/* Starts a kernel thread named `name` (cut to 15 characters); null on failure. */
ZV_OSAL_TASK_T *ZV_OSAL_TASK_kthread_run(int (*threadfn)(void *data), void *data, const char *name);
/* Non-zero in a kernel thread that ZV_OSAL_TASK_kthread_stop has been called for. */
int ZV_OSAL_TASK_kthread_should_stop(void);
/* Asks the thread to stop, wakes it, waits for its function to return; its result. The task
 * record is freed. */
int ZV_OSAL_TASK_kthread_stop(ZV_OSAL_TASK_T *task);
/* Sleeps in the state set by ZV_OSAL_set_current_state until woken (or stopped). */
void ZV_OSAL_TASK_schedule(void);
/* Lets another runnable thread have the CPU; the caller stays runnable. */
void ZV_OSAL_TASK_yield(void);
int ZV_OSAL_TASK_wake_up_process(ZV_OSAL_TASK_T *task);
void ZV_OSAL_set_current_state(int state);
/* Scheduling policy (1 first-in-first-out, 2 round robin) and priority; 0 or -errno. */
int ZV_OSAL_sched_setscheduler(ZV_OSAL_TASK_T *task, int policy, int priority);

/* ======================================================================== works, timers */

typedef struct ZV_OSAL_SYNC_WORK {
    void *work;
    void (*func)(struct ZV_OSAL_SYNC_WORK *work);
} ZV_OSAL_SYNC_work_t;
typedef struct ZV_OSAL_SYNC_DELAYED_WORK {
    ZV_OSAL_SYNC_work_t work;
    void *timer;
} ZV_OSAL_SYNC_delayed_work_t;
typedef struct ZV_OSAL_SYNC_WORKQUEUE {
    void *wq;
} ZV_OSAL_SYNC_workqueue_t;

/* Works run on the kernel's work threads; one work never runs twice at once. */
int ZV_OSAL_SYNC_init_work(ZV_OSAL_SYNC_work_t *work, void (*func)(ZV_OSAL_SYNC_work_t *work));
int ZV_OSAL_SYNC_schedule_work(ZV_OSAL_SYNC_work_t *work); /* 1 queued, 0 already pending */
int ZV_OSAL_SYNC_cancel_work_sync(ZV_OSAL_SYNC_work_t *work); /* 1 when it was pending */
void ZV_OSAL_SYNC_flush_work(ZV_OSAL_SYNC_work_t *work);
void ZV_OSAL_SYNC_destroy_work(ZV_OSAL_SYNC_work_t *work);
int ZV_OSAL_SYNC_init_delayed_work(ZV_OSAL_SYNC_delayed_work_t *dwork, void (*func)(ZV_OSAL_SYNC_work_t *work));
int ZV_OSAL_SYNC_schedule_delayed_work(ZV_OSAL_SYNC_delayed_work_t *dwork, unsigned long delay);
int ZV_OSAL_SYNC_cancel_delayed_work_sync(ZV_OSAL_SYNC_delayed_work_t *dwork);
void ZV_OSAL_SYNC_destroy_delayed_work(ZV_OSAL_SYNC_delayed_work_t *dwork);
/* Own work queues: works queued on one run in order on its thread. */
int ZV_OSAL_SYNC_create_workqueue(ZV_OSAL_SYNC_workqueue_t *wq, const char *name);
int ZV_OSAL_SYNC_queue_work(ZV_OSAL_SYNC_workqueue_t *wq, ZV_OSAL_SYNC_work_t *work);
void ZV_OSAL_SYNC_flush_workqueue(ZV_OSAL_SYNC_workqueue_t *wq);
void ZV_OSAL_SYNC_destroy_workqueue(ZV_OSAL_SYNC_workqueue_t *wq);

/* High-resolution timers: one-shot, `interval_us` after each start; the callback runs on the
 * kernel's timer thread. */
typedef int (*ZV_OSAL_HRTIMER_FN)(void *data);
void *ZV_OSAL_DEV_hrtimer_alloc(unsigned long interval_us, ZV_OSAL_HRTIMER_FN callback, void *data);
int ZV_OSAL_DEV_hrtimer_start(void *timer);
int ZV_OSAL_DEV_hrtimer_stop(void *timer); /* waits for a callback under way */
void ZV_OSAL_DEV_hrtimer_destroy(void *timer);

/* Plain timers: one-shot, armed with a delay in milliseconds. */
typedef struct ZV_OSAL_TIMER {
    void *timer;
    void (*function)(unsigned long data);
    unsigned long data;
} ZV_OSAL_TIMER_T;
ZV_OSAL_TIMER_T *ZV_OSAL_TMR_alloc_timers(void (*function)(unsigned long data), unsigned long data);
int ZV_OSAL_TMR_init_timers(ZV_OSAL_TIMER_T *timer);
int ZV_OSAL_TMR_mod_timer(ZV_OSAL_TIMER_T *timer, unsigned long delay_ms);
int ZV_OSAL_TMR_del_timer(ZV_OSAL_TIMER_T *timer); /* 1 when it was armed; waits for a callback */
void ZV_OSAL_TMR_destory_timer(ZV_OSAL_TIMER_T *timer);

/* ======================================================================== time */

#define ZV_OSAL_HZ 1000

unsigned long ZV_OSAL_TM_msecs_to_jiffies(unsigned int ms);
unsigned int ZV_OSAL_TM_jiffies_to_msecs(unsigned long jiffies);
unsigned long ZV_OSAL_TM_get_jiffies(void);
/* Busy waits (allowed under spin locks). */
void ZV_OSAL_TM_udelay(unsigned int us);
void ZV_OSAL_TM_mdelay(unsigned int ms);
/* Sleeps; the milliseconds slept. */
unsigned int ZV_OSAL_TM_msleep(unsigned int ms);
void ZV_OSAL_DEV_usleep(unsigned long us);
void ZV_OSAL_TM_usleep_range(unsigned long min_us, unsigned long max_us);
/* Nanoseconds of a monotonic clock. */
u64 ZV_OSAL_TM_sched_clock(void);
/* Wall-clock time. */
void ZV_OSAL_TM_get_timeofday(long *sec, long *usec);

/* ======================================================================== proc entries */

/* An entry of the card's proc tree, served as "/proc/zv_proc/<name>" (a leading "zv_proc/" in
 * the name is that folder itself). The creator sets `read` and/or `write`. */
typedef struct ZV_OSAL_PROC_ENTRY {
    char name[64];
    void *private_data; /* the creator's */
    /* Prints the entry's text with ZV_OSAL_DBG_seq_printf(entry->seqfile, ...); 0 or -errno. */
    int (*read)(struct ZV_OSAL_PROC_ENTRY *entry);
    /* The user's buffer (copy it with ZV_OSAL_DEV_copy_from_user); the bytes taken or -errno. */
    int (*write)(struct ZV_OSAL_PROC_ENTRY *entry, const char __user *buf, int count, long long *ppos);
    void *seqfile; /* the output of the read under way */
    void *entry;   /* the OS layer's */
} ZV_OSAL_PROC_ENTRY_T;

/* A new served entry, or null (bad name, or an entry of that name exists). `parent` unused. */
ZV_OSAL_PROC_ENTRY_T *ZV_OSAL_DBG_create_proc_entry(const char *name, ZV_OSAL_PROC_ENTRY_T *parent);
/* Removes the entry created under that name; reads under way finish first. */
void ZV_OSAL_DBG_remove_proc_entry(const char *name, ZV_OSAL_PROC_ENTRY_T *parent);
int ZV_OSAL_DBG_seq_printf(void *seqfile, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ======================================================================== kernel files */

/* Card files: an absolute path names a card path; a relative one lands in the card's "/tmp".
 * Open: the file, or null on failure. Read and write: bytes done or -errno, *pos advanced. */
void *ZV_OSAL_FS_filp_open(const char *path, int flags, int mode);
int ZV_OSAL_FS_filp_close(void *file);
long ZV_OSAL_FS_filp_read(void *file, void *buf, unsigned long len, long long *pos);
long ZV_OSAL_FS_filp_write(void *file, const void *buf, unsigned long len, long long *pos);

/* ======================================================================== current task */

typedef struct ZV_OSAL_CURRENT {
    int tgid; /* process (thread-group) id */
    int pid;  /* task id */
    char comm[16];
} ZV_OSAL_CURRENT_T;

void ZV_OSAL_get_current(ZV_OSAL_CURRENT_T *current);
int ZV_OSAL_get_current_pid(void);
int ZV_OSAL_get_current_tgid(void);
#define ZV_OSAL_CAP_SYS_RAWIO 17
/* Non-zero when the current process holds the capability. */
int ZV_OSAL_capable(int cap);

/* ======================================================================== library */

void *ZV_OSAL_LIB_memset(void *dst, int value, unsigned long n);
void *ZV_OSAL_LIB_memcpy(void *dst, const void *src, unsigned long n);
int ZV_OSAL_LIB_memcmp(const void *a, const void *b, unsigned long n);
char *ZV_OSAL_LIB_strcpy(char *dst, const char *src);
char *ZV_OSAL_LIB_strncpy(char *dst, const char *src, unsigned long n);
unsigned long ZV_OSAL_LIB_strlen(const char *s);
int ZV_OSAL_LIB_strcmp(const char *a, const char *b);
int ZV_OSAL_LIB_strncmp(const char *a, const char *b, unsigned long n);
char *ZV_OSAL_LIB_strstr(const char *haystack, const char *needle);
int ZV_OSAL_LIB_sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int ZV_OSAL_LIB_snprintf(char *buf, unsigned long size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* Number parsing with automatic base (0x hexadecimal, 0 octal, else decimal). */
unsigned long long ZV_OSAL_LIB_simple_strtoull(const char *text, char **end, unsigned int base);
/* Divisions truncating toward zero; a zero divisor answers 0. */
u64 ZV_OSAL_LIB_div64_u64(u64 dividend, u64 divisor);
s64 ZV_OSAL_LIB_div64_s64(s64 dividend, s64 divisor);
u64 ZV_OSAL_LIB_div_u64_rem(u64 dividend, u32 divisor, u32 *remainder);

#ifdef __cplusplus
}
#endif

#endif /* ZV_OSAL_H */

/* ==== added with zv_cmm and zv_pool: user mappings during a device call ==== */
#ifndef ZV_OSAL_USER_MUNMAP_H
#define ZV_OSAL_USER_MUNMAP_H
#ifdef __cplusplus
extern "C" {
#endif
/* Removes [addr, addr + len) (len rounded up to pages) from the calling process of the device
 * call under way; the range must lie wholly in mappings that a mapping call made (through
 * ZV_OSAL_MEM_AddrMmap or an mmap of a device). 0, -EINVAL for any other range, -ESRCH without
 * a calling process. */
int ZV_OSAL_MEM_UserMunmap(unsigned long addr, unsigned long len);
/* Non-zero during a device call of a user process (it has an address space to map into). */
int ZV_OSAL_MEM_HasUserSpace(void);
#ifdef __cplusplus
}
#endif
#endif /* ZV_OSAL_USER_MUNMAP_H */
/* ==== end of the zv_cmm and zv_pool block ==== */

/* ==== added with zv_npu: SRCU, clocks, reset lines, operating points, frequency scaling and
 * the bandwidth limiter ==== */
#ifndef ZV_OSAL_NPU_H
#define ZV_OSAL_NPU_H
#ifdef __cplusplus
extern "C" {
#endif
/* Sleepable read sections: synchronize waits for every reader that entered before it. */
typedef struct ZV_OSAL_SYNC_SRCU {
    void *srcu;
} ZV_OSAL_SYNC_srcu_t;
int ZV_OSAL_SYNC_srcu_init(ZV_OSAL_SYNC_srcu_t *srcu);
void ZV_OSAL_SYNC_srcu_cleanup(ZV_OSAL_SYNC_srcu_t *srcu);
/* The index that the matching unlock takes. */
int ZV_OSAL_SYNC_srcu_read_lock(ZV_OSAL_SYNC_srcu_t *srcu);
void ZV_OSAL_SYNC_srcu_read_unlock(ZV_OSAL_SYNC_srcu_t *srcu, int idx);
void ZV_OSAL_SYNC_synchronize_srcu(ZV_OSAL_SYNC_srcu_t *srcu);

/* Clocks of the board (fixed rates), looked up by name. */
typedef struct ZV_OSAL_CLK {
    void *clk;
} ZV_OSAL_CLK_T;
/* The clock, or an error value (-ENOENT: no such clock; -EINVAL: no device or name). */
ZV_OSAL_CLK_T *ZV_OSAL_DEV_devm_clk_get(ZV_OSAL_PLATFORM_DEVICE_T *dev, const char *name);
u64 ZV_OSAL_DEV_clk_get_rate(ZV_OSAL_CLK_T *clk); /* Hz; 0 for no clock */
int ZV_OSAL_DEV_clk_prepare_enable(ZV_OSAL_CLK_T *clk);
void ZV_OSAL_DEV_clk_disable_unprepare(ZV_OSAL_CLK_T *clk);

/* Reset lines of the board, looked up by name; asserting and deasserting are counted. */
typedef struct ZV_OSAL_RESET {
    void *rst;
} ZV_OSAL_RESET_T;
ZV_OSAL_RESET_T *ZV_OSAL_DEV_devm_reset_control_get(ZV_OSAL_PLATFORM_DEVICE_T *dev, const char *name);
int ZV_OSAL_DEV_reset_control_assert(ZV_OSAL_RESET_T *rst);
int ZV_OSAL_DEV_reset_control_deassert(ZV_OSAL_RESET_T *rst);

/* Operating points of a device (frequency in Hz, voltage in microvolts). */
int ZV_OSAL_DEV_pm_opp_add(ZV_OSAL_PLATFORM_DEVICE_T *dev, unsigned long freq, unsigned long volt);
/* Adds the operating points the board describes for the device (points it has already are
 * kept); 0, or -ENODEV when the board gives it none. */
int ZV_OSAL_DEV_pm_opp_of_add_table(ZV_OSAL_PLATFORM_DEVICE_T *dev);
int ZV_OSAL_DEV_pm_opp_get_opp_count(ZV_OSAL_PLATFORM_DEVICE_T *dev);
void ZV_OSAL_DEV_pm_opp_remove_all(ZV_OSAL_PLATFORM_DEVICE_T *dev);

/* Frequency scaling: the governor calls `target` with a wanted frequency (the kernel's
 * devfreq_request below stands in for the governor's decisions). */
typedef struct ZV_OSAL_DEVFREQ_PROFILE {
    unsigned long initial_freq;
    unsigned int polling_ms;
    int (*target)(ZV_OSAL_PLATFORM_DEVICE_T *dev, unsigned long *freq, u32 flags);
    int (*get_cur_freq)(ZV_OSAL_PLATFORM_DEVICE_T *dev, unsigned long *freq);
} ZV_OSAL_DEVFREQ_PROFILE_T;
typedef struct ZV_OSAL_DEVFREQ {
    void *devfreq;
} ZV_OSAL_DEVFREQ_T;
/* Null on failure (no device or profile, no target, or the device has one). */
ZV_OSAL_DEVFREQ_T *ZV_OSAL_DEV_devfreq_add_device(ZV_OSAL_PLATFORM_DEVICE_T *dev, ZV_OSAL_DEVFREQ_PROFILE_T *profile,
                                                  const char *governor, void *data);
int ZV_OSAL_DEV_devfreq_remove_device(ZV_OSAL_DEVFREQ_T *devfreq);

/* The bus bandwidth limiter: one entry per limiter id with a value (the unit's clock in MHz).
 * Register: 0, -EEXIST when registered; refresh (restore the hardware from the value) and
 * unregister: 0, -ENOENT when not registered. */
int ZV_OSAL_BW_limiter_register(int id, u64 value);
int ZV_OSAL_BW_limiter_refresh(int id);
int ZV_OSAL_BW_limiter_unregister(int id, int flags);
#ifdef __cplusplus
}
#endif
#endif /* ZV_OSAL_NPU_H */
/* ==== end of the zv_npu block ==== */

/* ==== added with zv_ive: clock rate and disable, optional reset lines, the bandwidth limiter
 * by clock ==== */
#ifndef ZV_OSAL_IVE_H
#define ZV_OSAL_IVE_H
#ifdef __cplusplus
extern "C" {
#endif
/* Sets the clock's rate (Hz); 0, or -EINVAL for no clock or a zero rate. */
int ZV_OSAL_DEV_clk_set_rate(ZV_OSAL_CLK_T *clk, u64 rate);
void ZV_OSAL_DEV_clk_disable(ZV_OSAL_CLK_T *clk);
/* The reset line, null when the board has none of that name, or an error value (no device or
 * name). `exclusive` is accepted for the call's shape. */
ZV_OSAL_RESET_T *ZV_OSAL_DEV_devm_reset_control_get_optional(ZV_OSAL_PLATFORM_DEVICE_T *dev, const char *name,
                                                             int exclusive);
/* The limiter entry of `id` with the clock's rate in MHz as its value. */
int ZV_OSAL_DEV_bwlimiter_register_with_clk(int id, ZV_OSAL_CLK_T *clk);
int ZV_OSAL_DEV_bwlimiter_unregister(int id, ZV_OSAL_CLK_T *clk);
#ifdef __cplusplus
}
#endif
#endif /* ZV_OSAL_IVE_H */
/* ==== end of the zv_ive block ==== */

/* ==== added with zv_ivps: fifo reads, chip type, kernel time, stack dumps ==== */
#ifndef ZV_OSAL_IVPS_H
#define ZV_OSAL_IVPS_H
#ifdef __cplusplus
extern "C" {
#endif
/* Takes up to n records from a ring {u32 in, u32 out, u32 mask, u32 record size, void *data}
 * (mask + 1 records, a power of two) into dst; the count taken. The caller locks. */
unsigned int __zv_kfifo_out(void *fifo, void *dst, unsigned int n);
/* The card's chip type (the card setting chip_type); 2: command DMA available. */
int zv_get_chip_type(void);
/* Nanoseconds of the kernel's monotonic clock. */
s64 ktime_get(void);
/* Logs the calling thread's stack to the kernel log. */
void dump_stack(void);
#ifdef __cplusplus
}
#endif
#endif /* ZV_OSAL_IVPS_H */
/* ==== end of the zv_ivps block ==== */
