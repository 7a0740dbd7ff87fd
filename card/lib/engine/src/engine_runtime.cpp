#include "engine_runtime.h"

#include <atomic>
#include <cstring>

#include "cpu/cpu_device.h"
#include "engine_context.h"
#include "engine_loader.h"
#include "npu/npu_backend.h"

namespace {

constexpr const char* k_rt = "[Engine][Runtime]\t";

// Written under the API's initialisation mutex; read by graph creation on any thread.
std::atomic<int> g_runtime_initialised{0};

// Releases every operator node (also those whose init never ran) and frees the graph.
void release_nodes_and_free(engine_graph* g) {
    for (uint32_t i = 0; i < g->node_count; ++i) {
        engine_node* n = g->nodes[i];
        if (!n || n->op_type < ENGINE_OP_KESTRUM) continue;
        const op_method* m = find_op_method(static_cast<int32_t>(n->op_type), 0);
        if (m && m->release && m->release(n) != 0) {
            ENGINE_LOG(3, "%sRelease node {id: %d, name: %s, type: %d} failed.\n", k_rt, static_cast<int>(n->id),
                       n->name ? n->name : "", static_cast<int>(n->op_type));
            ENGINE_LOG(3, "%sRelease graph failed.\n", k_rt);
        }
        if (g->node_private && g->node_private[i]) {
            engine_free(g->node_private[i]);
            g->node_private[i] = nullptr;
        }
    }
    graph_free(g);
}

}  // namespace

int runtime_init() {
    if (g_runtime_initialised) return 0;
    if (core_init() != 0) {
        ENGINE_LOG(3, "Init engine core failed.\n");
        return -1;
    }
    int rc = register_cpu_device();
    if (rc != 0) ENGINE_LOG(3, "[FATAL] Call %s failed(%d).\n", "register_cpu_device()", rc);
    rc = register_kestrum_device();
    if (rc != 0) {
        ENGINE_LOG(3, "[FATAL] Call %s failed(%d).\n", "register_kestrum_device()", rc);
        ENGINE_LOG(3, "Init engine devices failed.\n");
        return -1;
    }
    g_runtime_initialised = 1;
    return 0;
}

void runtime_release() {
    int rc = unregister_cpu_device();
    if (rc != 0) ENGINE_LOG(3, "[FATAL] Call %s failed(%d).\n", "register_cpu_device()", rc);
    rc = unregister_kestrum_device();
    if (rc != 0) ENGINE_LOG(3, "[FATAL] Call %s failed(%d).\n", "register_kestrum_device()", rc);
    core_release();
    g_runtime_initialised = 0;
}

bool runtime_initialised() { return g_runtime_initialised != 0; }

engine_graph* graph_create_from_model(const void* model, uint64_t size, const char* name, uint32_t npu_set) {
    if (!g_runtime_initialised) {
        ENGINE_LOG(3, "%sGet graph failed. The engine is not initialized.\n", k_rt);
        return nullptr;
    }
    if (!model) {
        ENGINE_LOG(3, "%sGet graph failed. The pointer of [buffer] is nullptr.\n", k_rt);
        return nullptr;
    }
    engine_graph* g = graph_create();
    if (!g || (name && graph_set_name(g, name) != 0)) {
        graph_free(g);
        ENGINE_LOG(3, "%sCreate graph from model{addr: 0x%p, size: %d} failed.\n", k_rt, model, static_cast<int>(size));
        return nullptr;
    }
    if (loader_load_model(g, model, static_cast<size_t>(size)) != 0) {
        release_nodes_and_free(g);
        ENGINE_LOG(3, "%sLoad model file{addr: 0x%p, size: %d} failed.\n", k_rt, model, static_cast<int>(size));
        return nullptr;
    }
    g->node_private = static_cast<void**>(engine_calloc(g->node_count + 1, sizeof(void*)));
    if (!g->node_private) {
        release_nodes_and_free(g);
        ENGINE_LOG(3, "%sLoad model file{addr: 0x%p, size: %d} failed.\n", k_rt, model, static_cast<int>(size));
        return nullptr;
    }
    for (uint32_t i = 0; i < g->node_count; ++i) {
        engine_node* n = g->nodes[i];
        if (!n || n->op_type < ENGINE_OP_KESTRUM) continue;
        const op_method* m = find_op_method(static_cast<int32_t>(n->op_type), 0);
        int rc = -1;
        if (m) rc = !m->init ? 0 : n->op_type == ENGINE_OP_KESTRUM ? m->init(n, npu_set_arg(&npu_set)) : m->init(n, nullptr);
        if (rc != 0) {
            ENGINE_LOG(3, "%sInit node {id: %d, name: %s, type: %d} failed.\n", k_rt, static_cast<int>(n->id),
                       n->name ? n->name : "", static_cast<int>(n->op_type));
            ENGINE_LOG(3, "%sLoad model file{addr: 0x%p, size: %d} failed.\n", k_rt, model, static_cast<int>(size));
            release_nodes_and_free(g);
            return nullptr;
        }
    }
    return g;
}

