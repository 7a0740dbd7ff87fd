/*
 * zv_ive's OS layer over the kernel OS abstraction layer: three lock kinds, a condition with a
 * sticky flag, kernel threads that park until joined, memory, strings, time, register mapping,
 * the bounded atomic add, and the driver's log lines.
 */
#ifndef IVE_OSAL_H
#define IVE_OSAL_H

#include "zv_kernel.h"
#include "zv_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IVE_MOD_ID 21 /* ZV_ID_IVE */

/* Every module of the card kernel is linked into one process here: names that other modules use
 * as well are kept private to zv_ive. */
#define os_mem_malloc ive_os_mem_malloc
#define os_mem_free ive_os_mem_free
#define lock_contex ive_lock_contex
#define unlock_contex ive_unlock_contex
#define free_task_node ive_free_task_node
#define exec_task_sync ive_exec_task_sync
#define zenvra_module_version ive_zenvra_module_version
#define g_handle ive_g_handle

/* Log lines "[IVE]:<function> [Line]:<line> [Error]:<message>" through the module logger; errors
 * also through printk. */
void ive_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define IVE_LOG(level, word, fmt, ...) ive_log(level, "[IVE]:%s [Line]:%d [" word "]:" fmt "\n", __func__, __LINE__, ##__VA_ARGS__)
#define IVE_ERR(fmt, ...) IVE_LOG(3, "Error", fmt, ##__VA_ARGS__)
#define IVE_INFO(fmt, ...) IVE_LOG(6, "Info", fmt, ##__VA_ARGS__)
#define IVE_DBG(fmt, ...) IVE_LOG(7, "Debug", fmt, ##__VA_ARGS__)

/* ---- locks (kinds for the condition waits) ---- */
enum { IVE_LOCK_INTERRUPT = 0, IVE_LOCK_NO_SCHEDULE = 1, IVE_LOCK_SCHEDULE = 2 };

typedef struct {
    void *handle; /* points at this record once initialised */
    ZV_OSAL_SYNC_spinlock_t lock;
    unsigned long flags;
} ive_lock_interrupt_t;
typedef struct {
    void *handle;
    ZV_OSAL_SYNC_spinlock_t lock;
} ive_lock_no_schedule_t;
typedef struct {
    ZV_OSAL_SYNC_mutex_t mutex;
} ive_lock_schedule_t;

int ive_lock_interrupt_init(ive_lock_interrupt_t *lock);
int ive_lock_interrupt_lock(ive_lock_interrupt_t *lock);
int ive_lock_interrupt_unlock(ive_lock_interrupt_t *lock);
int ive_lock_interrupt_destroy(ive_lock_interrupt_t *lock);
int ive_lock_no_schedule_init(ive_lock_no_schedule_t *lock);
int ive_lock_no_schedule_lock(ive_lock_no_schedule_t *lock);
int ive_lock_no_schedule_unlock(ive_lock_no_schedule_t *lock);
int ive_lock_no_schedule_destroy(ive_lock_no_schedule_t *lock);
int ive_lock_schedule_init(ive_lock_schedule_t *lock, int flag);
int ive_lock_schedule_lock(ive_lock_schedule_t *lock);
int ive_lock_schedule_unlock(ive_lock_schedule_t *lock);
int ive_lock_schedule_destroy(ive_lock_schedule_t *lock);
void lock_contex(void *lock, int kind);
void unlock_contex(void *lock, int kind);

/* ---- condition: a broadcast is remembered until one waiter consumes it ---- */
typedef struct {
    ZV_OSAL_SYNC_wait_t wait;
    u32 flag;
} ive_cond;

int ive_thread_cond_init(ive_cond *cond);
int ive_thread_cond_broadcast(ive_cond *cond);
int ive_thread_cond_wait(ive_cond *cond, void *lock, int kind);
/* Called holding `lock` of `kind`: 0 when signalled, -2 on time-out. */
int ive_thread_cond_waittime(ive_cond *cond, void *lock, int kind, u32 ms);
int ive_thread_cond_destroy(ive_cond *cond);

/* ---- threads ---- */
typedef struct ive_thread {
    int (*fn)(void *arg);
    void *arg;
    char name[32];
    ZV_OSAL_TASK_T *task;
    ZV_OSAL_SYNC_atomic_t exited;
} ive_thread;

/* Priority flag 1..3: first-in-first-out at 99; other non-zero: first-in-first-out at -1. */
ive_thread *ive_thread_create(int (*fn)(void *arg), void *arg, const char *name, int prio);
int ive_thread_join(ive_thread *thread);
int ive_thread_cancel(ive_thread *thread);

/* ---- memory, strings, time, registers ---- */
void *os_mem_malloc(unsigned long size);
void os_mem_free(void *ptr);
void *ive_mem_set(void *dst, int value, unsigned long n);
void *ive_mem_copy(void *dst, const void *src, unsigned long n);
char *ive_strncpy(char *dst, const char *src, unsigned long n);
int ive_msleep(u32 ms);
u64 ive_get_time_us(void);
void __iomem *ive_io_remap(u64 phys, unsigned long size);
int ive_io_unmap(void __iomem *addr, unsigned long size);

/* Adds `inc` while the value is below `limit` (signed); answers the value found. */
int ive_arch_atomic_fetch_add_le(ZV_OSAL_SYNC_atomic_t *atomic, int inc, int limit);

#ifdef __cplusplus
}
#endif

#endif /* IVE_OSAL_H */
