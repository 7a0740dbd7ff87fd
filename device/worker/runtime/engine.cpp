#include "worker/runtime/engine.hpp"

#include <string>
#include <vector>

#include "logger.hpp"
#include "worker/impl/card_map.hpp"
#include "worker/runtime/memory.hpp"
#include "zv_engine_api.h"
#include "zv_sys_api.h"

namespace quil {
namespace worker {

namespace {

namespace eng = pkg::runtime::engine;
using API = eng::API;

constexpr const char* TAG = "engine";
constexpr int32_t undecodable = 255;  // the engine API id is one byte wide
constexpr int32_t unknown = -1;       // a handle, context or text the service does not have
constexpr int32_t range_refused = static_cast<int32_t>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
constexpr int32_t map_failed = static_cast<int32_t>(ZV_ERR_SYS_MEM_MAP);
constexpr int32_t bad_argument = static_cast<int32_t>(ZV_ERR_ENGINE_ILLEGAL_PARAM);

uint64_t key_of(ZV_ENGINE_HANDLE handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }
ZV_ENGINE_HANDLE handle_of(uint64_t key) { return reinterpret_cast<ZV_ENGINE_HANDLE>(static_cast<uintptr_t>(key)); }
ZV_ENGINE_CONTEXT_T context_of(uint64_t key) {
    return reinterpret_cast<ZV_ENGINE_CONTEXT_T>(static_cast<uintptr_t>(key));
}

eng::LAYOUT trans_layout(ZV_ENGINE_TENSOR_LAYOUT_T layout) {
    switch (layout) {
    case ZV_ENGINE_TENSOR_LAYOUT_NHWC:
        return eng::LAYOUT::NHWC;
    case ZV_ENGINE_TENSOR_LAYOUT_NCHW:
        return eng::LAYOUT::NCHW;
    default:
        return eng::LAYOUT::NONE;
    }
}

eng::FORMAT trans_format(ZV_ENGINE_DATA_TYPE_T type) {
    switch (type) {
    case ZV_ENGINE_DT_UINT8:
        return eng::FORMAT::UINT8;
    case ZV_ENGINE_DT_UINT16:
        return eng::FORMAT::UINT16;
    case ZV_ENGINE_DT_FLOAT32:
        return eng::FORMAT::FP32;
    case ZV_ENGINE_DT_SINT16:
        return eng::FORMAT::INT16;
    case ZV_ENGINE_DT_SINT8:
        return eng::FORMAT::INT8;
    case ZV_ENGINE_DT_SINT32:
        return eng::FORMAT::INT32;
    case ZV_ENGINE_DT_UINT32:
        return eng::FORMAT::UINT32;
    case ZV_ENGINE_DT_FLOAT64:
        return eng::FORMAT::FP64;
    default:
        return eng::FORMAT::NONE;  // BFLOAT16 and the packed types included
    }
}

std::vector<uint64_t> widened(const ZV_S32* values, ZV_U8 count) {
    std::vector<uint64_t> out;
    if (values == nullptr)
        return out;
    out.reserve(count);
    for (ZV_U8 k = 0; k < count; ++k)
        out.push_back(static_cast<uint64_t>(static_cast<int64_t>(values[k])));
    return out;
}

// One side (inputs or outputs) of every group into `tensors`; false when a group has another
// tensor count than group 0.
template <typename Count, typename List>
bool fill_side(const std::vector<ZV_ENGINE_IO_INFO_T*>& groups, std::vector<eng::io_meta>& tensors, Count count,
               List list) {
    const ZV_ENGINE_IO_INFO_T& first = *groups[0];
    tensors.resize(count(first));
    for (size_t i = 0; i < tensors.size(); ++i) {
        const ZV_ENGINE_IOMETA_T& t = list(first)[i];
        tensors[i].name = t.pName != nullptr ? t.pName : "";
        tensors[i].layout = trans_layout(t.eLayout);
        tensors[i].format = trans_format(t.eDataType);
        tensors[i].groups.resize(groups.size());
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        if (count(*groups[g]) != tensors.size() || (!tensors.empty() && list(*groups[g]) == nullptr))
            return false;
        for (size_t i = 0; i < tensors.size(); ++i) {
            const ZV_ENGINE_IOMETA_T& t = list(*groups[g])[i];
            eng::io& one = tensors[i].groups[g];
            one.size = t.nSize;
            one.shape = widened(t.pShape, t.nShapeSize);
            one.stride = widened(t.pStride, t.nShapeSize);
        }
    }
    return true;
}

// The IO information of every group (element g is shape group g) into one description; false
// when the groups do not agree on their tensor counts.
bool fill_engine_io_info(const std::vector<ZV_ENGINE_IO_INFO_T*>& groups, eng::meta& m) {
    if (groups.empty() || groups[0] == nullptr)
        return false;
    for (const auto* g : groups)
        if (g == nullptr)
            return false;
    if ((groups[0]->nInputSize != 0 && groups[0]->pInputs == nullptr) ||
        (groups[0]->nOutputSize != 0 && groups[0]->pOutputs == nullptr))
        return false;
    return fill_side(
               groups, m.inputs, [](const ZV_ENGINE_IO_INFO_T& g) { return static_cast<size_t>(g.nInputSize); },
               [](const ZV_ENGINE_IO_INFO_T& g) { return g.pInputs; }) &&
           fill_side(
               groups, m.outputs, [](const ZV_ENGINE_IO_INFO_T& g) { return static_cast<size_t>(g.nOutputSize); },
               [](const ZV_ENGINE_IO_INFO_T& g) { return g.pOutputs; });
}

std::string list_text(const std::vector<uint64_t>& values) {
    std::string text = "(" + std::to_string(values.size()) + ": [";
    for (size_t k = 0; k < values.size(); ++k)
        text += (k ? "," : "") + std::to_string(values[k]);
    return text + "])";
}

std::string engine_meta_dump(const eng::io_meta* t) {
    std::string text = "name: {" + t->name + "}, layout: {" + std::to_string(static_cast<int>(t->layout)) +
                       "}, format: {" + std::to_string(static_cast<int>(t->format)) + "}, groups: {";
    for (size_t g = 0; g < t->groups.size(); ++g) {
        const eng::io& one = t->groups[g];
        text += (g ? "," : "") + std::string("{shape: ") + list_text(one.shape) + ", size: {" +
                std::to_string(one.size) + "}";
        if (!one.stride.empty())
            text += ", stride: {" + list_text(one.stride) + "}";
        text += "}";
    }
    return text + "}";
}

void engine_info_dump(const eng::meta& m) {
    if (!quil::logger::get_instance()->should_log(spdlog::level::debug))
        return;
    QUIL_LOG(spdlog::level::debug, TAG, "Total input size: {}.", m.inputs.size());
    for (size_t i = 0; i < m.inputs.size(); ++i)
        QUIL_LOG(spdlog::level::debug, TAG, "I->[{}]: {}.", i, engine_meta_dump(&m.inputs[i]));
    QUIL_LOG(spdlog::level::debug, TAG, "Total output size: {}.", m.outputs.size());
    for (size_t i = 0; i < m.outputs.size(); ++i)
        QUIL_LOG(spdlog::level::debug, TAG, "O->[{}]: {}.", i, engine_meta_dump(&m.outputs[i]));
}

// The buffers of one side of a run, checked against this worker's blocks for what the engine
// moves for each (the tensor of IO group `group` times `batch`) and mapped for the run; false when
// one of them is refused or not mapped (the engine works on these ranges, so one it must not touch
// never reaches it).
bool fill_engine_buffer(const char* side, const std::vector<eng::buffer>& list, const std::vector<eng::io_meta>& tensors,
                        size_t group, uint32_t batch, uint32_t max_batch, run_buffers& maps,
                        ZV_ENGINE_IO_BUFFER_T* out) {
    for (size_t i = 0; i < list.size(); ++i) {
        QUIL_LOG(spdlog::level::debug, TAG, "IO buffer[{}]: address {:#x},  size {}.", i, list[i].address,
                 list[i].size);
        const uint64_t tensor = i < tensors.size() && group < tensors[i].groups.size() ? tensors[i].groups[group].size : 0;
        void* vir = nullptr;
        uint32_t room = 0;
        if (maps.add("RUN", side, i, list[i].address, list[i].size, run_need(tensor, batch, max_batch), vir, room) !=
            run_buffers::result::ok)
            return false;
        out[i].phyAddr = list[i].address;
        out[i].pVirAddr = vir;
        out[i].nSize = room;
    }
    return true;
}

// The lists of one run: its buffers as the host named them and as the engine gets them.
struct run_lists {
    eng::desc io;
    std::vector<ZV_ENGINE_IO_BUFFER_T> inputs, outputs;
};

// A new handle of LOAD, destroyed unless the load completes.
struct engine_holder {
    ZV_ENGINE_HANDLE handle = nullptr;
    ~engine_holder() {
        if (handle != nullptr)
            (void)ZV_ENGINE_DestroyHandle(handle);
    }
};

}  // namespace

engine::engine(stream* owner)
    : base(owner),
      m_api("engine",
            {
                {static_cast<int32_t>(API::INIT), [this](auto* q, auto* r) { return INIT(q, r); }},
                {static_cast<int32_t>(API::FINAL), [this](auto* q, auto* r) { return FINAL(q, r); }},
                {static_cast<int32_t>(API::GET_NPU_TYPE), [this](auto* q, auto* r) { return GET_NPU_TYPE(q, r); }},
                {static_cast<int32_t>(API::GET_ENGINE_VERSION),
                 [this](auto* q, auto* r) { return GET_ENGINE_VERSION(q, r); }},
                {static_cast<int32_t>(API::LOAD), [this](auto* q, auto* r) { return LOAD(q, r); }},
                {static_cast<int32_t>(API::GET_VERSION), [this](auto* q, auto* r) { return GET_VERSION(q, r); }},
                {static_cast<int32_t>(API::GET_TYPE), [this](auto* q, auto* r) { return GET_TYPE(q, r); }},
                {static_cast<int32_t>(API::GET_USAGE), [this](auto* q, auto* r) { return GET_USAGE(q, r); }},
                {static_cast<int32_t>(API::UNLOAD), [this](auto* q, auto* r) { return UNLOAD(q, r); }},
                {static_cast<int32_t>(API::CREATE_CONTEXT),
                 [this](auto* q, auto* r) { return CREATE_CONTEXT(q, r); }},
                {static_cast<int32_t>(API::GET_INFO), [this](auto* q, auto* r) { return GET_INFO(q, r); }},
                {static_cast<int32_t>(API::RUN), [this](auto* q, auto* r) { return RUN(q, r); }},
                {static_cast<int32_t>(API::SET_AFFINITY), [this](auto* q, auto* r) { return SET_AFFINITY(q, r); }},
                {static_cast<int32_t>(API::GET_AFFINITY), [this](auto* q, auto* r) { return GET_AFFINITY(q, r); }},
            },
            undecodable) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine constructed...");
}

// No request runs any more: the stream has ended its context pools first.
engine::~engine() {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine destroyed...");
    for (const auto& entry : m_map)
        (void)ZV_ENGINE_DestroyHandle(handle_of(entry.first));
}

void engine::run(const void* data, const size_t& size) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine workload dispatching...");
    m_api.run(m_stream, data, size);
}

