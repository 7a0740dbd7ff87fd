// The pixel work of one VPP pass: read and convert the input, up-scale, down-scale, convert and
// write each enabled output channel.
#include "vpp_pass.hpp"

#include <algorithm>
#include <vector>

namespace quil::hw::vpp {

namespace {

uint32_t reg(const uint32_t* r, uint32_t off) { return r[off / 4]; }

enum class fam { yuv420, yuv422, y_only, rgb3, argb4, rgb565, bad };

fam family(uint32_t code) {
    switch (code) {
    case 0x0A: return fam::yuv420;
    case 0x0D: return fam::yuv422;
    case 0x10: return fam::y_only;
    case 0x09: return fam::rgb3;
    case 0x03: return fam::argb4;
    case 0x08: return fam::rgb565;
    default: return fam::bad;
    }
}
bool is_yuv(fam f) { return f == fam::yuv420 || f == fam::yuv422 || f == fam::y_only; }

// A picture of four planes of 8-bit samples: c0, c1, c2 (Y U V or the three colour bytes) and alpha.
struct picture {
    int w = 0, h = 0;
    int org = 0, core = 0;  // left margin columns read beyond a tile, and the tile's width
    std::vector<uint8_t> p[4];
    void make(int ww, int hh) {
        w = ww;
        h = hh;
        org = 0;
        core = ww;
        for (auto& v : p) v.assign(static_cast<size_t>(w) * h, 0);
    }
    // Drops the margins.
    void trim() {
        if (org == 0 && core == w) return;
        picture q;
        q.make(core, h);
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < h; j++)
                for (int i = 0; i < core; i++) q.at(k, i, j) = at(k, org + i, j);
        *this = std::move(q);
    }
    uint8_t& at(int c, int x, int y) { return p[c][static_cast<size_t>(y) * w + x]; }
};

int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int s11(uint32_t v) { return (v & 0x400) ? static_cast<int>(v & 0x7FF) - 2048 : static_cast<int>(v & 0x7FF); }

struct plane_ref {
    uint64_t addr;
    uint32_t stride;
};
plane_ref plane(const uint32_t* r, uint32_t hi, uint32_t lo) {
    uint32_t h = reg(r, hi);
    return {static_cast<uint64_t>(h & 0xFFFF) << 32 | reg(r, lo), h >> 16};
}

bool read_input(const uint32_t* r, const memory& mem, picture& in, fam& f) {
    uint32_t fmt = reg(r, 0x54);
    f = family((fmt >> 8) & 0x1F);
    bool swap = fmt & 0x8000;
    if (f == fam::bad) return false;
    uint32_t size = reg(r, 0x08);
    int w = static_cast<int>(size & 0xFFFF), h = static_cast<int>(size >> 16);
    int x0 = 0, y0 = 0;
    if (reg(r, 0x3A8) & 1) {  // compressed input: its crop
        uint32_t cs = reg(r, 0x3AC), cp = reg(r, 0x3B0);
        w = static_cast<int>(cs & 0xFFFF);
        h = static_cast<int>(cs >> 16);
        x0 = static_cast<int>(cp & 0xFFFF);
        y0 = static_cast<int>(cp >> 16);
    }
    if (w <= 0 || h <= 0) return false;
    plane_ref y = plane(r, 0x58, 0x5C), c = plane(r, 0x68, 0x6C);
    int bpp = f == fam::rgb3 ? 3 : f == fam::argb4 ? 4 : f == fam::rgb565 ? 2 : 1;
    // a compressed picture read in tiles: the tile starts at the start position, and the taps
    // reach up to three columns of the picture on either side of it
    int left = 0, right = 0, core = w;
    if ((fmt & 0x2000) && !(reg(r, 0x3A8) & 1)) {
        x0 += static_cast<int>(reg(r, 0x60));
        int pic_w = static_cast<int>(y.stride) / bpp;
        left = std::min(x0, 3);
        right = std::max(0, std::min(pic_w - (x0 + w), 3));
        x0 -= left;
        w += left + right;
    }
    uint64_t ylen = static_cast<uint64_t>(y.stride) * (y0 + h - 1) + static_cast<uint64_t>(x0 + w) * bpp;
    uint8_t* yp = mem(y.addr, ylen);
    if (!yp) return false;
    uint8_t* cp = nullptr;
    if (f == fam::yuv420 || f == fam::yuv422) {
        int ch = f == fam::yuv420 ? (y0 + h + 1) / 2 : y0 + h;
        cp = mem(c.addr, static_cast<uint64_t>(c.stride) * (ch - 1) + static_cast<uint64_t>((x0 + w + 1) / 2) * 2);
        if (!cp) return false;
    }
    in.make(w, h);
    in.org = left;
    in.core = core;
    for (int j = 0; j < h; j++) {
        const uint8_t* row = yp + static_cast<uint64_t>(y.stride) * (y0 + j);
        for (int i = 0; i < w; i++) {
            int x = x0 + i;
            switch (f) {
            case fam::rgb3:
                for (int k = 0; k < 3; k++) in.at(k, i, j) = row[3 * x + k];
                in.at(3, i, j) = 255;
                break;
            case fam::argb4:  // bytes B G R A of 0xAARRGGBB
                in.at(0, i, j) = row[4 * x + 2];
                in.at(1, i, j) = row[4 * x + 1];
                in.at(2, i, j) = row[4 * x + 0];
                in.at(3, i, j) = row[4 * x + 3];
                break;
            case fam::rgb565: {
                uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
                uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                in.at(0, i, j) = static_cast<uint8_t>(r5 << 3 | r5 >> 2);
                in.at(1, i, j) = static_cast<uint8_t>(g6 << 2 | g6 >> 4);
                in.at(2, i, j) = static_cast<uint8_t>(b5 << 3 | b5 >> 2);
                in.at(3, i, j) = 255;
                break;
            }
            default: {
                in.at(0, i, j) = row[x];
                in.at(3, i, j) = 255;
                if (f == fam::y_only) {
                    in.at(1, i, j) = in.at(2, i, j) = 128;
                    break;
                }
                int cy = f == fam::yuv420 ? (y0 + j) / 2 : y0 + j;
                const uint8_t* crow = cp + static_cast<uint64_t>(c.stride) * cy;
                uint8_t u = crow[(x / 2) * 2], v = crow[(x / 2) * 2 + 1];
                in.at(1, i, j) = swap ? v : u;
                in.at(2, i, j) = swap ? u : v;
            }
            }
        }
    }
    return true;
}

// 3x3 matrix of (value, register) words starting at `base`, applied to channels 0..2.
void matrix(const uint32_t* r, uint32_t base, picture& p, bool from_yuv) {
    int m[9];
    for (int k = 0; k < 9; k++) m[k] = s11(reg(r, base + 4 * k));
    for (int j = 0; j < p.h; j++)
        for (int i = 0; i < p.w; i++) {
            int a = p.at(0, i, j), b = p.at(1, i, j), c = p.at(2, i, j);
            int o[3];
            for (int k = 0; k < 3; k++) {
                int s = from_yuv ? m[3 * k] * a + m[3 * k + 1] * (b - 128) + m[3 * k + 2] * (c - 128)
                                 : m[3 * k] * a + m[3 * k + 1] * b + m[3 * k + 2] * c;
                int v = (s + 128) >> 8;
                o[k] = clamp8(from_yuv || k == 0 ? v : v + 128);
            }
            for (int k = 0; k < 3; k++) p.at(k, i, j) = static_cast<uint8_t>(o[k]);
        }
}

// Position of output sample o in 1/1024 input pixels (centres at i + 1/2), at least 0.
int64_t src_pos(int o, uint32_t step) {
    int64_t pos = (2 * static_cast<int64_t>(o) + 1) * step / 2 - 512;
    return pos < 0 ? 0 : pos;
}

// Bilinear in 1/64 pixel along one axis.
void upscale_axis(picture& p, int out, uint32_t step, bool horizontal) {
    if (horizontal) p.trim();
    picture q;
    int w = horizontal ? out : p.w, h = horizontal ? p.h : out;
    q.make(w, h);
    int n = horizontal ? p.w : p.h;
    for (int o = 0; o < out; o++) {
        int64_t pos = src_pos(o, step);
        int i0 = static_cast<int>(pos >> 10);
        int f = static_cast<int>(((pos & 1023) * 64) >> 10);
        int a = std::min(i0, n - 1), b = std::min(i0 + 1, n - 1);
        for (int k = 0; k < 4; k++)
            for (int t = 0; t < (horizontal ? h : w); t++) {
                int va = horizontal ? p.at(k, a, t) : p.at(k, t, a);
                int vb = horizontal ? p.at(k, b, t) : p.at(k, t, b);
                uint8_t v = static_cast<uint8_t>((va * (64 - f) + vb * f + 32) >> 6);
                if (horizontal) q.at(k, o, t) = v;
                else q.at(k, t, o) = v;
            }
    }
    p = std::move(q);
}

// The programmed taps along one axis (shift 8: horizontal, 0: vertical).
void downscale_axis(const uint32_t* r, uint32_t k0, picture& p, int out, uint32_t step, uint32_t window,
                    bool horizontal) {
    if (!horizontal) p.trim();
    int org = horizontal ? p.org : 0;
    int64_t phase0 = horizontal ? static_cast<int64_t>(window >> 6) * 16 : 0;  // 1/64 pixel to 1/1024
    window &= 0x3F;
    picture q;
    int w = horizontal ? out : p.w, h = horizontal ? p.h : out;
    q.make(w, h);
    int n = horizontal ? p.w : p.h;
    int shift = horizontal ? 8 : 0;
    int first = window == 3 ? -1 : 0;
    for (int o = 0; o < out; o++) {
        int64_t pos = src_pos(o, step) + phase0;
        int i0 = static_cast<int>(pos >> 10);
        int phase = static_cast<int>(((pos & 1023) * 8) >> 10);
        int tap[5];
        for (int t = 0; t < 5; t++) tap[t] = (reg(r, k0 + 0x3D0 + 0x80 * phase + 4 * t) >> shift) & 0xFF;
        for (int k = 0; k < 4; k++)
            for (int u = 0; u < (horizontal ? h : w); u++) {
                int s = 0;
                for (int t = 0; t < 5; t++) {
                    int idx = std::clamp(org + i0 + first + t, 0, n - 1);
                    s += tap[t] * (horizontal ? p.at(k, idx, u) : p.at(k, u, idx));
                }
                uint8_t v = static_cast<uint8_t>(clamp8((s + 64) >> 7));
                if (horizontal) q.at(k, o, u) = v;
                else q.at(k, u, o) = v;
            }
    }
    p = std::move(q);
}

// The shared up-scaler.
void scale_up(const uint32_t* r, picture& p) {
    if (!(reg(r, 0x3B4) & 1)) return;
    uint32_t us = reg(r, 0x3B8);
    int ow = static_cast<int>(us & 0xFFFF), oh = static_cast<int>(us >> 16);
    if (ow != p.core && ow > 0) upscale_axis(p, ow, reg(r, 0x3C0), true);
    if (oh != p.h && oh > 0) upscale_axis(p, oh, reg(r, 0x3BC), false);
}

// Down-scaler k (it feeds output channel k).
void scale_down(const uint32_t* r, picture& p, int k) {
    uint32_t k0 = 0x418u * static_cast<uint32_t>(k);
    if (!(reg(r, k0 + 0x3C4) & 1)) return;
    uint32_t os = reg(r, k0 + 0x3C8), st = reg(r, k0 + 0x3CC);
    int ow = static_cast<int>(os & 0xFFFF), oh = static_cast<int>(os >> 16);
    if (ow != p.core && ow > 0) downscale_axis(r, k0, p, ow, st & 0xFFFF, reg(r, k0 + 0x7D4), true);
    if (oh != p.h && oh > 0) downscale_axis(r, k0, p, oh, st >> 16, reg(r, k0 + 0x7D0), false);
}

bool write_output(const uint32_t* r, const memory& mem, const picture& src, bool in_yuv, int chn) {
    uint32_t fmt = reg(r, 0x1D74 + 0x24 * chn);
    fam f = family((fmt >> 8) & 0x1F);
    if (f == fam::bad) return false;
    picture p = src;
    uint32_t csc = reg(r, 0x1C74 + 4 * chn);
    bool vu = (reg(r, 0x1C94) & 0x7FF) == 1941;  // the table's second row is the V row
    if (is_yuv(f)) {
        if (!in_yuv && csc) matrix(r, 0x1C84, p, false);
        else if (in_yuv && vu) std::swap(p.p[1], p.p[2]);
    }
    uint32_t osz = reg(r, 0x3C8 + 0x418u * static_cast<uint32_t>(chn));
    int w = std::min(p.w, static_cast<int>(osz & 0xFFFF)), h = std::min(p.h, static_cast<int>(osz >> 16));
    plane_ref y = plane(r, 0x1D78 + 0x24 * chn, 0x1D7C + 0x24 * chn);
    plane_ref c = plane(r, 0x1D84 + 0x24 * chn, 0x1D88 + 0x24 * chn);
    int bpp = f == fam::rgb3 ? 3 : f == fam::argb4 ? 4 : f == fam::rgb565 ? 2 : 1;
    if (w <= 0 || h <= 0) return false;
    int xo = static_cast<int>(reg(r, 0x1D80 + 0x24 * chn)), xc = static_cast<int>(reg(r, 0x1D8C + 0x24 * chn));
    uint8_t* yp = mem(y.addr, static_cast<uint64_t>(y.stride) * (h - 1) + static_cast<uint64_t>(xo + w) * bpp);
    if (!yp) return false;
    for (int j = 0; j < h; j++) {
        uint8_t* row = yp + static_cast<uint64_t>(y.stride) * j + static_cast<uint64_t>(xo) * bpp;
        for (int i = 0; i < w; i++) {
            switch (f) {
            case fam::rgb3:
                for (int k = 0; k < 3; k++) row[3 * i + k] = p.at(k, i, j);
                break;
            case fam::argb4:
                row[4 * i + 2] = p.at(0, i, j);
                row[4 * i + 1] = p.at(1, i, j);
                row[4 * i + 0] = p.at(2, i, j);
                row[4 * i + 3] = p.at(3, i, j);
                break;
            case fam::rgb565: {
                uint32_t v = (p.at(0, i, j) >> 3) << 11 | (p.at(1, i, j) >> 2) << 5 | p.at(2, i, j) >> 3;
                row[2 * i] = static_cast<uint8_t>(v);
                row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                break;
            }
            default:
                row[i] = p.at(0, i, j);
            }
        }
    }
    if (f == fam::yuv420 || f == fam::yuv422) {
        int ch = f == fam::yuv420 ? (h + 1) / 2 : h;
        int cw = (w + 1) / 2;
        uint8_t* cp = mem(c.addr, static_cast<uint64_t>(c.stride) * (ch - 1) + static_cast<uint64_t>(xc / 2 + cw) * 2);
        if (!cp) return false;
        cp += (xc / 2) * 2;
        for (int j = 0; j < ch; j++)
            for (int i = 0; i < cw; i++)
                for (int k = 1; k <= 2; k++) {
                    int s = 0, n = 0;
                    for (int dy = 0; dy < (f == fam::yuv420 ? 2 : 1); dy++)
                        for (int dx = 0; dx < 2; dx++) {
                            int xx = std::min(2 * i + dx, w - 1);
                            int yy = std::min((f == fam::yuv420 ? 2 * j : j) + dy, h - 1);
                            s += p.at(k, xx, yy);
                            n++;
                        }
                    cp[static_cast<uint64_t>(c.stride) * j + 2 * i + (k - 1)] = static_cast<uint8_t>((s + n / 2) / n);
                }
    }
    return true;
}

// One quad of a cover's scan description: edge e's x at line y is x_coord[e] (4 fractional
// bits) plus x_step[e] (10 fractional bits) per line from the reference line. Slots 0 and 3 are
// the left and right edges from the top point; slots 1 and 2 lie left of the centre when their
// direct bit is set. A pixel is inside when it is on the inner side of all four edges and its
// line is in [y_start, y_end).
struct quad {
    int64_t x[4], step[4];
    int y0, y1;
    uint32_t dir;
    bool inside(int px, int py, int ref) const {
        if (py < y0 || py >= y1) return false;
        const int64_t xp = static_cast<int64_t>(px) * 1024 + 512;  // the pixel's centre
        for (int e = 0; e < 4; e++) {
            const int64_t xe = x[e] * 64 + step[e] * (py - ref);
            const bool left = e == 0 || (e == 1 && (dir & 1)) || (e == 2 && (dir & 2));
            if (left ? xp < xe : xp >= xe) return false;
        }
        return true;
    }
};
quad read_quad(const uint32_t* r, uint32_t coord, uint32_t yr, uint32_t word, uint32_t dir) {
    quad q{};
    for (uint32_t e = 0; e < 4; e++) {
        q.x[e] = static_cast<int32_t>(reg(r, coord + 16 * e + word));
        q.step[e] = static_cast<int32_t>(reg(r, coord + 16 * e + word + 4));
    }
    q.y0 = static_cast<int>(reg(r, yr) >> 16);
    q.y1 = static_cast<int>(reg(r, yr) & 0xFFFF);
    q.dir = dir;
    return q;
}

// The registers of one mask: its coordinate block (edge e: in x, in step, out x, out step at
// +16e), in and out y ranges, control and three colour words.
struct mask_regs {
    uint32_t coord, in_y, out_y, ctrl, color;
};
mask_regs input_mask(uint32_t k) { return {0xE8 + 0x40 * k, 0x2E8 + 12 * k, 0x2EC + 12 * k, 0x2F0 + 12 * k, 0x348 + 12 * k}; }
mask_regs channel_mask(uint32_t c, uint32_t m) {
    const uint32_t b = 0x160 * c;
    return {0x1424 + b + 0x40 * m, 0x1524 + b + 12 * m, 0x1528 + b + 12 * m, 0x152C + b + 12 * m, 0x1554 + b + 12 * m};
}

// A cover: the band between the outer and inner quads (the inner one is empty for a filled
// shape) painted with the mask's colour blended by its alpha; the colour is converted to YUV on
// a YUV picture.
void cover(const uint32_t* r, const mask_regs& m, uint32_t ctrl, picture& p, bool yuv) {
    const quad out = read_quad(r, m.coord, m.out_y, 8, ctrl >> 4 & 3);
    const quad in = read_quad(r, m.coord, m.in_y, 0, ctrl >> 2 & 3);
    const int alpha = static_cast<int>(std::min<uint32_t>(ctrl >> 8 & 0x3FF, 255));
    int col[3];
    for (uint32_t n = 0; n < 3; n++) col[n] = static_cast<int>(reg(r, m.color + 4 * n) >> 2 & 0xFF);
    if (yuv) {
        const int rr = col[0], gg = col[1], bb = col[2];
        col[0] = clamp8((77 * rr + 150 * gg + 29 * bb + 128) >> 8);
        col[1] = clamp8(((-43 * rr - 85 * gg + 128 * bb + 128) >> 8) + 128);
        col[2] = clamp8(((128 * rr - 107 * gg - 21 * bb + 128) >> 8) + 128);
    }
    const int ref = out.y0;
    for (int y = std::max(out.y0, 0); y < std::min(out.y1, p.h); y++)
        for (int x = 0; x < p.w; x++) {
            const int px = x - p.org;
            if (!out.inside(px, y, ref) || in.inside(px, y, ref)) continue;
            for (int n = 0; n < 3; n++)
                p.at(n, x, y) = static_cast<uint8_t>((col[n] * alpha + p.at(n, x, y) * (255 - alpha) + 127) / 255);
        }
}

// One mask: a cover, or a mosaic whose blocks are tiled from the rectangle's top-left corner,
// each (clipped to the rectangle and the picture) filled with its mean, rounding half up.
void mask(const uint32_t* r, const mask_regs& m, picture& p, bool yuv) {
    const uint32_t ctrl = reg(r, m.ctrl);
    if ((ctrl & 3) == 1) cover(r, m, ctrl, p, yuv);
    if ((ctrl & 3) != 3) return;
    const uint32_t c = m.coord;
    const int top = static_cast<int>(reg(r, c) >> 4), left = static_cast<int>(reg(r, c + 16) >> 4) + p.org;
    const int bottom = std::min(static_cast<int>(reg(r, c + 32) >> 4), p.h);
    const int right = std::min(static_cast<int>(reg(r, c + 48) >> 4) + p.org, p.w);
    const int bw = static_cast<int>(reg(r, c + 8) >> 4), bh = static_cast<int>(reg(r, c + 24) >> 4);
    if (bw <= 0 || bh <= 0) return;
    for (int y0 = top; y0 < bottom; y0 += bh)
        for (int x0 = left; x0 < right; x0 += bw) {
            const int y1 = std::min(y0 + bh, bottom), x1 = std::min(x0 + bw, right);
            const int n = (y1 - y0) * (x1 - x0);
            for (int ch = 0; ch < 3; ch++) {
                int sum = 0;
                for (int y = y0; y < y1; y++)
                    for (int x = x0; x < x1; x++) sum += p.at(ch, x, y);
                const auto mean = static_cast<uint8_t>((sum + n / 2) / n);
                for (int y = y0; y < y1; y++)
                    for (int x = x0; x < x1; x++) p.at(ch, x, y) = mean;
            }
        }
}

// Masks 0..7 on the input picture.
void masks(const uint32_t* r, picture& p, bool yuv) {
    for (uint32_t k = 0; k < 8; k++) mask(r, input_mask(k), p, yuv);
}

// Overlay layers 0..11 of output channel `chn` on its picture (YUV or RGB samples). A layer
// reads its bitmap (ARGB8888 bytes B G R A, ARGB1555, or a 1-bit bitmap drawn in its colour, the
// most significant bit first) at the programmed position, size and pitch. A pixel whose colour
// lies within the colour-key range on all three components is transparent (outside it with the
// key inverted); a bitmap pixel takes the inverse colour when inversion is on and the picture
// under it is at least as bright as the threshold colour. The pixel's alpha times the layer's
// alpha / 255 blends it, rounding half up; on a YUV picture the colour is converted as a cover's.
void overlays(const uint32_t* r, const memory& mem, picture& p, bool yuv, int chn) {
    auto luma = [](int a, int b, int c) { return (77 * a + 150 * b + 29 * c + 128) >> 8; };
    for (uint32_t h = 0; h < 12; h++) {
        const uint32_t ctrl = reg(r, 0x1AC4 + 12 * h);
        if (!(ctrl & 0x800)) continue;
        const uint32_t aw = reg(r, 0x19AC + 12 * h);
        if (static_cast<int>(aw & 3) != chn) continue;
        const uint32_t fmt = ctrl >> 4 & 0x1F, size = reg(r, 0x19A4 + 12 * h), pos = reg(r, 0x19A8 + 12 * h);
        const int bpp = fmt == 3 ? 32 : fmt == 0 ? 16 : fmt == 0x1F ? 1 : 0;
        const int ow = static_cast<int>(size & 0xFFFF), oh = static_cast<int>(size >> 16);
        const int ox = static_cast<int>(pos & 0xFFFF), oy = static_cast<int>(pos >> 16);
        const plane_ref b = plane(r, 0x1AC8 + 12 * h, 0x1ACC + 12 * h);
        if (!bpp || ow <= 0 || oh <= 0) continue;
        const uint8_t* bm =
            mem(b.addr, static_cast<uint64_t>(b.stride) * (oh - 1) + (static_cast<uint64_t>(ow) * bpp + 7) / 8);
        if (!bm) continue;
        const int alpha = static_cast<int>(std::min<uint32_t>(aw >> 3 & 0xFF, 255));
        const bool inv_on = aw & 4, key_on = ctrl & 0x400, key_in = ctrl & 0x200;
        int col[3], thr[3], inv[3], lo[3], hi[3];
        for (uint32_t c = 0; c < 3; c++) {
            const uint32_t w = reg(r, 0x1A34 + 12 * h + 4 * c);
            thr[c] = static_cast<int>(w >> 22 & 0xFF);
            col[c] = static_cast<int>(w >> 12 & 0xFF);
            inv[c] = static_cast<int>(w >> 2 & 0xFF);
            lo[c] = static_cast<int>(reg(r, 0x1B54 + 24 * h + 4 * c) >> 2 & 0xFF);
            hi[c] = static_cast<int>(reg(r, 0x1B60 + 24 * h + 4 * c) >> 2 & 0xFF);
        }
        for (int j = 0; j < oh && oy + j < p.h; j++) {
            const uint8_t* row = bm + static_cast<uint64_t>(b.stride) * j;
            for (int i = 0; i < ow && ox + i < p.w; i++) {
                const int x = ox + i + p.org, y = oy + j;
                int px[3], a;
                if (fmt == 3) {
                    px[0] = row[4 * i + 2], px[1] = row[4 * i + 1], px[2] = row[4 * i], a = row[4 * i + 3];
                } else if (fmt == 0) {
                    const uint32_t v = row[2 * i] | row[2 * i + 1] << 8;
                    for (int c = 0; c < 3; c++) {
                        const uint32_t f5 = v >> (10 - 5 * c) & 31;
                        px[c] = static_cast<int>(f5 << 3 | f5 >> 2);
                    }
                    a = (v & 0x8000) ? 255 : 0;
                } else {
                    if (!(row[i / 8] >> (7 - i % 8) & 1)) continue;
                    const int under = yuv ? p.at(0, x, y) : luma(p.at(0, x, y), p.at(1, x, y), p.at(2, x, y));
                    const bool flip = inv_on && under >= luma(thr[0], thr[1], thr[2]);
                    for (int c = 0; c < 3; c++) px[c] = flip ? inv[c] : col[c];
                    a = 255;
                }
                if (key_on && fmt != 0x1F) {
                    bool in = true;
                    for (int c = 0; c < 3; c++) in = in && px[c] >= lo[c] && px[c] <= hi[c];
                    if (in == key_in) continue;
                }
                const int k = (a * alpha + 127) / 255;
                if (yuv) {
                    const int rr = px[0], gg = px[1], bb = px[2];
                    px[0] = clamp8((77 * rr + 150 * gg + 29 * bb + 128) >> 8);
                    px[1] = clamp8(((-43 * rr - 85 * gg + 128 * bb + 128) >> 8) + 128);
                    px[2] = clamp8(((128 * rr - 107 * gg - 21 * bb + 128) >> 8) + 128);
                }
                for (int c = 0; c < 3; c++)
                    p.at(c, x, y) = static_cast<uint8_t>((px[c] * k + p.at(c, x, y) * (255 - k) + 127) / 255);
            }
        }
    }
}

}  // namespace

bool run_pass(const uint32_t* r, const memory& mem) {
    picture p;
    fam f;
    if (!read_input(r, mem, p, f)) return false;
    bool in_yuv = is_yuv(f);
    masks(r, p, in_yuv);
    scale_up(r, p);
    bool ok = true;
    for (int i = 0; i < 4; i++) {
        uint32_t ofmt = reg(r, 0x1D74 + 0x24 * i);
        if (!ofmt) continue;
        fam o = family((ofmt >> 8) & 0x1F);
        picture q = p;
        scale_down(r, q, i);
        q.trim();
        // the channel's own masks 0..3 on its scaled picture
        for (uint32_t m = 0; m < 4; m++) mask(r, channel_mask(static_cast<uint32_t>(i), m), q, in_yuv);
        if (in_yuv && !is_yuv(o)) matrix(r, 0x18, q, true);
        overlays(r, mem, q, in_yuv && is_yuv(o), i);
        ok = write_output(r, mem, q, in_yuv && is_yuv(o), i) && ok;
    }
    return ok;
}

}  // namespace quil::hw::vpp
