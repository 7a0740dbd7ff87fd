// libquil_lite and libquil_ppl end to end over the emulated card (its VPP driver as engine 3):
// the card modules up and down, an image-processing chain scaling uploaded frames to a sink,
// the pipeline functions' handle registry and refusals. After each case the card's pool file
// shows no block held and its link table is empty.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "card_files.hpp"
#include "media_suite.hpp"
#include "quil_ppl_api.hpp"
#include "quil_sys_api.h"
#include "quillite/dispatch.hpp"
#include "quillite/ivps.hpp"
#include "quillite/msys.hpp"
#include "quillite/vdec.hpp"
#include "quillite/venc.hpp"
#include "quil_test_media.hpp"

namespace {

using namespace media_e2e;
using namespace lite_e2e;
using FRAME = ZV_VIDEO_FRAME_T;

constexpr uint32_t W = 64, H = 32;

// A card pool of NV12 w x h frames, taken from the host through the system proxy.
struct frame_pool {
    ZV_POOL id = ZV_INVALID_POOLID;
    uint32_t w, h;
    explicit frame_pool(uint32_t count, uint32_t width = W, uint32_t height = H) : w(width), h(height) {
        ZV_POOL_CONFIG_T cfg{};
        cfg.BlkSize = w * h * 3 / 2;
        cfg.BlkCnt = count;
        cfg.MetaSize = 0x2000;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        id = QUIL_POOL_CreatePool(&cfg);
    }
    ~frame_pool() {
        if (id != ZV_INVALID_POOLID)
            QUIL_POOL_DestroyPool(id);
    }
    FRAME take(uint64_t seq, const std::vector<uint8_t>& picture) const {
        FRAME f{};
        const ZV_BLK blk = QUIL_POOL_GetBlock(id, w * h * 3 / 2, nullptr);
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = quillite::FORMAT_NV12;
        f.u32PicStride[0] = f.u32PicStride[1] = w;
        f.u64PhyAddr[0] = QUIL_POOL_Handle2PhysAddr(blk);
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + w * h;
        f.u32BlkId[0] = blk;
        f.u64PTS = 1000 + seq;
        f.u64SeqNum = seq;
        f.u32FrameSize = w * h * 3 / 2;
        EXPECT_EQ(quilrtMemcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(f.u64PhyAddr[0])), picture.data(),
                               picture.size(), QUIL_MEMCPY_HOST_TO_DEVICE),
                  0);
        return f;
    }
};

// A horizontal grey ramp, brighter with `seq`.
std::vector<uint8_t> ramp(uint64_t seq) {
    std::vector<uint8_t> p(W * H * 3 / 2, 128);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            p[y * W + x] = static_cast<uint8_t>(16 + x * 3 + seq * 8);
    return p;
}

// Keeps each frame's record and its luma bytes, read on the dispatch thread during the call.
class luma_sink : public quillite::sinker {
public:
    int32_t recv_frame(const quillite::quillite_frame& f) override {
        const FRAME& v = f.frame_info.stVFrame;
        std::vector<uint8_t> luma(static_cast<size_t>(v.u32PicStride[0]) * v.u32Height);
        if (quilrtMemcpy(luma.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(v.u64PhyAddr[0])), luma.size(),
                         QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
            luma.clear();
        std::lock_guard<std::mutex> lock(m_mtx);
        m_records.push_back(f);
        m_luma.push_back(std::move(luma));
        m_cv.notify_all();
        return 0;
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_records.size() >= n; });
    }
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<quillite::quillite_frame> m_records;
    std::vector<std::vector<uint8_t>> m_luma;
};

class LiteE2E : public suite {
protected:
    static void SetUpTestSuite() { start_patient_card(); }
    void SetUp() override {
        suite::SetUp();
        if (set_up_ended())
            return;
        m_links_before = card_links();
        ASSERT_EQ(m_links_before, "");
    }
    void TearDown() override {
        if (rt_e2e::real_card_built() && s_platform) {
            EXPECT_EQ(card_links(), "") << "the card's link table is empty";
            const std::string pool = card_text("/proc/zv_proc/pool");
            EXPECT_EQ(held_pools(pool), "") << "every block of the card's pools is free again\n" << pool;
        }
        suite::TearDown();
    }
    std::string m_links_before;
};

