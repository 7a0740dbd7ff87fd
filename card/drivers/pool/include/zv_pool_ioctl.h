/*
 * The commands and records of "/dev/zv_pool" (type 'p', numbers 0x14 to 0x2d of the 'p' space
 * shared with "/dev/zv_cmm" and "/dev/zv_sys"), the pool configuration records, the pool result
 * codes and the layout of a block's meta slot, for the driver and its user-space callers.
 * Plain fixed-width types only, so that user space includes it without the kernel headers.
 */
#ifndef ZV_POOL_IOCTL_H
#define ZV_POOL_IOCTL_H

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_POOL_IOC_TYPE 'p'

/* Commands without an argument: exactly these values. */
#define POOL_IOC_INIT _IO(ZV_POOL_IOC_TYPE, 0x14)
#define POOL_IOC_EXIT _IO(ZV_POOL_IOC_TYPE, 0x15)
/* Commands with the record's address (read and write, size field 8). */
#define POOL_IOC_CMD(nr) _IOWR(ZV_POOL_IOC_TYPE, nr, uint64_t)
#define POOL_IOC_SET_CONFIG POOL_IOC_CMD(0x16)            /* pool_ioc_floorplan */
#define POOL_IOC_GET_CONFIG POOL_IOC_CMD(0x17)            /* pool_ioc_floorplan */
#define POOL_IOC_GET_BLOCK POOL_IOC_CMD(0x18)             /* pool_ioc_block */
#define POOL_IOC_RELEASE_BLOCK POOL_IOC_CMD(0x19)         /* pool_ioc_block */
#define POOL_IOC_PHYSADDR2HANDLE POOL_IOC_CMD(0x1a)       /* pool_ioc_block */
#define POOL_IOC_HANDLE2PHYSADDR POOL_IOC_CMD(0x1b)       /* pool_ioc_block */
#define POOL_IOC_HANDLE2POOLID POOL_IOC_CMD(0x1c)         /* pool_ioc_block */
#define POOL_IOC_HANDLE2BLKSIZE POOL_IOC_CMD(0x1d)        /* pool_ioc_block */
#define POOL_IOC_GET_POOL_INFO POOL_IOC_CMD(0x1e)         /* pool_ioc_floorplan */
#define POOL_IOC_MMAP_POOL POOL_IOC_CMD(0x1f)             /* pool_ioc_block */
#define POOL_IOC_MMAP_META POOL_IOC_CMD(0x20)             /* pool_ioc_block */
#define POOL_IOC_MUNMAP_POOL POOL_IOC_CMD(0x21)           /* pool_ioc_block */
#define POOL_IOC_GET_BLOCK_VIRADDR POOL_IOC_CMD(0x22)     /* pool_ioc_block */
#define POOL_IOC_CREATE_POOL POOL_IOC_CMD(0x23)           /* pool_ioc_floorplan */
#define POOL_IOC_DESTROY_POOL POOL_IOC_CMD(0x24)          /* pool_ioc_block */
#define POOL_IOC_HANDLE2METAPHYSADDR POOL_IOC_CMD(0x25)   /* pool_ioc_block */
#define POOL_IOC_GET_META_VIRADDR POOL_IOC_CMD(0x26)      /* pool_ioc_block */
#define POOL_IOC_INCREF POOL_IOC_CMD(0x27)                /* pool_ioc_block */
#define POOL_IOC_DECREF POOL_IOC_CMD(0x28)                /* pool_ioc_block */
#define POOL_IOC_CHECKREF POOL_IOC_CMD(0x29)              /* pool_ioc_block */
#define POOL_IOC_RECORD_TIMESTAMP POOL_IOC_CMD(0x2a)      /* pool_ioc_floorplan */
#define POOL_IOC_DUMP_TIMESTAMP POOL_IOC_CMD(0x2b)        /* pool_ioc_floorplan */
#define POOL_IOC_CLEAR_TIMESTAMP POOL_IOC_CMD(0x2c)       /* pool_ioc_floorplan */
#define POOL_IOC_QUERY_TIMESTAMP POOL_IOC_CMD(0x2d)       /* pool_ioc_floorplan */
/* Whether [PhysAddr, PhysAddr + BlkSize) lies inside a block the calling process holds (a
 * reference it took or was handed, or a block of a pool it created): 0, BlockId its handle. */
