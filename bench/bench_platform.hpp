#pragma once

// The emulated platforms a bench starts. A bench whose standard output closes under it (its
// reader ended, as `| head` does; its standard error too with `2>&1 | head`) would die of SIGPIPE
// with its platforms' run folders left behind: instead it stops every platform it started, which
// removes their run folders, and then ends by SIGPIPE as before. A platform is stopped and
// destroyed under the registry's lock, whichever thread does it, and the process's exit waits for
// that lock, so neither that SIGPIPE nor a main() that returns meanwhile cuts a stop short. The
// platforms' own up and down lines go to standard error, away from the figures.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu_fixture.hpp"

namespace quil::bench {

namespace detail {

struct platform_registry {
    std::mutex mtx;  // guards `live`
    std::vector<quil::emu::testing::platform*> live;
    pid_t owner = 0;             // the bench process; its forked children keep SIGPIPE's default
    int wake[2] = {-1, -1};      // the handler's byte to the cleaner thread
    int null_fd = -1;            // standard output and error once their reader is gone
};

inline platform_registry& registry() {
    static platform_registry* r = new platform_registry();  // used until the process ends
    return *r;
}

inline void on_sigpipe(int) {
    platform_registry& r = registry();
    if (::getpid() != r.owner) {  // a forked child: the default, as before
        ::signal(SIGPIPE, SIG_DFL);
        ::raise(SIGPIPE);
        return;
    }
    // no more writes that raise it; the cleaner stops the platforms and ends the process
    ::dup2(r.null_fd, 1);
    ::dup2(r.null_fd, 2);
    const char byte = 1;
    (void)!::write(r.wake[1], &byte, 1);
}

struct unregister {
    void operator()(quil::emu::testing::platform* p) const {
        platform_registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mtx);  // the cleaner may be stopping it right now
        r.live.erase(std::remove(r.live.begin(), r.live.end(), p), r.live.end());
        delete p;
    }
};

// At exit: a stop under way on the cleaner thread ends first (the cleaner then ends the process).
inline void wait_for_cleanup() {
    platform_registry& r = registry();
    if (r.owner == ::getpid()) {
        std::lock_guard<std::mutex> lock(r.mtx);
    }
}

// Once a process: the handler and the thread that stops the platforms when it fires.
inline void arm_sigpipe_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform_registry& r = registry();
        r.owner = ::getpid();
        std::atexit(wait_for_cleanup);
        r.null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (r.null_fd < 0 || ::pipe2(r.wake, O_CLOEXEC) != 0)
            return;
        std::thread([] {
            platform_registry& reg = registry();
            char byte = 0;
            while (::read(reg.wake[0], &byte, 1) < 0 && errno == EINTR) {
            }
            std::lock_guard<std::mutex> lock(reg.mtx);
            for (auto* p : reg.live)
                p->stop();
            ::signal(SIGPIPE, SIG_DFL);
            ::raise(SIGPIPE);
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = on_sigpipe;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

}  // namespace detail

using platform_ptr = std::unique_ptr<quil::emu::testing::platform, detail::unregister>;

// quil::emu::testing::platform::start for a bench: the same platform, stopped and its run folder
// removed also when the bench ends by SIGPIPE.
template <class Options>
platform_ptr start_platform(const Options& opts, std::string* error = nullptr) {
    detail::arm_sigpipe_cleanup();
    platform_ptr p(quil::emu::testing::platform::start(opts, error).release());
    if (p) {
        detail::platform_registry& r = detail::registry();
        std::lock_guard<std::mutex> lock(r.mtx);
        r.live.push_back(p.get());
    }
    return p;
}

}  // namespace quil::bench
