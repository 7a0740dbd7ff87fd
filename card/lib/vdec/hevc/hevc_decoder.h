/* The HEVC decoder instance: the container record as far as it is built, the stream check
 * before a group starts, the support checks, the stream information and the configuration
 * calls that need no hardware. */
#ifndef ZV_VDEC_HEVC_DECODER_H
#define ZV_VDEC_HEVC_DECODER_H

#include "dwl.h"
#include "vdec_user_data.h"
#include "vdec_vui_record.h"
#include "dwl_ioctl.h"
#include "dwl_queue.h"
#include "ppu_cfg.h"
#include "ppu_fbc.h"
#include "vdec_mc_order.h"
#include "hevc_asic.h"
#include "hevc_dpb.h"
#include "hevc_fb_list.h"
#include "hevc_syntax.h"

/* Decoder return codes the HEVC core gives (one set for every core). */
#ifndef DEC_OK
#define DEC_OK 0
#endif
#ifndef DEC_STRM_PROCESSED
#define DEC_STRM_PROCESSED 1
#endif
#ifndef DEC_HDRS_RDY
#define DEC_HDRS_RDY 4
#endif
#ifndef DEC_DP_HDRS_RDY
#define DEC_DP_HDRS_RDY 5
#endif
#ifndef DEC_WAITING_FOR_BUFFER
#define DEC_WAITING_FOR_BUFFER 12
#endif
#ifndef DEC_PARAM_ERROR
#define DEC_PARAM_ERROR (-1)
#endif
#ifndef DEC_STRM_ERROR
#define DEC_STRM_ERROR (-2)
#endif
#ifndef DEC_NOT_INITIALIZED
#define DEC_NOT_INITIALIZED (-3)
#endif
#ifndef DEC_HDRS_NOT_RDY
#define DEC_HDRS_NOT_RDY (-6)
#endif
#ifndef DEC_STREAM_NOT_SUPPORTED
#define DEC_STREAM_NOT_SUPPORTED (-8)
#endif

#define HEVCDEC_INITIALIZED 1u

#define HEVC_PP_EXTRA_BYTES 80u

/* Called in multi-core mode with (stream address, user pointer) once a picture's input is consumed. */
typedef ZV_VOID (*HevcStreamConsumedCb)(const ZV_U8* stream, ZV_VOID* user);

/* The storage of one decoder: parameter sets with their activation, the output settings, the
 * DPB (the second record only carries the decode call's head) and the current picture. */
typedef struct HevcStorageRec {
    HevcParamStorage ps;
    ZV_U32 no_reordering;
    ZV_U32 n_extra_frm_buffers;
    ZV_U32 pp_enabled;
    HevcDpb dpb[2];
    HevcPocState poc;
    ZV_S32 rasl_skip_poc;
    ZV_U32 rasl_skipped; /* a RASL picture of the decode call's input was dropped */
    HevcNalUnit cur_nal_unit;
    HevcSliceHeader slice_header[2]; /* [0] the current picture's, [1] the parse buffer */
    HevcSeiParameters* sei_param[HEVC_MAX_SEI_RECORDS];
    HevcSeiParameters* sei_current;
    ZV_U32 sei_param_num;
    HevcSeiStreamBuffer* sei_stream_buffer; /* raw SEI payloads for the caller, or null */
    RasterBufferMgr* raster_buffer_mgr;
    ZV_U32 realloc_int_buf, realloc_ext_buf;
    ZV_U32 realloc_ref_buf; /* 0 nothing, 1 reallocate, 2 sizes fit, 3 count changed, 4 maximum too small */
    ZV_U32 num_cur_refs;
    /* picture geometry of the active sequence */
    ZV_U32 pic_width_in_min_cbs, pic_height_in_min_cbs, pic_width_in_ctbs, pic_height_in_ctbs;
    ZV_U32 pic_size;
    ZV_U32 cur_pic_width, cur_pic_height;
    ZV_U32 dmv_mem_size, qp_mem_size, max_ref_buf_size;
    ZV_U32 compress_tables_enabled;
    ZV_U32 scale_code_x, scale_code_y; /* the fixed down-scale steps of the output */
    ZV_F64 frame_rate;
    /* the picture being started */
    ZV_U32 slice_pending, pic_started, pic_id;
    DwlLinearBuf* cur_image;
    DwlLinearBuf* cur_pp_buffers[3];
    DwlLinearBuf* cur_buffer_desc;
    ZV_U32 prev_pic_idr;
    /* a NAL unit fed again after the headers-ready answer */
    ZV_U32 nal_cache_valid;
    const ZV_U8* cached_data;
    ZV_U32 cached_read_bytes;
    SwStreamData cached_stream;
    ZV_U32 hrd_pending, hrd_au_bytes;
    HevcHrdState hrd;
    ZV_U32 vui_ok;
    HevcVuiParameters vui_list[3];
    ZV_U32 vui_count;
} HevcStorage;

