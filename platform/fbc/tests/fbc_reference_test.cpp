// The compressed frame layout's coder against a plain one written from the layout's description
// (bit by bit, every split tried): the same bytes for every level, depth and plane shape, large
// planes (shared with the helper threads) included, from several threads at once and in a forked
// child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "quil_fbc.hpp"

namespace fbc = quil::hw::fbc;

namespace {

// ---- the plain coder ----

struct bits {
    uint8_t* p;
    uint64_t at;
    // Writes the low n bits of v, highest first: put(5, 4) at position 0 leaves 0x50 in the first
    // byte. Bits are only ever set, so the target has to start out zeroed.
    void put(uint32_t v, uint32_t n) {
        for (uint32_t k = n; k-- > 0; ++at)
            if ((v >> k) & 1u) p[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8));
    }
};

// Half a step of 2^s, so that a decoded value lands mid-step: 4 for s = 3. Zero is a case of its
// own because s - 1 would wrap.
uint32_t mid(uint32_t s) { return s ? 1u << (s - 1) : 0; }

// One block's candidate coding. An f of 0 to 8 means one base with f as the shift; 9 to 15 means
// two bases with a shift of f - 9, where sel picks each sample's base.
struct coded {
    uint32_t f = 0, base[2] = {0, 0}, sel[16] = {}, code[16] = {};
    uint64_t error = 0;
};

uint64_t sq(int64_t d) { return static_cast<uint64_t>(d * d); }

// Codes the block as offsets of b bits from its minimum. At level 4 (b = 3) a block spanning 0 to
// 255 gets f = 5, since 255 >> 5 is 7, and the sample 255 decodes to 7 * 32 + 16 = 240.
coded mode0(const fbc::plane& p, const uint32_t* v) {
    const uint32_t b = std::min(p.level - 1, p.depth), top = (1u << p.depth) - 1;
    const uint32_t lo = *std::min_element(v, v + 16), hi = *std::max_element(v, v + 16);
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += v[i];
    coded c;
    if (b == 0) {
        c.base[0] = (sum + 8) / 16;
        for (int i = 0; i < 16; ++i) c.error += sq(static_cast<int64_t>(c.base[0]) - v[i]);
        return c;
    }
    while (c.f < 8 && ((hi - lo) >> c.f) >= (1u << b)) ++c.f;
    c.base[0] = lo;
    for (int i = 0; i < 16; ++i) {
        // The cap matters where f stopped at 8 with the range still too wide: 10 bits at level 2
        // and a range of 1023 give 1023 >> 8 = 3, held to 1.
        c.code[i] = std::min((v[i] - lo) >> c.f, (1u << b) - 1);
        // With lo = 250, f = 2 and code 1 at 8 bits, the midpoint would be 250 + 4 + 2 = 256, so
        // it is held to 255.
        c.error += sq(static_cast<int64_t>(std::min(lo + (c.code[i] << c.f) + mid(c.f), top)) - v[i]);
    }
    return c;
}

// Every sample value above the minimum tried as the split; the first of the narrowest kept.
coded mode1(const fbc::plane& p, const uint32_t* v) {
    // Bases keep their top 6 bits and lose the k below. The level must be at least 2, or ob wraps.
    const uint32_t k = p.depth - 6, ob = p.level - 2, top = (1u << p.depth) - 1;
    std::vector<uint32_t> sorted(v, v + 16);
    std::sort(sorted.begin(), sorted.end());
    uint32_t split = sorted[15], best = top + 1;
    for (int i = 1; i < 16; ++i) {
        if (sorted[i] == sorted[i - 1]) continue;
        const uint32_t widest = std::max(sorted[i - 1] - sorted[0], sorted[15] - sorted[i]);
        if (widest < best) {
            best = widest;
            split = sorted[i];
        }
    }
    coded c;
    // Stands unless a usable shift is found, so a block that two bases cannot hold loses to mode0.
    c.error = UINT64_MAX;
    uint32_t low[2] = {top, top}, far = 0;
    for (int i = 0; i < 16; ++i) {
        c.sel[i] = v[i] >= split;
        low[c.sel[i]] = std::min(low[c.sel[i]], v[i]);
    }
    c.base[0] = low[0] >> k;
    c.base[1] = low[1] >> k;
    // Measured from the truncated bases, which can lie below their group's minimum; the shift has
    // to cover that extra distance too.
    for (int i = 0; i < 16; ++i) far = std::max(far, v[i] - (c.base[c.sel[i]] << k));
    uint32_t s = 0;
    while ((far >> s) >= (1u << ob)) ++s;
    if (s > 6) return c;
    c.f = 9 + s;
    c.error = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t from = c.base[c.sel[i]] << k;
        c.code[i] = (v[i] - from) >> s;
        c.error += sq(static_cast<int64_t>(std::min(from + (c.code[i] << s) + mid(s), top)) - v[i]);
    }
    return c;
}

