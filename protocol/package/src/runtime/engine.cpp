#include "runtime/engine.hpp"

#include <cstdint>
#include <limits>

#include "check.hpp"
#include "guard.hpp"
#include "runtime/plumbing.hpp"
#include "protocol/runtime/engine/request.pb.h"
#include "protocol/runtime/engine/response.pb.h"

namespace quil {
namespace pkg {
namespace {

namespace wire = ::quil::runtime::engine;
namespace eng = runtime::engine;
using call_payload = wire::request::Payload;    // host to card
using reply_payload = wire::response::Payload;  // card to host
using call_body = wire::request::Body;
using reply_body = wire::response::Body;

constexpr int api_count = 14;

// ---- What the card requires of a call, by api.

// True when [address, address + size) leaves the 64-bit address space.
bool wraps(uint64_t address, uint64_t size) {
    return size != 0 && size - 1 > std::numeric_limits<uint64_t>::max() - address;
}

bool call_plain(const call_body&) { return true; }
bool call_npu_type(const call_body& b) { return b.has_npu_type(); }
bool call_handle(const call_body& b) { return b.handle() != 0; }
bool call_affinity(const call_body& b) { return b.handle() != 0 && b.affinity() != 0; }

bool call_image(const call_body& b) {
    if (b.address() == 0 || b.size() == 0)
        return false;
    if (wraps(b.address(), b.size())) {
        PKG_LOG("load request image at {:#x} of {} bytes wraps the address space", b.address(), b.size());
        return false;
    }
    return true;
}

// A buffer list from the host: bounded in count, each buffer inside the address space.
bool run_buffers(const google::protobuf::RepeatedPtrField<wire::Desc>& list, const char* which) {
    if (static_cast<size_t>(list.size()) > eng::max_run_buffers) {
        PKG_LOG("run request with {} {} buffers, at most {}", list.size(), which, eng::max_run_buffers);
        return false;
    }
    for (const auto& d : list) {
        if (wraps(d.address(), d.size())) {
            PKG_LOG("run request {} buffer at {:#x} of {} bytes wraps the address space", which, d.address(),
                    d.size());
            return false;
        }
    }
    return true;
}

bool call_run(const call_body& b) {
    const auto& io = b.io();
    return b.handle() != 0 && b.context() != 0 && b.has_group() && io.inputs_size() > 0 && io.outputs_size() > 0 &&
           run_buffers(io.inputs(), "input") && run_buffers(io.outputs(), "output");
}

using call_check = bool (*)(const call_body&);
const call_check call_checks[api_count] = {
    call_npu_type,  // INIT
    call_plain,     // FINAL
    call_plain,     // GET_NPU_TYPE
    call_plain,     // GET_ENGINE_VERSION
    call_image,     // LOAD
    call_handle,    // GET_VERSION
    call_handle,    // GET_TYPE
    call_handle,    // GET_USAGE
    call_handle,    // UNLOAD
    call_handle,    // CREATE_CONTEXT
    call_handle,    // GET_INFO
    call_run,       // RUN
    call_affinity,  // SET_AFFINITY
    call_handle,    // GET_AFFINITY
};

bool call_complete(const call_payload& p, int api) { return call_checks[api](p.body()); }

// ---- What the host requires of a successful reply, by api.

bool reply_plain(const reply_body&) { return true; }
bool reply_npu_type(const reply_body& b) { return b.has_npu_type(); }
bool reply_engine_version(const reply_body& b) { return !b.engine_version().empty(); }
bool reply_handle(const reply_body& b) { return b.handle() != 0; }
bool reply_model_version(const reply_body& b) { return !b.model_version().empty(); }
bool reply_model_type(const reply_body& b) { return b.has_model_type(); }
bool reply_usage(const reply_body& b) { return b.has_sys_usage() && b.has_cmm_usage(); }
bool reply_context(const reply_body& b) { return b.context() != 0; }
bool reply_meta(const reply_body& b) { return b.meta().inputs_size() > 0 && b.meta().outputs_size() > 0; }
// mask 0 is an answer: the model has no NPU part
bool reply_affinity(const reply_body& b) { return b.has_affinity(); }

using reply_check = bool (*)(const reply_body&);
const reply_check reply_checks[api_count] = {
    reply_plain,           // INIT
    reply_plain,           // FINAL
    reply_npu_type,        // GET_NPU_TYPE
    reply_engine_version,  // GET_ENGINE_VERSION
    reply_handle,          // LOAD
    reply_model_version,   // GET_VERSION
    reply_model_type,      // GET_TYPE
    reply_usage,           // GET_USAGE
    reply_plain,           // UNLOAD
    reply_context,         // CREATE_CONTEXT
    reply_meta,            // GET_INFO
    reply_plain,           // RUN
    reply_plain,           // SET_AFFINITY
    reply_affinity,        // GET_AFFINITY
};

// A failed card call fills no results: its status is the answer.
bool reply_complete(const reply_payload& p, int api) {
    return p.body().status() != 0 || reply_checks[api](p.body());
}

// ---- The reading side, shared by the host and the card response.
template <class Payload>
struct reader {
    eng::API m_api = eng::API::INIT;
    Payload* m_payload = nullptr;  // into the base's message tree; null unless the last decode passed

