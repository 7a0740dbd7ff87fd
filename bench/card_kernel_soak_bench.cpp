// quil_card_kernel_soak_bench: the card kernel's memory across rounds of concurrent decoding.
// One emulated card; its card kernel's resident size (VmRSS, and the private dirty pages of
// smaps_rollup) is taken before any application, sampled during each round, and taken again
// after each round once every application and its worker are gone. A round is P host processes,
// each decoding an H.264 clip through QUIL_VDEC_* (a group made, the clip decoded, the group
// destroyed, again and again) and converting every picture to RGB888 on the card's VPP through
// QUIL_IVPS_CropResizeVpp, for S seconds.
// Goals: after the last round within baseline + 16 MB, and the last round not above the first
// + 8 MB; the exit status is 1 when either is over or an application failed.
//
//   quil_card_kernel_soak_bench [--rounds N] [--procs P] [--seconds S] [--size WxH] [--maps N] [--convert 0|1]
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "quil_ivps_api.h"
#include "quil_rt_api.h"
#include "quil_test_media.hpp"
#include "quil_vdec_api.h"
#include "vdec_host_send.hpp"

namespace {

namespace media = quil::test::media;
using quil::bench::steady;

constexpr ZV_S32 k_wait_ms = 20000;  // bounds a hung decoder only
constexpr double k_growth_limit_mb = 16;
constexpr double k_round_limit_mb = 8;

struct options {
    int rounds = 3;
    int procs = 6;
    int seconds = 10;
    int width = 640, height = 360;
    int maps = 0;  // the largest mappings printed after each round
    bool convert = true;  // every picture converted on the VPP
};

struct memory {
    double rss_mb = 0;
    double dirty_mb = 0;  // Private_Dirty of smaps_rollup; 0 where the kernel has none
    int threads = 0;
};

// "Key:   123 kB" of a /proc file, in MB; -1 when absent.
double field_mb(const std::string& path, const char* key) {
    std::ifstream in(path);
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::atof(line.c_str() + n + 1) / 1024.0;
    return -1;
}

memory memory_of(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    memory m;
    m.rss_mb = field_mb(base + "/status", "VmRSS");
    m.dirty_mb = std::max(0.0, field_mb(base + "/smaps_rollup", "Private_Dirty"));
    m.threads = static_cast<int>(field_mb(base + "/status", "Threads") * 1024.0 + 0.5);
    return m;
}

// The workers the card's daemon runs for host processes, found among the platform's processes.
int workers(const std::string& dir) {
    int n = 0;
    for (pid_t p : quil::bench::platform_pids(dir)) {
        std::ifstream in("/proc/" + std::to_string(p) + "/comm");
        std::string comm;
        std::getline(in, comm);
        n += comm.rfind("quil_worker", 0) == 0;
    }
    return n;
}

ZV_S32 send(ZV_VDEC_GRP g, const uint8_t* p, size_t n, bool eos) {
    return quil::bench::vdec_send(g, p, n, eos, k_wait_ms);
}

int make_group(const options& o, ZV_VDEC_GRP* g) {
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = PT_H264;
    a.enInputMode = static_cast<ZV_VDEC_INPUT_MODE_E>(3);  // stream
    const ZV_U32 w64 = static_cast<ZV_U32>(o.width + 63) / 64 * 64, h64 = static_cast<ZV_U32>(o.height + 63) / 64 * 64;
    a.u32MaxPicWidth = std::max<ZV_U32>(w64, 640);
    a.u32MaxPicHeight = std::max<ZV_U32>(h64, 640);
    a.u32StreamBufSize = 8 * 1024 * 1024;
    a.u32RefNum = 6;
    a.bSdkAutoFramePool = ZV_TRUE;
    if (const ZV_S32 rc = QUIL_VDEC_CreateGrpEx(g, &a); rc != 0) {
        std::fprintf(stderr, "quil_card_kernel_soak_bench: QUIL_VDEC_CreateGrpEx: 0x%x\n", static_cast<unsigned>(rc));
        return -1;
    }
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = static_cast<ZV_U32>(o.width);
    ch.u32PicHeight = static_cast<ZV_U32>(o.height);
    ch.u32OutputFifoDepth = 4;
    ch.u32FrameBufCnt = 12;
    ch.u32FrameBufSize = static_cast<ZV_U32>(((o.width + 255) / 256 * 256) * ((o.height + 15) / 16 * 16) * 2);
    ch.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    if (QUIL_VDEC_SetChnAttr(*g, 0, &ch) == 0 && QUIL_VDEC_EnableChn(*g, 0) == 0 &&
        QUIL_VDEC_SetDisplayMode(*g, static_cast<ZV_VDEC_DISPLAY_MODE_E>(1)) == 0)
        return 0;
    std::fprintf(stderr, "quil_card_kernel_soak_bench: the channel of group %d refused\n", static_cast<int>(*g));
    QUIL_VDEC_DestroyGrp(*g);
    return -1;
}

// One pass of an application: a group made, the clip decoded with every picture converted on
// the VPP into `rgb` (card memory of w * h * 3 bytes), the group destroyed. 0 when every picture
// came, was converted and was released.
int pass(const options& o, const std::vector<uint8_t>& clip, int frames, uint64_t rgb, int* converted) {
    ZV_VDEC_GRP g = -1;
    if (make_group(o, &g) != 0) return 10;
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    if (QUIL_VDEC_StartRecvStream(g, &recv) != 0) {
        QUIL_VDEC_DestroyGrp(g);
        return 11;
    }
    std::atomic<int> got{0};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        // a context of its own: a call waiting for a frame would hold back the sender's packets
        quilrtContext ctx = nullptr;
        if (quilrtCreateContext(&ctx, 1) != 0) {
            bad = 12;
            return;
        }
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            std::memset(&f, 0, sizeof(f));
            const ZV_S32 rc = QUIL_VDEC_GetChnFrame(g, 0, &f, k_wait_ms);
            if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) || (rc == 0 && f.bEndOfStream)) break;
            if (rc != 0) {
                bad = 13;
                break;
            }
            ZV_VIDEO_FRAME_T d = f.stVFrame;
            d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(ZV_FORMAT_RGB888);
            d.u32PicStride[0] = static_cast<ZV_U32>(o.width * 3);
            d.u32PicStride[1] = d.u32PicStride[2] = 0;
            d.u64PhyAddr[0] = rgb;
            d.u64PhyAddr[1] = d.u64PhyAddr[2] = 0;
            d.u32FrameSize = static_cast<ZV_U32>(o.width * o.height * 3);
            ZV_IVPS_ASPECT_RATIO_T ar;
            std::memset(&ar, 0, sizeof(ar));
            if (!o.convert) {
            } else if (QUIL_IVPS_CropResizeVpp(&f.stVFrame, &d, &ar) == 0) {
                ++*converted;
            } else {
                bad = 14;
            }
            if (QUIL_VDEC_ReleaseChnFrame(g, 0, &f) != 0) {
                bad = 15;
                break;
            }
            ++got;
        }
        quilrtDestroyContext(ctx);
    });
    bool sent = true;
    sent = send(g, clip.data(), clip.size(), false) == 0;
    sent = send(g, nullptr, 0, true) == 0 && sent;
    reader.join();
    const bool stopped = QUIL_VDEC_StopRecvStream(g) == 0;
    const bool destroyed = QUIL_VDEC_DestroyGrp(g) == 0;
    if (bad) return bad;
    if (!sent) return 16;
    if (got != frames) return 17;
    return stopped && destroyed ? 0 : 18;
}

