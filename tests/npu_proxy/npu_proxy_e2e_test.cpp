// The host NPU proxy end to end: ZV_ENGINE_* from this host process over the emulated card to
// the worker's NPU handlers and the card engine, with models from the model file writer.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "engine_api_models.hpp"
#include "npu_program.h"
#include "quil_npu_api.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "real_card_suite.hpp"

namespace {

using namespace std::chrono_literals;
namespace models = zv::engine_api_test;

// Status codes are written in unsigned hex and cast, because the calls return them as signed
// 32-bit numbers; without the cast the comparisons would mix signs.
constexpr s32 invalid_handle = static_cast<s32>(0x80060081u);
constexpr s32 map_failed = static_cast<s32>(0x800B0080u);

// Card memory of this process, freed at scope exit.
class card_block {
public:
    // A failed allocation is kept in m_rc and does not throw, so callers ask ok() before relying
    // on the block. The allocation is made on the calling thread's runtime context, which
    // therefore has to be set.
    explicit card_block(size_t size) : m_size(size) { m_rc = quilrtMalloc(&m_addr, size, QUIL_MEM_MALLOC_HUGE_FIRST); }
    // Allocates exactly the string's length, then copies it to the card. ok() speaks for the
    // allocation, not for this copy.
    card_block(const std::string& bytes) : card_block(bytes.size()) { put(bytes.data(), bytes.size()); }
    // Freeing needs the runtime still up, so a block must go before its context or device does.
    // The fixture and the thread test below order their cleanup by this.
    ~card_block() {
        if (m_addr)
            quilrtFree(m_addr);
    }
    // A copy would free the same card address twice. Lists of blocks therefore hold them through
    // unique_ptr.
    card_block(const card_block&) = delete;
    card_block& operator=(const card_block&) = delete;
    bool ok() const { return m_rc == 0 && m_addr; }
    void* addr() const { return m_addr; }
    // The card pointer's value is the physical address that IO buffers carry.
    u64 phy() const { return static_cast<u64>(reinterpret_cast<uintptr_t>(m_addr)); }
    u32 size() const { return static_cast<u32>(m_size); }
    quilError put(const void* data, size_t n) { return quilrtMemcpy(m_addr, data, n, QUIL_MEMCPY_HOST_TO_DEVICE); }
    // Returns the whole block as a fresh host copy. The vector starts as zeros and the copy's
    // status is not passed on, so tests compare with data that is not all zero.
    std::vector<uint8_t> get() const {
        std::vector<uint8_t> out(m_size);
        quilrtMemcpy(out.data(), m_addr, m_size, QUIL_MEMCPY_DEVICE_TO_HOST);
        return out;
    }

private:
    size_t m_size;
    void* m_addr = nullptr;
    quilError m_rc = -1;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The sum is cut to 8 bits: seed 3 gives 3, 10, 17, and seed 200 reaches 256 at i = 8, stored
    // as 0. As 7 is odd, no value repeats within 256 bytes, so misplaced data shows.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// One IO record over one input and one output buffer.
struct run_io {
    // io points at in and out of this same object, so a copied run_io would still refer to the
    // original's buffers; keep it a local and change it in place. It holds addresses only and does
    // not keep the blocks alive. Fields not set here, the batch size among them, are 0.
    ZV_ENGINE_IO_BUFFER_T in{}, out{};
    ZV_ENGINE_IO_T io{};
    run_io(const card_block& input, const card_block& output) {
        in.phyAddr = input.phy();
        in.nSize = input.size();
        out.phyAddr = output.phy();
        out.nSize = output.size();
        io.pInputs = &in;
        io.nInputSize = 1;
        io.pOutputs = &out;
        io.nOutputSize = 1;
    }
};

// The result of `f`, failing the test when it takes over 30 s.
template <typename F>
auto bounded(F f) {
    // f runs on a new thread, which has no current runtime context of its own, so an f that needs
    // one sets it first. The limit marks the test as failed but does not cancel the call: get()
    // still waits for the result.
    auto fut = std::async(std::launch::async, f);
    if (fut.wait_for(30s) != std::future_status::ready)
        ADD_FAILURE() << "call did not end within 30 s";
    return fut.get();
}

// Each test starts with the runtime on device 1 and the engine initialised in the standard mode.
// Tests with handles destroy them themselves; the fixture owns just the model images.
class NpuProxyE2E : public rt_e2e::real_card_suite {
protected:
    void SetUp() override {
        real_card_suite::SetUp();
        // The base class may already have ended the set-up, and then none of the calls below may
        // run. Otherwise their order is fixed: runtime, then device, then engine.
        if (set_up_ended())
            return;
        ASSERT_EQ(quilInit(nullptr), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        ZV_ENGINE_NPU_ATTR_T attr{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
        ASSERT_EQ(QUIL_ENGINE_Init(&attr), 0);
    }
    void TearDown() override {
        if (!rt_e2e::real_card_built())
            return;
        // The blocks free card memory in their destructors, so they go while the device is still
        // set. GoogleTest calls TearDown even after a failed SetUp and the worker may have been
        // killed, hence no results are checked here.
        m_images.clear();
        (void)QUIL_ENGINE_Deinit();
        quilrtResetDevice(1);
        quilFinalize();
    }

    // A model placed in card memory and loaded; the block stays with the test.
    ZV_ENGINE_HANDLE load(const std::string& model) {
        // ASSERT cannot be used in a function that returns a value, so failures are only recorded
        // here, and a failed load should be caught by the caller's null check on the handle. The
        // newest image is m_images.back(), which one test uses to reach beyond its end.
        m_images.push_back(std::make_unique<card_block>(model));
        EXPECT_TRUE(m_images.back()->ok());
        ZV_ENGINE_HANDLE h = nullptr;
        EXPECT_EQ(QUIL_ENGINE_CreateHandle(&h, m_images.back()->addr(), m_images.back()->size()), 0);
        return h;
    }

    std::vector<std::unique_ptr<card_block>> m_images;
};

// Every export through its main path, on an echo model of one NPU node (64 bytes in, 64 out).
TEST_F(NpuProxyE2E, EveryExportAnswersFromTheCard) {
    const char* version = QUIL_ENGINE_GetVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "2.11.0a");
    // Compares the two pointers, not the texts: the second call must return the string already
    // held.
    EXPECT_EQ(QUIL_ENGINE_GetVersion(), version) << "a thread asks once";

    ZV_ENGINE_NPU_ATTR_T attr;
    // The marker makes sure that the mode read back was written by the call and was not left over
    // on the stack.
    std::memset(&attr, 0x5a, sizeof attr);
    ASSERT_EQ(QUIL_ENGINE_GetVNPUAttr(&attr), 0);
    EXPECT_EQ(attr.eHardMode, ZV_ENGINE_VIRTUAL_NPU_STD);

    const std::string model = models::model_file(models::echo_model());
    card_block image(model);
    ASSERT_TRUE(image.ok());
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE_BUTT;
    EXPECT_EQ(QUIL_ENGINE_GetModelType(image.addr(), image.size(), &type), 0);
    EXPECT_EQ(type, ZV_ENGINE_MODEL_TYPE0);

    ZV_ENGINE_HANDLE h = nullptr, named = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateHandle(&h, image.addr(), image.size()), 0);
    ASSERT_NE(h, nullptr);
    char name[] = "det";
    // Filled by position: NPU set 1, then the name, then zeros. The same image gives a second,
    // independent handle.
    ZV_ENGINE_HANDLE_EXTRA_T extra{1, reinterpret_cast<s8*>(name), {}};
    ASSERT_EQ(QUIL_ENGINE_CreateHandleV2(&named, image.addr(), image.size(), &extra), 0);
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named, h);