    // Forget the previous package's payload: a failed decode leaves nothing to read. The api
    // stays the last one a checked head named.
    void unbind() { m_payload = nullptr; }

    // The engine payload of a runtime envelope that names ENGINE, created empty when absent.
    template <class Envelope>
    static Payload* select(Envelope* envelope) {
        const int module = static_cast<int>(envelope->head().module());
        if (module != static_cast<int>(runtime::module::ENGINE)) {
            PKG_LOG("current module {} is not engine module", module);
            PKG_ASSERT_LINE("current module %d is not engine module", module);
            return nullptr;
        }
        return envelope->mutable_body()->mutable_engine();
    }

    // Head and body present and a known api; the api in `api`.
    static bool check_payload(const Payload& p, int& api) {
        const bool has_head = p.has_head(), has_body = p.has_body();
        if (!has_head || !has_body) {
            PKG_LOG("engine runtime response check payload fail, has head {} has body {}", has_head, has_body);
            return false;
        }
        api = static_cast<int>(p.head().api());
        if (api < 0 || api >= api_count) {
            PKG_LOG("unknown api {} of engine runtime response", api);
            return false;
        }
        return true;
    }

    template <class Envelope>
    bool bind(Envelope* envelope, bool (*complete)(const Payload&, int)) {
        if (envelope == nullptr)
            return false;
        Payload* payload = select(envelope);
        int api = 0;
        if (payload == nullptr || !check_payload(*payload, api))
            return false;
        m_api = static_cast<eng::API>(api);  // recorded also when the api's fields fail
        if (!complete(*payload, api))
            return false;
        m_payload = payload;
        return true;
    }

    const auto& body() const { return (m_payload ? *m_payload : Payload::default_instance()).body(); }
};

// ---- The building side, shared by the host and the card request.
template <class Payload>
struct writer {
    Payload* m_payload;     // into the base's message tree
    bool m_failed = false;  // a builder stopped half-way: the request must not be sent

