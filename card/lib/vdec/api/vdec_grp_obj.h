/* A decoder group's engine record: the infrastructure's view of the group first (the module
 * context's pGrpObj entries point at it), then what the group engine keeps of the group: its
 * creation attributes, channels with output FIFOs and frame objects, stream input, user data,
 * VUI queue, decode and output threads and counters. */
#ifndef ZV_VDEC_GRP_OBJ_H
#define ZV_VDEC_GRP_OBJ_H

#include <pthread.h>

#include "vdec_base.h"
#include "vdec_ctx.h"
#include "vdec_inputd.h"
#include "vdec_outputf.h"
#include "vdec_pthread.h"
#include "vcdec.h"
#include "vdec_vui.h"
#include "zv_base_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_GRP_CHN_MAX 3
#define ZV_VDEC_FRAME_OBJ_NUM 36
#define ZV_VDEC_USERDATA_VIDEO_SIZE 40960u
#define ZV_VDEC_USERDATA_JPEG_SIZE 65533u

/* The card API's ZV_VDEC_GRP_ATTR_T (56 bytes; layout checked in vdec_api_layout.cpp). */
typedef struct {
    ZV_S32 enCodecType;
    ZV_S32 enInputMode;
    ZV_U32 u32MaxPicWidth;
    ZV_U32 u32MaxPicHeight;
    ZV_U32 u32StreamBufSize;
    ZV_S32 bSdkAutoFramePool;
    ZV_S32 bSkipSdkStreamPool;
    ZV_U64 u64StreamBufPhyAddr;
    ZV_VOID* pStreamBufVirAddr;
    ZV_U32 u32RefNum;
} ZV_VDEC_GRP_ATTR_IN_T;

/* The card API's ZV_VDEC_USERDATA_T (112 bytes). */
typedef struct {
    ZV_U64 u64PhyAddr;
    ZV_U32 u32UserDataCnt;
    ZV_U32 u32Len;
    ZV_U32 u32BufSize;
    ZV_U32 u32DataLen[20];
    ZV_S32 bValid;
    ZV_U8* pu8Addr;
} ZV_VDEC_USERDATA_IN_T;

/* The card API's ZV_VDEC_CHN_ATTR_T (68 bytes). */
typedef struct {
    ZV_U32 u32PicWidth;
    ZV_U32 u32PicHeight;
    ZV_U32 u32FrameStride;
    ZV_U32 u32FramePadding;
    ZV_U32 u32CropX;
    ZV_U32 u32CropY;
    ZV_U32 u32ScaleRatioX;
    ZV_U32 u32ScaleRatioY;
    ZV_U32 u32OutputFifoDepth;
    ZV_U32 u32FrameBufCnt;
    ZV_U32 u32FrameBufSize;
    ZV_S32 enOutputMode;
    ZV_S32 enImgFormat;
    ZV_S32 enCompressMode;
    ZV_U32 u32CompressLevel;
    ZV_F32 f32DstFrmRate;
    ZV_S32 bFrmRateCtrl;
} ZV_VDEC_CHN_ATTR_IN_T;

/* The card API's ZV_VDEC_STREAM_BUF_INFO_T (40 bytes). */
typedef struct {
    ZV_U64 phyStart;
    ZV_VOID* virStart;
    ZV_U32 totalSize;
    ZV_U32 readAbleSize;
    ZV_U32 writeAbleSize;
    ZV_U32 readOffset;
    ZV_U32 writeOffset;
} ZV_VDEC_STREAM_BUF_INFO_IN_T;

/* The card API's ZV_VDEC_DECODE_ERROR_T (32 bytes) and ZV_VDEC_GRP_STATUS_T (80 bytes). */
typedef struct {
    ZV_S32 s32FormatErr;
    ZV_S32 s32PicSizeErrSet;
    ZV_S32 s32StreamUnsprt;
    ZV_S32 s32PackErr;
    ZV_S32 s32RefErrSet;
    ZV_S32 s32PicBufSizeErrSet;
    ZV_S32 s32StreamSizeOver;
    ZV_S32 s32VdecStreamNotRelease;
} ZV_VDEC_DECODE_ERROR_IN_T;

