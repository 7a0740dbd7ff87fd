#pragma once

// The host engine runtime end to end: quilrtEngine* calls from this process through the card's
// daemon and worker to the card's engine library and NPU on an emulated card, and back.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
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
        m_worker = rt_e2e::card_end_pid(s_platform->dir(), 1);
        ASSERT_GT(m_worker, 0);
    }
    void TearDown() override {
        if (m_stopped)
            ::kill(m_worker, SIGCONT);
        quilFinalize();
    }
    void stop_worker() {
        ASSERT_EQ(::kill(m_worker, SIGSTOP), 0);
        m_stopped = true;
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
