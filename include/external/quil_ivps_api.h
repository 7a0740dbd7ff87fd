/*
 * The host image-processing proxy libquil_ivps: the card image-processing library's calls
 * (ZV_IVPS_*, ZV_PyraLite_*) from a host process, under the prefix QUIL_. Each call runs on the
 * card of the calling thread's current runtime context. SendFrame, GetChnFrame and GetGrpFrame
 * wait for the card's answer their time-out plus 3000 ms (a negative time-out without limit);
 * every other call waits without limit. Records are sent byte for byte; frames, canvases,
 * overlays and bitmaps name card memory by physical address, and pixels never cross the link.
 * The card takes a range only when the calling process holds every byte the engine touches
 * there: the engines step a semi-planar frame's chroma by its luma stride, so a chroma stride
 * other than 0 or the luma stride is refused (0x800D010A).
 *
 * Results: the card library's status unchanged (0x800D01xx from libzv_ivps), or a code of the
 * proxy: 0x81300302 a null pointer argument (also a null array, or a null entry among the first n
 * destination frames, with a non-zero count, and a null user map of a user-map GDC attribute with
 * a non-zero mesh), 0x81300303 a count whose byte size does not fit in 32 bits, 0x81300304 not
 * supported (GetChnFd, CloseAllFd), 0x81300308 the request could not be built, 0x81300309 the
 * reply could not be read, or a runtime code. QUIL_IVPS_RGN_Create returns the new handle, or -1.
 */
#ifndef QUIL_IVPS_API_H
#define QUIL_IVPS_API_H

#include "quil_base.h"
#include "zv_ivps_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* groups, pipelines and channels */
QUIL_API ZV_S32 QUIL_IVPS_Init(ZV_VOID);
QUIL_API ZV_S32 QUIL_IVPS_Deinit(ZV_VOID);
QUIL_API ZV_S32 QUIL_IVPS_CreateGrp(IVPS_GRP IvpsGrp, const ZV_IVPS_GRP_ATTR_T *ptGrpAttr);
QUIL_API ZV_S32 QUIL_IVPS_CreateGrpEx(IVPS_GRP *pIvpsGrp, const ZV_IVPS_GRP_ATTR_T *ptGrpAttr);
QUIL_API ZV_S32 QUIL_IVPS_DestoryGrp(IVPS_GRP IvpsGrp);
QUIL_API ZV_S32 QUIL_IVPS_SetPipelineAttr(IVPS_GRP IvpsGrp, const ZV_IVPS_PIPELINE_ATTR_T *ptPipelineAttr);
QUIL_API ZV_S32 QUIL_IVPS_GetPipelineAttr(IVPS_GRP IvpsGrp, ZV_IVPS_PIPELINE_ATTR_T *ptPipelineAttr);
QUIL_API ZV_S32 QUIL_IVPS_StartGrp(IVPS_GRP IvpsGrp);
QUIL_API ZV_S32 QUIL_IVPS_StopGrp(IVPS_GRP IvpsGrp);
QUIL_API ZV_S32 QUIL_IVPS_EnableChn(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn);
QUIL_API ZV_S32 QUIL_IVPS_DisableChn(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn);
QUIL_API ZV_S32 QUIL_IVPS_SetGrpLDCAttr(IVPS_GRP IvpsGrp, IVPS_FILTER IvpsFilter, const ZV_IVPS_LDC_ATTR_T *ptLDCAttr);
QUIL_API ZV_S32 QUIL_IVPS_GetGrpLDCAttr(IVPS_GRP IvpsGrp, IVPS_FILTER IvpsFilter, ZV_IVPS_LDC_ATTR_T *ptLDCAttr);
QUIL_API ZV_S32 QUIL_IVPS_SetChnLDCAttr(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn, IVPS_FILTER IvpsFilter,
                                        const ZV_IVPS_LDC_ATTR_T *ptLDCAttr);
QUIL_API ZV_S32 QUIL_IVPS_GetChnLDCAttr(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn, IVPS_FILTER IvpsFilter,
                                        ZV_IVPS_LDC_ATTR_T *ptLDCAttr);
