// The engine end to end with models: loads from a file and from card memory, IO information,
// runs whose outputs the NPU hardware model's echo compute wrote, contexts of two host threads,
// the queries, affinity, unload, and what the card refuses.

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "engine_api_models.hpp"
#include "engine_fixture.hpp"

namespace {

using namespace engine_e2e;
namespace models = zv::engine_api_test;
namespace mf = quil::test::model_file;

// Two NPU nodes, one per IO group: "a" -> "b" (group 0, plus 1) and "a_1" -> "b_1" (group 1,
// plus 2), 16 bytes each.
models::model_spec two_group_model() {
    // The spec lists the tensors of both groups side by side, but the host sees one input and one
    // output. The IO information test counts one of each and finds the names "a" and "b" even when
    // it asks for the sizes of group 1.
    models::model_spec s;
    s.npu.push_back({"n0", {{"a", mf::UINT8, {1, 16}}}, {{"b", mf::UINT8, {1, 16}}}, {1}, 0, 1});
    s.npu.push_back({"n1", {{"a_1", mf::UINT8, {1, 16}}}, {{"b_1", mf::UINT8, {1, 16}}}, {1}, 0, 2});
    s.inputs = {"a", "a_1"};
    s.outputs = {"b", "b_1"};
    // The last field of each entry puts the tensor in its group: "a" and "b" in 0, "a_1" and "b_1"
    // in 1. It has to agree with the node that uses the tensor, since a run of group 1 is expected
    // to add 2 and not 1.
    s.extras = {{"a", 1, 6, false, 0}, {"b", 2, 0, false, 0}, {"a_1", 1, 6, false, 1}, {"b_1", 2, 0, false, 1}};
    return s;
}

constexpr int bev_rows = models::bev_rows;
using models::bev_model;

// With `add` left at -1 the model copies its input unchanged, which the tests rely on when they
// compare the output with the input itself. An `add` of 5 turns input byte 1 into 6.
std::string echo_file(std::vector<int> batches = {1}, int add = -1) {
    return models::model_file(models::echo_model(std::move(batches), add));
}

// The engine up in the card's STD mode for every test here.
class EngineModelE2E : public EngineE2E {
protected:
    // The base class goes first: it brings up the runtime and selects the device, and the engine
    // is initialized on top of that.
    void SetUp() override {
        EngineE2E::SetUp();
        ASSERT_EQ(quilrtEngineInit(QUIL_VNPU_ENABLE), 0);
    }
    // The engine is finalized before the base class takes the runtime down. The call is made even
    // when a test killed the worker, but then its result is not checked, because nobody is left on
    // the card to answer it.
    void TearDown() override {
        const quilError rc = quilrtEngineFinalize();
        if (!m_worker_killed) {
            EXPECT_EQ(rc, 0);
        }
        EngineE2E::TearDown();
    }
    // Set by a test right after it kills the worker. TearDown() reads it to decide whether the
    // engine's finalize has to succeed.
    bool m_worker_killed = false;

    // The NPU model's count of started runs (-1 when unreadable).
    static long long npu_starts() {
        // The count is taken out of the text the control node returns: the digits start 7
        // characters after the beginning of "starts=", so "starts=12" gives 12.
        const std::string stats = s_platform->node_control(1, "/dev/zv_hw_model", "npu", "");
        const size_t at = stats.find("starts=");
        return at == std::string::npos ? -1LL : std::atoll(stats.c_str() + at + 7);
    }
    // Waits (bounded) until the NPU model has started more than `before` runs.
    static bool wait_npu_started(long long before) {
        // An unreadable count is -1, which is not above a valid `before`, so a failed read just
        // leads to another try until the 20 seconds are over.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (npu_starts() <= before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        // The count is read again instead of returning the loop's last view, so a run that starts
        // right at the deadline still counts.
        return npu_starts() > before;
    }
};

// A loaded model with one engine context, its IO information and an IO object whose slots are
// bound to card buffers of the group's sizes (times `batch`).
struct loaded {
    // Zero or null in these handles means "not made". The destructor goes by that, so a
    // constructor that stopped half way is cleaned up correctly.
    u64 id = 0;
    u64 context = 0;
    quilrtEngineIOInfo info = nullptr;
    quilrtEngineIO io = nullptr;
    // Entry i backs slot i of the IO object. As members, the buffers are freed after the
    // destructor's body, so the IO object that points at them is gone first.
    std::vector<std::unique_ptr<card_buffer>> inputs, outputs;

