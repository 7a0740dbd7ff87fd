// The tests' reference of the VPP model's pixel rules (platform/ivps_hw): planes, BT.601 full
// range conversion in 1/256, bilinear up-scaling in 1/64 pixel, the driver's down-scaling taps,
// chroma replicated on reading and averaged on writing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vpp_ref {

using u16 = uint16_t;
using u32 = uint32_t;
using s32 = int32_t;

enum : u16 { NV12 = 0x800a, NV21 = 0xc00a, RGB888 = 9, BGR888 = 0x4009, ARGB8888 = 3, RGB565 = 8 };
enum : s32 { G_NV12 = 3, G_NV21 = 4, G_RGB888 = 161, G_BGR888 = 165, G_ARGB8888 = 199, G_RGB565 = 160 };

// Bit 15 marks the two YUV codes; BGR888 (0x4009) has only bit 14 of the top two, so it counts as
// RGB.
inline bool yuv(u16 f) { return f & 0x8000; }
// The stride is in bytes. The interleaved chroma adds half the luma size: stride 64 and height 48
// give 3072 + 1536 = 4608.
inline u32 plane_bytes(u16 f, u32 stride, u32 h) { return yuv(f) ? stride * h * 3 / 2 : stride * h; }

// ---- the test's reference of the model's pixel rules ----
struct pic {
    int w = 0, h = 0;
    // Planes 0 to 2 hold the colour components and plane 3 alpha. Their order depends on the
    // format and the step reached, so the converters and write_pic must agree on it.
    std::vector<int> c[4];
    void make(int ww, int hh) {
        w = ww, h = hh;
        for (auto& v : c) v.assign(static_cast<size_t>(w) * h, 0);
    }
    // Row-major with no bounds check; callers must clamp or clip their coordinates first.
    int& at(int k, int x, int y) { return c[k][static_cast<size_t>(y) * w + x]; }
};

inline int clamp8(int v) { return std::min(255, std::max(0, v)); }

// Luma and chroma share one stride. For RGB formats uv is never dereferenced, so it may point just
// past the picture.
inline pic read_pic(const uint8_t* y, const uint8_t* uv, u16 f, int w, int h, int stride) {
    pic p;
    p.make(w, h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const uint8_t* r = y + j * stride;
            // Formats without alpha read as opaque; ARGB8888 overwrites this below.
            p.at(3, i, j) = 255;
            if (yuv(f)) {
                p.at(0, i, j) = r[i];
                // Four pixels share one chroma pair: pixel (5, 3) reads bytes 4 and 5 of chroma
                // row 1. The names fit NV12; for NV21 the next two lines swap them, so plane 1 is
                // U and plane 2 is V either way.
                int u = uv[(j / 2) * stride + (i / 2) * 2], v = uv[(j / 2) * stride + (i / 2) * 2 + 1];
                p.at(1, i, j) = f == NV21 ? v : u;
                p.at(2, i, j) = f == NV21 ? u : v;
            } else if (f == ARGB8888) {
                // The bytes lie in memory as B, G, R, A.
                p.at(0, i, j) = r[4 * i + 2], p.at(1, i, j) = r[4 * i + 1], p.at(2, i, j) = r[4 * i];
                p.at(3, i, j) = r[4 * i + 3];
            } else if (f == RGB565) {
                int v = r[2 * i] | r[2 * i + 1] << 8, r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
                // The top bits are repeated at the bottom so that full scale stays full scale: 31
                // becomes 255, and 16 becomes 132.
                p.at(0, i, j) = r5 << 3 | r5 >> 2, p.at(1, i, j) = g6 << 2 | g6 >> 4, p.at(2, i, j) = b5 << 3 | b5 >> 2;
            } else {
                // Memory order is kept, so BGR888 has blue in plane 0; rgb2yuv is told so through
                // in_bgr.
                for (int k = 0; k < 3; k++) p.at(k, i, j) = r[3 * i + k];
            }
        }
    return p;
}

