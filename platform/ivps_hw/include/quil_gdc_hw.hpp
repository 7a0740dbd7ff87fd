#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quil_kernel.hpp"

// The GDC engine model of the emulated card: the board device "zenvra, gdc-dev" (core window
// 0x10107000, wrapper window 0x10101020, its bit 17 of the media global block at 0x100000D0, one
// interrupt, clocks "core_cmd_clk" and "gdc_clk", reset lines "gdc_rst0" and "gdc_rst1").
//
// A write of 1 to GDC_START runs the programmed tile during that write: for each output pixel of
// the tile (GDC_TILE_SIZE) the source position is the bilinear interpolation, at the pixel centre,
// of the four mesh nodes around it (a node's value plus its position in the tile, 1/1024 pixel,
// 25-bit signed; cells of GDC_MESH_LENGTH, GDC_MESH_NUM nodes a row at a row pitch of
// align4(nodes) x 16 bytes, the start cell and offset of GDC_MESH_START/_REM; interpolation
// weights exact, rounded half up to 1/1024). The input is sampled bilinearly at that position:
// pixel centres at i + 1/2, weights rounded to 1/32, edge pixels repeated; chroma at its own
// resolution (its position is the mesh's at the luma position of the chroma centre, halved on
// the subsampled axes). Bit 14 of GDC_GLB_CTRL swaps the chroma order. The tile is written at
// GDC_DST_Y/UV_ADDR. Samples are bytes or, with container bits 16-17 = 2, 16-bit words.
// Compressed pictures (GDC_GLB_CTRL bit 10 the input, bit 11 the output) are in the card's
// compressed layout (platform/fbc; bytes coded at 8 bits, 16-bit words as their upper ten bits),
// at the levels of GDC_FBDC_CTRL and GDC_FBC_CTRL (luma bits 5..8, chroma 21..24), their
// uncompressed rows GDC_STRIDE apart: the input is read whole, a compressed tile is written at the
// place GDC_FBC_TILE_POS names (x / 32, y / 2) of the frame at GDC_DST_Y/UV_ADDR; a level of 0
// (lossless) or one the layout does not take cannot be computed. The line counters then read
// the tile height (chroma half of it); `delay_us` later MMCORE_INT_STS bit 0 is set and the
// interrupt raised, with bit 1 when the tile could not be computed (a format the engine has no
// samples for, memory outside the card: nothing or part of it written). MMCORE_INT_CLR bit 0
// clears both; MMCORE_BUS_STOP 6 drops a pending interrupt;
// MMCORE_BUS_STS reads 0 (idle).
//
// Fault switches, through control(key, value) (answer "ok" or "error: ..."):
//   gdc.delay_us=<us>       run time of a tile (default 0)
//   gdc.stall_lines=<n>     the next tile stops at line n: counters n and n / 2, no interrupt
//   gdc.bus_busy=0|1        MMCORE_BUS_STS reads bits 1 and 2 set (outstanding transfers)
//   gdc.fault_next=<n>      the next n tiles compute nothing, as a fault
//   gdc.reset               every switch off
// control("", "") answers "gdc.starts=N gdc.irqs=N gdc.stalls=N gdc.faults=N gdc.glb=N" (glb:
// the driver's writes of bit 17 to the media global block).
namespace quil::hw::gdc {

constexpr uint64_t core_phys = 0x10107000ull;
constexpr uint64_t core_size = 0x1000ull;
constexpr uint64_t mmcore_phys = 0x10101020ull;
constexpr uint64_t mmcore_size = 0x48ull;
constexpr uint64_t mmglb_phys = 0x100000D0ull;
constexpr uint64_t mmglb_size = 0x20ull;
constexpr unsigned irq = 172;

class model {
public:
    virtual ~model() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// Installs the model into `k` (before the modules load); null and *error = -errno on failure.
// Destroy it once the driver no longer touches the engine, before the kernel.
std::unique_ptr<model> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw::gdc
