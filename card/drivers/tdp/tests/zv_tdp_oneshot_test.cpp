// libzv_ivps's TDP one-shot calls from card processes of an emulated card of their own:
// rotations x mirror x flip on NV12 and RGB888, conversion, crop-resize (one output and one per
// box), blending and copies of card memory, against the test's reference; bad arguments get the library's codes.
#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "card_check.hpp"
#include "quil_dev.h"
#include "zv_ivps_ioctl.h"
#include "quil_emu_client.hpp"
#include "zv_block_list.hpp"
#include "zv_oneshot_fixture.hpp"
#include "zv_tdp_attr.h"

namespace {

using namespace zv::test::oneshot;

// One channel of a picture as a plane: luma, U, V of NV12 or byte c of RGB888.
struct plane {
    // Counted in samples of this channel, so U and V of NV12 have half the picture's width and
    // height. The samples lie row after row with no padding, and at() does no range check.
    int w, h;
    std::vector<uint8_t> v;
    uint8_t at(int x, int y) const { return v[size_t(y) * w + x]; }
};
// Copies one channel out of a picture whose rows have no padding: w bytes for NV12, 3 * w for
// RGB888. The NV12 chroma plane follows w * h luma bytes as U, V pairs, so in a 64 x 32 picture
// U(3, 2) is byte 2048 + 2 * 64 + 6 = 2182 and V(3, 2) is byte 2183. The width and height must be
// even for NV12.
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
    // Odd quarter turns swap the sides: a 64 x 32 input gives a 32 x 64 output.
    plane out{(rot & 1) ? in.h : in.w, (rot & 1) ? in.w : in.h, {}};
    out.v.resize(size_t(out.w) * out.h);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            // The loop walks the output and looks up the source sample of each position, so the
            // steps are undone in reverse: mirror and flip first, then the rotation.
            int a = mirror ? out.w - 1 - x : x, b = flip ? out.h - 1 - y : y;
            // For a 64 x 32 input with rot 1, output (0, 0) reads source (0, 31): the bottom-left
            // sample moves to the top-left, which is a clockwise quarter turn. With mirror, a
            // becomes 31 and the same output position reads source (0, 0).
            int sx = rot == 0 ? a : rot == 1 ? b : rot == 2 ? in.w - 1 - a : in.w - 1 - b;
            int sy = rot == 0 ? b : rot == 1 ? in.h - 1 - a : rot == 2 ? in.h - 1 - b : a;
            out.v[size_t(y) * out.w + x] = in.at(sx, sy);
        }
    return out;
}
// The colour sums can leave the byte range at both ends. Luma 255 with V at 255 gives (65280 +
// 45593 + 128) >> 8 = 433, which has to become 255 and must not wrap.
uint8_t clamp8(int v) { return uint8_t(std::min(255, std::max(0, v))); }

class zv_tdp_oneshot : public zv::test::card_suite {
protected:
    // GoogleTest runs this once before the first test of the suite, so the tests share one
    // platform, and a device switch set in one test stays set for whatever runs next until it is
    // put back.
    static void SetUpTestSuite() { start_platform(options{}); }
};

