/* The HEVC decode call and the picture output: stream data in, decoded pictures queued on the
 * frame-buffer list, taken by the output side and handed back per channel. */
#ifndef ZV_VDEC_HEVC_DEC_CALL_H
#define ZV_VDEC_HEVC_DEC_CALL_H

#include "hevc_decoder.h"

#ifndef DEC_PIC_DECODED
#define DEC_PIC_DECODED 3
#endif
#ifndef DEC_PIC_RDY
#define DEC_PIC_RDY 2
#endif
#ifndef DEC_PENDING_FLUSH
#define DEC_PENDING_FLUSH 8
#endif
#ifndef DEC_NONREF_PIC_SKIPPED
#define DEC_NONREF_PIC_SKIPPED 9
#endif
#ifndef DEC_END_OF_STREAM
#define DEC_END_OF_STREAM 10
#endif
#ifndef DEC_ABORTED
#define DEC_ABORTED 14
#endif
#ifndef DEC_FLUSHED
#define DEC_FLUSHED 15
#endif
#ifndef DEC_BUF_EMPTY
#define DEC_BUF_EMPTY 16
#endif
#ifndef DEC_MEMFAIL
#define DEC_MEMFAIL (-4)
#endif
#ifndef DEC_ERROR
#define DEC_ERROR (-11)
#endif
#ifndef DEC_UNSUPPORTED
#define DEC_UNSUPPORTED (-12)
#endif
#ifndef DEC_NO_DECODING_BUFFER
#define DEC_NO_DECODING_BUFFER (-99)
#endif
#ifndef DEC_NO_BUFFER
#define DEC_NO_BUFFER (-100)
#endif
#ifndef DEC_HW_RESERVED
#define DEC_HW_RESERVED (-254)
#endif
#ifndef DEC_HW_TIMEOUT
#define DEC_HW_TIMEOUT (-255)
#endif
#ifndef DEC_HW_BUS_ERROR
#define DEC_HW_BUS_ERROR (-256)
#endif
#ifndef DEC_SYSTEM_ERROR
#define DEC_SYSTEM_ERROR (-257)
#endif
#ifndef DEC_FATAL_SYSTEM_ERROR
#define DEC_FATAL_SYSTEM_ERROR (-259)
#endif

#define HEVCDEC_BUFFER_EMPTY 2u
#define HEVCDEC_WAITING_FOR_BUFFER 3u
#define HEVCDEC_ABORTED 4u
#define HEVCDEC_NEW_HEADERS 5u
#define HEVCDEC_EOS 6u

/* input_flags bit: the input ends where a picture ends (frame and stream input), so the
 * hardware completes a picture at the end of the data. */
#define HEVC_INPUT_PICTURE_END 0x100u

typedef struct {
    const ZV_U8* strm_curr_pos;
    ZV_U64 strm_curr_bus_address;
    ZV_U32 data_left;
    ZV_U32 pic_code_type; /* 0 I, 1 P, 2 B */
    ZV_U64 dec_start_time;
    ZV_U32 hw_cycles;
    ZV_U64 u64Value; /* the input frame tag's value */
} HevcDecOutput;

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 HevcDecDecode(HevcDecContainer* dec, const HevcDecInput* input, HevcDecOutput* output);
/* Flushes the DPB into the output queue and ends it with the end-of-stream marker. */
ZV_S32 HevcDecEndOfStream(HevcDecContainer* dec);
/* 2 when the DPB released a picture (queued or dropped), 0 when none was ready. */
ZV_S32 HevcDecNextPictureInternal(HevcDecContainer* dec);
ZV_S32 HevcDecNextPicture(HevcDecContainer* dec, HevcDecPicture* picture);
ZV_S32 HevcDecPictureConsumed(HevcDecContainer* dec, const HevcDecPicture* picture, ZV_U32 chn);

#ifdef __cplusplus
}
#endif

#endif
