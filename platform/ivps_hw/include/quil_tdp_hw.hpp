#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quil_kernel.hpp"

// The TDP engine model of the emulated card: the board device "zenvra, tdp-dev" with its two
// cores (register windows at 0x1209C000 and 0x1209D000, one interrupt each), six reset lines
// "tdp0_rst".."tdp5_rst", clocks "tdp_depend_clk0".."3" and "tdp_clk0", "tdp_clk1".
//
// A write of 1 to a core's start register (0x028) runs the programmed pass on the writing
// thread: input window and addresses, input format and red/blue exchange, input colour matrix,
// bilinear scaler (steps in 1/1024), rotation, then mirror and flip of the rotated picture,
// output matrix and format. A pass with the input layer off (+0x02C bit 0 clear) reads and writes
// nothing. Formats:
// YUV420 semi-planar (code 10), YUV422 semi-planar (13, passed as it is), their 10-bit forms
// (0x0B and 0x0E four samples in five bytes, sample i at bits 10i..10i+9 of the row, little
// endian; 0x0C and 0x0F each sample in the upper ten bits of a 16-bit little-endian word; chroma
// rows alike; a 4:2:2 picture turned a quarter has its chroma resampled bilinearly to the turned
// picture's 4:2:2 grid), the pass working on 10-bit samples from a 10-bit form to a 10-bit form
// (every bit kept; 8-bit overlay and mask colours widened by two zero bits) and on 8-bit samples
// otherwise (10-bit ones narrowed on reading, (v + 2) >> 2 at most 255, and an 8-bit result
// widened by two zero bits on writing), and the packed RGB forms
// 0..9, a pixel read as a little-endian value of 2, 3 or 4 bytes whose fields hold three channels
// in register order and an alpha (unused on input, all ones on output); narrower fields widen by
// bit replication and narrow by truncation. The 16-bit forms and the two based on RGB565 hold
// their first channel in the top colour field, most significant first: RGB565 (8), ARGB1555 (0)
// and ARGB4444 (1) with the alpha above the channels, RGBA5551 (4) and RGBA4444 (5) below them,
// ARGB8565 (2) the RGB565 word then an alpha byte, RGBA5658 (6) an alpha byte then the word. The
// byte forms hold the channels in byte order: RGB888 (9), ARGB8888 (3, then the alpha byte),
// RGBA8888 (7, after the alpha byte). RGB565 is written only with the 16-bit packer +0x80C on.
// A bitmap (0x1F, one bit a pixel, the first in the most significant bit) reads as 0 or 255 in
// all three channels and is written from the top bit of channel 0 (the other bits of a row's
// last byte kept): a bitmap copied into a bitmap keeps its bits.
// A pass whose two matrices are the stock YUV to RGB and RGB
// to YUV pair keeps its samples (the matrices cancel; the second's row order only orders the
// chroma bytes). The overlay layer is drawn on the output (a packed RGB picture whose own alpha,
// when its form has one, scales the layer's (a x a' / 255) unless the overlay mode +0x0EC is 1,
// a 1-bit bitmap in its colour, or a YUV 4:2:0 / 4:2:2 semi-planar picture: luma at +0x0F4/0x0F8 in rows of +0x0FC,
// chroma at +0x100/0x104 in rows of +0x108, V first when +0x0B4 is set, converted by the overlay
// matrix +0x0B8 when +0x0B0 is set; on a pass that keeps its YUV samples, a YUV overlay under the
// stock matrix keeps its own; an RGB overlay with +0x0B4 clear (the blue-first forms) has its
// first and last channels exchanged), blended by its alpha, then mask slots 0..15: a cover paints the band between its
// outer and inner scan quads in its colour (converted to YUV on a YUV picture) blended by its
// alpha; a mosaic fills blocks of its block size, tiled from the outer quad's top-left corner,
// with the mean of each block's samples inside the quad (chroma samples by the position of
// their first luma sample).
// Compressed pictures (input +0x034 bit 0, output +0x784 bit 0) are in the card's compressed
// layout (platform/fbc) of a YUV form or luma (8-bit forms coded at 8 bits, 10-bit ones at 10),
// at the levels of +0x038 and +0x788 (luma bits 0..7, chroma 8..15), the uncompressed rows
// stride (in samples) x sample bits / 8 bytes apart, the window at the origin word (+0x03C,
// +0x78C: x | y << 16, both even) of the size word; a compressed RGB picture or bitmap, a level
// of 0 (lossless) or one the layout does not take ends the pass with a bus error bit (nothing
// written).
// When the pass ends, the status word (+0x004) gets bit 0 and the interrupt is raised unless
// the mask word (+0x00C) masks the end (bit 0: chained passes raise none). Writes to +0x010
// clear status bits. A read or write outside card memory ends the pass with bus error bits 3 or
// 2 instead (interrupt raised). +0x834 reads 0 unless `bus_busy`; a write of 0 to +0x830 (bus
// master off) or the core's reset line ends a pass that never completes; the reset line also
// ends the command-DMA chains feeding the core (the list under way stops at its next entry).
// The command DMA waits on each core's pass gate; a pass whose control word (+0x83C) has bit 29
// names request 21 + core as the chain that follows. A read of +0x83C gives the word last
// written unless `pass_ctrl` says otherwise.
//
// Switches through control(key, value), key "tdp<N>.<switch>" (answer "ok" or "error: ..."):
//   axi_error=0|1        the next passes end with status bit 2 (bus write error) and no output
//   bus_busy=0|1         +0x834 never drains
//   never_complete=0|1   passes do their work but never end (until the bus master goes off)
//   hang=N               the next N passes of the core hang as with never_complete
//   delay_us=N           a pass takes N microseconds (0..10 s) on the thread that starts it
//   pass_ctrl=N|-1       reads of +0x83C give N (a command-DMA state: above 0x1FFFFFFF the
//                        core waits for a chained pass); -1 gives the written word again
//   reset                every switch of both cores off
// control("", "") answers "tdp0.passes=N tdp0.irqs=N tdp0.faults=N tdp0.resets=N tdp0.busy=0|1
// tdp1...." (resets: assertions of the core's reset line)
namespace quil::hw::tdp {

constexpr uint64_t core_phys = 0x1209C000ull;  // core n at core_phys + n * core_size
constexpr uint64_t core_size = 0x1000ull;
constexpr unsigned core_num = 2;
constexpr unsigned irq_base = 170;  // core n raises irq_base + n

class model {
public:
    virtual ~model() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// Installs the model into `k` (before the modules load); null and *error = -errno on failure.
std::unique_ptr<model> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::tdp
