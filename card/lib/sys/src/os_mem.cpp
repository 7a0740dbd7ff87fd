// Per-module heap accounting: allocations name a module, and the module's current and peak byte
// and allocation counts live in the card's shared statistics area, updated with atomic operations
// so that the processes of the card never lose each other's updates. With the detailed policy the
// process also keeps the live allocations of each module, ordered by address.
#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "common.hpp"
#include "quil_dev.h"

namespace zv::sys {

namespace {

constexpr unsigned long os_mem_stat_get = 0xc0094f01ul;  // type 'O', number 1: the area's address
constexpr uint32_t policy_detailed = 1;
constexpr uint64_t page = 4096;

struct module_record {
    uint32_t cur_bytes;
    uint32_t cur_allocs;
    uint32_t peak_bytes;
    uint32_t peak_allocs;
};
static_assert(sizeof(module_record) == 16, "a module record is 16 bytes");

struct tracked {
    uint32_t size;
    uint32_t module;
};

}  // namespace

// Process state, guarded by OSMEM_MUTEX (taken around a fork too, see common.cpp).
area_mutex g_osmem_mutex("OSMEM_MUTEX");

namespace {

bool g_ready = false;
uint32_t g_policy = 0;
std::atomic<uint32_t> g_module_count{0};  // stays after take-down: allocations still pass the check
uint8_t* g_area = nullptr;    // the area's start in the mapping
void* g_map = nullptr;
size_t g_map_len = 0;
int g_dev_fd = -1;
std::vector<std::map<uintptr_t, tracked>>* g_trees = nullptr;  // live allocations per module

module_record* record_of(uint32_t module) {
    return reinterpret_cast<module_record*>(g_area + 16 + static_cast<size_t>(module) * sizeof(module_record));
}

// Shared counters: one atomic operation each, so concurrent processes never lose an update.
void raise_peak(uint32_t* peak, uint32_t value) {
    uint32_t seen = __atomic_load_n(peak, __ATOMIC_RELAXED);
    while (seen < value && !__atomic_compare_exchange_n(peak, &seen, value, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}
uint32_t add(uint32_t* counter, uint32_t n) { return __atomic_add_fetch(counter, n, __ATOMIC_RELAXED); }
// Never below zero (a free of memory taken before accounting started).
void sub(uint32_t* counter, uint32_t n) {
    uint32_t seen = __atomic_load_n(counter, __ATOMIC_RELAXED);
    uint32_t next;
    do {
        next = seen > n ? seen - n : 0;
    } while (!__atomic_compare_exchange_n(counter, &seen, next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}

// Records an allocation; false when its tracking node cannot be made. Caller holds OSMEM_MUTEX.
bool record_locked(uint32_t module, void* p, uint32_t size) {
    if (!g_ready) return true;
    module_record* r = record_of(module);
    if (g_policy == policy_detailed) {
        try {
            (*g_trees)[module].emplace(reinterpret_cast<uintptr_t>(p), tracked{size, module});
        } catch (...) {
            return false;
        }
        raise_peak(&r->peak_bytes, add(&r->cur_bytes, size));
    }
    raise_peak(&r->peak_allocs, add(&r->cur_allocs, 1));
    return true;
}

// Drops an allocation's record. Caller holds OSMEM_MUTEX.
void drop_locked(uint32_t module, void* p) {
    if (!g_ready) return;
    if (g_policy != policy_detailed) {
        sub(&record_of(module)->cur_allocs, 1);
        return;
    }
    auto key = reinterpret_cast<uintptr_t>(p);
    auto& trees = *g_trees;
    // The named module first, then the others in ascending id order.
    auto take = [&](uint32_t m) {
        auto it = trees[m].find(key);
        if (it == trees[m].end()) return false;
        module_record* r = record_of(m);
        sub(&r->cur_bytes, it->second.size);
        sub(&r->cur_allocs, 1);
        trees[m].erase(it);
        return true;
    };
    if (take(module)) return;
    for (uint32_t m = 0; m < static_cast<uint32_t>(trees.size()); ++m)
        if (m != module && take(m)) return;
}

void release_locked() {
    delete g_trees;
    g_trees = nullptr;
    if (g_map) quil_dev_munmap(g_map, g_map_len);
    g_map = nullptr;
    g_map_len = 0;
    g_area = nullptr;
    if (g_dev_fd >= 0) quil_dev_close(g_dev_fd);
    g_dev_fd = -1;
    g_ready = false;
}

int init_locked() {
    if (g_ready) return 0;
    const char* func = "ZV_OS_MEM_StatProcConfigGet";
    int fd = quil_dev_open("/dev/zv_os_mem", O_RDWR);
    if (fd < 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: Failed to open %s\n", func, __LINE__,
                           "/dev/zv_os_mem");
        return -1;
    }
    uint64_t phys = 0;
    int rc = dev_ioctl(fd, os_mem_stat_get, &phys);
    if (rc != 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: ioctl failed ret:%d\n", func, __LINE__, rc);
        quil_dev_close(fd);
        return -1;
    }
    int mem = quil_dev_open("/dev/mem", O_RDWR);
    if (mem < 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: cannot open file /dev/mem\n", func,
                           __LINE__);
        quil_dev_close(fd);
        return -1;
    }
    uint64_t start = phys & ~(page - 1);
    uint64_t end = (phys + 0x1fff) & ~(page - 1);
    void* map = quil_dev_mmap(nullptr, end - start, PROT_READ | PROT_WRITE, MAP_SHARED, mem, static_cast<off_t>(start));
    quil_dev_close(mem);
    if (map == MAP_FAILED) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: mmap %llx, failed!!\n", func, __LINE__,
                           static_cast<unsigned long long>(phys));
        quil_dev_close(fd);
        return -1;
    }
    uint8_t* area = static_cast<uint8_t*>(map) + (phys & (page - 1));
    uint32_t header[3];
    std::memcpy(header, area, sizeof(header));
    // The records must lie inside the mapping.
    uint32_t count = header[2];
    size_t room = (static_cast<uint8_t*>(map) + (end - start) - area - 16) / sizeof(module_record);
    if (count > room) count = static_cast<uint32_t>(room);
    ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "MSYS", ZV_ID_SYS,
                       "[I][%32s][%4d]: magic: %x: policy: %x, mod_num: %x, phy: %llx, start: %llx, end: %llx\n", func,
                       __LINE__, header[0], header[1], header[2], static_cast<unsigned long long>(phys),
                       static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
    std::vector<std::map<uintptr_t, tracked>>* trees = nullptr;
    try {
        trees = new std::vector<std::map<uintptr_t, tracked>>(count);
    } catch (...) {
        MSYS_ERR("Init %d failed!!!\n", static_cast<int>(count * sizeof(void*)));
        quil_dev_munmap(map, end - start);
        quil_dev_close(fd);
        return -1;
    }
    g_policy = header[1];
    g_module_count.store(count);
    g_area = area;
    g_map = map;
    g_map_len = end - start;
    g_dev_fd = fd;
    g_trees = trees;
    g_ready = true;
    return 0;
}

}  // namespace

}  // namespace zv::sys

