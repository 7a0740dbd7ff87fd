// Case07 to Case09 of quil_ut_rt_memory: every copy timed on its own, 100 a measurement; the
// average in microseconds and, for the copies to or from the card, the rate. Informative only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>

#include "dma_buffer.hpp"
#include "elapser.hpp"

namespace latency {

// Timed copies per measurement: 100, or QUIL_UT_LATENCY_COPIES (1 to 100) where a loaded test
// machine would take too long over the full count.
inline int copies() {
    // The static is initialized once, on the first call, so the environment is read a single time
    // and every measurement uses the same count. Changing the variable later in the process has no
    // effect.
    static const int count = [] {
        const char* text = std::getenv("QUIL_UT_LATENCY_COPIES");
        // Parsing takes the leading decimal digits: "20x" gives 20, while text without a number
        // gives 0 and is turned down by the next line.
        const long v = text != nullptr ? std::strtol(text, nullptr, 10) : 100;
        // Values out of range fall back to 100 and are not clamped to the nearest limit, so "0"
        // and "250" both give 100. The result is thus at least 1, which measure needs for its
        // division.
        return v >= 1 && v <= 100 ? static_cast<int>(v) : 100;
    }();
    return count;
}
constexpr uint64_t k_video_sizes[] = {345600, 777600, 3110400, 12441600};

// The sizes of Case07 and Case08: four video frames, then 1 to 8 MiB.
inline std::vector<uint64_t> host_card_sizes() {
    // The list has twelve entries and is not sorted: the last frame size, 12441600, is followed by
    // 1048576.
    std::vector<uint64_t> sizes(std::begin(k_video_sizes), std::end(k_video_sizes));
    for (uint64_t k = 1; k <= 8; ++k) sizes.push_back(k * 1048576);
    return sizes;
}

// The average of the timed runs of `copy`, in microseconds.
inline double measure(quil::elapser& stopwatch, const std::function<void()>& copy) {
    uint64_t sum = 0;
    const int count = copies();
    for (int i = 0; i < count; ++i) {
        // The stopwatch restarts for every copy, so the loop and the summing stay outside the
        // measured time.
        stopwatch.start();
        copy();
        sum += stopwatch.cost(quil::elapser::UNIT::microseconds);
    }
    // The sum is kept in whole microseconds and divided as a double, so the fraction survives:
    // three runs of 10, 11 and 11 give 10.67 when printed.
    return static_cast<double>(sum) / static_cast<double>(count);
}

inline void print(const char* label, uint64_t size, double average, bool rate) {
    // The size is shown in decimal and then in hex, so 1048576 is followed by 100000. The hex mode
    // sticks to the stream and has to be undone with std::dec, whereas std::setw holds for one
    // value only.
    std::cout << label << std::setw(10) << size << std::setw(10) << std::hex << size << std::dec << std::fixed
              << std::setprecision(2) << std::setw(10) << average << " us ";
    // The rate turns microseconds into seconds and counts 1048576 bytes as one MB: 1048576 bytes
    // in 500 us give 2000.00 MB/s.
    if (rate)
        std::cout << std::setw(10) << static_cast<double>(size) / (average / 1000000.0) / 1048576.0 << " MB/s";
    std::cout << std::endl;
}

}  // namespace latency