    explicit writer(google::protobuf::MessageLite* branch) : m_payload(static_cast<Payload*>(branch)) {
        m_payload->mutable_head();
        m_payload->mutable_body();
    }
    auto* call(eng::API api) {
        m_payload->mutable_head()->set_api(static_cast<wire::ApiKind>(api));
        return m_payload->mutable_body();
    }
    auto* body() { return m_payload->mutable_body(); }
};

template <class Stored>
Stored low_byte_as(int value) {
    return static_cast<Stored>(static_cast<uint8_t>(value));
}

// Room for `more` further elements, when the total stays within a repeated field's reach.
template <class List>
void reserve_more(List* list, size_t more) {
    const size_t total = static_cast<size_t>(list->size()) + more;
    if (total <= static_cast<size_t>(std::numeric_limits<int>::max()))
        list->Reserve(static_cast<int>(total));
}

void append_buffers(google::protobuf::RepeatedPtrField<wire::Desc>* list, const std::vector<eng::buffer>& buffers) {
    reserve_more(list, buffers.size());
    for (const auto& b : buffers) {
        auto* d = list->Add();
        d->set_address(b.address);
        d->set_size(b.size);
    }
}

// Into `out`, whose storage is reused.
void read_buffers(const google::protobuf::RepeatedPtrField<wire::Desc>& list, std::vector<eng::buffer>& out) {
    out.clear();
    out.reserve(static_cast<size_t>(list.size()));
    for (const auto& d : list)
        out.push_back(eng::buffer{std::string(), d.address(), d.size()});
}

std::vector<eng::buffer> read_buffers(const google::protobuf::RepeatedPtrField<wire::Desc>& list) {
    std::vector<eng::buffer> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const auto& d : list)
        out.push_back(eng::buffer{std::string(), d.address(), d.size()});
    return out;
}

void append_meta(google::protobuf::RepeatedPtrField<wire::Meta>* list, const std::vector<eng::io_meta>& items) {
    reserve_more(list, items.size());
    for (const auto& item : items) {
        auto* m = list->Add();
        m->set_name(item.name);
        m->set_layout(static_cast<wire::LayoutKind>(item.layout));  // the LAYOUT number, unchanged
        m->set_format(static_cast<wire::FormatKind>(item.format));  // the FORMAT number, unchanged
        reserve_more(m->mutable_groups(), item.groups.size());
        for (const auto& g : item.groups) {
            auto* one = m->add_groups();
            one->set_size(g.size);
            one->mutable_shape()->Add(g.shape.begin(), g.shape.end());
            one->mutable_stride()->Add(g.stride.begin(), g.stride.end());
        }
    }
}

std::vector<eng::io_meta> read_meta(const google::protobuf::RepeatedPtrField<wire::Meta>& list) {
    std::vector<eng::io_meta> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const auto& m : list) {
        eng::io_meta item{m.name(), low_byte_as<eng::LAYOUT>(m.layout()), low_byte_as<eng::FORMAT>(m.format()), {}};
        item.groups.reserve(static_cast<size_t>(m.groups_size()));
        for (const auto& g : m.groups())
            item.groups.push_back(eng::io{g.size(), std::vector<uint64_t>(g.shape().begin(), g.shape().end()),
                                          std::vector<uint64_t>(g.stride().begin(), g.stride().end())});
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

// The request classes: the engine branch selected once, a failed builder blocks the encode.
#define QUIL_PKG_DEFINE_ENGINE_REQUEST(NS, PAYLOAD)                                                       \
    struct NS::engine_request::impl : writer<PAYLOAD> {                                                   \
        using writer::writer;                                                                             \
    };                                                                                                    \
    NS::engine_request::engine_request() : m_impl(new impl(runtime_request::select(runtime::module::ENGINE))) {} \
    QUIL_PKG_DEFINE_MOVES(NS, engine_request, runtime_request)                                     \
    const uint8_t* NS::engine_request::encode(const head& frame_head, unsigned& size) const {             \
        PKG_ENCODE_BUILT(runtime_request, m_impl->m_failed, frame_head, size);                            \
    }                                                                                                     \
    bool NS::engine_request::reset() {                                                                    \
        if (!m_impl)                                                                                      \
            return false;                                                                                 \
        m_impl->m_failed = true;  /* until the payload is selected again */                               \
        return PKG_NO_THROW(false, [&] {                                                                  \
            runtime_request::reset_state();                                                               \
            *m_impl = impl(runtime_request::select(runtime::module::ENGINE));                             \
            return true;                                                                                  \
        });                                                                                               \
    }

// The response classes: the runtime root decodes, then the engine branch is bound and checked.
#define QUIL_PKG_DEFINE_ENGINE_RESPONSE(NS, PAYLOAD, COMPLETE)                                            \
    struct NS::engine_response::impl : reader<PAYLOAD> {};                                                \
    NS::engine_response::engine_response() : m_impl(new impl()) {}                                        \
    QUIL_PKG_DEFINE_MOVES(NS, engine_response, runtime_response)                                   \
    bool NS::engine_response::reset() {                                                                   \
        if (!m_impl)                                                                                      \
            return false;                                                                                 \
        *m_impl = impl();                                                                                 \
        return PKG_NO_THROW(false, [&] {                                                                  \
            runtime_response::reset_state();                                                              \
            return true;                                                                                  \
        });                                                                                               \
    }                                                                                                     \
    bool NS::engine_response::decode(const void* data, unsigned size) const {                             \
        m_impl->unbind();                                                                                 \
        return PKG_NO_THROW(false, [&] {                                                                  \
            return runtime_response::decode(data, size) && m_impl->bind(runtime_response::get_runtime_payload(), COMPLETE); \
        });                                                                                               \
    }

QUIL_PKG_DEFINE_ENGINE_REQUEST(host, call_payload)
QUIL_PKG_DEFINE_ENGINE_RESPONSE(host, reply_payload, reply_complete)
QUIL_PKG_DEFINE_ENGINE_REQUEST(device, reply_payload)
QUIL_PKG_DEFINE_ENGINE_RESPONSE(device, call_payload, call_complete)

// Runs one builder body; one that throws leaves the request marked failed instead.
#define ENGINE_BUILD(...)                              \
    do {                                               \
        if (!PKG_NO_THROW_DONE(__VA_ARGS__))           \
            m_impl->m_failed = true;                   \
    } while (0)

// ---- host::engine_request

void host::engine_request::init_npu(eng::NPU npu) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::INIT)->set_npu_type(static_cast<wire::NpuKind>(npu)); });
}
void host::engine_request::final_npu() const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::FINAL); });
}
void host::engine_request::get_npu_type() const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::GET_NPU_TYPE); });
}
void host::engine_request::get_engine_version() const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::GET_ENGINE_VERSION); });
}
void host::engine_request::load(const void* address, unsigned long size) const {
    ENGINE_BUILD([&] {
        auto* b = m_impl->call(eng::API::LOAD);
        b->set_address(reinterpret_cast<uintptr_t>(address));
        b->set_size(size);
    });
}
void host::engine_request::get_version(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::GET_VERSION)->set_handle(handle); });
}
void host::engine_request::get_type(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::GET_TYPE)->set_handle(handle); });
}
void host::engine_request::get_usage(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::GET_USAGE)->set_handle(handle); });
}
void host::engine_request::unload(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::UNLOAD)->set_handle(handle); });
}
void host::engine_request::create_context(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::CREATE_CONTEXT)->set_handle(handle); });
}
void host::engine_request::get_info(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::GET_INFO)->set_handle(handle); });
}
void host::engine_request::run(unsigned long handle, unsigned long context, unsigned group, const eng::desc& io) const {
    ENGINE_BUILD([&] {
        auto* b = m_impl->call(eng::API::RUN);
        b->set_handle(handle);
        b->set_context(context);
        b->set_group(group);
        auto* wire_io = b->mutable_io();
        wire_io->set_batch(static_cast<uint32_t>(io.batch));
        append_buffers(wire_io->mutable_inputs(), io.inputs);
        append_buffers(wire_io->mutable_outputs(), io.outputs);
    });
}
void host::engine_request::set_affinity(unsigned long handle, unsigned affinity) const {
    ENGINE_BUILD([&] {
        auto* b = m_impl->call(eng::API::SET_AFFINITY);
        b->set_handle(handle);
        b->set_affinity(affinity);
    });
}
void host::engine_request::get_affinity(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->call(eng::API::GET_AFFINITY)->set_handle(handle); });
}
eng::API host::engine_request::get_api() const {
    return low_byte_as<eng::API>(static_cast<int>(m_impl->m_payload->head().api()));
}

