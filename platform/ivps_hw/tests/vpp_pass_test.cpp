// The VPP model's pass on registers the test programs itself, over memory of its own: the
// down-scaler's taps against the test's reference (taps that sum to 128, and taps whose sums
// pass the 16-bit bound and saturate), and the same bytes whether a pass's rows are shared out
// over helper threads or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gdc_bands.hpp"
#include "quil_ivps_hw.hpp"
#include "vpp_pass.hpp"

namespace {

using quil::hw::vpp::reg_size;

constexpr uint64_t k_base = 0x40000000;
constexpr uint32_t k_y_only = 0x10, k_nv12 = 0x0A;
using taps = std::vector<std::vector<int>>;  // 8 phases of 5 taps

// Card memory of the test: one buffer from k_base.
struct memory_of_test {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t{16} << 20);
    quil::hw::vpp::memory view() {
        return [this](uint64_t a, uint64_t n) -> uint8_t* {
            return a >= k_base && a - k_base + n <= bytes.size() ? bytes.data() + (a - k_base) : nullptr;
        };
    }
    uint8_t* at(uint64_t a) { return bytes.data() + (a - k_base); }
};

// A pass of down-scaler 0 from a w x h picture of format `f` at `in` to ow x oh at `out` (the
// same format, strides equal to the widths, chroma after luma), `t` on both axes.
std::vector<uint32_t> down_job(uint32_t f, int w, int h, int ow, int oh, uint64_t in, uint64_t out, const taps& t,
                               uint32_t window) {
    std::vector<uint32_t> r(reg_size / 4);
    auto set = [&](uint32_t off, uint32_t v) { r[off / 4] = v; };
    auto plane = [&](uint32_t hi, uint32_t lo, uint64_t addr, int stride) {
        set(hi, static_cast<uint32_t>(stride) << 16 | static_cast<uint32_t>(addr >> 32));
        set(lo, static_cast<uint32_t>(addr));
    };
    set(0x08, static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
    set(0x54, f << 8);
    plane(0x58, 0x5C, in, w);
    plane(0x68, 0x6C, in + static_cast<uint64_t>(w) * h, w);
    set(0x3C4, 1);
    set(0x3C8, static_cast<uint32_t>(oh) << 16 | static_cast<uint32_t>(ow));
    set(0x3CC, static_cast<uint32_t>(h * 1024 / oh) << 16 | static_cast<uint32_t>(w * 1024 / ow));
    set(0x7D0, window);
    set(0x7D4, window);
    for (uint32_t ph = 0; ph < 8; ph++)
        for (uint32_t k = 0; k < 5; k++) {
            const auto v = static_cast<uint32_t>(t[ph][k]);
            set(0x3D0 + 0x80 * ph + 4 * k, v << 8 | v);
        }
    set(0x1D74, f << 8);
    plane(0x1D78, 0x1D7C, out, ow);
    plane(0x1D84, 0x1D88, out + static_cast<uint64_t>(ow) * oh, ow);
    return r;
}

// The test's reference of one axis: sample o from floor(pos) (- 1 with window 3) over five
// taps of pos's eighth phase, pos = (o + 1/2) step - 1/2 in 1/1024, edges repeated.
std::vector<int> ref_axis(const std::vector<int>& in, int n, int lines, int out, bool across, const taps& t,
                          uint32_t window) {
    const int64_t step = static_cast<int64_t>(n) * 1024 / out;
    std::vector<int> res(static_cast<size_t>(out) * lines);
    for (int l = 0; l < lines; l++)
        for (int o = 0; o < out; o++) {
            const int64_t pos = std::max<int64_t>(0, (2 * o + 1) * step / 2 - 512);
            const int i0 = static_cast<int>(pos >> 10) - (window == 3 ? 1 : 0);
            const int ph = static_cast<int>((pos & 1023) * 8 >> 10);
            int s = 0;
            for (int k = 0; k < 5; k++) {
                const int i = std::clamp(i0 + k, 0, n - 1);
                s += t[ph][k] * in[across ? static_cast<size_t>(l) * n + i : static_cast<size_t>(i) * lines + l];
            }
            res[across ? static_cast<size_t>(l) * out + o : static_cast<size_t>(o) * lines + l] =
                std::min((s + 64) >> 7, 255);
        }
    return res;
}

TEST(vpp_pass, down_scaling_taps_match_the_reference) {
    const taps smooth = {{0, 0, 128, 0, 0},  {0, 14, 100, 14, 0}, {0, 26, 76, 26, 0}, {0, 35, 58, 35, 0},
                         {0, 40, 48, 40, 0}, {0, 44, 40, 44, 0},  {0, 48, 32, 48, 0}, {0, 52, 24, 52, 0}};
    taps heavy(8, std::vector<int>{60, 120, 255, 90, 40});  // sums of 565: past 16 bits, saturating
    for (int ph = 0; ph < 8; ph++) heavy[ph][ph % 5] = 10 * ph;
    struct job {
        const char* name;
        int w, h, ow, oh;
        const taps& t;
        uint32_t window;
    } jobs[] = {
        {"taps of 128, window 1", 333, 200, 128, 77, smooth, 1},
        {"taps of 128, window 3", 333, 200, 200, 150, smooth, 3},
        {"taps past the 16-bit bound", 333, 200, 128, 77, heavy, 1},
        {"taps past the 16-bit bound, window 3", 640, 64, 100, 63, heavy, 3},
    };
    for (const job& j : jobs) {
        SCOPED_TRACE(j.name);
        memory_of_test m;
        const uint64_t in = k_base, out = k_base + (size_t{8} << 20);
        std::vector<int> pic(static_cast<size_t>(j.w) * j.h);
        for (int y = 0; y < j.h; y++)
            for (int x = 0; x < j.w; x++) {
                const int v = (x * 7 + y * 13 + (x * y) % 23) & 0xFF;  // edges and ramps
                pic[static_cast<size_t>(y) * j.w + x] = v;
                m.at(in)[static_cast<size_t>(y) * j.w + x] = static_cast<uint8_t>(v);
            }
        const auto r = down_job(k_y_only, j.w, j.h, j.ow, j.oh, in, out, j.t, j.window);
        ASSERT_TRUE(quil::hw::vpp::run_pass(r.data(), m.view()));
        const auto across = ref_axis(pic, j.w, j.h, j.ow, true, j.t, j.window);
        const auto want = ref_axis(across, j.h, j.ow, j.oh, false, j.t, j.window);
        size_t bad = 0;
        for (size_t k = 0; k < want.size(); k++) bad += m.at(out)[k] != want[k];
        EXPECT_EQ(bad, 0u) << "of " << want.size();
    }
}

// Rows shared out in bands (band borders inside replicated chroma rows) give the bytes of one
// thread, also when output rows overlap (an odd width's chroma rows are a byte longer than the
// stride here).
TEST(vpp_pass, bands_over_helper_threads_write_the_bytes_of_one_thread) {
    const taps smooth(8, std::vector<int>{8, 30, 52, 30, 8});
    quil::hw::gdc::band_pool helpers(3);
    struct job {
        const char* name;
        uint32_t f;
        int w, h, ow, oh;
    } jobs[] = {
        {"Y only", k_y_only, 1000, 602, 640, 401},
        {"NV12, odd output with overlapping chroma rows", k_nv12, 1000, 602, 641, 301},
        {"NV12, even output", k_nv12, 1000, 602, 640, 301},
    };
    for (const job& j : jobs) {
        SCOPED_TRACE(j.name);
        const size_t in_bytes = static_cast<size_t>(j.w) * j.h * (j.f == k_nv12 ? 3 : 2) / 2;
        const size_t out_bytes = static_cast<size_t>(j.ow) * j.oh * (j.f == k_nv12 ? 3 : 2) / 2;
        std::vector<uint8_t> got[2];
        for (int banded = 0; banded < 2; banded++) {
            memory_of_test m;
            const uint64_t in = k_base, out = k_base + (size_t{8} << 20);
            for (size_t k = 0; k < in_bytes; k++) m.at(in)[k] = static_cast<uint8_t>((k * 31 + k / 997) & 0xFF);
            const auto r = down_job(j.f, j.w, j.h, j.ow, j.oh, in, out, smooth, 1);
            ASSERT_TRUE(quil::hw::vpp::run_pass(r.data(), m.view(), banded ? &helpers : nullptr));
            got[banded].assign(m.at(out), m.at(out) + out_bytes);
        }
        size_t bad = 0, first = 0;
        for (size_t k = 0; k < out_bytes; k++)
            if (got[0][k] != got[1][k] && !bad++) first = k;
        EXPECT_EQ(bad, 0u) << "of " << out_bytes << ", the first at " << first;
    }
}

}  // namespace