/* A low-latency picture's window: what the writer side has announced to the core or command
 * buffer that runs it (under the instance's ll_mutex). */
typedef struct {
    ZV_U64 strm_bus;          /* the picture's stream start */
    ZV_U32 strm_len;          /* the length programmed from it (the input's) */
    ZV_U32 active, first;     /* the window is open; the next update is its first */
    ZV_U32 announced_len;     /* the length the writer side announced for the picture */
    ZV_U32 sent, total;       /* the bus address announced up to (low 32 bits), the length so far */
    ZV_U32 last_seen;         /* the writer side's last chunk of the picture is announced */
    ZV_U32 core_started;      /* the run has started the core or linked the buffer */
    ZV_U32 core_done;         /* the picture is over: nothing of its core or buffer is written any more */
    ZV_U32 vcmd;              /* the picture runs in command buffer `unit`, else on core `unit` */
    ZV_S32 unit;
    ZV_U32 seq;               /* multi-core: the order the windows were opened in */
} HevcLlWindow;

/* A picture on a core (direct mode) or a command buffer (by its id) in multi-core mode. */
typedef struct {
    ZV_U32 core;          /* the core number the picture's per-core buffers belong to */
    const ZV_U8* stream;  /* the input handed back through the consumed callback */
    ZV_VOID* user;
    ZV_U32 out_id;        /* frame-buffer id of the picture */
    HevcDpb* dpb;
    DwlLinearBuf* image;  /* the picture's buffer */
    ZV_U32 ref_ids[16];   /* the DPB's ids the hardware holds for it */
    ZV_U32 window[8];     /* the command buffer's status words */
    ZV_U32 width, height;
    ZV_U32 written;       /* the picture itself is written (field 50 clear) */
    ZV_U32 rows_needed;   /* its height in luma samples, as programmed (fields 69, 337) */
    ZV_U32 inputs;        /* inputs handed back through the consumed callback when it ends */
    ZV_U32 place;         /* its place in the order the inputs go back in */
    HevcLlWindow ll;      /* low-latency input: the picture's window */
} HevcMcContext;

#define HEVC_MC_SLOTS 256u

