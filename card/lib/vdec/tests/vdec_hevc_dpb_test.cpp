// The HEVC decoded picture buffer over its frame-buffer list: bumping in output order with
// sequence numbers, missing references and their substitutes, the output ring's overflow,
// pictures that are not output, the refusal of a picture without a free entry; picture order
// counts across wraps, IDR, CRA and BLA pictures, and the RASL rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hevc_buffers.h"
#include "hevc_decoder.h"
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

int g_live_buffers = 0;
ZV_S32 fake_alloc(const ZV_VOID*, ZV_U32 size, DwlLinearBuf* b, ZV_U32) {
    void* p = std::calloc(1, size);
    if (!p) return -1;
    b->virtual_address = p;
    b->bus_address = reinterpret_cast<std::uintptr_t>(p);
    b->size = size;
    ++g_live_buffers;
    return 0;
}
ZV_VOID fake_free(const ZV_VOID*, DwlLinearBuf* b) {
    std::free(b->virtual_address);
    b->virtual_address = nullptr;
    b->bus_address = 0;
    --g_live_buffers;
}

// One slice as the top level hands it to the DPB.
struct Pic {
    ZV_S32 poc;
    ZV_U32 nal;               // NAL unit type
    std::vector<int> deltas;  // short-term RPS: negatives closest first, then positives
    ZV_U32 output = 1;        // pic_output_flag
    ZV_U32 l1_active = 1;
};

class HevcDpbTest : public ::testing::Test {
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
        HevcSetRefBufHooks(fake_alloc, fake_free);
        dec = std::make_unique<HevcDecContainer>();
        dec->checksum = dec.get();
        dec->dwl = dec.get();
        dec->zv_ep.inst_id = 3;
        ASSERT_EQ(InitList(&dec->fb_list, &dec->zv_ep), 0);
        pthread_mutex_init(&dec->dpb_mutex, nullptr);
        pthread_cond_init(&dec->dpb_cv, nullptr);
        d = &dec->storage.dpb[0];
        d->fb_list = &dec->fb_list;
        d->buffer_mutex = &dec->dpb_mutex;
        d->buffer_cond = &dec->dpb_cv;
        d->storage = &dec->storage;
        d->zv_ep = dec->zv_ep;
        dec->storage.realloc_int_buf = 1;
        seq = 100;
        sps = std::make_unique<HevcSeqParamSet>();
        sps->max_sub_layers = 1;
        sps->max_pic_order_cnt_lsb = 256;
        dec->storage.ps.active_sps = sps.get();
    }
    void TearDown() override {
        HevcFreeDpb(dec.get(), d);
        for (auto& e : dec->fb_list.fb_stat) e.n_ref_count = 0;
        dec->fb_list.free_buffers = 0;
        ReleaseList(&dec->fb_list);
        pthread_mutex_destroy(&dec->dpb_mutex);
        pthread_cond_destroy(&dec->dpb_cv);
        EXPECT_EQ(g_live_buffers, 0);
        HevcSetRefBufHooks(nullptr, nullptr);
        HevcSetHeap(nullptr, nullptr);
        ZV_VdecLogSetTap(nullptr);
    }
    void init(ZV_U32 max_dpb_size, ZV_U32 reorder) {
        sps->max_dpb_size = max_dpb_size;
        sps->max_num_reorder_pics[0] = reorder;
        HevcDpbInitParams p{};
        p.pic_size = 64 * 64;
        p.buff_size = 64 * 64 * 2;
        p.dpb_size = max_dpb_size;
        p.chroma_format_idc = 1;
        ASSERT_EQ(HevcInitDpb(dec.get(), d, &p), 0);
        ASSERT_EQ(d->dpb_size, max_dpb_size + 1);
    }
    // Reference set, bumping and allocation of one picture, as the top level runs them.
    ZV_S32 decode(const Pic& pic, ZV_U32 no_output_of_prior = 0) {
        HevcSliceHeader& sh = dec->storage.slice_header[0];
        sh = HevcSliceHeader{};
        const bool irap = pic.nal >= 16 && pic.nal <= 21;
        sh.slice_type = irap || pic.deltas.empty() ? 2 : 0;
        sh.pic_output_flag = pic.output;
        sh.slice_pic_order_cnt_lsb = static_cast<ZV_U32>(pic.poc) & 255u;
        sh.no_output_of_prior_pics_flag = no_output_of_prior;
        sh.num_ref_idx_l1_active = pic.l1_active;
        for (int v : pic.deltas) {
            HevcRpsEntry& e = sh.st_ref_pic_set.elem[sh.st_ref_pic_set.num_negative_pics +
                                                     sh.st_ref_pic_set.num_positive_pics];
            e.delta_poc = v;
            e.used_by_curr_pic = 1;
            (v < 0 ? sh.st_ref_pic_set.num_negative_pics : sh.st_ref_pic_set.num_positive_pics)++;
        }
        dec->storage.cur_nal_unit.nal_unit_type = pic.nal;
        dec->zv_ep.u64SeqNum = seq;
        d->zv_ep.u64SeqNum = seq;
        ++seq;
        const ZV_U32 all_unused = pic.nal >= 16 && pic.nal <= 20;
        const ZV_S32 rc = HevcSetRefPics(d, &sh, pic.poc, sps.get(), all_unused, 0, 0, dec.get());
        if (rc != 0) return rc;
        HevcDpbUpdateOutputList(d);
        if (!HevcAllocateDpbImage(d, pic.poc, sh.slice_pic_order_cnt_lsb, pic.nal >= 19 && pic.nal <= 20,
                                  static_cast<ZV_U32>(pic.poc), 0, dec.get()))
            return -2;
        return 0;
    }
    struct Out {
        ZV_S32 poc;
        ZV_U64 seq;
    };
    std::vector<Out> take() {
        std::vector<Out> out;
        while (HevcDpbOutPicture* o = HevcDpbOutputPicture(d)) {
            out.push_back({static_cast<ZV_S32>(o->pic_id), o->zv_ep.u64SeqNum});
            ClearOutput(&dec->fb_list, o->mem_idx);
        }
        return out;
    }
    static std::vector<ZV_S32> pocs(const std::vector<Out>& v) {
        std::vector<ZV_S32> r;
        for (const Out& o : v) r.push_back(o.poc);
        return r;
    }
    std::unique_ptr<HevcDecContainer> dec;
    std::unique_ptr<HevcSeqParamSet> sps;
    HevcDpb* d = nullptr;
    ZV_U64 seq = 100;
};

