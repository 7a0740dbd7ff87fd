// libzv_sys in card processes on an emulated card: library start, chip type, contiguous memory,
// pools, links, time stamps and sleeping, and the per-module heap accounting shared by the
// card's processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_dev.h"
#include "zv_pool_ioctl.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

// Casts without copying, so the result points at the caller's text and lives as long as that text
// does.
const ZV_S8* name(const char* text) { return reinterpret_cast<const ZV_S8*>(text); }

// Waits for `child` (polling, up to `bound_ms`: a bound only against a hang) and kills it when it
// has not ended by then; its pid when it ended by itself, else 0.
pid_t wait_child(pid_t child, int* status, int bound_ms) {
    // With WNOHANG, 0 means the child still runs and -1 means waitpid failed. Either a pid or -1
    // ends the loop, so callers that need success compare the answer with the child's pid.
    pid_t ended = 0;
    // Counts sleeps of 10 ms rather than reading a clock: a bound of 60000 allows 6000 polls,
    // which take at least a minute because usleep may oversleep.
    for (int waited = 0; waited < bound_ms && ended == 0; waited += 10) {
        ended = ::waitpid(child, status, WNOHANG);
        if (ended == 0) ::usleep(10000);
    }
    // The blocking waitpid after the kill reaps the child, so no zombie stays behind, and `status`
    // then reports how it ended. The return value is still 0, which tells the caller it was a
    // hang.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, status, 0);
    }
    return ended;
}

// A user pool of two 16 KiB blocks in partition "p1".
ZV_POOL_CONFIG_T two_blocks_in_p1() {
    // Value-initialised, so fields not set here are zero. Tests that need another layout change
    // the returned copy.
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = 0x4000;
    cfg.BlkCnt = 2;
    cfg.MetaSize = 0x100;
    std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "p1");
    return cfg;
}

// The calls answer a signed ZV_S32, so the codes are cast to int; CARD_CHECK_EQ then compares two
// values of the same signedness.
constexpr int k_mem_illegal = static_cast<int>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
constexpr int k_mem_null = static_cast<int>(ZV_ERR_SYS_MEM_NULL_PTR);
constexpr int k_mem_not_ready = static_cast<int>(ZV_ERR_SYS_MEM_NOT_READY);
constexpr int k_pts_not_ready = static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
constexpr int k_pts_illegal = static_cast<int>(ZV_ERR_SYS_PTS_ILLEGAL_PARAM);
constexpr int k_lnk_null = static_cast<int>(ZV_ERR_SYS_LNK_NULL_PTR);
constexpr int k_lnk_not_ready = static_cast<int>(ZV_ERR_SYS_LNK_NOT_READY);
constexpr int k_pool_not_ready = static_cast<int>(ZV_ERR_SYS_POOL_NOT_READY);
constexpr int k_unsupported = static_cast<int>(ZV_ERR_SYS_NOT_SUPPORT);

// One emulated card serves all tests of the suite. Each test starts from the "reset" of the card
// services in card_suite::SetUp, and its card code runs in separate processes, so library state
// such as the start count begins afresh in each of them while driver state can outlive a process.
class zv_sys_lib_card : public card_suite {
protected:
    // Chip type 7 is the value that the chip type test reads back, and the partitions come from
    // test_modules_conf, whose addresses and sizes the memory tests repeat.
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}, {"card1/card.conf", "chip_type = 0x7\n"}};
        start_platform(opts);
    }
    // The hardware model has its own switches, which card_suite::SetUp does not reset. Without
    // this, a counter frozen by one test would stay frozen for the next.
    void TearDown() override { hw_control("reset"); }
    // Asks the card services from the test process, so the figures can be read after the card
    // process that made the allocations has ended.
    static std::string module_stats(int module) { return control("os_mem.module", std::to_string(module)); }
};

// ---- library start ----

