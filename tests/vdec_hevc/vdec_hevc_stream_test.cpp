// The HEVC core's NAL, parameter-set and slice-header parsers over encoder-made streams: every
// unit parses, access units are found, picture order counts follow the display order, and the
// coding tools of each variant show in the parameter sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hevc_syntax.h"
#include "quil_test_media_hevc.hpp"
#include "vdec_log.h"

namespace media = quil::test::media;

namespace {

struct Nal {
    std::vector<uint8_t> bytes;  // header and payload, emulation-prevention bytes included
    size_t unit = 0;             // access unit of the writer
};

std::vector<Nal> split(const media::hevc_stream& s) {
    std::vector<Nal> out;
    for (size_t u = 0; u < s.units.size(); ++u) {
        const uint8_t* p = s.bytes.data() + s.units[u].offset;
        const size_t n = s.units[u].size;
        size_t i = 0;
        auto start_at = [&](size_t k) { return k + 3 <= n && p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1; };
        while (i < n && !start_at(i)) ++i;
        while (i < n) {
            i += 3;
            size_t j = i;
            while (j < n && !start_at(j)) ++j;
            size_t end = j;
            while (end > i && j < n && p[end - 1] == 0) --end;  // a four-byte start code's zero
            out.push_back({std::vector<uint8_t>(p + i, p + end), u});
            i = j;
        }
    }
    return out;
}

struct Parsed {
    std::vector<uint32_t> nal_types;    // of the first slice of each picture, in decoding order
    std::vector<uint32_t> slice_types;  // likewise
    std::vector<uint32_t> poc_lsb;
    std::vector<uint32_t> rps_refs;     // short-term references of each picture
    size_t slices = 0, later_slices_with_address = 0, boundaries = 0;
    HevcSeqParamSet sps{};
    HevcPicParamSet pps{};
};

struct Stream {
    std::vector<uint8_t> b;
    SwStreamData s{};
    explicit Stream(const std::vector<uint8_t>& bytes) : b(bytes) {
        s.strm_buff_base = s.strm_curr_pos = b.data();
        s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(b.size());
    }
};

class HevcStreams : public ::testing::Test {
protected:
    void SetUp() override {
        HevcSetHeap([](ZV_U32 n) -> ZV_VOID* { return std::malloc(n); }, [](ZV_VOID* q) { std::free(q); });
        HevcInitParamStorage(&st);
    }
    void TearDown() override {
        HevcFreeParamSets(&st);
        HevcSetHeap(nullptr, nullptr);
    }

