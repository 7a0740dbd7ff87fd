// What the API and the runtime layer use of the NPU backend and the NPU user library: the
// backend's registration, its per-node record and per-context record, and the ZV_NPU_* calls.
#pragma once

#include <cstdint>

#include "engine_exec.h"
#include "npu_ioctl.h"

extern "C" {
typedef struct {
    uint32_t affinity;
    uint64_t* share_list;
    uint32_t share_count;
    void* weight_buffer;
    const char* name;
} ZV_NPU_HANDLE_ATTR_T;

typedef struct {
    uint32_t wbt_index;
    uint32_t timed;
    int32_t timeout_ms;
} ZV_NPU_RUN_ATTR_T;

int32_t ZV_NPU_Init_with_attr(const npu_hal_attr_t* attr);
int32_t ZV_NPU_Deinit(void);
int32_t ZV_NPU_Get_attr(npu_hal_attr_t* attr);
int32_t ZV_NPU_Hard_reset(void);
int32_t ZV_NPU_Destroy_handle(uint32_t handle);
int32_t ZV_NPU_Reserve_kernel_handle(uint32_t handle);
int32_t ZV_NPU_Get_model_type(uint32_t handle, uint32_t* type);
int32_t ZV_NPU_Get_dot_qev_type(const void* blob, uint32_t size, uint32_t* type);
int32_t ZV_NPU_Get_model_cmm_info(uint32_t handle, void* out);
int32_t ZV_NPU_Set_affinity(uint32_t handle, uint32_t mask);
int32_t ZV_NPU_Get_affinity(uint32_t handle, uint32_t* mask);
int32_t ZV_NPU_Get_ocm_info(uint32_t vnpu, uint64_t* base, uint32_t* size);
int32_t ZV_NPU_Get_sync_info(uint32_t vnpu, uint32_t* a, uint32_t* b);
}

int register_kestrum_device();
int unregister_kestrum_device();

struct npu_handle_pair {
    uint32_t id;
    uint32_t batch;
};

struct npu_node_record {
    uint32_t handle_count;
    uint64_t shared_phys;
    void* shared_vir;
    uint32_t shared_size;
    ZV_NPU_HANDLE_ATTR_T attr;
    ZV_NPU_RUN_ATTR_T run_attr;
    npu_handle_pair handles[8];
};

struct itp_batch_run {
    uint32_t handle;
    uint32_t batch;
    uint32_t runs;
    ZV_NPU_SDK_IO_T io;
};

struct itp_info {
    npu_node_record* record;
    itp_batch_run runs[8];
    uint32_t run_batch;
    uint32_t parallel;
};

// How the method init of an NPU node receives the handle's NPU set.
inline void* npu_set_arg(uint32_t* set) { return set; }

// The NPU record of graph node `n` (null when it has none).
inline npu_node_record* npu_record_of(const engine_node* n) {
    if (!n || !n->graph || !n->graph->node_private || n->op_type != ENGINE_OP_KESTRUM) return nullptr;
    return static_cast<npu_node_record*>(n->graph->node_private[n->id]);
}

// Run settings of an NPU exec node for the next run.
inline void npu_exec_set_run(exec_node* n, uint32_t batch, uint32_t parallel) {
    auto* info = static_cast<itp_info*>(n->priv);
    if (!info) return;
    info->run_batch = batch;
    info->parallel = parallel;
}
