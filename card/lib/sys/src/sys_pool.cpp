// Pools: one record and one ioctl on "/dev/zv_pool" per command under SYS_POOL_MUTEX. The plain
// calls act for module ZV_ID_USER, the _Inter calls for the module they name.
#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common.hpp"
#include "quil_dev.h"
// After the SDK headers: the driver's header also names the cache modes and sources.
#include "zv_pool_ioctl.h"

namespace zv::sys {

namespace {

static_assert(sizeof(ZV_POOL_CONFIG_T) == sizeof(pool_ioc_config), "pool configuration image");
static_assert(sizeof(ZV_POOL_FLOORPLAN_T) == sizeof(pool_ioc_floorplan::FloorPlan), "floor plan image");

constexpr uint32_t user_module = ZV_ID_USER;
constexpr int first_module = 1;
constexpr int last_module = 42;
constexpr int not_ready = static_cast<int>(ZV_ERR_SYS_POOL_NOT_READY);

std::atomic<int> g_pool_fd{-1};

// The pool areas this process mapped through the address calls, and the pool id of each handle
// they answered. What lets the short address call leave out two commands of the full one: a
// handle's pool id is the handle's own (the driver answers the same id for a handle as long as the
// handle is valid), and the map command is a no-op for an area the file maps now. Everything else
// stays the driver's: the handle's address refuses a free block or a pool that is not active, and
// the address command refuses a pool this file does not map now (a later pool of the same id, an
// unmapping, a delayed destruction) or an address outside its area; a refusal forgets the pool and
// runs the full call. Forgotten too on every unmapping or destruction asked through this library.
class mapped_areas {
public:
    // True with the pool of `handle` when its area was mapped by an address call.
    bool pool_mapped(ZV_BLK handle, bool meta, ZV_POOL& pool) {
        ZV_AREA_LOCK(g_pool_mutex);
        auto it = m_pools.find(handle);
        if (it == m_pools.end()) return false;
        pool = it->second;
        return m_areas.count(key(pool, meta)) != 0;
    }
    void note(ZV_BLK handle, ZV_POOL pool, bool meta) noexcept {
        ZV_AREA_LOCK(g_pool_mutex);
        try {
            if (m_pools.size() >= max_handles) m_pools.clear();
            m_pools[handle] = pool;
            m_areas.insert(key(pool, meta));
        } catch (...) {  // out of memory: the next call is the full one
            m_pools.erase(handle);
        }
    }
    void forget(ZV_POOL pool) {
        ZV_AREA_LOCK(g_pool_mutex);
        m_areas.erase(key(pool, false));
        m_areas.erase(key(pool, true));
    }
    void forget_all() {
        ZV_AREA_LOCK(g_pool_mutex);
        m_areas.clear();
        m_pools.clear();
    }

private:
    static constexpr size_t max_handles = 4096;
    static uint64_t key(ZV_POOL pool, bool meta) { return static_cast<uint64_t>(pool) << 1 | (meta ? 1u : 0u); }
    // Both under g_pool_mutex (taken apart from the ioctls, as each ioctl takes it on its own).
    std::unordered_map<ZV_BLK, ZV_POOL> m_pools;
    std::unordered_set<uint64_t> m_areas;
};

// Never destroyed: pool calls may come from other libraries' destructors at exit.
mapped_areas& g_mapped = *new mapped_areas;

bool module_ok(int module) { return module >= first_module && module <= last_module; }

int log_not_ready(const char* func) {
    ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: dev/zv_pool is not ready\n", func, __LINE__);
    return not_ready;
}

void log_refused(const char* func, const char* name) {
    ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: %s failed\n", func, __LINE__, name);
}

// A command with the 80-byte record (or none); 0, the not-ready code, or the driver's result.
int block_command(unsigned long cmd, pool_ioc_block* rec, const char* wrapper, const char* name = nullptr) {
    int fd = g_pool_fd.load();
    if (fd < 0) return log_not_ready(wrapper);
    int rc;
    {
        ZV_AREA_LOCK(g_pool_mutex);
        rc = dev_ioctl(fd, cmd, rec);
    }
    if (rc != 0) log_refused(wrapper, name ? name : wrapper);
    return rc;
}

// A command with the 6264-byte record, taken from the heap under ZV_ID_SYS: `fill` prepares it,
// `read` takes the answer after a successful ioctl.
template <typename Fill, typename Read>
int floorplan_command(unsigned long cmd, const char* wrapper, Fill fill, Read read) {
    int fd = g_pool_fd.load();
    if (fd < 0) return log_not_ready(wrapper);
    auto* rec = static_cast<pool_ioc_floorplan*>(ZV_OS_MEM_Malloc(ZV_ID_SYS, sizeof(pool_ioc_floorplan)));
    if (!rec) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: malloc failed\n", wrapper, __LINE__);
        return static_cast<int>(ZV_ERR_SYS_POOL_NO_MEM);
    }
    std::memset(rec, 0, sizeof(*rec));
    fill(*rec);
    int rc;
    {
        ZV_AREA_LOCK(g_pool_mutex);
        rc = dev_ioctl(fd, cmd, rec);
    }
    if (rc != 0)
        log_refused(wrapper, wrapper);
    else
        read(*rec);
    ZV_OS_MEM_Free(ZV_ID_SYS, rec);
    return rc;
}

pool_ioc_block block_of(ZV_BLK handle, uint32_t module = 0) {
    pool_ioc_block b;
    std::memset(&b, 0, sizeof(b));
    b.BlockId = handle;
    b.ModId = module;
    return b;
}

pool_ioc_block pool_of(ZV_POOL pool) {
    pool_ioc_block b = block_of(0);
    b.PoolId = pool;
    return b;
}

// Handle conversions: the answered field, or the failure value.
uint64_t convert(unsigned long cmd, ZV_BLK handle, const char* wrapper, uint64_t pool_ioc_block::*field,
                 uint64_t failure) {
    pool_ioc_block b = block_of(handle);
    if (block_command(cmd, &b, wrapper) != 0) return failure;
    return b.*field;
}

ZV_BLK get_block(ZV_POOL pool, ZV_U64 size, const ZV_S8* partition, uint32_t module, bool inter) {
    pool_ioc_block b = pool_of(pool);
    b.BlkSize = size;
    b.ModId = module;
    std::strncpy(b.PartitionName, partition ? reinterpret_cast<const char*>(partition) : "anonymous",
                 sizeof(b.PartitionName) - 1);
    ZV_BLK handle = block_command(POOL_IOC_GET_BLOCK, &b, "ioctl_pool_getblock") == 0 ? b.BlockId : 0;
    if (handle == 0) {
        const char* func = inter ? "ZV_POOL_GetBlock_Inter" : "ZV_POOL_GetBlock";
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS,
                           inter ? "[E][%32s][%4d]: PoolId:%d, BlkSize:%lld, ModId:%d\n"
                                 : "[E][%32s][%4d]:  PoolId:%d, BlkSize:%lld, ModId:%d\n",
                           func, __LINE__, static_cast<int>(pool), static_cast<long long>(size),
                           static_cast<int>(module));
        if (partition)
            ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS,
                               inter ? "[E][%32s][%4d]: pPartitionName:%s \n" : "[E][%32s][%4d]:  pPartitionName:%s \n",
                               func, __LINE__, reinterpret_cast<const char*>(partition));
        else
            ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS,
                               inter ? "[E][%32s][%4d]: pPartitionName == NULL\n"
                                     : "[E][%32s][%4d]:  pPartitionName == NULL \n",
                               func, __LINE__);
    }
    return handle;
}

