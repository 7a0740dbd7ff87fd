// For the HEVC fuzz targets: the library's log, group flags and heap calls the parsers make,
// served by a silent log, no aborted group and the C heap.
#include <cstdlib>

#include "vdec_base.h"
#include "vdec_log.h"

extern "C" {
ZV_VOID ZV_VdecLogOutput(ZV_S32, const ZV_CHAR*, ...) {}
long ZV_VdecGetTid(ZV_S32) { return 0; }
const ZV_CHAR* ZV_VdecGetThreadName(ZV_S32) { return "fuzz"; }
ZV_S32 ZV_VdecGflag_Check(ZV_U32, ZV_U32) { return 0; }
ZV_VOID* DWLmalloc(ZV_U32 n) { return n ? std::malloc(n) : nullptr; }
ZV_VOID DWLfree(ZV_VOID* p) { std::free(p); }
}
