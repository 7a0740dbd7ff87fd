// H.264 hardware set-up on a hand-built DPB: the VLC picture registers with the reference flags,
// picture numbers and POC table; the reference list registers and list 1 of B pictures; the
// substitution of missing and damaged references; the table buffer and its allocation rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "h264_asic.h"
#include "h264_decoder.h"
#include "h264_features.h"
#include "vdec_log.h"

namespace {

// Log lines collected by tap() and searched by logged(); both take the mutex, so a line logged
// from another thread cannot collide with a search. SetUp empties the list, which limits a search
// to the lines of the current test or case.
std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}
// Substring search over the lines collected so far. An earlier line with the same text satisfies
// it too, so a test that needs the text from one particular call must clear g_lines before that
// call.
bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mtx);
    for (const auto& s : g_lines)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

// Loads four bytes in the host's byte order, without a swap, so expected constants are the 32-bit
// words as the code stored them. memcpy keeps the read valid at any alignment.
ZV_U32 be32(const ZV_U8* p) {
    ZV_U32 w;
    std::memcpy(&w, p, 4);
    return w;
}

// Hand-built decoder state in which each reference slot, DPB entry and buffer descriptor of the
// same index belong together. A test changes a few fields, calls one set-up function and then
// reads the registers, the context or the table buffer. The context points into the fixture's
// other members, so these must outlive each call that uses it.
class H264Asic : public ::testing::Test {
public:
    // Held by pointer so that the case loops can replace it with a fresh one. After a reset,
    // d.pic.dpb still names the old object until SetUp runs again.
    std::unique_ptr<H264Dpb> dpb{new H264Dpb()};
    DwlLinearBuf bufs[H264_DPB_ENTRIES]{};
    H264SeqParamSet sps{};
    H264PicParamSet pps{};
    H264SliceHeader sh{};
    ZV_U32 regs[H264_REG_WORDS]{};
    // Ordinary memory that starts zeroed and serves as core 0's table buffer; a value other than 0
    // in it was therefore written by the code under test.
    std::vector<ZV_U8> table = std::vector<ZV_U8>(H264_TABLE_BYTES);
    H264AsicCtx d{};

    void SetUp() override {
        ZV_VdecLogSetTap(tap);
        // The product ID sits in the upper half of register word 0. A test that clears the
        // registers has to do so before SetUp, or this word is lost.
        regs[0] = ZV_VDEC_PRODUCT_ID << 16;
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        for (ZV_U32 i = 0; i < H264_DPB_ENTRIES; ++i) {
            // One address per entry, 0x100000 apart: entry 3 is at 0x10300000. The two low bits
            // are 0, which lets a test see the flag bits the set-up adds to an address.
            bufs[i].bus_address = 0x10000000ull + 0x100000ull * i;
            // The descriptor's own address serves as a distinct non-null pointer. No pixel memory
            // lies behind it, so the code under test may compare these pointers but not read
            // pictures through them.
            bufs[i].virtual_address = &bufs[i];
            dpb->buffer[i].data = &bufs[i];
            dpb->buffer[i].status[0] = dpb->buffer[i].status[1] = EMPTY;
        }
        // Four entries, so reference slots 4 and up lie above the DPB. The 99 macroblocks reappear
        // as the error count of a picture that is concealed whole, and max_frame_num 16 is the
        // modulus for wrapped frame numbers.
        dpb->dpb_size = 4;
        dpb->max_frame_num = 16;
        dpb->pic_size_in_mbs = 99;
        sps.max_frame_num = 16;
        sps.num_ref_frames = 4;
        sps.bit_depth_luma = 8;
        pps.pic_init_qp = 26;
        pps.num_ref_idx_l0_active = 3;
        pps.entropy_coding_mode_flag = 1;
        // Any value but 1 would avoid the baseline-restricted paths that the table buffer tests
        // select with 1.
        d.h264_profile_support = 3;
        d.regs = regs;
        d.sps = &sps;
        d.pps = &pps;
        d.pic.dpb = dpb.get();
        d.pic.slice = &sh;
        d.pic.pic_struct = H264_FRAME;
        d.asic_buff.tbl[0].virtual_address = table.data();
        d.asic_buff.tbl[0].size = H264_TABLE_BYTES;
        // Slot i starts with the address of buffer i. A slot that holds another buffer's address
        // after a call has been substituted, and the address tells by which entry.
        for (ZV_U32 i = 0; i < H264_REF_SLOTS; ++i) {
            d.asic_buff.ref_pic_list[i] = bufs[i].bus_address;
            d.asic_buff.ref_dmv_list[i] = 0x20000000ull + 0x1000ull * i;
        }
    }
    // The case loops also call this directly, before they rebuild the fixture, so it has to work
    // more than once per test.
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }

    // Gives both fields of entry i the same status. A short-term entry is identified by frame_num
    // and a long-term one by pic_num, so the two can differ to show which was used. The entry's
    // data pointer and error count stay as they are.
    void frame(ZV_U32 i, ZV_U32 st, ZV_S32 top, ZV_S32 bottom, ZV_S32 pic_num = 0, ZV_U32 frame_num = 0) {
        H264DpbPicture& p = dpb->buffer[i];
        p.status[0] = p.status[1] = st;
        p.pic_order_cnt[0] = top;
        p.pic_order_cnt[1] = bottom;
        p.pic_num = pic_num;
        p.frame_num = frame_num;
    }
    ZV_U32 reg(ZV_U32 id) const { return GetDecRegister(regs, id); }
    // A value as the register format keeps it: cut to the field's width, 0 for an absent field.
    static ZV_U32 fit(ZV_U32 id, ZV_U32 v) {
        const RegFieldDesc& f = hw_dec_reg_spec[id];
        return f.word ? v & reg_mask[f.width_index] : 0;
    }
    // Signed 32-bit values: entry i has its top POC at index 2 * i and its bottom POC at 2 * i +
    // 1, and the current picture starts at index 32.
    const ZV_S32* poc_table() const { return reinterpret_cast<const ZV_S32*>(table.data() + H264_POC_TABLE_OFFSET); }
};

