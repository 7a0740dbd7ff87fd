/* The HEVC decoded picture buffer: picture buffers and their ids, reference marking by the
 * reference picture set, bumping in output order (or by HRD output time), the bounded output
 * ring the output side reads, and per-buffer use bits shared with the hardware-run side. */
#ifndef ZV_VDEC_HEVC_DPB_H
#define ZV_VDEC_HEVC_DPB_H

#include <pthread.h>

#include "dwl_queue.h"
#include "hevc_fb_list.h"
#include "hevc_syntax.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HEVC_DPB_ENTRIES 17
#define HEVC_DPB_OUT_RING 17
#define HEVC_DPB_NO_OUTPUT_ID 0xffu

/* Picture status values. */
#define HEVC_PIC_UNUSED 0u
#define HEVC_PIC_SHORT_TERM 2u
#define HEVC_PIC_LONG_TERM 3u
#define HEVC_PIC_SETUP 4u

/* Use bits of buffer_status. */
#define HEVC_BUF_REF_USE 0x1u
#define HEVC_BUF_OUT_USE 0x2u
#define HEVC_BUF_CORE_USE(n) (0x10u << (n))

typedef struct {
    EpHeader zv_ep;
    ZV_U32 pp_info[3][4];
    ZV_U32 mem_idx;
    ZV_U32 desc_idx;
    DwlLinearBuf* data;
    DwlLinearBuf* pp_buffers[3];
    DwlLinearBuf* buffer_desc;
    ZV_U32 pic_id;
    ZV_S32 pic_order_cnt;
    ZV_U32 pic_order_cnt_lsb;
    ZV_U32 status;
    ZV_U32 to_be_displayed;
    ZV_U32 decode_id, display_id;
    HevcSeiParameters* sei;
    ZV_U32 error_info;
    ZV_U32 is_idr;
    ZV_U32 pic_type; /* 0 I, 1 P, 2 B */
    ZV_U32 num_tile_columns, num_tile_rows;
    ZV_U32 is_tsa;
    ZV_U32 cycles_per_unit;
    ZV_U32 hw_cycles;
    ZV_S32 ref_poc[16];
    ZV_U32 pic_struct;
    ZV_F64 dpb_output_time;
    ZV_U32 pic_output_flag;
    ZV_U32 pic_latency_count;
    ZV_U32 chroma_format_idc;
    ZV_U32 ref_output_disabled; /* never matched as a reference */
} HevcDpbPicture;

typedef struct {
    EpHeader zv_ep;
    ZV_U32 pp_info[3][4];
    ZV_U32 mem_idx;
    DwlLinearBuf* data;
    DwlLinearBuf* pp_buffers[3];
    DwlLinearBuf* buffer_desc;
    ZV_U32 pic_id, decode_id;
    HevcSeiParameters* sei;
    ZV_U32 error_info;
    ZV_U32 num_tile_columns, num_tile_rows;
    ZV_U32 is_idr, pic_type, is_tsa;
    ZV_U32 pic_width, pic_height;
    ZV_U32 cycles_per_unit;
    ZV_U32 crop_left, crop_width, crop_top, crop_height;
    ZV_U32 pic_struct;
    ZV_U32 bit_depth_luma, bit_depth_chroma;
    ZV_U32 mono_chrome, chroma_format_idc;
} HevcDpbOutPicture;

struct HevcDecContainer;
struct HevcStorageRec;

