// Module memory, all from the card system library under module id 8.
#include "vdec_mem.h"

#include <cstdio>
#include <cstring>

#include "vdec_codes.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

// Wraps the card system library's heap, block pools and contiguous allocator for the decoder, and
// keeps the pointer to its global context. Linear buffers come from one of two sources, and the
// bits of mem_type choose which: a block from a pool, or contiguous memory from the decoder's own
// partition. The free call makes the same choice from the same bits, so mem_type must not change
// while a record owns a buffer. Pool records live in the group's channel slot, and reference
// buffers are counted in the group object found through the context.
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_illegal = static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
// Null until ZV_VdecCtx_Calloc succeeds and again after ZV_VdecCtx_Free. ZV_VdecMallocRefBuf finds
// its group through this pointer and answers UNEXIST while it is null.
ZV_VDEC_CTX_T* s_ctx = nullptr;

// The four bits 12 to 15 must all be set: 0xF002 means a pool block, while 0x7002 and
// DWL_MEM_TYPE_DPB (2) mean contiguous memory.
bool is_pool_block(const DwlLinearBuf& b) { return (b.mem_type & 0xF000u) == 0xF000u; }

// The decoder's partition name; 0 or the system library's code.
ZV_S32 partition(char (&name)[32]) {
    ZV_MOD_INFO_T mod{ZV_ID_VDEC, 0, 0};
    // The library fills up to 64 characters but the callers' names hold 32, so a longer partition
    // name is cut to its first 31 characters.
    ZV_S8 buf[64] = {};
    ZV_S32 rc = ZV_SYS_MemGetConfig(&mod, buf);
    if (rc != 0) {
        VLOG_CR("ZV_SYS_MemGetConfig failed! ret:0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    size_t i = 0;
    // Stopping at i + 1 < 32 leaves i at 31 at most, which keeps one place for the terminator
    // written below.
    for (; i + 1 < sizeof(name) && buf[i]; ++i) name[i] = static_cast<char>(buf[i]);
    name[i] = '\0';
    return 0;
}

// An empty record: no address, no bus address.
ZV_S32 check_empty(const DwlLinearBuf& b, int grp) {
    // Null and the all-ones ZV_VDEC_MEM_UNMAP both count as having no mapping. Another value means
    // the record still owns a buffer, and filling it again would lose the address needed to free
    // that one.
    if (b.virtual_address && b.virtual_address != ZV_VDEC_MEM_UNMAP) {
        VLOG_CR("VdGrp=%d, failed! virtual_address:%p != MAP_FAILED:%p or ZV_VDEC_MEM_UNMAP:%d", grp,
                b.virtual_address, ZV_VDEC_MEM_UNMAP, -1);
        return k_illegal;
    }
    if (b.bus_address != 0) {
        VLOG_CR("failed! bus_address:0x%lx != 0 ", static_cast<unsigned long>(b.bus_address));
        return k_illegal;
    }
    return 0;
}

}  // namespace

extern "C" {

// Creates the global context and publishes it twice, to the caller and in s_ctx. On failure
// neither is changed.
ZV_S32 ZV_VdecCtx_Calloc(ZV_VDEC_CTX_T** pstVdecCtx) {
    if (!pstVdecCtx) {
        VLOG_CR("pstVdecCtx == NULL");
        return k_null;
    }
    // The pointer must come in as null. A set one is taken for a context that exists already and
    // is refused rather than overwritten.
    if (*pstVdecCtx) {
        VLOG_CR("*pstVdecCtx:%p != NULL", static_cast<void*>(*pstVdecCtx));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    }
    // The context has to start zero-filled, because ZV_VdecMallocRefBuf reads a null pGrpObj entry
    // as a group that does not exist.
    auto* ctx = static_cast<ZV_VDEC_CTX_T*>(ZV_VdecSP_Calloc(1, sizeof(ZV_VDEC_CTX_T)));
    if (!ctx) {
        VLOG_CR("alloc mem(%d) failed!", static_cast<int>(sizeof(ZV_VDEC_CTX_T)));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    }
    *pstVdecCtx = ctx;
    s_ctx = ctx;
    return 0;
}

// Frees the context block alone. Group objects that pGrpObj still points to are not visited, so
// their owners have to be done with them first.
ZV_S32 ZV_VdecCtx_Free(ZV_VDEC_CTX_T* pstVdecCtx) {
    if (!pstVdecCtx) {
        VLOG_ERR("pstVdecCtx == NULL ");
        return k_null;
    }
    // Cleared before the memory goes, so that _zv_vdec_gstdec_get does not hand out a pointer to a
    // freed context.
    s_ctx = nullptr;
    ZV_VdecSP_Free(pstVdecCtx);
    return 0;
}

ZV_VDEC_CTX_T* _zv_vdec_gstdec_get(ZV_VOID) { return s_ctx; }

// Heap memory charged to the decoder's module id. It has to go back through ZV_VdecSP_Free, which
// passes the same id. Null on failure, after a log line.
ZV_VOID* ZV_VdecSP_Malloc(ZV_U32 size) {
    VLOG_DBG("size:0x%x %d", size, size);
    ZV_VOID* p = ZV_OS_MEM_Malloc(ZV_ID_VDEC, size);
    if (!p) VLOG_CR("alloc size:0x%x %d failed!", size, size);
    return p;
}

ZV_VOID* ZV_VdecSP_Calloc(ZV_U32 count, ZV_U32 size) {
    VLOG_DBG("num:%d size:0x%x %d", count, size, size);
    ZV_VOID* p = ZV_OS_MEM_Calloc(ZV_ID_VDEC, count, size);
    if (!p) VLOG_CR("alloc size:0x%x %d failed!", size, size);
    return p;
}

// Unlike the C library's free, a null pointer is reported and answered with an error, which
// callers such as the FIFO's teardown pass on.
ZV_S32 ZV_VdecSP_Free(ZV_VOID* ptr) {
    if (!ptr) {
        VLOG_ERR("VirAddr == NULL ");
        return k_null;
    }
    ZV_OS_MEM_Free(ZV_ID_VDEC, ptr);
    return 0;
}

// Makes sure that the channel has a private pool large enough for its frames: keeps the present
// one, replaces it or creates the first. An answer of 0 does not prove that a pool exists, since a
// block count or size of 0 also returns 0; bPrivPoolCreated tells.
ZV_S32 ZV_Vdec_CreatePrivatePool(ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32 chn) {
    if (!pGrpObj) {
        VLOG_CR("pGrpObj == NULL!");
        return k_null;
    }
    const int grp = pGrpObj->VdGrp;
    // The fixed bound of 3 protects the stChn index even when uMaxChnNum is larger.
    if (chn >= pGrpObj->uMaxChnNum || chn >= 3) {
        VLOG_CR("VdGrp=%d, VdChn=%d >= uMaxChnNum:%d", grp, static_cast<int>(chn), pGrpObj->uMaxChnNum);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
    }
    ZV_VDEC_GRP_CHN_T& c = pGrpObj->stChn[chn];
    // Nothing to size a pool by yet. A pool made earlier stays as it is on this path.
    if (c.u32FrameBlkCnt == 0) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d u32FrameBlkCnt:0, cannot create pool", grp, static_cast<int>(chn));
        return 0;
    }
    if (c.u32FrameBlkSize == 0) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d u32FrameBlkSize:0, cannot create pool", grp, static_cast<int>(chn));
        return 0;
    }
    if (c.bPrivPoolCreated == 1) {
        ZV_POOL_INFO_T info{};
        ZV_S32 rc = ZV_POOL_GetPoolInfo(c.PoolId, &info);
        if (rc != 0) return rc;
        // Both numbers must reach the need, and larger is fine. A pool of 8 blocks of 4 MB serves
        // a need of 6 blocks of 3 MB, but 8 blocks of 2 MB are too small for it and the pool is
        // replaced.
        if (info.BlkCnt >= c.u32FrameBlkCnt && info.BlkSize >= c.u32FrameBlkSize) return 0;
        VLOG_WARN("VdGrp=%d, VdChn=%d PoolId:%d BlkCnt:%d BlkSize:%lld, need BlkCnt:%d BlkSize:%d", grp,
                  static_cast<int>(chn), c.PoolId, info.BlkCnt, static_cast<long long>(info.BlkSize), c.u32FrameBlkCnt,
                  c.u32FrameBlkSize);
        // The old pool's blocks may still be held downstream: it goes when the last one is back.
        rc = ZV_POOL_DelayDestroyPool_Inter(c.PoolId);
        // A failed destroy is logged and does not stop the replacement: the old id is forgotten
        // and a new pool is created below.
        if (rc != 0) VLOG_CR("DestroyPool failed! PoolId:%d, 0x%x %s!", c.PoolId, static_cast<unsigned>(rc), ZV_VdecRetStr(rc));
        c.bPrivPoolCreated = 0;
        // All ones stands for no pool. Flag and id are reset together, so a failure further down
        // leaves the channel plainly without a pool.
        c.PoolId = 0xFFFFFFFFu;
    }
    char part[32] = {};
    ZV_S32 rc = partition(part);
    if (rc != 0) return rc;
    c.stPoolCfg.MetaSize = 4096;
    c.stPoolCfg.BlkSize = c.u32FrameBlkSize;
    c.stPoolCfg.BlkCnt = c.u32FrameBlkCnt;
    c.stPoolCfg.CacheMode = static_cast<decltype(c.stPoolCfg.CacheMode)>(0);
    std::memset(c.stPoolCfg.PartitionName, 0, sizeof(c.stPoolCfg.PartitionName));
    // The loop stops one short of the array, and the memset before it supplies the terminator.
    for (size_t i = 0; i + 1 < sizeof(c.stPoolCfg.PartitionName) && part[i]; ++i)
        c.stPoolCfg.PartitionName[i] = static_cast<ZV_S8>(part[i]);
    ZV_POOL pool = ZV_POOL_CreatePool(&c.stPoolCfg);
    if (pool == static_cast<ZV_POOL>(-1)) {
        VLOG_CR("ZV_POOL_CreatePool failed! BlkSize:0x%llx, BlkCnt:%d, PartitionName:%s",
                static_cast<unsigned long long>(c.stPoolCfg.BlkSize), c.stPoolCfg.BlkCnt, part);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOBUF);
    }
    ZV_POOL_INFO_T info{};
    rc = ZV_POOL_GetPoolInfo(pool, &info);
    if (rc != 0) {
        // Not recorded: destroy it rather than leak it.
        ZV_POOL_DestroyPool(pool);
        return rc;
    }
    // A pool that differs from the request is logged and kept. The next call asks the library for
    // the real numbers again and compares those.
    if (info.BlkCnt != c.u32FrameBlkCnt) VLOG_WARN("VdGrp=%d, VdChn=%d BlkCnt:%d != %d", grp, static_cast<int>(chn), info.BlkCnt, c.u32FrameBlkCnt);
    if (info.BlkSize != c.u32FrameBlkSize)
        VLOG_INFO("VdGrp=%d, VdChn=%d BlkSize:%lld != %d", grp, static_cast<int>(chn), static_cast<long long>(info.BlkSize), c.u32FrameBlkSize);
    // Recorded last, after the pool has been created and queried, so an earlier return leaves no
    // id of a pool that is not there.
    c.PoolId = pool;
    c.bPrivPoolCreated = 1;
    VLOG_DBG("VdGrp=%d, VdChn=%d PoolId:%d BlkCnt:%d BlkSize:%d", grp, static_cast<int>(chn), pool, c.u32FrameBlkCnt,
             c.u32FrameBlkSize);
    return 0;
}

