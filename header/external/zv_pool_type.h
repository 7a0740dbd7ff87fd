/*
 * Pool types of the card system library: pool ids, block handles, pool configurations and the
 * common-pool floor plan.
 */
#ifndef ZV_POOL_TYPE_H
#define ZV_POOL_TYPE_H

#include "zv_global_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pool id; ZV_INVALID_POOLID is no pool. */
typedef ZV_U32 ZV_POOL;
/* A block handle: top byte 0x5E, bits 12 to 23 the pool index, bits 0 to 11 the busy slot;
 * ZV_INVALID_BLOCKID is no block. */
typedef ZV_U32 ZV_BLK;

#define ZV_INVALID_POOLID ((ZV_POOL)-1)
#define ZV_INVALID_BLOCKID ((ZV_BLK)0)

#define ZV_POOL_NAME_LEN 32
#define ZV_POOL_PARTITION_NAME_LEN 32
#define ZV_POOL_MAX_COMM_CNT 64

typedef enum {
    POOL_CACHE_MODE_NONCACHE = 0,
    POOL_CACHE_MODE_CACHED = 1,
    POOL_CACHE_MODE_BUTT = 2
} ZV_POOL_CACHE_MODE_E;

typedef enum {
    POOL_SOURCE_COMMON = 0,
    POOL_SOURCE_PRIVATE = 1,
    POOL_SOURCE_USER = 2,
    POOL_SOURCE_BUTT = 3
} ZV_POOL_SOURCE_E;

typedef struct {
    ZV_U64 MetaSize;
    ZV_U64 BlkSize;
    ZV_U32 BlkCnt;
    ZV_BOOL IsMergeMode;
    ZV_POOL_CACHE_MODE_E CacheMode;
    ZV_S8 PartitionName[ZV_POOL_PARTITION_NAME_LEN];
    ZV_S8 PoolName[ZV_POOL_NAME_LEN];
} ZV_POOL_CONFIG_T;

/* The common pools of the card. */
typedef struct {
    ZV_POOL_CONFIG_T CommPool[ZV_POOL_MAX_COMM_CNT];
} ZV_POOL_FLOORPLAN_T;

/* The answer of ZV_POOL_GetPoolInfo. */
typedef struct {
    ZV_U32 BlkCnt;
    ZV_U64 BlkSize;
} ZV_POOL_INFO_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_POOL_CONFIG_T) == 96, "ZV_POOL_CONFIG_T is 96 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_POOL_CONFIG_T, BlkCnt) == 16, "BlkCnt at 16");
ZV_STATIC_ASSERT(offsetof(ZV_POOL_CONFIG_T, PartitionName) == 28, "PartitionName at 28");
ZV_STATIC_ASSERT(offsetof(ZV_POOL_CONFIG_T, PoolName) == 60, "PoolName at 60");
ZV_STATIC_ASSERT(sizeof(ZV_POOL_FLOORPLAN_T) == 6144, "ZV_POOL_FLOORPLAN_T is 6144 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_POOL_INFO_T) == 16 && offsetof(ZV_POOL_INFO_T, BlkSize) == 8, "ZV_POOL_INFO_T");

#endif /* ZV_POOL_TYPE_H */
