// The dispatchers over the recording fake: thread life cycle, sink rules, the records they
// build, the encoder's host copies and its buffer growth, a paused image-processing thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "fake_card.hpp"
#include "quillite/dispatch.hpp"

namespace {

// Keeps a copy of every record (and of the stream bytes) it receives.
class recorder : public quillite::sinker {
public:
    int32_t recv_frame(const quillite::quillite_frame& f) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_frames.push_back(f);
        if (f.module == quillite::MODULE_VENC)
            m_bytes.emplace_back(f.stream.stPack.pu8Addr, f.stream.stPack.pu8Addr + f.stream.stPack.u32Len);
        m_cv.notify_all();
        return 0;
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() >= n; });
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_frames.size();
    }
    std::vector<quillite::quillite_frame> frames() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_frames;
    }
    std::vector<std::vector<uint8_t>> bytes() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_bytes;
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<quillite::quillite_frame> m_frames;
    std::vector<std::vector<uint8_t>> m_bytes;
};

ZV_VIDEO_FRAME_INFO_T info_of(uint64_t seq) {
    ZV_VIDEO_FRAME_INFO_T i{};
    i.stVFrame.u64SeqNum = seq;
    i.stVFrame.u32BlkId[0] = static_cast<uint32_t>(0x100 + seq);
    i.enModId = ZV_ID_VDEC;
    return i;
}

class LiteDispatch : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(LiteDispatch, DecoderFramesReachEverySinkInOrderAndARemovedSinkNeverAgain) {
    quillite::vdec_dispatch d(3, 1);
    EXPECT_TRUE(d.stop());  // never started: a warning
    d.join();               // returns at once
    recorder a, b;
    d.register_sink(&a);
    d.register_sink(&b);
    d.register_sink(&a);  // once only
    ASSERT_TRUE(d.start(1));
    EXPECT_TRUE(d.start(1));  // already started: no second thread
    fake::push_vdec(0, info_of(1));
    ASSERT_TRUE(a.wait_for(1));
    ASSERT_TRUE(b.wait_for(1));
    d.unregister_sink(&b);
    d.unregister_sink(&b);  // not registered: a warning
    fake::push_vdec(0, info_of(2));
    ASSERT_TRUE(a.wait_for(2));
    ASSERT_TRUE(fake::wait_until([](fake::card& c) {
        int n = 0;
        for (auto& s : c.calls)
            n += s == "QUIL_VDEC_ReleaseChnFrame";
        return n == 2;
    }));
    EXPECT_EQ(b.size(), 1u);
    const auto fa = a.frames();
    ASSERT_EQ(fa.size(), 2u);
    EXPECT_EQ(fa[0].module, quillite::MODULE_VDEC);
    EXPECT_EQ(fa[0].grp, 3);
    EXPECT_EQ(fa[0].chn, 1);
    EXPECT_EQ(fa[1].frame_info.stVFrame.u64SeqNum, 2u);
    EXPECT_EQ(fake::get().contexts, 1);  // the thread's own context
    ASSERT_TRUE(d.stop());
    { std::lock_guard<std::mutex> lock(fake::get().mtx); fake::get().vdec_open = false; fake::get().cv.notify_all(); }
    d.join();
    EXPECT_FALSE(d.started());
    EXPECT_EQ(fake::get().contexts, 0);
    // started again after the join
    { std::lock_guard<std::mutex> lock(fake::get().mtx); fake::get().vdec_open = true; }
    ASSERT_TRUE(d.start(1));
    fake::push_vdec(ZV_ERR_VDEC_FLOW_END, info_of(0));  // the end of the stream ends the loop
    d.join();
    EXPECT_TRUE(d.stop());
    EXPECT_EQ(a.size(), 2u);
}

TEST_F(LiteDispatch, DecoderFetchFailuresAreLoggedAndTheLoopGoesOn) {
    quillite::vdec_dispatch d(0, 0);
    recorder a;
    d.register_sink(&a);
    ASSERT_TRUE(d.start(1));
    fake::push_vdec(ZV_ERR_VDEC_STRM_ERROR, info_of(0));
    fake::push_vdec(static_cast<int32_t>(0x80010001), info_of(0));  // another failure: 1 ms pause
    fake::script("QUIL_VDEC_ReleaseChnFrame", {0x33});               // only logged
    fake::push_vdec(0, info_of(7));
    fake::push_vdec(0, info_of(8));
    ASSERT_TRUE(a.wait_for(2));
    EXPECT_EQ(a.frames()[0].frame_info.stVFrame.u64SeqNum, 7u);
    d.stop();
    { std::lock_guard<std::mutex> lock(fake::get().mtx); fake::get().vdec_open = false; fake::get().cv.notify_all(); }
    d.join();
}

