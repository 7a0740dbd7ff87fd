// For the H.264 parser fuzz target: the library calls the parsers make, served by a silent log,
// the C heap, plain byte reads and a group that is never aborted.
#include <cstdlib>

#include "dwl.h"
#include "vdec_base.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

extern "C" {
ZV_VOID ZV_VdecLogOutput(ZV_S32, const ZV_CHAR*, ...) {}
long ZV_VdecGetTid(ZV_S32) { return 0; }
const ZV_CHAR* ZV_VdecGetThreadName(ZV_S32) { return "fuzz"; }
ZV_S32 ZV_VdecGflag_Check(ZV_U32, ZV_U32) { return 0; }
ZV_VOID* DWLmalloc(ZV_U32 n) { return n ? std::malloc(n) : nullptr; }
ZV_VOID* DWLcalloc(ZV_U32 n, ZV_U32 s) { return n && s ? std::calloc(n, s) : nullptr; }
ZV_VOID DWLfree(ZV_VOID* p) { std::free(p); }
ZV_U8 DWLStreamByteRead(const ZV_U8* p, ZV_U32) { return *p; }
DwlStreamByteReader DWLSelectStreamByteReader(ZV_U32) { return DWLStreamByteRead; }
DwlLowLatencyState* DWLLowLatencyState(ZV_U32) { return nullptr; }
ZV_S32 ZV_SYS_Usleep(ZV_U64) { return 0; }
}
