/* The group calls a card program uses to decode through groups, on the library's own records
 * (the public header's records differ in layout). */
#ifndef VDEC_GRP_CALLS_H
#define VDEC_GRP_CALLS_H

#include "vdec_ctx.h"
#include "vdec_grp_obj.h"
#include "vdec_inputd.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Declares the C-linkage calls that take a program from module set-up through group and channel
   control to sending streams and fetching frames. ZV_VDEC_Init has to come before
   ZV_VDEC_CreateGrp, because creation needs the module context and the codec's open device. Calls
   on one group name it by VdGrp, and calls on one of its outputs add VdChn. A group is built with
   three channels for H.264 and H.265, and with one for JPEG and MJPEG. */
ZV_S32 ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_IN_T* pstModAttr);
ZV_S32 ZV_VDEC_Deinit(ZV_VOID);
ZV_S32 ZV_VDEC_CreateGrp(ZV_S32 VdGrp, const ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr);
ZV_S32 ZV_VDEC_DestroyGrp(ZV_S32 VdGrp);
ZV_S32 ZV_VDEC_EnableChn(ZV_S32 VdGrp, ZV_S32 VdChn);
ZV_S32 ZV_VDEC_SetChnAttr(ZV_S32 VdGrp, ZV_S32 VdChn, const ZV_VDEC_CHN_ATTR_IN_T* pstChnAttr);
ZV_S32 ZV_VDEC_SetDisplayMode(ZV_S32 VdGrp, ZV_S32 enDisplayMode);
ZV_S32 ZV_VDEC_StartRecvStream(ZV_S32 VdGrp, const ZV_S32* pstRecvParam);
ZV_S32 ZV_VDEC_StopRecvStream(ZV_S32 VdGrp);
ZV_S32 ZV_VDEC_ResetGrp(ZV_S32 VdGrp);
ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);
ZV_S32 ZV_VDEC_SendStream(ZV_S32 VdGrp, const ZV_VDEC_INPUT_STREAM_T* pstStream, ZV_S32 s32MilliSec);
ZV_S32 ZV_VDEC_GetChnFrame(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo, ZV_S32 s32MilliSec);
ZV_S32 ZV_VDEC_ReleaseChnFrame(ZV_S32 VdGrp, ZV_S32 VdChn, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo);
ZV_S32 ZV_VDEC_SetUserPic(ZV_S32 VdGrp, const ZV_VDEC_USRPIC_IN_T* pstUsrPic);
ZV_S32 ZV_VDEC_EnableUserPic(ZV_S32 VdGrp);
ZV_S32 ZV_VDEC_DisableUserPic(ZV_S32 VdGrp);
#ifdef __cplusplus
}
#endif

#endif
