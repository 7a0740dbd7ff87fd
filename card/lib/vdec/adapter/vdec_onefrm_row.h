/* The one-frame JPEG decode as the status report shows it: counts and the last request. */
#ifndef ZV_VDEC_ONEFRM_ROW_H
#define ZV_VDEC_ONEFRM_ROW_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_U64 u64Calls, u64Decoded, u64StrmErrors;
    ZV_S32 s32ImgFormat, s32OutputMode;
    ZV_U64 u64InPhyAddr;
    ZV_U32 u32InStmLen;
    ZV_U64 au64OutPhyAddr[2];
} ZV_VDEC_ONEFRM_ROW_T;

ZV_VOID ZV_Vdec_DecOneFrmRow(ZV_VDEC_ONEFRM_ROW_T* out);

#ifdef __cplusplus
}
#endif

#endif