// A dispatcher whose owner gave up before joining it (a decoder stop whose reset was refused,
// then its group destroyed) takes its thread down with it instead of ending the process. No
// card here: the threads' fetches fail and they retry until told to stop.
TEST(LiteDispatch, ADispatcherStillRunningEndsItsThreadWithItself) {
    {
        quillite::vdec_dispatch vdec(5, 0);
        ASSERT_TRUE(vdec.start(1));
        quillite::ivps_dispatch ivps(5, 0);
        ASSERT_TRUE(ivps.start(1));
        quillite::venc_dispatch venc(5, 4096);
        ASSERT_TRUE(venc.start(1));
        EXPECT_TRUE(vdec.started() && ivps.started() && venc.started());
    }
    quillite::vdec_dispatch stopped(5, 1);
    ASSERT_TRUE(stopped.start(1));
    EXPECT_TRUE(stopped.stop());
}

TEST_F(LiteE2E, TheModuleSystemBringsTheCardModulesUpAndDown) {
    auto& sys = quillite::msys::get_instance();
    ASSERT_EQ(sys.init({quillite::MODULE_VENC | quillite::MODULE_IVPS, 4, 2, ZV_VDEC_HWCLK_624M}), 0);
    // a link the card accepts, recorded once; a second link of the pair makes no card call
    const ZV_MOD_INFO_T src{ZV_ID_IVPS, 0, 0}, dst{ZV_ID_VENC, 0, 3};
    ASSERT_EQ(sys.link(src, dst), 0);
    EXPECT_EQ(sys.link(src, dst), 0);
    EXPECT_NE(card_links(), "");
    EXPECT_EQ(sys.links().pair_count(), 1u);
    ASSERT_EQ(sys.unlink(src, dst), 0);
    EXPECT_EQ(sys.unlink(src, dst), static_cast<int32_t>(0x82300B81));
    EXPECT_EQ(card_links(), "");
    EXPECT_EQ(sys.deinit(), 0);
    EXPECT_EQ(sys.deinit(), 0);
    // the decoder's clock command runs on the card; its answer is the shell's
    const int32_t clk = sys.set_vdec_clk(ZV_VDEC_HWCLK_500M);
    EXPECT_TRUE(clk == 0 || clk == static_cast<int32_t>(0x8030090C)) << std::hex << clk;
}

TEST_F(LiteE2E, AnImageProcessingChainScalesUploadedFramesToASink) {
    auto& sys = quillite::msys::get_instance();
    ASSERT_EQ(sys.init({quillite::MODULE_IVPS, 4, 0, ZV_VDEC_HWCLK_624M}), 0);
    frame_pool pool(4);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    quillite::quillite_ivps_attr a;
    std::memset(&a, 0, sizeof a);
    a.in_fifo_depth = 4;
    a.chn_num = 1;
    quillite::quillite_ivps_chn_attr& c = a.chn_attr[0];
    c.out_fifo_depth = 2;
    c.engine = ZV_IVPS_ENGINE_VPP;
    c.width = W / 2;
    c.height = H / 2;
    c.format = quillite::FORMAT_NV12;
    c.blk_cnt = 3;
    quillite::ivps chain;
    ASSERT_EQ(chain.init(a), 0);
    luma_sink sink;
    ASSERT_EQ(chain.register_sink(0, &sink), 0);
    ASSERT_EQ(chain.start(1), 0);
    constexpr int frames = 3;
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < frames; ++i) {
        pictures.push_back(ramp(i));
        const FRAME f = pool.take(i, pictures.back());
        ASSERT_NE(f.u32BlkId[0], 0u);
        ASSERT_EQ(chain.send_frame(f, 10000), 0);
        EXPECT_EQ(QUIL_POOL_ReleaseBlock(f.u32BlkId[0]), 0);  // the group holds its own reference
        // one at a time: a full output fifo would drop a frame while the sink reads the last
        ASSERT_TRUE(sink.wait_for(static_cast<size_t>(i) + 1)) << "frame " << i;
    }
    ASSERT_EQ(chain.stop(), 0);
    ASSERT_EQ(chain.unregister_sink(0, &sink), 0);
    ASSERT_EQ(chain.deinit(), 0);
    EXPECT_EQ(sys.deinit(), 0);
    std::lock_guard<std::mutex> lock(sink.m_mtx);
    ASSERT_EQ(sink.m_records.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        const quillite::quillite_frame& r = sink.m_records[i];
        EXPECT_EQ(r.module, quillite::MODULE_IVPS);
        EXPECT_EQ(r.frame_info.enModId, ZV_ID_IVPS);
        EXPECT_EQ(r.frame_info.bEndOfStream, ZV_TRUE);
        const FRAME& v = r.frame_info.stVFrame;
        EXPECT_EQ(v.u64SeqNum, static_cast<uint64_t>(i));
        ASSERT_EQ(v.u32Width, W / 2);
        ASSERT_EQ(v.u32Height, H / 2);
        const auto& y = sink.m_luma[i];
        ASSERT_GE(y.size(), static_cast<size_t>(v.u32PicStride[0]) * (H / 2));
        const auto& p = pictures[i];
        for (uint32_t row = 0; row < H / 2; ++row)
            for (uint32_t col = 0; col < W / 2; ++col) {
                const int ref = (p[2 * row * W + 2 * col] + p[2 * row * W + 2 * col + 1] +
                                 p[(2 * row + 1) * W + 2 * col] + p[(2 * row + 1) * W + 2 * col + 1] + 2) / 4;
                ASSERT_NEAR(y[row * v.u32PicStride[0] + col], ref, 6) << col << "," << row;
            }
    }
}

