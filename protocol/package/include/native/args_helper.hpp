#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "native/type.hpp"

namespace quil {
namespace pkg {
namespace native {

// Appends one element of (data, size) to a call; false when the element was refused.
using set_arg_proxy_func = std::function<bool(const void* data, size_t size)>;

namespace detail {

template <class T>
struct is_api_id
    : std::bool_constant<std::is_same_v<T, SYS_API> || std::is_same_v<T, VDEC_API> || std::is_same_v<T, VENC_API> ||
                         std::is_same_v<T, IVPS_API> || std::is_same_v<T, IVE_API> ||
                         std::is_same_v<T, ENGINE_API> || std::is_same_v<T, DMADIM_API> ||
                         std::is_same_v<T, DSP_API>> {};

template <class T>
constexpr bool is_record_v = (std::is_class_v<T> || std::is_union_v<T>);

template <class T>
constexpr bool always_false_v = false;

}  // namespace detail

// Turns call arguments into elements, one element per argument, through `m_set_arg`:
//   enumeration (not an API id), arithmetic value   -> its bytes, sizeof the type
//   record, or pointer to a record (not null)      -> the record's bytes, padding included
//   uint8_array                                     -> `size` bytes at `data` (empty view: empty element)
// API ids (written by set_api only) and pointers to anything but a record are rejected at compile
// time: such data travels as a uint8_array.
class args_helper {
public:
    explicit args_helper(set_arg_proxy_func set_arg) : m_set_arg(std::move(set_arg)) {}

    template <class T>
    bool set_arg(T value) const {
        if constexpr (std::is_same_v<T, uint8_array>) {
            return m_set_arg(value.data, value.size);
        } else if constexpr (std::is_enum_v<T>) {
            static_assert(!detail::is_api_id<T>::value, "an API id is written by set_api, not as an element");
            return m_set_arg(&value, sizeof(T));
        } else if constexpr (std::is_arithmetic_v<T>) {
            return m_set_arg(&value, sizeof(T));
        } else if constexpr (std::is_pointer_v<T>) {
            using pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
            static_assert(detail::is_record_v<pointee>, "pass data behind a non-record pointer as a uint8_array");
            static_assert(std::is_trivially_copyable_v<pointee>, "a record travels as its byte image");
            // a null record pointer reaches the sink with the record's size and is refused there
            return m_set_arg(static_cast<const void*>(value), sizeof(pointee));
        } else if constexpr (detail::is_record_v<T>) {
            static_assert(std::is_trivially_copyable_v<T>, "a record travels as its byte image");
            return m_set_arg(&value, sizeof(T));
        } else {
            static_assert(detail::always_false_v<T>, "no element rule for this argument type");
            return false;
        }
    }

    // Appends the arguments left to right; the first refusal ends the packing with false and the
    // elements appended before it stay.
    template <class... Args>
    bool set_args(Args... args) const {
        return (set_arg(args) && ...);
    }

    set_arg_proxy_func m_set_arg;
};

}  // namespace native
}  // namespace pkg
}  // namespace quil
