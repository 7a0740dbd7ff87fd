// The H.264 stream check over generated headers: results and positions while walking a stream,
// the stream information (size, crop window, bit depth, references), and the support rules of
// the hardware's capabilities with their lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_container.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

using h264test::pps_fields;
using h264test::sps_fields;
// The same id goes to ZV_VdecGflagInit and into the container's inst_id; keep the two equal.
constexpr ZV_U32 k_group = 14;

std::vector<std::string> g_lines;
// Takes no lock, so lines must be logged on the test's own thread.
void tap(ZV_S32, const ZV_CHAR* line) { g_lines.emplace_back(line); }
bool logged(const std::string& text) {
    for (const auto& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class vdec_h264_stream_check : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_VdecGflagInit(k_group);
        g_lines.clear();
        ZV_VdecLogSetTap(tap);
        reset_caps();
    }
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }
    // Rebuilds the container from nothing, which also drops state kept between calls, such as
    // start_code_detected. Anything a test changes in dec must therefore come after this call.
    void reset_caps() {
        dec = H264DecContainer{};
        dec.zv_ep.inst_id = k_group;
        // A container counts as initialised while checksum points at itself; with a null there the
        // check answers DEC_NOT_INITIALIZED.
        dec.checksum = &dec;
        dec.h264_profile_support = 3;
        dec.high10_progressive_support = 1;
        dec.h264_422_support = 1;
        dec.max_dec_pic_width = 8192;
        dec.max_dec_pic_height = 8192;
    }
    // One call over `bytes` from offset `at`.
    ZV_S32 check(std::vector<ZV_U8>& bytes, ZV_U32 at = 0) {
        H264StreamInput in{};
        in.stream = bytes.data() + at;
        // `at` must not exceed the size of the stream, or the subtraction wraps to a huge length.
        in.length = static_cast<ZV_U32>(bytes.size() - at);
        // Moves by the same offset as the stream pointer, so the virtual and bus positions
        // returned can be compared against one offset.
        in.bus_address = 0x10000000u + at;
        // Cleared for each call, so a test sees only what this call wrote and nothing from an
        // earlier one.
        pos = H264StreamPosition{};
        info = H264DecInfo{};
        return H264StreamCheck(&dec, &in, &pos, &info);
    }
    H264DecContainer dec{};
    H264StreamPosition pos{};
    H264DecInfo info{};
};

TEST_F(vdec_h264_stream_check, walks_to_the_headers) {
    sps_fields f;
    // 120 * 16 = 1920 samples and 68 * 16 = 1088 lines. For progressive 4:2:0 the crop counts in
    // steps of two lines, so crop_bottom 4 removes 8 and leaves 1080.
    f.width_mbs = 120;
    f.height_map_units = 68;
    f.crop = true;
    f.crop_bottom = 4;
    f.num_ref_frames = 3;
    std::vector<ZV_U8> stream = h264test::annexb(h264test::nal(0, 9, {0xF0}));  // access unit delimiter
    // Taken before the append, so each offset is where the unit's start code begins, the place the
    // returned position has to name.
    const size_t sps_at = stream.size();
    h264test::append(stream, h264test::annexb(h264test::sps_nal(f)));
    const size_t pps_at = stream.size();
    h264test::append(stream, h264test::annexb(h264test::pps_nal(pps_fields{})));

    // One call handles one unit: it consumes the delimiter and stops at the SPS, with everything
    // from there on still left.
    EXPECT_EQ(check(stream), DEC_STRM_PROCESSED);
    EXPECT_EQ(pos.bytes_left, stream.size() - sps_at);
    EXPECT_EQ(pos.virtual_position, stream.data() + sps_at);
    EXPECT_EQ(pos.bus_position, 0x10000000u + sps_at);

    // The SPS is good but data follows it, so the result is DEC_DP_HDRS_RDY; DEC_HDRS_RDY comes
    // once the last byte is consumed, as with the PPS below.
    EXPECT_EQ(check(stream, static_cast<ZV_U32>(sps_at)), DEC_DP_HDRS_RDY);
    EXPECT_EQ(pos.virtual_position, stream.data() + pps_at);
    EXPECT_EQ(info.pic_width, 1920u);
    // pic_height is the coded height in whole macroblocks; the 1080 visible lines appear only in
    // the crop window.
    EXPECT_EQ(info.pic_height, 1088u);
    EXPECT_EQ(info.crop_params.crop_out_width, 1920u);
    EXPECT_EQ(info.crop_params.crop_out_height, 1080u);
    EXPECT_EQ(info.bit_depth, 8u);
    EXPECT_EQ(info.sps_seen, 1u);
    EXPECT_EQ(info.u32RefFramesNum, 3u);
    // The size stays in the container between calls. A PPS carries no picture size, so a rule such
    // as the CAVLC one for 8192x8192 needs what the SPS check left behind.
    EXPECT_EQ(dec.stream_check_width_mbs, 120u);

    EXPECT_EQ(check(stream, static_cast<ZV_U32>(pps_at)), DEC_HDRS_RDY);
    EXPECT_EQ(pos.bytes_left, 0u);
    // A stream of one SPS is complete headers.
    std::vector<ZV_U8> only = h264test::annexb(h264test::sps_nal(f));
    EXPECT_EQ(check(only), DEC_HDRS_RDY);
}