typedef struct HevcDecContainer {
    EpHeader zv_ep;
    ZV_U32 frame_aborted;
    const struct HevcDecContainer* checksum; /* its own address while valid */
    ZV_U32 dec_stat;
    ZV_U32 max_dec_pic_width, max_dec_pic_height;
    ZV_U32 pic_size_changed;
    ZV_U32 error_flags;
    ZV_U32 pp_enabled;
    ZV_U32 main10_allowed, yuv422_allowed;
    ZV_U32 out_8bit, out_16bit;
    HevcFrameBufferList fb_list;
    HevcStorage storage;
    ZV_U8 i_frame_only, ip_mode, gdr_mode;
    ZV_U32 first_dpb_fullness; /* pictures the first DPB holds */
    ZV_U32 first_dpb_no_reordering;
    /* picture buffers of the DPB */
    const ZV_VOID* dwl;
    ZV_U32 cfg_option, cfg_option_set;
    ZV_U32 ext_buffer_flags;   /* bit 0: the reference buffers are the caller's */
    ZV_U32 fixed_size_buffers; /* buffers are kept while they are large enough */
    ZV_U32 ref_slot_count;     /* 0: the DPB's buffer count */
    ZV_U32 align_log2;
    ZV_U32 dpb_initialized; /* the DPB of this sequence is set up */
    ZV_U32 min_buffer_num, buffer_num_added, ext_buffer_size;
    ZV_U32 min_buffer_extra;
    ZV_U32 realloc_ext_buffer;
    ZV_U32 next_buf_size, buf_num, buf_type, buffer_index;
    DwlLinearBuf* buf_to_free;
    ZV_U32 pic_number;
    ZV_U32 eos_returned; /* the end of stream was answered once */
    ZV_U32 all_held;     /* the picture's buffer waits for an output of this call: presented again */
    ZV_U32 input_flags;
    ZV_U32 pp_only_write;
    ZV_U32 pp_info[3][4]; /* per channel: what each picture carries of the unit configuration */
    ZV_U32 abort;
    ZV_U32 use_ringbuffer;
    const ZV_U8* hw_strm_buf; /* the stream buffer */
    ZV_U32 hw_strm_buf_len;
    ZV_U32 max_pic_width, max_pic_height; /* the configured maximum picture (0: the stream's) */
    ZV_U32 qp_table_enabled;
    pthread_mutex_t dpb_mutex;
    pthread_cond_t dpb_cv;
    /* the instance's hardware side (set up by HevcDecInit) */
    HevcAsicBuffers asic_buff;
    const DecHwFeatures* hw_feature;
    ZV_U32 asic_id;
    ZV_U32 enContStatus; /* command-buffer progress: 0 idle, 20..25, 30 abort */
    ZV_S32 core_id;
    ZV_U32 asic_running;
    ZV_U32 force_start_code;
    ZV_U32 drop_error_pictures;
    ZV_U32 use_video_compressor;
    ZV_U32 cfg_video_compressor; /* as configured: intra-only decoding turns the compressor off */
    ZV_U32 hw_window_report;
    ZV_U32 extra_buffer_config;
    ZV_U32 consume_all_input;
    ZV_U32 tile_option, tile_mode;
    ZV_U32 low_latency, low_latency_regs;
    sem_t ll_sem;
    ZV_U32 b_mc, n_cores, n_cores_available;
    ZV_U32 core_busy[HEVC_MAX_CORES];
    HevcStreamConsumedCb stream_consumed_callback;
    const ZV_U8* stream_start;     /* the current input, handed back through the consumed callback */
    ZV_VOID* stream_callback_arg;
    const ZV_U8* mc_tail; /* multi-core, low-latency input: the rest of an input after its picture, reported with it */
    /* multi-core NAL input: a picture whose data goes on in the next inputs waits until its data
     * is whole (its units lie one after the other in the stream buffer), then runs as one */
    const ZV_U8* mc_gather_at; /* the picture's first byte; null when none waits */
    ZV_U64 mc_gather_bus;
    ZV_U32 mc_gather_len;      /* its bytes so far */
    ZV_U32 mc_held;            /* inputs it holds, handed back when it ends */
    ZV_U32 mc_gather_chns;     /* bit c: its input enables channel c */
    ZV_U32 mc_sync;            /* the picture runs stop by stop on one core as with a single core */
    ZV_U32 mc_stop_buf;        /* command buffer of such a run, till the listener reports it (dpb_mutex) */
    ZV_U32 mc_stop_told;       /* the listener has reported it */
    HevcMcContext mc_ctx[HEVC_MC_SLOTS];
    VdecMcOrder mc_order; /* multi-core: inputs go back in the order their pictures started */
    ZV_U32 mc_pending;   /* pictures on the hardware in multi-core mode (dpb_mutex, dpb_cv) */
    ZV_U32 mc_last_error; /* the last multi-core picture failed */
    ZV_U32 vcmd_used;
    FifoInstance* cmdbuf_core_fifo;
    ZV_U32 cmdbuf_id, cmdbuf_core_idx;
    ZV_U32 core_window[8]; /* the command buffer's status words of the picture */
    ZV_U32 dispatch_value[2];
    ZV_U64 dispatch_value64[2];
    ZV_U32 scale_code_x, scale_code_y, scale_factor_x, scale_factor_y;
    PpUnitIntConfig pp_units[3];
    FbcCmdWords fbc_words; /* the compressing units' settings of the command buffer of the picture */
    DwlLinearBuf pp_table_buf[3]; /* each unit's scaler table buffer, one slot per core */
    ZV_U8 pp_extra[HEVC_PP_EXTRA_BYTES];
    ZV_U32 pp_ext_buf_size[3]; /* size of the external buffer each channel received, 0 none */
    /* the stream position of the hardware */
    const ZV_U8* hw_strm_curr;
    ZV_U64 hw_strm_curr_bus;
    ZV_U64 hw_strm_buf_bus;
    ZV_U32 hw_strm_left;
    ZV_U32 hw_strm_start_bit;
    ZV_U32 hw_strm_pos_updated;
    ZV_U32 buffer_empty_pending;
    /* low-latency input (under ll_mutex): the window of the picture being programmed, and of the
     * running one with one core; with several, each running picture's window is in its mc_ctx */
    HevcLlWindow ll;
    ZV_U32 ll_seq;
    ZV_U32 sync_created; /* the locks below and ll_sem exist */
    pthread_mutex_t protect_mutex;
    pthread_mutex_t pp_mutex;
    pthread_mutex_t ll_mutex;
    ZV_U32 regs[HEVC_REG_WORDS]; /* word 0 the hardware identity, word 1 the enable value */
} HevcDecContainer;
ZV_STATIC_ASSERT(sizeof(((HevcDecContainer*)0)->regs) == ZV_VDEC_REG_WORDS * 4, "the register image is the whole image");

