#pragma once

#include <cstdint>

namespace quil {
namespace pkg {
namespace runtime {
namespace system {

// System module of a runtime system package; numbers as on the wire. UNKNOWN is only ever returned.
enum class module : int32_t {
    ALIVE = 0,
    LATENCY = 1,
    LOG = 2,
    CONTROL = 3,
    UNKNOWN = 4,
};

// Control command; numbers as on the wire. UNKNOWN is only ever returned.
enum class command : int32_t {
    CREATE_CONTEXT = 0,
    DESTROY_CONTEXT = 1,
    SHELL = 2,
    UNKNOWN = 3,
};

}  // namespace system
}  // namespace runtime
}  // namespace pkg
}  // namespace quil
