// The vision engine's operators: each reads its ports from card memory and writes its outputs.
#include "ive_ops.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quil_ive_hw.hpp"

namespace quil::hw::ive {

namespace {

// Register byte offsets, indexed by port number. The address registers are four bytes apart but
// sit every eight bytes; gmm_run also reads the stride of destination 0 (0x05C) directly.
constexpr uint32_t src_addr[2] = {0x02C, 0x034}, dst_addr[3] = {0x03C, 0x044, 0x04C};
constexpr uint32_t src_stride[2] = {0x054, 0x058}, dst_stride[3] = {0x05C, 0x060, 0x064};

// One port: rows of `pitch` bytes from `base`.
struct port {
    uint8_t* base = nullptr;
    uint32_t pitch = 0;
    // The row number is widened before the multiplication so that a tall port with a large pitch
    // does not wrap at 32 bits.
    uint8_t* row(uint32_t y) const { return base + static_cast<uint64_t>(y) * pitch; }
};

// What one operator call works on: the registers, the kernel used to reach card memory, and the
// source and destination sizes (sw by sh, dw by dh) that run_operator unpacks.
struct run {
    const reg_file& r;
    kern::kernel& k;
    uint32_t sw, sh, dw, dh;

    // Address and stride registers both count units of 16 bytes: a stride of 120 is 1920 bytes,
    // and with 1080 rows the span asked for is 2073600 bytes. The whole span is requested at once,
    // so the operators can then walk rows by plain pointer arithmetic.
    bool map(uint32_t addr_reg, uint32_t stride_reg, uint32_t rows, port& p) const {
        uint64_t addr = static_cast<uint64_t>(r[addr_reg]) * 16;
        p.pitch = (r[stride_reg] & 0xFFFF) * 16;
        uint64_t len = static_cast<uint64_t>(p.pitch) * rows;
        // A zero stride or zero row count leaves the base null and makes the operator fail. The
        // operators rely on this: once a default-sized source is mapped, sh is at least 1, and
        // edge clamping to h - 1 has a row to land on.
        p.base = len ? k.phys(addr, len) : nullptr;
        return p.base != nullptr;
    }
    // Leaving rows at 0 means the full image height; ports that hold a single table rather than an
    // image pass 1.
    bool src(unsigned i, port& p, uint32_t rows = 0) const { return map(src_addr[i], src_stride[i], rows ? rows : sh, p); }
    bool dst(unsigned i, port& p, uint32_t rows = 0) const { return map(dst_addr[i], dst_stride[i], rows ? rows : dh, p); }
};

template <typename T>
T clampv(long long v, long long lo, long long hi) {
    // Clamping happens in 64 bits before the narrowing cast, so the cast cannot wrap as long as lo
    // and hi themselves fit T.
    return static_cast<T>(std::min(std::max(v, lo), hi));
}

// Pixel of an 8-bit plane with the edge repeated (step: bytes between horizontal neighbours).
inline int px(const port& p, int w, int h, int x, int y, int step = 1, int phase = 0) {
    if (y < 0) y = 0;
    if (y >= h) y = h - 1;
    // x counts samples of one phase, not bytes, so it is clamped against w / step. With w = 8,
    // step = 2 and phase = 1, x = 5 becomes 3 and byte 7 is read: the last sample of the same
    // channel, not its neighbour.
    int n = w / step;
    if (x < 0) x = 0;
    if (x >= n) x = n - 1;
    return p.row(static_cast<uint32_t>(y))[x * step + phase];
}

// Mode 0 copies a window, mode 1 gathers spaced elements, and modes 2 and 3 fill with a repeated
// pattern of 3 or 8 bytes. A fill returns before the source port is mapped, so it works without
// one.
bool op_dma(run& c) {
    uint32_t ctrl = c.r[0x078], mode = ctrl & 3;
    uint32_t hor = (ctrl >> 2) & 0xFF, ver = (ctrl >> 10) & 0xFF, elem = (ctrl >> 18) & 0xFF;
    port s, d;
    if (!c.dst(0, d)) return false;
    if (mode == 2 || mode == 3) {
        // The pattern's lowest byte comes first and restarts on every row, because the byte is
        // picked by x % n. In mode 2 a value of 0x030201 writes 1, 2, 3, 1, 2, 3 and so on; bits
        // 24 and up are then unused.
        uint64_t v = c.r[0x07C] | (static_cast<uint64_t>(c.r[0x080]) << 32);
        unsigned n = mode == 2 ? 3 : 8;
        for (uint32_t y = 0; y < c.dh; ++y)
            for (uint32_t x = 0; x < c.dw; ++x) d.row(y)[x] = static_cast<uint8_t>(v >> (8 * (x % n)));
        return true;
    }
    if (!c.src(0, s)) return false;
    if (mode == 0) {
        uint32_t y0 = c.r[0x070] & 0xFFFF, x0 = c.r[0x070] >> 16;
        // The window is checked against the source pitch horizontally and the source height
        // vertically. Each term is at most 65535, so the 32-bit sums cannot wrap.
        if (x0 + c.dw > s.pitch || y0 + c.dh > c.sh) return false;
        for (uint32_t y = 0; y < c.dh; ++y) std::memcpy(d.row(y), s.row(y0 + y) + x0, c.dw);
        return true;
    }
    // A zero hor would leave x standing still in the loop below, and a zero ver would read row 0
    // for every output row. Keeping elem within hor means each copied element lies inside the step
    // that the loop has checked against sw.
    if (!hor || !ver || elem > hor) return false;
    // With hor = 4, elem = 2, ver = 2 and sw = 8, each output row gets source bytes 0, 1, 4 and 5,
    // taken from source rows 0, 2, 4 and so on. A last step that does not fit whole is dropped.
    for (uint32_t y = 0; y < c.dh && y * ver < c.sh; ++y) {
        uint32_t out = 0;
        for (uint32_t x = 0; x + hor <= c.sw && out + elem <= c.dw; x += hor, out += elem)
            std::memcpy(d.row(y) + out, s.row(y * ver) + x, elem);
    }
    return true;
}

// Pixel-by-pixel operators on two 8-bit images, over the area common to source and destination.
// The code comes from run_operator: 0 and, 1 or, 2 xor, 3 weighted sum, 4 difference, anything
// else scaled squared difference.
bool op_dual(run& c, unsigned code) {
    port a, b, d;
    if (!c.src(0, a) || !c.src(1, b) || !c.dst(0, d)) return false;
    uint32_t weights = c.r[0x0F4], coef = c.r[0x0F0] & 0xFFFF;
    bool shift = c.r[0x0EC] & 1;
    for (uint32_t y = 0; y < c.dh && y < c.sh; ++y)
        for (uint32_t x = 0; x < c.dw && x < c.sw; ++x) {
            int p = a.row(y)[x], q = b.row(y)[x];
            switch (code) {
            case 0: d.row(y)[x] = static_cast<uint8_t>(p & q); break;
            case 1: d.row(y)[x] = static_cast<uint8_t>(p | q); break;
            case 2: d.row(y)[x] = static_cast<uint8_t>(p ^ q); break;
            case 3:
                // Weights are in 128ths and 64 rounds to nearest: p = 100 and q = 200 with weights
                // 64 and 64 give (19200 + 64) >> 7 = 150. The two weights may add up to more than
                // 128, hence the clamp.
                d.row(y)[x] = clampv<uint8_t>((p * static_cast<int>((weights >> 8) & 0xFF) +
                                               q * static_cast<int>(weights & 0xFF) + 64) >> 7, 0, 255);
                break;
            case 4:
                // The shifted form keeps the sign by halving: 10 - 15 gives -5 >> 1 = -3, stored
                // as 0xFD. Halving brings the range to -128..127, which just fits a signed byte;
                // the other form stores the absolute difference.
                d.row(y)[x] = shift ? static_cast<uint8_t>(static_cast<int8_t>((p - q) >> 1))
                                    : static_cast<uint8_t>(std::abs(p - q));
                break;
            default: {
                // coef is a fraction of 32768, so 32768 leaves the square unchanged: a difference
                // of 100 gives 10000. The product can reach 65025 * 65535, beyond 32 bits, so it
                // is widened before multiplying.
                uint16_t v = clampv<uint16_t>((static_cast<long long>((p - q) * (p - q)) * coef + 16384) >> 15, 0, 65535);
                // This is the one case with 16-bit output, so x is doubled to get the byte offset.
                std::memcpy(d.row(y) + 2 * x, &v, 2);
            }
            }
        }
    return true;
}

// Hysteresis in three passes: classify each candidate by its 16-bit magnitude, spread from the
// strong pixels through touching weak ones, then write 255 for strong and 0 for the rest.
// Classification covers the whole source first, because an edge may be reached from a pixel
// further down.
bool op_hysedge(run& c) {
    port cand, mag, d;
    if (!c.src(0, cand) || !c.src(1, mag) || !c.dst(0, d)) return false;
    int w = static_cast<int>(c.sw), h = static_cast<int>(c.sh);
    uint32_t lo = c.r[0x0F8] & 0x7FF, hi = (c.r[0x0F8] >> 16) & 0x7FF;
    std::vector<uint8_t> cls(static_cast<size_t>(w) * h);  // 0 none, 1 weak, 2 strong
    std::vector<int> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t m;
            std::memcpy(&m, mag.row(y) + 2 * x, 2);
            // Both limits are inclusive: a magnitude equal to lo is weak and one equal to hi is
            // strong. If hi is not above lo, every pixel that gets past this test is strong.
            if (!cand.row(y)[x] || m < lo) continue;
            cls[static_cast<size_t>(y) * w + x] = m >= hi ? 2 : 1;
            if (m >= hi) stack.push_back(y * w + x);
        }
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        int x = i % w, y = i / w;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                auto& v = cls[static_cast<size_t>(ny) * w + nx];
                // A weak pixel is promoted before it is pushed, so no pixel enters the stack twice
                // and the loop ends.
                if (v == 1) {
                    v = 2;
                    stack.push_back(ny * w + nx);
                }
            }
    }
    for (int y = 0; y < h && y < static_cast<int>(c.dh); ++y)
        for (int x = 0; x < w && x < static_cast<int>(c.dw); ++x)
            d.row(y)[x] = cls[static_cast<size_t>(y) * w + x] == 2 ? 255 : 0;
    return true;
}