namespace tm = quil::test::media;

// Frame `i` of w x h: smooth gradients in all three planes, every plane 10 levels apart from one
// frame to the next (a frame swapped or repeated stays below the PSNR bound; the scaler's filter
// phase does not matter on gradients).
tm::picture gradients(int w, int h, int i) {
    tm::picture p;
    p.width = w;
    p.height = h;
    for (int k = 0; k < 3; ++k) {
        const int pw = p.plane_width(k), ph = p.plane_height(k);
        p.p8[k].resize(static_cast<size_t>(pw) * ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const int v = k == 0 ? 16 + x + y + 10 * i : k == 1 ? 64 + 2 * x + 10 * i : 192 - 2 * y - 10 * i;
                p.p8[k][static_cast<size_t>(y) * pw + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
    }
    return p;
}

// `p` as NV12 bytes.
std::vector<uint8_t> nv12(const tm::picture& p) {
    std::vector<uint8_t> out(p.p8[0]);
    for (size_t i = 0; i < p.p8[1].size(); ++i) {
        out.push_back(p.p8[1][i]);
        out.push_back(p.p8[2][i]);
    }
    return out;
}

// `p` halved in both directions by 2x2 averages, plane by plane.
tm::picture halved(const tm::picture& p) {
    tm::picture out;
    out.width = p.width / 2;
    out.height = p.height / 2;
    for (int k = 0; k < 3; ++k) {
        const int sw = p.plane_width(k), dw = out.plane_width(k), dh = out.plane_height(k);
        out.p8[k].resize(static_cast<size_t>(dw) * dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const auto* s = &p.p8[k][static_cast<size_t>(2 * y) * sw + 2 * x];
                out.p8[k][static_cast<size_t>(y) * dw + x] = static_cast<uint8_t>((s[0] + s[1] + s[sw] + s[sw + 1] + 2) / 4);
            }
    }
    return out;
}

// Keeps the encoded bytes and the time stamps of the streams the encoder dispatcher hands over.
class stream_sink : public quillite::sinker {
public:
    int32_t recv_frame(const quillite::quillite_frame& f) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_modules.push_back(f.module);
        const ZV_VENC_PACK_T& pack = f.stream.stPack;
        if (pack.pu8Addr)
            m_bytes.insert(m_bytes.end(), pack.pu8Addr, pack.pu8Addr + pack.u32Len);
        m_lens.push_back(pack.u32Len);
        m_pts.push_back(pack.u64PTS);
        m_cv.notify_all();
        return 0;
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_pts.size() >= n; });
    }
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<uint8_t> m_bytes;
    std::vector<uint32_t> m_modules, m_lens;
    std::vector<uint64_t> m_pts;
};

