// The HEVC stream check before a group starts, over the writer's 8 and 10-bit streams and
// bit-writer headers: what each NAL unit reports, the header information, the refusals with
// their codes and texts, and the stream information of an activated sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hevc_bit_writer.h"
#include "hevc_decoder.h"
#include "quil_test_media_hevc.hpp"
#include "vdec_log.h"

namespace media = quil::test::media;
using namespace hevc_test;

namespace {

std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}

class HevcHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        HevcSetHeap([](ZV_U32 n) -> ZV_VOID* { return std::malloc(n); }, [](ZV_VOID* q) { std::free(q); });
        dec = std::make_unique<HevcDecContainer>();
        dec->checksum = dec.get();
        dec->zv_ep.inst_id = 3;
        dec->max_dec_pic_width = 4096;
        dec->max_dec_pic_height = 2304;
        dec->main10_allowed = 1;
        HevcInitParamStorage(&dec->storage.ps);
    }
    void TearDown() override {
        HevcFreeParamSets(&dec->storage.ps);
        HevcSetHeap(nullptr, nullptr);
        ZV_VdecLogSetTap(nullptr);
    }
    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_mtx);
        for (const auto& s : g_lines)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    struct Step {
        ZV_S32 rc;
        HevcStreamHeaderInfo info;
    };
    // Stream checks from the start of `bytes` until the data is used up.
    std::vector<Step> walk(const std::vector<uint8_t>& bytes) {
        std::vector<Step> out;
        HevcDecInput in{bytes.data(), 0x40000000ull, static_cast<ZV_U32>(bytes.size()), bytes.data(),
                        static_cast<ZV_U32>(bytes.size()), 0, 0, {}, 0, 0, nullptr, nullptr, {}, nullptr};
        for (int guard = 0; guard < 200 && in.data_len > 0; ++guard) {
            HevcStreamPosition pos{};
            Step st{};
            st.rc = HevcStreamCheck(dec.get(), &in, &pos, &st.info);
            out.push_back(st);
            if (st.rc == DEC_STRM_ERROR) break;
            EXPECT_EQ(pos.strm_curr_bus_address - in.stream_bus_address,
                      static_cast<ZV_U64>(pos.strm_curr_pos - in.stream));
            EXPECT_LT(pos.data_left, in.data_len);  // every check moves on
            in.stream = pos.strm_curr_pos;
            in.stream_bus_address = pos.strm_curr_bus_address;
            in.data_len = pos.data_left;
        }
        return out;
    }
    static std::vector<uint8_t> annexb(const std::vector<std::vector<uint8_t>>& nals) {
        std::vector<uint8_t> out;
        for (auto& n : nals) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), n.begin(), n.end());
        }
        return out;
    }
    std::unique_ptr<HevcDecContainer> dec;
};

TEST_F(HevcHeaders, stream_check_reports_the_writers_headers) {
    for (int depth : {8, 10}) {
        SCOPED_TRACE(depth);
        media::hevc_options o;
        o.width = 200;
        o.height = 150;
        o.depth = depth;
        o.frames = 2;
        const media::hevc_stream s = media::write_hevc(o);
        ASSERT_TRUE(s.ok()) << s.error;
        const auto steps = walk(s.bytes);
        // VPS, SPS, PPS, then SEI and slices
        ASSERT_GE(steps.size(), 5u);
        EXPECT_EQ(steps[0].rc, DEC_STRM_PROCESSED);
        ASSERT_EQ(steps[1].rc, DEC_DP_HDRS_RDY);
        EXPECT_EQ(steps[2].rc, DEC_HDRS_RDY);
        for (size_t i = 3; i < steps.size(); ++i) EXPECT_EQ(steps[i].rc, DEC_STRM_PROCESSED) << i;
        const HevcStreamHeaderInfo& h = steps[1].info;
        // coded in whole coding blocks, cut by the conformance window
        EXPECT_EQ(h.pic_width, 208u);
        EXPECT_EQ(h.pic_height, 160u);
        EXPECT_EQ(h.crop_left, 0u);
        EXPECT_EQ(h.crop_width, 200u);
        EXPECT_EQ(h.crop_top, 0u);
        EXPECT_EQ(h.crop_height, 150u);
        EXPECT_EQ(h.bit_depth, static_cast<ZV_U32>(depth));
        EXPECT_EQ(h.sps_found, 1);
        EXPECT_EQ(steps[2].info.tiles_enabled, 0u);
    }
    // 10-bit on hardware without it, and a picture below 144 lines
    struct Refusal {
        int width, height, depth;
        ZV_U32 main10;
        const char* text;
    } refusals[] = {
        {200, 150, 10, 0, "Hevc main 10 profile not supported!"},
        {200, 120, 8, 1, "Picture size not supported!"},  // coded as 128 lines
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        dec->main10_allowed = r.main10;
        media::hevc_options o;
        o.width = r.width;
        o.height = r.height;
        o.depth = r.depth;
        o.frames = 1;
        const media::hevc_stream s = media::write_hevc(o);
        ASSERT_TRUE(s.ok()) << s.error;
        const auto steps = walk(s.bytes);
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[1].rc, DEC_STREAM_NOT_SUPPORTED);
        EXPECT_EQ(steps[1].info.sps_found, 1);
        EXPECT_EQ(steps[1].info.bit_depth, static_cast<ZV_U32>(r.depth));
        EXPECT_TRUE(logged(r.text));
    }
}

