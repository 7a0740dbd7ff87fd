/* JPEG decoder core: the decoder instance, its output configuration and the decode call on one
 * core, synchronously (whole pictures, progressive scans, the caller's picture buffers). */
#ifndef ZV_JPEG_DEC_H
#define ZV_JPEG_DEC_H

#include "dwl.h"
#include "jpeg_hw.h"
#include "ppu_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEC_PIC_RDY 2
#define DEC_STRM_PROCESSED 1
#define DEC_SLICE_RDY 7
#define DEC_WAITING_FOR_BUFFER 12
#define DEC_ABORTED 14
#define DEC_SLICE_MODE_UNSUPPORTED (-16)
#define DEC_HW_RESERVED (-254)
#define DEC_HW_TIMEOUT (-255)
#define DEC_HW_BUS_ERROR (-256)
#define DEC_SYSTEM_ERROR (-257)

typedef struct {
    ZV_U32 inst_id; /* the group */
    ZV_U32 flags;   /* bit 0: low-latency stream input */
    ZV_U32 b_mc;
} JpegDecInitConfig;

typedef struct {
    ZV_U32 pp_frm_enabled[3];   /* output channels wanted */
    DwlLinearBuf stream_buffer; /* the ring: virtual and bus start, logical size */
    ZV_U32 stream_length;
    ZV_U32 buffer_size;
    ZV_U32 dec_image_type; /* 0 the image, 1 its thumbnail */
    ZV_U32 slice_mb_set;
    ZV_U32 ri_count;
    const ZV_U32* ri_array;
    DwlLinearBuf user_picture[3]; /* the caller's luma, chroma, second chroma */
    ZV_U64 hook;
    const ZV_U8* p_image_start;
} JpegDecInput;

typedef struct {
    DwlLinearBuf output_picture_y, output_picture_cb_cr, output_picture_cr;
    ZV_U32 pic_width, pic_height, coded_width, coded_height;
    ZV_U32 pic_stride, pic_stride_ch;
    ZV_U32 output_format;
} JpegDecPicture;

typedef struct {
    JpegDecPicture pictures[3];
    ZV_U32 bit_depth;
    ZV_U32 hw_cycles;
} JpegDecOutput;

typedef struct JpegDecContainer JpegDecContainer;

ZV_S32 JpegDecInit(JpegDecContainer** out, DARUDEDWL* dwl, const JpegDecInitConfig* cfg);
ZV_VOID JpegDecRelease(JpegDecContainer* dec);
/* The output channels' unit configuration (three external units). */
ZV_S32 JpegDecSetInfo(JpegDecContainer* dec, const PpUnitConfig* units);
ZV_S32 JpegDecDecode(JpegDecContainer* dec, const JpegDecInput* in, JpegDecOutput* out);
ZV_S32 JpegDecGetInfo(JpegDecContainer* dec, const JpegDecInput* in, JpegImageInfo* info);
/* Ends a decode call waiting for or running on the hardware; the call ends with DEC_ABORTED. */
ZV_VOID JpegDecAbort(JpegDecContainer* dec);

#ifdef __cplusplus
}
#endif

#endif