TEST_F(zv_tdp_oneshot, rotations_mirror_and_flip_are_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // The sides differ so that a result with width and height mixed up cannot match the
        // reference.
        const int W = 64, H = 32;
        for (int g : {G_NV12, G_RGB888}) {
            block in;
            CARD_CHECK(in.alloc(bytes_of(g, W, H)));
            pattern(in, nv12(g) ? W : 3 * W);
            for (int rot = 0; rot < 4; ++rot)
                for (int mode = 0; mode < 4; ++mode) {
                    // The loop counter doubles as the library's flip mode: bit 0 flips top to
                    // bottom, bit 1 mirrors left to right, and 3 does both. The reference is built
                    // from the same two bits.
                    const bool flip = mode & 1, mirror = mode & 2;
                    const int ow = (rot & 1) ? H : W, oh = (rot & 1) ? W : H;
                    block out;
                    // A fresh output filled with 0xAA for each combination keeps bytes the engine
                    // never wrote from passing as the result of an earlier round.
                    CARD_CHECK(out.alloc(bytes_of(g, ow, oh), 0xAA));
                    ZV_VIDEO_FRAME_T s = frame(g, W, H, in.phy), d = frame(g, ow, oh, out.phy);
                    // The sequence number changes with the rotation, so the check on d below shows
                    // that the call carries it from the source frame to the output frame.
                    s.u64SeqNum = 40 + rot;
                    CARD_CHECK_EQ(ZV_IVPS_FlipAndRotationTdp(&s, static_cast<ZV_IVPS_CHN_FLIP_MODE_E>(mode),
                                                             static_cast<ZV_IVPS_ROTATION_E>(rot), &d),
                                  0);
                    CARD_CHECK_EQ(d.u32Width, uint32_t(ow));
                    CARD_CHECK_EQ(d.u64SeqNum, uint64_t(40 + rot));
                    for (int c = 0; c < 3; ++c) {
                        // The channels are compared one by one because NV12 chroma is turned as
                        // its own half-size plane. Turning the interleaved bytes directly would
                        // separate U from V.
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
        // The 32 x 16 output holds exactly the crop taken further down, so that step involves no
        // scaling and can be compared byte for byte.
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && rgb.alloc(bytes_of(G_RGB888, W, H)) &&
                   half.alloc(bytes_of(G_NV12, W / 2, H / 2), 0xAA));
        pattern(in, W);
        // NV12 to RGB888 at one size
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d = frame(G_RGB888, W, H, rgb.phy);
        CARD_CHECK_EQ(ZV_IVPS_CscTdp(&s, &d), 0);
        plane Y = channel(in.vir, G_NV12, W, H, 0), U = channel(in.vir, G_NV12, W, H, 1), V = channel(in.vir, G_NV12, W, H, 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // One U, V pair serves a 2 x 2 group of pixels, hence the halved coordinates;
                // subtracting 128 centres chroma on zero.
                int yy = Y.at(x, y), uu = U.at(x / 2, y / 2) - 128, vv = V.at(x / 2, y / 2) - 128;
                // Fixed-point conversion with 8 fraction bits: 359 / 256 is about 1.402, and
                // adding 128 rounds before the shift. Byte 0 takes the V term and byte 2 the U
                // term. With neutral chroma the three bytes all equal the luma: for 100, (25600 +
                // 128) >> 8 = 100.
                uint8_t want[3] = {clamp8((256 * yy + 359 * vv + 128) >> 8),
                                   clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8), clamp8((256 * yy + 454 * uu + 128) >> 8)};
                if (std::memcmp(rgb.vir + size_t(y) * 3 * W + 3 * x, want, 3) != 0) {
                    std::fprintf(stderr, "csc pixel %d,%d differs\n", x, y);
                    return 1;
                }
            }
        // a 32 x 16 crop at (16, 8) copied at its size: the source's own bytes
        ZV_VIDEO_FRAME_T c = frame(G_NV12, W, H, in.phy), h = frame(G_NV12, W / 2, H / 2, half.phy);
        // The crop starts at even coordinates, so it begins on a whole chroma pair and the chroma
        // rows can be compared directly as well.
        c.s16CropX = 16, c.s16CropY = 8, c.s16CropWidth = 32, c.s16CropHeight = 16;
        ZV_IVPS_ASPECT_RATIO_T ar{};
        CARD_CHECK_EQ(ZV_IVPS_CropResizeTdp(&c, &h, &ar), 0);
        // Output rows are 32 bytes long; output row y is source row 8 + y from column 16.
        for (int y = 0; y < 16; ++y)
            CARD_CHECK(std::memcmp(half.vir + y * 32, in.vir + (8 + y) * W + 16, 32) == 0);
        // Chroma has half the rows, so the crop's row 8 becomes chroma row 4 and 8 rows are left.
        // The column offset stays 16 bytes, because 16 pixels make 8 pairs of 2 bytes. The
        // output's chroma begins after its 32 * 16 luma bytes.
        for (int y = 0; y < 8; ++y)
            CARD_CHECK(std::memcmp(half.vir + 32 * 16 + y * 32, in.vir + W * H + (4 + y) * W + 16, 32) == 0);
        // a copy of card memory: 4:2:2 pictures of 1024-byte rows and a two-row rest
        const uint32_t n = 5 * 4096 + 64 * 3;
        // n is 20672 bytes: twenty full rows of 1024 and 192 bytes over, which make two rows of
        // 96. The length thus takes the copy through both the full-row part and the rest.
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
        // The box corners are even, so halving them gives exact chroma positions. The second box
        // ends on the bottom edge (16 + 16 = 32) and the third on the right edge (32 + 32 = 64),
        // so boxes that just touch the border have to be accepted.
        struct box_case {
            ZV_IVPS_RECT_T box;
            int g;
        } cases[] = {{{16, 8, 32, 16}, G_NV12}, {{0, 16, 16, 16}, G_NV12}, {{32, 0, 32, 32}, G_RGB888}};
        block in, out[3];
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)));
        pattern(in, W);
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d[3];
        // This 8 x 8 crop would change all three outputs if the call applied it, so exact results
        // also prove that the boxes alone choose the pixels.
        s.s16CropX = 2, s.s16CropY = 2, s.s16CropWidth = 8, s.s16CropHeight = 8;
        s.u64SeqNum = 77;
        ZV_VIDEO_FRAME_T* dp[3];
        ZV_IVPS_RECT_T boxes[3];
        for (int i = 0; i < 3; ++i) {
            const ZV_IVPS_RECT_T& b = cases[i].box;
            CARD_CHECK(out[i].alloc(bytes_of(cases[i].g, b.nW, b.nH), 0xAA));
            d[i] = frame(cases[i].g, b.nW, b.nH, out[i].phy);
            // The call takes an array of pointers to the output frames, and the results are read
            // back through d, so d must stay in place until the checks are done.
            dp[i] = &d[i];
            boxes[i] = b;
        }
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV2Tdp(&s, boxes, 3, dp, nullptr), 0);
        plane Y = channel(in.vir, G_NV12, W, H, 0), U = channel(in.vir, G_NV12, W, H, 1), V = channel(in.vir, G_NV12, W, H, 2);
        for (int i = 0; i < 3; ++i) {
            const ZV_IVPS_RECT_T& b = cases[i].box;
            // A single source frame feeds three outputs, and each of them has to carry its
            // sequence number.
            CARD_CHECK_EQ(d[i].u64SeqNum, 77u);
            for (int c = 0; c < 3; ++c) {
                plane got = channel(out[i].vir, cases[i].g, b.nW, b.nH, c);
                for (int y = 0; y < got.h; ++y)
                    for (int x = 0; x < got.w; ++x) {
                        int want;
                        if (nv12(cases[i].g)) {
                            // Luma is offset by the box corner and chroma by half of it: for the
                            // box at (16, 8), output U(0, 0) must equal source U(8, 4).
                            want = c == 0 ? Y.at(b.nX + x, b.nY + y)
                                          : (c == 1 ? U : V).at(b.nX / 2 + x, b.nY / 2 + y);
                        } else {
                            // For the RGB888 box each output pixel is traced back to its source
                            // pixel and converted with the same integer formula as the full-frame
                            // conversion test, so a box at its own size must match exactly.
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

// An RGB888 overlay (rows of OS pixels) blended into an NV12 source, into a second picture, by
// the frame call and by the overlay record (stride in pixels): luma and chroma against the
// reference for an opaque and a half-transparent overlay, the source untouched; a disabled record
// leaves a copy.
TEST_F(zv_tdp_oneshot, alpha_blending_into_a_destination_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // Overlay rows hold 20 pixels of which 16 are blended, so using the width in place of the
        // stride would shift every row after the first. The offset (8, 12) is even, which lines
        // the overlay up with whole chroma samples.
        const int W = 64, H = 32, OW = 16, OH = 8, OS = 20, X = 8, Y = 12;
        block in, ov;
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && ov.alloc(bytes_of(G_RGB888, OS, OH)));
        pattern(in, W);
        for (uint32_t k = 0; k < ov.size; k++) ov.vir[k] = uint8_t(255 - k * 7);
        // The reference is built from this copy, and the copy also shows at the end that none of
        // the blends wrote to the source.
        const std::vector<uint8_t> before(in.vir, in.vir + in.size);
        // Weighted mean over 255, with 127 added for rounding. Alpha 255 returns a itself; a = 200
        // over b = 100 at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
        auto blend = [](int a, int b, int al) { return (a * al + b * (255 - al) + 127) / 255; };
        // The weights add up to 256, so an equal-byte pixel keeps its value as luma: 255 gives
        // (65280 + 128) >> 8 = 255.
        auto y_of = [](const uint8_t* p) { return clamp8((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8); };
        // The weights add up to zero, so a grey pixel lands on the neutral 128. The clamp matters
        // at the end of the range: bytes 255, 0, 0 give (32640 + 128) >> 8 = 128, and 128 + 128 =
        // 256 has to become 255.
        auto u_of = [](const uint8_t* p) { return clamp8(((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128); };
        auto v_of = [](const uint8_t* p) { return clamp8(((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128); };
        struct blend_case {
            int alpha;
            bool record, enabled;
        } cases[] = {{255, false, true}, {128, false, true}, {200, true, true}, {90, true, false}};
        for (const blend_case& bc : cases) {
            const int alpha = bc.alpha;
            block out;
            CARD_CHECK(out.alloc(bytes_of(G_NV12, W, H), 0xAA));
            ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), o = frame(G_RGB888, OW, OH, ov.phy),
                             d = frame(G_NV12, W, H, out.phy);
            // The frame call takes the stride in bytes, 3 * 20 = 60, whereas the record below
            // takes the same stride as 20 pixels. Swapping the units would read the wrong overlay
            // rows.
            o.u32PicStride[0] = 3 * OS;
            if (bc.record) {
                ZV_OVERLAY_T r{};
                r.bEnable = bc.enabled ? ZV_TRUE : ZV_FALSE;
                r.nWidth = OW, r.nHeight = OH, r.nStride = OS;
                r.eFormat = static_cast<ZV_IMG_FORMAT_E>(G_RGB888);
                r.u64PhyAddr[0] = ov.phy;
                r.nAlpha = uint8_t(alpha);
                r.tOffset.nX = X, r.tOffset.nY = Y;
                CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV3Tdp(&s, &r, &d), 0);
            } else {
                ZV_IVPS_POINT_T at{};
                at.nX = X, at.nY = Y;
                CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingTdp(&s, &o, at, uint8_t(alpha), &d), 0);
            }
            // The far edges are excluded: the overlay covers columns 8 to 23 and rows 12 to 19.
            // For a disabled record this is false everywhere, so the reference is the plain
            // source.
            auto over = [&](int x, int y) { return bc.enabled && x >= X && x < X + OW && y >= Y && y < Y + OH; };
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int want = before[size_t(y) * W + x];
                    // The overlay pixel is turned into luma first and then blended with the source
                    // luma; blending in RGB and converting afterwards could round differently.
                    if (over(x, y)) want = blend(y_of(ov.vir + size_t(y - Y) * 3 * OS + 3 * (x - X)), want, alpha);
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
                        // A chroma sample follows its top-left luma pixel alone. Chroma (4, 6)
                        // stands at luma (8, 12) and takes the colour of overlay pixel (0, 0),
                        // with no averaging over the four pixels it covers.
                        if (over(2 * x, 2 * y)) {
                            const uint8_t* p = ov.vir + size_t(2 * y - Y) * 3 * OS + 3 * (2 * x - X);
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

// Bitmaps drawn in place, one pass each and in order, into an RGB888 picture: a 1-bit bitmap 20
// wide (3-byte rows) whose set bits take its colour (blue, green, red bytes), an RGB888 picture
// at half alpha and a second bitmap over the first; the bytes outside them untouched.
TEST_F(zv_tdp_oneshot, bitmaps_are_drawn_in_place_in_order) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        block pic, bits1, bits2, rgb;
        // Bitmap rows are whole bytes: 20 pixels need 3 bytes for each of 6 rows, and 12 pixels
        // need 2 bytes for each of 4 rows.
        CARD_CHECK(pic.alloc(bytes_of(G_RGB888, W, H)) && bits1.alloc(3 * 6) && bits2.alloc(2 * 4) &&
                   rgb.alloc(bytes_of(G_RGB888, 8, 4)));
        pattern(pic, 3 * W);
        for (uint32_t k = 0; k < bits1.size; ++k) bits1.vir[k] = uint8_t(0xA5 ^ (k * 37));
        for (uint32_t k = 0; k < bits2.size; ++k) bits2.vir[k] = uint8_t(0x0F << (k % 5));
        for (uint32_t k = 0; k < rgb.size; ++k) rgb.vir[k] = uint8_t(250 - k * 3);
        auto bitmap = [](const block& m, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t color) {
            ZV_OSD_BMP_ATTR_T o{};
            o.u16Alpha = 255, o.enRgbFormat = ZV_FORMAT_BITMAP, o.u64PhyAddr = m.phy;
            o.u32BmpWidth = w, o.u32BmpHeight = h, o.u32DstXoffset = x, o.u32DstYoffset = y, o.u32Color = color;
            return o;
        };
        // The third bitmap covers columns 10 to 21 and rows 4 to 7, entirely inside the first one
        // (columns 4 to 23, rows 2 to 7), so drawing them in another order would give different
        // bytes. The empty middle entry is filled in just below.
        ZV_OSD_BMP_ATTR_T b[3] = {bitmap(bits1, 20, 6, 4, 2, 0x102030), {}, bitmap(bits2, 12, 4, 10, 4, 0xF0E0D0)};
        b[1].u16Alpha = 128, b[1].enRgbFormat = static_cast<ZV_IMG_FORMAT_E>(G_RGB888), b[1].u64PhyAddr = rgb.phy;
        b[1].u32BmpWidth = 8, b[1].u32BmpHeight = 4, b[1].u32DstXoffset = 40, b[1].u32DstYoffset = 20;
        std::vector<uint8_t> want(pic.vir, pic.vir + pic.size);
        auto draw_bits = [&](const ZV_OSD_BMP_ATTR_T& o, const block& m) {
            // Rows round up to whole bytes: (20 + 7) / 8 = 3, and the last 4 bits of each row are
            // unused.
            const uint32_t row = (o.u32BmpWidth + 7) / 8;
            // The colour's low byte goes to the pixel's first byte: 0x102030 is stored as 0x30,
            // 0x20, 0x10.
            const uint8_t col[3] = {uint8_t(o.u32Color), uint8_t(o.u32Color >> 8), uint8_t(o.u32Color >> 16)};
            for (uint32_t y = 0; y < o.u32BmpHeight; ++y)
                for (uint32_t x = 0; x < o.u32BmpWidth; ++x)
                    if (m.vir[y * row + x / 8] & (0x80 >> (x % 8)))
                        std::memcpy(&want[((o.u32DstYoffset + y) * W + o.u32DstXoffset + x) * 3], col, 3);
        };
        // The three reference steps run in the order of the records, since each one works on what
        // the previous ones left.
        draw_bits(b[0], bits1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8 * 3; ++x) {
                uint8_t& d = want[(20 + y) * W * 3 + 40 * 3 + x];
                // Alpha 128 leaves a weight of 127 for the picture, and the further 127 rounds the
                // division. The bytes are blended as they are, because both pictures are RGB888.
                d = uint8_t((rgb.vir[y * 24 + x] * 128 + d * 127 + 127) / 255);
            }
        draw_bits(b[2], bits2);
        ZV_VIDEO_FRAME_T f = frame(G_RGB888, W, H, pic.phy);
        CARD_CHECK_EQ(ZV_IVPS_DrawOsdTdp(&f, b, 3), 0);
        for (int k = 0; k < int(pic.size); ++k)
            if (pic.vir[k] != want[k]) {
                std::fprintf(stderr, "pixel %d,%d byte %d: %d, want %d\n", k / 3 % W, k / 3 / W, k % 3, pic.vir[k], want[k]);
                return 1;
            }
        // Each case spoils one argument of a record that was drawn successfully above. In the
        // first, 54 + 20 = 74 runs past the 64-pixel width. The counts 0 and 129 fall outside what
        // is accepted; only one record stands behind the pointer, so the last case relies on the
        // count being checked before the records are read.
        struct bad_case {
            uint32_t x;
            uint16_t alpha;
            int fmt;
            uint32_t num;
        } bad[] = {{W - 10, 255, 224, 1}, {4, 0, 224, 1}, {4, 256, 224, 1}, {4, 255, 999, 1}, {4, 255, 224, 0},
                   {4, 255, 224, 129}};
        for (const bad_case& c : bad) {
            ZV_OSD_BMP_ATTR_T o = b[0];
            o.u32DstXoffset = c.x, o.u16Alpha = c.alpha, o.enRgbFormat = static_cast<ZV_IMG_FORMAT_E>(c.fmt);
            CARD_CHECK_EQ(ZV_IVPS_DrawOsdTdp(&f, &o, c.num), k_illegal);
        }
        CARD_CHECK_EQ(ZV_IVPS_DrawOsdTdp(&f, nullptr, 1), k_null);
        // The picture must still equal the reference after all the refused calls, so none of them
        // may have drawn anything.
        CARD_CHECK(std::equal(want.begin(), want.end(), pic.vir));
        return 0;
    });
}

// Mosaics drawn in place, one pass each, into NV12 and RGB888 pictures: blocks tiled from each
// rectangle's top-left corner and cut at its edges take the mean of their samples (rounding half
// up); NV12 chroma samples by their first luma sample's position (a rectangle at an odd column
// leaves the chroma pair it starts in); a second mosaic over the first sees its result; the bytes
// outside untouched. Bad counts, rectangles and block sizes change nothing.
TEST_F(zv_tdp_oneshot, mosaics_are_drawn_in_place_by_block_means) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        auto mosaic = [](int x, int y, uint16_t w, uint16_t h, int size) {
            ZV_IVPS_RGN_MOSAIC_T m{};
            m.tRect = {static_cast<int16_t>(x), static_cast<int16_t>(y), w, h};
            m.eBklSize = static_cast<ZV_IVPS_MOSAIC_BLK_SIZE_E>(size);
            return m;
        };
        // The third rectangle overlaps the first in columns 10 to 23 and rows 8 to 17, so its
        // means depend on the first mosaic being finished. The second one reaches the right and
        // bottom edges exactly, and the last argument selects the block size.
        const ZV_IVPS_RGN_MOSAIC_T m[3] = {mosaic(3, 5, 21, 13, 2), mosaic(40, 0, 24, 32, 1), mosaic(10, 8, 30, 10, 0)};
        for (int g : {G_NV12, G_RGB888}) {
            block pic;
            CARD_CHECK(pic.alloc(bytes_of(g, W, H)));
            pattern(pic, nv12(g) ? W : 3 * W);
            std::vector<plane> want;
            for (int c = 0; c < 3; ++c) want.push_back(channel(pic.vir, g, W, H, c));
            for (const ZV_IVPS_RGN_MOSAIC_T& k : m) {
                const int x0 = k.tRect.nX, y0 = k.tRect.nY, x1 = x0 + int(k.tRect.nW), y1 = y0 + int(k.tRect.nH);
                // Size codes 0, 1 and 2 used here mean blocks of 2, 4 and 8 pixels a side.
                const int b = 2 << k.eBklSize;
                for (int c = 0; c < 3; ++c) {
                    const int s = nv12(g) && c ? 1 : 0;  // plane sample (x, y) at pixel (x << s, y << s)
                    plane& p = want[size_t(c)];
                    // Tiling starts at the rectangle's own corner, not at a grid of the picture.
                    // For the first rectangle, columns 3 to 23 in blocks of 8, blocks start at 3,
                    // 11 and 19, and the last is cut to 5 columns.
                    for (int by = y0; by < y1; by += b)
                        for (int bx = x0; bx < x1; bx += b) {
                            std::vector<uint8_t*> in;
                            for (int y = 0; y < p.h; ++y)
                                for (int x = 0; x < p.w; ++x) {
                                    const int px = x << s, py = y << s;
                                    // A sample belongs to the block that holds its pixel position.
                                    // With the rectangle starting at column 3, chroma column 1
                                    // (pixel 2) stays untouched and chroma column 2 (pixel 4) is
                                    // averaged.
                                    if (px >= bx && px < std::min(bx + b, x1) && py >= by && py < std::min(by + b, y1))
                                        in.push_back(&p.v[size_t(y) * p.w + x]);
                                }
                            // The sum is complete before any sample is overwritten, otherwise the
                            // mean would include its own results. Adding half the count rounds
                            // half up: a sum of 10 over 4 samples gives (10 + 2) / 4 = 3. A block
                            // without samples skips both loops, so nothing is divided by zero.
                            int sum = 0;
                            for (uint8_t* v : in) sum += *v;
                            for (uint8_t* v : in) *v = uint8_t((sum + int(in.size()) / 2) / int(in.size()));
                        }
                }
            }
            ZV_VIDEO_FRAME_T f = frame(g, W, H, pic.phy);
            CARD_CHECK_EQ(ZV_IVPS_DrawMosaicTdp(&f, m, 3), 0);
            for (int c = 0; c < 3; ++c) {
                plane got = channel(pic.vir, g, W, H, c);
                for (size_t k = 0; k < got.v.size(); ++k)
                    if (got.v[k] != want[size_t(c)].v[k]) {
                        std::fprintf(stderr, "format %d channel %d sample %d,%d: %d, want %d\n", g, c, int(k) % got.w,
                                     int(k) / got.w, got.v[k], want[size_t(c)].v[k]);
                        return 1;
                    }
            }
            // Taken after the accepted mosaics, so the last comparison of the round covers only
            // the refused calls.
            std::vector<uint8_t> before(pic.vir, pic.vir + pic.size);
            // In order: past the right edge (50 + 20 = 70), past the bottom (30 + 4 = 34), zero
            // width, a negative column, and block sizes above and below the accepted codes.
            const ZV_IVPS_RGN_MOSAIC_T bad[] = {mosaic(50, 0, 20, 8, 1), mosaic(0, 30, 8, 4, 1), mosaic(0, 0, 0, 4, 1),
                                                mosaic(-2, 0, 8, 4, 1), mosaic(0, 0, 8, 4, 6), mosaic(0, 0, 8, 4, -1)};
            for (const ZV_IVPS_RGN_MOSAIC_T& k : bad) CARD_CHECK_EQ(ZV_IVPS_DrawMosaicTdp(&f, &k, 1), k_illegal);
            CARD_CHECK_EQ(ZV_IVPS_DrawMosaicTdp(&f, m, 0), k_illegal);
            CARD_CHECK_EQ(ZV_IVPS_DrawMosaicTdp(&f, m, 65), k_illegal);
            CARD_CHECK_EQ(ZV_IVPS_DrawMosaicTdp(&f, nullptr, 1), k_null);
            CARD_CHECK(std::equal(before.begin(), before.end(), pic.vir));
        }
        return 0;
    });
}

// The attribute of a user work queue whose NV12 w x h jobs write the caller's output at `out`.
std::unique_ptr<tdp_chn_attr> caller_output_attr(int w, int h, uint64_t out) {
    // The queue writes into the caller's block at the given address, so that block needs w * h * 3
    // / 2 bytes. Chroma follows luma directly, at an offset of 2048 for 64 x 32.
    auto a = std::make_unique<tdp_chn_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    a->pool_id = 0xFFFFFFFFu, a->mem_spec = 1;
    a->prop[0].format = G_NV12, a->prop[0].pic_width = w, a->prop[0].pic_height = h;
    a->prop[0].stride = a->prop[0].stride_c = w;
    a->out_buf[0].addr = out, a->out_buf[0].addr_c = out + static_cast<uint64_t>(w) * h;
    return a;
}

// User sends of a channel's own work queue pass its frame-rate control: a pattern (kept where
// its entry for frame n is non-zero, cycling) or the two rates (30 to 15: every second frame).
// Each kept frame's output carries its sequence number, in order; a skipped one gives none.
TEST_F(zv_tdp_oneshot, user_sends_pass_the_frame_rate_control) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        constexpr unsigned k_send = 0x1011, k_create = 0x1012, k_destroy = 0x1013, k_start = 0x1014,
                           k_stop = 0x1015, k_attr_set = 0x1017;
        // Folds the result and errno into one value: a failure becomes the negative error number,
        // and other results pass through unchanged, which creation needs because it returns the
        // queue's number.
        auto ioc = [](int fd, unsigned cmd, void* arg) {
            int rc = quil_dev_ioctl(fd, cmd, arg);
            return rc < 0 ? -errno : rc;
        };
        const int W = 64, H = 32;
        block in, out;
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && out.alloc(bytes_of(G_NV12, W, H)));
        pattern(in, W);
        // Over frames 1 to 6 the pattern 1 0 1 cycles as 1, 0, 1, 1, 0, 1 and keeps 1, 3, 4 and 6.
        // With the rates 30 to 15, the first frame of each pair is dropped and the second kept.
        struct frc_case {
            const char* what;
            std::vector<uint32_t> pattern;
            uint16_t src, dst;
            std::vector<uint64_t> kept;  // of frames 1..6
        } cases[] = {{"pattern 1 0 1", {1, 0, 1}, 0, 0, {1, 3, 4, 6}},
                     {"rates 30 to 15", {}, 30, 15, {2, 4, 6}},
                     {"none", {}, 0, 0, {1, 2, 3, 4, 5, 6}}};
        const int node0 = quil_dev_open("/dev/ivps_tdp0", O_RDWR);
        CARD_CHECK(node0 >= 0);
        for (const frc_case& c : cases) {
            const int wq = ioc(node0, k_create, nullptr);
            CARD_CHECK(wq >= 0);
            // Creation is always asked of the first node, and the number it returns names the node
            // to work with. Queue 0 is that first node itself, so it is not opened again.
            const int fd = wq == 0 ? node0 : quil_dev_open(("/dev/ivps_tdp" + std::to_string(wq)).c_str(), O_RDWR);
            CARD_CHECK(fd >= 0);
            auto a = caller_output_attr(W, H, out.phy);
            a->frc_hi = c.src, a->frc_lo = c.dst;
            // The pattern is written by byte offset from 4 bytes past frc_hi: a 32-bit switch, the
            // entry count in byte 4, then 32-bit entries from byte 8. For 1 0 1 that is switch 1,
            // count 3 and 12 bytes of entries. A change to the layout of tdp_chn_attr around
            // frc_hi has to be followed here.
            uint8_t* user = reinterpret_cast<uint8_t*>(a.get()) + offsetof(tdp_chn_attr, frc_hi) + 4;
            const uint32_t on = c.pattern.empty() ? 0 : 1;
            std::memcpy(user, &on, 4);
            user[4] = uint8_t(c.pattern.size());
            if (!c.pattern.empty()) std::memcpy(user + 8, c.pattern.data(), 4 * c.pattern.size());
            CARD_CHECK_EQ(ioc(fd, k_attr_set, a.get()), 0);
            CARD_CHECK_EQ(ioc(fd, k_start, nullptr), 0);
            size_t next = 0;
            for (uint64_t n = 1; n <= 6; ++n) {
                ivps_frame f{};
                f.format = G_NV12, f.w = f.pic_w = W, f.h = f.pic_h = H, f.stride = f.stride_c = W;
                f.blk.blk_valid = 1, f.blk.addr = in.phy, f.blk.addr_c = in.phy + W * H;
                f.seq_num = n;
                CARD_CHECK_EQ(ioc(fd, k_send, &f), 0);
                // Each kept frame is collected before the next is sent, because all the jobs write
                // the same output block. An output from a frame that should have been skipped
                // shows up as a wrong sequence number in a later read.
                if (next < c.kept.size() && c.kept[next] == n) {
                    struct pollfd p = {fd, POLLIN, 0};
                    CARD_CHECK_EQ(quil_dev_poll(&p, 1, 60000), 1);  // the bound ends a hung job only
                    ivps_frame got{};
                    CARD_CHECK_EQ(quil_dev_read(fd, &got, 1), 1);
                    if (got.seq_num != n) {
                        std::fprintf(stderr, "%s: output of frame %llu, want %llu\n", c.what,
                                     static_cast<unsigned long long>(got.seq_num), static_cast<unsigned long long>(n));
                        return 1;
                    }
                    ++next;
                }
            }
            CARD_CHECK_EQ(next, c.kept.size());
            struct pollfd p = {fd, POLLIN, 0};
            // In all three cases frame 6 is kept and already read, so anything still waiting now
            // would be an extra output. The zero timeout only looks and does not wait.
            CARD_CHECK_EQ(quil_dev_poll(&p, 1, 0), 0);  // no output of a skipped frame
            CARD_CHECK_EQ(ioc(fd, k_stop, nullptr), 0);
            CARD_CHECK_EQ(ioc(fd, k_destroy, nullptr), 0);
            // The first node stays open across the cases, since the next one creates its queue
            // through it.
            if (fd != node0) quil_dev_close(fd);
        }
        quil_dev_close(node0);
        return 0;
    });
}