typedef struct {
    EpHeader zv_ep;
    HevcDpbPicture buffer[HEVC_DPB_ENTRIES];
    HevcDpbPicture* current_out;
    ZV_U32 current_out_pos;
    ZV_F64 hrd_current_time;
    ZV_U32 hrd_bump_request;
    HevcDpbOutPicture* out_buf;
    ZV_U32 num_out, out_index_w, out_index_r;
    ZV_U32 dpb_size; /* entries 0..dpb_size are in use */
    ZV_U32 max_dec_pic_buffering;
    ZV_U32 initialized;
    ZV_U32 num_ref_frames, fullness, num_out_pics_buffered, no_reordering;
    ZV_U32 pic_size, buff_size, dir_mv_offset, cmp_tbl_luma_offset, cmp_tbl_chroma_offset;
    ZV_U32 tot_buffers, tot_buffers_init;
    DwlLinearBuf pic_buffers[MAX_FRAME_BUFFER_NUMBER];
    DwlLinearBuf ref_buffers[MAX_FRAME_BUFFER_NUMBER];
    ZV_U32 buffer_status[MAX_FRAME_BUFFER_NUMBER];
    pthread_mutex_t* buffer_mutex;
    pthread_cond_t* buffer_cond;
    ZV_U32 pic_buff_id[MAX_FRAME_BUFFER_NUMBER];
    ZV_U32 n_int_buf_size;
    ZV_U32 last_output_id;
    ZV_S32 poc_st_curr[16], poc_st_foll[16], poc_lt_curr[16], poc_lt_foll[16];
    ZV_U32 ref_pic_set_st_curr[16], ref_pic_set_lt_curr[16];
    ZV_U32 num_poc_st_curr, num_poc_st_curr_before, num_poc_st_foll, num_poc_lt_curr, num_poc_lt_foll;
    HevcFrameBufferList* fb_list;
    ZV_U32 ref_id[16];
    ZV_U32 pic_width, pic_height, bit_depth_luma, bit_depth_chroma, mono_chrome, chroma_format_idc;
    ZV_U32 crop_left, crop_width, crop_top, crop_height;
    struct HevcStorageRec* storage;
} HevcDpb;

typedef struct {
    ZV_U32 pic_size;
    ZV_U32 buff_size;
    ZV_U32 dpb_size; /* the SPS max_dpb_size */
    ZV_U32 cmp_tbl_luma_size, cmp_tbl_chroma_size;
    ZV_U32 n_extra_frm_buffers;
    ZV_U32 no_reordering;
    ZV_U32 mono_chrome;
    ZV_U32 chroma_format_idc;
    ZV_U32 n_user_extra_buffers;
} HevcDpbInitParams;

/* Reference picture buffers: the hardware layer's by default; tests without a card set their
 * own (null restores the default). The allocator answers 0 or an error code. */
typedef ZV_S32 (*HevcRefBufAlloc)(const ZV_VOID* dwl, ZV_U32 size, DwlLinearBuf* buf, ZV_U32 grp);
typedef ZV_VOID (*HevcRefBufFree)(const ZV_VOID* dwl, DwlLinearBuf* buf);
ZV_VOID HevcSetRefBufHooks(HevcRefBufAlloc alloc, HevcRefBufFree release);

struct HevcDecContainer;
ZV_S32 HevcInitDpb(struct HevcDecContainer* dec, HevcDpb* dpb, const HevcDpbInitParams* params);
ZV_S32 HevcReInitDpb(struct HevcDecContainer* dec, HevcDpb* dpb, const HevcDpbInitParams* params);
ZV_S32 HevcFreeDpbExt(struct HevcDecContainer* dec, HevcDpb* dpb);
ZV_S32 HevcFreeDpb(struct HevcDecContainer* dec, HevcDpb* dpb);
ZV_S32 HevcEmptyDpb(struct HevcDecContainer* dec, HevcDpb* dpb);
/* pic_type and pic_output_flag come from the current slice header of the storage. */
DwlLinearBuf* HevcAllocateDpbImage(HevcDpb* dpb, ZV_S32 poc, ZV_U32 poc_lsb, ZV_U32 is_idr, ZV_U32 pic_id,
                                   ZV_U32 is_tsa, struct HevcDecContainer* dec);
ZV_U32 HevcAddOneIntDpb(struct HevcDecContainer* dec, HevcDpb* dpb, ZV_U32 index);
ZV_U32 HevcAddOneExtDpb(struct HevcDecContainer* dec, HevcDpb* dpb, ZV_U32 index, const DwlLinearBuf* buffer);
ZV_S32 HevcSetRefPics(HevcDpb* dpb, const HevcSliceHeader* slice, ZV_S32 poc, const HevcSeqParamSet* sps,
                      ZV_U32 mark_all_unused, ZV_U32 cra_after_eos, ZV_U32 hrd_bumping, struct HevcDecContainer* dec);