TEST_F(HevcHeaders, stream_check_refusals_and_tiles) {
    // a 12-bit SPS does not parse and is refused as too deep
    Sps deep;
    deep.depth_luma = 12;
    auto steps = walk(annexb({nal(33, sps(deep))}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].rc, DEC_STREAM_NOT_SUPPORTED);
    EXPECT_TRUE(logged("H265 Stream bit depth more than 10 bits, NOT_SUPPORTED"));
    // any other SPS that does not parse only moves on
    Sps bad;
    bad.log2_poc_minus4 = 13;
    steps = walk(annexb({nal(33, sps(bad))}));
    EXPECT_EQ(steps[0].rc, DEC_STRM_PROCESSED);
    // a PPS that does not parse still reports headers
    Pps bad_pps;
    bad_pps.qp_minus26 = 40;
    steps = walk(annexb({nal(34, pps(bad_pps))}));
    EXPECT_EQ(steps[0].rc, DEC_HDRS_RDY);
    EXPECT_TRUE(logged("PIC_PARAM_SET decoding error"));
    // explicit tiles reach the header information
    Pps tiles;
    tiles.tiles = true;
    tiles.uniform = false;
    tiles.cols = 4;
    tiles.rows = 3;
    tiles.col_minus1 = {3, 4, 5};
    tiles.row_minus1 = {2, 6};
    steps = walk(annexb({nal(34, pps(tiles))}));
    const HevcStreamHeaderInfo& t = steps[0].info;
    EXPECT_EQ(t.tiles_enabled, 1u);
    EXPECT_EQ(t.num_tile_columns, 4u);
    EXPECT_EQ(t.num_tile_rows, 3u);
    EXPECT_EQ(t.uniform_spacing_flag, 0u);
    EXPECT_EQ(t.column_width[2], 6u);
    EXPECT_EQ(t.row_height[1], 7u);
    // data without a start code
    const std::vector<uint8_t> zeros(64, 0);
    steps = walk(zeros);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].rc, DEC_STRM_ERROR);
    EXPECT_TRUE(logged("VdGrp=3, STREAM NOT HAVE NAL UNIT"));
    // the instance check
    HevcDecInput in{zeros.data(), 0, 64, zeros.data(), 64, 0, 0, {}, 0, 0, nullptr, nullptr, {}, nullptr};
    HevcStreamPosition pos{};
    HevcStreamHeaderInfo info{};
    EXPECT_EQ(HevcStreamCheck(nullptr, &in, &pos, &info), DEC_PARAM_ERROR);
    dec->checksum = nullptr;
    EXPECT_EQ(HevcStreamCheck(dec.get(), &in, &pos, &info), DEC_NOT_INITIALIZED);
    dec->checksum = dec.get();
}

