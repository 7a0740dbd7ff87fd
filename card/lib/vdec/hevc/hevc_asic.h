/* HEVC hardware set-up that needs no core: the register image size, the misc buffer layout,
 * the tile table, the tile-column buffer regions, the default compression tables, and the
 * picture-level, POC-distance and reference-list fields of a picture run. */
#ifndef ZV_VDEC_HEVC_ASIC_H
#define ZV_VDEC_HEVC_ASIC_H

#include "hevc_dpb.h"
#include "hevc_syntax.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Words of the core's register image: the whole image the hardware layer moves. */
#define HEVC_REG_WORDS 768

typedef struct {
    ZV_U32 tile_info_offset; /* the tile table inside the misc buffer */
    ZV_U32 misc_size;        /* scaling lists and tile table; the compression tables follow */
} HevcMiscLayout;

typedef struct {
    ZV_U32 r1, r2, r3, r4; /* region offsets inside the tile-column buffer */
    ZV_U32 size;           /* bytes the buffer needs (0: one tile column, no buffer) */
} HevcTileColumnLayout;

/* Hardware cores an instance may use at once. */
#define HEVC_MAX_CORES 2u

/* The buffers the hardware reads beside the stream and the pictures. */
typedef struct {
    DwlLinearBuf* current_image;
    DwlLinearBuf misc[HEVC_MAX_CORES];     /* scaling lists, tile table, default compression tables */
    DwlLinearBuf per_core[HEVC_MAX_CORES]; /* tile-column buffer of each core */
    HevcTileColumnLayout tile_col[HEVC_MAX_CORES];
    ZV_U64 pp_tile_col[HEVC_MAX_CORES][3][3]; /* per core and unit: the unit's three regions */
    DwlLinearBuf* default_dmv;
    DwlLinearBuf* out_pp_buffer[3];
    DwlLinearBuf* dmv_buffer;
    ZV_S32 cb_qp_offset, cr_qp_offset;
    ZV_U32 tile_info_offset, misc_size_offset;
    ZV_U32 cmp_tbl_luma_size, cmp_tbl_chroma_size;
} HevcAsicBuffers;

ZV_VOID HevcGetMiscLayout(ZV_U32 align_log2, HevcMiscLayout* out);
/* Writes the tile count fields (289/291 with the alternative tile fields, else 288/290), field
 * 293 and the (width, height) pairs in CTBs of every tile in raster order; the bytes written,
 * 0 when the table does not fit. */
ZV_U32 HevcWriteTileTable(ZV_U32* regs, ZV_U8* table, ZV_U32 table_size, const HevcSeqParamSet* sps,
                          const HevcPicParamSet* pps, ZV_U32 alt_tile_fields);
ZV_VOID HevcGetTileColumnLayout(const HevcSeqParamSet* sps, const HevcPicParamSet* pps, ZV_U32 use_compressor,
                                ZV_U32 pp_enabled, ZV_U32 enabled_units, HevcTileColumnLayout* out);
/* The reference compressor's default tables of a picture size: the bytes written (luma then
 * chroma, the chroma table at the luma end aligned), 0 when they do not fit. */
ZV_U32 HevcFillDefaultCompressTables(ZV_U8* buf, ZV_U32 size, ZV_U32 width, ZV_U32 height, ZV_U32 bit_depth8,
                                     ZV_U32 mono_chrome, ZV_U32 align_log2);
ZV_VOID HevcSetParamSetRegs(ZV_U32* regs, const HevcSeqParamSet* sps, const HevcPicParamSet* pps,
                            ZV_U32 nal_unit_type);
ZV_VOID HevcSetPocDistanceRegs(ZV_U32* regs, const HevcDpb* dpb, ZV_S32 poc);
ZV_VOID HevcSetRefListRegs(ZV_U32* regs, const HevcDpb* dpb);

#ifdef __cplusplus
}
#endif

#endif
