// zv_pool inside a card kernel run by this process (on zv_cmm and zv_sys, as the card loads
// them), called as the image-processing drivers call it: the floor plan, common and user pools,
// block selection, handle conversions, per-module reference counts, time stamps and the clean-up
// after the last close while a kernel driver still holds blocks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "zv_kernel_fixture.hpp"
#include "zv_pool_internal.h"

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u32 k_invalid = ZV_ERR_POOL_ILLEGAL_PARAM;
constexpr u32 k_not_perm = ZV_ERR_POOL_NOT_PERM;
constexpr u32 k_busy = ZV_ERR_POOL_BUSY;
constexpr u32 k_unexist = ZV_ERR_POOL_UNEXIST;
constexpr u32 k_not_support = ZV_ERR_POOL_NOT_SUPPORT;

ZV_POOL_CONFIG_T config(u64 blk, u32 cnt, const char* partition = "", u64 meta = 0, u32 cache = 0, u32 merge = 0) {
    ZV_POOL_CONFIG_T c{};
    c.BlkSize = blk;
    c.BlkCnt = cnt;
    c.MetaSize = meta;
    c.CacheMode = cache;
    c.IsMergeMode = merge;
    std::strncpy(c.PartitionName, partition, sizeof(c.PartitionName) - 1);
    return c;
}

using plan_t = std::array<ZV_POOL_CONFIG_T, ZV_POOL_MAX_COMM_POOLS>;

plan_t plan(std::initializer_list<ZV_POOL_CONFIG_T> entries) {
    plan_t p{};
    size_t i = 0;
    for (const auto& e : entries) p[i++] = e;
    return p;
}

u32 rc_of(int rc) { return static_cast<u32>(rc); }

class zv_pool_kernel : public zv_test::kernel_fixture {
protected:
    void SetUp() override {
        boot("zv_pool_kernel",
             {"zv_cmm.cmmpool=anonymous,0,0x40000000,64M:vpp,0,0x44000000,16M", "zv_pool.max_pools=64",
              "zv_pool.max_blks_per_pool=16"},
             true);
    }
    static int set_plan(const plan_t& p) { return ioctl_pool_setconfig(p.data()); }
    static int info(ZV_POOL pool, u64& size, u32& cnt) {
        size = 0;
        cnt = 0;
        return ioctl_pool_get_pool_info(pool, &size, &cnt);
    }
    static u32 free_cnt(ZV_POOL pool) { return static_cast<u32>(pool_of(pool)->FreeCnt); }
};

TEST_F(zv_pool_kernel, floor_plan_sorting_refusals_and_largest_pool) {
    plan_t out{};
    EXPECT_EQ(rc_of(ioctl_pool_getconfig(out.data())), ZV_ERR_POOL_NOT_CONFIG);
    EXPECT_EQ(rc_of(ioctl_pool_init()), ZV_ERR_POOL_NOT_CONFIG);

    EXPECT_EQ(rc_of(set_plan(plan({config(MiB, 17)}))), k_invalid);  // more blocks than a pool holds
    EXPECT_EQ(rc_of(set_plan(plan({config(MiB, 1), config(2 * MiB, 1), config(MiB, 2, "")}))), k_invalid);
    EXPECT_TRUE(logged("Invalid param!The block size of pool[0] and pool[2] must be different!"));
    EXPECT_EQ(rc_of(ioctl_pool_getconfig(out.data())), ZV_ERR_POOL_NOT_CONFIG);  // nothing stored
    // Equal sizes in different partitions are fine; zero entries keep their places.
    plan_t p = plan({config(2 * MiB, 2), config(0, 0), config(MiB, 3), config(MiB, 1, "vpp")});
    ASSERT_EQ(set_plan(p), 0);
    ASSERT_EQ(ioctl_pool_getconfig(out.data()), 0);
    EXPECT_EQ(out[0].BlkSize, MiB);
    EXPECT_EQ(out[0].BlkCnt, 3u);
    EXPECT_STREQ(out[0].PartitionName, "anonymous");
    EXPECT_EQ(out[1].BlkSize, 0u);
    EXPECT_EQ(out[2].BlkSize, MiB);
    EXPECT_STREQ(out[2].PartitionName, "vpp");
    EXPECT_EQ(out[3].BlkSize, 2 * MiB);
    EXPECT_EQ(s_pool_ctx->CommPoolCnt, 3u);

    // A floor plan of one pool: the largest-pool figures are that pool's.
    ASSERT_EQ(set_plan(plan({config(3 * MiB, 2)})), 0);
    u64 size = 0;
    u32 cnt = 0;
    EXPECT_EQ(rc_of(info(ZV_POOL_INVALID, size, cnt)), k_unexist);  // not initialised yet
    ASSERT_EQ(ioctl_pool_init(), 0);
    EXPECT_EQ(ioctl_pool_init(), 0);  // again: nothing happens
    EXPECT_TRUE(logged("Init already,InitReady=0x1"));
    ASSERT_EQ(info(ZV_POOL_INVALID, size, cnt), 0);
    EXPECT_EQ(size, 3 * MiB);
    EXPECT_EQ(cnt, 2u);
    EXPECT_EQ(rc_of(set_plan(plan({config(MiB, 1)}))), k_not_perm);
    ASSERT_EQ(info(0, size, cnt), 0);
    EXPECT_EQ(size, 3 * MiB);
    EXPECT_EQ(rc_of(info(1, size, cnt)), k_unexist);
}