TEST_F(LiteE2E, AnImageProcessingChainLinkedToTheEncoderDeliversStreamsOfTheScaledFrames) {
    constexpr uint32_t SW = 2 * W, SH = 2 * H;  // uploaded; the chain halves them
    auto& sys = quillite::msys::get_instance();
    ASSERT_EQ(sys.init({quillite::MODULE_VENC | quillite::MODULE_IVPS, 4, 2, ZV_VDEC_HWCLK_624M}), 0);
    frame_pool pool(4, SW, SH);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);

    quillite::quillite_venc_attr e;
    std::memset(&e, 0, sizeof e);
    e.codec = PT_H264;
    e.width = W;
    e.height = H;
    e.link = 1;
    e.in_fifo_depth = 4;
    e.out_fifo_depth = 4;
    e.rc.enRcMode = ZV_VENC_RC_MODE_H264FIXQP;
    e.rc.stFrameRate.fDstFrameRate = 25;
    e.rc.stH264FixQp = {1000, 12, 12};
    quillite::venc encoder;
    ASSERT_EQ(encoder.init(e), 0);
    stream_sink streams;
    ASSERT_EQ(encoder.register_sink(&streams), 0);

    quillite::quillite_ivps_attr a;
    std::memset(&a, 0, sizeof a);
    a.in_fifo_depth = 4;
    a.chn_num = 1;
    quillite::quillite_ivps_chn_attr& c = a.chn_attr[0];
    c.link = 1;
    c.engine = ZV_IVPS_ENGINE_VPP;
    c.width = W;
    c.height = H;
    c.format = quillite::FORMAT_NV12;
    c.blk_cnt = 3;
    quillite::ivps chain;
    ASSERT_EQ(chain.init(a), 0);
    const ZV_MOD_INFO_T src{ZV_ID_IVPS, chain.grp(), 0}, dst{ZV_ID_VENC, 0, encoder.chn()};
    ASSERT_EQ(sys.link(src, dst), 0);
    ASSERT_EQ(encoder.start(1), 0);
    ASSERT_EQ(chain.start(1), 0);

    constexpr int frames = 3;
    std::vector<tm::picture> sources;
    for (int i = 0; i < frames; ++i) {
        sources.push_back(gradients(SW, SH, i));
        const FRAME f = pool.take(i, nv12(sources.back()));
        ASSERT_NE(f.u32BlkId[0], 0u);
        if (i == 0) {  // the teardown's pool check sees a block held
            EXPECT_NE(held_pools(card_text("/proc/zv_proc/pool")), "");
        }
        ASSERT_EQ(chain.send_frame(f, 10000), 0);
        EXPECT_EQ(QUIL_POOL_ReleaseBlock(f.u32BlkId[0]), 0);  // the group holds its own reference
        ASSERT_TRUE(streams.wait_for(static_cast<size_t>(i) + 1)) << "stream of frame " << i;
    }
    ASSERT_EQ(chain.stop(), 0);
    ASSERT_EQ(encoder.stop(), 0);
    ASSERT_EQ(sys.unlink(src, dst), 0);
    ASSERT_EQ(encoder.unregister_sink(&streams), 0);
    ASSERT_EQ(chain.deinit(), 0);
    ASSERT_EQ(encoder.deinit(), 0);
    EXPECT_EQ(sys.deinit(), 0);

    std::lock_guard<std::mutex> lock(streams.m_mtx);
    ASSERT_EQ(streams.m_pts.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(streams.m_modules[i], quillite::MODULE_VENC);
        EXPECT_GT(streams.m_lens[i], 0u);
        EXPECT_EQ(streams.m_pts[i], 1000u + i) << "stream " << i << " carries its frame's time stamp";
    }
    std::string error;
    const std::vector<tm::picture> got = tm::reference_decode(tm::codec::h264, streams.m_bytes, &error);
    ASSERT_EQ(got.size(), static_cast<size_t>(frames)) << error;
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].width, static_cast<int>(W));
        ASSERT_EQ(got[i].height, static_cast<int>(H));
        const tm::picture ref = halved(sources[i]);
        for (int k = 0; k < 3; ++k)
            EXPECT_GT(tm::psnr(ref, got[i], k), 35.0) << "plane " << k;  // QP 12 over a 2x2 average
    }
}

quil_ppl_init_param init_param() {
    quil_ppl_init_param p{};
    p.modules = 7;
    p.vdec_grp_num = 4;
    p.venc_thread_num = 2;
    return p;
}

constexpr int32_t k_nil = static_cast<int32_t>(0x82300002);
constexpr int32_t k_bad_param = static_cast<int32_t>(0x82300003);
constexpr int32_t k_unsupported = static_cast<int32_t>(0x82300004);
constexpr int32_t k_not_started = static_cast<int32_t>(0x82300081);
constexpr int32_t k_not_created = static_cast<int32_t>(0x82300082);
constexpr int32_t k_bad_handle = static_cast<int32_t>(0x82300083);

