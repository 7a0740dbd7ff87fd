// H.264 parameter sets from the test bit writer: the supported subset with its refusals, the DPB
// size from the level and the VUI, scaling lists, storing, comparison, the decodability check
// and activation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_dec_helpers.h"
#include "h264_params.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

using h264test::pps_fields;
using h264test::sps_fields;
// The group id that the flag init, the streams and the parameter storage all use here, so that
// they belong to the same instance.
constexpr ZV_U32 k_group = 11;

// Collects the log lines of the code under test. It is a global because the tap is a plain
// function pointer and cannot carry a context.
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) { g_lines.emplace_back(line); }
// Matches a fragment anywhere in a collected line. Lines pile up until g_lines is cleared, so
// clear it before the call whose message is wanted, or an older line can satisfy the check.
bool logged(const std::string& text) {
    for (const auto& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// A NAL unit read as NAL input, its header consumed.
struct nal_reader {
    // Serves as both input and output buffer of the extraction, so the bytes may be rewritten in
    // place. The stream works on this memory, so the reader has to stay alive for as long as s is
    // parsed.
    std::vector<ZV_U8> bytes;
    H264Stream s{};
    H264NalUnit nal{};
    // The checks are EXPECT because the fatal ASSERT macros return from the function and cannot be
    // used in a constructor. After a failure the object still exists and the caller goes on to
    // parse it.
    explicit nal_reader(std::vector<ZV_U8> b) : bytes(std::move(b)) {
        s.zv_ep.inst_id = k_group;
        ZV_U32 read = 0, detected = 0;
        EXPECT_EQ(h264bsdExtractNalUnit(bytes.data(), static_cast<ZV_U32>(bytes.size()), bytes.data(),
                                        static_cast<ZV_U32>(bytes.size()), &s, &read, 0, &detected),
                  0u);
        EXPECT_EQ(h264bsdDecodeNalUnit(&s, &nal), 0u);
    }
};

// The last argument of the decoder call is 1 for NAL type 15, the subset SPS, and 0 otherwise. The
// result code goes back unchecked, so refusals can be tested; the caller also deals with what sps
// holds.
ZV_U32 parse_sps(const sps_fields& f, H264SeqParamSet& sps) {
    nal_reader r(h264test::sps_nal(f));
    return h264bsdDecodeSeqParamSet(&r.s, &sps, r.nal.nal_unit_type == 15 ? 1 : 0);
}

ZV_U32 parse_pps(const pps_fields& f, H264PicParamSet& pps) {
    nal_reader r(h264test::pps_nal(f));
    return h264bsdDecodePicParamSet(&r.s, &pps);
}

class vdec_h264_params : public ::testing::Test {
protected:
    // The lines are cleared before the tap is set and the storage is initialised, so each test
    // starts with no messages from the one before.
    void SetUp() override {
        ZV_VdecGflagInit(k_group);
        g_lines.clear();
        ZV_VdecLogSetTap(tap);
        h264bsdInitParamStorage(&st, k_group);
    }
    // The storage is freed while the tap is still in place; the tap is then removed so that no
    // later code logs into this test's list.
    void TearDown() override {
        h264bsdFreeParamStorage(&st);
        ZV_VdecLogSetTap(nullptr);
    }
    // Parses and stores; the parse must pass.
    void store_sps(const sps_fields& f) {
        // A failing ASSERT in this helper leaves only the helper, not the test that called it. The
        // local SPS is not freed after the store, unlike the PPS in store_pps.
        H264SeqParamSet sps;
        ASSERT_EQ(parse_sps(f, sps), 0u);
        ASSERT_EQ(h264bsdStoreSeqParamSet(&st, &sps), 0u);
    }
    void store_pps(const pps_fields& f) {
        H264PicParamSet pps;
        ASSERT_EQ(parse_pps(f, pps), 0u);
        ASSERT_EQ(h264bsdStorePicParamSet(&st, &pps), 0u);
        // The local PPS is freed right after the store, while tests activate the stored one later.
        // The stored set therefore must not lean on memory that this call releases.
        h264bsdFreePicParamSet(&pps);
    }
    H264ParamStorage st{};
};

TEST_F(vdec_h264_params, sps_refusals) {
    struct row {
        const char* name;
        sps_fields f;
        ZV_U32 result;
        const char* text;
    };
    std::vector<row> rows;
    // Each row starts from the default fields and changes only what it names, so a refusal can be
    // traced to that change.
    auto add = [&](const char* name, auto change, ZV_U32 result, const char* text) {
        sps_fields f;
        change(f);
        rows.push_back({name, f, result, text});
    };
    add("profile 244", [](sps_fields& f) { f.profile_idc = 244; }, 1, "profile not support! 244");
    add("profile 44", [](sps_fields& f) { f.profile_idc = 44; }, 1, "profile not support! 44");
    add("4:4:4", [](sps_fields& f) { f.chroma_format_idc = 3; }, 1, "h264bsdDecodeExpGolombUnsigned value:3");
    add("12 bit", [](sps_fields& f) { f.bit_depth_luma = 12; }, 1, "->bit_depth_chroma");
    // 8 macroblocks are 128 samples, one macroblock below the 9 that the "144x144" row of the next
    // test accepts. Both dimensions are too small, and the line looked for is the one about the
    // width.
    add("128x128", [](sps_fields& f) { f.width_mbs = 8; f.height_map_units = 8; }, 1,
        "p_seq_param_set->pic_width_in_mbs:8");
    // The width keeps its default of 20 macroblocks, so only the height can cause this refusal.
    add("height 8", [](sps_fields& f) { f.height_map_units = 8; }, 1, "p_seq_param_set->pic_height_in_mbs:8");
    // One above the limit of 16, which the "16 refs" row of the next test accepts. The result is a
    // code of its own, so a caller can tell this refusal from the general 1.
    add("17 refs", [](sps_fields& f) { f.num_ref_frames = 17; }, H264_TOO_MANY_REFS, "MAX_NUM_REF_PICS:16");
    // The limit is tighter for a subset SPS: 16 frames pass in a plain SPS and are refused here.
    add("subset 16 refs", [](sps_fields& f) { f.subset = true; f.profile_idc = 118; f.num_ref_frames = 16; },
        H264_TOO_MANY_REFS, "mvc_flag:1, num_ref_frames:16");
    // The offsets count in units of 2 luma samples for 4:2:0. 80 + 80 units are 320 samples, the
    // full default width of 20 macroblocks, so no picture would be left.
    add("crop", [](sps_fields& f) { f.crop = true; f.crop_left = 80; f.crop_right = 80; }, 1, "frame_cropping");
    // Coded as 17 - 4 = 13, one above the largest allowed value of 12. The "poc lsb" row below
    // does the same for its field.
    add("frame num", [](sps_fields& f) { f.log2_max_frame_num = 17; }, 1, "log2_max_frame_num_minus4");
    add("poc type", [](sps_fields& f) { f.poc_type = 3; }, 1, "pic_order_cnt_type");
    add("poc lsb", [](sps_fields& f) { f.log2_max_poc_lsb = 17; }, 1, "log2_max_pic_order_cnt_lsb_minus4");
    // A DPB of 2 frames cannot hold the 4 reference frames. The reorder count of 1 fits into 2, so
    // it is not what makes the restriction invalid.
    add("restriction", [](sps_fields& f) {
        f.vui = f.vui_restriction = true;
        f.num_ref_frames = 4;
        f.max_dec_frame_buffering = 2;
        f.num_reorder_frames = 1;
    }, 1, "Not valid vui_parameters->bitstream_restriction");
    for (const row& r : rows) {
        g_lines.clear();
        H264SeqParamSet sps;
        EXPECT_EQ(parse_sps(r.f, sps), r.result) << r.name;
        EXPECT_TRUE(logged(r.text)) << r.name << ": " << r.text;
        // Freed after a refusal too, so a parse that stops half way must leave pointers that the
        // free call can handle.
        h264bsdFreeSeqParamSet(&sps);
    }
}

TEST_F(vdec_h264_params, sps_fields_and_dpb_size) {
    struct row {
        const char* name;
        sps_fields f;
        ZV_U32 width_mbs, height_mbs, chroma, depth, dpb;
    };
    std::vector<row> rows;
    auto add = [&](const char* name, auto change, ZV_U32 w, ZV_U32 h, ZV_U32 c, ZV_U32 d, ZV_U32 dpb) {
        sps_fields f;
        change(f);
        rows.push_back({name, f, w, h, c, d, dpb});
    };
    // 320x240 at level 4.0: 32768 / 300 above 16.
    add("default", [](sps_fields&) {}, 20, 15, 1, 8, 16);
    add("144x144", [](sps_fields& f) { f.width_mbs = 9; f.height_map_units = 9; f.level_idc = 9; }, 9, 9, 1, 8, 1);
    // 120 x 68 is 8160 macroblocks, and 32768 / 8160 rounds down to 4 frames.
    add("1080p level 4", [](sps_fields& f) { f.width_mbs = 120; f.height_map_units = 68; }, 120, 68, 1, 8, 4);
    // The same picture would get 4 frames from its level; the VUI restriction lowers that to 1.
    add("1080p vui one frame", [](sps_fields& f) {
        f.width_mbs = 120;
        f.height_map_units = 68;
        f.vui = f.vui_restriction = true;
        f.max_dec_frame_buffering = 1;
    }, 120, 68, 1, 8, 1);
    // A cut VUI does not fail the SPS: the parse passes and the 4 frames from the level stand.
    add("1080p vui cut", [](sps_fields& f) {
        f.width_mbs = 120;
        f.height_map_units = 68;
        f.vui = f.vui_cut = true;
    }, 120, 68, 1, 8, 4);
    // Level 3 allows frames of 1620 macroblocks and a DPB of 8100, less than one frame of 8160, so
    // the level gives 0 frames. The expected 3 is the number of reference frames.
    add("beyond MaxFS", [](sps_fields& f) { f.level_idc = 30; f.width_mbs = 120; f.height_map_units = 68; f.num_ref_frames = 3; },
        120, 68, 1, 8, 3);
    // Without frame_mbs_only a map unit spans two macroblock rows, so 34 units make 68 rows. 20 x
    // 68 is 1360 macroblocks; 32768 / 1360 is 24, cut to 16.
    add("mbaff doubles the height", [](sps_fields& f) { f.frame_mbs_only = 0; f.mbaff = 1; f.height_map_units = 34; },
        20, 68, 1, 8, 16);
    add("10 bit", [](sps_fields& f) { f.profile_idc = 110; f.bit_depth_luma = f.bit_depth_chroma = 10; }, 20, 15, 1,
        10, 16);
    add("4:2:2", [](sps_fields& f) { f.profile_idc = 122; f.chroma_format_idc = 2; }, 20, 15, 2, 8, 16);
    add("baseline", [](sps_fields& f) { f.profile_idc = 66; }, 20, 15, 1, 8, 16);
    add("16 refs", [](sps_fields& f) { f.num_ref_frames = 16; }, 20, 15, 1, 8, 16);
    for (const row& r : rows) {
        H264SeqParamSet sps;
        // Fatal, because the checks below would otherwise read a set that the parse did not fill.
        ASSERT_EQ(parse_sps(r.f, sps), 0u) << r.name;
        EXPECT_EQ(sps.pic_width_in_mbs, r.width_mbs) << r.name;
        EXPECT_EQ(sps.pic_height_in_mbs, r.height_mbs) << r.name;
        EXPECT_EQ(sps.chroma_format_idc, r.chroma) << r.name;
        EXPECT_EQ(sps.bit_depth_luma, r.depth) << r.name;
        EXPECT_EQ(sps.max_dpb_size, r.dpb) << r.name;
        EXPECT_EQ(sps.mb_adaptive_frame_field_flag, r.f.mbaff) << r.name;
        h264bsdFreeSeqParamSet(&sps);
    }
}

TEST_F(vdec_h264_params, sps_poc_cycle_crop_and_vui_timing) {
    sps_fields f;
    f.poc_type = 1;
    f.offset_for_non_ref_pic = -2;
    f.offset_for_top_to_bottom_field = 1;
    // The cycle length is not set by hand: three offsets here must come back as a count of 3. The
    // negative one in the middle checks both sign and order.
    f.offset_for_ref_frame = {2, -3, 4};
    f.crop = true;
    f.crop_right = 4;
    f.crop_bottom = 4;
    f.vui = f.vui_timing = true;
    f.time_scale = 50;
    f.num_units_in_tick = 1;
    H264SeqParamSet sps;
    ASSERT_EQ(parse_sps(f, sps), 0u);
    EXPECT_EQ(sps.offset_for_non_ref_pic, -2);
    // Fatal, since offset_for_ref_frame is indexed on the next line and needs at least two
    // entries.
    ASSERT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle, 3u);
    EXPECT_EQ(sps.offset_for_ref_frame[1], -3);
    EXPECT_EQ(sps.frame_crop_right_offset, 4u);
    ASSERT_NE(sps.vui_parameters, nullptr);
    const H264VuiParameters& v = *sps.vui_parameters;
    EXPECT_EQ(v.valid, 1u);
    EXPECT_EQ(v.time_scale, 50u);
    EXPECT_EQ(v.fixed_frame_rate_flag, 1u);
    // Absent parts take their defaults.
    EXPECT_EQ(v.video_format, 5u);
    // 5 and 2 are the codes the standard gives for an unspecified video format and unspecified
    // colour primaries.
    EXPECT_EQ(v.colour_primaries, 2u);
    EXPECT_EQ(v.nal_hrd_parameters.bit_rate_value[0], 288000001u);
    EXPECT_EQ(v.vcl_hrd_parameters.cpb_size_value[0], 240000001u);
    EXPECT_EQ(v.vcl_hrd_parameters.time_offset_length, 24u);
    EXPECT_EQ(v.max_dec_frame_buffering, 16u);
    h264bsdFreeSeqParamSet(&sps);
}

TEST_F(vdec_h264_params, scaling_lists) {
    ZV_U8 lists[8][64] = {};
    for (ZV_U32 i = 0; i < 8; ++i) FallbackScaling(lists, i);
    // Lists 0 to 2 are intra 4x4, 3 to 5 inter 4x4, 6 is intra 8x8 and 7 inter 8x8. The first and
    // last entries are enough to tell the four default tables apart: 6 and 42 for intra, 10 for
    // inter 4x4, 9 and 35 for inter 8x8.
    EXPECT_EQ(lists[0][0], 6);
    EXPECT_EQ(lists[0][15], 42);
    EXPECT_EQ(lists[0][4], 13);  // scan position 2 lies at raster 4
    EXPECT_EQ(lists[2][15], 42);
    EXPECT_EQ(lists[3][0], 10);
    EXPECT_EQ(lists[6][63], 42);
    EXPECT_EQ(lists[7][0], 9);
    EXPECT_EQ(lists[7][63], 35);
    // A coded list whose first delta gives 0 is the default list.
    h264test::bit_writer w;
    // The running scale starts at 8, so a first delta of -8 gives 0 and selects the default list.
    // No further deltas follow for this list; the next code already belongs to the second one.
    w.se(-8);
    w.se(2);  // then 10, 10, ... for the second list (delta 2, then zeros) below
    for (int k = 1; k < 16; ++k) w.se(0);
    w.trailing();
    std::vector<ZV_U8> buf = w.rbsp();
    H264Stream s{};
    s.zv_ep.inst_id = k_group;
    // The stream is set up by hand over buf, which must outlive it and must not be resized while s
    // points into it.
    s.strm_buff_start = s.strm_curr_pos = buf.data();
    s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(buf.size());
    s.remove_emul3_byte = 1;
    ZV_U8 coded[8][64] = {};
    ASSERT_EQ(ParseScalingList(coded, &s, 3), 0u);
    EXPECT_EQ(coded[3][0], 10);
    EXPECT_EQ(coded[3][15], 34);
    // Goes on in the same stream where list 3 stopped. 8 + 2 gives 10 and fifteen zero deltas keep
    // it. Had the first call read one code too many, this list would start from a zero delta and
    // hold 8.
    ASSERT_EQ(ParseScalingList(coded, &s, 1), 0u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(coded[1][k], 10) << k;
    EXPECT_EQ(ParseScalingList(coded, &s, 8), 1u);  // no such list
}

TEST_F(vdec_h264_params, pps_fields_and_refusals) {
    struct row {
        const char* name;
        pps_fields f;
        ZV_U32 result;
        const char* text;
    };
    std::vector<row> rows;
    auto add = [&](const char* name, auto change, ZV_U32 result, const char* text) {
        pps_fields f;
        change(f);
        rows.push_back({name, f, result, text});
    };
    add("pps id", [](pps_fields& f) { f.id = 256; }, 1, "pic_parameter_set_id");
    add("sps id", [](pps_fields& f) { f.sps_id = 32; }, 1, "seq_param_set_id");
    // Nine groups are coded as 8, one above the largest allowed value of 7.
    add("groups", [](pps_fields& f) { f.slice_groups = 9; }, 1, "num_slice_groups_minus1");
    // The map type is coded only when there is more than one slice group, so the row needs two
    // groups for the bad type to reach the parser.
    add("map type", [](pps_fields& f) { f.slice_groups = 2; f.map_type = 7; }, 1, "slice_group_map_type");
    // 33 is coded as 32, one above the limit of 31; the "l1" row does the same for the other list.
    add("l0", [](pps_fields& f) { f.ref_l0 = 33; }, 1, "num_ref_idx_l0_active_minus1");
    add("l1", [](pps_fields& f) { f.ref_l1 = 33; }, 1, "num_ref_idx_l1_active_minus1");
    add("bipred", [](pps_fields& f) { f.weighted_bipred = 3; }, 1, "weighted_bipred_idc");
    // 52 is coded as 26, where 25 is the largest value for 8-bit video. The "qs" row tests the
    // other end: -1 is coded as -27, below -26.
    add("qp", [](pps_fields& f) { f.qp = 52; }, 1, "pic_init_qp_minus26");
    add("qs", [](pps_fields& f) { f.qs = -1; }, 1, "pic_init_qs_minus26");
    add("chroma qp", [](pps_fields& f) { f.chroma_qp_offset = 13; }, 1, "chroma_qp_index_offset");
    // The second offset is present only in the PPS extension, hence the flag. Both offsets must
    // lie between -12 and 12.
    add("second chroma qp", [](pps_fields& f) { f.extension = true; f.second_chroma_qp_offset = -13; }, 1,
        "second_chroma_qp_index_offset -13");
    for (const row& r : rows) {
        g_lines.clear();
        H264PicParamSet pps;
        EXPECT_EQ(parse_pps(r.f, pps), r.result) << r.name;
        EXPECT_TRUE(logged(r.text)) << r.name << ": " << r.text;
        h264bsdFreePicParamSet(&pps);
    }
    pps_fields f;
    f.slice_groups = 3;
    f.map_type = 6;
    f.pic_size_in_map_units = 300;
    f.ref_l0 = 4;
    f.qp = 0;
    f.extension = true;
    f.transform_8x8 = 1;
    f.second_chroma_qp_offset = 3;
    H264PicParamSet pps;
    ASSERT_EQ(parse_pps(f, pps), 0u);
    EXPECT_EQ(pps.num_slice_groups, 3u);
    ASSERT_NE(pps.slice_group_id, nullptr);
    // The last of the 300 map units, expected in group 299 % 3 = 2, shows that the whole explicit
    // map was read.
    EXPECT_EQ(pps.slice_group_id[299], 299u % 3);
    EXPECT_EQ(pps.num_ref_idx_l0_active, 4u);
    // The lowest QP, coded as -26, is still accepted.
    EXPECT_EQ(pps.pic_init_qp, 0u);
    EXPECT_EQ(pps.transform_8x8_mode_flag, 1u);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, 3);
    // Releases the slice group map before the same struct is filled again by the next parse.
    h264bsdFreePicParamSet(&pps);
    // Without the extension the second offset follows the first.
    pps_fields g;
    g.chroma_qp_offset = -4;
    ASSERT_EQ(parse_pps(g, pps), 0u);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, -4);
    h264bsdFreePicParamSet(&pps);
}