TEST_F(zv_pool_kernel, blocks_by_size_and_partition) {
    ASSERT_EQ(set_plan(plan({config(2 * MiB, 2), config(MiB, 2), config(MiB, 1, "vpp", 0, 1)})), 0);
    ASSERT_EQ(ioctl_pool_init(), 0);
    // Pools 0 (1 MiB), 1 (vpp 1 MiB) and 2 (2 MiB) in the sorted plan's order.
    ASSERT_EQ(s_pool_ctx->PoolTotalCnt, 3u);
    EXPECT_EQ(pool_of(0)->BlkSize, MiB);
    EXPECT_STREQ(pool_of(1)->Partition, "vpp");
    EXPECT_EQ(pool_of(2)->BlkSize, 2 * MiB);

    ZV_BLK a = zv_pool_getblock(ZV_POOL_INVALID, 3 * MiB / 2, nullptr, ZV_ID_VDEC);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(zv_pool_handle2poolid(a), 2u);
    ZV_BLK b1 = zv_pool_getblock(ZV_POOL_INVALID, MiB, nullptr, ZV_ID_VDEC);
    ZV_BLK b2 = zv_pool_getblock(ZV_POOL_INVALID, MiB, "", ZV_ID_VDEC);
    ZV_BLK b3 = zv_pool_getblock(ZV_POOL_INVALID, MiB, "anonymous", ZV_ID_VDEC);  // the 1 MiB pool is empty now
    EXPECT_EQ(zv_pool_handle2poolid(b1), 0u);
    EXPECT_EQ(zv_pool_handle2poolid(b2), 0u);
    EXPECT_EQ(zv_pool_handle2poolid(b3), 2u);
    EXPECT_EQ(zv_pool_getblock(ZV_POOL_INVALID, MiB, nullptr, ZV_ID_VDEC), 0u);  // all full
    EXPECT_TRUE(logged("Get block fail!Can't find a block with size 1048576 in 'anonymous' partation"));
    ZV_BLK v = zv_pool_getblock(ZV_POOL_INVALID, 4096, "vpp", ZV_ID_IVPS);
    EXPECT_EQ(zv_pool_handle2poolid(v), 1u);
    EXPECT_EQ(zv_pool_getblock(ZV_POOL_INVALID, 4 * MiB, nullptr, ZV_ID_VDEC), 0u);
    EXPECT_EQ(zv_pool_getblock(ZV_POOL_INVALID, MiB, nullptr, 0), 0u);
    EXPECT_EQ(zv_pool_getblock(ZV_POOL_INVALID, MiB, nullptr, 43), 0u);

    // Handles: the first block of a fresh pool has index 0 and the pool's highest address; a
    // released index is handed out again with the same block.
    const struct pool_obj* p0 = pool_of(0);
    EXPECT_EQ(b1 & 0xFFF, 0u);
    EXPECT_EQ(b1 >> 24, 0x5Eu);
    EXPECT_EQ(zv_pool_handle2physaddr(b1), p0->BlkPhysAddr + MiB);
    EXPECT_EQ(zv_pool_handle2physaddr(b2), p0->BlkPhysAddr);
    u64 b1_phys = zv_pool_handle2physaddr(b1);
    ASSERT_EQ(zv_pool_releaseblock(b1, ZV_ID_VDEC), 0);
    EXPECT_EQ(zv_pool_handle2physaddr(b1), 0u);
    EXPECT_TRUE(logged("has been released"));
    ZV_BLK again = zv_pool_getblock(0, MiB, nullptr, ZV_ID_VDEC);
    EXPECT_EQ(again, b1);
    EXPECT_EQ(zv_pool_handle2physaddr(again), b1_phys);

    // Conversions of a busy handle; the meta slot of index i lies (BlkCnt - 1 - i) slots in.
    EXPECT_EQ(zv_pool_handle2blksize(a), 2 * MiB);
    EXPECT_EQ(zv_pool_handle2metaphysaddr(b2), p0->PhysAddr);  // index 1 of 2: the first slot
    EXPECT_EQ(zv_pool_handle2metaphysaddr(b1), p0->PhysAddr + p0->MetaSize);
    EXPECT_EQ(p0->MetaSize, 8192u);  // 6216 bytes at least, rounded to pages
    EXPECT_NE(zv_pool_handle2metakvirtaddr(b1), 0u);
    EXPECT_EQ(zv_pool_physaddr2handle(b1_phys), b1);
    EXPECT_EQ(zv_pool_physaddr2handle(b1_phys + 4096), 0u);  // only a block's start
    EXPECT_EQ(zv_pool_physaddr2handle(0), 0u);
    // the containing block: any address inside a taken block, its start and size
    u64 start = 0, size = 0;
    EXPECT_EQ(zv_pool_block_of(b1_phys + 4096, &start, &size), b1);
    EXPECT_EQ(start, b1_phys);
    EXPECT_EQ(size, MiB);
    EXPECT_EQ(zv_pool_block_of(b1_phys + MiB - 1, nullptr, nullptr), b1);
    EXPECT_EQ(zv_pool_block_of(0, &start, &size), 0u);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(zv_pool_handle2physaddr(0x5F000000u), 0u);
    EXPECT_EQ(zv_pool_handle2poolid(0x5E000000u | (9u << 12)), ZV_POOL_INVALID);
    EXPECT_EQ(zv_pool_handle2blksize(0), 0u);

    // Sizes: a meta size of 0 gives 8192-byte slots, a block size of 1 gives 4096-byte blocks.
    ZV_POOL_CONFIG_T tc = config(1, 4);
    ZV_POOL tiny = zv_pool_create_pool(&tc);
    ASSERT_NE(tiny, ZV_POOL_INVALID);
    ZV_BLK t = zv_pool_getblock(tiny, 1, nullptr, ZV_ID_USER);
    EXPECT_EQ(zv_pool_handle2blksize(t), 4096u);
    EXPECT_EQ(pool_of(tiny)->MetaSize, 8192u);
    // A user pool without merge mode does not serve common requests; one with it does.
    EXPECT_EQ(zv_pool_getblock(ZV_POOL_INVALID, 2 * MiB, nullptr, ZV_ID_VDEC), 0u);
    ZV_POOL_CONFIG_T merge = config(2 * MiB, 1, "", 0, 0, 1);
    ZV_POOL m = zv_pool_create_pool(&merge);
    ASSERT_NE(m, ZV_POOL_INVALID);
    ZV_BLK s = zv_pool_getblock(ZV_POOL_INVALID, 2 * MiB, nullptr, ZV_ID_VDEC);
    EXPECT_EQ(zv_pool_handle2poolid(s), m);
    EXPECT_TRUE(logged("from supplementary Pool"));
}

