// Execution graphs and the SYNC scheduler with recording operator methods and devices: memory
// between nodes, batch stepping, constant operands, failing nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_builder.h"
#include "engine_exec.h"
#include "engine_test_support.hpp"

namespace {

using zv::engine_test::graph_holder;
using zv::engine_test::log_capture;

constexpr uint32_t k_cpu_op = 20;  // a recording CPU operator
constexpr uint32_t k_bad_op = 21;  // fails its run

// The operator callbacks write to one global log, so first_input and first_value gain an entry
// together on each rec_run. Index i in both describes the same run, counted over all nodes in
// execution order.
struct record {
    std::vector<std::string> calls;
    std::vector<const void*> first_input;  // address of input 0 at each run
    std::vector<float> first_value;        // its first float at each run
    int allocs = 0;
    int frees = 0;
    std::vector<uint32_t> alloc_sizes;
};
record g_rec;

// A node without a name gives an empty string, because building a std::string from a null pointer
// is undefined.
std::string node_name(exec_node* n) { return n->node->name ? n->node->name : ""; }

int rec_pre(exec_node* n) {
    g_rec.calls.push_back("pre " + node_name(n));
    return 0;
}
// Reads the tensor's address at the moment of the call, so a test sees where the scheduler had
// moved the memory for that item. A missing input 0, or one without memory, is still recorded, as
// nullptr and -1.0f, which keeps the two vectors aligned. The tests here never give the graph
// input x any memory.
int rec_run(exec_node* n) {
    g_rec.calls.push_back("run " + node_name(n));
    exec_tensor* in = exec_node_input(n, 0);
    g_rec.first_input.push_back(in ? in->vir : nullptr);
    g_rec.first_value.push_back(in && in->vir ? *static_cast<const float*>(in->vir) : -1.0f);
    return 0;
}
int rec_post(exec_node* n) {
    g_rec.calls.push_back("post " + node_name(n));
    return 0;
}
// Returns a nonzero code and records nothing. The code comes back as 0x00001234 in the scheduler's
// failure message.
int bad_run(exec_node*) { return 0x1234; }
int nothing_init(engine_node*, void*) { return 0; }
int nothing_release(engine_node*) { return 0; }

// A device whose memory is a heap block with a made-up physical address.
int fake_alloc(void*, exec_graph*, void** vir, uint64_t* phys, uint32_t size) {
    // Counted before the address is made, so the first block gets 0x10100000 and the second
    // 0x10200000. Addresses are therefore nonzero, and blocks up to 1 MiB do not overlap.
    g_rec.allocs++;
    g_rec.alloc_sizes.push_back(size);
    *vir = engine_calloc(1, size);
    *phys = 0x10000000u + static_cast<uint64_t>(g_rec.allocs) * 0x100000u;
    return 0;
}
int fake_free(void*, exec_graph*, void* vir, uint64_t) {
    g_rec.frees++;
    // The virtual address alone identifies the block. It came from engine_calloc, so it has to go
    // back through engine_free.
    engine_free(vir);
    return 0;
}
int fake_cache(void*, exec_graph*, void*, uint64_t, uint32_t) { return 0; }
int nothing() { return 0; }
memory_warp g_npu_warp = {fake_alloc, fake_alloc, fake_cache, fake_cache, fake_free, nothing, nothing};
engine_device g_npu = {"ITP", nullptr, &g_npu_warp};
// A copy gives the CPU device its own table with the same callbacks. Both devices count into
// g_rec, so the totals do not tell which one allocated.
memory_warp g_cpu_warp = g_npu_warp;
engine_device g_cpu = {"CPU", nullptr, &g_cpu_warp};

class sync_scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        // The global outlives a single test, so counts and calls left by the previous one have to
        // be dropped here.
        g_rec = record{};
        ASSERT_EQ(core_init(), 0);
        ASSERT_EQ(register_device(&g_npu), 0);
        ASSERT_EQ(register_device(&g_cpu), 0);
        op_method npu{ENGINE_OP_KESTRUM, 0, &g_npu, nothing_init, rec_pre, rec_run, nullptr, rec_post, nothing_release};
        op_method cpu{k_cpu_op, 0, &g_cpu, nothing_init, rec_pre, rec_run, nullptr, rec_post, nothing_release};
        op_method bad{k_bad_op, 0, &g_cpu, nothing_init, rec_pre, bad_run, nullptr, rec_post, nothing_release};
        ASSERT_EQ(register_op_method(ENGINE_OP_KESTRUM, "Kestrum", &npu), 0);
        ASSERT_EQ(register_op_method(k_cpu_op, "Recorder", &cpu), 0);
        ASSERT_EQ(register_op_method(k_bad_op, "Failing", &bad), 0);
    }
    // Takes down the operator methods before the core, the reverse of SetUp, and expects the core
    // to release with status 0.
    void TearDown() override {
        unregister_op_method(ENGINE_OP_KESTRUM, 0);
        unregister_op_method(k_cpu_op, 0);
        unregister_op_method(k_bad_op, 0);
        EXPECT_EQ(core_release(), 0);
    }

    // A tensor of 16 floats (64 bytes).
    engine_tensor* tensor(const char* name) {
        engine_tensor* t = builder_create_tensor(h.g, name);
        int32_t dims[1] = {16};
        tensor_set_dims(t, dims, 1);
        return t;
    }
    // A chain of nodes of the given types: x -> n0 -> t0 -> n1 -> ... -> y (graph input and output).
    void chain(const std::vector<uint32_t>& types) {
        engine_tensor* x = tensor("x");
        // The graph input is produced by a node of its own, which does not count as an executed
        // node: two types give an exec graph with node_count 2.
        engine_node* in = node_create(h.g, "x", ENGINE_OP_INPUT, 0);
        builder_bind_output(in, x, 0);
        graph_add_input(h.g, x->id);
        engine_tensor* prev = x;
        for (size_t i = 0; i < types.size(); ++i) {
            std::string name = "n" + std::to_string(i);
            // The temporary string behind c_str() lives until the end of this full expression, so
            // the name is valid for the whole call.
            engine_tensor* out = tensor(i + 1 == types.size() ? "y" : ("t" + std::to_string(i)).c_str());
            engine_node* n = node_create(h.g, name.c_str(), types[i], 0);
            builder_bind_input(n, prev, 0);
            builder_bind_output(n, out, 0);
            prev = out;
        }
        graph_add_output(h.g, prev->id);
    }
    // Freed with the fixture object, which happens after the test body and TearDown. Anything the
    // graph points to on a test's stack is gone by then.
    graph_holder h;
};

