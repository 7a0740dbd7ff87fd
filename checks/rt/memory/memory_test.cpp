// quil_ut_rt_memory: the runtime's memory API on a card: allocation, fill, copies in every
// direction (host physical addresses included), comparison on the card, cache invalidation, and
// the copy latency and bandwidth per size. The cases run in this order.
#include <cstring>
#include <iomanip>
#include <iostream>
#include <random>

#include "common/device_test.hpp"
#include "dma_buffer.hpp"
#include "elapser.hpp"
#include "quil_rt_api.h"

using quil::checks::scope_guard;

// This one definition also serves the cases of latency_cases.hpp, which is included into this
// source file.
quil::randomizer quilrtDeviceTest::m_random;

namespace {

// The included latency cases use this name too, so the include has to stay below this namespace.
constexpr quilrtMemMallocPolicy policy = QUIL_MEM_MALLOC_NORMAL_ONLY;
constexpr uint64_t k_mib = 1048576;

void print_size(uint64_t size) {
    std::cout << "size: " << std::setw(8) << size << "(0x" << std::hex << size << ")" << std::dec << ": " << std::endl;
}

// Frees what a case still holds when it ends early; the case sets each pointer to null once it
// released it itself.
struct held {
    void* devMem[2] = {nullptr, nullptr};
    void* hostMem[2] = {nullptr, nullptr};
    // A failed ASSERT is a plain return, so the destructor runs on that path as well. Card and
    // host memory are released by different calls, hence the two arrays.
    ~held() {
        for (void* p : devMem)
            if (p != nullptr) quilrtFree(p);
        for (void* p : hostMem)
            if (p != nullptr) quilrtFreeHost(p);
    }
};

// The offset generator of the random-size cases.
std::minstd_rand offset_generator() {
    std::random_device device("default");
    // The seed differs from run to run, so the sizes do too; the size printed by copy_sequence is
    // what identifies a failing one.
    return std::minstd_rand(device());
}

// Sequence R (cached: sequence C) for one size.
void copy_sequence(quil::randomizer& random, uint64_t size, bool cached) {
    print_size(size);
    held h;
    // These point into the holder's own arrays, so setting an entry to null below is seen by its
    // destructor.
    void** hostMem = h.hostMem;
    void** devMem = h.devMem;
    ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem[0], size));
    random.randomize(static_cast<uint8_t*>(hostMem[0]), size);
    if (cached) {
        ASSERT_EQ(QUIL_SUCC, quilrtMallocCached(&devMem[0], size, policy));
    } else {
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem[0], size, policy));
    }
    // Clearing the target first keeps data left from an earlier allocation from passing for a
    // successful copy.
    EXPECT_EQ(QUIL_SUCC, quilrtMemset(devMem[0], 0, size));
    // In the cached sequence every write to card memory, whether fill or copy, is followed by an
    // invalidate of the same range. A new write step needs the same, so that later reads do not
    // meet stale cache lines.
    if (cached) {
        EXPECT_EQ(QUIL_SUCC, quilrtMemInvalidate(devMem[0], size));
    }
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(devMem[0], hostMem[0], size, QUIL_MEMCPY_HOST_TO_DEVICE));
    if (cached) {
        EXPECT_EQ(QUIL_SUCC, quilrtMemInvalidate(devMem[0], size));
    }
    ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem[1], size));
    // The receiving buffer is zeroed, so a match with the random source has to come from the
    // copies.
    std::memset(hostMem[1], 0, size);
    if (cached) {
        ASSERT_EQ(QUIL_SUCC, quilrtMallocCached(&devMem[1], size, policy));
    } else {
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem[1], size, policy));
    }
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(devMem[1], devMem[0], size, QUIL_MEMCPY_DEVICE_TO_DEVICE));
    if (cached) {
        EXPECT_EQ(QUIL_SUCC, quilrtMemInvalidate(devMem[1], size));
    }
    EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(hostMem[1], devMem[1], size, QUIL_MEMCPY_DEVICE_TO_HOST));
    EXPECT_EQ(0, ::memcmp(hostMem[0], hostMem[1], size));
    EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem[0]));
    devMem[0] = nullptr;
    EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem[1]));
    devMem[1] = nullptr;
    EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem[0]));
    hostMem[0] = nullptr;
    EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem[1]));
    hostMem[1] = nullptr;
}

void allocate_sizes(bool cached) {
    // The steps of 64 KiB up to 8 MiB make 128 sizes. Each block is freed before the next is
    // allocated, so one is held at a time.
    for (uint64_t size = 65536; size <= 8388608; size += 65536) {
        print_size(size);
        held h;
        // A reference to the holder's slot lets the allocation call write directly into the
        // pointer that the destructor looks at.
        void*& devMem = h.devMem[0];
        if (cached) {
            ASSERT_EQ(QUIL_SUCC, quilrtMallocCached(&devMem, size, policy));
        } else {
            ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem, size, policy));
        }
        ASSERT_NE(nullptr, devMem);
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem));
        devMem = nullptr;
    }
}

