#pragma once

// The NPU engine's enumerations and records from the host (wire_enum.hpp), apart from the media
// modules' so that the NPU handlers need no media headers.

#include "worker/native/media/wire_enum.hpp"
#include "zv_engine_type.h"

namespace quil {
namespace worker {
namespace media {

QUIL_WIRE_RANGE(ZV_ENGINE_NPU_MODE_T, ZV_ENGINE_VIRTUAL_NPU_DISABLE, ZV_ENGINE_VIRTUAL_NPU_BUTT - 1)

QUIL_WIRE_RECORD(ZV_ENGINE_NPU_ATTR_T) { return QUIL_WIRE_FIELD(eHardMode); }

}  // namespace media
}  // namespace worker
}  // namespace quil