TEST_F(sync_scheduler, single_npu_node_runs_once_without_scheduler_memory) {
    chain({ENGINE_OP_KESTRUM});
    exec_graph* eg = exec_graph_create(h.g);
    ASSERT_NE(eg, nullptr);
    // The NPU node takes the batch as a whole, so four items still mean one run call.
    eg->run_batch = 4;
    EXPECT_EQ(sync_pre_run(nullptr, eg), 0);
    EXPECT_EQ(sync_run(nullptr, eg), 0);
    EXPECT_EQ(sync_post_run(nullptr, eg), 0);
    EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"pre n0", "run n0", "post n0"}));
    EXPECT_EQ(g_rec.allocs, 0);
    exec_graph_free(eg);
}

TEST_F(sync_scheduler, memory_between_npu_and_cpu_nodes_lives_from_pre_run_to_post_run) {
    chain({ENGINE_OP_KESTRUM, k_cpu_op});
    exec_graph* eg = exec_graph_create(h.g);
    ASSERT_NE(eg, nullptr);
    exec_tensor* t0 = exec_tensor_at(eg, exec_find_tensor(eg, "t0"));
    ASSERT_NE(t0, nullptr);
    // Has to exist before sync_pre_run: its constructor empties the captured text and raises the
    // log level, and the warning checked below is written during pre-run.
    log_capture log;
    ASSERT_EQ(sync_pre_run(nullptr, eg), 0);
    EXPECT_TRUE(log.has("Scheduler pre-run warning: exec tensor {name: t0} was not allocated.\n"));
    EXPECT_FALSE(log.has("{name: y} was not allocated"));  // graph outputs are the caller's
    EXPECT_EQ(g_rec.allocs, 1);
    // One item of t0 is 16 floats of 4 bytes, and without compiled batch entries there is room for
    // one item.
    EXPECT_EQ(g_rec.alloc_sizes[0], 64u);
    EXPECT_NE(t0->phys, 0u);
    // NPU nodes are prepared first.
    EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"pre n0", "pre n1"}));
    eg->run_batch = 1;
    ASSERT_EQ(sync_run(nullptr, eg), 0);
    // n1 runs last, so the last recorded address is that of its input, t0.
    EXPECT_EQ(g_rec.first_input.back(), t0->vir);
    ASSERT_EQ(sync_post_run(nullptr, eg), 0);
    EXPECT_TRUE(log.has("Scheduler post-run warning: exec tensor {name: t0} was allocated, will free now.\n"));
    EXPECT_EQ(g_rec.frees, 1);
    EXPECT_EQ(t0->vir, nullptr);
    EXPECT_EQ(t0->phys, 0u);
    exec_graph_free(eg);
}

