/* Macroblock state of the software slice-data path: the per-macroblock record kept for neighbour
 * derivation, the macroblock layer of the one being parsed, and the control, motion-vector and
 * intra mode words the hardware reads in run-length mode. */
#ifndef ZV_VDEC_H264_MB_H
#define ZV_VDEC_H264_MB_H

#include "h264_dpb.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Internal macroblock types. */
#define P_Skip 0u
#define P_L0_16x16 1u
#define P_L0_L0_16x8 2u
#define P_L0_L0_8x16 3u
#define P_8x8 4u
#define P_8x8ref0 5u
#define I_4x4 6u
#define I_16x16_FIRST 7u /* 7..30 in the order of Table 7-11 */
#define I_PCM 31u

/* Prediction modes of a type. */
#define PRED_MODE_INTER 0u
#define PRED_MODE_INTRA4x4 1u
#define PRED_MODE_INTRA16x16 2u

typedef struct {
    ZV_S16 hor, ver;
} H264Mv;

typedef struct H264MbStorage {
    ZV_U32 mb_type;
    ZV_U32 first_mb_type;
    ZV_U32 slice_id;
    ZV_U32 qp_y;
    ZV_U8 total_coeff[24];
    ZV_U8 intra4x4_pred_mode[16];
    ZV_U8 first_intra4x4_pred_mode[16];
    ZV_U8 ref_idx_l0[4];
    ZV_U8 ref_pic_index[4];
    H264Mv mv[16];
    ZV_U32 decoded;
    struct H264MbStorage* mb_a;
    struct H264MbStorage* mb_b;
    struct H264MbStorage* mb_c;
    struct H264MbStorage* mb_d;
} H264MbStorage;

typedef struct {
    ZV_S32 filter_offset_a;
    ZV_S32 filter_offset_b;
    ZV_U32 disable_deblocking_filter_idc;
    ZV_U32 mb_type;
    ZV_U32 coded_block_pattern;
    ZV_S32 mb_qp_delta;
    ZV_U32 prev_intra4x4_pred_mode_flag[16];
    ZV_U32 rem_intra4x4_pred_mode[16];
    ZV_U32 intra_chroma_pred_mode;
    ZV_U32 sub_mb_type[4];
    /* residual blocks in their run-length form; PCM samples overlay the start */
    union {
        struct {
            ZV_U16 luma[16][18];
            ZV_U16 chroma_ac[8][18]; /* four Cb, four Cr */
            ZV_U16 dc16[18];
            ZV_U16 chroma_dc[2][6];
        } rlc;
        ZV_U8 pcm[384];
    } residual;
    ZV_U8 total_coeff[24];
    ZV_U8 dc_total_coeff, cb_dc_total_coeff, cr_dc_total_coeff;
} H264MbLayer;

/* The run-length mode buffers of the hardware buffer record: two control words, sixteen
 * motion-vector words and two intra mode words per macroblock. */
typedef struct {
    ZV_U32* mb_ctrl;
    ZV_U32* mv;
    ZV_U32* intra_pred;
    ZV_U32 rlc_mb_addr; /* the macroblock whose control words are written */
    ZV_U32 constrained_intra_pred;
} H264RlcWords;

/* Neighbours. */
ZV_U32 h264bsdMbPartPredMode(ZV_U32 mb_type);
ZV_U32 h264bsdPredModeIntra16x16(ZV_U32 mb_type);
ZV_U32 h264bsdIsNeighbourAvailable(const H264MbStorage* mb, const H264MbStorage* neighbour);
/* The neighbour of 4x4 block i: its macroblock (null when outside) and its block index there. */
typedef struct {
    const H264MbStorage* mb;
    ZV_U32 index;
} H264Neighbour4x4;
H264Neighbour4x4 h264bsdNeighbour4x4BlockA(const H264MbStorage* mb, ZV_U32 i);
H264Neighbour4x4 h264bsdNeighbour4x4BlockB(const H264MbStorage* mb, ZV_U32 i);
H264Neighbour4x4 h264bsdNeighbour4x4BlockD(const H264MbStorage* mb, ZV_U32 i);

/* Control words of intra and inter macroblocks. */
ZV_U32 CheckIntraChromaPrediction(ZV_U32 mode, ZV_U32 a, ZV_U32 b, ZV_U32 d);
ZV_U32 Intra16x16Prediction(H264MbStorage* mb, const H264MbLayer* layer, ZV_U32 constrained_intra_pred,
                            H264RlcWords* words);
ZV_U32 H264ResolvePartitionRefs(H264MbStorage* mb, const H264Dpb* dpb);
ZV_U32 PrepareInterPrediction(H264MbStorage* mb, const H264MbLayer* layer, const H264Dpb* dpb, H264RlcWords* words);

/* Picture-level completion of the words. */
ZV_VOID H264PrepareIntraModeData(const H264MbStorage* mbs, ZV_U32 pic_size_in_mbs, ZV_U32 wholly_concealed,
                              H264RlcWords* words);
ZV_VOID H264PrepareMvData(const H264MbStorage* mbs, ZV_U32 pic_size_in_mbs, ZV_U32 wholly_concealed,
                          H264RlcWords* words);
ZV_VOID H264PrepareRlcCount(ZV_U32 pic_size_in_mbs, ZV_U32 wholly_concealed, H264RlcWords* words);

#ifdef __cplusplus
}
#endif

#endif
