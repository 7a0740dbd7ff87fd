// libzv_ivps's VGP one-shot calls from card processes of an emulated card of their own: copies
// of card memory, conversion, blending by a global alpha and by an alpha plane, mosaics drawn in
// place, against the test's reference; bad arguments get the library's codes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "card_check.hpp"
#include "zv_ivps_api.h"
#include "zv_sys_api.h"

#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)

namespace {

constexpr int32_t k_illegal = static_cast<int32_t>(0x800D010Au);
constexpr int32_t k_null = static_cast<int32_t>(0x800D010Bu);
constexpr int G_NV12 = 3, G_RGB888 = 161;

struct block {
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    uint32_t size = 0;
    ~block() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
    bool alloc(uint32_t bytes, uint8_t fill = 0) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("vgp_1shot")) != 0 || !v) return false;
        vir = static_cast<uint8_t*>(v);
        size = bytes;
        std::memset(vir, fill, bytes);
        return true;
    }
};

bool nv12(int g) { return g == G_NV12; }
uint32_t bytes_of(int g, int w, int h) { return nv12(g) ? uint32_t(w * h * 3 / 2) : uint32_t(3 * w * h); }

ZV_VIDEO_FRAME_T frame(int g, int w, int h, uint64_t phys) {
    ZV_VIDEO_FRAME_T v{};
    v.u32Width = w;
    v.u32Height = h;
    v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(g);
    v.u32PicStride[0] = v.u32PicStride[1] = nv12(g) ? w : 3 * w;
    v.u64PhyAddr[0] = phys;
    if (nv12(g)) v.u64PhyAddr[1] = phys + uint64_t(w) * h;
    return v;
}

void pattern(block& b, int row) {
    for (uint32_t k = 0; k < b.size; k++) b.vir[k] = uint8_t((k % row) * 3 + (k / row) * 5 + (k >> 9));
}

int clamp8(int v) { return std::min(255, std::max(0, v)); }
int sext(int v) { return (v & 0x400) ? v - 0x800 : v; }
int blend(int l, int d, int a) { return (l * a + d * (255 - a) + 127) / 255; }

class zv_vgp_oneshot : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() { start_platform(options{}); }
};

TEST_F(zv_vgp_oneshot, copies_move_the_bytes) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        for (uint32_t size : {4096u, 64u, 3u * 8192u + 640u}) {
            block src, dst;
            CARD_CHECK(src.alloc(size) && dst.alloc(size, 0x5A));
            pattern(src, 61);
            CARD_CHECK_EQ(ZV_IVPS_CmmCopyVgp(src.phy, dst.phy, size), 0);
            CARD_CHECK(std::memcmp(src.vir, dst.vir, size) == 0);
        }
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVgp(0, 64, 64), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVgp(64, 128, 100), k_illegal);
        return 0;
    });
}

// NV12 to RGB888 by the engine's YUV-to-RGB matrix (chroma replicated, (sum + 128) >> 8).
TEST_F(zv_vgp_oneshot, conversion_to_rgb888_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        block in, out;
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && out.alloc(bytes_of(G_RGB888, W, H)));
        pattern(in, W);
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d = frame(G_RGB888, W, H, out.phy);
        CARD_CHECK_EQ(ZV_IVPS_CscVgp(&s, &d), 0);
        const int m[9] = {0x100, 0, 0x167, 0x100, 0x7a8, 0x749, 0x100, 0x1c6, 0};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* c = in.vir + W * H + (y / 2) * W + (x & ~1);
                const int Y = in.vir[y * W + x], U = c[0] - 128, V = c[1] - 128;
                for (int r = 0; r < 3; ++r) {
                    int want = clamp8((sext(m[3 * r]) * Y + sext(m[3 * r + 1]) * U + sext(m[3 * r + 2]) * V + 128) >> 8);
                    CARD_CHECK_EQ(int(out.vir[(y * W + x) * 3 + r]), want);
                }
            }
        return 0;
    });
}

