// The compressed frame layout (quil_fbc.hpp).
#include "quil_fbc.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// The bytes of one block: 2 x level bytes, at most 18, byte aligned in the plane.
constexpr uint32_t k_max_block_bytes = 18;

// Bits of one block, most significant first, gathered in a local buffer.
class bit_writer {
public:
    void put(uint64_t v, uint32_t n) {  // the low n bits of v, n at most 32
        if (m_n + n > 64) flush();
        m_acc = (m_acc << n) | (v & ((uint64_t{1} << n) - 1));
        m_n += n;
    }
    // The block's bytes into `dst` (2 x level of them; the bits not written are 0).
    void finish(uint8_t* dst, uint32_t bytes) {
        flush();
        if (m_n) m_b[m_pos] = static_cast<uint8_t>(m_acc << (8 - m_n));
        std::memcpy(dst, m_b, bytes);
    }

private:
    void flush() {
        for (; m_n >= 8; m_n -= 8) m_b[m_pos++] = static_cast<uint8_t>(m_acc >> (m_n - 8));
    }
    uint8_t m_b[k_max_block_bytes + 2] = {};
    uint32_t m_pos = 0, m_n = 0;
    uint64_t m_acc = 0;
};

// Fields of one block at known bit offsets, most significant bit first.
class bit_reader {
public:
    bit_reader(const uint8_t* block, uint32_t bytes) { std::memcpy(m_b, block, bytes); }
    uint32_t at(uint32_t bit, uint32_t n) const {  // n at most 16
        const uint8_t* q = m_b + bit / 8;
        const uint32_t w = static_cast<uint32_t>(q[0]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[2];
        return (w >> (24 - bit % 8 - n)) & ((1u << n) - 1);
    }

private:
    uint8_t m_b[k_max_block_bytes + 3] = {};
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

bool inside(const plane& p, const window& w) {
    return w.w > 0 && w.h > 0 && w.x < p.width && w.w <= p.width - w.x && w.y < p.rows && w.h <= p.rows - w.y;
}
bool in_window(const window& w, uint32_t x, uint32_t y) { return x >= w.x && x - w.x < w.w && y >= w.y && y - w.y < w.h; }

}  // namespace

namespace {
namespace lossless {

constexpr uint32_t k_tile = 128, k_line = 64, k_max_tile_bytes = 2 * k_tile * 10 / 8;

bool valid(const plane& p) {
    return (p.depth == 8 || p.depth == 10) && p.width > 0 && p.rows > 0 && p.width <= k_tile * k_line &&
           uint64_t{p.stride} * 8 >= uint64_t{p.width} * p.depth;
}
uint64_t data_bytes(const plane& p) { return uint64_t{p.rows} * p.stride; }
uint64_t head_bytes(const plane& p) { return uint64_t{k_line} * ((p.rows + 1) / 2); }

// Tile j of the row pair from row r0: its data at byte `at`, its header byte `below` bytes
// before the data.
struct tile {
    uint64_t at = 0, below = 0;
    uint32_t r0 = 0, rows = 0, x0 = 0, cols = 0;
    uint32_t raw_bytes(uint32_t depth) const { return (rows * cols * depth + 7) / 8; }
};
tile tile_of(const plane& p, uint32_t r0, uint32_t j) {
    tile t;
    t.r0 = r0;
    t.rows = std::min(2u, p.rows - r0);
    t.x0 = j * k_tile;
    t.cols = std::min(k_tile, p.width - t.x0);
    t.at = uint64_t{r0} * p.stride + uint64_t{j} * 16 * p.depth * t.rows;
    t.below = uint64_t{k_line} * (r0 / 2 + 1) - j;
    return t;
}

// Fields of up to 16 bits, most significant bit first.
class writer {
public:
    explicit writer(uint8_t* dst) : m_d(dst) {}
    void put(uint32_t v, uint32_t n) {
        m_acc = m_acc << n | (v & ((1u << n) - 1));
        for (m_n += n; m_n >= 8; m_n -= 8) m_d[m_pos++] = static_cast<uint8_t>(m_acc >> (m_n - 8));
    }
    void finish() {
        if (m_n) m_d[m_pos++] = static_cast<uint8_t>(m_acc << (8 - m_n));
        m_n = 0;
    }

private:
    uint8_t* m_d;
    uint32_t m_pos = 0, m_n = 0;
    uint64_t m_acc = 0;
};
class reader {
public:
    reader(const uint8_t* src, uint32_t len) : m_s(src), m_len(len) {}
    uint32_t get(uint32_t n) {  // bits past the end read as 0
        for (; m_n < n; m_n += 8) m_acc = m_acc << 8 | (m_pos < m_len ? m_s[m_pos++] : 0u);
        m_n -= n;
        return static_cast<uint32_t>(m_acc >> m_n) & ((1u << n) - 1);
    }

private:
    const uint8_t* m_s;
    uint32_t m_len, m_pos = 0, m_n = 0;
    uint64_t m_acc = 0;
};

// A tile's samples: s[row][column].
using samples = uint16_t[2][k_tile];

// The tile's samples; false for a header byte that is not valid.
bool read_tile(const plane& p, const uint8_t* data, const tile& t, samples& s) {
    const uint8_t form = *(data - t.below);
    if (form > 1) return false;
    reader in(data + t.at, t.raw_bytes(p.depth));
    if (form == 0) {
        for (uint32_t r = 0; r < t.rows; ++r)
            for (uint32_t x = 0; x < t.cols; ++x) s[r][x] = static_cast<uint16_t>(in.get(p.depth));
        return true;
    }
    const uint32_t bc = 16 / t.rows, top = (1u << p.depth) - 1;
    for (uint32_t x0 = 0; x0 < t.cols; x0 += bc) {
        const uint32_t n = std::min(bc, t.cols - x0), b = std::min(in.get(4), p.depth), base = in.get(p.depth);
        for (uint32_t r = 0; r < t.rows; ++r)
            for (uint32_t x = x0; x < x0 + n; ++x) s[r][x] = static_cast<uint16_t>(std::min(base + in.get(b), top));
    }
    return true;
}

uint32_t width_of(uint32_t v) {
    uint32_t b = 0;
    while (v >> b) ++b;
    return b;
}

// Codes a tile (samples at most 2^D - 1): its data and its header byte.
void write_tile(const plane& p, uint8_t* data, const tile& t, const samples& s) {
    const uint32_t bc = 16 / t.rows;
    uint32_t base[k_tile / 8] = {}, width[k_tile / 8] = {};
    uint64_t coded = 0;
    for (uint32_t x0 = 0, k = 0; x0 < t.cols; x0 += bc, ++k) {
        const uint32_t n = std::min(bc, t.cols - x0);
        uint32_t lo = s[0][x0], hi = lo;
        for (uint32_t r = 0; r < t.rows; ++r)
            for (uint32_t x = x0; x < x0 + n; ++x) lo = std::min<uint32_t>(lo, s[r][x]), hi = std::max<uint32_t>(hi, s[r][x]);
        base[k] = lo, width[k] = width_of(hi - lo);
        coded += 4 + p.depth + uint64_t{width[k]} * n * t.rows;
    }
    uint8_t buf[k_max_tile_bytes + 8] = {};
    writer out(buf);
    const bool code = coded < uint64_t{t.rows} * t.cols * p.depth;
    if (!code) {
        for (uint32_t r = 0; r < t.rows; ++r)
            for (uint32_t x = 0; x < t.cols; ++x) out.put(s[r][x], p.depth);
    } else {
        for (uint32_t x0 = 0, k = 0; x0 < t.cols; x0 += bc, ++k) {
            const uint32_t n = std::min(bc, t.cols - x0);
            out.put(width[k], 4);
            out.put(base[k], p.depth);
            for (uint32_t r = 0; r < t.rows; ++r)
                for (uint32_t x = x0; x < x0 + n; ++x) out.put(s[r][x] - base[k], width[k]);
        }
    }
    out.finish();
    std::memcpy(data + t.at, buf, t.raw_bytes(p.depth));
    *(data - t.below) = code ? 1 : 0;
}

}  // namespace lossless
}  // namespace

uint64_t bytes(const plane& p) {
    if (p.lossless) return lossless::valid(p) ? lossless::data_bytes(p) : 0;
    return valid(p) ? row_start(p, p.rows) : 0;
}

uint64_t header_bytes(const plane& p) { return p.lossless && lossless::valid(p) ? lossless::head_bytes(p) : 0; }

namespace {

uint32_t mid(uint32_t s) { return s ? 1u << (s - 1) : 0; }

// A block's samples and codes are held in 16-bit lanes (10 bits at most a sample), so that the
// loops over a block run as vector operations.
using lane = int16_t;

// One block as coded: the mode field F, then in mode 0 (F = s up to 8) a base and 16 codes, in
// mode 1 (F = 9 + s) two coarse bases and 16 selectors with their offsets.
struct block_code {
    uint32_t f = 0, base[2] = {0, 0};
    lane sel[k_block] = {}, code[k_block] = {};
    uint32_t error = 0;  // squared error of the block's reconstruction (below 2^25)
};

uint32_t squared_error(const lane* r, const lane* v) {
    int32_t e = 0;
    for (uint32_t i = 0; i < k_block; ++i) {
        const lane d = static_cast<lane>(r[i] - v[i]);
        e += static_cast<int32_t>(d) * d;
    }
    return static_cast<uint32_t>(e);
}

// Mode 0: one base, codes of b bits at shift s.
void one_range(const plane& p, const lane* v, lane lo, lane hi, uint32_t sum, block_code& c) {
    const uint32_t b = code_bits(p);
    const lane top = static_cast<lane>((1u << p.depth) - 1);
    lane r[k_block];
    if (b == 0) {
        c.base[0] = (sum + k_block / 2) / k_block;
        for (uint32_t i = 0; i < k_block; ++i) r[i] = static_cast<lane>(c.base[0]);
    } else {
        while (c.f < 8 && (static_cast<uint32_t>(hi - lo) >> c.f) >= (1u << b)) ++c.f;  // 8 at most: codes capped
        c.base[0] = static_cast<uint32_t>(lo);
        // a code shifted back is at most the sample's distance from lo
        const lane cap = static_cast<lane>((1u << b) - 1), m = static_cast<lane>(mid(c.f));
        const uint32_t f = c.f;
        for (uint32_t i = 0; i < k_block; ++i) {
            c.code[i] = std::min(static_cast<lane>((v[i] - lo) >> f), cap);
            r[i] = std::min(static_cast<lane>(lo + (c.code[i] << f) + m), top);
        }
    }
    c.error = squared_error(r, v);
}

// Mode 1 (levels 2 and up): the samples split where the wider half is narrowest, each half from a
// base of 6 bits (D - 6 low bits dropped) with offsets of L - 2 bits at one shift; a block whose
// halves need a shift above 6 cannot take it (error left at its maximum).
void two_ranges(const plane& p, const lane* v, lane lo, lane hi, block_code& c) {
    const uint32_t k = p.depth - 6, ob = p.level - 2;
    const lane top = static_cast<lane>((1u << p.depth) - 1);
    c.error = UINT32_MAX;
    const lane none = static_cast<lane>(top + 1);
    // The split that leaves the narrower of the two widest halves: a split at t (a sample value
    // above lo) leaves max(the largest sample under t - lo, hi - t), the smallest t of equally
    // narrow ones. With S = lo + hi, p the largest sample with 2p <= S and q the smallest with
    // 2q > S (neighbours among the values), a split below p leaves more than hi - p and one above
    // q at least q - lo; of the two, p is as narrow as q only when 2p = S, and q is narrower
    // otherwise.
    const lane sum = static_cast<lane>(lo + hi);
    lane p_low = 0, q_high = none;
    for (uint32_t i = 0; i < k_block; ++i) {
        const lane x = v[i];
        const lane above = static_cast<lane>(-(static_cast<lane>(2 * x) > sum));  // all ones when 2x > S
        p_low = std::max<lane>(p_low, static_cast<lane>(x & ~above));
        q_high = std::min<lane>(q_high, static_cast<lane>((x & above) | (none & ~above)));
    }
    const lane split = hi == lo ? hi : 2 * p_low == sum ? p_low : q_high;
    lane low0 = top, low1 = top;
    for (uint32_t i = 0; i < k_block; ++i) {
        const lane upper = static_cast<lane>(-(v[i] >= split));  // all ones in the second half
        c.sel[i] = static_cast<lane>(upper & 1);
        low0 = std::min<lane>(low0, static_cast<lane>((v[i] & ~upper) | (top & upper)));
        low1 = std::min<lane>(low1, static_cast<lane>((top & ~upper) | (v[i] & upper)));
    }
    // lo is in the first half, hi in the second
    c.base[0] = static_cast<uint32_t>(low0) >> k;
    c.base[1] = static_cast<uint32_t>(low1) >> k;
    const lane b0 = static_cast<lane>(c.base[0] << k), b1 = static_cast<lane>(c.base[1] << k);
    lane from[k_block], far = 0;
    for (uint32_t i = 0; i < k_block; ++i) {
        from[i] = c.sel[i] ? b1 : b0;
        far = std::max<lane>(far, static_cast<lane>(v[i] - from[i]));
    }
    uint32_t s = 0;
    while ((static_cast<uint32_t>(far) >> s) >= (1u << ob)) ++s;
    if (s > 6) return;
    c.f = 9 + s;
    const lane m = static_cast<lane>(mid(s));
    lane r[k_block];
    for (uint32_t i = 0; i < k_block; ++i) {
        c.code[i] = static_cast<lane>((v[i] - from[i]) >> s);
        r[i] = std::min(static_cast<lane>(from[i] + (c.code[i] << s) + m), top);
    }
    c.error = squared_error(r, v);
}

// The 16 samples of the block at `src`.
void read_block(const plane& p, const uint8_t* src, lane* v) {
    const uint32_t b = code_bits(p), top = (1u << p.depth) - 1, k = p.depth - 6;
    const bit_reader r(src, 2 * p.level);
    const uint32_t f = r.at(0, 4);
    if (f <= 8) {
        const uint32_t base = r.at(4, p.depth), m = mid(f), first = 4 + p.depth;
        for (uint32_t i = 0; i < k_block; ++i)
            v[i] = static_cast<lane>(std::min(b ? base + (r.at(first + i * b, b) << f) + m : base, top));
        return;
    }
    const uint32_t base[2] = {r.at(4, 6) << k, r.at(10, 6) << k}, s = f - 9, m = mid(s), ob = p.level - 2;
    for (uint32_t i = 0; i < k_block; ++i) {
        const uint32_t x = r.at(16 + i * (ob + 1), ob + 1);  // the selector, then the offset
        v[i] = static_cast<lane>(std::min(base[x >> ob] + ((x & ((1u << ob) - 1)) << s) + m, top));
    }
}

// Four fields of n bits (at most 8) side by side, the first the most significant.
uint64_t field4(const lane* x, uint32_t n) {
    return static_cast<uint64_t>(x[0]) << 3 * n | static_cast<uint64_t>(x[1]) << 2 * n |
           static_cast<uint64_t>(x[2]) << n | static_cast<uint64_t>(x[3]);
}

// Codes 16 samples (each at most 2^D - 1) as the block at `dst` (all of its 2 x level bytes).
void write_block(const plane& p, const lane* v, uint8_t* dst) {
    const uint32_t b = code_bits(p);
    lane lo = v[0], hi = v[0];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < k_block; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
        sum += static_cast<uint32_t>(v[i]);
    }
    block_code one, two;
    one_range(p, v, lo, hi, sum, one);
    const block_code* c = &one;
    if (p.level >= 2 && one.error != 0) {
        two_ranges(p, v, lo, hi, two);
        if (two.error < one.error) c = &two;
    }
    bit_writer w;
    w.put(c->f, 4);
    if (c->f <= 8) {
        w.put(c->base[0], p.depth);
        for (uint32_t i = 0; i < k_block && b; i += 4)  // four codes of b bits a time
            w.put(field4(c->code + i, b), 4 * b);
    } else {
        const uint32_t ob = p.level - 2;
        w.put(c->base[0], 6);
        w.put(c->base[1], 6);
        lane x[k_block];  // each sample's selector, then its offset
        for (uint32_t i = 0; i < k_block; ++i) x[i] = static_cast<lane>(c->sel[i] << ob | c->code[i]);
        for (uint32_t i = 0; i < k_block; i += 4) w.put(field4(x + i, ob + 1), 4 * (ob + 1));
    }
    w.finish(dst, 2 * p.level);
}

// Row pairs [first, last) of a plane, block by block: fn(the block's bytes, its first row r0, the
// rows of its pair, its first column, its columns).
template <typename F>
void each_plane_block(const plane& p, uint32_t first, uint32_t last, F fn) {
    for (uint32_t r0 = 2 * first; r0 < p.rows && r0 < 2 * last; r0 += 2) {
        const uint32_t rows = std::min(2u, p.rows - r0), cols = k_block / rows;
        const uint64_t start = row_start(p, r0), n = blocks(p, rows);
        for (uint64_t j = 0; j < n; ++j) fn(start + j * 2 * p.level, r0, rows, static_cast<uint32_t>(j * cols), cols);
    }
}

// Helper threads ("hw-fbc") that code the row pairs of a large plane beside its caller, as the
// engines' compressors run beside their cores; one set compresses and one decompresses, so a
// decoder's compression is not left to its core while an encoder's decompression runs. A set has
// one thread fewer than the machine's processors, at most 7 (the core waits for its picture's
// planes, and on a busy machine each thread gets only a share of a processor). One plane at a time
// per set: a caller that finds its set busy, or a forked child (which has none), codes its plane
// alone.
enum class direction { compress, decompress };

class helpers {
public:
    static helpers& get(direction d) {
        // never destroyed: their threads outlive static teardown
        static helpers* compress = new helpers;
        static helpers* decompress = new helpers;
        return d == direction::compress ? *compress : *decompress;
    }
    // fn(chunk) for each chunk in [0, chunks); returns when every one has run.
    void run(uint32_t chunks, const std::function<void(uint32_t)>& fn) {
        std::unique_lock<std::mutex> turn(m_turn, std::try_to_lock);
        if (!turn || !started()) {
            for (uint32_t i = 0; i < chunks; ++i) fn(i);
            return;
        }
        {
            std::lock_guard<std::mutex> l(m_mtx);
            m_fn = &fn;
            m_chunks = chunks;
            m_next = 0;
            m_done = 0;
            ++m_gen;
        }
        m_cv.notify_all();
        work();
        std::unique_lock<std::mutex> l(m_mtx);
        m_done_cv.wait(l, [&] { return m_done == m_chunks; });
        m_fn = nullptr;
    }
    static uint32_t threads() {
        static const uint32_t n = [] {
            const uint32_t cpus = std::thread::hardware_concurrency();
            return cpus > 1 ? std::min(cpus - 1, 7u) : 0u;
        }();
        return n;
    }

private:
    bool started() {
        if (m_pid == ::getpid()) return true;
        if (m_pid != 0) return false;  // a forked child: the threads stayed with the parent
        m_pid = ::getpid();
        for (uint32_t i = 0; i < threads(); ++i)
            std::thread([this] {
                pthread_setname_np(pthread_self(), "hw-fbc");
                loop();
            }).detach();
        return true;
    }
    void loop() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_mtx);
                m_cv.wait(l, [&] { return m_gen != seen && m_fn; });
                seen = m_gen;
            }
            work();
        }
    }
    // Takes chunks until none is left.
    void work() {
        for (;;) {
            const std::function<void(uint32_t)>* fn;
            uint32_t i;
            {
                std::lock_guard<std::mutex> l(m_mtx);
                if (!m_fn || m_next >= m_chunks) return;
                fn = m_fn;
                i = m_next++;
            }
            (*fn)(i);
            std::lock_guard<std::mutex> l(m_mtx);
            if (++m_done == m_chunks) m_done_cv.notify_all();
        }
    }

    std::mutex m_turn;  // held by the caller whose plane the threads code
    std::mutex m_mtx;
    std::condition_variable m_cv, m_done_cv;
    const std::function<void(uint32_t)>* m_fn = nullptr;
    uint32_t m_chunks = 0, m_next = 0, m_done = 0;
    uint64_t m_gen = 0;
    pid_t m_pid = 0;  // the process that started the threads
};

