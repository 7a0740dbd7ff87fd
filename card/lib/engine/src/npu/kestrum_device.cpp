// The "ITP" device: its memory warp (contiguous card memory named after the graph) and the
// registration of the Kestrum method.
#include <cstdio>
#include <cstring>

#include "npu/kestrum_internal.h"
#include "npu/npu_backend.h"
#include "zv_sys_api.h"

namespace {

constexpr uint32_t k_align = 128;
constexpr uint32_t k_name_size = 128;

int warp_alloc(void*, exec_graph* eg, void** vir, uint64_t* phys, uint32_t size) {
    return kestrum_mem_alloc(eg ? eg->graph : nullptr, vir, phys, size);
}

// Cached blocks all carry the fixed name "engine"; only warp_alloc names memory after its graph.
int warp_alloc_cached(void*, exec_graph*, void** vir, uint64_t* phys, uint32_t size) {
    return ZV_SYS_MemAllocCached(phys, vir, size, k_align, reinterpret_cast<const ZV_S8*>("engine"));
}

// The warp passes the virtual address first while the system call takes the physical one first, so
// each wrapper around a system call swaps the two.
int warp_invalidate(void*, exec_graph*, void* vir, uint64_t phys, uint32_t size) {
    return ZV_SYS_MinvalidateCache(phys, vir, size);
}

int warp_flush(void*, exec_graph*, void* vir, uint64_t phys, uint32_t size) {
    return ZV_SYS_MflushCache(phys, vir, size);
}

int warp_free(void*, exec_graph*, void* vir, uint64_t phys) { return ZV_SYS_MemFree(phys, vir); }

int nothing() { return 0; }
int device_init(engine_device*, engine_vector*) { return 0; }
int device_release(engine_device*) { return 0; }
int uncalled(exec_node*) { return 0; }

const memory_warp k_warp = {warp_alloc, warp_alloc_cached, warp_invalidate, warp_flush, warp_free, nothing, nothing};
const engine_device_ops k_ops = {device_init, device_release};
engine_device g_device = {"ITP", &k_ops, &k_warp};

}  // namespace

engine_device* kestrum_device() { return &g_device; }

// A null name gives "engine", "pid12" gives "npu_e_pid12" and "face" stays "face". The result is
// cut to fit size and is still terminated.
void kestrum_mem_name(const char* graph_name, char* out, uint32_t size) {
    if (!out || size == 0) return;
    std::memset(out, 0, size);
    if (!graph_name) std::snprintf(out, size, "%s", "engine");
    else if (std::strncmp(graph_name, "pid", 3) == 0) std::snprintf(out, size, "%s_%s", "npu_e", graph_name);
    else std::snprintf(out, size, "%s", graph_name);
}

int kestrum_mem_alloc(const engine_graph* g, void** vir, uint64_t* phys, uint32_t size) {
    char name[k_name_size];
    kestrum_mem_name(g ? g->name : nullptr, name, sizeof(name));
    return ZV_SYS_MemAlloc(phys, vir, size, k_align, reinterpret_cast<const ZV_S8*>(name));
}

int kestrum_mem_free(void* vir, uint64_t phys) { return ZV_SYS_MemFree(phys, vir); }

int register_kestrum_device() {
    // The device goes first because the method below carries a pointer to it; if this fails, the
    // method is not registered.
    int rc = register_device(&g_device);
    if (rc != 0) {
        ENGINE_LOG(2, "%sRegister device %s failed.\n", k_itp, "ITP");
        return rc;
    }
    const op_method method = {ENGINE_OP_KESTRUM, 0,        &g_device,       kestrum_init, kestrum_pre_run,
                              kestrum_run,       uncalled, kestrum_post_run, kestrum_release};
    rc = register_op_method(ENGINE_OP_KESTRUM, "Kestrum", &method);
    if (rc != 0) ENGINE_LOG(2, "%sRegister method %d for device %s failed.\n", k_itp, ENGINE_OP_KESTRUM, "ITP");
    return rc;
}

// Undoes the registration in reverse order. Both steps run even if the first fails, and the
// earlier failure is the one returned: -1 followed by 5 gives -1.
int unregister_kestrum_device() {
    int rc = unregister_op_method(ENGINE_OP_KESTRUM, 0);
    if (rc != 0) ENGINE_LOG(2, "%sUnregister method %d for device %s failed.\n", k_itp, ENGINE_OP_KESTRUM, "ITP");
    int drc = unregister_device("ITP");
    if (drc != 0) ENGINE_LOG(2, "%sUnregister device %s failed.\n", k_itp, "ITP");
    return rc != 0 ? rc : drc;
}

// Accepts a named 4-byte entry of direction 0 that ends in "_offset". The length is tested before
// the suffix pointer is formed, so the pointer cannot land ahead of the string: "data_offset" has
// 11 characters and is compared from index 4.
bool kestrum_is_offset_input(const ZV_NPU_IO_INFO_T& info) {
    if (!info.name || info.direction != 0 || info.size != 4) return false;
    size_t len = std::strlen(info.name);
    return len > 8 && std::strcmp(info.name + len - 7, "_offset") == 0;
}
