/* The H.264 decoded picture buffer: its records, the DMV buffer states and channel-buffer
 * housekeeping, reference marking with reference lists and frame-number gaps, and the output
 * side (output by POC or HRD time, trimming, flush, emptying on abort, recovery). */
#ifndef ZV_VDEC_H264_DPB_H
#define ZV_VDEC_H264_DPB_H

#include <pthread.h>

#include "dwl_queue.h"
#include "h264_fb_list.h"
#include "h264_picture.h"
#include "h264_slice_header.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define H264_DPB_ENTRIES 17
#define H264_MAX_REF_IDX 16

/* Field status. */
#define UNUSED 0u
#define NON_EXISTING 1u
#define SHORT_TERM 2u
#define LONG_TERM 3u
#define EMPTY 4u

/* DMV buffer state bits. */
#define BUF_FREE 0u
#define BUF_VALID_REF 1u
#define BUF_BIND 2u
#define BUF_OUTPUT 4u
#define BUF_USED 8u

/* Picture structure of the current image. */
#define H264_TOP_FIELD 0u
#define H264_BOTTOM_FIELD 1u
#define H264_FRAME 2u

typedef struct {
    ZV_U32 out_width, out_height, luma_stride, chroma_stride;
    ZV_U32 reserved[2];
} H264PpGeometry;

typedef struct {
    EpHeader zv_ep;
    ZV_S32 mem_idx;
    ZV_U32 dmv_mem_idx;
    DwlLinearBuf* data;
    DwlLinearBuf* pp_data[3];
    DwlLinearBuf* dmv_data;
    ZV_S32 pic_num;
    ZV_U32 frame_num;
    ZV_S32 pic_order_cnt[2];
    ZV_U32 status[2];
    ZV_U32 to_be_displayed;
    ZV_U32 pic_id;
    ZV_U32 pic_code_type[2];
    ZV_S32 num_err_mbs;
    ZV_U32 is_idr[2];
    ZV_U32 field_pic_id[2];
    ZV_VOID* sei_param;
    ZV_U32 is_field_pic;
    ZV_U32 is_bottom_field;
    ZV_U32 tiled_mode;
    H264PicCrop crop;
    double output_time[2];
    ZV_U32 field_order;
    ZV_U32 pic_width, pic_height;
    ZV_U32 image_info[2];
    ZV_U32 bit_depth_luma, bit_depth_chroma;
    ZV_U32 discard_pic;
    ZV_U32 pic_frozen, second_field_frozen;
    ZV_U32 mono_chrome;
    ZV_U32 cycles_per_mb, hw_cycles;
    ZV_U32 chroma_format_idc;
    H264PpGeometry pp_geometry[3];
} H264DpbPicture;

typedef struct {
    EpHeader zv_ep;
    ZV_S32 mem_idx;
    DwlLinearBuf* data;
    DwlLinearBuf* pp_data[3];
    DwlLinearBuf* dmv_data;
    ZV_U32 pic_id;
    ZV_U32 pic_code_type[2];
    ZV_S32 num_err_mbs;
    ZV_U32 is_idr[2];
    ZV_U32 field_pic_id[2];
    ZV_VOID* sei_param;
    ZV_U32 interlaced;
    ZV_U32 field_picture;
    ZV_U32 top_field;
    ZV_U32 tiled_mode;
    H264PicCrop crop;
    ZV_U32 field_order;
    ZV_U32 pic_width, pic_height;
    ZV_U32 image_info[2];
    ZV_U32 bit_depth_luma, bit_depth_chroma;
    ZV_U32 mono_chrome;
    ZV_U32 second_field_frozen;
    ZV_U32 discard_pic;
    ZV_U32 cycles_per_mb;
    ZV_U32 chroma_format_idc;
    H264PpGeometry pp_geometry[3];
} H264DpbOutPicture;

/* What the DPB reads and writes of the decoding storage: the buffer mode and layout settings,
 * the channel queues, the intra-only setting, the carried head, the current SEI record, the area
 * sizes the DPB computes, and the two views' DPBs (working). */