TEST_F(sync_scheduler, cpu_nodes_step_through_the_run_batch) {
    chain({ENGINE_OP_KESTRUM, k_cpu_op, k_cpu_op});
    // The NPU node's largest compiled batch sizes the memory between nodes.
    kestrum_batch_entry entries[2] = {{4, 0, 0, nullptr}, {1, 0, 0, nullptr}};
    kestrum_params kp{2, entries, nullptr, nullptr};
    engine_node* npu = graph_node(h.g, graph_find_node(h.g, "n0"));
    // Set before the exec graph is built and pre-run, where the batch entries decide the memory
    // size. The pointer refers to this function's stack.
    npu->params = &kp;
    exec_graph* eg = exec_graph_create(h.g);
    ASSERT_NE(eg, nullptr);
    ASSERT_EQ(sync_pre_run(nullptr, eg), 0);
    EXPECT_EQ(g_rec.alloc_sizes, (std::vector<uint32_t>{256, 256}));  // t0, t1: 4 items of 64 bytes
    exec_tensor* t0 = exec_tensor_at(eg, exec_find_tensor(eg, "t0"));
    // Address and physical address are saved before the run, because stepping changes them on the
    // shared tensor. The checks after the run expect both to be back at the first item.
    auto* base = static_cast<const uint8_t*>(t0->vir);
    uint64_t phys = t0->phys;
    g_rec.first_input.clear();
    eg->run_batch = 3;
    ASSERT_EQ(sync_run(nullptr, eg), 0);
    // n0 (the NPU node) runs once, then n1 three times over t0.
    ASSERT_GE(g_rec.first_input.size(), 4u);
    // Entry 0 belongs to n0, so n1's three runs are entries 1 to 3, one item of 64 bytes apart.
    // The runs of n2 follow and are not checked here.
    EXPECT_EQ(g_rec.first_input[1], base);
    EXPECT_EQ(g_rec.first_input[2], base + 64);
    EXPECT_EQ(g_rec.first_input[3], base + 128);
    EXPECT_EQ(t0->vir, base);
    EXPECT_EQ(t0->phys, phys);
    // A run batch beyond what the memory holds fails instead of stepping past it.
    log_capture log;
    eg->run_batch = 5;
    EXPECT_EQ(sync_run(nullptr, eg), -1);
    EXPECT_TRUE(log.has("Run batch {5} is larger than the 4 items"));
    // A batch of zero is accepted right after the failed run. The calls are cleared first so that
    // the comparison sees this run alone.
    eg->run_batch = 0;
    g_rec.calls.clear();
    EXPECT_EQ(sync_run(nullptr, eg), 0);
    EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"run n0"}));  // CPU nodes do not run at all
    EXPECT_EQ(sync_post_run(nullptr, eg), 0);
    EXPECT_EQ(g_rec.frees, 2);
    // The graph outlives this function but kp does not, so the pointer is cleared before
    // returning.
    npu->params = nullptr;
    exec_graph_free(eg);
}

