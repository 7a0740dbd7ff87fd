/* The codec dispatch layer: one codec-neutral interface over the H.264, HEVC and JPEG cores.
 * A wrapper holds the group, the group's device descriptor, the codec and 28 operation slots
 * filled from the codec's table; each entry point checks the wrapper and its slot and calls the
 * slot with the core instance. The cores offer their tables as VCDecH264Ops, VCDecHevcOps and
 * VCDecJpegOps (weak here: a core that is not linked leaves its codec without a table), and
 * VCDecRegisterCodec sets or replaces one at run time. */
#ifndef ZV_VDEC_VCDEC_H
#define ZV_VDEC_VCDEC_H

#include <stddef.h>

#include "dwl.h"
#include "ppu_cfg.h"
#include "vdec_mem.h"
#include "vdec_user_data.h"
#include "vdec_vui_record.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCDEC_CODEC_HEVC 5u
#define VCDEC_CODEC_H264 6u
#define VCDEC_CODEC_JPEG 11u
#define VCDEC_SW_BUILD 0x70003u

#ifndef DEC_OK
#define DEC_OK 0
#endif
#ifndef DEC_PIC_RDY
#define DEC_PIC_RDY 2
#endif
#ifndef DEC_PIC_DECODED
#define DEC_PIC_DECODED 3
#endif
#ifndef DEC_FLUSHED
#define DEC_FLUSHED 15
#endif
#ifndef DEC_PARAM_ERROR
#define DEC_PARAM_ERROR (-1)
#endif
#ifndef DEC_STRM_ERROR
#define DEC_STRM_ERROR (-2)
#endif
#ifndef DEC_MEMFAIL
#define DEC_MEMFAIL (-4)
#endif
#ifndef DEC_STREAM_NOT_SUPPORTED
#define DEC_STREAM_NOT_SUPPORTED (-8)
#endif
#ifndef DEC_NO_DECODING_BUFFER
#define DEC_NO_DECODING_BUFFER (-99)
#endif
#ifndef DEC_FORMAT_NOT_SUPPORTED
#define DEC_FORMAT_NOT_SUPPORTED (-1000)
#endif

#define VCDEC_FRAME_HEAD_BYTES 168u
#define VCDEC_STREAM_BUF_STATE_BYTES 48u

/* The frame context head at the start of inputs and pictures; the cores carry it from an input
 * to the pictures made from it. */
typedef struct {
    ZV_U32 group;
    ZV_U32 reserved0;
    struct {
        ZV_U64 u64SeqNum;
        ZV_U64 u64PrivateData;
        ZV_U64 u64PTS;
    } zv_ep;
    ZV_U32 ppFrmEnabled[ZV_PPU_MAX_UNITS];
    ZV_S32 s32DecFrmRet; /* a placeholder's decode result (the decode step's answer to its packet) */
    ZV_U64 u64UserData;  /* the packet's user data, handed out with its frames */
    ZV_U8 rest[VCDEC_FRAME_HEAD_BYTES - 56];
} DecFrameCtxHead;
ZV_STATIC_ASSERT(sizeof(DecFrameCtxHead) == VCDEC_FRAME_HEAD_BYTES, "frame context head is 168 bytes");
ZV_STATIC_ASSERT(offsetof(DecFrameCtxHead, ppFrmEnabled) == 32, "ppFrmEnabled at 32");
ZV_STATIC_ASSERT(offsetof(DecFrameCtxHead, u64UserData) == 48, "u64UserData at 48");

typedef ZV_VOID (*VCDecStreamConsumedCb)(ZV_VOID* ctx, const ZV_U8* consumed_to);
typedef ZV_S32 (*VCDecRefCountCb)(ZV_VOID* ctx, ZV_U32 count);

