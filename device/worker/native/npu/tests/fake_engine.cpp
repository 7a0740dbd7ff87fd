/*
 * Implements the engine and card memory calls over one process-wide state and a 1 MiB byte array
 * that plays card memory. Engine calls log their name and mostly answer the state's preset status;
 * runs also copy their IO arguments for a test to compare later. Runs and image reads can be
 * parked on a condition variable while a test acts from another thread. Block lookups and maps are
 * not logged, so an empty call log means that no engine call was made. The state outlives a test,
 * hence reset.
 */
#include "fake_engine.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <map>

#include "zv_sys_api.h"

namespace fake_engine {

namespace {

// The address of a record serves as the handle value, so handles that are live together differ and
// are never 0.
struct handle_rec {
    int contexts = 0;
};
std::map<void*, std::unique_ptr<handle_rec>> live_handles;  // owned; under get().mtx
std::vector<uint8_t> card_bytes(1 << 20);
constexpr uint64_t card_base = 0x40000000;

ZV_S32 record(const char* name) {
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.calls.push_back(name);
    return s.status;
}

// Copies the stride values, not the pointer: the array belongs to the caller and is reused by its
// next run. A null stride array is noted apart from an empty list.
void copy_side(std::vector<buffer_copy>& to, const ZV_ENGINE_IO_BUFFER_T* b, ZV_U32 n) {
    to.clear();
    for (ZV_U32 i = 0; i < n; ++i) {
        buffer_copy c{b[i].phyAddr, reinterpret_cast<uint64_t>(b[i].pVirAddr), b[i].nSize, {}, b[i].pStride != nullptr};
        for (ZV_U8 j = 0; j < b[i].nStrideSize && b[i].pStride; ++j)
            c.strides.push_back(b[i].pStride[j]);
        to.push_back(c);
    }
}

ZV_S32 run(const char* name, ZV_ENGINE_IO_T* io) {
    auto& s = get();
    std::unique_lock<std::mutex> lock(s.mtx);
    s.calls.push_back(name);
    ++s.running;
    // Wakes a test that waits for `running` to reach 1; the wait below then gives the mutex back,
    // so that test can inspect the state and clear `hold_runs`.
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return !s.hold_runs; });
    --s.running;
    s.batch = io->nBatchSize;
    s.parallel = io->nParallelRun;
    copy_side(s.inputs, io->pInputs, io->nInputSize);
    copy_side(s.outputs, io->pOutputs, io->nOutputSize);
    s.cv.notify_all();
    return s.status;
}

// A call that reads a model image: it waits while `hold_reads` is set.
void read_image() {
    auto& s = get();
    std::unique_lock<std::mutex> lock(s.mtx);
    ++s.reading;
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return !s.hold_reads; });
    --s.reading;
}

// The result points into the state's meta vectors, so a test must not resize them while a caller
// still reads it.
ZV_ENGINE_IO_INFO_T info_of(state& s) {
    ZV_ENGINE_IO_INFO_T info{};
    info.pInputs = s.in_metas.data();
    info.nInputSize = static_cast<ZV_U32>(s.in_metas.size());
    info.pOutputs = s.out_metas.data();
    info.nOutputSize = static_cast<ZV_U32>(s.out_metas.size());
    info.nMaxBatchSize = 4;
    return info;
}
// Static because callers get a pointer to it that has to stay valid after the call returns.
ZV_ENGINE_IO_INFO_T g_info;

}  // namespace

state& get() {
    static state s;
    return s;
}

void reset() {
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.calls.clear();
    s.status = 0;
    s.version = "2.11.0a";
    s.tools = "1.8.2";
    s.handle_name.clear();
    s.npu_set = 0;
    s.inputs.clear();
    s.outputs.clear();
    s.groups = 1;
    s.in_metas.clear();
    s.out_metas.clear();
    s.blocks = {{card_base, 1 << 20}};
    s.live_maps = 0;
    s.hold_runs = s.hold_reads = false;
    // Frees the records only: a worker still knows its handles afterwards. Such a handle must not
    // be given to the context creating calls, which write to its record.
    live_handles.clear();
}

// The byte at `phy - card_base`: 0x40000100 is element 0x100. There is no range check, so `phy`
// must lie in the 1 MiB from `card_base` on.
uint8_t* card_at(uint64_t phy) { return card_bytes.data() + (phy - card_base); }

