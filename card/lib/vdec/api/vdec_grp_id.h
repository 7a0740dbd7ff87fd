/* The decoder driver's group ids: allocate a free id, reserve a named one, release one. */
#ifndef ZV_VDEC_GRP_ID_H
#define ZV_VDEC_GRP_ID_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 ZvVdecGrpAllocate(ZV_S32* pVdGrp);
ZV_S32 ZvVdecGrpCheckReserve(ZV_S32 VdGrp);
ZV_S32 ZvVdecGrpRelease(ZV_S32 VdGrp);

#ifdef __cplusplus
}
#endif

#endif
