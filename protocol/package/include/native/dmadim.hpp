#pragma once

#include "native/module.hpp"

// Native calls of the DMA module: host::dmadim_request / host::dmadim_response on the host,
// device::dmadim_response / device::dmadim_request on the card.
namespace quil {
namespace pkg {
QUIL_PKG_NATIVE_CLASSES(DMADIM, dmadim)
}  // namespace pkg
}  // namespace quil
