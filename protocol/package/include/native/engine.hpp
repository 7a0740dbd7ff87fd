#pragma once

#include "native/module.hpp"

// Native calls of the NPU engine module: host::npu_request / host::npu_response on the host,
// device::npu_response / device::npu_request on the card.
namespace quil {
namespace pkg {
QUIL_PKG_NATIVE_CLASSES(ENGINE, npu)
}  // namespace pkg
}  // namespace quil
