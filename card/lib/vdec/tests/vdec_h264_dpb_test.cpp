// The H.264 DPB over a frame-buffer list: display order and sequence numbers, the sliding window,
// memory management operations 1 to 6, IDR pictures, frame_num gaps, field pairs, the repair of
// an overfull DPB, reference lists with their modification, DMV buffer states and the output
// side (full ring, HRD bumping, no reordering, spare slot, flush, emptying, recovery).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dwl_queue.h"
#include "h264_dpb.h"
#include "h264_hrd_times.h"
#include "h264_sei.h"
#include "vdec_log.h"

namespace {

std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}
bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mtx);
    for (const auto& s : g_lines)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

// One picture as the top level hands it to the marking.
struct Pic {
    ZV_U32 frame_num = 0;
    ZV_S32 poc = 0;
    bool ref = true;
    bool idr = false;
    ZV_U32 type = 1;  // 0 I, 1 P, 2 B
    std::vector<std::vector<ZV_U32>> mmco;  // op, then its values in the order of the record
    ZV_U32 pic_struct = H264_FRAME;
    bool long_term = false;
    bool no_output_of_prior = false;
};

Pic P(ZV_U32 frame_num, ZV_S32 poc, bool ref = true, bool idr = false, ZV_U32 type = 1,
      std::vector<std::vector<ZV_U32>> mmco = {}) {
    Pic p;
    p.frame_num = frame_num;
    p.poc = poc;
    p.ref = ref;
    p.idr = idr;
    p.type = type;
    p.mmco = std::move(mmco);
    return p;
}

class H264Dpb_ : public ::testing::Test {
public:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        pthread_mutex_init(&dmv_mutex, nullptr);
        pthread_cond_init(&dmv_cond, nullptr);
    }
    void TearDown() override {
        for (auto& e : list.fb_stat) e.n_ref_count = 0;
        list.free_buffers = 0;
        H264ReleaseList(&list);
        pthread_mutex_destroy(&dmv_mutex);
        pthread_cond_destroy(&dmv_cond);
        ZV_VdecLogSetTap(nullptr);
    }

    void init(ZV_U32 dpb_size, ZV_U32 max_ref, ZV_U32 no_reordering = 0) {
        dpb = std::make_unique<H264Dpb>();
        std::memset(static_cast<void*>(dpb.get()), 0, sizeof(H264Dpb));
        std::memset(static_cast<void*>(ring), 0, sizeof(ring));
        EpHeader head{};
        head.inst_id = 5;
        head.ppFrmEnabled[0] = 1;
        H264InitList(&list, &head);
        H264Dpb* d = dpb.get();
        d->zv_ep = head;
        d->dpb_size = dpb_size;
        d->max_ref_frames = max_ref;
        d->max_frame_num = 16;
        d->no_reordering = no_reordering;
        d->max_long_term_frame_idx = H264_NO_LONG_TERM_FRAME_IDX;
        d->out_buf = ring;
        d->fb_list = &list;
        d->dmv_mutex = &dmv_mutex;
        d->dmv_cond = &dmv_cond;
        d->prev_out_idx = 255;
        d->tot_buffers = d->tot_dmv_buffers = dpb_size + 1;
        storage = {};
        storage.dpbs[0] = d;
        d->storage = &storage;
        for (ZV_U32 i = 0; i <= dpb_size; ++i) {
            d->pic_buffers[i].bus_address = 0x10000u * (i + 1);
            d->dmv_buffers[i].bus_address = 0x900000u + 0x1000u * i;
            d->dmv_buffers[i].BlkId = 0x70 + i;
            H264DpbPicture& p = d->buffer[i];
            p.mem_idx = static_cast<ZV_S32>(H264AllocateIdUsed(&list, &d->pic_buffers[i]));
            p.data = &d->pic_buffers[i];
            p.dmv_data = &d->dmv_buffers[i];
            p.num_err_mbs = -1;
            d->pic_buff_id[i] = p.mem_idx;
        }
        seq = 100;
        pocs.clear();
        out_pocs.clear();
        out_seqs.clear();
    }

    // The allocation step of a new picture: the first entry neither shown nor referenced.
    void allocate() {
        H264Dpb* d = dpb.get();
        for (ZV_U32 i = 0; i <= d->dpb_size; ++i) {
            H264DpbPicture& p = d->buffer[i];
            if (p.to_be_displayed || p.status[0] == SHORT_TERM || p.status[1] == SHORT_TERM ||
                p.status[0] == LONG_TERM || p.status[1] == LONG_TERM || p.status[0] == NON_EXISTING)
                continue;
            d->current_out = &p;
            d->current_out_pos = i;
            p.status[0] = p.status[1] = EMPTY;
            p.is_field_pic = 0;
            H264OutputDMVBuffer(d, p.dmv_data->bus_address);
            H264UnBindDMVBuffer(d, p.dmv_data);
            return;
        }
        FAIL() << "no free entry";
    }

    static H264DecRefPicMarking marking(const Pic& pic) {
        H264DecRefPicMarking m{};
        m.no_output_of_prior_pics_flag = pic.no_output_of_prior;
        m.long_term_reference_flag = pic.long_term;
        m.adaptive_ref_pic_marking_mode_flag = pic.mmco.empty() ? 0 : 1;
        for (size_t k = 0; k < pic.mmco.size(); ++k) {
            const auto& v = pic.mmco[k];
            H264MemoryManagementOperation& o = m.operation[k];
            o.memory_management_control_operation = v[0];
            switch (v[0]) {
                case 1: o.difference_of_pic_nums = v[1]; break;
                case 2: o.long_term_pic_num = v[1]; break;
                case 3:
                    o.difference_of_pic_nums = v[1];
                    o.long_term_frame_idx = v[2];
                    break;
                case 4: o.max_long_term_frame_idx = v[1]; break;
                case 6: o.long_term_frame_idx = v[1]; break;
                default: break;
            }
        }
        return m;
    }

    // Decodes one picture (a frame or a field): gaps, allocation, marking, output update, and
    // the output step taking what the ring holds. Returns the marking's result.
    ZV_S32 decode(const Pic& pic, bool gaps_allowed = false, bool take_output = true) {
        H264Dpb* d = dpb.get();
        const bool second = pic.pic_struct != H264_FRAME && d->current_out && d->current_out->is_field_pic &&
                            d->current_out->status[1 - pic.pic_struct] != EMPTY &&
                            d->current_out->status[pic.pic_struct] == EMPTY;
        if (!second) {
            gap_result = h264bsdCheckGapsInFrameNum(d, pic.frame_num, pic.ref, gaps_allowed, pic.type == 0 ? 2 : 0);
            allocate();
            d->zv_ep.u64SeqNum = seq++;
        }
        const ZV_U32 pic_id = static_cast<ZV_U32>(pocs.size());
        pocs.push_back(pic.poc);
        H264Image img{};
        img.data = d->current_out->data;
        img.pic_struct = pic.pic_struct;
        H264DecRefPicMarking m = marking(pic);
        const ZV_S32 bottom = pic.pic_struct == H264_FRAME ? pic.poc : pic.poc;
        const ZV_S32 r = h264bsdMarkDecRefPic(d, pic.ref ? &m : nullptr, &img, pic.frame_num, pic.poc, bottom,
                                              pic.idr, pic_id, 0, 0, pic.type);
        if (pic.pic_struct == H264_FRAME || second) h264DpbUpdateOutputList(d);
        if (take_output) drain();
        return r;
    }
    void drain() {
        while (H264DpbOutPicture* o = h264bsdDpbOutputPicture(dpb.get())) {
            out_pocs.push_back(pocs.at(o->pic_id));
            out_seqs.push_back(o->zv_ep.u64SeqNum);
        }
    }
    void flush() {
        h264bsdFlushDpb(dpb.get());
        drain();
    }
    H264DpbPicture& entry_with(ZV_U32 frame_num) {
        for (ZV_U32 i = 0; i <= dpb->dpb_size; ++i)
            if (dpb->buffer[i].frame_num == frame_num && dpb->buffer[i].status[0] != UNUSED &&
                dpb->buffer[i].status[0] != EMPTY)
                return dpb->buffer[i];
        static H264DpbPicture none{};
        ADD_FAILURE() << "no reference with frame_num " << frame_num;
        return none;
    }
    ZV_U32 status_of(ZV_U32 frame_num) {
        for (ZV_U32 i = 0; i <= dpb->dpb_size; ++i) {
            const H264DpbPicture& p = dpb->buffer[i];
            if (p.frame_num == frame_num && p.status[0] != UNUSED && p.status[0] != EMPTY) return p.status[0];
        }
        return UNUSED;
    }
    // The P list order as frame_nums.
    std::vector<ZV_U32> p_list() {
        h264bsdInitRefPicList(dpb.get());
        std::vector<ZV_U32> v;
        for (ZV_U32 i = 0; i <= dpb->dpb_size; ++i) {
            const ZV_S32 idx = h264bsdGetRefPicIndex(dpb.get(), i);
            if (idx >= 0) v.push_back(dpb->buffer[idx].frame_num);
        }
        return v;
    }
    ZV_U32 dmv_status(ZV_U32 i) const { return dpb->dmv_buf_status[i]; }

    std::unique_ptr<H264Dpb> dpb;
    H264FrameBufferList list{};
    H264DpbOutPicture ring[H264_DPB_ENTRIES];
    H264DpbStorage storage{};
    pthread_mutex_t dmv_mutex;
    pthread_cond_t dmv_cond;
    ZV_U64 seq = 100;
    ZV_S32 gap_result = 0;
    std::vector<ZV_S32> pocs, out_pocs;
    std::vector<ZV_U64> out_seqs;
};

