/*
 * Builds an execution graph from a shared engine graph and runs it node by node. exec_graph_create
 * turns operator nodes into exec nodes, and exec_tensor_for gives nodes that name the same graph
 * tensor one shared exec tensor, so an address set on it is seen by producer and consumer alike.
 * The scheduler functions work on that graph in a fixed order: sync_pre_run finds memory for
 * tensors around CPU nodes and prepares the methods, sync_run executes them in list order, and
 * sync_post_run undoes the preparation. Between these calls the state lives in the exec graph and
 * in its tensors' addresses and flags.
 */
#include "engine_exec.h"

#include <cstdio>
#include <cstring>

// The three functions ignore their scheduler argument and keep their state in the exec graph, so
// one global entry can serve several graphs.
engine_scheduler g_sync_scheduler = {"SYNC", sync_pre_run, sync_run, nullptr, sync_post_run, nullptr};

namespace {

constexpr const char* k_sched = "[ENGINE][Core][Scheduler]\t";

// Appends to a list that doubles when full: 16 slots at first, then 32, then 64. On failure the
// list is unchanged and the caller still owns the tensor.
bool add_tensor(exec_graph* eg, exec_tensor* t) {
    if (eg->tensor_count == eg->tensor_capacity) {
        uint32_t cap = eg->tensor_capacity ? eg->tensor_capacity * 2 : 16;
        auto* grown = static_cast<exec_tensor**>(engine_calloc(cap, sizeof(exec_tensor*)));
        if (!grown) return false;
        if (eg->tensors) std::memcpy(grown, eg->tensors, sizeof(exec_tensor*) * eg->tensor_count);
        // The old array is released after the copy, so a failed allocation above leaves the list
        // usable.
        engine_free(eg->tensors);
        eg->tensors = grown;
        eg->tensor_capacity = cap;
    }
    eg->tensors[eg->tensor_count++] = t;
    return true;
}

// The exec tensor of a graph tensor, made on first use.
int64_t exec_tensor_for(exec_graph* eg, exec_node* owner, engine_tensor* gt) {
    // The result is an index into eg->tensors, or -1 for a null tensor or a failed allocation.
    if (!gt) return -1;
    // A name decides identity: two graph tensors with equal names end up sharing one exec tensor.
    int32_t found = gt->name ? exec_find_tensor(eg, gt->name) : -1;
    if (found < 0) {
        // Unnamed tensors are matched by identity.
        for (uint32_t i = 0; !gt->name && i < eg->tensor_count; ++i)
            if (eg->tensors[i] && eg->tensors[i]->tensor == gt) return i;
    } else {
        return found;
    }
    auto* t = static_cast<exec_tensor*>(engine_calloc(1, sizeof(exec_tensor)));
    if (!t) return -1;
    // The id is the index that add_tensor is about to fill, so id and list position agree.
    t->id = eg->tensor_count;
    t->tensor = gt;
    // The first node to ask becomes the owner; later users get the same tensor back without
    // changing it.
    t->owner = owner;
    if (gt->data) {
        // A constant operand: the operator reads the graph's copy of its contents.
        t->vir = gt->data;
        // The physical address counts only when cmm_mark is set; otherwise 0 stands for "none".
        t->phys = gt->cmm_mark ? gt->phys : 0;
        // This flag keeps sync_pre_run from allocating memory for the tensor and run_cpu_batched
        // from stepping its address.
        t->flags[1] = EXEC_TENSOR_CONST;
    }
    if (!add_tensor(eg, t)) {
        engine_free(t);
        return -1;
    }
    return t->id;
}

// Builds one exec node and resolves its operands to exec tensor indexes. A null result means
// failure, and the caller must then free the whole graph.
exec_node* make_exec_node(exec_graph* eg, engine_node* n) {
    auto* en = static_cast<exec_node*>(engine_calloc(1, sizeof(exec_node)));
    if (!en) return nullptr;
    en->id = eg->node_count;
    en->node = n;
    en->graph = eg;
    // The node joins the graph before the steps that can still fail, so exec_graph_free finds and
    // releases a half-built one.
    eg->nodes[eg->node_count++] = en;
    // The extra element keeps the request above zero bytes for a node without operands.
    en->inputs = static_cast<uint32_t*>(engine_calloc(n->input_count + 1, sizeof(uint32_t)));
    en->outputs = static_cast<uint32_t*>(engine_calloc(n->output_count + 1, sizeof(uint32_t)));
    if (!en->inputs || !en->outputs) return nullptr;
    for (uint32_t i = 0; i < n->input_count; ++i) {
        int64_t id = exec_tensor_for(eg, en, graph_tensor(n->graph, n->inputs[i]));
        if (id < 0) return nullptr;
        en->inputs[en->input_count++] = static_cast<uint32_t>(id);
    }
    for (uint32_t i = 0; i < n->output_count; ++i) {
        int64_t id = exec_tensor_for(eg, en, graph_tensor(n->graph, n->outputs[i]));
        if (id < 0) return nullptr;
        en->outputs[en->output_count++] = static_cast<uint32_t>(id);
    }
    return en;
}

// Maps a graph tensor id to its index in the exec graph. Ids and indexes differ, because exec
// tensors are numbered in order of first use.
uint32_t lookup_io(const exec_graph* eg, uint32_t tensor_id) {
    for (uint32_t i = 0; i < eg->tensor_count; ++i)
        if (eg->tensors[i] && eg->tensors[i]->tensor && eg->tensors[i]->tensor->id == tensor_id) return i;
    return EXEC_NO_TENSOR;
}

bool is_npu(const exec_node* n) { return n->node && n->node->op_type == ENGINE_OP_KESTRUM; }

// Memory for tensors between CPU nodes: the first NPU node's device, else the CPU device.
const memory_warp* scheduler_warp(const exec_graph* eg) {
    // sync_post_run calls this again to find the allocator that sync_pre_run used, so nodes and
    // methods must not change between the two.
    for (uint32_t i = 0; i < eg->node_count; ++i)
        if (is_npu(eg->nodes[i]) && eg->nodes[i]->method && eg->nodes[i]->method->device)
            return eg->nodes[i]->method->device->warp;
    engine_device* cpu = find_device("CPU");
    return cpu ? cpu->warp : nullptr;
}

// Largest compiled batch over the NPU nodes (1 without any).
uint32_t largest_batch(const exec_graph* eg) {
    // With compiled batches 8, 4 and 1 on one node and 2 on another, the result is 8.
    uint32_t most = 1;
    for (uint32_t i = 0; i < eg->node_count; ++i) {
        if (!is_npu(eg->nodes[i]) || !eg->nodes[i]->node->params) continue;
        auto* p = static_cast<const kestrum_params*>(eg->nodes[i]->node->params);
        for (uint32_t k = 0; p->entries && k < p->batch_count; ++k)
            if (p->entries[k].batch > most) most = p->entries[k].batch;
    }
    return most;
}

// True when a tensor has no address yet and the scheduler has to supply one. A graph input read as
// an input, or a graph output written as an output, is left out because the caller binds its
// buffer.
bool needs_memory(const exec_tensor* t, uint8_t io_role) {
    return t && t->tensor && t->tensor->role != io_role && !(t->flags[1] & EXEC_TENSOR_CONST) && !t->vir && t->phys == 0;
}

}  // namespace

