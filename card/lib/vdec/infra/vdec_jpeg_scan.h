/* JPEG image scan: complete images in a stream packet and the length of the next one, from
 * the marker structure alone. */
#ifndef ZV_VDEC_JPEG_SCAN_H
#define ZV_VDEC_JPEG_SCAN_H

#include "vdec_ctx.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the complete images of the data to pGrpObj->s32JpegImageNum; *pPos gets the offset of
 * the 0xFF of the last end-of-image marker (0 when none). 0 when the data ends with a complete
 * image, -1 otherwise. Byte k of the data lies at (pData - pRing + k) of the ring, wrapped once. */
ZV_S32 ZV_Vdec_JpegImageCount(ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_U8* pData, ZV_U32 u32Len, ZV_U32* pPos,
                              const ZV_U8* pRing, ZV_U32 u32RingSize);
/* 0 and *pLen = length of the first complete image (through its EOI), or -1. */
ZV_S32 ZV_Vdec_JpegImageNext(const ZV_U8* pData, ZV_U32 u32Len, ZV_U32* pLen, const ZV_U8* pRing,
                             ZV_U32 u32RingSize);
/* Offset of the last image start of the data: an SOI (FF D8 FF) right after an EOI (FF D9),
 * zero bytes between allowed, both in the data; 0 when there is none. The stream input of a
 * JPEG group re-cuts a byte stream there. */
ZV_U32 ZV_Vdec_JpegLastImageStart(const ZV_U8* pData, ZV_U32 u32Len);

#ifdef __cplusplus
}
#endif

#endif
