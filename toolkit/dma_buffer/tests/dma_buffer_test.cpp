// dma_buffer on the host side of a private emulated platform.
#include "dma_buffer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emu_fixture.hpp"
#include "quil_dev.h"
#include "zv_mmb_dev.h"

namespace {

using quil::emu::testing::platform;

constexpr const char* mmb = "/dev/zv_mmb_dev";

// A field "name=value" of a driver's statistics line.
long stat(const std::string& stats, const std::string& name) {
    size_t pos = stats.find(name + "=");
    if (pos == std::string::npos) return -1;
    return std::strtol(stats.c_str() + pos + name.size() + 1, nullptr, 10);
}

class DmaBufferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = platform::start(1, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() {
        if (s_platform) {
            EXPECT_TRUE(s_platform->stop());
        }
        s_platform.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        s_platform->node_control(0, mmb, "reset");
    }
    void TearDown() override {
        // Every buffer of a case is gone: its descriptor was closed and its memory released.
        std::string stats = settled_stats(
            [](const std::string& t) { return stat(t, "files") == 0 && stat(t, "free") == stat(t, "total"); });
        EXPECT_EQ(stat(stats, "files"), 0) << stats;
        EXPECT_EQ(stat(stats, "free"), stat(stats, "total")) << stats;
    }
    static std::string host_stats() { return s_platform->node_control(0, mmb, ""); }
    // The driver's statistics once `settled` holds for them, or the last ones after a bound that
    // ends a hung case: a closed descriptor reaches the driver after close returns.
    template <typename P>
    static std::string settled_stats(P settled) {
        std::string stats = host_stats();
        for (int i = 0; i < 3000 && !settled(stats); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stats = host_stats();
        }
        return stats;
    }
    static long long open_files(long long want) {
        return stat(settled_stats([want](const std::string& t) { return stat(t, "files") == want; }), "files");
    }
    static void fault(const std::string& key, const std::string& value) {
        ASSERT_EQ(s_platform->node_control(0, mmb, key, value), "ok");
    }
    // Bytes of the host's physical memory.
    static std::vector<uint8_t> physical(uint64_t phy, size_t size) {
        std::vector<uint8_t> bytes(size);
        int fd = ::open((s_platform->dir() + "/host/mem").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(phy)), static_cast<ssize_t>(size));
        ::close(fd);
        return bytes;
    }

    static std::unique_ptr<platform> s_platform;
};
std::unique_ptr<platform> DmaBufferTest::s_platform;

