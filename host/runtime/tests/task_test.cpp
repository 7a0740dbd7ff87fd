// Tasks and streams over the echoing test transport: replies reach their task, no wait outlives
// the link or the stream, and a cancelled task never reads the caller's package afterwards.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>

#include "rt_fixture.hpp"
#include "stream.hpp"
#include "task.hpp"

namespace {

using namespace rt_test;

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(f, name))
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// Waits (bounded, for a hung case) until `c`'s transport has every received buffer back: the
// listener may still hold its reference to a reply for a moment after the task let it go.
bool buffers_given_back(card& c) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (c.comm->outstanding() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return c.comm->outstanding() == 0;
}

TEST(Task, ReplyReachesItsTaskAndKeepsItsBuffer) {
    card c;
    quilrtStream s = c.default_stream();
    EXPECT_EQ(env_of(s).stream, 1);
    const uint64_t seq = quilrtGetToken();
    auto pkg = package(s, seq, 3000);
    quilrtTask t = nullptr;
    ASSERT_EQ(quilrtCreateTask(&t, s, seq, pkg.data(), pkg.size(), 5000, true, -1), 0);
    ASSERT_EQ(quilrtWaitTaskFinish(t), 0);
    void* reply = nullptr;
    u32 size = 0;
    ASSERT_EQ(quilrtGetTaskResponse(t, &reply, &size), 0);
    ASSERT_EQ(size, pkg.size());
    EXPECT_EQ(std::memcmp(reply, pkg.data(), size), 0);
    EXPECT_EQ(c.comm->outstanding(), 1) << "the task holds the reply buffer";
    EXPECT_EQ(quilrtGetTaskResponse(t, &reply, nullptr), QUIL_ERR_TASK_ILLEGAL_PARAM);
    EXPECT_EQ(quilrtDestoryTask(t), 0);
    EXPECT_TRUE(buffers_given_back(c));
    EXPECT_EQ(c.comm->sent_packages().back().flag, 1) << "flag -1 above 1024 bytes goes as a transfer";
}

TEST(Task, NilArguments) {
    card c;
    quilrtTask t = nullptr;
    uint8_t b[32] = {};
    EXPECT_EQ(quilrtCreateTask(nullptr, c.default_stream(), 1, b, sizeof b, 0, false, 0), QUIL_ERR_TASK_NULL_POINTER);
    EXPECT_EQ(quilrtCreateTask(&t, nullptr, 1, b, sizeof b, 0, false, 0), QUIL_ERR_TASK_NULL_POINTER);
    EXPECT_EQ(quilrtWaitTaskFinish(nullptr), QUIL_ERR_TASK_NULL_POINTER);
    EXPECT_EQ(quilrtDestoryTask(nullptr), QUIL_ERR_TASK_NULL_POINTER);
    int not_a_stream = 0;
    EXPECT_EQ(quilrtCreateTask(&t, &not_a_stream, 1, b, sizeof b, 0, false, 0), QUIL_ERR_TASK_NULL_POINTER);
}

TEST(Task, ReplyForAnotherStreamIsIgnoredAndALateReplyDropped) {
    card c;
    c.comm->echo(false);
    quilrtStream s = c.default_stream();
    const uint64_t seq = quilrtGetToken();
    auto pkg = package(s, seq);
    quilrtTask t = nullptr;
    ASSERT_EQ(quilrtCreateTask(&t, s, seq, pkg.data(), pkg.size(), 200, true, 0), 0);
    auto other = pkg;
    other[20] = 99;  // stream id 99
    c.comm->inject(other);
    EXPECT_EQ(quilrtWaitTaskFinish(t), QUIL_ERR_TASK_TIMEOUT);
    EXPECT_EQ(quilrtDestoryTask(t), 0);
    auto* st = static_cast<quil::rt::stream*>(s);
    EXPECT_EQ(st->pending(), 0u) << "destroying a timed-out task leaves the pending map";
    c.comm->inject(pkg);  // the reply, too late
    EXPECT_TRUE(buffers_given_back(c)) << "dropped replies go back to the transport";
}

