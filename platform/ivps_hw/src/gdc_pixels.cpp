// The GDC model's pixel work: mesh interpolation at each output pixel centre, bilinear sampling
// of the input at the position found, and the tile's writes.
#include "gdc_pixels.hpp"

#include "fbc_planes.hpp"
#include "gdc_bands.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace quil::hw::gdc {

namespace {

constexpr unsigned r_glb = 0x24, r_src_size = 0x40, r_tile_size = 0x44, r_mesh_num = 0x48, r_mesh_start = 0x4C,
                   r_mesh_len = 0x50, r_mesh_rem = 0x64, r_src_y = 0x90, r_src_uv = 0x98, r_mesh = 0xA0,
                   r_dst_y = 0xB0, r_dst_uv = 0xB8, r_stride = 0xC0, r_fbc_ctrl = 0xC8, r_fbdc_ctrl = 0xCC,
                   r_dst_cfg = 0xD8, r_fbc_pos = 0xDC;

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Rounds n / d (d > 0) half up.
int64_t round_div(int64_t n, int64_t d) { return floor_div(2 * n + d, 2 * d); }

struct plane {
    uint8_t* base = nullptr;
    uint32_t stride = 0;  // bytes
    uint32_t w = 0, h = 0;  // samples of one component, pairs for chroma
    unsigned bytes = 1;
    unsigned comps = 1;  // 2 for interleaved chroma
    uint32_t get(int64_t x, int64_t y, unsigned c) const {
        x = std::clamp<int64_t>(x, 0, int64_t(w) - 1);
        y = std::clamp<int64_t>(y, 0, int64_t(h) - 1);
        const uint8_t* p = base + uint64_t(y) * stride + (uint64_t(x) * comps + c) * bytes;
        if (bytes == 1) return *p;
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    void put(uint8_t* row, uint32_t x, unsigned c, uint32_t v) const {
        uint8_t* p = row + (uint64_t(x) * comps + c) * bytes;
        if (bytes == 1) *p = uint8_t(v);
        else {
            uint16_t s = uint16_t(v);
            std::memcpy(p, &s, 2);
        }
    }
};

// One axis of a bilinear sample: the first index and the weight (1/32) of the second.
void axis(int64_t pos, int64_t denom, int64_t& i0, int64_t& wt) {
    int64_t t = pos - denom / 2;
    i0 = floor_div(t, denom);
    int64_t frac = t - i0 * denom;
    wt = (frac * 32 + denom / 2) / denom;
    if (wt == 32) ++i0, wt = 0;
}

uint32_t sample(const plane& p, int64_t px, int64_t dx, int64_t py, int64_t dy, unsigned c) {
    int64_t x0, wx, y0, wy;
    axis(px, dx, x0, wx);
    axis(py, dy, y0, wy);
    int64_t v = int64_t(p.get(x0, y0, c)) * (32 - wx) * (32 - wy) + int64_t(p.get(x0 + 1, y0, c)) * wx * (32 - wy) +
                int64_t(p.get(x0, y0 + 1, c)) * (32 - wx) * wy + int64_t(p.get(x0 + 1, y0 + 1, c)) * wx * wy;
    return uint32_t((v + 512) >> 10);
}

int64_t sext25(uint64_t v) { return int64_t(int32_t(uint32_t(v & 0x1FFFFFF) << 7) >> 7); }

struct mesh {
    const uint8_t* base = nullptr;
    uint32_t nodes_h = 33, nodes_v = 33, pitch = 576;
    int64_t mw = 32, mh = 32, sx = 0, sy = 0;
    // Source position (1/1024 luma pixel) at the tile position (hx / 2, hy / 2).
    void at(int64_t hx, int64_t hy, int64_t& X, int64_t& Y) const {
        int64_t qx = hx + 2 * sx, qy = hy + 2 * sy;  // half pixels from the mesh's first node
        int64_t c = std::clamp<int64_t>(floor_div(qx, 2 * mw), 0, int64_t(nodes_h) - 2);
        int64_t r = std::clamp<int64_t>(floor_div(qy, 2 * mh), 0, int64_t(nodes_v) - 2);
        int64_t W = 2 * mw, H = 2 * mh, fx = qx - c * W, fy = qy - r * H;
        int64_t sxv[4], syv[4];
        for (int k = 0; k < 4; ++k) {
            int64_t cc = c + (k & 1), rr = r + (k >> 1);
            uint64_t v;
            std::memcpy(&v, base + rr * pitch + cc * 16, 8);
            sxv[k] = sext25(v) + (cc * mw - sx) * 1024;
            syv[k] = sext25(v >> 32) + (rr * mh - sy) * 1024;
        }
        auto lerp = [&](const int64_t* s) {
            return round_div(s[0] * (W - fx) * (H - fy) + s[1] * fx * (H - fy) + s[2] * (W - fx) * fy + s[3] * fx * fy,
                             W * H);
        };
        X = lerp(sxv), Y = lerp(syv);
    }
};


// ---- the stepped path: per mesh cell a few divisions, per pixel only additions and shifts ----

// One sample of Bytes bytes.
template <unsigned Bytes>
inline uint32_t load(const uint8_t* p) {
    if constexpr (Bytes == 1) {
        return *p;
    } else {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
}

// One axis of a sample at X (units of 2^sh per pixel, sh >= 6): the position rounded to 1/32
// pixel from the first sample centre, u = 32 i0 + weight. Equal to axis() with that denominator:
// floor((t + 2^(sh-6)) / 2^(sh-5)) with t = X - 2^(sh-1) is 32 floor(t / 2^sh) plus the rounded
// weight, a weight of 32 carrying into the next index.
template <unsigned Sh>
inline int64_t axis_u(int64_t pos) {
    return (pos - (int64_t(1) << (Sh - 1)) + (int64_t(1) << (Sh - 6))) >> (Sh - 5);
}

// A bilinear sample of `Comps` interleaved components at (X, Y) in units of 2^ShX and 2^ShY per
// sample; the same values as sample().
template <unsigned Bytes, unsigned Comps, unsigned ShX, unsigned ShY>
__attribute__((always_inline)) inline void sample_fast(const plane& p, int64_t X, int64_t Y, uint32_t* out) {
    const int64_t ux = axis_u<ShX>(X), uy = axis_u<ShY>(Y);
    const int64_t x0 = ux >> 5, y0 = uy >> 5;
    const int32_t wx = int32_t(ux & 31), wy = int32_t(uy & 31);
    const int64_t xm = int64_t(p.w) - 1, ym = int64_t(p.h) - 1;
    const uint8_t *ra, *rb;
    uint64_t oa, ob;
    if (uint64_t(x0) < uint64_t(xm) && uint64_t(y0) < uint64_t(ym)) {  // all four inside
        ra = p.base + uint64_t(y0) * p.stride;
        rb = ra + p.stride;
        oa = uint64_t(x0) * Comps * Bytes;
        ob = oa + Comps * Bytes;
    } else {
        const int64_t xa = std::clamp<int64_t>(x0, 0, xm), xb = std::clamp<int64_t>(x0 + 1, 0, xm);
        const int64_t ya = std::clamp<int64_t>(y0, 0, ym), yb = std::clamp<int64_t>(y0 + 1, 0, ym);
        ra = p.base + uint64_t(ya) * p.stride;
        rb = p.base + uint64_t(yb) * p.stride;
        oa = uint64_t(xa) * Comps * Bytes, ob = uint64_t(xb) * Comps * Bytes;
    }
    for (unsigned c = 0; c < Comps; ++c) {
        const unsigned o = c * Bytes;
        // a(32-wx)(32-wy) + b wx(32-wy) + c(32-wx)wy + d wx wy, exactly, in three products
        const int32_t a = int32_t(load<Bytes>(ra + oa + o)), b = int32_t(load<Bytes>(ra + ob + o));
        const int32_t cc = int32_t(load<Bytes>(rb + oa + o)), d = int32_t(load<Bytes>(rb + ob + o));
        const int32_t top = 32 * a + (b - a) * wx, bottom = 32 * cc + (d - cc) * wx;
        const int32_t v = 32 * top + (bottom - top) * wy;
        out[c] = uint32_t((v + 512) >> 10);
    }
}

// floor(a / d) for d > 0; a shift when d is a power of two (shift >= 0).
inline int64_t floor_div_by(int64_t a, int64_t d, int shift) { return shift >= 0 ? a >> shift : floor_div(a, d); }

inline int pow2_shift(int64_t d) {
    if (d <= 0 || (d & (d - 1))) return -1;
    int s = 0;
    while ((int64_t(1) << s) < d) ++s;
    return s;
}

// The mesh's value along one output row, stepped: the row's cell row and vertical weight are
// fixed; inside a cell the numerator of the bilinear interpolation grows by a constant per
// pixel, so its rounded quotient advances by a constant quotient and remainder.
struct row_stepper {
    const mesh& m;
    int64_t W, H, D2, r, fy, qx, step;
    int w_shift, d2_shift;  // log2 of W and D2, -1 when not a power of two
    int64_t c = -1, next = 0;  // the current cell and the first qx past it
    struct axis_state {
        int64_t q, rem, dq, dr;
    } ax{}, ay{};

    row_stepper(const mesh& mm, int64_t hx0, int64_t hy, int64_t hstep)
        : m(mm), W(2 * mm.mw), H(2 * mm.mh), D2(2 * W * H), step(hstep), w_shift(pow2_shift(W)),
          d2_shift(pow2_shift(D2)) {
        const int64_t qy = hy + 2 * m.sy;
        r = std::clamp<int64_t>(floor_div(qy, H), 0, int64_t(m.nodes_v) - 2);
        fy = qy - r * H;
        qx = hx0 + 2 * m.sx;
    }

    void start(axis_state& a, int64_t L, int64_t R, int64_t fx) const {
        const int64_t num = 2 * (W * L + fx * (R - L)) + D2 / 2;
        a.q = floor_div_by(num, D2, d2_shift);
        a.rem = num - a.q * D2;
        const int64_t d = 2 * step * (R - L);
        a.dq = floor_div_by(d, D2, d2_shift);
        a.dr = d - a.dq * D2;
    }

    void enter_cell() {
        const int64_t last = int64_t(m.nodes_h) - 2;
        c = std::clamp<int64_t>(floor_div_by(qx, W, w_shift), 0, last);
        next = c < last ? (c + 1) * W : INT64_MAX;
        const int64_t fx = qx - c * W;
        int64_t sxv[4], syv[4];
        for (int k = 0; k < 4; ++k) {
            const int64_t cc = c + (k & 1), rr = r + (k >> 1);
            uint64_t v;
            std::memcpy(&v, m.base + rr * m.pitch + cc * 16, 8);
            sxv[k] = sext25(v) + (cc * m.mw - m.sx) * 1024;
            syv[k] = sext25(v >> 32) + (rr * m.mh - m.sy) * 1024;
        }
        start(ax, sxv[0] * (H - fy) + sxv[2] * fy, sxv[1] * (H - fy) + sxv[3] * fy, fx);
        start(ay, syv[0] * (H - fy) + syv[2] * fy, syv[1] * (H - fy) + syv[3] * fy, fx);
    }

    // f(i, X, Y) for the row's pixels i = 0 .. count - 1 in order, one run per mesh cell.
    template <class F>
    void walk(uint32_t count, F&& f) {
        for (uint32_t i = 0; i < count;) {
            if (c < 0 || qx >= next) enter_cell();
            uint64_t n = count - i;
            if (next != INT64_MAX) n = std::min<uint64_t>(n, uint64_t((next - qx + step - 1) / step));
            axis_state x = ax, y = ay;
            const int64_t d2 = D2;
            for (const uint32_t end = i + uint32_t(n); i < end; ++i) {
                f(i, x.q, y.q);
                advance(x, d2);
                advance(y, d2);
            }
            ax = x, ay = y;
            qx += int64_t(n) * step;
        }
    }

    static void advance(axis_state& a, int64_t d2) {
        a.q += a.dq;
        a.rem += a.dr;
        const bool carry = a.rem >= d2;
        a.rem -= carry ? d2 : 0;
        a.q += carry;
    }
};

// Luma rows [y0, y1) and chroma rows [c0, c1) of the tile.
template <unsigned Bytes>
void rows_fast(const mesh& m, const plane& y_in, const plane& c_in, uint8_t* y_out, uint8_t* c_out,
               uint32_t out_stride, uint32_t tw, uint32_t y0, uint32_t y1, uint32_t c0, uint32_t c1, bool yuv420,
               bool swap, run_watch* watch) {
    uint32_t v[2];
    for (uint32_t py = y0; py < y1; ++py) {
        uint8_t* row = y_out + uint64_t(py) * out_stride;
        row_stepper st(m, 1, 2 * int64_t(py) + 1, 2);
        st.walk(tw, [&](uint32_t px, int64_t X, int64_t Y) {
            sample_fast<Bytes, 1, 10, 10>(y_in, X, Y, v);
            if constexpr (Bytes == 1) row[px] = uint8_t(v[0]);
            else {
                const uint16_t s = uint16_t(v[0]);
                std::memcpy(row + 2 * px, &s, 2);
            }
        });
        if (watch) {
            watch->luma_rows.fetch_add(1, std::memory_order_relaxed);
            if (watch->cancel.load(std::memory_order_relaxed)) return;
        }
    }
    const unsigned iu = swap ? 1 : 0, iv = swap ? 0 : 1;
    for (uint32_t cy = c0; cy < c1; ++cy) {
        uint8_t* row = c_out + uint64_t(cy) * out_stride;
        row_stepper st(m, 2, yuv420 ? 4 * int64_t(cy) + 2 : 2 * int64_t(cy) + 1, 4);
        st.walk(tw / 2, [&](uint32_t cx, int64_t X, int64_t Y) {
            if (yuv420) sample_fast<Bytes, 2, 11, 11>(c_in, X, Y, v);
            else sample_fast<Bytes, 2, 11, 10>(c_in, X, Y, v);
            if constexpr (Bytes == 1) {
                row[2 * cx + iu] = uint8_t(v[0]);
                row[2 * cx + iv] = uint8_t(v[1]);
            } else {
                const uint16_t a = uint16_t(v[0]), b = uint16_t(v[1]);
                std::memcpy(row + 4 * cx + 2 * iu, &a, 2);
                std::memcpy(row + 4 * cx + 2 * iv, &b, 2);
            }
        });
        if (watch) {
            watch->chroma_rows.fetch_add(1, std::memory_order_relaxed);
            if (watch->cancel.load(std::memory_order_relaxed)) return;
        }
    }
}

// Pixels per band below which a tile is not shared out: the hand-over costs more than it saves.
constexpr uint32_t min_band_pixels = 16384;

}  // namespace

bool run_tile(const uint32_t (&regs)[core_words], kern::kernel& k, unsigned lines, band_pool* pool,
              run_watch* watch) {
    return run_tile_on(regs, [&k](uint64_t addr, uint64_t len) { return k.phys(addr, len); }, lines, false, pool,
                       watch);
}

bool run_tile_on(const uint32_t (&regs)[core_words], const resolver& phys, unsigned lines, bool reference,
                 band_pool* pool, run_watch* watch) {
    auto reg = [&](unsigned off) { return regs[off / 4]; };
    uint32_t glb = reg(r_glb);
    bool yuv420 = glb & (1u << 8), eight = glb & (1u << 9), swap = glb & (1u << 14), fbc = glb & (1u << 11);
    unsigned container = (glb >> 16) & 3u;
    unsigned bytes = container == 2 ? 2 : (eight ? 1 : 0);
    if (!bytes) return false;  // packed deep samples: not modelled
    uint32_t sw = reg(r_src_size) & 0xFFFF, sh = reg(r_src_size) >> 16;
    uint32_t tw = reg(r_tile_size) & 0xFFFF, th = reg(r_tile_size) >> 16;
    uint32_t in_stride = (reg(r_stride) & 0xFFFF) << 4, out_stride = (reg(r_stride) >> 16) << 4;
    if (!sw || !sh || !tw || !th) return true;
    lines = std::min(lines, th);
    uint32_t csh = yuv420 ? (sh + 1) / 2 : sh, cth = yuv420 ? th / 2 : th, clines = yuv420 ? lines / 2 : lines;

    // Compressed pictures (the card's layout, fbc_planes.hpp): the input read whole into plain
    // planes, the tile written into plain planes of its window and then into the layout.
    const bool fbdc = glb & (1u << 10);
    const uint32_t code = yuv420 ? (bytes == 2 ? 0x0C : 0x0A) : (bytes == 2 ? 0x0F : 0x0D);
    auto packed = [&](uint32_t ctrl, uint64_t luma, uint64_t chroma, uint32_t stride) {
        fbc_planes::picture pic;
        pic.fmt = code;
        pic.luma_level = ctrl >> 5 & 0xF, pic.chroma_level = ctrl >> 21 & 0xF;
        pic.luma_stride = pic.chroma_stride = stride;
        pic.luma = luma, pic.chroma = chroma;
        return pic;
    };
    plane y_in, c_in;
    y_in.stride = c_in.stride = in_stride;
    if (fbdc) {
        fbc_planes::picture pic = packed(reg(r_fbdc_ctrl), uint64_t(reg(r_src_y)) << 4, uint64_t(reg(r_src_uv)) << 4, in_stride);
        pic.width = sw, pic.height = sh;
        const fbc_planes::raster* in = fbc_planes::read_whole(phys, pic);
        if (!in) return false;
        y_in.base = const_cast<uint8_t*>(in->luma.data());
        c_in.base = const_cast<uint8_t*>(in->chroma.data());
        y_in.stride = in->luma_stride, c_in.stride = in->chroma_stride;
    } else {
        y_in.base = phys(uint64_t(reg(r_src_y)) << 4, uint64_t(in_stride) * sh);
        c_in.base = phys(uint64_t(reg(r_src_uv)) << 4, uint64_t(in_stride) * csh);
    }
    y_in.w = sw, y_in.h = sh, c_in.w = sw / 2, c_in.h = csh;
    y_in.bytes = c_in.bytes = bytes;
    c_in.comps = 2;

    const uint64_t dy = uint64_t(reg(r_dst_y)) << 4, duv = uint64_t(reg(r_dst_uv)) << 4;
    uint8_t* y_out = nullptr;
    uint8_t* c_out = nullptr;
    fbc_planes::picture out_pic;
    fbc_planes::raster out_planes;
    const uint32_t pos = reg(r_fbc_pos), ox = (pos & 0xFFFF) * 32, oy = (pos >> 16) * 2;
    if (fbc) {
        out_pic = packed(reg(r_fbc_ctrl), dy, duv, out_stride);
        out_pic.width = ox + tw, out_pic.height = std::max(reg(r_dst_cfg) >> 16, oy + th);
        fbc_planes::make(out_pic, ox, oy, tw, th, out_planes);
        if (out_planes.luma.empty() || (cth && out_planes.chroma_stride != out_planes.luma_stride)) return false;
        y_out = out_planes.luma.data();
        c_out = cth ? out_planes.chroma.data() : nullptr;
        out_stride = out_planes.luma_stride;
    } else {
        y_out = phys(dy, uint64_t(out_stride) * (th - 1) + uint64_t(tw) * bytes);
        c_out = cth ? phys(duv, uint64_t(out_stride) * (cth - 1) + uint64_t(tw) * bytes) : nullptr;
    }
    // the tile's rows into the compressed layout (as far as the tile got)
    auto commit = [&] { return !fbc || !lines || fbc_planes::write(phys, out_pic, ox, oy, tw, lines, out_planes); };

    mesh m;
    uint32_t len = reg(r_mesh_len), num = reg(r_mesh_num), start = reg(r_mesh_start), rem = reg(r_mesh_rem);
    m.mw = int64_t(len & 0xFFFF) + 1, m.mh = int64_t(len >> 16) + 1;
    m.nodes_h = std::clamp<uint32_t>(num & 0xFFFF, 2, 64), m.nodes_v = std::clamp<uint32_t>(num >> 16, 2, 64);
    m.pitch = ((m.nodes_h + 3) & ~3u) * 16;
    m.sx = int64_t(start & 0xFFFF) * m.mw + (rem & 0xFFFF);
    m.sy = int64_t(start >> 16) * m.mh + (rem >> 16);
    m.base = phys(uint64_t(reg(r_mesh)) << 4, uint64_t(m.pitch) * m.nodes_v);
    if (!y_in.base || !c_in.base || !y_out || (cth && !c_out) || !m.base) return false;
    if (in_stride < sw * bytes || out_stride < tw * bytes) return false;

    if (!reference) {
        // Bands of whole luma rows and the chroma rows of the same share; every row is computed
        // from the mesh and the input alone, so any split writes the same bytes.
        const uint64_t pixels = uint64_t(tw) * lines;
        const unsigned n = pool ? unsigned(std::clamp<uint64_t>(pixels / min_band_pixels, 1, pool->threads())) : 1;
        auto band = [&](unsigned i) {
            const uint32_t y0 = uint32_t(uint64_t(lines) * i / n), y1 = uint32_t(uint64_t(lines) * (i + 1) / n);
            const uint32_t c0 = uint32_t(uint64_t(clines) * i / n), c1 = uint32_t(uint64_t(clines) * (i + 1) / n);
            if (bytes == 1) rows_fast<1>(m, y_in, c_in, y_out, c_out, out_stride, tw, y0, y1, c0, c1, yuv420, swap, watch);
            else rows_fast<2>(m, y_in, c_in, y_out, c_out, out_stride, tw, y0, y1, c0, c1, yuv420, swap, watch);
        };
        if (n > 1) pool->run(n, band);
        else band(0);
        return commit();
    }
    plane out;
    out.bytes = bytes;
    for (uint32_t py = 0; py < lines; ++py) {
        uint8_t* row = y_out + uint64_t(py) * out_stride;
        out.comps = 1;
        for (uint32_t px = 0; px < tw; ++px) {
            int64_t X, Y;
            m.at(2 * px + 1, 2 * py + 1, X, Y);
            out.put(row, px, 0, sample(y_in, X, 1024, Y, 1024, 0));
        }
    }
    out.comps = 2;
    for (uint32_t cy = 0; cy < clines; ++cy) {
        uint8_t* row = c_out + uint64_t(cy) * out_stride;
        for (uint32_t cx = 0; cx < tw / 2; ++cx) {
            int64_t X, Y;
            m.at(4 * cx + 2, yuv420 ? 4 * cy + 2 : 2 * cy + 1, X, Y);
            int64_t ydenom = yuv420 ? 2048 : 1024;
            uint32_t u = sample(c_in, X, 2048, Y, ydenom, 0), v = sample(c_in, X, 2048, Y, ydenom, 1);
            out.put(row, cx, swap ? 1 : 0, u);
            out.put(row, cx, swap ? 0 : 1, v);
        }
    }
    return commit();
}

}  // namespace quil::hw::gdc
