// quil_engine_bench: latency of a synchronous engine run (ZV_ENGINE_RunSync of a small echo model:
// one NPU node, 64 bytes in and out) on a private emulated card, beside the bare round trip of
// one "/dev/npu" request (GET_ATTR) from the same card process, as a ratio. The NPU hardware
// model's run time is set to 0 so that the figures are the software path's; the same model run
// through the NPU user library alone shows what the engine adds. Each loop's CPU and context
// switches per call (the card kernel, the bus and the card process) follow the table.
//
//   quil_engine_bench [--runs N]

#include <fcntl.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "emu_fixture.hpp"
#include "engine_api_models.hpp"
#include "npu_ioctl.h"
#include "quil_dev.h"
#include "zv_engine_api.h"
#include "zv_npu_api.h"
#include "zv_sys_api.h"

namespace {

double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct stats {
    double p50 = 0, p99 = 0;
};

stats of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// The card process's marks around each timed loop, to the bench process, which meters the
// platform's CPU and context switches meanwhile: a byte out ('b' before, 'e' after), and the
// bench's byte back once it has read its meters.
struct marks {
    int out = -1, in = -1;
    void mark(char c) const {
        char ack = 0;
        if (::write(out, &c, 1) == 1) (void)!::read(in, &ack, 1);
    }
};

// Times `fn` `runs` times after `runs / 10` warm-up calls; false when a call fails.
template <typename F>
bool measure(int runs, F fn, stats* out, const marks& m) {
    for (int i = 0; i < runs / 10; ++i)
        if (!fn()) return false;
    std::vector<double> t;
    t.reserve(static_cast<size_t>(runs));
    m.mark('b');
    for (int i = 0; i < runs; ++i) {
        double t0 = now_us();
        if (!fn()) return false;
        t.push_back(now_us() - t0);
    }
    m.mark('e');
    *out = of(std::move(t));
    return true;
}

// The CPU (microseconds) and context switches of the platform's processes and the card process.
struct meter {
    std::vector<pid_t> pids;
    double cpu() const {
        double sum = 0;
        for (pid_t p : pids) sum += quil::bench::process_total_cpu_us(p);
        return sum;
    }
    double switches() const {
        double sum = 0;
        for (pid_t p : pids) sum += quil::bench::process_context_switches(p);
        return sum;
    }
};

// In the card process: both measurements, printed as one table.
int bench(int runs, const marks& m) {
    if (ZV_SYS_Init() != 0) return 10;
    ZV_ENGINE_NPU_ATTR_T attr{};
    attr.eHardMode = ZV_ENGINE_VIRTUAL_NPU_STD;
    if (ZV_ENGINE_Init(&attr) != 0) return 11;
    std::string file = zv::engine_api_test::model_file(zv::engine_api_test::echo_model({1}, 1));
    ZV_ENGINE_HANDLE h = nullptr;
    if (ZV_ENGINE_CreateHandle(&h, file.data(), static_cast<ZV_U32>(file.size())) != 0) return 12;
    uint64_t phys[2] = {};
    void* vir[2] = {};
    for (int i = 0; i < 2; ++i)
        if (ZV_SYS_MemAlloc(&phys[i], &vir[i], 64, 0, reinterpret_cast<const ZV_S8*>("engine_bench")) != 0) return 13;
    ZV_ENGINE_IO_BUFFER_T bufs[2] = {};
    for (int i = 0; i < 2; ++i) {
        bufs[i].phyAddr = phys[i];
        bufs[i].pVirAddr = vir[i];
        bufs[i].nSize = 64;
    }
    ZV_ENGINE_IO_T io{};
    io.pInputs = &bufs[0];
    io.nInputSize = 1;
    io.pOutputs = &bufs[1];
    io.nOutputSize = 1;
    stats run{}, task{}, bare{};
    if (!measure(runs, [&] { return ZV_ENGINE_RunSync(h, &io) == 0; }, &run, m)) return 14;
    // The same model as one NPU user library run: what the engine adds is the difference.
    ZV_U32 id = 0;
    if (ZV_ENGINE_CloneHandle(h, &id) != 0) return 17;
    ZV_NPU_SDK_BUF_T npu_bufs[2] = {{phys[0], reinterpret_cast<uintptr_t>(vir[0]), 64, 0},
                                    {phys[1], reinterpret_cast<uintptr_t>(vir[1]), 64, 0}};
    ZV_NPU_SDK_IO_T npu_io{reinterpret_cast<uintptr_t>(npu_bufs), 2, 0};
    ZV_NPU_RUN_ATTR_T untimed{};
    if (!measure(runs, [&] { return ZV_NPU_Run_task(id, &npu_io, &untimed) == 0; }, &task, m)) return 18;

    int fd = quil_dev_open("/dev/npu", O_RDWR);
    if (fd < 0) return 15;
    npu_hal_attr_t hal{};
    if (!measure(runs, [&] { return quil_dev_ioctl(fd, NPU_IO_CTL_CMD_GET_ATTR, &hal) == 0; }, &bare, m)) return 16;
    quil_dev_close(fd);

    std::printf("%d runs each after %d warm-up calls, microseconds (load %s)\n", runs, runs / 10,
                quil::bench::load_average().c_str());
    std::printf("%-44s %10s %10s\n", "", "p50", "p99");
    std::printf("%-44s %10.1f %10.1f\n", "ZV_ENGINE_RunSync, echo model, 64 bytes", run.p50, run.p99);
    std::printf("%-44s %10.1f %10.1f\n", "ZV_NPU_Run_task, the same NPU handle", task.p50, task.p99);
    std::printf("%-44s %10.1f %10.1f\n", "bare \"/dev/npu\" request round trip", bare.p50, bare.p99);
    std::printf("%-44s %10.1f %10.1f   (limit 8 x)\n", "ratio (run / bare request)", run.p50 / bare.p50,
                run.p99 / bare.p99);
    quil::bench::verdicts v("quil_engine_bench");
    v.check("echo model runs", true);
    v.at_most("engine run / bare request (p50)", run.p50 / bare.p50, 8, "x");
    ZV_ENGINE_DestroyHandle(h);
    ZV_ENGINE_DestroyKernelHandle(id);
    for (int i = 0; i < 2; ++i) ZV_SYS_MemFree(phys[i], vir[i]);
    ZV_ENGINE_Deinit();
    ZV_SYS_Deinit();
    return v.finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_engine_bench [--runs N]\n"
                                "Latency of ZV_ENGINE_RunSync of a small echo model on a private emulated card beside\n"
                                "a bare \"/dev/npu\" request round trip (goal: at most 8 x). Exit status 1 when a\n"
                                "case fails.\n"))
        return 0;
    int runs = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = quil::bench::int_value("--runs", argv[++i], 20);
    quil::emu::testing::platform::options opts;
    opts.files = {{"modules.conf", "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000\n"}};
    std::string error;
    auto plat = quil::bench::start_platform(opts, &error);
    if (!plat) {
        std::fprintf(stderr, "quil_engine_bench: platform: %s\n", error.c_str());
        return 1;
    }
    if (plat->node_control(1, "/dev/zv_hw_model", "npu.delay_us", "0") != "ok") {
        std::fprintf(stderr, "quil_engine_bench: cannot set the NPU run time\n");
        return 1;
    }
    int to_bench[2], to_card[2];
    if (::pipe(to_bench) != 0 || ::pipe(to_card) != 0) return 1;
    std::fflush(stdout);
    const marks m{to_bench[1], to_card[0]};
    auto card = quil::emu::testing::run_as_card(1, [runs, m, to_bench, to_card] {
        ::close(to_bench[0]);
        ::close(to_card[1]);
        return bench(runs, m);
    });
    ::close(to_bench[1]);
    ::close(to_card[0]);
    // The card process's loops, metered between its marks: per call, the CPU and the context
    // switches of the platform's processes (card kernel, bus) and the card process.
    meter platform_meter{quil::bench::platform_pids(plat->dir())};
    if (card) platform_meter.pids.push_back(card->pid());
    std::vector<std::pair<double, double>> per_call;
    double cpu0 = 0, sw0 = 0;
    char c = 0;
    while (card && ::read(to_bench[0], &c, 1) == 1) {
        if (c == 'b') {
            cpu0 = platform_meter.cpu();
            sw0 = platform_meter.switches();
        } else {
            per_call.emplace_back((platform_meter.cpu() - cpu0) / runs, (platform_meter.switches() - sw0) / runs);
        }
        if (::write(to_card[1], &c, 1) != 1) break;
    }
    ::close(to_bench[0]);
    ::close(to_card[1]);
    int rc = card ? card->wait(600000) : -3;
    if (rc != 0) std::fprintf(stderr, "quil_engine_bench: card process ended with %d\n", rc);
    const char* rows[] = {"ZV_ENGINE_RunSync", "ZV_NPU_Run_task", "bare \"/dev/npu\" request"};
    if (rc == 0 && per_call.size() == 3) {
        std::printf("per call, the platform's processes and the card process (CPU at clock-tick resolution):\n");
        for (size_t i = 0; i < 3; ++i)
            std::printf("  %-42s %8.1f us CPU %6.2f context switches\n", rows[i], per_call[i].first, per_call[i].second);
    }
    return rc == 0 ? 0 : 1;
}
