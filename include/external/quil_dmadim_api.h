/*
 * The host DMA proxy libquil_dmadim: the card DMA library's channel transfers and one-shot
 * copies, fills, strided copies and checksums of card memory (ZV_DMADIM_*, ZV_DMA_*,
 * header/external/zv_dmadim_api.h) from a host process, memory named by card physical address.
 * Each call runs on the card of the calling thread's current runtime context and waits for the
 * card's answer (QUIL_DMADIM_Waitdone up to its time-out plus 3000 ms, the others without limit).
 * Card ranges must lie in card memory allocated on that card (quilrtMalloc, QUIL_SYS_MemAlloc),
 * else the card answers ZV_ERR_DMA_ILLEGAL_PARAM.
 *
 * Results: the card library's result unchanged, or a code of the proxy: 0x81300602 a null
 * pointer argument (pDescBuf of a configuration among them), 0x81300604 a configuration with a
 * completion callback (a host function cannot be called by the card), 0x81300608 the request
 * could not be built, 0x81300609 the reply could not be read, or a runtime code.
 */
#ifndef QUIL_DMADIM_API_H
#define QUIL_DMADIM_API_H

#include "quil_base.h"
#include "zv_dmadim_api.h"

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API ZV_S32 QUIL_DMADIM_Open(ZV_BOOL bSync);
/* Sends all u32DescNum descriptors at pDescBuf. */
QUIL_API ZV_S32 QUIL_DMADIM_Cfg(ZV_S32 s32DmaChn, ZV_DMADIM_MSG_T *pDmaMsg);
QUIL_API ZV_S32 QUIL_DMADIM_Start(ZV_S32 s32DmaChn, ZV_S32 s32Id);
QUIL_API ZV_S32 QUIL_DMADIM_Waitdone(ZV_S32 s32DmaChn, ZV_DMADIM_XFER_STAT_T *pXferStat, ZV_S32 s32Timeout);
QUIL_API ZV_S32 QUIL_DMADIM_Close(ZV_S32 s32DmaChn);
QUIL_API ZV_S32 QUIL_DMA_MemCopy(ZV_U64 u64PhyDst, ZV_U64 u64PhySrc, ZV_U64 U64Size);
QUIL_API ZV_S32 QUIL_DMA_MemSet(ZV_U64 u64PhyDst, ZV_U8 u8InitVal, ZV_U64 U64Size);
QUIL_API ZV_S32 QUIL_DMA_MemCopyXD(ZV_DMADIM_DESC_XD_T tDimDesc, ZV_DMADIM_XFER_MODE_E eMode);
QUIL_API ZV_S32 QUIL_DMA_CheckSum(ZV_U32 *u32Result, ZV_U64 u64PhySrc, ZV_U64 U64Size);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_DMADIM_API_H */
