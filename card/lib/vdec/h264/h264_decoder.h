/* The H.264 decoder instance of one decoder group: creation on the decoder hardware, release,
 * the output configuration of the three post-processor channels, the decode call with its state
 * machine over the stream, and the picture output (next picture, hand-back, end of stream).
 * The entry points have the shape of the HEVC core's. */
#ifndef ZV_VDEC_H264_DECODER_H
#define ZV_VDEC_H264_DECODER_H

#include <pthread.h>

#include "dwl_queue.h"
#include "h264_codes.h"
#include "h264_container.h"
#include "h264_dpb.h"
#include "h264_fb_list.h"
#include "h264_poc.h"
#include "h264_run.h"
#include "h264_sei.h"
#include "h264_storage.h"
#include "vdec_ep_header.h"
#include "vdec_user_data.h"
#include "vdec_vui_record.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* dec_stat */
#define H264DEC_INITIALIZED 1u
#define H264DEC_BUFFER_EMPTY 2u
#define H264DEC_WAITING_FOR_BUFFER 3u
#define H264DEC_ABORTED 4u
#define H264DEC_NEW_HEADERS 5u
#define H264DEC_EOS 6u

/* Results of h264bsdDecode. */
#define H264BSD_RDY 0u
#define H264BSD_PIC_RDY 1u
#define H264BSD_HDRS_RDY 2u
#define H264BSD_ERROR 4u
#define H264BSD_PARAM_SET_ERROR 5u
#define H264BSD_NEW_ACCESS_UNIT 6u
#define H264BSD_FMO 7u
#define H264BSD_UNPAIRED_FIELD 8u
#define H264BSD_NONREF_PIC_SKIPPED 11u
#define H264BSD_PB_PIC_SKIPPED 12u
#define H264BSD_SVC_REFUSED 14u
#define H264BSD_SPS_UNSUPPORTED 15u /* a sequence of a format the core has no output for (4:4:4, over 10 bits) */

/* Decode modes of the input (EpHeader value word). */
#define H264_DEC_MODE_IPB 0u
#define H264_DEC_MODE_IP 1u

/* The buffer-count callback: (its value, buffers a channel needs). */
typedef ZV_VOID (*H264BufferCountCb)(ZV_VOID* value, ZV_U32 buf_num);

typedef struct {
    ZV_U32 grp;
    ZV_U32 no_output_reordering; /* 1: decode order */
    ZV_U32 error_flags;
    ZV_U32 use_ringbuffer;
    ZV_U32 n_extra_frm_buffers;
    ZV_U32 max_pic_width, max_pic_height; /* 0: the hardware's */
    ZV_U32 low_latency; /* register mode: the stream writer announces each picture's data */
    ZV_U32 use_adaptive_buffers; /* buffers are kept while a new sequence fits them */
    ZV_U32 n_guard_size;         /* buffers kept beyond the DPB's */
    /* pictures on both cores at once (frame input: an input holds whole pictures); the callback
     * is told of each input once its pictures no longer need it, also after multi-core mode
     * switched itself off for a stream the second core cannot take */
    ZV_U32 multi_core;
    H264StreamConsumedCb stream_consumed_callback;
    /* told the number of buffers a channel needs each time a new sequence asks for them */
    H264BufferCountCb buffer_count_callback;
    ZV_VOID* buffer_count_callback_value;
} H264DecInitConfig;

#define H264_VUI_ITEMS 4u

/* A stream piece handed to the decode call: the piece inside its buffer (a ring when is_ring)
 * and the head of the input it belongs to. */
typedef struct {
    EpHeader zv_ep;
    const ZV_U8* stream;
    ZV_U64 stream_bus_address;
    ZV_U32 data_len;
    const ZV_U8* buffer;
    ZV_U64 buffer_bus_address;
    ZV_U32 buff_size;
    ZV_U32 is_ring;
    ZV_U32 pic_id;
    ZV_U32 dec_mode; /* H264_DEC_MODE_IPB, H264_DEC_MODE_IP */
    VdecUserData* user_data; /* receives the decoded picture's user-data SEI, or null */
    ZV_U32 input_flags;
    ZV_VOID* callback_arg; /* given to the stream-consumed callback with `stream` */
    /* targets of the VUI of the sequence parameter sets met since the last picture, filled from
     * the first (a null entry ends them) when a picture is decoded; the number filled goes to
     * vui_count when it is given */
    VdecVuiRecord* vui_items[H264_VUI_ITEMS];
    ZV_U32* vui_count;
} H264DecInput;
/* input_flags bit: the input ends where a picture ends (frame input, stream input cut at picture
 * starts), so a picture running out of data is complete rather than waiting for more. */