TEST_F(H264Dpb_, ibbp_leaves_in_poc_order_with_rising_sequence_numbers) {
    init(3, 2);
    // decode order I0 P6 B2 B4 P12 B8 B10
    EXPECT_EQ(decode(P(0, 0, true, true, 0)), 0);
    EXPECT_EQ(decode(P(1, 6, true, false, 1)), 0);
    EXPECT_EQ(decode(P(2, 2, false, false, 2)), 0);
    EXPECT_EQ(decode(P(2, 4, false, false, 2)), 0);
    EXPECT_EQ(decode(P(2, 12, true, false, 1)), 0);
    EXPECT_EQ(decode(P(3, 8, false, false, 2)), 0);
    EXPECT_EQ(decode(P(3, 10, false, false, 2)), 0);
    flush();
    EXPECT_EQ(out_pocs, (std::vector<ZV_S32>{0, 2, 4, 6, 8, 10, 12}));
    for (size_t i = 1; i < out_seqs.size(); ++i) EXPECT_LT(out_seqs[i - 1], out_seqs[i]) << i;
    EXPECT_EQ(dpb->num_ref_frames, 0u);
    EXPECT_EQ(dpb->fullness, 0u);
    EXPECT_EQ(dpb->flushed, 1u);
    // every picture that left was marked for output in the frame-buffer list
    ZV_U32 temp = 0;
    for (const auto& e : list.fb_stat) temp += (e.b_used & FB_TEMP_OUTPUT) != 0;
    EXPECT_GT(temp, 0u);
}

TEST_F(H264Dpb_, sliding_window_and_the_p_list) {
    init(4, 3);
    decode(P(0, 0, true, true, 0));
    for (ZV_U32 fn = 1; fn <= 4; ++fn) decode(P(fn, static_cast<ZV_S32>(2 * fn)));
    // three references kept, the oldest gone
    EXPECT_EQ(dpb->num_ref_frames, 3u);
    EXPECT_EQ(status_of(0), UNUSED);
    EXPECT_EQ(status_of(1), UNUSED);
    SetPicNums(dpb.get(), 5);
    EXPECT_EQ(p_list(), (std::vector<ZV_U32>{4, 3, 2}));
    // frame_num wraps: 15 is older than 0
    init(3, 3);
    decode(P(14, 0, true, true, 0));
    decode(P(15, 2));
    decode(P(0, 4));
    SetPicNums(dpb.get(), 1);
    EXPECT_EQ(entry_with(15).pic_num, -1);
    EXPECT_EQ(p_list(), (std::vector<ZV_U32>{0, 15, 14}));
}

struct MmcoCase {
    const char* name;
    Pic pic;  // decoded after I0 P1 P2 (frame_nums 0, 1, 2), four references allowed
    ZV_S32 result;
    std::function<void(H264Dpb_&)> check;
};

