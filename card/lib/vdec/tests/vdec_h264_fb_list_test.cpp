// The H.264 frame-buffer list: ids and the free pool with its count, holders, the non-blocking
// free-buffer choice, the blocking output read with its markers, hardware marks, abort and the
// ring resets that follow the group status.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h264_fb_list.h"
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

class H264FbList : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        list = std::make_unique<H264FrameBufferList>();
        EpHeader head{};
        head.inst_id = 9;
        ASSERT_EQ(H264InitList(list.get(), &head), 0);
        l = list.get();
        for (auto& c : none) c = H264_FB_NO_CANDIDATE;
    }
    void TearDown() override {
        for (auto& e : l->fb_stat) e.n_ref_count = 0;
        l->free_buffers = 0;
        H264ReleaseList(l);
        ZV_VdecLogSetTap(nullptr);
    }
    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_mtx);
        for (const auto& s : g_lines)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    // Recounts the pool from the states: the list's count must always equal it.
    ZV_S32 pool() const {
        ZV_S32 n = 0;
        for (const auto& e : l->fb_stat) n += e.b_used == FB_FREE && e.n_ref_count == 0;
        return n;
    }
    void held(ZV_U32 id, int delta) {
        pthread_mutex_lock(&l->ref_count_mutex);
        for (int i = 0; i < (delta < 0 ? -delta : delta); ++i)
            delta < 0 ? H264DecrementRefUsage(l, id) : H264IncrementRefUsage(l, id);
        pthread_mutex_unlock(&l->ref_count_mutex);
    }
    ZV_U32 output_id() {
        const ZV_U32 id = H264AllocateIdUsed(l, &dummy);
        H264ZV_MarkDummyOutput(l, id);
        return id;
    }
    static H264DecPicture picture(ZV_U64 pts) {
        H264DecPicture p{};
        p.zv_ep.stTransmit.u64PTS = pts;
        p.zv_ep.ppFrmEnabled[0] = 1;
        p.zv_ep.ppFrmEnabled[2] = 1;
        p.channel[0].stOutLumaMem.BlkId = 0x200 + static_cast<ZV_U32>(pts);
        return p;
    }
    template <typename F>
    static auto async(F f) {
        return std::async(std::launch::async, f);
    }
    std::unique_ptr<H264FrameBufferList> list;
    H264FrameBufferList* l = nullptr;
    ZV_U32 none[MAX_FRAME_BUFFER_NUMBER];
    int dummy = 0;
};

TEST_F(H264FbList, ids_and_the_pool_count_stay_consistent) {
    int a = 0, b = 0;
    const ZV_U32 used = H264AllocateIdUsed(l, &a);
    const ZV_U32 freed = H264AllocateIdFree(l, &b);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(freed, 1u);
    EXPECT_EQ(H264GetFreeBufferCount(l), 1);
    EXPECT_EQ(H264GetIdByData(l, &b), 1u);
    EXPECT_EQ(H264GetDataById(l, 0), &a);
    EXPECT_EQ(H264GetDataById(l, 102), nullptr);
    EXPECT_TRUE(logged("assert: invalid param."));

    // a held pool id leaves the count and comes back with its last holder, once
    held(freed, 1);
    EXPECT_EQ(H264GetFreeBufferCount(l), 0);
    held(freed, -3);  // two more releases than holders: no drift
    EXPECT_EQ(H264GetFreeBufferCount(l), 1);
    EXPECT_EQ(l->fb_stat[freed].n_ref_count, 0);

    // marks back and forth, also on a held id
    H264MarkIdAllocated(l, freed);
    EXPECT_EQ(H264GetFreeBufferCount(l), 0);
    H264MarkIdFree(l, freed);
    H264MarkIdFree(l, freed);  // already free: counted once
    EXPECT_EQ(H264GetFreeBufferCount(l), 1);
    held(freed, 1);
    H264MarkIdAllocated(l, freed);
    H264PushFreeBuffer(l, freed);
    EXPECT_EQ(H264GetFreeBufferCount(l), 0);
    held(freed, -1);
    EXPECT_EQ(H264GetFreeBufferCount(l), pool());
    EXPECT_EQ(H264GetFreeBufferCount(l), 1);

    // an output mark on a pool id: its clear puts the id back in the count
    H264ZV_MarkDummyOutput(l, freed);
    EXPECT_EQ(H264GetFreeBufferCount(l), 0);
    H264ClearOutput(l, freed);
    EXPECT_EQ(H264GetFreeBufferCount(l), 1);
    H264ClearOutput(l, freed);  // no mark: logged, nothing counted twice
    EXPECT_TRUE(logged("VdGrp=9, b_used:0x1, id:1"));
    EXPECT_EQ(H264GetFreeBufferCount(l), 1);

    EXPECT_EQ(H264ReleaseId(l, freed), 0);
    EXPECT_EQ(H264GetFreeBufferCount(l), 0);
    EXPECT_EQ(H264ReleaseId(l, freed), 0);  // nothing bound: nothing to do
    EXPECT_EQ(H264ReleaseId(l, 102), -1);
    EXPECT_TRUE(logged("VdGrp=9,id:102 >= MAX_FRAME_BUFFER_NUMBER:102"));
    EXPECT_EQ(H264ZV_FreeId(l, 0xFFFFFFFFu), -1);
    H264PushFreeBuffer(l, 150);  // refused, nothing indexed
    H264MarkHWOutput(l, 150, FB_HW_OUT_FRAME);
    EXPECT_EQ(H264PopOutputPic(l, 150), 1);

    for (ZV_U32 i = 1; i < MAX_FRAME_BUFFER_NUMBER; ++i) ASSERT_NE(H264AllocateIdUsed(l, &a), FB_NOT_VALID_ID);
    EXPECT_EQ(H264AllocateIdUsed(l, &a), FB_NOT_VALID_ID);
    EXPECT_EQ(H264AllocateIdFree(l, &a), FB_NOT_VALID_ID);
    EXPECT_EQ(H264GetFreeBufferCount(l), pool());
}