#define POOL_IOC_CHECK_HELD POOL_IOC_CMD(0x40)           /* pool_ioc_block */
/* The taken block that contains PhysAddr (any address inside it): 0, BlockId its handle,
 * PhysAddr its start and BlkSize its size; ZV_ERR_POOL_UNEXIST when no taken block contains it. */
#define POOL_IOC_BLOCK_OF POOL_IOC_CMD(0x41)             /* pool_ioc_block */
/* A handle's address in a pool area the file maps, in one command: HANDLE2PHYSADDR (or
 * HANDLE2METAPHYSADDR) of BlockId, then GET_BLOCK_VIRADDR (or GET_META_VIRADDR) of that address in
 * pool PoolId, with their checks. 0 with PhysAddr and VirAddr; ZV_ERR_POOL_UNEXIST with PhysAddr 0
 * when the handle has no address; the address command's refusal otherwise. */
#define POOL_IOC_HANDLE2VIRADDR POOL_IOC_CMD(0x42)       /* pool_ioc_block */
#define POOL_IOC_HANDLE2METAVIRADDR POOL_IOC_CMD(0x43)   /* pool_ioc_block */

/* Result codes of the pool driver. */
#define ZV_ERR_POOL_ILLEGAL_PARAM 0x800B010Au
#define ZV_ERR_POOL_NULL_PTR 0x800B010Bu
#define ZV_ERR_POOL_NOT_CONFIG 0x800B0110u
#define ZV_ERR_POOL_BUSY 0x800B0111u
#define ZV_ERR_POOL_NOT_SUPPORT 0x800B0114u
#define ZV_ERR_POOL_NOT_PERM 0x800B0115u
#define ZV_ERR_POOL_UNEXIST 0x800B0117u
#define ZV_ERR_POOL_NO_MEM 0x800B0118u
#define ZV_ERR_POOL_MMAP 0x800B0180u
#define ZV_ERR_POOL_MUNMAP 0x800B0181u
#define ZV_ERR_POOL_FREE 0x800B0182u
#define ZV_ERR_POOL_COPY_TO_USER 0x800B0183u
#define ZV_ERR_POOL_COPY_FROM_USER 0x800B0184u

#define ZV_POOL_INVALID 0xFFFFFFFFu      /* no pool; as a pool argument: any common pool */
#define ZV_POOL_HANDLE_TAG 0x5Eu         /* top byte of every block handle */
#define ZV_POOL_MAX_COMM_POOLS 64
#define ZV_POOL_IOC_NAME_LEN 32

/* The byte image of ZV_POOL_CONFIG_T (96 bytes). */
typedef struct {
    uint64_t MetaSize;  /* bytes of metadata per block */
    uint64_t BlkSize;   /* bytes per block */
    uint32_t BlkCnt;
    uint32_t IsMergeMode; /* ZV_BOOL */
    uint32_t CacheMode;   /* 0 non-cached, 1 cached */
    char PartitionName[ZV_POOL_IOC_NAME_LEN]; /* empty: "anonymous" */
    char PoolName[ZV_POOL_IOC_NAME_LEN];      /* name of a user pool's memory */
    uint32_t Reserved;
} pool_ioc_config;

/* The record of the block commands (80 bytes). */
typedef struct {
    uint32_t BlockId;
    uint32_t PoolId;
    uint64_t BlkSize;
    uint64_t PhysAddr;
    uint64_t VirAddr;
    uint32_t RefCnt;
    char PartitionName[ZV_POOL_IOC_NAME_LEN];
    uint32_t ModId;
    uint32_t IsDelay;
    uint32_t Reserved;
} pool_ioc_block;

/* The record of the floor-plan, pool and time-stamp commands (6264 bytes). */
typedef struct {
    uint32_t PoolId;
    uint32_t BlockId;
    uint32_t ModId;
    uint8_t TsIndex;
    uint8_t Reserved[3];
    uint64_t TimeStamp; /* microseconds; 0 records the current time */
    pool_ioc_config FloorPlan[ZV_POOL_MAX_COMM_POOLS];
    pool_ioc_config PoolConfig; /* its BlkSize and BlkCnt carry the pool-information answer */
} pool_ioc_floorplan;

