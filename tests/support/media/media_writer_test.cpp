// The stream writer and the reference decoder: every codec round trips, streams are
// deterministic, and the decoded pictures are the pattern within the codec's loss.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "quil_test_media.hpp"

namespace media = quil::test::media;

namespace {

// Checks the stream writers against the reference decoder, using the pattern generator as the
// known source. A parameterized test writes and decodes a short stream twice for each codec,
// comparing bytes, checksums and PSNR. The JPEG tests go through chroma samplings and the
// one-scan-per-component layout, reading markers straight from the bytes. The last test feeds in a
// bad size, junk and empty input, and expects a refusal or no pictures.
struct video_case {
    media::codec c;
    int depth;
    double min_psnr;
};

class media_video : public ::testing::TestWithParam<video_case> {};

TEST_P(media_video, round_trips_deterministically) {
    const video_case& vc = GetParam();
    media::options o;
    o.c = vc.c;
    o.width = 64;
    o.height = 48;
    o.frames = 5;
    // Five frames with a key picture every three give I P P I P, so units 0 and 3 are key and unit
    // 1 is not.
    o.gop = 3;
    if (vc.c == media::codec::jpeg) o.quality = 90;
    const media::stream a = media::write_stream(o);
    ASSERT_TRUE(a.ok()) << a.error;
    // An assertion that stops the test, because units up to index 3 are read next.
    ASSERT_EQ(a.units.size(), 5u);
    // Left out for JPEG, where no picture depends on another and so there are no P pictures to
    // find.
    if (vc.c != media::codec::jpeg) {
        EXPECT_TRUE(a.units[0].key);
        EXPECT_FALSE(a.units[1].key);  // P pictures between the I pictures
        EXPECT_TRUE(a.units[3].key);
    }
    // Writing again with the same options must give the same bytes, which checks the encoder
    // settings for determinism.
    const media::stream b = media::write_stream(o);
    EXPECT_EQ(a.bytes, b.bytes);

    std::string err;
    const auto frames = media::reference_decode(vc.c, a.bytes, &err);
    ASSERT_EQ(frames.size(), 5u) << err;
    // Decoding the same bytes again separates the decoder's determinism from the writer's; the
    // checksums are compared picture by picture below.
    const auto again = media::reference_decode(vc.c, a.bytes, &err);
    ASSERT_EQ(again.size(), 5u) << err;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 64);
        EXPECT_EQ(frames[i].height, 48);
        EXPECT_EQ(frames[i].depth, vc.depth);
        EXPECT_EQ(media::checksum(frames[i]), media::checksum(again[i]));
        // The source is drawn again at the codec's own depth, so hevc10 is compared at 10 bits and
        // not against an 8-bit picture.
        const media::picture src = media::pattern(64, 48, vc.depth, static_cast<int>(i));
        EXPECT_GT(media::psnr(src, frames[i], 0), vc.min_psnr) << "frame " << i;
        EXPECT_GT(media::psnr(src, frames[i], 1), vc.min_psnr) << "frame " << i;
    }
    // Frames differ: the pattern moves.
    EXPECT_NE(media::checksum(frames[0]), media::checksum(frames[1]));
}

// Each case gives the codec, the depth expected from the decoder and the PSNR in dB that luma and
// the first chroma plane must exceed.
INSTANTIATE_TEST_SUITE_P(codecs, media_video,
                         ::testing::Values(video_case{media::codec::h264, 8, 30.0},
                                           video_case{media::codec::hevc, 8, 30.0},
                                           video_case{media::codec::hevc10, 10, 30.0},
                                           video_case{media::codec::jpeg, 8, 28.0}));

