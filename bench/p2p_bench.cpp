// quil_p2p_bench: card-to-card bandwidth of the peer-to-peer bandwidth tests on two private
// emulated cards, beside memcpy of the same size on this machine. The card's driver measures
// each loop (copy and doorbell); the table shows the median over rounds of its mean, one card
// sending and both sending at once, after a warm-up round per size.
//
//   quil_p2p_bench [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "quil_rt_api.h"

namespace {

using steady = std::chrono::steady_clock;

// The largest chunk in main, 32 MiB, is exactly half of this, so a bigger chunk size there needs a
// bigger window too.
constexpr u32 window = 64u << 20;  // each card's window; a chunk fills at most half

// Takes its argument by value because it sorts it. With an even count it returns the upper of the
// two middle values: {1, 2, 3, 4} gives v[2], which is 3.
double median(std::vector<double> v) {
    // A size whose rounds all failed ends up here and is printed as 0 instead of indexing an empty
    // vector.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

quilrtP2PTestConfig test_of(s32 card, u32 target, u64 chunk, u32 loops) {
    quilrtP2PTestConfig t{};
    t.device_id = card;
    t.target_num = 1;
    t.timeout = 60000;
    // One entry to match target_num. round_of reads chunk_size back from it to turn the card's
    // time into a rate.
    t.infos[0] = {target, loops, 0, chunk};
    return t;
}

// MB/s of each test of one round (the card's mean time per loop), empty on failure.
std::vector<double> round_of(quilrtP2PUnit* unit, const std::vector<quilrtP2PTestConfig>& tests) {
    quilrtP2PTestSet set{};
    set.test_num = static_cast<s32>(tests.size());
    for (size_t i = 0; i < tests.size(); ++i)
        set.configs[i] = tests[i];
    std::vector<double> out;
    // The empty vector is the failure signal that main counts, so nothing may be pushed before
    // this call succeeds.
    if (quilrtP2PTriggerTest(unit, &set) != 0)
        return out;
    for (size_t i = 0; i < tests.size(); ++i) {
        const double ns = static_cast<double>(set.results[i].results[0].time_avg);
        // Bytes per nanosecond times 1000 is decimal MB/s: 4096 bytes in 2048 ns is 2 bytes/ns, or
        // 2000 MB/s. A zero time yields 0 but still an entry, so it isn't taken for a failed
        // round.
        out.push_back(ns > 0 ? static_cast<double>(tests[i].infos[0].chunk_size) / ns * 1e3 : 0);
    }
    return out;
}

double memcpy_mbs(size_t size, int rounds) {
    std::vector<uint8_t> a(size, 0x5A), b(size, 0);
    std::memcpy(b.data(), a.data(), size);  // warm-up
    std::vector<double> mbs;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = steady::now();
        std::memcpy(b.data(), a.data(), size);
        const double ns = std::chrono::duration<double, std::nano>(steady::now() - t0).count();
        mbs.push_back(ns > 0 ? static_cast<double>(size) / ns * 1e3 : 0);
    }
    return median(mbs);
}

}  // namespace

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_p2p_bench [--rounds N]\n"
                                "Card-to-card bandwidth of the peer-to-peer tests on two private emulated cards, one card\n"
                                "sending and both at once, beside memcpy (figures only, no goal). Exit status 1 when a\n"
                                "round fails.\n"))
        return 0;
    quil::bench::verdicts v("quil_p2p_bench");
    int rounds = 7;
    // Stopping one short of argc keeps argv[++i] in range, so a trailing --rounds without a value
    // is ignored.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds")
            rounds = quil::bench::int_value("--rounds", argv[++i], 1);
    std::string error;
    auto platform = quil::bench::start_platform(rt_e2e::card_options(2, false), &error);
    if (!platform) {
        std::fprintf(stderr, "no platform: %s\n", error.c_str());
        return 1;
    }
    if (quilInit(nullptr) != 0)
        return 1;
    quilrtP2PUnitConfig cfg{};
    cfg.device_num = 2;
    // The same ids are given to test_of below as sender and target.
    cfg.device_ids[0] = 1;
    cfg.device_ids[1] = 2;
    cfg.cmm_sizes[0] = cfg.cmm_sizes[1] = window;
    quilrtP2PUnit* unit = nullptr;
    if (quilrtCreateP2PUnit(&cfg, &unit) != 0) {
        std::fprintf(stderr, "the unit was not set up\n");
        return 1;
    }
    std::printf("card-to-card bandwidth (median MB/s over %d rounds; ratio to memcpy of the same size), load average %s\n",
                rounds, quil::bench::load_average().c_str());
    std::printf("  %10s %12s %8s %14s %8s %12s\n", "chunk", "1 -> 2", "ratio", "1 <-> 2 each", "ratio", "memcpy");
    int failed = 0;
    for (u64 chunk : {4096ull, 65536ull, 1ull << 20, 8ull << 20, 32ull << 20}) {
        // Small chunks get more loops for a steadier mean: 32 loops move 32 MiB at 1 MiB a chunk,
        // while 4 loops move 128 MiB at 32 MiB.
        const u32 loops = chunk <= (1u << 20) ? 32 : 4;
        const std::vector<quilrtP2PTestConfig> one = {test_of(1, 2, chunk, loops)};
        // Both directions go into one set, so a single trigger covers them.
        const std::vector<quilrtP2PTestConfig> both = {test_of(1, 2, chunk, loops), test_of(2, 1, chunk, loops)};
        round_of(unit, one);  // warm-up: pages of both windows touched
        round_of(unit, both);
        std::vector<double> single, pair;
        int chunk_failed = 0;
        for (int r = 0; r < rounds; ++r) {
            const auto s = round_of(unit, one);
            const auto p = round_of(unit, both);
            // Each empty result adds one, so a round can add two and the default 7 rounds at most
            // 14 per size.
            chunk_failed += s.empty() + p.empty();
            single.insert(single.end(), s.begin(), s.end());
            // Two rates arrive per round, one per direction, so the median is what each card
            // reaches, not their sum.
            pair.insert(pair.end(), p.begin(), p.end());
        }
        const double m = memcpy_mbs(static_cast<size_t>(chunk), rounds * 4);
        const double a = median(single), b = median(pair);
        std::printf("  %10llu %12.0f %8.2f %14.0f %8.2f %12.0f\n", static_cast<unsigned long long>(chunk), a,
                    m > 0 ? a / m : 0, b, m > 0 ? b / m : 0, m);
        if (!v.check("chunk " + std::to_string(chunk), chunk_failed == 0))
            failed += chunk_failed ? chunk_failed : 1;
    }
    if (failed)
        std::printf("  %d rounds failed\n", failed);
    // Teardown reverses the setup: the unit goes before the runtime, and the platform, a local of
    // main, outlives both.
    quilrtDestoryP2PUnit(unit);
    quilFinalize();
    return v.finish();
}
