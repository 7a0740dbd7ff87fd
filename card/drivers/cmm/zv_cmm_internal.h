/* zv_cmm: what its parts (allocator, user device, kernel memory API) share. */
#ifndef ZV_CMM_INTERNAL_H
#define ZV_CMM_INTERNAL_H

#include "zv_cmm_kapi.h"
#include "zv_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMM_TAG "SYS"
#define CMM_LOG(level, word, fmt, ...) _zv_printk(ZV_ID_SYS, CMM_TAG, level, "[CMM][" word "]:" fmt, ##__VA_ARGS__)
#define CMM_ERR(fmt, ...) CMM_LOG(3, "Error", fmt, ##__VA_ARGS__)
#define CMM_WARN(fmt, ...) CMM_LOG(4, "Warn", fmt, ##__VA_ARGS__)
#define CMM_INFO(fmt, ...) CMM_LOG(6, "Info", fmt, ##__VA_ARGS__)
#define CMM_DEBUG(fmt, ...) CMM_LOG(7, "Debug", fmt, ##__VA_ARGS__)

#define ZV_CMM_VERSION_BANNER "[Zenvra version]: zv_cmm V3.6.5_20250908154509 " __DATE__ " " __TIME__

#define CMM_PAGE_SIZE 4096ull
#define CMM_ALIGN_UP(x, a) ((((x) + (a)-1) / (a)) * (a))
#define CMM_PAGE_ALIGN(x) CMM_ALIGN_UP((u64)(x), CMM_PAGE_SIZE)
#define CMM_V2_MAX_SIZE 0x40000000ul
#define CMM_DEFAULT_PARTITION "anonymous"

/* Memory-configuration table bounds. */
#define CMM_CFG_MOD_NUM 43
#define CMM_CFG_GRP_NUM 164
#define CMM_CFG_CHN_NUM 128
#define CMM_CFG_TYPE_NUM 3

/* The allocator operation table (slot order fixed). */
struct cmm_allocator {
    int (*init)(char *params);
    struct cmm_block *(*alloc)(const char *name, unsigned long size, unsigned long align, unsigned long gfp,
                               const char *partition_name, struct cmm_partition *partition);
    struct cmm_block *(*alloc_v2)(const char *name, unsigned long size, unsigned long align, unsigned long gfp,
                                  const char *partition_name, struct cmm_partition *partition, unsigned int order);
    void *(*map2kern)(struct cmm_block *block, int cached);
    int (*unmap)(struct cmm_block *block);
    void (*free)(struct cmm_block *block);
    void *(*fragment_map)(u64 phys, unsigned long size, int cached);
    void (*fragment_unmap)(void *kvirt);
};

/* ---- allocator and partitions (zv_cmm_alloc.c) ----
 * Lock discipline: mmz_lock guards both partition lists, every block list, every block record and
 * the statistics; callers of the *_locked helpers hold it. The user device takes a context's
 * semaphore first, then mmz_lock. */
extern ZV_OSAL_SYNC_semaphore_t mmz_lock;
extern struct list_head partition_list;
extern struct list_head map_partition_list;
extern struct cmm_allocator the_allocator;

/* 0 when [phys, phys + size) lies in one CMM partition or one map partition (no message). */
int zv_cmm_phys_is_mappable(u64 phys, u64 size);

/* Drops one kernel mapping of the block that starts at `phys` and frees it, in one hold of
 * mmz_lock; -1 when no block starts there. */
int zv_cmm_block_unmap_free_at(u64 phys);

/* Text of a block line's end: phys_addr + length rounded up to the block's align, minus 1. */
u64 zv_block_end_inclusive(const struct cmm_block *block);

/* ---- user device (zv_cmm_userdev.c) ---- */
int zv_cmm_userdev_adapter_init(void);
void zv_cmm_userdev_adapter_exit(void);

/* ---- memory configuration (zv_cmm_kapi.c) ---- */
void zv_cmm_mem_config_reset(void);
/* The table byte: the partition index, or -1 for no entry; the indexes are checked by the caller. */
s8 zv_cmm_mem_config_get(u32 mod, u32 grp, u32 chn, u32 type);
void zv_cmm_mem_config_set(u32 mod, u32 grp, u32 chn, u32 type, s8 index);
/* The name of the partition at `index` in list order, "anonymous" past the end; 32 bytes out. */
void zv_cmm_partition_name_at(int index, char *name_out);
/* The position of the first partition named `name` (first 32 characters), or -1. */
int zv_cmm_partition_index_of(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* ZV_CMM_INTERNAL_H */