int graph_destroy(engine_graph* g) {
    if (!g) {
        ENGINE_LOG(3, "%sDestroy graph failed. The pointer of graph is nullptr.\n", k_rt);
        return -1;
    }
    release_nodes_and_free(g);
    return 0;
}

// ---- context phases ----

int context_pre_run(exec_context* ctx) {
    if (!ctx) {
        ENGINE_LOG(3, "%sPre-run graph failed. The pointer of [context] is nullptr.\n", k_rt);
        return -1;
    }
    int rc = ctx->scheduler->pre_run(ctx->scheduler, ctx->graph);
    if (rc != 0) ENGINE_LOG(3, "%sPre-run failed.\n", k_rt);
    return rc;
}

int context_run(exec_context* ctx) {
    if (!ctx) {
        ENGINE_LOG(3, "%sRun graph failed. The pointer of [context] is nullptr.\n", k_rt);
        return -1;
    }
    int rc = ctx->scheduler->run(ctx->scheduler, ctx->graph);
    if (rc != 0) ENGINE_LOG(3, "%sRun failed.\n", k_rt);
    return rc;
}

int context_post_run(exec_context* ctx) {
    if (!ctx) {
        ENGINE_LOG(3, "%sPost-run graph failed. The pointer of [context] is nullptr.\n", k_rt);
        return -1;
    }
    int rc = ctx->scheduler->post_run(ctx->scheduler, ctx->graph);
    if (rc != 0) ENGINE_LOG(3, "%sPost-run failed.\n", k_rt);
    return rc;
}

void context_destroy(exec_context* ctx) {
    if (!ctx) return;
    for (int32_t i = 0; ctx->groups && i < ctx->group_count; ++i) {
        engine_free(ctx->groups[i].inputs);
        engine_free(ctx->groups[i].outputs);
        engine_free(ctx->groups[i].nodes);
    }
    engine_free(ctx->groups);
    exec_graph_free(ctx->graph);
    engine_free(ctx);
}

// ---- accessors ----

int32_t runtime_graph_input_count(const engine_graph* g) {
    if (!g) {
        ENGINE_LOG(3, "%sGet graph input count failed. The pointer of graph is nullptr.\n", k_rt);
        return -1;
    }
    return static_cast<int32_t>(g->input_count);
}

int32_t runtime_graph_output_count(const engine_graph* g) {
    if (!g) {
        ENGINE_LOG(3, "%sGet graph output count failed. The pointer of graph is nullptr.\n", k_rt);
        return -1;
    }
    return static_cast<int32_t>(g->output_count);
}

engine_tensor* runtime_graph_input(const engine_graph* g, int32_t i) {
    if (!g) {
        ENGINE_LOG(3, "%sGet graph input tensor failed. The pointer of graph is nullptr.\n", k_rt);
        return nullptr;
    }
    if (i < 0) {
        ENGINE_LOG(3, "%sGet graph input tensor failed. The index of tensor is illegal.\n", k_rt);
        return nullptr;
    }
    if (static_cast<uint32_t>(i) >= g->input_count) {
        ENGINE_LOG(3, "%sGet graph input tensor failed. The index of tensor is out of range.\n", k_rt);
        return nullptr;
    }
    return graph_tensor(g, g->inputs[i]);
}

