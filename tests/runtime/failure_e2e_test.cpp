// Failure injection end to end: no card end, a worker killed or dying mid-request, a card reported
// offline, an allocation answered with address 0; and the driver queries.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "quil_emu/card_ns.hpp"

#include "e2e.hpp"

namespace rt_e2e {
namespace {

TEST_F(FaultE2E, NoCardEndFailsItsActivationWithoutHoldingUpOtherCards) {
    ASSERT_EQ(quilInit(nullptr), 0);
    set_card_end(run(), 2, false);
    hold_allocations(run(), 2, true);  // card 2's activation waits for its ports until released
    std::atomic<bool> activating{true};
    auto stuck = std::async(std::launch::async, [&] {
        const quilError rc = quilrtSetDevice(2);  // then its handshake waits for a card end that never comes
        activating = false;
        return rc;
    });
    ASSERT_TRUE(allocation_held(run(), 2));
    // the card table is not locked across card 2's activation: another card comes up meanwhile
    EXPECT_EQ(quilrtSetDevice(1), 0);
    EXPECT_EQ(quilrtLatencyLoopback("x", 1, true), 0);
    EXPECT_TRUE(activating) << "card 1 waited for card 2's activation";
    hold_allocations(run(), 2, false);
    ASSERT_EQ(stuck.wait_for(120s), std::future_status::ready);  // the handshake's bound (30 s in the tests) ends it
    EXPECT_EQ(stuck.get(), QUIL_ERR_DEVICE_OPEN);
    quilrtContext c = nullptr;
    EXPECT_EQ(quilrtGetDefaultContext(&c, 2), QUIL_ERR_DEVICE_NOT_ACTIVE);
    set_card_end(run(), 2, true);
    EXPECT_EQ(quilrtSetDevice(2), 0);
    EXPECT_EQ(quilrtLatencyLoopback("x", 1, true), 0);
    s32 device = 0;
    EXPECT_EQ(quilrtGetDevice(&device), 0);
    EXPECT_EQ(device, 2);
}

TEST_F(FaultE2E, CardEndDyingMidRequestEndsTheWaitWithAnError) {
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    void* block = nullptr;
    ASSERT_EQ(quilrtMalloc(&block, 4096, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
    EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("die", 3, true); }), QUIL_ERR_TASK_EXECUTE_FAIL);
    EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("next", 4, true); }), QUIL_ERR_TASK_EXECUTE_FAIL)
        << "later requests fail at once";
    std::vector<uint8_t> data(4096, 1);
    EXPECT_EQ(bounded([&] { return quilrtMemcpy(block, data.data(), data.size(), QUIL_MEMCPY_HOST_TO_DEVICE); }),
              QUIL_ERR_TASK_EXECUTE_FAIL)
        << "a copy fails at once too";
    // released and activated again: a new card end
    EXPECT_EQ(quilrtResetDevice(1), 0);
    EXPECT_EQ(quilrtSetDevice(1), 0);
    EXPECT_EQ(quilrtLatencyLoopback("again", 5, true), 0);
    EXPECT_EQ(quilrtFree(block), QUIL_ERR_MEMORY_EXECUTE_FAIL) << "recorded, but the new card end never made it";
}