bool called(const std::string& name) {
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    return std::find(s.calls.begin(), s.calls.end(), name) != s.calls.end();
}

}  // namespace fake_engine

using namespace fake_engine;

extern "C" {

ZV_S32 ZV_ENGINE_Init(ZV_ENGINE_NPU_ATTR_T*) { return record("Init"); }
ZV_S32 ZV_ENGINE_Deinit(ZV_VOID) { return record("Deinit"); }
const ZV_CHAR* ZV_ENGINE_GetVersion(ZV_VOID) {
    record("GetVersion");
    return get().version;
}
ZV_S32 ZV_ENGINE_NPUReset(ZV_VOID) { return record("NPUReset"); }
ZV_S32 ZV_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T* a) {
    const ZV_S32 st = record("GetVNPUAttr");
    // Written on success only, so after a failure the test sees what the worker itself put into
    // the output.
    if (st == 0)
        a->eHardMode = ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE;
    return st;
}
ZV_S32 ZV_ENGINE_CreateHandle(ZV_ENGINE_HANDLE* h, const ZV_VOID* m, ZV_U32 n) {
    return ZV_ENGINE_CreateHandleV2(h, m, n, nullptr);
}
ZV_S32 ZV_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE* h, const ZV_VOID*, ZV_U32, ZV_ENGINE_HANDLE_EXTRA_T* extra) {
    const ZV_S32 st = record("CreateHandle");
    read_image();
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.handle_name = extra && extra->pName ? reinterpret_cast<const char*>(extra->pName) : "";
    s.npu_set = extra ? extra->nNpuSet : 0;
    if (st == 0) {
        auto rec = std::make_unique<handle_rec>();
        *h = reinterpret_cast<ZV_ENGINE_HANDLE>(rec.get());
        // The key is read before the record moves: std::move is only a cast, and the move happens
        // inside emplace.
        live_handles.emplace(rec.get(), std::move(rec));
    }
    return st;
}
ZV_S32 ZV_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE h) {
    // Logged before the lock is taken here, since record locks the same non-recursive mutex.
    const ZV_S32 st = record("DestroyHandle");
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.running)
        return -7;  // a destroy overlapping a run: the registry must prevent it
    if (st == 0)
        live_handles.erase(h);
    return st;
}
ZV_S32 ZV_ENGINE_CloneHandle(ZV_ENGINE_HANDLE, ZV_U32*) { return record("CloneHandle"); }
ZV_S32 ZV_ENGINE_DestroyKernelHandle(ZV_U32) { return record("DestroyKernelHandle"); }
ZV_S32 ZV_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE, ZV_ENGINE_IO_INFO_T** info) {
    const ZV_S32 st = record("GetIOInfo");
    if (st == 0) {
        g_info = info_of(get());
        *info = &g_info;
    }
    return st;
}
ZV_S32 ZV_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE, ZV_U32* count) {
    const ZV_S32 st = record("GetGroupIOInfoCount");
    *count = get().groups;
    return st;
}
ZV_S32 ZV_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE, ZV_U32 group, ZV_ENGINE_IO_INFO_T** info) {
    const ZV_S32 st = record("GetGroupIOInfo");
    if (st != 0)
        return st;
    if (group >= get().groups)
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    g_info = info_of(get());
    *info = &g_info;
    return 0;
}
ZV_S32 ZV_ENGINE_CreateContext(ZV_ENGINE_HANDLE h) {
    const ZV_S32 st = record("CreateContext");
    if (st == 0)
        ++reinterpret_cast<handle_rec*>(h)->contexts;
    return st;
}
ZV_S32 ZV_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE h, ZV_ENGINE_CONTEXT_T* c) {
    const ZV_S32 st = record("CreateContextV2");
    // The first context of a handle is handle + 0x101, the second handle + 0x102: nonzero, and
    // distinct within the handle.
    if (st == 0)
        *c = reinterpret_cast<ZV_ENGINE_CONTEXT_T>(reinterpret_cast<uintptr_t>(h) + 0x100 +
                                                   static_cast<uintptr_t>(++reinterpret_cast<handle_rec*>(h)->contexts));
    return st;
}
ZV_S32 ZV_ENGINE_RunSync(ZV_ENGINE_HANDLE, ZV_ENGINE_IO_T* io) { return run("RunSync", io); }
ZV_S32 ZV_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T, ZV_ENGINE_IO_T* io) { return run("RunSyncV2", io); }
ZV_S32 ZV_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE, ZV_ENGINE_CONTEXT_T, ZV_U32, ZV_ENGINE_IO_T* io) {
    return run("RunGroupIOSync", io);
}
ZV_S32 ZV_ENGINE_GetModelType(const ZV_VOID*, ZV_U32, ZV_ENGINE_MODEL_TYPE_T* t) {
    const ZV_S32 st = record("GetModelType");
    read_image();
    *t = ZV_ENGINE_MODEL_TYPE1;
    return st;
}
ZV_S32 ZV_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE, ZV_ENGINE_MODEL_TYPE_T* t) {
    const ZV_S32 st = record("GetHandleModelType");
    *t = ZV_ENGINE_MODEL_TYPE2;
    return st;
}
ZV_S32 ZV_ENGINE_SetAffinity(ZV_ENGINE_HANDLE, ZV_ENGINE_NPU_SET_T set) {
    const ZV_S32 st = record("SetAffinity");
    get().affinity = set;
    return st;
}
ZV_S32 ZV_ENGINE_GetAffinity(ZV_ENGINE_HANDLE, ZV_ENGINE_NPU_SET_T* set) {
    const ZV_S32 st = record("GetAffinity");
    *set = get().affinity;
    return st;
}
ZV_S32 ZV_ENGINE_GetVNPUInfo(ZV_ENGINE_HANDLE, ZV_ENGINE_VNPU_INFO_T*) { return record("GetVNPUInfo"); }
ZV_S32 ZV_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE, ZV_ENGINE_CMM_INFO* info) {
    const ZV_S32 st = record("GetCMMUsage");
    info->nCMMSize = 0x12345;
    return st;
}
const ZV_CHAR* ZV_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE) {
    record("GetModelToolsVersion");
    return get().tools;
}
ZV_S32 ZV_ENGINE_GetExtraData(ZV_ENGINE_HANDLE, const ZV_CHAR*, ZV_VOID**, ZV_S32*) { return record("GetExtraData"); }

