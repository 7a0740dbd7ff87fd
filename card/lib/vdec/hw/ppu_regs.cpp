// Post-processor unit registers of a picture: formats, crops, scaler steps and ratios, strides
// and plane addresses; the compression fields; the two-stage up-scaling split.
#include <cstdint>

#include "ppu_cfg.h"
#include "regmap/regmap_ids.h"
#include "vdec_log.h"

extern "C" const ZV_S32 pp_rgb_coeffs[6][5] = {
    {16384, 22970, 11700, 5638, 29032}, {19077, 26149, 13320, 6419, 33050}, {16384, 25802, 7670, 3069, 30402},
    {19077, 29372, 8731, 3494, 34610},  {16384, 24160, 9361, 2696, 30825},  {19077, 27504, 10646, 3069, 35091},
};

namespace {

#define D(v) static_cast<int>(v)

struct writer {
    ZV_U32* regs;
    const DecHwFeatures* hw;
    bool addr64() const { return hw->word[DHF_ADDR64] != 0; }
    void unit(ZV_U32 id, ZV_U32 u, ZV_U32 v) const { SetPpuRegister(regs, id, u, v); }
    void global(ZV_U32 id, ZV_U32 v) const { SetDecRegister(regs, id, v); }
    ZV_U32 high(ZV_U64 addr) const {
        const ZV_U32 hi = static_cast<ZV_U32>(addr >> 32);
        if (!addr64() && hi) VLOG_ASSERT();
        return addr64() ? hi : 0;
    }
    void unit_addr(ZV_U32 lo, ZV_U32 hi, ZV_U32 u, ZV_U64 addr) const {
        const ZV_U32 h = high(addr);
        unit(lo, u, static_cast<ZV_U32>(addr));
        if (addr64()) unit(hi, u, h);
    }
    void global_addr(ZV_U32 lo, ZV_U32 hi, ZV_U64 addr) const {
        const ZV_U32 h = high(addr);
        global(lo, static_cast<ZV_U32>(addr));
        if (addr64()) global(hi, h);
    }
};

bool up_scales(const PpUnitIntConfig& u) { return u.scale.width > u.crop.width || u.scale.height > u.crop.height; }

// One direction's scaler fields: mode, inverse ratio, step, factor.
void scale_fields(const writer& w, ZV_U32 n, bool horizontal, uint64_t in, uint64_t out, ZV_U32 factor) {
    const ZV_U32 mode_id = horizontal ? VDF_PPU_MODE_X : VDF_PPU_MODE_Y;
    const ZV_U32 inv_id = horizontal ? VDF_PPU_INV_X : VDF_PPU_INV_Y;
    const ZV_U32 step_id = horizontal ? VDF_PPU_STEP_X : VDF_PPU_STEP_Y;
    const ZV_U32 factor_id = horizontal ? VDF_PPU_FACTOR_X : VDF_PPU_FACTOR_Y;
    if (out == 0) {
        VLOG_ASSERT();
        return;
    }
    const uint64_t t = in * 65536 + out / 2;
    const ZV_U32 inverse = t ? static_cast<ZV_U32>((out << 32) / t) : 0;
    uint64_t step = t / out;
    step += step & 1;
    if (in < out) {
        w.unit(mode_id, n, 1);
        w.unit(inv_id, n, inverse);
        w.unit(step_id, n, static_cast<ZV_U32>(step));
        w.unit(factor_id, n, factor);
    } else if (in > out) {
        w.unit(mode_id, n, 2);
        w.unit(inv_id, n, inverse);
        w.unit(step_id, n, static_cast<ZV_U32>(step));
    } else {
        w.unit(mode_id, n, 0);
        w.unit(factor_id, n, 1);
        w.unit(inv_id, n, horizontal ? 0 : inverse);
        w.unit(step_id, n, horizontal ? static_cast<ZV_U32>(step) : 0);
    }
}

void unit_regs(const writer& w, PpUnitIntConfig& u, ZV_U32 n, ZV_U64 base_bus, ZV_U32 bottom_field, ZV_U32 codec) {
    const DecHwFeatures* hw = w.hw;
    const bool rgb = u.rgb || u.rgb_planar;
    if (rgb) {
        ZV_U32 stan = u.rgb_stan;
        if (stan > 5) {
            VLOG_ASSERT();
            stan = 0;
        }
        const ZV_S32* c = pp_rgb_coeffs[stan];
        w.global(VDF_PP_RGB_C0, static_cast<ZV_U32>(c[0]));
        w.global(VDF_PP_RGB_C0B, static_cast<ZV_U32>(c[0]));
        w.global(VDF_PP_RGB_C1, static_cast<ZV_U32>(c[1]));
        w.global(VDF_PP_RGB_C2, static_cast<ZV_U32>(c[2]));
        w.global(VDF_PP_RGB_C3, static_cast<ZV_U32>(c[3]));
        w.global(VDF_PP_RGB_C4, static_cast<ZV_U32>(c[4]));
        w.global(VDF_PP_RGB_ADJ_0, (u.rgb_depth_adjust >> 4) & 3);
        w.global(VDF_PP_RGB_ADJ_1, (u.rgb_depth_adjust >> 2) & 3);
        w.global(VDF_PP_RGB_ADJ_2, u.rgb_depth_adjust & 3);
        w.global(VDF_PP_VIDEO_RANGE, u.video_range);
        w.global(VDF_PP_RANGE_MAX, u.range_max);
        w.global(VDF_PP_RANGE_MIN, u.range_min);
        w.global_addr(VDF_PP_LANCZOS_LO, VDF_PP_LANCZOS_HI, u.lanczos_bus[0]);
    }
    w.unit(VDF_PPU_CR_FIRST, n, u.cr_first);
    w.unit(VDF_PPU_TILED_E, n, u.tiled_e);
    w.unit(VDF_PPU_OUT_FORMAT, n, u.pp_out_format);
    w.unit(VDF_PPU_RGB_CODE, n, u.rgb_format);
    w.unit(VDF_PPU_RGB_PLANAR, n, u.rgb_planar);
    w.unit(VDF_PPU_RGB_ALPHA, n, u.rgb_alpha);
    w.unit(VDF_PPU_PAD_SEL, n, u.pad_sel);
    w.unit(VDF_PPU_SRC_SEL, n, u.src_sel_mode);
    w.unit(VDF_PPU_PAD_Y, n, u.pad_Y);
    w.unit(VDF_PPU_PAD_U, n, u.pad_U);
    w.unit(VDF_PPU_PAD_V, n, u.pad_V);
    w.unit(VDF_PPU_SHAPER_PAD, n, u.shaper_no_pad ? 0 : 1);
    w.unit(VDF_PPU_PHASE_X, n, u.x_phase_class + 1);
    w.unit(VDF_PPU_PHASE_Y, n, u.y_phase_class + 1);
    w.unit(VDF_PPU_DEPTH_LAYOUT, n, u.out_L010 ? 2 : (u.out_I010 || u.out_I012) ? 1 : 0);
    const ZV_U32 cs = hw->word[DHF_CROP_ALIGN_SHIFT] % 32;
    w.unit(VDF_PPU_CROP_X, n, u.crop.x >> cs);
    w.unit(VDF_PPU_CROP_Y, n, u.crop.y >> cs);
    w.unit(VDF_PPU_CROP_W, n, u.crop.width >> cs);
    w.unit(VDF_PPU_CROP_H, n, u.crop.height >> cs);
    w.global(VDF_PP_CROP2_X, u.crop2.x >> cs);
    w.global(VDF_PP_CROP2_Y, u.crop2.y >> cs);
    w.global(VDF_PP_CROP2_W, u.crop2.width >> cs);
    w.global(VDF_PP_CROP2_H, u.crop2.height >> cs);

    uint64_t ow = u.scale.width, oh = u.scale.height;
    ZV_U32 fx = 1, fy = 1;
    if (up_scales(u)) {
        PPSplitUpscale(&u, GetDecRegister(w.regs, 39));
        ow = u.up_width;
        oh = u.up_height;
        fx = u.up_factor_x;
        fy = u.up_factor_y;
    }
    if (hw->word[DHF_BIG_UPSCALE + n]) {
        w.unit(VDF_PPU_SCALER_W, n, static_cast<ZV_U32>(ow));
        w.unit(VDF_PPU_SCALER_H, n, static_cast<ZV_U32>(oh));
    }
    w.unit(VDF_PPU_SCALE_W, n, u.scale.width);
    w.unit(VDF_PPU_SCALE_H, n, u.scale.height);
    scale_fields(w, n, true, u.crop.width, ow, fx);
    scale_fields(w, n, false, u.crop.height, oh, fy);
    if (u.tiled_e && u.afbc_mode) w.unit(VDF_PPU_AFBC_MODE, n, u.afbc_mode);
    w.unit_addr(VDF_PPU_COEF_LO, VDF_PPU_COEF_HI, n, u.lanczos_mem.bus_address);
    w.unit_addr(VDF_PPU_LANCZOS_X_LO, VDF_PPU_LANCZOS_X_HI, n, u.lanczos_x_bus[0]);
    w.unit(VDF_PPU_TAPS_Y, n, u.y_taps - u.y_tap_offset);
    w.unit(VDF_PPU_TAPS_X, n, u.x_taps - u.x_tap_offset);

    const uint64_t ys = u.ystride, csd = u.cstride, sw = u.scale.width, sh = u.scale.height;
    if (hw->word[DHF_PP_STRIDE]) {
        const ZV_U32 ts = hw->word[DHF_TILED_STRIDE_SHIFT] % 32;
        const uint64_t pads = static_cast<uint64_t>(u.fbc_pad_left) + u.fbc_pad_right;
        uint64_t y = ys, c = csd;
        if (u.afbc_mode == 1) y = ys / 8, c = csd / 8;
        else if (u.afbc_mode == 2) y = c = u.pixel_width * (sw + pads) / 8;
        else if (u.afbc_mode >= 3 || u.tiled_e) y = ys >> ts, c = csd >> ts;
        w.unit(VDF_PPU_YSTRIDE, n, static_cast<ZV_U32>(y));
        w.unit(VDF_PPU_CSTRIDE, n, static_cast<ZV_U32>(c));
    }
    if (u.rgb_planar) {
        const uint64_t m = ys * sh, line = bottom_field ? ys : 0;
        const ZV_U32 code = u.rgb_format;
        const bool forward = code == 0 || code == 2 || code == 5 || code == 7 || code == 9;
        const ZV_U32 lo[3] = {VDF_PPU_PLANE0_LO, VDF_PPU_PLANE1_LO, VDF_PPU_PLANE2_LO};
        const ZV_U32 hi[3] = {VDF_PPU_PLANE0_HI, VDF_PPU_PLANE1_HI, VDF_PPU_PLANE2_HI};
        for (int k = 0; k < 3; ++k) {
            const int r = forward ? k : 2 - k;
            w.unit_addr(lo[r], hi[r], n, base_bus + u.luma_offset + line + static_cast<uint64_t>(k) * m);
        }
    } else {
        const uint64_t luma = codec == 11 ? base_bus : u.pp_bus_address;
        uint64_t L = ys * sh;
        if (u.afbc_mode) {
            ZV_U32 l = 0, c = 0;
            PpUnitPlaneBytes(&u, static_cast<ZV_U32>(ys), static_cast<ZV_U32>(sh), &l, &c);
            L = l;
            u.luma_size = l;
            u.chroma_size = c;
        }
        const uint64_t chroma =
            (codec == 11 && u.out_chroma_bus && u.out_chroma_bus != base_bus) ? u.out_chroma_bus : luma + L;
        w.unit_addr(VDF_PPU_LUMA_LO, VDF_PPU_LUMA_HI, n, luma);
        w.unit_addr(VDF_PPU_CHROMA_LO, VDF_PPU_CHROMA_HI, n, chroma);
    }
}

}  // namespace