// fn(first pair, last pair) over every row pair of a plane: large planes in chunks shared with
// the helper threads.
template <typename F>
void each_pair_range(const plane& p, direction d, F fn) {
    // chunks worth a hand-over, more of them than threads: the caller takes those the helpers
    // have not come to (on a busy machine they wait for a processor)
    constexpr uint32_t k_min_pairs = 16;
    const uint32_t pairs = (p.rows + 1) / 2;
    const uint32_t chunks = helpers::threads() ? std::min(4 * (helpers::threads() + 1), pairs / k_min_pairs) : 1;
    if (chunks <= 1) {
        fn(0u, pairs);
        return;
    }
    helpers::get(d).run(chunks, [&](uint32_t i) { fn(pairs * i / chunks, pairs * (i + 1) / chunks); });
}

// The window's samples into the blocks it touches.
bool encode_window(const plane& p, const window& win, const uint16_t* src, size_t src_pitch, uint8_t* dst) {
    if (!valid(p) || !inside(p, win)) return false;
    const uint32_t top = (1u << p.depth) - 1;
    each_block(p, win, [&](uint64_t at, const uint32_t* xs, const uint32_t* ys) {
        lane v[k_block];
        bool all = true;
        for (uint32_t i = 0; i < k_block; ++i) all = all && in_window(win, xs[i], ys[i]);
        if (!all) read_block(p, dst + at / 8, v);  // the samples outside the window stay
        for (uint32_t i = 0; i < k_block; ++i)
            if (in_window(win, xs[i], ys[i]))
                v[i] = static_cast<lane>(std::min<uint32_t>(src[(ys[i] - win.y) * src_pitch + (xs[i] - win.x)], top));
        write_block(p, v, dst + at / 8);
    });
    return true;
}

