// Records behind the API's handles and contexts, and helpers the API's sources share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine_exec.h"
#include "zv_engine_type.h"

// The nodes and IO exec tensors of one IO group of a context.
struct context_group {
    uint32_t* inputs;
    uint32_t* outputs;
    uint32_t* nodes;  // exec node ids in run order
    int32_t input_count;
    int32_t output_count;
    int32_t node_count;
};

struct exec_context {
    exec_graph* graph;
    engine_scheduler* scheduler;
    context_group* groups;  // null for a model with one IO group
    int32_t group_count;    // 0 for a model with one IO group
};

struct engine_handle {
    engine_graph* graph;
    ZV_ENGINE_IO_INFO_T* infos;  // one per IO group
    int32_t group_count;
    std::atomic<int32_t> context_count;
    exec_context** contexts;
    // Guards `contexts`: runs read it while another thread may add a context.
    std::mutex list_lock;
    // Serialises the implicit creation of context 0.
    std::mutex create_lock;
};

// The handle's context `index` (null when it has none), read under the list lock.
exec_context* handle_context(engine_handle* h, int32_t index);

// The tensor extra records of the graph ("QEV_IO_EXTRA"); false when the graph has none.
bool graph_io_extras(const engine_graph* g, const engine_tensor_extra_list** list);

// Shared checks of the API: 0, or the status after logging.
uint32_t api_check_handle(const engine_handle* h);
