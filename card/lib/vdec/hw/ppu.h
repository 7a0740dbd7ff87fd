/* Post-processor units: the internal unit record, output picture formats and output buffer
 * sizes. */
#ifndef ZV_VDEC_PPU_H
#define ZV_VDEC_PPU_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_PPU_MAX_UNITS 3u
#define ZV_PPU_SIZE_FAILED 0xffffffffu

typedef struct {
    ZV_U32 enabled, set_by_user, x, y, width, height;
} PpCrop;

typedef struct {
    ZV_U32 enabled, x, y, width, height;
} PpCrop2;

typedef struct {
    ZV_U32 enabled, scale_by_ratio, ratio_x, ratio_y, width, height;
} PpScale;

typedef struct {
    ZV_U64 virtual_address, bus_address;
    ZV_U32 size, reserved;
} PpLinearMem;

/* One unit's internal record; a decoder instance holds three, consecutive. */
typedef struct {
    ZV_U32 ppu_id, enabled;
    ZV_U32 reserved0;
    ZV_U32 tiled_e, rgb, rgb_planar, cr_first;
    ZV_U32 luma_offset, chroma_offset, ext_buffer_size, luma_size, chroma_size;
    ZV_U32 pixel_width, in_pixel_width;
    ZV_U32 shaper_enabled, shaper_no_pad, dec400_enabled, planar, align;
    ZV_U32 fbc_raster_format;
    ZV_U32 ystride, cstride, ystride_auto, cstride_auto;
    ZV_U64 reserved1;
    ZV_U32 pp_buff_size;
    PpCrop crop;
    PpCrop2 crop2;
    PpScale scale;
    ZV_U32 monochrome;
    ZV_U32 pp_out_format;
    ZV_U32 out_p010, out_1010, out_I010, out_L010, out_p012, out_I012, out_be, out_cut_8bits;
    ZV_U32 video_range, range_max, range_min;
    ZV_U32 rgb_format, rgb_stan, rgb_alpha, rgb_depth_adjust;
    ZV_U32 x_taps, y_taps, x_tap_offset, y_tap_offset;
    ZV_U32 up_width, up_height, up_factor_x, up_factor_y;
    ZV_U32 pp_filter, x_filter_param, y_filter_param;
    ZV_U32 afbc_mode, zv_fbc_complevel;
    ZV_U32 fbc_pad_left, fbc_pad_right, fbc_pad_top, fbc_pad_bottom;
    ZV_U32 src_sel_mode, pad_sel, pad_Y, pad_U, pad_V;
    ZV_U32 sub_x, sub_y, chroma_type;
    ZV_U32 x_phase_class, y_phase_class;
    ZV_U32 reserved2;
    PpLinearMem lanczos_mem;
    ZV_U64 lanczos_bus[2], lanczos_x_bus[2], lanczos_y_bus[2];
    ZV_U32 lanczos_stride, lanczos_x_stride, lanczos_y_stride, reserved3;
    ZV_U64 pp_bus_address, out_chroma_bus;
} PpUnitIntConfig;

/* The output picture format code of a unit. */
typedef ZV_U32 PpPictureFormat;

PpPictureFormat TransUnitConfig2Format(const PpUnitIntConfig* int_unit);
/* Total bytes of the output buffer for all enabled units, filling their offsets and sizes;
 * ZV_PPU_SIZE_FAILED on a bad unit. */
ZV_U32 CalcPpUnitBufferSize(PpUnitIntConfig* int_cfg, ZV_U32 no_chroma);
/* Bytes one unit needs alone (offsets relative to its own buffer), or ZV_PPU_SIZE_FAILED. */
ZV_U32 CalcPpNewBufferSize(PpUnitIntConfig* int_unit, ZV_U32 no_chroma);
/* The bytes of the luma and the chroma plane a unit writes for a picture of `height` rows at
 * `stride`: stride x height and half of it, or for a compressing unit the compressed sizes (the
 * chroma plane follows the luma plane's compressed bytes). */
ZV_VOID PpUnitPlaneBytes(const PpUnitIntConfig* u, ZV_U32 stride, ZV_U32 height, ZV_U32* luma, ZV_U32* chroma);

#ifdef __cplusplus
}
#endif

#endif
