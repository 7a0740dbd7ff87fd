/* Channel output frame FIFO: a ring of frame-record copies under one recursive lock, and the
 * table of frames handed out to the user until they are released. */
#ifndef ZV_VDEC_OUTPUTF_H
#define ZV_VDEC_OUTPUTF_H

#include <pthread.h>

#include "zv_base_type.h"
#include "zv_vdec_comm.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_OUTPUTF_POOL_CAPACITY 102

typedef enum {
    ZV_VDEC_FIFO_IF_INIT = 0,
    ZV_VDEC_FIFO_IF_FREE = 1,
    ZV_VDEC_FIFO_IF_WRITING = 2,
    ZV_VDEC_FIFO_IF_READING = 3,
} ZV_VDEC_FIFO_IF_E;

typedef enum {
    ZV_VDEC_OUTPUTF_STS_INIT = 0,
    ZV_VDEC_OUTPUTF_STS_ABORT = 1,
    ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT = 2,
    ZV_VDEC_OUTPUTF_STS_DEINIT = 3,
    ZV_VDEC_OUTPUTF_STS_PREFETCH_ABORT = 4,
    ZV_VDEC_OUTPUTF_STS_EMPTY = 5,
    ZV_VDEC_OUTPUTF_STS_FULL = 6,
    ZV_VDEC_OUTPUTF_STS_MID_FREE = 7,
    ZV_VDEC_OUTPUTF_STS_RESET = 8,
    ZV_VDEC_OUTPUTF_STS_ERROR = 9,
    ZV_VDEC_OUTPUTF_STS_DEBUG = 10,
} ZV_VDEC_OUTPUTF_STS_E;

/* Block states of a frame that this FIFO reads and sets. */
#define ZV_VDEC_FRAME_BLK_OUTPUT_FIFO 3
#define ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE 4

/* The decode details that follow a frame record's frame. */
typedef struct {
    ZV_U64 u64SeqNum;
    ZV_S32 s32DecFrmRet;
    ZV_U8 au8Rest[1744 - 12];
} ZV_VDEC_DEC_DETAIL_T;
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_DEC_DETAIL_T) == 1744, "decode details are 1744 bytes");

/* The members of the group's frame record that the FIFO copies and tests. */
typedef struct {
    ZV_S32 s32BufIdx;
    pthread_mutex_t lock;
    ZV_S32 enBlkStatus;
    ZV_S32 enBlkDispatch;
    ZV_VIDEO_FRAME_INFO_T stFrame;
    ZV_VDEC_DEC_DETAIL_T stDecDetail;
    ZV_U64 u64AfterDetail;
    ZV_U64 au64TimeStamp[7];
} ZV_VDEC_FRAME_REC_T;

typedef struct {
    ZV_U32 uObjId;
    ZV_VDEC_FRAME_REC_T stObjData;
    ZV_VDEC_FIFO_IF_E enStatus;
} ZV_VDEC_OUTPUTF_OBJ_T;

typedef ZV_S32 (*ZV_VDEC_FRAME_NOTIFY)(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VOID* pNotifyData);

typedef struct {
    pthread_mutex_t lock;
    pthread_mutexattr_t lockAttr;
    ZV_U32 bReadWaiting;
    pthread_cond_t condNotFull;
    pthread_cond_t condNotEmpty;
    pthread_condattr_t condAttr;
    ZV_VDEC_OUTPUTF_STS_E enOutputfStatus;
    ZV_U32 uOutFifoDepth;
    ZV_VDEC_OUTPUTF_OBJ_T* pstOutFifoObj;
    ZV_U32 u32OutF_WriteId;
    ZV_U32 u32OutF_ReadId;
    ZV_S32 s32FilledNum;
    ZV_U32 u32ModId;
    ZV_U32 VdGrp;
    ZV_U32 VdChn;
    ZV_CHAR szName[60];
    ZV_VDEC_FRAME_NOTIFY pfnFrameNotify;
    ZV_VOID* pNotifyData;
    ZV_U32 uOutputfPoolCapacity;
    ZV_VDEC_OUTPUTF_OBJ_T* pstOutputfPool;
    ZV_U32 u32ResetGen; /* counts the resets and aborts: a frame taken before one is stale */
} ZV_VDEC_OUTPUTF_T;

