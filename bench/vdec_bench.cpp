// quil_vdec_bench: frames per second of the card's decoder path (a card process sending packets
// to a decoder group and taking and releasing its frames through ZV_VDEC_*) for 1920x1080 and
// 176x144 H.264 and HEVC streams and JPEG one-frame decodes, each beside the reference library
// decoding the same stream directly in one process here (medians of the rounds after a warm-up
// round, all rounds of a case through one group, reset between them; goal: the card path at
// least half the direct rate at 1080p, 0.7 of it for JPEG; the warm-up round's JPEG frames are
// checked against the reference decoder's pictures). A codec whose group gives no picture on
// this card is reported on its row. Each row also gives the CPU per frame of the card path (every
// process of the emulated platform and the card process, metered from the host side, which sees
// them all) beside the reference library's (goals:
// at 1080p at most 1.3 x; at 176x144 at most 0.5 ms a picture above it), and per picture the card
// process's seam round trips (the seam's own count) and the path's context switches. Then the group rows: the
// H.264 1080p stream decoded by 1, 2, 4 and 8 groups at once on the card beside as many threads
// of the reference library (goal: 2 groups and more at least 1.8 x one group, the card's two
// video cores). Then, where the card's worker is built, the host rows: the same streams decoded
// from this host process through QUIL_VDEC_* beside the card rows, and the same group rows from
// the host.
//
// With --breakdown each video row on the card also gives the CPU per picture by thread of the
// platform's processes and the card process (seen from the host by its host pid) over one more
// decode of its stream after the timed rounds.
//
//   quil_vdec_bench [--rounds N] [--only PREFIX] [--groups N,N,...] [--breakdown]
//   (PREFIX: the rows whose name starts with it; --groups 0: no group rows)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "quil_dev.h"
#include "vdec_bench_host.hpp"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_inputd.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

#include "vdec_grp_calls.h"

namespace {

namespace media = quil::test::media;
using quil::bench::median;
using quil::bench::steady;
using quil::bench::us_since;

constexpr ZV_S32 k_wait_ms = 20000;  // bounds a hung decoder only

struct Case {
    const char* name;
    media::codec c;
    int width, height;
    std::vector<std::vector<uint8_t>> packets;  // one per frame for JPEG, the stream for video
    int frames = 0;
    std::vector<media::picture> refs;  // JPEG: the reference decoder's picture of each packet
    double goal = 0.5;                 // card / reference decoder at 1080p
};

// The frame (NV12) holds `want`'s samples.
bool frame_is(const ZV_VIDEO_FRAME_INFO_T& f, const media::picture& want) {
    const ZV_VIDEO_FRAME_T& v = f.stVFrame;
    if (v.u32Width != static_cast<ZV_U32>(want.width) || v.u32Height != static_cast<ZV_U32>(want.height) ||
        v.u64PhyAddr[1] <= v.u64PhyAddr[0] || want.sub_x != 2 || want.sub_y != 2 || want.grey)
        return false;
    const ZV_U32 span = static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) +
                        v.u32PicStride[1] * static_cast<ZV_U32>(want.plane_height(1));
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    if (luma == nullptr) return false;
    const uint8_t* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    bool same = true;
    for (int y = 0; y < want.height && same; ++y)
        same = std::memcmp(luma + static_cast<size_t>(y) * v.u32PicStride[0], &want.p8[0][static_cast<size_t>(y) * want.width],
                           static_cast<size_t>(want.width)) == 0;
    for (int k = 1; k < 3 && same; ++k)
        for (int y = 0; y < want.plane_height(k) && same; ++y)
            for (int x = 0; x < want.plane_width(k) && same; ++x)
                same = chroma[static_cast<size_t>(y) * v.u32PicStride[1] + 2 * x + k - 1] ==
                       want.p8[k][static_cast<size_t>(y) * want.plane_width(k) + x];
    ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span);
    return same;
}

// The reference library's figures for a case: frames/s and CPU per frame of one thread, and
// frames/s of each thread count of the group rows (that many threads decoding at once).
struct direct_figures {
    double fps = 0, cpu_us = 0;
    std::vector<double> threads_fps;
};

