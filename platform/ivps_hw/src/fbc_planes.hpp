#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Compressed pictures of the image engines, in the card's compressed layout (platform/fbc): a
// window of a compressed semi-planar YUV picture (formats 0x0A..0x0F, luma 0x10, by the low five
// bits of the internal code) read into plain planes of the format's own layout
// (quil_pixel_layout.hpp), and plain planes written into one. A picture of 8-bit samples (0x0A,
// 0x0D, 0x10) is coded at 8 bits, a 10-bit one at 10; the plane's stride is the bytes between its
// uncompressed rows. A plane of level 0 is in the lossless form, its header lines just before its
// address. A compressed RGB picture or bitmap and a level the layout does not take have no such
// layout: the engines fail them.
namespace quil::hw::fbc_planes {

using memory = std::function<uint8_t*(uint64_t addr, uint64_t len)>;

struct picture {
    uint32_t fmt = 0;                      // low five bits of the internal format code
    uint32_t luma_level = 0, chroma_level = 0;
    uint32_t luma_stride = 0, chroma_stride = 0;  // bytes between uncompressed rows
    uint64_t luma = 0, chroma = 0;         // card addresses of the compressed planes
    uint32_t width = 0, height = 0;        // luma samples a row and rows as far as the engine knows
};

// Plain planes of a window whose origin is (x0, y0) (both even): luma rows from y0, chroma rows
// from the chroma row of y0, columns from x0 (chroma: the interleaved samples from x0).
struct raster {
    uint32_t x0 = 0, y0 = 0;
    uint32_t luma_stride = 0, chroma_stride = 0;  // bytes
    std::vector<uint8_t> luma, chroma;
};

// Whether the engines read and write the format compressed.
bool readable(uint32_t fmt);

// The window (x, y, w, h) of luma samples (widened to an even origin) of a compressed picture;
// false when the picture has no compressed layout, the window lies outside it or a plane lies
// outside card memory.
bool read(const memory& mem, const picture& pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h, raster& out);

// The whole of a compressed picture (its width and height), as read; the planes stay the
// calling thread's until its next call, which decodes again only when the picture's description
// or compressed bytes changed. Null as read fails.
const raster* read_whole(const memory& mem, const picture& pic);

// Plain planes for a window (x, y, w, h), to be filled and then written.
void make(const picture& pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h, raster& out);

// Writes the window (x, y, w, h) of `in` (made for it; x and y even) into a compressed picture:
// the blocks of the layout the window covers, the picture's other blocks kept. A window that ends
// before the picture's right edge ends on a block (a multiple of 16 columns). False as for read,
// and for an odd x or y.
bool write(const memory& mem, const picture& pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const raster& in);

}  // namespace quil::hw::fbc_planes