TEST_F(DmaBufferTest, CachedContiguousIsFilledFlushedAndBackedByPhysicalMemory) {
    long flushes = stat(host_stats(), "flush");
    dma_buffer buf;
    ASSERT_TRUE(buf.alloc(0x400000, true));
    const dma_mem& mem = buf.get();
    EXPECT_FALSE(mem.scattered);
    EXPECT_TRUE(mem.cached);
    EXPECT_EQ(mem.total_size, 0x400000u);
    ASSERT_EQ(mem.blk_cnt, 1u);
    EXPECT_NE(mem.blks[0].phy, 0u);
    EXPECT_EQ(mem.blks[0].size, 0x400000u);
    auto* bytes = static_cast<uint8_t*>(mem.blks[0].vir);
    ASSERT_NE(bytes, nullptr);
    for (size_t i = 0; i < mem.total_size; i += 4093) ASSERT_EQ(bytes[i], 0xCC) << i;
    EXPECT_EQ(bytes[mem.total_size - 1], 0xCC);
    EXPECT_EQ(stat(host_stats(), "flush"), flushes + 1);  // the fill was flushed

    // What the process writes is in physical memory at the block's address.
    for (size_t i = 0; i < 8192; ++i) bytes[0x1000 + i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(mem.ops.flush);
    EXPECT_TRUE(mem.ops.flush(mem.blks[0].phy + 0x1000, bytes + 0x1000, 8192));
    EXPECT_TRUE(mem.ops.invalidate(mem.blks[0].phy, bytes, mem.total_size));
    std::string stats = host_stats();
    EXPECT_EQ(stat(stats, "flush"), flushes + 2);
    EXPECT_EQ(stat(stats, "invalidate"), 1);
    std::vector<uint8_t> phys = physical(mem.blks[0].phy + 0x1000, 8192);
    for (size_t i = 0; i < phys.size(); ++i) ASSERT_EQ(phys[i], static_cast<uint8_t>(i * 7)) << i;

    // A copy of the description acts on the same buffer; a range outside it is refused.
    dma_mem copy = buf.get();
    EXPECT_TRUE(copy.ops.flush(copy.blks[0].phy, copy.blks[0].vir, 64));
    EXPECT_FALSE(copy.ops.flush(copy.blks[0].phy, copy.blks[0].vir, 0x400001));
    EXPECT_FALSE(copy.ops.invalidate(copy.blks[0].phy + 0x400000, copy.blks[0].vir, 16));
}

TEST_F(DmaBufferTest, UncachedContiguousHasNoOperationsAndNoFill) {
    dma_buffer buf;
    ASSERT_TRUE(buf.alloc(0x10000));
    const dma_mem& mem = buf.get();
    EXPECT_FALSE(mem.cached);
    EXPECT_FALSE(mem.scattered);
    EXPECT_EQ(mem.blk_cnt, 1u);
    EXPECT_FALSE(mem.ops.flush);
    EXPECT_FALSE(mem.ops.invalidate);
    const auto* bytes = static_cast<const uint8_t*>(mem.blks[0].vir);
    for (size_t i = 0; i < mem.total_size; ++i) ASSERT_NE(bytes[i], 0xCC) << i;
}

TEST_F(DmaBufferTest, ScatterGatherBlocksAreScatteredAndMappedInBlockOrder) {
    dma_buffer buf;
    ASSERT_TRUE(buf.alloc(0x400000, false, true));
    const dma_mem& mem = buf.get();
    EXPECT_TRUE(mem.scattered);
    EXPECT_TRUE(mem.cached);  // scatter-gather memory is always cached
    EXPECT_EQ(mem.total_size, 0x400000u);
    ASSERT_GT(mem.blk_cnt, 1u);
    ASSERT_LE(mem.blk_cnt, 64u);
    uint64_t sum = 0;
    bool apart = false;
    auto* base = static_cast<uint8_t*>(mem.blks[0].vir);
    for (uint32_t i = 0; i < mem.blk_cnt; ++i) {
        EXPECT_NE(mem.blks[i].phy, 0u);
        EXPECT_EQ(mem.blks[i].vir, base + sum) << i;
        sum += mem.blks[i].size;
        if (i > 0 && mem.blks[i - 1].phy + mem.blks[i - 1].size != mem.blks[i].phy) apart = true;
    }
    EXPECT_GE(sum, 0x400000u);
    EXPECT_TRUE(apart) << "the driver handed out one physically contiguous range";
    for (size_t i = 0; i < mem.total_size; i += 4099) ASSERT_EQ(base[i], 0xCC) << i;

    // Each block's bytes of the one mapping land at that block's physical address.
    for (uint32_t i = 0; i < mem.blk_cnt; ++i) std::memset(mem.blks[i].vir, 0x10 + i, mem.blks[i].size);
    EXPECT_TRUE(mem.ops.flush(mem.blks[0].phy, base, mem.total_size));
    for (uint32_t i = 0; i < mem.blk_cnt; ++i) {
        std::vector<uint8_t> phys = physical(mem.blks[i].phy, mem.blks[i].size);
        EXPECT_EQ(phys.front(), 0x10 + i) << i;
        EXPECT_EQ(phys.back(), 0x10 + i) << i;
    }
}

TEST_F(DmaBufferTest, SecondAllocFailsAndKeepsTheFirst) {
    dma_buffer buf;
    ASSERT_TRUE(buf.alloc(0x20000, true));
    dma_mem before = buf.get();
    EXPECT_FALSE(buf.alloc(0x1000, false, true));
    EXPECT_EQ(buf.get().blks[0].phy, before.blks[0].phy);
    EXPECT_EQ(buf.get().total_size, 0x20000u);
    static_cast<uint8_t*>(buf.get().blks[0].vir)[0x1ffff] = 1;  // still mapped
    EXPECT_EQ(open_files(1), 1);
}

TEST_F(DmaBufferTest, FreeReleasesAndTheBufferCanBeAllocatedAgain) {
    dma_buffer buf;
    buf.free();  // empty: only the sizes are cleared
    EXPECT_EQ(buf.get().total_size, 0u);
    EXPECT_EQ(buf.get().blk_cnt, 0u);
    ASSERT_TRUE(buf.alloc(0x100000, false, true));
    EXPECT_EQ(open_files(1), 1);
    buf.free();
    EXPECT_EQ(buf.get().total_size, 0u);
    EXPECT_EQ(buf.get().blk_cnt, 0u);
    EXPECT_EQ(open_files(0), 0);
    ASSERT_TRUE(buf.alloc(0x3000));
    EXPECT_EQ(buf.get().blk_cnt, 1u);
}

// Driver answers that alloc must accept or refuse; a refusal leaves no descriptor behind.
TEST_F(DmaBufferTest, DriverAnswers) {
    struct answer {
        const char* key;
        const char* value;
        size_t size;
        bool cached;
        bool scattered;
        bool accepted;
    };
    const answer cases[] = {
        {"sg_blocks", "64", 0x400000, true, true, true},       // 64 entries are the most there are
        {"sg_zero_entry", "3", 0x400000, true, true, false},   // an entry of size 0
        {"sg_short", "1", 0x400000, true, true, false},        // less than asked for
        {"fail_cmd", "8", 0x10000, true, true, false},         // the allocation itself fails
        {"fail_cmd", "5", 0x10000, true, false, false},
        {"fail_cmd", "4", 0x10000, false, false, false},
        {"fail_cmd", "3", 0x10000, false, false, false},       // no physical address
        {"phy_zero", "1", 0x10000, false, false, false},       // physical address 0
        {"fail_cmd", "6", 0x10000, true, false, false},        // the flush after the fill fails
        {"fail_cmd", "6", 0x10000, false, false, true},        // uncached memory is not flushed
    };
    for (const answer& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        fault("reset", "");
        fault(c.key, c.value);
        dma_buffer buf;
        EXPECT_EQ(buf.alloc(c.size, c.cached, c.scattered), c.accepted);
        if (c.accepted && std::string(c.key) == "sg_blocks") {
            EXPECT_EQ(buf.get().blk_cnt, 64u);
        }
        if (!c.accepted) {
            EXPECT_EQ(open_files(0), 0);
            EXPECT_TRUE(buf.alloc(0x1000));  // the failed buffer is empty and usable
        }
    }
    fault("reset", "");
}

TEST_F(DmaBufferTest, CmaFreeSizeIsThePoolsFreeMemory) {
    std::string stats = host_stats();
    EXPECT_EQ(dma_buffer::get_cma_free_size(), static_cast<unsigned long>(stat(stats, "free") / 1024));
    dma_buffer buf;
    ASSERT_TRUE(buf.alloc(0x100000));
    EXPECT_EQ(dma_buffer::get_cma_free_size(), static_cast<unsigned long>(stat(stats, "free") / 1024 - 1024));
}

// The driver's answer to the range query on a file of its own (-errno, 0: inside a held block).
int query(uint64_t phy, uint64_t size) {
    int fd = quil_dev_open(mmb, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1000 - errno;
    zv_mmb_range range{phy, size};
    int rc = quil_dev_ioctl(fd, ZV_MMB_QUERY_RANGE, &range) == 0 ? 0 : -errno;
    quil_dev_close(fd);
    return rc;
}

// A range is this process's when it lies inside one block that a live file of the process holds.
TEST_F(DmaBufferTest, RangeQueryAnswersOnlyForBlocksOfTheCallersProcess) {
    dma_buffer contiguous, scattered, closed;
    ASSERT_TRUE(contiguous.alloc(0x10000));
    fault("sg_blocks", "4");
    ASSERT_TRUE(scattered.alloc(0x10000, true, true));
    fault("sg_blocks", "0");
    ASSERT_TRUE(closed.alloc(0x4000));
    const dma_mem_block one = contiguous.get().blks[0];
    ASSERT_EQ(scattered.get().blk_cnt, 4u);
    const dma_mem_block first = scattered.get().blks[0], second = scattered.get().blks[1];
    const uint64_t gone = closed.get().blks[0].phy;
    closed.free();

    const struct {
        const char* name;
        uint64_t phy, size;
        int expected;
    } cases[] = {
        {"a whole contiguous block", one.phy, one.size, 0},
        {"its last byte", one.phy + one.size - 1, 1, 0},
        {"inside a scatter entry", second.phy + 16, second.size - 16, 0},
        {"one byte past the block", one.phy, one.size + 1UL, -EACCES},
        {"starting before the block", one.phy - 1, 2, -EACCES},
        {"from one scatter entry into the next", first.phy + first.size - 16, 32, -EACCES},
        {"the whole scattered set", first.phy, 0x10000, -EACCES},
        {"a closed file's block", gone, 16, -EACCES},
        {"below the pool", 0x1000, 16, -EACCES},
        {"size 0", one.phy, 0, -EINVAL},
        {"a range that wraps", one.phy, ~0ULL, -EINVAL},
        {"a range past the top of the address space", ~0ULL - 7, 16, -EINVAL},
    };
    for (const auto& c : cases) EXPECT_EQ(query(c.phy, c.size), c.expected) << c.name;

    // another process is refused this process's blocks and granted its own
    auto other = quil::emu::testing::run_as_host([one, first] {
        dma_buffer own;
        if (!own.alloc(0x1000)) return 10;
        if (query(own.get().blks[0].phy, 0x1000) != 0) return 11;
        if (query(one.phy, 16) != -EACCES) return 12;
        if (query(first.phy, 16) != -EACCES) return 13;
        return 0;
    });
    ASSERT_TRUE(other);
    EXPECT_EQ(other->wait(60000), 0);
    EXPECT_EQ(query(one.phy, 16), 0) << "the other process's end changed nothing here";
}

// Outside an emulated platform the calls are the system's own.
TEST(DmaBufferWithoutPlatform, UsesTheSystemsNodes) {
    char dir[] = "/tmp/quil-emu-none.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string saved = std::getenv("QUIL_EMU_DIR") ? std::getenv("QUIL_EMU_DIR") : "";
    ::setenv("QUIL_EMU_DIR", dir, 1);
    dma_buffer buf;
    if (::access("/dev/zv_mmb_dev", F_OK) != 0) {
        EXPECT_FALSE(buf.alloc(0x1000));
    }
    unsigned long expected = 0;
    FILE* f = std::fopen("/proc/meminfo", "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    while (std::fgets(line, sizeof(line), f))
        if (std::sscanf(line, "CmaFree: %lu kB", &expected) == 1) break;
    std::fclose(f);
    EXPECT_EQ(dma_buffer::get_cma_free_size(), expected);  // 0 where there is no CmaFree line
    if (saved.empty())
        ::unsetenv("QUIL_EMU_DIR");
    else
        ::setenv("QUIL_EMU_DIR", saved.c_str(), 1);
    ::rmdir(dir);
}

}  // namespace
