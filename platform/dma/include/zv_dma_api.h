/*
 * Card DMA library (libzv_dmadim): fill and copy of card physical memory.
 *
 * Both calls move the bytes before they return and answer 0 or a 0x8010xxxx code (module DMA):
 * ZV_ERR_DMA_ILLEGAL_PARAM for a zero address or size, or a range that is not card memory;
 * ZV_ERR_DMA_NOT_READY when the card memory cannot be reached.
 */
#ifndef ZV_DMA_API_H
#define ZV_DMA_API_H

#include "zv_global_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_ERR_DMA_ILLEGAL_PARAM 0x8010000A
#define ZV_ERR_DMA_NOT_READY 0x80100010

/* Fills `size` bytes at card physical address `phyAddr` with the low byte of `value`. */
ZV_S32 ZV_DMA_MemSet(ZV_U64 phyAddr, ZV_U32 value, ZV_U64 size);

/* Copies `size` bytes from `srcPhyAddr` to `dstPhyAddr` (overlapping ranges are copied as by
 * memmove). */
ZV_S32 ZV_DMA_MemCopy(ZV_U64 dstPhyAddr, ZV_U64 srcPhyAddr, ZV_U64 size);

#ifdef __cplusplus
}
#endif

#endif /* ZV_DMA_API_H */
