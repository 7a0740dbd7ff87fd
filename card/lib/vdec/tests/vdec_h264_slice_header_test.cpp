// H.264 slice headers from the test bit writer: the refusals with their lines, reference-list
// modifications and marking operations with their limits, QP ranges by bit depth, the prior
// pictures flag and second-field pairing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_slice_header.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

using h264test::bit_writer;
// SetUp hands this id to ZV_VdecGflagInit and h264bsdInitParamStorage gets it too; the streams
// carry it in zv_ep.inst_id. Keep the places on the same value.
constexpr ZV_U32 k_group = 13;

// Filled by tap without a lock, so the lines have to arrive on the thread that runs the test.
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) { g_lines.emplace_back(line); }
// A substring match over all collected lines, so a field name is enough as the expected text. An
// old line matches as well as a new one, which is why the table test clears the list per row.
bool logged(const std::string& text) {
    for (const auto& l : g_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// What a slice header test writes; the writer follows the SPS and PPS below.
struct slice_fields {
    // The defaults together form a slice that parses with the default params: a P slice in a
    // reference NAL unit of type 1, at macroblock 0. A test then changes only the field it is
    // about.
    unsigned nal_type = 1, ref_idc = 2;
    unsigned first_mb = 0, slice_type = 0, pps_id = 0, frame_num = 1;
    // Several of these reach the bits only under a condition: field needs frame_mbs_only_flag 0,
    // bottom needs field as well, idr_pic_id needs nal_type 5, and poc_lsb needs
    // pic_order_cnt_type 0.
    unsigned field = 0, bottom = 0, idr_pic_id = 0, poc_lsb = 4;
    unsigned redundant = 0;
    bool override_refs = false;
    // Written only with override_refs; otherwise the counts in the PPS apply. l1_minus1 also needs
    // a B slice.
    unsigned l0_minus1 = 0, l1_minus1 = 0;
    // The closing idc 3 is added by write_slice and is not listed here. For idc 0 and 1 the value
    // is the difference minus 1.
    std::vector<std::pair<unsigned, unsigned>> reorder_l0;  // idc, value
    // The closing operation 0 is added by write_slice. An empty list writes the adaptive marking
    // flag as 0.
    std::vector<std::vector<unsigned>> mmco;                 // op then its values
    int qp_delta = 0;
    unsigned deblock_idc = 0;
    int alpha = 0, beta = 0;
};

// The writer and the parser both work from the same params object, so a changed SPS or PPS value
// alters the written bits and their reading together. The picture has 20 x 16 = 320 macroblocks,
// so first_mb runs from 0 to 319.
struct params {
    H264SeqParamSet sps{};
    H264PicParamSet pps{};
    params() {
        sps.pic_width_in_mbs = 20;
        sps.pic_height_in_mbs = 16;
        sps.max_frame_num = 16;
        sps.pic_order_cnt_type = 0;
        sps.max_pic_order_cnt_lsb = 64;
        sps.num_ref_frames = 4;
        sps.frame_mbs_only_flag = 1;
        sps.bit_depth_luma = 8;
        // One active reference also limits a frame slice without override to one reordering
        // command, which the row with two commands relies on.
        pps.num_ref_idx_l0_active = 1;
        pps.num_ref_idx_l1_active = 1;
        pps.pic_init_qp = 26;
        // Has to stay 1: write_slice writes the deblocking fields without looking at this flag.
        pps.deblocking_filter_control_present_flag = 1;
        // With a single slice group the header has no slice_group_change_cycle, and write_slice
        // has no code for one.
        pps.num_slice_groups = 1;
    }
};

// Writes the syntax elements in the order of the H.264 slice header, since no element is labelled
// in the bits: one left out or moved shifts the meaning of everything after it. Values are not
// checked, so a test can write ones that the parser must refuse.
std::vector<ZV_U8> write_slice(const slice_fields& f, const params& p) {
    bit_writer w;
    w.ue(f.first_mb);
    w.ue(f.slice_type);
    w.ue(f.pps_id);
    // frame_num has a fixed width, the base-2 logarithm of max_frame_num: 16 gives 4 bits. A
    // frame_num of 16 or more would not fit the default.
    unsigned fn_bits = 0;
    while ((1u << fn_bits) < p.sps.max_frame_num) ++fn_bits;
    w.bits(f.frame_num, fn_bits);
    if (!p.sps.frame_mbs_only_flag) {
        w.bit(f.field);
        if (f.field) w.bit(f.bottom);
    }
    if (f.nal_type == 5) w.ue(f.idr_pic_id);
    if (p.sps.pic_order_cnt_type == 0) {
        // Same derivation as for frame_num: max_pic_order_cnt_lsb 64 gives 6 bits, the value later
        // expected in poc_length.
        unsigned lsb_bits = 0;
        while ((1u << lsb_bits) < p.sps.max_pic_order_cnt_lsb) ++lsb_bits;
        w.bits(f.poc_lsb, lsb_bits);
    }
    if (p.pps.redundant_pic_cnt_present_flag) w.ue(f.redundant);
    const unsigned t = f.slice_type % 5;
    // direct_spatial_mv_pred_flag, present in B slices only.
    if (t == 1) w.bit(1);
    if (t == 0 || t == 1) {
        w.bit(f.override_refs ? 1 : 0);
        if (f.override_refs) {
            w.ue(f.l0_minus1);
            if (t == 1) w.ue(f.l1_minus1);
        }
        w.bit(f.reorder_l0.empty() ? 0 : 1);
        if (!f.reorder_l0.empty()) {
            for (auto [idc, v] : f.reorder_l0) {
                w.ue(idc);
                // idc 3 ends the list and has no value after it.
                if (idc != 3) w.ue(v);
            }
            w.ue(3);
        }
        // The list 1 modification flag of a B slice, fixed at 0: only list 0 can be reordered
        // through slice_fields.
        if (t == 1) w.bit(0);
    }
    // Marking syntax exists only for reference pictures. An IDR slice has two plain flags here,
    // any other slice the list of operations.
    if (f.ref_idc) {
        if (f.nal_type == 5) {
            // Written as 1 so that the test reading this flag sees a change from its initial 0.
            w.bit(1);  // no_output_of_prior_pics_flag
            w.bit(0);
        } else {
            w.bit(f.mmco.empty() ? 0 : 1);
            if (!f.mmco.empty()) {
                for (const auto& op : f.mmco)
                    for (unsigned v : op) w.ue(v);
                w.ue(0);
            }
        }
    }
    w.se(f.qp_delta);
    w.ue(f.deblock_idc);
    // idc 1 switches the filter off and the offsets are absent. An invalid idc such as 3 still
    // gets them.
    if (f.deblock_idc != 1) {
        w.se(f.alpha);
        w.se(f.beta);
    }
    w.bits(0x5A5, 12);  // slice data follows
    return w.rbsp();
}

struct parsed {
    ZV_U32 result;
    H264SliceHeader h;
};

// The stream only points into b, which ends with this call, so the caller gets the result and the
// header but no stream. The header starts zeroed.
parsed parse(const slice_fields& f, const params& p) {
    std::vector<ZV_U8> b = write_slice(f, p);
    H264Stream s{};
    s.zv_ep.inst_id = k_group;
    s.strm_buff_start = s.strm_curr_pos = b.data();
    s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(b.size());
    s.remove_emul3_byte = 1;
    H264NalUnit nal{};
    nal.nal_unit_type = f.nal_type;
    nal.nal_ref_idc = f.ref_idc;
    parsed out{};
    out.result = h264bsdDecodeSliceHeader(&s, &out.h, &p.sps, &p.pps, &nal);
    return out;
}

class vdec_h264_slice_header : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_VdecGflagInit(k_group);
        // Cleared before the tap is set, so a test starts without the lines of the one before it.
        g_lines.clear();
        ZV_VdecLogSetTap(tap);
    }
    // Detaches the tap so that later tests in the same program no longer add to g_lines.
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }
};

