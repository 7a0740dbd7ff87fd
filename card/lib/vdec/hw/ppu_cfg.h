/* Post-processor units: the channel's external unit configuration, its conversion into the
 * internal unit records and their checks, and the scaler coefficient buffers. */
#ifndef ZV_VDEC_PPU_CFG_H
#define ZV_VDEC_PPU_CFG_H

#include "dwl.h"
#include "ppu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One unit as the channel configures it; a channel passes three. */
typedef struct {
    ZV_U32 ppu_id, enabled, enOutputMode;
    ZV_U32 tiled_e, rgb, rgb_planar, cr_first;
    ZV_U32 shaper_enabled, shaper_no_pad, dec400_enabled, planar, align;
    ZV_U32 ystride, cstride;
    PpCrop crop;
    PpCrop2 crop2;
    PpScale scale;
    ZV_U32 monochrome;
    ZV_U32 out_p010, out_1010, out_I010, out_L010, out_p012, out_I012, out_be, out_cut_8bits;
    ZV_U32 video_range, range_max, range_min;
    ZV_U32 rgb_format, rgb_stan, rgb_alpha;
    ZV_U32 pp_filter, x_filter_param, y_filter_param;
    ZV_U32 afbc_mode, zv_fbc_complevel;
    ZV_U32 src_sel_mode, pad_sel, pad_Y, pad_U, pad_V;
} PpUnitConfig;

#define PP_CROP_MIN_WIDTH 48u
#define PP_CROP_MIN_HEIGHT 48u

/* Words of DecHwFeatures the post-processor reads; per-unit words are indexed by unit. */
enum {
    DHF_ADDR64 = 61,
    DHF_PP_STRIDE = 67,
    DHF_MAX_PPU_COUNT = 86,
    DHF_PP_SCALER = 87,
    DHF_PP_SUPPORT = 88,
    DHF_PP_MAX_WIDTH = 89,
    DHF_PP_MAX_HEIGHT = 95,
    DHF_PP_LARGE_INPUT_SCALE = 101,
    DHF_DSCALE = 103,
    DHF_USCALE = 109,
    DHF_CROP_ALIGN_SHIFT = 118,
    DHF_P010 = 126,
    DHF_PLANAR = 135,
    DHF_OUT_1010 = 141,
    DHF_CROP2 = 145,
    DHF_RGB_STRIDE_ALIGN = 146,
    DHF_BIG_UPSCALE = 147,
    DHF_TILED_STRIDE_SHIFT = 153,
    DHF_LANCZOS_COEFF_MODE = 155
};

ZV_VOID PpUnitSetIntConfig(PpUnitIntConfig* int_cfg, const PpUnitConfig* ext_cfg, ZV_U32 bit_depth,
                           ZV_U32 tiled_allowed, ZV_U32 mono_stream, ZV_U32 chroma_type);
/* 0 accepted (coefficients built), 1 rejected (logged). */
ZV_U32 CheckPpUnitConfig(const DecHwFeatures* hw, ZV_U32 in_width, ZV_U32 in_height, ZV_U32 interlaced,
                         ZV_U32 bit_depth, PpUnitIntConfig* int_cfg);
ZV_U32 CheckNewPpUnitInfo(const DecHwFeatures* hw, ZV_U32 in_width, ZV_U32 in_height,
                          const PpUnitIntConfig* int_unit, PpUnitConfig* new_ext_unit);
ZV_VOID UpdatePpUnitConfig(const DecHwFeatures* hw, PpUnitIntConfig* int_unit, const PpUnitConfig* new_ext_unit);
/* The least luma and chroma strides the new scale size of `new_ext_unit` needs on the unit, as
 * CheckNewPpUnitInfo computes them before rounding a zero stride up to 256. */
ZV_VOID PpUnitNewStrides(const DecHwFeatures* hw, const PpUnitIntConfig* int_unit, const PpUnitConfig* new_ext_unit,
                         ZV_U32* ystride, ZV_U32* cstride);
ZV_U32 CheckDelogo(const ZV_VOID* reserved, const ZV_VOID* a, const ZV_VOID* b);

/* Coefficient buffer: signed 16-bit entries; the codec cores allocate this many bytes per core. */
#define PP_LANCZOS_BUF_BYTES 2176u
#define PP_LANCZOS_ENTRIES 534u /* entries this layer writes: 0..533 */
#define PP_LANCZOS_X_TABLE 0u
#define PP_LANCZOS_Y_TABLE 256u
#define PP_LANCZOS_X_SUMS 512u
#define PP_LANCZOS_Y_SUMS 528u

ZV_VOID InitPpUnitLanczosData(const ZV_U32* unit_count, ZV_U32 coeff_mode, PpUnitIntConfig* int_cfg);
ZV_VOID ReInitPpUnitLanczosData(ZV_U32 coeff_mode, PpUnitIntConfig* int_unit);
ZV_VOID PPCalcLanczosBoundaryCoeffs(const DecHwFeatures* hw, ZV_U32 field_picture, PpUnitIntConfig* int_cfg);
ZV_VOID PPSetLancozsScaleRegs(ZV_U32* regs, const DecHwFeatures* hw, const PpUnitIntConfig* int_cfg, ZV_U32 core);
ZV_VOID PPSetLancozsMutiCoreScaleRegs(ZV_U32* regs, const DecHwFeatures* hw, const PpUnitIntConfig* int_cfg,
                                      ZV_U32 core);
/* 1 when splitting the picture width at `bounds` keeps the scaler consistent, else 0. */
ZV_U32 PPCheckMutiCoreSupport(const PpUnitIntConfig* unit, ZV_U32 no_bias, ZV_U32 shift, ZV_U32 count,
                              const ZV_U8* bounds);

/* Unit registers of every enabled unit for one picture; grp_codec: group in the low 32 bits,
 * codec id in the high 32 bits (7 H.264, 5 HEVC, 11 JPEG). */
ZV_VOID PPSetRegs(ZV_U32* regs, const DecHwFeatures* hw, PpUnitIntConfig* int_cfg, ZV_U64 base_bus, ZV_U32 reserved,
                  ZV_U32 bottom_field, ZV_U64 grp_codec);
ZV_VOID PPSetFbcRegs(ZV_U32* regs, const DecHwFeatures* hw, const PpUnitIntConfig* int_cfg, ZV_U32 multi_tile);
ZV_VOID PPSplitUpscale(PpUnitIntConfig* int_unit, ZV_U32 field_flag);
ZV_VOID PPSetExtraRegsStub(ZV_VOID);

/* Colour conversion coefficients of RGB output, 14-bit fixed point, by rgb_stan. */
extern const ZV_S32 pp_rgb_coeffs[6][5];

#ifdef __cplusplus
}
#endif

#endif
