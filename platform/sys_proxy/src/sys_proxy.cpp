// libquil_sys: the card system and pool calls from a host process, one native call of module SYS
// each, with the element lists the worker's system rows read and answer.
#include <cstring>
#include <tuple>

#include "native.hpp"
#include "native/modules.hpp"
#include "quil_sys_api.h"

namespace {

namespace proxy = quil::proxy;
using API = quil::pkg::native::SYS_API;
using quil::proxy::address;
using quil::proxy::blob;

class sys : public proxy::native<quil::pkg::host::sys_request, quil::pkg::host::sys_response> {
public:
    static constexpr quil::pkg::native::module module_number = quil::pkg::native::module::SYS;
    sys() : native(module_number) {}
};

constexpr const char* tag = "sys";
const std::tuple<> none{};

// A status export; null pointers among `p` are refused.
template <class F, class... P>
ZV_S32 status(const char* fn, int line, F&& body, const P*... p) {
    return proxy::exported<sys>(tag, fn, line, std::forward<F>(body), p...);
}
// An export answering a value; `failed` when it could not be had.
template <class V, class F, class... P>
V value(const char* fn, int line, V failed, F&& body, const P*... p) {
    return proxy::exported_value<sys, V>(tag, fn, line, failed, std::forward<F>(body), p...);
}

ZV_VOID* as_pointer(uint64_t v) { return reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(v)); }

ZV_VOID* map(const char* fn, int line, API api, ZV_U64 phys, ZV_U32 size) {
    return as_pointer(value<uint64_t>(fn, line, 0, [&](sys& s) { return s.value_call<uint64_t>(api, 0, phys, size); }));
}

template <class V, class In>
V convert(const char* fn, int line, API api, V failed, In in) {
    return value<V>(fn, line, failed, [&](sys& s) { return s.value_call<V>(api, failed, in); });
}

template <class In>
ZV_S32 simple(const char* fn, int line, API api, In in) {
    return status(fn, line, [&](sys& s) { return s.call(api, -1, none, in); });
}
ZV_S32 simple(const char* fn, int line, API api) {
    return status(fn, line, [&](sys& s) { return s.call(api, -1, none); });
}

quil::pkg::uint8_array text(const ZV_S8* s) {
    return blob(s, s ? std::strlen(reinterpret_cast<const char*>(s)) : 0);
}

}  // namespace