// Edge thinning in two passes: gradients and magnitudes for the whole source, then suppression of
// pixels that are not a maximum along their gradient. The passes cannot be merged as they stand,
// since the second looks at magnitudes one row below. There is one threshold and no hysteresis.
bool op_canny(run& c) {
    port s, d;
    if (!c.src(0, s) || !c.dst(0, d)) return false;
    int w = static_cast<int>(c.sw), h = static_cast<int>(c.sh);
    std::vector<int> gx(static_cast<size_t>(w) * h), gy(gx.size()), mag(gx.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto P = [&](int dx, int dy) { return px(s, w, h, x + dx, y + dy); };
            // Three by three Sobel differences: a is right minus left, b is lower minus upper.
            // Border pixels use repeated edge samples through px.
            int a = P(1, -1) + 2 * P(1, 0) + P(1, 1) - P(-1, -1) - 2 * P(-1, 0) - P(-1, 1);
            int b = P(-1, 1) + 2 * P(0, 1) + P(1, 1) - P(-1, -1) - 2 * P(0, -1) - P(1, -1);
            size_t i = static_cast<size_t>(y) * w + x;
            gx[i] = a;
            gy[i] = b;
            mag[i] = std::abs(a) + std::abs(b);
        }
    uint32_t thr = (c.r[0x0F0] >> 16) & 0xFF;
    // Reads a magnitude with the coordinates clamped, so a border pixel may be compared with
    // itself, which the >= test lets pass.
    auto M = [&](int x, int y) {
        x = std::min(std::max(x, 0), w - 1);
        y = std::min(std::max(y, 0), h - 1);
        return mag[static_cast<size_t>(y) * w + x];
    };
    for (int y = 0; y < h && y < static_cast<int>(c.dh); ++y)
        for (int x = 0; x < w && x < static_cast<int>(c.dw); ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            int ax = std::abs(gx[i]), ay = std::abs(gy[i]), m = mag[i];
            int n1, n2;
            // The ratio 2/5 stands in for tan 22.5 (about 0.414) in integers: ax = 100 with ay =
            // 40 still counts as horizontal, ay = 41 does not. A flat pixel also lands here and is
            // then rejected by the threshold.
            if (ay * 5 <= ax * 2) {  // horizontal gradient (below 22.5 degrees)
                n1 = M(x - 1, y);
                n2 = M(x + 1, y);
            } else if (ax * 5 <= ay * 2) {
                // Mostly vertical gradient, so the rows above and below are compared.
                n1 = M(x, y - 1);
                n2 = M(x, y + 1);
            } else if ((gx[i] > 0) == (gy[i] > 0)) {
                // Both components have the same sign and y grows downwards, so the gradient runs
                // along the diagonal from upper left to lower right; the last branch handles the
                // other diagonal.
                n1 = M(x - 1, y - 1);
                n2 = M(x + 1, y + 1);
            } else {
                n1 = M(x + 1, y - 1);
                n2 = M(x - 1, y + 1);
            }
            // Ties pass on both sides, so two neighbours of equal magnitude are both kept and such
            // an edge comes out two pixels wide. The threshold is strict: a magnitude equal to thr
            // gives 0.
            d.row(y)[x] = m >= n1 && m >= n2 && m > static_cast<int>(thr) ? 255 : 0;
        }
    return true;
}

