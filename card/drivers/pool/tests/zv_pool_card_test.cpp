// "/dev/zv_pool" and its proc files as card processes see them, on an emulated card of their
// own: the floor plan and the command numbers, blocks and their mappings in several processes,
// reference counts and destroy through the device, the clean-up of a killed process and the
// proc files' contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "quil_dev.h"
#include "zv_card_fixture.hpp"
#include "zv_pool_ioctl.h"

namespace {

using quil::emu::testing::platform;
using quil::emu::testing::run_as_card;

constexpr uint32_t k_any = ZV_POOL_INVALID;
constexpr uint32_t ZV_ID_VENC = 7, ZV_ID_USER = 18;
constexpr uint32_t k_cached = 1;  // CacheMode of a cached pool

int call(int fd, unsigned long cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc == -1 ? -errno : rc;
}
uint32_t rc_of(int rc) { return static_cast<uint32_t>(rc); }

pool_ioc_config config(uint64_t blk, uint32_t cnt, uint32_t cache = 0, uint64_t meta = 0) {
    pool_ioc_config c{};
    c.BlkSize = blk;
    c.BlkCnt = cnt;
    c.CacheMode = cache;
    c.MetaSize = meta;
    return c;
}

std::unique_ptr<pool_ioc_floorplan> record() { return std::make_unique<pool_ioc_floorplan>(); }

// A block record's command; the result.
int block_cmd(int fd, unsigned long cmd, pool_ioc_block& b) { return call(fd, cmd, &b); }

uint32_t get_block(int fd, uint32_t pool, uint64_t size, uint32_t mod = ZV_ID_USER) {
    pool_ioc_block b{};
    b.PoolId = pool;
    b.BlkSize = size;
    b.ModId = mod;
    EXPECT_EQ(block_cmd(fd, POOL_IOC_GET_BLOCK, b), 0);  // failures show only in the record
    return b.BlockId;
}

int ref_cmd(int fd, unsigned long cmd, uint32_t handle, uint32_t mod = ZV_ID_USER) {
    pool_ioc_block b{};
    b.BlockId = handle;
    b.ModId = mod;
    return block_cmd(fd, cmd, b);
}

uint64_t handle_answer(int fd, unsigned long cmd, uint32_t handle) {
    pool_ioc_block b{};
    b.BlockId = handle;
    EXPECT_EQ(block_cmd(fd, cmd, b), 0);
    if (cmd == POOL_IOC_HANDLE2POOLID) return b.PoolId;
    if (cmd == POOL_IOC_HANDLE2BLKSIZE) return b.BlkSize;
    return b.PhysAddr;
}

int pool_only(int fd, unsigned long cmd, uint32_t pool, uint32_t is_delay = 0) {
    pool_ioc_block b{};
    b.PoolId = pool;
    b.IsDelay = is_delay;
    return block_cmd(fd, cmd, b);
}

// The user address of a block (or meta slot) in a mapped pool; 0 and the result on failure.
uint64_t viraddr(int fd, unsigned long cmd, uint32_t pool, uint64_t phys, int* rc = nullptr) {
    pool_ioc_block b{};
    b.PoolId = pool;
    b.PhysAddr = phys;
    b.VirAddr = 0xDEAD;
    int r = block_cmd(fd, cmd, b);
    if (rc) *rc = r;
    return b.VirAddr;
}

int set_plan(int fd, std::initializer_list<pool_ioc_config> entries) {
    auto r = record();
    size_t i = 0;
    for (const auto& e : entries) r->FloorPlan[i++] = e;
    return call(fd, POOL_IOC_SET_CONFIG, r.get());
}

uint32_t create_pool(int fd, const pool_ioc_config& c) {
    auto r = record();
    r->PoolConfig = c;
    r->PoolId = 7;
    EXPECT_EQ(call(fd, POOL_IOC_CREATE_POOL, r.get()), 0);
    return r->PoolId;
}

int pool_info(int fd, uint32_t pool, uint64_t* size, uint32_t* cnt) {
    auto r = record();
    r->PoolId = pool;
    r->PoolConfig.BlkSize = 99;
    int rc = call(fd, POOL_IOC_GET_POOL_INFO, r.get());
    *size = r->PoolConfig.BlkSize;
    *cnt = r->PoolConfig.BlkCnt;
    return rc;
}

bool mapped_in_this_process(uint64_t addr) {
    return ::msync(reinterpret_cast<void*>(addr & ~uint64_t{4095}), 4096, MS_ASYNC) == 0;
}

std::string read_node(const char* path) {
    int fd = quil_dev_open(path, O_RDONLY);
    if (fd < 0) return "open failed";
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = quil_dev_read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    quil_dev_close(fd);
    return text;
}

bool write_node(const char* path, const std::string& text) {
    int fd = quil_dev_open(path, O_WRONLY);
    if (fd < 0) return false;
    ssize_t n = quil_dev_write(fd, text.data(), text.size());
    quil_dev_close(fd);
    return n == static_cast<ssize_t>(text.size());
}

template <typename Pred>
bool eventually(Pred pred, int timeout_ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

class zv_pool_card : public zv_test::card_device_fixture<zv_pool_card> {
public:
    static constexpr const char* k_device = "/dev/zv_pool";  // its last close: every pool goes
protected:
    // The common pools: 64 KiB x 4 (cached), 256 KiB x 2 and 1 MiB x 1, in pools 0, 1 and 2.
    void common_pools() {
        ASSERT_EQ(set_plan(m_fd, {config(1 << 20, 1), config(64 << 10, 4, k_cached), config(256 << 10, 2)}), 0);
        ASSERT_EQ(call(m_fd, POOL_IOC_INIT, nullptr), 0);
    }
};

TEST_F(zv_pool_card, floor_plan_and_command_numbers) {
    auto r = record();
    r->FloorPlan[5].BlkSize = 1;
    EXPECT_EQ(rc_of(call(m_fd, POOL_IOC_GET_CONFIG, r.get())), ZV_ERR_POOL_NOT_CONFIG);
    EXPECT_EQ(rc_of(call(m_fd, POOL_IOC_INIT, nullptr)), ZV_ERR_POOL_NOT_CONFIG);
    common_pools();
    ASSERT_EQ(call(m_fd, POOL_IOC_GET_CONFIG, r.get()), 0);
    EXPECT_EQ(r->FloorPlan[0].BlkSize, 64u << 10);
    EXPECT_EQ(r->FloorPlan[1].BlkSize, 256u << 10);
    EXPECT_EQ(r->FloorPlan[2].BlkSize, 1u << 20);
    EXPECT_STREQ(r->FloorPlan[2].PartitionName, "anonymous");
    EXPECT_EQ(r->FloorPlan[5].BlkSize, 0u);
    EXPECT_EQ(rc_of(set_plan(m_fd, {config(4096, 1)})), ZV_ERR_POOL_NOT_PERM);  // initialised already
    uint64_t size = 0;
    uint32_t cnt = 0;
    ASSERT_EQ(pool_info(m_fd, k_any, &size, &cnt), 0);
    EXPECT_EQ(size, 1u << 20);
    EXPECT_EQ(cnt, 1u);
    EXPECT_EQ(rc_of(pool_info(m_fd, 9, &size, &cnt)), ZV_ERR_POOL_UNEXIST);
    EXPECT_EQ(size, 0u);  // the answer fields are cleared, and copied back on failure too

    // Only the exact argument-less values are init and exit; everything else is refused.
    for (unsigned long cmd : {0xC0087014ul, 0xC0087015ul, 0x00007016ul, 0xC008702Eul, 0xC0087013ul})
        EXPECT_EQ(rc_of(call(m_fd, cmd, r.get())), ZV_ERR_POOL_NOT_SUPPORT) << std::hex << cmd;
    EXPECT_EQ(rc_of(call(m_fd, POOL_IOC_GET_BLOCK, reinterpret_cast<void*>(8))), ZV_ERR_POOL_COPY_FROM_USER);
    ASSERT_EQ(call(m_fd, POOL_IOC_EXIT, nullptr), 0);
    EXPECT_EQ(rc_of(pool_info(m_fd, k_any, &size, &cnt)), ZV_ERR_POOL_UNEXIST);
    ASSERT_EQ(call(m_fd, POOL_IOC_INIT, nullptr), 0);  // the stored floor plan serves again
    EXPECT_EQ(pool_info(m_fd, 2, &size, &cnt), 0);
}

TEST_F(zv_pool_card, blocks_and_their_mappings_in_several_processes) {
    common_pools();
    uint32_t h = get_block(m_fd, k_any, 100000);
    ASSERT_NE(h, 0u);
    uint32_t pool = static_cast<uint32_t>(handle_answer(m_fd, POOL_IOC_HANDLE2POOLID, h));
    EXPECT_EQ(pool, 1u);  // the 256 KiB pool
    EXPECT_EQ(handle_answer(m_fd, POOL_IOC_HANDLE2BLKSIZE, h), 256u << 10);
    uint64_t phys = handle_answer(m_fd, POOL_IOC_HANDLE2PHYSADDR, h);
    ASSERT_NE(phys, 0u);
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_MMAP_POOL, pool), 0);
    uint64_t va = viraddr(m_fd, POOL_IOC_GET_BLOCK_VIRADDR, pool, phys);
    ASSERT_NE(va, 0u);
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_MMAP_POOL, pool), 0);  // mapped already: the same mapping
    EXPECT_EQ(viraddr(m_fd, POOL_IOC_GET_BLOCK_VIRADDR, pool, phys), va);
    auto* data = reinterpret_cast<uint8_t*>(va);
    for (int i = 0; i < 256 * 1024; i += 4096) data[i] = static_cast<uint8_t>(i >> 12);

    // The meta slot: mapped separately; the kernel's time stamps show there.
    uint64_t meta_phys = handle_answer(m_fd, POOL_IOC_HANDLE2METAPHYSADDR, h);
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_MMAP_META, pool), 0);
    uint64_t meta = viraddr(m_fd, POOL_IOC_GET_META_VIRADDR, pool, meta_phys);
    ASSERT_NE(meta, 0u);
    auto r = record();
    r->BlockId = h;
    r->ModId = ZV_ID_USER;
    r->TsIndex = 3;
    r->TimeStamp = 777;
    ASSERT_EQ(call(m_fd, POOL_IOC_RECORD_TIMESTAMP, r.get()), 0);
    r->TimeStamp = 0;
    ASSERT_EQ(call(m_fd, POOL_IOC_QUERY_TIMESTAMP, r.get()), 0);
    EXPECT_EQ(r->TimeStamp, 777u);
    EXPECT_EQ(reinterpret_cast<zv_pool_block_meta*>(meta)->TimeStamp[ZV_ID_USER][3], 777u);
    // Only addresses inside the pool's meta area have a meta user address.
    int rc = 0;
    EXPECT_EQ(viraddr(m_fd, POOL_IOC_GET_META_VIRADDR, pool, phys, &rc), 0u);
    EXPECT_EQ(rc_of(rc), ZV_ERR_POOL_ILLEGAL_PARAM);

    // Another process maps the same pool through its own open and sees the bytes.
    auto child = run_as_card(1, [h, phys] {
        int fd = quil_dev_open("/dev/zv_pool", O_RDWR);
        if (fd < 0) return 1;
        pool_ioc_block b{};
        b.BlockId = h;
        if (call(fd, POOL_IOC_HANDLE2POOLID, &b) != 0 || b.PoolId != 1) return 2;
        if (pool_only(fd, POOL_IOC_MMAP_POOL, b.PoolId) != 0) return 3;
        auto* d = reinterpret_cast<uint8_t*>(viraddr(fd, POOL_IOC_GET_BLOCK_VIRADDR, b.PoolId, phys));
        if (!d) return 4;
        for (int i = 0; i < 256 * 1024; i += 4096)
            if (d[i] != static_cast<uint8_t>(i >> 12)) return 5;
        d[1] = 0x42;
        quil_dev_close(fd);
        return 0;
    });
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(10000), 0);
    EXPECT_EQ(data[1], 0x42);

    // No unmapping while blocks are held; released blocks have no user address.
    EXPECT_EQ(rc_of(pool_only(m_fd, POOL_IOC_MUNMAP_POOL, pool)), ZV_ERR_POOL_BUSY);
    EXPECT_TRUE(mapped_in_this_process(va));
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_RELEASE_BLOCK, h), 0);
    EXPECT_EQ(viraddr(m_fd, POOL_IOC_GET_BLOCK_VIRADDR, pool, phys, &rc), 0u);
    EXPECT_EQ(rc_of(rc), ZV_ERR_POOL_ILLEGAL_PARAM);
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_MUNMAP_POOL, pool), 0);
    EXPECT_FALSE(mapped_in_this_process(va));
    EXPECT_FALSE(mapped_in_this_process(meta));
    EXPECT_EQ(pool_only(m_fd, POOL_IOC_MUNMAP_POOL, pool), 0);  // not mapped: nothing to do

    // Failures that show only in the record.
    uint32_t only = get_block(m_fd, 2, 1);  // the 1 MiB pool's single block
    ASSERT_NE(only, 0u);
    EXPECT_EQ(get_block(m_fd, 2, 1), 0u);
    EXPECT_EQ(get_block(m_fd, 1, 2 << 20), 0u);
    EXPECT_EQ(create_pool(m_fd, config(4096, 0)), k_any);
    EXPECT_EQ(get_block(m_fd, k_any, 1, 0), 0u);  // module id 0
}

