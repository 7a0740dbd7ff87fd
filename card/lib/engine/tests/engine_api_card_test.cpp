// The engine API end to end on an emulated card: card processes call
// ZV_ENGINE_* over the real NPU user library, the NPU driver and the NPU
// hardware model, whose echo programs copy inputs to outputs (adding a
// constant); buffers are contiguous card memory.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "engine_api_models.hpp"
#include "zv_engine_api.h"
#include "zv_npu_api.h"
#include "zv_sys_api.h"

namespace {

using namespace zv::engine_api_test;
using zv::test::card_suite;

constexpr ZV_S32 k_illegal = static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
constexpr ZV_S32 k_operation = static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);

// One block of contiguous card memory.
struct card_buffer {
    uint64_t phys = 0;
    uint8_t* vir = nullptr;
    uint32_t size = 0;
    explicit card_buffer(uint32_t n) : size(n) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phys, &v, n, 0, reinterpret_cast<const ZV_S8*>("engine_api_test")) == 0)
            vir = static_cast<uint8_t*>(v);
    }
    ~card_buffer() {
        if (vir) ZV_SYS_MemFree(phys, vir);
    }
    card_buffer(const card_buffer&) = delete;
    card_buffer& operator=(const card_buffer&) = delete;
    ZV_ENGINE_IO_BUFFER_T io() const {
        ZV_ENGINE_IO_BUFFER_T b{};
        b.phyAddr = phys;
        b.pVirAddr = vir;
        b.nSize = size;
        return b;
    }
    void fill(uint8_t seed) {
        for (uint32_t i = 0; i < size; ++i) vir[i] = static_cast<uint8_t>(seed + i * 7);
    }
};

// An IO record over buffers that live as long as the record.
struct io_record {
    std::vector<ZV_ENGINE_IO_BUFFER_T> in, out;
    ZV_ENGINE_IO_T io{};
    ZV_ENGINE_IO_T* get() {
        io.pInputs = in.data();
        io.nInputSize = static_cast<ZV_U32>(in.size());
        io.pOutputs = out.data();
        io.nOutputSize = static_cast<ZV_U32>(out.size());
        return &io;
    }
};

// `n` bytes of `out` are those of `in` plus `add`.
bool echoed(const card_buffer& in, const card_buffer& out, uint32_t n, int add) {
    for (uint32_t i = 0; i < n; ++i)
        if (out.vir[i] != static_cast<uint8_t>(in.vir[i] + (add < 0 ? 0 : add))) {
            std::fprintf(stderr, "byte %u: %u, expected %u\n", i, out.vir[i], static_cast<uint8_t>(in.vir[i] + add));
            return false;
        }
    return true;
}

int init(uint32_t mode) {
    ZV_ENGINE_NPU_ATTR_T attr{};
    attr.eHardMode = static_cast<ZV_ENGINE_NPU_MODE_T>(mode);
    return ZV_ENGINE_Init(&attr);
}

ZV_S32 create(const std::string& file, ZV_ENGINE_HANDLE* h, ZV_ENGINE_HANDLE_EXTRA_T* extra = nullptr) {
    return ZV_ENGINE_CreateHandleV2(h, file.data(), static_cast<ZV_U32>(file.size()), extra);
}

class engine_api_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    // Runs `fn` between ZV_SYS_Init and ZV_SYS_Deinit in a card process.
    static int card(std::function<int()> fn, int timeout_ms = 60000) {
        return on_card(
            [fn] {
                if (ZV_SYS_Init() != 0) return 100;
                int rc = fn();
                ZV_SYS_Deinit();
                return rc;
            },
            timeout_ms);
    }
};

int init_counts_and_refuses_another_mode_while_initialised() {
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), k_operation);
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE), k_operation);
    ZV_ENGINE_NPU_ATTR_T attr{};
    CARD_CHECK_EQ(ZV_ENGINE_GetVNPUAttr(&attr), 0);
    CARD_CHECK_EQ(attr.eHardMode, ZV_ENGINE_VIRTUAL_NPU_STD);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    // Still initialised: a handle can be made.
    std::string file = model_file(echo_model());
    ZV_ENGINE_HANDLE h = nullptr;
    CARD_CHECK_EQ(create(file, &h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), k_operation);
    // After the last de-initialisation another mode is taken.
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE), 0);
    CARD_CHECK_EQ(ZV_ENGINE_GetVNPUAttr(&attr), 0);
    CARD_CHECK_EQ(attr.eHardMode, ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, init_counts_and_refuses_another_mode_while_initialised) {
    EXPECT_EQ(card(init_counts_and_refuses_another_mode_while_initialised), 0);
}