exec_graph* exec_graph_create(engine_graph* g) {
    if (!g) return nullptr;
    auto* eg = static_cast<exec_graph*>(engine_calloc(1, sizeof(exec_graph)));
    if (!eg) return nullptr;
    eg->graph = g;
    // One slot per graph node is enough, since a graph node yields at most one exec node.
    eg->nodes = static_cast<exec_node**>(engine_calloc(g->node_count + 1, sizeof(exec_node*)));
    bool ok = eg->nodes != nullptr;
    for (uint32_t i = 0; ok && i < g->node_count; ++i) {
        engine_node* n = g->nodes[i];
        // Operator types below ENGINE_OP_KESTRUM get no exec node, so node_count can be smaller
        // than the graph's.
        if (!n || n->op_type < ENGINE_OP_KESTRUM) continue;
        exec_node* en = make_exec_node(eg, n);
        if (!en) {
            ok = false;
            break;
        }
        en->method = find_op_method(static_cast<int32_t>(n->op_type), 0);
        if (!en->method) {
            ENGINE_LOG(3, "[ENGINE][Core][Context][Exec]\tCannot find op {name: %s} method {type: %d}.\n",
                       n->name ? n->name : "", static_cast<int>(n->op_type));
            // The loop condition tests ok, so a missing method ends the loop and leads to the
            // cleanup below.
            ok = false;
        }
    }
    if (ok) {
        eg->inputs = static_cast<uint32_t*>(engine_calloc(g->input_count + 1, sizeof(uint32_t)));
        eg->outputs = static_cast<uint32_t*>(engine_calloc(g->output_count + 1, sizeof(uint32_t)));
        ok = eg->inputs && eg->outputs;
    }
    if (ok) {
        eg->input_count = g->input_count;
        eg->output_count = g->output_count;
        // This has to follow the node loop: exec tensors come into being when nodes name them, and
        // a lookup made earlier would miss them.
        for (uint32_t j = 0; j < g->input_count; ++j) eg->inputs[j] = lookup_io(eg, g->inputs[j]);
        for (uint32_t j = 0; j < g->output_count; ++j) eg->outputs[j] = lookup_io(eg, g->outputs[j]);
    }
    if (!ok) {
        exec_graph_free(eg);
        return nullptr;
    }
    return eg;
}