QUIL_API ZV_S32 QUIL_IVPS_SetGrpPoolAttr(IVPS_GRP IvpsGrp, const ZV_IVPS_POOL_ATTR_T *ptPoolAttr);
QUIL_API ZV_S32 QUIL_IVPS_SetChnPoolAttr(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn, const ZV_IVPS_POOL_ATTR_T *ptPoolAttr);
QUIL_API ZV_S32 QUIL_IVPS_SetGrpUserFRC(IVPS_GRP IvpsGrp, const ZV_IVPS_USER_FRAME_RATE_CTRL_T *ptFrameRateAttr);
QUIL_API ZV_S32 QUIL_IVPS_SetChnUserFRC(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn,
                                        const ZV_IVPS_USER_FRAME_RATE_CTRL_T *ptFrameRateAttr);
QUIL_API ZV_S32 QUIL_IVPS_SetGrpCrop(IVPS_GRP IvpsGrp, const ZV_IVPS_CROP_INFO_T *ptCropInfo);
QUIL_API ZV_S32 QUIL_IVPS_GetGrpCrop(IVPS_GRP IvpsGrp, ZV_IVPS_CROP_INFO_T *ptCropInfo);
QUIL_API ZV_S32 QUIL_IVPS_SetChnAttr(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn, IVPS_FILTER IvpsFilter,
                                     const ZV_IVPS_CHN_ATTR_T *ptChnAttr);
QUIL_API ZV_S32 QUIL_IVPS_GetChnAttr(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn, IVPS_FILTER IvpsFilter,
                                     ZV_IVPS_CHN_ATTR_T *ptChnAttr);
QUIL_API ZV_S32 QUIL_IVPS_EnableBackupFrame(IVPS_GRP IvpsGrp, ZV_U8 nFifoDepth);
QUIL_API ZV_S32 QUIL_IVPS_DisableBackupFrame(IVPS_GRP IvpsGrp);
QUIL_API ZV_S32 QUIL_IVPS_ResetGrp(IVPS_GRP IvpsGrp);
QUIL_API ZV_S32 QUIL_IVPS_GetEngineDutyCycle(ZV_IVPS_DUTY_CYCLE_ATTR_T *ptDutyCycle);

/* frames */
QUIL_API ZV_S32 QUIL_IVPS_SendFrame(IVPS_GRP IvpsGrp, const ZV_VIDEO_FRAME_T *ptFrame, ZV_S32 nMilliSec);
QUIL_API ZV_S32 QUIL_IVPS_GetChnFrame(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn, ZV_VIDEO_FRAME_T *ptFrame, ZV_S32 nMilliSec);
QUIL_API ZV_S32 QUIL_IVPS_ReleaseChnFrame(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn, const ZV_VIDEO_FRAME_T *ptFrame);
QUIL_API ZV_S32 QUIL_IVPS_GetGrpFrame(IVPS_GRP IvpsGrp, ZV_VIDEO_FRAME_T *ptFrame, ZV_S32 nMilliSec);
QUIL_API ZV_S32 QUIL_IVPS_ReleaseGrpFrame(IVPS_GRP IvpsGrp, const ZV_VIDEO_FRAME_T *ptFrame);
QUIL_API ZV_S32 QUIL_IVPS_GetChnFd(IVPS_GRP IvpsGrp, IVPS_CHN IvpsChn);
QUIL_API ZV_S32 QUIL_IVPS_GetDebugFifoFrame(IVPS_GRP IvpsGrp, ZV_VIDEO_FRAME_T *ptFrame);
QUIL_API ZV_S32 QUIL_IVPS_ReleaseDebugFifoFrame(IVPS_GRP IvpsGrp, const ZV_VIDEO_FRAME_T *ptFrame);
QUIL_API ZV_S32 QUIL_IVPS_CloseAllFd(ZV_VOID);

/* regions and drawing */
QUIL_API IVPS_RGN_HANDLE QUIL_IVPS_RGN_Create(ZV_VOID);
QUIL_API ZV_S32 QUIL_IVPS_RGN_Destroy(IVPS_RGN_HANDLE hRegion);
QUIL_API ZV_S32 QUIL_IVPS_RGN_AttachToFilter(IVPS_RGN_HANDLE hRegion, IVPS_GRP IvpsGrp, IVPS_FILTER IvpsFilter);
QUIL_API ZV_S32 QUIL_IVPS_RGN_DetachFromFilter(IVPS_RGN_HANDLE hRegion, IVPS_GRP IvpsGrp, IVPS_FILTER IvpsFilter);
QUIL_API ZV_S32 QUIL_IVPS_RGN_Update(IVPS_RGN_HANDLE hRegion, const ZV_IVPS_RGN_DISP_GROUP_T *tDisp);
QUIL_API ZV_S32 QUIL_IVPS_DrawLine(const ZV_IVPS_RGN_CANVAS_INFO_T *tCanvas, ZV_IVPS_GDI_ATTR_T tAttr,
                                   const ZV_IVPS_POINT_T tPoint[], ZV_U32 nPointNum);
