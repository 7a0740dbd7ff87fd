// Handle queries and affinity: model type of a buffer or a handle, the virtual-NPU affinity, the
// virtual NPU's on-chip memory and sync registers, contiguous memory use, the compiler version and
// named extra data.
#include <cstring>

#include "engine_context.h"
#include "engine_loader.h"
#include "npu/npu_backend.h"
#include "engine_runtime.h"
#include "zv_engine_api.h"

namespace {

unsigned long long as_addr(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

const engine_node* first_npu_node(const engine_graph* g) {
    for (uint32_t i = 0; i < g->node_count; ++i)
        if (g->nodes[i] && g->nodes[i]->op_type == ENGINE_OP_KESTRUM) return g->nodes[i];
    return nullptr;
}

// The first NPU handle of the first NPU node; false without an NPU node or NPU handle.
bool first_npu_handle(const engine_graph* g, uint32_t* id) {
    const npu_node_record* rec = npu_record_of(first_npu_node(g));
    if (!rec || rec->handle_count == 0) return false;
    *id = rec->handles[0].id;
    return true;
}

uint32_t first_word(const engine_tensor* t) {
    uint32_t v = 0;
    if (t && t->data && tensor_byte_size(t) >= sizeof(v)) std::memcpy(&v, t->data, sizeof(v));
    return v;
}

// Model type of a loaded graph: from the model extra when the blobs are compressed, else from the
// first NPU node's blob.
bool model_type_of(const engine_graph* g, uint32_t* type) {
    const engine_tensor* compress = graph_extra_by_name(g, "extra_compress_mode");
    if (compress && first_word(compress) != 0) {
        const engine_tensor* mode = graph_extra_by_name(g, "extra_npu_mode");
        if (!mode || !mode->data || tensor_byte_size(mode) < sizeof(uint32_t)) return false;
        *type = first_word(mode);
        return true;
    }
    const engine_node* n = first_npu_node(g);
    if (!n) return false;
    auto* p = static_cast<const kestrum_params*>(n->params);
    int64_t index = p && p->batch_count > 0 && p->entries ? p->entries[0].blob_index
                    : n->input_count > 0                   ? n->inputs[n->input_count - 1]
                                                           : -1;
    const engine_tensor* blob = graph_tensor(g, index);
    if (!blob || !blob->data) {
        ENGINE_LOG(2, "[Engine][Backend][ITP]\tCannot find node {index: %d, name: %s} input qev tensor {index: %d}.\n",
                   static_cast<int>(n->id), n->name ? n->name : "", static_cast<int>(index));
        return false;
    }
    auto size = static_cast<uint32_t>(tensor_byte_size(blob));
    ENGINE_LOG(7, "[Engine][Backend][ITP]\tFind node {index: %d, name: %s} qev model tensor {index: %d, name: %s, size: %d}.\n",
               static_cast<int>(n->id), n->name ? n->name : "", static_cast<int>(index), blob->name ? blob->name : "",
               static_cast<int>(size));
    int32_t rc = ZV_NPU_Get_dot_qev_type(blob->data, size, type);
    if (rc != 0) {
        ENGINE_LOG(2, "[Engine] Get dot qev type {addr: 0x%016llX, size: 0x%x} failed{0x%08X}.\n", as_addr(blob->data),
                   size, static_cast<unsigned>(rc));
        return false;
    }
    ENGINE_LOG(7, "[Engine] Get dot qev type finished.\n");
    return true;
}

void affinity_range_text(uint32_t mode, const char* lo, const char* hi) {
    if (hi)
        ENGINE_LOG(3, "[Engine] When npu was inited as {%d}, only affinity {%s ~ %s} was allowed.\n",
                   static_cast<int>(mode), lo, hi);
    else
        ENGINE_LOG(3, "[Engine] When npu was inited as {%d}, only affinity {%s} was allowed.\n", static_cast<int>(mode), lo);
}

}  // namespace

extern "C" ZV_S32 ZV_ENGINE_GetModelType(const ZV_VOID* pModel, ZV_U32 nModelSize, ZV_ENGINE_MODEL_TYPE_T* pModelType) {
    if (!pModel) {
        ENGINE_LOG(2, "[Engine] Model buffer pointer {0x%016llX} was NULL.\n", as_addr(pModel));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (nModelSize == 0) {
        ENGINE_LOG(2, "[Engine] Model buffer size was 0x%x bytes.\n", nModelSize);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (!pModelType) {
        ENGINE_LOG(2, "[Engine] Model type pointer {0x%016llX} was NULL.\n", as_addr(pModelType));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    engine_graph* g = graph_create();
    if (!g) {
        ENGINE_LOG(2, "[Engine] Create graph failed.\n");
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_FAILURE);
    }
    int rc = loader_load_model(g, pModel, nModelSize);
    if (rc != 0) {
        ENGINE_LOG(2, "[Engine] Load model {ptr: 0x%08x, size: %zu} failed{0x%08X}.\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(pModel)), static_cast<size_t>(nModelSize),
                   static_cast<unsigned>(rc));
        graph_free(g);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_FAILURE);
    }
    uint32_t type = 0;
    bool ok = model_type_of(g, &type);
    graph_free(g);
    if (!ok) {
        ENGINE_LOG(2, "[Engine] Get model type {addr: 0x%016llX, size: 0x%x} failed.\n", as_addr(pModel), nModelSize);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    *pModelType = static_cast<ZV_ENGINE_MODEL_TYPE_T>(type);
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE handle, ZV_ENGINE_MODEL_TYPE_T* pModelType) {
    if (!handle) return static_cast<ZV_S32>(api_check_handle(handle));
    if (!pModelType) {
        ENGINE_LOG(2, "[Engine] Model type pointer {0x%016llX} was NULL.\n", as_addr(pModelType));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    uint32_t id = 0;
    if (!first_npu_handle(handle->graph, &id)) return 0;
    uint32_t type = 0;
    int32_t rc = ZV_NPU_Get_model_type(id, &type);
    if (rc != 0) {
        ENGINE_LOG(3, "[Engine] Get handle {%d} model type failed{0x%08X}.\n", static_cast<int>(id), static_cast<unsigned>(rc));
        return rc;
    }
    ENGINE_LOG(6, "[Engine] Get handle {%d} model type as {%d}.\n", static_cast<int>(id), static_cast<int>(type));
    *pModelType = static_cast<ZV_ENGINE_MODEL_TYPE_T>(type);
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_SetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T nNpuSet) {
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    ZV_ENGINE_NPU_ATTR_T attr{};
    if (ZV_ENGINE_GetVNPUAttr(&attr) != 0) {
        ENGINE_LOG(2, "[Engine] Get visual npu attribute failed.\n");
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    }
    auto mode = static_cast<uint32_t>(attr.eHardMode);
    bool refused = false;
    if (mode == ZV_ENGINE_VIRTUAL_NPU_STD) {
        refused = nNpuSet < 1 || nNpuSet > 7;
        if (refused) {
            ENGINE_LOG(3, "[Engine] Cannot set affinity as {%d} when npu was inited as {%d}.\n", static_cast<int>(nNpuSet),
                       static_cast<int>(mode));
            affinity_range_text(mode, "0b001", "0b111");
        }
    } else if (mode == ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE) {
        refused = nNpuSet < 1 || nNpuSet > 3;
        if (refused) {
            ENGINE_LOG(3, "[Engine] Cannot set affinity as {%d} when npu was inited as {%d}.\n", static_cast<int>(nNpuSet),
                       static_cast<int>(mode));
            affinity_range_text(mode, "0b001", "0b011");
        }
    } else if (mode == ZV_ENGINE_VIRTUAL_NPU_DISABLE) {
        refused = nNpuSet != 1;
        if (refused) {
            ENGINE_LOG(3, "[Engine] Cannot set affinity as {%d} when npu was inited as {%d}.\n", static_cast<int>(nNpuSet),
                       static_cast<int>(mode));
            affinity_range_text(mode, "0b001", nullptr);
        }
    }
    if (refused) return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    const engine_graph* g = handle->graph;
    for (uint32_t i = 0; i < g->node_count; ++i) {
        const npu_node_record* rec = npu_record_of(g->nodes[i]);
        if (!rec || rec->handle_count == 0) continue;
        uint32_t type = 0;
        if (ZV_NPU_Get_model_type(rec->handles[0].id, &type) != 0) {
            ENGINE_LOG(4, "[Engine] Cannot get handle type.\n");
            type = ZV_ENGINE_MODEL_TYPE0;
        }
        if (type == ZV_ENGINE_MODEL_TYPE1 && nNpuSet > 1) {
            ENGINE_LOG(3, "[Engine] Cannot set affinity as {%d} when model was inited as {%d}.\n", static_cast<int>(nNpuSet), 1);
            ENGINE_LOG(3, "[Engine] When type of model was {%d}, only affinity {%s} was allowed.\n", 1, "0b001");
            return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
        }
        for (uint32_t k = 0; k < rec->handle_count && k < KESTRUM_MAX_BATCH; ++k) {
            uint32_t id = rec->handles[k].id;
            int32_t rc = ZV_NPU_Set_affinity(id, nNpuSet);
            if (rc != 0) {
                ENGINE_LOG(3, "[Engine] Set handle {%d} affinity as {%d} failed{0x%0x}.\n", static_cast<int>(id),
                           static_cast<int>(nNpuSet), static_cast<unsigned>(rc));
                return rc;
            }
            ENGINE_LOG(6, "[Engine] Set handle {%d} affinity as {%d}.\n", static_cast<int>(id), static_cast<int>(nNpuSet));
        }
    }
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_GetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T* pNpuSet) {
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    if (!pNpuSet) {
        ENGINE_LOG(2, "[Engine] The pointer of NpuSet {0x%016llX} was NULL.\n", as_addr(pNpuSet));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    uint32_t id = 0;
    if (!first_npu_handle(handle->graph, &id)) return 0;
    int32_t rc = ZV_NPU_Get_affinity(id, pNpuSet);
    if (rc != 0) {
        ENGINE_LOG(3, "[Engine] Get handle {%d} affinity failed{0x%0x}.\n", static_cast<int>(id), static_cast<unsigned>(rc));
        return rc;
    }
    ENGINE_LOG(6, "[Engine] Get handle {%d} affinity as {%d}.\n", static_cast<int>(id), static_cast<int>(*pNpuSet));
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_GetVNPUInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_VNPU_INFO_T* pInfo) {
    if (!handle) {
        ENGINE_LOG(2, "[Engine] Handle not inited.\n");
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (!pInfo) {
        ENGINE_LOG(2, "[Engine] info struct pointer was NULL.\n");
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    const engine_graph* g = handle->graph;
    for (uint32_t i = 0; i < g->node_count; ++i) {
        const engine_node* n = g->nodes[i];
        if (!n || n->op_type != ENGINE_OP_KESTRUM) continue;
        const npu_node_record* rec = npu_record_of(n);
        uint32_t count = rec ? rec->handle_count : 0;
        if (count != 1) {
            ENGINE_LOG(2, "[Engine] The count {%d} of handle is not acceptable.}.\n", static_cast<int>(count));
            return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
        }
        uint32_t id = rec->handles[0].id;
        if (ZV_NPU_Get_model_type(id, &pInfo->nModelType) != 0) {
            ENGINE_LOG(2, "[Engine] Get Model type failed.\n");
            return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
        }
        uint32_t mask = 0;
        int32_t rc = ZV_NPU_Get_affinity(id, &mask);
        if (rc != 0) {
            ENGINE_LOG(2, "[Engine] Get vNPU affinity for handle{%d} failed{0x%0x}.\n", static_cast<int>(id),
                       static_cast<unsigned>(rc));
            return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
        }
        ENGINE_LOG(6, "[Engine] Get NPU mask is 0x%x.\n", mask);
        uint32_t vnpu = mask ? static_cast<uint32_t>(__builtin_ctz(mask)) : 0;
        ENGINE_LOG(6, "[Engine] Get NPU smallest id is %d.\n", static_cast<int>(vnpu));
        uint64_t base = 0;
        rc = ZV_NPU_Get_ocm_info(vnpu, &base, &pInfo->nOcmSize);
        if (rc != 0) {
            ENGINE_LOG(2, "[Engine] Get OCM info failed{0x%0x}.\n", static_cast<unsigned>(rc));
            return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
        }
        pInfo->pOcmAddr = reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(base));
        rc = ZV_NPU_Get_sync_info(vnpu, &pInfo->nSyncValue0, &pInfo->nSyncValue1);
        if (rc != 0) {
            ENGINE_LOG(2, "[Engine] Get sync reg info failed{0x%0x}.\n", static_cast<unsigned>(rc));
            return static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
        }
    }
    return 0;
}

extern "C" ZV_S32 ZV_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CMM_INFO* pCmmInfo) {
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    if (!pCmmInfo) {
        ENGINE_LOG(2, "[Engine] CMM_INFO struct pointer {0x%016llX} was NULL.\n", as_addr(pCmmInfo));
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    // Handles on one virtual NPU share its ring buffer: a model of several IO groups counts it once.
    bool shared_ring = handle->group_count > 1;
    uint64_t total = 0, largest_ring = 0;
    const engine_graph* g = handle->graph;
    for (uint32_t i = 0; i < g->node_count; ++i) {
        const npu_node_record* rec = npu_record_of(g->nodes[i]);
        if (!rec) continue;
        total += rec->shared_size;
        for (uint32_t k = 0; k < rec->handle_count && k < KESTRUM_MAX_BATCH; ++k) {
            uint32_t sizes[3] = {0, 0, 0};
            int32_t rc = ZV_NPU_Get_model_cmm_info(rec->handles[k].id, sizes);
            if (rc != 0) {
                ENGINE_LOG(2, "[Engine] Get model CMM info was failed{0x%08X}.\n", static_cast<unsigned>(rc));
                return rc;
            }
            total += static_cast<uint64_t>(sizes[0]) + sizes[1];
            if (shared_ring) {
                if (sizes[2] > largest_ring) largest_ring = sizes[2];
            } else {
                total += sizes[2];
            }
        }
    }
    total += largest_ring;
    pCmmInfo->nCMMSize = static_cast<ZV_U32>(total);
    return 0;
}

extern "C" const ZV_CHAR* ZV_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE handle) {
    if (api_check_handle(handle) != 0) return nullptr;
    const engine_tensor* t = graph_extra_by_name(handle->graph, "morvane2_version");
    // A model without a compiler version answers an empty text, never a null.
    uint64_t size = t ? tensor_byte_size(t) : 0;
    if (!t || !t->data || size == 0 || static_cast<const char*>(t->data)[size - 1] != '\0') return "";
    const char* text = static_cast<const char*>(t->data);
    ENGINE_LOG(6, "[Engine] Model Morvane2 version is: %s.\n", text);
    return text;
}

extern "C" ZV_S32 ZV_ENGINE_GetExtraData(ZV_ENGINE_HANDLE handle, const ZV_CHAR* pName, ZV_VOID** ppData, ZV_S32* pSize) {
    const char* missing = !handle  ? "[Engine] Handle not inited.\n"
                          : !pName  ? "[Engine] Meta key pointer was NULL.\n"
                          : !ppData ? "[Engine] Meta data pointer was NULL.\n"
                          : !pSize  ? "[Engine] Meta size pointer was NULL.\n"
                                    : nullptr;
    if (missing) {
        ENGINE_LOG(2, "%s", missing);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    if (uint32_t rc = api_check_handle(handle)) return static_cast<ZV_S32>(rc);
    const engine_graph* g = handle->graph;
    const engine_tensor* t = runtime_graph_tensor(g, pName);
    if (!t) t = graph_extra_by_name(g, pName);
    if (!t) {
        ENGINE_LOG(6, "[Engine] The meta data {name: %s} was not found.\n", pName);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_RUN);
    }
    if (!t->data) {
        ENGINE_LOG(2, "[Engine] The meta data {name: %s} was null.\n", pName);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_RUN);
    }
    uint64_t size = tensor_byte_size(t);
    if (size == 0) {
        ENGINE_LOG(2, "[Engine] The meta data {name: %s} was 0.\n", pName);
        return static_cast<ZV_S32>(ZV_ERR_ENGINE_RUN);
    }
    *ppData = t->data;
    *pSize = static_cast<ZV_S32>(size > INT32_MAX ? INT32_MAX : size);
    return 0;
}