// Releases the exec graph's own records. The engine graph stays, and so does the memory behind vir
// and phys, so sync_post_run has to run first to give scheduler memory back.
void exec_graph_free(exec_graph* eg) {
    if (!eg) return;
    engine_free(eg->inputs);
    engine_free(eg->outputs);
    // Exec tensors are owned by the graph's list: shared tensors are freed once.
    for (uint32_t i = 0; i < eg->tensor_count; ++i) engine_free(eg->tensors[i]);
    for (uint32_t i = 0; i < eg->node_count; ++i) {
        exec_node* n = eg->nodes[i];
        if (!n) continue;
        engine_free(n->inputs);
        engine_free(n->outputs);
        engine_free(n->priv);
        engine_free(n);
    }
    engine_free(eg->nodes);
    engine_free(eg->tensors);
    engine_free(eg->owned);
    engine_free(eg);
}

int32_t exec_find_tensor(const exec_graph* eg, const char* name) {
    if (!eg || !name) return -1;
    for (uint32_t i = 0; i < eg->tensor_count; ++i) {
        const engine_tensor* t = eg->tensors[i] ? eg->tensors[i]->tensor : nullptr;
        if (t && t->name && std::strcmp(t->name, name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

// Takes a signed 64-bit index, so both the -1 of exec_find_tensor and EXEC_NO_TENSOR (4294967295)
// fall outside the range and give null.
exec_tensor* exec_tensor_at(const exec_graph* eg, int64_t index) {
    if (!eg || index < 0 || index >= eg->tensor_count) return nullptr;
    return eg->tensors[index];
}

exec_node* exec_node_at(const exec_graph* eg, int64_t index) {
    if (!eg || index < 0 || index >= eg->node_count) return nullptr;
    return eg->nodes[index];
}

// Goes from operand position to exec tensor index to tensor; null when the position is out of
// range.
exec_tensor* exec_node_input(const exec_node* n, uint32_t i) {
    return n && i < n->input_count ? exec_tensor_at(n->graph, n->inputs[i]) : nullptr;
}
exec_tensor* exec_node_output(const exec_node* n, uint32_t i) {
    return n && i < n->output_count ? exec_tensor_at(n->graph, n->outputs[i]) : nullptr;
}

void exec_tensor_describe(const exec_tensor* t, char* out, size_t size) {
    tensor_describe(t ? t->tensor : nullptr, out, size);
}
void exec_node_describe(const exec_node* n, char* out, size_t size) { node_describe(n ? n->node : nullptr, out, size); }
void exec_graph_describe(const exec_graph* eg, char* out, size_t size) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "exec graph {nodes: %u, tensors: %u, inputs: %u, outputs: %u}", eg ? eg->node_count : 0,
                  eg ? eg->tensor_count : 0, eg ? eg->input_count : 0, eg ? eg->output_count : 0);
}

// ---- SYNC ----

int sync_pre_run(engine_scheduler*, exec_graph* eg) {
    if (!eg || eg->node_count == 0) return 0;
    // A single node has no neighbour to exchange data with, so no memory is allocated and
    // alloc_batch is left alone.
    if (eg->node_count == 1) {
        exec_node* n = eg->nodes[0];
        if (n->method->pre_run && n->method->pre_run(n) != 0) {
            ENGINE_LOG(2, "%sScheduler pre-run failed.\n", k_sched);
            return -1;
        }
        return 0;
    }
    const memory_warp* warp = scheduler_warp(eg);
    // Memory between nodes holds every batch item that a run can step through.
    eg->alloc_batch = largest_batch(eg);
    for (uint32_t i = 0; i < eg->node_count; ++i) {
        exec_node* n = eg->nodes[i];
        // Allocation looks at the operands of CPU nodes; a tensor that just NPU nodes touch gets
        // no memory here.
        if (is_npu(n)) continue;
        for (uint32_t k = 0; k < n->input_count + n->output_count; ++k) {
            bool input = k < n->input_count;
            exec_tensor* t = input ? exec_node_input(n, k) : exec_node_output(n, k - n->input_count);
            // A tensor shared by two CPU nodes is allocated at its first visit; at the second it
            // has an address and is skipped.
            if (!needs_memory(t, input ? ENGINE_ROLE_INPUT : ENGINE_ROLE_OUTPUT)) continue;
            ENGINE_LOG(4, "%sScheduler pre-run warning: exec tensor {name: %s} was not allocated.\n", k_sched,
                       t->tensor->name ? t->tensor->name : "");
            // A tensor of 1000 bytes with alloc_batch 4 gets 4000 bytes, one item after another.
            uint64_t bytes = tensor_byte_size(t->tensor) * eg->alloc_batch;
            // The allocator takes a 32-bit size, so a larger product must not reach the cast
            // below.
            if (!warp || bytes == 0 || bytes > UINT32_MAX) continue;
            warp->alloc2(nullptr, eg, &t->vir, &t->phys, static_cast<uint32_t>(bytes));
            // The flag marks what sync_post_run has to free, as opposed to addresses that came
            // from elsewhere.
            if (t->vir || t->phys) t->flags[1] |= EXEC_TENSOR_SCHEDULED;
        }
    }
    // Pass 0 prepares the NPU nodes and pass 1 the others. Both follow the allocation, so the
    // methods find the addresses in place.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < eg->node_count; ++i) {
            exec_node* n = eg->nodes[i];
            if (is_npu(n) != (pass == 0)) continue;
            if (n->method->pre_run && n->method->pre_run(n) != 0) {
                ENGINE_LOG(2, "%sScheduler multi subgraph pre-run failed.\n", k_sched);
                return -1;
            }
        }
    return 0;
}

namespace {

// One CPU node over the run batch: addresses step by one item per run; constants stay.
int run_cpu_batched(exec_graph* eg, exec_node* n) {
    uint32_t count = n->input_count + n->output_count;
    struct saved {
        exec_tensor* t;
        void* vir;
        uint64_t phys;
        uint64_t step;
    };
    // Holds the original addresses. The array is filled before an address changes, so a tensor
    // that appears in two operand slots is saved correctly twice.
    auto* keep = static_cast<saved*>(engine_calloc(count + 1, sizeof(saved)));
    if (!keep) return -1;
    int rc = 0;
    for (uint32_t k = 0; k < count; ++k) {
        exec_tensor* t = k < n->input_count ? exec_node_input(n, k) : exec_node_output(n, k - n->input_count);
        if (!t) continue;
        bool constant = t->flags[1] & EXEC_TENSOR_CONST;
        keep[k] = saved{t, t->vir, t->phys, constant ? 0 : tensor_byte_size(t->tensor)};
        // Scheduler memory holds alloc_batch items; a longer run would step past it.
        if ((t->flags[1] & EXEC_TENSOR_SCHEDULED) && eg->run_batch > eg->alloc_batch) {
            ENGINE_LOG(2, "%sRun batch {%u} is larger than the %u items of exec tensor {name: %s}.\n", k_sched,
                       eg->run_batch, eg->alloc_batch, t->tensor->name ? t->tensor->name : "");
            rc = -1;
        }
    }
    for (uint32_t b = 0; rc == 0 && b < eg->run_batch; ++b) {
        for (uint32_t k = 0; k < count; ++k) {
            if (!keep[k].t) continue;
            // Offsets start from the saved address, not the previous one: with a 1000-byte item,
            // run 2 sees base + 2000. A null address stays null.
            uint64_t offset = keep[k].step * b;
            keep[k].t->vir = keep[k].vir ? static_cast<uint8_t*>(keep[k].vir) + offset : nullptr;
            keep[k].t->phys = keep[k].phys ? keep[k].phys + offset : 0;
        }
        rc = n->method->run ? n->method->run(n) : 0;
    }
    // Restored after a failed run too, so the next run starts at item 0 and sync_post_run frees
    // the address that was allocated.
    for (uint32_t k = 0; k < count; ++k)
        if (keep[k].t) {
            keep[k].t->vir = keep[k].vir;
            keep[k].t->phys = keep[k].phys;
        }
    engine_free(keep);
    return rc;
}

}  // namespace

int sync_run(engine_scheduler*, exec_graph* eg) {
    if (!eg || eg->node_count == 0) return 0;
    if (eg->node_count == 1) {
        exec_node* n = eg->nodes[0];
        // The method is called once and no address is stepped, whatever run_batch holds.
        int rc = n->method->run ? n->method->run(n) : 0;
        if (rc != 0) {
            ENGINE_LOG(2, "%sScheduler run failed.\n", k_sched);
            return -1;
        }
        return 0;
    }
    // Nodes run in list order, so the graph must list a producer before its consumers.
    for (uint32_t i = 0; i < eg->node_count; ++i) {
        exec_node* n = eg->nodes[i];
        // An NPU node runs once for the whole batch, a CPU node once per batch item.
        int rc = is_npu(n) ? (n->method->run ? n->method->run(n) : 0) : run_cpu_batched(eg, n);
        if (rc != 0) {
            ENGINE_LOG(2, "%sScheduler run multi subgraph {%d/%d} failed{0x%08x}.\n", k_sched, static_cast<int>(i + 1),
                       static_cast<int>(eg->node_count), static_cast<unsigned>(rc));
            return -1;
        }
    }
    return 0;
}

int sync_post_run(engine_scheduler*, exec_graph* eg) {
    if (!eg) return 0;
    for (uint32_t i = 0; i < eg->node_count; ++i) {
        exec_node* n = eg->nodes[i];
        int rc = n->method->post_run ? n->method->post_run(n) : 0;
        if (rc != 0) {
            ENGINE_LOG(2, "%sScheduler post run failed{0x%08x}.\n", k_sched, static_cast<unsigned>(rc));
            return -1;
        }
    }
    // sync_pre_run allocates nothing for a graph of one node, so there is nothing to free.
    if (eg->node_count <= 1) return 0;
    const memory_warp* warp = scheduler_warp(eg);
    for (uint32_t i = 0; i < eg->tensor_count; ++i) {
        exec_tensor* t = eg->tensors[i];
        if (!t || !(t->flags[1] & EXEC_TENSOR_SCHEDULED)) continue;
        ENGINE_LOG(4, "%sScheduler post-run warning: exec tensor {name: %s} was allocated, will free now.\n", k_sched,
                   t->tensor && t->tensor->name ? t->tensor->name : "");
        if (warp) warp->free(nullptr, eg, t->vir, t->phys);
        // Clearing address and flag lets a later sync_pre_run see the tensor as unallocated and
        // prevents a second free.
        t->vir = nullptr;
        t->phys = 0;
        t->flags[1] &= static_cast<uint8_t>(~EXEC_TENSOR_SCHEDULED);
    }
    return 0;
}