engine::model* engine::find_locked(request_t* req) {
    auto it = m_map.find(req->get_param_handle());
    return it == m_map.end() ? nullptr : &it->second;
}

int32_t engine::INIT(request_t* req, reply_t*) {
    const auto npu = static_cast<int>(req->get_param_npu_type());
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine init npu{}...", npu);
    if (npu >= static_cast<int>(ZV_ENGINE_VIRTUAL_NPU_BUTT)) {
        QUIL_LOG(spdlog::level::err, TAG, "NPU mode {} is out of range, refused", npu);
        return bad_argument;
    }
    ZV_ENGINE_NPU_ATTR_T attr{};
    attr.eHardMode = static_cast<ZV_ENGINE_NPU_MODE_T>(npu);  // by number, not by the package's names
    const int32_t rc = ZV_ENGINE_Init(&attr);
    if (rc != 0)
        QUIL_LOG(spdlog::level::err, TAG, "quilrt engine init failed.");
    else
        QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine inited.");
    return rc;
}

int32_t engine::FINAL(request_t*, reply_t*) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine final...");
    return ZV_ENGINE_Deinit();
}

int32_t engine::GET_NPU_TYPE(request_t*, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine get visual npu type...");
    ZV_ENGINE_NPU_ATTR_T attr{};
    const int32_t rc = ZV_ENGINE_GetVNPUAttr(&attr);
    if (rc != 0) {
        QUIL_LOG(spdlog::level::err, TAG, "quilrt engine get visual npu type failed{{{}}}.", rc);
        return rc;
    }
    rsp->set_param_npu_type(static_cast<eng::NPU>(static_cast<uint8_t>(attr.eHardMode)));
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine visual npu type was got.");
    return 0;
}