ZV_VOID PpUnitPlaneBytes(const PpUnitIntConfig* u, ZV_U32 stride, ZV_U32 height, ZV_U32* luma, ZV_U32* chroma) {
    const uint64_t ys = stride, sh = height;
    if (!u->afbc_mode) {
        *luma = static_cast<ZV_U32>(ys * sh);
        *chroma = *luma / 2;
        return;
    }
    const uint64_t pw = u->pixel_width ? u->pixel_width : 8;
    const uint64_t level = u->zv_fbc_complevel;
    const uint64_t sub_y = u->sub_y ? u->sub_y : 1;
    *luma = static_cast<ZV_U32>(ys * sh * (32 * level) / (32 * pw));
    *chroma = static_cast<ZV_U32>((sh / sub_y) * (32 * level) * ys / (32 * pw));
}

ZV_VOID PPSetRegs(ZV_U32* regs, const DecHwFeatures* hw, PpUnitIntConfig* int_cfg, ZV_U64 base_bus, ZV_U32,
                  ZV_U32 bottom_field, ZV_U64 grp_codec) {
    if (!regs || !hw || !int_cfg) {
        VLOG_ASSERT();
        return;
    }
    if (!hw->word[DHF_PP_SUPPORT] || !hw->word[DHF_PP_SCALER]) return;
    const writer w{regs, hw};
    const int grp = static_cast<int>(static_cast<ZV_U32>(grp_codec));
    const ZV_U32 codec = static_cast<ZV_U32>(grp_codec >> 32);
    ZV_U32 mask = 0;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        PpUnitIntConfig& u = int_cfg[i];
        if (u.enabled) mask |= 1u << i;
        VLOG_DBG("VdGrp=%d, VdChn=%d, ppu_cfg->enabled:%d, pp_enabled:%d\n", grp, D(i), D(u.enabled), D(mask));
        if (u.enabled) unit_regs(w, u, i, base_bus, bottom_field, codec);
    }
    VLOG_DBG("VdGrp=%d, HWIF_PP_OUT_E_U pp_enabled:%d\n", grp, D(mask));
    w.global(VDF_PP_UNITS_E, mask);
}

