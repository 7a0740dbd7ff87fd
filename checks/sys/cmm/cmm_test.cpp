// quil_ut_cmm: the card's contiguous memory through libquil_sys: ten blocks with a non-cached (1),
// a cached (2) and no mapping (3); an extra non-cached (4) or cached (5) mapping; lookups by
// virtual and physical address (6); ten threads allocating and mapping until Ctrl+C (7).
#include <cstring>

#include "sys/common/sys_frame.hpp"

namespace {

using sys_check::SAMPLE_THREAD_PARAM_T;

// Case functions return 0 for a pass and -1 for a failure, and main hands them as a table to
// sys_check::run, which calls one by its number. Cases 1 to 6 follow one order: QUIL_SYS_Init,
// allocate, map or query, free, QUIL_SYS_Deinit, with the failure paths undoing what was reached.
// A physical address of 0 stands for "nothing held", and the clean-up code relies on it. Case 7
// passes thread_func to sys_check::run_stress, which owns the threads and reads their results from
// the shared parameter blocks.
constexpr ZV_U32 k_size = 1048576;
constexpr ZV_U32 k_align = 4096;
constexpr int k_blocks = 10;

// The cast changes the pointer type without copying, so the text must live as long as the library
// uses the result.
const ZV_S8* token(const char* s) { return reinterpret_cast<const ZV_S8*>(s); }

// Frees what a failed case still holds, so that the card's CMM is back as it was.
void give_back(const ZV_U64* phys, ZV_VOID* const* virt, int n) {
    // Entries with a zero address are skipped, so a partly filled array can be passed whole. With
    // n = 0 nothing is freed and just the deinitialisation runs. Results are ignored because the
    // case has failed already.
    for (int i = 0; i < n; ++i)
        if (phys[i] != 0) QUIL_SYS_MemFree(phys[i], virt != nullptr ? virt[i] : nullptr);
    QUIL_SYS_Deinit();
}

// Selects the allocation call in ten_blocks and whether a virtual address is requested at all.
enum class mapping { noncached, cached, none };

// Cases 1 to 3: ten blocks allocated, then freed.
int ten_blocks(const char* begin, const char* end, const char* name_fmt, mapping map) {
    ZV_U64 phys[k_blocks];
    ZV_VOID* virt[k_blocks];
    // The zeros are what give_back tests: if block 4 fails to allocate, entries 5 to 9 are still 0
    // and are left alone.
    std::memset(phys, 0, sizeof phys);
    std::memset(virt, 0, sizeof virt);
    std::printf("%s\n", begin);
    QUIL_SYS_Init();
    for (int i = 0; i < k_blocks; ++i) {
        // The longest name made here, "noncache_block_9", takes 16 characters and the terminator,
        // so 17 of the 20 bytes.
        char name[20];
        std::snprintf(name, sizeof name, name_fmt, i);
        ZV_S32 ret = 0;
        // Without a mapping the call gets a null pointer in place of &virt[i], so virt[i] keeps
        // the null from the memset and the free below passes null too.
        if (map == mapping::cached)
            ret = QUIL_SYS_MemAllocCached(&phys[i], &virt[i], k_size, k_align, token(name));
        else
            ret = QUIL_SYS_MemAlloc(&phys[i], map == mapping::none ? nullptr : &virt[i], k_size, k_align, token(name));
        if (ret != 0) {
            std::printf(map == mapping::cached ? "QUIL_SYS_MemAllocCached failed\n" : "QUIL_SYS_MemAlloc failed\n");
            // A failed call may have left something in the entry; clearing it keeps give_back from
            // freeing a block that was not obtained.
            phys[i] = 0;
            give_back(phys, virt, k_blocks);
            return -1;
        }
        if (map == mapping::none)
            std::printf("alloc PhyAddr= 0x%llx\n", static_cast<unsigned long long>(phys[i]));
        else
            std::printf("alloc PhyAddr= 0x%llx,pVirAddr=%p\n", static_cast<unsigned long long>(phys[i]), virt[i]);
    }
    // Freeing starts after the last allocation, so the ten blocks of 1 MiB exist side by side.
    for (int i = 0; i < k_blocks; ++i) {
        if (QUIL_SYS_MemFree(phys[i], map == mapping::none ? nullptr : virt[i]) != 0) {
            std::printf("QUIL_SYS_MemFree failed\n");
            // The block whose free failed is not tried again. For i = 3 the arrays are passed from
            // entry 4 with a count of 6, which covers blocks 4 to 9; for i = 9 the count is 0.
            give_back(phys + i + 1, virt + i + 1, k_blocks - i - 1);
            return -1;
        }
        if (map == mapping::none)
            std::printf("free PhyAddr= 0x%llx\n", static_cast<unsigned long long>(phys[i]));
        else
            std::printf("free PhyAddr= 0x%llx,pVirAddr=%p\n", static_cast<unsigned long long>(phys[i]), virt[i]);
    }
    // give_back deinitialises on the failure paths, so a run reaches QUIL_SYS_Deinit once
    // whichever way it leaves.
    QUIL_SYS_Deinit();
    std::printf("%s\n\n", end);
    return 0;
}

// The device argument is unused in cases 1 to 6, because sys_check::run has already made the
// device current.
int quil_cmm_test_0001(ZV_S32) {
    return ten_blocks("quil_cmm_test_0001 begin", "quil_cmm_test_0001 end success", "noncache_block_%d",
                      mapping::noncached);
}
int quil_cmm_test_0002(ZV_S32) {
    return ten_blocks("quil_cmm_test_0002 begin", "quil_cmm_test_0002 end success", "cache_block_%d", mapping::cached);
}
int quil_cmm_test_0003(ZV_S32) {
    return ten_blocks("quil_cmm_test_0003 begin", "quil_cmm_test_0003 end success", "noncache_block_%d", mapping::none);
}

// Cases 4 and 5: a block with a further mapping of its own.
int extra_mapping(bool cached) {
    // The block itself is allocated non-cached for both cases; `cached` decides just the kind of
    // the second mapping and the texts.
    std::printf(cached ? "quil_cmm_test_0005 begin\n" : "quil_cmm_test_0004 begin\n");
    QUIL_SYS_Init();
    ZV_U64 phys = 0;
    ZV_VOID* virt = nullptr;
    if (QUIL_SYS_MemAlloc(&phys, &virt, k_size, k_align, token("mem_test")) != 0) {
        std::printf("QUIL_SYS_MemAlloc failed\n");
        QUIL_SYS_Deinit();
        return -1;
    }
    std::printf("PhyAddr= 0x%llx,pVirAddr=%p\n", static_cast<unsigned long long>(phys), virt);
    // This gives a second virtual address for the same physical block, while the first mapping in
    // virt stays in place.
    ZV_VOID* virt2 = cached ? QUIL_SYS_MmapCache(phys, k_size) : QUIL_SYS_Mmap(phys, k_size);
    if (virt2 == nullptr) {
        std::printf(cached ? "QUIL_SYS_MmapCache failed\n" : "QUIL_SYS_Mmap failed\n");
        give_back(&phys, &virt, 1);
        return -1;
    }
    std::printf(cached ? "PhyAddr= 0x%llx,new cache pVirAddr2=%p\n" : "PhyAddr= 0x%llx,new pVirAddr2=%p\n",
                static_cast<unsigned long long>(phys), virt2);
    // The extra mapping is removed before the block is freed, so that no mapping made here
    // outlives its memory.
    if (QUIL_SYS_Munmap(virt2, k_size) != 0) {
        std::printf("QUIL_SYS_Munmap failed\n");
        give_back(&phys, &virt, 1);
        return -1;
    }
    // The free takes virt, the address that came with the allocation, and not virt2.
    if (QUIL_SYS_MemFree(phys, virt) != 0) {
        std::printf("QUIL_SYS_MemFree failed\n");
        QUIL_SYS_Deinit();
        return -1;
    }
    QUIL_SYS_Deinit();
    std::printf(cached ? "quil_cmm_test_0005 end success\n" : "quil_cmm_test_0004 end success\n\n");
    return 0;
}

int quil_cmm_test_0004(ZV_S32) { return extra_mapping(false); }
int quil_cmm_test_0005(ZV_S32) { return extra_mapping(true); }

// The lookups of one block of case 6; false after printing the first mismatch.
bool lookups(ZV_U64 phys, ZV_VOID* virt, bool cached) {
    // The type code both lookup directions must report for this kind of block.
    const ZV_S32 want = cached ? 2 : 4;
    // The offsets lie inside the 1 MiB block and off a page boundary: 0x20ff is 8447, two pages of
    // 4096 plus 255. The lookups therefore have to resolve an address in mid-page, not just the
    // start of a block.
    const ZV_U64 virt_off = cached ? 0x22dd : 0x20ff;
    const ZV_U64 phys_off = cached ? 0x2ffd : 0x20ff;
    const char* by_virt_fmt = cached ? "cached pVirAddr:%p --> PhyAddr2:0x%llx ,CacheType:%d\n"
                                     : "non-cached pVirAddr:%p --> PhyAddr2:0x%llx ,CacheType:%d\n";
    const char* wrong_type = cached ? "cached virtaddr,but get a wrong type!\n" : "non-cached virtaddr,but get a wrong type!\n";
    for (ZV_U64 off : {ZV_U64{0}, virt_off}) {
        // Pointer arithmetic needs a sized type, hence the step through char.
        ZV_VOID* at = static_cast<char*>(virt) + off;
        ZV_U64 phys2 = 0;
        ZV_S32 type = 0;
        if (QUIL_SYS_MemGetBlockInfoByVirt(at, &phys2, &type) != 0) {
            std::printf("QUIL_SYS_MemGetBlockInfoByVirt failed\n");
            return false;
        }
        std::printf(by_virt_fmt, at, static_cast<unsigned long long>(phys2), type);
        if (type != want) {
            // the first non-cached lookup has its own text
            std::printf("%s", (!cached && off == 0) ? "non-cache virtaddr,but get a wrong type!\n" : wrong_type);
            return false;
        }
        // The physical address must move by the same offset as the virtual one. With phys =
        // 0x10000000 and off = 0x20ff, phys2 has to be 0x100020ff.
        if (phys2 - off != phys) {
            std::printf("PhyAddr2 got wrong offset!\n");
            return false;
        }
    }
    // The opposite direction, again for the start of the block and one address inside it. The
    // block size is printed but does not affect the verdict.
    for (ZV_U64 off : {ZV_U64{0}, phys_off}) {
        ZV_VOID* virt2 = nullptr;
        ZV_S32 type = 0;
        ZV_U32 size = 0;
        if (QUIL_SYS_MemGetBlockInfoByPhy(phys + off, &type, &virt2, &size) != 0) {
            std::printf("QUIL_SYS_MemGetBlockInfoByPhy failed\n");
            return false;
        }
        std::printf("PhyAddr:0x%llx --> pVirAddr2:%p ,CacheType:%d,BlockSize=%d\n",
                    static_cast<unsigned long long>(phys + off), virt2, type, static_cast<int>(size));
        if (type != want) {
            std::printf("%s", wrong_type);
            return false;
        }
        // Taking the offset off again must lead back to the address the allocation returned, so a
        // different mapping of the same block would count as a mismatch.
        if (static_cast<char*>(virt2) - off != static_cast<char*>(virt)) {
            std::printf("pVirAddr2 got wrong offset!\n");
            return false;
        }
    }
    return true;
}

int lookup_failed(ZV_U64 phys, ZV_VOID* virt) {
    // The return value is -1 on both paths; the closing "end failed" line appears when the free
    // succeeded.
    if (QUIL_SYS_MemFree(phys, virt) != 0) {
        std::printf("QUIL_SYS_MemFree failed\n");
        QUIL_SYS_Deinit();
        return -1;
    }
    QUIL_SYS_Deinit();
    std::printf("quil_cmm_test_0006 end failed\n");
    return -1;
}

int quil_cmm_test_0006(ZV_S32) {
    std::printf("quil_cmm_test_0006 begin\n");
    QUIL_SYS_Init();
    // One initialisation spans both rounds, and the non-cached block is freed before the cached
    // one is allocated. A failed allocation in the second round therefore leaves no block to give
    // back.
    for (const bool cached : {false, true}) {
        ZV_U64 phys = 0;
        ZV_VOID* virt = nullptr;
        const ZV_S32 ret = cached ? QUIL_SYS_MemAllocCached(&phys, &virt, k_size, k_align, token("cached"))
                                  : QUIL_SYS_MemAlloc(&phys, &virt, k_size, k_align, token("non-cached"));
        if (ret != 0) {
            std::printf(cached ? "QUIL_SYS_MemAllocCached failed\n" : "QUIL_SYS_MemAlloc failed\n");
            QUIL_SYS_Deinit();
            return -1;
        }
        std::printf(cached ? "PhyAddr= 0x%llx,cached pVirAddr=%p\n" : "PhyAddr= 0x%llx,non-cached pVirAddr=%p\n",
                    static_cast<unsigned long long>(phys), virt);
        if (!lookups(phys, virt, cached)) return lookup_failed(phys, virt);
        if (QUIL_SYS_MemFree(phys, virt) != 0) {
            std::printf("QUIL_SYS_MemFree failed\n");
            return lookup_failed(phys, virt);
        }
    }
    QUIL_SYS_Deinit();
    std::printf("quil_cmm_test_0006 end success\n");
    return 0;
}

void thread_func(SAMPLE_THREAD_PARAM_T* p) {
    // The context is made before QUIL_SYS_Init and destroyed after QUIL_SYS_Deinit, so it encloses
    // the thread's library use.
    quilrtContext context = nullptr;
    const quilError rc = quilrtCreateContext(&context, p->deviceId.load());
    if (rc != 0) {
        std::printf("quil create cxt err, nRet=0x%x.\n", static_cast<unsigned>(rc));
        // run_stress preset the result to 0, so a thread that leaves early must store -1 or it
        // would count as passed.
        p->s32ThreadResult.store(-1);
        return;
    }
    QUIL_SYS_Init();
    ZV_U64 phys = 0;
    ZV_VOID* virt = nullptr;
    bool ok = true;
    // The stop flag is read between iterations, not within one, so a thread asked to stop finishes
    // its free first and leaves with nothing held.
    while (ok && p->bThreadStart.load() == ZV_TRUE) {
        if (QUIL_SYS_MemAlloc(&phys, &virt, k_size, k_align, token("cmm_test")) != 0) {
            std::printf("QUIL_SYS_MemAlloc failed\n");
            // Zero tells the clean-up after the loop that this iteration obtained no block.
            phys = 0;
            virt = nullptr;
            ok = false;
            break;
        }
        ZV_VOID* virt2 = QUIL_SYS_Mmap(phys, k_size);
        if (virt2 == nullptr) {
            std::printf("QUIL_SYS_Mmap failed\n");
            ok = false;
            break;
        }
        if (QUIL_SYS_Munmap(virt2, k_size) != 0) {
            std::printf("QUIL_SYS_Munmap failed\n");
            ok = false;
            break;
        }
        if (QUIL_SYS_MemFree(phys, virt) != 0) {
            std::printf("QUIL_SYS_MemFree failed\n");
            ok = false;
            break;
        }
        // The block is gone; clearing the address here stops a later failure from freeing it a
        // second time.
        phys = 0;
        virt = nullptr;
        // The pause of 100 ms is slept in steps of 10 ms, so a stop request cuts it short.
        sys_check::nap_while_running(p, 100000);
    }
    if (!ok && phys != 0 && QUIL_SYS_MemFree(phys, virt) != 0) std::printf("QUIL_SYS_MemFree failed\n");
    QUIL_SYS_Deinit();
    quilrtDestroyContext(context);
    // The result is stored after the clean-up, and run_stress reads the final value once it has
    // joined the thread.
    p->s32ThreadResult.store(ok ? 0 : -1);
    if (!ok) std::printf("Error occurred,thread_func exit!\n");
}

int quil_cmm_test_0007(ZV_S32 device) {
    return sys_check::run_stress("quil_cmm_test_0007 begin", "quil_cmm_test_0007 end", device, thread_func);
}

}  // namespace

int main(int argc, char** argv) {
    // The position in this list is the case number: entry 0 answers to case 1.
    const sys_check::program prog{"quil_ut_cmm",
                                  {quil_cmm_test_0001, quil_cmm_test_0002, quil_cmm_test_0003, quil_cmm_test_0004,
                                   quil_cmm_test_0005, quil_cmm_test_0006, quil_cmm_test_0007}};
    return sys_check::run(prog, argc, argv);
}