engine_tensor* runtime_graph_output(const engine_graph* g, int32_t i) {
    if (!g) {
        ENGINE_LOG(3, "%sGet graph output tensor failed. The pointer of graph is nullptr.\n", k_rt);
        return nullptr;
    }
    if (i < 0) {
        ENGINE_LOG(3, "%sGet graph output tensor failed. The index of node is illegal.\n", k_rt);
        return nullptr;
    }
    if (static_cast<uint32_t>(i) >= g->output_count) {
        ENGINE_LOG(3, "%sGet graph output tensor failed. The index of tensor is out of range.\n", k_rt);
        return nullptr;
    }
    return graph_tensor(g, g->outputs[i]);
}

engine_tensor* runtime_graph_tensor(const engine_graph* g, const char* name) {
    if (!g) {
        ENGINE_LOG(3, "%sGet graph tensor failed. The pointer of [graph] is nullptr.\n", k_rt);
        return nullptr;
    }
    if (!name) {
        ENGINE_LOG(3, "%sGet graph tensor failed. The pointer of [tensor_name] is nullptr.\n", k_rt);
        return nullptr;
    }
    for (uint32_t i = 0; i < g->node_count; ++i) {
        const engine_node* n = g->nodes[i];
        for (uint32_t k = 0; n && k < n->output_count; ++k) {
            engine_tensor* t = graph_tensor(g, n->outputs[k]);
            if (t && t->name && std::strcmp(t->name, name) == 0) return t;
        }
    }
    return nullptr;
}

int32_t runtime_context_input_count(const exec_context* ctx) {
    if (!ctx || !ctx->graph) {
        ENGINE_LOG(3, "%sGet context input exec tensor number failed. The pointer of context is nullptr.\n", k_rt);
        return -1;
    }
    return static_cast<int32_t>(ctx->graph->input_count);
}

int32_t runtime_context_output_count(const exec_context* ctx) {
    if (!ctx || !ctx->graph) {
        ENGINE_LOG(3, "%sGet context output exec tensor number failed. The pointer of context is nullptr.\n", k_rt);
        return -1;
    }
    return static_cast<int32_t>(ctx->graph->output_count);
}

namespace {
exec_tensor* context_io(const exec_context* ctx, int32_t i, bool input) {
    const char* dir = input ? "input" : "output";
    if (!ctx || !ctx->graph) {
        ENGINE_LOG(3, "%sGet context %s exec tensor failed. The pointer of context is nullptr.\n", k_rt, dir);
        return nullptr;
    }
    if (i < 0) {
        ENGINE_LOG(3, "%sGet context %s exec tensor failed. The index of exec tensor is illegal.\n", k_rt, dir);
        return nullptr;
    }
    const exec_graph* eg = ctx->graph;
    if (static_cast<uint32_t>(i) >= (input ? eg->input_count : eg->output_count)) {
        ENGINE_LOG(3, "%sGet context %s exec tensor failed. The index of exec tensor is out of range.\n", k_rt, dir);
        return nullptr;
    }
    uint32_t id = input ? eg->inputs[i] : eg->outputs[i];
    return id == EXEC_NO_TENSOR ? nullptr : exec_tensor_at(eg, id);
}
}  // namespace

exec_tensor* runtime_context_input(const exec_context* ctx, int32_t i) { return context_io(ctx, i, true); }
exec_tensor* runtime_context_output(const exec_context* ctx, int32_t i) { return context_io(ctx, i, false); }

exec_tensor* runtime_context_tensor(const exec_context* ctx, const char* name) {
    if (!ctx || !ctx->graph) {
        ENGINE_LOG(3, "%sGet context exec tensor failed. The pointer of context is nullptr.\n", k_rt);
        return nullptr;
    }
    return exec_tensor_at(ctx->graph, exec_find_tensor(ctx->graph, name));
}

uint64_t runtime_exec_tensor_size(const exec_tensor* t) {
    if (!t) {
        ENGINE_LOG(3, "%sGet exec tensor buffer size failed. The pointer of exec tensor is nullptr.\n", k_rt);
        return 0;
    }
    return tensor_byte_size(t->tensor);
}

int runtime_exec_tensor_buffer(const exec_tensor* t, void** vir, uint64_t* phys) {
    if (!t) {
        ENGINE_LOG(3, "%sGet exec tensor buffer failed. The pointer of exec tensor is nullptr.\n", k_rt);
        return -1;
    }
    if (vir) *vir = t->vir;
    if (phys) *phys = t->phys;
    return 0;
}