std::vector<uint8_t> plain_encode(const fbc::plane& p, const std::vector<uint16_t>& src) {
    std::vector<uint8_t> out(fbc::bytes(p), 0);
    const uint32_t top = (1u << p.depth) - 1, b = std::min(p.level - 1, p.depth);
    for (uint32_t r0 = 0; r0 < p.rows; r0 += 2) {
        const uint32_t rows = std::min(2u, p.rows - r0), cols = 16 / rows;
        // Where the pair starts in bytes. With a stride of 1024, 8 bits and level 4, the second
        // pair starts at 2 * 1024 * 4 / 8 = 1024; at a width of 1000 its 125 blocks of 8 bytes
        // leave 24 bytes zero.
        const uint64_t start = static_cast<uint64_t>(r0) * p.stride * p.level / p.depth;
        for (uint32_t j = 0; j * cols < p.width; ++j) {
            uint32_t v[16];
            for (uint32_t i = 0; i < 16; ++i) {
                // Columns past the right edge repeat the last sample: in a single row of 17, the
                // second block is sample 16 sixteen times.
                const uint32_t x = std::min(j * cols + i % cols, p.width - 1), y = r0 + i / cols;
                v[i] = std::min<uint32_t>(src[static_cast<size_t>(y) * p.width + x], top);
            }
            coded c = mode0(p, v);
            // Below level 2 there is no room for two bases. A tie keeps the one-base form, which
            // decides the bytes.
            if (p.level >= 2 && c.error != 0) {
                const coded two = mode1(p, v);
                if (two.error < c.error) c = two;
            }
            bits w{out.data(), (start + 2ull * p.level * j) * 8};
            w.put(c.f, 4);
            if (c.f <= 8) {
                w.put(c.base[0], p.depth);
                for (int i = 0; i < 16 && b; ++i) w.put(c.code[i], b);
            } else {
                // 4 + 6 + 6 bits and 16 * (level - 1) more fill the block's 16 * level bits
                // exactly. The one-base form is shorter and its tail stays zero.
                w.put(c.base[0], 6);
                w.put(c.base[1], 6);
                for (int i = 0; i < 16; ++i) {
                    w.put(c.sel[i], 1);
                    w.put(c.code[i], p.level - 2);
                }
            }
        }
    }
    return out;
}

// ---- cases ----

// Gradients, edges and noise of every kind a block meets: flat, narrow, two-valued, wide.
std::vector<uint16_t> samples(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
    const uint32_t top = (1u << depth) - 1;
    std::vector<uint16_t> v(static_cast<size_t>(w) * h);
    uint32_t r = seed * 2654435761u + 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            r = r * 1103515245u + 12345u;
            const uint32_t kind = (x / 24 + y / 6 + seed) % 5;
            uint32_t s = kind == 0   ? 100
                         : kind == 1 ? (x * 3 + y * 2) % 160 + (r >> 30)
                         : kind == 2 ? ((r >> 20) & 1 ? top : 3)
                         : kind == 3 ? (r >> 16) & top
                                     : ((x / 4) % 2) * (top / 2) + (r >> 29);
            v[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(std::min(s, top));
        }
    return v;
}

fbc::plane plane_of(uint32_t w, uint32_t h, uint32_t depth, uint32_t level) {
    fbc::plane p;
    p.width = w;
    p.rows = h;
    p.stride = (w * depth / 8 + 127) / 128 * 128;
    p.level = level;
    p.depth = depth;
    return p;
}

TEST(fbc_reference, every_level_depth_and_shape_codes_as_the_plain_coder) {
    // the last two shared with helpers, the last with bytes after each pair's blocks and a last single row
    const uint32_t shapes[][2] = {{300, 75}, {8, 2}, {17, 1}, {1, 9}, {1280, 720}, {1000, 721}};
    for (uint32_t depth : {8u, 10u})
        for (uint32_t level = 1; level <= 9; ++level)
            for (const auto& sh : shapes) {
                if (sh[0] * sh[1] > 100000 && level % 4 != 0) continue;  // large planes at levels 4 and 8
                SCOPED_TRACE(testing::Message() << sh[0] << "x" << sh[1] << " depth " << depth << " level " << level);
                const fbc::plane p = plane_of(sh[0], sh[1], depth, level);
                ASSERT_NE(fbc::bytes(p), 0u);
                const std::vector<uint16_t> src = samples(sh[0], sh[1], depth, level);
                // Starts non-zero so that any byte the encoder leaves unwritten, such as those
                // after a pair's blocks, differs from the plain coder's zeros.
                std::vector<uint8_t> got(fbc::bytes(p), 0xA5);
                ASSERT_TRUE(fbc::encode(p, src.data(), sh[0], got.data()));
                const std::vector<uint8_t> want = plain_encode(p, src);
                ASSERT_EQ(got, want);
                // decoding the large plane (helpers) and reading it as one window (no helpers) agree
                std::vector<uint16_t> whole(src.size()), win(src.size());
                ASSERT_TRUE(fbc::decode(p, got.data(), whole.data(), sh[0]));
                ASSERT_TRUE(fbc::decode(p, fbc::window{0, 0, sh[0], sh[1]}, got.data(), win.data(), sh[0]));
                EXPECT_EQ(whole, win);
                // Level 9 leaves 8 bits per offset, enough for any 8-bit range without a shift, so
                // nothing is lost.
                if (level == 9 && depth == 8) {
                    EXPECT_EQ(whole, src);
                }
            }
}

TEST(fbc_reference, large_planes_from_several_threads_and_a_forked_child_code_alike) {
    const fbc::plane p = plane_of(1280, 720, 8, 4);
    const std::vector<uint16_t> src = samples(1280, 720, 8, 3);
    const std::vector<uint8_t> want = plain_encode(p, src);
    std::vector<std::vector<uint8_t>> got(4, std::vector<uint8_t>(want.size()));
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&p, &src, &g] {
            for (int i = 0; i < 3; ++i) fbc::encode(p, src.data(), 1280, g.data());
        });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, want);
    // a child of a process whose helpers run has none of them: it codes alone, and finishes
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<uint8_t> mine(want.size());
        // _exit keeps the child from returning into the test runner or running the parent's exit
        // handlers; the status carries the verdict back.
        _exit(fbc::encode(p, src.data(), 1280, mine.data()) && mine == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