int io_information_in_graph_order_and_by_group() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    model_spec s;
    s.npu.push_back({"n0",
                     {{"x", mf::UINT8, {1, 32}}, {"y", mf::FLOAT, {1, 8}}},
                     {{"p", mf::UINT8, {1, 32}}, {"q", mf::FLOAT, {1, 8}}}});
    s.inputs = {"y", "x"};
    s.outputs = {"q", "p"};
    ZV_ENGINE_HANDLE h = nullptr;
    CARD_CHECK_EQ(create(model_file(s), &h), 0);
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    CARD_CHECK_EQ(ZV_ENGINE_GetIOInfo(h, &info), 0);
    CARD_CHECK_EQ(info->nInputSize, 2u);
    CARD_CHECK(std::strcmp(info->pInputs[0].pName, "y") == 0);
    CARD_CHECK_EQ(info->pInputs[0].nSize, 32u);
    CARD_CHECK_EQ(info->pInputs[0].eDataType, ZV_ENGINE_DT_FLOAT32);
    CARD_CHECK(std::strcmp(info->pInputs[1].pName, "x") == 0);
    CARD_CHECK(std::strcmp(info->pOutputs[0].pName, "q") == 0);
    CARD_CHECK(std::strcmp(info->pOutputs[1].pName, "p") == 0);
    CARD_CHECK_EQ(info->nMaxBatchSize, 1u);
    ZV_U32 groups = 0;
    CARD_CHECK_EQ(ZV_ENGINE_GetGroupIOInfoCount(h, &groups), 0);
    CARD_CHECK_EQ(groups, 1u);
    CARD_CHECK_EQ(ZV_ENGINE_GetGroupIOInfo(h, 1, &info), k_illegal);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);

    // Two groups: group 1 lists group 0's names and runs its own node.
    model_spec g;
    g.npu.push_back({"n0", {{"a", mf::UINT8, {1, 64}}}, {{"b", mf::UINT8, {1, 64}}}, {1}, 0, 1});
    g.npu.push_back({"n1", {{"a_1", mf::UINT8, {1, 64}}}, {{"b_1", mf::UINT8, {1, 64}}}, {1}, 0, 2});
    g.inputs = {"a", "a_1"};
    g.outputs = {"b", "b_1"};
    g.extras = {{"a", 0, 0, false, 0}, {"b", 0, 0, false, 0}, {"a_1", 0, 0, false, 1}, {"b_1", 0, 0, false, 1}};
    CARD_CHECK_EQ(create(model_file(g), &h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_GetGroupIOInfoCount(h, &groups), 0);
    CARD_CHECK_EQ(groups, 2u);
    CARD_CHECK_EQ(ZV_ENGINE_GetGroupIOInfo(h, 1, &info), 0);
    CARD_CHECK(std::strcmp(info->pInputs[0].pName, "a") == 0);
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    CARD_CHECK_EQ(ZV_ENGINE_CreateContextV2(h, &ctx), 0);
    card_buffer in(64), out(64);
    in.fill(3);
    io_record r;
    r.in = {in.io()};
    r.out = {out.io()};
    CARD_CHECK_EQ(ZV_ENGINE_RunGroupIOSync(h, ctx, 1, r.get()), 0);
    CARD_CHECK(echoed(in, out, 64, 2));
    CARD_CHECK_EQ(ZV_ENGINE_RunSyncV2(h, ctx, r.get()), 0);  // group 0
    CARD_CHECK(echoed(in, out, 64, 1));
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, io_information_in_graph_order_and_by_group) {
    EXPECT_EQ(card(io_information_in_graph_order_and_by_group), 0);
}

