/*
 * zv_pool's calls for other kernel modules: pools, blocks, handle conversions, per-module
 * reference counts and per-block time stamps. Results are 0 or a ZV_ERR_POOL_* code unless said
 * otherwise; the block operations take only the pool spinlock and may run from any context.
 */
#ifndef ZV_POOL_KAPI_H
#define ZV_POOL_KAPI_H

#include "zv_kernel.h"
#include "zv_kernel_type.h"
#include "zv_pool_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZV_POOL_TYPE_H /* the user-space SDK's pool types have the same images */
typedef u32 ZV_POOL; /* pool id */
typedef u32 ZV_BLK;  /* block handle: 0x5E << 24 | pool id << 12 | handle index; 0 for none */
typedef pool_ioc_config ZV_POOL_CONFIG_T;
#endif

/* A user pool without an owner process: the pool id, or -1. */
ZV_POOL zv_pool_create_pool(const ZV_POOL_CONFIG_T *config);
int zv_pool_destroy_pool(ZV_POOL pool);
/* Destroys the pool now, or once the last reference to its blocks goes. */
int zv_pool_delay_destroy_pool(ZV_POOL pool);

/* A block of `pool` (ZV_POOL_INVALID: the smallest fitting common pool of `partition`, null for
 * "anonymous") for module `mod_id`, which gets one reference; 0 when none. */
ZV_BLK zv_pool_getblock(ZV_POOL pool, u64 size, const char *partition, u32 mod_id);
u64 zv_pool_handle2physaddr(ZV_BLK handle);
u64 zv_pool_handle2metaphysaddr(ZV_BLK handle);
u64 zv_pool_handle2metakvirtaddr(ZV_BLK handle);
ZV_POOL zv_pool_handle2poolid(ZV_BLK handle); /* ZV_POOL_INVALID on failure */
u64 zv_pool_handle2blksize(ZV_BLK handle);
ZV_BLK zv_pool_physaddr2handle(u64 phys); /* only a block's start address matches */
/* The taken block that contains `phys` (any address inside it), its start and size; 0 when none. */
ZV_BLK zv_pool_block_of(u64 phys, u64 *start, u64 *size);
/* Whether an engine may touch [phys, phys + size): inside one taken block when it lies in a pool's
 * memory (a pool is one block of card memory), else inside one allocated block of card memory. */
int zv_pool_engine_range_ok(u64 phys, u64 size);

/* Per-module reference counts: the block goes back to its pool when the last one goes. */
int zv_pool_incref(ZV_BLK handle, u32 mod_id);
int zv_pool_decref(ZV_BLK handle, u32 mod_id);
int zv_pool_releaseblock(ZV_BLK handle, u32 mod_id);
u32 zv_pool_checkref(ZV_BLK handle); /* the sum of the counters, 0xFFFFFFFF on failure */

/* Time stamps of the block's meta slot (index: the low 8 bits, 0..9; time 0: now). */
int zv_pool_record_timestamp(ZV_BLK handle, u32 mod_id, int ts_index);
int zv_pool_record_timestamp_ex(ZV_BLK handle, u32 mod_id, int ts_index, u64 timestamp);
int zv_pool_query_timestamp(ZV_BLK handle, u32 mod_id, int ts_index, u64 *timestamp);
int zv_pool_clear_timestamp(ZV_BLK handle, u32 mod_id);
int zv_pool_dump_timestamp(ZV_BLK handle);

#ifdef __cplusplus
}
#endif

#endif /* ZV_POOL_KAPI_H */
