/*
 * libzv_utility: file helpers of the card (save a buffer or card memory to a file, read a file,
 * path facts) and an asynchronous writer served by a pool of writer threads.
 *
 * The library calls libzv_sys for logging, card memory and its heap (module ZV_ID_USER); the
 * process must have libzv_sys loaded and initialised (ZV_SYS_Init).
 */
#ifndef ZV_UTILITY_API_H
#define ZV_UTILITY_API_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_ERR_UTIL_ILLEGAL_PARAM 0x800E0081 /* bad argument */
#define ZV_ERR_UTIL_STATE 0x800E0082         /* writer already started, not started, or stopping */
#define ZV_ERR_UTIL_NO_MEM 0x800E0083        /* heap exhausted */
#define ZV_ERR_UTIL_IO 0x800E0084            /* file, mapping or thread failure */

/* Access modes. */
#define ZV_UTIL_FOPS_MODE_DIRECT 0 /* system-call I/O, unbuffered (direct I/O) when writing */
#define ZV_UTIL_FOPS_MODE_BUFFER 1 /* buffered stream I/O */
#define ZV_UTIL_FOPS_MODE_MMAP 2   /* file mapping */

typedef struct {
    ZV_U32 u32Mode;      /* access mode */
    ZV_U32 u32ChunkSize; /* bytes moved per call or mapping; 0: all in one piece */
    ZV_S32 s32ThreadNum; /* writer threads, at least 1 */
} ZV_UTIL_FOPS_ASYNC_CFG_T;

/* Result of one asynchronous save: 0 or a result code. */
typedef ZV_VOID (*ZV_UTIL_FOPS_CALLBACK)(const ZV_S8 *pPath, ZV_U64 u64PhyAddr, ZV_VOID *pVirAddr, ZV_U32 u32Size,
                                        ZV_S32 s32Result);

ZV_S32 ZV_UTIL_FOPS_SaveFileFromData(const ZV_S8 *pPath, ZV_U64 u64PhyAddr, ZV_VOID *pVirAddr, ZV_U32 u32Size,
                                     ZV_U32 u32ChunkSize, ZV_U32 u32Mode);
ZV_S32 ZV_UTIL_FOPS_GetDataFromFile(const ZV_S8 *pPath, ZV_VOID *pBuffer, ZV_U32 u32Size, ZV_U32 u32ChunkSize,
                                    ZV_U32 u32Mode);
ZV_S32 ZV_UTIL_FOPS_GetFileInfo(const ZV_S8 *pPath, ZV_S32 *ps32Exists, ZV_U32 *pu32Size, ZV_S32 *ps32IsDir);
ZV_S32 ZV_UTIL_FOPS_InitAsync(const ZV_UTIL_FOPS_ASYNC_CFG_T *pstCfg);
ZV_S32 ZV_UTIL_FOPS_WriteAsync(const ZV_S8 *pPath, ZV_U64 u64PhyAddr, ZV_VOID *pVirAddr, ZV_U32 u32Size,
                               ZV_UTIL_FOPS_CALLBACK pfnCallback);
ZV_S32 ZV_UTIL_FOPS_DeinitAsync(ZV_VOID);

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_UTIL_FOPS_ASYNC_CFG_T) == 12, "ZV_UTIL_FOPS_ASYNC_CFG_T is 12 bytes");

#endif /* ZV_UTILITY_API_H */
