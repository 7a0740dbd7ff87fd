#pragma once

// The byte work of libzv_dmadim on card physical memory: every function maps the ranges it
// touches for the call and answers 0 or a ZV_ERR_DMA_* code. Each call counts in the media
// model page (calls and bytes).

#include <cstdint>

#include "zv_dmadim_api.h"

namespace zv_dma {

ZV_S32 fill(uint64_t dst, uint8_t value, uint64_t size);
// Overlapping ranges are copied as by memmove; `endian` swaps the copied words in place.
ZV_S32 copy(uint64_t dst, uint64_t src, uint64_t size, ZV_DMADIM_ENDIAN_E endian);
ZV_S32 copy_xd(const ZV_DMADIM_DESC_XD_T& desc, ZV_DMADIM_XFER_MODE_E mode, ZV_DMADIM_ENDIAN_E endian);
ZV_S32 checksum(uint64_t src, uint64_t size, uint32_t* sum);
// One channel descriptor of `mode` at `desc` (unaligned bytes); a checksum adds to *sum.
ZV_S32 run_descriptor(ZV_DMADIM_XFER_MODE_E mode, ZV_DMADIM_ENDIAN_E endian, const uint8_t* desc, uint32_t* sum);

// The bytes past the start that one side of a 2D..4D transfer spans; 0 for a bad shape.
uint64_t xd_extent(const ZV_DMADIM_INFO_T& side, const ZV_U16 (&tiles)[3], ZV_DMADIM_XFER_MODE_E mode);

}  // namespace zv_dma