/* The meta slot of a block: the frame at 0, the time-stamp table (42 rows by module id of ten
 * u64), the EIS information and the rotation value. */
#define ZV_POOL_META_FRAME_OFFSET 0u
#define ZV_POOL_META_TS_OFFSET 2768u
#define ZV_POOL_META_TS_ROWS 42u
#define ZV_POOL_META_TS_NUM 10u
#define ZV_POOL_META_EIS_OFFSET 6128u
#define ZV_POOL_META_ROTATION_OFFSET 6208u
#define ZV_POOL_META_MIN_SIZE 6216u

typedef struct {
    uint8_t Frame[ZV_POOL_META_TS_OFFSET]; /* ZV_VIDEO_FRAME_T at 0 (232 bytes), then unused */
    uint64_t TimeStamp[ZV_POOL_META_TS_ROWS][ZV_POOL_META_TS_NUM];
    uint8_t Eis[5][16];
    uint64_t Rotation;
} zv_pool_block_meta;

#ifdef __cplusplus
}
#define ZV_POOL_STATIC_ASSERT static_assert
#else
#define ZV_POOL_STATIC_ASSERT _Static_assert
#endif

ZV_POOL_STATIC_ASSERT(POOL_IOC_INIT == 0x00007014u, "POOL_IOC_INIT");
ZV_POOL_STATIC_ASSERT(POOL_IOC_EXIT == 0x00007015u, "POOL_IOC_EXIT");
ZV_POOL_STATIC_ASSERT(POOL_IOC_SET_CONFIG == 0xC0087016u, "POOL_IOC_SET_CONFIG");
ZV_POOL_STATIC_ASSERT(POOL_IOC_QUERY_TIMESTAMP == 0xC008702Du, "POOL_IOC_QUERY_TIMESTAMP");
ZV_POOL_STATIC_ASSERT(sizeof(pool_ioc_config) == 96, "pool configuration is 96 bytes");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_config, BlkCnt) == 16, "BlkCnt at 16");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_config, CacheMode) == 24, "CacheMode at 24");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_config, PartitionName) == 28, "PartitionName at 28");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_config, PoolName) == 60, "PoolName at 60");
ZV_POOL_STATIC_ASSERT(sizeof(pool_ioc_block) == 80, "pool_ioc_block is 80 bytes");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_block, BlkSize) == 8, "BlkSize at 8");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_block, VirAddr) == 24, "VirAddr at 24");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_block, RefCnt) == 32, "RefCnt at 32");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_block, PartitionName) == 36, "PartitionName at 36");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_block, ModId) == 68, "ModId at 68");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_block, IsDelay) == 72, "IsDelay at 72");
ZV_POOL_STATIC_ASSERT(sizeof(pool_ioc_floorplan) == 6264, "pool_ioc_floorplan is 6264 bytes");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_floorplan, TsIndex) == 12, "TsIndex at 12");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_floorplan, TimeStamp) == 16, "TimeStamp at 16");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_floorplan, FloorPlan) == 24, "FloorPlan at 24");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_floorplan, PoolConfig) == 6168, "PoolConfig at 6168");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_floorplan, PoolConfig.BlkSize) == 6176, "pool information size at 6176");
ZV_POOL_STATIC_ASSERT(offsetof(pool_ioc_floorplan, PoolConfig.BlkCnt) == 6184, "pool information count at 6184");
ZV_POOL_STATIC_ASSERT(offsetof(zv_pool_block_meta, TimeStamp) == ZV_POOL_META_TS_OFFSET, "time stamps at 2768");
ZV_POOL_STATIC_ASSERT(offsetof(zv_pool_block_meta, Eis) == ZV_POOL_META_EIS_OFFSET, "EIS at 6128");
ZV_POOL_STATIC_ASSERT(offsetof(zv_pool_block_meta, Rotation) == ZV_POOL_META_ROTATION_OFFSET, "rotation at 6208");
ZV_POOL_STATIC_ASSERT(sizeof(zv_pool_block_meta) == ZV_POOL_META_MIN_SIZE, "meta slot content is 6216 bytes");

#endif /* ZV_POOL_IOCTL_H */
