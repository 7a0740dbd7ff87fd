// The image engines' pictures for the tests of every (input, output) format pair an engine
// accepts: the formats' memory layouts written out here (independently of the models), a
// picture maker, and the reference of a job that converts one picture into another format at its
// own size: BT.601 full range in floating point, chroma replicated on reading and averaged
// (rounding half up) on writing, 10-bit samples narrowed to eight bits ((v + 2) >> 2, at most
// 255) or widened by two zero bits at a change of depth, an alpha kept or written opaque, a bitmap
// bit set where the first channel is at least 128. With libswscale the 8-bit pairs it knows are
// also checked against it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef QUIL_TEST_SWSCALE
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

namespace zv_pairs {

// ---- formats ----
struct format {
    uint16_t code;  // internal
    int32_t sdk;    // system code
    const char* name;
};
inline const std::vector<format>& formats() {
    static const std::vector<format> k = {
        {0x8010, 0, "Y"},           {0x800A, 3, "NV12"},        {0xC00A, 4, "NV21"},
        {0x800D, 10, "NV16"},       {0x800B, 40, "NV12_P101010"}, {0x800C, 42, "NV12_P010"},
        {0x800E, 51, "NV16_P101010"}, {0x800F, 52, "NV16_P010"}, {0x0008, 160, "RGB565"},
        {0x0009, 161, "RGB888"},    {0x4009, 165, "BGR888"},    {0x4008, 166, "BGR565"},
        {0x0001, 197, "ARGB4444"},  {0x0000, 198, "ARGB1555"},  {0x0003, 199, "ARGB8888"},
        {0x0002, 200, "ARGB8565"},  {0x0007, 201, "RGBA8888"},  {0x0004, 202, "RGBA5551"},
        {0x0005, 203, "RGBA4444"},  {0x0006, 204, "RGBA5658"},  {0x4001, 205, "ABGR4444"},
        {0x4000, 206, "ABGR1555"},  {0x4003, 207, "ABGR8888"},  {0x4002, 208, "ABGR8565"},
        {0x4007, 209, "BGRA8888"},  {0x4004, 210, "BGRA5551"},  {0x4005, 211, "BGRA4444"},
        {0x4006, 212, "BGRA5658"},  {0x001F, 224, "BITMAP"},
    };
    return k;
}
inline const format& by_code(uint16_t code) {
    for (const auto& f : formats())
        if (f.code == code) return f;
    static const format none{0xFFFF, -1, "?"};
    return none;
}
inline const format& by_sdk(int32_t sdk) {
    for (const auto& f : formats())
        if (f.sdk == sdk) return f;
    static const format none{0xFFFF, -1, "?"};
    return none;
}

inline bool is_yuv(uint16_t c) { return c & 0x8000; }
inline bool is_luma(uint16_t c) { return c == 0x8010; }
inline bool is_bitmap(uint16_t c) { return c == 0x1F; }
inline bool is_rgb(uint16_t c) { return !is_yuv(c) && !is_bitmap(c); }
inline bool is_422(uint16_t c) { return c >= 0x800D && c <= 0x800F; }
inline bool is_vu(uint16_t c) { return c == 0xC00A; }
inline bool packed10(uint16_t c) { return c == 0x800B || c == 0x800E; }
inline bool word10(uint16_t c) { return c == 0x800C || c == 0x800F; }
inline int depth(uint16_t c) { return packed10(c) || word10(c) ? 10 : 8; }

// A packed RGB form: its bytes and its fields from the most significant bit of the pixel's
// little-endian value: (channel 0 red, 1 green, 2 blue, 3 alpha; bits).
struct rgb_layout {
    uint32_t bytes;
    std::vector<std::pair<int, int>> fields;
};
// The engines' convention, one for every engine.
inline rgb_layout rgb_of(uint16_t code) {
    const bool swap = code & 0x4000;
    rgb_layout l;
    switch (code & 0x1F) {
    case 0: l = {2, {{3, 1}, {0, 5}, {1, 5}, {2, 5}}}; break;
    case 1: l = {2, {{3, 4}, {0, 4}, {1, 4}, {2, 4}}}; break;
    case 2: l = {3, {{3, 8}, {0, 5}, {1, 6}, {2, 5}}}; break;
    case 3: l = {4, {{3, 8}, {0, 8}, {1, 8}, {2, 8}}}; break;  // 0xAARRGGBB: bytes B, G, R, A
    case 4: l = {2, {{0, 5}, {1, 5}, {2, 5}, {3, 1}}}; break;
    case 5: l = {2, {{0, 4}, {1, 4}, {2, 4}, {3, 4}}}; break;
    case 6: l = {3, {{0, 5}, {1, 6}, {2, 5}, {3, 8}}}; break;
    case 7: l = {4, {{0, 8}, {1, 8}, {2, 8}, {3, 8}}}; break;  // 0xRRGGBBAA: bytes A, B, G, R
    case 8: l = {2, {{0, 5}, {1, 6}, {2, 5}}}; break;
    default: l = {3, {{2, 8}, {1, 8}, {0, 8}}}; break;  // RGB888: bytes R, G, B
    }
    if (swap)  // blue first
        for (auto& f : l.fields)
            if (f.first == 0 || f.first == 2) f.first = 2 - f.first;
    return l;
}
inline int field_bits(const rgb_layout& l, int ch) {
    for (auto [c, b] : l.fields)
        if (c == ch) return b;
    return 0;
}

// Bytes of a row of w pixels, and a stride for it (a multiple of 16, at least 16).
inline uint32_t row_bytes(uint16_t code, uint32_t w) {
    if (is_bitmap(code)) return (w + 7) / 8;
    if (is_rgb(code)) return w * rgb_of(code).bytes;
    if (packed10(code)) return (w * 10 + 7) / 8;
    return word10(code) ? 2 * w : w;
}
inline uint32_t stride_of(uint16_t code, uint32_t w) { return std::max(16u, (row_bytes(code, w) + 15) & ~15u); }
inline uint32_t chroma_rows(uint16_t code, uint32_t h) {
    if (!is_yuv(code) || is_luma(code)) return 0;
    return is_422(code) ? h : (h + 1) / 2;
}
inline size_t frame_bytes(uint16_t code, uint32_t stride, uint32_t h) { return size_t(stride) * (h + chroma_rows(code, h)); }

// ---- a picture's samples ----
// At full resolution: Y, U, V (yuv) or R, G, B, at `depth` bits, and alpha (8 bits).
struct canon {
    int w = 0, h = 0, depth = 8;
    bool yuv = false;
    std::vector<int> c[3], a;
    void make(int ww, int hh, bool y, int d) {
        w = ww, h = hh, yuv = y, depth = d;
        for (auto& v : c) v.assign(size_t(w) * size_t(h), 0);
        a.assign(size_t(w) * size_t(h), 255);
    }
    int& at(int k, int x, int y) { return c[k][size_t(y) * size_t(w) + size_t(x)]; }
    int at(int k, int x, int y) const { return c[k][size_t(y) * size_t(w) + size_t(x)]; }
    int& al(int x, int y) { return a[size_t(y) * size_t(w) + size_t(x)]; }
};

inline int yuv_sample(const uint8_t* row, uint32_t i, uint16_t code) {
    if (word10(code)) return (row[2 * i] | row[2 * i + 1] << 8) >> 6;
    if (!packed10(code)) return row[i];
    uint32_t v = 0;
    for (uint32_t b = 0; b < 10; ++b) {
        const uint32_t bit = 10 * i + b;
        v |= uint32_t((row[bit / 8] >> (bit % 8)) & 1) << b;
    }
    return int(v);
}
inline void put_yuv_sample(uint8_t* row, uint32_t i, uint16_t code, int v) {
    if (word10(code)) {
        row[2 * i] = uint8_t(v << 6), row[2 * i + 1] = uint8_t(v >> 2);
    } else if (packed10(code)) {
        for (uint32_t b = 0; b < 10; ++b) {
            const uint32_t bit = 10 * i + b;
            row[bit / 8] = uint8_t((row[bit / 8] & ~(1u << (bit % 8))) | (((v >> b) & 1u) << (bit % 8)));
        }
    } else {
        row[i] = uint8_t(v);
    }
}

// The picture `bytes` (luma rows of `stride`, chroma rows after them) holds.
inline canon decode(uint16_t code, const uint8_t* bytes, int w, int h, uint32_t stride) {
    canon p;
    p.make(w, h, is_yuv(code), depth(code));
    const int mid = 1 << (p.depth - 1);
    const uint8_t* chroma = bytes + size_t(stride) * size_t(h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bytes + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            if (is_bitmap(code)) {
                const int v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                p.at(0, x, y) = p.at(1, x, y) = p.at(2, x, y) = v;
            } else if (is_rgb(code)) {
                const rgb_layout l = rgb_of(code);
                uint32_t v = 0;
                for (uint32_t b = 0; b < l.bytes; ++b) v |= uint32_t(row[l.bytes * uint32_t(x) + b]) << (8 * b);
                int top = int(8 * l.bytes);
                for (auto [ch, bits] : l.fields) {
                    top -= bits;
                    const uint32_t f = v >> top & ((1u << bits) - 1);
                    uint32_t wide = 0;
                    int have = 0;
                    for (; have < 8; have += bits) wide = wide << bits | f;
                    (ch == 3 ? p.al(x, y) : p.at(ch, x, y)) = int(wide >> (have - 8));
                }
            } else {
                p.at(0, x, y) = yuv_sample(row, uint32_t(x), code);
                if (is_luma(code)) {
                    p.at(1, x, y) = p.at(2, x, y) = mid;
                    continue;
                }
                const uint8_t* crow = chroma + size_t(is_422(code) ? y : y / 2) * stride;
                const int u = yuv_sample(crow, uint32_t(x & ~1), code), v = yuv_sample(crow, uint32_t(x & ~1) + 1, code);
                p.at(1, x, y) = is_vu(code) ? v : u;
                p.at(2, x, y) = is_vu(code) ? u : v;
            }
        }
    }
    return p;
}

