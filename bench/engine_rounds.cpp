// Model load and run round trips: through quilrtEngine* from the host, and the same load and run
// made by a card process on the card's engine library, the way the worker makes them.

#include "engine_rounds.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench_util.hpp"
#include "emu_fixture.hpp"
#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"
#include "zv_engine_api.h"
#include "zv_sys_api.h"

namespace engine_bench {
namespace {

using quil::bench::median;
using quil::bench::steady;
using quil::bench::us_since;

// In a card process: the host's meter of the platform's CPU (the card's PID namespace shows
// neither the bus nor the card kernel); null in a host process, which meters them itself.
const quil::bench::host_cpu_meter* g_host_meter = nullptr;

// The platform's CPU in us: from the host for a card process, else from this process's view.
double platform_cpu_us(const quil::bench::cpu_meter& cpu) {
    double us = 0, switches = 0;
    if (g_host_meter)
        return g_host_meter->sample(us, switches) ? us : 0;
    return cpu.total_ns() / 1e3;
}

// `rounds` timed calls of `f` after a tenth of them as warm-up; empty when one fails. `cpu_us`,
// when given, receives the CPU per timed call of this process and the platform's processes.
template <typename F>
std::vector<double> timed(int rounds, F f, double* cpu_us = nullptr) {
    const char* dir = std::getenv("QUIL_EMU_DIR");
    const quil::bench::cpu_meter cpu{cpu_us && dir && !g_host_meter ? quil::bench::platform_pids(dir)
                                                                    : std::vector<pid_t>{}};
    double cpu0 = 0;
    std::vector<double> us;
    for (int i = 0; i < rounds + rounds / 10; ++i) {
        if (i == rounds / 10 && cpu_us)
            cpu0 = platform_cpu_us(cpu);
        const auto t = steady::now();
        if (!f())
            return {};
        if (i >= rounds / 10)
            us.push_back(us_since(t));
    }
    if (cpu_us && !us.empty())
        *cpu_us = (platform_cpu_us(cpu) - cpu0) / static_cast<double>(us.size());
    return us;
}

struct card_buffer {
    ZV_U64 phy = 0;
    ZV_VOID* vir = nullptr;
    ZV_U32 size = 0;
    explicit card_buffer(ZV_U32 n) : size(n) {
        if (ZV_SYS_MemAlloc(&phy, &vir, n, 128, reinterpret_cast<const ZV_S8*>("engine_bench")) != 0)
            phy = 0;
    }
    ~card_buffer() {
        if (phy)
            ZV_SYS_MemFree(phy, vir);
    }
};

// In a card process: the medians, or a non-zero step number.
int card_side(const std::string& model, int rounds, int fd) {
    if (ZV_SYS_Init() != 0)
        return 1;
    ZV_ENGINE_NPU_ATTR_T attr{};
    attr.eHardMode = ZV_ENGINE_VIRTUAL_NPU_STD;
    if (ZV_ENGINE_Init(&attr) != 0)
        return 2;
    int rc = 0;
    {
        double run_cpu = 0;
        card_buffer image(static_cast<ZV_U32>(model.size())), in(64), out(64);
        if (!image.phy || !in.phy || !out.phy)
            return 3;
        std::memcpy(image.vir, model.data(), model.size());
        ZV_ENGINE_HANDLE_EXTRA_T extra{};
        const std::vector<double> load = timed(rounds, [&] {
            // what the worker's load does: map the image, create the handle, read its IO information
            void* mapped = ZV_SYS_Mmap(image.phy, image.size);
            ZV_ENGINE_HANDLE h = nullptr;
            ZV_ENGINE_IO_INFO_T* info = nullptr;
            ZV_U32 groups = 0;
            const bool ok = mapped != nullptr && ZV_ENGINE_CreateHandleV2(&h, mapped, image.size, &extra) == 0 &&
                            ZV_ENGINE_GetGroupIOInfoCount(h, &groups) == 0 && ZV_ENGINE_GetIOInfo(h, &info) == 0;
            if (mapped)
                ZV_SYS_Munmap(mapped, image.size);
            return ok && ZV_ENGINE_DestroyHandle(h) == 0;
        });
        ZV_ENGINE_HANDLE h = nullptr;
        ZV_ENGINE_CONTEXT_T ctx = nullptr;
        std::vector<double> run;
        if (ZV_ENGINE_CreateHandleV2(&h, image.vir, image.size, &extra) == 0 && ZV_ENGINE_CreateContextV2(h, &ctx) == 0) {
            ZV_ENGINE_IO_BUFFER_T ib{}, ob{};
            ib.phyAddr = in.phy;
            ib.nSize = 64;
            ob.phyAddr = out.phy;
            ob.nSize = 64;
            ZV_ENGINE_IO_T io{};
            io.pInputs = &ib;
            io.nInputSize = 1;
            io.pOutputs = &ob;
            io.nOutputSize = 1;
            run = timed(rounds, [&] { return ZV_ENGINE_RunSyncV2(h, ctx, &io) == 0; }, &run_cpu);
            ZV_ENGINE_DestroyHandle(h);
        }
        const double medians[3] = {median(load), median(run), run_cpu};
        if (load.empty() || run.empty() || ::write(fd, medians, sizeof medians) != sizeof medians)
            rc = 4;
    }
    ZV_ENGINE_Deinit();
    ZV_SYS_Deinit();
    return rc;
}

}  // namespace

bool card_rounds(const std::string& model, int rounds, result& out) {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    quil::bench::host_cpu_meter meter;
    const char* dir = std::getenv("QUIL_EMU_DIR");
    auto card = quil::emu::testing::run_as_card(1, [&] {
        if (dir)
            g_host_meter = &meter;
        return card_side(model, rounds, fds[1]);
    });
    ::close(fds[1]);
    if (card && dir)
        meter.serve(dir, card->pid());
    const int rc = card ? card->wait(120000) : -1;
    meter.stop();
    double medians[3] = {0, 0, 0};
    const bool got = ::read(fds[0], medians, sizeof medians) == sizeof medians;
    ::close(fds[0]);
    out = result{medians[0], medians[1], medians[2]};
    return rc == 0 && got;
}

bool host_rounds(const std::string& model, int rounds, result& out,
                 const std::function<void(const std::function<bool()>& run)>& more) {
    if (quilrtEngineInit(QUIL_VNPU_ENABLE) != 0)
        return false;
    void *image = nullptr, *in = nullptr, *outb = nullptr;
    bool ok = quilrtMalloc(&image, model.size(), QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
              quilrtMemcpy(image, model.data(), model.size(), QUIL_MEMCPY_HOST_TO_DEVICE) == 0 &&
              quilrtMalloc(&in, 64, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
              quilrtMalloc(&outb, 64, QUIL_MEM_MALLOC_HUGE_FIRST) == 0;
    std::vector<double> load, run;
    double run_cpu = 0;
    if (ok) {
        load = timed(rounds, [&] {
            u64 id = 0;
            return quilrtEngineLoadFromMem(image, model.size(), &id) == 0 && quilrtEngineUnload(id) == 0;
        });
        u64 id = 0, ctx = 0;
        quilrtEngineIOInfo info = nullptr;
        quilrtEngineIO io = nullptr;
        if (quilrtEngineLoadFromMem(image, model.size(), &id) == 0 && quilrtEngineCreateContext(id, &ctx) == 0 &&
            quilrtEngineGetIOInfo(id, &info) == 0 && quilrtEngineCreateIO(info, &io) == 0 &&
            quilrtEngineSetInputBufferByIndex(io, 0, in, 64) == 0 &&
            quilrtEngineSetOutputBufferByIndex(io, 0, outb, 64) == 0)
            run = timed(rounds, [&] { return quilrtEngineExecute(id, ctx, 0, io) == 0; }, &run_cpu);
        if (!run.empty() && more)
            more([&] { return quilrtEngineExecute(id, ctx, 0, io) == 0; });
        quilrtEngineDestroyIO(io);
        quilrtEngineDestroyIOInfo(info);
        if (id)
            quilrtEngineUnload(id);
    }
    for (void* p : {image, in, outb})
        if (p)
            quilrtFree(p);
    quilrtEngineFinalize();
    out = result{median(load), median(run), run_cpu};
    return ok && !load.empty() && !run.empty();
}

}  // namespace engine_bench
