// The engine end to end without a model: what the worker refuses itself, and a worker that does
// not answer or dies.

#include <signal.h>

#include <cstring>
#include <thread>

#include "raw_enum_calls.h"
#include "engine_fixture.hpp"

namespace {

using namespace engine_e2e;

TEST_F(EngineE2E, HandlesAndContextsTheCardNeverMadeAreRefused) {
    const u64 forged = 0x7f0000001000ull;
    u64 context = 0;
    quilrtEngineSet set = 0;
    quilrtEngineModelKind type{};
    u64 sys = 0, cmm = 0;
    quilrtEngineIOInfo info = nullptr;
    expect_rows({
        {"io info", [&] { return quilrtEngineGetIOInfo(forged, &info); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"context", [&] { return quilrtEngineCreateContext(forged, &context); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"set affinity", [&] { return quilrtEngineSetAffinity(forged, 1); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"get affinity", [&] { return quilrtEngineGetAffinity(forged, &set); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"type", [&] { return quilrtEngineGetModelTypeFromModelId(forged, &type); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"usage", [&] { return quilrtEngineGetUsageFromModelId(forged, &sys, &cmm); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"unload", [&] { return quilrtEngineUnload(forged); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"version", [&] { return quilrtEngineGetModelCompilerVersion(forged) == nullptr ? 0 : 1; }, 0},
    });
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(context, 0u);
}

// NPU kinds outside the enum are refused on the host with the engine's illegal-parameter code;
// the card is initialised only by a kind it knows.
TEST_F(EngineE2E, OutOfRangeNpuKindsAreRefused) {
    for (uint32_t n : {4u, 99u, 0xFFFFFFFFu})
        EXPECT_EQ(raw_engine_init(n), QUIL_ERR_ENGINE_ILLEGAL_PARAM) << n;
    ASSERT_EQ(bounded([] { return quilrtEngineInit(QUIL_VNPU_ENABLE); }), 0);
    EXPECT_EQ(bounded([] { return quilrtEngineFinalize(); }), 0) << "one initialisation to undo";
}

TEST_F(EngineE2E, AWorkerThatDoesNotAnswerEndsTheCallInItsTimeOut) {
    stop_worker();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bounded([] { return quilrtEngineUnload(0x1234); }), QUIL_ERR_TASK_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(engine_timeout_ms));
    resume_worker();
    // the late reply is dropped; the next call gets its own
    u64 context = 7;
    EXPECT_EQ(bounded([&] { return quilrtEngineCreateContext(0x1234, &context); }), QUIL_ERR_ENGINE_EXECUTE_FAIL);
    EXPECT_EQ(context, 7u);
}

TEST_F(EngineE2E, AWorkerKilledMidRequestFailsTheCallAtOnce) {
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    auto unload = [ctx] {
        quilrtSetCurrentContext(ctx);
        return quilrtEngineUnload(0x1234);
    };
    // The request must be under way and unanswered when the worker dies: the worker is stopped,
    // then the call waits until its request lies unread on a port. On a loaded machine the
    // runtime may hold a request back for a while; such an attempt is let go and made again.
    std::future<quilError> result;
    bool under_way = false;
    for (int attempt = 0; attempt < 3 && !under_way; ++attempt) {
        stop_worker();
        const auto before = unread_sent_bytes();
        result = std::async(std::launch::async, unload);
        under_way = request_waits_unread(before, 5s);
        if (!under_way) {
            resume_worker();
            result.wait();
        }
    }
    ASSERT_TRUE(under_way) << "no request reached the stopped worker";
    ASSERT_EQ(::kill(m_worker, SIGKILL), 0);
    m_stopped = false;
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(engine_timeout_ms / 2)), std::future_status::ready)
        << "ended by the link, not by the time-out";
    EXPECT_EQ(result.get(), QUIL_ERR_TASK_EXECUTE_FAIL);
    EXPECT_EQ(bounded([] { return quilrtEngineUnload(0x1234); }), QUIL_ERR_TASK_EXECUTE_FAIL) << "and the next";
}

}  // namespace
