/*
 * The host system and pool proxy libquil_sys: the card system library's memory, mapping, link,
 * time-stamp, log, power and pool calls (ZV_SYS_*, ZV_POOL_*, header/external/zv_sys_api.h)
 * called from a host process as QUIL_SYS_* and QUIL_POOL_*, with the card functions' arguments.
 * Each call runs on the card of the calling thread's current runtime context and waits for the
 * card's answer.
 *
 * Results: the card function's result unchanged, or a code of the proxy: 0x81300002 a null
 * pointer argument, 0x81300004 a call that cannot cross the link (event callbacks), 0x81300008
 * the request could not be built, 0x81300009 the reply could not be read, or a runtime code.
 * Calls that answer a value (an address, a handle, a pool id, a size) answer its invalid value
 * (null or 0, a handle of 0, pool id 0xFFFFFFFF) when the call could not be made.
 *
 * Virtual addresses are the card worker's and mean nothing on the host: they are only handed
 * back to the card (QUIL_SYS_MemFree, QUIL_SYS_Munmap, the block queries).
 */
#ifndef QUIL_SYS_API_H
#define QUIL_SYS_API_H

#include "quil_base.h"
#include "zv_sys_api.h"

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API ZV_S32 QUIL_SYS_Init(ZV_VOID);
QUIL_API ZV_S32 QUIL_SYS_Deinit(ZV_VOID);
/* pviraddr may be null: a physical block alone. */
QUIL_API ZV_S32 QUIL_SYS_MemAlloc(ZV_U64 *phyaddr, ZV_VOID **pviraddr, ZV_U32 size, ZV_U32 align, const ZV_S8 *token);
QUIL_API ZV_S32 QUIL_SYS_MemAllocCached(ZV_U64 *phyaddr, ZV_VOID **pviraddr, ZV_U32 size, ZV_U32 align,
                                        const ZV_S8 *token);
QUIL_API ZV_S32 QUIL_SYS_MemFree(ZV_U64 phyaddr, ZV_VOID *pviraddr);
QUIL_API ZV_VOID *QUIL_SYS_Mmap(ZV_U64 phyaddr, ZV_U32 size);
QUIL_API ZV_VOID *QUIL_SYS_MmapCache(ZV_U64 phyaddr, ZV_U32 size);
QUIL_API ZV_VOID *QUIL_SYS_MmapFast(ZV_U64 phyaddr, ZV_U32 size);
QUIL_API ZV_VOID *QUIL_SYS_MmapCacheFast(ZV_U64 phyaddr, ZV_U32 size);
QUIL_API ZV_S32 QUIL_SYS_Munmap(ZV_VOID *pviraddr, ZV_U32 size);
QUIL_API ZV_S32 QUIL_SYS_MflushCache(ZV_U64 phyaddr, ZV_VOID *pviraddr, ZV_U32 size);
QUIL_API ZV_S32 QUIL_SYS_MinvalidateCache(ZV_U64 phyaddr, ZV_VOID *pviraddr, ZV_U32 size);
QUIL_API ZV_S32 QUIL_SYS_MemGetBlockInfoByPhy(ZV_U64 phyaddr, ZV_S32 *pmemType, ZV_VOID **pviraddr,
                                              ZV_U32 *pblockSize);
QUIL_API ZV_S32 QUIL_SYS_MemGetBlockInfoByVirt(ZV_VOID *pviraddr, ZV_U64 *phyaddr, ZV_S32 *pmemType);
QUIL_API ZV_S32 QUIL_SYS_MemGetPartitionInfo(ZV_CMM_PARTITION_INFO_T *pmem);
QUIL_API ZV_S32 QUIL_SYS_MemSetConfig(const ZV_MOD_INFO_T *pModInfo, const ZV_S8 *pPartitionName);
/* pPartitionName: room for ZV_CMM_PARTITION_NAME_LEN bytes. */
QUIL_API ZV_S32 QUIL_SYS_MemGetConfig(const ZV_MOD_INFO_T *pModInfo, ZV_S8 *pPartitionName);
QUIL_API ZV_S32 QUIL_SYS_MemQueryStatus(ZV_CMM_STATUS_T *pstMemStatus);

