/*
 * The card system library libzv_sys: logging, library start, contiguous memory, pools, links,
 * FIFO status, time stamps, sleeping and per-module heap accounting.
 *
 * Every call returns 0 on success or an error code, except the mapping, allocation and lookup
 * calls, which return the address, handle or value itself (null, 0 or ZV_INVALID_POOLID on
 * failure).
 */
#ifndef ZV_SYS_API_H
#define ZV_SYS_API_H

#include <stdarg.h>

#include "zv_global_type.h"
#include "zv_pool_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZV_PRINTF_CHECK(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define ZV_PRINTF_CHECK(fmt_index, first_arg)
#endif

/* ---- error codes ---- */

/* Contiguous memory. */
#define ZV_ERR_SYS_MEM_ILLEGAL_PARAM 0x800B000A
#define ZV_ERR_SYS_MEM_NULL_PTR 0x800B000B
#define ZV_ERR_SYS_MEM_NOT_READY 0x800B0010
#define ZV_ERR_SYS_MEM_NO_MEM 0x800B0018
#define ZV_ERR_SYS_MEM_MAP 0x800B0080
#define ZV_ERR_SYS_MEM_UNMAP 0x800B0081
#define ZV_ERR_SYS_MEM_FREE 0x800B0082
/* Pools. */
#define ZV_ERR_SYS_POOL_ILLEGAL_PARAM 0x800B010A
#define ZV_ERR_SYS_POOL_NULL_PTR 0x800B010B
#define ZV_ERR_SYS_POOL_NOT_READY 0x800B0110
#define ZV_ERR_SYS_POOL_NO_MEM 0x800B0118
/* Time stamps. */
#define ZV_ERR_SYS_PTS_ILLEGAL_PARAM 0x800B020A
#define ZV_ERR_SYS_PTS_NULL_PTR 0x800B020B
#define ZV_ERR_SYS_PTS_NOT_READY 0x800B0210
/* Links. */
#define ZV_ERR_SYS_LNK_NULL_PTR 0x800B030B
#define ZV_ERR_SYS_LNK_NOT_READY 0x800B0310
/* Chip type and unsupported calls. */
#define ZV_ERR_SYS_CHIP_OPEN 0x800B0410
#define ZV_ERR_SYS_NOT_SUPPORT 0x800B0415
#define ZV_ERR_SYS_CHIP_MAP 0x800B0418

/* ---- logging ---- */

typedef enum {
    SYS_LOG_MIN = -1,
    SYS_LOG_EMERGENCY = 0,
    SYS_LOG_ALERT = 1,
    SYS_LOG_CRITICAL = 2,
    SYS_LOG_ERROR = 3,
    SYS_LOG_WARN = 4,
    SYS_LOG_NOTICE = 5,
    SYS_LOG_INFO = 6,
    SYS_LOG_DEBUG = 7,
    SYS_LOG_MAX = 8
} ZV_LOG_LEVEL_E;

typedef enum {
    SYS_LOG_TARGET_MIN = 0,
    SYS_LOG_TARGET_STDERR = 1, /* standard error, through a ring drained by a console thread */
    SYS_LOG_TARGET_SYSLOG = 2, /* a record on the card's log socket */
    SYS_LOG_TARGET_NULL = 3,   /* nothing is written */
    SYS_LOG_TARGET_MAX = 4
} ZV_LOG_TARGET_E;

ZV_VOID ZV_SYS_LogOpen(ZV_VOID);
ZV_S32 ZV_SYS_LogClose(ZV_VOID);
/* One line of module `modId` (1 and above) at `level` (0 to 7); the caller's format carries the
 * newline. */
ZV_VOID ZV_SYS_LogOutput_Ex(ZV_S32 target, ZV_S32 level, const ZV_CHAR *tag, ZV_S32 modId, const ZV_CHAR *format,
                            va_list args) ZV_PRINTF_CHECK(5, 0);
ZV_VOID ZV_SYS_LogOutput(ZV_S32 target, ZV_S32 level, const ZV_CHAR *format, va_list args) ZV_PRINTF_CHECK(3, 0);
ZV_VOID ZV_SYS_LogPrint(ZV_S32 level, const ZV_CHAR *format, ...) ZV_PRINTF_CHECK(2, 3);
ZV_VOID ZV_SYS_LogPrint_Ex(ZV_S32 level, const ZV_CHAR *tag, ZV_S32 modId, const ZV_CHAR *format, ...)
    ZV_PRINTF_CHECK(4, 5);
ZV_S32 ZV_SYS_EnableTimestamp(ZV_BOOL enable);
ZV_S32 ZV_SYS_SetLogTarget(ZV_LOG_TARGET_E target);
ZV_S32 ZV_SYS_SetLogLevel(ZV_LOG_LEVEL_E level);