#define H264_INPUT_PICTURE_END 0x100u
/* input_flags bit: the input is cut where a slice with the first macroblock begins (stream
 * input), so a picture whose slices come in arbitrary order, that slice not first, goes on in the
 * next input: a picture parsed in software ends by its macroblocks or the next access unit. */
#define H264_INPUT_CUT_AT_FIRST_MB 0x200u

typedef struct {
    const ZV_U8* strm_curr_pos;
    ZV_U64 strm_curr_bus_address;
    ZV_U32 data_left;
    ZV_U32 pic_code_type; /* 0 I, 1 P, 2 B */
    ZV_U64 dec_start_time;
    ZV_U64 u64Value;
} H264DecOutput;

/* The output configuration H264DecSetInfo applies. */
typedef struct {
    PpUnitConfig ppu_cfg[3];
    ZV_U32 align; /* log2 of the stride alignment */
    ZV_U32 ec_option;        /* error concealment by the core, where it has it */
    ZV_U32 ec_policy_option; /* the concealment policy, unless one is set */
} H264DecConfig;

/* What the channel needs: its buffer size and count, or a buffer to take back first. */
typedef struct {
    ZV_U32 next_buf_size; /* 0: nothing needed */
    ZV_U32 buf_num;
    ZV_U64 reserved;
    DwlLinearBuf buf_to_free; /* all zero, or a buffer the caller takes back and releases */
} H264DecBufferInfo;

/* A stream byte the core changed, with its value before. */
typedef struct {
    ZV_U8* at;
    ZV_U8 value;
} H264PatchedByte;

