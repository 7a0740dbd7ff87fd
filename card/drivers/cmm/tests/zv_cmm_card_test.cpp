// "/dev/zv_cmm" and "/proc/zv_proc/mem_cmm_info" as card processes see them, on an emulated card
// of their own: allocation until the partition is full and after fragmentation, cached and
// non-cached mappings shared between processes, cache maintenance, range checks, the memory
// configuration, the clean-up of a killed process and the proc file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quil_dev.h"
#include "quil_emu/layout.hpp"
#include "zv_card_fixture.hpp"
#include "zv_cmm_ioctl.h"

namespace {

using quil::emu::testing::platform;
using quil::emu::testing::run_as_card;

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t part_base = quil::emu::layout::card_cmm_base;
constexpr uint64_t part_size = quil::emu::layout::card_cmm_size;

// The ioctl's result as the driver gave it (errno values as -errno).
int call(int fd, unsigned long cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc == -1 ? -errno : rc;
}

int cmm_alloc(int fd, uint32_t size, uint32_t align, const char* name, uint64_t* phys, uint32_t type = 0) {
    cmm_ioc_param p{};
    p.type = type;
    p.size = size;
    p.align = align;
    std::strncpy(p.name, name, sizeof(p.name) - 1);
    int rc = call(fd, SYS_IOC_MEM_ALLOC, &p);
    if (rc == 0) *phys = p.phys;
    return rc;
}

int cmm_free(int fd, uint64_t phys) {
    cmm_ioc_param p{};
    p.phys = phys;
    return call(fd, SYS_IOC_MEM_FREE, &p);
}

// A standard mapping (SYS_IOC_MEM_REMAP / _CACHED); null on failure, the result in *rc.
void* cmm_remap(int fd, uint64_t phys, uint32_t size, bool cached, int* rc = nullptr) {
    cmm_ioc_param p{};
    p.phys = phys;
    p.size = size;
    p.type = cached ? CMM_IOC_TYPE_CACHED : CMM_IOC_TYPE_NONCACHED;
    int r = call(fd, cached ? SYS_IOC_MEM_REMAP_CACHED : SYS_IOC_MEM_REMAP, &p);
    if (rc) *rc = r;
    return r == 0 ? reinterpret_cast<void*>(p.virt) : nullptr;
}

int cmm_unmap(int fd, uint64_t phys) {
    cmm_ioc_param p{};
    p.phys = phys;
    return call(fd, SYS_IOC_MEM_UNMAP, &p);
}

// An unmanaged or fast mapping of any range; null on failure.
void* cmm_map_range(int fd, unsigned long cmd, uint64_t phys, uint32_t size, int* rc = nullptr) {
    cmm_ioc_param p{};
    p.phys = phys;
    p.size = size;
    int r = call(fd, cmd, &p);
    if (rc) *rc = r;
    if (r != 0) return nullptr;
    bool cached = cmd == SYS_IOC_MEM_REMAP_CACHED_STD || cmd == SYS_IOC_MEM_REMAP_CACHED_FAST;
    return reinterpret_cast<void*>(cached ? p.virt_cached : p.virt_noncached);
}

int cmm_unmap_v2(int fd, void* addr, uint32_t size) {
    cmm_ioc_param p{};
    p.virt_cached = p.virt_noncached = reinterpret_cast<uint64_t>(addr);
    p.size = size;
    return call(fd, SYS_IOC_MEM_UNMAP_V2, &p);
}

cmm_ioc_param status(int fd) {
    cmm_ioc_param p{};
    EXPECT_EQ(call(fd, SYS_IOC_MEM_QUERY_STATUS, &p), 0);
    return p;
}

bool mapped_in_this_process(void* addr) {
    return ::msync(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(addr) & ~uintptr_t{4095}), 4096, MS_ASYNC) == 0;
}

std::string read_node(const char* path) {
    int fd = quil_dev_open(path, O_RDONLY);
    if (fd < 0) return "open failed: " + std::string(strerror(errno));
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = quil_dev_read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    quil_dev_close(fd);
    return text;
}

