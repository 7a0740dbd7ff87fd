// The system and pool proxy end to end: QUIL_SYS_* and QUIL_POOL_* from this host process over
// the emulated card to the worker's system rows and libzv_sys.
#include "media_suite.hpp"
#include "quil_dmadim_api.h"
#include "quil_sys_api.h"

namespace {

using namespace media_e2e;

// The code expected wherever a case passes a null pointer that the call requires. The cast gives
// it the signed type of the results it is compared with.
constexpr ZV_S32 nil = static_cast<ZV_S32>(0x81300002u);

// Only reinterprets the pointer; the characters stay the caller's and must outlive the call.
const ZV_S8* name(const char* s) { return reinterpret_cast<const ZV_S8*>(s); }

class SysProxyE2E : public suite {
protected:
    // A fatal assertion or a skip in the base SetUp leaves just that function, so this one has to
    // check for it before it calls the card.
    void SetUp() override {
        suite::SetUp();
        if (set_up_ended())
            return;
        ASSERT_EQ(QUIL_SYS_Init(), 0);
    }
};

TEST_F(SysProxyE2E, AllocationWithAndWithoutAMapping) {
    ZV_U64 phys = 0;
    // A null second argument asks for card memory without a mapping, which is why the matching
    // MemFree passes null as well.
    EXPECT_EQ(QUIL_SYS_MemAlloc(&phys, nullptr, 8192, 0, name("phys-only")), 0);
    EXPECT_NE(phys, 0u);
    ZV_S32 type = 0;
    ZV_VOID* virt = nullptr;
    ZV_U32 size = 0;
    EXPECT_EQ(QUIL_SYS_MemGetBlockInfoByPhy(phys, &type, &virt, &size), 0);
    // At least the requested size, since a block may be larger than asked for.
    EXPECT_GE(size, 8192u);
    EXPECT_EQ(QUIL_SYS_MemFree(phys, nullptr), 0);  // the physical block only

    ZV_U64 p2 = 0, p3 = 0;
    ZV_VOID *v2 = nullptr, *v3 = nullptr;
    EXPECT_EQ(QUIL_SYS_MemAlloc(&p2, &v2, 4096, 0, nullptr), 0);  // empty token: "null"
    EXPECT_NE(v2, nullptr);
    EXPECT_EQ(QUIL_SYS_MemAllocCached(&p3, &v3, 4096, 0, name("cached")), 0);
    EXPECT_NE(v3, nullptr);
    ZV_U64 back = 0;
    EXPECT_EQ(QUIL_SYS_MemGetBlockInfoByVirt(v2, &back, &type), 0);
    EXPECT_EQ(back, p2);
    EXPECT_EQ(type, ZV_MEM_TYPE_NONCACHED);
    // back and type are reused, so this lookup must overwrite the answers for v2: the address
    // becomes p3 and the type changes from non-cached to cached.
    EXPECT_EQ(QUIL_SYS_MemGetBlockInfoByVirt(v3, &back, &type), 0);
    EXPECT_EQ(back, p3);
    EXPECT_EQ(type, ZV_MEM_TYPE_CACHED);
    EXPECT_EQ(QUIL_SYS_MflushCache(p3, v3, 4096), 0);
    EXPECT_EQ(QUIL_SYS_MinvalidateCache(p3, v3, 4096), 0);
    // a token longer than any name the card keeps
    ZV_U64 p4 = 0;
    // Held in a named string so that the pointer passed below stays valid during the call.
    const std::string long_token(5000, 't');
    EXPECT_EQ(QUIL_SYS_MemAlloc(&p4, nullptr, 4096, 0, name(long_token.c_str())), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(p4, nullptr), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(p2, v2), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(p3, v3), 0);
    EXPECT_EQ(QUIL_SYS_MemAlloc(nullptr, nullptr, 4096, 0, nullptr), nil);
}

TEST_F(SysProxyE2E, MappingsAndTheirFailures) {
    card_block b(8192);
    ASSERT_TRUE(b.ok());
    // The four mapping calls share one signature, so one loop serves them. Each mapping is undone
    // before the next is made.
    for (auto map : {QUIL_SYS_Mmap, QUIL_SYS_MmapCache, QUIL_SYS_MmapFast, QUIL_SYS_MmapCacheFast}) {
        ZV_VOID* v = map(b.phy(), 8192);
        EXPECT_NE(v, nullptr);
        EXPECT_EQ(QUIL_SYS_Munmap(v, 8192), 0);
    }
    // The ull suffix makes the shift 64 bits wide, giving 0xFFFFF00000; in 32 bits the top digits
    // would be lost.
    EXPECT_EQ(QUIL_SYS_Mmap(0xFFFFF000ull << 8, 4096), nullptr);  // not card memory
}

TEST_F(SysProxyE2E, PartitionConfigurationAndStatus) {
    ZV_CMM_PARTITION_INFO_T parts{};
    EXPECT_EQ(QUIL_SYS_MemGetPartitionInfo(&parts), 0);
    EXPECT_GE(parts.PartitionCnt, 1u);
    ZV_CMM_STATUS_T status{};
    EXPECT_EQ(QUIL_SYS_MemQueryStatus(&status), 0);
    EXPECT_GT(status.TotalSize, 0u);
    ZV_MOD_INFO_T vdec{ZV_ID_VDEC, 1, 2};
    EXPECT_EQ(QUIL_SYS_MemSetConfig(&vdec, name("anonymous")), 0);
    ZV_S8 got[32];
    // Filled with 'x' so that the terminating zero has to come from the call. A zeroed buffer
    // would hide a name returned without one.
    std::memset(got, 'x', sizeof got);
    EXPECT_EQ(QUIL_SYS_MemGetConfig(&vdec, got), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(got), "anonymous");
    EXPECT_NE(QUIL_SYS_MemSetConfig(&vdec, name("nosuchpartition")), 0);
    // a failing query answers its status and an empty name
    ZV_MOD_INFO_T bad{static_cast<ZV_MOD_ID_E>(999), 0, 0};
    // Filled again, because the buffer still holds "anonymous". The zero in got[0] then proves
    // that the failing call emptied it.
    std::memset(got, 'x', sizeof got);
    EXPECT_NE(QUIL_SYS_MemGetConfig(&bad, got), 0);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(QUIL_SYS_MemGetConfig(&vdec, nullptr), nil);
}

TEST_F(SysProxyE2E, TimeStampsLogsAndPower) {
    ZV_U64 now = 0;
    EXPECT_EQ(QUIL_SYS_GetCurPTS(&now), 0);
    EXPECT_EQ(QUIL_SYS_InitPTSBase(5000000000ull), 0);
    EXPECT_EQ(QUIL_SYS_GetCurPTS(&now), 0);
    EXPECT_GE(now, 5000000000ull);
    // The clock runs on from the base, so the reading is checked against a window of 60000000
    // above it and not for equality.
    EXPECT_LT(now, 5000000000ull + 60000000ull);
    // A jump of 60000000 ahead of the last reading is refused. Had it been accepted, the next
    // reading would be at or above that value, which the check on after rules out.
    EXPECT_EQ(QUIL_SYS_SyncPTS(now + 60000000ull), static_cast<ZV_S32>(0x800B020Au));
    ZV_U64 after = 0;
    EXPECT_EQ(QUIL_SYS_GetCurPTS(&after), 0);
    EXPECT_LT(after, now + 60000000ull);  // the base was left alone
    EXPECT_EQ(QUIL_SYS_GetCurPTS(nullptr), nil);
    EXPECT_NE(QUIL_SYS_GetChipType(), 0u);
    EXPECT_EQ(QUIL_SYS_SetLogLevel(SYS_LOG_INFO), 0);
    EXPECT_EQ(QUIL_SYS_SetLogTarget(SYS_LOG_TARGET_NULL), 0);
    EXPECT_EQ(QUIL_SYS_EnableTimestamp(ZV_TRUE), 0);
    // The proxy passes on the card's "not supported" code for the three power calls.
    EXPECT_EQ(QUIL_SYS_WakeLock(ZV_ID_VDEC), static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT));
    EXPECT_EQ(QUIL_SYS_WakeUnlock(ZV_ID_VDEC), static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT));
    EXPECT_EQ(QUIL_SYS_Sleep(), static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT));
}