TEST_F(vdec_h264_slice_header, refusals_and_acceptances) {
    // Each row changes one fresh default slice and its params, then names the result. A null text
    // means that no log line is checked, not that none may appear. The limits come in pairs where
    // possible: macroblock 319 passes and 320 fails. A QP is 26 + qp_delta, so -38 gives -12,
    // below 0 at 8 bits but just allowed at 10 bits, where the range starts at -6 x 2. A delta of
    // 26 gives 52, above 51.
    struct row {
        const char* name;
        std::function<void(slice_fields&, params&)> change;
        ZV_U32 result;
        const char* text;
    };
    const std::vector<row> rows = {
        {"plain P slice", [](slice_fields&, params&) {}, 0, nullptr},
        {"first_mb equals the size", [](slice_fields& f, params&) { f.first_mb = 320; }, 1, "first_mb_in_slice"},
        {"last macroblock", [](slice_fields& f, params&) { f.first_mb = 319; }, 0, nullptr},
        {"P slice in an IDR", [](slice_fields& f, params&) { f.nal_type = 5; }, 1, "slice_type"},
        {"P slice without references", [](slice_fields&, params& p) { p.sps.num_ref_frames = 0; }, 1, "slice_type"},
        {"SP slice", [](slice_fields& f, params&) { f.slice_type = 3; }, 1, "slice_type"},
        {"I slice in an IDR", [](slice_fields& f, params&) { f.nal_type = 5; f.slice_type = 7; f.frame_num = 0; }, 0,
         nullptr},
        {"other PPS", [](slice_fields& f, params&) { f.pps_id = 1; }, 1, "pic_parameter_set_id"},
        {"idr_pic_id", [](slice_fields& f, params&) { f.nal_type = 5; f.slice_type = 2; f.idr_pic_id = 65536; }, 1,
         "idr_pic_id"},
        {"redundant slice", [](slice_fields& f, params& p) { p.pps.redundant_pic_cnt_present_flag = 1; f.redundant = 1; },
         1, nullptr},
        {"primary slice", [](slice_fields&, params& p) { p.pps.redundant_pic_cnt_present_flag = 1; }, 0, nullptr},
        {"frame with 17 refs", [](slice_fields& f, params&) { f.override_refs = true; f.l0_minus1 = 16; }, 1,
         "num_ref_idx_l0_active_minus1"},
        {"field with 32 refs",
         [](slice_fields& f, params& p) {
             // The writer emits the field bit only with this flag at 0. The slice is then a field,
             // where 31 + 1 = 32 references are allowed, against 16 in a frame.
             p.sps.frame_mbs_only_flag = 0;
             f.field = 1;
             f.override_refs = true;
             f.l0_minus1 = 31;
         },
         0, nullptr},
        {"PPS refs above 16 in a frame", [](slice_fields&, params& p) { p.pps.num_ref_idx_l0_active = 17; }, 1,
         "num_ref_idx_active_override_flag"},
        {"QP -12 at 8 bits", [](slice_fields& f, params&) { f.qp_delta = -38; }, 1, "slice_qp_delta"},
        {"QP -12 at 10 bits", [](slice_fields& f, params& p) { f.qp_delta = -38; p.sps.bit_depth_luma = 10; }, 0,
         nullptr},
        {"QP 52", [](slice_fields& f, params&) { f.qp_delta = 26; }, 1, "slice_qp_delta"},
        {"deblocking idc 3", [](slice_fields& f, params&) { f.deblock_idc = 3; }, 1, "disable_deblocking_filter_idc"},
        {"alpha 7", [](slice_fields& f, params&) { f.alpha = 7; }, 1, "slice_alpha_c0_offset_div2"},
        {"beta -7", [](slice_fields& f, params&) { f.beta = -7; }, 1, "slice_beta_offset_div2"},
        {"filter off skips offsets", [](slice_fields& f, params&) { f.deblock_idc = 1; }, 0, nullptr},
        {"reorder idc 4", [](slice_fields& f, params&) { f.reorder_l0 = {{4, 0}}; }, 1, "reordering_of_pic_nums_idc"},
        {"reorder diff beyond max_pic_num", [](slice_fields& f, params&) { f.reorder_l0 = {{0, 16}}; }, 1,
         "abs_diff_pic_num_minus1"},
        {"too many reorder commands", [](slice_fields& f, params&) { f.reorder_l0 = {{0, 0}, {1, 0}}; }, 1,
         "Too many reordering commands"},
        {"mmco 7", [](slice_fields& f, params&) { f.mmco = {{7}}; }, 1, "memory_management_control_operation:7 > 6"},
        {"mmco 5 with 1", [](slice_fields& f, params&) { f.mmco = {{5}, {1, 0}}; }, 1, nullptr},
        {"two mmco 4", [](slice_fields& f, params&) { f.mmco = {{4, 1}, {4, 2}}; }, 1, nullptr},
        {"mmco 4 beyond the refs", [](slice_fields& f, params&) { f.mmco = {{4, 5}}; }, 1,
         "max_long_term_frame_idx_plus1"},
    };
    for (const row& r : rows) {
        // Without this, the line of an earlier refusal with the same field name could satisfy a
        // later row.
        g_lines.clear();
        slice_fields f;
        params p;
        r.change(f, p);
        const parsed out = parse(f, p);
        EXPECT_EQ(out.result, r.result) << r.name;
        if (r.text) {
            EXPECT_TRUE(logged(r.text)) << r.name << ": " << r.text;
        }
    }
}

