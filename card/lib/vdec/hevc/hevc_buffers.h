/* The HEVC core's external buffer protocol (post-processed output buffers from the caller into
 * the raster buffer manager), the per-channel output reset, the abort operations and dummy
 * pictures. */
#ifndef ZV_VDEC_HEVC_BUFFERS_H
#define ZV_VDEC_HEVC_BUFFERS_H

#include "hevc_decoder.h"

#ifndef DEC_EXT_BUFFER_REJECTED
#define DEC_EXT_BUFFER_REJECTED (-9)
#endif

typedef struct {
    ZV_U32 next_buf_size;
    ZV_U32 buf_num;
    ZV_U32 add_extra;
    DwlLinearBuf buf_to_free;
} HevcBufferInfo;

#ifdef __cplusplus
extern "C" {
#endif

/* The size one channel's output buffer needs for the present unit configuration (0 for a
 * disabled channel, ZV_PPU_SIZE_FAILED for a bad one). */
ZV_U32 HevcPpChannelBufferSize(const HevcDecContainer* dec, ZV_U32 chn);
/* Creates the raster buffer manager for the post-processed outputs when there is none and asks
 * the caller for each enabled channel's buffers: 0 nothing to ask, 12 buffers wanted, 1 the
 * manager cannot be created. */
ZV_S32 HevcRequestPpBuffers(HevcDecContainer* dec);
/* 12 while a request or a buffer to free is open, 0 when nothing is needed, -1 bad arguments. */
ZV_S32 HevcDecGetBufferInfo(HevcDecContainer* dec, HevcBufferInfo* info, ZV_U32 chn);
/* 0 the channel's request is complete, 12 more wanted, -1 refused (bad address, too small,
 * channel off, no manager), DEC_EXT_BUFFER_REJECTED the channel's queue is full. */
ZV_S32 HevcDecAddBuffer(HevcDecContainer* dec, const DwlLinearBuf* buf, ZV_U32 chn);
/* The queue state of an output buffer (the raster buffer manager's answer). */
ZV_S32 ZV_HevcDecSetBufferInfo(HevcDecContainer* dec, const DwlLinearBuf* buf, ZV_U32 status, ZV_U32 chn);
ZV_S32 ZV_HevcDecResetVdChnOutFifoInList(HevcDecContainer* dec, ZV_U32 chn);
ZV_S32 HevcDecAbort(HevcDecContainer* dec, ZV_S32 group_state);
ZV_S32 HevcDecAbortAfter(HevcDecContainer* dec, ZV_S32 group_state);
ZV_S32 HevcExistAbortState(HevcDecContainer* dec);
ZV_S32 ZV_HevcDecPushDummy(HevcDecContainer* dec, const EpHeader* tag);

#ifdef __cplusplus
}
#endif

#endif