ZV_S32 send(ZV_S32 grp, const uint8_t* p, size_t n, bool eos) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.pu8Addr = const_cast<uint8_t*>(p);
    s.u32StreamPackLen = static_cast<ZV_U32>(n);
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = eos ? ZV_TRUE : ZV_FALSE;
    return ZV_VDEC_SendStream(grp, &s, k_wait_ms);
}

// Group `grp` for the case on the card, receiving nothing yet: -2 refused, -1 failed, 0 made.
int make_group(const Case& k, ZV_S32 grp) {
    const bool jpeg = k.c == media::codec::jpeg;
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = jpeg ? PT_MJPEG : (k.c == media::codec::h264 ? PT_H264 : PT_H265);
    a.enInputMode = jpeg ? ZV_VDEC_INPUT_MODE_FRAME : ZV_VDEC_INPUT_MODE_STREAM;
    // the coded size: 1080 rows are coded as 1088, and the reference buffers are sized by it
    const ZV_U32 w64 = static_cast<ZV_U32>(k.width + 63) / 64 * 64, h64 = static_cast<ZV_U32>(k.height + 63) / 64 * 64;
    a.u32MaxPicWidth = w64 > 640 ? w64 : 640;
    a.u32MaxPicHeight = h64 > 640 ? h64 : 640;
    a.u32StreamBufSize = 8 * 1024 * 1024;
    a.u32RefNum = jpeg ? 2 : 6;
    a.bSdkAutoFramePool = ZV_TRUE;
    if (ZV_VDEC_CreateGrp(grp, &a) != 0) return -2;
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = static_cast<ZV_U32>(k.width);
    ch.u32PicHeight = static_cast<ZV_U32>(k.height);
    ch.u32OutputFifoDepth = 4;
    // video: the stream's references and reordering take five blocks before the first picture
    // leaves; fewer and the group refuses to start decoding
    ch.u32FrameBufCnt = jpeg ? 4 : 12;
    ch.u32FrameBufSize = static_cast<ZV_U32>(((k.width + 255) / 256 * 256) * ((k.height + 15) / 16 * 16) * 2);
    ch.enImgFormat = 3;
    if (ZV_VDEC_SetChnAttr(grp, 0, &ch) == 0 && ZV_VDEC_EnableChn(grp, 0) == 0 && ZV_VDEC_SetDisplayMode(grp, 1) == 0)
        return 0;
    ZV_VDEC_DestroyGrp(grp);
    return -1;
}

// The CPU in ns of the threads card_round starts (senders, receivers), which end with the round,
// so the breakdown's /proc snapshots no longer see them.
std::atomic<int64_t> g_sender_ns{0}, g_receiver_ns{0};

int64_t thread_cpu_ns_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct count_thread_cpu {
    std::atomic<int64_t>& into;
    ~count_thread_cpu() { into += thread_cpu_ns_now(); }
};