typedef struct {
    ZV_S32 enCodecType;
    ZV_U32 u32LeftStreamBytes;
    ZV_U32 u32LeftStreamFrames;
    ZV_U32 u32LeftPics[3];
    ZV_S32 bStartRecvStream;
    ZV_U32 u32RecvStreamFrames;
    ZV_U32 u32DecodeStreamFrames;
    ZV_U32 u32PicWidth;
    ZV_U32 u32PicHeight;
    ZV_S32 bInputFifoIsFull;
    ZV_VDEC_DECODE_ERROR_IN_T stVdecDecErr;
} ZV_VDEC_GRP_STATUS_IN_T;

/* The card API's ZV_VDEC_USRPIC_T (736 bytes) and ZV_VDEC_GRP_PARAM_T (12 bytes). */
typedef struct {
    ZV_VIDEO_FRAME_INFO_T stFrmInfo[ZV_VDEC_GRP_CHN_MAX];
    ZV_S32 bInstant;
    ZV_S32 bEnable[ZV_VDEC_GRP_CHN_MAX];
} ZV_VDEC_USRPIC_IN_T;

typedef struct {
    ZV_S32 enOutputOrder;
    ZV_S32 enVdecMode;
    ZV_F32 f32SrcFrmRate;
} ZV_VDEC_GRP_PARAM_IN_T;

#define ZV_VDEC_OUTPUT_ORIGINAL 0
#define ZV_VDEC_OUTPUT_CROP 1
#define ZV_VDEC_OUTPUT_SCALE 2
#define ZV_VDEC_OUTPUT_MODE_BUTT 3

/* One frame object of a channel's frame area: the record the output FIFO copies, and its
 * identity. */
typedef struct {
    ZV_VDEC_FRAME_REC_T stRec; /* its lock is the frame object's mutex */
    ZV_U32 u32Index;
    ZV_CHAR szName[32];
    ZV_U32 u32ModId;
    ZV_S32 VdGrp;
    ZV_S32 VdChn;
    /* This cycle's, written by the codec adapter under the lock: */
    ZV_U32 u32OutBlkId;   /* block of the post-processed picture (top byte 0x5E: a pool block) */
    ZV_U32 bUsrPicFrm;    /* the picture is the user picture */
    ZV_U32 ppFrmEnabled;  /* the post-processor produced a picture for this channel */
    ZV_U32 enFrmObjEmpty; /* 0 none, 1 set by the adapter for an empty cycle, 2 seen by the output */
} ZV_VDEC_DEC_FRAME_OBJ_T;

/* Frame object states (storage and hand-over). */
#define ZV_VDEC_FRAME_BLK_IDLE 0
#define ZV_VDEC_FRAME_BLK_RESERVE 1
#define ZV_VDEC_FRAME_BLK_FILLED 2
#define ZV_VDEC_FRAME_BLK_GOT 5
#define ZV_VDEC_FRAME_BLK_RELEASED 6
#define ZV_VDEC_FRAME_BLK_CONSUMED 7

/* One output cycle: the frame object booked for each channel, or null. */
typedef struct {
    ZV_VDEC_DEC_FRAME_OBJ_T* pstDecFrameObj[ZV_VDEC_GRP_CHN_MAX];
} ZV_VDEC_GRP_OUTPUT_T;

typedef struct {
    ZV_U32 u32FrameBlkMaxId;
    pthread_mutex_t mtxFrameArea;
    ZV_VDEC_DEC_FRAME_OBJ_T astFrameObj[ZV_VDEC_FRAME_OBJ_NUM];
} ZV_VDEC_FRAME_AREA_T;

typedef struct {
    ZV_U32 VdChn;
    pthread_mutex_t mtxChn;
    ZV_VDEC_CHN_ATTR_IN_T stChnAttr; /* its enImgFormat is -1 until the attributes are set */
    ZV_U32 bLinkState;
    ZV_VDEC_OUTPUTF_T stOutputF;
    ZV_U64 u64OutFifoWriteNum;
    ZV_U32 u32LastWidth;
    ZV_U32 u32LastHeight;
    ZV_U64 u64GetFrameNum;
    ZV_U64 u64ReleaseFrameNum;
    ZV_U64 u64PpConsumedNum;
    ZV_U64 u64LinkFrameNum;
    ZV_S32 FrmPoolId;
} ZV_VDEC_CHN_OBJ_T;

