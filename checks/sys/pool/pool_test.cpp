// quil_ut_pool: the card's buffer pools through libquil_sys: common pools from a floor plan (1),
// two user pools with every block query and both mappings (2), merge mode (3) and ten threads
// making and using a pool every 100 ms until Ctrl+C (4).
#include <cstring>

#include "sys/common/sys_frame.hpp"

namespace {

using sys_check::SAMPLE_THREAD_PARAM_T;

// Exercises the pool library from set-up to removal, with the same order throughout: pools first,
// then a block, then queries, and the release in reverse. Cases 1 to 3 note what they have
// acquired in a `holdings` object as they go, and leave through fail() when a step goes wrong,
// which gives back exactly what is noted. The stress case does the same with two plain variables
// that pool_iteration updates and thread_func cleans up from. Two sentinels run through the code:
// block 0 means no block, and pool -1 means no pool or, in a request, no particular pool.
constexpr ZV_U64 k_mib = 1048576;

// Overwrites the whole structure, so callers may pass one that is uninitialised or left from an
// earlier pool. The memset has to come first, as it would wipe the assignments. The partition name
// takes 10 bytes with its terminator, so PartitionName must be at least that long.
void fill(ZV_POOL_CONFIG_T& c, ZV_U64 meta, ZV_U64 blk, ZV_U32 cnt, ZV_BOOL merge) {
    std::memset(&c, 0, sizeof c);
    c.MetaSize = meta;
    c.BlkSize = blk;
    c.BlkCnt = cnt;
    c.IsMergeMode = merge;
    c.CacheMode = POOL_CACHE_MODE_NONCACHE;
    std::strcpy(reinterpret_cast<char*>(c.PartitionName), "anonymous");
}

// The shared opening of cases 1 to 3: 1 when QUIL_SYS_Init failed, 2 when QUIL_POOL_Exit failed.
int opening(const char* begin) {
    // The two failure codes differ in what the caller owes: after 1 the library is not initialised
    // and the case returns directly, after 2 it is, so the case goes through fail() to reach
    // QUIL_SYS_Deinit.
    std::printf("%s\n", begin);
    ZV_S32 ret = QUIL_SYS_Init();
    if (ret != 0) {
        std::printf("QUIL_SYS_Init fail!!ret:0x%x\n", ret);
        return 1;
    }
    std::printf("QUIL_SYS_Init success!\n");
    // Called before the case has set up any pool, so that it does not start on top of an existing
    // pool set-up.
    ret = QUIL_POOL_Exit();
    if (ret != 0) {
        std::printf("QUIL_POOL_Exit fail!!ret:0x%x\n", ret);
        return 2;
    }
    std::printf("QUIL_POOL_Exit success!\n");
    return 0;
}

// The block queries of case 1 step 6 to 8; false on the first that fails.
bool query_block(ZV_BLK blk) {
    // The failure values differ by query: the pool id reports -1, which is cast to compare in the
    // type of ZV_POOL, while the two address queries report 0.
    const ZV_POOL pool = QUIL_POOL_Handle2PoolId(blk);
    if (pool == static_cast<ZV_POOL>(-1)) {
        std::printf("QUIL_POOL_Handle2PoolId fail!\n");
        return false;
    }
    std::printf("QUIL_POOL_Handle2PoolId success!(Blockid:0x%X --> PoolId=%d)\n", blk, static_cast<int>(pool));
    const ZV_U64 phys = QUIL_POOL_Handle2PhysAddr(blk);
    if (phys == 0) {
        std::printf("QUIL_POOL_Handle2PhysAddr fail!\n");
        return false;
    }
    std::printf("QUIL_POOL_Handle2PhysAddr success!(Blockid:0x%X --> PhyAddr=0x%llx)\n", blk,
                static_cast<unsigned long long>(phys));
    const ZV_U64 meta = QUIL_POOL_Handle2MetaPhysAddr(blk);
    if (meta == 0) {
        std::printf("QUIL_POOL_Handle2MetaPhysAddr fail!\n");
        return false;
    }
    std::printf("QUIL_POOL_Handle2MetaPhysAddr success!(Blockid:0x%X --> MetaPhyAddr=0x%llx)\n", blk,
                static_cast<unsigned long long>(meta));
    return true;
}

// Clean-up chain: what the case still holds goes back, then the end-fail line.
struct holdings {
    // The case sets this after QUIL_POOL_GetBlock and resets it to 0 after a successful release,
    // so fail() does not release a block twice.
    ZV_BLK block = 0;
    // Kept in order of creation; fail() walks it backwards.
    std::vector<ZV_POOL> pools;  // user pools still present
    // Becomes true before QUIL_POOL_Init is called, so it also covers an initialisation that
    // fails.
    bool common = false;         // common pools may be present
};

int fail(const char* end_fail, holdings& h) {
    // The order matters: the block goes back before the pools that may own it, and the library is
    // shut down last. Results are ignored, since the case has failed whatever they say. With empty
    // holdings this comes down to QUIL_SYS_Deinit and the closing line.
    if (h.block != 0) QUIL_POOL_ReleaseBlock(h.block);
    for (auto it = h.pools.rbegin(); it != h.pools.rend(); ++it) QUIL_POOL_DestroyPool(*it);
    if (h.common) QUIL_POOL_Exit();
    QUIL_SYS_Deinit();
    std::printf("%s\n", end_fail);
    return -1;
}

int quil_pool_test_0001(ZV_S32) {
    const char* end_fail = "quil_pool_test_0001 end fail!";
    ZV_POOL_FLOORPLAN_T plan;
    std::memset(&plan, 0, sizeof plan);
    holdings h;
    // At this point h is empty, so fail() has just the library to close.
    if (const int o = opening("quil_pool_test_0001 begin"); o != 0) return o == 1 ? -1 : fail(end_fail, h);
    std::memset(&plan, 0, sizeof plan);
    // The first three entries of the plan are filled and the rest stay zero from the memset. They
    // hold five blocks each of 1, 2 and 3 MiB, so 5 + 10 + 15 = 30 MiB without the metadata.
    fill(plan.CommPool[0], 8192, 1 * k_mib, 5, ZV_FALSE);
    fill(plan.CommPool[1], 8192, 2 * k_mib, 5, ZV_FALSE);
    fill(plan.CommPool[2], 8192, 3 * k_mib, 5, ZV_FALSE);
    // The plan must be handed over before QUIL_POOL_Init, which takes no arguments and so depends
    // on the stored configuration.
    ZV_S32 ret = QUIL_POOL_SetConfig(&plan);
    if (ret != 0) {
        std::printf("QUIL_POOL_SetConfig fail!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_SetConfig success!\n");
    // Set before the initialisation rather than after it, so that a failure there still leads to
    // QUIL_POOL_Exit in fail().
    h.common = true;
    ret = QUIL_POOL_Init();
    if (ret != 0) {
        std::printf("QUIL_POOL_Init fail!!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_Init success!\n");
    // No pool is named, so the library has to choose by size. Of the three configured, just the
    // third has blocks large enough for 3 MiB.
    const ZV_BLK blk = QUIL_POOL_GetBlock(static_cast<ZV_POOL>(-1), 3 * k_mib, nullptr);
    if (blk == 0) {
        std::printf("QUIL_POOL_GetBlock fail!\n");
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_GetBlock success!BlkId:0x%X\n", blk);
    // Noted before the queries, so that a failing query still returns the block.
    h.block = blk;
    if (!query_block(blk)) return fail(end_fail, h);
    ret = QUIL_POOL_ReleaseBlock(blk);
    if (ret != 0) {
        std::printf("QUIL_POOL_ReleaseBlock fail!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_ReleaseBlock success!Blockid=0x%x\n", blk);
    // From here on the block is no longer ours to release.
    h.block = 0;
    // The common pools are removed after their block has been returned.
    ret = QUIL_POOL_Exit();
    if (ret != 0) {
        std::printf("QUIL_POOL_Exit fail!!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_Exit success!\n");
    // Cleared after the successful exit, so that a failure below does not remove the pools again.
    h.common = false;
    ret = QUIL_SYS_Deinit();
    if (ret != 0) {
        std::printf("QUIL_SYS_Deinit fail!!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_SYS_Deinit success!\n");
    std::printf("quil_pool_test_0001 end success!\n");
    return 0;
}

int quil_pool_test_0002(ZV_S32) {
    const char* end_fail = "quil_pool_test_0002 end fail!";
    ZV_POOL_CONFIG_T config;
    std::memset(&config, 0, sizeof config);
    holdings h;
    if (const int o = opening("quil_pool_test_0002 begin"); o != 0) return o == 1 ? -1 : fail(end_fail, h);
    // Two pools of different shape: two blocks of 1 MiB and three of 2 MiB.
    const struct {
        ZV_U64 blk;
        ZV_U32 cnt;
    } pools[2] = {{1 * k_mib, 2}, {2 * k_mib, 3}};
    for (const auto& p : pools) {
        // The same config serves both rounds; fill clears what the first one left.
        fill(config, 4096, p.blk, p.cnt, ZV_FALSE);
        const ZV_POOL id = QUIL_POOL_CreatePool(&config);
        if (id == static_cast<ZV_POOL>(-1)) {
            std::printf("QUIL_POOL_CreatePool error!!!\n");
            return fail(end_fail, h);
        }
        std::printf("QUIL_POOL_CreatePool[%d] success\n", static_cast<int>(id));
        // Noted at once, so that a failure to create the second pool still destroys the first.
        h.pools.push_back(id);
    }
    // Index 1 exists here, because the loop either stored both ids or left the function.
    const ZV_POOL second = h.pools[1];
    // The pool is named this time, and the size equals its full block size of 2 MiB.
    const ZV_BLK blk = QUIL_POOL_GetBlock(second, 2 * k_mib, nullptr);
    if (blk == 0) {
        std::printf("QUIL_POOL_GetBlock fail!\n");
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_GetBlock success!BlkId:0x%X\n", blk);
    h.block = blk;
    // The block must name the pool it was taken from.
    const ZV_POOL owner = QUIL_POOL_Handle2PoolId(blk);
    // query_block rejects just the value -1, so this comparison is what catches a valid id that
    // belongs to the other pool.
    if (owner != second) {
        std::printf("QUIL_POOL_Handle2PoolId fail!UserPoolId=%d, PoolId=%d\n", static_cast<int>(second),
                    static_cast<int>(owner));
        return fail(end_fail, h);
    }
    if (!query_block(blk)) return fail(end_fail, h);
    // The queries before gave physical addresses. This one and the next ask for addresses the
    // process can use, for the data and for the metadata of the block.
    ZV_VOID* virt = QUIL_POOL_GetBlockVirAddr(blk);
    if (virt == nullptr) {
        std::printf("QUIL_POOL_GetBlockVirAddr fail!\n");
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_GetBlockVirAddr success!blockVirAddr=%p\n", virt);
    ZV_VOID* meta = QUIL_POOL_GetMetaVirAddr(blk);
    if (meta == nullptr) {
        std::printf("QUIL_POOL_GetMetaVirAddr fail!\n");
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_GetMetaVirAddr success!metaVirAddr=%p\n", meta);
    // The block goes back before the loop below destroys the pool it came from.
    ZV_S32 ret = QUIL_POOL_ReleaseBlock(blk);
    if (ret != 0) {
        std::printf("QUIL_POOL_ReleaseBlock fail!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_ReleaseBlock success!Blockid=0x%x\n", blk);
    h.block = 0;
    // Pools are destroyed newest first, and an id leaves the list just after its destruction
    // succeeded. At any failure the list therefore still names what is present.
    while (!h.pools.empty()) {
        const ZV_POOL id = h.pools.back();
        ret = QUIL_POOL_DestroyPool(id);
        if (ret != 0) {
            std::printf("QUIL_POOL_DestroyPool fail!ret:0x%x\n", ret);
            return fail(end_fail, h);
        }
        h.pools.pop_back();
        std::printf("QUIL_POOL_DestroyPool[%d] success!\n", static_cast<int>(id));
    }
    ret = QUIL_SYS_Deinit();
    if (ret != 0) {
        std::printf("QUIL_SYS_Deinit fail!!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_SYS_Deinit success!\n");
    std::printf("quil_pool_test_0002 end success!\n");
    return 0;
}

int quil_pool_test_0003(ZV_S32) {
    const char* end_fail = "quil_pool_test_0003 end fail!";
    ZV_POOL_CONFIG_T config;
    holdings h;
    if (const int o = opening("quil_pool_test_0003 begin"); o != 0) return o == 1 ? -1 : fail(end_fail, h);
    // The one configuration in these cases with merge mode on; config needs no memset of its own
    // because fill does it.
    fill(config, 4096, 1 * k_mib, 2, ZV_TRUE);
    const ZV_POOL id = QUIL_POOL_CreatePool(&config);
    if (id == static_cast<ZV_POOL>(-1)) {
        std::printf("QUIL_POOL_CreatePool error!!!\n");
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_CreatePool[%d] success\n", static_cast<int>(id));
    h.pools.push_back(id);
    // The request names no pool although the block is expected from the user pool made above. The
    // opening ran QUIL_POOL_Exit and this case configures no common pools, so the merged user pool
    // is the one it has provided to serve the 1 MiB.
    const ZV_BLK blk = QUIL_POOL_GetBlock(static_cast<ZV_POOL>(-1), 1 * k_mib, nullptr);
    if (blk == 0) {
        std::printf("QUIL_POOL_GetBlock fail!\n");
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_GetBlock success!BlkId:0x%X\n", blk);
    h.block = blk;
    ZV_S32 ret = QUIL_POOL_ReleaseBlock(blk);
    if (ret != 0) {
        std::printf("QUIL_POOL_ReleaseBlock fail!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_ReleaseBlock success!Blockid=0x%X\n", blk);
    h.block = 0;
    // Destroyed by its id, after its block has been released.
    ret = QUIL_POOL_DestroyPool(id);
    if (ret != 0) {
        std::printf("QUIL_POOL_DestroyPool fail!!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_DestroyPool[%d] success!\n", static_cast<int>(id));
    // Emptied so that a failing QUIL_POOL_Exit does not make fail() destroy the pool again.
    h.pools.clear();
    // h.common was not set in this case, so fail() would not repeat this call.
    ret = QUIL_POOL_Exit();
    if (ret != 0) {
        std::printf("QUIL_POOL_Exit fail!!ret:0x%x\n", ret);
        return fail(end_fail, h);
    }
    std::printf("QUIL_POOL_Exit success!\n");
    std::printf("quil_pool_test_0003 end success!\n");
    QUIL_SYS_Deinit();
    return 0;
}

// One iteration of the stress thread; false after printing the failing step. `pool` and `blk`
// tell the clean-up what the iteration still holds.
bool pool_iteration(ZV_POOL& pool, ZV_BLK& blk) {
    ZV_POOL_CONFIG_T config;
    // Two blocks of 1 MiB per pool, one of which is used. With ten threads up to ten such pools
    // can exist at once.
    fill(config, 4096, 1 * k_mib, 2, ZV_FALSE);
    // The result goes straight into the caller's variable, so a failed creation leaves -1 there,
    // and the clean-up sees that no pool exists.
    pool = QUIL_POOL_CreatePool(&config);
    if (pool == static_cast<ZV_POOL>(-1)) {
        std::printf("QUIL_POOL_CreatePool fail!!!\n");
        return false;
    }
    // A failure leaves blk at 0 while pool stays valid, so the clean-up destroys the pool and
    // skips the release.
    blk = QUIL_POOL_GetBlock(pool, 1 * k_mib, nullptr);
    if (blk == 0) {
        std::printf("QUIL_POOL_GetBlock fail!\n");
        return false;
    }
    // The extra reference is dropped again by the next call, which leaves the block with the
    // reference it had from QUIL_POOL_GetBlock. The queries below therefore still work on a held
    // block.
    ZV_S32 ret = QUIL_POOL_IncreaseRefCnt(blk);
    if (ret != 0) {
        std::printf("ZV_POOL_IncreaseRefCnt fail!!Error Code:0x%X\n", ret);
        return false;
    }
    ret = QUIL_POOL_DecreaseRefCnt(blk);
    if (ret != 0) {
        std::printf("QUIL_POOL_DecreaseRefCnt fail!!Error Code:0x%X\n", ret);
        return false;
    }
    const ZV_POOL owner = QUIL_POOL_Handle2PoolId(blk);
    // The other threads have pools of their own at the same time, so this also shows that handles
    // are not mixed up between them.
    if (owner != pool) {
        std::printf("QUIL_POOL_Handle2PoolId fail!UserPoolId=%d, PoolId=%d\n", static_cast<int>(pool),
                    static_cast<int>(owner));
        return false;
    }
    if (QUIL_POOL_Handle2BlkSize(blk) == 0) {
        std::printf("QUIL_POOL_Handle2BlkSize fail!\n");
        return false;
    }
    if (QUIL_POOL_Handle2PhysAddr(blk) == 0) {
        std::printf("QUIL_POOL_Handle2PhysAddr fail!\n");
        return false;
    }
    if (QUIL_POOL_Handle2MetaPhysAddr(blk) == 0) {
        std::printf("QUIL_POOL_Handle2MetaPhysAddr fail!\n");
        return false;
    }
    if (QUIL_POOL_GetBlockVirAddr(blk) == nullptr) {
        std::printf("QUIL_POOL_GetBlockVirAddr fail!\n");
        return false;
    }
    if (QUIL_POOL_GetMetaVirAddr(blk) == nullptr) {
        std::printf("QUIL_POOL_GetMetaVirAddr fail!\n");
        return false;
    }
    // Releases the block before its pool is destroyed. Until this has succeeded blk stays
    // non-zero, and the caller knows it is still held.
    ret = QUIL_POOL_ReleaseBlock(blk);
    if (ret != 0) {
        std::printf("QUIL_POOL_ReleaseBlock fail!Error Code:0x%X\n", ret);
        return false;
    }
    // Cleared before the pool is destroyed: if that fails, the caller must not release the block
    // again.
    blk = 0;
    ret = QUIL_POOL_DestroyPool(pool);
    if (ret != 0) {
        std::printf("QUIL_POOL_DestroyPool fail!!Error Code:0x%X\n", ret);
        return false;
    }
    // Back to the value for "no pool", so both variables are neutral between iterations.
    pool = static_cast<ZV_POOL>(-1);
    return true;
}

void thread_func(SAMPLE_THREAD_PARAM_T* p) {
    quilrtContext context = nullptr;
    const quilError rc = quilrtCreateContext(&context, p->deviceId.load());
    if (rc != 0) {
        std::printf("quil create cxt err, ret=0x%x.\n", static_cast<unsigned>(rc));
        // The result was preset to 0 by run_stress; without this store the early return would pass
        // for a success.
        p->s32ThreadResult.store(-1);
        return;
    }
    QUIL_SYS_Init();
    bool ok = true;
    // Both live outside the loop so that the clean-up can see them after a break, and they start
    // neutral in case the loop body never runs.
    ZV_POOL pool = static_cast<ZV_POOL>(-1);
    ZV_BLK blk = 0;
    // The flag is tested between iterations, so a requested stop lets the current pool be made,
    // used and destroyed in full.
    while (p->bThreadStart.load() == ZV_TRUE) {
        if (!pool_iteration(pool, blk)) {
            ok = false;
            break;
        }
        // Waits up to 100 ms, but returns early once the thread is asked to stop, which keeps the
        // join in run_stress short.
        sys_check::nap_while_running(p, 100000);
    }
    // After a normal stop both variables are neutral and nothing needs cleaning up.
    if (!ok) {
        // The block goes back before its pool, so that the pool can go.
        if (blk != 0) QUIL_POOL_ReleaseBlock(blk);
        if (pool != static_cast<ZV_POOL>(-1)) {
            const ZV_S32 ret = QUIL_POOL_DestroyPool(pool);
            if (ret != 0) std::printf("QUIL_POOL_DestroyPool fail!!Error Code:0x%X\n", ret);
        }
    }
    // Torn down in the reverse of the set-up: the library first, then the context it was used
    // under.
    QUIL_SYS_Deinit();
    quilrtDestroyContext(context);
    // Stored once the clean-up is over. run_stress reads it after the join, and takes -1 as a
    // failure of this thread.
    p->s32ThreadResult.store(ok ? 0 : -1);
    if (!ok) std::printf("Error occurred,thread_func exit!\n");
}

int quil_pool_test_0004(ZV_S32 device) {
    // The device is passed on because each thread creates its own context on it.
    return sys_check::run_stress("quil_pool_test_0004 begin", "quil_pool_test_0004 end", device, thread_func);
}

}  // namespace

int main(int argc, char** argv) {
    // Case n is entry n - 1 of this list, so a new case belongs at the end to keep the existing
    // numbers.
    const sys_check::program prog{"quil_ut_pool",
                                  {quil_pool_test_0001, quil_pool_test_0002, quil_pool_test_0003, quil_pool_test_0004}};
    return sys_check::run(prog, argc, argv);
}
