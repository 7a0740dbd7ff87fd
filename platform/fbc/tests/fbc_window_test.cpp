// Windows of the compressed frame layout: a window's samples read alone are those of the whole
// plane, and a window written into a plane changes the blocks it touches only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "quil_fbc.hpp"

namespace fbc = quil::hw::fbc;

namespace {

// Smooth gradients with a few edges and some noise, every sample at most 2^depth - 1.
std::vector<uint16_t> samples(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
    std::vector<uint16_t> v(static_cast<size_t>(w) * h);
    uint32_t r = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            r = r * 1103515245u + 12345u;
            const uint32_t base = (x * 3 + y * 2 + seed * 40) % 200 + ((x / 37 + y / 11) % 2) * 40 + (r >> 28);
            v[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(depth == 8 ? base : base * 4 + (r >> 30));
        }
    return v;
}

std::vector<uint16_t> decoded(const fbc::plane& p, const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> out(static_cast<size_t>(p.width) * p.rows);
    EXPECT_TRUE(fbc::decode(p, bytes.data(), out.data(), p.width));
    return out;
}

struct plane_case {
    const char* what;
    uint32_t width, rows, depth, level;
};

// A pair of rows of 300 samples is 38 blocks of 8 columns; 75 rows end in a single row of
// blocks of 16 columns.
const plane_case k_planes[] = {
    {"8 bits, level 9 (every sample kept)", 300, 75, 8, 9},
    {"8 bits, level 4", 300, 75, 8, 4},
    {"8 bits, level 1", 300, 75, 8, 1},
    {"10 bits, level 6", 300, 75, 10, 6},
    {"10 bits, level 9", 256, 64, 10, 9},
};

fbc::plane plane_of(const plane_case& c) {
    fbc::plane p;
    p.width = c.width;
    p.rows = c.rows;
    p.stride = (c.width * c.depth / 8 + 127) / 128 * 128;
    p.level = c.level;
    p.depth = c.depth;
    return p;
}

const fbc::window k_windows[] = {
    {0, 0, 300, 75},   // the whole plane
    {128, 0, 128, 64},  // whole blocks
    {3, 1, 50, 7},      // edges inside blocks on every side
    {290, 60, 10, 15},  // the right edge and the last single row
    {16, 74, 40, 1},    // the last single row alone
};

bool fits(const fbc::window& w, const fbc::plane& p) { return w.x + w.w <= p.width && w.y + w.h <= p.rows; }

TEST(fbc_windows, a_window_reads_the_samples_of_the_whole_plane) {
    for (const plane_case& c : k_planes) {
        SCOPED_TRACE(c.what);
        const fbc::plane p = plane_of(c);
        const std::vector<uint16_t> src = samples(c.width, c.rows, c.depth, 1);
        std::vector<uint8_t> bytes(fbc::bytes(p));
        ASSERT_TRUE(fbc::encode(p, src.data(), c.width, bytes.data()));
        const std::vector<uint16_t> whole = decoded(p, bytes);
        if (c.level == 9 && c.depth == 8) {
            EXPECT_EQ(whole, src);
        }
        for (const fbc::window& w : k_windows) {
            if (!fits(w, p)) continue;
            SCOPED_TRACE(testing::Message() << "window " << w.x << "," << w.y << " " << w.w << "x" << w.h);
            std::vector<uint16_t> got(static_cast<size_t>(w.w) * w.h, 0xFFFF);
            ASSERT_TRUE(fbc::decode(p, w, bytes.data(), got.data(), w.w));
            for (uint32_t y = 0; y < w.h; ++y)
                for (uint32_t x = 0; x < w.w; ++x)
                    ASSERT_EQ(got[static_cast<size_t>(y) * w.w + x], whole[static_cast<size_t>(w.y + y) * c.width + w.x + x])
                        << x << "," << y;
        }
    }
}

// A window written over a coded plane: the samples outside the blocks it touches are those of the
// plane before; where the level keeps every sample, the window holds its own samples and the
// rest of its blocks the plane's; blocks wholly inside it are coded as the whole new plane's are.
TEST(fbc_windows, a_written_window_changes_only_the_blocks_it_touches) {
    for (const plane_case& c : k_planes) {
        SCOPED_TRACE(c.what);
        const fbc::plane p = plane_of(c);
        const std::vector<uint16_t> a = samples(c.width, c.rows, c.depth, 2), b = samples(c.width, c.rows, c.depth, 3);
        std::vector<uint8_t> before(fbc::bytes(p)), all_b(fbc::bytes(p));
        ASSERT_TRUE(fbc::encode(p, a.data(), c.width, before.data()));
        ASSERT_TRUE(fbc::encode(p, b.data(), c.width, all_b.data()));
        const std::vector<uint16_t> old = decoded(p, before), new_whole = decoded(p, all_b);
        const bool exact = c.depth == 8 && c.level == 9;
        for (const fbc::window& w : k_windows) {
            if (!fits(w, p)) continue;
            SCOPED_TRACE(testing::Message() << "window " << w.x << "," << w.y << " " << w.w << "x" << w.h);
            std::vector<uint8_t> bytes = before;
            ASSERT_TRUE(fbc::encode(p, w, b.data() + static_cast<size_t>(w.y) * c.width + w.x, c.width, bytes.data()));
            const std::vector<uint16_t> got = decoded(p, bytes);
            // a sample's block: its pair of rows and 8 columns, or 16 in a last single row; per
            // block the samples it holds and those of them in the window
            const auto block = [&](uint32_t x, uint32_t y) {
                const uint32_t r0 = y & ~1u, cols = r0 + 1 < c.rows ? 8 : 16;
                return std::make_pair(r0, x / cols);
            };
            const auto inside = [&](uint32_t x, uint32_t y) { return x >= w.x && x < w.x + w.w && y >= w.y && y < w.y + w.h; };
            std::map<std::pair<uint32_t, uint32_t>, std::pair<int, int>> blocks;
            for (uint32_t y = 0; y < c.rows; ++y)
                for (uint32_t x = 0; x < c.width; ++x) {
                    auto& n = blocks[block(x, y)];
                    n.first += 1;
                    n.second += inside(x, y) ? 1 : 0;
                }
            const auto touched = [&](uint32_t x, uint32_t y) { return blocks[block(x, y)].second > 0; };
            const auto whole_block = [&](uint32_t x, uint32_t y) {
                const auto& n = blocks[block(x, y)];
                return n.first == n.second;
            };
            size_t outside_changed = 0, inside_wrong = 0;
            for (uint32_t y = 0; y < c.rows; ++y)
                for (uint32_t x = 0; x < c.width; ++x) {
                    const size_t i = static_cast<size_t>(y) * c.width + x;
                    if (!touched(x, y)) {
                        outside_changed += got[i] != old[i];
                    } else if (exact) {
                        inside_wrong += got[i] != (inside(x, y) ? b[i] : a[i]);
                    } else if (whole_block(x, y)) {
                        inside_wrong += got[i] != new_whole[i];
                    }
                }
            EXPECT_EQ(outside_changed, 0u);
            EXPECT_EQ(inside_wrong, 0u);
        }
    }
}

TEST(fbc_windows, windows_outside_the_plane_and_bad_layouts_are_refused_untouched) {
    const fbc::plane p = plane_of(k_planes[1]);
    std::vector<uint8_t> bytes(fbc::bytes(p), 0x5A);
    std::vector<uint16_t> s(300 * 75, 7);
    for (const fbc::window& w : {fbc::window{0, 0, 301, 1}, fbc::window{299, 0, 2, 1}, fbc::window{0, 75, 1, 1},
                                 fbc::window{0, 0, 0, 1}, fbc::window{0, 70, 8, 6}}) {
        EXPECT_FALSE(fbc::encode(p, w, s.data(), 300, bytes.data()));
        EXPECT_FALSE(fbc::decode(p, w, bytes.data(), s.data(), 300));
    }
    fbc::plane bad = p;
    bad.level = 0;
    EXPECT_FALSE(fbc::encode(bad, {0, 0, 8, 2}, s.data(), 300, bytes.data()));
    bad = p;
    bad.stride = 64;  // a pair of rows' blocks do not fit
    EXPECT_FALSE(fbc::decode(bad, {0, 0, 8, 2}, bytes.data(), s.data(), 300));
    EXPECT_EQ(bytes, std::vector<uint8_t>(fbc::bytes(p), 0x5A));
    EXPECT_EQ(s, std::vector<uint16_t>(300 * 75, 7));
}

}  // namespace
