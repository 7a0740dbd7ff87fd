// Post-processor unit configuration: conversion of the channel's unit records and their checks
// against the hardware's features.
#include <cstdint>

#include "ppu_cfg.h"
#include "vdec_log.h"

namespace {

// Features that differ per unit sit in consecutive words, so unit 2 reads the word two places
// after the base index. For features common to all units the default of 0 applies.
ZV_U32 feat(const DecHwFeatures* hw, ZV_U32 word, ZV_U32 unit = 0) { return hw->word[word + unit]; }

// Uses division, so a need not be a power of two; 0 means no alignment. Example: 1921 aligned to
// 64 is 31 * 64 = 1984.
uint64_t align_up(uint64_t v, uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

// out_1010 is left out on purpose of this test, because the format choice and the stride
// calculation treat that packing as a case of its own.
bool ten_bit(const PpUnitIntConfig& u) { return u.out_p010 || u.out_I010 || u.out_L010; }
bool twelve_bit(const PpUnitIntConfig& u) { return u.out_p012 || u.out_I012; }
bool is_rgb(const PpUnitIntConfig& u) { return u.rgb || u.rgb_planar; }

void clear_depth(PpUnitIntConfig& u) {
    u.out_p010 = u.out_1010 = u.out_I010 = u.out_L010 = u.out_p012 = u.out_I012 = 0;
}

// Internal RGB code of an external rgb_format; false for a format without one.
bool rgb_code(ZV_U32 fmt, bool rgb, bool planar, ZV_U32& code) {
    // The first four codes come in pairs that swap between packed and planar output: format 84 is
    // 0 when packed and 1 when planar, and 86 is the reverse. Formats 91 to 96 become 4 to 9
    // either way.
    switch (fmt) {
        case 84: code = rgb ? (planar ? 1 : 0) : 1; return true;
        case 86: code = rgb ? (planar ? 0 : 1) : 0; return true;
        case 88: code = rgb ? (planar ? 3 : 2) : 3; return true;
        case 90: code = rgb ? (planar ? 2 : 3) : 2; return true;
        case 91: case 92: case 93: case 94: case 95: case 96: code = fmt - 87; return true;
        default: return false;
    }
}

// Copies the external record, then settles dependent values in a fixed order: the depth flags
// first, then the output format derived from them, then the pixel width. Moving a later step
// forward would make it read flags that are not final. Fields not assigned here keep their former
// value.
void convert_unit(PpUnitIntConfig& u, const PpUnitConfig& e, ZV_U32 bit_depth, ZV_U32 tiled_allowed,
                  ZV_U32 mono_stream, ZV_U32 chroma_type) {
    u.ppu_id = e.ppu_id;
    u.enabled = e.enabled;
    u.tiled_e = e.tiled_e;
    u.rgb = e.rgb;
    u.rgb_planar = e.rgb_planar;
    u.cr_first = e.cr_first;
    u.shaper_enabled = e.shaper_enabled;
    u.shaper_no_pad = e.shaper_no_pad;
    u.dec400_enabled = e.dec400_enabled;
    u.planar = e.planar;
    u.align = e.align;
    u.ystride = e.ystride;
    u.cstride = e.cstride;
    u.crop = e.crop;
    u.crop2 = e.crop2;
    u.scale = e.scale;
    u.monochrome = e.monochrome;
    u.out_p010 = e.out_p010;
    u.out_1010 = e.out_1010;
    u.out_I010 = e.out_I010;
    u.out_L010 = e.out_L010;
    u.out_p012 = e.out_p012;
    u.out_I012 = e.out_I012;
    u.out_cut_8bits = e.out_cut_8bits;
    u.video_range = e.video_range;
    u.afbc_mode = e.afbc_mode;
    u.zv_fbc_complevel = e.zv_fbc_complevel;
    u.src_sel_mode = e.src_sel_mode;
    u.pad_sel = e.pad_sel;
    u.pad_Y = e.pad_Y;
    u.pad_U = e.pad_U;
    u.pad_V = e.pad_V;
    u.chroma_type = chroma_type;

    if (u.rgb || u.rgb_planar) {
        // Starts from the current code, so an unknown external format leaves rgb_format unchanged
        // after the assert.
        ZV_U32 code = u.rgb_format;
        if (rgb_code(e.rgb_format, u.rgb != 0, u.rgb_planar != 0, code)) u.rgb_format = code;
        else VLOG_ASSERT();
        u.rgb_stan = e.rgb_stan;
        u.rgb_alpha = e.rgb_alpha;
        const bool eight = bit_depth == 8;
        // Full range uses all sample values. Otherwise the usual limited luma range applies: 16 to
        // 235 for 8 bits, and four times that, 64 to 940, for the other depths.
        if (u.video_range == 1) {
            u.range_max = eight ? 255 : 1023;
            u.range_min = 0;
        } else {
            u.range_max = eight ? 235 : 940;
            u.range_min = eight ? 16 : 64;
        }
    }

    // Only filter 1 takes its parameters from the caller. Filters 3 to 6 get fixed ones, and 0, 2,
    // 7 and 8 leave the parameters as they were.
    switch (e.pp_filter) {
        case 0: case 2: case 7: case 8: u.pp_filter = e.pp_filter; break;
        case 1:
            u.pp_filter = 1;
            u.x_filter_param = e.x_filter_param;
            u.y_filter_param = e.y_filter_param;
            break;
        case 3: case 6: u.pp_filter = e.pp_filter; u.x_filter_param = u.y_filter_param = 1; break;
        case 4: u.pp_filter = 4; u.x_filter_param = u.y_filter_param = 2; break;
        case 5: u.pp_filter = 5; u.x_filter_param = 4; u.y_filter_param = 3; break;
        default: VLOG_ASSERT(); break;
    }

    // Type 1 halves chroma in both directions (4:2:0), type 2 only horizontally (4:2:2); anything
    // else counts as not subsampled.
    if (chroma_type == 1) u.sub_x = u.sub_y = 2;
    else if (chroma_type == 2) u.sub_x = 2, u.sub_y = 1;
    else u.sub_x = u.sub_y = 1;

    // Must come before the depth clean-up below, which may take the flag back when the output is
    // cut to 8 bits or is RGB.
    if (chroma_type == 2 && bit_depth > 8) u.out_1010 = 1;
    // Makes the depth flags agree with the stream. Streams of up to 8 bits need none. Tiled output
    // keeps the full depth and gets a default flag if the caller set none, for instance out_p010
    // for 10 bits. Raster output cut to 8 bits loses its deep flags.
    if (bit_depth <= 8) {
        clear_depth(u);
        u.out_cut_8bits = 0;
    } else if (e.tiled_e) {
        if (bit_depth == 10 && !ten_bit(u)) u.out_p010 = 1;
        if (bit_depth == 12 && !twelve_bit(u)) u.out_p012 = 1;
        u.out_cut_8bits = 0;
    } else if (u.out_cut_8bits) {
        clear_depth(u);
    }
    if (is_rgb(u)) {
        clear_depth(u);
        u.out_cut_8bits = 0;
        if (u.rgb_format > 3) u.rgb_planar = 0;
    }

    const bool tiled10 = e.tiled_e && bit_depth == 10;
    // The first match wins, so the order is the priority: RGB, monochrome, planar, 10-10-10
    // packing, 4:2:2, then the depth variants of semi-planar output. A plain 8-bit 4:2:0 unit
    // falls through to 0, and with planar set it stops at 7.
    if (is_rgb(u)) u.pp_out_format = 11;
    else if (mono_stream || u.monochrome) {
        // A monochrome stream marks the unit as well, so the stride calculation and the planar
        // check later see it as monochrome.
        u.monochrome = 1;
        u.pp_out_format = (ten_bit(u) || tiled10) ? 5 : u.out_cut_8bits ? 6 : 4;
    } else if (u.planar) u.pp_out_format = ten_bit(u) ? 8 : twelve_bit(u) ? 16 : u.out_cut_8bits ? 9 : 7;
    else if (u.out_1010) u.pp_out_format = 10;
    else if (u.sub_x == 2 && u.sub_y == 1) u.pp_out_format = bit_depth > 8 ? 12 : 13;
    else if (ten_bit(u) || tiled10) u.pp_out_format = 1;
    else if (u.out_cut_8bits) u.pp_out_format = 3;
    else if (twelve_bit(u)) u.pp_out_format = 15;
    else u.pp_out_format = 0;

    // Cleared only now because the choices above depend on the tiled request as the caller made
    // it.
    if (!tiled_allowed) u.tiled_e = 0;
    u.pixel_width = u.out_cut_8bits ? 8 : bit_depth;
    u.in_pixel_width = bit_depth;

    if (is_rgb(u)) {
        const ZV_U32 c = u.rgb_format;
        const bool adjust = bit_depth > 8 && (c == 0 || c == 1 || c == 4 || c == 5 || c == 8 || c == 9);
        u.rgb_depth_adjust = adjust ? 0x3Fu : 0;  // three 2-bit values, 3 each
    }
}

struct strides {
    uint64_t y = 0, c = 0;
};

// The strides a unit needs for an output of w pixels (sw the scale width); `rgb_rows` false
// gives RGB units the semi-planar rows (the changed-output check).
strides compute_strides(const DecHwFeatures* hw, const PpUnitIntConfig& u, uint64_t w, uint64_t sw, bool rgb_rows) {
    strides s;
    // The raster layouts of the 10- and 12-bit depth flags hold each sample in a 16-bit word.
    const bool words = !u.rgb && !u.rgb_planar && (ten_bit(u) || twelve_bit(u));
    // Raster samples with a 10- or 12-bit depth flag take 16 bits, so 1920 samples need 3840
    // bytes. Without such a flag, 10-bit samples are counted tightly packed, 2400 bytes.
    const uint64_t pw = u.afbc_mode == 0 && words ? 16 : u.pixel_width;
    const uint32_t shift = u.align % 32;
    // The same alignment in two units: A in bits for alA, B in bytes. With align 7, A is 1024 bits
    // and B is 128 bytes. alA rounds a bit count up to A and returns bytes.
    const uint64_t A = 8ull << shift, B = 1ull << shift;
    const uint64_t pads = static_cast<uint64_t>(u.fbc_pad_left) + u.fbc_pad_right;
    auto alA = [&](uint64_t bits) { return align_up(bits, A) / 8; };
    const bool rgb_align = feat(hw, DHF_RGB_STRIDE_ALIGN) != 0;
    if (u.out_1010) {
        // Three samples share one 32-bit word, rounded up to whole words: 1920 samples make 640
        // words, or 2560 bytes before alignment. The row length comes from the scale width, not
        // from w.
        const uint64_t n = (sw + 2) / 3;
        s.y = align_up(4 * n, B);
        s.c = u.sub_x == 1 ? align_up(8 * n, B) : s.y;
    } else if (u.afbc_mode == 0) {
        if (rgb_rows && u.rgb && u.rgb_format <= 3) {
            // Packed RGB with codes 0 to 3 stores three components per pixel, so 1920 pixels at 8
            // bits need 5760 bytes. The higher codes below take 32 bits per pixel.
            s.y = rgb_align ? alA(3 * w * pw) : 3 * w * pw / 8;
            s.c = s.y;
        } else if (rgb_rows && u.rgb) {
            s.y = rgb_align ? alA(32 * w) : 4 * w;
            s.c = s.y;
        } else if (rgb_rows && u.rgb_planar) {
            s.y = rgb_align ? alA(w * pw) : w * pw / 8;
            s.c = s.y;
        } else if (u.monochrome) {
            s.y = s.c = alA(w * pw);
        } else if (u.planar) {
            s.y = alA(w * pw);
            // Each chroma plane has its own rows: w / 2 samples when chroma is halved
            // horizontally, w when it is not. At 8 bits and w = 1920 that is 960 or 1920 bytes
            // before alignment.
            s.c = alA(((u.sub_x == 1 ? 2 * w : w) / 2) * pw);
        } else {
            s.y = alA(w * pw);
            // Both chroma components share a row. At half horizontal resolution they add up to the
            // luma length; at full resolution the row is twice as long.
            s.c = u.sub_x == 1 ? alA(2 * w * pw) : s.y;
        }
    } else if (u.afbc_mode == 1) {
        const uint64_t b = pw <= 8 ? 8 : 10;
        const uint64_t N = (sw + pads) * b;
        s.y = alA(8 * N);
        s.c = alA(4 * N);
    } else if (u.afbc_mode == 2) {
        s.y = static_cast<uint64_t>(static_cast<double>((sw + pads) * pw / 8) * 16 * 1.5);
        s.c = s.y;
    } else if (u.afbc_mode == 3) {
        // The aligned bit count is divided by 16, not 8, so the result is half of a raster row:
        // 1920 pixels at 8 bits are 15360 bits and give 960. Tiled units land here, because
        // check_unit sets mode 3 for them.
        s.y = s.c = align_up(w * pw, A) / 16;
    } else {
        s.y = s.c = alA(align_up(sw, 256) * pw * 2);
    }
    return s;
}

// The final stride value must fit in 16 bits. Tiled and compressed strides are shifted down first:
// with a feature shift of 4, strides up to 1048575 pass.
bool over_limit(const DecHwFeatures* hw, const PpUnitIntConfig& u, uint64_t stride) {
    const ZV_U32 sh = (u.tiled_e || u.afbc_mode) ? feat(hw, DHF_TILED_STRIDE_SHIFT) % 64 : 0;
    return (stride >> sh) > 65535;
}

// Completes and checks the strides of a unit (check step 6).
bool check_strides(const DecHwFeatures* hw, PpUnitIntConfig& u) {
    // The second crop, when enabled, decides how many pixels are written per row; otherwise it is
    // the scaled width. Scale defaults must therefore be filled in before this runs.
    const uint64_t w = u.crop2.enabled ? u.crop2.width : u.scale.width;
    const strides s = compute_strides(hw, u, w, u.scale.width, true);
    // A zero stride is replaced by the minimum, and the auto mark records that it was computed. A
    // later check then calculates it afresh instead of comparing an old value with a new picture
    // size. A stride given by the caller is kept and only has to be large enough.
    if (u.ystride == 0 || u.ystride_auto) {
        if (over_limit(hw, u, s.y)) {
            VLOG_CR("Too large Y stride.\n");
            return false;
        }
        u.ystride = static_cast<ZV_U32>(s.y);
        u.ystride_auto = 1;
    } else if (u.ystride < s.y) {
        VLOG_CR("ppu_cfg->ystride:%d < ystride:%d, ppu_id:%d", static_cast<int>(u.ystride), static_cast<int>(s.y),
                static_cast<int>(u.ppu_id));
        return false;
    }
    if (u.cstride == 0 || u.cstride_auto) {
        if (over_limit(hw, u, s.c)) {
            VLOG_CR("Too large C stride.\n");
            return false;
        }
        u.cstride = static_cast<ZV_U32>(s.c);
        u.cstride_auto = 1;
    } else if (u.cstride < s.c) {
        VLOG_CR("ppu_cfg->cstride:%d < cstride:%d", static_cast<int>(u.cstride), static_cast<int>(s.c));
        return false;
    }
    return true;
}

#define D(v) static_cast<int>(v)

// Completes and checks one unit in place, with n as its index for the per-unit features. The order
// matters: crop defaults come from the picture, scale defaults from the crop, and strides from the
// scale. The first violation ends the check, so after a false result the record may already hold
// some defaults.
bool check_unit(const DecHwFeatures* hw, ZV_U32 in_w, ZV_U32 in_h, ZV_U32 interlaced, ZV_U32 bit_depth,
                PpUnitIntConfig& u, ZV_U32 n) {
    if (u.tiled_e) {
        // Set before the stride calculation, which chooses its formula by afbc_mode.
        u.afbc_mode = 3;
        VLOG_INFO("ppu_id:%d, ->zv_fbc_complevel:%d, ->afbc_mode:%d\n", D(u.ppu_id), D(u.zv_fbc_complevel),
                  D(u.afbc_mode));
    }
    if (u.out_1010 && !feat(hw, DHF_OUT_1010)) {
        VLOG_CR("101010 output is not supuported. ppu_id:%d\n", D(u.ppu_id));
        return false;
    }
    if (ten_bit(u) && !feat(hw, DHF_P010)) {
        VLOG_CR("P010 output is not supuported. ppu_id:%d\n", D(u.ppu_id));
        return false;
    }
    if (u.crop2.enabled && !feat(hw, DHF_CROP2)) {
        VLOG_CR("second crop  is not supuported. ppu_id:%d\n", D(u.ppu_id));
        return false;
    }
    if (u.planar) {
        if (!feat(hw, DHF_PLANAR, n)) {
            VLOG_CR("planar is not supuported. ppu_id:%d\n", D(u.ppu_id));
            return false;
        }
        // A monochrome picture has no chroma to split into planes. Hardware without planar support
        // has already refused the unit by this point.
        if (u.monochrome) u.planar = 0;
    }
    // Default crop and scale.
    if (u.crop.width == 0 || u.crop.height == 0 || !u.crop.enabled) {
        u.crop.enabled = 1;
        u.crop.set_by_user = 0;
        u.crop.x = u.crop.y = 0;
        u.crop.width = in_w;
        u.crop.height = in_h;
    }
    if (u.scale.width == 0 || u.scale.height == 0) u.scale.enabled = 0;
    // Ratios count only when no explicit size is given. The result is rounded down to even
    // numbers: a crop width of 1926 with ratio 4 gives 481, stored as 480.
    if (u.scale.ratio_x && u.scale.ratio_y && u.scale.width == 0 && u.scale.height == 0) {
        u.scale.enabled = 1;
        u.scale.width = (u.crop.width / u.scale.ratio_x) & ~1u;
        u.scale.height = (u.crop.height / u.scale.ratio_y) & ~1u;
    }
    // No usable scale means one to one, so the output takes the crop size.
    if (!u.scale.enabled) {
        u.scale.enabled = 1;
        u.scale.scale_by_ratio = 1;
        u.scale.ratio_x = u.scale.ratio_y = 1;
        u.scale.width = u.crop.width;
        u.scale.height = u.crop.height;
    }
    // A larger scale is reduced to the crop with a warning, not refused. It has to happen before
    // check_strides so that the strides match the width really used.
    if (u.scale.width > u.crop.width) {
        VLOG_WARN("ppu_cfg->scale.width:%d  > ppu_cfg->crop.width:%d, use ppu_cfg->crop.width\n", D(u.scale.width),
                  D(u.crop.width));
        u.scale.width = u.crop.width;
    }
    if (u.scale.height > u.crop.height) {
        VLOG_WARN("ppu_cfg->scale.height:%d  > ppu_cfg->crop.height:%d, use ppu_cfg->crop.height\n",
                  D(u.scale.height), D(u.crop.height));
        u.scale.height = u.crop.height;
    }
    // The tiled flag and mode 3 have to appear together; this and the next test refuse either one
    // alone.
    if (!u.tiled_e && u.afbc_mode == 3) {
        VLOG_CR("ZENVRA VK460 UNSUPPORT! ppu_cfg->tiled_e if afbc_mode == TILED128x2, ppu_id:%d\n", D(u.ppu_id));
        return false;
    }
    if (u.tiled_e && u.afbc_mode != 3) {
        VLOG_CR("ZENVRA VK460 UNSUPPORT! afbc_mode:%d != TILED128x2, ppu_id:%d\n", D(u.afbc_mode), D(u.ppu_id));
        return false;
    }
    if (!check_strides(hw, u)) return false;
    if (u.dec400_enabled) {
        VLOG_CR("ZENVRA VK460 UNSUPPORT ppu_cfg->dec400_enabled:%d", D(u.dec400_enabled));
        return false;
    }
    if (bit_depth < 12 && twelve_bit(u)) {
        VLOG_CR("Illegal parameters: 12bit output is not supported for less 12 bit stream. ppu_id:%d\n", D(u.ppu_id));
        return false;
    }
    // A 12-bit stream needs out_p012 or out_I012. Conversion clears both for RGB and for raster
    // output cut to 8 bits, so these combinations are refused here.
    if (bit_depth == 12 && !twelve_bit(u)) {
        VLOG_CR("Illegal parameters: now 12bit stream only can output 16bit. ppu_id:%d\n", D(u.ppu_id));
        return false;
    }
    if (is_rgb(u)) {
        const ZV_U32 c = u.rgb_format;
        // Codes 2, 3, 6 and 7 are refused for 8-bit streams, and codes 4 to 9 exist only without
        // the planar flag.
        if ((bit_depth == 8 && (c == 2 || c == 3 || c == 6 || c == 7)) || (u.rgb_planar && c >= 4 && c <= 9)) {
            VLOG_CR("Illegal RGB parameters. ppu_id:%d\n", D(u.ppu_id));
            return false;
        }
    }
    const ZV_U32 shift = feat(hw, DHF_CROP_ALIGN_SHIFT) % 32;
    const ZV_U32 amask = (1u << shift) - 1;
    const PpCrop& c = u.crop;
    // OR-ing the four values tests them all at once: with shift 1 the mask is 1, and a single odd
    // value leaves the low bit set.
    if ((c.x | c.y | c.width | c.height) & amask) {
        VLOG_CR("Illegal cropping parameters. x:%d, y:%d, width:%d, height:%d, crop_align:%d\n", D(c.x), D(c.y),
                D(c.width), D(c.height), D(amask));
        return false;
    }
    // The minimum size does not apply in a direction where the crop covers the full picture, so
    // very small streams can still be output uncropped.
    if ((c.width < PP_CROP_MIN_WIDTH && c.width != in_w) || (c.height < PP_CROP_MIN_HEIGHT && c.height != in_h)) {
        VLOG_CR("Illegal cropping parameters. width:%d, PP_CROP_MIN_WIDTH:%d, in_width:%d, height:%d, "
                "PP_CROP_MIN_HEIGHT:%d, in_height:%d, \n",
                D(c.width), D(PP_CROP_MIN_WIDTH), D(in_w), D(c.height), D(PP_CROP_MIN_HEIGHT), D(in_h));
        return false;
    }
    // The sums are made in 64 bits because a 32-bit sum could wrap: x = 0xFFFFFFF0 plus width 0x20
    // would come out as 0x10 and pass.
    if (static_cast<uint64_t>(c.x) + c.width > in_w || static_cast<uint64_t>(c.y) + c.height > in_h) {
        VLOG_CR("Illegal cropping parameters. x:%d, width:%d, in_width:%d, y:%d, height:%d, in_height:%d\n", D(c.x),
                D(c.width), D(in_w), D(c.y), D(c.height), D(in_h));
        return false;
    }
    const PpCrop2& c2 = u.crop2;
    // Alignment and the bounds below are tested even when crop2 is disabled, so an unused crop2
    // must hold zeros or valid values.
    if ((c2.x | c2.y | c2.width | c2.height) & amask) {
        VLOG_CR("Illegal crop2 parameters. x:%d, y:%d, width:%d, height:%d, crop_align:%d\n", D(c2.x), D(c2.y),
                D(c2.width), D(c2.height), D(amask));
        return false;
    }
    if (c2.enabled && (c2.width < PP_CROP_MIN_WIDTH || c2.height < PP_CROP_MIN_HEIGHT)) {
        VLOG_CR("Illegal crop2 parameters. width:%d, PP_CROP_MIN_WIDTH:%d, height:%d, PP_CROP_MIN_HEIGHT:%d, \n",
                D(c2.width), D(PP_CROP_MIN_WIDTH), D(c2.height), D(PP_CROP_MIN_HEIGHT));
        return false;
    }
    // The second crop is taken from the scaled picture, so the scale size is its limit, not the
    // input size.
    if (static_cast<uint64_t>(c2.x) + c2.width > u.scale.width ||
        static_cast<uint64_t>(c2.y) + c2.height > u.scale.height) {
        VLOG_CR("Illegal crop2 parameters. x:%d, width:%d, scale.width:%d,  y:%d, height:%d, scale.height:%d\n",
                D(c2.x), D(c2.width), D(u.scale.width), D(c2.y), D(c2.height), D(u.scale.height));
        return false;
    }
    const uint64_t cw = c.width, ch = c.height, sw = u.scale.width, sh = u.scale.height;
    const uint64_t max_w = feat(hw, DHF_PP_MAX_WIDTH, n), max_h = feat(hw, DHF_PP_MAX_HEIGHT, n);
    const bool up = sw > cw || sh > ch;
    bool filter_test = true;
    // An input crop above the unit's maximum size may only pass through unscaled, unless the
    // large-input feature is present. With that feature, the scaling limits in the other branch
    // and the filter test are skipped.
    if (cw > max_w || ch > max_h) {
        if (!feat(hw, DHF_PP_LARGE_INPUT_SCALE)) {
            if (cw != sw || ch != sh) {
                VLOG_CR("Illegal scaling output parameters:\nHW DOESN'T support scaling when scaling input size "
                        "greater than the maximum output size.\n");
                return false;
            }
            filter_test = false;
        }
    } else {
        if (sw == 0 || sh == 0) {
            VLOG_CR("Illegal scaling output parameters.\n");
            return false;
        }
        if (up && !feat(hw, DHF_USCALE, n)) {
            VLOG_CR("Illegal scaling output parameters. ->uscale_support[%d]:%d ->scale.width:%d, ->crop.width:%d, "
                    "->scale.height:%d, ->crop.height:%d \n",
                    D(n), D(feat(hw, DHF_USCALE, n)), D(sw), D(cw), D(sh), D(ch));
            return false;
        }
        if (!feat(hw, DHF_DSCALE, n)) {
            if (sw < cw) {
                VLOG_CR("Illegal scaling output parameters. ppu_id:%d, ->scale.width:%d, ->crop.width:%d\n",
                        D(u.ppu_id), D(sw), D(cw));
                return false;
            }
            if (sh < ch) {
                VLOG_CR("Illegal scaling output parameters. ppu_id:%d, ->scale.height:%d, ->crop.height:%d\n",
                        D(u.ppu_id), D(sh), D(ch));
                return false;
            }
        }
        if (!feat(hw, DHF_BIG_UPSCALE, n)) {
            // Without the big-upscale feature the limit is three times the crop or the unit's
            // maximum, whichever is smaller: a crop of 640 with a maximum of 4096 allows 1920.
            if (sw > (max_w < 3 * cw ? max_w : 3 * cw)) {
                VLOG_CR("Illegal scaling output parameters. ppu_id:%d\n", D(u.ppu_id));
                return false;
            }
            if (sh > (max_h < 3 * ch ? max_h : 3 * ch)) {
                VLOG_CR("Illegal scaling output parameters.\n");
                return false;
            }
        }
        // Interlaced output needs a height divisible by 4, so that each of the two fields keeps an
        // even number of rows.
        if ((sw & 1) || sh % (interlaced ? 4 : 2)) {
            VLOG_CR("Illegal scaling output parameters.\n");
            return false;
        }
    }
    if (filter_test && up && (u.pp_filter == 0 || u.pp_filter == 5 || u.pp_filter == 6)) {
        VLOG_CR("Illegal filter type:\nthe filter type can not support upscale.\n");
        return false;
    }
    if (sw == 0 || sh == 0) {  // a crop of a zero-sized picture: no ratio to compute
        VLOG_CR("Illegal scaling output parameters.\n");
        return false;
    }
    // The ratio is rounded 16.16 fixed point and must stay below 24 bits, which means below 256 to
    // 1. Example: 1920 to 960 gives 131072, which is 2 * 65536.
    if ((cw * 65536 + sw / 2) / sw >= (1u << 24) || (ch * 65536 + sh / 2) / sh >= (1u << 24)) {
        VLOG_CR("too large DS ratio due the regster defined as 24 bits\n");
        return false;
    }
    // Tiled output has limits of its own: a compression level from 1 to 7 at 8 bits or 1 to 9 at
    // 10 bits, and no other pixel width. A 12-bit tiled unit gets past the earlier depth tests and
    // is refused here.
    if (u.tiled_e) {
        if (u.zv_fbc_complevel == 0) {
            VLOG_CR("ZENVRA VK460 UNSUPPORT! zv_fbc_complevel:%d\n", D(u.zv_fbc_complevel));
            return false;
        }
        if (u.pixel_width == 8 || u.pixel_width == 10) {
            if (u.zv_fbc_complevel > (u.pixel_width == 8 ? 7u : 9u)) {
                VLOG_CR("ZENVRA VK460 UNSUPPORT! zv_fbc_complevel:%d pixel_width:%d\n", D(u.zv_fbc_complevel),
                        D(u.pixel_width));
                return false;
            }
        } else {
            VLOG_CR("ZENVRA VK460 UNSUPPORT! pixel_width:%d\n", D(u.pixel_width));
            return false;
        }
        if (sh & 1) {
            VLOG_CR("FBC TILED128x2, scale.height:%d must align to 2.\n", D(sh));
            return false;
        }
        if ((c.x | c.y | c.width | c.height | c2.x | c2.y | c2.width | c2.height) & 1) {
            VLOG_CR("FBC TILED128x2 cropping must align to 2.\n");
            return false;
        }
        // Stricter than the general height rule, which lets progressive output through with any
        // even height.
        if (sh % 4) {
            VLOG_CR("TILED128x2, height must align to 4.\n");
            return false;
        }
        if (sw > max_w) {
            VLOG_CR("HW limit: TILED4x4 output size can't be bigger than PP max size.\n");
            return false;
        }
    }
    if (sw > 3 * cw || sh > 3 * ch || (u.rgb && (u.rgb_format == 8 || u.rgb_format == 9))) u.shaper_enabled = 0;
    return true;
}

}  // namespace

// Converts three units whether enabled or not, so both arrays must have ZV_PPU_MAX_UNITS entries.
// Nothing is validated against the hardware here; CheckPpUnitConfig does that on the converted
// records.
ZV_VOID PpUnitSetIntConfig(PpUnitIntConfig* int_cfg, const PpUnitConfig* ext_cfg, ZV_U32 bit_depth,
                           ZV_U32 tiled_allowed, ZV_U32 mono_stream, ZV_U32 chroma_type) {
    if (!int_cfg || !ext_cfg) return;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i)
        convert_unit(int_cfg[i], ext_cfg[i], bit_depth, tiled_allowed, mono_stream, chroma_type);
}

