// Test support for the card libraries: an emulated card per test suite, card processes that run
// one case each, and checks inside them (the first failure prints what and where and ends the
// case with a non-zero result).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "emu_fixture.hpp"

namespace zv::test {

template <typename T>
unsigned long long as_number(T v) {
    if constexpr (std::is_pointer_v<T>)
        return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v));
    else
        return static_cast<unsigned long long>(v);
}

#define CARD_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "%s:%d: card check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                           \
        }                                                                                       \
    } while (0)

#define CARD_CHECK_EQ(a, b)                                                                                    \
    do {                                                                                                       \
        auto va_ = (a);                                                                                        \
        auto vb_ = (b);                                                                                        \
        if (!(va_ == vb_)) {                                                                                   \
            std::fprintf(stderr, "%s:%d: card check failed: %s == %s (%#llx, %#llx)\n", __FILE__, __LINE__, #a, \
                         #b, ::zv::test::as_number(va_), ::zv::test::as_number(vb_));                          \
            return 1;                                                                                          \
        }                                                                                                      \
    } while (0)

// Partitions of the test cards: "anonymous" (256 MiB) and "p1" (16 MiB), above the memory-buffer
// driver's pool.
inline std::string test_modules_conf() {
    return "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000:p1,0,0x60000000,0x1000000\n";
}

// One emulated card for the tests of a suite.
class card_suite : public ::testing::Test {
public:
    using options = quil::emu::testing::platform::options;

protected:
    static void start_platform(options opts) {
        std::string error;
        s_platform = quil::emu::testing::platform::start(opts, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        ASSERT_EQ(control("reset"), "ok");
    }

    // Runs `fn` in a process of card 1 and answers its result (-1: it did not end in time).
    static int on_card(std::function<int()> fn, int timeout_ms = 120000) {
        auto child = quil::emu::testing::run_as_card(1, std::move(fn));
        return child ? child->wait(timeout_ms) : -3;
    }
    // The card services' switches and statistics ("/dev/zv_card_svc").
    static std::string control(const std::string& key, const std::string& value = std::string()) {
        return s_platform->node_control(1, "/dev/zv_card_svc", key, value);
    }
    static std::string hw_control(const std::string& key, const std::string& value = std::string()) {
        return s_platform->node_control(1, "/dev/zv_hw_model", key, value);
    }
    // A card path as the test process sees it.
    static std::string host_path(const std::string& card_path) {
        return s_platform->dir() + "/card1/root" + card_path;
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits (bounded) until `path` holds `needle`; the file's text.
    static std::string wait_for_text(const std::string& path, const std::string& needle, int timeout_ms = 60000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string text;
        do {
            text = read_file(path);
            if (text.find(needle) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return text;
    }
    // Bytes of card physical memory, read from the card's memory file.
    static std::string card_memory(uint64_t phys, size_t len) {
        std::ifstream in(s_platform->dir() + "/card1/mem", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(phys));
        std::string bytes(len, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(len));
        return bytes;
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

// A value of "key=value" statistics text.
inline long long stat_value(const std::string& text, const std::string& key) {
    size_t at = text.find(key + "=");
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + key.size() + 1), nullptr, 0);
}

// From a card process of card 1: a statistic of the NPU hardware model ("starts", "busy", ...).
inline long long npu_model_stat(const std::string& key) {
    return stat_value(quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu", ""), key);
}

// From a card process of card 1: waits (bounded, for a hung case) until the NPU hardware model
// has started `n` queues in all; true when it has.
inline bool npu_model_starts_reach(long long n) {
    for (int i = 0; i < 30000 && npu_model_stat("starts") < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return npu_model_stat("starts") >= n;
}

// From a card process of card 1: the runs held by "npu.never_complete" end now, and later runs
// are no longer held; true when the model took it.
inline bool npu_model_release() {
    return quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.release", "0xffff") == "ok";
}

// From a card process of card 1, with runs held by "npu.never_complete": answers `call()`, made
// while another thread waits (bounded) until the NPU model has started `starts` queues in all and
// then releases the held runs `after` the call began. `*released`: the model took the release.
template <typename F>
auto call_then_release_npu(F call, long long starts, std::chrono::milliseconds after, bool* released) {
    const auto called = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread releaser([&] {
        if (npu_model_starts_reach(starts))
            std::this_thread::sleep_until(called + after);
        done = npu_model_release();
    });
    auto rc = call();
    releaser.join();
    *released = done.load();
    return rc;
}

}  // namespace zv::test