TEST_F(HevcHeaders, stream_information_of_the_active_sequence) {
    HevcDecInfo info{};
    EXPECT_EQ(HevcDecGetInfo(dec.get(), &info), DEC_HDRS_NOT_RDY);
    EXPECT_EQ(HevcDecGetInfo(nullptr, &info), DEC_PARAM_ERROR);

    auto activate = [&](const Sps& sp) {
        HevcFreeParamSets(&dec->storage.ps);
        HevcInitParamStorage(&dec->storage.ps);
        HevcParamStorage& st = dec->storage.ps;
        {
            auto n = nal(32, vps());
            SwStreamData s{};
            s.strm_buff_base = s.strm_curr_pos = n.data();
            s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(n.size());
            HevcNalUnit u{};
            HevcDecodeNalUnit(&s, &u);
            HevcVideoParamSet v{};
            ASSERT_EQ(HevcDecodeVideoParamSet(&s, &v), 0);
            HevcStoreVideoParamSet(&st, &v);
        }
        {
            auto n = nal(33, sps(sp));
            SwStreamData s{};
            s.strm_buff_base = s.strm_curr_pos = n.data();
            s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(n.size());
            HevcNalUnit u{};
            HevcDecodeNalUnit(&s, &u);
            auto p = std::make_unique<HevcSeqParamSet>();
            ASSERT_EQ(HevcDecodeSeqParamSet(&s, p.get(), nullptr), 0);
            HevcStoreSeqParamSet(&st, p.get());
        }
        {
            auto n = nal(34, pps(Pps{}));
            SwStreamData s{};
            s.strm_buff_base = s.strm_curr_pos = n.data();
            s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(n.size());
            HevcNalUnit u{};
            HevcDecodeNalUnit(&s, &u);
            HevcPicParamSet p{};
            ASSERT_EQ(HevcDecodePicParamSet(&s, &p), 0);
            HevcStorePicParamSet(&st, &p);
        }
        ASSERT_EQ(HevcActivateParamSets(&st, 0, 1), 0);
    };

    Sps main10;
    main10.depth_luma = main10.depth_chroma = 10;
    main10.profile_idc = 2;
    main10.vui = true;
    main10.aspect_idc = 14;
    activate(main10);
    ASSERT_EQ(HevcDecGetInfo(dec.get(), &info), DEC_OK);
    EXPECT_EQ(info.pic_width, 1920u);
    EXPECT_EQ(info.crop_height, 1072u);  // 4 chroma lines off the bottom of 1080
    EXPECT_EQ(info.sar_width, 0u);       // idc 14 is not in the table
    EXPECT_EQ(info.colour_primaries, 2u);
    EXPECT_EQ(info.bit_depth, 10u);
    EXPECT_EQ(info.pic_stride, 2400u);  // 10 x 1920 / 8
    EXPECT_EQ(info.pic_buff_size, 3u + 4u);
    dec->pp_enabled = 1;
    ASSERT_EQ(HevcDecGetInfo(dec.get(), &info), DEC_OK);
    EXPECT_EQ(info.pic_stride, 2400u);  // (10 x 1920 + 127) / 8 rounded down to 16
    EXPECT_EQ(info.pic_buff_size, 2u + 4u);
    EXPECT_EQ(HevcSpsSupported(dec.get()), 1u);
    dec->main10_allowed = 0;
    EXPECT_EQ(HevcSpsSupported(dec.get()), 0u);

    Sps wide;
    wide.width = 1000;
    wide.conf = false;
    wide.vui = true;
    wide.aspect_idc = 255;
    wide.sar_w = 64;
    wide.sar_h = 45;
    wide.colour = true;
    wide.primaries = 9;
    wide.transfer = 16;
    wide.matrix = 9;
    activate(wide);
    dec->pp_enabled = 0;
    ASSERT_EQ(HevcDecGetInfo(dec.get(), &info), DEC_OK);
    EXPECT_EQ(info.sar_width, 64u);
    EXPECT_EQ(info.sar_height, 45u);
    EXPECT_EQ(info.video_range, 1u);
    EXPECT_EQ(info.matrix_coefficients, 9u);
    EXPECT_EQ(info.transfer_characteristics, 16u);
    EXPECT_EQ(info.crop_width, 1000u);
    EXPECT_EQ(info.crop_height, 1080u);
    EXPECT_EQ(info.pic_stride, 1000u);
    EXPECT_EQ(HevcSpsSupported(dec.get()), 1u);
    dec->max_dec_pic_width = 999;
    EXPECT_EQ(HevcSpsSupported(dec.get()), 0u);

    // 4:2:2 crops whole lines vertically: 4 off 1088 leaves 1084
    dec->max_dec_pic_width = 4096;
    Sps s422;
    s422.chroma = 2;
    s422.height = 1088;
    activate(s422);
    ASSERT_EQ(HevcDecGetInfo(dec.get(), &info), DEC_OK);
    EXPECT_EQ(info.crop_height, 1084u);
    EXPECT_EQ(info.chroma_format, 2u);
    EXPECT_EQ(HevcSpsSupported(dec.get()), 0u);  // no 4:2:2 on this hardware
    EXPECT_TRUE(logged("422 profile!!! Not supported by HW"));

    // configuration: order, decode modes, extra buffers
    EXPECT_EQ(HevcDecSetParam(dec.get(), 1, 0x10), DEC_OK);
    EXPECT_EQ(dec->storage.no_reordering, 1u);
    EXPECT_EQ(dec->gdr_mode, 1);
    EXPECT_EQ(dec->i_frame_only, 0);
    EXPECT_EQ(HevcDecSetParam(dec.get(), 0, 0x18), DEC_OK);
    EXPECT_EQ(dec->i_frame_only, 1);
    EXPECT_EQ(dec->gdr_mode, 0);  // one mode at a time: intra only wins
    ASSERT_EQ(HevcDecGetInfo(dec.get(), &info), DEC_OK);
    EXPECT_EQ(info.pic_buff_size, 3u);  // I pictures only: no DPB pictures
    EXPECT_EQ(HevcDecSetParam(dec.get(), 0, 0), DEC_OK);  // IPB: both off
    EXPECT_EQ(dec->i_frame_only, 0);
    EXPECT_EQ(dec->gdr_mode, 0);
    EXPECT_EQ(HevcDecSetParam(nullptr, 0, 0), DEC_PARAM_ERROR);
    EXPECT_TRUE(logged("ERROR: dec_inst is NULL"));
    EXPECT_EQ(HevcDecUseExtraFrmBuffers(dec.get(), 3), DEC_OK);
    EXPECT_EQ(dec->storage.n_extra_frm_buffers, 3u);
}

}  // namespace