// Values coded as minus 1 or plus 1 must come back as real values: reordering {0, 2} gives a
// difference of 3, marking {1, 0} a difference of 1, and {4, 3} a highest index of 2. Long-term
// numbers are kept as written.
TEST_F(vdec_h264_slice_header, fields_reordering_and_marking) {
    params p;
    slice_fields f;
    f.frame_num = 9;
    f.poc_lsb = 33;
    f.override_refs = true;
    // Two active references, which leaves room for the two reordering commands below.
    f.l0_minus1 = 1;
    f.reorder_l0 = {{0, 2}, {2, 1}};
    f.mmco = {{1, 0}, {2, 3}, {3, 1, 2}, {6, 1}, {4, 3}};
    f.qp_delta = -3;
    const parsed out = parse(f, p);
    ASSERT_EQ(out.result, 0u);
    const H264SliceHeader& h = out.h;
    EXPECT_EQ(h.frame_num, 9u);
    EXPECT_EQ(h.pic_order_cnt_lsb, 33u);
    EXPECT_EQ(h.poc_length, 6u);
    EXPECT_EQ(h.num_ref_idx_l0_active, 2u);
    ASSERT_EQ(h.ref_pic_list_reordering.ref_pic_list_reordering_flag, 1u);
    EXPECT_EQ(h.ref_pic_list_reordering.command[0].abs_diff_pic_num, 3u);
    EXPECT_EQ(h.ref_pic_list_reordering.command[1].long_term_pic_num, 1u);
    // The terminator is stored as well, one place after the last command, so a reader of the list
    // can stop at it.
    EXPECT_EQ(h.ref_pic_list_reordering.command[2].reordering_of_pic_nums_idc, 3u);
    const H264DecRefPicMarking& m = h.dec_ref_pic_marking;
    ASSERT_EQ(m.adaptive_ref_pic_marking_mode_flag, 1u);
    EXPECT_EQ(m.operation[0].difference_of_pic_nums, 1u);
    EXPECT_EQ(m.operation[1].long_term_pic_num, 3u);
    EXPECT_EQ(m.operation[2].difference_of_pic_nums, 2u);
    EXPECT_EQ(m.operation[2].long_term_frame_idx, 2u);
    EXPECT_EQ(m.operation[3].long_term_frame_idx, 1u);
    EXPECT_EQ(m.operation[4].max_long_term_frame_idx, 2u);
    // Five operations were written; the sixth entry is the closing 0.
    EXPECT_EQ(m.operation[5].memory_management_control_operation, 0u);
    EXPECT_GT(h.dec_ref_pic_marking_length, 0u);
    EXPECT_EQ(h.slice_qp_delta, -3);
    // max_long_term_frame_idx_plus1 0 means none.
    slice_fields g;
    // Subtracting 1 as for other values has no valid result here, so a marker value is expected
    // instead.
    g.mmco = {{4, 0}};
    EXPECT_EQ(parse(g, p).h.dec_ref_pic_marking.operation[0].max_long_term_frame_idx, H264_NO_LONG_TERM_FRAME_IDX);
}