// Waits (bounded) until the card's block count is `want`.
bool wait_blocks(int fd, uint32_t want, int timeout_ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        if (status(fd).blocks == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

class zv_cmm_card : public zv_test::card_device_fixture<zv_cmm_card> {
public:
    static constexpr const char* k_device = "/dev/zv_cmm";
};

TEST_F(zv_cmm_card, blocks_of_many_sizes_until_full_and_after_fragmentation) {
    cmm_ioc_param st = status(m_fd);
    EXPECT_EQ(st.total, part_size >> 10);
    EXPECT_EQ(st.remain, part_size >> 10);
    EXPECT_EQ(st.blocks, 0u);
    EXPECT_EQ(st.partitions.PartitionCnt, 1u);
    EXPECT_EQ(st.partitions.PartitionInfo[0].PhysAddr, part_base);
    EXPECT_STREQ(st.partitions.PartitionInfo[0].Name, "anonymous");

    struct {
        uint32_t size, align, effective_align;
        const char* name;
    } const sizes[] = {
        {100, 0, 4096, "vdec"},        {4096, 1, 4096, "page"},         {4097, 0, 4096, "page+1"},
        {12345, 0x1800, 0x2000, "odd"}, {65536, 0x10000, 0x10000, "64k"}, {3 * MiB, 0x100000, 0x100000, "3m"},
        {1, 0, 4096, "anonymous:tiny"},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        uint64_t phys = 0;
        ASSERT_EQ(cmm_alloc(m_fd, s.size, s.align, s.name, &phys), 0);
        EXPECT_EQ(phys % s.effective_align, 0u);
        EXPECT_GE(phys, part_base);
        EXPECT_LE(phys + s.size, part_base + part_size);
        cmm_ioc_param q{};
        q.phys = phys + s.size / 2;  // any address inside names the block
        ASSERT_EQ(call(m_fd, SYS_IOC_MEM_PHYS_GET_BLOCK, &q), 0);
        EXPECT_EQ(q.phys, phys);
        EXPECT_EQ(q.size, s.size);
        EXPECT_STREQ(q.name, std::strchr(s.name, ':') ? std::strchr(s.name, ':') + 1 : s.name);
    }
    uint64_t none = 0;
    EXPECT_EQ(cmm_alloc(m_fd, 4096, 0, "p1:buf", &none), -ENOMEM);  // no partition "p1"
    EXPECT_EQ(cmm_alloc(m_fd, 0, 0, "zero", &none), -ENOMEM);

    // Fill the partition: 64 MiB blocks while they fit, then halves down to a page.
    std::vector<uint64_t> big;
    uint64_t phys = 0;
    while (cmm_alloc(m_fd, 64 * MiB, 0, "big", &phys) == 0) big.push_back(phys);
    ASSERT_GE(big.size(), 10u);
    for (uint32_t size = 32 * MiB; size >= 4096; size /= 2)
        while (cmm_alloc(m_fd, size, 0, "rest", &phys) == 0) {
        }
    EXPECT_EQ(status(m_fd).remain, 0u);
    EXPECT_EQ(cmm_alloc(m_fd, 4096, 0, "full", &phys), -ENOMEM);

    // Fragmentation: every other big block back; 128 MiB no longer fits anywhere, 64 MiB does.
    uint32_t freed = 0;
    for (size_t i = 0; i < big.size(); i += 2, ++freed) ASSERT_EQ(cmm_free(m_fd, big[i]), 0);
    EXPECT_EQ(status(m_fd).remain, freed * (64 * MiB >> 10));
    EXPECT_EQ(cmm_alloc(m_fd, 128 * MiB, 0, "too big", &phys), -ENOMEM);
    ASSERT_EQ(cmm_alloc(m_fd, 64 * MiB, 0, "hole", &phys), 0);
    EXPECT_EQ(phys, big[0]);  // the lowest of the equal holes
    ASSERT_EQ(cmm_alloc(m_fd, 32 * MiB, 0, "half", &phys), 0);
    EXPECT_EQ(phys, big[2]);
    ASSERT_EQ(cmm_alloc(m_fd, 32 * MiB, 0, "half", &phys), 0);
    EXPECT_EQ(phys, big[2] + 32 * MiB);
    EXPECT_EQ(cmm_free(m_fd, 0x1000), -EPERM);  // no block of this process
}

TEST_F(zv_cmm_card, mappings_cached_and_non_cached_are_shared_between_processes) {
    uint64_t nc_phys = 0, c_phys = 0;
    ASSERT_EQ(cmm_alloc(m_fd, 3 * 4096, 0, "shared-nc", &nc_phys, CMM_IOC_TYPE_NONCACHED), 0);
    ASSERT_EQ(cmm_alloc(m_fd, 4096, 0, "shared-c", &c_phys, CMM_IOC_TYPE_CACHED), 0);
    auto* nc = static_cast<uint8_t*>(cmm_remap(m_fd, nc_phys, 3 * 4096, false));
    auto* c = static_cast<uint8_t*>(cmm_remap(m_fd, c_phys, 4096, true));
    ASSERT_NE(nc, nullptr);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 3 * 4096; ++i) nc[i] = static_cast<uint8_t>(i * 7);
    std::memcpy(c, "cached bytes", 13);

    // Another process of the card maps the same physical memory (no block of its own) and sees
    // the bytes; what it writes is seen here.
    auto child = run_as_card(1, [nc_phys, c_phys] {
        int fd = quil_dev_open("/dev/zv_cmm", O_RDWR);
        if (fd < 0) return 1;
        auto* a = static_cast<uint8_t*>(cmm_map_range(fd, SYS_IOC_MEM_REMAP_STD, nc_phys, 3 * 4096));
        auto* b = static_cast<char*>(cmm_map_range(fd, SYS_IOC_MEM_REMAP_CACHED_FAST, c_phys, 4096));
        if (!a || !b) return 2;
        for (int i = 0; i < 3 * 4096; ++i)
            if (a[i] != static_cast<uint8_t>(i * 7)) return 3;
        if (std::strcmp(b, "cached bytes") != 0) return 4;
        a[8191] = 0xEE;
        std::memcpy(b + 100, "from child", 11);
        cmm_ioc_param f{};
        f.virt_cached = reinterpret_cast<uint64_t>(b);
        f.size = 4096;
        if (call(fd, SYS_IOC_MEM_FLUSH_CACHE, &f) != 0) return 5;
        if (cmm_unmap_v2(fd, a, 3 * 4096) != 0 || cmm_unmap_v2(fd, b, 4096) != 0) return 6;
        if (mapped_in_this_process(a)) return 7;
        quil_dev_close(fd);
        return 0;
    });
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(10000), 0);
    EXPECT_EQ(nc[8191], 0xEE);
    cmm_ioc_param inv{};
    inv.phys = c_phys;
    inv.size = 4096;
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_INVALIDATE_CACHE, &inv), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(c) + 100, "from child");

    // A second standard mapping of the block is the first one (plus the offset of the address);
    // a cached one while the non-cached one exists is refused.
    EXPECT_EQ(cmm_remap(m_fd, nc_phys + 4096 + 16, 16, false), nc + 4096 + 16);
    int rc = 0;
    EXPECT_EQ(cmm_remap(m_fd, nc_phys, 4096, true, &rc), nullptr);
    EXPECT_EQ(rc, -EINVAL);

    // The address lookup tells the cache kind in bit 0.
    cmm_ioc_param v{};
    v.virt = reinterpret_cast<uint64_t>(nc + 8192);
    ASSERT_EQ(call(m_fd, SYS_IOC_MEM_VIRT_GET_PHYS, &v), 0);
    EXPECT_EQ(v.phys, nc_phys + 8192);
    v.virt = reinterpret_cast<uint64_t>(c);
    ASSERT_EQ(call(m_fd, SYS_IOC_MEM_VIRT_GET_PHYS, &v), 0);
    EXPECT_EQ(v.phys, c_phys | 1);
    int stack_word = 0;
    v.virt = reinterpret_cast<uint64_t>(&stack_word);
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_VIRT_GET_PHYS, &v), -EINVAL);
    cmm_ioc_param b{};
    b.phys = c_phys;
    ASSERT_EQ(call(m_fd, SYS_IOC_MEM_PHYS_GET_BLOCK, &b), 0);
    EXPECT_EQ(b.type, 1u);
    EXPECT_EQ(b.virt, reinterpret_cast<uint64_t>(c));

    // Fast mappings of an own block: counted per mode, no block reference.
    auto* f1 = static_cast<uint8_t*>(cmm_map_range(m_fd, SYS_IOC_MEM_REMAP_FAST, nc_phys, 3 * 4096));
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(cmm_map_range(m_fd, SYS_IOC_MEM_REMAP_FAST, nc_phys + 4096, 4096), f1 + 4096);
    EXPECT_EQ(f1[8191], 0xEE);
    EXPECT_EQ(cmm_unmap_v2(m_fd, f1, 3 * 4096), 0);
    EXPECT_TRUE(mapped_in_this_process(f1));  // one fast mapping is left
    EXPECT_EQ(cmm_unmap_v2(m_fd, f1, 3 * 4096), 0);
    EXPECT_FALSE(mapped_in_this_process(f1));

    // Freeing a mapped block only marks it; the unmap that removes its last mapping frees it.
    EXPECT_EQ(cmm_free(m_fd, nc_phys), 0);
    b = {};
    b.phys = nc_phys;
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_PHYS_GET_BLOCK, &b), 0);
    EXPECT_EQ(cmm_unmap(m_fd, nc_phys), 0);  // the second standard mapping
    EXPECT_TRUE(mapped_in_this_process(nc));
    EXPECT_EQ(cmm_unmap(m_fd, nc_phys), 0);
    EXPECT_FALSE(mapped_in_this_process(nc));
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_PHYS_GET_BLOCK, &b), -EFAULT);
    EXPECT_EQ(cmm_unmap(m_fd, c_phys), 0);
    EXPECT_EQ(cmm_unmap(m_fd, c_phys), -EIO);  // not mapped any longer
    EXPECT_EQ(cmm_free(m_fd, c_phys), 0);
    EXPECT_TRUE(wait_blocks(m_fd, 0));
}