TEST_F(H264FbList, free_picture_buffer_prefers_the_pool_and_never_blocks) {
    ZV_U32 cand[MAX_FRAME_BUFFER_NUMBER];
    for (auto& c : cand) c = H264_FB_NO_CANDIDATE;
    for (ZV_U32 i = 0; i < 4; ++i) H264AllocateIdUsed(l, &dummy);
    cand[0] = 1;
    cand[1] = 3;
    ZV_U32 from_free = 7;

    // no pool: the first unheld candidate
    held(1, 1);
    EXPECT_EQ(H264GetFreePicBuffer(l, cand, &from_free), 3u);
    EXPECT_EQ(from_free, 0u);
    held(3, 1);
    EXPECT_EQ(H264GetFreePicBuffer(l, cand, &from_free), FB_NOT_VALID_ID);
    EXPECT_EQ(H264GetFreePicBuffer(l, none, &from_free), FB_NOT_VALID_ID);

    // a pool id wins, and becomes allocated
    const ZV_U32 p = H264AllocateIdFree(l, &dummy);
    EXPECT_EQ(H264GetFreePicBuffer(l, cand, &from_free), p);
    EXPECT_EQ(from_free, 1u);
    EXPECT_EQ(l->fb_stat[p].b_used, FB_ALLOCATED);
    EXPECT_EQ(H264GetFreeBufferCount(l), 0);

    // a wrong count is put right instead of handing out a bad id
    l->free_buffers = 2;
    held(3, -1);
    EXPECT_EQ(H264GetFreePicBuffer(l, cand, &from_free), 3u);
    EXPECT_EQ(l->free_buffers, 0);

    // aborted: nothing
    H264AllocateIdFree(l, &dummy);
    AbortList(l);
    EXPECT_EQ(H264GetFreePicBuffer(l, cand, &from_free), FB_NOT_VALID_ID);
    H264WaitListNotInUse(l);  // holders remain, the abort ends the wait
}

