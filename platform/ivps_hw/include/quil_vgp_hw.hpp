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
// VGP's bit 26 of the media global block are set and the interrupt raised; a write of 1 to 0x158
// clears the status. The command DMA's gate of the engine window answers request 6 (VGP's chain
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
//     colour). Compressed planes are plain planes at the compression origin (0x010, 0xA54:
//     x | y << 16), a compressed input's crop at 0x118..0x120.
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
//   - scaler: on when 0x124 or 0x130 bit 0; factors 0x12C (1/1024, doubled by the decimation bits
//     1 and 2 of 0x130), output size 0x128; bilinear in 1/64 pixel, output sample o reading the
//     input at (o + 1/2) x step / 1024 - 1/2, horizontal then vertical, (a (64 - f) + b f + 32)
//     >> 6, edges repeated. Off: the output takes the input's top-left 0x128 samples.
//   - overlays 1..4 (0x8C0 + 16k bit 12) blended after scaling at (0x904 + 8k, 0x900 + 8k) with
//     their alpha and colour key (bits 10, 9), as layer 0.
//   - masks 0..15: a mosaic (control 3) fills each block of its rectangle with the block's
//     top-left sample; cover polygons are not drawn.
//
// Switches through control(key, value) (answer "ok" or "error: ..."):
//   vgp.bus_busy=0|1     0xA84 reads busy: the reset's idle wait never ends
//   vgp.delay_us=N       a pass takes N microseconds (0..10 s) on the thread that starts it
//   reset                every switch off
// control("", "") answers "vgp.passes=N vgp.irqs=N vgp.faults=N vgp.resets=N".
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
