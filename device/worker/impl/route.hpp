#pragma once

#include <cstddef>
#include <cstdint>

namespace quil {
namespace worker {

// Byte `index` (0..3) of the head's little-endian type; -1 for a package too short to hold it.
inline int type_byte(const void* data, size_t size, int index) {
    if (!data || size < 4)
        return -1;
    return static_cast<const uint8_t*>(data)[index];
}

}  // namespace worker
}  // namespace quil
