// Engine core: graphs of tensors and nodes, and the process-wide registries of devices, memory
// warps, operator names and methods, and schedulers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_utils.h"

constexpr uint32_t ENGINE_MAX_DIMS = 8;

// Operator types.
enum : uint32_t {
    ENGINE_OP_INPUT = 1,
    ENGINE_OP_CONST = 2,
    ENGINE_OP_KESTRUM = 4,
    ENGINE_OP_PROPOSAL = 8,
    ENGINE_OP_SPATIAL_TRANSFORM = 9,
    ENGINE_OP_ROI_ALIGN = 10,
    ENGINE_OP_BEVPOOLV2 = 11,
};

// Node kinds.
enum : uint32_t {
    ENGINE_NODE_ORDINARY = 1,
    ENGINE_NODE_GRAPH_INPUT = 2,
    ENGINE_NODE_GRAPH_OUTPUT = 4,
};

struct engine_graph;
struct engine_name_index;

struct engine_tensor {
    uint32_t id;
    char* name;
    uint8_t role;
    uint8_t quant_flags;  // bit 0 per-channel arrays, bit 4 zero point
    uint8_t quant_axis;   // 0: channel is dimension 1; 1: the last dimension
    uint8_t data_owned;
    uint8_t cmm_mark;
    uint16_t dtype;
    uint32_t consumer_count;
    uint32_t consumer_capacity;
    int32_t* consumers;
    int32_t producer;
    uint32_t dim_count;
    int32_t dims[ENGINE_MAX_DIMS];
    void* data;
    uint64_t phys;
    float scale;
    int32_t zero_point;
    float* scales;
    int32_t* zero_points;
};

struct engine_node {
    uint32_t id;
    uint32_t kind;
    uint32_t input_count;
    uint32_t output_count;
    uint32_t* inputs;
    uint32_t* outputs;
    uint32_t input_capacity;
    uint32_t output_capacity;
    uint32_t op_type;
    uint32_t op_version;
    void* params;
    uint32_t params_size;
    engine_graph* graph;
    char* name;
};

struct engine_subgraph_record {
    uint32_t* ids[4];
    uint32_t counts[4];
};

struct engine_graph {
    char* name;
    engine_tensor** tensors;
    engine_node** nodes;
    engine_subgraph_record** subgraphs;
    uint32_t* inputs;
    uint32_t* outputs;
    uint32_t tensor_count;
    uint32_t node_count;
    uint32_t input_count;
    uint32_t output_count;
    uint32_t subgraph_count;
    uint32_t extra_count;
    engine_tensor** extras;
    void** node_private;
    uint32_t tensor_capacity;
    uint32_t node_capacity;
    uint32_t extra_capacity;
    engine_name_index* names;  // owned: the name lookup cache of graph_find_tensor and graph_find_node
};

// Display properties of a model input or output, from the model extra; the list's address is the
// content of extra tensor "QEV_IO_EXTRA".
struct engine_tensor_extra {
    char* name;
    int32_t layout;
    int32_t color_space;
    int32_t stride_flag;
    int32_t group;
};
struct engine_tensor_extra_list {
    uint32_t count;
    engine_tensor_extra* items;
};

// Parameter record of a Kestrum (NPU subgraph) node.
constexpr uint32_t KESTRUM_MAX_BATCH = 8;
constexpr uint32_t KESTRUM_MAX_STRIDES = 8;
struct kestrum_stride {
    char* key;
    char* expr;
};
struct kestrum_batch_entry {
    uint16_t batch;
    uint16_t blob_index;
    uint8_t stride_count;
    kestrum_stride* strides;
};
struct kestrum_params {
    uint8_t batch_count;
    kestrum_batch_entry* entries;
    char* shared_key;
    char* shared_tensor_name;
};
void kestrum_params_clear(kestrum_params* p);

struct exec_graph;
struct exec_node;
struct engine_device;

struct op_method {
    uint8_t op_type;
    uint8_t op_version;
    engine_device* device;
    int (*init)(engine_node* node, void* npu_set);
    int (*pre_run)(exec_node* node);
    int (*run)(exec_node* node);
    int (*unused)(exec_node* node);
    int (*post_run)(exec_node* node);
    int (*release)(engine_node* node);
};

struct memory_warp {
    int (*alloc)(void* unused, exec_graph* graph, void** vir, uint64_t* phys, uint32_t size);
    int (*alloc2)(void* unused, exec_graph* graph, void** vir, uint64_t* phys, uint32_t size);
    int (*invalidate)(void* unused, exec_graph* graph, void* vir, uint64_t phys, uint32_t size);
    int (*flush)(void* unused, exec_graph* graph, void* vir, uint64_t phys, uint32_t size);
    int (*free)(void* unused, exec_graph* graph, void* vir, uint64_t phys);
    int (*extra1)(void);
    int (*extra2)(void);
};

