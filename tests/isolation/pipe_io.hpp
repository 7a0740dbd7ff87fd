#pragma once

// The processes a test forks with a pipe each way, and exact transfers over those pipes.

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "emu_fixture.hpp"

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

// A host process forked to run `serve(in, out)` over a pipe each way: the test writes its
// commands to `to` and reads the answers from `from`. No process when a pipe cannot be made.
struct piped_host {
    std::unique_ptr<quil::emu::testing::child> process;
    int to = -1, from = -1;
};

inline piped_host fork_piped(std::function<int(int in, int out)> serve) {
    int to[2], from[2];
    if (::pipe(to) != 0)
        return {};
    if (::pipe(from) != 0) {
        ::close(to[0]);
        ::close(to[1]);
        return {};
    }
    piped_host h;
    h.process = quil::emu::testing::run_as_host([to, from, serve] {
        ::close(to[1]);
        ::close(from[0]);
        return serve(to[0], from[1]);
    });
    ::close(to[0]);
    ::close(from[1]);
    h.to = to[1];
    h.from = from[0];
    return h;
}

}  // namespace isolation_pipe