// An application: passes until `seconds` are over; its exit status (0 when all went well).
int application(const options& o, const std::vector<uint8_t>& clip, int frames, int index) {
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) return 2;
    int rc = 0, passes = 0, converted = 0;
    void* rgb = nullptr;
    if (QUIL_VDEC_Init(nullptr) != 0 || QUIL_IVPS_Init() != 0) rc = 3;
    else if (quilrtMalloc(&rgb, static_cast<size_t>(o.width) * o.height * 3, QUIL_MEM_MALLOC_HUGE_FIRST) != 0) rc = 4;
    const auto end = steady::now() + std::chrono::seconds(o.seconds);
    while (rc == 0 && (passes == 0 || steady::now() < end)) {
        rc = pass(o, clip, frames, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rgb)), &converted);
        ++passes;
    }
    if (rc != 0)
        std::fprintf(stderr, "quil_card_kernel_soak_bench: application %d: pass %d failed (%d)\n", index, passes, rc);
    if (rgb) quilrtFree(rgb);
    QUIL_IVPS_Deinit();
    QUIL_VDEC_Deinit();
    quilrtResetDevice(1);
    quilFinalize();
    return rc;
}

bool parse(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        using quil::bench::int_value;
        if (a == "--rounds") o.rounds = int_value("--rounds", v, 1, 100);
        else if (a == "--procs") o.procs = int_value("--procs", v, 1, 32);
        else if (a == "--seconds") o.seconds = int_value("--seconds", v, 0, 3600);
        else if (a == "--maps") o.maps = int_value("--maps", v, 0);
        else if (a == "--convert") o.convert = int_value("--convert", v, 0, 1) != 0;
        else if (a == "--size") {
            if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return false;
        } else
            return false;
    }
    return o.rounds >= 1 && o.rounds <= 100 && o.procs >= 1 && o.procs <= 32 && o.seconds >= 0 && o.seconds <= 3600 &&
           o.width >= 64 && o.width <= 1920 && o.height >= 64 && o.height <= 1088 && o.width % 16 == 0 &&
           o.height % 2 == 0;
}

// The `n` mappings of `pid` with the most resident memory, one line each.
void print_largest_maps(pid_t pid, size_t n) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<std::pair<double, std::string>> maps;
    std::string line, head;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
            line.find(':') > line.find(' '))
            head = line;
        else if (line.compare(0, 4, "Rss:") == 0)
            maps.emplace_back(std::atof(line.c_str() + 4) / 1024.0, head);
    }
    std::sort(maps.rbegin(), maps.rend());
    for (size_t i = 0; i < maps.size() && i < n; ++i)
        std::printf("    %8.1f MB  %s\n", maps[i].first, maps[i].second.c_str());
}