// Returns 0 when every enabled unit passes and 1 at the first that fails, leaving the later units
// unchecked. The records are changed on the way, as defaults and strides are filled in.
ZV_U32 CheckPpUnitConfig(const DecHwFeatures* hw, ZV_U32 in_width, ZV_U32 in_height, ZV_U32 interlaced,
                         ZV_U32 bit_depth, PpUnitIntConfig* int_cfg) {
    // A picture of zero by zero has no size to check against yet, so this succeeds and leaves the
    // records untouched.
    if (in_width == 0 && in_height == 0) return 0;
    if (!hw || !int_cfg) {
        VLOG_ASSERT();
        return 1;
    }
    const ZV_U32 count = feat(hw, DHF_MAX_PPU_COUNT);
    bool any = false;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        // Units beyond what the hardware has are switched off without an error, but at least one
        // enabled unit must remain.
        if (i >= count) int_cfg[i].enabled = 0;
        any = any || int_cfg[i].enabled;
    }
    if (!any) {
        VLOG_CR("DEC_MAX_PPU_COUNT:%d pp is disabled! ", static_cast<int>(ZV_PPU_MAX_UNITS));
        return 1;
    }
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS && i < count; ++i)
        if (int_cfg[i].enabled && !check_unit(hw, in_width, in_height, interlaced, bit_depth, int_cfg[i], i)) return 1;
    // Runs last because the crop and scale sizes are final only after every enabled unit has
    // passed check_unit.
    InitPpUnitLanczosData(&hw->word[DHF_MAX_PPU_COUNT], feat(hw, DHF_LANCZOS_COEFF_MODE), int_cfg);
    return 0;
}

