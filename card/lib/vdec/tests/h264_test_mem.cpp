// Off the card the module memory of the system library is not mapped: the H.264 parser tests
// take the decoder's heap from the C library instead (these definitions take the place of the
// system library's for the test executable).
#include <cstdlib>

#include "zv_sys_api.h"

extern "C" {

ZV_VOID* ZV_OS_MEM_Malloc(ZV_U32, ZV_U64 size) { return size ? std::malloc(size) : nullptr; }
ZV_VOID* ZV_OS_MEM_Calloc(ZV_U32, ZV_U64 count, ZV_U64 size) { return std::calloc(count, size); }
ZV_VOID ZV_OS_MEM_Free(ZV_U32, ZV_VOID* pointer) { std::free(pointer); }

}  // extern "C"
