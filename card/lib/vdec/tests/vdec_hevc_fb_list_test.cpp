// The HEVC frame-buffer list: ids and the free pool, holders, the blocking free-buffer and
// output reads, hardware marks, flush and end-of-stream markers, abort and ring resets.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hevc_fb_list.h"
#include "vdec_log.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kHung = 20s;  // only ends a hung test

std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}

class HevcFbList : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        list = std::make_unique<HevcFrameBufferList>();
        EpHeader head{};
        head.inst_id = 7;
        ASSERT_EQ(InitList(list.get(), &head), 0);
        l = list.get();
    }
    void TearDown() override {
        // drop every holder so the release finds the list idle
        for (auto& e : l->fb_stat) e.n_ref_count = 0;
        l->free_buffers = 0;
        ReleaseList(l);
        ZV_VdecLogSetTap(nullptr);
    }
    static size_t lines() {
        std::lock_guard<std::mutex> lock(g_mtx);
        return g_lines.size();
    }
    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_mtx);
        for (const auto& s : g_lines)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    // An allocated id queued for output (one holder), as the DPB leaves it.
    ZV_U32 output_id() {
        const ZV_U32 id = AllocateIdUsed(l, &dummy);
        ZV_MarkDummyOutput(l, id);
        return id;
    }
    HevcDecPicture picture(ZV_U64 pts) {
        HevcDecPicture p{};
        p.zv_ep.stTransmit.u64PTS = pts;
        p.zv_ep.ppFrmEnabled[0] = 1;
        p.zv_ep.ppFrmEnabled[2] = 1;
        p.channel[0].output.BlkId = 0x100 + static_cast<ZV_U32>(pts);
        return p;
    }
    template <typename F>
    static auto async(F f) {
        return std::async(std::launch::async, f);
    }
    template <typename T>
    static bool blocked(std::future<T>& f) {
        return f.wait_for(50ms) == std::future_status::timeout;
    }
    std::unique_ptr<HevcFrameBufferList> list;
    HevcFrameBufferList* l = nullptr;
    int dummy = 0;
};

TEST_F(HevcFbList, ids_pool_and_states) {
    int a = 0, b = 0;
    const ZV_U32 used = AllocateIdUsed(l, &a);
    const ZV_U32 freed = AllocateIdFree(l, &b);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(freed, 1u);
    EXPECT_EQ(GetFreeBufferCount(l), 1);
    EXPECT_EQ(GetIdByData(l, &b), 1u);
    EXPECT_EQ(GetDataById(l, 0), &a);
    // only an id exactly in the free pool reads as free; an id with no state does not
    EXPECT_EQ(IsFreeById(l, freed), 0u);
    EXPECT_EQ(IsFreeById(l, used), 1u);
    EXPECT_EQ(IsFreeById(l, 50), 1u);
    EXPECT_EQ(IsFreeById(l, 102), 1u);
    EXPECT_TRUE(logged("assert: invalid param."));
    // rebinding keeps the state
    ResetDataById(l, freed, &a);
    EXPECT_EQ(l->fb_stat[freed].b_used, FB_FREE);
    EXPECT_EQ(GetDataById(l, freed), &a);
    ResetDataById(l, 200, &a);  // out of range: logged, nothing changes
    // pool moves
    MarkIdAllocated(l, freed);
    EXPECT_EQ(GetFreeBufferCount(l), 0);
    PushFreeBuffer(l, freed);
    EXPECT_EQ(GetFreeBufferCount(l), 1);
    EXPECT_EQ(ReleaseId(l, freed), 0);
    EXPECT_EQ(GetFreeBufferCount(l), 0);
    EXPECT_EQ(ReleaseId(l, 102), -1);
    // every id in use: no id
    for (ZV_U32 i = 1; i < MAX_FRAME_BUFFER_NUMBER; ++i) ASSERT_NE(AllocateIdUsed(l, &a), FB_NOT_VALID_ID);
    EXPECT_EQ(AllocateIdUsed(l, &a), FB_NOT_VALID_ID);
    EXPECT_EQ(AllocateIdFree(l, &a), FB_NOT_VALID_ID);
}

