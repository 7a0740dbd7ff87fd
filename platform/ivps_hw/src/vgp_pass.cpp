// One VGP pass over card memory (see quil_vgp_hw.hpp for the pixel rules).
#include "vgp_pass.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quil::hw::vgp {

namespace {

using px = std::array<int, 3>;

struct picture {
    int w = 0, h = 0;
    std::vector<px> s;
    std::vector<int> a;  // per-pixel alpha (255 where the format has none)
    px& at(int x, int y) { return s[size_t(y) * size_t(w) + size_t(x)]; }
};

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
        p.s.assign(size_t(w) * size_t(h), px{0, 128, 128});
        p.a.assign(size_t(w) * size_t(h), 255);
        if (w <= 0 || h <= 0) return true;
        int bpp = fmt == 0x09 ? 3 : fmt == 0x03 ? 4 : fmt == 0x08 ? 2 : 1;
        if (fmt != 0x0A && fmt != 0x0D && fmt != 0x10 && fmt != 0x09 && fmt != 0x03 && fmt != 0x08) return false;
        const uint8_t* Y = m_mem(luma, uint64_t(stride) * uint64_t(h - 1) + uint64_t(w) * bpp);
        if (!Y) return false;
        const uint8_t* C = nullptr;
        int ch = fmt == 0x0A ? (h + 1) / 2 : h;
        if (fmt == 0x0A || fmt == 0x0D) {
            C = m_mem(chroma, uint64_t(stride) * uint64_t(ch - 1) + uint64_t((w + 1) & ~1));
            if (!C) return false;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = Y + size_t(y) * stride + size_t(x) * bpp;
                px& s = p.at(x, y);
                if (fmt == 0x09) {
                    s = {q[0], q[1], q[2]};
                } else if (fmt == 0x03) {
                    s = {q[2], q[1], q[0]};
                    p.a[size_t(y) * size_t(w) + size_t(x)] = q[3];
                } else if (fmt == 0x08) {
                    unsigned v = unsigned(q[0]) | unsigned(q[1]) << 8;
                    unsigned r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                    s = {int(r5 << 3 | r5 >> 2), int(g6 << 2 | g6 >> 4), int(b5 << 3 | b5 >> 2)};
                } else {
                    s[0] = q[0];
                    if (C) {
                        const uint8_t* c = C + size_t(fmt == 0x0A ? y / 2 : y) * stride + size_t(x & ~1);
                        s[1] = c[0], s[2] = c[1];
                    }
                }
            }
        return true;
    }

    static bool is_yuv(uint32_t fmt) { return fmt == 0x0A || fmt == 0x0D || fmt == 0x10; }

    bool read_input(picture& in) {
        uint32_t ctrl = R(0x004), fmt = (ctrl >> 8) & 0x1F;
        bool fbc = (ctrl >> 13) & 1;
        int w = int(R(0x028) & 0xFFFF), h = int(R(0x028) >> 16);
        uint32_t stride = R(0x008) >> 16;
        uint64_t luma = addr_of(R(0x008), R(0x00C)), chroma = addr_of(R(0x018), R(0x01C));
        int bpp = fmt == 0x09 ? 3 : fmt == 0x03 ? 4 : fmt == 0x08 ? 2 : 1;
        if (fbc) {  // a plain raster at the compression origin, the crop inside it
            uint32_t org = R(0x010);
            int x0 = int(org & 0xFFFF), y0 = int(org >> 16);
            if (R(0x118) & 1) {
                x0 += int(R(0x120) & 0xFFFF), y0 += int(R(0x120) >> 16);
                w = int(R(0x11C) & 0xFFFF), h = int(R(0x11C) >> 16);
            }
            stride = stride * uint32_t(bpp);
            luma += uint64_t(y0) * stride + uint64_t(x0) * bpp;
            chroma += uint64_t(fmt == 0x0A ? y0 / 2 : y0) * stride + uint64_t(x0 & ~1);
        }
        if (!read(in, fmt, luma, chroma, stride, w, h)) return false;
        const uint32_t conv = R(0x02C);
        if (!is_yuv(fmt) || !conv) return true;
        const bool dom = yuv_domain();
        for (auto& s : in.s) {
            if (conv == 3) std::swap(s[1], s[2]);
            if (!dom) s = yuv2rgb(s, 0x030);
        }
        return true;
    }

    // A layer sample (read order) to the working domain.
    px to_domain(px s, bool yuv, bool vu, uint32_t table) const {
        if (yuv) {
            if (vu) std::swap(s[1], s[2]);
            return yuv_domain() ? s : yuv2rgb(s, table);
        }
        return yuv_domain() ? rgb2yuv(s) : s;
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
                    if (key && keyed(raw, lo, hi) == key_out) a = 0;
                }
                px v = to_domain(raw, conv != 0, conv == 3, 0x098);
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

    picture scale(picture& in) {
        int ow = int(R(0x128) & 0xFFFF), oh = int(R(0x128) >> 16);
        picture out;
        out.w = ow, out.h = oh;
        out.s.assign(size_t(ow) * size_t(oh), px{0, 128, 128});
        out.a.assign(size_t(ow) * size_t(oh), 255);
        if (!in.w || !in.h || !ow || !oh) return out;
        const bool on = (R(0x124) & 1) || (R(0x130) & 1);
        if (!on) {
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) out.at(x, y) = in.at(std::min(x, in.w - 1), std::min(y, in.h - 1));
            return out;
        }
        uint32_t fw = R(0x12C) & 0xFFFF, fh = R(0x12C) >> 16;
        if (R(0x130) & 1) {
            if (R(0x130) & 2) fw *= 2;
            if (R(0x130) & 4) fh *= 2;
        }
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
            l.w = w, l.h = h;
            l.s.assign(size_t(w) * size_t(h), px{int((R(H) >> 12) & 0xFF), int((R(H + 4) >> 12) & 0xFF),
                                                 int((R(H + 8) >> 12) & 0xFF)});
            l.a.assign(size_t(w) * size_t(h), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (b[size_t(y) * stride + size_t(x / 8)] & (0x80 >> (x % 8))) l.a[size_t(y) * size_t(w) + size_t(x)] = 255;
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
                px v = to_domain(raw, false, false, 0);
                px& d = out.at(tx, ty);
                for (size_t c = 0; c < 3; ++c) d[c] = blend(v[c], d[c], a);
            }
    }

    // Mosaic masks: each block of the rectangle, from its top-left corner, takes the block's
    // first sample.
    void mask(picture& out, unsigned m) {
        if (R(0x340 + 4 * m) != 3) return;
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
        int bpp = fmt == 0x09 ? 3 : fmt == 0x03 ? 4 : fmt == 0x08 ? 2 : 1;
        if (fbc) {
            uint32_t org = R(0xA54);
            int x0 = int(org & 0xFFFF), y0 = int(org >> 16);
            stride = stride * uint32_t(bpp);
            luma += uint64_t(y0) * stride + uint64_t(x0) * bpp;
            chroma += uint64_t(fmt == 0x0A ? y0 / 2 : y0) * stride + uint64_t(x0 & ~1);
        }
        const int w = out.w, h = out.h;
        if (!w || !h) return true;
        if (fmt != 0x0A && fmt != 0x0D && fmt != 0x10 && fmt != 0x09 && fmt != 0x03 && fmt != 0x08) return false;
        const bool yuv_out = R(0x9C0) != 0, dom = yuv_domain();
        if (yuv_out)
            for (auto& s : out.s) {
                if (!dom) s = rgb2yuv(s);
                if (out_vu()) std::swap(s[1], s[2]);  // to the output's byte order
            }
        uint8_t* Y = m_mem(luma, uint64_t(stride) * uint64_t(h - 1) + uint64_t(w) * bpp);
        if (!Y) return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* q = Y + size_t(y) * stride + size_t(x) * bpp;
                const px& s = out.at(x, y);
                if (fmt == 0x09) {
                    q[0] = uint8_t(s[0]), q[1] = uint8_t(s[1]), q[2] = uint8_t(s[2]);
                } else if (fmt == 0x03) {
                    q[0] = uint8_t(s[2]), q[1] = uint8_t(s[1]), q[2] = uint8_t(s[0]), q[3] = 255;
                } else if (fmt == 0x08) {
                    unsigned v = unsigned(s[0] >> 3) << 11 | unsigned(s[1] >> 2) << 5 | unsigned(s[2] >> 3);
                    q[0] = uint8_t(v), q[1] = uint8_t(v >> 8);
                } else {
                    q[0] = uint8_t(s[0]);
                }
            }
        if (fmt != 0x0A && fmt != 0x0D) return true;
        const int ch = fmt == 0x0A ? (h + 1) / 2 : h, vs = fmt == 0x0A ? 2 : 1;
        uint8_t* C = m_mem(chroma, uint64_t(stride) * uint64_t(ch - 1) + uint64_t((w + 1) & ~1));
        if (!C) return false;
        for (int cy = 0; cy < ch; ++cy)
            for (int cx = 0; cx < (w + 1) / 2; ++cx) {
                int sum[2] = {0, 0}, n = 0;
                for (int y = cy * vs; y < std::min(cy * vs + vs, h); ++y)
                    for (int x = cx * 2; x < std::min(cx * 2 + 2, w); ++x) {
                        sum[0] += out.at(x, y)[1], sum[1] += out.at(x, y)[2];
                        ++n;
                    }
                uint8_t* c = C + size_t(cy) * stride + size_t(cx) * 2;
                c[0] = uint8_t((sum[0] + n / 2) / n), c[1] = uint8_t((sum[1] + n / 2) / n);
            }
        return true;
    }

    const uint32_t* m_r;
    const memory& m_mem;
};

}  // namespace

bool run_pass(const uint32_t* regs, const memory& mem) { return pass(regs, mem).run(); }

}  // namespace quil::hw::vgp
