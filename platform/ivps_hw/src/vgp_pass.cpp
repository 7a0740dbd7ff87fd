// One VGP pass over card memory (see quil_vgp_hw.hpp for the pixel rules).
#include "vgp_pass.hpp"

#include "fbc_planes.hpp"
#include "quil_pixel_layout.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quil::hw::vgp {

namespace {

using px = std::array<int, 3>;

struct picture {
    int w = 0, h = 0;
    int depth = 8;  // bits of a sample: 10 for the 10-bit YUV formats in the YUV domain
    std::vector<px> s;
    std::vector<int> a;  // per-pixel alpha (255 where the format has none)
    px& at(int x, int y) { return s[size_t(y) * size_t(w) + size_t(x)]; }
};

// Bits a pixel of a packed RGB form, a luma sample or a bitmap pixel takes in memory; chroma
// samples of the semi-planar forms take as many (the layouts: quil_pixel_layout.hpp).
int bits_of(uint32_t fmt) {
    if (layout::packed_rgb(fmt)) return 8 * int(layout::pixel_bytes(fmt));
    if (fmt == layout::f_bitmap) return 1;
    return layout::sample_bits(fmt);
}
bool is_yuv(uint32_t fmt) { return fmt >= 0x0A && fmt <= 0x10; }
bool is_420(uint32_t fmt) { return layout::yuv420_form(fmt); }
bool has_chroma(uint32_t fmt) { return layout::yuv_form(fmt); }
int depth_of(uint32_t fmt) { return layout::deep_form(fmt) ? 10 : 8; }
bool known(uint32_t fmt) { return is_yuv(fmt) || layout::packed_rgb(fmt) || fmt == layout::f_bitmap; }
uint64_t row_bytes(uint32_t fmt, int n) { return (uint64_t(n) * uint64_t(bits_of(fmt)) + 7) / 8; }

// Sample i of a YUV row, and its write.
int get_sample(const uint8_t* row, int i, uint32_t fmt) { return layout::sample(row, uint64_t(i), fmt); }
void put_sample(uint8_t* row, int i, uint32_t fmt, int v) { layout::put_sample(row, uint64_t(i), fmt, v); }

// A sample from `from` bits to `to` bits: widened by two zero bits, narrowed rounding half up.
int to_depth(int v, int from, int to) {
    if (from == to) return v;
    if (to > from) return v << 2;
    return std::min((v + 2) >> 2, 255);
}
px to_depth(px v, int from, int to) {
    for (auto& c : v) c = to_depth(c, from, to);
    return v;
}

class pass {
public:
    pass(const uint32_t* regs, const memory& mem) : m_r(regs), m_mem(mem) {}

    bool run() {
        picture in;
        if (!read_input(in)) return false;
        if (R(0x06C) & (1u << 14)) layer0(in);
        picture out = scale(in);
        for (unsigned k = 0; k < 4; ++k) overlay(out, k);
        for (unsigned m = 0; m < 16; ++m) mask(out, m);
        return write_output(out);
    }

private:
    uint32_t R(uint32_t off) const { return m_r[off / 4]; }
    static int sext11(uint32_t v) {
        v &= 0x7FF;
        return (v & 0x400) ? int(v) - 0x800 : int(v);
    }
    static int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
    static int clamp_to(int v, int depth) { return v < 0 ? 0 : std::min(v, (1 << depth) - 1); }
    static int rshift8(int v) { return (v + 128) >> 8; }  // floor
    static uint64_t addr_of(uint32_t hi_word, uint32_t lo) { return uint64_t(hi_word & 0xFFFF) << 32 | lo; }
    bool yuv_domain() const { return R(0x02C) != 0 && R(0x9C0) != 0; }
    bool out_vu() const { return sext11(R(0x9D0)) > 0; }  // the output table's second row is the V row

