/*
 * The host encoder proxy libquil_venc: the card encoder library's calls (ZV_VENC_*,
 * header/external/zv_venc_api.h) from a host process, on the card of the calling thread's
 * current runtime context. Frames and streams are named by card addresses; the encoded bytes of
 * a pack are read straight to the host with quilrtMemcpy (QUIL_MEMCPY_DEVICE_TO_HOST, u32Len
 * bytes from its ulPhyAddr) while the pack is held, before QUIL_VENC_ReleaseStream; no copy into
 * a block of the process comes first.
 *
 * Results: the card library's status unchanged, or a code of the proxy: 0x81300202 a null
 * pointer argument, 0x81300203 an invalid argument value, 0x81300204 not supported, 0x81300208
 * the request could not be built, 0x81300209 the reply could not be read, or a runtime code.
 * A string list handed out by QUIL_VENC_GetChnAttr stays valid until the next such call for the
 * same card and channel.
 */
#ifndef QUIL_VENC_API_H
#define QUIL_VENC_API_H

#include "quil_base.h"
#include "zv_venc_api.h"

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API ZV_S32 QUIL_VENC_Init(const ZV_VENC_MOD_ATTR_T *pstModAttr);
QUIL_API ZV_S32 QUIL_VENC_Deinit(ZV_VOID);
QUIL_API ZV_S32 QUIL_VENC_CreateChn(VENC_CHN VeChn, const ZV_VENC_CHN_ATTR_T *pstAttr);
QUIL_API ZV_S32 QUIL_VENC_CreateChnEx(VENC_CHN *pVeChn, const ZV_VENC_CHN_ATTR_T *pstAttr);
QUIL_API ZV_S32 QUIL_VENC_DestroyChn(VENC_CHN VeChn);
QUIL_API ZV_S32 QUIL_VENC_SendFrame(VENC_CHN VeChn, const ZV_VIDEO_FRAME_INFO_T *pstFrame, ZV_S32 s32MilliSec);
QUIL_API ZV_S32 QUIL_VENC_SendFrameEx(VENC_CHN VeChn, const ZV_USER_FRAME_INFO_T *pstFrame, ZV_S32 s32MilliSec);
QUIL_API ZV_S32 QUIL_VENC_SelectGrp(VENC_GRP grpId, ZV_CHN_STREAM_STATUS_T *pstChnStrmState, ZV_S32 s32MilliSec);
QUIL_API ZV_S32 QUIL_VENC_SelectClearGrp(VENC_GRP grpId);
QUIL_API ZV_S32 QUIL_VENC_SelectGrpAddChn(VENC_GRP grpId, VENC_CHN VeChn);
QUIL_API ZV_S32 QUIL_VENC_SelectGrpDeleteChn(VENC_GRP grpId, VENC_CHN VeChn);
QUIL_API ZV_S32 QUIL_VENC_SelectGrpQuery(VENC_GRP grpId, ZV_VENC_SELECT_GRP_PARAM_T *pstGrpInfo);
QUIL_API ZV_S32 QUIL_VENC_GetFd(VENC_CHN VeChn);
QUIL_API ZV_S32 QUIL_VENC_GetStream(VENC_CHN VeChn, ZV_VENC_STREAM_T *pstStream, ZV_S32 s32MilliSec);
QUIL_API ZV_S32 QUIL_VENC_ReleaseStream(VENC_CHN VeChn, const ZV_VENC_STREAM_T *pstStream);
QUIL_API ZV_S32 QUIL_VENC_GetStreamBufInfo(VENC_CHN VeChn, ZV_VENC_STREAM_BUF_INFO_T *pstStreamBufInfo);
QUIL_API ZV_S32 QUIL_VENC_StartRecvFrame(VENC_CHN VeChn, const ZV_VENC_RECV_PIC_PARAM_T *pstRecvParam);
QUIL_API ZV_S32 QUIL_VENC_StopRecvFrame(VENC_CHN VeChn);
QUIL_API ZV_S32 QUIL_VENC_ResetChn(VENC_CHN VeChn);
QUIL_API ZV_S32 QUIL_VENC_SetRoiAttr(VENC_CHN VeChn, const ZV_VENC_ROI_ATTR_T *pstRoiAttr);
QUIL_API ZV_S32 QUIL_VENC_GetRoiAttr(VENC_CHN VeChn, ZV_U32 u32Index, ZV_VENC_ROI_ATTR_T *pstRoiAttr);
QUIL_API ZV_S32 QUIL_VENC_SetRcParam(VENC_CHN VeChn, const ZV_VENC_RC_PARAM_T *pstRcParam);
QUIL_API ZV_S32 QUIL_VENC_GetRcParam(VENC_CHN VeChn, ZV_VENC_RC_PARAM_T *pstRcParam);
QUIL_API ZV_S32 QUIL_VENC_SetModParam(ZV_VENC_ENCODER_TYPE_E enVencType, const ZV_VENC_MOD_PARAM_T *pstModParam);
QUIL_API ZV_S32 QUIL_VENC_GetModParam(ZV_VENC_ENCODER_TYPE_E enVencType, ZV_VENC_MOD_PARAM_T *pstModParam);
QUIL_API ZV_S32 QUIL_VENC_SetVuiParam(VENC_CHN VeChn, const ZV_VENC_VUI_PARAM_T *pstVuiParam);
QUIL_API ZV_S32 QUIL_VENC_GetVuiParam(VENC_CHN VeChn, ZV_VENC_VUI_PARAM_T *pstVuiParam);
QUIL_API ZV_S32 QUIL_VENC_SetChnAttr(VENC_CHN VeChn, const ZV_VENC_CHN_ATTR_T *pstChnAttr);
QUIL_API ZV_S32 QUIL_VENC_GetChnAttr(VENC_CHN VeChn, ZV_VENC_CHN_ATTR_T *pstChnAttr);
QUIL_API ZV_S32 QUIL_VENC_SetRateJamStrategy(VENC_CHN VeChn, const ZV_VENC_RATE_JAM_CFG_T *pstRateJamParam);
QUIL_API ZV_S32 QUIL_VENC_GetRateJamStrategy(VENC_CHN VeChn, ZV_VENC_RATE_JAM_CFG_T *pstRateJamParam);
QUIL_API ZV_S32 QUIL_VENC_SetSuperFrameStrategy(VENC_CHN VeChn, const ZV_VENC_SUPERFRAME_CFG_T *pstSuperFrmParam);
QUIL_API ZV_S32 QUIL_VENC_GetSuperFrameStrategy(VENC_CHN VeChn, ZV_VENC_SUPERFRAME_CFG_T *pstSuperFrmParam);
QUIL_API ZV_S32 QUIL_VENC_SetIntraRefresh(VENC_CHN VeChn, const ZV_VENC_INTRA_REFRESH_T *pstIntraRefresh);
QUIL_API ZV_S32 QUIL_VENC_GetIntraRefresh(VENC_CHN VeChn, ZV_VENC_INTRA_REFRESH_T *pstIntraRefresh);
QUIL_API ZV_S32 QUIL_VENC_SetUsrData(VENC_CHN VeChn, const ZV_VENC_USR_DATA_T *pstUsrData);
QUIL_API ZV_S32 QUIL_VENC_GetUsrData(VENC_CHN VeChn, ZV_VENC_USR_DATA_T *pstUsrData);
QUIL_API ZV_S32 QUIL_VENC_SetSliceSplit(VENC_CHN VeChn, const ZV_VENC_SLICE_SPLIT_T *pstSliceSplit);
QUIL_API ZV_S32 QUIL_VENC_GetSliceSplit(VENC_CHN VeChn, ZV_VENC_SLICE_SPLIT_T *pstSliceSplit);
QUIL_API ZV_S32 QUIL_VENC_RequestIDR(VENC_CHN VeChn, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_VENC_QueryStatus(VENC_CHN VeChn, ZV_VENC_CHN_STATUS_T *pstStatus);
QUIL_API ZV_S32 QUIL_VENC_SetJpegParam(VENC_CHN VeChn, const ZV_VENC_JPEG_PARAM_T *pstJpegParam);
QUIL_API ZV_S32 QUIL_VENC_GetJpegParam(VENC_CHN VeChn, ZV_VENC_JPEG_PARAM_T *pstJpegParam);
QUIL_API ZV_S32 QUIL_VENC_JpegEncodeOneFrame(ZV_JPEG_ENCODE_ONCE_PARAMS_T *pstJpegParam);
QUIL_API ZV_S32 QUIL_VENC_JpegGetThumbnail(ZV_JPEG_ENCODE_ONCE_PARAMS_T *pstJpegParam, ZV_VOID **pThumbnail, ZV_U32 *pThumbnailLen);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_VENC_API_H */