    type = ZV_ENGINE_MODEL_TYPE_BUTT;
    EXPECT_EQ(QUIL_ENGINE_GetHandleModelType(h, &type), 0);
    EXPECT_EQ(type, ZV_ENGINE_MODEL_TYPE0);
    u32 groups = 0;
    EXPECT_EQ(QUIL_ENGINE_GetGroupIOInfoCount(h, &groups), 0);
    EXPECT_EQ(groups, 1u);
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    ASSERT_EQ(QUIL_ENGINE_GetIOInfo(h, &info), 0);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->nInputSize, 1u);
    ASSERT_EQ(info->nOutputSize, 1u);
    EXPECT_STREQ(info->pInputs[0].pName, "images");
    ASSERT_EQ(info->pInputs[0].nShapeSize, 4);
    // The sizes agree: at one byte per element, 64 bytes with a last dimension of 8 leave 8 for
    // the other three together.
    EXPECT_EQ(info->pInputs[0].pShape[3], 8);
    EXPECT_EQ(info->pInputs[0].nSize, 64u);
    EXPECT_EQ(info->pInputs[0].eDataType, ZV_ENGINE_DT_UINT8);
    EXPECT_STREQ(info->pOutputs[0].pName, "logits");
    ZV_ENGINE_IO_INFO_T* group0 = nullptr;
    EXPECT_EQ(QUIL_ENGINE_GetGroupIOInfo(h, 0, &group0), 0);
    // The same pointer is expected, so both queries share one decoded record.
    EXPECT_EQ(group0, info) << "group 0 is the handle's IO information";