// A handle's address through the two commands (the handle's address, then the address in the
// pool's mapping) and through the one command that does both: result, address and user address.
struct handle_address {
    int rc = 0;
    uint64_t phys = 0, vir = 0;
    bool operator==(const handle_address& o) const { return rc == o.rc && phys == o.phys && vir == o.vir; }
};
std::ostream& operator<<(std::ostream& os, const handle_address& a) {
    return os << "rc 0x" << std::hex << rc_of(a.rc) << " phys 0x" << a.phys << " vir 0x" << a.vir;
}
handle_address two_commands(int fd, bool meta, uint32_t pool, uint32_t handle) {
    handle_address a;
    pool_ioc_block b{};
    b.BlockId = handle;
    a.rc = block_cmd(fd, meta ? POOL_IOC_HANDLE2METAPHYSADDR : POOL_IOC_HANDLE2PHYSADDR, b);
    a.phys = b.PhysAddr;
    if (a.rc != 0) return a;
    if (a.phys == 0) {
        a.rc = static_cast<int>(ZV_ERR_POOL_UNEXIST);
        return a;
    }
    a.vir = viraddr(fd, meta ? POOL_IOC_GET_META_VIRADDR : POOL_IOC_GET_BLOCK_VIRADDR, pool, a.phys, &a.rc);
    return a;
}
handle_address one_command(int fd, bool meta, uint32_t pool, uint32_t handle) {
    pool_ioc_block b{};
    b.BlockId = handle;
    b.PoolId = pool;
    b.VirAddr = 0xDEAD;
    handle_address a;
    a.rc = block_cmd(fd, meta ? POOL_IOC_HANDLE2METAVIRADDR : POOL_IOC_HANDLE2VIRADDR, b);
    a.phys = b.PhysAddr;
    a.vir = b.VirAddr;
    return a;
}

