// The NPU backend over a recording stand-in of the NPU user library: the run plan (which handle
// runs how often, at which item offset), the "_offset" and stride inputs, parallel runs and their
// failures, and the handles given back on every failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_exec.h"
#include "engine_loader.h"
#include "engine_test_support.hpp"
#include "model_file.hpp"
#include "npu/npu_backend.h"
#include "npu_fake/npu_fake.hpp"
#include "quil_test_npu_blob.hpp"

namespace {

namespace mf = quil::test::model_file;
namespace nb = quil::test::npu_blob;
namespace fake = zv::npu_fake;
using zv::engine_test::log_capture;

constexpr uint32_t k_in_item = 60;   // in0: [1, 3, 4, 5] u8
constexpr uint32_t k_out_item = 10;  // out0: [1, 10] u8

// The order of batches matters: load() passes the same list to the fake, which labels the i-th
// created handle with the i-th value. stride_size is in bytes at four per value, so the default of
// 8 leaves room for two values.
struct model_options {
    std::vector<int> batches = {1};
    bool stride = false;
    std::string stride_expr = "in0.stride1 16";
    uint32_t stride_size = 8;
    bool gzip = false;         // blobs stored as gzip members
    bool second_node = false;  // a node "npu1" (in1 -> out1) sharing npu0's parameters
};

// The blob of one batch size: inputs in0, in0_offset, out0_offset, params (and in0_stride),
// output out0, sized for `batch` items.
std::string blob(int batch, const model_options& o) {
    // The names and order of these entries fix the buffer order of every recorded call, and
    // entry() repeats that order, so change both together. in0 and out0 cover the whole compiled
    // batch: batch 4 gives 240 and 40 bytes, while the offsets and params keep their size.
    nb::model m = nb::simple_model();
    m.name = "npu0_b" + std::to_string(batch);
    nb::io_spec io;
    io.inputs = std::vector<nb::tensor>{{"in0", uint64_t{k_in_item} * batch, {}},
                                        {"in0_offset", 4, {}},
                                        {"out0_offset", 4, {}},
                                        {"params", 64, {}}};
    if (o.stride) io.inputs->push_back({"in0_stride", o.stride_size, {}});
    io.outputs = std::vector<nb::tensor>{{"out0", uint64_t{k_out_item} * batch, {}}};
    m.io = io;
    std::vector<uint8_t> bytes = nb::build(m);
    return std::string(bytes.begin(), bytes.end());
}

// Blobs, parameters and the stride expression are all stored as initializers, and the subgraph
// refers to them by name. A name used in a dotqev must therefore match an initializer pushed here.
std::string model(const model_options& o) {
    mf::model m;
    m.doc_string = mf::compiler_doc("2.4.1", "0123abcd");
    std::string params(64, '\0');
    // Byte i holds the low eight bits of i * 3, so a test can tell the copy apart from zeroed
    // memory: byte 1 is 3 and byte 3 is 9.
    for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<char>(i * 3);
    m.initializers.push_back({"npu0_params", mf::UINT8, {64}, params, {}, true});
    m.value_infos.push_back({"npu0_params", mf::UINT8, {64}});
    // The stored expression ends with a NUL that its size counts, so "in0.stride1 16" takes 15
    // bytes.
    std::string expr = o.stride_expr + std::string(1, '\0');
    m.initializers.push_back({"npu0_stride_expr", mf::UINT8, {static_cast<int64_t>(expr.size())}, expr, {}, true});
    m.value_infos.push_back({"npu0_stride_expr", mf::UINT8, {static_cast<int64_t>(expr.size())}});
    mf::subgraph sg{"npu0", {}};
    for (int b : o.batches) {
        std::string bytes = o.gzip ? mf::gzip_member(blob(b, o)) : blob(b, o);
        std::string name = "npu0_b" + std::to_string(b);
        m.initializers.push_back({name, mf::UINT8, {static_cast<int64_t>(bytes.size())}, bytes, {}, true});
        m.value_infos.push_back({name, mf::UINT8, {static_cast<int64_t>(bytes.size())}});
        std::vector<mf::qev_input> ins = {{"params", 0, "npu0_params"}};
        if (o.stride) ins.push_back({"in0_stride", 2, "npu0_stride_expr", true});
        sg.dotqevs.push_back({name, b, ins});
    }
    m.value_infos.push_back({"in0", mf::UINT8, {1, 3, 4, 5}});
    m.value_infos.push_back({"out0", mf::UINT8, {1, 10}});
    m.inputs = {"in0"};
    m.outputs = {"out0"};
    m.nodes.push_back({"npu0", "qev mode", {"in0"}, {"out0"},
                       {{"qev_name", {}, {}, std::string("npu0")}, {"version", 3, {}, {}}}});
    mf::model_extra e;
    e.tensors = {{"in0", 1, 3, false, 0}, {"out0", 2, 0, false, 1}};
    e.subgraphs = {sg};
    if (o.second_node) {
        mf::subgraph second{"npu1", {}};
        std::string bytes = blob(1, o);
        m.initializers.push_back({"npu1_b1", mf::UINT8, {static_cast<int64_t>(bytes.size())}, bytes, {}, true});
        m.value_infos.push_back({"npu1_b1", mf::UINT8, {static_cast<int64_t>(bytes.size())}});
        // Naming npu0's initializer here, instead of adding one for npu1, is what makes the two
        // nodes share parameters.
        second.dotqevs.push_back({"npu1_b1", 1, {{"params", 0, "npu0_params"}}});
        e.subgraphs.push_back(second);
        m.value_infos.push_back({"in1", mf::UINT8, {1, 3, 4, 5}});
        m.value_infos.push_back({"out1", mf::UINT8, {1, 10}});
        m.inputs.push_back("in1");
        m.outputs.push_back("out1");
        m.nodes.push_back({"npu1", "qev mode", {"in1"}, {"out1"},
                           {{"qev_name", {}, {}, std::string("npu1")}, {"version", 3, {}, {}}}});
    }
    e.has_npu = true;
    e.compress = o.gzip ? 1 : 0;
    m.extra = e;
    return mf::encode(m);
}

// One loaded graph with its Kestrum node made, and one context (exec graph) whose graph input
// and output are bound to memory of 16 items each.
class kestrum : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        ASSERT_EQ(core_init(), 0);
        ASSERT_EQ(register_kestrum_device(), 0);
    }
    void TearDown() override {
        // eg and g are still null when a test stopped before making them, as after a failed load
        // with no bind. The context is freed before the graph it was made from.
        if (eg) {
            sync_post_run(default_scheduler(), eg);
            exec_graph_free(eg);
        }
        if (g) {
            // The nodes belong to the graph, so they are released before graph_free. After an init
            // that failed part way, this loop also gives back the handles made before the failure.
            for (uint32_t i = 0; i < g->node_count; ++i)
                if (g->nodes[i] && g->nodes[i]->op_type == ENGINE_OP_KESTRUM) kestrum_release(g->nodes[i]);
            graph_free(g);
        }
        // Joins the completion threads, so none is still in a callback when the engine is shut
        // down and the fake is cleared.
        fake::drain();
        EXPECT_TRUE(fake::alive().empty()) << "every NPU handle is destroyed";
        unregister_kestrum_device();
        core_release();
        fake::reset();
    }

    // Loads and inits; the init's status.
    int load(const model_options& o) {
        // -100 and -101 mark a failure before the init is reached, so they can't be confused with
        // a status from kestrum_init. Only npu0 is initialised here; a test with a second node
        // inits that one itself.
        std::string file = model(o);
        g = graph_create();
        if (loader_load_model(g, file.data(), file.size()) != 0) return -100;
        g->node_private = static_cast<void**>(engine_calloc(g->node_count + 1, sizeof(void*)));
        node = graph_node(g, graph_find_node(g, "npu0"));
        if (!node) return -101;
        std::vector<uint32_t> batches(o.batches.begin(), o.batches.end());
        // This has to come before kestrum_init, because the fake picks a handle's batch label at
        // the moment of its creation.
        fake::set_creation_batches(batches);
        uint32_t set = 0x3;
        return kestrum_init(node, npu_set_arg(&set));
    }

    // Makes the context and binds in0 and out0 by physical address.
    void bind(uint64_t in_phys = 0) {
        // Needs a successful load() first. A non-zero in_phys replaces only the physical address
        // of in0; its virtual address still points at in_mem, so a test can choose address bits
        // freely.
        eg = exec_graph_create(g);
        ASSERT_NE(eg, nullptr);
        in = exec_tensor_at(eg, exec_find_tensor(eg, "in0"));
        out = exec_tensor_at(eg, exec_find_tensor(eg, "out0"));
        ASSERT_TRUE(in && out);
        in->vir = in_mem.data();
        in->phys = in_phys ? in_phys : reinterpret_cast<uintptr_t>(in_mem.data());
        out->vir = out_mem.data();
        out->phys = reinterpret_cast<uintptr_t>(out_mem.data());
        ASSERT_EQ(sync_pre_run(default_scheduler(), eg), 0);
        xn = eg->nodes[0];
        info = static_cast<itp_info*>(xn->priv);
        ASSERT_NE(info, nullptr);
    }

    int run(uint32_t batch, bool parallel = false) {
        // The batch goes into both the node's info and the context. With 0 the plan follows the
        // first dimension of in0 instead, as the cases of the run plan test show.
        info->run_batch = batch;
        info->parallel = parallel ? 1 : 0;
        eg->run_batch = batch;
        return kestrum_run(xn);
    }

    // Index of the IO entry `name` in a recorded call's buffers (the blob's order).
    static size_t entry(const std::string& name, bool stride = false) {
        // Must match the input and output order in blob(). The stride input sits before out0, so
        // with it out0 moves from index 4 to 5, and a call must pass the same stride choice as its
        // model.
        std::vector<std::string> order = {"in0", "in0_offset", "out0_offset", "params"};
        if (stride) order.push_back("in0_stride");
        order.push_back("out0");
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == name) return i;
        return SIZE_MAX;
    }

    uint64_t in_base() const { return in->phys; }
    uint64_t out_base() const { return out->phys; }

    engine_graph* g = nullptr;
    engine_node* node = nullptr;
    exec_graph* eg = nullptr;
    exec_node* xn = nullptr;
    itp_info* info = nullptr;
    exec_tensor* in = nullptr;
    exec_tensor* out = nullptr;
    // The extra 4096 bytes also cover the largest plan: 20 items take 1200 bytes of input, more
    // than the 960 of 16 items.
    std::vector<uint8_t> in_mem = std::vector<uint8_t>(k_in_item * 16 + 4096);
    std::vector<uint8_t> out_mem = std::vector<uint8_t>(k_out_item * 16 + 4096);
};

