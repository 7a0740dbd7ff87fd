/* The HEVC core's hardware buffers: the misc buffer of each core (scaling lists, tile table,
 * default compression tables) and the per-core tile-column buffer. */
#ifndef ZV_VDEC_HEVC_ASIC_BUFFERS_H
#define ZV_VDEC_HEVC_ASIC_BUFFERS_H

#include "hevc_decoder.h"

#define HEVC_EXT_MISC_BUFFER 0x20u     /* ext_buffer_flags: the misc buffer comes from outside */
#define HEVC_EXT_TILE_COL_BUFFER 0x08u /* ext_buffer_flags: the tile-column buffers come from outside */
#define HEVC_MISC_MEM_TYPE 0x203u
#define HEVC_TILE_COL_MEM_TYPE 0x105u
#define HEVC_MISC_BUF_TYPE 5u

#ifdef __cplusplus
extern "C" {
#endif

/* 0, DEC_WAITING_FOR_BUFFER (the misc buffer is requested from outside) or 1 (no memory). */
ZV_S32 AllocateAsicBuffers(HevcDecContainer* dec, HevcAsicBuffers* asic_buff);
/* The tile-column buffer of `core` for the active parameter sets: 0, or -1 when it cannot be
 * allocated. A picture with one tile column needs none. */
ZV_S32 HevcAllocateTileColumnBuffer(HevcDecContainer* dec, ZV_U32 core);
ZV_VOID HevcFreeAsicBuffers(HevcDecContainer* dec);

#ifdef __cplusplus
}
#endif

#endif
