// Helpers shared by the H.264 parameter-set files.
#ifndef ZV_VDEC_H264_PARAMS_INTERNAL_H
#define ZV_VDEC_H264_PARAMS_INTERNAL_H

#include "h264_params.h"

namespace h264 {

// All eight lists flat (16).
void flat_scaling(ZV_U8 lists[8][64]);
// The present flags and the first `count` coded lists; the others by fall-back rule A.
ZV_U32 parse_scaling_lists(H264Stream* s, ZV_U8 lists[8][64], ZV_U32 present[8], ZV_U32 count);

}  // namespace h264

#endif