    card_block input(64), output(64);
    ASSERT_TRUE(input.ok() && output.ok());
    const std::vector<uint8_t> data = pattern(64, 3);
    ASSERT_EQ(input.put(data.data(), data.size()), 0);
    run_io r(input, output);
    EXPECT_EQ(QUIL_ENGINE_CreateContext(h), 0);
    EXPECT_EQ(QUIL_ENGINE_RunSync(h, &r.io), 0);
    EXPECT_EQ(output.get(), data);
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateContextV2(h, &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(QUIL_ENGINE_RunSyncV2(h, ctx, &r.io), 0);
    // Two answers are accepted for the model's only group: success or -1. Group 1 does not exist
    // and must give the illegal-parameter status instead, so the two cases stay apart.
    const s32 group_run = QUIL_ENGINE_RunGroupIOSync(h, ctx, 0, &r.io);
    EXPECT_TRUE(group_run == 0 || group_run == static_cast<s32>(0xFFFFFFFFu)) << std::hex << group_run;
    EXPECT_EQ(QUIL_ENGINE_RunGroupIOSync(h, ctx, 1, &r.io), static_cast<s32>(0x80060084u)) << "group out of range";

    EXPECT_EQ(QUIL_ENGINE_SetAffinity(h, 1), 0);
    ZV_ENGINE_NPU_SET_T set = 0;
    EXPECT_EQ(QUIL_ENGINE_GetAffinity(h, &set), 0);
    EXPECT_EQ(set, 1u);
    // Mask 8 sets bit 3 alone. The refusal is checked only as non-zero, with no particular code.
    EXPECT_NE(QUIL_ENGINE_SetAffinity(h, 8), 0) << "a mask the NPU mode does not allow";
    ZV_ENGINE_CMM_INFO usage{0};
    EXPECT_EQ(QUIL_ENGINE_GetCMMUsage(h, &usage), 0);
    EXPECT_GT(usage.nCMMSize, 0u);
    const char* tools = QUIL_ENGINE_GetModelToolsVersion(h);
    ASSERT_NE(tools, nullptr);
    // Searching backwards from position 0 can match only there, so this tests for a prefix and
    // lets any suffix follow the version.
    EXPECT_EQ(std::string(tools).rfind("2.4.1", 0), 0u) << tools;

    // Both handles go before the reset, so it runs with none of this test's handles open.
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(named), 0);
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
    EXPECT_EQ(QUIL_ENGINE_NPUReset(), 0);
}

// A C program on the public headers calls every export with the card engine's records, and
// the runtime engine API beside them.
TEST_F(NpuProxyE2E, CProgramCallsEveryExport) {
    // The model is passed as host bytes; the C program copies it to the card itself.
    const std::string model = models::model_file(models::echo_model());
    EXPECT_EQ(npu_program_all_exports(model.data(), static_cast<u32>(model.size())), 0)
        << "the line of npu_program.c that failed";
}

// Outputs computed on the card from the inputs, through the first context and a context of its
// own, for several runs of one handle.
TEST_F(NpuProxyE2E, RunsComputeTheirOutputs) {
    // The second argument is what the model adds to each byte, so a plain copy of the input would
    // not pass.
    ZV_ENGINE_HANDLE h = load(models::model_file(models::echo_model({1}, 5)));
    ASSERT_NE(h, nullptr);
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateContextV2(h, &ctx), 0);
    card_block input(64), output(64);
    for (uint8_t seed : {1, 77, 200}) {
        const std::vector<uint8_t> data = pattern(64, seed);
        ASSERT_EQ(input.put(data.data(), data.size()), 0);
        run_io r(input, output);
        // Odd seeds (1 and 77) run without naming a context, seed 200 runs through ctx. Both ways
        // share the handle and the same two blocks, and new input each time keeps an old output
        // from matching.
        ASSERT_EQ(seed % 2 ? QUIL_ENGINE_RunSync(h, &r.io) : QUIL_ENGINE_RunSyncV2(h, ctx, &r.io), 0);
        std::vector<uint8_t> want(data);
        for (auto& b : want)
            b = static_cast<uint8_t>(b + 5);
        // Expected bytes wrap as on the card: 252 + 5 is 257 and becomes 1.
        EXPECT_EQ(output.get(), want) << "seed " << int(seed);
    }
    run_io wrong(input, output);
    // The buffers remain valid and only the count is off: 0 against the model's one input.
    wrong.io.nInputSize = 0;
    EXPECT_EQ(QUIL_ENGINE_RunSyncV2(h, ctx, &wrong.io), static_cast<s32>(0x80060084u)) << "count mismatch";
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
}

