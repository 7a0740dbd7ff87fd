// libzv_ivps's TDP one-shot calls from card processes of an emulated card of their own:
// rotations x mirror x flip on NV12 and RGB888, conversion, crop-resize (one output and one per
// box), blending and copies of card memory, against the test's reference; bad arguments get the library's codes.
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
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("tdp_1shot")) != 0 || !v) return false;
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

// One channel of a picture as a plane: luma, U, V of NV12 or byte c of RGB888.
struct plane {
    int w, h;
    std::vector<uint8_t> v;
    uint8_t at(int x, int y) const { return v[size_t(y) * w + x]; }
};
plane channel(const uint8_t* p, int g, int w, int h, int c) {
    plane r{(nv12(g) && c) ? w / 2 : w, (nv12(g) && c) ? h / 2 : h, {}};
    r.v.resize(size_t(r.w) * r.h);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            r.v[size_t(y) * r.w + x] = !nv12(g) ? p[size_t(y) * 3 * w + 3 * x + c]
                                       : c == 0  ? p[size_t(y) * w + x]
                                                 : p[size_t(w) * h + size_t(y) * w + 2 * x + (c - 1)];
    return r;
}
// Rotation r quarter turns clockwise after which mirror and flip apply.
plane orient(const plane& in, int rot, bool mirror, bool flip) {
    plane out{(rot & 1) ? in.h : in.w, (rot & 1) ? in.w : in.h, {}};
    out.v.resize(size_t(out.w) * out.h);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            int a = mirror ? out.w - 1 - x : x, b = flip ? out.h - 1 - y : y;
            int sx = rot == 0 ? a : rot == 1 ? b : rot == 2 ? in.w - 1 - a : in.w - 1 - b;
            int sy = rot == 0 ? b : rot == 1 ? in.h - 1 - a : rot == 2 ? in.h - 1 - b : a;
            out.v[size_t(y) * out.w + x] = in.at(sx, sy);
        }
    return out;
}
uint8_t clamp8(int v) { return uint8_t(std::min(255, std::max(0, v))); }

class zv_tdp_oneshot : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() { start_platform(options{}); }
};

TEST_F(zv_tdp_oneshot, rotations_mirror_and_flip_are_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        for (int g : {G_NV12, G_RGB888}) {
            block in;
            CARD_CHECK(in.alloc(bytes_of(g, W, H)));
            pattern(in, nv12(g) ? W : 3 * W);
            for (int rot = 0; rot < 4; ++rot)
                for (int mode = 0; mode < 4; ++mode) {
                    const bool flip = mode & 1, mirror = mode & 2;
                    const int ow = (rot & 1) ? H : W, oh = (rot & 1) ? W : H;
                    block out;
                    CARD_CHECK(out.alloc(bytes_of(g, ow, oh), 0xAA));
                    ZV_VIDEO_FRAME_T s = frame(g, W, H, in.phy), d = frame(g, ow, oh, out.phy);
                    s.u64SeqNum = 40 + rot;
                    CARD_CHECK_EQ(ZV_IVPS_FlipAndRotationTdp(&s, static_cast<ZV_IVPS_CHN_FLIP_MODE_E>(mode),
                                                             static_cast<ZV_IVPS_ROTATION_E>(rot), &d),
                                  0);
                    CARD_CHECK_EQ(d.u32Width, uint32_t(ow));
                    CARD_CHECK_EQ(d.u64SeqNum, uint64_t(40 + rot));
                    for (int c = 0; c < 3; ++c) {
                        plane want = orient(channel(in.vir, g, W, H, c), rot, mirror, flip);
                        plane got = channel(out.vir, g, ow, oh, c);
                        if (got.v != want.v) {
                            std::fprintf(stderr, "format %d rot %d mode %d channel %d differs\n", g, rot, mode, c);
                            return 1;
                        }
                    }
                }
        }
        return 0;
    });
}

