// quil::elapser: a stopwatch on the monotonic clock. It runs from construction (or start()); each
// cost() reports the time since then in the unit asked for, truncated, and restarts it.
#pragma once

#include <chrono>
#include <cstdint>

namespace quil {

class elapser {
public:
    enum class UNIT : int { microseconds = 1, milliseconds = 2, seconds = 3, nanoseconds = 4 };

    elapser() : m_begin(std::chrono::steady_clock::now()) {}

    void start() { m_begin = std::chrono::steady_clock::now(); }

    // Time since the last start in `unit` (a value outside the enumeration counts milliseconds);
    // the next interval starts after the conversion.
    uint64_t cost(UNIT unit) {
        const auto elapsed = std::chrono::steady_clock::now() - m_begin;
        const uint64_t count = convert(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(), unit);
        m_begin = std::chrono::steady_clock::now();
        return count;
    }

    // The monotonic clock in microseconds.
    static uint64_t ticks();

    // Sleep the calling thread; a signal does not shorten the sleep, zero returns at once.
    static void msleep(uint32_t ms);
    static void usleep(uint32_t us);
    static void sleep(uint32_t s);
    static void zv_msleep(uint32_t ms) { msleep(ms); }
    static void zv_usleep(uint32_t us) { usleep(us); }

    // The conversion of cost(): `ns` nanoseconds in `unit`, truncated toward zero.
    static uint64_t convert(int64_t ns, UNIT unit) {
        switch (unit) {
        case UNIT::microseconds: return static_cast<uint64_t>(ns / 1000);
        case UNIT::seconds: return static_cast<uint64_t>(ns / 1000000000);
        case UNIT::nanoseconds: return static_cast<uint64_t>(ns);
        case UNIT::milliseconds:
        default: return static_cast<uint64_t>(ns / 1000000);
        }
    }

private:
    std::chrono::steady_clock::time_point m_begin;
};

}  // namespace quil
