/*
 * The card encoder library libzv_venc: 64 channels, select groups and their encoded streams.
 * Results: 0 or a code 0x800702xx (0x80070222 nothing queued, 0x80070228 end of stream).
 */
#ifndef ZV_VENC_API_H
#define ZV_VENC_API_H

#include "zv_venc_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C interface through which a program creates encoder channels, feeds them frames and
   takes encoded streams back. Frames enter through the send calls and streams leave through
   ZV_VENC_GetStream, with select groups reporting which of several channels have output. Nearly
   every call names its channel by a VENC_CHN id; the records it passes are laid out in
   zv_venc_comm.h. The error codes have the top bit set, so the cast makes them negative:
   0x80070202 becomes -2147024382. */
#define ZV_ERR_VENC_INVALID_CHNID ((ZV_S32)0x80070202)
#define ZV_ERR_VENC_ILLEGAL_PARAM ((ZV_S32)0x80070203)
#define ZV_ERR_VENC_EXIST ((ZV_S32)0x80070204)
#define ZV_ERR_VENC_UNEXIST ((ZV_S32)0x80070205)
#define ZV_ERR_VENC_NULL_PTR ((ZV_S32)0x80070206)
#define ZV_ERR_VENC_NOT_PERM ((ZV_S32)0x80070209)
#define ZV_ERR_VENC_NOMEM ((ZV_S32)0x8007020c)
/* For example, the emulated card's encoder gives this for the QPMAP modes, the MJPEG bit-rate
   modes, or an H.265 level without a bit-rate mode. */
#define ZV_ERR_VENC_NOT_SUPPORT ((ZV_S32)0x80070214)
#define ZV_ERR_VENC_NOT_INIT ((ZV_S32)0x80070215)
#define ZV_ERR_VENC_BUF_EMPTY ((ZV_S32)0x80070220)
#define ZV_ERR_VENC_BUF_FULL ((ZV_S32)0x80070221)
#define ZV_ERR_VENC_QUEUE_EMPTY ((ZV_S32)0x80070222)
#define ZV_ERR_VENC_BUF_SIZE ((ZV_S32)0x80070223)
#define ZV_ERR_VENC_TIMED_OUT ((ZV_S32)0x80070227)
#define ZV_ERR_VENC_FLOW_END ((ZV_S32)0x80070228)
#define ZV_ERR_VENC_RUN_ERROR ((ZV_S32)0x80070280)

/* The group records size their arrays with a literal 64, so raising this value alone would not
   enlarge u16ChnInGrp, au32ChnIndex or aenChnCodecType. */
#define ZV_VENC_MAX_CHN_NUM 64
#define ZV_VENC_MAX_GRP_NUM 16

ZV_S32 ZV_VENC_Init(const ZV_VENC_MOD_ATTR_T *pstModAttr);
ZV_S32 ZV_VENC_Deinit(ZV_VOID);
/* enType must be read together with enProfile, because 0 means baseline for H.264 but main for
   H.265. For an SVC-T GOP the s8SvcTCfg lines must end with a null entry. */
ZV_S32 ZV_VENC_CreateChn(VENC_CHN VeChn, const ZV_VENC_CHN_ATTR_T *pstAttr);
ZV_S32 ZV_VENC_CreateChnEx(VENC_CHN *pVeChn, const ZV_VENC_CHN_ATTR_T *pstAttr);
ZV_S32 ZV_VENC_DestroyChn(VENC_CHN VeChn);
ZV_S32 ZV_VENC_SendFrame(VENC_CHN VeChn, const ZV_VIDEO_FRAME_INFO_T *pstFrame, ZV_S32 s32MilliSec);
/* The record is ZV_VENC_SendFrame's 240 bytes plus 48 of rate-control hints and 884 of Exif,
   padded from 1172 to 1176 for 8-byte alignment. */
ZV_S32 ZV_VENC_SendFrameEx(VENC_CHN VeChn, const ZV_USER_FRAME_INFO_T *pstFrame, ZV_S32 s32MilliSec);
ZV_S32 ZV_VENC_SelectGrp(VENC_GRP grpId, ZV_CHN_STREAM_STATUS_T *pstChnStrmState, ZV_S32 s32MilliSec);
ZV_S32 ZV_VENC_SelectClearGrp(VENC_GRP grpId);
ZV_S32 ZV_VENC_SelectGrpAddChn(VENC_GRP grpId, VENC_CHN VeChn);
ZV_S32 ZV_VENC_SelectGrpDeleteChn(VENC_GRP grpId, VENC_CHN VeChn);
ZV_S32 ZV_VENC_SelectGrpQuery(VENC_GRP grpId, ZV_VENC_SELECT_GRP_PARAM_T *pstGrpInfo);
ZV_S32 ZV_VENC_GetFd(VENC_CHN VeChn);
/* The codec decides which member of the two unions in the stream record is meaningful;
   stPack.enType carries it. */