int32_t engine::GET_ENGINE_VERSION(request_t*, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine get engine version...");
    const ZV_CHAR* text = ZV_ENGINE_GetVersion();
    if (text == nullptr) {
        QUIL_LOG(spdlog::level::err, TAG, "quilrt engine get version failed.");
        return unknown;
    }
    rsp->set_param_engine_version(text);
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine version was got.");
    return 0;
}

int32_t engine::LOAD(request_t* req, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine load...");
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t address = req->get_param_address(), size = req->get_param_size();
    QUIL_LOG(spdlog::level::debug, TAG, "load engine from address: {:#x}, size: {}", address, size);
    // only card memory this process holds is mapped, pinned until the handle is made (sizes are
    // never cut to 32 bits)
    const pinned_map image(TAG, "LOAD", "model image", address, size);
    if (!image.pinned())
        return range_refused;
    const auto size32 = static_cast<ZV_U32>(size);
    void* vir = image.get();
    if (vir == nullptr) {
        QUIL_LOG(spdlog::level::err, TAG, "Failed mmap phy({:#x}).", address);
        return map_failed;
    }
    QUIL_LOG(spdlog::level::debug, TAG, "Mmap phy({:#x}) to vir({:#x}).", address, reinterpret_cast<uintptr_t>(vir));

    std::string name = "pid" + std::to_string(req->get_env().pid);
    ZV_ENGINE_HANDLE_EXTRA_T extra{};
    extra.nNpuSet = 0;
    extra.pName = reinterpret_cast<decltype(extra.pName)>(name.data());
    engine_holder holder;
    int32_t rc = ZV_ENGINE_CreateHandleV2(&holder.handle, vir, size32, &extra);
    if (rc != 0) {
        holder.handle = nullptr;  // none was made
        return rc;
    }
    if (holder.handle == nullptr)
        return bad_argument;
    ZV_U32 count = 0;
    rc = ZV_ENGINE_GetGroupIOInfoCount(holder.handle, &count);
    if (rc != 0)
        return rc;
    std::vector<ZV_ENGINE_IO_INFO_T*> groups(count, nullptr);
    if (count == 1) {
        rc = ZV_ENGINE_GetIOInfo(holder.handle, &groups[0]);
    } else {
        for (ZV_U32 i = 0; i < count && rc == 0; ++i)
            rc = ZV_ENGINE_GetGroupIOInfo(holder.handle, i, &groups[i]);
    }
    if (rc != 0)
        return rc;
    model m;
    m.max_batch = groups[0] != nullptr ? groups[0]->nMaxBatchSize : 0;
    if (!fill_engine_io_info(groups, m.meta)) {
        QUIL_LOG(spdlog::level::err, TAG, "model of {} shape groups without a consistent IO description, refused",
                 count);
        return bad_argument;
    }
    engine_info_dump(m.meta);
    const uint64_t key = key_of(holder.handle);
    m_map.emplace(key, std::move(m));
    QUIL_LOG(spdlog::level::debug, TAG, "Handle: {:#x}, ret: {}.", key, 0);
    rsp->set_param_handle(key);
    holder.handle = nullptr;  // stays loaded
    return 0;
}