// Writes `p` (already in the output's colour space and depth) as `code`.
inline std::vector<uint8_t> encode(uint16_t code, const canon& p, uint32_t stride) {
    const int w = p.w, h = p.h;
    std::vector<uint8_t> out(frame_bytes(code, stride, uint32_t(h)), 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = out.data() + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            if (is_bitmap(code)) {
                if (p.at(0, x, y) >= 128) row[x / 8] = uint8_t(row[x / 8] | (0x80 >> (x % 8)));
            } else if (is_rgb(code)) {
                const rgb_layout l = rgb_of(code);
                uint32_t v = 0;
                for (auto [ch, bits] : l.fields) v = v << bits | (uint32_t(ch == 3 ? p.a[size_t(y) * w + x] : p.at(ch, x, y)) >> (8 - bits));
                for (uint32_t b = 0; b < l.bytes; ++b) row[l.bytes * uint32_t(x) + b] = uint8_t(v >> (8 * b));
            } else {
                put_yuv_sample(row, uint32_t(x), code, p.at(0, x, y));
            }
        }
    }
    if (!is_yuv(code) || is_luma(code)) return out;
    const int dy = is_422(code) ? 1 : 2;
    uint8_t* chroma = out.data() + size_t(stride) * size_t(h);
    for (int cy = 0; cy < int(chroma_rows(code, uint32_t(h))); ++cy)
        for (int cx = 0; cx < (w + 1) / 2; ++cx) {
            int sum[2] = {0, 0}, n = 0;
            for (int y = cy * dy; y < std::min(cy * dy + dy, h); ++y)
                for (int x = 2 * cx; x < std::min(2 * cx + 2, w); ++x) sum[0] += p.at(1, x, y), sum[1] += p.at(2, x, y), ++n;
            uint8_t* crow = chroma + size_t(cy) * stride;
            const int u = (sum[0] + n / 2) / n, v = (sum[1] + n / 2) / n;
            put_yuv_sample(crow, uint32_t(2 * cx), code, is_vu(code) ? v : u);
            put_yuv_sample(crow, uint32_t(2 * cx + 1), code, is_vu(code) ? u : v);
        }
    return out;
}