// Labels connected nonzero pixels by flood fill. Destination 0 receives 32-bit labels; destination
// 1 is a single row holding a header followed by the blob records.
bool op_ccl(run& c) {
    port s, d, blob;
    if (!c.src(0, s) || !c.dst(0, d) || !c.dst(1, blob, 1)) return false;
    // With this bit set diagonal neighbours do not connect, giving 4-connectivity instead of 8.
    bool four = c.r[0x0F8] & (1u << 27);
    int w = static_cast<int>(c.sw), h = static_cast<int>(c.sh);
    std::vector<uint32_t> lab(static_cast<size_t>(w) * h, 0);
    std::vector<ccl_blob> blobs;
    std::vector<int> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i0 = static_cast<size_t>(y) * w + x;
            if (!s.row(y)[x] || lab[i0]) continue;
            // Labels start at 1, in raster order of each blob's first pixel, leaving 0 for
            // background. The box starts as that one pixel and area as 0, because the first pixel
            // is counted when it is popped like the others.
            ccl_blob b{static_cast<uint32_t>(blobs.size() + 1), 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                       static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
            lab[i0] = b.label;
            stack.push_back(static_cast<int>(i0));
            while (!stack.empty()) {
                int i = stack.back();
                stack.pop_back();
                int px_ = i % w, py = i / w;
                ++b.area;
                b.left = std::min<uint16_t>(b.left, static_cast<uint16_t>(px_));
                b.right = std::max<uint16_t>(b.right, static_cast<uint16_t>(px_));
                b.top = std::min<uint16_t>(b.top, static_cast<uint16_t>(py));
                b.bottom = std::max<uint16_t>(b.bottom, static_cast<uint16_t>(py));
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((!dx && !dy) || (four && dx && dy)) continue;
                        int nx = px_ + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        size_t n = static_cast<size_t>(ny) * w + nx;
                        if (!s.row(ny)[nx] || lab[n]) continue;
                        // Labelling at the push rather than at the pop keeps a pixel from being
                        // queued by several neighbours, which would count it more than once in the
                        // area.
                        lab[n] = b.label;
                        stack.push_back(static_cast<int>(n));
                    }
            }
            blobs.push_back(b);
        }
    for (int y = 0; y < h && y < static_cast<int>(c.dh); ++y)
        std::memcpy(d.row(y), &lab[static_cast<size_t>(y) * w], 4 * static_cast<size_t>(std::min(w, static_cast<int>(c.dw))));
    // One pitch is the room for the whole table. Blobs beyond it are left out of the records, yet
    // the header still gives the full count next to the stored count, so a reader can tell that
    // the table is cut short.
    size_t cap = blob.pitch >= sizeof(ccl_blob_header) ? (blob.pitch - sizeof(ccl_blob_header)) / sizeof(ccl_blob) : 0;
    ccl_blob_header hd{static_cast<uint32_t>(blobs.size()), static_cast<uint32_t>(std::min(cap, blobs.size())), {0, 0}};
    // With no room for even a header the table is skipped, but the label image is already written
    // and the call still succeeds.
    if (blob.pitch < sizeof(hd)) return true;
    std::memcpy(blob.base, &hd, sizeof(hd));
    // With nothing stored the copy is skipped, as an empty vector may hand out a null pointer.
    if (hd.stored) std::memcpy(blob.base + sizeof(hd), blobs.data(), hd.stored * sizeof(ccl_blob));
    return true;
}

// Takes the maximum (dilate) or minimum (erode) over the taps of a 5x5 mask whose low byte is
// nonzero; the size of the byte does not matter.
bool op_morph(run& c, bool dilate) {
    port s, d;
    if (!c.src(0, s) || !c.dst(0, d)) return false;
    int w = static_cast<int>(c.sw), h = static_cast<int>(c.sh);
    uint32_t mask[25];
    for (unsigned i = 0; i < 25; ++i) mask[i] = c.r[0x088 + 4 * i] & 0xFF;
    for (int y = 0; y < h && y < static_cast<int>(c.dh); ++y)
        for (int x = 0; x < w && x < static_cast<int>(c.dw); ++x) {
            // The start value is the neutral one for the operation: 0 for a maximum, 255 for a
            // minimum.
            int v = dilate ? 0 : 255;
            bool any = false;
            for (int t = 0; t < 25; ++t) {
                if (!mask[t]) continue;
                // Tap t maps to column t % 5 - 2 and row t / 5 - 2, so t = 0 is the upper left
                // corner, 12 the centre and 24 the lower right.
                int p = px(s, w, h, x + t % 5 - 2, y + t / 5 - 2);
                v = dilate ? std::max(v, p) : std::min(v, p);
                any = true;
            }
            // An empty mask copies the pixel instead of writing the neutral start value.
            d.row(y)[x] = static_cast<uint8_t>(any ? v : px(s, w, h, x, y));
        }
    return true;
}

