// libzv_ivps's VGP one-shot calls from card processes of an emulated card of their own: copies
// of card memory, conversion, blending by a global alpha and by an alpha plane, mosaics drawn in
// place, against the test's reference; bad arguments get the library's codes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "card_check.hpp"
#include "zv_oneshot_fixture.hpp"

namespace {

using namespace zv::test::oneshot;

int clamp8(int v) { return std::min(255, std::max(0, v)); }
// Reads an 11-bit two's complement coefficient: bit 10 is the sign, so 0x7a8 gives 1960 - 2048 =
// -88 and 0x749 gives -183, while 0x167 stays 359.
int sext(int v) { return (v & 0x400) ? v - 0x800 : v; }
// The rounding must match to the last bit. For l = 200, d = 100, a = 100 the sum is 35500 + 127 =
// 35627, and 35627 / 255 gives 139. Alpha 255 returns l and alpha 0 returns d unchanged.
int blend(int l, int d, int a) { return (l * a + d * (255 - a) + 127) / 255; }

class zv_vgp_oneshot : public zv::test::card_suite {
protected:
    // Runs once for the suite, so the tests share one platform, while each body calls ZV_SYS_Init
    // for itself.
    static void SetUpTestSuite() { start_platform(options{}); }
};

TEST_F(zv_vgp_oneshot, copies_move_the_bytes) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // All three sizes are multiples of 64, as the calls below require. The last is 25216
        // bytes, three stretches of 8192 and a shorter tail.
        for (uint32_t size : {4096u, 64u, 3u * 8192u + 640u}) {
            block src, dst;
            // The destination starts as 0x5A, so a copy that stops early or does nothing leaves
            // bytes that differ from the pattern.
            CARD_CHECK(src.alloc(size) && dst.alloc(size, 0x5A));
            pattern(src, 61);
            CARD_CHECK_EQ(ZV_IVPS_CmmCopyVgp(src.phy, dst.phy, size), 0);
            CARD_CHECK(std::memcmp(src.vir, dst.vir, size) == 0);
        }
        // Size and destination are good here, so the zero source address is what gets refused.
        CARD_CHECK_EQ(ZV_IVPS_CmmCopyVgp(0, 64, 64), k_illegal);
        // Both addresses are multiples of 64, but 100 is not.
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
        // Three rows of Y, U and V factors in 1/256, in output byte order, with negative ones in
        // 11-bit form for sext(). The first row is Y + 359/256 V: Y = 100 and V = 72 give (25600 +
        // 25848 + 128) >> 8 = 201.
        const int m[9] = {0x100, 0, 0x167, 0x100, 0x7a8, 0x749, 0x100, 0x1c6, 0};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The chroma plane follows the W x H luma bytes and has one row of pairs for two
                // picture rows. Pixel (5, 3) uses row 1, bytes 4 and 5: U first, then V.
                const uint8_t* c = in.vir + W * H + (y / 2) * W + (x & ~1);
                const int Y = in.vir[y * W + x], U = c[0] - 128, V = c[1] - 128;
                for (int r = 0; r < 3; ++r) {
                    // The shift comes before the clamp, so a negative sum is still negative when
                    // clamp8() turns it into 0.
                    int want = clamp8((sext(m[3 * r]) * Y + sext(m[3 * r + 1]) * U + sext(m[3 * r + 2]) * V + 128) >> 8);
                    CARD_CHECK_EQ(int(out.vir[(y * W + x) * 3 + r]), want);
                }
            }
        return 0;
    });
}

