/* The status report server: one thread per process ("ZvVdProc") answers the decoder driver's
 * report requests with the text of the report, and the group hooks that keep a group alive while
 * a report reads it. */
#ifndef ZV_VDEC_PROC_H
#define ZV_VDEC_PROC_H

#include "vdec_daemon.h"
#include "vdec_proc_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZV_VDEC_PROC_STATUS_NULL = 0,
    ZV_VDEC_PROC_STATUS_INIT = 1,
    ZV_VDEC_PROC_STATUS_UNLOCK = 2,
    ZV_VDEC_PROC_STATUS_LOCK = 3,
    ZV_VDEC_PROC_STATUS_DESTROYING = 4,
    ZV_VDEC_PROC_STATUS_DESTROYED = 5
} ZV_VDEC_PROC_STATUS_E;

#define ZV_VDEC_PROC_RUN 1u
#define ZV_VDEC_PROC_UNREGISTERING 5u

ZV_S32 VdecProcRegister(ZV_VDEC_DAEMON_CTX_T* pstDaemCtx);
ZV_S32 VdecProcUnRegister(ZV_VOID);
ZV_S32 ZV_VdecProc_CreateGrp(ZV_U32 VdGrp, ZV_VDEC_CTX_T* pstDecA);
ZV_S32 ZV_VdecProc_Destroying(ZV_U32 VdGrp, ZV_VDEC_CTX_T* pstDecA);
ZV_S32 ZV_VdecProc_Destroyed(ZV_U32 VdGrp, ZV_VDEC_CTX_T* pstDecA);
ZV_S32 _VdecProc_StatusLock(ZV_U32 VdGrp, ZV_VDEC_CTX_T* pstDecA);
ZV_S32 _VdecProc_StatusUnlock(ZV_U32 VdGrp, ZV_VDEC_CTX_T* pstDecA);

/* Composes the report into pstMsg->proc_msg; 0 and the length in *pLen, or the first failing
 * section's code. */
ZV_S32 _zvVdecProcCatProcess(ZV_VDEC_PROC_MSG_T* pstMsg, ZV_VDEC_DAEMON_CTX_T* pstDaemonCtx, ZV_U32* pLen);

#ifdef __cplusplus
}
#endif

#endif