TEST_F(SysProxyE2E, LinksBetweenModules) {
    ZV_MOD_INFO_T src{ZV_ID_VDEC, 0, 0}, dst{ZV_ID_IVPS, 1, 0};
    EXPECT_EQ(QUIL_SYS_Link(&src, &dst), 0);
    // The link is looked up from both ends: by destination, which yields its one source, and by
    // source, which yields a list with a count.
    ZV_MOD_INFO_T found{};
    EXPECT_EQ(QUIL_SYS_GetLinkByDest(&dst, &found), 0);
    EXPECT_EQ(found.enModId, ZV_ID_VDEC);
    ZV_LINK_DEST_T dests{};
    EXPECT_EQ(QUIL_SYS_GetLinkBySrc(&src, &dests), 0);
    EXPECT_EQ(dests.u32DestNum, 1u);
    EXPECT_EQ(dests.astDestMod[0].enModId, ZV_ID_IVPS);
    EXPECT_EQ(QUIL_SYS_UnLink(&src, &dst), 0);
    // The same lookup succeeded before UnLink, so its failure now shows that the link is gone.
    EXPECT_NE(QUIL_SYS_GetLinkByDest(&dst, &found), 0);
    EXPECT_EQ(QUIL_SYS_Link(&src, nullptr), nil);
}