typedef struct {
    PpUnitConfig ppu_cfg[ZV_PPU_MAX_UNITS];
    ZV_U32 group;
    ZV_S32 device_handle;
    ZV_VOID* dwl_inst;
    ZV_U32 codec;
    ZV_U32 output_order; /* 0 display, 1 decode */
    ZV_U32 reserved0;
    ZV_U32 use_video_compressor;
    ZV_U32 use_ringbuffer;
    ZV_U32 full_stream_mode;
    ZV_U32 decode_mode_value; /* 8 for decode mode 2, 16 for decode mode 3, else 0 */
    ZV_U32 settings[4];
    ZV_U64 setting64;
    ZV_U32 multi_core;
    ZV_U32 multi_core_aux;
    VCDecStreamConsumedCb stream_consumed_cb;
    ZV_U32 further[4];
    ZV_U32 max_width, max_height, ref_frames;
    VCDecRefCountCb ref_count_cb;
    ZV_VOID* ref_count_ctx;
} init_config;

typedef struct {
    PpUnitConfig ppu_cfg[ZV_PPU_MAX_UNITS];
    ZV_U8 ext[80];
    /* 0: log2 of the stride alignment (0 for 64 bytes); 1, 2: H.264 error concealment and its
     * policy */
    ZV_U32 settings[4];
} dec_config;

/* A side record: a VUI record the H.264 and HEVC cores fill for a sequence parameter set met
 * since the last picture. */
typedef struct {
    VdecVuiRecord vui;
} DecSideRecord;
ZV_STATIC_ASSERT(sizeof(DecSideRecord) == 36, "side records are 36 bytes");
#define VCDEC_SIDE_RECORDS 5u

typedef struct {
    DecFrameCtxHead head;
    ZV_U32 pic_id;
    ZV_VOID* caller_ctx;
    const ZV_U8* stream;
    ZV_U32 strm_len;
    const ZV_U8* ring_virt;
    ZV_U64 ring_bus;
    ZV_U32 ring_size;
    ZV_U32 frm_mode, frm_len, frm_done, frm_unsupported;
    ZV_U32 further[3];
    DecSideRecord side[VCDEC_SIDE_RECORDS];
    VdecUserData* user_data; /* the group's user-data record, or null */
    /* side records the decode call filled (the VUI mark): the decode step queues them and
     * clears it */
    ZV_U32 side_count;
} DecInput;

typedef struct {
    DecFrameCtxHead head;
    ZV_U32 pic_width, pic_height, pic_stride, pic_stride_ch;
    ZV_U32 output_format;
    ZV_U32 output_format_aux;
    DwlLinearBuf luma;
    DwlLinearBuf chroma;
    ZV_U32 pic_coding_type, pic_id, decode_id;
    ZV_U32 crop_left_offset, crop_out_width, crop_top_offset, crop_out_height;
    ZV_U32 sar_width, sar_height;
    ZV_U32 bit_depth_luma, bit_depth_chroma;
    ZV_U32 compress_level;
    ZV_U32 num_err_mbs;
    ZV_U32 cycles_per_mb;
    ZV_U64 dec_time_us;
    ZV_U64 values64[3]; /* passed back to the core on PictureConsumed */
    /* Set by the group's codec adapter and the cores' error paths: */
    ZV_S32 s32DecFrmRet; /* decode result; ZV_ERR_VDEC_STRM_ERROR marks an error picture */
    ZV_U32 bUsrPicFrm;   /* a user picture, not decoded */
    ZV_U32 bInsertUsrPic;
    ZV_U32 reserved_pic;
    DwlLinearBuf plane3; /* third plane (planar formats) */
} DecPicture;

typedef struct {
    DecPicture pictures[ZV_PPU_MAX_UNITS];
} DecPictureSet;

typedef struct {
    const ZV_U8* strm_curr_pos;
    ZV_U64 strm_curr_bus_address;
    ZV_U32 data_left;
    ZV_U32 progress[4];
    DecPicture pictures[ZV_PPU_MAX_UNITS];
    ZV_U32 result0;
    ZV_U64 result1;
    ZV_U32 result2;
    ZV_U64 result3;
} DecOutput;

