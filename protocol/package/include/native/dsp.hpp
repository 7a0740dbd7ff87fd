#pragma once

#include "native/module.hpp"

// Native calls of the DSP module: host::dsp_request / host::dsp_response on the host,
// device::dsp_response / device::dsp_request on the card.
namespace quil {
namespace pkg {
QUIL_PKG_NATIVE_CLASSES(DSP, dsp)
}  // namespace pkg
}  // namespace quil