ZV_VOID PPSetFbcRegs(ZV_U32* regs, const DecHwFeatures* hw, const PpUnitIntConfig* int_cfg, ZV_U32 multi_tile) {
    if (!regs || !hw || !int_cfg) {
        VLOG_ASSERT();
        return;
    }
    const ZV_U32 ts = hw->word[DHF_TILED_STRIDE_SHIFT] % 32;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        const PpUnitIntConfig& u = int_cfg[i];
        if (!u.enabled || !u.afbc_mode) continue;
        if (multi_tile) {
            SetPpuRegister(regs, VDF_PPU_TILED_E, i, 0);
            SetPpuRegister(regs, VDF_PPU_AFBC_MODE, i, 0);
            SetPpuRegister(regs, VDF_PPU_YSTRIDE, i, u.ystride);
            SetPpuRegister(regs, VDF_PPU_CSTRIDE, i, u.cstride);
        } else {
            SetPpuRegister(regs, VDF_PPU_TILED_E, i, u.tiled_e);
            SetPpuRegister(regs, VDF_PPU_AFBC_MODE, i, u.afbc_mode);
            SetPpuRegister(regs, VDF_PPU_YSTRIDE, i, u.ystride >> ts);
            SetPpuRegister(regs, VDF_PPU_CSTRIDE, i, u.cstride >> ts);
        }
    }
}