typedef struct {
    ZV_U32 crop_left_offset, crop_out_width, crop_top_offset, crop_out_height;
} DecCropParams;

/* The stream the JPEG adapter describes an image from. */
typedef struct {
    const ZV_U8* stream;
    ZV_U64 stream_bus;
    ZV_U32 strm_len;
    ZV_U32 reserved;
} DecStreamDesc;

typedef struct {
    ZV_U32 vp_version, vp_profile, pic_width, pic_height, scaled_width, scaled_height;
    ZV_U32 pic_width_thumb, pic_height_thumb, scaled_width_thumb, scaled_height_thumb;
    ZV_U32 sar_width, sar_height;
    DecCropParams crop_params;
    ZV_U32 video_range, matrix_coefficients, is_mono_chrome, is_interlaced;
    ZV_U32 num_of_ref_frames, sps_num_ref_frames, chroma_format_idc, bit_depth_luma, bit_depth_chroma;
    ZV_U32 pic_stride, pic_stride_ch, dpb_mode, output_format, output_format_thumb;
    ZV_U32 coding_mode, coding_mode_thumb, thumbnail_type, pp_enabled, h264_base_mode;
    ZV_U32 frame_rate_numerator, frame_rate_denominator, buf_release_flag;
    DecStreamDesc jpeg_stream;
    ZV_U32 img_max_dec_width, img_max_dec_height, profile_id, level_id, profile_and_level_indication;
    ZV_U32 display_aspect_ratio, stream_format, video_format, colour_primaries, transfer_characteristics;
    ZV_U32 colour_description_present_flag, multi_buff_pp_size;
    ZV_U32 user_data_voslen, user_data_visolen, user_data_vollen, user_data_govlen, gmc_support;
    ZV_U32 further[8]; /* HEVC: [0] tiles enabled, [1] tile columns, [2] tile rows */
} DecSequenceInfo;

typedef struct {
    ZV_U32 next_buf_size;
    ZV_U32 buf_num;
    ZV_U32 buf_extra; /* HEVC only */
    DwlLinearBuf buf_to_free;
} DecBufferInfo;

typedef struct {
    ZV_U32 status;
    DwlLinearBuf buf;
} VCDecBufferStatus;

typedef struct {
    ZV_U8 bytes[VCDEC_STREAM_BUF_STATE_BYTES];
} VCDecStreamBufState;
ZV_STATIC_ASSERT(sizeof(VCDecStreamBufState) == 48, "stream buffer state is 48 bytes");