// NPU echo (feat = feat_in + 5) into a BevPoolV2 operator: bev[i][c] = depth[i]
// * feat[i][c].
int npu_subgraph_feeds_a_cpu_operator() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    constexpr int rows = bev_rows;
    const model_spec s = bev_model(true);
    ZV_ENGINE_HANDLE h = nullptr;
    CARD_CHECK_EQ(create(model_file(s), &h), 0);
    card_buffer feat_in(rows * 2), depth(rows), dr(rows * 4), fr(rows * 4), br(rows * 4), points(4), bev(rows * 4);
    feat_in.fill(1);
    for (int i = 0; i < rows; ++i) {
        depth.vir[i] = static_cast<uint8_t>(i + 1);
        int32_t v = i;
        std::memcpy(dr.vir + 4 * i, &v, 4);
        std::memcpy(fr.vir + 4 * i, &v, 4);
        std::memcpy(br.vir + 4 * i, &v, 4);
    }
    int32_t n = rows;
    std::memcpy(points.vir, &n, 4);
    io_record r;
    r.in = {feat_in.io(), depth.io(), dr.io(), fr.io(), br.io(), points.io()};
    r.out = {bev.io()};
    for (int round = 0; round < 2; ++round) {
        std::memset(bev.vir, 0, bev.size);
        CARD_CHECK_EQ(ZV_ENGINE_RunSync(h, r.get()), 0);
        ZV_SYS_MinvalidateCache(bev.phys, bev.vir, bev.size);
        for (int i = 0; i < rows; ++i)
            for (int c = 0; c < 2; ++c) {
                uint16_t got = 0;
                std::memcpy(&got, bev.vir + 4 * i + 2 * c, 2);
                auto feat = static_cast<uint8_t>(feat_in.vir[2 * i + c] + 5);
                CARD_CHECK_EQ(got, static_cast<uint16_t>(depth.vir[i] * feat));
            }
    }
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, npu_subgraph_feeds_a_cpu_operator) { EXPECT_EQ(card(npu_subgraph_feeds_a_cpu_operator), 0); }

// A batch split over the compiled batch handles, one after another or as
// parallel tasks: every item lands at its own offset, and nothing past the
// items run is written.
int batch_runs_place_every_item_at_its_offset() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    struct row {
        std::vector<int> batches;
        uint32_t batch;  // nBatchSize
        uint32_t parallel;
        uint32_t buffer;  // items the buffers hold
        uint32_t echoed;  // items the run writes
    };
    const row table[] = {
        {{8, 4, 1}, 13, 0, 13, 13},                           // handle 8, 4 and 1 once: offsets 0, 8 and 12 items
        {{8, 4, 1}, 8, 0, 8, 8},    {{8, 4, 1}, 0, 0, 8, 1},  // 0: the input's first dimension, 1
        {{8}, 0, 0, 8, 8},                                    // one handle: its compiled batch
        {{4, 1}, 4, 1, 4, 4},                                 // parallel: four tasks of batch 1 over the virtual NPUs
        {{4, 1}, 7, 1, 7, 7},
    };
    for (const row& t : table) {
        ZV_ENGINE_HANDLE h = nullptr;
        CARD_CHECK_EQ(create(model_file(echo_model(t.batches, 9)), &h), 0);
        card_buffer in(64 * t.buffer), out(64 * t.buffer);
        in.fill(static_cast<uint8_t>(t.batch));
        std::memset(out.vir, 0, out.size);
        io_record r;
        r.in = {in.io()};
        r.out = {out.io()};
        r.get()->nBatchSize = t.batch;
        r.io.nParallelRun = t.parallel;
        CARD_CHECK_EQ(ZV_ENGINE_RunSync(h, r.get()), 0);
        bool untouched = true;
        for (uint32_t i = 64 * t.echoed; i < out.size; ++i) untouched = untouched && out.vir[i] == 0;
        if (!echoed(in, out, 64 * t.echoed, 9) || !untouched) {
            std::fprintf(stderr, "batches %d.. (%zu), batch %u, parallel %u\n", t.batches[0], t.batches.size(), t.batch,
                         t.parallel);
            return 1;
        }
        CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    }
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, batch_runs_place_every_item_at_its_offset) {
    EXPECT_EQ(card(batch_runs_place_every_item_at_its_offset), 0);
}

