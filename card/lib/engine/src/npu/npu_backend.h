// The NPU backend: the "ITP" device and the method of Kestrum (NPU subgraph) nodes over the NPU
// user library. One NPU handle per compiled batch size of a node; card memory for the node's IO
// bound per context; runs split the batch over the handles, one after another or as parallel
// tasks over the virtual NPUs.
#pragma once

#include <cstdint>

#include "engine_exec.h"
#include "npu_ioctl.h"
#include "zv_npu_api.h"

struct npu_handle_pair {
    uint32_t id;
    uint32_t batch;
};

// One per Kestrum graph node, in the graph's node private records.
struct npu_node_record {
    uint32_t handle_count;
    uint64_t shared_phys;
    void* shared_vir;  // set only when this node owns the shared parameters' memory
    uint32_t shared_size;
    ZV_NPU_HANDLE_ATTR_T handle_attr;
    ZV_NPU_RUN_ATTR_T run_attr;
    npu_handle_pair handles[KESTRUM_MAX_BATCH];
};

struct itp_batch_run {
    uint32_t handle;
    uint32_t batch;
    uint32_t runs;
    ZV_NPU_SDK_IO_T io;  // one buffer per IO entry of the handle, in io_infos order
};

struct itp_area {
    uint64_t phys;
    void* vir;
    uint32_t size;
};

// One per Kestrum exec node, its private record.
struct itp_info {
    npu_node_record* record;
    itp_batch_run batches[KESTRUM_MAX_BATCH];
    uint32_t run_batch;  // written by the context run before every run
    uint32_t parallel;
    itp_area offsets;  // 128 bytes per "_offset" input
    itp_area tasks;    // parallel runs: 128 slots of 128 bytes per IO entry of the first handle
};

constexpr uint32_t ITP_SLOT_SIZE = 128;
constexpr uint32_t ITP_TASK_SLOTS = 128;

int register_kestrum_device();
int unregister_kestrum_device();
engine_device* kestrum_device();

// The method init of a Kestrum node receives the address of the handle's NPU set.
inline void* npu_set_arg(uint32_t* set) { return set; }

// The record of a Kestrum graph node (null before its init or for another node).
npu_node_record* npu_record_of(const engine_node* node);

// Run settings of a Kestrum exec node for its next run.
inline void npu_exec_set_run(exec_node* n, uint32_t batch, uint32_t parallel) {
    auto* info = n ? static_cast<itp_info*>(n->priv) : nullptr;
    if (!info) return;
    info->run_batch = batch;
    info->parallel = parallel;
}

// Method operations (also reached through the registry).
int kestrum_init(engine_node* node, void* npu_set);
int kestrum_release(engine_node* node);
int kestrum_pre_run(exec_node* node);
int kestrum_run(exec_node* node);
int kestrum_post_run(exec_node* node);

// Card memory named after the graph, alignment 128 (the device's memory warp allocate).
int kestrum_mem_alloc(const engine_graph* g, void** vir, uint64_t* phys, uint32_t size);
int kestrum_mem_free(void* vir, uint64_t phys);
// The allocation name for a graph name (null: "engine"), always terminated within `size` bytes.
void kestrum_mem_name(const char* graph_name, char* out, uint32_t size);

// An IO entry that carries the low five bits of another IO's physical address.
bool kestrum_is_offset_input(const ZV_NPU_IO_INFO_T& info);
