#pragma once

// A test suite on one emulated card beside a forked victim process that serves `Victim(in, out)`
// over a pipe each way: the card and the victim start before the suite's tests, the victim is
// told 'q' and waited for after them, and every test runs on card 1 of the runtime.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "e2e.hpp"
#include "emu_fixture.hpp"
#include "pipe_io.hpp"
#include "quil_rt_api.h"

namespace isolation_pipe {

// The calling thread's requests go to card 1.
inline void use_card_one() {
    quilrtContext c = nullptr;
    quilrtGetDefaultContext(&c, 1);
    quilrtSetCurrentContext(c);
}

template <int (*Victim)(int in, int out)>
class victim_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);  // a victim gone fails the checks, it does not end the test
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
        piped_host h = fork_piped(Victim);
        ASSERT_TRUE(h.process) << "no pipe for the victim";
        s_victim = std::move(h.process);
        s_to = h.to;
        s_from = h.from;
    }
    static void TearDownTestSuite() {
        const char quit = 'q';
        write_all(s_to, &quit, 1);
        if (s_victim) {
            EXPECT_EQ(s_victim->wait(60000), 0);
        }
        ::close(s_to);
        ::close(s_from);
        s_victim.reset();
        s_platform.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_platform && s_victim);
        ASSERT_EQ(quilInit(nullptr), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        use_card_one();
    }
    void TearDown() override { quilFinalize(); }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    static inline std::unique_ptr<quil::emu::testing::child> s_victim;
    static inline int s_to = -1, s_from = -1;
};

}  // namespace isolation_pipe