TEST_F(H264Dpb_, memory_management_operations) {
    const std::vector<MmcoCase> cases = {
        {"1 unmarks a short-term frame", P(3, 6, true, false, 1, {{1, 2}}), 0,
         [](H264Dpb_& t) {
             EXPECT_EQ(t.status_of(1), UNUSED);
             EXPECT_EQ(t.status_of(2), SHORT_TERM);
             EXPECT_EQ(t.dpb->num_ref_frames, 3u);  // 0, 2 and the current one
         }},
        {"1 naming nothing is ignored", P(3, 6, true, false, 1, {{1, 9}}), 0,
         [](H264Dpb_& t) { EXPECT_EQ(t.dpb->num_ref_frames, 4u); }},
        {"4 then 3 make a long-term frame", P(3, 6, true, false, 1, {{4, 1}, {3, 2, 0}}), 0,
         [](H264Dpb_& t) {
             EXPECT_EQ(t.status_of(1), LONG_TERM);
             EXPECT_EQ(t.entry_with(1).pic_num, 0);
             EXPECT_EQ(t.dpb->max_long_term_frame_idx, 1u);
             EXPECT_NE(t.dmv_status(static_cast<ZV_U32>(&t.entry_with(1) - t.dpb->buffer)) & BUF_BIND, 0u);
             SetPicNums(t.dpb.get(), 4);
             EXPECT_EQ(t.p_list(), (std::vector<ZV_U32>{3, 2, 0, 1}));  // long-term last
         }},
        {"3 beyond the long-term limit changes nothing", P(3, 6, true, false, 1, {{4, 0}, {3, 2, 1}}), 0,
         [](H264Dpb_& t) { EXPECT_EQ(t.status_of(1), SHORT_TERM); }},
        {"2 unmarks a long-term frame", P(3, 6, true, false, 1, {{4, 2}, {3, 2, 1}, {2, 1}}), 0,
         [](H264Dpb_& t) {
             EXPECT_EQ(t.status_of(1), UNUSED);
             EXPECT_EQ(t.dpb->num_ref_frames, 3u);
         }},
        {"4 drops long-term frames above the new limit", P(3, 6, true, false, 1, {{4, 2}, {3, 2, 1}, {4, 0}}), 0,
         [](H264Dpb_& t) {
             EXPECT_EQ(t.status_of(1), UNUSED);
             EXPECT_EQ(t.dpb->max_long_term_frame_idx, 0u);
         }},
        {"5 removes every reference and restarts frame_num", P(3, 6, true, false, 1, {{5}}), 0,
         [](H264Dpb_& t) {
             EXPECT_EQ(t.dpb->last_contains_mmco5, 1u);
             EXPECT_EQ(t.dpb->current_out->frame_num, 0u);
             EXPECT_EQ(t.dpb->num_ref_frames, 1u);
             EXPECT_EQ(t.status_of(1), UNUSED);
             EXPECT_EQ(t.out_pocs, (std::vector<ZV_S32>{0, 2, 4}));  // the earlier pictures left
         }},
        {"6 marks the current picture long-term", P(3, 6, true, false, 1, {{4, 2}, {6, 1}}), 0,
         [](H264Dpb_& t) {
             EXPECT_EQ(t.dpb->current_out->status[0], LONG_TERM);
             EXPECT_EQ(t.dpb->current_out->pic_num, 1);
             EXPECT_EQ(t.dpb->num_ref_frames, 4u);
         }},
        {"6 without a long-term limit is refused", P(3, 6, true, false, 1, {{6, 0}}), 1, nullptr},
        {"an unknown operation ends the list", P(3, 6, true, false, 1, {{9}}), 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        init(4, 4);
        decode(P(0, 0, true, true, 0));
        decode(P(1, 2));
        decode(P(2, 4));
        EXPECT_EQ(decode(c.pic), c.result);
        if (c.check) c.check(*this);
        EXPECT_LE(dpb->num_ref_frames, dpb->max_ref_frames);
    }
}

TEST_F(H264Dpb_, idr_pictures) {
    init(3, 2);
    decode(P(0, 0, true, true, 0));
    decode(P(1, 4, true, false, 1), false, false);
    decode(P(2, 2, false, false, 2), false, false);
    // long-term IDR: the limit is the reference count
    Pic idr = P(0, 0, true, true, 0);
    idr.long_term = true;
    decode(idr, false, false);
    EXPECT_EQ(dpb->max_long_term_frame_idx, 2u);
    EXPECT_EQ(dpb->current_out->status[0], LONG_TERM);
    EXPECT_EQ(dpb->num_ref_frames, 1u);
    EXPECT_EQ(dpb->fullness, 1u);
    // the earlier pictures were bumped into the ring; no_output_of_prior_pics empties it
    EXPECT_GT(dpb->num_out, 0u);
    Pic idr2 = P(0, 0, true, true, 0);
    idr2.no_output_of_prior = true;
    decode(idr2, false, false);
    EXPECT_EQ(dpb->num_out, 0u);
    for (const auto& e : list.fb_stat) EXPECT_EQ(e.b_used & FB_TEMP_OUTPUT, 0u);
    // an IDR picture without a marking record is refused
    allocate();
    H264Image img{};
    img.data = dpb->current_out->data;
    img.pic_struct = H264_FRAME;
    EXPECT_EQ(h264bsdMarkDecRefPic(dpb.get(), nullptr, &img, 0, 0, 0, 1, 9, 0, 0, 0), 1);
    EXPECT_TRUE(logged("invalid param. mark: (nil), is_idr:1"));
    // an image other than the current one is not marked
    img.data = nullptr;
    H264DecRefPicMarking m{};
    EXPECT_EQ(h264bsdMarkDecRefPic(dpb.get(), &m, &img, 1, 0, 0, 0, 9, 0, 0, 1), 1);
    EXPECT_TRUE(logged("TRYING TO MARK NON-ALLOCATED IMAGE"));
}

TEST_F(H264Dpb_, frame_num_gaps) {
    // a gap is filled with non-existing frames
    init(4, 3);
    decode(P(0, 0, true, true, 0));
    decode(P(3, 6), true);
    EXPECT_EQ(gap_result, 0);
    EXPECT_EQ(status_of(1), NON_EXISTING);
    EXPECT_EQ(status_of(2), NON_EXISTING);
    EXPECT_EQ(dpb->num_ref_frames, 3u);
    EXPECT_EQ(dpb->prev_ref_frame_num, 3u);
    // a reference repeating the previous reference's frame_num; a non-reference may
    EXPECT_EQ(h264bsdCheckGapsInFrameNum(dpb.get(), 3, 1, 1, 0), 1);
    EXPECT_EQ(h264bsdCheckGapsInFrameNum(dpb.get(), 3, 0, 1, 0), 0);
    // gaps not allowed, or one reference frame only: nothing
    EXPECT_EQ(h264bsdCheckGapsInFrameNum(dpb.get(), 9, 1, 0, 0), 0);
    EXPECT_EQ(h264bsdCheckGapsInFrameNum(nullptr, 9, 1, 1, 0), -1);

    // the only real reference of a full DPB stands in for the missing frames of a P picture
    init(3, 2);
    decode(P(0, 0, true, true, 0));
    H264DpbPicture& ne = dpb->buffer[2];
    ne.status[0] = ne.status[1] = NON_EXISTING;
    ne.frame_num = 1;
    ne.pic_num = 1;
    dpb->num_ref_frames = 2;
    dpb->fullness = 2;
    dpb->prev_ref_frame_num = 1;
    EXPECT_EQ(h264bsdCheckGapsInFrameNum(dpb.get(), 4, 1, 1, 0), 0);
    EXPECT_EQ(dpb->buffer[0].frame_num, 3u);
    EXPECT_EQ(dpb->buffer[0].pic_num, 3);
    EXPECT_EQ(dpb->num_ref_frames, 2u);

    // a gap with no reference at all: logged, filled all the same
    init(4, 3);
    dpb->prev_ref_frame_num = 0;
    EXPECT_EQ(h264bsdCheckGapsInFrameNum(dpb.get(), 2, 1, 1, 2), 0);
    EXPECT_TRUE(logged("VdGrp=5, frame_num:2, is_ref_pic:1, gaps_allowed:1"));
    EXPECT_EQ(status_of(1), NON_EXISTING);

    // a filling that cannot bump a picture ends with 1 instead of looping
    init(1, 2, 1);
    dpb->prev_ref_frame_num = 0;
    dpb->fullness = 1;
    EXPECT_EQ(h264bsdCheckGapsInFrameNum(dpb.get(), 5, 1, 1, 0), 1);
    EXPECT_TRUE(logged("assert: invalid param."));
}

TEST_F(H264Dpb_, field_pairs_count_one_reference_and_leave_as_one_frame) {
    init(3, 2);
    Pic top = P(0, 0, true, true, 0);
    top.pic_struct = H264_TOP_FIELD;
    Pic bot = P(0, 1, true, true, 0);
    bot.pic_struct = H264_BOTTOM_FIELD;
    decode(top);
    decode(bot);
    EXPECT_EQ(dpb->num_ref_frames, 1u);
    EXPECT_EQ(dpb->current_out->status[0], SHORT_TERM);
    EXPECT_EQ(dpb->current_out->status[1], SHORT_TERM);
    EXPECT_EQ(dpb->current_out->field_order, 0u);
    // a P field pair, bottom first
    Pic pb = P(1, 5, true, false, 1);
    pb.pic_struct = H264_BOTTOM_FIELD;
    Pic pt = P(1, 4, true, false, 1);
    pt.pic_struct = H264_TOP_FIELD;
    decode(pb);
    EXPECT_EQ(dpb->current_out->field_order, 1u);
    decode(pt);
    EXPECT_EQ(dpb->num_ref_frames, 2u);
    EXPECT_EQ(dpb->current_out->field_order, 1u);
    flush();
    ASSERT_EQ(out_pocs.size(), 2u);
    EXPECT_EQ(ring[0].field_picture, 0u);
}

TEST_F(H264Dpb_, an_overfull_dpb_drops_unpaired_fields) {
    init(3, 2);
    // two single fields of opposite parity with equal pic_num fill the references
    H264DpbPicture& a = dpb->buffer[0];
    H264DpbPicture& b = dpb->buffer[1];
    a.status[0] = SHORT_TERM;
    a.status[1] = EMPTY;
    b.status[0] = EMPTY;
    b.status[1] = SHORT_TERM;
    a.pic_num = b.pic_num = 7;
    a.frame_num = b.frame_num = 7;
    dpb->num_ref_frames = 2;
    dpb->fullness = 2;
    allocate();
    ASSERT_EQ(dpb->current_out_pos, 2u);
    H264Image img{};
    img.data = dpb->current_out->data;
    img.pic_struct = H264_FRAME;
    EXPECT_EQ(h264bsdMarkDecRefPic(dpb.get(), nullptr, &img, 1, 8, 8, 0, 3, 0, 0, 2), 0);
    EXPECT_EQ(a.status[0], UNUSED);
    EXPECT_EQ(b.status[1], UNUSED);
    EXPECT_EQ(dpb->num_ref_frames, 0u);
    EXPECT_EQ(dpb->current_out->to_be_displayed, 1u);  // the current picture stays
}

TEST_F(H264Dpb_, no_room_repairs_and_reports) {
    init(2, 2);
    decode(P(0, 0, true, true, 0));
    decode(P(1, 2));
    // a frame marked while the counter says the DPB is full and nothing slides
    dpb->buffer[0].status[0] = dpb->buffer[0].status[1] = LONG_TERM;
    dpb->buffer[1].status[0] = dpb->buffer[1].status[1] = LONG_TERM;
    allocate();
    H264Image img{};
    img.data = dpb->current_out->data;
    img.pic_struct = H264_FRAME;
    H264DecRefPicMarking m{};
    EXPECT_EQ(h264bsdMarkDecRefPic(dpb.get(), &m, &img, 2, 4, 4, 0, 3, 0, 0, 1), 1);
    EXPECT_TRUE(logged("[DWF]NO ROOM IN DPB, probably corrupted stream, frame_num 2"));
    EXPECT_LE(dpb->num_ref_frames, 2u);
}

TEST_F(H264Dpb_, list_modification_and_b_order) {
    init(4, 4);
    decode(P(0, 0, true, true, 0));
    decode(P(1, 2));
    decode(P(2, 4));
    decode(P(3, 6));
    h264bsdInitRefPicList(dpb.get());
    H264RefPicListReordering mod{};
    mod.ref_pic_list_reordering_flag = 1;
    mod.command[0] = {0, 3, 0, 0};  // 4 - 3: frame 1 first
    mod.command[1] = {1, 2, 0, 0};  // 1 + 2: frame 3 next
    mod.command[2] = {3, 0, 0, 0};
    EXPECT_EQ(h264bsdReorderRefPicList(dpb.get(), &mod, 4, 4), 0);
    std::vector<ZV_U32> order;
    for (ZV_U32 i = 0; i < 4; ++i) order.push_back(dpb->buffer[h264bsdGetRefPicIndex(dpb.get(), i)].frame_num);
    EXPECT_EQ(order, (std::vector<ZV_U32>{1, 3, 2, 0}));
    // a command naming no reference
    mod.command[0] = {0, 9, 0, 0};
    EXPECT_EQ(h264bsdReorderRefPicList(dpb.get(), &mod, 4, 4), 1);
    EXPECT_EQ(h264bsdReorderRefPicList(dpb.get(), nullptr, 4, 4), -1);
    // a reference's data by index; a field index names its entry and parity
    EXPECT_EQ(h264bsdGetRefPicData(dpb.get(), 1, 0).bus_address, dpb->buffer[1].data->bus_address);
    EXPECT_EQ(h264bsdGetRefPicData(dpb.get(), 3, 1).bus_address, dpb->buffer[1].data->bus_address);
    EXPECT_EQ(h264bsdGetRefPicData(dpb.get(), 40, 0).bus_address, 0u);

    // B order around the current POC: the past nearest first, then the future nearest first
    H264DpbPicture x{}, y{};
    x.status[0] = x.status[1] = y.status[0] = y.status[1] = SHORT_TERM;
    x.pic_order_cnt[0] = x.pic_order_cnt[1] = 4;
    y.pic_order_cnt[0] = y.pic_order_cnt[1] = 8;
    EXPECT_LT(ComparePicturesB(&x, &y, 6), 0);
    x.pic_order_cnt[0] = x.pic_order_cnt[1] = 2;
    y.pic_order_cnt[0] = y.pic_order_cnt[1] = 4;
    EXPECT_GT(ComparePicturesB(&x, &y, 6), 0);
    // sorted over the DPB: POCs 2, 4, 6 references and current 5
    ZV_U32 bl[H264_DPB_ENTRIES] = {0, 1, 2, 3, 4};
    H264DpbShellSort(dpb.get(), bl, 1, 5);
    std::vector<ZV_S32> b_pocs;
    for (ZV_U32 i = 0; i < 4; ++i) b_pocs.push_back(dpb->buffer[bl[i]].pic_order_cnt[0]);
    EXPECT_EQ(b_pocs, (std::vector<ZV_S32>{4, 2, 0, 6}));
}

TEST_F(H264Dpb_, dmv_buffer_states) {
    init(2, 2);
    H264Dpb* d = dpb.get();
    const DwlLinearBuf* dmv = &d->dmv_buffers[1];
    H264OutputDMVBuffer(d, dmv->bus_address);
    H264BindDMVBuffer(d, dmv);
    H264ClearDMVValidRef(d);
    H264SetDMVValidRef(d, dmv);
    H264EnableDMVBuffer(d, 1);
    H264ReturnDMVBuffer(d, dmv->bus_address);
    EXPECT_EQ(dmv_status(1), 0x202u);
    H264UnBindDMVBuffer(d, dmv);
    EXPECT_EQ(dmv_status(1), 0x200u);
    d->dmv_buf_status[0] = 0x100;
    H264DisableDMVBuffer(d, 0);
    EXPECT_EQ(dmv_status(0), 0u);
    EXPECT_EQ(dmv_status(1), 0x200u);
    H264DisableDMVBuffer(d, 1);
    EXPECT_EQ(dmv_status(1), 0u);
    // an address of no buffer changes nothing; a zero address is not returned
    H264OutputDMVBuffer(d, 0x1234);
    H264ReturnDMVBufferChecked(d, 0);
    for (ZV_U32 i = 0; i < 3; ++i) EXPECT_EQ(dmv_status(i), 0u);
    // marking binds a reference's DMV buffer and leaves a non-reference's unbound
    decode(P(0, 0, true, true, 0), false, false);
    const ZV_U32 ref_dmv = static_cast<ZV_U32>(d->current_out - d->buffer);
    EXPECT_EQ(dmv_status(ref_dmv), BUF_BIND | BUF_OUTPUT);
    decode(P(1, 2, false, false, 2), false, false);
    const ZV_U32 nonref_dmv = static_cast<ZV_U32>(d->current_out - d->buffer);
    EXPECT_EQ(dmv_status(nonref_dmv), BUF_OUTPUT);
    d->current_out_pos = nonref_dmv;
    EXPECT_EQ(h264bsdGetCurrOutIndex(d), static_cast<ZV_S32>(nonref_dmv));
}

TEST_F(H264Dpb_, output_side) {
    // a full ring drops its oldest entry, which the frame-buffer list clears
    init(1, 1);
    decode(P(0, 0, true, true, 0), false, false);
    decode(P(1, 2), false, false);
    decode(P(2, 4), false, false);
    EXPECT_EQ(dpb->num_out, 2u);
    h264bsdFlushDpb(dpb.get());
    drain();
    EXPECT_EQ(out_pocs, (std::vector<ZV_S32>{2, 4}));
    ZV_U32 marked = 0;
    for (const auto& e : list.fb_stat) marked += (e.b_used & FB_TEMP_OUTPUT) != 0;
    EXPECT_EQ(marked, 2u);

    // no reordering: every picture enters the ring at once, and a full ring drops its oldest
    init(2, 2, 1);
    for (ZV_U32 fn = 0; fn < 4; ++fn) decode(P(fn, static_cast<ZV_S32>(8 - 2 * fn), true, fn == 0, fn ? 1u : 0u), false, false);
    EXPECT_EQ(dpb->num_out, 3u);
    drain();
    EXPECT_EQ(out_pocs, (std::vector<ZV_S32>{6, 4, 2}));
    EXPECT_EQ(OutputPicture(dpb.get()), 1);

    // the spare entry: a picture decoded into entry dpb_size moves down to a free entry
    init(2, 1);
    dpb->buffer[1].to_be_displayed = 1;  // entry 1 waits for display, entry 0 is free
    dpb->fullness = 1;
    DwlLinearBuf* free_data = dpb->buffer[0].data;
    dpb->current_out = &dpb->buffer[2];
    dpb->current_out_pos = 2;
    dpb->buffer[2].status[0] = dpb->buffer[2].status[1] = EMPTY;
    H264Image img{};
    img.data = dpb->current_out->data;
    img.pic_struct = H264_FRAME;
    H264DecRefPicMarking m{};
    EXPECT_EQ(h264bsdMarkDecRefPic(dpb.get(), &m, &img, 2, 8, 8, 0, 7, 0, 0, 1), 0);
    h264DpbUpdateOutputList(dpb.get());
    EXPECT_EQ(dpb->current_out_pos, 0u);
    EXPECT_EQ(dpb->current_out, &dpb->buffer[0]);
    EXPECT_EQ(dpb->buffer[0].frame_num, 2u);
    EXPECT_EQ(dpb->buffer[0].status[0], SHORT_TERM);
    EXPECT_EQ(dpb->buffer[2].data, free_data);

    // HRD bumping: only a picture whose output time is due leaves
    init(3, 2);
    decode(P(0, 0, true, true, 0), false, false);
    decode(P(1, 4), false, false);
    dpb->buffer[0].output_time[0] = 0.040;
    dpb->buffer[1].output_time[0] = 0.080;
    dpb->cpb_removal_time = 0.050;
    EXPECT_EQ(h264DpbHRDBumping(dpb.get()), 0);
    EXPECT_EQ(h264DpbHRDBumping(dpb.get()), 1);
    drain();
    EXPECT_EQ(out_pocs, (std::vector<ZV_S32>{0}));

    // trimming, removing what was not bumped, emptying on abort
    decode(P(2, 8), false, false);
    dpb->cpb_removal_time = 1.0;
    H264DpbTrimOutputList(dpb.get(), 2);
    EXPECT_EQ(dpb->num_out, 2u);
    h264RemoveNoBumpOutput(dpb.get(), 1);
    EXPECT_EQ(dpb->num_out, 1u);
    list.enFbListStatus = 2;
    h264EmptyDpb(dpb.get());
    EXPECT_EQ(dpb->num_out, 0u);
    EXPECT_EQ(dpb->fullness, 0u);
    EXPECT_EQ(dpb->prev_out_idx, 255u);
    EXPECT_EQ(dpb->max_long_term_frame_idx, H264_NO_LONG_TERM_FRAME_IDX);
    for (ZV_U32 i = 0; i <= dpb->dpb_size; ++i) {
        EXPECT_EQ(dpb->buffer[i].num_err_mbs, -1);
        EXPECT_EQ(dpb->buffer[i].status[0], UNUSED);
        EXPECT_EQ(dmv_status(i), 0u);
    }
    for (const auto& e : list.fb_stat) EXPECT_EQ(e.b_used & (FB_TEMP_OUTPUT | FB_OUTPUT), 0u);
    EXPECT_EQ(OutputPicture(nullptr), -1);
}

TEST_F(H264Dpb_, recovery_keeps_the_frame_num_window) {
    init(4, 2);
    decode(P(0, 0, true, true, 0));
    decode(P(1, 2));
    // a stale short-term reference far from the recovery point
    dpb->buffer[0].frame_num = 9;
    dpb->try_recover_dpb = 1;
    allocate();
    h264DpbRecover(dpb.get(), 2, 4, 0);
    EXPECT_EQ(dpb->buffer[0].status[0], UNUSED);
    EXPECT_EQ(status_of(1), SHORT_TERM);
    EXPECT_EQ(dpb->try_recover_dpb, 0u);
    // with the error flag every other reference goes
    dpb->try_recover_dpb = 1;
    h264DpbRecover(dpb.get(), 2, 4, 0x400);
    EXPECT_EQ(status_of(1), UNUSED);
    EXPECT_EQ(dpb->num_ref_frames, 0u);
    // not armed: logged only
    h264DpbRecover(dpb.get(), 2, 4, 0);
    EXPECT_TRUE(logged("assert: invalid param."));
}

}  // namespace