TEST_F(zv_cmm_card, cache_maintenance_range_checks_and_unknown_commands) {
    uint64_t phys = 0;
    ASSERT_EQ(cmm_alloc(m_fd, 8192, 0, "cache", &phys), 0);
    void* v = cmm_remap(m_fd, phys, 8192, true);
    ASSERT_NE(v, nullptr);
    cmm_ioc_param p{};
    p.virt_cached = reinterpret_cast<uint64_t>(v);
    p.size = 8192;
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_FLUSH_CACHE, &p), 0);
    p.size = 1 << 30;  // beyond the mapping
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_FLUSH_CACHE, &p), -EPERM);

    // Physical ranges from user space must lie in a partition.
    struct {
        uint64_t phys;
        uint32_t size;
        int result;
    } const ranges[] = {
        {phys, 8192, 0},
        {part_base + part_size - 4096, 4096, 0},
        {part_base + part_size - 4096, 8192, -EINVAL},  // runs past the end
        {0x1000, 4096, -EINVAL},                        // not card memory of the manager
        {quil::emu::layout::card_pool_base, 4096, -EINVAL},
        {phys, 0, -EINVAL},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.phys);
        cmm_ioc_param q{};
        q.phys = r.phys;
        q.size = r.size;
        EXPECT_EQ(call(m_fd, SYS_IOC_MEM_INVALIDATE_CACHE, &q), r.result);
        int rc = 1;
        void* m = cmm_map_range(m_fd, SYS_IOC_MEM_REMAP_STD, r.phys, r.size, &rc);
        EXPECT_EQ(rc, r.result);
        if (m) {
            EXPECT_EQ(cmm_unmap_v2(m_fd, m, r.size), 0);
        }
    }
    int rc = 0;
    EXPECT_EQ(cmm_map_range(m_fd, SYS_IOC_MEM_REMAP_CACHED_FAST, 0x1000, 4096, &rc), nullptr);
    EXPECT_EQ(rc, -EINVAL);
    // A plain mmap of the device outside the partition is refused as well.
    EXPECT_EQ(quil_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, m_fd, 0x1000), MAP_FAILED);
    void* direct = quil_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, m_fd, static_cast<off_t>(phys));
    ASSERT_NE(direct, MAP_FAILED);
    EXPECT_EQ(quil_dev_munmap(direct, 4096), 0);

    // Unknown numbers are refused, not answered as done.
    cmm_ioc_param any{};
    for (unsigned long cmd : {0xC0087001ul, 0x00000001ul, 0xC0087014ul, 0xC00870FFul})
        EXPECT_EQ(call(m_fd, cmd, &any), -EINVAL) << std::hex << cmd;
    // A record the driver cannot read is a copy error.
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_ALLOC, reinterpret_cast<void*>(8)), -EFAULT);
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_QUERY_STATUS, reinterpret_cast<void*>(8)), -EFAULT);
    p = {};
    p.phys = 0x12345000;
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_PHYS_GET_BLOCK, &p), -EFAULT);
}