// Gives up the channel's private pool. Calling it without a pool is no error and returns 0, so
// teardown code may call it twice.
ZV_S32 ZV_Vdec_DestroyPrivatePool(ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32 chn) {
    if (!pGrpObj) {
        VLOG_CR("pGrpObj == NULL!");
        return k_null;
    }
    const int grp = pGrpObj->VdGrp;
    if (chn >= pGrpObj->uMaxChnNum || chn >= 3) {
        VLOG_CR("VdGrp=%d, VdChn=%d >= uMaxChnNum:%d", grp, static_cast<int>(chn), pGrpObj->uMaxChnNum);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
    }
    ZV_VDEC_GRP_CHN_T& c = pGrpObj->stChn[chn];
    if (!c.bPrivPoolCreated) {
        VLOG_INFO("VdGrp=%d, VdChn=%d no private pool", grp, static_cast<int>(chn));
        return 0;
    }
    // An id above 1023, the all-ones mark among them, is not passed to the pool library. The call
    // answers 0 and leaves the record as it was.
    if (c.PoolId > 1023) {
        VLOG_CR("VdGrp=%d, VdChn=%d PoolId=%d", grp, static_cast<int>(chn), c.PoolId);
        return 0;
    }
    // Delayed for the same reason as in ZV_Vdec_CreatePrivatePool: blocks may still be in use
    // downstream.
    ZV_S32 rc = ZV_POOL_DelayDestroyPool_Inter(c.PoolId);
    if (rc != 0) VLOG_CR("DestroyPool failed! PoolId:%d, 0x%x %s!", c.PoolId, static_cast<unsigned>(rc), ZV_VdecRetStr(rc));
    // The record is cleared even if the library refused. The caller gets the error once, and a
    // second call finds no pool.
    c.bPrivPoolCreated = 0;
    c.PoolId = 0xFFFFFFFFu;
    return rc;
}