TEST_F(H264FbList, output_ring_markers_and_hardware_marks) {
    H264DecPicture out{};
    H264FrameBufferList blank{};
    EXPECT_EQ(H264PeekOutputPic(&blank, &out), FB_PEEK_NONE);

    // an end-of-stream marker wakes a blocked reader with nothing
    auto eos = async([&] { return H264PeekOutputPic(l, &out); });
    H264PushOutputPic(l, nullptr, FB_NOT_VALID_ID);
    ASSERT_EQ(eos.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(eos.get(), FB_PEEK_NONE);
    EXPECT_TRUE(logged("[EOF] pic == NULL, EOS, id:-1 fb_list->num_out:0"));

    // a picture the hardware still writes is handed out only after its completion
    const ZV_U32 id = output_id();
    H264MarkHWOutput(l, id, FB_HW_OUT_FRAME);
    EXPECT_EQ(l->fb_stat[id].n_ref_count, 2);
    H264DecPicture p = picture(2);
    ASSERT_EQ(H264PushOutputPic(l, &p, id), 0);
    H264MarkOutputPicInfo(l, id, 5, 77);
    auto hw = async([&] {
        // the reader blocks on hw_rdy_cv; the test sees that by the semaphore it took
        return H264PeekOutputPic(l, &out);
    });
    for (int sem = 1; sem != 0;) {
        sem_getvalue(&l->out_count_sem, &sem);
        if (sem != 0) std::this_thread::yield();
    }
    EXPECT_NE(hw.wait_for(0ms), std::future_status::ready);
    H264ClearHWOutput(l, id, FB_HW_OUT_FRAME, 0);
    ASSERT_EQ(hw.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(hw.get(), FB_PEEK_PICTURE);
    EXPECT_EQ(out.zv_ep.stTransmit.u64PTS, 2u);
    EXPECT_EQ(out.num_err_mbs, 5u);
    EXPECT_EQ(out.cycles_per_mb, 77u);
    EXPECT_EQ(l->fb_stat[id].n_ref_count, 1);  // the output mark's holder stays

    // flush with a picture queued: the picture first, then the flush, once
    p = picture(3);
    ASSERT_EQ(H264PushOutputPic(l, &p, id), 0);
    H264PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    EXPECT_TRUE(logged("id == (u32)(-2), So set fb_list->flush_all = 1"));
    EXPECT_EQ(H264PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(H264PeekOutputPic(l, &out), FB_PEEK_FLUSHED);
    EXPECT_EQ(l->flush_all, 0u);

    // removal clears the output marks of queued pictures, the ring stays
    p = picture(4);
    ASSERT_EQ(H264PushOutputPic(l, &p, id), 0);
    H264RemoveOutputAll(l);
    EXPECT_EQ(l->fb_stat[id].b_used, FB_ALLOCATED);
    EXPECT_EQ(GetOutputSurplusNum(l), 1);
    // temporary marks become output marks, or go
    H264MarkTempOutput(l, id);
    H264RemoveTempOutputAll(l);
    EXPECT_EQ(l->fb_stat[id].n_ref_count, 0);
    H264MarkTempOutput(l, id);
    H264FinalizeOutputAll(l);
    EXPECT_EQ(l->fb_stat[id].b_used, FB_ALLOCATED | FB_OUTPUT);
    EXPECT_EQ(H264PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(IsOutputEmpty(l), 1u);
}

// A header marker is an entry of the ring: pictures queued before it are read first, those
// queued after it follow the flush; a list reset of status 2 drops queued markers.
TEST_F(H264FbList, a_header_marker_keeps_its_place_among_the_pictures) {
    const ZV_U32 id = output_id();
    H264DecPicture out{};
    H264DecPicture p = picture(1);
    ASSERT_EQ(H264PushOutputPic(l, &p, id), 0);
    H264PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    p = picture(2);
    ASSERT_EQ(H264PushOutputPic(l, &p, id), 0);
    H264PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    H264PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    EXPECT_EQ(l->flush_all, 3u);
    EXPECT_EQ(IsOutputEmpty(l), 0u);
    H264ResetOutFifoInList(l);  // a reset of status 1 marks the queued pictures only
    const ZV_S32 want[] = {FB_PEEK_PICTURE, FB_PEEK_FLUSHED, FB_PEEK_PICTURE, FB_PEEK_FLUSHED, FB_PEEK_FLUSHED};
    const ZV_U64 pts[] = {1, 0, 2, 0, 0};
    for (size_t k = 0; k < 5; ++k) {
        out = H264DecPicture{};
        ASSERT_EQ(H264PeekOutputPic(l, &out), want[k]) << k;
        if (want[k] == FB_PEEK_PICTURE) {
            EXPECT_EQ(out.zv_ep.stTransmit.u64PTS, pts[k]) << k;
        }
    }
    EXPECT_EQ(l->flush_all, 0u);
    EXPECT_EQ(IsOutputEmpty(l), 1u);

    H264PushOutputPic(l, nullptr, FB_FLUSH_MARKER);
    l->enFbListStatus = 2;
    H264ResetOutFifoInList(l);
    EXPECT_EQ(l->flush_all, 0u);
    EXPECT_EQ(H264PeekOutputPic(l, &out), FB_PEEK_NONE);  // its post stays, the marker is gone
}

TEST_F(H264FbList, full_ring_push_waits_for_a_read_and_an_abort_refuses_it) {
    const ZV_U32 id = output_id();
    H264DecPicture out{};
    for (ZV_U64 i = 0; i < MAX_FRAME_BUFFER_NUMBER; ++i) {
        H264DecPicture p = picture(i);
        ASSERT_EQ(H264PushOutputPic(l, &p, id), 0);
    }
    auto push = async([&] {
        H264DecPicture p = picture(500);
        return H264PushOutputPic(l, &p, id);
    });
    EXPECT_EQ(push.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(H264PeekOutputPic(l, &out), FB_PEEK_PICTURE);
    EXPECT_EQ(out.zv_ep.stTransmit.u64PTS, 0u);
    ASSERT_EQ(push.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(push.get(), 0);
    EXPECT_EQ(l->out_fifo[0].pic.zv_ep.stTransmit.u64PTS, 500u);

    // a full ring is marked whole by a reset (rd_id equals wr_id)
    l->enFbListStatus = 1;
    H264ResetOutFifoInList(l);
    for (ZV_U32 s = 0; s < MAX_FRAME_BUFFER_NUMBER; ++s) ASSERT_EQ(l->out_fifo[s].pic.zv_ep.frame_abort[0], 1u) << s;

    l->enFbListStatus = 2;
    H264SetAbortStatusInList(l);
    H264DecPicture p = picture(600);
    EXPECT_EQ(H264PushOutputPic(l, &p, id), -1);
    EXPECT_EQ(H264PeekOutputPic(l, &out), FB_PEEK_ABORTED);
}

TEST_F(H264FbList, abort_and_ring_resets_follow_the_group_status) {
    const ZV_U32 id = output_id();
    H264DecPicture out{};
    l->enFbListStatus = 1;
    H264SetAbortStatusInList(l);
    EXPECT_EQ(l->abort, 0u);
    // the ring reset of a group reset wakes a waiting reader, which finds nothing
    auto waiting = async([&] { return H264PeekOutputPic(l, &out); });
    H264ResetOutFifoInList(l);
    ASSERT_EQ(waiting.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(waiting.get(), FB_PEEK_NONE);

    l->rd_id = l->wr_id = 100;
    for (ZV_U64 i = 0; i < 3; ++i) {
        H264DecPicture p = picture(10 + i);
        ASSERT_EQ(H264PushOutputPic(l, &p, id), 0);
    }
    ASSERT_EQ(l->wr_id, 1);
    H264ResetOutFifoInList(l);
    for (ZV_S32 slot : {100, 101, 0}) {
        EXPECT_EQ(l->out_fifo[slot].pic.zv_ep.frame_abort[0], 1u) << slot;
        EXPECT_EQ(l->out_fifo[slot].pic.zv_ep.frame_abort[1], 0u) << slot;
        EXPECT_EQ(l->out_fifo[slot].pic.zv_ep.frame_abort[2], 1u) << slot;
    }
    EXPECT_EQ(l->out_fifo[1].pic.zv_ep.frame_abort[0], 0u);
    EXPECT_TRUE(logged("VdGrp=9, VdChn=0, Abort, ->num_out:3, ->rd_id:101, BlkId:0x20b"));
    ZV_H264ResetChnOutFifoInList(l, 1);
    EXPECT_EQ(l->out_fifo[0].pic.zv_ep.frame_abort[1], 1u);
    EXPECT_EQ(ZV_H264ResetChnOutFifoInList(nullptr, 1), -1);

    // status UNKNOWN: the reset does nothing
    l->enFbListStatus = 4;
    H264ResetOutFifoInList(l);
    EXPECT_EQ(l->num_out, 3);
    // status DESTROY: the ring is discarded and a blocked reader is released
    l->enFbListStatus = 2;
    H264ResetOutFifoInList(l);
    EXPECT_EQ(l->num_out, 0);
    // the posts of the three discarded pictures and the reset's wake-up
    for (int i = 0; i < 4; ++i) EXPECT_EQ(H264PeekOutputPic(l, &out), FB_PEEK_NONE);
    auto reader = async([&] { return H264PeekOutputPic(l, &out); });
    H264SetAbortStatusInList(l);
    ASSERT_EQ(reader.wait_for(kHung), std::future_status::ready);
    EXPECT_EQ(reader.get(), FB_PEEK_ABORTED);
    EXPECT_TRUE(logged("VdGrp=9, DEC_ABORTED"));
    H264ClearAbortStatusInList(l);
    EXPECT_EQ(l->abort, 0u);
}

TEST_F(H264FbList, releasing_a_held_id_reports_and_clears_it) {
    const ZV_U32 id = output_id();
    EXPECT_EQ(H264ReleaseId(l, id), 0);
    EXPECT_TRUE(logged("VdGrp=9,fb_list->fb_stat[id:" + std::to_string(id) + "].n_ref_count:1"));
    EXPECT_TRUE(logged("ZV_ASSERT backtrace:"));
    EXPECT_EQ(l->fb_stat[id].b_used, 0u);
    EXPECT_EQ(l->fb_stat[id].n_ref_count, 0);
}

}  // namespace
