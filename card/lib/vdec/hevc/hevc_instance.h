/* The HEVC decoder instance's life: creation on the decoder hardware, release, and the output
 * configuration of the three post-processor channels. */
#ifndef ZV_VDEC_HEVC_INSTANCE_H
#define ZV_VDEC_HEVC_INSTANCE_H

#include "hevc_decoder.h"
#include "hevc_features.h"

#ifndef DEC_MEMFAIL
#define DEC_MEMFAIL (-4)
#endif
#ifndef DEC_FORMAT_NOT_SUPPORTED
#define DEC_FORMAT_NOT_SUPPORTED (-1000)
#endif

#define HEVC_CLIENT_TYPE 12u
#define HEVC_DEC_MODE 12u
#define HEVC_ERROR_FLAGS_DROP 0x20408u

/* flags of HevcDecInitConfig */
#define HEVC_INIT_LOW_LATENCY 0x1u
#define HEVC_INIT_CONSUME_ALL 0x2u
#define HEVC_INIT_IP_MODE 0x4u
#define HEVC_INIT_I_ONLY 0x8u

typedef struct {
    ZV_U32 grp;
    ZV_U32 no_output_reordering;
    ZV_U32 error_flags;
    ZV_U32 use_video_compressor;
    ZV_U32 use_ringbuffer;
    ZV_U32 hw_window_report;
    ZV_U32 flags;
    ZV_U32 extra_buffer_config;
    ZV_U32 min_buffer_extra;
    ZV_U32 cfg_option;
    ZV_U32 tile_option;
    ZV_U32 multi_core;
    HevcStreamConsumedCb stream_consumed_callback;
    ZV_U32 ref_slot_count; /* 0: the DPB's buffer count */
    ZV_U32 dispatch_value[2];
    ZV_U64 dispatch_value64[2];
} HevcDecInitConfig;

/* The output configuration HevcDecSetInfo applies. align_log2 is raised to the hardware's
 * minimum and written back; max_width/max_height choose the fixed down-scale steps on hardware
 * without arbitrary down-scaling. */
typedef struct {
    PpUnitConfig ppu_cfg[3];
    ZV_U32 align_log2;
    ZV_U32 max_width, max_height;
    ZV_U32 tile_mode;
    ZV_U32 low_latency;
    ZV_U8 pp_extra[HEVC_PP_EXTRA_BYTES];
} HevcDecConfig;

#ifdef __cplusplus
extern "C" {
#endif

ZV_S32 HevcDecInit(HevcDecContainer** dec_inst_out, const ZV_VOID* dwl, const HevcDecInitConfig* dec_cfg);
ZV_VOID HevcDecRelease(HevcDecContainer* dec);
ZV_S32 HevcDecSetInfo(HevcDecContainer* dec, HevcDecConfig* config);
ZV_S32 HevcDecReSetInfo(HevcDecContainer* dec, HevcDecConfig* config, ZV_U32 chn);
/* The instance check of every operation: 0, DEC_PARAM_ERROR for null, DEC_NOT_INITIALIZED. */
ZV_S32 HevcCheckInstance(const HevcDecContainer* dec);

#ifdef __cplusplus
}
#endif

#endif
