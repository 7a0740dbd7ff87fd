/* The module's global context and the parts of a group object that the infrastructure reads and
 * writes (the group engine owns the whole record). */
#ifndef ZV_VDEC_CTX_H
#define ZV_VDEC_CTX_H

#include <pthread.h>
#include <semaphore.h>

#include "zv_base_type.h"
#include "zv_mod_id.h"
#include "zv_pool_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decode-time statistics of a group. */
typedef struct {
    ZV_U64 u64StartUs;
    ZV_U64 u64EndUs;
    ZV_U32 bStarted;
    ZV_U32 u32Restart;
    ZV_U32 decTime;
    ZV_U32 u32LastDec100Us;
    ZV_U32 maxDecTime[3];
    ZV_U32 avgDecTime[3];
    ZV_U64 u64TotalUs[3];
    ZV_U64 u64Count[3];
} ZV_VDEC_DEC_TIME_T;

typedef struct {
    ZV_U32 bChnEnable;
    ZV_U32 u32FrameBlkCnt;
    ZV_U32 u32FrameBlkSize;
    ZV_U32 bPrivPoolCreated;
    ZV_U32 PoolId;
    ZV_POOL_CONFIG_T stPoolCfg;
    ZV_U32 bFrmRateCtrl;
} ZV_VDEC_GRP_CHN_T;

typedef struct {
    ZV_S32 VdGrp;
    ZV_MOD_ID_E enModId;
    ZV_U32 uMaxChnNum;
    ZV_VDEC_GRP_CHN_T stChn[3];
    ZV_U32 u32BufSize; /* size of the last reference buffer */
    ZV_U32 u32BufNum;  /* reference buffers allocated for the group */
    ZV_U32 u32DecNum;
    ZV_VDEC_DEC_TIME_T stDecTime;
    /* stream side: source and channel output rates, post-processor unit enables, decoded
     * pictures, complete JPEG images left in the current packet */
    ZV_F32 f32SrcFrmRate;
    ZV_F32 f32DstFrmRate[3];
    ZV_U32 bOutputEnable[3];
    ZV_U64 u64DecodedNum;
    ZV_S32 s32JpegImageNum;
    /* group engine: the monitor link (the monitor's thread record while the group is a member
     * of the monitor's set, else null) */
    ZV_VOID* pMotLink;
} ZV_VDEC_GRP_OBJ_T;

/* Group engine: a group's slot in the module context. */
typedef struct {
    ZV_U32 enProcStatus;
    pthread_mutex_t mtxProc;
    ZV_U32 enGrpStatus;
    pthread_mutex_t mtxGrpApi; /* recursive */
    pthread_mutexattr_t mtxGrpApiAttr;
    pthread_mutex_t mtxRecv;
    pthread_mutex_t amtxChnFrame[3];
    pthread_mutex_t amtxChnRelease[3];
} ZV_VDEC_GRP_SLOT_T;

/* The module attributes in force (the layout of the card API's ZV_VDEC_MOD_ATTR_T). */
typedef struct {
    ZV_U32 u32MaxGroupCount;
    ZV_S32 enDecModule;
    ZV_S32 bVdecMc;
    ZV_S32 VdecVirtChn;
} ZV_VDEC_MOD_ATTR_IN_T;

typedef struct {
    ZV_VDEC_GRP_OBJ_T* pGrpObj[167];
    /* group engine: the module context proper */
    ZV_U32 u32Pid;
    ZV_U32 u32PPid;
    ZV_VDEC_MOD_ATTR_IN_T stModAttr;
    const ZV_VOID* pstOps;
    sem_t semGrpNum;
    sem_t semAbnormalGrpNum;
    sem_t semStartGrpNum;
    sem_t semEndGrpNum;
    ZV_U32 abStartPosted[167];
    ZV_U32 u32StartGrpNum;
    ZV_U32 u32EndGrpNum;
    ZV_U32 u32AbnormalGrpNum;
    pthread_mutex_t mtxStmHeader;
    pthread_mutex_t mtxMaxGrpId;
    ZV_S32 MaxGrpId;
    ZV_VDEC_GRP_SLOT_T astGrpSlot[167];
    ZV_U32 bChnFlowEnd[167][3];
    ZV_U32 u32PreparedGrpNum; /* slots whose locks exist (ids below it) */
} ZV_VDEC_CTX_T;

/* The frame object fields the slow-hand-out check reads. */
typedef struct {
    ZV_U32 bInUse;
    ZV_U64 u64FrmBufGetStartUs;
    ZV_U64 u64FrmBufGetEndUs;
} ZV_VDEC_FRAME_OBJ_T;

#ifdef __cplusplus
}
#endif

#endif
