// The pixel work of one VPP pass: read and convert the input, up-scale, down-scale, convert and
// write each enabled output channel.
#include "vpp_pass.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "fbc_planes.hpp"
#include "quil_pixel_layout.hpp"

namespace quil::hw::vpp {

namespace {

uint32_t reg(const uint32_t* r, uint32_t off) { return r[off / 4]; }

// Picture families of the format codes (the layouts: quil_pixel_layout.hpp). The three RGB forms
// with loops of their own, the other packed RGB forms, the bitmap.
enum class fam { yuv420, yuv422, y_only, rgb3, argb4, rgb565, packed, bitmap, bad };

fam family(uint32_t code) {
    switch (code) {
    case 0x0A: case 0x0B: case 0x0C: return fam::yuv420;
    case 0x0D: case 0x0E: case 0x0F: return fam::yuv422;
    case 0x10: return fam::y_only;
    case 0x09: return fam::rgb3;
    case 0x03: return fam::argb4;
    case 0x08: return fam::rgb565;
    case layout::f_bitmap: return fam::bitmap;
    default: return layout::packed_rgb(code) ? fam::packed : fam::bad;
    }
}
bool is_yuv(fam f) { return f == fam::yuv420 || f == fam::yuv422 || f == fam::y_only; }
bool is_rgb(fam f) { return f == fam::rgb3 || f == fam::argb4 || f == fam::rgb565 || f == fam::packed; }
// Bytes a row of n pixels of a form takes.
uint64_t row_bytes(uint32_t code, fam f, uint64_t n) {
    if (is_rgb(f)) return n * layout::pixel_bytes(code);
    if (f == fam::bitmap) return (n + 7) / 8;
    return layout::yuv_row_bytes(code, n);
}
// Whether an output writes the alpha plane.
bool alpha_out(uint32_t code) { return layout::has_alpha(code); }

// The sample depth of a pass: 8-bit samples, or 10-bit ones in 16-bit words when a 10-bit YUV
// input goes to 10-bit YUV outputs only. Otherwise a 10-bit picture is narrowed on reading
// ((v + 2) >> 2, at most 255) and 8-bit results are widened by two zero bits for a 10-bit output;
// 8-bit colours of the pass (masks, overlays) join the picture's depth the same way.
template <class S>
struct depth {
    static constexpr int shift = sizeof(S) == 1 ? 0 : 2;
    static constexpr int max = (256 << shift) - 1;
    static constexpr int half = 128 << shift;  // the chroma offset
    static int clamp(int v) { return v < 0 ? 0 : v > max ? max : v; }
    static int from8(int v) { return v << shift; }
    static int to8(int v) { return shift ? layout::narrow10(v) : v; }
};

// Plane samples are not zeroed when a buffer is made: every stage writes all of its picture.
template <class T>
struct no_init : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = no_init<U>;
    };
    no_init() noexcept = default;
    template <class U>
    no_init(const no_init<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
template <class S>
using samples = std::vector<S, no_init<S>>;

// Plane buffers a model thread's passes reuse: a pass makes several pictures of up to a frame's
// size, and fresh memory of that size costs a page fault per page each time.
template <class S>
class plane_pool {
public:
    samples<S> take(size_t n) {
        samples<S> v;
        for (size_t k = 0; k < m_free.size(); k++) {
            if (m_free[k].capacity() < n) continue;
            v = std::move(m_free[k]);
            m_free[k] = std::move(m_free.back());
            m_free.pop_back();
            m_bytes -= v.capacity() * sizeof(S);
            break;
        }
        v.resize(n);
        return v;
    }
    void give(samples<S>&& v) {
        const size_t bytes = v.capacity() * sizeof(S);
        if (bytes == 0 || m_free.size() >= k_max_buffers || m_bytes + bytes > k_max_bytes) return;
        m_bytes += bytes;
        m_free.push_back(std::move(v));
    }

private:
    static constexpr size_t k_max_buffers = 24, k_max_bytes = size_t{64} << 20;
    std::vector<samples<S>> m_free;
    size_t m_bytes = 0;
};
template <class S>
plane_pool<S>& pool() {
    thread_local plane_pool<S> p;
    return p;
}

// Runs fn(first, end) over rows [0, rows) in bands shared over the pool's threads. Every stage
// computes each of its rows from its input alone, so any split writes the same bytes; small
// pictures stay on the calling thread.
template <class F>
void in_bands(gdc::band_pool* bands, int rows, int row_samples, const F& fn) {
    constexpr int64_t min_band_samples = 32768;
    const int64_t work = static_cast<int64_t>(rows) * row_samples;
    const unsigned n = bands && rows > 1 ? static_cast<unsigned>(std::clamp<int64_t>(
                                               std::min<int64_t>(work / min_band_samples, rows), 1, bands->threads()))
                                         : 1;
    if (n <= 1) {
        if (rows > 0) fn(0, rows);
        return;
    }
    bands->run(n, [&](unsigned i) {
        fn(static_cast<int>(static_cast<int64_t>(rows) * i / n), static_cast<int>(static_cast<int64_t>(rows) * (i + 1) / n));
    });
}

// A picture of up to four planes of samples: c0, c1, c2 (Y U V or red, green, blue) and alpha,
// which only an output with an alpha field reads (without one it is neither made nor scaled).
template <class S>
struct picture {
    int w = 0, h = 0;
    int org = 0, core = 0;  // left margin columns read beyond a tile, and the tile's width
    int planes = 4;
    samples<S> p[4];
    // chroma_rep[y]: rows y - 1 and y of planes 1 and 2 are equal (replicated subsampled chroma)
    std::vector<uint8_t> chroma_rep;
    picture() = default;
    picture(const picture&) = default;
    picture& operator=(const picture&) = default;
    picture(picture&&) noexcept = default;
    // the planes given up go back to the pool with the moved-from picture
    picture& operator=(picture&& o) noexcept {
        std::swap(w, o.w);
        std::swap(h, o.h);
        std::swap(org, o.org);
        std::swap(core, o.core);
        std::swap(planes, o.planes);
        for (int k = 0; k < 4; k++) p[k].swap(o.p[k]);
        chroma_rep.swap(o.chroma_rep);
        return *this;
    }
    ~picture() {
        for (auto& v : p) pool<S>().give(std::move(v));
    }
    void make(int ww, int hh, int np) {
        w = ww;
        h = hh;
        org = 0;
        core = ww;
        planes = np;
        chroma_rep.clear();
        for (int k = 0; k < 4; k++) {
            pool<S>().give(std::move(p[k]));
            p[k] = k < np ? pool<S>().take(static_cast<size_t>(w) * h) : samples<S>();
        }
    }
    bool rep(int y) const { return !chroma_rep.empty() && chroma_rep[static_cast<size_t>(y)]; }
    // Drops the margins.
    void trim() {
        if (org == 0 && core == w) return;
        picture q;
        q.make(core, h, planes);
        q.chroma_rep = chroma_rep;
        for (int k = 0; k < planes; k++)
            for (int j = 0; j < h; j++) std::memcpy(q.row(k, j), row(k, j) + org, static_cast<size_t>(core) * sizeof(S));
        *this = std::move(q);
    }
    S* row(int c, int y) { return p[c].data() + static_cast<size_t>(y) * w; }
    S& at(int c, int x, int y) { return p[c][static_cast<size_t>(y) * w + x]; }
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

// A YUV sample of the form `code` at the pass's depth.
template <class S>
S yuv_at(const uint8_t* row, uint64_t i, uint32_t code) {
    const int v = layout::sample(row, i, code);
    if (!layout::deep_form(code)) return static_cast<S>(depth<S>::from8(v));
    return static_cast<S>(sizeof(S) == 1 ? layout::narrow10(v) : v);
}

template <class S>
bool read_input(const uint32_t* r, const memory& mem, picture<S>& in, fam& f, int planes, gdc::band_pool* bands) {
    using D = depth<S>;
    const uint32_t fmt = reg(r, 0x54), code = (fmt >> 8) & 0x1F;
    f = family(code);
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
    const int bpp = is_rgb(f) ? static_cast<int>(layout::pixel_bytes(code)) : 1;
    const bool packed = fmt & 0x2000;
    // a compressed picture is read from its start position (x | y << 16) on; read in tiles, the
    // taps reach up to three columns of the picture on either side of the tile
    int left = 0, right = 0, core = w;
    if (packed) {
        if (!fbc_planes::readable(code)) return false;
        const uint32_t pos = reg(r, 0x60);
        x0 += static_cast<int>(pos & 0xFFFF);
        y0 += static_cast<int>(pos >> 16);
    }
    if (packed && !(reg(r, 0x3A8) & 1)) {
        const int pic_w = static_cast<int>(y.stride);  // the stride in samples
        left = std::min(x0, 3);
        right = std::max(0, std::min(pic_w - (x0 + w), 3));
        x0 -= left;
        w += left + right;
    }
    fbc_planes::raster unpacked;  // the window of a compressed picture in plain planes
    uint8_t* yp = nullptr;
    uint8_t* cp = nullptr;
    if (packed) {
        fbc_planes::picture pic;
        pic.fmt = code;
        pic.luma_level = reg(r, 0x64), pic.chroma_level = reg(r, 0x74);
        pic.luma_stride = static_cast<uint32_t>(layout::yuv_row_bytes(code, y.stride));
        pic.chroma_stride = static_cast<uint32_t>(layout::yuv_row_bytes(code, c.stride));
        pic.luma = y.addr, pic.chroma = c.addr;
        pic.width = static_cast<uint32_t>(x0 + w), pic.height = static_cast<uint32_t>(y0 + h);
        if (!fbc_planes::read(mem, pic, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(w),
                              static_cast<uint32_t>(h), unpacked))
            return false;
        // the window's rows and columns from the plain planes' origin
        x0 -= static_cast<int>(unpacked.x0);
        y0 -= static_cast<int>(unpacked.y0);
        yp = unpacked.luma.data();
        y.stride = unpacked.luma_stride;
        cp = unpacked.chroma.empty() ? nullptr : unpacked.chroma.data();
        c.stride = unpacked.chroma_stride;
    } else {
        uint64_t ylen = static_cast<uint64_t>(y.stride) * (y0 + h - 1) + row_bytes(code, f, static_cast<uint64_t>(x0 + w));
        yp = mem(y.addr, ylen);
        if (!yp) return false;
        if (f == fam::yuv420 || f == fam::yuv422) {
            int ch = f == fam::yuv420 ? (y0 + h + 1) / 2 : y0 + h;
            const uint64_t cn = static_cast<uint64_t>((x0 + w + 1) / 2) * 2;
            cp = mem(c.addr, static_cast<uint64_t>(c.stride) * (ch - 1) + layout::yuv_row_bytes(code, cn));
            if (!cp) return false;
        }
    }
    in.make(w, h, planes);
    in.org = left;
    in.core = core;
    if (f == fam::yuv420) {
        in.chroma_rep.resize(static_cast<size_t>(h));
        for (int j = 0; j < h; j++) in.chroma_rep[j] = j > 0 && (y0 + j) / 2 == (y0 + j - 1) / 2;
    }
    const bool deep = layout::deep_form(code);
    const size_t width = static_cast<size_t>(w);
    in_bands(bands, h, w, [&](int j0, int j1) {
        // sizes as locals: the loops' stores could otherwise alias them
        const size_t n = width, xs = static_cast<size_t>(x0);
        const S full = static_cast<S>(D::max), mid = static_cast<S>(D::half);
        for (int j = j0; j < j1; j++) {
            const uint8_t* base = yp + static_cast<uint64_t>(y.stride) * (y0 + j);
            const uint8_t* row = base + static_cast<uint64_t>(x0) * bpp;
            S *c0 = in.row(0, j), *c1 = in.row(1, j), *c2 = in.row(2, j);
            S* a = planes > 3 ? in.row(3, j) : nullptr;
            auto opaque = [&] {
                if (a) std::fill(a, a + n, full);
            };
            switch (f) {
            case fam::rgb3:
                for (size_t i = 0; i < n; i++)
                    c0[i] = S(D::from8(row[3 * i])), c1[i] = S(D::from8(row[3 * i + 1])), c2[i] = S(D::from8(row[3 * i + 2]));
                opaque();
                break;
            case fam::argb4:  // bytes B G R A of 0xAARRGGBB
                for (size_t i = 0; i < n; i++)
                    c0[i] = S(D::from8(row[4 * i + 2])), c1[i] = S(D::from8(row[4 * i + 1])), c2[i] = S(D::from8(row[4 * i]));
                if (a)
                    for (size_t i = 0; i < n; i++) a[i] = S(D::from8(row[4 * i + 3]));
                break;
            case fam::rgb565:
                for (size_t i = 0; i < n; i++) {
                    uint32_t v = row[2 * i] | row[2 * i + 1] << 8;
                    uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                    c0[i] = S(D::from8(static_cast<int>(r5 << 3 | r5 >> 2)));
                    c1[i] = S(D::from8(static_cast<int>(g6 << 2 | g6 >> 4)));
                    c2[i] = S(D::from8(static_cast<int>(b5 << 3 | b5 >> 2)));
                }
                opaque();
                break;
            case fam::packed:
                for (size_t i = 0; i < n; i++) {
                    uint8_t px[3];
                    int al = 255;
                    layout::unpack(code, row + bpp * i, px, &al);
                    c0[i] = S(D::from8(px[0])), c1[i] = S(D::from8(px[1])), c2[i] = S(D::from8(px[2]));
                    if (a) a[i] = S(D::from8(al));
                }
                break;
            case fam::bitmap:  // a set bit reads full in all three channels
                for (size_t i = 0; i < n; i++) c0[i] = c1[i] = c2[i] = layout::bit(base, static_cast<uint32_t>(xs + i)) ? full : 0;
                opaque();
                break;
            default: {
                if constexpr (sizeof(S) == 1) {
                    if (!deep) std::memcpy(c0, row, n);
                    else
                        for (size_t i = 0; i < n; i++) c0[i] = yuv_at<S>(base, xs + i, code);
                } else {
                    for (size_t i = 0; i < n; i++) c0[i] = yuv_at<S>(base, xs + i, code);
                }
                opaque();
                if (f == fam::y_only) {
                    std::fill(c1, c1 + n, mid);
                    std::fill(c2, c2 + n, mid);
                    break;
                }
                if (j > j0 && in.rep(j)) {
                    std::memcpy(c1, in.row(1, j - 1), n * sizeof(S));
                    std::memcpy(c2, in.row(2, j - 1), n * sizeof(S));
                    break;
                }
                int cy = f == fam::yuv420 ? (y0 + j) / 2 : y0 + j;
                const uint8_t* crow = cp + static_cast<uint64_t>(c.stride) * cy;
                S* u = swap ? c2 : c1;
                S* v = swap ? c1 : c2;
                if (sizeof(S) == 1 && !deep) {
                    for (size_t i = 0; i < n; i++) {
                        const size_t x = (xs + i) & ~size_t{1};
                        u[i] = static_cast<S>(crow[x]);
                        v[i] = static_cast<S>(crow[x + 1]);
                    }
                } else {
                    for (size_t i = 0; i < n; i++) {
                        const size_t x = (xs + i) & ~size_t{1};
                        u[i] = yuv_at<S>(crow, x, code);
                        v[i] = yuv_at<S>(crow, x + 1, code);
                    }
                }
            }
            }
        }
    });
    return true;
}

// 3x3 matrix of (value, register) words starting at `base`, applied to channels 0..2.
template <class S, bool from_yuv>
void matrix_rows(const int* m, picture<S>& p, int j0, int j1) {
    using D = depth<S>;
    const size_t n = static_cast<size_t>(p.w);
    for (int j = j0; j < j1; j++) {
        S* __restrict pa = p.row(0, j);
        S* __restrict pb = p.row(1, j);
        S* __restrict pc = p.row(2, j);
        for (size_t i = 0; i < n; i++) {
            const int a = pa[i], b = from_yuv ? pb[i] - D::half : pb[i], c = from_yuv ? pc[i] - D::half : pc[i];
            const int v0 = (m[0] * a + m[1] * b + m[2] * c + 128) >> 8;
            const int v1 = (m[3] * a + m[4] * b + m[5] * c + 128) >> 8;
            const int v2 = (m[6] * a + m[7] * b + m[8] * c + 128) >> 8;
            pa[i] = static_cast<S>(D::clamp(v0));
            pb[i] = static_cast<S>(D::clamp(from_yuv ? v1 : v1 + D::half));
            pc[i] = static_cast<S>(D::clamp(from_yuv ? v2 : v2 + D::half));
        }
    }
}
template <class S>
void matrix(const uint32_t* r, uint32_t base, picture<S>& p, bool from_yuv, gdc::band_pool* bands) {
    int m[9];
    for (int k = 0; k < 9; k++) m[k] = s11(reg(r, base + 4 * k));
    p.chroma_rep.clear();
    in_bands(bands, p.h, p.w, [&](int j0, int j1) {
        if (from_yuv) matrix_rows<S, true>(m, p, j0, j1);
        else matrix_rows<S, false>(m, p, j0, j1);
    });
}

// Position of output sample o in 1/1024 input pixels (centres at i + 1/2), at least 0.
int64_t src_pos(int o, uint32_t step) {
    int64_t pos = (2 * static_cast<int64_t>(o) + 1) * step / 2 - 512;
    return pos < 0 ? 0 : pos;
}

// Bilinear in 1/64 pixel along one axis. The source indices and weights of each output sample
// are found once; rows are then walked in memory order.
template <class S>
void upscale_axis(picture<S>& p, int out, uint32_t step, bool horizontal, gdc::band_pool* bands) {
    if (horizontal) p.trim();
    picture<S> q;
    int w = horizontal ? out : p.w, h = horizontal ? p.h : out;
    q.make(w, h, p.planes);
    if (horizontal) q.chroma_rep = p.chroma_rep;
    int n = horizontal ? p.w : p.h;
    std::vector<int> ia(static_cast<size_t>(out)), ib(static_cast<size_t>(out)), fr(static_cast<size_t>(out));
    for (int o = 0; o < out; o++) {
        int64_t pos = src_pos(o, step);
        int i0 = static_cast<int>(pos >> 10);
        fr[o] = static_cast<int>(((pos & 1023) * 64) >> 10);
        ia[o] = std::min(i0, n - 1), ib[o] = std::min(i0 + 1, n - 1);
    }
    in_bands(bands, h, w, [&](int j0, int j1) {
        const int w = q.w, out = horizontal ? q.w : q.h, sw = p.w;
        for (int k = 0; k < p.planes; k++) {
            const S* src = p.p[k].data();
            S* dst = q.p[k].data();
            if (horizontal) {
                for (int t = j0; t < j1; t++) {
                    S* drow = dst + static_cast<size_t>(t) * w;
                    if ((k == 1 || k == 2) && t > j0 && p.rep(t)) {
                        std::memcpy(drow, drow - w, static_cast<size_t>(w) * sizeof(S));
                        continue;
                    }
                    const S* row = src + static_cast<size_t>(t) * sw;
                    for (int o = 0; o < out; o++)
                        drow[o] = static_cast<S>((row[ia[o]] * (64 - fr[o]) + row[ib[o]] * fr[o] + 32) >> 6);
                }
            } else {
                for (int o = j0; o < j1; o++) {
                    const S* __restrict ra = src + static_cast<size_t>(ia[o]) * sw;
                    const S* __restrict rb = src + static_cast<size_t>(ib[o]) * sw;
                    S* __restrict drow = dst + static_cast<size_t>(o) * w;
                    const int f = fr[o], g = 64 - f;
                    for (int t = 0; t < w; t++) drow[t] = static_cast<S>((ra[t] * g + rb[t] * f + 32) >> 6);
                }
            }
        }
    });
    p = std::move(q);
}

// Five taps over `n` lanes: out[u] = clamp((sum of tap t times src[t][u]) + 64) >> 7). With
// `narrow` the taps of every sample sum to at most 256, so the sums of 8-bit samples fit 16 bits
// (the vectoriser then takes twice the lanes); otherwise each 8-bit product still fits 16 bits and
// the sum takes 32 (10-bit samples: products and sums of 32 bits).
template <class S, bool narrow>
void taps5(const S* __restrict s0, const S* __restrict s1, const S* __restrict s2, const S* __restrict s3,
           const S* __restrict s4, const uint16_t* tp, S* __restrict out, int n) {
    using prod = std::conditional_t<sizeof(S) == 1, uint16_t, uint32_t>;
    constexpr uint32_t top = static_cast<uint32_t>(depth<S>::max);
    const uint16_t t0 = tp[0], t1 = tp[1], t2 = tp[2], t3 = tp[3], t4 = tp[4];
    for (int u = 0; u < n; u++) {
        if constexpr (narrow && sizeof(S) == 1) {
            const auto v = static_cast<uint16_t>(t0 * s0[u] + t1 * s1[u] + t2 * s2[u] + t3 * s3[u] + t4 * s4[u] + 64);
            out[u] = static_cast<S>(std::min<uint16_t>(static_cast<uint16_t>(v >> 7), 255));
        } else {
            const uint32_t v = uint32_t{static_cast<prod>(t0 * s0[u])} + static_cast<prod>(t1 * s1[u]) +
                               static_cast<prod>(t2 * s2[u]) + static_cast<prod>(t3 * s3[u]) +
                               static_cast<prod>(t4 * s4[u]);
            out[u] = static_cast<S>(std::min<uint32_t>((v + 64) >> 7, top));
        }
    }
}

// Output rows [o0, o1) of a vertical pass: each a sum of five source rows.
template <class S, bool narrow>
void down_v(const S* src, int sw, S* dst, const uint16_t* tap, const int* idx, int o0, int o1) {
    for (int o = o0; o < o1; o++) {
        const int* ix = idx + 5 * o;
        const auto row = [&](int t) { return src + static_cast<size_t>(ix[t]) * sw; };
        taps5<S, narrow>(row(0), row(1), row(2), row(3), row(4), tap + 5 * o, dst + static_cast<size_t>(o) * sw, sw);
    }
}

// The listed rows of a horizontal pass, 16 at a time: the block's columns are laid side by
// side (column c of the block's rows at cols[16c..16c+15]), so that each output column is the
// vertical sum of five of them over 16 lanes, and the results are laid back into rows.
template <class S, bool narrow>
void down_h(const S* src, int sw, S* dst, int w, const uint16_t* tap, const int* idx, const std::vector<int>& rows) {
    constexpr int lanes = 16;
    std::vector<S> cols(static_cast<size_t>(sw) * lanes), res(static_cast<size_t>(w) * lanes);
    for (size_t b = 0; b < rows.size(); b += lanes) {
        const int nr = static_cast<int>(std::min<size_t>(lanes, rows.size() - b));
        for (int l = 0; l < lanes; l++) {  // lanes past the last row repeat it
            const S* srow = src + static_cast<size_t>(rows[b + static_cast<size_t>(std::min(l, nr - 1))]) * sw;
            S* c = cols.data() + l;
            for (int x = 0; x < sw; x++) c[static_cast<size_t>(x) * lanes] = srow[x];
        }
        for (int o = 0; o < w; o++) {
            const int* ix = idx + 5 * o;
            const auto col = [&](int t) { return cols.data() + static_cast<size_t>(ix[t]) * lanes; };
            taps5<S, narrow>(col(0), col(1), col(2), col(3), col(4), tap + 5 * o, res.data() + static_cast<size_t>(o) * lanes,
                             lanes);
        }
        for (int l = 0; l < nr; l++) {
            S* drow = dst + static_cast<size_t>(rows[b + static_cast<size_t>(l)]) * w;
            const S* rr = res.data() + l;
            for (int o = 0; o < w; o++) drow[o] = rr[static_cast<size_t>(o) * lanes];
        }
    }
}

// The programmed taps along one axis (shift 8: horizontal, 0: vertical); each output sample's
// taps and clamped source indices are found once.
template <class S>
void downscale_axis(const uint32_t* r, uint32_t k0, picture<S>& p, int out, uint32_t step, uint32_t window,
                    bool horizontal, gdc::band_pool* bands) {
    if (!horizontal) p.trim();
    int org = horizontal ? p.org : 0;
    int64_t phase0 = horizontal ? static_cast<int64_t>(window >> 6) * 16 : 0;  // 1/64 pixel to 1/1024
    window &= 0x3F;
    picture<S> q;
    int w = horizontal ? out : p.w, h = horizontal ? p.h : out;
    q.make(w, h, p.planes);
    if (horizontal) q.chroma_rep = p.chroma_rep;
    int n = horizontal ? p.w : p.h;
    int shift = horizontal ? 8 : 0;
    int first = window == 3 ? -1 : 0;
    std::vector<uint16_t> tap(static_cast<size_t>(out) * 5);
    std::vector<int> idx(static_cast<size_t>(out) * 5);
    bool narrow = sizeof(S) == 1;
    for (int o = 0; o < out; o++) {
        int64_t pos = src_pos(o, step) + phase0;
        int i0 = static_cast<int>(pos >> 10);
        int phase = static_cast<int>(((pos & 1023) * 8) >> 10);
        int sum = 0;
        for (int t = 0; t < 5; t++) {
            tap[5 * o + t] = static_cast<uint16_t>((reg(r, k0 + 0x3D0 + 0x80 * phase + 4 * t) >> shift) & 0xFF);
            idx[5 * o + t] = std::clamp(org + i0 + first + t, 0, n - 1);
            sum += tap[5 * o + t];
        }
        narrow = narrow && sum <= 256;
    }
    in_bands(bands, h, w, [&](int j0, int j1) {
        std::vector<int> rows;
        for (int k = 0; k < p.planes; k++) {
            const S* src = p.p[k].data();
            S* dst = q.p[k].data();
            if (!horizontal) {
                if (narrow) down_v<S, true>(src, p.w, dst, tap.data(), idx.data(), j0, j1);
                else down_v<S, false>(src, p.w, dst, tap.data(), idx.data(), j0, j1);
                continue;
            }
            // replicated chroma rows are computed once and copied
            const bool chroma = k == 1 || k == 2;
            rows.clear();
            for (int u = j0; u < j1; u++)
                if (!chroma || u == j0 || !p.rep(u)) rows.push_back(u);
            if (narrow) down_h<S, true>(src, p.w, dst, w, tap.data(), idx.data(), rows);
            else down_h<S, false>(src, p.w, dst, w, tap.data(), idx.data(), rows);
            if (chroma)
                for (int u = j0 + 1; u < j1; u++)
                    if (p.rep(u))
                        std::memcpy(dst + static_cast<size_t>(u) * w, dst + static_cast<size_t>(u - 1) * w,
                                    static_cast<size_t>(w) * sizeof(S));
        }
    });
    p = std::move(q);
}

// The shared up-scaler.
template <class S>
void scale_up(const uint32_t* r, picture<S>& p, gdc::band_pool* bands) {
    if (!(reg(r, 0x3B4) & 1)) return;
    uint32_t us = reg(r, 0x3B8);
    int ow = static_cast<int>(us & 0xFFFF), oh = static_cast<int>(us >> 16);
    if (ow != p.core && ow > 0) upscale_axis(p, ow, reg(r, 0x3C0), true, bands);
    if (oh != p.h && oh > 0) {
        upscale_axis(p, oh, reg(r, 0x3BC), false, bands);
        p.chroma_rep.clear();
    }
}

// Down-scaler k (it feeds output channel k).
template <class S>
void scale_down(const uint32_t* r, picture<S>& p, int k, gdc::band_pool* bands) {
    uint32_t k0 = 0x418u * static_cast<uint32_t>(k);
    if (!(reg(r, k0 + 0x3C4) & 1)) return;
    uint32_t os = reg(r, k0 + 0x3C8), st = reg(r, k0 + 0x3CC);
    int ow = static_cast<int>(os & 0xFFFF), oh = static_cast<int>(os >> 16);
    if (ow != p.core && ow > 0) downscale_axis(r, k0, p, ow, st & 0xFFFF, reg(r, k0 + 0x7D4), true, bands);
    if (oh != p.h && oh > 0) {
        downscale_axis(r, k0, p, oh, st >> 16, reg(r, k0 + 0x7D0), false, bands);
        p.chroma_rep.clear();
    }
}

// Writes output channel `chn` from `p`, which it converts in place.
template <class S>
bool write_output(const uint32_t* r, const memory& mem, picture<S>& p, bool in_yuv, int chn, gdc::band_pool* bands) {
    using D = depth<S>;
    const uint32_t fmt = reg(r, 0x1D74 + 0x24 * chn), code = (fmt >> 8) & 0x1F;
    const fam f = family(code);
    if (f == fam::bad) return false;
    uint32_t csc = reg(r, 0x1C74 + 4 * chn);
    bool vu = (reg(r, 0x1C94) & 0x7FF) == 1941;  // the table's second row is the V row
    if (is_yuv(f)) {
        if (!in_yuv && csc) matrix(r, 0x1C84, p, false, bands);
        else if (in_yuv && vu) std::swap(p.p[1], p.p[2]);
    }
    uint32_t osz = reg(r, 0x3C8 + 0x418u * static_cast<uint32_t>(chn));
    int w = std::min(p.w, static_cast<int>(osz & 0xFFFF)), h = std::min(p.h, static_cast<int>(osz >> 16));
    plane_ref y = plane(r, 0x1D78 + 0x24 * chn, 0x1D7C + 0x24 * chn);
    plane_ref c = plane(r, 0x1D84 + 0x24 * chn, 0x1D88 + 0x24 * chn);
    const int bpp = is_rgb(f) ? static_cast<int>(layout::pixel_bytes(code)) : 1;
    if (w <= 0 || h <= 0) return false;
    int xo = static_cast<int>(reg(r, 0x1D80 + 0x24 * chn)), xc = static_cast<int>(reg(r, 0x1D8C + 0x24 * chn));
    const bool sub = f == fam::yuv420 || f == fam::yuv422;
    const bool deep = layout::deep_form(code), plain = sizeof(S) == 1 && !deep;
    const int ch = f == fam::yuv420 ? (h + 1) / 2 : h, cw = (w + 1) / 2;
    // A compressed output is written into plain planes of its window, then into the layout at
    // its start position (x | y << 16, an even row).
    const bool packed = fmt & 0x2000;
    fbc_planes::picture pic;
    fbc_planes::raster unpacked;
    uint8_t* yp = nullptr;
    uint8_t* cp = nullptr;
    if (packed) {
        const uint32_t pos = static_cast<uint32_t>(xo);
        if (!fbc_planes::readable(code) || pos % 2 || (pos >> 16) % 2) return false;
        pic.fmt = code;
        pic.luma_level = fmt >> 21 & 0xF, pic.chroma_level = fmt >> 17 & 0xF;
        pic.luma_stride = static_cast<uint32_t>(layout::yuv_row_bytes(code, y.stride));
        pic.chroma_stride = static_cast<uint32_t>(layout::yuv_row_bytes(code, c.stride));
        pic.luma = y.addr, pic.chroma = c.addr;
        pic.width = (pos & 0xFFFF) + static_cast<uint32_t>(w), pic.height = (pos >> 16) + static_cast<uint32_t>(h);
        fbc_planes::make(pic, pos & 0xFFFF, pos >> 16, static_cast<uint32_t>(w), static_cast<uint32_t>(h), unpacked);
        if (unpacked.luma.empty()) return false;
        xo = static_cast<int>((pos & 0xFFFF) - unpacked.x0);
        xc = xo;
        yp = unpacked.luma.data();
        y.stride = unpacked.luma_stride;
        cp = unpacked.chroma.empty() ? nullptr : unpacked.chroma.data();
        c.stride = unpacked.chroma_stride;
    } else {
        yp = mem(y.addr, static_cast<uint64_t>(y.stride) * (h - 1) + row_bytes(code, f, static_cast<uint64_t>(xo + w)));
        if (!yp) return false;
    }
    const int c0 = (xc / 2) * 2;  // the chroma row's first sample
    if (sub && !packed) {
        cp = mem(c.addr, static_cast<uint64_t>(c.stride) * (ch - 1) + layout::yuv_row_bytes(code, static_cast<uint64_t>(c0 + 2 * cw)));
        if (!cp) return false;
    }
    // a sample at the pass's depth, at the output's
    auto out_v = [&](int v) { return deep ? (sizeof(S) == 1 ? layout::widen8(v) : v) : D::to8(v); };
    // rows that overlap (a stride below the row's bytes) are written in order, as by one thread
    gdc::band_pool* const luma_bands = y.stride >= row_bytes(code, f, static_cast<uint64_t>(w)) ? bands : nullptr;
    gdc::band_pool* const chroma_bands = c.stride >= layout::yuv_row_bytes(code, 2ull * cw) ? bands : nullptr;
    const size_t width = static_cast<size_t>(w);
    in_bands(f == fam::bitmap ? nullptr : luma_bands, h, w, [&](int j0, int j1) {
        const size_t n = width;
        for (int j = j0; j < j1; j++) {
            uint8_t* const base = yp + static_cast<uint64_t>(y.stride) * j;
            uint8_t* __restrict row = base + static_cast<uint64_t>(xo) * bpp;
            const S* __restrict s0 = p.row(0, j);
            const S* __restrict s1 = p.row(1, j);
            const S* __restrict s2 = p.row(2, j);
            switch (f) {
            case fam::rgb3:
                for (size_t i = 0; i < n; i++)
                    row[3 * i] = static_cast<uint8_t>(D::to8(s0[i])), row[3 * i + 1] = static_cast<uint8_t>(D::to8(s1[i])),
                                row[3 * i + 2] = static_cast<uint8_t>(D::to8(s2[i]));
                break;
            case fam::argb4: {
                const S* __restrict a = p.row(3, j);
                for (size_t i = 0; i < n; i++)
                    row[4 * i + 2] = static_cast<uint8_t>(D::to8(s0[i])), row[4 * i + 1] = static_cast<uint8_t>(D::to8(s1[i])),
                                row[4 * i] = static_cast<uint8_t>(D::to8(s2[i])), row[4 * i + 3] = static_cast<uint8_t>(D::to8(a[i]));
                break;
            }
            case fam::rgb565:
                for (size_t i = 0; i < n; i++) {
                    uint32_t v = (D::to8(s0[i]) >> 3) << 11 | (D::to8(s1[i]) >> 2) << 5 | D::to8(s2[i]) >> 3;
                    row[2 * i] = static_cast<uint8_t>(v);
                    row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                }
                break;
            case fam::packed: {
                const S* a = p.planes > 3 ? p.row(3, j) : nullptr;
                for (size_t i = 0; i < n; i++) {
                    const uint8_t px[3] = {static_cast<uint8_t>(D::to8(s0[i])), static_cast<uint8_t>(D::to8(s1[i])),
                                           static_cast<uint8_t>(D::to8(s2[i]))};
                    layout::pack(code, px, row + bpp * i, a ? D::to8(a[i]) : 255);
                }
                break;
            }
            case fam::bitmap:  // the top bit of the first channel
                for (size_t i = 0; i < n; i++) layout::put_bit(base, static_cast<uint32_t>(xo) + static_cast<uint32_t>(i), D::to8(s0[i]) >= 128);
                break;
            default:
                if (plain)
                    std::memcpy(row, s0, n * sizeof(S));  // bytes: `plain` only at 8 bits
                else
                    for (size_t i = 0; i < n; i++) layout::put_sample(base, static_cast<uint64_t>(xo) + i, code, out_v(s0[i]));
            }
        }
    });
    if (sub) {
        // each chroma sample: the mean of its 2x2 (4:2:0) or 2x1 (4:2:2) samples, the last
        // column and row repeated at an odd size
        const int dy = f == fam::yuv420 ? 2 : 1;
        in_bands(chroma_bands, ch, w, [&](int j0, int j1) {
            for (int j = j0; j < j1; j++) {
                uint8_t* __restrict crow = cp + static_cast<uint64_t>(c.stride) * j;
                for (int k = 1; k <= 2; k++) {
                    const S* a = p.row(k, std::min(dy * j, h - 1));
                    const S* b = p.row(k, std::min(dy * j + dy - 1, h - 1));
                    const int even = w / 2;
                    auto rows = [&](auto put) {
                        if (dy == 2) {
                            for (int i = 0; i < even; i++) put(i, (a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) / 4);
                            if (w & 1) put(even, (2 * a[w - 1] + 2 * b[w - 1] + 2) / 4);
                        } else {
                            for (int i = 0; i < even; i++) put(i, (a[2 * i] + a[2 * i + 1] + 1) / 2);
                            if (w & 1) put(even, (2 * a[w - 1] + 1) / 2);
                        }
                    };
                    uint8_t* const cbase = crow + c0 + k - 1;
                    if (plain) rows([&](int i, int v) { cbase[2 * i] = static_cast<uint8_t>(v); });
                    else rows([&](int i, int v) { layout::put_sample(crow, static_cast<uint64_t>(c0 + 2 * i + k - 1), code, out_v(v)); });
                }
            }
        });
    }
    if (packed) {
        const uint32_t pos = reg(r, 0x1D80 + 0x24 * chn);
        return fbc_planes::write(mem, pic, pos & 0xFFFF, pos >> 16, static_cast<uint32_t>(w), static_cast<uint32_t>(h), unpacked);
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
template <class S>
void cover(const uint32_t* r, const mask_regs& m, uint32_t ctrl, picture<S>& p, bool yuv) {
    using D = depth<S>;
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
    for (int& v : col) v = D::from8(v);
    const int ref = out.y0;
    for (int y = std::max(out.y0, 0); y < std::min(out.y1, p.h); y++)
        for (int x = 0; x < p.w; x++) {
            const int px = x - p.org;
            if (!out.inside(px, y, ref) || in.inside(px, y, ref)) continue;
            for (int n = 0; n < 3; n++)
                p.at(n, x, y) = static_cast<S>((col[n] * alpha + p.at(n, x, y) * (255 - alpha) + 127) / 255);
        }
}

// One mask: a cover, or a mosaic whose blocks are tiled from the rectangle's top-left corner,
// each (clipped to the rectangle and the picture) filled with its mean, rounding half up.
template <class S>
void mask(const uint32_t* r, const mask_regs& m, picture<S>& p, bool yuv) {
    const uint32_t ctrl = reg(r, m.ctrl);
    if ((ctrl & 3) == 1 || (ctrl & 3) == 3) p.chroma_rep.clear();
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
                const auto mean = static_cast<S>((sum + n / 2) / n);
                for (int y = y0; y < y1; y++)
                    for (int x = x0; x < x1; x++) p.at(ch, x, y) = mean;
            }
        }
}

// Masks 0..7 on the input picture.
template <class S>
void masks(const uint32_t* r, picture<S>& p, bool yuv) {
    for (uint32_t k = 0; k < 8; k++) mask(r, input_mask(k), p, yuv);
}

// Overlay layers 0..11 of output channel `chn` on its picture (YUV or RGB samples). A layer
// reads its bitmap (ARGB8888 bytes B G R A, ARGB1555, or a 1-bit bitmap drawn in its colour, the
// most significant bit first) at the programmed position, size and pitch. A pixel whose colour
// lies within the colour-key range on all three components is transparent (outside it with the
// key inverted); a bitmap pixel takes the inverse colour when inversion is on and the picture
// under it is at least as bright as the threshold colour. The pixel's alpha times the layer's
// alpha / 255 blends it, rounding half up; on a YUV picture the colour is converted as a cover's.
template <class S>
void overlays(const uint32_t* r, const memory& mem, picture<S>& p, bool yuv, int chn) {
    using D = depth<S>;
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
                    const int under = yuv ? D::to8(p.at(0, x, y))
                                          : luma(D::to8(p.at(0, x, y)), D::to8(p.at(1, x, y)), D::to8(p.at(2, x, y)));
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
                    p.at(c, x, y) = static_cast<S>((D::from8(px[c]) * k + p.at(c, x, y) * (255 - k) + 127) / 255);
            }
        }
    }
}