TEST_F(zv_tdp_oneshot, conversion_crop_resize_and_copy_are_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        block in, rgb, half, src, dst;
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && rgb.alloc(bytes_of(G_RGB888, W, H)) &&
                   half.alloc(bytes_of(G_NV12, W / 2, H / 2), 0xAA));
        pattern(in, W);
        // NV12 to RGB888 at one size
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d = frame(G_RGB888, W, H, rgb.phy);
        CARD_CHECK_EQ(ZV_IVPS_CscTdp(&s, &d), 0);
        plane Y = channel(in.vir, G_NV12, W, H, 0), U = channel(in.vir, G_NV12, W, H, 1), V = channel(in.vir, G_NV12, W, H, 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int yy = Y.at(x, y), uu = U.at(x / 2, y / 2) - 128, vv = V.at(x / 2, y / 2) - 128;
                uint8_t want[3] = {clamp8((256 * yy + 359 * vv + 128) >> 8),
                                   clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8), clamp8((256 * yy + 454 * uu + 128) >> 8)};
                if (std::memcmp(rgb.vir + size_t(y) * 3 * W + 3 * x, want, 3) != 0) {
                    std::fprintf(stderr, "csc pixel %d,%d differs\n", x, y);
                    return 1;
                }
            }
        // a 32 x 16 crop at (16, 8) copied at its size: the source's own bytes
        ZV_VIDEO_FRAME_T c = frame(G_NV12, W, H, in.phy), h = frame(G_NV12, W / 2, H / 2, half.phy);
        c.s16CropX = 16, c.s16CropY = 8, c.s16CropWidth = 32, c.s16CropHeight = 16;
        ZV_IVPS_ASPECT_RATIO_T ar{};
        CARD_CHECK_EQ(ZV_IVPS_CropResizeTdp(&c, &h, &ar), 0);
        for (int y = 0; y < 16; ++y)
            CARD_CHECK(std::memcmp(half.vir + y * 32, in.vir + (8 + y) * W + 16, 32) == 0);
        for (int y = 0; y < 8; ++y)
            CARD_CHECK(std::memcmp(half.vir + 32 * 16 + y * 32, in.vir + W * H + (4 + y) * W + 16, 32) == 0);
        // a copy of card memory: 4:2:2 pictures of 1024-byte rows and a two-row rest
        const uint32_t n = 5 * 4096 + 64 * 3;
        CARD_CHECK(src.alloc(n) && dst.alloc(n));
        pattern(src, 251);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyTdp(src.phy, dst.phy, n), 0);
        CARD_CHECK(std::memcmp(src.vir, dst.vir, n) == 0);
        return 0;
    });
}

// Three boxes of one frame in one job: two NV12 boxes at their own size are the source's bytes,
// one RGB888 box is the conversion of its pixels; the frame's own crop is not applied.
TEST_F(zv_tdp_oneshot, crop_resize_of_several_boxes_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        struct box_case {
            ZV_IVPS_RECT_T box;
            int g;
        } cases[] = {{{16, 8, 32, 16}, G_NV12}, {{0, 16, 16, 16}, G_NV12}, {{32, 0, 32, 32}, G_RGB888}};
        block in, out[3];
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)));
        pattern(in, W);
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d[3];
        s.s16CropX = 2, s.s16CropY = 2, s.s16CropWidth = 8, s.s16CropHeight = 8;
        s.u64SeqNum = 77;
        ZV_VIDEO_FRAME_T* dp[3];
        ZV_IVPS_RECT_T boxes[3];
        for (int i = 0; i < 3; ++i) {
            const ZV_IVPS_RECT_T& b = cases[i].box;
            CARD_CHECK(out[i].alloc(bytes_of(cases[i].g, b.nW, b.nH), 0xAA));
            d[i] = frame(cases[i].g, b.nW, b.nH, out[i].phy);
            dp[i] = &d[i];
            boxes[i] = b;
        }
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV2Tdp(&s, boxes, 3, dp, nullptr), 0);
        plane Y = channel(in.vir, G_NV12, W, H, 0), U = channel(in.vir, G_NV12, W, H, 1), V = channel(in.vir, G_NV12, W, H, 2);
        for (int i = 0; i < 3; ++i) {
            const ZV_IVPS_RECT_T& b = cases[i].box;
            CARD_CHECK_EQ(d[i].u64SeqNum, 77u);
            for (int c = 0; c < 3; ++c) {
                plane got = channel(out[i].vir, cases[i].g, b.nW, b.nH, c);
                for (int y = 0; y < got.h; ++y)
                    for (int x = 0; x < got.w; ++x) {
                        int want;
                        if (nv12(cases[i].g)) {
                            want = c == 0 ? Y.at(b.nX + x, b.nY + y)
                                          : (c == 1 ? U : V).at(b.nX / 2 + x, b.nY / 2 + y);
                        } else {
                            const int px = b.nX + x, py = b.nY + y, yy = Y.at(px, py);
                            const int uu = U.at(px / 2, py / 2) - 128, vv = V.at(px / 2, py / 2) - 128;
                            want = c == 0   ? clamp8((256 * yy + 359 * vv + 128) >> 8)
                                   : c == 1 ? clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8)
                                            : clamp8((256 * yy + 454 * uu + 128) >> 8);
                        }
                        if (got.at(x, y) != want) {
                            std::fprintf(stderr, "box %d channel %d pixel %d,%d: %d, want %d\n", i, c, x, y,
                                         got.at(x, y), want);
                            return 1;
                        }
                    }
            }
        }
        return 0;
    });
}