typedef struct H264DecInst {
    EpHeader zv_ep;
    const void* checksum; /* the instance's own address while initialised */
    DARUDEDWL* dwl;
    ZV_U32 dec_stat;
    ZV_U32 abort;
    ZV_U32 frame_aborted;
    ZV_U32 eos_returned;
    ZV_U32 pic_number;
    ZV_U32 error_flags;
    ZV_U32 no_reorder; /* intra-only decoding */
    ZV_U32 gdr_mode;
    ZV_U32 pp_enabled;
    ZV_U32 b_slices_seen;
    ZV_U32 buffers_configured; /* H264DecSetInfo ran for the active sequence */
    ZV_U32 dec_mode;
    ZV_U32 base_mode; /* the active sequence is interlaced or uses Baseline tools only, at 8 bits */
    ZV_U32 use_adaptive_buffers, n_guard_size; /* of the configuration, taken by the DPB at new headers */
    H264BufferCountCb buffer_count_callback;
    ZV_VOID* buffer_count_callback_value;
    ZV_U32 buf_num_told; /* the callback was told the active sequence's buffer count */
    ZV_U32 n_ext_buf_size;                     /* size of the last buffer added */
    ZV_U32 ext_buffers_ready;                  /* channel buffers were added since the last reallocation */
    /* tiled reference output: whether the hardware writes it for this instance (only with a
     * tiled reference layout asked for, never so far), and the decision kept after a picture */
    ZV_U32 tiled_mode_support, tiled_mode;
    ZV_U32 allow_field_dpb; /* an interlaced sequence may keep its fields apart (never asked for so far) */
    H264DecHw hw;            /* register image, core or command buffer, stream window, units */
    H264DecContainer caps;   /* capabilities the support rules read */
    H264Storage storage;
    H264FrameBufferList fb_list;
    InputQueue* pp_buffer_queue[3];
    /* channel output buffers: the request and what was added */
    ZV_U32 buf_num;
    ZV_U32 chn_need[3]; /* buffer size still requested, 0 when the channel has enough */
    ZV_U32 chn_size[3]; /* size of the channel's added buffers */
    ZV_U32 chn_count[3];
    DwlLinearBuf chn_buffers[3][MAX_FRAME_BUFFER_NUMBER];
    pthread_mutex_t dpb_mutex;
    pthread_cond_t dpb_cond;
    H264DpbAllocCtx alloc_ctx;
    /* top level */
    H264PocStorage poc, poc_backup;
    H264SliceHeader slice_header[2]; /* the accepted slice's, the one being parsed */
    H264NalUnit nal_unit;            /* of the accepted slice */
    ZV_U32 pic_started, slice_accepted, alloc_buffer, skip_aub_check;
    ZV_U32 first_field_pending, second_field_pending;
    /* start-of-stream discard: B pictures before a non-IDR first picture are dropped until two
     * pictures that are not B have been counted (start_first_b: the last first field was B) */
    ZV_U32 start_seen, start_is_idr, start_count, start_first_b;
    ZV_S32 start_poc;
    ZV_U32 pic_id;
    ZV_U32 nal_pending;
    const ZV_U8* nal_pending_at;
    H264Stream nal_pending_strm;
    ZV_U32 nal_pending_read;
    DwlLinearBuf* curr_data;
    /* multi-core NAL input: a picture whose slices go on in the next inputs waits until they are
     * in (one after the other in the stream buffer), then runs as one; hw.mc_held counts them */
    const ZV_U8* mc_gather_at; /* its first slice; null when none waits */
    ZV_U64 mc_gather_bus;
    ZV_U32 mc_gather_len;          /* its bytes so far */
    const ZV_U8* mc_gather_stream; /* the first input it holds, and that input's callback argument */
    ZV_VOID* mc_gather_user;
    ZV_U32 curr_pic_struct;
    ZV_U32 prev_pic_idr;
    ZV_U32 picture_broken;  /* the reference chain is broken since a frozen picture */
    ZV_U32 broken_skipped;  /* slices passed over as parts of broken pictures */
    ZV_U32 fix_frame_num;   /* the core misreads frame_num bit 12: it is cleared in the stream */
    H264PatchedByte frame_num_patch; /* the byte cleared for the picture on the core, if any */
    /* SEI: one record per picture in the decoder, or the raw payloads of chosen types */
    H264SeiParameters* sei_params[H264_MAX_SEI_PARAMS];
    H264SeiParameters* sei_curr;
    ZV_U32 sei_count;
    H264SeiStreamData sei_stream;
    /* software slice-data (run-length) mode, hw.asic.rlc_mode: entered for slice groups (for the
     * rest of the stream) or for one picture whose slices come out of order (aso_rlc) */
    ZV_U32 rlc_enter;     /* entered at the next call */
    ZV_U32 aso_rlc;
    ZV_U32 rlc_ready;     /* the picture's slices are parsed; the one that ended it stays pending */
    ZV_U32 rlc_last_read; /* that slice's bytes, passed over once the picture has run */
    ZV_U32 rlc_input_ends_picture; /* the call's input ends where a picture ends */
    EpHeader rlc_ep;      /* the head of the input the picture began in */
    ZV_U8* rlc_copy;      /* the NAL unit being parsed, copied out of the input */
    ZV_U32 rlc_copy_size;
    /* a Baseline or Extended frame run on the hardware over several inputs: the bytes of its
     * runs so far (each unit after a start code), at most the stream buffer's size, so that a
     * later slice found out of order has the picture parsed again in software (the macroblocks
     * of units past the bound concealed); and the DPB as the picture's set-up found it before
     * marking it, for its reference lists */
    ZV_U32 aso_keep_state; /* 0 nothing kept, 1 kept, 2 kept up to the bound only */
    ZV_U8* aso_keep;
    ZV_U32 aso_keep_len, aso_keep_size;
    H264Dpb* aso_dpb;
    EpHeader aso_ep;       /* the head of the input the picture began in */
    ZV_U32 aso_resumed;    /* the picture, set up and marked, goes on parsed in software */
    ZV_U32 units_refused; /* NAL units of the current decode call refused as damaged (logged once a call) */
} H264DecInst;

ZV_S32 H264DecInit(H264DecInst** out, const ZV_VOID* dwl, const H264DecInitConfig* cfg);
ZV_VOID H264DecRelease(H264DecInst* dec);
/* The channel configuration of the active sequence; DEC_ERROR before headers. */
ZV_S32 H264DecSetInfo(H264DecInst* dec, const H264DecConfig* cfg);
/* A changed configuration of channel `chn` while decoding: DEC_OK (also for a disabled channel or
 * before headers), DEC_PARAM_ERROR when the unit, its alignment or the channel's buffers refuse it. */
