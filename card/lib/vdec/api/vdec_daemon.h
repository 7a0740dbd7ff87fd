/* The decoder module's daemon context: the process id the status interface knows it by, the
 * decoder node, the global context, and the monitor thread with the mutex of the monitor links. */
#ifndef ZV_VDEC_DAEMON_H
#define ZV_VDEC_DAEMON_H

#include <pthread.h>

#include "vdec_ctx.h"
#include "vdec_pthread.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_GRP_SET_MOT_MAX_NUM 1

typedef struct {
    ZV_VDEC_CTX_T* pstDecA;
    ZV_VDEC_PTHREAD_T stPthread;
    ZV_U32 uGrpSetId;
} ZV_VDEC_MOT_CTX_T;

#define ZV_VDEC_SELECT_SET_NUM 164

/* One group that has output frames, and its channels (the card API's zvVDEC_GRP_CHN_SET). */
typedef struct {
    ZV_S32 VdGrp;
    ZV_U32 u32ChnCount;
    ZV_S32 VdChn[3];
    ZV_U64 u64ChnFrameNum[3];
} ZV_VDEC_CHN_SET_IN_T;

typedef struct {
    ZV_U32 u32GrpCount;
    ZV_VDEC_CHN_SET_IN_T stChnSet[ZV_VDEC_SELECT_SET_NUM];
} ZV_VDEC_GRP_SET_IN_T;

/* Starts with vdec_pid: the status interface's register and unregister requests read it. */
typedef struct {
    ZV_U32 vdec_pid;
    ZV_S32 s32VdecFd;
    ZV_S32 s32JdecFd;
    ZV_VOID* pVdecDwl;
    ZV_VOID* pJdecDwl;
    ZV_VDEC_CTX_T* pstDecA;
    ZV_VDEC_GRP_SET_IN_T stGrpSet;
    ZV_U64 u64SelectNum;
    ZV_U64 u64SelectTimeoutNum;
    ZV_U32 enSelectStatus;
    pthread_mutex_t mtxMot;
    ZV_VDEC_MOT_CTX_T stMot;
    ZV_VOID* apDecInst[167];
    ZV_VOID* pstBaseCtx;
    /* what a teardown that failed half-way left in place */
    ZV_U32 bProcRegistered;
    ZV_U32 bMotCreated;
    ZV_U64 u64SetChnAddCnt; /* entries added to the select set */
} ZV_VDEC_DAEM_CTX_T;
typedef ZV_VDEC_DAEM_CTX_T ZV_VDEC_DAEMON_CTX_T;

typedef ZV_VOID* (*ZV_VDEC_MOT_FUNC)(ZV_VOID* pstMotCtx);

ZV_S32 ZV_VdecMot_Create(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* pstDevCtx, ZV_VDEC_MOT_FUNC pfuncMain);
ZV_S32 ZV_VdecMot_Destroy(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* pstDevCtx);
ZV_S32 ZV_VdecMot_InsertGrp(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* pstDevCtx, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32 VdGrp);
ZV_S32 ZV_VdecMot_RemoveGrp(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* pstDevCtx, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32 VdGrp);
ZV_S32 ZV_VdecMot_IsGrpExist(ZV_U32 uGrpSetId, ZV_VDEC_DAEMON_CTX_T* pstDevCtx, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32 VdGrp);

#ifdef __cplusplus
}
#endif

#endif