// runs and items go together: entry i of each describes the same recorded run. lines are fragments
// that must appear in the log, and both lists are empty when the run is refused.
struct plan_case {
    std::vector<int> batches;
    uint32_t run_batch;
    bool parallel;
    int32_t first_dim;            // -1: leave the input's dimensions as loaded
    std::vector<uint32_t> runs;   // batch size of each recorded run, in order
    std::vector<uint32_t> items;  // item offset of each run
    int rc;
    std::vector<std::string> lines;
};

// The plan takes the largest batch that still fits and then fills the rest: 13 over {8, 4, 1}
// becomes 8, 4 and 1 at items 0, 8 and 12, so the third run reads in0 at base + 720. A remainder
// below the smallest batch is rounded up when one handle can hold the whole request (3 runs on 4,
// 6 on 8), but 9 over {8, 4} is refused with nothing run.
TEST_F(kestrum, run_plan_splits_the_batch_over_the_compiled_handles) {
    const std::string larger = "is larger than model max compiled batch {8}";
    const std::string not_equal = "is not equal to each model compiled batch";
    const std::string unusual = "then reach an agreement with peace & love";
    const std::string no_parallel = "The parallel run option was not allowed when batch size {1}";
    const plan_case cases[] = {
        {{8, 4, 1}, 13, false, -1, {8, 4, 1}, {0, 8, 12}, 0, {}},
        {{8, 4, 1}, 20, false, -1, {8, 8, 4}, {0, 8, 16}, 0, {}},
        {{8, 4}, 3, false, -1, {4}, {0}, 0, {not_equal, unusual}},
        {{8, 4}, 6, false, -1, {8}, {0}, 0, {not_equal, unusual}},
        {{8, 4}, 9, false, -1, {}, {}, -1, {larger, "add batch size 1 to model batch compiling array", unusual}},
        {{8, 4}, 4, true, -1, {4}, {0}, 0, {no_parallel}},
        {{8, 4, 1}, 0, false, 0, {8}, {0}, 0, {}},
        {{8, 4, 1}, 0, false, 5, {4, 1}, {0, 4}, 0, {}},
        {{4}, 0, false, -1, {4}, {0}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("batches " + ::testing::PrintToString(c.batches) + " run batch " + std::to_string(c.run_batch));
        // Each case gets a new engine, graph and fake. Otherwise handles and recorded calls of the
        // previous case would add to the counts of this one.
        TearDown();
        SetUp();
        model_options o;
        o.batches = c.batches;
        ASSERT_EQ(load(o), 0);
        bind();
        // Changes the bound tensor after load, which matters for the cases with run batch 0: a
        // first dimension of 5 gives runs of 4 and 1, and 0 gives one run on the 8 handle.
        if (c.first_dim >= 0) in->tensor->dims[0] = c.first_dim;
        log_capture log;
        EXPECT_EQ(run(c.run_batch, c.parallel), c.rc);
        for (const auto& l : c.lines) EXPECT_TRUE(log.has(l)) << l << "\n" << log.text();
        auto calls = fake::calls();
        // An ASSERT, because the loop below indexes runs and items by the number of calls.
        ASSERT_EQ(calls.size(), c.runs.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            // This holds for the parallel case too: without a handle of batch size 1 the backend
            // logs the refusal and makes an ordinary run.
            EXPECT_FALSE(calls[i].task);
            EXPECT_EQ(calls[i].batch_hint, c.runs[i]) << "run " << i;
            EXPECT_EQ(calls[i].bufs[entry("in0")].phys, in_base() + uint64_t{c.items[i]} * k_in_item) << "run " << i;
            EXPECT_EQ(calls[i].bufs[entry("out0")].phys, out_base() + uint64_t{c.items[i]} * k_out_item) << "run " << i;
            // The size follows the compiled batch and not the request: 3 items on the 4 handle
            // still pass 240 bytes.
            EXPECT_EQ(calls[i].bufs[entry("in0")].size, k_in_item * c.runs[i]);
        }
    }
}

// The offset is the address modulo 32. For 0x1024 that is 4, and the address itself is passed on
// unrounded.
TEST_F(kestrum, offset_inputs_carry_the_low_bits_of_their_io_address) {
    ASSERT_EQ(load({}), 0);
    bind(0x1024);
    ASSERT_EQ(run(1), 0);
    auto calls = fake::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bufs[entry("in0")].phys, 0x1024u);
    EXPECT_EQ(calls[0].bufs[entry("in0_offset")].u32(0), 4u);
    EXPECT_EQ(calls[0].bufs[entry("out0_offset")].u32(0), out_base() & 31);
    // The shared parameters reach the NPU as the node's contiguous copy.
    const auto& params = calls[0].bufs[entry("params")];
    ASSERT_NE(params.phys, 0u);
    ASSERT_GE(params.head.size(), 4u);
    EXPECT_EQ(params.head[1], 3);
    EXPECT_EQ(params.head[3], 9);
}