TEST(Task, TaskWithoutReplyFinishesWhenSent) {
    card c;
    c.comm->echo(false);
    quilrtStream s = c.default_stream();
    auto pkg = package(s, quilrtGetToken());
    quilrtTask t = nullptr;
    ASSERT_EQ(quilrtCreateTask(&t, s, 1, pkg.data(), pkg.size(), 0, false, 0), 0);
    // time-out 0 only tests: poll until the worker has sent it
    quilError rc = QUIL_ERR_TASK_TIMEOUT;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((rc = quilrtWaitTaskFinish(t)) == QUIL_ERR_TASK_TIMEOUT && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(rc, 0);
    void* reply = nullptr;
    u32 size = 0;
    EXPECT_EQ(quilrtGetTaskResponse(t, &reply, &size), QUIL_ERR_TASK_ILLEGAL_PARAM) << "no reply to hand out";
    EXPECT_EQ(quilrtDestoryTask(t), 0);
}

TEST(Task, DestroyedWhileQueuedIsNeverSent) {
    card c;
    c.comm->echo(false);
    quilrtStream s = c.default_stream();
    const size_t before = c.comm->sent_packages().size();
    c.comm->hold(true);
    auto first = package(s, quilrtGetToken(), 64, 0x11);
    auto second = package(s, quilrtGetToken(), 64, 0x22);
    quilrtTask a = nullptr, b = nullptr;
    ASSERT_EQ(quilrtCreateTask(&a, s, 1, first.data(), first.size(), -1, false, 0), 0);
    ASSERT_TRUE(c.comm->wait_sending(1));
    ASSERT_EQ(quilrtCreateTask(&b, s, 2, second.data(), second.size(), -1, false, 0), 0);
    EXPECT_EQ(quilrtDestoryTask(b), 0);
    c.comm->hold(false);
    EXPECT_EQ(quilrtWaitTaskFinish(a), 0);
    EXPECT_EQ(quilrtDestoryTask(a), 0);
    EXPECT_TRUE(quilrtSynchronizeStreamWithTimeout(s, 1000) == 0);
    const auto sent = c.comm->sent_packages();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().bytes[30], 0x11);
}

// A caller that waits at once sends its own task when the stream is idle; whoever sends first,
// a task queued meanwhile and a caller's task that finds the stream busy follow in order, and
// never two sends of one stream are under way at once.
TEST(Stream, CallersAndTheStreamThreadKeepTheOrder) {
    for (const bool caller_first : {false, true}) {
        SCOPED_TRACE(caller_first ? "the caller sends first" : "the stream thread sends first");
        card c;
        c.comm->echo(false);
        quilrtStream s = c.default_stream();
        const size_t before = c.comm->sent_packages().size();
        auto p1 = package(s, quilrtGetToken(), 64, 0x01);
        auto p2 = package(s, quilrtGetToken(), 64, 0x02);
        auto p3 = package(s, quilrtGetToken(), 64, 0x03);
        c.comm->hold(true);
        quilrtTask a = nullptr, b = nullptr, t3 = nullptr;
        std::thread first;
        if (caller_first)
            first = std::thread([&] { quil::rt::create_task(&a, s, 1, p1.data(), p1.size(), -1, false, 0, true); });
        else
            ASSERT_EQ(quilrtCreateTask(&a, s, 1, p1.data(), p1.size(), -1, false, 0), 0);
        ASSERT_TRUE(c.comm->wait_sending(1));
        ASSERT_EQ(quilrtCreateTask(&b, s, 2, p2.data(), p2.size(), -1, false, 0), 0);
        // the stream is busy: queued behind, and this call returns before anything is sent
        ASSERT_EQ(quil::rt::create_task(&t3, s, 3, p3.data(), p3.size(), -1, false, 0, true), 0);
        c.comm->hold(false);
        if (first.joinable())
            first.join();
        for (quilrtTask t : {a, b, t3}) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(bounded([t] { return quilrtWaitTaskFinish(t); }), 0);
            EXPECT_EQ(quilrtDestoryTask(t), 0);
        }
        const auto sent = c.comm->sent_packages();
        ASSERT_EQ(sent.size(), before + 3);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(sent[before + i].bytes[30], static_cast<uint8_t>(i + 1)) << "package " << i;
        EXPECT_EQ(c.comm->peak_sending(), 1);
    }
}

