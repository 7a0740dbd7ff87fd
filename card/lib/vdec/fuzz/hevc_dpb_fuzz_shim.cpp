// For the HEVC top-level fuzz target: the hardware layer's reference-buffer and raster-buffer
// calls the DPB names, unused there (the target sets its own buffers and has no raster output).
#include "dwl.h"
#include "dwl_queue.h"
#include "vdec_mem.h"

extern "C" {
ZV_S32 ZV_VdecMallocRefBuf(const ZV_VOID*, ZV_U32, DwlLinearBuf*, ZV_U32) { return -1; }
ZV_VOID DWLFreeRefFrm(DARUDEDWL*, DwlLinearBuf*) {}
DwlLinearBuf* RbmGetPpBuffer(RasterBufferMgr*, ZV_VOID*, ZV_U32) { return nullptr; }
ZV_S32 RbmSetIQStatus(RasterBufferMgr*, const VCDecBufferStatus*, ZV_U32) { return 0; }
ZV_U32 RbmReturnPpBuffer(RasterBufferMgr*, const DwlLinearBuf*, ZV_U32) { return 0; }
}