// NV12 to the 10-bit 4:2:2 forms (52: 16-bit words, 51: packed four samples in five bytes) with
// the destination's chroma plane in a block of its own: luma and chroma widened by two zero
// bits, each chroma row of the source serving two rows; the bytes after the luma plane are not
// touched.
TEST_F(zv_vgp_oneshot, conversion_to_ten_bit_422_writes_the_callers_chroma_plane) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 16;
        for (int g : {52, 51}) {
            const bool packed = g == 51;
            // For a width of 64 this is 80 bytes a row when packed (64 samples of 10 bits) and 128
            // bytes as 16-bit words.
            const int stride = packed ? W * 10 / 8 : 2 * W;
            block in, luma, chroma;
            // The luma block has 64 bytes to spare after its last row, kept at 0x5A as a guard.
            // The chroma block is as large as the luma plane, because 4:2:2 keeps a chroma row for
            // every picture row.
            CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)) && luma.alloc(stride * H + 64, 0x5A) &&
                       chroma.alloc(stride * H, 0x5A));
            pattern(in, W);
            ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d{};
            d.u32Width = W, d.u32Height = H, d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(g);
            d.u32PicStride[0] = d.u32PicStride[1] = stride;
            // The two planes lie in unrelated blocks, so the chroma address cannot be worked out
            // from the luma address and the height; the engine has to be given plane 1's own
            // address.
            d.u64PhyAddr[0] = luma.phy, d.u64PhyAddr[1] = chroma.phy;
            CARD_CHECK_EQ(ZV_IVPS_CscVgp(&s, &d), 0);
            // Returns the i-th 10-bit sample of a row in either layout, so one comparison loop
            // serves both formats. In the 16-bit layout the sample sits in the upper ten bits,
            // hence the shift by 6.
            auto sample = [&](const uint8_t* row, int i) {
                if (!packed) return (row[2 * i] | row[2 * i + 1] << 8) >> 6;
                // Four samples share five bytes, lowest bits first. Sample 6 is in the second
                // group, at row + 5, and starts at bit 20 of its 40 bits.
                const uint8_t* q = row + 5 * (i / 4);
                const uint64_t group = q[0] | uint64_t(q[1]) << 8 | uint64_t(q[2]) << 16 | uint64_t(q[3]) << 24 | uint64_t(q[4]) << 32;
                return int(group >> (10 * (i % 4)) & 1023);
            };
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // An 8-bit value of 200 must come out as 800, with nothing but zeros in the
                    // two new bits.
                    CARD_CHECK_EQ(sample(luma.vir + y * stride, x), in.vir[y * W + x] << 2);
                    // U and V alternate in both layouts, so sample x maps to byte x of the source
                    // chroma row. Output rows 6 and 7 both come from source row 3.
                    CARD_CHECK_EQ(sample(chroma.vir + y * stride, x), in.vir[W * H + (y / 2) * W + x] << 2);
                }
            // Chroma written straight behind the luma plane, where a contiguous picture would have
            // it, would land on these bytes.
            for (int k = 0; k < 64; ++k) CARD_CHECK_EQ(int(luma.vir[stride * H + k]), 0x5A);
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
        // The 128 alphas run 0, 2, 4 up to 254, one for each overlay pixel, so the plane covers
        // nearly the whole range, full transparency included.
        for (uint32_t k = 0; k < plane.size; ++k) plane.vir[k] = uint8_t(k * 2);
        // A copy taken before the first blend; both modes compare the source with it, which would
        // expose an engine that blends into its input.
        const std::vector<uint8_t> before(in.vir, in.vir + in.size);
        // The same pictures go through both calls, and a fresh output filled with 0x77 keeps the
        // second from passing on the first one's result.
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
                    // The plane is indexed from the overlay's own corner: picture pixel (9, 5) is
                    // overlay pixel (1, 1), entry 17, alpha 34.
                    const int a = !inside ? 0 : mode == 0 ? 100 : plane.vir[(y - Y) * OW + (x - X)];
                    // Outside the overlay the output must equal the source exactly, so the engine
                    // also has to copy the rest of the picture. The comparison covers luma.
                    const int want = inside ? blend(ov.vir[(y - Y) * OW + (x - X)], in.vir[y * W + x], a) : in.vir[y * W + x];
                    CARD_CHECK_EQ(int(out.vir[y * W + x]), want);
                }
        }
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), o = frame(G_NV12, OW, OH, ov.phy), d = frame(G_NV12, W, H, in.phy);
        ZV_IVPS_POINT_T far{};
        // 60 + 16 = 76 runs past the picture width of 64.
        far.nX = W - 4;
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingVgp(&s, &o, far, 255, &d), k_illegal);
        // The point is still out of range, yet the code is k_null: the missing alpha record is
        // noticed before the geometry is judged.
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
        // The expected picture is a copy of the pattern edited in place, so pixels outside the
        // rectangles are checked as well.
        std::vector<uint8_t> want(pic.vir, pic.vir + pic.size);
        ZV_IVPS_RGN_MOSAIC_T m[2] = {};
        m[0].tRect = ZV_IVPS_RECT_T{4, 4, 16, 8};
        m[0].eBklSize = ZV_IVPS_MOSAIC_BLK_SIZE_4;
        m[1].tRect = ZV_IVPS_RECT_T{32, 8, 24, 16};
        m[1].eBklSize = ZV_IVPS_MOSAIC_BLK_SIZE_8;
        for (const auto& r : m) {
            // The block edge follows from the enumerator's value, 2 << value giving 4 and 8 for
            // the two used here.
            const int b = 2 << r.eBklSize;
            // Working in place is harmless: a block reads only its own top-left pixel, which is
            // written first and with its own value. The two rectangles do not overlap, so their
            // order does not matter. The min() limits would cut blocks at the rectangle's edge,
            // but these rectangles are whole numbers of blocks.
            for (int by = r.tRect.nY; by < r.tRect.nY + r.tRect.nH; by += b)
                for (int bx = r.tRect.nX; bx < r.tRect.nX + r.tRect.nW; bx += b)
                    for (int y = by; y < std::min(by + b, r.tRect.nY + int(r.tRect.nH)); ++y)
                        for (int x = bx; x < std::min(bx + b, r.tRect.nX + int(r.tRect.nW)); ++x)
                            for (int c = 0; c < 3; ++c) want[(y * W + x) * 3 + c] = want[(by * W + bx) * 3 + c];
        }
        ZV_VIDEO_FRAME_T f = frame(G_RGB888, W, H, pic.phy);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVgp(&f, m, 2), 0);
        CARD_CHECK(std::equal(want.begin(), want.end(), pic.vir));
        // 56 + 24 = 80 is beyond the width of 64. The first mosaic is still valid, and the whole
        // call is refused.
        m[1].tRect.nX = W - 8;  // past the right edge
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVgp(&f, m, 2), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawMosaicVgp(&f, m, 0), k_illegal);
        return 0;
    });
}

}  // namespace