TEST_F(zv_pool_kernel, user_pools_create_and_destroy) {
    ZV_POOL_CONFIG_T bad = config(MiB, 0);
    EXPECT_EQ(zv_pool_create_pool(&bad), ZV_POOL_INVALID);
    bad = config(0, 1);
    EXPECT_EQ(zv_pool_create_pool(&bad), ZV_POOL_INVALID);
    bad = config(MiB, 17);
    EXPECT_EQ(zv_pool_create_pool(&bad), ZV_POOL_INVALID);
    bad = config(MiB, 1, "nosuch");
    EXPECT_EQ(zv_pool_create_pool(&bad), ZV_POOL_INVALID);
    EXPECT_TRUE(logged("Creat user pool fail!"));
    EXPECT_EQ(s_pool_ctx->PoolTotalCnt, 0u);  // the slot went back

    ZV_POOL_CONFIG_T c = config(64 * 1024, 2);
    ZV_POOL a = zv_pool_create_pool(&c);
    ZV_POOL b = zv_pool_create_pool(&c);
    ASSERT_EQ(a, 0u);
    ASSERT_EQ(b, 1u);
    EXPECT_EQ(pool_of(a)->PoolSource, POOL_SOURCE_USER);
    EXPECT_EQ(pool_of(a)->OwnerPid, -1);
    ZV_BLK h = zv_pool_getblock(a, 1, nullptr, ZV_ID_VENC);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(rc_of(zv_pool_destroy_pool(a)), k_busy);
    ASSERT_EQ(zv_pool_delay_destroy_pool(a), 0);
    EXPECT_EQ(pool_of(a)->IsDelayFree, 1u);
    EXPECT_EQ(zv_pool_getblock(a, 1, nullptr, ZV_ID_VENC), 0u);  // no new blocks while it goes
    EXPECT_EQ(zv_pool_delay_destroy_pool(a), 0);                 // already going: nothing
    EXPECT_EQ(zv_pool_handle2physaddr(h), pool_of(a)->BlkPhysAddr + 64 * 1024);
    ASSERT_EQ(zv_pool_decref(h, ZV_ID_VENC), 0);  // the last reference: the pool goes
    EXPECT_EQ(pool_of(a)->Status, POOL_STATUS_DESTROYED);
    EXPECT_TRUE(logged("Delay destroy Pool[0] success!"));
    EXPECT_EQ(zv_pool_handle2physaddr(h), 0u);
    EXPECT_EQ(zv_block_getby_phys(pool_of(a)->PhysAddr), nullptr);  // its memory is back

    ASSERT_EQ(zv_pool_destroy_pool(b), 0);  // the top slot: the count shrinks
    EXPECT_EQ(pool_of(b)->Status, POOL_STATUS_DESTROYED_TOP);
    EXPECT_EQ(s_pool_ctx->PoolTotalCnt, 1u);
    EXPECT_EQ(rc_of(zv_pool_destroy_pool(b)), k_unexist);
    EXPECT_EQ(rc_of(zv_pool_destroy_pool(0)), k_unexist);  // destroyed already
    EXPECT_EQ(zv_pool_create_pool(&c), 0u);                // the destroyed slot is reused

    // A common pool is not destroyed through the user-pool calls.
    ASSERT_EQ(set_plan(plan({config(MiB, 1)})), 0);
    ASSERT_EQ(ioctl_pool_init(), 0);
    EXPECT_EQ(rc_of(zv_pool_destroy_pool(1)), k_not_perm);

    // The pool count is a limit even with a destroyed slot below it.
    while (s_pool_ctx->PoolTotalCnt < static_cast<u32>(max_pools)) ASSERT_NE(zv_pool_create_pool(&c), ZV_POOL_INVALID);
    ASSERT_EQ(zv_pool_destroy_pool(0), 0);
    EXPECT_EQ(zv_pool_create_pool(&c), ZV_POOL_INVALID);
    EXPECT_TRUE(logged("Create pool fail!The number of pools exceeds the limit 64!"));
}