/* ---- library start, chip type, unsupported calls ---- */

ZV_S32 ZV_SYS_Init(ZV_VOID);
ZV_S32 ZV_SYS_Deinit(ZV_VOID);
ZV_U32 ZV_SYS_GetChipType(ZV_VOID);

typedef ZV_S32 (*ZV_SYS_EVENT_CALLBACK)(ZV_U32 event, ZV_VOID *data);

ZV_S32 ZV_SYS_Sleep(ZV_VOID);
ZV_S32 ZV_SYS_WakeLock(ZV_MOD_ID_E module);
ZV_S32 ZV_SYS_WakeUnlock(ZV_MOD_ID_E module);
ZV_S32 ZV_SYS_RegisterEventCb(ZV_SYS_EVENT_CALLBACK callback, ZV_VOID *data);
ZV_S32 ZV_SYS_UnregisterEventCb(ZV_SYS_EVENT_CALLBACK callback);

/* ---- contiguous memory ---- */

#define ZV_CMM_PARTITION_NAME_LEN 32
#define ZV_CMM_MAX_PARTITION_CNT 16

/* Memory types of the block lookups. */
#define ZV_MEM_TYPE_CACHED 2
#define ZV_MEM_TYPE_NONCACHED 4

typedef struct {
    ZV_U64 PhysAddr;
    ZV_U32 SizeKB;
    ZV_S8 Name[ZV_CMM_PARTITION_NAME_LEN];
} ZV_PARTITION_INFO_T;

typedef struct {
    ZV_U32 PartitionCnt;
    ZV_PARTITION_INFO_T PartitionInfo[ZV_CMM_MAX_PARTITION_CNT];
} ZV_CMM_PARTITION_INFO_T;

typedef struct {
    ZV_U32 TotalSize;  /* KiB */
    ZV_U32 RemainSize; /* KiB */
    ZV_U32 BlockCnt;
    ZV_CMM_PARTITION_INFO_T Partition;
} ZV_CMM_STATUS_T;

ZV_S32 ZV_SYS_MemAlloc(ZV_U64 *phyaddr, ZV_VOID **pviraddr, ZV_U32 size, ZV_U32 align, const ZV_S8 *token);
ZV_S32 ZV_SYS_MemAllocCached(ZV_U64 *phyaddr, ZV_VOID **pviraddr, ZV_U32 size, ZV_U32 align, const ZV_S8 *token);
ZV_S32 ZV_SYS_MemAllocAlign(ZV_U64 *phyaddr, ZV_VOID **pviraddr, ZV_U32 size, ZV_U32 align, const ZV_S8 *token);
ZV_S32 ZV_SYS_MemAllocCachedAlign(ZV_U64 *phyaddr, ZV_VOID **pviraddr, ZV_U32 size, ZV_U32 align,
                                  const ZV_S8 *token);
ZV_S32 ZV_SYS_MemFree(ZV_U64 phyaddr, ZV_VOID *pviraddr);
ZV_VOID *ZV_SYS_Mmap(ZV_U64 phyaddr, ZV_U32 size);
ZV_VOID *ZV_SYS_MmapCache(ZV_U64 phyaddr, ZV_U32 size);
ZV_VOID *ZV_SYS_MmapFast(ZV_U64 phyaddr, ZV_U32 size);
ZV_VOID *ZV_SYS_MmapCacheFast(ZV_U64 phyaddr, ZV_U32 size);
ZV_S32 ZV_SYS_Munmap(ZV_VOID *pviraddr, ZV_U32 size);
ZV_S32 ZV_SYS_MflushCache(ZV_U64 phyaddr, ZV_VOID *pviraddr, ZV_U32 size);
ZV_S32 ZV_SYS_MinvalidateCache(ZV_U64 phyaddr, ZV_VOID *pviraddr, ZV_U32 size);
ZV_S32 ZV_SYS_MemGetBlockInfoByPhy(ZV_U64 phyaddr, ZV_S32 *pmemType, ZV_VOID **pviraddr, ZV_U32 *pblockSize);
ZV_S32 ZV_SYS_MemGetBlockInfoByVirt(ZV_VOID *pviraddr, ZV_U64 *phyaddr, ZV_S32 *pmemType);
ZV_S32 ZV_SYS_MemGetPartitionInfo(ZV_CMM_PARTITION_INFO_T *pmem);
ZV_S32 ZV_SYS_MemSetConfig(const ZV_MOD_INFO_T *pModInfo, const ZV_S8 *pPartitionName);
ZV_S32 ZV_SYS_MemGetConfig(const ZV_MOD_INFO_T *pModInfo, ZV_S8 *pPartitionName);
ZV_S32 ZV_SYS_MemSetParam(const ZV_MOD_INFO_T *pModInfo, const ZV_S8 *pPartitionName, ZV_U8 type);
ZV_S32 ZV_SYS_MemGetParam(const ZV_MOD_INFO_T *pModInfo, ZV_S8 *pPartitionName, ZV_U8 type);
ZV_S32 ZV_SYS_MemQueryStatus(ZV_CMM_STATUS_T *pstMemStatus);
/* 0 when [PhyAddr, PhyAddr + Size) lies wholly inside card memory this process holds: a block it
 * allocated, a pool block it took or was handed and has not released, or a block of a pool it
 * created (addresses inside a block included); else ZV_ERR_SYS_MEM_ILLEGAL_PARAM. */