// An RGB888 overlay blended into an NV12 source, into a second picture: luma and chroma against
// the reference for an opaque and a half-transparent overlay, the source untouched.
TEST_F(zv_tdp_oneshot, alpha_blending_into_a_destination_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32, OW = 16, OH = 8, X = 8, Y = 12;
        block in, ov;
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && ov.alloc(bytes_of(G_RGB888, OW, OH)));
        pattern(in, W);
        for (uint32_t k = 0; k < ov.size; k++) ov.vir[k] = uint8_t(255 - k * 7);
        const std::vector<uint8_t> before(in.vir, in.vir + in.size);
        auto blend = [](int a, int b, int al) { return (a * al + b * (255 - al) + 127) / 255; };
        auto y_of = [](const uint8_t* p) { return clamp8((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8); };
        auto u_of = [](const uint8_t* p) { return clamp8(((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128); };
        auto v_of = [](const uint8_t* p) { return clamp8(((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128); };
        for (int alpha : {255, 128}) {
            block out;
            CARD_CHECK(out.alloc(bytes_of(G_NV12, W, H), 0xAA));
            ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), o = frame(G_RGB888, OW, OH, ov.phy),
                             d = frame(G_NV12, W, H, out.phy);
            ZV_IVPS_POINT_T at{};
            at.nX = X, at.nY = Y;
            CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingTdp(&s, &o, at, uint8_t(alpha), &d), 0);
            auto over = [&](int x, int y) { return x >= X && x < X + OW && y >= Y && y < Y + OH; };
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int want = before[size_t(y) * W + x];
                    if (over(x, y)) want = blend(y_of(ov.vir + size_t(y - Y) * 3 * OW + 3 * (x - X)), want, alpha);
                    if (out.vir[size_t(y) * W + x] != want) {
                        std::fprintf(stderr, "alpha %d luma %d,%d: %d, want %d\n", alpha, x, y, out.vir[y * W + x], want);
                        return 1;
                    }
                }
            for (int y = 0; y < H / 2; ++y)
                for (int x = 0; x < W / 2; ++x)
                    for (int c = 0; c < 2; ++c) {
                        const size_t k = size_t(W) * H + size_t(y) * W + 2 * x + c;
                        int want = before[k];
                        if (over(2 * x, 2 * y)) {
                            const uint8_t* p = ov.vir + size_t(2 * y - Y) * 3 * OW + 3 * (2 * x - X);
                            want = blend(c ? v_of(p) : u_of(p), want, alpha);
                        }
                        if (out.vir[k] != want) {
                            std::fprintf(stderr, "alpha %d chroma %d %d,%d: %d, want %d\n", alpha, c, x, y, out.vir[k], want);
                            return 1;
                        }
                    }
        }
        CARD_CHECK(std::memcmp(in.vir, before.data(), in.size) == 0);
        return 0;
    });
}

TEST_F(zv_tdp_oneshot, bad_arguments_get_the_library_codes) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block in, out;
        CARD_CHECK(in.alloc(bytes_of(G_NV12, 64, 32)) && out.alloc(bytes_of(G_NV12, 64, 32), 0x55));
        ZV_VIDEO_FRAME_T s = frame(G_NV12, 64, 32, in.phy), d = frame(G_NV12, 64, 32, out.phy);
        CARD_CHECK_EQ(ZV_IVPS_CscTdp(nullptr, &d), k_null);
        CARD_CHECK_EQ(ZV_IVPS_FlipAndRotationTdp(&s, ZV_IVPS_CHN_FLIP_BUTT, ZV_IVPS_ROTATION_0, &d), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyTdp(in.phy, out.phy, 96), k_illegal);
        ZV_VIDEO_FRAME_T tiny = frame(G_NV12, 1, 32, out.phy);
        CARD_CHECK_EQ(ZV_IVPS_CropResizeTdp(&s, &tiny, nullptr), k_illegal);  // beyond 32 times
        ZV_VIDEO_FRAME_T* dl[2] = {&d, nullptr};
        const ZV_IVPS_RECT_T inside{0, 0, 32, 16}, past{40, 0, 32, 16}, empty{0, 0, 0, 16};
        struct v2_case {
            ZV_IVPS_RECT_T box;
            uint32_t num;
            int32_t rc;
        } v2[] = {{inside, 0, k_illegal}, {inside, 69, k_illegal}, {past, 1, k_illegal},
                  {empty, 1, k_illegal}, {inside, 2, k_null}};
        for (const v2_case& c : v2) {
            ZV_IVPS_RECT_T boxes[2] = {c.box, inside};
            CARD_CHECK_EQ(ZV_IVPS_CropResizeV2Tdp(&s, boxes, c.num, dl, nullptr), c.rc);
        }
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV2Tdp(&s, nullptr, 1, dl, nullptr), k_null);
        ZV_VIDEO_FRAME_T ovl = frame(G_RGB888, 16, 16, in.phy);
        ZV_IVPS_POINT_T at{};
        at.nX = 56;  // 56 + 16 past the 64-wide source
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingTdp(&s, &ovl, at, 255, &d), k_illegal);
        at.nX = -2;
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingTdp(&s, &ovl, at, 255, &d), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingTdp(&s, nullptr, at, 255, &d), k_null);
        ZV_VIDEO_FRAME_T away = frame(G_NV12, 64, 32, 0x1000);
        CARD_CHECK_EQ(ZV_IVPS_CscTdp(&s, &away), k_illegal);  // not card memory of a block
        for (uint32_t k = 0; k < out.size; ++k) CARD_CHECK_EQ(out.vir[k], 0x55);
        return 0;
    });
}

}  // namespace