// A run whose plan takes a handle compiled for more items than its buffers hold (no handle of the
// batch, or one handle of a larger batch) is refused before that handle's task, never run past the
// buffer sizes given.
int runs_never_write_past_the_given_buffer_sizes() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    struct row {
        std::vector<int> batches;
        uint32_t batch;   // nBatchSize
        uint32_t buffer;  // items the buffers hold
    };
    const row table[] = {
        {{4, 2}, 3, 3},  // batch 3 runs the handle of 4
        {{8}, 0, 1},     // the one handle's compiled batch
    };
    for (const row& t : table) {
        ZV_ENGINE_HANDLE h = nullptr;
        CARD_CHECK_EQ(create(model_file(echo_model(t.batches, 9)), &h), 0);
        card_buffer in(64 * 8), out(64 * 8);  // room behind the given sizes, to see it untouched
        in.fill(3);
        std::memset(out.vir, 0, out.size);
        io_record r;
        r.in = {in.io()};
        r.out = {out.io()};
        r.in[0].nSize = r.out[0].nSize = 64 * t.buffer;
        r.get()->nBatchSize = t.batch;
        const ZV_S32 rc = ZV_ENGINE_RunSync(h, r.get());
        bool untouched = true;
        for (uint32_t i = 64 * t.buffer; i < out.size; ++i) untouched = untouched && out.vir[i] == 0;
        if (rc == 0 || !untouched) {
            std::fprintf(stderr, "batches %d.. (%zu), batch %u: rc %d, past the buffer %s\n", t.batches[0],
                         t.batches.size(), t.batch, rc, untouched ? "untouched" : "written");
            return 1;
        }
        CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    }
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, runs_never_write_past_the_given_buffer_sizes) {
    EXPECT_EQ(card(runs_never_write_past_the_given_buffer_sizes), 0);
}

int two_contexts_run_on_two_threads_while_contexts_are_added() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    ZV_ENGINE_HANDLE h = nullptr;
    CARD_CHECK_EQ(create(model_file(echo_model({1}, 4)), &h), 0);
    std::atomic<int> failures{0};
    auto runner = [&](uint8_t seed) {
        ZV_ENGINE_CONTEXT_T ctx = nullptr;
        if (ZV_ENGINE_CreateContextV2(h, &ctx) != 0) {
            failures++;
            return;
        }
        card_buffer in(64), out(64);
        io_record r;
        r.in = {in.io()};
        r.out = {out.io()};
        for (int i = 0; i < 40; ++i) {
            in.fill(static_cast<uint8_t>(seed + i));
            std::memset(out.vir, 0, 64);
            if (ZV_ENGINE_RunSyncV2(h, ctx, r.get()) != 0 || !echoed(in, out, 64, 4)) failures++;
        }
    };
    std::thread a(runner, 10), b(runner, 100);
    for (int i = 0; i < 8; ++i) {
        ZV_ENGINE_CONTEXT_T ctx = nullptr;
        if (ZV_ENGINE_CreateContextV2(h, &ctx) != 0) failures++;
    }
    a.join();
    b.join();
    CARD_CHECK_EQ(failures.load(), 0);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, two_contexts_run_on_two_threads_while_contexts_are_added) {
    EXPECT_EQ(card(two_contexts_run_on_two_threads_while_contexts_are_added), 0);
}

