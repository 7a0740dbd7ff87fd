// SpatialTransform: each s8 plane warped by a 2 x 3 affine theta, sampled bilinearly on the
// normalised grid of pixel centres and requantised to u8.
#include <cmath>
#include <cstring>

#include "cpu/cpu_device.h"
#include "engine_builder.h"

namespace {

// Warps 8-bit planes by an affine transform, using float scratch buffers prepared ahead of the
// run. The pre-run takes the plane size from the tensors and stores the buffers in n->priv, the
// run needs them there, and the post-run frees them. For each of the N x C planes the run picks
// theta, dequantises, builds the sampling grid, interpolates and requantises. The planes share one
// set of buffers, so they must be handled one after another, and two runs of the same node must
// not overlap.
constexpr const char* k_op = "SpatialTransform";

// Belongs to the node from a successful pre-run until the post-run or the next pre-run. The sizes
// are fixed here, and the run refuses tensors that do not match them.
struct spatial_transform_state {
    uint32_t planes;  // C
    uint32_t height;  // H
    uint32_t width;   // W
    float* plane;     // dequantised input plane
    float* out;       // output plane
    // Interleaved triples: pixel k has its normalised x, y and a constant 1 at 3 * k.
    float* base;      // 3 x H x W
    // Interleaved pairs: the source x and y for output pixel k are at 2 * k.
    float* grid;      // 2 x H x W
    // Row-major: elements 0 to 2 produce the source x, elements 3 to 5 the source y.
    float theta[6];
};

// The null test lets a first pre-run and a repeated post-run pass an empty priv.
void free_state(spatial_transform_state* s) {
    if (!s) return;
    engine_free(s->plane);
    engine_free(s->out);
    engine_free(s->base);
    engine_free(s->grid);
    engine_free(s);
}

// Gives null both for absent parameters and for a block shorter than the struct, so callers need
// to test just one pointer.
const spatial_transform_params* params_of(exec_node* n) {
    auto* p = static_cast<const spatial_transform_params*>(n->node->params);
    return p && n->node->params_size >= sizeof(*p) ? p : nullptr;
}

int st_pre_run(exec_node* n) {
    const spatial_transform_params* p = params_of(n);
    if (!cpu_check(p && n->input_count >= 1 && n->output_count == 1, k_op, "needs an input, 1 output and parameters"))
        return -1;
    const engine_tensor* in = exec_node_input(n, 0)->tensor;
    const engine_tensor* out = exec_node_output(n, 0)->tensor;
    if (!cpu_check(in->dim_count == 4 && out->dim_count == 4, k_op, "input and output must have 4 dimensions"))
        return -1;
    // C comes from the output in both layouts, while H and W come from the input.
    int32_t C = p->layout == 1 ? out->dims[3] : out->dims[1];
    int32_t H = p->layout == 1 ? in->dims[1] : in->dims[2];
    int32_t W = p->layout == 1 ? in->dims[2] : in->dims[3];
    // Signs are tested first, since a negative dimension would turn into a huge number in the
    // unsigned product.
    if (!cpu_check(C > 0 && H > 0 && W > 0, k_op, "planes, height and width must be positive") ||
        !cpu_check(uint64_t(C) * H * W <= (UINT64_C(1) << 30), k_op, "planes too large"))
        return -1;
    // Zeroed memory leaves the buffer pointers null until they are assigned, so free_state can
    // take a half-built state.
    auto* s = static_cast<spatial_transform_state*>(engine_calloc(1, sizeof(spatial_transform_state)));
    if (!s) return -1;
    s->planes = static_cast<uint32_t>(C);
    s->height = static_cast<uint32_t>(H);
    s->width = static_cast<uint32_t>(W);
    const uint64_t hw = uint64_t(H) * W;
    // One plane at a time: the run works plane by plane.
    s->plane = static_cast<float*>(engine_calloc(hw, sizeof(float)));
    s->out = static_cast<float*>(engine_calloc(hw, sizeof(float)));
    s->base = static_cast<float*>(engine_calloc(3 * hw, sizeof(float)));
    s->grid = static_cast<float*>(engine_calloc(2 * hw, sizeof(float)));
    // The node's earlier state is still in place here, so a failed second pre-run leaves it
    // usable.
    if (!s->plane || !s->out || !s->base || !s->grid) {
        free_state(s);
        return -1;
    }
    free_state(static_cast<spatial_transform_state*>(n->priv));  // a second pre-run replaces the first
    n->priv = s;
    return 0;
}

int st_post_run(exec_node* n) {
    free_state(static_cast<spatial_transform_state*>(n->priv));
    // Clearing priv makes a later run stop with "not prepared" instead of using freed buffers.
    n->priv = nullptr;
    return 0;
}

int st_run(exec_node* n) {
    const spatial_transform_params* p = params_of(n);
    auto* s = static_cast<spatial_transform_state*>(n->priv);
    if (!cpu_check(p && s, k_op, "not prepared")) return -1;
    // theta_in starts zeroed because it stays unfilled when the parameters supply all six
    // coefficients, yet its data pointer is read further down.
    cpu_operand in, out, theta_in{};
    if (!cpu_operand_get(n, true, 0, &in, k_op) || !cpu_operand_get(n, false, 0, &out, k_op)) return -1;
    int missing = 0;
    // Counts the coefficients that the parameters leave open; a second input is required just for
    // those.
    for (int k = 0; k < 6; ++k) missing += p->theta_present[k] ? 0 : 1;
    if (missing && (n->input_count < 2 || !cpu_operand_get(n, true, 1, &theta_in, k_op))) return -1;
    const uint64_t H = s->height, W = s->width, C = s->planes, HW = H * W;
    const int64_t N = cpu_dim(in, 0);
    // The indexing below relies on these element counts. N > 0 is tested before N is cast to
    // unsigned.
    if (!cpu_check(cpu_bits(in) == 8 && cpu_bits(out) == 8, k_op, "input must be s8 and output u8") ||
        !cpu_check(p->output_height == static_cast<int64_t>(H) && p->output_width == static_cast<int64_t>(W), k_op,
                   "output height and width must equal the input's") ||
        !cpu_check(N > 0 && in.elements == static_cast<uint64_t>(N) * C * HW && out.elements == in.elements, k_op,
                   "input and output must hold N x C planes of H x W") ||
        !cpu_check(!missing || cpu_bits(theta_in) == 32, k_op, "theta input must be fp32"))
        return -1;
    // The theta input holds one block per image, or one set shared by every image.
    uint64_t per_image = 0;
    if (missing) {
        // Stride between the theta blocks of successive images. With N = 2 and 6 open
        // coefficients, 12 values give a stride of 6, while 6 values keep it at 0, so both images
        // read the same set.
        if (theta_in.elements >= static_cast<uint64_t>(N) * missing) per_image = theta_in.elements / static_cast<uint64_t>(N);
        if (!cpu_check(theta_in.elements >= static_cast<uint64_t>(missing), k_op,
                       "theta input holds fewer values than the attributes leave open"))
            return -1;
    }
    cpu_invalidate(n, in);
    if (missing) cpu_invalidate(n, theta_in);
    auto* src = static_cast<const int8_t*>(in.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    auto* theta_values = static_cast<const float*>(theta_in.data);
    for (uint64_t pl = 0; pl < static_cast<uint64_t>(N) * C; ++pl) {
        // The C planes of one image share its theta.
        const uint64_t image = pl / C;
        uint64_t next = image * per_image;
        // next moves on only for open coefficients, so the input holds them packed: if just 2 and
        // 5 are open, its first value becomes theta[2] and its second theta[5].
        for (int k = 0; k < 6; ++k) s->theta[k] = p->theta_present[k] ? p->theta[k] : theta_values[next++];
        const int8_t* q = src + pl * HW;
        for (uint64_t k = 0; k < HW; ++k)
            s->plane[k] = (static_cast<float>(q[k]) - static_cast<float>(p->input_zero_point)) * p->input_scale;
        for (uint64_t r = 0; r < H; ++r)
            for (uint64_t c = 0; c < W; ++c) {
                uint64_t k = r * W + c;
                // Maps pixel centres into -1..1: with W = 4, column 0 gives -0.75 and column 3
                // gives 0.75.
                s->base[3 * k] = (static_cast<float>(c) + 0.5f) * 2.0f / static_cast<float>(W) - 1.0f;
                s->base[3 * k + 1] = (static_cast<float>(r) + 0.5f) * 2.0f / static_cast<float>(H) - 1.0f;
                s->base[3 * k + 2] = 1.0f;
            }
        const float* t = s->theta;
        for (uint64_t k = 0; k < HW; ++k) {
            const float x = s->base[3 * k], y = s->base[3 * k + 1];
            float sx = 0, sy = 0;
            sx += t[0] * x;
            sx += t[1] * y;
            sx += t[2] * 1.0f;
            sy += t[3] * x;
            sy += t[4] * y;
            sy += t[5] * 1.0f;
            s->grid[2 * k] = sx;
            s->grid[2 * k + 1] = sy;
        }
        // Reads outside the plane give 0, which keeps the x0 + 1 and y0 + 1 neighbours valid for
        // planes one pixel wide or high.
        const auto at = [&](int64_t yy, int64_t xx) -> float {
            if (yy < 0 || xx < 0 || yy >= static_cast<int64_t>(H) || xx >= static_cast<int64_t>(W)) return 0.0f;
            return s->plane[yy * static_cast<int64_t>(W) + xx];
        };
        for (uint64_t k = 0; k < HW; ++k) {
            // Inverse of the centre mapping above: with W = 4, -0.75 returns to column 0 and 0.75
            // to column 3.
            float y = ((s->grid[2 * k + 1] + 1) * static_cast<float>(H) - 1) * 0.5f;
            float x = ((s->grid[2 * k] + 1) * static_cast<float>(W) - 1) * 0.5f;
            // floor() limited to [0, size - 2] in a wide type: no overflow for far or NaN points.
            auto corner = [](float v, int64_t size) -> int64_t {
                double f = std::isnan(v) ? 0.0 : std::floor(static_cast<double>(v));
                if (f > static_cast<double>(size - 2)) f = static_cast<double>(size - 2);
                // The lower limit comes last, so a plane of size 1, whose upper limit is -1, still
                // ends at 0.
                if (f < 0) f = 0;
                return static_cast<int64_t>(f);
            };
            // On the last column the corner steps back by one: x = 3 with W = 4 gives x0 = 2 and
            // wx = 1. The corner is limited but the point is not, so points off the plane get
            // weights outside 0..1 and extend the edge slope.
            int64_t y0 = corner(y, static_cast<int64_t>(H)), x0 = corner(x, static_cast<int64_t>(W));
            float wy = y - static_cast<float>(y0), wx = x - static_cast<float>(x0);
            float v = 0;
            v += at(y0, x0) * (1 - wx) * (1 - wy);
            v += wx * at(y0, x0 + 1) * (1 - wy);
            v += wy * (1 - wx) * at(y0 + 1, x0);
            v += wy * wx * at(y0 + 1, x0 + 1);
            s->out[k] = v;
        }
        uint8_t* o = dst + pl * HW;
        for (uint64_t k = 0; k < HW; ++k) o[k] = engine_quant_u8(p->output_zero_point, s->out[k], p->output_scale);
    }
    cpu_flush(n, out);
    return 0;
}

}  // namespace

// The run depends on the state from st_pre_run, so the three callbacks have to be registered
// together.
int register_spatial_transform_method() {
    return register_cpu_method(cpu_method(ENGINE_OP_SPATIAL_TRANSFORM, st_pre_run, st_run, st_post_run),
                               "SpatialTransform");
}

int unregister_spatial_transform_method() { return unregister_cpu_method(ENGINE_OP_SPATIAL_TRANSFORM); }
