// RoiAlign: bilinear sampling of a fixed-size patch per region of interest (avg or max).
#include <cfloat>
#include <cmath>

#include "cpu/cpu_device.h"
#include "engine_builder.h"

namespace {

// Pools regions of an fp32 feature map into fixed-size patches in a single run callback that keeps
// no state between runs. The run checks types and shapes, scales each region into feature-map
// cells, splits it into output bins and reduces the bilinear samples of each bin to one value.
// Regions carry no image index, so they all read the first image of the map. The inputs go through
// cpu_invalidate before they are read and the output through cpu_flush once it is written.
constexpr const char* k_op = "RoiAlign";
constexpr int64_t k_max_grid = 65536;

// ceil() as a sample count, kept in a range an int holds (NaN counts as 0).
int64_t grid_count(float v) {
    // NaN needs its own exit, because both range tests below are false for it and converting it to
    // an integer is undefined.
    if (std::isnan(v)) return 0;
    double c = std::ceil(static_cast<double>(v));
    // Clamped while still a double, so the cast cannot overflow. Two clamped counts multiply to at
    // most 2^32 in magnitude, which fits int64_t.
    if (c > k_max_grid) return k_max_grid;
    if (c < -k_max_grid) return -k_max_grid;
    return static_cast<int64_t>(c);
}

// Bilinear interpolation of one sample; false when it lies outside [-1, size].
bool sample(const float* plane, int64_t H, int64_t W, float y, float x, float* value) {
    // Points up to one cell outside are accepted and then pulled to the edge: with H = 4, y = -0.7
    // reads row 0, while y = -1.2 is rejected.
    if (std::isnan(y) || std::isnan(x) || y < -1.0f || y > static_cast<float>(H) || x < -1.0f ||
        x > static_cast<float>(W))
        return false;
    // Splits a coordinate into two neighbours, where h weights lo and l weights hi. With size 4, v
    // = 2.25 gives lo 2, hi 3, l 0.25 and h 0.75, while v = 3.4 gives lo = hi = 3 with h 1. Size 1
    // takes the edge branch for any v, so hi stays inside the plane.
    auto axis = [](float v, int64_t size, int64_t* lo, int64_t* hi, float* l, float* h) {
        if (v <= 0) v = 0;
        *lo = static_cast<int64_t>(v);
        // A sample on the far edge (v == size) uses the last row or column with full weight.
        if (*lo >= size - 1) {
            *lo = *hi = size - 1;
            *l = 0;
            *h = 1;
            return;
        }
        *hi = *lo + 1;
        *l = v - static_cast<float>(*lo);
        *h = 1 - *l;
    };
    int64_t y0, y1, x0, x1;
    float ly, hy, lx, hx;
    axis(y, H, &y0, &y1, &ly, &hy);
    axis(x, W, &x0, &x1, &lx, &hx);
    *value = hy * (hx * plane[y0 * W + x0] + lx * plane[y0 * W + x1]) +
             ly * (hx * plane[y1 * W + x0] + lx * plane[y1 * W + x1]);
    return true;
}

int roi_align_run(exec_node* n) {
    auto* p = static_cast<const roi_align_params*>(n->node->params);
    if (!cpu_check(p && n->node->params_size >= sizeof(*p) && n->input_count >= 3 && n->output_count == 1, k_op,
                   "needs 3 inputs, 1 output and parameters"))
        return -1;
    cpu_operand fm, rois, out;
    if (!cpu_operand_get(n, true, 0, &fm, k_op) || !cpu_operand_get(n, true, 1, &rois, k_op) ||
        !cpu_operand_get(n, false, 0, &out, k_op))
        return -1;
    const int64_t C = cpu_dim(fm, 1), H = cpu_dim(fm, 2), W = cpu_dim(fm, 3);
    const int64_t R = cpu_dim(rois, 0);
    const int64_t OH = p->output_height, OW = p->output_width;
    if (!cpu_check(cpu_bits(fm) == 32 && cpu_bits(rois) == 32 && cpu_bits(out) == 32, k_op, "tensors must be fp32") ||
        !cpu_check(fm.t->dim_count == 4 && C > 0 && H > 0 && W > 0, k_op, "feature map must be [N, C, H, W]") ||
        !cpu_check(rois.t->dim_count == 2 && cpu_dim(rois, 1) == 4, k_op, "regions must be [R, 4]") ||
        !cpu_check(OH > 0 && OW > 0, k_op, "output height and width must be positive") ||
        !cpu_check(out.t->dim_count == 4 && cpu_dim(out, 0) == R && cpu_dim(out, 1) == C && cpu_dim(out, 2) == OH &&
                       cpu_dim(out, 3) == OW,
                   k_op, "output must be [R, C, output height, output width]"))
        return -1;
    cpu_invalidate(n, fm);
    cpu_invalidate(n, rois);
    auto* map = static_cast<const float*>(fm.data);
    auto* regions = static_cast<const float*>(rois.data);
    auto* result = static_cast<float*>(out.data);
    const float s = p->spatial_scale;
    for (int64_t r = 0; r < R; ++r) {
        const float* reg = regions + r * 4;
        float x1 = s * reg[0], y1 = s * reg[1], rw, rh;
        // Transformation 1 keeps the corner and forces the size up to at least one cell. The other
        // case moves the corner by half a cell and leaves the size unbounded: scale 0.25 with x
        // from 8 to 40 gives x1 = 2 or 1.5, and rw = 8 in both.
        if (p->coordinate_transformation == 1) {
            rw = std::fmax(s * reg[2] - x1, 1.0f);
            rh = std::fmax(s * reg[3] - y1, 1.0f);
        } else {
            x1 -= 0.5f;
            y1 -= 0.5f;
            rw = s * reg[2] - 0.5f - x1;
            rh = s * reg[3] - 0.5f - y1;
        }
        const float bh = rh / static_cast<float>(OH), bw = rw / static_cast<float>(OW);
        // Without a fixed ratio, a bin gets about one sample per cell it covers: a height of 2.3
        // gives 3. An empty or inverted region gives a count of 0 or less, so the sample loops do
        // not run.
        const int64_t gh = p->sampling_ratio > 0 ? p->sampling_ratio : grid_count(bh);
        const int64_t gw = p->sampling_ratio > 0 ? p->sampling_ratio : grid_count(bw);
        // The floor of 1 keeps the average from dividing by zero when a bin has no samples.
        const int64_t count = gh * gw > 1 ? gh * gw : 1;
        // Any other mode leaves the region's patch unwritten.
        if (p->mode != 0 && p->mode != 1) continue;
        for (int64_t c = 0; c < C; ++c) {
            const float* plane = map + c * H * W;
            for (int64_t i = 0; i < OH; ++i)
                for (int64_t j = 0; j < OW; ++j) {
                    float acc = 0, best = -FLT_MAX;
                    for (int64_t iy = 0; iy < gh; ++iy)
                        for (int64_t ix = 0; ix < gw; ++ix) {
                            // Samples sit at the centres of equal sub-steps: bh = 2 and gh = 2 put
                            // them 0.5 and 1.5 below the top of the bin.
                            float y = y1 + static_cast<float>(i) * bh +
                                      (static_cast<float>(iy) + 0.5f) * bh / static_cast<float>(gh);
                            float x = x1 + static_cast<float>(j) * bw +
                                      (static_cast<float>(ix) + 0.5f) * bw / static_cast<float>(gw);
                            float v;
                            // A rejected sample adds nothing but stays in count, so averages of
                            // bins reaching past the map are drawn towards zero.
                            if (!sample(plane, H, W, y, x, &v)) continue;
                            acc += v;
                            if (v > best) best = v;
                        }
                    result[r * C * OH * OW + c * OH * OW + i * OW + j] =
                        p->mode == 0 ? acc / static_cast<float>(count) : best;
                }
        }
    }
    cpu_flush(n, out);
    return 0;
}

}  // namespace

int register_roi_align_method() {
    return register_cpu_method(cpu_method(ENGINE_OP_ROI_ALIGN, nullptr, roi_align_run, nullptr), "RoiAlign");
}

int unregister_roi_align_method() { return unregister_cpu_method(ENGINE_OP_ROI_ALIGN); }