namespace {

// The engine's down-scaler at level 0 (MEAN5: taps 32, 32, 32, 32, 0 in every phase, 3-tap
// windows) on an RGB888 picture at steps fw, fh: output sample o at p = (o + 1/2) x step - 1/2
// (1/1024, at least 0) sums the samples floor(p) - 1 .. floor(p) + 2, edges repeated,
// (sum + 64) >> 7; horizontal first.
std::vector<uint8_t> scaled_rgb(const uint8_t* in, int iw, int ih, int ow, int oh, uint32_t fw, uint32_t fh) {
    // Gives the leftmost of the four samples. At step 2048, output 0 has p = 1024 - 512 = 512,
    // which floors to 0, so the window is -1 to 2. Output 1 has p = 2560, which floors to 2, so
    // the window is 1 to 4.
    auto first = [](int o, uint32_t step) { return int(std::max(0ll, (2ll * o + 1) * step / 2 - 512) >> 10) - 1; };
    // Holds the picture after the horizontal pass: already ow wide, still ih high.
    std::vector<int> mid(size_t(ow) * ih * 3);
    for (int x = 0; x < ow; ++x)
        for (int y = 0; y < ih; ++y)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                // The clamp repeats the edge pixel: for output 0 the window -1 to 2 reads columns
                // 0, 0, 1 and 2.
                for (int k = 0; k < 4; ++k) sum += 32 * in[(y * iw + std::clamp(first(x, fw) + k, 0, iw - 1)) * 3 + c];
                // Each pass rounds to a whole byte, so the order of the passes shows in the
                // result; swapping them could change single values. Samples 10, 10, 20 and 21 give
                // (1952 + 64) >> 7 = 15.
                mid[(size_t(y) * ow + x) * 3 + c] = std::min(255, (sum + 64) >> 7);
            }
    std::vector<uint8_t> out(size_t(ow) * oh * 3);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                // The row length is now ow, since mid is already narrowed; only the row index is
                // clamped.
                for (int k = 0; k < 4; ++k) sum += 32 * mid[(size_t(std::clamp(first(y, fh) + k, 0, ih - 1)) * ow + x) * 3 + c];
                out[(size_t(y) * ow + x) * 3 + c] = uint8_t(std::min(255, (sum + 64) >> 7));
            }
    return out;
}