// One decode of the case through each group of `groups` at once (a sender and a receiver per
// group): microseconds from the first packet to the last group's end of stream, or a negative
// value (-1 failed, -3 no picture came). The groups are reset after it, so the next round
// decodes into the same frame blocks (the warm-up round has touched them). With `check` each
// frame is compared with its reference picture (JPEG; -4: a frame other than the reference's).
double card_round(const Case& k, const std::vector<ZV_S32>& groups, bool check = false) {
    for (ZV_S32 g : groups)
        if (ZV_VDEC_StartRecvStream(g, nullptr) != 0) return -1;
    const size_t n = groups.size();
    std::vector<std::atomic<int>> got(n);
    std::vector<std::atomic<bool>> bad(n), sent(n);
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    const auto t = steady::now();
    for (size_t i = 0; i < n; ++i) {
        got[i] = 0;
        bad[i] = false;
        sent[i] = true;
        const ZV_S32 g = groups[i];
        threads.emplace_back([&, i, g] {
            const count_thread_cpu counted{g_receiver_ns};
            for (;;) {
                ZV_VIDEO_FRAME_INFO_T f;
                const ZV_S32 rc = ZV_VDEC_GetChnFrame(g, 0, &f, k_wait_ms);
                if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) || (rc == 0 && f.bEndOfStream)) return;
                if (rc == 0 && check &&
                    (static_cast<size_t>(got[i].load()) >= k.refs.size() || !frame_is(f, k.refs[got[i].load()]))) {
                    std::fprintf(stderr, "quil_vdec_bench: %s: group %d: frame %d is not the reference decoder's\n", k.name,
                                 g, got[i].load());
                    wrong = true;
                }
                if (rc != 0 || ZV_VDEC_ReleaseChnFrame(g, 0, &f) != 0) {
                    std::fprintf(stderr, "quil_vdec_bench: %s: group %d: a frame after %d: 0x%x\n", k.name, g,
                                 got[i].load(), static_cast<unsigned>(rc));
                    bad[i] = true;
                    return;
                }
                ++got[i];
            }
        });
        threads.emplace_back([&, i, g] {
            const count_thread_cpu counted{g_sender_ns};
            for (const auto& p : k.packets) {
                const ZV_S32 rc = send(g, p.data(), p.size(), false);
                if (rc != 0) {
                    std::fprintf(stderr, "quil_vdec_bench: %s: group %d: a packet refused: 0x%x\n", k.name, g,
                                 static_cast<unsigned>(rc));
                    sent[i] = false;
                    break;
                }
            }
            send(g, nullptr, 0, true);
        });
    }
    for (auto& th : threads) th.join();
    const double took = us_since(t);
    double us = wrong ? -4 : took;
    for (size_t i = 0; i < n; ++i) {
        if (got[i].load() == 0 && us >= 0) us = -3;
        if (!sent[i] || bad[i] || (got[i].load() != 0 && got[i].load() != k.frames)) {
            us = us == -4 ? us : -1;
            std::fprintf(stderr, "quil_vdec_bench: %s: group %d: %d of %d frames%s%s\n", k.name, groups[i],
                         got[i].load(), k.frames, sent[i] ? "" : ", a packet refused",
                         bad[i].load() ? ", a frame not taken or released" : "");
        }
    }
    for (ZV_S32 g : groups) {
        const ZV_S32 stop = ZV_VDEC_StopRecvStream(g), reset = stop == 0 ? ZV_VDEC_ResetGrp(g) : 0;
        if (stop != 0 || reset != 0) {
            std::fprintf(stderr, "quil_vdec_bench: %s: group %d: stop 0x%x, reset 0x%x\n", k.name, g,
                         static_cast<unsigned>(stop), static_cast<unsigned>(reset));
            us = us < 0 ? us : -1;
        }
    }
    return us;
}

constexpr int k_rows_failed = 4;  // the card side's result when a row failed or gave wrong output
constexpr double k_cpu_ratio_limit = 1.3;       // 1080p: card CPU per frame / the reference's
constexpr double k_fixed_cost_limit_us = 500;   // 176x144: card CPU per picture above the reference's
constexpr double k_groups_limit = 1.8;          // 2 groups and more / one group

// The CPU of every process of the emulated platform (bus, card kernel, this card process),
// metered from the host: this process's PID namespace shows none of the others.
struct card_cpu {
    const quil::bench::host_cpu_meter& host;
    double us0 = 0, switches0 = 0;
    // Notes the figures now; false when the host does not answer.
    bool mark() { return host.sample(us0, switches0); }
    // The CPU and the context switches since the last mark.
    bool since(double& us, double& switches) const {
        double u = 0, s = 0;
        if (!host.sample(u, s))
            return false;
        us = u - us0;
        switches = s - switches0;
        return true;
    }
};

