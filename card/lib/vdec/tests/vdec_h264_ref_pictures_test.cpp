// H.264 reference pictures from header-only streams of the test bit writer: every slice header is
// written, parsed by the core's parser and carried through picture order count, the frame_num gap
// check, the DPB's picture allocation, reference marking and output, as the top level does, for
// memory management operations 1 to 6 with long-term references, frame_num gaps with POC type 2,
// and field pairs with POC type 1.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_dpb.h"
#include "h264_poc.h"
#include "h264_slice_header.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

using h264test::bit_writer;
constexpr ZV_U32 k_group = 21;

struct Slice {
    unsigned nal_type = 1, ref_idc = 2, slice_type = 0, frame_num = 0;
    unsigned field = 0, bottom = 0;
    unsigned poc_lsb = 0;
    int delta0 = 0, delta1 = 0;
    bool long_term = false;
    std::vector<std::vector<unsigned>> mmco;  // coded values: op, then its syntax elements
};

struct Seq {
    H264SeqParamSet sps{};
    H264PicParamSet pps{};
    std::vector<ZV_S32> cycle;
    Seq(unsigned poc_type, unsigned frames_only, unsigned refs) {
        sps.pic_width_in_mbs = 20;
        sps.pic_height_in_mbs = 16;
        sps.max_frame_num = 16;
        sps.pic_order_cnt_type = poc_type;
        sps.max_pic_order_cnt_lsb = 64;
        sps.num_ref_frames = refs;
        sps.frame_mbs_only_flag = frames_only;
        sps.bit_depth_luma = sps.bit_depth_chroma = 8;
        sps.chroma_format_idc = 1;
        sps.gaps_in_frame_num_value_allowed_flag = 1;
        pps.num_ref_idx_l0_active = 1;
        pps.num_ref_idx_l1_active = 1;
        pps.pic_init_qp = 26;
        pps.num_slice_groups = 1;
    }
};

std::vector<ZV_U8> write_slice(const Slice& f, const Seq& q) {
    bit_writer w;
    w.ue(0);
    w.ue(f.slice_type);
    w.ue(0);
    w.bits(f.frame_num, 4);
    if (!q.sps.frame_mbs_only_flag) {
        w.bit(f.field);
        if (f.field) w.bit(f.bottom);
    }
    if (f.nal_type == 5) w.ue(0);
    if (q.sps.pic_order_cnt_type == 0) {
        w.bits(f.poc_lsb, 6);
    } else if (q.sps.pic_order_cnt_type == 1 && !q.sps.delta_pic_order_always_zero_flag) {
        w.se(f.delta0);
        if (q.pps.bottom_field_pic_order_in_frame_present_flag && !f.field) w.se(f.delta1);
    }
    const unsigned t = f.slice_type % 5;
    if (t == 1) w.bit(1);
    if (t == 0 || t == 1) {
        w.bit(0);  // no override
        w.bit(0);  // no list modification
        if (t == 1) w.bit(0);
    }
    if (f.ref_idc) {
        if (f.nal_type == 5) {
            w.bit(0);
            w.bit(f.long_term ? 1 : 0);
        } else {
            w.bit(f.mmco.empty() ? 0 : 1);
            if (!f.mmco.empty()) {
                for (const auto& op : f.mmco)
                    for (unsigned v : op) w.ue(v);
                w.ue(0);
            }
        }
    }
    w.se(0);
    w.ue(1);  // no deblocking parameters
    w.bits(0x5A5, 12);
    return w.rbsp();
}

