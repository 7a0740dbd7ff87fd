#include "raw_enum_calls.h"

quilError raw_malloc(void** addr, size_t size, uint32_t policy) {
    return quilrtMalloc(addr, size, (quilrtMemMallocPolicy)policy);
}

quilError raw_malloc_cached(void** addr, size_t size, uint32_t policy) {
    return quilrtMallocCached(addr, size, (quilrtMemMallocPolicy)policy);
}

quilError raw_memcpy(void* dst, const void* src, size_t size, uint32_t kind) {
    return quilrtMemcpy(dst, src, size, (quilrtMemcpyKind)kind);
}

quilError raw_engine_init(uint32_t kind) { return quilrtEngineInit((quilrtEngineVNpuKind)kind); }