ZV_S32 ZV_Vdec_OutputF_Create(ZV_VDEC_OUTPUTF_T* pstOutputF);
ZV_S32 ZV_Vdec_OutputF_Destroy(ZV_VDEC_OUTPUTF_T* pstOutputF);
ZV_S32 ZV_Vdec_OutputF_FifoDepth_Set(ZV_VDEC_OUTPUTF_T* pstOutputF, ZV_U32 uOutFifoDepth);
ZV_S32 ZV_Vdec_OutputF_Writing(ZV_VDEC_OUTPUTF_T* pstOutputF, ZV_VDEC_FRAME_REC_T* pstFramePush, ZV_S32 s32MilliSec);
/* The FIFO's reset generation (0 for a null FIFO). */
ZV_U32 ZV_Vdec_OutputF_Generation(ZV_VDEC_OUTPUTF_T* pstOutputF);
/* As ZV_Vdec_OutputF_Writing, for a frame taken at generation u32Gen: once the FIFO has been reset
 * or aborted since, the frame is refused with ZV_VDEC_INTER_ERR_ABORT, before and after a wait. */
ZV_S32 ZV_Vdec_OutputF_WritingOf(ZV_VDEC_OUTPUTF_T* pstOutputF, ZV_VDEC_FRAME_REC_T* pstFramePush, ZV_S32 s32MilliSec,
                                 ZV_U32 u32Gen);
ZV_S32 ZV_Vdec_OutputF_FroceWriting(ZV_VDEC_OUTPUTF_T* pstOutputF, const ZV_VDEC_FRAME_REC_T* pstFramePush,
                                    ZV_VDEC_FRAME_REC_T* pstFramePop, ZV_U32* pbDropped);
ZV_S32 ZV_Vdec_OutputF_Reading(ZV_VDEC_OUTPUTF_T* pstOutputF, ZV_VDEC_OUTPUTF_OBJ_T** ppstOutFifoObj,
                               ZV_S32 s32MilliSec);
ZV_S32 ZV_Vdec_OutputF_CheckIsReaded(ZV_VDEC_OUTPUTF_T* pstOutputF, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo,
                                     ZV_VDEC_OUTPUTF_OBJ_T** ppstOutFifoObj);
ZV_S32 ZV_Vdec_OutputF_ReadMark(ZV_VDEC_OUTPUTF_T* pstOutputF, const ZV_VDEC_OUTPUTF_OBJ_T* pstOutFifoObj);
ZV_S32 ZV_Vdec_OutputF_Unread(ZV_VDEC_OUTPUTF_T* pstOutputF, const ZV_VDEC_OUTPUTF_OBJ_T* pstOutFifoObj);
ZV_S32 ZV_VdecOutputF_SeekPop(ZV_U32 VdGrp, ZV_U32 VdChn, const ZV_VDEC_FRAME_REC_T* pstFrameObj);
ZV_S32 ZV_Vdec_OutputF_Reset(ZV_VDEC_OUTPUTF_T* pstOutputF);
ZV_S32 ZV_Vdec_OutputF_Abort(ZV_VDEC_OUTPUTF_T* pstOutputF);
ZV_S32 ZV_Vdec_OutputF_isReadable(ZV_VDEC_OUTPUTF_T* pstOutputF);
ZV_S32 ZV_VdecOutputF_GetFilledNum(ZV_U32 VdGrp, ZV_U32 VdChn);
ZV_S32 ZV_VdecOutputF_GetDepth(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_U32* pDepth);
ZV_S32 ZV_VdecOutputF_StatusUpdate(ZV_U32 VdGrp, ZV_U32 VdChn);

#ifdef __cplusplus
}
#endif

#endif