class H264RefPictures : public ::testing::Test {
public:
    void SetUp() override {
        ZV_VdecGflagInit(k_group);
        pthread_mutex_init(&mu, nullptr);
        pthread_cond_init(&cv, nullptr);
        EpHeader head{};
        head.inst_id = k_group;
        H264InitList(&list, &head);
    }
    void TearDown() override {
        for (auto& e : list.fb_stat) e.n_ref_count = 0;
        list.free_buffers = 0;
        H264ReleaseList(&list);
        pthread_mutex_destroy(&mu);
        pthread_cond_destroy(&cv);
    }
    void start(Seq& q) {
        seq = &q;
        dpb = std::make_unique<H264Dpb>();
        std::memset(static_cast<void*>(dpb.get()), 0, sizeof(H264Dpb));
        dpb->fb_list = &list;
        dpb->dmv_mutex = &mu;
        dpb->dmv_cond = &cv;
        dpb->storage = &storage;
        const ZV_U32 dpb_size = q.sps.num_ref_frames + 1;
        // external buffers handed over with their ids, as the buffer path does
        for (ZV_U32 i = 0; i <= dpb_size; ++i) {
            dpb->pic_buffers[i].bus_address = 0x100000u * (i + 1);
            const ZV_U32 id = H264AllocateIdUsed(&list, &dpb->pic_buffers[i]);
            dpb->buffer[i].mem_idx = static_cast<ZV_S32>(id);
            dpb->buffer[i].data = &dpb->pic_buffers[i];
            dpb->pic_buff_id[i] = static_cast<ZV_S32>(id);
        }
        H264DpbInitParams p{};
        p.pic_size_in_mbs = q.sps.pic_width_in_mbs * q.sps.pic_height_in_mbs;
        p.pic_width_in_mbs = q.sps.pic_width_in_mbs;
        p.pic_height_in_mbs = q.sps.pic_height_in_mbs;
        p.dpb_size = dpb_size;
        p.max_ref_frames = q.sps.num_ref_frames;
        p.max_frame_num = q.sps.max_frame_num;
        p.n_cores = 1;
        p.chroma_format_idc = 1;
        p.pixel_width = 8;
        // a first call lays the record out and waits for buffers; they are there already
        dpb->b_updated = 0;
        ring = std::make_unique<H264DpbOutPicture[]>(H264_DPB_ENTRIES);
        dpb->out_buf = ring.get();
        dpb->tot_buffers = dpb_size + 1;
        dpb->pic_size_in_mbs = p.pic_size_in_mbs;
        dpb->dpb_size = dpb_size;
        ASSERT_EQ(h264bsdInitDpb(nullptr, dpb.get(), &p), 0);  // in place: the buffers stay
        dpb->tot_dmv_buffers = dpb->tot_buffers;
        ctx = {};
        ctx.buffer_ready = 1;
        poc = {};
        pics.clear();
        out.clear();
    }
    struct Decoded {
        ZV_S32 top, bottom;
        ZV_U32 result;
        H264SliceHeader h;
    };
    // One slice: parse, POC, gaps, allocation (first field or frame), marking, output update.
    Decoded decode(const Slice& f) {
        std::vector<ZV_U8> b = write_slice(f, *seq);
        H264Stream s{};
        s.zv_ep.inst_id = k_group;
        s.strm_buff_start = s.strm_curr_pos = b.data();
        s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(b.size());
        s.remove_emul3_byte = 1;
        H264NalUnit nal{};
        nal.nal_unit_type = f.nal_type;
        nal.nal_ref_idc = f.ref_idc;
        Decoded d{};
        d.result = h264bsdDecodeSliceHeader(&s, &d.h, &seq->sps, &seq->pps, &nal);
        EXPECT_EQ(d.result, 0u);
        h264bsdDecodePicOrderCnt(&poc, &seq->sps, &d.h, &nal);
        d.top = poc.pic_order_cnt[0];
        d.bottom = poc.pic_order_cnt[1];
        const ZV_U32 s_struct = d.h.field_pic_flag ? d.h.bottom_field_flag : H264_FRAME;
        const bool second = s_struct != H264_FRAME && dpb->current_out && dpb->current_out->is_field_pic &&
                            dpb->current_out->status[1 - s_struct] != EMPTY &&
                            dpb->current_out->status[s_struct] == EMPTY;
        if (!second) {
            if (f.nal_type != 5) {
                EXPECT_EQ(h264bsdCheckGapsInFrameNum(dpb.get(), d.h.frame_num, f.ref_idc != 0,
                                                     seq->sps.gaps_in_frame_num_value_allowed_flag, d.h.slice_type),
                          0);
            }
            dpb->zv_ep.u64SeqNum = pics.size();
            EXPECT_NE(h264bsdAllocateDpbImage(dpb.get(), &ctx), nullptr);
        }
        H264Image img{};
        img.data = dpb->current_out->data;
        img.pic_struct = s_struct;
        const ZV_U32 pic_id = static_cast<ZV_U32>(pics.size());
        pics.push_back(s_struct == H264_BOTTOM_FIELD ? d.bottom : d.top);
        const ZV_S32 r = h264bsdMarkDecRefPic(dpb.get(), f.ref_idc ? &d.h.dec_ref_pic_marking : nullptr, &img,
                                              d.h.frame_num, d.top, d.bottom, f.nal_type == 5, pic_id, 0, 0,
                                              H264_IS_I_SLICE(d.h.slice_type) ? 0 : (H264_IS_P_SLICE(d.h.slice_type) ? 1 : 2));
        EXPECT_EQ(r, 0);
        if (s_struct == H264_FRAME || second) h264DpbUpdateOutputList(dpb.get());
        if (poc.contains_mmco5) {
            // the reset after operation 5: the picture's POCs lose their smaller one
            const ZV_S32 m = d.top < d.bottom ? d.top : d.bottom;
            dpb->current_out->pic_order_cnt[0] -= m;
            dpb->current_out->pic_order_cnt[1] -= m;
        }
        take_output();
        return d;
    }
    // The output step: each picture taken from the ring leaves the frame-buffer list's marks.
    void take_output() {
        while (H264DpbOutPicture* o = h264bsdDpbOutputPicture(dpb.get())) {
            out.push_back(pics.at(o->pic_id));
            ClearTempOut(&list, static_cast<ZV_U32>(o->mem_idx));
        }
    }
    void flush() {
        h264bsdFlushDpb(dpb.get());
        take_output();
    }
    ZV_U32 status_of(ZV_U32 frame_num, ZV_U32 field = 0) {
        for (ZV_U32 i = 0; i <= dpb->dpb_size; ++i) {
            const H264DpbPicture& p = dpb->buffer[i];
            if (p.frame_num == frame_num && p.status[field] != UNUSED && p.status[field] != EMPTY) return p.status[field];
        }
        return UNUSED;
    }
    std::vector<ZV_U32> p_list(ZV_U32 curr) {
        SetPicNums(dpb.get(), curr);
        h264bsdInitRefPicList(dpb.get());
        std::vector<ZV_U32> v;
        for (ZV_U32 i = 0; i <= dpb->dpb_size; ++i) {
            const ZV_S32 idx = h264bsdGetRefPicIndex(dpb.get(), i);
            if (idx >= 0) v.push_back(dpb->buffer[idx].frame_num);
        }
        return v;
    }

