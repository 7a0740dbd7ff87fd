// quil_skel_bench: frames per second through an hvcp pipeline of libquil_skel with four output
// sets (run on the card, copy to the host, decode, track, result by GetResult) beside a bare
// QUIL_ENGINE_RunSync loop of the same model on the same frame, in alternating rounds; medians of
// the rounds, with the CPU per frame of every process of the platform. Goal: a ratio of at least
// 0.8.
//
//   quil_skel_bench [--frames N] [--rounds R] [--threads]
//
// --threads prints the CPU per frame of every thread of the last round's two sides.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "engine_api_models.hpp"
#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include "quil_skel_api.h"
#include "quil_sys_api.h"

namespace {

using namespace quil::bench;
namespace models = zv::engine_api_test;
namespace mf = quil::test::model_file;

constexpr uint32_t kW = 1024, kH = 576, kFrameBytes = kW * kH * 3 / 2;

// NV12 1024x576 in; three f32 outputs of 9 channels at strides 8, 16, 32, echoed from the input.
std::string hvcp_model() {
    models::model_spec s;
    std::vector<models::io> outs;
    const char* names[] = {"out8", "out16", "out32"};
    for (int k = 0; k < 3; ++k) {
        const int64_t stride = 8 << k;
        outs.push_back({names[k], mf::FLOAT, {1, 9, kH / stride, kW / stride}});
        s.outputs.push_back(names[k]);
    }
    s.npu.push_back({"npu0", {{"images", mf::UINT8, {1, kH * 3 / 2, kW, 1}}}, outs, {1}, 0, -1});
    s.inputs = {"images"};
    return models::model_file(s);
}

// A frame with two objects in the stride-8 output.
std::vector<uint8_t> frame_bytes() {
    std::vector<float> f(kFrameBytes / 4, 0.0f);
    const size_t cells = (kW / 8) * (kH / 8);
    for (auto [gx, gy, cls] : {std::tuple<int, int, int>{40, 30, 0}, {100, 50, 1}}) {
        const size_t cell = static_cast<size_t>(gy) * (kW / 8) + static_cast<size_t>(gx);
        f[cell] = 0.5f;
        f[cells + cell] = 0.25f;
        f[2 * cells + cell] = std::log(8.0f);
        f[3 * cells + cell] = std::log(12.0f);
        f[4 * cells + cell] = 0.9f;
        f[(5 + cls) * cells + cell] = 0.9f;
    }
    std::vector<uint8_t> bytes(kFrameBytes, 0);
    std::memcpy(bytes.data(), f.data(), f.size() * 4);
    return bytes;
}

void* card_alloc(size_t n) {
    void* p = nullptr;
    return quilrtMalloc(&p, n, QUIL_MEM_MALLOC_NORMAL_ONLY) == 0 ? p : nullptr;
}

uint64_t phy(void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// CPU snapshots of every thread around a measured run, when asked for.
struct thread_split {
    bool on = false;
    std::map<std::string, double> before, after;
    void start(const cpu_meter& cpu) {
        if (on) before = thread_cpu_ns(cpu.pids);
    }
    void stop(const cpu_meter& cpu) {
        if (on) after = thread_cpu_ns(cpu.pids);
    }
};

// Frames per second of `frames` bare runs; 0 on failure. `cpu_us`: CPU per frame of the platform's
// processes and this one.
double bare_runs(const std::string& model, void* input, int frames, const cpu_meter& cpu, double& cpu_us,
                 thread_split& split) {
    void* image = card_alloc(model.size());
    if (!image || quilrtMemcpy(image, model.data(), model.size(), QUIL_MEMCPY_HOST_TO_DEVICE) != 0) return 0;
    ZV_ENGINE_HANDLE h = nullptr;
    const bool loaded = QUIL_ENGINE_CreateHandle(&h, image, static_cast<u32>(model.size())) == 0 && h &&
                        QUIL_ENGINE_CreateContext(h) == 0;
    quilrtFree(image);
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    if (!loaded || QUIL_ENGINE_GetIOInfo(h, &info) != 0 || info->nOutputSize != 3) return 0;
    ZV_ENGINE_IO_BUFFER_T in{}, outs[3]{};
    std::vector<void*> blocks;
    in.phyAddr = phy(input);
    in.nSize = kFrameBytes;
    for (int k = 0; k < 3; ++k) {
        blocks.push_back(card_alloc(info->pOutputs[k].nSize));
        outs[k].phyAddr = phy(blocks.back());
        outs[k].nSize = info->pOutputs[k].nSize;
    }
    ZV_ENGINE_IO_T io{};
    io.pInputs = &in;
    io.nInputSize = 1;
    io.pOutputs = outs;
    io.nOutputSize = 3;
    for (int i = 0; i < frames / 10; ++i) QUIL_ENGINE_RunSync(h, &io);
    split.start(cpu);
    const auto t0 = steady::now();
    const double c0 = cpu.total_ns();
    bool ok = true;
    for (int i = 0; i < frames && ok; ++i) ok = QUIL_ENGINE_RunSync(h, &io) == 0;
    const double us = us_since(t0);
    cpu_us = (cpu.total_ns() - c0) / 1e3 / frames;
    split.stop(cpu);
    for (void* b : blocks) quilrtFree(b);
    QUIL_ENGINE_DestroyHandle(h);
    return ok ? frames * 1e6 / us : 0;
}

// Frames per second of `frames` frames through an hvcp pipeline with four output sets.
double pipeline_runs(const std::string& folder, void* input, int frames, int& objects, const cpu_meter& cpu,
                     double& cpu_us, thread_split& split) {
    QUIL_SKEL_INIT_PARAM_T init{1, folder.c_str()};
    if (QUIL_SKEL_Init(&init) != 0) return 0;
    QUIL_SKEL_HANDLE_PARAM_T p{};
    p.ePPL = QUIL_SKEL_PPL_HVCP;
    p.nFrameDepth = 8;
    p.nSlotCount = 4;
    QUIL_SKEL_HANDLE h = nullptr;
    if (QUIL_SKEL_Create(&p, &h) != 0) {
        QUIL_SKEL_DeInit();
        return 0;
    }
    QUIL_SKEL_FRAME_T f{};
    f.stFrame.u32Width = kW;
    f.stFrame.u32Height = kH;
    f.stFrame.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    f.stFrame.u32PicStride[0] = f.stFrame.u32PicStride[1] = f.stFrame.u32PicStride[2] = kW;
    f.stFrame.u64PhyAddr[0] = phy(input);
    f.stFrame.u64PhyAddr[1] = phy(input) + kW * kH;
    f.stFrame.u32FrameSize = kFrameBytes;
    const int warm = frames / 10;
    std::atomic<int> taken{0}, found{0};
    std::thread consumer([&] {
        while (taken < warm + frames) {
            QUIL_SKEL_RESULT_T* r = nullptr;
            if (QUIL_SKEL_GetResult(h, &r, 10000) != 0) break;
            found += static_cast<int>(r->nObjectSize);
            QUIL_SKEL_Release(r);
            ++taken;
        }
    });
    steady::time_point t0 = steady::now();
    double c0 = 0;
    for (int i = 0; i < warm + frames; ++i) {
        if (i == warm) {
            while (taken < warm) std::this_thread::yield();
            split.start(cpu);
            t0 = steady::now();
            c0 = cpu.total_ns();  // the pipeline's threads live until the destroy below
        }
        f.nFrameId = static_cast<uint64_t>(i);
        if (QUIL_SKEL_SendFrame(h, &f, 10000) != 0) break;
    }
    consumer.join();
    const double us = us_since(t0);
    cpu_us = (cpu.total_ns() - c0) / 1e3 / frames;
    split.stop(cpu);
    objects = found;
    const bool ok = taken == warm + frames;
    QUIL_SKEL_Destroy(h);
    QUIL_SKEL_DeInit();
    return ok ? frames * 1e6 / us : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_help(argc, argv,
                   "usage: quil_skel_bench [--frames N] [--rounds R] [--threads]\n"
                   "Frames per second through an hvcp pipeline of libquil_skel with four output sets on a private\n"
                   "emulated card beside a bare QUIL_ENGINE_RunSync loop of the same model (goal: at least\n"
                   "0.8 x). --threads prints the CPU per frame of every thread of the last round. Exit status 1\n"
                   "when a round fails.\n"))
        return 0;
    int frames = 200, rounds = 5;
    thread_split bare_split, pipeline_split;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--threads") bare_split.on = pipeline_split.on = true;
        if (std::string(argv[i]) == "--frames" && i + 1 < argc) frames = quil::bench::int_value("--frames", argv[++i], 10);
        else if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = quil::bench::int_value("--rounds", argv[++i], 1);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    quilSetLogLevel(4);
    ZV_ENGINE_NPU_ATTR_T attr{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0 || QUIL_SYS_Init() != 0 || QUIL_ENGINE_Init(&attr) != 0) {
        std::fprintf(stderr, "the card did not come up\n");
        return 1;
    }
    char tmpl[] = "/tmp/quil_skel_bench_XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    const std::string path = folder + "/hvcp_algo_model_V1.0.0.zvmodel";
    const std::string model = hvcp_model();
    std::ofstream(path, std::ios::binary) << model;
    void* input = card_alloc(kFrameBytes);
    const std::vector<uint8_t> bytes = frame_bytes();
    if (!input || quilrtMemcpy(input, bytes.data(), bytes.size(), QUIL_MEMCPY_HOST_TO_DEVICE) != 0) {
        std::fprintf(stderr, "no card memory for the frame\n");
        return 1;
    }
    // Alternating rounds, so that a change of the machine's load falls on both sides alike.
    std::vector<double> bares, pipelines, ratios, bare_cpu, pipeline_cpu;
    int objects = 0;
    const cpu_meter cpu{platform_pids(platform->dir())};
    for (int r = 0; r < rounds; ++r) {
        double bc = 0, pc = 0;
        const double bare = bare_runs(model, input, frames, cpu, bc, bare_split);
        const double pipeline = pipeline_runs(folder, input, frames, objects, cpu, pc, pipeline_split);
        if (bare <= 0 || pipeline <= 0) break;
        bares.push_back(bare);
        pipelines.push_back(pipeline);
        ratios.push_back(pipeline / bare);
        bare_cpu.push_back(bc);
        pipeline_cpu.push_back(pc);
    }
    quilrtFree(input);
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());

