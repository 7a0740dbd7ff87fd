#pragma once

// What the benchmarks share: timing, medians and spreads, and the bare SOCK_SEQPACKET ping-pong
// that bounds every round trip over the emulated link.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace quil::bench {

using steady = std::chrono::steady_clock;

inline double us_since(steady::time_point t) {
    return std::chrono::duration<double, std::micro>(steady::now() - t).count();
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double spread(std::vector<double> v) {  // p90 - p10, relative to the median
    if (v.size() < 3)
        return 0;
    std::sort(v.begin(), v.end());
    const double m = v[v.size() / 2];
    return m > 0 ? (v[v.size() * 9 / 10] - v[v.size() / 10]) / m : 0;
}

// `rounds` timings of `f` after rounds / 10 warm-up calls; stops at the first failure.
template <class F>
inline std::vector<double> timed(int rounds, F f) {
    std::vector<double> us;
    for (int i = 0; i < rounds + rounds / 10; ++i) {
        const auto t = steady::now();
        if (!f())
            break;
        if (i >= rounds / 10)
            us.push_back(us_since(t));
    }
    return us;
}

// Round trip of `size` bytes between two threads over a bare seqpacket pair, in microseconds,
// `rounds` of them after rounds / 10 warm-up rounds.
inline std::vector<double> seqpacket_round_trips(size_t size, int rounds) {
    int sv[2];
    std::vector<double> us;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
        return us;
    std::thread echo([&] {
        std::vector<uint8_t> b(size + 64);
        for (;;) {
            const ssize_t n = ::recv(sv[1], b.data(), b.size(), 0);
            if (n <= 0 || ::send(sv[1], b.data(), static_cast<size_t>(n), 0) != n)
                return;
        }
    });
    std::vector<uint8_t> out(size, 1), in(size + 64);
    for (int i = 0; i < rounds + rounds / 10; ++i) {
        const auto t = steady::now();
        if (::send(sv[0], out.data(), out.size(), 0) < 0 || ::recv(sv[0], in.data(), in.size(), 0) < 0)
            break;
        if (i >= rounds / 10)
            us.push_back(us_since(t));
    }
    ::shutdown(sv[0], SHUT_RDWR);
    ::close(sv[0]);
    echo.join();
    ::close(sv[1]);
    return us;
}

}  // namespace quil::bench
