// The JPEG instance's output buffer queue: an input queue of the hardware layer owned by the
// group's channel 0.
#include "jpeg_queue.h"

#include "dwl_queue.h"

// Gives the JPEG decoder an opaque handle over the hardware layer's InputQueue and forwards each
// call to it. Nothing here allocates a JpegBufQueue: the handle is the pointer InputQueueInit
// returned, cast on the way out and cast back by iq() on the way in. InputQueue must therefore
// stay the sole member.
struct JpegBufQueue {
    InputQueue q;
};

namespace {
InputQueue* iq(JpegBufQueue* q) { return reinterpret_cast<InputQueue*>(q); }
}  // namespace

JpegBufQueue* JpegBufQueueInit(ZV_U32 group) {
    VdecOwnerInfo owner{};
    owner.stModInfo.enModId = ZV_ID_JDEC;
    owner.stModInfo.s32GrpId = static_cast<ZV_S32>(group);
    owner.stModInfo.s32ChnId = 0;
    return reinterpret_cast<JpegBufQueue*>(InputQueueInit(0, &owner));
}

ZV_VOID JpegBufQueueRelease(JpegBufQueue* q) {
    if (q) InputQueueRelease(iq(q));
}

ZV_U32 JpegBufQueueAdd(JpegBufQueue* q, DwlLinearBuf* buf) { return InputQueueAddBuffer(iq(q), buf); }
DwlLinearBuf* JpegBufQueueGet(JpegBufQueue* q) { return InputQueueGetBuffer(iq(q), -1); }
ZV_U32 JpegBufQueueReturn(JpegBufQueue* q, const DwlLinearBuf* buf) { return InputQueueReturnBuffer(iq(q), buf); }
// Reads the queue's fifo directly, so q must be a live queue; JpegBufQueueRelease alone accepts
// null.
ZV_U32 JpegBufQueueFreeCount(JpegBufQueue* q) { return FifoCount(iq(q)->fifo); }
ZV_VOID JpegBufQueueSetAbort(JpegBufQueue* q) { InputQueueSetAbort(iq(q)); }
ZV_VOID JpegBufQueueClearAbort(JpegBufQueue* q) { InputQueueClearAbort(iq(q)); }
ZV_U32 JpegBufQueueFind(JpegBufQueue* q, ZV_U64 bus) { return InputQueueFindBufferId(iq(q), bus); }
ZV_U32 JpegBufQueueUpdate(JpegBufQueue* q, const DwlLinearBuf* buf, ZV_U32 index) {
    return InputQueueUpdateBuffer(iq(q), buf, index);
}
