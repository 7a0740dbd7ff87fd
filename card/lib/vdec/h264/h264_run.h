/* The H.264 hardware run: the instance's hardware group (register image, core or command
 * buffer, stream window, post-processor units), the stream registers, one picture on a core or
 * a command buffer with its wait, read-back and release, the buffer-empty continuation and the
 * abort of a pending reservation. */
#ifndef ZV_VDEC_H264_RUN_H
#define ZV_VDEC_H264_RUN_H

#include <pthread.h>

#include "dwl.h"
#include "dwl_queue.h"
#include "h264_asic.h"
#include "ppu.h"
#include "ppu_cfg.h"
#include "ppu_fbc.h"
#include "vdec_mc_order.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interrupt status bits of a run (field 1771 as the core reports it). */
#define H264_IRQ_READY 0x2u
#define H264_IRQ_BUS_ERROR 0x4u
#define H264_IRQ_BUFFER_EMPTY 0x8u
#define H264_IRQ_ASO 0x10u
#define H264_IRQ_ERROR 0x20u
#define H264_IRQ_TIMEOUT 0x80u

/* Results of a run besides the status. */
#define H264_RUN_MC_STARTED 0x2u
#define H264_RUN_TIMEOUT 0xFFu
#define H264_RUN_SYSTEM_ERROR 0xFFFu
#define H264_RUN_RESERVE_FAILED 0xFFFFu

#define H264_CLIENT_TYPE 1u
#define H264_DEC_MODE 0u
#define H264_DEC_MODE_HIGH10 15u /* the decoding mode of the 10-bit layout */

/* Multi-core: the cores a stream's pictures spread over, and the ready records (one per core in
 * register mode, one per command buffer id otherwise). */
#define H264_MAX_CORES 2u
#define H264_MC_SLOTS 256u

/* Called when the pictures of an input no longer need its stream. */
typedef ZV_VOID (*H264StreamConsumedCb)(const ZV_U8* stream, ZV_VOID* user);

/* What the ready callback of a picture started in multi-core mode needs once the decode thread
 * has moved on. */
typedef struct {
    ZV_U32 slot;           /* core, or command-buffer core slot */
    const ZV_U8* stream;   /* the input the picture came from */
    ZV_VOID* user;         /* and its callback argument */
    ZV_U32 inputs;         /* inputs it gives back when it ends */
    ZV_U32 place;          /* its place in the order the inputs go back in */
    H264Dpb* dpb;
    ZV_U32 out_id;         /* frame-buffer id of the picture */
    ZV_U32 hw_bits;        /* FB_HW_OUT_FRAME, _FIELD_TOP or _FIELD_BOT */
    DwlLinearBuf* data;    /* the picture's buffer */
    DwlLinearBuf* dmv;     /* its DMV area */
    ZV_U32 tag_offset;     /* of the tag area inside the picture's buffer */
    ZV_U32 mbs;            /* macroblocks of the picture (of the field for a field) */
    ZV_U32 rows_needed;    /* the tag a complete picture leaves: its last row x 16 (8 for a field) */
    ZV_U32 written;        /* field 50 clear: the picture itself was written */
    ZV_U32 high10;
    ZV_U32 dmv_enable;     /* of the run */
    ZV_U32 is_idr;
    ZV_S32 ref_ids[16];    /* the references held for the run */
    ZV_U32 window[8];      /* the command buffer's status words */
} H264McRecord;

/* A low-latency picture's window: what the stream writer has announced to the core or command
 * buffer that runs it (under the hardware group's ll_mutex). */
typedef struct {
    ZV_U32 strm_bus;     /* low 32 bits of the picture's stream start: the length counts from it */
    ZV_U32 sent;         /* low 32 bits of the bus address announced up to */
    ZV_U32 total;        /* bytes announced: the core's stream length */
    ZV_U32 active;       /* the window is open */
    ZV_U32 first;        /* the next update is the picture's first */
    ZV_U32 last_seen;    /* the writer's last chunk of the picture is announced (or an abort ended it) */
    ZV_U32 final_len;    /* total when the last chunk came or the window closed */
    ZV_U32 core_started; /* the core is enabled, or the buffer linked */
    ZV_U32 core_done;    /* the picture is over: nothing of its core or buffer is written any more */
    ZV_U32 cmdbuf;       /* the command buffer the picture runs in, all ones on a core */
    ZV_S32 core;         /* the core it runs on (register mode) */
    ZV_U32 seq;          /* multi-core: the order the windows were opened in */
} H264LlWindow;