TEST_F(vdec_h264_params, check_pps_for_slice_groups) {
    H264SeqParamSet sps;
    ASSERT_EQ(parse_sps(sps_fields{}, sps), 0u);  // 20 x 15 = 300 macroblocks
    struct row {
        const char* name;
        pps_fields f;
        ZV_U32 result;
    };
    std::vector<row> rows;
    auto add = [&](const char* name, auto change, ZV_U32 result) {
        pps_fields f;
        // CABAC is off in the base, because together with several slice groups it is refused by
        // itself and would hide what the other rows test.
        f.cabac = 0;
        change(f);
        rows.push_back({name, f, result});
    };
    add("one group with CABAC", [](pps_fields& f) { f.cabac = 1; }, 0);
    add("four groups with CABAC", [](pps_fields& f) { f.cabac = 1; f.slice_groups = 4; f.map_type = 1; }, 1);
    add("weighted prediction", [](pps_fields& f) { f.weighted_pred = 1; f.slice_groups = 2; f.map_type = 1; }, 1);
    // The map must have one entry for each of the 300 macroblocks of the picture; the next row has
    // 299 and is refused.
    add("type 6 covers the picture", [](pps_fields& f) { f.slice_groups = 4; f.map_type = 6; f.pic_size_in_map_units = 300; }, 0);
    add("type 6 too small", [](pps_fields& f) { f.slice_groups = 4; f.map_type = 6; f.pic_size_in_map_units = 299; }, 1);
    // The runs add up to 301, more than the 300 macroblocks, and still pass: the limit applies to
    // each run by itself. In the next row a single run of 301 breaks it.
    add("type 0 runs fit", [](pps_fields& f) { f.slice_groups = 2; f.map_type = 0; f.run_length = {300, 1}; }, 0);
    add("type 0 run too long", [](pps_fields& f) { f.slice_groups = 2; f.map_type = 0; f.run_length = {301, 1}; }, 1);
    add("type 3", [](pps_fields& f) { f.slice_groups = 2; f.map_type = 3; }, 0);
    for (const row& r : rows) {
        H264PicParamSet pps;
        ASSERT_EQ(parse_pps(r.f, pps), 0u) << r.name;
        EXPECT_EQ(CheckPps(&pps, &sps), r.result) << r.name;
        h264bsdFreePicParamSet(&pps);
    }
    // Built by hand instead of parsed, so the run length array of type 0 does not exist. CheckPps
    // has to notice that before it reads a run.
    H264PicParamSet bare{};
    bare.num_slice_groups = 2;
    bare.slice_group_map_type = 0;  // no run lengths
    EXPECT_EQ(CheckPps(&bare, &sps), END_OF_STREAM);
    h264bsdFreeSeqParamSet(&sps);
}

