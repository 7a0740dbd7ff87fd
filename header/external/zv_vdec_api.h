/* The card's video decoder API (libzv_vdec). */
#ifndef ZV_VDEC_API_H
#define ZV_VDEC_API_H

#include "zv_vdec_type.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* pstModAttr);
ZV_S32 ZV_VDEC_Deinit(ZV_VOID);

#ifdef __cplusplus
}
#endif

#endif