// The pids a card shell command wrote to `marker` in card 1's "/tmp", once there are `count`.
std::vector<pid_t> card_pids(const std::string& run, const std::string& marker, size_t count) {
    const std::string path = quil::emu::card_root(run, 1) + "/tmp/" + marker;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<pid_t> pids;
    while (std::chrono::steady_clock::now() < deadline) {
        pids.clear();
        std::ifstream in(path);
        for (pid_t p = 0; in >> p;)
            pids.push_back(p);
        if (pids.size() >= count)
            return pids;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the command did not write " << count << " pids to " << path;
    return pids;
}

// A card shell command line that starts an endless "sleep" and waits for it; the pids of "sh" and
// "sleep" go to `marker`, written whole once both are known.
std::string endless_shell(const std::string& marker) {
    return "sleep 1000 & echo $! > /tmp/" + marker + ".tmp; echo $$ >> /tmp/" + marker + ".tmp; mv /tmp/" + marker +
           ".tmp /tmp/" + marker + "; wait";
}

// Waits (bounded) until process `pid` is gone or a zombie, which it then reaps (the test process
// is the platform's subreaper).
bool ends(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // getline, not a stream-buffer iterator: a read that meets the process's end (ESRCH) then
        // fails the stream instead of throwing
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (stat.empty())
            return true;
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') {
            int status = 0;
            (void)::waitpid(pid, &status, WNOHANG);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    return false;
}

TEST_F(RuntimeE2E, WorkerKilledMidRequestEndsTheWaitWithAnError) {
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    const pid_t worker = card_end_pid(run(), 1);
    ASSERT_GT(worker, 0);
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    const std::string marker = "killed_mid_shell";
    std::remove((quil::emu::card_root(run(), 1) + "/tmp/" + marker).c_str());
    std::promise<quilError> result;
    const std::string line = endless_shell(marker);
    std::thread waiter([&] {
        quilrtSetCurrentContext(ctx);
        result.set_value(quilrtControlExecuteShellCmd(line.c_str(), nullptr, 0, nullptr, -1));
    });
    // the card's own worker runs the command; a stand-in card end may not
    const auto pids = real_card_built() ? card_pids(run(), marker, 2) : std::vector<pid_t>{};
    ::kill(worker, SIGKILL);
    auto fut = result.get_future();
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready) << "the wait outlived the worker";
    EXPECT_EQ(fut.get(), QUIL_ERR_TASK_EXECUTE_FAIL);
    waiter.join();
    for (pid_t p : pids)
            EXPECT_TRUE(ends(p)) << "card process " << p << " outlived the worker";
    EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("x", 1, true); }), QUIL_ERR_TASK_EXECUTE_FAIL);
    EXPECT_EQ(quilrtResetDevice(1), 0);
    EXPECT_EQ(quilrtSetDevice(1), 0) << "a new activation gets a new worker";
    EXPECT_EQ(quilrtLatencyLoopback("again", 5, true), 0);
}

TEST_F(RuntimeE2E, LongShellCommandsLeaveTheCardServing) {
    if (!real_card_built())
        GTEST_SKIP() << "needs the card's own worker";
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    // a command the host gave up on: the next requests are served at once
    const std::string gave_up = "gave_up_shell";
    std::remove((quil::emu::card_root(run(), 1) + "/tmp/" + gave_up).c_str());
    const std::string abandon = endless_shell(gave_up);
    EXPECT_EQ(bounded([&] { return quilrtControlExecuteShellCmd(abandon.c_str(), nullptr, 0, nullptr, 500); }),
              QUIL_ERR_TASK_TIMEOUT);
    void* block = nullptr;
    EXPECT_EQ(bounded([&] { return quilrtMalloc(&block, 4096, QUIL_MEM_MALLOC_HUGE_FIRST); }), 0);
    EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("x", 1, true); }), 0);

    // a command still waited for on one thread while another thread's requests complete
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    const std::string waited = "waited_shell";
    std::remove((quil::emu::card_root(run(), 1) + "/tmp/" + waited).c_str());
    const std::string line = endless_shell(waited);
    auto long_call = std::async(std::launch::async, [ctx, line] {
        quilrtSetCurrentContext(ctx);
        return quilrtControlExecuteShellCmd(line.c_str(), nullptr, 0, nullptr, -1);
    });
    const auto pids = card_pids(run(), waited, 2);
    void* other = nullptr;
    EXPECT_EQ(bounded([&] { return quilrtMalloc(&other, 8192, QUIL_MEM_MALLOC_HUGE_FIRST); }), 0);
    EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("during", 6, true); }), 0);
    const char* out = nullptr;
    EXPECT_EQ(bounded([&] { return quilrtControlExecuteShellCmd("echo beside", nullptr, 0, &out, -1); }), 0);
    EXPECT_STREQ(out, "beside\n");
    EXPECT_EQ(long_call.wait_for(0s), std::future_status::timeout) << "the endless command was answered";
    EXPECT_EQ(quilrtFree(block), 0);
    EXPECT_EQ(quilrtFree(other), 0);

    // released: the card end goes, and every command with it; the waiting call ends
    const auto abandoned = card_pids(run(), gave_up, 2);
    EXPECT_EQ(quilrtResetDevice(1), 0);
    ASSERT_EQ(long_call.wait_for(20s), std::future_status::ready) << "the call outlived the card end";
    EXPECT_NE(long_call.get(), 0);
    for (const auto* list : {&pids, &abandoned})
        for (pid_t p : *list)
            EXPECT_TRUE(ends(p)) << "card process " << p << " outlived the card end";
}

