/* Words of the hardware feature record (DecHwFeatures) the HEVC core reads, by name. */
#ifndef ZV_VDEC_HEVC_FEATURES_H
#define ZV_VDEC_HEVC_FEATURES_H

#include "dwl.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HDF_HEVC_SUPPORT = 2,
    HDF_HEVC_MAIN10 = 3,  /* bit depths above 8 decodable */
    HDF_HEVC_422 = 4,     /* 4:2:2 decodable */
    HDF_HEVC_MAX_WIDTH = 32,
    HDF_HEVC_MAX_HEIGHT = 33,
    HDF_ADDR64_SUPPORT = 61,
    HDF_TILED_SUPPORT = 63, /* also allows the tile option and tile mode */
    HDF_DEC_STRIDE = 66,    /* configurable output stride alignment */
    HDF_RFC_SUPPORT = 70,
    HDF_RING_BUFFER = 72,
    HDF_LOW_LATENCY = 78,
    HDF_ARBITRARY_DSCALE = 103 /* unit 0's down-scaler takes any factor */
};

/* The smallest stride alignment exponent the output takes (16 bytes). */
#define HEVC_MIN_ALIGN_LOG2 4u

static inline ZV_U32 HevcHwFeature(const DecHwFeatures* hw, ZV_U32 word) { return hw ? hw->word[word] : 0; }

#ifdef __cplusplus
}
#endif

#endif
