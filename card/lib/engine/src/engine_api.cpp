// The engine API's frame: process-wide initialisation in an NPU mode, handles created from a model
// buffer with their IO information, kernel handle cloning and destruction.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "engine_context.h"
#include "npu/npu_backend.h"
#include "engine_runtime.h"
#include "zv_engine_api.h"

namespace {

// Brings the engine up and down for the process and turns model buffers into handles that describe
// their inputs and outputs. Initialisation is counted under one mutex: the first call starts the
// runtime and then the NPU, later calls in the same mode raise the count, and the last
// de-initialisation stops both. Creating a handle checks the model, picks an NPU set, builds the
// graph and then the IO information; a failure undoes the earlier steps and leaves the caller's
// handle unwritten. The IO getters return pointers into memory the handle owns, valid until it is
// destroyed.
constexpr uint32_t k_shape_slots = 8;
constexpr uint32_t k_stride_slots = 8;

// A function-local static is built on first use, so the lock works whenever the first call
// arrives. Init and Deinit hold it from start to end.
std::mutex& api_mutex() {
    static std::mutex m;
    return m;
}
// Successful initialisations not yet matched by a de-initialisation. It changes only while
// api_mutex is held.
std::atomic<int32_t> g_init_count{0};
// Meaningful only while the count is above zero; it is compared and written under api_mutex.
ZV_ENGINE_NPU_MODE_T g_mode = ZV_ENGINE_VIRTUAL_NPU_DISABLE;

// A type without a counterpart is reported as unknown and does not fail the handle's creation.
ZV_ENGINE_DATA_TYPE_T api_data_type(uint16_t code) {
    switch (code) {
    case ENGINE_DT_INT8: return ZV_ENGINE_DT_SINT8;
    case ENGINE_DT_INT16: return ZV_ENGINE_DT_SINT16;
    case ENGINE_DT_INT32: return ZV_ENGINE_DT_SINT32;
    case ENGINE_DT_UINT8: return ZV_ENGINE_DT_UINT8;
    case ENGINE_DT_UINT16: return ZV_ENGINE_DT_UINT16;
    case ENGINE_DT_UINT32: return ZV_ENGINE_DT_UINT32;
    case ENGINE_DT_BF16: return ZV_ENGINE_DT_BFLOAT16;
    case ENGINE_DT_FP32: return ZV_ENGINE_DT_FLOAT32;
    default: return ZV_ENGINE_DT_UNKNOWN;
    }
}

// Fills a meta that alloc_metas has zeroed; a null tensor leaves it zeroed. pName borrows the
// tensor's own string, so it is usable only as long as the graph lives.
void io_meta_from_tensor(const engine_tensor* t, ZV_ENGINE_IOMETA_T* meta) {
    if (!t) return;
    meta->pName = t->name;
    // pShape has room for k_shape_slots values, so further dimensions are dropped. nSize comes
    // from the tensor itself and not from the shortened shape.
    uint32_t dims = t->dim_count < k_shape_slots ? t->dim_count : k_shape_slots;
    meta->nShapeSize = static_cast<ZV_U8>(dims);
    for (uint32_t d = 0; d < dims; ++d) meta->pShape[d] = t->dims[d];
    meta->nSize = static_cast<ZV_U32>(tensor_byte_size(t));
    meta->eLayout = ZV_ENGINE_TENSOR_LAYOUT_UNKNOWN;
    meta->eMemoryType = ZV_ENGINE_MT_PHYSICAL;
    meta->eDataType = api_data_type(t->dtype);
}

// Frees what each meta owns, then the array. pName is left alone because the graph owns it. count
// must not exceed the allocated length; a null array skips the walk.
void free_metas(ZV_ENGINE_IOMETA_T* metas, uint32_t count) {
    for (uint32_t i = 0; metas && i < count; ++i) {
        engine_free(metas[i].pExtraMeta);
        engine_free(metas[i].pShape);
        engine_free(metas[i].pStride);
    }
    engine_free(metas);
}

// Walks the sizes stored in each group, so those must agree with the arrays before any release.
void free_infos(ZV_ENGINE_IO_INFO_T* infos, int32_t count) {
    for (int32_t g = 0; infos && g < count; ++g) {
        free_metas(infos[g].pInputs, infos[g].nInputSize);
        free_metas(infos[g].pOutputs, infos[g].nOutputSize);
    }
    engine_free(infos);
}

ZV_ENGINE_IOMETA_T* alloc_metas(uint32_t count) {
    // One element more than asked for keeps the request above zero bytes when count is 0, so null
    // can be read as an allocation failure.
    auto* metas = static_cast<ZV_ENGINE_IOMETA_T*>(engine_calloc(count + 1, sizeof(ZV_ENGINE_IOMETA_T)));
    for (uint32_t i = 0; metas && i < count; ++i) {
        metas[i].pShape = static_cast<ZV_S32*>(engine_calloc(k_shape_slots, sizeof(ZV_S32)));
        // The array was zeroed, so the release finds null pointers in the metas not yet reached.
        if (!metas[i].pShape) {
            free_metas(metas, count);
            return nullptr;
        }
    }
    return metas;
}

// Decorates the first input and the first output meta named by each record.
bool io_meta_apply_extra(ZV_ENGINE_IO_INFO_T* info, const engine_tensor_extra_list* list) {
    for (uint32_t r = 0; r < list->count; ++r) {
        const engine_tensor_extra& e = list->items[r];
        if (!e.name) continue;
        // Both directions are searched, so a tensor that is an input as well as an output is
        // decorated in each.
        for (int dir = 0; dir < 2; ++dir) {
            ZV_ENGINE_IOMETA_T* metas = dir == 0 ? info->pInputs : info->pOutputs;
            uint32_t count = dir == 0 ? info->nInputSize : info->nOutputSize;
            for (uint32_t i = 0; i < count; ++i) {
                ZV_ENGINE_IOMETA_T& m = metas[i];
                if (!m.pName || std::strcmp(m.pName, e.name) != 0) continue;
                ENGINE_LOG(7, "[Engine] Tensor extra: {name: %s; layout: %d, color: %d, stride: %d}.\n", e.name,
                           e.layout, e.color_space, e.stride_flag);
                // A second record for the same tensor reuses this block and overwrites its values,
                // so the last record wins.
                if (!m.pExtraMeta)
                    m.pExtraMeta = static_cast<ZV_ENGINE_IOMETA_EX_T*>(engine_calloc(1, sizeof(ZV_ENGINE_IOMETA_EX_T)));
                // What has been attached so far stays in the metas and is released with the
                // handle.
                if (!m.pExtraMeta) return false;
                m.pExtraMeta->eColorSpace = static_cast<ZV_ENGINE_COLOR_SPACE_T>(e.color_space);
                m.eLayout = static_cast<ZV_ENGINE_TENSOR_LAYOUT_T>(e.layout);
                if (e.stride_flag && !m.pStride) {
                    m.pStride = static_cast<ZV_S32*>(engine_calloc(k_stride_slots, sizeof(ZV_S32)));
                    if (!m.pStride) return false;
                }
                break;
            }
        }
    }
    return true;
}

bool id_in(const uint32_t* ids, uint32_t count, uint32_t id) {
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

// Largest compiled batch of the first NPU node (1 with fewer than two batch entries, 0 without an
// NPU node).
uint32_t max_batch_of(const engine_graph* g) {
    for (uint32_t i = 0; i < g->node_count; ++i) {
        const engine_node* n = g->nodes[i];
        if (!n || n->op_type != ENGINE_OP_KESTRUM) continue;
        auto* p = static_cast<const kestrum_params*>(n->params);
        if (!p || p->batch_count < 2 || !p->entries) return 1;
        // The entries need not be sorted: batches 1, 4 and 2 give 4.
        uint32_t most = 0;
        for (uint32_t k = 0; k < p->batch_count; ++k)
            if (p->entries[k].batch > most) most = p->entries[k].batch;
        return most;
    }
    return 0;
}

// Builds the handle's IO infos; 0 or the status of the refusal.
uint32_t build_io_infos(engine_handle* h) {
    const engine_graph* g = h->graph;
    const engine_tensor_extra_list* list = nullptr;
    // list is set only when this returns true, so each later use of it depends on has_extras.
    bool has_extras = graph_io_extras(g, &list);
    int32_t groups = 1;
    if (!has_extras) {
        ENGINE_LOG(4, "[Engine] Cannot get io extra tensor.\n");
    } else {
        for (uint32_t r = 0; r < list->count; ++r) {
            // A negative group would index before the start of the infos array, so it refuses the
            // whole handle.
            if (list->items[r].group < 0) {
                ENGINE_LOG(2, "[Engine] Tensor extra {name: %s} has an illegal IO group {%d}.\n",
                           list->items[r].name ? list->items[r].name : "", list->items[r].group);
                return ZV_ERR_ENGINE_CREATE_HANDLE;
            }
            // Groups are numbered from 0, so the highest number decides the count: records in
            // groups 0, 0 and 2 make 3 groups.
            if (list->items[r].group + 1 > groups) groups = list->items[r].group + 1;
        }
    }
    auto* infos = static_cast<ZV_ENGINE_IO_INFO_T*>(engine_calloc(static_cast<size_t>(groups), sizeof(ZV_ENGINE_IO_INFO_T)));
    if (!infos) return ZV_ERR_ENGINE_OPERATION;
    // Handed to the handle at once, so the error returns below need no cleanup of their own: the
    // caller's handle_free releases the partly built groups, whose untouched entries are zero.
    h->infos = infos;
    h->group_count = groups;
    // Groups share the tensors equally: 6 inputs in 3 groups make 2 each. The division drops a
    // remainder, so with 7 inputs a seventh named record finds its group full and is refused.
    uint32_t per_in = g->input_count / static_cast<uint32_t>(groups);
    uint32_t per_out = g->output_count / static_cast<uint32_t>(groups);
    for (int32_t k = 0; k < groups; ++k) {
        infos[k].nInputSize = per_in;
        infos[k].nOutputSize = per_out;
        infos[k].pInputs = alloc_metas(per_in);
        infos[k].pOutputs = alloc_metas(per_out);
        if (!infos[k].pInputs || !infos[k].pOutputs) {
            // Counts of a group without arrays must not be walked by the release.
            if (!infos[k].pInputs) infos[k].nInputSize = 0;
            if (!infos[k].pOutputs) infos[k].nOutputSize = 0;
            return ZV_ERR_ENGINE_OPERATION;
        }
    }
    // A single group follows the graph's own order of inputs and outputs; the records only
    // decorate it later.
    if (groups == 1) {
        for (uint32_t i = 0; i < per_in; ++i) io_meta_from_tensor(graph_tensor(g, g->inputs[i]), &infos[0].pInputs[i]);
        for (uint32_t i = 0; i < per_out; ++i) io_meta_from_tensor(graph_tensor(g, g->outputs[i]), &infos[0].pOutputs[i]);
    } else {
        // Each record places its tensor in the next free slot of its group.
        auto* used = static_cast<uint32_t*>(engine_calloc(static_cast<size_t>(groups) * 2, sizeof(uint32_t)));
        // Two counters per group: inputs at group * 2, outputs at group * 2 + 1.
        if (!used) return ZV_ERR_ENGINE_OPERATION;
        // Errors in the loops below set a status instead of returning, so that the counters are
        // freed in one place.
        uint32_t status = 0;
        for (uint32_t r = 0; status == 0 && r < list->count; ++r) {
            const engine_tensor_extra& e = list->items[r];
            // A record without a name is refused here, whereas with a single group it is simply
            // skipped when the extras are applied.
            int32_t id = e.name ? graph_find_tensor(g, e.name) : -1;
            if (id < 0) {
                ENGINE_LOG(2, "[Engine] Tensor extra {name: %s} names no tensor of the model.\n", e.name ? e.name : "");
                status = ZV_ERR_ENGINE_CREATE_HANDLE;
                break;
            }
            bool input = id_in(g->inputs, g->input_count, static_cast<uint32_t>(id));
            bool output = id_in(g->outputs, g->output_count, static_cast<uint32_t>(id));
            // Records may also name inner tensors of the model; those take up no slot.
            if (!input && !output) continue;
            ZV_ENGINE_IO_INFO_T& info = infos[e.group];
            // A tensor listed on both sides fills an input slot only. The group was checked above,
            // so the index lies within the counters.
            uint32_t& next = used[e.group * 2 + (input ? 0 : 1)];
            // Tested before the write, because the slot at next would lie past the group's own
            // size.
            if (next >= (input ? info.nInputSize : info.nOutputSize)) {
                ENGINE_LOG(2, "[Engine] IO group {%d} holds more than %u %s.\n", e.group,
                           input ? info.nInputSize : info.nOutputSize, input ? "inputs" : "outputs");
                status = ZV_ERR_ENGINE_CREATE_HANDLE;
                break;
            }
            io_meta_from_tensor(graph_tensor(g, static_cast<uint32_t>(id)), input ? &info.pInputs[next] : &info.pOutputs[next]);
            next++;
        }
        // Each slot must have been filled, or the caller would get a zeroed meta without a name.
        // With 2 inputs per group, a group with one named input fails here.
        for (int32_t k = 0; status == 0 && k < groups; ++k)
            if (used[k * 2] != infos[k].nInputSize || used[k * 2 + 1] != infos[k].nOutputSize) {
                ENGINE_LOG(2, "[Engine] IO group {%d} has %u of %u inputs and %u of %u outputs named.\n", k, used[k * 2],
                           infos[k].nInputSize, used[k * 2 + 1], infos[k].nOutputSize);
                status = ZV_ERR_ENGINE_CREATE_HANDLE;
            }
        engine_free(used);
        if (status != 0) return status;
    }
    if (!has_extras) {
        ENGINE_LOG(4, "[Engine] Cannot get io extra tensor.\n");
    } else {
        // Has to happen before the names are copied below, since records are matched on each
        // group's own tensor names.
        for (int32_t k = 0; k < groups; ++k)
            if (!io_meta_apply_extra(&infos[k], list)) return ZV_ERR_ENGINE_OPERATION;
    }
    // Groups from 1 on carry group 0's names; their tensors are found as "<name>_<group>".
    for (int32_t k = 1; k < groups; ++k) {
        for (uint32_t i = 0; i < per_in; ++i) infos[k].pInputs[i].pName = infos[0].pInputs[i].pName;
        for (uint32_t i = 0; i < per_out; ++i) infos[k].pOutputs[i].pName = infos[0].pOutputs[i].pName;
    }
    // Set on group 0 alone; the other groups keep the zero from their allocation.
    infos[0].nMaxBatchSize = max_batch_of(g);
    return 0;
}

engine_handle* handle_alloc() {
    // Memory comes from the engine's allocator and the object is constructed in place, so it has
    // to be released through handle_free and never with delete.
    void* mem = engine_calloc(1, sizeof(engine_handle));
    return mem ? new (mem) engine_handle() : nullptr;
}

// Releases the IO information and the handle itself, but neither the graph nor the contexts;
// callers must have dealt with those first.
void handle_free(engine_handle* h) {
    if (!h) return;
    free_infos(h->infos, h->group_count);
    h->~engine_handle();
    engine_free(h);
}

// NPU set of a new handle: the default of the NPU mode and model type, or the caller's set when
// the mode allows it. False (logged) when the model may not run in this mode.
bool choose_npu_set(uint32_t mode, const void* model, ZV_U32 size, const ZV_ENGINE_HANDLE_EXTRA_T* extra,
                    uint32_t* set, uint32_t* status) {
    // hi = 0 means that no range is known. An unrecognised mode or model type then yields set 0
    // and the caller's wish is not looked at.
    uint32_t def = 0, lo = 0, hi = 0;
    if (mode == ZV_ENGINE_VIRTUAL_NPU_STD) {
        def = 7, lo = 1, hi = 7;
    } else if (mode == ZV_ENGINE_VIRTUAL_NPU_DISABLE) {
        def = 1, lo = 1, hi = 1;
    } else if (mode == ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE || mode == ZV_ENGINE_VIRTUAL_NPU_LITTLE_BIG) {
        ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE0;
        if (ZV_ENGINE_GetModelType(model, size, &type) != 0) {
            ENGINE_LOG(2, "[Engine] Get model type from memory {size: 0x%x bytes} failed.\n", size);
            *status = ZV_ERR_ENGINE_FAILURE;
            return false;
        }
        // This model type is refused in both split modes, whatever set the caller asks for.
        if (type == ZV_ENGINE_MODEL_TYPE2) {
            ENGINE_LOG(2, "[Engine] The model type {%d} is not allowed with npu mode {%d}.\n", static_cast<int>(type),
                       static_cast<int>(mode));
            *status = ZV_ERR_ENGINE_FAILURE;
            return false;
        }
        if (type == ZV_ENGINE_MODEL_TYPE0) def = 3, lo = 1, hi = 3;
        else if (type == ZV_ENGINE_MODEL_TYPE1) def = 1, lo = 1, hi = 1;
    }
    *set = def;
    // A set outside the range is logged and the default stays: in the standard mode 5 is taken,
    // while 8 leaves the set at 7.
    if (extra && hi != 0) {
        if (extra->nNpuSet >= lo && extra->nNpuSet <= hi) {
            *set = extra->nNpuSet;
        } else {
            ENGINE_LOG(4, "[Engine] NPU affinity set {%d} is out of range, ignored.\n", static_cast<int>(extra->nNpuSet));
        }
    }
    return true;
}

}  // namespace

// ---- helpers shared by the API's sources ----

bool graph_io_extras(const engine_graph* g, const engine_tensor_extra_list** list) {
    const engine_tensor* t = graph_extra_by_name(g, "QEV_IO_EXTRA");
    // The tensor's data holds a pointer to the list and not the list itself, so it must be at
    // least as large as a pointer.
    if (!t || !t->data || tensor_byte_size(t) < sizeof(void*)) return false;
    const engine_tensor_extra_list* l = nullptr;
    // Copied bytewise, so the tensor data needs no particular alignment. The list is only
    // borrowed.
    std::memcpy(&l, t->data, sizeof(l));
    if (!l) return false;
    *list = l;
    return true;
}

// A handle counts as initialised only once it has a graph. Both failures return the same status
// and differ just in the log text.
uint32_t api_check_handle(const engine_handle* h) {
    if (!h) {
        ENGINE_LOG(2, "[Engine] Handle {0x%016llX} not inited.\n", as_addr(h));
        return ZV_ERR_ENGINE_NOT_INIT;
    }
    if (!h->graph) {
        ENGINE_LOG(2, "[Engine] The handle {0x%016llX} was not inited.\n", as_addr(h));
        return ZV_ERR_ENGINE_NOT_INIT;
    }
    return 0;
}

// The handle is checked before the output pointer, so a bad handle decides the status when both
// are wrong. text is used as the log format and must hold exactly one conversion, matching the
// as_addr value.
uint32_t api_check_output(const engine_handle* h, const void* out, const char* text) {
    if (uint32_t rc = api_check_handle(h)) return rc;
    if (!out) {
        ENGINE_LOG(2, text, as_addr(out));
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    return 0;
}

// Checks only that there is a buffer and a size; the content is left to the graph's creation.
uint32_t api_check_model(const void* model, uint32_t size) {
    if (!model) {
        ENGINE_LOG(2, "[Engine] Model buffer pointer {0x%016llX} was NULL.\n", as_addr(model));
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    if (size == 0) {
        ENGINE_LOG(2, "[Engine] Model buffer size was 0x%x bytes.\n", size);
        return ZV_ERR_ENGINE_ILLEGAL_PARAM;
    }
    return 0;
}

// A missing record counts as zero handles. A non-null result therefore promises exactly one
// handle, and callers may read handles[0] without a further test.
const npu_node_record* api_single_handle(const engine_node* n) {
    const npu_node_record* rec = npu_record_of(n);
    uint32_t count = rec ? rec->handle_count : 0;
    if (count != 1) {
        ENGINE_LOG(2, "[Engine] The count {%d} of handle is not acceptable.}.\n", static_cast<int>(count));
        return nullptr;
    }
    return rec;
}

// The lock keeps count and array consistent with each other, as ZV_ENGINE_DestroyHandle swaps out
// both under it. It covers the lookup only and not the use of the returned context. An index out
// of range gives null.
exec_context* handle_context(engine_handle* h, int32_t index) {
    std::lock_guard<std::mutex> lock(h->list_lock);
    return index >= 0 && index < h->context_count.load() && h->contexts ? h->contexts[index] : nullptr;
}

// ---- process-wide ----

extern "C" ZV_S32 ZV_ENGINE_Init(ZV_ENGINE_NPU_ATTR_T* pAttr) {
    // Held for the whole start-up, so a second thread waits and then sees either a finished
    // initialisation or none.
    std::lock_guard<std::mutex> lock(api_mutex());
    if (!pAttr) {
        ENGINE_LOG(2, "[Engine] NPU attribute structure pointer {%p} was NULL.\n", static_cast<void*>(pAttr));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    // The mode is read as a number: a caller's value outside the enum is refused, never loaded as one.
    uint32_t raw_mode = 0;
    static_assert(sizeof(raw_mode) == sizeof(pAttr->eHardMode), "the NPU mode is 32 bits wide");
    std::memcpy(&raw_mode, &pAttr->eHardMode, sizeof(raw_mode));
    // The BUTT value is the end marker of the enum, so it is refused as well.
    if (raw_mode >= ZV_ENGINE_VIRTUAL_NPU_BUTT) {
        ENGINE_LOG(2, "[Engine] NPU mode {%u} is out of range.\n", raw_mode);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    const auto mode = static_cast<ZV_ENGINE_NPU_MODE_T>(raw_mode);
    // Each skipped call still raises the count and needs its own de-initialisation. A different
    // mode is refused and leaves the count as it was.
    if (g_init_count.load() > 0) {
        if (mode == g_mode) {
            ENGINE_LOG(6, "[Engine] Init engine with mode {%d} was skipped, NPU has already inited.\n",
                       static_cast<int>(mode));
            g_init_count++;
            return 0;
        }
        ENGINE_LOG(2, "[Engine] Init engine with mode { %d } failed, NPU has already inited to mode{ %d }.\n",
                   static_cast<int>(mode), static_cast<int>(g_mode));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    int rc = runtime_init();
    if (rc != 0) {
        // What the runtime brought up before the failure goes down again, so that a later
        // initialisation starts afresh instead of finding the core initialised.
        runtime_release();
        ENGINE_LOG(2, "[Engine] Init engine failed{0x%08X}.\n", static_cast<unsigned>(rc));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    npu_hal_attr_t attr{};
    attr.hard_mode = raw_mode;
    int32_t npu = ZV_NPU_Init_with_attr(&attr);
    if (npu != 0) {
        // The runtime is already up at this point, so it is taken down again and the count stays
        // at 0 for another attempt.
        runtime_release();
        ENGINE_LOG(2, "[Engine] Init NPU with type {%d} failed{0x%08X}.\n", static_cast<int>(mode),
                   static_cast<unsigned>(npu));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    // Recorded only after runtime and NPU have both started, so a failed attempt never changes the
    // stored mode.
    g_mode = mode;
    ENGINE_LOG(6, "[Engine] Init NPU successfully.\n");
    g_init_count++;
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_Deinit(ZV_VOID) {
    std::lock_guard<std::mutex> lock(api_mutex());
    int32_t count = g_init_count.load();
    // Only the last user shuts things down: after three initialisations the first two calls just
    // lower the count and the third one lands here.
    if (count == 1) {
        runtime_release();
        ZV_NPU_Deinit();
        g_init_count--;
        ENGINE_LOG(6, "[Engine] De-init successfully.\n");
        return 0;
    }
    if (count >= 2) {
        g_init_count--;
        ENGINE_LOG(4, "[Engine] De-init skipped, someone also init engine.\n");
        return 0;
    }
    ENGINE_LOG(2, "[Engine] De-init skipped, engine is not inited.\n");
    return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
}

extern "C" const ZV_CHAR* ZV_ENGINE_GetVersion(ZV_VOID) {
    // The returned string has static lifetime, so the caller must not free it.
    static const char* const k_version = "2.11.0a";
    ENGINE_LOG(6, "%s\n", "[Zenvra version]: libzv_engine.so release " __DATE__ " " __TIME__ " 2.11.0a");
    return k_version;
}

extern "C" ZV_S32 ZV_ENGINE_NPUReset(ZV_VOID) { return ZV_NPU_Hard_reset(); }

extern "C" ZV_S32 ZV_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T* pAttr) {
    if (!pAttr) {
        ENGINE_LOG(2, "[Engine] NPU attribute structure pointer {%p} was NULL.\n", static_cast<void*>(pAttr));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    // The mode is asked of the NPU and not taken from g_mode, so this does not depend on the
    // engine's own count.
    npu_hal_attr_t attr{};
    int32_t rc = ZV_NPU_Get_attr(&attr);
    if (rc != 0) {
        ENGINE_LOG(2, "[Engine] Get NPU attrs failed{0x%08X}.\n", static_cast<unsigned>(rc));
        // The NPU's own status is passed on unchanged, unlike the engine codes used for bad
        // arguments.
        return rc;
    }
    pAttr->eHardMode = static_cast<ZV_ENGINE_NPU_MODE_T>(attr.hard_mode);
    return 0;
}

// ---- handles ----

extern "C" ZV_S32 ZV_ENGINE_CreateHandle(ZV_ENGINE_HANDLE* pHandle, const ZV_VOID* pModel, ZV_U32 nModelSize) {
    // Without extras the graph gets no name and the NPU set stays at the mode's default.
    return ZV_ENGINE_CreateHandleV2(pHandle, pModel, nModelSize, nullptr);
}

extern "C" ZV_S32 ZV_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE* pHandle, const ZV_VOID* pModel, ZV_U32 nModelSize,
                                           ZV_ENGINE_HANDLE_EXTRA_T* pExtra) {
    if (!pHandle) {
        ENGINE_LOG(2, "[Engine] Handle pointer {%p} was NULL.\n", static_cast<void*>(pHandle));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (uint32_t rc = api_check_model(pModel, nModelSize)) return static_cast<ZV_S32>(rc);
    npu_hal_attr_t attr{};
    // The NPU set depends on the mode, so a failed query ends the creation before anything is
    // allocated.
    if (ZV_NPU_Get_attr(&attr) != 0) {
        ENGINE_LOG(2, "[Engine] Get npu mode failed.\n");
        ENGINE_LOG(2, "[Engine] Create handle from memory {size: 0x%x bytes} failed.\n", nModelSize);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    // status is filled in only when the choice is refused, and is used again below for the IO
    // information.
    uint32_t set = 0, status = 0;
    if (!choose_npu_set(attr.hard_mode, pModel, nModelSize, pExtra, &set, &status)) {
        ENGINE_LOG(2, "[Engine] Create handle from memory {size: 0x%x bytes} failed.\n", nModelSize);
        return static_cast<ZV_S32>(status);
    }
    engine_handle* h = handle_alloc();
    if (!h) {
        ENGINE_LOG(2, "[Engine] Create handle from memory {size: 0x%x bytes} failed.\n", nModelSize);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_CREATE_HANDLE);
    }
    const char* name = pExtra ? reinterpret_cast<const char*>(pExtra->pName) : nullptr;
    h->graph = graph_create_from_model(pModel, nModelSize, name, set);
    if (!h->graph) {
        // Only the empty handle exists so far, so there is no graph to destroy.
        handle_free(h);
        ENGINE_LOG(2, "[Engine] Create handle from memory {size: 0x%x bytes} failed.\n", nModelSize);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_CREATE_HANDLE);
    }
    ENGINE_LOG(6, "[Engine] Create handle from memory successfully.\n");
    status = build_io_infos(h);
    if (status != 0) {
        // handle_free does not touch the graph, so it has to go first while the handle still
        // points to it.
        graph_destroy(h->graph);
        handle_free(h);
        ENGINE_LOG(2, "[Engine] Create handle from memory {size: 0x%x bytes} failed.\n", nModelSize);
        return static_cast<ZV_S32>(status);
    }
    // A new handle has no contexts, so handle_context returns null for any index until some are
    // added. The caller's pointer is written after this, once nothing can fail any more.
    h->context_count = 0;
    h->contexts = nullptr;
    *pHandle = h;
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE handle) {
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    engine_handle* h = handle;
    int32_t count;
    exec_context** contexts;
    {
        // The list is detached under the lock and torn down outside it, so a lookup in the
        // meantime finds a count of 0 and gets null without waiting for the post-runs.
        std::lock_guard<std::mutex> lock(h->list_lock);
        count = h->context_count.load();
        contexts = h->contexts;
        h->contexts = nullptr;
        h->context_count = 0;
    }
    for (int32_t i = 0; contexts && i < count; ++i) {
        // A failed post-run is only logged; the context is destroyed anyway and the loop goes on,
        // so one failure does not keep the others alive.
        if (context_post_run(contexts[i]) != 0) ENGINE_LOG(2, "[Engine] Post-run context {index: %d} failed.\n", i);
        context_destroy(contexts[i]);
    }
    engine_free(contexts);
    // The graph goes after the contexts and before the handle. The metas' names point into it, but
    // releasing the IO information does not read them.
    graph_destroy(h->graph);
    h->graph = nullptr;
    handle_free(h);
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_CloneHandle(ZV_ENGINE_HANDLE handle, ZV_U32* pKernelHandle) {
    if (uint32_t rc = api_check_output(handle, pKernelHandle, "[Engine] Kernel handle pointer {0x%016llX} was NULL.\n"))
        return static_cast<ZV_S32>(rc);
    const engine_graph* g = handle->graph;
    for (uint32_t i = 0; i < g->node_count; ++i) {
        const engine_node* n = g->nodes[i];
        if (!n || n->op_type != ENGINE_OP_KESTRUM) continue;
        // Each NPU node must have exactly one kernel handle; any other count ends the call with an
        // error.
        const npu_node_record* rec = api_single_handle(n);
        if (!rec) return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
        // The id is written out only after the reservation has succeeded. It is the kind of value
        // that ZV_ENGINE_DestroyKernelHandle takes.
        int32_t rc = ZV_NPU_Reserve_kernel_handle(rec->handles[0].id);
        if (rc != 0) {
            ENGINE_LOG(2, "[Engine] Clone handle to kernel failed{0x%0x}.\n", static_cast<unsigned>(rc));
            return rc;
        }
        *pKernelHandle = rec->handles[0].id;
        ENGINE_LOG(6, "[Engine] Cloned kernel handle is %u.\n", *pKernelHandle);
    }
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_DestroyKernelHandle(ZV_U32 nKernelHandle) { return ZV_NPU_Destroy_handle(nKernelHandle); }

// ---- IO information ----

extern "C" ZV_S32 ZV_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_INFO_T** ppIoInfo) {
    // Group 0 exists on every handle that was created successfully. The caller gets a pointer into
    // the handle's array and must not free it.
    if (uint32_t rc = api_check_output(handle, ppIoInfo, "[Engine] IO info pointer {0x%016llX} was NULL.\n"))
        return static_cast<ZV_S32>(rc);
    *ppIoInfo = &handle->infos[0];
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE handle, ZV_U32* pCount) {
    // The count is at least 1, because a model without extra records still forms one group.
    if (uint32_t rc = api_check_output(handle, pCount, "[Engine] IO count pointer {0x%016llX} was NULL.\n"))
        return static_cast<ZV_S32>(rc);
    *pCount = static_cast<ZV_U32>(handle->group_count);
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE handle, ZV_U32 nGroup, ZV_ENGINE_IO_INFO_T** ppIoInfo) {
    if (uint32_t rc = api_check_output(handle, ppIoInfo, "[Engine] IO info pointer {0x%016llX} was NULL.\n"))
        return static_cast<ZV_S32>(rc);
    // Valid groups run from 0 to group_count - 1. The comparison is unsigned, so a negative number
    // passed by the caller becomes a large one and is refused too.
    if (nGroup >= static_cast<ZV_U32>(handle->group_count)) {
        ENGINE_LOG(2, "[Engine] IO info index {%d > %d} is out of range.\n", static_cast<int>(nGroup),
                   static_cast<int>(handle->group_count));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    *ppIoInfo = &handle->infos[nGroup];
    return 0;
}
