/*
 * Turns the raw output planes of a three-level grid detector into boxes in frame pixels.
 * CreateGridStride lays out the cells, and OutputsFitGrids is the size check to pass before
 * DecodeDetections, which indexes the outputs by cell count alone. Decoding gathers candidates
 * from all levels into one list, sorts it by falling score, keeps a box only if it overlaps no
 * kept box too much, and then undoes the letterbox. Suppression runs in model coordinates, before
 * clamping to the frame can change any box shape.
 */
#include "detection_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quil::skel {
namespace {

constexpr int32_t kStrides[3] = {8, 16, 32};

// Sorts in place, highest score first, by partitioning around a copied pivot value. The range must
// not be empty. Equal scores may change order. Scores must not be NaN, which the threshold test in
// DecodeDetections ensures.
void QuickSortByScore(std::vector<QUIL_SKEL_DETECTION_T>& list, int lo, int hi) {
    const float pivot = list[(lo + hi) / 2].fScore;
    int i = lo, j = hi;
    while (i <= j) {
        while (list[i].fScore > pivot) ++i;
        while (list[j].fScore < pivot) --j;
        if (i <= j) {
            std::swap(list[i], list[j]);
            ++i;
            --j;
        }
    }
    if (lo < j) QuickSortByScore(list, lo, j);
    if (i < hi) QuickSortByScore(list, i, hi);
}

float Clamp(float v, float limit) { return std::max(std::min(v, limit), 0.0f); }

}  // namespace

std::vector<std::vector<SKEL_GRID_T>> CreateGridStride(uint32_t input_width, uint32_t input_height) {
    std::vector<std::vector<SKEL_GRID_T>> grids;
    for (int32_t stride : kStrides) {
        std::vector<SKEL_GRID_T> level;
        // Integer division drops a partial cell at the edge. A 640 x 384 input gives 80 x 48 =
        // 3840 cells at stride 8.
        const int32_t gw = static_cast<int32_t>(input_width) / stride;
        const int32_t gh = static_cast<int32_t>(input_height) / stride;
        for (int32_t y = 0; y < gh; ++y)
            for (int32_t x = 0; x < gw; ++x) level.push_back({x, y, stride});
        grids.push_back(std::move(level));
    }
    return grids;
}

bool OutputsFitGrids(DecodeKind kind, const std::vector<size_t>& output_floats,
                     const std::vector<std::vector<SKEL_GRID_T>>& grids) {
    if (output_floats.size() != 3 || grids.size() != 3) return false;
    for (size_t k = 0; k < 3; ++k)
        if (output_floats[k] < static_cast<size_t>(ChannelsOf(kind)) * grids[k].size()) return false;
    return true;
}

float SuppressionOverlap(const QUIL_SKEL_DETECTION_T& a, const QUIL_SKEL_DETECTION_T& b) {
    float inter = 0.0f;
    if (a.fW > 0 && a.fH > 0 && b.fW > 0 && b.fH > 0) {
        const QUIL_SKEL_DETECTION_T& lx = a.fX < b.fX ? a : b;
        const QUIL_SKEL_DETECTION_T& rx = a.fX < b.fX ? b : a;
        const QUIL_SKEL_DETECTION_T& ly = a.fY < b.fY ? a : b;
        const QUIL_SKEL_DETECTION_T& ry = a.fY < b.fY ? b : a;
        const bool apart = (lx.fX < 0 && lx.fX + lx.fW < rx.fX) || (ly.fY < 0 && ly.fY + ly.fH < ry.fY);
        if (!apart) {
            // The left box's width less the distance between the left edges, capped by the right
            // box's width: x 0, width 10 against x 6, width 8 gives min(10 - 6, 8) = 4. A result
            // of zero or less means no overlap.
            const float iw = std::min(lx.fW - (rx.fX - lx.fX), rx.fW);
            const float ih = std::min(ly.fH - (ry.fY - ly.fY), ry.fH);
            if (iw > 0 && ih > 0) inter = iw * ih;
        }
    }
    // Intersection over union. Two boxes of zero area give 0 / 0, a NaN, which compares false with
    // the limit and so suppresses nothing.
    return inter / (a.fW * a.fH + b.fW * b.fH - inter);
}