namespace {

struct LayoutCase {
    const char* name;
    ZV_U32 high, high10, pixel_width, chroma_format_idc, mono, stride, bufferless, qp, second_chroma, for_init;
    ZV_U32 size, dir_mv, sync, cbs_y, ch2;
};

TEST_F(H264Dpb_, picture_buffer_layouts) {
    // 20 x 16 macroblocks, 16-byte alignment; table sizes 100 and 50
    const LayoutCase cases[] = {
        {"raster baseline", 0, 0, 8, 1, 0, 0, 0, 0, 0, 1, 122880, 0, 0, 0, 0},
        {"raster baseline 4:2:2 at init", 0, 0, 8, 2, 0, 0, 0, 0, 0, 1, 163840, 0, 0, 0, 0},
        {"raster baseline 4:2:2 in place", 0, 0, 8, 2, 0, 0, 0, 0, 0, 0, 122880, 0, 0, 0, 0},
        {"raster high", 1, 0, 8, 1, 0, 0, 0, 0, 0, 1, 143392 + 150, 122880, 143360, 143392, 0},
        {"raster 10 bit", 0, 1, 10, 1, 0, 0, 0, 0, 0, 1, 174112 + 150, 153632, 153600, 174112, 0},
        {"raster high monochrome", 1, 0, 8, 0, 1, 0, 0, 0, 0, 1, 81920 + 20480 + 32 + 150, 81920, 102400, 102432, 0},
        {"bufferless high", 1, 0, 8, 1, 0, 0, 1, 0, 0, 1, 32 + 150, 0, 0, 32, 0},
        {"QP map with external buffers", 0, 0, 8, 1, 0, 0, 0, 1, 0, 1, 122880 + 1024, 0, 0, 0, 0},
        {"stride baseline with a second chroma plane", 0, 0, 8, 1, 0, 1, 0, 0, 1, 1, 163840, 0, 0, 0, 122880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        init(2, 2);
        storage.align = 4;
        storage.tiled_stride_enable = c.stride;
        storage.skip_non_intra = c.bufferless;
        storage.pp_enabled = c.bufferless;
        storage.qp_output_enable = c.qp;
        H264DpbInitParams p{};
        p.pic_size_in_mbs = 320;
        p.pic_width_in_mbs = 20;
        p.pic_height_in_mbs = 16;
        p.is_high_supported = c.high;
        p.is_high10_supported = c.high10;
        p.pixel_width = c.pixel_width;
        p.chroma_format_idc = c.chroma_format_idc;
        p.mono_chrome = c.mono;
        p.enable2nd_chroma = c.second_chroma;
        p.tbl_sizey = 100;
        p.tbl_sizec = 50;
        EXPECT_EQ(h264DpbPictureBufferSize(dpb.get(), &p, c.for_init), c.size);
        EXPECT_EQ(dpb->dir_mv_offset, c.dir_mv);
        EXPECT_EQ(dpb->sync_mc_offset, c.sync);
        EXPECT_EQ(dpb->cbs_ytbl_offset, c.cbs_y);
        if (c.second_chroma) {
            EXPECT_EQ(dpb->ch2_offset, c.ch2);
        }
        if (c.qp) {
            EXPECT_EQ(storage.qp_mem_size, 1024u);
            EXPECT_EQ(dpb->out_qp_offset, 122880u);
        }
        EXPECT_EQ(storage.dmv_mem_size, c.high || c.high10 ? (c.bufferless ? 0u : 20480u) : 0u);
    }
}

TEST_F(H264Dpb_, initialisation_sizes_and_external_buffers) {
    struct Case {
        const char* name;
        ZV_U32 dpb_size, max_ref, no_reorder, cores, smoothing, skip_intra;
        ZV_U32 want_dpb_size, want_max_ref, want_tot;
    };
    const Case cases[] = {
        {"one core", 3, 0, 0, 1, 0, 0, 3, 1, 4},
        {"no reordering sizes by references", 4, 2, 1, 1, 0, 0, 2, 2, 3},
        {"two cores", 3, 2, 0, 2, 0, 0, 3, 2, 6},
        {"two cores with smoothing", 3, 2, 0, 2, 1, 0, 3, 2, 8},
        {"one core with smoothing", 3, 2, 0, 1, 1, 0, 3, 2, 8},
        {"intra only", 3, 2, 0, 1, 0, 1, 1, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        init(2, 2);
        dpb->out_buf = nullptr;  // the fixture's ring is not the DPB's to free
        dpb->tot_buffers = 0;
        storage.skip_non_intra = c.skip_intra;
        H264DpbInitParams p{};
        p.pic_size_in_mbs = 99;
        p.pic_width_in_mbs = 11;
        p.pic_height_in_mbs = 9;
        p.dpb_size = c.dpb_size;
        p.max_ref_frames = c.max_ref;
        p.max_frame_num = 16;
        p.no_reordering = c.no_reorder;
        p.n_cores = c.cores;
        p.display_smoothing = c.smoothing;
        // external buffers not added yet: the DPB waits for them, and says so once
        EXPECT_EQ(h264bsdInitDpb(nullptr, dpb.get(), &p), 12);
        EXPECT_EQ(dpb->b_updated, 1u);
        EXPECT_EQ(h264bsdInitDpb(nullptr, dpb.get(), &p), 0);
        EXPECT_EQ(dpb->dpb_size, c.want_dpb_size);
        EXPECT_EQ(dpb->max_ref_frames, c.want_max_ref);
        EXPECT_EQ(dpb->tot_buffers, c.want_tot);
        EXPECT_EQ(dpb->max_long_term_frame_idx, H264_NO_LONG_TERM_FRAME_IDX);
        EXPECT_EQ(dpb->fb_list, &list);
        EXPECT_EQ(dpb->dmv_mutex, &dmv_mutex);
        EXPECT_EQ(dpb->pic_buff_id[0], -1);
        ASSERT_NE(dpb->out_buf, nullptr);
        EXPECT_EQ(h264bsdFreeDpb(nullptr, dpb.get()), 0);
        EXPECT_EQ(dpb->out_buf, nullptr);
    }
}

TEST_F(H264Dpb_, in_place_update_moves_ids_with_the_dpb_size) {
    init(3, 2);
    dpb->pic_size_in_mbs = 99;
    dpb->use_adaptive_buffers = 1;
    storage.pp_enabled = 1;  // internal buffers, kept as they are
    H264DpbInitParams p{};
    p.pic_size_in_mbs = 99;
    p.dpb_size = 2;
    p.max_ref_frames = 2;
    p.max_frame_num = 32;
    p.n_cores = 1;
    decode(P(0, 0, true, true, 0), false, false);
    const ZV_S32 id3 = dpb->buffer[3].mem_idx;
    ASSERT_EQ(h264bsdInitDpb(nullptr, dpb.get(), &p), 0);
    EXPECT_EQ(dpb->dpb_size, 2u);
    EXPECT_EQ(dpb->max_frame_num, 32u);
    EXPECT_EQ(dpb->num_out, 0u);
    EXPECT_EQ(dpb->fullness, 0u);
    EXPECT_EQ(dpb->out_buf, ring);  // the ring stays
    EXPECT_NE(list.fb_stat[id3].b_used & FB_FREE, 0u);
    // growing again takes the first buffer no lower entry uses
    dpb->b_updated = 0;
    p.dpb_size = 3;
    ASSERT_EQ(h264bsdInitDpb(nullptr, dpb.get(), &p), 0);
    EXPECT_EQ(dpb->buffer[3].data, &dpb->pic_buffers[3]);
    EXPECT_EQ(dpb->buffer[3].mem_idx, id3);
    EXPECT_NE(list.fb_stat[id3].b_used & FB_ALLOCATED, 0u);
    // freeing releases every id once; a second free finds none
    dpb->out_buf = nullptr;
    storage.pp_enabled = 0;
    EXPECT_EQ(h264bsdFreeDpb(nullptr, dpb.get()), 0);
    for (ZV_U32 i = 0; i <= 3; ++i) EXPECT_EQ(list.fb_stat[i].b_used, 0u) << i;
    EXPECT_EQ(h264bsdFreeDpb(nullptr, dpb.get()), 0);
    EXPECT_EQ(h264bsdFreeDpb(nullptr, nullptr), -1);
}

}  // namespace

namespace {

TEST_F(H264Dpb_, hrd_times_time_the_output) {
    init(3, 2);
    H264VuiParameters vui{};
    vui.timing_info_present_flag = 1;
    vui.num_units_in_tick = 1;
    vui.time_scale = 50;  // 20 ms a tick
    vui.nal_hrd_parameters_present_flag = 1;
    vui.nal_hrd_parameters.bit_rate_value[0] = 1000;  // 64000 bit/s
    vui.valid = 1;
    H264SeqParamSet sps{};
    sps.vui_parameters_present_flag = 1;
    sps.vui_parameters = &vui;
    H264SeiParameters sei{};
    sei.buf_present = sei.pic_present = 1;
    sei.initial_cpb_removal_delay[0] = 9000;  // 100 ms
    sei.dpb_output_delay = 2;
    H264NalUnit idr{};
    idr.nal_unit_type = 5;
    H264NalUnit non_idr{};
    non_idr.nal_unit_type = 1;
    H264HrdTimes t{};
    t.hrd_bytes = 800;  // 100 ms at the bit rate

    EXPECT_EQ(h264bsdUpdateHrdTimes(&t, dpb.get(), &sps, &sei, &idr, H264_FRAME), 1);  // no current picture
    allocate();
    ASSERT_EQ(h264bsdUpdateHrdTimes(&t, dpb.get(), &sps, &sei, &idr, H264_FRAME), 0);
    EXPECT_EQ(t.new_vui_timing, 1u);
    EXPECT_EQ(vui.valid, 0u);  // read once
    EXPECT_NEAR(dpb->cpb_removal_time, 0.100, 1e-9);
    EXPECT_NEAR(dpb->current_out->output_time[0], 0.140, 1e-9);
    EXPECT_NEAR(t.final_arrival_time, 0.100, 1e-9);
    H264Image img{};
    img.data = dpb->current_out->data;
    img.pic_struct = H264_FRAME;
    H264DecRefPicMarking m{};
    h264bsdMarkDecRefPic(dpb.get(), &m, &img, 0, 0, 0, 1, 0, 0, 0, 0);
    pocs.push_back(0);

    // the next access unit: removal two ticks after the anchor; its bottom field gets the time
    sei.cpb_removal_delay = 2;
    allocate();
    ASSERT_EQ(h264bsdUpdateHrdTimes(&t, dpb.get(), &sps, &sei, &non_idr, H264_BOTTOM_FIELD), 0);
    EXPECT_NEAR(dpb->cpb_removal_time, 0.140, 1e-9);
    EXPECT_NEAR(t.initial_arrival_time, 0.100, 1e-9);  // the earlier final arrival
    EXPECT_NEAR(dpb->current_out->output_time[1], 0.180, 1e-9);
    // with low delay a late arrival moves the removal to the next tick at or after it
    vui.low_delay_hrd_flag = 1;
    sei.cpb_removal_delay = 4;
    t.hrd_bytes = 1600;
    ASSERT_EQ(h264bsdUpdateHrdTimes(&t, dpb.get(), &sps, &sei, &non_idr, H264_FRAME), 0);
    EXPECT_GE(t.removal_time + 1e-9, t.final_arrival_time);
    EXPECT_LT(t.removal_time - t.final_arrival_time, t.clock_tick + 1e-9);

    // no buffering period in the access unit: the last one's delays hold
    vui.low_delay_hrd_flag = 0;
    sei.buf_present = 0;
    sei.initial_cpb_removal_delay[0] = 0;
    sei.cpb_removal_delay = 6;
    ASSERT_EQ(h264bsdUpdateHrdTimes(&t, dpb.get(), &sps, &sei, &non_idr, H264_FRAME), 0);
    EXPECT_NEAR(dpb->cpb_removal_time, 0.220, 1e-9);  // the anchor and six ticks
    EXPECT_NEAR(t.earliest_arrival_time, 0.120, 1e-9);  // 100 ms before it
    {
        // before any buffering period: nothing to time from
        H264HrdTimes fresh{};
        const double was = dpb->cpb_removal_time;
        EXPECT_EQ(h264bsdUpdateHrdTimes(&fresh, dpb.get(), &sps, &sei, &non_idr, H264_FRAME), 1);
        EXPECT_EQ(dpb->cpb_removal_time, was);
    }
    sei.buf_present = 1;

    // no picture timing in the access unit: nothing changes
    const double before = dpb->cpb_removal_time;
    sei.pic_present = 0;
    EXPECT_EQ(h264bsdUpdateHrdTimes(&t, dpb.get(), &sps, &sei, &non_idr, H264_FRAME), 1);
    EXPECT_EQ(dpb->cpb_removal_time, before);

    // the IDR picture is due at 140 ms: bumping at 150 ms outputs it
    dpb->cpb_removal_time = 0.150;
    EXPECT_EQ(h264DpbHRDBumping(dpb.get()), 0);
    drain();
    EXPECT_EQ(out_pocs, (std::vector<ZV_S32>{0}));
}

}  // namespace

namespace {

// A picture that neither waits for display nor is queued for output nor is a reference gives
// its channel buffers (and its DMV buffer) back; any of those, or decode order, keeps them.
TEST_F(H264Dpb_, an_unmarked_picture_gives_its_channel_buffers_back) {
    struct Case {
        const char* what;
        bool shown, queued, ref, no_reorder, back;
    };
    const Case cases[] = {
        {"neither shown, queued nor a reference", false, false, false, false, true},
        {"waiting for display", true, false, false, false, false},
        {"queued for output", false, true, false, false, false},
        {"a reference", false, false, true, false, false},
        {"decode order", false, false, false, true, false},
    };
    for (const Case& c : cases) {
        init(2, 2, c.no_reorder ? 1 : 0);
        H264Dpb* d = dpb.get();
        VdecOwnerInfo owner{};
        owner.stModInfo.enModId = ZV_ID_VDEC;
        owner.stModInfo.s32GrpId = 5;
        InputQueue* q = InputQueueInit(1, &owner);
        ASSERT_NE(q, nullptr);
        DwlLinearBuf b{};
        b.bus_address = 0x700000;
        b.size = 4096;
        b.BlkId = 0x77;
        ASSERT_EQ(InputQueueAddBuffer(q, &b), 0u);
        DwlLinearBuf* held = InputQueueGetBuffer(q, 0);
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(InputQueueGetBuffer(q, 0), nullptr);  // the picture holds the only one
        storage.pp_enabled = 1;
        storage.pp_buffer_queue[0] = q;
        allocate();
        H264DpbPicture& cur = *d->current_out;
        cur.pp_data[0] = held;
        cur.to_be_displayed = c.shown ? 1 : 0;
        cur.status[0] = cur.status[1] = c.ref ? SHORT_TERM : UNUSED;
        if (c.queued) {
            d->out_buf[d->out_index_r].data = cur.data;
            d->num_out = 1;
        }
        RemoveUnmarkedPpBuffer(d);
        EXPECT_EQ(cur.pp_data[0] == nullptr, c.back) << c.what;
        DwlLinearBuf* again = InputQueueGetBuffer(q, 0);
        EXPECT_EQ(again != nullptr, c.back) << c.what;
        EXPECT_EQ((dmv_status(d->current_out_pos) & BUF_OUTPUT) == 0, c.back) << c.what;
        cur.pp_data[0] = nullptr;
        cur.status[0] = cur.status[1] = UNUSED;
        cur.to_be_displayed = 0;
        d->num_out = 0;
        storage.pp_buffer_queue[0] = nullptr;
        storage.pp_enabled = 0;
        InputQueueRelease(q);
    }
}

TEST_F(H264Dpb_, allocating_the_current_picture) {
    init(2, 2);
    H264DpbAllocCtx ctx{};
    EXPECT_EQ(h264bsdAllocateDpbImage(dpb.get(), &ctx), nullptr);  // buffers not handed over yet
    ctx.buffer_ready = 1;
    ctx.geometry[1] = {64, 32, 64, 64, {0, 0}};
    H264SeiParameters sei{};
    sei.sei_param_num = 3;
    storage.curr_sei = &sei;
    storage.dmv_mem_size = 0x400;
    dpb->dir_mv_offset = 0x800;

    // a free entry, its DMV area marked for output and unbound, the SEI record attached
    DwlLinearBuf* b = h264bsdAllocateDpbImage(dpb.get(), &ctx);
    ASSERT_EQ(b, &dpb->pic_buffers[0]);
    EXPECT_EQ(dpb->current_out_pos, 0u);
    EXPECT_EQ(dpb->current_out->status[0], EMPTY);
    EXPECT_EQ(dpb->current_out->field_pic_id[1], 0xFFFFFFFFu);
    EXPECT_EQ(dpb->current_out->dmv_data->bus_address, dpb->pic_buffers[0].bus_address + 0x800);
    EXPECT_EQ(dmv_status(0), BUF_OUTPUT);
    EXPECT_EQ(sei.sei_status, SEI_USED);
    EXPECT_EQ(dpb->current_out->pp_geometry[1].out_width, 64u);
    EXPECT_TRUE(logged("[SEI]VdGrp=5, sei_status = SEI_USED, sei_param_num=3"));

    // the entry's buffer still held by the output side: the pool gives another one
    int other = 0;
    H264ZV_MarkDummyOutput(&list, static_cast<ZV_U32>(dpb->buffer[0].mem_idx));
    const ZV_S32 old_id = dpb->buffer[0].mem_idx;
    const ZV_U32 pool_id = H264AllocateIdFree(&list, &other);
    b = h264bsdAllocateDpbImage(dpb.get(), &ctx);
    EXPECT_EQ(b, static_cast<DwlLinearBuf*>(static_cast<void*>(&other)));
    EXPECT_EQ(dpb->current_out->mem_idx, static_cast<ZV_S32>(pool_id));
    EXPECT_NE(list.fb_stat[old_id].b_used & FB_FREE, 0u);  // back to the pool once its holder goes
    // without a pool another free entry becomes the current one
    dpb->buffer[0].mem_idx = old_id;
    dpb->buffer[0].data = &dpb->pic_buffers[0];
    list.fb_stat[old_id].b_used = FB_ALLOCATED | FB_OUTPUT;
    list.free_buffers = 0;
    b = h264bsdAllocateDpbImage(dpb.get(), &ctx);
    EXPECT_EQ(dpb->current_out_pos, 1u);
    EXPECT_EQ(b, &dpb->pic_buffers[1]);
    EXPECT_EQ(dpb->buffer[0].status[0], UNUSED);
    // every buffer held: nothing
    for (ZV_U32 i = 0; i <= 2; ++i) H264ZV_MarkDummyOutput(&list, static_cast<ZV_U32>(dpb->buffer[i].mem_idx));
    EXPECT_EQ(h264bsdAllocateDpbImage(dpb.get(), &ctx), nullptr);
    EXPECT_TRUE(logged("return NULL"));
    EXPECT_EQ(ctx.all_held, 1u);
    EXPECT_EQ(ctx.ref_buffer_short, 0u);  // held, not missing: a later call may find one
}

TEST_F(H264Dpb_, a_full_dpb_recycles_its_oldest_short_term_reference) {
    init(2, 2);
    H264DpbAllocCtx ctx{};
    ctx.buffer_ready = 1;
    decode(P(0, 0, true, true, 0), false, false);
    decode(P(1, 2), false, false);
    // the spare entry waits for display: no entry is free
    dpb->buffer[2].to_be_displayed = 1;
    dpb->buffer[2].status[0] = dpb->buffer[2].status[1] = UNUSED;
    ++dpb->fullness;
    SetPicNums(dpb.get(), 2);
    const ZV_U32 refs = dpb->num_ref_frames;
    ASSERT_NE(h264bsdAllocateDpbImage(dpb.get(), &ctx), nullptr);
    EXPECT_TRUE(logged("DPB full! Corrupt stream. Flushing slot"));
    EXPECT_EQ(dpb->current_out->frame_num, 0u);  // frame 0 had the smallest pic_num
    EXPECT_EQ(dpb->current_out->status[0], EMPTY);
    EXPECT_EQ(dpb->num_ref_frames, refs - 1);

    // an entry with no buffer: the picture is broken
    init(1, 1);
    dpb->buffer[0].data = nullptr;
    dpb->buffer[0].mem_idx = -1;
    EXPECT_EQ(h264bsdAllocateDpbImage(dpb.get(), &ctx), nullptr);
    EXPECT_EQ(ctx.picture_broken, 1u);
    EXPECT_EQ(ctx.ref_buffer_short, 1u);  // no reference buffer: none will come
}

TEST_F(H264Dpb_, allocation_runs_due_hrd_bumping) {
    init(3, 2);
    H264DpbAllocCtx ctx{};
    ctx.buffer_ready = 1;
    ctx.geometry[0] = {32, 16, 32, 32, {0, 0}};
    decode(P(0, 0, true, true, 0), false, false);
    dpb->buffer[0].output_time[0] = 0.01;
    dpb->cpb_removal_time = 0.02;
    dpb->bumping_flag = 1;
    ASSERT_NE(h264bsdAllocateDpbImage(dpb.get(), &ctx), nullptr);
    EXPECT_EQ(dpb->bumping_flag, 0u);
    EXPECT_EQ(dpb->num_out, 1u);
    EXPECT_EQ(ring[0].pp_geometry[0].out_width, 32u);
}

}  // namespace
