/* The JPEG instance's output buffer queue over the picture buffer queue of the hardware layer
 * (kept apart: the queue's header and the dispatch layer's cannot meet in one unit). */
#ifndef ZV_JPEG_QUEUE_H
#define ZV_JPEG_QUEUE_H

#include "vdec_mem.h"

typedef struct JpegBufQueue JpegBufQueue;

JpegBufQueue* JpegBufQueueInit(ZV_U32 group);
ZV_VOID JpegBufQueueRelease(JpegBufQueue* q);
/* 0, or the queue's code; the record gets its queue index. */
ZV_U32 JpegBufQueueAdd(JpegBufQueue* q, DwlLinearBuf* buf);
/* Waits for a free buffer; null once the queue is aborted. */
DwlLinearBuf* JpegBufQueueGet(JpegBufQueue* q);
ZV_U32 JpegBufQueueReturn(JpegBufQueue* q, const DwlLinearBuf* buf);
/* Buffers in the queue, not taken. */
ZV_U32 JpegBufQueueFreeCount(JpegBufQueue* q);
/* The queue record of the buffer at `bus`, 0xFFFFFFFF when none. */
ZV_U32 JpegBufQueueFind(JpegBufQueue* q, ZV_U64 bus);
/* Replaces queue record `index` by `buf`; 0, or the queue's code. */
ZV_U32 JpegBufQueueUpdate(JpegBufQueue* q, const DwlLinearBuf* buf, ZV_U32 index);
ZV_VOID JpegBufQueueSetAbort(JpegBufQueue* q);
ZV_VOID JpegBufQueueClearAbort(JpegBufQueue* q);

#endif
