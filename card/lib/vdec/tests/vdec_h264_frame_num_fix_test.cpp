// The frame_num workaround on slice headers of the test bit writer: bit 12 of frame_num is
// cleared in place in the first slice after a leading start code and other NAL units, the
// bytes are otherwise untouched, and a recorded change is written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_decoder.h"
#include "vdec_log.h"

namespace {

using h264test::bit_writer;

std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) { g_lines.emplace_back(line); }

// A slice NAL unit (header byte, extension bytes for type 20) whose header starts with
// first_mb_in_slice, slice_type, pps id and `bits` bits of frame_num, then a few more fields.
std::vector<uint8_t> slice(unsigned type, unsigned first_mb, unsigned frame_num, unsigned bits) {
    bit_writer w;
    w.ue(first_mb);
    w.ue(5);  // P
    w.ue(0);
    w.bits(frame_num, bits);
    w.ue(3);
    w.se(-2);
    w.trailing();
    std::vector<uint8_t> n = h264test::nal(2, type == 20 ? 20 : type, w.rbsp());
    if (type == 20) n.insert(n.begin() + 1, {0x80, 0x00, 0x01});
    return n;
}

TEST(vdec_h264_frame_num_fix, bit_12_is_cleared_in_the_first_slice_header) {
    ZV_VdecLogSetTap(tap);
    const std::vector<uint8_t> sei = {0x06, 0x05, 0x01, 0xAA, 0x80};
    struct Case {
        const char* what;
        std::vector<uint8_t> lead;  // start code before the first NAL unit
        bool with_sei;
        unsigned type, first_mb, bits, frame_num, stated;  // stated: the frame_num the caller gives
        ZV_U32 result, skip;
        bool cleared;
    };
    const Case cases[] = {
        {"IDR slice, 4-byte start code", {0, 0, 0, 1}, false, 5, 0, 14, 0x1234, 0x1234, 1, 4, true},
        {"after an SEI, 3-byte start code", {0, 0, 1}, true, 1, 0, 16, 0x9ABC, 0x9ABC, 1, 3, true},
        {"extension slice", {0, 0, 0, 1}, false, 20, 7, 13, 0x1FFF, 0x1FFF, 1, 4, true},
        {"no leading start code", {}, false, 1, 3, 14, 0x3001, 0x3001, 0, 0, true},
        {"bit 12 clear: nothing is read", {0, 0, 1}, false, 1, 0, 14, 0x2FFF, 0x2FFF, 0, 0, false},
        {"another frame_num in the header", {0, 0, 1}, false, 1, 0, 14, 0x1234, 0x1235, 0, 3, false},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> bytes = k.lead, want = k.lead;
        if (k.with_sei) {
            h264test::append(bytes, sei);
            h264test::append(bytes, {0, 0, 1});
            want = bytes;
        }
        h264test::append(bytes, slice(k.type, k.first_mb, k.frame_num, k.bits));
        h264test::append(want, slice(k.type, k.first_mb, k.cleared ? k.frame_num & ~0x1000u : k.frame_num, k.bits));
        const std::vector<uint8_t> before = bytes;
        ZV_U32 skip = 99;
        H264PatchedByte p{};
        EXPECT_EQ(h264bsdFixFrameNum(bytes.data(), static_cast<ZV_U32>(bytes.size()), k.stated, 1u << k.bits, &skip, &p),
                  k.result)
            << k.what;
        EXPECT_EQ(skip, k.skip) << k.what;
        EXPECT_EQ(bytes, want) << k.what;
        EXPECT_EQ(p.at != nullptr, k.cleared) << k.what;
        h264RestorePatchedBytes(&p, 1);
        EXPECT_EQ(bytes, before) << k.what;
        EXPECT_EQ(p.at, nullptr) << k.what;
    }
}

TEST(vdec_h264_frame_num_fix, refusals_leave_the_stream_alone) {
    ZV_VdecLogSetTap(tap);
    std::vector<uint8_t> bytes = {0, 0, 1};
    h264test::append(bytes, slice(1, 0, 0x0800, 12));
    const std::vector<uint8_t> before = bytes;
    ZV_U32 skip = 99;
    g_lines.clear();
    // fewer than 13 frame_num bits: bit 12 cannot be set
    EXPECT_EQ(h264bsdFixFrameNum(bytes.data(), static_cast<ZV_U32>(bytes.size()), 0x1800, 4096, &skip, nullptr), 0u);
    EXPECT_FALSE(g_lines.empty());  // the assert line
    EXPECT_EQ(h264bsdFixFrameNum(nullptr, 16, 0x1800, 8192, &skip, nullptr), 0u);
    EXPECT_EQ(h264bsdFixFrameNum(bytes.data(), 0, 0x1800, 8192, &skip, nullptr), 0u);
    // a stream cut inside the header, or with no slice at all
    EXPECT_EQ(h264bsdFixFrameNum(bytes.data(), 5, 0x1800, 8192, &skip, nullptr), 0u);
    std::vector<uint8_t> sei_only = {0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0x80};
    EXPECT_EQ(h264bsdFixFrameNum(sei_only.data(), static_cast<ZV_U32>(sei_only.size()), 0x1800, 8192, &skip, nullptr),
              0u);
    EXPECT_EQ(bytes, before);
    h264RestorePatchedBytes(nullptr, 1);
}

}  // namespace