QUIL_API ZV_S32 QUIL_IVPS_DrawPolygon(const ZV_IVPS_RGN_CANVAS_INFO_T *tCanvas, ZV_IVPS_GDI_ATTR_T tAttr,
                                      const ZV_IVPS_POINT_T tPoint[], ZV_U32 nPointNum);
QUIL_API ZV_S32 QUIL_IVPS_DrawRect(const ZV_IVPS_RGN_CANVAS_INFO_T *tCanvas, ZV_IVPS_GDI_ATTR_T tAttr,
                                   ZV_IVPS_RECT_T tRect);

/* one-shot engine operations. The VPP's colour conversions (a YUV frame into an RGB or BGR one
 * and back, in CscVpp, CropResizeVpp and a VPP channel) use the BT.601 matrix at full range
 * (Y, U and V 0..255: R = Y + 1.402 (V - 128), G = Y - 0.344 (U - 128) - 0.714 (V - 128),
 * B = Y + 1.772 (U - 128), and its inverse): a video-range frame (Y 16..235, as the decoder's
 * H.264 and HEVC pictures are) is taken as full range, so its blacks come out at 16 and its
 * whites at 235. */
QUIL_API ZV_S32 QUIL_IVPS_CmmCopyTdp(ZV_U64 nSrcPhyAddr, ZV_U64 nDstPhyAddr, ZV_U64 nMemSize);
QUIL_API ZV_S32 QUIL_IVPS_CmmCopyVpp(ZV_U64 nSrcPhyAddr, ZV_U64 nDstPhyAddr, ZV_U64 nMemSize);
QUIL_API ZV_S32 QUIL_IVPS_CmmCopyVgp(ZV_U64 nSrcPhyAddr, ZV_U64 nDstPhyAddr, ZV_U64 nMemSize);
QUIL_API ZV_S32 QUIL_IVPS_FlipAndRotationTdp(const ZV_VIDEO_FRAME_T *tSrc, ZV_IVPS_CHN_FLIP_MODE_E eFlipMode,
                                             ZV_IVPS_ROTATION_E eRotation, ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_CscTdp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_CscVpp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_CscVgp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeTdp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst,
                                        const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeVpp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst,
                                        const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeVgp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst,
                                        const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeV2Tdp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_IVPS_RECT_T tBox[], ZV_U32 nCropNum,
                                          ZV_VIDEO_FRAME_T *ptDst[], const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeV2Vpp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_IVPS_RECT_T tBox[], ZV_U32 nCropNum,
                                          ZV_VIDEO_FRAME_T *ptDst[], const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeV2Vgp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_IVPS_RECT_T tBox[], ZV_U32 nCropNum,
                                          ZV_VIDEO_FRAME_T *ptDst[], const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeV3Vpp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *ptDst[], ZV_U32 nNum,
                                          const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio);
QUIL_API ZV_S32 QUIL_IVPS_CropResizeV4Vgp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst,
                                          const ZV_IVPS_ASPECT_RATIO_T *tAspectRatio,
                                          const ZV_IVPS_SCALE_STEP_T *tScaleStep);
