/*
 * The card DMA library libzv_dmadim: channel transfers on the card's multi-dimensional DMA engine
 * (open, configure with descriptors, start, wait, close) and one-shot copy, fill,
 * multi-dimensional copy and checksum of card physical memory.
 *
 * Results: 0, a channel number (ZV_DMADIM_Open) or a 0x8010xxxx code of module DMA.
 */
#ifndef ZV_DMADIM_API_H
#define ZV_DMADIM_API_H

#include <stddef.h>

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_ERR_DMA_ILLEGAL_PARAM 0x8010000A
#define ZV_ERR_DMA_NULL_PTR 0x8010000B
#define ZV_ERR_DMA_NOT_READY 0x80100010
#define ZV_ERR_DMA_BUSY 0x80100012
#define ZV_ERR_DMA_TIMEOUT 0x80100016
#define ZV_ERR_DMA_NO_CHANNEL 0x80100018
#define ZV_ERR_DMA_XFER_FAIL 0x80100020

/* Channels one process holds at once. */
#define ZV_DMADIM_MAX_CHANNELS 16
/* Descriptors one configuration takes at most. */
#define ZV_DMADIM_MAX_DESC 1024

typedef enum {
    ZV_DMADIM_1D = 0,
    ZV_DMADIM_2D = 1,
    ZV_DMADIM_3D = 2,
    ZV_DMADIM_4D = 3,
    ZV_DMADIM_MEMORY_INIT = 4,
    ZV_DMADIM_CHECKSUM = 5,
    ZV_DMADIM_MODE_BUTT
} ZV_DMADIM_XFER_MODE_E;

typedef enum {
    ZV_DMADIM_ENDIAN_DEF = 0, /* bytes as they are */
    ZV_DMADIM_ENDIAN_32 = 1,  /* each 32-bit word byte-swapped */
    ZV_DMADIM_ENDIAN_16 = 2,  /* each 16-bit half-word byte-swapped */
    ZV_DMADIM_ENDIAN_MAX = 2
} ZV_DMADIM_ENDIAN_E;

/* Transfer states of ZV_DMADIM_XFER_STAT_T.u32Stat. */
#define ZV_DMADIM_STAT_DONE 0
#define ZV_DMADIM_STAT_FAIL 1
#define ZV_DMADIM_STAT_RUNNING 2

typedef struct {
    ZV_S32 s32Id;       /* the transfer id given to Start */
    ZV_U32 u32CheckSum; /* checksum mode: the 32-bit sum of the bytes, as ZV_DMA_CheckSum */
    ZV_U32 u32Stat;     /* ZV_DMADIM_STAT_* */
} ZV_DMADIM_XFER_STAT_T;

/* One side of a multi-dimensional transfer: start address, bytes per line (u32Imgw) and the
 * strides in bytes of dimensions 2 to 4. */
typedef struct {
    ZV_U64 u64PhyAddr;
    ZV_U32 u32Imgw;
    ZV_U32 u32Stride[3];
} ZV_DMADIM_INFO_T;

/* A 2D to 4D transfer: u16Ntiles[0..2] the counts of dimensions 2 to 4 (2D uses [0], 3D [0..1],
 * 4D all; a count of 0 counts as 1). */
typedef struct {
    ZV_U16 u16Ntiles[3];
    ZV_DMADIM_INFO_T tSrcInfo;
    ZV_DMADIM_INFO_T tDstInfo;
} ZV_DMADIM_DESC_XD_T;

/* A 1D, memory-init or checksum transfer: 1D copies u64Size bytes from u64PhySrc to u64PhyDst,
 * memory-init fills u64Size bytes at u64PhyDst with u32InitVal's low byte, checksum sums u64Size
 * bytes at u64PhySrc. */
typedef struct {
    ZV_U64 u64PhySrc;
    ZV_U64 u64PhyDst;
    ZV_U32 u32Size;
    ZV_U32 u32InitVal;
} ZV_DMADIM_DESC_T;

typedef ZV_VOID (*ZV_DMADIM_CALLBACK)(ZV_DMADIM_XFER_STAT_T *pXferStat, ZV_VOID *pCbArg);