typedef struct H264DpbStorage {
    ZV_U32 pp_enabled; /* internal buffers: channel output buffers come from pp_buffer_queue */
    InputQueue* pp_buffer_queue[3];
    ZV_U32 skip_non_intra;
    ZV_U32 realloc_int_buf;
    ZV_U32 ext_buffer_added;
    ZV_U32 u32RefNum; /* configured reference buffer count, 0: the DPB's own */
    ZV_U32 align;
    ZV_U32 tiled_stride_enable;
    ZV_U32 qp_output_enable;
    ZV_U32 max_pic_width, max_pic_height;
    ZV_U32 dmv_pool_enable;
    EpHeader zv_ep;
    ZV_VOID* curr_sei; /* the SEI record of the picture being decoded */
    ZV_U32 dmv_mem_size, qp_mem_size;
    struct H264Dpb* dpbs[2]; /* the working DPB of each view */
} H264DpbStorage;

typedef struct {
    EpHeader zv_ep;
    ZV_U32 pic_size_in_mbs, pic_width_in_mbs, pic_height_in_mbs;
    ZV_U32 dpb_size, max_ref_frames, max_frame_num;
    ZV_U32 no_reordering;
    ZV_U32 n_extra_frm_buffers;
    ZV_U32 display_smoothing;
    ZV_U32 mono_chrome, chroma_format_idc;
    ZV_U32 is_high_supported;
    ZV_U32 enable2nd_chroma;
    ZV_U32 n_cores;
    ZV_U32 mvc_view;
    ZV_U32 pp_width, pp_height, pp_stride;
    ZV_U32 pixel_width; /* bits per sample */
    ZV_U32 is_high10_supported;
    ZV_U32 tbl_sizey, tbl_sizec;
} H264DpbInitParams;

typedef struct H264Dpb {
    EpHeader zv_ep;
    H264DpbPicture buffer[H264_DPB_ENTRIES];
    ZV_U32 list[H264_DPB_ENTRIES];
    H264DpbPicture* current_out;
    ZV_U32 current_out_pos;
    double cpb_removal_time;
    ZV_U32 bumping_flag;
    H264DpbOutPicture* out_buf; /* H264_DPB_ENTRIES ring entries; dpb_size + 1 in use */
    ZV_U32 num_out, out_index_w, out_index_r;
    ZV_U32 max_ref_frames, dpb_size, max_frame_num;
    ZV_U32 max_long_term_frame_idx;
    ZV_U32 num_ref_frames, fullness;
    ZV_U32 prev_ref_frame_num, last_contains_mmco5;
    ZV_U32 no_reordering;
    ZV_U32 flushed;
    ZV_U32 pic_size_in_mbs;
    ZV_U32 dir_mv_offset, out_qp_offset, sync_mc_offset, cbs_ytbl_offset, cbs_ctbl_offset;
    DwlLinearBuf poc;
    ZV_U32 delayed_out, delayed_id;
    ZV_U32 interlaced;
    ZV_U32 ch2_offset;
    ZV_U32 tot_buffers, tot_dmv_buffers, tot_buffers_reserved;
    ZV_U32 intra_only_layout; /* set up for intra-only decoding (one buffer) */
    DwlLinearBuf pic_buffers[MAX_FRAME_BUFFER_NUMBER];
    DwlLinearBuf dmv_buffers[MAX_FRAME_BUFFER_NUMBER];
    ZV_U32 dmv_buf_status[MAX_FRAME_BUFFER_NUMBER];   /* dmv_mutex */
    ZV_U32 dmv_buf_valid_ref[MAX_FRAME_BUFFER_NUMBER]; /* decode thread */
    pthread_mutex_t* dmv_mutex;
    pthread_cond_t* dmv_cond;
    ZV_S32 pic_buff_id[MAX_FRAME_BUFFER_NUMBER];
    ZV_U32 no_output;
    ZV_U32 prev_out_idx;
    /* picture numbers found invalid, their count, and the array that follows them (printed only) */
    ZV_S32 pic_num_invalid[34];
    ZV_U32 invalid_pic_num_count;
    ZV_S32 pic_num_invalid_more[16];
    H264FrameBufferList* fb_list;
    ZV_S32 ref_id[H264_MAX_REF_IDX];
    ZV_U32 pic_width, pic_height, bit_depth_luma, bit_depth_chroma, mono_chrome, chroma_format_idc;
    ZV_U32 try_recover_dpb;
    ZV_U32 use_adaptive_buffers, n_guard_size;
    ZV_U32 b_updated;
    ZV_U32 n_ext_buf_size_added, n_new_pic_size;
    ZV_U32 n_int_buf_size;
    ZV_U32 max_ref_buf_size;
    H264DpbStorage* storage;
} H264Dpb;