// Three boxes of one frame, one output each: two NV12 boxes at their own size are the source's
// bytes, an RGB888 box is the conversion of its pixels; the frame's own crop is not applied.
TEST_F(zv_vgp_oneshot, crop_resize_of_several_boxes_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        // Every box has an even origin, so its chroma pairs line up with the source's. The third
        // touches the right and bottom edges, 32 + 32 = 64 and 0 + 32 = 32, which must still be
        // accepted.
        struct box_case {
            ZV_IVPS_RECT_T box;
            int g;
        } cases[] = {{{16, 8, 32, 16}, G_NV12}, {{0, 16, 16, 16}, G_NV12}, {{32, 0, 32, 32}, G_RGB888}};
        block in, out[3];
        CARD_CHECK(in.alloc(bytes_of(G_NV12, W, H)));
        pattern(in, W);
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d[3];
        // A crop of 8x8 at (2, 2) would shift or cut all three results if it were used.
        s.s16CropX = 2, s.s16CropY = 2, s.s16CropWidth = 8, s.s16CropHeight = 8;
        // An arbitrary number that the call has to carry over into each output frame, checked
        // below.
        s.u64SeqNum = 91;
        ZV_VIDEO_FRAME_T* dp[3];
        ZV_IVPS_RECT_T boxes[3];
        for (int i = 0; i < 3; ++i) {
            const ZV_IVPS_RECT_T& b = cases[i].box;
            CARD_CHECK(out[i].alloc(bytes_of(cases[i].g, b.nW, b.nH), 0xAA));
            d[i] = frame(cases[i].g, b.nW, b.nH, out[i].phy);
            // The call takes an array of pointers to frames, so dp points into d; both must
            // outlive the call.
            dp[i] = &d[i];
            boxes[i] = b;
        }
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV2Vgp(&s, boxes, 3, dp, nullptr), 0);
        const int m[9] = {0x100, 0, 0x167, 0x100, 0x7a8, 0x749, 0x100, 0x1c6, 0};
        for (int i = 0; i < 3; ++i) {
            const ZV_IVPS_RECT_T& b = cases[i].box;
            CARD_CHECK_EQ(d[i].u64SeqNum, 91u);
            CARD_CHECK_EQ(d[i].u32Width, uint32_t(b.nW));
            for (int y = 0; y < b.nH; ++y)
                for (int x = 0; x < b.nW; ++x) {
                    // Each output has its box's size, so there is no scaling and an output pixel
                    // maps to one source pixel: in the first case (4, 2) is source pixel (20, 10).
                    const int px = b.nX + x, py = b.nY + y;
                    const uint8_t* c = in.vir + W * H + (py / 2) * W + (px & ~1);
                    if (nv12(cases[i].g)) {
                        CARD_CHECK_EQ(int(out[i].vir[y * b.nW + x]), int(in.vir[py * W + px]));
                        // One chroma pair serves a 2x2 block, so it is compared once, at the even
                        // corner. Output (4, 2) has its pair in chroma row 1 at byte 4, after the
                        // box's nW x nH luma bytes.
                        if (!(x & 1) && !(y & 1))
                            CARD_CHECK(std::memcmp(out[i].vir + b.nW * b.nH + (y / 2) * b.nW + x, c, 2) == 0);
                        continue;
                    }
                    const int Y = in.vir[py * W + px], U = c[0] - 128, V = c[1] - 128;
                    for (int r = 0; r < 3; ++r) {
                        int want = clamp8((sext(m[3 * r]) * Y + sext(m[3 * r + 1]) * U + sext(m[3 * r + 2]) * V + 128) >> 8);
                        CARD_CHECK_EQ(int(out[i].vir[(y * b.nW + x) * 3 + r]), want);
                    }
                }
        }
        // refused before any job runs: the first output stays as it was
        std::memset(out[0].vir, 0x33, out[0].size);
        // 40 + 32 = 72 passes the right edge, and the last box has no width.
        const ZV_IVPS_RECT_T inside{0, 0, 32, 16}, past{40, 0, 32, 16}, empty{0, 0, 0, 16};
        ZV_VIDEO_FRAME_T* dl[2] = {&d[0], nullptr};
        // The first box is valid throughout and matches d[0], so a call that started work before
        // checking the rest would overwrite the 0x33 bytes. The last case has two good boxes and a
        // missing second frame, which gives k_null instead of k_illegal.
        struct v2_case {
            ZV_IVPS_RECT_T second;
            uint32_t num;
            ZV_VIDEO_FRAME_T** dst;
            int32_t rc;
        } v2[] = {{inside, 0, dp, k_illegal}, {inside, 33, dp, k_illegal}, {past, 2, dp, k_illegal},
                  {empty, 2, dp, k_illegal},  {inside, 2, dl, k_null}};
        for (const v2_case& c : v2) {
            // Only two boxes exist even when the count is 33, so the count has to be refused
            // before the boxes are read.
            ZV_IVPS_RECT_T two[2] = {inside, c.second};
            CARD_CHECK_EQ(ZV_IVPS_CropResizeV2Vgp(&s, two, c.num, c.dst, nullptr), c.rc);
        }
        for (uint32_t k = 0; k < out[0].size; ++k) CARD_CHECK_EQ(out[0].vir[k], 0x33);
        return 0;
    });
}

