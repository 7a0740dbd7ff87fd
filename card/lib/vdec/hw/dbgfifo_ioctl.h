/* Requests and records of the decoder driver's debug frame FIFO (one bounded FIFO of decoded
 * frames per group and channel). Shared by the library and any driver that serves them. */
#ifndef ZV_VDEC_DBGFIFO_IOCTL_H
#define ZV_VDEC_DBGFIFO_IOCTL_H

#include <stddef.h>

#include "zv_base_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_IOC_DBGFIFO_CREATE 0xC0086B27u
#define ZV_VDEC_IOC_DBGFIFO_FREE 0xC0086B28u
#define ZV_VDEC_IOC_DBGFIFO_GET 0xC0086B29u
#define _VDEC_IOCG_DEBUG_FIFO_PUSH 0xC0086B2Au
#define ZV_VDEC_IOC_DBGFIFO_DEPTH 0xC0086B2Bu
#define ZV_JDEC_IOC_DBGFIFO_PUSH 0xC0086B24u

/* Create, free, set depth and get. */
typedef struct {
    ZV_U32 group;
    ZV_U32 channel;
    ZV_U32 depth;  /* set depth only */
    ZV_U32 blk_id; /* get only: written by the driver */
} DbgFifoCtrlRecord;
ZV_STATIC_ASSERT(sizeof(DbgFifoCtrlRecord) == 16, "control record is 16 bytes");

ZV_STATIC_ASSERT(sizeof(ZV_VIDEO_FRAME_INFO_T) == 240, "frame entry is 240 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_VIDEO_FRAME_INFO_T, enModId) == 232, "enModId at 232");

typedef struct {
    ZV_U32 group;
    ZV_U32 zero;
    ZV_VIDEO_FRAME_INFO_T frames[3];
} DbgFifoVideoPush;
ZV_STATIC_ASSERT(sizeof(DbgFifoVideoPush) == 728, "video push record is 728 bytes");

typedef struct {
    ZV_U32 group;
    ZV_U32 zero;
    ZV_VIDEO_FRAME_INFO_T frame;
} DbgFifoJpegPush;
ZV_STATIC_ASSERT(sizeof(DbgFifoJpegPush) == 248, "JPEG push record is 248 bytes");

#ifdef __cplusplus
}
#endif

#endif