TEST_F(zv_sys_lib_card, init_is_counted_and_refused_by_the_marker_file) {
    // The lambda runs in a card process and answers 0, or 1 at the first failed check. on_card
    // itself adds -1 for a timeout and -3 when no process could be started.
    int rc = on_card([] {
        ZV_U64 pts = 0;
        CARD_CHECK_EQ(ZV_SYS_Deinit(), 0);  // without a start: nothing changes
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), k_pts_not_ready);
        // Two starts need two stops: the count goes 1, 2, 1, 0. The time stamp call serves as the
        // probe, answering 0 while the count is above zero and "not ready" after the last stop.
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        CARD_CHECK_EQ(ZV_SYS_Deinit(), 0);
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), 0);  // still up
        CARD_CHECK_EQ(ZV_SYS_Deinit(), 0);
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), k_pts_not_ready);
        ZV_U64 phys = 0;
        // The memory device is closed along with the time base, so the allocation is refused as
        // well.
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(&phys, nullptr, 4096, 0, nullptr), k_mem_not_ready);

        // The marker file refuses a first start; an initialised library keeps working.
        int fd = ::open("/tmp/disable_multi_task", O_WRONLY | O_CREAT, 0644);
        CARD_CHECK(fd >= 0);
        ::close(fd);
        // With the count at 0 the marker makes the start fail with -1, and the probe after it
        // shows that nothing was left open.
        CARD_CHECK_EQ(ZV_SYS_Init(), -1);
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), k_pts_not_ready);
        ::unlink("/tmp/disable_multi_task");
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        fd = ::open("/tmp/disable_multi_task", O_WRONLY | O_CREAT, 0644);
        ::close(fd);
        // The marker exists again, but the library is already up: this start is counted without
        // being refused. The count is 2 here, so the first stop below leaves the library working
        // and the second one ends it.
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        CARD_CHECK_EQ(ZV_SYS_Deinit(), 0);
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), 0);
        CARD_CHECK_EQ(ZV_SYS_Deinit(), 0);
        ::unlink("/tmp/disable_multi_task");
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The banner is written to standard output, so the card process points descriptor 1 at a file,
// which the test process then reads through host_path.
TEST_F(zv_sys_lib_card, marker_refusal_prints_the_version_banner) {
    int rc = on_card([] {
        int fd = ::open("/tmp/disable_multi_task", O_WRONLY | O_CREAT, 0644);
        ::close(fd);
        int out = ::open("/tmp/banner.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        int result = ZV_SYS_Init();
        // Standard output now goes to a file and stdio may hold the text in its buffer; flushing
        // puts it into the file before the process ends.
        std::fflush(stdout);
        ::unlink("/tmp/disable_multi_task");
        // The refusal itself is the expected result, so -1 is turned into the success value 0.
        return result == -1 ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // What follows the last underscore may vary.
    EXPECT_EQ(read_file(host_path("/tmp/banner.txt")).rfind("[Zenvra version]: libzv_sys.so V1.0.0_", 0), 0u);
}

// The value 7 comes from "chip_type = 0x7" in card.conf, and the call answers it before any
// ZV_SYS_Init.
TEST_F(zv_sys_lib_card, chip_type_from_the_card_configuration_and_unsupported_calls) {
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_GetChipType(), 7u);  // read without a start
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        CARD_CHECK_EQ(ZV_SYS_GetChipType(), 7u);
        CARD_CHECK_EQ(ZV_SYS_Sleep(), k_unsupported);
        // Two end values and one ordinary module in between show that the refusal does not depend
        // on the module passed.
        for (ZV_MOD_ID_E m : {ZV_ID_MIN, ZV_ID_VDEC, ZV_ID_MAX}) {
            CARD_CHECK_EQ(ZV_SYS_WakeLock(m), k_unsupported);
            CARD_CHECK_EQ(ZV_SYS_WakeUnlock(m), k_unsupported);
        }
        CARD_CHECK_EQ(ZV_SYS_RegisterEventCb(nullptr, nullptr), k_unsupported);
        CARD_CHECK_EQ(ZV_SYS_UnregisterEventCb(nullptr), k_unsupported);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // The register is read on every call.
    ASSERT_EQ(control("chip_type", "0x2"), "ok");
    // A new card process sees the value that was changed while the card kept running, without a
    // restart of the platform.
    EXPECT_EQ(on_card([] { return ZV_SYS_GetChipType() == 2u ? 0 : 1; }), 0);
}

// ---- contiguous memory ----

TEST_F(zv_sys_lib_card, memory_allocate_map_flush_invalidate_lookup_and_free) {
    // Walks one non-cached, one cached and one unmapped block through the same life: allocate,
    // look up, free. Wrong arguments come last, when the addresses in `phys` and `virt` belong to
    // a freed block and serve merely as non-null values.
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // Non-cached, mapped.
        ZV_U64 phys = 0;
        void* virt = nullptr;
        // The block name has 41 characters; a name that long must not make the allocation fail.
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(&phys, &virt, 0x3000, 65536, name("a-token-that-is-much-longer-than-31-chars")), 0);
        CARD_CHECK(phys != 0 && phys % 4096 == 0 && virt != nullptr);
        // Fills the whole block with one value and then changes a single byte, so later reads can
        // tell an exact offset from a neighbouring one.
        std::memset(virt, 0x5A, 0x3000);
        static_cast<uint8_t*>(virt)[0x123] = 0x77;
        // Another mapping of the same physical range sees the same bytes.
        auto* other = static_cast<uint8_t*>(ZV_SYS_Mmap(phys + 0x123, 0x100));
        CARD_CHECK(other != nullptr);
        // The mapping was asked for at phys + 0x123, which is not page aligned. Index 0 must be
        // the byte asked for, 0x77, and not the start of its page.
        CARD_CHECK_EQ(other[0], 0x77);
        // The unaligned pointer and the length of the mapping call are handed back unchanged;
        // rounding to pages is left to the library.
        CARD_CHECK_EQ(ZV_SYS_Munmap(other, 0x100), 0);
        auto* cached = static_cast<uint8_t*>(ZV_SYS_MmapCacheFast(phys, 0x3000));
        CARD_CHECK(cached != nullptr);
        // 0x2fff is the last byte of the 0x3000 asked for, so this shows that the cached mapping
        // reaches the block's end.
        CARD_CHECK_EQ(cached[0x2fff], 0x5A);
        CARD_CHECK_EQ(ZV_SYS_Munmap(cached, 0x3000), 0);
        CARD_CHECK_EQ(ZV_SYS_MflushCache(phys, virt, 0x3000), 0);
        CARD_CHECK_EQ(ZV_SYS_MinvalidateCache(phys, virt, 0x3000), 0);

        // Lookups by physical and by virtual address.
        ZV_S32 type = 0;
        void* found = nullptr;
        ZV_U32 rest = 0;
        // The address lies 0x40 bytes before the end of the block, so the lookup must answer 0x40
        // remaining bytes and a virtual address moved by the same 0x2fc0 from the start.
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByPhy(phys + 0x3000 - 0x40, &type, &found, &rest), 0);
        CARD_CHECK_EQ(rest, 0x40u);
        CARD_CHECK_EQ(type, ZV_MEM_TYPE_NONCACHED);
        CARD_CHECK_EQ(found, static_cast<uint8_t*>(virt) + 0x3000 - 0x40);
        ZV_U64 back = 0;
        // The offset 0x1123 lies in the second page, so the answer needs both the right page and
        // the right place inside it.
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByVirt(static_cast<uint8_t*>(virt) + 0x1123, &back, &type), 0);
        CARD_CHECK_EQ(back, phys + 0x1123);
        CARD_CHECK_EQ(type, ZV_MEM_TYPE_NONCACHED);
        CARD_CHECK_EQ(ZV_SYS_MemFree(phys, virt), 0);
        // After the free the same physical address must no longer resolve to a block.
        CARD_CHECK(ZV_SYS_MemGetBlockInfoByPhy(phys, &type, &found, &rest) != 0);

        // Cached.
        ZV_U64 cphys = 0;
        void* cvirt = nullptr;
        // The cached form insists on a place for the virtual address, whereas ZV_SYS_MemAlloc
        // further down accepts null there and gives physical memory alone.
        CARD_CHECK_EQ(ZV_SYS_MemAllocCached(&cphys, nullptr, 4096, 0, nullptr), k_mem_null);
        CARD_CHECK_EQ(ZV_SYS_MemAllocCachedAlign(&cphys, &cvirt, 0x2000, 0x10000, nullptr), 0);
        // The alignment asked for was 0x10000, sixteen times a 4096-byte page, so page alignment
        // alone would not satisfy this.
        CARD_CHECK_EQ(cphys % 0x10000, 0u);
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByPhy(cphys, &type, &found, &rest), 0);
        CARD_CHECK_EQ(type, ZV_MEM_TYPE_CACHED);
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByVirt(cvirt, &back, &type), 0);
        CARD_CHECK_EQ(type, ZV_MEM_TYPE_CACHED);
        CARD_CHECK_EQ(back, cphys);
        CARD_CHECK_EQ(ZV_SYS_MemFree(cphys, cvirt), 0);

        // Physical only: no mapping, and no address from the lookup.
        ZV_U64 pphys = 0;
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(&pphys, nullptr, 100, 0, name("plain")), 0);
        // A non-null start value, so that the null expected below must have been written by the
        // lookup.
        found = reinterpret_cast<void*>(1);
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByPhy(pphys + 0x10, &type, &found, &rest), 0);
        CARD_CHECK(found == nullptr);
        // The remainder counts from the 100 bytes asked for, not from the page: 100 - 16 = 84.
        CARD_CHECK_EQ(rest, 100u - 0x10);
        // the page tail behind the block's 100 bytes is inside its pages but holds none of them
        rest = 7;
        // 0x800 is 2048, past the block's 100 bytes yet within its first 4096. The lookup still
        // succeeds, and the 7 stored before must be replaced by 0.
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByPhy(pphys + 0x800, &type, &found, &rest), 0);
        CARD_CHECK_EQ(rest, 0u);
        CARD_CHECK_EQ(ZV_SYS_MemFree(pphys, nullptr), 0);

        // Arguments.
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(nullptr, &virt, 4096, 0, nullptr), k_mem_null);
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(&phys, &virt, 0, 0, nullptr), k_mem_illegal);
        CARD_CHECK_EQ(ZV_SYS_MemFree(0, nullptr), k_mem_illegal);
        CARD_CHECK(ZV_SYS_Mmap(0, 4096) == nullptr);
        CARD_CHECK(ZV_SYS_MmapCache(phys, 0) == nullptr);
        CARD_CHECK_EQ(ZV_SYS_Munmap(nullptr, 4096), k_mem_null);
        // The address of a local variable stands in for any non-null pointer, so the zero length
        // is the argument being refused.
        CARD_CHECK_EQ(ZV_SYS_Munmap(&phys, 0), k_mem_illegal);
        CARD_CHECK_EQ(ZV_SYS_MflushCache(phys, nullptr, 4096), k_mem_null);
        // Here too the pointer is merely non-null; the physical address 0 is what makes the call
        // fail.
        CARD_CHECK_EQ(ZV_SYS_MinvalidateCache(0, &phys, 4096), k_mem_illegal);
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByPhy(0, &type, &found, &rest), k_mem_illegal);
        CARD_CHECK_EQ(ZV_SYS_MemGetBlockInfoByVirt(nullptr, &back, &type), k_mem_null);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The expected numbers repeat test_modules_conf: "anonymous" has 0x10000000 bytes, which is 262144
