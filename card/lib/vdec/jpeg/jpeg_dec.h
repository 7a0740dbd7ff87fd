/* JPEG decoder core: the decoder instance, its output configuration and the decode call:
 * whole pictures and progressive scans into the caller's or a queued buffer; a baseline picture
 * with restart intervals of whole MCU rows and the caller's interval offsets split over the two
 * JPEG cores by interval; baseline pictures also in slices (DEC_SLICE_RDY per slice, the
 * caller's buffers), from input chunks (DEC_STRM_PROCESSED per used-up chunk) or low-latency
 * input; the thumbnail. */
#ifndef ZV_JPEG_DEC_H
#define ZV_JPEG_DEC_H

#include "dwl.h"
#include "jpeg_hw.h"
#include "ppu_cfg.h"
#include "vcdec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEC_PIC_RDY 2
#define DEC_STRM_PROCESSED 1
#define DEC_SLICE_RDY 7
#define DEC_WAITING_FOR_BUFFER 12
#define DEC_ABORTED 14
#ifndef DEC_END_OF_STREAM
#define DEC_END_OF_STREAM 10
#endif
#define JPEG_OUT_LIST_SLOTS 32
#define JPEG_EXT_BUFFERS 16
#define DEC_SLICE_MODE_UNSUPPORTED (-16)
#define DEC_HW_RESERVED (-254)
#define DEC_HW_TIMEOUT (-255)
#define DEC_HW_BUS_ERROR (-256)
#define DEC_SYSTEM_ERROR (-257)
#ifndef DEC_NO_DECODING_BUFFER
#define DEC_NO_DECODING_BUFFER (-99)
#endif

typedef struct {
    ZV_U32 inst_id; /* the group */
    ZV_U32 flags;   /* bit 0: low-latency stream input */
    /* picture-level multi-core: with b_mc, two JPEG cores and mc_hook, a queued baseline
     * picture's decode call returns once its core runs; the picture is handed out when the core
     * is done, and mc_hook(stream virtual address, hook word of the input) tells then that the
     * input is no longer read. Otherwise every picture waits for its core. In this mode every
     * decode call that is done with its input (any result but DEC_WAITING_FOR_BUFFER,
     * DEC_STRM_PROCESSED and DEC_SLICE_RDY) reaches mc_hook once, in call order: a picture left
     * on its core when the core is done, any other call after the pictures started before it. */
    ZV_U32 b_mc;
    ZV_VOID (*mc_hook)(ZV_U64 stream, ZV_U64 hook);
} JpegDecInitConfig;

/* The caller's record for comment data: the image's first comment is copied into `data`, at
 * most `capacity` bytes. */
typedef struct {
    ZV_U32 count;     /* comments copied (0 or 1) */
    ZV_U32 total;     /* bytes copied */
    ZV_U32 capacity;  /* bytes of `data` */
    ZV_U32 length[1]; /* bytes of each copied comment */
    ZV_U32 valid;     /* set when the image has a comment */
    ZV_U8* data;
} JpegUserData;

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
    DecFrameCtxHead head; /* carried to the picture of a queued output */
    JpegUserData* user_data; /* null: comments are skipped */
} JpegDecInput;

typedef struct {
    DwlLinearBuf output_picture_y, output_picture_cb_cr, output_picture_cr;
    ZV_U32 pic_width, pic_height, coded_width, coded_height;
    ZV_U32 pic_stride, pic_stride_ch;
    ZV_U32 output_format;
} JpegDecPicture;

/* The group header a queued picture carries: the input's head, the channels flagged by an
 * abort and a decode result handed out with the picture. */
typedef struct {
    DecFrameCtxHead head;
    ZV_U32 frame_abort[3];
    ZV_S32 s32DecFrmRet;
    ZV_U32 user_pic;
} JpegOutHead;

typedef struct {
    JpegDecPicture pictures[3];
    ZV_U32 bit_depth;
    ZV_U32 hw_cycles;
    /* microseconds (ZV_VdecClockGetTimeUs) when the call began to wait for the picture's last
     * synchronous run; 0 when it waited for none (multi-core runs), and in the queued copy */
    ZV_U64 start_time_us;
    JpegOutHead ep;
} JpegDecOutput;

