/*
 * Holds the model graph in memory and the process-wide registries of devices, memory warps,
 * operators and schedulers. Tensors, extra tensors and nodes are kept in pointer arrays, and their
 * id is their position there; nodes and tensors refer to each other by these ids, never by
 * pointer. node_set_input and node_set_output write both sides of such a link, and a tensor needs
 * a producer node before it can become a graph input or output. The registries exist between
 * core_init and core_release, which sets them up and takes them down in opposite orders. Most
 * functions report failure as -1 or null.
 */
#include "engine_core.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

// Name lookups answer the first (lowest) id of a name. A model names thousands of tensors and
// looks each name up, so the answer comes from a hash table that is extended with the entries
// made since the last lookup; entries that had no name yet are looked at again, and a rename of
// a named entry (counted in g_renames) or a stale hit makes the table start over.
namespace {
// One counter for the whole process: a rename in any graph makes the tables of every graph start
// over at their next lookup. That costs time but cannot give a wrong answer.
std::atomic<uint64_t> g_renames{0};
}  // namespace

struct engine_name_index {
    // The keys are copies of the names, so a table stays readable after a tensor or node has been
    // freed. Whether a hit still holds is checked in find_named.
    struct table {
        std::unordered_map<std::string, uint32_t> ids;
        uint32_t indexed = 0;           // entries [0, indexed) were looked at
        std::vector<uint32_t> unnamed;  // of those, the ones that had no name then
        uint64_t renames = 0;
        void clear() {
            ids.clear();
            indexed = 0;
            unnamed.clear();
        }
    };
    std::mutex mtx;  // guards both tables (lookups of one graph may come from several threads)
    table tensors, nodes;
};

namespace {

constexpr const char* k_core = "[ENGINE][Core]";

// Grows a pointer array of `T*` to hold at least `need` entries.
template <typename T>
bool grow_array(T*& array, uint32_t& capacity, uint32_t need) {
    // Doubles from 8, so 9 entries give room for 16 and 17 give 32. The new tail is zeroed. If
    // memory runs out, array and capacity are unchanged and the old entries stay usable.
    if (need <= capacity) return true;
    uint32_t next = capacity ? capacity * 2 : 8;
    while (next < need) next *= 2;
    auto* grown = static_cast<T*>(engine_calloc(next, sizeof(T)));
    if (!grown) return false;
    if (array) std::memcpy(grown, array, sizeof(T) * capacity);
    engine_free(array);
    array = grown;
    capacity = next;
    return true;
}

// Appends to a list whose room is the next power of two of its count (at least 8), so that a
// model with many entries loads in time linear in them, not quadratic.
bool append_id(uint32_t*& list, uint32_t& count, uint32_t id) {
    if (count == UINT32_MAX) return false;
    // The room is not stored but follows from the count: 8 for up to 8 entries, then doubled
    // whenever the count is a power of two. At count 8, 8 & 7 is 0 and the list moves to 16 slots;
    // at 12, 12 & 11 is 8 and there is still room. This holds only for lists made by this
    // function, so one allocated elsewhere must not be passed in.
    if (!list || (count >= 8 && (count & (count - 1)) == 0)) {
        uint64_t room = count < 8 ? 8 : uint64_t{count} * 2;
        auto* grown = static_cast<uint32_t*>(engine_malloc(sizeof(uint32_t) * room));
        if (!grown) return false;
        if (list) std::memcpy(grown, list, sizeof(uint32_t) * count);
        engine_free(list);
        list = grown;
    }
    list[count++] = id;
    return true;
}

void free_extra_list(engine_graph* g) {
    // The data of this extra tensor is not numbers but the bytes of a pointer to a heap list,
    // which tensor_free knows nothing about. The size test makes sure that a whole pointer is
    // there to be read.
    engine_tensor* t = graph_extra_by_name(g, "QEV_IO_EXTRA");
    if (!t || !t->data || tensor_byte_size(t) < sizeof(void*)) return;
    engine_tensor_extra_list* list = nullptr;
    std::memcpy(&list, t->data, sizeof(list));
    if (!list) return;
    for (uint32_t i = 0; i < list->count; ++i) engine_free(list->items[i].name);
    engine_free(list->items);
    engine_free(list);
    // Clears the stored pointer, so a second call finds null and does not free the list again.
    std::memset(t->data, 0, sizeof(list));
}

}  // namespace

// Frees everything the record owns but not the record, which node_free gives back afterwards. The
// final memset leaves null pointers and zero counts, so clearing twice does no harm. A null
// entries or strides pointer is accepted even if its count is not 0.
void kestrum_params_clear(kestrum_params* p) {
    if (!p) return;
    for (uint32_t i = 0; p->entries && i < p->batch_count; ++i) {
        kestrum_batch_entry& e = p->entries[i];
        for (uint32_t k = 0; e.strides && k < e.stride_count; ++k) {
            engine_free(e.strides[k].key);
            engine_free(e.strides[k].expr);
        }
        engine_free(e.strides);
    }
    engine_free(p->entries);
    engine_free(p->shared_key);
    engine_free(p->shared_tensor_name);
    std::memset(p, 0, sizeof(*p));
}

// ---- graphs ----

engine_graph* graph_create() { return static_cast<engine_graph*>(engine_calloc(1, sizeof(engine_graph))); }

// The order matters. free_extra_list needs the extra tensors, so it runs before they are freed,
// and node_free writes into g->nodes, so that array goes after its nodes. names comes from new and
// needs delete; the rest comes from the engine's allocator.
void graph_free(engine_graph* g) {
    if (!g) return;
    for (uint32_t i = 0; i < g->subgraph_count; ++i) {
        engine_subgraph_record* r = g->subgraphs[i];
        if (!r) continue;
        for (auto* ids : r->ids) engine_free(ids);
        engine_free(r);
    }
    engine_free(g->subgraphs);
    engine_free(g->name);
    free_extra_list(g);
    for (uint32_t i = 0; i < g->extra_count; ++i) tensor_free(g->extras[i]);
    engine_free(g->extras);
    for (uint32_t i = 0; i < g->tensor_count; ++i) tensor_free(g->tensors[i]);
    engine_free(g->tensors);
    for (uint32_t i = 0; i < g->node_count; ++i) node_free(g->nodes[i]);
    engine_free(g->nodes);
    engine_free(g->inputs);
    engine_free(g->outputs);
    engine_free(g->node_private);
    delete g->names;
    engine_free(g);
}

