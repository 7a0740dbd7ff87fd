#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quil_kernel.hpp"

// The vision engine model of the emulated card: the board device "zenvra,zv-ive" (engine window,
// one interrupt, clock "core_clk", reset line "ive_rst") and its bit 25 of the shared media
// global block.
//
// A write of 1 to IVE_START runs the operator that IVE_OP_CTRL selects on the programmed ports
// (address register x 16, pitch = low half of the line word x 16 bytes, sizes width | height << 16,
// the parameter and mask registers); the outputs are written during that register write, so the
// machine's load never eats into the driver's interrupt wait. `delay_us` later IVE_INT_STS reads 1
// (3 when the run could not be computed: an operator the engine lacks, memory outside the card;
// nothing or part of the outputs written) and the interrupt is raised. A write of 0xFF to IVE_INT_CLR clears the status. IVE_HALT bit 1 reads 1 while a run
// is under way; a halt request (bit 0) ends a run without its interrupt. IVE_BUS_STS reads 0.
//
// Arithmetic (borders repeat the edge pixel):
//   ADD   (x * X + y * Y + 64) >> 7, at most 255 (u1q7 weights)
//   SUB   |x - y|, or in shift mode (x - y) >> 1 as a signed byte
//   MSE   min(65535, ((x - y)^2 * coef + 16384) >> 15) (u1q15), 16-bit output
//   AND, OR, XOR bitwise
//   HYSEDGE input 2 (u16) is the gradient magnitude, input 1 the candidates (non-zero); a
//         candidate >= high is strong, >= low weak; strong pixels and weak pixels 8-connected to
//         them are 255, all else 0
//   CANNYEDGE 3x3 Sobel, magnitude |gx| + |gy|; a pixel survives non-maximum suppression when its
//         magnitude is >= both neighbours along the gradient's direction (4 sectors) and is 255
//         when it is also above the threshold, else 0
//   CCL   labels (u32) of non-zero pixels, 4- or 8-connected, numbered 1, 2, ... in raster order
//         of each component's first pixel; blob memory: `ccl_blob_header` then one `ccl_blob` per
//         component as far as the memory reaches
//   ERODE, DILATE minimum, maximum over the non-zero taps of the 5x5 mask
//   FILTER (sum of mask x pixel + 512) >> 10 (arithmetic), clamped to 0..255 (s6q10 mask); the
//         chroma pass (control bit 23) filters the interleaved U and V samples each on its own
//         (horizontal taps 2 bytes apart)
//   SOBEL as FILTER, clamped to -32768..32767, 16-bit output
//   HIST  256 u32 counts
//   EQUALHIST 256-byte table: min(255, (cumulative count of v * coef) >> 20), coef = register 0xEC >> 3
//   INTEG inclusive sums; combine: u64 with the sum in bits 0-27 and the square sum above, sum:
//         u32, square sum: u64
//   MAG_ANG magnitude min(65535, |gx| + |gy|), angle round(atan2(gy, gx) * 128 / pi) & 0xFF
//   THRESH bands x <= low, low < x <= high, x > high; BINARY min/max around low, TRUNC x or max,
//         TO_MINVAL min or x, the five three-band modes MIN, MID, MAX or ORI by band as named
//   16BIT_TO_8BIT v = (x * gain + 8192) >> 14 (s1q14), then S16_TO_S8 clamp -128..127,
//         S16_TO_U8_ABS |v| at most 255, S16_TO_U8_BIAS clamp v + bias, U16_TO_U8 (x unsigned) clamp
//   DMA   direct copy of the destination's size from (x0, y0) of the source; interval copy the
//         first `elem` bytes of every `hor` bytes of the first row of every `ver` rows; set 3 and
//         set 8 bytes fill the destination with the low 3 or 8 bytes of the value
//   GMM, GMM2 three Gaussians per pixel (`gmm_gauss` grey, `gmm_gauss_colour` colour) in the model
//         memory, weights sorted highest first; a pixel matches a Gaussian when its squared
//         distance is below (var_thr / 16)^2 x variance; the Gaussians whose weights first reach
//         the background ratio are background; the foreground output is 255 for a pixel that
//         matches no background Gaussian and differs from the first one's mean by more than the
//         threshold register, the background output the first Gaussian's mean
//
// Fault switches, through control(key, value) (answer "ok" or "error: ..."):
//   delay_us=<us>          run time of a task (default 0)
//   never_complete=0|1     runs end only by a halt
//   fault_next=<n>         the next n runs compute nothing and end with status 3
//   halt_busy=0|1          IVE_HALT bit 1 always reads 1 (the engine never idles)
//   stall_worker=0|1       the model's worker thread ends no run, as if the machine's load held it
//                          off; a run whose time is over still ends when IVE_INT_STS or IVE_HALT is
//                          read (always so: the status follows the run's time, not the worker)
//   reset                  every switch off
// control("", "") answers "starts=N completions=N irqs=N halts=N faults=N busy=0|1 glb=N"
// (glb: the driver's writes of bit 25 to the media global block).
namespace quil::hw::ive {

constexpr uint64_t reg_phys = 0x10250000ull;
constexpr uint64_t reg_size = 0x1000ull;
constexpr unsigned irq = 190;

struct ccl_blob_header {
    uint32_t count;     // components found
    uint32_t stored;    // blob records written
    uint32_t reserved[2];
};
struct ccl_blob {
    uint32_t label;
    uint32_t area;
    uint16_t left, top, right, bottom;
};
static_assert(sizeof(ccl_blob_header) == 16 && sizeof(ccl_blob) == 16, "CCL blob layout");

// One pixel of the model memory holds three of these (grey: 48 bytes a pixel, colour: 64).
struct gmm_gauss {
    float weight, mean, var;
};
struct gmm_gauss_colour {
    float weight, mean[3], var;
};
static_assert(3 * sizeof(gmm_gauss) <= 48 && 3 * sizeof(gmm_gauss_colour) <= 64, "GMM model layout");

class model {
public:
    virtual ~model() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// Installs the model into `k` (before the modules load); null and *error = -errno on failure.
// Destroy it once the driver no longer touches the engine, before the kernel.
std::unique_ptr<model> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::ive
