// The engine API in the test process over a stand-in NPU library and device: initialisation
// counting, handle creation and its NPU set, IO information and IO groups, contexts and runs, and
// the refusals of malformed models and IO records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine_api_fake.hpp"
#include "engine_api_models.hpp"
#include "engine_test_support.hpp"
#include "zv_engine_api.h"

namespace {

using namespace zv::engine_api_test;
using zv::engine_test::log_capture;

// Runs the engine's C API against one shared fake driver, with model files built in memory. A test
// starts the engine, creates a handle from a file's bytes, makes contexts, runs IO records, and
// then reads the fake's calls, runs and live handles to see what reached the driver. Handles must
// be destroyed before the last Deinit, because the fixture ends by requiring that no driver handle
// is live. The error codes are cast once to the API's signed return type so that the comparisons
// below match in sign.
constexpr ZV_S32 k_not_init = static_cast<ZV_S32>(ZV_ERR_ENGINE_NOT_INIT);
constexpr ZV_S32 k_illegal = static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
constexpr ZV_S32 k_create = static_cast<ZV_S32>(ZV_ERR_ENGINE_CREATE_HANDLE);
constexpr ZV_S32 k_operation = static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
constexpr ZV_S32 k_failure = static_cast<ZV_S32>(ZV_ERR_ENGINE_FAILURE);

class engine_api : public ::testing::Test {
protected:
    // The fake outlives a single test, so it is reset here; exact checks such as runs.size() == 1
    // rely on starting from nothing.
    void SetUp() override { fake().reset(); }
    void TearDown() override {
        // Balances only the starts counted in inited_. A test that calls ZV_ENGINE_Deinit itself
        // after init() must also decrement inited_, and one that calls ZV_ENGINE_Init directly
        // must pair it itself.
        while (inited_ > 0) {
            ZV_ENGINE_Deinit();
            inited_--;
        }
        // Checked after the last Deinit, so a handle leaked by any test fails here even if its
        // body never looks.
        EXPECT_TRUE(fake().live.empty()) << "driver handles left behind";
    }
    // Starts the engine in a mode and tells the fake the same mode first. The ASSERT leaves only
    // this helper, not the calling test, and inited_ grows after it, so a failed start is never
    // paired with a Deinit.
    void init(uint32_t mode = ZV_ENGINE_VIRTUAL_NPU_STD) {
        ZV_ENGINE_NPU_ATTR_T attr{};
        attr.eHardMode = static_cast<ZV_ENGINE_NPU_MODE_T>(mode);
        fake().mode = mode;
        ASSERT_EQ(ZV_ENGINE_Init(&attr), 0);
        inited_++;
    }
    // Returns the raw code so that callers can check refusals as well as successes. The length
    // comes from file.size() because a model file is binary and may hold zero bytes.
    static ZV_S32 create(const std::string& file, ZV_ENGINE_HANDLE* h, ZV_ENGINE_HANDLE_EXTRA_T* extra = nullptr) {
        return ZV_ENGINE_CreateHandleV2(h, file.data(), static_cast<ZV_U32>(file.size()), extra);
    }
    int inited_ = 0;
};

// An IO record of one input and one output in heap memory; the input holds seed + 1, seed + 2, ...
struct one_to_one {
    // The record points into these members: io to ib and ob, and those to the two vectors. They
    // must keep their addresses and sizes while a run uses io.
    std::vector<uint8_t> in, out;
    ZV_ENGINE_IO_BUFFER_T ib{}, ob{};
    ZV_ENGINE_IO_T io{};
    explicit one_to_one(size_t n, uint8_t seed = 0) : in(n), out(n, 0) {
        // Starting at seed + 1 keeps the input different from the zeroed output: 16 bytes with
        // seed 0 are 1 to 16. Comparing out with in therefore proves that a run wrote the output.
        for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(seed + i + 1);
        ib.pVirAddr = in.data();
        ob.pVirAddr = out.data();
        io.pInputs = &ib;
        io.nInputSize = 1;
        io.pOutputs = &ob;
        io.nOutputSize = 1;
    }
    // A copy would keep ib, ob and buffer pointers into the source object, so copying is ruled
    // out.
    one_to_one(const one_to_one&) = delete;
    one_to_one& operator=(const one_to_one&) = delete;
};

// Two NPU nodes, one per IO group: "a" -> "b" (group 0) and "a_1" -> "b_1" (group 1).
model_spec two_group_model() {
    model_spec s;
    s.npu.push_back({"n0", {{"a", mf::UINT8, {1, 16}}}, {{"b", mf::UINT8, {1, 16}}}});
    s.npu.push_back({"n1", {{"a_1", mf::UINT8, {1, 16}}}, {{"b_1", mf::UINT8, {1, 16}}}});
    s.inputs = {"a", "a_1"};
    s.outputs = {"b", "b_1"};
    // The last field of each record is the IO group. Both nodes keep the default plain copy, so a
    // run of either group must return its input unchanged.
    s.extras = {{"a", 1, 6, true, 0}, {"b", 2, 0, false, 0}, {"a_1", 1, 6, true, 1}, {"b_1", 2, 0, false, 1}};
    return s;
}

// Walks the start count through refusal, repeat, conflict and release, then through two failed
// starts. It calls ZV_ENGINE_Init directly because the fixture's helper accepts only success.
TEST_F(engine_api, init_counts_refuses_another_mode_and_modes_out_of_range) {
    log_capture log;
    EXPECT_EQ(ZV_ENGINE_Deinit(), k_operation);
    EXPECT_EQ(ZV_ENGINE_Init(nullptr), k_illegal);
    ZV_ENGINE_NPU_ATTR_T attr{};
    // modes outside the enum are refused before anything starts (set as numbers, as a host sends them)
    for (uint32_t bad : {4u, 7u, 99u, 0xFFFFFFFFu}) {
        // Copying the bytes avoids converting to the enum a number it may not be able to
        // represent. The first value, 4, lies just past the little-big mode, which the driver sees
        // as 3.
        std::memcpy(&attr.eHardMode, &bad, sizeof bad);
        EXPECT_EQ(ZV_ENGINE_Init(&attr), k_illegal) << bad;
        EXPECT_TRUE(log.has("[Engine] NPU mode {" + std::to_string(bad) + "} is out of range.")) << bad;
    }
    EXPECT_TRUE(fake().calls.empty());
    EXPECT_EQ(fake().inits, 0);
    attr.eHardMode = ZV_ENGINE_VIRTUAL_NPU_LITTLE_BIG;
    fake().mode = 0;
    ASSERT_EQ(ZV_ENGINE_Init(&attr), 0);
    EXPECT_EQ(fake().calls.back(), "init 3");
    EXPECT_EQ(ZV_ENGINE_Init(&attr), 0);  // the same mode only counts
    attr.eHardMode = ZV_ENGINE_VIRTUAL_NPU_STD;
    // A different mode is refused while the engine runs and does not add to the count. Two starts
    // have succeeded by now, so the first Deinit is skipped, the second stops the NPU and the
    // third has nothing to release.
    EXPECT_EQ(ZV_ENGINE_Init(&attr), k_operation);
    EXPECT_TRUE(log.has("NPU has already inited to mode{ 3 }"));
    EXPECT_EQ(ZV_ENGINE_Deinit(), 0);
    EXPECT_TRUE(log.has("De-init skipped, someone also init engine."));
    EXPECT_EQ(fake().inits, 1);
    EXPECT_EQ(ZV_ENGINE_Deinit(), 0);
    EXPECT_EQ(fake().inits, 0);
    EXPECT_EQ(ZV_ENGINE_Deinit(), k_operation);

    // A failed NPU start or device registration releases the runtime: the next initialisation
    // starts it again.
    fake().init_status = 0x80060087;
    attr.eHardMode = ZV_ENGINE_VIRTUAL_NPU_STD;
    EXPECT_EQ(ZV_ENGINE_Init(&attr), k_operation);
    fake().init_status = 0;
    // The NPU start works again here, so the second failure can come only from the device
    // registration. Neither failed Init is followed by a Deinit, since neither was counted.
    fake().device_status = -1;
    EXPECT_EQ(ZV_ENGINE_Init(&attr), k_operation);
    fake().device_status = 0;
    // This start goes through the fixture, so TearDown releases it. Creating a handle then shows
    // that the engine is usable after both failures.
    init();
    std::string file = model_file(echo_model());
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(create(file, &h), 0);
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
}

// Each row starts the engine in its own mode, creates one handle and reads back the NPU set it was
// given.
TEST_F(engine_api, handle_npu_set_follows_mode_model_type_and_caller) {
    struct row {
        const char* what;
        uint32_t mode, blob_type;
        bool extra;
        uint32_t asked;
        ZV_S32 rc;
        uint32_t set;
    };
    // Sets are bit masks of virtual NPUs, so 7 is 0b111 and 3 is 0b011. A request outside the
    // range falls back to the default instead of failing: 8 in standard mode gives 7, and 4 in
    // big-little mode gives 3. Only the type 2 row is refused outright.
    const row table[] = {
        {"standard default", 1, 0, false, 0, 0, 7},
        {"standard, caller's set", 1, 0, true, 5, 0, 5},
        {"standard, 0 falls back", 1, 0, true, 0, 0, 7},
        {"standard, 8 falls back", 1, 0, true, 8, 0, 7},
        {"disabled, only 1", 0, 0, true, 3, 0, 1},
        {"big-little type 0 default", 2, 0, false, 0, 0, 3},
        {"big-little type 0, 4 falls back", 2, 0, true, 4, 0, 3},
        {"little-big type 1", 3, 1, true, 2, 0, 1},
        {"big-little type 2 refused", 2, 2, false, 0, k_failure, 0},
        {"big-little type 3, set 0", 2, 3, true, 2, 0, 0},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        init(r.mode);
        // The type comes from the fake's answer about the blob; the file built by echo_model
        // always records type 0.
        fake().blob_type = r.blob_type;
        std::string file = model_file(echo_model());
        ZV_ENGINE_HANDLE_EXTRA_T extra{};
        extra.nNpuSet = r.asked;
        ZV_ENGINE_HANDLE h = nullptr;
        ASSERT_EQ(create(file, &h, r.extra ? &extra : nullptr), r.rc);
        if (r.rc == 0) {
            // Starts at a value no row expects, so the last row's 0 has to be written by the call.
            ZV_ENGINE_NPU_SET_T set = 99;
            EXPECT_EQ(ZV_ENGINE_GetAffinity(h, &set), 0);
            EXPECT_EQ(set, r.set);
            EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
        } else {
            EXPECT_EQ(h, nullptr);
        }
        ASSERT_EQ(ZV_ENGINE_Deinit(), 0);
        // The next row may use another mode, which Init refuses while the engine runs, so the row
        // stops it here and takes back the count that TearDown would otherwise release again.
        inited_--;
    }
}

TEST_F(engine_api, io_info_of_one_group_in_graph_order_with_extras) {
    init();
    model_spec s;
    // The node lists x before y and p before q, while the graph lists them the other way round.
    // The checks below therefore tell graph order from node order.
    s.npu.push_back({"n0",
                     {{"x", mf::FLOAT, {1, 2, 3}}, {"y", mf::INT16, {4}}},
                     {{"p", mf::UINT8, {2, 8}}, {"q", mf::INT32, {1}}, {"h", 10, {4}}},  // 10: float16
                     {8, 4, 1}});
    s.inputs = {"y", "x"};
    s.outputs = {"q", "p", "h"};
    s.extras = {{"x", 2, 3, true, 0}};  // the file's colour code 3 is RGB
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(create(model_file(s), &h), 0);
    ZV_U32 groups = 0;
    EXPECT_EQ(ZV_ENGINE_GetGroupIOInfoCount(h, &groups), 0);
    EXPECT_EQ(groups, 1u);
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    // The model has one group, so 0 is the only valid index.
    EXPECT_EQ(ZV_ENGINE_GetGroupIOInfo(h, 1, &info), k_illegal);
    ASSERT_EQ(ZV_ENGINE_GetIOInfo(h, &info), 0);
    ASSERT_EQ(info->nInputSize, 2u);
    ASSERT_EQ(info->nOutputSize, 3u);
    EXPECT_STREQ(info->pInputs[0].pName, "y");
    EXPECT_EQ(info->pInputs[0].eDataType, ZV_ENGINE_DT_SINT16);
    // Sizes are in bytes: four 16-bit elements make 8, and the 2 by 8 byte tensor p makes 16.
    EXPECT_EQ(info->pInputs[0].nSize, 8u);
    // Only x has an extras record, so y's extra metadata is a null pointer that callers must test
    // for.
    EXPECT_EQ(info->pInputs[0].pExtraMeta, nullptr);
    EXPECT_STREQ(info->pInputs[1].pName, "x");
    EXPECT_EQ(info->pInputs[1].eDataType, ZV_ENGINE_DT_FLOAT32);
    EXPECT_EQ(info->pInputs[1].nShapeSize, 3);
    EXPECT_EQ(std::vector<int>(info->pInputs[1].pShape, info->pInputs[1].pShape + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(info->pInputs[1].eLayout, ZV_ENGINE_TENSOR_LAYOUT_NCHW);
    ASSERT_NE(info->pInputs[1].pExtraMeta, nullptr);
    EXPECT_EQ(info->pInputs[1].pExtraMeta->eColorSpace, ZV_ENGINE_CS_RGB);
    EXPECT_NE(info->pInputs[1].pStride, nullptr);
    EXPECT_STREQ(info->pOutputs[0].pName, "q");
    EXPECT_EQ(info->pOutputs[0].eDataType, ZV_ENGINE_DT_SINT32);
    EXPECT_STREQ(info->pOutputs[1].pName, "p");
    EXPECT_EQ(info->pOutputs[1].nSize, 16u);
    EXPECT_EQ(info->pOutputs[1].eMemoryType, ZV_ENGINE_MT_PHYSICAL);
    EXPECT_EQ(info->pOutputs[2].eDataType, ZV_ENGINE_DT_UNKNOWN);  // float16 has no API type
    EXPECT_EQ(info->pOutputs[2].nSize, 8u);
    // The largest of the compiled batches 8, 4 and 1, whatever their order.
    EXPECT_EQ(info->nMaxBatchSize, 8u);
    EXPECT_EQ(info->bDynamicBatchSize, ZV_FALSE);
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
}

TEST_F(engine_api, io_groups_carry_group_0_names_and_run_their_own_nodes) {
    init();
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(create(model_file(two_group_model()), &h), 0);
    ZV_U32 groups = 0;
    ASSERT_EQ(ZV_ENGINE_GetGroupIOInfoCount(h, &groups), 0);
    ASSERT_EQ(groups, 2u);
    ZV_ENGINE_IO_INFO_T* g1 = nullptr;
    ASSERT_EQ(ZV_ENGINE_GetGroupIOInfo(h, 1, &g1), 0);
    ASSERT_EQ(g1->nInputSize, 1u);
    // Group 1's tensors are a_1 and b_1 in the file, but the caller sees the names of group 0, so
    // one set of names serves both groups.
    EXPECT_STREQ(g1->pInputs[0].pName, "a");
    EXPECT_STREQ(g1->pOutputs[0].pName, "b");
    // The nodes are compiled for batch 1 alone, and the value reported is 0 rather than 1.
    EXPECT_EQ(g1->nMaxBatchSize, 0u);

    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(ZV_ENGINE_CreateContextV2(h, &ctx), 0);
    one_to_one r(16);
    // Two groups make 0 and 1 valid; 2 is the first index refused. The run count of one after the
    // next call shows that this one never reached the driver.
    EXPECT_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 2, &r.io), k_illegal);
    ASSERT_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 1, &r.io), 0);
    ASSERT_EQ(fake().runs.size(), 1u);
    EXPECT_EQ(fake().runs[0].node, "n1");
    EXPECT_EQ(r.out, r.in);
    // A plain run of a grouped model is group 0.
    std::fill(r.out.begin(), r.out.end(), 0);
    ASSERT_EQ(ZV_ENGINE_RunSyncV2(h, ctx, &r.io), 0);
    ASSERT_EQ(fake().runs.size(), 2u);
    EXPECT_EQ(fake().runs[1].node, "n0");
    EXPECT_EQ(r.out, r.in);
    // The context is not released by itself; the tests here only destroy the handle.
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
}