// The IO information is decoded once per (handle, group) and dropped with the handle: a handle
// value the card hands out again describes its new model.
TEST_F(NpuProxyE2E, IoInfoIsCachedUntilTheHandleIsDestroyed) {
    ZV_ENGINE_HANDLE first = load(models::model_file(models::echo_model()));
    ASSERT_NE(first, nullptr);
    ZV_ENGINE_IO_INFO_T *a = nullptr, *b = nullptr;
    ASSERT_EQ(QUIL_ENGINE_GetIOInfo(first, &a), 0);
    ASSERT_EQ(QUIL_ENGINE_GetIOInfo(first, &b), 0);
    // Equal pointers show that the second query did not decode a new record.
    EXPECT_EQ(a, b) << "a cache hit";
    // Destroying the handle also ends the life of the record behind a and b. Below this line a is
    // used only as a value to compare with and must not be read through.
    ASSERT_EQ(QUIL_ENGINE_DestroyHandle(first), 0);

    models::model_spec other = models::echo_model();
    // The tensor is renamed both in the node that reads it and in the model's input list; the two
    // names have to agree. The new name tells a fresh record from a stale one.
    other.npu[0].inputs[0].name = "frames";
    other.inputs = {"frames"};
    ZV_ENGINE_HANDLE second = load(models::model_file(other));
    ASSERT_NE(second, nullptr);
    ZV_ENGINE_IO_INFO_T* c = nullptr;
    ASSERT_EQ(QUIL_ENGINE_GetIOInfo(second, &c), 0);
    // Whether the card reuses the handle value is its own affair, so the test accepts both and the
    // message says which one happened. Reuse is the case where a stale cache entry would return
    // the old name.
    EXPECT_STREQ(c->pInputs[0].pName, "frames") << (second == first ? "the same handle value" : "another value");

    ZV_ENGINE_IO_INFO_T* untouched = a;
    // If the old value was handed out again, first is a live handle and no longer a bad one, so
    // null is queried instead.
    EXPECT_EQ(QUIL_ENGINE_GetIOInfo(first == second ? nullptr : first, &untouched), invalid_handle);
    EXPECT_EQ(untouched, a) << "a refused query leaves the output";
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(second), 0);
}

// Two host threads, each on a runtime context of its own, run one handle at the same time.
TEST_F(NpuProxyE2E, TwoHostThreadsRunOneHandle) {
    ZV_ENGINE_HANDLE h = load(models::model_file(models::echo_model({1}, 1)));
    ASSERT_NE(h, nullptr);
    // Returns a number for the main thread to check: 1 for the runtime context, 10 for the engine
    // context, 2 for a failed copy or run, 3 for wrong output, 0 for success.
    auto worker = [h](uint8_t seed) -> int {
        quilrtContext rt = nullptr;
        // The current runtime context belongs to a thread, so a new thread has to set one before
        // it can allocate or run.
        if (quilrtCreateContext(&rt, 1) != 0 || quilrtSetCurrentContext(rt) != 0)
            return 1;
        ZV_ENGINE_CONTEXT_T ctx = nullptr;
        int bad = QUIL_ENGINE_CreateContextV2(h, &ctx) != 0 ? 10 : 0;
        {
            // The inner scope frees both blocks before the runtime context they were allocated on
            // is destroyed below.
            card_block input(64), output(64);
            for (int i = 0; i < 20 && !bad; ++i) {
                // The threads use first bytes 10 to 29 and 90 to 109, so their data differ in each
                // round and an output that reached the wrong thread fails the comparison.
                std::vector<uint8_t> data = pattern(64, static_cast<uint8_t>(seed + i));
                run_io r(input, output);
                if (input.put(data.data(), data.size()) != 0 || QUIL_ENGINE_RunSyncV2(h, ctx, &r.io) != 0) {
                    bad = 2;
                    break;
                }
                for (auto& v : data)
                    v = static_cast<uint8_t>(v + 1);
                if (output.get() != data)
                    bad = 3;
            }
        }
        quilrtDestroyContext(rt);
        return bad;
    };
    auto one = std::async(std::launch::async, worker, uint8_t{10});
    auto two = std::async(std::launch::async, worker, uint8_t{90});
    ASSERT_EQ(one.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(two.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(two.get(), 0);
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
}

// Values the card never handed out, and model images outside allocated card memory, are refused
// on the card with a status; nothing crashes.
TEST_F(NpuProxyE2E, ForgedHandlesAndForeignAddressesAreRefused) {
    // An arbitrary value in pointer form. The host never reads through it; the calls below only
    // pass it on.
    const auto forged = reinterpret_cast<ZV_ENGINE_HANDLE>(uintptr_t{0x7f001234});
    ZV_ENGINE_NPU_SET_T set = 77;
    EXPECT_EQ(QUIL_ENGINE_GetAffinity(forged, &set), invalid_handle);
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(forged), invalid_handle);
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    EXPECT_EQ(QUIL_ENGINE_GetIOInfo(forged, &info), invalid_handle);
    EXPECT_EQ(info, nullptr);
    const char* tools = QUIL_ENGINE_GetModelToolsVersion(forged);
    ASSERT_NE(tools, nullptr);
    // A refused handle gives an empty string, not null. Null is what the last test expects once
    // the worker is dead, so the two cases can be told apart.
    EXPECT_STREQ(tools, "");
    card_block input(64), output(64);
    // The buffers are real, which leaves the forged handle as the reason for the refusal.
    run_io r(input, output);
    EXPECT_EQ(QUIL_ENGINE_RunSync(forged, &r.io), invalid_handle);

    ZV_ENGINE_HANDLE h = load(models::model_file(models::echo_model()));
    const auto forged_ctx = reinterpret_cast<ZV_ENGINE_CONTEXT_T>(uintptr_t{0x7f005678});
    // Now the handle is real and only the context is forged; the status is the same as for a bad
    // handle.
    EXPECT_EQ(QUIL_ENGINE_RunSyncV2(h, forged_ctx, &r.io), invalid_handle);

    // Starts as a non-null value, so the null check after the call proves that a failed create
    // clears its output. The IO query differs: on refusal it leaves the output alone.
    ZV_ENGINE_HANDLE none = reinterpret_cast<ZV_ENGINE_HANDLE>(uintptr_t{1});
    EXPECT_EQ(QUIL_ENGINE_CreateHandle(&none, nullptr, 64), map_failed) << "address 0";
    EXPECT_EQ(none, nullptr);
    ZV_ENGINE_MODEL_TYPE_T type;
    EXPECT_EQ(QUIL_ENGINE_GetModelType(reinterpret_cast<void*>(uintptr_t{0x1000}), 64, &type), map_failed)
        << "not allocated card memory";
    // The address is valid but the size reaches 4096 bytes beyond the allocation, so the whole
    // range has to be checked and not just its start.
    EXPECT_EQ(QUIL_ENGINE_GetModelType(m_images.back()->addr(), m_images.back()->size() + 4096, &type), map_failed)
        << "past the block's end";
    EXPECT_EQ(QUIL_ENGINE_Init(nullptr), static_cast<s32>(QUIL_ERR_NPU_NULL_POINTER));
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
    // The second destroy must be refused by value, as the handle is no longer known.
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), invalid_handle) << "a destroyed handle";
}