TEST_F(LiteDispatch, ImageProcessingRecordsCarryTheModuleAndEndOfStream) {
    quillite::ivps_dispatch d(2, 4);
    recorder a;
    d.regist_sink(&a);
    ASSERT_TRUE(d.start(1));
    ZV_VIDEO_FRAME_T f{};
    f.u64SeqNum = 9;
    f.u32Width = 64;
    fake::push_ivps(static_cast<int32_t>(0x800D0001), f);  // a failure, then the frame
    fake::push_ivps(0, f);
    ASSERT_TRUE(a.wait_for(1));
    const auto r = a.frames()[0];
    EXPECT_EQ(r.module, quillite::MODULE_IVPS);
    EXPECT_EQ(r.grp, 2);
    EXPECT_EQ(r.chn, 4);
    EXPECT_EQ(r.frame_info.enModId, ZV_ID_IVPS);
    EXPECT_EQ(r.frame_info.bEndOfStream, ZV_TRUE);
    EXPECT_EQ(r.frame_info.stVFrame.u64SeqNum, 9u);
    ASSERT_TRUE(fake::wait_until([](fake::card& c) {
        for (auto& s : c.calls)
            if (s == "QUIL_IVPS_ReleaseChnFrame")
                return true;
        return false;
    }));
    // paused: the thread stops fetching; a stop ends it without a resume
    d.paused();
    const int fetches = fake::count("QUIL_IVPS_GetChnFrame");
    fake::push_ivps(0, f);  // stays queued while paused (at most the fetch in flight takes it)
    d.stop();
    d.join();
    EXPECT_LE(fake::count("QUIL_IVPS_GetChnFrame"), fetches + 1);
    EXPECT_FALSE(d.started());
}

ZV_VENC_STREAM_T stream_of(uint64_t phy, uint32_t len) {
    ZV_VENC_STREAM_T s{};
    s.stPack.ulPhyAddr = phy;
    s.stPack.u32Len = len;
    return s;
}

TEST_F(LiteDispatch, EncoderStreamsArriveAsWholeHostCopiesAndTheBufferGrows) {
    constexpr uint32_t size = 64;
    quillite::venc_dispatch d(5, size);
    recorder a;
    d.register_sink(&a);
    ASSERT_TRUE(d.start(1));
    fake::push_venc(0, stream_of(0x1000, size));      // exactly the buffer: no growth
    fake::push_venc(0, stream_of(0x2000, size + 1));  // one byte more: the buffer grows
    fake::push_venc(0, stream_of(0x3000, 4 * size));
    ASSERT_TRUE(a.wait_for(3));
    const auto bytes = a.bytes();
    const auto frames = a.frames();
    const uint64_t phys[3] = {0x1000, 0x2000, 0x3000};
    const uint32_t lens[3] = {size, size + 1, 4 * size};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].module, quillite::MODULE_VENC);
        EXPECT_EQ(frames[i].grp, 0);
        EXPECT_EQ(frames[i].chn, 5);
        EXPECT_EQ(frames[i].stream.stPack.ulPhyAddr, phys[i]);  // the card address stays
        ASSERT_EQ(bytes[i].size(), lens[i]);
        for (size_t k = 0; k < lens[i]; ++k)
            ASSERT_EQ(bytes[i][k], fake::card_byte(phys[i], k)) << k;
    }
    // a failed copy to the host or release: the stream is released and reaches no sink
    fake::script("quilrtMemcpy", {0x21});
    fake::script("QUIL_VENC_ReleaseStream", {0, 0x22});
    fake::push_venc(0, stream_of(0x4800, 8));  // the copy fails
    fake::push_venc(0, stream_of(0x5000, 8));  // the release fails
    fake::push_venc(0, stream_of(0x6000, 8));
    ASSERT_TRUE(a.wait_for(4));
    EXPECT_EQ(a.frames()[3].stream.stPack.ulPhyAddr, 0x6000u);
    EXPECT_EQ(fake::count("QUIL_VENC_ReleaseStream"), 6);
    EXPECT_EQ(fake::count("QUIL_DMA_MemCopy"), 0) << "the packs are copied straight from the stream buffer";
    d.unregister_all_sinks();
    d.stop();
    { std::lock_guard<std::mutex> lock(fake::get().mtx); fake::get().venc_open = false; fake::get().cv.notify_all(); }
    d.join();
    EXPECT_EQ(a.size(), 4u);
    std::lock_guard<std::mutex> lock(fake::get().mtx);
    EXPECT_TRUE(fake::get().card_buffers.empty()) << "no card memory is taken for the copies";
}

TEST_F(LiteDispatch, EncoderEndOfStreamEndsTheThread) {
    quillite::venc_dispatch d(0, 0);
    recorder a;
    d.register_sink(&a);
    ASSERT_TRUE(d.start(1));
    fake::push_venc(0, stream_of(0x1000, 16));  // a buffer of 0 grows at the first stream
    fake::push_venc(static_cast<int32_t>(0x80070228), stream_of(0, 0));
    d.join();
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.bytes()[0].size(), 16u);
}

TEST_F(LiteDispatch, StartingWhileTheThreadObjectIsJoinableRaises) {
    quillite::venc_dispatch d(0, 16);
    ASSERT_TRUE(d.start(1));
    fake::push_venc(static_cast<int32_t>(0x80070228), stream_of(0, 0));
    ASSERT_TRUE(d.start(1));  // still marked started: a warning only
    d.join();
    ASSERT_TRUE(d.start(1));
    d.stop();
    { std::lock_guard<std::mutex> lock(fake::get().mtx); fake::get().venc_open = false; fake::get().cv.notify_all(); }
    d.join();
}

}  // namespace
