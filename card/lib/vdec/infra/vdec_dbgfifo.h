/* The debug frame FIFO: the driver keeps, per group and channel, the latest decoded frames;
 * the library pushes every picture the codec hands out, and an application takes frames out
 * (with a reference on their pool block) and gives them back. */
#ifndef ZV_VDEC_DBGFIFO_H
#define ZV_VDEC_DBGFIFO_H

#include "dbgfifo_ioctl.h"
#include "vcdec.h"
#include "zv_base_type.h"
#include "zv_mod_id.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 ZV_VDEC_DebugFifo_Init(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod);
ZV_S32 ZV_VDEC_DebugFifo_DeInit(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod);
ZV_S32 ZV_VDEC_SetDebugFifoDepth(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod, ZV_U32 depth);
ZV_S32 ZV_VDEC_GetDebugFifoFrame(ZV_U32 grp, ZV_U32 chn, ZV_VIDEO_FRAME_INFO_T* frame);
ZV_S32 ZV_VDEC_ReleaseDebugFifoFrame(ZV_U32 grp, ZV_U32 chn, const ZV_VIDEO_FRAME_INFO_T* frame);

/* Opens the decoder node of the module (8 video, 10 JPEG); -1 on failure. */
ZV_S32 VdecGetFd(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod);
/* Pushes the enabled pictures of a set (video) or one picture (JPEG) on the given descriptor. */
ZV_VOID VdecSendFrameInfoToDebugFifo(ZV_U32 grp, ZV_S32 fd, const DecPictureSet* pics);
ZV_VOID JdecSendFrameInfoToDebugFifo(ZV_U32 grp, ZV_S32 fd, const DecPicture* pic);

/* The records the pushes send (for tests and tools). */
ZV_VOID VdecDebugFifoVideoRecord(ZV_U32 grp, const DecPictureSet* pics, DbgFifoVideoPush* rec);
ZV_VOID VdecDebugFifoJpegRecord(ZV_U32 grp, const DecPicture* pic, DbgFifoJpegPush* rec);

#ifdef __cplusplus
}
#endif

#endif
