// The host engine runtime end to end: quilrtEngine* calls from this process through the card's
// daemon and worker to the card's engine library and NPU on an emulated card, and back.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e.hpp"
#include "quil_rt_engine_api.h"

namespace {

using namespace std::chrono_literals;
using rt_e2e::bounded;

constexpr int engine_timeout_ms = 4000;  // this process's engine time-out

// One card running the card's own daemon and worker, per suite; the runtime up on it per test.
class EngineE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
        s_config = rt_e2e::write_config("{\"engine timeout\": " + std::to_string(engine_timeout_ms) + "}");
    }
    static void TearDownTestSuite() {
        s_platform.reset();
        std::remove(s_config.c_str());
    }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        ASSERT_EQ(quilInit(s_config.c_str()), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        m_worker = rt_e2e::card_end_pid(s_platform->dir(), 1);
        ASSERT_GT(m_worker, 0);
    }
    void TearDown() override {
        if (m_stopped)
            ::kill(m_worker, SIGCONT);
        quilFinalize();
    }
    void stop_worker() {
        ASSERT_EQ(::kill(m_worker, SIGSTOP), 0);
        m_stopped = true;
    }
    void resume_worker() {
        ASSERT_EQ(::kill(m_worker, SIGCONT), 0);
        m_stopped = false;
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    static inline std::string s_config;
    pid_t m_worker = -1;
    bool m_stopped = false;
};

struct call_row {
    const char* name;
    std::function<quilError()> call;
    quilError expected;
};

void expect_rows(const std::vector<call_row>& rows) {
    for (const call_row& r : rows)
        EXPECT_EQ(bounded(r.call), r.expected) << r.name;
}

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
    stop_worker();  // the request is under way and unanswered when the worker dies
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    auto result = std::async(std::launch::async, [ctx] {
        quilrtSetCurrentContext(ctx);
        return quilrtEngineUnload(0x1234);
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(m_worker, SIGKILL), 0);
    m_stopped = false;
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(engine_timeout_ms / 2)), std::future_status::ready)
        << "ended by the link, not by the time-out";
    EXPECT_EQ(result.get(), QUIL_ERR_TASK_EXECUTE_FAIL);
    EXPECT_EQ(bounded([] { return quilrtEngineUnload(0x1234); }), QUIL_ERR_TASK_EXECUTE_FAIL) << "and the next";
}

}  // namespace
