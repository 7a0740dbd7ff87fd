/* zv_pool: what its parts (pools and blocks, reference counts, device) share. */
#ifndef ZV_POOL_INTERNAL_H
#define ZV_POOL_INTERNAL_H

#include "zv_cmm_kapi.h"
#include "zv_osal.h"
#include "zv_pool_kapi.h"
#include "zv_sys_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POOL_TAG "SYS"
/* POOL_LOG_IN: a line in the name of `func` (a helper that logs for its caller). */
#define POOL_LOG_IN(func, level, word, fmt, ...) \
    _zv_printk(ZV_ID_SYS, POOL_TAG, level, "[Pool][Func]:%s [Line]:%d [" word "]:" fmt "\n", func, __LINE__, \
               ##__VA_ARGS__)
#define POOL_LOG(level, word, fmt, ...) POOL_LOG_IN(__func__, level, word, fmt, ##__VA_ARGS__)
#define POOL_ERR_IN(func, fmt, ...) POOL_LOG_IN(func, 3, "Error", fmt, ##__VA_ARGS__)
#define POOL_INFO_IN(func, fmt, ...) POOL_LOG_IN(func, 6, "Info", fmt, ##__VA_ARGS__)
#define POOL_ERR(fmt, ...) POOL_LOG(3, "Error", fmt, ##__VA_ARGS__)
#define POOL_WARN(fmt, ...) POOL_LOG(4, "Warn", fmt, ##__VA_ARGS__)
#define POOL_INFO(fmt, ...) POOL_LOG(6, "Info", fmt, ##__VA_ARGS__)

#define ZV_POOL_NAME_LEN ZV_POOL_IOC_NAME_LEN

/* The cache mode and the source of a pool. */
#define POOL_CACHE_MODE_NONCACHE 0u
#define POOL_CACHE_MODE_CACHED 1u
#define POOL_SOURCE_COMMON 0u
#define POOL_SOURCE_PRIVATE 1u
#define POOL_SOURCE_USER 2u

#define ZV_POOL_VERSION_BANNER "[Zenvra version]: zv_pool V3.3.0_20250908154509 " __DATE__ " " __TIME__

#define POOL_MAX_POOLS 1024
#define POOL_MIN_POOLS 64
#define POOL_MAX_BLKS 1024
#define POOL_PAGE 4096ull
#define POOL_ALIGN_UP(x, a) ((((u64)(x) + (a)-1) / (a)) * (a))
#define POOL_MOD_MIN 1u
#define POOL_MOD_MAX 42u
#define POOL_DEFAULT_PARTITION "anonymous"
#define POOL_REF_COUNTER_MAX 15u

/* Pool slot status. */
#define POOL_STATUS_UNUSED 0u
#define POOL_STATUS_ACTIVE 1u
#define POOL_STATUS_DESTROYED 2u
#define POOL_STATUS_DESTROYING 3u
#define POOL_STATUS_DESTROYED_TOP 4u

/* The processes that hold a taken block: each that took it or took a reference to it in one of
 * its calls (through its own file or a module serving it). A holder stays one until the block
 * goes back to its pool or the process ends: a module may return in the process's call a
 * reference it took for the process elsewhere, so the steps of one process do not balance. */
#define POOL_HOLDERS 4

/* Who took the block of a handle index, and when (a number that no later take repeats). */
struct pool_taker {
    u64 seq;
    u32 mod_id;
    u32 uncounted; /* the taker's module has no counter: it holds the block until it returns it */
    s32 holder[POOL_HOLDERS]; /* tgid, 0 for a free slot */
};

struct pool_obj {
    u64 PhysAddr;
    u64 BlkPhysAddr;
    u64 MetaKVirtAddr;
    u64 TotalSize;
    u64 MetaSize;
    u64 BlkSize;
    u32 BlkCnt;
    u32 HandleTag;
    s32 FreeCnt;
    s32 MinFreeCnt;
    u32 PoolSource;
    u32 Status;
    u32 CacheMode;
    char Partition[ZV_POOL_NAME_LEN];
    s64 TotalRefCnt;
    u32 IsMergeMode;
    u32 IsDelayFree;
    u64 *ReqSize;
    u64 *BusyList;
    u64 *FreeList;
    u64 *RefCntList;
    struct pool_taker *Taker;
    s32 OwnerPid;
};

struct pool_ctx {
    u32 ConfigReady;
    u32 InitReady;
    u32 CommPoolCnt;
    s32 MergePoolCnt;
    u32 PoolTotalCnt;
    ZV_POOL_CONFIG_T CommPool[ZV_POOL_MAX_COMM_POOLS];
    struct pool_obj *astPoolObj;
};

/* One mapping of a pool area through an open file; `mmb` is the pool memory it shows, which it
 * keeps from going back to its partition (one CMM block reference per mapped area). */
struct pool_map_entry {
    u64 BlkVirtAddr;
    u64 MetaVirtAddr;
    u64 BlkLen;
    u64 MetaLen;
    u32 BlkMapped;
    u32 MetaMapped;
    struct cmm_block *BlkMmb;
    struct cmm_block *MetaMmb;
};

/* A reference that a process took through its open file (released when the file closes). */
struct pool_ref_record {
    struct list_head list;
    u32 pool;
    u32 index;
    u64 seq;
    u32 mod_id;
    u32 count;
};

/* One per open of the device. */
struct pool_user_process {
    u32 pid;
    struct pool_map_entry map[POOL_MAX_POOLS];
    struct list_head list; /* in user_process_map_info_list, newest first */
    struct list_head refs; /* pool_ref_record; guarded by the API semaphore */
    int busy;              /* unmappings under way with g_pool_lock released; guarded by it */
};

/* Lock order: g_pool_api_sema (ioctls, open, close, exported create and destroy), then
 * g_create_destroy_mutex (create, destroy, per-process clean-up), then g_pool_lock (the context,
 * the pool records, the per-index arrays, mmb and the open-file list). g_pool_lock is released
 * around every call that may sleep; mmz_lock of zv_cmm may be taken under it. */
extern int max_pools;
extern int max_blks_per_pool;
extern struct pool_ctx *s_pool_ctx;
extern struct cmm_block *mmb[POOL_MAX_POOLS];
extern u64 g_blksize_of_max_commpool;
extern u64 g_blkcnt_of_max_commpool;
extern u32 g_enable_timestamp_log;
extern ZV_OSAL_SYNC_semaphore_t g_pool_api_sema;
extern ZV_OSAL_SYNC_mutex_t g_create_destroy_mutex;
extern ZV_OSAL_SYNC_spinlock_t g_pool_lock;
extern struct list_head user_process_map_info_list;

static inline struct pool_obj *pool_of(u32 id) { return &s_pool_ctx->astPoolObj[id]; }
static inline u32 handle_pool(ZV_BLK h) { return (h >> 12) & 0xFFFu; }
static inline u32 handle_index(ZV_BLK h) { return h & 0xFFFu; }
static inline ZV_BLK make_handle(u32 pool, u32 index) {
    return ((u32)ZV_POOL_HANDLE_TAG << 24) | (pool << 12) | index;
}
/* The checks common to every handle operation (spinlock held). */
static inline int handle_ok_locked(ZV_BLK h) {
    return (h >> 24) == ZV_POOL_HANDLE_TAG && handle_pool(h) < s_pool_ctx->PoolTotalCnt &&
           handle_index(h) < (u32)max_blks_per_pool;
}
static inline u64 meta_slot_offset(const struct pool_obj *p, u32 index) {
    return (u64)(p->BlkCnt - 1 - index) * p->MetaSize;
}

/* ---- pools and blocks (zv_pool_core.c) ---- */
int ioctl_pool_setconfig(const ZV_POOL_CONFIG_T *plan);
int ioctl_pool_getconfig(ZV_POOL_CONFIG_T *plan);
int ioctl_pool_init(void);
int ioctl_pool_exit(struct pool_user_process *caller);
/* The pool id or -1; `owner`: the creating open file, or null. */
ZV_POOL ioctl_pool_create_pool(const ZV_POOL_CONFIG_T *config, struct pool_user_process *owner);
int ioctl_destroy_pool(ZV_POOL pool, u32 is_delay);
/* The handle (0: none) and, when asked, the take's sequence number. */
ZV_BLK ioctl_pool_getblock(ZV_POOL pool, u64 size, const char *partition, u32 mod_id, u64 *seq_out);
int ioctl_pool_get_pool_info(ZV_POOL pool, u64 *blk_size, u32 *blk_cnt);
/* The delayed destroy; entered and left with g_pool_lock held. */
int _delay_destroy_pool(ZV_POOL pool, unsigned long *flags);
/* Destroys the pool now if nothing holds its blocks, else marks it for delayed destroy; locked. */
void pool_force_destroy_or_defer_locked(ZV_POOL pool, unsigned long *flags, int last_close);
/* After the last close: the driver back to configured, keeping only pools still held. */
void pool_reset_after_last_close_locked(void);
/* Removes the open file's mappings of a pool area: 0, or a result code. Entered and left with
 * g_pool_lock held (released meanwhile). A call without a user address space keeps the entry. */
int pool_unmap_area_locked(struct pool_user_process *proc, ZV_POOL pool, int meta, int flush, unsigned long *flags);
/* Removes the calling process's mappings of a pool (every open file of it); locked. */
/* `mode`: 0 delayed-destroy request (warnings), 1 destroy, 2 delayed destroy under way. */
int pool_unmap_caller_locked(ZV_POOL pool, int mode, int delayed, unsigned long *flags);

/* ---- reference counts and time stamps (zv_pool_ref.c) ---- */
/* Whether anything still holds a block of the pool: a counted reference, or a block taken by a
 * module without a counter and not returned yet (locked). */
int pool_held_locked(const struct pool_obj *p);
/* The increment of block allocation, with the spinlock held. */
int ioctl_pool_incref_without_lock(ZV_BLK handle, u32 mod_id);
/* The sequence number of the take that the handle's index holds now, 0 when free (locked). */
u64 pool_take_seq_locked(ZV_BLK handle);
int ioctl_pool_incref_seq(ZV_BLK handle, u32 mod_id, u64 *seq_out);
int ioctl_pool_decref_seq(ZV_BLK handle, u32 mod_id, u64 *seq_out);
int ioctl_pool_releaseblock_seq(ZV_BLK handle, u32 mod_id, u64 *seq_out);
int ioctl_pool_checkref(ZV_BLK handle, u32 *sum_out);
/* The holder record: `tgid` a holder of the block of the handle index; every slot of a tgid
 * cleared (its process is gone); locked. */
void pool_holder_add_locked(struct pool_obj *p, u32 index, s32 tgid);
void pool_holder_forget_locked(s32 tgid);
/* Whether `tgid` holds a reference to the block of the handle index (locked). */
int pool_holder_has_locked(const struct pool_obj *p, u32 index, s32 tgid);
/* Whether [phys, phys + size) lies wholly inside one taken block that `tgid` holds or that
 * belongs to a pool `tgid` created; the block's handle when asked. 0 yes, else a result code. */
int pool_range_held(u64 phys, u64 size, s32 tgid, ZV_BLK *handle_out);
/* Drops `count` references of `mod_id` to the block that take `seq` gave (the block goes back
 * when nothing holds it); nothing when the index no longer holds that take. */
void pool_drop_refs(u32 pool, u32 index, u64 seq, u32 mod_id, u32 count);

/* ---- device (zv_pool_dev.c) ---- */
int zv_pool_device_init(void);
/* The clean-up after the last close of the device (held pools stay until their last reference). */
void _force_memory_cleanup(void);
void zv_pool_device_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* ZV_POOL_INTERNAL_H */