int graph_set_name(engine_graph* g, const char* name) {
    if (!g) return -1;
    char* copy = nullptr;
    // The copy is made before the old name is freed, so a failed allocation keeps the old name,
    // and passing the graph's current name is fine. A null name removes it.
    if (name && !(copy = engine_strdup(name))) return -1;
    engine_free(g->name);
    g->name = copy;
    return 0;
}

namespace {
// Marks both the tensor and the node that produces it. A tensor starts with producer -1, which
// graph_node answers with null, so node_set_output or tensor_set_producer has to come first. Role
// and kind change only after the id was stored; a tensor added as both input and output keeps the
// role of the later call.
int add_graph_io(engine_graph* g, uint32_t tensor_id, bool input) {
    engine_tensor* t = graph_tensor(g, tensor_id);
    if (!t) return -1;
    engine_node* producer = graph_node(g, t->producer);
    if (!producer) return -1;
    if (input) {
        if (!append_id(g->inputs, g->input_count, tensor_id)) return -1;
        t->role = ENGINE_ROLE_INPUT;
        producer->kind = ENGINE_NODE_GRAPH_INPUT;
    } else {
        if (!append_id(g->outputs, g->output_count, tensor_id)) return -1;
        t->role = ENGINE_ROLE_OUTPUT;
        producer->kind = ENGINE_NODE_GRAPH_OUTPUT;
    }
    return 0;
}
}  // namespace

int graph_add_input(engine_graph* g, uint32_t tensor_id) { return add_graph_io(g, tensor_id, true); }
int graph_add_output(engine_graph* g, uint32_t tensor_id) { return add_graph_io(g, tensor_id, false); }

// Replaces the list and does not restore it on failure: ids {3, 99} in a graph of 10 tensors leave
// tensor 3 as the only input and return -1. The old list is freed first, so ids must not point
// into it. Tensors dropped from the list keep their role.
int graph_set_inputs(engine_graph* g, const uint32_t* ids, uint32_t count) {
    if (!g || (count && !ids)) return -1;
    engine_free(g->inputs);
    g->inputs = nullptr;
    g->input_count = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (graph_add_input(g, ids[i]) != 0) return -1;
    return 0;
}

int graph_set_outputs(engine_graph* g, const uint32_t* ids, uint32_t count) {
    if (!g || (count && !ids)) return -1;
    engine_free(g->outputs);
    g->outputs = nullptr;
    g->output_count = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (graph_add_output(g, ids[i]) != 0) return -1;
    return 0;
}

// The wide signed index takes both unsigned ids and the -1 that stands for "none" without
// conversion, so callers may pass a producer field unchecked and get null.
engine_tensor* graph_tensor(const engine_graph* g, int64_t index) {
    if (!g || index < 0 || index >= g->tensor_count) return nullptr;
    return g->tensors[index];
}
engine_node* graph_node(const engine_graph* g, int64_t index) {
    if (!g || index < 0 || index >= g->node_count) return nullptr;
    return g->nodes[index];
}
engine_tensor* graph_extra(const engine_graph* g, int64_t index) {
    if (!g || index < 0 || index >= g->extra_count) return nullptr;
    return g->extras[index];
}

namespace {
// Answers a lookup in three steps: start over if a rename happened or entries vanished, take in
// the entries that are new or have gained a name since, then look the name up and check the hit.
// Names have to be changed through tensor_set_name or node_set_name, because a miss is not
// compared with the entries themselves.
template <typename T>
int32_t find_named(engine_name_index::table& tb, T* const* items, uint32_t count, const char* name) {
    // Takes indexes from the table, which may be older than the array, so it also covers an index
    // past the end and a freed entry.
    auto name_of = [&](uint32_t i) -> const char* { return i < count && items[i] ? items[i]->name : nullptr; };
    uint64_t renames = g_renames.load(std::memory_order_acquire);
    if (renames != tb.renames || tb.indexed > count) {
        tb.clear();
        tb.renames = renames;
    }
    auto note = [&](uint32_t i) {
        const char* n = name_of(i);
        if (!n) return false;
        auto [it, fresh] = tb.ids.emplace(n, i);
        // Keeps the lowest id for a name even when entries get their names out of order. If tensor
        // 5 is known as "x" and the unnamed tensor 2 is then called "x", the stored id drops from
        // 5 to 2.
        if (!fresh && it->second > i) it->second = i;
        return true;
    };
    for (size_t k = 0; k < tb.unnamed.size();) {
        if (note(tb.unnamed[k])) {
            // The last element fills the gap and k stays where it is, so the moved element is
            // looked at too. The order of the list does not matter, because note keeps the lowest
            // id anyway.
            tb.unnamed[k] = tb.unnamed.back();
            tb.unnamed.pop_back();
        } else {
            ++k;
        }
    }
    for (; tb.indexed < count; ++tb.indexed)
        if (!note(tb.indexed)) tb.unnamed.push_back(tb.indexed);
    auto it = tb.ids.find(name);
    if (it == tb.ids.end()) return -1;
    // The stored id is only a hint until the entry itself still shows the name. This catches an
    // entry that was freed, or renamed without the counter.
    const char* n = name_of(it->second);
    if (n && std::strcmp(n, name) == 0) return static_cast<int32_t>(it->second);
    // Renamed or freed behind the table's back: answer from the entries, and start over next time.
    tb.clear();
    for (uint32_t i = 0; i < count; ++i)
        if ((n = name_of(i)) && std::strcmp(n, name) == 0) return static_cast<int32_t>(i);
    return -1;
}

engine_name_index* names_of(const engine_graph* g) {
    // The table is a cache, which is why it may be added to a const graph. It is made at the first
    // lookup; if that fails the callers scan the array instead, which is slower but gives the same
    // lowest id.
    if (!g->names) const_cast<engine_graph*>(g)->names = new (std::nothrow) engine_name_index();
    return g->names;
}
}  // namespace