// 5x5 mask sum with the edge repeated; `step`/`phase` pick interleaved samples.
long long mask_sum(const port& s, const int32_t* mask, int w, int h, int x, int y, int step, int phase) {
    // The sum is 64 bits wide because this path also serves taps that use the full 32 bits.
    long long sum = 0;
    for (int t = 0; t < 25; ++t) sum += static_cast<long long>(mask[t]) * px(s, w, h, x + t % 5 - 2, y + t / 5 - 2, step, phase);
    return sum;
}

// The 25 taps of a 5x5 mask of 16-bit taps summed for the outputs x0 to x1 - 1 of one row, each
// from rows[k][x + (t - 2) * step]: pairs of taps multiplied and added by pmaddwd into 32-bit sums
// (exact: 25 x 32767 x 255 < 2^31). The caller keeps x0 - 2 * step >= 0 and x1 + 2 * step within
// the rows.
struct taps16 {
    int32_t pair[5][3];  // per row: taps (0, 1), (2, 3) and (4, 0) as two 16-bit halves
    explicit taps16(const int32_t* mask) {
        auto two = [](int32_t lo, int32_t hi) {
            // Packing goes through unsigned so that a negative tap neither spreads its sign into
            // the other half nor is shifted as a signed value: two(-1, 2) is 0x0002FFFF.
            return static_cast<int32_t>((static_cast<uint32_t>(lo) & 0xFFFFu) | (static_cast<uint32_t>(hi) << 16));
        };
        for (int k = 0; k < 5; ++k) {
            const int32_t* m = mask + 5 * k;
            pair[k][0] = two(m[0], m[1]);
            pair[k][1] = two(m[2], m[3]);
            // The fifth tap has no partner; it is paired with 0, matching the kernels, which
            // interleave its samples with zeros.
            pair[k][2] = two(m[4], 0);
        }
    }
};

// Handles whole blocks of 16 outputs and returns the first x it did not reach, leaving at most 15
// to the caller. acc is indexed by the same absolute x as the row, not from x0.
int taps_sse2(const uint8_t* const rows[5], const taps16& t, int step, int x0, int x1, int32_t* acc) {
    const __m128i zero = _mm_setzero_si128();
    __m128i m[5][3];
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 3; ++j) m[k][j] = _mm_set1_epi32(t.pair[k][j]);
    int x = x0;
    for (; x + 16 <= x1; x += 16) {
        // The four accumulators hold outputs 0-3, 4-7, 8-11 and 12-15 of the block; half 0 below
        // feeds the first two and half 1 the others.
        __m128i s[4] = {zero, zero, zero, zero};
        for (int k = 0; k < 5; ++k) {
            const uint8_t* r = rows[k] + x;
            __m128i p[5];
            for (int j = 0; j < 5; ++j)
                p[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + (j - 2) * step));
            for (int half = 0; half < 2; ++half) {
                __m128i w[5];
                for (int j = 0; j < 5; ++j)
                    w[j] = half ? _mm_unpackhi_epi8(p[j], zero) : _mm_unpacklo_epi8(p[j], zero);
                // Interleaving the samples of taps 0 and 1 puts both values of one output side by
                // side, so one multiply-add by the packed pair gives m0 * p0 + m1 * p1 for that
                // output. Samples were zero-extended, so 255 stays positive as a signed 16-bit
                // value.
                const __m128i a = _mm_unpacklo_epi16(w[0], w[1]), b = _mm_unpackhi_epi16(w[0], w[1]);
                const __m128i c = _mm_unpacklo_epi16(w[2], w[3]), d = _mm_unpackhi_epi16(w[2], w[3]);
                const __m128i e = _mm_unpacklo_epi16(w[4], zero), f = _mm_unpackhi_epi16(w[4], zero);
                const __m128i lo = _mm_add_epi32(_mm_madd_epi16(a, m[k][0]), _mm_madd_epi16(c, m[k][1]));
                const __m128i hi = _mm_add_epi32(_mm_madd_epi16(b, m[k][0]), _mm_madd_epi16(d, m[k][1]));
                s[2 * half] = _mm_add_epi32(s[2 * half], _mm_add_epi32(lo, _mm_madd_epi16(e, m[k][2])));
                s[2 * half + 1] = _mm_add_epi32(s[2 * half + 1], _mm_add_epi32(hi, _mm_madd_epi16(f, m[k][2])));
            }
        }
        for (int q = 0; q < 4; ++q) _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + x + 4 * q), s[q]);
    }
    return x;
}

// The same with AVX2, 16 outputs a pass (it works in 128-bit lanes: the interleaved halves come
// back as outputs 0-3 with 8-11 and 4-7 with 12-15, put in order as they are stored).
__attribute__((target("avx2"))) int taps_avx2(const uint8_t* const rows[5], const taps16& t, int step, int x0, int x1,
                                              int32_t* acc) {
    // Compiled for AVX2 regardless of the build's flags, so it may be called only once has_avx2
    // has returned true.
    const __m256i zero = _mm256_setzero_si256();
    __m256i m[5][3];
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 3; ++j) m[k][j] = _mm256_set1_epi32(t.pair[k][j]);
    int x = x0;
    for (; x + 16 <= x1; x += 16) {
        __m256i lo = zero, hi = zero;
        for (int k = 0; k < 5; ++k) {
            const uint8_t* r = rows[k] + x;
            __m256i w[5];
            for (int j = 0; j < 5; ++j)
                w[j] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + (j - 2) * step)));
            const __m256i l01 = _mm256_madd_epi16(_mm256_unpacklo_epi16(w[0], w[1]), m[k][0]);
            const __m256i l23 = _mm256_madd_epi16(_mm256_unpacklo_epi16(w[2], w[3]), m[k][1]);
            const __m256i l4 = _mm256_madd_epi16(_mm256_unpacklo_epi16(w[4], zero), m[k][2]);
            const __m256i h01 = _mm256_madd_epi16(_mm256_unpackhi_epi16(w[0], w[1]), m[k][0]);
            const __m256i h23 = _mm256_madd_epi16(_mm256_unpackhi_epi16(w[2], w[3]), m[k][1]);
            const __m256i h4 = _mm256_madd_epi16(_mm256_unpackhi_epi16(w[4], zero), m[k][2]);
            lo = _mm256_add_epi32(lo, _mm256_add_epi32(_mm256_add_epi32(l01, l23), l4));
            hi = _mm256_add_epi32(hi, _mm256_add_epi32(_mm256_add_epi32(h01, h23), h4));
        }
        // 0x20 joins the low lanes of lo and hi, giving outputs 0-7; 0x31 joins the high lanes,
        // giving 8-15. Storing lo and hi directly would swap outputs 4-7 with 8-11.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return x;
}