    // The steps depend on each other and stop at the first failure, leaving the later handles
    // empty. A constructor cannot use ASSERT to end the test, so the test has to check ready()
    // before it uses the object.
    explicit loaded(const std::string& model, s32 group = 0, u32 batch = 1) {
        if (load_from_memory(model, &id) != 0 || quilrtEngineCreateContext(id, &context) != 0 ||
            quilrtEngineGetIOInfo(id, &info) != 0 || quilrtEngineCreateIO(info, &io) != 0)
            return;
        for (u32 i = 0; i < quilrtEngineGetNumInputs(info); ++i) {
            // The IO information gives the size for one batch. For a 64-byte tensor and batch 2,
            // the buffer and the size given to the IO object are both 128 bytes.
            const u64 size = quilrtEngineGetInputSizeByIndex(info, group, static_cast<s32>(i)) * batch;
            inputs.push_back(std::make_unique<card_buffer>(size));
            quilrtEngineSetInputBufferByIndex(io, i, inputs.back()->get(), size);
        }
        for (u32 i = 0; i < quilrtEngineGetNumOutputs(info); ++i) {
            const u64 size = quilrtEngineGetOutputSizeByIndex(info, group, static_cast<s32>(i)) * batch;
            outputs.push_back(std::make_unique<card_buffer>(size));
            quilrtEngineSetOutputBufferByIndex(io, i, outputs.back()->get(), size);
        }
        if (batch > 1)
            quilrtEngineSetDynamicBatchSize(io, batch);
    }
    // Takes things down in the reverse order of their making: IO object, IO information, model.
    // The results are ignored, so this also passes quietly after a test has killed the worker. It
    // runs at the end of the test body, before TearDown() finalizes the engine.
    ~loaded() {
        if (io)
            quilrtEngineDestroyIO(io);
        if (info)
            quilrtEngineDestroyIOInfo(info);
        if (id)
            quilrtEngineUnload(id);
    }
    // `io` is the last handle made, so a non-null one shows that the load, the context and the IO
    // information succeeded too.
    bool ready() const { return io != nullptr && !outputs.empty(); }
};

TEST_F(EngineModelE2E, LoadsFromAFileAndFromCardMemoryAndUnloads) {
    const std::string model = echo_file();
    model_file file(model);
    const std::string link = file.link();
    struct row {
        const char* name;
        std::function<quilError(u64*)> load;
    };
    // The lambdas hold `file`, `link` and `model` by reference, so those have to stay alive until
    // the loop below has called each of them.
    const std::vector<row> rows = {
        {"from file", [&](u64* id) { return quilrtEngineLoadFromFile(file.path(), id); }},
        {"from a link to the file", [&](u64* id) { return quilrtEngineLoadFromFile(link.c_str(), id); }},
        {"from card memory", [&](u64* id) { return load_from_memory(model, id); }},
    };
    std::vector<u64> ids;
    for (const row& r : rows) {
        u64 id = 0;
        EXPECT_EQ(bounded([&] { return r.load(&id); }), 0) << r.name;
        EXPECT_NE(id, 0u) << r.name;
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]) << "every load makes a model of its own";
    // An unloaded id has to be unknown to each later call: both the second unload and the query
    // must fail, not just the unload.
    for (u64 id : ids) {
        EXPECT_EQ(quilrtEngineUnload(id), 0);
        EXPECT_EQ(quilrtEngineUnload(id), QUIL_ERR_ENGINE_EXECUTE_FAIL) << "unloaded already";
        quilrtEngineIOInfo info = nullptr;
        EXPECT_EQ(quilrtEngineGetIOInfo(id, &info), QUIL_ERR_ENGINE_EXECUTE_FAIL);
    }
}