/* The 28 operation slots, in their table order; an empty slot is null. */
typedef struct {
    ZV_S32 (*Init)(ZV_VOID** inst, const init_config* cfg);
    ZV_S32 (*GetInfo)(ZV_VOID* inst, DecSequenceInfo* info);
    ZV_S32 (*SetInfo)(ZV_VOID* inst, const dec_config* cfg);
    ZV_S32 (*ReSetInfo)(ZV_VOID* inst, const dec_config* cfg, ZV_U32 chn);
    ZV_S32 (*Decode)(ZV_VOID* inst, DecOutput* out, DecInput* in);
    ZV_S32 (*NextPicture)(ZV_VOID* inst, DecPictureSet* pics);
    ZV_S32 (*PictureConsumed)(ZV_VOID* inst, const DecPicture* pic, ZV_U32 chn);
    ZV_S32 (*EndOfStream)(ZV_VOID* inst);
    ZV_S32 (*GetBufferInfo)(ZV_VOID* inst, DecBufferInfo* info, ZV_U32 chn);
    ZV_S32 (*AddBuffer)(ZV_VOID* inst, const DwlLinearBuf* buf, ZV_U32 chn);
    ZV_S32 (*SetBufferInfo)(ZV_VOID* inst, const VCDecBufferStatus* status, ZV_U32 chn);
    ZV_S32 (*ClearAbort)(ZV_VOID* inst);
    ZV_S32 (*PushDummy)(ZV_VOID* inst, DecFrameCtxHead head);
    ZV_S32 (*UseExtraFrmBuffers)(ZV_VOID* inst, ZV_U32 count);
    ZV_S32 (*Peek)(ZV_VOID* inst, ZV_VOID* arg);
    ZV_S32 (*ResetVdChnOutFifoInList)(ZV_VOID* inst, ZV_U32 chn);
    ZV_S32 (*Abort)(ZV_VOID* inst, ZV_U32 abort_status);
    ZV_S32 (*AbortAfter)(ZV_VOID* inst, ZV_U32 abort_status);
    ZV_S32 (*SetNoReorder)(ZV_VOID* inst, ZV_U32 flag);
    ZV_VOID (*Release)(ZV_VOID* inst);
    ZV_S32 (*UpdateStreamLength)(ZV_VOID* inst, ZV_U64 a, ZV_U64 b);
    ZV_VOID (*SetStreamBufState)(ZV_VOID* inst, VCDecStreamBufState state); /* the group's own state */
    ZV_S32 (*GetUserData)(ZV_VOID* inst, ZV_VOID* arg);
    ZV_S32 (*SetCustomInfo)(ZV_VOID* inst, ZV_VOID* arg);
    ZV_S32 (*StreamCheck)(ZV_VOID* inst, DecOutput* out, DecInput* in, DecSequenceInfo* info);
    ZV_S32 (*DecErrConsumed)(ZV_VOID* inst);
    ZV_S32 (*PushUsrPic)(ZV_VOID* inst, const ZV_VOID* usr_pic);
    ZV_S32 (*SetParam)(ZV_VOID* inst, ZV_U32 output_order, ZV_U32 decode_mode);
} VCDecCodecOps;
ZV_STATIC_ASSERT(sizeof(VCDecCodecOps) == 28 * sizeof(ZV_VOID*), "28 operation slots");

struct VCDecDecoderWrapper {
    ZV_U32 group;
    ZV_S32 device_handle;
    ZV_U32 codec;
    ZV_VOID* inst;
    VCDecCodecOps ops;
};
typedef struct VCDecDecoderWrapper VCDecDecoderWrapper;

/* The cores' tables (weak: absent while a core is not linked). */
extern const VCDecCodecOps VCDecH264Ops __attribute__((weak));
extern const VCDecCodecOps VCDecHevcOps __attribute__((weak));
extern const VCDecCodecOps VCDecJpegOps __attribute__((weak));

/* Sets the table of codec 5, 6 or 11 (null: back to the core's own); DEC_PARAM_ERROR otherwise. */
ZV_S32 VCDecRegisterCodec(ZV_U32 codec, const VCDecCodecOps* ops);