TEST_F(engine_api, malformed_io_groups_are_refused_without_a_handle_left_behind) {
    init();
    struct row {
        const char* what;
        std::vector<mf::tensor_extra> extras;
    };
    // Each row spoils one rule. In the first, two inputs over two groups leave one input per
    // group, but group 0 lists both a and a_1.
    const row table[] = {
        {"a group holds more inputs than its share", {{"a", 0, 0, false, 0}, {"a_1", 0, 0, false, 0}, {"b", 0, 0, false, 1}}},
        {"a record names no tensor", {{"a", 0, 0, false, 0}, {"zz", 0, 0, false, 1}}},
        {"a negative group", {{"a", 0, 0, false, -1}}},
        {"a group without its outputs", {{"a", 0, 0, false, 0}, {"a_1", 0, 0, false, 1}, {"b", 0, 0, false, 0}}},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        // Starts from a valid grouped model, so the replaced extras are the only reason for a
        // refusal.
        model_spec s = two_group_model();
        s.extras = r.extras;
        ZV_ENGINE_HANDLE h = nullptr;
        EXPECT_EQ(create(model_file(s), &h), k_create);
        EXPECT_EQ(h, nullptr);
        // Whatever was opened before the refusal must be closed again. Checking inside the loop
        // ties a leak to its row.
        EXPECT_TRUE(fake().live.empty());
    }
}