// The one-command handle address answers as the two commands in every case: a held block, a
// released one, invalid handles, another pool's id, a pool this file does not map (also in
// another process, which maps nothing), a pool marked for delayed destruction.
TEST_F(zv_pool_card, handle_address_in_one_command_answers_as_the_two_commands) {
    common_pools();
    const uint32_t pool = create_pool(m_fd, config(4096, 4, 0, 8192));
    ASSERT_NE(pool, k_any);
    const uint32_t h = get_block(m_fd, pool, 4096), gone = get_block(m_fd, pool, 4096);
    const uint32_t other = get_block(m_fd, 1, 4096);  // in pool 1, which this file does not map
    ASSERT_TRUE(h != 0 && gone != 0 && other != 0);
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_RELEASE_BLOCK, gone), 0);
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_MMAP_POOL, pool), 0);
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_MMAP_META, pool), 0);
    const struct {
        const char* what;
        uint32_t pool, handle;
        bool answered;  // a user address
    } cases[] = {{"held block", pool, h, true},
                 {"released block", pool, gone, false},
                 {"handle 0", pool, 0, false},
                 {"index past the pool", pool, h ^ 0x800, false},
                 {"untagged handle", pool, h & 0x00FFFFFFu, false},
                 {"another pool's id", 1, h, false},
                 {"pool id out of range", 4000, h, false},
                 {"pool not mapped", 1, other, false}};
    for (bool meta : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (meta ? " (meta)" : " (block)"));
            const handle_address want = two_commands(m_fd, meta, c.pool, c.handle);
            EXPECT_EQ(one_command(m_fd, meta, c.pool, c.handle), want);
            EXPECT_EQ(want.vir != 0 && want.rc == 0, c.answered) << want;
        }
    // Another process refused for a pool it does not map, as by the two commands.
    auto child = run_as_card(1, [pool, h] {
        int fd = quil_dev_open("/dev/zv_pool", O_RDWR);
        if (fd < 0) return 1;
        int bad = 0;
        for (bool meta : {false, true}) {
            const handle_address one = one_command(fd, meta, pool, h);
            bad += !(one == two_commands(fd, meta, pool, h)) || one.rc == 0 || one.vir != 0;
        }
        quil_dev_close(fd);
        return bad == 0 ? 0 : 2;
    });
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(10000), 0);
    // Marked for delayed destruction (the block still held): refused by both.
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_DESTROY_POOL, pool, 1), 0);
    for (bool meta : {false, true}) {
        const handle_address want = two_commands(m_fd, meta, pool, h);
        EXPECT_NE(want.rc, 0);
        EXPECT_EQ(one_command(m_fd, meta, pool, h), want);
    }
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_RELEASE_BLOCK, h), 0);
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_RELEASE_BLOCK, other), 0);
}