// Each word of the expression fills one 32-bit slot, either a number or a tensor's stride in
// bytes. in0 is [1, 3, 4, 5] in u8, so its stride1 is 4 * 5 = 20 and its stride3 is 1; out0 is [1,
// 10], so its stride0 is 10. An unknown tensor only logs and yields 0, while a bad dimension or
// too many values fail the run.
TEST_F(kestrum, stride_inputs_take_their_expression_values) {
    struct stride_case {
        std::string expr;
        uint32_t size;
        int rc;
        std::vector<int32_t> values;
        std::string line;
    } cases[] = {
        {"in0.stride1 16", 8, 0, {20, 16}, ""},
        {"out0.stride0 in0.stride3 7", 12, 0, {10, 1, 7}, ""},
        {"in0.stride9 16", 8, -1, {}, "beyond the 8 stride slots"},
        {"1 2 3", 8, -1, {}, "has more values than its 2 slots"},
        {"nothing.stride1 5", 8, 0, {0, 5}, "Cannot get stride {io: nothing, dim: 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        TearDown();
        SetUp();
        model_options o;
        o.stride = true;
        o.stride_expr = c.expr;
        o.stride_size = c.size;
        // Loading succeeds even for the bad expressions; their errors show up at the run.
        ASSERT_EQ(load(o), 0);
        bind();
        log_capture log;
        EXPECT_EQ(run(1), c.rc);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.has(c.line)) << log.text();
        }
        auto calls = fake::calls();
        if (c.rc != 0) {
            // The expression is evaluated before the NPU is called, so a bad one leaves no
            // recorded run.
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        const auto& b = calls[0].bufs[entry("in0_stride", true)];
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(static_cast<int32_t>(b.u32(i)), c.values[i]) << i;
    }
}

