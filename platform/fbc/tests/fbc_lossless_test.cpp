// The lossless form of the compressed frame layout: every sample comes back, a tile is held as
// the layout says (its header byte below the data, its bits most significant first), windows
// change only the tiles they touch, and a damaged header or a layout it cannot hold is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quil_fbc.hpp"

namespace fbc = quil::hw::fbc;

namespace {

fbc::plane lossless(uint32_t width, uint32_t rows, uint32_t depth, uint32_t stride = 0) {
    fbc::plane p;
    p.width = width;
    p.rows = rows;
    p.depth = depth;
    p.stride = stride ? stride : (width * depth / 8 + 127) / 128 * 128;
    p.lossless = true;
    return p;
}

// Smooth areas beside noise over the whole range, every sample at most 2^depth - 1.
std::vector<uint16_t> samples(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed) {
    std::vector<uint16_t> v(size_t(w) * h);
    uint32_t r = seed * 2654435761u + 7;
    const uint32_t top = (1u << depth) - 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            r = r * 1103515245u + 12345u;
            const bool noisy = (x / 128 + y / 2 + seed) % 3 == 0;
            v[size_t(y) * w + x] = uint16_t(noisy ? (r >> 8) & top : ((x + 2 * y + seed) & 63) << (depth - 8));
        }
    return v;
}

// A plane's bytes: its header, then its data, with guard bytes on both sides.
struct buffer {
    static constexpr size_t guard = 32;
    std::vector<uint8_t> b;
    uint64_t header = 0, data = 0;
    explicit buffer(const fbc::plane& p, uint8_t fill = 0xA5)
        : b(guard + fbc::header_bytes(p) + fbc::bytes(p) + guard, fill), header(fbc::header_bytes(p)), data(fbc::bytes(p)) {}
    uint8_t* at() { return b.data() + guard + header; }  // the plane's address: its data
    bool guards_kept(uint8_t fill = 0xA5) const {
        for (size_t i = 0; i < guard; ++i)
            if (b[i] != fill || b[b.size() - 1 - i] != fill) return false;
        return true;
    }
};

std::vector<uint16_t> decoded(const fbc::plane& p, buffer& bytes) {
    std::vector<uint16_t> out(size_t(p.width) * p.rows, 0xFFFF);
    EXPECT_TRUE(fbc::decode(p, bytes.at(), out.data(), p.width));
    return out;
}

struct plane_case {
    const char* what;
    uint32_t width, rows, depth;
};
// 300 columns end in a tile of 44; 75 rows in a single row.
const plane_case k_planes[] = {
    {"8 bits, a narrow last tile and a single last row", 300, 75, 8},
    {"10 bits", 300, 75, 10},
    {"the widest row, 64 tiles", 8192, 4, 8},
    {"one row", 40, 1, 10},
};

TEST(fbc_lossless, every_sample_comes_back_whole_and_in_windows) {
    for (const plane_case& c : k_planes) {
        SCOPED_TRACE(c.what);
        const fbc::plane p = lossless(c.width, c.rows, c.depth);
        EXPECT_EQ(fbc::bytes(p), uint64_t(c.rows) * p.stride);
        EXPECT_EQ(fbc::header_bytes(p), 64u * ((c.rows + 1) / 2));
        const std::vector<uint16_t> src = samples(c.width, c.rows, c.depth, 1);
        buffer bytes(p);
        ASSERT_TRUE(fbc::encode(p, src.data(), c.width, bytes.at()));
        EXPECT_TRUE(bytes.guards_kept());
        EXPECT_EQ(decoded(p, bytes), src);
        if (c.depth == 8) {
            std::vector<uint8_t> narrow(src.size());
            ASSERT_TRUE(fbc::decode(p, bytes.at(), narrow.data(), c.width));
            EXPECT_EQ(std::vector<uint16_t>(narrow.begin(), narrow.end()), src);
        }
        for (const fbc::window& w : {fbc::window{0, 0, c.width, c.rows}, fbc::window{3, 0, c.width - 6, 1},
                                     fbc::window{c.width - 5, c.rows - 1, 5, 1}}) {
            SCOPED_TRACE(testing::Message() << "window " << w.x << "," << w.y << " " << w.w << "x" << w.h);
            std::vector<uint16_t> got(size_t(w.w) * w.h);
            ASSERT_TRUE(fbc::decode(p, w, bytes.at(), got.data(), w.w));
            for (uint32_t y = 0; y < w.h; ++y)
                for (uint32_t x = 0; x < w.w; ++x)
                    ASSERT_EQ(got[size_t(y) * w.w + x], src[size_t(w.y + y) * c.width + w.x + x]) << x << "," << y;
        }
    }
}