ZV_S32 ZV_SYS_MemCheckHeld(ZV_U64 PhyAddr, ZV_U64 Size);

/* ---- links and FIFO status ---- */

typedef struct {
    ZV_MOD_INFO_T stDestMod;
    ZV_U32 u32Status; /* 0 to 3, the destination module's own FIFO state */
} sys_fifo_status_entry;

typedef struct {
    sys_fifo_status_entry astEntry[ZV_LINK_DEST_MAXNUM];
    ZV_U32 u32Count;
} sys_fifo_status_result;

ZV_S32 ZV_SYS_Link(const ZV_MOD_INFO_T *pSrc, const ZV_MOD_INFO_T *pDest);
ZV_S32 ZV_SYS_UnLink(const ZV_MOD_INFO_T *pSrc, const ZV_MOD_INFO_T *pDest);
ZV_S32 ZV_SYS_GetLinkByDest(const ZV_MOD_INFO_T *pDest, ZV_MOD_INFO_T *pSrc);
ZV_S32 ZV_SYS_GetLinkBySrc(const ZV_MOD_INFO_T *pSrc, ZV_LINK_DEST_T *pLinkDest);
ZV_S32 ZV_SYS_QueryFifoStatus(const ZV_MOD_INFO_T *pSrc, sys_fifo_status_result *pStatus);

/* ---- time stamps and sleeping ---- */

ZV_S32 ZV_SYS_GetCurPTS(ZV_U64 *pu64CurPTS);
ZV_S32 ZV_SYS_InitPTSBase(ZV_U64 u64PTSBase);
ZV_S32 ZV_SYS_SyncPTS(ZV_U64 u64PTSBase);
ZV_S32 ZV_SYS_AllocPTSBuffer(const ZV_MOD_INFO_T *pModInfo, ZV_U32 u32BufNum);
ZV_S32 ZV_SYS_FreePTSBuffer(const ZV_MOD_INFO_T *pModInfo);
ZV_S32 ZV_SYS_RecordPTS(const ZV_MOD_INFO_T *pModInfo, ZV_U64 u64FrameId, ZV_U64 u64SeqNum, ZV_U32 u32BlockId,
                        ZV_U32 u32Index, ZV_U64 u64TimeStamp);
ZV_S32 ZV_SYS_DumpAllPTSBuffer(ZV_VOID);
ZV_S32 ZV_SYS_Usleep(ZV_U64 u64Us);
ZV_S32 ZV_SYS_Msleep(ZV_U64 u64Ms);

/* ---- pools ---- */

ZV_S32 ZV_POOL_SetConfig(const ZV_POOL_FLOORPLAN_T *pPoolFloorPlan);
ZV_S32 ZV_POOL_GetConfig(ZV_POOL_FLOORPLAN_T *pPoolFloorPlan);
ZV_S32 ZV_POOL_Init(ZV_VOID);
ZV_S32 ZV_POOL_Exit(ZV_VOID);
ZV_POOL ZV_POOL_CreatePool(const ZV_POOL_CONFIG_T *pPoolConfig);
ZV_S32 ZV_POOL_DestroyPool(ZV_POOL PoolId);
ZV_S32 ZV_POOL_DelayDestroyPool_Inter(ZV_POOL PoolId);
ZV_BLK ZV_POOL_GetBlock(ZV_POOL PoolId, ZV_U64 BlkSize, const ZV_S8 *pPartitionName);
ZV_BLK ZV_POOL_GetBlock_Inter(ZV_POOL PoolId, ZV_U64 BlkSize, const ZV_S8 *pPartitionName, ZV_MOD_ID_E ModId);
ZV_S32 ZV_POOL_ReleaseBlock(ZV_BLK BlockId);
ZV_S32 ZV_POOL_ReleaseBlock_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId);
ZV_BLK ZV_POOL_PhysAddr2Handle(ZV_U64 PhysAddr);
/* The taken pool block that contains PhysAddr (any address inside it, where
 * ZV_POOL_PhysAddr2Handle matches only a block's start), with its start and size when the pointers
 * are not null; 0 when none. */