QUIL_API ZV_S32 QUIL_IVPS_AlphaBlendingTdp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_VIDEO_FRAME_T *tOverlay,
                                           ZV_IVPS_POINT_T tOffset, ZV_U8 nAlpha, ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_AlphaBlendingVgp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_VIDEO_FRAME_T *tOverlay,
                                           ZV_IVPS_POINT_T tOffset, ZV_U8 nAlpha, ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_AlphaBlendingV2Vgp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_VIDEO_FRAME_T *tOverlay,
                                             ZV_IVPS_POINT_T tOffset, const ZV_IVPS_ALPHA_LUT_T *tSpAlpha,
                                             ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_AlphaBlendingV3Tdp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_OVERLAY_T *tOverlay,
                                             ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_AlphaBlendingV3Vgp(const ZV_VIDEO_FRAME_T *tSrc, const ZV_OVERLAY_T *tOverlay,
                                             ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_DrawOsdTdp(const ZV_VIDEO_FRAME_T *tFrame, const ZV_OSD_BMP_ATTR_T tBmp[], ZV_U32 nNum);
QUIL_API ZV_S32 QUIL_IVPS_DrawOsdVgp(const ZV_VIDEO_FRAME_T *tFrame, const ZV_OSD_BMP_ATTR_T tBmp[], ZV_U32 nNum);
QUIL_API ZV_S32 QUIL_IVPS_DrawMosaicTdp(const ZV_VIDEO_FRAME_T *tFrame, const ZV_IVPS_RGN_MOSAIC_T tMosaic[],
                                        ZV_U32 nNum);
QUIL_API ZV_S32 QUIL_IVPS_DrawMosaicVpp(const ZV_VIDEO_FRAME_T *tFrame, const ZV_IVPS_RGN_MOSAIC_T tMosaic[],
                                        ZV_U32 nNum);
QUIL_API ZV_S32 QUIL_IVPS_DrawMosaicVgp(const ZV_VIDEO_FRAME_T *tFrame, const ZV_IVPS_RGN_MOSAIC_T tMosaic[],
                                        ZV_U32 nNum);
QUIL_API ZV_S32 QUIL_IVPS_SetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T *ScaleRange,
                                               const ZV_IVPS_SCALE_COEF_LEVEL_T *CoefLevel);
QUIL_API ZV_S32 QUIL_IVPS_GetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T *ScaleRange,
                                               ZV_IVPS_SCALE_COEF_LEVEL_T *CoefLevel);
QUIL_API ZV_S32 QUIL_IVPS_SetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T *ScaleRange,
                                               const ZV_IVPS_SCALE_COEF_LEVEL_T *CoefLevel);
QUIL_API ZV_S32 QUIL_IVPS_GetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T *ScaleRange,
                                               ZV_IVPS_SCALE_COEF_LEVEL_T *CoefLevel);

/* dewarp, pyramid, GDC work and fisheye queries */
QUIL_API ZV_S32 QUIL_IVPS_Dewarp(const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst, const ZV_IVPS_DEWARP_ATTR_T *tAttr);
QUIL_API ZV_S32 QUIL_PyraLite_Gen(const ZV_PYRA_FRAME_T *tSrcFrame, ZV_PYRA_FRAME_T *tDstFrame, ZV_BOOL bMaskFlag);
QUIL_API ZV_S32 QUIL_PyraLite_Rcn(const ZV_PYRA_FRAME_T *tSrcFrame, ZV_PYRA_FRAME_T *tDstFrame, ZV_BOOL bBottom);
QUIL_API ZV_S32 QUIL_IVPS_GdcWorkCreate(GDC_HANDLE *GdcHandle);
QUIL_API ZV_S32 QUIL_IVPS_GdcWorkAttrSet(GDC_HANDLE nGdcHandle, const ZV_IVPS_GDC_ATTR_T *tGdcAttr);
QUIL_API ZV_S32 QUIL_IVPS_GdcWorkRun(GDC_HANDLE nGdcHandle, const ZV_VIDEO_FRAME_T *tSrc, ZV_VIDEO_FRAME_T *tDst);
QUIL_API ZV_S32 QUIL_IVPS_GdcWorkDestroy(GDC_HANDLE nGdcHandle);
QUIL_API ZV_S32 QUIL_IVPS_FisheyePointQueryDst2Src(ZV_IVPS_POINT_NICE_T *tSrcPoint, const ZV_IVPS_POINT_NICE_T *tDstPoint,
                                                   ZV_U16 nInputW, ZV_U16 nInputH, ZV_U8 nRgnIdx,
                                                   const ZV_IVPS_FISHEYE_ATTR_T *tFisheyeAttr);
QUIL_API ZV_S32 QUIL_IVPS_FisheyePointQuerySrc2Dst(ZV_IVPS_POINT_NICE_T *tDstPoint, const ZV_IVPS_POINT_NICE_T *tSrcPoint,
                                                   ZV_U16 nInputW, ZV_U16 nInputH, ZV_U8 nRgnIdx,
                                                   const ZV_IVPS_FISHEYE_ATTR_T *tFisheyeAttr);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_IVPS_API_H */