    // YUV (Y, U, V) to RGB by the 3x3 table at `table`.
    px yuv2rgb(const px& c, uint32_t table) const {
        px o{};
        for (int r = 0; r < 3; ++r) {
            int sum = sext11(R(table + 12 * r)) * c[0] + sext11(R(table + 12 * r + 4)) * (c[1] - 128) +
                      sext11(R(table + 12 * r + 8)) * (c[2] - 128);
            o[size_t(r)] = clamp8(rshift8(sum));
        }
        return o;
    }
    // RGB to (Y, U, V) by the output table (its row order is undone to canonical order).
    px rgb2yuv(const px& c) const {
        px o{};
        for (int r = 0; r < 3; ++r) {
            int sum = sext11(R(0x9C4 + 12 * r)) * c[0] + sext11(R(0x9C8 + 12 * r)) * c[1] +
                      sext11(R(0x9CC + 12 * r)) * c[2];
            o[size_t(r)] = clamp8(rshift8(sum) + (r ? 128 : 0));
        }
        if (out_vu()) std::swap(o[1], o[2]);
        return o;
    }

    // Reads a picture of format `fmt` (low byte of the internal code); samples in read order:
    // YUV (Y, first chroma byte, second), RGB888 its bytes, ARGB8888 and RGB565 (R, G, B).
    bool read(picture& p, uint32_t fmt, uint64_t luma, uint64_t chroma, uint32_t stride, int w, int h) {
        p.w = w, p.h = h;
        if (w <= 0 || h <= 0) return blank_into(p, fmt), true;
        if (!known(fmt) || fmt == layout::f_bitmap) return false;
        const uint8_t* Y = m_mem(luma, uint64_t(stride) * uint64_t(h - 1) + row_bytes(fmt, w));
        if (!Y) return false;
        const uint8_t* C = nullptr;
        int ch = is_420(fmt) ? (h + 1) / 2 : h;
        if (has_chroma(fmt)) {
            C = m_mem(chroma, uint64_t(stride) * uint64_t(ch - 1) + row_bytes(fmt, (w + 1) & ~1));
            if (!C) return false;
        }
        read_planes(p, fmt, Y, C, stride, stride, 0, 0, w, h);
        return true;
    }
    static void blank_into(picture& p, uint32_t fmt) {
        p.depth = depth_of(fmt);
        const int mid = 1 << (p.depth - 1);
        p.s.assign(size_t(std::max(p.w, 0)) * size_t(std::max(p.h, 0)), px{0, mid, mid});
        p.a.assign(p.s.size(), 255);
    }
    // The samples of w x h pixels from planes whose first pixel is (ox, oy) (chroma rows and
    // columns of 4:2:0 and 4:2:2 as those of that pixel).
    static void read_planes(picture& p, uint32_t fmt, const uint8_t* Y, const uint8_t* C, uint32_t ys, uint32_t cs, int ox,
                            int oy, int w, int h) {
        p.w = w, p.h = h;
        blank_into(p, fmt);
        const int bpp = int(layout::pixel_bytes(fmt));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = x + ox, sy = y + oy;
                const uint8_t* q = Y + size_t(sy) * ys + size_t(sx) * bpp;
                px& s = p.at(x, y);
                if (layout::packed_rgb(fmt)) {
                    uint8_t c[3];
                    layout::unpack(fmt, q, c, &p.a[size_t(y) * size_t(w) + size_t(x)]);
                    s = {c[0], c[1], c[2]};
                } else {
                    s[0] = get_sample(Y + size_t(sy) * ys, sx, fmt);
                    if (C) {
                        const uint8_t* c = C + size_t(is_420(fmt) ? sy / 2 : sy) * cs;
                        s[1] = get_sample(c, sx & ~1, fmt), s[2] = get_sample(c, (sx & ~1) + 1, fmt);
                    }
                }
            }
    }