// A user range to flush must be mapped in the caller: ranges in a mapping the driver handed out
// are answered by the caller's seam, any other range from the caller's own memory map.
TEST_F(zv_cmm_card, flush_takes_mapped_user_ranges_only) {
    uint64_t phys = 0;
    ASSERT_EQ(cmm_alloc(m_fd, 4 * 4096, 0, "flush", &phys), 0);
    auto* seam = static_cast<uint8_t*>(cmm_remap(m_fd, phys, 4 * 4096, true));
    ASSERT_NE(seam, nullptr);
    auto* anon = static_cast<uint8_t*>(::mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                              -1, 0));
    ASSERT_NE(anon, MAP_FAILED);
    ASSERT_EQ(::munmap(anon + 2 * 4096, 4096), 0);  // a hole in the third page
    struct {
        const char* what;
        const uint8_t* at;
        uint32_t size;
        int result;
    } const ranges[] = {
        {"the driver's mapping", seam, 4 * 4096, 0},
        {"inside the driver's mapping", seam + 4096 + 64, 100, 0},
        {"past the driver's mapping", seam + 3 * 4096, 1u << 30, -EPERM},
        {"own memory, two pages", anon, 2 * 4096, 0},
        {"own memory after the hole", anon + 3 * 4096, 4096, 0},
        {"own memory across the hole", anon + 4096, 3 * 4096, -EPERM},
        {"the hole", anon + 2 * 4096, 16, -EPERM},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.what);
        cmm_ioc_param p{};
        p.virt_cached = reinterpret_cast<uint64_t>(r.at);
        p.size = r.size;
        EXPECT_EQ(call(m_fd, SYS_IOC_MEM_FLUSH_CACHE, &p), r.result);
    }
    EXPECT_EQ(::munmap(anon, 2 * 4096), 0);
    EXPECT_EQ(::munmap(anon + 3 * 4096, 4096), 0);
    EXPECT_EQ(cmm_unmap(m_fd, phys), 0);
    EXPECT_EQ(cmm_free(m_fd, phys), 0);
}

