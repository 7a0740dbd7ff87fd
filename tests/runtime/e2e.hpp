#pragma once

// The runtime end to end: a private emulated platform with two cards, "/dev/quil_host", and a
// card end started for every activation.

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
#include "fake_host_driver.hpp"
#include "quil_rt_api.h"
#include "quil_rt_task.h"

namespace rt_e2e {

using namespace std::chrono_literals;

class RuntimeE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(2, &error);
        ASSERT_TRUE(s_platform) << error;
        s_driver = fake_host_driver::start(s_platform->dir(), 2, QUIL_RT_FAKE_CARD);
        ASSERT_TRUE(s_driver);
    }
    static void TearDownTestSuite() {
        s_driver.reset();
        s_platform.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_platform && s_driver);
        s_driver->set_start_card(true);
        s_driver->set_port_num(4);
        s_driver->set_card_args({});
        s_driver->set_connected(1, true);
        s_driver->set_connected(2, true);
    }
    void TearDown() override {
        quilFinalize();
        quilFinalize();
    }

    static std::unique_ptr<quil::emu::testing::platform> s_platform;
    static std::unique_ptr<fake_host_driver> s_driver;
};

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
