#pragma once

#include "native/module.hpp"

// Native calls of the video decoder module: host::vdec_request / host::vdec_response on the host,
// device::vdec_response / device::vdec_request on the card.
namespace quil {
namespace pkg {
QUIL_PKG_NATIVE_CLASSES(VDEC, vdec)
}  // namespace pkg
}  // namespace quil