TEST_F(engine_api, runs_check_the_io_record_and_pass_batch_settings) {
    init();
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(create(model_file(echo_model({8, 4, 1})), &h), 0);
    // 512 bytes hold the 64-byte tensor at the largest compiled batch, 8, which the run with
    // nBatchSize 0 uses.
    std::vector<uint8_t> in(64 * 8, 7), out(64 * 8, 0);
    ZV_ENGINE_IO_BUFFER_T bufs[3] = {};
    bufs[0].pVirAddr = in.data();
    bufs[1].pVirAddr = out.data();
    ZV_ENGINE_IO_T io{};
    io.pInputs = &bufs[0];
    // One more than the model's single input. bufs has three entries, so the overstated count
    // still stays inside the array.
    io.nInputSize = 2;
    io.pOutputs = &bufs[1];
    io.nOutputSize = 1;
    log_capture log;
    EXPECT_EQ(ZV_ENGINE_RunSync(h, &io), k_illegal);
    EXPECT_TRUE(log.has("IO structs input count do not match { pIO: 2 vs. Ctx: 1 }"));
    EXPECT_TRUE(fake().runs.empty());
    io.nInputSize = 1;
    io.nOutputSize = 0;
    EXPECT_EQ(ZV_ENGINE_RunSync(h, &io), k_illegal);
    io.nOutputSize = 1;
    // nBatchSize 0: the node gets 0, the exec graph the largest compiled batch.
    ASSERT_EQ(ZV_ENGINE_RunSync(h, &io), 0);
    // 3 is not one of the compiled batches 8, 4 and 1; it is passed on as given to both the node
    // and the graph.
    io.nBatchSize = 3;
    io.nParallelRun = 1;
    ASSERT_EQ(ZV_ENGINE_RunSync(h, &io), 0);
    ASSERT_EQ(fake().runs.size(), 2u);
    EXPECT_EQ(fake().runs[0].node_batch, 0u);
    EXPECT_EQ(fake().runs[0].graph_batch, 8u);
    EXPECT_EQ(fake().runs[1].node_batch, 3u);
    EXPECT_EQ(fake().runs[1].graph_batch, 3u);
    EXPECT_EQ(fake().runs[1].parallel, 1u);
    // RunSync made context 0 once; CreateContext adds none then.
    EXPECT_EQ(ZV_ENGINE_CreateContext(h), 0);
    // Without IO groups, group 0 is the whole model.
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(ZV_ENGINE_CreateContextV2(h, &ctx), 0);
    EXPECT_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 1, &io), k_illegal);
    ASSERT_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 0, &io), 0);
    // Two earlier runs and group 0 make three; the refused group 1 added none.
    EXPECT_EQ(fake().runs.size(), 3u);
    EXPECT_EQ(ZV_ENGINE_CreateContextV2(h, nullptr), k_illegal);
    // Driver runs fail from here on. The calls after the next one return other codes, so their
    // arguments are judged before any run: a null handle or context counts as not initialised, a
    // null record as an illegal parameter.
    fake().fail_runs = true;
    EXPECT_EQ(ZV_ENGINE_RunSync(h, &io), static_cast<ZV_S32>(ZV_ERR_ENGINE_RUN));
    EXPECT_EQ(ZV_ENGINE_RunSync(nullptr, &io), k_not_init);
    EXPECT_EQ(ZV_ENGINE_RunSync(h, nullptr), k_illegal);
    EXPECT_EQ(ZV_ENGINE_RunSyncV2(h, nullptr, &io), k_not_init);
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
}

