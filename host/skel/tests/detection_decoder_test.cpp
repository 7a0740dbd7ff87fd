/*
 * Tests the step from raw model outputs to boxes in frame coordinates. RunCase builds three zeroed
 * output tensors, writes the cells of a case into them and decodes them; the main test compares
 * class, score and box with hand-computed values. Box is the inverse of the decoding, so a case
 * can be written in model pixels. The remaining tests cover the overlap measure used for
 * suppression and the check that output sizes match the grids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detection_decoder.hpp"

namespace quil::skel {
namespace {

constexpr uint32_t kMw = 1024, kMh = 576;

// One cell to set: level, grid x and y, and the channel values from channel 0 on.
struct Cell {
    int level, gx, gy;
    std::vector<float> ch;
};

struct Expect {
    uint32_t cls;
    float score, x, y, w, h;
};

struct Case {
    const char* name;
    DecodeKind kind;
    uint32_t frame_w, frame_h;
    std::vector<float> confidence;
    std::vector<Cell> cells;
    std::vector<Expect> want;
};

// A centred box of size (w, h) in model pixels at grid cell (gx, gy) of a level.
std::vector<float> Box(int stride, float w, float h, float obj, std::vector<float> scores) {
    // Channels 0 and 1 are the offset inside the cell, 2 and 3 the logarithm of the size in
    // strides, 4 the objectness, and the class scores follow. A width of 16 at stride 8 is stored
    // as log 2.
    std::vector<float> ch = {0.5f, 0.5f, std::log(w / stride), std::log(h / stride), obj};
    ch.insert(ch.end(), scores.begin(), scores.end());
    return ch;
}

std::vector<QUIL_SKEL_DETECTION_T> RunCase(const Case& c, std::vector<std::vector<float>>& outputs) {
    static const auto grids = CreateGridStride(kMw, kMh);
    const uint32_t channels = ChannelsOf(c.kind);
    outputs.assign(3, {});
    // Zeros mean an objectness of 0, so cells that a case does not set yield no box.
    for (int k = 0; k < 3; ++k) outputs[k].assign(channels * grids[k].size(), 0.0f);
    for (const Cell& cell : c.cells) {
        const size_t m = grids[cell.level].size();
        // Row-major cell index: cell (64, 36) of the 128-wide level 0 is 36 x 128 + 64 = 4672.
        const size_t i = static_cast<size_t>(cell.gy) * (kMw / grids[cell.level][0].nStride) + cell.gx;
        // Outputs are planar: each channel fills m consecutive floats, so a cell's values lie m
        // apart.
        for (size_t ch = 0; ch < cell.ch.size(); ++ch) outputs[cell.level][ch * m + i] = cell.ch[ch];
    }
    DecodeInput in{c.kind, {outputs[0].data(), outputs[1].data(), outputs[2].data()}, &grids, c.confidence, kMw, kMh,
                   c.frame_w, c.frame_h};
    return DecodeDetections(in);
}

// A score is objectness times class score, as in 0.9 x 0.8 = 0.72. Two 64-pixel boxes 16 apart
// overlap by 48 / 80 = 0.6, and 48-pixel ones by 32 / 64 = 0.5. A 1280x1024 frame fills 720 of the
// 1024 model columns, leaving (1024 - 720) / 2 = 152 on each side; a box lying wholly in that
// margin comes back with width 0.
TEST(SkelDecode, Cases) {
    // Low enough that objectness decides: 0.2999 x 1 would pass 0.25, so its rejection comes from
    // the objectness threshold.
    const std::vector<float> low = {0.25f, 0.25f, 0.25f, 0.25f};
    const std::vector<float> half = {0.5f, 0.5f, 0.5f, 0.5f};
    // Level 0 cell (64, 36) centres at (516, 292); level 1 cell (32, 18) at (520, 296).
    const std::vector<Case> cases = {
        {"objectness 0.3 passes", DecodeKind::kHvcp, kMw, kMh, low, {{0, 64, 36, Box(8, 16, 32, 0.3f, {1, 0, 0, 0})}},
         {{0, 0.3f, 508, 276, 16, 32}}},
        {"objectness 0.2999 does not", DecodeKind::kHvcp, kMw, kMh, low,
         {{0, 64, 36, Box(8, 16, 32, 0.2999f, {1, 0, 0, 0})}}, {}},
        {"face objectness 0.5 passes", DecodeKind::kFace, kMw, kMh, {0.25f},
         {{0, 64, 36, Box(8, 16, 16, 0.5f, {1})}}, {{0, 0.5f, 508, 284, 16, 16}}},
        {"face objectness 0.4999 does not", DecodeKind::kFace, kMw, kMh, {0.25f},
         {{0, 64, 36, Box(8, 16, 16, 0.4999f, {1})}}, {}},
        {"two classes in one cell, one box after suppression; body 0.5 x 0.9 fails", DecodeKind::kHvcp, kMw, kMh, half,
         {{0, 64, 36, Box(8, 16, 32, 0.9f, {0.5f, 0.8f, 0, 0.6f})}}, {{1, 0.72f, 508, 276, 16, 32}}},
        {"suppression ignores classes (overlap 0.6)", DecodeKind::kHvcp, kMw, kMh, low,
         {{1, 32, 18, Box(16, 64, 64, 0.9f, {0.9f, 0, 0, 0})}, {1, 33, 18, Box(16, 64, 64, 0.9f, {0, 0, 0.8f, 0})}},
         {{0, 0.81f, 488, 264, 64, 64}}},
        {"faces overlapping by exactly 0.5 are both kept", DecodeKind::kFace, kMw, kMh, {0.25f},
         {{1, 32, 18, Box(16, 48, 48, 0.9f, {0.9f})}, {1, 33, 18, Box(16, 48, 48, 0.9f, {0.8f})}},
         {{0, 0.81f, 496, 272, 48, 48}, {0, 0.72f, 512, 272, 48, 48}}},
        {"letterbox 1920x1080 and clamping", DecodeKind::kHvcp, 1920, 1080, low,
         {{1, 32, 18, Box(16, 64, 64, 0.9f, {0.9f, 0, 0, 0})}, {2, 31, 17, Box(32, 128, 128, 0.9f, {0, 0.8f, 0, 0})}},
         {{0, 0.81f, 488 * 1.875f, 264 * 1.875f, 64 * 1.875f, 64 * 1.875f},
          {1, 0.72f, 944 * 1.875f, 496 * 1.875f, 1919 - 944 * 1.875f, 1079 - 496 * 1.875f}}},
        {"letterbox 1280x1024 pads x by 152", DecodeKind::kHvcp, 1280, 1024, low,
         {{1, 32, 18, Box(16, 64, 64, 0.9f, {0.9f, 0, 0, 0})}, {0, 2, 10, Box(8, 16, 16, 0.9f, {0, 0, 0, 0.9f})}},
         {{0, 0.81f, (488 - 152) * 1280.0f / 720, 264 * 1280.0f / 720, 64 * 1280.0f / 720, 64 * 1280.0f / 720},
          {3, 0.81f, 0, 76 * 1280.0f / 720, 0, 16 * 1280.0f / 720}}},
        {"nothing to decode", DecodeKind::kHvcp, kMw, kMh, low, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<float>> outputs;
        const auto got = RunCase(c, outputs);
        // Stops the test on a wrong count, since the loop below indexes the expected boxes by the
        // position of the decoded ones.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].nClassId, c.want[i].cls) << c.name << " #" << i;
            EXPECT_NEAR(got[i].fScore, c.want[i].score, 1e-5) << c.name << " #" << i;
            EXPECT_NEAR(got[i].fX, c.want[i].x, 0.02) << c.name << " #" << i;
            EXPECT_NEAR(got[i].fY, c.want[i].y, 0.02) << c.name << " #" << i;
            EXPECT_NEAR(got[i].fW, c.want[i].w, 0.02) << c.name << " #" << i;
            EXPECT_NEAR(got[i].fH, c.want[i].h, 0.02) << c.name << " #" << i;
            EXPECT_EQ(got[i].vecPoints.size(), c.kind == DecodeKind::kFace ? 5u : 0u) << c.name;
        }
    }
}

TEST(SkelDecode, OverlapMeasure) {
    auto box = [](float x, float y, float w, float h) {
        QUIL_SKEL_DETECTION_T d;
        d.fX = x;
        d.fY = y;
        d.fW = w;
        d.fH = h;
        return d;
    };
    // The boxes share 5 x 10 = 50, and the union is 100 + 100 - 50 = 150.
    EXPECT_FLOAT_EQ(SuppressionOverlap(box(0, 0, 10, 10), box(5, 0, 10, 10)), 50.0f / 150.0f);
    const float exact = SuppressionOverlap(box(0, 0, 29, 1), box(11, 0, 29, 1));  // 18 / 40
    EXPECT_EQ(exact, 0.45f);
    EXPECT_FALSE(exact > 0.45f);  // an overlap equal to the threshold keeps the box
    // A box without area shares nothing with another, so the result is a plain 0.
    EXPECT_EQ(SuppressionOverlap(box(0, 0, 0, 10), box(0, 0, 10, 10)), 0.0f);
}

TEST(SkelDecode, OutputsMustFitTheGrids) {
    const auto grids = CreateGridStride(kMw, kMh);
    ASSERT_EQ(grids.size(), 3u);
    EXPECT_EQ(grids[0].size(), 128u * 72);
    EXPECT_EQ(grids[2].size(), 32u * 18);
    // Level 1 is 64 cells wide, so index 65 is the second cell of the second row, which confirms
    // the row-major order.
    EXPECT_EQ(grids[1][65].nGridX, 1);
    EXPECT_EQ(grids[1][65].nGridY, 1);
    // Nine channels per cell: four for the box, the objectness and four class scores.
    const std::vector<size_t> fit = {9 * grids[0].size(), 9 * grids[1].size(), 9 * grids[2].size()};
    EXPECT_TRUE(OutputsFitGrids(DecodeKind::kHvcp, fit, grids));
    EXPECT_FALSE(OutputsFitGrids(DecodeKind::kFace, fit, grids));  // 16 channels needed
    EXPECT_FALSE(OutputsFitGrids(DecodeKind::kHvcp, {fit[0], fit[1]}, grids));
    // One float short on a single level is enough for a refusal.
    EXPECT_FALSE(OutputsFitGrids(DecodeKind::kHvcp, {fit[0], fit[1], fit[2] - 1}, grids));
}

}  // namespace
}  // namespace quil::skel
