#pragma once

#include "native/module.hpp"

// Native calls of the vision engine module: host::ive_request / host::ive_response on the host,
// device::ive_response / device::ive_request on the card.
namespace quil {
namespace pkg {
QUIL_PKG_NATIVE_CLASSES(IVE, ive)
}  // namespace pkg
}  // namespace quil