ZV_S32 VCDecInit(VCDecDecoderWrapper** out, const init_config* cfg);
ZV_S32 VCDecGetInfo(VCDecDecoderWrapper* w, DecSequenceInfo* info);
ZV_S32 VCDecSetInfo(VCDecDecoderWrapper* w, const dec_config* cfg);
ZV_S32 VCDecReSetChnInfo(VCDecDecoderWrapper* w, const dec_config* cfg, ZV_U32 chn);
ZV_S32 VCDecDecode(VCDecDecoderWrapper* w, DecOutput* out, DecInput* in);
ZV_S32 VCDecNextPicture(VCDecDecoderWrapper* w, DecPictureSet* pics);
ZV_S32 VCDecPictureConsumed(VCDecDecoderWrapper* w, const DecPicture* pic, ZV_U32 chn);
ZV_S32 VCDecErrConsumed(VCDecDecoderWrapper* w);
ZV_S32 VCDecEndOfStream(VCDecDecoderWrapper* w);
ZV_S32 VCDecGetBufferInfo(VCDecDecoderWrapper* w, DecBufferInfo* info, ZV_U32 chn);
ZV_S32 VCDecAddBuffer(VCDecDecoderWrapper* w, const DwlLinearBuf* buf, ZV_U32 chn);
ZV_S32 ZV_VCDecSetBufferInfo(VCDecDecoderWrapper* w, const VCDecBufferStatus* status, ZV_U32 chn);
ZV_S32 VCDecUseExtraFrmBuffers(VCDecDecoderWrapper* w, ZV_U32 count);
ZV_S32 VCDecPeek(VCDecDecoderWrapper* w, ZV_VOID* arg);
ZV_S32 ZV_VCDecResetVdChnOutFifoInList(VCDecDecoderWrapper* w, ZV_U32 chn);
ZV_S32 VCDecAbort(VCDecDecoderWrapper* w, ZV_U32 abort_status);
ZV_S32 VCDecAbortAfter(VCDecDecoderWrapper* w, ZV_U32 abort_status);
ZV_S32 ZV_VCDecClearAbort(VCDecDecoderWrapper* w);
ZV_S32 VCDecPushDummy(VCDecDecoderWrapper* w, const DecFrameCtxHead* head);
ZV_S32 VCDecStreamCheck(VCDecDecoderWrapper* w, DecOutput* out, DecInput* in, DecSequenceInfo* info);
ZV_S32 VCDecPushUsrPic(VCDecDecoderWrapper* w, const ZV_VOID* usr_pic);
ZV_S32 VCDecGetUserData(VCDecDecoderWrapper* w, ZV_VOID* arg);
ZV_S32 VCDecSetCustomInfo(VCDecDecoderWrapper* w, ZV_VOID* arg);
ZV_S32 VCDecSetParam(VCDecDecoderWrapper* w, const init_config* cfg);
ZV_VOID VCDecSetNoReorder(VCDecDecoderWrapper* w, ZV_U32 flag);
ZV_VOID VCDecUpdateStreamLength(VCDecDecoderWrapper* w, ZV_U64 a, ZV_U64 b);
ZV_VOID VCDecSetStreamBufState(VCDecDecoderWrapper* w, const VCDecStreamBufState* state);
ZV_VOID VCDecRelease(VCDecDecoderWrapper* w);

typedef struct {
    ZV_U32 sw_build;
    ZV_U32 hw_build;
    DecHwConfig hw_config;
} VCDecBuild;
VCDecBuild VCDecBuildInfo(ZV_VOID);
ZV_U32 VCDecCoreCount(ZV_U32 client_type);

/* Helpers of the cores' adapters. */
#define VCDEC_SIZE_LUMA 0x1u   /* the luma size was computed */
#define VCDEC_SIZE_CHROMA 0x2u /* the chroma size was computed */
/* The picture-size rule: sizes of the luma and chroma buffers of a picture of output format F,
 * strides S and C and height H; answers which of the two it computed (the others stay the
 * core's). */
ZV_U32 VCDecPictureSizes(ZV_U32 format, ZV_U32 stride, ZV_U32 stride_ch, ZV_U32 height, ZV_U32* luma,
                         ZV_U32* chroma);
/* The bus address of the input's stream position. */
ZV_U64 VCDecStreamBus(const DecInput* in);
/* The codec cores' stream-consumed callback (position, context) over the adapter's (context,
 * position), which VCDecSetStreamConsumedCb records: every group's adapter gives the same one. */
ZV_VOID VCDecSetStreamConsumedCb(VCDecStreamConsumedCb cb);
ZV_VOID VCDecCoreStreamConsumed(const ZV_U8* stream, ZV_VOID* ctx);
/* One-frame mode: recomputes data_left (and frm_done, frm_unsupported) after a decode call
 * that answered rv; h264 selects the H.264 variant of the rule. */
ZV_VOID VCDecOneFrameLeft(DecOutput* out, DecInput* in, ZV_S32 rv, ZV_U32 h264);

#ifdef __cplusplus
}
#endif

#endif
