#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The model's JPEG picture decoding over the reference library: the planes in the picture's own
// sampling, 8-bit samples.
namespace quil::hw::vdec::pixel {

struct jpeg_pixels {
    uint32_t width = 0, height = 0;
    uint32_t sub_x = 2, sub_y = 2;  // chroma subsampling per direction (1, 2 or 4)
    bool grey = false;
    std::vector<uint8_t> plane[3];  // rows without padding; chroma empty for grey
    uint32_t plane_width(int k) const { return k == 0 ? width : (width + sub_x - 1) / sub_x; }
    uint32_t plane_height(int k) const { return k == 0 ? height : (height + sub_y - 1) / sub_y; }
};

// Decodes one whole JPEG (SOI to EOI); false with `error` when the data does not decode.
bool decode_jpeg(const uint8_t* data, size_t len, jpeg_pixels& out, std::string* error = nullptr);

// The planes of a picture as the reference library decoded it, without a copy: valid until the
// next decode on the same thread.
struct jpeg_view {
    uint32_t width = 0, height = 0;
    uint32_t sub_x = 2, sub_y = 2;
    bool grey = false;
    const uint8_t* plane[3] = {};
    size_t stride[3] = {};
    uint32_t plane_width(int k) const { return k == 0 ? width : (width + sub_x - 1) / sub_x; }
    uint32_t plane_height(int k) const { return k == 0 ? height : (height + sub_y - 1) / sub_y; }
};
bool decode_jpeg_view(const uint8_t* data, size_t len, jpeg_view& out, std::string* error = nullptr);
// The view's planes copied into `out` (its buffers reused).
void copy_pixels(const jpeg_view& v, jpeg_pixels& out);

}  // namespace quil::hw::vdec::pixel