// 64x32 to 32x16 RGB888 at the engine's step (2048), at the caller's smaller steps, and with a
// caller's step above the engine's (kept at 2048): the down-scaler's reference at the step used.
TEST_F(zv_vgp_oneshot, crop_resize_with_a_scale_step_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32, OW = 32, OH = 16;
        block in;
        CARD_CHECK(in.alloc(bytes_of(G_RGB888, W, H)));
        pattern(in, 3 * W);
        // w and h are what the caller asks for; fw and fh are the steps the result must show. 64
        // to 32 pixels is 2 x 1024 = 2048, the most that is used, so 3000 falls back to it. With
        // 1800 the last output column is centred near source column 54, and the right edge of the
        // picture is never reached.
        struct step_case {
            bool en;
            uint16_t w, h;
            uint32_t fw, fh;
        } cases[] = {{false, 0, 0, 2048, 2048}, {true, 1800, 1600, 1800, 1600}, {true, 3000, 3000, 2048, 2048}};
        for (const step_case& c : cases) {
            block out;
            CARD_CHECK(out.alloc(bytes_of(G_RGB888, OW, OH), 0x11));
            ZV_VIDEO_FRAME_T s = frame(G_RGB888, W, H, in.phy), d = frame(G_RGB888, OW, OH, out.phy);
            ZV_IVPS_SCALE_STEP_T st{};
            st.bEnable = c.en ? ZV_TRUE : ZV_FALSE, st.nScaleStepW = c.w, st.nScaleStepH = c.h;
            CARD_CHECK_EQ(ZV_IVPS_CropResizeV4Vgp(&s, &d, nullptr, &st), 0);
            const std::vector<uint8_t> want = scaled_rgb(in.vir, W, H, OW, OH, c.fw, c.fh);
            // The step is printed because the three cases share this comparison and a bare failure
            // would not tell which one differed.
            if (!std::equal(want.begin(), want.end(), out.vir)) {
                std::fprintf(stderr, "step %u x %u differs\n", c.w, c.h);
                return 1;
            }
        }
        ZV_VIDEO_FRAME_T s = frame(G_RGB888, W, H, in.phy), d = frame(G_RGB888, OW, OH, in.phy);
        ZV_IVPS_SCALE_STEP_T zero{};
        // An enabled step of zero is refused. Leaving bEnable off, as in the first case, is how a
        // caller asks for the engine's own step; a null record is not taken to mean that.
        zero.bEnable = ZV_TRUE;
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV4Vgp(&s, &d, nullptr, &zero), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_CropResizeV4Vgp(&s, &d, nullptr, nullptr), k_null);
        return 0;
    });
}