TEST_F(HevcFbList, holders_and_output_marks) {
    // the last holder of a free-pool id puts it back in the pool
    const ZV_U32 id = AllocateIdFree(l, &dummy);
    pthread_mutex_lock(&l->ref_count_mutex);
    IncrementRefUsage(l, id);
    pthread_mutex_unlock(&l->ref_count_mutex);
    EXPECT_EQ(GetFreeBufferCount(l), 1);  // counted before the holder came
    MarkIdAllocated(l, id);
    EXPECT_EQ(GetFreeBufferCount(l), 1);  // a held id was never in the count
    l->free_buffers = 0;
    PushFreeBuffer(l, id);
    EXPECT_EQ(GetFreeBufferCount(l), 0);  // still held
    pthread_mutex_lock(&l->ref_count_mutex);
    DecrementRefUsage(l, id);
    DecrementRefUsage(l, id);  // at 0 already: nothing
    pthread_mutex_unlock(&l->ref_count_mutex);
    EXPECT_EQ(GetFreeBufferCount(l), 1);
    EXPECT_EQ(l->fb_stat[id].n_ref_count, 0);

    // temporary output becomes output; ClearOutput drops the holder and the marks
    const ZV_U32 t = AllocateIdUsed(l, &dummy);
    MarkTempOutput(l, t);
    FinalizeOutputAll(l);
    EXPECT_EQ(l->fb_stat[t].b_used, FB_ALLOCATED | FB_OUTPUT);
    EXPECT_EQ(IsBufferOutput(l, t), 1u);
    EXPECT_EQ(PopOutputPic(l, t), 0);
    EXPECT_EQ(l->fb_stat[t].b_used, FB_ALLOCATED);
    EXPECT_EQ(l->fb_stat[t].n_ref_count, 0);
    EXPECT_EQ(PopOutputPic(l, t), 1);

    // an output mark without a holder: ClearOutput logs nothing and keeps it
    l->fb_stat[t].b_used |= FB_OUTPUT;
    const size_t before = lines();
    ClearOutput(l, t);
    EXPECT_EQ(lines(), before);
    EXPECT_EQ(l->fb_stat[t].b_used & FB_OUTPUT, FB_OUTPUT);
    // without any output mark it complains
    const ZV_U32 u = AllocateIdUsed(l, &dummy);
    ClearOutput(l, u);
    EXPECT_TRUE(logged("VdGrp=7, b_used:0x2, id:" + std::to_string(u)));
}

