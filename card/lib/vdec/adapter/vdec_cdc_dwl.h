/* The codec adapter's DWL instances: one for the video decoder device, one for the JPEG decoder
 * device, made at module initialisation and released at its end. */
#ifndef ZV_VDEC_CDC_DWL_H
#define ZV_VDEC_CDC_DWL_H

#include "dwl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DWLInit of `rec`, unchanged. */
DARUDEDWL* ZV_CdcDWLInit(DwlInitRecord* rec);
/* Ends the instance's use of the device, then releases it: 0, or the failed step's result (the
 * instance is kept when the end of use fails). */
ZV_S32 ZV_CdcDWLRelease(DARUDEDWL* dwl);

#ifdef __cplusplus
}
#endif

#endif