/* The decoder-instance block the codec adapter works on (the daemon context's apDecInst). */
typedef struct {
    ZV_S32 s32DecFd;
    ZV_U32 bFatalErr;
    ZV_U32 bHdrAccepted;
    ZV_U32 bResChanged;
    ZV_U32 bRecvEofStm;
    ZV_U32 bOutbuf_alloc;
    ZV_VOID* pDwl;
    ZV_VOID* pDecInst; /* the codec wrapper (VCDecDecoderWrapper) */
    dec_config stDecCfg;
} ZV_VDEC_DEC_INST_T;

typedef struct {
    ZV_VDEC_GRP_OBJ_T stObj; /* first: the infrastructure's record */
    ZV_U32 bPpInfoSet;
    ZV_VDEC_GRP_ATTR_IN_T stGrpAttr;
    ZV_S32 s32RecvPicNum;
    ZV_U32 enDisplayMode;
    ZV_U32 u32UsrPicState;
    ZV_VDEC_CHN_OBJ_T astChn[ZV_VDEC_GRP_CHN_MAX];
    ZV_VDEC_INPUTD_T stInputD;
    ZV_U32 bJpegDec;
    ZV_S32 bVdecMc;
    ZV_VDEC_GRP_SLOT_T* pstGrpSlot;
    ZV_VDEC_DEC_INST_T stDecInst;
    PpUnitConfig astPpuCfg[ZV_VDEC_GRP_CHN_MAX];
    ZV_U32 u32StreamDispWidth; /* the stream's display size once the codec has read the headers */
    ZV_U32 u32StreamDispHeight;
    ZV_VDEC_USERDATA_IN_T* pstUserData;
    ZV_VDEC_VUI_BATCH_T stVuiBatch; /* the VUI records found last, before they enter the queue */
    ZV_VDEC_VUI_QUEUE_T stVuiQueue;
    ZV_U32 u32SeqPicWidth; /* the current sequence's picture size, once its headers were accepted */
    ZV_U32 u32SeqPicHeight;
    ZV_U32 u32PackLeftLen; /* what is left of a partly decoded packet */
    ZV_VDEC_DECODE_ERROR_IN_T stVdecDecErr;
    ZV_U32 aenPoolSrc[ZV_VDEC_GRP_CHN_MAX];
    ZV_VDEC_FRAME_AREA_T astFrameArea[ZV_VDEC_GRP_CHN_MAX];
    ZV_VDEC_CHN_OBJ_T* apstChn[ZV_VDEC_GRP_CHN_MAX];
    ZV_VDEC_PTHREAD_T stDewtThread;
    ZV_VDEC_PTHREAD_T* pstDewtThread;
    ZV_VDEC_PTHREAD_T stDotThread;
    ZV_VDEC_PTHREAD_T* pstDotThread;
    ZV_U64 u64SendFrameNum;
    ZV_U64 u64InputdNumWr;
    ZV_U64 u64SeqNum;
    ZV_U64 u64ErrFrameNum;
    ZV_U64 u64ChnTimeRef[ZV_VDEC_GRP_CHN_MAX];
    ZV_U64 u64OutFifoDropNum[ZV_VDEC_GRP_CHN_MAX];
    ZV_VDEC_FRM_AMASS_T stFrmAmass;
    pthread_mutex_t amtxStmChn[ZV_VDEC_GRP_CHN_MAX];
    ZV_VDEC_BASE_T stBase;
    ZV_VDEC_BASE_T* pstBase;
    ZV_VOID* pstDaemCtx;
    ZV_U32 enInGrpStatus;
    ZV_U32 VdecVirtChn;
    ZV_U32 bUsrPicRound;          /* the current output is the user picture (set by the codec adapter) */
    ZV_U32 bUsrPicEnable;         /* the user picture was put into the output */
    ZV_VDEC_USRPIC_IN_T stUsrPic; /* the stored user picture */
    ZV_VDEC_GRP_PARAM_IN_T stGrpParam;
    ZV_U32 u32DecModeFlags; /* the decode-mode flags given to the codec (8 intra only, 16 GDR) */
    /* decoding rates of the status report: the base the send path records with the first packet
     * after creation or a reset (time of day in microseconds, 0 none yet, and the decoded count then),
     * the report's previous visit, and the average it showed last */
    ZV_U64 u64RateBaseUs;
    ZV_U64 u64RateBaseNum;
    ZV_U64 u64RateLastUs;
    ZV_U64 u64RateLastNum;
    ZV_F32 f32AvgDecRate;
    ZV_U64 u64TimeTrace; /* the current time-trace value: the output thread's slot for the time-stamp hook */
} ZV_VDEC_GRP_ENG_T;

