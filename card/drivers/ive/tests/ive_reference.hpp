// Reference results of the vision operators as the engine model defines them, over plain
// planes (rows of `pitch` bytes), for the tests and the card self test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ive_ref {

// A plane of w x h elements of T, rows `pitch` bytes apart.
template <typename T>
struct plane {
    // The plane only points at the pixels and does not own them, so the buffer must outlive it. It
    // is a byte pointer because pitch counts bytes whatever T is.
    uint8_t* base = nullptr;
    size_t pitch = 0;
    int w = 0, h = 0;
    // No bounds check: x and y must lie inside the plane. With 16-bit elements and a pitch of 128,
    // (3, 2) is at byte 2 * 128 + 2 * 3 = 262.
    T& at(int x, int y) const { return *reinterpret_cast<T*>(base + static_cast<size_t>(y) * pitch + sizeof(T) * x); }
    // The element with the edge repeated.
    T rep(int x, int y) const { return at(std::min(std::max(x, 0), w - 1), std::min(std::max(y, 0), h - 1)); }
};

template <typename T>
T clamp(long long v, long long lo, long long hi) {
    // Limits in 64 bits first and narrows last, so lo and hi must both fit in T.
    return static_cast<T>(std::min(std::max(v, lo), hi));
}

// The weights are in 1/128 and the 64 rounds halves up: 101 and 50 with weights of 64 give 9728 >>
// 7 = 76 for an exact 75.5.
inline uint8_t add(int x, int y, int wx, int wy) { return clamp<uint8_t>((x * wx + y * wy + 64) >> 7, 0, 255); }
// The shifted form keeps the sign in the byte: 10 - 20 gives -5, stored as 251, where the absolute
// form gives 10. Halving brings -255..255 to -128..127, so int8_t always holds it.
inline uint8_t sub(int x, int y, bool shift) {
    return shift ? static_cast<uint8_t>(static_cast<int8_t>((x - y) >> 1)) : static_cast<uint8_t>(std::abs(x - y));
}
inline uint16_t mse(int x, int y, unsigned coef) {
    // Widened before multiplying, because a squared difference of up to 65025 times a 16-bit
    // coefficient can pass 32 bits. 16384 is half of the divisor 32768.
    return clamp<uint16_t>((static_cast<long long>(x - y) * (x - y) * coef + 16384) >> 15, 0, 65535);
}

inline long long conv5(const plane<uint8_t>& s, const int32_t* mask, int x, int y) {
    long long sum = 0;
    // The mask is stored row by row: t % 5 is the column, t / 5 the row, and t = 12 is the centre.
    // It is not mirrored, and the sum keeps its 10 fraction bits for the callers to round.
    for (int t = 0; t < 25; ++t) sum += static_cast<long long>(mask[t]) * s.rep(x + t % 5 - 2, y + t / 5 - 2);
    return sum;
}
inline uint8_t filter(const plane<uint8_t>& s, const int32_t* mask, int x, int y) {
    return clamp<uint8_t>((conv5(s, mask, x, y) + 512) >> 10, 0, 255);
}
inline int16_t sobel(const plane<uint8_t>& s, const int32_t* mask, int x, int y) {
    // Same rounding as filter, but negative results survive: a sum of -1536, which is -1.5,
    // becomes -1, where filter would give 0.
    return clamp<int16_t>((conv5(s, mask, x, y) + 512) >> 10, -32768, 32767);
}
inline uint8_t morph(const plane<uint8_t>& s, const uint8_t* mask, int x, int y, bool dilate) {
    // Each start value is the one that any pixel replaces or equals: 0 for a maximum, 255 for a
    // minimum.
    int v = dilate ? 0 : 255;
    bool any = false;
    for (int t = 0; t < 25; ++t)
        if (mask[t]) {
            int p = s.rep(x + t % 5 - 2, y + t / 5 - 2);
            v = dilate ? std::max(v, p) : std::min(v, p);
            any = true;
        }
    // A mask without any set entry returns the source pixel, not the start value.
    return static_cast<uint8_t>(any ? v : s.rep(x, y));
}