int32_t engine::GET_VERSION(request_t* req, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine get model version...");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (find_locked(req) == nullptr)
        return unknown;
    const ZV_CHAR* text = ZV_ENGINE_GetModelToolsVersion(handle_of(req->get_param_handle()));
    if (text == nullptr)
        return unknown;
    rsp->set_param_model_version(text);
    return 0;
}

int32_t engine::GET_TYPE(request_t* req, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine get type...");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (find_locked(req) == nullptr)
        return unknown;
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE0;
    const int32_t rc = ZV_ENGINE_GetHandleModelType(handle_of(req->get_param_handle()), &type);
    if (rc == 0)
        rsp->set_param_model_type(static_cast<eng::MODEL>(static_cast<uint8_t>(type)));
    return rc;
}

int32_t engine::GET_USAGE(request_t* req, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine get usage...");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (find_locked(req) == nullptr)
        return unknown;
    ZV_ENGINE_CMM_INFO info{};
    const int32_t rc = ZV_ENGINE_GetCMMUsage(handle_of(req->get_param_handle()), &info);
    if (rc == 0)
        rsp->set_param_model_usage(0, info.nCMMSize);
    return rc;
}

// The entry goes only with its handle: a destroy that fails leaves both, so nothing leaks.
int32_t engine::UNLOAD(request_t* req, reply_t*) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine unload...");
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(req->get_param_handle());
    if (it == m_map.end())
        return unknown;
    const int32_t rc = ZV_ENGINE_DestroyHandle(handle_of(it->first));
    if (rc == 0)
        m_map.erase(it);
    return rc;
}