// Checks a changed output size against the frame and fills zero strides in new_ext_unit. The
// internal record is only read, so the change takes effect through UpdatePpUnitConfig. A null unit
// on either side counts as nothing to check and returns 0.
ZV_U32 CheckNewPpUnitInfo(const DecHwFeatures* hw, ZV_U32 in_width, ZV_U32 in_height,
                          const PpUnitIntConfig* int_unit, PpUnitConfig* new_ext_unit) {
    if (!int_unit || !new_ext_unit) return 0;
    if (!hw) {
        VLOG_ASSERT();
        return 1;
    }
    const ZV_U32 sw = new_ext_unit->scale.width, sh = new_ext_unit->scale.height;
    if (sw == 0 || sh == 0) {
        VLOG_CR("scale.width:%d, scale.height:%d\n", D(sw), D(sh));
        return 1;
    }
    if (sw > in_width) {
        VLOG_CR("scale width bigger than original frame width, scale.width:%d, in_width:%d\n", D(sw), D(in_width));
        return 1;
    }
    if (sh > in_height) {
        VLOG_CR("scale height bigger than original frame height, scale.height:%d, in_height:%d\n", D(sh),
                D(in_height));
        return 1;
    }
    const uint64_t w = int_unit->crop2.enabled ? int_unit->crop2.width : sw;
    // Passing false makes an RGB unit use the row lengths of the other layouts instead of its 3-
    // or 4-component rows.
    const strides s = compute_strides(hw, *int_unit, w, sw, false);
    if (new_ext_unit->ystride == 0) {
        if (over_limit(hw, *int_unit, s.y)) {
            VLOG_CR("Too large Y stride.\n");
            return 1;
        }
        // A stride computed here is also rounded up to 256: a minimum of 1928 becomes 2048. A
        // stride from the caller only has to reach the minimum.
        new_ext_unit->ystride = static_cast<ZV_U32>(align_up(s.y, 256));
    } else if (new_ext_unit->ystride < s.y) {
        VLOG_CR("ppu_ext_cfg->ystride:%d < ystride:%d", D(new_ext_unit->ystride), D(s.y));
        return 1;
    }
    if (new_ext_unit->cstride == 0) {
        if (over_limit(hw, *int_unit, s.c)) {
            VLOG_CR("Too large C stride.\n");
            return 1;
        }
        new_ext_unit->cstride = static_cast<ZV_U32>(align_up(s.c, 256));
    } else if (new_ext_unit->cstride < s.c) {
        VLOG_CR("ppu_cfg->cstride:%d < cstride:%d", D(new_ext_unit->cstride), D(s.c));
        return 1;
    }
    return 0;
}

