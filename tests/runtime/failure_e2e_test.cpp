// Failure injection end to end: no card end, a worker killed or dying mid-request, a card reported
// offline, an allocation answered with address 0; and the driver queries.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "quil_emu/card_ns.hpp"
#include "quil_package.hpp"
#include "runtime/control.hpp"
#include "quil_token.h"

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

// The pids here of the processes whose pids on the card a card shell command wrote to `marker`
// in card 1's "/tmp", once there are `count`, all running.
std::vector<pid_t> card_pids(const std::string& run, const std::string& marker, size_t count) {
    const std::string path = quil::emu::card_root(run, 1) + "/tmp/" + marker;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<pid_t> pids;
    while (std::chrono::steady_clock::now() < deadline) {
        pids.clear();
        std::ifstream in(path);
        bool all = true;
        for (pid_t p = 0; in >> p;) {
            pids.push_back(machine_pid(run, 1, p));
            all = all && pids.back() > 0;
        }
        if (pids.size() >= count && all)
            return pids;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the command did not write " << count << " running processes' pids to " << path;
    pids.erase(std::remove(pids.begin(), pids.end(), -1), pids.end());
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
    std::string out;  // copied on the calling thread: its output buffer ends with it
    EXPECT_EQ(bounded([&] {
                  const char* text = nullptr;
                  const quilError rc = quilrtControlExecuteShellCmd("echo beside", nullptr, 0, &text, -1);
                  out = text ? text : "";
                  return rc;
              }),
              0);
    EXPECT_EQ(out, "beside\n");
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

// A shell command on the card of the current context, bounded; its output copied on the calling
// thread, whose output buffer ends with it.
quilError shell_on_card(const char* cmd, const char* const* args, size_t argc, std::string* out) {
    return bounded([&] {
        const char* text = nullptr;
        const quilError rc = quilrtControlExecuteShellCmd(cmd, args, argc, &text, 20000);
        if (out)
            *out = text ? text : "";
        return rc;
    });
}

// A shell line at, and one byte beyond, the longest the card's shell takes, and a 2 MiB one, by
// command and by argument list: the longer ones are refused on the host before anything is sent;
// a package that carries one all the same is answered by the card. The session serves on.
TEST_F(RuntimeE2E, ShellLinesBeyondTheirBoundAreRefusedAndTheSessionServesOn) {
    if (!real_card_built())
        GTEST_SKIP() << "needs the card's own worker";
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    constexpr size_t max = quil::pkg::max_shell_line;
    const auto line_of = [](size_t size) {  // "echo ok" and a comment, `size` bytes in all
        std::string line = "echo ok #";
        line.resize(size, 'x');
        return line;
    };
    const std::string longest_arg(max - 5, 'y'), arg_over(max - 4, 'y');  // after "echo "
    const char* longest_args[] = {longest_arg.c_str()};
    const char* over_args[] = {"-n", arg_over.c_str() + 3};  // "echo -n " and the rest: one byte over
    struct row {
        const char* name;
        std::string cmd;
        const char* const* args;
        size_t argc;
        quilError code;
        std::string out;
    } rows[] = {
        {"2 MiB line", line_of(2u << 20), nullptr, 0, QUIL_ERR_SYSCTRL_ILLEGAL_PARAM, ""},
        {"longest line", line_of(max), nullptr, 0, 0, "ok\n"},
        {"longest line and one byte", line_of(max + 1), nullptr, 0, QUIL_ERR_SYSCTRL_ILLEGAL_PARAM, ""},
        {"longest argument list", "echo", longest_args, 1, 0, longest_arg + "\n"},
        {"argument list one byte over", "echo", over_args, 2, QUIL_ERR_SYSCTRL_ILLEGAL_PARAM, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string out;
        EXPECT_EQ(shell_on_card(r.cmd.c_str(), r.args, r.argc, &out), r.code);
        EXPECT_TRUE(out == r.out) << "an output of " << out.size() << " bytes, not " << r.out.size();
        EXPECT_EQ(shell_on_card("echo after", nullptr, 0, &out), 0);
        EXPECT_EQ(out, "after\n");
    }

    // a 2 MiB line sent past the host's check: the card refuses it with E2BIG in its answer
    quilrtContext ctx = nullptr;
    quilrtStream stream = nullptr;
    quilrtEnvironment env{};
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    ASSERT_EQ(quilrtGetDefaultStream(ctx, &stream), 0);
    ASSERT_EQ(quilrtGetEnviromentByStream(stream, &env), 0);
    const std::string huge = line_of(2u << 20);
    quil::pkg::host::control_request request;
    ASSERT_TRUE(request.set_shell_cmd(huge.c_str(), nullptr, 0));
    request.set_env({static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::gettid())});
    const uint64_t seq = quilrtGetToken();
    unsigned size = 0;
    const uint8_t* package = request.encode(quil::pkg::head{0x00030000, seq, static_cast<uint32_t>(env.device),
                                                            static_cast<uint32_t>(env.context),
                                                            static_cast<uint32_t>(env.stream)},
                                            size);
    ASSERT_NE(package, nullptr);
    quilrtTask task = nullptr;
    ASSERT_EQ(quilrtCreateTask(&task, stream, seq, package, size, 20000, true, 0), 0);
    EXPECT_EQ(quilrtWaitTaskFinish(task), 0);
    void* reply = nullptr;
    u32 reply_size = 0;
    quil::pkg::host::control_response response;
    EXPECT_EQ(quilrtGetTaskResponse(task, &reply, &reply_size), 0);
    EXPECT_TRUE(reply && response.decode(reply, reply_size));
    EXPECT_EQ(response.get_shell_cmd_status(), E2BIG);
    quilrtDestoryTask(task);
    std::string after;
    EXPECT_EQ(shell_on_card("echo after", nullptr, 0, &after), 0);
    EXPECT_EQ(after, "after\n");
    EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("x", 1, true); }), 0);
}

