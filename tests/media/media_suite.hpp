#pragma once

// The media proxies end to end: one emulated card running the card's own daemon and worker per
// suite, the calling thread bound to card 1, card memory blocks of the test, the card's model
// switches and counters.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "quil_rt_api.h"
#include "real_card_suite.hpp"

namespace media_e2e {

using namespace std::chrono_literals;

// Card memory of this process, freed at scope exit.
class card_block {
public:
    explicit card_block(size_t size) : m_size(size) { m_rc = quilrtMalloc(&m_addr, size, QUIL_MEM_MALLOC_HUGE_FIRST); }
    ~card_block() {
        if (m_addr)
            quilrtFree(m_addr);
    }
    card_block(const card_block&) = delete;
    card_block& operator=(const card_block&) = delete;
    bool ok() const { return m_rc == 0 && m_addr; }
    uint64_t phy() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_addr)); }
    size_t size() const { return m_size; }
    quilError put(const std::vector<uint8_t>& bytes, size_t at = 0) {
        return quilrtMemcpy(static_cast<uint8_t*>(m_addr) + at, bytes.data(), bytes.size(), QUIL_MEMCPY_HOST_TO_DEVICE);
    }
    std::vector<uint8_t> get() const {
        std::vector<uint8_t> out(m_size);
        EXPECT_EQ(quilrtMemcpy(out.data(), m_addr, m_size, QUIL_MEMCPY_DEVICE_TO_HOST), 0);
        return out;
    }

private:
    size_t m_size;
    void* m_addr = nullptr;
    quilError m_rc = -1;
};

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// The result of `f` on a thread bound to the caller's context, failing the test when it takes
// over 60 s.
template <typename F>
auto bounded(F f) {
    quilrtContext ctx = nullptr;
    (void)quilrtGetCurrentContext(&ctx);
    auto fut = std::async(std::launch::async, [ctx, f] {
        if (ctx)
            (void)quilrtSetCurrentContext(ctx);
        return f();
    });
    if (fut.wait_for(60s) != std::future_status::ready)
        ADD_FAILURE() << "call did not end within 60 s";
    return fut.get();
}

class suite : public rt_e2e::real_card_suite {
protected:
    void SetUp() override {
        real_card_suite::SetUp();
        if (set_up_ended())
            return;
        ASSERT_EQ(quilInit(nullptr), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
    }
    void TearDown() override {
        if (!rt_e2e::real_card_built() || !s_platform)
            return;
        hw("reset");
        quilrtResetDevice(1);
        quilFinalize();
    }

    // A switch of the card's hardware models ("ok" on success).
    static std::string hw(const std::string& key, const std::string& value = std::string()) {
        return s_platform->node_control(1, "/dev/zv_hw_model", key, value);
    }
    // A counter of the statistics line ("dma.calls", "dsp.loads", ...), -1 when absent.
    static long long counter(const std::string& key) {
        const std::string line = " " + hw("") + " ";
        const size_t at = line.find(" " + key + "=");
        return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 2));
    }
};

// Two cards, each with its own daemon and worker: a platform per suite; TearDown runs
// `undo_on_card` on a context of each card, then gives the cards back.
class two_card_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!rt_e2e::real_card_built())
            return;
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(2, false), &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        if (!rt_e2e::real_card_built())
            GTEST_SKIP() << "the card's worker is not built";
        ASSERT_TRUE(s_platform);
        ASSERT_EQ(quilInit(nullptr), 0);
    }
    void TearDown() override {
        if (!rt_e2e::real_card_built() || !s_platform)
            return;
        for (int card : {1, 2}) {
            quilrtContext c = nullptr;
            if (quilrtSetDevice(card) == 0 && quilrtCreateContext(&c, card) == 0) {
                (void)quilrtSetCurrentContext(c);
                undo_on_card();
                quilrtDestroyContext(c);
            }
            quilrtResetDevice(card);
        }
        quilFinalize();
    }
    // What a case may have left on the current card.
    virtual void undo_on_card() {}

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

}  // namespace media_e2e