TEST_F(zv_pool_card, reference_counts_and_destroy_through_the_device) {
    common_pools();
    EXPECT_EQ(rc_of(pool_only(m_fd, POOL_IOC_DESTROY_POOL, 0)), ZV_ERR_POOL_NOT_PERM);
    uint32_t pool = create_pool(m_fd, config(4096, 4, k_cached));
    ASSERT_EQ(pool, 3u);
    uint32_t h = get_block(m_fd, pool, 4096);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(h & 0xFFF, 0u);
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_INCREF, h, ZV_ID_VENC), 0);
    pool_ioc_block c{};
    c.BlockId = h;
    ASSERT_EQ(block_cmd(m_fd, POOL_IOC_CHECKREF, c), 0);
    EXPECT_EQ(c.RefCnt, 2u);
    c.BlockId = 0x11000000;
    EXPECT_EQ(rc_of(block_cmd(m_fd, POOL_IOC_CHECKREF, c)), ZV_ERR_POOL_ILLEGAL_PARAM);
    EXPECT_EQ(c.RefCnt, 0xFFFFFFFFu);  // copied back on failure too

    ASSERT_EQ(pool_only(m_fd, POOL_IOC_MMAP_POOL, pool), 0);
    uint64_t va = viraddr(m_fd, POOL_IOC_GET_BLOCK_VIRADDR, pool, handle_answer(m_fd, POOL_IOC_HANDLE2PHYSADDR, h));
    ASSERT_NE(va, 0u);
    EXPECT_EQ(rc_of(pool_only(m_fd, POOL_IOC_DESTROY_POOL, pool)), ZV_ERR_POOL_BUSY);
    ASSERT_EQ(pool_only(m_fd, POOL_IOC_DESTROY_POOL, pool, 1), 0);  // delayed: the caller's mappings go now
    EXPECT_FALSE(mapped_in_this_process(va));
    EXPECT_EQ(get_block(m_fd, pool, 4096), 0u);
    EXPECT_EQ(rc_of(pool_only(m_fd, POOL_IOC_MMAP_POOL, pool)), ZV_ERR_POOL_NOT_PERM);
    uint64_t size = 0;
    uint32_t cnt = 0;
    EXPECT_EQ(pool_info(m_fd, pool, &size, &cnt), 0);  // still there
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_DECREF, h, ZV_ID_VENC), 0);
    EXPECT_EQ(pool_info(m_fd, pool, &size, &cnt), 0);
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_RELEASE_BLOCK, h), 0);  // the last reference: the pool goes
    EXPECT_EQ(rc_of(pool_info(m_fd, pool, &size, &cnt)), ZV_ERR_POOL_UNEXIST);
    EXPECT_EQ(rc_of(ref_cmd(m_fd, POOL_IOC_DECREF, h)), ZV_ERR_POOL_ILLEGAL_PARAM);
}

