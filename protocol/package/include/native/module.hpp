#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "native/native.hpp"
#include "protocol/native/request.pb.h"
#include "protocol/native/response.pb.h"

namespace quil {
namespace pkg {
namespace native {
namespace detail {

// Per module: its API id enum and its two messages (the host's call and the card's reply).
template <module M>
struct module_traits;

#define QUIL_PKG_NATIVE_TRAITS(M, NAME, API_ENUM)                 \
    template <>                                                   \
    struct module_traits<module::M> {                             \
        using api = API_ENUM;                                     \
        using call = ::quil::native::module::NAME::Request;       \
        using reply = ::quil::native::module::NAME::Response;     \
    };
QUIL_PKG_NATIVE_TRAITS(SYS, sys, SYS_API)
QUIL_PKG_NATIVE_TRAITS(VDEC, vdec, VDEC_API)
QUIL_PKG_NATIVE_TRAITS(VENC, venc, VENC_API)
QUIL_PKG_NATIVE_TRAITS(IVPS, ivps, IVPS_API)
QUIL_PKG_NATIVE_TRAITS(IVE, ive, IVE_API)
QUIL_PKG_NATIVE_TRAITS(ENGINE, engine, ENGINE_API)
QUIL_PKG_NATIVE_TRAITS(DMADIM, dmadim, DMADIM_API)
QUIL_PKG_NATIVE_TRAITS(DSP, dsp, DSP_API)
#undef QUIL_PKG_NATIVE_TRAITS

// The request of one module over a native request root: the host's call (Root =
// host::native_request, Message = the module's Request) or the card's reply (Root =
// device::native_request, Message = the module's Response). One body serves all sixteen.
template <class Root, module M, class Message>
class module_request : public Root {
public:
    using api_type = typename module_traits<M>::api;
    static constexpr module native_module = M;

    module_request();
    module_request(module_request&& other) noexcept;
    module_request& operator=(module_request&& other) noexcept;
    ~module_request() override;

    // Back to the state of a new object, for its reuse: no id, no element, nothing of earlier
    // calls in the envelope. False when it could not be rebuilt (the object is then only fit
    // for destruction).
    bool reset();

    // Writes the id and removes every element appended before.
    bool set_api(api_type api) const;
    // Appends a copy of `size` bytes at `data` (size 0: an empty element, `data` not read).
    // Refuses a null `data` with a non-zero size.
    bool add_data(const void* data, size_t size) override;

    // set_api, then one element per argument (see args_helper); false when an element is refused.
    template <class... Args>
    bool pack(api_type api, Args... args) {
        return set_api(api) && this->m_args.set_args(args...);
    }

    // The id of the outgoing call; host requests only.
    template <class R = Root, std::enable_if_t<std::is_same_v<R, ::quil::pkg::host::native_request>, int> = 0>
    api_type get_api() const {
        return static_cast<api_type>(api_value());
    }

private:
    int32_t api_value() const;
    struct record;
    std::unique_ptr<record> m_record;
};

// The response of one module over a native response root: the host reading the card's reply
// (Message = the module's Response) or the card reading the host's call (Message = Request).
template <class Root, module M, class Message>
class module_response : public Root {
public:
    using api_type = typename module_traits<M>::api;
    static constexpr module native_module = M;

    module_response();
    module_response(module_response&& other) noexcept;
    module_response& operator=(module_response&& other) noexcept;
    ~module_response() override;

    // Back to the state of a new object, for its reuse: nothing bound (get_api answers
    // invalid_api), element index 0, nothing of the last package kept. False for a moved-from
    // object.
    bool reset();

    // Root decode, then the native head must name this module; binds the module message.
    // A failed decode leaves nothing bound: get_api answers invalid_api and every read fails.
    bool decode(const void* data, unsigned size) const override;
    // The bound module message; null unless the last decode succeeded.
    Message* get_payload() const override;
    // The bound message's id; invalid_api when nothing is bound.
    api_type get_api() const;
    bool check_api(API api) const override;
    uint64_t get_data_size(int index) const override;
    bool get_data(int index, void* dst, size_t len) const override;
    const std::string& get_data(int index) const override;
    int get_data_count() const override;

    template <class... Outs>
    bool unpack(api_type api, Outs*... outs) const {
        return Root::unpack(API(api), outs...);
    }

private:
    struct record;
    std::unique_ptr<record> m_record;
};

}  // namespace detail
}  // namespace native

// Module classes: the host's request and response and the card's response and request of module M.
#define QUIL_PKG_NATIVE_CALL(M) native::detail::module_traits<native::module::M>::call
#define QUIL_PKG_NATIVE_REPLY(M) native::detail::module_traits<native::module::M>::reply
#define QUIL_PKG_NATIVE_CLASSES(M, NAME)                                                                          \
    namespace host {                                                                                              \
    class NAME##_request                                                                                          \
        : public native::detail::module_request<native_request, native::module::M, QUIL_PKG_NATIVE_CALL(M)> {};   \
    class NAME##_response                                                                                         \
        : public native::detail::module_response<native_response, native::module::M,                              \
                                                 QUIL_PKG_NATIVE_REPLY(M)> {};                                    \
    }                                                                                                             \
    namespace device {                                                                                            \
    class NAME##_request                                                                                          \
        : public native::detail::module_request<native_request, native::module::M, QUIL_PKG_NATIVE_REPLY(M)> {};  \
    class NAME##_response                                                                                         \
        : public native::detail::module_response<native_response, native::module::M,                              \
                                                 QUIL_PKG_NATIVE_CALL(M)> {};                                     \
    }

// The module templates are instantiated once, in the library.
#define QUIL_PKG_NATIVE_EXTERN(M)                                                                              \
    extern template class native::detail::module_request<host::native_request, native::module::M,              \
                                                         QUIL_PKG_NATIVE_CALL(M)>;                             \
    extern template class native::detail::module_response<host::native_response, native::module::M,            \
                                                          QUIL_PKG_NATIVE_REPLY(M)>;                           \
    extern template class native::detail::module_request<device::native_request, native::module::M,            \
                                                         QUIL_PKG_NATIVE_REPLY(M)>;                            \
    extern template class native::detail::module_response<device::native_response, native::module::M,          \
                                                          QUIL_PKG_NATIVE_CALL(M)>;

QUIL_PKG_NATIVE_EXTERN(SYS)
QUIL_PKG_NATIVE_EXTERN(VDEC)
QUIL_PKG_NATIVE_EXTERN(VENC)
QUIL_PKG_NATIVE_EXTERN(IVPS)
QUIL_PKG_NATIVE_EXTERN(IVE)
QUIL_PKG_NATIVE_EXTERN(ENGINE)
QUIL_PKG_NATIVE_EXTERN(DMADIM)
QUIL_PKG_NATIVE_EXTERN(DSP)
#undef QUIL_PKG_NATIVE_EXTERN

}  // namespace pkg
}  // namespace quil
