#pragma once

// One card over the echoing test transport: a device object opened on it with its default
// context bound to the calling thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "context.hpp"
#include "device.hpp"
#include "fake_comm.hpp"
#include "quil_package.hpp"
#include "quil_rt_api.h"
#include "quil_rt_task.h"
#include "quil_token.h"

namespace rt_test {

using namespace std::chrono_literals;

struct card {
    std::shared_ptr<fake_comm> comm = std::make_shared<fake_comm>();
    std::shared_ptr<quil::rt::device> dev;

    explicit card(int32_t id = 1) {
        dev = std::make_shared<quil::rt::device>(nullptr, id, comm);
        quil_device_info info{};
        info.port_num = 4;
        EXPECT_TRUE(dev->open(info));
        dev->contexts().create_default_context();
    }
    ~card() {
        comm->hold(false);
        comm->hold_listeners(false);
        dev.reset();
    }
    quilrtStream default_stream() {
        quilrtContext c = nullptr;
        quilrtStream s = nullptr;
        EXPECT_EQ(quilrtGetCurrentContext(&c), 0);
        EXPECT_EQ(quilrtGetDefaultStream(c, &s), 0);
        return s;
    }
};

inline quilrtEnvironment env_of(quilrtStream s) {
    quilrtEnvironment env{};
    EXPECT_EQ(quilrtGetEnviromentByStream(s, &env), 0);
    return env;
}

// A package of `size` bytes under a head for `s` with token `seq`.
inline std::vector<uint8_t> package(quilrtStream s, uint64_t seq, size_t size = 64, uint8_t fill = 0x5A) {
    const quilrtEnvironment env = env_of(s);
    std::vector<uint8_t> bytes(size, fill);
    const quil::pkg::head h{0x00010000u, seq, static_cast<uint32_t>(env.device), static_cast<uint32_t>(env.context),
                            static_cast<uint32_t>(env.stream)};
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

// The result of `f` run on another thread, or `fallback` when it does not end within 5 s.
template <typename F>
quilError bounded(F f, quilError fallback = 0x7fffffff) {
    auto fut = std::async(std::launch::async, f);
    if (fut.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "call did not end within 5 s";
        fut.wait();
        return fallback;
    }
    return fut.get();
}

}  // namespace rt_test