TEST_F(zv_cmm_card, memory_configuration_checks) {
    struct {
        uint8_t type;
        uint32_t mod;
        int32_t grp, chn;
        const char* name;
        int result;
    } const cases[] = {
        {0, 13, 0, 0, "anonymous", 0}, {2, 42, 163, 127, "", 0},     {3, 13, 0, 0, "anonymous", -EFAULT},
        {0, 0, 0, 0, "anonymous", -EFAULT}, {0, 43, 0, 0, "anonymous", -EFAULT}, {0, 13, 0, 128, "anonymous", -EFAULT},
        {0, 13, 164, 0, "anonymous", -EFAULT}, {0, 13, -1, 0, "anonymous", -EFAULT}, {0, 13, 0, 0, "nosuch", -EFAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cmm_ioc_param p{};
        p.config_type = c.type;
        p.module = {c.mod, c.grp, c.chn};
        std::strncpy(p.name, c.name, sizeof(p.name) - 1);
        EXPECT_EQ(call(m_fd, SYS_IOC_MEM_SET_CONFIG, &p), c.result);
        cmm_ioc_param g{};
        g.config_type = c.type;
        g.module = {c.mod, c.grp, c.chn};
        EXPECT_EQ(call(m_fd, SYS_IOC_MEM_GET_CONFIG, &g), c.result == 0 || std::strcmp(c.name, "nosuch") == 0 ? 0 : -EFAULT);
        if (c.result == 0) {
            EXPECT_STREQ(g.name, "anonymous");
        }
    }
    cmm_ioc_param info{};
    ASSERT_EQ(call(m_fd, SYS_IOC_MEM_GET_PARTITION_INFO, &info), 0);
    EXPECT_EQ(info.partitions.PartitionCnt, 1u);
    EXPECT_EQ(info.partitions.PartitionInfo[0].SizeKB, part_size >> 10);
}

TEST_F(zv_cmm_card, a_killed_process_gets_its_memory_back_and_others_keep_theirs) {
    uint64_t mine = 0;
    ASSERT_EQ(cmm_alloc(m_fd, 4096, 0, "mine", &mine), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto child = run_as_card(1, [fds] {
        ::close(fds[0]);
        int fd = quil_dev_open("/dev/zv_cmm", O_RDWR);
        if (fd < 0) return 1;
        uint64_t phys[3] = {};
        for (auto& p : phys)
            if (cmm_alloc(fd, 1 << 20, 0, "doomed", &p) != 0) return 2;
        if (!cmm_remap(fd, phys[0], 1 << 20, false) || !cmm_remap(fd, phys[1], 1 << 20, true)) return 3;
        if (::write(fds[1], phys, sizeof(phys)) != sizeof(phys)) return 4;
        ::pause();  // killed here, holding everything
        return 0;
    });
    ASSERT_TRUE(child);
    ::close(fds[1]);
    uint64_t phys[3] = {};
    ASSERT_EQ(::read(fds[0], phys, sizeof(phys)), static_cast<ssize_t>(sizeof(phys)));
    ::close(fds[0]);
    EXPECT_EQ(status(m_fd).blocks, 4u);
    child->kill(SIGKILL);
    EXPECT_EQ(child->wait(5000), -2);
    EXPECT_TRUE(wait_blocks(m_fd, 1));
    EXPECT_EQ(status(m_fd).remain, (part_size >> 10) - 4);
    cmm_ioc_param b{};
    b.phys = mine;
    EXPECT_EQ(call(m_fd, SYS_IOC_MEM_PHYS_GET_BLOCK, &b), 0);
    // The dead process's memory is allocatable again.
    uint64_t again = 0;
    ASSERT_EQ(cmm_alloc(m_fd, 3 << 20, 0, "again", &again), 0);
    EXPECT_EQ(again, phys[0]);
}

// Rounds of a card process writing 4 MiB of blocks and freeing them, and of one killed holding
// them: after each round the card's memory file stores no more of the partition than at the start (the
// freed pages leave the card kernel too), and a block made again there reads as zero, not as the
// last owner's bytes.
TEST_F(zv_cmm_card, freed_blocks_give_their_pages_back_round_after_round) {
    const std::string mem = s_platform->dir() + "/card1/mem";
    // the bytes of the partition's range that the card's memory file stores (others on the card
    // may allocate outside it meanwhile)
    const auto stored = [&mem] {
        const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1LL;
        long long data = 0;
        const off_t end = static_cast<off_t>(part_base + part_size);
        for (off_t at = static_cast<off_t>(part_base); at < end;) {
            const off_t from = ::lseek(fd, at, SEEK_DATA);
            if (from < 0 || from >= end) break;
            const off_t to = std::min(::lseek(fd, from, SEEK_HOLE), end);
            data += to - from;
            at = to;
        }
        ::close(fd);
        return data;
    };
    const long long start = stored();
    ASSERT_GE(start, 0);
    const uint32_t blocks = status(m_fd).blocks;
    for (int round = 0; round < 3; ++round) {
        for (const bool killed : {false, true}) {
            int fds[2], back[2];
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::pipe(back), 0);
            auto child = run_as_card(1, [fds, back, killed] {
                ::close(fds[0]);
                ::close(back[1]);
                int fd = quil_dev_open("/dev/zv_cmm", O_RDWR);
                if (fd < 0) return 1;
                uint64_t phys[4] = {};
                for (auto& p : phys) {
                    if (cmm_alloc(fd, MiB, 0, "soak", &p) != 0) return 2;
                    void* v = cmm_remap(fd, p, MiB, false);
                    if (!v) return 3;
                    std::memset(v, 0xA5, MiB);
                }
                const char ready = 1;
                if (::write(fds[1], &ready, 1) != 1) return 4;
                if (killed) ::pause();  // killed here, holding everything
                char go = 0;  // freed once the parent has counted the written blocks
                if (::read(back[0], &go, 1) != 1) return 6;
                for (uint64_t p : phys)
                    if (cmm_unmap(fd, p) != 0 || cmm_free(fd, p) != 0) return 5;
                quil_dev_close(fd);
                return 0;
            });
            ASSERT_TRUE(child);
            ::close(fds[1]);
            ::close(back[0]);
            char ready = 0;
            ASSERT_EQ(::read(fds[0], &ready, 1), 1) << "round " << round;
            ::close(fds[0]);
            EXPECT_GE(stored(), start + static_cast<long long>(4 * MiB)) << "the written blocks are stored";
            // counted: the child may free them now
            const char go = 1;
            ASSERT_EQ(::write(back[1], &go, 1), 1);
            ::close(back[1]);
            if (killed) {
                child->kill(SIGKILL);
                EXPECT_EQ(child->wait(10000), -2);
            } else {
                EXPECT_EQ(child->wait(10000), 0);
            }
            ASSERT_TRUE(wait_blocks(m_fd, blocks)) << "round " << round << (killed ? ", killed" : ", freed");
            EXPECT_LE(stored(), start) << "round " << round << (killed ? ", killed" : ", freed");
        }
    }
    uint64_t again = 0;
    ASSERT_EQ(cmm_alloc(m_fd, 4 * MiB, 0, "again", &again), 0);
    auto* v = static_cast<const uint8_t*>(cmm_remap(m_fd, again, 4 * MiB, false));
    ASSERT_NE(v, nullptr);
    size_t nonzero = 0;
    for (size_t i = 0; i < 4 * MiB; ++i) nonzero += v[i] != 0;
    EXPECT_EQ(nonzero, 0u) << "a freed block's bytes seen by its next owner";
    EXPECT_EQ(cmm_unmap(m_fd, again), 0);
    EXPECT_EQ(cmm_free(m_fd, again), 0);
}

TEST_F(zv_cmm_card, opening_needs_the_raw_io_capability_held_at_the_open) {
    auto child = run_as_card(1, [] {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &head, data) != 0) return 1;
        const bool permitted = data[0].permitted & (1u << CAP_SYS_RAWIO);
        int fd = quil_dev_open("/dev/zv_cmm", O_RDWR);
        if (permitted && fd < 0) return 5;  // asked of the process: held, so allowed
        if (fd >= 0) quil_dev_close(fd);
        data[0].effective &= ~(1u << CAP_SYS_RAWIO);
        if (::syscall(SYS_capset, &head, data) != 0) return 2;
        fd = quil_dev_open("/dev/zv_cmm", O_RDWR);
        if (fd >= 0) return 3;
        if (errno != EPERM) return 4;
        if (!permitted) return 0;
        // Raised again: the next open is allowed (the answer is not kept from an earlier call).
        data[0].effective |= 1u << CAP_SYS_RAWIO;
        if (::syscall(SYS_capset, &head, data) != 0) return 6;
        fd = quil_dev_open("/dev/zv_cmm", O_RDWR);
        if (fd < 0) return 7;
        quil_dev_close(fd);
        return 0;
    });
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(10000), 0);
}

