/*
 * Provides the engine's CPU backend: one static device record with its memory functions, plus the
 * helpers its operators share. Registration adds the device first and then walks a table of
 * operator functions; unregistering takes the methods out before the device. During a run an
 * operator resolves its tensors with cpu_operand_get, invalidates inputs before reading them and
 * flushes outputs after writing. A mapping made on the way is stored in the exec tensor, which is
 * how later runs share it.
 */
#include "cpu/cpu_device.h"

#include <cstring>

#include "zv_sys_api.h"

namespace {

constexpr const char* k_cpu = "[Engine][Backend][CPU]\t";

// Memory comes from the heap and has no physical address. The zero stored in phys makes the two
// cache functions below skip such buffers.
int cpu_alloc(void*, exec_graph*, void** vir, uint64_t* phys, uint32_t size) {
    if (!vir || !phys) return -1;
    *phys = 0;
    *vir = ZV_OS_MEM_Malloc(ENGINE_MODULE_ID, size);
    return *vir ? 0 : -1;
}

// Without both addresses there is nothing to maintain, which counts as success. Note that the
// system call takes the physical address first.
int cpu_invalidate_range(void*, exec_graph*, void* vir, uint64_t phys, uint32_t size) {
    if (!vir || !phys) return 0;
    return ZV_SYS_MinvalidateCache(phys, vir, size);
}

int cpu_flush_range(void*, exec_graph*, void* vir, uint64_t phys, uint32_t size) {
    if (!vir || !phys) return 0;
    return ZV_SYS_MflushCache(phys, vir, size);
}

int cpu_free(void*, exec_graph*, void* vir, uint64_t) {
    if (vir) ZV_OS_MEM_Free(ENGINE_MODULE_ID, vir);
    return 0;
}

int nothing() { return 0; }
int device_nothing_init(engine_device*, engine_vector*) { return 0; }
int device_nothing_release(engine_device*) { return 0; }

// The initialiser is positional, so the entries must keep the order of the fields in memory_warp;
// cpu_alloc fills the first two.
const memory_warp k_cpu_warp = {cpu_alloc, cpu_alloc, cpu_invalidate_range, cpu_flush_range, cpu_free, nothing, nothing};
const engine_device_ops k_cpu_ops = {device_nothing_init, device_nothing_release};
engine_device g_cpu_device = {"CPU", &k_cpu_ops, &k_cpu_warp};

// The name is used only in the failure log.
struct registration {
    int (*fn)();
    const char* name;
};
// An operator added here also needs its counterpart in the table below, or it stays registered
// when the device goes.
constexpr registration k_registrations[] = {
    {register_bevpoolv2_method, "register_bevpoolv2_method()"},
    {register_proposal_method, "register_proposal_method()"},
    {register_roi_align_method, "register_roi_align_method()"},
    {register_spatial_transform_method, "register_spatial_transform_method()"},
};
constexpr registration k_unregistrations[] = {
    {unregister_bevpoolv2_method, "unregister_bevpoolv2_method()"},
    {unregister_proposal_method, "unregister_proposal_method()"},
    {unregister_roi_align_method, "unregister_roi_align_method()"},
    {unregister_spatial_transform_method, "unregister_spatial_transform_method()"},
};

}  // namespace

engine_device* cpu_device() { return &g_cpu_device; }

int register_cpu_device() {
    // Methods point at this device, so it is registered before them and a failure here ends the
    // function.
    int rc = register_device(&g_cpu_device);
    if (rc != 0) {
        ENGINE_LOG(2, "%sRegister device %s failed.\n", k_cpu, "CPU");
        return rc;
    }
    // A failing operator is logged and the loop goes on, so the others still get registered.
    for (const auto& r : k_registrations) {
        rc = r.fn();
        if (rc != 0) ENGINE_LOG(3, "[FATAL] Call %s failed(%d).\n", r.name, rc);
    }
    if (rc != 0) ENGINE_LOG(2, "%sRegister methods for device %s failed.\n", k_cpu, "CPU");
    return rc;
}

