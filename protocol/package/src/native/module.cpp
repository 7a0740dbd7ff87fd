#include "native/module.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "check.hpp"
#include "native/parts.hpp"

namespace quil {
namespace pkg {
namespace native {
namespace detail {
namespace {

// The envelope that carries Message: a module's Request travels in the host's call envelope, its
// Response in the card's reply envelope.
template <module M, class Message>
using envelope_of = std::conditional_t<std::is_same_v<Message, typename module_traits<M>::call>,
                                       ::quil::native::request::Payload, ::quil::native::response::Payload>;

template <class Message>
using wire_api = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<const Message&>().api())>>;

// Binds the part of module M in a decoded native envelope, which must name M.
template <module M, class Envelope>
auto select(Envelope* envelope) -> decltype(part<M>::get_mutable(envelope->mutable_body())) {
    if (envelope == nullptr) {
        PKG_ASSERT_LINE("nil pointer");
        return nullptr;
    }
    const int value = static_cast<int>(envelope->head().module());
    if (value != static_cast<int>(M)) {
        PKG_ASSERT_LINE("invalid native module %d", value);
        return nullptr;
    }
    auto* message = part<M>::get_mutable(envelope->mutable_body());
    if (message == nullptr)
        PKG_ASSERT_LINE("nil pointer");
    return message;
}

}  // namespace

// ---- module_request ------------------------------------------------------------------------

template <class Root, module M, class Message>
struct module_request<Root, M, Message>::record {
    Message* m_message;  // the module's part of the native body; owned by the base's tree
};

template <class Root, module M, class Message>
module_request<Root, M, Message>::module_request() : m_record(new record{nullptr}) {
    m_record->m_message = static_cast<Message*>(Root::select(M));
}

template <class Root, module M, class Message>
module_request<Root, M, Message>::module_request(module_request&& other) noexcept
    : Root(std::move(other)), m_record(std::move(other.m_record)) {}

template <class Root, module M, class Message>
module_request<Root, M, Message>& module_request<Root, M, Message>::operator=(module_request&& other) noexcept {
    if (this != &other) {
        Root::operator=(std::move(other));
        m_record = std::move(other.m_record);
    }
    return *this;
}

template <class Root, module M, class Message>
module_request<Root, M, Message>::~module_request() = default;

template <class Root, module M, class Message>
bool module_request<Root, M, Message>::reset() {
    if (!m_record)
        return false;
    m_record->m_message = nullptr;
    return PKG_NO_THROW(false, [&] {
        Root::reset_state();
        m_record->m_message = static_cast<Message*>(Root::select(M));
        return m_record->m_message != nullptr;
    });
}

template <class Root, module M, class Message>
bool module_request<Root, M, Message>::set_api(api_type api) const {
    if (!m_record || m_record->m_message == nullptr)
        return false;
    m_record->m_message->set_api(static_cast<wire_api<Message>>(static_cast<int32_t>(api)));
    m_record->m_message->mutable_args()->Clear();
    return true;
}

template <class Root, module M, class Message>
int32_t module_request<Root, M, Message>::api_value() const {
    if (!m_record || m_record->m_message == nullptr)
        return invalid_api;
    return static_cast<int32_t>(m_record->m_message->api());
}

template <class Root, module M, class Message>
bool module_request<Root, M, Message>::add_data(const void* data, size_t size) {
    if (!m_record || m_record->m_message == nullptr)
        return false;
    if (data == nullptr && size != 0) {
        PKG_LOG("add data fail, null data with size {}", size);
        return false;
    }
    Message* message = m_record->m_message;
    return PKG_NO_THROW(false, [&] {
        // Everything that can fail is done before the element joins the list, so a failure leaves
        // the list as it was: the element, a free slot, then an append that allocates nothing.
        // (The list's own move-append is not safe against a failing allocation.)
        auto element = std::make_unique<std::string>();
        if (size != 0)
            element->assign(static_cast<const char*>(data), size);
        auto* args = message->mutable_args();
        args->Reserve(args->size() + 1);
        args->AddAllocated(element.get());
        element.release();
        return true;
    });
}

// ---- module_response -----------------------------------------------------------------------

template <class Root, module M, class Message>
struct module_response<Root, M, Message>::record {
    Message* m_message = nullptr;  // bound by the last good decode; owned by the base's tree
};

template <class Root, module M, class Message>
module_response<Root, M, Message>::module_response() : m_record(new record()) {}

template <class Root, module M, class Message>
module_response<Root, M, Message>::module_response(module_response&& other) noexcept
    : Root(std::move(other)), m_record(std::move(other.m_record)) {}

template <class Root, module M, class Message>
module_response<Root, M, Message>& module_response<Root, M, Message>::operator=(module_response&& other) noexcept {
    if (this != &other) {
        Root::operator=(std::move(other));
        m_record = std::move(other.m_record);
    }
    return *this;
}

template <class Root, module M, class Message>
module_response<Root, M, Message>::~module_response() = default;

template <class Root, module M, class Message>
bool module_response<Root, M, Message>::reset() {
    if (!m_record)
        return false;
    m_record->m_message = nullptr;
    return PKG_NO_THROW(false, [&] {
        Root::reset_state();
        return true;
    });
}

template <class Root, module M, class Message>
bool module_response<Root, M, Message>::decode(const void* data, unsigned size) const {
    if (!m_record)
        return false;
    m_record->m_message = nullptr;
    if (!Root::decode(data, size))
        return false;
    auto* envelope = static_cast<envelope_of<M, Message>*>(Root::get_payload());
    m_record->m_message = PKG_NO_THROW(static_cast<Message*>(nullptr), [&] { return select<M>(envelope); });
    return m_record->m_message != nullptr;
}

template <class Root, module M, class Message>
Message* module_response<Root, M, Message>::get_payload() const {
    return m_record ? m_record->m_message : nullptr;
}

template <class Root, module M, class Message>
typename module_response<Root, M, Message>::api_type module_response<Root, M, Message>::get_api() const {
    const Message* message = get_payload();
    return static_cast<api_type>(message ? static_cast<int32_t>(message->api()) : invalid_api);
}

template <class Root, module M, class Message>
bool module_response<Root, M, Message>::check_api(API api) const {
    const Message* message = get_payload();
    return message != nullptr && static_cast<int32_t>(message->api()) == api.value();
}

template <class Root, module M, class Message>
int module_response<Root, M, Message>::get_data_count() const {
    const Message* message = get_payload();
    return message ? message->args_size() : 0;
}

template <class Root, module M, class Message>
uint64_t module_response<Root, M, Message>::get_data_size(int index) const {
    if (index < 0 || index >= get_data_count())
        return 0;
    return get_payload()->args(index).size();
}

template <class Root, module M, class Message>
const std::string& module_response<Root, M, Message>::get_data(int index) const {
    if (index < 0 || index >= get_data_count())
        return Root::get_data(index);
    return get_payload()->args(index);
}

template <class Root, module M, class Message>
bool module_response<Root, M, Message>::get_data(int index, void* dst, size_t len) const {
    const int count = get_data_count();
    if (index < 0 || index >= count) {
        PKG_ASSERT_LINE("index %d exceed param count %d", index, count);
        return false;
    }
    const std::string& element = get_payload()->args(index);
    if (element.size() != len) {
        PKG_ASSERT_LINE("param %d size %ld is not equal to %ld", index, static_cast<long>(element.size()),
                        static_cast<long>(len));
        return false;
    }
    if (len == 0)
        return true;
    if (dst == nullptr)
        return false;
    std::memcpy(dst, element.data(), len);
    return true;
}

}  // namespace detail
}  // namespace native

// One instantiation per module and class kind.
#define QUIL_PKG_NATIVE_INSTANTIATE(M)                                                                                \
    template class native::detail::module_request<host::native_request, native::module::M, QUIL_PKG_NATIVE_CALL(M)>;  \
    template class native::detail::module_response<host::native_response, native::module::M,                          \
                                                   QUIL_PKG_NATIVE_REPLY(M)>;                                         \
    template class native::detail::module_request<device::native_request, native::module::M,                          \
                                                  QUIL_PKG_NATIVE_REPLY(M)>;                                          \
    template class native::detail::module_response<device::native_response, native::module::M,                        \
                                                   QUIL_PKG_NATIVE_CALL(M)>;

QUIL_PKG_NATIVE_INSTANTIATE(SYS)
QUIL_PKG_NATIVE_INSTANTIATE(VDEC)
QUIL_PKG_NATIVE_INSTANTIATE(VENC)
QUIL_PKG_NATIVE_INSTANTIATE(IVPS)
QUIL_PKG_NATIVE_INSTANTIATE(IVE)
QUIL_PKG_NATIVE_INSTANTIATE(ENGINE)
QUIL_PKG_NATIVE_INSTANTIATE(DMADIM)
QUIL_PKG_NATIVE_INSTANTIATE(DSP)
#undef QUIL_PKG_NATIVE_INSTANTIATE

// The package API ids are the schema's, id for id.
#define QUIL_PKG_NATIVE_SAME_ID(NAME, ID)                                                           \
    static_assert(static_cast<int>(native::NAME) == ID && static_cast<int>(WIRE::NAME) == ID,      \
                  #NAME " differs from the schema");
#define WIRE ::quil::native::module::sys
QUIL_PKG_NATIVE_SYS_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#define WIRE ::quil::native::module::vdec
QUIL_PKG_NATIVE_VDEC_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#define WIRE ::quil::native::module::venc
QUIL_PKG_NATIVE_VENC_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#define WIRE ::quil::native::module::ivps
QUIL_PKG_NATIVE_IVPS_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#define WIRE ::quil::native::module::ive
QUIL_PKG_NATIVE_IVE_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#define WIRE ::quil::native::module::engine
QUIL_PKG_NATIVE_ENGINE_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#define WIRE ::quil::native::module::dmadim
QUIL_PKG_NATIVE_DMADIM_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#define WIRE ::quil::native::module::dsp
QUIL_PKG_NATIVE_DSP_API_LIST(QUIL_PKG_NATIVE_SAME_ID)
#undef WIRE
#undef QUIL_PKG_NATIVE_SAME_ID

// Module numbers are the schema's too.
static_assert(static_cast<int>(native::module::SYS) == ::quil::native::SYS, "SYS");
static_assert(static_cast<int>(native::module::VDEC) == ::quil::native::VDEC, "VDEC");
static_assert(static_cast<int>(native::module::VENC) == ::quil::native::VENC, "VENC");
static_assert(static_cast<int>(native::module::IVPS) == ::quil::native::IVPS, "IVPS");
static_assert(static_cast<int>(native::module::IVE) == ::quil::native::IVE, "IVE");
static_assert(static_cast<int>(native::module::ENGINE) == ::quil::native::ENGINE, "ENGINE");
static_assert(static_cast<int>(native::module::DMADIM) == ::quil::native::DMADIM, "DMADIM");
static_assert(static_cast<int>(native::module::DSP) == ::quil::native::DSP, "DSP");

}  // namespace pkg
}  // namespace quil
