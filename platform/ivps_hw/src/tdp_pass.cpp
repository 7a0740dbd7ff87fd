// The pixel work of one TDP pass: read, scale, rotate, mirror, flip, convert, write.
#include "tdp_pass.hpp"

#include "fbc_planes.hpp"

#include "quil_pixel_layout.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace quil::hw::tdp {

namespace {

constexpr uint32_t f_yuv420 = 10, f_yuv422 = 13;
using layout::deep_form;
using layout::f_bitmap;
using layout::f_rgb565;
using layout::f_rgb888;
using layout::narrow10;
using layout::packed_rgb;
using layout::pixel_bytes;
using layout::yuv422_form;
using layout::yuv_form;
using layout::yuv_row_bytes;

// The packed RGB forms (quil_pixel_layout.hpp, the layout of every engine), the channels in
// register order (the first colour field first). A written alpha is opaque.
void unpack(uint32_t fmt, const uint8_t* q, uint8_t c[3], int* alpha = nullptr) { layout::unpack(fmt, q, c, alpha); }
void pack(uint32_t fmt, const uint8_t c[3], uint8_t* q) { layout::pack(fmt, c, q); }

// The depth the pass works at: 8-bit samples, or 10-bit ones in 16-bit words when a 10-bit YUV
// picture goes to a 10-bit YUV picture. Otherwise a 10-bit picture is narrowed on reading
// ((v + 2) >> 2, at most 255) and an 8-bit result widened by two zero bits on writing; 8-bit
// values of the pass's other sources (overlays, colours) are widened the same way.
template <typename S>
struct depth {
    static constexpr int shift = sizeof(S) == 1 ? 0 : 2;
    static constexpr int max = (256 << shift) - 1;
    static constexpr int half = 128 << shift;  // the chroma offset
    static S clamp(int v) { return static_cast<S>(std::min(max, std::max(0, v))); }
    static int from8(int v) { return v << shift; }
    static int to8(int v) { return shift ? std::min((v + 2) >> 2, 255) : v; }
};

// Sample i of a YUV row of `fmt` at depth S.
template <typename S>
S yuv_sample(const uint8_t* row, uint32_t i, uint32_t fmt) {
    const int v = layout::sample(row, i, fmt);
    if (!deep_form(fmt)) return static_cast<S>(depth<S>::from8(v));
    return static_cast<S>(sizeof(S) == 1 ? narrow10(v) : v);
}
// Writes sample s (at depth S) as sample i of a YUV row of `fmt`.
template <typename S>
void put_yuv_sample(uint8_t* row, uint32_t i, uint32_t fmt, S s) {
    if (!deep_form(fmt)) {
        row[i] = static_cast<uint8_t>(depth<S>::to8(s));
        return;
    }
    layout::put_sample(row, i, fmt, sizeof(S) == 1 ? layout::widen8(s) : int(s) & 1023);
}

// Sample buffers of finished passes, kept for the next ones: fresh pages cost more than the
// pass. One store for every thread, since the thread that starts a pass (a driver's caller, the
// command DMA) changes from job to job.
constexpr size_t keep_max_bytes = 16u << 20;
constexpr size_t keep_max_count = 16;
template <typename S>
struct spare {
    static std::mutex& mtx() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::vector<S>>& pool() {
        static std::vector<std::vector<S>>* p = new std::vector<std::vector<S>>;  // outlives every thread
        return *p;
    }
    static std::vector<S> take(size_t n) {
        std::vector<S> v;
        {
            std::lock_guard<std::mutex> lock(mtx());
            auto& p = pool();
            // a kept buffer already holding n samples (nothing to fill), else one with room for
            // them, else the largest; the smallest of its kind
            auto kind = [&](size_t i) { return p[i].size() >= n ? 2 : p[i].capacity() >= n ? 1 : 0; };
            size_t best = p.size();
            for (size_t i = 0; i < p.size(); ++i) {
                if (best == p.size() || kind(i) > kind(best))
                    best = i;
                else if (kind(i) == kind(best) && (kind(i) ? p[i].capacity() < p[best].capacity()
                                                           : p[i].capacity() > p[best].capacity()))
                    best = i;
            }
            if (best < p.size()) {
                v = std::move(p[best]);
                p[best] = std::move(p.back());
                p.pop_back();
            }
        }
        if (v.capacity() < n) v.clear();  // grown without copying what it held
        v.resize(n);
        return v;
    }
    static void give(std::vector<S>& v) {
        if (v.capacity() && v.capacity() * sizeof(S) <= keep_max_bytes) {
            std::lock_guard<std::mutex> lock(mtx());
            if (pool().size() < keep_max_count) {
                pool().push_back(std::move(v));
                return;
            }
        }
        v = {};
    }
};

template <typename S>
struct plane_t {
    uint32_t w = 0, h = 0;
    std::vector<S> px;
    plane_t() = default;
    plane_t(uint32_t pw, uint32_t ph) : w(pw), h(ph), px(spare<S>::take(static_cast<size_t>(pw) * ph)) {}
    plane_t(plane_t&&) = default;
    plane_t& operator=(plane_t&& o) {
        spare<S>::give(px);
        w = o.w, h = o.h, px = std::move(o.px);
        return *this;
    }
    plane_t(const plane_t&) = delete;
    plane_t& operator=(const plane_t&) = delete;
    ~plane_t() { spare<S>::give(px); }
    S& at(uint32_t x, uint32_t y) { return px[static_cast<size_t>(y) * w + x]; }
    S at(uint32_t x, uint32_t y) const { return px[static_cast<size_t>(y) * w + x]; }
};
using plane = plane_t<uint8_t>;

template <typename S>
struct picture {
    bool yuv = false;
    bool yuv422 = false;
    std::array<plane_t<S>, 3> p;  // Y, U, V at their sizes; or the three RGB888 bytes
};

uint32_t reg(const uint32_t* r, uint32_t off) { return r[off / 4]; }
uint64_t addr64(const uint32_t* r, uint32_t hi, uint32_t lo) {
    return (static_cast<uint64_t>(reg(r, hi)) << 32) | reg(r, lo);
}
int coef(uint32_t v) { return (v & 0x400u) ? static_cast<int>(v & 0x7FFu) - 2048 : static_cast<int>(v & 0x7FFu); }
uint8_t clamp8(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

struct matrix {
    int m[3][3];
    bool is(const int (&o)[9]) const {
        for (int i = 0; i < 9; ++i)
            if (m[i / 3][i % 3] != o[i]) return false;
        return true;
    }
};
matrix read_matrix(const uint32_t* r, uint32_t base) {
    matrix mx{};
    for (int i = 0; i < 9; ++i) mx.m[i / 3][i % 3] = coef(reg(r, base + 4u * static_cast<uint32_t>(i)));
    return mx;
}
constexpr int stock_yuv2rgb[9] = {256, 454, 0, 256, -88, -183, 256, 0, 359};
constexpr int stock_rgb2yuv[9] = {29, 150, 77, 128, -85, -43, -21, -107, 128};
constexpr int stock_rgb2yvu[9] = {29, 150, 77, -21, -107, 128, 128, -85, -43};

template <typename S>
bool read_picture(const memory_at& at, uint32_t fmt, uint32_t w, uint32_t h, uint64_t luma, uint64_t chroma,
                  uint32_t stride, uint32_t stride_c, bool swap, picture<S>& pic) {
    using P = plane_t<S>;
    if (yuv_form(fmt)) {
        pic.yuv = true;
        pic.yuv422 = yuv422_form(fmt);
        // rows of the pass's own depth are copied as they stand
        const bool copy = sizeof(S) == 1 && !deep_form(fmt);
        uint32_t cw = w / 2, ch = pic.yuv422 ? h : h / 2;
        pic.p[0] = P(w, h);
        pic.p[1] = P(cw, ch);
        pic.p[2] = P(cw, ch);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = at(luma + static_cast<uint64_t>(y) * stride, yuv_row_bytes(fmt, w));
            if (!row) return false;
            S* dst = &pic.p[0].at(0, y);
            if (copy)
                std::copy(row, row + w, dst);
            else
                for (uint32_t x = 0; x < w; ++x) dst[x] = yuv_sample<S>(row, x, fmt);
        }
        for (uint32_t y = 0; y < ch; ++y) {
            const uint8_t* row = at(chroma + static_cast<uint64_t>(y) * stride_c, yuv_row_bytes(fmt, 2ull * cw));
            if (!row && cw) return false;
            P &u = pic.p[swap ? 2 : 1], &v = pic.p[swap ? 1 : 2];
            if (copy)
                for (uint32_t x = 0; x < cw; ++x) {
                    u.at(x, y) = row[2 * x];
                    v.at(x, y) = row[2 * x + 1];
                }
            else
                for (uint32_t x = 0; x < cw; ++x) {
                    u.at(x, y) = yuv_sample<S>(row, 2 * x, fmt);
                    v.at(x, y) = yuv_sample<S>(row, 2 * x + 1, fmt);
                }
        }
        return true;
    }
    const S full = static_cast<S>(depth<S>::max);
    if (fmt == f_bitmap) {  // one bit a pixel, the first in the most significant bit: 0 or 255
        for (auto& p : pic.p) p = P(w, h);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = at(luma + static_cast<uint64_t>(y) * stride, (w + 7) / 8);
            if (!row) return false;
            for (uint32_t x = 0; x < w; ++x)
                for (auto& p : pic.p) p.at(x, y) = (row[x / 8] >> (7 - x % 8) & 1) ? full : S(0);
        }
        return true;
    }
    if (!packed_rgb(fmt)) return false;
    const uint32_t bpp = pixel_bytes(fmt);
    for (auto& p : pic.p) p = P(w, h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = at(luma + static_cast<uint64_t>(y) * stride, static_cast<uint64_t>(bpp) * w);
        if (!row) return false;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t px[3];
            unpack(fmt, row + bpp * x, px);  // an input's alpha is not used
            for (int c = 0; c < 3; ++c) pic.p[swap ? 2 - c : c].at(x, y) = static_cast<S>(depth<S>::from8(px[c]));
        }
    }
    return true;
}