// BT.601 full range in 1/256, as the driver programs it.
inline void yuv2rgb(pic& p, bool bgr) {
    for (int j = 0; j < p.h; j++)
        for (int i = 0; i < p.w; i++) {
            int y = p.at(0, i, j), u = p.at(1, i, j) - 128, v = p.at(2, i, j) - 128;
            // Adding 128 rounds the shift by 8. With y 128, u 0 and v 100 after centring, red
            // comes to 268 and is clamped to 255, and green is 57.
            int r = clamp8((256 * y + 359 * v + 128) >> 8), g = clamp8((256 * y - 88 * u - 183 * v + 128) >> 8),
                b = clamp8((256 * y + 454 * u + 128) >> 8);
            p.at(0, i, j) = bgr ? b : r, p.at(1, i, j) = g, p.at(2, i, j) = bgr ? r : b;
        }
}
inline void rgb2yuv(pic& p, bool in_bgr, bool vu) {
    for (int j = 0; j < p.h; j++)
        for (int i = 0; i < p.w; i++) {
            int r = p.at(in_bgr ? 2 : 0, i, j), g = p.at(1, i, j), b = p.at(in_bgr ? 0 : 2, i, j);
            // The luma weights add up to 256, so white stays 255. Each row of chroma weights adds
            // up to 0, so grey gives 128; pure blue reaches u = 256, which is why the clamp is
            // needed.
            int y = clamp8((77 * r + 150 * g + 29 * b + 128) >> 8);
            int u = clamp8(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128);
            int v = clamp8(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128);
            p.at(0, i, j) = y, p.at(1, i, j) = vu ? v : u, p.at(2, i, j) = vu ? u : v;
        }
}

// Position of output pixel o in 1/1024 source pixel, aligned by pixel centres and held at 0 on the
// left. For doubling (step 512), outputs 0, 1 and 2 land on 0, 256 and 768.
inline int64_t src_pos(int o, u32 step) { return std::max<int64_t>(0, (2 * int64_t(o) + 1) * step / 2 - 512); }

inline void up_axis(pic& p, int out, u32 step, bool hor) {
    pic q;
    q.make(hor ? out : p.w, hor ? p.h : out);
    int n = hor ? p.w : p.h;
    for (int o = 0; o < out; o++) {
        int64_t pos = src_pos(o, step);
        // The fraction is cut to 1/64 pixel: position 256 gives i0 = 0 and f = 16, so 100 and 200
        // blend to 125. Clamping both neighbours repeats the last pixel at the far edge.
        int i0 = int(pos >> 10), f = int(((pos & 1023) * 64) >> 10), a = std::min(i0, n - 1), b = std::min(i0 + 1, n - 1);
        for (int k = 0; k < 4; k++)
            for (int t = 0; t < (hor ? q.h : q.w); t++) {
                int va = hor ? p.at(k, a, t) : p.at(k, t, a), vb = hor ? p.at(k, b, t) : p.at(k, t, b);
                (hor ? q.at(k, o, t) : q.at(k, t, o)) = (va * (64 - f) + vb * f + 32) >> 6;
            }
    }
    // The new size replaces the old one too, which the size tests in reference() depend on.
    p = q;
}

// taps: 8 phases x 5 of the table the driver picks for the window.
inline void down_axis(pic& p, int out, u32 step, const int taps[40], int first, bool hor) {
    pic q;
    q.make(hor ? out : p.w, hor ? p.h : out);
    int n = hor ? p.w : p.h;
    for (int o = 0; o < out; o++) {
        int64_t pos = src_pos(o, step);
        // The fraction selects one of eight tap rows: position 512, half a pixel, gives phase 4.
        int i0 = int(pos >> 10), ph = int(((pos & 1023) * 8) >> 10);
        for (int k = 0; k < 4; k++)
            for (int t = 0; t < (hor ? q.h : q.w); t++) {
                int s = 0;
                for (int m = 0; m < 5; m++) {
                    // first shifts the window against i0, and indexes outside the picture repeat
                    // the border pixel. With i0 = 0 and first = -1 the taps read pixels 0, 0, 1,
                    // 2, 3.
                    int idx = std::clamp(i0 + first + m, 0, n - 1);
                    s += taps[ph * 5 + m] * (hor ? p.at(k, idx, t) : p.at(k, t, idx));
                }
                (hor ? q.at(k, o, t) : q.at(k, t, o)) = clamp8((s + 64) >> 7);
            }
    }
    p = q;
}