/* What JpegDecGetBufferInfo answers: the size of one output buffer, how many are wanted (1) and
 * a buffer the caller is to take back (all zero when none). */
typedef struct {
    ZV_U32 next_buf_size;
    ZV_U32 buf_num;
    DwlLinearBuf buf_to_free;
} JpegDecBufferInfo;

/* What JpegDecSetInfo takes: the output alignment as a power of two (4: 16 bytes, 7: 128; 0
 * the core's least), the three output channels' units and whether output buffers are sized for
 * the thumbnail. */
typedef struct {
    ZV_U32 align;
    PpUnitConfig units[3];
    ZV_U32 use_thumbnail_size;
} JpegDecConfig;

typedef struct JpegDecContainer JpegDecContainer;

/* The API version and the build: software build, the JPEG client's ASIC id and hardware
 * configuration. */
#define JPEG_DEC_SW_BUILD 0x70003u
typedef struct {
    ZV_U32 major, minor;
} JpegDecApiVersion;
typedef struct {
    ZV_U32 sw_build;
    ZV_U32 hw_build;
    DecHwConfig hw_config;
} JpegDecBuild;
JpegDecApiVersion JpegGetAPIVersion(ZV_VOID);
JpegDecBuild JpegDecGetBuild(ZV_VOID);

/* An external post-processor takes each decoded picture instead of the output list or the
 * caller's output record. Before every run the decoder asks `query` (null: it reads the
 * decoder's output); with `own_output` set it writes its own output, the units write nothing,
 * and `config` is called before the picture's first run; otherwise the picture is decoded into
 * the output buffer and `config` is called once it is complete, with its planes in `input`.
 * `end` follows every `config` when the picture is done with (also after a failed run); a
 * queued output buffer goes back to the queue after `end`. */
typedef struct {
    ZV_U32 own_output; /* cleared before each query */
} JpegPpQuery;
typedef struct {
    ZV_U32 first;            /* cleared */
    ZV_U32 reg_1521;         /* register field 1521 reads 1 */
    ZV_U32 reg_1515;         /* register field 1515 is not 0 */
    ZV_U64 luma_bus;         /* the decoder's output planes; 0 with own output */
    ZV_U64 chroma_bus;
    ZV_U32 width, height;    /* the output picture */
    ZV_U32 crop_width, crop_height;
    ZV_U32 stride, stride_ch; /* of the output planes */
} JpegPpInput;
#define JPEG_PP_IDLE 0u
#define JPEG_PP_RUNNING 1u
#define JPEG_PP_ENDED 2u
typedef struct {
    ZV_U32 state; /* JPEG_PP_* */
    JpegPpInput input;
} JpegPpControl;
typedef ZV_VOID (*JpegPpConfigFn)(const ZV_VOID* pp, JpegPpControl* control);
typedef ZV_VOID (*JpegPpEndFn)(const ZV_VOID* pp);
typedef ZV_VOID (*JpegPpQueryFn)(const ZV_VOID* pp, JpegPpQuery* query);
/* 0; -1 for a null instance, post-processor, config or end callback, or one already
 * registered; -2 while the hardware runs. */
ZV_S32 jpegRegisterPP(JpegDecContainer* dec, const ZV_VOID* pp, JpegPpConfigFn config, JpegPpEndFn end,
                      JpegPpQueryFn query);
/* 0; -1 for a null instance or a post-processor other than the registered one; -2 while the
 * hardware runs. The decoder's own output path applies again from the next picture. */
ZV_S32 jpegUnregisterPP(JpegDecContainer* dec, const ZV_VOID* pp);
/* Fills the post-processor's input description from the current picture. */
ZV_VOID JpegDecSetPpInput(JpegDecContainer* dec);

ZV_S32 JpegDecInit(JpegDecContainer** out, DARUDEDWL* dwl, const JpegDecInitConfig* cfg);
/* 1 when the instance runs pictures on several cores (and so calls mc_hook). */
ZV_U32 JpegDecMultiCore(const JpegDecContainer* dec);
ZV_VOID JpegDecRelease(JpegDecContainer* dec);
/* The output configuration: alignment raised to the core's least where the core's alignment is
 * configurable (16 bytes where it is not); a unit 0 of alignment 0 takes the configuration's. */
