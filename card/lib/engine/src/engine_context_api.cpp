// Contexts of a handle (an exec graph each, split into IO groups) and their synchronous runs.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine_context.h"
#include "npu/npu_backend.h"
#include "engine_runtime.h"
#include "zv_engine_api.h"

namespace {

// Number of strides that bind may write into an exec tensor. check_strides refuses a buffer that
// brings more, and bind stops at the same limit, so the two must keep using this one constant.
constexpr uint32_t k_stride_slots = 8;
// Room for a group tensor name "<name>_<group>"; a longer name is refused, never cut.
constexpr size_t k_name_room = 256;

// Common entry check of the run calls. The handle is tested before h->graph is read, and a result
// of 0 lets callers write the check and the early return in one if. A null handle or context
// counts as not inited, a null IO struct as an illegal parameter.
uint32_t check_run_args(const engine_handle* h, const exec_context* ctx, const ZV_ENGINE_IO_T* io) {
    if (!h) {
        ENGINE_LOG(2, "[Engine] Handle {0x%016llX} not inited.\n", as_addr(h));
        return ZV_ERR_ENGINE_NOT_INIT;
    }
    if (!ctx) {
        ENGINE_LOG(2, "[Engine] Context {0x%016llX} not inited.\n", as_addr(ctx));
        return ZV_ERR_ENGINE_NOT_INIT;
    }
    if (!io) {
        ENGINE_LOG(2, "[Engine] IO struct pointer {0x%016llX} is nullptr.\n", as_addr(io));
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    if (!h->graph) {
        ENGINE_LOG(2, "[Engine] The handle {0x%016llX} was not inited.\n", as_addr(h));
        return ZV_ERR_ENGINE_NOT_INIT;
    }
    return 0;
}

// The counts must be equal, not just large enough: the run code uses one index for the caller's
// buffers and for the graph's or group's own lists, so a larger count would read past those lists
// and a smaller one would leave tensors with old buffers. A null array is accepted when its count
// is 0.
uint32_t check_counts(const ZV_ENGINE_IO_T* io, uint32_t inputs, uint32_t outputs) {
    if (io->nInputSize != inputs) {
        ENGINE_LOG(2, "[Engine] IO structs input count do not match { pIO: %d vs. Ctx: %d }.\n",
                   static_cast<int>(io->nInputSize), static_cast<int>(inputs));
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    if (io->nOutputSize != outputs) {
        ENGINE_LOG(2, "[Engine] IO structs output count do not match { pIO: %d vs. Ctx: %d }.\n",
                   static_cast<int>(io->nOutputSize), static_cast<int>(outputs));
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    if ((inputs && !io->pInputs) || (outputs && !io->pOutputs)) {
        ENGINE_LOG(2, "[Engine] IO buffer array pointer {0x%016llX} was NULL.\n",
                   as_addr(inputs && !io->pInputs ? io->pInputs : io->pOutputs));
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    return 0;
}

// A buffer whose strides are taken must give no more than the tensor's slots.
uint32_t check_strides(const ZV_ENGINE_IO_BUFFER_T& b, const ZV_ENGINE_IOMETA_T* meta) {
    // Strides count only when the model's IO meta has a stride array. Without one, whatever the
    // buffer says is ignored here and in bind, so it is not refused either. A count of 0 means
    // that the caller gives no strides.
    if (!meta || !meta->pStride || b.nStrideSize == 0) return 0;
    if (b.nStrideSize > k_stride_slots || !b.pStride) {
        ENGINE_LOG(2, "[Engine] IO buffer strides {count: %d, pointer: 0x%016llX} do not fit %u slots.\n",
                   static_cast<int>(b.nStrideSize), as_addr(b.pStride), k_stride_slots);
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    return 0;
}

// Points the exec tensor at the caller's memory without copying the data, so the buffers have to
// stay valid until the run is over. A null tensor stands for a graph input or output without an
// exec tensor and is skipped.
void bind(exec_tensor* t, const ZV_ENGINE_IO_BUFFER_T& b, const ZV_ENGINE_IOMETA_T* meta) {
    if (!t) return;
    t->vir = b.pVirAddr;
    t->phys = b.phyAddr;
    t->bound = b.nSize;
    // With a stride count of 0 the loop does nothing and the tensor keeps the strides it already
    // had. With 4 strides, slots 0 to 3 are replaced and slots 4 to 7 stay as they were.
    if (meta && meta->pStride)
        for (uint32_t s = 0; s < b.nStrideSize && s < k_stride_slots; ++s) t->strides[s] = static_cast<uint32_t>(b.pStride[s]);
}

// Answers null for a missing list or an index past its end, which check_strides and bind both read
// as "no strides for this buffer".
const ZV_ENGINE_IOMETA_T* meta_at(const ZV_ENGINE_IOMETA_T* metas, uint32_t count, uint32_t i) {
    return metas && i < count ? &metas[i] : nullptr;
}

// Run batch and parallel flag for every NPU node of the context.
void apply_run_settings(exec_graph* eg, const ZV_ENGINE_IO_T* io) {
    for (uint32_t i = 0; i < eg->node_count; ++i) {
        exec_node* n = eg->nodes[i];
        if (!n || !n->node || n->node->op_type != ENGINE_OP_KESTRUM) continue;
        // The node gets the caller's batch unchanged, including 0, whereas the graph gets the
        // resolved value worked out below.
        npu_exec_set_run(n, io->nBatchSize, io->nParallelRun);
        uint32_t batch = io->nBatchSize;
        // A batch of 0 asks for the model's own batch, taken from the first handle of the node's
        // record. With nBatchSize 0 and a first handle of batch 4, run_batch becomes 4; without a
        // record or handles it stays 0.
        if (batch == 0) {
            const npu_node_record* rec = npu_record_of(n->node);
            batch = rec && rec->handle_count > 0 ? rec->handles[0].batch : 0;
        }
        // Written once per matching node, so with several such nodes the last one decides
        // run_batch. A graph without any keeps its previous values.
        eg->run_batch = batch;
        eg->parallel = io->nParallelRun;
    }
}

// Adds a node id unless the list has it already; both cases give true, and false means that the
// list is full. An id keeps the place of its first insertion, which matters because the group's
// nodes are run in list order.
bool append_unique(context_group& g, uint32_t id, uint32_t capacity) {
    for (int32_t i = 0; i < g.node_count; ++i)
        if (g.nodes[i] == id) return true;
    if (static_cast<uint32_t>(g.node_count) >= capacity) return false;
    g.nodes[g.node_count++] = id;
    return true;
}

bool node_has(const uint32_t* ids, uint32_t count, uint32_t id) {
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

// Splits the context into the IO groups of the model's tensor extra records; false when the
// records do not fit the exec graph's inputs and outputs.
bool build_groups(exec_context* ctx) {
    const exec_graph* eg = ctx->graph;
    const engine_tensor_extra_list* list = nullptr;
    // A model without extra records is valid: the context keeps groups null and group_count 0, and
    // runs treat it as a single group.
    if (!graph_io_extras(eg->graph, &list)) {
        ENGINE_LOG(4, "[Engine] Cannot get io extra tensor.\n");
        return true;
    }
    // Group numbers start at 0, so the highest one plus 1 is the number of groups: records with
    // groups 0, 1 and 2 give most 2 and three groups. If no record goes above 0 there is nothing
    // to split.
    int32_t most = -1;
    for (uint32_t r = 0; r < list->count; ++r)
        if (list->items[r].group > most) most = list->items[r].group;
    if (most <= 0) return true;
    int32_t groups = most + 1;
    // The array and its count are stored in ctx before they are filled, so that after a failure
    // further down they can still be reached from the context that the caller passes to
    // context_destroy.
    ctx->groups = static_cast<context_group*>(engine_calloc(static_cast<size_t>(groups), sizeof(context_group)));
    if (!ctx->groups) return false;
    ctx->group_count = groups;
    // Every group gets the same share of the graph's inputs and outputs. Six inputs in three
    // groups give two slots each; a group that matches a third input makes the whole split fail
    // below.
    uint32_t per_in = eg->input_count / static_cast<uint32_t>(groups);
    uint32_t per_out = eg->output_count / static_cast<uint32_t>(groups);
    for (int32_t k = 0; k < groups; ++k) {
        context_group& g = ctx->groups[k];
        // The extra element keeps the request above zero bytes when a share is 0, since an
        // allocator may answer such a request with null and that would be taken for lack of
        // memory.
        g.inputs = static_cast<uint32_t*>(engine_calloc(per_in + 1, sizeof(uint32_t)));
        g.outputs = static_cast<uint32_t*>(engine_calloc(per_out + 1, sizeof(uint32_t)));
        g.nodes = static_cast<uint32_t*>(engine_calloc(eg->node_count + 1, sizeof(uint32_t)));
        if (!g.inputs || !g.outputs || !g.nodes) return false;
    }
    for (uint32_t r = 0; r < list->count; ++r) {
        const engine_tensor_extra& e = list->items[r];
        // Records with a negative group belong to no group. Every other number is at most `most`,
        // so it is a valid index into ctx->groups.
        if (!e.name || e.group < 0) continue;
        context_group& g = ctx->groups[e.group];
        // Each record is matched by name against the graph's inputs first and then its outputs,
        // since a record does not say which of the two it describes.
        for (int dir = 0; dir < 2; ++dir) {
            const uint32_t* ids = dir == 0 ? eg->inputs : eg->outputs;
            uint32_t count = dir == 0 ? eg->input_count : eg->output_count;
            uint32_t* slots = dir == 0 ? g.inputs : g.outputs;
            int32_t& used = dir == 0 ? g.input_count : g.output_count;
            uint32_t room = dir == 0 ? per_in : per_out;
            for (uint32_t j = 0; j < count; ++j) {
                const exec_tensor* t = ids[j] == EXEC_NO_TENSOR ? nullptr : exec_tensor_at(eg, ids[j]);
                if (!t || !t->tensor->name || std::strcmp(t->tensor->name, e.name) != 0) continue;
                if (static_cast<uint32_t>(used) >= room) {
                    ENGINE_LOG(2, "[Engine] IO group {%d} holds more than %u %s.\n", e.group, room,
                               dir == 0 ? "inputs" : "outputs");
                    return false;
                }
                slots[used++] = ids[j];
            }
        }
    }
    for (int32_t k = 0; k < groups; ++k) {
        context_group& g = ctx->groups[k];
        uint32_t cap = eg->node_count;
        // For each input, only the first node that reads it is added, and for each output the
        // first node that writes it. If node 0 reads the input and also writes the output,
        // append_unique leaves it in the list once.
        for (int32_t i = 0; i < g.input_count; ++i)
            for (uint32_t n = 0; n < eg->node_count; ++n)
                if (node_has(eg->nodes[n]->inputs, eg->nodes[n]->input_count, g.inputs[i])) {
                    append_unique(g, n, cap);
                    break;
                }
        for (int32_t i = 0; i < g.output_count; ++i)
            for (uint32_t n = 0; n < eg->node_count; ++n)
                if (node_has(eg->nodes[n]->outputs, eg->nodes[n]->output_count, g.outputs[i])) {
                    append_unique(g, n, cap);
                    break;
                }
        // Follow the owners of the last node's outputs until the list stops growing.
        for (uint32_t guard = 0; g.node_count > 0 && guard <= eg->node_count; ++guard) {
            uint32_t last = g.nodes[g.node_count - 1];
            const exec_node* n = eg->nodes[last];
            for (uint32_t o = 0; o < n->output_count; ++o) {
                const exec_tensor* t = exec_node_output(n, o);
                if (t && t->owner) append_unique(g, t->owner->id, cap);
            }
            // The tail changes only when something was appended. Ids are unique and the list holds
            // at most node_count of them, so the loop must end. When one pass appends several
            // owners, the next pass follows the last of them.
            if (g.nodes[g.node_count - 1] == last) break;
        }
    }
    return true;
}

// Builds the scheduler and exec graph pair but runs no node preparation; that is context_pre_run's
// part. The scheduler registry has to be set up first, or the lookup of "SYNC" gives null and
// creation fails.
exec_context* context_create(engine_handle* h) {
    auto* ctx = static_cast<exec_context*>(engine_calloc(1, sizeof(exec_context)));
    if (!ctx) return nullptr;
    ctx->scheduler = find_scheduler("SYNC");
    ctx->graph = exec_graph_create(h->graph);
    if (!ctx->scheduler || !ctx->graph) {
        ENGINE_LOG(3, "[Engine][Context]\tCannot create exec graph.\n");
        context_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

// The exec tensor of group `group`'s IO meta: group 0 uses the meta's name, group g the name
// "<name>_<g>". Null (logged) when the name does not fit or names no exec tensor.
exec_tensor* group_tensor(exec_context* ctx, const ZV_ENGINE_IOMETA_T& meta, uint32_t group) {
    const char* base = meta.pName ? meta.pName : "";
    char composed[k_name_room];
    const char* name = base;
    if (group != 0) {
        int len = std::snprintf(composed, sizeof(composed), "%s_%d", base, static_cast<int>(group));
        // snprintf returns the length the full text would need, so 255 characters still fit with
        // the terminator and 256 are refused. Group 2 of "data" becomes "data_2". A cut name could
        // match the tensor of another group.
        if (len < 0 || static_cast<size_t>(len) >= sizeof(composed)) {
            ENGINE_LOG(2, "[Engine] Tensor name {%s} of IO group {%u} is too long.\n", base, group);
            return nullptr;
        }
        name = composed;
    }
    exec_tensor* t = runtime_context_tensor(ctx, name);
    if (!t) ENGINE_LOG(2, "[Engine] Tensor {name: %s} of IO group {%u} was not found.\n", name, group);
    return t;
}

// Binds the group's buffers by the names of its IO metas, after checking all of them; 0 or the
// refusal's status.
uint32_t bind_group(exec_context* ctx, const ZV_ENGINE_IO_INFO_T& info, const ZV_ENGINE_IO_INFO_T& info0,
                    uint32_t group, const ZV_ENGINE_IO_T* io) {
    // Pass 0 looks up every tensor and checks every stride count, and pass 1 binds. A refusal
    // therefore leaves all tensors with the buffers they had, instead of a mix of old and new
    // ones.
    for (int pass = 0; pass < 2; ++pass)
        for (int dir = 0; dir < 2; ++dir) {
            const ZV_ENGINE_IOMETA_T* metas = dir == 0 ? info.pInputs : info.pOutputs;
            uint32_t count = dir == 0 ? info.nInputSize : info.nOutputSize;
            const ZV_ENGINE_IOMETA_T* metas0 = dir == 0 ? info0.pInputs : info0.pOutputs;
            uint32_t count0 = dir == 0 ? info0.nInputSize : info0.nOutputSize;
            const ZV_ENGINE_IO_BUFFER_T* bufs = dir == 0 ? io->pInputs : io->pOutputs;
            for (uint32_t i = 0; i < count; ++i) {
                exec_tensor* t = group_tensor(ctx, metas[i], group);
                if (!t) return ZV_ERR_ENGINE_ILLEGAL_PARAM;
                if (pass == 0) {
                    // Whether strides are taken is decided by the meta of group 0 at the same
                    // position, for every group. The index into the caller's buffers is in range
                    // because check_counts compared them with the same info before.
                    if (uint32_t rc = check_strides(bufs[i], meta_at(metas0, count0, i))) return rc;
                } else {
                    bind(t, bufs[i], meta_at(metas0, count0, i));
                }
            }
        }
    return 0;
}

}  // namespace

extern "C" ZV_S32 ZV_ENGINE_CreateContext(ZV_ENGINE_HANDLE handle) {
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    // Makes the test and the creation one step: when two threads start their first run together,
    // the second waits, sees a count of 1 and returns without a second context. CreateContextV2
    // must not take create_lock itself, since the mutex is not recursive and is held here.
    std::lock_guard<std::mutex> lock(handle->create_lock);
    if (handle->context_count.load() > 0) return 0;
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    return ZV_ENGINE_CreateContextV2(handle, &ctx);
}

// Creates, prepares and splits the context first and adds it to the handle's list last, so another
// thread cannot pick up a half-built one. *pContext is written on success only, and each failure
// after preparation undoes it with context_post_run before context_destroy.
extern "C" ZV_S32 ZV_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T* pContext) {
    if (uint32_t rc = api_check_output(handle, pContext, "[Engine] Context pointer {0x%016llX} was NULL.\n"))
        return static_cast<ZV_S32>(rc);
    exec_context* ctx = context_create(handle);
    if (!ctx) {
        ENGINE_LOG(2, "[Engine] Create context failed.\n");
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    ENGINE_LOG(6, "[Engine] Create context done.\n");
    if (context_pre_run(ctx) != 0) {
        ENGINE_LOG(2, "[Engine] \"Pre-run graph with context failed.\n");
        context_post_run(ctx);  // gives back what the nodes prepared before the failure
        context_destroy(ctx);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    if (!build_groups(ctx)) {
        ENGINE_LOG(2, "[Engine] Create context failed.\n");
        context_post_run(ctx);
        context_destroy(ctx);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    exec_context** grown = nullptr;
    {
        // Covers only the exchange of the array, not the slow preparation above. The count is read
        // under the lock, so two threads adding contexts at once get different slots.
        std::lock_guard<std::mutex> lock(handle->list_lock);
        int32_t count = handle->context_count.load();
        grown = static_cast<exec_context**>(engine_calloc(static_cast<size_t>(count) + 1, sizeof(exec_context*)));
        if (grown) {
            // The array grows by one slot each time: with two contexts, both pointers are copied
            // and the new one goes to index 2. The old array may be freed here because
            // handle_context reads it under the same lock.
            if (handle->contexts) std::memcpy(grown, handle->contexts, sizeof(exec_context*) * static_cast<size_t>(count));
            grown[count] = ctx;
            engine_free(handle->contexts);
            handle->contexts = grown;
            handle->context_count++;
        }
    }
    if (!grown) {
        ENGINE_LOG(2, "[Engine] Allocate memory failed. Create context failed.\n");
        context_post_run(ctx);
        context_destroy(ctx);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    *pContext = ctx;
    return 0;
}

// Runs on context 0 of the handle and creates it on first use. If the caller made contexts with
// ZV_ENGINE_CreateContextV2 before, context 0 is the first of those and no further one is made.
extern "C" ZV_S32 ZV_ENGINE_RunSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_T* pIO) {
    if (!handle) {
        ENGINE_LOG(2, "[Engine] Handle {0x%016llX} not inited.\n", as_addr(handle));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_NOT_INIT);
    }
    if (!pIO) {
        ENGINE_LOG(2, "[Engine] IO struct pointer {0x%016llX} is nullptr.\n", as_addr(pIO));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    exec_context* ctx = handle_context(handle, 0);
    if (!ctx) {
        if (ZV_ENGINE_CreateContext(handle) != 0) {
            ENGINE_LOG(2, "[Engine] Create context failed.\n");
            return static_cast<ZV_S32>(ZV_ERR_ENGINE_NOT_INIT);
        }
        // Read again from the list rather than taken from the creation call, because another
        // thread may have been the one that created it.
        ctx = handle_context(handle, 0);
    }
    return ZV_ENGINE_RunSyncV2(handle, ctx, pIO);
}

// The buffers are stored in the context's own tensors with no lock taken here, so a context serves
// one run at a time; threads that run in parallel each need their own.
extern "C" ZV_S32 ZV_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_ENGINE_IO_T* pIO) {
    if (uint32_t rc = check_run_args(handle, context, pIO)) return static_cast<ZV_S32>(rc);
    if (context->group_count > 1) return ZV_ENGINE_RunGroupIOSync(handle, context, 0, pIO);
    exec_graph* eg = context->graph;
    if (uint32_t rc = check_counts(pIO, eg->input_count, eg->output_count)) return static_cast<ZV_S32>(rc);
    const ZV_ENGINE_IO_INFO_T& info0 = handle->infos[0];
    // All buffers are checked before the first one is bound, so a refused call does not disturb
    // the bindings of an earlier run.
    for (uint32_t i = 0; i < pIO->nInputSize; ++i)
        if (uint32_t rc = check_strides(pIO->pInputs[i], meta_at(info0.pInputs, info0.nInputSize, i)))
            return static_cast<ZV_S32>(rc);
    for (uint32_t i = 0; i < pIO->nOutputSize; ++i)
        if (uint32_t rc = check_strides(pIO->pOutputs[i], meta_at(info0.pOutputs, info0.nOutputSize, i)))
            return static_cast<ZV_S32>(rc);
    for (uint32_t i = 0; i < pIO->nInputSize; ++i) {
        // A graph input that no operator uses has no exec tensor and takes no buffer.
        uint32_t id = eg->inputs[i];
        bind(id == EXEC_NO_TENSOR ? nullptr : exec_tensor_at(eg, id), pIO->pInputs[i],
             meta_at(info0.pInputs, info0.nInputSize, i));
    }
    for (uint32_t i = 0; i < pIO->nOutputSize; ++i) {
        uint32_t id = eg->outputs[i];
        bind(id == EXEC_NO_TENSOR ? nullptr : exec_tensor_at(eg, id), pIO->pOutputs[i],
             meta_at(info0.pOutputs, info0.nOutputSize, i));
    }
    apply_run_settings(eg, pIO);
    int rc = context_run(context);
    if (rc != 0) {
        // The scheduler's own status reaches only the log; the caller gets one fixed code.
        // ZV_ENGINE_RunGroupIOSync reports a failed run with a different code.
        ENGINE_LOG(2, "[Engine] Run graph failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_RUN);
    }
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_U32 nGroup,
                                           ZV_ENGINE_IO_T* pIO) {
    if (uint32_t rc = check_run_args(handle, context, pIO)) return static_cast<ZV_S32>(rc);
    // The context's groups bound the index too: a context of another handle may have fewer.
    int32_t groups = handle->group_count;
    // The smaller of the two counts applies. With three groups in the handle and two in the
    // context, group 2 is refused. A context_group count of 0 means an unsplit context and leaves
    // the handle's count in force.
    if (context->group_count > 0 && context->group_count < groups) groups = context->group_count;
    if (nGroup >= static_cast<ZV_U32>(groups)) {
        ENGINE_LOG(2, "[Engine] IO info index {%d > %d} is out of range.\n", static_cast<int>(nGroup),
                   static_cast<int>(handle->group_count));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    const ZV_ENGINE_IO_INFO_T& info = handle->infos[nGroup];
    if (uint32_t rc = check_counts(pIO, info.nInputSize, info.nOutputSize)) return static_cast<ZV_S32>(rc);
    if (uint32_t rc = bind_group(context, info, handle->infos[0], nGroup, pIO)) return static_cast<ZV_S32>(rc);
    exec_graph* eg = context->graph;
    apply_run_settings(eg, pIO);
    int rc = 0;
    if (!context->groups) {
        // A model with one IO group: group 0 is the whole context.
        rc = context_run(context);
    } else {
        const context_group& g = context->groups[nGroup];
        // Calls the nodes directly in list order, without the scheduler, and stops at the first
        // non-zero result.
        for (int32_t i = 0; rc == 0 && i < g.node_count; ++i) {
            exec_node* n = exec_node_at(eg, g.nodes[i]);
            // A node without a method or run function has nothing to do and counts as success; an
            // id that leads to no node is an error.
            rc = n && n->method && n->method->run ? n->method->run(n) : (n ? 0 : -1);
            if (rc != 0) ENGINE_LOG(2, "[Engine] Scheduler run failed.\n");
        }
    }
    if (rc != 0) {
        ENGINE_LOG(3, "[Engine] Run failed.\n");
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_FAILURE);
    }
    return 0;
}