TEST_F(EngineModelE2E, IOInformationOfOneAndOfSeveralGroups) {
    struct tensor {
        const char* name;
        u64 size;
        std::vector<s32> dims;
        s32 type;
    };
    struct row {
        const char* name;
        std::string model;
        s32 groups;
        std::vector<tensor> inputs;   // of the last group
        std::vector<tensor> outputs;  // of the last group
        s32 layout;                   // of input 0
    };
    // Each size is the product of the dimensions for one-byte elements: 1 * 2 * 4 * 8 = 64 for
    // "images" and 1 * 16 = 16 for "a". The two models also differ in the layout they report for
    // input 0.
    const std::vector<row> rows = {
        {"one group", echo_file(), 1, {{"images", 64, {1, 2, 4, 8}, QUIL_ENGINE_DT_UINT8}},
         {{"logits", 64, {1, 64}, QUIL_ENGINE_DT_UINT8}}, QUIL_ENGINE_LAYOUT_NONE},
        {"two groups", models::model_file(two_group_model()), 2, {{"a", 16, {1, 16}, QUIL_ENGINE_DT_UINT8}},
         {{"b", 16, {1, 16}, QUIL_ENGINE_DT_UINT8}}, QUIL_ENGINE_LAYOUT_NHWC},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        u64 id = 0;
        ASSERT_EQ(load_from_memory(r.model, &id), 0);
        quilrtEngineIOInfo info = nullptr;
        ASSERT_EQ(quilrtEngineGetIOInfo(id, &info), 0);
        EXPECT_EQ(quilrtEngineUnload(id), 0) << "the host copy outlives the model";
        s32 groups = 0;
        EXPECT_EQ(quilrtEngineGetShapeGroupsCount(info, &groups), 0);
        EXPECT_EQ(groups, r.groups);
        ASSERT_EQ(quilrtEngineGetNumInputs(info), r.inputs.size());
        ASSERT_EQ(quilrtEngineGetNumOutputs(info), r.outputs.size());
        // Groups count from 0, so the model with two groups is queried for group 1. That shows
        // that the group argument is accepted beyond the first group.
        const s32 last = r.groups - 1;
        // Side 0 checks the inputs and side 1 the outputs. Names and data types are asked for by
        // tensor index alone, while sizes and dimensions also take the group.
        for (int side = 0; side < 2; ++side) {
            const auto& list = side == 0 ? r.inputs : r.outputs;
            for (s32 i = 0; i < static_cast<s32>(list.size()); ++i) {
                const tensor& t = list[i];
                quilrtEngineIODims dims{};
                s32 type = -1;
                if (side == 0) {
                    EXPECT_STREQ(quilrtEngineGetInputNameByIndex(info, i), t.name);
                    EXPECT_EQ(quilrtEngineGetInputIndexByName(info, t.name), i);
                    EXPECT_EQ(quilrtEngineGetInputSizeByIndex(info, last, i), t.size);
                    EXPECT_EQ(quilrtEngineGetInputDims(info, last, i, &dims), 0);
                    EXPECT_EQ(quilrtEngineGetInputDataType(info, i, &type), 0);
                } else {
                    EXPECT_STREQ(quilrtEngineGetOutputNameByIndex(info, i), t.name);
                    EXPECT_EQ(quilrtEngineGetOutputSizeByIndex(info, last, i), t.size);
                    EXPECT_EQ(quilrtEngineGetOutputDims(info, last, i, &dims), 0);
                    EXPECT_EQ(quilrtEngineGetOutputDataType(info, i, &type), 0);
                }
                // The dimensions come in an array with a count beside it; just the first
                // `dimCount` entries belong to the tensor, so only those are compared.
                EXPECT_EQ(std::vector<s32>(dims.dims, dims.dims + dims.dimCount), t.dims) << t.name;
                EXPECT_EQ(type, t.type) << t.name;
            }
        }
        s32 layout = -1;
        EXPECT_EQ(quilrtEngineGetInputDataLayout(info, 0, &layout), 0);
        EXPECT_EQ(layout, r.layout);
        // The size call has no separate status: its error code comes back as the size, widened to
        // 64 bits. Valid groups end at `groups` - 1, so `r.groups` is the first one out of range,
        // for example 2 for the model with two groups.
        EXPECT_EQ(quilrtEngineGetInputSizeByIndex(info, r.groups, 0), static_cast<u64>(int64_t(QUIL_ERR_ENGINE_OUT_OF_RANGE)));
        EXPECT_EQ(quilrtEngineDestroyIOInfo(info), 0);
    }
}