template <typename T>
bool decode_window(const plane& p, const window& win, const uint8_t* src, T* dst, size_t dst_pitch) {
    if (!valid(p) || !inside(p, win)) return false;
    each_block(p, win, [&](uint64_t at, const uint32_t* xs, const uint32_t* ys) {
        lane v[k_block];
        read_block(p, src + at / 8, v);
        // a column past the right edge repeats the last one: only the real samples are written
        for (uint32_t i = 0; i < k_block; ++i)
            if ((i == 0 || xs[i] != xs[i - 1] || ys[i] != ys[i - 1]) && in_window(win, xs[i], ys[i]))
                dst[(ys[i] - win.y) * dst_pitch + (xs[i] - win.x)] = static_cast<T>(v[i]);
    });
    return true;
}

template <typename T>
bool decode_plane(const plane& p, const uint8_t* src, T* dst, size_t dst_pitch) {
    if (!valid(p)) return false;
    each_pair_range(p, direction::decompress, [&](uint32_t first, uint32_t last) {
    each_plane_block(p, first, last, [&](uint64_t at, uint32_t r0, uint32_t rows, uint32_t x0, uint32_t cols) {
        lane v[k_block];
        read_block(p, src + at, v);
        T* out = dst + r0 * dst_pitch + x0;
        if (rows == 2 && x0 + 8 <= p.width) {
            for (uint32_t i = 0; i < 8; ++i) out[i] = static_cast<T>(v[i]);
            for (uint32_t i = 0; i < 8; ++i) out[dst_pitch + i] = static_cast<T>(v[8 + i]);
            return;
        }
        const uint32_t n = std::min(cols, p.width - x0);  // the columns inside the plane
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t i = 0; i < n; ++i) out[r * dst_pitch + i] = static_cast<T>(v[r * cols + i]);
    });
    });
    return true;
}