TEST_F(zv_pool_card, a_killed_process_gives_back_its_own_and_leaves_others) {
    common_pools();
    uint32_t mine = get_block(m_fd, k_any, 1 << 16);  // a block of the 64 KiB pool
    ASSERT_NE(mine, 0u);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto child = run_as_card(1, [fds, mine] {
        ::close(fds[0]);
        int fd = quil_dev_open("/dev/zv_pool", O_RDWR);
        if (fd < 0) return 1;
        uint32_t out[4];
        out[0] = create_pool(fd, config(4096, 3));
        out[1] = get_block(fd, out[0], 1);
        out[2] = get_block(fd, out[0], 1);
        out[3] = get_block(fd, k_any, 1 << 16);
        if (!out[1] || !out[2] || !out[3]) return 2;
        // a reference to the parent's block is the parent's to change, not this process's
        if (rc_of(ref_cmd(fd, POOL_IOC_INCREF, mine)) != ZV_ERR_POOL_NOT_PERM) return 3;
        if (rc_of(ref_cmd(fd, POOL_IOC_RELEASE_BLOCK, mine)) != ZV_ERR_POOL_NOT_PERM) return 6;
        if (pool_only(fd, POOL_IOC_MMAP_POOL, out[0]) != 0) return 4;
        if (::write(fds[1], out, sizeof(out)) != sizeof(out)) return 5;
        ::pause();
        return 0;
    });
    ASSERT_TRUE(child);
    ::close(fds[1]);
    uint32_t got[4] = {};
    ASSERT_EQ(::read(fds[0], got, sizeof(got)), static_cast<ssize_t>(sizeof(got)));
    ::close(fds[0]);
    const uint32_t pool = got[0], own1 = got[1], own = got[2], common = got[3];
    EXPECT_EQ(rc_of(ref_cmd(m_fd, POOL_IOC_INCREF, own1)), ZV_ERR_POOL_NOT_PERM);  // the child's alone
    const uint32_t shared = get_block(m_fd, pool, 1);  // this process holds a block of its pool
    ASSERT_NE(shared, 0u);

    child->kill(SIGKILL);
    EXPECT_EQ(child->wait(5000), -2);
    // Its own holds go back; what this process holds stays, and so does the pool of the block.
    EXPECT_TRUE(eventually([&] { return handle_answer(m_fd, POOL_IOC_HANDLE2PHYSADDR, own) == 0; }));
    EXPECT_EQ(handle_answer(m_fd, POOL_IOC_HANDLE2PHYSADDR, own1), 0u);
    EXPECT_EQ(handle_answer(m_fd, POOL_IOC_HANDLE2PHYSADDR, common), 0u);
    EXPECT_NE(handle_answer(m_fd, POOL_IOC_HANDLE2PHYSADDR, shared), 0u);
    pool_ioc_block c{};
    c.BlockId = mine;
    ASSERT_EQ(block_cmd(m_fd, POOL_IOC_CHECKREF, c), 0);
    EXPECT_EQ(c.RefCnt, 1u);
    c.BlockId = shared;
    ASSERT_EQ(block_cmd(m_fd, POOL_IOC_CHECKREF, c), 0);
    EXPECT_EQ(c.RefCnt, 1u);
    uint64_t size = 0;
    uint32_t cnt = 0;
    EXPECT_EQ(pool_info(m_fd, pool, &size, &cnt), 0);
    EXPECT_EQ(get_block(m_fd, pool, 1), 0u);  // it only waits for its last block
    // The common pool has its block back: all four free again but this process's one.
    uint32_t taken[3];
    for (auto& t : taken) EXPECT_NE(t = get_block(m_fd, 0, 1), 0u);
    EXPECT_EQ(get_block(m_fd, 0, 1), 0u);
    for (auto t : taken) EXPECT_EQ(ref_cmd(m_fd, POOL_IOC_RELEASE_BLOCK, t), 0);

    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_DECREF, shared), 0);
    EXPECT_EQ(rc_of(pool_info(m_fd, pool, &size, &cnt)), ZV_ERR_POOL_UNEXIST);
}