ZV_S32 ZV_VENC_GetStream(VENC_CHN VeChn, ZV_VENC_STREAM_T *pstStream, ZV_S32 s32MilliSec);
ZV_S32 ZV_VENC_ReleaseStream(VENC_CHN VeChn, const ZV_VENC_STREAM_T *pstStream);
ZV_S32 ZV_VENC_GetStreamBufInfo(VENC_CHN VeChn, ZV_VENC_STREAM_BUF_INFO_T *pstStreamBufInfo);
ZV_S32 ZV_VENC_StartRecvFrame(VENC_CHN VeChn, const ZV_VENC_RECV_PIC_PARAM_T *pstRecvParam);
ZV_S32 ZV_VENC_StopRecvFrame(VENC_CHN VeChn);
ZV_S32 ZV_VENC_ResetChn(VENC_CHN VeChn);
ZV_S32 ZV_VENC_SetRoiAttr(VENC_CHN VeChn, const ZV_VENC_ROI_ATTR_T *pstRoiAttr);
ZV_S32 ZV_VENC_GetRoiAttr(VENC_CHN VeChn, ZV_U32 u32Index, ZV_VENC_ROI_ATTR_T *pstRoiAttr);
/* au32RcModeParam holds 92 bytes, while the mode union in ZV_VENC_RC_ATTR_T holds 96, so a copy
   between them must not use the larger size. */
ZV_S32 ZV_VENC_SetRcParam(VENC_CHN VeChn, const ZV_VENC_RC_PARAM_T *pstRcParam);
ZV_S32 ZV_VENC_GetRcParam(VENC_CHN VeChn, ZV_VENC_RC_PARAM_T *pstRcParam);
ZV_S32 ZV_VENC_SetModParam(ZV_VENC_ENCODER_TYPE_E enVencType, const ZV_VENC_MOD_PARAM_T *pstModParam);
ZV_S32 ZV_VENC_GetModParam(ZV_VENC_ENCODER_TYPE_E enVencType, ZV_VENC_MOD_PARAM_T *pstModParam);
ZV_S32 ZV_VENC_SetVuiParam(VENC_CHN VeChn, const ZV_VENC_VUI_PARAM_T *pstVuiParam);
ZV_S32 ZV_VENC_GetVuiParam(VENC_CHN VeChn, ZV_VENC_VUI_PARAM_T *pstVuiParam);
ZV_S32 ZV_VENC_SetChnAttr(VENC_CHN VeChn, const ZV_VENC_CHN_ATTR_T *pstChnAttr);
ZV_S32 ZV_VENC_GetChnAttr(VENC_CHN VeChn, ZV_VENC_CHN_ATTR_T *pstChnAttr);
ZV_S32 ZV_VENC_SetRateJamStrategy(VENC_CHN VeChn, const ZV_VENC_RATE_JAM_CFG_T *pstRateJamParam);
ZV_S32 ZV_VENC_GetRateJamStrategy(VENC_CHN VeChn, ZV_VENC_RATE_JAM_CFG_T *pstRateJamParam);
ZV_S32 ZV_VENC_SetSuperFrameStrategy(VENC_CHN VeChn, const ZV_VENC_SUPERFRAME_CFG_T *pstSuperFrmParam);
ZV_S32 ZV_VENC_GetSuperFrameStrategy(VENC_CHN VeChn, ZV_VENC_SUPERFRAME_CFG_T *pstSuperFrmParam);
ZV_S32 ZV_VENC_SetIntraRefresh(VENC_CHN VeChn, const ZV_VENC_INTRA_REFRESH_T *pstIntraRefresh);
ZV_S32 ZV_VENC_GetIntraRefresh(VENC_CHN VeChn, ZV_VENC_INTRA_REFRESH_T *pstIntraRefresh);
/* u32DataSize counts the bytes behind pu8UsrData; a channel keeps at most
   ZV_VENC_MAX_USR_DATA_SIZE, 1024. */
ZV_S32 ZV_VENC_SetUsrData(VENC_CHN VeChn, const ZV_VENC_USR_DATA_T *pstUsrData);
ZV_S32 ZV_VENC_GetUsrData(VENC_CHN VeChn, ZV_VENC_USR_DATA_T *pstUsrData);
ZV_S32 ZV_VENC_SetSliceSplit(VENC_CHN VeChn, const ZV_VENC_SLICE_SPLIT_T *pstSliceSplit);
ZV_S32 ZV_VENC_GetSliceSplit(VENC_CHN VeChn, ZV_VENC_SLICE_SPLIT_T *pstSliceSplit);
ZV_S32 ZV_VENC_RequestIDR(VENC_CHN VeChn, ZV_BOOL bInstant);
ZV_S32 ZV_VENC_QueryStatus(VENC_CHN VeChn, ZV_VENC_CHN_STATUS_T *pstStatus);
ZV_S32 ZV_VENC_SetJpegParam(VENC_CHN VeChn, const ZV_VENC_JPEG_PARAM_T *pstJpegParam);
ZV_S32 ZV_VENC_GetJpegParam(VENC_CHN VeChn, ZV_VENC_JPEG_PARAM_T *pstJpegParam);
/* Takes no channel id: the picture, crop, JPEG parameters and output address all travel in this
   one record. */
ZV_S32 ZV_VENC_JpegEncodeOneFrame(ZV_JPEG_ENCODE_ONCE_PARAMS_T *pstJpegParam);
ZV_S32 ZV_VENC_JpegGetThumbnail(ZV_JPEG_ENCODE_ONCE_PARAMS_T *pstJpegParam, ZV_VOID **pThumbnail, ZV_U32 *pThumbnailLen);

#ifdef __cplusplus
}
#endif

#endif /* ZV_VENC_API_H */