// The address calls as the Part gives them: the pool id of the handle, the pool's block area (or
// meta area) mapped into the process, the handle's address and its address in that mapping.
void* address_in_pool_full(ZV_BLK handle, bool meta) {
    ZV_POOL pool = ZV_POOL_Handle2PoolId(handle);
    if (pool == ZV_INVALID_POOLID) return nullptr;
    pool_ioc_block b = pool_of(pool);
    if (block_command(meta ? POOL_IOC_MMAP_META : POOL_IOC_MMAP_POOL, &b,
                      meta ? "ioctl_pool_mmap_meta" : "ioctl_pool_mmap_pool") != 0)
        return nullptr;
    uint64_t phys = meta ? ZV_POOL_Handle2MetaPhysAddr(handle) : ZV_POOL_Handle2PhysAddr(handle);
    b = pool_of(pool);
    b.PhysAddr = phys;
    if (block_command(meta ? POOL_IOC_GET_META_VIRADDR : POOL_IOC_GET_BLOCK_VIRADDR, &b,
                      meta ? "ioctl_pool_getmetaviraddr" : "ioctl_pool_getblockviraddr") != 0)
        return nullptr;
    if (b.VirAddr != 0) g_mapped.note(handle, pool, meta);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(b.VirAddr));
}

// Maps a pool's block area (or meta area) and answers a block's (or meta slot's) address in it.
// Once the full call mapped the area, the short one asks only what the driver checks, in one
// command: the handle's address and the address in this file's mapping (see mapped_areas).
void* address_in_pool(ZV_BLK handle, bool meta) {
    ZV_POOL pool = ZV_INVALID_POOLID;
    const int fd = g_pool_fd.load();
    if (fd >= 0 && g_mapped.pool_mapped(handle, meta, pool)) {
        pool_ioc_block b = block_of(handle);
        b.PoolId = pool;
        int rc;
        {
            ZV_AREA_LOCK(g_pool_mutex);
            rc = dev_ioctl(fd, meta ? POOL_IOC_HANDLE2METAVIRADDR : POOL_IOC_HANDLE2VIRADDR, &b);
        }
        if (rc == 0 && b.VirAddr != 0) return reinterpret_cast<void*>(static_cast<uintptr_t>(b.VirAddr));
        // no address: a handle the full call refuses as well (its pool id fails the same checks)
        if (rc == static_cast<int>(ZV_ERR_POOL_UNEXIST) && b.PhysAddr == 0) return nullptr;
        // not mapped now (a later pool of the id, a delayed destruction, an unmapping): the full call
        g_mapped.forget(pool);
    }
    return address_in_pool_full(handle, meta);
}