int32_t graph_find_tensor(const engine_graph* g, const char* name) {
    if (!g || !name) return -1;
    engine_name_index* x = names_of(g);
    if (!x) {
        for (uint32_t i = 0; i < g->tensor_count; ++i)
            if (g->tensors[i] && g->tensors[i]->name && std::strcmp(g->tensors[i]->name, name) == 0)
                return static_cast<int32_t>(i);
        return -1;
    }
    std::lock_guard<std::mutex> lock(x->mtx);
    return find_named(x->tensors, g->tensors, g->tensor_count, name);
}
int32_t graph_find_node(const engine_graph* g, const char* name) {
    if (!g || !name) return -1;
    engine_name_index* x = names_of(g);
    if (!x) {
        for (uint32_t i = 0; i < g->node_count; ++i)
            if (g->nodes[i] && g->nodes[i]->name && std::strcmp(g->nodes[i]->name, name) == 0)
                return static_cast<int32_t>(i);
        return -1;
    }
    std::lock_guard<std::mutex> lock(x->mtx);
    return find_named(x->nodes, g->nodes, g->node_count, name);
}
int32_t graph_find_extra(const engine_graph* g, const char* name) {
    if (!g || !name) return -1;
    // Extra tensors have no table and are searched one by one; here too the first match wins.
    for (uint32_t i = 0; i < g->extra_count; ++i)
        if (g->extras[i] && g->extras[i]->name && std::strcmp(g->extras[i]->name, name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}
engine_tensor* graph_extra_by_name(const engine_graph* g, const char* name) {
    // A miss travels as -1 into graph_extra, which turns it into null.
    return graph_extra(g, graph_find_extra(g, name));
}

// ---- nodes ----

engine_node* node_create(engine_graph* g, const char* name, uint32_t op_type, uint32_t version) {
    if (!g) return nullptr;
    // Room is made first, so once the node is built, adding it to the graph cannot fail.
    if (!grow_array(g->nodes, g->node_capacity, g->node_count + 1)) return nullptr;
    auto* n = static_cast<engine_node*>(engine_calloc(1, sizeof(engine_node)));
    if (!n) return nullptr;
    n->inputs = static_cast<uint32_t*>(engine_calloc(8, sizeof(uint32_t)));
    n->outputs = static_cast<uint32_t*>(engine_calloc(8, sizeof(uint32_t)));
    if (name) n->name = engine_strdup(name);
    if (!n->inputs || !n->outputs || (name && !n->name)) {
        if (name && !n->name)
            ENGINE_LOG(2, "[ENGINE][Core][Base]\tCannot %s {op: %d} for node {name: %s}.\n", "set name",
                       static_cast<int>(op_type), name);
        // n->graph is still null at this point, so node_free releases the node's memory without
        // touching the graph.
        node_free(n);
        return nullptr;
    }
    n->input_capacity = n->output_capacity = 8;
    // The id is the node's index in g->nodes and is stored in tensors as producer and consumer, so
    // a node must keep its place for as long as the graph lives.
    n->id = g->node_count;
    n->kind = ENGINE_NODE_ORDINARY;
    n->op_type = op_type;
    n->op_version = version;
    n->graph = g;
    g->nodes[g->node_count++] = n;
    return n;
}

namespace {
// Grows by doubling: a node of many inputs is built in time linear in them.
bool ensure_slots(uint32_t*& list, uint32_t& capacity, uint32_t need) {
    if (need <= capacity) return true;
    // Doubles, but jumps straight to the need if that is larger: from 8 slots, slot 8 leads to 16
    // and slot 39 to 40. The cap keeps the doubling from wrapping around.
    uint32_t room = capacity > UINT32_MAX / 2 ? UINT32_MAX : capacity * 2;
    if (room < need) room = need;
    auto* grown = static_cast<uint32_t*>(engine_calloc(room, sizeof(uint32_t)));
    if (!grown) return false;
    if (list) std::memcpy(grown, list, sizeof(uint32_t) * capacity);
    engine_free(list);
    list = grown;
    capacity = room;
    return true;
}
}  // namespace

// Writes the link on both sides: the tensor's id into the node and the node's id into the tensor's
// consumers. input_count becomes slot + 1, so slots are to be filled in rising order; setting slot
// 0 after slot 2 would bring the count back to 1. Each call adds a consumer entry, so a tensor
// read through two slots lists the node twice.
int node_set_input(engine_node* n, uint32_t slot, engine_tensor* t) {
    // The highest slot number is refused because slot + 1 would wrap to 0 and pass the capacity
    // check.
    if (!n || !t || slot == UINT32_MAX) return -1;
    if (!ensure_slots(n->inputs, n->input_capacity, slot + 1)) return -1;
    if (t->consumer_count >= t->consumer_capacity) {
        if (t->consumer_capacity > UINT32_MAX / 2) return -1;
        uint32_t cap = t->consumer_capacity ? t->consumer_capacity * 2 : 8;  // doubling: linear in the consumers
        auto* grown = static_cast<int32_t*>(engine_malloc(sizeof(int32_t) * cap));
        if (!grown) return -1;
        if (t->consumers) std::memcpy(grown, t->consumers, sizeof(int32_t) * t->consumer_capacity);
        // Unused consumer entries hold -1, since 0 is a valid node id. The block comes from
        // engine_malloc, so the tail has to be filled by hand.
        for (uint32_t i = t->consumer_capacity; i < cap; ++i) grown[i] = -1;
        engine_free(t->consumers);
        t->consumers = grown;
        t->consumer_capacity = cap;
    }
    n->inputs[slot] = t->id;
    n->input_count = slot + 1;
    t->consumers[t->consumer_count++] = static_cast<int32_t>(n->id);
    return 0;
}

// A tensor has one producer, so binding it as the output of a second node replaces the first one
// in the tensor, while the first node still lists it. As with inputs, the last slot set determines
// the count.
int node_set_output(engine_node* n, uint32_t slot, engine_tensor* t) {
    if (!n || !t || slot == UINT32_MAX) return -1;
    if (!ensure_slots(n->outputs, n->output_capacity, slot + 1)) return -1;
    n->outputs[slot] = t->id;
    n->output_count = slot + 1;
    t->producer = static_cast<int32_t>(n->id);
    return 0;
}

int node_set_name(engine_node* n, const char* name) {
    if (!n) return -1;
    char* copy = nullptr;
    if (name && !(copy = engine_strdup(name))) return -1;
    // Only a change to an existing name counts as a rename. A first name needs no signal, because
    // the lookup table keeps a list of unnamed entries and looks at them again.
    if (n->name) g_renames.fetch_add(1, std::memory_order_release);
    engine_free(n->name);
    n->name = copy;
    return 0;
}

void node_free(engine_node* n) {
    if (!n) return;
    // Empties the node's place without moving the others or lowering node_count, so all other ids
    // stay valid and graph_node gives null for this one. The comparison with n protects a slot
    // that holds a different node.
    if (n->graph && n->id < n->graph->node_count && n->graph->nodes[n->id] == n) n->graph->nodes[n->id] = nullptr;
    engine_free(n->name);
    engine_free(n->inputs);
    engine_free(n->outputs);
    // This record owns further allocations that have to go before the record itself; for other
    // operator types the single engine_free below is all that is done.
    if (n->op_type == ENGINE_OP_KESTRUM && n->params) kestrum_params_clear(static_cast<kestrum_params*>(n->params));
    engine_free(n->params);
    engine_free(n);
}

// ---- tensors ----

namespace {
// Creates a tensor that belongs to no graph yet; the two callers give it an id and a place. It
// starts with no producer (-1) and eight free consumer entries, and the zeroed record means no
// dimensions, data or quantisation arrays.
engine_tensor* new_tensor(const char* name, uint16_t dtype) {
    auto* t = static_cast<engine_tensor*>(engine_calloc(1, sizeof(engine_tensor)));
    if (!t) return nullptr;
    t->consumers = static_cast<int32_t*>(engine_malloc(sizeof(int32_t) * 8));
    if (name) t->name = engine_strdup(name);
    if (!t->consumers || (name && !t->name)) {
        engine_free(t->consumers);
        engine_free(t->name);
        engine_free(t);
        return nullptr;
    }
    for (int i = 0; i < 8; ++i) t->consumers[i] = -1;
    t->consumer_capacity = 8;
    t->role = ENGINE_ROLE_VAR;
    t->producer = -1;
    t->dtype = dtype;
    return t;
}
}  // namespace

engine_tensor* tensor_create(engine_graph* g, const char* name, uint16_t dtype) {
    if (!g || !grow_array(g->tensors, g->tensor_capacity, g->tensor_count + 1)) return nullptr;
    engine_tensor* t = new_tensor(name, dtype);
    if (!t) return nullptr;
    t->id = g->tensor_count;
    g->tensors[g->tensor_count++] = t;
    return t;
}

// Extra tensors are numbered on their own from 0, so extra 0 and tensor 0 are different objects.
// Binding one to a node would store an id that graph_tensor resolves to some other tensor or to
// none.
engine_tensor* extra_tensor_create(engine_graph* g, const char* name, uint16_t dtype) {
    if (!g || !grow_array(g->extras, g->extra_capacity, g->extra_count + 1)) return nullptr;
    engine_tensor* t = new_tensor(name, dtype);
    if (!t) return nullptr;
    t->id = g->extra_count;
    g->extras[g->extra_count++] = t;
    return t;
}

int tensor_set_dims(engine_tensor* t, const int32_t* dims, uint32_t count) {
    if (!t || count > 7 || (count && !dims)) return -1;
    // Writes every slot, so a shape with fewer dimensions leaves nothing of the previous one:
    // going from {1, 3, 8, 8} to {1, 10} leaves zeros from index 2 on.
    for (uint32_t i = 0; i < ENGINE_MAX_DIMS; ++i) t->dims[i] = i < count ? dims[i] : 0;
    t->dim_count = count;
    return 0;
}

int tensor_set_name(engine_tensor* t, const char* name) {
    if (!t) return -1;
    char* copy = nullptr;
    if (name && !(copy = engine_strdup(name))) return -1;
    if (t->name) g_renames.fetch_add(1, std::memory_order_release);
    engine_free(t->name);
    t->name = copy;
    return 0;
}

// Sets the tensor's side of the link only; the node's output list is unchanged. node_set_output
// writes both.
int tensor_set_producer(engine_tensor* t, int32_t node_id) {
    if (!t) return -1;
    t->producer = node_id;
    return 0;
}
int tensor_set_role(engine_tensor* t, uint8_t role) {
    if (!t) return -1;
    t->role = role;
    return 0;
}
int tensor_set_quant_axis(engine_tensor* t, uint8_t axis) {
    if (!t) return -1;
    t->quant_axis = axis;
    return 0;
}
int tensor_set_dtype(engine_tensor* t, uint16_t dtype) {
    if (!t) return -1;
    t->dtype = dtype;
    return 0;
}

// Bit 0 of quant_flags says that the tensor owns scale arrays, and 16 that zero points were given:
// 0 or 16 for a single scale, 1 or 17 for arrays. The old arrays are freed before the input is
// copied, so scales and zero_points must not point to the tensor's own.
int tensor_set_quant(engine_tensor* t, const float* scales, const int32_t* zero_points, uint32_t count) {
    if (!t || count == 0 || !scales) return -1;
    if (t->quant_flags & 1) {
        engine_free(t->scales);
        engine_free(t->zero_points);
        t->scales = nullptr;
        t->zero_points = nullptr;
    }
    if (count == 1) {
        t->scale = scales[0];
        t->zero_point = zero_points ? zero_points[0] : 0;
        t->quant_flags = zero_points ? 16 : 0;
        return 0;
    }
    // The count is not stored. tensor_quant_count works it out again from quant_axis and the
    // shape, so it has to agree with that dimension: 64 scales need a 64 there, or readers will
    // see a different number.
    t->scales = static_cast<float*>(engine_memdup(scales, sizeof(float) * count));
    if (zero_points) t->zero_points = static_cast<int32_t*>(engine_memdup(zero_points, sizeof(int32_t) * count));
    if (!t->scales || (zero_points && !t->zero_points)) {
        // Half a pair is not kept: both arrays go and the flags are cleared, so that tensor_free
        // and the readers do not take them for valid.
        engine_free(t->scales);
        engine_free(t->zero_points);
        t->scales = nullptr;
        t->zero_points = nullptr;
        t->quant_flags = 0;
        return -1;
    }
    t->quant_flags = zero_points ? 17 : 1;
    return 0;
}

// Returns the number of values the tensor has, not the number written. With 64 scales and a
// capacity of 16 it fills 16 and returns 64, so a call with capacity 0 can be used to ask for the
// size. Either output may be null, and missing zero points read as 0.
int tensor_get_quant(const engine_tensor* t, float* scales, int32_t* zero_points, uint32_t capacity) {
    if (!t) return -1;
    uint32_t n = tensor_quant_count(t);
    if (!(t->quant_flags & 1)) {
        if (capacity >= 1) {
            if (scales) scales[0] = t->scale;
            if (zero_points) zero_points[0] = t->zero_point;
        }
        return 1;
    }
    for (uint32_t i = 0; i < n && i < capacity; ++i) {
        if (scales && t->scales) scales[i] = t->scales[i];
        if (zero_points) zero_points[i] = t->zero_points ? t->zero_points[i] : 0;
    }
    return static_cast<int>(n);
}

// A tensor without dimensions counts as one element, since the product starts at 1. A dimension of
// 0 or less makes the count 0.
uint64_t tensor_element_count(const engine_tensor* t) {
    if (!t) return 0;
    uint64_t n = 1;
    for (uint32_t i = 0; i < t->dim_count && i < ENGINE_MAX_DIMS; ++i) {
        int32_t d = t->dims[i];
        if (d <= 0) return 0;
        // Saturates: no real tensor comes near this, a malformed shape must not wrap to a small size.
        if (n > (UINT64_C(1) << 40) / static_cast<uint64_t>(d)) return UINT64_C(1) << 40;
        // The check above keeps the product at or below 2^40. Two dimensions of 1048576 reach
        // exactly that; with a third dimension of 2 the limit for n is 2^39, so the function
        // returns 2^40 without multiplying.
        n *= static_cast<uint64_t>(d);
    }
    return n;
}

uint64_t tensor_byte_size(const engine_tensor* t) {
    if (!t) return 0;
    uint64_t n = tensor_element_count(t);
    uint32_t b = engine_dtype_bits(t->dtype);
    // Whole-byte types multiply, smaller ones are packed: 6 elements of 16 bits take 12 bytes, and
    // 6 elements of 4 bits take 3, at two to a byte. A type without a known size gives 0.
    if (b >= 8) return (b / 8) * n;
    if (b >= 1) return n / (8 / b);
    return 0;
}

uint32_t tensor_quant_count(const engine_tensor* t) {
    if (!t) return 0;
    if (!(t->quant_flags & 1)) return 1;
    // Axis 0 means the second dimension and axis 1 the last one, not the dimension with that
    // index. The shape {1, 64, 56, 56} has 64 values for axis 0, and {1, 56, 56, 64} has 64 for
    // axis 1. Other axes, or too few dimensions, give 0.
    if (t->quant_axis == 0) return t->dim_count > 1 ? static_cast<uint32_t>(t->dims[1]) : 0;
    if (t->quant_axis == 1) return t->dim_count > 0 ? static_cast<uint32_t>(t->dims[t->dim_count - 1]) : 0;
    return 0;
}

// The result is a fresh copy that the caller has to release. 32 bytes are ample: the prefix, the
// longest int and the terminator need 19.
char* tensor_make_name(int number) {
    char text[32];
    std::snprintf(text, sizeof(text), "tensor_%d", number);
    return engine_strdup(text);
}

// Unlike node_free, this does not empty the tensor's place in the graph, so after freeing a single
// tensor its slot must not be used again. Data is freed only when the tensor owns it.
void tensor_free(engine_tensor* t) {
    if (!t) return;
    if (t->quant_flags & 1) {
        engine_free(t->scales);
        engine_free(t->zero_points);
    }
    if (t->data_owned) engine_free(t->data);
    engine_free(t->name);
    engine_free(t->consumers);
    engine_free(t);
}

void tensor_describe(const engine_tensor* t, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!t) return;
    int n = std::snprintf(out, size, "tensor {name: %s, type: %s, role: %s} shape: [", t->name ? t->name : "",
                          engine_dtype_name(t->dtype), engine_role_name(t->role));
    // snprintf returns the full length even when it had to cut the text, so n can pass size. The
    // test before each write keeps out + n inside the buffer and size - n from wrapping; a long
    // shape is cut but still terminated.
    for (uint32_t i = 0; i < t->dim_count && n >= 0 && static_cast<size_t>(n) < size; ++i)
        n += std::snprintf(out + n, size - n, i ? ",%d" : "%d", t->dims[i]);
    if (n >= 0 && static_cast<size_t>(n) < size) std::snprintf(out + n, size - n, "]");
}

void node_describe(const engine_node* n, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!n) return;
    const char* op = op_name(static_cast<int32_t>(n->op_type));
    std::snprintf(out, size, "node {id: %u, name: %s, op: %s, inputs: %u, outputs: %u}", n->id,
                  n->name ? n->name : "", op ? op : "unknown", n->input_count, n->output_count);
}