ZV_S32 JpegDecSetInfo(JpegDecContainer* dec, const JpegDecConfig* cfg);
ZV_S32 JpegDecDecode(JpegDecContainer* dec, const JpegDecInput* in, JpegDecOutput* out);
ZV_S32 JpegDecGetInfo(JpegDecContainer* dec, const JpegDecInput* in, JpegImageInfo* info);
/* The image information of the input's stream read on a header state of its own: the instance
 * is left as it is, so a check from another thread may run beside a decode call. */
ZV_S32 JpegDecCheckInfo(const JpegDecContainer* dec, const JpegDecInput* in, JpegImageInfo* info);
/* Ends a decode call waiting for or running on the hardware or for an output buffer (the call
 * ends with DEC_ABORTED) and sets the output list's state from the decoder state: 7 keeps the
 * queued pictures with their channels flagged, 5 and 6 drop them and wake the reader. */
ZV_S32 JpegDecAbort(JpegDecContainer* dec, ZV_U32 state);
/* After the decoding stopped: resets the output list by its state, clears the abort marks. */
ZV_S32 JpegDecAbortAfter(JpegDecContainer* dec, ZV_U32 state);
ZV_S32 ZV_JpegDecClearAbort(JpegDecContainer* dec);

/* Low-latency input (an instance made with flag bit 0, register mode): while a decode call
 * runs, the feeding thread announces the stream up to the bus address `end`, in 256-byte steps
 * with mode 0 (more follows), the rest and the end of the image with mode 1. */
ZV_VOID JpegDecUpdateStreamLength(JpegDecContainer* dec, ZV_U32 mode, ZV_U64 end);

/* Output buffers (without caller buffers a decode call takes one per picture and queues the
 * picture on the output list). */
ZV_S32 JpegDecGetBufferInfo(JpegDecContainer* dec, JpegDecBufferInfo* info);
ZV_S32 JpegDecAddBuffer(JpegDecContainer* dec, const DwlLinearBuf* buf);
/* The buffer size of the configured units (0 in slice mode, whose output goes to the caller's
 * buffers); the size before it is kept. */
ZV_VOID JpegDecCalcPpBufferSize(JpegDecContainer* dec);
/* A slice buffer of `slice_mb_set` MCU rows: the chroma's offset from the luma for the unit
 * (aligned width x slice height; a tiled unit four times the width over a quarter of the rows). */
ZV_U32 JpegSliceChromaOffset(const PpUnitIntConfig* unit, ZV_U32 slice_mb_set);

/* The output list: pictures in decoding order, then the end of stream. NextPicture waits for a
 * picture, the end of stream or an abort; PictureConsumed gives the picture's buffer back. */
ZV_S32 JpegDecNextPicture(JpegDecContainer* dec, JpegDecOutput* out, JpegImageInfo* info);
ZV_S32 JpegDecPictureConsumed(JpegDecContainer* dec, const JpegDecOutput* out);
ZV_S32 JpegDecErrConsumed(JpegDecContainer* dec);
ZV_S32 JpegDecEndOfStream(JpegDecContainer* dec);
ZV_S32 ZV_JpegDecPushDummy(JpegDecContainer* dec, const DecFrameCtxHead* head);
ZV_S32 ZV_JpegResetVdChnOutFifoInList(JpegDecContainer* dec, ZV_U32 chn);
/* A picture the caller supplies, queued behind the pictures on the list: a valid one gives
 * channel 0 its planes and geometry and is handed out marked as a user picture (its buffer stays
 * the caller's); an invalid one is queued all zero. 0; -1 for a null instance or picture. */
typedef struct {
    DecFrameCtxHead head;
    DwlLinearBuf luma, chroma;
    ZV_U32 pic_width, pic_height, pic_stride, pic_stride_ch;
    ZV_U32 output_format;
    ZV_U32 valid;
} JpegUserPicture;
ZV_S32 JpegDecPushUsrPic(JpegDecContainer* dec, const JpegUserPicture* pic);
/* Queued pictures; output buffers added; those of them in the queue (not taken). */
ZV_U32 JpegDecQueuedPictures(JpegDecContainer* dec);
ZV_U32 JpegDecBufferCount(JpegDecContainer* dec);
ZV_U32 JpegDecFreeBuffers(JpegDecContainer* dec);

#ifdef __cplusplus
}
#endif

#endif