int ref_command(unsigned long cmd, ZV_BLK handle, uint32_t module, const char* wrapper) {
    pool_ioc_block b = block_of(handle, module);
    return block_command(cmd, &b, wrapper);
}

int record_timestamp(ZV_BLK handle, uint32_t module, ZV_U32 index, ZV_U64 stamp) {
    return floorplan_command(
        POOL_IOC_RECORD_TIMESTAMP, "ioctl_pool_record_timestamp",
        [&](pool_ioc_floorplan& r) {
            r.BlockId = handle;
            r.ModId = module;
            r.TsIndex = static_cast<uint8_t>(index);
            r.TimeStamp = stamp;
        },
        [](pool_ioc_floorplan&) {});
}

int clear_timestamp(ZV_BLK handle, uint32_t module) {
    return floorplan_command(
        POOL_IOC_CLEAR_TIMESTAMP, "ioctl_pool_clear_timestamp",
        [&](pool_ioc_floorplan& r) {
            r.BlockId = handle;
            r.ModId = module;
        },
        [](pool_ioc_floorplan&) {});
}

}  // namespace

int zv_pool_dev_init() {
    if (g_pool_fd.load() >= 0) {
        MSYS_INFO("/dev/zv_pool all ready opened.\n");
        return 0;
    }
    int fd = quil_dev_open("/dev/zv_pool", O_RDWR);
    if (fd < 0) {
        MSYS_ERR("open /dev/zv_pool failed.\n");
        return not_ready;
    }
    g_mapped.forget_all();
    g_pool_fd = fd;
    MSYS_INFO("open /dev/zv_pool success!\n");
    return 0;
}

void zv_pool_dev_deinit() {
    int fd = g_pool_fd.exchange(-1);
    g_mapped.forget_all();
    if (fd >= 0) quil_dev_close(fd);
}

}  // namespace zv::sys

using namespace zv::sys;

extern "C" {

ZV_S32 ZV_POOL_SetConfig(const ZV_POOL_FLOORPLAN_T* pPoolFloorPlan) {
    if (!pPoolFloorPlan) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_POOL_NULL_PTR);
    }
    return floorplan_command(
        POOL_IOC_SET_CONFIG, "ioctl_pool_set_config",
        [&](pool_ioc_floorplan& r) { std::memcpy(r.FloorPlan, pPoolFloorPlan, sizeof(r.FloorPlan)); },
        [](pool_ioc_floorplan&) {});
}

