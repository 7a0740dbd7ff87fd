// The decoder model's post-processor output stage: reference-decoded I and P pictures of
// generated H.264 and HEVC (8 and 10 bit) streams, through a unit with crop, scale and layout,
// read back and compared with the reference (exact when unscaled, PSNR against libswscale when
// scaled); RGB against the colour standards' own matrices; bad units write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "h264_bit_writer.h"
#include "quil_fbc.hpp"
#include "quil_test_media.hpp"
#include "quil_vdec_pixel.hpp"

namespace media = quil::test::media;
namespace px = quil::hw::vdec::pixel;

namespace {

// The picture's planes hold 16-bit samples at either depth, so 8-bit samples are widened with
// their values unchanged, and a 10-bit picture keeps its own scale; depth tells the unit which it
// is. Rows stay tightly packed, one after the other, with no stride. The grey flag is not carried
// over.
px::picture to_pixel(const media::picture& m) {
    px::picture p;
    p.width = static_cast<uint32_t>(m.width);
    p.height = static_cast<uint32_t>(m.height);
    p.depth = static_cast<uint32_t>(m.depth);
    p.sub_y = static_cast<uint32_t>(m.sub_y);
    for (int k = 0; k < 3; ++k) {
        if (m.depth == 8) p.plane[k].assign(m.p8[k].begin(), m.p8[k].end());
        else p.plane[k].assign(m.p16[k].begin(), m.p16[k].end());
    }
    return p;
}

// A sample of `from` bits at `to` bits: rounded to nearest when narrowed, widened by zero bits.
int at_depth(int v, int from, int to) {
    if (to >= from) return v << (to - from);
    // Adding half a step before the shift rounds to nearest, and the clamp catches the values that
    // round past the top. From 10 to 8 bits, 513 gives 515 >> 2 = 128, while 1022 gives 1024 >> 2
    // = 256, which no longer fits and becomes 255.
    return std::min((v + (1 << (from - to - 1))) >> (from - to), (1 << to) - 1);
}

// The region of a 4:2:0 or 4:2:2 picture (even x, y), at `depth` bits.
media::picture crop(const media::picture& m, int x0, int y0, int w, int h, int depth) {
    // Size and sub_y have to be set before the loops, which take their bounds from this picture's
    // own plane sizes. Samples are appended in raster order, so the planes come out tightly
    // packed.
    media::picture c;
    c.width = w;
    c.height = h;
    c.depth = depth;
    c.sub_y = m.sub_y;
    for (int k = 0; k < 3; ++k) {
        // Chroma is halved across in both samplings, but down only by sub_y. The origin (6, 10)
        // becomes (3, 5) in a 4:2:0 picture, and (6, 3) becomes (3, 3) in a 4:2:2 one, so an odd y
        // is exact there. With an odd x the division would drop half a chroma sample and the
        // expected region would shift.
        const int cx = k ? x0 / 2 : x0, cy = k ? y0 / m.sub_y : y0;
        for (int y = 0; y < c.plane_height(k); ++y)
            for (int x = 0; x < c.plane_width(k); ++x) {
                const int v = at_depth(m.at(k, cx + x, cy + y), m.depth, depth);
                if (depth == 8) c.p8[k].push_back(static_cast<uint8_t>(v));
                else c.p16[k].push_back(static_cast<uint16_t>(v));
            }
    }
    return c;
}

// A unit together with the buffers it writes. The unit's plane pointers point into these vectors,
// so an output may be moved, which keeps the heap buffers, but a copy's unit would still point
// into the planes of the source. Whoever reassigns a plane must set the matching pointer again.
struct output {
    std::vector<uint8_t> planes[3];
    px::unit u;
};

// Builds a unit for one crop, output size and layout: strides first, then the plane sizes that
// follow from them, then buffers filled with a marker byte. Tests change the returned unit for
// special cases, and have to redo the sizes and pointers themselves if the change affects them.
output make_output(px::layout fmt, uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch, uint32_t ow, uint32_t oh) {
    output o;
    o.u.crop_x = cx;
    o.u.crop_y = cy;
    o.u.crop_w = cw;
    o.u.crop_h = ch;
    o.u.out_w = ow;
    o.u.out_h = oh;
    o.u.fmt = fmt;
    const uint32_t pad = 16;  // strides longer than a row: padding must stay untouched
    switch (fmt) {
    // Two bytes a sample. An interleaved chroma row holds one sample more than the luma row when
    // the width is odd, and the two extra bytes come out of the pad.
    case px::layout::p010: o.u.ystride = 2 * ow + pad; o.u.cstride = 2 * ow + pad; break;
    // Each chroma plane has its own rows of half the width, rounded up: 32 samples of luma go with
    // 16 of chroma, and 41 would go with 21.
    case px::layout::planar: o.u.ystride = ow + pad; o.u.cstride = (ow + 1) / 2 + pad; break;
    case px::layout::packed10: case px::layout::packed10_vu: case px::layout::packed10_422:
    case px::layout::grey10:
        o.u.ystride = static_cast<uint32_t>(px::packed10_bytes(ow)) + pad;
        // The interleaved row holds a Cb and a Cr for each chroma position, so an odd width is
        // rounded up to the next even count of samples before packing: 41 luma samples go with 42
        // of chroma.
        o.u.cstride = static_cast<uint32_t>(px::packed10_bytes((ow + 1) / 2 * 2)) + pad;
        break;
    case px::layout::planar10:
        o.u.ystride = static_cast<uint32_t>(px::packed10_bytes(ow)) + pad;
        o.u.cstride = static_cast<uint32_t>(px::packed10_bytes((ow + 1) / 2)) + pad;
        break;
    // One plane holds all three components, so there is no chroma stride to set.
    case px::layout::rgb: o.u.ystride = 3 * ow + pad; break;
    case px::layout::tiled4x4:
        // A 4x4 tile takes 16 bytes, so this stride is the size of a whole row of tiles and spans
        // four picture rows. A width of 36 gives 9 tiles, or 144 bytes, with no padding after
        // them. The chroma stride has one spare tile: 9 * 16 + 16 = 160.
        o.u.ystride = (ow + 3) / 4 * 16;
        o.u.cstride = (ow + 1) / 2 * 2 / 4 * 16 + 16;
        break;
    // One byte a sample. The extra byte in the chroma stride makes room for the last pair of an
    // interleaved row of odd width. The compressed layout lands here too, and its tests replace
    // both strides with multiples of 256.
    default: o.u.ystride = ow + pad; o.u.cstride = ow + 1 + pad; break;
    }
    uint64_t bytes[3];
    // The sizes are worked out from the unit, so the layout, output size and strides must be final
    // by this point.
    px::plane_bytes(o.u, bytes);
    // 0xAA marks bytes that nothing has written. The tests look for it in the row padding and,
    // after a refused unit, in the whole of the buffers.
    for (int k = 0; k < 3; ++k) o.planes[k].assign(bytes[k] ? bytes[k] : 0, 0xAA);
    // A plane the layout does not use gets an explicit null pointer, because data() of an empty
    // vector need not be null.
    o.u.luma = o.planes[0].empty() ? nullptr : o.planes[0].data();
    o.u.chroma = o.planes[1].empty() ? nullptr : o.planes[1].data();
    o.u.chroma2 = o.planes[2].empty() ? nullptr : o.planes[2].data();
    return o;
}

// Sample i of a row packed at 10 bits (sample i in bits 10i.., little-endian bit order).
int packed10(const uint8_t* row, int i) {
    // A sample starts at bit 0, 2, 4 or 6 of its first byte, so it ends within the next byte and
    // two bytes are enough. Sample 3 starts at bit 30: bytes 3 and 4 are joined and shifted right
    // by 6.
    const int bit = 10 * i;
    return ((row[bit / 8] | (row[bit / 8 + 1] << 8)) >> (bit % 8)) & 0x3FF;
}

// Reads a YUV unit's output back as a picture of `depth` bits.
media::picture read_back(const output& o, int depth) {
    const px::unit& u = o.u;
    media::picture m;
    m.width = static_cast<int>(u.out_w);
    m.height = static_cast<int>(u.out_h);
    m.depth = depth;
    // Grey and sub_y are derived from the layout, since they decide how many planes and chroma
    // rows are read back. The two 4:2:2 layouts have a chroma row for each luma row, and the
    // others with chroma have one for two.
    m.grey = u.fmt == px::layout::grey || u.fmt == px::layout::grey10;
    m.sub_y = u.fmt == px::layout::nv16 || u.fmt == px::layout::packed10_422 ? 1 : 2;
    auto put = [&](int k, int v) {
        if (depth == 8) m.p8[k].push_back(static_cast<uint8_t>(v));
        else m.p16[k].push_back(static_cast<uint16_t>(v));
    };
    // Finds a byte in 4x4 tiles: the row of tiles, the tile in it, then row and column inside the
    // tile. With a stride of 144, x 5 and y 6 give 1 * 144 + 1 * 16 + 2 * 4 + 1 = 169.
    auto tiled = [](const uint8_t* b, uint32_t stride, uint32_t x, uint32_t y) {
        return b[(y / 4) * stride + (x / 4) * 16 + (y % 4) * 4 + x % 4];
    };
    for (int k = 0; k < (m.grey ? 1 : 3); ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x) {
                // These row pointers serve the layouts stored row by row. The tiled case starts
                // from the beginning of the plane instead, because its stride covers four rows.
                const uint8_t* l = o.planes[0].data() + static_cast<size_t>(y) * u.ystride;
                const uint8_t* c = o.planes[1].data() + static_cast<size_t>(y) * u.cstride;
                int v = 0;
                switch (u.fmt) {
                // In the interleaved pair Cb comes first, so k = 1 reads the even position and k =
                // 2 the odd one. The layouts with Cr first use 2 - k in place of k - 1, which
                // swaps the two.
                case px::layout::nv12: case px::layout::nv16: v = k == 0 ? l[x] : c[2 * x + (k - 1)]; break;
                case px::layout::packed10: case px::layout::packed10_422: case px::layout::grey10:
                    v = k == 0 ? packed10(l, x) : packed10(c, 2 * x + (k - 1));
                    break;
                case px::layout::packed10_vu: v = k == 0 ? packed10(l, x) : packed10(c, 2 * x + (2 - k)); break;
                case px::layout::planar10:
                    v = k == 0 ? packed10(l, x)
                               : (k == 1 ? packed10(c, x) : packed10(o.planes[2].data() + static_cast<size_t>(y) * u.cstride, x));
                    break;
                case px::layout::nv21: v = k == 0 ? l[x] : c[2 * x + (2 - k)]; break;
                case px::layout::grey: v = l[x]; break;
                case px::layout::planar:
                    v = k == 0 ? l[x] : (k == 1 ? c[x] : o.planes[2][static_cast<size_t>(y) * u.cstride + x]);
                    break;
                case px::layout::p010: {
                    const uint8_t* p = k == 0 ? l + 2 * x : c + 4 * x + 2 * (k - 1);
                    // The sample sits in the top bits of a little-endian 16-bit word: the shift is
                    // 6 for 10 bits and 8 for 8 bits. The bits below it are dropped here, so the
                    // comparison does not cover them.
                    v = (p[0] | (p[1] << 8)) >> (16 - depth);
                    break;
                }
                case px::layout::tiled4x4:
                    // Interleaved chroma is tiled as a plane of single bytes twice as wide as one
                    // component, so x is doubled before the tile is looked up.
                    v = k == 0 ? tiled(o.planes[0].data(), u.ystride, x, y)
                               : tiled(o.planes[1].data(), u.cstride, 2 * x + (k - 1), y);
                    break;
                default: break;
                }
                put(k, v);
            }
    return m;
}

// libswscale's bilinear scaling of an 8-bit 4:2:0 picture.
media::picture sws_scale_ref(const media::picture& in, int ow, int oh) {
    SwsContext* s = sws_getContext(in.width, in.height, AV_PIX_FMT_YUV420P, ow, oh, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    media::picture out;
    out.width = ow;
    out.height = oh;
    // libswscale writes through plain pointers, so the planes must have their full size
    // beforehand. Source and destination rows are tightly packed, which makes each stride equal to
    // its plane's width.
    for (int k = 0; k < 3; ++k) out.p8[k].resize(static_cast<size_t>(out.plane_width(k)) * out.plane_height(k));
    const uint8_t* src[3] = {in.p8[0].data(), in.p8[1].data(), in.p8[2].data()};
    const int sstr[3] = {in.plane_width(0), in.plane_width(1), in.plane_width(2)};
    uint8_t* dst[3] = {out.p8[0].data(), out.p8[1].data(), out.p8[2].data()};
    const int dstr[3] = {out.plane_width(0), out.plane_width(1), out.plane_width(2)};
    // The whole source is passed as a single slice that starts at row 0, so the complete output is
    // produced by this one call.
    sws_scale(s, src, sstr, 0, in.height, dst, dstr);
    sws_freeContext(s);
    return out;
}

// Generates a short stream and returns the reference decoder's pictures. The checks here are
// EXPECT ones, since ASSERT cannot be used in a function that returns a value, so the list may
// come back short and callers have to check its size before they index it.
std::vector<media::picture> decoded(media::codec c) {
    media::options o;
    o.c = c;
    o.width = 64;
    o.height = 48;
    o.frames = 3;  // I, P, P
    const media::stream s = media::write_stream(o);
    EXPECT_TRUE(s.ok()) << s.error;
    std::string err;
    auto f = media::reference_decode(c, s.bytes, &err);
    EXPECT_EQ(f.size(), 3u) << err;
    return f;
}

// One unscaled unit: a layout, the crop, whose size is also the output size, and the depth at
// which the result is compared. Depth 0 is for P010, which is read back at the depth of the
// stream.
struct exact_case {
    px::layout fmt;
    uint32_t cx, cy, cw, ch;
    int out_depth;  // 0: the stream's depth, else 8 or 10 bits
};

class pixel_exact : public ::testing::TestWithParam<media::codec> {};

TEST_P(pixel_exact, unscaled_units_carry_the_reference_pixels) {
    const auto frames = decoded(GetParam());
    ASSERT_EQ(frames.size(), 3u);
    // Origins and sizes are even throughout, as crop() needs them to be for 4:2:0 chroma to fall
    // on whole samples. The 10-bit layouts also take the 8-bit streams, which tests widening, and
    // the 8-bit layouts take the 10-bit stream, which tests rounding.
    const exact_case cases[] = {
        {px::layout::nv12, 0, 0, 64, 48, 8},   {px::layout::nv21, 0, 0, 64, 48, 8},
        {px::layout::planar, 8, 4, 32, 24, 8}, {px::layout::grey, 2, 2, 40, 30, 8},
        {px::layout::p010, 0, 0, 64, 48, 0},   {px::layout::p010, 16, 8, 30, 22, 0},
        {px::layout::nv12, 6, 10, 50, 34, 8},  {px::layout::tiled4x4, 4, 4, 36, 20, 8},
        {px::layout::packed10, 0, 0, 64, 48, 10},     {px::layout::packed10, 2, 2, 38, 30, 10},
        {px::layout::packed10_vu, 4, 0, 42, 48, 10},  {px::layout::planar10, 8, 4, 34, 24, 10},
        {px::layout::grey10, 2, 6, 46, 20, 10},
    };
    for (size_t f = 0; f < frames.size(); ++f) {
        const px::picture pic = to_pixel(frames[f]);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "frame " << f << " layout " << static_cast<int>(c.fmt) << " crop " << c.cx
                                              << "," << c.cy << " " << c.cw << "x" << c.ch);
            // Output size equals crop size, so no filter is involved and the result can be
            // required to match exactly.
            output o = make_output(c.fmt, c.cx, c.cy, c.cw, c.ch, c.cw, c.ch);
            ASSERT_EQ(px::render(pic, o.u), px::ok);
            const int depth = c.out_depth ? c.out_depth : frames[f].depth;
            media::picture want = crop(frames[f], static_cast<int>(c.cx), static_cast<int>(c.cy),
                                       static_cast<int>(c.cw), static_cast<int>(c.ch), depth);
            // crop() copies the chroma whatever the layout, so the flag is set to match what
            // read_back() gives for a grey layout; otherwise the two pictures would not have the
            // same form when their checksums are taken.
            want.grey = c.fmt == px::layout::grey || c.fmt == px::layout::grey10;
            EXPECT_EQ(media::checksum(read_back(o, depth)), media::checksum(want));
            if (c.fmt != px::layout::tiled4x4) {  // the stride's padding is untouched
                // Looks at the last byte of the first luma row. It was filled with the marker and
                // lies in the padding, so a row written too long by the full pad shows here. The
                // tiled layout is left out because its luma stride has no padding.
                EXPECT_EQ(o.planes[0][o.u.ystride - 1], 0xAA);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(streams, pixel_exact,
                         ::testing::Values(media::codec::h264, media::codec::hevc, media::codec::hevc10));

TEST(pixel_scaled, bilinear_units_match_libswscale) {
    const auto frames = decoded(media::codec::h264);
    ASSERT_EQ(frames.size(), 3u);
    // Covers halving, doubling, a crop with different factors in each direction (2 across, 1.25
    // down) and a reduction by 0.625, where output samples fall between source samples.
    struct {
        uint32_t cx, cy, cw, ch, ow, oh;
    } cases[] = {{0, 0, 64, 48, 32, 24}, {0, 0, 64, 48, 128, 96}, {8, 8, 48, 32, 96, 40}, {0, 0, 64, 48, 40, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cw << "x" << c.ch << " -> " << c.ow << "x" << c.oh);
        // The reference gets the cropped region as a picture of its own, so libswscale cannot take
        // in samples from beyond the crop. The unit under test gets the whole picture and has to
        // stop at the crop's edges by itself to agree.
        const media::picture src = crop(frames[1], static_cast<int>(c.cx), static_cast<int>(c.cy),
                                        static_cast<int>(c.cw), static_cast<int>(c.ch), 8);
        const media::picture want = sws_scale_ref(src, static_cast<int>(c.ow), static_cast<int>(c.oh));
        output o = make_output(px::layout::nv12, c.cx, c.cy, c.cw, c.ch, c.ow, c.oh);
        ASSERT_EQ(px::render(to_pixel(frames[1]), o.u), px::ok);
        const media::picture got = read_back(o, 8);
        // Two bilinear scalers may round differently, so closeness is required and not equality.
        // At 8 bits, 30 dB is a mean squared error of about 65, or roughly 8 steps. The planes are
        // measured apart so that swapped or shifted chroma cannot hide behind good luma.
        EXPECT_GT(media::psnr(want, got, 0), 30.0);
        EXPECT_GT(media::psnr(want, got, 1), 30.0);
        EXPECT_GT(media::psnr(want, got, 2), 30.0);
    }
}

// RGB from the colour standards' matrices: Kr, Kb per standard, limited range scaled to full.
TEST(pixel_rgb, conversion_follows_each_standard) {
    // Indexed by stan / 2: the coefficients of BT.601, BT.709 and BT.2020. The lowest bit of stan
    // selects the range, so 0, 2 and 4 are full range and 1, 3 and 5 limited.
    const double kr[3] = {0.299, 0.2126, 0.2627}, kb[3] = {0.114, 0.0722, 0.0593};
    // Neutral chroma, where the three components must be equal, then mixed pairs, then the limited
    // range's extremes, which push the results past 0 and 255 and so test clipping.
    const int chroma[][2] = {{128, 128}, {90, 200}, {200, 60}, {240, 16}, {16, 240}};
    for (uint32_t stan = 0; stan < 6; ++stan)
        for (const auto& cc : chroma)
            for (bool planar : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "stan " << stan << " cb " << cc[0] << " cr " << cc[1]);
                px::picture pic;
                pic.width = 32;
                pic.height = 8;
                // 32 columns in steps of 8 plus 8 rows in steps of 1 give each luma value from 0
                // to 255 exactly once: the last sample is 31 * 8 + 7 = 255. Chroma is constant, so
                // its upsampling cannot affect the result.
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 32; ++x) pic.plane[0].push_back(static_cast<uint16_t>(x * 8 + y));
                pic.plane[1].assign(16 * 4, static_cast<uint16_t>(cc[0]));
                pic.plane[2].assign(16 * 4, static_cast<uint16_t>(cc[1]));
                output o = make_output(planar ? px::layout::rgb_planar : px::layout::rgb, 0, 0, 32, 8, 32, 8);
                o.u.rgb_stan = stan;
                ASSERT_EQ(px::render(pic, o.u), px::ok);
                // The three weights add up to 1, so green's follows from the other two.
                const double r_ = kr[stan / 2], b_ = kb[stan / 2], g_ = 1 - r_ - b_;
                const bool limited = stan % 2;
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 32; ++x) {
                        // Limited range maps 16 to 0 and 235 to 219 * 255 / 219 = 255. The luma
                        // ramp also holds values outside that range, which become negative or
                        // exceed 255 and are clipped further down.
                        const double Y = limited ? (pic.plane[0][y * 32 + x] - 16) * 255.0 / 219 : pic.plane[0][y * 32 + x];
                        const double cs = limited ? 255.0 / 224 : 1.0;
                        const double cb = (cc[0] - 128) * cs, cr = (cc[1] - 128) * cs;
                        // Red and blue come from the definitions of Cr and Cb, and green from
                        // solving the luma equation for it. For stan 0 with Cb 90 and Cr 200, the
                        // offsets are -38 and 72, so red is Y + 100.9, green Y - 38.3 and blue Y -
                        // 67.3.
                        const double want[3] = {Y + 2 * (1 - r_) * cr,
                                                Y - 2 * b_ * (1 - b_) / g_ * cb - 2 * r_ * (1 - r_) / g_ * cr,
                                                Y + 2 * (1 - b_) * cb};
                        for (int k = 0; k < 3; ++k) {
                            const int got = planar ? o.planes[k][y * o.u.ystride + x] : o.planes[0][y * o.u.ystride + 3 * x + k];
                            const double w = std::min(255.0, std::max(0.0, want[k]));
                            // Rounding a perfect result to an integer already costs up to 0.5,
                            // which leaves 0.25 for the converter's own arithmetic.
                            ASSERT_NEAR(got, w, 0.75) << "x " << x << " y " << y << " component " << k;
                        }
                    }
            }
}

// 4:2:2 pictures (H.264 at 8 and 10 bits) through the 4:2:2 layouts, unscaled (exact) and
// scaled (against libswscale's bilinear 4:2:2 scaling); a 4:2:2 picture into a 4:2:0 layout and a
// 4:2:0 one into a 4:2:2 layout are refused and write nothing.
TEST(pixel_units, pictures_of_422_sampling) {
    for (const int depth : {8, 10}) {
        media::h264_options o;
        o.width = 64;
        o.height = 48;
        o.frames = 2;
        o.chroma422 = true;
        o.depth = depth;
        const media::stream s = media::write_h264(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::string err;
        const auto frames = media::reference_decode(media::codec::h264, s.bytes, &err);
        ASSERT_EQ(frames.size(), 2u) << err;
        // The rest of the test relies on one chroma row for each luma row; had the stream come out
        // as 4:2:0, the layouts below would be refused for a different reason.
        ASSERT_EQ(frames[1].sub_y, 1);
        const px::picture pic = to_pixel(frames[1]);
        // The second crop starts at row 3 and has 33 rows. Odd values are exact here because
        // chroma is not halved vertically, whereas x and the width still have to be even. Grey is
        // accepted from a 4:2:2 picture since it writes no chroma.
        const exact_case cases[] = {{px::layout::nv16, 0, 0, 64, 48, 8},
                                    {px::layout::nv16, 6, 3, 40, 33, 8},
                                    {px::layout::packed10_422, 0, 0, 64, 48, 10},
                                    {px::layout::packed10_422, 2, 8, 50, 30, 10},
                                    {px::layout::grey, 4, 4, 32, 32, 8}};
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth << " layout " << static_cast<int>(c.fmt) << " crop " << c.cx
                                              << "," << c.cy << " " << c.cw << "x" << c.ch);
            output out = make_output(c.fmt, c.cx, c.cy, c.cw, c.ch, c.cw, c.ch);
            ASSERT_EQ(px::render(pic, out.u), px::ok);
            media::picture want = crop(frames[1], static_cast<int>(c.cx), static_cast<int>(c.cy), static_cast<int>(c.cw),
                                       static_cast<int>(c.ch), c.out_depth);
            want.grey = c.fmt == px::layout::grey;
            EXPECT_EQ(media::checksum(read_back(out, c.out_depth)), media::checksum(want));
        }
        {  // scaled to half the width, the chroma rows with the luma rows
            SCOPED_TRACE(::testing::Message() << "depth " << depth << " scaled");
            output out = make_output(px::layout::nv16, 0, 0, 64, 48, 32, 36);
            ASSERT_EQ(px::render(pic, out.u), px::ok);
            // Covers the whole picture, so this is used for its change of depth: the 10-bit
            // picture is brought to 8 bits before libswscale scales it as an 8-bit format.
            const media::picture src = crop(frames[1], 0, 0, 64, 48, 8);
            SwsContext* sc = sws_getContext(64, 48, AV_PIX_FMT_YUV422P, 32, 36, AV_PIX_FMT_YUV422P,
                                            SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
            media::picture want;
            want.width = 32;
            want.height = 36;
            // Has to come before the planes are sized, so that chroma gets 36 rows and not 18.
            want.sub_y = 1;
            for (int k = 0; k < 3; ++k) want.p8[k].resize(static_cast<size_t>(want.plane_width(k)) * want.plane_height(k));
            const uint8_t* sp[3] = {src.p8[0].data(), src.p8[1].data(), src.p8[2].data()};
            const int ss[3] = {64, 32, 32}, ds[3] = {32, 16, 16};
            uint8_t* dp[3] = {want.p8[0].data(), want.p8[1].data(), want.p8[2].data()};
            sws_scale(sc, sp, ss, 0, 48, dp, ds);
            sws_freeContext(sc);
            const media::picture got = read_back(out, 8);
            for (int k = 0; k < 3; ++k) EXPECT_GT(media::psnr(want, got, k), 30.0) << "plane " << k;
        }
        for (const px::layout f : {px::layout::nv12, px::layout::p010, px::layout::packed10, px::layout::planar}) {
            // Full size and unscaled, so the mismatch in chroma sampling is the one reason left
            // for a refusal.
            output out = make_output(f, 0, 0, 64, 48, 64, 48);
            EXPECT_EQ(px::render(pic, out.u), px::bad_chroma) << static_cast<int>(f);
            for (const auto& p : out.planes)
                for (uint8_t b : p) ASSERT_EQ(b, 0xAA);
        }
    }
    const px::picture p420 = to_pixel(media::pattern(64, 48, 8, 0));
    for (const px::layout f : {px::layout::nv16, px::layout::packed10_422}) {
        output out = make_output(f, 0, 0, 64, 48, 64, 48);
        EXPECT_EQ(px::render(p420, out.u), px::bad_chroma) << static_cast<int>(f);
    }
}

// The samples of a compressed unit's plane k (0 luma, 1 the interleaved chroma), decompressed
// through the shared layout the encoder reads.
std::vector<uint16_t> decompressed(const output& o, int k) {
    // Chroma is described as one plane of interleaved samples: for 300 x 150 it is 300 samples
    // wide and 75 rows high. Level and depth must be those the unit was written with. The result
    // is tightly packed, p.width samples a row, and the caller indexes it that way.
    quil::hw::fbc::plane p;
    p.width = k == 0 ? o.u.out_w : 2 * ((o.u.out_w + 1) / 2);
    p.rows = k == 0 ? o.u.out_h : (o.u.out_h + 1) / 2;
    p.stride = k == 0 ? o.u.ystride : o.u.cstride;
    p.level = o.u.fbc_level;
    p.depth = o.u.fbc_depth;
    std::vector<uint16_t> out(static_cast<size_t>(p.width) * p.rows);
    EXPECT_TRUE(quil::hw::fbc::decode(p, o.planes[k].data(), out.data(), p.width));
    return out;
}

// A compressed unit holds what the raster unit of the same crop and scale and depth (NV12 at 8
// bits, P010 at 10) holds: every sample where the level keeps them all (9 at 8 bits), else within
// the level's error; each plane takes the library's size, stride x level x rows / bits.
TEST(pixel_units, compressed_units_hold_the_raster_output_within_their_level) {
    const auto frames = decoded(media::codec::h264);
    ASSERT_FALSE(frames.empty());
    const px::picture natural = to_pixel(frames[1]);
    // three tiles a row, the last one partly outside; 75 chroma rows end in a one-row tile row
    const px::picture wide8 = to_pixel(media::pattern(300, 150, 8, 2)), wide10 = to_pixel(media::pattern(300, 150, 10, 2));
    // One compressed unit: its source picture, depth, level and output size, and the least PSNR
    // accepted against the raster output. The bounds drop with the level, as fewer bits are kept.
    struct row {
        const char* what;
        const px::picture* pic;
        uint32_t depth, level, ow, oh;
        double min_psnr;  // 0: exact
    } rows[] = {
        {"8-bit, level 9", &wide8, 8, 9, 300, 150, 0},
        {"8-bit, level 4", &wide8, 8, 4, 300, 150, 42},
        {"8-bit, level 2", &wide8, 8, 2, 300, 150, 28},
        {"8-bit, level 1", &wide8, 8, 1, 300, 150, 18},
        {"8-bit, level 4, scaled", &natural, 8, 4, 96, 64, 38},
        {"8-bit, level 7", &natural, 8, 7, 64, 48, 60},
        {"10-bit, level 6", &wide10, 10, 6, 300, 150, 52},
        {"a 10-bit picture cut to 8 bits, level 9", &wide10, 8, 9, 300, 150, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const px::picture& pic = *r.pic;
        output raster = make_output(r.depth == 8 ? px::layout::nv12 : px::layout::p010, 0, 0, pic.width, pic.height, r.ow, r.oh);
        ASSERT_EQ(px::render(pic, raster.u), px::ok);
        output o = make_output(px::layout::tiled128x2, 0, 0, pic.width, pic.height, r.ow, r.oh);
        // Rounded up to a multiple of 256 bytes: a row of 300 samples takes 300 bytes at 8 bits
        // and 375 at 10, and both give 512. Interleaved chroma has as many samples a row as luma
        // at these even widths, so one stride serves both.
        o.u.ystride = o.u.cstride = (r.ow * r.depth / 8 + 255) / 256 * 256;
        o.u.fbc_level = r.level;
        o.u.fbc_depth = r.depth;
        uint64_t bytes[3];
        px::plane_bytes(o.u, bytes);
        // For 300 x 150 at 8 bits and level 4, luma takes 512 * 4 * 150 / 8 = 38400 bytes, half of
        // the 76800 that uncompressed rows would need.
        EXPECT_EQ(bytes[0], uint64_t{o.u.ystride} * r.level * r.oh / r.depth);
        EXPECT_EQ(bytes[1], uint64_t{o.u.cstride} * r.level * ((r.oh + 1) / 2) / r.depth);
        // make_output() sized the buffers before the strides and level were set, so they are
        // allocated again and the unit's pointers, which may no longer be valid, are renewed.
        for (int k = 0; k < 2; ++k) o.planes[k].assign(bytes[k], 0xAA);
        o.u.luma = o.planes[0].data();
        o.u.chroma = o.planes[1].data();
        ASSERT_EQ(px::render(pic, o.u), px::ok);
        const media::picture want = read_back(raster, static_cast<int>(r.depth));
        // Starts as a copy to take over the dimensions and plane sizes. The loops below then
        // overwrite each sample with its decompressed value, so nothing of the copy remains to be
        // compared with itself.
        media::picture got = want;
        const std::vector<uint16_t> y = decompressed(o, 0), c = decompressed(o, 1);
        for (int k = 0; k < 3; ++k)
            for (int py = 0; py < got.plane_height(k); ++py)
                for (int px_ = 0; px_ < got.plane_width(k); ++px_) {
                    const size_t at = static_cast<size_t>(py) * got.plane_width(k) + px_;
                    // Luma has the same index in both forms. A chroma row in the decompressed
                    // plane is twice as long as one component's row, with Cb at even and Cr at odd
                    // positions.
                    const uint16_t v = k == 0 ? y[at] : c[static_cast<size_t>(py) * 2 * got.plane_width(1) + 2 * px_ + k - 1];
                    if (r.depth == 8) got.p8[k][at] = static_cast<uint8_t>(v);
                    else got.p16[k][at] = v;
                }
        for (int k = 0; k < 3; ++k) {
            if (r.min_psnr == 0)
                EXPECT_TRUE(r.depth == 8 ? got.p8[k] == want.p8[k] : got.p16[k] == want.p16[k]) << "plane " << k;
            else
                EXPECT_GT(media::psnr(want, got, k), r.min_psnr) << "plane " << k;
        }
    }
    // a level outside 1 to 9, or no level at all (no compression settings), is refused
    for (uint32_t level : {0u, 10u}) {
        output o = make_output(px::layout::tiled128x2, 0, 0, 64, 48, 64, 48);
        o.u.ystride = o.u.cstride = 256;
        o.u.fbc_level = level;
        // The buffers are sized by hand at the uncompressed size, 256 bytes for each row, because
        // with a refused level there is no valid compressed size to ask for.
        std::vector<uint8_t> planes[2] = {std::vector<uint8_t>(256 * 48, 0xAA), std::vector<uint8_t>(256 * 24, 0xAA)};
        o.u.luma = planes[0].data();
        o.u.chroma = planes[1].data();
        EXPECT_EQ(px::render(natural, o.u), px::bad_layout) << level;
        EXPECT_EQ(planes[0], std::vector<uint8_t>(256 * 48, 0xAA));
    }
}

// An 8-bit picture lent from rows longer than its planes' (junk after each row), as the pixel
// engine lends the decoder's frames.
struct lent_picture {
    std::vector<uint8_t> rows[3];
    px::picture pic;
};
lent_picture lend(const media::picture& m, uint32_t pad) {
    lent_picture l;
    l.pic.width = static_cast<uint32_t>(m.width);
    l.pic.height = static_cast<uint32_t>(m.height);
    l.pic.sub_y = static_cast<uint32_t>(m.sub_y);
    for (int k = 0; k < 3; ++k) {
        const size_t w = static_cast<size_t>(m.plane_width(k)), stride = w + pad;
        // The filler differs from plane to plane, so code that ignores the stride or reads the
        // wrong plane picks up foreign samples and its output changes. With a pad of 24, a luma
        // row of 64 has a stride of 88 and a chroma row of 32 one of 56.
        l.rows[k].assign(stride * static_cast<size_t>(m.plane_height(k)), static_cast<uint8_t>(0x5A + k));
        for (int y = 0; y < m.plane_height(k); ++y)
            std::memcpy(&l.rows[k][static_cast<size_t>(y) * stride], &m.p8[k][static_cast<size_t>(y) * w], w);
        // The picture's own planes stay empty. It is described by its lent pointers and strides
        // alone, and the strides may differ between planes.
        l.pic.lent[k] = l.rows[k].data();
        l.pic.lent_stride[k] = stride;
    }
    return l;
}

// A lent picture writes every layout as its samples in the picture's own planes do: the 8-bit
// layouts copied row by row, the others (scaled, converted, tiled, compressed, a crop whose
// chroma is not whole) from the samples widened; bad units are refused alike.
TEST(pixel_units, lent_pictures_write_what_their_own_samples_write) {
    const auto frames = decoded(media::codec::h264);
    ASSERT_EQ(frames.size(), 3u);
    media::h264_options o422;
    o422.width = 64;
    o422.height = 48;
    o422.frames = 1;
    o422.chroma422 = true;
    const media::stream s422 = media::write_h264(o422);
    ASSERT_TRUE(s422.ok()) << s422.error;
    std::string err;
    const auto frames422 = media::reference_decode(media::codec::h264, s422.bytes, &err);
    ASSERT_EQ(frames422.size(), 1u) << err;
    // One unit rendered from both forms of a picture. The expected status holds for the two alike,
    // and level matters just for the compressed layout.
    struct row {
        const char* what;
        bool chroma422;
        px::layout fmt;
        uint32_t cx, cy, cw, ch, ow, oh;
        uint32_t level;  // tiled128x2
        int want;
    } rows[] = {
        {"NV12 whole", false, px::layout::nv12, 0, 0, 64, 48, 64, 48, 0, px::ok},
        {"NV12 cropped", false, px::layout::nv12, 6, 10, 50, 34, 50, 34, 0, px::ok},
        {"NV21 cropped", false, px::layout::nv21, 2, 4, 60, 40, 60, 40, 0, px::ok},
        {"planar cropped", false, px::layout::planar, 8, 4, 32, 24, 32, 24, 0, px::ok},
        {"grey cropped", false, px::layout::grey, 3, 5, 41, 31, 41, 31, 0, px::ok},
        {"NV12, odd crop", false, px::layout::nv12, 3, 1, 41, 31, 41, 31, 0, px::ok},
        {"NV12, a crop whose chroma is scaled", false, px::layout::nv12, 3, 1, 40, 30, 40, 30, 0, px::ok},
        {"NV12 scaled", false, px::layout::nv12, 0, 0, 64, 48, 40, 30, 0, px::ok},
        {"P010", false, px::layout::p010, 16, 8, 30, 22, 30, 22, 0, px::ok},
        {"packed 10-bit", false, px::layout::packed10, 2, 2, 38, 30, 38, 30, 0, px::ok},
        {"tiled 4x4", false, px::layout::tiled4x4, 4, 4, 36, 20, 36, 20, 0, px::ok},
        {"RGB", false, px::layout::rgb, 0, 0, 64, 48, 64, 48, 0, px::ok},
        {"compressed", false, px::layout::tiled128x2, 0, 0, 64, 48, 64, 48, 5, px::ok},
        {"NV16 4:2:2 cropped", true, px::layout::nv16, 6, 3, 40, 33, 40, 33, 0, px::ok},
        {"NV12 of a 4:2:2 picture", true, px::layout::nv12, 0, 0, 64, 48, 64, 48, 0, px::bad_chroma},
        {"crop outside", false, px::layout::nv12, 40, 0, 64, 48, 64, 48, 0, px::bad_crop},
    };
    for (const row& r : rows) {
        for (size_t f = 0; f < (r.chroma422 ? frames422.size() : frames.size()); ++f) {
            SCOPED_TRACE(::testing::Message() << r.what << ", frame " << f);
            const media::picture& m = r.chroma422 ? frames422[f] : frames[f];
            const lent_picture lent = lend(m, 24);
            const px::picture own = to_pixel(m);
            output a = make_output(r.fmt, r.cx, r.cy, r.cw, r.ch, r.ow, r.oh), b = make_output(r.fmt, r.cx, r.cy, r.cw, r.ch, r.ow, r.oh);
            // The compressed layout needs its own stride, level and buffer sizes. Both outputs get
            // the same ones, 256 bytes being enough for a row of 64 samples.
            if (r.fmt == px::layout::tiled128x2) {
                for (output* o : {&a, &b}) {
                    o->u.ystride = o->u.cstride = 256;
                    o->u.fbc_level = r.level;
                    uint64_t bytes[3];
                    px::plane_bytes(o->u, bytes);
                    for (int k = 0; k < 2; ++k) o->planes[k].assign(bytes[k], 0xAA);
                    o->u.luma = o->planes[0].data();
                    o->u.chroma = o->planes[1].data();
                }
            }
            EXPECT_EQ(px::render(own, a.u), r.want);
            ASSERT_EQ(px::render(lent.pic, b.u), r.want);
            // Whole buffers are compared, padding included, so a byte that one path writes outside
            // its rows and the other does not is found as well. For the refused units both buffers
            // should still hold the marker.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(a.planes[k], b.planes[k]) << "plane " << k;
        }
    }
    // a lent picture's widened samples are its own
    const lent_picture lent = lend(frames[1], 8);
    // Storage for the widened samples. It is declared outside the call because the reference that
    // owned() returns may refer to it, so it must live as long as that reference is used.
    px::picture widened;
    const px::picture& w = px::owned(lent.pic, widened);
    EXPECT_FALSE(w.is_lent());
    const px::picture own = to_pixel(frames[1]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(w.plane[k], own.plane[k]) << "plane " << k;
}

TEST(pixel_units, bad_units_are_refused_and_write_nothing) {
    px::picture pic = to_pixel(media::pattern(64, 48, 8, 0));
    // Each case spoils a valid NV12 unit of 64 x 48 scaled to 32 x 24 in one respect and names the
    // status expected. The limits are missed narrowly: a stride of 31 for a row of 32, and a width
    // of 33 from 4, where 8 times would be 32. The RGB case gets a fitting stride of 3 * 32 = 96
    // so that the standard alone is wrong.
    struct {
        const char* what;
        void (*edit)(px::unit&);
        int want;
    } cases[] = {
        {"crop beyond the width", [](px::unit& u) { u.crop_x = 40; }, px::bad_crop},
        {"crop of height 0", [](px::unit& u) { u.crop_h = 0; }, px::bad_crop},
        {"crop x outside", [](px::unit& u) { u.crop_x = 64; u.crop_w = 1; }, px::bad_crop},
        {"output width 0", [](px::unit& u) { u.out_w = 0; }, px::bad_scale},
        {"up-scale above 8", [](px::unit& u) { u.crop_w = 4; u.out_w = 33; }, px::bad_scale},
        {"short luma stride", [](px::unit& u) { u.ystride = 31; }, px::bad_stride},
        {"short chroma stride", [](px::unit& u) { u.cstride = 31; }, px::bad_stride},
        {"no chroma plane", [](px::unit& u) { u.chroma = nullptr; }, px::bad_plane},
        {"no luma plane", [](px::unit& u) { u.luma = nullptr; }, px::bad_plane},
        {"unknown layout", [](px::unit& u) { u.fmt = static_cast<px::layout>(3); }, px::bad_layout},
        {"rgb standard 6", [](px::unit& u) { u.fmt = px::layout::rgb; u.ystride = 96; u.rgb_stan = 6; }, px::bad_layout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        output o = make_output(px::layout::nv12, 0, 0, 64, 48, 32, 24);
        // Edited after the buffers were allocated, so they keep the size of the valid unit and can
        // be searched for changes whatever the edit did to the strides or pointers.
        c.edit(o.u);
        EXPECT_EQ(px::render(pic, o.u), c.want);
        for (const auto& p : o.planes)
            for (uint8_t b : p) ASSERT_EQ(b, 0xAA);
    }
    px::picture short_pic = pic;
    // A 4:2:0 picture of this size needs 32 * 24 = 768 samples in the plane. The unit itself is
    // valid, so the refusal has to come from checking the picture.
    short_pic.plane[2].resize(10);
    output o = make_output(px::layout::nv12, 0, 0, 64, 48, 64, 48);
    EXPECT_EQ(px::render(short_pic, o.u), px::bad_picture);
}

}  // namespace

namespace {

media::picture to_media(const px::picture& lent) {
    px::picture own;
    // A picture from the decoder may be lent, with no samples in its own planes, so it is read
    // through owned(). The local picture holds the widened samples if there are any, and must
    // outlive the reference.
    const px::picture& p = px::owned(lent, own);
    media::picture m;
    m.width = static_cast<int>(p.width);
    m.height = static_cast<int>(p.height);
    m.depth = static_cast<int>(p.depth);
    for (int k = 0; k < 3; ++k) {
        if (p.depth == 8) m.p8[k].assign(p.plane[k].begin(), p.plane[k].end());
        else m.p16[k] = p.plane[k];
    }
    return m;
}

class picture_decoding : public ::testing::TestWithParam<media::codec> {};

// Pictures fed run by run (one split over two runs) come out as the reference decoder's frames.
TEST_P(picture_decoding, runs_give_the_reference_frames) {
    media::options o;
    o.c = GetParam();
    o.width = 64;
    o.height = 48;
    o.frames = 5;
    o.gop = 3;
    const media::stream s = media::write_stream(o);
    ASSERT_TRUE(s.ok()) << s.error;
    std::string err;
    const auto ref = media::reference_decode(o.c, s.bytes, &err);
    ASSERT_EQ(ref.size(), 5u) << err;
    // Codec number 0 is used for H.264 and 12 for HEVC at both depths; the depth is not passed, so
    // the decoder has to find it in the stream.
    auto dec = px::picture_decoder::create(o.c == media::codec::h264 ? 0 : 12, &err);
    ASSERT_TRUE(dec) << err;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const uint8_t* p = s.bytes.data() + s.units[i].offset;
        const size_t n = s.units[i].size;
        px::picture pic;
        if (i == 1) {  // buffer empty in the middle of the picture
            // The first half is fed with the end-of-picture flag off and must yield 0, meaning no
            // picture yet. The rest, with the flag on, must complete it and yield 1. Taking n - n
            // / 2 for the second size keeps the last byte when n is odd.
            EXPECT_EQ(dec->run(p, n / 2, false, false, pic), 0);
            ASSERT_EQ(dec->run(p + n / 2, n - n / 2, true, false, pic), 1);
        } else {
            ASSERT_EQ(dec->run(p, n, true, false, pic), 1) << "picture " << i;
        }
        EXPECT_EQ(media::checksum(to_media(pic)), media::checksum(ref[i])) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(streams, picture_decoding,
                         ::testing::Values(media::codec::h264, media::codec::hevc, media::codec::hevc10));

// Field pictures (each frame coded as two fields) fed field by field: each field decodes into
// its frame's buffer, the second into the one the first took, which then holds the reference
// decoder's frame.
TEST(picture_decoding_fields, the_second_field_completes_the_frame_of_the_first) {
    h264test::paff_fields f;
    f.frames = 4;
    f.bottom_first = true;
    const std::vector<std::vector<uint8_t>> units = h264test::paff_stream(f);
    std::vector<uint8_t> all;
    // The reference decoder takes the stream as one piece, while the decoder under test gets the
    // same bytes cut at the fields.
    for (const auto& u : units) all.insert(all.end(), u.begin(), u.end());
    std::string err;
    const auto ref = media::reference_decode(media::codec::h264, all, &err);
    ASSERT_EQ(ref.size(), units.size()) << err;
    auto dec = px::picture_decoder::create(0, &err);
    ASSERT_TRUE(dec) << err;
    for (size_t i = 0; i < units.size(); ++i) {
        const std::vector<uint8_t>& u = units[i];
        size_t second = 0;  // the start code of the frame's second slice
        // Searches backwards for a four-byte start code followed by a slice, NAL type 1 or 5 in
        // the low five bits, and stops at the first hit. With one slice a field, the last slice of
        // the unit is the second field, so everything before it, parameter sets included, belongs
        // to the first.
        for (size_t k = u.size() - 5, found = 0; k-- > 0 && !second;)
            if (u[k] == 0 && u[k + 1] == 0 && u[k + 2] == 0 && u[k + 3] == 1 && ((u[k + 4] & 0x1F) == 1 || (u[k + 4] & 0x1F) == 5) &&
                ++found == 1)
                second = k;
        ASSERT_GT(second, 0u);
        px::picture pic;
        // The first field alone already returns a picture, and of the whole frame's height, since
        // it is decoded into the frame's buffer. Its contents are compared only after the second
        // field, when the other rows are filled too.
        ASSERT_EQ(dec->run(u.data(), second, true, true, pic), 1) << "frame " << i;
        EXPECT_EQ(pic.height, 16u * f.height_mbs);
        ASSERT_EQ(dec->run(u.data() + second, u.size() - second, true, true, pic), 1) << "frame " << i;
        EXPECT_EQ(media::checksum(to_media(pic)), media::checksum(ref[i])) << "frame " << i;
    }
}

// The NAL units of a stream, each with its start code.
std::vector<std::vector<uint8_t>> nal_units(const std::vector<uint8_t>& au) {
    std::vector<size_t> starts;
    // Matching the three-byte form also finds the four-byte start codes, at their second zero. The
    // bound asks for at least one byte after the code.
    for (size_t k = 0; k + 3 < au.size(); ++k)
        if (au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1) starts.push_back(k);
    std::vector<std::vector<uint8_t>> out;
    for (size_t n = 0; n < starts.size(); ++n) {
        // A zero just before the code belongs to a four-byte start code and is taken into the
        // unit.
        const size_t from = starts[n] > 0 && au[starts[n] - 1] == 0 ? starts[n] - 1 : starts[n];
        // The end is first set at the next code, then moved back over zeros, which removes that
        // code's leading zero; a NAL unit itself does not end in a zero byte. In 00 00 00 01 65 88
        // 00 00 00 01 41 the codes are found at 1 and 7, and the first unit is bytes 0 to 5.
        size_t to = n + 1 < starts.size() ? starts[n + 1] : au.size();
        while (to > starts[n] + 3 && au[to - 1] == 0) --to;
        out.emplace_back(au.begin() + static_cast<ptrdiff_t>(from), au.begin() + static_cast<ptrdiff_t>(to));
    }
    return out;
}

// Field pairs fed to the field counter a NAL unit at a time, CAVLC and CABAC, one slice or
// several a field (their bounds inside macroblock rows), with the deblocking filter on too, the
// bottom field first in odd frames: each field's last slice completes that field and no other
// unit completes one. A last slice cut in half completes nothing, nor does its rest fed after it;
// the next field's last slice completes that field.
TEST(field_counting, a_field_completes_with_the_slice_that_reaches_its_last_macroblock) {
    const struct {
        const char* what;
        bool cabac;
        unsigned slices;
        bool deblocking;
    } cases[] = {{"CAVLC, one slice", false, 1, false},
                 {"CAVLC, four slices", false, 4, false},
                 {"CABAC, one slice", true, 1, false},
                 {"CABAC, four slices", true, 4, false},
                 {"CAVLC, four slices, deblocking", false, 4, true},
                 {"CABAC, four slices, deblocking", true, 4, true}};
    for (const auto& k : cases) {
        h264test::paff_fields f;
        f.frames = 6;
        f.i_every = 4;
        f.bottom_first = true;
        f.cabac = k.cabac;
        f.slices = k.slices;
        f.deblocking = k.deblocking;
        const std::vector<std::vector<uint8_t>> frames = h264test::paff_stream(f);
        auto counter = px::field_counter::create();
        ASSERT_TRUE(counter);
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::vector<std::vector<uint8_t>> units = nal_units(frames[i]);
            // The first frame opens with two units that are not slices, and the later frames have
            // none. They shift the slice numbering and must complete nothing.
            const size_t sets = i == 0 ? 2 : 0;
            ASSERT_EQ(units.size(), sets + 2 * k.slices) << k.what;
            for (size_t u = 0; u < units.size(); ++u) {
                unsigned want = 0;
                // With four slices a field, the slices numbered 3 and 7 are the last of their
                // fields, and the other units are expected to return 0.
                if (u >= sets && (u - sets) % k.slices == k.slices - 1) {
                    const bool second = u - sets >= k.slices, bottom_first = i % 2 == 1;
                    // 1 stands for the top field and 2 for the bottom one. In frame 0 the first
                    // field is the top, so the results are 1, then 2; in frame 1 the order is
                    // reversed and they are 2, then 1.
                    want = second != bottom_first ? 2u : 1u;
                }
                EXPECT_EQ(counter->feed(units[u].data(), units[u].size()), want)
                    << k.what << ", frame " << i << ", unit " << u;
            }
        }
        const std::vector<std::vector<uint8_t>> first = nal_units(frames[0]);
        // A new counter, so that the frames counted above leave no state behind.
        auto cut = px::field_counter::create();
        ASSERT_TRUE(cut);
        // Feeds the two leading units and the first field's slices except its last. With one slice
        // a field that is just the two leading units.
        for (size_t u = 0; u + 1 < 2 + k.slices; ++u) cut->feed(first[u].data(), first[u].size());
        const std::vector<uint8_t>& last = first[1 + k.slices];
        EXPECT_EQ(cut->feed(last.data(), last.size() / 2), 0u) << k.what;
        // The second half has no start code at its front, so it cannot count as a slice of its
        // own, and the field stays incomplete.
        EXPECT_EQ(cut->feed(last.data() + last.size() / 2, last.size() - last.size() / 2), 0u) << k.what;
        unsigned second = 0;  // the bottom field
        // Keeps the result of the last unit fed, which is the final slice of the second field. It
        // must report that field even though the one before it never completed.
        for (size_t u = 2 + k.slices; u < first.size(); ++u) second = cut->feed(first[u].data(), first[u].size());
        EXPECT_EQ(second, 2u) << k.what;
    }
}

TEST(picture_decoding_errors, bad_data_and_modes_are_refused) {
    std::string err;
    // An unsupported codec number gives no decoder and must leave a message in err.
    EXPECT_FALSE(px::picture_decoder::create(3, &err));
    EXPECT_FALSE(err.empty());
    auto dec = px::picture_decoder::create(0, &err);
    ASSERT_TRUE(dec);
    px::picture pic;
    // The bytes contain no start code, so no NAL unit can be found in them.
    const std::vector<uint8_t> junk(64, 0x5A);
    EXPECT_LT(dec->run(junk.data(), junk.size(), true, false, pic), 0);
    // Ending a picture without any data is an error too, reported as a negative value and not as
    // the 0 that means more data is needed.
    EXPECT_LT(dec->run(nullptr, 0, true, false, pic), 0);
}

}  // namespace