    Seq* seq = nullptr;
    H264FrameBufferList list{};
    H264DpbStorage storage{};
    std::unique_ptr<H264Dpb> dpb;
    std::unique_ptr<H264DpbOutPicture[]> ring;
    pthread_mutex_t mu;
    pthread_cond_t cv;
    H264DpbAllocCtx ctx{};
    H264PocStorage poc{};
    std::vector<ZV_S32> pics, out;
};

TEST_F(H264RefPictures, memory_management_operations_with_long_term_references) {
    Seq q(0, 1, 3);
    start(q);
    Slice idr;
    idr.nal_type = 5;
    idr.ref_idc = 3;
    idr.slice_type = 7;
    idr.long_term = true;
    decode(idr);
    EXPECT_EQ(status_of(0), LONG_TERM);
    EXPECT_EQ(dpb->max_long_term_frame_idx, 3u);

    Slice p1;
    p1.frame_num = 1;
    p1.poc_lsb = 8;
    decode(p1);
    Slice p2;  // operation 1: frame 1 goes (2 - (0 + 1))
    p2.frame_num = 2;
    p2.poc_lsb = 16;
    p2.mmco = {{1, 0}};
    decode(p2);
    EXPECT_EQ(status_of(1), UNUSED);
    EXPECT_EQ(status_of(2), SHORT_TERM);

    Slice b;  // a non-reference B picture between them
    b.ref_idc = 0;
    b.slice_type = 1;
    b.frame_num = 3;
    b.poc_lsb = 12;
    decode(b);

    Slice p3;  // operation 3: frame 2 becomes long-term index 1; operation 2 drops index 0
    p3.frame_num = 3;
    p3.poc_lsb = 24;
    p3.mmco = {{3, 0, 1}, {2, 0}};
    decode(p3);
    EXPECT_EQ(status_of(2), LONG_TERM);
    EXPECT_EQ(status_of(0), UNUSED);
    EXPECT_EQ(p_list(4), (std::vector<ZV_U32>{3, 2}));  // short-term first, then long-term

    Slice p4;  // operation 4 with limit 0 (coded 1) keeps index... none above 0: index 1 goes
    p4.frame_num = 4;
    p4.poc_lsb = 32;
    p4.mmco = {{4, 1}, {6, 0}};  // and the current picture takes long-term index 0
    decode(p4);
    EXPECT_EQ(status_of(2), UNUSED);
    EXPECT_EQ(status_of(4), LONG_TERM);
    EXPECT_EQ(dpb->current_out->pic_num, 0);

    Slice p5;  // operation 5: everything before goes, the picture restarts frame_num and POC
    p5.frame_num = 5;
    p5.poc_lsb = 40;
    p5.mmco = {{5}};
    decode(p5);
    EXPECT_EQ(dpb->last_contains_mmco5, 1u);
    EXPECT_EQ(dpb->current_out->frame_num, 0u);
    EXPECT_EQ(dpb->num_ref_frames, 1u);
    EXPECT_EQ(dpb->current_out->pic_order_cnt[0], 0);
    EXPECT_EQ(out, (std::vector<ZV_S32>{0, 8, 12, 16, 24, 32}));  // all earlier pictures, in order

    Slice p6;  // frame_num counts on from 0
    p6.frame_num = 1;
    p6.poc_lsb = 8;
    decode(p6);
    flush();
    EXPECT_EQ(out, (std::vector<ZV_S32>{0, 8, 12, 16, 24, 32, 40, 8}));
}

