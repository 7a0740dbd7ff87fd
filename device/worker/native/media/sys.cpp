// The system module's rows: memory, mapping, links, time stamps, logs, power and pools, each a
// forward to libzv_sys under the same name. Addresses cross as 64-bit values.
#include <cstring>

#include "worker/impl/card_map.hpp"
#include "worker/native/media/frame.hpp"
#include "zv_sys_api.h"

namespace quil {
namespace worker {
namespace media {

namespace {

using Q = pkg::device::sys_response;
using R = pkg::device::sys_request;
using API = pkg::native::SYS_API;
using blob = pkg::uint8_array;
using u32 = uint32_t;
using u64 = uint64_t;
using s32 = int32_t;

constexpr size_t token_max = 64;     // libzv_sys keeps 31 characters of a token
constexpr size_t partition_max = 64;  // partition names are 32 bytes

constexpr int32_t id(API a) { return static_cast<int32_t>(a); }

template <class F>
auto mmap_row(F map) {
    return [map](Q* q, R* r) {
        return serve<u64, u32>(q, r, [&](u64 phys, u32 size) { return std::make_tuple(address(map(phys, size))); });
    };
}

// A row whose card call takes nothing and answers a status.
template <ZV_S32 (*F)(ZV_VOID)>
bool plain(Q* q, R* r) {
    return serve<>(q, r, [] { return std::make_tuple(F()); });
}
// A row of one 4-byte block handle or pool id answering the call's value.
template <class V, class In, V (*F)(In)>
bool one(Q* q, R* r) {
    return serve<In>(q, r, [](In v) { return std::make_tuple(F(v)); });
}
// A row of one enumeration answering a status; `Refusal` for a value out of range.
template <class In, ZV_S32 (*F)(In), s32 Refusal>
bool one_enum(Q* q, R* r) {
    return serve_or<In>(q, r, Refusal, [](In v) { return std::make_tuple(F(v)); });
}

// The codes of the system rows for an enumeration out of range: the illegal-parameter code of the
// call's area; the log calls answer -1 for a level or target they do not know.
constexpr s32 mem_illegal = static_cast<s32>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
constexpr s32 pool_illegal = static_cast<s32>(ZV_ERR_SYS_POOL_ILLEGAL_PARAM);
constexpr s32 link_illegal = static_cast<s32>(0x800B030Au);  // the link driver's illegal parameter
constexpr s32 log_illegal = -1;
constexpr s32 not_supported = static_cast<s32>(ZV_ERR_SYS_NOT_SUPPORT);
// A reference of a pool block given back: no job of this process uses the block when it goes
// (job_ranges::release). A block that other references keep takes new jobs meanwhile: a frame's
// reference given back beside another frame's run on the same block fails neither.
template <ZV_S32 (*F)(ZV_BLK)>
bool released(Q* q, R* r) {
    return serve<ZV_BLK>(q, r, [](ZV_BLK b) {
        const auto range = pool_block_range(b);
        ZV_S32 refs = 0;
        const bool kept = ZV_POOL_CheckRefCnt(b, &refs) == 0 && refs >= 2;
        job_ranges::release guard(range.first, range.second, !kept);
        return std::make_tuple(F(b));
    });
}
// One 4-byte block handle answering an address.
template <ZV_VOID* (*F)(ZV_BLK)>
bool vir(Q* q, R* r) {
    return serve<ZV_BLK>(q, r, [](ZV_BLK b) { return std::make_tuple(address(F(b))); });
}

}  // namespace

table<Q, R> sys_table() {
    return {
        {id(API::ZV_SYS_Init), plain<ZV_SYS_Init>},
        {id(API::ZV_SYS_Deinit), plain<ZV_SYS_Deinit>},
        {id(API::ZV_SYS_MemAlloc),
         [](Q* q, R* r) {
             return serve<u64, u32, u32, blob>(q, r, [](u64 wanted, u32 size, u32 align, blob token) {
                 bounded_name<token_max> name(token);
                 u64 phys = 0;
                 void* virt = nullptr;
                 s32 rc = ZV_SYS_MemAlloc(&phys, wanted ? &virt : nullptr, size, align, name.get());
                 if (rc == 0 && phys != 0)
                     own_blocks::add(phys, size, virt, false);  // a run on it: no held check or mapping per run
                 return std::make_tuple(rc, phys, address(virt));
             });
         }},
        {id(API::ZV_SYS_MemAllocCached),
         [](Q* q, R* r) {
             return serve<u32, u32, blob>(q, r, [](u32 size, u32 align, blob token) {
                 bounded_name<token_max> name(token);
                 u64 phys = 0;
                 void* virt = nullptr;
                 s32 rc = ZV_SYS_MemAllocCached(&phys, &virt, size, align, name.get());
                 if (rc == 0 && phys != 0)
                     own_blocks::add(phys, size, virt, true);
                 return std::make_tuple(rc, phys, address(virt));
             });
         }},
        {id(API::ZV_SYS_MemFree),
         [](Q* q, R* r) {
             return serve<u64, u64>(q, r, [](u64 phys, u64 virt) {
                 job_ranges::release guard(phys, block_bytes(phys));  // no job of this process uses it
                 own_blocks::forget(phys);  // a block of the memory service may be freed here too
                 return std::make_tuple(ZV_SYS_MemFree(phys, pointer(virt)));
             });
         }},
        {id(API::ZV_SYS_Mmap), mmap_row(ZV_SYS_Mmap)},
        {id(API::ZV_SYS_MmapCache), mmap_row(ZV_SYS_MmapCache)},
        {id(API::ZV_SYS_MmapFast), mmap_row(ZV_SYS_MmapFast)},
        {id(API::ZV_SYS_MmapCacheFast), mmap_row(ZV_SYS_MmapCacheFast)},
        {id(API::ZV_SYS_Munmap),
         [](Q* q, R* r) {
             return serve<u64, u32>(q, r, [](u64 virt, u32 size) {
                 // an allocation's own mapping goes with its free only: a run may use it meanwhile
                 if (own_blocks::maps(virt, size)) {
                     QUIL_LOG_AT(spdlog::level::err, "sys", "ZV_SYS_Munmap",
                                 "{:#x} of {} bytes lies in an allocation's own mapping, refused", virt, size);
                     return std::make_tuple(mem_illegal);
                 }
                 return std::make_tuple(ZV_SYS_Munmap(pointer(virt), size));
             });
         }},
        {id(API::ZV_SYS_MflushCache),
         [](Q* q, R* r) {
             return serve<u64, u64, u32>(q, r, [](u64 phys, u64 virt, u32 size) {
                 return std::make_tuple(ZV_SYS_MflushCache(phys, pointer(virt), size));
             });
         }},
        {id(API::ZV_SYS_MinvalidateCache),
         [](Q* q, R* r) {
             return serve<u64, u64, u32>(q, r, [](u64 phys, u64 virt, u32 size) {
                 return std::make_tuple(ZV_SYS_MinvalidateCache(phys, pointer(virt), size));
             });
         }},
        {id(API::ZV_SYS_MemGetBlockInfoByPhy),
         [](Q* q, R* r) {
             return serve<u64>(q, r, [](u64 phys) {
                 s32 type = 0;
                 void* virt = nullptr;
                 u32 size = 0;
                 s32 rc = ZV_SYS_MemGetBlockInfoByPhy(phys, &type, &virt, &size);
                 return std::make_tuple(rc, type, address(virt), size);
             });
         }},
        {id(API::ZV_SYS_MemGetBlockInfoByVirt),
         [](Q* q, R* r) {
             return serve<u64>(q, r, [](u64 virt) {
                 u64 phys = 0;
                 s32 type = 0;
                 s32 rc = ZV_SYS_MemGetBlockInfoByVirt(pointer(virt), &phys, &type);
                 return std::make_tuple(rc, phys, type);
             });
         }},
        {id(API::ZV_SYS_MemGetPartitionInfo),
         [](Q* q, R* r) {
             return serve<>(q, r, [] {
                 ZV_CMM_PARTITION_INFO_T info{};
                 s32 rc = ZV_SYS_MemGetPartitionInfo(&info);
                 return std::make_tuple(rc, info);
             });
         }},
        {id(API::ZV_SYS_MemSetConfig),
         [](Q* q, R* r) {
             return serve_or<ZV_MOD_INFO_T, blob>(q, r, mem_illegal, [](ZV_MOD_INFO_T mod, blob name) {
                 bounded_name<partition_max> part(name);
                 static const ZV_S8 empty[1] = {0};
                 return std::make_tuple(ZV_SYS_MemSetConfig(&mod, part.get() ? part.get() : empty));
             });
         }},
        {id(API::ZV_SYS_MemGetConfig),
         [](Q* q, R* r) {
             return serve_or<ZV_MOD_INFO_T>(q, r, mem_illegal, [](ZV_MOD_INFO_T mod) {
                 // the name, with room for a library that writes all 32 bytes
                 static thread_local ZV_S8 name[ZV_CMM_PARTITION_NAME_LEN + 1];
                 std::memset(name, 0, sizeof name);
                 s32 rc = ZV_SYS_MemGetConfig(&mod, name);
                 const u32 n = rc == 0 ? static_cast<u32>(strnlen(reinterpret_cast<const char*>(name),
                                                                   ZV_CMM_PARTITION_NAME_LEN))
                                       : 0;
                 return std::make_tuple(rc, blob{reinterpret_cast<const uint8_t*>(name), n});
             });
         }},
        {id(API::ZV_SYS_MemQueryStatus),
         [](Q* q, R* r) {
             return serve<>(q, r, [] {
                 ZV_CMM_STATUS_T status{};
                 s32 rc = ZV_SYS_MemQueryStatus(&status);
                 return std::make_tuple(rc, status);
             });
         }},
        {id(API::ZV_SYS_Link),
         [](Q* q, R* r) {
             return serve_or<ZV_MOD_INFO_T, ZV_MOD_INFO_T>(
                 q, r, link_illegal, [](ZV_MOD_INFO_T s, ZV_MOD_INFO_T d) { return std::make_tuple(ZV_SYS_Link(&s, &d)); });
         }},
        {id(API::ZV_SYS_UnLink),
         [](Q* q, R* r) {
             return serve_or<ZV_MOD_INFO_T, ZV_MOD_INFO_T>(
                 q, r, link_illegal, [](ZV_MOD_INFO_T s, ZV_MOD_INFO_T d) { return std::make_tuple(ZV_SYS_UnLink(&s, &d)); });
         }},
        {id(API::ZV_SYS_GetLinkByDest),
         [](Q* q, R* r) {
             return serve_or<ZV_MOD_INFO_T>(q, r, link_illegal, [](ZV_MOD_INFO_T d) {
                 ZV_MOD_INFO_T s{};
                 s32 rc = ZV_SYS_GetLinkByDest(&d, &s);
                 return std::make_tuple(rc, s);
             });
         }},
        {id(API::ZV_SYS_GetLinkBySrc),
         [](Q* q, R* r) {
             return serve_or<ZV_MOD_INFO_T>(q, r, link_illegal, [](ZV_MOD_INFO_T s) {
                 ZV_LINK_DEST_T d{};
                 s32 rc = ZV_SYS_GetLinkBySrc(&s, &d);
                 return std::make_tuple(rc, d);
             });
         }},
        {id(API::ZV_POOL_SetConfig),
         [](Q* q, R* r) {
             return serve_or<ZV_POOL_FLOORPLAN_T>(
                 q, r, pool_illegal, [](ZV_POOL_FLOORPLAN_T plan) { return std::make_tuple(ZV_POOL_SetConfig(&plan)); });
         }},
        {id(API::ZV_POOL_GetConfig),
         [](Q* q, R* r) {
             return serve<>(q, r, [] {
                 ZV_POOL_FLOORPLAN_T plan{};
                 s32 rc = ZV_POOL_GetConfig(&plan);
                 return std::make_tuple(rc, plan);
             });
         }},
        {id(API::ZV_POOL_Init), plain<ZV_POOL_Init>},
        {id(API::ZV_POOL_Exit), plain<ZV_POOL_Exit>},
        {id(API::ZV_POOL_CreatePool),
         [](Q* q, R* r) {
             // a configuration out of range creates no pool
             return serve_or<ZV_POOL_CONFIG_T>(
                 q, r, ZV_INVALID_POOLID, [](ZV_POOL_CONFIG_T c) { return std::make_tuple(ZV_POOL_CreatePool(&c)); });
         }},
        {id(API::ZV_POOL_DestroyPool), one<ZV_S32, ZV_POOL, ZV_POOL_DestroyPool>},
        {id(API::ZV_POOL_GetBlock),
         [](Q* q, R* r) {
             return serve<ZV_POOL, u64, blob>(q, r, [](ZV_POOL pool, u64 size, blob name) {
                 bounded_name<partition_max> part(name);
                 return std::make_tuple(ZV_POOL_GetBlock(pool, size, part.get()));
             });
         }},
        {id(API::ZV_POOL_ReleaseBlock), released<ZV_POOL_ReleaseBlock>},
        {id(API::ZV_POOL_PhysAddr2Handle), one<ZV_BLK, ZV_U64, ZV_POOL_PhysAddr2Handle>},
        {id(API::ZV_POOL_Handle2PhysAddr), one<ZV_U64, ZV_BLK, ZV_POOL_Handle2PhysAddr>},
        {id(API::ZV_POOL_Handle2MetaPhysAddr), one<ZV_U64, ZV_BLK, ZV_POOL_Handle2MetaPhysAddr>},
        {id(API::ZV_POOL_Handle2PoolId), one<ZV_POOL, ZV_BLK, ZV_POOL_Handle2PoolId>},
        {id(API::ZV_POOL_Handle2BlkSize), one<ZV_U64, ZV_BLK, ZV_POOL_Handle2BlkSize>},
        {id(API::ZV_POOL_MmapPool), one<ZV_S32, ZV_POOL, ZV_POOL_MmapPool>},
        {id(API::ZV_POOL_MunmapPool), one<ZV_S32, ZV_POOL, ZV_POOL_MunmapPool>},
        {id(API::ZV_POOL_GetBlockVirAddr), vir<ZV_POOL_GetBlockVirAddr>},
        {id(API::ZV_POOL_GetMetaVirAddr), vir<ZV_POOL_GetMetaVirAddr>},
        {id(API::ZV_POOL_IncreaseRefCnt), one<ZV_S32, ZV_BLK, ZV_POOL_IncreaseRefCnt>},
        {id(API::ZV_POOL_DecreaseRefCnt), released<ZV_POOL_DecreaseRefCnt>},
        {id(API::ZV_SYS_GetCurPTS),
         [](Q* q, R* r) {
             return serve<>(q, r, [] {
                 u64 pts = 0;
                 s32 rc = ZV_SYS_GetCurPTS(&pts);
                 return std::make_tuple(rc, pts);
             });
         }},
        {id(API::ZV_SYS_InitPTSBase), one<ZV_S32, ZV_U64, ZV_SYS_InitPTSBase>},
        {id(API::ZV_SYS_SyncPTS), one<ZV_S32, ZV_U64, ZV_SYS_SyncPTS>},
        {id(API::ZV_SYS_GetChipType), [](Q* q, R* r) { return serve<>(q, r, [] { return std::make_tuple(ZV_SYS_GetChipType()); }); }},
        {id(API::ZV_SYS_SetLogLevel), one_enum<ZV_LOG_LEVEL_E, ZV_SYS_SetLogLevel, log_illegal>},
        {id(API::ZV_SYS_SetLogTarget), one_enum<ZV_LOG_TARGET_E, ZV_SYS_SetLogTarget, log_illegal>},
        {id(API::ZV_SYS_EnableTimestamp), one_enum<ZV_BOOL, ZV_SYS_EnableTimestamp, log_illegal>},
        {id(API::ZV_SYS_Sleep), plain<ZV_SYS_Sleep>},
        {id(API::ZV_SYS_WakeLock), one_enum<ZV_MOD_ID_E, ZV_SYS_WakeLock, not_supported>},
        {id(API::ZV_SYS_WakeUnlock), one_enum<ZV_MOD_ID_E, ZV_SYS_WakeUnlock, not_supported>},
        // the worker registers no event callbacks: always the -1 reply
        {id(API::ZV_SYS_RegisterEventCb), [](Q*, R*) { return false; }},
        {id(API::ZV_SYS_UnregisterEventCb), [](Q*, R*) { return false; }},
    };
}

}  // namespace media
}  // namespace worker
}  // namespace quil
