#pragma once

#include <poll.h>
#include <sched.h>
#include <time.h>

#include <cstdint>

namespace quil::emu::dev {

// Waits up to `ns` for `fd` to become readable without sleeping: the other side of a call in
// progress answers within microseconds, and a thread that sleeps costs a wake-up that, on a
// virtual machine whose idle CPUs halt, can take longer than the call. It yields between looks,
// so a peer on the same CPU is not held up. True when readable.
inline bool spin_readable(int fd, int64_t ns = 50000) {
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) return true;  // readable, hung up or failed: the caller reads
        sched_yield();  // a peer that shares this CPU gets to answer
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >= ns) return false;
    }
}

}  // namespace quil::emu::dev
