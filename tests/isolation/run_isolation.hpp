#pragma once

// Engine runs of one host process against another's card memory, end to end on one emulated card:
// a victim process holds a block with known bytes; the attacker (the test process, with a worker
// of its own) names that block as run buffers. The fixture and its helpers; the cases run through
// the runtime engine API (run_isolation_test.cpp) and the NPU proxy (run_isolation_npu_test.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "engine_api_models.hpp"
#include "pipe_io.hpp"
#include "quil_rt_api.h"
#include "real_card_suite.hpp"

namespace run_isolation {


namespace models = zv::engine_api_test;
namespace mf = quil::test::model_file;

constexpr size_t victim_bytes = 64 * 1024;
constexpr int wait_ms = 30000;  // ends a hung helper, never paces the test

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

using isolation_pipe::read_all;
using isolation_pipe::write_all;

// The victim: a host process of its own holding one block of `victim_bytes` known bytes. It sends
// the block's card address, then answers each 'c' with 1 when its bytes are unchanged (read back
// through its own worker) and ends at 'q' or when the attacker goes.
inline int victim_main(int commands, int answers) {
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0)
        return 10;
    void* block = nullptr;
    const std::vector<uint8_t> bytes = pattern(victim_bytes, 0x31);
    if (quilrtMalloc(&block, victim_bytes, QUIL_MEM_MALLOC_HUGE_FIRST) != 0 ||
        quilrtMemcpy(block, bytes.data(), bytes.size(), QUIL_MEMCPY_HOST_TO_DEVICE) != 0)
        return 11;
    const auto phy = static_cast<u64>(reinterpret_cast<uintptr_t>(block));
    if (!write_all(answers, &phy, sizeof phy))
        return 12;
    int rc = 13;
    for (char command = 0; read_all(commands, &command, 1, wait_ms * 4);) {
        if (command == 'q') {
            rc = 0;
            break;
        }
        std::vector<uint8_t> back(victim_bytes, 0);
        const bool same = quilrtMemcpy(back.data(), block, back.size(), QUIL_MEMCPY_DEVICE_TO_HOST) == 0 && back == bytes;
        const char answer = same ? 1 : 0;
        if (!write_all(answers, &answer, 1))
            break;
    }
    quilrtFree(block);
    quilrtResetDevice(1);
    quilFinalize();
    return rc;
}

// "images" u8 [1, n] -> "logits" u8 [1, n] (plus 1 per byte) on one NPU node, compiled for batch 1.
inline std::string echo_of(int64_t n) {
    models::model_spec s;
    s.npu.push_back({"npu0", {{"images", mf::UINT8, {1, n}}}, {{"logits", mf::UINT8, {1, n}}}, {1}, 0, 1});
    s.inputs = {"images"};
    s.outputs = {"logits"};
    return models::model_file(s);
}

// A block of this process's card memory, freed with the object.
class block {
public:
    explicit block(size_t size) : m_size(size) {
        if (quilrtMalloc(&m_addr, size, QUIL_MEM_MALLOC_HUGE_FIRST) != 0)
            m_addr = nullptr;
    }
    ~block() {
        if (m_addr)
            quilrtFree(m_addr);
    }
    block(const block&) = delete;
    block& operator=(const block&) = delete;
    void* addr() const { return m_addr; }
    u64 phy() const { return static_cast<u64>(reinterpret_cast<uintptr_t>(m_addr)); }
    size_t size() const { return m_size; }
    bool put(const std::vector<uint8_t>& bytes) const {
        return m_addr && quilrtMemcpy(m_addr, bytes.data(), bytes.size(), QUIL_MEMCPY_HOST_TO_DEVICE) == 0;
    }
    std::vector<uint8_t> get(size_t n) const {
        std::vector<uint8_t> out(n);
        if (!m_addr || quilrtMemcpy(out.data(), m_addr, n, QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
            out.clear();
        return out;
    }

private:
    size_t m_size;
    void* m_addr = nullptr;
};

class RunIsolation : public rt_e2e::real_card_suite {
protected:
    void SetUp() override {
        real_card_suite::SetUp();
        if (set_up_ended())
            return;
        // the victim forks before this process opens anything of the card
        isolation_pipe::piped_host h = isolation_pipe::fork_piped(victim_main);
        m_victim = std::move(h.process);
        m_commands = h.to;
        m_answers = h.from;
        ASSERT_TRUE(m_victim);
        ASSERT_TRUE(read_all(m_answers, &m_victim_phy, sizeof m_victim_phy, wait_ms)) << "the victim did not start";
        ASSERT_NE(m_victim_phy, 0u);
        ASSERT_EQ(quilInit(nullptr), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
    }
    void TearDown() override {
        if (m_victim) {
            (void)write_all(m_commands, "q", 1);
            EXPECT_EQ(m_victim->wait(wait_ms), 0) << "the victim's own calls failed";
        }
        if (m_commands >= 0)
            ::close(m_commands);
        if (m_answers >= 0)
            ::close(m_answers);
        if (rt_e2e::real_card_built()) {
            quilrtResetDevice(1);
            quilFinalize();
        }
    }

    // True when the victim's block still holds its bytes, read back by the victim (so its worker
    // serves too).
    bool victim_untouched() {
        char answer = 0;
        return write_all(m_commands, "c", 1) && read_all(m_answers, &answer, 1, wait_ms) && answer == 1;
    }

    std::unique_ptr<quil::emu::testing::child> m_victim;
    int m_commands = -1, m_answers = -1;
    u64 m_victim_phy = 0;
};

}  // namespace run_isolation
