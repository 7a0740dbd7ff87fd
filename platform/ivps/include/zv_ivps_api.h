/*
 * libzv_ivps, the card's image-processing user library, as the emulated card serves it: group,
 * pipeline, channel, frame, fifo, region and duty-cycle calls become commands of the core's
 * nodes ("/dev/ivps_grpN", "/dev/ivps_grpN_chnM", "/dev/ivps_rgn0") with the records as they
 * stand. The one-shot calls run jobs on user work queues of their engine's nodes
 * ("/dev/ivps_vppN", "/dev/ivps_tdpN", "/dev/ivps_vgpN"); engine calls not yet served answer
 * ZV_ERR_IVPS_NOT_SUPPORT (and log it).
 *
 * Results: 0, or 0x800D0100 | the core's low code (its small negative result: 0x03 invalid
 * group, 0x04 invalid channel, 0x0A illegal parameter, 0x0B null pointer, 0x14 not supported,
 * 0x18 no memory, ...); ZV_ERR_IVPS_TIMEOUT (0x800D0120, the core's "empty") when a frame wait
 * ends without a frame; ZV_ERR_IVPS_RUN_ERROR (0x800D0180) when an engine ended a one-shot job or
 * a GDC work with a fault status, nothing computed. Region creation returns the handle, or such a code.
 */
#ifndef ZV_IVPS_API_H
#define ZV_IVPS_API_H

#include "zv_ivps_ioctl.h"
#include "zv_ivps_op_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t IVPS_GRP;
typedef int32_t IVPS_CHN;
typedef int32_t IVPS_FILTER; /* pipe << 4 | filter index */

#define ZV_ERR_IVPS_CODE(low) ((int32_t)(0x800D0100u | ((uint32_t)(low) & 0xFFu)))
#define ZV_ERR_IVPS_NULL_PTR ZV_ERR_IVPS_CODE(0x0B)
#define ZV_ERR_IVPS_NOT_SUPPORT ZV_ERR_IVPS_CODE(0x14)
#define ZV_ERR_IVPS_TIMEOUT ZV_ERR_IVPS_CODE(0x20)
#define ZV_ERR_IVPS_NODE ZV_ERR_IVPS_CODE(0x10) /* the node could not be opened: not ready */
#define ZV_ERR_IVPS_RUN_ERROR ZV_ERR_IVPS_CODE(0x80) /* the engine ended the job without computing it */

