#include "runtime/memory.hpp"

#include <cstring>
#include <type_traits>
#include <utility>

#include "check.hpp"
#include "runtime/plumbing.hpp"

namespace quil {
namespace pkg {

using runtime::memory::API;
namespace wire_req = ::quil::runtime::memory::request;
namespace wire_resp = ::quil::runtime::memory::response;

namespace {
namespace mem {

inline uint64_t to_wire(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
inline void* from_wire(uint64_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

// The api as recorded by a check: 0 to 8 as they are, anything else UNKNOWN.
inline API to_api(int value) { return value >= 0 && value <= 8 ? static_cast<API>(value) : API::UNKNOWN; }

// Binds the memory payload of a decoded runtime envelope; null when the envelope names
// another runtime module.
template <class RuntimeEnvelope>
auto* select(RuntimeEnvelope* envelope) {
    using payload_t = std::remove_pointer_t<decltype(envelope->mutable_body()->mutable_memory())>;
    const int value = envelope != nullptr ? static_cast<int>(envelope->head().module()) : 0;
    if (value != static_cast<int>(runtime::module::MEMORY)) {
        PKG_LOG("current module {} is not memory module", value);
        PKG_ASSERT_LINE("current module %d is not memory module", value);
        return static_cast<payload_t*>(nullptr);
    }
    if (envelope == nullptr) {
        PKG_ASSERT_LINE("nil pointer");
        return static_cast<payload_t*>(nullptr);
    }
    return envelope->mutable_body()->mutable_memory();
}

template <class Payload>
bool has_head_and_body(const Payload* payload) {
    const bool is_default = payload == nullptr || payload == &Payload::default_instance();
    const bool has_head = !is_default && payload->has_head();
    const bool has_body = !is_default && payload->has_body();
    if (!has_head || !has_body) {
        PKG_LOG("check runtime memory response payload fail, has head {} has body {}", has_head, has_body);
        return false;
    }
    return true;
}

// The card's reply, read on the host: ALLOC needs its address, every other known api passes.
bool check_payload(const wire_resp::Payload* payload, API& api) {
    if (!has_head_and_body(payload))
        return false;
    const int value = static_cast<int>(payload->head().api());
    api = to_api(value);
    switch (api) {
    case API::ALLOC: return payload->body().has_addr();
    case API::UNKNOWN:
        PKG_LOG("unknown api {} of runtime memory response", value);
        return false;
    default: return true;
    }
}

// The host's request, read on the card: each api needs the fields its handler reads.
bool check_payload(const wire_req::Payload* payload, API& api) {
    if (!has_head_and_body(payload))
        return false;
    const int value = static_cast<int>(payload->head().api());
    const auto& body = payload->body();
    api = to_api(value);
    switch (api) {
    case API::ALLOC: return body.has_size() && body.has_cache_type();
    case API::FREE: return true;
    case API::FLUSH:
    case API::INVALIDATE:
    case API::WRITE:
    case API::READ: return body.has_size();
    case API::SET: return body.has_size() && body.has_value();
    case API::SYNC:
    case API::CMP: return body.has_size() && body.has_from();
    default:
        PKG_LOG("unknown api {} of runtime memory response", value);
        return false;
    }
}

// Whether `kind` is a direction of the copy `api`.
bool kind_fits(API api, uint32_t kind) {
    if (api == API::WRITE)
        return kind == HOST_TO_DEVICE || kind == HOST_PHY_TO_DEVICE;
    return kind == DEVICE_TO_HOST || kind == DEVICE_TO_HOST_PHY;
}

// Fills the raw memory-copy frame of a WRITE or READ request whose kind fits its api. Slots the
// kind does not use stay zero.
void fill_frame(const wire_req::Payload& payload, const head& frame_head, memcpy_frame& frame) {
    const auto& body = payload.body();
    std::memset(&frame, 0, sizeof(frame));
    frame.frame_head = frame_head;
    frame.kind = static_cast<uint8_t>(body.kind());
    frame.size = body.size();
    if (to_api(payload.head().api()) == API::READ) {
        frame.phy_src = body.from();
        if (body.kind() == DEVICE_TO_HOST)
            frame.host_buf = body.addr();
        else
            frame.phy_dst = body.addr();
    } else {
        frame.phy_dst = body.addr();
        if (body.kind() == HOST_TO_DEVICE)
            frame.host_buf = body.from();
        else
            frame.phy_src = body.from();
    }
}

// Decode state shared by the host and card memory responses.
template <class Payload>
struct reader {
    Payload* m_payload = nullptr;
    API m_api = API::UNKNOWN;

    void reset() {
        m_payload = nullptr;
        m_api = API::UNKNOWN;
    }
    // Binds and checks the memory payload; a failure leaves neither payload nor api.
    template <class RuntimeEnvelope>
    bool bind(RuntimeEnvelope* envelope) {
        m_payload = select(envelope);
        if (m_payload != nullptr && check_payload(m_payload, m_api))
            return true;
        reset();
        return false;
    }
    using body_t = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<Payload>().body())>>;
    // The bound body; the empty default when nothing is bound, so getters read 0.
    const body_t& body() const { return m_payload != nullptr ? m_payload->body() : body_t::default_instance(); }
};

}  // namespace mem
}  // namespace

bool read_memcpy_frame(const void* data, size_t size, memcpy_frame& out) {
    if (data == nullptr || size != sizeof(memcpy_frame)) {
        PKG_LOG("invalid memcpy frame, size: {}", size);
        return false;
    }
    memcpy_frame frame;
    std::memcpy(&frame, data, sizeof(frame));
    if (frame.frame_head.type != raw_memcpy_type) {
        PKG_LOG("invalid memcpy frame type {:#x}", static_cast<uint32_t>(frame.frame_head.type));
        return false;
    }
    if (frame.kind > HOST_PHY_TO_DEVICE) {
        PKG_LOG("unsupport memcpy kind {}", static_cast<unsigned>(frame.kind));
        return false;
    }
    out = frame;
    return true;
}

// A memory response: runtime decode, then the memory payload's module check and its check.
#define QUIL_PKG_DEFINE_MEMORY_RESPONSE(NS, PAYLOAD)                                              \
    struct NS::memory_response::impl : mem::reader<PAYLOAD> {};                                   \
    NS::memory_response::memory_response() : m_impl(new impl()) {}                                \
    QUIL_PKG_DEFINE_MOVES(NS, memory_response, runtime_response)                                  \
    bool NS::memory_response::decode(const void* data, unsigned size) const {                     \
        m_impl->reset();                                                                          \
        if (!runtime_response::decode(data, size))                                                \
            return false;                                                                         \
        return m_impl->bind(runtime_response::get_runtime_payload());                                     \
    }                                                                                             \
    API NS::memory_response::get_api() const { return m_impl->m_api; }                            \
    void* NS::memory_response::get_addr() const { return mem::from_wire(m_impl->body().addr()); }

QUIL_PKG_DEFINE_MEMORY_RESPONSE(host, wire_resp::Payload)
QUIL_PKG_DEFINE_MEMORY_RESPONSE(device, wire_req::Payload)

int host::memory_response::get_status() const { return m_impl->body().status(); }

void* device::memory_response::get_from() const { return mem::from_wire(m_impl->body().from()); }
unsigned device::memory_response::get_size() const { return m_impl->body().size(); }
unsigned device::memory_response::get_value() const { return m_impl->body().value(); }
unsigned device::memory_response::get_policy() const { return m_impl->body().policy(); }
unsigned device::memory_response::get_index() const { return m_impl->body().index(); }
runtime::memory::CHACHE_TYPE device::memory_response::get_cache_type() const {
    return m_impl->body().cache_type() == ::quil::runtime::memory::CACHED ? runtime::memory::CHACHE_TYPE::CACHED
                                                                           : runtime::memory::CHACHE_TYPE::NON_CACHED;
}

// Both request classes hold the memory payload that their constructor selected.
#define QUIL_PKG_DEFINE_MEMORY_REQUEST(NS, PAYLOAD, EXTRA)                                        \
    struct NS::memory_request::impl {                                                             \
        PAYLOAD* m_payload;                                                                       \
        EXTRA                                                                                     \
        auto* head() const { return m_payload->mutable_head(); }                                  \
        auto* body() const { return m_payload->mutable_body(); }                                  \
    };                                                                                            \
    NS::memory_request::memory_request() : m_impl(new impl()) {                                   \
        auto* payload = static_cast<PAYLOAD*>(runtime_request::select(runtime::module::MEMORY));  \
        payload->mutable_head();                                                                  \
        payload->mutable_body();                                                                  \
        m_impl->m_payload = payload;                                                              \
    }                                                                                             \
    QUIL_PKG_DEFINE_MOVES(NS, memory_request, runtime_request)

QUIL_PKG_DEFINE_MEMORY_REQUEST(host, wire_req::Payload, memcpy_frame m_frame{};)
QUIL_PKG_DEFINE_MEMORY_REQUEST(device, wire_resp::Payload, )

namespace {
inline ::quil::runtime::memory::Api wire_api(API api) { return static_cast<::quil::runtime::memory::Api>(api); }
}  // namespace

void host::memory_request::alloc(unsigned size, unsigned policy, bool cached) const {
    m_impl->head()->set_api(wire_api(API::ALLOC));
    auto* body = m_impl->body();
    body->set_size(size);
    body->set_cache_type(cached ? ::quil::runtime::memory::CACHED : ::quil::runtime::memory::NON_CACHED);
    body->set_policy(policy);
}

void host::memory_request::free(const void* addr) const {
    m_impl->head()->set_api(wire_api(API::FREE));
    m_impl->body()->set_addr(mem::to_wire(addr));
}

void host::memory_request::flush(const void* addr, unsigned size) const {
    m_impl->head()->set_api(wire_api(API::FLUSH));
    m_impl->body()->set_addr(mem::to_wire(addr));
    m_impl->body()->set_size(size);
}

void host::memory_request::invalidate(const void* addr, unsigned size) const {
    m_impl->head()->set_api(wire_api(API::INVALIDATE));
    m_impl->body()->set_addr(mem::to_wire(addr));
    m_impl->body()->set_size(size);
}

void host::memory_request::set(const void* addr, unsigned char value, unsigned size) const {
    m_impl->head()->set_api(wire_api(API::SET));
    m_impl->body()->set_addr(mem::to_wire(addr));
    m_impl->body()->set_value(value);
    m_impl->body()->set_size(size);
}

void host::memory_request::write(const void* src, const void* dst, unsigned size, memcpy_kind kind) const {
    m_impl->head()->set_api(wire_api(API::WRITE));
    auto* body = m_impl->body();
    body->set_from(mem::to_wire(src));
    body->set_addr(mem::to_wire(dst));
    body->set_size(size);
    body->set_kind(kind);
}

void host::memory_request::read(const void* src, const void* dst, unsigned size, memcpy_kind kind) const {
    m_impl->head()->set_api(wire_api(API::READ));
    auto* body = m_impl->body();
    body->set_from(mem::to_wire(src));
    body->set_addr(mem::to_wire(dst));
    body->set_size(size);
    body->set_kind(kind);
}

void host::memory_request::sync(const void* src, const void* dst, unsigned size) const {
    m_impl->head()->set_api(wire_api(API::SYNC));
    m_impl->body()->set_from(mem::to_wire(src));
    m_impl->body()->set_addr(mem::to_wire(dst));
    m_impl->body()->set_size(size);
}

void host::memory_request::cmp(const void* lhs, const void* rhs, unsigned size) const {
    m_impl->head()->set_api(wire_api(API::CMP));
    m_impl->body()->set_from(mem::to_wire(lhs));
    m_impl->body()->set_addr(mem::to_wire(rhs));
    m_impl->body()->set_size(size);
}

API host::memory_request::get_api() const { return static_cast<API>(m_impl->m_payload->head().api()); }

const uint8_t* host::memory_request::encode(const head& frame_head, unsigned& size) const {
    if (frame_head.type != raw_memcpy_type)
        return runtime_request::encode(frame_head, size);
    size = 0;
    const auto& payload = *m_impl->m_payload;
    const int value = static_cast<int>(payload.head().api());
    const API api = mem::to_api(value);
    if (api != API::WRITE && api != API::READ) {
        PKG_LOG("unsupport api {}", value);
        return nullptr;
    }
    // a kind of the other direction would send from, or land in, a slot nobody filled
    if (!mem::kind_fits(api, payload.body().kind())) {
        PKG_LOG("unsupport memcpy kind {} of api {}", payload.body().kind(), value);
        return nullptr;
    }
    mem::fill_frame(payload, frame_head, m_impl->m_frame);
    size = sizeof(memcpy_frame);
    return reinterpret_cast<const uint8_t*>(&m_impl->m_frame);
}

void device::memory_request::set_api(API api) const { m_impl->head()->set_api(wire_api(api)); }
void device::memory_request::set_status(int status) const { m_impl->body()->set_status(status); }
void device::memory_request::set_addr(const void* addr) const { m_impl->body()->set_addr(mem::to_wire(addr)); }

}  // namespace pkg
}  // namespace quil
