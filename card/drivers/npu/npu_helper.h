/*
 * zv_npu's helper layer over the OS abstraction layer: threads that signal their own end, three
 * lock kinds, a sticky event, accounted memory, strings, time, register mapping, clocks, and the
 * ordered task map. The rest of the driver uses these instead of the OS layer.
 */
#ifndef NPU_HELPER_H
#define NPU_HELPER_H

#include "npu_ioctl.h"
#include "zv_kernel.h"
#include "zv_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_MOD_ID 6

/* Status codes of module 6. */
#define NPU_ERR_HANDLE NPU_STATUS_HANDLE_INVALID
#define NPU_ERR_TASK NPU_STATUS_TASK_INVALID
#define NPU_ERR_NOT_INIT NPU_STATUS_NOT_INIT
#define NPU_ERR_ILLEGAL NPU_STATUS_ILLEGAL
#define NPU_ERR_NOMEM NPU_STATUS_NOMEM
#define NPU_ERR_CREATE 0x80060086u
#define NPU_ERR_FAILED NPU_STATUS_FAILED
#define NPU_ERR_TIMEOUT NPU_STATUS_TIMEOUT
#define NPU_ERR_RUNNING NPU_STATUS_RUNNING
#define NPU_ERR_RUN NPU_STATUS_RUN_FAILED

/* ---- threads ---- */
typedef struct npu_thread {
    int (*entry)(void *arg);
    void *arg;
    char name[32];
    ZV_OSAL_TASK_T *task;
    ZV_OSAL_SYNC_atomic_t exited; /* 0 while the entry function runs, then 1 */
} npu_thread_t;

/* Kind 0: default scheduling; 1 to 3: SCHED_FIFO priority 99. Null on failure. */
npu_thread_t *npu_thread_create(int (*entry)(void *arg), void *arg, const char *name, int kind);
/* Waits for the entry function to return, stops the thread, frees the record. */
void npu_thread_join(npu_thread_t *thread);

/* ---- locks ---- */
typedef struct npu_lock_interrupt {
    ZV_OSAL_SYNC_spinlock_t lock;
    unsigned long flags;
} npu_lock_interrupt_t;
typedef struct npu_lock_no_schedule {
    ZV_OSAL_SYNC_spinlock_t lock;
} npu_lock_no_schedule_t;
typedef struct npu_lock_schedule {
    ZV_OSAL_SYNC_mutex_t mutex;
} npu_lock_schedule_t;

enum { NPU_LOCK_INTERRUPT = 0, NPU_LOCK_NO_SCHEDULE = 1, NPU_LOCK_SCHEDULE = 2 };

int npu_lock_interrupt_init(npu_lock_interrupt_t *lock);
void npu_lock_interrupt_lock(npu_lock_interrupt_t *lock);
void npu_lock_interrupt_unlock(npu_lock_interrupt_t *lock);
void npu_lock_interrupt_destroy(npu_lock_interrupt_t *lock);
int npu_lock_no_schedule_init(npu_lock_no_schedule_t *lock);
void npu_lock_no_schedule_lock(npu_lock_no_schedule_t *lock);
void npu_lock_no_schedule_unlock(npu_lock_no_schedule_t *lock);
void npu_lock_no_schedule_destroy(npu_lock_no_schedule_t *lock);
int npu_lock_schedule_init(npu_lock_schedule_t *lock);
void npu_lock_schedule_lock(npu_lock_schedule_t *lock);
void npu_lock_schedule_unlock(npu_lock_schedule_t *lock);
void npu_lock_schedule_destroy(npu_lock_schedule_t *lock);

/* ---- sticky event: a signal is kept until one waiter consumes it ---- */
typedef struct npu_thread_cond {
    ZV_OSAL_SYNC_wait_t wait;
    u32 signalled;
} npu_thread_cond_t;

int npu_thread_cond_init(npu_thread_cond_t *event);
/* Callable under any lock and from interrupt handlers. */
void npu_thread_cond_broadcast(npu_thread_cond_t *event);
/* Called holding `lock` of kind `kind`: 0 when signalled (the signal consumed), -2 on time-out. */
int npu_thread_cond_waittime(npu_thread_cond_t *event, void *lock, u32 kind, u32 ms);
void npu_thread_cond_destroy(npu_thread_cond_t *event);
/* Looks at `ready` for up to `us` microseconds without sleeping, yielding the CPU between looks:
 * a waiter whose answer is due within a few microseconds costs no wake-up that way. True when
 * ready answered true. */
bool npu_spin_until(bool (*ready)(const void *arg), const void *arg, u32 us);

/* ---- memory and strings ---- */
void *os_mem_malloc(unsigned long size);
void os_mem_free(void *ptr);
void *npu_mem_set(void *dst, int value, unsigned long n);
void *npu_mem_copy(void *dst, const void *src, unsigned long n);
void *npu_cmm_copy(void *dst, const void *src, unsigned long n);
int npu_strcmp(const char *a, const char *b);
char *npu_strcpy(char *dst, const char *src);
unsigned long npu_strlen(const char *s);
char *back_up_string(const char *text);
void free_string(char *text);

/* ---- time ---- */
u64 npu_get_time_us(void);
int npu_msleep(u32 ms); /* 0 when the full time was slept, else -1 */
void npu_udelay(u32 us);
void npu_mdelay(u32 ms);

/* ---- registers and clocks ---- */
void __iomem *npu_io_remap(u64 phys, unsigned long size);
void npu_io_unmap(void __iomem *addr, unsigned long size);
ZV_OSAL_CLK_T *npu_devm_clk_get_name(ZV_OSAL_PLATFORM_DEVICE_T *dev, const char *name);
u64 npu_clk_get_rate(ZV_OSAL_CLK_T *clk);

/* ---- task map: 32-bit keys, red-black tree, entries embedded in their owners ---- */
typedef struct npu_rb_node {
    unsigned long parent_color; /* parent pointer, colour in bit 0 (1 black) */
    struct npu_rb_node *right;
    struct npu_rb_node *left;
} npu_rb_node_t;

typedef struct npu_map_entry {
    struct npu_map_entry *ring_next, *ring_prev;
    npu_rb_node_t node;
    u32 key;
    u8 in_tree;
} npu_map_entry_t;

typedef struct npu_map {
    npu_rb_node_t *root;
    u32 kind; /* 0 integer keys; 2 after destruction */
    void *hooks[2];
} npu_map_t;

u32 npu_map_init(npu_map_t *map, u32 kind);
u32 npu_map_insert(npu_map_t *map, const u32 *key, npu_map_entry_t *entry);
npu_map_entry_t *npu_map_get(npu_map_t *map, const u32 *key);
u32 npu_map_delete(npu_map_t *map, npu_map_entry_t *entry);
u32 npu_map_destroy(npu_map_t *map);

#ifdef __cplusplus
}
#endif

#endif /* NPU_HELPER_H */