// An NV12 overlay blended at (8, 4) by a global alpha and by an alpha plane into the
// destination; the source is left as it was.
TEST_F(zv_vgp_oneshot, blending_by_alpha_and_by_alpha_plane_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32, OW = 16, OH = 8, X = 8, Y = 4;
        block in, ov, plane;
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && ov.alloc(bytes_of(G_NV12, OW, OH)) && plane.alloc(OW * OH));
        pattern(in, W);
        for (uint32_t k = 0; k < ov.size; ++k) ov.vir[k] = uint8_t(255 - k);
        for (uint32_t k = 0; k < plane.size; ++k) plane.vir[k] = uint8_t(k * 2);
        const std::vector<uint8_t> before(in.vir, in.vir + in.size);
        for (int mode = 0; mode < 2; ++mode) {
            block out;
            CARD_CHECK(out.alloc(bytes_of(G_NV12, W, H), 0x77));
            ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), o = frame(G_NV12, OW, OH, ov.phy), d = frame(G_NV12, W, H, out.phy);
            ZV_IVPS_POINT_T at{};
            at.nX = X, at.nY = Y;
            if (mode == 0) {
                CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingVgp(&s, &o, at, 100, &d), 0);
            } else {
                ZV_IVPS_ALPHA_LUT_T lut{};
                lut.bAlphaEnable = ZV_TRUE, lut.u64PhyAddr = plane.phy;
                CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV2Vgp(&s, &o, at, &lut, &d), 0);
            }
            CARD_CHECK(std::equal(before.begin(), before.end(), in.vir));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool inside = x >= X && x < X + OW && y >= Y && y < Y + OH;
                    const int a = !inside ? 0 : mode == 0 ? 100 : plane.vir[(y - Y) * OW + (x - X)];
                    const int want = inside ? blend(ov.vir[(y - Y) * OW + (x - X)], in.vir[y * W + x], a) : in.vir[y * W + x];
                    CARD_CHECK_EQ(int(out.vir[y * W + x]), want);
                }
        }
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), o = frame(G_NV12, OW, OH, ov.phy), d = frame(G_NV12, W, H, in.phy);
        ZV_IVPS_POINT_T far{};
        far.nX = W - 4;
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingVgp(&s, &o, far, 255, &d), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV2Vgp(&s, &o, far, nullptr, &d), k_null);
        return 0;
    });
}

// Two mosaics drawn in place: every 4x4 (8x8) block takes its top-left sample.
TEST_F(zv_vgp_oneshot, mosaics_are_drawn_in_place) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        block pic;
        CARD_CHECK(pic.alloc(bytes_of(G_RGB888, W, H)));
        pattern(pic, 3 * W);
        std::vector<uint8_t> want(pic.vir, pic.vir + pic.size);
        ZV_IVPS_RGN_MOSAIC_T m[2] = {};
        m[0].tRect = ZV_IVPS_RECT_T{4, 4, 16, 8};
        m[0].eBklSize = ZV_IVPS_MOSAIC_BLK_SIZE_4;
        m[1].tRect = ZV_IVPS_RECT_T{32, 8, 24, 16};
        m[1].eBklSize = ZV_IVPS_MOSAIC_BLK_SIZE_8;
        for (const auto& r : m) {
            const int b = 2 << r.eBklSize;
            for (int by = r.tRect.nY; by < r.tRect.nY + r.tRect.nH; by += b)
                for (int bx = r.tRect.nX; bx < r.tRect.nX + r.tRect.nW; bx += b)
                    for (int y = by; y < std::min(by + b, r.tRect.nY + int(r.tRect.nH)); ++y)
                        for (int x = bx; x < std::min(bx + b, r.tRect.nX + int(r.tRect.nW)); ++x)
                            for (int c = 0; c < 3; ++c) want[(y * W + x) * 3 + c] = want[(by * W + bx) * 3 + c];
        }
        ZV_VIDEO_FRAME_T f = frame(G_RGB888, W, H, pic.phy);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVgp(&f, m, 2), 0);
        CARD_CHECK(std::equal(want.begin(), want.end(), pic.vir));
        m[1].tRect.nX = W - 8;  // past the right edge
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVgp(&f, m, 2), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVgp(&f, m, 0), k_illegal);
        return 0;
    });
}

}  // namespace
