// quil_timer_bench: what the card's 64-bit timer model costs and how close its counter word stays
// to the system clock, on a private emulated card: CPU of the card kernel while the card is idle
// (nobody maps the counter), while a card process has it mapped but makes no driver calls (the
// idle period), and while it makes a driver call before each read, per refresh period, beside the
// limits (1% of a core idle, 1 ms of error; 50 ms, the idle period, while no driver call comes).
//
//   quil_timer_bench [--seconds S]

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "emu_fixture.hpp"
#include "quil_dev.h"

namespace {

constexpr uint64_t timer_phys = 0x4E09000;
constexpr double ticks_per_us = 24.0;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The card kernel: the child of the bus (run dir bus.pid).
pid_t card_kernel_pid(const std::string& dir) {
    std::ifstream in(dir + "/bus.pid");
    pid_t bus = 0;
    if (!(in >> bus)) return -1;
    std::ifstream kids("/proc/" + std::to_string(bus) + "/task/" + std::to_string(bus) + "/children");
    pid_t kid = -1;
    kids >> kid;
    return kid;
}

// CPU time of every thread of `pid`, in ns (schedstat: time on the CPU).
double cpu_ns(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(base.c_str());
    if (!d) return -1;
    double sum = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(base + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) sum += ns;
    }
    closedir(d);
    return sum;
}

// Share of one core that `pid` used during `seconds`, while `during` runs (it may be empty).
template <typename F>
double core_share(pid_t pid, double seconds, F during) {
    double c0 = cpu_ns(pid), t0 = now_us();
    during(seconds);
    double c1 = cpu_ns(pid), t1 = now_us();
    return (c1 - c0) / ((t1 - t0) * 1e3);
}

struct staleness {
    double p50 = 0, p99 = 0, max = 0;
};

// Reads the word about every millisecond for `seconds`; the staleness of each read against the
// clock, the smallest clock-minus-counter offset standing for the card's start. With `driver`
// >= 0 each read follows a driver call on it (a card process at work), else the card is idle.
staleness sample(volatile const uint64_t* word, double seconds, int driver = -1) {
    std::vector<double> offsets;
    double end = now_us() + seconds * 1e6;
    for (int i = 0; now_us() < end; ++i) {
        if (driver >= 0) (void)quil_dev_ioctl(driver, 0, nullptr);  // refused, but a driver call
        double before = now_us();
        uint64_t ticks = *word;
        offsets.push_back((before + now_us()) / 2 - static_cast<double>(ticks) / ticks_per_us);
        std::this_thread::sleep_for(std::chrono::microseconds(900 + 37 * (i % 7)));
    }
    double start = *std::min_element(offsets.begin(), offsets.end());
    for (double& o : offsets) o -= start;
    std::sort(offsets.begin(), offsets.end());
    staleness s;
    s.p50 = offsets[offsets.size() / 2];
    s.p99 = offsets[std::min(offsets.size() - 1, offsets.size() * 99 / 100)];
    s.max = offsets.back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_timer_bench [--seconds S]\n"
                                "CPU of the card kernel's timer model on a private emulated card and the staleness of its\n"
                                "counter word: idle (goal: at most 1 % of a core), mapped without driver calls (goals: 1 %\n"
                                "of a core, p99 at most 50 ms), and with a driver call before each read per refresh period\n"
                                "(goal: p99 at most 1 ms). S seconds per line (default 5). Exit status 1 when a case\n"
                                "fails.\n"))
        return 0;
    quil::bench::verdicts v("quil_timer_bench");
    double seconds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = quil::bench::real_value("--seconds", argv[++i], 1.0);

    std::string error;
    auto plat = quil::bench::start_platform(1, &error);
    if (!plat) {
        std::fprintf(stderr, "quil_timer_bench: platform: %s\n", error.c_str());
        return 1;
    }
    pid_t kernel = card_kernel_pid(plat->dir());
    if (kernel <= 0 || cpu_ns(kernel) < 0) {
        std::fprintf(stderr, "quil_timer_bench: card kernel not found\n");
        return 1;
    }
    // Warm-up: let the card settle after start.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::printf("card kernel CPU, %.0f s per line (share of one core; limit idle 1%%, error 1000 us; load %s)\n", seconds,
                load_average().c_str());
    std::printf("%-28s %10s %12s %12s %12s\n", "state", "CPU %", "stale p50", "stale p99", "stale max");
    double idle = core_share(kernel, seconds, [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); });
    std::printf("%-28s %10.3f %12s %12s %12s   (%.2f x the limit)\n", "idle, counter not mapped", idle * 100, "-", "-",
                "-", idle * 100 / 1.0);
    if (v.check("idle, counter not mapped", idle >= 0))
        v.at_most("card kernel CPU, idle", idle * 100, 1, "% of a core");

    ::setenv("QUIL_EMU_CARD", "1", 1);
    int mem = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
    void* page = mem < 0 ? MAP_FAILED
                         : quil_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, mem, static_cast<off_t>(timer_phys));
    if (page == MAP_FAILED) {
        std::fprintf(stderr, "quil_timer_bench: cannot map the counter: %s\n", std::strerror(errno));
        return 1;
    }
    auto* word = static_cast<volatile const uint64_t*>(page);
    {
        staleness st;
        double share = core_share(kernel, seconds, [&](double s) { st = sample(word, s); });
        std::printf("mapped, no driver calls       %9.3f %9.0f us %9.0f us %9.0f us   (%.2f x the idle limit; p99 %.2f x "
                    "50 ms, the idle period)\n",
                    share * 100, st.p50, st.p99, st.max, share * 100 / 1.0, st.p99 / 50000);
        if (v.check("mapped, no driver calls", share >= 0)) {
            v.at_most("card kernel CPU, mapped without driver calls", share * 100, 1, "% of a core");
            v.at_most("counter staleness p99, mapped without driver calls", st.p99 / 1000, 50, "ms");
        }
    }
    int npu = quil_dev_open("/dev/npu", O_RDWR);
    if (npu < 0) {
        std::fprintf(stderr, "quil_timer_bench: cannot open /dev/npu\n");
        return 1;
    }
    for (const char* period : {"100", "250", "500", "1000"}) {
        if (plat->node_control(1, "/dev/zv_hw_model", "timer.refresh_us", period) != "ok") {
            std::fprintf(stderr, "quil_timer_bench: cannot set the refresh period\n");
            return 1;
        }
        staleness st;
        double share = core_share(kernel, seconds, [&](double s) { st = sample(word, s, npu); });
        std::printf("calls, refresh %4s us       %10.3f %9.0f us %9.0f us %9.0f us   (p99 %.2f x 1 ms)\n", period,
                    share * 100, st.p50, st.p99, st.max, st.p99 / 1000);
        if (v.check(std::string("calls, refresh ") + period + " us", share >= 0))
            v.at_most(std::string("counter staleness p99, refresh ") + period + " us", st.p99 / 1000, 1, "ms");
    }
    plat->node_control(1, "/dev/zv_hw_model", "reset");
    quil_dev_close(npu);
    quil_dev_munmap(page, 4096);
    quil_dev_close(mem);
    ::unsetenv("QUIL_EMU_CARD");
    return v.finish();
}