namespace lossless {

// The tiles of the row pairs [first, last): fn(tile).
template <typename F>
void each_tile(const plane& p, uint32_t first, uint32_t last, F fn) {
    const uint32_t n = (p.width + k_tile - 1) / k_tile;
    for (uint32_t r0 = 2 * first; r0 < p.rows && r0 < 2 * last; r0 += 2)
        for (uint32_t j = 0; j < n; ++j) fn(tile_of(p, r0, j));
}
// The tiles a window touches.
template <typename F>
void each_tile(const plane& p, const window& win, F fn) {
    for (uint32_t r0 = win.y & ~1u; r0 < win.y + win.h; r0 += 2)
        for (uint32_t j = win.x / k_tile; j * k_tile < win.x + win.w; ++j) fn(tile_of(p, r0, j));
}

bool encode_plane(const plane& p, const uint16_t* src, size_t src_pitch, uint8_t* dst) {
    std::memset(dst - head_bytes(p), 0, head_bytes(p) + data_bytes(p));
    const uint32_t top = (1u << p.depth) - 1;
    each_pair_range(p, direction::compress, [&](uint32_t first, uint32_t last) {
        each_tile(p, first, last, [&](const tile& t) {
            samples s;
            for (uint32_t r = 0; r < t.rows; ++r)
                for (uint32_t x = 0; x < t.cols; ++x)
                    s[r][x] = static_cast<uint16_t>(std::min<uint32_t>(src[(t.r0 + r) * src_pitch + t.x0 + x], top));
            write_tile(p, dst, t, s);
        });
    });
    return true;
}

template <typename T>
bool decode_plane(const plane& p, const uint8_t* src, T* dst, size_t dst_pitch) {
    std::atomic<bool> ok{true};
    each_pair_range(p, direction::decompress, [&](uint32_t first, uint32_t last) {
        each_tile(p, first, last, [&](const tile& t) {
            samples s;
            if (!read_tile(p, src, t, s)) {
                ok = false;
                return;
            }
            for (uint32_t r = 0; r < t.rows; ++r)
                for (uint32_t x = 0; x < t.cols; ++x) dst[(t.r0 + r) * dst_pitch + t.x0 + x] = static_cast<T>(s[r][x]);
        });
    });
    return ok;
}

bool encode_window(const plane& p, const window& win, const uint16_t* src, size_t src_pitch, uint8_t* dst) {
    const uint32_t top = (1u << p.depth) - 1;
    each_tile(p, win, [&](const tile& t) {
        samples s = {};
        const bool all = win.x <= t.x0 && t.x0 + t.cols <= win.x + win.w && win.y <= t.r0 && t.r0 + t.rows <= win.y + win.h;
        if (!all && !read_tile(p, dst, t, s)) std::memset(s, 0, sizeof s);  // never written: zeros
        for (uint32_t r = 0; r < t.rows; ++r)
            for (uint32_t x = 0; x < t.cols; ++x)
                if (in_window(win, t.x0 + x, t.r0 + r))
                    s[r][x] = static_cast<uint16_t>(
                        std::min<uint32_t>(src[(t.r0 + r - win.y) * src_pitch + (t.x0 + x - win.x)], top));
        write_tile(p, dst, t, s);
    });
    return true;
}

bool decode_window(const plane& p, const window& win, const uint8_t* src, uint16_t* dst, size_t dst_pitch) {
    bool ok = true;
    each_tile(p, win, [&](const tile& t) {
        samples s;
        if (!ok || !(ok = read_tile(p, src, t, s))) return;
        for (uint32_t r = 0; r < t.rows; ++r)
            for (uint32_t x = 0; x < t.cols; ++x)
                if (in_window(win, t.x0 + x, t.r0 + r))
                    dst[(t.r0 + r - win.y) * dst_pitch + (t.x0 + x - win.x)] = s[r][x];
    });
    return ok;
}

}  // namespace lossless

}  // namespace