// Whether `pid` runs (not a zombie) with the program name `name`.
bool runs(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t open = stat.find('('), close = stat.rfind(')');
    return open != std::string::npos && close != std::string::npos && close + 2 < stat.size() &&
           stat.substr(open + 1, close - open - 1) == name && stat[close + 2] != 'Z';
}

// A card shell command that leaves "sleep 300" running twice, once in the background and once in
// a session of its own, and writes their pids to `marker`; answered at once although both keep
// the command's output open. The pids, both still running.
std::vector<pid_t> leave_background_sleeps(const std::string& run, const std::string& marker) {
    std::remove((quil::emu::card_root(run, 1) + "/tmp/" + marker).c_str());
    const std::string tmp = "/tmp/" + marker + ".tmp";
    const std::string line = "sleep 300 & echo $! > " + tmp + "; setsid sleep 300 & echo $! >> " + tmp + "; mv " +
                             tmp + " /tmp/" + marker;
    EXPECT_EQ(shell_on_card(line.c_str(), nullptr, 0, nullptr), 0);
    const auto pids = card_pids(run, marker, 2);
    const auto deadline = std::chrono::steady_clock::now() + 20s;  // setsid may not have started sleep yet
    for (pid_t p : pids) {
        while (!runs(p, "sleep") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(runs(p, "sleep")) << p;
    }
    return pids;
}

// Background children of a card command live while the worker does, and end with it: killed,
// or ended by the host's release (the host process's end is a case of the exit suite).
TEST_F(RuntimeE2E, BackgroundChildrenOfAShellCommandEndWithTheWorker) {
    if (!real_card_built())
        GTEST_SKIP() << "needs the card's own worker";
    ASSERT_EQ(quilInit(nullptr), 0);
    const struct {
        const char* name;
        bool kill_worker;
    } rows[] = {{"worker killed", true}, {"quilrtResetDevice", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        const pid_t worker = card_end_pid(run(), 1);
        ASSERT_GT(worker, 0);
        const auto pids = leave_background_sleeps(run(), "background_sleeps");
        EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("x", 1, true); }), 0) << "the worker serves on";
        if (r.kill_worker) {
            ::kill(worker, SIGKILL);
        } else {
            EXPECT_EQ(quilrtResetDevice(1), 0);
        }
        for (pid_t p : pids)
            EXPECT_TRUE(ends(p)) << "card process " << p << " outlived the worker";
        if (r.kill_worker) {
            EXPECT_EQ(quilrtResetDevice(1), 0);
        }
    }
}

// The pids here of the live processes whose command line is `cmdline` (arguments joined by
// spaces); a zombie has none.
std::vector<pid_t> processes_running(const std::string& cmdline) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
        if (pid <= 0)
            continue;
        std::ifstream in(e.path() / "cmdline");
        std::string args;
        std::getline(in, args);
        std::replace(args.begin(), args.end(), '\0', ' ');
        while (!args.empty() && args.back() == ' ')
            args.pop_back();
        if (args == cmdline)
            found.push_back(pid);
    }
    return found;
}