extern "C" {

ZV_S32 QUIL_SYS_Init(ZV_VOID) { return simple(__func__, __LINE__, API::ZV_SYS_Init); }
ZV_S32 QUIL_SYS_Deinit(ZV_VOID) { return simple(__func__, __LINE__, API::ZV_SYS_Deinit); }

ZV_S32 QUIL_SYS_MemAlloc(ZV_U64* phyaddr, ZV_VOID** pviraddr, ZV_U32 size, ZV_U32 align, const ZV_S8* token) {
    return status(__func__, __LINE__, [&](sys& s) {
        uint64_t virt = 0;
        const uint64_t wanted = pviraddr ? 1 : 0;
        ZV_S32 rc = s.call(API::ZV_SYS_MemAlloc, -1, std::make_tuple(phyaddr, &virt), wanted, size, align, text(token));
        if (pviraddr)
            *pviraddr = as_pointer(virt);
        return rc;
    }, phyaddr);
}

ZV_S32 QUIL_SYS_MemAllocCached(ZV_U64* phyaddr, ZV_VOID** pviraddr, ZV_U32 size, ZV_U32 align, const ZV_S8* token) {
    return status(__func__, __LINE__, [&](sys& s) {
        uint64_t virt = 0;
        ZV_S32 rc = s.call(API::ZV_SYS_MemAllocCached, -1, std::make_tuple(phyaddr, &virt), size, align, text(token));
        *pviraddr = as_pointer(virt);
        return rc;
    }, phyaddr, pviraddr);
}

ZV_S32 QUIL_SYS_MemFree(ZV_U64 phyaddr, ZV_VOID* pviraddr) {
    return status(__func__, __LINE__, [&](sys& s) { return s.call(API::ZV_SYS_MemFree, -1, none, phyaddr, address(pviraddr)); });
}

ZV_VOID* QUIL_SYS_Mmap(ZV_U64 phyaddr, ZV_U32 size) { return map(__func__, __LINE__, API::ZV_SYS_Mmap, phyaddr, size); }
ZV_VOID* QUIL_SYS_MmapCache(ZV_U64 phyaddr, ZV_U32 size) {
    return map(__func__, __LINE__, API::ZV_SYS_MmapCache, phyaddr, size);
}
ZV_VOID* QUIL_SYS_MmapFast(ZV_U64 phyaddr, ZV_U32 size) {
    return map(__func__, __LINE__, API::ZV_SYS_MmapFast, phyaddr, size);
}
ZV_VOID* QUIL_SYS_MmapCacheFast(ZV_U64 phyaddr, ZV_U32 size) {
    return map(__func__, __LINE__, API::ZV_SYS_MmapCacheFast, phyaddr, size);
}

ZV_S32 QUIL_SYS_Munmap(ZV_VOID* pviraddr, ZV_U32 size) {
    return status(__func__, __LINE__, [&](sys& s) { return s.call(API::ZV_SYS_Munmap, -1, none, address(pviraddr), size); });
}

ZV_S32 QUIL_SYS_MflushCache(ZV_U64 phyaddr, ZV_VOID* pviraddr, ZV_U32 size) {
    return status(__func__, __LINE__,
                  [&](sys& s) { return s.call(API::ZV_SYS_MflushCache, -1, none, phyaddr, address(pviraddr), size); });
}

ZV_S32 QUIL_SYS_MinvalidateCache(ZV_U64 phyaddr, ZV_VOID* pviraddr, ZV_U32 size) {
    return status(__func__, __LINE__,
                  [&](sys& s) { return s.call(API::ZV_SYS_MinvalidateCache, -1, none, phyaddr, address(pviraddr), size); });
}

ZV_S32 QUIL_SYS_MemGetBlockInfoByPhy(ZV_U64 phyaddr, ZV_S32* pmemType, ZV_VOID** pviraddr, ZV_U32* pblockSize) {
    return status(__func__, __LINE__, [&](sys& s) {
        uint64_t virt = 0;
        ZV_S32 rc = s.call(API::ZV_SYS_MemGetBlockInfoByPhy, -1, std::make_tuple(pmemType, &virt, pblockSize), phyaddr);
        *pviraddr = as_pointer(virt);
        return rc;
    }, pmemType, pviraddr, pblockSize);
}

ZV_S32 QUIL_SYS_MemGetBlockInfoByVirt(ZV_VOID* pviraddr, ZV_U64* phyaddr, ZV_S32* pmemType) {
    return status(__func__, __LINE__, [&](sys& s) {
        return s.call(API::ZV_SYS_MemGetBlockInfoByVirt, -1, std::make_tuple(phyaddr, pmemType), address(pviraddr));
    }, phyaddr, pmemType);
}

ZV_S32 QUIL_SYS_MemGetPartitionInfo(ZV_CMM_PARTITION_INFO_T* pmem) {
    return status(__func__, __LINE__,
                  [&](sys& s) { return s.call(API::ZV_SYS_MemGetPartitionInfo, -1, std::make_tuple(pmem)); }, pmem);
}

ZV_S32 QUIL_SYS_MemSetConfig(const ZV_MOD_INFO_T* pModInfo, const ZV_S8* pPartitionName) {
    return status(__func__, __LINE__, [&](sys& s) {
        return s.call(API::ZV_SYS_MemSetConfig, -1, none, pModInfo, text(pPartitionName));
    }, pModInfo, pPartitionName);
}

ZV_S32 QUIL_SYS_MemGetConfig(const ZV_MOD_INFO_T* pModInfo, ZV_S8* pPartitionName) {
    return status(__func__, __LINE__, [&](sys& s) {
        quil::pkg::uint8_array name{};
        ZV_S32 rc = s.call(API::ZV_SYS_MemGetConfig, -1, std::make_tuple(&name), pModInfo);
        if (rc == proxy::proxy_error(sys::module_number, 0x09))
            return rc;
        const size_t n = name.size < ZV_CMM_PARTITION_NAME_LEN ? name.size : ZV_CMM_PARTITION_NAME_LEN;
        if (n)
            std::memcpy(pPartitionName, name.data, n);
        if (n < ZV_CMM_PARTITION_NAME_LEN)
            pPartitionName[n] = 0;
        return rc;
    }, pModInfo, pPartitionName);
}

ZV_S32 QUIL_SYS_MemQueryStatus(ZV_CMM_STATUS_T* pstMemStatus) {
    return status(__func__, __LINE__,
                  [&](sys& s) { return s.call(API::ZV_SYS_MemQueryStatus, -1, std::make_tuple(pstMemStatus)); },
                  pstMemStatus);
}

ZV_S32 QUIL_SYS_Link(const ZV_MOD_INFO_T* pSrc, const ZV_MOD_INFO_T* pDest) {
    return status(__func__, __LINE__, [&](sys& s) { return s.call(API::ZV_SYS_Link, -1, none, pSrc, pDest); }, pSrc, pDest);
}

ZV_S32 QUIL_SYS_UnLink(const ZV_MOD_INFO_T* pSrc, const ZV_MOD_INFO_T* pDest) {
    return status(__func__, __LINE__, [&](sys& s) { return s.call(API::ZV_SYS_UnLink, -1, none, pSrc, pDest); }, pSrc,
                  pDest);
}

ZV_S32 QUIL_SYS_GetLinkByDest(const ZV_MOD_INFO_T* pDest, ZV_MOD_INFO_T* pSrc) {
    return status(__func__, __LINE__,
                  [&](sys& s) { return s.call(API::ZV_SYS_GetLinkByDest, -1, std::make_tuple(pSrc), pDest); }, pDest,
                  pSrc);
}

ZV_S32 QUIL_SYS_GetLinkBySrc(const ZV_MOD_INFO_T* pSrc, ZV_LINK_DEST_T* pLinkDest) {
    return status(__func__, __LINE__,
                  [&](sys& s) { return s.call(API::ZV_SYS_GetLinkBySrc, -1, std::make_tuple(pLinkDest), pSrc); }, pSrc,
                  pLinkDest);
}

ZV_S32 QUIL_POOL_SetConfig(const ZV_POOL_FLOORPLAN_T* pPoolFloorPlan) {
    return status(__func__, __LINE__, [&](sys& s) { return s.call(API::ZV_POOL_SetConfig, -1, none, pPoolFloorPlan); },
                  pPoolFloorPlan);
}

ZV_S32 QUIL_POOL_GetConfig(ZV_POOL_FLOORPLAN_T* pPoolFloorPlan) {
    return status(__func__, __LINE__,
                  [&](sys& s) { return s.call(API::ZV_POOL_GetConfig, -1, std::make_tuple(pPoolFloorPlan)); },
                  pPoolFloorPlan);
}

ZV_S32 QUIL_POOL_Init(ZV_VOID) { return simple(__func__, __LINE__, API::ZV_POOL_Init); }
ZV_S32 QUIL_POOL_Exit(ZV_VOID) { return simple(__func__, __LINE__, API::ZV_POOL_Exit); }

ZV_POOL QUIL_POOL_CreatePool(const ZV_POOL_CONFIG_T* pPoolConfig) {
    return value<ZV_POOL>(__func__, __LINE__, ZV_INVALID_POOLID,
                          [&](sys& s) { return s.value_call<ZV_POOL>(API::ZV_POOL_CreatePool, ZV_INVALID_POOLID, pPoolConfig); },
                          pPoolConfig);
}

ZV_S32 QUIL_POOL_DestroyPool(ZV_POOL PoolId) { return simple(__func__, __LINE__, API::ZV_POOL_DestroyPool, PoolId); }

ZV_BLK QUIL_POOL_GetBlock(ZV_POOL PoolId, ZV_U64 BlkSize, const ZV_S8* pPartitionName) {
    return value<ZV_BLK>(__func__, __LINE__, 0, [&](sys& s) {
        return s.value_call<ZV_BLK>(API::ZV_POOL_GetBlock, 0, PoolId, BlkSize, text(pPartitionName));
    });
}

ZV_S32 QUIL_POOL_ReleaseBlock(ZV_BLK BlockId) { return simple(__func__, __LINE__, API::ZV_POOL_ReleaseBlock, BlockId); }
ZV_BLK QUIL_POOL_PhysAddr2Handle(ZV_U64 PhysAddr) {
    return convert<ZV_BLK>(__func__, __LINE__, API::ZV_POOL_PhysAddr2Handle, 0, PhysAddr);
}
ZV_U64 QUIL_POOL_Handle2PhysAddr(ZV_BLK BlockId) {
    return convert<ZV_U64>(__func__, __LINE__, API::ZV_POOL_Handle2PhysAddr, 0, BlockId);
}
ZV_U64 QUIL_POOL_Handle2MetaPhysAddr(ZV_BLK BlockId) {
    return convert<ZV_U64>(__func__, __LINE__, API::ZV_POOL_Handle2MetaPhysAddr, 0, BlockId);
}
ZV_POOL QUIL_POOL_Handle2PoolId(ZV_BLK BlockId) {
    return convert<ZV_POOL>(__func__, __LINE__, API::ZV_POOL_Handle2PoolId, ZV_INVALID_POOLID, BlockId);
}
ZV_U64 QUIL_POOL_Handle2BlkSize(ZV_BLK BlockId) {
    return convert<ZV_U64>(__func__, __LINE__, API::ZV_POOL_Handle2BlkSize, 0, BlockId);
}
ZV_S32 QUIL_POOL_MmapPool(ZV_POOL PoolId) { return simple(__func__, __LINE__, API::ZV_POOL_MmapPool, PoolId); }
ZV_S32 QUIL_POOL_MunmapPool(ZV_POOL PoolId) { return simple(__func__, __LINE__, API::ZV_POOL_MunmapPool, PoolId); }
ZV_VOID* QUIL_POOL_GetBlockVirAddr(ZV_BLK BlockId) {
    return as_pointer(convert<uint64_t>(__func__, __LINE__, API::ZV_POOL_GetBlockVirAddr, 0, BlockId));
}
ZV_VOID* QUIL_POOL_GetMetaVirAddr(ZV_BLK BlockId) {
    return as_pointer(convert<uint64_t>(__func__, __LINE__, API::ZV_POOL_GetMetaVirAddr, 0, BlockId));
}
ZV_S32 QUIL_POOL_IncreaseRefCnt(ZV_BLK BlockId) {
    return simple(__func__, __LINE__, API::ZV_POOL_IncreaseRefCnt, BlockId);
}
ZV_S32 QUIL_POOL_DecreaseRefCnt(ZV_BLK BlockId) {
    return simple(__func__, __LINE__, API::ZV_POOL_DecreaseRefCnt, BlockId);
}

ZV_S32 QUIL_SYS_GetCurPTS(ZV_U64* pu64CurPTS) {
    return status(__func__, __LINE__, [&](sys& s) { return s.call(API::ZV_SYS_GetCurPTS, -1, std::make_tuple(pu64CurPTS)); },
                  pu64CurPTS);
}
ZV_S32 QUIL_SYS_InitPTSBase(ZV_U64 u64PTSBase) { return simple(__func__, __LINE__, API::ZV_SYS_InitPTSBase, u64PTSBase); }
ZV_S32 QUIL_SYS_SyncPTS(ZV_U64 u64PTSBase) { return simple(__func__, __LINE__, API::ZV_SYS_SyncPTS, u64PTSBase); }

ZV_U32 QUIL_SYS_GetChipType(ZV_VOID) {
    return value<ZV_U32>(__func__, __LINE__, 0, [&](sys& s) { return s.value_call<ZV_U32>(API::ZV_SYS_GetChipType, 0); });
}

ZV_S32 QUIL_SYS_SetLogLevel(ZV_LOG_LEVEL_E level) { return simple(__func__, __LINE__, API::ZV_SYS_SetLogLevel, level); }
ZV_S32 QUIL_SYS_SetLogTarget(ZV_LOG_TARGET_E target) {
    return simple(__func__, __LINE__, API::ZV_SYS_SetLogTarget, target);
}
ZV_S32 QUIL_SYS_EnableTimestamp(ZV_BOOL enable) { return simple(__func__, __LINE__, API::ZV_SYS_EnableTimestamp, enable); }
ZV_S32 QUIL_SYS_Sleep(ZV_VOID) { return simple(__func__, __LINE__, API::ZV_SYS_Sleep); }
ZV_S32 QUIL_SYS_WakeLock(ZV_MOD_ID_E module) { return simple(__func__, __LINE__, API::ZV_SYS_WakeLock, module); }
ZV_S32 QUIL_SYS_WakeUnlock(ZV_MOD_ID_E module) { return simple(__func__, __LINE__, API::ZV_SYS_WakeUnlock, module); }

ZV_S32 QUIL_SYS_RegisterEventCb(ZV_SYS_EVENT_CALLBACK, ZV_VOID*) {
    return proxy::unsupported(sys::module_number, tag, __func__, __LINE__);
}
ZV_S32 QUIL_SYS_UnregisterEventCb(ZV_SYS_EVENT_CALLBACK) {
    return proxy::unsupported(sys::module_number, tag, __func__, __LINE__);
}

}  // extern "C"