TEST_F(vdec_h264_params, activation_and_resent_sets) {
    sps_fields base;
    base.scaling_matrix = false;
    store_sps(base);
    store_pps(pps_fields{});
    EXPECT_EQ(h264bsdValidParamSets(&st), 0u);
    // The arguments after the storage are the PPS id, the slice type (2 is I, 0 is P) and the IDR
    // flag. The SPS is found through the PPS.
    ASSERT_EQ(h264bsdActivateParamSets(&st, 0, 2, 1), 0u);
    EXPECT_EQ(st.active_pps_id, 0u);
    EXPECT_EQ(st.active_sps_id, 0u);
    // Kept to check object identity later, not just equal contents.
    H264SeqParamSet* active = st.active_sps;
    ASSERT_NE(active, nullptr);

    // Unchanged: the active state stays.
    store_sps(base);
    // Resending an identical SPS must keep the very same object, since replacing it would force a
    // new activation in the middle of a sequence.
    EXPECT_EQ(st.active_sps, active);
    EXPECT_EQ(st.active_sps_id, 0u);
    ASSERT_EQ(h264bsdActivateParamSets(&st, 0, 0, 0), 0u);

    // Another level: re-activation is forced, a P slice cannot activate it, an IDR can.
    sps_fields other = base;
    other.level_idc = 41;
    store_sps(other);
    // Both ids get marker values, so the next activation cannot take the old pair for the current
    // one, even though the ids in the stream are still 0.
    EXPECT_EQ(st.active_sps_id, H264_REPLACED_SPS);
    EXPECT_EQ(st.active_pps_id, H264_REPLACED_PPS);
    EXPECT_TRUE(logged("storage->active_pps = NULL"));
    // Drops the lines of the store, so that the next message can only come from the refused
    // activation.
    g_lines.clear();
    EXPECT_EQ(h264bsdActivateParamSets(&st, 0, 0, 0), 1u);
    EXPECT_TRUE(logged("storage->active_pps:"));
    // Only the IDR flag differs from the refused call; the slice type is still 0. It is the IDR
    // flag that lets a new SPS in.
    ASSERT_EQ(h264bsdActivateParamSets(&st, 0, 0, 1), 0u);
    EXPECT_EQ(st.active_sps->level_idc, 41u);
    EXPECT_EQ(st.sps_changed, 1u);

    // A second PPS on the same SPS switches without an IDR.
    pps_fields p1;
    p1.id = 1;
    p1.ref_l0 = 3;
    store_pps(p1);
    ASSERT_EQ(h264bsdActivateParamSets(&st, 1, 0, 0), 0u);
    EXPECT_EQ(st.active_pps->num_ref_idx_l0_active, 3u);
    // Unknown sets are refused.
    EXPECT_EQ(h264bsdActivateParamSets(&st, 7, 2, 1), 1u);
    // 7 lies inside the table but was never stored, while 300 is beyond its 256 entries and must
    // be refused before it is used as an index. The IDR flag is set in both calls, so it is not
    // the reason for the refusals.
    EXPECT_EQ(h264bsdActivateParamSets(&st, 300, 2, 1), 1u);
}