#define HEVC_VUI_ITEMS 5u

/* A piece of elementary stream inside the group's stream buffer. */
typedef struct {
    const ZV_U8* stream;
    ZV_U64 stream_bus_address;
    ZV_U32 data_len;
    const ZV_U8* buffer;
    ZV_U32 buff_size;
    ZV_U32 is_ring; /* the stream buffer is a ring: data may run on at its start */
    /* the decode call's part */
    ZV_U64 buffer_bus_address; /* multiple of 32 */
    EpHeader zv_ep;            /* the frame tag of this input */
    ZV_U32 pic_id;
    ZV_U32 input_flags;
    ZV_VOID* callback_arg;
    VdecUserData* user_data; /* receives the decoded picture's user-data SEI, or null */
    /* targets of the VUI summaries of the sequence parameter sets met since the last picture,
     * filled from the first (a null entry ends them) when a picture is decoded; the number
     * filled goes to vui_count when it is given */
    VdecVuiRecord* vui_items[HEVC_VUI_ITEMS];
    ZV_U32* vui_count;
} HevcDecInput;

typedef struct {
    const ZV_U8* strm_curr_pos;
    ZV_U64 strm_curr_bus_address;
    ZV_U32 data_left;
} HevcStreamPosition;

typedef struct {
    ZV_U32 pic_width, pic_height;
    ZV_U32 crop_left, crop_width, crop_top, crop_height;
    ZV_U32 num_short_term_ref_pic_sets;
    ZV_U32 bit_depth;
    ZV_U8 sps_found;
    ZV_U32 tiles_enabled;
    ZV_U32 num_tile_columns, num_tile_rows, uniform_spacing_flag;
    ZV_U32 column_width[HEVC_MAX_TILE_COLUMNS];
    ZV_U32 row_height[HEVC_MAX_TILE_ROWS];
} HevcStreamHeaderInfo;

/* Results of HevcDecode, the per-NAL-unit step. */
#define HEVC_RDY 0
#define HEVC_PIC_RDY 1
#define HEVC_HDRS_RDY 2
#define HEVC_ABORTED 4
#define HEVC_ERROR 6
#define HEVC_PARAM_SET_ERROR 7
#define HEVC_NONREF_PIC_SKIPPED 9
#define HEVC_PB_PIC_SKIPPED 10
#define HEVC_WAITING_BUFFER 11
#define HEVC_NO_BUFFER 12
#define HEVC_ALL_HELD 13 /* the picture's buffer is held by an output of this call: presented again */

