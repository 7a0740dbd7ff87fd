/* Group flags, the base context and the pending-picture counters of every group. */
#ifndef ZV_VDEC_BASE_H
#define ZV_VDEC_BASE_H

#include <pthread.h>

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_GFLAG_ABORT 0x1u
#define ZV_VDEC_GFLAG_ABORT_AFTER 0x2u
#define ZV_VDEC_GFLAG_DESTROY 0x4u
#define ZV_DEC_MAX_CHN_NUM 3

typedef struct {
    ZV_U32 u32VdecFrmAmass[ZV_DEC_MAX_CHN_NUM];
    ZV_U64 u64VdecFrmAmaAdd[ZV_DEC_MAX_CHN_NUM];
    ZV_U64 u64VdecFrmAmaDec[ZV_DEC_MAX_CHN_NUM];
    pthread_spinlock_t lock[ZV_DEC_MAX_CHN_NUM];
} ZV_VDEC_FRM_AMASS_T;

typedef struct {
    pthread_rwlock_t rwlock;
} ZV_VDEC_BASE_T;

typedef struct {
    ZV_VDEC_FRM_AMASS_T* pstFrmAmass[167];
    ZV_VDEC_BASE_T* pstBase[167];
} ZV_VDEC_BASE_CTX_T;

ZV_S32 ZV_VdecGflagInit(ZV_U32 grp);
ZV_S32 ZV_VdecGflagSet(ZV_U32 grp, ZV_U32 bits);
ZV_S32 ZV_VdecGflagClear(ZV_U32 grp, ZV_U32 bits);
ZV_U32 ZV_VdecGflag_Get(ZV_U32 grp);
ZV_S32 ZV_VdecGflag_Check(ZV_U32 grp, ZV_U32 bits);
ZV_S32 ZV_VdecGflag_NeedStop(ZV_S32 grp);
ZV_S32 ZV_VdecGflag_AbortOrDestroy(ZV_S32 grp);
/* How often a group's flag mutex was taken (tests of the lock-free early exits). */
ZV_U64 ZV_VdecGflagLockCount(ZV_U32 grp);

ZV_S32 ZV_VdecBaseCtxCreate(ZV_VDEC_BASE_CTX_T* pstBaseCtx);
ZV_S32 ZV_VdecBaseCtxDestroy(ZV_VOID);
ZV_S32 ZV_VdecBaseInit(ZV_S32 grp, ZV_VDEC_BASE_T* pstBase);
ZV_S32 ZV_VdecBaseDeinit(ZV_S32 grp);
ZV_VDEC_BASE_T* ZV_VdecBaseGet(ZV_S32 grp);
ZV_S32 ZV_VdecFrmAmassInit(ZV_S32 grp, ZV_VDEC_FRM_AMASS_T* pstFrmAmass);
ZV_S32 ZV_VdecFrmAmassDeinit(ZV_S32 grp);
ZV_S32 ZV_VdecFrmAmassReset(ZV_U32 grp, ZV_U32 chn);
ZV_S32 ZV_VdecFrmAmassAdd(ZV_S32 grp, ZV_S32 chn);
ZV_S32 ZV_VdecFrmAmassDec(ZV_S32 grp, ZV_S32 chn);
ZV_S32 ZV_VdecFrmAmassGet(ZV_U32 grp, ZV_U32 chn, ZV_U32* pu32FrmAmass);
ZV_S32 ZV_VdecFrmAmassInfoGet(ZV_U32 grp, ZV_U32 chn, ZV_VDEC_FRM_AMASS_T* pstFrmAmassIn);

#ifdef __cplusplus
}
#endif

#endif