// Pictures leave in POC order with increasing sequence numbers, whatever the decoding order;
// with max_num_reorder_pics 0 each picture goes before the next one is stored.
TEST_F(HevcDpbTest, pictures_leave_in_output_order) {
    struct Case {
        const char* name;
        ZV_U32 max_dpb, reorder;
        std::vector<Pic> pics;
        std::vector<ZV_S32> first_out;  // output before the flush
    };
    const std::vector<Case> cases = {
        {"low delay P", 2, 0, {{0, 19, {}}, {1, 1, {-1}}, {2, 1, {-1, -2}}, {3, 1, {-1}}}, {0, 1, 2}},
        {"B pyramid",
         4,
         2,
         {{0, 19, {}}, {8, 1, {-8}}, {4, 1, {-4, 4}}, {2, 1, {-2, 2, 6}}, {6, 1, {-2, -6, 2}}, {16, 1, {-8, -12}},
          {12, 1, {-4, 4}}},
         {0, 2, 4, 6}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        if (n) {
            TearDown();
            SetUp();
        }
        init(c.max_dpb, c.reorder);
        std::vector<Out> out;
        for (const Pic& p : c.pics) {
            ASSERT_EQ(decode(p), 0) << "poc " << p.poc;
            for (const Out& o : take()) out.push_back(o);
        }
        EXPECT_EQ(pocs(out), c.first_out);
        HevcFlushDpb(d);
        for (const Out& o : take()) out.push_back(o);
        std::vector<ZV_S32> sorted;
        for (const Pic& p : c.pics) sorted.push_back(p.poc);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(pocs(out), sorted);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].seq, 100 + i) << "output " << i;
    }
}