// Waits (bounded, against a hang) until some process runs `cmdline` (`running`) or none does; the
// leftovers of a failed wait for none are killed.
bool wait_running(const std::string& cmdline, bool running) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (processes_running(cmdline).empty() == running) {
        if (std::chrono::steady_clock::now() > deadline) {
            for (pid_t p : processes_running(cmdline))
                (void)::kill(p, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A command that kills or stops its own parent or the guard above it still ends with the worker:
// its whole process group goes when its parent or the guard is killed, and when the worker ends
// (released, or killed) whatever the command stopped.
TEST_F(RuntimeE2E, ACommandThatKillsOrStopsItsGuardEndsWithTheWorker) {
    if (!real_card_built())
        GTEST_SKIP() << "needs the card's own worker";
    ASSERT_EQ(quilInit(nullptr), 0);
    // the pid of the parent's parent, from its "stat" (the name in parentheses may hold spaces)
    const std::string grandparent = "$(sed 's/.*) . \\([0-9]*\\) .*/\\1/' /proc/$PPID/stat)";
    const struct {
        const char* name;
        const char* seconds;
        std::string signal;
        bool killed;       // the group ends at once, the worker serves on
        bool kill_worker;  // the worker is killed, not released
    } rows[] = {{"parent killed", "3021", "kill -9 $PPID", true, false},
                {"parent stopped", "3022", "kill -STOP $PPID", false, false},
                {"guard killed", "3023", "kill -9 " + grandparent, true, false},
                {"guard stopped", "3024", "kill -STOP " + grandparent, false, false},
                {"guard stopped, worker killed", "3026", "kill -STOP " + grandparent, false, true},
                {"both stopped", "3025", "kill -STOP " + grandparent + " $PPID", false, false},
                // nothing of the worker's is left to end it: the daemon ends what its killed
                // worker left
                {"both stopped, worker killed", "3027", "kill -STOP " + grandparent + " $PPID", false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        const pid_t worker = card_end_pid(run(), 1);
        ASSERT_GT(worker, 0);
        // a command line no other process runs (a test of another tree too)
        const std::string sleep = std::string("sleep ") + r.seconds + "." + std::to_string(::getpid());
        const std::string marker = quil::emu::card_root(run(), 1) + "/tmp/guard_case";
        std::remove(marker.c_str());
        const std::string line = sleep + " & touch /tmp/guard_case; " + r.signal;
        // no answer is waited for: a stopped parent never reports the command's end
        (void)bounded([&] { return quilrtControlExecuteShellCmd(line.c_str(), nullptr, 0, nullptr, 2000); });
        const auto deadline = std::chrono::steady_clock::now() + 30s;  // a bound, only against a hang
        while (::access(marker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(::access(marker.c_str(), F_OK), 0) << "the command did not run";
        if (r.killed) {
            EXPECT_TRUE(wait_running(sleep, false)) << "the command's child outlived the process it killed";
            EXPECT_EQ(bounded([] { return quilrtLatencyLoopback("x", 1, true); }), 0) << "the worker serves on";
        } else {
            EXPECT_TRUE(wait_running(sleep, true)) << "the command did not start its child";
        }
        if (r.kill_worker) {
            ::kill(worker, SIGKILL);
            EXPECT_TRUE(ends(worker));
        } else {
            EXPECT_EQ(quilrtResetDevice(1), 0);  // the host's release: the worker ends
            EXPECT_TRUE(ends(worker)) << "the worker outlived its release";
        }
        EXPECT_TRUE(wait_running(sleep, false)) << "the command's child outlived the worker";
        if (r.kill_worker) {
            EXPECT_EQ(quilrtResetDevice(1), 0);
        }
    }
}

// The card's shell sees the card only: its processes (pid 1 is the card's first), none of the
// machine's, and the card's own files, not one the host made.
TEST_F(RuntimeE2E, TheCardShellSeesOnlyTheCard) {
    if (!real_card_built())
        GTEST_SKIP() << "needs the card's own worker";
    char host_file[] = "/var/tmp/quil-host-file.XXXXXX";
    const int fd = ::mkstemp(host_file);
    ASSERT_GE(fd, 0) << strerror(errno);
    ::close(fd);
    std::string own;
    {
        std::ifstream in("/proc/self/comm");
        std::getline(in, own);
    }
    ASSERT_EQ(quilInit(nullptr), 0);
    ASSERT_EQ(quilrtSetDevice(1), 0);
    std::string out;
    const std::string line = std::string("cat /proc/1/comm; for p in /proc/[0-9]*; do echo \"proc $(cat $p/comm)\"; done; "
                                         "ls ") + host_file + " 2>&1; echo end";
    EXPECT_EQ(shell_on_card(line.c_str(), nullptr, 0, &out), 0);
    std::remove(host_file);
    std::istringstream in(out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "card-ns") << out;
    std::set<std::string> names;
    bool listed_file = false, ended = false;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("proc ", 0) == 0)
            names.insert(l.substr(5));
        else if (l == "end")
            ended = true;
        else if (l == host_file)
            listed_file = true;
    }
    EXPECT_TRUE(ended) << out;
    EXPECT_FALSE(listed_file) << "the card sees the host's " << host_file;
    EXPECT_TRUE(names.count("worker") && names.count("sh")) << out;  // the card's own
    for (const std::string& machine : {own, std::string("quil_emu_bus"), std::string("quil_card_kern")})
        EXPECT_EQ(names.count(machine), 0u) << machine << " is not a process of the card:\n" << out;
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
