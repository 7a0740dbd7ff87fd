// The host decoder samples' input: a file cut into the packets sent one frame each, and the
// picture size of a JPEG image's frame header.
#include <gtest/gtest.h>

#include <vector>

#include "vdec_file_input.hpp"

namespace {

using bytes = std::vector<ZV_U8>;

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A NAL unit behind a four-byte start code.
bytes nal(std::initializer_list<ZV_U8> body) { return cat({{0, 0, 0, 1}, bytes(body)}); }

TEST(vdec_file_input, h264_units_start_at_their_leading_nal_or_first_slice) {
    const bytes sps = nal({0x67, 0x42}), pps = nal({0x68, 0xCE}), sei = nal({0x06, 0x05});
    const bytes idr = nal({0x65, 0x88, 0x01}), idr_part2 = nal({0x65, 0x40, 0x02});  // first_mb 0, then not 0
    const bytes p1 = nal({0x41, 0x9A}), p2 = nal({0x41, 0x9B});
    const bytes file = cat({sps, pps, idr, idr_part2, p1, sei, p2});
    const vdec_file::chunks units = vdec_file::split_video(file, false);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], cat({sps, pps, idr, idr_part2}));
    EXPECT_EQ(units[1], p1);
    EXPECT_EQ(units[2], cat({sei, p2}));
}

TEST(vdec_file_input, hevc_units_start_at_parameter_sets_or_first_slice_segment) {
    const bytes vps = nal({0x40, 0x01}), sps = nal({0x42, 0x01}), pps = nal({0x44, 0x01});
    const bytes idr = nal({0x26, 0x01, 0x80}), idr_seg2 = nal({0x26, 0x01, 0x20});  // first segment, then not
    const bytes trail = nal({0x02, 0x01, 0x80});
    const bytes file = cat({vps, sps, pps, idr, idr_seg2, trail});
    const vdec_file::chunks units = vdec_file::split_video(file, true);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0], cat({vps, sps, pps, idr, idr_seg2}));
    EXPECT_EQ(units[1], trail);
}

TEST(vdec_file_input, jpeg_images_split_at_each_start_of_image_after_an_end) {
    const bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x30, 0x00, 0x40, 0x03, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    const bytes a = cat({{0xFF, 0xD8}, sof, {0xFF, 0xD9}});
    const bytes b = cat({{0xFF, 0xD8}, sof, {0x12, 0xFF, 0xD8, 0xFF, 0x34, 0xFF, 0xD9}});  // a SOI-like run inside
    const vdec_file::chunks units = vdec_file::split_jpeg(cat({a, b}));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0], a);
    EXPECT_EQ(units[1], b);
    const vdec_probe::info size = vdec_probe::probe(units[1].data(), units[1].size(), vdec_probe::codec::jpeg);
    EXPECT_EQ(size.width, 64u);
    EXPECT_EQ(size.height, 48u);

    // a start-of-image one byte into the file is no image start (and is not read before the file)
    EXPECT_TRUE(vdec_file::split_jpeg(cat({{0x00}, a})).empty());
    const bytes no_frame_header = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(vdec_probe::probe(no_frame_header.data(), no_frame_header.size(), vdec_probe::codec::jpeg).kind,
              vdec_probe::codec::none);
}

}  // namespace