typedef struct {
    ZV_U32 u32DescNum;          /* descriptors at pDescBuf */
    ZV_DMADIM_ENDIAN_E eEndian; /* applied to copies */
    ZV_VOID *pDescBuf;          /* u32DescNum x 24 bytes (1D, memory init, checksum) or x 56 */
    ZV_DMADIM_CALLBACK pfnCallBack;
    ZV_VOID *pCbArg;
    ZV_DMADIM_XFER_MODE_E eDmaMode;
} ZV_DMADIM_MSG_T;

/* The descriptor size of a mode: 24 bytes for 1D, memory init and checksum, else 56. */
#define ZV_DMADIM_DESC_SIZE(mode)                                                                  \
    (((mode) == ZV_DMADIM_1D || (mode) == ZV_DMADIM_MEMORY_INIT || (mode) == ZV_DMADIM_CHECKSUM) \
         ? sizeof(ZV_DMADIM_DESC_T)                                                                \
         : sizeof(ZV_DMADIM_DESC_XD_T))

/* A channel (0 and above) or an error code; bSync is kept for the channel's Waitdone. */
ZV_S32 ZV_DMADIM_Open(ZV_BOOL bSync);
/* Takes the u32DescNum descriptors at pDescBuf during the call. */
ZV_S32 ZV_DMADIM_Cfg(ZV_S32 s32DmaChn, ZV_DMADIM_MSG_T *pDmaMsg);
/* Runs the configured descriptors on the engine, as transfer s32Id. */
ZV_S32 ZV_DMADIM_Start(ZV_S32 s32DmaChn, ZV_S32 s32Id);
/* Waits up to s32Timeout ms (negative: for ever) for the started transfer and fills *pXferStat. */
ZV_S32 ZV_DMADIM_Waitdone(ZV_S32 s32DmaChn, ZV_DMADIM_XFER_STAT_T *pXferStat, ZV_S32 s32Timeout);
ZV_S32 ZV_DMADIM_Close(ZV_S32 s32DmaChn);

/* Copies `size` bytes (overlapping ranges as by memmove). */
ZV_S32 ZV_DMA_MemCopy(ZV_U64 dstPhyAddr, ZV_U64 srcPhyAddr, ZV_U64 size);
/* Fills `size` bytes with the low byte of `value`. */
ZV_S32 ZV_DMA_MemSet(ZV_U64 phyAddr, ZV_U32 value, ZV_U64 size);
ZV_S32 ZV_DMA_MemCopyXD(ZV_DMADIM_DESC_XD_T tDimDesc, ZV_DMADIM_XFER_MODE_E eMode);
/* *pResult = the sum of the bytes as 32-bit little-endian words (a short last word padded with
 * zeros), modulo 2^32. */
ZV_S32 ZV_DMA_CheckSum(ZV_U32 *pResult, ZV_U64 phyAddr, ZV_U64 size);

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_DMADIM_XFER_MODE_E) == 4 && sizeof(ZV_DMADIM_ENDIAN_E) == 4, "DMA enums are 4 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_DMADIM_XFER_STAT_T) == 12, "ZV_DMADIM_XFER_STAT_T is 12 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_DMADIM_INFO_T) == 24, "ZV_DMADIM_INFO_T is 24 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_DMADIM_DESC_XD_T) == 56, "ZV_DMADIM_DESC_XD_T is 56 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_DMADIM_DESC_XD_T, tSrcInfo) == 8, "source at 8");
ZV_STATIC_ASSERT(offsetof(ZV_DMADIM_DESC_XD_T, tDstInfo) == 32, "destination at 32");
ZV_STATIC_ASSERT(sizeof(ZV_DMADIM_DESC_T) == 24, "ZV_DMADIM_DESC_T is 24 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_DMADIM_MSG_T) == 40, "ZV_DMADIM_MSG_T is 40 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_DMADIM_MSG_T, pDescBuf) == 8, "descriptors at 8");
ZV_STATIC_ASSERT(offsetof(ZV_DMADIM_MSG_T, pfnCallBack) == 16, "callback at 16");
ZV_STATIC_ASSERT(offsetof(ZV_DMADIM_MSG_T, eDmaMode) == 32, "mode at 32");

#endif /* ZV_DMADIM_API_H */
