// quil_npu_bench: one small model run (an echo model of one NPU node, 64 bytes in and out) through
// the host NPU proxy QUIL_ENGINE_RunSyncV2 (its buffers from the runtime, and from the system
// proxy) and through the runtime's quilrtEngineExecute from a
// host process, against the same run made by a card process through ZV_ENGINE_RunSyncV2 directly,
// beside what bounds the proxy's overhead on this machine: the runtime's request round trip
// (quilrtLatencyLoopback) and a bare SOCK_SEQPACKET ping-pong of a run request's size. Medians
// after a warm-up, with their spread.
//
//   quil_npu_bench [--rounds N] [--breakdown]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "engine_api_models.hpp"
#include "engine_rounds.hpp"
#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "zv_engine_api.h"
#include "zv_sys_api.h"

namespace {

using namespace quil::bench;
namespace models = zv::engine_api_test;

// With `pids` (the platform's processes), a breakdown of the CPU per run by thread of one more
// batch of each path, printed after the timed rounds.
const std::vector<pid_t>* g_breakdown = nullptr;

// The run on the card alone: a card process loads the model and runs it through ZV_ENGINE_*;
// its timings come back through a pipe. With a breakdown it runs one more batch between two
// requests to the host, which meters its threads and the platform's over that batch alone.
std::vector<double> card_runs(const std::string& model, int rounds) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    host_service meter;
    auto child = quil::emu::testing::run_as_card(1, [&]() -> int {
        ::close(fds[0]);
        if (ZV_SYS_Init() != 0)
            return 2;
        ZV_ENGINE_NPU_ATTR_T attr{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
        if (ZV_ENGINE_Init(&attr) != 0)
            return 3;
        ZV_U64 phy[3] = {};
        ZV_VOID* vir[3] = {};
        const ZV_U32 sizes[3] = {static_cast<ZV_U32>(model.size()), 64, 64};
        for (int i = 0; i < 3; ++i)
            if (ZV_SYS_MemAlloc(&phy[i], &vir[i], sizes[i], 128, reinterpret_cast<const ZV_S8*>("npu_bench")) != 0)
                return 4;
        std::memcpy(vir[0], model.data(), model.size());
        ZV_ENGINE_HANDLE h = nullptr;
        ZV_ENGINE_CONTEXT_T ctx = nullptr;
        if (ZV_ENGINE_CreateHandle(&h, vir[0], sizes[0]) != 0 || ZV_ENGINE_CreateContextV2(h, &ctx) != 0)
            return 5;
        ZV_ENGINE_IO_BUFFER_T in{}, out{};
        in.phyAddr = phy[1], in.pVirAddr = vir[1], in.nSize = 64;
        out.phyAddr = phy[2], out.pVirAddr = vir[2], out.nSize = 64;
        ZV_ENGINE_IO_T io{};
        io.pInputs = &in, io.nInputSize = 1, io.pOutputs = &out, io.nOutputSize = 1;
        std::vector<double> us = timed(rounds, [&] { return ZV_ENGINE_RunSyncV2(h, ctx, &io) == 0; });
        char byte = 0;
        if (g_breakdown && meter.ask(&byte, 1, &byte, 1)) {
            for (int i = 0; i < rounds && ZV_ENGINE_RunSyncV2(h, ctx, &io) == 0; ++i) {
            }
            if (!meter.ask(&byte, 1, &byte, 1))
                return 7;
        }
        const ssize_t want = static_cast<ssize_t>(us.size() * sizeof(double));
        const bool sent = ::write(fds[1], us.data(), static_cast<size_t>(want)) == want;
        ZV_ENGINE_DestroyHandle(h);
        for (int i = 0; i < 3; ++i)
            ZV_SYS_MemFree(phy[i], vir[i]);
        ZV_ENGINE_Deinit();
        ZV_SYS_Deinit();
        return sent ? 0 : 6;
    });
    ::close(fds[1]);
    if (child && g_breakdown) {
        std::vector<pid_t> pids = *g_breakdown;
        pids.push_back(child->pid());
        // the first request before the batch, the second after it
        meter.serve(1, [pids, rounds, before = std::map<std::string, double>(), asked = 0](
                           const void*, std::string& reply) mutable {
            if (asked++ == 0)
                before = thread_cpu_ns(pids);
            else
                print_thread_cpu("ZV_ENGINE_RunSyncV2 in a card process", before, thread_cpu_ns(pids), rounds, 0.5,
                                 "run");
            reply.assign(1, '\1');
            return true;
        });
    }
    std::vector<double> us;
    double v;
    while (::read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v))
        us.push_back(v);
    ::close(fds[0]);
    const int rc = child ? child->wait(120000) : -1;
    meter.stop();
    if (rc != 0)
        std::fprintf(stderr, "card process ended with %d\n", rc);
    return us;
}

