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

// A victim process: forked to run `serve(in, out)`, it first writes what it made (read into the
// caller's record), then answers each one-byte command (with its argument bytes) with one byte,
// and ends on 'q'.
class victim_process {
public:
    victim_process() = default;
    victim_process(const victim_process&) = delete;
    victim_process& operator=(const victim_process&) = delete;
    ~victim_process() {
        end();
        if (m_to >= 0)
            ::close(m_to);
        if (m_from >= 0)
            ::close(m_from);
    }
    // Forks the victim and reads its first `n` bytes into `made` within `timeout_ms`; false when
    // it could not start or ended first.
    bool start(std::function<int(int in, int out)> serve, void* made, size_t n, int timeout_ms) {
        piped_host h = fork_piped(std::move(serve));
        if (!h.process)
            return false;
        m_child = std::move(h.process);
        m_to = h.to;
        m_from = h.from;
        return read_all(m_from, made, n, timeout_ms);
    }
    // The victim's answer to `cmd`, -1 when it gives none within `timeout_ms`.
    int ask(char cmd, int timeout_ms, const void* arg = nullptr, size_t n = 0) const {
        char answer = -1;
        return write_all(m_to, &cmd, 1) && (n == 0 || write_all(m_to, arg, n)) && read_all(m_from, &answer, 1, timeout_ms)
                   ? answer
                   : -1;
    }
    // Ends the victim ('q'); its exit status (-1 when it was not running).
    int end(int timeout_ms = 60000) {
        if (!m_child)
            return -1;
        const char quit = 'q';
        write_all(m_to, &quit, 1);
        const int rc = m_child->wait(timeout_ms);
        m_child.reset();
        return rc;
    }

private:
    std::unique_ptr<quil::emu::testing::child> m_child;
    int m_to = -1, m_from = -1;
};

}  // namespace isolation_pipe