// Bilinear resampling to (w, h) by steps in 1/1024 of a source sample; equal steps copy.
template <typename S>
plane_t<S> scale(plane_t<S> in, uint32_t w, uint32_t h, uint32_t hstep, uint32_t vstep) {
    if (hstep == 1024 && vstep == 1024 && w == in.w && h == in.h) return in;
    plane_t<S> out(w, h);
    if (in.w == 0 || in.h == 0) return out;
    auto pos = [](uint32_t i, uint32_t step, uint32_t n) {
        long long p = static_cast<long long>(i) * step + step / 2 - 512;
        return std::min<long long>(std::max<long long>(p, 0), static_cast<long long>(n - 1) * 1024);
    };
    for (uint32_t y = 0; y < h; ++y) {
        long long py = vstep == 1024 ? std::min<long long>(y, in.h - 1) * 1024 : pos(y, vstep, in.h);
        uint32_t y0 = static_cast<uint32_t>(py >> 10), y1 = std::min(y0 + 1, in.h - 1);
        int fy = static_cast<int>(py & 1023);
        for (uint32_t x = 0; x < w; ++x) {
            long long px = hstep == 1024 ? std::min<long long>(x, in.w - 1) * 1024 : pos(x, hstep, in.w);
            uint32_t x0 = static_cast<uint32_t>(px >> 10), x1 = std::min(x0 + 1, in.w - 1);
            int fx = static_cast<int>(px & 1023);
            int top = in.at(x0, y0) * (1024 - fx) + in.at(x1, y0) * fx;
            int bot = in.at(x0, y1) * (1024 - fx) + in.at(x1, y1) * fx;
            out.at(x, y) = depth<S>::clamp(static_cast<int>(
                (static_cast<long long>(top) * (1024 - fy) + static_cast<long long>(bot) * fy + (1 << 19)) >> 20));
        }
    }
    return out;
}

