// quil_ppl_bench: frames per second of a linked chain on the card, host to card and back through
// libquil_lite: 1280x720 NV12 frames scaled to 640x360 by the image processor linked to the
// H.264 encoder, streams copied to the host by the encoder dispatcher, beside the image
// processor alone handing its frames to a sink (goal: at least 0.5x; the encode and the extra
// card link cost the rest). The transcode pipeline is run instead when the card's worker serves
// decoder groups; until then the bench says so and measures the linked chain. One frame in
// flight at a time; medians after a warm-up.
//
//   quil_ppl_bench [--frames N]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "quil_dmadim_api.h"
#include "quil_ppl_api.hpp"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "quillite/ivps.hpp"
#include "quillite/msys.hpp"
#include "quillite/venc.hpp"

namespace {

using namespace quil::bench;

constexpr uint32_t IW = 1280, IH = 720, OW = 640, OH = 360;

// Counts what the dispatchers hand over.
class counting_sink : public quillite::sinker {
public:
    int32_t recv_frame(const quillite::quillite_frame&) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_count;
        m_cv.notify_all();
        return 0;
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_count >= n; });
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    size_t m_count = 0;
};

// One uploaded 1280x720 frame in a card pool block, sent again and again.
struct source_frame {
    ZV_POOL pool = ZV_INVALID_POOLID;
    ZV_VIDEO_FRAME_T f{};
    bool ok = false;
    source_frame() {
        ZV_POOL_CONFIG_T cfg{};
        cfg.BlkSize = IW * IH * 3 / 2;
        cfg.BlkCnt = 1;
        cfg.MetaSize = 0x2000;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        pool = QUIL_POOL_CreatePool(&cfg);
        if (pool == ZV_INVALID_POOLID)
            return;
        const ZV_BLK blk = QUIL_POOL_GetBlock(pool, cfg.BlkSize, nullptr);
        if (blk == ZV_INVALID_BLOCKID)
            return;
        f.u32Width = IW;
        f.u32Height = IH;
        f.enImgFormat = quillite::FORMAT_NV12;
        f.u32PicStride[0] = f.u32PicStride[1] = IW;
        f.u64PhyAddr[0] = QUIL_POOL_Handle2PhysAddr(blk);
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + IW * IH;
        f.u32BlkId[0] = blk;
        f.u32FrameSize = cfg.BlkSize;
        ok = QUIL_DMA_MemSet(f.u64PhyAddr[0], 0x60, cfg.BlkSize) == 0;
    }
    ~source_frame() {
        if (f.u32BlkId[0])
            QUIL_POOL_ReleaseBlock(f.u32BlkId[0]);
        if (pool != ZV_INVALID_POOLID)
            QUIL_POOL_DestroyPool(pool);
    }
};