TEST_F(zv_tdp_oneshot, bad_arguments_get_the_library_codes) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block in, out;
        // The fill value is checked at the end: none of the refused calls may write a single byte
        // to this output.
        CARD_CHECK(in.alloc(bytes_of(G_NV12, 64, 32)) && out.alloc(bytes_of(G_NV12, 64, 32), 0x55));
        ZV_VIDEO_FRAME_T s = frame(G_NV12, 64, 32, in.phy), d = frame(G_NV12, 64, 32, out.phy);
        CARD_CHECK_EQ(ZV_IVPS_CscTdp(nullptr, &d), k_null);
        CARD_CHECK_EQ(ZV_IVPS_FlipAndRotationTdp(&s, ZV_IVPS_CHN_FLIP_BUTT, ZV_IVPS_ROTATION_0, &d), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyTdp(in.phy, out.phy, 96), k_illegal);
        ZV_VIDEO_FRAME_T tiny = frame(G_NV12, 1, 32, out.phy);
        CARD_CHECK_EQ(ZV_IVPS_CropResizeTdp(&s, &tiny, nullptr), k_illegal);  // beyond 32 times
        // The second output pointer is null, so a count of 2 must give the null code, while a
        // count of 1 with a bad box must give the illegal code.
        ZV_VIDEO_FRAME_T* dl[2] = {&d, nullptr};
        // The middle box ends at 40 + 32 = 72, beyond the 64-pixel width; the last one has no
        // width.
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
        // The offset is still -2 here, so this also fixes the precedence: a missing overlay is
        // reported as null although the position is bad as well.
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingTdp(&s, nullptr, at, 255, &d), k_null);
        // overlay records: past the source, a stride shorter than the width, a format not read
        struct v3_case {
            int16_t x;
            uint32_t stride;
            int fmt;
        } v3[] = {{56, 16, G_RGB888}, {0, 15, G_RGB888}, {0, 16, 999}};
        for (const v3_case& c : v3) {
            ZV_OVERLAY_T r{};
            r.bEnable = ZV_TRUE, r.nWidth = 16, r.nHeight = 16, r.nStride = c.stride, r.u64PhyAddr[0] = in.phy;
            r.eFormat = static_cast<ZV_IMG_FORMAT_E>(c.fmt);
            r.tOffset.nX = c.x;
            CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV3Tdp(&s, &r, &d), k_illegal);
        }
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV3Tdp(&s, nullptr, &d), k_null);
        ZV_VIDEO_FRAME_T away = frame(G_NV12, 64, 32, 0x1000);
        CARD_CHECK_EQ(ZV_IVPS_CscTdp(&s, &away), k_illegal);  // not card memory of a block
        for (uint32_t k = 0; k < out.size; ++k) CARD_CHECK_EQ(out.vir[k], 0x55);
        return 0;
    });
}