// Every buffer of the three runs must lie in a block of this process's worker and hold the
// model's tensor times the batch, whatever size the host gave: else the run is refused with the
// engine's illegal-parameter status before the NPU starts, nothing is written, and the worker
// serves on.
TEST_F(NpuProxyE2E, RunBuffersMustHoldTheirTensorsInsideThisProcesssBlocks) {
    constexpr s32 illegal = static_cast<s32>(0x80060084u);
    // Built for batches of 2 and 1, adding 1 to each byte. The larger batch matters for the rows
    // with batch 2 and batch 0.
    ZV_ENGINE_HANDLE h = load(models::model_file(models::echo_model({2, 1}, 1)));
    ASSERT_NE(h, nullptr);
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateContextV2(h, &ctx), 0);
    // These three are allocated before the block that is freed next, so none of them can have
    // taken over its address.
    card_block input(64), output(64), small(16);
    u64 freed = 0;
    {
        card_block gone(64);
        freed = gone.phy();
    }
    ASSERT_TRUE(input.ok() && output.ok() && small.ok());
    // Two different non-zero fills, one for each block, so a stray write of zeros or of the other
    // fill would be seen.
    const std::vector<uint8_t> untouched(16, 0xA5), kept(64, 0x5A);
    struct row {
        const char* name;
        bool input;  // which side gets the buffer
        u64 phy;
        u32 size;
        u32 batch;  // 0: the model's largest compiled batch (2)
    };
    // The tensor takes 64 bytes per batch. Size 65 fits the tensor but runs one byte past the
    // block; batch 2 needs 2 * 64 = 128 bytes; batch 0 stands for the largest compiled batch, 2,
    // and needs 128 as well. The 16-byte rows state their true size, which is too small for the
    // tensor.
    const row rows[] = {
        {"output: a freed buffer", false, freed, 64, 1},
        {"output: an address never allocated", false, 0x1000, 64, 1},
        {"output: a 16-byte block for the 64-byte tensor", false, small.phy(), 16, 1},
        {"output: a range running past its block's end", false, output.phy(), 65, 1},
        {"output: batch 2 in a block of one tensor", false, output.phy(), 64, 2},
        {"output: batch 0 in a block of one tensor", false, output.phy(), 64, 0},
        {"input: a 16-byte block for the 64-byte tensor", true, small.phy(), 16, 1},
    };
    const auto runs = {0, 1, 2};  // RunSync, RunSyncV2, RunGroupIOSync
    const auto run = [&](int which, run_io& r) {
        return which == 0 ? QUIL_ENGINE_RunSync(h, &r.io)
               : which == 1 ? QUIL_ENGINE_RunSyncV2(h, ctx, &r.io)
                            : QUIL_ENGINE_RunGroupIOSync(h, ctx, 0, &r.io);
    };
    // Three ways to run times seven rows gives 21 cases on one handle and one worker, so harm done
    // by an early case would show in the later ones.
    for (int which : runs)
        for (const row& x : rows) {
            SCOPED_TRACE(std::string(x.name) + ", run " + std::to_string(which));
            // Both fills are written anew for each case, because the good run at the end of the
            // previous one has overwritten the output block.
            ASSERT_EQ(small.put(untouched.data(), untouched.size()), 0);
            ASSERT_EQ(output.put(kept.data(), kept.size()), 0);
            run_io r(input, output);
            // Only one side is replaced and the other keeps its valid buffer, so the refusal can
            // be put down to the row's side.
            auto& b = x.input ? r.in : r.out;
            b.phyAddr = x.phy;
            b.nSize = x.size;
            r.io.nBatchSize = x.batch;
            EXPECT_EQ(run(which, r), illegal);
            EXPECT_EQ(small.get(), untouched) << "nothing written";
            EXPECT_EQ(output.get(), kept) << "nothing written";
            // the worker serves on
            const std::vector<uint8_t> data = pattern(64, 11);
            ASSERT_EQ(input.put(data.data(), data.size()), 0);
            // A normal run on the same handle and context follows each refusal: batch 1 needs
            // exactly the 64 bytes that the blocks have.
            run_io good(input, output);
            good.io.nBatchSize = 1;
            EXPECT_EQ(QUIL_ENGINE_RunSyncV2(h, ctx, &good.io), 0);
            std::vector<uint8_t> want(data);
            for (auto& v : want)
                v = static_cast<uint8_t>(v + 1);
            EXPECT_EQ(output.get(), want);
        }
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
}

