/* Stream pre-parsing outside the codec cores (picture starts of H.264/HEVC byte streams, the
 * H.264 sequence parameter set) and the channels' output frame-rate control. */
#ifndef ZV_VDEC_PREPARSE_H
#define ZV_VDEC_PREPARSE_H

#include "vdec_ctx.h"
#include "zv_base_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_U16 u16Width;
    ZV_U16 u16Height;
    ZV_U32 u32SarWidth;
    ZV_U32 u32SarHeight;
    ZV_U8 u8ProfileIdc;
    ZV_U8 u8Constraint;
} ZV_VDEC_SPS_INFO_T;

/* First byte of the last start code (0 when none, also for one at the first byte); *pZeroCnt
 * gets 2 for 00 00 01 and 3 for 00 00 00 01. */
ZV_U32 ZV_VdecFindLastStartCode(const ZV_U8* pData, ZV_U32 u32Len, ZV_U32* pZeroCnt);
/* 1 a slice starting a picture, 0 a slice continuing one, 2 another NAL unit (0 for other
 * payload types). */
ZV_S32 ZV_VdecNalFirstSliceCheck(const ZV_U8* pData, ZV_U32 u32Pos, ZV_S32 s32PayloadType);
/* Start-code position where the last picture of the bytes begins, or 0. */
ZV_U32 ZV_VdecFindLastPicStart(const ZV_U8* pData, ZV_U32 u32Len, ZV_S32 s32PayloadType);
ZV_S32 ZV_Vdec_ParserH264Sps(const ZV_U8* pData, ZV_U32 u32Len, ZV_VDEC_SPS_INFO_T* pInfo);

ZV_S32 ZvVdecFrmRatePrepare(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj);
ZV_S32 ZvVdecChnFrmRateCtrl(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32* pbChnEnable);
/* Output pacing: sleeps until 2 ms before the presentation time (u64PTS, system time in us) of
 * the first enabled channel's frame that has one. pstGrpOutput: the three frame objects of the
 * group's output, each beginning with its frame record (ZV_VDEC_FRAME_REC_T). */
ZV_S32 ZvVdecOutputFrameDelay(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VOID* const* pstGrpOutput);

#ifdef __cplusplus
}
#endif

#endif