// The sequence-number exchange of the output process on entries set up by hand.
TEST_F(HevcDpbTest, sequence_numbers_follow_output_order) {
    struct Case {
        ZV_U64 seq[3];
        ZV_S32 poc[3];
    };
    const Case cases[] = {{{12, 10, 11}, {11, 12, 10}}, {{10, 11, 12}, {12, 10, 11}}};
    for (size_t n = 0; n < 2; ++n) {
        const Case& c = cases[n];
        if (n) {
            TearDown();
            SetUp();
        }
        init(2, 2);
        for (int i = 0; i < 3; ++i) {
            HevcDpbPicture& e = d->buffer[i];
            e.to_be_displayed = 1;
            e.pic_output_flag = 1;
            e.status = HEVC_PIC_UNUSED;
            e.pic_order_cnt = c.poc[i];
            e.pic_id = e.display_id = static_cast<ZV_U32>(c.poc[i]);
            e.zv_ep.u64SeqNum = c.seq[i];
        }
        d->num_out_pics_buffered = d->fullness = 3;
        HevcFlushDpb(d);
        const std::vector<Out> out = take();
        ASSERT_EQ(out.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i].seq, 10u + i);
            EXPECT_EQ(out[i].poc, 10 + i);
        }
        EXPECT_EQ(d->fullness, 0u);
    }
}

// A missing reference is replaced by another reference picture; with no reference picture
// that may be matched the picture is dropped.
TEST_F(HevcDpbTest, missing_references_are_substituted_or_drop_the_picture) {
    init(4, 2);
    ASSERT_EQ(decode({0, 19, {}}), 0);
    ASSERT_EQ(decode({8, 1, {-8}}), 0);
    // POC 5 is not in the DPB: the first reference picture stands in
    ASSERT_EQ(decode({7, 1, {-2}}), 0);
    EXPECT_EQ(dec->storage.num_cur_refs, 1u);
    EXPECT_EQ(d->buffer[d->ref_pic_set_st_curr[0]].pic_order_cnt, 0);
    // a missing "after" reference too
    ASSERT_EQ(decode({6, 1, {-6, 14}}), 0);
    EXPECT_EQ(dec->storage.num_cur_refs, 2u);
    EXPECT_EQ(d->buffer[d->ref_pic_set_st_curr[0]].pic_order_cnt, 0);

    // pictures whose reference output is disabled are never matched
    for (HevcDpbPicture& e : d->buffer) e.ref_output_disabled = 1;
    EXPECT_EQ(decode({9, 1, {-3}}), -1);
    EXPECT_EQ(decode({10, 1, {4}}), -1);
    for (HevcDpbPicture& e : d->buffer) e.ref_output_disabled = 0;

    // an IDR, then every reference gone: a P picture has nothing to refer to
    ASSERT_EQ(decode({0, 20, {}}), 0);
    HevcDpbMarkAllUnused(d);
    EXPECT_EQ(d->num_ref_frames, 0u);
    EXPECT_EQ(decode({1, 1, {-1}}), -1);
    // an IRAP picture that is not intra is refused as well
    dec->storage.cur_nal_unit.nal_unit_type = 21;
    HevcSliceHeader sh{};
    sh.slice_type = 1;
    EXPECT_EQ(HevcSetRefPics(d, &sh, 16, sps.get(), 0, 0, 0, dec.get()), -1);
}

// no_output_of_prior_pics_flag on an IDR drops the waiting pictures and their output marks; a
// picture with pic_output_flag 0 never leaves and gives its SEI record back.
TEST_F(HevcDpbTest, pictures_that_are_not_output) {
    init(4, 4);
    ASSERT_EQ(decode({0, 19, {}}), 0);
    ASSERT_EQ(decode({4, 1, {-4}}), 0);
    ASSERT_EQ(decode({2, 1, {-2, 2}, 0}), 0);  // not output
    ASSERT_EQ(decode({8, 1, {-4}}), 0);
    EXPECT_TRUE(take().empty());
    ASSERT_EQ(decode({0, 19, {}}, 1), 0);
    EXPECT_TRUE(take().empty());
    for (const HevcFbStat& s : dec->fb_list.fb_stat) EXPECT_EQ(s.b_used & FB_TEMP_OUTPUT, 0u);
    ASSERT_EQ(decode({4, 1, {-4}}), 0);
    // the SEI record of a picture that is not output is free again once the picture is done
    auto sei = std::make_unique<HevcSeiParameters>();
    sei->sei_status = SEI_CURRENT;
    dec->storage.sei_current = sei.get();
    ASSERT_EQ(decode({2, 1, {-2, 2}, 0}), 0);
    dec->storage.sei_current = nullptr;
    EXPECT_EQ(sei->sei_status, SEI_USED);
    HevcFlushDpb(d);
    EXPECT_EQ(pocs(take()), (std::vector<ZV_S32>{0, 4}));
    EXPECT_EQ(sei->sei_status, SEI_UNUSED);
}