TEST_F(EngineModelE2E, RunsWriteTheOutputsTheNpuComputed) {
    struct row {
        const char* name;
        std::string model;
        u32 group;
        u32 batch;
        int add;  // what the echo compute adds to each input byte
    };
    const std::vector<row> rows = {
        {"a copy", echo_file(), 0, 1, 0},
        {"a constant added", echo_file({1}, 5), 0, 1, 5},
        {"a batch of 2", echo_file({1, 2}, 3), 0, 2, 3},
        {"group 0 of two", models::model_file(two_group_model()), 0, 1, 1},
        {"group 1 of two", models::model_file(two_group_model()), 1, 1, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The group matters here as well as in the run below: the buffers are sized from that
        // group's tensors.
        loaded m(r.model, static_cast<s32>(r.group), r.batch);
        ASSERT_TRUE(m.ready());
        for (uint8_t round = 0; round < 2; ++round) {  // the IO object serves every run
            // The two rounds use seeds 1 and 41, so their inputs differ in each byte. An output
            // left over from the first round cannot pass for the second one's.
            const auto input = pattern(m.inputs[0]->size(), static_cast<uint8_t>(round * 40 + 1));
            ASSERT_TRUE(m.inputs[0]->write(input.data(), input.size()));
            ASSERT_EQ(bounded([&] { return quilrtEngineExecute(m.id, m.context, r.group, m.io); }), 0);
            // Input and output have the same size in these models, so the input's size also bounds
            // the read; for batch 2 that covers both batches, 128 bytes. plus() wraps at 256 as
            // the byte tensors do.
            EXPECT_EQ(m.outputs[0]->read(input.size()), plus(input, r.add));
        }
    }
}

TEST_F(EngineModelE2E, RunsThroughACpuOperator) {
    for (bool npu_fed : {true, false}) {
        SCOPED_TRACE(npu_fed ? "fed by the NPU" : "CPU only");
        loaded m(models::model_file(bev_model(npu_fed)));
        ASSERT_TRUE(m.ready());
        ASSERT_EQ(m.inputs.size(), 6u);
        // Two feature bytes per row, one for each channel: row i has them at 2 * i and 2 * i + 1.
        const auto feat = pattern(bev_rows * 2, 1);
        std::vector<uint8_t> depth(bev_rows);
        std::vector<int32_t> rank(bev_rows);
        for (int i = 0; i < bev_rows; ++i) {
            // Each row gets a depth of its own, and its rank is its own index, so an output row
            // depends on the feature row of the same number alone and the expected value needs no
            // summing over rows.
            depth[i] = static_cast<uint8_t>(i + 1);
            rank[i] = i;
        }
        const int32_t points = bev_rows;
        ASSERT_TRUE(m.inputs[0]->write(feat.data(), feat.size()));
        ASSERT_TRUE(m.inputs[1]->write(depth.data(), depth.size()));
        // Inputs 2, 3 and 4 take the same int32 ranks, hence 4 bytes for each entry.
        for (int k = 2; k < 5; ++k)
            ASSERT_TRUE(m.inputs[k]->write(rank.data(), rank.size() * 4));
        ASSERT_TRUE(m.inputs[5]->write(&points, 4));
        ASSERT_EQ(bounded([&] { return quilrtEngineExecute(m.id, m.context, 0, m.io); }), 0);
        // Each row gives two channels of 16 bits, so 4 bytes per row. read() returns an empty
        // vector on failure, which the size check catches before the loop indexes into it.
        const auto bev = m.outputs[0]->read(bev_rows * 2 * 2);
        ASSERT_EQ(bev.size(), size_t(bev_rows * 4));
        for (int i = 0; i < bev_rows; ++i)
            for (int c = 0; c < 2; ++c) {
                uint16_t got = 0;
                // The bytes are copied out because the byte vector's storage should not be read
                // through a 16-bit pointer.
                std::memcpy(&got, bev.data() + 4 * i + 2 * c, 2);
                // The NPU's addition happens in 8 bits before the CPU operator multiplies, so the
                // sum is cut to a byte first. Row 1, channel 0 has feature 15 and depth 2: 30 on
                // the CPU alone, 2 * 20 = 40 when fed by the NPU. The largest product, 255 * 255 =
                // 65025, still fits 16 bits.
                const auto f = static_cast<uint8_t>(feat[2 * i + c] + (npu_fed ? 5 : 0));
                EXPECT_EQ(got, static_cast<uint16_t>(depth[i] * f)) << "row " << i << " channel " << c;
            }
        if (!npu_fed) {
            // Starts at a value that is not the expected one, so the 0 checked below must have
            // been written by the call.
            quilrtEngineSet set = 9;
            EXPECT_EQ(quilrtEngineGetAffinity(m.id, &set), 0) << "a model without NPU part has an answer";
            EXPECT_EQ(set, 0u);
        }
    }
}

TEST_F(EngineModelE2E, TwoHostThreadsRunWithContextsOfTheirOwn) {
    const std::string model = echo_file({1}, 7);
    u64 id = 0;
    ASSERT_EQ(load_from_memory(model, &id), 0);
    // Both threads count their good runs here. The threads report nothing else: a failed call, a
    // wrong output or an early return shows up as a total below 20.
    std::atomic<int> good{0};
    auto worker = [&](uint8_t seed) {
        quilrtContext ctx = nullptr;
        if (quilrtCreateContext(&ctx, 1) != 0)
            return;
        {
            // This block ends before the runtime context is destroyed, so the engine objects and
            // card buffers made in this thread are released while that context still exists.
            u64 engine_context = 0;
            quilrtEngineIOInfo info = nullptr;
            quilrtEngineIO io = nullptr;
            if (quilrtEngineCreateContext(id, &engine_context) == 0 && quilrtEngineGetIOInfo(id, &info) == 0 &&
                quilrtEngineCreateIO(info, &io) == 0) {
                card_buffer in(64), out(64);
                quilrtEngineSetInputBufferByName(io, "images", in.get(), 64);
                quilrtEngineSetOutputBufferByName(io, "logits", out.get(), 64);
                for (int i = 0; i < 10; ++i) {
                    // The seeds are 1 to 10 in one thread and 101 to 110 in the other, so no two
                    // runs share an input. An output that ended up in the other thread's buffer
                    // would not match.
                    const auto input = pattern(64, static_cast<uint8_t>(seed + i));
                    if (in.write(input.data(), 64) && quilrtEngineExecute(id, engine_context, 0, io) == 0 &&
                        out.read(64) == plus(input, 7))
                        ++good;
                }
            }
            quilrtEngineDestroyIO(io);
            quilrtEngineDestroyIOInfo(info);
        }
        quilrtDestroyContext(ctx);
    };
    std::thread a(worker, 1), b(worker, 101);
    a.join();
    b.join();
    EXPECT_EQ(good, 20);
    // The model is shared by both threads, so it is unloaded only after both have been joined.
    EXPECT_EQ(quilrtEngineUnload(id), 0);
}

TEST_F(EngineModelE2E, EveryQuery) {
    const std::string model = echo_file();
    model_file file(model);
    card_buffer image(model.size());
    ASSERT_TRUE(image.write(model));
    u64 id = 0;
    ASSERT_EQ(quilrtEngineLoadFromMem(image.get(), model.size(), &id), 0);
    // These variables start at values the checks below would reject (the other mode, 1 system
    // byte, no card memory, 3 cores), so a query that returns 0 without writing its answer is
    // noticed.
    quilrtEngineVNpuKind kind = QUIL_VNPU_DISABLE;
    u64 sys = 1, cmm = 0;
    quilrtEngineModelKind type = QUIL_MODEL_TYPE_3CORE;
    expect_rows({
        {"npu kind", [&] { return quilrtEngineGetVNpuKind(&kind); }, 0},
        {"usage by id", [&] { return quilrtEngineGetUsageFromModelId(id, &sys, &cmm); }, 0},
        {"type by id", [&] { return quilrtEngineGetModelTypeFromModelId(id, &type); }, 0},
    });
    EXPECT_EQ(kind, QUIL_VNPU_ENABLE);
    EXPECT_EQ(sys, 0u);
    EXPECT_GT(cmm, 0u);
    EXPECT_EQ(type, QUIL_MODEL_TYPE_1CORE);
    const char* version = quilrtEngineGetModelCompilerVersion(id);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "2.4.1 0123abcd");

    // Fresh variables, again with wrong starting values, so the answers for the loaded model
    // cannot stand in for those read from the image or the file.
    u64 sys2 = 1, cmm2 = 0;
    quilrtEngineModelKind type2 = QUIL_MODEL_TYPE_3CORE;
    expect_rows({
        {"usage from memory", [&] { return quilrtEngineGetUsageFromMem(image.get(), model.size(), &sys2, &cmm2); }, 0},
        {"type from memory", [&] { return quilrtEngineGetModelTypeFromMem(image.get(), model.size(), &type2); }, 0},
        {"usage from file", [&] { return quilrtEngineGetUsage(file.path(), &sys2, &cmm2); }, 0},
        {"type from file", [&] { return quilrtEngineGetModelType(file.path(), &type2); }, 0},
    });
    EXPECT_EQ(cmm2, cmm);
    EXPECT_EQ(type2, QUIL_MODEL_TYPE_1CORE);
    // This overwrites the first 16 bytes of the model image, so it has to come after the queries
    // that read the model from that buffer.
    EXPECT_EQ(quilrtMemset(image.get(), 0, 16), 0) << "the caller's buffer stays allocated";
    // the temporary models are gone: only `id` is loaded
    EXPECT_EQ(quilrtEngineUnload(id), 0);

    models::model_spec two_core = models::echo_model();
    // Only this field differs from the plain echo model, so the change from one core to two in the
    // answer comes from it.
    two_core.npu[0].model_type = 1;
    u64 id2 = 0;
    ASSERT_EQ(load_from_memory(models::model_file(two_core), &id2), 0);
    EXPECT_EQ(quilrtEngineGetModelTypeFromModelId(id2, &type), 0);
    EXPECT_EQ(type, QUIL_MODEL_TYPE_2CORE);
    EXPECT_EQ(quilrtEngineUnload(id2), 0);
}

