#pragma once

#include "native/module.hpp"

// Native calls of the image processing module: host::ivps_request / host::ivps_response on the host,
// device::ivps_response / device::ivps_request on the card.
namespace quil {
namespace pkg {
QUIL_PKG_NATIVE_CLASSES(IVPS, ivps)
}  // namespace pkg
}  // namespace quil
