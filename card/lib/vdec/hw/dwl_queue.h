/* Picture buffer queues: the kit FIFO, the per-channel input queue of output buffers and its
 * registry, the raster buffer manager of the HEVC core and the buffer queue slot picker. */
#ifndef ZV_VDEC_DWL_QUEUE_H
#define ZV_VDEC_DWL_QUEUE_H

#include <pthread.h>
#include <semaphore.h>

#include "vdec_mem.h"
#include "zv_base_type.h"
#include "zv_mod_id.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The owner record passed to the queues: a module end point; the rest is carried along. */
typedef struct {
    ZV_MOD_INFO_T stModInfo;
    ZV_U32 au32Reserved[5];
} VdecOwnerInfo;

#define MAX_PIC_BUFFERS 102u
#define IQ_REGISTRY_GROUPS 32u
#define IQ_REGISTRY_CHANNELS 3u

/* FIFO results besides 0 and the module codes. */
#define FIFO_ERROR_MEMALLOC 1u
#define FIFO_EMPTY 2u
#define FIFO_FULL 3u
#define FIFO_BAD_INDEX 4u
#define FIFO_NULL 5u
#define FIFO_RESET_WAKE 7u
#define FIFO_ABORT 0x7FFFFFFFu

/* FIFO states. */
#define FIFO_STS_NORMAL 0u
#define FIFO_STS_RESET 1u
#define FIFO_STS_ABORT 2u
#define FIFO_STS_RELEASED 3u

typedef ZV_VOID* FifoObject;

/* Every field under `mutex`; a pop waits on `not_empty`, a push on `not_full`, and an abort or a
 * reset wakes both under the mutex it sets the state under (`wakes` counts them). */
typedef struct {
    pthread_mutex_t mutex;
    pthread_cond_t not_empty;
    pthread_cond_t not_full;
    ZV_U32 num_of_slots;
    ZV_U32 num_of_objects;
    ZV_U32 tail;
    ZV_U32 enCdcFifoSts;
    ZV_U32 wakes;
    VdecOwnerInfo owner;
    FifoObject* nodes;
} FifoInstance;

ZV_U32 FifoInit(ZV_U32 num_of_slots, FifoInstance** instance, const VdecOwnerInfo* pOwnerInfo);
ZV_U32 FifoPush(FifoInstance* inst, FifoObject object, ZV_U32 non_blocking);
ZV_U32 FifoPop(FifoInstance* inst, FifoObject* object, ZV_U32 non_blocking);
ZV_U32 FifoCount(FifoInstance* inst);
ZV_U32 FifoHasObject(FifoInstance* inst, FifoObject object);
ZV_U32 FifoSetAbort(FifoInstance* inst);
ZV_U32 FifoClearAbort(FifoInstance* inst);
ZV_U32 FifoReset(FifoInstance* inst);
ZV_U32 FifoRelease(FifoInstance* inst);

/* Linear buffer states the queue sets. */
#define DWL_BLK_FREE 0u
#define DWL_BLK_ALLOC 1u
#define DWL_BLK_ADD_IQ 2u
#define DWL_BLK_BORROW 3u
#define DWL_BLK_VS_IN 4u
#define DWL_BLK_VS_OUT 5u
#define DWL_BLK_RETURN 6u

typedef struct {
    VdecOwnerInfo owner;
    pthread_mutex_t queue_mutex;
    ZV_U32 max_buffers;
    ZV_U32 n_buffers;
    DwlLinearBuf buffers[MAX_PIC_BUFFERS];
    FifoInstance* fifo;
    ZV_U32 buffer_in_fifo[MAX_PIC_BUFFERS];
    ZV_U32 buffer_used[MAX_PIC_BUFFERS];
    ZV_U32 enIQStatus[MAX_PIC_BUFFERS];
    pthread_mutex_t used_mutex;
    pthread_cond_t used_cond;
    ZV_U32 wait_abort;
    ZV_U32 sync; /* which of the mutexes and the condition exist: bits 0 used, 1 queue */
} InputQueue;

InputQueue* InputQueueInit(ZV_S32 count, const VdecOwnerInfo* pOwnerInfo);
ZV_U32 InputQueueAddBuffer(InputQueue* q, DwlLinearBuf* buffer);
DwlLinearBuf* InputQueueGetBuffer(InputQueue* q, ZV_S32 wait_count);
ZV_U32 InputQueueReturnBuffer(InputQueue* q, const DwlLinearBuf* buffer);
ZV_VOID InputQueueReturnAllBuffer(InputQueue* q);
/* The consumer's give-back of a buffer the output side holds: it joins the free queue and leaves
 * the output side in one step. A buffer not on the output side (given back already, or taken by
 * the decoder since) is left where it is (0). An aborted queue refuses it (ZV_VDEC_INTER_ERR_ABORT)
 * but takes it from the output side: the clear-abort's return of every buffer puts it back, so
 * the consumer must not give it back again. */
