// quil_ivps_selftest mode "vgp": blending, conversion, scaling, copy and in-place mosaic jobs of
// the VGP on pattern frames in card memory, each output compared with the program's own
// reference (the engine's pixel rules).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zv_ivps_api.h"
#include "selftest_support.hpp"
#include "zv_sys_api.h"

namespace {

// Runs VGP jobs through library calls and compares their outputs with a reference that repeats the
// integer arithmetic, rounding included, so no tolerance is allowed. run_vgp fills one NV12 input
// that four of the tests read, while mosaic makes its own RGB picture because its job overwrites
// it. Mismatches inside a test are summed first and reported as one failure in this counter.
int g_diff = 0;

#define VGP_CHECK(...) SELFTEST_CHECK(g_diff, __VA_ARGS__)

using selftest::frame;
using selftest::G_NV12;
using selftest::G_RGB888;
using selftest::pattern;
constexpr int W = 64, H = 32;

struct block : selftest::card_block {
    block() : card_block("vgp_selftest") {}
};

int clamp8(int v) { return std::min(255, std::max(0, v)); }
// Reads an 11-bit two's complement value: 0x7a8 is 1960 - 2048 = -88, while 0x167 stays 359. The
// argument must lie in 0 to 0x7ff.
int sext(int v) { return (v & 0x400) ? v - 0x800 : v; }

void blending(const block& in) {
    block ov, out;
    VGP_CHECK(ov.alloc(16 * 8 * 3 / 2, 0) && out.alloc(W * H * 3 / 2, 0), "memory");
    for (uint32_t k = 0; k < ov.size; ++k) ov.vir[k] = uint8_t(255 - k);
    ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), o = frame(G_NV12, 16, 8, ov.phy), d = frame(G_NV12, W, H, out.phy);
    ZV_IVPS_POINT_T at{};
    at.nX = 10, at.nY = 6;
    int32_t rc = ZV_IVPS_AlphaBlendingVgp(&s, &o, at, 128, &d);
    VGP_CHECK(rc == 0, "blending: %#x", rc);
    if (rc) return;
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 10 && x < 26 && y >= 6 && y < 14;
            const int base = in.vir[y * W + x];
            // The overlay is NV12 here, so its luma enters directly. At (10, 6) overlay 255 and
            // base 20 give 35307 / 255 = 138.
            const int want = inside ? (ov.vir[(y - 6) * 16 + (x - 10)] * 128 + base * 127 + 127) / 255 : base;
            bad += out.vir[y * W + x] != want;
        }
    VGP_CHECK(bad == 0, "blending: %d luma samples differ", bad);
}

void conversion(const block& in) {
    block out;
    VGP_CHECK(out.alloc(W * H * 3, 0), "memory");
    ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d = frame(G_RGB888, W, H, out.phy);
    int32_t rc = ZV_IVPS_CscVgp(&s, &d);
    VGP_CHECK(rc == 0, "conversion: %#x", rc);
    if (rc) return;
    // Rows are red, green and blue; columns are Y, U and V, in 1/256 and 11-bit form. After sext
    // these are the same factors as in the TDP conversion test.
    const int m[9] = {0x100, 0, 0x167, 0x100, 0x7a8, 0x749, 0x100, 0x1c6, 0};
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* c = in.vir + W * H + (y / 2) * W + (x & ~1);
            const int Y = in.vir[y * W + x], U = c[0] - 128, V = c[1] - 128;
            for (int r = 0; r < 3; ++r) {
                // The 128 rounds before the shift, and clamping comes last because strong chroma
                // can push the sum below 0 or above 255.
                int want = clamp8((sext(m[3 * r]) * Y + sext(m[3 * r + 1]) * U + sext(m[3 * r + 2]) * V + 128) >> 8);
                bad += out.vir[(y * W + x) * 3 + r] != want;
            }
        }
    VGP_CHECK(bad == 0, "conversion: %d samples differ", bad);
}