// KB, and "p1" has 0x1000000 bytes, which is 16384 KB. A change of that text has to be followed
// here.
TEST_F(zv_sys_lib_card, memory_partitions_status_and_configuration) {
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_CMM_PARTITION_INFO_T parts{};
        CARD_CHECK_EQ(ZV_SYS_MemGetPartitionInfo(&parts), 0);
        CARD_CHECK_EQ(parts.PartitionCnt, 2u);
        bool anonymous = false, p1 = false;
        // Looks the partitions up by name, so their order in the answer does not matter.
        for (uint32_t i = 0; i < parts.PartitionCnt; ++i) {
            std::string n(reinterpret_cast<const char*>(parts.PartitionInfo[i].Name));
            if (n == "anonymous") anonymous = parts.PartitionInfo[i].PhysAddr == 0x50000000 &&
                                              parts.PartitionInfo[i].SizeKB == 0x10000000 / 1024;
            if (n == "p1") p1 = parts.PartitionInfo[i].SizeKB == 0x1000000 / 1024;
        }
        CARD_CHECK(anonymous && p1);
        ZV_CMM_STATUS_T before{}, after{};
        CARD_CHECK_EQ(ZV_SYS_MemQueryStatus(&before), 0);
        // Sizes are in KB: 262144 + 16384 = 278528.
        CARD_CHECK_EQ(before.TotalSize, (0x10000000u + 0x1000000u) / 1024);
        ZV_U64 phys = 0;
        // 1 << 20 bytes are 1024 KB, which is the drop in RemainSize checked below, together with
        // one more block.
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(&phys, nullptr, 1 << 20, 0, name("p1:status")), 0);
        CARD_CHECK(phys >= 0x60000000 && phys < 0x61000000);  // "partition:block" picks the partition
        CARD_CHECK_EQ(ZV_SYS_MemQueryStatus(&after), 0);
        CARD_CHECK_EQ(after.RemainSize, before.RemainSize - 1024);
        CARD_CHECK_EQ(after.BlockCnt, before.BlockCnt + 1);
        CARD_CHECK_EQ(after.Partition.PartitionCnt, 2u);
        CARD_CHECK_EQ(ZV_SYS_MemFree(phys, nullptr), 0);

        // Partition choice per module end point; the param forms store JENC under VENC.
        ZV_MOD_INFO_T vdec{ZV_ID_VDEC, 1, 2};
        ZV_S8 got[32] = {};
        CARD_CHECK_EQ(ZV_SYS_MemGetConfig(&vdec, got), 0);
        // No choice has been stored for this end point yet, so the answer is the default
        // partition.
        CARD_CHECK(std::string(reinterpret_cast<char*>(got)) == "anonymous");
        CARD_CHECK_EQ(ZV_SYS_MemSetConfig(&vdec, name("p1")), 0);
        CARD_CHECK_EQ(ZV_SYS_MemGetConfig(&vdec, got), 0);
        CARD_CHECK(std::string(reinterpret_cast<char*>(got)) == "p1");
        // Any non-zero code will do: the test requires a refusal without fixing which code it is.
        CARD_CHECK(ZV_SYS_MemSetConfig(&vdec, name("nosuchpartition")) != 0);
        ZV_MOD_INFO_T jenc{ZV_ID_JENC, 0, 0}, venc{ZV_ID_VENC, 0, 0};
        // Written for JENC and read back for VENC to show the shared entry; the plain call
        // afterwards shows that JENC's own entry was not changed.
        CARD_CHECK_EQ(ZV_SYS_MemSetParam(&jenc, name("p1"), 1), 0);
        CARD_CHECK_EQ(ZV_SYS_MemGetParam(&venc, got, 1), 0);
        CARD_CHECK(std::string(reinterpret_cast<char*>(got)) == "p1");
        CARD_CHECK_EQ(ZV_SYS_MemGetConfig(&jenc, got), 0);  // the plain forms keep module 9
        CARD_CHECK(std::string(reinterpret_cast<char*>(got)) == "anonymous");
        CARD_CHECK_EQ(ZV_SYS_MemSetConfig(nullptr, name("p1")), k_mem_null);
        CARD_CHECK_EQ(ZV_SYS_MemGetConfig(&vdec, nullptr), k_mem_null);
        CARD_CHECK_EQ(ZV_SYS_MemGetPartitionInfo(nullptr), k_mem_null);
        CARD_CHECK_EQ(ZV_SYS_MemQueryStatus(nullptr), k_mem_null);
        ZV_SYS_Deinit();
        // After the take-down every call answers "not ready".
        CARD_CHECK_EQ(ZV_SYS_MemQueryStatus(&after), k_mem_not_ready);
        CARD_CHECK_EQ(ZV_SYS_MemGetPartitionInfo(&parts), k_mem_not_ready);
        // A mapping call has no code to return, so a closed library shows as a null pointer. The
        // address is the valid start of "anonymous", which leaves the closed device as the reason.
        CARD_CHECK(ZV_SYS_Mmap(0x50000000, 4096) == nullptr);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// ---- pools ----

