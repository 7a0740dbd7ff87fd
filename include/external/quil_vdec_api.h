/*
 * The host decoder proxy libquil_vdec: the card decoder library's calls (ZV_VDEC_*,
 * header/external/zv_vdec_api.h) from a host process, on the card of the calling thread's
 * current runtime context. Stream packets go from host memory inside the request; decoded
 * frames stay on the card and come back as records of card addresses.
 *
 * A group's u32MaxPicWidth and u32MaxPicHeight bound the sequences it decodes. A 1080p H.264
 * stream (coded 1920 x 1088) decodes whole in a group of 1920 x 1080 as in one of 1920 x 1088; a
 * 1080p HEVC stream coded 1920 x 1088 (as libx265 codes it) needs 1088 lines. A sequence wider
 * or taller than the group (whatever its area) is refused and counted in the group status's
 * s32StreamUnsprt: its packets are taken (every call answers 0) and give no picture (in frame
 * input one frame each, answered ZV_ERR_VDEC_STRM_ERROR), and the next sequence that fits
 * decodes, without a reset. A stream whose picture size grows needs a group for its largest
 * sequence.
 *
 * QUIL_VDEC_ExtractStreamHeaderInfo reads the stream from card memory: u32StreamPackLen bytes at
 * pstStreamBuf->u64PhyAddr, a block of this process (quilrtMalloc, then quilrtMemcpy the bytes
 * there), whereas QUIL_VDEC_SendStream takes host bytes at pu8Addr. Bytes it cannot read or
 * parse there answer 0x8008010a, the reason only in the card's log. Its u32Width and u32Height
 * are the coded size in whole 16 x 16 blocks (1920 x 1088 for 1080p, H.264 and HEVC alike), the
 * size to give a group for the stream, not the picture's (1920 x 1080): that is in each decoded
 * frame's u32Width and u32Height.
 *
 * Results: the card library's status unchanged, or a code of the proxy: 0x81300102 a null
 * pointer argument, 0x8008010a a maximum group count above 164 in QUIL_VDEC_Init, 0x81300108
 * the request could not be built, 0x81300109 the reply could not be read, or a runtime code.
 * The user data handed out by QUIL_VDEC_GetUserData stays valid until the next call that
 * returns user data for the same card and group.
 */
#ifndef QUIL_VDEC_API_H
#define QUIL_VDEC_API_H

#include "quil_base.h"
#include "zv_vdec_api.h"

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API ZV_S32 QUIL_VDEC_Init(const ZV_VDEC_MOD_ATTR_T *pstModAttr);
QUIL_API ZV_S32 QUIL_VDEC_Deinit(ZV_VOID);
QUIL_API ZV_S32 QUIL_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_STREAM_T *pstStreamBuf, ZV_PAYLOAD_TYPE_E enVideoType,
                                                  ZV_VDEC_BITSTREAM_INFO_T *pstBitStreamInfo);
QUIL_API ZV_S32 QUIL_VDEC_CreateGrp(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
QUIL_API ZV_S32 QUIL_VDEC_CreateGrpEx(ZV_VDEC_GRP *VdGrp, const ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
QUIL_API ZV_S32 QUIL_VDEC_DestroyGrp(ZV_VDEC_GRP VdGrp);
QUIL_API ZV_S32 QUIL_VDEC_GetGrpAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
QUIL_API ZV_S32 QUIL_VDEC_SetGrpAttr(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T *pstGrpAttr);
QUIL_API ZV_S32 QUIL_VDEC_StartRecvStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_RECV_PIC_PARAM_T *pstRecvParam);
QUIL_API ZV_S32 QUIL_VDEC_StopRecvStream(ZV_VDEC_GRP VdGrp);
QUIL_API ZV_S32 QUIL_VDEC_QueryStatus(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_STATUS_T *pstGrpStatus);
QUIL_API ZV_S32 QUIL_VDEC_ResetGrp(ZV_VDEC_GRP VdGrp);
QUIL_API ZV_S32 QUIL_VDEC_SetGrpParam(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_PARAM_T *pstGrpParam);
QUIL_API ZV_S32 QUIL_VDEC_GetGrpParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_PARAM_T *pstGrpParam);
QUIL_API ZV_S32 QUIL_VDEC_SelectGrp(ZV_VDEC_GRP_SET_INFO_T *pstGrpSet, ZV_S32 s32MilliSec);
QUIL_API ZV_S32 QUIL_VDEC_SendStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_STREAM_T *pstStream, ZV_S32 s32MilliSec);
QUIL_API ZV_S32 QUIL_VDEC_GetChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VIDEO_FRAME_INFO_T *pstFrameInfo,
                                      ZV_S32 s32MilliSec);
QUIL_API ZV_S32 QUIL_VDEC_ReleaseChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn,
                                          const ZV_VIDEO_FRAME_INFO_T *pstFrameInfo);
QUIL_API ZV_S32 QUIL_VDEC_GetUserData(ZV_VDEC_GRP VdGrp, ZV_VDEC_USERDATA_T *pstUserData);
QUIL_API ZV_S32 QUIL_VDEC_ReleaseUserData(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USERDATA_T *pstUserData);
QUIL_API ZV_S32 QUIL_VDEC_SetUserPic(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USRPIC_T *pstUsrPic);
QUIL_API ZV_S32 QUIL_VDEC_EnableUserPic(ZV_VDEC_GRP VdGrp);
QUIL_API ZV_S32 QUIL_VDEC_DisableUserPic(ZV_VDEC_GRP VdGrp);
QUIL_API ZV_S32 QUIL_VDEC_SetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E enDisplayMode);
QUIL_API ZV_S32 QUIL_VDEC_GetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E *penDisplayMode);
QUIL_API ZV_S32 QUIL_VDEC_AttachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_POOL PoolId);
QUIL_API ZV_S32 QUIL_VDEC_DetachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn);
QUIL_API ZV_S32 QUIL_VDEC_EnableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn);
QUIL_API ZV_S32 QUIL_VDEC_DisableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn);
QUIL_API ZV_S32 QUIL_VDEC_SetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, const ZV_VDEC_CHN_ATTR_T *pstChnAttr);
QUIL_API ZV_S32 QUIL_VDEC_GetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VDEC_CHN_ATTR_T *pstChnAttr);
QUIL_API ZV_S32 QUIL_VDEC_JpegDecodeOneFrame(ZV_VDEC_DEC_ONE_FRM_T *pstParam);
QUIL_API ZV_S32 QUIL_VDEC_GetStreamBufInfo(ZV_VDEC_GRP VdGrp, ZV_VDEC_STREAM_BUF_INFO_T *pstStreamBufInfo);
QUIL_API ZV_S32 QUIL_VDEC_GetVuiParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_VUI_PARAM_T *pstVuiParam);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_VDEC_API_H */