// An engine's range lies inside one taken block when it is in a pool's memory (the pool is one
// block of card memory), else inside one allocated block.
TEST_F(zv_pool_kernel, engine_ranges_are_bound_by_the_pool_block) {
    ZV_POOL_CONFIG_T c = config(64 * 1024, 3);
    ZV_POOL pool = zv_pool_create_pool(&c);
    ASSERT_NE(pool, ZV_POOL_INVALID);
    ZV_BLK low = zv_pool_getblock(pool, 1, nullptr, ZV_ID_USER), high = zv_pool_getblock(pool, 1, nullptr, ZV_ID_USER);
    ASSERT_NE(low, 0u);
    ASSERT_NE(high, 0u);
    u64 lo = zv_pool_handle2physaddr(low), hi = zv_pool_handle2physaddr(high);
    if (lo > hi) {
        std::swap(lo, hi);
        std::swap(low, high);
    }
    ASSERT_EQ(hi - lo, 64 * 1024u);  // neighbours: one block just below the other
    struct cmm_block* plain = zv_block_alloc("plain", 8192, 4096, 0, "anonymous");
    ASSERT_NE(plain, nullptr);
    const struct {
        const char* what;
        u64 phys, size;
        int ok;
    } cases[] = {
        {"a whole taken block", lo, 64 * 1024, 1},
        {"inside a taken block", lo + 100, 1000, 1},
        {"from a block into the one above it", lo + 60 * 1024, 8192, 0},
        {"the free block of the pool", pool_of(pool)->BlkPhysAddr, 16, 0},
        {"the meta slots", pool_of(pool)->PhysAddr, 16, 0},
        {"an allocated block", plain->phys_addr, 8192, 1},
        {"past an allocated block", plain->phys_addr + 4096, 8192, 0},
        {"no size", lo, 0, 0},
    };
    // the free block is the one below the two taken (a fresh pool hands out its highest first)
    ASSERT_EQ(pool_of(pool)->BlkPhysAddr + 64 * 1024, lo);
    for (const auto& t : cases) EXPECT_EQ(zv_pool_engine_range_ok(t.phys, t.size), t.ok) << t.what;
    zv_block_free(plain);
    ASSERT_EQ(zv_pool_releaseblock(low, ZV_ID_USER), 0);
    EXPECT_EQ(zv_pool_engine_range_ok(lo, 16), 0) << "a released block";
    ASSERT_EQ(zv_pool_releaseblock(high, ZV_ID_USER), 0);
    ASSERT_EQ(zv_pool_destroy_pool(pool), 0);
}

