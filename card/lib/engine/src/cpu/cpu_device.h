// The "CPU" device: its memory warp, its registration with the four CPU operators, and the frame
// the operators share (mapping, cache maintenance, shape checks).
#pragma once

#include <cstdint>

#include "engine_exec.h"

int register_cpu_device();
int unregister_cpu_device();
engine_device* cpu_device();

int register_bevpoolv2_method();
int register_proposal_method();
int register_roi_align_method();
int register_spatial_transform_method();
int unregister_bevpoolv2_method();
int unregister_proposal_method();
int unregister_roi_align_method();
int unregister_spatial_transform_method();

// The method of a CPU operator; an absent operation does nothing and answers 0.
op_method cpu_method(uint8_t op_type, int (*pre_run)(exec_node*), int (*run)(exec_node*), int (*post_run)(exec_node*));
// Registers `method` (device "CPU", version 0) under its type and name.
int register_cpu_method(op_method method, const char* name);
int unregister_cpu_method(int32_t op_type);

// One operand of a running operator.
struct cpu_operand {
    exec_tensor* et;
    const engine_tensor* t;
    void* data;
    uint64_t bytes;     // byte size of the graph tensor
    uint64_t elements;  // element count of the graph tensor
};

// Resolves input or output `index` of `n`, mapping a buffer bound only by physical address.
// False (logged) when the operand is missing or has no memory.
bool cpu_operand_get(exec_node* n, bool input, uint32_t index, cpu_operand* out, const char* op);
void cpu_invalidate(exec_node* n, const cpu_operand& o);
void cpu_flush(exec_node* n, const cpu_operand& o);
// A failed shape or rank check of operator `op`: logs and answers false.
bool cpu_check(bool ok, const char* op, const char* what);
// Dimension `i` of an operand, 0 when the tensor has fewer dimensions.
int64_t cpu_dim(const cpu_operand& o, uint32_t i);
// Element bits of the operand's type.
uint32_t cpu_bits(const cpu_operand& o);
