// For the engine's tests and fuzz target that run outside a card process: the card system
// library's heap, log and cache calls the engine makes, served by the C heap and a silent log.
// (Card processes use libzv_sys itself: see engine_cpu_card_test.cpp.)
#include <cstdarg>
#include <cstdlib>

#include "zv_sys_api.h"

extern "C" {
ZV_VOID* ZV_OS_MEM_Malloc(ZV_U32, ZV_U64 size) { return size ? std::malloc(size) : nullptr; }
ZV_VOID* ZV_OS_MEM_Calloc(ZV_U32, ZV_U64 count, ZV_U64 size) { return count && size ? std::calloc(count, size) : nullptr; }
ZV_VOID ZV_OS_MEM_Free(ZV_U32, ZV_VOID* p) { std::free(p); }
ZV_VOID ZV_SYS_LogOutput_Ex(ZV_S32, ZV_S32, const ZV_CHAR*, ZV_S32, const ZV_CHAR*, va_list) {}
ZV_VOID* ZV_SYS_MmapCache(ZV_U64, ZV_U32) { return nullptr; }
ZV_S32 ZV_SYS_MflushCache(ZV_U64, ZV_VOID*, ZV_U32) { return 0; }
ZV_S32 ZV_SYS_MinvalidateCache(ZV_U64, ZV_VOID*, ZV_U32) { return 0; }
}