// Batch 4 is split into four tasks on the batch 1 handle, since the fake's default affinity has
// two bits set. The fake records a task when it is submitted, so call t is item t whatever order
// the tasks finish in.
TEST_F(kestrum, parallel_run_spreads_tasks_over_the_vnpus) {
    model_options o;
    o.batches = {4, 1};
    ASSERT_EQ(load(o), 0);
    bind();
    ASSERT_EQ(run(4, true), 0);
    fake::drain();
    auto calls = fake::calls();
    ASSERT_EQ(calls.size(), 4u);
    std::vector<uint64_t> slots;
    for (size_t t = 0; t < calls.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(calls[t].task);
        EXPECT_EQ(calls[t].batch_hint, 1u);
        uint64_t phys = in_base() + t * k_in_item;
        EXPECT_EQ(calls[t].bufs[entry("in0")].phys, phys);
        EXPECT_EQ(calls[t].bufs[entry("out0")].phys, out_base() + t * k_out_item);
        const auto& off = calls[t].bufs[entry("in0_offset")];
        // Each task has offsets of its own. An item is 60 bytes, so the low five bits change from
        // one task to the next and a shared value would be wrong.
        EXPECT_EQ(off.u32(0), phys & 31);
        slots.push_back(off.phys);
    }
    // Tasks overlap in time, so each needs its own block of slots; equal addresses would let a
    // later task overwrite the offsets of an earlier one.
    for (size_t t = 1; t < slots.size(); ++t) EXPECT_EQ(slots[t] - slots[t - 1], 5u * ITP_SLOT_SIZE);  // 5 IO entries per task

    // A single vNPU keeps the one task of batch 4.
    fake::settings().affinity = 0x1;
    // The record keeps growing across runs, so the single new task is the fifth call, at index 4.
    ASSERT_EQ(run(4, true), 0);
    fake::drain();
    calls = fake::calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].batch_hint, 4u);
}

