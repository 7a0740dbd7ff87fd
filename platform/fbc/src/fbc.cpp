// The compressed frame layout (quil_fbc.hpp).
#include "quil_fbc.hpp"

#include <algorithm>
#include <cstring>

namespace quil::hw::fbc {

namespace {

constexpr uint32_t k_block = 16;

// The bytes of the rows before row r: stride x level x r / depth.
uint64_t row_start(const plane& p, uint64_t r) { return r * p.stride * p.level / p.depth; }
uint32_t code_bits(const plane& p) { return std::min(p.level - 1, p.depth); }
// Blocks of a pair of rows (8 columns each) or of a last single row (16 columns each).
uint64_t blocks(const plane& p, uint32_t rows) { return (p.width + k_block / rows - 1) / (k_block / rows); }

bool valid(const plane& p) {
    if (p.level < 1 || p.level > 9 || (p.depth != 8 && p.depth != 10) || p.width == 0 || p.rows == 0) return false;
    // a pair of rows has at least 2 x S x L / D bytes, a last single row S x L / D (rounded down)
    const uint64_t block_bytes = 2ull * p.level, pair = 2ull * p.stride * p.level / p.depth;
    return blocks(p, 2) * block_bytes <= pair && (p.rows % 2 == 0 || blocks(p, 1) * block_bytes <= pair / 2);
}

// The bits of a plane, most significant first.
class bit_writer {
public:
    explicit bit_writer(uint8_t* plane) : m_p(plane) {}
    void seek(uint64_t bit) { m_bit = bit; }
    void put(uint32_t v, uint32_t n) {
        for (uint32_t k = n; k-- > 0; ++m_bit)
            if ((v >> k) & 1u) m_p[m_bit / 8] |= static_cast<uint8_t>(0x80u >> (m_bit % 8));
    }

private:
    uint8_t* m_p;
    uint64_t m_bit = 0;
};

class bit_reader {
public:
    explicit bit_reader(const uint8_t* plane) : m_p(plane) {}
    void seek(uint64_t bit) { m_bit = bit; }
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; ++k, ++m_bit) v = v << 1 | ((m_p[m_bit / 8] >> (7 - m_bit % 8)) & 1u);
        return v;
    }

private:
    const uint8_t* m_p;
    uint64_t m_bit = 0;
};

// The blocks of the row pairs and blocks that window `win` touches: fn(bit of the block in the
// plane, the block's sample positions (x, row) in row order).
template <typename F>
void each_block(const plane& p, const window& win, F fn) {
    for (uint32_t r0 = win.y & ~1u; r0 < win.y + win.h; r0 += 2) {
        const uint32_t rows = std::min(2u, p.rows - r0), cols = k_block / rows;
        const uint64_t first = row_start(p, r0) * 8;
        for (uint64_t j = win.x / cols; j * cols < win.x + win.w; ++j) {
            uint32_t xs[k_block], ys[k_block];
            for (uint32_t i = 0; i < k_block; ++i) {
                xs[i] = static_cast<uint32_t>(std::min<uint64_t>(j * cols + i % cols, p.width - 1));
                ys[i] = r0 + i / cols;
            }
            fn(first + j * k_block * p.level, xs, ys);
        }
    }
}

window whole(const plane& p) { return {0, 0, p.width, p.rows}; }
bool inside(const plane& p, const window& w) {
    return w.w > 0 && w.h > 0 && w.x < p.width && w.w <= p.width - w.x && w.y < p.rows && w.h <= p.rows - w.y;
}
bool in_window(const window& w, uint32_t x, uint32_t y) { return x >= w.x && x - w.x < w.w && y >= w.y && y - w.y < w.h; }

}  // namespace

uint64_t bytes(const plane& p) {
    return valid(p) ? row_start(p, p.rows) : 0;
}