// Run buffers from the system proxy (QUIL_SYS_MemAlloc with and without a mapping, and cached)
// compute their outputs; the allocation's own mapping, which a run uses, is not unmapped by the
// host's QUIL_SYS_Munmap; a freed block is refused on either side, and the worker serves on.
TEST_F(NpuProxyE2E, RunsOnSystemProxyBlocks) {
    constexpr s32 illegal = static_cast<s32>(0x80060084u);
    // The system proxy has to be initialised before its allocations and is closed at the end,
    // after they are freed.
    ASSERT_EQ(QUIL_SYS_Init(), 0);
    ZV_ENGINE_HANDLE h = load(models::model_file(models::echo_model({1}, 3)));
    ASSERT_NE(h, nullptr);
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateContextV2(h, &ctx), 0);
    const auto token = reinterpret_cast<const ZV_S8*>("npu_e2e");
    ZV_U64 mapped = 0, bare = 0, cached = 0, out = 0;
    ZV_VOID *mapped_vir = nullptr, *cached_vir = nullptr, *out_vir = nullptr;
    ASSERT_EQ(QUIL_SYS_MemAlloc(&mapped, &mapped_vir, 64, 0, token), 0);
    // Null in place of the address output asks for memory without a host mapping, so this block is
    // freed with a null address too.
    ASSERT_EQ(QUIL_SYS_MemAlloc(&bare, nullptr, 64, 0, token), 0);
    ASSERT_EQ(QUIL_SYS_MemAllocCached(&cached, &cached_vir, 64, 0, token), 0);
    ASSERT_EQ(QUIL_SYS_MemAlloc(&out, &out_vir, 64, 0, token), 0);
    // Turns a physical address back into the pointer form that quilrtMemcpy takes for card memory.
    const auto card = [](ZV_U64 phy) { return reinterpret_cast<void*>(static_cast<uintptr_t>(phy)); };
    const auto run = [&](ZV_U64 in_phy, ZV_U64 out_phy) {
        // The buffer records are locals of the lambda, which is enough because the run is
        // synchronous and they are needed only until it returns.
        ZV_ENGINE_IO_BUFFER_T in{}, o{};
        in.phyAddr = in_phy, in.nSize = 64, o.phyAddr = out_phy, o.nSize = 64;
        ZV_ENGINE_IO_T io{};
        io.pInputs = &in, io.nInputSize = 1, io.pOutputs = &o, io.nOutputSize = 1;
        return QUIL_ENGINE_RunSyncV2(h, ctx, &io);
    };
    // An ASSERT in here leaves only the lambda; the test goes on after it. The input block varies
    // while the results go to the shared block out.
    const auto computes = [&](ZV_U64 in_phy, uint8_t seed) {
        const std::vector<uint8_t> data = pattern(64, seed);
        ASSERT_EQ(quilrtMemcpy(card(in_phy), data.data(), data.size(), QUIL_MEMCPY_HOST_TO_DEVICE), 0);
        ASSERT_EQ(run(in_phy, out), 0);
        std::vector<uint8_t> got(64), want(data);
        ASSERT_EQ(quilrtMemcpy(got.data(), card(out), got.size(), QUIL_MEMCPY_DEVICE_TO_HOST), 0);
        for (auto& b : want)
            b = static_cast<uint8_t>(b + 3);
        EXPECT_EQ(got, want);
    };
    struct row {
        const char* name;
        ZV_U64 in;
    };
    // Three kinds of allocation with two seeds each make six runs. As they share one output block,
    // the second seed shows that each run writes new data.
    for (const row& x : {row{"mapped", mapped}, row{"without a mapping", bare}, row{"cached", cached}})
        for (uint8_t seed : {9, 140}) {
            SCOPED_TRACE(std::string(x.name) + " input, seed " + std::to_string(seed));
            computes(x.in, seed);
        }
    // The unmap must fail, and the run that follows proves that the mapping is still usable.
    EXPECT_NE(QUIL_SYS_Munmap(out_vir, 64), 0) << "the allocation's own mapping stays";
    computes(mapped, 33);
    ASSERT_EQ(QUIL_SYS_MemFree(mapped, mapped_vir), 0);
    // The number in mapped is now only a stale address. It is tried as input and then as output,
    // each time with a live block on the other side, and a normal run follows to show that the
    // worker still answers.
    EXPECT_EQ(run(mapped, out), illegal) << "a freed input";
    EXPECT_EQ(run(bare, mapped), illegal) << "a freed output";
    computes(bare, 71);
    EXPECT_EQ(QUIL_SYS_MemFree(bare, nullptr), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(cached, cached_vir), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(out, out_vir), 0);
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
    EXPECT_EQ(QUIL_SYS_Deinit(), 0);
}

