#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quil_kernel.hpp"

// The VGP engine model of the emulated card: the board device "zenvra, vgp-dev" with four
// resources ("vgp" the engine window, "vgp_mm_glb" the media global block, "vgp_mm_sys_config",
// "vgp_mm_sys_clk_rst"), resets "vgp_rst0", "vgp_rst1", clock "clk_vgp" and one interrupt.
//
// A write of 1 to the engine's start word (0x000) runs the programmed pass on the writing thread
// (the command DMA's, which runs VGP's command lists): when it ends with the system
// configuration's interrupt request word (0x154) at 1, bit 0 of its status word (0x160) and
// VGP's bit 26 of the media global block are set and the interrupt raised, with bit 1 of 0x160
// when a pass since the last interrupt could not be computed (a plane outside card memory, a
// format the engine has no samples for: nothing or part of its output written); a write of 1 to
// 0x158 clears the status. The command DMA's gate of the engine window answers request 6 (VGP's chain
// on consumer 22) when the end-of-list word (0xA74) has bit 29.
// 0xA80 / 0xA84 read 0 (idle) unless a pass runs or `bus_busy` is on (0xA84 bit 0). Asserting
// "vgp_rst1" clears the engine window (after a pass under way).
//
// Pixel rules of a pass (the tests' references mirror them):
//   - pictures: control words hold the low five bits of the internal format code in bits 8..12 and
//     the compression flag in bit 13; addresses are (stride << 16 | bits 32..47, bits 0..31)
//     pairs. Formats: 0x0A NV12 or NV21, 0x0D NV16, 0x10 Y, 0x09 three bytes in register order,
//     0x03 four bytes (word 0xAARRGGBB), 0x08 RGB565 (widened by bit replication, narrowed by
//     truncation), overlays also 0x1F a bitmap (1 bit per pixel, MSB first, set bits in the OSD
//     colour). 10-bit YUV: 0x0B (4:2:0) and 0x0E (4:2:2) pack the samples of a row tightly
//     (sample i at bits 10i..10i+9 of the row, little endian: four samples in five bytes), 0x0C
//     and 0x0F hold each in the upper ten bits of a 16-bit little-endian word; chroma rows carry
//     their U, V samples the same way. Compressed pictures (bit 13) are in the card's compressed
//     layout (platform/fbc) of a YUV form or luma (8-bit forms coded at 8 bits, 10-bit ones at
//     10), the input's levels at 0x014 (luma) and 0x024 (chroma), the output's in bits 20..23
//     and 16..19 of 0xA48, the uncompressed rows stride (in samples) x sample bits / 8 bytes
//     apart, read and written from the compression origin (0x010, 0xA54: x | y << 16; the
//     output's x and y even), a compressed input's crop at 0x118..0x120. A compressed RGB
//     picture, a level of 0 (lossless) or one the layout does not take cannot be computed.
//   - depth: a pass between two YUV pictures keeps the input's sample depth (8 or 10 bits) up to
//     the output, which widens 8-bit samples by two zero bits or narrows 10-bit ones rounding
//     half up ((v + 2) >> 2, at most 255); layers, overlay and cover colours join the picture's
//     depth the same way (a 10-bit layer's colour key compares its samples' upper eight bits);
//     the bitmap threshold compares the upper eight bits of Y. A pass with an RGB side narrows
//     10-bit YUV before its conversion and widens the converted YUV of a 10-bit output. The
//     down-scaler clamps at the picture's depth. Layer 0's alpha plane has one byte a pixel at
//     the layer's stride.
//   - colour: a pass whose input and output are both YUV (0x02C and 0x9C0 non-zero) works on the
//     YUV samples unconverted, chroma order by 0x02C = 3 (input VU) and by the output table's
//     second row (the V row: output VU); otherwise YUV turns to RGB by the 0x030 table (layer 0:
//     0x098) and RGB to YUV by the 0x9C4 table; coefficients 11-bit two's complement in 1/256,
//     chroma offset 128, (sum + 128) >> 8 (floor), clamped. Chroma is replicated on reading and
//     averaged (rounding half up) on writing.
//   - layer 0 (0x06C bit 14) is blended over the input at (0x108, 0x104) before scaling: with an
//     alpha plane (0x10C = 0) each pixel by its plane byte (0x110 = 2: 255 minus it), else by the
//     alpha 0x114 (times a four-byte layer's own alpha / 255), a colour key (0x0E4) dropping the
//     pixels inside [low, high] (polarity 0x100 = 1) or outside it (0); out = (L a + D (255 - a)
//     + 127) / 255.
//   - scalers: factors 0x12C (1/1024), output size 0x128. The up-scaler (0x124) is bilinear in
//     1/64 pixel, output sample o reading the input at (o + 1/2) x step / 1024 - 1/2, horizontal
//     then vertical, (a (64 - f) + b f + 32) >> 6, edges repeated. The down-scaler (0x130 bit 0)
//     first halves the axes of its decimation bits (1: horizontal, 2: vertical; pairs averaged,
//     rounding half up), then filters each axis not yet at its size by the programmed 8-phase,
//     5-tap coefficients (0x134 + 0x40 phase + 4 tap; horizontal bits 8..15, vertical bits 0..7)
//     at position p = (o + 1/2) x step - 1/2 (1/1024, at least 0), phase (p mod 1024) x 8 / 1024,
//     from the sample floor(p) (window 1) or floor(p) - 1 (window 3: 0x338 bits 0..3 horizontal,
//     0x334 vertical), (sum + 64) >> 7, edges repeated. Bits 4.. of 0x338 hold a start phase
//     (1/64 input pixel, halved with horizontal decimation) added to every horizontal p. Neither: the output takes the input's top-left
//     0x128 samples.
//   - overlays 1..4 (0x8C0 + 16k bit 12) blended after scaling at (0x904 + 8k, 0x900 + 8k) with
//     their alpha and colour key (bits 10, 9), as layer 0. A bitmap's set bits take the colour of
//     0x990 + 12k (bits 12..19 of the red, green, blue words); with inversion (bit 11) the
//     inverted colour (bits 22..29) where the picture under it is at least as bright as the
//     threshold colour (bits 2..9): luma (77 R + 150 G + 29 B + 128) >> 8, or Y in the YUV domain.
//   - masks 0..15: a mosaic (control 3) fills each block of its rectangle with the block's
//     top-left sample; a cover (control bit 0 alone of the low two, alpha in bits 8..15, the
//     inner and outer quads' direct bits at 2 and 4) paints the band between its outer and inner
//     scan quads (0x440 + 64m: per edge inner x, step, outer x, step; y ranges at 0x840 + 8m) in
//     its colour (0x380 + 12m), blended by its alpha; a pixel counts at its centre.
//
// A pass waits (its delay, or while held) before its work; a stop request (a write to 0xA70
// with bits 4..15 clear) or the reset line asserted during that wait ends the pass there: no
// writes, no interrupt, the engine idle (counted as stopped). The reset line waits for a pass
// at its work.
//
// Switches through control(key, value) (answer "ok" or "error: ..."):
//   vgp.bus_busy=0|1     0xA84 reads busy (the reset's idle wait never ends); a stop request
//                        meanwhile ends a waiting pass only once the switch is off again
//   vgp.delay_us=N       a pass waits N microseconds (0..10 s) on the thread that starts it
//   vgp.fault_next=N     the next N passes compute nothing, as a fault
//   vgp.hold=0|1         passes wait until the hold is off (or they are stopped)
//   vgp.hold_status=0|1  a read of 0xA80 waits until the switch is off (the reader held there)
//   reset                every switch off
// control("", "") answers "vgp.passes=N vgp.irqs=N vgp.faults=N vgp.resets=N vgp.stopped=N
// vgp.busy=0|1 vgp.waiting=0|1 vgp.status_reads=N vgp.status_held=0|1" (reads of 0xA80; a
// reader held by vgp.hold_status).
namespace quil::hw::vgp {

constexpr uint64_t eng_phys = 0x12090000ull;
constexpr uint64_t sys_phys = 0x12094000ull;
constexpr uint64_t clk_phys = 0x12095000ull;
constexpr uint64_t glb_phys = 0x10000000ull;
constexpr uint64_t win_size = 0x1000ull;
constexpr unsigned irq = 174;

class model {
public:
    virtual ~model() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// Installs the model into `k` (before the modules load); null and *error = -errno on failure.
std::unique_ptr<model> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::vgp
