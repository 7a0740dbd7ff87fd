#pragma once

#include "native/module.hpp"

// Native calls of the system, memory and pools module: host::sys_request / host::sys_response on the host,
// device::sys_response / device::sys_request on the card.
namespace quil {
namespace pkg {
QUIL_PKG_NATIVE_CLASSES(SYS, sys)
}  // namespace pkg
}  // namespace quil