inline int clampi(int v, int hi) { return std::min(hi, std::max(0, v)); }
inline int to_depth(int v, int from, int to) {
    if (from == to) return v;
    return to > from ? v << 2 : std::min((v + 2) >> 2, 255);
}

// `in` as the samples of an output of `code`: colour space, depth and alpha.
inline canon convert(const canon& in, uint16_t code, bool keep_alpha) {
    canon o;
    const bool oy = is_yuv(code);
    const int od = oy ? depth(code) : 8;
    o.make(in.w, in.h, oy, od);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            double c[3];
            for (int k = 0; k < 3; ++k) c[k] = in.at(k, x, y);
            if (in.yuv && oy) {
                for (int k = 0; k < 3; ++k) o.at(k, x, y) = to_depth(int(c[k]), in.depth, od);
            } else if (in.yuv) {  // to RGB at 8 bits
                const double Y = to_depth(int(c[0]), in.depth, 8), U = to_depth(int(c[1]), in.depth, 8) - 128.0,
                             V = to_depth(int(c[2]), in.depth, 8) - 128.0;
                o.at(0, x, y) = clampi(int(std::lround(Y + 1.402 * V)), 255);
                o.at(1, x, y) = clampi(int(std::lround(Y - 0.344136 * U - 0.714136 * V)), 255);
                o.at(2, x, y) = clampi(int(std::lround(Y + 1.772 * U)), 255);
            } else if (oy) {
                const double R = c[0], G = c[1], B = c[2];
                const int Y = clampi(int(std::lround(0.299 * R + 0.587 * G + 0.114 * B)), 255);
                const int U = clampi(int(std::lround(-0.168736 * R - 0.331264 * G + 0.5 * B + 128)), 255);
                const int V = clampi(int(std::lround(0.5 * R - 0.418688 * G - 0.081312 * B + 128)), 255);
                o.at(0, x, y) = to_depth(Y, 8, od), o.at(1, x, y) = to_depth(U, 8, od), o.at(2, x, y) = to_depth(V, 8, od);
            } else {
                for (int k = 0; k < 3; ++k) o.at(k, x, y) = int(c[k]);
            }
            o.a[size_t(y) * in.w + x] = keep_alpha ? in.a[size_t(y) * in.w + x] : 255;
        }
    return o;
}