// Despite five taps this is the mean of four pixels, the same in every phase, as the fifth weight
// is 0. Rows add up to 128, matching the shift by 7 in down_axis. At 4:1, output 0 has i0 = 1 and,
// starting at -1, averages exactly pixels 0 to 3.
inline const int k_mean5[40] = {32, 32, 32, 32, 0, 32, 32, 32, 32, 0, 32, 32, 32, 32, 0, 32, 32, 32, 32, 0,
                         32, 32, 32, 32, 0, 32, 32, 32, 32, 0, 32, 32, 32, 32, 0, 32, 32, 32, 32, 0};
// Two neighbours are blended, the second weighing 16 more per phase: 16 in phase 0, 64 in phase 4,
// 128 in phase 7.
inline const int k_filter2[40] = {112, 16, 0, 0, 0, 96, 32, 0, 0, 0, 80, 48, 0, 0, 0, 64, 64, 0, 0, 0,
                           48,  80, 0, 0, 0, 32, 96, 0, 0, 0, 16, 112, 0, 0, 0, 0, 128, 0, 0, 0};

// Scales one axis as the driver programs it (ratio above 1: window 3, level 0).
inline void scale_axis(pic& p, int out, bool hor) {
    int in = hor ? p.w : p.h;
    if (in == out) return;
    // Source pixels per output pixel in 1/1024, rounded down: 100 to 30 gives 3413.
    u32 step = u32(in) * 1024u / u32(out);
    if (out > in) return up_axis(p, out, step, hor);
    // Integer division, so the wide window starts at a factor of two: 100 to 60 gives 1 and stays
    // narrow, 100 to 50 gives 2.
    bool wide = in / out > 1;
    down_axis(p, out, step, wide ? k_mean5 : k_filter2, wide ? -1 : 0, hor);
}

inline std::vector<uint8_t> write_pic(pic p, u16 f, int stride) {
    // Zero-filled, so padding between the picture width and the stride compares as 0.
    std::vector<uint8_t> out(plane_bytes(f, stride, p.h), 0);
    for (int j = 0; j < p.h; j++)
        for (int i = 0; i < p.w; i++) {
            uint8_t* r = out.data() + j * stride;
            if (yuv(f)) r[i] = uint8_t(p.at(0, i, j));
            else if (f == ARGB8888) r[4 * i + 2] = p.at(0, i, j), r[4 * i + 1] = p.at(1, i, j), r[4 * i] = p.at(2, i, j), r[4 * i + 3] = p.at(3, i, j);
            else if (f == RGB565) {
                // Low bits are dropped without rounding, which undoes the bit repetition in
                // read_pic: 132 goes back to 16.
                int v = (p.at(0, i, j) >> 3) << 11 | (p.at(1, i, j) >> 2) << 5 | p.at(2, i, j) >> 3;
                r[2 * i] = uint8_t(v), r[2 * i + 1] = uint8_t(v >> 8);
            } else
                for (int k = 0; k < 3; k++) r[3 * i + k] = uint8_t(p.at(k, i, j));
        }
    if (yuv(f)) {
        uint8_t* uv = out.data() + stride * p.h;
        for (int j = 0; j < (p.h + 1) / 2; j++)
            for (int i = 0; i < (p.w + 1) / 2; i++)
                for (int k = 1; k <= 2; k++) {
                    int s = 0;
                    // d runs over the 2 x 2 block, d % 2 choosing the column and d / 2 the row.
                    // For width 5 the last block reads column 4 twice.
                    for (int d = 0; d < 4; d++) s += p.at(k, std::min(2 * i + d % 2, p.w - 1), std::min(2 * j + d / 2, p.h - 1));
                    // The mean rounds half up, and plane 1 goes to the first byte of the pair, so
                    // NV21 needs V in plane 1 beforehand.
                    uv[j * stride + 2 * i + k - 1] = uint8_t((s + 2) / 4);
                }
    }
    return out;
}