// ---- host::engine_response

eng::API host::engine_response::get_api_type() const { return m_impl->m_api; }
int host::engine_response::get_status() const { return m_impl->body().status(); }
eng::NPU host::engine_response::get_param_npu_type() const {
    return low_byte_as<eng::NPU>(static_cast<int>(m_impl->body().npu_type()));
}
unsigned long host::engine_response::get_param_handle() const { return m_impl->body().handle(); }
eng::MODEL host::engine_response::get_param_model_type() const {
    return low_byte_as<eng::MODEL>(static_cast<int>(m_impl->body().model_type()));
}
unsigned long host::engine_response::get_param_sys_usage() const { return m_impl->body().sys_usage(); }
unsigned long host::engine_response::get_param_cmm_usage() const { return m_impl->body().cmm_usage(); }
unsigned long host::engine_response::get_param_context() const { return m_impl->body().context(); }
eng::meta host::engine_response::get_param_meta() const {
    return PKG_NO_THROW(eng::meta{}, [&] {
        const auto& m = m_impl->body().meta();
        return eng::meta{read_meta(m.inputs()), read_meta(m.outputs())};
    });
}
std::string host::engine_response::get_param_engine_version() const {
    return PKG_NO_THROW(std::string(), [&] { return m_impl->body().engine_version(); });
}
std::string host::engine_response::get_param_model_version() const {
    return PKG_NO_THROW(std::string(), [&] { return m_impl->body().model_version(); });
}
unsigned host::engine_response::get_param_affinity() const { return m_impl->body().affinity(); }

