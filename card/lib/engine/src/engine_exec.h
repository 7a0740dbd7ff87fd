// Execution graphs (one per context over a shared graph) and the "SYNC" scheduler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_core.h"

// exec_tensor flag byte 1.
enum : uint8_t {
    EXEC_TENSOR_SCHEDULED = 1,  // memory allocated by the scheduler's pre-run, freed by its post-run
    EXEC_TENSOR_CONST = 2,      // points at the graph tensor's constant contents; never stepped or freed
};
constexpr uint32_t EXEC_NO_TENSOR = UINT32_MAX;

struct exec_tensor {
    uint32_t id;
    engine_tensor* tensor;
    exec_node* owner;
    uint32_t strides[8];
    uint8_t flags[2];  // [0] the NPU backend's, [1] the scheduler's
    void* vir;
    uint64_t phys;
    uint64_t bound;  // bytes the caller's buffer bound to an IO holds (0: not known)
};

struct exec_node {
    uint32_t id;
    uint32_t input_count;
    uint32_t output_count;
    uint32_t* inputs;
    uint32_t* outputs;
    engine_node* node;
    exec_graph* graph;
    const op_method* method;
    void* priv;
};

struct exec_graph {
    uint8_t reserved;
    uint32_t input_count;
    uint32_t output_count;
    uint32_t* inputs;  // EXEC_NO_TENSOR for a graph input no operator uses
    uint32_t* outputs;
    uint32_t tensor_count;
    exec_tensor** tensors;
    uint32_t node_count;
    exec_node** nodes;
    engine_graph* graph;
    uint32_t run_batch;
    uint32_t parallel;
    void* owned;
    uint32_t alloc_batch;  // batch items the scheduler's memory holds (0 until pre-run)
    uint32_t tensor_capacity;
};

exec_graph* exec_graph_create(engine_graph* g);
void exec_graph_free(exec_graph* eg);
int32_t exec_find_tensor(const exec_graph* eg, const char* name);
exec_tensor* exec_tensor_at(const exec_graph* eg, int64_t index);
exec_node* exec_node_at(const exec_graph* eg, int64_t index);
exec_tensor* exec_node_input(const exec_node* n, uint32_t i);
exec_tensor* exec_node_output(const exec_node* n, uint32_t i);
void exec_tensor_describe(const exec_tensor* t, char* out, size_t size);
void exec_node_describe(const exec_node* n, char* out, size_t size);
void exec_graph_describe(const exec_graph* eg, char* out, size_t size);

int sync_pre_run(engine_scheduler* s, exec_graph* eg);
int sync_run(engine_scheduler* s, exec_graph* eg);
int sync_post_run(engine_scheduler* s, exec_graph* eg);
