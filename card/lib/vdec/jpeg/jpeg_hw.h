/* JPEG decoder core, hardware side: programming one run of the core from the header records
 * (picture size, tables, scan, stream position, output). */
#ifndef ZV_JPEG_HW_H
#define ZV_JPEG_HW_H

#include "jpeg_hdr.h"
#include "jpeg_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the set-up reads of the core's features. */
typedef struct {
    ZV_U32 jpeg_esupport;
    ZV_U32 pic_size_in_8px;
    ZV_U32 strm_align16;
    ZV_U32 addr64_support;
    ZV_U32 dec_direct_output; /* 1: the core writes its own output planes */
} JpegHwSetupFeatures;

/* One run: the table memory chosen for the core, the picture's buffers, the input chunk state. */
typedef struct {
    JpegHwSetupFeatures hw;
    ZV_U8* table_mem; /* virtual address of the selected table buffer */
    ZV_U32 table_size;
    ZV_U64 table_bus;
    ZV_U64 coeff_bus;                       /* progressive coefficient buffer */
    ZV_U64 out_luma, out_chroma, out_cr;    /* the decoder's own output planes */
    ZV_U32 chunk_loaded, chunk_size;        /* input in chunks: 1 and the chunk's bytes */
    ZV_U32 ri_index;                        /* restart interval of this run (restart-interval mode) */
    ZV_U32 last_buffer;                     /* out: the run holds the last of the input */
} JpegHwRun;

/* Programs the register image for the current scan (the core's table memory and code-length
 * counts included), moves the stream to the aligned run start and sets the enable field; the
 * caller flushes and starts. DEC_OK, or DEC_PARAM_ERROR for missing arguments. */
ZV_S32 JpegDecProgramRun(JpegHdrState* d, JpegHwRun* run, ZV_U32* regs);
/* The slice height of the next run (slice_count: slices run so far). */
ZV_U32 JpegDecSliceRows(const JpegHdrState* d, ZV_U32 slice_count, ZV_U32 prev_rows);

#ifdef __cplusplus
}
#endif

#endif