namespace {

// One direction of the split: intermediate size and factor; false when no split is found.
bool split(uint64_t b, uint64_t c, uint64_t s, ZV_U32& size, ZV_U32& factor) {
    if (b == 0 || c == 0) return false;
    if (c <= 3 * b) {
        size = static_cast<ZV_U32>(c);
        factor = 1;
        return true;
    }
    for (uint64_t j = 3 * b; j > b; j -= s)
        if (c % j == 0) {
            size = static_cast<ZV_U32>(j);
            factor = static_cast<ZV_U32>(c / j);
            return true;
        }
    for (uint64_t i = 3 * b; i > b && i > s; i -= s)
        if (c / i != c / (i - s)) {
            size = static_cast<ZV_U32>(i);
            factor = static_cast<ZV_U32>(c / (i - s));
            return true;
        }
    return false;
}

}  // namespace

ZV_VOID PPSplitUpscale(PpUnitIntConfig* u, ZV_U32 field_flag) {
    if (!u) {
        VLOG_ASSERT();
        return;
    }
    split(u->crop.width, u->scale.width, 2, u->up_width, u->up_factor_x);
    split(u->crop.height, u->scale.height, field_flag ? 4 : 2, u->up_height, u->up_factor_y);
}

ZV_VOID PPSetExtraRegsStub(ZV_VOID) {}