// A smooth picture of `code` (distinct gradients in every channel, YUV within the RGB gamut; 10-bit samples with their
// lowest bits set, bitmaps a pattern of bits, alpha a gradient of its own), as bytes.
inline std::vector<uint8_t> make_picture(uint16_t code, int w, int h, uint32_t stride) {
    canon p;
    p.make(w, h, is_yuv(code), depth(code));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (is_bitmap(code)) {
                const int v = ((x / 3 + y / 2) % 3 == 0) ? 255 : 0;
                p.at(0, x, y) = p.at(1, x, y) = p.at(2, x, y) = v;
            } else if (p.yuv) {
                // inside the RGB gamut: a conversion to RGB and back clamps nothing
                const int yy = 60 + 2 * x + y, u = 112 + x / 4 + y / 4, v = 140 - x / 4 + y / 4;
                const int lo = p.depth == 10 ? (x + y) & 3 : 0;
                p.at(0, x, y) = p.depth == 10 ? 4 * yy + lo : yy;
                p.at(1, x, y) = p.depth == 10 ? 4 * u + (3 - lo) : u;
                p.at(2, x, y) = p.depth == 10 ? 4 * v + lo : v;
            } else {
                p.at(0, x, y) = 30 + 3 * x;
                p.at(1, x, y) = 60 + 2 * y + x;
                p.at(2, x, y) = 220 - 2 * x - y;
            }
            p.al(x, y) = 255 - 3 * x - y;
        }
    return encode(code, p, stride);
}