QUIL_API ZV_S32 QUIL_SYS_Link(const ZV_MOD_INFO_T *pSrc, const ZV_MOD_INFO_T *pDest);
QUIL_API ZV_S32 QUIL_SYS_UnLink(const ZV_MOD_INFO_T *pSrc, const ZV_MOD_INFO_T *pDest);
QUIL_API ZV_S32 QUIL_SYS_GetLinkByDest(const ZV_MOD_INFO_T *pDest, ZV_MOD_INFO_T *pSrc);
QUIL_API ZV_S32 QUIL_SYS_GetLinkBySrc(const ZV_MOD_INFO_T *pSrc, ZV_LINK_DEST_T *pLinkDest);

QUIL_API ZV_S32 QUIL_POOL_SetConfig(const ZV_POOL_FLOORPLAN_T *pPoolFloorPlan);
QUIL_API ZV_S32 QUIL_POOL_GetConfig(ZV_POOL_FLOORPLAN_T *pPoolFloorPlan);
QUIL_API ZV_S32 QUIL_POOL_Init(ZV_VOID);
QUIL_API ZV_S32 QUIL_POOL_Exit(ZV_VOID);
QUIL_API ZV_POOL QUIL_POOL_CreatePool(const ZV_POOL_CONFIG_T *pPoolConfig);
QUIL_API ZV_S32 QUIL_POOL_DestroyPool(ZV_POOL PoolId);
/* pPartitionName may be null. */
QUIL_API ZV_BLK QUIL_POOL_GetBlock(ZV_POOL PoolId, ZV_U64 BlkSize, const ZV_S8 *pPartitionName);
QUIL_API ZV_S32 QUIL_POOL_ReleaseBlock(ZV_BLK BlockId);
QUIL_API ZV_BLK QUIL_POOL_PhysAddr2Handle(ZV_U64 PhysAddr);
QUIL_API ZV_U64 QUIL_POOL_Handle2PhysAddr(ZV_BLK BlockId);
QUIL_API ZV_U64 QUIL_POOL_Handle2MetaPhysAddr(ZV_BLK BlockId);
QUIL_API ZV_POOL QUIL_POOL_Handle2PoolId(ZV_BLK BlockId);
QUIL_API ZV_U64 QUIL_POOL_Handle2BlkSize(ZV_BLK BlockId);
QUIL_API ZV_S32 QUIL_POOL_MmapPool(ZV_POOL PoolId);
QUIL_API ZV_S32 QUIL_POOL_MunmapPool(ZV_POOL PoolId);
QUIL_API ZV_VOID *QUIL_POOL_GetBlockVirAddr(ZV_BLK BlockId);
QUIL_API ZV_VOID *QUIL_POOL_GetMetaVirAddr(ZV_BLK BlockId);
QUIL_API ZV_S32 QUIL_POOL_IncreaseRefCnt(ZV_BLK BlockId);
QUIL_API ZV_S32 QUIL_POOL_DecreaseRefCnt(ZV_BLK BlockId);

QUIL_API ZV_S32 QUIL_SYS_GetCurPTS(ZV_U64 *pu64CurPTS);
QUIL_API ZV_S32 QUIL_SYS_InitPTSBase(ZV_U64 u64PTSBase);
QUIL_API ZV_S32 QUIL_SYS_SyncPTS(ZV_U64 u64PTSBase);
QUIL_API ZV_U32 QUIL_SYS_GetChipType(ZV_VOID);
QUIL_API ZV_S32 QUIL_SYS_SetLogLevel(ZV_LOG_LEVEL_E level);
QUIL_API ZV_S32 QUIL_SYS_SetLogTarget(ZV_LOG_TARGET_E target);
QUIL_API ZV_S32 QUIL_SYS_EnableTimestamp(ZV_BOOL enable);
QUIL_API ZV_S32 QUIL_SYS_Sleep(ZV_VOID);
QUIL_API ZV_S32 QUIL_SYS_WakeLock(ZV_MOD_ID_E module);
QUIL_API ZV_S32 QUIL_SYS_WakeUnlock(ZV_MOD_ID_E module);
/* A host function cannot be called by the card: 0x81300004. */
QUIL_API ZV_S32 QUIL_SYS_RegisterEventCb(ZV_SYS_EVENT_CALLBACK callback, ZV_VOID *data);
QUIL_API ZV_S32 QUIL_SYS_UnregisterEventCb(ZV_SYS_EVENT_CALLBACK callback);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_SYS_API_H */
