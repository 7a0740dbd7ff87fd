// The worker's record of its memory service's blocks: range checks, the pins an engine run holds
// on a block's own mapping, and a free that waits for them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "worker/impl/card_map.hpp"

namespace {

using quil::worker::own_blocks;

TEST(OwnBlocks, PinsHandOutANonCachedBlocksOwnMappingOnlyForRangesInside) {
    static uint8_t plain[0x100], cached[0x100];
    own_blocks::add(0x10000, sizeof plain, plain, false);
    own_blocks::add(0x20000, sizeof cached, cached, true);
    own_blocks::add(0x30000, 0x100);  // recorded without a mapping
    struct row {
        uint64_t phy, size;
        void* expected;
    };
    const row rows[] = {
        {0x10000, 0x100, plain},      {0x10040, 0x10, plain + 0x40}, {0x100f0, 0x10, plain + 0xf0},
        {0x100f8, 0x10, nullptr},     {0x0fff0, 0x20, nullptr},      {0x10100, 0x1, nullptr},
        {0x20000, 0x10, nullptr},  // cached: the run maps it itself
        {0x30000, 0x10, nullptr},
    };
    for (const row& r : rows) {
        uint64_t start = 0;
        void* got = own_blocks::pin(r.phy, r.size, start);
        EXPECT_EQ(got, r.expected) << std::hex << r.phy << "+" << r.size;
        if (got != nullptr) {
            EXPECT_EQ(start, 0x10000u);
            own_blocks::unpin(start);
        }
    }
    EXPECT_TRUE(own_blocks::covers(0x20000, 0x100)) << "a cached block is still this worker's";
    EXPECT_FALSE(own_blocks::covers(0x30000, 0x101));
    for (uint64_t phy : {0x10000u, 0x20000u, 0x30000u})
        own_blocks::forget(phy);
    uint64_t start = 0;
    EXPECT_EQ(own_blocks::pin(0x10000, 0x10, start), nullptr);
    EXPECT_FALSE(own_blocks::covers(0x10000, 0x10));
}

TEST(OwnBlocks, AFreeWaitsForTheRunsHoldingTheBlockAndNoRunPinsItMeanwhile) {
    static uint8_t mem[0x1000];
    own_blocks::add(0x40000, sizeof mem, mem, false);
    uint64_t first = 0, second = 0;
    ASSERT_NE(own_blocks::pin(0x40000, 0x100, first), nullptr);
    ASSERT_NE(own_blocks::pin(0x40800, 0x100, second), nullptr);
    std::atomic<bool> forgotten{false};
    std::thread freeing([&] {
        own_blocks::forget(0x40000);
        forgotten = true;
    });
    // the forget has begun once a new pin is refused
    uint64_t start = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (own_blocks::pin(0x40000, 0x10, start) != nullptr) {
        own_blocks::unpin(start);
        ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the forget never began";
        std::this_thread::yield();
    }
    EXPECT_TRUE(own_blocks::covers(0x40000, 0x100)) << "still recorded while runs hold it";
    own_blocks::unpin(first);
    EXPECT_FALSE(forgotten) << "one run still holds the block";
    own_blocks::unpin(second);
    freeing.join();
    EXPECT_TRUE(forgotten);
    EXPECT_FALSE(own_blocks::covers(0x40000, 0x100));
}

TEST(OwnBlocks, TwoFreesOfOneHeldBlockBothEnd) {
    static uint8_t mem[0x100];
    own_blocks::add(0x50000, sizeof mem, mem, false);
    uint64_t start = 0;
    ASSERT_NE(own_blocks::pin(0x50000, 0x10, start), nullptr);
    std::thread a([] { own_blocks::forget(0x50000); }), b([] { own_blocks::forget(0x50000); });
    uint64_t probe = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (own_blocks::pin(0x50000, 0x10, probe) != nullptr) {
        own_blocks::unpin(probe);
        ASSERT_LT(std::chrono::steady_clock::now(), bound);
        std::this_thread::yield();
    }
    own_blocks::unpin(start);
    a.join();
    b.join();
    EXPECT_FALSE(own_blocks::covers(0x50000, 0x10));
}

}  // namespace