TEST_F(kestrum, parallel_failures_wait_for_submitted_tasks_and_fail_the_run) {
    model_options o;
    o.batches = {4, 1};
    ASSERT_EQ(load(o), 0);
    bind();
    // The third submission fails: the two tasks under way are waited for before the run returns.
    fake::settings().fail_submit_at = 2;
    // The delay makes the wait visible: a run that returned at once would find fewer than two
    // callbacks entered. That is why the count is checked before drain().
    fake::settings().complete_delay_ms = 100;
    log_capture log;
    EXPECT_EQ(run(4, true), static_cast<int>(0x80060085u));
    EXPECT_EQ(fake::callbacks_entered(), 2);
    EXPECT_TRUE(log.has("Submit task {handle:")) << log.text();
    fake::drain();

    // A task that fails makes the run fail with its result.
    fake::settings().fail_submit_at = -1;
    fake::settings().complete_delay_ms = 0;
    // The first run used submissions 0 to 2, the refused one included, so this run starts at 3 and
    // index 5 is its third task.
    fake::settings().fail_task_at = 5;  // counted over every submission of this test
    EXPECT_EQ(run(4, true), static_cast<int>(0x8006008au));
    fake::drain();
    EXPECT_TRUE(log.has("Run task {handle:")) << log.text();
}