TEST_F(vdec_h264_slice_header, marking_operation_count_limit) {
    // 2 x (num_ref_frames + 1) operations fit, one more does not.
    params p;
    // The limit becomes 2 x (2 + 1) = 6, so the loop tries 6 and 7 operations.
    p.sps.num_ref_frames = 2;
    for (unsigned n : {6u, 7u}) {
        slice_fields f;
        // Operation 2 can be repeated in one header, unlike operation 4, which is refused the
        // second time. So only the count can decide here.
        for (unsigned i = 0; i < n; ++i) f.mmco.push_back({2, i});
        EXPECT_EQ(parse(f, p).result, n == 6 ? 0u : 1u) << n;
    }
    // A field slice keeps twenty reordering commands.
    p.sps.frame_mbs_only_flag = 0;
    slice_fields f;
    f.field = 1;
    f.override_refs = true;
    // 32 active references, so twenty commands stay within the reference count.
    f.l0_minus1 = 31;
    // Alternates idc 0 and 1. Command 19 is odd and has idc 1, and the terminator follows at index
    // 20.
    for (unsigned i = 0; i < 20; ++i) f.reorder_l0.push_back({i % 2, 0});
    const parsed out = parse(f, p);
    ASSERT_EQ(out.result, 0u);
    EXPECT_EQ(out.h.ref_pic_list_reordering.command[19].reordering_of_pic_nums_idc, 1u);
    EXPECT_EQ(out.h.ref_pic_list_reordering.command[20].reordering_of_pic_nums_idc, 3u);
}