// Half size: the down-scaler at step 2048 (level 0: taps 32 on four samples from 2o - 1, edges
// repeated, (sum + 64) >> 7 per axis, horizontal first).
void scaling(const block& in) {
    block out;
    VGP_CHECK(out.alloc(W / 2 * H / 2 * 3 / 2, 0), "memory");
    ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d = frame(G_NV12, W / 2, H / 2, out.phy);
    int32_t rc = ZV_IVPS_CropResizeVgp(&s, &d, nullptr);
    VGP_CHECK(rc == 0, "scaling: %#x", rc);
    if (rc) return;
    int bad = 0;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
            // Repeats the edge samples: output column 0 reads input columns 0, 0, 1, 2, and column
            // 31 reads 61, 62, 63, 63.
            auto clip = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
            auto row = [&](int yy) {
                int sum = 0;
                for (int k = -1; k < 3; ++k) sum += 32 * in.vir[yy * W + clip(2 * x + k, W)];
                // Four taps of 32 add up to 128, so a flat area keeps its value. Each row is
                // rounded here, before the vertical pass; rounding only once at the end could give
                // other results. In row 0, output column 0 sums to 672 and gives 736 >> 7 = 5.
                return (sum + 64) >> 7;
            };
            int sum = 0;
            for (int k = -1; k < 3; ++k) sum += 32 * row(clip(2 * y + k, H));
            bad += out.vir[y * (W / 2) + x] != ((sum + 64) >> 7);
        }
    VGP_CHECK(bad == 0, "scaling: %d luma samples differ", bad);
}

void copy(const block& in) {
    block out;
    VGP_CHECK(out.alloc(in.size, 0), "memory");
    int32_t rc = ZV_IVPS_CmmCopyVgp(in.phy, out.phy, in.size);
    VGP_CHECK(rc == 0, "copy: %#x", rc);
    VGP_CHECK(rc || std::memcmp(in.vir, out.vir, in.size) == 0, "copy: bytes differ");
}

void mosaic() {
    block pic;
    VGP_CHECK(pic.alloc(W * H * 3, 0), "memory");
    for (uint32_t k = 0; k < pic.size; ++k) pic.vir[k] = pattern(k);
    // Taken before the job runs, since the job replaces the picture in place.
    std::vector<uint8_t> want(pic.vir, pic.vir + pic.size);
    for (int y = 8; y < 24; ++y)
        for (int x = 16; x < 48; ++x)
            for (int c = 0; c < 3; ++c) want[(y * W + x) * 3 + c] = want[((y & ~7) * W + (x & ~7)) * 3 + c];
    ZV_IVPS_RGN_MOSAIC_T m{};
    // The rectangle is x, y, width and height, matching the loops above: columns 16 to 47 and rows
    // 8 to 23. Its edges lie on multiples of 8, so it holds whole squares only.
    m.tRect = ZV_IVPS_RECT_T{16, 8, 32, 16};
    m.eBklSize = ZV_IVPS_MOSAIC_BLK_SIZE_8;
    ZV_VIDEO_FRAME_T f = frame(G_RGB888, W, H, pic.phy);
    int32_t rc = ZV_IVPS_DrawMosaicVgp(&f, &m, 1);
    VGP_CHECK(rc == 0, "mosaic: %#x", rc);
    VGP_CHECK(rc || std::equal(want.begin(), want.end(), pic.vir), "mosaic: samples differ");
}

}  // namespace

// The number of differences (0: every job matched its reference); *differences the same.
int run_vgp(int* differences) {
    g_diff = 0;
    if (ZV_SYS_Init() != 0) {
        std::fprintf(stderr, "FAIL: system init\n");
        *differences = 1;
        return 1;
    }
    block in;
    VGP_CHECK(in.alloc(W * H * 3 / 2, 0), "input memory");
    for (uint32_t k = 0; k < in.size; ++k) in.vir[k] = pattern(k);
    blending(in);
    conversion(in);
    scaling(in);
    copy(in);
    mosaic();
    ZV_SYS_Deinit();
    *differences = g_diff;
    return g_diff ? 1 : 0;
}