TEST_F(kestrum, a_handle_created_before_a_failure_is_destroyed) {
    model_options o;
    o.batches = {8, 4, 1};
    // The second blob's IO description is refused after the driver made its handle.
    fake::settings().fail_create_at = 1;
    log_capture log;
    EXPECT_EQ(load(o), static_cast<int>(0x80060088u));
    // Ids start at 0, so 1 is the handle of the failed second creation. It must be destroyed at
    // once, because the node record counts only the first one.
    EXPECT_EQ(fake::destroyed(), std::vector<uint32_t>{1});
    EXPECT_TRUE(log.has("Create NPU {id:")) << log.text();
    // The handle made before it stays in the node record for the release (checked in TearDown).
    npu_node_record* rec = npu_record_of(node);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->handle_count, 1u);
}

TEST_F(kestrum, compressed_blobs_are_inflated_for_their_handles) {
    model_options o;
    o.batches = {4, 1};
    o.gzip = true;
    ASSERT_EQ(load(o), 0);
    bind();
    // 5 splits into 4 and 1, so both handles must have been made from a readable blob.
    ASSERT_EQ(run(5), 0);  // the handles carry the inflated blobs' IO description
    EXPECT_EQ(fake::calls().size(), 2u);
}

TEST_F(kestrum, a_second_node_reuses_the_shared_parameters_it_does_not_own) {
    model_options o;
    o.second_node = true;
    ASSERT_EQ(load(o), 0);
    engine_node* second = graph_node(g, graph_find_node(g, "npu1"));
    ASSERT_NE(second, nullptr);
    uint32_t set = 0x1;
    ASSERT_EQ(kestrum_init(second, npu_set_arg(&set)), 0);
    const npu_node_record* first = npu_record_of(node);
    const npu_node_record* other = npu_record_of(second);
    ASSERT_TRUE(first && other);
    // shared_vir is set only in the record of the node that owns the memory; a borrower has the
    // same physical address and size but a null shared_vir.
    EXPECT_NE(first->shared_vir, nullptr);
    EXPECT_EQ(other->shared_vir, nullptr);
    EXPECT_EQ(other->shared_phys, first->shared_phys);
    EXPECT_EQ(other->shared_size, 64u);
    EXPECT_EQ(other->handle_attr.affinity, 0x1u);
    // Released first, the borrower leaves the memory to its owner (the owner frees it in TearDown).
    EXPECT_EQ(kestrum_release(second), 0);
    // The bytes must still be readable after npu1's release. TearDown releases npu1 a second time,
    // so kestrum_release has to accept a node that was already released.
    const engine_tensor* params = graph_tensor(g, graph_find_tensor(g, "npu0_params"));
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(params->data)[3], 9);
}

// A null name becomes "engine", a name starting with "pid" gets the prefix "npu_e_", and others
// stay as they are.
TEST(kestrum_names, memory_names_stay_within_their_buffer) {
    char out[128];
    kestrum_mem_name(nullptr, out, sizeof(out));
    EXPECT_STREQ(out, "engine");
    kestrum_mem_name("pid42_cam", out, sizeof(out));
    EXPECT_STREQ(out, "npu_e_pid42_cam");
    kestrum_mem_name("resnet", out, sizeof(out));
    EXPECT_STREQ(out, "resnet");
    std::string long_name = "pid" + std::string(300, 'x');
    std::memset(out, 0x7f, sizeof(out));
    char small[16];
    kestrum_mem_name(long_name.c_str(), small, sizeof(small));
    // A long name is cut to fit with its NUL: 16 bytes hold the 6 of the prefix, "pid" and six of
    // the x characters.
    EXPECT_EQ(std::strlen(small), sizeof(small) - 1);
    EXPECT_EQ(std::string(small), "npu_e_pidxxxxxx");
}

}  // namespace
