// The whole-frame check of the pipelines' stream packets.
#include "whole_frame.hpp"

#include "ippl.hpp"
#include "log.hpp"

namespace quil {
namespace ppl {

namespace {

constexpr const char* k_tag = "ppl-input";
constexpr ZV_PAYLOAD_TYPE_E PT_H264 = 96, PT_H265 = 265, PT_JPEG = 26, PT_MJPEG = 1002;

bool starts_with_start_code(const uint8_t* p, uint32_t len) {
    uint32_t zeros = 0;
    while (zeros < len && p[zeros] == 0) ++zeros;
    return zeros >= 2 && zeros < len && p[zeros] == 1;
}

bool holds_one_image(const uint8_t* p, uint32_t len) {
    while (len > 0 && p[len - 1] == 0) --len;  // padding after the end of the image
    return len >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[len - 2] == 0xFF && p[len - 1] == 0xD9;
}

}  // namespace

int32_t check_whole_frame(ZV_PAYLOAD_TYPE_E codec, const uint8_t* data, uint32_t len) {
    if (len == 0)
        return 0;  // the end of the stream
    if (!data) {
        PPL_E("stream data is nil, len {}", len);
        return k_nil;
    }
    bool whole = true;
    if (codec == PT_H264 || codec == PT_H265)
        whole = starts_with_start_code(data, len);
    else if (codec == PT_JPEG || codec == PT_MJPEG)
        whole = holds_one_image(data, len);
    if (whole)
        return 0;
    PPL_E("packet of {} bytes is not one whole frame of codec {}: refused", len, static_cast<int32_t>(codec));
    return k_bad_param;
}

}  // namespace ppl
}  // namespace quil