TEST_F(quilrtDeviceTest, Case07_quilrtMemcpyFromHostToDeviceLatency) {
    quil::elapser stopwatch;
    dma_buffer allocator;
    dma_mem cma_mem{};
    // This is asked once before the loop, so all sizes take the same branch. Without free CMA,
    // each round measures only the copy from host malloc memory.
    const bool cma = dma_buffer::get_cma_free_size() != 0;
    if (!cma) std::cout << "CMA free size is 0, skip QUIL_MEMCPY_HOST_PHY_TO_DEVICE cases" << std::endl;
    for (uint64_t size : latency::host_card_sizes()) {
        void* hostMem = nullptr;
        void* devMem = nullptr;
        // A failed ASSERT returns from the case at once, and this guard then releases what the
        // round still holds. It captures by reference, so it sees the current pointers and skips
        // those already set to null.
        scope_guard release([&] {
            if (devMem != nullptr) quilrtFree(devMem);
            if (hostMem != nullptr) quilrtFreeHost(hostMem);
            allocator.free();
        });
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem, size, policy));
        // The lambda uses EXPECT because a fatal check inside it would return from the lambda
        // only, not from the case. The check itself falls within the measured time.
        double average = latency::measure(stopwatch, [&] {
            EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(devMem, hostMem, size, QUIL_MEMCPY_HOST_TO_DEVICE));
        });
        latency::print("host malloc  -> device cmm       size: ", size, average, true);
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem));
        // The pointer is set to null because the guard runs at the end of the round as well, and
        // would free it again; the variable is also reused below.
        devMem = nullptr;
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;
        if (!cma) continue;

        ASSERT_EQ(true, allocator.alloc(size));
        // The descriptor is copied and has to be fetched again after each alloc, since the
        // addresses of the previous buffer are no longer valid once it is freed.
        cma_mem = allocator.get();
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem, size, policy));
        average = latency::measure(stopwatch, [&] {
            // The source is a physical address carried in a pointer type. It must not be
            // dereferenced on the host; the copy kind tells the runtime how to read it.
            EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(devMem, reinterpret_cast<void*>(cma_mem.blks[0].phy), size,
                                              QUIL_MEMCPY_HOST_PHY_TO_DEVICE));
        });
        latency::print("host cma phy -> device cmm       size: ", size, average, true);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem));
        devMem = nullptr;

        ASSERT_EQ(true, allocator.alloc(size));
        cma_mem = allocator.get();
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        // This copy is done by the CPU through the buffer's virtual address. The card takes no
        // part, so no rate is printed.
        average = latency::measure(stopwatch, [&] { std::memcpy(cma_mem.blks[0].vir, hostMem, size); });
        latency::print("host malloc  -> host   cma       size: ", size, average, false);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;

        ASSERT_EQ(true, allocator.alloc(size, true));
        cma_mem = allocator.get();
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        // The flush belongs to the timed work: the figure is the cost of the copy plus that of
        // writing the cache back. The cast to 32 bits loses nothing, as the largest size is
        // 12441600.
        average = latency::measure(stopwatch, [&] {
            std::memcpy(cma_mem.blks[0].vir, hostMem, size);
            cma_mem.ops.flush(cma_mem.blks[0].phy, cma_mem.blks[0].vir, static_cast<uint32_t>(size));
        });
        latency::print("host malloc  -> host   cma cache size: ", size, average, false);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;

        ASSERT_EQ(true, allocator.alloc(size, true, true));
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        // Here the descriptor is read inside the lambda and the flush goes through the allocator,
        // so both count towards the time.
        average = latency::measure(stopwatch, [&] {
            const dma_mem_block& first = allocator.get().blks[0];
            std::memcpy(first.vir, hostMem, size);
            allocator.flush(first.phy, first.vir, static_cast<uint32_t>(size));
        });
        latency::print("host malloc  -> host   sg  cache size: ", size, average, false);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;
    }
}