TEST_F(zv_sys_lib_card, pool_floor_plan_blocks_and_handle_conversion) {
    // Follows one block of a common pool from the plan to ZV_POOL_Exit: the plan is stored with
    // ZV_POOL_SetConfig, ZV_POOL_Init builds the pools from it, and the block is then converted,
    // mapped, counted, stamped and released.
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_POOL_FLOORPLAN_T plan{};
        plan.CommPool[0].BlkSize = 0x10000;
        plan.CommPool[0].BlkCnt = 4;
        plan.CommPool[0].MetaSize = 0x1000;
        std::strcpy(reinterpret_cast<char*>(plan.CommPool[0].PartitionName), "anonymous");
        CARD_CHECK_EQ(ZV_POOL_SetConfig(&plan), 0);
        ZV_POOL_FLOORPLAN_T back{};
        // Read back before ZV_POOL_Init, so this checks the stored plan and not the pools made
        // from it.
        CARD_CHECK_EQ(ZV_POOL_GetConfig(&back), 0);
        CARD_CHECK_EQ(back.CommPool[0].BlkCnt, 4u);
        CARD_CHECK_EQ(back.CommPool[0].BlkSize, 0x10000u);
        CARD_CHECK_EQ(ZV_POOL_Init(), 0);

        // Passing ZV_INVALID_POOLID leaves the choice to the driver. The request for 0x8000 bytes
        // is served by a 0x10000 block, and the pool is found afterwards from the handle.
        ZV_BLK blk = ZV_POOL_GetBlock(ZV_INVALID_POOLID, 0x8000, nullptr);
        CARD_CHECK(blk != ZV_INVALID_BLOCKID);
        // The top byte of a block handle is 0x5E; the closed-device checks in the next test build
        // their made-up handle from the same value.
        CARD_CHECK_EQ(blk >> 24, 0x5Eu);
        ZV_U64 phys = ZV_POOL_Handle2PhysAddr(blk);
        CARD_CHECK(phys != 0);
        // Converting to a physical address and back must give the same handle.
        CARD_CHECK_EQ(ZV_POOL_PhysAddr2Handle(phys), blk);
        CARD_CHECK(ZV_POOL_Handle2BlkSize(blk) >= 0x8000u);
        ZV_POOL pool = ZV_POOL_Handle2PoolId(blk);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        ZV_POOL_INFO_T info{};
        CARD_CHECK_EQ(ZV_POOL_GetPoolInfo(pool, &info), 0);
        CARD_CHECK_EQ(info.BlkCnt, 4u);
        CARD_CHECK_EQ(info.BlkSize, 0x10000u);

        // The block's bytes in the pool's mapping are those of card memory.
        auto* data = static_cast<uint8_t*>(ZV_POOL_GetBlockVirAddr(blk));
        CARD_CHECK(data != nullptr);
        std::memset(data, 0xC3, 0x100);
        auto* view = static_cast<uint8_t*>(ZV_SYS_Mmap(phys, 0x100));
        CARD_CHECK(view != nullptr);
        // Written through the pool's mapping, read through a separate mapping of the physical
        // address. Index 0xff is the last of the 0x100 bytes filled.
        CARD_CHECK_EQ(view[0xff], 0xC3);
        ZV_SYS_Munmap(view, 0x100);
        CARD_CHECK(ZV_POOL_GetMetaVirAddr(blk) != nullptr);
        CARD_CHECK(ZV_POOL_Handle2MetaPhysAddr(blk) != 0);

        // Reference counts and time stamps.
        ZV_S32 refs = 0;
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(blk, &refs), 0);
        // Getting the block already counts as one reference. The increase and decrease below bring
        // the count back to 1, so a single release frees it.
        CARD_CHECK_EQ(refs, 1);
        CARD_CHECK_EQ(ZV_POOL_IncreaseRefCnt(blk), 0);
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(blk, &refs), 0);
        CARD_CHECK_EQ(refs, 2);
        CARD_CHECK_EQ(ZV_POOL_DecreaseRefCnt(blk), 0);
        // Stamp 3 gets a value chosen by the caller, so the query can demand exactly 123456. Stamp
        // 4 below gets its value from the driver, so the test can demand only that it is not zero.
        CARD_CHECK_EQ(ZV_POOL_RecordTimeStampEx(blk, 3, 123456), 0);
        ZV_U64 stamp = 0;
        CARD_CHECK_EQ(ZV_POOL_QueryTimeStamp_Inter(blk, ZV_ID_USER, 3, &stamp), 0);
        CARD_CHECK_EQ(stamp, 123456u);
        CARD_CHECK_EQ(ZV_POOL_RecordTimeStamp(blk, 4), 0);
        CARD_CHECK_EQ(ZV_POOL_QueryTimeStamp_Inter(blk, ZV_ID_USER, 4, &stamp), 0);
        CARD_CHECK(stamp != 0);  // the driver's time
        CARD_CHECK_EQ(ZV_POOL_ClearTimeStamp(blk), 0);
        CARD_CHECK_EQ(ZV_POOL_QueryTimeStamp_Inter(blk, ZV_ID_USER, 3, nullptr),
                      static_cast<int>(ZV_ERR_SYS_POOL_NULL_PTR));
        CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(blk), 0);
        CARD_CHECK(ZV_POOL_GetBlockVirAddr(blk) == nullptr);  // released
        // The block has been released before its pool is unmapped, and ZV_POOL_Exit follows as the
        // last pool call before ZV_SYS_Deinit.
        CARD_CHECK_EQ(ZV_POOL_MunmapPool(pool), 0);
        CARD_CHECK_EQ(ZV_POOL_Exit(), 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// Covers a pool made by the caller instead of by a plan, first with the library closed and then
// with argument and module checks on its two blocks.
TEST_F(zv_sys_lib_card, user_pools_and_the_rules_of_the_calls) {
    int rc = on_card([] {
        // Closed device: the failure value of each call.
        ZV_S32 refs = 0;
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(0x5E000000, &refs), k_pool_not_ready);
        // `refs` started at 0, so the -1 was written by the failing call.
        CARD_CHECK_EQ(refs, -1);
        CARD_CHECK_EQ(ZV_POOL_Init(), k_pool_not_ready);
        // Calls that return a handle or an address cannot return an error code; they answer
        // ZV_INVALID_POOLID or 0 instead.
        CARD_CHECK_EQ(ZV_POOL_Handle2PoolId(0x5E000000), ZV_INVALID_POOLID);
        CARD_CHECK_EQ(ZV_POOL_Handle2PhysAddr(0x5E000000), 0u);

        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_POOL_CONFIG_T cfg = two_blocks_in_p1();
        ZV_POOL pool = ZV_POOL_CreatePool(&cfg);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        CARD_CHECK_EQ(ZV_POOL_CreatePool(nullptr), ZV_INVALID_POOLID);
        ZV_BLK a = ZV_POOL_GetBlock(pool, 0x4000, name("p1"));
        // Asks for 0x1000 bytes, yet takes a whole 0x4000 block. With `a` and `b` held, both
        // blocks of the pool are in use and the next request answers 0.
        ZV_BLK b = ZV_POOL_GetBlock_Inter(pool, 0x1000, nullptr, ZV_ID_VDEC);
        CARD_CHECK(a != 0 && b != 0 && a != b);
        CARD_CHECK_EQ(ZV_POOL_GetBlock(pool, 0x4000, nullptr), 0u);  // empty
        CARD_CHECK_EQ(ZV_POOL_Handle2PoolId(a), pool);
        ZV_U64 pa = ZV_POOL_Handle2PhysAddr(a);
        // The pool was configured in "p1", whose 16 MiB reach from 0x60000000 up to, but not
        // including, 0x61000000.
        CARD_CHECK(pa >= 0x60000000 && pa < 0x61000000);
        // Module checks.
        CARD_CHECK_EQ(ZV_POOL_GetBlock(pool, 0, nullptr), 0u);
        CARD_CHECK_EQ(ZV_POOL_GetBlock_Inter(pool, 0x1000, nullptr, ZV_ID_MIN), 0u);
        CARD_CHECK_EQ(ZV_POOL_GetBlock_Inter(pool, 0x1000, nullptr, ZV_ID_BUTT), 0u);
        // A refused release must not free `b`; the count read two checks further down is still 1.
        CARD_CHECK_EQ(ZV_POOL_ReleaseBlock_Inter(b, ZV_ID_BUTT), static_cast<int>(ZV_ERR_SYS_POOL_ILLEGAL_PARAM));
        CARD_CHECK(ZV_POOL_IncreaseRefCnt_Inter(b, ZV_ID_BUTT) != 0);  // the driver answers for itself
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(b, &refs), 0);
        CARD_CHECK_EQ(refs, 1);
        // The reference is taken and dropped under the same module, VENC, although the block was
        // obtained for VDEC.
        CARD_CHECK_EQ(ZV_POOL_IncreaseRefCnt_Inter(b, ZV_ID_VENC), 0);
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(b, &refs), 0);
        CARD_CHECK_EQ(refs, 2);
        CARD_CHECK_EQ(ZV_POOL_DecreaseRefCnt_Inter(b, ZV_ID_VENC), 0);
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(b, nullptr), static_cast<int>(ZV_ERR_SYS_POOL_NULL_PTR));
        CARD_CHECK_EQ(ZV_POOL_GetPoolInfo(pool, nullptr), static_cast<int>(ZV_ERR_SYS_POOL_NULL_PTR));
        CARD_CHECK_EQ(ZV_POOL_SetConfig(nullptr), static_cast<int>(ZV_ERR_SYS_POOL_NULL_PTR));
        CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(a), 0);
        CARD_CHECK_EQ(ZV_POOL_ReleaseBlock_Inter(b, ZV_ID_VDEC), 0);
        // The result is compared and then dropped, so this block stays held: the destruction below
        // is expected to succeed all the same.
        CARD_CHECK(ZV_POOL_GetBlock_Inter(pool, 0x1000, nullptr, ZV_ID_RESERVE) != 0);  // module 42 is accepted
        CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
        // The first call removed the pool, so its id must now be refused.
        CARD_CHECK(ZV_POOL_DestroyPool(pool) != 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The address calls of a block, and the physical address each answers a view of.
struct address_call {
    // Printed at the start of each round, because the failure message of a card check gives a line
    // but not the table entry in use.
    const char* name;
    ZV_VOID* (*address)(ZV_BLK);
    // Gives the physical address that the mapped view is compared with, independently of the
    // pool's mapping.
    ZV_U64 (*phys)(ZV_BLK);
};
// The block and its meta area follow the same rules, so the tests below loop over this table. The
// lambda `marked` further down counts on exactly two entries.
const address_call k_address_calls[] = {{"block", ZV_POOL_GetBlockVirAddr, ZV_POOL_Handle2PhysAddr},
                                        {"meta", ZV_POOL_GetMetaVirAddr, ZV_POOL_Handle2MetaPhysAddr}};

// Whether `at` shows the card memory at `phys`: a mark written through it is read at `phys`.
bool shows(void* at, ZV_U64 phys, uint8_t mark) {
    // Null is a possible answer of the address calls, so it is tested before the write.
    if (at == nullptr || phys == 0) return false;
    // Byte 7 is the last one inside the 8-byte view mapped next. The volatile accesses make the
    // compiler perform the store and the load rather than reuse the value. Callers pass a new mark
    // each time, so a byte left by an earlier check cannot pass for this one.
    static_cast<volatile uint8_t*>(at)[7] = mark;
    auto* view = static_cast<const volatile uint8_t*>(ZV_SYS_Mmap(phys, 8));
    if (view == nullptr) return false;
    const bool same = view[7] == mark;
    // ZV_SYS_Munmap takes a plain pointer, so the const of the view is cast away here; nothing is
    // written through it.
    ZV_SYS_Munmap(const_cast<uint8_t*>(view), 8);
    return same;
}

// A repeated address call answers as the full one: the same address for the same block, the
// address of the block's own memory for another block of the mapped pool, null for a released
// block or an invalid handle; after an unmapping, and for a later pool of the same id with
// another layout, it maps again and shows that pool's memory.
TEST_F(zv_sys_lib_card, repeated_address_calls_answer_as_the_full_calls) {
    // One round per table entry, each with a fresh pool. The order matters: a first call that
    // maps, a repeated one, another block, wrong handles, a release, an unmapping, and finally a
    // pool with a new layout.
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        for (const address_call& call : k_address_calls) {
            std::fprintf(stderr, "address call: %s\n", call.name);
            ZV_POOL_CONFIG_T cfg = two_blocks_in_p1();
            cfg.BlkCnt = 4;
            ZV_POOL pool = ZV_POOL_CreatePool(&cfg);
            CARD_CHECK(pool != ZV_INVALID_POOLID);
            const ZV_BLK a = ZV_POOL_GetBlock(pool, 0x4000, nullptr), b = ZV_POOL_GetBlock(pool, 0x4000, nullptr);
            CARD_CHECK(a != 0 && b != 0);
            // quil_dev_round_trips is a running count, so each cost is the difference of two
            // readings. The first call must need more than one device command and the repeated one
            // exactly one.
            auto trips = quil_dev_round_trips();
            void* first = call.address(a);
            const auto full_trips = quil_dev_round_trips() - trips;
            CARD_CHECK(shows(first, call.phys(a), 0x11));
            trips = quil_dev_round_trips();
            CARD_CHECK(call.address(a) == first);
            CARD_CHECK(full_trips > 1);
            CARD_CHECK_EQ(quil_dev_round_trips() - trips, 1u);  // the short call: one command
            void* other = call.address(b);
            // `b` lies in the pool that is already mapped, so its address must differ from that of
            // `a` and, by the next check, show its own memory.
            CARD_CHECK(other != nullptr && other != first);
            CARD_CHECK(shows(other, call.phys(b), 0x22));
            CARD_CHECK(call.address(0) == nullptr);
            CARD_CHECK(call.address(a ^ 0x800) == nullptr);  // an index past the pool's blocks
            CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(b), 0);
            // The pool is still mapped and its layout known, yet a released block must answer
            // null: a repeated call still has to notice the block's state.
            CARD_CHECK(call.address(b) == nullptr);
            // Unmapped: mapped again.
            CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(a), 0);
            CARD_CHECK_EQ(ZV_POOL_MunmapPool(pool), 0);
            const ZV_BLK again = ZV_POOL_GetBlock(pool, 0x4000, nullptr);
            CARD_CHECK(again != 0);
            // Released, unmapped and obtained again: an address remembered from before the
            // unmapping would point at memory that is gone.
            CARD_CHECK(shows(call.address(again), call.phys(again), 0x33));
            CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(again), 0);
            // A later pool of the id, with other block and meta sizes.
            CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
            // Block count, block size and meta size all change, from 4 blocks of 0x4000 with 0x100
            // meta to 3 of 0x8000 with 0x2000. An address computed from the former layout would
            // miss the new memory.
            cfg.BlkCnt = 3;
            cfg.BlkSize = 0x8000;
            cfg.MetaSize = 0x2000;
            const ZV_POOL later = ZV_POOL_CreatePool(&cfg);
            CARD_CHECK(later != ZV_INVALID_POOLID);
            const ZV_BLK c = ZV_POOL_GetBlock(later, 0x8000, nullptr);
            CARD_CHECK(c != 0);
            CARD_CHECK(shows(call.address(c), call.phys(c), 0x44));
            // Second call on the same block, with a new mark, so the repeated path is checked on
            // the later pool as well.
            CARD_CHECK(shows(call.address(c), call.phys(c), 0x55));
            CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(c), 0);
            CARD_CHECK_EQ(ZV_POOL_DestroyPool(later), 0);
        }
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// One message of a process to its peer over a pipe, waited for within a bound (a hung peer).
struct pool_note {
    // Sent as raw bytes between two processes of the same program, so both ends agree on its
    // layout.
    ZV_POOL pool;
    ZV_BLK blk;
};
// The struct is far smaller than the size up to which a pipe write is atomic, so a note is not
// split and a short count is a failure.
bool send_note(int fd, pool_note n) { return ::write(fd, &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n)); }
bool recv_note(int fd, pool_note& n) {
    // Waits up to 60 seconds. poll answers 0 on a timeout and -1 on an error, and both become
    // false, so a silent peer ends the test instead of blocking it in read.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 60000) == 1 && ::read(fd, &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n));
}

