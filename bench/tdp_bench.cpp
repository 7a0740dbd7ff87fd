// quil_tdp_bench: the TDP engine's 1080p NV12 rotation by 90 degrees through zv_tdp's job
// programming and the engine model, inside a card kernel of this process (CPU command mode and
// command DMA), beside OpenCV's rotate of the same luma and chroma planes on one CPU thread
// (goal: at least a third of its speed; medians of the rounds after a warm-up, the two sides
// alternating round by round so that both meet the same load).
//
//   quil_tdp_bench [--rounds N]
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_util.hpp"
#include "quil_hw.hpp"
#include "quil_kernel.hpp"
#include "quil_tdp_hw.hpp"
#include "zv_tdp_drv.h"

namespace {

constexpr u32 W = 1920, H = 1080;

double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One rotation job on core 0; false when it did not end within 10 s.
bool rotate_once(tdp_core& core, void* regs, const ivps_frame& in) {
    core.cur_in = in;
    if (piston_start(&core, &core.cur_in) != 0) return false;
    const double until = now_us() + 10e6;
    auto* status = reinterpret_cast<volatile u32*>(static_cast<uint8_t*>(regs) + TDP_INT_STATUS);
    while (now_us() < until) {
        if (*status & 0xC) return false;
        if (*status & 1) {
            writel(0xF, static_cast<uint8_t*>(regs) + TDP_INT_CLR);
            return true;
        }
        usleep(20);
    }
    return false;
}

int bench(int rounds) {
    quil::bench::verdicts v("quil_tdp_bench");
    char dir[] = "/tmp/quil_tdp_bench_XXXXXX";
    if (!::mkdtemp(dir)) return 2;
    const std::string mem_path = std::string(dir) + "/mem";
    int err = 0, status = 0;
    {
        quil::kern::options opts;
        opts.card_mem = quil::emu::memory_file::open(mem_path, 0x100000000ull, true, &err);
        opts.console_level = -1;
        opts.params = {"zv_cmm.cmmpool=anonymous,0,0x50000000,64M"};
        auto kernel = opts.card_mem ? quil::kern::kernel::create(opts, nullptr, &err) : nullptr;
        auto board = kernel ? quil::hw::install(*kernel, &err) : nullptr;
        auto model = board ? quil::hw::tdp::install(*kernel, &err) : nullptr;
        if (!model || kernel->load() != 0) {
            std::fprintf(stderr, "card kernel: %d\n", err);
            return 2;
        }
        // the bench drives core 0 itself: the driver probed on the model gives its cores up
        if (g_tdpinfo.probed && eng_remove(&g_tdpinfo) != 0) return 2;
        void* regs = ZV_OSAL_DEV_ioremap_nocache(quil::hw::tdp::core_phys, 0x1000);
        u64 in_phys = 0, out_phys = 0;
        void *in_virt = nullptr, *out_virt = nullptr;
        if (!regs || ZV_OSAL_MemAlloc(&in_phys, &in_virt, W * H * 3 / 2, 128, "bench") ||
            ZV_OSAL_MemAlloc(&out_phys, &out_virt, W * H * 3 / 2, 128, "bench"))
            return 2;
        auto* src = static_cast<uint8_t*>(in_virt);
        for (u32 i = 0; i < W * H * 3 / 2; ++i) src[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
        ivps_frame in{};
        in.format = 0x800A;
        in.w = W, in.h = H, in.pic_w = W, in.pic_h = H, in.stride = W;
        in.blk.addr = in_phys;
        in.blk.addr_c = in_phys + W * H;
        static tdp_chn_attr attr;
        attr.mem_spec = 1;
        attr.prop[0].rotate_angle = 1;
        attr.prop[0].format = 0x800A;
        attr.prop[0].pic_width = H, attr.prop[0].pic_height = W, attr.prop[0].stride = H;
        attr.out_buf[0].addr = out_phys;
        attr.out_buf[0].addr_c = out_phys + W * H;

        cv::setNumThreads(1);
        cv::Mat y(H, W, CV_8UC1, src), uv(H / 2, W / 2, CV_8UC2, src + W * H), ry, ruv;
        constexpr int warm_up = 2;
        std::vector<double> cv_us[2], tdp_us[2];
        for (u8 cpu = 0; cpu < 2 && status == 0; ++cpu) {
            static tdp_core core;
            if (tdp_core_init(&core, 0, regs, cpu)) return 2;
            tdpdev_init(regs);
            core.attr = &attr;
            for (int r = 0; r < warm_up + rounds; ++r) {
                double t0 = now_us();
                if (!rotate_once(core, regs, in)) {
                    v.failed(cpu ? "rotation, CPU command mode" : "rotation, command DMA");
                    status = 1;
                    break;
                }
                const double t = now_us() - t0;
                t0 = now_us();
                cv::rotate(y, ry, cv::ROTATE_90_CLOCKWISE);
                cv::rotate(uv, ruv, cv::ROTATE_90_CLOCKWISE);
                if (r < warm_up) continue;
                cv_us[cpu].push_back(now_us() - t0);
                tdp_us[cpu].push_back(t);
            }
            tdp_core_exit(&core);
        }
        if (status == 0) {
            bool same = std::memcmp(ry.data, out_virt, W * H) == 0 &&
                        std::memcmp(ruv.data, static_cast<uint8_t*>(out_virt) + W * H, W * H / 2) == 0;
            const double mp = W * H / 1e6;
            std::printf("1080p NV12 rotation by 90 degrees, medians of %d alternating rounds after %d, load average %s\n",
                        rounds, warm_up, quil::bench::load_average().c_str());
            const char* names[2] = {"TDP, command DMA", "TDP, CPU command mode"};
            for (int m = 0; m < 2; ++m) {
                const double t = median(tdp_us[m]), c = median(cv_us[m]);
                std::printf("  %-28s %10.0f us %8.1f MP/s  %.2fx OpenCV (goal 0.33x), OpenCV rotate %.0f us\n", names[m],
                            t, mp / t * 1e6, c / t, c);
            }
            std::printf("  output equals OpenCV's: %s\n", same ? "yes" : "NO");
            if (v.check("1080p NV12 rotation (output equals OpenCV's)", same))
                for (int m = 0; m < 2; ++m)
                    v.at_least(std::string(names[m]) + " / OpenCV rotate", median(cv_us[m]) / median(tdp_us[m]), 0.33,
                               "x");
        }
        ZV_OSAL_MemFree(in_phys, in_virt);
        ZV_OSAL_MemFree(out_phys, out_virt);
        kernel.reset();
        model.reset();
        board.reset();
    }
    ::unlink(mem_path.c_str());
    ::rmdir(dir);
    return v.finish() ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_tdp_bench [--rounds N]\n"
                                "The TDP engine's 1080p NV12 rotation by 90 degrees inside a card kernel of this process\n"
                                "(command DMA and CPU command mode) beside OpenCV's rotate on one CPU thread (goal: at\n"
                                "least 0.33 x). Exit status 1 when a job fails or its output differs from OpenCV's.\n"))
        return 0;
    int rounds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = quil::bench::int_value("--rounds", argv[++i], 1);
        else {
            std::fprintf(stderr, "usage: quil_tdp_bench [--rounds N]\n");
            return 2;
        }
    }
    return bench(rounds);
}