// With --breakdown: the CPU per picture by thread of the platform's processes and the card
// process over one more decode of a case, metered by the host (the card's PID namespace shows
// neither the card kernel nor the bus). Made before the card process is forked; the card side
// asks for a snapshot before the decode and for the table after it, and waits for each.
class thread_breakdown {
public:
    // Host side, once the card process runs: serves its requests until it ends.
    void serve(const std::string& dir, pid_t card_process) {
        m_service.serve(sizeof(request), [dir, card_process, before = std::map<std::string, double>()](
                                             const void* in, std::string& reply) mutable {
            request r;
            std::memcpy(&r, in, sizeof r);
            auto now = quil::bench::thread_cpu_ns(quil::bench::card_platform_pids(dir, card_process));
            now["card process/senders (SendStream)"] = static_cast<double>(r.sender_ns);
            now["card process/receivers (Get/ReleaseChnFrame)"] = static_cast<double>(r.receiver_ns);
            if (r.pictures > 0) {
                r.title[sizeof r.title - 1] = '\0';
                quil::bench::print_thread_cpu(r.title, before, now, r.pictures, 1, "picture");
                double all = 0;
                for (const auto& [name, ns] : now) all += ns - (before.count(name) ? before.at(name) : 0);
                std::printf("    %-44s %8.1f us\n", "all threads", all / 1e3 / r.pictures);
                std::fflush(stdout);
            }
            before = now;
            reply.assign(1, '\1');
            return true;
        });
    }
    void stop() { m_service.stop(); }
    // Card side: the snapshot before the decode, then the table of `pictures` after it.
    bool begin() const { return ask(nullptr, 0); }
    bool end(const char* title, int pictures) const { return ask(title, pictures); }

private:
    struct request {
        int pictures;  // 0: a snapshot only
        int64_t sender_ns, receiver_ns;  // the ended threads of card_round so far
        char title[80];
    };
    bool ask(const char* title, int pictures) const {
        request r{};
        r.pictures = pictures;
        r.sender_ns = g_sender_ns.load();
        r.receiver_ns = g_receiver_ns.load();
        if (title) std::snprintf(r.title, sizeof r.title, "%s", title);
        std::fflush(stdout);
        char byte = 0;
        return m_service.ask(&r, sizeof r, &byte, 1);
    }

    quil::bench::host_service m_service;
};

// The group rows: the case through 1, 2, 4, ... groups at once, `rounds` rounds after a warm-up
// each; the median frames/s of every count (all groups' frames), 0 where a count failed.
std::vector<double> group_rows(const Case& k, const std::vector<int>& counts, int rounds) {
    std::vector<double> fps;
    for (int n : counts) {
        std::vector<ZV_S32> groups;
        bool ok = true;
        for (int g = 0; g < n && ok; ++g) {
            ok = make_group(k, g) == 0;
            if (ok) groups.push_back(g);
            else std::fprintf(stderr, "quil_vdec_bench: %s: group %d of %d not made\n", k.name, g, n);
        }
        std::vector<double> us;
        for (int r = 0; r <= rounds && ok; ++r) {
            const double v = card_round(k, groups);
            ok = v > 0;
            if (ok && r > 0) us.push_back(v);
        }
        for (ZV_S32 g : groups) ZV_VDEC_DestroyGrp(g);
        fps.push_back(ok ? n * k.frames / (median(us) / 1e6) : 0.0);
    }
    return fps;
}

// Prints the group rows beside the reference library's threads (and how those scale here, the
// machine's own limit) and their goals; false when a count failed.
bool print_group_rows(quil::bench::verdicts& v, const char* side, const std::string& name, const std::vector<int>& counts,
                      const std::vector<double>& fps, const std::vector<double>& direct) {
    std::printf("%-22s %6s %12s %12s %8s %10s %10s\n", "groups", "n", (std::string(side) + " fps").c_str(), "direct fps",
                "ratio", "x 1 group", "direct x 1");
    bool all = true;
    const double one = !counts.empty() && counts[0] == 1 ? fps[0] : 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const std::string what = name + " x" + std::to_string(counts[i]) + " groups " + (side[0] == 'h' ? "from the host" : "on the card");
        if (!v.check(what, fps[i] > 0)) {
            all = false;
            continue;
        }
        const double d = i < direct.size() ? direct[i] : 0;
        const double d1 = !counts.empty() && counts[0] == 1 && !direct.empty() ? direct[0] : 0;
        std::printf("%-22s %6d %12.1f %12.1f %8.2f %10.2f %10.2f\n", name.c_str(), counts[i], fps[i], d,
                    d > 0 ? fps[i] / d : 0, one > 0 ? fps[i] / one : 0, d1 > 0 ? d / d1 : 0);
        std::fflush(stdout);
        if (one > 0 && counts[i] >= 2)
            v.at_least(what + " / one group", fps[i] / one, k_groups_limit, "x");
    }
    return all;
}