    void parse(const media::hevc_stream& s, Parsed* r) {
        for (const Nal& n : split(s)) {
            Stream in(n.bytes);
            HevcNalUnit nal{};
            ASSERT_EQ(HevcDecodeNalUnit(&in.s, &nal), 0);
            const uint32_t t = nal.nal_unit_type;
            ZV_U32 boundary = 0;
            ASSERT_EQ(HevcCheckAccessUnitBoundary(&in.s, &nal, &st, &boundary), 0);
            if (t == HEVC_NAL_VPS) {
                HevcVideoParamSet v{};
                ASSERT_EQ(HevcDecodeVideoParamSet(&in.s, &v), 0);
                ASSERT_EQ(HevcStoreVideoParamSet(&st, &v), 0);
            } else if (t == HEVC_NAL_SPS) {
                auto p = std::make_unique<HevcSeqParamSet>();
                ZV_U32 vui_ok = 0;
                ASSERT_EQ(HevcDecodeSeqParamSet(&in.s, p.get(), &vui_ok), 0);
                ASSERT_EQ(HevcStoreSeqParamSet(&st, p.get()), 0);
            } else if (t == HEVC_NAL_PPS) {
                HevcPicParamSet p{};
                ASSERT_EQ(HevcDecodePicParamSet(&in.s, &p), 0);
                ASSERT_EQ(HevcPpsTilesValid(&st, &p), 0);
                ASSERT_EQ(HevcStorePicParamSet(&st, &p), 0);
            } else if (t <= 21) {
                ++r->slices;
                const bool irap = t >= 16;
                ZV_U32 pps_id = 99;
                ASSERT_EQ(HevcCheckPpsId(&in.s, &pps_id, irap), 0);
                ASSERT_EQ(HevcActivateParamSets(&st, pps_id, irap), 0);
                const bool first = SwShowBits(&in.s, 1) == 1;
                EXPECT_EQ(boundary, first ? 1u : 0u);
                r->boundaries += boundary;
                HevcSliceHeader h{};
                ASSERT_EQ(HevcDecodeSliceHeader(&in.s, &h, st.active_sps, st.active_pps, &nal), 0)
                    << "unit " << n.unit << " type " << t;
                if (!first) {
                    r->later_slices_with_address += h.slice_segment_address > 0;
                    continue;
                }
                r->nal_types.push_back(t);
                r->slice_types.push_back(h.slice_type);
                r->poc_lsb.push_back(h.slice_pic_order_cnt_lsb);
                r->rps_refs.push_back(h.st_ref_pic_set.num_negative_pics + h.st_ref_pic_set.num_positive_pics);
                if (t != HEVC_NAL_IDR_W_RADL && t != HEVC_NAL_IDR_N_LP) { EXPECT_GT(h.poc_rps_bits, 0u); }
                if (h.slice_type == 0) {
                    EXPECT_GE(h.num_ref_idx_l1_active, 1u);
                } else {
                    EXPECT_EQ(h.num_ref_idx_l1_active, 0u);
                }
            }
        }
        ASSERT_NE(st.active_sps, nullptr);
        r->sps = *st.active_sps;
        r->pps = *st.active_pps;
    }
    HevcParamStorage st{};
};

TEST_F(HevcStreams, variants_parse_with_their_tools_and_order) {
    struct Case {
        const char* name;
        media::hevc_options o;
    };
    auto opt = [](auto change) {
        media::hevc_options o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"intra only", opt([](media::hevc_options& o) { o.gop = 1; o.frames = 4; })},
        {"IPB pyramid", opt([](media::hevc_options& o) { o.bframes = 3; o.frames = 9; })},
        {"10-bit", opt([](media::hevc_options& o) { o.depth = 10; o.frames = 3; })},
        {"open GOP", opt([](media::hevc_options& o) { o.bframes = 3; o.gop = 8; o.open_gop = true; o.frames = 13; })},
        {"slices", opt([](media::hevc_options& o) { o.slices = 2; o.wpp = true; o.frames = 3; })},
        {"wpp and tools", opt([](media::hevc_options& o) {
             o.wpp = true;
             o.scaling_lists = true;
             o.sao = true;
             o.sign_hiding = true;
             o.transform_skip = true;
             o.frames = 3;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const media::hevc_stream s = media::write_hevc(c.o);
        ASSERT_TRUE(s.ok()) << s.error;
        Parsed r;
        parse(s, &r);
        if (HasFatalFailure()) return;
        const size_t frames = static_cast<size_t>(c.o.frames);
        ASSERT_EQ(r.nal_types.size(), frames);
        EXPECT_EQ(r.boundaries, frames);
        EXPECT_EQ(r.slices, frames * static_cast<size_t>(c.o.slices));
        // POC LSBs follow the display order of every picture, counted from the last IDR picture
        int idr_at = 0;
        for (size_t i = 0; i < frames; ++i) {
            if (r.nal_types[i] == HEVC_NAL_IDR_W_RADL || r.nal_types[i] == HEVC_NAL_IDR_N_LP) idr_at = s.display_index[i];
            EXPECT_EQ(r.poc_lsb[i], static_cast<uint32_t>(s.display_index[i] - idr_at) % r.sps.max_pic_order_cnt_lsb)
                << i;
        }
        EXPECT_EQ(r.sps.pic_width, static_cast<ZV_U32>(c.o.width));
        EXPECT_EQ(r.sps.bit_depth_luma, static_cast<ZV_U32>(c.o.depth));
        EXPECT_EQ(r.sps.bit_depth_chroma, static_cast<ZV_U32>(c.o.depth));
        const std::set<uint32_t> types(r.slice_types.begin(), r.slice_types.end());
        const std::set<uint32_t> nals(r.nal_types.begin(), r.nal_types.end());
        const std::string name = c.name;
        if (name == "intra only") {
            EXPECT_EQ(types, std::set<uint32_t>{2});
            for (uint32_t t : r.nal_types) EXPECT_TRUE(t == 19 || t == 20) << t;
        }
        if (name == "IPB pyramid") {
            EXPECT_TRUE(types.count(0));
            bool reordered = false;
            for (size_t i = 1; i < frames; ++i) reordered |= s.display_index[i] < s.display_index[i - 1];
            EXPECT_TRUE(reordered);
            for (size_t i = 1; i < frames; ++i) EXPECT_GT(r.rps_refs[i], 0u) << i;
        }
        if (name == "10-bit") { EXPECT_EQ(r.sps.profile_tier_level.general_profile_idc, 2u); }
        if (name == "open GOP") {
            EXPECT_TRUE(nals.count(HEVC_NAL_CRA));
            EXPECT_TRUE(nals.count(8) || nals.count(9)) << "no RASL picture";
        }
        if (name == "slices") { EXPECT_EQ(r.later_slices_with_address, frames); }
        if (name == "wpp and tools") {
            EXPECT_EQ(r.pps.entropy_coding_sync_enabled_flag, 1u);
            EXPECT_EQ(r.pps.sign_data_hiding_enabled_flag, 1u);
            EXPECT_EQ(r.pps.transform_skip_enabled_flag, 1u);
            EXPECT_EQ(r.sps.sample_adaptive_offset_enabled_flag, 1u);
            ASSERT_EQ(r.sps.scaling_list_enabled_flag, 1u);
            // the default 8x8 intra matrix in raster order: 16 at the top left, 115 at the bottom right
            EXPECT_EQ(r.sps.scaling_list.list[1][0][0], 16);
            EXPECT_EQ(r.sps.scaling_list.list[1][0][63], 115);
            EXPECT_EQ(r.sps.scaling_list.list[1][3][63], 91);
            EXPECT_EQ(r.sps.scaling_list.list[0][0][15], 16);
        } else {
            EXPECT_EQ(r.pps.entropy_coding_sync_enabled_flag, c.o.wpp ? 1u : 0u);
        }
    }
}

}  // namespace
