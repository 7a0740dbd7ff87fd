// Kestrum graph nodes: NPU handles (one per compiled batch size) and the shared parameters in
// contiguous memory, made at graph creation and given back at graph destruction.
#include <cstring>

#include "engine_loader.h"
#include "npu/kestrum_internal.h"
#include "npu/npu_backend.h"

namespace {

const char* safe(const char* s) { return s ? s : ""; }

// Reads the mode from the first four bytes of a graph-wide extra tensor, so the answer holds for
// every blob of the graph. A missing or shorter tensor counts as uncompressed.
bool compressed(const engine_graph* g) {
    const engine_tensor* t = graph_extra_by_name(g, "extra_compress_mode");
    if (!t || !t->data || tensor_byte_size(t) < sizeof(uint32_t)) return false;
    uint32_t mode = 0;
    std::memcpy(&mode, t->data, sizeof(mode));
    return mode == 1;
}

// One NPU handle from a blob tensor. A handle the library created before failing (a blob whose
// IO description it could not read) is destroyed here: nothing keeps its id.
int create_handle(const engine_graph* g, npu_node_record* rec, const engine_tensor* blob, uint32_t* id) {
    uint64_t size = tensor_byte_size(blob);
    // The NPU call takes a 32-bit size, so a larger blob is refused here instead of being cut by
    // the cast.
    if (!blob->data || size == 0 || size > UINT32_MAX) return -1;
    const void* bytes = blob->data;
    void* inflated = nullptr;
    uint64_t create_size = size;
    if (compressed(g)) {
        int64_t n = gzip_inflated_size(blob->data, size);
        if (n <= 0 || n > UINT32_MAX) return -1;
        inflated = engine_malloc(static_cast<size_t>(n));
        if (!inflated) return -1;
        if (gzip_inflate(blob->data, size, inflated) != 0) {
            ENGINE_LOG(2, "%sDecompress model failed{0x%08X}.\n", k_itp, static_cast<unsigned>(-1));
            engine_free(inflated);
            return -1;
        }
        bytes = inflated;
        create_size = static_cast<uint64_t>(n);
    }
    // UINT32_MAX stands for "no handle made". If the call fails but has changed it, there is a
    // handle to destroy; *id is written only on success.
    uint32_t made = UINT32_MAX;
    int rc = ZV_NPU_Create_handle(&made, bytes, static_cast<uint32_t>(create_size), &rec->handle_attr);
    // Freed on success and failure alike, as the inflated copy serves only the creation call; for
    // an uncompressed blob the pointer is null and nothing happens.
    engine_free(inflated);
    if (rc != 0) {
        if (made != UINT32_MAX) ZV_NPU_Destroy_handle(made);
        return rc;
    }
    *id = made;
    return 0;
}

// Only owned data goes back to engine_free. The fields are cleared together so that no stale
// address or placement mark outlives the data.
void drop_tensor_data(engine_tensor* t) {
    if (t->data_owned) engine_free(t->data);
    t->data_owned = 0;
    t->cmm_mark = 0;
    t->data = nullptr;
    t->phys = 0;
}

// The node's shared parameters in contiguous memory, placed once per graph.
int place_shared(engine_graph* g, engine_node* node, const kestrum_params* p, npu_node_record* rec) {
    engine_tensor* t = p->shared_tensor_name ? graph_tensor(g, graph_find_tensor(g, p->shared_tensor_name)) : nullptr;
    if (!p->shared_key) {
        ENGINE_LOG(4,
                   "%sNode {id: %d, name: %s} shared params is ZERO, it's extremely unusual, may needs to check model "
                   "conversion.\n",
                   k_itp, static_cast<int>(node->id), safe(node->name));
        if (t) drop_tensor_data(t);
        return 0;
    }
    if (!t) return 0;  // a key without its tensor: the IO stays unbound and pre-run reports it
    uint64_t bytes = tensor_byte_size(t);
    // An earlier node has already placed this tensor. Its address and size are borrowed, but
    // shared_vir stays null, so kestrum_release frees the block only through the node that
    // allocated it.
    if (t->cmm_mark) {
        rec->shared_phys = t->phys;
        rec->shared_size = static_cast<uint32_t>(bytes);
        return 0;
    }
    uint32_t size = bytes ? static_cast<uint32_t>(bytes) : 128;
    void* vir = nullptr;
    uint64_t phys = 0;
    // A size beyond 32 bits fails without allocating, since the cast above would have cut it. An
    // empty tensor still asks for 128 bytes.
    int rc = bytes > UINT32_MAX ? -1 : kestrum_mem_alloc(g, &vir, &phys, size);
    if (rc != 0) {
        ENGINE_LOG(2, "%sCreate node {id: %d, name: %s} shared params {size: %dBytes} failed{0x%08X}.\n", k_itp,
                   static_cast<int>(node->id), safe(node->name), static_cast<int>(size), static_cast<unsigned>(rc));
        ENGINE_LOG(2, "%sCreate shard param %s memory for node {index: %d, name: %s} failed{0x%08X}.\n", k_itp, "CMM",
                   static_cast<int>(node->id), safe(node->name), static_cast<unsigned>(rc));
        return rc;
    }
    if (t->data && bytes) std::memcpy(vir, t->data, static_cast<size_t>(bytes));
    // The old copy goes only after its bytes have been moved. Ownership is then cleared because
    // the new block must go back through kestrum_mem_free, not engine_free.
    if (t->data_owned) engine_free(t->data);
    t->data_owned = 0;
    t->cmm_mark = 1;
    t->data = vir;
    t->phys = phys;
    rec->shared_phys = phys;
    rec->shared_vir = vir;
    rec->shared_size = size;
    return 0;
}

int init_handles(engine_graph* g, engine_node* node, npu_node_record* rec) {
    auto* p = static_cast<const kestrum_params*>(node->params);
    // Without a batch table the node has a single compiled model, held by its last input tensor,
    // and gets one handle with batch 1. Shared parameters are not placed on this path.
    if (!p || p->batch_count == 0 || !p->entries) {
        uint32_t last = node->input_count ? node->inputs[node->input_count - 1] : UINT32_MAX;
        engine_tensor* blob = node->input_count ? graph_tensor(g, last) : nullptr;
        if (!blob || !blob->data) {
            ENGINE_LOG(2, "%sCannot find node {index: %d, name: %s} input qev tensor {index: %d}.\n", k_itp,
                       static_cast<int>(node->id), safe(node->name), static_cast<int>(last));
            return -1;
        }
        rec->handles[0].batch = 1;
        int rc = create_handle(g, rec, blob, &rec->handles[0].id);
        if (rc != 0) {
            ENGINE_LOG(2, "%sCreate interpreter {id: %d, name: %s, size: %d} handle failed{0x%08X}.\n", k_itp,
                       static_cast<int>(node->id), safe(node->name), static_cast<int>(tensor_element_count(blob)),
                       static_cast<unsigned>(rc));
            return rc;
        }
        rec->handle_count = 1;
        return 0;
    }
    int rc = place_shared(g, node, p, rec);
    if (rc != 0) return rc;
    // Entries past KESTRUM_MAX_BATCH get no handle; kestrum_release walks the handles under the
    // same bound.
    uint32_t count = p->batch_count < KESTRUM_MAX_BATCH ? p->batch_count : KESTRUM_MAX_BATCH;
    for (uint32_t i = 0; i < count; ++i) {
        engine_tensor* blob = graph_tensor(g, p->entries[i].blob_index);
        rc = blob ? create_handle(g, rec, blob, &rec->handles[i].id) : -1;
        if (rc != 0) {
            ENGINE_LOG(2, "%sCreate NPU {id: %d, name: %s, index: %d, size: %d} handle failed{0x%08X}.\n", k_itp,
                       static_cast<int>(node->id), safe(node->name), static_cast<int>(i),
                       static_cast<int>(blob ? tensor_byte_size(blob) : 0), static_cast<unsigned>(rc));
            return rc;
        }
        rec->handles[i].batch = p->entries[i].batch;
        rec->handle_count = i + 1;  // release destroys what was created
    }
    return 0;
}

}  // namespace