ZV_S32 H264DecReSetInfo(H264DecInst* dec, const H264DecConfig* cfg, ZV_U32 chn);
ZV_S32 H264DecGetInfo(H264DecInst* dec, H264DecInfo* info);
/* Output order (0 display, 1 decode) and mode flags (8 intra-only decoding, 0x10 GDR). */
#define H264_MODE_INTRA_ONLY 0x8u
#define H264_MODE_GDR 0x10u
ZV_S32 H264DecSetParam(H264DecInst* dec, ZV_U32 output_order, ZV_U32 mode_flags);
ZV_S32 H264DecSetNoReorder(H264DecInst* dec, ZV_U32 value);
ZV_S32 H264DecUseExtraFrmBuffers(H264DecInst* dec, ZV_U32 n);
/* The channel's buffer request: DEC_OK when nothing is needed, DEC_WAITING_FOR_BUFFER with a
 * size and count, or with a buffer to take back while a new sequence replaces the buffers. */
ZV_S32 H264DecGetBufferInfo(H264DecInst* dec, H264DecBufferInfo* info, ZV_U32 chn);
/* One output buffer for channel `chn`'s queue: DEC_OK when the channel has enough,
 * DEC_WAITING_FOR_BUFFER while more are needed, DEC_PARAM_ERROR, DEC_EXT_BUFFER_REJECTED. */
ZV_S32 H264DecAddBuffer(H264DecInst* dec, DwlLinearBuf* buf, ZV_U32 chn);
/* The output side's state of a buffer of channel `chn`'s queue (2 filled, 3 got, 4 released; 0
 * returned is left to the give-back that follows): kept for a buffer the output side holds; 0
 * (also for a released queue or a buffer not in it), ZV_ERR_VDEC_NULL_PTR for null arguments. */
ZV_S32 ZV_H264DecSetBufferInfo(H264DecInst* dec, const DwlLinearBuf* buf, ZV_U32 status, ZV_U32 chn);
/* The low-latency stream state of group `grp` (the 48-byte dispatch record: input active, bytes
 * supplied, stream buffer start, input stopped), read by the stream byte readers. */
ZV_VOID H264DecSetStreamBufState(ZV_U32 grp, const ZV_VOID* state);
/* The abort protocol: abort (group status 1 INIT, 5 DESTROYING, 6 DESTROYED, 7 RESET), the state
 * reset after it, and the clear that lets the instance run again. */
ZV_S32 H264DecAbort(H264DecInst* dec, ZV_U32 grp_status);
ZV_S32 H264DecAbortAfter(H264DecInst* dec, ZV_U32 grp_status);
ZV_S32 ZV_H264DecClearAbort(H264DecInst* dec);
ZV_S32 ZV_H264DecResetVdChnOutFifoInList(H264DecInst* dec, ZV_U32 chn);
/* 0, DEC_PARAM_ERROR for null, DEC_NOT_INITIALIZED for a foreign or released instance. */
ZV_S32 H264CheckInstance(const H264DecInst* dec);
/* 1 for the hardware ids whose H.264 core this decoder drives (product 0x6731 or 0x9001 in the
 * high half), else 0. */
ZV_U32 h264AsicIdSupported(ZV_U32 asic_id);

/* Run-length mode: entry (its work buffers allocated once; DEC_MEMFAIL when they cannot be),
 * the start of a picture, one slice's data parsed in software (H264BSD_RDY or H264BSD_ERROR),
 * the end of a picture, and the work memory freed. */
ZV_S32 h264RlcEnter(H264DecInst* dec);
ZV_U32 h264RlcStartPicture(H264DecInst* dec); /* 0, or 1 without memory */
ZV_U32 h264RlcDecodeSlice(H264DecInst* dec, H264Stream* s, const H264SliceHeader* h);
ZV_VOID h264RlcEndPicture(H264DecInst* dec);
/* Run-length mode: the macroblocks of the picture no slice reached get the control words of a
 * copy of the first reference (a P picture with one) or of intra prediction, their records the
 * type the next-word writers read; the number concealed. */
ZV_U32 h264bsdConceal(H264Storage* storage, H264AsicBuff* asic_buff, ZV_U32 slice_type);
/* The same with the reference list of `refs` (a P picture's copy source). */
ZV_U32 h264bsdConcealFrom(H264Storage* storage, const H264Dpb* refs, H264AsicBuff* asic_buff, ZV_U32 slice_type);
/* The slices among the `len` bytes at `data` (NAL units after start codes, emulation prevention
 * removed in place) parsed in software into the picture under way; the number parsed. */