#ifdef __cplusplus
extern "C" {
#endif

/* The storage: set-up (HevcInit adds the output order), per-call and abort resets, release. */
ZV_VOID HevcInitStorage(HevcStorage* storage);
ZV_VOID HevcInit(HevcStorage* storage, ZV_U32 no_output_reordering);
ZV_VOID HevcResetStorage(HevcStorage* storage);
ZV_VOID HevcClearStorage(HevcStorage* storage);
ZV_VOID HevcShutdown(HevcStorage* storage);
/* One NAL unit from `data`: a HEVC_* result; read_bytes is what the caller may drop. */
ZV_S32 HevcDecode(HevcDecContainer* dec, const ZV_U8* data, ZV_U32 len, ZV_U32 pic_id, ZV_U32* read_bytes);
HevcDpbOutPicture* HevcNextOutputPicture(HevcStorage* storage);
ZV_VOID HevcFlushBuffer(HevcStorage* storage);
ZV_S32 HevcPicWidth(const HevcStorage* storage);
ZV_S32 HevcPicHeight(const HevcStorage* storage);
ZV_S32 HevcIsMonoChrome(const HevcStorage* storage);
ZV_S32 HevcLumaBitDepth(const HevcStorage* storage);
ZV_S32 HevcChromaBitDepth(const HevcStorage* storage);
ZV_VOID HevcCroppingParams(const HevcStorage* storage, ZV_U32* flag, ZV_U32* left, ZV_U32* width, ZV_U32* top,
                           ZV_U32* height);
/* Buffer sizes of a new sequence: which buffers no longer fit, then geometry, sizes and the DPB. */
ZV_VOID HevcCheckBufferRealloc(HevcDecContainer* dec, HevcStorage* storage);
/* HRD times of the access unit just decoded: the DPB's current time and the current picture's
 * output time and pic_struct; 0 when they were computed, 1 when no timing applies. */
ZV_S32 HevcUpdateHrdOutputTime(HevcStorage* storage);
ZV_S32 HevcAllocateSwResources(const ZV_VOID* dwl, HevcStorage* storage, HevcDecContainer* dec,
                               ZV_U32 n_user_extra_buffers);

/* Finds the next NAL unit: 0 found (the reader stands after its start code, or at the data
 * start when the data does not begin with zero bytes), 1 no start code to the end, -1 null.
 * With is_ring the data may run past the buffer end on at its start. */
ZV_S32 HevcExtractNalUnit(SwStreamData* stream, ZV_U32 len, const ZV_U8* buffer_start, ZV_U32 buff_size,
                          const ZV_U8* strm, ZV_U32* consumed_out, ZV_U32* start_code_seen, ZV_U32 is_ring);
ZV_U32 HevcFindNextStartCode(SwStreamData* stream);

ZV_S32 HevcStreamCheck(HevcDecContainer* dec, const HevcDecInput* input, HevcStreamPosition* pos_out,
                       HevcStreamHeaderInfo* info_out);
ZV_U32 HevcSpsSupportedCheck(const HevcDecContainer* dec, const HevcSeqParamSet* sps, HevcStreamHeaderInfo* info);
ZV_U32 HevcSpsSupported(const HevcDecContainer* dec);
ZV_S32 HevcDecGetInfo(const HevcDecContainer* dec, HevcDecInfo* info);
ZV_S32 HevcDecSetParam(HevcDecContainer* dec, ZV_U32 output_order, ZV_U32 flags);
ZV_VOID HevcDecSetNoReorder(HevcDecContainer* dec, ZV_U32 value);
ZV_S32 HevcDecUseExtraFrmBuffers(HevcDecContainer* dec, ZV_U32 n);

#ifdef __cplusplus
}
#endif

#endif