// The host's virtual addresses never reach the card engine: a CPU operator that reads and writes
// its buffers through them works on the worker's own mapping of the blocks.
TEST_F(NpuProxyE2E, HostVirtualAddressesDoNotReachTheEngine) {
    constexpr int rows = models::bev_rows;
    ZV_ENGINE_HANDLE h = load(models::model_file(models::bev_model(false)));
    ASSERT_NE(h, nullptr);
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    ASSERT_EQ(QUIL_ENGINE_GetIOInfo(h, &info), 0);
    ASSERT_EQ(info->nInputSize, 6u);
    ASSERT_EQ(info->nOutputSize, 1u);
    std::vector<std::unique_ptr<card_block>> blocks;
    using buffer_t = decltype(run_io::in);
    std::vector<buffer_t> ins(6), outs(1);
    // Appends a card block and describes it in b, with a made-up host address in pVirAddr. The
    // call order fixes the positions: blocks 0 to 5 are the inputs, block 6 is the output read
    // back below.
    const auto bind = [&](buffer_t& b, u32 size, uintptr_t host_vir) {
        blocks.push_back(std::make_unique<card_block>(size));
        b = buffer_t{};
        b.phyAddr = blocks.back()->phy();
        b.nSize = size;
        b.pVirAddr = reinterpret_cast<void*>(host_vir);
    };
    for (u32 i = 0; i < 6; ++i)
        bind(ins[i], info->pInputs[i].nSize, 0xdead0000u + i * 0x1000);
    bind(outs[0], info->pOutputs[0].nSize, 0xbeef0000u);
    const auto feat = pattern(rows * 2, 1);
    std::vector<uint8_t> depth(rows);
    std::vector<int32_t> rank(rows);
    // The ranks are the identity, 0, 1, 2 and so on, so the rows keep their order and the expected
    // output follows from the row index alone.
    for (int i = 0; i < rows; ++i) {
        depth[i] = static_cast<uint8_t>(i + 1);
        rank[i] = i;
    }
    const int32_t points = rows;
    ASSERT_EQ(blocks[0]->put(feat.data(), feat.size()), 0);
    ASSERT_EQ(blocks[1]->put(depth.data(), depth.size()), 0);
    for (int k = 2; k < 5; ++k)
        ASSERT_EQ(blocks[k]->put(rank.data(), rank.size() * 4), 0);
    ASSERT_EQ(blocks[5]->put(&points, 4), 0);
    decltype(run_io::io) io{};
    io.pInputs = ins.data();
    io.nInputSize = 6;
    io.pOutputs = outs.data();
    io.nOutputSize = 1;
    ZV_ENGINE_CONTEXT_T ctx = nullptr;
    ASSERT_EQ(QUIL_ENGINE_CreateContextV2(h, &ctx), 0);
    // The second round repeats the run on the same context and buffers, so a mapping good for one
    // run only would fail here.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(QUIL_ENGINE_RunSyncV2(h, ctx, &io), 0) << "round " << round;
        const std::vector<uint8_t> bev = blocks[6]->get();
        ASSERT_GE(bev.size(), size_t(rows * 4));
        for (int i = 0; i < rows; ++i)
            for (int c = 0; c < 2; ++c) {
                uint16_t got = 0;
                std::memcpy(&got, bev.data() + 4 * i + 2 * c, 2);
                // Each output row is two 16-bit values, so row i, channel c starts at byte 4 * i +
                // 2 * c. For row 1, channel 1 that is byte 6: depth 2 times feature 22 (1 + 3 * 7)
                // gives 44. The largest product, 255 * 255 = 65025, still fits 16 bits.
                EXPECT_EQ(got, static_cast<uint16_t>(depth[i] * feat[2 * i + c])) << "row " << i << " channel " << c;
            }
    }
    EXPECT_EQ(QUIL_ENGINE_DestroyHandle(h), 0);
}