// An RGB888 overlay record (rows of 32 pixels) through layer 0 over an RGB888 source: global
// alpha, then a colour key leaving out the pixels whose first byte is in 0..120; a disabled
// record copies; bad records are refused.
TEST_F(zv_vgp_oneshot, alpha_blending_of_an_overlay_record_is_exact) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // The overlay is 16 pixels wide in rows of 32, so an engine that used the width as its row
        // length would read wrong pixels from the second row on.
        const int W = 64, H = 32, OW = 16, OH = 8, OS = 32, X = 24, Y = 6;
        block in, ov;
        CARD_CHECK(in.alloc(bytes_of(G_RGB888, W, H)) && ov.alloc(bytes_of(G_RGB888, OS, OH)));
        pattern(in, 3 * W);
        for (uint32_t k = 0; k < ov.size; ++k) ov.vir[k] = uint8_t(k * 11 + 3);
        // The last two cases both use alpha 255, so there the overlay pixels are either taken
        // whole or left out by the key or the disabled record.
        struct v3_case {
            bool enabled, key;
            uint8_t alpha;
        } cases[] = {{true, false, 200}, {true, true, 255}, {false, false, 255}};
        for (const v3_case& c : cases) {
            block out;
            CARD_CHECK(out.alloc(bytes_of(G_RGB888, W, H), 0x77));
            ZV_VIDEO_FRAME_T s = frame(G_RGB888, W, H, in.phy), d = frame(G_RGB888, W, H, out.phy);
            ZV_OVERLAY_T r{};
            r.bEnable = c.enabled ? ZV_TRUE : ZV_FALSE;
            r.nWidth = OW, r.nHeight = OH, r.nStride = OS;
            r.eFormat = static_cast<ZV_IMG_FORMAT_E>(G_RGB888);
            r.u64PhyAddr[0] = ov.phy;
            r.nAlpha = c.alpha;
            r.tOffset.nX = X, r.tOffset.nY = Y;
            r.tColorKey.u16Enable = c.key ? 1 : 0;
            // The first byte's bounds sit in bits 16 to 23. The other two bytes range over 0 to
            // 255 and so match anything, which leaves the first byte alone to decide.
            r.tColorKey.u32KeyLow = 0, r.tColorKey.u32KeyHigh = 120u << 16 | 0xFFFF;
            CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV3Vgp(&s, &r, &d), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // nStride counts pixels, so an overlay row is 3 x 32 = 96 bytes.
                    const uint8_t* o = ov.vir + (y - Y) * 3 * OS + 3 * (x - X);
                    const bool inside = c.enabled && x >= X && x < X + OW && y >= Y && y < Y + OH;
                    // The test for inside comes first, so o[0] is read for overlay pixels only. A
                    // keyed pixel gets alpha 0 and must show the source: a first byte of 120 is
                    // left out, 121 is drawn.
                    const int a = !inside || (c.key && o[0] <= 120) ? 0 : c.alpha;
                    for (int k = 0; k < 3; ++k) {
                        const int under = in.vir[(y * W + x) * 3 + k];
                        CARD_CHECK_EQ(int(out.vir[(y * W + x) * 3 + k]), a ? blend(o[k], under, a) : under);
                    }
                }
        }
        ZV_VIDEO_FRAME_T s = frame(G_RGB888, W, H, in.phy), d = frame(G_RGB888, W, H, in.phy);
        // In order: 56 + 16 = 72 past the right edge, a negative offset, a row of 15 pixels for a
        // width of 16, and a format this call does not take. Everything else in the record is
        // valid, so each refusal has one cause.
        struct bad_case {
            int16_t x;
            uint32_t stride;
            int fmt;
        } bad[] = {{W - 8, OS, G_RGB888}, {-1, OS, G_RGB888}, {0, OW - 1, G_RGB888}, {0, OS, 224}};
        for (const bad_case& b : bad) {
            ZV_OVERLAY_T r{};
            r.bEnable = ZV_TRUE, r.nWidth = OW, r.nHeight = OH, r.nStride = b.stride, r.u64PhyAddr[0] = ov.phy;
            r.eFormat = static_cast<ZV_IMG_FORMAT_E>(b.fmt);
            r.tOffset.nX = b.x;
            CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV3Vgp(&s, &r, &d), k_illegal);
        }
        CARD_CHECK_EQ(ZV_IVPS_AlphaBlendingV3Vgp(&s, nullptr, &d), k_null);
        return 0;
    });
}