int32_t ZV_IVPS_Init(void);
int32_t ZV_IVPS_Deinit(void);
int32_t ZV_IVPS_CreateGrp(IVPS_GRP grp, const ZV_IVPS_GRP_ATTR_T *attr);
int32_t ZV_IVPS_CreateGrpEx(IVPS_GRP *grp, const ZV_IVPS_GRP_ATTR_T *attr);
int32_t ZV_IVPS_DestoryGrp(IVPS_GRP grp);
int32_t ZV_IVPS_SetPipelineAttr(IVPS_GRP grp, ZV_IVPS_PIPELINE_ATTR_T *attr);
int32_t ZV_IVPS_GetPipelineAttr(IVPS_GRP grp, ZV_IVPS_PIPELINE_ATTR_T *attr);
int32_t ZV_IVPS_StartGrp(IVPS_GRP grp);
int32_t ZV_IVPS_StopGrp(IVPS_GRP grp);
int32_t ZV_IVPS_ResetGrp(IVPS_GRP grp);
int32_t ZV_IVPS_EnableChn(IVPS_GRP grp, IVPS_CHN chn);
int32_t ZV_IVPS_DisableChn(IVPS_GRP grp, IVPS_CHN chn);
int32_t ZV_IVPS_SendFrame(IVPS_GRP grp, const ZV_VIDEO_FRAME_T *frame, int32_t timeout_ms);
int32_t ZV_IVPS_GetChnFrame(IVPS_GRP grp, IVPS_CHN chn, ZV_VIDEO_FRAME_T *frame, int32_t timeout_ms);
int32_t ZV_IVPS_ReleaseChnFrame(IVPS_GRP grp, IVPS_CHN chn, const ZV_VIDEO_FRAME_T *frame);
int32_t ZV_IVPS_GetGrpFrame(IVPS_GRP grp, ZV_VIDEO_FRAME_T *frame, int32_t timeout_ms);
int32_t ZV_IVPS_ReleaseGrpFrame(IVPS_GRP grp, const ZV_VIDEO_FRAME_T *frame);
int32_t ZV_IVPS_GetChnFd(IVPS_GRP grp, IVPS_CHN chn);
int32_t ZV_IVPS_GetDebugFifoFrame(IVPS_GRP grp, ZV_VIDEO_FRAME_T *frame);
int32_t ZV_IVPS_ReleaseDebugFifoFrame(IVPS_GRP grp, const ZV_VIDEO_FRAME_T *frame);
int32_t ZV_IVPS_CloseAllFd(void);
int32_t ZV_IVPS_SetGrpPoolAttr(IVPS_GRP grp, const ZV_IVPS_POOL_ATTR_T *attr);
int32_t ZV_IVPS_SetChnPoolAttr(IVPS_GRP grp, IVPS_CHN chn, const ZV_IVPS_POOL_ATTR_T *attr);
int32_t ZV_IVPS_SetGrpUserFRC(IVPS_GRP grp, const ZV_IVPS_USER_FRAME_RATE_CTRL_T *attr);
int32_t ZV_IVPS_SetChnUserFRC(IVPS_GRP grp, IVPS_CHN chn, const ZV_IVPS_USER_FRAME_RATE_CTRL_T *attr);
int32_t ZV_IVPS_SetGrpCrop(IVPS_GRP grp, const ZV_IVPS_CROP_INFO_T *crop);
int32_t ZV_IVPS_GetGrpCrop(IVPS_GRP grp, ZV_IVPS_CROP_INFO_T *crop);
int32_t ZV_IVPS_SetChnAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, const ZV_IVPS_CHN_ATTR_T *attr);
int32_t ZV_IVPS_GetChnAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, ZV_IVPS_CHN_ATTR_T *attr);
int32_t ZV_IVPS_EnableBackupFrame(IVPS_GRP grp, uint8_t depth);
int32_t ZV_IVPS_DisableBackupFrame(IVPS_GRP grp);
int32_t ZV_IVPS_GetEngineDutyCycle(ZV_IVPS_DUTY_CYCLE_ATTR_T *duty);

IVPS_RGN_HANDLE ZV_IVPS_RGN_Create(void);
int32_t ZV_IVPS_RGN_Destroy(IVPS_RGN_HANDLE handle);
int32_t ZV_IVPS_RGN_AttachToFilter(IVPS_RGN_HANDLE handle, IVPS_GRP grp, IVPS_FILTER filter);
int32_t ZV_IVPS_RGN_DetachFromFilter(IVPS_RGN_HANDLE handle, IVPS_GRP grp, IVPS_FILTER filter);
/* Configures the region's displays and shows them at the next frame. */
int32_t ZV_IVPS_RGN_Update(IVPS_RGN_HANDLE handle, const ZV_IVPS_RGN_DISP_GROUP_T *disp);
/* The stand-in's own: the canvas the last configuration of the region returned (all zero when
 * it had none). */
int32_t zv_ivps_rgn_last_canvas(IVPS_RGN_HANDLE handle, ivps_rgn_canvas *canvas);

/* Engine calls: answered ZV_ERR_IVPS_NOT_SUPPORT (with a log line) until an engine serves them. */
int32_t ZV_IVPS_SetGrpLDCAttr(IVPS_GRP grp, IVPS_FILTER filter, const ZV_IVPS_LDC_ATTR_T *attr);
int32_t ZV_IVPS_GetGrpLDCAttr(IVPS_GRP grp, IVPS_FILTER filter, ZV_IVPS_LDC_ATTR_T *attr);
int32_t ZV_IVPS_SetChnLDCAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, const ZV_IVPS_LDC_ATTR_T *attr);
int32_t ZV_IVPS_GetChnLDCAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, ZV_IVPS_LDC_ATTR_T *attr);