// A full output ring (dpb_size + 1 pictures nobody took) drops its oldest picture and that
// picture's output mark in the frame-buffer list.
TEST_F(HevcDpbTest, full_output_ring_drops_the_oldest) {
    init(15, 0);
    ASSERT_EQ(d->dpb_size + 1, 17u);
    // 17 pictures in the ring, each with its own id marked for output
    std::vector<ZV_U32> ids;
    for (ZV_U32 i = 1; i <= 16; ++i) ids.push_back(d->buffer[i].mem_idx);
    ids.push_back(d->pic_buff_id[17]);
    MarkIdAllocated(&dec->fb_list, ids.back());
    for (ZV_U32 k = 0; k < 17; ++k) {
        d->out_buf[k].mem_idx = ids[k];
        d->out_buf[k].pic_id = 100 + k;
        MarkTempOutput(&dec->fb_list, ids[k]);
    }
    d->num_out = 17;
    d->out_index_w = 0;  // the ring is full: the next slot to write is the oldest
    d->out_index_r = 0;
    HevcDpbPicture& e = d->buffer[0];
    e.to_be_displayed = 1;
    e.pic_output_flag = 1;
    e.pic_order_cnt = 99;
    e.display_id = 99;
    d->num_out_pics_buffered = d->fullness = 1;
    ASSERT_EQ(OutputPicture(d), 0u);
    EXPECT_EQ(d->num_out, 17u);
    EXPECT_EQ(dec->fb_list.fb_stat[ids[0]].b_used & FB_TEMP_OUTPUT, 0u);
    EXPECT_EQ(dec->fb_list.fb_stat[ids[0]].n_ref_count, 0);
    std::vector<ZV_S32> want;
    for (ZV_S32 k = 1; k < 17; ++k) want.push_back(100 + k);
    want.push_back(99);
    EXPECT_EQ(pocs(take()), want);
    MarkIdFree(&dec->fb_list, ids.back());
}

// The hardware's holders on the DPB's ids are counted once per run and dropped again; a held id
// is not handed to a new picture while a free one exists.
TEST_F(HevcDpbTest, hardware_holders_on_the_ids) {
    init(2, 0);
    ASSERT_EQ(decode({0, 19, {}}), 0);
    std::vector<ZV_S32> before;
    for (ZV_U32 i = 0; i < d->dpb_size; ++i) before.push_back(dec->fb_list.fb_stat[d->buffer[i].mem_idx].n_ref_count);
    IncrementDPBRefCount(d);
    for (ZV_U32 i = 0; i < d->dpb_size; ++i) {
        EXPECT_EQ(d->ref_id[i], d->buffer[i].mem_idx);
        EXPECT_EQ(dec->fb_list.fb_stat[d->ref_id[i]].n_ref_count, before[i] + 1) << i;
    }
    // the next picture takes entry 1 (entry 0 is its reference); its id is held, so another
    // id comes from the free pool
    const ZV_U32 held = d->buffer[1].mem_idx;
    ASSERT_EQ(decode({1, 1, {-1}}), 0);
    EXPECT_NE(d->buffer[1].mem_idx, held);
    EXPECT_EQ(pocs(take()), (std::vector<ZV_S32>{0}));  // the output side lets go of picture 0
    std::vector<ZV_U32> saved(d->ref_id, d->ref_id + 16);
    DecrementDPBRefCountExt(d, saved.data());
    for (ZV_U32 i = 0; i < d->dpb_size; ++i) EXPECT_EQ(dec->fb_list.fb_stat[saved[i]].n_ref_count, before[i]) << i;

    // a failed run's clean-up drops them in more than one step: the holders go once, and the
    // output side's hold on a picture waiting to be shown stays
    const ZV_U32 shown = d->buffer[0].mem_idx;
    MarkTempOutput(&dec->fb_list, shown);  // the output side's hold
    std::vector<ZV_S32> held_before;
    for (ZV_U32 i = 0; i < d->dpb_size; ++i) held_before.push_back(dec->fb_list.fb_stat[d->buffer[i].mem_idx].n_ref_count);
    ASSERT_GT(dec->fb_list.fb_stat[shown].n_ref_count, 0);
    IncrementDPBRefCount(d);
    DecrementDPBRefCount(d);
    DecrementDPBRefCount(d);
    for (ZV_U32 i = 0; i < d->dpb_size; ++i)
        EXPECT_EQ(dec->fb_list.fb_stat[d->buffer[i].mem_idx].n_ref_count, held_before[i]) << i;
    ClearTempOut(&dec->fb_list, shown);
}