std::vector<QUIL_SKEL_DETECTION_T> DecodeDetections(const DecodeInput& in) {
    const bool face = in.kind == DecodeKind::kFace;
    const float obj_min = face ? 0.5f : 0.3f;
    const uint32_t classes = face ? 1 : 4;
    std::vector<QUIL_SKEL_DETECTION_T> cand;
    const size_t levels = std::min(in.outputs.size(), in.grids->size());
    for (size_t k = 0; k < levels; ++k) {
        const float* out = in.outputs[k];
        const std::vector<SKEL_GRID_T>& grid = (*in.grids)[k];
        const size_t m = grid.size();
        // Outputs are planar: all m cells of channel 0 come first, then channel 1, and so on.
        // Channels 0 to 3 are the box, 4 the objectness, and class scores start at 5.
        auto ch = [out, m](uint32_t c, size_t i) { return out[c * m + i]; };
        for (size_t i = 0; i < m; ++i) {
            const float obj = ch(4, i);
            // Written as a negated comparison so that a NaN objectness is skipped too.
            if (!(obj >= obj_min)) continue;
            const float gx = static_cast<float>(grid[i].nGridX);
            const float gy = static_cast<float>(grid[i].nGridY);
            const float s = static_cast<float>(grid[i].nStride);
            for (uint32_t j = 0; j < classes; ++j) {
                const float q = ch(5 + j, i);
                const float t = j < in.confidence.size() ? in.confidence[j] : 1.0f;
                // Both the class score and its product with the objectness must reach the
                // threshold. With t = 0.5, 0.6 and 0.8 fail, since the product is 0.48.
                if (!(q >= t && obj * q >= t)) continue;
                QUIL_SKEL_DETECTION_T d;
                d.fW = s * std::exp(ch(2, i));
                d.fH = s * std::exp(ch(3, i));
                // Moves from centre to left edge: cell 10, offset 0.5 and stride 8 put the centre
                // at 84, and a width of 16 puts the edge at 76.
                d.fX = std::fma(-d.fW, 0.5f, (gx + ch(0, i)) * s);
                d.fY = std::fma(-d.fH, 0.5f, (gy + ch(1, i)) * s);
                d.fScore = obj * q;
                d.nClassId = j;
                // An exponential is never negative, so this only rejects a NaN size.
                if (!(d.fW >= 0 && d.fH >= 0)) continue;
                // Five x, y pairs fill channels 6 to 15, the last of the 16 face channels.
                if (face)
                    for (uint32_t p = 0; p < 5; ++p)
                        d.vecPoints.push_back({(gx + ch(6 + 2 * p, i)) * s, (gy + ch(7 + 2 * p, i)) * s, d.fScore});
                cand.push_back(std::move(d));
            }
        }
    }
    // The sort reads a pivot even from an empty range, and the scaling below divides by the frame
    // size.
    if (cand.empty() || in.frame_width == 0 || in.frame_height == 0) return {};
    QuickSortByScore(cand, 0, static_cast<int>(cand.size()) - 1);

    const float limit = face ? 0.5f : 0.45f;
    std::vector<QUIL_SKEL_DETECTION_T> kept;
    for (QUIL_SKEL_DETECTION_T& c : cand) {
        bool drop = false;
        for (const QUIL_SKEL_DETECTION_T& k : kept)
            if (SuppressionOverlap(c, k) > limit) drop = true;
        if (!drop) kept.push_back(std::move(c));
    }

    // Rebuilds the letterbox. A 1920 x 1080 frame in a 640 x 384 input has scale 1/3, a 640 x 360
    // picture and pad_y 12, so model y 132 maps to (132 - 12) * 3 = 360.
    const double sh = static_cast<double>(in.model_height) / in.frame_height;
    const double sw = static_cast<double>(in.model_width) / in.frame_width;
    const float scale = static_cast<float>(sh < sw ? sh : sw);
    const float fw = static_cast<float>(in.frame_width), fh = static_cast<float>(in.frame_height);
    const int rw = static_cast<int>(fw * scale);
    const int rh = static_cast<int>(fh * scale);
    const int pad_x = (static_cast<int>(in.model_width) - rw) / 2;
    const int pad_y = (static_cast<int>(in.model_height) - rh) / 2;
    // Taken from the truncated picture size, not from 1 / scale, so the picture's far edge lands
    // on the frame's edge.
    const float ratio_x = fw / static_cast<float>(rw);
    const float ratio_y = fh / static_cast<float>(rh);
    const float px = static_cast<float>(pad_x), py = static_cast<float>(pad_y);
    for (QUIL_SKEL_DETECTION_T& d : kept) {
        // Corners are clamped first and the size derived from them, so a box wholly in the padding
        // shrinks to zero size.
        const float x1 = Clamp((d.fX - px) * ratio_x, fw - 1);
        const float y1 = Clamp((d.fY - py) * ratio_y, fh - 1);
        const float x2 = Clamp((d.fX + d.fW - px) * ratio_x, fw - 1);
        const float y2 = Clamp((d.fY + d.fH - py) * ratio_y, fh - 1);
        d.fX = x1;
        d.fY = y1;
        d.fW = x2 - x1;
        d.fH = y2 - y1;
        for (QUIL_SKEL_DET_POINT_T& p : d.vecPoints) {
            p.fX = Clamp((p.fX - px) * ratio_x, fw - 1);
            p.fY = Clamp((p.fY - py) * ratio_y, fh - 1);
        }
    }
    return kept;
}

}  // namespace quil::skel