// The operator type is checked before the cast, because the private slot of another kind of node
// need not hold an npu_node_record. The result is also null before kestrum_init and after a
// completed release.
npu_node_record* npu_record_of(const engine_node* node) {
    if (!node || node->op_type != ENGINE_OP_KESTRUM || !node->graph || !node->graph->node_private ||
        node->id >= node->graph->node_count)
        return nullptr;
    return static_cast<npu_node_record*>(node->graph->node_private[node->id]);
}

int kestrum_init(engine_node* node, void* npu_set) {
    engine_graph* g = node ? node->graph : nullptr;
    if (!g || !g->node_private || node->id >= g->node_count) return -1;
    auto* rec = static_cast<npu_node_record*>(engine_calloc(1, sizeof(npu_node_record)));
    if (!rec) {
        ENGINE_LOG(2, "%sCreate itp graph memory for node {index: %d, name: %s} failed.\n", k_itp,
                   static_cast<int>(node->id), safe(node->name));
        return -1;
    }
    // Stored before any handle is made, so after a failure kestrum_release can still find the
    // record and give back what was created. Its zeroed fields mean no handles and no owned
    // memory.
    g->node_private[node->id] = rec;
    rec->handle_attr.affinity = npu_set ? *static_cast<const uint32_t*>(npu_set) : 0;
    // The attributes must be complete before init_handles, which passes them to each creation
    // call. The name is the graph's own pointer, not a copy.
    rec->handle_attr.name = g->name;
    int rc = init_handles(g, node, rec);
    if (rc != 0)
        ENGINE_LOG(2, "%sCreate NPU {id: %d, name: %s} handle failed{0x%08X}.\n", k_itp, static_cast<int>(node->id),
                   safe(node->name), static_cast<unsigned>(rc));
    return rc;
}

int kestrum_release(engine_node* node) {
    npu_node_record* rec = npu_record_of(node);
    if (node && node->params) kestrum_params_clear(static_cast<kestrum_params*>(node->params));
    if (!rec) return 0;
    // A handle that cannot be destroyed is logged and the loop goes on, so one failure does not
    // keep the others alive.
    for (uint32_t i = 0; i < rec->handle_count && i < KESTRUM_MAX_BATCH; ++i) {
        int rc = ZV_NPU_Destroy_handle(rec->handles[i].id);
        if (rc != 0)
            ENGINE_LOG(2, "%sDestroy itp handle {id: %d} failed{0x%08X}.\n", k_itp, static_cast<int>(rec->handles[i].id),
                       static_cast<unsigned>(rc));
    }
    // Reset before the memory is freed: if that fails, the record stays in place, and another
    // release retries the memory without destroying the handles again.
    rec->handle_count = 0;
    if (rec->shared_vir) {
        int rc = kestrum_mem_free(rec->shared_vir, rec->shared_phys);
        if (rc != 0) {
            ENGINE_LOG(2, "%sFree node {id: %d, name: %s} shared params failed{0x%08X}.\n", k_itp,
                       static_cast<int>(node->id), safe(node->name), static_cast<unsigned>(rc));
            return rc;
        }
        rec->shared_vir = nullptr;
    }
    engine_free(rec);
    node->graph->node_private[node->id] = nullptr;
    return 0;
}
