/* H.264 hardware buffers and tables: the hardware buffer record of the instance with its
 * allocation, the per-core table buffers (CABAC initialisation values, POC table, scaling
 * lists), the VLC-mode picture registers, the reference list registers, the substitution of
 * missing or damaged references, and the core's enable-bit probe. */
#ifndef ZV_VDEC_H264_ASIC_H
#define ZV_VDEC_H264_ASIC_H

#include "dwl.h"
#include "h264_dpb.h"
#include "h264_mb.h"
#include "h264_params.h"
#include "h264_slice_header.h"
#include "refcache.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Words of the core's register image. */
#define H264_REG_WORDS 768u

#define H264_MEM_TYPE_TABLES 0x203u
#define H264_CABAC_TABLE_BYTES 3680u
#define H264_CABAC_BLOCK_WORDS 230u
#define H264_POC_TABLE_OFFSET 3680u
#define H264_POC_TABLE_ENTRIES 34u
#define H264_SCALING_OFFSET 3816u
#define H264_SCALING_OFFSET_HIGH10 3824u
#define H264_TABLE_BYTES 4040u
#define H264_TABLE_BYTES_HIGH10 4048u
#define H264_MAX_TABLE_CORES 2u
#define H264_REF_SLOTS 16u

/* Error policy bits of `error_flags`. */
#define H264_EC_NEAREST_PICTURE 0x100u
#define H264_EC_FREEZE_UNTIL_I 0x400u
#define H264_EC_MISSING_FIELD 0x20000u

typedef struct {
    DwlLinearBuf mb_ctrl;    /* two control words per macroblock */
    DwlLinearBuf mv;         /* 16 motion-vector slots per macroblock */
    DwlLinearBuf intra_pred; /* two intra-mode words per macroblock */
    DwlLinearBuf rlc_data;   /* 220 residual words per macroblock */
    DwlLinearBuf* out_buffer;
    DwlLinearBuf* pp_out[3];
    DwlLinearBuf* dmv_out;
    DwlLinearBuf tbl[H264_MAX_TABLE_CORES];
    ZV_U64 ref_pic_list[H264_REF_SLOTS];
    ZV_U64 ref_dmv_list[H264_REF_SLOTS];
    ZV_U32 max_ref_frm;
    ZV_U32 filter_disable; /* register field 51 */
    ZV_S32 chroma_qp_index[2];
    ZV_U32 rlc_mb_addr, rlc_not_coded, rlc_word_count;
    ZV_U32 pic_size_in_mbs;
    ZV_U32 whole_pic_concealed;
    ZV_U32 disable_out_writing; /* register field 50 */
    ZV_U32 dmv_enable;
    ZV_U64 sub_ref_address, sub_dmv_address;
} H264AsicBuff;

/* The current picture as the hardware set-up reads it (part of the decoding storage). */
typedef struct {
    H264Dpb* dpb;               /* the working DPB */
    const H264SliceHeader* slice;
    ZV_U32 nal_unit_type;
    ZV_U32 non_idr_flag;        /* nal_unit_type 20 */
    ZV_U32 frame_num_mask;
    ZV_U32 pic_struct;          /* H264_TOP_FIELD, H264_BOTTOM_FIELD, H264_FRAME */
    ZV_S32 poc[2];              /* top and bottom POC of the current picture */
    ZV_U32 pic_number;
    ZV_U64 seq_num;             /* the sequence number of the input the picture starts in */
    ZV_U32 picture_broken;
    ZV_U32 num_err_mbs;
    const DwlLinearBuf* curr_data; /* the current image's buffer */
    ZV_U32 view;
    ZV_U32 no_inter_view;
    ZV_U32 mvc_stream;
} H264AsicPicture;

