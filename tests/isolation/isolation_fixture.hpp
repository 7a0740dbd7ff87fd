#pragma once

// Two host processes sharing two emulated cards: the test process plays the attacker, a forked
// victim process holds a 4 KiB block with a known pattern on each card and checks it on request.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card_side.hpp"
#include "dma_buffer.hpp"
#include "e2e.hpp"
#include "emu_fixture.hpp"
#include "pipe_io.hpp"
#include "quil_rt_api.h"

namespace isolation {

constexpr size_t block = 4096;
constexpr int cards = 2;

using rt_e2e::pattern;

inline void use_card(s32 card) {
    quilrtContext c = nullptr;
    quilrtGetDefaultContext(&c, card);
    quilrtSetCurrentContext(c);
}

using isolation_pipe::read_all;
using isolation_pipe::write_all;

// The victim process: a block per card filled with pattern(block, card) and a host physical block
// from "/dev/zv_mmb_dev" filled with pattern(block, host_seed); on 'c' it reads every block back
// and answers 0 when all are intact.
class victim {
public:
    // Forks the victim; call before this process opens a card.
    static std::unique_ptr<victim> start() {
        isolation_pipe::piped_host h = isolation_pipe::fork_piped(serve);
        if (!h.process)
            return nullptr;
        auto v = std::unique_ptr<victim>(new victim());
        v->m_child = std::move(h.process);
        v->m_to = h.to;
        v->m_from = h.from;
        if (!read_all(v->m_from, v->m_blocks, sizeof v->m_blocks) ||
            !read_all(v->m_from, &v->m_host_phy, sizeof v->m_host_phy))
            return nullptr;
        return v;
    }
    ~victim() {
        const char quit = 'q';
        write_all(m_to, &quit, 1);
        if (m_child)
            m_child->wait(20000);
        ::close(m_to);
        ::close(m_from);
    }

    // The card address of the victim's block on `card` (1 or 2).
    uint64_t block_of(int card) const { return m_blocks[card - 1]; }
    void* at(int card, uint64_t offset = 0) const {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(block_of(card) + offset));
    }
    // The host physical address of the victim's host block.
    uint64_t host_phy() const { return m_host_phy; }
    // True when every block still holds its pattern (read back by the victim itself).
    bool intact() const {
        const char check = 'c';
        char answer = 1;
        return write_all(m_to, &check, 1) && read_all(m_from, &answer, 1) && answer == 0;
    }

private:
    static constexpr uint32_t host_seed = 77;

    victim() = default;

    static int serve(int in, int out) {
        if (quilInit(nullptr) != 0)
            return 10;
        uint64_t blocks[cards] = {};
        for (int card = 1; card <= cards; ++card) {
            if (quilrtSetDevice(card) != 0)
                return 14;
            use_card(card);
            void* addr = nullptr;
            const auto data = pattern(block, static_cast<uint32_t>(card));
            if (quilrtMalloc(&addr, block, QUIL_MEM_MALLOC_HUGE_FIRST) != 0 ||
                quilrtMemcpy(addr, data.data(), block, QUIL_MEMCPY_HOST_TO_DEVICE) != 0)
                return 11;
            blocks[card - 1] = reinterpret_cast<uintptr_t>(addr);
        }
        dma_buffer host;
        if (!host.alloc(block))
            return 15;
        auto* host_bytes = static_cast<uint8_t*>(host.get().blks[0].vir);
        const auto host_data = pattern(block, host_seed);
        std::memcpy(host_bytes, host_data.data(), block);
        const uint64_t host_phy = host.get().blks[0].phy;
        if (!write_all(out, blocks, sizeof blocks) || !write_all(out, &host_phy, sizeof host_phy))
            return 12;
        for (char cmd = 0; read_all(in, &cmd, 1) && cmd != 'q';) {
            char bad = 0;
            for (int card = 1; card <= cards; ++card) {
                use_card(card);
                std::vector<uint8_t> back(block, 0);
                if (quilrtMemcpy(back.data(), reinterpret_cast<void*>(blocks[card - 1]), block,
                                 QUIL_MEMCPY_DEVICE_TO_HOST) != 0 ||
                    back != pattern(block, static_cast<uint32_t>(card)))
                    bad = 1;
            }
            if (std::memcmp(host_bytes, host_data.data(), block) != 0)
                bad = 1;
            if (!write_all(out, &bad, 1))
                return 13;
        }
        quilFinalize();
        return 0;
    }

    std::unique_ptr<quil::emu::testing::child> m_child;
    int m_to = -1, m_from = -1;
    uint64_t m_blocks[cards] = {};
    uint64_t m_host_phy = 0;
};

// A platform of two cards running their own daemon and worker, and the victim on it.
class IsolationE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);  // a victim gone fails the checks, it does not end the test
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(cards, false), &error);
        ASSERT_TRUE(s_platform) << error;
        s_victim = victim::start();
        ASSERT_TRUE(s_victim) << "victim did not start";
    }
    static void TearDownTestSuite() {
        s_victim.reset();
        s_platform.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_platform && s_victim);
        ASSERT_EQ(quilInit(nullptr), 0);
        for (int card = 1; card <= cards; ++card)
            ASSERT_EQ(quilrtSetDevice(card), 0);
    }
    void TearDown() override { quilFinalize(); }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    static inline std::unique_ptr<victim> s_victim;
};

}  // namespace isolation