ZV_S32 ZV_POOL_GetConfig(ZV_POOL_FLOORPLAN_T* pPoolFloorPlan) {
    if (!pPoolFloorPlan) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_POOL_NULL_PTR);
    }
    int rc = floorplan_command(
        POOL_IOC_GET_CONFIG, "ioctl_pool_get_config", [](pool_ioc_floorplan&) {},
        [&](pool_ioc_floorplan& r) { std::memcpy(pPoolFloorPlan, r.FloorPlan, sizeof(r.FloorPlan)); });
    if (rc != 0 && rc != not_ready && rc != static_cast<int>(ZV_ERR_SYS_POOL_NO_MEM))
        return static_cast<ZV_S32>(ZV_ERR_SYS_MEM_NOT_READY);
    return rc;
}

ZV_S32 ZV_POOL_Init(ZV_VOID) { return block_command(POOL_IOC_INIT, nullptr, "ioctl_pool_init"); }

ZV_S32 ZV_POOL_Exit(ZV_VOID) {
    g_mapped.forget_all();
    return block_command(POOL_IOC_EXIT, nullptr, "ioctl_pool_exit");
}

ZV_POOL ZV_POOL_CreatePool(const ZV_POOL_CONFIG_T* pPoolConfig) {
    if (!pPoolConfig) {
        MSYS_ERR("Params is invalid.\n");
        return ZV_INVALID_POOLID;
    }
    ZV_POOL pool = ZV_INVALID_POOLID;
    int rc = floorplan_command(
        POOL_IOC_CREATE_POOL, "ioctl_pool_create_pool",
        [&](pool_ioc_floorplan& r) { std::memcpy(&r.PoolConfig, pPoolConfig, sizeof(r.PoolConfig)); },
        [&](pool_ioc_floorplan& r) { pool = r.PoolId; });
    return rc == 0 ? pool : ZV_INVALID_POOLID;
}

ZV_S32 ZV_POOL_DestroyPool(ZV_POOL PoolId) {
    g_mapped.forget(PoolId);
    pool_ioc_block b = pool_of(PoolId);
    return block_command(POOL_IOC_DESTROY_POOL, &b, "ioctl_pool_destroy_pool", "ioctl_pool_mark_destroy_pool");
}

ZV_S32 ZV_POOL_DelayDestroyPool_Inter(ZV_POOL PoolId) {
    g_mapped.forget(PoolId);
    pool_ioc_block b = pool_of(PoolId);
    b.IsDelay = 1;
    return block_command(POOL_IOC_DESTROY_POOL, &b, "ioctl_pool_destroy_pool", "ioctl_pool_mark_destroy_pool");
}

ZV_BLK ZV_POOL_GetBlock(ZV_POOL PoolId, ZV_U64 BlkSize, const ZV_S8* pPartitionName) {
    if (BlkSize == 0) {
        MSYS_ERR("Params is invalid.\n");
        return ZV_INVALID_BLOCKID;
    }
    return get_block(PoolId, BlkSize, pPartitionName, user_module, false);
}

ZV_BLK ZV_POOL_GetBlock_Inter(ZV_POOL PoolId, ZV_U64 BlkSize, const ZV_S8* pPartitionName, ZV_MOD_ID_E ModId) {
    if (BlkSize == 0) {
        MSYS_ERR("Invalid BlkSize:%lld.\n", static_cast<long long>(BlkSize));
        return ZV_INVALID_BLOCKID;
    }
    if (!module_ok(ModId)) {
        MSYS_ERR("Invalid ModId:%d.\n", static_cast<int>(ModId));
        return ZV_INVALID_BLOCKID;
    }
    return get_block(PoolId, BlkSize, pPartitionName, static_cast<uint32_t>(ModId), true);
}

ZV_S32 ZV_POOL_ReleaseBlock(ZV_BLK BlockId) {
    return ref_command(POOL_IOC_RELEASE_BLOCK, BlockId, user_module, "ioctl_pool_releaseblock");
}

ZV_S32 ZV_POOL_ReleaseBlock_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId) {
    if (!module_ok(ModId)) {
        MSYS_ERR("Invalid ModId:%d.\n", static_cast<int>(ModId));
        return static_cast<ZV_S32>(ZV_ERR_SYS_POOL_ILLEGAL_PARAM);
    }
    return ref_command(POOL_IOC_RELEASE_BLOCK, BlockId, static_cast<uint32_t>(ModId), "ioctl_pool_releaseblock");
}