TEST_F(H264RefPictures, frame_num_gaps_with_poc_type_2) {
    Seq q(2, 1, 4);
    start(q);
    Slice idr;
    idr.nal_type = 5;
    idr.ref_idc = 3;
    idr.slice_type = 7;
    EXPECT_EQ(decode(idr).top, 0);
    Slice p1;
    p1.frame_num = 1;
    EXPECT_EQ(decode(p1).top, 2);
    Slice p4;  // frames 2 and 3 are missing
    p4.frame_num = 4;
    const Decoded d = decode(p4);
    EXPECT_EQ(d.top, 8);
    EXPECT_EQ(status_of(2), NON_EXISTING);
    EXPECT_EQ(status_of(3), NON_EXISTING);
    EXPECT_EQ(status_of(4), SHORT_TERM);
    EXPECT_EQ(dpb->num_ref_frames, 4u);  // 1, 2, 3, 4: the IDR frame slid out
    EXPECT_EQ(status_of(0), UNUSED);
    // non-existing frames are no list entries; the real ones are
    EXPECT_EQ(p_list(5), (std::vector<ZV_U32>{4, 1}));
    flush();
    EXPECT_EQ(out, (std::vector<ZV_S32>{0, 2, 8}));  // the missing frames are not shown
}

TEST_F(H264RefPictures, field_pairs_with_poc_type_1) {
    Seq q(1, 0, 2);
    q.cycle = {4};
    q.sps.num_ref_frames_in_pic_order_cnt_cycle = 1;
    q.sps.offset_for_ref_frame = q.cycle.data();
    q.sps.offset_for_top_to_bottom_field = 1;
    q.sps.offset_for_non_ref_pic = -2;
    start(q);
    Slice top;
    top.nal_type = 5;
    top.ref_idc = 3;
    top.slice_type = 7;
    top.field = 1;
    Slice bot = top;
    bot.bottom = 1;
    EXPECT_EQ(decode(top).top, 0);
    EXPECT_EQ(decode(bot).bottom, 1);
    EXPECT_EQ(dpb->num_ref_frames, 1u);
    EXPECT_EQ(status_of(0, 0), SHORT_TERM);
    EXPECT_EQ(status_of(0, 1), SHORT_TERM);

    Slice ptop;
    ptop.frame_num = 1;
    ptop.field = 1;
    Slice pbot = ptop;
    pbot.bottom = 1;
    EXPECT_EQ(decode(ptop).top, 4);
    EXPECT_EQ(decode(pbot).bottom, 5);
    EXPECT_EQ(dpb->num_ref_frames, 2u);
    EXPECT_EQ(dpb->current_out->field_order, 0u);

    Slice nb;  // a non-reference field pair: one frame less in the cycle, and the non-reference offset
    nb.ref_idc = 0;
    nb.slice_type = 1;
    nb.frame_num = 2;
    nb.field = 1;
    Slice nbb = nb;
    nbb.bottom = 1;
    EXPECT_EQ(decode(nb).top, 2);
    decode(nbb);
    EXPECT_EQ(dpb->num_ref_frames, 2u);
    flush();
    // three frames in display order, each pair leaving once (named by its bottom field here)
    EXPECT_EQ(out, (std::vector<ZV_S32>{1, 3, 5}));
}

}  // namespace
