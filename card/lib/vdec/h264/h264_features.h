/* Words of the hardware feature record (DecHwFeatures) the H.264 core reads, by name. */
#ifndef ZV_VDEC_H264_FEATURES_H
#define ZV_VDEC_H264_FEATURES_H

#include "dwl.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    H264DF_H264_SUPPORT = 7,  /* 0 none, 1 Baseline only, 3 High */
    H264DF_HIGH10 = 8,        /* a High 10 capable H.264 decoder */
    H264DF_EXT_MODE_REGS = 9, /* the decoding mode has its extended fields (1525, 1526) */
    H264DF_MC_CORE_PAIR = 10, /* the core works with the next core id as a pair */
    H264DF_MC_CORE_PAIR_SECOND = 11, /* ... whose second core decodes pictures of its own */
    H264DF_MAX_WIDTH = 30,    /* the largest picture the H.264 core decodes */
    H264DF_MAX_HEIGHT = 31,
    H264DF_DEC_STRIDE = 66,   /* the core takes an output stride (alignment from 16 bytes up) */
    H264DF_RING_BUFFER = 72,
    H264DF_LOW_LATENCY = 78,
    H264DF_EC_SUPPORT = 79    /* the core conceals damaged macroblocks itself */
};

static inline ZV_U32 H264HwFeature(const DecHwFeatures* hw, ZV_U32 word) { return hw ? hw->word[word] : 0; }

/* Of `n` cores with these feature records (null: unknown build), the ones that take H.264
 * pictures on their own: a core without H.264 support counts one less; a core paired with the
 * next one takes that one along (it is not examined) and counts one less when the pair's second
 * core decodes nothing of its own. */
ZV_U32 H264CountMcCores(const DecHwFeatures* const* features, ZV_U32 n);

#ifdef __cplusplus
}
#endif

#endif