// The card rows: each case `rounds` times after one warm-up round, the median in frames/s, and
// the CPU per frame; the figures written to `out` (0 for a row without a rate), then the group
// rows' rates. k_rows_failed when a row failed (a refused codec is no failure).
int card_side(const std::vector<Case>& cases, const std::vector<direct_figures>& direct, const std::vector<int>& counts,
              int rounds, const quil::bench::host_cpu_meter& host, const thread_breakdown* breakdown, int out) {
    if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 2;
    std::printf("%-22s %12s %12s %8s %10s %10s %8s\n", "stream", "card fps", "direct fps", "ratio", "card CPU", "direct CPU",
                "ratio");
    quil::bench::verdicts v("quil_vdec_bench (card rows)");
    card_cpu meter{host};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        std::vector<double> us;
        double cpu_us = 0, switches = 0, trips = 0;
        const char* why = nullptr;
        const int made = make_group(k, 0);
        if (made == -2) why = "refused: the card has no group for this codec";
        else if (made != 0) why = "failed";
        for (int r = 0; r <= rounds && !why; ++r) {
            if (!meter.mark()) {
                why = "failed: no CPU figures from the host";
                break;
            }
            const auto trips0 = quil_dev_round_trips();
            const double v = card_round(k, {0}, r == 0 && !k.refs.empty());  // the warm-up round checks the pixels
            if (v == -3) why = "no picture: the card's group gives none for this codec yet";
            else if (v == -4) why = "wrong output";
            else if (v < 0) why = "failed";
            else if (r > 0) {
                us.push_back(v);
                double round_us = 0, round_switches = 0;
                if (!meter.since(round_us, round_switches)) {
                    why = "failed: no CPU figures from the host";
                    break;
                }
                cpu_us += round_us;
                switches += round_switches;
                trips += static_cast<double>(quil_dev_round_trips() - trips0);
            }
        }
        // the breakdown: one more decode of the stream (as many as the timed rounds at 176x144)
        if (breakdown && !why && k.c != media::codec::jpeg) {
            const int n = k.width >= 1920 ? 1 : rounds;
            bool ok = breakdown->begin();
            for (int r = 0; r < n && ok; ++r) ok = card_round(k, {0}) > 0;
            if (!ok || !breakdown->end((std::string(k.name) + " on the card").c_str(), k.frames * n))
                std::fprintf(stderr, "quil_vdec_bench: %s: no breakdown\n", k.name);
        }
        if (made == 0) ZV_VDEC_DestroyGrp(0);
        const double fps = why ? 0.0 : k.frames / (median(us) / 1e6);
        if (::write(out, &fps, sizeof(fps)) != static_cast<ssize_t>(sizeof(fps))) return 3;
        const direct_figures& d = direct[i];
        if (why) {
            std::printf("%-22s %12s %12.1f   %s\n", k.name, "-", d.fps, why);
            if (made != -2) v.failed(std::string(k.name) + " on the card");
            continue;
        }
        const double cpu = cpu_us / (static_cast<double>(k.frames) * rounds);  // per frame
        const bool big = k.width >= 1920;
        const char* goals = k.c == media::codec::jpeg ? "  (goal >= 0.70)" : "  (goals >= 0.50, CPU <= 1.3)";
        std::printf("%-22s %12.1f %12.1f %8.2f %8.0f us %8.0f us %8.2f%s\n", k.name, fps, d.fps, fps / d.fps, cpu,
                    d.cpu_us, d.cpu_us > 0 ? cpu / d.cpu_us : 0, big ? goals : "");
        const double pictures = static_cast<double>(k.frames) * rounds;
        std::printf("%-22s per picture: %.1f seam round trips of the card process, %.1f context switches\n", "",
                    trips / pictures, switches / pictures);
        std::fflush(stdout);
        if (!v.check(std::string(k.name) + " on the card", true) || d.fps <= 0) continue;
        if (big) {
            v.at_least(std::string(k.name) + ": card / reference decoder", fps / d.fps, k.goal, "x");
            if (k.c != media::codec::jpeg && d.cpu_us > 0)
                v.at_most(std::string(k.name) + ": card CPU per frame / reference decoder's", cpu / d.cpu_us,
                          k_cpu_ratio_limit, "x");
        } else if (k.c != media::codec::jpeg) {
            v.at_most(std::string(k.name) + ": card CPU per picture above the reference decoder's", (cpu - d.cpu_us) / 1e3,
                      k_fixed_cost_limit_us / 1e3, "ms");
        }
    }
    // the group rows: the first case that is H.264 at 1080p
    std::vector<double> group_fps(counts.size(), 0.0);
    for (size_t i = 0; i < cases.size() && !counts.empty(); ++i) {
        if (cases[i].c != media::codec::h264 || cases[i].width < 1920) continue;
        group_fps = group_rows(cases[i], counts, rounds);
        print_group_rows(v, "card", cases[i].name, counts, group_fps, direct[i].threads_fps);
        break;
    }
    for (double f : group_fps)
        if (::write(out, &f, sizeof(f)) != static_cast<ssize_t>(sizeof(f))) return 3;
    ZV_VDEC_Deinit();
    ZV_SYS_Deinit();
    return v.finish() ? k_rows_failed : 0;
}

