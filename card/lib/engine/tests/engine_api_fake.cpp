// A stand-in NPU user library and NPU device for the API's in-process tests: the device copies
// each NPU node's input j to its output j and counts its runs; the library answers the queries
// from the fake's state.
#include "engine_api_fake.hpp"

#include <cstring>
#include <mutex>

#include "npu/npu_backend.h"

namespace zv::engine_api_test {

fake_npu& fake() {
    static fake_npu f;
    return f;
}

}  // namespace zv::engine_api_test

using zv::engine_api_test::fake;

extern "C" {
int32_t ZV_NPU_Init_with_attr(const npu_hal_attr_t* attr) {
    auto& f = fake();
    f.calls.push_back("init " + std::to_string(attr->hard_mode));
    if (f.init_status) return f.init_status;
    f.mode = attr->hard_mode;
    f.inits++;
    return 0;
}
int32_t ZV_NPU_Deinit(void) {
    fake().calls.push_back("deinit");
    if (fake().inits > 0) fake().inits--;
    return 0;
}
int32_t ZV_NPU_Get_attr(npu_hal_attr_t* attr) {
    attr->hard_mode = fake().mode;
    return 0;
}
int32_t ZV_NPU_Hard_reset(void) { return 0; }
int32_t ZV_NPU_Destroy_handle(uint32_t handle) {
    fake().live.erase(handle);
    fake().calls.push_back("destroy " + std::to_string(handle));
    return 0;
}
int32_t ZV_NPU_Reserve_kernel_handle(uint32_t handle) {
    fake().calls.push_back("reserve " + std::to_string(handle));
    return 0;
}
int32_t ZV_NPU_Get_model_type(uint32_t handle, uint32_t* type) {
    *type = fake().handle_type.count(handle) ? fake().handle_type[handle] : 0;
    return 0;
}
int32_t ZV_NPU_Get_dot_qev_type(const void*, uint32_t, uint32_t* type) {
    *type = fake().blob_type;
    return 0;
}
int32_t ZV_NPU_Get_model_cmm_info(uint32_t handle, void* out) {
    uint32_t sizes[3] = {1000 + handle, 100, 10};
    std::memcpy(out, sizes, sizeof(sizes));
    return 0;
}
int32_t ZV_NPU_Set_affinity(uint32_t handle, uint32_t mask) {
    fake().affinity[handle] = mask;
    fake().calls.push_back("affinity " + std::to_string(handle) + " " + std::to_string(mask));
    return 0;
}
int32_t ZV_NPU_Get_affinity(uint32_t handle, uint32_t* mask) {
    *mask = fake().affinity[handle];
    return 0;
}
int32_t ZV_NPU_Get_ocm_info(uint32_t vnpu, uint64_t* base, uint32_t* size) {
    fake().calls.push_back("ocm " + std::to_string(vnpu));
    *base = 0x100000 * (vnpu + 1);
    *size = 0x1000;
    return 0;
}
int32_t ZV_NPU_Get_sync_info(uint32_t vnpu, uint32_t* a, uint32_t* b) {
    *a = 10 + vnpu;
    *b = 20 + vnpu;
    return 0;
}
}

namespace {

int warp_alloc(void*, exec_graph*, void** vir, uint64_t* phys, uint32_t size) {
    *vir = engine_calloc(1, size);
    *phys = 0;
    return *vir ? 0 : -1;
}
int warp_noop(void*, exec_graph*, void*, uint64_t, uint32_t) { return 0; }
int warp_free(void*, exec_graph*, void* vir, uint64_t) {
    engine_free(vir);
    return 0;
}
int noop() { return 0; }
const memory_warp k_warp = {warp_alloc, warp_alloc, warp_noop, warp_noop, warp_free, noop, noop};
engine_device g_itp = {"ITP", nullptr, &k_warp};

int itp_init(engine_node* n, void* set) {
    auto* rec = static_cast<npu_node_record*>(engine_calloc(1, sizeof(npu_node_record)));
    if (!rec) return -1;
    n->graph->node_private[n->id] = rec;
    auto* p = static_cast<const kestrum_params*>(n->params);
    uint32_t count = p && p->batch_count ? p->batch_count : 1;
    rec->handle_count = count;
    rec->handle_attr.affinity = *static_cast<uint32_t*>(set);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = fake().next_handle++;
        rec->handles[i] = {id, p && p->batch_count ? p->entries[i].batch : 1u};
        fake().live.insert(id);
        fake().affinity[id] = rec->handle_attr.affinity;
    }
    return 0;
}
int itp_pre_run(exec_node* n) {
    n->priv = engine_calloc(1, sizeof(itp_info));
    return n->priv ? 0 : -1;
}
int itp_run(exec_node* n) {
    auto* info = static_cast<itp_info*>(n->priv);
    {
        static std::mutex m;
        std::lock_guard<std::mutex> lock(m);
        fake().runs.push_back({n->node->name, info->run_batch, info->parallel, n->graph->run_batch});
    }
    if (fake().fail_runs) return -1;
    uint32_t items = info->run_batch ? info->run_batch : 1;
    for (uint32_t j = 0; j < n->output_count; ++j) {
        exec_tensor* in = exec_node_input(n, j);
        exec_tensor* out = exec_node_output(n, j);
        if (!in || !out || !in->vir || !out->vir) continue;
        uint64_t a = tensor_byte_size(in->tensor), b = tensor_byte_size(out->tensor);
        std::memcpy(out->vir, in->vir, (a < b ? a : b) * items);
    }
    return 0;
}
int itp_post_run(exec_node* n) {
    engine_free(n->priv);
    n->priv = nullptr;
    return 0;
}
int itp_release(engine_node* n) {
    auto* rec = npu_record_of(n);
    if (!rec) return 0;
    for (uint32_t i = 0; i < rec->handle_count; ++i) ZV_NPU_Destroy_handle(rec->handles[i].id);
    engine_free(rec);
    n->graph->node_private[n->id] = nullptr;
    return 0;
}

}  // namespace

int register_kestrum_device() {
    if (fake().device_status) return fake().device_status;
    static const op_method m = {ENGINE_OP_KESTRUM, 0, &g_itp, itp_init, itp_pre_run, itp_run, nullptr, itp_post_run, itp_release};
    int rc = register_device(&g_itp);
    return rc ? rc : register_op_method(ENGINE_OP_KESTRUM, "Kestrum", &m);
}

npu_node_record* npu_record_of(const engine_node* n) {
    if (!n || !n->graph || !n->graph->node_private || n->op_type != ENGINE_OP_KESTRUM) return nullptr;
    return static_cast<npu_node_record*>(n->graph->node_private[n->id]);
}

int unregister_kestrum_device() {
    unregister_op_method(ENGINE_OP_KESTRUM, 0);
    return unregister_device("ITP");
}