// Frame times in microseconds of `frames` frames through the image processor, linked to the
// encoder when `encode`; empty when a step failed.
std::vector<double> run_chain(const source_frame& src, int frames, bool encode) {
    auto& sys = quillite::msys::get_instance();
    std::vector<double> us;
    quillite::quillite_ivps_attr a;
    std::memset(&a, 0, sizeof a);
    a.in_fifo_depth = 4;
    a.chn_num = 1;
    quillite::quillite_ivps_chn_attr& c = a.chn_attr[0];
    c.link = encode ? 1 : 0;
    c.out_fifo_depth = encode ? 0 : 2;
    c.engine = ZV_IVPS_ENGINE_VPP;
    c.width = OW;
    c.height = OH;
    c.format = quillite::FORMAT_NV12;
    c.blk_cnt = 3;
    quillite::quillite_venc_attr e;
    std::memset(&e, 0, sizeof e);
    e.codec = static_cast<ZV_PAYLOAD_TYPE_E>(96);
    e.width = OW;
    e.height = OH;
    e.link = 1;
    e.in_fifo_depth = 4;
    e.out_fifo_depth = 4;
    const ZV_U32 rc[6] = {2, 1000, 25, 0, 26, 26};  // fixed QP 26
    std::memcpy(e.rc.au8Attr, rc, sizeof rc);

    counting_sink sink;
    quillite::ivps chain;
    quillite::venc encoder;
    if (chain.init(a) != 0)
        return us;
    ZV_MOD_INFO_T from{ZV_ID_IVPS, chain.grp(), 0}, to{ZV_ID_VENC, 0, 0};
    bool up = true;
    if (encode) {
        up = encoder.init(e) == 0 && encoder.register_sink(&sink) == 0;
        to.s32ChnId = encoder.chn();
        up = up && sys.link(from, to) == 0 && encoder.start(1) == 0;
    } else {
        up = chain.register_sink(0, &sink) == 0;
    }
    up = up && chain.start(1) == 0;
    for (int i = 0; up && i < frames + frames / 10; ++i) {
        ZV_VIDEO_FRAME_T f = src.f;
        f.u64PTS = 1000 + i;
        f.u64SeqNum = i;
        const auto t = steady::now();
        if (chain.send_frame(f, 10000) != 0 || !sink.wait_for(static_cast<size_t>(i) + 1)) {
            std::fprintf(stderr, "quil_ppl_bench: frame %d did not come through\n", i);
            us.clear();
            break;
        }
        if (i >= frames / 10)
            us.push_back(us_since(t));
    }
    (void)chain.stop();
    if (encode) {
        (void)encoder.stop();
        (void)sys.unlink(from, to);
        (void)encoder.unregister_sink(&sink);
        (void)encoder.deinit();
    } else {
        (void)chain.unregister_sink(0, &sink);
    }
    (void)chain.deinit();
    return up ? us : std::vector<double>{};
}

void row(const char* what, const std::vector<double>& us) {
    const double m = median(us);
    std::printf("  %-52s %8.1f fps  (%8.0f us, spread %3.0f%%)\n", what, m > 0 ? 1e6 / m : 0, m, 100 * spread(us));
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(10, std::atoi(argv[i + 1]));
    if (!rt_e2e::real_card_built()) {
        std::printf("quil_ppl_bench: the card's worker is not built\n");
        return 0;
    }
    std::string error;
    auto platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
    if (!platform) {
        std::fprintf(stderr, "quil_ppl_bench: %s\n", error.c_str());
        return 1;
    }
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_ppl_bench: no card\n");
        return 1;
    }
    // the transcode pipeline needs the card's decoder groups
    quil_ppl_init_param p{};
    p.modules = 7;
    p.vdec_grp_num = 4;
    p.venc_thread_num = 2;
    const int32_t with_decoder = quil_ppl_init(&p);
    if (with_decoder == 0)
        (void)quil_ppl_deinit();
    std::printf("transcode pipeline: not measured (quil_ppl_init with the decoder answers %#x); the linked chain "
                "instead\n",
                static_cast<unsigned>(with_decoder));

    int rc = 1;
    auto& sys = quillite::msys::get_instance();
    if (sys.init({quillite::MODULE_VENC | quillite::MODULE_IVPS, 4, 2, ZV_VDEC_HWCLK_624M}) == 0) {
        source_frame src;
        if (src.ok) {
            const auto alone = run_chain(src, frames, false);
            const auto linked = run_chain(src, frames, true);
            std::printf("%ux%u NV12 to %ux%u, one frame in flight (median of %d after a warm-up)\n", IW, IH, OW, OH,
                        frames);
            row("image processor to a sink", alone);
            row("image processor linked to the H.264 encoder", linked);
            if (!alone.empty() && !linked.empty()) {
                std::printf("  %-52s %8.2fx  (goal >= 0.5x)\n", "ratio", median(alone) / median(linked));
                rc = 0;
            }
        }
        (void)sys.deinit();
    }
    quilrtResetDevice(1);
    quilFinalize();
    return rc;
}
