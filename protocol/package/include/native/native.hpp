#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "native/args_helper.hpp"
#include "native/type.hpp"
#include "package.hpp"

namespace quil {
namespace pkg {

// Native roots: the native envelope inside the top-level `native` branch. A module request selects
// its module once and packs a call (host) or a reply (card); a module response decodes through the
// root and then binds its module's message. Element 0 of a reply is the card call's status.
//
// Host: native_request builds quil.native.request.Payload, native_response reads
// quil.native.response.Payload. Card: the other way round.
#define QUIL_PKG_DECLARE_NATIVE_REQUEST                                                           \
public:                                                                                           \
    native_request();                                                                             \
    native_request(native_request&& other) noexcept;                                              \
    native_request& operator=(native_request&& other) noexcept;                                   \
    ~native_request() override;                                                                   \
                                                                                                  \
    /* Names `m` in the native head and returns its part of the native body (created when */      \
    /* absent); null for a value outside SYS..DSP, the head then keeps its earlier module. */     \
    google::protobuf::MessageLite* select(const native::module& m) const;                         \
    using request::select;                                                                        \
                                                                                                  \
    /* Appends one element; the root has no module message and refuses. */                       \
    virtual bool add_data(const void* data, size_t size);                                         \
                                                                                                  \
    /* The argument packer, bound to this object's add_data. */                                   \
    native::args_helper m_args;                                                                   \
                                                                                                  \
protected:                                                                                        \
    /* The state of a new object: the native envelope selected again, no module part. */        \
    void reset_state();                                                                           \
                                                                                                  \
private:                                                                                          \
    native::args_helper bound_args();                                                             \
    void bind_native();                                                                           \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

#define QUIL_PKG_DECLARE_NATIVE_RESPONSE                                                          \
public:                                                                                           \
    native_response();                                                                            \
    native_response(native_response&& other) noexcept;                                            \
    native_response& operator=(native_response&& other) noexcept;                                 \
    ~native_response() override;                                                                  \
                                                                                                  \
    /* True when the frame is a native package with a well-formed native envelope. */             \
    bool decode(const void* data, unsigned size) const override;                                  \
    /* The native envelope bound by the last good decode; null otherwise. */                      \
    google::protobuf::MessageLite* get_payload() const override;                                  \
    /* The native module named by the bound envelope; UNKNOWN when none is bound or named. */     \
    native::module get_module() const;                                                            \
                                                                                                  \
    /* Element access; the root has no module message: false, 0, empty. */                        \
    virtual bool check_api(native::API api) const;                                                \
    virtual uint64_t get_data_size(int index) const;                                              \
    /* Copies element `index` into `dst` only when it is exactly `len` bytes long. */             \
    virtual bool get_data(int index, void* dst, size_t len) const;                                \
    /* Element `index` itself (empty when there is none); valid until the next decode. */         \
    virtual const std::string& get_data(int index) const;                                         \
    /* Number of elements of the bound message; 0 when none is bound. */                          \
    virtual int get_data_count() const;                                                           \
                                                                                                  \
    /* A fixed-size element copied into *out (exact size), or, for uint8_array, a view of */      \
    /* the element without copying (false for an index that names no element). */                \
    template <class T>                                                                            \
    bool get_arg(int index, T* out) const {                                                       \
        static_assert(std::is_trivially_copyable_v<T>, "an element is read as a byte image");     \
        return get_data(index, out, sizeof(T));                                                   \
    }                                                                                             \
                                                                                                  \
    /* Checks the id, then fills the outputs in order from element m_index on. On the first */   \
    /* failure returns false with m_index past the failed element; on success m_index is 0. */    \
    template <class... Outs>                                                                      \
    bool unpack(native::API api, Outs*... outs) const {                                           \
        if (!check_api(api))                                                                      \
            return false;                                                                         \
        if (!(get_arg(m_index++, outs) && ...))                                                   \
            return false;                                                                         \
        m_index = 0;                                                                              \
        return true;                                                                              \
    }                                                                                             \
                                                                                                  \
    /* Running element index: 0 after construction, every decode and a reset. */                 \
    mutable int32_t m_index;                                                                      \
                                                                                                  \
protected:                                                                                        \
    /* The state of a new object: nothing bound, index 0, an empty envelope. */                   \
    void reset_state();                                                                           \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

namespace host {
class native_request : public request {
    QUIL_PKG_DECLARE_NATIVE_REQUEST
};
class native_response : public response {
    QUIL_PKG_DECLARE_NATIVE_RESPONSE
};
template <>
bool native_response::get_arg<uint8_array>(int index, uint8_array* out) const;
}  // namespace host

namespace device {
class native_request : public request {
    QUIL_PKG_DECLARE_NATIVE_REQUEST
};
class native_response : public response {
    QUIL_PKG_DECLARE_NATIVE_RESPONSE
};
template <>
bool native_response::get_arg<uint8_array>(int index, uint8_array* out) const;
}  // namespace device

#undef QUIL_PKG_DECLARE_NATIVE_REQUEST
#undef QUIL_PKG_DECLARE_NATIVE_RESPONSE

}  // namespace pkg
}  // namespace quil