inline uint8_t thresh(int p, unsigned mode, int lo, int hi, int mn, int md, int mx) {
    // Both limits belong to the lower side: p equal to lo is band 0, p equal to hi is band 1.
    int band = p <= lo ? 0 : p <= hi ? 1 : 2;
    const int three[5][3] = {{mn, md, mx}, {p, md, mx}, {mn, md, p}, {mn, p, mx}, {p, md, p}};
    switch (mode) {
    case 0: return static_cast<uint8_t>(p <= lo ? mn : mx);
    case 1: return static_cast<uint8_t>(p <= lo ? p : mx);
    case 2: return static_cast<uint8_t>(p <= lo ? mn : p);
    // Modes 3 to 7 pick a row of the table, so mode must not exceed 7. With mode 5, lo 97 and hi
    // 180, a pixel of 200 falls in band 2 of the row {mn, md, p} and stays 200.
    default: return static_cast<uint8_t>(three[mode - 3][band]);
    }
}

inline uint8_t to8(uint16_t raw, unsigned mode, int gain, int bias) {
    // Only mode 3 reads the input as unsigned: 0xFFFF is 65535 there and -1 in the others. gain is
    // in 1/16384, so 8192 halves the value.
    long long in = mode == 3 ? raw : static_cast<int16_t>(raw);
    long long v = (in * gain + 8192) >> 14;
    switch (mode) {
    case 0: return static_cast<uint8_t>(clamp<int8_t>(v, -128, 127));
    case 1: return clamp<uint8_t>(std::llabs(v), 0, 255);
    case 2: return clamp<uint8_t>(v + bias, 0, 255);
    default: return clamp<uint8_t>(v, 0, 255);
    }
}

inline void hist(const plane<uint8_t>& s, uint32_t out[256]) {
    std::fill(out, out + 256, 0u);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) ++out[s.at(x, y)];
}
inline void equalise(const plane<uint8_t>& s, uint32_t coef, uint8_t out[256]) {
    uint32_t h[256];
    hist(s, h);
    uint64_t cum = 0;
    for (int v = 0; v < 256; ++v) {
        cum += h[v];
        // coef has 20 fraction bits and the result is cut, not rounded. With coef 2621440, which
        // is 2.5, a running count of 50 maps to 125.
        out[v] = clamp<uint8_t>(static_cast<long long>((cum * coef) >> 20), 0, 255);
    }
}

// Inclusive sums and square sums at (x, y).
inline void integ(const plane<uint8_t>& s, int x, int y, uint64_t& sum, uint64_t& sq) {
    // Adds up the whole rectangle from (0, 0) on every call, which is slow but needs no state
    // between pixels.
    sum = sq = 0;
    for (int j = 0; j <= y; ++j)
        for (int i = 0; i <= x; ++i) {
            uint64_t p = s.at(i, j);
            sum += p;
            sq += p * p;
        }
}

// The sum is taken in int: two values of -32768 give 65536, which is then limited to 65535.
inline uint16_t magnitude(int16_t gx, int16_t gy) { return clamp<uint16_t>(std::abs(gx) + std::abs(gy), 0, 65535); }
inline uint8_t angle(int16_t gx, int16_t gy) {
    // A full turn is 256 steps, and the mask wraps negative angles: straight up the negative y
    // axis is -64 and becomes 192.
    return static_cast<uint8_t>(std::lround(std::atan2(static_cast<double>(gy), static_cast<double>(gx)) * 128.0 / M_PI) & 0xFF);
}