// 192x144, the smallest picture the video cores take, transcoded down to 96x72 on the
// decoder's channel 1 (no image processor).
quil_ppl_transcode_attr small_transcode() {
    quil_ppl_transcode_attr t;
    std::memset(&t, 0, sizeof t);
    t.vdec.codec = PT_H264;
    t.vdec.width = 192;
    t.vdec.height = 144;
    t.venc.codec = PT_H264;
    t.venc.width = 96;
    t.venc.height = 72;
    return t;
}

TEST_F(LiteE2E, PipelineFunctionsRefuseBadArgumentsAndUnknownHandles) {
    quil_ppl_init_param p = init_param();
    p.device_index = 1;  // one card only
    EXPECT_EQ(quil_ppl_init(&p), k_bad_param);
    p = init_param();
    p.vdec_grp_num = 0;
    EXPECT_EQ(quil_ppl_init(&p), k_bad_param);
    p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    EXPECT_EQ(p.device, 1);
    EXPECT_EQ(quil_ppl_init(nullptr), 0);  // already initialised

    const quil_ppl_transcode_attr t = small_transcode();
    void* h = nullptr;
    quil_ppl_param bad{static_cast<quil_ppl_type>(2), &t};
    EXPECT_EQ(quil_ppl_create(&h, &bad), k_not_created);
    EXPECT_EQ(h, nullptr);
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &t};
    ASSERT_EQ(quil_ppl_create(&h, &param), 0);
    int32_t value = -1;
    EXPECT_EQ(quil_ppl_get_attr(h, "quil.ppl.transcode.ivps.grp", &value), 0);
    EXPECT_EQ(value, -1) << "a smaller output needs no image processor";
    EXPECT_EQ(quil_ppl_get_attr(h, "quil.ppl.no.such.setting", &value), k_unsupported);
    const uint8_t byte = 0;
    const quil_ppl_input_stream in{&byte, 1, 0, 0};
    EXPECT_EQ(quil_ppl_send_stream(h, &in, 0), k_not_started);
    EXPECT_EQ(quil_ppl_send_stream(h, nullptr, 0), k_nil);
    EXPECT_EQ(quil_ppl_get_attr(h, nullptr, &value), k_nil);
    EXPECT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.venc.stop.wait", nullptr), k_nil);
    ASSERT_EQ(quil_ppl_destroy(h), 0);

    int not_a_pipeline = 0;
    for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&not_a_pipeline), h}) {
        SCOPED_TRACE(handle == h ? "stale" : handle ? "foreign" : "null");
        EXPECT_EQ(quil_ppl_start(handle), k_bad_handle);
        EXPECT_EQ(quil_ppl_stop(handle), k_bad_handle);
        EXPECT_EQ(quil_ppl_send_stream(handle, &in, 0), k_bad_handle);
        EXPECT_EQ(quil_ppl_get_attr(handle, "quil.ppl.id", &value), k_bad_handle);
        EXPECT_EQ(quil_ppl_set_attr(handle, "quil.ppl.id", &value), k_bad_handle);
        EXPECT_EQ(quil_ppl_destroy(handle), k_bad_handle);
    }
    EXPECT_EQ(quil_ppl_deinit(), 0);
    EXPECT_EQ(quil_ppl_deinit(), 0);
}

// Pipelines left alive at de-initialisation, one of them started, are stopped and destroyed
// before the modules and the runtime go: their handles are stale afterwards, and the fixture
// finds every block free and the link table empty.
TEST_F(LiteE2E, DeinitTakesApartThePipelinesStillAlive) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    const quil_ppl_transcode_attr t = small_transcode();
    quil_ppl_hvcp_attr hv;
    std::memset(&hv, 0, sizeof hv);
    hv.vdec = t.vdec;  // scaled up to the stage's 1024x576 by an image processor linked on the card
    void* handles[3] = {};
    const quil_ppl_param params[3] = {{QUIL_PPL_TRANSCODE, &t}, {QUIL_PPL_HVCP, &hv}, {QUIL_PPL_TRANSCODE, &t}};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(quil_ppl_create(&handles[i], &params[i]), 0) << i;
    ASSERT_EQ(quil_ppl_start(handles[0]), 0);
    ASSERT_EQ(quil_ppl_start(handles[1]), 0);
    EXPECT_NE(card_links(), "");
    ASSERT_EQ(quil_ppl_deinit(), 0);
    for (void* h : handles)
        EXPECT_EQ(quil_ppl_start(h), k_bad_handle);
    EXPECT_EQ(quil_ppl_deinit(), 0);  // not initialised: nothing left to take apart
}

}  // namespace