// The pass at sample depth S.
template <class S>
bool run_at(const uint32_t* r, const memory& mem, gdc::band_pool* bands) {
    int last = -1;
    bool alpha = false;  // an output with an alpha field reads the alpha plane
    for (int i = 0; i < 4; i++) {
        const uint32_t ofmt = reg(r, 0x1D74 + 0x24 * i);
        if (!ofmt) continue;
        last = i;
        alpha = alpha || alpha_out((ofmt >> 8) & 0x1F);
    }
    picture<S> p;
    fam f;
    if (!read_input(r, mem, p, f, alpha ? 4 : 3, bands)) return false;
    bool in_yuv = is_yuv(f);
    masks(r, p, in_yuv);
    scale_up(r, p, bands);
    bool ok = true;
    for (int i = 0; i < 4; i++) {
        uint32_t ofmt = reg(r, 0x1D74 + 0x24 * i);
        if (!ofmt) continue;
        fam o = family((ofmt >> 8) & 0x1F);
        // the last channel takes the picture itself, the others a copy
        picture<S> q = i == last ? std::move(p) : p;
        scale_down(r, q, i, bands);
        q.trim();
        // the channel's own masks 0..3 on its scaled picture
        for (uint32_t m = 0; m < 4; m++) mask(r, channel_mask(static_cast<uint32_t>(i), m), q, in_yuv);
        if (in_yuv && !is_yuv(o)) matrix(r, 0x18, q, true, bands);
        overlays(r, mem, q, in_yuv && is_yuv(o), i);
        ok = write_output(r, mem, q, in_yuv && is_yuv(o), i, bands) && ok;
    }
    return ok;
}

}  // namespace

bool run_pass(const uint32_t* r, const memory& mem, gdc::band_pool* bands) {
    // a 10-bit picture to 10-bit pictures keeps every bit: the pass works on 10-bit samples
    bool deep = layout::deep_form((reg(r, 0x54) >> 8) & 0x1F);
    for (int i = 0; i < 4 && deep; i++) {
        const uint32_t ofmt = reg(r, 0x1D74 + 0x24 * i);
        if (ofmt && !layout::deep_form((ofmt >> 8) & 0x1F)) deep = false;
    }
    return deep ? run_at<uint16_t>(r, mem, bands) : run_at<uint8_t>(r, mem, bands);
}

}  // namespace quil::hw::vpp
