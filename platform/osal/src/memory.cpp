// Kernel allocations, plain and accounted per module id. Each block carries a small header with
// its size and module, so frees are charged back exactly.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zv_osal.h"
#include "zv_osal_host.h"

namespace {

constexpr u32 max_mod_ids = 256;
constexpr u32 no_module = 0xFFFFFFFFu;
constexpr uint64_t header_magic = 0x5a564b4d454d0001ull;

struct alignas(16) header {
    uint64_t magic;
    uint64_t size;
    u32 mod_id;
    u32 pad;
    uint64_t pad2;
};
static_assert(sizeof(header) == 32, "allocation header keeps 16-byte alignment");

std::atomic<unsigned long> g_charged[max_mod_ids];
std::atomic<unsigned long> g_flushes{0};
std::atomic<unsigned long> g_invalidates{0};

void* allocate(u32 mod_id, unsigned long size, bool zero) {
    if (size == 0 || size > (1ul << 40)) return nullptr;
    auto* h = static_cast<header*>(zero ? std::calloc(1, sizeof(header) + size) : std::malloc(sizeof(header) + size));
    if (!h) return nullptr;
    h->magic = header_magic;
    h->size = size;
    h->mod_id = mod_id;
    if (mod_id < max_mod_ids) g_charged[mod_id] += size;
    return h + 1;
}

void release(const void* ptr) {
    if (!ptr) return;
    auto* h = const_cast<header*>(static_cast<const header*>(ptr) - 1);
    if (h->magic != header_magic) {
        printk(KERN_ERR "osal: free of %p that the layer did not allocate\n", ptr);
        return;
    }
    if (h->mod_id < max_mod_ids) g_charged[h->mod_id] -= h->size;
    h->magic = 0;
    std::free(h);
}

}  // namespace

extern "C" {

void* ZV_OSAL_MEM_kmalloc(unsigned long size, unsigned int) { return allocate(no_module, size, false); }
void* ZV_OSAL_MEM_kzalloc(unsigned long size, unsigned int) { return allocate(no_module, size, true); }
void ZV_OSAL_MEM_kfree(const void* ptr) { release(ptr); }
void* ZV_OSAL_MEM_vmalloc(unsigned long size) { return allocate(no_module, size, false); }
void* ZV_OSAL_MEM_vzalloc(unsigned long size) { return allocate(no_module, size, true); }
void ZV_OSAL_MEM_vfree(const void* ptr) { release(ptr); }

void* zv_os_mem_kmalloc(u32 mod_id, unsigned long size, unsigned int) { return allocate(mod_id, size, false); }
void* zv_os_mem_kzalloc(u32 mod_id, unsigned long size, unsigned int) { return allocate(mod_id, size, true); }
void zv_os_mem_kfree(u32, const void* ptr) { release(ptr); }
void* zv_os_mem_vmalloc(u32 mod_id, unsigned long size) { return allocate(mod_id, size, false); }
void* zv_os_mem_vzalloc(u32 mod_id, unsigned long size) { return allocate(mod_id, size, true); }
void zv_os_mem_vfree(u32, const void* ptr) { release(ptr); }
unsigned long zv_os_mem_charged(u32 mod_id) { return mod_id < max_mod_ids ? g_charged[mod_id].load() : 0; }

void ZV_OSAL_MEM_FlushDcacheArea(void*, unsigned long) { ++g_flushes; }
void ZV_OSAL_MEM_InvalidDcacheArea(void*, unsigned long) { ++g_invalidates; }
unsigned long zv_osal_cache_flushes(void) { return g_flushes.load(); }
unsigned long zv_osal_cache_invalidates(void) { return g_invalidates.load(); }

}  // extern "C"
