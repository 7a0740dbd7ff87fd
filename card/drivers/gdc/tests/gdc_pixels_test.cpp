// The GDC model's stepped tile path against its plain per-pixel computation: the same bytes for
// every layout and mesh of the table (random node values, edges, offsets into the mesh), run on
// one thread and shared out in bands over helper threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gdc_bands.hpp"
#include "gdc_pixels.hpp"

namespace {

using quil::hw::gdc::core_words;

constexpr uint64_t k_base = 0x40000000ull;
// Source, mesh and output get 1 MiB each, one after the other. The output's chroma plane starts
// halfway into its part, at 0x80000.
constexpr uint64_t k_src = k_base, k_mesh = k_base + 0x100000, k_dst = k_base + 0x200000, k_size = 0x300000;

struct layout {
    const char* name;
    bool yuv420, swap, deep;
    uint32_t sw, sh, tw, th;
    uint32_t mw, mh;              // cell size
    uint32_t start_x, start_y;    // start cell
    uint32_t rem_x, rem_y;        // offset inside it
    int32_t spread;               // node values in -spread..spread (1/1024 pixel)
};

class arena {
public:
    arena() : m_mem(k_size) {}
    // There is no bounds check here; the resolver makes it for the addresses the model computes.
    uint8_t* at(uint64_t addr) { return m_mem.data() + (addr - k_base); }
    quil::hw::gdc::resolver resolver() {
        return [this](uint64_t addr, uint64_t len) -> uint8_t* {
            // The whole range has to fit, not just its start. The null answer is what the last
            // test relies on to have the tile refused.
            if (addr < k_base || addr + len > k_base + k_size) return nullptr;
            return at(addr);
        };
    }

private:
    std::vector<uint8_t> m_mem;
};

// Programs the tile of `l` with a random mesh and picture into `a`; the register snapshot.
void program(const layout& l, arena& a, uint32_t (&regs)[core_words], uint32_t seed) {
    // The generator depends on the seed alone, so calls with the same layout and seed fill several
    // arenas identically.
    std::mt19937 rng(seed);
    std::memset(regs, 0, sizeof(regs));
    const unsigned bytes = l.deep ? 2 : 1;
    // Strides are rounded up to 16 bytes because register 0xC0 holds them in that unit: 62 pixels
    // of 2 bytes are 124 and become 128.
    const uint32_t in_stride = (l.sw * bytes + 15) / 16 * 16, out_stride = (l.tw * bytes + 15) / 16 * 16;
    const uint32_t csh = l.yuv420 ? (l.sh + 1) / 2 : l.sh;
    for (uint64_t k = 0; k < uint64_t(in_stride) * (l.sh + csh); ++k) *a.at(k_src + k) = uint8_t(rng());
    // The odd bytes are the upper halves of the little-endian samples; the mask limits each sample
    // to 10 bits.
    if (l.deep)
        for (uint64_t k = 1; k < uint64_t(in_stride) * (l.sh + csh); k += 2) *a.at(k_src + k) &= 0x3;
    // The mesh has to cover the tile from its start cell on: start 3, cells of 32, offset 7 and
    // width 96 give 199 / 32 + 2, so 8 nodes across.
    const uint32_t nh = (l.start_x * l.mw + l.rem_x + l.tw) / l.mw + 2, nv = (l.start_y * l.mh + l.rem_y + l.th) / l.mh + 2;
    // A node takes 16 bytes, of which the loop fills the first 8, and rows are rounded up to four
    // nodes: 5 nodes take the 128 bytes of 8.
    const uint32_t pitch = ((nh + 3) & ~3u) * 16;
    std::uniform_int_distribution<int32_t> d(-l.spread, l.spread);
    for (uint32_t r = 0; r < nv; ++r)
        for (uint32_t c = 0; c < nh; ++c) {
            // Node values are cut to 25 bits in two's complement, so -1 is stored as 0x1FFFFFF.
            const uint32_t x = uint32_t(d(rng)) & 0x1FFFFFF, y = uint32_t(d(rng)) & 0x1FFFFFF;
            const uint64_t v = uint64_t(x) | uint64_t(y) << 32;
            std::memcpy(a.at(k_mesh + r * pitch + c * 16), &v, 8);
        }
    auto set = [&](unsigned off, uint32_t v) { regs[off / 4] = v; };
    set(0x24, (l.yuv420 ? 1u << 8 : 0u) | (l.deep ? 2u << 16 : 1u << 9) | (l.swap ? 1u << 14 : 0u));
    set(0x40, l.sw | l.sh << 16);
    set(0x44, l.tw | l.th << 16);
    set(0x48, nh | nv << 16);
    set(0x4C, l.start_x | l.start_y << 16);
    set(0x50, (l.mw - 1) | (l.mh - 1) << 16);
    set(0x64, l.rem_x | l.rem_y << 16);
    set(0x90, uint32_t(k_src >> 4));
    set(0x98, uint32_t((k_src + uint64_t(in_stride) * l.sh) >> 4));
    set(0xA0, uint32_t(k_mesh >> 4));
    set(0xB0, uint32_t(k_dst >> 4));
    set(0xB8, uint32_t((k_dst + 0x80000) >> 4));
    set(0xC0, in_stride / 16 | (out_stride / 16) << 16);
}

TEST(gdc_pixels, the_stepped_path_writes_what_the_per_pixel_computation_writes) {
    const layout table[] = {
        {"nv12 identity-ish, 32 x 32 cells", true, false, false, 256, 128, 256, 128, 32, 32, 0, 0, 0, 0, 900},
        {"nv21, large displacements past the edges", true, true, false, 192, 96, 160, 96, 32, 32, 0, 0, 0, 0, 90000},
        {"16-bit container", true, false, true, 128, 64, 128, 64, 16, 16, 0, 0, 0, 0, 20000},
        {"nv16, 64 x 24 cells", false, false, false, 256, 96, 256, 96, 64, 24, 0, 0, 0, 0, 40000},
        {"a tile inside the mesh: start cell and offset", true, false, false, 320, 240, 96, 64, 32, 32, 3, 2, 7, 5, 60000},
        {"odd cell sizes, nv21 16-bit", true, true, true, 200, 120, 200, 120, 17, 13, 1, 1, 3, 9, 150000},
        {"small cells, 16-bit nv16", false, true, true, 64, 48, 62, 46, 8, 8, 0, 0, 0, 0, 4000},
        {"four bands, odd chroma line count", true, false, false, 320, 208, 320, 207, 32, 32, 0, 0, 0, 0, 70000},
        {"three bands, 16-bit nv16, tile inside the mesh", false, true, true, 400, 160, 384, 130, 24, 20, 2, 1, 5, 3,
         30000},
    };
    quil::hw::gdc::band_pool pool(3);
    auto first_difference = [](arena& a, arena& b) {
        const uint8_t* f = a.at(k_dst);
        const uint8_t* r = b.at(k_dst);
        // The comparison covers the full 1 MiB with both planes, the padding and the space
        // between. The arenas start zeroed, so a stray write outside the tile shows up too. An
        // offset from 0x80000 on points at chroma.
        for (size_t k = 0; k < 0x100000; ++k)
            if (f[k] != r[k]) return k;
        return size_t(0x100000);
    };
    for (const auto& l : table) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            arena fast, banded, ref;
            uint32_t regs[core_words];
            program(l, fast, regs, seed);
            program(l, banded, regs, seed);
            program(l, ref, regs, seed);
            // The last flag picks the computation: false runs the stepped path, true the per-pixel
            // one that serves as reference. The middle run adds the pool to share the work out in
            // bands.
            ASSERT_TRUE(quil::hw::gdc::run_tile_on(regs, fast.resolver(), l.th, false)) << l.name;
            ASSERT_TRUE(quil::hw::gdc::run_tile_on(regs, banded.resolver(), l.th, false, &pool)) << l.name;
            ASSERT_TRUE(quil::hw::gdc::run_tile_on(regs, ref.resolver(), l.th, true)) << l.name;
            EXPECT_EQ(first_difference(fast, ref), size_t(0x100000)) << l.name << " seed " << seed << ": first differing byte";
            EXPECT_EQ(first_difference(banded, ref), size_t(0x100000))
                << l.name << " seed " << seed << ": first differing byte in bands";
        }
    }
}