TEST_F(SysProxyE2E, PoolsBlocksAndConversions) {
    ZV_POOL_CONFIG_T bad{};
    // Failure is reported as an invalid pool id, not as a status code. A zeroed configuration and
    // a null one give the same answer.
    EXPECT_EQ(QUIL_POOL_CreatePool(&bad), ZV_INVALID_POOLID);
    EXPECT_EQ(QUIL_POOL_CreatePool(nullptr), ZV_INVALID_POOLID);
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = 0x4000;
    cfg.BlkCnt = 2;
    cfg.MetaSize = 0x100;
    std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
    const ZV_POOL pool = QUIL_POOL_CreatePool(&cfg);
    ASSERT_NE(pool, ZV_INVALID_POOLID);
    // Block handles use 0 for failure, here for a request of size 0.
    EXPECT_EQ(QUIL_POOL_GetBlock(pool, 0, nullptr), 0u);
    const ZV_BLK blk = QUIL_POOL_GetBlock(pool, 0x4000, nullptr);
    ASSERT_NE(blk, 0u);
    EXPECT_EQ(QUIL_POOL_Handle2PoolId(blk), pool);
    EXPECT_GE(QUIL_POOL_Handle2BlkSize(blk), 0x4000u);
    const ZV_U64 phys = QUIL_POOL_Handle2PhysAddr(blk);
    ASSERT_NE(phys, 0u);
    EXPECT_NE(QUIL_POOL_Handle2MetaPhysAddr(blk), 0u);
    // Closes the circle: the handle gave phys, and phys must lead back to the same handle.
    EXPECT_EQ(QUIL_POOL_PhysAddr2Handle(phys), blk);
    EXPECT_EQ(QUIL_POOL_MmapPool(pool), 0);
    EXPECT_NE(QUIL_POOL_GetBlockVirAddr(blk), nullptr);  // maps the pool first
    EXPECT_NE(QUIL_POOL_GetMetaVirAddr(blk), nullptr);
    // 0x12345 is not a handle this pool gave out. Each call fails in its own terms: a null address
    // here, the invalid pool id below.
    EXPECT_EQ(QUIL_POOL_GetBlockVirAddr(0x12345), nullptr);
    EXPECT_EQ(QUIL_POOL_Handle2PoolId(0x12345), ZV_INVALID_POOLID);

    // the block's bytes, filled by the card's DMA engine, copied straight to the host
    EXPECT_EQ(QUIL_DMA_MemSet(phys, 0x5A, 0x4000), 0);
    // Overwrites the first 16 bytes of the earlier fill, so the order matters: the block ends as
    // 0x10 bytes of 0x6B followed by 0x3FF0 bytes of 0x5A.
    EXPECT_EQ(QUIL_DMA_MemSet(phys, 0x6B, 0x10), 0);
    std::vector<uint8_t> expect(0x4000, 0x5A), back(0x4000, 0);
    std::memset(expect.data(), 0x6B, 0x10);
    EXPECT_EQ(quilrtMemcpy(back.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(phys)), back.size(),
                           QUIL_MEMCPY_DEVICE_TO_HOST),
              0);
    EXPECT_EQ(back, expect);
    // 0x3FF0 + 0x11 is 0x4001, one byte beyond the 0x4000 requested; a size of 0x10 would end
    // exactly at the limit.
    EXPECT_EQ(QUIL_DMA_MemSet(phys + 0x3FF0, 0, 0x11), static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM));  // past the block

    // The extra reference is dropped again at once, so the ReleaseBlock that follows gives up the
    // one from GetBlock, and the pool is destroyed with no block out.
    EXPECT_EQ(QUIL_POOL_IncreaseRefCnt(blk), 0);
    EXPECT_EQ(QUIL_POOL_DecreaseRefCnt(blk), 0);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(blk), 0);
    EXPECT_EQ(QUIL_POOL_DestroyPool(pool), 0);
}

TEST_F(SysProxyE2E, TheCommonPoolFloorPlan) {
    ZV_POOL_FLOORPLAN_T plan{};
    // Just entry 0 of the plan is filled in; the others stay zero.
    plan.CommPool[0].BlkSize = 0x10000;
    plan.CommPool[0].BlkCnt = 2;
    plan.CommPool[0].MetaSize = 0x1000;
    std::strcpy(reinterpret_cast<char*>(plan.CommPool[0].PartitionName), "anonymous");
    EXPECT_EQ(QUIL_POOL_SetConfig(&plan), 0);
    ZV_POOL_FLOORPLAN_T back{};
    EXPECT_EQ(QUIL_POOL_GetConfig(&back), 0);
    EXPECT_EQ(back.CommPool[0].BlkCnt, 2u);
    EXPECT_EQ(back.CommPool[0].BlkSize, 0x10000u);
    // The plan is set before Init, and the block is released before Exit.
    EXPECT_EQ(QUIL_POOL_Init(), 0);
    // No pool is named, so the block comes from the common pools: 0x8000 bytes fit the 0x10000
    // blocks configured above.
    const ZV_BLK blk = QUIL_POOL_GetBlock(ZV_INVALID_POOLID, 0x8000, nullptr);
    EXPECT_NE(blk, 0u);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(blk), 0);
    EXPECT_EQ(QUIL_POOL_Exit(), 0);
    EXPECT_EQ(QUIL_POOL_SetConfig(nullptr), nil);
}

}  // namespace
