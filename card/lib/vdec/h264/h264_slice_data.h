/* H.264 slice data in software (the run-length mode): the slice loop over the slice-group map,
 * the CAVLC macroblock layer and residual blocks, the run-length residual slots and PCM words,
 * the macroblock neighbours, and the slice-group maps. */
#ifndef ZV_VDEC_H264_SLICE_DATA_H
#define ZV_VDEC_H264_SLICE_DATA_H

#include "h264_asic.h"
#include "h264_mb.h"
#include "h264_params.h"
#include "h264_slice_header.h"
#include "h264_stream.h"
#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define H264_RLC_SLOT_WORDS 220u
#define H264_RLC_BLOCK_VALUES 18u

/* The slice bookkeeping and macroblock state of the decoding storage. */
typedef struct {
    ZV_U32 group;
    H264MbStorage* mb;       /* pic_size_in_mbs records */
    ZV_U32 pic_size_in_mbs;
    ZV_U32 pic_width_in_mbs;
    ZV_U32* slice_group_map; /* one group per macroblock, or null for one group */
    ZV_U32 slice_id;
    ZV_U32 num_decoded_mbs;
    ZV_U32 last_intra_mb_addr;
    H264MbLayer* mb_layer;
    const H264Dpb* dpb;
    const H264PicParamSet* pps;
    H264AsicBuff* asic_buff;
} H264SliceDataState;

ZV_U32 h264bsdDecodeSliceData(H264SliceDataState* st, H264Stream* s, const H264SliceHeader* h);
ZV_VOID h264bsdMarkSliceCorrupted(H264SliceDataState* st, ZV_U32 first_mb_in_slice);
ZV_U32 h264bsdDecodeMacroblockLayerCavlc(H264Stream* s, H264MbLayer* l, H264MbStorage* mb, const H264SliceHeader* h);
/* One residual block into its record (header, signs, coefficient words): total_coeff, or
 * 0xFFFFFFFF on a syntax error. nC -1 is the chroma DC table. */
ZV_U32 h264bsdDecodeResidualBlockCavlc(H264Stream* s, ZV_U16* record, ZV_S32 nc, ZV_U32 max_num_coeff);
/* Appends a block record to a slot: 16-bit values two per word, the first in the high half.
 * `end` bounds the slot; values beyond it are dropped and counted. */
ZV_VOID h264PackRlcBlock(const ZV_U16* record, ZV_U32* pending, ZV_U32** out, ZV_U32* count, const ZV_U32* end);
ZV_S32 DetermineNc(const H264MbStorage* mb, ZV_U32 block, const ZV_U8* total_coeff);
ZV_U32 h264bsdDecodeMacroblock(H264SliceDataState* st, ZV_U32 mb_addr, ZV_U32* qp, H264AsicBuff* buff);
ZV_U32 h264bsdNumMbPart(ZV_U32 mb_type);
ZV_U32 h264bsdNumSubMbPart(ZV_U32 sub_mb_type);
ZV_VOID h264bsdInitMbNeighbours(H264MbStorage* mbs, ZV_U32 pic_width_in_mbs, ZV_U32 pic_size_in_mbs);
/* which: 0 A, 1 B, 2 C, 3 D, 4 the macroblock itself; anything else none. */
H264MbStorage* h264bsdGetNeighbourMb(H264MbStorage* mb, ZV_U32 which);
ZV_VOID h264bsdDecodeSliceGroupMap(ZV_U32* map, const H264PicParamSet* pps, ZV_U32 slice_group_change_cycle,
                                   ZV_U32 pic_width_in_mbs, ZV_U32 pic_height_in_mbs);

#ifdef __cplusplus
}
#endif

#endif