TEST(gdc_pixels, a_stalled_tile_writes_only_its_first_lines) {
    const layout l{"nv12", true, false, false, 64, 32, 64, 32, 16, 16, 0, 0, 0, 0, 2000};
    arena a;
    uint32_t regs[core_words];
    program(l, a, regs, 7);
    std::memset(a.at(k_dst), 0xEE, 0x100000);
    // The tile has 32 lines and is stopped after 10, which for 4:2:0 means 5 chroma lines.
    ASSERT_TRUE(quil::hw::gdc::run_tile_on(regs, a.resolver(), 10, false));
    const uint32_t out_stride = 64;
    int luma_untouched = 0, chroma_untouched = 0;
    for (uint32_t y = 10; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) luma_untouched += *a.at(k_dst + y * out_stride + x) == 0xEE;
    for (uint32_t y = 5; y < 16; ++y)
        for (uint32_t x = 0; x < 64; ++x) chroma_untouched += *a.at(k_dst + 0x80000 + y * out_stride + x) == 0xEE;
    EXPECT_EQ(luma_untouched, 22 * 64);
    EXPECT_EQ(chroma_untouched, 11 * 64);
}

TEST(gdc_pixels, memory_outside_the_card_is_refused) {
    const layout l{"nv12", true, false, false, 64, 32, 64, 32, 16, 16, 0, 0, 0, 0, 2000};
    arena a;
    uint32_t regs[core_words];
    program(l, a, regs, 3);
    // This is the first address behind the arena, so the resolver answers null for the mesh while
    // the source and output stay reachable. Both computations have to report it.
    regs[0xA0 / 4] = uint32_t((k_base + k_size) >> 4);  // the mesh past the arena
    for (bool reference : {false, true})
        EXPECT_FALSE(quil::hw::gdc::run_tile_on(regs, a.resolver(), l.th, reference));
}

}  // namespace