// One tile of 8 x 2 samples, coded and as it stands: its bytes and its header byte.
TEST(fbc_lossless, a_tile_is_held_as_the_layout_says) {
    const fbc::plane p = lossless(8, 2, 8, 16);
    {  // 10..25: one block of width 4 from base 10, distances 0..15 in row order
        std::vector<uint16_t> s;
        for (uint16_t v = 10; v < 26; ++v) s.push_back(v);
        buffer bytes(p);
        ASSERT_TRUE(fbc::encode(p, s.data(), 8, bytes.at()));
        const std::vector<uint8_t> want = {0x40, 0xA0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, 0, 0, 0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(bytes.at(), bytes.at() + 32), want);
        EXPECT_EQ(bytes.at()[-64], 1);  // coded
        for (int i = -63; i < 0; ++i) EXPECT_EQ(bytes.at()[i], 0) << i;
    }
    {  // 0 beside 255: coding would take more bits than the samples, which stand as they are
        std::vector<uint16_t> s;
        for (uint16_t i = 0; i < 16; ++i) s.push_back(uint16_t(i % 2 ? 255 : i));
        buffer bytes(p);
        ASSERT_TRUE(fbc::encode(p, s.data(), 8, bytes.at()));
        EXPECT_EQ(std::vector<uint8_t>(bytes.at(), bytes.at() + 16), std::vector<uint8_t>(s.begin(), s.end()));
        EXPECT_EQ(bytes.at()[-64], 0);
    }
}

// A window written over a plane: its own samples, every other sample as before, even in the
// tiles it crosses; over memory never written, a tile it crosses keeps zeros beside it.
TEST(fbc_lossless, a_written_window_changes_only_its_own_samples) {
    const plane_case& c = k_planes[0];
    const fbc::plane p = lossless(c.width, c.rows, c.depth);
    const std::vector<uint16_t> a = samples(c.width, c.rows, 8, 2), b = samples(c.width, c.rows, 8, 3);
    for (const fbc::window& w : {fbc::window{128, 0, 128, 64}, fbc::window{3, 1, 150, 7}, fbc::window{290, 60, 10, 15}}) {
        SCOPED_TRACE(testing::Message() << "window " << w.x << "," << w.y << " " << w.w << "x" << w.h);
        const auto inside = [&](uint32_t x, uint32_t y) { return x >= w.x && x < w.x + w.w && y >= w.y && y < w.y + w.h; };
        buffer bytes(p);
        ASSERT_TRUE(fbc::encode(p, a.data(), c.width, bytes.at()));
        ASSERT_TRUE(fbc::encode(p, w, b.data() + size_t(w.y) * c.width + w.x, c.width, bytes.at()));
        const std::vector<uint16_t> got = decoded(p, bytes);
        buffer fresh(p, 0xEE);  // every header byte not valid
        ASSERT_TRUE(fbc::encode(p, w, b.data() + size_t(w.y) * c.width + w.x, c.width, fresh.at()));
        std::vector<uint16_t> got_fresh(got.size());
        ASSERT_TRUE(fbc::decode(p, w, fresh.at(), got_fresh.data(), c.width));  // the window's tiles only
        size_t wrong = 0;
        for (uint32_t y = 0; y < c.rows; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                const size_t i = size_t(y) * c.width + x;
                wrong += got[i] != (inside(x, y) ? b[i] : a[i]);
                if (inside(x, y)) wrong += got_fresh[size_t(y - w.y) * c.width + (x - w.x)] != b[i];
            }
        EXPECT_EQ(wrong, 0u);
        // the window's tiles beside it hold zeros
        std::vector<uint16_t> row(c.width);
        const uint32_t y0 = w.y & ~1u, x0 = w.x / 128 * 128;
        ASSERT_TRUE(fbc::decode(p, fbc::window{x0, y0, std::min(128u, c.width - x0), 1}, fresh.at(), row.data(), c.width));
        for (uint32_t x = x0; x < std::min(x0 + 128, c.width); ++x) {
            if (!inside(x, y0)) {
                ASSERT_EQ(row[x - x0], 0) << x;
            }
        }
        EXPECT_TRUE(bytes.guards_kept());
        EXPECT_TRUE(fresh.guards_kept(0xEE));
    }
}

TEST(fbc_lossless, a_damaged_header_and_layouts_it_cannot_hold_are_refused) {
    const fbc::plane p = lossless(300, 8, 8);
    const std::vector<uint16_t> src = samples(300, 8, 8, 4);
    buffer bytes(p);
    ASSERT_TRUE(fbc::encode(p, src.data(), 300, bytes.at()));
    bytes.at()[-64 * 3 + 1] = 2;  // row pair 2, tile 1
    std::vector<uint16_t> out(300 * 8);
    EXPECT_FALSE(fbc::decode(p, bytes.at(), out.data(), 300));
    EXPECT_FALSE(fbc::decode(p, fbc::window{130, 4, 10, 2}, bytes.at(), out.data(), 300));
    EXPECT_TRUE(fbc::decode(p, fbc::window{0, 0, 128, 8}, bytes.at(), out.data(), 300));  // other tiles read
    struct bad {
        const char* what;
        fbc::plane p;
    };
    for (const bad& b : {bad{"a row wider than 64 tiles", lossless(8193, 2, 8, 8320)},
                         bad{"a stride below a row of 10-bit samples", lossless(128, 2, 10, 128)},
                         bad{"9 bits a sample", lossless(128, 2, 9, 256)}, bad{"no rows", lossless(128, 0, 8, 128)}}) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(fbc::bytes(b.p), 0u);
        EXPECT_EQ(fbc::header_bytes(b.p), 0u);
        std::vector<uint8_t> mem(1 << 16, 0x5A);
        EXPECT_FALSE(fbc::encode(b.p, src.data(), 128, mem.data() + 4096));
        EXPECT_EQ(mem, std::vector<uint8_t>(1 << 16, 0x5A));
    }
}

}  // namespace