// ---- registries ----

namespace {

struct op_name_entry {
    int32_t type;
    char* name;
};
// Given to the vector as its release function for the names, which are copies made by
// register_op_name. Code that removes an entry therefore does not free the name itself.
void release_op_name(void* e) { engine_free(static_cast<op_name_entry*>(e)->name); }

// A null pointer means that the registry is not set up, and the register functions test for it.
// Devices and schedulers are stored as pointers and have to outlive their entry, while operator
// methods are stored by value.
engine_vector* g_devices = nullptr;
engine_vector* g_warps = nullptr;  // {name, warp}
engine_vector* g_op_names = nullptr;
engine_vector* g_op_methods = nullptr;
engine_vector* g_schedulers = nullptr;
// Also serves as the mark that the core was initialised. Only core_init and core_release take it;
// the register and find functions work without a lock.
engine_locker* g_core_lock = nullptr;

struct warp_entry {
    // Borrowed, not copied, unlike the operator names: the string passed to register_memory_warp
    // has to live as long as the entry.
    const char* name;
    memory_warp* warp;
};

constexpr const char* k_dev = "[ENGINE][Core][Registry][Device]\t";
constexpr const char* k_mem = "[ENGINE][Core][Registry][Memory]\t";
constexpr const char* k_met = "[ENGINE][Core][Registry][Method]\t";
constexpr const char* k_sch = "[ENGINE][Core][Registry][Scheduler]\t";

int32_t device_index(const char* name) {
    for (int32_t i = 0; i < engine_vector_count(g_devices); ++i) {
        auto* d = *static_cast<engine_device**>(engine_vector_get(g_devices, i));
        if (d && d->name && name && std::strcmp(d->name, name) == 0) return i;
    }
    return -1;
}

}  // namespace