// A user job of the two-core engine holds the blocks it names (its input and the caller output
// of its attribute) while it runs, though their owner frees them, and gives them back when it
// ends: completed, or failed by a bus error. The held job is kept by both cores' stops never
// draining, so its watchdog keeps it until the switches go.
TEST_F(zv_tdp_oneshot, a_user_jobs_blocks_are_held_until_it_ends) {
    for (const char* path : {"completion", "failure"}) {
        SCOPED_TRACE(path);
        // The lambda captures its own string, which also makes the comparisons with "completion"
        // and "failure" compare text and not pointers.
        const std::string end = path;
        EXPECT_CARD([end] {
            auto hw = [](const std::string& key, const std::string& value) {
                return quil::emu::client::node_control(1, "/dev/zv_hw_model", key, value) == "ok";
            };
            // Sets the same switch on both cores, so the job meets the same condition whichever
            // core takes it.
            auto both = [&](const std::string& sw, const char* value) {
                return hw("tdp0." + sw, value) && hw("tdp1." + sw, value);
            };
            auto ioc = [](int fd, unsigned cmd, void* arg) {
                int rc = quil_dev_ioctl(fd, cmd, arg);
                return rc < 0 ? -errno : rc;
            };
            CARD_CHECK_EQ(ZV_SYS_Init(), 0);
            constexpr unsigned k_send = 0x1011, k_create = 0x1012, k_destroy = 0x1013, k_start = 0x1014,
                               k_stop = 0x1015, k_attr_set = 0x1017;
            const int W = 64, H = 32;
            block in, out;
            CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && out.alloc(bytes_of(G_NV12, W, H)));
            const int fd = quil_dev_open("/dev/ivps_tdp0", O_RDWR);
            CARD_CHECK(fd >= 0);
            // The queue must be number 0, since the rest of the test drives it through this same
            // descriptor.
            CARD_CHECK_EQ(ioc(fd, k_create, nullptr), 0);
            auto a = caller_output_attr(W, H, out.phy);
            CARD_CHECK_EQ(ioc(fd, k_attr_set, a.get()), 0);
            CARD_CHECK_EQ(ioc(fd, k_start, nullptr), 0);
            // The switches go on before the frame is sent; set afterwards, they could come too
            // late, with the job already finished normally.
            if (end == "failure") CARD_CHECK(both("axi_error", "1"));
            else CARD_CHECK(both("never_complete", "1") && both("bus_busy", "1"));
            ivps_frame f{};
            f.format = G_NV12, f.w = f.pic_w = W, f.h = f.pic_h = H, f.stride = f.stride_c = W;
            f.blk.blk_valid = 1, f.blk.addr = in.phy, f.blk.addr_c = in.phy + W * H;
            CARD_CHECK_EQ(ioc(fd, k_send, &f), 0);
            const ZV_U64 in_phy = in.phy, out_phy = out.phy;
            CARD_CHECK_EQ(ZV_SYS_MemFree(in.phy, in.vir), 0);
            CARD_CHECK_EQ(ZV_SYS_MemFree(out.phy, out.vir), 0);
            // The blocks were freed by hand just above, so the pointers are cleared to keep them
            // from being used again.
            in.vir = out.vir = nullptr;
            // Only a job that is still held can be checked for holding its blocks. In the failure
            // case the job may already have ended by now, so finding the blocks listed cannot be
            // expected.
            if (end == "completion") {
                CARD_CHECK(zv::test::block_listed(in_phy) && zv::test::block_listed(out_phy));
                CARD_CHECK(both("bus_busy", "0") && both("never_complete", "0"));
            }
            struct pollfd p = {fd, POLLIN, 0};
            CARD_CHECK_EQ(quil_dev_poll(&p, 1, 60000), 1);  // the bound ends a hung job only
            ivps_frame got{};
            const int n = quil_dev_read(fd, &got, 1);
            // A failed job also wakes the poll; the difference shows in the read, which returns
            // one frame after completion and a negative result after the bus error.
            CARD_CHECK(end == "completion" ? n == 1 : n < 0);
            CARD_CHECK(zv::test::block_gone(in_phy) && zv::test::block_gone(out_phy));
            // Puts the error switch back on both cores, because the platform outlives this card
            // process and later jobs would fail as well.
            CARD_CHECK(both("axi_error", "0"));
            CARD_CHECK_EQ(ioc(fd, k_stop, nullptr), 0);
            CARD_CHECK_EQ(ioc(fd, k_destroy, nullptr), 0);
            quil_dev_close(fd);
            ZV_SYS_Deinit();
            return 0;
        });
    }
}

}  // namespace