    // A compressed picture (fbc_planes.hpp): levels at `levels` (luma) and `levels` + 0x10
    // (chroma), the strides of the address pairs in samples.
    fbc_planes::picture compressed(uint32_t fmt, uint32_t luma_level, uint32_t chroma_level, uint32_t luma_pair,
                                   uint32_t chroma_pair, uint64_t luma, uint64_t chroma, uint32_t w, uint32_t h) const {
        fbc_planes::picture pic;
        pic.fmt = fmt;
        pic.luma_level = luma_level, pic.chroma_level = chroma_level;
        pic.luma_stride = uint32_t(layout::yuv_row_bytes(fmt, R(luma_pair) >> 16));
        pic.chroma_stride = uint32_t(layout::yuv_row_bytes(fmt, R(chroma_pair) >> 16));
        pic.luma = luma, pic.chroma = chroma;
        pic.width = w, pic.height = h;
        return pic;
    }

    bool read_input(picture& in) {
        uint32_t ctrl = R(0x004), fmt = (ctrl >> 8) & 0x1F;
        bool fbc = (ctrl >> 13) & 1;
        int w = int(R(0x028) & 0xFFFF), h = int(R(0x028) >> 16);
        uint32_t stride = R(0x008) >> 16;
        uint64_t luma = addr_of(R(0x008), R(0x00C)), chroma = addr_of(R(0x018), R(0x01C));
        if (fbc) {  // the compressed layout from the compression origin, the crop inside it
            uint32_t org = R(0x010);
            int x0 = int(org & 0xFFFF), y0 = int(org >> 16);
            if (R(0x118) & 1) {
                x0 += int(R(0x120) & 0xFFFF), y0 += int(R(0x120) >> 16);
                w = int(R(0x11C) & 0xFFFF), h = int(R(0x11C) >> 16);
            }
            if (w <= 0 || h <= 0 || !fbc_planes::readable(fmt)) return false;
            const fbc_planes::picture pic =
                compressed(fmt, R(0x014), R(0x024), 0x008, 0x018, luma, chroma, uint32_t(x0 + w), uint32_t(y0 + h));
            fbc_planes::raster r;
            if (!fbc_planes::read(m_mem, pic, uint32_t(x0), uint32_t(y0), uint32_t(w), uint32_t(h), r)) return false;
            read_planes(in, fmt, r.luma.data(), r.chroma.empty() ? nullptr : r.chroma.data(), r.luma_stride, r.chroma_stride,
                        x0 - int(r.x0), y0 - int(r.y0), w, h);
        } else if (!read(in, fmt, luma, chroma, stride, w, h)) {
            return false;
        }
        const uint32_t conv = R(0x02C);
        if (!is_yuv(fmt) || !conv) return true;
        const bool dom = yuv_domain();
        for (auto& s : in.s) {
            if (conv == 3) std::swap(s[1], s[2]);
            if (!dom) s = yuv2rgb(to_depth(s, in.depth, 8), 0x030);
        }
        if (!dom) in.depth = 8;  // RGB samples are 8-bit
        return true;
    }

    // A layer sample (read order, `from` bits) to the working domain of `to` bits.
    px to_domain(px s, bool yuv, bool vu, uint32_t table, int from = 8, int to = 8) const {
        if (yuv) {
            if (vu) std::swap(s[1], s[2]);
            return yuv_domain() ? to_depth(s, from, to) : yuv2rgb(to_depth(s, from, 8), table);
        }
        return yuv_domain() ? to_depth(rgb2yuv(s), 8, to) : s;
    }

    static int blend(int layer, int base, int a) { return (layer * a + base * (255 - a) + 127) / 255; }

    static bool keyed(const px& s, const px& lo, const px& hi) {
        for (size_t c = 0; c < 3; ++c)
            if (s[c] < lo[c] || s[c] > hi[c]) return false;
        return true;
    }

