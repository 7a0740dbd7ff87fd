// For the stream-side tests outside a card process: the card system library's heap and
// contiguous-memory calls served by the C heap. Contiguous blocks get made-up physical
// addresses; the partition name and the last block name are the test's to set and read.
#include "vdec_sys_shim.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "zv_sys_api.h"

namespace {
std::mutex g_mutex;
std::map<ZV_U64, void*> g_blocks;
ZV_U64 g_next_phys = 0x180000000ull;
}  // namespace

namespace vdec_shim {
std::string partition = "anonymous";
std::string last_name;
int fail_alloc = 0;
size_t live_blocks() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_blocks.size();
}
}  // namespace vdec_shim

extern "C" {
ZV_VOID* ZV_OS_MEM_Malloc(ZV_U32, ZV_U64 size) { return size ? std::malloc(size) : nullptr; }
ZV_VOID* ZV_OS_MEM_Calloc(ZV_U32, ZV_U64 count, ZV_U64 size) { return count && size ? std::calloc(count, size) : nullptr; }
ZV_VOID ZV_OS_MEM_Free(ZV_U32, ZV_VOID* p) { std::free(p); }

ZV_S32 ZV_SYS_MemGetConfig(const ZV_MOD_INFO_T* info, ZV_S8* name) {
    if (info == nullptr || name == nullptr) return static_cast<ZV_S32>(0x800B000B);
    std::strncpy(reinterpret_cast<char*>(name), vdec_shim::partition.c_str(), 31);
    name[31] = 0;
    return 0;
}

ZV_S32 ZV_SYS_MemAlloc(ZV_U64* phys, ZV_VOID** vir, ZV_U32 size, ZV_U32, const ZV_S8* token) {
    if (phys == nullptr) return static_cast<ZV_S32>(0x800B000B);
    if (size == 0) return static_cast<ZV_S32>(0x800B000A);
    if (vdec_shim::fail_alloc > 0) {
        --vdec_shim::fail_alloc;
        return static_cast<ZV_S32>(0x800B0006);
    }
    void* p = std::calloc(1, size);
    if (p == nullptr) return static_cast<ZV_S32>(0x800B0006);
    std::lock_guard<std::mutex> l(g_mutex);
    *phys = g_next_phys;
    g_next_phys += (static_cast<ZV_U64>(size) + 0xFFF) & ~0xFFFull;
    g_blocks[*phys] = p;
    if (vir != nullptr) *vir = p;
    vdec_shim::last_name = token != nullptr ? reinterpret_cast<const char*>(token) : "null";
    return 0;
}

ZV_S32 ZV_SYS_MemFree(ZV_U64 phys, ZV_VOID*) {
    if (phys == 0) return static_cast<ZV_S32>(0x800B000A);
    std::lock_guard<std::mutex> l(g_mutex);
    auto it = g_blocks.find(phys);
    if (it == g_blocks.end()) return static_cast<ZV_S32>(0x800B000A);
    std::free(it->second);
    g_blocks.erase(it);
    return 0;
}
}
