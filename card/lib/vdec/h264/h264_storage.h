/* The H.264 decoding storage as far as it is built: parameter sets, the access-unit boundary
 * record, slice bookkeeping and macroblock state, the part the DPB reads, the four DPB records,
 * the sequence sizes and the buffer settings; its set-up, reset and clearing, the reference
 * compression table sizes and the software-resource step that (re)initialises the DPB. */
#ifndef ZV_VDEC_H264_STORAGE_H
#define ZV_VDEC_H264_STORAGE_H

#include "h264_dpb.h"
#include "h264_hrd_times.h"
#include "h264_params.h"
#include "h264_slice_data.h"
#include "h264_slice_header.h"
#include "vdec_vui_record.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* realloc_ref_buf */
#define BUF_NULL 0u
#define BUF_ALLOC 1u
#define BUF_OK 2u
#define BUF_REALLOC 3u
#define BUF_ERROR 4u

#define H264_VUI_KEEP 3u

#define H264_DEC_WAITING_FOR_BUFFER 12
#define H264_DEC_REALLOC_FRM_BUF 20

typedef struct H264Storage {
    H264ParamStorage params;
    H264AubState aub;
    H264SliceDataState slices; /* slice counter, decoded count, macroblock records and layer */
    ZV_U32 prev_pic_idr;
    ZV_U32 pic_size_in_mbs, pic_width_in_mbs, pic_height_in_mbs;
    H264DpbStorage dpb_storage; /* what the DPB reads of the storage */
    H264Dpb dpb_records[4];     /* per view: the working DPB, then its saved copy */
    H264Dpb* dpb;               /* the working DPB in use */
    ZV_U32 pic_started;
    ZV_U32 no_reordering;       /* configured: output in decoding order */
    ZV_U32 use_video_compressor;
    ZV_U32 n_extra_frm_buffers;
    ZV_U32 display_smoothing;
    ZV_U32 enable_2nd_chroma;
    ZV_U32 pp_width, pp_height, pp_tiled; /* post-processor output size */
    ZV_U32 realloc_ext_buf;
    ZV_U32 realloc_ref_buf;
    ZV_U32 release_buffer;
    ZV_U32 max_dpb_size[2];     /* the sizes the views' DPBs were given */
    ZV_U32 num_concealed_mbs;   /* of the last picture that ended: all its macroblocks when it failed */
    /* the VUI of each sequence parameter set decoded whole since the last picture, at most
     * H264_VUI_KEEP, for the decode call to hand on */
    VdecVuiRecord vui_keep[H264_VUI_KEEP];
    ZV_U32 vui_keep_count;
    /* HRD: the times of the access units, and that the last decoded picture's are to be computed
     * once the next access unit begins (hrd.hrd_bytes: its bytes) */
    H264HrdTimes hrd;
    ZV_U32 hrd_time_pending;
} H264Storage;

ZV_VOID h264bsdInitStorage(H264Storage* st);
ZV_VOID h264bsdResetStorage(H264Storage* st);
ZV_VOID h264bsdClearStorage(H264Storage* st);
ZV_VOID h264GetTableSizes(const H264Storage* st, ZV_U32* tbl_sizey, ZV_U32* tbl_sizec);
ZV_VOID h264GetMaxTableSizes(const H264Storage* st, ZV_U32* max_tbl_sizey, ZV_U32* max_tbl_sizec);
/* The reference buffer size of the active sequence and of the group's largest picture
 * (MaxRefBufSize) into the DPB; 1 (realloc_ref_buf BUF_ERROR, logged) when the sequence needs
 * the larger, else 0. */
ZV_U32 h264CheckRefBufSize(H264Storage* st, ZV_U32 high10);
ZV_S32 h264bsdAllocateSwResources(ZV_VOID* dwl, H264Storage* st, ZV_U32 is_high_supported, ZV_U32 is_high10_supported,
                                  ZV_U32 n_cores);
ZV_S32 h264bsdMVCAllocateSwResources(ZV_VOID* dwl, H264Storage* st, ZV_U32 is_high_supported,
                                     ZV_U32 is_high10_supported, ZV_U32 n_cores);

#ifdef __cplusplus
}
#endif

#endif