// Outputs x0 to x1 - 1 of a row from their sums: (sum + 512) >> 10 saturated to 8 bits, or to 16
// bits signed (two bytes an output) for `wide`.
void finish_row(const int32_t* acc, int x0, int x1, bool wide, uint8_t* out) {
    const __m128i half = _mm_set1_epi32(512);
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + x));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + x + 4));
        // Adding 512 before the arithmetic shift rounds to nearest with halves going up: 1536
        // becomes 2 and -1536 becomes -1.
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(s0, half), 10), b = _mm_srai_epi32(_mm_add_epi32(s1, half), 10);
        // Saturating to signed 16 bits is the final step for wide output. For 8 bits a second
        // unsigned saturation follows, with the same result as one direct clamp: 40000 goes to
        // 32767 and then 255, and negatives go to 0.
        const __m128i v = _mm_packs_epi32(a, b);
        if (wide)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), v);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
    }
    // The remaining outputs, up to seven, use the same rounding and limits in scalar form, so a
    // pixel's value does not depend on which loop produced it.
    for (; x < x1; ++x) {
        const long long v = (static_cast<long long>(acc[x]) + 512) >> 10;
        if (wide) {
            const int16_t o = clampv<int16_t>(v, -32768, 32767);
            std::memcpy(out + 2 * x, &o, 2);
        } else {
            out[x] = clampv<uint8_t>(v, 0, 255);
        }
    }
}