// ---- device::engine_response

eng::API device::engine_response::get_api() const { return m_impl->m_api; }
eng::NPU device::engine_response::get_param_npu_type() const {
    return low_byte_as<eng::NPU>(static_cast<int>(m_impl->body().npu_type()));
}
unsigned long device::engine_response::get_param_handle() const { return m_impl->body().handle(); }
unsigned long device::engine_response::get_param_context() const { return m_impl->body().context(); }
unsigned long device::engine_response::get_param_address() const { return m_impl->body().address(); }
unsigned long device::engine_response::get_param_size() const { return m_impl->body().size(); }
unsigned device::engine_response::get_param_group() const { return static_cast<unsigned>(m_impl->body().group()); }
unsigned device::engine_response::get_param_affinity() const { return m_impl->body().affinity(); }
eng::desc device::engine_response::get_param_io() const {
    return PKG_NO_THROW(eng::desc{}, [&] {
        const auto& io = m_impl->body().io();
        return eng::desc{read_buffers(io.inputs()), read_buffers(io.outputs()), io.batch()};
    });
}
bool device::engine_response::get_param_io(eng::desc& out) const {
    return PKG_NO_THROW_DONE([&] {
        const auto& io = m_impl->body().io();
        read_buffers(io.inputs(), out.inputs);
        read_buffers(io.outputs(), out.outputs);
        out.batch = io.batch();
    });
}

// ---- device::engine_request

void device::engine_request::set_api(const eng::API& api) const {
    ENGINE_BUILD([&] { m_impl->call(api); });
}
void device::engine_request::set_status(int status) const {
    ENGINE_BUILD([&] { m_impl->body()->set_status(status); });
}
void device::engine_request::set_param_npu_type(eng::NPU npu) const {
    ENGINE_BUILD([&] { m_impl->body()->set_npu_type(static_cast<wire::NpuKind>(npu)); });
}
void device::engine_request::set_param_engine_version(const std::string& version) const {
    ENGINE_BUILD([&] { m_impl->body()->set_engine_version(version); });
}
void device::engine_request::set_param_handle(unsigned long handle) const {
    ENGINE_BUILD([&] { m_impl->body()->set_handle(handle); });
}
void device::engine_request::set_param_model_version(const std::string& version) const {
    ENGINE_BUILD([&] { m_impl->body()->set_model_version(version); });
}
void device::engine_request::set_param_model_type(eng::MODEL model) const {
    ENGINE_BUILD([&] { m_impl->body()->set_model_type(static_cast<wire::ModelKind>(model)); });
}
void device::engine_request::set_param_model_usage(unsigned long sys, unsigned long cmm) const {
    ENGINE_BUILD([&] {
        auto* b = m_impl->body();
        b->set_sys_usage(sys);
        b->set_cmm_usage(cmm);
    });
}
void device::engine_request::set_param_context(unsigned long context) const {
    ENGINE_BUILD([&] { m_impl->body()->set_context(context); });
}
void device::engine_request::set_param_meta(const eng::meta& m) const {
    ENGINE_BUILD([&] {
        auto* wire_meta = m_impl->body()->mutable_meta();
        append_meta(wire_meta->mutable_inputs(), m.inputs);
        append_meta(wire_meta->mutable_outputs(), m.outputs);
    });
}
void device::engine_request::set_param_affinity(unsigned affinity) const {
    ENGINE_BUILD([&] { m_impl->body()->set_affinity(affinity); });
}

}  // namespace pkg
}  // namespace quil