// Bitmaps drawn in place, in order, into an RGB888 picture: a 1-bit bitmap 24 wide (3-byte
// rows) whose set bits take its colour, an RGB888 picture at half alpha, and a second bitmap over
// the first; the bytes outside them untouched.
TEST_F(zv_vgp_oneshot, bitmaps_are_drawn_in_place_in_order) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int W = 64, H = 32;
        block pic, bits1, bits2, rgb;
        // The bitmap blocks are sized by hand, since their rows are whole bytes of eight pixels:
        // 24 pixels in 3 bytes by 6 rows, 16 pixels in 2 bytes by 4 rows.
        CARD_CHECK(pic.alloc(bytes_of(G_RGB888, W, H)) && bits1.alloc(3 * 6) && bits2.alloc(2 * 4) &&
                   rgb.alloc(bytes_of(G_RGB888, 16, 4)));
        pattern(pic, 3 * W);
        for (uint32_t k = 0; k < bits1.size; ++k) bits1.vir[k] = uint8_t(0xA5 ^ (k * 37));
        for (uint32_t k = 0; k < bits2.size; ++k) bits2.vir[k] = uint8_t(0x0F << (k % 5));
        for (uint32_t k = 0; k < rgb.size; ++k) rgb.vir[k] = uint8_t(250 - k * 3);
        ZV_OSD_BMP_ATTR_T b[3] = {};
        auto bitmap = [](ZV_OSD_BMP_ATTR_T& o, const block& m, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                         uint32_t color) {
            o.u16Alpha = 255, o.enRgbFormat = ZV_FORMAT_BITMAP, o.u64PhyAddr = m.phy;
            o.u32BmpWidth = w, o.u32BmpHeight = h, o.u32DstXoffset = x, o.u32DstYoffset = y, o.u32Color = color;
        };
        // Covers x 4 to 27 and y 2 to 7. The last bitmap, x 10 to 25 and y 4 to 7, lies wholly
        // inside it, so drawing them in the wrong order would show. The RGB picture at (40, 20)
        // touches neither.
        bitmap(b[0], bits1, 24, 6, 4, 2, 0x102030);
        b[1] = ZV_OSD_BMP_ATTR_T{};
        b[1].u16Alpha = 128, b[1].enRgbFormat = static_cast<ZV_IMG_FORMAT_E>(G_RGB888), b[1].u64PhyAddr = rgb.phy;
        b[1].u32BmpWidth = 16, b[1].u32BmpHeight = 4, b[1].u32DstXoffset = 40, b[1].u32DstYoffset = 20;
        bitmap(b[2], bits2, 16, 4, 10, 4, 0xF0E0D0);
        std::vector<uint8_t> want(pic.vir, pic.vir + pic.size);
        // Reference for a 1-bit bitmap: set bits take the colour outright, clear bits leave want
        // as the earlier drawings made it.
        auto draw_bits = [&](const ZV_OSD_BMP_ATTR_T& o, const block& m) {
            const uint32_t row = (o.u32BmpWidth + 7) / 8;
            // The colour's highest byte goes to the pixel's first byte: 0x102030 is written as
            // 0x10, 0x20, 0x30.
            const int col[3] = {int(o.u32Color >> 16 & 0xFF), int(o.u32Color >> 8 & 0xFF), int(o.u32Color & 0xFF)};
            for (uint32_t y = 0; y < o.u32BmpHeight; ++y)
                for (uint32_t x = 0; x < o.u32BmpWidth; ++x)
                    if (m.vir[y * row + x / 8] & (0x80 >> (x % 8)))
                        for (int c = 0; c < 3; ++c)
                            want[((o.u32DstYoffset + y) * W + o.u32DstXoffset + x) * 3 + c] = uint8_t(col[c]);
        };
        draw_bits(b[0], bits1);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < 3; ++c) {
                    // d is both the value under the picture and the place for the result, so it is
                    // read by blend() before being overwritten.
                    uint8_t& d = want[((20 + y) * W + 40 + x) * 3 + c];
                    d = uint8_t(blend(rgb.vir[(y * 16 + x) * 3 + c], d, 128));
                }
        // Must come after the other two, as in the array b, because the expected picture builds up
        // in the same order as the engine's.
        draw_bits(b[2], bits2);
        ZV_VIDEO_FRAME_T f = frame(G_RGB888, W, H, pic.phy);
        CARD_CHECK_EQ(ZV_IVPS_DrawOsdVgp(&f, b, 3), 0);
        // Walks the whole picture, so a stray write anywhere fails, and reports the first wrong
        // byte as a pixel position.
        for (int k = 0; k < int(pic.size); ++k)
            if (pic.vir[k] != want[k]) {
                std::fprintf(stderr, "pixel %d,%d byte %d: %d, want %d\n", k / 3 % W, k / 3 / W, k % 3, pic.vir[k], want[k]);
                return 1;
            }
        ZV_OSD_BMP_ATTR_T bad = b[0];
        // 44 + 24 = 68 is past the width of 64.
        bad.u32DstXoffset = W - 20;  // past the right edge
        CARD_CHECK_EQ(ZV_IVPS_DrawOsdVgp(&f, &bad, 1), k_illegal);
        // Starting again from b[0] restores the good offset, so only the alpha, one above the
        // largest value of 255, is wrong.
        bad = b[0], bad.u16Alpha = 256;
        CARD_CHECK_EQ(ZV_IVPS_DrawOsdVgp(&f, &bad, 1), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawOsdVgp(&f, b, 0), k_illegal);
        CARD_CHECK_EQ(ZV_IVPS_DrawOsdVgp(&f, nullptr, 1), k_null);
        // After four refused calls the picture must still be the result of the one good call.
        CARD_CHECK(std::equal(want.begin(), want.end(), pic.vir));
        return 0;
    });
}

