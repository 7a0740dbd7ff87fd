/*
 * zv_cmm's calls for other kernel modules: partitions, blocks of contiguous card memory, kernel
 * mappings and cache maintenance, the kernel memory API (zv_cmm_* and the ZV_OSAL_Mem* set) and
 * the memory configuration.
 *
 * Results: 0 or a negative error number unless said otherwise.
 */
#ifndef ZV_CMM_KAPI_H
#define ZV_CMM_KAPI_H

#include "zv_kernel.h"
#include "zv_kernel_type.h"
#include "zv_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMM_NAME_LEN 32

/* Block flags. */
#define CMM_BLOCK_MAPPED 0x1u   /* kernel-mapped */
#define CMM_BLOCK_CACHED 0x2u   /* the kernel mapping is cached */
#define CMM_BLOCK_RELEASED 0x4u /* freed while still held: goes with the last holder */

/* Partition statistics, in this order. */
struct cmm_partition_stat {
    u64 blk_max;
    u64 blk_new;
    u64 blk_free;
    u64 blk_cur;
    u64 bytes_max;
    u64 bytes_new;
    u64 bytes_free;
    u64 bytes_cur;
    u64 blk_largest;
    u64 blk_smallest;
    u64 blk_avg;
};

struct cmm_partition {
    char name[CMM_NAME_LEN];
    u64 gfp;        /* allocation selector; 0 for the parameter partitions */
    u64 phys_start;
    u64 nbytes;
    struct list_head list;   /* in the partition list or the map-partition list */
    u8 *bitmap;              /* one bit per 4096-byte grain (allocation order 1), or null */
    struct list_head blocks; /* by ascending physical address */
    u32 alloc_type;          /* 0 as asked, 1 power of two, 2 multiple of block_align */
    u64 block_align;
    struct cmm_partition_stat stat;
    void (*release)(struct cmm_partition *partition);
};

struct cmm_block {
    char name[CMM_NAME_LEN];
    struct cmm_partition *partition;
    struct list_head list;
    u64 phys_addr;
    void *kvirt;
    u64 length; /* a multiple of 4096 */
    u32 flags;
    u64 align;  /* of the first routine; 0 for the second */
    u32 order;  /* of the second routine */
    u64 cache_attr; /* 1 when the user or kernel mapping is cached */
    s32 phy_ref;
    s32 map_ref;
};

/* ---- partitions ---- */
struct cmm_partition *zv_cmm_partition_create(const char *name, unsigned long gfp, u64 phys_start, u64 nbytes);
struct cmm_partition *zv_cmm_partition_create_v2(const char *name, unsigned long gfp, u64 phys_start, u64 nbytes,
                                                 u32 alloc_type, u64 block_align);
int zv_cmm_partition_register(struct cmm_partition *partition);
int zv_cmm_partition_unregister(struct cmm_partition *partition);
int zv_cmm_partiton_destroy(struct cmm_partition *partition);
void zv_cmm_partition_clean(struct cmm_partition *partition);
struct cmm_partition *zv_cmm_partition_find(unsigned long gfp, const char *name);
u64 zv_cmm_partition_get_phys(const char *name);
int zv_is_phys_in_partition(u64 phys, u64 size);
int zv_map_partition_check_phys(u64 phys, u64 size);

/* ---- blocks ---- */
struct cmm_block *zv_block_alloc(const char *name, unsigned long size, unsigned long align, unsigned long gfp,
                                 const char *partition_name);
struct cmm_block *zv_block_alloc_v2(const char *name, unsigned long size, unsigned long align, unsigned long gfp,
                                    const char *partition_name, unsigned int order);
struct cmm_block *zv_block_alloc_in(const char *name, unsigned long size, unsigned long align,
                                    struct cmm_partition *partition);
struct cmm_block *zv_block_alloc_in_v2(const char *name, unsigned long size, unsigned long align,
                                       struct cmm_partition *partition, unsigned int order);
int zv_block_free(struct cmm_block *block);
int zv_block_get(struct cmm_block *block);
int zv_block_put(struct cmm_block *block); /* -2: it freed a released block */
void *zv_block_map2kern(struct cmm_block *block);
void *zv_block_map2kern_cached(struct cmm_block *block);
int zv_block_unmap(struct cmm_block *block);
struct cmm_block *zv_block_getby_phys(u64 phys);
struct cmm_block *zv_block_getby_phys_2(u64 phys, u64 *offset_out);
struct cmm_block *zv_block_getby_kvirt(const void *kvirt);
/* The block that holds all of [phys, phys + size), with one more reference (`zv_block_put`
 * gives it back), found and taken at once; null when no block that is not released holds it. */
