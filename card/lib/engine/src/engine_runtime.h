// Engine runtime layer: brings the core and its two devices up and down, turns a model buffer
// into a ready graph, wraps the scheduler phases of a context and offers checked accessors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_exec.h"

struct exec_context;

int runtime_init();
void runtime_release();
bool runtime_initialised();

// A loaded graph whose operator nodes are all initialised; null (logged) on any failure, with
// everything built for it released.
engine_graph* graph_create_from_model(const void* model, uint64_t size, const char* name, uint32_t npu_set);
int graph_destroy(engine_graph* g);

int context_pre_run(exec_context* ctx);
int context_run(exec_context* ctx);
int context_post_run(exec_context* ctx);
void context_destroy(exec_context* ctx);

// ---- accessors ----
int32_t runtime_graph_input_count(const engine_graph* g);
int32_t runtime_graph_output_count(const engine_graph* g);
engine_tensor* runtime_graph_input(const engine_graph* g, int32_t i);
engine_tensor* runtime_graph_output(const engine_graph* g, int32_t i);
// First output tensor of any node (node order, output order) with that name.
engine_tensor* runtime_graph_tensor(const engine_graph* g, const char* name);

int32_t runtime_context_input_count(const exec_context* ctx);
int32_t runtime_context_output_count(const exec_context* ctx);
exec_tensor* runtime_context_input(const exec_context* ctx, int32_t i);
exec_tensor* runtime_context_output(const exec_context* ctx, int32_t i);
exec_tensor* runtime_context_tensor(const exec_context* ctx, const char* name);

uint64_t runtime_exec_tensor_size(const exec_tensor* t);
int runtime_exec_tensor_buffer(const exec_tensor* t, void** vir, uint64_t* phys);
int runtime_set_exec_tensor_buffer(exec_tensor* t, void* vir, uint64_t phys);
const char* runtime_exec_tensor_name(const exec_tensor* t);

int32_t runtime_tensor_shape(const engine_tensor* t, int32_t* dims, int32_t capacity);
int runtime_set_tensor_shape(engine_tensor* t, const int32_t* dims, int32_t count);
const char* runtime_tensor_name(const engine_tensor* t);
int64_t runtime_tensor_size(const engine_tensor* t);
void* runtime_tensor_data(const engine_tensor* t);
int runtime_set_tensor_data(engine_tensor* t, void* buffer, int32_t size);