// Copies the w x h elements of T at src (rows `ss` bytes apart), turned by 90 x rot degrees
// clockwise, then mirrored and flipped, to dst (rows `ds` bytes apart). The source offset is
// linear in the output position: one start and two steps per case. A turn walks the source down
// its columns, so it goes tile by tile to keep both sides in the cache.
template <typename T>
void orient_copy(const uint8_t* src, size_t ss, uint32_t w, uint32_t h, uint8_t* dst, size_t ds, uint32_t rot,
                 bool mirror, bool flip) {
    const uint32_t ow = (rot & 1) ? h : w, oh = (rot & 1) ? w : h;
    if (!ow || !oh) return;
    const long long sz = sizeof(T);
    auto at = [&](long long ox, long long oy) {
        long long mx = mirror ? ow - 1 - ox : ox, my = flip ? oh - 1 - oy : oy, sx = mx, sy = my;
        switch (rot & 3) {
        case 1: sx = my, sy = h - 1 - mx; break;
        case 2: sx = w - 1 - mx, sy = h - 1 - my; break;
        case 3: sx = w - 1 - my, sy = mx; break;
        default: break;
        }
        return sy * static_cast<long long>(ss) + sx * sz;
    };
    const long long a = at(0, 0), dx = at(1, 0) - a, dy = at(0, 1) - a;
    auto move = [](uint8_t* to, const uint8_t* from) {
        T v;
        std::memcpy(&v, from, sizeof(T));
        std::memcpy(to, &v, sizeof(T));
    };
    if (dx == sz || dx == -sz) {  // rows stay rows
        for (uint32_t oy = 0; oy < oh; ++oy) {
            const uint8_t* s = src + (a + dy * oy);
            uint8_t* row = dst + static_cast<size_t>(oy) * ds;
            if (dx == sz)
                std::memcpy(row, s, static_cast<size_t>(ow) * sizeof(T));
            else
                for (uint32_t ox = 0; ox < ow; ++ox) move(row + ox * sizeof(T), s - ox * sz);
        }
        return;
    }
    constexpr uint32_t tile = 64;
    for (uint32_t ty = 0; ty < oh; ty += tile) {
        const uint32_t ey = std::min(ty + tile, oh);
        for (uint32_t tx = 0; tx < ow; tx += tile) {
            const uint32_t ex = std::min(tx + tile, ow);
            for (uint32_t oy = ty; oy < ey; ++oy) {
                long long off = a + dy * oy + dx * tx;
                uint8_t* row = dst + static_cast<size_t>(oy) * ds;
                for (uint32_t ox = tx; ox < ex; ++ox, off += dx) move(row + ox * sizeof(T), src + off);
            }
        }
    }
}

// Rotation by 90 x rot degrees clockwise, then mirror and flip of the rotated plane.
template <typename S>
plane_t<S> orient(plane_t<S> in, uint32_t rot, bool mirror, bool flip) {
    if ((rot & 3) == 0 && !mirror && !flip) return in;
    plane_t<S> out((rot & 1) ? in.h : in.w, (rot & 1) ? in.w : in.h);
    orient_copy<S>(reinterpret_cast<const uint8_t*>(in.px.data()), sizeof(S) * in.w, in.w, in.h,
                   reinterpret_cast<uint8_t*>(out.px.data()), sizeof(S) * out.w, rot, mirror, flip);
    return out;
}

bool write_rows(const memory_at& at, uint64_t base, uint32_t stride, uint32_t rows, uint32_t bytes,
                const std::function<void(uint32_t, uint8_t*)>& fill) {
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = at(base + static_cast<uint64_t>(y) * stride, bytes);
        if (!row) return false;
        fill(y, row);
    }
    return true;
}