// Allocates a linear buffer into a record that owns nothing yet. The caller sets mem_type and the
// sizes beforehand, and PoolId too when mem_type asks for a pool block. The address fields are
// written after the allocation has succeeded, so a failed call leaves the record empty.
ZV_S32 ZV_VdecSP_MallocLinear(DwlLinearBuf* pMemInfo, const ZV_MOD_INFO_T* pOwnerInfo) {
    if (!pOwnerInfo) {
        VLOG_CR("pOwnerInfo == NULL");
        return k_null;
    }
    if (!pMemInfo) {
        VLOG_CR("pMemInfo == NULL");
        return k_null;
    }
    const int grp = pOwnerInfo->s32GrpId;
    if (ZV_S32 rc = check_empty(*pMemInfo, grp)) return rc;
    // The larger of the two sizes is used, so either may be left 0. With size 0x1000 and
    // logical_size 0x1800, 0x1800 bytes are requested.
    const ZV_U32 size = pMemInfo->size > pMemInfo->logical_size ? pMemInfo->size : pMemInfo->logical_size;
    if (size == 0) {
        VLOG_CR("failed! alloc size == 0 ");
        return k_illegal;
    }
    if (is_pool_block(*pMemInfo)) {
        ZV_BLK blk = ZV_POOL_GetBlock_Inter(pMemInfo->PoolId, size, nullptr, pOwnerInfo->enModId);
        // Both all ones and 0 count as no block. ZV_Vdec_VBlockRefCntGet treats block 0 as invalid
        // in the same way.
        if (blk == static_cast<ZV_BLK>(-1) || blk == 0) {
            VLOG_ERR("ZV_POOL_GetBlock size: 0x%llx, %lld failed! Pool:0x%x ", static_cast<unsigned long long>(size),
                     static_cast<long long>(size), pMemInfo->PoolId);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NOBUF);
        }
        ZV_U64 phys = ZV_POOL_Handle2PhysAddr(blk);
        if (phys == 0) {
            VLOG_CR("Handle2PhysAddr failed! bus_address == 0, BlkId:0x%x ", blk);
            // The block is already taken from the pool here. Without the release it would stay
            // taken, as its id has not been stored in the record.
            ZV_S32 rc = ZV_POOL_ReleaseBlock_Inter(blk, pOwnerInfo->enModId);
            if (rc != 0) VLOG_CR("ZV_POOL_ReleaseBlock failed! BlkId:0x%x ret:0x%x %s", blk, static_cast<unsigned>(rc), ZV_VdecRetStr(rc));
            return static_cast<ZV_S32>(ZV_ERR_VDEC_BAD_ADDR);
        }
        // A pool block is not mapped here, so the user gets a bus address alone. BlkId is what
        // ZV_VdecSP_FreeLinear needs later to give it back.
        pMemInfo->virtual_address = nullptr;
        pMemInfo->bus_address = phys;
        pMemInfo->BlkId = blk;
        pMemInfo->BlkStatus = ZV_DEC_BUF_ALLOC;
    } else {
        char part[32] = {};
        if (ZV_S32 rc = partition(part)) return rc;
        char name[60];
        // Fits in 60 bytes: up to 31 characters of partition, 11 of fixed text and 8 hex digits
        // make 50, plus the terminator.
        std::snprintf(name, sizeof(name), "%s:VdecDwl_0x%x", part, pMemInfo->mem_type);
        ZV_U64 phys = 0;
        ZV_VOID* virt = nullptr;
        ZV_S32 rc = ZV_SYS_MemAlloc(&phys, &virt, size, 32, reinterpret_cast<const ZV_S8*>(name));
        if (rc != 0) {
            VLOG_CR("ZV_SYS_MemAlloc size:%lld 0x%llx failed. ret:0x%x", static_cast<long long>(size),
                    static_cast<unsigned long long>(size), static_cast<unsigned>(rc));
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
        }
        pMemInfo->virtual_address = virt;
        pMemInfo->bus_address = phys;
        pMemInfo->BlkId = 0;
        // Shows that no pool is involved. The free call does not look at this but at mem_type.
        pMemInfo->PoolId = 0xFFFFFFFFu;
    }
    VLOG_DBG("VdGrp=%d, virtual_address:%p bus_address:0x%llx size:0x%x BlkId:0x%x PoolId:%d mem_type:0x%x", grp,
             pMemInfo->virtual_address, static_cast<unsigned long long>(pMemInfo->bus_address), size, pMemInfo->BlkId,
             pMemInfo->PoolId, pMemInfo->mem_type);
    return 0;
}