ZV_BLK ZV_POOL_PhysAddr2Handle(ZV_U64 PhysAddr) {
    pool_ioc_block b = block_of(0);
    b.PhysAddr = PhysAddr;
    return block_command(POOL_IOC_PHYSADDR2HANDLE, &b, "ioctl_pool_physaddr2handle") == 0 ? b.BlockId
                                                                                           : ZV_INVALID_BLOCKID;
}

ZV_BLK ZV_POOL_BlockOfPhysAddr(ZV_U64 PhysAddr, ZV_U64* pBlkPhysAddr, ZV_U64* pBlkSize) {
    if (pBlkPhysAddr) *pBlkPhysAddr = 0;
    if (pBlkSize) *pBlkSize = 0;
    const int fd = g_pool_fd.load();
    if (fd < 0 || PhysAddr == 0) return ZV_INVALID_BLOCKID;
    pool_ioc_block b = block_of(0);
    b.PhysAddr = PhysAddr;
    int rc;
    {
        ZV_AREA_LOCK(g_pool_mutex);
        rc = dev_ioctl(fd, POOL_IOC_BLOCK_OF, &b);  // quiet: an address in no pool block is an answer
    }
    if (rc != 0) return ZV_INVALID_BLOCKID;
    if (pBlkPhysAddr) *pBlkPhysAddr = b.PhysAddr;
    if (pBlkSize) *pBlkSize = b.BlkSize;
    return b.BlockId;
}

ZV_U64 ZV_POOL_Handle2PhysAddr(ZV_BLK BlockId) {
    return convert(POOL_IOC_HANDLE2PHYSADDR, BlockId, "ioctl_pool_handle2physaddr", &pool_ioc_block::PhysAddr, 0);
}

ZV_U64 ZV_POOL_Handle2MetaPhysAddr(ZV_BLK BlockId) {
    return convert(POOL_IOC_HANDLE2METAPHYSADDR, BlockId, "ioctl_pool_handle2metaphysaddr", &pool_ioc_block::PhysAddr,
                   0);
}

ZV_POOL ZV_POOL_Handle2PoolId(ZV_BLK BlockId) {
    pool_ioc_block b = block_of(BlockId);
    return block_command(POOL_IOC_HANDLE2POOLID, &b, "ioctl_pool_handle2poolid") == 0 ? b.PoolId : ZV_INVALID_POOLID;
}

ZV_U64 ZV_POOL_Handle2BlkSize(ZV_BLK BlockId) {
    return convert(POOL_IOC_HANDLE2BLKSIZE, BlockId, "ioctl_pool_handle2blksize", &pool_ioc_block::BlkSize, 0);
}

ZV_S32 ZV_POOL_MmapPool(ZV_POOL PoolId) {
    pool_ioc_block b = pool_of(PoolId);
    return block_command(POOL_IOC_MMAP_POOL, &b, "ioctl_pool_mmap_pool");
}

ZV_S32 ZV_POOL_MunmapPool(ZV_POOL PoolId) {
    g_mapped.forget(PoolId);
    pool_ioc_block b = pool_of(PoolId);
    return block_command(POOL_IOC_MUNMAP_POOL, &b, "ioctl_pool_munmap_pool");
}

ZV_VOID* ZV_POOL_GetBlockVirAddr(ZV_BLK BlockId) { return address_in_pool(BlockId, false); }

ZV_VOID* ZV_POOL_GetMetaVirAddr(ZV_BLK BlockId) { return address_in_pool(BlockId, true); }

ZV_S32 ZV_POOL_IncreaseRefCnt(ZV_BLK BlockId) {
    return ref_command(POOL_IOC_INCREF, BlockId, user_module, "ioctl_pool_increase_refcnt");
}

ZV_S32 ZV_POOL_DecreaseRefCnt(ZV_BLK BlockId) {
    return ref_command(POOL_IOC_DECREF, BlockId, user_module, "ioctl_pool_decrease_refcnt");
}

ZV_S32 ZV_POOL_IncreaseRefCnt_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId) {
    return ref_command(POOL_IOC_INCREF, BlockId, static_cast<uint32_t>(ModId), "ioctl_pool_increase_refcnt");
}

ZV_S32 ZV_POOL_DecreaseRefCnt_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId) {
    return ref_command(POOL_IOC_DECREF, BlockId, static_cast<uint32_t>(ModId), "ioctl_pool_decrease_refcnt");
}