template <class F>
void breakdown(const char* title, int rounds, F run) {
    if (!g_breakdown)
        return;
    const auto before = thread_cpu_ns(*g_breakdown);
    int n = 0;
    while (n < rounds && run())
        ++n;
    print_thread_cpu(title, before, thread_cpu_ns(*g_breakdown), std::max(1, n), 0.5, "run");
}

// The same run from this host process through the proxy; with `native_buffers` its IO buffers
// come from the system proxy (QUIL_SYS_MemAlloc) instead of the runtime (quilrtMalloc).
std::vector<double> proxy_runs(const std::string& model, int rounds, bool native_buffers) {
    void* image = nullptr;
    void* buffers[2] = {};
    ZV_U64 phy[2] = {};
    ZV_VOID* vir[2] = {};
    if (quilrtMalloc(&image, model.size(), QUIL_MEM_MALLOC_HUGE_FIRST) != 0 ||
        quilrtMemcpy(image, model.data(), model.size(), QUIL_MEMCPY_HOST_TO_DEVICE) != 0)
        return {};
    for (int i = 0; i < 2; ++i) {
        const bool made = native_buffers
                              ? QUIL_SYS_MemAlloc(&phy[i], &vir[i], 64, 128, reinterpret_cast<const ZV_S8*>("npu_bench")) == 0
                              : quilrtMalloc(&buffers[i], 64, QUIL_MEM_MALLOC_HUGE_FIRST) == 0;
        if (!made)
            return {};
        if (native_buffers)
            buffers[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(phy[i]));
    }
    ZV_ENGINE_NPU_ATTR_T attr{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
    ZV_ENGINE_HANDLE h = nullptr;
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    if (QUIL_ENGINE_Init(&attr) != 0 || QUIL_ENGINE_CreateHandle(&h, image, static_cast<u32>(model.size())) != 0 ||
        QUIL_ENGINE_CreateContextV2(h, &ctx) != 0)
        return {};
    ZV_ENGINE_IO_BUFFER_T in{}, out{};
    in.phyAddr = reinterpret_cast<uintptr_t>(buffers[0]), in.nSize = 64;
    out.phyAddr = reinterpret_cast<uintptr_t>(buffers[1]), out.nSize = 64;
    ZV_ENGINE_IO_T io{};
    io.pInputs = &in, io.nInputSize = 1, io.pOutputs = &out, io.nOutputSize = 1;
    std::vector<double> us = timed(rounds, [&] { return QUIL_ENGINE_RunSyncV2(h, ctx, &io) == 0; });
    breakdown(native_buffers ? "QUIL_ENGINE_RunSyncV2, QUIL_SYS_MemAlloc buffers" : "QUIL_ENGINE_RunSyncV2", rounds,
              [&] { return QUIL_ENGINE_RunSyncV2(h, ctx, &io) == 0; });
    QUIL_ENGINE_DestroyHandle(h);
    QUIL_ENGINE_Deinit();
    quilrtFree(image);
    for (int i = 0; i < 2; ++i)
        native_buffers ? (void)QUIL_SYS_MemFree(phy[i], vir[i]) : (void)quilrtFree(buffers[i]);
    return us;
}

void row(const char* what, const std::vector<double>& us, double base) {
    if (us.empty()) {
        std::printf("  %-44s  failed\n", what);
        return;
    }
    const double m = median(us);
    if (base > 0)
        std::printf("  %-44s %9.1f us  spread %4.2f  x%.2f\n", what, m, spread(us), m / base);
    else
        std::printf("  %-44s %9.1f us  spread %4.2f\n", what, m, spread(us));
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_help(argc, argv,
                   "usage: quil_npu_bench [--rounds N] [--breakdown]\n"
                   "A 64-byte echo model run through QUIL_ENGINE_RunSyncV2 and quilrtEngineExecute from the host\n"
                   "beside the same run in a card process before and after them (goal: at most 1.25 x), with the\n"
                   "runtime's loopback and a bare SOCK_SEQPACKET ping-pong. Exit status 1 when a case fails.\n"
                   "  --breakdown  also the CPU per run by thread of the platform's processes, on each path\n"))
        return 0;
    int rounds = 500;
    bool by_thread = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = quil::bench::int_value("--rounds", argv[++i], 10);
        else if (std::string(argv[i]) == "--breakdown")
            by_thread = true;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the forked card process must not repeat buffered lines
    if (!rt_e2e::real_card_built()) {
        std::fprintf(stderr, "the card's worker is not built\n");
        return 1;
    }
    std::string error;
    auto platform = quil::bench::start_platform(rt_e2e::card_options(1, false), &error);
    if (!platform) {
        std::fprintf(stderr, "no platform: %s\n", error.c_str());
        return 1;
    }
    const std::string model = models::model_file(models::echo_model());
    std::vector<pid_t> pids = platform_pids(platform->dir());
    if (by_thread)
        g_breakdown = &pids;
    // the card alone first, before this process holds ports (the fork must not carry them)
    std::vector<double> card = card_runs(model, rounds);
    quilSetLogLevel(4);
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "the card did not come up\n");
        return 1;
    }
    quilSetLogLevel(4);
    pids = platform_pids(platform->dir());  // now with this process's worker
    const std::vector<double> proxy = proxy_runs(model, rounds, false);
    const std::vector<double> proxy_sys = QUIL_SYS_Init() == 0 ? proxy_runs(model, rounds, true) : std::vector<double>();
    engine_bench::result rt{};
    const bool rt_ok = engine_bench::host_rounds(model, rounds, rt, [&](const std::function<bool()>& run) {
        breakdown("quilrtEngineExecute", rounds, run);
    });
    std::vector<uint8_t> probe(16, 3);
    const std::vector<double> loopback =
        timed(rounds, [&] { return quilrtLatencyLoopback(probe.data(), static_cast<u32>(probe.size()), false) == 0; });
    const std::vector<double> socket = seqpacket_round_trips(400, rounds);  // a run request is about 400 bytes
    quilrtResetDevice(1);
    QUIL_SYS_Deinit();
    quilFinalize();
    // the card alone once more, now that this process holds no ports: the host's runs are judged
    // against the card's before and after them, so a change of the machine's load meets both
    const std::vector<double> card_after = card_runs(model, rounds);
    const bool card_ok = !card.empty() && !card_after.empty();
    card.insert(card.end(), card_after.begin(), card_after.end());

    std::printf("one run of a 64-byte echo model (median of %d after %d warm-up; ratio to the card alone, limit 1.25;"
                " load %s)\n",
                rounds, rounds / 10, load_average().c_str());
    const double on_card = median(card);
    row("ZV_ENGINE_RunSyncV2 in a card process", card, 0);
    row("QUIL_ENGINE_RunSyncV2 from the host", proxy, on_card);
    row("  the same, QUIL_SYS_MemAlloc buffers", proxy_sys, on_card);
    if (rt_ok)
        row("quilrtEngineExecute from the host", {rt.run_us}, on_card);
    else
        std::printf("  %-44s  failed\n", "quilrtEngineExecute from the host");
    std::printf("\nwhat bounds the proxy's overhead (ratio to the bare socket)\n");
    const double bare = median(socket);
    row("SOCK_SEQPACKET ping-pong, 400 bytes", socket, 0);
    row("quilrtLatencyLoopback, 16 bytes", loopback, bare);
    if (!proxy.empty() && card_ok)
        row("proxy overhead (proxy run - card run)", {median(proxy) - on_card}, bare);
    verdicts v("quil_npu_bench");
    if (v.check("ZV_ENGINE_RunSyncV2 in a card process", card_ok) &&
        v.check("QUIL_ENGINE_RunSyncV2 from the host", !proxy.empty()))
        v.at_most("QUIL_ENGINE_RunSyncV2 from the host / card alone", median(proxy) / on_card, 1.25, "x");
    if (v.check("quilrtEngineExecute from the host", rt_ok) && card_ok)
        v.at_most("quilrtEngineExecute from the host / card alone", rt.run_us / on_card, 1.25, "x");
    v.check("quilrtLatencyLoopback", loopback.size() == static_cast<size_t>(rounds));
    return v.finish();
}
