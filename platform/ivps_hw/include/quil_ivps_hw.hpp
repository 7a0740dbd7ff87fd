#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quil_kernel.hpp"

// The image engine models of the emulated card. VPP: the board device "zenvra, vpp-dev"
// (resource "vpp", one interrupt, clocks "clk_vpp0".."clk_vpp4", resets "vpp0_rst".."vpp4_rst")
// and the bus window at 0x120C0188 (control word 0x00, status word 0x04).
//
// Writing 1 to 0x0004 snapshots the registers and runs the pass on the model's thread over card
// memory; then bit 16 of 0x1E10 is set and the interrupt raised, with bit 17 when the pass could
// not be computed (a plane outside card memory, a format the engine has no samples for): nothing
// or part of the output is written. A write with bits 16, 17 to 0x1E0C clears them. A start
// while a pass runs replaces that pass.
//
// Pixel rules of a pass (the tests' references mirror them):
//   - planes: input at 0x0058/0x005C (stride << 16 | address bits 32..47, bits 0..31), chroma at
//     0x0068/0x006C, size 0x0008, format 0x0054 (bits 8..12 the low byte of the internal code,
//     bit 15 chroma order swapped); output i at 0x1D74 + 0x24 i (format) and its address pairs.
//     Formats (their layouts: quil_pixel_layout.hpp): 0x0A NV12 (NV21 with the swap bit), 0x0D
//     NV16, their 10-bit forms 0x0B, 0x0C, 0x0E, 0x0F, 0x10 Y, the packed RGB forms 0x00..0x09
//     (0x09 three bytes R, G, B, 0x03 the word 0xAARRGGBB, 0x08 RGB565; narrower fields widened
//     by bit replication, narrowed by truncation; an input's alpha is kept into an output's alpha
//     field, else written opaque), 0x1F a bitmap (a set bit reads full in all three channels; a
//     written bit is the top bit of the first channel).
//   - compressed pictures (bit 13): the card's compressed layout (platform/fbc) of a YUV form or
//     luma (8-bit forms coded at 8 bits, 10-bit ones at 10), at the levels of 0x0064 (luma) and
//     0x0074 (chroma) for the input and bits 21..24 and 17..20 of an output's format word, the
//     uncompressed rows stride (in samples) x sample bits / 8 bytes apart; read and written from
//     the start positions 0x0060 and 0x1D80 + 0x24 i (x | y << 16; an output's x and y even). A
//     compressed RGB picture or bitmap, a level of 0 (lossless) or one the layout does not take
//     cannot be computed.
//   - depth: a 10-bit input to 10-bit outputs only keeps every bit (the pass works on 10-bit
//     samples, 8-bit mask and overlay colours widened by two zero bits); otherwise a 10-bit input
//     is narrowed on reading ((v + 2) >> 2, at most 255) and a 10-bit output widened by two zero
//     bits.
//   - a compressed input's crop: 0x03A8 enable, 0x03AC size, 0x03B0 origin.
//   - subsampled chroma is replicated on reading and averaged (rounding half up) on writing.
//   - colour: a YUV input is turned to RGB by the 0x0018.. table, an RGB input feeding a YUV
//     output (0x1C74 + 4i non-zero) by the 0x1C84.. table; coefficients 11-bit two's complement
//     in 1/256, chroma offset 128, (sum + 128) >> 8, clamped. YUV to YUV passes unconverted (the
//     output's chroma order is swapped when the 0x1C84 table's second row is the V row); RGB to
//     RGB keeps the byte order.
//   - pixel centres at i + 1/2: an output sample o reads the input at (o + 1/2) x step / 1024 - 1/2.
//     The up-scaler (0x03B4, size 0x03B8, steps 0x03BC vertical, 0x03C0 horizontal) is bilinear
//     in 1/64 pixel; down-scaler 0 (0x03C4, size 0x03C8, steps 0x03CC, windows 0x07D4 width and
//     0x07D0 height) applies the programmed 8-phase, 5-tap coefficients (0x03D0 + 0x80 phase +
//     4 tap; horizontal bits 8..15, vertical bits 0..7, sum 128) from the sample floor(position)
//     (window 1) or floor(position) - 1 (window 3), (sum + 64) >> 7; borders repeat the edge.
//     The up-scaler runs first, then the down-scaler; the output size is 0x03C8.
//
// Fault switches, through control(key, value) (answer "ok" or "error: ..."):
//   delay_us=<us>          run time of a pass (default 0)
//   never_complete=0|1     passes do not end (a new start replaces them)
//   bus_busy=0|1           the bus status word keeps bits 0x60 (the bus stop never completes)
//   fault_next=<n>         the next n passes compute nothing and end with bit 17
//   reset                  every switch off
// control("", "") answers "passes=N irqs=N faults=N busy=0|1".
namespace quil::hw::vpp {

constexpr uint64_t reg_phys = 0x120A0000ull;
constexpr uint64_t reg_size = 0x4000ull;
constexpr uint64_t bus_phys = 0x120C0188ull;
constexpr uint64_t bus_size = 32ull;
constexpr unsigned irq = 220;

class model {
public:
    virtual ~model() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// Installs the model into `k` (before the modules load); null and *error = -errno on failure.
// Destroy it once the driver no longer touches the engine, before the kernel.
std::unique_ptr<model> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::vpp
