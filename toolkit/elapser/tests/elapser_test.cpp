// quil::elapser: conversion and truncation, restart at every report, the sleeps (also through a
// signal) and the monotonic ticks.
#include "elapser.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using quil::elapser;
using steady = std::chrono::steady_clock;

int64_t ns_between(steady::time_point a, steady::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

TEST(Elapser, ConvertsAndTruncatesByUnit) {
    struct row {
        int64_t ns;
        elapser::UNIT unit;
        uint64_t expected;
    };
    // The rows sit on either side of a unit's edge: 999999 ns is still 0 ms and 1000000 ns is 1,
    // so rounding instead of truncating would fail.
    const row rows[] = {
        {999999, elapser::UNIT::milliseconds, 0},
        {1000000, elapser::UNIT::milliseconds, 1},
        {1999, elapser::UNIT::microseconds, 1},
        {999, elapser::UNIT::microseconds, 0},
        {1999999999, elapser::UNIT::seconds, 1},
        {1234, elapser::UNIT::nanoseconds, 1234},
        // a value outside the enumeration counts milliseconds
        {2500000, static_cast<elapser::UNIT>(0), 2},
        {2500000, static_cast<elapser::UNIT>(9), 2},
    };
    for (const row& r : rows)
        EXPECT_EQ(elapser::convert(r.ns, r.unit), r.expected) << r.ns << " ns in unit " << static_cast<int>(r.unit);
}

TEST(Elapser, RunsFromConstructionAndRestartsAtEveryReport) {
    const auto before = steady::now();
    elapser e;
    const auto made = steady::now();
    elapser::msleep(20);
    const auto asked = steady::now();
    const uint64_t first = e.cost(elapser::UNIT::nanoseconds);
    const auto after_first = steady::now();
    // The stopwatch started between before and made, and was read between asked and after_first.
    // The inner pair therefore gives a lower bound and the outer pair an upper one, however slow
    // the machine is.
    EXPECT_GE(first, static_cast<uint64_t>(ns_between(made, asked)));
    EXPECT_LE(first, static_cast<uint64_t>(ns_between(before, after_first)));

    // The second report counts from the end of the first only: not the 200 ms before it.
    elapser::msleep(200);
    const auto t0 = steady::now();
    // This report takes in the 200 ms and its value is dropped. As t0 was read after the sleep, a
    // cost that did not restart would push the second report over the bound.
    e.cost(elapser::UNIT::nanoseconds);
    const uint64_t second = e.cost(elapser::UNIT::nanoseconds);
    const auto t2 = steady::now();
    EXPECT_LE(second, static_cast<uint64_t>(ns_between(t0, t2)));

    // start() restarts as well; an unknown unit reports milliseconds.
    e.start();
    elapser::msleep(30);
    EXPECT_GE(e.cost(static_cast<elapser::UNIT>(7)), 30u);
}

TEST(Elapser, SleepsAtLeastTheTimeAskedAndZeroReturns) {
    struct row {
        const char* name;
        // A plain function pointer lets one loop run all the sleeps, the zv_ forms included.
        void (*sleep)(uint32_t);
        uint32_t arg;
        int64_t at_least_ns;
    };
    const row rows[] = {
        {"msleep 0", elapser::msleep, 0, 0},
        {"usleep 0", elapser::usleep, 0, 0},
        {"sleep 0", elapser::sleep, 0, 0},
        {"msleep 1500", elapser::msleep, 1500, 1500000000},
        {"usleep 250000", elapser::usleep, 250000, 250000000},
        {"zv_msleep 30", elapser::zv_msleep, 30, 30000000},
        {"zv_usleep 1000", elapser::zv_usleep, 1000, 1000000},
        {"sleep 1", elapser::sleep, 1, 1000000000},
    };
    for (const row& r : rows) {
        const auto t0 = steady::now();
        r.sleep(r.arg);
        EXPECT_GE(ns_between(t0, steady::now()), r.at_least_ns) << r.name;
    }
}

// Atomic because the handler updates it while the test reads it. It shows whether a signal arrived
// at all.
std::atomic<int> g_signals{0};
void on_signal(int) { g_signals.fetch_add(1); }

TEST(Elapser, ASignalDoesNotShortenTheSleep) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: nanosleep returns EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    // Taken here because pthread_self inside the lambda would name the signalling thread, and the
    // sleep would go undisturbed.
    const pthread_t sleeper = pthread_self();
    // Until a signal landed during a sleep (a loaded machine may run the signalling thread late).
    for (int attempt = 0; attempt < 10 && g_signals.load() == 0; ++attempt) {
        std::atomic<bool> done{false};
        std::thread signaller([&] {
            while (!done.load()) {
                pthread_kill(sleeper, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto t0 = steady::now();
        elapser::msleep(300);
        const int64_t slept = ns_between(t0, steady::now());
        // Set only after the time is taken, so signals keep coming through the whole sleep. The
        // join must come before done, which the lambda holds by reference, goes out of scope.
        done = true;
        signaller.join();
        // Signals are sent about every 20 ms, so a sleep that ended at the first one would fall
        // far short of 300 ms.
        EXPECT_GE(slept, 300000000) << "attempt " << attempt;
    }
    EXPECT_GT(g_signals.load(), 0);
    // Restored only once the signaller has been joined: a late SIGUSR1 under the default action
    // would end the process.
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(Elapser, TicksNeverDecrease) {
    uint64_t last = elapser::ticks();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = elapser::ticks();
        // Equal values are allowed, since two reads can fall within the same microsecond.
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_GT(last, 0u);
}

}  // namespace