    void layer0(picture& in) {
        uint32_t fmt = (R(0x06C) >> 8) & 0x1F;
        int w = int(R(0x090) & 0xFFFF), h = int(R(0x090) >> 16);
        int x0 = int(R(0x108)), y0 = int(R(0x104));
        picture l;
        if (!read(l, fmt, addr_of(R(0x070), R(0x074)), addr_of(R(0x080), R(0x084)), R(0x070) >> 16, w, h)) return;
        const uint32_t conv = R(0x094);
        const bool plane = R(0x10C) == 0, key = !plane && R(0x0E4) != 0, key_out = R(0x100) == 1;
        const uint8_t* ap = nullptr;
        uint32_t astride = R(0x0D8) >> 16;
        if (plane) {
            ap = m_mem(uint64_t(R(0x0D8) & 0xFFFF) << 32 | R(0x0DC), uint64_t(astride) * uint64_t(h - 1) + uint64_t(w));
            if (!ap) return;
        }
        const px lo{int(R(0x0E8) >> 2), int(R(0x0EC) >> 2), int(R(0x0F0) >> 2)};
        const px hi{int(R(0x0F4) >> 2), int(R(0x0F8) >> 2), int(R(0x0FC) >> 2)};
        const int ga = int(R(0x114) & 0xFF);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int tx = x0 + x, ty = y0 + y;
                if (tx >= in.w || ty >= in.h) continue;
                const px& raw = l.at(x, y);
                int a;
                if (plane) {
                    a = ap[size_t(y) * astride + size_t(x)];
                    if (R(0x110) == 2) a = 255 - a;
                } else {
                    a = ga * l.a[size_t(y) * size_t(w) + size_t(x)] / 255;
                    // the key is an 8-bit colour: a 10-bit layer compares its upper eight bits
                    const px k8 = l.depth == 10 ? px{raw[0] >> 2, raw[1] >> 2, raw[2] >> 2} : raw;
                    if (key && keyed(k8, lo, hi) == key_out) a = 0;
                }
                px v = to_domain(raw, conv != 0, conv == 3, 0x098, l.depth, in.depth);
                px& d = in.at(tx, ty);
                for (size_t c = 0; c < 3; ++c) d[c] = blend(v[c], d[c], a);
            }
    }

    // Bilinear in 1/64 pixel: output sample o reads the input at (o + 1/2) x step / 1024 - 1/2.
    static void taps(int o, uint32_t step, int n, int& i0, int& i1, int& f) {
        long long pos = ((2ll * o + 1) * step * 32 >> 10) - 32;
        if (pos < 0) pos = 0;
        if (pos > (n - 1) * 64ll) pos = (n - 1) * 64ll;
        i0 = int(pos >> 6), f = int(pos & 63), i1 = std::min(i0 + 1, n - 1);
    }

    static picture blank(int w, int h, int depth) {
        picture p;
        p.w = w, p.h = h, p.depth = depth;
        const int mid = 1 << (depth - 1);
        p.s.assign(size_t(w) * size_t(h), px{0, mid, mid});
        p.a.assign(size_t(w) * size_t(h), 255);
        return p;
    }

    // The decimation of one axis: each pair of samples averaged (rounding half up), a last odd
    // sample kept.
    static picture decimate(const picture& in, bool horizontal) {
        const int w = horizontal ? (in.w + 1) / 2 : in.w, h = horizontal ? in.h : (in.h + 1) / 2;
        picture out = blank(w, h, in.depth);
        const picture& src = in;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int ax = horizontal ? 2 * x : x, ay = horizontal ? y : 2 * y;
                const int bx = horizontal ? std::min(ax + 1, in.w - 1) : x, by = horizontal ? y : std::min(ay + 1, in.h - 1);
                const px& a = src.s[size_t(ay) * size_t(in.w) + size_t(ax)];
                const px& b = src.s[size_t(by) * size_t(in.w) + size_t(bx)];
                for (size_t c = 0; c < 3; ++c) out.at(x, y)[c] = (a[c] + b[c] + 1) >> 1;
            }
        return out;
    }

    // The down-scaler along one axis to `n` samples: output sample o at position p = (o + 1/2)
    // x step - 1/2 (1/1024, at least 0) takes the 8-phase, 5-tap coefficients of phase
    // (p mod 1024) x 8 / 1024 (0x134 + 0x40 phase + 4 tap: horizontal bits 8..15, vertical bits
    // 0..7) on the samples from floor(p) (window 1) or floor(p) - 1 (window 3), edges repeated,
    // (sum + 64) >> 7 clamped. The horizontal window word's bits 4.. move every position by a
    // start phase (1/64 input pixel; a tile's first output off its input's origin). An axis
    // already at its size passes.
    picture filter_axis(const picture& in, int n, uint32_t step, uint32_t window, bool horizontal, long long phase = 0) const {
        const int len = horizontal ? in.w : in.h;
        if (n == len) return in;
        picture out = horizontal ? blank(n, in.h, in.depth) : blank(in.w, n, in.depth);
        const int shift = horizontal ? 8 : 0, first = (window & 0xF) == 3 ? -1 : 0;
        for (int o = 0; o < n; ++o) {
            long long pos = (2ll * o + 1) * step / 2 - 512 + phase;
            if (pos < 0) pos = 0;
            const int i0 = int(pos >> 10), phase = int(((pos & 1023) * 8) >> 10);
            int tap[5], idx[5];
            for (int t = 0; t < 5; ++t) {
                tap[t] = int(R(0x134 + 0x40 * uint32_t(phase) + 4 * uint32_t(t)) >> shift & 0xFF);
                idx[t] = std::clamp(i0 + first + t, 0, len - 1);
            }
            const int across = horizontal ? in.h : in.w;
            for (int u = 0; u < across; ++u)
                for (size_t c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int t = 0; t < 5; ++t)
                        sum += tap[t] * (horizontal ? in.s[size_t(u) * size_t(in.w) + size_t(idx[t])][c]
                                                    : in.s[size_t(idx[t]) * size_t(in.w) + size_t(u)][c]);
                    (horizontal ? out.at(o, u) : out.at(u, o))[c] = clamp_to((sum + 64) >> 7, in.depth);
                }
        }
        return out;
    }

    picture scale(picture& in) {
        int ow = int(R(0x128) & 0xFFFF), oh = int(R(0x128) >> 16);
        picture out = blank(ow, oh, in.depth);
        if (!in.w || !in.h || !ow || !oh) return out;
        if (R(0x130) & 1) {  // the down-scaler, after decimation
            picture d = (R(0x130) & 2) ? decimate(in, true) : in;
            if (R(0x130) & 4) d = decimate(d, false);
            // the start phase in 1/1024 of the (decimated) samples the filter reads
            const long long phase = (long long)(R(0x338) >> 4) * 16 / ((R(0x130) & 2) ? 2 : 1);
            d = filter_axis(d, ow, R(0x12C) & 0xFFFF, R(0x338), true, phase);
            d = filter_axis(d, oh, R(0x12C) >> 16, R(0x334), false);
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) out.at(x, y) = d.at(std::min(x, d.w - 1), std::min(y, d.h - 1));
            return out;
        }
        if (!(R(0x124) & 1)) {
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) out.at(x, y) = in.at(std::min(x, in.w - 1), std::min(y, in.h - 1));
            return out;
        }
        const uint32_t fw = R(0x12C) & 0xFFFF, fh = R(0x12C) >> 16;
        std::vector<px> mid(size_t(ow) * size_t(in.h));
        for (int x = 0; x < ow; ++x) {
            int a, b, f;
            taps(x, fw, in.w, a, b, f);
            for (int y = 0; y < in.h; ++y)
                for (size_t c = 0; c < 3; ++c)
                    mid[size_t(y) * size_t(ow) + size_t(x)][c] = (in.at(a, y)[c] * (64 - f) + in.at(b, y)[c] * f + 32) >> 6;
        }
        for (int y = 0; y < oh; ++y) {
            int a, b, f;
            taps(y, fh, in.h, a, b, f);
            for (int x = 0; x < ow; ++x)
                for (size_t c = 0; c < 3; ++c)
                    out.at(x, y)[c] = (mid[size_t(a) * size_t(ow) + size_t(x)][c] * (64 - f) +
                                       mid[size_t(b) * size_t(ow) + size_t(x)][c] * f + 32) >>
                                      6;
        }
        return out;
    }

    void overlay(picture& out, unsigned k) {
        const uint32_t G = 0x8C0 + 16 * k, F = 0x920 + 24 * k, H = 0x990 + 12 * k;
        const uint32_t ctrl = R(G);
        if (!(ctrl & 0x1000)) return;
        const uint32_t fmt = (ctrl >> 4) & 0x1F;
        int w = int(R(G + 12) & 0xFFFF), h = int(R(G + 12) >> 16);
        int x0 = int(R(0x904 + 8 * k)), y0 = int(R(0x900 + 8 * k));
        const int ga = int(R(0x980 + 4 * k) & 0xFF);
        const uint32_t stride = R(G + 4) >> 16;
        const uint64_t addr = addr_of(R(G + 4), R(G + 8));
        const bool key = (ctrl >> 10) & 1, key_out = (ctrl >> 9) & 1;
        const px lo{int(R(F) >> 2), int(R(F + 4) >> 2), int(R(F + 8) >> 2)};
        const px hi{int(R(F + 12) >> 2), int(R(F + 16) >> 2), int(R(F + 20) >> 2)};
        picture l;
        if (fmt == 0x1F) {  // a bitmap: set bits drawn in the OSD colour, most significant bit first
            const uint8_t* b = m_mem(addr, uint64_t(stride) * uint64_t(h > 0 ? h - 1 : 0) + uint64_t((w + 7) / 8));
            if (!b || w <= 0 || h <= 0) return;
            auto word = [&](int shift) {
                return px{int((R(H) >> shift) & 0xFF), int((R(H + 4) >> shift) & 0xFF), int((R(H + 8) >> shift) & 0xFF)};
            };
            const px color = word(12), inverse = word(22), thr = word(2);
            // inversion: the inverse colour over a picture at least as bright as the threshold
            // colour (luma of RGB; Y in the YUV domain)
            const bool invert = (ctrl >> 11) & 1;
            const int thr_luma = luma(thr);
            l.w = w, l.h = h;
            l.s.assign(size_t(w) * size_t(h), color);
            l.a.assign(size_t(w) * size_t(h), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!(b[size_t(y) * stride + size_t(x / 8)] & (0x80 >> (x % 8)))) continue;
                    l.a[size_t(y) * size_t(w) + size_t(x)] = 255;
                    const int tx = x0 + x, ty = y0 + y;
                    if (!invert || tx >= out.w || ty >= out.h) continue;
                    const px& under = out.at(tx, ty);
                    if ((yuv_domain() ? to_depth(under[0], out.depth, 8) : luma(under)) >= thr_luma)
                        l.s[size_t(y) * size_t(w) + size_t(x)] = inverse;
                }
        } else if (!read(l, fmt, addr, 0, stride, w, h)) {
            return;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int tx = x0 + x, ty = y0 + y;
                if (tx >= out.w || ty >= out.h) continue;
                const px& raw = l.at(x, y);
                int a = ga * l.a[size_t(y) * size_t(w) + size_t(x)] / 255;
                if (key && keyed(raw, lo, hi) == key_out) a = 0;
                if (!a) continue;
                px v = to_domain(raw, false, false, 0, 8, out.depth);
                px& d = out.at(tx, ty);
                for (size_t c = 0; c < 3; ++c) d[c] = blend(v[c], d[c], a);
            }
    }

    static int luma(const px& c) { return (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8; }

    // One quad of a cover's scan description: edge e's x at line y is x_coord[e] (1/16 pixel)
    // plus x_step[e] (1/1024 pixel) per line from the outer quad's first line. Edges 0 and 3
    // bound from the left and the right, edges 1 and 2 from the left when their direct bit is
    // set; a pixel counts at its centre, on lines [y_start, y_end).
    struct quad {
        long long x[4] = {}, step[4] = {};
        int y0 = 0, y1 = 0;
        uint32_t dir = 0;
        bool inside(int px_, int py, int ref) const {
            if (py < y0 || py >= y1) return false;
            const long long xp = static_cast<long long>(px_) * 1024 + 512;
            for (int e = 0; e < 4; ++e) {
                const long long xe = x[e] * 64 + step[e] * (py - ref);
                const bool left = e == 0 || (e == 1 && (dir & 1)) || (e == 2 && (dir & 2));
                if (left ? xp < xe : xp >= xe) return false;
            }
            return true;
        }
    };
    quad read_quad(uint32_t J, uint32_t word, uint32_t ys, uint32_t dir) const {
        quad q;
        for (uint32_t e = 0; e < 4; ++e) {
            q.x[e] = static_cast<int32_t>(R(J + 16 * e + word));
            q.step[e] = static_cast<int32_t>(R(J + 16 * e + word + 4));
        }
        q.y0 = int(R(ys) >> 16), q.y1 = int(R(ys) & 0xFFFF), q.dir = dir;
        return q;
    }

    // A cover (control bit 0 without bit 1): the band between its outer and inner quads painted
    // in its colour (0x380 + 12m: red, green, blue << 2; in the working domain) blended by the
    // alpha of control bits 8..15.
    void cover(picture& out, unsigned m, uint32_t ctrl) {
        const uint32_t J = 0x440 + 64 * m, K = 0x840 + 8 * m, P = 0x380 + 12 * m;
        const quad in = read_quad(J, 0, K, (ctrl >> 2) & 3), outer = read_quad(J, 8, K + 4, (ctrl >> 4) & 3);
        const int a = int((ctrl >> 8) & 0xFF);
        const px c = to_domain(px{int((R(P) >> 2) & 0xFF), int((R(P + 4) >> 2) & 0xFF), int((R(P + 8) >> 2) & 0xFF)},
                               false, false, 0, 8, out.depth);
        for (int y = std::max(outer.y0, 0); y < std::min(outer.y1, out.h); ++y)
            for (int x = 0; x < out.w; ++x) {
                if (!outer.inside(x, y, outer.y0) || in.inside(x, y, outer.y0)) continue;
                px& d = out.at(x, y);
                for (size_t k = 0; k < 3; ++k) d[k] = blend(c[k], d[k], a);
            }
    }

    // Masks: a cover, or a mosaic (control 3) whose blocks, from the rectangle's top-left
    // corner, each take the block's first sample.
    void mask(picture& out, unsigned m) {
        const uint32_t ctrl = R(0x340 + 4 * m);
        if ((ctrl & 3) == 1) cover(out, m, ctrl);
        if (ctrl != 3) return;
        const uint32_t J = 0x440 + 64 * m;
        int top = int(R(J) >> 4), left = int(R(J + 16) >> 4), bottom = int(R(J + 32) >> 4), right = int(R(J + 48) >> 4);
        int bw = int(R(J + 8) >> 4), bh = int(R(J + 24) >> 4);
        bottom = std::min(bottom, out.h), right = std::min(right, out.w);
        if (bw <= 0 || bh <= 0) return;
        for (int by = top; by < bottom; by += bh)
            for (int bx = left; bx < right; bx += bw) {
                const px v = out.at(bx, by);
                for (int y = by; y < std::min(by + bh, bottom); ++y)
                    for (int x = bx; x < std::min(bx + bw, right); ++x) out.at(x, y) = v;
            }
    }

    bool write_output(picture& out) {
        uint32_t ctrl = R(0xA48), fmt = (ctrl >> 8) & 0x1F;
        bool fbc = (ctrl >> 13) & 1;
        uint32_t stride = R(0xA4C) >> 16;
        uint64_t luma = addr_of(R(0xA4C), R(0xA50)), chroma = addr_of(R(0xA58), R(0xA5C));
        const int w = out.w, h = out.h;
        if (!w || !h) return true;
        if (!known(fmt)) return false;
        const bool yuv_out = R(0x9C0) != 0, dom = yuv_domain();
        const int depth = depth_of(fmt);
        if (yuv_out)
            for (auto& s : out.s) {
                s = dom ? to_depth(s, out.depth, depth) : to_depth(rgb2yuv(s), 8, depth);
                if (out_vu()) std::swap(s[1], s[2]);  // to the output's byte order
            }
        if (fbc) {  // plain planes of the window, then the compressed layout at the origin
            const uint32_t org = R(0xA54), x0 = org & 0xFFFF, y0 = org >> 16;
            if (!fbc_planes::readable(fmt)) return false;
            const fbc_planes::picture pic =
                compressed(fmt, ctrl >> 20 & 0xF, ctrl >> 16 & 0xF, 0xA4C, 0xA58, luma, chroma, x0 + uint32_t(w), y0 + uint32_t(h));
            fbc_planes::raster r;
            fbc_planes::make(pic, x0, y0, uint32_t(w), uint32_t(h), r);
            if (r.luma.empty()) return false;
            write_planes(out, fmt, r.luma.data(), r.chroma.empty() ? nullptr : r.chroma.data(), r.luma_stride, r.chroma_stride);
            return fbc_planes::write(m_mem, pic, x0, y0, uint32_t(w), uint32_t(h), r);
        }
        uint8_t* Y = m_mem(luma, uint64_t(stride) * uint64_t(h - 1) + row_bytes(fmt, w));
        if (!Y) return false;
        uint8_t* C = nullptr;
        if (has_chroma(fmt)) {
            const int ch = is_420(fmt) ? (h + 1) / 2 : h;
            C = m_mem(chroma, uint64_t(stride) * uint64_t(ch - 1) + row_bytes(fmt, (w + 1) & ~1));
            if (!C) return false;
        }
        write_planes(out, fmt, Y, C, stride, stride);
        return true;
    }

    // Writes the picture's samples (in the output's domain) into planes of format `fmt`.
    static void write_planes(const picture& out, uint32_t fmt, uint8_t* Y, uint8_t* C, uint32_t ys, uint32_t cs) {
        const int w = out.w, h = out.h, bpp = int(layout::pixel_bytes(fmt));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* q = Y + size_t(y) * ys + size_t(x) * bpp;
                const px& s = out.s[size_t(y) * size_t(w) + size_t(x)];
                if (layout::packed_rgb(fmt)) {  // opaque
                    const uint8_t c[3] = {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2])};
                    layout::pack(fmt, c, q);
                } else if (fmt == layout::f_bitmap) {  // the top bit of the first channel
                    layout::put_bit(Y + size_t(y) * ys, uint32_t(x), s[0] >= 128);
                } else {
                    put_sample(Y + size_t(y) * ys, x, fmt, s[0]);
                }
            }
        if (!C) return;
        const int ch = is_420(fmt) ? (h + 1) / 2 : h, vs = is_420(fmt) ? 2 : 1;
        for (int cy = 0; cy < ch; ++cy)
            for (int cx = 0; cx < (w + 1) / 2; ++cx) {
                int sum[2] = {0, 0}, n = 0;
                for (int y = cy * vs; y < std::min(cy * vs + vs, h); ++y)
                    for (int x = cx * 2; x < std::min(cx * 2 + 2, w); ++x) {
                        const px& s = out.s[size_t(y) * size_t(w) + size_t(x)];
                        sum[0] += s[1], sum[1] += s[2];
                        ++n;
                    }
                uint8_t* c = C + size_t(cy) * cs;
                put_sample(c, 2 * cx, fmt, (sum[0] + n / 2) / n);
                put_sample(c, 2 * cx + 1, fmt, (sum[1] + n / 2) / n);
            }
    }

    const uint32_t* m_r;
    const memory& m_mem;
};

}  // namespace

bool run_pass(const uint32_t* regs, const memory& mem) { return pass(regs, mem).run(); }

}  // namespace quil::hw::vgp