ZV_U32 h264RlcParseKept(H264DecInst* dec, ZV_U8* data, ZV_U32 len);
ZV_VOID h264RlcRelease(H264DecInst* dec);
/* Whether the slices of the picture whose first slice begins at `at` (its `len` bytes within a
 * buffer of `size` bytes, a ring when `ring`) come in arbitrary order: a later slice starts
 * before the one before it. */
ZV_U32 h264HasArbitrarySliceOrder(const ZV_U8* buffer, ZV_U32 size, ZV_U32 ring, const ZV_U8* at, ZV_U32 len);

/* The top level: one NAL unit at `stream`; an H264BSD_* result, bytes read in *read. */
ZV_U32 h264bsdDecode(H264DecInst* dec, const ZV_U8* stream, ZV_U32 len, ZV_U32 pic_id, ZV_U32* read);
ZV_VOID h264bsdCroppingParams(const H264SeqParamSet* sps, H264PicCrop* crop);

/* The frame_num workaround: with bit 12 of frame_num set and at least 13 frame_num bits, that
 * bit is cleared in the first slice header after `stream` (other NAL units before it passed
 * over); *skip takes the length of a leading start code, *patched the changed byte and its old
 * value. 1 when a start code led and the bit was cleared, else 0. */
ZV_U32 h264bsdFixFrameNum(ZV_U8* stream, ZV_U32 len, ZV_U32 frame_num, ZV_U32 max_frame_num, ZV_U32* skip,
                          H264PatchedByte* patched);
/* Writes the recorded bytes back and forgets them. */
ZV_VOID h264RestorePatchedBytes(H264PatchedByte* list, ZV_U32 n);

/* A picture that failed: shown frozen, all its macroblocks counted as concealed; a second field
 * leaves its first field alone; a frozen frame's motion vectors are cleared. */
ZV_VOID h264InitPicFreezeOutput(H264DecInst* dec);

/* Low-latency input: the stream writer's update of the running picture, its data in the buffer
 * up to the bus address whose low 32 bits are `write_pos`, `last` 1 when that ends the picture.
 * Nothing happens while no low-latency picture runs. */
ZV_VOID H264DecUpdateStreamLength(H264DecInst* dec, ZV_U32 last, ZV_U32 write_pos);

ZV_S32 H264DecDecode(H264DecInst* dec, const H264DecInput* input, H264DecOutput* output);
ZV_S32 H264DecEndOfStream(H264DecInst* dec);
/* 2 when the DPB released a picture (queued or dropped), 0 when none was ready. */
ZV_S32 H264DecNextPictureInternal(H264DecInst* dec);
ZV_S32 H264DecNextPicture(H264DecInst* dec, H264DecPicture* picture);
ZV_S32 H264DecPictureConsumed(H264DecInst* dec, const H264DecPicture* picture, ZV_U32 chn);
/* Gives back, channel by channel, the channel buffers of the picture being decoded (its decoding
 * failed); a channel without a buffer is passed over. 0, -1 for a null instance, or the first
 * failing hand-back's result. */
ZV_S32 H264DecErrConsumed(H264DecInst* dec);

/* A placeholder in the output queue for an input that gave no picture: its head (time stamp,
 * private data, s32DecFrmRet) leaves in order; H264DecNextPicture answers its s32DecFrmRet, or
 * DEC_PIC_RDY without channel buffers when that is 0. 0, ZV_ERR_VDEC_NULL_PTR, ZV_ERR_VDEC_NOMEM. */
ZV_S32 ZV_H264DecPushDummy(H264DecInst* dec, EpHeader head);

/* One channel of a picture the user supplies. */
typedef struct {
    EpHeader zv_ep;
    DwlLinearBuf luma, chroma;
    ZV_U32 output_format;
    ZV_U32 pic_width, pic_height, pic_stride, pic_stride_ch;
    ZV_U32 valid;
} H264UserPicture;
/* Queues a user picture after every picture the DPB still holds; its buffers stay the user's
 * (H264DecPictureConsumed gives nothing back for them). 0, -1 for null arguments, 0xFFFF when no
 * frame-buffer id is left. */
ZV_S32 H264DecPushUsrPic(H264DecInst* dec, const H264UserPicture frames[3]);

#ifdef __cplusplus
}
#endif

#endif