/* The current image as the marking sees it. */
typedef struct {
    DwlLinearBuf* data;
    ZV_U32 pic_struct; /* H264_TOP_FIELD, H264_BOTTOM_FIELD, H264_FRAME */
    ZV_U32 image_info[2];
} H264Image;

/* Sizing, buffers and allocation. */
/* The size of one picture buffer and the offsets of its parts; for_init doubles the raster
 * baseline chroma of 4:2:2 as a full initialisation does. Writes the DPB's offsets and the
 * storage's DMV and QP area sizes. */
ZV_U32 h264DpbPictureBufferSize(H264Dpb* dpb, const H264DpbInitParams* p, ZV_U32 for_init);
/* Reference buffers for tests that run without the group layer's pools (null: the pools). */
typedef ZV_S32 (*H264RefBufAlloc)(const ZV_VOID* dwl, ZV_U32 size, DwlLinearBuf* buf, ZV_U32 grp);
typedef ZV_VOID (*H264RefBufFree)(const ZV_VOID* dwl, DwlLinearBuf* buf);
ZV_VOID H264SetRefBufHooks(H264RefBufAlloc alloc, H264RefBufFree release);
ZV_S32 h264bsdInitDpb(ZV_VOID* dwl, H264Dpb* dpb, const H264DpbInitParams* p);
ZV_S32 h264bsdFreeDpb(ZV_VOID* dwl, H264Dpb* dpb);

/* What the picture allocation reads and writes of the decoder instance. */
typedef struct {
    ZV_U32 buffer_ready;   /* set by the buffer hand-over: nothing is allocated before */
    const ZV_U32* abort;   /* the instance's abort flag, or null */
    H264PpGeometry geometry[3]; /* per channel: output width, height, luma and chroma stride */
    ZV_U64 wait_start[3], wait_end[3];
    ZV_U32 picture_broken; /* set when the new picture has no buffer */
    ZV_U32 ref_buffer_short; /* set when the picture's entry has no reference buffer bound */
    ZV_U32 all_held;       /* set when every buffer still had holders: a later call may find one */
} H264DpbAllocCtx;
/* The buffer record of the new current picture, or null (no buffer, no channel buffer, aborted). */
DwlLinearBuf* h264bsdAllocateDpbImage(H264Dpb* dpb, H264DpbAllocCtx* ctx);

/* DMV buffer states. */
ZV_VOID H264BindDMVBuffer(H264Dpb* dpb, const DwlLinearBuf* dmv);
ZV_VOID H264UnBindDMVBuffer(H264Dpb* dpb, const DwlLinearBuf* dmv);
ZV_VOID H264OutputDMVBuffer(H264Dpb* dpb, ZV_U64 bus_address);
ZV_VOID H264ReturnDMVBuffer(H264Dpb* dpb, ZV_U64 bus_address);
ZV_VOID H264ReturnDMVBufferChecked(H264Dpb* dpb, ZV_U64 bus_address);
ZV_VOID H264ClearDMVValidRef(H264Dpb* dpb);
ZV_VOID H264SetDMVValidRef(H264Dpb* dpb, const DwlLinearBuf* dmv);
ZV_VOID H264EnableDMVBuffer(H264Dpb* dpb, ZV_U32 core_id);
ZV_VOID H264DisableDMVBuffer(H264Dpb* dpb, ZV_U32 core_id);
ZV_S32 h264bsdGetCurrOutIndex(H264Dpb* dpb);
ZV_VOID RemoveTempPpOutputAll(H264Dpb* dpb);
ZV_VOID RemoveUnmarkedPpBuffer(H264Dpb* dpb);
/* Channel buffers back to their queues (internal buffers), SEI record released. */
ZV_VOID H264DpbReturnPpBuffers(H264Dpb* dpb, DwlLinearBuf* pp_data[3], const EpHeader* head);
ZV_VOID H264DpbReleaseSei(ZV_VOID* sei_param);