TEST_F(H264Asic, vlc_registers_of_a_frame_picture) {
    frame(0, SHORT_TERM, 8, 9, 3, 3);
    frame(1, LONG_TERM, 2, 3, 1, 7);
    frame(2, UNUSED, 4, 5, 0, 2);  // waits for display only
    frame(3, SHORT_TERM, 12, 13, 5, 5);
    // Top 10 and bottom 11 are the values the distances to the reference fields are measured from.
    d.pic.poc[0] = 10;
    d.pic.poc[1] = 11;
    d.pic.nal_unit_type = 1;
    d.active_pps_id = 7;
    // The POC table is written because of this flag; with both it and error concealment off, the
    // table would stay zero.
    d.asic_buff.dmv_enable = 1;
    sh.frame_num = 6;
    sh.idr_pic_id = 3;
    sh.poc_length = 9;
    sh.dec_ref_pic_marking_length = 2;
    H264SetupVlcRegs(&d);

    EXPECT_EQ(reg(347), fit(347, 26u));
    EXPECT_EQ(reg(258), fit(258, 3u));
    EXPECT_EQ(reg(77), fit(77, 4u));
    EXPECT_EQ(reg(167), fit(167, 4u));
    // The inputs differ so that swapped fields show up: frame_num 6 here, marking length 2, PPS id
    // 7 and POC length 9 below.
    EXPECT_EQ(reg(168), fit(168, 6u));
    EXPECT_EQ(reg(229), fit(229, 2u));
    EXPECT_EQ(reg(231), fit(231, 0u));
    EXPECT_EQ(reg(232), fit(232, 3u));
    EXPECT_EQ(reg(256), fit(256, 7u));
    EXPECT_EQ(reg(260), fit(260, 9u));
    // entry 0 takes bit 15, then everything moves to the upper half
    EXPECT_EQ(reg(805), fit(805, (1u << 14)) << 16);
    // Entries 0, 1 and 3 give bits 15, 14 and 12, after the shift 31, 30 and 28. Entry 2 is no
    // longer a reference, so its bit 13 stays clear although its picture still waits for display.
    const ZV_U32 valid = ((1u << 15) | (1u << 14) | (1u << 12)) << 16;
    EXPECT_EQ(reg(816), fit(816, valid));
    // The same mask stays in the context, where H264SetRefListRegs later looks for a usable
    // substitute reference.
    EXPECT_EQ(d.ref_valid_mask, valid);
    // picture numbers: frame_num of short-term entries, the long-term index of long-term ones
    EXPECT_EQ(reg(667), fit(667, 3u));
    // Entry 1 has frame_num 7 and long-term index 1; the 1 shows that the index was taken.
    EXPECT_EQ(reg(666), fit(666, 1u));
    EXPECT_EQ(reg(686), fit(686, 5u));
    // bit 0 of a reference address: its top field is nearer the current POC (10)
    EXPECT_EQ(d.asic_buff.ref_pic_list[0] & 3, 0u);  // |8-10| < |9-10| is false
    EXPECT_EQ(d.asic_buff.ref_pic_list[3] & 3, 1u);  // |12-10| < |13-10|
    // the POC table: entries of the DPB, then the current POC
    EXPECT_EQ(reg(58), fit(58, 1u));
    EXPECT_EQ(reg(159), fit(159, 1u));
    EXPECT_EQ(poc_table()[0], 8);
    // Index 7 is 2 * 3 + 1, the bottom POC of entry 3.
    EXPECT_EQ(poc_table()[7], 13);
    EXPECT_EQ(poc_table()[32], 10);
    EXPECT_EQ(poc_table()[33], 0);
}