void random_sizes(quil::randomizer& random, bool cached) {
    std::minstd_rand gen = offset_generator();
    std::uniform_int_distribution<int32_t> offset(1, 1024);
    uint64_t size = 0;
    // The condition tests the size of the round before. With k at 7 the size is at most 7341056,
    // still below the limit, so k at 8 runs too; it gives at least 8388609 and ends the loop after
    // eight rounds.
    for (uint64_t k = 1; size < 8388608; ++k) {
        // The offset of 1 to 1024 bytes means that no size is a whole number of MiB, in contrast
        // to Case03 and Case04.
        size = k * k_mib + static_cast<uint64_t>(offset(gen));
        copy_sequence(random, size, cached);
        // A fatal check inside copy_sequence leaves only that function, so the loop has to look
        // for the failure itself to stop.
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

TEST_F(quilrtDeviceTest, Case01_quilrtMalloc) {
    allocate_sizes(false);
}

TEST_F(quilrtDeviceTest, Case02_quilrtMallocCached) {
    allocate_sizes(true);
}

TEST_F(quilrtDeviceTest, Case03_quilrtMemcpy) {
    // The failure test is part of the loop condition for the same reason: without it the remaining
    // sizes would run after a fatal error.
    for (uint64_t size = k_mib; size <= 8 * k_mib && !HasFatalFailure(); size += k_mib) copy_sequence(m_random, size, false);
}

TEST_F(quilrtDeviceTest, Case04_quilrtMemcpyCached) {
    for (uint64_t size = k_mib; size <= 8 * k_mib && !HasFatalFailure(); size += k_mib) copy_sequence(m_random, size, true);
}

TEST_F(quilrtDeviceTest, Case05_quilrtMemcmp) {
    held h;
    void** devMem = h.devMem;
    const uint64_t size = k_mib;
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem[0], size, policy));
    ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem[1], size, policy));
    EXPECT_EQ(QUIL_SUCC, quilrtMemset(devMem[0], 0xAA, size));
    EXPECT_EQ(QUIL_SUCC, quilrtMemset(devMem[1], 0xBB, size));
    // The difference is tested first, which shows that the comparison does not simply report
    // success for any input. Refilling the second buffer with 0xAA then has to turn the result
    // around.
    EXPECT_NE(QUIL_SUCC, quilrtMemcmp(devMem[0], devMem[1], size));
    EXPECT_EQ(QUIL_SUCC, quilrtMemset(devMem[1], 0xAA, size));
    EXPECT_EQ(QUIL_SUCC, quilrtMemcmp(devMem[0], devMem[1], size));
    EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem[0]));
    devMem[0] = nullptr;
    EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem[1]));
    devMem[1] = nullptr;
}

TEST_F(quilrtDeviceTest, Case06_quilrtMemcpyFromHostPhyToDevice) {
    const unsigned long cma_free = dma_buffer::get_cma_free_size();
    if (cma_free == 0) {
        // The skip leaves the case before anything is allocated, so a machine without CMA reports
        // a skipped case instead of a failed one.
        GTEST_SKIP() << "no free CMA, make sure CONFIG_CMA is not configured, check dmesg | cma or /proc/meminfo";
    }
    if (cma_free < 8192) {
        GTEST_SKIP() << "CMA free size is less than 8MB, skip case, check /proc/meminfo";
    }
    for (uint64_t size = k_mib; size <= 8 * k_mib; size += k_mib) {
        print_size(size);
        // The allocators are declared before the holder, so on an early exit the card memory is
        // freed first and the host buffers after it.
        dma_buffer allocator1;
        dma_buffer allocator2;
        ASSERT_EQ(true, allocator1.alloc(size));
        ASSERT_EQ(true, allocator2.alloc(size));
        const dma_mem& host_mem1 = allocator1.get();
        const dma_mem& host_mem2 = allocator2.get();
        // Both buffers get their own random content, so they are equal at the end only if the way
        // to the card and back overwrote the second one.
        m_random.randomize(static_cast<uint8_t*>(host_mem1.blks[0].vir), size);
        m_random.randomize(static_cast<uint8_t*>(host_mem2.blks[0].vir), size);
        held h;
        void*& dev_mem = h.devMem[0];
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&dev_mem, size, policy));
        EXPECT_EQ(QUIL_SUCC, quilrtMemset(dev_mem, 0, size));
        // The copies use the physical addresses, while the fill and the comparison reach the same
        // buffers through their virtual ones.
        EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(dev_mem, reinterpret_cast<void*>(host_mem1.blks[0].phy), size,
                                          QUIL_MEMCPY_HOST_PHY_TO_DEVICE));
        EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(reinterpret_cast<void*>(host_mem2.blks[0].phy), dev_mem, size,
                                          QUIL_MEMCPY_DEVICE_TO_HOST_PHY));
        EXPECT_EQ(0, ::memcmp(host_mem1.blks[0].vir, host_mem2.blks[0].vir, size));
        EXPECT_EQ(QUIL_SUCC, quilrtFree(dev_mem));
        dev_mem = nullptr;
        allocator1.free();
        allocator2.free();
    }
}

// Case07 to Case09 time the copies; they register here, between Case06 and Case10.
#include "latency_cases.hpp"

TEST_F(quilrtDeviceTest, Case10_quilrtMemcpyRandom) {
    // The generator passed here fills the buffers; the size offsets come from a separate one
    // created inside random_sizes.
    random_sizes(m_random, false);
}

TEST_F(quilrtDeviceTest, Case11_quilrtMemcpyCachedRandom) {
    random_sizes(m_random, true);
}
