// BevPoolV2: quantised bird's-eye-view pooling of depth x feature products into BEV cells.
#include <cstring>

#include "cpu/cpu_device.h"
#include "engine_builder.h"

namespace {

constexpr const char* k_op = "BevPoolV2";

// Checks all shapes and ranks first, then multiplies depth by features for each point, adds the
// products into the cell its bev rank names, and requantises the sums to 16 bits.
int bevpool_run(exec_node* n) {
    if (!cpu_check(n->input_count == BEVPOOLV2_INPUT_NUM && n->output_count == BEVPOOLV2_OUTPUT_NUM, k_op,
                   "needs 6 inputs and 1 output"))
        return -1;
    auto* p = static_cast<const bevpoolv2_params*>(n->node->params);
    if (!cpu_check(p && n->node->params_size >= sizeof(*p), k_op, "parameter record missing")) return -1;
    cpu_operand in[6], out;
    for (uint32_t i = 0; i < 6; ++i)
        if (!cpu_operand_get(n, true, i, &in[i], k_op)) return -1;
    if (!cpu_operand_get(n, false, 0, &out, k_op)) return -1;

    // Shapes and element sizes before any memory is read.
    const int64_t C = cpu_dim(in[1], 4), C_out = cpu_dim(out, 4);
    if (!cpu_check(cpu_bits(in[0]) == 8 && cpu_bits(in[1]) == 8, k_op, "depth and features must be 8-bit") ||
        !cpu_check(cpu_bits(in[2]) == 32 && cpu_bits(in[3]) == 32 && cpu_bits(in[4]) == 32 && cpu_bits(in[5]) == 32,
                   k_op, "ranks and point count must be 32-bit") ||
        !cpu_check(cpu_bits(out) == 16, k_op, "output must be 16-bit") ||
        !cpu_check(C > 0 && C_out > 0, k_op, "features and output need a channel dimension 4") ||
        !cpu_check(C_out <= C, k_op, "output channels exceed the feature channels of a product row") ||
        !cpu_check(in[5].elements >= 1, k_op, "point count tensor is empty"))
        return -1;
    // Drops stale cache lines so the reads below see what is in memory; the point count and ranks
    // are read by the CPU too.
    for (int i = 0; i < 6; ++i) cpu_invalidate(n, in[i]);

    auto* depth = static_cast<const uint8_t*>(in[0].data);
    auto* feat = static_cast<const uint8_t*>(in[1].data);
    auto* depth_rank = static_cast<const int32_t*>(in[2].data);
    auto* feat_rank = static_cast<const int32_t*>(in[3].data);
    auto* bev_rank = static_cast<const int32_t*>(in[4].data);
    int32_t points = 0;
    std::memcpy(&points, in[5].data, sizeof(points));
    const uint64_t M = out.elements;
    // A negative count is treated as zero. The loops over points then do nothing, and every output
    // element becomes the output zero point.
    const uint64_t n_points = points > 0 ? static_cast<uint64_t>(points) : 0;
    // Feature and bev ranks select whole rows of C and C_out values, so they are limited by row
    // counts; a depth rank selects a single element.
    const uint64_t feat_rows = in[1].elements / static_cast<uint64_t>(C), bev_rows = M / static_cast<uint64_t>(C_out);
    if (!cpu_check(n_points <= in[2].elements && n_points <= in[3].elements && n_points <= in[4].elements, k_op,
                   "point count exceeds the rank arrays"))
        return -1;
    // The ranks are data from tensors and are used as indexes without further tests below.
    // Checking them all before allocating also means a failure has nothing to release.
    for (uint64_t i = 0; i < n_points; ++i)
        if (!cpu_check(depth_rank[i] >= 0 && static_cast<uint64_t>(depth_rank[i]) < in[0].elements &&
                           feat_rank[i] >= 0 && static_cast<uint64_t>(feat_rank[i]) < feat_rows && bev_rank[i] >= 0 &&
                           static_cast<uint64_t>(bev_rank[i]) < bev_rows,
                       k_op, "a rank lies outside its array"))
            return -1;

    const int32_t zd = p->input_zero_points[0], zf = p->input_zero_points[1];
    auto* product = n_points ? static_cast<int32_t*>(engine_malloc(sizeof(int32_t) * n_points * C)) : nullptr;
    auto* sum = static_cast<float*>(engine_calloc(M ? M : 1, sizeof(float)));
    // A null product buffer is an error only if there are points, as none is requested for zero
    // points.
    if ((n_points && !product) || !sum) {
        engine_free(product);
        engine_free(sum);
        return -1;
    }
    // Zero points are removed before multiplying: feature 130 with zero point 128 and depth 20
    // with zero point 10 give 2 * 10 = 20.
    for (uint64_t i = 0; i < n_points; ++i)
        for (int64_t c = 0; c < C; ++c)
            product[i * C + c] = (static_cast<int32_t>(feat[static_cast<uint64_t>(feat_rank[i]) * C + c]) - zf) *
                                 (static_cast<int32_t>(depth[depth_rank[i]]) - zd);
    // Several points may share a cell, so this adds; the sums start at zero because the buffer
    // comes from engine_calloc.
    for (uint64_t i = 0; i < n_points; ++i)
        for (int64_t c = 0; c < C_out; ++c)
            sum[static_cast<uint64_t>(bev_rank[i]) * C_out + c] += static_cast<float>(product[i * C_out + c]);
    auto* result = static_cast<uint16_t*>(out.data);
    for (uint64_t k = 0; k < M; ++k) {
        // Returns to the output scale: a sum of 300 with input scales 0.5 and 0.1 and output scale
        // 0.01 gives 1500, and a zero point of 100 makes it 1600. Results outside 0 to 65535
        // saturate instead of wrapping.
        float v = sum[k] * p->input_scales[0] * p->input_scales[1] / p->output_scale;
        int64_t q = engine_round_clamp(v, INT32_MIN, INT32_MAX) + p->output_zero_point;
        result[k] = static_cast<uint16_t>(q < 0 ? 0 : q > 65535 ? 65535 : q);
    }
    engine_free(product);
    engine_free(sum);
    cpu_flush(n, out);
    return 0;
}

}  // namespace

int register_bevpoolv2_method() {
    // The operator keeps no state between runs, so it has neither a pre-run nor a post-run step.
    return register_cpu_method(cpu_method(ENGINE_OP_BEVPOOLV2, nullptr, bevpool_run, nullptr), "BevPoolV2");
}

int unregister_bevpoolv2_method() { return unregister_cpu_method(ENGINE_OP_BEVPOOLV2); }