// A task whose wait timed out is destroyed while its package is being sent: the destroy waits for
// the send, so the caller may free the package as soon as it returns.
TEST(Task, DestroyAfterTimeOutWaitsForTheSendUnderWay) {
    card c;
    c.comm->echo(false);
    quilrtStream s = c.default_stream();
    c.comm->hold(true);
    auto* pkg = new std::vector<uint8_t>(package(s, quilrtGetToken(), 4096, 0x33));
    quilrtTask t = nullptr;
    ASSERT_EQ(quilrtCreateTask(&t, s, 7, pkg->data(), pkg->size(), 50, true, 1), 0);
    ASSERT_TRUE(c.comm->wait_sending(1));
    EXPECT_EQ(quilrtWaitTaskFinish(t), QUIL_ERR_TASK_TIMEOUT);
    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> tid{0};
    std::thread destroyer([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        quilrtDestoryTask(t);
        destroyed = true;
    });
    // The destroy either returns or blocks (the kernel's "S" state: it waits, not merely
    // preempted); only a destroy that waits for the held send blocks.
    auto blocked = [&] {
        if (tid == 0) return false;
        std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
    };
    for (int i = 0; i < 200000 && !destroyed && !blocked(); ++i)
        std::this_thread::sleep_for(100us);
    EXPECT_FALSE(destroyed) << "destroy returned while the package was still being read";
    EXPECT_TRUE(blocked());
    c.comm->hold(false);
    destroyer.join();
    std::fill(pkg->begin(), pkg->end(), 0xEE);  // the caller's memory goes
    delete pkg;
    const auto sent = c.comm->sent_packages();
    EXPECT_EQ(sent.back().bytes.size(), 4096u);
    EXPECT_EQ(sent.back().bytes[100], 0x33);
}

TEST(Task, NoWaitOutlivesTheLink) {
    struct row {
        const char* what;
        bool refuse;  // the send itself fails
        bool down;    // sent, then the link goes down before the reply
    };
    const row rows[] = {{"failed send", true, false}, {"link down while awaiting the reply", false, true}};
    for (const row& r : rows) {
        card c;
        c.comm->echo(false);
        c.comm->refuse(r.refuse);
        quilrtStream s = c.default_stream();
        const size_t before = c.comm->sent_packages().size();
        auto pkg = package(s, quilrtGetToken());
        quilrtTask t = nullptr;
        ASSERT_EQ(quilrtCreateTask(&t, s, 9, pkg.data(), pkg.size(), -1, true, 0), 0);
        if (r.down) {
            ASSERT_TRUE(c.comm->wait_sent(before + 1));
            c.comm->go_down();
        }
        EXPECT_EQ(bounded([t] { return quilrtWaitTaskFinish(t); }), QUIL_ERR_TASK_EXECUTE_FAIL) << r.what;
        EXPECT_EQ(quilrtDestoryTask(t), 0);
        // and every later request fails at once too
        quilrtTask later = nullptr;
        if (r.down) {
            ASSERT_EQ(quilrtCreateTask(&later, s, 10, pkg.data(), pkg.size(), -1, true, 0), 0);
            EXPECT_EQ(bounded([later] { return quilrtWaitTaskFinish(later); }), QUIL_ERR_TASK_EXECUTE_FAIL);
            quilrtDestoryTask(later);
        }
    }
}

// A caller that waits at once spins on its reply before it sleeps: a reply that comes later, a
// link that goes down and a time-out each still end its wait, with their own result.
TEST(Task, ACallerThatWaitsAtOnceEndsOnEveryOutcome) {
    enum class outcome { late_reply, link_down, time_out };
    struct row {
        const char* what;
        outcome how;
        int32_t timeout;
        quilError expected;
    };
    const row rows[] = {{"reply injected after the send", outcome::late_reply, -1, 0},
                        {"link down while awaiting the reply", outcome::link_down, -1, QUIL_ERR_TASK_EXECUTE_FAIL},
                        {"no reply within the time-out", outcome::time_out, 100, QUIL_ERR_TASK_TIMEOUT}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        card c;
        c.comm->echo(false);
        quilrtStream s = c.default_stream();
        const size_t before = c.comm->sent_packages().size();
        const uint64_t seq = quilrtGetToken();
        auto pkg = package(s, seq, 64, 0x44);
        quilrtTask t = nullptr;
        ASSERT_EQ(quil::rt::create_task(&t, s, seq, pkg.data(), pkg.size(), r.timeout, true, 0, true), 0);
        ASSERT_EQ(c.comm->sent_packages().size(), before + 1) << "sent on the caller's thread";
        auto waiting = std::async(std::launch::async, [t] { return quilrtWaitTaskFinish(t); });
        if (r.how == outcome::late_reply)
            c.comm->inject(pkg);
        else if (r.how == outcome::link_down)
            c.comm->go_down();
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the wait did not end";
        EXPECT_EQ(waiting.get(), r.expected);
        if (r.how == outcome::late_reply) {
            void* reply = nullptr;
            u32 size = 0;
            ASSERT_EQ(quilrtGetTaskResponse(t, &reply, &size), 0);
            EXPECT_EQ(size, pkg.size());
            EXPECT_EQ(static_cast<uint8_t*>(reply)[40], 0x44);
        }
        EXPECT_EQ(quilrtDestoryTask(t), 0);
    }
}

