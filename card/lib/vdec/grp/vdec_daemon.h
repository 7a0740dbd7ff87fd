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

/* Starts with vdec_pid: the status interface's register and unregister requests read it. */
typedef struct {
    ZV_U32 vdec_pid;
    ZV_S32 vdec_fd;
    ZV_VOID* pDwlVdec;
    ZV_VOID* pDwlJdec;
    ZV_VDEC_CTX_T* pstDecA;
    pthread_mutex_t motMutex;
    ZV_VDEC_MOT_CTX_T stMotCtx;
} ZV_VDEC_DAEMON_CTX_T;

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
