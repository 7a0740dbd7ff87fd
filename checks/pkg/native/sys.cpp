// SysPkgTest: the packages of the card system, memory and pool calls.
#include "pkg/native/native.hpp"
#include "zv_sys_api.h"

namespace {

class SysPkgTest
    : public quil::checks::NativeTest<quil::pkg::host::sys_request, quil::pkg::device::sys_response,
                                      quil::pkg::device::sys_request, quil::pkg::host::sys_response> {
protected:
    SysPkgTest() : NativeTest(quil::pkg::native::module::SYS) {}
};

#define SYS_CASE(NAME, ARGS, REPLY, OPTS) QUIL_NATIVE_CASE(SysPkgTest, SYS_API, NAME, ARGS, REPLY, OPTS)

// name, request arguments, reply arguments after the status, options
SYS_CASE(ZV_SYS_Init, (), (), ())
SYS_CASE(ZV_SYS_Deinit, (), (), ())
SYS_CASE(ZV_SYS_MemGetPartitionInfo, (QUIL_R(ZV_CMM_PARTITION_INFO_T, CmmPartitionInf)), (QUIL_OUT(0)), ())
SYS_CASE(ZV_SYS_MemQueryStatus, (QUIL_R(ZV_CMM_STATUS_T, CmmStatus)), (QUIL_OUT(0)), ())
SYS_CASE(ZV_SYS_Link, (QUIL_R(ZV_MOD_INFO_T, Src), QUIL_R(ZV_MOD_INFO_T, Dest)), (), ())
SYS_CASE(ZV_SYS_UnLink, (QUIL_R(ZV_MOD_INFO_T, Src), QUIL_R(ZV_MOD_INFO_T, Dest)), (), ())
// the source is compared before the destination, which the request carries first
SYS_CASE(ZV_SYS_GetLinkByDest, (QUIL_R(ZV_MOD_INFO_T, Dest), QUIL_R(ZV_MOD_INFO_T, Src)), (QUIL_OUT(1)), ({1, 0}))
SYS_CASE(ZV_SYS_GetLinkBySrc, (QUIL_R(ZV_MOD_INFO_T, Src), QUIL_R(ZV_LINK_DEST_T, LinkDest)), (QUIL_OUT(1)), ())
SYS_CASE(ZV_POOL_SetConfig, (QUIL_R(ZV_POOL_FLOORPLAN_T, PoolFloorPlan)), (), ())
SYS_CASE(ZV_POOL_GetConfig, (QUIL_R(ZV_POOL_FLOORPLAN_T, PoolFloorPlan)), (QUIL_OUT(0)), ())
SYS_CASE(ZV_POOL_Init, (), (), ())
SYS_CASE(ZV_POOL_Exit, (), (), ())
SYS_CASE(ZV_POOL_CreatePool, (QUIL_R(ZV_POOL_CONFIG_T, PoolConfig)), (), ())
SYS_CASE(ZV_POOL_DestroyPool, (QUIL_V(ZV_POOL, PoolId)), (), ())
SYS_CASE(ZV_POOL_ReleaseBlock, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_PhysAddr2Handle, (QUIL_V(ZV_U64, PhysAddr)), (), ())
SYS_CASE(ZV_POOL_Handle2PhysAddr, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_Handle2MetaPhysAddr, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_Handle2PoolId, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_Handle2BlkSize, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_MmapPool, (QUIL_V(ZV_POOL, PoolId)), (), ())
SYS_CASE(ZV_POOL_MunmapPool, (QUIL_V(ZV_POOL, PoolId)), (), ())
SYS_CASE(ZV_POOL_GetBlockVirAddr, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_GetMetaVirAddr, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_IncreaseRefCnt, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_POOL_DecreaseRefCnt, (QUIL_V(ZV_BLK, BlockId)), (), ())
SYS_CASE(ZV_SYS_GetCurPTS, (QUIL_V(ZV_U64, u64CurPTS)), (QUIL_OUT(0)), ())
SYS_CASE(ZV_SYS_InitPTSBase, (QUIL_V(ZV_U64, u64PTSBase)), (), ())
SYS_CASE(ZV_SYS_SyncPTS, (QUIL_V(ZV_U64, u64PTSBase)), (), ())
SYS_CASE(ZV_SYS_GetChipType, (), (), ())
SYS_CASE(ZV_SYS_SetLogLevel, (QUIL_V(ZV_LOG_LEVEL_E, target)), (), ())
SYS_CASE(ZV_SYS_SetLogTarget, (QUIL_V(ZV_LOG_TARGET_E, target)), (), ())
SYS_CASE(ZV_SYS_EnableTimestamp, (QUIL_V(ZV_BOOL, enable)), (), ())
SYS_CASE(ZV_SYS_Sleep, (), (), ())
SYS_CASE(ZV_SYS_WakeLock, (QUIL_V(ZV_MOD_ID_E, ModId)), (), ())
SYS_CASE(ZV_SYS_WakeUnlock, (QUIL_V(ZV_MOD_ID_E, ModId)), (), ())
SYS_CASE(ZV_SYS_UnregisterEventCb, (QUIL_V(ZV_MOD_ID_E, ModId)), (), ())

}  // namespace