using namespace zv::sys;

extern "C" {

ZV_S32 ZV_OS_MEM_Init(ZV_VOID) {
    return guarded<ZV_S32>(-1, [] {
        ZV_AREA_LOCK(g_osmem_mutex);
        return init_locked();
    });
}

ZV_VOID ZV_OS_MEM_DeInit(ZV_VOID) {
    guarded_void([] {
        ZV_AREA_LOCK(g_osmem_mutex);
        release_locked();
    });
}

ZV_VOID* ZV_OS_MEM_Malloc(ZV_U32 nId, ZV_U64 size) {
    uint32_t module = nId & 0xff;
    if (size == 0) {
        MSYS_ERR("nId 0x%x, size 0 Error\n", nId);
        return nullptr;
    }
    if (module >= g_module_count) {
        MSYS_ERR("nId 0x%x, Error\n", nId);
        return nullptr;
    }
    void* p = std::malloc(size);
    if (!p) return nullptr;
    bool ok = guarded<bool>(false, [&] {
        ZV_AREA_LOCK(g_osmem_mutex);
        return record_locked(module, p, static_cast<uint32_t>(size));
    });
    if (!ok) {
        std::free(p);
        return nullptr;
    }
    return p;
}

ZV_VOID* ZV_OS_MEM_Calloc(ZV_U32 nId, ZV_U64 count, ZV_U64 size) {
    uint32_t module = nId & 0xff;
    if (module >= g_module_count) {
        MSYS_ERR("nId 0x%x, Error\n", nId);
        return nullptr;
    }
    void* p = std::calloc(count, size);
    if (!p) return nullptr;
    bool ok = guarded<bool>(false, [&] {
        ZV_AREA_LOCK(g_osmem_mutex);
        return record_locked(module, p, static_cast<uint32_t>(count * size));
    });
    if (!ok) {
        std::free(p);
        return nullptr;
    }
    return p;
}

ZV_VOID ZV_OS_MEM_Free(ZV_U32 nId, ZV_VOID* pointer) {
    uint32_t module = nId & 0xff;
    if (module >= g_module_count) {
        MSYS_ERR("nId 0x%x, Error\n", nId);
        return;
    }
    if (!pointer) {
        MSYS_WARN("nId 0x%x, free zero address\n", nId);
        return;
    }
    guarded_void([&] {
        ZV_AREA_LOCK(g_osmem_mutex);
        drop_locked(module, pointer);
    });
    std::free(pointer);
}

ZV_U32 ZV_OS_MEM_ModNodesGet(ZV_U32 nId, ZV_OS_MEM_NODE_T* pNodes, ZV_U32 capacity) {
    uint32_t module = nId & 0xff;
    if (!pNodes || module >= g_module_count) return 0;
    return guarded<ZV_U32>(0, [&] {
        ZV_AREA_LOCK(g_osmem_mutex);
        if (!g_ready || g_policy != policy_detailed) return 0u;
        uint32_t limit = __atomic_load_n(&record_of(module)->cur_allocs, __ATOMIC_RELAXED);
        uint32_t n = 0;
        for (const auto& [addr, node] : (*g_trees)[module]) {
            (void)addr;
            if (n >= capacity || n >= limit) break;
            pNodes[n++] = ZV_OS_MEM_NODE_T{node.module, node.size};
        }
        return n;
    });
}

}  // extern "C"
