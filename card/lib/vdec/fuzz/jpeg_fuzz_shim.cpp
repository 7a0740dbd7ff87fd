// For the JPEG fuzz target: the library's log and heap calls the header code makes, served by
// a silent log and the C heap.
#include <cstdlib>

#include "vdec_log.h"
#include "vdec_mem.h"

extern "C" {
ZV_VOID ZV_VdecLogOutput(ZV_S32, const ZV_CHAR*, ...) {}
long ZV_VdecGetTid(ZV_S32) { return 0; }
const ZV_CHAR* ZV_VdecGetThreadName(ZV_S32) { return "fuzz"; }
ZV_VOID* ZV_VdecSP_Malloc(ZV_U32 size) { return size ? std::malloc(size) : nullptr; }
ZV_VOID* ZV_VdecSP_Calloc(ZV_U32 count, ZV_U32 size) { return count && size ? std::calloc(count, size) : nullptr; }
ZV_S32 ZV_VdecSP_Free(ZV_VOID* p) {
    std::free(p);
    return 0;
}
}