double thread_cpu_us() { return static_cast<double>(thread_cpu_ns_now()) / 1e3; }

// The reference library on the same bytes in this process: frames/s and CPU per frame of one
// thread (medians of the rounds), and frames/s of `threads[i]` threads decoding it at once.
direct_figures direct_of(const Case& k, int rounds, const std::vector<int>& threads) {
    direct_figures d;
    std::vector<double> us, cpu;
    for (int r = 0; r <= rounds; ++r) {
        const auto t = steady::now();
        const double c = thread_cpu_us();
        int frames = 0;
        for (const auto& p : k.packets) frames += static_cast<int>(media::reference_decode(k.c, p).size());
        if (frames != k.frames) return d;
        if (r > 0) {
            us.push_back(us_since(t));
            cpu.push_back(thread_cpu_us() - c);
        }
    }
    d.fps = k.frames / (median(us) / 1e6);
    d.cpu_us = median(cpu) / k.frames;
    for (int n : threads) {
        std::vector<double> round_us;
        bool ok = true;
        for (int r = 0; r <= rounds && ok; ++r) {
            std::atomic<bool> wrong{false};
            std::vector<std::thread> pool;
            const auto t = steady::now();
            for (int i = 0; i < n; ++i)
                pool.emplace_back([&] {
                    int frames = 0;
                    for (const auto& p : k.packets) frames += static_cast<int>(media::reference_decode(k.c, p).size());
                    if (frames != k.frames) wrong = true;
                });
            for (auto& th : pool) th.join();
            ok = !wrong;
            if (r > 0) round_us.push_back(us_since(t));
        }
        d.threads_fps.push_back(ok ? n * k.frames / (median(round_us) / 1e6) : 0.0);
    }
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_vdec_bench [--rounds N] [--only PREFIX] [--groups N,N,...] [--breakdown]\n"
                                "Frames per second of 1920x1080 and 176x144 H.264 and HEVC streams and 1080p JPEG pictures\n"
                                "decoded by a card process through ZV_VDEC_* on a private emulated card beside the\n"
                                "reference decoder here (goals: at 1080p at least 0.5 x, JPEG 0.7 x), with the CPU per frame of the card\n"
                                "path beside the reference decoder's (goals: at 1080p at most 1.3 x, at 176x144 at most\n"
                                "0.5 ms a picture above it); the H.264 1080p stream through 1, 2, 4 and 8 groups at once\n"
                                "beside as many reference threads (goal: 2 groups and more at least 1.8 x one group);\n"
                                "then, with the card's worker built, the same streams and groups from this host through\n"
                                "QUIL_VDEC_*. --only PREFIX: the rows whose name starts with PREFIX; --groups: the group\n"
                                "counts (0: none). Exit status 1 when a row fails or its frames are wrong.\n"
                                "  --breakdown  also the CPU per picture by thread of the platform's processes and the\n"
                                "card process on each H.264 and HEVC card row, over one more decode of its stream\n"))
        return 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the forked card process must not repeat buffered lines
    int rounds = 5;
    std::string only;
    std::vector<int> counts{1, 2, 4, 8};
    bool by_thread = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--breakdown") by_thread = true;
        else if (i + 1 >= argc) break;
        else if (std::string(argv[i]) == "--rounds") rounds = quil::bench::int_value("--rounds", argv[++i], 1);
        else if (std::string(argv[i]) == "--only") only = argv[++i];
        else if (std::string(argv[i]) == "--groups") {
            counts.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long v = std::strtol(p, &end, 10);
                if (end == p) break;
                if (v > 0 && v <= 16) counts.push_back(static_cast<int>(v));
                p = *end == ',' ? end + 1 : end;
            }
        }
    }

    std::vector<Case> cases;
    for (const auto& [w, h, n] : {std::tuple<int, int, int>{1920, 1080, 10}, {176, 144, 60}}) {
        media::h264_options o;
        o.width = w;
        o.height = h;
        o.frames = n;
        const media::stream s = media::write_h264(o);
        media::hevc_options e;
        e.width = w;
        e.height = h;
        e.frames = n;
        const media::hevc_stream t = media::write_hevc(e);
        if (!s.ok() || !t.ok()) {
            std::fprintf(stderr, "quil_vdec_bench: the test streams could not be written\n");
            return 1;
        }
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        cases.push_back({nullptr, media::codec::h264, w, h, {s.bytes}, n, {}, 0.5});
        cases.back().name = w > 1000 ? "H.264 1920x1080" : "H.264 176x144";
        cases.push_back({nullptr, media::codec::hevc, w, h, {t.bytes}, n, {}, 0.5});
        cases.back().name = w > 1000 ? "HEVC 1920x1080" : "HEVC 176x144";
    }
    Case j{"JPEG 1920x1080", media::codec::jpeg, 1920, 1080, {}, 0, {}, 0.7};
    for (int i = 0; i < 10; ++i) {
        media::jpeg_options o;
        o.width = 1920;
        o.height = 1080;
        o.sub_x = o.sub_y = 2;
        o.index = i;
        o.quality = 80;
        j.packets.push_back(media::write_jpeg(o).bytes);
        const std::vector<media::picture> ref = media::reference_decode(media::codec::jpeg, j.packets.back());
        if (ref.size() != 1) {
            std::fprintf(stderr, "quil_vdec_bench: the JPEG test pictures could not be written\n");
            return 1;
        }
        j.refs.push_back(ref[0]);
        ++j.frames;
    }
    cases.push_back(j);
    if (!only.empty()) {
        std::vector<Case> kept;
        for (Case& k : cases)
            if (std::string(k.name).rfind(only, 0) == 0) kept.push_back(std::move(k));
        cases.swap(kept);
    }

    // the group rows decode the H.264 1080p stream; the reference's threads beside them
    std::vector<direct_figures> direct;
    for (const Case& k : cases)
        direct.push_back(direct_of(k, rounds, k.c == media::codec::h264 && k.width >= 1920 ? counts : std::vector<int>{}));

    // eight 1080p groups' streams and frame blocks take about 0.5 GiB
    const std::pair<std::string, std::string> pool = {"modules.conf",
                                                      "options zv_cmm cmmpool=anonymous,0,0x50000000,0x30000000\n"};
    quil::emu::testing::platform::options opts;
    opts.files = {pool};
    std::string error;
    auto plat = quil::bench::start_platform(opts, &error);
    if (!plat) {
        std::fprintf(stderr, "quil_vdec_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("quil_vdec_bench: %d rounds after a warm-up, load %s\n", rounds, quil::bench::load_average().c_str());
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const std::string dir = plat->dir();
    quil::bench::host_cpu_meter host_meter;
    std::unique_ptr<thread_breakdown> breakdown(by_thread ? new thread_breakdown : nullptr);
    auto child = quil::emu::testing::run_as_card(
        1, [&] { return card_side(cases, direct, counts, rounds, host_meter, breakdown.get(), fds[1]); });
    ::close(fds[1]);
    if (child) {
        host_meter.serve(dir, child->pid());
        if (breakdown) breakdown->serve(dir, child->pid());
    }
    // the card rows' rates, then the group rows'
    std::vector<double> card(cases.size() + counts.size(), 0);
    size_t got = 0;
    ssize_t n;
    while (got < card.size() * sizeof(double) &&
           (n = ::read(fds[0], reinterpret_cast<char*>(card.data()) + got, card.size() * sizeof(double) - got)) > 0)
        got += static_cast<size_t>(n);
    ::close(fds[0]);
    const std::vector<double> card_groups(card.begin() + static_cast<ptrdiff_t>(cases.size()), card.end());
    const int rc = child ? child->wait(1800000) : -1;
    host_meter.stop();
    if (breakdown) breakdown->stop();
    bool failed = rc == k_rows_failed;
    if (failed) std::fprintf(stderr, "quil_vdec_bench: a card row failed\n");
    else if (rc != 0) std::fprintf(stderr, "quil_vdec_bench: the card run failed (%d)\n", rc);
    plat.reset();
    if (rc != 0 && !failed) return 1;

    // the host rows, through the card's worker
    if (!rt_e2e::real_card_built()) {
        std::printf("quil_vdec_bench: the card's worker is not built: no host rows\n");
        return failed ? 1 : 0;
    }
    auto host_opts = rt_e2e::card_options(1, false);
    host_opts.files.push_back(pool);
    auto host_plat = quil::bench::start_platform(host_opts, &error);
    if (!host_plat) {
        std::fprintf(stderr, "quil_vdec_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<vdec_bench::stream> streams;
    for (const Case& k : cases) {
        vdec_bench::stream x;
        x.name = k.name;
        x.jpeg = k.c == media::codec::jpeg;
        x.payload = x.jpeg ? PT_MJPEG : (k.c == media::codec::h264 ? PT_H264 : PT_H265);
        x.width = k.width;
        x.height = k.height;
        x.packets = k.packets;
        x.frames = k.frames;
        streams.push_back(std::move(x));
    }
    const vdec_bench::stream* grouped = nullptr;  // the group rows' stream: H.264 at 1080p
    std::vector<double> grouped_direct;
    for (size_t i = 0; i < cases.size() && !counts.empty(); ++i)
        if (cases[i].c == media::codec::h264 && cases[i].width >= 1920) {
            grouped = &streams[i];
            grouped_direct = direct[i].threads_fps;
            break;
        }
    std::vector<double> host_groups;
    const std::vector<double> host = vdec_bench::host_fps(streams, rounds, grouped, counts, &host_groups);
    std::printf("%-22s %12s %12s %8s\n", "stream", "host fps", "card fps", "ratio");
    quil::bench::verdicts hv("quil_vdec_bench (host rows)");
    for (size_t i = 0; i < cases.size(); ++i) {
        if (host[i] <= 0 || card[i] <= 0) {
            std::printf("%-22s %12s %12s   %s\n", cases[i].name, host[i] > 0 ? "" : "-", card[i] > 0 ? "" : "-",
                        host[i] > 0 ? "no card rate" : "the host rounds failed");
            if (host[i] <= 0 && card[i] > 0)  // the card decodes it, the host path did not
                hv.failed(std::string(cases[i].name) + " from the host");
            continue;
        }
        std::printf("%-22s %12.1f %12.1f %8.2f\n", cases[i].name, host[i], card[i], host[i] / card[i]);
        hv.check(std::string(cases[i].name) + " from the host", true);
    }
    if (grouped) {
        print_group_rows(hv, "host", grouped->name, counts, host_groups, grouped_direct);
        for (size_t i = 0; i < counts.size(); ++i)
            if (host_groups[i] > 0 && card_groups[i] > 0)
                std::printf("%-22s %6d host / card %.2f\n", grouped->name.c_str(), counts[i], host_groups[i] / card_groups[i]);
    }
    if (failed) std::fprintf(stderr, "quil_vdec_bench: a card row failed\n");
    return hv.finish() || failed ? 1 : 0;
}