TEST_F(zv_cmm_card, proc_file_after_a_known_sequence) {
    uint64_t vdec = 0, enc = 0, npu = 0;
    ASSERT_EQ(cmm_alloc(m_fd, 100, 0, "vdec", &vdec), 0);
    ASSERT_EQ(cmm_alloc(m_fd, 65536, 0, "enc", &enc), 0);
    ASSERT_EQ(cmm_alloc(m_fd, 8192, 0, "anonymous:npu", &npu, CMM_IOC_TYPE_CACHED), 0);
    ASSERT_NE(cmm_remap(m_fd, npu, 8192, true), nullptr);
    ASSERT_EQ(cmm_free(m_fd, enc), 0);
    EXPECT_EQ(vdec, part_base);
    EXPECT_EQ(npu, part_base + 0x11000);

    std::string text = read_node("/proc/zv_proc/mem_cmm_info");
    const char* expected[] = {
        "--------------------SDK VERSION-------------------\n[Zenvra version]: zv_cmm V3.6.5_20250908154509 ",
        "+---PARTITION: Phys(0x50000000, 0x8FFFFFFF), Size=1048576KB(1024MB),    NAME=\"anonymous\"\n",
        " nBlock(Max=3, Cur=2, New=3, Free=1)  nbytes(Max=77824B(76KB,0MB), Cur=12288B(12KB,0MB), "
        "New=77824B(76KB,0MB), Free=65536B(64KB,0MB))  Block(Max=65536B(64KB,0MB), Min=4096B(4KB,0MB), "
        "Avg=21504B(21KB,0MB)) \n"
        "   |-Block: phys(0x50000000, 0x50000FFF), cache =non-cacheable, length=4KB(0MB),    name=\"vdec\"\n"
        "   |-Block: phys(0x50011000, 0x50012FFF), cache =cacheable, length=8KB(0MB),    name=\"npu\"\n",
        "\n---CMM_USE_INFO:\n total size=1048576KB(1024MB),used=12KB(0MB + 12KB),remain=1048564KB(1023MB + "
        "1012KB),partition_number=1,block_number=2\n",
    };
    for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\nin:\n" << text;
}

}  // namespace