TEST(Token, NeverZeroAndDistinctAcrossThreads) {
    constexpr int threads = 8, each = 20000;
    std::vector<std::vector<uint64_t>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&got, t] {
            for (int i = 0; i < each; ++i)
                got[t].push_back(quilrtGetToken());
        });
    for (auto& t : pool)
        t.join();
    std::vector<uint64_t> all;
    for (auto& v : got)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_NE(all.front(), 0u);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(Stream, IdsNamesAndDestruction) {
    card c;
    quilrtStream s2 = nullptr, s3 = nullptr, s4 = nullptr;
    ASSERT_EQ(quilrtCreateStream(&s2), 0);
    ASSERT_EQ(quilrtCreateStream(&s3), 0);
    EXPECT_EQ(env_of(s2).stream, 2);
    EXPECT_EQ(env_of(s3).stream, 3);
    const auto names = thread_names();
    for (const char* n : {"stream1", "stream2", "stream3"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    EXPECT_EQ(quilrtDestroyStream(c.default_stream()), QUIL_ERR_STREAM_DESTROY);
    EXPECT_EQ(quilrtDestroyStream(s2), 0);
    EXPECT_EQ(quilrtDestroyStream(s2), QUIL_ERR_STREAM_DESTROY) << "a destroyed stream is unknown";
    quilrtTask t = nullptr;
    uint8_t b[64] = {};
    EXPECT_EQ(quilrtCreateTask(&t, s2, 1, b, sizeof b, 0, false, 0), QUIL_ERR_TASK_NULL_POINTER)
        << "a stale stream handle is refused, not used";
    ASSERT_EQ(quilrtCreateStream(&s4), 0);
    EXPECT_EQ(env_of(s4).stream, 4) << "ids are never reused";
    EXPECT_EQ(quilrtCreateStream(nullptr), QUIL_ERR_STREAM_NULL_POINTER);
    EXPECT_EQ(quilrtGetEnviromentByStream(s3, nullptr), QUIL_ERR_STREAM_NULL_POINTER);
}

TEST(Stream, SynchronizeCountsSentTasksAwaitingReplies) {
    card c;
    c.comm->echo(false);
    quilrtStream s = c.default_stream();
    EXPECT_EQ(quilrtSynchronizeStreamWithTimeout(nullptr, 0), 0) << "nothing pending: at once";
    auto pkg = package(s, 77);
    const size_t before = c.comm->sent_packages().size();
    quilrtTask t = nullptr;
    ASSERT_EQ(quilrtCreateTask(&t, s, 77, pkg.data(), pkg.size(), -1, true, 0), 0);
    ASSERT_TRUE(c.comm->wait_sent(before + 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(quilrtSynchronizeStreamWithTimeout(s, 0), QUIL_ERR_STREAM_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    // a task queued during a synchronisation waits for its end
    std::atomic<bool> queued{false};
    std::thread late([&] {
        quilrtTask u = nullptr;
        auto p = package(s, 78);
        if (quilrtCreateTask(&u, s, 78, p.data(), p.size(), -1, false, 0) == 0) {
            queued = true;
            quilrtWaitTaskFinish(u);
            quilrtDestoryTask(u);
        }
    });
    std::thread sync([&] { quilrtSynchronizeStream(s); });
    std::this_thread::sleep_for(150ms);
    c.comm->inject(pkg);  // the reply ends the synchronisation
    sync.join();
    late.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(quilrtWaitTaskFinish(t), 0);
    quilrtDestoryTask(t);
}

TEST(Stream, DestroyingAStreamEndsItsWaiters) {
    card c;
    c.comm->echo(false);
    quilrtStream s = nullptr;
    ASSERT_EQ(quilrtCreateStream(&s), 0);
    auto pkg = package(s, 5);
    const size_t before = c.comm->sent_packages().size();
    quilrtTask t = nullptr;
    ASSERT_EQ(quilrtCreateTask(&t, s, 5, pkg.data(), pkg.size(), -1, true, 0), 0);
    ASSERT_TRUE(c.comm->wait_sent(before + 1));
    EXPECT_EQ(quilrtDestroyStreamForce(s), 0);
    EXPECT_EQ(bounded([t] { return quilrtWaitTaskFinish(t); }), QUIL_ERR_TASK_EXECUTE_FAIL);
    EXPECT_EQ(quilrtDestoryTask(t), 0) << "a task that outlives its stream is still released";
}

// Through the stream threads, and sent by the callers, whose spins take replies off the transport
// for each other.
TEST(Stream, ManyThreadsEachReplyReachesItsTask) {
    using create_fn = quilError (*)(quilrtTask*, quilrtStream, u64, const void*, size_t, s32, bool, s64);
    for (create_fn create : {&quilrtCreateTask, &quilrtSendTask}) {
        SCOPED_TRACE(create == &quilrtSendTask ? "quilrtSendTask" : "quilrtCreateTask");
        card c;
        quilrtContext ctx = nullptr;
        ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                quilrtSetCurrentContext(ctx);
                quilrtStream s = nullptr;
                if (quilrtCreateStream(&s) != 0)
                    return;
                for (int n = 0; n < 50; ++n) {
                    const uint64_t seq = quilrtGetToken();
                    auto p = package(s, seq, 32 + (n * 97) % 3000, static_cast<uint8_t>(i));
                    quilrtTask t = nullptr;
                    void* r = nullptr;
                    u32 size = 0;
                    if (create(&t, s, seq, p.data(), p.size(), 5000, true, -1) == 0 && quilrtWaitTaskFinish(t) == 0 &&
                        quilrtGetTaskResponse(t, &r, &size) == 0 && size == p.size() &&
                        std::memcmp(r, p.data(), size) == 0)
                        ++ok;
                    quilrtDestoryTask(t);
                }
                quilrtDestroyStream(s);
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(ok, 8 * 50);
        EXPECT_TRUE(buffers_given_back(c));
    }
}

// A caller spinning on its reply reads the transport itself: with the listeners held, its own
// reply and one queued before it for a task on another stream (whose waiter sleeps) both reach
// their tasks. The spin lasts a bounded time from the task's creation; on a busy machine the
// spinner can be scheduled only after it, and then sleeps like any waiter: the listeners are let
// go, both replies must still arrive, and the case is tried again.
TEST(Task, ASpinningCallerTakesRepliesOffThePortForEveryTask) {
    ::setenv("QUIL_RT_REPLY_SPIN_US", "10000", 1);  // read once per process: this test's own spin
    card c;
    bool spun = false;
    for (int attempt = 0; attempt < 20 && !spun && !::testing::Test::HasFailure(); ++attempt) {
        c.comm->echo(false);
        quilrtStream mine = c.default_stream(), other = nullptr;
        ASSERT_EQ(quilrtCreateStream(&other), 0);
        const uint64_t other_seq = quilrtGetToken(), my_seq = quilrtGetToken();
        auto other_pkg = package(other, other_seq, 64, 0x0A);
        auto my_pkg = package(mine, my_seq, 64, 0x0B);
        quilrtTask sleeper = nullptr, spinner = nullptr;
        const size_t before = c.comm->sent_packages().size();
        ASSERT_EQ(quilrtCreateTask(&sleeper, other, other_seq, other_pkg.data(), other_pkg.size(), -1, true, 0), 0);
        ASSERT_TRUE(c.comm->wait_sent(before + 1));
        auto sleeping = std::async(std::launch::async, [sleeper] { return quilrtWaitTaskFinish(sleeper); });
        ASSERT_TRUE(c.comm->wait_drained());  // the replies of the card's set-up
        c.comm->hold_listeners(true);
        const int polled = c.comm->polled();
        c.comm->inject(other_pkg);  // the other task's reply, queued first
        c.comm->echo(true);
        ASSERT_EQ(quilrtSendTask(&spinner, mine, my_seq, my_pkg.data(), my_pkg.size(), -1, true, 0), 0);
        auto spinning = std::async(std::launch::async, [spinner] { return quilrtWaitTaskFinish(spinner); });
        // a spinner that took both replies ends at once; one past its spin waits for the listeners
        const bool ended_held = spinning.wait_for(2s) == std::future_status::ready;
        c.comm->hold_listeners(false);
        ASSERT_EQ(spinning.wait_for(20s), std::future_status::ready) << "the spinner's reply was never handed on";
        EXPECT_EQ(spinning.get(), 0);
        ASSERT_EQ(sleeping.wait_for(20s), std::future_status::ready) << "the other task's reply was not handed on";
        EXPECT_EQ(sleeping.get(), 0);
        spun = ended_held && c.comm->polled() - polled == 2;
        for (quilrtTask t : {sleeper, spinner}) {
            void* reply = nullptr;
            u32 size = 0;
            ASSERT_EQ(quilrtGetTaskResponse(t, &reply, &size), 0);
            EXPECT_EQ(static_cast<uint8_t*>(reply)[40], t == sleeper ? 0x0A : 0x0B);
            EXPECT_EQ(quilrtDestoryTask(t), 0);
        }
        EXPECT_EQ(quilrtDestroyStream(other), 0);
    }
    EXPECT_TRUE(spun) << "the spinning caller never took both replies off the port";
}

}  // namespace