extern engine_scheduler g_sync_scheduler;  // engine_exec.cpp

int device_registry_init() {
    if (g_devices) {
        ENGINE_LOG(3, "%sCan not init device registry twice.\n", k_dev);
        return -1;
    }
    g_devices = engine_vector_create(sizeof(engine_device*), nullptr);
    if (!g_devices) {
        ENGINE_LOG(2, "%sCan not init device registry, create the vector failed.\n", k_dev);
        return -1;
    }
    return 0;
}

int register_device(engine_device* device) {
    const char* name = device && device->name ? device->name : "";
    if (!g_devices) {
        ENGINE_LOG(2, "%sCan not register device {name: %s}, module was not inited.\n", k_dev, name);
        return -1;
    }
    if (!device) return -1;
    if (device->ops && device->ops->init) {
        // The device is initialised before it is listed, so one that cannot start is never found
        // by find_device. Its own status is returned as it is, so callers should test for non-zero
        // rather than for -1.
        int rc = device->ops->init(device, g_devices);
        if (rc != 0) {
            ENGINE_LOG(2, "%sCan not register device {name: %s}, device init was failed{0x%08x}.\n", k_dev, name,
                       static_cast<unsigned>(rc));
            return rc;
        }
    }
    if (engine_vector_push(g_devices, &device) != 0) {
        ENGINE_LOG(2, "%sCan not register device {name: %s}, module cannot not be inserted.\n", k_dev, name);
        return -1;
    }
    return 0;
}