TEST_F(HevcFbList, free_picture_buffer_waits_for_the_preferred_id) {
    const ZV_U32 five = 5;
    for (ZV_U32 i = 0; i <= five; ++i) AllocateIdUsed(l, &dummy);
    ZV_MarkDummyOutput(l, five);  // one holder

    // empty pool, id 5 held: blocks until its holder goes
    auto f = async([&] { return GetFreePicBuffer(l, five); });
    EXPECT_TRUE(blocked(f));
    ClearOutput(l, five);
    ASSERT_EQ(f.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(f.get(), five);

    // one free-pool id while 5 is held: the pool id, at once
    ZV_MarkDummyOutput(l, five);
    const ZV_U32 pool = AllocateIdFree(l, &dummy);
    EXPECT_EQ(GetFreePicBuffer(l, five), pool);
    EXPECT_EQ(GetFreeBufferCount(l), 0);
    EXPECT_EQ(l->fb_stat[pool].b_used, FB_ALLOCATED);
    // 5 not held: 5 itself, the pool untouched
    ClearOutput(l, five);
    const ZV_U32 pool2 = AllocateIdFree(l, &dummy);
    EXPECT_EQ(GetFreePicBuffer(l, five), five);
    EXPECT_EQ(GetFreeBufferCount(l), 1);
    EXPECT_EQ(l->fb_stat[pool2].b_used, FB_FREE);

    // blocked and aborted: no id
    PopFreeBuffer(l);
    ZV_MarkDummyOutput(l, five);
    auto g = async([&] { return GetFreePicBuffer(l, five); });
    EXPECT_TRUE(blocked(g));
    l->enFbListStatus = 2;
    SetAbortStatusInList(l);
    ASSERT_EQ(g.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(g.get(), FB_NOT_VALID_ID);
    // and the list waits no more for holders
    WaitListNotInUse(l);
}

TEST_F(HevcFbList, output_ring_markers_and_hardware_marks) {
    HevcDecPicture out{};
    // a list never initialised answers at once
    HevcFrameBufferList blank{};
    EXPECT_EQ(PeekOutputPic(&blank, &out), FB_PEEK_NONE);

    // an id without an output mark is not queued and wakes nobody
    const ZV_U32 alloc_only = AllocateIdUsed(l, &dummy);
    HevcDecPicture p = picture(1);
    EXPECT_EQ(PushOutputPic(l, &p, alloc_only), 0);
    int sem = -1;
    sem_getvalue(&l->out_count_sem, &sem);
    EXPECT_EQ(sem, 0);
    EXPECT_EQ(l->num_out, 0);

    // an end-of-stream marker wakes a blocked reader with nothing
    auto eos = async([&] { return PeekOutputPic(l, &out); });
    EXPECT_TRUE(blocked(eos));
    PushOutputPic(l, nullptr, FB_NOT_VALID_ID);
    ASSERT_EQ(eos.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(eos.get(), FB_PEEK_NONE);
    EXPECT_TRUE(logged("[EOF] pic == NULL, EOS, id:-1 fb_list->num_out:0"));

    // a picture still written by the hardware waits for its completion
    const ZV_U32 id = output_id();
    MarkHWOutput(l, id, FB_HW_OUT_FRAME);
    p = picture(2);
    ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    MarkOutputPicInfo(l, id, 1, 77);
    auto hw = async([&] { return PeekOutputPic(l, &out); });
    EXPECT_TRUE(blocked(hw));
    ClearHWOutput(l, id, FB_HW_OUT_FRAME, 0);
    ASSERT_EQ(hw.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(hw.get(), FB_PEEK_PICTURE);
    EXPECT_EQ(out.zv_ep.stTransmit.u64PTS, 2u);
    EXPECT_EQ(out.is_corrupted, 1u);
    EXPECT_EQ(out.cycles_per_mb, 77u);
    EXPECT_EQ(l->fb_stat[id].n_ref_count, 1);  // the output mark's holder stays

    // the hardware's result comes while the picture is on its way to the ring (out of the DPB,
    // not yet pushed): the picture takes it when pushed, and only that picture
    MarkHWOutput(l, id, FB_HW_OUT_FRAME);
    MarkOutputPicInfo(l, id, 1, 55);
    ClearHWOutput(l, id, FB_HW_OUT_FRAME, 0);
    p = picture(4);
    ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    ASSERT_EQ(PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(out.zv_ep.stTransmit.u64PTS, 4u);
    EXPECT_EQ(out.is_corrupted, 1u);
    EXPECT_EQ(out.cycles_per_mb, 55u);
    p = picture(5);
    ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    ASSERT_EQ(PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(out.is_corrupted, 0u);
    EXPECT_EQ(out.cycles_per_mb, 0u);
    // a new picture on the hardware drops a result its id kept
    MarkOutputPicInfo(l, id, 1, 66);
    MarkHWOutput(l, id, FB_HW_OUT_FRAME);
    ClearHWOutput(l, id, FB_HW_OUT_FRAME, 0);
    p = picture(6);
    ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    ASSERT_EQ(PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(out.is_corrupted, 0u);

    // flush with a picture queued: the picture first, then the flush, once
    p = picture(3);
    ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    EXPECT_EQ(PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(PeekOutputPic(l, &out), FB_PEEK_FLUSHED);
    EXPECT_EQ(l->flush_all, 0u);
    auto again = async([&] { return PeekOutputPic(l, &out); });
    EXPECT_TRUE(blocked(again));
    PushOutputPic(l, nullptr, FB_NOT_VALID_ID);
    ASSERT_EQ(again.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(again.get(), FB_PEEK_NONE);
}

// A header marker is an entry of the ring: a picture queued after it (the new sequence's first)
// is read after the flush, two markers give two flushes, and a discarded ring drops them.
TEST_F(HevcFbList, a_header_marker_keeps_its_place_among_the_pictures) {
    const ZV_U32 id = output_id();
    HevcDecPicture out{};
    HevcDecPicture p = picture(1);
    ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    p = picture(2);
    ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    EXPECT_EQ(l->flush_all, 3u);
    EXPECT_EQ(IsOutputEmpty(l), 0u);
    ResetOutFifoInList(l);  // a reset marks the queued pictures only
    const ZV_S32 want[] = {FB_PEEK_PICTURE, FB_PEEK_FLUSHED, FB_PEEK_PICTURE, FB_PEEK_FLUSHED, FB_PEEK_FLUSHED};
    const ZV_U64 pts[] = {1, 0, 2, 0, 0};
    for (size_t k = 0; k < 5; ++k) {
        out = HevcDecPicture{};
        ASSERT_EQ(PeekOutputPic(l, &out), want[k]) << k;
        if (want[k] == FB_PEEK_PICTURE) {
            EXPECT_EQ(out.zv_ep.stTransmit.u64PTS, pts[k]) << k;
        }
    }
    EXPECT_EQ(l->flush_all, 0u);
    EXPECT_EQ(IsOutputEmpty(l), 1u);

    PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    l->enFbListStatus = 2;
    ResetOutFifoInList(l);
    EXPECT_EQ(l->flush_all, 0u);
    EXPECT_EQ(PeekOutputPic(l, &out), FB_PEEK_NONE);  // its post stays, the marker is gone
}

TEST_F(HevcFbList, full_ring_push_waits_for_a_read) {
    const ZV_U32 id = output_id();
    HevcDecPicture out{};
    for (ZV_U64 i = 0; i < MAX_FRAME_BUFFER_NUMBER; ++i) {
        HevcDecPicture p = picture(i);
        ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    }
    EXPECT_EQ(l->num_out, MAX_FRAME_BUFFER_NUMBER);
    auto push = async([&] {
        HevcDecPicture p = picture(500);
        return PushOutputPic(l, &p, id);
    });
    EXPECT_TRUE(blocked(push));
    EXPECT_EQ(PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(out.zv_ep.stTransmit.u64PTS, 0u);
    ASSERT_EQ(push.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(push.get(), 0);
    EXPECT_EQ(l->num_out, MAX_FRAME_BUFFER_NUMBER);
    // the ring now wraps: the last entry sits in slot 0
    EXPECT_EQ(l->out_fifo[0].pic.zv_ep.stTransmit.u64PTS, 500u);

    // a full ring of an aborted list refuses the push instead of spinning
    l->enFbListStatus = 2;
    SetAbortStatusInList(l);
    HevcDecPicture p = picture(600);
    EXPECT_EQ(PushOutputPic(l, &p, id), -1);
    EXPECT_EQ(PeekOutputPic(l, &out), FB_PEEK_ABORTED);
}

TEST_F(HevcFbList, abort_and_ring_resets_follow_the_group_status) {
    const ZV_U32 id = output_id();
    HevcDecPicture out{};
    // status RESET: the abort leaves readers alone
    l->enFbListStatus = 1;
    SetAbortStatusInList(l);
    EXPECT_EQ(l->abort, 0u);
    int sem = -1;
    sem_getvalue(&l->out_count_sem, &sem);
    EXPECT_EQ(sem, 0);
    // ...but the ring reset of a group reset wakes a waiting reader, which finds nothing
    auto waiting = async([&] { return PeekOutputPic(l, &out); });
    EXPECT_TRUE(blocked(waiting));
    ResetOutFifoInList(l);
    ASSERT_EQ(waiting.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(waiting.get(), FB_PEEK_NONE);

    // queued pictures across the ring end: rd_id 100, three entries (100, 101, 0)
    l->rd_id = l->wr_id = 100;
    for (ZV_U64 i = 0; i < 3; ++i) {
        HevcDecPicture p = picture(10 + i);
        ASSERT_EQ(PushOutputPic(l, &p, id), 0);
    }
    ASSERT_EQ(l->wr_id, 1);
    ResetOutFifoInList(l);
    for (ZV_S32 slot : {100, 101, 0}) {
        EXPECT_EQ(l->out_fifo[slot].pic.zv_ep.frame_abort[0], 1u) << slot;
        EXPECT_EQ(l->out_fifo[slot].pic.zv_ep.frame_abort[1], 0u) << slot;  // not enabled there
        EXPECT_EQ(l->out_fifo[slot].pic.zv_ep.frame_abort[2], 1u) << slot;
    }
    EXPECT_EQ(l->out_fifo[1].pic.zv_ep.frame_abort[0], 0u);
    EXPECT_EQ(l->num_out, 3);
    EXPECT_TRUE(logged("VdGrp=7, VdChn=0, Abort, ->num_out:3, ->rd_id:101, BlkId:0x10b"));
    // one channel marked in every queued picture, enabled or not
    ZV_HevcResetChnOutFifoInList(l, 1);
    EXPECT_EQ(l->out_fifo[0].pic.zv_ep.frame_abort[1], 1u);
    EXPECT_EQ(ZV_HevcResetChnOutFifoInList(nullptr, 1), -1);

    // status DESTROY: the ring is discarded, a blocked reader is released
    l->enFbListStatus = 2;
    ResetOutFifoInList(l);
    EXPECT_EQ(l->num_out, 0);
    EXPECT_EQ(l->rd_id, 0);
    EXPECT_EQ(l->out_fifo[100].pic.zv_ep.stTransmit.u64PTS, 0u);
    // drain the posts of the three discarded pictures and the reset's wake-up
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PeekOutputPic(l, &out), FB_PEEK_NONE);
    auto reader = async([&] { return PeekOutputPic(l, &out); });
    EXPECT_TRUE(blocked(reader));
    SetAbortStatusInList(l);
    ASSERT_EQ(reader.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(reader.get(), FB_PEEK_ABORTED);
    EXPECT_EQ(PeekOutputPic(l, &out), FB_PEEK_ABORTED);
    ClearAbortStatusInList(l);
    EXPECT_TRUE(logged("VdGrp=7, fb_list->abort ZV_VDEC_FIFO_CDC_INIT"));
    EXPECT_EQ(l->abort, 0u);
}

TEST_F(HevcFbList, releasing_a_held_id_reports_and_clears_it) {
    const ZV_U32 id = output_id();
    EXPECT_EQ(ReleaseId(l, id), 0);
    EXPECT_TRUE(logged("fb_list->fb_stat[id:" + std::to_string(id) + "].n_ref_count:1"));
    EXPECT_TRUE(logged("ZV_ASSERT backtrace:"));
    EXPECT_EQ(l->fb_stat[id].b_used, 0u);
    EXPECT_EQ(l->fb_stat[id].n_ref_count, 0);
    EXPECT_EQ(ZV_FreeId(l, 150), -1);
}

}  // namespace
