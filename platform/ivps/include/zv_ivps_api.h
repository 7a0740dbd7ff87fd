/*
 * libzv_ivps, the card's image-processing user library, as the emulated card serves it: group,
 * pipeline, channel, frame, fifo, region and duty-cycle calls become commands of the core's
 * nodes ("/dev/ivps_grpN", "/dev/ivps_grpN_chnM", "/dev/ivps_rgn0") with the records as they
 * stand. Engine calls not yet served answer ZV_ERR_IVPS_NOT_SUPPORT (and log it).
 *
 * Results: 0, or the core's negative code of the command; ZV_ERR_IVPS_TIMEOUT when a frame read
 * ends without a frame.
 */
#ifndef ZV_IVPS_API_H
#define ZV_IVPS_API_H

#include "zv_ivps_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t IVPS_GRP;
typedef int32_t IVPS_CHN;
typedef int32_t IVPS_FILTER; /* pipe << 4 | filter index */
typedef int32_t IVPS_RGN_HANDLE;

#define ZV_ERR_IVPS_NOT_SUPPORT (-95)
#define ZV_ERR_IVPS_TIMEOUT (-110)
#define ZV_ERR_IVPS_NODE (-19) /* the node could not be opened */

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

/* Engine calls not yet served. */
int32_t ZV_IVPS_SetGrpLDCAttr(IVPS_GRP grp, IVPS_FILTER filter, const ZV_IVPS_LDC_ATTR_T *attr);
int32_t ZV_IVPS_GetGrpLDCAttr(IVPS_GRP grp, IVPS_FILTER filter, ZV_IVPS_LDC_ATTR_T *attr);
int32_t ZV_IVPS_SetChnLDCAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, const ZV_IVPS_LDC_ATTR_T *attr);
int32_t ZV_IVPS_GetChnLDCAttr(IVPS_GRP grp, IVPS_CHN chn, IVPS_FILTER filter, ZV_IVPS_LDC_ATTR_T *attr);
int32_t ZV_IVPS_CmmCopyTdp(uint64_t src, uint64_t dst, uint64_t size);
int32_t ZV_IVPS_CmmCopyVpp(uint64_t src, uint64_t dst, uint64_t size);
int32_t ZV_IVPS_CscTdp(const ZV_VIDEO_FRAME_T *src, ZV_VIDEO_FRAME_T *dst);

#ifdef __cplusplus
}
#endif

#endif /* ZV_IVPS_API_H */