TEST(media_jpeg, variants_decode_with_their_sampling) {
    struct {
        int sx, sy;
        bool grey;
    } cases[] = {{2, 2, false}, {2, 1, false}, {1, 1, false}, {1, 2, false}, {1, 1, true}};
    // The closing 2 is the pattern index, and the comparison below must draw the same index or the
    // PSNR would be taken against another picture.
    for (const auto& c : cases) {
        const media::stream s = media::write_jpeg(48, 32, 90, c.sx, c.sy, c.grey, 2);
        ASSERT_TRUE(s.ok()) << s.error;
        // FF D8 is the start of image marker that opens a JPEG.
        EXPECT_EQ(s.bytes[0], 0xFF);
        EXPECT_EQ(s.bytes[1], 0xD8);
        std::string err;
        const auto f = media::reference_decode(media::codec::jpeg, s.bytes, &err);
        ASSERT_EQ(f.size(), 1u) << err;
        EXPECT_EQ(f[0].grey, c.grey);
        // The subsampling is checked only where there is chroma to subsample.
        if (!c.grey) {
            EXPECT_EQ(f[0].sub_x, c.sx);
            EXPECT_EQ(f[0].sub_y, c.sy);
        }
        EXPECT_GT(media::psnr(media::pattern(48, 32, 8, 2, c.sx, c.sy, c.grey), f[0], 0), 30.0);
    }
    // Horizontal subsampling by 4 is outside what the writer takes.
    EXPECT_FALSE(media::write_jpeg(48, 32, 90, 4, 1, false).ok());
}

// One scan per component: a baseline frame header, three one-component scans (Y, Cb, Cr), and the
// pattern back from the reference decoder.
TEST(media_jpeg, one_scan_per_component_writes_three_baseline_scans) {
    for (const auto& [sx, sy] : {std::pair<int, int>{2, 2}, {2, 1}, {1, 1}}) {
        media::jpeg_options o;
        o.width = 48;
        o.height = 32;
        o.quality = 90;
        o.sub_x = sx;
        o.sub_y = sy;
        o.index = 2;
        o.scan_per_component = true;
        const media::stream s = media::write_jpeg(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::vector<int> scan_comps;
        bool sof0 = false;
        // Looks for marker bytes; the bound keeps i + 5 inside the buffer. In entropy-coded data
        // an FF is followed by a stuffed 00 or a restart marker, so scan data can't pass for C0 or
        // DA.
        for (size_t i = 0; i + 5 < s.bytes.size(); ++i) {
            if (s.bytes[i] != 0xFF) continue;
            if (s.bytes[i + 1] == 0xC0) sof0 = true;
            if (s.bytes[i + 1] == 0xDA) {
                EXPECT_EQ(s.bytes[i + 4], 1);  // Ns
                // After FF DA come two length bytes, the component count and then the first
                // component's id, hence the offsets 4 and 5.
                scan_comps.push_back(s.bytes[i + 5]);
            }
        }
        EXPECT_TRUE(sof0);
        // Checks count and order at once: three scans, for component ids 1, 2 and 3.
        EXPECT_EQ(scan_comps, (std::vector<int>{1, 2, 3}));
        std::string err;
        const auto f = media::reference_decode(media::codec::jpeg, s.bytes, &err);
        ASSERT_EQ(f.size(), 1u) << err;
        EXPECT_EQ(f[0].sub_x, sx);
        EXPECT_EQ(f[0].sub_y, sy);
        EXPECT_GT(media::psnr(media::pattern(48, 32, 8, 2, sx, sy, false), f[0], 0), 30.0);
    }
    media::jpeg_options grey;
    // A grey image has one component, so there is nothing to split and the writer must refuse the
    // pair.
    grey.grey = grey.scan_per_component = true;
    EXPECT_FALSE(media::write_jpeg(grey).ok());
}

TEST(media_errors, bad_input_is_refused) {
    media::options o;
    // Only the width departs from the defaults, and 63 is odd.
    o.width = 63;
    EXPECT_FALSE(media::write_stream(o).ok());
    std::string err;
    // A run of 5A bytes holds no zero, so no H.264 start code can be found in it.
    const std::vector<uint8_t> junk(100, 0x5A);
    EXPECT_TRUE(media::reference_decode(media::codec::h264, junk, &err).empty());
    EXPECT_TRUE(media::reference_decode(media::codec::hevc, {}, &err).empty());
}

}  // namespace
