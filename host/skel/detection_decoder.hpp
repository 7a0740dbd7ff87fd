#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracker.hpp"

namespace quil::skel {

struct SKEL_GRID_T {
    int32_t nGridX;
    int32_t nGridY;
    int32_t nStride;
};

// Grid lists of the three output levels (strides 8, 16, 32) of a model input, rows then columns.
std::vector<std::vector<SKEL_GRID_T>> CreateGridStride(uint32_t input_width, uint32_t input_height);

enum class DecodeKind { kHvcp, kFace };

// Channels of one output cell per model kind.
constexpr uint32_t kHvcpChannels = 9;
constexpr uint32_t kFaceChannels = 16;
constexpr uint32_t ChannelsOf(DecodeKind kind) { return kind == DecodeKind::kFace ? kFaceChannels : kHvcpChannels; }

// True when there are three outputs and each holds at least channels times its grid cells in
// floats, so decoding never reads past an output.
bool OutputsFitGrids(DecodeKind kind, const std::vector<size_t>& output_floats,
                     const std::vector<std::vector<SKEL_GRID_T>>& grids);

struct DecodeInput {
    DecodeKind kind;
    std::vector<const float*> outputs;  // host copies of the outputs, N C H W f32
    const std::vector<std::vector<SKEL_GRID_T>>* grids;
    std::vector<float> confidence;  // per class id (4 for hvcp, 1 for face)
    uint32_t model_width;
    uint32_t model_height;
    uint32_t frame_width;
    uint32_t frame_height;
};

// Decodes every cell, sorts by score, suppresses overlaps across classes and maps the boxes
// from the letterboxed model input back to the frame.
std::vector<QUIL_SKEL_DETECTION_T> DecodeDetections(const DecodeInput& input);

// Overlap of two boxes (x, y, w, h) as the suppression measures it.
float SuppressionOverlap(const QUIL_SKEL_DETECTION_T& a, const QUIL_SKEL_DETECTION_T& b);

}  // namespace quil::skel