engine_device* find_device(const char* name) {
    if (!g_devices) {
        ENGINE_LOG(2, "%sCan not find any device, module was not inited.\n", k_dev);
        return nullptr;
    }
    if (engine_vector_count(g_devices) == 0) {
        ENGINE_LOG(2, "%sCan not find any device, module was empty.\n", k_dev);
        return nullptr;
    }
    int32_t i = device_index(name);
    if (i < 0) {
        ENGINE_LOG(4, "%sDevice {name: %s} was not found.\n", k_dev, name ? name : "");
        return nullptr;
    }
    return *static_cast<engine_device**>(engine_vector_get(g_devices, i));
}

int32_t device_count() { return engine_vector_count(g_devices); }

engine_device* device_by_index(int32_t index) {
    if (index < 0 || index >= device_count()) {
        ENGINE_LOG(4, "%sDevice {index: %d, total %d} was not found.\n", k_dev, index, device_count());
        return nullptr;
    }
    return *static_cast<engine_device**>(engine_vector_get(g_devices, index));
}

int unregister_device(const char* name) {
    engine_device* d = find_device(name);
    if (!d) return -1;
    if (d->ops && d->ops->release) {
        int rc = d->ops->release(d);
        // A failed release is only logged; the device leaves the registry either way.
        if (rc != 0)
            ENGINE_LOG(4, "%sRelease device {name: %s} was failed{0x%08x}.\n", k_dev, name, static_cast<unsigned>(rc));
    }
    return engine_vector_remove(g_devices, device_index(name));
}

int device_registry_release() {
    if (!g_devices) return -1;
    // Takes entries from the front until none is left, because each removal shifts the indexes.
    // Release results are ignored here so that one device cannot stop the teardown.
    while (engine_vector_count(g_devices) > 0) {
        auto* d = *static_cast<engine_device**>(engine_vector_get(g_devices, 0));
        if (d && d->ops && d->ops->release) d->ops->release(d);
        engine_vector_remove(g_devices, 0);
    }
    engine_vector_destroy(g_devices);
    g_devices = nullptr;
    return 0;
}

int memory_warp_registry_init() {
    if (g_warps) {
        ENGINE_LOG(3, "%sCan not init memory warp registry twice.\n", k_mem);
        return -1;
    }
    g_warps = engine_vector_create(sizeof(warp_entry), nullptr);
    if (!g_warps) {
        ENGINE_LOG(2, "%sCan not init memory warp registry, create the vector failed.\n", k_mem);
        return -1;
    }
    return 0;
}

int register_memory_warp(const char* name, memory_warp* warp) {
    if (!g_warps) {
        ENGINE_LOG(2, "%sCan not register memory warp {name: %s}, module was not inited.\n", k_mem, name ? name : "");
        return -1;
    }
    warp_entry e{name, warp};
    if (!name || !warp || engine_vector_push(g_warps, &e) != 0) {
        ENGINE_LOG(2, "%sCan not register memory warp {name: %s}, module cannot not be inserted.\n", k_mem,
                   name ? name : "");
        return -1;
    }
    return 0;
}

namespace {
int32_t warp_index(const char* name) {
    for (int32_t i = 0; i < engine_vector_count(g_warps); ++i) {
        auto* e = static_cast<warp_entry*>(engine_vector_get(g_warps, i));
        if (name && std::strcmp(e->name, name) == 0) return i;
    }
    return -1;
}
}  // namespace

memory_warp* find_memory_warp(const char* name) {
    if (!g_warps) {
        ENGINE_LOG(2, "%sCan not find any memory warp, module was not inited.\n", k_mem);
        return nullptr;
    }
    if (engine_vector_count(g_warps) == 0) {
        ENGINE_LOG(2, "%sCan not find any memory warp, module was empty.\n", k_mem);
        return nullptr;
    }
    int32_t i = warp_index(name);
    if (i < 0) {
        ENGINE_LOG(4, "%sMemory warp {name: %s} was not found.\n", k_mem, name ? name : "");
        return nullptr;
    }
    return static_cast<warp_entry*>(engine_vector_get(g_warps, i))->warp;
}

int unregister_memory_warp(const char* name) {
    // The lookup comes first because it covers both a missing registry and an unknown name; after
    // it, the index is known to be valid. The warp object itself is left to its owner.
    if (!find_memory_warp(name)) return -1;
    return engine_vector_remove(g_warps, warp_index(name));
}

int memory_warp_registry_release() {
    if (!g_warps) return -1;
    engine_vector_destroy(g_warps);
    g_warps = nullptr;
    return 0;
}