ZV_S32 ZV_POOL_CheckRefCnt(ZV_BLK BlockId, ZV_S32* pRefCnt) {
    if (!pRefCnt) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_POOL_NULL_PTR);
    }
    *pRefCnt = -1;
    pool_ioc_block b = block_of(BlockId);
    int rc = block_command(POOL_IOC_CHECKREF, &b, "ioctl_pool_check_refcnt");
    if (rc == 0) *pRefCnt = static_cast<ZV_S32>(b.RefCnt);
    return rc;
}

ZV_S32 ZV_POOL_RecordTimeStamp(ZV_BLK BlockId, ZV_U32 u32Index) {
    return record_timestamp(BlockId, user_module, u32Index, 0);
}

ZV_S32 ZV_POOL_RecordTimeStampEx(ZV_BLK BlockId, ZV_U32 u32Index, ZV_U64 u64TimeStamp) {
    return record_timestamp(BlockId, user_module, u32Index, u64TimeStamp);
}

ZV_S32 ZV_POOL_RecordTimeStamp_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId, ZV_U32 u32Index) {
    return record_timestamp(BlockId, static_cast<uint32_t>(ModId), u32Index, 0);
}

ZV_S32 ZV_POOL_RecordTimeStampEx_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId, ZV_U32 u32Index, ZV_U64 u64TimeStamp) {
    return record_timestamp(BlockId, static_cast<uint32_t>(ModId), u32Index, u64TimeStamp);
}

ZV_S32 ZV_POOL_ClearTimeStamp(ZV_BLK BlockId) { return clear_timestamp(BlockId, user_module); }

ZV_S32 ZV_POOL_ClearTimeStamp_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId) {
    return clear_timestamp(BlockId, static_cast<uint32_t>(ModId));
}

ZV_S32 ZV_POOL_DumpTimeStamp(ZV_BLK BlockId) {
    return floorplan_command(
        POOL_IOC_DUMP_TIMESTAMP, "ioctl_pool_dump_timestamp", [&](pool_ioc_floorplan& r) { r.BlockId = BlockId; },
        [](pool_ioc_floorplan&) {});
}

ZV_S32 ZV_POOL_QueryTimeStamp_Inter(ZV_BLK BlockId, ZV_MOD_ID_E ModId, ZV_U32 u32Index, ZV_U64* pu64TimeStamp) {
    if (!pu64TimeStamp) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_POOL_NULL_PTR);
    }
    return floorplan_command(
        POOL_IOC_QUERY_TIMESTAMP, "ioctl_pool_query_timestamp",
        [&](pool_ioc_floorplan& r) {
            r.BlockId = BlockId;
            r.ModId = static_cast<uint32_t>(ModId);
            r.TsIndex = static_cast<uint8_t>(u32Index);
        },
        [&](pool_ioc_floorplan& r) { *pu64TimeStamp = r.TimeStamp; });
}

ZV_S32 ZV_POOL_GetPoolInfo(ZV_POOL PoolId, ZV_POOL_INFO_T* pstPoolInfo) {
    if (!pstPoolInfo) {
        MSYS_ERR("Params 'pstPoolInfo' is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_POOL_NULL_PTR);
    }
    return floorplan_command(
        POOL_IOC_GET_POOL_INFO, "ioctl_pool_get_pool_info", [&](pool_ioc_floorplan& r) { r.PoolId = PoolId; },
        [&](pool_ioc_floorplan& r) {
            pstPoolInfo->BlkCnt = r.PoolConfig.BlkCnt;
            pstPoolInfo->BlkSize = r.PoolConfig.BlkSize;
        });
}

ZV_S32 ZV_SYS_MemCheckHeld(ZV_U64 PhyAddr, ZV_U64 Size) {
    if (PhyAddr == 0 || Size == 0 || PhyAddr + Size < PhyAddr)
        return static_cast<ZV_S32>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
    if (cmm_range_held(PhyAddr, Size))
        return 0;
    const int fd = g_pool_fd.load();
    if (fd < 0)
        return static_cast<ZV_S32>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
    pool_ioc_block b = block_of(0);
    b.PhysAddr = PhyAddr;
    b.BlkSize = Size;
    int rc;
    {
        ZV_AREA_LOCK(g_pool_mutex);
        rc = dev_ioctl(fd, POOL_IOC_CHECK_HELD, &b);
    }
    return rc == 0 ? 0 : static_cast<ZV_S32>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
}

}  // extern "C"