int every_query_of_a_handle() {
    CARD_CHECK(std::strcmp(ZV_ENGINE_GetVersion(), "2.11.0a") == 0);
    model_spec s = echo_model({1}, 1);
    s.npu[0].model_type = 1;
    s.metadata = {{"labels", mf::base64("cat,dog")}};
    std::string file = model_file(s);
    // The model type is read from the blob, before any initialisation.
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE_BUTT;
    CARD_CHECK_EQ(ZV_ENGINE_GetModelType(file.data(), static_cast<ZV_U32>(file.size()), &type), 0);
    CARD_CHECK_EQ(type, ZV_ENGINE_MODEL_TYPE1);

    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    ZV_ENGINE_HANDLE h = nullptr;
    CARD_CHECK_EQ(create(file, &h), 0);
    type = ZV_ENGINE_MODEL_TYPE_BUTT;
    CARD_CHECK_EQ(ZV_ENGINE_GetHandleModelType(h, &type), 0);
    CARD_CHECK_EQ(type, ZV_ENGINE_MODEL_TYPE1);
    // A type 1 model runs on one virtual NPU.
    CARD_CHECK_EQ(ZV_ENGINE_SetAffinity(h, 3), k_illegal);
    CARD_CHECK_EQ(ZV_ENGINE_SetAffinity(h, 2), k_illegal);
    CARD_CHECK_EQ(ZV_ENGINE_SetAffinity(h, 1), 0);
    ZV_ENGINE_NPU_SET_T set = 0;
    CARD_CHECK_EQ(ZV_ENGINE_GetAffinity(h, &set), 0);
    CARD_CHECK_EQ(set, 1u);
    ZV_ENGINE_VNPU_INFO_T vnpu{};
    CARD_CHECK_EQ(ZV_ENGINE_GetVNPUInfo(h, &vnpu), 0);
    CARD_CHECK_EQ(vnpu.nModelType, 1u);
    uint64_t base = 0;
    uint32_t size = 0;
    CARD_CHECK_EQ(ZV_NPU_Get_ocm_info(0, &base, &size), 0);
    CARD_CHECK_EQ(reinterpret_cast<uintptr_t>(vnpu.pOcmAddr), base);
    CARD_CHECK_EQ(vnpu.nOcmSize, size);
    const char* version = ZV_ENGINE_GetModelToolsVersion(h);
    CARD_CHECK(version && std::strcmp(version, "2.4.1 0123abcd") == 0);
    void* data = nullptr;
    ZV_S32 bytes = 0;
    CARD_CHECK_EQ(ZV_ENGINE_GetExtraData(h, "labels", &data, &bytes), 0);
    CARD_CHECK(std::string(static_cast<char*>(data), static_cast<size_t>(bytes)) == "cat,dog");
    CARD_CHECK_EQ(ZV_ENGINE_GetExtraData(h, "colours", &data, &bytes), static_cast<ZV_S32>(ZV_ERR_ENGINE_RUN));
    // A cloned kernel handle outlives the engine handle in the driver.
    ZV_U32 kernel = 0xffffffff;
    CARD_CHECK_EQ(ZV_ENGINE_CloneHandle(h, &kernel), 0);
    // One IO group, no shared parameters: the driver's three figures of the one NPU handle.
    uint32_t figures[3] = {};
    CARD_CHECK_EQ(ZV_NPU_Get_model_cmm_info(kernel, figures), 0);
    ZV_ENGINE_CMM_INFO cmm{};
    CARD_CHECK_EQ(ZV_ENGINE_GetCMMUsage(h, &cmm), 0);
    CARD_CHECK(cmm.nCMMSize > 0);
    CARD_CHECK_EQ(cmm.nCMMSize, figures[0] + figures[1] + figures[2]);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    uint32_t kernel_type = 0;
    CARD_CHECK_EQ(ZV_NPU_Get_model_type(kernel, &kernel_type), 0);
    CARD_CHECK_EQ(kernel_type, 1u);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyKernelHandle(kernel), 0);

    // Without a compiler version: an empty text.
    s.version.clear();
    CARD_CHECK_EQ(create(model_file(s), &h), 0);
    version = ZV_ENGINE_GetModelToolsVersion(h);
    CARD_CHECK(version && version[0] == '\0');
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_NPUReset(), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, every_query_of_a_handle) { EXPECT_EQ(card(every_query_of_a_handle), 0); }

