// The frame of the system check programs (quil_ut_pool, quil_ut_cmm, quil_ut_msys): options, the
// card's start-up, the dispatch of one numbered case, the closing line and the exit status, and
// the ten-thread stress pattern of the pool and CMM programs.
//
//   <program> -t|--case N [-d|--device INDEX]
//
// Status 0 when the case passed, 1 when it failed (an invalid case number included) or the runtime
// or the card could not be set up; the last line tells the outcome.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "utilities/cmdline.hpp"

namespace sys_check {

using case_fn = int (*)(ZV_S32 device);

struct program {
    const char* name;                 // "quil_ut_pool"
    std::vector<case_fn> cases;       // case n is cases[n - 1]
};

// Stress pattern state, process-wide.
struct SAMPLE_THREAD_PARAM_T {
    std::atomic<ZV_BOOL> bThreadStart{ZV_FALSE};
    std::atomic<ZV_S32> deviceId{0};
    std::atomic<ZV_S32> s32ThreadResult{0};
    std::atomic<bool> ended{false};  // the thread body returned
};

constexpr int k_threads = 10;
inline SAMPLE_THREAD_PARAM_T gThreadParam[k_threads];
inline std::atomic<ZV_BOOL> gLoopExit{ZV_FALSE};
static_assert(std::atomic<ZV_BOOL>::is_always_lock_free && std::atomic<ZV_S32>::is_always_lock_free,
              "the stress flags are shared with a signal handler");

inline void SigInt(int) {
    static const char text[] = "\nCatch Ctrl+C, exit thread!\n";
    ssize_t n = ::write(STDOUT_FILENO, text, sizeof text - 1);
    (void)n;
    gLoopExit.store(ZV_TRUE);
}

// The stress pattern: ten threads on `thread_func` on card `device` until Ctrl+C, or until every
// thread has ended with a failure. 0 when no thread failed, else -1.
inline int run_stress(const char* begin_line, const char* end_line, ZV_S32 device, void (*thread_func)(SAMPLE_THREAD_PARAM_T*)) {
    std::vector<std::thread> threads(k_threads);
    std::printf("%s\n", begin_line);
    gLoopExit.store(ZV_FALSE);
    struct sigaction sa {};
    sa.sa_handler = SigInt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    std::printf("device id: %d\n", device);
    for (int i = 0; i < k_threads; ++i) {
        SAMPLE_THREAD_PARAM_T& p = gThreadParam[i];
        p.bThreadStart.store(ZV_TRUE);
        p.deviceId.store(device);
        p.s32ThreadResult.store(0);
        p.ended.store(false);
        threads[i] = std::thread([&p, thread_func] {
            thread_func(&p);
            p.ended.store(true);
        });
    }
    // Polled every 2 s, in short slices so that Ctrl+C is seen at once.
    for (int slice = 0; gLoopExit.load() != ZV_TRUE; ++slice) {
        if (slice % 20 == 0) {
            bool all_failed = true;
            for (const auto& p : gThreadParam)
                if (!p.ended.load() || p.s32ThreadResult.load() != -1) all_failed = false;
            if (all_failed) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int result = 0;
    for (int i = 0; i < k_threads; ++i) {
        SAMPLE_THREAD_PARAM_T& p = gThreadParam[i];
        if (p.bThreadStart.load() == ZV_TRUE) p.bThreadStart.store(ZV_FALSE);
        if (threads[i].joinable()) threads[i].join();
        if (p.s32ThreadResult.load() == -1) {
            std::printf("thread_func_%d failed\n", i);
            result = -1;
        }
    }
    std::printf("%s\n", end_line);
    return result;
}

// Sleeps `us` microseconds unless the thread is asked to stop.
inline void nap_while_running(const SAMPLE_THREAD_PARAM_T* p, int us) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (p->bThreadStart.load() == ZV_TRUE && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline int run(const program& prog, int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    utilities::cmdline::parser opts;
    opts.add_int("device", 'd', "device index from 0 to connected device num - 1", false, 0, 0, 255);
    opts.add_int("case", 't', "case number", true, 0);
    opts.add_flag("help", '?', "print this message");
    if (!opts.parse(argc, argv)) {
        if (opts.exist("help")) {
            std::printf("%s", opts.usage().c_str());
            return 0;
        }
        std::printf("%s\n%s", opts.error().c_str(), opts.usage().c_str());
        return 1;
    }
    if (opts.exist("help")) {
        std::printf("%s", opts.usage().c_str());
        return 0;
    }
    const int index = static_cast<int>(opts.get_int("device"));
    const int64_t number = opts.get_int("case");

    std::printf("%s test begin\n", prog.name);
    if (quilInit("") != 0) {
        std::printf("%s test failed!\n", prog.name);
        return 1;
    }
    quilrtDeviceList list{};
    const quilError listed = quilrtGetDeviceList(&list);
    if (listed != 0 || list.num == 0) {
        std::printf("no device is connected\n");
        quilFinalize();
        return listed != 0 ? listed : 1;
    }
    const uint32_t count = list.num < QUIL_MAX_DEVICE_COUNT ? list.num : QUIL_MAX_DEVICE_COUNT;
    if (static_cast<uint32_t>(index) >= count) {
        std::printf("device index %d is out of connected device num %d\n", index, static_cast<int>(list.num));
        quilFinalize();
        return 1;
    }
    const ZV_S32 device = list.devices[index];
    std::printf("device index: %d, bus number: %d\n", index, device);
    if (quilrtSetDevice(device) != 0) {
        quilFinalize();
        std::printf("%s test failed!\n", prog.name);
        return 1;
    }
    int result = -1;
    if (number >= 1 && number <= static_cast<int64_t>(prog.cases.size()))
        result = prog.cases[static_cast<size_t>(number - 1)](device);
    else
        std::printf("%s test failed!Invalid case number!\n", prog.name);
    if (result == 0)
        std::printf("%s test success end\n", prog.name);
    else
        std::printf("%s test failed!\n", prog.name);
    quilrtResetDevice(device);
    quilFinalize();
    return result == 0 ? 0 : 1;
}

}  // namespace sys_check