int32_t ZV_IVPS_CmmCopyTdp(uint64_t src, uint64_t dst, uint64_t size);
int32_t ZV_IVPS_FlipAndRotationTdp(const ZV_VIDEO_FRAME_T *src, ZV_IVPS_CHN_FLIP_MODE_E flip,
                                   ZV_IVPS_ROTATION_E rotation, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_CscTdp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_CropResizeTdp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t ZV_IVPS_CropResizeV2Tdp(const ZV_VIDEO_FRAME_T *src, const ZV_IVPS_RECT_T *boxes, uint32_t num,
                                ZV_VIDEO_FRAME_T **dst, const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t ZV_IVPS_AlphaBlendingTdp(const ZV_VIDEO_FRAME_T *src, const ZV_VIDEO_FRAME_T *overlay, ZV_IVPS_POINT_T offset,
                                 uint8_t alpha, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_AlphaBlendingV3Tdp(const ZV_VIDEO_FRAME_T *src, const ZV_OVERLAY_T *overlay, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_DrawOsdTdp(const ZV_VIDEO_FRAME_T *frame, const ZV_OSD_BMP_ATTR_T *bmps, uint32_t num);
int32_t ZV_IVPS_DrawMosaicTdp(const ZV_VIDEO_FRAME_T *frame, const ZV_IVPS_RGN_MOSAIC_T *mosaics, uint32_t num);

int32_t ZV_IVPS_CmmCopyVpp(uint64_t src, uint64_t dst, uint64_t size);
int32_t ZV_IVPS_CropResizeVpp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t ZV_IVPS_CropResizeV2Vpp(const ZV_VIDEO_FRAME_T *src, const ZV_IVPS_RECT_T *boxes, uint32_t num,
                                ZV_VIDEO_FRAME_T **dst, const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t ZV_IVPS_CropResizeV3Vpp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T **dst, uint32_t num,
                                const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t ZV_IVPS_CscVpp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_DrawMosaicVpp(const ZV_VIDEO_FRAME_T *frame, const ZV_IVPS_RGN_MOSAIC_T *mosaics, uint32_t num);
int32_t ZV_IVPS_SetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T *range, const ZV_IVPS_SCALE_COEF_LEVEL_T *level);
int32_t ZV_IVPS_GetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T *range, ZV_IVPS_SCALE_COEF_LEVEL_T *level);

int32_t ZV_IVPS_CmmCopyVgp(uint64_t src, uint64_t dst, uint64_t size);
int32_t ZV_IVPS_CscVgp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_CropResizeVgp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t ZV_IVPS_CropResizeV2Vgp(const ZV_VIDEO_FRAME_T *src, const ZV_IVPS_RECT_T *boxes, uint32_t num,
                                ZV_VIDEO_FRAME_T **dst, const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t ZV_IVPS_CropResizeV4Vgp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_ASPECT_RATIO_T *aspect,
                                const ZV_IVPS_SCALE_STEP_T *step);
int32_t ZV_IVPS_AlphaBlendingVgp(const ZV_VIDEO_FRAME_T *src, const ZV_VIDEO_FRAME_T *overlay, ZV_IVPS_POINT_T offset,
                                 uint8_t alpha, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_AlphaBlendingV2Vgp(const ZV_VIDEO_FRAME_T *src, const ZV_VIDEO_FRAME_T *overlay, ZV_IVPS_POINT_T offset,
                                   const ZV_IVPS_ALPHA_LUT_T *lut, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_AlphaBlendingV3Vgp(const ZV_VIDEO_FRAME_T *src, const ZV_OVERLAY_T *overlay, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_DrawOsdVgp(const ZV_VIDEO_FRAME_T *frame, const ZV_OSD_BMP_ATTR_T *bmps, uint32_t num);
int32_t ZV_IVPS_DrawMosaicVgp(const ZV_VIDEO_FRAME_T *frame, const ZV_IVPS_RGN_MOSAIC_T *mosaics, uint32_t num);
int32_t ZV_IVPS_SetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T *range, const ZV_IVPS_SCALE_COEF_LEVEL_T *level);
int32_t ZV_IVPS_GetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T *range, ZV_IVPS_SCALE_COEF_LEVEL_T *level);

/* The stand-in's own: the one-shot crop-resize and colour conversion worked on the CPU, for
 * callers whose engine is none of the image engines (the vision library's other engines). They
 * take the frames as the engines' calls do: YUV400, NV12, NV21, RGB888 and BGR888, uncompressed,
 * the chroma at u64PhyAddr[1] (0: right after the luma) in rows of u32PicStride[1] (0: the
 * luma's); the source's crop when both its sizes are positive; the conversion's destination of
 * the source's size. The crop-resize puts the picture into the whole destination (STRETCH, or no
 * aspect ratio) or fits it keeping its proportions into the destination (AUTO, by the
 * alignments) or the manual rectangle (MANUAL, at its corner): the scale is the larger of the two
 * ratios in 1/1024 (source size x 1024 / room, rounded down), the other side source size x 1024
 * / scale, both rounded down to even, the corner rounded up to even; the border is left as it
 * is. Pixels: each destination pixel is the mean of the source pixels under its area (a source
 * pixel counting by the part of it the area covers), rounded half up, each plane at its own
 * resolution (chroma pairs of 2 x 2 blocks; a box corner of NV12 or NV21 on even coordinates);
 * then the colours become the destination's by the engines' stock matrices, BT.601 full range in
 * 1/256 (Y = (77 R + 150 G + 29 B + 128) >> 8, U = ((-43 R - 85 G + 128 B + 128) >> 8) + 128,
 * V = ((128 R - 107 G - 21 B + 128) >> 8) + 128; R = (256 Y + 359 (V - 128) + 128) >> 8,
 * G = (256 Y - 88 (U - 128) - 183 (V - 128) + 128) >> 8, B = (256 Y + 454 (U - 128) + 128) >> 8,
 * each clamped to 0..255), chroma replicated on reading, and on writing each pair the mean of its
 * block's samples rounded half up; YUV400 reads as chroma 128. */
int32_t zv_ivps_crop_resize_cpu(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst,
                                const ZV_IVPS_ASPECT_RATIO_T *aspect);
int32_t zv_ivps_csc_cpu(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);

/* Drawing on a YUV400, NV12 or NV21 canvas. With bAbsCoo the points, the rectangle and the
 * corner arms are in pixels. Without it they are per mille of the canvas, as a crop in ratio
 * mode: x, widths and nHorLength count in thousandths of nW, y, heights and nVerLength in
 * thousandths of nH, each value v becoming floor(v x size / 1000) pixels (1000 is the whole
 * side); the pen's nThick stays in pixels. A value whose pixels lie beyond the reach of an
 * absolute one (a position outside -32768 to 32767, a size above 65535) gives 0x800D010A. */
int32_t ZV_IVPS_DrawLine(const ZV_IVPS_RGN_CANVAS_INFO_T *canvas, ZV_IVPS_GDI_ATTR_T attr, const ZV_IVPS_POINT_T *points,
                         uint32_t num);
int32_t ZV_IVPS_DrawPolygon(const ZV_IVPS_RGN_CANVAS_INFO_T *canvas, ZV_IVPS_GDI_ATTR_T attr,
                            const ZV_IVPS_POINT_T *points, uint32_t num);
int32_t ZV_IVPS_DrawRect(const ZV_IVPS_RGN_CANVAS_INFO_T *canvas, ZV_IVPS_GDI_ATTR_T attr, ZV_IVPS_RECT_T rect);

int32_t ZV_IVPS_Dewarp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst, const ZV_IVPS_DEWARP_ATTR_T *attr);
/* Pyramid levels. A level is YUV400, NV12 or NV21 with one stride for its planes (the chroma at
 * nPhyAddr[1], or right after the luma when that is 0); an enabled crop window stands for the
 * source level. Gen makes the level below (no larger than the source), Rcn the level above (no
 * smaller), each as the VPP scaler's picture of the source at the destination's size.
 * With bMaskFlag, Gen's levels are blending masks: one YUV400 plane of weights 0 to 255, each
 * destination weight the mean of the source weights under its area (a source pixel counting by
 * the part of it the area covers), rounded half up.
 * With bBottom, Rcn's destination is the pyramid's bottom level and holds its detail: 128 plus the
 * picture less its prediction, the scaler's picture of the source. Each sample of every plane
 * becomes the picture again, prediction + detail - 128 clipped to 0..255; a failed call leaves the
 * detail as it was. A bottom level with chroma has an even width and height. */
int32_t ZV_PyraLite_Gen(const ZV_PYRA_FRAME_T *src, ZV_PYRA_FRAME_T *dst, ZV_BOOL mask);
int32_t ZV_PyraLite_Rcn(const ZV_PYRA_FRAME_T *src, ZV_PYRA_FRAME_T *dst, ZV_BOOL bottom);
int32_t ZV_IVPS_GdcWorkCreate(GDC_HANDLE *handle);
/* A fisheye work (ZV_IVPS_GDC_FISHEYE) runs as a user mesh of its view under the rule of the
 * fisheye point queries below, from a nSrcWidth x nSrcHeight fisheye picture: one view
 * (nRgnNum 1) whose tOutRect is the whole destination; other layouts answer
 * ZV_ERR_IVPS_NOT_SUPPORT. Between the mesh's nodes (16 pixels apart or more) the engine
 * interpolates the rule bilinearly; destination pixels whose source lies off the picture repeat
 * its edge (no background colour). */
int32_t ZV_IVPS_GdcWorkAttrSet(GDC_HANDLE handle, const ZV_IVPS_GDC_ATTR_T *attr);
int32_t ZV_IVPS_GdcWorkRun(GDC_HANDLE handle, const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);
int32_t ZV_IVPS_GdcWorkDestroy(GDC_HANDLE handle);
/* Fisheye point queries: one point of view `rgn` (below nRgnNum, at most 9) of a width x height
 * fisheye picture to its point of the view's output picture (Src2Dst) or back (Dst2Src). The lens
 * is the equidistant fisheye: a point at radius r from the lens centre sees the direction at
 * angle r / f from the optical axis, and the view's nOutRadius (0: half the picture's smaller
 * side) is the 90-degree circle, f = 2 nOutRadius / pi. The lens centre is the view's
 * (nCenterX, nCenterY), or the picture's centre when both are 0, moved by nHorOffset and
 * nVerOffset. Points count in pixels from the first pixel's centre. Output points are in the
 * output picture, inside the view's tOutRect (a, b: the point less the rectangle's corner; w, h:
 * its size). Views:
 *   BYPASS: the input picture scaled into the rectangle.
 *   NORMAL: a pinhole view of focal lengths f * nHorZoom / 4096 and f * nVerZoom / 4096 output
 *     pixels, centred in the rectangle, looking nTilt degrees (0 to 180) off the optical axis
 *     towards azimuth nPan degrees (the view's axes turned about the lens's y axis by the tilt,
 *     then about the optical axis by the pan).
 *   PANORAMA, desktop and ceiling mounts: the ring between nInRadius and nOutRadius unrolled,
 *     azimuth nPan + 360 a / w degrees; row 0 is the outer circle on the desktop, the inner one
 *     on the ceiling.
 *   PANORAMA, wall mount: longitude (a / w - 1/2) 180 degrees about the lens's y axis, latitude
 *     (b / h - 1/2) 180 h / w degrees.
 * Trapezoid and fan corrections are not modelled: a non-zero nTrapezoidCoef or nFanStrength
 * answers ZV_ERR_IVPS_NOT_SUPPORT. A point outside the rectangle or the picture, a source point
 * the view does not see (outside the lens circle or the ring, behind a normal view, or mapped
 * past the rectangle), a bad view index, mode, mount, zoom or tilt, or an empty rectangle give
 * 0x800D010A. */
int32_t ZV_IVPS_FisheyePointQueryDst2Src(ZV_IVPS_POINT_NICE_T *src, const ZV_IVPS_POINT_NICE_T *dst, uint16_t width,
                                         uint16_t height, uint8_t rgn, const ZV_IVPS_FISHEYE_ATTR_T *attr);
int32_t ZV_IVPS_FisheyePointQuerySrc2Dst(ZV_IVPS_POINT_NICE_T *dst, const ZV_IVPS_POINT_NICE_T *src, uint16_t width,
                                         uint16_t height, uint8_t rgn, const ZV_IVPS_FISHEYE_ATTR_T *attr);

#ifdef __cplusplus
}
#endif

#endif /* ZV_IVPS_API_H */
