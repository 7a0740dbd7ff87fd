// quil_pin_bench: what the worker's range pins cost a call that checks many records (a crop with
// N boxes pins the range of every destination until the call ends): N pins taken in a job scope
// and given back at its end, for N = 1k ... 100k, medians after a warm-up. Goal: linear cost, at
// most 2.5x per doubling of N over the five doublings from 1k to 32k (a linear erase per pin
// makes it 4x).
//
//   quil_pin_bench [--rounds R]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_util.hpp"
#include "worker/impl/card_map.hpp"

namespace {

using quil::worker::job_ranges;
using quil::worker::job_scope;

// One call's N pins of 256-byte ranges, taken and given back, in microseconds.
bool pins(size_t n) {
    job_scope scope;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t token = job_ranges::pin(0x10000000 + i * 256, 256);
        if (token == 0)
            return false;
        scope.keep(token);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: quil_pin_bench [--rounds R]\n"
        "N range pins taken in one job scope and given back at its end, N = 1k ... 100k (medians of R\n"
        "rounds, default 15). Goal: at most 2.5x per doubling of N, the mean of the doublings from 1k to\n"
        "32k. Exit status 1 when a case fails.\n";
    if (quil::bench::wants_help(argc, argv, usage))
        return 0;
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = quil::bench::int_value("--rounds", argv[++i], 1);
    quil::bench::verdicts v("quil_pin_bench");
    const size_t sizes[] = {1000, 2000, 4000, 8000, 16000, 32000, 100000};
    std::printf("%-10s %12s %8s %10s %10s\n", "pins", "median us", "spread", "per pin", "x last");
    double first = 0, at_32k = 0, last = 0;
    size_t last_n = 0;
    for (size_t n : sizes) {
        const std::vector<double> us = quil::bench::timed(rounds, [n] { return pins(n); });
        if (!v.check("pins of " + std::to_string(n), us.size() == static_cast<size_t>(rounds)))
            continue;
        const double m = quil::bench::median(us);
        std::printf("%-10zu %12.0f %7.0f%% %9.3f", n, m, 100 * quil::bench::spread(us), m / static_cast<double>(n));
        if (last > 0 && n == 2 * last_n)
            std::printf(" %9.2fx", m / last);
        std::printf("\n");
        if (n == 1000)
            first = m;
        if (n == 32000)
            at_32k = m;
        last = m;
        last_n = n;
    }
    // one doubling's ratio is at the mercy of the smallest sizes' noise (a 1k round takes about
    // 0.1 ms); five doublings together are not, and a linear erase per pin still gives 4x
    if (first > 0 && at_32k > 0)
        v.at_most("cost per doubling of the pins", std::pow(at_32k / first, 1.0 / 5), 2.5, "x");
    return v.finish();
}