ZV_U32 InputQueueReturnShownBuffer(InputQueue* q, const DwlLinearBuf* buffer);
ZV_U32 InputQueueUpdateBuffer(InputQueue* q, const DwlLinearBuf* buffer, ZV_U32 index);
ZV_U32 InputQueueFindBufferId(InputQueue* q, ZV_U64 bus_address);
ZV_S32 ZV_InputQueueSetIQStatus(InputQueue* q, const DwlLinearBuf* buffer, ZV_U32 status);
ZV_U32 ZV_InputQueueIsIQFree(InputQueue* q, const DwlLinearBuf* buffer);
ZV_VOID InputQueueSetBufAsUsed(InputQueue* q, const DwlLinearBuf* buffer);
ZV_U32 InputQueueCheckBufUsed(InputQueue* q, const DwlLinearBuf* buffer);
ZV_U32 ZV_InputQueueGetBufAsUsed(InputQueue* q, const DwlLinearBuf* buffer);
ZV_VOID InputQueueWaitNotUsed(InputQueue* q);
ZV_VOID InputQueueWaitBufNotUsed(InputQueue* q, ZV_U64 bus_address);
ZV_VOID InputQueueWaitPending(InputQueue* q);
ZV_VOID InputQueueSetAbort(InputQueue* q);
ZV_VOID InputQueueClearAbort(InputQueue* q);
ZV_U32 InputQueueReset(InputQueue* q);
ZV_U32 InputQueueRelease(InputQueue* q);
ZV_VOID InputQueueDeinit(InputQueue* q);
ZV_S32 cdcIQ_BufGet(ZV_U32 grp, ZV_U32 chn, ZV_U32 index, DwlLinearBuf* out);

/* ---- raster buffer manager ---- */
typedef struct {
    ZV_VOID* pic_buffers;
    ZV_U32 count;
    ZV_U32 unused0, unused1;
    ZV_U32 raster_size;
    ZV_U32 flags;
    ZV_VOID* dwl;
} RasterBufferParams;

typedef struct {
    ZV_U32 group;
    ZV_U32 count;
    ZV_VOID* dwl;
    ZV_U32 flags;
    InputQueue* queues[3];
} RasterBufferMgr;

typedef struct {
    DwlLinearBuf* buffer;
    ZV_U32 status;
} VCDecBufferStatus;

RasterBufferMgr* RbmInit(const RasterBufferParams* params, VdecOwnerInfo* pOwnerInfo);
ZV_S32 RbmChnInit(RasterBufferMgr* m, const RasterBufferParams* params, const VdecOwnerInfo* pOwnerInfo, ZV_U32 chn);
ZV_VOID RbmRelease(RasterBufferMgr* m);
ZV_U32 RbmChnRelease(RasterBufferMgr* m, ZV_U32 chn);
DwlLinearBuf* RbmGetPpBuffer(RasterBufferMgr* m, ZV_VOID* ignored, ZV_U32 chn);
DwlLinearBuf RbmNextReleaseBuffer(RasterBufferMgr* m, ZV_U32 chn);
ZV_U32 RbmAddPpBuffer(RasterBufferMgr* m, DwlLinearBuf* buffer, ZV_VOID* ignored, ZV_U32 chn);
ZV_S32 RbmSetIQStatus(RasterBufferMgr* m, const VCDecBufferStatus* status, ZV_U32 chn);
ZV_U32 RbmIsIQFree(RasterBufferMgr* m, const DwlLinearBuf* buffer, ZV_U32 chn);
ZV_U32 RbmReturnPpBuffer(RasterBufferMgr* m, const DwlLinearBuf* buffer, ZV_U32 chn);
ZV_S32 RbmSetPpBufAsUsed(RasterBufferMgr* m, const DwlLinearBuf* buffer, ZV_U32 chn);
ZV_S32 RbmReturnAllPpBuffer(RasterBufferMgr* m, ZV_U32 chn);
ZV_U32 RbmResetChn(RasterBufferMgr* m, ZV_U32 chn);
ZV_S32 RbmWaitNotUsed(RasterBufferMgr* m, ZV_U32 chn);
ZV_VOID RbmSetAbort(RasterBufferMgr* m, ZV_U32 chn);
ZV_VOID RbmClearAbort(RasterBufferMgr* m, ZV_U32 chn);

/* ---- buffer queue ---- */
#define BQUEUE_MAX_SLOTS 16u
#define BQUEUE_UNUSED 0xFFFFFFFFu

typedef struct {
    ZV_U32* age;
    ZV_U32 counter;
    ZV_U32 queue_size;
    ZV_U32 last_anchor;
    ZV_U32* in_use;
    ZV_U32 abort_flag;
    pthread_mutex_t mutex;
    pthread_cond_t buf_release_cv;
} BqueueState;

ZV_U32 BqueueSetup(BqueueState* bq, ZV_U32 size);
ZV_U32 BqueueSetup2(BqueueState* bq, ZV_U32 size);
ZV_VOID BqueueTeardown(BqueueState* bq);
ZV_VOID BqueueTeardown2(BqueueState* bq);
ZV_U32 BqueuePick(BqueueState* bq, ZV_U32 ref0, ZV_U32 ref1, ZV_U32 ref2, ZV_U32 b_pic);
ZV_U32 BqueueNext2(BqueueState* bq, ZV_U32 ref0, ZV_U32 ref1, ZV_U32 ref2, ZV_U32 b_pic);
ZV_VOID BqueueForget(BqueueState* bq, ZV_U32 slot);
ZV_VOID BqueueMarkUsed(BqueueState* bq, ZV_U32 slot);
ZV_VOID BqueueMarkReleased(BqueueState* bq, ZV_U32 slot);
ZV_U32 BqueueWaitFree(BqueueState* bq, ZV_U32 slot);
ZV_U32 BqueueWaitAllFree(BqueueState* bq);
ZV_VOID BqueueAbort(BqueueState* bq);
ZV_VOID BqueueResume(BqueueState* bq);
ZV_VOID BqueueClear(BqueueState* bq);

#ifdef __cplusplus
}
#endif

#endif