bool encode(const plane& p, const uint16_t* src, size_t src_pitch, uint8_t* dst) {
    if (p.lossless) return lossless::valid(p) && lossless::encode_plane(p, src, src_pitch, dst);
    if (!valid(p)) return false;
    const uint32_t top = (1u << p.depth) - 1;
    each_pair_range(p, direction::compress, [&](uint32_t first, uint32_t last) {
    // the bytes after a pair's blocks, up to the next pair, are 0 (every block's bytes are written)
    for (uint32_t r0 = 2 * first; r0 < p.rows && r0 < 2 * last; r0 += 2) {
        const uint32_t rows = std::min(2u, p.rows - r0);
        const uint64_t end = row_start(p, r0) + blocks(p, rows) * 2 * p.level;
        std::memset(dst + end, 0, row_start(p, r0 + rows) - end);
    }
    each_plane_block(p, first, last, [&](uint64_t at, uint32_t r0, uint32_t rows, uint32_t x0, uint32_t cols) {
        lane v[k_block];
        const uint16_t* in = src + r0 * src_pitch;
        if (rows == 2 && x0 + 8 <= p.width) {
            for (uint32_t i = 0; i < 8; ++i) v[i] = static_cast<lane>(std::min<uint32_t>(in[x0 + i], top));
            for (uint32_t i = 0; i < 8; ++i) v[8 + i] = static_cast<lane>(std::min<uint32_t>(in[src_pitch + x0 + i], top));
        } else {
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t i = 0; i < cols; ++i)  // columns past the right edge repeat the last one
                    v[r * cols + i] = static_cast<lane>(std::min<uint32_t>(in[r * src_pitch + std::min(x0 + i, p.width - 1)], top));
        }
        write_block(p, v, dst + at);
    });
    });
    return true;
}

bool encode(const plane& p, const window& win, const uint16_t* src, size_t src_pitch, uint8_t* dst) {
    if (p.lossless) return lossless::valid(p) && inside(p, win) && lossless::encode_window(p, win, src, src_pitch, dst);
    return encode_window(p, win, src, src_pitch, dst);
}

bool decode(const plane& p, const uint8_t* src, uint16_t* dst, size_t dst_pitch) {
    if (p.lossless) return lossless::valid(p) && lossless::decode_plane(p, src, dst, dst_pitch);
    return decode_plane(p, src, dst, dst_pitch);
}

bool decode(const plane& p, const uint8_t* src, uint8_t* dst, size_t dst_pitch) {
    if (p.lossless) return p.depth == 8 && lossless::valid(p) && lossless::decode_plane(p, src, dst, dst_pitch);
    return p.depth == 8 && decode_plane(p, src, dst, dst_pitch);
}

bool decode(const plane& p, const window& win, const uint8_t* src, uint16_t* dst, size_t dst_pitch) {
    if (p.lossless) return lossless::valid(p) && inside(p, win) && lossless::decode_window(p, win, src, dst, dst_pitch);
    return decode_window(p, win, src, dst, dst_pitch);
}

}  // namespace quil::hw::fbc
