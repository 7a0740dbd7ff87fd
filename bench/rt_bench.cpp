// quil_rt_bench: the host runtime over a private emulated card, side by side with what bounds
// it on this machine: a small request round trip (quilrtLatencyLoopback) against a bare
// SOCK_SEQPACKET ping-pong, quilrtMemcpy host to card and card to host (4 KiB to 256 MiB)
// against memcpy, requests per second against the number of contexts, and model load and run
// round trips through quilrtEngine* against the same load and run made on the card.
//
//   quil_rt_bench [--rounds N] [--max-size BYTES] [--summary] [--contexts] [--latency]
// --summary: fewer rounds, sizes 4 KiB, 1 MiB and 64 MiB, and 1, 4 and 8 contexts.
// --contexts: only requests per second against the number of contexts and of host processes, three
// times over, judged on the median of the three.
// --latency: only the round trip of a 16-byte request and of a 4 KiB copy each way.
// Requests per second are also measured from 1, 2 and 4 host processes (this program run again
// as "--client MS" beside it).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "emu_fixture.hpp"
#include "card_side.hpp"
#include "engine_api_models.hpp"
#include "engine_rounds.hpp"
#include "quil_rt_api.h"

namespace {

using namespace quil::bench;

std::vector<double> loopback_round_trips(size_t size, int rounds) {
    std::vector<uint8_t> data(size, 3);
    std::vector<double> us;
    for (int i = 0; i < rounds + rounds / 10; ++i) {
        const auto t = steady::now();
        if (quilrtLatencyLoopback(data.data(), static_cast<u32>(size), false) != 0)
            break;
        if (i >= rounds / 10)
            us.push_back(us_since(t));
    }
    return us;
}

int reps_for(size_t size) { return static_cast<int>(std::clamp<size_t>((512u << 20) / size, 5, 400)); }

// Median MB/s of `reps` runs of `f` moving `size` bytes, after one warm-up run.
template <typename F>
double bandwidth(size_t size, F f, double* rel_spread = nullptr) {
    const int reps = reps_for(size);
    std::vector<double> mbps;
    if (!f())
        return 0;
    for (int i = 0; i < reps; ++i) {
        const auto t = steady::now();
        if (!f())
            return 0;
        mbps.push_back(static_cast<double>(size) / us_since(t));
    }
    if (rel_spread)
        *rel_spread = spread(mbps);
    return median(mbps);
}

// With `pids`, also prints where the CPU of the requests went, by thread.
double requests_per_second(int contexts, int ms, const std::vector<pid_t>* pids = nullptr) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < contexts; ++c)
        threads.emplace_back([&] {
            quilrtContext ctx = nullptr;
            if (quilrtCreateContext(&ctx, 1) != 0)
                return;
            const char bytes[16] = {};
            while (!go)
                std::this_thread::yield();
            long n = 0;
            while (!stop && quilrtLatencyLoopback(bytes, sizeof bytes, false) == 0)
                ++n;
            done += n;
            quilrtDestroyContext(ctx);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = pids ? thread_cpu_ns(*pids) : std::map<std::string, double>{};
    const auto t = steady::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // taken before the callers and the card's context threads end
    const auto after = pids ? thread_cpu_ns(*pids) : std::map<std::string, double>{};
    stop = true;
    const double seconds = us_since(t) / 1e6;
    for (auto& th : threads)
        th.join();
    if (pids)
        print_thread_cpu((std::to_string(contexts) + " contexts").c_str(), before, after,
                         static_cast<int>(std::max<long>(1, done.load())), 0.5, "request");
    return static_cast<double>(done) / seconds;
}

// Client mode: activate card 1, say "ready", wait for a byte on stdin, run 16-byte loopbacks for
// `ms`, print "<requests> <seconds>".
int client(int ms) {
    quilSetLogLevel(4);
    const quilError init = quilInit(nullptr);
    const quilError set = init == 0 ? quilrtSetDevice(1) : 0;
    if (init != 0 || set != 0) {
        std::fprintf(stderr, "client %d: quilInit %#x, quilrtSetDevice %#x\n", static_cast<int>(::getpid()),
                     static_cast<unsigned>(init), static_cast<unsigned>(set));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char go = 0;
    if (::read(0, &go, 1) != 1)
        return 1;
    const char bytes[16] = {};
    long n = 0;
    const auto t = steady::now();
    while (us_since(t) < ms * 1000.0 && quilrtLatencyLoopback(bytes, sizeof bytes, false) == 0)
        ++n;
    std::printf("%ld %.6f\n", n, us_since(t) / 1e6);
    std::fflush(stdout);
    quilFinalize();
    return 0;
}

// Requests per second of `procs` host processes running at the same time, summed; 0 on failure.
double process_requests_per_second(int procs, int ms) {
    struct child {
        pid_t pid = -1;
        int to = -1;
        FILE* from = nullptr;
    };
    std::vector<child> kids;
    bool ok = true;
    for (int i = 0; i < procs && ok; ++i) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return 0;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const std::string arg = std::to_string(ms);
            ::execl("/proc/self/exe", "quil_rt_bench", "--client", arg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        kids.push_back({pid, in[1], ::fdopen(out[0], "r")});
        ok = pid > 0 && kids.back().from;
    }
    char line[512];
    // the libraries may print lines of their own before "ready": they are skipped
    auto ready = [&](FILE* from) {
        while (std::fgets(line, sizeof line, from))
            if (std::strncmp(line, "ready", 5) == 0)
                return true;
        return false;
    };
    for (auto& k : kids)
        ok = ok && ready(k.from);
    for (auto& k : kids)
        ok = ::write(k.to, "g", 1) == 1 && ok;
    double rps = 0;
    for (auto& k : kids) {
        long n = 0;
        double sec = 0;
        if (ok && std::fgets(line, sizeof line, k.from) && std::sscanf(line, "%ld %lf", &n, &sec) == 2 && sec > 0)
            rps += static_cast<double>(n) / sec;
        else
            ok = false;
    }
    for (auto& k : kids) {
        ::close(k.to);
        if (k.from)
            std::fclose(k.from);
        if (k.pid > 0)
            ::waitpid(k.pid, nullptr, 0);
    }
    return ok ? rps : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--client")
        return client(std::max(10, std::atoi(argv[2])));
    if (wants_help(argc, argv,
                   "usage: quil_rt_bench [--rounds N] [--max-size BYTES] [--summary] [--contexts] [--latency] [--breakdown]\n"
                   "The host runtime over a private emulated card beside what bounds it here: a 16-byte request's\n"
                   "round trip and CPU beside a bare ping-pong (goals: at most 1.3 x and 2 x), quilrtMemcpy 4 KiB to\n"
                   "256 MiB beside memcpy (goal: 4 KiB at least 0.6 x a bare 4 KiB exchange), requests per second\n"
                   "against contexts (goal: 8 contexts at least 4 x one) and host processes (goal: 4 at least 3 x\n"
                   "one), model load and run beside the card (goal: run at most 1.25 x), the idle platform (goal:\n"
                   "at most 1 % of a core) and quil_emu down (goal: at most 0.3 s).\n"
                   "  --summary   fewer rounds, sizes 4 KiB, 1 MiB, 64 MiB, and 1, 4, 8 contexts\n"
                   "  --contexts  only requests per second against contexts and host processes, three times over\n"
                   "  --latency   only the 16-byte round trip and the 4 KiB copies\n"
                   "  --breakdown also the loopback's CPU by thread\n"
                   "Exit status 1 when a case fails (not when a goal is missed).\n"))
        return 0;
    verdicts v("quil_rt_bench");
    int rounds = 2000;
    size_t max_size = 256u << 20;
    bool summary = false, contexts_only = false, latency_only = false, breakdown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = quil::bench::int_value("--rounds", argv[++i], 10);
        else if (a == "--max-size" && i + 1 < argc)
            max_size = quil::bench::size_value("--max-size", argv[++i], 1);
        else if (a == "--summary")
            summary = true;
        else if (a == "--contexts")
            contexts_only = true;
        else if (a == "--latency")
            latency_only = true;
        else if (a == "--breakdown")
            breakdown = true;
    }
    if (summary)
        rounds = std::min(rounds, 500);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // forked card ends must not repeat buffered lines
    const echo_peer peer;  // the bare ping-pong's other process, forked while this one is small
    std::string error;
    // the card's own daemon and worker when the build has them, else the test daemon and card end
    auto platform = quil::bench::start_platform(rt_e2e::card_options(1, !rt_e2e::real_card_built()), &error);
    if (!platform) {
        std::fprintf(stderr, "no platform: %s\n", error.c_str());
        return 1;
    }
    // the card's own engine rounds come first: their card process must hold nothing of this
    // process's link
    const std::string model = zv::engine_api_test::model_file(zv::engine_api_test::echo_model());
    const int engine_rounds = summary ? 100 : 500;
    engine_bench::result on_card{}, from_host{};
    const bool card_engine = !latency_only && !contexts_only && rt_e2e::real_card_built() &&
                             engine_bench::card_rounds(model, engine_rounds, on_card);
    quilSetLogLevel(4);
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "the card did not come up\n");
        return 1;
    }
    quilSetLogLevel(4);

    // Batches of the runtime's round trip and of the bare ping-pong alternate, so a change of the
    // machine's load meets both; CPU per round trip counts every process on each side.
    if (contexts_only) {
        // three rounds of each row, the goals judged on the median ratio of the three
        const std::vector<pid_t> pids = platform_pids(platform->dir());
        std::vector<double> by_contexts, by_processes;
        for (int run = 0; run < 3; ++run) {
            double one = 0;
            for (int contexts : {1, 4, 8}) {
                const double rps = requests_per_second(contexts, 1000, breakdown && run == 0 ? &pids : nullptr);
                if (contexts == 1)
                    one = rps;
                std::printf("  %2d context(s) %12.0f req/s %8.2f x one context (load %s)\n", contexts, rps,
                            one > 0 ? rps / one : 0, load_average().c_str());
                if (v.check(std::to_string(contexts) + " contexts", rps > 0) && contexts == 8 && one > 0)
                    by_contexts.push_back(rps / one);
            }
            double single = 0;
            for (int procs : {1, 4}) {
                const double rps = process_requests_per_second(procs, 1000);
                if (procs == 1)
                    single = rps;
                std::printf("  %2d process(es) %11.0f req/s %8.2f x one process (load %s)\n", procs, rps,
                            single > 0 ? rps / single : 0, load_average().c_str());
                if (v.check(std::to_string(procs) + " host processes", rps > 0) && procs == 4 && single > 0)
                    by_processes.push_back(rps / single);
            }
        }
        if (!by_contexts.empty()) {
            std::printf("median of %zu rounds: 8 contexts %.2f x one (limit 4 x)\n", by_contexts.size(),
                        median(by_contexts));
            v.at_least("requests per second, 8 contexts / one (median)", median(by_contexts), 4, "x");
        }
        if (!by_processes.empty()) {
            std::printf("median of %zu rounds: 4 host processes %.2f x one (limit 3 x)\n", by_processes.size(),
                        median(by_processes));
            v.at_least("requests per second, 4 host processes / one (median)", median(by_processes), 3, "x");
        }
        quilFinalize();
        platform->stop();
        return v.finish();
    }
    const cpu_meter platform_cpu{platform_pids(platform->dir())};
    std::vector<double> rt_us, sp_us, rt_cpu, sp_cpu;
    const int batches = 5, per_batch = std::max(10, rounds / batches);
    for (int b = 0; b < batches; ++b) {
        const double c0 = platform_cpu.total_ns();
        std::vector<double> r = loopback_round_trips(16, per_batch);
        rt_cpu.push_back((platform_cpu.total_ns() - c0) / 1e3 / (per_batch + per_batch / 10));
        rt_us.insert(rt_us.end(), r.begin(), r.end());
        double cpu = 0;
        std::vector<double> p = peer.round_trips(16 + 60, per_batch, &cpu);
        sp_cpu.push_back(cpu);
        sp_us.insert(sp_us.end(), p.begin(), p.end());
    }
    const double rt = median(rt_us), sp = median(sp_us), rtc = median(rt_cpu), spc = median(sp_cpu);
    if (breakdown) {
        // where a loopback's CPU goes: one more batch, by thread
        const auto before = thread_cpu_ns(platform_cpu.pids);
        const int n = static_cast<int>(loopback_round_trips(16, per_batch).size());
        print_thread_cpu("16-byte loopback", before, thread_cpu_ns(platform_cpu.pids), std::max(1, n), 0.5,
                         "request");
    }
    std::printf("round trip of a 16-byte request (median us of %d batches of %d; load %s)\n", batches, per_batch,
                load_average().c_str());
    std::printf("  %-34s %10s %12s\n", "", "latency", "CPU/request");
    std::printf("  %-34s %7.1f us %9.1f us\n  %-34s %7.1f us %9.1f us\n", "quilrtLatencyLoopback", rt, rtc,
                "bare seqpacket ping-pong, 2 procs", sp, spc);
    std::printf("  %-34s %8.2f x %10.2f x   (limits 1.3 x, 2 x)\n", "ratio", sp > 0 ? rt / sp : 0, spc > 0 ? rtc / spc : 0);
    if (v.check("quilrtLatencyLoopback", rt_us.size() == static_cast<size_t>(batches * per_batch)) && sp > 0) {
        v.at_most("loopback / bare ping-pong", rt / sp, 1.3, "x");
        if (spc > 0)
            v.at_most("loopback CPU / bare ping-pong CPU", rtc / spc, 2, "x");
    }
    const double bare4k = 4096.0 / std::max(1e-3, median(peer.round_trips(4096, rounds)));

    std::printf("\nquilrtMemcpy bandwidth (median MB/s; ratio to memcpy of the same size)\n");
    std::printf("  %10s %12s %8s %12s %8s %12s\n", "size", "host->card", "ratio", "card->host", "ratio", "memcpy");
    void* card = nullptr;
    size_t card_size = max_size;
    while (card_size >= 4096 && quilrtMalloc(&card, card_size, QUIL_MEM_MALLOC_HUGE_FIRST) != 0)
        card_size /= 2;
    std::vector<size_t> sizes;
    for (size_t size = 4096; size <= max_size; size *= size < (1u << 20) ? 16 : 4)
        if ((!summary && !latency_only) || size == 4096 || (!latency_only && (size == (1u << 20) || size == (64u << 20))))
            sizes.push_back(size);
    for (size_t size : sizes) {
        if (size > card_size) {
            std::printf("  %10zu %12s\n", size, "n/a (card memory)");
            continue;
        }
        std::vector<uint8_t> host(size, 0x5A), back(size), dst(size);
        const double h2d = bandwidth(size, [&] {
            return quilrtMemcpy(card, host.data(), size, QUIL_MEMCPY_HOST_TO_DEVICE) == 0;
        });
        const double d2h = bandwidth(size, [&] {
            return quilrtMemcpy(back.data(), card, size, QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
        });
        const double mem = bandwidth(size, [&] {
            std::memcpy(dst.data(), host.data(), size);
            return dst[size / 2] == 0x5A;
        });
        std::printf("  %10zu %12.0f %8.3f %12.0f %8.3f %12.0f\n", size, h2d, h2d / mem, d2h, d2h / mem, mem);
        if (size == 4096)
            std::printf("  %10s %12.0f %8.3f %12.0f %8.3f   (4 KiB against a bare 4 KiB seqpacket exchange of %.0f MB/s;"
                        " limit 0.6)\n", "", h2d, h2d / bare4k, d2h, d2h / bare4k, bare4k);
        const bool copied = v.check("quilrtMemcpy " + std::to_string(size) + " bytes", h2d > 0 && d2h > 0 &&
                                                                                           back == host);
        if (copied && size == 4096) {
            v.at_least("4 KiB host->card / bare 4 KiB exchange", h2d / bare4k, 0.6, "x");
            v.at_least("4 KiB card->host / bare 4 KiB exchange", d2h / bare4k, 0.6, "x");
        }
    }
    if (card)
        quilrtFree(card);
    if (latency_only) {
        quilFinalize();
        platform->stop();
        return v.finish();
    }

    std::printf("\nrequests per second against the number of contexts (16-byte loopbacks)\n");
    double base = 0;
    const std::vector<int> counts = summary ? std::vector<int>{1, 4, 8} : std::vector<int>{1, 2, 4, 8};
    for (int contexts : counts) {
        const double rps = requests_per_second(contexts, summary ? 500 : 1000);
        if (contexts == 1)
            base = rps;
        std::printf("  %2d context(s) %12.0f req/s %8.2f x one context%s\n", contexts, rps, base > 0 ? rps / base : 0,
                    contexts == 8 ? "   (limit 4 x)" : "");
        if (v.check(std::to_string(contexts) + " contexts", rps > 0) && contexts == 8 && base > 0)
            v.at_least("requests per second, 8 contexts / one", rps / base, 4, "x");
    }

    std::printf("\nrequests per second against the number of host processes (one context each)\n");
    double one = 0;
    for (int procs : {1, 2, 4}) {
        const double rps = process_requests_per_second(procs, summary ? 500 : 1000);
        if (procs == 1)
            one = rps;
        std::printf("  %2d process(es) %11.0f req/s %8.2f x one process%s\n", procs, rps, one > 0 ? rps / one : 0,
                    procs == 4 ? "   (goal: as contexts scale)" : "");
        if (v.check(std::to_string(procs) + " host processes", rps > 0) && procs == 4 && one > 0)
            v.at_least("requests per second, 4 host processes / one", rps / one, 3, "x");
    }

    const bool host_engine = card_engine && engine_bench::host_rounds(model, engine_rounds, from_host);
    // Idle: this process activated and doing nothing; every process of the platform counted.
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the last requests' threads settle
        const cpu_meter all{platform_pids(platform->dir())};
        const double c0 = all.total_ns();
        const auto t = steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(summary ? 3 : 10));
        const double share = (all.total_ns() - c0) / (us_since(t) * 1e3);
        std::printf("\nidle platform with this activated, idle process: %.2f %% of a core (limit 1 %%; load %s)\n",
                    share * 100, load_average().c_str());
        v.at_most("idle platform", share * 100, 1, "% of a core");
    }
    quilFinalize();
    // the card's rounds once more, now that this process holds no ports: the host's are judged
    // against the card's before and after them, so a change of the machine's load meets both
    engine_bench::result card_after{};
    const bool card_again = host_engine && engine_bench::card_rounds(model, engine_rounds, card_after);
    if (card_again) {
        on_card.load_us = (on_card.load_us + card_after.load_us) / 2;
        on_card.run_us = (on_card.run_us + card_after.run_us) / 2;
        on_card.run_cpu_us = (on_card.run_cpu_us + card_after.run_cpu_us) / 2;
    }
    std::printf("\nmodel load and run round trips (median us, %d rounds; ratio to the same call made on the card,"
                " the card's the mean of its medians before and after the host's)\n",
                engine_rounds);
    if (rt_e2e::real_card_built()) {
        v.check("model load and run on the card", card_engine);
        v.check("model load and run from the host", host_engine);
        if (host_engine)
            v.check("model load and run on the card after the host's", card_again);
    }
    if (!host_engine || !card_again) {
        std::printf("  n/a (the card's engine did not run)\n");
    } else {
        v.at_most("model run from the host / on the card", on_card.run_us > 0 ? from_host.run_us / on_card.run_us : 0,
                  1.25, "x");
        std::printf("  %-28s %10s %10s %8s\n", "", "host", "card", "ratio");
        std::printf("  %-28s %10.1f %10.1f %8.2f\n", "load and unload (card image)", from_host.load_us, on_card.load_us,
                    on_card.load_us > 0 ? from_host.load_us / on_card.load_us : 0);
        std::printf("  %-28s %10.1f %10.1f %8.2f   (limit 1.25)\n", "run (64-byte echo model)", from_host.run_us,
                    on_card.run_us,
                    on_card.run_us > 0 ? from_host.run_us / on_card.run_us : 0);
        std::printf("  %-28s %10.1f %10.1f %8.2f   (every process of the platform and the caller's)\n",
                    "CPU per run", from_host.run_cpu_us, on_card.run_cpu_us,
                    on_card.run_cpu_us > 0 ? from_host.run_cpu_us / on_card.run_cpu_us : 0);
    }
    const auto down = steady::now();
    const bool stopped = platform->stop();
    const double down_s = us_since(down) / 1e6;
    std::printf("quil_emu down: %.3f s%s (limit 0.3 s)\n", down_s, stopped ? "" : ", not clean");
    if (v.check("quil_emu down", stopped))
        v.at_most("quil_emu down", down_s, 0.3, "s");
    return v.finish();
}