int unregister_cpu_device() {
    int rc = 0;
    for (const auto& r : k_unregistrations) {
        rc = r.fn();
        if (rc != 0) ENGINE_LOG(3, "[FATAL] Call %s failed(%d).\n", r.name, rc);
    }
    if (rc != 0) {
        ENGINE_LOG(2, "%sUnregister methods for device %s failed.\n", k_cpu, "CPU");
        return rc;
    }
    rc = unregister_device("CPU");
    if (rc != 0) ENGINE_LOG(2, "%sUnregister device %s failed.\n", k_cpu, "CPU");
    return rc;
}

namespace {
int nothing_node(exec_node*) { return 0; }
int nothing_graph_node(engine_node*, void*) { return 0; }
int nothing_release(engine_node*) { return 0; }
}  // namespace

op_method cpu_method(uint8_t op_type, int (*pre_run)(exec_node*), int (*run)(exec_node*), int (*post_run)(exec_node*)) {
    return op_method{op_type,      0, &g_cpu_device, nothing_graph_node, pre_run ? pre_run : nothing_node,
                     run ? run : nothing_node, nothing_node, post_run ? post_run : nothing_node, nothing_release};
}

int register_cpu_method(op_method method, const char* name) {
    // Version and device are set here whatever the caller filled in. unregister_cpu_method passes
    // the same version 0, so the two must change together.
    method.op_version = 0;
    method.device = &g_cpu_device;
    int rc = register_op_method(method.op_type, name, &method);
    if (rc != 0) ENGINE_LOG(2, "%sRegister method %d for device %s failed.\n", k_cpu, method.op_type, "CPU");
    return rc;
}

int unregister_cpu_method(int32_t op_type) {
    int rc = unregister_op_method(op_type, 0);
    if (rc != 0) ENGINE_LOG(2, "%sUnregister method %d for device %s failed.\n", k_cpu, op_type, "CPU");
    return rc;
}

bool cpu_operand_get(exec_node* n, bool input, uint32_t index, cpu_operand* out, const char* op) {
    exec_tensor* et = input ? exec_node_input(n, index) : exec_node_output(n, index);
    if (!et || !et->tensor) {
        ENGINE_LOG(2, "%s%s: %s %u is missing.\n", k_cpu, op, input ? "input" : "output", index);
        return false;
    }
    uint64_t bytes = tensor_byte_size(et->tensor);
    if (!et->vir && et->phys) {
        // Bound by physical address only: mapped once, the mapping kept for later runs.
        if (bytes > 0 && bytes <= UINT32_MAX) et->vir = ZV_SYS_MmapCache(et->phys, static_cast<uint32_t>(bytes));
    }
    if (!et->vir) {
        ENGINE_LOG(2, "%s%s: %s %u {name: %s} has no memory.\n", k_cpu, op, input ? "input" : "output", index,
                   et->tensor->name ? et->tensor->name : "");
        return false;
    }
    *out = cpu_operand{et, et->tensor, et->vir, bytes, tensor_element_count(et->tensor)};
    return true;
}

void cpu_invalidate(exec_node* n, const cpu_operand& o) {
    // Buffers without a physical address, or too large for the 32-bit size, are skipped silently,
    // and the result of the cache call is not reported.
    if (o.et && o.et->phys && o.bytes <= UINT32_MAX)
        k_cpu_warp.invalidate(nullptr, n->graph, o.data, o.et->phys, static_cast<uint32_t>(o.bytes));
}

void cpu_flush(exec_node* n, const cpu_operand& o) {
    if (o.et && o.et->phys && o.bytes <= UINT32_MAX)
        k_cpu_warp.flush(nullptr, n->graph, o.data, o.et->phys, static_cast<uint32_t>(o.bytes));
}

// Passing ok through lets callers chain checks with ||, where the first failure logs its own
// message and stops the rest.
bool cpu_check(bool ok, const char* op, const char* what) {
    if (!ok) ENGINE_LOG(2, "%s%s: %s.\n", k_cpu, op, what);
    return ok;
}

// The 0 for a missing dimension fails the callers' "greater than 0" tests, so they need no
// separate test of the dimension count.
int64_t cpu_dim(const cpu_operand& o, uint32_t i) {
    return o.t && i < o.t->dim_count ? o.t->dims[i] : 0;
}

uint32_t cpu_bits(const cpu_operand& o) { return o.t ? engine_dtype_bits(o.t->dtype) : 0; }
