/*
 * "/dev/zv_venc_link": the encoder's receiver of linked frames. A frame that a linked source
 * (an image-processing channel, a decoder channel) hands to encoder channel N waits here, with a
 * pool reference of its own, until the process that bound channel N takes it and is done.
 * Plain fixed-width types only, for the module and its user-space caller.
 */
#ifndef ZV_VENC_LINK_IOCTL_H
#define ZV_VENC_LINK_IOCTL_H

#include <linux/ioctl.h>
#include <stdint.h>

#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VENC_LINK_NODE "/dev/zv_venc_link"
#define ZV_VENC_LINK_CHN_NUM 64
#define ZV_VENC_LINK_DEPTH 8     /* frames waiting per channel; a further one is refused */
#define ZV_VENC_LINK_IN_HAND 16  /* frames one open may hold between take and done */

typedef struct {
    int32_t s32Chn;
    uint32_t u32On; /* 1 bind the channel to this open, 0 unbind (its waiting frames are dropped) */
} zv_venc_link_bind;

typedef struct {
    int32_t s32Chn;
    uint32_t u32BlkId;
    ZV_VIDEO_FRAME_T stFrame; /* the block's frame record */
} zv_venc_link_frame;

#define ZV_VENC_LINK_IOC_TYPE 'e'
#define ZV_VENC_LINK_IOC_BIND _IOW(ZV_VENC_LINK_IOC_TYPE, 0x01, zv_venc_link_bind)
/* The oldest waiting frame of a bound channel; -EAGAIN when none waits, -ENOSPC when this open
 * holds ZV_VENC_LINK_IN_HAND frames already. */
#define ZV_VENC_LINK_IOC_TAKE _IOR(ZV_VENC_LINK_IOC_TYPE, 0x02, zv_venc_link_frame)
/* A taken frame given back (its reference dropped); -EINVAL for a block this open does not hold. */
#define ZV_VENC_LINK_IOC_DONE _IOW(ZV_VENC_LINK_IOC_TYPE, 0x03, uint32_t)

#ifdef __cplusplus
}
#endif

#endif