ZV_VOID HevcDpbMarkAllUnused(HevcDpb* dpb);
ZV_VOID HevcDpbMarkOlderUnused(HevcDpb* dpb, ZV_S32 poc, ZV_U32 hrd_bumping);
ZV_VOID HevcDpbUpdateOutputList(HevcDpb* dpb);
ZV_VOID HevcDpbUpdateOutputList2(HevcDpb* dpb);
ZV_VOID HevcDpbCheckMaxLatency(HevcDpb* dpb, ZV_U32 max_latency);
ZV_VOID HevcDpbCheckMaxLatency2(HevcDpb* dpb, ZV_U32 max_latency);
ZV_VOID HevcFlushDpb(HevcDpb* dpb);
/* Puts the picture just allocated into the output ring (output in decoding order). */
ZV_VOID HevcDpbImmediateOutput(HevcDpb* dpb);
HevcDpbOutPicture* HevcDpbOutputPicture(HevcDpb* dpb);
HevcDpbPicture* FindSmallestDpbOutputTime(HevcDpb* dpb);
ZV_U32 HevcDpbHrdBumping(HevcDpb* dpb);
ZV_VOID HevcDpbSetRefUse(HevcDpb* dpb, const DwlLinearBuf* buffer);
ZV_VOID HevcDpbClearRefUse(HevcDpb* dpb, const DwlLinearBuf* buffer);
ZV_VOID HevcDpbSetOutUse(HevcDpb* dpb, ZV_U64 bus_address);
ZV_VOID HevcDpbClearOutUse(HevcDpb* dpb, ZV_U64 bus_address);
ZV_VOID HevcDpbSetCoreUse(HevcDpb* dpb, ZV_U32 core);
ZV_VOID HevcDpbClearCoreUse(HevcDpb* dpb, ZV_U32 core);

/* Picture order count (the storage's state; pic_order_cnt INT_MAX until the first picture). */
typedef struct {
    ZV_U32 prev_pic_order_cnt_lsb;
    ZV_S32 prev_pic_order_cnt_msb;
    ZV_S32 pic_order_cnt;
} HevcPocState;

ZV_VOID HevcInitPocState(HevcPocState* poc);
ZV_VOID HevcDecodePicOrderCnt(HevcPocState* poc, ZV_U32 max_pic_order_cnt_lsb, const HevcSliceHeader* slice,
                              const HevcNalUnit* nal);
/* The leading-picture rule of a picture with its POC: 1 a RASL picture to drop, else 0 (and
 * rasl_skip_poc follows the IRAP pictures). */
ZV_U32 HevcSkipRaslPicture(ZV_S32* rasl_skip_poc, ZV_U32 nal_unit_type, ZV_S32 poc);

#ifdef __cplusplus
}

/* The frame-buffer list's calls on the DPB (C++ linkage, as the list's own). The hardware's
 * holders on the DPB's ids: entries 0..dpb_size-1 counted and remembered in ref_id, then
 * dropped again, once (Ext: the ids saved when the picture started). */
ZV_VOID IncrementDPBRefCount(HevcDpb* dpb);
ZV_VOID DecrementDPBRefCount(HevcDpb* dpb);
ZV_VOID DecrementDPBRefCountExt(HevcDpb* dpb, const ZV_U32* ids);
/* Pictures tentatively queued for output are dropped: channel buffers, SEI records and output
 * use given back, then their marks cleared. */
ZV_VOID RemoveTempOutputAll(HevcDpb* dpb);
/* Pictures queued for the output side are dropped: with raster output their channel buffers,
 * SEI records and output use go back, else their output marks are cleared. The ring stays. */
ZV_VOID RemoveOutputAll(HevcDpb* dpb);
/* One picture from the DPB into the output ring, 0 when one went out (C++ linkage: the H.264
 * core has an OutputPicture of its own). */
ZV_U32 OutputPicture(HevcDpb* dpb);
#endif

#endif