TEST_F(vdec_h264_stream_check, results_by_stream_and_hardware) {
    struct row {
        const char* name;
        // Edits the header fields and the capabilities together, before the two units are written.
        std::function<void(sps_fields&, pps_fields&, H264DecContainer&)> change;
        ZV_S32 sps_result;
        ZV_S32 pps_result;
        // A line that either of the two calls must log. With nullptr nothing is checked, so it
        // does not claim that the log stays empty.
        const char* text;
    };
    const std::vector<row> rows = {
        {"4:2:0 8 bit", [](sps_fields&, pps_fields&, H264DecContainer&) {}, DEC_HDRS_RDY, DEC_HDRS_RDY, nullptr},
        {"4:2:2 without support",
         [](sps_fields& s, pps_fields&, H264DecContainer& d) {
             s.profile_idc = 122;
             s.chroma_format_idc = 2;
             d.h264_422_support = 0;
         },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "422 profile!!! Not supported by HW"},
        {"4:2:2 with support", [](sps_fields& s, pps_fields&, H264DecContainer&) { s.profile_idc = 122; s.chroma_format_idc = 2; },
         DEC_HDRS_RDY, DEC_HDRS_RDY, nullptr},
        {"10 bit interlaced on high 10",
         [](sps_fields& s, pps_fields&, H264DecContainer&) {
             s.profile_idc = 110;
             s.bit_depth_luma = s.bit_depth_chroma = 10;
             s.frame_mbs_only = 0;
         },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "INTERLACED!!! Not supported in High10 progressive decoder"},
        {"10 bit without high 10",
         [](sps_fields& s, pps_fields&, H264DecContainer& d) {
             s.profile_idc = 110;
             // Only luma is raised; one component above 8 bits is enough for the refusal.
             s.bit_depth_luma = 10;
             d.high10_progressive_support = 0;
         },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "BITDEPTH > 8!!!"},
        {"8 bit interlaced, profile support 1",
         [](sps_fields& s, pps_fields&, H264DecContainer& d) {
             s.frame_mbs_only = 0;
             // In an interlaced sequence a map unit covers two macroblock rows, so 9 units are 18
             // rows, or 288 lines.
             s.height_map_units = 9;
             // Level 1 also refuses the PPS, as in the baseline CABAC row, which uses the same
             // default PPS; level 0 below refuses only the SPS.
             d.h264_profile_support = 1;
         },
         DEC_STREAM_NOT_SUPPORTED, DEC_STREAM_NOT_SUPPORTED, "INTERLACED!!! Not supported in baseline decoder"},
        {"8 bit interlaced, profile support 0",
         [](sps_fields& s, pps_fields&, H264DecContainer& d) {
             s.frame_mbs_only = 0;
             s.height_map_units = 9;
             d.h264_profile_support = 0;
         },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "INTERLACED!!! Not supported in baseline or High10 progressive decoder 0"},
        {"baseline hardware, CABAC", [](sps_fields& s, pps_fields&, H264DecContainer& d) { s.profile_idc = 66; d.h264_profile_support = 1; },
         DEC_HDRS_RDY, DEC_STREAM_NOT_SUPPORTED, "CABAC!!! Not supported in baseline decoder"},
        {"wider than the hardware", [](sps_fields&, pps_fields&, H264DecContainer& d) { d.max_dec_pic_width = 304; },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "Picture size not supported!"},
        {"8192x8192 CAVLC",
         [](sps_fields& s, pps_fields& p, H264DecContainer&) {
             // 512 * 16 = 8192 in both directions, where CAVLC is refused. The SPS itself passes,
             // and the refusal comes with the PPS, which names the entropy coder.
             s.width_mbs = s.height_map_units = 512;
             p.cabac = 0;
         },
         DEC_HDRS_RDY, DEC_STREAM_NOT_SUPPORTED, "CAVLC!!! Not supported when the size of picture is not less than 8kx8k"},
        {"8192x4096 CAVLC",
         [](sps_fields& s, pps_fields& p, H264DecContainer&) {
             s.width_mbs = 512;
             // 256 * 16 = 4096 lines: full width alone does not trigger the CAVLC rule.
             s.height_map_units = 256;
             p.cabac = 0;
         },
         DEC_HDRS_RDY, DEC_HDRS_RDY, nullptr},
        {"128x128", [](sps_fields& s, pps_fields&, H264DecContainer&) { s.width_mbs = s.height_map_units = 8; },
         DEC_STRM_PROCESSED, DEC_HDRS_RDY, "h264bsdDecodeSeqParamSet FAILED! 1"},
        {"4:4:4", [](sps_fields& s, pps_fields&, H264DecContainer&) { s.profile_idc = 100; s.chroma_format_idc = 3; },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "chroma_format_idc:3 (4:4:4), NOT_SUPPORTED"},
        {"High 4:4:4", [](sps_fields& s, pps_fields&, H264DecContainer&) { s.profile_idc = 244; },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "profile_idc:244"},
        {"12 bit", [](sps_fields& s, pps_fields&, H264DecContainer&) { s.profile_idc = 110; s.bit_depth_luma = 12; },
         DEC_STREAM_NOT_SUPPORTED, DEC_HDRS_RDY, "H264 Stream bit depth more than 10 bits, NOT_SUPPORTED"},
        {"subset SPS with 16 references",
         [](sps_fields& s, pps_fields&, H264DecContainer&) {
             s.subset = true;
             s.profile_idc = 118;
             // The count itself is the error here: the result is DEC_STRM_ERROR, not
             // DEC_STREAM_NOT_SUPPORTED as for a missing capability.
             s.num_ref_frames = 16;
         },
         DEC_STRM_ERROR, DEC_HDRS_RDY, "MAX_NUM_REF_PICS:16"},
        {"FMO with CABAC: refused at activation, not here",
         [](sps_fields&, pps_fields& p, H264DecContainer&) {
             p.slice_groups = 4;
             p.map_type = 1;
         },
         DEC_HDRS_RDY, DEC_HDRS_RDY, nullptr},
    };
    for (const row& r : rows) {
        g_lines.clear();
        // Has to run before r.change, which may lower a capability that this would put back.
        reset_caps();
        sps_fields s;
        pps_fields p;
        r.change(s, p, dec);
        std::vector<ZV_U8> sps = h264test::annexb(h264test::sps_nal(s));
        std::vector<ZV_U8> pps = h264test::annexb(h264test::pps_nal(p));
        EXPECT_EQ(check(sps), r.sps_result) << r.name;
        // Runs on the container the SPS call left behind, even when that SPS was refused, so a row
        // can expect a good PPS after a bad SPS.
        EXPECT_EQ(check(pps), r.pps_result) << r.name;
        if (r.text) {
            EXPECT_TRUE(logged(r.text)) << r.name << ": " << r.text;
        }
    }
}

