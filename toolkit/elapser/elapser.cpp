/*
 * Reads the monotonic clock in microseconds and sleeps, with the three public sleeps sharing one
 * helper that takes seconds and nanoseconds.
 */
#include "elapser.hpp"

#include <cerrno>
#include <ctime>

namespace quil {

namespace {

// nanosleep, resumed with the remainder after every interruption.
void sleep_for(time_t seconds, long nanoseconds) {
    if (seconds == 0 && nanoseconds == 0) return;
    timespec ts{seconds, nanoseconds};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

uint64_t elapser::ticks() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// nanosleep rejects a nanosecond part of 1000000000 or more, hence the split: 1500 ms becomes 1 s
// and 500000000 ns.
void elapser::msleep(uint32_t ms) { sleep_for(ms / 1000, static_cast<long>(ms % 1000) * 1000000L); }

void elapser::usleep(uint32_t us) { sleep_for(us / 1000000, static_cast<long>(us % 1000000) * 1000L); }

void elapser::sleep(uint32_t s) { sleep_for(static_cast<time_t>(s), 0); }

}  // namespace quil