namespace {

uint32_t mid(uint32_t s) { return s ? 1u << (s - 1) : 0; }

// One block as coded: the mode field F, then in mode 0 (F = s up to 8) a base and 16 codes, in
// mode 1 (F = 9 + s) two coarse bases and 16 selectors with their offsets.
struct block_code {
    uint32_t f = 0, base[2] = {0, 0}, sel[k_block] = {}, code[k_block] = {};
    uint64_t error = 0;  // squared error of the block's reconstruction
};

// Mode 0: one base, codes of b bits at shift s.
block_code one_range(const plane& p, const uint32_t* v, uint32_t lo, uint32_t hi, uint32_t sum) {
    const uint32_t b = code_bits(p), top = (1u << p.depth) - 1;
    block_code c;
    if (b == 0) {
        c.base[0] = (sum + k_block / 2) / k_block;
    } else {
        while (c.f < 8 && ((hi - lo) >> c.f) >= (1u << b)) ++c.f;  // 8 at most: codes capped
        c.base[0] = lo;
    }
    for (uint32_t i = 0; i < k_block; ++i) {
        if (b) c.code[i] = std::min((v[i] - lo) >> c.f, (1u << b) - 1);
        const uint32_t r = b ? std::min(lo + (c.code[i] << c.f) + mid(c.f), top) : c.base[0];
        c.error += static_cast<uint64_t>((static_cast<int64_t>(r) - v[i]) * (static_cast<int64_t>(r) - v[i]));
    }
    return c;
}

// Mode 1 (levels 2 and up): the samples split where the wider half is narrowest, each half from a
// base of 6 bits (D - 6 low bits dropped) with offsets of L - 2 bits at one shift; a block whose
// halves need a shift above 6 cannot take it (error left at its maximum).
block_code two_ranges(const plane& p, const uint32_t* v, uint32_t hi) {
    const uint32_t k = p.depth - 6, ob = p.level - 2, top = (1u << p.depth) - 1;
    block_code c;
    c.error = UINT64_MAX;
    // the split that leaves the narrower of the two widest halves
    uint32_t sorted[k_block];
    std::copy(v, v + k_block, sorted);
    std::sort(sorted, sorted + k_block);
    uint32_t split = hi, best = top + 1;
    for (uint32_t i = 1; i < k_block; ++i) {
        if (sorted[i] == sorted[i - 1]) continue;
        const uint32_t widest = std::max(sorted[i - 1] - sorted[0], sorted[k_block - 1] - sorted[i]);
        if (widest < best) {
            best = widest;
            split = sorted[i];
        }
    }
    uint32_t low[2] = {top, top}, far = 0;
    for (uint32_t i = 0; i < k_block; ++i) {
        c.sel[i] = v[i] >= split ? 1 : 0;
        low[c.sel[i]] = std::min(low[c.sel[i]], v[i]);
    }
    for (int g = 0; g < 2; ++g) c.base[g] = low[g] >> k;  // lo is in the first half, hi in the second
    for (uint32_t i = 0; i < k_block; ++i) far = std::max(far, v[i] - (c.base[c.sel[i]] << k));
    uint32_t s = 0;
    while ((far >> s) >= (1u << ob)) ++s;
    if (s > 6) return c;
    c.f = 9 + s;
    c.error = 0;
    for (uint32_t i = 0; i < k_block; ++i) {
        c.code[i] = (v[i] - (c.base[c.sel[i]] << k)) >> s;
        const uint32_t r = std::min((c.base[c.sel[i]] << k) + (c.code[i] << s) + mid(s), top);
        c.error += static_cast<uint64_t>((static_cast<int64_t>(r) - v[i]) * (static_cast<int64_t>(r) - v[i]));
    }
    return c;
}

// The 16 samples of the block at bit `at`.
void read_block(const plane& p, const uint8_t* src, uint64_t at, uint32_t* v) {
    const uint32_t b = code_bits(p), top = (1u << p.depth) - 1, k = p.depth - 6;
    bit_reader r(src);
    r.seek(at);
    const uint32_t f = r.get(4);
    uint32_t base[2] = {0, 0};
    if (f <= 8) {
        base[0] = r.get(p.depth);
    } else {
        base[0] = r.get(6) << k;
        base[1] = r.get(6) << k;
    }
    const uint32_t s = f <= 8 ? f : f - 9;
    for (uint32_t i = 0; i < k_block; ++i) {
        uint32_t x = base[0];
        if (f > 8) {
            const uint32_t g = r.get(1);
            x = base[g] + (r.get(p.level - 2) << s) + mid(s);
        } else if (b) {
            x = base[0] + (r.get(b) << s) + mid(s);
        }
        v[i] = std::min(x, top);
    }
}

// Codes 16 samples (each at most 2^D - 1) as the block at bit `at`, whose bytes are clear.
void write_block(const plane& p, const uint32_t* v, uint64_t at, uint8_t* dst) {
    const uint32_t b = code_bits(p);
    uint32_t lo = UINT32_MAX, hi = 0, sum = 0;
    for (uint32_t i = 0; i < k_block; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
        sum += v[i];
    }
    block_code c = one_range(p, v, lo, hi, sum);
    if (p.level >= 2 && c.error != 0) {
        const block_code two = two_ranges(p, v, hi);
        if (two.error < c.error) c = two;
    }
    bit_writer w(dst);
    w.seek(at);
    w.put(c.f, 4);
    if (c.f <= 8) {
        w.put(c.base[0], p.depth);
        for (uint32_t i = 0; i < k_block && b; ++i) w.put(c.code[i], b);
        return;
    }
    w.put(c.base[0], 6);
    w.put(c.base[1], 6);
    for (uint32_t i = 0; i < k_block; ++i) {
        w.put(c.sel[i], 1);
        w.put(c.code[i], p.level - 2);
    }
}

// The window's samples into the blocks it touches; `fresh`: the plane was cleared and every
// block lies inside the window.
bool encode_window(const plane& p, const window& win, const uint16_t* src, size_t src_pitch, uint8_t* dst, bool fresh) {
    if (!valid(p) || !inside(p, win)) return false;
    const uint32_t top = (1u << p.depth) - 1;
    each_block(p, win, [&](uint64_t at, const uint32_t* xs, const uint32_t* ys) {
        uint32_t v[k_block];
        bool all = true;
        for (uint32_t i = 0; i < k_block && !fresh; ++i) all = all && in_window(win, xs[i], ys[i]);
        if (!all) read_block(p, dst, at, v);  // the samples outside the window stay
        for (uint32_t i = 0; i < k_block; ++i)
            if (fresh || in_window(win, xs[i], ys[i]))
                v[i] = std::min<uint32_t>(src[(ys[i] - win.y) * src_pitch + (xs[i] - win.x)], top);
        if (!fresh) std::memset(dst + at / 8, 0, 2ull * p.level);
        write_block(p, v, at, dst);
    });
    return true;
}

template <typename T>
bool decode_window(const plane& p, const window& win, const uint8_t* src, T* dst, size_t dst_pitch) {
    if (!valid(p) || !inside(p, win)) return false;
    each_block(p, win, [&](uint64_t at, const uint32_t* xs, const uint32_t* ys) {
        uint32_t v[k_block];
        read_block(p, src, at, v);
        // a column past the right edge repeats the last one: only the real samples are written
        for (uint32_t i = 0; i < k_block; ++i)
            if ((i == 0 || xs[i] != xs[i - 1] || ys[i] != ys[i - 1]) && in_window(win, xs[i], ys[i]))
                dst[(ys[i] - win.y) * dst_pitch + (xs[i] - win.x)] = static_cast<T>(v[i]);
    });
    return true;
}

}  // namespace

bool encode(const plane& p, const uint16_t* src, size_t src_pitch, uint8_t* dst) {
    if (!valid(p)) return false;
    std::memset(dst, 0, row_start(p, p.rows));
    return encode_window(p, whole(p), src, src_pitch, dst, true);
}

bool encode(const plane& p, const window& win, const uint16_t* src, size_t src_pitch, uint8_t* dst) {
    return encode_window(p, win, src, src_pitch, dst, false);
}

bool decode(const plane& p, const uint8_t* src, uint16_t* dst, size_t dst_pitch) {
    return decode_window(p, whole(p), src, dst, dst_pitch);
}

bool decode(const plane& p, const uint8_t* src, uint8_t* dst, size_t dst_pitch) {
    return p.depth == 8 && decode_window(p, whole(p), src, dst, dst_pitch);
}

bool decode(const plane& p, const window& win, const uint8_t* src, uint16_t* dst, size_t dst_pitch) {
    return decode_window(p, win, src, dst, dst_pitch);
}

}  // namespace quil::hw::fbc