/* What the hardware set-up reads and writes of the decoder instance. */
typedef struct {
    ZV_U32 group;
    DARUDEDWL* dwl;
    ZV_S32 core_id;
    ZV_U32 n_cores;
    ZV_U32 rlc_mode;
    ZV_U32 base_mode; /* the picture decodes in the base mode: 8-bit layout, decoding mode 0 */
    ZV_U32 high10_mode;
    ZV_U32 ec_enable;
    ZV_U32 ec_policy;
    ZV_U32 error_flags;
    ZV_U32 h264_profile_support; /* 1: baseline-restricted hardware */
    ZV_U32 refcache_enable;
    ZV_U32 ext_mode_regs;
    ZV_U32 out_disable_mode;
    ZV_U32 pp_enabled;
    ZV_U32 b_mc;
    ZV_U32* regs; /* H264_REG_WORDS */
    const H264SeqParamSet* sps;
    const H264PicParamSet* pps;
    ZV_U32 active_pps_id;
    H264AsicPicture pic;
    H264AsicBuff asic_buff;
    RefCacheState refcache;
    ZV_U32 ref_valid_mask;
    ZV_S32 poc_table[H264_POC_TABLE_ENTRIES];
    ZV_U32 ref_missing;
    ZV_U32 intra_frozen;
} H264AsicCtx;

ZV_S32 H264AllocateAsicBuffers(H264AsicCtx* dec, H264AsicBuff* buff, ZV_U32 pic_size_in_mbs);
ZV_VOID H264ReleaseAsicBuffers(DARUDEDWL* dwl, H264AsicBuff* buff);
/* Packs the CABAC initialisation values into the first 3680 bytes of a table buffer. */
ZV_VOID H264PrepareCabacInitTables(DwlLinearBuf* tbl);
/* The (m, n) pair of a context in block 0 (I and SI slices) or 1..3 (cabac_init_idc + 1). */
ZV_VOID H264CabacInitValue(ZV_U32 block, ZV_U32 ctx_idx, ZV_S32* m, ZV_S32* n);
/* The POC table of the current picture: entries 2k, 2k + 1 the POCs of DPB entry k. */
ZV_VOID H264BuildPocTable(const H264AsicCtx* dec, ZV_S32 table[H264_POC_TABLE_ENTRIES]);
/* The scaling lists of a PPS in the table layout (224 bytes). */
ZV_VOID H264WriteScalingLists(const H264PicParamSet* pps, ZV_U8* area);
ZV_VOID H264SetupVlcRegs(H264AsicCtx* dec);
ZV_VOID H264SetRefListRegs(H264AsicCtx* dec);
ZV_VOID H264BuildBRefList(const H264AsicCtx* dec, const ZV_U32* list0, ZV_U32* list1);
ZV_VOID H264BuildFieldBRefList(const H264AsicCtx* dec, const ZV_U32* list0, ZV_U32* list1);
ZV_VOID H264FillMissingRefs(H264AsicCtx* dec);
ZV_U32 H264CoreRunning(const H264AsicCtx* dec);
/* The reference cache's fields for the picture about to run (with the cache enabled). */
ZV_VOID H264RefCacheSetup(H264AsicCtx* dec);
/* The run-length buffers of the record as the control-word writers address them. */
static inline H264RlcWords H264AsicRlcWords(H264AsicBuff* b, ZV_U32 constrained_intra_pred) {
    H264RlcWords w;
    w.mb_ctrl = b ? (ZV_U32*)b->mb_ctrl.virtual_address : 0;
    w.mv = b ? (ZV_U32*)b->mv.virtual_address : 0;
    w.intra_pred = b ? (ZV_U32*)b->intra_pred.virtual_address : 0;
    w.rlc_mb_addr = b ? b->rlc_mb_addr : 0;
    w.constrained_intra_pred = constrained_intra_pred;
    return w;
}
/* Completes the run-length data of a decoded picture: the concealment words (a picture whose
 * macroblocks were all concealed sets field 51 and clears the chroma QP offsets), then the intra
 * mode words, the motion-vector words and the next-macroblock counts. */
ZV_VOID H264PrepareRlcPictureData(H264AsicBuff* buff, const H264MbStorage* mbs, ZV_U32 pic_size_in_mbs,
                                  ZV_U32 num_err_mbs, const H264PicParamSet* pps);

#ifdef __cplusplus
}
#endif

#endif