// The address calls of a block of another process's pool follow what that process does: null
// once it marked the pool for delayed destruction and once the pool is gone, and each later pool
// of the same id, of another layout, shows its own memory (the other process's mark), also when
// it replaced the pool this process had mapped between two calls.
TEST_F(zv_sys_lib_card, address_calls_of_another_processs_pool_follow_its_destruction) {
    // The two processes move in lockstep: the child changes its pool, sends a note and waits; the
    // parent checks its own view of the block and sends the note back. Each send_note of the
    // parent therefore starts the child's next change.
    int rc = on_card([] {
        int to_child[2], to_parent[2];
        CARD_CHECK(::pipe(to_child) == 0 && ::pipe(to_parent) == 0);
        // Text still in stdio buffers would be copied by the fork and written by both processes.
        std::fflush(nullptr);
        // Forks before either side calls ZV_SYS_Init, so each process opens the devices for
        // itself.
        const pid_t child = ::fork();
        if (child == 0) {  // the other process: its own open of the pool device
            pool_note n{};
            // Each failure sets its own bit, so the exit status tells which steps went wrong; 1 is
            // used alone when the library does not start.
            int code = 0;
            // Makes a pool of the given layout, takes one block and writes the mark into byte 7 of
            // the block and of its meta area. If the pool cannot be made the handle is 0, both
            // addresses are null and bit 2 is set.
            auto pool_with_mark = [&](ZV_U32 count, ZV_U64 size, ZV_U64 meta, uint8_t mark) {
                ZV_POOL_CONFIG_T cfg = two_blocks_in_p1();
                cfg.BlkCnt = count;
                cfg.BlkSize = size;
                cfg.MetaSize = meta;
                n.pool = ZV_POOL_CreatePool(&cfg);
                n.blk = n.pool == ZV_INVALID_POOLID ? 0 : ZV_POOL_GetBlock(n.pool, size, nullptr);
                for (const address_call& call : k_address_calls) {
                    auto* at = static_cast<volatile uint8_t*>(call.address(n.blk));
                    if (at == nullptr) code |= 2;
                    else at[7] = mark;
                }
            };
            auto step = [&] {
                // The note read back is the one the parent echoes, so `n` keeps this process's
                // pool and block across the step. If the parent is silent the child ends with bit
                // 4 rather than going on alone.
                send_note(to_parent[1], n);
                if (!recv_note(to_child[0], n)) _exit(code | 4);
            };
            if (ZV_SYS_Init() != 0) _exit(1);
            pool_with_mark(2, 0x4000, 0x100, 0x5A);
            step();
            // The block is still held, so the pool is only marked and goes away with the release
            // in the next step. The parent gets a turn in between to see the marked state.
            if (ZV_POOL_DelayDestroyPool_Inter(n.pool) != 0) code |= 8;  // the block is held
            step();
            if (ZV_POOL_ReleaseBlock(n.blk) != 0) code |= 16;  // the pool goes with it
            step();
            pool_with_mark(3, 0x4000, 0x2000, 0xA5);
            step();
            // No step separates this destruction from the next pool. The parent last used the 0xA5
            // pool and finds the 0x3C one at its next call, without having seen a null in between.
            if (ZV_POOL_ReleaseBlock(n.blk) != 0 || ZV_POOL_DestroyPool(n.pool) != 0) code |= 32;
            pool_with_mark(4, 0x2000, 0x1000, 0x3C);
            step();
            if (ZV_POOL_ReleaseBlock(n.blk) != 0 || ZV_POOL_DestroyPool(n.pool) != 0) code |= 64;
            ZV_SYS_Deinit();
            std::fflush(nullptr);
            // Leaves with _exit so that the child does not run the exit handlers it inherited from
            // the parent or return into the test code.
            _exit(code);
        }
        CARD_CHECK(child > 0);
        // CARD_CHECK leaves the lambda with a return, so the clean-up sits in a destructor that
        // runs on those paths too.
        struct reaper {  // a failed check ends the child, which would wait for the next step
            pid_t pid;
            ~reaper() {
                if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
            }
        } reap{child};
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        pool_note n{};
        auto marked = [](ZV_BLK blk, uint8_t mark) {
            int seen = 0;
            for (const address_call& call : k_address_calls) {
                auto* at = static_cast<const volatile uint8_t*>(call.address(blk));
                // Adds 1 for each table entry that is mapped and shows the mark. The null test
                // comes first, so a missing address counts as 0 and is not read.
                seen += at != nullptr && at[7] == mark;
            }
            // 2 is the number of entries in k_address_calls, the block and its meta area.
            return seen == 2;
        };
        auto none = [](ZV_BLK blk) {
            return ZV_POOL_GetBlockVirAddr(blk) == nullptr && ZV_POOL_GetMetaVirAddr(blk) == nullptr;
        };
        CARD_CHECK(recv_note(to_parent[0], n));
        CARD_CHECK(marked(n.blk, 0x5A));
        // Asked twice on purpose: the first round may map the pool, the second takes the repeated
        // path, which must give the same answer.
        CARD_CHECK(marked(n.blk, 0x5A));  // the short calls
        send_note(to_child[1], n);
        CARD_CHECK(recv_note(to_parent[0], n));
        CARD_CHECK(none(n.blk));  // marked for delayed destruction
        send_note(to_child[1], n);
        CARD_CHECK(recv_note(to_parent[0], n));
        CARD_CHECK(none(n.blk));  // gone
        send_note(to_child[1], n);
        CARD_CHECK(recv_note(to_parent[0], n));
        // The handle comes from the new note, and pool 0xA5 has three blocks and a larger meta
        // area than the first, so the former layout would lead to the wrong bytes.
        CARD_CHECK(marked(n.blk, 0xA5));  // a later pool
        CARD_CHECK(marked(n.blk, 0xA5));
        send_note(to_child[1], n);
        CARD_CHECK(recv_note(to_parent[0], n));
        CARD_CHECK(marked(n.blk, 0x3C));  // the next one, in place of the pool mapped here
        CARD_CHECK(marked(n.blk, 0x3C));
        send_note(to_child[1], n);
        int status = 0;
        const pid_t ended = wait_child(child, &status, 60000);
        // The child has been reaped, so its pid may be given to another process; clearing it keeps
        // the destructor from sending a signal there.
        reap.pid = 0;
        CARD_CHECK_EQ(ended, child);
        CARD_CHECK(WIFEXITED(status));
        // The exit status means something only after WIFEXITED has confirmed a normal exit, hence
        // the order of these checks.
        CARD_CHECK_EQ(WEXITSTATUS(status), 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A child forked after ZV_SYS_Init shares its parent's device files but is served as itself: a
// block only the parent holds is not the child's to release, the child's own memory works, and
// its ZV_SYS_Deinit returns.
TEST_F(zv_sys_lib_card, a_forked_child_is_served_as_itself) {
    // Unlike the test above, the fork comes after ZV_SYS_Init, so parent and child use the same
    // open device files and the driver has to tell them apart by process.
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_POOL_CONFIG_T cfg = two_blocks_in_p1();
        const ZV_POOL pool = ZV_POOL_CreatePool(&cfg);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        const ZV_BLK held = ZV_POOL_GetBlock(pool, 0x4000, name("p1"));
        CARD_CHECK(held != 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // Collects failures as bits, because a failed check cannot return from the lambda
            // here: the child has to leave through _exit.
            int code = 0;
            // The handle is valid and the device file shared, so only the identity of the caller
            // can explain this refusal.
            if (ZV_POOL_ReleaseBlock(held) != static_cast<int>(ZV_ERR_POOL_NOT_PERM)) code |= 1;
            ZV_U64 phys = 0;
            void* virt = nullptr;
            if (ZV_SYS_MemAlloc(&phys, &virt, 0x2000, 4096, name("child")) != 0 || !virt) {
                code |= 4;
            } else {
                std::memset(virt, 0x3C, 0x2000);
                ZV_U64 looked_up = 0;
                ZV_S32 type = -1;
                // Looks up an address one page into the child's own block, which shows that the
                // driver resolves addresses in the child's address space.
                if (ZV_SYS_MemGetBlockInfoByVirt(static_cast<char*>(virt) + 0x1000, &looked_up, &type) != 0 ||
                    looked_up != phys + 0x1000)
                    code |= 8;
                if (ZV_SYS_MemFree(phys, virt) != 0) code |= 16;
            }
            ZV_SYS_Deinit();  // returns: the console thread is the parent's
            std::fflush(nullptr);
            _exit(code);
        }
        CARD_CHECK(child > 0);
        int status = 0;
        CARD_CHECK_EQ(wait_child(child, &status, 60000), child);
        CARD_CHECK(WIFEXITED(status));
        CARD_CHECK_EQ(WEXITSTATUS(status), 0);
        // The parent's block is still its own.
        ZV_S32 refs = 0;
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(held, &refs), 0);
        // One reference as before the fork: neither the refused release nor the child's
        // ZV_SYS_Deinit and exit touched the parent's block.
        CARD_CHECK_EQ(refs, 1);
        CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(held), 0);
        CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A child forked while another thread is inside a pool call gets the area locks free: its own
// first pool call returns, each of 8 times, and the parent's block and calls go on as before.
TEST_F(zv_sys_lib_card, a_child_forked_during_another_threads_pool_call_calls_the_pool) {
    // A mutex held by another thread at the time of a fork stays locked in the child, where that
    // thread does not exist. A second thread therefore calls the pool without pause while this one
    // forks, to make such a moment likely.
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        ZV_POOL_CONFIG_T cfg = two_blocks_in_p1();
        const ZV_POOL pool = ZV_POOL_CreatePool(&cfg);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        const ZV_BLK held = ZV_POOL_GetBlock(pool, 0x4000, name("p1"));
        CARD_CHECK(held != 0);
        // Taken before the thread starts, as the value that each of its calls must answer.
        const ZV_U64 phys = ZV_POOL_Handle2PhysAddr(held);
        CARD_CHECK(phys != 0);
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0}, wrong{0};
        std::thread busy([&] {
            while (!stop) {
                // A wrong answer is only counted here, since this thread cannot end the case; the
                // sum is checked after the join.
                if (ZV_POOL_Handle2PhysAddr(held) != phys) ++wrong;
                ++calls;
            }
        });
        int hung = 0, failed = 0;
        for (int i = 0; i < 8; ++i) {
            // Spins until the counter has moved, so each fork happens with the thread known to be
            // running its loop.
            for (long seen = calls; calls == seen;) std::this_thread::yield();  // the thread calls
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                ZV_S32 refs = -1;
                (void)ZV_POOL_CheckRefCnt(held, &refs);  // any answer: the call returns
                _exit(0);
            }
            CARD_CHECK(child > 0);
            int status = 0;
            // 0 from wait_child means the child had to be killed after 20 seconds, which here
            // stands for a call that did not return. Any other abnormal end is counted apart.
            if (wait_child(child, &status, 20000) == 0) ++hung;
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        }
        stop = true;
        // Joined before the counters are checked, so no call is in progress while `wrong` is read
        // and the pool is taken down.
        busy.join();
        CARD_CHECK_EQ(hung, 0);
        CARD_CHECK_EQ(failed, 0);
        CARD_CHECK_EQ(wrong.load(), 0);
        ZV_S32 refs = 0;
        CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(held, &refs), 0);
        CARD_CHECK_EQ(refs, 1);
        CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(held), 0);
        CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// ---- links and FIFO status ----