TEST_F(vdec_h264_params, scaling_lists_change_in_place_and_reach_the_pps) {
    sps_fields f;
    f.scaling_matrix = true;  // every list flat 16
    store_sps(f);
    store_pps(pps_fields{});
    ASSERT_EQ(h264bsdActivateParamSets(&st, 0, 2, 1), 0u);
    // A PPS without a matrix takes the SPS lists (rule B).
    EXPECT_EQ(st.active_pps->pic_scaling_matrix_present_flag, 1u);
    EXPECT_EQ(st.active_pps->scaling_list[0][0], 16);
    // The same SPS with other lists: taken in place, no re-activation.
    H264SeqParamSet again;
    ASSERT_EQ(parse_sps(f, again), 0u);
    // Changed after parsing, so the lists are the sole difference. A changed level_idc in
    // activation_and_resent_sets forces a new activation, while changed lists must not.
    again.scaling_list[0][0] = 99;
    H264SeqParamSet* active = st.active_sps;
    ASSERT_EQ(h264bsdStoreSeqParamSet(&st, &again), 0u);
    EXPECT_EQ(st.active_sps, active);
    EXPECT_EQ(st.active_sps_id, 0u);
    // Read through the old pointer: the new value has to arrive in the object that is already
    // active.
    EXPECT_EQ(active->scaling_list[0][0], 99);
}