// Both helpers look into a header ahead of the full parse, so the caller's stream position must
// not move.
TEST_F(vdec_h264_slice_header, prior_pics_flag_and_pps_id) {
    params p;
    slice_fields f;
    f.nal_type = 5;
    f.slice_type = 7;
    f.frame_num = 0;
    f.idr_pic_id = 3;
    std::vector<ZV_U8> b = write_slice(f, p);
    H264Stream s{};
    s.zv_ep.inst_id = k_group;
    s.strm_buff_start = s.strm_curr_pos = b.data();
    s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(b.size());
    s.remove_emul3_byte = 1;
    // pps_id and type start at values other than the expected 0 and 7, so a helper that leaves
    // them unwritten is noticed.
    ZV_U32 flag = 0, pps_id = 9, type = 0;
    // Takes the SPS and PPS because the flag lies behind fields whose width or presence depends on
    // them. The PPS id comes third in the header, so the next helper needs neither.
    ASSERT_EQ(h264bsdCheckPriorPicsFlag(&flag, &s, &p.sps, &p.pps), 0u);
    EXPECT_EQ(flag, 1u);
    ASSERT_EQ(h264bsdCheckPpsId(&s, &pps_id, &type), 0u);
    EXPECT_EQ(pps_id, 0u);
    // The slice type is returned as coded, 7, and not reduced to 2.
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(s.strm_buff_read_bits, 0u);  // both read a copy
}

// The pending flag carries the state between calls: a first field sets it, and a matching second
// field clears it. The calls therefore build on each other, and the flag is set again by hand
// before the cases that must not pair.
TEST_F(vdec_h264_slice_header, second_fields_pair_with_the_first) {
    H264SliceHeader top{}, bottom{}, frame{};
    top.field_pic_flag = bottom.field_pic_flag = 1;
    bottom.bottom_field_flag = 1;
    top.frame_num = bottom.frame_num = 4;
    ZV_U32 pending = 0;
    // The previous header is a frame, so the top field has no partner and becomes a waiting first
    // field.
    EXPECT_EQ(h264bsdIsOppositeFieldPic(&top, &frame, &pending, 0, 0), 0u);
    EXPECT_EQ(pending, 1u);
    // Opposite parity, the same frame_num 4 and a waiting first field: the pair is complete.
    EXPECT_EQ(h264bsdIsOppositeFieldPic(&bottom, &top, &pending, 0, 0), 1u);
    EXPECT_EQ(pending, 0u);
    // A reference field never pairs with a non-reference one; same parity never pairs.
    pending = 1;
    EXPECT_EQ(h264bsdIsOppositeFieldPic(&bottom, &top, &pending, 0, 1), 0u);
    pending = 1;
    EXPECT_EQ(h264bsdIsOppositeFieldPic(&top, &top, &pending, 0, 0), 0u);
    // A null current header is answered with END_OF_STREAM instead of a pairing result.
    EXPECT_EQ(h264bsdIsOppositeFieldPic(nullptr, &top, &pending, 0, 0), END_OF_STREAM);
}