// Returns the buffer to where mem_type says it came from. If the library fails, the record keeps
// its addresses, so the call can be repeated.
ZV_S32 ZV_VdecSP_FreeLinear(DwlLinearBuf* pMemInfo, const ZV_MOD_INFO_T* pOwnerInfo) {
    if (!pOwnerInfo) {
        VLOG_CR("pOwnerInfo == NULL");
        return k_null;
    }
    if (!pMemInfo) {
        VLOG_CR("pMemInfo == NULL");
        return k_null;
    }
    if (is_pool_block(*pMemInfo)) {
        ZV_S32 rc = ZV_POOL_ReleaseBlock_Inter(pMemInfo->BlkId, pOwnerInfo->enModId);
        if (rc != 0) {
            VLOG_CR("ZV_POOL_ReleaseBlock failed! BlkId:0x%x ret:0x%x %s", pMemInfo->BlkId, static_cast<unsigned>(rc),
                    ZV_VdecRetStr(rc));
            return rc;
        }
    } else {
        // The unmapped mark is not a real address, so the allocator is given null in its place.
        ZV_VOID* virt = pMemInfo->virtual_address == ZV_VDEC_MEM_UNMAP ? nullptr : pMemInfo->virtual_address;
        ZV_S32 rc = ZV_SYS_MemFree(pMemInfo->bus_address, virt);
        if (rc != 0) {
            VLOG_CR("ZV_SYS_MemFree failed! bus_address:0x%llx ret:0x%x",
                    static_cast<unsigned long long>(pMemInfo->bus_address), static_cast<unsigned>(rc));
            return rc;
        }
    }
    // Makes the record pass check_empty again, ready for a new allocation. Sizes, BlkId and PoolId
    // keep their old values.
    pMemInfo->virtual_address = nullptr;
    pMemInfo->bus_address = 0;
    return 0;
}

