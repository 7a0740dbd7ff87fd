/* The H.264 hardware run: the instance's hardware group (register image, core or command
 * buffer, stream window, post-processor units), the stream registers, one picture on a core or
 * a command buffer with its wait, read-back and release, the buffer-empty continuation and the
 * abort of a pending reservation. */
#ifndef ZV_VDEC_H264_RUN_H
#define ZV_VDEC_H264_RUN_H

#include <pthread.h>

#include "dwl.h"
#include "h264_asic.h"
#include "ppu.h"
#include "ppu_cfg.h"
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
    /* low-latency input (register mode): the picture's data is announced to the running core
     * by H264DecUpdateStreamLength; ll_mutex guards the window below */
    ZV_U32 low_latency;
    pthread_mutex_t ll_mutex;
    ZV_U32 ll_strm_bus; /* low 32 bits of the picture's stream start */
    ZV_U32 ll_sent;     /* low 32 bits of the bus address announced up to */
    ZV_U32 ll_total;    /* bytes announced: the core's stream length */
    ZV_U32 ll_active;   /* a low-latency picture runs */
    ZV_U32 ll_first;    /* the next update is the picture's first */
    ZV_U32 ll_final_len; /* ll_total when the core stopped */
} H264DecHw;

/* Binds the hardware group to `dwl` for group `grp`: the hardware identity and features, the
 * decoder mode and common fields of the image, the driver mode. 0, or -1 on bad arguments or
 * hardware without H.264. */
ZV_S32 H264DecHwInit(H264DecHw* dec, DARUDEDWL* dwl, ZV_U32 grp);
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
 * core: the next call continues the picture at the window the caller has moved on. */
ZV_U32 H264RunAsic(H264DecHw* dec, H264AsicBuff* asic_buff);
ZV_S32 ZV_H264AsicAbort(ZV_U32 grp, H264DecHw* dec);
/* The stream writer's update of a low-latency picture: the data is in the buffer up to the bus
 * address whose low 32 bits are `write_pos`; `last` 1 when that ends the picture. Announced in
 * 256-byte steps, the tail and the stream-end mark with the last update. */
ZV_VOID H264DecHwUpdateStreamLength(H264DecHw* dec, ZV_U32 last, ZV_U32 write_pos);

#ifdef __cplusplus
}
#endif

#endif
