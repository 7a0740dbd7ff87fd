// For the NPU backend's tests outside a card process: contiguous card memory from the C heap,
// its physical address the same number as its virtual one.
#include <cstdlib>
#include <cstring>

#include "zv_sys_api.h"

extern "C" {
ZV_S32 ZV_SYS_MemAlloc(ZV_U64* phys, ZV_VOID** vir, ZV_U32 size, ZV_U32, const ZV_S8*) {
    if (!phys) return static_cast<ZV_S32>(0x800b000b);
    if (size == 0) return static_cast<ZV_S32>(0x800b000a);
    void* p = std::aligned_alloc(4096, (size + 4095u) / 4096u * 4096u);
    if (!p) return static_cast<ZV_S32>(0x800b0080);
    std::memset(p, 0, size);
    *phys = reinterpret_cast<uintptr_t>(p);
    if (vir) *vir = p;
    return 0;
}
ZV_S32 ZV_SYS_MemAllocCached(ZV_U64* phys, ZV_VOID** vir, ZV_U32 size, ZV_U32 align, const ZV_S8* token) {
    return ZV_SYS_MemAlloc(phys, vir, size, align, token);
}
ZV_S32 ZV_SYS_MemFree(ZV_U64 phys, ZV_VOID*) {
    if (!phys) return static_cast<ZV_S32>(0x800b000a);
    std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(phys)));
    return 0;
}
}