int op_registry_init() {
    if (g_op_names) {
        ENGINE_LOG(3, "%sCan not init op name registry twice.\n", k_met);
        return -1;
    }
    g_op_names = engine_vector_create(sizeof(op_name_entry), release_op_name);
    if (!g_op_names) {
        ENGINE_LOG(2, "Can not init op name registry, create the vector failed.\n");
        return -1;
    }
    if (g_op_methods) {
        ENGINE_LOG(3, "%sCan not init op registry twice.\n", k_met);
        return -1;
    }
    g_op_methods = engine_vector_create(sizeof(op_method), nullptr);
    if (!g_op_methods) {
        ENGINE_LOG(2, "Can not init op registry, create the vector failed.\n");
        return -1;
    }
    // These two types get a name without a method, so that op_name can answer for nodes that have
    // nothing to run.
    register_op_name(ENGINE_OP_INPUT, "Input");
    register_op_name(ENGINE_OP_CONST, "Const");
    return 0;
}

int register_op_name(int32_t op_type, const char* name) {
    if (!g_op_names) {
        ENGINE_LOG(2, "%sCan not register op name {name: %s}, module was not inited.\n", k_met, name ? name : "");
        return -1;
    }
    op_name_entry e{op_type, engine_strdup(name)};
    // The vector takes over the copied name only if the push succeeds; otherwise it has to be
    // freed here.
    if (!e.name || engine_vector_push(g_op_names, &e) != 0) {
        engine_free(e.name);
        ENGINE_LOG(2, "%sCan not register op name {name: %s}, module cannot not be inserted.\n", k_met,
                   name ? name : "");
        return -1;
    }
    return 0;
}

// Lists one implementation for an operator type and version. A type can have several versions but
// shares one name, which the first registration sets; later ones leave it alone. The record is
// copied into the vector, so the caller's may be temporary.
int register_op_method(int32_t op_type, const char* name, const op_method* method) {
    if (!name || !method) {
        ENGINE_LOG(3, "%sCan not register op method {type: %d, name: %s}, params was nullptr.\n", k_met, op_type,
                   name ? name : "");
        return -1;
    }
    if (!g_op_names || !g_op_methods) {
        ENGINE_LOG(2, "%sCan not find any op method {type: %d, name: %s}, module was not inited.\n", k_met, op_type,
                   name);
        return -1;
    }
    bool failed = false;
    bool named_here = false;
    if (!op_name(op_type)) {
        if (register_op_name(op_type, name) != 0) {
            ENGINE_LOG(2, "%sRegister op method {type: %d, name: %s} name was failed.\n", k_met, op_type, name);
            failed = true;
        } else {
            named_here = true;
        }
    }
    if (!failed && find_op_method(method->op_type, method->op_version)) {
        ENGINE_LOG(3, "%sCan not register method {type: %d, version: %d} registry, same one exists.\n", k_met,
                   method->op_type, method->op_version);
        failed = true;
    }
    if (!failed && engine_vector_push(g_op_methods, method) != 0) {
        ENGINE_LOG(2, "%sCan not register method {type: %d, version: %d}, module cannot not be inserted.\n", k_met,
                   method->op_type, method->op_version);
        failed = true;
    }
    if (failed) {
        // Takes back the name only if this call added it and no method of the type is listed, so a
        // refused duplicate does not strip the name from versions that work. The search runs from
        // the end because the name was pushed last.
        if (named_here && op_methods_of_type(op_type) == 0) {
            for (int32_t i = engine_vector_count(g_op_names) - 1; i >= 0; --i)
                if (static_cast<op_name_entry*>(engine_vector_get(g_op_names, i))->type == op_type) {
                    engine_vector_remove(g_op_names, i);
                    break;
                }
        }
        ENGINE_LOG(2, "%sRegister op method {type: %d, name: %s} method was failed.\n", k_met, op_type, name);
        return -1;
    }
    return 0;
}

// The version has to match exactly; there is no step down to an older one. A miss is not logged,
// since register_op_method uses this lookup to test for duplicates.
const op_method* find_op_method(int32_t op_type, int32_t version) {
    if (!g_op_methods) {
        ENGINE_LOG(2, "%sCan not find any op method {type: %d, version: %d}, module was not inited.\n", k_met, op_type,
                   version);
        return nullptr;
    }
    for (int32_t i = 0; i < engine_vector_count(g_op_methods); ++i) {
        auto* m = static_cast<const op_method*>(engine_vector_get(g_op_methods, i));
        if (m->op_type == op_type && m->op_version == version) return m;
    }
    return nullptr;
}

int32_t op_method_count() {
    if (!g_op_methods) {
        ENGINE_LOG(2, "%sCan not find any op method, module was not inited.\n", k_met);
        return 0;
    }
    return engine_vector_count(g_op_methods);
}

const op_method* op_method_by_index(int32_t index) {
    return static_cast<const op_method*>(engine_vector_get(g_op_methods, index));
}

int32_t op_methods_of_type(int32_t op_type) {
    int32_t n = 0;
    for (int32_t i = 0; i < engine_vector_count(g_op_methods); ++i)
        if (static_cast<op_method*>(engine_vector_get(g_op_methods, i))->op_type == op_type) n++;
    return n;
}

// The text belongs to the registry and is freed with its entry, so callers must not keep the
// pointer beyond unregister_op_method or op_registry_release.
const char* op_name(int32_t op_type) {
    if (!g_op_names) {
        ENGINE_LOG(2, "%sCan not find any op name, module was not inited.\n", k_met);
        return nullptr;
    }
    for (int32_t i = 0; i < engine_vector_count(g_op_names); ++i) {
        auto* e = static_cast<op_name_entry*>(engine_vector_get(g_op_names, i));
        if (e->type == op_type) return e->name;
    }
    return nullptr;
}

// Removes at most one method per call; version 0 matches any version and takes the first. For a
// type with versions 1 and 2, a call with 0 removes version 1 and keeps the name, and the next one
// removes version 2 together with the name.
int unregister_op_method(int32_t op_type, int32_t version) {
    if (!g_op_methods || !g_op_names) return -1;
    if (op_methods_of_type(op_type) > 0) {
        for (int32_t i = 0; i < engine_vector_count(g_op_methods); ++i) {
            auto* m = static_cast<op_method*>(engine_vector_get(g_op_methods, i));
            if (m->op_type == op_type && (version == 0 || m->op_version == version)) {
                engine_vector_remove(g_op_methods, i);
                break;
            }
        }
    }
    if (op_methods_of_type(op_type) == 0) {
        for (int32_t i = 0; i < engine_vector_count(g_op_names); ++i)
            if (static_cast<op_name_entry*>(engine_vector_get(g_op_names, i))->type == op_type) {
                engine_vector_remove(g_op_names, i);
                break;
            }
    }
    return 0;
}

