#pragma once

// The codec settings the isolation tests share: an MJPEG decoder group that takes one picture a
// packet into frames of its own pool, an NV12 output channel, and an H.264 encoder channel.


#include "quil_vdec_api.h"
#include "quil_venc_api.h"

namespace isolation_media {

inline ZV_VDEC_GRP_ATTR_T mjpeg_group() {
    ZV_VDEC_GRP_ATTR_T a{};
    a.enCodecType = 1002;  // MJPEG
    a.enInputMode = 1;     // one picture per packet
    a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
    a.u32StreamBufSize = 64 * 1024;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    return a;
}

// A `w` x `h` NV12 channel with `buffers` frames, its output fifo `depth` deep.
inline ZV_VDEC_CHN_ATTR_T nv12_channel(ZV_U32 w, ZV_U32 h, ZV_U32 depth, ZV_U32 buffers) {
    ZV_VDEC_CHN_ATTR_T c{};
    c.u32PicWidth = w;
    c.u32PicHeight = h;
    c.u32OutputFifoDepth = depth;
    c.u32FrameBufCnt = buffers;
    c.u32FrameBufSize = w * h * 2;
    c.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(3);  // NV12
    return c;
}

// An H.264 encoder channel of `w` x `h` pictures.
inline ZV_VENC_CHN_ATTR_T h264_channel(ZV_U32 w, ZV_U32 h) {
    ZV_VENC_CHN_ATTR_T a{};
    a.stVencAttr.enType = 96;  // H.264
    a.stVencAttr.u32MaxPicWidth = a.stVencAttr.u32PicWidthSrc = w;
    a.stVencAttr.u32MaxPicHeight = a.stVencAttr.u32PicHeightSrc = h;
    a.stVencAttr.u32BufSize = 256 * 1024;
    a.stVencAttr.enProfile = ZV_VENC_PROFILE_H264_HIGH;
    a.stRcAttr.enRcMode = ZV_VENC_RC_MODE_H264FIXQP;
    a.stRcAttr.stFrameRate.fDstFrameRate = 25;
    a.stRcAttr.stH264FixQp = {1000, 12, 12};
    a.stGopAttr.enGopMode = ZV_VENC_GOPMODE_NORMALP;
    return a;
}

}  // namespace isolation_media