bool has_avx2() {
    // The processor is queried on the first call; later calls reuse the answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Applies a 5x5 mask of signed taps in units of 1/1024, writing 16-bit signed results for sobel
// and 8-bit ones otherwise. The inside of each row goes through the vector kernels if the taps are
// narrow enough; the borders, and all pixels of wide masks, are summed one at a time.
bool op_filter(run& c, bool sobel) {
    port s, d;
    if (!c.src(0, s) || !c.dst(0, d)) return false;
    int w = static_cast<int>(c.sw), h = static_cast<int>(c.sh);
    int32_t mask[25];
    for (unsigned i = 0; i < 25; ++i) mask[i] = static_cast<int32_t>(c.r[0x088 + 4 * i]);
    bool chroma = c.r[0x084] & (1u << 23);
    // For interleaved two-channel data the horizontal neighbour of the same channel is two bytes
    // away.
    int step = chroma ? 2 : 1;
    // Inside the edges, masks of 16-bit taps are summed by the vector kernels above into 32-bit
    // sums, which they cannot overflow (25 x 32767 x 255 < 2^31).
    bool narrow = std::all_of(mask, mask + 25, [](int32_t m) { return m >= -32767 && m <= 32767; });
    // The span of bytes whose five columns all exist. With w = 21 and step = 2 there are 10 whole
    // pairs, so x runs from 4 to 15 and the odd last byte is left to the edge path. A narrower
    // destination shortens the span.
    int x0 = 2 * step, x1 = std::min((w / step) * step - 2 * step, static_cast<int>(c.dw));
    std::vector<int32_t> acc(static_cast<size_t>(std::max(w, 1)));
    // Built even for wide masks, where packing drops the upper tap bits; it is used only when
    // narrow holds.
    const taps16 taps(mask);
    for (int y = 0; y < h && y < static_cast<int>(c.dh); ++y) {
        const uint8_t* rows[5];
        // Vertical edges are repeated here by pointing at the same row more than once: for y = 0
        // the rows are 0, 0, 0, 1, 2 in an image of at least three rows. The summing code
        // therefore needs no vertical check.
        for (int k = 0; k < 5; ++k) rows[k] = s.row(static_cast<uint32_t>(std::min(std::max(y + k - 2, 0), h - 1)));
        if (narrow && x1 > x0) {
            const int done = has_avx2() ? taps_avx2(rows, taps, step, x0, x1, acc.data())
                                        : taps_sse2(rows, taps, step, x0, x1, acc.data());
            if (done < x1) {
                // The tail that did not fill a block of 16 is summed tap by tap. It must be
                // cleared first, since acc still holds the previous row's sums there.
                std::fill(acc.begin() + done, acc.begin() + x1, 0);
                for (int t = 0; t < 25; ++t) {
                    const int32_t m = mask[t];
                    const uint8_t* r = rows[t / 5] + (t % 5 - 2) * step;
                    int32_t* a = acc.data();
                    for (int x = done; x < x1; ++x) a[x] += m * r[x];
                }
            }
        }
        const bool inner = narrow && x1 > x0;
        if (inner) finish_row(acc.data(), x0, x1, sobel, d.row(y));
        for (int x = 0; x < w && x < static_cast<int>(c.dw); ++x) {
            if (inner && x == x0) {
                // The inside is already written, so x jumps to its last position and the loop's
                // increment moves on to the right border at x1.
                x = x1 - 1;
                continue;
            }
            long long sum;
            // Reached only when some tap is too wide for the vector path; for narrow masks this
            // same range has been skipped above.
            if (x >= 2 * step && x + 2 * step < (w / step) * step) {  // inside: no edge to repeat
                sum = 0;
                for (int k = 0; k < 5; ++k) {
                    const uint8_t* r = rows[k] + x;
                    const int32_t* m = mask + 5 * k;
                    sum += static_cast<long long>(m[0]) * r[-2 * step] + static_cast<long long>(m[1]) * r[-step] +
                           static_cast<long long>(m[2]) * r[0] + static_cast<long long>(m[3]) * r[step] +
                           static_cast<long long>(m[4]) * r[2 * step];
                }
            } else {
                // Byte x is split into a sample index and a channel: with step = 2, byte 1 is
                // sample 0 of phase 1. That lets px clamp within the channel.
                sum = mask_sum(s, mask, w, h, x / step, y, step, x % step);
            }
            long long v = (sum + 512) >> 10;
            if (sobel) {
                int16_t o = clampv<int16_t>(v, -32768, 32767);
                std::memcpy(d.row(y) + 2 * x, &o, 2);
            } else {
                d.row(y)[x] = clampv<uint8_t>(v, 0, 255);
            }
        }
    }
    return true;
}

// Counts the 256 grey levels of the source. The destination is a single row: either the raw 32-bit
// counts, or, for equalise, a 256-byte lookup table; the image itself is not remapped here.
bool op_hist(run& c, bool equalise) {
    port s, d;
    if (!c.src(0, s) || !c.dst(0, d, 1)) return false;
    uint32_t hist[256] = {};
    for (uint32_t y = 0; y < c.sh; ++y)
        for (uint32_t x = 0; x < c.sw; ++x) ++hist[s.row(y)[x]];
    if (!equalise) {
        std::memcpy(d.base, hist, sizeof(hist));
        return true;
    }
    // coef scales the running count to a grey level with 20 fraction bits. For 307200 pixels and
    // coef = 871, the full count gives 255 and half of it gives 127. The 64-bit product cannot
    // overflow, as cum fits 32 bits and coef 29.
    uint64_t coef = c.r[0x0EC] >> 3, cum = 0;
    for (unsigned v = 0; v < 256; ++v) {
        cum += hist[v];
        d.base[v] = clampv<uint8_t>(static_cast<long long>((cum * coef) >> 20), 0, 255);
    }
    return true;
}

bool op_integ(run& c) {
    port s, d;
    if (!c.src(0, s) || !c.dst(0, d)) return false;
    uint32_t mode = (c.r[0x0EC] >> 1) & 3;
    // Kept across rows: after row y, sum[x] is the total of the rectangle from the origin to (x,
    // y), and sq[x] the same for squares. Each row adds its own running total, so a 2x2 image of
    // ones yields 1, 2 and then 2, 4.
    std::vector<uint64_t> sum(c.sw + 1, 0), sq(c.sw + 1, 0);
    for (uint32_t y = 0; y < c.sh && y < c.dh; ++y) {
        uint64_t rs = 0, rq = 0;
        for (uint32_t x = 0; x < c.sw && x < c.dw; ++x) {
            uint64_t p = s.row(y)[x];
            rs += p;
            rq += p * p;
            sum[x] += rs;
            sq[x] += rq;
            if (mode == 1) {
                // Keeps the low 32 bits, so larger totals wrap; differences between entries stay
                // right modulo 2^32.
                uint32_t v = static_cast<uint32_t>(sum[x]);
                std::memcpy(d.row(y) + 4 * x, &v, 4);
            } else {
                // Mode 2 stores the sum of squares alone. The remaining modes pack both: the plain
                // sum cut to 28 bits at the bottom, the sum of squares in the 36 bits above.
                uint64_t v = mode == 2 ? sq[x] : ((sum[x] & 0xFFFFFFFull) | (sq[x] << 28));
                std::memcpy(d.row(y) + 8 * x, &v, 8);
            }
        }
    }
    return true;
}

bool op_mag_ang(run& c) {
    port a, b, m, g;
    if (!c.src(0, a) || !c.src(1, b) || !c.dst(0, m) || !c.dst(1, g)) return false;
    for (uint32_t y = 0; y < c.sh && y < c.dh; ++y)
        for (uint32_t x = 0; x < c.sw && x < c.dw; ++x) {
            int16_t gx, gy;
            std::memcpy(&gx, a.row(y) + 2 * x, 2);
            std::memcpy(&gy, b.row(y) + 2 * x, 2);
            // Widening to int first keeps the absolute value of -32768 valid. Two such inputs add
            // up to 65536, the one sum the clamp changes.
            uint16_t mag = clampv<uint16_t>(std::abs(static_cast<int>(gx)) + std::abs(static_cast<int>(gy)), 0, 65535);
            std::memcpy(m.row(y) + 2 * x, &mag, 2);
            // A full turn is 256 steps: straight down the y axis in the positive sense (gx = 0, gy
            // > 0) is 64, gx < 0 with gy = 0 is 128, and gy < 0 alone gives -64, which the mask
            // turns into 192. A zero gradient with gx = 0 and gy = 0 gives 0.
            long ang = std::lround(std::atan2(static_cast<double>(gy), static_cast<double>(gx)) * 128.0 / M_PI);
            g.row(y)[x] = static_cast<uint8_t>(ang & 0xFF);
        }
    return true;
}

bool op_thresh(run& c) {
    port s, d;
    if (!c.src(0, s) || !c.dst(0, d)) return false;
    int lo = (c.r[0x0F4] >> 16) & 0xFF, hi = (c.r[0x0F4] >> 24) & 0xFF;
    uint32_t v = c.r[0x100], mode = (v >> 26) & 7;
    int mn = v & 0xFF, md = (v >> 8) & 0xFF, mx = (v >> 16) & 0xFF;
    for (uint32_t y = 0; y < c.sh && y < c.dh; ++y)
        for (uint32_t x = 0; x < c.sw && x < c.dw; ++x) {
            // Upper limits belong to the lower band: with lo = 50 and hi = 100, 50 is band 0, 100
            // is band 1 and 101 is band 2. Modes 0 to 2 look at lo alone; the starting value of o
            // is replaced in each mode.
            int p = s.row(y)[x], band = p <= lo ? 0 : p <= hi ? 1 : 2, o = p;
            switch (mode) {
            case 0: o = p <= lo ? mn : mx; break;
            case 1: o = p <= lo ? p : mx; break;
            case 2: o = p <= lo ? mn : p; break;
            case 3: o = band == 0 ? mn : band == 1 ? md : mx; break;
            case 4: o = band == 0 ? p : band == 1 ? md : mx; break;
            case 5: o = band == 0 ? mn : band == 1 ? md : p; break;
            case 6: o = band == 0 ? mn : band == 1 ? p : mx; break;
            // Mode 7 replaces just the middle band and passes the rest through.
            default: o = band == 1 ? md : p; break;
            }
            d.row(y)[x] = static_cast<uint8_t>(o);
        }
    return true;
}

bool op_16to8(run& c) {
    port s, d;
    if (!c.src(0, s) || !c.dst(0, d)) return false;
    int gain = static_cast<int16_t>(c.r[0x0FC] & 0xFFFF), bias = static_cast<int16_t>(c.r[0x0FC] >> 16);
    uint32_t mode = (c.r[0x100] >> 24) & 3;
    for (uint32_t y = 0; y < c.sh && y < c.dh; ++y)
        for (uint32_t x = 0; x < c.sw && x < c.dw; ++x) {
            uint16_t raw;
            std::memcpy(&raw, s.row(y) + 2 * x, 2);
            // Mode 3 reads the input as unsigned, the others as signed: 0xFFFF is 65535 or -1.
            long long in = mode == 3 ? static_cast<long long>(raw) : static_cast<long long>(static_cast<int16_t>(raw));
            // gain is signed with 14 fraction bits, so 16384 is 1.0. An input of 1000 with gain
            // 1638 gives 1646192 >> 14 = 100.
            long long v = (in * gain + 8192) >> 14;
            uint8_t o;
            // A scaled value of -100 becomes 0x9C in mode 0 (signed byte), 100 in mode 1 (absolute
            // value) and 28 in mode 2 with a bias of 128.
            if (mode == 0) o = static_cast<uint8_t>(clampv<int8_t>(v, -128, 127));
            else if (mode == 1) o = clampv<uint8_t>(std::llabs(v), 0, 255);
            else if (mode == 2) o = clampv<uint8_t>(v + bias, 0, 255);
            else o = clampv<uint8_t>(v, 0, 255);
            d.row(y)[x] = o;
        }
    return true;
}

// Background models: one pixel's Gaussians (grey: one channel).
template <unsigned N>
struct gauss {
    // This is also the layout in model memory, copied byte for byte by gmm_run. Three grey entries
    // take 36 of a pixel's 48 bytes and three colour entries 60 of 64, so reordering or adding
    // fields changes the stored format.
    float weight, mean[N], var;
};

template <unsigned N>
void gmm_pixel(gauss<N>* g, const float* x, float lr, float bg_ratio, float var_thr, float init_var, float min_var,
               float max_var, float init_w, float thr, uint8_t& fg, uint8_t* bg) {
    // Squared distance summed over the channels; var is per channel, hence the factor N in the
    // match test and the division by N in the update.
    auto dist = [&](const gauss<N>& k) {
        float d = 0;
        for (unsigned i = 0; i < N; ++i) d += (x[i] - k.mean[i]) * (x[i] - k.mean[i]);
        return d;
    };
    int match = -1;
    // The first fitting Gaussian wins, which is the heaviest one because the list is left sorted
    // by weight. For grey with var_thr = 2.5 and var = 100 the limit is 625, a difference of less
    // than 25 levels. Entries of zero weight are unused.
    for (int k = 0; k < 3; ++k)
        if (g[k].weight > 0 && dist(g[k]) < var_thr * var_thr * g[k].var * N) {
            match = k;
            break;
        }
    // the background set, from the weights before this update
    int bg_count = 0;
    float cum = 0;
    // Takes the heaviest Gaussians until their weights reach bg_ratio: 0.6, 0.3, 0.1 with a ratio
    // of 0.7 gives two. If the ratio is not reached, all entries in use count as background.
    while (bg_count < 3 && g[bg_count].weight > 0) {
        cum += g[bg_count].weight;
        ++bg_count;
        if (cum >= bg_ratio) break;
    }
    float d0 = 0;
    for (unsigned i = 0; i < N; ++i) d0 = std::max(d0, std::fabs(x[i] - g[0].mean[i]));
    // A pixel outside the background set is still called background if each channel is within thr
    // of the heaviest mean. An empty model has no mean to compare with, so its first pixel is
    // foreground. This must be settled before the update below changes weights, means and order.
    bool foreground = (match < 0 || match >= bg_count) && (g[0].weight <= 0 || d0 > thr);
    fg = foreground ? 255 : 0;
    for (int k = 0; k < 3; ++k) g[k].weight *= (1 - lr);
    if (match >= 0) {
        auto& m = g[match];
        m.weight += lr;
        // The distance is taken before the mean moves, so the variance follows the error against
        // the old mean. The mean moves at its own rate, 4 * lr / (1 + 12 * lr): about 0.18 for lr
        // = 0.1.
        float d = dist(m) / N;
        for (unsigned i = 0; i < N; ++i) m.mean[i] += lr * 4 * (x[i] - m.mean[i]) / (1 + 3 * lr * 4);
        m.var = std::min(std::max(m.var + lr * (d - m.var), min_var), max_var);
    } else {
        // With no match the lightest entry is replaced; index 2 is the lightest because of the
        // sort that ended the previous update.
        auto& m = g[2];
        m.weight = init_w;
        for (unsigned i = 0; i < N; ++i) m.mean[i] = x[i];
        m.var = init_var;
    }
    float total = g[0].weight + g[1].weight + g[2].weight;
    // Rescales the weights to add up to 1; if all are zero they are left alone to avoid dividing
    // by zero.
    if (total > 0)
        for (int k = 0; k < 3; ++k) g[k].weight /= total;
    // The next frame depends on this order for matching, for the background set and for choosing
    // the entry to replace. It also puts the current background in g[0], whose updated mean is
    // reported below.
    std::sort(g, g + 3, [](const gauss<N>& a, const gauss<N>& b) { return a.weight > b.weight; });
    for (unsigned i = 0; i < N; ++i) bg[i] = clampv<uint8_t>(std::lround(g[0].mean[i]), 0, 255);
}

template <unsigned N>
bool gmm_run(run& c, bool two) {
    // Source 1 is the model: it is read and written back in place, so it carries the state from
    // one frame to the next.
    port s, model, bgp, fgp;
    if (!c.src(0, s) || !c.src(1, model) || !c.dst(0, bgp) || !c.dst(1, fgp)) return false;
    float lr, bg_ratio, var_thr, init_var, min_var, max_var = 1e9f, init_w;
    // The two model variants take the same parameters from different registers, in fixed point:
    // ratios and rates in 128ths, the deviation factor and variances in 16ths. A factor field of
    // 40 therefore means 2.5. The first variant has no upper variance register and keeps the huge
    // default; the second has a fixed starting weight.
    if (!two) {
        uint32_t p = c.r[0x104];
        bg_ratio = (p & 0xFF) / 128.0f;
        lr = ((p >> 8) & 0xFF) / 128.0f;
        var_thr = ((p >> 16) & 0xFF) / 16.0f;
        min_var = (c.r[0x108] & 0x3FFFF) / 16.0f;
        init_w = ((c.r[0x108] >> 18) & 0x7FF) / 1024.0f;
        init_var = (c.r[0x10C] & 0x3FFFF) / 16.0f;
    } else {
        max_var = (c.r[0x110] & 0x3FFFF) / 16.0f;
        min_var = (c.r[0x114] & 0x3FFFF) / 16.0f;
        lr = ((c.r[0x114] >> 18) & 0xFF) / 128.0f;
        init_var = (c.r[0x118] & 0x3FFFF) / 16.0f;
        bg_ratio = ((c.r[0x11C] >> 8) & 0xFF) / 128.0f;
        var_thr = (c.r[0x11C] & 0xFF) / 16.0f;
        init_w = 0.05f;
    }
    // Keeps the limits in order, so the variance clamp in gmm_pixel cannot push a value below
    // min_var.
    if (max_var < min_var) max_var = min_var;
    float thr = static_cast<float>((c.r[0x0F0] >> 16) & 0xFF);
    const unsigned bytes = N == 1 ? 48 : 64;
    // Colour background output is recognised from the stride of destination 0, which must equal
    // the source width at 24 bits a pixel, rounded up to 16-byte units. For sw = 640 that is
    // (15360 + 127) / 128 = 120.
    bool bg_colour = (c.r[0x05C] & 0xFFFF) == ((((c.sw & 0xFFFF) * 24 + 127) / 128) & 0xFFFF) && N == 3;
    for (uint32_t y = 0; y < c.sh; ++y)
        for (uint32_t x = 0; x < c.sw; ++x) {
            auto* g = reinterpret_cast<gauss<N>*>(model.row(y) + static_cast<size_t>(x) * bytes);
            float v[N];
            for (unsigned i = 0; i < N; ++i) v[i] = s.row(y)[x * N + i];
            uint8_t fg = 0, bg[N];
            gauss<N> local[3];
            std::memcpy(local, g, sizeof(local));
            gmm_pixel<N>(local, v, lr, bg_ratio, var_thr, init_var, min_var, max_var, init_w, thr, fg, bg);
            std::memcpy(g, local, sizeof(local));
            // The model is updated for every source pixel; just the two output images are limited
            // to the destination size.
            if (y < c.dh && x < c.dw) {
                fgp.row(y)[x] = fg;
                bgp.row(y)[x] = bg[0];
                if constexpr (N == 3)
                    if (bg_colour) std::memcpy(bgp.row(y) + 3 * x, bg, 3);
            }
        }
    return true;
}

}  // namespace