ZV_S32 ZV_SYS_MemGetBlockInfoByPhy(ZV_U64 phy, ZV_S32* type, ZV_VOID** vir, ZV_U32* left) {
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    for (auto& b : s.blocks) {
        // `left` counts from `phy` to the block's end: 0x40000100 in the 1 MiB block at 0x40000000
        // leaves 0xFFF00 bytes.
        if (phy >= b.first && phy < b.first + b.second) {
            *type = 4;
            *vir = nullptr;
            *left = static_cast<ZV_U32>(b.first + b.second - phy);
            return 0;
        }
    }
    return static_cast<ZV_S32>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
}
ZV_VOID* ZV_SYS_Mmap(ZV_U64 phy, ZV_U32 size) {
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    // Bounded by the byte array, not by `blocks`: a range outside every listed block can still
    // map, so a refusal of it has to come from the caller's block check.
    if (phy < card_base || phy + size > card_base + card_bytes.size())
        return nullptr;
    ++s.live_maps;
    return card_bytes.data() + (phy - card_base);
}
// What this process holds: the allocated blocks (no card pools here).
ZV_S32 ZV_SYS_MemCheckHeld(ZV_U64 phy, ZV_U64 size) {
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    for (auto& b : s.blocks) {
        // Compares offsets instead of adding `phy + size`, which could wrap. In a block of 0x1000
        // bytes, offset 0xE00 leaves 0x200: a size of 0x200 passes, 0x201 does not.
        if (phy >= b.first && phy - b.first < b.second && size <= b.second - (phy - b.first))
            return 0;
    }
    return static_cast<ZV_S32>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
}
// No card pools here: every range is outside them.
ZV_BLK ZV_POOL_PhysAddr2Handle(ZV_U64) { return 0; }
ZV_BLK ZV_POOL_BlockOfPhysAddr(ZV_U64, ZV_U64*, ZV_U64*) { return 0; }
ZV_U64 ZV_POOL_Handle2PhysAddr(ZV_BLK) { return 0; }
ZV_U64 ZV_POOL_Handle2BlkSize(ZV_BLK) { return 0; }
ZV_S32 ZV_SYS_Munmap(ZV_VOID*, ZV_U32) {
    auto& s = get();
    std::lock_guard<std::mutex> lock(s.mtx);
    // Paired with the increment in the map call, so 0 after a request means that its mappings were
    // all given back.
    --s.live_maps;
    return 0;
}

}  // extern "C"