// ---- comparison ----
struct diff {
    int worst = 0;      // largest channel difference beyond the form's quantisation
    size_t off = 0;     // samples beyond the tolerance
    size_t samples = 0;
    std::string where;  // the first of them
};
// `got` against `want` (both pictures of `code`): per channel at the output's depth, with
// `tol` plus the quantisation of narrow fields; alpha only when `alpha` is set; a bitmap bit
// only where the reference's first channel is clear of the threshold (`ref`, the converted
// picture).
inline diff compare(uint16_t code, const uint8_t* got, const std::vector<uint8_t>& want, int w, int h, uint32_t stride,
                    int tol, bool alpha, const canon* ref = nullptr) {
    diff d;
    const canon g = decode(code, got, w, h, stride), r = decode(code, want.data(), w, h, stride);
    const rgb_layout l = rgb_of(code);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < (alpha && is_rgb(code) && field_bits(l, 3) ? 4 : 3); ++k) {
                if (is_bitmap(code) && (k > 0 || (ref && std::abs(ref->at(0, x, y) - 128) < 6))) continue;
                if (is_luma(code) && k > 0) continue;
                const int a = k == 3 ? g.a[size_t(y) * w + x] : g.at(k, x, y), b = k == 3 ? r.a[size_t(y) * w + x] : r.at(k, x, y);
                int t = tol * (g.depth == 10 ? 4 : 1);
                if (is_rgb(code) && field_bits(l, k) < 8) t += 2 * (256 >> field_bits(l, k));
                const int e = std::abs(a - b);
                ++d.samples;
                if (e <= t) continue;
                if (!d.off) d.where = "(" + std::to_string(x) + "," + std::to_string(y) + ") ch " + std::to_string(k) + ": " +
                                      std::to_string(a) + " for " + std::to_string(b);
                ++d.off;
                d.worst = std::max(d.worst, e - t);
            }
    return d;
}

// The job's reference output for `in` (a picture of in_code).
inline std::vector<uint8_t> reference(uint16_t in_code, const uint8_t* in, int w, int h, uint32_t in_stride,
                                      uint16_t out_code, uint32_t out_stride, bool keep_alpha, canon* converted = nullptr) {
    const canon c = convert(decode(in_code, in, w, h, in_stride), out_code, keep_alpha);
    if (converted) *converted = c;
    return encode(out_code, c, out_stride);
}

// Runs `job(input code, output system code)` for every pair; the failures it reports ("" for a
// pair whose output is the reference's), one a line, and the count of pairs in `pairs`.
template <class In, class Out, class Job>
std::string every_pair(const In& ins, const Out& outs, const Job& job, size_t* pairs) {
    std::string bad;
    *pairs = 0;
    for (uint16_t ic : ins)
        for (int32_t og : outs) {
            const std::string e = job(ic, og);
            if (!e.empty()) bad += std::string("\n  ") + by_code(ic).name + " to " + by_sdk(og).name + ": " + e;
            ++*pairs;
        }
    return bad;
}

// The comparison's verdict: "" or what was off.
inline std::string verdict(const diff& d, const char* against = "") {
    if (!d.off) return "";
    return std::string(against) + std::to_string(d.off) + " samples off, first " + d.where;
}

// What an input's narrowest colour field adds to a comparison with libswscale, which widens
// such fields by shifting where the engines repeat their bits.
inline int input_quantum(uint16_t code) {
    if (!is_rgb(code)) return 0;
    const rgb_layout l = rgb_of(code);
    int bits = 8;
    for (int k = 0; k < 3; ++k) bits = std::min(bits, field_bits(l, k));
    return bits < 8 ? 256 >> bits : 0;
}