struct ref_step {
    enum op_kind { INC, DEC, REL, CHECK } op;
    u32 mod;
    u32 result;  // for CHECK: the sum
    bool busy;   // the block is still taken afterwards
};

struct ref_case {
    const char* name;
    u32 taker;
    std::vector<ref_step> steps;
};

TEST_F(zv_pool_kernel, per_module_reference_counts_through_their_life) {
    ZV_POOL_CONFIG_T c = config(4096, 4);
    ZV_POOL pool = zv_pool_create_pool(&c);
    ASSERT_NE(pool, ZV_POOL_INVALID);
    using S = ref_step;
    const ref_case cases[] = {
        {"taker's release frees", ZV_ID_USER, {{S::CHECK, 0, 1, true}, {S::REL, ZV_ID_USER, 0, false}}},
        {"another module's counter at 0", ZV_ID_VIN,
         {{S::REL, ZV_ID_USER, k_invalid, true}, {S::DEC, ZV_ID_USER, k_not_perm, true}, {S::DEC, ZV_ID_VIN, 0, false}}},
        {"held by two modules", ZV_ID_IVPS,
         {{S::INC, ZV_ID_VENC, 0, true},
          {S::CHECK, 0, 2, true},
          {S::REL, ZV_ID_IVPS, 0, true},
          {S::DEC, ZV_ID_VENC, 0, false}}},
        {"no counter: only the taker returns it", ZV_ID_ISP,
         {{S::CHECK, 0, 0, true},
          {S::DEC, ZV_ID_VENC, k_not_perm, true},
          {S::REL, ZV_ID_USER, k_invalid, true},
          {S::INC, ZV_ID_VENC, 0, true},
          {S::DEC, ZV_ID_VENC, 0, true},  // the taker still holds it
          {S::DEC, ZV_ID_ISP, 0, false}}},
        {"no counter for the module", ZV_ID_USER,
         {{S::INC, ZV_ID_NPU, k_not_support, true}, {S::INC, 43, k_invalid, true}, {S::INC, 0, k_invalid, true},
          {S::DEC, ZV_ID_USER, 0, false}}},
        {"released twice", ZV_ID_USER, {{S::REL, ZV_ID_USER, 0, false}, {S::REL, ZV_ID_USER, 0, false}}},
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.name);
        ZV_BLK h = zv_pool_getblock(pool, 1, nullptr, rc.taker);
        ASSERT_NE(h, 0u);
        for (const auto& s : rc.steps) {
            switch (s.op) {
            case S::INC: EXPECT_EQ(rc_of(zv_pool_incref(h, s.mod)), s.result); break;
            case S::DEC: EXPECT_EQ(rc_of(zv_pool_decref(h, s.mod)), s.result); break;
            case S::REL: EXPECT_EQ(rc_of(zv_pool_releaseblock(h, s.mod)), s.result); break;
            case S::CHECK: EXPECT_EQ(zv_pool_checkref(h), s.result); break;
            }
            EXPECT_EQ(zv_pool_handle2physaddr(h) != 0, s.busy);
        }
        EXPECT_EQ(pool_of(pool)->TotalRefCnt, 0);
        EXPECT_EQ(free_cnt(pool), 4u);
    }
    // A counter runs to 15 and no further.
    ZV_BLK h = zv_pool_getblock(pool, 1, nullptr, ZV_ID_VENC);
    for (int i = 0; i < 14; ++i) ASSERT_EQ(zv_pool_incref(h, ZV_ID_VENC), 0);
    EXPECT_EQ(rc_of(zv_pool_incref(h, ZV_ID_VENC)), k_not_perm);
    EXPECT_EQ(pool_of(pool)->RefCntList[h & 0xFFF], 0xF000u);
    EXPECT_EQ(pool_of(pool)->TotalRefCnt, 15);
    EXPECT_EQ(zv_pool_checkref(h), 15u);
    EXPECT_EQ(zv_pool_checkref(0x12000000u), 0xFFFFFFFFu);
    EXPECT_EQ(zv_pool_checkref(make_handle(pool, 3)), 0u);  // a free index
    EXPECT_EQ(rc_of(zv_pool_incref(make_handle(pool, 3), ZV_ID_VENC)), k_invalid);
}