TEST_F(zv_sys_lib_card, links_and_fifo_status) {
    // One source is linked to two destinations and read from both sides: by source, which answers
    // a list, and by destination, which answers the single source.
    int rc = on_card([] {
        // The members are module, group and channel, as the lookup by destination confirms: group
        // 0 and channel 1 of VDEC come back.
        ZV_MOD_INFO_T src{ZV_ID_VDEC, 0, 1};
        ZV_MOD_INFO_T ivps{ZV_ID_IVPS, 2, 0};
        ZV_MOD_INFO_T venc{ZV_ID_VENC, 3, 0};
        // Valid arguments before the start, so the closed device is the reason for the code.
        CARD_CHECK_EQ(ZV_SYS_Link(&src, &ivps), k_lnk_not_ready);
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        CARD_CHECK_EQ(ZV_SYS_Link(&src, &ivps), 0);
        CARD_CHECK_EQ(ZV_SYS_Link(&src, &venc), 0);
        ZV_LINK_DEST_T dests{};
        CARD_CHECK_EQ(ZV_SYS_GetLinkBySrc(&src, &dests), 0);
        CARD_CHECK_EQ(dests.u32DestNum, 2u);
        ZV_MOD_INFO_T found{};
        CARD_CHECK_EQ(ZV_SYS_GetLinkByDest(&venc, &found), 0);
        CARD_CHECK(found.enModId == ZV_ID_VDEC && found.s32GrpId == 0 && found.s32ChnId == 1);
        sys_fifo_status_result status;
        // Filled with a pattern first, so the count of 2 below has to be written by the call. It
        // equals the number of links made from this source.
        std::memset(&status, 0xAB, sizeof(status));
        CARD_CHECK_EQ(ZV_SYS_QueryFifoStatus(&src, &status), 0);
        CARD_CHECK_EQ(status.u32Count, 2u);
        CARD_CHECK_EQ(ZV_SYS_UnLink(&src, &venc), 0);
        // A destination without a source: the driver's code, the output untouched.
        ZV_MOD_INFO_T untouched{ZV_ID_AI, 7, 7};
        // The link to `venc` was removed just above. Its code is kept, because removing the link a
        // second time is expected to fail with the same one.
        int missing = ZV_SYS_GetLinkByDest(&venc, &untouched);
        CARD_CHECK(missing != 0);
        CARD_CHECK(untouched.enModId == ZV_ID_AI && untouched.s32GrpId == 7);
        CARD_CHECK_EQ(ZV_SYS_UnLink(&src, &venc), missing);
        CARD_CHECK_EQ(ZV_SYS_Link(nullptr, &venc), k_lnk_null);
        CARD_CHECK_EQ(ZV_SYS_GetLinkBySrc(&src, nullptr), k_lnk_null);
        CARD_CHECK_EQ(ZV_SYS_QueryFifoStatus(nullptr, &status), k_lnk_null);
        ZV_SYS_Deinit();
        // The arguments still name an existing link, so only the take-down explains the code.
        CARD_CHECK_EQ(ZV_SYS_GetLinkBySrc(&src, &dests), k_lnk_not_ready);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// ---- time stamps and sleeping ----

TEST_F(zv_sys_lib_card, pts_set_read_and_sync_on_a_held_counter) {
    // With the counter held at 24000000 the PTS depends on the offset alone, so the checks can ask
    // for exact values. TearDown lets the counter run again.
    ASSERT_EQ(hw_control("timer.freeze", "24000000"), "ok");
    int rc = on_card([] {
        ZV_U64 pts = 1;
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), k_pts_not_ready);
        // Started at 1, so the 0 shows that ZV_SYS_GetCurPTS clears its output even when it fails.
        CARD_CHECK_EQ(pts, 0u);
        CARD_CHECK_EQ(ZV_SYS_InitPTSBase(5), k_pts_not_ready);
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(nullptr), static_cast<int>(ZV_ERR_SYS_PTS_NULL_PTR));
        // Counter 24000000 at 24 MHz with offset 0 is one second.
        CARD_CHECK_EQ(ZV_SYS_InitPTSBase(1000000), 0);
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), 0);
        // The offset is 1000000 * 24 - 24000000 = 0, and 24000000 / 24 reads back as 1000000.
        CARD_CHECK_EQ(pts, 1000000u);
        CARD_CHECK_EQ(ZV_SYS_InitPTSBase(5000000), 0);
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), 0);
        // Now the offset is 5000000 * 24 - 24000000 = 96000000, and (24000000 + 96000000) / 24
        // gives 5000000.
        CARD_CHECK_EQ(pts, 5000000u);
        CARD_CHECK_EQ(ZV_SYS_SyncPTS(5001000), 0);  // exactly 1000 us away
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), 0);
        CARD_CHECK_EQ(pts, 5001000u);
        // Both values are 1001 us from the current 5001000, one on each side, which is the first
        // distance that is refused.
        CARD_CHECK_EQ(ZV_SYS_SyncPTS(5001000 + 1001), k_pts_illegal);
        CARD_CHECK_EQ(ZV_SYS_SyncPTS(5001000 - 1001), k_pts_illegal);
        ZV_SYS_Deinit();
        return 0;
    });
    // ASSERT rather than EXPECT, because the second process below relies on the PTS that this one
    // has set.
    ASSERT_EQ(rc, 0);
    // The offset lives in the driver: another process reads the same PTS.
    EXPECT_EQ(on_card([] {
                  ZV_U64 pts = 0;
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&pts), 0);
                  // This process starts the library but sets no base, so the value can only come
                  // from the offset kept by the driver.
                  CARD_CHECK_EQ(pts, 5001000u);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

TEST_F(zv_sys_lib_card, pts_runs_with_the_timer_and_debug_buffers_pass_through) {
    // The counter runs here, so the checks ask for a lower bound or for movement instead of exact
    // values.
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        CARD_CHECK_EQ(ZV_SYS_InitPTSBase(7000000), 0);
        ZV_U64 a = 0, b = 0;
        CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&a), 0);
        CARD_CHECK(a >= 7000000);
        // the counter moves; its word may lag by a refresh period or more under load, so the
        // test sleeps until it has moved 10 ms (a bound only ends a stopped counter)
        for (int i = 0; i < 250 && b < a + 10000; ++i) {
            CARD_CHECK_EQ(ZV_SYS_Msleep(20), 0);
            CARD_CHECK_EQ(ZV_SYS_GetCurPTS(&b), 0);
        }
        // 10000 us must have passed within the loop's 250 rounds of 20 ms, about 5 seconds in all.
        // A stopped counter ends the loop and fails here.
        CARD_CHECK(b >= a + 10000);
        ZV_MOD_INFO_T mod{ZV_ID_VDEC, 0, 0};
        CARD_CHECK_EQ(ZV_SYS_AllocPTSBuffer(&mod, 10), 0);
        // Only the return codes are checked: the buffer is allocated for the module first, then
        // recorded into, dumped and freed.
        CARD_CHECK_EQ(ZV_SYS_RecordPTS(&mod, 1, 2, 3, 0, 0), 0);
        CARD_CHECK_EQ(ZV_SYS_DumpAllPTSBuffer(), 0);
        CARD_CHECK_EQ(ZV_SYS_FreePTSBuffer(&mod), 0);
        CARD_CHECK_EQ(ZV_SYS_AllocPTSBuffer(nullptr, 10), static_cast<int>(ZV_ERR_SYS_PTS_NULL_PTR));
        ZV_SYS_Deinit();
        CARD_CHECK_EQ(ZV_SYS_RecordPTS(&mod, 1, 2, 3, 0, 0), k_pts_not_ready);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(zv_sys_lib_card, precise_sleep_works_without_initialisation) {
    // No ZV_SYS_Init in this case: the sleep calls open their own device.
    int rc = on_card([] {
        auto t0 = std::chrono::steady_clock::now();
        CARD_CHECK_EQ(ZV_SYS_Usleep(20000), 0);
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        // Only the lower bound is checked, since a loaded machine may wake the process later.
        CARD_CHECK(us >= 20000);
        CARD_CHECK_EQ(ZV_SYS_Msleep(3), 0);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    std::string stats = control("");
    EXPECT_EQ(stat_value(stats, "hrtimer.calls"), 2) << stats;
    // The last sleep was ZV_SYS_Msleep(3), which reaches the driver as 3 * 1000 us; the two calls
    // counted are that one and the Usleep before it.
    EXPECT_EQ(stat_value(stats, "hrtimer.last_us"), 3000) << stats;
}

// ---- per-module heap accounting ----

TEST_F(zv_sys_lib_card, heap_accounting_per_module) {
    // The card process makes the allocations, some of them left live on purpose, and the figures
    // are compared after it has ended.
    int rc = on_card([] {
        CARD_CHECK(ZV_OS_MEM_Malloc(ZV_ID_VDEC, 16) == nullptr);  // no module count yet
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // 0x108 & 0xff is 8, the number of VDEC, so these 100 bytes are added to the same account
        // as the 50 of the next line.
        void* first = ZV_OS_MEM_Malloc(0x108, 100);  // only the low byte counts: VDEC
        void* second = ZV_OS_MEM_Malloc(ZV_ID_VDEC, 50);
        CARD_CHECK(first && second);
        // Leaves `second` as VDEC's one live allocation: 50 bytes now, with a peak of 100 + 50 =
        // 150 in two allocations.
        ZV_OS_MEM_Free(ZV_ID_VDEC, first);
        CARD_CHECK(ZV_OS_MEM_Malloc(ZV_ID_VDEC, 0) == nullptr);
        CARD_CHECK(ZV_OS_MEM_Malloc(255, 8) == nullptr);  // not below the module count
        ZV_OS_MEM_Free(255, second);                      // refused: nothing released

        // The live allocations of a module, by address.
        void* ive[3] = {ZV_OS_MEM_Malloc(ZV_ID_IVE, 30), ZV_OS_MEM_Malloc(ZV_ID_IVE, 20),
                        ZV_OS_MEM_Malloc(ZV_ID_IVE, 10)};
        ZV_OS_MEM_NODE_T nodes[4] = {};
        // Room for one node only, so the call must stop at one and choose the allocation with the
        // lowest address.
        CARD_CHECK_EQ(ZV_OS_MEM_ModNodesGet(ZV_ID_IVE, nodes, 1), 1u);
        void* lowest = *std::min_element(ive, ive + 3);
        // The heap decides which of the three lies lowest, so the expected size is found from the
        // address instead of being fixed.
        uint32_t lowest_size = lowest == ive[0] ? 30 : lowest == ive[1] ? 20 : 10;
        CARD_CHECK_EQ(nodes[0].u32ModId, static_cast<uint32_t>(ZV_ID_IVE));
        CARD_CHECK_EQ(nodes[0].u32Size, lowest_size);
        // Room for four but three are live, so the answer is the number found and not the room
        // offered.
        CARD_CHECK_EQ(ZV_OS_MEM_ModNodesGet(ZV_ID_IVE, nodes, 4), 3u);
        CARD_CHECK_EQ(ZV_OS_MEM_ModNodesGet(ZV_ID_IVE, nullptr, 4), 0u);

        // Freed under another module: dropped from the module that holds it.
        void* sys = ZV_OS_MEM_Malloc(ZV_ID_SYS, 64);
        // USER is named, but the 64 bytes were recorded for SYS. The statistics below show SYS
        // back at 0 with its peak of 64, and USER untouched.
        ZV_OS_MEM_Free(ZV_ID_USER, sys);
        void* zero = ZV_OS_MEM_Calloc(ZV_ID_AI, 0, 8);
        // Zero elements still give a pointer, unlike the malloc of size 0 above, and count as one
        // allocation of 0 bytes. It is not freed, hence AI's cur_allocs=1.
        CARD_CHECK(zero != nullptr);
        ZV_OS_MEM_Free(ZV_ID_VDEC, nullptr);
        ZV_SYS_Deinit();
        // After the take-down allocations still work and are no longer recorded.
        void* late = ZV_OS_MEM_Malloc(ZV_ID_VDEC, 1000);
        CARD_CHECK(late != nullptr);
        // These 1000 bytes appear nowhere in VDEC's figures below: neither the current bytes nor
        // the peak of 150 includes them.
        ZV_OS_MEM_Free(ZV_ID_VDEC, late);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(module_stats(ZV_ID_VDEC), "cur_bytes=50 cur_allocs=1 peak_bytes=150 peak_allocs=2");
    // 30 + 20 + 10 = 60 bytes in three allocations. None was freed, so the current values equal
    // the peaks.
    EXPECT_EQ(module_stats(ZV_ID_IVE), "cur_bytes=60 cur_allocs=3 peak_bytes=60 peak_allocs=3");
    EXPECT_EQ(module_stats(ZV_ID_SYS), "cur_bytes=0 cur_allocs=0 peak_bytes=64 peak_allocs=1");
    EXPECT_EQ(module_stats(ZV_ID_USER), "cur_bytes=0 cur_allocs=0 peak_bytes=0 peak_allocs=0");
    EXPECT_EQ(module_stats(ZV_ID_AI), "cur_bytes=0 cur_allocs=1 peak_bytes=0 peak_allocs=1");
}

// Two processes update the same module's figures at the same time. An update lost between a read
// and a write would leave the totals different from the exact sums checked at the end.
TEST_F(zv_sys_lib_card, heap_accounting_of_two_processes_loses_no_update) {
    constexpr int live = 1000;
    constexpr int churn = 20000;
    auto work = [] {
        if (ZV_SYS_Init() != 0) return 1;
        std::vector<void*> kept;
        for (int i = 0; i < churn; ++i) {
            void* p = ZV_OS_MEM_Malloc(ZV_ID_VENC, 24);
            if (!p) return 2;
            // churn / live is 20, so every twentieth allocation is kept, 1000 out of 20000, and
            // the other 19000 are freed at once to provoke collisions.
            if (i % (churn / live) == 0)
                kept.push_back(p);  // stays allocated when the process ends
            else
                ZV_OS_MEM_Free(ZV_ID_VENC, p);
        }
        return kept.size() == live ? 0 : 3;
    };
    // Started directly and not through on_card, which waits for its process to end and would run
    // the two one after the other.
    auto a = quil::emu::testing::run_as_card(1, work);
    auto b = quil::emu::testing::run_as_card(1, work);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->wait(60000), 0);
    EXPECT_EQ(b->wait(60000), 0);
    std::string stats = module_stats(ZV_ID_VENC);
    // 2 * 1000 allocations of 24 bytes stay, 48000 bytes in all, even though both processes have
    // ended.
    EXPECT_EQ(stat_value(stats, "cur_allocs"), 2 * live) << stats;
    EXPECT_EQ(stat_value(stats, "cur_bytes"), 2 * live * 24) << stats;
    // Only a lower bound, because the peak also includes allocations about to be freed, and how
    // many of them overlap depends on timing.
    EXPECT_GE(stat_value(stats, "peak_allocs"), 2 * live) << stats;
}

// The policy is set from outside before the card process starts the library. Under policy 0 the
// figures hold allocation counts but no bytes and no addresses.
TEST_F(zv_sys_lib_card, heap_accounting_counts_only_under_other_policies) {
    ASSERT_EQ(control("os_mem.policy", "0"), "ok");
    int rc = on_card([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        void* p = ZV_OS_MEM_Malloc(ZV_ID_VDEC, 100);
        void* q = ZV_OS_MEM_Malloc(ZV_ID_VDEC, 100);
        // Without addresses the library cannot find out who holds `p`, so IVE is charged: VDEC
        // stays at 2, and IVE, which had nothing, stays at 0 instead of going below it.
        ZV_OS_MEM_Free(ZV_ID_IVE, p);  // counted against the module named
        ZV_OS_MEM_NODE_T node{};
        // Single allocations are not recorded under this policy, so there are no nodes to list
        // although two allocations were made.
        CARD_CHECK_EQ(ZV_OS_MEM_ModNodesGet(ZV_ID_VDEC, &node, 1), 0u);
        ZV_SYS_Deinit();
        (void)q;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(module_stats(ZV_ID_VDEC), "cur_bytes=0 cur_allocs=2 peak_bytes=0 peak_allocs=2");
    EXPECT_EQ(module_stats(ZV_ID_IVE), "cur_bytes=0 cur_allocs=0 peak_bytes=0 peak_allocs=0");
}

// ---- a card whose pool driver does not load ----

class zv_sys_no_pool : public card_suite {
protected:
    // Adds a pool option to the usual partitions, so the memory driver is configured as in the
    // other suite and only the pool driver fails to load.
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf() + "options zv_pool max_pools=1\n"}};
        start_platform(opts);
    }
};

TEST_F(zv_sys_no_pool, init_fails_and_closes_what_it_opened) {
    int rc = on_card([] {
        // The start reports the code of the step that failed, the pool, and not a general error.
        CARD_CHECK_EQ(ZV_SYS_Init(), k_pool_not_ready);
        ZV_MOD_INFO_T src{ZV_ID_VDEC, 0, 0}, dst{ZV_ID_IVPS, 0, 0};
        // This code means the link device is closed, so the failed start took back what it had
        // opened before reaching the pool. The memory call below shows the same for its device.
        CARD_CHECK_EQ(ZV_SYS_Link(&src, &dst), k_lnk_not_ready);
        ZV_CMM_STATUS_T status{};
        CARD_CHECK_EQ(ZV_SYS_MemQueryStatus(&status), k_mem_not_ready);
        CARD_CHECK(ZV_OS_MEM_Malloc(ZV_ID_VDEC, 8) != nullptr);  // the module count stays
        // Had the first failure been counted, this call would answer 0 as a repeated start;
        // instead it tries again and fails in the same way.
        CARD_CHECK_EQ(ZV_SYS_Init(), k_pool_not_ready);          // and the count stays 0
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