// Gives the strides CheckNewPpUnitInfo would compare with, without its checks or its rounding to
// 256. Values beyond 32 bits are reported as 0xFFFFFFFF instead of being cut to a small number.
ZV_VOID PpUnitNewStrides(const DecHwFeatures* hw, const PpUnitIntConfig* int_unit, const PpUnitConfig* new_ext_unit,
                         ZV_U32* ystride, ZV_U32* cstride) {
    if (!hw || !int_unit || !new_ext_unit || !ystride || !cstride) return;
    const ZV_U32 sw = new_ext_unit->scale.width;
    const uint64_t w = int_unit->crop2.enabled ? int_unit->crop2.width : sw;
    const strides s = compute_strides(hw, *int_unit, w, sw, false);
    *ystride = s.y > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(s.y);
    *cstride = s.c > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(s.c);
}

// Takes over the new size and strides without checking them, zero sizes included, so
// CheckNewPpUnitInfo should have accepted the same record first.
ZV_VOID UpdatePpUnitConfig(const DecHwFeatures* hw, PpUnitIntConfig* int_unit, const PpUnitConfig* new_ext_unit) {
    if (!int_unit || !new_ext_unit) return;
    PpUnitIntConfig& u = *int_unit;
    if (new_ext_unit->scale.enabled) u.scale.enabled = new_ext_unit->scale.enabled;
    u.scale.width = new_ext_unit->scale.width;
    u.scale.height = new_ext_unit->scale.height;
    // In mode 0 the crop grows to at least the output size, which keeps the unit from scaling up.
    // Other modes leave the crop alone.
    if (new_ext_unit->enOutputMode == 0) {
        if (u.crop.width < u.scale.width) u.crop.width = u.scale.width;
        if (u.crop.height < u.scale.height) u.crop.height = u.scale.height;
    }
    // A zero stride means no change, so the unit keeps the one it had.
    if (new_ext_unit->ystride) u.ystride = new_ext_unit->ystride;
    if (new_ext_unit->cstride) u.cstride = new_ext_unit->cstride;
    // Must follow the assignments above, since it works from the updated record. Without a feature
    // table, mode 1 is used.
    ReInitPpUnitLanczosData(hw ? feat(hw, DHF_LANCZOS_COEFF_MODE) : 1, int_unit);
    VLOG_DBG("scale.width:%d, scale.height:%d, crop.width :%d, crop.height:%d, ystride:%d, cstride:%d, "
             "enOutputMode:%d\n",
             D(u.scale.width), D(u.scale.height), D(u.crop.width), D(u.crop.height), D(u.ystride), D(u.cstride),
             D(new_ext_unit->enOutputMode));
}

// Ignores its arguments and reports success for any input.
ZV_U32 CheckDelogo(const ZV_VOID*, const ZV_VOID*, const ZV_VOID*) { return 0; }