// Access-unit boundaries over written slices: which slice starts a new picture.
TEST_F(vdec_h264_slice_header, access_unit_boundaries) {
    // Declared before the storage that borrows its SPS and PPS, so it outlives those pointers.
    params p;
    H264ParamStorage st{};
    h264bsdInitParamStorage(&st, k_group);
    st.sps[0] = &p.sps;  // borrowed: the table is not freed
    st.pps[0] = &p.pps;
    struct row {
        const char* name;
        slice_fields f;
        // masked_prev 0 means that the previous frame_num is used unmasked.
        ZV_U32 prev_pic_idr, rlc, masked_prev;
        ZV_U32 result, new_au;
    };
    auto slice = [](unsigned nal_type, unsigned first_mb, unsigned frame_num, unsigned lsb, unsigned idr_id) {
        slice_fields f;
        f.nal_type = nal_type;
        f.ref_idc = 3;
        f.slice_type = nal_type == 5 ? 7 : 5;
        f.first_mb = first_mb;
        f.frame_num = frame_num;
        f.poc_lsb = lsb;
        f.idr_pic_id = idr_id;
        return f;
    };
    // Each row is checked after the rows before it, against the same boundary record.
    const std::vector<row> rows = {
        {"first IDR", slice(5, 0, 0, 0, 1), 0, 0, 0, 0, 1},
        {"its second slice", slice(5, 100, 0, 0, 1), 0, 0, 0, 0, 0},
        {"same idr_pic_id, macroblock 0, after an IDR picture", slice(5, 0, 0, 0, 1), 1, 0, 0, 0, 1},
        {"the same in RLC mode", slice(5, 0, 0, 0, 1), 1, 1, 0, 0, 0},
        {"another idr_pic_id", slice(5, 0, 0, 0, 2), 0, 0, 0, 0, 1},
        {"P picture", slice(1, 0, 1, 2, 0), 0, 0, 0, 0, 1},
        {"its second slice", slice(1, 50, 1, 2, 0), 0, 0, 0, 0, 0},
        {"new POC only", slice(1, 0, 1, 4, 0), 0, 0, 0, 0, 1},
        {"frame_num 9", slice(1, 0, 9, 6, 0), 0, 0, 0, 0, 1},
        // The caller masks bit 8 of the previous frame_num (9 -> 1): frame_num 1 is the same picture.
        {"frame_num differing in masked bits only", slice(1, 64, 1, 6, 0), 0, 0, 1, 0, 0},
    };
    // Kept across all rows: each check compares with what the calls before it left here. Moving or
    // removing a row changes what the following ones are compared with.
    H264AubState aub{};
    for (const row& r : rows) {
        std::vector<ZV_U8> b = write_slice(r.f, p);
        H264Stream s{};
        s.zv_ep.inst_id = k_group;
        s.strm_buff_start = s.strm_curr_pos = b.data();
        s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(b.size());
        s.remove_emul3_byte = 1;
        H264NalUnit nal{};
        nal.nal_unit_type = r.f.nal_type;
        nal.nal_ref_idc = r.f.ref_idc;
        // Has to be set before each call. In the last row the previous frame_num is 9 and its
        // masked value 1, which equals the slice's frame_num 1, so no new picture begins.
        aub.prev_frame_num_masked = r.masked_prev ? r.masked_prev : aub.prev_frame_num;
        // Neither 0 nor 1, so the call has to write the answer in both cases.
        ZV_U32 new_au = 9;
        EXPECT_EQ(h264bsdCheckAccessUnitBoundary(&s, &nal, &st, &aub, r.prev_pic_idr, &new_au, r.rlc), r.result)
            << r.name;
        EXPECT_EQ(new_au, r.new_au) << r.name;
        EXPECT_EQ(s.strm_buff_read_bits, 0u) << r.name;  // a copy was read
    }
    // A non-reference slice after a reference one; an SEI ends the access unit.
    H264NalUnit sei{};
    // The stream holds a single byte and no slice header; the boundary is expected from NAL unit
    // type 6.
    sei.nal_unit_type = 6;
    std::vector<ZV_U8> any = {0x80};
    H264Stream s{};
    s.strm_buff_start = s.strm_curr_pos = any.data();
    s.strm_buff_size = s.strm_data_size = 1;
    ZV_U32 new_au = 0;
    EXPECT_EQ(h264bsdCheckAccessUnitBoundary(&s, &sei, &st, &aub, 0, &new_au, 0), 0u);
    EXPECT_EQ(new_au, 1u);
    // A slice naming a PPS that is not stored.
    slice_fields f = slice(1, 0, 2, 6, 0);
    // Only entry 0 of the PPS table was filled, so id 3 finds nothing.
    f.pps_id = 3;
    std::vector<ZV_U8> b = write_slice(f, p);
    // Reuses the stream of the SEI check with new data. Only the pointers and sizes are replaced,
    // so the read position has to be still at 0.
    s.strm_buff_start = s.strm_curr_pos = b.data();
    s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(b.size());
    H264NalUnit nal{};
    nal.nal_unit_type = 1;
    nal.nal_ref_idc = 2;
    // A missing parameter set has its own result code, so a caller can tell it from a broken
    // header. new_au is not checked in this case.
    EXPECT_EQ(h264bsdCheckAccessUnitBoundary(&s, &nal, &st, &aub, 0, &new_au, 0), H264_PARAM_SET_MISSING);
}

}  // namespace
