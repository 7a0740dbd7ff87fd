#pragma once

// The runtime end to end: a private emulated platform with two cards, its "/dev/quil_host", and
// a card end started by the card's daemon for every activation.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "emu_fixture.hpp"
#include "card_side.hpp"
#include "quil_rt_api.h"
#include "quil_rt_task.h"

namespace rt_e2e {

using namespace std::chrono_literals;

// A private platform with two cards per suite. `test_card`: the cards run the test daemon and
// its card end with its fault switches; otherwise they run the card's own daemon and worker when
// the build has them (else the test daemon as well).
template <bool test_card>
class card_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(card_options(2, test_card || !real_card_built()), &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        for (int card = 1; card <= 2; ++card) {
            set_card_end(run(), card, true);
            set_card_args(run(), card, {});
            hold_allocations(run(), card, false);
        }
    }
    void TearDown() override {
        quilFinalize();
        quilFinalize();
    }
    static const std::string& run() { return s_platform->dir(); }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

// The runtime against the card as it is built.
using RuntimeE2E = card_suite<false>;
// The runtime against a card end that misbehaves on request.
using FaultE2E = card_suite<true>;

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// The result of `f` on another thread bound to the caller's current context; fails the test
// (and waits on) when it takes over 20 s.
template <typename F>
auto bounded(F f) {
    quilrtContext ctx = nullptr;
    quilrtGetCurrentContext(&ctx);
    auto fut = std::async(std::launch::async, [ctx, f] {
        if (ctx != nullptr)
            quilrtSetCurrentContext(ctx);
        return f();
    });
    if (fut.wait_for(20s) != std::future_status::ready)
        ADD_FAILURE() << "call did not end within 20 s";
    return fut.get();
}

inline std::string write_config(const std::string& json) {
    char name[] = "/tmp/quil-rt-e2e-cfg.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0)
        ::close(fd);
    std::ofstream(name) << json;
    return name;
}

}  // namespace rt_e2e
