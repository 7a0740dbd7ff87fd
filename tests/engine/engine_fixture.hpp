#pragma once

// The host engine runtime end to end: quilrtEngine* calls from this process through the card's
// daemon and worker to the card's engine library and NPU on an emulated card, and back.

#include <dirent.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e.hpp"
#include "engine_support.hpp"

namespace engine_e2e {

using namespace std::chrono_literals;
using rt_e2e::bounded;

constexpr int engine_timeout_ms = 4000;  // this process's engine time-out

// One card running the card's own daemon and worker, per suite; the runtime up on it per test.
class EngineE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
        s_config = rt_e2e::write_config("{\"engine timeout\": " + std::to_string(engine_timeout_ms) + "}");
    }
    static void TearDownTestSuite() {
        s_platform.reset();
        std::remove(s_config.c_str());
    }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        ASSERT_EQ(quilInit(s_config.c_str()), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        // A request answered by the worker makes sure this activation's worker runs; the worker
        // of the last test may still be ending: wait until it is gone, or the wrong one is found.
        ASSERT_EQ(bounded([] { return quilrtEngineUnload(0x1234); }), QUIL_ERR_ENGINE_EXECUTE_FAIL);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (rt_e2e::card_end_count(s_platform->dir(), 1) > 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(rt_e2e::card_end_count(s_platform->dir(), 1), 1u) << "an earlier worker is still running";
        m_worker = rt_e2e::card_end_pid(s_platform->dir(), 1);
        ASSERT_GT(m_worker, 0);
    }
    void TearDown() override {
        if (m_stopped)
            ::kill(m_worker, SIGCONT);
        quilFinalize();
    }
    void stop_worker() {
        m_stopped = true;
        ASSERT_TRUE(rt_e2e::stop_process(m_worker)) << "the worker did not stop";
    }
    void resume_worker() {
        ASSERT_EQ(::kill(m_worker, SIGCONT), 0);
        m_stopped = false;
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    static inline std::string s_config;
    pid_t m_worker = -1;
    bool m_stopped = false;
};

// Bytes this process wrote to each of its sockets that the reader has not read yet, by fd:
// with the worker stopped, a request on its way to it stays counted on its port.
inline std::map<int, int> unread_sent_bytes() {
    std::map<int, int> queued;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return queued;
    while (dirent* e = ::readdir(d)) {
        const int fd = std::atoi(e->d_name);
        struct stat st {};
        if (e->d_name[0] == '.' || fd == ::dirfd(d) || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int n = 0;
        if (::ioctl(fd, SIOCOUTQ, &n) == 0)
            queued[fd] = n;
    }
    ::closedir(d);
    return queued;
}

// Waits, at most `bound`, until some socket holds more unread bytes than it did in `before`.
inline bool request_waits_unread(const std::map<int, int>& before, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        for (const auto& [fd, n] : unread_sent_bytes()) {
            const auto was = before.find(fd);
            if (n > (was == before.end() ? 0 : was->second))
                return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

struct call_row {
    const char* name;
    std::function<quilError()> call;
    quilError expected;
};

inline void expect_rows(const std::vector<call_row>& rows) {
    for (const call_row& r : rows)
        EXPECT_EQ(bounded(r.call), r.expected) << r.name;
}

}  // namespace engine_e2e