// Each case starts from a rebuilt fixture, changes it through set, runs H264SetupVlcRegs once and
// inspects the result through check. The lambdas take the fixture as a parameter, so the case
// table holds no state of its own.
TEST_F(H264Asic, vlc_register_variants) {
    struct Case {
        const char* name;
        std::function<void(H264Asic&)> set;
        std::function<void(H264Asic&)> check;
    };
    const std::vector<Case> cases = {
        {"10-bit luma keeps a negative initial QP above its floor",
         [](H264Asic& t) {
             // Each luma bit above 8 lowers the QP limit by 6, so 10 bits allow down to -12. The
             // -20 is raised to -12, and the seven-bit field holds that as 128 - 12 = 116.
             t.sps.bit_depth_luma = 10;
             t.pps.pic_init_qp = static_cast<ZV_U32>(-20);
             t.d.high10_mode = 1;
             t.d.ec_enable = 1;
             t.sh.idr_pic_id = 5;
             t.d.pic.nal_unit_type = 5;
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.reg(347), t.fit(347, static_cast<ZV_U32>(-12) & 0x7F));
             EXPECT_EQ(t.reg(333), t.fit(333, 5u));
             EXPECT_EQ(t.reg(231), t.fit(231, 1u));
             EXPECT_EQ(t.reg(1375), t.fit(1375, 1u));
         }},
        {"an MVC IDR slice (type 20 without non_idr_flag) is an IDR picture",
         [](H264Asic& t) { t.d.pic.nal_unit_type = 20; }, [](H264Asic& t) { EXPECT_EQ(t.reg(231), t.fit(231, 1u)); }},
        {"frame_num mask clears bits and shifts the short-term numbers",
         [](H264Asic& t) {
             // With mask 8 the current frame_num 9 becomes 9 & ~8 = 1. The reference's 2 becomes 2
             // - 8 = -6, which wraps by max_frame_num 16 to 10.
             t.d.pic.frame_num_mask = 8;
             t.sh.frame_num = 9;
             t.frame(0, SHORT_TERM, 0, 0, 0, 2);
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.reg(168), t.fit(168, 1u));
             EXPECT_EQ(t.reg(667), t.fit(667, 10u));  // 2 - 8 + 16
         }},
        {"no reordering writes no valid word but keeps the mask",
         [](H264Asic& t) {
             // Entry 0 is a valid reference, yet field 816 has to read 0. Its bit 31 survives in
             // ref_valid_mask, so the two may differ in this mode.
             t.dpb->no_reordering = 1;
             t.d.pp_enabled = 1;
             t.frame(0, SHORT_TERM, 0, 0);
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.reg(816), t.fit(816, 0u));
             EXPECT_EQ(t.d.ref_valid_mask, 1u << 31);
             EXPECT_EQ(t.reg(50), t.fit(50, 1u));
         }},
        {"output disabled sets fields 62 and 50",
         [](H264Asic& t) { t.d.out_disable_mode = 1; },
         [](H264Asic& t) {
             EXPECT_EQ(t.reg(62), t.fit(62, 1u));
             EXPECT_EQ(t.reg(50), t.fit(50, 1u));
         }},
        {"without DMV and error concealment the POC table stays as it is",
         [](H264Asic& t) { t.frame(0, SHORT_TERM, 44, 45); },
         [](H264Asic& t) {
             EXPECT_EQ(t.reg(58), t.fit(58, 0u));
             EXPECT_EQ(t.poc_table()[0], 0);
         }},
        {"multi-core mode builds the POC table in the instance",
         [](H264Asic& t) {
             // The table goes to d.poc_table, and the shared table buffer must keep its 0 at index
             // 2. With macroblock-adaptive frame/field coding the current picture has both its
             // POCs in the table, 50 at index 32 and 51 at index 33.
             t.d.b_mc = 1;
             t.d.asic_buff.dmv_enable = 1;
             t.frame(1, SHORT_TERM, 44, 45);
             t.sps.mb_adaptive_frame_field_flag = 1;
             t.d.pic.poc[0] = 50;
             t.d.pic.poc[1] = 51;
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.d.poc_table[2], 44);
             EXPECT_EQ(t.d.poc_table[32], 50);
             EXPECT_EQ(t.d.poc_table[33], 51);
             EXPECT_EQ(t.poc_table()[2], 0);
         }},
        {"baseline-restricted hardware without concealment writes no table fields",
         [](H264Asic& t) {
             t.d.h264_profile_support = 1;
             t.d.asic_buff.dmv_enable = 1;
             // The two fields are preset to opposite values: a set-up that turned the table off
             // would clear field 58, and one that turned it on would set field 159. Both keeping
             // their values shows that neither was written, even with dmv_enable on.
             SetDecRegister(t.regs, 58, 1);
             SetDecRegister(t.regs, 159, 0);
             t.frame(0, SHORT_TERM, 44, 45);
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.reg(58), t.fit(58, 1u));
             EXPECT_EQ(t.reg(159), t.fit(159, 0u));
             EXPECT_EQ(t.poc_table()[0], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the log tap is detached, all state is cleared, and only then does
        // SetUp write the product ID and point the new context at the new DPB. Clearing after
        // SetUp would wipe both.
        TearDown();
        dpb.reset(new H264Dpb());
        std::memset(regs, 0, sizeof(regs));
        std::fill(table.begin(), table.end(), 0);
        d = H264AsicCtx{};
        sps = H264SeqParamSet{};
        pps = H264PicParamSet{};
        sh = H264SliceHeader{};
        SetUp();
        c.set(*this);
        H264SetupVlcRegs(&d);
        c.check(*this);
    }
}

TEST_F(H264Asic, field_reference_flags_and_the_first_bottom_field) {
    // A field picture has two flag bits per entry, top then bottom, counted down from bit 31:
    // entry 0 owns bits 31 and 30, entry 1 bits 29 and 28. With just its top field present, entry
    // 0 sets bit 31 alone.
    dpb->buffer[0].status[0] = SHORT_TERM;  // only the top field of entry 0
    dpb->buffer[1].status[0] = dpb->buffer[1].status[1] = LONG_TERM;
    d.pic.pic_struct = H264_TOP_FIELD;
    d.pic.poc[0] = 20;
    d.asic_buff.dmv_enable = 1;
    H264SetupVlcRegs(&d);
    EXPECT_EQ(reg(816), fit(816, (1u << 31) | (1u << 29) | (1u << 28)));
    EXPECT_EQ(reg(805), fit(805, (1u << 29) | (1u << 28)));
    EXPECT_EQ(poc_table()[32], 20);

    // the bottom field of a first picture whose top field is a non-IDR I field: its odd index is
    // looked up as the even one
    dpb->current_out = &dpb->buffer[0];
    dpb->buffer[0].pic_code_type[0] = 0;
    d.pic.pic_struct = H264_BOTTOM_FIELD;
    d.pic.pic_number = 1;
    sh.slice_type = 5;
    sh.num_ref_idx_l0_active = 2;
    H264SetupVlcRegs(&d);
    // Bit 30 is now set although entry 0's bottom status is still EMPTY, because index 1 was
    // answered with the status of index 0.
    EXPECT_EQ(reg(816), fit(816, (1u << 31) | (1u << 30) | (1u << 29) | (1u << 28)));
    // With one active reference the odd index is not needed, so the exception does not apply and
    // bit 30 is clear again.
    sh.num_ref_idx_l0_active = 1;
    H264SetupVlcRegs(&d);
    EXPECT_EQ(reg(816), fit(816, (1u << 31) | (1u << 29) | (1u << 28)));
}