// Entry for the hardware layer, which knows its instance rather than an owner: group and module
// are read from the head of the instance.
ZV_S32 ZV_Vdec_DwlMallocLinear(const ZV_VOID* instance, ZV_U32 size, DwlLinearBuf* info) {
    if (!instance) {
        VLOG_CR("instance == NULL");
        return k_null;
    }
    const auto* head = static_cast<const DwlInstanceHead*>(instance);
    if (!info) {
        VLOG_CR("VdGrp=%d, info == NULL", static_cast<int>(head->group));
        return k_null;
    }
    // Whatever the record held is wiped so that check_empty accepts it, hence info must not own a
    // buffer when it comes in. mem_type and PoolId are left alone, as they choose the source.
    info->virtual_address = nullptr;
    info->bus_address = 0;
    info->size = info->logical_size = size;
    ZV_MOD_INFO_T owner{static_cast<ZV_MOD_ID_E>(head->module), static_cast<int32_t>(head->group), -1};
    ZV_S32 rc = ZV_VdecSP_MallocLinear(info, &owner);
    if (rc != 0)
        VLOG_CR("VdGrp=%d, ZV_VdecSP_MallocLinear size:0x%x, ret:0x%x %s", static_cast<int>(head->group), size,
                static_cast<unsigned>(rc), ZV_VdecRetStr(rc));
    return rc;
}

ZV_S32 ZV_Vdec_DwlFreeLinear(const ZV_VOID* instance, DwlLinearBuf* info) {
    if (!instance) {
        VLOG_CR("instance == NULL");
        return k_null;
    }
    const auto* head = static_cast<const DwlInstanceHead*>(instance);
    if (!info) {
        VLOG_CR("VdGrp=%d, info == NULL", static_cast<int>(head->group));
        return k_null;
    }
    // The group may be -1 here, because ZV_VdecSP_FreeLinear uses nothing but the module id of the
    // owner.
    ZV_MOD_INFO_T owner{static_cast<ZV_MOD_ID_E>(head->module), -1, -1};
    return ZV_VdecSP_FreeLinear(info, &owner);
}