TEST_F(EngineModelE2E, AffinityIsSetAndReadOnTheCard) {
    loaded m(echo_file({1}, 1));
    ASSERT_TRUE(m.ready());
    quilrtEngineSet set = 0;
    // The mask has one bit for each core: 1 is the first core, 6 (binary 110) the other two, 7 all
    // three. The 8 tried afterwards sets a fourth bit.
    for (quilrtEngineSet mask : {1u, 6u, 7u}) {
        EXPECT_EQ(quilrtEngineSetAffinity(m.id, mask), 0) << mask;
        EXPECT_EQ(quilrtEngineGetAffinity(m.id, &set), 0);
        EXPECT_EQ(set, mask);
    }
    EXPECT_EQ(quilrtEngineSetAffinity(m.id, 8), QUIL_ERR_ENGINE_ILLEGAL_PARAM) << "refused on the host";
    const auto input = pattern(64, 9);
    ASSERT_TRUE(m.inputs[0]->write(input.data(), 64));
    EXPECT_EQ(quilrtEngineExecute(m.id, m.context, 0, m.io), 0) << "runs on the cores it may use";
    EXPECT_EQ(m.outputs[0]->read(64), plus(input, 1));
}

TEST_F(EngineModelE2E, WhatTheCardRefuses) {
    const std::string model = echo_file();
    loaded m(model);
    ASSERT_TRUE(m.ready());
    // Loaded from the same bytes as `m`, so its context differs from a fitting one only in the
    // model it belongs to.
    loaded other(model);
    ASSERT_TRUE(other.ready());

    card_buffer image(model.size());
    ASSERT_TRUE(image.write(model));
    auto* base = static_cast<uint8_t*>(image.get());
    // a valid model in a card buffer that was freed: the worker must not map it
    card_buffer freed(model.size());
    ASSERT_TRUE(freed.write(model));
    // Taken before the release, because release() sets the buffer's own pointer to null and the
    // test needs the old address.
    void* freed_addr = freed.get();
    freed.release();

    model_file truncated(model.substr(0, model.size() / 2));
    card_buffer stray(64);
    void* stray_addr = stray.get();
    // Both old addresses now belong to no buffer of this test. Allocating another card buffer
    // before the rows run could hand one of them out again and make a refused call valid.
    stray.release();

    // The load rows share this id. It must still be 0 after them, which shows that a failed load
    // does not leave an id behind.
    u64 id = 0;
    expect_rows({
        {"load: freed card memory", [&] { return quilrtEngineLoadFromMem(freed_addr, model.size(), &id); },
         QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"load: past the buffer's end", [&] { return quilrtEngineLoadFromMem(base, model.size() + (1u << 20), &id); },
         QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"load: an address never allocated",
         [&] { return quilrtEngineLoadFromMem(reinterpret_cast<void*>(0x1000), model.size(), &id); },
         QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"load: a truncated model file", [&] { return quilrtEngineLoadFromFile(truncated.path(), &id); },
         QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"run: a forged context", [&] { return quilrtEngineExecute(m.id, 0x7f0000002000ull, 0, m.io); },
         QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"run: the context of another model", [&] { return quilrtEngineExecute(m.id, other.context, 0, m.io); },
         QUIL_ERR_ENGINE_EXECUTE_FAIL},
    });
    EXPECT_EQ(id, 0u);
    // The counterpart to the refusals above: with the same model bytes and size, only the address
    // differs, so the address was the reason for the refusal.
    EXPECT_EQ(quilrtEngineLoadFromMem(image.get(), model.size(), &id), 0) << "the same bytes, allocated, load";
    EXPECT_EQ(quilrtEngineUnload(id), 0);

    // an output buffer the card no longer has
    ASSERT_EQ(quilrtEngineSetOutputBufferByIndex(m.io, 0, stray_addr, 64), 0);
    // The setter accepted the stale address, so setting a buffer does not ask the card. The
    // refusal comes with the run that would use it.
    EXPECT_EQ(quilrtEngineExecute(m.id, m.context, 0, m.io), QUIL_ERR_ENGINE_EXECUTE_FAIL);
    ASSERT_EQ(quilrtEngineSetOutputBufferByIndex(m.io, 0, m.outputs[0]->get(), 64), 0);
    const auto input = pattern(64, 3);
    ASSERT_TRUE(m.inputs[0]->write(input.data(), 64));
    EXPECT_EQ(quilrtEngineExecute(m.id, m.context, 0, m.io), 0) << "the model still runs";
    EXPECT_EQ(m.outputs[0]->read(64), input);
}

