// quil_vdec_bench's host rows: the same streams decoded from this host process through
// QUIL_VDEC_* (the packets cross to the card's worker, the frames are taken and released from
// here), timed as the card rows are.
#include "vdec_bench_host.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bench_util.hpp"
#include "quil_rt_api.h"
#include "quil_vdec_api.h"
#include "vdec_host_send.hpp"

namespace vdec_bench {

namespace {

using quil::bench::median;
using quil::bench::steady;
using quil::bench::us_since;

constexpr ZV_S32 k_wait_ms = 20000;  // bounds a hung decoder only
constexpr ZV_S32 k_flow_end = ZV_ERR_VDEC_FLOW_END;

ZV_S32 send(ZV_VDEC_GRP g, const uint8_t* p, size_t n, bool eos) {
    return quil::bench::vdec_send(g, p, n, eos, k_wait_ms);
}

// A group for the stream as the card rows make it: -1 when refused or failed.
int make_group(const stream& k, ZV_VDEC_GRP* g) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = static_cast<ZV_PAYLOAD_TYPE_E>(k.payload);
    a.enInputMode = static_cast<ZV_VDEC_INPUT_MODE_E>(k.jpeg ? 1 : 3);
    const ZV_U32 w64 = static_cast<ZV_U32>(k.width + 63) / 64 * 64, h64 = static_cast<ZV_U32>(k.height + 63) / 64 * 64;
    a.u32MaxPicWidth = w64 > 640 ? w64 : 640;
    a.u32MaxPicHeight = h64 > 640 ? h64 : 640;
    a.u32StreamBufSize = 8 * 1024 * 1024;
    a.u32RefNum = k.jpeg ? 2 : 6;
    a.bSdkAutoFramePool = ZV_TRUE;
    if (QUIL_VDEC_CreateGrpEx(g, &a) != 0) return -1;
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = static_cast<ZV_U32>(k.width);
    ch.u32PicHeight = static_cast<ZV_U32>(k.height);
    ch.u32OutputFifoDepth = 4;
    ch.u32FrameBufCnt = k.jpeg ? 4 : 12;
    ch.u32FrameBufSize = static_cast<ZV_U32>(((k.width + 255) / 256 * 256) * ((k.height + 15) / 16 * 16) * 2);
    ch.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    if (QUIL_VDEC_SetChnAttr(*g, 0, &ch) == 0 && QUIL_VDEC_EnableChn(*g, 0) == 0 &&
        QUIL_VDEC_SetDisplayMode(*g, static_cast<ZV_VDEC_DISPLAY_MODE_E>(1)) == 0)
        return 0;
    QUIL_VDEC_DestroyGrp(*g);
    return -1;
}

// Runs `fn` on a context of its own (a call waiting on one context holds back the others' calls);
// false when no context was made.
template <class F>
bool on_own_context(F fn) {
    quilrtContext ctx = nullptr;
    if (quilrtCreateContext(&ctx, 1) != 0) return false;
    fn();
    quilrtDestroyContext(ctx);
    return true;
}

// One decode of the stream through each group of `groups` at once: microseconds from the first
// packet to the last group's end of stream, or -1. One group's packets go from this thread, as
// the card rows' do; more groups' from a thread each.
double round_us(const stream& k, const std::vector<ZV_VDEC_GRP>& groups, int round) {
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    for (ZV_VDEC_GRP g : groups)
        if (QUIL_VDEC_StartRecvStream(g, &recv) != 0) return -1;
    const size_t n = groups.size();
    std::vector<std::atomic<int>> got(n);
    std::vector<std::atomic<bool>> bad(n), sent(n);
    std::vector<std::thread> threads;
    const auto t = steady::now();
    auto sender = [&](size_t i) {
        for (const auto& p : k.packets)
            if (send(groups[i], p.data(), p.size(), false) != 0) {
                sent[i] = false;
                break;
            }
        send(groups[i], nullptr, 0, true);
    };
    for (size_t i = 0; i < n; ++i) {
        got[i] = 0;
        bad[i] = false;
        sent[i] = true;
        const ZV_VDEC_GRP g = groups[i];
        threads.emplace_back([&, i, g] {
            const bool made = on_own_context([&] {
                for (;;) {
                    ZV_VIDEO_FRAME_INFO_T f;
                    std::memset(&f, 0, sizeof(f));
                    const ZV_S32 rc = QUIL_VDEC_GetChnFrame(g, 0, &f, k_wait_ms);
                    if (rc == k_flow_end || (rc == 0 && f.bEndOfStream)) return;
                    if (rc != 0 || QUIL_VDEC_ReleaseChnFrame(g, 0, &f) != 0) {
                        std::fprintf(stderr, "quil_vdec_bench: host %s: group %d: a frame after %d: 0x%x\n",
                                     k.name.c_str(), g, got[i].load(), static_cast<unsigned>(rc));
                        bad[i] = true;
                        return;
                    }
                    ++got[i];
                }
            });
            if (!made) bad[i] = true;
        });
        if (n > 1)
            threads.emplace_back([&, i] {
                if (!on_own_context([&] { sender(i); })) sent[i] = false;
            });
    }
    if (n == 1) sender(0);
    for (auto& th : threads) th.join();
    const double took = us_since(t);
    bool ok = true;
    for (size_t i = 0; i < n; ++i) {
        const bool stopped = QUIL_VDEC_StopRecvStream(groups[i]) == 0 && QUIL_VDEC_ResetGrp(groups[i]) == 0;
        if (!sent[i] || bad[i] || !stopped || got[i].load() != k.frames) {
            std::fprintf(stderr, "quil_vdec_bench: host %s: group %d: round %d: %d of %d frames%s%s\n", k.name.c_str(),
                         groups[i], round, got[i].load(), k.frames, sent[i] ? "" : ", a packet refused",
                         stopped ? "" : ", the group not reset");
            ok = false;
        }
    }
    return ok ? took : -1;
}

// The median frames/s (every group's frames) of `rounds` rounds after a warm-up through `n`
// groups at once; 0 when a group was not made or a round failed.
double groups_fps(const stream& k, int n, int rounds) {
    std::vector<ZV_VDEC_GRP> groups;
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        ZV_VDEC_GRP g = -1;
        ok = make_group(k, &g) == 0;
        if (ok) groups.push_back(g);
    }
    std::vector<double> us;
    for (int r = 0; r <= rounds && ok; ++r) {
        const double v = round_us(k, groups, r);
        ok = v >= 0;
        if (ok && r > 0) us.push_back(v);
    }
    for (ZV_VDEC_GRP g : groups) QUIL_VDEC_DestroyGrp(g);
    return ok ? n * k.frames / (median(us) / 1e6) : 0.0;
}

}  // namespace

std::vector<double> host_fps(const std::vector<stream>& streams, int rounds, const stream* grouped,
                             const std::vector<int>& counts, std::vector<double>* group_fps) {
    std::vector<double> fps(streams.size(), 0);
    if (group_fps) group_fps->assign(counts.size(), 0.0);
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_vdec_bench: no card 1 for the host rows\n");
        return fps;
    }
    if (QUIL_VDEC_Init(nullptr) != 0) {
        std::fprintf(stderr, "quil_vdec_bench: QUIL_VDEC_Init failed\n");
    } else {
        for (size_t i = 0; i < streams.size(); ++i) fps[i] = groups_fps(streams[i], 1, rounds);
        for (size_t i = 0; grouped && group_fps && i < counts.size(); ++i)
            (*group_fps)[i] = groups_fps(*grouped, counts[i], rounds);
        QUIL_VDEC_Deinit();
    }
    quilrtResetDevice(1);
    quilFinalize();
    return fps;
}

}  // namespace vdec_bench
