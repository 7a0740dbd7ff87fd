/* The worker thread record of the decoder's long-running threads (decode, output, monitor):
 * a thread with a mutex, a condition and the two state words the thread and its controllers
 * share. */
#ifndef ZV_VDEC_PTHREAD_H
#define ZV_VDEC_PTHREAD_H

#include <pthread.h>

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZV_VDEC_PTHREAD_CREATE = 0,
    ZV_VDEC_PTHREAD_START = 1,
    ZV_VDEC_PTHREAD_RUNNING = 2,
    ZV_VDEC_PTHREAD_PAUSE = 3,
    ZV_VDEC_PTHREAD_RESET = 4,
    ZV_VDEC_PTHREAD_EXIT = 5,
    ZV_VDEC_PTHREAD_ERROR = 6,
    ZV_VDEC_PTHREAD_DEBUG = 7
} ZV_VDEC_PTHREAD_STATUS_E;

#define ZV_VDEC_PTHREAD_KIND_DECODE 1u
#define ZV_VDEC_PTHREAD_KIND_OUTPUT 2u
#define ZV_VDEC_PTHREAD_KIND_MONITOR 3u

typedef struct {
    pthread_t pthread_id;
    ZV_U32 u32Tid;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    volatile ZV_U32 enCurrStatus;
    volatile ZV_U32 enSetStatus;
    ZV_S32 s32ExitCode;
    ZV_U32 uGrpSetId;
    ZV_U32 VdGrp;
    ZV_U32 u32Kind;
    ZV_CHAR pcPthreadName[20];
    ZV_U32 u32ResumeGen; /* counts the resume requests (changed under the mutex) */
} ZV_VDEC_PTHREAD_T;

typedef ZV_VOID* (*ZV_VDEC_PTHREAD_FUNC)(ZV_VOID*);

ZV_S32 ZV_Vdec_Pthread_Create(ZV_U32 VdGrp, ZV_VDEC_PTHREAD_T* pstPtd, ZV_VDEC_PTHREAD_FUNC func, ZV_VOID* arg);
ZV_S32 ZV_Vdec_Pthread_Destroy(ZV_U32 VdGrp, ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 ZV_Vdec_Pthread_SetStart(ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 ZV_Vdec_Pthread_SetReset(ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 ZV_Vdec_Pthread_Pause2Running(ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 ZV_Vdec_Pthread_SetExit(ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 Zv_Vdec_Pthread_EnterExit(ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 ZV_Vdec_Pthread_CurrStatus_Get(ZV_VDEC_PTHREAD_T* pstPtd, ZV_U32* status);
ZV_S32 ZV_Vdec_Pthread_SetStatus_Get(ZV_VDEC_PTHREAD_T* pstPtd, ZV_S32* status);
ZV_S32 ZV_Vdec_Pthread_EnterPause(ZV_VDEC_PTHREAD_T* pstPtd);
/* A thread that will park on its own (after an end of stream) takes the mark when it decides to,
 * and parks with it: a resume asked for after the mark, and still standing, ends the pause before
 * it begins, where the plain pause overwrote it and parked until the next resume. */
ZV_U32 ZV_Vdec_Pthread_ResumeMark(ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 ZV_Vdec_Pthread_EnterPauseSince(ZV_VDEC_PTHREAD_T* pstPtd, ZV_U32 u32Mark);
ZV_S32 ZV_Vdec_Pthread_StatusCheck(ZV_VDEC_PTHREAD_T* pstPtd);
ZV_S32 Zv_Vdec_Pthread_SetSchedPolicyPriority(ZV_U32 VdGrp, ZV_VDEC_PTHREAD_T* pstPtd, ZV_S32 policy, ZV_S32 priority);
/* The body's first steps: kernel thread id and name into the record and the kernel. */
ZV_VOID ZV_Vdec_Pthread_BodyBegin(ZV_VDEC_PTHREAD_T* pstPtd);

#ifdef __cplusplus
}
#endif

#endif