void print_row(const char* what, const memory& m, const memory& base) {
    std::printf("  %-30s RSS %8.1f MB (%+7.1f)  private dirty %8.1f MB (%+7.1f)  threads %3d\n", what, m.rss_mb,
                m.rss_mb - base.rss_mb, m.dirty_mb, m.dirty_mb - base.dirty_mb, m.threads);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(
            argc, argv,
            "usage: quil_card_kernel_soak_bench [--rounds N] [--procs P] [--seconds S] [--size WxH] [--maps N] [--convert 0|1]\n"
            "The card kernel's resident memory (VmRSS, private dirty) on a private emulated card before any\n"
            "application, at its peak during each round and after each round with every application gone.\n"
            "A round is P host processes (default 6) each decoding an H.264 clip of WxH (default 640x360)\n"
            "through QUIL_VDEC_* group after group and converting every picture to RGB888 on the VPP, for S\n"
            "seconds (default 10); N rounds (default 3). Goals: after the last round within baseline + 16 MB,\n"
            "and the last round not above the first + 8 MB (a goal over is a figure: its line says missed).\n"
            "Exit status 1 when an application failed. --maps N: the card kernel's N largest mappings after\n"
            "each round.\n"
            "--convert 0: decoding only, no conversion.\n"))
        return 0;
    options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "quil_card_kernel_soak_bench: bad arguments (-h for usage)\n");
        return 2;
    }
    if (!rt_e2e::real_card_built()) {
        std::printf("quil_card_kernel_soak_bench: the card's worker is not built: nothing to measure\n");
        return 0;
    }
    media::h264_options h;
    h.width = o.width;
    h.height = o.height;
    h.frames = 30;
    h.gop = 10;
    const media::stream clip = media::write_h264(h);
    if (!clip.ok()) {
        std::fprintf(stderr, "quil_card_kernel_soak_bench: the clip could not be written: %s\n", clip.error.c_str());
        return 1;
    }

    auto popts = rt_e2e::card_options(1, false);
    popts.files.push_back({"modules.conf", "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000\n"});
    popts.files.push_back({"card1/modules.conf", rt_e2e::patient_engines});
    std::string error;
    auto plat = quil::bench::start_platform(popts, &error);
    if (!plat) {
        std::fprintf(stderr, "quil_card_kernel_soak_bench: %s\n", error.c_str());
        return 1;
    }
    pid_t kernel = 0;
    if (!(std::ifstream(plat->dir() + "/card1/kernel.pid") >> kernel) || kernel <= 0) {
        std::fprintf(stderr, "quil_card_kernel_soak_bench: no card kernel pid in the run dir\n");
        return 1;
    }
    std::printf("quil_card_kernel_soak_bench: %d rounds of %d applications for %d s, H.264 %dx%d, load %s\n", o.rounds,
                o.procs, o.seconds, o.width, o.height, quil::bench::load_average().c_str());
    const memory base = memory_of(kernel);
    print_row("before", base, base);

    quil::bench::verdicts v("quil_card_kernel_soak_bench");
    std::vector<memory> after;
    for (int r = 1; r <= o.rounds; ++r) {
        std::vector<std::unique_ptr<quil::emu::testing::child>> apps;
        for (int i = 0; i < o.procs; ++i)
            apps.push_back(quil::emu::testing::run_as_host(
                [&, i] { return application(o, clip.bytes, h.frames, i); }));
        memory peak;
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                const memory m = memory_of(kernel);
                if (m.rss_mb > peak.rss_mb) peak = m;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        int failed = 0;
        for (auto& a : apps) failed += a->wait((o.seconds + 300) * 1000) != 0;
        apps.clear();
        // every worker gone: the card has ended what the applications held
        for (int i = 0; i < 600 && workers(plat->dir()) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = true;
        sampler.join();
        const int left = workers(plat->dir());
        const memory m = memory_of(kernel);
        after.push_back(m);
        const std::string name = "round " + std::to_string(r);
        print_row((name + ", peak during").c_str(), peak, base);
        print_row((name + ", after").c_str(), m, base);
        print_largest_maps(kernel, static_cast<size_t>(std::max(0, o.maps)));
        v.check(name + ": every application decoded and converted", failed == 0);
        v.check(name + ": every worker ended", left == 0);
    }
    const double growth = after.back().rss_mb - base.rss_mb;
    const double rounds_growth = after.back().rss_mb - after.front().rss_mb;
    std::printf("  growth after the last round / baseline: %.2f\n", after.back().rss_mb / base.rss_mb);
    v.check("card-kernel RSS after the rounds within baseline + 16 MB",
            v.at_most("card-kernel RSS growth after the rounds", growth, k_growth_limit_mb, "MB"));
    if (o.rounds > 1)
        v.check("last round not above the first + 8 MB",
                v.at_most("card-kernel RSS, last round - first", rounds_growth, k_round_limit_mb, "MB"));
    std::string stop_error;
    if (!plat->stop(&stop_error)) v.failed("the platform stopped: " + stop_error);
    return v.finish();
}
