#pragma once

// Exact transfers over the pipes between a test and the processes it forks.

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace isolation_pipe {

// Reads `n` bytes from `fd`, waiting up to `timeout_ms` for each part (-1: no bound); false on the
// peer's end or the time-out.
inline bool read_all(int fd, void* out, size_t n, int timeout_ms = -1) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, timeout_ms) <= 0)
            return false;
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Writes `n` bytes to `fd`; false on a short write.
inline bool write_all(int fd, const void* data, size_t n) {
    return ::write(fd, data, n) == static_cast<ssize_t>(n);
}

}  // namespace isolation_pipe