// Every entry a reference or waiting: the picture is refused rather than stored over another.
TEST_F(HevcDpbTest, no_free_entry_refuses_the_picture) {
    init(2, 2);
    ASSERT_EQ(decode({0, 19, {}}), 0);
    ASSERT_EQ(decode({1, 1, {-1}}), 0);
    ASSERT_EQ(decode({2, 1, {-1, -2}}), 0);
    ASSERT_EQ(decode({3, 1, {-1, -2, -3}}), 0);
    EXPECT_EQ(decode({4, 1, {-1, -2, -3, -4}}), -1);
    EXPECT_TRUE(logged("no free DPB entry"));
    // the four stored pictures are intact and leave in order
    HevcFlushDpb(d);
    EXPECT_EQ(pocs(take()), (std::vector<ZV_S32>{0, 1, 2, 3}));

    // allocation itself with every entry still waiting for output
    for (ZV_U32 i = 0; i <= d->dpb_size; ++i) d->buffer[i].to_be_displayed = 1;
    dec->storage.cur_nal_unit.nal_unit_type = 1;
    EXPECT_EQ(HevcAllocateDpbImage(d, 9, 9, 0, 9, 0, dec.get()), nullptr);
    for (ZV_U32 i = 0; i <= d->dpb_size; ++i) d->buffer[i].to_be_displayed = 0;
}

