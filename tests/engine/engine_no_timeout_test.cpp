// The engine calls without a configured time-out (a program of its own: no configuration is
// loaded): a call waits for its reply as long as the worker lives, and a worker that dies ends the
// wait at once.

#include <signal.h>

#include <future>

#include "card_side.hpp"
#include "e2e.hpp"
#include "quil_rt_api.h"
#include "quil_rt_engine_api.h"
#include "quil_rt_type_internal.h"

namespace {

using namespace std::chrono_literals;

TEST(EngineWithoutTimeOut, AWorkerKilledMidRequestEndsTheWaitAtOnce) {
    std::string error;
    auto platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
    ASSERT_TRUE(platform) << error;
    ASSERT_EQ(quilInit(nullptr), 0);
    EXPECT_EQ(quilrtConfigGetEngineTimeout(), -1) << "no time-out unless one is configured";
    ASSERT_EQ(quilrtSetDevice(1), 0);
    const pid_t worker = rt_e2e::card_end_pid(platform->dir(), 1);
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(rt_e2e::stop_process(worker));  // the request stays unanswered
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    auto result = std::async(std::launch::async, [ctx] {
        quilrtSetCurrentContext(ctx);
        return quilrtEngineUnload(0x1234);
    });
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the wait outlived the worker";
    EXPECT_NE(result.get(), 0);
    quilFinalize();
}

}  // namespace