struct engine_device_ops {
    int (*init)(engine_device* device, engine_vector* registry);
    int (*release)(engine_device* device);
};

struct engine_device {
    const char* name;
    const engine_device_ops* ops;
    const memory_warp* warp;
};

struct engine_scheduler {
    const char* name;
    int (*pre_run)(engine_scheduler* s, exec_graph* g);
    int (*run)(engine_scheduler* s, exec_graph* g);
    void* empty1;
    int (*post_run)(engine_scheduler* s, exec_graph* g);
    void* empty2;
};

// ---- core lifecycle ----
int core_init();
int core_release();

// ---- graphs ----
engine_graph* graph_create();
void graph_free(engine_graph* g);
int graph_set_name(engine_graph* g, const char* name);
int graph_add_input(engine_graph* g, uint32_t tensor_id);
int graph_add_output(engine_graph* g, uint32_t tensor_id);
int graph_set_inputs(engine_graph* g, const uint32_t* ids, uint32_t count);
int graph_set_outputs(engine_graph* g, const uint32_t* ids, uint32_t count);
engine_tensor* graph_tensor(const engine_graph* g, int64_t index);
engine_node* graph_node(const engine_graph* g, int64_t index);
engine_tensor* graph_extra(const engine_graph* g, int64_t index);
int32_t graph_find_tensor(const engine_graph* g, const char* name);
int32_t graph_find_node(const engine_graph* g, const char* name);
int32_t graph_find_extra(const engine_graph* g, const char* name);
engine_tensor* graph_extra_by_name(const engine_graph* g, const char* name);

// ---- nodes ----
engine_node* node_create(engine_graph* g, const char* name, uint32_t op_type, uint32_t version);
int node_set_input(engine_node* n, uint32_t slot, engine_tensor* t);
int node_set_output(engine_node* n, uint32_t slot, engine_tensor* t);
int node_set_name(engine_node* n, const char* name);
void node_free(engine_node* n);

// ---- tensors ----
engine_tensor* tensor_create(engine_graph* g, const char* name, uint16_t dtype);
engine_tensor* extra_tensor_create(engine_graph* g, const char* name, uint16_t dtype);
int tensor_set_dims(engine_tensor* t, const int32_t* dims, uint32_t count);
int tensor_set_name(engine_tensor* t, const char* name);
int tensor_set_producer(engine_tensor* t, int32_t node_id);
int tensor_set_role(engine_tensor* t, uint8_t role);
int tensor_set_quant_axis(engine_tensor* t, uint8_t axis);
int tensor_set_dtype(engine_tensor* t, uint16_t dtype);
int tensor_set_quant(engine_tensor* t, const float* scales, const int32_t* zero_points, uint32_t count);
int tensor_get_quant(const engine_tensor* t, float* scales, int32_t* zero_points, uint32_t capacity);
uint64_t tensor_element_count(const engine_tensor* t);
uint64_t tensor_byte_size(const engine_tensor* t);
uint32_t tensor_quant_count(const engine_tensor* t);
char* tensor_make_name(int number);
void tensor_free(engine_tensor* t);
// Debug descriptions into `out` (always terminated).
void tensor_describe(const engine_tensor* t, char* out, size_t size);
void node_describe(const engine_node* n, char* out, size_t size);

// ---- registries ----
int device_registry_init();
int device_registry_release();
int register_device(engine_device* device);
int unregister_device(const char* name);
engine_device* find_device(const char* name);
int32_t device_count();
engine_device* device_by_index(int32_t index);

int memory_warp_registry_init();
int memory_warp_registry_release();
int register_memory_warp(const char* name, memory_warp* warp);
int unregister_memory_warp(const char* name);
memory_warp* find_memory_warp(const char* name);

int op_registry_init();
int op_registry_release();
int register_op_name(int32_t op_type, const char* name);
int register_op_method(int32_t op_type, const char* name, const op_method* method);
const op_method* find_op_method(int32_t op_type, int32_t version);
int32_t op_method_count();
const op_method* op_method_by_index(int32_t index);
int32_t op_methods_of_type(int32_t op_type);
const char* op_name(int32_t op_type);
int unregister_op_method(int32_t op_type, int32_t version);

int scheduler_registry_init();
int scheduler_registry_release();
int register_scheduler(engine_scheduler* s);
int unregister_scheduler(const char* name);
engine_scheduler* find_scheduler(const char* name);
engine_scheduler* default_scheduler();
int32_t scheduler_count();
engine_scheduler* scheduler_by_index(int32_t index);