// A level stored for a scale range is read back in all four places; a level or a range out of
// bounds is refused and stores nothing.
TEST_F(zv_vgp_oneshot, scale_coefficient_levels_are_stored_per_range) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // Folds three outcomes into one number: the library's code if the call fails, the level if
        // all four places agree, and -1 if they differ. A plain comparison therefore also proves
        // that the four are equal.
        auto get = [](int range) {
            ZV_IVPS_SCALE_RANGE_T r{static_cast<ZV_IVPS_SCALE_RANGE_TYPE_E>(range), ZV_IVPS_SCALE_RANGE_0};
            ZV_IVPS_SCALE_COEF_LEVEL_T l{};
            const int32_t rc = ZV_IVPS_GetScaleCoefLevelVgp(&r, &l);
            if (rc) return int(rc);
            return l.eHorLuma == l.eHorChroma && l.eHorLuma == l.eVerLuma && l.eHorLuma == l.eVerChroma ? int(l.eHorLuma)
                                                                                                      : -1;
        };
        // Only the levels hl and vc vary, the other two staying at 0, which is enough to tell
        // which level is kept and whether the last one is checked.
        auto set = [](int range, int hl, int vc) {
            ZV_IVPS_SCALE_RANGE_T r{static_cast<ZV_IVPS_SCALE_RANGE_TYPE_E>(range), ZV_IVPS_SCALE_RANGE_0};
            ZV_IVPS_SCALE_COEF_LEVEL_T l{static_cast<ZV_IVPS_COEF_LEVEL_E>(hl), ZV_IVPS_COEF_LEVEL_0, ZV_IVPS_COEF_LEVEL_0,
                                         static_cast<ZV_IVPS_COEF_LEVEL_E>(vc)};
            return ZV_IVPS_SetScaleCoefLevelVgp(&r, &l);
        };
        CARD_CHECK_EQ(set(8, 6, 0), 0);
        // Level 6 was given for hl alone and the others were 0, yet all four places read 6: hl is
        // what gets stored.
        CARD_CHECK_EQ(get(8), 6);
        // hl = 2 would be acceptable, but vc = 7 is out of bounds, and the read below still finds
        // 6. The levels that are not kept are therefore checked too, and before anything is
        // stored.
        CARD_CHECK_EQ(set(8, 2, 7), k_illegal);
        CARD_CHECK_EQ(get(8), 6);
        // Range 8 was accepted above, so 9 is the first one out of bounds, for writing and for
        // reading.
        CARD_CHECK_EQ(set(9, 1, 0), k_illegal);
        CARD_CHECK_EQ(get(9), k_illegal);
        // Puts back level 0, the one scaled_rgb() models; a level left at 6 would not fit that
        // reference.
        CARD_CHECK_EQ(set(8, 0, 0), 0);
        CARD_CHECK_EQ(ZV_IVPS_SetScaleCoefLevelVgp(nullptr, nullptr), k_null);
        return 0;
    });
}

}  // namespace
