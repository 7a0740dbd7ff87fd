#pragma once

#include <poll.h>
#include <sched.h>
#include <time.h>

#include <cstdint>

namespace quil::emu::dev {

// Waits up to `ns` for one of `fds` to become readable without sleeping: the other side of a call in
// progress answers within microseconds, and a thread that sleeps costs a wake-up that, on a
// virtual machine whose idle CPUs halt, can take longer than the call. It yields between looks,
// so a peer on the same CPU is not held up. True when readable.
inline bool spin_readable(pollfd* fds, nfds_t n, int64_t ns = 50000) {
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::poll(fds, n, 0) != 0) return true;  // readable, hung up or failed: the caller reads
        sched_yield();  // a peer that shares this CPU gets to answer
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >= ns) return false;
    }
}

}  // namespace quil::emu::dev

namespace quil::emu::dev {
inline bool spin_readable(int fd, int64_t ns = 50000) {
    pollfd p{fd, POLLIN, 0};
    return spin_readable(&p, 1, ns);
}
}  // namespace quil::emu::dev
