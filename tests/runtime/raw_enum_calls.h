#pragma once
/* Runtime calls with an enumeration argument given as a plain number, the way a C caller can
 * pass any value; built as C, where passing such a value is well defined. */
#include <stddef.h>
#include <stdint.h>

#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"

#ifdef __cplusplus
extern "C" {
#endif

quilError raw_malloc(void** addr, size_t size, uint32_t policy);
quilError raw_malloc_cached(void** addr, size_t size, uint32_t policy);
quilError raw_memcpy(void* dst, const void* src, size_t size, uint32_t kind);
quilError raw_engine_init(uint32_t kind);

#ifdef __cplusplus
}
#endif