TEST_F(vdec_h264_params, stores_refuse_ids_beyond_the_tables) {
    H264SeqParamSet sps;
    ASSERT_EQ(parse_sps(sps_fields{}, sps), 0u);
    sps.seq_parameter_set_id = 32;
    EXPECT_EQ(h264bsdStoreSeqParamSet(&st, &sps), 1u);
    H264PicParamSet pps;
    ASSERT_EQ(parse_pps(pps_fields{}, pps), 0u);
    // Set after a valid parse, because the parser itself refuses a PPS id of 256 and the check in
    // the store would never be reached.
    pps.pic_parameter_set_id = 256;
    EXPECT_EQ(h264bsdStorePicParamSet(&st, &pps), 1u);
    h264bsdFreePicParamSet(&pps);
    // A refused set must leave no trace in any slot of the table.
    for (const H264SeqParamSet* p : st.sps) EXPECT_EQ(p, nullptr);
}

TEST_F(vdec_h264_params, sample_aspect_ratio_and_baseline_tools) {
    H264VuiParameters vui{};
    H264SeqParamSet sps{};
    // Hides the fixture's st on purpose of scope: this one points to local objects, which TearDown
    // must not free. TearDown still works on the fixture's own storage.
    H264ParamStorage st{};
    // Start values that are not expected anywhere below, so a 0 proves that the function wrote its
    // outputs.
    ZV_U32 w = 9, h = 9;
    h264GetSar(&st, &w, &h);  // no active sequence
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    st.active_sps = &sps;
    sps.vui_parameters_present_flag = 1;
    sps.vui_parameters = &vui;
    vui.aspect_ratio_info_present_flag = 1;
    vui.sar_width = 7;
    vui.sar_height = 5;
    // 255 means the ratio is given explicitly, so the 7:5 stored above is returned. Those two
    // fields stay set in every row and must be ignored for the other codes. 0 and 14 give 0:0.
    const struct {
        ZV_U32 idc, w, h;
    } cases[] = {{1, 1, 1}, {2, 12, 11}, {5, 40, 33}, {13, 160, 99}, {14, 0, 0}, {0, 0, 0}, {255, 7, 5}};
    for (const auto& c : cases) {
        vui.aspect_ratio_idc = c.idc;
        h264GetSar(&st, &w, &h);
        EXPECT_EQ(w, c.w) << c.idc;
        EXPECT_EQ(h, c.h) << c.idc;
    }
    // The last row left the code at 255 with 7:5 in place, so only the cleared flag can turn the
    // result into 0.
    vui.aspect_ratio_info_present_flag = 0;
    h264GetSar(&st, &w, &h);
    EXPECT_EQ(w, 0u);

    // All zero, which means every optional coding tool in it is off.
    H264PicParamSet pps{};
    sps.profile_idc = 66;
    sps.frame_mbs_only_flag = 1;
    sps.chroma_format_idc = 1;
    EXPECT_EQ(h264IsBaselineStream(&pps, &sps), 1u);
    // Without a PPS the tools in use are unknown, and the answer is 0 even though the SPS alone
    // would qualify.
    EXPECT_EQ(h264IsBaselineStream(nullptr, &sps), 0u);
    const struct {
        const char* what;
        void (*spoil)(H264SeqParamSet&, H264PicParamSet&);
    } tools[] = {
        {"main profile", [](H264SeqParamSet& s, H264PicParamSet&) { s.profile_idc = 77; }},
        {"fields", [](H264SeqParamSet& s, H264PicParamSet&) { s.frame_mbs_only_flag = 0; }},
        {"4:2:2", [](H264SeqParamSet& s, H264PicParamSet&) { s.chroma_format_idc = 2; }},
        {"sequence scaling", [](H264SeqParamSet& s, H264PicParamSet&) { s.seq_scaling_matrix_present_flag = 1; }},
        {"CABAC", [](H264SeqParamSet&, H264PicParamSet& p) { p.entropy_coding_mode_flag = 1; }},
        {"weighted P", [](H264SeqParamSet&, H264PicParamSet& p) { p.weighted_pred_flag = 1; }},
        {"weighted B", [](H264SeqParamSet&, H264PicParamSet& p) { p.weighted_bipred_idc = 2; }},
        {"8x8 transform", [](H264SeqParamSet&, H264PicParamSet& p) { p.transform_8x8_mode_flag = 1; }},
        {"picture scaling", [](H264SeqParamSet&, H264PicParamSet& p) { p.pic_scaling_matrix_present_flag = 1; }},
    };
    for (const auto& t : tools) {
        // Fresh copies for each row, so that a single tool is switched on at a time and each one
        // alone must rule out baseline.
        H264SeqParamSet s = sps;
        H264PicParamSet p = pps;
        t.spoil(s, p);
        EXPECT_EQ(h264IsBaselineStream(&p, &s), 0u) << t.what;
    }
}

}  // namespace