TEST_F(zv_pool_kernel, time_stamps_of_a_block) {
    ZV_POOL_CONFIG_T c = config(4096, 2);
    ZV_POOL pool = zv_pool_create_pool(&c);
    ZV_BLK h = zv_pool_getblock(pool, 1, nullptr, ZV_ID_USER);
    ASSERT_NE(h, 0u);
    auto* meta = reinterpret_cast<zv_pool_block_meta*>(zv_pool_handle2metakvirtaddr(h));
    ASSERT_NE(meta, nullptr);
    std::memset(meta->Eis, 0xAB, sizeof(meta->Eis));

    EXPECT_EQ(rc_of(zv_pool_record_timestamp(h, ZV_ID_VDEC, 10)), k_invalid);
    EXPECT_EQ(rc_of(zv_pool_record_timestamp(h, ZV_ID_VDEC, 266)), k_invalid);  // the low byte is 10
    u64 before = zv_sys_get_current_us();
    ASSERT_EQ(zv_pool_record_timestamp(h, ZV_ID_VDEC, 256), 0);  // index 0
    u64 ts = 0;
    ASSERT_EQ(zv_pool_query_timestamp(h, ZV_ID_VDEC, 0, &ts), 0);
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, zv_sys_get_current_us());
    EXPECT_EQ(meta->TimeStamp[ZV_ID_VDEC][0], ts);
    ASSERT_EQ(zv_pool_record_timestamp_ex(h, ZV_ID_IVPS, 9, 12345), 0);
    ASSERT_EQ(zv_pool_query_timestamp(h, ZV_ID_IVPS, 9, &ts), 0);
    EXPECT_EQ(ts, 12345u);
    ASSERT_EQ(zv_pool_dump_timestamp(h), 0);
    EXPECT_TRUE(logged("[ModId:13][TsIndex:9][TimeStamp:12345]"));
    ASSERT_EQ(zv_pool_clear_timestamp(h, ZV_ID_VDEC), 0);
    ASSERT_EQ(zv_pool_query_timestamp(h, ZV_ID_VDEC, 0, &ts), 0);
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(rc_of(zv_pool_query_timestamp(h, ZV_ID_VDEC, 0, nullptr)), ZV_ERR_POOL_NULL_PTR);
    EXPECT_EQ(rc_of(zv_pool_record_timestamp(h, 43, 0)), k_invalid);
    // Module 42 has no row: refused, and the EIS information behind the table stays.
    EXPECT_EQ(rc_of(zv_pool_record_timestamp_ex(h, ZV_ID_RESERVE, 0, 1)), k_invalid);
    EXPECT_EQ(rc_of(zv_pool_clear_timestamp(h, ZV_ID_RESERVE)), k_invalid);
    for (const auto& row : meta->Eis)
        for (u8 byte : row) EXPECT_EQ(byte, 0xAB);
    // A released block's meta slot is cleared with it.
    ASSERT_EQ(zv_pool_releaseblock(h, ZV_ID_USER), 0);
    EXPECT_EQ(meta->TimeStamp[ZV_ID_IVPS][9], 0u);
    EXPECT_EQ(rc_of(zv_pool_record_timestamp(h, ZV_ID_VDEC, 0)), k_invalid);
}

