// HEVC header parsing from header-only streams built by the bit writer: exp-Golomb codes,
// parameter sets with their limits, storage and activation, reference picture sets, tiles,
// slice headers, access-unit boundaries, VUI and SEI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hevc_bit_writer.h"
#include "hevc_sizes.h"
#include "hevc_syntax.h"
#include "vdec_log.h"

using namespace hevc_test;

namespace {

// Writes small HEVC streams bit by bit, runs the parsers on them, and checks fields, return codes
// and log texts. A description such as Sps, Pps or Slice becomes a BitWriter, then NAL bytes, then
// a NalStream whose header is already read, and goes to the matching HevcDecode call; parameter
// sets continue into the storage st, where activation selects the ones slices are parsed against.
// Log lines reach g_lines through tap, guarded by g_mtx, and SetUp empties them before each test.
// The size and HRD tests at the end use no stream and work on structures filled by hand.
std::mutex g_mtx;
std::vector<std::string> g_lines;
// Copies the line under the lock that logged() also takes, so a line written from another thread
// cannot disturb a search. The level argument is ignored.
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}

// A stream over bytes in emulation-prevention mode (the bytes stay alive in the fixture).
struct Stream {
    std::vector<uint8_t> bytes;
    SwStreamData s{};
    // The vector is moved into place before its address is taken. A Stream should not be copied:
    // the copy's s would still point into the original's bytes.
    explicit Stream(std::vector<uint8_t> b) : bytes(std::move(b)) {
        s.strm_buff_base = bytes.data();
        s.strm_curr_pos = bytes.data();
        s.strm_buff_size = static_cast<ZV_U32>(bytes.size());
        s.strm_data_size = static_cast<ZV_U32>(bytes.size());
    }
};

// A NAL unit whose header has been read: the stream stands at the payload.
struct NalStream : Stream {
    HevcNalUnit nal{};
    // The function is written with its namespace because the member nal hides it inside this
    // class.
    NalStream(uint32_t type, const BitWriter& w, uint32_t tid = 0) : Stream(hevc_test::nal(type, w, tid)) {
        // EXPECT rather than ASSERT, since googletest's ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(HevcDecodeNalUnit(&s, &nal), 0);
        EXPECT_EQ(nal.nal_unit_type, type);
        EXPECT_EQ(nal.temporal_id, tid);
    }
};