TEST_F(engine_api, strides_beyond_the_slots_and_overlong_group_names_are_refused) {
    init();
    model_spec s = two_group_model();
    std::string longname(300, 'n');
    // Tensors are tied together by name, so the long name has to replace the old one in the nodes,
    // the graph inputs and the extras alike. The handle is still created; the length matters only
    // when a group runs.
    s.npu[0].inputs[0].name = longname;
    s.npu[1].inputs[0].name = longname + "_1";
    s.inputs = {longname, longname + "_1"};
    s.extras[0].name = longname;
    s.extras[2].name = longname + "_1";
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(create(model_file(s), &h), 0);
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(ZV_ENGINE_CreateContextV2(h, &ctx), 0);
    one_to_one r(16);
    // Nine strides are one more than a run accepts; with the same array, a count of 8 passes.
    int32_t strides[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    r.ib.pStride = strides;
    r.ib.nStrideSize = 9;
    log_capture log;
    EXPECT_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 0, &r.io), k_illegal);
    r.ib.nStrideSize = 8;
    EXPECT_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 0, &r.io), 0);
    // The stride count is still the accepted 8 and group 0 has just run with the 300-character
    // name, so this refusal is due to group 1's longer name.
    EXPECT_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 1, &r.io), k_illegal);
    EXPECT_TRUE(log.has("is too long"));
    EXPECT_EQ(fake().runs.size(), 1u);
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
}