ZV_BLK ZV_POOL_BlockOfPhysAddr(ZV_U64 PhysAddr, ZV_U64 *pBlkPhysAddr, ZV_U64 *pBlkSize);
ZV_U64 ZV_POOL_Handle2PhysAddr(ZV_BLK BlockId);
ZV_U64 ZV_POOL_Handle2MetaPhysAddr(ZV_BLK BlockId);
ZV_POOL ZV_POOL_Handle2PoolId(ZV_BLK BlockId);
ZV_U64 ZV_POOL_Handle2BlkSize(ZV_BLK BlockId);
ZV_S32 ZV_POOL_MmapPool(ZV_POOL PoolId);
ZV_S32 ZV_POOL_MunmapPool(ZV_POOL PoolId);
ZV_VOID *ZV_POOL_GetBlockVirAddr(ZV_BLK BlockId);
ZV_VOID *ZV_POOL_GetMetaVirAddr(ZV_BLK BlockId);
ZV_S32 ZV_POOL_IncreaseRefCnt(ZV_BLK BlockId);
ZV_S32 ZV_POOL_DecreaseRefCnt(ZV_BLK BlockId);
ZV_S32 ZV_POOL_IncreaseRefCnt_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId);
ZV_S32 ZV_POOL_DecreaseRefCnt_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId);
ZV_S32 ZV_POOL_CheckRefCnt(ZV_BLK BlockId, ZV_S32 *pRefCnt);
ZV_S32 ZV_POOL_RecordTimeStamp(ZV_BLK BlockId, ZV_U32 u32Index);
ZV_S32 ZV_POOL_RecordTimeStampEx(ZV_BLK BlockId, ZV_U32 u32Index, ZV_U64 u64TimeStamp);
ZV_S32 ZV_POOL_RecordTimeStamp_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId, ZV_U32 u32Index);
ZV_S32 ZV_POOL_RecordTimeStampEx_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId, ZV_U32 u32Index, ZV_U64 u64TimeStamp);
ZV_S32 ZV_POOL_ClearTimeStamp(ZV_BLK BlockId);
ZV_S32 ZV_POOL_ClearTimeStamp_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId);
ZV_S32 ZV_POOL_DumpTimeStamp(ZV_BLK BlockId);
ZV_S32 ZV_POOL_QueryTimeStamp_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId, ZV_U32 u32Index, ZV_U64 *pu64TimeStamp);
ZV_S32 ZV_POOL_GetPoolInfo(ZV_POOL PoolId, ZV_POOL_INFO_T *pstPoolInfo);

/* ---- per-module heap accounting ---- */

/* One live allocation of a module, as listed by ZV_OS_MEM_ModNodesGet. */
typedef struct {
    ZV_U32 u32ModId;
    ZV_U32 u32Size;
} ZV_OS_MEM_NODE_T;

ZV_S32 ZV_OS_MEM_Init(ZV_VOID);
ZV_VOID ZV_OS_MEM_DeInit(ZV_VOID);
/* Only the low byte of a module id counts. */
ZV_VOID *ZV_OS_MEM_Malloc(ZV_U32 nId, ZV_U64 size);
ZV_VOID *ZV_OS_MEM_Calloc(ZV_U32 nId, ZV_U64 count, ZV_U64 size);
ZV_VOID ZV_OS_MEM_Free(ZV_U32 nId, ZV_VOID *pointer);
ZV_U32 ZV_OS_MEM_ModNodesGet(ZV_U32 nId, ZV_OS_MEM_NODE_T *pNodes, ZV_U32 capacity);

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_LOG_LEVEL_E) == 4 && sizeof(ZV_LOG_TARGET_E) == 4, "log enums are 4 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_PARTITION_INFO_T) == 48, "ZV_PARTITION_INFO_T is 48 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_CMM_PARTITION_INFO_T) == 776, "ZV_CMM_PARTITION_INFO_T is 776 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_CMM_PARTITION_INFO_T, PartitionInfo) == 8, "partitions at 8");
ZV_STATIC_ASSERT(sizeof(ZV_CMM_STATUS_T) == 792, "ZV_CMM_STATUS_T is 792 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_CMM_STATUS_T, Partition) == 16, "partition table at 16");
ZV_STATIC_ASSERT(sizeof(sys_fifo_status_result) == 100, "sys_fifo_status_result is 100 bytes");
ZV_STATIC_ASSERT(offsetof(sys_fifo_status_result, u32Count) == 96, "count at 96");
ZV_STATIC_ASSERT(sizeof(ZV_OS_MEM_NODE_T) == 8, "ZV_OS_MEM_NODE_T is 8 bytes");

#endif /* ZV_SYS_API_H */
