#pragma once

// The decoders of both pipelines take one whole frame per packet (frame input). A packet that
// cannot be one is refused before it reaches the card, so that a caller feeding arbitrary chunks
// gets a code instead of lost pictures.
#include <cstdint>

#include "quillite/types.hpp"

namespace quil {
namespace ppl {

// 0 when the packet may be one whole frame of `codec`: H.264 and H.265 begin with a start code
// (two or more zero bytes and 01); JPEG and MJPEG run from SOI (FF D8) to EOI (FF D9), zero bytes
// of padding after it allowed. Other codecs pass unchecked. Otherwise the code to answer, with
// the log line given.
int32_t check_whole_frame(ZV_PAYLOAD_TYPE_E codec, const uint8_t* data, uint32_t len);

}  // namespace ppl
}  // namespace quil
