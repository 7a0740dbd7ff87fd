// What the NPU backend's source files share: the log prefix, statuses and IO name rules.
#pragma once

#include <cstdint>
#include <cstring>

#include "npu/npu_backend.h"

constexpr const char* k_itp = "[Engine][Backend][ITP]\t";
constexpr int32_t k_itp_no_io = static_cast<int32_t>(0x80060082u);

inline const char* itp_safe(const char* s) { return s ? s : ""; }

inline bool itp_is_params(const ZV_NPU_IO_INFO_T& info) { return info.name && std::strcmp(info.name, "params") == 0; }

// The stride entry of batch entry `b` of the node whose key is `name`, or null.
inline const kestrum_stride* itp_stride_of(const engine_node* node, uint32_t b, const char* name) {
    auto* p = static_cast<const kestrum_params*>(node ? node->params : nullptr);
    if (!name || !p || !p->entries || b >= p->batch_count) return nullptr;
    const kestrum_batch_entry& e = p->entries[b];
    for (uint32_t k = 0; e.strides && k < e.stride_count; ++k)
        if (e.strides[k].key && std::strcmp(e.strides[k].key, name) == 0) return &e.strides[k];
    return nullptr;
}

// True when `offset_name` is `name` followed by "_offset" (compared in place: nothing composed).
inline bool itp_is_offset_of(const char* offset_name, const char* name) {
    if (!offset_name || !name) return false;
    size_t n = std::strlen(name);
    return std::strncmp(offset_name, name, n) == 0 && std::strcmp(offset_name + n, "_offset") == 0;
}

// The exec tensor named `name` in the node's exec graph, or null.
inline exec_tensor* itp_exec_tensor(const exec_node* n, const char* name) {
    return name ? exec_tensor_at(n->graph, exec_find_tensor(n->graph, name)) : nullptr;
}

// An IO entry whose buffer the backend fills from an expression (a stride input of entry b).
inline bool itp_is_stride_input(const exec_node* n, uint32_t b, const ZV_NPU_IO_INFO_T& info) {
    return itp_stride_of(n->node, b, info.name) != nullptr && !itp_exec_tensor(n, info.name);
}

// Fills the stride inputs of batch entry `b` of handle run `r` from their expressions; 0 or -1.
int itp_fill_strides(exec_node* n, uint32_t b, const itp_batch_run& r);