// The one free entry's buffer still carries an output that only the end of the decode call hands
// on, and no other buffer is free: the allocation answers at once that the picture must come
// again (it used to wait for a holder that its own thread lets go, for ever).
TEST_F(HevcDpbTest, a_buffer_held_by_a_pending_output_is_answered_at_once) {
    init(1, 0);
    ASSERT_EQ(decode({0, 19, {}}), 0);  // entry 0: a reference
    take();
    ASSERT_EQ(d->buffer[0].status, HEVC_PIC_SHORT_TERM);
    const ZV_U32 pending = d->buffer[1].mem_idx;
    ASSERT_LT(pending, static_cast<ZV_U32>(MAX_FRAME_BUFFER_NUMBER));
    MarkTempOutput(&dec->fb_list, pending);
    std::vector<ZV_U32> spare;  // the pool's free ids, taken meanwhile
    while (GetFreeBufferCount(&dec->fb_list) > 0) spare.push_back(GetFreePicBuffer(&dec->fb_list, FB_NOT_VALID_ID));
    dec->storage.cur_nal_unit.nal_unit_type = 1;
    dec->all_held = 0;
    auto alloc = std::async(std::launch::async, [&] { return HevcAllocateDpbImage(d, 1, 1, 0, 1, 0, dec.get()); });
    if (alloc.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {  // a bound only ends the hang
        pthread_mutex_lock(&dec->fb_list.ref_count_mutex);
        dec->fb_list.abort = 1;
        pthread_cond_broadcast(&dec->fb_list.ref_count_cv);
        pthread_mutex_unlock(&dec->fb_list.ref_count_mutex);
        ADD_FAILURE() << "the allocation waited for its own pending output";
    }
    EXPECT_EQ(alloc.get(), nullptr);
    EXPECT_EQ(dec->all_held, 1u);
    EXPECT_EQ(d->current_out, nullptr);
    ClearTempOut(&dec->fb_list, pending);
    dec->fb_list.abort = 0;
    for (ZV_U32 id : spare) PushFreeBuffer(&dec->fb_list, id);
}

// Emptying the DPB after an abort drops the pictures still queued for the output side: no id
// keeps an output mark or a holder, so every buffer can take a new picture; with the group in
// reset the queued records stay, marked aborted on their channels.
TEST_F(HevcDpbTest, emptying_drops_the_queued_output_marks) {
    init(4, 4);
    ASSERT_EQ(decode({0, 19, {}}), 0);
    ASSERT_EQ(decode({4, 1, {-4}}), 0);
    ASSERT_EQ(decode({2, 1, {-2, 2}}), 0);
    HevcFlushDpb(d);
    FinalizeOutputAll(&dec->fb_list);
    int queued = 0;
    while (HevcDpbOutPicture* o = HevcDpbOutputPicture(d)) {
        HevcDecPicture pic{};
        pic.zv_ep = o->zv_ep;
        pic.zv_ep.ppFrmEnabled[0] = 1;
        ASSERT_EQ(PushOutputPic(&dec->fb_list, &pic, o->mem_idx), 0);
        ++queued;
    }
    ASSERT_EQ(queued, 3);
    ASSERT_EQ(dec->fb_list.num_out, 3);
    dec->fb_list.enFbListStatus = 1;
    ASSERT_EQ(HevcEmptyDpb(dec.get(), d), 0);
    for (ZV_U32 id = 0; id < MAX_FRAME_BUFFER_NUMBER; ++id) {
        EXPECT_EQ(dec->fb_list.fb_stat[id].b_used & (FB_OUTPUT | FB_TEMP_OUTPUT), 0u) << id;
        EXPECT_EQ(dec->fb_list.fb_stat[id].n_ref_count, 0) << id;
    }
    EXPECT_EQ(dec->fb_list.num_out, 3);
    for (ZV_S32 k = 0; k < 3; ++k) EXPECT_EQ(dec->fb_list.out_fifo[k].pic.zv_ep.frame_abort[0], 1u) << k;
    // decoding starts again at an IDR and its pictures find buffers
    ASSERT_EQ(decode({0, 19, {}}), 0);
    ASSERT_EQ(decode({1, 1, {-1}}), 0);
    HevcFlushDpb(d);
    EXPECT_EQ(pocs(take()), (std::vector<ZV_S32>{0, 1}));
}

// With post-processed output every picture takes a buffer slot (its use bits) beside its DPB entry.
// A reset that finds pictures still in the output ring gives their slots back with the rest: once
// the slots of the pictures dropped there stayed taken, and after a few resets the decoder waited
// for a free slot for good.
TEST_F(HevcDpbTest, emptying_gives_back_the_slots_of_the_pictures_in_the_output_ring) {
    alignas(RasterBufferMgr) unsigned char no_channels[sizeof(RasterBufferMgr)] = {};
    dec->storage.raster_buffer_mgr = reinterpret_cast<RasterBufferMgr*>(no_channels);  // no channel enabled
    dec->pp_enabled = 1;
    init(2, 0);
    for (const Pic& p : std::vector<Pic>{{0, 19, {}}, {1, 1, {-1}}, {2, 1, {-1, -2}}, {3, 1, {-1}}})
        ASSERT_EQ(decode(p), 0) << "poc " << p.poc;
    ASSERT_GT(d->num_out, 1u);  // the output side has not taken them
    ASSERT_EQ(HevcEmptyDpb(dec.get(), d), 0);
    for (ZV_U32 i = 0; i < d->tot_buffers_init; ++i) ASSERT_EQ(d->buffer_status[i], 0u) << "slot " << i;
    // more pictures than slots find one, each slot given back as the output side takes its picture
    for (ZV_S32 poc = 0; poc < 2 * static_cast<ZV_S32>(d->tot_buffers_init); ++poc) {
        ASSERT_EQ(decode({poc, poc == 0 ? 19u : 1u, poc == 0 ? std::vector<int>{} : std::vector<int>{-1}}), 0) << "poc " << poc;
        while (HevcDpbOutPicture* o = HevcDpbOutputPicture(d)) {
            if (o->buffer_desc) HevcDpbClearOutUse(d, o->buffer_desc->bus_address);
            ClearOutput(&dec->fb_list, o->mem_idx);
        }
    }
    dec->storage.raster_buffer_mgr = nullptr;
}

// A decode thread waiting for a free buffer slot returns without one once the decoder is aborted.
TEST_F(HevcDpbTest, an_abort_ends_the_wait_for_a_free_buffer_slot) {
    alignas(RasterBufferMgr) unsigned char no_channels[sizeof(RasterBufferMgr)] = {};
    dec->storage.raster_buffer_mgr = reinterpret_cast<RasterBufferMgr*>(no_channels);
    dec->pp_enabled = 1;
    init(2, 0);
    for (ZV_U32 i = 0; i < d->tot_buffers_init; ++i) d->buffer_status[i] = HEVC_BUF_REF_USE;
    auto got = std::async(std::launch::async, [&] { return HevcAllocateDpbImage(d, 0, 0, 1, 0, 0, dec.get()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // only ends a hung test
    while (!logged("waiting for a free picture buffer") && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(logged("waiting for a free picture buffer"));
    ASSERT_EQ(HevcDecAbort(dec.get(), 7), 0);
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(got.get(), nullptr);
    for (ZV_U32 i = 0; i < d->tot_buffers_init; ++i) d->buffer_status[i] = 0;
    dec->storage.raster_buffer_mgr = nullptr;
}

// Picture order counts from slice LSBs: wraps both ways, IDR resets, CRA and BLA follow the
// MSB rule, and only temporal-id-0 anchors move the previous value; then the RASL rule.
TEST(HevcPoc, order_counts_and_leading_pictures) {
    struct Step {
        ZV_U32 nal, lsb, tid;
        ZV_S32 poc;
    };
    const std::vector<Step> steps = {
        {19, 0, 0, 0},    {1, 100, 0, 100}, {1, 200, 0, 200}, {1, 40, 0, 296},  // wrap up (max 256)
        {0, 30, 1, 286},  {21, 60, 0, 316}, {8, 50, 0, 306},  {16, 90, 0, 346},  // CRA, RASL, BLA follow the MSB
        {1, 250, 0, 250}, {20, 5, 0, 5},    {1, 250, 0, -6},                    // wrap down, IDR reset
    };
    HevcPocState st;
    HevcInitPocState(&st);
    EXPECT_EQ(st.pic_order_cnt, INT_MAX);
    for (size_t i = 0; i < steps.size(); ++i) {
        HevcSliceHeader sh{};
        sh.slice_pic_order_cnt_lsb = steps[i].lsb;
        HevcNalUnit nal{steps[i].nal, steps[i].tid};
        HevcDecodePicOrderCnt(&st, 256, &sh, &nal);
        EXPECT_EQ(st.pic_order_cnt, steps[i].poc) << "step " << i;
    }

    struct Lead {
        ZV_U32 nal;
        ZV_S32 poc;
        ZV_U32 dropped;
    };
    const std::vector<Lead> leads = {
        {21, 16, 0}, {8, 12, 1}, {9, 14, 1}, {1, 20, 0},     // the first CRA: its RASL pictures go
        {21, 32, 0}, {8, 28, 0}, {1, 36, 0},                 // a later CRA keeps them
        {16, 48, 0}, {9, 44, 1},                             // a BLA drops them again
        {21, 64, 0}, {8, 60, 0},                             // and a CRA after it keeps them
    };
    ZV_S32 skip = INT_MAX;
    for (size_t i = 0; i < leads.size(); ++i)
        EXPECT_EQ(HevcSkipRaslPicture(&skip, leads[i].nal, leads[i].poc), leads[i].dropped) << "picture " << i;
    // after an end of sequence the next CRA counts as the first again
    skip = INT_MAX;
    EXPECT_EQ(HevcSkipRaslPicture(&skip, 21, 80), 0u);
    EXPECT_EQ(HevcSkipRaslPicture(&skip, 8, 76), 1u);
}

}  // namespace