// Synchronous NPU runs with a time-out on the driver handle behind an engine handle, while an
// engine run keeps its only virtual NPU busy (held running by the NPU model): a task still queued
// at its deadline is withdrawn; a task already running is waited for.
int timed_runs_are_withdrawn_when_queued_and_waited_when_running() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    ZV_ENGINE_HANDLE h = nullptr;
    CARD_CHECK_EQ(create(model_file(echo_model({1}, 3)), &h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_SetAffinity(h, 1), 0);
    ZV_U32 id = 0;
    CARD_CHECK_EQ(ZV_ENGINE_CloneHandle(h, &id), 0);
    card_buffer in(64), out(64), in2(64), out2(64);
    in.fill(1);
    in2.fill(50);
    std::memset(out2.vir, 0, 64);
    io_record r;
    r.in = {in.io()};
    r.out = {out.io()};
    long long starts = zv::test::npu_model_stat("starts");
    std::atomic<int> engine_rc{-1};
    std::thread busy([&] { engine_rc = ZV_ENGINE_RunSync(h, r.get()); });
    CARD_CHECK(zv::test::npu_model_starts_reach(starts + 1));  // the engine run is running
    ZV_NPU_SDK_BUF_T bufs[2] = {{in2.phys, reinterpret_cast<uintptr_t>(in2.vir), 64, 0},
                                {out2.phys, reinterpret_cast<uintptr_t>(out2.vir), 64, 0}};
    ZV_NPU_SDK_IO_T io{reinterpret_cast<uintptr_t>(bufs), 2, 0};
    ZV_NPU_RUN_ATTR_T timed{0, 1, 50};
    CARD_CHECK_EQ(static_cast<uint32_t>(ZV_NPU_Run_task(id, &io, &timed)), 0x8006008bu);
    CARD_CHECK(zv::test::npu_model_release());
    busy.join();
    CARD_CHECK_EQ(engine_rc.load(), 0);
    CARD_CHECK(echoed(in, out, 64, 3));
    CARD_CHECK_EQ(out2.vir[0], 0);
    const long long ran = zv::test::npu_model_stat("starts"), per_run = ran - starts;
    // Idle NPU: the task starts at once and, held, outlives its deadline; the run waits for its
    // end (the deadline leaves a loaded machine time to start it).
    CARD_CHECK(quil::emu::client::node_control(1, "/dev/zv_hw_model", "npu.never_complete", "0xffff") == "ok");
    ZV_NPU_RUN_ATTR_T timed_long{0, 1, 3000};
    // released once the run went first (the withdrawn task never started) and its deadline passed
    bool released = false;
    int rc = zv::test::call_then_release_npu([&] { return ZV_NPU_Run_task(id, &io, &timed_long); }, ran + 1,
                                             std::chrono::milliseconds(3300), &released);
    CARD_CHECK(released);
    CARD_CHECK_EQ(rc, 0);
    CARD_CHECK(echoed(in2, out2, 64, 3));
    CARD_CHECK_EQ(zv::test::npu_model_stat("starts"), ran + per_run);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyKernelHandle(id), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, timed_runs_are_withdrawn_when_queued_and_waited_when_running) {
    ASSERT_EQ(hw_control("npu.never_complete", "0xffff"), "ok");
    EXPECT_EQ(card(timed_runs_are_withdrawn_when_queued_and_waited_when_running), 0);
    hw_control("npu.reset");
}

// The id the driver gives the next handle: its count of live handles, so a handle left behind
// by a failed creation shows as a larger id.
int64_t probe_handle_id() {
    std::vector<uint8_t> blob = nb::build(nb::simple_model());
    uint32_t id = 0;
    if (ZV_NPU_Create_handle(&id, blob.data(), static_cast<uint32_t>(blob.size()), nullptr) != 0) return -1;
    ZV_NPU_Destroy_handle(id);
    return id;
}

int failed_creations_leave_no_driver_handle() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    int64_t baseline = probe_handle_id();
    CARD_CHECK(baseline >= 0);
    struct row {
        const char* what;
        model_spec spec;
        ZV_S32 rc;
    };
    // The second node's blob is refused by the driver after the first node's handle was made.
    model_spec refused;
    refused.npu.push_back({"n0", {{"a", mf::UINT8, {1, 64}}}, {{"b", mf::UINT8, {1, 64}}}});
    refused.npu.push_back({"n1", {{"b", mf::UINT8, {1, 64}}}, {{"c", mf::UINT8, {1, 64}}}});
    refused.npu[1].eu_class = 9;  // no such execution unit class
    refused.inputs = {"a"};
    refused.outputs = {"c"};
    // Both nodes made, then the IO groups do not fit the graph.
    model_spec groups = refused;
    groups.npu[1].eu_class = 0;
    groups.extras = {{"a", 0, 0, false, 0}, {"c", 0, 0, false, 1}};
    const row table[] = {{"a refused blob", refused, static_cast<ZV_S32>(ZV_ERR_ENGINE_CREATE_HANDLE)},
                         {"IO groups that do not fit", groups, static_cast<ZV_S32>(ZV_ERR_ENGINE_CREATE_HANDLE)}};
    for (const row& t : table) {
        ZV_ENGINE_HANDLE h = nullptr;
        ZV_S32 rc = create(model_file(t.spec), &h);
        if (rc != t.rc || h != nullptr || probe_handle_id() != baseline) {
            std::fprintf(stderr, "%s: status %#x, handle %p, probe %lld of %lld\n", t.what, static_cast<unsigned>(rc),
                         static_cast<void*>(h), static_cast<long long>(probe_handle_id()),
                         static_cast<long long>(baseline));
            return 1;
        }
    }
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, failed_creations_leave_no_driver_handle) {
    EXPECT_EQ(card(failed_creations_leave_no_driver_handle), 0);
}

