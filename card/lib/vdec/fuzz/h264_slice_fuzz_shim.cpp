// For the slice-data fuzz target, which has no DPB: list positions 0 and 1 name references.
#include "h264_dpb.h"

extern "C" ZV_S32 h264bsdGetRefPicIndex(const H264Dpb*, ZV_U32 i) { return i < 2 ? static_cast<ZV_S32>(i) : -1; }