#ifdef QUIL_TEST_SWSCALE
// libswscale's name of an 8-bit form of the engines' convention, AV_PIX_FMT_NONE when it has none.
inline AVPixelFormat av_of(uint16_t code) {
    switch (code) {
    case 0x8010: return AV_PIX_FMT_GRAY8;
    case 0x800A: return AV_PIX_FMT_NV12;
    case 0xC00A: return AV_PIX_FMT_NV21;
    case 0x800D: return AV_PIX_FMT_NV16;
    case 0x0009: return AV_PIX_FMT_RGB24;
    case 0x4009: return AV_PIX_FMT_BGR24;
    case 0x0008: return AV_PIX_FMT_RGB565LE;
    case 0x0003: return AV_PIX_FMT_BGRA;  // the word 0xAARRGGBB
    case 0x0007: return AV_PIX_FMT_ABGR;  // the word 0xRRGGBBAA
    case 0x4003: return AV_PIX_FMT_RGBA;  // the word 0xAABBGGRR
    case 0x4007: return AV_PIX_FMT_ARGB;  // the word 0xBBGGRRAA
    case 0x4008: return AV_PIX_FMT_BGR565LE;
    case 0x0000: return AV_PIX_FMT_RGB555LE;
    case 0x0001: return AV_PIX_FMT_RGB444LE;
    default: return AV_PIX_FMT_NONE;
    }
}
// libswscale's conversion of `in` into `out_code` (BT.601 full range, the same size), or an empty
// result when either form is not one of its 8-bit ones.
inline std::vector<uint8_t> swscale_reference(uint16_t in_code, const uint8_t* in, int w, int h, uint32_t in_stride,
                                              uint16_t out_code, uint32_t out_stride) {
    const AVPixelFormat a = av_of(in_code), b = av_of(out_code);
    if (a == AV_PIX_FMT_NONE || b == AV_PIX_FMT_NONE) return {};
    SwsContext* ctx = sws_getContext(w, h, a, w, h, b, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    if (!ctx) return {};
    int *inv = nullptr, *table = nullptr, full = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(ctx, &inv, &full, &table, &full, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(ctx, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), 1,
                             brightness, contrast, saturation);
    std::vector<uint8_t> out(frame_bytes(out_code, out_stride, uint32_t(h)), 0);
    const uint8_t* src[4] = {in, in + size_t(in_stride) * h, nullptr, nullptr};
    const int src_s[4] = {int(in_stride), int(in_stride), 0, 0};
    uint8_t* dst[4] = {out.data(), out.data() + size_t(out_stride) * h, nullptr, nullptr};
    const int dst_s[4] = {int(out_stride), int(out_stride), 0, 0};
    sws_scale(ctx, src, src_s, 0, h, dst, dst_s);
    sws_freeContext(ctx);
    return out;
}
#endif

// An engine's output `got` for the picture `in` against the written reference and, with
// libswscale, against its conversion of the 8-bit pairs it knows: "" or what was off.
inline std::string check_output(uint16_t in_code, const uint8_t* in, int w, int h, uint32_t in_stride, uint16_t out_code,
                                const uint8_t* got, uint32_t out_stride, bool keep_alpha) {
    canon conv;
    const auto want = reference(in_code, in, w, h, in_stride, out_code, out_stride, keep_alpha, &conv);
    std::string e = verdict(compare(out_code, got, want, w, h, out_stride, 2, true, &conv));
#ifdef QUIL_TEST_SWSCALE
    if (!e.empty() || in_code == out_code) return e;
    const auto sws = swscale_reference(in_code, in, w, h, in_stride, out_code, out_stride);
    if (!sws.empty())
        e = verdict(compare(out_code, got, sws, w, h, out_stride, 4 + input_quantum(in_code), false), "against libswscale: ");
#endif
    return e;
}

}  // namespace zv_pairs