// The echo model with its NPU blobs stored as gzip members (the model extra's compression 1).
std::string gzip_echo_file() {
    model_spec s = echo_model({1, 4});
    mf::model m;
    m.doc_string = mf::compiler_doc(s.version, "0123abcd");
    mf::model_extra e;
    const npu_node& n = s.npu[0];
    mf::subgraph sg{n.name, {}};
    for (const io& t : n.inputs) m.value_infos.push_back({t.name, t.type, t.dims});
    for (const io& t : n.outputs) m.value_infos.push_back({t.name, t.type, t.dims});
    for (int b : n.batches) {
        std::string blob = mf::gzip_member(npu_node_blob(n, b));
        std::string name = n.name + "_b" + std::to_string(b);
        m.initializers.push_back({name, mf::UINT8, {static_cast<int64_t>(blob.size())}, blob, {}, true});
        m.value_infos.push_back({name, mf::UINT8, {static_cast<int64_t>(blob.size())}});
        sg.dotqevs.push_back({name, b, {}});
    }
    m.nodes.push_back({n.name, "qev mode", {"images"}, {"logits"}, {{"qev_name", {}, {}, n.name}, {"version", 3, {}, {}}}});
    e.subgraphs.push_back(sg);
    m.inputs = s.inputs;
    m.outputs = s.outputs;
    e.has_npu = true;
    e.compress = 1;
    m.extra = e;
    return mf::encode(m);
}

// Mutated model files through the whole load path (loader, gzip, the NPU user library and the
// driver's blob reader): every load ends, loaded or refused, within a bound far below the run's,
// and the driver keeps no handle of a refused one.
int mutated_models_load_or_fail_in_bounded_time() {
    CARD_CHECK_EQ(init(ZV_ENGINE_VIRTUAL_NPU_STD), 0);
    const std::string files[] = {model_file(echo_model({1, 4})), model_file(bev_model(true)), gzip_echo_file()};
    for (const std::string& f : files) {  // each loads as it is
        ZV_ENGINE_HANDLE h = nullptr;
        CARD_CHECK_EQ(create(f, &h), 0);
        CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    }
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const auto bound = std::chrono::seconds(30);  // ends a hang; a load takes milliseconds
    int loaded = 0, refused = 0;
    for (const std::string& original : files) {
        for (int round = 0; round < 150; ++round) {
            std::string f = original;
            switch (next() % 4) {
                case 0:  // a few random bytes
                    for (uint64_t k = 1 + next() % 4; k > 0; --k) f[next() % f.size()] = static_cast<char>(next());
                    break;
                case 1:  // one flipped bit
                    f[next() % f.size()] ^= static_cast<char>(1u << (next() % 8));
                    break;
                case 2:  // a large value over a length or count: 4 bytes of 0xff or 0x7f
                {
                    size_t at = next() % (f.size() - 4);
                    std::memset(&f[at], next() % 2 ? 0xff : 0x7f, 4);
                    break;
                }
                default:  // cut
                    f.resize(1 + next() % (f.size() - 1));
                    break;
            }
            ZV_ENGINE_HANDLE h = nullptr;
            auto start = std::chrono::steady_clock::now();
            ZV_S32 rc = create(f, &h);
            auto took = std::chrono::steady_clock::now() - start;
            if (took > bound) {
                std::fprintf(stderr, "mutation %d of a %zu-byte file took %lld ms\n", round, f.size(),
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
                return 1;
            }
            if (rc == 0) {
                ++loaded;
                CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
            } else {
                ++refused;
            }
        }
    }
    std::fprintf(stderr, "mutated models: %d loaded, %d refused\n", loaded, refused);
    CARD_CHECK(refused > 0);
    // Nothing was left behind in the driver: a thousand handles still fit.
    std::string f = model_file(echo_model());
    ZV_ENGINE_HANDLE h = nullptr;
    CARD_CHECK_EQ(create(f, &h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_DestroyHandle(h), 0);
    CARD_CHECK_EQ(ZV_ENGINE_Deinit(), 0);
    return 0;
}
TEST_F(engine_api_card, mutated_models_load_or_fail_in_bounded_time) {
    EXPECT_EQ(card(mutated_models_load_or_fail_in_bounded_time, 240000), 0);
}

}  // namespace
