// For the HEVC fuzz targets: the library's log, group flags and heap calls the parsers make,
// served by a silent log, no aborted group, the C heap and plain byte reads.
#include <cstdlib>

#include "dwl.h"
#include "vdec_base.h"
#include "vdec_log.h"

extern "C" {
ZV_VOID ZV_VdecLogOutput(ZV_S32, const ZV_CHAR*, ...) {}
long ZV_VdecGetTid(ZV_S32) { return 0; }
const ZV_CHAR* ZV_VdecGetThreadName(ZV_S32) { return "fuzz"; }
ZV_S32 ZV_VdecGflag_Check(ZV_U32, ZV_U32) { return 0; }
ZV_VOID* DWLmalloc(ZV_U32 n) { return n ? std::malloc(n) : nullptr; }
ZV_VOID DWLfree(ZV_VOID* p) { std::free(p); }
DwlLowLatencyState* DWLLowLatencyState(ZV_U32) { return nullptr; }
ZV_U8 DWLStreamByteWaitReadGrp(ZV_U32, const ZV_U8* p, ZV_U32) { return *p; }
}
