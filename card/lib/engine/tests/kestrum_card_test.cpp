// The NPU backend end to end in a card process of an emulated card: a Kestrum node compiled for
// batches 2 and 1 (the hardware model's echo: out0 = in0 + 5), run over libzv_interpreter and the
// NPU driver, synchronously and in parallel, with every item of the outputs checked.
#include <cstring>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "engine_exec.h"
#include "engine_loader.h"
#include "kestrum_models.hpp"
#include "model_file.hpp"
#include "npu/npu_backend.h"
#include "quil_npu_hw.hpp"
#include "quil_test_npu_blob.hpp"
#include "zv_sys_api.h"

namespace {

namespace mf = quil::test::model_file;
namespace nb = quil::test::npu_blob;
using zv::test::card_suite;

constexpr uint32_t k_item = 64;
// Three items match neither compiled batch, 2 or 1, so a run has to combine them to cover all 192
// bytes.
constexpr uint32_t k_items = 3;

// The tensors are sized for the whole batch: 128 bytes for batch 2 and 64 for batch 1. The 2 and 3
// passed to the echo instruction are the numbers the runtime map gives in0 and out0.
std::string echo_blob(int batch) {
    const uint32_t bytes = k_item * static_cast<uint32_t>(batch);
    nb::model m;
    m.name = "echo_b" + std::to_string(batch);
    m.code->words = std::vector<uint64_t>{quil::hw::npu::echo_instruction(2, 3, bytes), 0, 0, 0};
    m.code->segments = std::vector<nb::segment>{{1, 0, 4, 0, true, 5}};
    m.io = nb::io_spec{};
    m.io->inputs = std::vector<nb::tensor>{{"in0", bytes, {}}};
    m.io->outputs = std::vector<nb::tensor>{{"out0", bytes, {}}};
    m.runtime = nb::runtime_spec{256, 0, std::vector<nb::map_entry>{{"ocm", 1}, {"in0", 2}, {"out0", 3}}};
    std::vector<uint8_t> b = nb::build(m);
    // Built from the byte range, because the blob may contain zero bytes at which a C string would
    // end.
    return std::string(b.begin(), b.end());
}

std::string echo_model() {
    mf::model m;
    m.doc_string = mf::compiler_doc("2.4.1", "0123abcd");
    kestrum_models::add_bytes(m, "npu0_params", std::string(16, '\x01'));
    mf::model_extra e;
    mf::subgraph sg{"npu0", {}};
    // Both batches refer to the same npu0_params tensor. Each entry finds its blob by name, so the
    // name added to the model and the one in sg.dotqevs must be equal.
    for (int b : {2, 1}) {
        std::string name = "npu0_b" + std::to_string(b);
        kestrum_models::add_bytes(m, name, echo_blob(b));
        sg.dotqevs.push_back({name, b, {{"params", 0, "npu0_params"}}});
    }
    kestrum_models::add_node(m, e, "npu0", "in0", {1, k_item}, "out0", {1, k_item});
    e.subgraphs = {sg};
    e.has_npu = true;
    m.extra = e;
    return mf::encode(m);
}

// Brings up the system, the NPU, the engine core and the device in that order, and takes them down
// in reverse. Returns 0 on success and 2 if the last step, ZV_SYS_Deinit, fails.
int run_echo() {
    CARD_CHECK_EQ(ZV_SYS_Init(), 0);
    CARD_CHECK_EQ(ZV_NPU_Init(), 0);
    CARD_CHECK_EQ(core_init(), 0);
    CARD_CHECK_EQ(register_kestrum_device(), 0);
    std::string file = echo_model();
    engine_graph* g = graph_create();
    CARD_CHECK_EQ(loader_load_model(g, file.data(), file.size()), 0);
    CARD_CHECK_EQ(graph_set_name(g, "pid7_card_test"), 0);
    // One slot more than there are nodes keeps the size above zero. The table is in place before
    // kestrum_init runs.
    g->node_private = static_cast<void**>(engine_calloc(g->node_count + 1, sizeof(void*)));
    engine_node* node = graph_node(g, graph_find_node(g, "npu0"));
    CARD_CHECK(node != nullptr);
    uint32_t set = 0x3;
    CARD_CHECK_EQ(kestrum_init(node, npu_set_arg(&set)), 0);
    exec_graph* eg = exec_graph_create(g);
    CARD_CHECK(eg != nullptr);
    exec_tensor* in = exec_tensor_at(eg, exec_find_tensor(eg, "in0"));
    exec_tensor* out = exec_tensor_at(eg, exec_find_tensor(eg, "out0"));
    CARD_CHECK(in && out);
    const uint32_t bytes = k_item * k_items;
    // Input and output belong to the caller, so their memory is set before pre-run and sized for
    // all three items, not for the single item in the model's shape.
    CARD_CHECK_EQ(ZV_SYS_MemAlloc(&in->phys, &in->vir, bytes, 128, reinterpret_cast<const ZV_S8*>("kestrum_in")), 0);
    CARD_CHECK_EQ(ZV_SYS_MemAlloc(&out->phys, &out->vir, bytes, 128, reinterpret_cast<const ZV_S8*>("kestrum_out")), 0);
    // Kept apart from the exec tensors, since the buffers are freed after the exec graph is gone.
    const uint64_t in_phys = in->phys, out_phys = out->phys;
    void *in_vir = in->vir, *out_vir = out->vir;
    CARD_CHECK_EQ(sync_pre_run(default_scheduler(), eg), 0);
    for (uint32_t parallel = 0; parallel < 2; ++parallel) {
        auto* src = static_cast<uint8_t*>(in_vir);
        // Adding the pass number makes the second input differ from the first, so output left from
        // the first pass would not match. Values wrap at 256: i = 20 gives 260, stored as 4.
        for (uint32_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(i * 13 + parallel);
        std::memset(out_vir, 0, bytes);
        // The batch is set on the node as well as on the graph, and both have to be in place
        // before sync_run.
        npu_exec_set_run(eg->nodes[0], k_items, parallel);
        eg->run_batch = k_items;
        CARD_CHECK_EQ(sync_run(default_scheduler(), eg), 0);
        // Drops cached lines, such as the zeros written by memset, so that the comparison reads
        // what the NPU put in memory.
        ZV_SYS_MinvalidateCache(out_phys, out_vir, bytes);
        const auto* dst = static_cast<const uint8_t*>(out_vir);
        // The sum is an int, so it is cut back to a byte before comparing: 253 + 5 is expected as
        // 2.
        for (uint32_t i = 0; i < bytes; ++i) CARD_CHECK_EQ(dst[i], static_cast<uint8_t>(src[i] + 5));
    }
    CARD_CHECK_EQ(sync_post_run(default_scheduler(), eg), 0);
    exec_graph_free(eg);
    // The node belongs to the graph, so its backend state is released before graph_free.
    CARD_CHECK_EQ(kestrum_release(node), 0);
    graph_free(g);
    ZV_SYS_MemFree(in_phys, in_vir);
    ZV_SYS_MemFree(out_phys, out_vir);
    unregister_kestrum_device();
    core_release();
    CARD_CHECK_EQ(ZV_NPU_Deinit(), 0);
    return ZV_SYS_Deinit() == 0 ? 0 : 2;
}

class kestrum_card : public card_suite {
protected:
    // Runs once before the suite's tests, so the platform is already up with its modules.conf when
    // on_card is called.
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
};

TEST_F(kestrum_card, batches_run_on_the_npu_one_after_another_and_in_parallel) {
    EXPECT_EQ(on_card(run_echo), 0);
}

}  // namespace
