/* Group stream input: a ring of stream bytes in contiguous card memory and a FIFO of packet
 * descriptors pointing into it. */
#ifndef ZV_VDEC_INPUTD_H
#define ZV_VDEC_INPUTD_H

#include <pthread.h>

#include "zv_base_type.h"
#include "zv_vdec_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_INPUTD_DEFAULT_DEPTH 360
#define ZV_VDEC_RINGBUF_MIN_SIZE 8

typedef enum {
    ZV_VDEC_FIFO_STATUS_DEINIT = 0,
    ZV_VDEC_FIFO_STATUS_EMPTY = 7,
    ZV_VDEC_FIFO_STATUS_FULL = 8,
    ZV_VDEC_FIFO_STATUS_MID_FREE = 9,
    ZV_VDEC_FIFO_STATUS_RESET = 10,
    ZV_VDEC_FIFO_STATUS_ABORT = 11,
    ZV_VDEC_FIFO_STATUS_ABORT_PUSH = 14,
    ZV_VDEC_FIFO_STATUS_STOP = 16,
} ZV_VDEC_FIFO_STATUS_E;

/* The send path's stream packet (the decoder API's ZV_VDEC_STREAM_T, laid out alike). */
typedef struct {
    ZV_U64 u64PTS;
    ZV_U64 u64PrivateData;
    ZV_BOOL bEndOfFrame;
    ZV_BOOL bEndOfStream;
    ZV_BOOL bSkipDisplay;
    ZV_U32 u32StreamPackLen;
    ZV_U8* pu8Addr;
    ZV_U64 u64PhyAddr;
    ZV_U64 u64UserData;
} ZV_VDEC_INPUT_STREAM_T;

typedef struct {
    ZV_S64 s64Sec;
    ZV_S64 s64NSec;
} ZV_VDEC_MONO_TIME_T;

/* Per channel: the channel was enabled when the packet was written; frame-rate control clears
 * a channel's entry to drop the packet's picture there. */
typedef struct {
    ZV_U32 bChnEnable[3];
} ZV_VDEC_INPUT_CTRL_INFO_T;

typedef struct {
    ZV_VDEC_INPUT_STREAM_T stStream;
    ZV_VDEC_MONO_TIME_T stStartTime; /* CLOCK_MONOTONIC at the start of the user's send call */
    ZV_VDEC_INPUT_CTRL_INFO_T stInputCtrlInfo;
} ZV_VDEC_INPUT_DATA_T;

typedef struct {
    ZV_U32 uObjId;
    ZV_VDEC_INPUT_DATA_T stInputData;
    ZV_U32 u32CarryLen;
    ZV_S32 enStatus; /* ZV_VDEC_FIFO_IF_E */
} ZV_VDEC_INPUTD_OBJ_T;

typedef struct {
    ZV_U64 u64PhyAddr;
    ZV_VOID* pVirAddr;
} ZV_VDEC_INPUTD_MEM_ADDR_T;

typedef struct {
    ZV_U32 uInFifoDepth;
    ZV_U32 u32BufferSize;
    ZV_U32 bSkipSdkStreamPool;
    ZV_VDEC_INPUTD_MEM_ADDR_T stStreamBufAddr;
    ZV_U32 u32ModId;
    ZV_U32 VdGrp;
    ZV_S32 VdChn;
    ZV_CHAR szName[60];
    ZV_S32 enInputMode;
    ZV_S32 enCodecType;
} ZV_VDEC_INPUTD_INFO_T;

typedef struct {
    ZV_U64 rb_phya_start;
    ZV_U8* rb_vira_start;
    ZV_U32 rb_total_size;
    ZV_U32 rb_readable_size;
    ZV_U32 rb_writable_size;
    ZV_U32 rb_rd_offset;
    ZV_U32 rb_wr_offset;
    ZV_U32 rb_carry_size;
    ZV_U32 disableRingBuf;
    ZV_U32 rb_rewind_offset;
} ZV_VDEC_RINGBUF_T;

typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t condNotEmpty;
    pthread_cond_t condNotFull;
    pthread_condattr_t condAttr;
    ZV_U32 bWriteStop;
    ZV_U32 u32WrIdx;
    ZV_U32 u32RdIdx;
    ZV_U32 u32MarkIdx;
    ZV_U32 u32WrObjNum;
    ZV_S32 s32LeftFrames;
    ZV_VDEC_FIFO_STATUS_E enFifoStatus;
    ZV_VDEC_INPUTD_OBJ_T* pstFifoObjBuf;
    ZV_VDEC_INPUTD_INFO_T stInputdInfo;
    ZV_VDEC_RINGBUF_T stRingBuf;
    ZV_S32 s32MilliSec;
    ZV_U32 bMultiCore;
} ZV_VDEC_INPUTD_T;

typedef struct {
    ZV_S32 s32LeftFrames;
    ZV_U64 rb_phya_start;
    ZV_U8* rb_vira_start;
    ZV_U32 rb_total_size;
    ZV_U32 rb_readable_size;
    ZV_U32 rb_writable_size;
    ZV_U32 rb_rd_offset;
    ZV_U32 rb_wr_offset;
    ZV_U32 rb_carry_size;
    ZV_U32 disableRingBuf;
    ZV_U32 rb_rewind_offset;
    ZV_VDEC_FIFO_STATUS_E enFifoStatus;
} ZV_VDEC_INPUTD_STATE_T;

ZV_S32 ZV_Vdec_InputD_Create(ZV_VDEC_INPUTD_T* pstInputD, const ZV_VDEC_INPUTD_INFO_T* pstInputdInfo);
ZV_S32 ZV_Vdec_InputD_Destroy(ZV_VDEC_INPUTD_T* pstInputD);
ZV_S32 ZV_Vdec_InputD_Writing(ZV_VDEC_INPUTD_T* pstInputD, const ZV_VDEC_INPUT_DATA_T* pstInputData);
ZV_S32 ZV_Vdec_InputD_Reading(ZV_VDEC_INPUTD_T* pstInputD, ZV_S32 s32MilliSec, ZV_VDEC_INPUT_DATA_T** ppstInputData);
ZV_S32 ZV_Vdec_InputD_ReadMark(ZV_VDEC_INPUTD_T* pstInputD);
ZV_S32 ZV_VdecInputD_FifoReset(ZV_U32 VdGrp);
ZV_S32 ZV_VdecInputD_RingBufReset(ZV_U32 VdGrp);
ZV_S32 ZV_VdecInputD_Reset(ZV_U32 VdGrp);
ZV_S32 ZV_Vdec_InputD_Abort(ZV_VDEC_INPUTD_T* pstInputD);
ZV_S32 ZV_VdecInputD_ReadAbort(ZV_U32 VdGrp);
ZV_S32 ZV_VdecInputD_WriteStop(ZV_U32 VdGrp);
ZV_S32 ZV_VdecInputD_Quit(ZV_U32 VdGrp);
ZV_S32 ZV_VdecInputD_StatusInit(ZV_U32 VdGrp);
ZV_S32 ZV_Vdec_InputD_GetInfo(ZV_VDEC_INPUTD_T* pstInputD, ZV_VDEC_INPUTD_STATE_T* pstInputDInfo);
ZV_S32 ZV_VdecInputD_GetFilledNum(ZV_U32 VdGrp);
ZV_S32 ZV_VdecInputD_GetUnreadNum(ZV_U32 VdGrp);

#ifdef __cplusplus
}
#endif

#endif
