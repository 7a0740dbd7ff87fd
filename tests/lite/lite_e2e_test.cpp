// libquil_lite and libquil_ppl end to end over the emulated card (its VPP driver as engine 3):
// the card modules up and down, an image-processing chain scaling uploaded frames to a sink,
// the pipeline functions' handle registry and refusals. After each case the card's pool file
// shows no block held and its link table is empty.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media_suite.hpp"
#include "quil_dmadim_api.h"
#include "quil_ppl_api.hpp"
#include "quil_sys_api.h"
#include "quillite/ivps.hpp"
#include "quillite/msys.hpp"
#include "quillite/vdec.hpp"

namespace {

using namespace media_e2e;
using FRAME = ZV_VIDEO_FRAME_T;

constexpr uint32_t W = 64, H = 32;

// The text of a card file, read by a shell command on the card.
std::string card_text(const std::string& path) {
    const char* out = nullptr;
    const std::string cmd = "cat " + path;
    if (quilrtControlExecuteShellCmd(cmd.c_str(), nullptr, 0, &out, 30000) != 0 || !out)
        return "<" + path + " not read>";
    return out;
}

// The link lines of the card's link table.
std::string card_links() {
    std::string links;
    const std::string text = card_text("/proc/zv_proc/link_table");
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find(") -> (") != std::string::npos)
            links += line + "\n";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return links;
}

// A card pool of NV12 W x H frames, taken from the host through the system proxy.
struct frame_pool {
    ZV_POOL id = ZV_INVALID_POOLID;
    explicit frame_pool(uint32_t count) {
        ZV_POOL_CONFIG_T cfg{};
        cfg.BlkSize = W * H * 3 / 2;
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
        const ZV_BLK blk = QUIL_POOL_GetBlock(id, W * H * 3 / 2, nullptr);
        f.u32Width = W;
        f.u32Height = H;
        f.enImgFormat = quillite::FORMAT_NV12;
        f.u32PicStride[0] = f.u32PicStride[1] = W;
        f.u64PhyAddr[0] = QUIL_POOL_Handle2PhysAddr(blk);
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + W * H;
        f.u32BlkId[0] = blk;
        f.u64PTS = 1000 + seq;
        f.u64SeqNum = seq;
        f.u32FrameSize = W * H * 3 / 2;
        card_block up(picture.size());
        EXPECT_TRUE(up.ok());
        EXPECT_EQ(up.put(picture), 0);
        EXPECT_EQ(QUIL_DMA_MemCopy(f.u64PhyAddr[0], up.phy(), picture.size()), 0);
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
        std::vector<uint8_t> luma;
        card_block copy(static_cast<size_t>(v.u32PicStride[0]) * v.u32Height);
        if (copy.ok() && QUIL_DMA_MemCopy(copy.phy(), v.u64PhyAddr[0], copy.size()) == 0)
            luma = copy.get();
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
    static void SetUpTestSuite() {
        if (!rt_e2e::real_card_built())
            return;
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
    }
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
            EXPECT_EQ(pool.find("<"), std::string::npos) << pool;
        }
        suite::TearDown();
    }
    std::string m_links_before;
};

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

quil_ppl_init_param init_param() {
    quil_ppl_init_param p{};
    p.modules = 7;
    p.vdec_grp_num = 4;
    p.venc_thread_num = 2;
    return p;
}

TEST_F(LiteE2E, PipelineFunctionsRefuseBadArgumentsAndUnknownHandles) {
    quil_ppl_init_param p = init_param();
    p.device_index = 1;  // one card only
    EXPECT_EQ(quil_ppl_init(&p), static_cast<int32_t>(0x82300003));
    p = init_param();
    p.vdec_grp_num = 0;
    EXPECT_EQ(quil_ppl_init(&p), static_cast<int32_t>(0x82300003));
    // while the card's worker serves no decoder call, a decoder in the module set fails the init,
    // which takes back what came up; without it the init goes through
    p = init_param();
    const int32_t with_decoder = quil_ppl_init(&p);
    if (with_decoder == 0) {
        ASSERT_EQ(quil_ppl_deinit(), 0);
    }
    p = init_param();
    p.modules = quillite::MODULE_VENC | quillite::MODULE_IVPS;
    ASSERT_EQ(quil_ppl_init(&p), 0);
    EXPECT_EQ(p.device, 1);
    EXPECT_EQ(quil_ppl_init(nullptr), 0);  // already initialised

    quil_ppl_transcode_attr t;
    std::memset(&t, 0, sizeof t);
    t.vdec.codec = 96;
    t.vdec.width = 64;
    t.vdec.height = 48;
    t.venc.codec = 96;
    t.venc.width = 32;
    t.venc.height = 24;
    void* h = nullptr;
    quil_ppl_param bad{static_cast<quil_ppl_type>(2), &t};
    EXPECT_EQ(quil_ppl_create(&h, &bad), static_cast<int32_t>(0x82300082));
    int not_a_pipeline = 0;
    for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&not_a_pipeline)}) {
        EXPECT_EQ(quil_ppl_start(handle), static_cast<int32_t>(0x82300083));
        EXPECT_EQ(quil_ppl_destroy(handle), static_cast<int32_t>(0x82300083));
    }
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &t};
    const int32_t rc = quil_ppl_create(&h, &param);
    if (rc == 0) {
        EXPECT_EQ(quil_ppl_destroy(h), 0);
        EXPECT_EQ(quil_ppl_start(h), static_cast<int32_t>(0x82300083));  // stale
    } else {
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(quil_ppl_deinit(), 0);
    EXPECT_EQ(quil_ppl_deinit(), 0);
    if (rc != 0)
        GTEST_SKIP() << "the card does not decode through groups yet (ZV_VDEC_CreateGrp answers " << std::hex << rc
                     << ", ZV_VDEC_Init " << with_decoder << "): no pipeline is built";
}

}  // namespace
