// The worker's record of its memory service's blocks (range checks, the non-cached mapping a run
// may use) and the pins of the ranges jobs use: a release of a block waits for the jobs on it,
// makes a job that runs past its call end, and refuses new jobs on the block meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "worker/impl/card_map.hpp"

namespace {

using quil::worker::check_held;
using quil::worker::job_ranges;
using quil::worker::job_scope;
using quil::worker::own_blocks;

// Waits (bounded only against a hang) until a release of [phy, phy + 16) has begun: a new pin
// there is refused from its start.
void wait_release_begun(uint64_t phy) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (uint64_t probe = job_ranges::pin(phy, 16)) {
        job_ranges::unpin(probe);
        ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the release never began";
        std::this_thread::yield();
    }
}

TEST(OwnBlocks, ANonCachedBlocksOwnMappingServesOnlyRangesInside) {
    static uint8_t space[0x400];  // the two mappings with unmapped room around each
    uint8_t* const plain = space + 0x100;
    uint8_t* const cached = space + 0x300;
    own_blocks::add(0x10000, 0x100, plain, false);
    own_blocks::add(0x20000, 0x100, cached, true);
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
    for (const row& r : rows)
        EXPECT_EQ(own_blocks::mapping(r.phy, r.size), r.expected) << std::hex << r.phy << "+" << r.size;
    EXPECT_TRUE(own_blocks::covers(0x20000, 0x100)) << "a cached block is still this worker's";
    EXPECT_FALSE(own_blocks::covers(0x30000, 0x101));
    EXPECT_EQ(own_blocks::size_of(0x10000), 0x100u);
    EXPECT_EQ(own_blocks::size_of(0x10040), 0u) << "only a block's start";
    // the virtual ranges that overlap an allocation's own mapping, cached or not
    const auto at = [](const uint8_t* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); };
    struct vir_row {
        uint64_t vir, size;
        bool overlaps;
    };
    const vir_row virs[] = {
        {at(plain), 0x100, true},       {at(plain) + 0xff, 1, true}, {at(plain) - 0x10, 0x11, true},
        {at(plain) - 0x10, 0x10, false}, {at(plain) + 0x100, 1, false}, {at(cached) + 0x80, 0x10, true},
    };
    for (const vir_row& r : virs)
        EXPECT_EQ(own_blocks::maps(r.vir, r.size), r.overlaps) << std::hex << r.vir << "+" << r.size;
    for (uint64_t phy : {0x10000u, 0x20000u, 0x30000u})
        own_blocks::forget(phy);
    EXPECT_EQ(own_blocks::mapping(0x10000, 0x10), nullptr);
    EXPECT_FALSE(own_blocks::covers(0x10000, 0x10));
    EXPECT_FALSE(own_blocks::maps(at(plain), 0x100)) << "a freed block's mapping is the host's to unmap";
}

TEST(JobRanges, AReleaseWaitsForTheJobsOnTheBlockAndNoJobStartsOnItMeanwhile) {
    const uint64_t first = job_ranges::pin(0x40000, 0x100), second = job_ranges::pin(0x40800, 0x100);
    const uint64_t beside = job_ranges::pin(0x41000, 0x100);  // the next block
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    std::atomic<bool> released{false};
    std::thread freeing([&] {
        job_ranges::release r(0x40000, 0x1000);
        released = true;
    });
    wait_release_begun(0x40000);
    EXPECT_EQ(job_ranges::pin(0x40ff0, 0x20), 0u) << "a range into the block";
    const uint64_t other = job_ranges::pin(0x41000, 0x10);
    EXPECT_NE(other, 0u) << "the next block is not released";
    job_ranges::unpin(other);
    job_ranges::unpin(first);
    job_ranges::unpin(beside);
    EXPECT_FALSE(released) << "one job still uses the block";
    job_ranges::unpin(second);
    freeing.join();
    EXPECT_TRUE(released);
    const uint64_t after = job_ranges::pin(0x40000, 0x10);
    EXPECT_NE(after, 0u) << "the release has ended";
    job_ranges::unpin(after);
}

// A reference given back of a block that other references keep waits for the jobs on it, and a
// job that starts meanwhile is not refused: the give-back waits for it too.
TEST(JobRanges, AGiveBackOfAKeptBlockRefusesNoJobAndWaitsForEach) {
    std::atomic<bool> asked{false};  // the give-back waits for the running job: it asks it to end
    const uint64_t running = job_ranges::pin(0x48000, 0x10, [&] { asked = true; });
    ASSERT_NE(running, 0u);
    std::atomic<bool> given{false};
    std::thread giving([&] {
        job_ranges::release r(0x48000, 0x1000, false);
        given = true;
    });
    while (!asked)
        std::this_thread::yield();
    const uint64_t beside = job_ranges::pin(0x48100, 0x10);
    EXPECT_NE(beside, 0u) << "a job beside the give-back";
    job_ranges::unpin(running);
    EXPECT_FALSE(given) << "the job that started meanwhile still uses the block";
    job_ranges::unpin(beside);
    giving.join();
    EXPECT_TRUE(given);
}

TEST(JobRanges, TwoReleasesOfOneBlockInUseBothEnd) {
    const uint64_t job = job_ranges::pin(0x50000, 0x10);
    ASSERT_NE(job, 0u);
    std::thread a([] { job_ranges::release r(0x50000, 0x100); }), b([] { job_ranges::release r(0x50000, 0x100); });
    wait_release_begun(0x50000);
    job_ranges::unpin(job);
    a.join();
    b.join();
}

// A job that runs past the call that started it (a started channel transfer) is made to end by
// the release, through its pin's finisher.
TEST(JobRanges, AReleaseEndsAJobThatRunsPastItsCall) {
    std::atomic<uint64_t> token{0};
    std::atomic<int> finished{0};
    token = job_ranges::pin(0x60000, 0x100, [&] {
        ++finished;
        job_ranges::unpin(token.exchange(0));
    });
    ASSERT_NE(token.load(), 0u);
    { job_ranges::release r(0x60000, 0x100); }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(token.load(), 0u);
}

// The one check pins what it passes in a job scope until the scope ends, and refuses a range of a
// block being released.
TEST(JobRanges, ACheckInAJobScopeKeepsTheRangeUntilTheScopeEnds) {
    static uint8_t mem[0x1000];
    own_blocks::add(0x70000, sizeof mem, mem, false);
    std::future<void> freeing;
    {
        job_scope job;
        ASSERT_EQ(check_held("test", "scope", "range", 0x70100, 0x100, -7), 0);
        freeing = std::async(std::launch::async, [] { job_ranges::release r(0x70000, 0x1000); });
        wait_release_begun(0x70000);
        EXPECT_EQ(check_held("test", "scope", "range", 0x70200, 0x10, -7), -7) << "a block being released";
        EXPECT_EQ(freeing.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the release waits for the scope";
    }
    freeing.get();
    own_blocks::forget(0x70000);
    // outside a scope nothing is pinned, and an unheld range is refused
    EXPECT_EQ(check_held("test", "scope", "range", 0x70000, 0x10, -7), -7);
}

}  // namespace
