#pragma once

#include <poll.h>
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

#include "env_setting.hpp"
#include "quil_emu/log.hpp"

namespace quil::emu::dev {

// How long a wait for a due message looks for it before it sleeps: a caller's for its answer (a
// call's, an open's, a release's), a driver's serving thread's for its caller's next call or
// open: 50 us, or QUIL_DEV_SPIN_US (0 to 10000, 0: sleep at once) for the process, read once.
inline int64_t due_spin_ns() {
    static const int64_t ns = [] {
        constexpr long fallback = 50;
        bool refused = false;
        const long us = quil::env_setting("QUIL_DEV_SPIN_US", 0, 10000, fallback, &refused);
        if (refused)
            QUIL_EMU_LOG(warn, "dev", "QUIL_DEV_SPIN_US={} is not a number of microseconds from 0 to 10000: {} us",
                         std::getenv("QUIL_DEV_SPIN_US"), fallback);
        return static_cast<int64_t>(us) * 1000;
    }();
    return ns;
}

// Waits up to `ns` for one of `fds` to become readable without sleeping: the other side of a call in
// progress answers within microseconds, and a thread that sleeps costs a wake-up that, on a
// virtual machine whose idle CPUs halt, can take longer than the call. It yields between looks,
// so a peer on the same CPU is not held up. True when readable.
inline bool spin_readable(pollfd* fds, nfds_t n, int64_t ns) {
    if (ns <= 0) return false;
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::poll(fds, n, 0) != 0) return true;  // readable, hung up or failed: the caller reads
        sched_yield();  // a peer that shares this CPU gets to answer
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >= ns) return false;
    }
}

inline bool spin_readable(int fd, int64_t ns) {
    pollfd p{fd, POLLIN, 0};
    return spin_readable(&p, 1, ns);
}

// The spin of one waiter (a channel's serving loop, a calling thread), kept while it pays: after
// `max_misses` spins in a row that ended without the message, the waiter sleeps at once (a call
// that waits in the driver for an event, such as a completion, or a caller that sends its next
// call much later), and spins again once a message comes within the spin's time of a sleep, or
// on every `probe`-th wait.
class spin_gate {
public:
    static constexpr unsigned max_misses = 4;
    static constexpr unsigned probe = 64;

    // Before the blocking wait: true when the message came during the spin.
    bool spin(pollfd* fds, nfds_t n, int64_t ns = due_spin_ns()) {
        if (ns <= 0) return false;  // set to sleep at once
        m_ns = ns;
        if (m_misses >= max_misses && ++m_skips % probe != 0) {
            m_slept_since = now_ns();
            return false;
        }
        const bool hit = spin_readable(fds, n, ns);
        m_misses = hit ? 0 : m_misses < max_misses ? m_misses + 1 : m_misses;
        m_slept_since = hit ? 0 : now_ns();
        return hit;
    }
    bool spin(int fd, int64_t ns = due_spin_ns()) {
        pollfd p{fd, POLLIN, 0};
        return spin(&p, 1, ns);
    }
    // A wait for a due message on `fd`: the spin, then `blocking()` (which reads the message,
    // sleeping for it when the spin did not see it); its result.
    template <class Blocking>
    auto wait(int fd, Blocking blocking) {
        const bool spun = spin(fd);
        auto result = blocking();
        if (!spun) woke();
        return result;
    }
    // After the blocking wait that followed a spin() without the message.
    void woke() {
        if (m_slept_since != 0 && now_ns() - m_slept_since < m_ns) m_misses = 0;
        m_slept_since = 0;
    }
    bool spinning() const { return m_misses < max_misses; }

private:
    static int64_t now_ns() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000000000LL + ts.tv_nsec;
    }
    unsigned m_misses = 0;
    unsigned m_skips = 0;
    int64_t m_ns = 50000;
    int64_t m_slept_since = 0;
};

}  // namespace quil::emu::dev