TEST_F(zv_pool_kernel, last_close_keeps_what_kernel_drivers_still_hold) {
    ASSERT_EQ(set_plan(plan({config(MiB, 2)})), 0);
    ASSERT_EQ(ioctl_pool_init(), 0);
    ZV_POOL_CONFIG_T c = config(64 * 1024, 2);
    ZV_POOL user = zv_pool_create_pool(&c);
    ZV_POOL idle = zv_pool_create_pool(&c);
    ASSERT_EQ(user, 1u);
    ASSERT_EQ(idle, 2u);
    ZV_BLK held = zv_pool_getblock(user, 1, nullptr, ZV_ID_IVPS);  // a kernel driver's block
    ZV_BLK common = zv_pool_getblock(ZV_POOL_INVALID, 1, nullptr, ZV_ID_VPP);  // no counter
    ASSERT_NE(held, 0u);
    ASSERT_NE(common, 0u);
    u64 held_phys = zv_pool_handle2physaddr(held);

    _force_memory_cleanup();  // the last user-space close
    EXPECT_EQ(s_pool_ctx->InitReady, 0u);
    // Pools whose blocks drivers hold (counted or not) stay until those blocks come back.
    for (ZV_POOL id : {user, 0u}) {
        EXPECT_EQ(pool_of(id)->Status, POOL_STATUS_ACTIVE);
        EXPECT_EQ(pool_of(id)->IsDelayFree, 1u);
        EXPECT_NE(zv_block_getby_phys(pool_of(id)->PhysAddr), nullptr);
    }
    EXPECT_EQ(zv_pool_handle2physaddr(held), held_phys);
    EXPECT_NE(zv_pool_handle2physaddr(common), 0u);
    EXPECT_EQ(pool_of(idle)->Status, POOL_STATUS_UNUSED);  // nothing held it
    EXPECT_EQ(s_pool_ctx->PoolTotalCnt, 2u);
    EXPECT_EQ(zv_pool_getblock(user, 1, nullptr, ZV_ID_IVPS), 0u);

    // A new init recreates the common pools from the stored floor plan; the old one serves no more.
    ASSERT_EQ(ioctl_pool_init(), 0);
    ZV_BLK fresh = zv_pool_getblock(ZV_POOL_INVALID, 1, nullptr, ZV_ID_VDEC);
    EXPECT_EQ(zv_pool_handle2poolid(fresh), 2u);
    // The drivers' last releases take the held pools with them.
    u64 user_phys = pool_of(user)->PhysAddr, common_phys = pool_of(0)->PhysAddr;
    ASSERT_EQ(zv_pool_releaseblock(held, ZV_ID_IVPS), 0);
    EXPECT_EQ(pool_of(user)->Status, POOL_STATUS_DESTROYED);
    EXPECT_EQ(zv_block_getby_phys(user_phys), nullptr);
    EXPECT_EQ(rc_of(zv_pool_releaseblock(common, ZV_ID_VDEC)), k_invalid);  // not the taker
    ASSERT_EQ(zv_pool_releaseblock(common, ZV_ID_VPP), 0);
    EXPECT_EQ(pool_of(0)->Status, POOL_STATUS_DESTROYED);
    EXPECT_EQ(zv_block_getby_phys(common_phys), nullptr);
}

}  // namespace

