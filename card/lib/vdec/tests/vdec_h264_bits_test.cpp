// The H.264 stream reader: emulation prevention, start-code stops, the end of data, exp-Golomb
// codes, the ring end, NAL extraction in both input forms and RLC mode, NAL headers, abort.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_stream.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

using h264test::bit_writer;
// Flag group shared by the streams and the fixture. A stream reacts to the abort flag of the group
// in its zv_ep.inst_id, so a stream built by hand has to set this too.
constexpr ZV_U32 k_group = 9;

std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) { g_lines.emplace_back(line); }
// Looks through the lines since SetUp. Tests that loop over rows clear g_lines for each row, or a
// text from an earlier row would count.
bool logged(const std::string& text) {
    for (const auto& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Describes a reading that starts at the first byte and covers the whole buffer; tests narrow the
// size or move the position afterwards. The stream keeps pointers into buf, so buf must stay alive
// and unresized. remove_emul3_byte is 1 when the data holds no emulation bytes to skip.
H264Stream reading(const std::vector<ZV_U8>& buf, bool skip_emulation) {
    H264Stream s{};
    s.zv_ep.inst_id = k_group;
    s.strm_buff_start = buf.data();
    s.strm_curr_pos = buf.data();
    s.strm_buff_size = static_cast<ZV_U32>(buf.size());
    s.strm_data_size = static_cast<ZV_U32>(buf.size());
    s.remove_emul3_byte = skip_emulation ? 0 : 1;
    return s;
}

class vdec_h264_bits : public ::testing::Test {
protected:
    void SetUp() override {
        // The group is initialised before its flag is cleared. The abort flag outlives a test, so
        // it is cleared at both ends; left set, it would make the reads of the next test fail.
        ZV_VdecGflagInit(k_group);
        ZV_VdecGflagClear(k_group, ZV_VDEC_GFLAG_ABORT);
        g_lines.clear();
        ZV_VdecLogSetTap(tap);
    }
    void TearDown() override {
        ZV_VdecLogSetTap(nullptr);
        ZV_VdecGflagClear(k_group, ZV_VDEC_GFLAG_ABORT);
    }
};

TEST_F(vdec_h264_bits, emulation_prevention_is_skipped_after_two_bytes) {
    // The reading begins at offset 1: its 00 03 is data, the later 00 00 03 is skipped and counted.
    const std::vector<ZV_U8> buf = {0x00, 0x00, 0x03, 0xAA, 0x00, 0x00, 0x03, 0x01, 0xBB, 0xCC};
    // Only one zero precedes the first 03 within the reading, which is why it is data. After 16
    // bits the reading is at AA; the next four bytes are AA 00 00 01 with the 03 left out.
    H264Stream s = reading(buf, true);
    s.strm_curr_pos = buf.data() + 1;
    s.strm_data_size = 9;
    EXPECT_EQ(h264bsdShowBits(&s, 32), 0x0003AA00u);
    ASSERT_EQ(h264bsdFlushBits(&s, 16), 0u);
    EXPECT_EQ(h264bsdShowBits(&s, 32), 0xAA000001u);
    ASSERT_EQ(h264bsdFlushBits(&s, 24), 0u);
    EXPECT_EQ(s.emul_byte_count, 1u);
    // Skipped bytes count as read: 16 + 24 bits plus 8 for the 03 make 48, six bytes from offset
    // 1, which is offset 7.
    EXPECT_EQ(s.strm_buff_read_bits, 48u);
    EXPECT_EQ(s.strm_curr_pos, buf.data() + 7);
    EXPECT_EQ(h264bsdGetBits(&s, 12), 0x01Bu);
    EXPECT_EQ(s.bit_pos_in_word, s.strm_buff_read_bits % 8);
    // A reading from the buffer start skips the 03 after its first two bytes.
    H264Stream t = reading(buf, true);
    EXPECT_EQ(h264bsdShowBits(&t, 32), 0x0000AA00u);
}

TEST_F(vdec_h264_bits, flush_stops_at_a_start_code_inside_the_data) {
    const std::vector<ZV_U8> buf = {0x12, 0x34, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00};
    H264Stream s = reading(buf, true);
    // The result is 1 and not END_OF_STREAM, so a caller can tell a start code from the end of the
    // data. The position stops on the code's first byte.
    EXPECT_EQ(h264bsdFlushBits(&s, 32), 1u);
    EXPECT_EQ(s.strm_curr_pos, buf.data() + 2);
    // In plain mode the same bytes are data.
    H264Stream p = reading(buf, false);
    EXPECT_EQ(h264bsdFlushBits(&p, 32), 0u);
}

TEST_F(vdec_h264_bits, end_of_data_pads_and_fails) {
    const std::vector<ZV_U8> buf = {0xAB, 0xCD, 0xEF};
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        H264Stream s = reading(buf, skip);
        s.strm_data_size = 2;  // the third byte is not data
        // Showing pads with zeros and does not fail, so the missing bits cannot be told from real
        // zeros; only flushing or getting reports the end. The 0xEF after the data must not
        // appear.
        EXPECT_EQ(h264bsdShowBits(&s, 32), 0xABCD0000u);
        EXPECT_EQ(h264bsdShowBits(&s, 12), 0xABCu);
        // 17 bits are one more than the 16 available. After the failure the reading is at the end,
        // so the next show gives 0 and the next get fails.
        EXPECT_EQ(h264bsdFlushBits(&s, 17), END_OF_STREAM);
        EXPECT_EQ(h264bsdShowBits(&s, 8), 0u);
        EXPECT_EQ(h264bsdGetBits(&s, 1), END_OF_STREAM);
        if (skip) {
            EXPECT_EQ(s.strm_curr_pos, buf.data() + 2);
        }
    }
}

TEST_F(vdec_h264_bits, exp_golomb_codes_round_trip) {
    // Pairs such as 6 and 7 or 254 and 255 lie on both sides of a change in code length.
    // 0xFFFFFFFE is the largest value that needs just 31 leading zeros.
    const std::vector<ZV_U32> unsigned_values = {0, 1, 2, 3, 6, 7, 14, 15, 254, 255, 65535, 0x7FFFFFFFu, 0xFFFFFFFEu};
    const std::vector<ZV_S32> signed_values = {0, 1, -1, 2, -2, 127, -128, 0x7FFFFFFF, -0x7FFFFFFF};
    bit_writer w;
    for (ZV_U32 v : unsigned_values) w.ue(v);
    for (ZV_S32 v : signed_values) w.se(v);
    w.bit(1);  // te(v) with one choice: 1 -> 0
    w.ue(5);   // me(v) intra code 5 -> 27, inter 8
    w.ue(5);
    w.ue(48);  // me(v) out of range
    w.trailing();
    const std::vector<ZV_U8> buf = w.rbsp();
    H264Stream s = reading(buf, false);
    // One stream carries all the codes, so they must be decoded in the order written. A wrong
    // length in one would spoil those after it.
    for (ZV_U32 v : unsigned_values) {
        ZV_U32 got = 0;
        ASSERT_EQ(h264bsdDecodeExpGolombUnsigned(&s, &got), 0u) << v;
        EXPECT_EQ(got, v);
    }
    for (ZV_S32 v : signed_values) {
        ZV_S32 got = 0;
        ASSERT_EQ(h264bsdDecodeExpGolombSigned(&s, &got), 0u) << v;
        EXPECT_EQ(got, v);
    }
    // Starts at 9 so that the 0 below is known to come from the call.
    ZV_U32 t = 9;
    EXPECT_EQ(h264bsdDecodeExpGolombTruncated(&s, &t, 0), 0u);
    EXPECT_EQ(t, 0u);
    ZV_U32 m = 0;
    EXPECT_EQ(h264bsdDecodeExpGolombMapped(&s, &m, 1), 0u);
    EXPECT_EQ(m, 27u);
    EXPECT_EQ(h264bsdDecodeExpGolombMapped(&s, &m, 0), 0u);
    EXPECT_EQ(m, 8u);
    EXPECT_EQ(h264bsdDecodeExpGolombMapped(&s, &m, 0), 1u);
    // A cut code fails.
    const std::vector<ZV_U8> cut = {0x00, 0x01};
    H264Stream c = reading(cut, false);
    ZV_U32 v = 0;
    EXPECT_EQ(h264bsdDecodeExpGolombUnsigned(&c, &v), 1u);
}

TEST_F(vdec_h264_bits, thirty_two_leading_zeros) {
    struct row {
        ZV_U32 suffix;
        ZV_U32 ue_result, ue_value;
        ZV_U32 se_result;
        ZV_S32 se_value;
    };
    // 32 zeros, a one, then 32 bits: 0 is 2^32 - 1 (no signed value), 1 is 2^32.
    const row rows[] = {{0, 0, 0xFFFFFFFFu, 1, 0}, {1, 1, 0xFFFFFFFFu, 0, static_cast<ZV_S32>(0x80000000u)}};
    for (const row& r : rows) {
        bit_writer w;
        w.bits(0, 32);
        w.bit(1);
        w.bits(r.suffix, 32);
        w.trailing();
        const std::vector<ZV_U8> buf = w.rbsp();
        H264Stream s = reading(buf, false);
        ZV_U32 u = 0;
        EXPECT_EQ(h264bsdDecodeExpGolombUnsigned(&s, &u), r.ue_result) << r.suffix;
        EXPECT_EQ(u, r.ue_value);
        // A second stream over the same bytes, since the unsigned reading has consumed the first.
        H264Stream t = reading(buf, false);
        ZV_S32 v = 0;
        EXPECT_EQ(h264bsdDecodeExpGolombSigned(&t, &v), r.se_result) << r.suffix;
        if (r.se_result == 0) {
            EXPECT_EQ(v, r.se_value);
        }
    }
}

TEST_F(vdec_h264_bits, more_rbsp_data_and_trailing_bits) {
    struct row {
        std::vector<ZV_U8> bytes;
        ZV_U32 skip_bits;
        bool skip_emulation;
        ZV_U32 more;
    };
    const row rows[] = {
        {{0x80}, 0, false, 0},                    // only the stop bit
        {{0xC0}, 1, false, 0},                    // one bit read, then the stop bit
        {{0xA0}, 0, false, 1},                    // data bit before the stop bit
        {{0x12, 0x80}, 8, false, 0},
        {{0x12, 0x80, 0x00}, 8, false, 1},        // known sizes: zero padding still counts
        {{0x12, 0x80, 0x00, 0x00, 0x01}, 8, true, 0},  // a start code follows
        {{0x12, 0x80, 0x00, 0x01, 0x01}, 8, true, 1},
        {{}, 0, false, 0},
    };
    for (const row& r : rows) {
        std::vector<ZV_U8> buf = r.bytes;
        // Lies outside strm_data_size, so reading it would change an answer. It also gives the
        // empty row a buffer with a valid pointer.
        buf.push_back(0xEE);  // a byte past the data
        H264Stream s = reading(buf, r.skip_emulation);
        s.strm_data_size = static_cast<ZV_U32>(r.bytes.size());
        ASSERT_EQ(h264bsdFlushBits(&s, r.skip_bits), 0u);
        EXPECT_EQ(h264bsdMoreRbspData(&s), r.more) << r.bytes.size() << " " << r.skip_bits;
    }
    const std::vector<ZV_U8> buf = {0xFF, 0x80};
    H264Stream s = reading(buf, false);
    // Five bits of 0xFF remain, all ones, and the call still returns 0: it consumes the rest of
    // the byte without requiring zeros. The 0x80 is the second success, and then the data is used
    // up.
    ASSERT_EQ(h264bsdFlushBits(&s, 3), 0u);
    EXPECT_EQ(h264bsdRbspTrailingBits(&s), 0u);
    EXPECT_EQ(s.strm_buff_read_bits, 8u);
    EXPECT_EQ(h264bsdRbspTrailingBits(&s), 0u);
    EXPECT_EQ(h264bsdRbspTrailingBits(&s), 1u);  // nothing left
}

TEST_F(vdec_h264_bits, reads_cross_the_ring_end) {
    // Data from offset 6 of an 8-byte ring: 06 07 | 00 01 02.
    const std::vector<ZV_U8> ring = {0xC0, 0xDE, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    for (bool skip : {false, true}) {
        // The four bytes of data are at offsets 6, 7, 0 and 1. Flushing 20 bits crosses the end
        // and stops halfway into offset 0; the next 12 bits are the low half of C0 and then DE.
        H264Stream s = reading(ring, skip);
        s.is_rb = 1;
        s.strm_curr_pos = ring.data() + 6;
        s.strm_data_size = 4;
        EXPECT_EQ(h264bsdShowBits(&s, 32), 0xABCDC0DEu);
        ASSERT_EQ(h264bsdFlushBits(&s, 20), 0u);
        EXPECT_EQ(s.strm_curr_pos, ring.data());
        EXPECT_EQ(h264bsdGetBits(&s, 12), 0x0DEu);
        EXPECT_EQ(s.strm_curr_pos, ring.data() + 2);
    }
}

TEST_F(vdec_h264_bits, reads_wider_than_31_bits_are_refused) {
    const std::vector<ZV_U8> buf(8, 0xA5);
    H264Stream s = reading(buf, false);
    // A refused width consumes nothing, so the 31-bit read below starts at bit 0: 0xA5A5A5A5 >> 1
    // = 0x52D2D2D2.
    EXPECT_EQ(h264bsdGetBits(&s, 32), END_OF_STREAM);
    EXPECT_EQ(h264bsdGetBits(&s, 40), END_OF_STREAM);
    EXPECT_EQ(s.strm_buff_read_bits, 0u);
    EXPECT_TRUE(logged("assert: invalid param."));
    EXPECT_EQ(h264bsdGetBits(&s, 31), 0x52D2D2D2u);
}

TEST_F(vdec_h264_bits, abort_ends_reading) {
    const std::vector<ZV_U8> buf(64, 0x55);
    H264Stream s = reading(buf, true);
    ASSERT_EQ(h264bsdGetBits(&s, 8), 0x55u);
    // Set in the middle of the data, so the failures below are due to the flag and not to missing
    // bytes. The bit count stays at 8: an aborted read does not advance.
    ZV_VdecGflagSet(k_group, ZV_VDEC_GFLAG_ABORT);
    EXPECT_EQ(h264bsdShowBits(&s, 8), 0u);
    EXPECT_EQ(h264bsdGetBits(&s, 8), END_OF_STREAM);
    ZV_U32 v = 0;
    EXPECT_NE(h264bsdDecodeExpGolombUnsigned(&s, &v), 0u);
    EXPECT_TRUE(logged("GFLAG_ABORT"));
    EXPECT_EQ(s.strm_buff_read_bits, 8u);
}

TEST_F(vdec_h264_bits, start_codes_are_found) {
    const std::vector<ZV_U8> three = {0x11, 0x00, 0x00, 0x01, 0x67};
    EXPECT_EQ(h264FindStartCode(three.data(), 5), three.data() + 1);
    const std::vector<ZV_U8> four = {0x11, 0x00, 0x00, 0x00, 0x01, 0x67};
    // In the four-byte form the result points at the extra leading zero, not at the 00 00 01
    // behind it. With a length of 4 the final 01 is out of reach and nothing is found.
    EXPECT_EQ(h264FindStartCode(four.data(), 6), four.data() + 1);
    EXPECT_EQ(h264FindStartCode(four.data(), 4), nullptr);
    EXPECT_EQ(h264FindStartCode(nullptr, 4), nullptr);

    const std::vector<ZV_U8> buf = {0x12, 0x34, 0x56, 0x00, 0x00, 0x01, 0x65, 0x88};
    H264Stream s = reading(buf, true);
    // Leaves the reading inside a byte; the search still ends on a byte boundary, at the first
    // zero of the code.
    ASSERT_EQ(h264bsdFlushBits(&s, 3), 0u);
    EXPECT_EQ(H264NextStartCode(&s), 0u);
    EXPECT_EQ(s.strm_curr_pos, buf.data() + 3);
    EXPECT_EQ(s.remove_emul3_byte, 0u);
    H264Stream t = reading(buf, true);
    t.strm_data_size = 5;
    EXPECT_EQ(H264NextStartCode(&t), 1u);  // fewer than four bytes left at the code
}

TEST_F(vdec_h264_bits, extraction_of_byte_stream_and_nal_input) {
    std::vector<ZV_U8> buf = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x68, 0xCE};
    H264Stream s{};
    s.zv_ep.inst_id = k_group;
    ZV_U32 read = 0, detected = 0;
    // Outside RLC mode only the start code is consumed, 4 bytes, and the NAL unit's end stays
    // open. The detected flag belongs to the caller and is carried from call to call.
    ASSERT_EQ(h264bsdExtractNalUnit(buf.data(), static_cast<ZV_U32>(buf.size()), buf.data(),
                                    static_cast<ZV_U32>(buf.size()), &s, &read, 0, &detected),
              0u);
    EXPECT_EQ(detected, 1u);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(s.remove_emul3_byte, 0u);
    H264NalUnit nal{};
    ASSERT_EQ(h264bsdDecodeNalUnit(&s, &nal), 0u);
    EXPECT_EQ(nal.nal_unit_type, 7u);
    EXPECT_EQ(nal.nal_ref_idc, 3u);

    // RLC mode delimits the NAL unit at the next start code.
    ASSERT_EQ(h264bsdExtractNalUnit(buf.data(), static_cast<ZV_U32>(buf.size()), buf.data(),
                                    static_cast<ZV_U32>(buf.size()), &s, &read, 1, &detected),
              0u);
    // Four bytes of start code plus 67 42: the next start code begins at offset 6.
    EXPECT_EQ(s.strm_data_size, 6u);
    EXPECT_EQ(read, 6u);

    // Once a start code was seen, a buffer without one is scanned for it and fails.
    std::vector<ZV_U8> bare = {0x68, 0xCE, 0x38, 0x80};
    // The flag is still 1 from the calls above, so these bytes are taken as byte stream and all
    // four are used up in the search. With a fresh flag the same bytes are accepted as one NAL
    // unit.
    EXPECT_EQ(h264bsdExtractNalUnit(bare.data(), 4, bare.data(), 4, &s, &read, 0, &detected), 1u);
    EXPECT_EQ(read, 4u);
    ZV_U32 fresh = 0;
    EXPECT_EQ(h264bsdExtractNalUnit(bare.data(), 4, bare.data(), 4, &s, &read, 0, &fresh), 0u);
    EXPECT_EQ(fresh, 0u);
    EXPECT_EQ(s.strm_curr_pos, bare.data());
}

TEST_F(vdec_h264_bits, extraction_refuses_bad_input) {
    std::vector<ZV_U8> buf = {0x00, 0x00, 0x01, 0x65};
    H264Stream s{};
    s.zv_ep.inst_id = k_group;
    // read starts at 7 to show that a refused call resets it to 0.
    ZV_U32 read = 7, detected = 0;
    EXPECT_EQ(h264bsdExtractNalUnit(nullptr, 4, buf.data(), 4, &s, &read, 0, &detected), 1u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(h264bsdExtractNalUnit(buf.data(), 0, buf.data(), 4, &s, &read, 0, &detected), 1u);
    // This length is refused up front, and the stream is left with a data size of 0.
    EXPECT_EQ(h264bsdExtractNalUnit(buf.data(), 0xFFFFFFFFu, buf.data(), 4, &s, &read, 0, &detected), 1u);
    EXPECT_EQ(s.strm_data_size, 0u);
    EXPECT_EQ(h264bsdExtractNalUnit(buf.data(), 4, buf.data(), 4, nullptr, &read, 0, &detected), END_OF_STREAM);
}

TEST_F(vdec_h264_bits, rlc_mode_removes_emulation_in_place) {
    struct row {
        std::vector<ZV_U8> nal;  // after the start code
        ZV_U32 result;
        std::vector<ZV_U8> cleaned;
        const char* text;
    };
    // After 00 00 03 another byte must follow, and it may not exceed 03. The sequences 00 00 02
    // and 00 00 00 05 are errors in themselves. A row with a text expects failure, and its cleaned
    // bytes are not compared.
    const row rows[] = {
        {{0x65, 0x00, 0x00, 0x03, 0x01, 0x7F}, 0, {0x65, 0x00, 0x00, 0x01, 0x7F}, nullptr},
        {{0x65, 0x00, 0x00, 0x03, 0x04, 0x7F}, 1, {}, "h264ReadByte error"},
        {{0x65, 0x00, 0x00, 0x03}, 1, {}, "h264ReadByte error"},
        {{0x65, 0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x7F}, 1, {}, "h264ReadByte(read_ptr) <= 0x02"},
        {{0x65, 0x00, 0x00, 0x00, 0x05, 0x7F}, 1, {}, "INVALID STREAM"},
    };
    for (const row& r : rows) {
        g_lines.clear();
        // A fresh copy for each row, because the extraction rewrites the buffer it is given.
        std::vector<ZV_U8> buf = {0x00, 0x00, 0x01};
        buf.insert(buf.end(), r.nal.begin(), r.nal.end());
        H264Stream s{};
        s.zv_ep.inst_id = k_group;
        ZV_U32 read = 0, detected = 0;
        EXPECT_EQ(h264bsdExtractNalUnit(buf.data(), static_cast<ZV_U32>(buf.size()), buf.data(),
                                        static_cast<ZV_U32>(buf.size()), &s, &read, 1, &detected),
                  r.result);
        if (r.text) {
            EXPECT_TRUE(logged(r.text)) << r.text;
            continue;
        }
        EXPECT_EQ(s.remove_emul3_byte, 1u);
        // The size includes the three bytes of start code: 3 + 5 = 8 for the first row, one less
        // than the input.
        ASSERT_EQ(s.strm_data_size, 3 + r.cleaned.size());
        EXPECT_EQ(std::vector<ZV_U8>(buf.begin() + 3, buf.begin() + 3 + r.cleaned.size()), r.cleaned);
    }
    // NAL-unit input in RLC mode is cleaned the same way.
    std::vector<ZV_U8> one = {0x65, 0x88, 0x00, 0x00, 0x03, 0x00, 0x11};
    H264Stream s{};
    s.zv_ep.inst_id = k_group;
    ZV_U32 read = 0, detected = 0;
    ASSERT_EQ(h264bsdExtractNalUnit(one.data(), 7, one.data(), 7, &s, &read, 1, &detected), 0u);
    EXPECT_EQ(s.strm_data_size, 6u);
    // The input consumed is counted before the removal, 7 bytes, while the data left has 6. A
    // caller has to advance by the former.
    EXPECT_EQ(read, 7u);
    EXPECT_EQ(one[4], 0x00);
    EXPECT_EQ(one[5], 0x11);
}

TEST_F(vdec_h264_bits, nal_unit_headers) {
    struct row {
        std::vector<ZV_U8> bytes;
        ZV_U32 result;
        ZV_U32 type;
        const char* text;
    };
    // The first byte is one zero bit, two bits of nal_ref_idc and five of type: 0x26 is 0 01
    // 00110, reference 1 with type 6. For type 20 the next bit chooses the extension, and 23 more
    // bits must follow; 0x74 0x00 leaves only seven.
    const row rows[] = {
        {{0x65}, 0, 5, nullptr},
        {{0x05}, 1, 5, "nal_ref_idc shall not be zero!!!"},
        {{0x07}, 1, 7, "nal_ref_idc shall not be zero!!!"},
        {{0x26}, 1, 6, "nal_ref_idc shall be zero!!!"},
        {{0x29}, 1, 9, "nal_ref_idc shall be zero!!!"},
        {{0x22}, 1, 2, "DP slices:2 not allowed!!!"},
        {{0x44}, 1, 4, "DP slices:4 not allowed!!!"},
        {{0x74, 0x81, 0x23, 0x45}, 0, 20, nullptr},  // SVC extension: 23 bits dropped
        {{0x74, 0x00}, 1, 20, "tmp == END_OF_STREAM"},
        {{}, 1, 0, "h264bsdGetBits ret END_OF_STREAM"},
    };
    for (const row& r : rows) {
        g_lines.clear();
        std::vector<ZV_U8> buf = r.bytes;
        // Keeps the buffer non-empty for the row without bytes; the size set below leaves it out
        // of the data.
        buf.push_back(0);
        H264Stream s = reading(buf, false);
        s.strm_data_size = static_cast<ZV_U32>(r.bytes.size());
        H264NalUnit nal{};
        EXPECT_EQ(h264bsdDecodeNalUnit(&s, &nal), r.result) << static_cast<int>(r.type);
        if (r.text) {
            EXPECT_TRUE(logged(r.text)) << r.text;
        }
    }
    // The MVC header extension.
    const std::vector<ZV_U8> mvc = {0x6E, 0x4A, 0x00, 0xA7};  // 0 | 1 | 001010 | 0000000010 | 100 | 1 | 1 | 1
    H264Stream s = reading(mvc, false);
    H264NalUnit nal{};
    ASSERT_EQ(h264bsdDecodeNalUnit(&s, &nal), 0u);
    EXPECT_EQ(nal.nal_unit_type, 14u);
    EXPECT_EQ(nal.non_idr_flag, 1u);
    EXPECT_EQ(nal.priority_id, 10u);
    EXPECT_EQ(nal.view_id, 2u);
    EXPECT_EQ(nal.temporal_id, 4u);
    EXPECT_EQ(nal.anchor_pic_flag, 1u);
    EXPECT_EQ(nal.inter_view_flag, 1u);
}

}  // namespace