// A mosaic on the input picture: blocks from the rectangle's top-left corner, each (clipped to
// the rectangle and the picture) filled with its mean, rounding half up.
inline void mosaic(pic& p, int left, int top, int right, int bottom, int bw, int bh) {
    // Only the right and bottom edges are clipped: left and top must not be negative, and both
    // block sizes must be positive for the loops to advance.
    right = std::min(right, p.w), bottom = std::min(bottom, p.h);
    for (int y0 = top; y0 < bottom; y0 += bh)
        for (int x0 = left; x0 < right; x0 += bw) {
            // n counts the clipped block's pixels: a rectangle 100 wide with 16-pixel blocks ends
            // in one 4 wide.
            const int y1 = std::min(y0 + bh, bottom), x1 = std::min(x0 + bw, right), n = (y1 - y0) * (x1 - x0);
            for (int k = 0; k < 3; k++) {
                int sum = 0;
                for (int y = y0; y < y1; y++)
                    for (int x = x0; x < x1; x++) sum += p.at(k, x, y);
                for (int y = y0; y < y1; y++)
                    for (int x = x0; x < x1; x++) p.at(k, x, y) = (sum + n / 2) / n;
            }
        }
}

// A cover rectangle [left, right) x [top, bottom) on the input picture: filled (line 0) or its
// outline of the given width, colour 0xRRGGBB (converted to YUV on a YUV picture) blended by alpha.
inline void cover_rect(pic& p, int left, int top, int right, int bottom, int line, uint32_t rgb, int alpha,
                       bool yuv_pic) {
    // Kept as R, G, B or converted to Y, U, V, so the picture's planes must be in that order.
    int col[3] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
    if (yuv_pic) {
        const int r = col[0], g = col[1], b = col[2];
        col[0] = clamp8((77 * r + 150 * g + 29 * b + 128) >> 8);
        col[1] = clamp8(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128);
        col[2] = clamp8(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128);
    }
    for (int y = std::max(top, 0); y < std::min(bottom, p.h); y++)
        for (int x = std::max(left, 0); x < std::min(right, p.w); x++) {
            const bool inner = line > 0 && x >= left + line && x < right - line && y >= top + line && y < bottom - line;
            if (inner) continue;
            // Alpha 255 gives exactly the colour and alpha 0 leaves the pixel; 200 over 100 at
            // alpha 128 gives 150.
            for (int k = 0; k < 3; k++) p.at(k, x, y) = (col[k] * alpha + p.at(k, x, y) * (255 - alpha) + 127) / 255;
        }
}

// The whole reference of a job: crop, scale, convert.
inline std::vector<uint8_t> reference(const uint8_t* in, u16 fi, int wi, int hi, int si, u16 fo, int wo, int ho, int so,
                               int cx = 0, int cy = 0, int cw = 0, int ch = 0) {
    pic p = read_pic(in, in + si * hi, fi, wi, hi, si);
    // A zero cw means no crop, and the other crop values are then ignored. Otherwise the rectangle
    // must lie inside the picture. Chroma is already per pixel here, so odd offsets work.
    if (cw) {
        pic q;
        q.make(cw, ch);
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < ch; j++)
                for (int i = 0; i < cw; i++) q.at(k, i, j) = p.at(k, cx + i, cy + j);
        p = q;
    }
    // the up-scaler runs first over both axes, then the down-scaler
    if (wo > p.w) scale_axis(p, wo, true);
    if (ho > p.h) scale_axis(p, ho, false);
    if (wo < p.w) scale_axis(p, wo, true);
    if (ho < p.h) scale_axis(p, ho, false);
    // Conversion comes after scaling, so the filters work on the input's components, and rounding
    // would differ the other way round.
    if (yuv(fi) && !yuv(fo)) yuv2rgb(p, fo == BGR888);
    if (!yuv(fi) && yuv(fo)) rgb2yuv(p, fi == BGR888, fo == NV21);
    // read_pic delivers U before V even from NV21, so NV21 output needs the swap for either YUV
    // input.
    if (yuv(fi) && yuv(fo) && fo == NV21) std::swap(p.c[1], p.c[2]);
    return write_pic(p, fo, so);
}

}  // namespace vpp_ref