TEST_F(vdec_h264_stream_check, bad_input) {
    // Once byte-stream input was seen, a chunk without a start code is a stream error.
    dec.start_code_detected = 1;
    // 0x67 is a valid SPS header (its low five bits are 7), so the missing start code is what
    // makes this an error.
    std::vector<ZV_U8> bytes = {0x67, 0x64, 0x00, 0x28};
    EXPECT_EQ(check(bytes), DEC_STRM_ERROR);
    // No stream, no length and no bus address: refused as a bad parameter before any parsing
    // result.
    H264StreamInput in{};
    EXPECT_EQ(H264StreamCheck(&dec, &in, &pos, &info), DEC_PARAM_ERROR);
    dec.checksum = nullptr;
    // A well-formed SPS, so only the container's state can explain the result.
    std::vector<ZV_U8> sps = h264test::annexb(h264test::sps_nal(sps_fields{}));
    EXPECT_EQ(check(sps), DEC_NOT_INITIALIZED);
    reset_caps();
    // A NAL unit type above 20.
    std::vector<ZV_U8> odd = h264test::annexb({0x17, 0x11, 0x22});
    // The low five bits of 0x17 give type 23. The answer is "not supported", not a stream error,
    // since the unit is framed correctly.
    EXPECT_EQ(check(odd), DEC_STREAM_NOT_SUPPORTED);
}

}  // namespace