typedef struct {
    H264AsicCtx asic; /* parse-side view; asic.regs points at regs */
    ZV_U32 regs[H264_REG_WORDS];
    const DecHwFeatures* hw_feature;
    ZV_U32 asic_id;
    ZV_U32 hw_reserved;
    ZV_U32 asic_running;
    ZV_U32 vcmd_used;
    ZV_U32 cmdbuf_id;
    ZV_U32 cmdbuf_core_idx;
    ZV_U32 enContStatus; /* 0 idle, 20 reserving, 21 reserved, 22 waiting, 23 finished, 30 aborted */
    ZV_U32 core_window[8];
    ZV_U32 abort;
    pthread_mutex_t protect_mutex;
    pthread_mutex_t pp_mutex;
    PpUnitIntConfig ppu_cfg[3];
    FbcCmdWords fbc_words; /* the compressing units' settings of the command buffer of the picture */
    /* stream window */
    const ZV_U8* hw_strm_buf;
    ZV_U32 hw_strm_buf_len;
    ZV_U64 hw_strm_buf_bus;
    const ZV_U8* hw_strm_curr;
    ZV_U64 hw_strm_curr_bus;
    ZV_U32 hw_strm_left;
    ZV_U32 hw_strm_start_bit;
    ZV_U32 hw_strm_pos_updated;
    ZV_U32 force_start_code; /* the start-code override word */
    ZV_U32 frame_num_fixed;
    ZV_U32 secure_mode;
    ZV_U32 use_ringbuffer;
    ZV_U32 align_log2;
    ZV_U32 dpb_mode;    /* 1: fields stored apart */
    ZV_U32 nal_ref_idc; /* of the current picture */
    /* the next access unit's patched bit (error-AU check) */
    ZV_U32 patch_bit_pos;
    ZV_U32 patch_pending;
    ZV_U8 patch_byte;
    /* low-latency input: the picture's data is announced to the running core (register mode) or
     * command buffer by H264DecUpdateStreamLength; ll_mutex guards the windows below */
    ZV_U32 low_latency;
    /* multi-core: pictures run on both cores at once and end in h264MCHwRdyCallback; mc_mutex
     * guards core_busy and mc_pending, mc_cond tells a change of mc_pending */
    ZV_U32 b_mc;
    ZV_U32 mc_off; /* 1: switched off for the stream's sequence, 2: and waited for */
    ZV_U32 n_cores, n_cores_available;
    ZV_U32 core_busy[H264_MAX_CORES];
    ZV_U32 mc_pending;
    FifoInstance* cmdbuf_core_fifo;
    pthread_mutex_t mc_mutex;
    pthread_cond_t mc_cond;
    H264StreamConsumedCb stream_consumed_callback;
    const ZV_U8* mc_stream; /* the input of the picture to start, when it gives it back */
    ZV_VOID* mc_user;
    ZV_U32 mc_held;         /* the inputs it gives back, when more than one */
    VdecMcOrder mc_order;   /* inputs go back in the order their pictures started */
    H264McRecord mc_rec[H264_MC_SLOTS];
    ZV_U32* concealed_mbs;      /* the storage's concealed-macroblock count, or null */
    pthread_mutex_t ll_mutex;
    pthread_cond_t ll_cond; /* a multi-core window got its last chunk or closed */
    ZV_U32 ll_strm_bus;     /* low 32 bits of the stream start of the picture being programmed */
    H264LlWindow ll;        /* one core: the running picture's window */
    /* multi-core: each running picture's window, by core (register mode) or command buffer; the
     * writer's data goes to the oldest that has not had its last chunk, and the ready callback
     * closes it before the core or buffer is given back */
    H264LlWindow mc_ll[H264_MC_SLOTS];
    ZV_U32 ll_seq;
} H264DecHw;

/* Binds the hardware group to `dwl` for group `grp`: the hardware identity and features, the
 * decoder mode and common fields of the image, the driver mode. 0, or -1 on bad arguments or
 * hardware without H.264. */
ZV_S32 H264DecHwInit(H264DecHw* dec, DARUDEDWL* dwl, ZV_U32 grp);
/* Multi-core mode over the cores that decode H.264, with `cb` told of used-up inputs: 0, or the
 * error of the core-slot FIFO. One core leaves it off. */
ZV_S32 H264DecHwEnableMc(H264DecHw* dec, H264StreamConsumedCb cb);
/* Multi-core mode off for good (the pictures still running end first); the consumed callback
 * stays for the decode call. */
ZV_VOID H264DecHwDisableMc(H264DecHw* dec);
/* Waits until every picture started in multi-core mode has ended: 0, or -1 when some never
 * did. */
ZV_S32 H264DecHwMcWaitIdle(H264DecHw* dec);
/* The ready callback of a picture started in multi-core mode; `arg` is the hardware group,
 * `id` the core (register mode) or the command buffer. */
ZV_VOID h264MCHwRdyCallback(ZV_VOID* arg, ZV_S32 id);
/* Stops a picture left on the core (its references dropped) and gives back a core or command
 * buffer still held. */
ZV_VOID H264DecHwStop(H264DecHw* dec);
/* H264DecHwStop, then the mutexes. */
ZV_VOID H264DecHwRelease(H264DecHw* dec);
/* The post-processor units from a channel configuration (bit depth and chroma of the active
 * SPS); 0, or -1 when the configuration does not fit the picture. */
ZV_S32 H264DecHwSetPpUnits(H264DecHw* dec, const PpUnitConfig cfg[3]);
ZV_VOID h264StreamPosUpdate(H264DecHw* dec);
/* One picture: its interrupt status, or an H264_RUN_* value. A buffer-empty status keeps the
 * core: the next call continues the picture at the window the caller has moved on. In
 * multi-core mode H264_RUN_MC_STARTED once the picture runs: its references stay held until its
 * ready callback; with low-latency input once the writer has announced the picture's last chunk
 * too, the window then moved to its end (hw_strm_pos_updated set). */
ZV_U32 H264RunAsic(H264DecHw* dec, H264AsicBuff* asic_buff);
ZV_S32 ZV_H264AsicAbort(ZV_U32 grp, H264DecHw* dec);
/* The stream writer's update of a low-latency picture: the data is in the buffer up to the bus
 * address whose low 32 bits are `write_pos`; `last` 1 when that ends the picture. Announced in
 * 256-byte steps, the tail and the stream-end mark with the last update. */
ZV_VOID H264DecHwUpdateStreamLength(H264DecHw* dec, ZV_U32 last, ZV_U32 write_pos);
/* Abort: every running low-latency picture gets its stream end marked at what was announced,
 * so that its core ends it instead of waiting for data the writer will no longer give. */
ZV_VOID H264DecHwLowLatencyAbort(H264DecHw* dec);

#ifdef __cplusplus
}
#endif

#endif