TEST_F(quilrtDeviceTest, Case08_quilrtMemcpyFromDeviceToHostLatency) {
    quil::elapser stopwatch;
    dma_buffer allocator;
    dma_mem cma_mem{};
    const bool cma = dma_buffer::get_cma_free_size() != 0;
    if (!cma) std::cout << "CMA free size is 0, skip QUIL_MEMCPY_DEVICE_TO_HOST_PHY cases" << std::endl;
    for (uint64_t size : latency::host_card_sizes()) {
        void* hostMem = nullptr;
        void* devMem = nullptr;
        scope_guard release([&] {
            if (devMem != nullptr) quilrtFree(devMem);
            if (hostMem != nullptr) quilrtFreeHost(hostMem);
            allocator.free();
        });
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem, size, policy));
        // The card buffer is not filled beforehand, because only the time matters and the copied
        // content is never compared.
        double average = latency::measure(stopwatch, [&] {
            EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(hostMem, devMem, size, QUIL_MEMCPY_DEVICE_TO_HOST));
        });
        latency::print("device cmm      -> host malloc size: ", size, average, true);
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem));
        devMem = nullptr;
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;
        // The guard still runs on continue. Both pointers are null by then, so only its allocator
        // call is left to do.
        if (!cma) continue;

        ASSERT_EQ(true, allocator.alloc(size));
        cma_mem = allocator.get();
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem, size, policy));
        average = latency::measure(stopwatch, [&] {
            // The roles are reversed from Case07: the physical address is now the destination, and
            // the copy kind changes with it.
            EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(reinterpret_cast<void*>(cma_mem.blks[0].phy), devMem, size,
                                              QUIL_MEMCPY_DEVICE_TO_HOST_PHY));
        });
        latency::print("device cmm      -> host cma    size: ", size, average, true);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem));
        devMem = nullptr;

        ASSERT_EQ(true, allocator.alloc(size));
        cma_mem = allocator.get();
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        // The CPU reads through the virtual address of the same kind of buffer that the copy above
        // addressed physically.
        average = latency::measure(stopwatch, [&] { std::memcpy(hostMem, cma_mem.blks[0].vir, size); });
        latency::print("host cma        -> host malloc size: ", size, average, false);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;

        ASSERT_EQ(true, allocator.alloc(size, true));
        cma_mem = allocator.get();
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        // Nothing is flushed in this direction, since the CPU only reads the buffer; the time is
        // that of the memcpy alone.
        average = latency::measure(stopwatch, [&] { std::memcpy(hostMem, cma_mem.blks[0].vir, size); });
        latency::print("host cma cached -> host malloc size: ", size, average, false);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;

        ASSERT_EQ(true, allocator.alloc(size, true, true));
        ASSERT_EQ(QUIL_SUCC, quilrtMallocHost(&hostMem, size));
        average = latency::measure(stopwatch, [&] { std::memcpy(hostMem, allocator.get().blks[0].vir, size); });
        latency::print("host sg  cached -> host malloc size: ", size, average, false);
        allocator.free();
        EXPECT_EQ(QUIL_SUCC, quilrtFreeHost(hostMem));
        hostMem = nullptr;
    }
}

TEST_F(quilrtDeviceTest, Case09_quilrtMemcpyFromDeviceToDeviceLatency) {
    quil::elapser stopwatch;
    // Eight rounds run from 1 to 8 MiB; the video frame sizes of the other two cases are not used
    // here.
    for (uint64_t size = 1048576; size <= 8 * 1048576; size += 1048576) {
        // The array is declared inside the loop, so each round starts with two null pointers and
        // the guard frees only what that round allocated.
        void* devMem[2] = {nullptr, nullptr};
        scope_guard release([&] {
            for (void* p : devMem)
                if (p != nullptr) quilrtFree(p);
        });
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem[0], size, policy));
        ASSERT_EQ(QUIL_SUCC, quilrtMalloc(&devMem[1], size, policy));
        const double average = latency::measure(stopwatch, [&] {
            EXPECT_EQ(QUIL_SUCC, quilrtMemcpy(devMem[1], devMem[0], size, QUIL_MEMCPY_DEVICE_TO_DEVICE));
        });
        // The rate is turned off, so only the size and the average time appear.
        latency::print("size: ", size, average, false);
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem[0]));
        devMem[0] = nullptr;
        EXPECT_EQ(QUIL_SUCC, quilrtFree(devMem[1]));
        devMem[1] = nullptr;
    }
}
