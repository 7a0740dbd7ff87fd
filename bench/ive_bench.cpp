// quil_ive_bench: the vision engine through "/dev/zv_ive" on a private emulated card, from one
// card process: megapixels per second of a 1080p 5x5 filter through libzv_ive, the driver and the
// engine model beside OpenCV's filter2D of the same 5x5 kernel on one CPU thread (goal: at
// least a third of it; medians of the rounds after a warm-up),
// and a tiny task's submit-and-query round trip beside a bare ioctl round trip (goal: within 6
// of them).
//
//   quil_ive_bench [--rounds N]
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "emu_fixture.hpp"
#include "quil_dev.h"
#include "zv_ive_api.h"
#include "zv_ive_ioctl.h"
#include "zv_sys_api.h"

namespace {

// Microseconds on a clock that setting the system time does not move; differences between two
// calls are what count.
double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

constexpr int W = 1920, H = 1080;

// Sorts its own copy and reads the middle element, the upper one of an even count, so at least one
// sample is required.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns 2 when set-up fails, 3 when an engine call fails and 4 when the verdicts hold a failure.
// `rounds` must be at least 1, since round 0 is not recorded and the medians need a sample.
int bench(int rounds) {
    quil::bench::verdicts v("quil_ive_bench");
    if (ZV_SYS_Init() != 0 || ZV_IVE_Init() != 0) return 2;
    ZV_U64 sp = 0, dp = 0;
    void *sv = nullptr, *dv = nullptr;
    if (ZV_SYS_MemAlloc(&sp, &sv, W * H, 64, reinterpret_cast<const ZV_S8*>("bench")) ||
        ZV_SYS_MemAlloc(&dp, &dv, W * H, 64, reinterpret_cast<const ZV_S8*>("bench")))
        return 2;
    auto* s = static_cast<uint8_t*>(sv);
    // The shift term changes every 2048 pixels, and the largest product, 2073599 * 31, still fits
    // an int before the cast cuts it to a byte.
    for (int i = 0; i < W * H; ++i) s[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    ZV_IVE_IMAGE_T src{}, dst{};
    src.au64PhyAddr[0] = sp;
    src.au64VirAddr[0] = reinterpret_cast<uintptr_t>(sv);
    src.au32Stride[0] = W;
    src.u32Width = W;
    src.u32Height = H;
    // Copying the descriptor gives the output the same size and stride; the two addresses are then
    // replaced.
    dst = src;
    dst.au64PhyAddr[0] = dp;
    dst.au64VirAddr[0] = reinterpret_cast<uintptr_t>(dv);
    ZV_IVE_FILTER_CTRL_T flt{};
    // The mask has 10 fraction bits, so 41 stands for 41 / 1024, about 0.04. The 25 taps add up to
    // 1025 / 1024, which leaves the brightness nearly unchanged.
    for (int t = 0; t < 25; ++t) flt.as6q10Mask[t] = 41;
    ZV_IVE_HANDLE h = 0;
    ZV_BOOL fin = ZV_FALSE;
    std::vector<double> card_runs;
    for (int r = 0; r <= rounds; ++r) {  // round 0 warms up
        double t0 = now_us();
        ZV_S32 rc = ZV_IVE_Filter(&h, &src, &dst, &flt, ZV_TRUE);
        // The query belongs to the measured time, so the figure covers the job's submission and
        // its completion, not the submission alone.
        if (rc == 0) rc = ZV_IVE_Query(h, &fin, ZV_TRUE);
        if (rc != 0) {
            std::fprintf(stderr, "quil_ive_bench: filter %#x\n", static_cast<unsigned>(rc));
            return 3;
        }
        if (r) card_runs.push_back(now_us() - t0);
    }
    double card_us = median(card_runs);
    cv::setNumThreads(1);
    // `in` wraps the buffer the engine read, and the kernel holds the engine's coefficient as a
    // float, so both sides filter the same picture with the same weights.
    cv::Mat in(H, W, CV_8UC1, sv), out, kernel(5, 5, CV_32FC1, cv::Scalar(41.0f / 1024.0f));
    std::vector<double> cpu_runs;
    for (int r = 0; r <= rounds; ++r) {
        double t0 = now_us();
        // Anchor (-1, -1) is the kernel's centre. `out` is allocated in the uncounted first pass
        // and reused afterwards.
        cv::filter2D(in, out, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        if (r) cpu_runs.push_back(now_us() - t0);
    }
    double cpu_us = median(cpu_runs);
    // Wraps the engine's output from its last round, without a copy, for comparison with OpenCV's
    // last result.
    cv::Mat engine(H, W, CV_8UC1, dv), diff;
    cv::absdiff(engine, out, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    bool same = worst <= 1;  // OpenCV rounds its kernel in fixed point of its own
    // Pixels per microsecond equal megapixels per second: 2073600 pixels in 20736 us are 100 MP/s.
    double card_mps = W * H / card_us, cpu_mps = W * H / cpu_us;
    std::printf("load average %s\n", quil::bench::load_average().c_str());
    std::printf("1080p 5x5 filter   engine %8.1f MP/s   OpenCV filter2D %8.1f MP/s   ratio %.2f (goal >= 0.33)%s\n", card_mps,
                cpu_mps, card_mps / cpu_mps, same ? "" : "   OUTPUTS DIFFER");
    // The speed goal is judged after the outputs have been found to agree, so a fast but wrong
    // result earns no ratio verdict.
    if (v.check("1080p 5x5 filter (output equals OpenCV's within 1)", same))
        v.at_least("engine filter / OpenCV filter2D", card_mps / cpu_mps, 0.33, "x");

    // a tiny task: a 16-byte set, submitted and queried; a bare round trip: a refused command
    ive_dma_desc d{};
    d.stSrc = {sp, reinterpret_cast<uintptr_t>(sv), 16, 16, 1, 0};
    // Source and destination are the same 16 bytes at the start of the input picture. Both filters
    // must therefore have run before this task overwrites them.
    d.stDst = d.stSrc;
    d.stCtrl.enMode = ZV_IVE_DMA_MODE_SET_8BYTE;
    int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
    if (fd < 0) return 2;
    // 1000 repetitions with the default of 5 rounds. Single trips are short, so the loops are
    // timed as a whole and the figures are means, not medians.
    const int tiny = rounds * 200;
    double t0 = now_us();
    for (int r = 0; r < tiny; ++r) {
        d.bInstant = ZV_TRUE;
        if (quil_dev_ioctl(fd, IVE_IOC(IVE_OP_DMA, sizeof(d)), &d) != 0) return 3;
        // The submission fills in the descriptor's handle, which names the task to query.
        ive_query_desc q{d.s32Handle, 0, 1, 1};
        if (quil_dev_ioctl(fd, IVE_IOC(IVE_CMD_QUERY, sizeof(q)), &q) != 0) return 3;
    }
    double task_us = (now_us() - t0) / tiny;
    unsigned char buf[16] = {};
    t0 = now_us();
    // The result is ignored because a refusal is expected; the cost of reaching the node and
    // returning is what is measured.
    for (int r = 0; r < tiny; ++r) quil_dev_ioctl(fd, 0xC0104917u, buf);
    double bare_us = (now_us() - t0) / tiny;
    std::printf("tiny task          submit+query %7.1f us   two bare ioctls %7.1f us   ratio %.1f (goal <= 6)\n",
                task_us, 2 * bare_us, task_us / (2 * bare_us));
    v.check("tiny task", true);
    // A task makes two ioctls, a submission and a query, so it is set against two bare ones. What
    // exceeds 1 is the work behind them.
    v.at_most("tiny task / two bare ioctls", task_us / (2 * bare_us), 6, "x");
    quil_dev_close(fd);
    // The cv::Mat headers over these buffers do not own them, so their destructors free nothing
    // here.
    ZV_SYS_MemFree(sp, sv);
    ZV_SYS_MemFree(dp, dv);
    ZV_IVE_Exit();
    ZV_SYS_Deinit();
    return v.finish() ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_ive_bench [--rounds N]\n"
                                "A 1080p 5x5 filter through libzv_ive on a private emulated card beside OpenCV's\n"
                                "filter2D on one CPU thread (goal: at least 0.33 x), and a tiny task's round trip beside\n"
                                "two bare ioctls (goal: at most 6 x). Exit status 1 when a case fails or its output\n"
                                "differs.\n"))
        return 0;
    int rounds = 5;
    // Stops one short of the end because the option needs a value after it; a trailing --rounds
    // without one is ignored.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = quil::bench::int_value("--rounds", argv[++i], 1);
    quil::emu::testing::platform::options opts;
    opts.files = {{"modules.conf", "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000\n"}};
    std::string error;
    auto plat = quil::bench::start_platform(opts, &error);
    if (!plat) {
        std::fprintf(stderr, "quil_ive_bench: %s\n", error.c_str());
        return 1;
    }
    auto child = quil::emu::testing::run_as_card(1, [rounds] { return bench(rounds); });
    // A child that could not be started counts as -1, and thus takes the same failure path as a
    // non-zero exit.
    int rc = child ? child->wait(600000) : -1;
    if (rc != 0) std::fprintf(stderr, "quil_ive_bench: the card run failed (%d)\n", rc);
    return rc == 0 ? 0 : 1;
}