/* The engine record of an infrastructure group record (null stays null). */
static inline ZV_VDEC_GRP_ENG_T* ZV_VdecGrpEng(ZV_VDEC_GRP_OBJ_T* pGrpObj) { return (ZV_VDEC_GRP_ENG_T*)pGrpObj; }

/* The creation attribute check, shared by creation and SetGrpAttr. */
ZV_S32 _zv_vdec_grp_attr_check(ZV_S32 VdGrp, const ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr);
/* The engine part of a group: built by VdecCreateGrp, torn down by VdecDestroyGrp. */
ZV_S32 VdecCreateGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
ZV_S32 VdecDestroyGrpPrepare(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
ZV_S32 VdecDestroyGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
/* Releases the engine part built so far (every part when level is the highest stage). */
ZV_S32 _zv_vdec_grp_undo(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp, int level);
#define ZV_VDEC_GRP_BUILT_ALL 100
/* The group-select set: a frame stored in a channel's output FIFO (the FIFO's write callback,
 * `data` the engine record), a frame handed out, a group gone or reset, the end of select. */
ZV_S32 _zv_vdec_grp_set_chn_add(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VOID* data);
ZV_S32 _zv_vdec_grp_set_chn_decrease(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrp);
ZV_S32 ZvVdecSelectRmGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
ZV_S32 ZvVdecSelectGrpQuit(ZV_S32 VdGrp);
ZV_S32 VdecSelectGrpForceClear(ZV_VOID);
/* Writes an end-of-stream frame into the output FIFO of every enabled channel. */
ZV_S32 ZvVdecForceEof(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
/* An error frame (decode result `err`, 0: a stream error) into every enabled channel's FIFO. */
ZV_S32 ZvVdecForceError(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp, ZV_S32 err);
/* Hand-over of a filled frame object of channel VdChn (output thread only): forced writing into
 * the channel's FIFO, link dispatch to the modules linked after the channel, and both; the last
 * clears *pbLinkState when no receiver is linked. */
ZV_S32 _zv_vdec_output_force_writing(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrp, ZV_VDEC_DEC_FRAME_OBJ_T* pstObj);
ZV_S32 _zv_vdec_chn_link_dispatch(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrp, ZV_VDEC_DEC_FRAME_OBJ_T* pstObj);
ZV_S32 _zv_vdec_dispatch_and_outputf(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrp, ZV_VDEC_DEC_FRAME_OBJ_T* pstObj,
                                     ZV_U32* pbLinkState);
/* Gives a frame object back (the codec adapter's release mark, or the group's own without one). */
ZV_S32 _zv_vdec_frame_release(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_DEC_FRAME_OBJ_T* pstObj);
/* 0 when some channel's unit is enabled, else 0xDC010103. */
ZV_S32 _zv_vdec_check_all_chn_status(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
/* The engine part of a group reset (abort, empty the input and outputs, pause the threads). */
ZV_S32 VdecResetGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
/* The API's reset of a group that receives nothing, under its API mutex: refused while frames
 * are held or the decode thread failed for good; the outputs quit, the channel frame locks
 * taken, the operation table's ResetGrp, the slot RESET on success. */
ZV_S32 VdecResetGrpLocked(ZV_S32 VdGrp, ZV_VDEC_GRP_SLOT_T* pstSlot, ZV_VDEC_GRP_ENG_T* pGrp);
/* Aborts the output FIFO of every enabled channel. */
ZV_S32 ZvVdecForceQuitOutputF(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp);
/* The decode and output thread bodies (argument: the group's engine record). */
ZV_VOID* _zv_vdec_grp_dewt_main(ZV_VOID* arg);
ZV_VOID* _zv_vdec_grp_dot_main(ZV_VOID* arg);

#ifdef __cplusplus
}
/* The removal of a group's entry; only with `check_alive` does it end select when no group is
 * left alive. Destruction removes the entry at once and ends select once the group is gone, so a
 * waiting select sees one end of the flow, not one per removal. */
ZV_S32 _zv_vdec_select_rm(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrp, bool check_alive);
#endif

#endif