// Canny: 3x3 Sobel, |gx| + |gy|, suppression along four directions, the threshold.
inline std::vector<uint8_t> canny(const plane<uint8_t>& s, int thr) {
    int w = s.w, h = s.h;
    std::vector<int> gx(w * h), gy(w * h), m(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int a = s.rep(x + 1, y - 1) + 2 * s.rep(x + 1, y) + s.rep(x + 1, y + 1) - s.rep(x - 1, y - 1) -
                    2 * s.rep(x - 1, y) - s.rep(x - 1, y + 1);
            int b = s.rep(x - 1, y + 1) + 2 * s.rep(x, y + 1) + s.rep(x + 1, y + 1) - s.rep(x - 1, y - 1) -
                    2 * s.rep(x, y - 1) - s.rep(x + 1, y - 1);
            gx[y * w + x] = a;
            gy[y * w + x] = b;
            m[y * w + x] = std::abs(a) + std::abs(b);
        }
    // Coordinates outside the image are moved to the edge, so a border pixel may be compared with
    // itself, which the >= below lets pass.
    auto M = [&](int x, int y) { return m[std::min(std::max(y, 0), h - 1) * w + std::min(std::max(x, 0), w - 1)]; };
    std::vector<uint8_t> out(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int i = y * w + x, ax = std::abs(gx[i]), ay = std::abs(gy[i]);
            int n1, n2;
            // Picks the two neighbours along the gradient with integers only: the ratio 2/5
            // separates straight from diagonal. gx 100 with gy 40 compares left and right; gy 41
            // is diagonal and, with equal signs, compares upper left and lower right.
            if (ay * 5 <= ax * 2) n1 = M(x - 1, y), n2 = M(x + 1, y);
            else if (ax * 5 <= ay * 2) n1 = M(x, y - 1), n2 = M(x, y + 1);
            else if ((gx[i] > 0) == (gy[i] > 0)) n1 = M(x - 1, y - 1), n2 = M(x + 1, y + 1);
            else n1 = M(x + 1, y - 1), n2 = M(x - 1, y + 1);
            // Equal neighbours do not suppress each other, so a flat ridge stays two pixels wide.
            // The threshold itself is excluded.
            out[i] = m[i] >= n1 && m[i] >= n2 && m[i] > thr ? 255 : 0;
        }
    return out;
}

// Hysteresis: strong (>= high) candidates and weak (>= low) ones connected to them.
inline std::vector<uint8_t> hysteresis(const plane<uint8_t>& cand, const plane<uint16_t>& mag, int lo, int hi) {
    int w = cand.w, h = cand.h;
    std::vector<uint8_t> out(w * h, 0);
    bool grew = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (cand.at(x, y) && mag.at(x, y) >= hi) out[y * w + x] = 255;
    while (grew) {  // grow until nothing changes
        grew = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (out[y * w + x] || !cand.at(x, y) || mag.at(x, y) < lo) continue;
                // The break below leaves only the inner loop, so this condition ends the outer
                // one. A pass that changes something sets at least one more pixel, so the growth
                // has to end.
                for (int dy = -1; dy <= 1 && !out[y * w + x]; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < w && ny < h && out[ny * w + nx]) {
                            out[y * w + x] = 255;
                            grew = true;
                            break;
                        }
                    }
            }
    }
    return out;
}

// Labels of 4- or 8-connected non-zero pixels, numbered in raster order of first pixels.
inline std::vector<uint32_t> labels(const plane<uint8_t>& s, bool eight, uint32_t* count) {
    int w = s.w, h = s.h;
    std::vector<uint32_t> lab(w * h, 0);
    uint32_t next = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!s.at(x, y) || lab[y * w + x]) continue;
            // A pixel is labelled when it is found and before it is pushed, so none enters the
            // stack twice. The scan meets each component at its first pixel in raster order, which
            // fixes the numbers: a row 5 0 7 becomes 1 0 2.
            lab[y * w + x] = ++next;
            std::vector<int> todo{y * w + x};
            while (!todo.empty()) {
                int i = todo.back();
                todo.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Skips the pixel itself and, for 4-connection, the diagonals, where both
                        // dx and dy are non-zero.
                        if ((!dx && !dy) || (!eight && dx && dy)) continue;
                        int nx = i % w + dx, ny = i / w + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || !s.at(nx, ny) || lab[ny * w + nx]) continue;
                        lab[ny * w + nx] = next;
                        todo.push_back(ny * w + nx);
                    }
            }
        }
    if (count) *count = next;
    return lab;
}

// A pattern byte of image `seed` at (x, y): gradients, a block and noise.
inline uint8_t pattern(int seed, int x, int y) {
    // The noise depends on nothing but seed and position, so an image can be built again byte for
    // byte. The unsigned multiplication wraps by definition.
    uint32_t v = static_cast<uint32_t>(x * 7 + y * 13 + seed * 101);
    v ^= v >> 3;
    v *= 2654435761u;
    int base = ((x + seed) * 255) / 97 + ((y * 3) & 0x3F);
    if ((x / 9 + y / 7 + seed) % 3 == 0) base += 90;
    // Adds noise of 0 to 31 and wraps instead of limiting: 300 becomes 44, which puts sharp steps
    // into the gradients.
    return static_cast<uint8_t>((base + static_cast<int>((v >> 24) & 0x1F)) & 0xFF);
}

}  // namespace ive_ref
