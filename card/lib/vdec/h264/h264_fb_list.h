/* The H.264 frame-buffer list: buffer ids 0..101 with a state word and a holder count each, a
 * free pool of caller-supplied buffers, and an output ring of 102 pictures read by a blocking
 * call, with per-channel abort marks and a reset that follows the group status.
 * Lock order: out_mutex before ref_count_mutex. */
#ifndef ZV_VDEC_H264_FB_LIST_H
#define ZV_VDEC_H264_FB_LIST_H

#include <pthread.h>
#include <semaphore.h>

#include "h264_picture.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef MAX_FRAME_BUFFER_NUMBER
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

/* Results of the blocking output read. */
#define FB_PEEK_NONE 0
#define FB_PEEK_PICTURE 1
#define FB_PEEK_ABORTED 2
#define FB_PEEK_FLUSHED 3
#endif

/* An empty candidate slot of H264GetFreePicBuffer. */
#define H264_FB_NO_CANDIDATE 255u

typedef struct {
    ZV_S32 n_ref_count;
    ZV_U32 b_used;
    ZV_VOID* data;
} H264FbStat;

typedef struct {
    ZV_U32 mem_idx;
    H264DecPicture pic;
} H264FbOutEntry;

typedef struct {
    EpHeader zv_ep;
    ZV_U32 enFbListStatus; /* 0 init, 1 reset, 2 destroy, 4 unknown */
    ZV_U32 list_initialized;
    H264FbStat fb_stat[MAX_FRAME_BUFFER_NUMBER]; /* ref_count_mutex */
    H264FbOutEntry out_fifo[MAX_FRAME_BUFFER_NUMBER];
    ZV_S32 wr_id, rd_id; /* out_mutex */
    ZV_S32 free_buffers; /* ref_count_mutex */
    ZV_S32 num_out;      /* out_mutex */
    ZV_U32 abort;        /* ref_count_mutex */
    ZV_U32 flush_all;    /* header markers waiting in the ring (an entry of id FB_FLUSH_MARKER each) */
    /* the ready callback's error count and cycles of a picture not queued yet (out_mutex):
     * taken by the picture when it is queued */
    ZV_U32 info_pending[MAX_FRAME_BUFFER_NUMBER];
    ZV_U32 info_err_mbs[MAX_FRAME_BUFFER_NUMBER];
    ZV_U32 info_cycles[MAX_FRAME_BUFFER_NUMBER];
    sem_t out_count_sem;
    pthread_mutex_t out_mutex;
    pthread_cond_t out_empty_cv;
    pthread_mutex_t ref_count_mutex;
    pthread_cond_t ref_count_cv;
    pthread_cond_t hw_rdy_cv;
} H264FrameBufferList;

ZV_S32 H264InitList(H264FrameBufferList* list, const EpHeader* head);
ZV_S32 H264ReleaseList(H264FrameBufferList* list);

ZV_U32 H264AllocateIdUsed(H264FrameBufferList* list, ZV_VOID* data);
ZV_U32 H264AllocateIdFree(H264FrameBufferList* list, ZV_VOID* data);
ZV_S32 H264ReleaseId(H264FrameBufferList* list, ZV_U32 id);
ZV_S32 H264ZV_FreeId(H264FrameBufferList* list, ZV_U32 id);
ZV_VOID* H264GetDataById(H264FrameBufferList* list, ZV_U32 id);
ZV_U32 H264GetIdByData(H264FrameBufferList* list, const ZV_VOID* data);
ZV_VOID H264MarkIdAllocated(H264FrameBufferList* list, ZV_U32 id);
ZV_VOID H264MarkIdFree(H264FrameBufferList* list, ZV_U32 id);
/* The caller holds ref_count_mutex. */
ZV_U32 H264PopFreeBuffer(H264FrameBufferList* list);
ZV_VOID H264PushFreeBuffer(H264FrameBufferList* list, ZV_U32 id);
/* Never blocks: a pool id (from_free 1), else the first unheld candidate (from_free 0). */
ZV_U32 H264GetFreePicBuffer(H264FrameBufferList* list, const ZV_U32 candidates[MAX_FRAME_BUFFER_NUMBER],
                            ZV_U32* from_free);
ZV_S32 H264GetFreeBufferCount(H264FrameBufferList* list);

/* The caller holds ref_count_mutex. */
ZV_VOID H264IncrementRefUsage(H264FrameBufferList* list, ZV_U32 id);
ZV_VOID H264DecrementRefUsage(H264FrameBufferList* list, ZV_U32 id);
ZV_U32 H264IsBufferReferenced(H264FrameBufferList* list, ZV_U32 id);
ZV_U32 H264IsBufferOutput(H264FrameBufferList* list, ZV_U32 id);

ZV_VOID H264MarkHWOutput(H264FrameBufferList* list, ZV_U32 id, ZV_U32 bits);
ZV_VOID H264ClearHWOutput(H264FrameBufferList* list, ZV_U32 id, ZV_U32 bits, ZV_U32 pp_enabled);
ZV_VOID H264MarkTempOutput(H264FrameBufferList* list, ZV_U32 id);
ZV_VOID H264ZV_MarkDummyOutput(H264FrameBufferList* list, ZV_U32 id);
ZV_VOID H264FinalizeOutputAll(H264FrameBufferList* list);
ZV_VOID H264ClearOutput(H264FrameBufferList* list, ZV_U32 id);
ZV_S32 H264PopOutputPic(H264FrameBufferList* list, ZV_U32 id);
ZV_VOID ClearTempOut(H264FrameBufferList* list, ZV_U32 id);
ZV_VOID H264RemoveTempOutputAll(H264FrameBufferList* list);
ZV_VOID H264RemoveOutputAll(H264FrameBufferList* list);
ZV_VOID H264MarkOutputPicInfo(H264FrameBufferList* list, ZV_U32 id, ZV_U32 num_err_mbs, ZV_U32 cycles_per_mb);

ZV_S32 H264PushOutputPic(H264FrameBufferList* list, const H264DecPicture* pic, ZV_U32 id);
ZV_S32 H264PeekOutputPic(H264FrameBufferList* list, H264DecPicture* out);
ZV_U32 IsOutputEmpty(H264FrameBufferList* list);
ZV_S32 GetOutputSurplusNum(H264FrameBufferList* list);
ZV_VOID H264WaitListNotInUse(H264FrameBufferList* list);
/* While a picture is on the hardware (an id with hardware-output bits) and the list is not
 * aborted: waits until some holder goes (at most 100 ms) and answers 1; else 0 at once. */
ZV_U32 H264WaitHwHolderGone(H264FrameBufferList* list);
/* Unless the list is aborted: waits until some holder goes, at most `ms` milliseconds. */
ZV_VOID H264WaitAnyHolderGone(H264FrameBufferList* list, ZV_U32 ms);
ZV_VOID H264WaitOutputEmpty(H264FrameBufferList* list);

ZV_VOID AbortList(H264FrameBufferList* list);
ZV_S32 H264SetAbortStatusInList(H264FrameBufferList* list);
ZV_S32 H264ClearAbortStatusInList(H264FrameBufferList* list);
ZV_S32 H264ResetOutFifoInList(H264FrameBufferList* list);
ZV_S32 ZV_H264ResetChnOutFifoInList(H264FrameBufferList* list, ZV_U32 chn);

#ifdef __cplusplus
}
#endif

#endif