// The overlay layer at its origin in the output, blended by its alpha: an RGB888 picture, an
// ARGB8888 one (word 0xAARRGGBB: the three colour bytes as RGB888's, its own alpha scaling the
// layer's, a x a' / 255), a bitmap whose set bits (most significant bit first) take the OSD colour
// of 0x110, or a YUV 4:2:0 or 4:2:2 semi-planar picture (luma at 0xF4/0xF8 in rows of 0xFC bytes,
// chroma at 0x100/0x104 in rows of 0x108 bytes, V first when 0xB4 is set) converted by the overlay
// matrix 0xB8..0xD8 when 0xB0 is set. An RGB overlay with 0xB4 clear (BGR888) has red and blue
// exchanged. With the colour key on (0x120), a pixel whose three colour bytes all lie within the
// key's range (0x128..0x12C) is transparent, or one outside it when 0x124 is 0 (the key inverted).
// With colour inversion on (0x114), a set bitmap bit takes the inverse colour of 0x11C where the
// picture's luma under it is at least that of the threshold colour 0x118.
struct overlay {
    bool on = false, bitmap = false, own_alpha = false, key = false, key_in = true;
    uint32_t fmt = 0;
    bool swap = false;  // red and blue exchanged into the picture's order
    bool yuv = false, yuv422 = false, vu = false, csc = false;
    uint32_t x = 0, y = 0, w = 0, h = 0, stride = 0, stride_c = 0, alpha = 255;
    uint64_t addr = 0, addr_c = 0;
    matrix m{};                       // the overlay matrix, rows in the picture's channel order
    uint8_t color[3] = {};  // blue, green, red: the byte order of the picture overlay
    uint8_t lo[3] = {}, hi[3] = {};  // the key's range in the same order
    bool inv = false;                 // bitmap colour inversion (0x114)
    uint8_t inv_color[3] = {};        // 0x11C, blue, green, red
    int thr_luma = 0;                 // the luma of the threshold colour 0x118
    // A YUV overlay's own samples at output (x, y); false outside it or outside memory.
    bool yuv_at(const memory_at& mem, uint32_t ox, uint32_t oy, uint8_t s[3]) const {
        if (!on || !yuv || ox < x || oy < y || ox - x >= w || oy - y >= h) return false;
        const uint32_t px = ox - x, py = oy - y;
        const uint8_t* l = mem(addr + static_cast<uint64_t>(py) * stride + px, 1);
        const uint8_t* c = mem(addr_c + static_cast<uint64_t>(yuv422 ? py : py / 2) * stride_c + (px & ~1u), 2);
        if (!l || !c) return false;
        s[0] = *l, s[1] = c[vu ? 1 : 0], s[2] = c[vu ? 0 : 1];
        return true;
    }
    // The overlay's colour at output (x, y) in the picture's channel order and its alpha there;
    // false outside it, at a clear bit, at a keyed pixel or outside memory.
    bool at(const memory_at& mem, uint32_t ox, uint32_t oy, uint8_t out[3], int& a) const {
        if (!on || ox < x || oy < y || ox - x >= w || oy - y >= h) return false;
        a = static_cast<int>(alpha);
        const uint64_t row = addr + static_cast<uint64_t>(oy - y) * stride;
        if (bitmap) {
            const uint8_t* b = mem(row + (ox - x) / 8, 1);
            if (!b || !(*b & (0x80u >> ((ox - x) % 8)))) return false;
            std::copy(color, color + 3, out);
            return true;
        }
        if (yuv) {
            uint8_t s[3];
            if (!yuv_at(mem, ox, oy, s)) return false;
            for (int c = 0; c < 3; ++c)
                out[c] = csc ? clamp8((m.m[c][0] * s[0] + m.m[c][1] * (s[1] - 128) + m.m[c][2] * (s[2] - 128) + 128) >> 8)
                             : s[c];
        } else {
            const uint32_t bpp = pixel_bytes(fmt);
            const uint8_t* p = mem(row + uint64_t(bpp) * (ox - x), bpp);
            if (!p) return false;
            int own = 255;
            unpack(fmt, p, out, &own);
            // the 32-bit forms enter the layer in byte order (blue first)
            if (fmt == 3 || fmt == 7) std::swap(out[0], out[2]);
            if (own_alpha) a = static_cast<int>(alpha) * own / 255;
        }
        if (key) {
            bool in = true;
            for (int c = 0; c < 3; ++c) in = in && out[c] >= lo[c] && out[c] <= hi[c];
            if (in == key_in) return false;
        }
        return true;
    }
    // As at(), a set bitmap bit taking the inverse colour where the picture's luma under it is at
    // least the threshold colour's.
    bool at(const memory_at& mem, uint32_t ox, uint32_t oy, int under, uint8_t out[3], int& a) const {
        if (!at(mem, ox, oy, out, a)) return false;
        if (bitmap && inv && under >= thr_luma) std::copy(inv_color, inv_color + 3, out);
        if (swap) std::swap(out[0], out[2]);
        return true;
    }
};
overlay read_overlay(const uint32_t* r) {
    overlay o;
    const uint32_t fmt = reg(r, 0x0E8) & 0x1F;
    o.yuv = fmt == f_yuv420 || fmt == f_yuv422;
    o.fmt = fmt;
    // the overlay mode (0x0EC): 1 draws a picture opaque, 2 a bitmap; otherwise a format with an
    // alpha field scales the layer's alpha by its own
    o.own_alpha = layout::has_alpha(fmt) && reg(r, 0x0EC) != 1;
    // An RGB overlay or bitmap keeps its order with 0xB4 set (RGB888) and is exchanged with it
    // clear (BGR888); on an RGB picture read with its red and blue exchanged (0x05C) once more.
    const uint32_t in_fmt = reg(r, 0x090) & 0x1F;
    const bool rgb_in = in_fmt != f_yuv420 && in_fmt != f_yuv422 && !(in_fmt >= 0x0B && in_fmt <= 0x10);
    o.swap = !o.yuv && (!(reg(r, 0x0B4) & 1) != (rgb_in && (reg(r, 0x05C) & 1)));
    o.on = (reg(r, 0x0A4) & 1) && (packed_rgb(fmt) || fmt == f_bitmap || o.yuv);
    o.bitmap = fmt == f_bitmap;
    o.yuv422 = fmt == f_yuv422;
    o.vu = o.yuv && (reg(r, 0x0B4) & 1);
    o.csc = o.yuv && (reg(r, 0x0B0) & 1);
    o.m = read_matrix(r, 0x0B8);
    o.x = reg(r, 0x0A8) & 0xFFFF, o.y = reg(r, 0x0A8) >> 16;
    o.w = reg(r, 0x0AC) & 0xFFFF, o.h = reg(r, 0x0AC) >> 16;
    o.addr = addr64(r, 0x0F4, 0x0F8);
    o.addr_c = addr64(r, 0x100, 0x104);
    o.stride = reg(r, 0x0FC);
    o.stride_c = reg(r, 0x108);
    o.alpha = std::min<uint32_t>(reg(r, 0x10C), 255);
    const uint32_t c = reg(r, 0x110);  // blue << 22 | green << 12 | red << 2
    o.color[0] = static_cast<uint8_t>(c >> 22), o.color[1] = static_cast<uint8_t>(c >> 12),
    o.color[2] = static_cast<uint8_t>(c >> 2);
    const uint32_t ic = reg(r, 0x11C), th = reg(r, 0x118);
    o.inv = o.bitmap && (reg(r, 0x114) & 1);
    o.inv_color[0] = static_cast<uint8_t>(ic >> 22), o.inv_color[1] = static_cast<uint8_t>(ic >> 12),
    o.inv_color[2] = static_cast<uint8_t>(ic >> 2);
    const uint8_t thr[3] = {static_cast<uint8_t>(th >> 22), static_cast<uint8_t>(th >> 12), static_cast<uint8_t>(th >> 2)};
    o.thr_luma = (29 * thr[0] + 150 * thr[1] + 77 * thr[2] + 128) >> 8;
    o.key = reg(r, 0x120) & 1;
    o.key_in = reg(r, 0x124) & 1;
    const uint32_t lo = reg(r, 0x128), hi = reg(r, 0x12C);
    for (int k = 0; k < 3; ++k) {
        o.lo[k] = static_cast<uint8_t>(lo >> (22 - 10 * k));
        o.hi[k] = static_cast<uint8_t>(hi >> (22 - 10 * k));
    }
    return o;
}
template <typename S = uint8_t>
S blend(int over, int under, int alpha) {
    return depth<S>::clamp((over * alpha + under * (255 - alpha) + 127) / 255);
}
// The luma of the triple at (x, y) of three planes in the overlay's byte order, as an 8-bit value.
template <typename S>
int ov_y_of(const std::array<plane_t<S>, 3>& t, uint32_t x, uint32_t y) {
    const int p[3] = {t[0].at(x, y), t[1].at(x, y), t[2].at(x, y)};
    return depth<S>::to8(depth<S>::clamp((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8));
}
// The stock RGB to YUV rows on the overlay's bytes (blue first, as the output matrix reads them).
int ov_y(const uint8_t* p) { return clamp8((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8); }
int ov_u(const uint8_t* p) { return clamp8(((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128); }
int ov_v(const uint8_t* p) { return clamp8(((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128); }


// One mask slot n (registers from 0x130 + 100 n): a cover (mode 1) paints the band between its
// outer and inner quads in its colour blended by its alpha byte; a mosaic (mode 0) tiles blocks
// of its two block-size bytes from the outer quad's top-left corner, each block's samples inside
// the quad taking their mean (rounding half up). A quad edge e's x at line y is x_coord[e]
// (1/16 pixel) plus x_step[e] (1/1024 pixel) per line from the outer quad's first line; edges 0
// and 3 bound from the left and the right, edges 1 and 2 from the left when their direct bit is
// set; a pixel counts at its centre, on lines [y_start, y_end).
struct quad {
    int64_t x[4] = {}, step[4] = {};
    int y0 = 0, y1 = 0;
    uint32_t dir = 0;
    bool inside(int px, int py, int ref) const {
        if (py < y0 || py >= y1) return false;
        const int64_t xp = static_cast<int64_t>(px) * 1024 + 512;
        for (int e = 0; e < 4; ++e) {
            const int64_t xe = x[e] * 64 + step[e] * (py - ref);
            const bool left = e == 0 || (e == 1 && (dir & 1)) || (e == 2 && (dir & 2));
            if (left ? xp < xe : xp >= xe) return false;
        }
        return true;
    }
};
struct mask {
    bool on = false, cover = false;
    quad out, in;
    int bw = 0, bh = 0, alpha = 0;
    uint8_t color[3] = {};  // blue, green, red
    // A pixel of the drawn area: the cover's band, or the mosaic's quad.
    bool hit(int x, int y) const {
        if (!out.inside(x, y, out.y0)) return false;
        return !cover || !in.inside(x, y, out.y0);
    }
};
quad read_quad(const uint32_t* r, uint32_t b, uint32_t coord, uint32_t step, uint32_t ys, uint32_t dir) {
    quad q;
    for (uint32_t e = 0; e < 4; ++e) {
        q.x[e] = static_cast<int32_t>(reg(r, coord + b + 4 * e));
        q.step[e] = static_cast<int32_t>(reg(r, step + b + 4 * e));
    }
    q.y0 = static_cast<int>(reg(r, ys + b) >> 16), q.y1 = static_cast<int>(reg(r, ys + b) & 0xFFFF);
    q.dir = reg(r, dir + b) & 3;
    return q;
}
std::array<mask, 16> read_masks(const uint32_t* r) {
    std::array<mask, 16> ms;
    for (uint32_t n = 0; n < ms.size(); ++n) {
        const uint32_t b = 100 * n;
        mask& m = ms[n];
        if (!(reg(r, 0x130 + b) & 1)) continue;
        m.cover = reg(r, 0x184 + b) == 1;
        m.out = read_quad(r, b, 0x15C, 0x170, 0x16C, 0x180);
        m.in = read_quad(r, b, 0x134, 0x148, 0x144, 0x158);
        m.bw = static_cast<int>(reg(r, 0x188 + b) & 0xFF), m.bh = static_cast<int>(reg(r, 0x188 + b) >> 8 & 0xFF);
        m.alpha = static_cast<int>(reg(r, 0x18C + b) & 0xFF);
        const uint32_t c = reg(r, 0x190 + b);
        m.color[0] = static_cast<uint8_t>(c >> 22), m.color[1] = static_cast<uint8_t>(c >> 12),
        m.color[2] = static_cast<uint8_t>(c >> 2);
        m.on = m.cover || (m.bw > 0 && m.bh > 0);
    }
    return ms;
}
// The mosaic of `m` on plane `p`, whose sample (x, y) sits at picture pixel (x << sx, y << sy).
template <typename S>
void mosaic(const mask& m, plane_t<S>& p, uint32_t sx, uint32_t sy) {
    const int left = std::max<int>(0, static_cast<int>(m.out.x[0] >> 4)), top = std::max(0, m.out.y0);
    const int W = static_cast<int>(p.w) << sx, H = std::min(static_cast<int>(p.h) << sy, m.out.y1);
    for (int by = top; by < H; by += m.bh)
        for (int bx = left; bx < W; bx += m.bw) {
            int sum = 0, n = 0;
            auto each = [&](auto&& f) {
                const int ry = (1 << sy) - 1, rx = (1 << sx) - 1;
                for (int y = (by + ry) >> sy; y < (std::min(by + m.bh, H) + ry) >> sy; ++y)
                    for (int x = (bx + rx) >> sx; x < (std::min(bx + m.bw, W) + rx) >> sx; ++x)
                        if (m.hit(x << sx, y << sy)) f(p.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
            };
            each([&](S& v) { sum += v, ++n; });
            if (!n) continue;
            const auto mean = static_cast<S>((sum + n / 2) / n);
            each([&](S& v) { v = mean; });
        }
}
// A cover of `m` on plane `p` (subsampled as for mosaic) in the colour value `v` (8 bits).
template <typename S>
void cover(const mask& m, plane_t<S>& p, uint32_t sx, uint32_t sy, int v) {
    v = depth<S>::from8(v);
    for (uint32_t y = 0; y < p.h; ++y)
        for (uint32_t x = 0; x < p.w; ++x)
            if (m.hit(static_cast<int>(x << sx), static_cast<int>(y << sy)))
                p.at(x, y) = blend<S>(v, p.at(x, y), m.alpha);
}
// Where a semi-planar picture lies in card memory.
struct layout {
    uint64_t luma, chroma;
    uint32_t stride, stride_c;
};
// A pass that only turns, mirrors or flips an 8-bit YUV picture into one of the same
// subsampling (nothing scaled, converted or drawn; the chroma order kept), done card memory to
// card memory with the chroma pairs moved as they stand; false, having written nothing, for any
// other pass or when the pictures overlap or leave card memory (the general path then runs).
bool geometry_only(const uint32_t* r, const memory_at& at, uint32_t in_fmt, uint32_t out_fmt, uint32_t w, uint32_t h,
                   uint32_t rot, bool mirror, bool flip, layout in, layout out) {
    if (!yuv_form(in_fmt) || deep_form(in_fmt) || !yuv_form(out_fmt) || deep_form(out_fmt)) return false;
    const bool y422 = yuv422_form(in_fmt);
    if (y422 != yuv422_form(out_fmt) || (y422 && (rot & 1))) return false;  // 4:2:2 turned: resampled
    if (!(reg(r, 0x058) & 1) || !(reg(r, 0x7A8) & 1) || !read_matrix(r, 0x060).is(stock_yuv2rgb)) return false;
    const matrix mo = read_matrix(r, 0x7AC);
    const bool vu = mo.is(stock_rgb2yvu), swap = reg(r, 0x05C) & 1;
    if ((!vu && !mo.is(stock_rgb2yuv)) || vu != swap) return false;
    if (read_overlay(r).on) return false;
    for (const mask& m : read_masks(r))
        if (m.on) return false;
    const uint32_t cw = w / 2, ch = y422 ? h : h / 2;
    const uint32_t ow = (rot & 1) ? h : w, oh = (rot & 1) ? w : h, ocw = (rot & 1) ? ch : cw, och = (rot & 1) ? cw : ch;
    if (!cw || !ch || out.stride < ow || out.stride_c < 2 * ocw) return false;
    struct span {
        uint64_t at, len;
    };
    const span s[4] = {{in.luma, uint64_t(h - 1) * in.stride + w},
                       {in.chroma, uint64_t(ch - 1) * in.stride_c + 2 * cw},
                       {out.luma, uint64_t(oh - 1) * out.stride + ow},
                       {out.chroma, uint64_t(och - 1) * out.stride_c + 2 * ocw}};
    for (int i = 0; i < 2; ++i)
        for (int o = 2; o < 4; ++o)
            if (s[i].at < s[o].at + s[o].len && s[o].at < s[i].at + s[i].len) return false;
    if (s[2].at < s[3].at + s[3].len && s[3].at < s[2].at + s[2].len) return false;
    uint8_t* p[4];
    for (int i = 0; i < 4; ++i)
        if (!(p[i] = at(s[i].at, s[i].len))) return false;
    orient_copy<uint8_t>(p[0], in.stride, w, h, p[2], out.stride, rot, mirror, flip);
    orient_copy<uint16_t>(p[1], in.stride_c, cw, ch, p[3], out.stride_c, rot, mirror, flip);
    return true;
}

// The pass at sample depth S (see depth).
template <typename S>
pass_result run_at(const uint32_t* r, const memory_at& at) {
    using D = depth<S>;
    using P = plane_t<S>;
    const uint32_t in_size = reg(r, 0x030), out_size = reg(r, 0x098);
    const uint32_t iw = in_size & 0xFFFF, ih = in_size >> 16;
    const uint32_t in_fmt = reg(r, 0x090) & 0x1F, out_fmt = reg(r, 0x780) & 0x1F;
    const bool in_csc = reg(r, 0x058) & 1, out_csc = reg(r, 0x7A8) & 1, swap_in = reg(r, 0x05C) & 1;
    uint64_t in_l = addr64(r, 0x040, 0x044), in_c = addr64(r, 0x04C, 0x050);
    uint64_t out_l = addr64(r, 0x790, 0x794), out_c = addr64(r, 0x79C, 0x7A0);
    const uint32_t in_stride = reg(r, 0x048), in_stride_c = reg(r, 0x054);
    const uint32_t out_stride = reg(r, 0x798), out_stride_c = reg(r, 0x7A4);
    uint32_t W = out_size & 0xFFFF, H = out_size >> 16, hs = 1024, vs = 1024;
    if (reg(r, 0x094) & 1) {
        hs = reg(r, 0x09C) & 0xFFFF;
        vs = reg(r, 0x09C) >> 16;
    }
    const uint32_t rot = (reg(r, 0x770) & 1) ? reg(r, 0x774) & 3 : 0;
    const bool mirror = reg(r, 0x778) & 1, flip = reg(r, 0x77C) & 1;
    if constexpr (sizeof(S) == 1) {
        if (iw && ih && iw == W && ih == H && hs == 1024 && vs == 1024 &&
            geometry_only(r, at, in_fmt, out_fmt, iw, ih, rot, mirror, flip, {in_l, in_c, in_stride, in_stride_c},
                          {out_l, out_c, out_stride, out_stride_c}))
            return pass_result::ok;
    }
    picture<S> in;
    if (!iw || !ih || !read_picture(at, in_fmt, iw, ih, in_l, in_c, in_stride, in_stride_c, swap_in, in))
        return pass_result::read_error;
    if (!W || !H) return pass_result::write_error;
    // geometry, plane by plane at each plane's resolution
    std::array<P, 3> g;
    for (int i = 0; i < 3; ++i) {
        uint32_t pw = W, ph = H, h_step = hs, v_step = vs;
        if (in.yuv && i > 0) pw = W / 2, ph = in.yuv422 ? H : H / 2;
        // 4:2:2 chroma turned a quarter is resampled to the turned picture's 4:2:2 grid: full
        // width and half height before the turn
        if (in.yuv && i > 0 && in.yuv422 && (rot & 1)) pw = W, ph = H / 2, h_step = hs / 2, v_step = vs * 2;
        g[static_cast<size_t>(i)] =
            orient(scale(std::move(in.p[static_cast<size_t>(i)]), pw, ph, h_step, v_step), rot, mirror, flip);
    }
    const uint32_t OW = g[0].w, OH = g[0].h;
    const matrix mi = read_matrix(r, 0x060), mo = read_matrix(r, 0x7AC);
    const bool out_yuv = yuv_form(out_fmt);
    const bool copy_out = sizeof(S) == 1 && !deep_form(out_fmt);  // rows of the pass's depth
    // 16-bit output needs its packer (0x80C)
    const bool out565 = out_fmt == f_rgb565 && (reg(r, 0x80C) & 1);
    if (!out_yuv && out_fmt != f_bitmap && (!packed_rgb(out_fmt) || (out_fmt == f_rgb565 && !out565)))
        return pass_result::write_error;
    if (in.yuv && out_yuv && in_csc && out_csc && mi.is(stock_yuv2rgb) &&
        (mo.is(stock_rgb2yuv) || mo.is(stock_rgb2yvu)) && in.yuv422 == yuv422_form(out_fmt)) {
        const bool vu = mo.is(stock_rgb2yvu);
        const overlay ov = read_overlay(r);
        if (ov.on) {
            // a YUV overlay converted by the stock matrix keeps its own samples, as the picture does
            const bool own = ov.yuv && ov.csc && ov.m.is(stock_yuv2rgb);
            P under = ov.inv ? P(OW, OH) : P();  // the luma before the overlay
            if (ov.inv) std::copy(g[0].px.begin(), g[0].px.end(), under.px.begin());
            auto under_at = [&](uint32_t x, uint32_t y) { return ov.inv ? D::to8(under.at(x, y)) : 0; };
            // the overlay's Y, U, V (at the pass's depth) and alpha at output (x, y); false where
            // it draws nothing
            auto yuv_of = [&](uint32_t x, uint32_t y, int s[3], int& a) {
                uint8_t p[3];
                if (!ov.at(at, x, y, under_at(x, y), p, a)) return false;
                uint8_t o[3];
                if (own && ov.yuv_at(at, x, y, o)) {
                    s[0] = o[0], s[1] = o[1], s[2] = o[2];
                } else {
                    s[0] = ov_y(p), s[1] = ov_u(p), s[2] = ov_v(p);
                }
                for (int k = 0; k < 3; ++k) s[k] = D::from8(s[k]);
                return true;
            };
            int s[3], a = 0;
            for (uint32_t y = 0; y < OH; ++y)
                for (uint32_t x = 0; x < OW; ++x)
                    if (yuv_of(x, y, s, a)) g[0].at(x, y) = blend<S>(s[0], g[0].at(x, y), a);
            for (uint32_t y = 0; y < g[1].h; ++y)
                for (uint32_t x = 0; x < g[1].w; ++x)
                    if (yuv_of(2 * x, in.yuv422 ? y : 2 * y, s, a)) {
                        g[1].at(x, y) = blend<S>(s[1], g[1].at(x, y), a);
                        g[2].at(x, y) = blend<S>(s[2], g[2].at(x, y), a);
                    }
        }
        const uint32_t csy = in.yuv422 ? 0 : 1;
        for (const mask& m : read_masks(r)) {
            if (!m.on) continue;
            if (m.cover) {
                cover(m, g[0], 0, 0, ov_y(m.color));
                cover(m, g[1], 1, csy, ov_u(m.color));
                cover(m, g[2], 1, csy, ov_v(m.color));
            } else {
                mosaic(m, g[0], 0, 0);
                mosaic(m, g[1], 1, csy);
                mosaic(m, g[2], 1, csy);
            }
        }
        bool ok = write_rows(at, out_l, out_stride, OH, static_cast<uint32_t>(yuv_row_bytes(out_fmt, OW)),
                             [&](uint32_t y, uint8_t* row) {
                                 const S* s = &g[0].at(0, y);
                                 if (copy_out)
                                     std::copy(s, s + OW, row);
                                 else
                                     for (uint32_t x = 0; x < OW; ++x) put_yuv_sample<S>(row, x, out_fmt, s[x]);
                             });
        ok = ok && write_rows(at, out_c, out_stride_c, g[1].h, static_cast<uint32_t>(yuv_row_bytes(out_fmt, 2 * g[1].w)),
                              [&](uint32_t y, uint8_t* row) {
                                  const P &u = g[vu ? 2 : 1], &v = g[vu ? 1 : 2];
                                  if (copy_out)
                                      for (uint32_t x = 0; x < g[1].w; ++x) {
                                          row[2 * x] = static_cast<uint8_t>(u.at(x, y));
                                          row[2 * x + 1] = static_cast<uint8_t>(v.at(x, y));
                                      }
                                  else
                                      for (uint32_t x = 0; x < g[1].w; ++x) {
                                          put_yuv_sample<S>(row, 2 * x, out_fmt, u.at(x, y));
                                          put_yuv_sample<S>(row, 2 * x + 1, out_fmt, v.at(x, y));
                                      }
                              });
        return ok ? pass_result::ok : pass_result::write_error;
    }
    // full-resolution triples in the output's orientation
    std::array<P, 3> t;
    for (auto& p : t) p = P(OW, OH);
    for (uint32_t y = 0; y < OH; ++y)
        for (uint32_t x = 0; x < OW; ++x) {
            int s[3];
            if (in.yuv) {
                uint32_t cx = std::min(x / 2, g[1].w - 1), cy = std::min(in.yuv422 ? y : y / 2, g[1].h - 1);
                s[0] = g[0].at(x, y), s[1] = g[1].at(cx, cy), s[2] = g[2].at(cx, cy);
            } else {
                for (int c = 0; c < 3; ++c) s[c] = g[static_cast<size_t>(c)].at(x, y);
            }
            for (int c = 0; c < 3; ++c) {
                int v = s[c];
                if (in_csc && in.yuv)
                    v = (mi.m[c][0] * s[0] + mi.m[c][1] * (s[1] - D::half) + mi.m[c][2] * (s[2] - D::half) + 128) >> 8;
                else if (in_csc)  // a channel selection (0/1 entries)
                    v = mi.m[c][0] * s[0] + mi.m[c][1] * s[1] + mi.m[c][2] * s[2];
                t[static_cast<size_t>(c)].at(x, y) = D::clamp(v);
            }
        }
    const overlay ov = read_overlay(r);
    int a = 0;
    if (ov.on)
        for (uint32_t y = 0; y < OH; ++y)
            for (uint32_t x = 0; x < OW; ++x)
                if (uint8_t p[3]; ov.at(at, x, y, ov.inv ? ov_y_of(t, x, y) : 0, p, a))
                    for (int c = 0; c < 3; ++c)
                        t[static_cast<size_t>(c)].at(x, y) =
                            blend<S>(D::from8(p[c]), t[static_cast<size_t>(c)].at(x, y), a);
    for (const mask& m : read_masks(r))
        for (int c = 0; m.on && c < 3; ++c) {
            if (m.cover)
                cover(m, t[static_cast<size_t>(c)], 0, 0, m.color[c]);
            else
                mosaic(m, t[static_cast<size_t>(c)], 0, 0);
        }
    auto t8 = [&](int c, uint32_t x, uint32_t y) {
        return static_cast<uint8_t>(D::to8(t[static_cast<size_t>(c)].at(x, y)));
    };
    if (out_fmt == f_bitmap) {  // the top bit of channel 0; the bits after the row's last pixel kept
        bool ok = write_rows(at, out_l, out_stride, OH, (OW + 7) / 8, [&](uint32_t y, uint8_t* row) {
            for (uint32_t x = 0; x < OW; ++x) {
                const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
                row[x / 8] = static_cast<uint8_t>((t8(0, x, y) & 0x80) ? row[x / 8] | bit : row[x / 8] & ~bit);
            }
        });
        return ok ? pass_result::ok : pass_result::write_error;
    }
    if (!out_yuv) {
        const uint32_t bpp = pixel_bytes(out_fmt);
        bool ok = write_rows(at, out_l, out_stride, OH, bpp * OW, [&](uint32_t y, uint8_t* row) {
            for (uint32_t x = 0; x < OW; ++x) {
                const uint8_t px[3] = {t8(0, x, y), t8(1, x, y), t8(2, x, y)};
                pack(out_fmt, px, row + bpp * x);
            }
        });
        return ok ? pass_result::ok : pass_result::write_error;
    }
    auto conv = [&](int row, uint32_t x, uint32_t y) {
        int v = mo.m[row][0] * t[0].at(x, y) + mo.m[row][1] * t[1].at(x, y) + mo.m[row][2] * t[2].at(x, y);
        if (!out_csc) return static_cast<int>(t[static_cast<size_t>(row)].at(x, y));
        return ((v + 128) >> 8) + (row ? D::half : 0);
    };
    const bool o422 = yuv422_form(out_fmt);
    bool ok = write_rows(at, out_l, out_stride, OH, static_cast<uint32_t>(yuv_row_bytes(out_fmt, OW)),
                         [&](uint32_t y, uint8_t* row) {
                             for (uint32_t x = 0; x < OW; ++x) put_yuv_sample<S>(row, x, out_fmt, D::clamp(conv(0, x, y)));
                         });
    const uint32_t cw = OW / 2, ch = o422 ? OH : OH / 2;
    ok = ok && write_rows(at, out_c, out_stride_c, ch, static_cast<uint32_t>(yuv_row_bytes(out_fmt, 2 * cw)),
                          [&](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < cw; ++x)
            for (int c = 1; c <= 2; ++c) {
                int sum = 0, n = 0;
                for (uint32_t dy = 0; dy < (o422 ? 1u : 2u); ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        sum += D::clamp(conv(c, 2 * x + dx, (o422 ? y : 2 * y) + dy));
                        ++n;
                    }
                put_yuv_sample<S>(row, 2 * x + static_cast<uint32_t>(c - 1), out_fmt, static_cast<S>((sum + n / 2) / n));
            }
    });
    return ok ? pass_result::ok : pass_result::write_error;
}
}  // namespace

namespace {

pass_result run_plain(const uint32_t* r, const memory_at& at) {
    // a 10-bit picture to a 10-bit picture keeps every bit: the pass works on 10-bit samples
    const bool deep = deep_form(reg(r, 0x090) & 0x1F) && deep_form(reg(r, 0x780) & 0x1F);
    return deep ? run_at<uint16_t>(r, at) : run_at<uint8_t>(r, at);
}

// A compressed picture of the pass: format, levels (luma in bits 0..7, chroma in 8..15), address
// and stride (in samples) pairs, window origin (x | y << 16) and size (w | h << 16).
struct packed_ref {
    uint32_t fmt, levels, luma_hi, luma_lo, chroma_hi, chroma_lo, stride, stride_c, origin, size;
};
constexpr packed_ref k_packed_in{0x090, 0x038, 0x040, 0x044, 0x04C, 0x050, 0x048, 0x054, 0x03C, 0x030};
constexpr packed_ref k_packed_out{0x780, 0x788, 0x790, 0x794, 0x79C, 0x7A0, 0x798, 0x7A4, 0x78C, 0x098};

// Where the pass finds the plain planes of its compressed pictures: addresses outside card
// memory, a plane each.
constexpr uint64_t k_view = 1ull << 56, k_view_span = 1ull << 40;

struct packed_view {
    fbc_planes::picture pic;
    fbc_planes::raster planes;
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

packed_view view_of(const uint32_t* r, const packed_ref& k) {
    packed_view v;
    const uint32_t fmt = reg(r, k.fmt) & 0x1F, levels = reg(r, k.levels);
    v.x = reg(r, k.origin) & 0xFFFF, v.y = reg(r, k.origin) >> 16;
    v.w = reg(r, k.size) & 0xFFFF, v.h = reg(r, k.size) >> 16;
    v.pic.fmt = fmt;
    v.pic.luma_level = levels & 0xFF, v.pic.chroma_level = levels >> 8 & 0xFF;
    v.pic.luma_stride = static_cast<uint32_t>(yuv_row_bytes(fmt, reg(r, k.stride)));
    v.pic.chroma_stride = static_cast<uint32_t>(yuv_row_bytes(fmt, reg(r, k.stride_c)));
    v.pic.luma = addr64(r, k.luma_hi, k.luma_lo), v.pic.chroma = addr64(r, k.chroma_hi, k.chroma_lo);
    v.pic.width = v.x + v.w, v.pic.height = v.y + v.h;
    return v;
}

// The pass's registers pointed at a view's plain planes (the compression bit `en` cleared).
void point_at(std::vector<uint32_t>& regs, const packed_ref& k, uint32_t en, const packed_view& v, uint64_t base) {
    regs[en / 4] = 0;
    regs[k.origin / 4] = 0;
    regs[k.luma_hi / 4] = static_cast<uint32_t>(base >> 32), regs[k.luma_lo / 4] = static_cast<uint32_t>(base);
    const uint64_t c = base + k_view_span;
    regs[k.chroma_hi / 4] = static_cast<uint32_t>(c >> 32), regs[k.chroma_lo / 4] = static_cast<uint32_t>(c);
    regs[k.stride / 4] = v.planes.luma_stride, regs[k.stride_c / 4] = v.planes.chroma_stride;
}

}  // namespace

pass_result run_pass(const uint32_t* r, const memory_at& at) {
    if (!(reg(r, 0x02C) & 1)) return pass_result::ok;  // the input layer off: nothing read or written
    const bool in_packed = reg(r, 0x034) & 1, out_packed = reg(r, 0x784) & 1;
    if (!in_packed && !out_packed) return run_plain(r, at);
    // Compressed pictures: the window of the input read into plain planes, the output written
    // into plain planes of its window and then into the compressed layout.
    std::vector<uint32_t> regs(r, r + 1024);
    packed_view in, out;
    if (in_packed) {
        in = view_of(r, k_packed_in);
        if (in.x % 2 || in.y % 2 || !fbc_planes::read(at, in.pic, in.x, in.y, in.w, in.h, in.planes))
            return pass_result::read_error;
        point_at(regs, k_packed_in, 0x034, in, k_view);
    }
    if (out_packed) {
        out = view_of(r, k_packed_out);
        fbc_planes::make(out.pic, out.x, out.y, out.w, out.h, out.planes);
        if (out.planes.luma.empty()) return pass_result::write_error;
        point_at(regs, k_packed_out, 0x784, out, k_view + 2 * k_view_span);
    }
    std::vector<uint8_t>* planes[4] = {&in.planes.luma, &in.planes.chroma, &out.planes.luma, &out.planes.chroma};
    const memory_at view = [&](uint64_t a, uint64_t len) -> uint8_t* {
        if (a < k_view) return at(a, len);
        const uint64_t k = (a - k_view) / k_view_span, off = (a - k_view) % k_view_span;
        if (k >= 4 || off > planes[k]->size() || len > planes[k]->size() - off) return nullptr;
        return planes[k]->data() + off;
    };
    const pass_result res = run_plain(regs.data(), view);
    if (res != pass_result::ok || !out_packed) return res;
    return fbc_planes::write(at, out.pic, out.x, out.y, out.w, out.h, out.planes) ? pass_result::ok : pass_result::write_error;
}

}  // namespace quil::hw::tdp
