/* The HEVC frame-buffer list: buffer ids 0..101 with a state word and a holder count each, a
 * free pool of caller-supplied buffers, and an output ring of 102 pictures read by a blocking
 * call, with per-channel abort marks and a reset that follows the group status.
 * The operations have C++ linkage: the H.264 core's list has twins of the same names. */
#ifndef ZV_VDEC_HEVC_FB_LIST_H
#define ZV_VDEC_HEVC_FB_LIST_H

#include <pthread.h>
#include <semaphore.h>

#include "hevc_picture.h"

#define MAX_FRAME_BUFFER_NUMBER 102
#define FB_NOT_VALID_ID 0xFFFFFFFFu
#define FB_FLUSH_MARKER 0xFFFFFFFEu

#define FB_FREE 0x01u
#define FB_ALLOCATED 0x02u
#define FB_OUTPUT 0x04u
#define FB_TEMP_OUTPUT 0x08u
#define FB_HW_OUT_FIELD_TOP 0x10u
#define FB_HW_OUT_FIELD_BOT 0x20u
#define FB_HW_OUT_FRAME 0x30u

/* Results of PeekOutputPic. */
#define FB_PEEK_NONE 0
#define FB_PEEK_PICTURE 1
#define FB_PEEK_ABORTED 2
#define FB_PEEK_FLUSHED 3

typedef struct {
    ZV_S32 n_ref_count;
    ZV_U32 b_used;
    ZV_VOID* data;
} HevcFbStat;

typedef struct {
    ZV_U32 mem_idx;
    HevcDecPicture pic;
} HevcFbOutEntry;

/* The hardware's result of an id's picture, kept until the picture is queued. */
typedef struct {
    ZV_U32 valid;
    ZV_U32 is_corrupted;
    ZV_U32 cycles_per_mb;
} HevcFbHwResult;

typedef struct {
    EpHeader zv_ep;
    ZV_U32 enFbListStatus;
    ZV_U32 list_initialized;
    HevcFbStat fb_stat[MAX_FRAME_BUFFER_NUMBER];
    HevcFbOutEntry out_fifo[MAX_FRAME_BUFFER_NUMBER];
    HevcFbHwResult hw_result[MAX_FRAME_BUFFER_NUMBER]; /* under ref_count_mutex */
    ZV_S32 wr_id, rd_id, free_buffers, num_out;
    sem_t out_count_sem;
    pthread_mutex_t out_mutex;
    pthread_cond_t out_empty_cv;
    pthread_mutex_t ref_count_mutex;
    pthread_cond_t ref_count_cv;
    pthread_cond_t hw_rdy_cv;
    ZV_U32 abort;
    ZV_U32 wakes; /* aborts and resets so far (ref_count_mutex): a decode-side wait ends on either */
    ZV_U32 flush_all; /* header markers waiting in the ring (an entry of id FB_FLUSH_MARKER each) */
} HevcFrameBufferList;

ZV_S32 InitList(HevcFrameBufferList* list, const EpHeader* head);
ZV_S32 ReleaseList(HevcFrameBufferList* list);

ZV_U32 AllocateIdUsed(HevcFrameBufferList* list, ZV_VOID* data);
ZV_U32 AllocateIdFree(HevcFrameBufferList* list, ZV_VOID* data);
ZV_S32 ReleaseId(HevcFrameBufferList* list, ZV_U32 id);
ZV_S32 ZV_FreeId(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID* GetDataById(HevcFrameBufferList* list, ZV_U32 id);
ZV_U32 GetIdByData(HevcFrameBufferList* list, const ZV_VOID* data);
ZV_U32 IsFreeById(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID ResetDataById(HevcFrameBufferList* list, ZV_U32 id, ZV_VOID* data);
ZV_VOID MarkIdAllocated(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID MarkIdFree(HevcFrameBufferList* list, ZV_U32 id);
/* The caller holds ref_count_mutex. */
ZV_U32 PopFreeBuffer(HevcFrameBufferList* list);
ZV_VOID PushFreeBuffer(HevcFrameBufferList* list, ZV_U32 id);
ZV_U32 GetFreePicBuffer(HevcFrameBufferList* list, ZV_U32 preferred);
/* 1 when no id is free and `id` carries an output still pending in the decode call (only the
   call's end hands it on, so a wait for it in the call would never end). */
ZV_U32 HeldForPendingOutput(HevcFrameBufferList* list, ZV_U32 id);
ZV_S32 GetFreeBufferCount(HevcFrameBufferList* list);

/* The caller holds ref_count_mutex. */
ZV_VOID IncrementRefUsage(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID DecrementRefUsage(HevcFrameBufferList* list, ZV_U32 id);
ZV_U32 IsBufferReferenced(HevcFrameBufferList* list, ZV_U32 id);
ZV_U32 IsBufferOutput(HevcFrameBufferList* list, ZV_U32 id);

ZV_VOID MarkHWOutput(HevcFrameBufferList* list, ZV_U32 id, ZV_U32 bits);
ZV_VOID ClearHWOutput(HevcFrameBufferList* list, ZV_U32 id, ZV_U32 bits, ZV_U32 pp_enabled);
ZV_VOID MarkTempOutput(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID ZV_MarkDummyOutput(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID FinalizeOutputAll(HevcFrameBufferList* list);
ZV_VOID ClearOutput(HevcFrameBufferList* list, ZV_U32 id);
ZV_S32 PopOutputPic(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID ClearTempOut(HevcFrameBufferList* list, ZV_U32 id);
ZV_VOID MarkOutputPicInfo(HevcFrameBufferList* list, ZV_U32 id, ZV_U32 is_corrupted, ZV_U32 cycles_per_mb);

ZV_S32 PushOutputPic(HevcFrameBufferList* list, const HevcDecPicture* pic, ZV_U32 id);
ZV_S32 PeekOutputPic(HevcFrameBufferList* list, HevcDecPicture* out);
ZV_U32 IsOutputEmpty(HevcFrameBufferList* list);
ZV_VOID WaitListNotInUse(HevcFrameBufferList* list);
ZV_VOID WaitOutputEmpty(HevcFrameBufferList* list);

ZV_S32 SetAbortStatusInList(HevcFrameBufferList* list);
ZV_S32 ClearAbortStatusInList(HevcFrameBufferList* list);
ZV_S32 ResetOutFifoInList(HevcFrameBufferList* list);
ZV_S32 ZV_HevcResetChnOutFifoInList(HevcFrameBufferList* list, ZV_U32 chn);

#endif