// Gives each test an empty parameter storage, a malloc-based heap and a fresh log. Derived
// fixtures have to run this SetUp first and this TearDown last, because their own allocations use
// the same heap.
class HevcSyntax : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        // Run after the environment variable is removed, so settings from the caller's shell do
        // not change what is logged.
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        std::lock_guard<std::mutex> lock(g_mtx);
        g_lines.clear();
        // Installed before the storage is used, because the parsers and the storage allocate
        // through these hooks.
        HevcSetHeap([](ZV_U32 n) -> ZV_VOID* { return std::malloc(n); }, [](ZV_VOID* q) { std::free(q); });
        HevcInitParamStorage(&st);
    }
    void TearDown() override {
        // The sets are freed while the heap hooks are still in place; clearing the hooks first
        // would leave no matching free function.
        HevcFreeParamSets(&st);
        HevcSetHeap(nullptr, nullptr);
        ZV_VdecLogSetTap(nullptr);
    }
    // Looks for a substring in everything logged since SetUp, so a text counts even if an earlier
    // step of the same test wrote it.
    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_mtx);
        for (const auto& l : g_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Returns the set even on failure, so callers look at rc first. 33 is the NAL unit type of an
    // SPS.
    static std::unique_ptr<HevcSeqParamSet> parse_sps(const Sps& p, ZV_S32* rc) {
        NalStream n(33, sps(p));
        auto out = std::make_unique<HevcSeqParamSet>();
        ZV_U32 vui_ok = 0;
        *rc = HevcDecodeSeqParamSet(&n.s, out.get(), &vui_ok);
        return out;
    }
    static ZV_S32 parse_pps(const Pps& p, HevcPicParamSet* out) {
        NalStream n(34, pps(p));
        return HevcDecodePicParamSet(&n.s, out);
    }
    // Parses and stores a VPS, an SPS and a PPS in that order, but activates nothing. A failed
    // ASSERT here leaves this helper, not the test that called it.
    void store_all(const Sps& sp, const Pps& pp) {
        NalStream v(32, vps(sp.vps_id));
        HevcVideoParamSet vp{};
        ASSERT_EQ(HevcDecodeVideoParamSet(&v.s, &vp), 0);
        ASSERT_EQ(HevcStoreVideoParamSet(&st, &vp), 0);
        ZV_S32 rc;
        auto s = parse_sps(sp, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(HevcStoreSeqParamSet(&st, s.get()), 0);
        HevcPicParamSet p{};
        ASSERT_EQ(parse_pps(pp, &p), 0);
        ASSERT_EQ(HevcStorePicParamSet(&st, &p), 0);
    }
    HevcParamStorage st{};
};

// Covers a code's three outcomes: a value, a plain error, and the overflow marker, which returns
// an error yet still delivers 0xFFFFFFFF.
TEST_F(HevcSyntax, exp_golomb_codes_and_their_limits) {
    struct Case {
        std::vector<std::pair<uint32_t, uint64_t>> bits;  // (count, value)
        ZV_S32 rc;
        ZV_U32 value;
    } cases[] = {
        {{{1, 1}}, 0, 0},
        {{{3, 0b011}}, 0, 2},
        {{{7, 0b0001000}}, 0, 7},
        {{{9, 0b000011111}}, 0, 30},
        {{{16, 0}, {16, 0}, {1, 1}, {16, 0}, {16, 0}}, 0, 0xFFFFFFFFu},  // 32 zeros, 1, zero suffix
        {{{16, 0}, {16, 0}, {1, 1}, {16, 0}, {16, 1}}, 1, 0xFFFFFFFFu},  // the overflow marker
        {{{16, 0}, {16, 0}, {1, 1}, {16, 0}, {16, 2}}, 1, 0},            // anything else fails
        {{{16, 0}, {16, 0}, {1, 0}, {16, 0}, {16, 0}}, 1, 0},
        {{{4, 0}}, 1, 0},  // the data ends inside the code
    };
    // A code with n leading zeros stands for 2^n - 1 plus its n-bit suffix. 0001000 has three
    // zeros and suffix 0, giving 7; 000011111 has four zeros and suffix 15, giving 15 + 15 = 30.
    for (const Case& c : cases) {
        BitWriter w;
        for (auto& b : c.bits) w.u(b.first, b.second);
        Stream s(w.bytes());
        // Cut to the whole bytes the code occupies: for the four-zero case (4 + 7) / 8 = 1 byte,
        // so the reader runs out before it meets a one.
        s.s.strm_data_size = static_cast<ZV_U32>((w.size() + 7) / 8);
        // These codes hold long runs of zero bytes and are written without emulation prevention,
        // so the reader is taken out of that mode.
        s.s.remove_emul3_byte = 1;
        ZV_U32 v = 0;
        EXPECT_EQ(HevcDecodeExpGolombUnsigned(&s.s, &v), c.rc);
        // On failure the value is compared just for the row that expects one, the overflow marker.
        if (c.rc == 0 || c.value) { EXPECT_EQ(v, c.value); }
    }
    // signed: k -> (k+1)/2 or -k/2; the overflow marker reads as -2^31
    const std::pair<uint64_t, ZV_S32> signed_cases[] = {{0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, -2}, {10, -5}};
    for (auto& c : signed_cases) {
        BitWriter w;
        w.ue(c.first);
        // More bits follow, so the code does not end exactly where the data ends.
        w.u(8, 0xFF);
        Stream s(w.bytes());
        // Starts at a value no case expects, so an output left unwritten is noticed.
        ZV_S32 v = 99;
        EXPECT_EQ(HevcDecodeExpGolombSigned(&s.s, &v), 0);
        EXPECT_EQ(v, c.second);
    }
    BitWriter m;
    // 32 zeros, a one and a 32-bit suffix of 1 make 65 bits; the seven ones fill the ninth byte.
    m.u(16, 0), m.u(16, 0), m.u(1, 1), m.u(16, 0), m.u(16, 1), m.u(7, 0x7F);
    Stream ms(m.bytes());
    ms.s.remove_emul3_byte = 1;
    ZV_S32 v = 0;
    // The signed reader returns success for the very bits the unsigned one reports as an error,
    // because it turns the marker into a valid minimum.
    EXPECT_EQ(HevcDecodeExpGolombSigned(&ms.s, &v), 0);
    EXPECT_EQ(v, static_cast<ZV_S32>(0x80000000u));
    // Null arguments give -1, distinct from the 1 used for a fault in the stream.
    EXPECT_EQ(HevcDecodeExpGolombUnsigned(nullptr, nullptr), -1);
}

// Checks the default set field by field, then one change at a time, then truncated data.
TEST_F(HevcSyntax, sequence_parameter_set_fields_and_refusals) {
    ZV_S32 rc;
    Sps base;
    auto s = parse_sps(base, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(s->pic_width, 1920u);
    EXPECT_EQ(s->pic_height, 1080u);
    EXPECT_EQ(s->conf_win_bottom_offset, 4u);
    EXPECT_EQ(s->bit_depth_luma, 8u);
    EXPECT_EQ(s->log2_ctb_size, 6u);
    EXPECT_EQ(s->max_pic_order_cnt_lsb, 256u);
    EXPECT_EQ(s->max_dpb_size, 4u);
    EXPECT_EQ(s->sample_adaptive_offset_enabled_flag, 1u);
    // Flag 0 is the top bit, so 0x60000000 sets flags 1 and 2, the Main and Main 10 profiles.
    EXPECT_EQ(s->profile_tier_level.general_profile_compatibility_flags, 0x60000000u);

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(Sps&);
        ZV_S32 rc;
        const char* text;  // logged on refusal, or null
    } cases[] = {
        {"10-bit", [](Sps& p) { p.depth_luma = p.depth_chroma = 10; p.profile_idc = 2; }, 0, nullptr},
        {"12-bit", [](Sps& p) { p.depth_luma = 12; }, 1, nullptr},
        {"width rounded to the coding block", [](Sps& p) { p.width = 1921; p.conf = false; }, 0, nullptr},
        {"left offset at the right edge", [](Sps& p) { p.conf_left = 1920; p.conf_right = 0; }, 1, "pic_cropping"},
        {"poc lsb above 16 bits", [](Sps& p) { p.log2_poc_minus4 = 13; }, 1, "log2_max_pic_order_cnt_lsb_minus4"},
        {"sps id 16", [](Sps& p) { p.id = 16; }, 1, "seq_param_set_id"},
        {"ctb 8x8", [](Sps& p) { p.log2_diff_ctb = 0; }, 1, nullptr},
        {"rext intra 10-bit 4:2:0",
         [](Sps& p) { p.profile_idc = 4; p.compat = 0; p.constraint16 = (1u << 14) | (1u << 11) | (1u << 9); }, 0,
         nullptr},
        {"rext without the intra constraint",
         [](Sps& p) { p.profile_idc = 4; p.compat = 0; p.constraint16 = (1u << 14) | (1u << 11); }, 1, nullptr},
        {"unknown profile", [](Sps& p) { p.profile_idc = 9; p.compat = 0; }, 1, nullptr},
        {"reorder above the buffering", [](Sps& p) { p.dpb_minus1 = 2; p.reorder = 4; }, 0, nullptr},
        {"no buffering", [](Sps& p) { p.dpb_minus1 = 0; p.reorder = 0; }, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new default set for each case, so exactly one property differs from the accepted one.
        Sps p;
        c.change(p);
        auto r = parse_sps(p, &rc);
        EXPECT_EQ(rc, c.rc);
        if (c.text) { EXPECT_TRUE(logged(c.text)); }
        // 1921 is raised to the next multiple of the 8-pixel coding block, 1928, rather than
        // refused.
        if (std::string(c.name) == "width rounded to the coding block") { EXPECT_EQ(r->pic_width, 1928u); }
        // dpb_minus1 of 2 means three pictures, but a reorder depth of 4 raises the result to 4.
        if (std::string(c.name) == "reorder above the buffering") { EXPECT_EQ(r->max_dpb_size, 4u); }
        // The coded value is one less than the count, so 0 still leaves one picture.
        if (std::string(c.name) == "no buffering") { EXPECT_EQ(r->max_dpb_size, 1u); }
        if (std::string(c.name) == "10-bit") { EXPECT_EQ(r->bit_depth_chroma, 10u); }
    }
    // a stream cut anywhere inside the set fails, never reads past the data
    const std::vector<uint8_t> whole = hevc_test::nal(33, sps(base));
    // Starts at 3 bytes so that reading the NAL header still succeeds, and stops with two bytes
    // missing; the cut that drops just the last byte is not tried.
    for (size_t len = 3; len < whole.size() - 1; ++len) {
        // The prefix gets a vector of its own, so the bytes after the cut are not merely hidden
        // behind a size field.
        Stream cut(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(len)));
        HevcNalUnit nal{};
        ASSERT_EQ(HevcDecodeNalUnit(&cut.s, &nal), 0);
        HevcSeqParamSet out{};
        EXPECT_EQ(HevcDecodeSeqParamSet(&cut.s, &out, nullptr), 1) << len;
    }
}

// Covers sets coded explicitly, sets predicted from the one before, entries dropped by prediction,
// and the limit of 16 entries in both forms.
TEST_F(HevcSyntax, short_term_reference_picture_sets) {
    // set 0 explicit: -1 -3 | +2; set 1 predicted from it with deltaRps -1, all used
    Sps p;
    Rps s0;
    // Each distance is coded minus one and counted from the previous entry: 0 gives -1, then 1
    // gives -1 - 2 = -3. On the positive side 1 gives +2.
    s0.neg = {{0, true}, {1, true}};
    s0.pos = {{1, false}};
    Rps s1;
    s1.inter = true;
    s1.sign = true;
    s1.abs_delta_minus1 = 0;
    // Four flag pairs for a source set of three: one per entry, and a last one for the source
    // picture itself, whose distance is deltaRps.
    s1.flags = {{true, true}, {true, true}, {true, true}, {true, true}};
    p.sets = {s0, s1};
    ZV_S32 rc;
    auto s = parse_sps(p, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(s->num_short_term_ref_pic_sets, 2u);
    const HevcStRefPicSet& a = s->st_ref_pic_set[0];
    EXPECT_EQ(a.num_negative_pics, 2u);
    EXPECT_EQ(a.num_positive_pics, 1u);
    EXPECT_EQ(a.elem[0].delta_poc, -1);
    EXPECT_EQ(a.elem[1].delta_poc, -3);
    EXPECT_EQ(a.elem[2].delta_poc, 2);
    EXPECT_EQ(a.elem[2].used_by_curr_pic, 0u);
    // the previous deltas shifted by -1 plus -1 itself, closest first: -1 -2 -4 | +1
    const HevcStRefPicSet& b = s->st_ref_pic_set[1];
    ASSERT_EQ(b.num_negative_pics, 3u);
    ASSERT_EQ(b.num_positive_pics, 1u);
    const ZV_S32 want[] = {-1, -2, -4, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.elem[i].delta_poc, want[i]) << i;

    // dropping entries: use_delta 0 skips them
    Sps q;
    Rps d1 = s1;
    // Pairs are (used, use_delta), in the order of the source entries. The first drops -1; -3
    // becomes -4; +2 becomes +1 but stays unused; the last adds deltaRps, -1.
    d1.flags = {{false, false}, {true, true}, {false, true}, {true, true}};
    q.sets = {s0, d1};
    s = parse_sps(q, &rc);
    ASSERT_EQ(rc, 0);
    const HevcStRefPicSet& c = s->st_ref_pic_set[1];
    EXPECT_EQ(c.num_negative_pics, 2u);  // -4 and -1
    EXPECT_EQ(c.elem[0].delta_poc, -1);
    EXPECT_EQ(c.elem[1].delta_poc, -4);
    EXPECT_EQ(c.num_positive_pics, 1u);
    EXPECT_EQ(c.elem[2].delta_poc, 1);
    EXPECT_EQ(c.elem[2].used_by_curr_pic, 0u);

    // a set of 16 entries predicted with every entry kept would hold 17: a stream error
    Sps big;
    Rps full;
    for (int i = 0; i < 16; ++i) full.neg.push_back({0, true});
    Rps over;
    over.inter = true;
    // 99 stands for a deltaRps of 100, with no sign set. It moves -1 to -16 up to 99 to 84, so no
    // entry lands on zero and none is lost that way.
    over.abs_delta_minus1 = 99;
    over.flags.assign(17, {true, true});
    big.sets = {full, over};
    parse_sps(big, &rc);
    EXPECT_EQ(rc, 1);
    Rps fits = over;
    // Dropping the pair for the source picture itself leaves exactly 16 entries, the most that is
    // accepted.
    fits.flags[16] = {false, false};
    big.sets = {full, fits};
    s = parse_sps(big, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s->st_ref_pic_set[1].num_negative_pics + s->st_ref_pic_set[1].num_positive_pics, 16u);

    // explicit counts above 16 fail
    Sps many;
    Rps r17;
    // The explicit form has its own count check, tested here with one entry too many.
    for (int i = 0; i < 17; ++i) r17.neg.push_back({0, true});
    many.sets = {r17};
    parse_sps(many, &rc);
    EXPECT_EQ(rc, 1);
}

// Parsing checks only what a PPS can show by itself. Whether its tiles fit the picture needs the
// SPS, so that is a separate call, tested in the last part.
TEST_F(HevcSyntax, picture_parameter_sets_and_tiles) {
    HevcPicParamSet p{};
    Pps base;
    ASSERT_EQ(parse_pps(base, &p), 0);
    EXPECT_EQ(p.sign_data_hiding_enabled_flag, 1u);
    EXPECT_EQ(p.transform_skip_enabled_flag, 1u);
    EXPECT_EQ(p.pps_cb_qp_offset, -2);
    EXPECT_EQ(p.pps_cr_qp_offset, 3);
    EXPECT_EQ(p.beta_offset, -2);
    EXPECT_EQ(p.tc_offset, 4);
    EXPECT_EQ(p.init_qp, 26);
    EXPECT_EQ(p.num_tile_columns, 1u);

    Pps t;
    t.tiles = true;
    t.uniform = false;
    t.cols = 3;
    t.rows = 2;
    // For three columns just two widths are coded, each minus one: 9 and 4 are read as 10 and 5.
    t.col_minus1 = {9, 4};
    t.row_minus1 = {7};
    ASSERT_EQ(parse_pps(t, &p), 0);
    EXPECT_EQ(p.tiles_enabled_flag, 1u);
    EXPECT_EQ(p.num_tile_columns, 3u);
    EXPECT_EQ(p.num_tile_rows, 2u);
    EXPECT_EQ(p.column_width[0], 10u);
    EXPECT_EQ(p.column_width[1], 5u);
    EXPECT_EQ(p.column_width[2], 0u);  // the last column is implied
    EXPECT_EQ(p.row_height[0], 8u);
    EXPECT_EQ(p.loop_filter_across_tiles_enabled_flag, 1u);

    struct Case {
        const char* name;
        void (*change)(Pps&);
        const char* text;
    } refusals[] = {
        {"21 tile columns", [](Pps& q) { q.tiles = true; q.cols = 21; }, nullptr},
        {"23 tile rows", [](Pps& q) { q.tiles = true; q.rows = 23; }, nullptr},
        {"16 default refs", [](Pps& q) { q.l0_minus1 = 15; }, "num_ref_idx_lx_default_active_minus1"},
        {"qp below range", [](Pps& q) { q.qp_minus26 = -39; }, "pic_init_qp_minus26"},
        {"pps id 64", [](Pps& q) { q.id = 64; }, "pic_parameter_set_id"},
        {"sps id 16", [](Pps& q) { q.sps_id = 16; }, "seq_param_set_id"},
    };
    // Each row goes just past a limit: 21 columns against 20, 23 rows against 22. A QP offset of
    // -39 lies one below -(26 + 12), the standard's lowest for 10-bit luma.
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        Pps q;
        c.change(q);
        EXPECT_EQ(parse_pps(q, &p), 1);
        if (c.text) { EXPECT_TRUE(logged(c.text)); }
    }

    // tile layouts against a 1920x1080 picture of 64x64 blocks: 30 x 17 CTBs
    store_all(Sps{}, Pps{});
    struct Layout {
        uint32_t cols, rows;
        bool uniform;
        std::vector<uint32_t> col_minus1, row_minus1;
        ZV_S32 valid;
    } layouts[] = {
        {20, 17, true, {}, {}, 0},
        {20, 18, true, {}, {}, 1},
        {3, 2, false, {9, 19}, {15}, 0},   // 10 + 20 columns
        {3, 2, false, {9, 20}, {15}, 1},   // 10 + 21 > 30
        {2, 2, false, {10}, {17}, 1},      // 18 rows > 17
    };
    for (const Layout& l : layouts) {
        Pps q;
        q.tiles = true;
        q.cols = l.cols;
        q.rows = l.rows;
        q.uniform = l.uniform;
        q.col_minus1 = l.col_minus1;
        q.row_minus1 = l.row_minus1;
        // Parsing must succeed for the impossible layouts too, because the PPS may arrive before
        // its SPS.
        ASSERT_EQ(parse_pps(q, &p), 0);
        // Returns 0 for a layout that fits, despite the name. 1080 / 64 is 16.9, hence 17 CTB
        // rows, and 18 uniform rows would leave one without a block.
        EXPECT_EQ(HevcPpsTilesValid(&st, &p), l.valid) << l.cols << "x" << l.rows;
    }
}

// Follows one storage through a series of stores and activations; the steps depend on each other,
// so their order cannot be changed.
TEST_F(HevcSyntax, storage_and_activation) {
    Sps sp;
    Pps pp;
    store_all(sp, pp);
    // 0 means that a usable group of sets is present.
    EXPECT_EQ(HevcValidParamSets(&st), 0);
    // The arguments after the storage are the PPS id and whether the picture is an IRAP one. The
    // SPS follows from the PPS.
    EXPECT_EQ(HevcActivateParamSets(&st, 0, 1), 0);
    EXPECT_EQ(st.active_sps_id, 0u);
    EXPECT_EQ(st.active_pps, st.pps[0]);
    EXPECT_EQ(st.old_sps_id, HEVC_NO_SPS);

    // the same SPS again changes nothing
    ZV_S32 rc;
    auto same = parse_sps(sp, &rc);
    // This is a separately parsed object with equal content, so the comparison has to go by
    // content and not by address.
    ASSERT_EQ(HevcStoreSeqParamSet(&st, same.get()), 0);
    EXPECT_EQ(st.active_sps_id, 0u);
    EXPECT_EQ(HevcActivateParamSets(&st, 0, 0), 0);

    // a changed active SPS: refused in a non-IRAP picture, taken in the next IRAP one
    Sps changed = sp;
    changed.width = 1280;
    changed.height = 720;
    auto c = parse_sps(changed, &rc);
    ASSERT_EQ(HevcStoreSeqParamSet(&st, c.get()), 0);
    // Storing a different SPS under the active id drops the activation at once. A caller must not
    // hold on to active_sps across a store, as the pointer in the storage becomes null here.
    EXPECT_EQ(st.active_sps_id, HEVC_SPS_INVALIDATED);
    EXPECT_EQ(st.active_pps_id, HEVC_PPS_INVALIDATED);
    EXPECT_EQ(st.active_sps, nullptr);
    EXPECT_EQ(HevcActivateParamSets(&st, 0, 0), 1);
    EXPECT_TRUE(logged("TRYING TO CHANGE SPS IN NON-IDR SLICE"));
    // The same call as the refused one, but flagged as IRAP, where a new sequence may start.
    EXPECT_EQ(HevcActivateParamSets(&st, 0, 1), 0);
    EXPECT_EQ(st.active_sps->pic_width, 1280u);

    // a PPS of another SPS: only in an IRAP picture; one of the same SPS at once
    Sps other = sp;
    other.id = 3;
    auto o = parse_sps(other, &rc);
    ASSERT_EQ(HevcStoreSeqParamSet(&st, o.get()), 0);
    HevcPicParamSet p{};
    Pps p5;
    p5.id = 5;
    p5.sps_id = 3;
    ASSERT_EQ(parse_pps(p5, &p), 0);
    ASSERT_EQ(HevcStorePicParamSet(&st, &p), 0);
    Pps p6;
    p6.id = 6;
    ASSERT_EQ(parse_pps(p6, &p), 0);
    ASSERT_EQ(HevcStorePicParamSet(&st, &p), 0);
    // PPS 5 refers to SPS 3 while SPS 0 is active, so taking it would change the sequence in
    // mid-stream.
    EXPECT_EQ(HevcActivateParamSets(&st, 5, 0), 1);
    // PPS 6 keeps the default SPS 0, so no sequence change is involved and any picture may switch
    // to it.
    EXPECT_EQ(HevcActivateParamSets(&st, 6, 0), 0);
    EXPECT_EQ(st.active_pps_id, 6u);
    EXPECT_EQ(HevcActivateParamSets(&st, 5, 1), 0);
    EXPECT_EQ(st.active_sps_id, 3u);
    // The id that was active before the change is remembered, here 0.
    EXPECT_EQ(st.old_sps_id, 0u);

    // missing sets, with their texts
    EXPECT_EQ(HevcActivateParamSets(&st, 9, 1), 1);
    EXPECT_TRUE(logged("storage->pps[pps_id:9] == NULL"));
    Pps orphan;
    orphan.id = 7;
    orphan.sps_id = 9;
    // A PPS naming an SPS that does not exist is parsed and stored without complaint; the gap
    // shows up at activation.
    ASSERT_EQ(parse_pps(orphan, &p), 0);
    ASSERT_EQ(HevcStorePicParamSet(&st, &p), 0);
    EXPECT_EQ(HevcActivateParamSets(&st, 7, 1), 1);
    EXPECT_TRUE(logged("storage->sps[storage->pps[pps_id:7]->seq_parameter_set_id:9] == NULL"));
    // Ids run from 0 to 63, so 64 has to be caught before it is used as an index.
    EXPECT_EQ(HevcActivateParamSets(&st, 64, 1), 1);
    EXPECT_TRUE(logged("pps_id:64, MAX_NUM_PIC_PARAM_SETS:64"));
}

// Activates one SPS with three short-term sets and three long-term entries, and parses every slice
// against it. The slice writer has to be told the same field widths, or the bits after them would
// shift.
TEST_F(HevcSyntax, slice_headers) {
    Sps sp;
    Rps s0, s1;
    s0.neg = {{0, true}};
    s1.neg = {{0, true}, {0, true}};
    Rps s2 = s1;
    sp.sets = {s0, s1, s2};
    sp.long_term = true;
    sp.lt_sps = {{5, true}, {9, false}, {13, true}};
    Pps pp;
    // Coded minus one: two references by default for each list.
    pp.l0_minus1 = 1;
    pp.l1_minus1 = 1;
    store_all(sp, pp);
    ASSERT_EQ(HevcActivateParamSets(&st, 0, 1), 0);
    // Not const, because the parser uses the slot after the last SPS set, index 3 here, as working
    // space for a slice's own set.
    HevcSeqParamSet* sps = st.active_sps;
    const HevcPicParamSet* pps = st.active_pps;

    // The NAL type is needed twice, by the writer to choose the fields it emits and by the parser,
    // through n.nal, to expect the same ones.
    auto parse = [&](uint32_t type, const Slice& s, HevcSliceHeader* h) {
        NalStream n(type, slice(type, s));
        return HevcDecodeSliceHeader(&n.s, h, sps, pps, &n.nal);
    };
    Slice base;
    // An index into three sets takes ceil(log2(3)) = 2 bits; lt_idx_bits below follows from the
    // three long-term entries in the same way.
    base.rps_idx_bits = 2;
    base.long_term = true;
    base.lt_sps_present = true;
    base.lt_idx_bits = 2;
    HevcSliceHeader h{};

    // IDR: parsing ends after pic_output_flag, with no POC bits
    Slice idr = base;
    idr.type = 2;
    ASSERT_EQ(parse(19, idr, &h), 0);
    EXPECT_EQ(h.slice_pic_order_cnt_lsb, 0u);
    EXPECT_EQ(h.poc_rps_bits, 0u);
    EXPECT_EQ(h.pic_output_flag, 1u);

    // a P slice on set 2 with one long-term picture from the SPS table and one coded
    Slice p = base;
    p.poc_lsb = 77;
    p.rps_idx = 2;
    p.num_lt_sps = 1;
    p.num_lt_pics = 1;
    p.lt_idx = {2};
    ASSERT_EQ(parse(1, p, &h), 0);
    EXPECT_EQ(h.slice_pic_order_cnt_lsb, 77u);
    EXPECT_EQ(h.short_term_ref_pic_set_idx, 2u);
    EXPECT_EQ(h.st_ref_pic_set.num_negative_pics, 2u);
    // Index 2 selects the entry {13, true}, so the used flag comes from the SPS table and not from
    // the slice.
    EXPECT_EQ(h.lt_idx_sps[0], 2u);
    EXPECT_EQ(h.used_by_curr_pic_lt_flag[0], 1u);
    EXPECT_EQ(h.poc_lsb_lt[1], 1u);
    EXPECT_EQ(h.num_ref_idx_l0_active, 2u);
    EXPECT_EQ(h.num_ref_idx_l1_active, 0u);  // not a B slice
    // 8 POC bits, the flag, 2 index bits, ue(1) ue(1), lt 0: 2+1, lt 1: 8+1+1
    EXPECT_EQ(h.poc_rps_bits, 8u + 1 + 2 + 3 + 3 + 3 + 10);

    // a B slice with its own set predicted from set 2 and overrides
    Slice b = base;
    b.type = 0;
    b.sps_rps = false;
    b.num_sets = 3;
    b.explicit_rps.inter = true;
    // The source is counted back from the end of the SPS sets: 3 - (0 + 1) = 2.
    b.explicit_rps.delta_idx_minus1 = 0;
    b.explicit_rps.abs_delta_minus1 = 0;
    b.explicit_rps.flags = {{true, true}, {true, true}, {true, true}};
    b.override_refs = true;
    b.l0_minus1 = 3;
    // 14 means 15 references, the most that is accepted; the refusals below use 15, which would
    // mean 16.
    b.l1_minus1 = 14;
    ASSERT_EQ(parse(1, b, &h), 0);
    // An index equal to the number of SPS sets marks a set carried by the slice itself.
    EXPECT_EQ(h.short_term_ref_pic_set_idx, 3u);
    EXPECT_EQ(h.st_ref_pic_set.num_negative_pics, 2u);
    EXPECT_EQ(h.st_ref_pic_set.num_positive_pics, 1u);
    EXPECT_EQ(h.num_ref_idx_l0_active, 4u);
    EXPECT_EQ(h.num_ref_idx_l1_active, 15u);
    // the scratch slot is left empty
    EXPECT_EQ(sps->st_ref_pic_set[3].num_negative_pics, 0u);

    struct Case {
        const char* name;
        uint32_t nal_type;
        void (*change)(Slice&);
        const char* text;
    } refusals[] = {
        {"set index beyond the SPS sets", 1, [](Slice& s) { s.rps_idx = 3; }, "short_term_ref_pic_set_idx:3"},
        {"lt_idx_sps beyond the SPS table", 1, [](Slice& s) { s.num_lt_sps = 1; s.lt_idx = {3}; }, "lt_idx_sps:3"},
        {"33 long-term pictures", 1, [](Slice& s) { s.num_lt_sps = 3; s.num_lt_pics = 30; }, "num_long_term_ref_pics"},
        {"16 list 0 references", 1,
         [](Slice& s) { s.override_refs = true; s.l0_minus1 = 15; }, "num_ref_idx_l0_active_minus1:15"},
        {"16 list 1 references", 1,
         [](Slice& s) { s.type = 0; s.override_refs = true; s.l1_minus1 = 15; }, "num_ref_idx_l1_active_minus1:15"},
        {"P slice in a CRA", 21, [](Slice&) {}, "slice_type"},
        {"slice type 3", 1, [](Slice& s) { s.type = 3; }, nullptr},
        {"another PPS id", 1, [](Slice& s) { s.pps_id = 1; }, "pic_param_set->pic_parameter_set_id:0"},
        {"predicted from beyond the sets", 1,
         [](Slice& s) {
             s.sps_rps = false;
             s.num_sets = 3;
             s.explicit_rps.inter = true;
             s.explicit_rps.delta_idx_minus1 = 3;
         },
         nullptr},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        // Starts from the accepted base slice, so the single change is the cause of the refusal.
        Slice s = base;
        c.change(s);
        EXPECT_EQ(parse(c.nal_type, s, &h), 1);
        if (c.text) { EXPECT_TRUE(logged(c.text)); }
    }

    // the PPS id of a slice is read without moving the stream
    NalStream n(21, slice(21, idr));
    // Preset to 99, since the expected id is 0 and an unwritten variable could pass for it.
    ZV_U32 id = 99;
    const ZV_U32 before = n.s.strm_buff_read_bits;
    // Type 21 is an IRAP unit, whose slice header has one more flag ahead of the PPS id; the last
    // argument is 1 for it.
    EXPECT_EQ(HevcCheckPpsId(&n.s, &id, 1), 0);
    EXPECT_EQ(id, 0u);
    // The bit position is unchanged, so the full slice header can be parsed afterwards from the
    // same stream.
    EXPECT_EQ(n.s.strm_buff_read_bits, before);
}

// Feeds eleven units through one storage. The result of each depends on those before it, so the
// steps cannot be reordered or run alone.
TEST_F(HevcSyntax, access_unit_boundaries) {
    struct Step {
        uint32_t type;
        bool first_slice;
        bool boundary;
        bool after_eos;
    };
    // first slice after init ends an AU even without its flag; later only first slices do;
    // parameter sets, delimiters and prefix SEI end one; EOS is remembered through a CRA
    const Step steps[] = {
        {1, false, true, false},  {1, false, false, false}, {1, true, true, false},
        {39, false, true, false}, {40, false, false, false}, {36, false, false, true},
        {21, true, true, true},   {32, false, true, true},  {1, true, true, false},
        {38, false, false, false}, {35, false, true, false},
    };
    for (const Step& s : steps) {
        BitWriter w;
        // The first payload bit of a slice is its first-slice flag; the 15 bits after it are
        // filler.
        w.flag(s.first_slice);
        w.u(15, 0x1234);
        NalStream n(s.type, w);
        // Neither 0 nor 1, so a result that was not written fails the comparison.
        ZV_U32 b = 9;
        ASSERT_EQ(HevcCheckAccessUnitBoundary(&n.s, &n.nal, &st, &b), 0);
        EXPECT_EQ(b, s.boundary ? 1u : 0u) << "type " << s.type;
        // Type 36, the end of sequence, sets the flag; it survives the CRA (21) and the VPS (32)
        // and is cleared by the next ordinary slice.
        EXPECT_EQ(st.after_eos, s.after_eos ? 1u : 0u) << "type " << s.type;
    }
    // The last two units were of types 38 and 35, yet the slice before them is still the one
    // remembered.
    EXPECT_EQ(st.prev_nal_unit.nal_unit_type, 1u);
}

TEST_F(HevcSyntax, vui_fields_and_defaults) {
    ZV_S32 rc;
    Sps plain;
    plain.vui = true;
    // 255 is the extended aspect ratio, the one value that is followed by an explicit width and
    // height.
    plain.aspect_idc = 255;
    plain.sar_w = 4;
    plain.sar_h = 3;
    auto s = parse_sps(plain, &rc);
    ASSERT_EQ(rc, 0);
    const HevcVuiParameters& v = s->vui_parameters;
    EXPECT_EQ(v.aspect_ratio_idc, 255u);
    EXPECT_EQ(v.sar_width, 4u);
    EXPECT_EQ(v.sar_height, 3u);
    // With no colour description in the stream the fields read 2, which the standard defines as
    // unspecified; 5 plays that part for video_format.
    EXPECT_EQ(v.colour_primaries, 2u);
    EXPECT_EQ(v.transfer_characteristics, 2u);
    EXPECT_EQ(v.matrix_coeffs, 2u);
    EXPECT_EQ(v.video_format, 5u);

    Sps col = plain;
    col.colour = true;
    col.primaries = 9;
    col.transfer = 16;
    col.matrix = 9;
    col.hrd = true;
    s = parse_sps(col, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(s->vui_parameters.colour_primaries, 9u);
    EXPECT_EQ(s->vui_parameters.transfer_characteristics, 16u);
    EXPECT_EQ(s->vui_parameters.video_full_range_flag, 1u);
    EXPECT_EQ(s->vui_parameters.vui_time_scale, 60000u);
    const HevcHrdParameters& h = s->vui_parameters.hrd_parameters;
    EXPECT_EQ(h.nal_hrd_parameters_present_flag, 1u);
    EXPECT_EQ(h.au_cpb_removal_delay_length, 16u);
    // The coded value, without the scale applied; the HRD test turns 1000 into 64000 bit/s.
    EXPECT_EQ(h.sub_hrd[0].bit_rate_value[0], 1000u);
    EXPECT_EQ(h.sub_hrd[0].cpb_size_value[0], 100000u);
}

// Adds two stored SPSs, id 0 with plain HRD timing and id 1 with sub-picture timing too, and a
// pool holding one SEI record. Timing messages pick their SPS by id, so both layouts can be tested
// with one fixture.
class HevcSei : public HevcSyntax {
protected:
    void SetUp() override {
        // Runs first, because it installs the heap and clears the storage that the lines below
        // fill.
        HevcSyntax::SetUp();
        Sps p;
        p.vui = true;
        p.hrd = true;
        p.frame_field = true;
        ZV_S32 rc;
        auto s = parse_sps(p, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(HevcStoreSeqParamSet(&st, s.get()), 0);
        Sps sub = p;
        sub.id = 1;
        sub.sub_pic = true;
        s = parse_sps(sub, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(HevcStoreSeqParamSet(&st, s.get()), 0);
        ASSERT_EQ(HevcAllocateSEIParameters(pool, &cur, &count, 0), 0);
    }
    void TearDown() override {
        // The records are released before the base class takes the heap hooks away.
        HevcFreeSEIParameters(pool, &count);
        HevcSyntax::TearDown();
    }
    // SEI messages, each (type, payload bits), into one SEI NAL unit
    static BitWriter sei(const std::vector<std::pair<uint32_t, BitWriter>>& msgs) {
        BitWriter w;
        for (auto& m : msgs) {
            w.u(8, m.first);
            const auto bytes = m.second.bytes();
            // Sizes are coded as bytes of 255 followed by the remainder: 300 becomes 255, 45, and
            // exactly 255 becomes 255, 0.
            size_t n = bytes.size();
            while (n >= 255) w.u(8, 255), n -= 255;
            w.u(8, n);
            for (uint8_t b : bytes) w.u(8, b);
        }
        w.trailing();
        return w;
    }
    // Passes the whole SPS table, because the message itself says which SPS applies. It decodes
    // into cur, so stored user data builds up over successive calls.
    ZV_S32 decode(const BitWriter& w) {
        NalStream n(39, w);
        return HevcDecodeSEIParameters(&n.s, 0, cur, st.sps);
    }
    // Consecutive byte values make any position predictable: byte i is first + i.
    static BitWriter bytes_payload(size_t n, uint8_t first = 0x11) {
        BitWriter w;
        for (size_t i = 0; i < n; ++i) w.u(8, static_cast<uint8_t>(first + i));
        return w;
    }
    HevcSeiParameters* pool[HEVC_MAX_SEI_RECORDS] = {};
    HevcSeiParameters* cur = nullptr;
    ZV_U32 count = 0;
};

// The bit widths written here must match the HRD fields of the stored SPS, 16 bits for removal
// delays and 24 for initial delays; otherwise the parser would read across field borders.
TEST_F(HevcSei, timing_messages_set_their_flags) {
    BitWriter bp;
    // Selects SPS 0, which has no sub-picture timing, so the shorter form of the message follows.
    bp.ue(0);
    bp.flag(false);  // irap cpb params
    bp.flag(false);
    bp.u(16, 0);
    bp.u(24, 45000);  // initial delay, below 90000 x 100
    bp.u(24, 0);
    bp.align_zero();
    BitWriter pt;
    pt.u(4, 1);  // pic_struct
    pt.u(2, 0);
    pt.flag(false);
    // Coded minus one, so 5 is read back as 6.
    pt.u(16, 5);  // au_cpb_removal_delay_minus1
    pt.u(16, 2);
    pt.align_zero();
    ASSERT_EQ(decode(sei({{0, bp}, {1, pt}})), 0);
    EXPECT_EQ(cur->buffering_period_present, 1u);
    EXPECT_EQ(cur->pic_timing_present, 1u);
    EXPECT_EQ(cur->nal_initial_cpb_removal_delay[0], 45000u);
    EXPECT_EQ(cur->au_cpb_removal_delay, 6u);
    EXPECT_EQ(cur->pic_dpb_output_delay, 2u);
    EXPECT_EQ(cur->pic_struct, 1u);

    // an initial delay above 90000 x (cpb size / bit rate) fails that payload only
    BitWriter bad = bp;
    BitWriter big;
    // The limit is 90000 * (100000 / 1000) = 9000000, and 9000001 is one above it.
    big.ue(0), big.flag(false), big.flag(false), big.u(16, 0), big.u(24, 9000001), big.u(24, 0), big.align_zero();
    ASSERT_EQ(decode(sei({{0, big}, {1, pt}})), 0);
    // It was 1 after the call before, so the presence flags are cleared for each decode. The
    // timing message behind the failed one is still read, as the payload size says where it
    // starts.
    EXPECT_EQ(cur->buffering_period_present, 0u);
    EXPECT_EQ(cur->pic_timing_present, 1u);
    EXPECT_TRUE(logged("SEI : buf_param(type = 0) decode failed"));

    // decoding units: 600 fit the record, 601 are refused
    for (uint32_t units : {600u, 601u}) {
        BitWriter bp1;
        // Selects SPS 1. With sub-picture timing the flag for alternative parameters is not sent,
        // and a second pair of delay and offset always follows, hence four 24-bit values.
        bp1.ue(1);
        bp1.flag(false);
        bp1.u(16, 0);
        bp1.u(24, 45000), bp1.u(24, 0), bp1.u(24, 45000), bp1.u(24, 0);
        bp1.align_zero();
        BitWriter du;
        du.u(4, 0), du.u(2, 0), du.flag(false);
        du.u(16, 0), du.u(16, 0);
        du.u(8, 0);  // du output delay
        du.ue(units - 1);
        // One removal delay shared by the units, so each unit adds a single ue(0) bit and no delay
        // of its own.
        du.flag(true);
        du.u(8, 3);
        for (uint32_t i = 0; i < units; ++i) du.ue(0);
        du.align_zero();
        ASSERT_EQ(decode(sei({{0, bp1}, {1, du}})), 0);
        // The message with 601 units fails alone: the call still returns 0 and just the presence
        // flag tells.
        EXPECT_EQ(cur->pic_timing_present, units == 600 ? 1u : 0u) << units;
        if (units == 600) { EXPECT_EQ(cur->num_decoding_units, 600u); }
    }
}

TEST_F(HevcSei, user_data_display_and_light_messages) {
    BitWriter reg;
    reg.u(8, 0xB5);
    for (int i = 0; i < 5; ++i) reg.u(8, 0xA0 + i);
    // The first 16 bytes are the UUID, so 15 is too short, 16 leaves an empty payload and 20
    // leaves four bytes.
    BitWriter unreg16 = bytes_payload(16), unreg15 = bytes_payload(15), unreg20 = bytes_payload(20, 0x40);
    ASSERT_EQ(decode(sei({{4, reg}, {5, unreg20}})), 0);
    EXPECT_EQ(cur->user_data_registered_present, 1u);
    EXPECT_EQ(cur->itu_t_t35_country_code[0], 0xB5);
    EXPECT_EQ(cur->reg_payload_size[0], 5u);
    EXPECT_EQ(cur->reg_data[4], 0xA4);
    EXPECT_EQ(cur->user_data_unregistered_present, 1u);
    // The last UUID byte is 0x40 + 15 = 0x4F.
    EXPECT_EQ(cur->uuid_iso_iec_11578[0][15], 0x4F);
    EXPECT_EQ(cur->unreg_payload_size[0], 4u);
    ASSERT_EQ(decode(sei({{5, unreg15}})), 0);
    EXPECT_EQ(cur->user_data_unregistered_present, 0u);
    ASSERT_EQ(decode(sei({{5, unreg16}})), 0);
    EXPECT_EQ(cur->user_data_unregistered_present, 1u);
    // Slot 0 went to the 20-byte message and the short one took none, so this one sits in slot 1
    // with no data.
    EXPECT_EQ(cur->unreg_payload_size[1], 0u);

    // the 65th registered message reuses slot 0 and appends its bytes
    for (int i = 1; i < 64; ++i) ASSERT_EQ(decode(sei({{4, reg}})), 0);
    // One message at the start and 63 in the loop fill the 64 slots, so the index is back at 0.
    EXPECT_EQ(cur->reg_ring_index, 0u);
    BitWriter reg2;
    reg2.u(8, 0x26), reg2.u(8, 0x77), reg2.u(8, 0x78);
    ASSERT_EQ(decode(sei({{4, reg2}})), 0);
    EXPECT_EQ(cur->itu_t_t35_country_code[0], 0x26);
    // On reuse the slot's size grows, 5 + 2 = 7, while the country code is replaced. The bytes
    // themselves go to the end of the shared data, at 64 * 5 = 320.
    EXPECT_EQ(cur->reg_payload_size[0], 7u);
    EXPECT_EQ(cur->reg_data_used, 64u * 5 + 2);
    EXPECT_EQ(cur->reg_data[cur->reg_data_used - 1], 0x78);

    // Builds a mastering display message of 24 bytes: three primaries as six 16-bit values, the
    // white point and two 32-bit luminances. Just the white point's x varies.
    auto mastering = [](uint32_t white_x) {
        BitWriter w;
        for (int i = 0; i < 6; ++i) w.u(16, 10000 + i);
        w.u(16, white_x);
        w.u(16, 16450);
        w.u(32, 10000000);
        w.u(32, 50);
        return w;
    };
    BitWriter light;
    light.u(16, 1000), light.u(16, 400);
    ASSERT_EQ(decode(sei({{137, mastering(15635)}, {144, light}})), 0);
    EXPECT_EQ(cur->mastering_display_present, 1u);
    EXPECT_EQ(cur->white_point_x, 15635u);
    EXPECT_EQ(cur->max_content_light_level, 1000u);
    // 50001 is one above the highest chromaticity value, 50000.
    ASSERT_EQ(decode(sei({{137, mastering(50001)}})), 0);
    EXPECT_EQ(cur->mastering_display_present, 0u);
    EXPECT_TRUE(logged("SEI : masterdis_param(type = 137) decode failed"));

    // a payload that claims more bytes than the unit holds ends the SEI
    BitWriter cut;
    // Claims 200 bytes with 20 present. The next message cannot be located after that, so the
    // whole call returns -1, unlike a payload that merely fails its own checks.
    cut.u(8, 5), cut.u(8, 200);
    for (int i = 0; i < 20; ++i) cut.u(8, i + 1);
    cut.trailing();
    EXPECT_EQ(decode(cut), -1);
}

// Covers the life of a record, from reuse for the same picture through the growth limits to a
// reset, and then the separate path that copies raw messages to a caller's buffer.
TEST_F(HevcSei, record_pool_and_raw_extraction) {
    // the current record stays for its picture; a free one is taken for the next
    cur->pic_id = 1;
    HevcSeiParameters* first = cur;
    EXPECT_EQ(HevcPrepareCurrentSEIParameters(pool, &cur, count, 1), 0);
    EXPECT_EQ(cur, first);
    first->sei_status = SEI_USED;
    // The pool's one record is in use and picture 2 is not its picture, so the caller is told to
    // allocate another.
    EXPECT_EQ(HevcPrepareCurrentSEIParameters(pool, &cur, count, 2), 1);
    // up to 17 records always; beyond that only while below the caller's buffer count; never beyond 102
    while (count < HEVC_SEI_POOL_FREE_LIMIT) ASSERT_EQ(HevcAllocateSEIParameters(pool, &cur, &count, 0), 0);
    // The pool holds 17 and the caller's count is 17, which is not below it, so the request is
    // refused.
    EXPECT_EQ(HevcAllocateSEIParameters(pool, &cur, &count, 17), 1);
    while (count < HEVC_MAX_SEI_RECORDS) ASSERT_EQ(HevcAllocateSEIParameters(pool, &cur, &count, 500), 0);
    EXPECT_EQ(HevcAllocateSEIParameters(pool, &cur, &count, 500), 1);
    EXPECT_EQ(count, static_cast<ZV_U32>(HEVC_MAX_SEI_RECORDS));
    EXPECT_EQ(pool[101]->sei_param_num, 101u);

    // a reset keeps the status, index and user-data buffers, emptied
    ASSERT_EQ(decode(sei({{5, bytes_payload(30)}})), 0);
    // cur is the last record allocated, number 101. Its buffer address is kept to prove that a
    // reset does not allocate anew.
    ZV_U8* data = cur->unreg_data;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(HevcResetSEIParameters(cur, 0, 7), 0);
    EXPECT_EQ(cur->unreg_data, data);
    EXPECT_EQ(cur->unreg_data_used, 0u);
    EXPECT_EQ(cur->user_data_unregistered_present, 0u);
    EXPECT_EQ(cur->sei_param_num, 101u);
    EXPECT_EQ(cur->pic_id, 7u);

    // raw extraction: two selected messages, headers one after the other
    std::vector<uint8_t> buf(64, 0);
    HevcSeiStreamBuffer out{};
    // One bit per payload type; word 0 covers types 0 to 31.
    out.type_mask[0] = (1u << 4) | (1u << 5);
    out.data = buf.data();
    out.capacity = static_cast<ZV_U32>(buf.size());
    // Byte 0 is reserved for the number of messages, so writing starts at offset 1.
    out.used = 1;
    {
        NalStream n(39, sei({{4, bytes_payload(3, 0x61)}, {5, bytes_payload(17, 0x30)}}));
        EXPECT_EQ(HevcGetSEIStreamDatas(&n.s, &out), 0);
    }
    EXPECT_EQ(buf[0], 2);
    // The header is four bytes: the type, the size, a zero here, and a mark that is 1 when the
    // payload follows.
    const uint8_t head1[] = {4, 3, 0, 1, 0x61, 0x62, 0x63};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(buf[1 + i], head1[i]) << i;
    EXPECT_EQ(buf[8], 5);
    EXPECT_EQ(buf[9], 17);
    EXPECT_EQ(buf[11], 1);
    EXPECT_EQ(buf[12], 0x30);
    // 1 + 7 + 4 + 17 = 29, the offset at which the next header will be written.
    EXPECT_EQ(out.used, 1u + 7 + 4 + 17);
    // a payload larger than the room left: a header without the bytes
    out.capacity = out.used + 4 + 2;
    {
        NalStream n(39, sei({{4, bytes_payload(3, 0x61)}}));
        EXPECT_EQ(HevcGetSEIStreamDatas(&n.s, &out), 0);
    }
    // The message is counted although its three bytes did not fit into the two left. The mark at
    // offset 32 is 0, and used grows by the header alone.
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[29 + 3], 0);
    EXPECT_EQ(out.used, 29u + 4);
    // a message type outside the mask ends the extraction
    {
        NalStream n(39, sei({{6, bytes_payload(3)}}));
        EXPECT_EQ(HevcGetSEIStreamDatas(&n.s, &out), 1);
    }
}

// Each expected size is spelled out as a product, and p is changed step by step, so an option set
// earlier stays in force until geo() is called again.
TEST(HevcSizes, buffer_sizes_of_a_geometry) {
    auto geo = [](ZV_U32 w, ZV_U32 h, ZV_U32 depth) {
        HevcSizeParams p{};
        p.width = w;
        p.height = h;
        p.bit_depth_luma = p.bit_depth_chroma = depth;
        p.log2_ctb_size = 6;
        p.align_log2 = 4;
        return p;
    };
    // 8-bit 4:2:0: the tiled luma is the picture, chroma half of it, 32 bytes, 256 per 64x64 block
    HevcSizeParams p = geo(1920, 1080, 8);
    HevcTableSizes t{};
    HevcCompressTableSizes(&p, &t);
    EXPECT_EQ(t.luma, 1920u * 1080);
    EXPECT_EQ(t.chroma, 1920u * 1080 / 2);
    EXPECT_EQ(t.luma_table, 0u);
    EXPECT_EQ(HevcDmvSize(&p), 30u * 17 * 256);
    EXPECT_EQ(HevcPictureBufferSize(&p), 1920u * 1080 * 3 / 2 + 32 + 30 * 17 * 256);
    p.qp_table = 1;  // 30 CTBs of 16 entries a row, rounded to 64, 17 rows
    // A row takes 30 * 16 = 480 bytes, raised to 512, the next multiple of 64.
    EXPECT_EQ(HevcQpTableSize(&p), 512u * 17);
    EXPECT_EQ(HevcPictureBufferSize(&p), 1920u * 1080 * 3 / 2 + 32 + 30 * 17 * 256 + 512 * 17);
    p.pp_enabled = 1;  // the QP table travels with the post-processed output then
    EXPECT_EQ(HevcPictureBufferSize(&p), 1920u * 1080 * 3 / 2 + 32 + 30 * 17 * 256);
    p.i_frame_only = 1;
    HevcCompressTableSizes(&p, &t);
    EXPECT_EQ(t.luma, 0u);
    EXPECT_EQ(HevcPictureBufferSize(&p), 32u);  // no pixels and no motion vectors kept
    // compression tables: 135 rows of 240 and 135 rows of 128
    p = geo(1920, 1080, 8);
    p.compress_tables = 1;
    HevcCompressTableSizes(&p, &t);
    // 1920 / 8 = 240 and 1080 / 8 = 135, one byte per 8x8 block. For chroma 1920 / 16 = 120 is
    // raised to 128.
    EXPECT_EQ(t.luma_table, 135u * 240);
    EXPECT_EQ(t.chroma_table, 135u * 128);
    EXPECT_EQ(HevcPictureBufferSize(&p), 1920u * 1080 * 3 / 2 + 32 + 30 * 17 * 256 + 135 * 240 + 135 * 128);
    p.mono_chrome = 1;
    HevcCompressTableSizes(&p, &t);
    EXPECT_EQ(t.chroma, 0u);
    EXPECT_EQ(t.chroma_table, 0u);
    // 10-bit samples in the tiles; raster lines by the output depth
    p = geo(1920, 1080, 10);
    HevcCompressTableSizes(&p, &t);
    // Ten-bit samples are packed: 1920 * 10 / 8 = 2400 bytes a line.
    EXPECT_EQ(t.luma, 2400u * 1080);
    EXPECT_EQ(HevcRasterFrameSize(&p), 2400u * 1080 * 3 / 2);
    p.out_16bit = 1;
    EXPECT_EQ(HevcRasterFrameSize(&p), 3840u * 1080 * 3 / 2);
    p.out_8bit = 1;
    // out_16bit is still set, so this also shows that 8-bit output takes precedence.
    EXPECT_EQ(HevcRasterFrameSize(&p), 1920u * 1080 * 3 / 2);
    HevcSizeParams odd = geo(1000, 100, 8);
    odd.align_log2 = 8;  // 256-byte lines
    // 1000 is raised to the next multiple of 1 << 8, 1024.
    EXPECT_EQ(HevcRasterFrameSize(&odd), 1024u * 100 * 3 / 2);
    // a geometry beyond 32 bits is a failure, not a small size
    HevcSizeParams huge = geo(0xFFFF, 0xFFFF, 10);
    EXPECT_EQ(HevcPictureBufferSize(&huge), 0xFFFFFFFFu);
    // buffer counts
    struct Count {
        HevcCountParams c;
        ZV_U32 refs, total;
    } counts[] = {
        {{0, 0, 4, 0, 0}, 5, 7},
        {{9, 1, 4, 1, 0}, 9, 12},
        {{0, 0, 4, 3, 1}, 1, 1},
        {{0, 0, 15, 200, 0}, 16, 102},
    };
    // In the last row a request for 200 more buffers is cut to the limit of 102, while the
    // reference count stays 16.
    for (const Count& c : counts) {
        EXPECT_EQ(HevcReferenceCount(&c.c), c.refs);
        EXPECT_EQ(HevcTotalBuffers(&c.c), c.total);
    }
}

// Runs units through one HRD state. Removal and arrival times build on the units before, so the
// calls must stay in this order until the state is initialised again.
TEST(HevcHrd, removal_and_output_times) {
    auto sps = std::make_unique<HevcSeqParamSet>();
    sps->vui_parameters_present_flag = 1;
    HevcVuiParameters& vui = sps->vui_parameters;
    vui.vui_num_units_in_tick = 1;
    vui.vui_time_scale = 50;  // tick 20 ms
    vui.vui_hrd_parameters_present_flag = 1;
    HevcHrdParameters& h = vui.hrd_parameters;
    h.nal_hrd_parameters_present_flag = 1;
    h.au_cpb_removal_delay_length = 16;
    h.sub_hrd[0].bit_rate_value[0] = 1000;  // 64000 bit/s
    auto sei = std::make_unique<HevcSeiParameters>();
    // Counted on a 90 kHz clock: 45000 / 90000 = 0.5 s.
    sei->nal_initial_cpb_removal_delay[0] = 45000;  // 0.5 s
    sei->pic_dpb_output_delay = 2;
    HevcHrdState hrd;
    // Sets the varying inputs in the shared SEI record and the state, then computes; the other SEI
    // fields keep their last values.
    auto unit = [&](ZV_U32 type, ZV_U32 delay, ZV_U32 bytes) {
        sei->au_cpb_removal_delay = delay;
        hrd.hrd_au_bytes = bytes;
        const HevcNalUnit nal{type, 0};
        return HevcComputeHrdTimes(&hrd, sps.get(), sei.get(), &nal);
    };
    // a buffering period at the first unit: removal at the initial delay, then by ticks from the IRAP unit
    HevcInitHrdState(&hrd);
    // Set by hand after the initialisation so that the first unit starts from its initial delay;
    // the second run below leaves it out and counts from zero.
    hrd.vui_ok = 1;
    ASSERT_EQ(unit(19, 1, 1000), 0);
    EXPECT_DOUBLE_EQ(hrd.current_time, 0.5);
    // Removal at 0.5 plus two ticks of 20 ms.
    EXPECT_DOUBLE_EQ(hrd.output_time, 0.54);
    // 1000 bytes are 8000 bits, which take 0.125 s at 64000 bit/s.
    EXPECT_DOUBLE_EQ(hrd.prev_final_arrival, 0.125);
    ASSERT_EQ(unit(1, 2, 1000), 0);
    // 0.5 + 2 * 0.02, counted from the IRAP unit's removal time.
    EXPECT_DOUBLE_EQ(hrd.current_time, 0.54);
    EXPECT_DOUBLE_EQ(hrd.output_time, 0.58);
    EXPECT_DOUBLE_EQ(hrd.prev_final_arrival, 0.25);
    // low delay: a unit that arrives late is removed at the next whole tick after its arrival
    h.low_delay_hrd_flag[0] = 1;
    ASSERT_EQ(unit(1, 3, 40000), 0);  // 5 s of bits
    // The bits end at 0.25 + 5 = 5.25 s, while the nominal removal is 0.5 + 3 * 0.02 = 0.56. The
    // gap of 4.69 s is 234.5 ticks, rounded up to 235, and 0.56 + 4.7 = 5.26.
    EXPECT_NEAR(hrd.current_time, 5.26, 1e-9);
    h.low_delay_hrd_flag[0] = 0;

    // without a new buffering period: a coded delay below the last one wraps
    HevcInitHrdState(&hrd);
    ASSERT_EQ(unit(19, 5, 100), 0);
    EXPECT_NEAR(hrd.current_time, 0.1, 1e-12);
    ASSERT_EQ(unit(1, 3, 100), 0);
    // The delay has 16 bits, so 3 after 5 is taken as 65536 + 3 ticks, added to the IRAP unit's
    // 0.1 s.
    EXPECT_NEAR(hrd.current_time, (65536.0 + 3) * 0.02 + 0.1, 1e-6);
    // a discardable unit leaves the reference for the next wrap alone
    ASSERT_EQ(unit(0, 1, 100), 0);
    ASSERT_EQ(unit(1, 4, 100), 0);  // 4 is above the last non-discardable delay 3: no new wrap
    EXPECT_NEAR(hrd.current_time, (65536.0 + 4) * 0.02 + 0.1, 1e-6);

    // no timing
    sei->pic_dpb_output_delay = 0;
    // With both delays at 0 there is nothing to compute from, which is reported as 1.
    EXPECT_EQ(unit(1, 0, 100), 1);
    sei->pic_dpb_output_delay = 2;
    // The tick is units divided by time scale, so a scale of 0 has to be refused before the
    // division.
    vui.vui_time_scale = 0;
    EXPECT_EQ(unit(1, 2, 100), 1);
    EXPECT_EQ(HevcComputeHrdTimes(&hrd, nullptr, sei.get(), nullptr), 1);
}

}  // namespace