// Allocates one reference buffer for a group and books it in the group object. dwl_inst is merely
// checked for null; the group comes from grp. The buffer is contiguous memory in the decoder's
// partition, named after its group.
ZV_S32 ZV_VdecMallocRefBuf(const ZV_VOID* dwl_inst, ZV_U32 size, DwlLinearBuf* pMemInfo, ZV_U32 grp) {
    if (!dwl_inst) {
        VLOG_CR("dwl_inst == NULL");
        return k_null;
    }
    if (!pMemInfo) {
        VLOG_CR("pMemInfo == NULL");
        return k_null;
    }
    ZV_VDEC_CTX_T* ctx = s_ctx;
    if (!ctx) {
        VLOG_CR("VdGrp=%d, pstDecA == NULL", static_cast<int>(grp));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST);
    }
    // Groups run from 0 to 166. The test must come before pGrpObj is indexed.
    if (grp > 166) {
        VLOG_CR("Invalid VdGrp=%d", static_cast<int>(grp));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    }
    ZV_VDEC_GRP_OBJ_T* obj = ctx->pGrpObj[grp];
    if (!obj) {
        VLOG_CR("VdGrp=%d, pstDecA->pGrpObj[VdGrp] == NULL", static_cast<int>(grp));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST);
    }
    // Type 2 has none of the pool bits set, so ZV_VdecSP_FreeLinear will later free this buffer
    // through ZV_SYS_MemFree, which matches the allocation below.
    if (pMemInfo->mem_type != DWL_MEM_TYPE_DPB) {
        VLOG_CR("VdGrp=%d, Prohibit ->mem_type:%d != DWL_MEM_TYPE_DPB:%d", static_cast<int>(grp), pMemInfo->mem_type,
                DWL_MEM_TYPE_DPB);
        return k_illegal;
    }
    if (ZV_S32 rc = check_empty(*pMemInfo, static_cast<int>(grp))) return rc;
    if (size == 0) {
        VLOG_CR("failed! alloc size == 0 ");
        return k_illegal;
    }
    char part[32] = {};
    if (ZV_S32 rc = partition(part)) return rc;
    char name[60];
    std::snprintf(name, sizeof(name), "%s:VdecDpbGrp%d", part, static_cast<int>(grp));
    ZV_U64 phys = 0;
    ZV_VOID* virt = nullptr;
    ZV_S32 rc = ZV_SYS_MemAlloc(&phys, &virt, size, 32, reinterpret_cast<const ZV_S8*>(name));
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, ZV_SYS_MemAlloc %s size:%d 0x%x failed. ret:0x%x", static_cast<int>(grp), name, size, size,
                static_cast<unsigned>(rc));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOBUF);
    }
    pMemInfo->virtual_address = virt;
    pMemInfo->bus_address = phys;
    pMemInfo->size = pMemInfo->logical_size = size;
    pMemInfo->BlkId = 0;
    pMemInfo->PoolId = 0xFFFFFFFFu;
    // Counts successful allocations. ZV_VdecSP_FreeLinear has no access to the group object and
    // does not lower the number.
    obj->u32BufNum += 1;
    // Remembers the latest size. The first buffer sets it silently; a later one of another size is
    // accepted too, with a warning.
    if (size != obj->u32BufSize) {
        if (obj->u32BufSize != 0) VLOG_WARN("VdGrp=%d, ->u32BufSize:%d != size:%d", static_cast<int>(grp), obj->u32BufSize, size);
        obj->u32BufSize = size;
    }
    VLOG_INFO("VdGrp=%d, %s size:%d virt:%p phys:0x%llx u32BufNum:%d", static_cast<int>(grp), name, size, virt,
              static_cast<unsigned long long>(phys), obj->u32BufNum);
    return 0;
}

ZV_S32 ZV_Vdec_VBlockRefCntGet(ZV_U32 blk) {
    if (blk == 0) return -1;
    // Starts at -1 so that a failed query which leaves cnt alone gives the same answer as block 0.
    ZV_S32 cnt = -1;
    ZV_S32 rc = ZV_POOL_CheckRefCnt(blk, &cnt);
    if (rc != 0) VLOG_CR("BlockId:%d, ret:0x%x", static_cast<int>(blk), static_cast<unsigned>(rc));
    return cnt;
}

}  // extern "C"