TEST_F(RuntimeE2E, CardReportedOfflineEndsPendingRequests) {
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    const pid_t daemon = daemon_pid(run(), 1);
    ASSERT_GT(daemon, 0);
    std::promise<quilError> result;
    std::thread waiter([&] {
        quilrtSetCurrentContext(ctx);
        // answered only after 20 s: the card is gone long before
        result.set_value(quilrtControlExecuteShellCmd("sleep 20", nullptr, 0, nullptr, -1));
    });
    const auto until = std::chrono::steady_clock::now() + 20s;  // the command runs on the card
    while (card_process(run(), 1, {"sleep"}) < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ::kill(daemon, SIGKILL);  // the card's daemon gone: the driver reports the card not connected
    auto fut = result.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready) << "the wait outlived the card";
    EXPECT_EQ(fut.get(), QUIL_ERR_TASK_EXECUTE_FAIL);
    waiter.join();
    EXPECT_EQ(quilrtLatencyLoopback("x", 1, true), QUIL_ERR_TASK_EXECUTE_FAIL);
    EXPECT_EQ(quilrtRebootDevice(1), 0) << "a reboot brings the card back";
    EXPECT_EQ(quilrtLatencyLoopback("x", 1, true), 0);
}

TEST_F(FaultE2E, AllocationAnsweredWithAddressZeroIsAnError) {
    set_card_args(run(), 1, {"--alloc-zero"});
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    void* block = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(quilrtMalloc(&block, 4096, QUIL_MEM_MALLOC_HUGE_FIRST), QUIL_ERR_MEMORY_EXECUTE_FAIL);
    EXPECT_EQ(block, reinterpret_cast<void*>(0x1234)) << "the out-pointer is left alone";
}

TEST_F(RuntimeE2E, DriverQueriesAndReboot) {
    ASSERT_EQ(quilInit(nullptr), 0);
    quilrtDeviceBusInfo bus{};
    EXPECT_EQ(quilrtGetDeviceBusInfo(2, &bus), 0);
    EXPECT_EQ(bus.bus, 2u);
    quilrtDevicePidInfo pids{};
    EXPECT_EQ(quilrtGetDevicePidInfo(1, &pids), 0);
    EXPECT_EQ(pids.num, 0u);
    EXPECT_EQ(pids.pid, nullptr);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    EXPECT_EQ(quilrtGetDevicePidInfo(1, &pids), 0);
    ASSERT_EQ(pids.num, 1u);
    EXPECT_EQ(pids.pid[0], static_cast<u32>(::getpid()));
    std::free(pids.pid);
    const long reboots = host_driver_stat(run(), 1, "reboots");
    EXPECT_EQ(quilrtRebootDevice(1), 0);
    EXPECT_EQ(host_driver_stat(run(), 1, "reboots"), reboots + 1);
    EXPECT_EQ(quilrtResetDevice(1), 0);
    EXPECT_EQ(quilrtResetDevice(1), QUIL_ERR_DEVICE_NOT_ACTIVE) << "a reboot leaves one activation";
    EXPECT_EQ(quilrtGetDeviceBusInfo(1, nullptr), QUIL_ERR_DEVICE_NULL_POINTER);
}

}  // namespace
}  // namespace rt_e2e