/* Holder counts of the references of a DPB (the list's ref_count_mutex is taken). */
ZV_VOID H264IncrementDPBRefCount(H264Dpb* dpb);
ZV_VOID H264DecrementDPBRefCount(H264Dpb* dpb);
ZV_VOID H264DecrementDPBRefCountExt(H264Dpb* dpb, const ZV_S32 ids[H264_MAX_REF_IDX]);

/* Reference marking, lists and gaps. */
ZV_U32 IsExistingRefFrame(const H264DpbPicture* p);
ZV_U32 IsShortTermFrame(const H264DpbPicture* p);
ZV_VOID DpbBufFree(H264Dpb* dpb, ZV_U32 i);
ZV_S32 FindDpbPic(H264Dpb* dpb, ZV_S32 number, ZV_U32 is_short_term, ZV_U32 pic_struct);
ZV_VOID SetPicNums(H264Dpb* dpb, ZV_U32 curr_frame_num);
ZV_S32 H264DpbSlidingWindow(H264Dpb* dpb);
ZV_S32 H264DpbRemoveAllRefs(H264Dpb* dpb);
ZV_S32 h264bsdMarkDecRefPic(H264Dpb* dpb, const H264DecRefPicMarking* mark, const H264Image* image,
                            ZV_U32 frame_num, ZV_S32 poc_top, ZV_S32 poc_bottom, ZV_U32 is_idr, ZV_U32 pic_id,
                            ZV_U32 num_err_mbs, ZV_U32 tiled_mode, ZV_U32 pic_code_type);
ZV_S32 h264bsdCheckGapsInFrameNum(H264Dpb* dpb, ZV_U32 frame_num, ZV_U32 is_ref_pic, ZV_U32 gaps_allowed,
                                  ZV_U32 slice_type);
ZV_S32 ComparePictures(const H264DpbPicture* a, const H264DpbPicture* b);
ZV_S32 ComparePicturesB(const H264DpbPicture* a, const H264DpbPicture* b, ZV_S32 curr_poc);
ZV_VOID H264DpbShellSort(H264Dpb* dpb, ZV_U32* list, ZV_U32 is_b, ZV_S32 curr_poc);
/* The list order of a field picture: an entry with one reference field counts as a reference and
 * its POC is the smaller of its fields that are not EMPTY. */
ZV_VOID H264DpbSortRefListB(H264Dpb* dpb, ZV_U32* list, ZV_U32 is_b, ZV_S32 curr_poc);
ZV_VOID h264bsdInitRefPicList(H264Dpb* dpb);
ZV_S32 h264bsdReorderRefPicList(H264Dpb* dpb, const H264RefPicListReordering* mod, ZV_U32 curr_frame_num,
                                ZV_U32 num_ref_idx_active);
ZV_S32 h264bsdGetRefPicIndex(const H264Dpb* dpb, ZV_U32 i);
DwlLinearBuf h264bsdGetRefPicData(const H264Dpb* dpb, ZV_U32 index, ZV_U32 field_mode);

/* Output side. */
ZV_S32 OutputPicture(H264Dpb* dpb);
ZV_VOID h264DpbUpdateOutputList(H264Dpb* dpb);
H264DpbOutPicture* h264bsdDpbOutputPicture(H264Dpb* dpb);
ZV_S32 h264DpbHRDBumping(H264Dpb* dpb);
ZV_VOID H264DpbTrimOutputList(H264Dpb* dpb, ZV_U32 n);
ZV_VOID h264bsdFlushDpb(H264Dpb* dpb);
ZV_VOID h264bsdFlushBuffer(H264DpbStorage* storage);
ZV_VOID h264EmptyDpb(H264Dpb* dpb);
ZV_VOID h264DpbRecover(H264Dpb* dpb, ZV_U32 frame_num, ZV_S32 poc, ZV_U32 error_flags);
ZV_VOID h264RemoveNoBumpOutput(H264Dpb* dpb, ZV_U32 count);

#ifdef __cplusplus
}
#endif

#endif
