/* The internal API layer: the operation table of the module context, through which every export
 * reaches the engine, its operations (pointer checks, then the engine step), and the engine
 * steps they forward to. */
#ifndef ZV_VDEC_OPS_H
#define ZV_VDEC_OPS_H

#include "vdec_ctx.h"
#include "vdec_grp_obj.h"
#include "vdec_inputd.h"
#include "vdec_vui.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 23 slots in this order; an empty slot is null and never called. */
typedef struct ZV_VDEC_OPS_S {
    ZV_S32 (*pfnInit)(ZV_VDEC_CTX_T* pstDecA);                                                  /* 0 */
    ZV_S32 (*pfnDeinit)(ZV_VOID);                                                               /* 1 */
    ZV_S32 (*pfnCreateGrp)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                           /* 2 */
    ZV_S32 (*pfnDestroyGrp)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                          /* 3 */
    ZV_VOID (*pfnEmpty4)(ZV_VOID);                                                              /* 4 */
    ZV_S32 (*pfnSendStream)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData,
                            ZV_S32 s32MilliSec);                                                /* 5 */
    ZV_S32 (*pfnGetFrame)(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo,
                          ZV_S32 s32MilliSec);                                                  /* 6 */
    ZV_S32 (*pfnReleaseFrame)(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj,
                              const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo);                       /* 7 */
    ZV_S32 (*pfnStartRecvStream)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                     /* 8 */
    ZV_S32 (*pfnStopRecvStream)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                      /* 9 */
    ZV_S32 (*pfnQueryStatus)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus); /* 10 */
    ZV_S32 (*pfnResetGrp)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                            /* 11 */
    ZV_S32 (*pfnSetGrpParam)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                         /* 12 */
    ZV_VOID (*pfnEmpty13)(ZV_VOID);                                                             /* 13 */
    ZV_VOID (*pfnEmpty14)(ZV_VOID);                                                             /* 14 */
    ZV_S32 (*pfnSetChnAttr)(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj);            /* 15 */
    ZV_S32 (*pfnGetUserData)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_USERDATA_IN_T* pstUserData); /* 16 */
    ZV_S32 (*pfnReleaseUserData)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_USERDATA_IN_T* pstUserData); /* 17 */
    ZV_S32 (*pfnSetUserPic)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                          /* 18 */
    ZV_S32 (*pfnEnableUserPic)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                       /* 19 */
    ZV_S32 (*pfnDisableUserPic)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);                      /* 20 */
    ZV_VOID (*pfnEmpty21)(ZV_VOID);                                                             /* 21 */
    ZV_S32 (*pfnGetVuiParam)(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_VUI_PARAM_T* pstVuiParam); /* 22 */
} ZV_VDEC_OPS_T;

#define ZV_VDEC_OPS_SLOT_NUM 23

/* The table the module context is given when it is allocated. */
const ZV_VDEC_OPS_T* _zv_vdec_ops_table(ZV_VOID);
/* The table of the module context in force (null before Init). */
const ZV_VDEC_OPS_T* _zv_vdec_ops(ZV_VOID);

/* The operations of the table. */
ZV_S32 _zvVdecInit(ZV_VDEC_CTX_T* pstDecA);
ZV_S32 _zvVdecDeinit(ZV_VOID);
ZV_S32 _zvVdecCreateGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecDestroyGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecSendStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData, ZV_S32 s32MilliSec);
ZV_S32 _zvVdecGetFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo,
                       ZV_S32 s32MilliSec);
ZV_S32 _zvVdecReleaseFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo);
ZV_S32 _zvVdecStartRecvStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecStopRecvStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecQueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);
ZV_S32 _zvVdecResetGrp(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecSetGrpParam(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecSetChnAttr(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecGetUserData(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_USERDATA_IN_T* pstUserData);
ZV_S32 _zvVdecReleaseUserData(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_USERDATA_IN_T* pstUserData);
ZV_S32 _zvVdecSetUserPic(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecEnableUserPic(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecDisableUserPic(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 _zvVdecGetVuiParam(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_VUI_PARAM_T* pstVuiParam);

/* Engine steps reached from the operations (the others are declared with the group object). */
ZV_S32 VdecSendStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData, ZV_S32 s32MilliSec);
ZV_S32 VdecGetFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo,
                    ZV_S32 s32MilliSec);
ZV_S32 VdecReleaseFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VDEC_GRP_ENG_T* pGrpObj, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo);
ZV_S32 VdecStartRecvStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 VdecStopRecvStream(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 VdecSetGrpParam(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);
ZV_S32 ZvVdecStartUserPic(ZV_S32 VdGrp, ZV_VDEC_GRP_ENG_T* pGrpObj);

#ifdef __cplusplus
}
#endif

#endif