// Two threads run their own contexts on one handle while the main thread keeps adding contexts to
// it. Failures are counted atomically and checked after the threads have joined.
TEST_F(engine_api, contexts_added_while_other_contexts_run) {
    init();
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(create(model_file(echo_model()), &h), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    auto runner = [&](uint8_t seed) {
        ZV_ENGINE_CONTEXT_T ctx = nullptr;
        if (ZV_ENGINE_CreateContextV2(h, &ctx) != 0) {
            failures++;
            return;
        }
        // Each thread has its own buffers and seed. With seeds 1 and 2 every byte differs between
        // the threads, so output that crossed from one context to the other would be noticed.
        one_to_one r(64, seed);
        for (int i = 0; i < 200 && !stop; ++i) {
            // Clears the last result, which would otherwise pass for the output of a run that
            // wrote nothing.
            std::fill(r.out.begin(), r.out.end(), 0);
            if (ZV_ENGINE_RunSyncV2(h, ctx, &r.io) != 0 || r.out != r.in) failures++;
        }
    };
    std::thread a(runner, 1), b(runner, 2);
    for (int i = 0; i < 50; ++i) {
        ZV_ENGINE_CONTEXT_T ctx = nullptr;
        if (ZV_ENGINE_CreateContextV2(h, &ctx) != 0) failures++;
    }
    stop = true;
    // Both threads use h by reference and must have ended before the handle is destroyed.
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
}

TEST_F(engine_api, set_affinity_ranges_by_mode_and_model_type) {
    struct row {
        const char* what;
        uint32_t mode, handle_type, set;
        ZV_S32 rc;
        const char* text;
    };
    // The upper limit depends on the mode: 4 is refused in big-little mode but passed on in
    // little-big mode. A type 1 model accepts only 1, even in standard mode. Rows with a null text
    // expect success.
    const row table[] = {
        {"standard 7", 1, 0, 7, 0, nullptr},
        {"standard 8", 1, 0, 8, k_illegal, "only affinity {0b001 ~ 0b111} was allowed"},
        {"big-little 4", 2, 0, 4, k_illegal, "only affinity {0b001 ~ 0b011} was allowed"},
        {"little-big 4 reaches the NPU library", 3, 0, 4, 0, nullptr},
        {"disabled 0", 0, 0, 0, k_illegal, "only affinity {0b001} was allowed"},
        {"disabled 1", 0, 0, 1, 0, nullptr},
        {"type 1 model, 3", 1, 1, 3, k_illegal, "When type of model was {1}, only affinity {0b001} was allowed"},
        {"type 1 model, 1", 1, 1, 1, 0, nullptr},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        init(r.mode);
        ZV_ENGINE_HANDLE h = nullptr;
        ASSERT_EQ(create(model_file(echo_model({4, 1})), &h), 0);
        // Types are set after creation, so every row creates its handle in the same way and only
        // SetAffinity meets the row's type. The first loop clears entries left by handles of
        // earlier rows.
        for (auto& [id, type] : fake().handle_type) type = 0;
        for (uint32_t id : fake().live) fake().handle_type[id] = r.handle_type;
        // Drops the calls made by Init and creation. What remains belongs to SetAffinity: two for
        // the compiled batches 4 and 1, or none after a refusal.
        fake().calls.clear();
        log_capture log;
        EXPECT_EQ(ZV_ENGINE_SetAffinity(h, r.set), r.rc);
        if (r.text) {
            EXPECT_TRUE(log.has(r.text)) << log.text();
        }
        // Every batch handle of the node takes the set.
        EXPECT_EQ(fake().calls.size(), r.rc == 0 ? 2u : 0u);
        EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
        ASSERT_EQ(ZV_ENGINE_Deinit(), 0);
        inited_--;
    }
}

// Needs no started engine: the query works on a file in memory. The file records type 2 and the
// fake answers 1 for the blob, so the result shows which source was used.
TEST_F(engine_api, model_type_of_a_buffer_from_its_blob_or_its_compression_record) {
    model_spec s = echo_model();
    s.npu[0].model_type = 2;
    fake().blob_type = 1;
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE_BUTT;
    std::string plain = model_file(s);
    ASSERT_EQ(ZV_ENGINE_GetModelType(plain.data(), static_cast<ZV_U32>(plain.size()), &type), 0);
    EXPECT_EQ(type, ZV_ENGINE_MODEL_TYPE1);  // asked of the blob
    // Only the recorded compression mode changes; the blob bytes stay as they were.
    s.compress = 1;
    std::string packed = model_file(s);
    ASSERT_EQ(ZV_ENGINE_GetModelType(packed.data(), static_cast<ZV_U32>(packed.size()), &type), 0);
    EXPECT_EQ(type, ZV_ENGINE_MODEL_TYPE2);  // the model extra's record
    EXPECT_EQ(ZV_ENGINE_GetModelType(packed.data(), 0, &type), k_illegal);
    // The length byte 0x7f announces 127 bytes and three follow. The literal is split because a, b
    // and c are hex digits and would otherwise be read as part of the escape.
    std::string truncated("\x0a\x7f" "abc", 5);  // a field longer than the buffer
    EXPECT_EQ(ZV_ENGINE_GetModelType(truncated.data(), 5, &type), k_failure);
    model_spec cpu_only;
    cpu_only.values = {{"x", mf::UINT8, {4}}};
    std::string no_npu = model_file(cpu_only);
    // A well-formed file without an NPU node gives a different code from one that cannot be
    // parsed.
    EXPECT_EQ(ZV_ENGINE_GetModelType(no_npu.data(), static_cast<ZV_U32>(no_npu.size()), &type), k_operation);
}

TEST_F(engine_api, queries_of_a_handle) {
    init();
    model_spec s = echo_model();
    s.version.clear();
    // The value is stored as base64 and comes back decoded, as the three bytes of rgb.
    s.metadata = {{"colours", mf::base64("rgb")}};
    ZV_ENGINE_HANDLE h = nullptr;
    ASSERT_EQ(create(model_file(s), &h), 0);
    // Without a compiler version: an empty text.
    const char* version = ZV_ENGINE_GetModelToolsVersion(h);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "");
    // A null handle gives a null pointer, unlike the empty text of a model without a version.
    EXPECT_EQ(ZV_ENGINE_GetModelToolsVersion(nullptr), nullptr);

    void* data = nullptr;
    ZV_S32 size = 0;
    log_capture log;
    EXPECT_EQ(ZV_ENGINE_GetExtraData(h, "nothing", &data, &size), static_cast<ZV_S32>(ZV_ERR_ENGINE_RUN));
    EXPECT_TRUE(log.has("[Engine] The meta data {name: nothing} was not found.\n"));
    EXPECT_EQ(ZV_ENGINE_GetExtraData(h, nullptr, &data, &size), k_illegal);
    ASSERT_EQ(ZV_ENGINE_GetExtraData(h, "colours", &data, &size), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<size_t>(size)), "rgb");

    // The lowest virtual NPU of the handle's mask answers the on-chip memory query.
    uint32_t id = *fake().live.begin();
    // The lowest set bit of 0b110 is bit 1, hence the query for 1 below.
    fake().affinity[id] = 0b110;
    ZV_ENGINE_VNPU_INFO_T info{};
    ASSERT_EQ(ZV_ENGINE_GetVNPUInfo(h, &info), 0);
    EXPECT_EQ(fake().calls.back(), "ocm 1");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.pOcmAddr), 0x200000u);
    EXPECT_EQ(info.nSyncValue0, 11u);
    EXPECT_EQ(info.nSyncValue1, 21u);
    // A null handle is an illegal parameter here, whereas ZV_ENGINE_RunSync reports it as not
    // initialised.
    EXPECT_EQ(ZV_ENGINE_GetVNPUInfo(nullptr, &info), k_illegal);

    ZV_ENGINE_CMM_INFO cmm{};
    ASSERT_EQ(ZV_ENGINE_GetCMMUsage(h, &cmm), 0);
    EXPECT_EQ(cmm.nCMMSize, 1000 + id + 100 + 10);
    ZV_U32 kernel = 0;
    ASSERT_EQ(ZV_ENGINE_CloneHandle(h, &kernel), 0);
    EXPECT_EQ(kernel, id);
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);

    // Two batch handles: no single kernel handle, no single virtual NPU.
    ASSERT_EQ(create(model_file(echo_model({2, 1})), &h), 0);
    EXPECT_EQ(ZV_ENGINE_CloneHandle(h, &kernel), k_operation);
    EXPECT_EQ(ZV_ENGINE_GetVNPUInfo(h, &info), k_operation);
    EXPECT_EQ(ZV_ENGINE_DestroyHandle(h), 0);
}

}  // namespace