TEST_F(sync_scheduler, constant_operands_reach_the_operator_and_are_not_stepped) {
    chain({ENGINE_OP_KESTRUM, k_cpu_op});
    kestrum_batch_entry entry{2, 0, 0, nullptr};
    kestrum_params kp{1, &entry, nullptr, nullptr};
    engine_node* npu = graph_node(h.g, graph_find_node(h.g, "n0"));
    npu->params = &kp;
    // n1 reads a constant as its input 0 instead of t0.
    engine_tensor* c = loader_add_const_tensor(h.g);
    tensor_set_name(c, "weights");
    c->dtype = ENGINE_DT_FP32;
    int32_t dims[1] = {16};
    tensor_set_dims(c, dims, 1);
    auto* data = static_cast<float*>(engine_calloc(16, sizeof(float)));
    data[0] = 42.0f;
    c->data = data;
    // The block comes from the engine's heap and is marked as owned by the tensor; the test does
    // not free it.
    c->data_owned = 1;
    engine_node* n1 = graph_node(h.g, graph_find_node(h.g, "n1"));
    // After this, no node reads t0. The expected allocation count of 0 below therefore covers t0
    // as well as the constant.
    n1->inputs[0] = c->id;
    exec_graph* eg = exec_graph_create(h.g);
    ASSERT_NE(eg, nullptr);
    ASSERT_EQ(sync_pre_run(nullptr, eg), 0);
    EXPECT_EQ(g_rec.allocs, 0);  // the constant is not given blank memory
    exec_tensor* ct = exec_tensor_at(eg, exec_find_tensor(eg, "weights"));
    EXPECT_EQ(ct->vir, data);
    eg->run_batch = 2;
    g_rec.first_value.clear();
    g_rec.first_input.clear();
    ASSERT_EQ(sync_run(nullptr, eg), 0);
    ASSERT_EQ(g_rec.first_value.size(), 3u);  // n0 once, n1 for both batch items
    EXPECT_EQ(g_rec.first_value[1], 42.0f);
    EXPECT_EQ(g_rec.first_value[2], 42.0f);
    // The second item sees the same address as the first. A step of 64 bytes would land just past
    // the end of the 16 floats.
    EXPECT_EQ(g_rec.first_input[2], data);
    ASSERT_EQ(sync_post_run(nullptr, eg), 0);
    EXPECT_EQ(g_rec.frees, 0);
    EXPECT_EQ(ct->vir, data);
    npu->params = nullptr;
    exec_graph_free(eg);
}

TEST_F(sync_scheduler, failing_node_is_reported_by_position) {
    chain({k_cpu_op, k_bad_op, k_cpu_op});
    exec_graph* eg = exec_graph_create(h.g);
    ASSERT_NE(eg, nullptr);
    ASSERT_EQ(sync_pre_run(nullptr, eg), 0);
    eg->run_batch = 1;
    log_capture log;
    EXPECT_EQ(sync_run(nullptr, eg), -1);
    // Positions count from one: n1 has index 1 of three nodes, hence 2/3.
    EXPECT_TRUE(log.has("Scheduler run multi subgraph {2/3} failed{0x00001234}.\n")) << log.text();
    EXPECT_EQ(g_rec.calls.back(), "run n0");  // n2 never ran (the failing node records nothing)
    // Post-run is still called after a failed run and is expected to succeed.
    EXPECT_EQ(sync_post_run(nullptr, eg), 0);
    exec_graph_free(eg);
}

TEST_F(sync_scheduler, node_without_method_gives_no_exec_graph) {
    // Type 30 is not registered in SetUp. One such node is enough to refuse the whole graph, even
    // though n0 has a method, and with a null result there is nothing to free.
    chain({k_cpu_op, 30});
    log_capture log;
    EXPECT_EQ(exec_graph_create(h.g), nullptr);
    EXPECT_TRUE(log.has("[ENGINE][Core][Context][Exec]\tCannot find op {name: n1} method {type: 30}.\n"));
}

TEST_F(sync_scheduler, exec_graph_shares_tensors_and_lists_graph_io) {
    chain({k_cpu_op, k_cpu_op});
    // A graph input no operator uses has no exec tensor.
    engine_tensor* unused = tensor("unused");
    engine_node* in = node_create(h.g, "unused", ENGINE_OP_INPUT, 0);
    builder_bind_output(in, unused, 0);
    graph_add_input(h.g, unused->id);
    exec_graph* eg = exec_graph_create(h.g);
    ASSERT_NE(eg, nullptr);
    EXPECT_EQ(eg->node_count, 2u);
    EXPECT_EQ(eg->tensor_count, 3u);  // x, t0 shared by both nodes, y
    EXPECT_EQ(eg->nodes[0]->outputs[0], eg->nodes[1]->inputs[0]);
    ASSERT_EQ(eg->input_count, 2u);
    EXPECT_EQ(exec_tensor_at(eg, eg->inputs[0])->tensor->id, static_cast<uint32_t>(graph_find_tensor(h.g, "x")));
    // The unused input keeps its slot with a marker, so positions still match the graph's input
    // list. Looking the marker up gives nullptr, which callers have to expect.
    EXPECT_EQ(eg->inputs[1], EXEC_NO_TENSOR);
    EXPECT_EQ(exec_tensor_at(eg, eg->inputs[1]), nullptr);
    exec_graph_free(eg);
}

}  // namespace
