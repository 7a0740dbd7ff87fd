// For the H.264 decode fuzz target: reference buffers come from the target's hooks and no
// channel queue exists, so the calls of the queue and module layers only answer; the run-length
// mode is not entered.
#include "dwl.h"
#include "dwl_queue.h"
#include "h264_decoder.h"
#include "vdec_mem.h"
#include "vdec_codes.h"
#include "vdec_time.h"

extern "C" {
ZV_VOID DWLFreeRefFrm(DARUDEDWL*, DwlLinearBuf*) {}
DwlLinearBuf* InputQueueGetBuffer(InputQueue*, ZV_S32) { return nullptr; }
ZV_U32 InputQueueReturnBuffer(InputQueue*, const DwlLinearBuf*) { return 1; }
ZV_U32 InputQueueFindBufferId(InputQueue*, ZV_U64) { return 0xFFFFFFFFu; }
ZV_S32 ZV_InputQueueSetIQStatus(InputQueue*, const DwlLinearBuf*, ZV_U32) { return -1; }
const ZV_CHAR* ZV_VdecDpbDmvStsStr(ZV_S32) { return "dmv"; }
const ZV_CHAR* ZV_VdecH264NalUnitStr(ZV_S32) { return "nal"; }
ZV_S32 ZV_VdecMallocRefBuf(const ZV_VOID*, ZV_U32, DwlLinearBuf*, ZV_U32) { return -1; }
ZV_S32 ZV_VdecTimeStampHook(ZV_VOID*) { return 0; }
// Run-length mode is entered by the decode call, which the target leaves out.
ZV_U32 h264RlcStartPicture(H264DecInst*) { return 1; }
ZV_U32 h264RlcDecodeSlice(H264DecInst*, H264Stream*, const H264SliceHeader*) { return H264BSD_ERROR; }
}