// A pool without a name is named after its creator: each process its own, a process that
// ended and its successor too.
TEST_F(zv_pool_card, unnamed_pools_carry_their_creators_name_and_pid) {
    common_pools();
    for (const char* name : {"first_maker", "second_maker", "first_maker"}) {
        auto child = run_as_card(1, [name] {
            if (::prctl(PR_SET_NAME, name, 0, 0, 0) != 0) return 1;
            int fd = quil_dev_open("/dev/zv_pool", O_RDWR);
            if (fd < 0) return 2;
            uint32_t a = create_pool(fd, config(4096, 1));
            uint32_t b = create_pool(fd, config(4096, 1));
            std::string text = read_node("/proc/zv_proc/mem_cmm_info");
            for (uint32_t id : {a, b}) {
                std::string want = "name=\"" + std::string(name) + "_" + std::to_string(::getpid()) + "_pool_" +
                                   std::to_string(id) + "\"";
                if (text.find(want) == std::string::npos) {
                    std::fprintf(stderr, "%s not in:\n%s\n", want.c_str(), text.c_str());
                    return 3;
                }
            }
            return 0;
        });
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait(10000), 0) << name;
    }
}

TEST_F(zv_pool_card, proc_files_after_a_known_sequence) {
    common_pools();
    uint32_t user = create_pool(m_fd, config(4096, 3));
    ASSERT_EQ(user, 3u);
    uint32_t h = get_block(m_fd, k_any, 100);
    ASSERT_EQ(h, 0x5E000000u);  // pool 0 (64 KiB), index 0
    ASSERT_EQ(ref_cmd(m_fd, POOL_IOC_INCREF, h, ZV_ID_VENC), 0);

    std::string text = read_node("/proc/zv_proc/pool");
    auto has = [&](const std::string& s) { return text.find(s) != std::string::npos; };
    EXPECT_TRUE(has("----SDK VERSION" + std::string(122 - 15, '-') + "\n[Zenvra version]: zv_pool V3.3.0_")) << text;
    EXPECT_TRUE(has("\nmax_pools:1024 max_blks_per_pool:1024\n")) << text;
    EXPECT_TRUE(has("----COMMON POOL CONFIG" + std::string(122 - 22, '-') + "\nIndex\t          0         1         2"
                    "\n\nMetaSize          0         0         0\n\nBlkSize\t      65536    262144   1048576"
                    "\n\nBlkCnt\t          4         2         1"))
        << text;
    EXPECT_TRUE(has("\n\n----ALL POOL INFO" + std::string(122 - 17, '-') + "\nPoolId\tIsComm\tIsCache\t")) << text;
    // Pools of one partition lie one behind the other from its start.
    auto row = [](int id, int comm, int cache, unsigned long long phys, long long blk, int cnt, int free_cnt) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "PoolId\tIsComm\tIsCache\tPartition  PhysAddr\tMetaSize  BlkSize   BlkCnt  FreeCnt  MinFreeCnt  "
                      "IsDelayFree\n%d\t%d\t%d\t%-9s  0x%llX\t%-10lld%-10lld%-8d%-9d%-12d%-9d\n\n",
                      id, comm, cache, "anonymous", phys, 8192ll, blk, cnt, free_cnt, free_cnt, 0);
        return std::string(text);
    };
    EXPECT_TRUE(has(row(0, 1, 1, 0x50000000ull, 65536, 4, 3))) << text;
    EXPECT_TRUE(has(row(1, 1, 0, 0x50048000ull, 262144, 2, 2))) << text;
    EXPECT_TRUE(has(row(2, 1, 0, 0x500CC000ull, 1048576, 1, 1))) << text;
    EXPECT_TRUE(has(row(3, 0, 0, 0x501CE000ull, 4096, 3, 3))) << text;
    EXPECT_TRUE(has("\nIndex\tBlockId\t        VIN\tIVPS\tVO\tVENC\tJENC\tVDEC\tJDEC\tSKEL\tAI\tAO\tAENC\tADEC\tAVS\tUSER\tReqSize\n"
                    "0\t0x5E000000\t0\t0\t0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t1\t100\n\n"))
        << text;
    EXPECT_EQ(text.back(), '\n');

    EXPECT_EQ(read_node("/proc/zv_proc/dump_timestamp"), "dump_timestamp=0\n");
    for (const auto& [written, value] : {std::pair<std::string, int>{"1", 1}, {"0", 0}, {"1\n", 1}, {"2", 0}, {"1", 1}, {"\n", 0}}) {
        ASSERT_TRUE(write_node("/proc/zv_proc/dump_timestamp", written));
        EXPECT_EQ(read_node("/proc/zv_proc/dump_timestamp"), "dump_timestamp=" + std::to_string(value) + "\n") << written;
    }
}

}  // namespace