// NPU modes outside the enum are refused by the card's engine with its illegal-parameter status,
// before the initialisation count is looked at.
TEST_F(NpuProxyE2E, OutOfRangeNpuModesAreRefused) {
    for (uint32_t n : {4u, 99u, 0xFFFFFFFFu}) {
        ZV_ENGINE_NPU_ATTR_T attr{};
        // Copied in as bytes, so that the test itself never converts an out-of-range number to the
        // enumeration type.
        std::memcpy(&attr.eHardMode, &n, sizeof n);
        EXPECT_EQ(QUIL_ENGINE_Init(&attr), static_cast<s32>(0x80060084u)) << n;
    }
    ZV_ENGINE_NPU_ATTR_T same{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
    // A repeated initialisation in the same mode is accepted. The Deinit after it undoes this one
    // and leaves the fixture's own for TearDown.
    ASSERT_EQ(QUIL_ENGINE_Init(&same), 0) << "the mode of this process's worker";
    EXPECT_EQ(QUIL_ENGINE_Deinit(), 0);
}

// The worker dies while runs go on: the run in flight and every later call end with an error.
TEST_F(NpuProxyE2E, WorkerKilledDuringRunsEndsThemWithAnError) {
    ZV_ENGINE_HANDLE h = load(models::model_file(models::echo_model()));
    ASSERT_NE(h, nullptr);
    card_block input(64), output(64);
    run_io r(input, output);
    // One run must succeed first, so that the errors checked later come from the worker's death
    // and not from the set-up.
    ASSERT_EQ(QUIL_ENGINE_RunSync(h, &r.io), 0);
    quilrtContext rt = nullptr;
    // Other threads make the calls below, and each has to set this context as its own first.
    ASSERT_EQ(quilrtGetCurrentContext(&rt), 0);
    std::atomic<int> runs{0};
    auto loop = std::async(std::launch::async, [&]() -> s32 {
        quilrtSetCurrentContext(rt);
        for (;;) {
            // The loop has no other end than a failing run, so its return value is the first error
            // after the kill.
            const s32 rc = QUIL_ENGINE_RunSync(h, &r.io);
            if (rc != 0)
                return rc;
            ++runs;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // Waits for five finished runs so that the kill falls into steady traffic. The 20 s limit
    // keeps a stalled loop from holding the test here.
    while (runs < 5 && std::chrono::steady_clock::now() - start < 20s)
        std::this_thread::sleep_for(5ms);
    const pid_t worker = rt_e2e::card_end_pid(s_platform->dir(), 1);
    // kill() with pid 0 signals the caller's whole process group, and negative numbers address
    // groups too, so only a positive pid may go further.
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    if (loop.wait_for(60s) != std::future_status::ready) {
        // the run is stuck: its future is left alone (its destructor would wait for ever), so the
        // failure is reported instead of the case hanging
        static std::vector<std::future<s32>> stuck;
        stuck.push_back(std::move(loop));
        FAIL() << "a run waits on a dead worker";
    }
    // Only non-zero is required: which error comes back depends on the point at which the worker
    // died.
    EXPECT_NE(loop.get(), 0);
    EXPECT_NE(bounded([&] {
                  quilrtSetCurrentContext(rt);
                  ZV_ENGINE_NPU_SET_T set = 0;
                  return QUIL_ENGINE_GetAffinity(h, &set);
              }),
              0);
    // With no worker to ask, the answer is a null pointer, unlike the empty string that a live
    // worker's refusal gives.
    EXPECT_EQ(bounded([&] {
                  quilrtSetCurrentContext(rt);
                  return QUIL_ENGINE_GetModelToolsVersion(h);
              }),
              nullptr);
    m_images.clear();  // the card memory went with the worker
}

}  // namespace