    const bool ok = static_cast<int>(ratios.size()) == rounds;
    std::printf("NV12 1024x576 frames per second, medians of %d rounds of %d frames after %d warm-up (load %s)\n",
                rounds, frames, frames / 10, load_average().c_str());
    std::printf("  %-52s %8.1f fps  spread %.2f  CPU/frame %.0f us\n", "QUIL_ENGINE_RunSync loop",
                ok ? median(bares) : 0.0, ok ? spread(bares) : 0.0, ok ? median(bare_cpu) : 0.0);
    std::printf("  %-52s %8.1f fps  spread %.2f  CPU/frame %.0f us  ratio %.2f (goal 0.80)  objects/frame %.1f\n",
                "hvcp pipeline, 4 output sets (GetResult)", ok ? median(pipelines) : 0.0, ok ? spread(pipelines) : 0.0,
                ok ? median(pipeline_cpu) : 0.0, ok ? median(ratios) : 0.0,
                frames > 0 ? static_cast<double>(objects) / (frames + frames / 10) : 0.0);
    if (ok && bare_split.on) {
        print_thread_cpu("QUIL_ENGINE_RunSync loop, last round", bare_split.before, bare_split.after, frames);
        print_thread_cpu("hvcp pipeline, last round", pipeline_split.before, pipeline_split.after, frames);
    }
    verdicts v("quil_skel_bench");
    if (v.check("hvcp pipeline and bare loop, every round", ok))
        v.at_least("hvcp pipeline / bare QUIL_ENGINE_RunSync loop", median(ratios), 0.8, "x");
    QUIL_ENGINE_Deinit();
    quilrtResetDevice(1);
    quilFinalize();
    return v.finish();
}