int op_registry_release() {
    // One existing vector is enough to go on, so a setup that made the names but failed on the
    // methods can still be taken down.
    if (!g_op_names && !g_op_methods) return -1;
    engine_vector_destroy(g_op_names);
    g_op_names = nullptr;
    engine_vector_destroy(g_op_methods);
    g_op_methods = nullptr;
    return 0;
}

int scheduler_registry_init() {
    if (g_schedulers) {
        ENGINE_LOG(3, "%sCan not init scheduler registry twice.\n", k_sch);
        return -1;
    }
    g_schedulers = engine_vector_create(sizeof(engine_scheduler*), nullptr);
    if (!g_schedulers) {
        ENGINE_LOG(2, "%sCan not init scheduler registry, create the vector failed.\n", k_sch);
        return -1;
    }
    // Makes the built-in scheduler available from the start, since creating a context looks one
    // up. A failure here is logged but does not fail the setup; it shows later, when the lookup
    // finds nothing.
    if (register_scheduler(&g_sync_scheduler) != 0) ENGINE_LOG(2, "%sCan not register default scheduler.\n", k_sch);
    return 0;
}

int register_scheduler(engine_scheduler* s) {
    const char* name = s && s->name ? s->name : "";
    if (!g_schedulers) {
        ENGINE_LOG(2, "%sCan not register scheduler {name: %s}, module was not inited.\n", k_sch, name);
        return -1;
    }
    if (!s || engine_vector_push(g_schedulers, &s) != 0) {
        ENGINE_LOG(2, "%sCan not register scheduler {name: %s}, module cannot not be inserted.\n", k_sch, name);
        return -1;
    }
    return 0;
}

namespace {
int32_t scheduler_index(const char* name) {
    for (int32_t i = 0; i < engine_vector_count(g_schedulers); ++i) {
        auto* s = *static_cast<engine_scheduler**>(engine_vector_get(g_schedulers, i));
        if (name && s->name && std::strcmp(s->name, name) == 0) return i;
    }
    return -1;
}
}  // namespace

engine_scheduler* find_scheduler(const char* name) {
    if (!g_schedulers) {
        ENGINE_LOG(2, "%sCan not find any scheduler, module was not inited.\n", k_sch);
        return nullptr;
    }
    if (engine_vector_count(g_schedulers) == 0) {
        ENGINE_LOG(2, "%sCan not find any scheduler, module was empty.\n", k_sch);
        return nullptr;
    }
    int32_t i = scheduler_index(name);
    if (i < 0) {
        ENGINE_LOG(4, "%sScheduler {name: %s} was not found.\n", k_sch, name ? name : "");
        return nullptr;
    }
    return *static_cast<engine_scheduler**>(engine_vector_get(g_schedulers, i));
}

engine_scheduler* default_scheduler() { return find_scheduler("SYNC"); }
int32_t scheduler_count() { return engine_vector_count(g_schedulers); }

engine_scheduler* scheduler_by_index(int32_t index) {
    if (index < 0 || index >= scheduler_count()) {
        ENGINE_LOG(4, "%sScheduler {index: %d, total %d} was not found.\n", k_sch, index, scheduler_count());
        return nullptr;
    }
    return *static_cast<engine_scheduler**>(engine_vector_get(g_schedulers, index));
}

int unregister_scheduler(const char* name) {
    // As with the memory warps, the lookup guards the removal. Only the pointer leaves the
    // registry; the scheduler object is not freed.
    if (!find_scheduler(name)) return -1;
    return engine_vector_remove(g_schedulers, scheduler_index(name));
}

int scheduler_registry_release() {
    if (!g_schedulers) return -1;
    engine_vector_destroy(g_schedulers);
    g_schedulers = nullptr;
    return 0;
}

// ---- core lifecycle ----

namespace {
// Both do nothing and succeed; they keep the first step of the setup and the last step of the
// teardown in place.
int memory_record_init() { return 0; }
int memory_record_release() { return 0; }
}  // namespace

// Creates the lock and then the registries in the order of the list, stopping at the first step
// that fails. Devices, operators and further schedulers can be registered only after this has
// returned 0.
int core_init() {
    if (g_core_lock) {
        ENGINE_LOG(3, "%s Can not init engine twice.\n", k_core);
        return -1;
    }
    if (engine_locker_create(&g_core_lock) != 0) return -1;
    engine_locker_lock(g_core_lock);
    struct step {
        int (*fn)();
        const char* text;
    };
    const step steps[] = {
        {memory_record_init, "memory record init failed"},
        {memory_warp_registry_init, "memory warp registry init failed"},
        {op_registry_init, "operator method registry init failed"},
        {device_registry_init, "device registry init failed"},
        {scheduler_registry_init, "scheduler registry init failed"},
    };
    int rc = 0;
    for (const auto& s : steps)
        if (s.fn() != 0) {
            ENGINE_LOG(2, "%s Can not init engine, %s.\n", k_core, s.text);
            rc = -1;
            break;
        }
    engine_locker_unlock(g_core_lock);
    return rc;
}

int core_release() {
    if (!g_core_lock) {
        ENGINE_LOG(3, "%s Can not release engine twice.\n", k_core);
        return -1;
    }
    engine_locker_lock(g_core_lock);
    struct step {
        int (*fn)();
        const char* text;
    };
    // The reverse of the order in core_init. A new registry needs an entry in both lists, at
    // mirrored positions.
    const step steps[] = {
        {scheduler_registry_release, "scheduler registry release failed"},
        {device_registry_release, "device registry release failed"},
        {op_registry_release, "operator method registry release failed"},
        {memory_warp_registry_release, "memory warp registry release failed"},
        {memory_record_release, "memory record release failed"},
    };
    for (const auto& s : steps)
        if (s.fn() != 0) {
            ENGINE_LOG(2, "%s Can not release engine, %s.\n", k_core, s.text);
            engine_locker_unlock(g_core_lock);
            return -1;
        }
    // The lock has to be released before it is destroyed, and it goes last because it guards the
    // steps above.
    engine_locker_unlock(g_core_lock);
    engine_locker_destroy(&g_core_lock);
    return 0;
}