// List 0 of B frames in the hardware's order; list 1 as built from it.
TEST_F(H264Asic, list_one_of_b_pictures) {
    struct Case {
        const char* name;
        // For a long-term entry pic_num is its long-term index, which decides the order instead of
        // the POC: in the mixed case entry 3 (index 0, POC 6) comes before entry 1 (index 1, POC
        // 2).
        std::vector<std::vector<ZV_S32>> entries;  // status, top POC, bottom POC, pic_num
        ZV_U32 pic_struct;
        ZV_S32 cur;
        // Positions after the last reference keep their starting value, which is why the lists
        // expected below may end with a number such as 4 that names no entry in use. In the first
        // case, with current POC 12, list 0 takes POC 8, 4, 16, 20 and list 1 takes 16, 20, 8, 4.
        std::vector<ZV_U32> l0, l1;  // the first positions
    };
    const std::vector<Case> cases = {
        {"past then future frames change places",
         {{SHORT_TERM, 4, 4, 0}, {SHORT_TERM, 8, 8, 0}, {SHORT_TERM, 16, 16, 0}, {SHORT_TERM, 20, 20, 0}},
         H264_FRAME, 12, {1, 0, 2, 3, 4}, {2, 3, 1, 0, 4}},
        {"two past frames only: list 1 equals list 0 and its first two are swapped",
         {{SHORT_TERM, 4, 4, 0}, {SHORT_TERM, 8, 8, 0}}, H264_FRAME, 12, {1, 0, 2}, {0, 1, 2}},
        {"one reference frame: nothing is swapped", {{SHORT_TERM, 4, 4, 0}}, H264_FRAME, 12, {0, 1}, {0, 1}},
        {"long-term frames follow the short-term ones in both lists",
         {{SHORT_TERM, 4, 4, 0}, {LONG_TERM, 2, 2, 1}, {SHORT_TERM, 16, 16, 0}, {LONG_TERM, 6, 6, 0}},
         H264_FRAME, 12, {0, 2, 3, 1}, {2, 0, 3, 1}},
        {"field picture: frames with one short-term field count, no swap",
         {{SHORT_TERM, 4, 5, 0}, {SHORT_TERM, 8, 9, 0}}, H264_TOP_FIELD, 12, {1, 0, 2}, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries of the previous case would otherwise remain as references, since cases differ in
        // how many entries they fill.
        for (auto& p : dpb->buffer) p.status[0] = p.status[1] = EMPTY;
        for (ZV_U32 i = 0; i < c.entries.size(); ++i) {
            const auto& e = c.entries[i];
            frame(i, static_cast<ZV_U32>(e[0]), e[1], e[2], e[3]);
            // Leaves the top field as the only short-term field, the situation the field case is
            // about.
            if (c.pic_struct != H264_FRAME) dpb->buffer[i].status[1] = EMPTY;
        }
        d.pic.pic_struct = c.pic_struct;
        d.pic.poc[0] = d.pic.poc[1] = c.cur;
        ZV_U32 l0[34], l1[34];
        // Both lists start as the identity, the order the sort permutes.
        for (ZV_U32 k = 0; k < 34; ++k) l0[k] = l1[k] = k;
        if (c.pic_struct == H264_FRAME) {
            // List 0 has to be sorted first: list 1 is built from it, and the swap of the first
            // two entries depends on comparing the two lists.
            H264DpbShellSort(dpb.get(), l0, 1, c.cur);
            H264BuildBRefList(&d, l0, l1);
        } else {
            H264DpbSortRefListB(dpb.get(), l0, 1, c.cur);
            H264BuildFieldBRefList(&d, l0, l1);
        }
        for (ZV_U32 k = 0; k < c.l0.size(); ++k) {
            EXPECT_EQ(l0[k], c.l0[k]) << "list 0 position " << k;
            EXPECT_EQ(l1[k], c.l1[k]) << "list 1 position " << k;
        }
        // the register set-up writes list 0 where the register format has the field
        H264SetRefListRegs(&d);
        EXPECT_EQ(reg(831), fit(831, c.l0[0]));
    }
}

// Short-term frames go by descending pic_num, then long-term ones: entry 1 (2), entry 0 (1), entry
// 2. The fields 925, 924 and 923 hold positions 0, 1 and 2, and dpb->list receives the same order.
TEST_F(H264Asic, p_list_goes_to_the_registers_and_the_dpb) {
    frame(0, SHORT_TERM, 0, 0, 1);
    frame(1, SHORT_TERM, 2, 2, 2);
    frame(2, LONG_TERM, 4, 4, 0);
    H264SetRefListRegs(&d);
    EXPECT_EQ(reg(925), fit(925, 1u));
    EXPECT_EQ(reg(924), fit(924, 0u));
    EXPECT_EQ(reg(923), fit(923, 2u));
    EXPECT_EQ(dpb->list[0], 1u);
    EXPECT_EQ(dpb->list[2], 2u);

    // 10-bit layout: list 1 (two past frames, swapped) in its own fields; the substitute is the first P entry with a valid bit
    d.high10_mode = 1;
    // Only entry 0 is marked valid. The first P entry is entry 1, whose bit 30 is clear, so the
    // search goes on to the second and takes entry 0's picture and DMV addresses.
    d.ref_valid_mask = 1u << (31 - 0);
    H264SetRefListRegs(&d);
    EXPECT_EQ(reg(373), fit(373, 1u));
    EXPECT_EQ(d.asic_buff.sub_ref_address, d.asic_buff.ref_pic_list[0]);
    EXPECT_EQ(d.asic_buff.sub_dmv_address, d.asic_buff.ref_dmv_list[0]);

    // a field picture keeps the substitute of the last frame
    d.pic.pic_struct = H264_TOP_FIELD;
    // The mask now names entry 1. An unchanged address of entry 0 therefore proves that the field
    // picture did not choose again.
    d.ref_valid_mask = 1u << 30;
    H264SetRefListRegs(&d);
    EXPECT_EQ(d.asic_buff.sub_ref_address, d.asic_buff.ref_pic_list[0]);

    // the non-base view names the base view's picture in slot 15 at its first free position
    d.pic.pic_struct = H264_FRAME;
    d.high10_mode = 0;
    // Positions 0 to 2 are taken by the three references, so slot 15 goes to position 3, field
    // 922.
    d.pic.view = 1;
    H264SetRefListRegs(&d);
    EXPECT_EQ(reg(922), fit(922, 15u));
    d.pic.nal_unit_type = 20;  // IDR of the non-base view: position 0
    H264SetRefListRegs(&d);
    EXPECT_EQ(reg(925), fit(925, 15u));
}

TEST_F(H264Asic, missing_and_damaged_references) {
    // Safe to capture once: SetUp gives entry 0 the same bus address for each case.
    const ZV_U64 a0 = d.asic_buff.ref_pic_list[0];
    struct Case {
        const char* name;
        std::function<void(H264Asic&)> set;
        std::function<void(H264Asic&)> check;
    };
    // The cases change the DPB, the context and the slice header. A count of 99 errors means the
    // whole picture is to be concealed; ref_missing carries a broken reference chain over to later
    // pictures.
    const std::vector<Case> cases = {
        {"a DPB of size 0 fills all slots with entry 0", [](H264Asic& t) { t.dpb->dpb_size = 0; },
         [a0](H264Asic& t) {
             for (ZV_U32 s = 0; s < 16; ++s) EXPECT_EQ(t.d.asic_buff.ref_pic_list[s], a0);
         }},
        {"a DPB of size 16 leaves every slot", [](H264Asic& t) { t.dpb->dpb_size = 16; },
         [](H264Asic& t) { EXPECT_EQ(t.d.asic_buff.ref_pic_list[15], t.bufs[15].bus_address); }},
        {"slots above the DPB take the last undamaged entry",
         [](H264Asic& t) {
             // Entry 3 is EMPTY but has no damaged macroblocks, so it still counts as the last
             // undamaged entry and fills slots 4 to 15. The DMV address moves together with the
             // picture address.
             t.frame(0, SHORT_TERM, 0, 0);
             t.frame(2, SHORT_TERM, 4, 4);
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.d.asic_buff.ref_pic_list[4], t.bufs[3].bus_address);
             EXPECT_EQ(t.d.asic_buff.ref_dmv_list[15], t.d.asic_buff.ref_dmv_list[3]);
         }},
        {"a missing field conceals even an I picture",
         [](H264Asic& t) {
             t.d.error_flags = H264_EC_MISSING_FIELD;
             t.sh.slice_type = 7;
             t.dpb->buffer[1].status[0] = SHORT_TERM;
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.d.pic.num_err_mbs, 99u);
             EXPECT_EQ(t.d.ref_missing, 1u);
             EXPECT_EQ(t.d.pic.picture_broken, 1u);
         }},
        {"a missing field with freeze-until-I lets an I picture start over",
         [](H264Asic& t) {
             t.d.error_flags = H264_EC_MISSING_FIELD | H264_EC_FREEZE_UNTIL_I;
             t.sh.slice_type = 2;
             t.d.intra_frozen = 2;
             t.dpb->buffer[1].status[0] = SHORT_TERM;
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.d.pic.num_err_mbs, 0u);
             EXPECT_EQ(t.d.ref_missing, 0u);
             EXPECT_EQ(t.d.pic.picture_broken, 0u);
             EXPECT_EQ(t.d.intra_frozen, 0u);
         }},
        {"in an MVC stream a missing field is only a damaged reference",
         [](H264Asic& t) {
             t.d.error_flags = H264_EC_MISSING_FIELD;
             t.d.pic.mvc_stream = 1;
             t.dpb->buffer[1].status[0] = SHORT_TERM;
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.d.pic.num_err_mbs, 0u);
             EXPECT_EQ(t.d.ref_missing, 0u);
         }},
        {"the nearest undamaged picture stands in for a damaged one",
         [](H264Asic& t) {
             // Entry 1 has POC 10 and is damaged. The distances to entries 0, 2 and 3 are 10, 2
             // and 20, so entry 2 replaces it, while the slots above the DPB still take entry 3.
             t.d.error_flags = H264_EC_NEAREST_PICTURE;
             t.frame(0, SHORT_TERM, 0, 0);
             t.frame(1, SHORT_TERM, 10, 10);
             t.dpb->buffer[1].num_err_mbs = 5;
             t.frame(2, SHORT_TERM, 12, 12);
             t.frame(3, SHORT_TERM, 30, 30);
         },
         [](H264Asic& t) {
             EXPECT_EQ(t.d.asic_buff.ref_pic_list[1], t.bufs[2].bus_address);
             EXPECT_EQ(t.d.asic_buff.ref_dmv_list[1], t.d.asic_buff.ref_dmv_list[2]);
             EXPECT_EQ(t.d.asic_buff.ref_pic_list[4], t.bufs[3].bus_address);
         }},
        {"freeze-until-I: a damaged reference after a frozen I picture conceals a broken chain",
         [](H264Asic& t) {
             t.d.error_flags = H264_EC_FREEZE_UNTIL_I;
             t.d.intra_frozen = 2;
             t.d.pic.picture_broken = 1;
             t.sh.slice_type = 0;
             t.frame(0, SHORT_TERM, 0, 0);
             t.dpb->buffer[0].num_err_mbs = 1;
         },
         [](H264Asic& t) { EXPECT_EQ(t.d.pic.num_err_mbs, 99u); }},
        {"while the reference chain is missing every picture is concealed",
         [](H264Asic& t) {
             t.d.ref_missing = 1;
             t.d.pic.picture_broken = 1;
         },
         [](H264Asic& t) { EXPECT_EQ(t.d.pic.num_err_mbs, 99u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        dpb.reset(new H264Dpb());
        d = H264AsicCtx{};
        sh = H264SliceHeader{};
        SetUp();
        // Has to follow SetUp and the clearing of the context, which leave no current picture.
        d.pic.curr_data = &bufs[4];  // the current picture in entry 4, skipped by the walk
        c.set(*this);
        H264FillMissingRefs(&d);
        c.check(*this);
    }
}

TEST_F(H264Asic, a_concealed_picture_is_marked_in_the_output_ring) {
    H264DpbOutPicture ring[H264_DPB_ENTRIES]{};
    dpb->out_buf = ring;
    dpb->num_out = 2;
    // With dpb_size 4 the ring has indexes 0 to 4. Two pictures from index 4 are therefore ring[4]
    // and, after the wrap, ring[0].
    dpb->out_index_r = 4;  // wraps after entry dpb_size
    ring[0].data = &bufs[7];
    ring[4].data = &bufs[6];
    // The current picture is recognised by its data pointer: ring[0] has it and gets the count,
    // ring[4] holds another picture and keeps 0.
    d.pic.curr_data = &bufs[7];
    d.ref_missing = d.pic.picture_broken = 1;
    H264FillMissingRefs(&d);
    EXPECT_EQ(ring[0].num_err_mbs, 99);
    EXPECT_EQ(ring[4].num_err_mbs, 0);
    // nothing in the run-length mode
    d.rlc_mode = 1;
    // Cleared because the first call wrote it; the flags that caused concealment are still set, so
    // a count that stays 0 is due to the run-length mode.
    d.pic.num_err_mbs = 0;
    H264FillMissingRefs(&d);
    EXPECT_EQ(d.pic.num_err_mbs, 0u);
}

TEST_F(H264Asic, table_buffer_layout) {
    H264PrepareCabacInitTables(&d.asic_buff.tbl[0]);
    // block 0 word 0: ctxIdx 0 (20, -15) and 1 (2, 54)
    EXPECT_EQ(be32(table.data()), 0x14F10236u);
    for (ZV_U32 b = 0; b < 4; ++b) {
        // A block is 920 bytes, 460 contexts of two bytes. Context n lies in word n / 2, the even
        // one in the upper half: 60 is in word 30, 276 in word 138.
        const ZV_U8* blk = table.data() + b * 920;
        EXPECT_EQ(be32(blk + 30 * 4), 0x0029003Fu) << b;  // ctxIdx 60 (0, 41), 61 (0, 63)
        EXPECT_EQ(be32(blk + 138 * 4) & 0xFFFF0000u, 0u) << b;  // ctxIdx 276 holds nothing
    }
    // Word 5 holds contexts 10 and 11, and the lower half checked here is 11, the first without
    // values.
    EXPECT_EQ(be32(table.data() + 5 * 4) & 0xFFFFu, 0u);  // block 0 has no values for ctxIdx 11 to 59

    // scaling lists: four values per word, the first in the top byte; 8x8 lists after 96 bytes
    for (ZV_U32 l = 0; l < 8; ++l)
        for (ZV_U32 i = 0; i < 64; ++i) pps.scaling_list[l][i] = static_cast<ZV_U8>(l * 16 + i);
    // The area is 6 * 16 + 2 * 64 = 224 bytes. Each value is list * 16 + position, so it names its
    // origin: the last word, at 220, holds positions 60 to 63 of list 7, 112 + 60 = 0xAC up to
    // 0xAF.
    ZV_U8 area[224] = {};
    H264WriteScalingLists(&pps, area);
    EXPECT_EQ(be32(area), 0x00010203u);
    EXPECT_EQ(be32(area + 16), 0x10111213u);
    EXPECT_EQ(be32(area + 96), 0x60616263u);
    EXPECT_EQ(be32(area + 220), 0xACADAEAFu);

    // a table buffer without memory is refused and left alone
    DwlLinearBuf none{};
    H264PrepareCabacInitTables(&none);
    EXPECT_TRUE(logged("assert: invalid param."));
}

TEST_F(H264Asic, allocation_rules_without_memory) {
    // baseline-restricted hardware without concealment needs no table buffer
    H264AsicBuff b{};
    // Success with a null table pointer means that the allocator was not needed; the picture size
    // is recorded all the same.
    d.h264_profile_support = 1;
    d.n_cores = 2;
    EXPECT_EQ(H264AllocateAsicBuffers(&d, &b, 99), 0);
    EXPECT_EQ(b.pic_size_in_mbs, 99u);
    EXPECT_EQ(b.tbl[0].virtual_address, nullptr);
    // otherwise a failing allocation is returned with its line, nothing left half-set
    d.h264_profile_support = 3;
    EXPECT_NE(H264AllocateAsicBuffers(&d, &b, 99), 0);
    EXPECT_TRUE(logged("DWLMallocLinear ret:0x"));
    EXPECT_EQ(b.tbl[0].virtual_address, nullptr);
    // The run-length mode needs its own picture buffers as well, and after the failure the control
    // buffer pointer must be null too.
    d.rlc_mode = 1;
    EXPECT_NE(H264AllocateAsicBuffers(&d, &b, 99), 0);
    EXPECT_EQ(b.mb_ctrl.virtual_address, nullptr);
    // a size that does not fit 32 bits is refused before the allocator
    EXPECT_EQ(H264AllocateAsicBuffers(&d, &b, 0x20000000u), static_cast<ZV_S32>(0x8008010Au));
    H264ReleaseAsicBuffers(nullptr, &b);
    EXPECT_EQ(H264CoreRunning(&d), 0u);
}

}  // namespace

