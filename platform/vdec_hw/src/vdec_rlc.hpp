#pragma once

#include <cstdint>

#include "quil_vdec_pixel.hpp"

// The H.264 core's run-length mode: the decoder library parsed the slice data in software and
// gives per macroblock two control words, its residual data as run-length coded values, its
// motion vector differences and its intra 4x4 modes. The core predicts, transforms and deblocks
// from those words as it does from a stream it parsed itself.
namespace quil::hw::vdec::rlc {

constexpr uint32_t k_ctrl_words = 2, k_residual_words = 220, k_mv_words = 16, k_intra_words = 2;

struct inputs {
    uint32_t width_mbs = 0, height_mbs = 0;
    const uint32_t* ctrl = nullptr;      // k_ctrl_words a macroblock
    const uint32_t* residual = nullptr;  // k_residual_words a macroblock
    const uint32_t* mv = nullptr;        // k_mv_words a macroblock
    const uint32_t* intra = nullptr;     // k_intra_words a macroblock
    int32_t chroma_qp_offset[2] = {0, 0};  // Cb, Cr
    // The picture of each reference slot: 8-bit luma rows of 16 x width_mbs samples, then the
    // interleaved chroma rows; null for a slot the run has no picture in.
    const uint8_t* ref[16] = {};
};

// The 8-bit 4:2:0 picture the words describe, deblocked. False when a macroblock's words are
// malformed or name a reference slot without a picture (nothing is written to `out` then).
bool reconstruct(const inputs& in, pixel::picture& out);

}  // namespace quil::hw::vdec::rlc
