/* HEVC buffer sizes of a picture geometry: tiled reference planes, compression tables, motion
 * vectors, QP table, whole picture buffer, raster frame, and the buffer counts. */
#ifndef ZV_VDEC_HEVC_SIZES_H
#define ZV_VDEC_HEVC_SIZES_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_U32 width, height; /* luma samples: the SPS size, or the configured maximum */
    ZV_U32 bit_depth_luma, bit_depth_chroma;
    ZV_U32 mono_chrome;
    ZV_U32 log2_ctb_size;
    ZV_U32 align_log2;    /* stride alignment exponent; at least 16 bytes are used */
    ZV_U32 out_8bit, out_16bit;
    ZV_U32 i_frame_only, pp_enabled;
    ZV_U32 compress_tables;
    ZV_U32 qp_table;
} HevcSizeParams;

typedef struct {
    ZV_U32 luma, chroma, luma_table, chroma_table;
} HevcTableSizes;

typedef struct {
    ZV_U32 cfg_option, cfg_option_set;
    ZV_U32 max_dpb_size; /* the SPS value */
    ZV_U32 n_extra_frm_buffers;
    ZV_U32 i_frame_only;
} HevcCountParams;

ZV_VOID HevcCompressTableSizes(const HevcSizeParams* p, HevcTableSizes* out);
ZV_VOID HevcMaxCompressTableSizes(const HevcSizeParams* max, HevcTableSizes* out);
ZV_U32 HevcDmvSize(const HevcSizeParams* p);
ZV_U32 HevcQpTableSize(const HevcSizeParams* p);
/* Reference planes, 32 bytes, motion vectors, the QP table without post-processing and the
 * compression tables when used; 0xFFFFFFFF when the size does not fit 32 bits. */
ZV_U32 HevcPictureBufferSize(const HevcSizeParams* p);
ZV_U32 HevcRasterFrameSize(const HevcSizeParams* p);
ZV_U32 HevcReferenceCount(const HevcCountParams* c);
ZV_U32 HevcTotalBuffers(const HevcCountParams* c);

#ifdef __cplusplus
}
#endif

#endif