namespace {

// Run-length picture data over buffers of a three-macroblock picture.
struct RlcPicture {
    // Per macroblock: two control words, sixteen motion-vector words and two intra words.
    // Macroblock a therefore starts at ctrl[2 * a], mv[16 * a] and intra[2 * a].
    std::vector<ZV_U32> ctrl = std::vector<ZV_U32>(6), mv = std::vector<ZV_U32>(48), intra = std::vector<ZV_U32>(6);
    H264MbStorage mbs[3]{};
    H264AsicBuff b{};
    H264PicParamSet pps{};
    RlcPicture() {
        // The buffer descriptors point into this object's own vectors, so a copy would still write
        // to the original's. The tests construct each picture in place.
        b.mb_ctrl.virtual_address = ctrl.data();
        b.mv.virtual_address = mv.data();
        b.intra_pred.virtual_address = intra.data();
        b.pic_size_in_mbs = 3;
        pps.chroma_qp_index_offset = -2;
        pps.second_chroma_qp_index_offset = 3;
        // The counts 10, 11 and 12 differ, so the low bits of a control word show which
        // macroblock's count was copied there.
        for (ZV_U32 a = 0; a < 3; ++a) ctrl[2 * a + 1] = (10u + a) << 19;  // each macroblock's word count
        mbs[0].first_mb_type = P_Skip;
        mbs[0].ref_pic_index[0] = 5;
        mbs[1].first_mb_type = I_4x4;
        // Cycles through the nine prediction modes 0 to 8. Packed four bits each, the first eight
        // give 0x01234567; the rest start with 8 and wrap to 0, giving 0x80123456.
        for (ZV_U32 i = 0; i < 16; ++i) mbs[1].first_intra4x4_pred_mode[i] = static_cast<ZV_U8>(i % 9);
        mbs[2].first_mb_type = P_L0_16x16;
        mbs[2].mv[0] = {-1, 2};
        mbs[2].ref_pic_index[0] = 1;
    }
};

TEST(H264RlcPicture, words_of_a_decoded_and_of_a_concealed_picture) {
    RlcPicture p;
    // One of three macroblocks is concealed, so the picture counts as decoded. When the fourth
    // argument equals the picture size, as further down, it is concealed whole.
    H264PrepareRlcPictureData(&p.b, p.mbs, 3, 1, &p.pps);
    EXPECT_EQ(p.b.whole_pic_concealed, 0u);
    EXPECT_EQ(p.b.chroma_qp_index[0], -2);
    EXPECT_EQ(p.b.chroma_qp_index[1], 3);
    EXPECT_EQ(p.ctrl[1] & 0x1FFu, 11u);  // the next macroblock's count
    EXPECT_EQ(p.ctrl[3] & 0x1FFu, 12u);
    EXPECT_EQ(p.ctrl[5] & 0x1FFu, 0u);   // the last one has none
    EXPECT_EQ(p.intra[2], 0x01234567u);
    EXPECT_EQ(p.intra[3], 0x80123456u);
    // A skipped macroblock has zero motion, so its word is just the reference index 5.
    EXPECT_EQ(p.mv[0], 5u);
    // Macroblock 2 starts at word 32. The horizontal -1 is 0x7FFF in 15 bits from bit 17, the
    // vertical 2 starts at bit 4 and the reference index 1 is in the lowest bits.
    EXPECT_EQ(p.mv[32], (0x7FFFu << 17) | (2u << 4) | 1u);

    RlcPicture c;
    // These two start with values the call has to change, so the checks cannot pass on leftovers.
    // The chroma offsets of the parameter set are not used for a picture concealed whole.
    c.b.filter_disable = 0;
    c.b.chroma_qp_index[0] = 7;
    H264PrepareRlcPictureData(&c.b, c.mbs, 3, 3, &c.pps);
    EXPECT_EQ(c.b.whole_pic_concealed, 1u);
    EXPECT_EQ(c.b.filter_disable, 1u);
    EXPECT_EQ(c.b.chroma_qp_index[0], 0);
    EXPECT_EQ(c.b.chroma_qp_index[1], 0);
    EXPECT_EQ(c.ctrl[1] & 0x1FFu, 0u);
    EXPECT_EQ(c.intra[2], 0u);
    // The record of macroblock 0 describes all three, so the I_4x4 and P_L0_16x16 records of the
    // others have no effect.
    for (ZV_U32 a = 0; a < 3; ++a) EXPECT_EQ(c.mv[16 * a], 5u);  // macroblock 0 is P_Skip

    // a size above the buffers' is cut to theirs
    RlcPicture big;
    // Without the cut to 3 the call would run far past the vectors. The last macroblock having no
    // following count shows where it ended.
    H264PrepareRlcPictureData(&big.b, big.mbs, 1000, 0, &big.pps);
    EXPECT_EQ(big.ctrl[5] & 0x1FFu, 0u);
}

// Run-length concealment: the macroblocks no slice reached get the control words of a copy of
// the first reference in a P picture that has one, of intra prediction otherwise, and their
// records the type the motion-vector and intra writers read; the decoded ones keep theirs. A
// picture without a decoded macroblock is concealed whole, its first record typed for all.
TEST(H264RlcPicture, macroblocks_no_slice_reached_are_concealed) {
    // k_kept differs from both concealment words and from 0, so a control word that still holds it
    // was not written.
    constexpr ZV_U32 k_n = 6, k_copy = 0xE014007Fu, k_intra = 0xB014007Fu, k_kept = 0x12345678u;
    struct Case {
        const char* what;
        ZV_U32 slice_type, decoded;
        bool has_ref;
        ZV_U32 want_word;
    };
    const Case cases[] = {
        {"a P picture copies its first reference", 0, 3, true, k_copy},
        {"a P picture (type 5) copies its first reference", 5, 3, true, k_copy},
        {"an I picture is intra predicted", 2, 3, true, k_intra},
        {"a P picture without a reference is intra predicted", 0, 3, false, k_intra},
        {"a P picture with nothing decoded", 0, 0, true, k_copy},
    };
    for (const Case& c : cases) {
        std::unique_ptr<H264Storage> st{new H264Storage()};
        std::unique_ptr<H264Dpb> dpb{new H264Dpb()};
        DwlLinearBuf ref{};
        ref.bus_address = 0x40000000ull;
        dpb->dpb_size = 2;
        // The first reference is entry 1, not 0, so the index expected in the concealed records
        // cannot be a zero that was there already.
        dpb->list[0] = 1;
        if (c.has_ref) {
            dpb->buffer[1].data = &ref;
            dpb->buffer[1].status[0] = dpb->buffer[1].status[1] = SHORT_TERM;
        }
        st->dpb = dpb.get();
        H264MbStorage mbs[k_n] = {};
        // The decoded macroblocks come first, so the concealed ones are those from index c.decoded
        // on.
        for (ZV_U32 a = 0; a < c.decoded; ++a) {
            mbs[a].decoded = 1;
            mbs[a].mb_type = mbs[a].first_mb_type = P_L0_16x16;
        }
        st->slices.mb = mbs;
        st->slices.pic_size_in_mbs = k_n;
        ZV_U32 ctrl[2 * k_n];
        for (ZV_U32& w : ctrl) w = k_kept;
        H264AsicBuff b{};
        b.pic_size_in_mbs = k_n;
        b.mb_ctrl.virtual_address = ctrl;
        EXPECT_EQ(h264bsdConceal(st.get(), &b, c.slice_type), k_n - c.decoded) << c.what;
        const bool copy = c.want_word == k_copy;
        for (ZV_U32 a = 0; a < k_n; ++a) {
            const bool concealed = a >= c.decoded;
            EXPECT_EQ(ctrl[2 * a], concealed ? c.want_word : k_kept) << c.what << ", macroblock " << a;
            EXPECT_EQ(ctrl[2 * a + 1], concealed ? 0u : k_kept) << c.what << ", macroblock " << a;
            // With nothing decoded, only record 0 gets a type, since the run-length writers then
            // use it for the whole picture. The control words are written for all six macroblocks
            // either way.
            const bool typed = concealed && (c.decoded > 0 || a == 0);
            if (!typed) continue;
            EXPECT_EQ(mbs[a].first_mb_type, copy ? static_cast<ZV_U32>(P_Skip) : static_cast<ZV_U32>(I_16x16_FIRST + 2))
                << c.what << ", macroblock " << a;
            if (copy) {
                EXPECT_EQ(mbs[a].ref_pic_index[0], 1u) << c.what;
            }
        }
    }
    EXPECT_EQ(h264bsdConceal(nullptr, nullptr, 0), 0u);
}

// The cores that take H.264 pictures on their own, by each core's features: a core without H.264
// counts one less, a paired core takes the next one along (that one is not examined) and counts
// one less when the pair's second core decodes nothing of its own; an unknown build counts as a
// core without H.264.
TEST(H264McCores, cores_are_counted_by_their_features) {
    // Sets the four features the count looks at and leaves the others 0.
    auto core = [](ZV_U32 h264, ZV_U32 high10, ZV_U32 pair, ZV_U32 second) {
        DecHwFeatures f{};
        f.word[H264DF_H264_SUPPORT] = h264;
        f.word[H264DF_HIGH10] = high10;
        f.word[H264DF_MC_CORE_PAIR] = pair;
        f.word[H264DF_MC_CORE_PAIR_SECOND] = second;
        return f;
    };
    const DecHwFeatures high = core(3, 0, 0, 0), baseline = core(1, 0, 0, 0), high10 = core(0, 1, 0, 0),
                        none = core(0, 0, 0, 0), pair = core(3, 0, 1, 0), pair_both = core(3, 0, 1, 1);
    struct Case {
        const char* what;
        std::vector<const DecHwFeatures*> cores;
        ZV_U32 want;
    };
    // The count starts from the number of cores: a pair followed by two cores is 3 - 1 = 2, and
    // the core without H.264 costs nothing there because it belongs to the pair. A pair on the
    // last core has no next one to take but still loses one, 2 - 1 = 1.
    const Case cases[] = {
        {"two H.264 cores", {&high, &high}, 2},
        {"Baseline-only and High 10 cores count", {&baseline, &high10}, 2},
        {"a core without H.264", {&high, &none}, 1},
        {"an unknown build", {&high, nullptr}, 1},
        {"a pair whose second core decodes nothing of its own", {&pair, &high}, 1},
        {"a pair whose second core decodes too", {&pair_both, &none}, 2},
        {"a pair then a core", {&pair, &none, &high}, 2},
        {"a pair on the last core", {&high, &pair}, 1},
        {"no core", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(H264CountMcCores(c.cores.data(), static_cast<ZV_U32>(c.cores.size())), c.want) << c.what;
    // A null list gives 0 even with a count of 2, so the count alone is not relied on.
    EXPECT_EQ(H264CountMcCores(nullptr, 2), 0u);
}

}  // namespace
