#pragma once

#include <cstring>
#include <type_traits>

namespace quil {

// True when the two objects' byte images are equal, padding included.
template <class T, std::enable_if_t<std::is_class_v<T> && !std::is_pointer_v<T>, int> = 0>
bool struct_equal(const T& a, const T& b) {
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(T)) == 0;
}

}  // namespace quil

using quil::struct_equal;
