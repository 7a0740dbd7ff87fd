/* The VUI record the codec cores fill for a sequence parameter set, laid out as the API's
 * ZV_VDEC_VUI_PARAM_T (36 bytes: the same four parts), for the headers that cannot include the
 * API's records. */
#ifndef ZV_VDEC_VUI_RECORD_H
#define ZV_VDEC_VUI_RECORD_H

#include "zv_base_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_VUI_ASPECT_RATIO_T stVuiAspectRatio;
    ZV_VUI_TIME_INFO_T stVuiTimeInfo;
    ZV_VUI_VIDEO_SIGNAL_T stVuiVideoSignal;
    ZV_VUI_BITSTREAM_RESTRIC_T stVuiBitstreamRestric;
} VdecVuiRecord;
ZV_STATIC_ASSERT(sizeof(VdecVuiRecord) == 36, "a VUI record is 36 bytes");

#ifdef __cplusplus
}
#endif

#endif