int runtime_set_exec_tensor_buffer(exec_tensor* t, void* vir, uint64_t phys) {
    if (!t) {
        ENGINE_LOG(3, "%sSet exec tensor buffer failed. The pointer of exec tensor is nullptr.\n", k_rt);
        return -1;
    }
    t->vir = vir;
    t->phys = phys;
    t->bound = 0;
    return 0;
}

const char* runtime_exec_tensor_name(const exec_tensor* t) {
    if (!t || !t->tensor) {
        ENGINE_LOG(3, "%sGet exec tensor name failed. The pointer of exec tensor is nullptr.\n", k_rt);
        return nullptr;
    }
    return t->tensor->name;
}

int32_t runtime_tensor_shape(const engine_tensor* t, int32_t* dims, int32_t capacity) {
    if (!t) {
        ENGINE_LOG(3, "%sGet tensor shape failed. The pointer of [tensor] is nullptr.\n", k_rt);
        return -1;
    }
    if (!dims) {
        ENGINE_LOG(3, "%sGet tensor shape failed. The pointer of [dims] is nullptr.\n", k_rt);
        return -1;
    }
    if (capacity < 0) {
        ENGINE_LOG(3, "%sGet tensor shape failed. The [dim_number](%d) is illegal.\n", k_rt, capacity);
        return -1;
    }
    if (static_cast<uint32_t>(capacity) < t->dim_count) return -1;
    std::memcpy(dims, t->dims, sizeof(int32_t) * t->dim_count);
    return static_cast<int32_t>(t->dim_count);
}

int runtime_set_tensor_shape(engine_tensor* t, const int32_t* dims, int32_t count) {
    if (!t) {
        ENGINE_LOG(3, "%sSet tensor shape failed. The pointer of [tensor] is nullptr.\n", k_rt);
        return -1;
    }
    if (!dims) {
        ENGINE_LOG(3, "%sSet tensor shape failed. The pointer of [dims] is nullptr.\n", k_rt);
        return -1;
    }
    if (count < 0) {
        ENGINE_LOG(3, "%sSet tensor shape failed. The [dim_number](%d) is illegal.\n", k_rt, count);
        return -1;
    }
    return tensor_set_dims(t, dims, static_cast<uint32_t>(count));
}

const char* runtime_tensor_name(const engine_tensor* t) {
    if (!t) {
        ENGINE_LOG(3, "%sGet tensor name failed. The pointer of [tensor] is nullptr.\n", k_rt);
        return nullptr;
    }
    return t->name;
}

int64_t runtime_tensor_size(const engine_tensor* t) {
    if (!t) {
        ENGINE_LOG(3, "%sGet tensor buffer size failed. The pointer of [tensor] is nullptr.\n", k_rt);
        return -1;
    }
    return static_cast<int64_t>(tensor_byte_size(t));
}

void* runtime_tensor_data(const engine_tensor* t) {
    if (!t) {
        ENGINE_LOG(3, "%sGet tensor buffer failed. The pointer of [tensor] is nullptr.\n", k_rt);
        return nullptr;
    }
    return t->data;
}

int runtime_set_tensor_data(engine_tensor* t, void* buffer, int32_t size) {
    if (!t) {
        ENGINE_LOG(3, "%sSet tensor buffer failed. The pointer of [tensor] is nullptr.\n", k_rt);
        return -1;
    }
    if (!buffer) {
        ENGINE_LOG(3, "%sSet tensor buffer failed. The pointer of [buffer] is nullptr.\n", k_rt);
        return -1;
    }
    if (size < 1) {
        ENGINE_LOG(3, "%sSet tensor buffer failed. The [buffer_size](%d) is illegal.\n", k_rt, size);
        return -1;
    }
    auto bytes = static_cast<int64_t>(tensor_byte_size(t));
    if (size != bytes) {
        ENGINE_LOG(3, "%sSet tensor buffer failed. The [buffer_size] is not match(%d vs %d) with tensor size.\n", k_rt,
                   size, static_cast<int>(bytes));
        return -1;
    }
    if (t->data_owned) engine_free(t->data);
    t->data_owned = 0;
    t->cmm_mark = 0;
    t->data = buffer;
    return 0;
}
