#include "native/native.hpp"

#include "check.hpp"
#include "native/parts.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"

namespace quil {
namespace pkg {

namespace {

using native::detail::known_module;

template <class Envelope>
google::protobuf::MessageLite* select(Envelope* envelope, native::module m) {
    envelope->mutable_head();
    auto* body = envelope->mutable_body();
    const int value = static_cast<int>(m);
    if (!known_module(value)) {
        PKG_LOG("unknown native module {}", value);
        PKG_ASSERT_LINE("unknown native module %d", value);
        return nullptr;
    }
    envelope->mutable_head()->set_module(static_cast<quil::native::Module>(value));
    using body_type = std::remove_pointer_t<decltype(body)>;
    return native::detail::part_table<body_type>::mutable_part[value](body);
}

// The native envelope of a decoded top-level envelope, created empty when absent.
template <class Top>
auto select(Top* top) -> decltype(top->mutable_body()->mutable_native()) {
    if (top == nullptr) {
        PKG_ASSERT_LINE("nil pointer");
        return nullptr;
    }
    return top->mutable_body()->mutable_native();
}

template <class Envelope>
bool check_payload(const Envelope* envelope) {
    if (envelope == nullptr) {
        PKG_LOG("native response payload is nil");
        return false;
    }
    const bool has_head = envelope->has_head(), has_body = envelope->has_body();
    if (!has_head || !has_body) {
        PKG_LOG("check native response payload fail, has head {} has body {}", has_head, has_body);
        return false;
    }
    const int value = static_cast<int>(envelope->head().module());
    if (!known_module(value)) {
        PKG_LOG("unknown native module {}", value);
        PKG_ASSERT_LINE("unknown native module %d", value);
        return false;
    }
    using body_type = std::remove_cv_t<std::remove_reference_t<decltype(envelope->body())>>;
    return native::detail::part_table<body_type>::present_part[value](envelope->body());
}

template <class Envelope>
native::module get_module(const Envelope* envelope) {
    if (envelope == nullptr) {
        PKG_ASSERT_LINE("nil pointer");
        return native::module::UNKNOWN;
    }
    const int value = static_cast<int>(envelope->head().module());
    if (known_module(value))
        return static_cast<native::module>(value);
    PKG_LOG("unknown native module {}", value);
    PKG_ASSERT_LINE("unknown native module %d", value);
    return native::module::UNKNOWN;
}

const std::string& empty_element() {
    static const std::string empty;
    return empty;
}

}  // namespace

// Host and card roots share these bodies; they differ only in the envelope types.
#define QUIL_PKG_DEFINE_NATIVE_REQUEST(NS, ENVELOPE)                                                    \
    struct NS::native_request::impl {                                                                   \
        ENVELOPE* m_payload;                                                                            \
    };                                                                                                  \
    NS::native_request::native_request() : m_args(bound_args()), m_impl(new impl{nullptr}) { bind_native(); } \
    void NS::native_request::bind_native() {                                                            \
        auto* envelope = static_cast<ENVELOPE*>(request::select(pkg::module::NATIVE));                  \
        envelope->mutable_head();                                                                       \
        envelope->mutable_body();                                                                       \
        m_impl->m_payload = envelope;                                                                   \
    }                                                                                                   \
    void NS::native_request::reset_state() {                                                            \
        m_impl->m_payload = nullptr;                                                                    \
        request::reset_state();                                                                         \
        bind_native();                                                                                  \
    }                                                                                                   \
    NS::native_request::native_request(native_request&& other) noexcept                                 \
        : request(std::move(other)), m_args(bound_args()), m_impl(std::move(other.m_impl)) {}          \
    NS::native_request& NS::native_request::operator=(native_request&& other) noexcept {               \
        if (this != &other) {                                                                           \
            request::operator=(std::move(other));                                                       \
            m_impl = std::move(other.m_impl);                                                           \
        }                                                                                               \
        return *this;                                                                                   \
    }                                                                                                   \
    NS::native_request::~native_request() = default;                                                    \
    native::args_helper NS::native_request::bound_args() {                                              \
        return native::args_helper([this](const void* data, size_t size) { return add_data(data, size); }); \
    }                                                                                                   \
    google::protobuf::MessageLite* NS::native_request::select(const native::module& m) const {         \
        if (!m_impl)                                                                                    \
            return nullptr;                                                                             \
        ENVELOPE* envelope = m_impl->m_payload;                                                         \
        return PKG_NO_THROW(static_cast<google::protobuf::MessageLite*>(nullptr),                 \
                       [&] { return pkg::select(envelope, m); });                                       \
    }                                                                                                   \
    bool NS::native_request::add_data(const void*, size_t) { return false; }

#define QUIL_PKG_DEFINE_NATIVE_RESPONSE(NS, TOP, ENVELOPE)                                              \
    struct NS::native_response::impl {                                                                  \
        ENVELOPE* m_payload = nullptr;                                                                  \
        bool check_payload() const { return pkg::check_payload(m_payload); }                            \
        native::module get_module() const { return pkg::get_module(m_payload); }                        \
    };                                                                                                  \
    NS::native_response::native_response() : m_index(0), m_impl(new impl()) {}                          \
    NS::native_response::native_response(native_response&& other) noexcept                              \
        : response(std::move(other)), m_index(0), m_impl(std::move(other.m_impl)) {}                   \
    NS::native_response& NS::native_response::operator=(native_response&& other) noexcept {            \
        if (this != &other) {                                                                           \
            response::operator=(std::move(other));                                                      \
            m_impl = std::move(other.m_impl);                                                           \
            m_index = 0;                                                                                \
        }                                                                                               \
        return *this;                                                                                   \
    }                                                                                                   \
    NS::native_response::~native_response() = default;                                                  \
    void NS::native_response::reset_state() {                                                           \
        m_impl->m_payload = nullptr;                                                                    \
        m_index = 0;                                                                                    \
        response::reset_state();                                                                        \
    }                                                                                                   \
    bool NS::native_response::decode(const void* data, unsigned size) const {                           \
        if (!m_impl)                                                                                    \
            return false;                                                                               \
        /* nothing stays bound after a failed decode: the base may have cleared the tree */             \
        m_impl->m_payload = nullptr;                                                                    \
        m_index = 0;                                                                                    \
        const bool ok = PKG_NO_THROW(false, [&] {                                                  \
            if (!response::decode(data, size))                                                          \
                return false;                                                                           \
            auto* top = static_cast<TOP*>(response::get_payload());                                     \
            if (static_cast<int>(top->head().module()) != static_cast<int>(pkg::module::NATIVE))        \
                return false;                                                                           \
            m_impl->m_payload = pkg::select(top);                                                       \
            return m_impl->check_payload();                                                             \
        });                                                                                             \
        if (!ok)                                                                                        \
            m_impl->m_payload = nullptr;                                                                \
        return ok;                                                                                      \
    }                                                                                                   \
    google::protobuf::MessageLite* NS::native_response::get_payload() const {                           \
        return m_impl ? m_impl->m_payload : nullptr;                                                    \
    }                                                                                                   \
    native::module NS::native_response::get_module() const {                                            \
        return m_impl ? m_impl->get_module() : native::module::UNKNOWN;                                 \
    }                                                                                                   \
    bool NS::native_response::check_api(native::API) const { return false; }                            \
    uint64_t NS::native_response::get_data_size(int) const { return 0; }                                \
    bool NS::native_response::get_data(int, void*, size_t) const { return false; }                      \
    const std::string& NS::native_response::get_data(int) const { return empty_element(); }             \
    int NS::native_response::get_data_count() const { return 0; }                                       \
    template <>                                                                                         \
    bool NS::native_response::get_arg<uint8_array>(int index, uint8_array* out) const {                 \
        if (out == nullptr)                                                                             \
            return false;                                                                               \
        const int count = get_data_count();                                                             \
        if (index < 0 || index >= count) {                                                              \
            PKG_ASSERT_LINE("index %d exceed param count %d", index, count);                            \
            return false;                                                                               \
        }                                                                                               \
        const std::string& element = get_data(index);                                                   \
        out->data = reinterpret_cast<const uint8_t*>(element.data());                                   \
        out->size = static_cast<uint32_t>(get_data_size(index));                                        \
        return true;                                                                                    \
    }

QUIL_PKG_DEFINE_NATIVE_REQUEST(host, quil::native::request::Payload)
QUIL_PKG_DEFINE_NATIVE_RESPONSE(host, quil::response::Payload, quil::native::response::Payload)
QUIL_PKG_DEFINE_NATIVE_REQUEST(device, quil::native::response::Payload)
QUIL_PKG_DEFINE_NATIVE_RESPONSE(device, quil::request::Payload, quil::native::request::Payload)

}  // namespace pkg
}  // namespace quil
