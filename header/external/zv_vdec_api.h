/*
 * The card video decoder library libzv_vdec: up to 164 decoder groups of H.264, HEVC, JPEG or
 * MJPEG streams, each with up to three output channels, one module state per process.
 * Results: 0 or one of the ZV_ERR_VDEC_* codes of zv_vdec_comm.h.
 */
#ifndef ZV_VDEC_API_H
#define ZV_VDEC_API_H

#include "zv_pool_type.h"
#include "zv_vdec_type.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_T *pstModAttr);
ZV_S32 ZV_VDEC_Deinit(ZV_VOID);
ZV_S32 ZV_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_STREAM_T *pstStreamBuf, ZV_PAYLOAD_TYPE_E enVideoType,
                                       ZV_VDEC_BITSTREAM_INFO_T *pstBitStreamInfo);
ZV_S32 ZV_VDEC_CreateGrp(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
ZV_S32 ZV_VDEC_CreateGrpEx(ZV_VDEC_GRP *VdGrp, const ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
ZV_S32 ZV_VDEC_DestroyGrp(ZV_VDEC_GRP VdGrp);
ZV_S32 ZV_VDEC_GetGrpAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
ZV_S32 ZV_VDEC_SetGrpAttr(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
ZV_S32 ZV_VDEC_StartRecvStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_RECV_PIC_PARAM_T *pstRecvParam);
ZV_S32 ZV_VDEC_StopRecvStream(ZV_VDEC_GRP VdGrp);
ZV_S32 ZV_VDEC_QueryStatus(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_STATUS_T *pstGrpStatus);
ZV_S32 ZV_VDEC_ResetGrp(ZV_VDEC_GRP VdGrp);
ZV_S32 ZV_VDEC_SetGrpParam(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_PARAM_T *pstGrpParam);
ZV_S32 ZV_VDEC_GetGrpParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_PARAM_T *pstGrpParam);
ZV_S32 ZV_VDEC_SelectGrp(ZV_VDEC_GRP_SET_INFO_T *pstGrpSet, ZV_S32 s32MilliSec);
ZV_S32 ZV_VDEC_SendStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_STREAM_T *pstStream, ZV_S32 s32MilliSec);
ZV_S32 ZV_VDEC_GetChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VIDEO_FRAME_INFO_T *pstFrameInfo,
                           ZV_S32 s32MilliSec);
ZV_S32 ZV_VDEC_ReleaseChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, const ZV_VIDEO_FRAME_INFO_T *pstFrameInfo);
ZV_S32 ZV_VDEC_GetUserData(ZV_VDEC_GRP VdGrp, ZV_VDEC_USERDATA_T *pstUserData);
ZV_S32 ZV_VDEC_ReleaseUserData(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USERDATA_T *pstUserData);
ZV_S32 ZV_VDEC_SetUserPic(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USRPIC_T *pstUsrPic);
ZV_S32 ZV_VDEC_EnableUserPic(ZV_VDEC_GRP VdGrp);
ZV_S32 ZV_VDEC_DisableUserPic(ZV_VDEC_GRP VdGrp);
ZV_S32 ZV_VDEC_SetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E enDisplayMode);
ZV_S32 ZV_VDEC_GetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E *penDisplayMode);
ZV_S32 ZV_VDEC_AttachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_POOL PoolId);
ZV_S32 ZV_VDEC_DetachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn);
ZV_S32 ZV_VDEC_EnableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn);
ZV_S32 ZV_VDEC_DisableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn);
ZV_S32 ZV_VDEC_SetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, const ZV_VDEC_CHN_ATTR_T *pstChnAttr);
ZV_S32 ZV_VDEC_GetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VDEC_CHN_ATTR_T *pstChnAttr);
ZV_S32 ZV_VDEC_JpegDecodeOneFrame(ZV_VDEC_DEC_ONE_FRM_T *pstParam);
ZV_S32 ZV_VDEC_GetStreamBufInfo(ZV_VDEC_GRP VdGrp, ZV_VDEC_STREAM_BUF_INFO_T *pstStreamBufInfo);
ZV_S32 ZV_VDEC_GetVuiParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_VUI_PARAM_T *pstVuiParam);

/* The debug frame FIFO of a group channel: the latest decoded frames, kept by the driver (mod is
 * ZV_ID_VDEC or ZV_ID_JDEC); a frame taken out holds a reference on its pool block until given
 * back. */
ZV_S32 ZV_VDEC_DebugFifo_Init(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod);
ZV_S32 ZV_VDEC_DebugFifo_DeInit(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod);
ZV_S32 ZV_VDEC_SetDebugFifoDepth(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod, ZV_U32 depth);
ZV_S32 ZV_VDEC_GetDebugFifoFrame(ZV_U32 grp, ZV_U32 chn, ZV_VIDEO_FRAME_INFO_T *frame);
ZV_S32 ZV_VDEC_ReleaseDebugFifoFrame(ZV_U32 grp, ZV_U32 chn, const ZV_VIDEO_FRAME_INFO_T *frame);

#ifdef __cplusplus
}
#endif

#endif /* ZV_VDEC_API_H */
