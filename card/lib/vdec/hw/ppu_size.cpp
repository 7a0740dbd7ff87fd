// Post-processor output formats and output buffer sizes.
#include <cstdint>

#include "ppu.h"
#include "vdec_log.h"

namespace {

uint64_t round_up(uint64_t v, uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

bool deep_layout_first(const PpUnitIntConfig* u, const PpPictureFormat codes[5], PpPictureFormat& out) {
    const ZV_U32 flags[5] = {u->out_p010, u->out_I010, u->out_L010, u->out_p012, u->out_I012};
    for (int i = 0; i < 5; ++i)
        if (flags[i]) {
            out = codes[i];
            return true;
        }
    return false;
}

bool is_8bit(const PpUnitIntConfig* u) { return u->pixel_width == 8 || u->out_cut_8bits; }

bool pob_info() { return (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO) != 0; }

// The sizes of one unit at `start`; false (logged) on a bad compression level or a size beyond
// 32 bits. `total` is the unit's share of the buffer, rounded up to 16.
bool unit_sizes(PpUnitIntConfig* u, ZV_U32 no_chroma, uint64_t start, uint64_t& header, uint64_t& luma,
                uint64_t& chroma, uint64_t& total) {
    const uint64_t ys = u->ystride, cs = u->cstride, sw = u->scale.width, sh = u->scale.height;
    const uint64_t pads = static_cast<uint64_t>(u->fbc_pad_left) + u->fbc_pad_right;
    const uint32_t shift = u->align % 32;
    const uint64_t A = 8ull << shift, B = 1ull << shift;
    const uint64_t b = u->pixel_width <= 8 ? 8 : 16;
    const bool tiled4x4 = u->tiled_e && u->afbc_mode == 0;
    const bool is_rgb = u->rgb || u->rgb_planar;
    if (u->afbc_mode == 3 && !is_rgb && (u->zv_fbc_complevel < 1 || u->zv_fbc_complevel > 9)) {
        VLOG_CR("ppu_cfg->zv_fbc_complevel:%d", static_cast<int>(u->zv_fbc_complevel));
        return false;
    }
    if (u->afbc_mode == 3 && !is_rgb && u->pixel_width == 0) {
        VLOG_ASSERT();
        return false;
    }
    const uint64_t level = u->zv_fbc_complevel;
    const uint64_t h = tiled4x4 ? (sh + 3) / 4 : (u->crop2.enabled ? u->crop2.height : sh);
    const uint64_t P = (sw + pads) * (sh + 28);
    header = 0;
    if (u->rgb) luma = h * ys;
    else if (u->rgb_planar) luma = 3 * h * ys;
    else if (u->afbc_mode == 0) luma = h * ys;
    else if (u->afbc_mode == 1) luma = (round_up((sw + pads) * b * 8, A) / 8) * round_up(sh + 28, 8) / 8;
    else if (u->afbc_mode == 2) {
        luma = round_up(u->in_pixel_width == 10 ? 2 * P : P, B);
        header = round_up(P / 16, 64);
    } else if (u->afbc_mode == 3) luma = ys * (32 * level) * h / (32ull * u->pixel_width);
    else luma = ys * sh;

    u->ext_buffer_size = static_cast<ZV_U32>(start);
    u->luma_offset = static_cast<ZV_U32>(start + header);
    u->chroma_offset = static_cast<ZV_U32>(start + header + luma);
    u->luma_size = static_cast<ZV_U32>(luma);
    chroma = 0;
    if (!no_chroma && !u->monochrome && !is_rgb) {
        const uint64_t sub_y = u->sub_y ? u->sub_y : 1;
        uint64_t hc = u->crop2.enabled ? u->crop2.height : sh;
        if (u->planar) hc = sub_y == 1 ? hc * 2 : hc;
        else hc /= sub_y;
        if (u->afbc_mode == 0) chroma = tiled4x4 ? cs * ((sh / sub_y + 3) / 4) : hc * cs;
        else if (u->afbc_mode == 1) chroma = (round_up((sw + pads) * b * 4, A) / 8) * round_up((sh + 28) / 2, 4) / 4;
        else if (u->afbc_mode == 2) chroma = round_up(u->in_pixel_width == 10 ? (P & ~1ull) : P / 2, B);
        else if (u->afbc_mode == 3) chroma = cs * (32 * level) * hc / (32ull * u->pixel_width);
        else chroma = cs * sh / 2;
    }
    u->chroma_size = static_cast<ZV_U32>(chroma);
    const uint64_t buff = luma + chroma;
    total = round_up(header + buff, 16);
    if (start + total >= ZV_PPU_SIZE_FAILED) {  // a size beyond 32 bits is no buffer size
        VLOG_CR("pp buffer size overflow: start 0x%llx size 0x%llx", static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(total));
        return false;
    }
    u->pp_buff_size = static_cast<ZV_U32>(buff);
    return true;
}

}  // namespace

PpPictureFormat TransUnitConfig2Format(const PpUnitIntConfig* u) {
    if (!u) {
        VLOG_ASSERT();
        return 0;
    }
    const bool mono = u->monochrome != 0;
    if (u->dec400_enabled) {
        if (mono) return u->tiled_e ? 10 : (u->planar ? 12 : 8);
        return u->tiled_e ? 11 : (u->planar ? 13 : 9);
    }
    if (u->tiled_e && u->afbc_mode != 0) {
        switch (u->afbc_mode) {
        case 1: return 4;
        case 2: return 5;
        case 3:
            if (u->fbc_raster_format) return mono ? (u->pixel_width == 8 ? 46 : 48) : (u->pixel_width == 8 ? 23 : 25);
            return mono ? (u->pixel_width == 8 ? 53 : 54) : (u->pixel_width == 8 ? 21 : 22);
        default: return 0;
        }
    }
    if (u->rgb || u->rgb_planar) {
        if (u->rgb_format <= 3) return (u->rgb_planar ? 83 : 84) + 2 * u->rgb_format;
        if (u->rgb_format <= 9) return 91 + (u->rgb_format - 4);
        VLOG_ASSERT();
        return 0;
    }
    PpPictureFormat f = 0;
    if (mono) {
        if (u->tiled_e) {
            static const PpPictureFormat codes[5] = {41, 42, 43, 44, 45};
            if (is_8bit(u)) return 39;
            return deep_layout_first(u, codes, f) ? f : 39;
        }
        static const PpPictureFormat codes[5] = {48, 49, 50, 51, 52};
        if (is_8bit(u)) return 46;
        return deep_layout_first(u, codes, f) ? f : 47;
    }
    if (u->sub_x == 2 && u->sub_y == 1) return u->out_1010 ? 56 : 55;
    if (u->tiled_e) {
        const PpPictureFormat cr = u->cr_first ? 46 : 0;
        static const PpPictureFormat codes[5] = {16, 17, 18, 19, 20};
        if (is_8bit(u)) return 14 + cr;
        return (deep_layout_first(u, codes, f) ? f : 14) + cr;
    }
    const PpPictureFormat cr = u->cr_first ? 44 : 0;
    // Raster: 8-bit, then p010, I010, L010, 1010, p012, I012, else the deeper stream as it is.
    const PpPictureFormat base = u->planar ? 31 : 23;
    if (is_8bit(u)) return base + cr;
    const ZV_U32 flags[6] = {u->out_p010, u->out_I010, u->out_L010, u->out_1010, u->out_p012, u->out_I012};
    const PpPictureFormat offs[6] = {2, 3, 4, 7, 5, 6};
    for (int i = 0; i < 6; ++i)
        if (flags[i]) return base + offs[i] + cr;
    return base + 1 + cr;
}

ZV_U32 CalcPpUnitBufferSize(PpUnitIntConfig* int_cfg, ZV_U32 no_chroma) {
    if (!int_cfg) {
        VLOG_ASSERT();
        return ZV_PPU_SIZE_FAILED;
    }
    uint64_t start = 0;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        PpUnitIntConfig* u = &int_cfg[i];
        if (!u->enabled) continue;
        uint64_t header = 0, luma = 0, chroma = 0, total = 0;
        if (!unit_sizes(u, no_chroma, start, header, luma, chroma, total)) return ZV_PPU_SIZE_FAILED;
        VLOG_DBG("ext_buffer_size::0x%x pp_header_size::0x%x, pp_buff_size:0x%x", u->ext_buffer_size,
                 static_cast<ZV_U32>(header), u->pp_buff_size);
        if (pob_info()) {
            VLOG_INFO("[POB]ext_buffer_size:0x%x pp_header_size:0x%x, pp_buff_size:0x%x", u->ext_buffer_size,
                      static_cast<ZV_U32>(header), u->pp_buff_size);
            VLOG_INFO("[POB]chroma_size:0x%x pp_stride:0x%x, pp_height:0x%x", u->chroma_size, u->ystride,
                      u->scale.height);
        } else {
            VLOG_DBG("[POB]ext_buffer_size:0x%x pp_header_size:0x%x, pp_buff_size:0x%x", u->ext_buffer_size,
                     static_cast<ZV_U32>(header), u->pp_buff_size);
            VLOG_DBG("[POB]chroma_size:0x%x pp_stride:0x%x, pp_height:0x%x", u->chroma_size, u->ystride,
                     u->scale.height);
        }
        start += total;
    }
    return static_cast<ZV_U32>(start);
}

ZV_U32 CalcPpNewBufferSize(PpUnitIntConfig* u, ZV_U32 no_chroma) {
    if (!u) {
        VLOG_ASSERT();
        return ZV_PPU_SIZE_FAILED;
    }
    uint64_t header = 0, luma = 0, chroma = 0, total = 0;
    if (!unit_sizes(u, no_chroma, 0, header, luma, chroma, total)) return ZV_PPU_SIZE_FAILED;
    if (pob_info())
        VLOG_INFO("[POB]ext_buffer_size:0x%x luma_size:0x%x, height:0x%x, chroma_size:0x%x, pp_stride:0x%x",
                  u->ext_buffer_size, u->luma_size, u->scale.height, u->chroma_size, u->ystride);
    else
        VLOG_DBG("[POB]ext_buffer_size:0x%x luma_size:0x%x, height:0x%x, chroma_size:0x%x, pp_stride:0x%x",
                 u->ext_buffer_size, u->luma_size, u->scale.height, u->chroma_size, u->ystride);
    return static_cast<ZV_U32>(total);
}
