/* Words of the hardware feature record (DecHwFeatures) the JPEG core reads, by name. */
#ifndef ZV_JPEG_FEATURES_H
#define ZV_JPEG_FEATURES_H

#include "dwl.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    JDF_MAX_WIDTH = 58, /* the largest picture the JPEG core decodes */
    JDF_MAX_HEIGHT = 59,
    JDF_ADDR64 = 61,
    JDF_ALIGN_CONFIGURABLE = 66, /* the output alignment is configurable */
    JDF_JPEG_SUPPORT = 119,
    JDF_PROG_CAPABLE = 120,  /* progressive pictures */
    JDF_ESUPPORT = 121,      /* the core parses the tables itself; other precisions and codings */
    JDF_LARGE_SLICE = 122,   /* a slice may hold 0x40000000 MCUs, not 8100 */
    JDF_PP_FORCE = 123,      /* the output always goes through the post-processor */
    JDF_PIC_SIZE_8PX = 124,  /* sizes in 8-pixel units */
    JDF_DIRECT_OUTPUT = 125, /* the core writes its own output planes */
    JDF_COMPANION_CORE = 127, /* the next core id belongs to this core */
    JDF_COMPANION_JPEG = 128, /* ... and decodes JPEG */
    JDF_STRM_ALIGN16 = 129    /* the stream base is aligned to 16 bytes (else 8) */
};

static inline ZV_U32 JpegHwFeature(const DecHwFeatures* hw, ZV_U32 word) { return hw ? hw->word[word] : 0; }

#ifdef __cplusplus
}
#endif

#endif