// A run buffer must lie in a block of this process's worker and hold the model's tensor times the
// batch, whatever size the host gave: else the run is refused before the NPU starts, nothing is
// written, and the worker serves on.
TEST_F(EngineModelE2E, RunBuffersMustHoldTheirTensorsInsideThisProcesssBlocks) {
    loaded m(echo_file({2, 1}));  // 64 bytes in, 64 out; compiled for batches 2 and 1
    ASSERT_TRUE(m.ready());
    card_buffer small(16), stray(64);
    void* freed = stray.get();
    stray.release();
    // The two fills differ from each other and from the input of the good run, so a byte written
    // by a refused run stands out in either buffer.
    const std::vector<uint8_t> untouched(16, 0xA5), kept(64, 0x5A);
    struct row {
        const char* name;
        bool input;    // which side gets the buffer
        void* addr;
        u64 size;
        u32 batch;     // 0: the model's largest compiled batch
    };
    // Tensor size times batch decides, not the size the host states: 64 bytes stated over a
    // 16-byte block fail, and so does batch 2, which needs 2 * 64 = 128 bytes from a 64-byte
    // block. Batch 0 needs the same 128.
    const std::vector<row> rows = {
        {"output: a freed buffer", false, freed, 64, 1},
        {"output: an address never allocated", false, reinterpret_cast<void*>(uintptr_t{0x1000}), 64, 1},
        {"output: a 16-byte block for the 64-byte tensor", false, small.get(), 16, 1},
        {"output: the 64-byte tensor given as 64 bytes of a 16-byte block", false, small.get(), 64, 1},
        {"output: a range running past its block's end", false, m.outputs[0]->get(), 65, 1},
        {"output: batch 2 in a block of one tensor", false, m.outputs[0]->get(), 64, 2},
        {"output: batch 0 (the compiled batch 2) in a block of one tensor", false, m.outputs[0]->get(), 64, 0},
        {"input: a 16-byte block for the 64-byte tensor", true, small.get(), 16, 1},
        {"input: a freed buffer", true, freed, 64, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The fills are written anew for each row, because the good run at the end of the row
        // before has replaced the output buffer's content.
        ASSERT_TRUE(small.write(untouched.data(), untouched.size()));
        ASSERT_TRUE(m.outputs[0]->write(kept.data(), kept.size()));
        const quilError set = r.input ? quilrtEngineSetInputBufferByIndex(m.io, 0, r.addr, r.size)
                                      : quilrtEngineSetOutputBufferByIndex(m.io, 0, r.addr, r.size);
        // The setter must succeed even for bad addresses and sizes; otherwise the run below would
        // use the former buffer and the row would test nothing.
        ASSERT_EQ(set, 0);
        ASSERT_EQ(quilrtEngineSetDynamicBatchSize(m.io, r.batch), 0);
        EXPECT_EQ(bounded([&] { return quilrtEngineExecute(m.id, m.context, 0, m.io); }), QUIL_ERR_ENGINE_EXECUTE_FAIL);
        EXPECT_EQ(small.read(16), untouched) << "nothing written";
        // In the input rows the output buffer is a valid one, so finding it unchanged shows that
        // the run did not get as far as computing.
        EXPECT_EQ(m.outputs[0]->read(64), kept) << "nothing written";
        // the IO object's own buffers again: the worker serves on
        ASSERT_EQ(quilrtEngineSetInputBufferByIndex(m.io, 0, m.inputs[0]->get(), 64), 0);
        ASSERT_EQ(quilrtEngineSetOutputBufferByIndex(m.io, 0, m.outputs[0]->get(), 64), 0);
        // The batch size stays in the IO object between runs. Left at 2 or 0, it would make the
        // good run below need 128 bytes and be refused as well.
        ASSERT_EQ(quilrtEngineSetDynamicBatchSize(m.io, 1), 0);
        const auto input = pattern(64, 9);
        ASSERT_TRUE(m.inputs[0]->write(input.data(), 64));
        EXPECT_EQ(bounded([&] { return quilrtEngineExecute(m.id, m.context, 0, m.io); }), 0);
        EXPECT_EQ(m.outputs[0]->read(64), input);
    }
}

TEST_F(EngineModelE2E, AWorkerKilledMidRunFailsTheRunAtOnce) {
    loaded m(echo_file());
    ASSERT_TRUE(m.ready());
    // Read before the run is launched, so that the run itself is what raises the count.
    const long long before = npu_starts();
    ASSERT_GE(before, 0);
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_hw_model", "npu.never_complete", "0xffff"), "ok");
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    // The current context belongs to a thread, so the new thread has to set it before it calls the
    // engine. The other locals are used by reference; the future is declared after them, and its
    // destructor waits for the thread, so they outlive the call.
    auto run = std::async(std::launch::async, [&, ctx] {
        quilrtSetCurrentContext(ctx);
        return quilrtEngineExecute(m.id, m.context, 0, m.io);
    });
    // The result is kept and checked only after the NPU has been released. Killing the worker
    // before the run had started would test a request on its way instead of a run in progress.
    const bool held = wait_npu_started(before);  // the run is on the NPU now, and stays there
    ASSERT_EQ(::kill(m_worker, SIGKILL), 0);
    m_worker_killed = true;
    // the held run never completes: only the worker's end can answer it (the bound ends a hang)
    const bool ended = run.wait_for(20s) == std::future_status::ready;
    // The card is shared by the whole suite, so the hold is lifted before the assertions below,
    // which may leave the test early. A leftover hold would stall the runs of later tests.
    s_platform->node_control(1, "/dev/zv_hw_model", "npu.release", "0xffff");
    s_platform->node_control(1, "/dev/zv_hw_model", "npu.reset");
    ASSERT_TRUE(held) << "the run never reached the NPU";
    ASSERT_TRUE(ended) << "the run's wait outlived the worker";
    // This code differs from the one the worker gives when it refuses a run, so it tells a lost
    // worker from a rejected request.
    EXPECT_EQ(run.get(), QUIL_ERR_TASK_EXECUTE_FAIL);
    EXPECT_EQ(quilrtEngineExecute(m.id, m.context, 0, m.io), QUIL_ERR_TASK_EXECUTE_FAIL) << "and the next one";
}

// A run held on the NPU keeps its context's pool thread on the card: a control package (a new
// context) and a request of the other context are answered meanwhile, a loopback of the held run's
// own context waits behind it (loopbacks of an idle context are served on the listener), and the
// held run completes once released.
TEST_F(EngineModelE2E, AHeldRunDelaysNeitherAControlPackageNorAnotherContext) {
    loaded m(echo_file());
    ASSERT_TRUE(m.ready());
    const long long before = npu_starts();
    ASSERT_GE(before, 0);
    ASSERT_EQ(s_platform->node_control(1, "/dev/zv_hw_model", "npu.never_complete", "0xffff"), "ok");
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    const auto input = pattern(64, 7);
    ASSERT_TRUE(m.inputs[0]->write(input.data(), 64));
    auto run = std::async(std::launch::async, [&, ctx] {
        quilrtSetCurrentContext(ctx);
        return quilrtEngineExecute(m.id, m.context, 0, m.io);
    });
    const bool held = wait_npu_started(before);
    // Declared outside the block because its answer is expected only after the release further
    // down. It stays empty if the run did not reach the NPU.
    std::future<quilError> same;
    if (held) {
        // Started before the other context's thread, so by the time that one has been answered,
        // this loopback has had its chance to overtake the held run.
        same = std::async(std::launch::async, [&, ctx] {
            quilrtSetCurrentContext(ctx);
            return quilrtLatencyLoopback("behind", 6, true);
        });
        auto other = std::async(std::launch::async, [] {
            quilrtContext c = nullptr;
            quilError rc = quilrtCreateContext(&c, 1);  // a control package on the card's listener
            if (rc == 0)
                rc = quilrtLatencyLoopback("beside", 6, true);  // the new context's own pool thread
            // The context is destroyed whatever the loopback returned, but a failure to destroy it
            // is reported only if nothing failed earlier, so the first error is the one seen.
            if (c != nullptr && quilrtDestroyContext(c) != 0 && rc == 0)
                rc = QUIL_ERR_CONTEXT_DESTROY;
            return rc;
        });
        // bounded: answered while the held run still holds its context's thread
        EXPECT_EQ(other.wait_for(20s), std::future_status::ready) << "the other context waited for the held run";
        // get() would wait without a limit, so it is called only when the answer is already there.
        if (other.wait_for(0s) == std::future_status::ready) {
            EXPECT_EQ(other.get(), 0);
        }
        // A wait of zero just asks for the state: "timeout" means the call is still unanswered.
        // Both checks have to come before the release, which lets the two calls finish.
        EXPECT_EQ(run.wait_for(0s), std::future_status::timeout) << "the held run was answered";
        EXPECT_EQ(same.wait_for(0s), std::future_status::timeout) << "a loopback overtook its context's held run";
    }
    s_platform->node_control(1, "/dev/zv_hw_model", "npu.release", "0xffff");
    // Comes after the release, so the run can end even if the test stops here, and before `same`
    // is waited on, since waiting on an empty future is not allowed.
    ASSERT_TRUE(held) << "the run never reached the NPU";
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    ASSERT_EQ(same.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(same.get(), 0);
    // The reset waits until both the run and the loopback behind it have been answered, so it
    // cannot disturb a run still in progress.
    s_platform->node_control(1, "/dev/zv_hw_model", "npu.reset");
    // The model copies, so the output must equal the input written before the hold: the delayed
    // run did its work in full and was not merely answered.
    EXPECT_EQ(m.outputs[0]->read(64), input);
}

}  // namespace