struct cmm_block *zv_block_get_range(u64 phys, u64 size);
int zv_block_flush_dcache_byaddr(void *kvirt, u64 phys, unsigned long size);
int zv_block_invalid_cache_byaddr(void *kvirt, u64 phys, unsigned long size);
int zv_block_flush_dcache_byaddr_safe(void *kvirt, u64 phys, unsigned long size);
/* The card physical address of a user address of the calling process (0: none); the user
 * device adds bit 0 for an address that it mapped cached. */
u64 usr_virt_to_phys(unsigned long uaddr);
void *zv_cmm_fragment_map2kern_nocache(u64 phys, unsigned long size);
void *zv_cmm_fragment_map2kern_cache(u64 phys, unsigned long size);
void zv_cmm_fragment_unmap(void *kvirt);

/* ---- the user device's entry points ("/dev/zv_cmm") ---- */
int zv_cmm_userdev_open(ZV_OSAL_FILE_T *file);
int zv_cmm_userdev_release(ZV_OSAL_FILE_T *file);
/* An internal command (type 'm' with size 200, or 'c' 0x28) on the caller's 888-byte record. */
long zv_cmm_userdev_ioctl(ZV_OSAL_FILE_T *file, unsigned int cmd, unsigned long arg);
int zv_cmm_userdev_mmap(ZV_OSAL_VM_T *vm, unsigned long start, unsigned long end, unsigned long vm_pgoff,
                        ZV_OSAL_FILE_T *file);

/* ---- kernel memory API: 0 or -1 ---- */
int zv_cmm_alloc(u64 *phys_out, u32 size, u32 align, const char *token);
int zv_cmm_alloc_nocache(u64 *phys_out, void **kvirt_out, u32 size, u32 align, const char *token);
int zv_cmm_alloc_cached(u64 *phys_out, void **kvirt_out, u32 size, u32 align, const char *token);
int zv_cmm_free(u64 phys, void *kvirt);
void *zv_cmm_remap_nocache(u64 phys, u32 size);
void *zv_cmm_remap_cached(u64 phys, u32 size);
int zv_cmm_unmap(void *kvirt);
int zv_cmm_flush_cache(u64 phys, void *kvirt, u32 size);
int zv_cmm_invalidate_cache(u64 phys, void *kvirt, u32 size);

/* ---- memory configuration: the partition of a module, group and channel (32 bytes out) ---- */
int zv_sys_get_mem_config(const ZV_MOD_INFO_T *mod, char *partition_name);
int zv_sys_get_mem_param(const ZV_MOD_INFO_T *mod, char *partition_name, u8 type);

/* ---- the OS layer's contiguous-memory calls, served by zv_cmm (one caller at a time) ---- */
int ZV_OSAL_MemAlloc(u64 *phys, void **virt, u32 size, u32 align, const char *token);
int ZV_OSAL_MemAllocAlign(u64 *phys, void **virt, u32 size, u32 align, const char *token);
int ZV_OSAL_MemAllocCached(u64 *phys, void **virt, u32 size, u32 align, const char *token);
int ZV_OSAL_MemAllocCachedAlign(u64 *phys, void **virt, u32 size, u32 align, const char *token);
int ZV_OSAL_MemFlushCache(u64 phys, void *virt, u32 size);
int ZV_OSAL_MemInvalidateCache(u64 phys, void *virt, u32 size);
int ZV_OSAL_MemFree(u64 phys, void *virt);
void *ZV_OSAL_Mmap(u64 phys, u32 size);
void *ZV_OSAL_MmapCache(u64 phys, u32 size);
int ZV_OSAL_Munmap(void *virt);
/* Block lookups of the layer's shape: not served, -1. */
int ZV_OSAL_MemGetBlockInfoByPhy(u64 phys, void *info);
int ZV_OSAL_MemGetBlockInfoByVirt(void *virt, void *info);

#ifdef __cplusplus
}
#endif

#endif /* ZV_CMM_KAPI_H */
