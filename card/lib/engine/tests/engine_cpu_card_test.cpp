// The CPU operators through one-node graphs loaded from generated model files, run by the SYNC
// scheduler in a card process on card memory of an emulated card: inputs and outputs are bound by
// physical address only, so every run maps them and keeps the caches coherent.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "cpu/cpu_device.h"
#include "engine_builder.h"
#include "engine_exec.h"
#include "engine_loader.h"
#include "model_file.hpp"
#include "zv_sys_api.h"

namespace {

namespace mf = quil::test::model_file;
using zv::test::card_suite;

// Exit codes of the card process.
enum : int { k_ok = 0, k_setup = 10, k_load = 11, k_exec = 12, k_pre = 13, k_run = 14, k_remap = 15, k_io = 16 };

// Each string must hold exactly the byte size of its graph input times batch, in the order of the
// model's graph inputs. run_graph returns k_io on any other length, so a wrong request never
// reaches the scheduler.
struct run_request {
    std::string file;
    std::vector<std::string> inputs;  // bytes of graph input j
    uint32_t batch = 1;
    // The second run is what makes the k_remap check possible: the first run records the mapped
    // addresses and later runs compare against them. With one run nothing would be compared.
    int runs = 2;
};

// In the card process: load, bind every graph input and output to its own contiguous block by
// physical address, run, and write output j's bytes to "/tmp/engine_out_<j>".
int run_graph(const run_request& rq) {
    if (ZV_SYS_Init() != 0 || core_init() != 0 || register_cpu_device() != 0) return k_setup;
    engine_graph* g = graph_create();
    if (loader_load_model(g, rq.file.data(), rq.file.size()) != 0) return k_load;
    exec_graph* eg = exec_graph_create(g);
    if (!eg) return k_exec;
    struct block {
        exec_tensor* t;
        uint64_t phys;
        void* vir;
        uint32_t size;
    };
    // Holds the inputs first and the outputs after them, so output j is blocks[input_count + j]
    // when the results are read back.
    std::vector<block> blocks;
    for (uint32_t j = 0; j < eg->input_count + eg->output_count; ++j) {
        bool input = j < eg->input_count;
        exec_tensor* t = exec_tensor_at(eg, input ? eg->inputs[j] : eg->outputs[j - eg->input_count]);
        if (!t) return k_io;
        // The tensor size covers one batch, so the block grows with the request. A float tensor of
        // shape [1, 1, 4, 4] takes 64 bytes at batch 1 and 128 at batch 2.
        auto size = static_cast<uint32_t>(tensor_byte_size(t->tensor) * rq.batch);
        block b{t, 0, nullptr, size};
        // A tensor of size 0 still asks for 4 bytes, so it gets an address to bind. b.size stays
        // 0, so nothing is copied into the block or written out from it.
        if (ZV_SYS_MemAlloc(&b.phys, &b.vir, size ? size : 4, 0, reinterpret_cast<const ZV_S8*>("engine_test")) != 0)
            return k_io;
        // The fill makes unwritten output visible: bytes the operator skips come back as 0xa5 and
        // not as the zeros that several tables expect. Inputs are overwritten just below.
        std::memset(b.vir, 0xa5, size);
        if (input) {
            if (j >= rq.inputs.size() || rq.inputs[j].size() != size) return k_io;
            std::memcpy(b.vir, rq.inputs[j].data(), size);
        }
        t->phys = b.phys;  // by physical address only: the operator maps it
        blocks.push_back(b);
    }
    if (sync_pre_run(default_scheduler(), eg) != 0) return k_pre;
    eg->run_batch = rq.batch;
    // Nothing here assigns t->vir, so the recorded value is the one found after the first run. A
    // later run that ends with a different address for the same tensor returns k_remap.
    std::vector<void*> mapped;
    for (int r = 0; r < rq.runs; ++r) {
        if (sync_run(default_scheduler(), eg) != 0) return k_run;
        for (size_t k = 0; k < blocks.size(); ++k) {
            if (r == 0) mapped.push_back(blocks[k].t->vir);
            else if (blocks[k].t->vir != mapped[k]) return k_remap;  // the mapping is kept
        }
    }
    // A failed post-run gives the same exit code as a failed run, so a test that expects k_run
    // does not tell the two apart.
    if (sync_post_run(default_scheduler(), eg) != 0) return k_run;
    for (uint32_t j = 0; j < eg->output_count; ++j) {
        const block& b = blocks[eg->input_count + j];
        // The operator worked through its own mapping of this physical block. Invalidating the
        // cached lines of b.vir makes the write below take its bytes from memory, where stale
        // lines could still show the 0xa5 fill.
        ZV_SYS_MinvalidateCache(b.phys, b.vir, b.size);
        // These files are written after the runs and the post-run have succeeded, so a process
        // that failed earlier leaves none behind.
        std::ofstream out("/tmp/engine_out_" + std::to_string(j), std::ios::binary);
        out.write(static_cast<const char*>(b.vir), b.size);
    }
    for (const block& b : blocks) ZV_SYS_MemFree(b.phys, b.vir);
    exec_graph_free(eg);
    graph_free(g);
    unregister_cpu_device();
    core_release();
    ZV_SYS_Deinit();
    return k_ok;
}

// Copies the bytes because a string's buffer need not be aligned for T. A tail shorter than one
// element is dropped: 10 bytes read as float give 2 values, so comparing whole vectors also checks
// the element count.
template <typename T>
std::vector<T> values_of(const std::string& bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

class engine_cpu_card : public card_suite {
protected:
    // GoogleTest calls this once before the first test of the suite, so the tests share one
    // started platform while each request gets its own card process.
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    // Runs the request on the card; the card process's result, and the outputs' bytes.
    int run(const run_request& rq, std::vector<std::string>* outputs = nullptr, int output_count = 1) {
        // Removes the results of an earlier request first. Without this, a run that fails before
        // writing would hand back the previous case's bytes as its own.
        for (int j = 0; j < output_count; ++j) std::remove(host_path("/tmp/engine_out_" + std::to_string(j)).c_str());
        int rc = on_card([rq] { return run_graph(rq); });
        // The files are read whatever the exit code was, so callers look at the contents only
        // where they expect success. A model with two outputs has to pass output_count 2, or the
        // second is neither removed nor read.
        if (outputs) {
            outputs->clear();
            for (int j = 0; j < output_count; ++j)
                outputs->push_back(read_file(host_path("/tmp/engine_out_" + std::to_string(j))));
        }
        return rc;
    }
};

// ---- BevPoolV2 ----

struct bev_case {
    const char* name;
    float depth_scale, feat_scale, out_scale;
    int64_t zd, zf, zout;
    std::vector<uint8_t> depth;
    std::vector<uint8_t> feats;  // rows of 2 channels
    // Three parallel arrays, one element per point: point i multiplies depth[depth_rank[i]] by
    // feature row feat_rank[i] and adds both channels to cell bev_rank[i]. The zero points are
    // subtracted from the depth and the feature before the product.
    std::vector<int32_t> depth_rank, feat_rank, bev_rank;
    // Sent as an input of its own and not derived from the rank arrays, so a case can claim more
    // points than the arrays hold, as the last row does with 2 points and 1 element.
    int32_t points;
    int64_t cells;
    int expect_rc;
    // Two values per cell, compared only when expect_rc is 0; the failing rows leave it empty.
    std::vector<uint16_t> expect;
};

std::string bev_file(const bev_case& c) {
    mf::model m;
    auto rows = static_cast<int64_t>(c.feats.size() / 2);
    // An empty rank list is declared with one element. The pad helper in the test sends a single
    // zero to match, because run_graph compares byte sizes exactly.
    auto n = static_cast<int64_t>(c.depth_rank.size());
    m.value_infos = {{"depth", mf::UINT8, {1, 1, 1, 1, static_cast<int64_t>(c.depth.size())}},
                     {"feat", mf::UINT8, {1, 1, 1, rows, 2}},
                     {"depth_rank", mf::INT32, {n ? n : 1}},
                     {"feat_rank", mf::INT32, {n ? n : 1}},
                     {"bev_rank", mf::INT32, {n ? n : 1}},
                     {"points", mf::INT32, {1}},
                     {"bev", mf::UINT16, {1, 1, 1, c.cells, 2}}};
    // This order is also the binding order: the test fills rq.inputs in the same sequence, and the
    // node reuses the list for its own inputs.
    m.inputs = {"depth", "feat", "depth_rank", "feat_rank", "bev_rank", "points"};
    m.outputs = {"bev"};
    // Attribute values are positional after the name: integer, float, string, integer list, float
    // list. The scales therefore sit in the sixth place and the zero points in the fifth; a value
    // moved by one place becomes another type.
    m.nodes.push_back({"bev0",
                       "ZvQuantizedBEVPoolV2",
                       m.inputs,
                       {"bev"},
                       {{"input_scales", {}, {}, {}, {}, {c.depth_scale, c.feat_scale}},
                        {"output_scales", {}, {}, {}, {}, {c.out_scale}},
                        {"input_zeropoints", {}, {}, {}, {c.zd, c.zf}},
                        {"output_zeropoints", {}, {}, {}, {c.zout}},
                        {"bev_feat_shape", {}, {}, {}, {1, 1, 1, c.cells, 2}}}});
    return mf::encode(m);
}

TEST_F(engine_cpu_card, bevpoolv2_products_sums_rounding_and_clamps) {
    // In the first row, point 0 has depth 6 - 1 = 5 and features (1, 3), which gives (5, 15). In
    // the second row the three products add up to -97155 and 97920, beyond both ends of uint16. In
    // the failing rows the rank equals the count, for example feature rank 1 with a single row, so
    // the first invalid index is tested.
    const std::vector<bev_case> table = {
        // products (5,15) (0,0) into cell 0 and (0,64770) (508,0) into cell 1, halved: 2.5 -> 3, 7.5 -> 8
        {"accumulates and rounds halves away from zero", 0.5f, 1, 1, 1, 0, 0, {6, 1, 255, 255},
         {1, 3, 9, 9, 0, 255, 2, 0}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 0, 1, 1}, 4, 2, 0, {3, 8, 254, 32385}},
        // three times (0-127)*255 and (255-127)*255 into one cell
        {"negative sums store 0 and large sums 65535", 1, 1, 1, 0, 127, 0, {255}, {0, 255}, {0, 0, 0}, {0, 0, 0},
         {0, 0, 0}, 3, 1, 0, {0, 65535}},
        {"minus 2.5 stores 0", 0.5f, 1, 1, 1, 1, 0, {6}, {0, 0}, {0}, {0}, {0}, 1, 1, 0, {0, 0}},
        {"no points: the output zero point", 1, 1, 1, 0, 0, 7, {1}, {1, 1}, {0}, {0}, {0}, 0, 2, 0, {7, 7, 7, 7}},
        {"a BEV rank beyond the output fails the run", 1, 1, 1, 0, 0, 0, {1}, {1, 1}, {0}, {0}, {2}, 1, 2, k_run, {}},
        {"a feature rank beyond the features fails the run", 1, 1, 1, 0, 0, 0, {1}, {1, 1}, {0}, {1}, {0}, 1, 2, k_run,
         {}},
        {"a point count beyond the rank arrays fails the run", 1, 1, 1, 0, 0, 0, {1}, {1, 1}, {0}, {0}, {0}, 2, 2, k_run,
         {}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        run_request rq;
        rq.file = bev_file(c);
        std::vector<int32_t> points{c.points};
        auto pad = [](std::vector<int32_t> v) { return v.empty() ? std::vector<int32_t>{0} : v; };
        rq.inputs = {mf::bytes_of(c.depth),          mf::bytes_of(c.feats),          mf::bytes_of(pad(c.depth_rank)),
                     mf::bytes_of(pad(c.feat_rank)), mf::bytes_of(pad(c.bev_rank)), mf::bytes_of(points)};
        std::vector<std::string> out;
        // ASSERT_EQ leaves the whole test, so the rows after a wrong exit code do not run; the
        // trace names the row that stopped it.
        ASSERT_EQ(run(rq, &out), c.expect_rc);
        if (c.expect_rc == 0) { EXPECT_EQ(values_of<uint16_t>(out[0]), c.expect); }
    }
}

// ---- Proposal ----

struct proposal_case {
    const char* name;
    // The shapes carry the layout. Scores have 2 values and deltas 4 per anchor, either in the
    // last dimension or in the second, and the last row of the table uses shapes that fit neither.
    std::vector<int64_t> score_dims, delta_dims;
    // Of the two scores of an anchor the second one ranks the box: {0.1, 0.9} gives a row score of
    // 0.9. Channels first, {0, 0, 0.8, 0.9} holds 0.8 and 0.9 for two positions.
    std::vector<float> scores, deltas;
    float nms;
    int64_t base, ratio_scale;
    float ratio;
    // post fixes the number of output rows, whatever the count of boxes that survive; the
    // remaining rows are filler.
    int64_t stride, post;
    int expect_rc;
    // Five numbers per row: 0 for a box or -1 for a filler row, then the box corners. Filler rows
    // have zero corners and a score of 0.
    std::vector<float> rows, row_scores;
};

std::string proposal_file(const proposal_case& c) {
    mf::model m;
    auto count = [](const std::vector<int64_t>& d) {
        int64_t n = 1;
        for (auto x : d) n *= x;
        return n;
    };
    (void)count;
    m.value_infos = {{"scores", mf::FLOAT, c.score_dims}, {"deltas", mf::FLOAT, c.delta_dims},
                     {"im_info", mf::FLOAT, {4}},         {"rois", mf::FLOAT, {c.post, 5}},
                     {"roi_scores", mf::FLOAT, {c.post}}};
    m.inputs = {"scores", "deltas", "im_info"};
    m.outputs = {"rois", "roi_scores"};
    m.nodes.push_back({"prop0",
                       "ZvProposal",
                       m.inputs,
                       m.outputs,
                       {{"base_size", c.base, {}, {}},
                        {"feat_stride", c.stride, {}, {}},
                        {"min_size", 1, {}, {}},
                        {"pre_nms_topn", 0, {}, {}},
                        {"post_nms_topn", c.post, {}, {}},
                        {"nms_thresh", {}, c.nms, {}},
                        {"scale", {}, {}, {}, {c.ratio_scale}},
                        {"ratio", {}, {}, {}, {}, {c.ratio}}}});
    return mf::encode(m);
}

TEST_F(engine_cpu_card, proposal_anchors_decoding_and_nms_at_the_threshold) {
    // Corners count as inclusive: each box covers 17 x 17 = 289, they share one column of 17, and
    // the union is 289 + 289 - 17 = 561. Suppression needs an IoU strictly above the threshold,
    // which the two rows using this value pin from both sides.
    const float touching_iou = 17.0f / 561.0f;  // boxes (0,0,16,16) and (16,0,32,16)
    // The worked anchor spans 184 x 96 with inclusive corners, which is 23 x 12 times the scale 8.
    // Rows come out by falling score, so in the suppression case the second box, with 0.9, stays
    // and removes the first, with 0.8.
    const std::vector<proposal_case> table = {
        // base 16, ratio 0.5, scale 8: anchor (-84, -40, 99, 55), decoded with zero deltas to
        // (-84, -40, 100, 56) and clipped to the 200 x 200 image
        {"worked anchor", {1, 1, 1, 2}, {1, 1, 1, 4}, {0.1f, 0.9f}, {0, 0, 0, 0}, 0.7f, 16, 8, 0.5f, 16, 2, 0,
         {0, 0, 0, 100, 56, -1, 0, 0, 0, 0}, {0.9f, 0}},
        {"IoU equal to the threshold is kept", {1, 1, 2, 2}, {1, 1, 2, 4}, {0, 0.9f, 0, 0.8f}, std::vector<float>(8, 0),
         touching_iou, 16, 1, 1.0f, 16, 3, 0, {0, 0, 0, 16, 16, 0, 16, 0, 32, 16, -1, 0, 0, 0, 0}, {0.9f, 0.8f, 0}},
        {"IoU above the threshold is suppressed", {1, 1, 2, 2}, {1, 1, 2, 4}, {0, 0.8f, 0, 0.9f},
         std::vector<float>(8, 0), touching_iou * 0.99f, 16, 1, 1.0f, 16, 2, 0, {0, 16, 0, 32, 16, -1, 0, 0, 0, 0},
         {0.9f, 0}},
        {"channels first", {1, 2, 1, 2}, {1, 4, 1, 2}, {0, 0, 0.8f, 0.9f}, std::vector<float>(8, 0), 0.7f, 16, 1, 1.0f,
         16, 2, 0, {0, 16, 0, 32, 16, 0, 0, 0, 16, 16}, {0.9f, 0.8f}},
        {"undetermined layout fails the run", {1, 2, 2, 2}, {1, 3, 3, 4}, std::vector<float>(8, 0),
         std::vector<float>(36, 0), 0.7f, 16, 1, 1.0f, 16, 1, k_run, {}, {}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        run_request rq;
        rq.file = proposal_file(c);
        rq.inputs = {mf::bytes_of(c.scores), mf::bytes_of(c.deltas), mf::bytes_of(std::vector<float>{200, 200, 1, 1})};
        std::vector<std::string> out;
        ASSERT_EQ(run(rq, &out, 2), c.expect_rc);
        // A failing row has no expected output, and its exit code was already compared above.
        if (c.expect_rc != 0) continue;
        EXPECT_EQ(values_of<float>(out[0]), c.rows);
        EXPECT_EQ(values_of<float>(out[1]), c.row_scores);
    }
}

// ---- RoiAlign ----

// Feature map [1, 1, 4, 4] with v(y, x) = 4y + x + 1; the regions are an initializer.
std::string roi_file(const std::vector<float>& regions, const char* mode, int64_t ctm, int64_t out_hw, int64_t ratio,
                     int64_t declared_hw = 0) {
    mf::model m;
    auto r = static_cast<int64_t>(regions.size() / 4);
    // The regions are constants of the model, so they do not appear in m.inputs and a request
    // supplies just the feature map and the batch indices. Four numbers make one region.
    m.initializers.push_back({"rois", mf::FLOAT, {r, 4}, std::nullopt, regions, true});
    // declared_hw changes the shape of the output tensor but not the output_height and
    // output_width attributes, which is how a test makes the two disagree. Zero keeps them equal.
    m.value_infos = {{"fm", mf::FLOAT, {1, 1, 4, 4}},
                     {"rois", mf::FLOAT, {r, 4}},
                     {"batch", mf::INT32, {r}},
                     {"pooled", mf::FLOAT, {r, 1, declared_hw ? declared_hw : out_hw, declared_hw ? declared_hw : out_hw}}};
    m.inputs = {"fm", "batch"};
    m.outputs = {"pooled"};
    m.nodes.push_back({"roi0",
                       "ZvRoiAlign",
                       {"fm", "rois", "batch"},
                       {"pooled"},
                       {{"mode", {}, {}, std::string(mode)},
                        {"coordinate_transformation_mode", {}, {}, std::string(ctm ? "output_half_pixel" : "half_pixel")},
                        {"output_height", out_hw, {}, {}},
                        {"output_width", out_hw, {}, {}},
                        {"sampling_ratio", ratio, {}, {}},
                        {"spatial_scale", {}, 1.0f, {}},
                        {"output_dtype", {}, {}, std::string("FP32")}}});
    return mf::encode(m);
}

TEST_F(engine_cpu_card, roi_align_average_max_and_sample_edges) {
    std::vector<float> fm(16);
    for (int i = 0; i < 16; ++i) fm[i] = static_cast<float>(i + 1);
    struct roi_case {
        const char* name;
        std::string file;
        int regions;
        std::vector<float> expect;
    };
    // Each region is 1 x 1 or 2 x 2 with one bin and one sample, so the sample is its centre: 4.0,
    // 11 and -0.5 on both axes. The first reads the last cell, 4 * 3 + 3 + 1 = 16.
    const std::vector<float> edges = {3.5f, 3.5f, 4.5f, 4.5f,  // the sample lands on the far edge y = H, x = W
                                      10, 10, 12, 12,          // every sample outside the map
                                      -1, -1, 0, 0};           // the sample at -0.5 clamps to row and column 0
    // For region (0, 0, 3, 3) the bins are 1.5 wide with samples at 0.375 and 1.125 in the first.
    // Their mean 0.75 gives 4 * 0.75 + 0.75 + 1 = 4.75, and the larger sample gives 4 * 1.125 +
    // 1.125 + 1 = 6.625. With no sample inside the map the average is 0, while the maximum keeps
    // its start value -FLT_MAX.
    const std::vector<roi_case> table = {
        {"average of 2 x 2 samples per bin", roi_file({0, 0, 3, 3}, "avg", 1, 2, 2), 1, {4.75f, 6.25f, 10.75f, 12.25f}},
        {"maximum of 2 x 2 samples per bin", roi_file({0, 0, 3, 3}, "max", 1, 2, 2), 1,
         {6.625f, 8.125f, 12.625f, 14.125f}},
        {"average at the edges", roi_file(edges, "avg", 1, 1, 1), 3, {16, 0, 1}},
        {"maximum at the edges", roi_file(edges, "max", 1, 1, 1), 3, {16, -FLT_MAX, 1}},
        // half_pixel: x1 = y1 = -0.5, width 3; bin 3, samples at 0.25, 1.0, 1.75 (ceil(3) = 3 per axis)
        {"half pixel with an adaptive grid", roi_file({0, 0, 3, 3}, "avg", 0, 1, 0), 1, {6.0f}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        run_request rq;
        rq.file = c.file;
        rq.inputs = {mf::bytes_of(fm), mf::bytes_of(std::vector<int32_t>(c.regions, 0))};
        std::vector<std::string> out;
        ASSERT_EQ(run(rq, &out), 0);
        std::vector<float> got = values_of<float>(out[0]);
        // The length has to match before the loop indexes both vectors.
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expect[i]) << i;
    }
}

TEST_F(engine_cpu_card, roi_align_output_shape_mismatch_fails_the_run) {
    run_request rq;
    // The output block is sized from the declared 2 x 2 shape, 16 bytes, while a 3 x 3 patch needs
    // 36. The exit code k_run also shows that loading and pre-run accept this model.
    rq.file = roi_file({0, 0, 3, 3}, "avg", 1, 3, 2, 2);  // a 3 x 3 patch into a 2 x 2 output
    rq.inputs = {mf::bytes_of(std::vector<float>(16, 1)), mf::bytes_of(std::vector<int32_t>{0})};
    EXPECT_EQ(run(rq), k_run);
}

// ---- SpatialTransform ----

std::string st_file(const std::vector<std::pair<std::string, float>>& thetas, bool theta_input, int64_t out_h = 2) {
    mf::model m;
    // The declared output stays 2 x 3 even when out_h differs, so passing 3 contradicts the tensor
    // shape.
    m.value_infos = {{"x", mf::INT8, {1, 1, 2, 3}}, {"theta", mf::FLOAT, {1, 4}}, {"y", mf::UINT8, {1, 1, 2, 3}}};
    m.inputs = {"x"};
    if (theta_input) m.inputs.push_back("theta");
    m.outputs = {"y"};
    // Input and output scales are equal and both zero points are 0, so requantising leaves values
    // unchanged apart from the clamp to uint8.
    std::vector<mf::attribute> attrs = {{"output_h", out_h, {}, {}},
                                        {"output_w", 3, {}, {}},
                                        {"layout", {}, {}, std::string("NCHW")},
                                        {"input_scales", {}, {}, {}, {}, {0.5f}},
                                        {"output_scales", {}, {}, {}, {}, {0.5f}},
                                        {"input_zeropoints", {}, {}, {}, {0}},
                                        {"output_zeropoints", {}, {}, {}, {0}}};
    // Entries missing from thetas stay open and are taken from the theta input in row order. With
    // theta_1_1 and theta_2_2 given, its four values are theta_1_2, theta_1_3, theta_2_1 and
    // theta_2_3.
    for (const auto& [name, v] : thetas) attrs.push_back({name, {}, v, {}});
    m.nodes.push_back({"st0", "ZvQuantizedSpatialTransformer", m.inputs, {"y"}, attrs});
    return mf::encode(m);
}

TEST_F(engine_cpu_card, spatial_transform_identity_shift_and_theta_input) {
    const std::vector<int8_t> x = {-5, 0, 5, 10, 100, -128};
    const std::vector<std::pair<std::string, float>> identity = {{"theta_1_1", 1}, {"theta_1_2", 0}, {"theta_1_3", 0},
                                                                 {"theta_2_1", 0}, {"theta_2_2", 1}, {"theta_2_3", 0}};
    auto shifted = identity;
    // Coordinates are normalised to a span of 2, so one pixel of a width of 3 is 2/3. The first
    // row (-5, 0, 5) becomes (0, 5, 10), where 10 continues the step from 0 to 5; the second
    // continues 100, -128 below zero and is stored as 0.
    shifted[2].second = 2.0f / 3.0f;  // one pixel to the left; the last column is extrapolated
    struct st_case {
        const char* name;
        std::string file;
        std::vector<std::string> inputs;
        int expect_rc;
        std::vector<uint8_t> expect;
    };
    const std::vector<st_case> table = {
        {"identity requantises, negatives to 0", st_file(identity, false), {mf::bytes_of(x)}, 0, {0, 0, 5, 10, 100, 0}},
        {"translation shifts left", st_file(shifted, false), {mf::bytes_of(x)}, 0, {0, 5, 10, 100, 0, 0}},
        {"open entries from the theta input",
         st_file({{"theta_1_1", 1}, {"theta_2_2", 1}}, true),
         {mf::bytes_of(x), mf::bytes_of(std::vector<float>{0, 2.0f / 3.0f, 0, 0})},
         0,
         {0, 5, 10, 100, 0, 0}},
        {"output size other than the input's fails", st_file(identity, false, 3), {mf::bytes_of(x)}, k_run, {}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        run_request rq;
        rq.file = c.file;
        rq.inputs = c.inputs;
        std::vector<std::string> out;
        ASSERT_EQ(run(rq, &out), c.expect_rc);
        if (c.expect_rc == 0) { EXPECT_EQ(values_of<uint8_t>(out[0]), c.expect); }
    }
}

}  // namespace