namespace {

// Pool sizes at the edges of 64 bits and of the partitions (anonymous 64 MiB, vpp 16 MiB); a meta
// slot rounds up to 8 KiB. Each row is tried as a one-pool floor plan and as a user pool.
struct size_case {
    const char* name;
    u64 blk;
    u32 cnt;
    u64 meta;
    const char* partition;
    bool ok;
};
constexpr u64 top = ~0ull;
const size_case size_cases[] = {
    {"block 2^63 twice: the product wraps", 1ull << 63, 2, 0, "", false},
    {"blocks of 2^62 four times: the product wraps", 1ull << 62, 4, 0, "", false},
    {"block 2^62 once: far past the partition", 1ull << 62, 1, 0, "", false},
    {"block 2^64-4095: the round-up wraps to zero", top - 4094, 1, 0, "", false},
    {"block 2^64-1", top, 1, 0, "", false},
    {"meta 2^64-1: its round-up wraps", 4096, 1, top, "", false},
    {"meta and block sum wraps", 1ull << 63, 1, 1ull << 63, "", false},
    {"2^60 sixteen times", 1ull << 60, 16, 0, "", false},
    {"one block as large as the partition", 64 * MiB, 1, 0, "", false},
    {"exactly the partition", 16 * MiB - 8192, 1, 0, "vpp", true},
    {"one page past the partition", 16 * MiB - 8191, 1, 0, "vpp", false},
    {"sixteen 1 MiB blocks and their meta slots", MiB, 16, 0, "vpp", false},  // 16 * (1 MiB + 8 KiB)
    {"fifteen blocks that fit", MiB, 15, 0, "vpp", true},
    {"a small pool", 1, 16, 0, "", true},
};

TEST_F(zv_pool_kernel, pool_sizes_are_checked_at_the_edges) {
    for (const auto& c : size_cases) {
        SCOPED_TRACE(c.name);
        ZV_POOL_CONFIG_T cfg = config(c.blk, c.cnt, c.partition, c.meta);
        EXPECT_EQ(rc_of(set_plan(plan({cfg}))), c.ok ? 0u : k_invalid);
        ZV_POOL id = zv_pool_create_pool(&cfg);
        if (!c.ok) {
            EXPECT_EQ(id, ZV_POOL_INVALID);
            continue;
        }
        ASSERT_NE(id, ZV_POOL_INVALID);
        // The pool's blocks lie in its memory, and that memory in the partition.
        const pool_obj* p = pool_of(id);
        struct cmm_block* b = zv_block_getby_phys(p->PhysAddr);
        ASSERT_NE(b, nullptr);
        EXPECT_GE(p->BlkSize, c.blk);
        EXPECT_EQ(p->TotalSize, static_cast<u64>(c.cnt) * (p->MetaSize + p->BlkSize));
        EXPECT_LE(p->BlkPhysAddr + static_cast<u64>(c.cnt) * p->BlkSize, b->phys_addr + b->length);
        EXPECT_GE(b->length, p->TotalSize);
        EXPECT_EQ(zv_pool_destroy_pool(id), 0);
    }
    EXPECT_EQ(s_pool_ctx->PoolTotalCnt, 0u);

    // Pools of one partition together: each fits, the two do not.
    EXPECT_EQ(rc_of(set_plan(plan({config(8 * MiB, 1, "vpp"), config(8 * MiB - 4096, 1, "vpp")}))), k_invalid);
    EXPECT_TRUE(logged("exceeds partition 'vpp'"));
    EXPECT_EQ(set_plan(plan({config(8 * MiB, 1, "vpp"), config(8 * MiB - 16384, 1, "vpp"), config(8 * MiB, 1)})), 0);
    ASSERT_EQ(ioctl_pool_init(), 0);
    EXPECT_EQ(s_pool_ctx->PoolTotalCnt, 3u);
}

}  // namespace