int32_t engine::CREATE_CONTEXT(request_t* req, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine create context...");
    std::lock_guard<std::mutex> lock(m_mutex);
    model* m = find_locked(req);
    if (m == nullptr)
        return unknown;
    ZV_ENGINE_CONTEXT_T context = nullptr;
    const int32_t rc = ZV_ENGINE_CreateContextV2(handle_of(req->get_param_handle()), &context);
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
    rsp->set_param_context(key);
    if (rc == 0 && key != 0)
        m->contexts.insert(key);
    return rc;
}

int32_t engine::GET_INFO(request_t* req, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine get info...");
    std::lock_guard<std::mutex> lock(m_mutex);
    const model* m = find_locked(req);
    if (m == nullptr)
        return unknown;
    rsp->set_param_meta(m->meta);
    return 0;
}

int32_t engine::RUN(request_t* req, reply_t*) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine run...");
    std::lock_guard<std::mutex> lock(m_mutex);
    const model* m = find_locked(req);
    if (m == nullptr)
        return unknown;
    const uint64_t handle = req->get_param_handle(), context = req->get_param_context();
    const uint32_t group = req->get_param_group();
    // a context is one CREATE_CONTEXT of this handle made: no other value reaches the engine
    if (m->contexts.count(context) == 0) {
        QUIL_LOG(spdlog::level::err, TAG, "context {:#x} was not created for handle {:#x}", context, handle);
        return unknown;
    }
    // a serving thread's run lists, kept between its runs: a run allocates nothing for them
    thread_local run_lists lists;
    const eng::desc& io = lists.io;
    if (!req->get_param_io(lists.io))
        return bad_argument;
    QUIL_LOG(spdlog::level::debug, TAG, "Get handle: {:#x}, context: {:#x}, group: {}.", handle, context, group);
    QUIL_LOG(spdlog::level::debug, TAG, "Get io: {{input {}, output {}, batch {}}}.", io.inputs.size(),
             io.outputs.size(), io.batch);
    const bool grouped = !m->meta.inputs.empty() && m->meta.inputs[0].groups.size() > 1;
    if (io.batch > UINT32_MAX) {
        QUIL_LOG(spdlog::level::err, TAG, "batch {} is out of range, run refused", io.batch);
        return bad_argument;
    }
    const auto batch = static_cast<uint32_t>(io.batch);
    std::vector<ZV_ENGINE_IO_BUFFER_T>& inputs = lists.inputs;
    std::vector<ZV_ENGINE_IO_BUFFER_T>& outputs = lists.outputs;
    inputs.assign(io.inputs.size(), ZV_ENGINE_IO_BUFFER_T{});
    outputs.assign(io.outputs.size(), ZV_ENGINE_IO_BUFFER_T{});
    run_buffers maps;  // this worker's mappings of the buffers, for the run
    const size_t g = grouped ? group : 0;
    if (!fill_engine_buffer("input", io.inputs, m->meta.inputs, g, batch, m->max_batch, maps, inputs.data()) ||
        !fill_engine_buffer("output", io.outputs, m->meta.outputs, g, batch, m->max_batch, maps, outputs.data()))
        return bad_argument;
    ZV_ENGINE_IO_T record{};
    record.pInputs = inputs.data();
    record.nInputSize = static_cast<ZV_U32>(inputs.size());
    record.pOutputs = outputs.data();
    record.nOutputSize = static_cast<ZV_U32>(outputs.size());
    record.nBatchSize = batch;
    if (grouped)
        return ZV_ENGINE_RunGroupIOSync(handle_of(handle), context_of(context), group, &record);
    return ZV_ENGINE_RunSyncV2(handle_of(handle), context_of(context), &record);
}

int32_t engine::SET_AFFINITY(request_t* req, reply_t*) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine set affinity...");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (find_locked(req) == nullptr)
        return unknown;
    return ZV_ENGINE_SetAffinity(handle_of(req->get_param_handle()), req->get_param_affinity());
}

int32_t engine::GET_AFFINITY(request_t* req, reply_t* rsp) {
    QUIL_LOG(spdlog::level::debug, TAG, "quilrt engine get affinity...");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (find_locked(req) == nullptr)
        return unknown;
    ZV_U32 mask = 0;
    const int32_t rc = ZV_ENGINE_GetAffinity(handle_of(req->get_param_handle()), &mask);
    rsp->set_param_affinity(mask);  // 0 for a model without an NPU part
    return rc;
}

}  // namespace worker
}  // namespace quil