// Decodes the sizes and the control register and runs a single operator. The tests go from bit 1
// upwards, so if several operator bits are set the lowest one wins. The result is false if bit 0
// is clear, no operator bit is set, or the operator itself fails.
bool run_operator(const reg_file& r, kern::kernel& k) {
    // Width is in the low half and height in the high half: 0x04380780 is 1920 by 1080.
    run c{r, k, r[0x068] & 0xFFFF, r[0x068] >> 16, r[0x06C] & 0xFFFF, r[0x06C] >> 16};
    uint32_t ctrl = r[0x084];
    if (!(ctrl & 1)) return false;
    // Bit 24 chooses three-channel pixels over grey for both background models.
    if (ctrl & (1u << 1)) return ctrl & (1u << 24) ? gmm_run<3>(c, true) : gmm_run<1>(c, true);
    if (ctrl & (1u << 2)) return ctrl & (1u << 24) ? gmm_run<3>(c, false) : gmm_run<1>(c, false);
    // Thresholding and the 16-bit to 8-bit conversion share one operator bit; bit 22 tells them
    // apart.
    if (ctrl & (1u << 3)) return ctrl & (1u << 22) ? op_16to8(c) : op_thresh(c);
    if (ctrl & (1u << 4)) return op_dma(c);
    if (ctrl & (1u << 5)) return op_ccl(c);
    if (ctrl & (1u << 6)) return op_hysedge(c);
    if (ctrl & (1u << 7)) return op_filter(c, true);
    if (ctrl & (1u << 8)) return op_canny(c);
    if (ctrl & (1u << 9)) return op_filter(c, false);
    if (ctrl & (1u << 10)) return op_mag_ang(c);
    if (ctrl & (1u << 11)) return op_integ(c);
    if (ctrl & (1u << 12)) return op_hist(c, true);
    if (ctrl & (1u << 13)) return op_hist(c, false);
    if (ctrl & (1u << 14)) return op_morph(c, true);
    if (ctrl & (1u << 15)) return op_morph(c, false);
    // The six two-source operators share op_dual, and their codes do not follow the bit order: bit
    // 16 is the squared difference, then xor, or, and, difference and weighted sum.
    if (ctrl & (1u << 16)) return op_dual(c, 5);
    if (ctrl & (1u << 17)) return op_dual(c, 2);
    if (ctrl & (1u << 18)) return op_dual(c, 1);
    if (ctrl & (1u << 19)) return op_dual(c, 0);
    if (ctrl & (1u << 20)) return op_dual(c, 4);
    if (ctrl & (1u << 21)) return op_dual(c, 3);
    return false;
}

}  // namespace quil::hw::ive
