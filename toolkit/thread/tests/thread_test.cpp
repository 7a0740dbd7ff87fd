#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "event.hpp"
#include "logger.hpp"
#include "thread_pool.hpp"
#include "threadx.hpp"

// Allocations made by a thread while it counts them (the queuing of a task).
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

void* operator new(size_t n) {
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
// not inlined: the compiler would take the malloc'd block for one of the built-in operator new
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using clock_type = std::chrono::steady_clock;

long elapsed_ms(clock_type::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

// Collects the payload of every line the process logger writes.
class capture_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    bool wait_for(const std::string& needle, int timeout_ms) {
        const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        do {
            quil::logger::get_instance()->flush();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& line : m_lines)
                    if (line.find(needle) != std::string::npos)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (clock_type::now() < deadline);
        return false;
    }
    size_t count(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& line : m_lines)
            n += line.find(needle) != std::string::npos;
        return n;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { m_lines.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

std::shared_ptr<capture_sink> capture() {
    static std::shared_ptr<capture_sink> sink = [] {
        auto s = std::make_shared<capture_sink>();
        quil::logger::get_instance()->sinks().push_back(s);
        return s;
    }();
    return sink;
}

std::string thread_name(pthread_t t) {
    char buf[32] = {};
    pthread_getname_np(t, buf, sizeof buf);
    return buf;
}

int self_policy(int* priority = nullptr) {
    int policy = -1;
    sched_param p{};
    pthread_getschedparam(pthread_self(), &policy, &p);
    if (priority)
        *priority = p.sched_priority;
    return policy;
}

bool may_use_fifo() {
    std::atomic<bool> ok{false};
    std::thread([&] {
        sched_param p{};
        p.sched_priority = 1;
        ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }).join();
    return ok;
}

}  // namespace

// --- events ---

TEST(event, waits_by_timeout) {
    quil::event ev;
    struct {
        int timeout;
        long min_ms, max_ms;
    } cases[] = {{0, 0, 5000}, {50, 45, 20000}};  // upper bounds only catch a wait that hangs
    for (const auto& c : cases) {
        const auto t0 = clock_type::now();
        EXPECT_FALSE(ev.wait(c.timeout)) << c.timeout;
        const long took = elapsed_ms(t0);
        EXPECT_GE(took, c.min_ms) << c.timeout;
        EXPECT_LE(took, c.max_ms) << c.timeout;
    }
    ev.set();
    for (int timeout : {0, -1, 60000}) {
        const auto t0 = clock_type::now();
        EXPECT_TRUE(ev.wait(timeout)) << timeout;  // the wait does not clear the flag
        EXPECT_LT(elapsed_ms(t0), 30000) << timeout;  // not its time-out
    }
    ev.reset();
    EXPECT_FALSE(ev.wait(0));
}

TEST(event, one_set_releases_every_waiter) {
    quil::event ev, done;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (ev.wait(-1) && ++released == 3)
                done.set();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released, 0);
    ev.set();
    EXPECT_TRUE(done.wait(30000));
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(released, 3);
}

TEST(event, timed_wait_ends_on_set) {
    quil::event ev;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ev.set();
    });
    const auto t0 = clock_type::now();
    EXPECT_TRUE(ev.wait(60000));
    EXPECT_LT(elapsed_ms(t0), 30000);  // the set, not the time-out, ended it
    setter.join();
}

TEST(bitmask_event, all_bits_of_the_mask) {
    quil::bitmask_event ev;
    EXPECT_TRUE(ev.wait(0, 0));
    ev.set(1);
    EXPECT_FALSE(ev.wait(3, 0));
    EXPECT_TRUE(ev.wait(1, 0));
    ev.set(2);
    EXPECT_TRUE(ev.wait(3, -1));
    ev.reset(1);
    EXPECT_FALSE(ev.wait(3, 0));
    EXPECT_TRUE(ev.wait(2, 0));
    ev.reset_all();
    EXPECT_FALSE(ev.wait(2, 0));
    EXPECT_TRUE(ev.wait(0, 0));

    const auto t0 = clock_type::now();
    EXPECT_FALSE(ev.wait(4, 40));
    EXPECT_GE(elapsed_ms(t0), 35);
}

TEST(bitmask_event, waiter_wakes_when_its_mask_completes) {
    quil::bitmask_event ev;
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = ev.wait(0x5, 30000); });
    ev.set(0x1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    ev.set(0x4);
    waiter.join();
    EXPECT_TRUE(got);
}

// --- threadx ---

TEST(threadx, start_runs_named_and_restarts_after_join) {
    quil::threadx t;
    quil::event go;
    std::string seen;
    t.start("tx-test", 0, 0, [&](int x) {
        seen = thread_name(pthread_self()) + std::to_string(x);
        go.wait(30000);
    }, 7);
    EXPECT_TRUE(t.running());
    EXPECT_NE(t.tid(), 0u);
    EXPECT_THROW(t.start("again", 0, 0, [] {}), std::runtime_error);
    go.set();
    t.join();
    EXPECT_FALSE(t.running());
    EXPECT_EQ(seen, "tx-test7");

    std::atomic<int> loops{0};
    t.start("tx-loop", 0, 0, [&] {
        while (t.running())
            ++loops, std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    t.stop();
    t.join();
    EXPECT_FALSE(t.running());
}

TEST(threadx, moves_before_start) {
    quil::threadx a;
    quil::threadx b(std::move(a));
    std::atomic<bool> ran{false};
    b.start("tx-moved", 0, 0, [&] { ran = true; });
    b.join();
    EXPECT_TRUE(ran);
}

TEST(threadx, scheduling_table) {
    const bool rt = may_use_fifo();
    const int caller_policy = self_policy();
    struct {
        int policy, priority;
        bool realtime;
    } cases[] = {{SCHED_FIFO, 99, true}, {0, 99, false}, {SCHED_FIFO, 0, false}};
    for (const auto& c : cases) {
        quil::threadx t;
        int policy = -1, priority = -1;
        t.start("tx-sched", c.policy, c.priority, [&] { policy = self_policy(&priority); });
        t.join();
        if (c.realtime && rt) {
            EXPECT_EQ(policy, SCHED_FIFO);
            EXPECT_EQ(priority, 99);
        } else {
            EXPECT_EQ(policy, caller_policy) << c.policy << "/" << c.priority;
        }
    }
}

// In a child process of its own after giving up root: real-time scheduling is then refused,
// which is logged, and the thread runs on with normal scheduling. Returns the exit status.
int unprivileged_check() {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    if (may_use_fifo()) return 3;
    auto sink = capture();
    quil::threadx t;
    int policy = -1;
    t.start("tx-rt", SCHED_FIFO, 99, [&] { policy = self_policy(); });
    t.join();
    if (policy != SCHED_OTHER) return 4;
    if (!sink->wait_for("tx-rt: scheduling policy 1 priority 99 refused", 2000)) return 5;
    return 0;
}

TEST(threadx, refused_realtime_is_logged_and_runs_on) {
    if (!may_use_fifo()) {
        // already unprivileged: the check runs right here
        auto sink = capture();
        quil::threadx t;
        int policy = -1;
        t.start("tx-rt", SCHED_FIFO, 99, [&] { policy = self_policy(); });
        t.join();
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_TRUE(sink->wait_for("tx-rt: scheduling policy 1 priority 99 refused", 2000));
        return;
    }
    if (getuid() != 0)
        GTEST_SKIP() << "real-time scheduling is allowed and cannot be dropped here";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(unprivileged_check());
    int status = -1;
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (clock_type::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "unprivileged child did not finish";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    // 2: root not given up, 3: still allowed, 4: policy not normal, 5: refusal not logged
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- thread_pool ---

TEST(thread_pool, names_its_workers) {
    struct {
        size_t threads;
        std::vector<std::string> names;
    } cases[] = {{1, {"s7"}}, {2, {"s7_1", "s7_2"}}};
    for (const auto& c : cases) {
        std::mutex m;
        std::vector<std::string> names;
        {
            quil::thread_pool pool(c.threads, "s7");
            std::vector<std::future<void>> f;
            quil::bitmask_event all;
            // each task holds its worker until every worker has one, so every worker names itself
            for (size_t i = 0; i < c.threads; ++i)
                f.push_back(pool.enqueue([&, i] {
                    {
                        std::lock_guard<std::mutex> lock(m);
                        names.push_back(thread_name(pthread_self()));
                    }
                    all.set(1 << i);
                    all.wait((1 << c.threads) - 1, 5000);
                }));
            for (auto& x : f)
                x.get();
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
}

TEST(thread_pool, single_thread_runs_in_order_and_warns_past_capacity) {
    auto sink = capture();
    const std::string warning = "threads(s-order) exceed capacity(1), cur task queue(2)";
    std::vector<int> order;
    quil::event release;
    std::future<int> last;
    {
        quil::thread_pool pool(1, "s-order");
        quil::event busy;
        pool.enqueue([&] {
            busy.set();
            release.wait(30000);
            order.push_back(0);
        });
        ASSERT_TRUE(busy.wait(30000));
        pool.enqueue([&] { order.push_back(1); });
        EXPECT_FALSE(sink->wait_for(warning, 50));
        for (int i = 2; i < 20; ++i)
            last = pool.enqueue([&order, i] {
                order.push_back(i);
                return i;
            });
        EXPECT_TRUE(sink->wait_for(warning, 30000));
        release.set();
    }  // the destructor runs every queued task first
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(last.get(), 19);
}

TEST(thread_pool, worker_gets_pool_scheduling_not_the_callers) {
    if (!may_use_fifo())
        GTEST_SKIP() << "no right to real-time scheduling here";
    int caller_policy = -1, worker_policy = -1, worker_priority = -1;
    std::thread rt([&] {
        sched_param p{};
        p.sched_priority = 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
        quil::thread_pool pool(1, "s-sched");
        pool.enqueue([&] { worker_policy = self_policy(&worker_priority); }).get();
        caller_policy = self_policy();
    });
    rt.join();
    EXPECT_EQ(caller_policy, SCHED_FIFO);
    EXPECT_EQ(worker_policy, SCHED_OTHER);
    EXPECT_EQ(worker_priority, 0);
}

TEST(thread_pool, zero_threads_never_runs_and_futures_carry_exceptions) {
    {
        quil::thread_pool pool(1, "s-exc");
        auto f = pool.enqueue([]() -> int { throw std::logic_error("boom"); });
        EXPECT_THROW(f.get(), std::logic_error);
        EXPECT_EQ(pool.enqueue([](int a, int b) { return a + b; }, 2, 3).get(), 5);
    }
    std::atomic<bool> ran{false};
    {
        quil::thread_pool pool(0, "s-none");
        pool.enqueue([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

// A lingering worker takes tasks queued while it watches the queue (no wake-up is sent then), a
// sleeping one is woken, and destruction ends a linger at once.
TEST(thread_pool, a_lingering_worker_misses_no_task_and_ends_with_the_pool) {
    for (const auto linger : {std::chrono::microseconds(0), std::chrono::microseconds(50), std::chrono::microseconds(60000000)}) {
        SCOPED_TRACE(linger.count());
        auto pool = std::make_unique<quil::thread_pool>(1, "s-linger", 0, 0, linger);
        std::vector<int> order;
        // back to back: each queued as soon as the last one ran, while the worker lingers
        for (int i = 0; i < 200; ++i)
            pool->enqueue([&order, i] { order.push_back(i); }).get();
        // from inside a task: queued while the worker runs
        pool->enqueue([&] { pool->enqueue([&order] { order.push_back(200); }); }).get();
        if (linger.count() < 1000000) {
            // once the worker sleeps, a task wakes it
            const auto until = clock_type::now() + std::chrono::seconds(30);
            while (pool->sleeping() == 0 && clock_type::now() < until)
                std::this_thread::yield();
            ASSERT_EQ(pool->sleeping(), 1u);
        }
        auto woken = pool->enqueue([&order] { order.push_back(201); });
        ASSERT_EQ(woken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // a worker lingering for a minute: the pool still ends at once
        auto ended = std::async(std::launch::async, [&pool] { pool.reset(); });
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_EQ(order.size(), 202u);
        for (int i = 0; i < 202; ++i)
            EXPECT_EQ(order[i], i);
    }
}

// The watch after a task follows the queue's last empty spell, bounded so that a worker whose
// tasks come seldom does not watch long for each, and none at all without a linger.
TEST(thread_pool, the_watch_after_a_task_follows_the_last_gap_within_its_bound) {
    using us = std::chrono::microseconds;
    const struct {
        long linger, gap, watch;
    } rows[] = {
        {0, 10, 0},        // no linger: the worker sleeps at once
        {0, 100, 0},
        {50, 0, 50},       // a short gap: the linger itself
        {50, 40, 50},
        {50, 80, 100},     // a quarter more than the gap
        {50, 200, 250},    // up to the bound
        {50, 240, 250},
        {50, 251, 50},     // past the bound: tasks come seldom, the linger only
        {50, 100000, 50},
        {1000, 100, 1000}, // a linger longer than the bound stays itself
        {1000, 200, 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.linger << " " << r.gap);
        EXPECT_EQ(quil::thread_pool::linger_after(us(r.linger), us(r.gap)), us(r.watch));
    }
}

namespace {

// Waits (bounded only against a hang) until `n` reaches `want`.
bool reaches(const std::atomic<int>& n, int want) {
    const auto until = clock_type::now() + std::chrono::seconds(30);
    while (n.load() < want && clock_type::now() < until)
        std::this_thread::yield();
    return n.load() >= want;
}

}  // namespace

// post: tasks kept in place run in order past the ring's first size, a task that throws is logged
// and dropped, and once the ring is as long as it ever was, queuing allocates nothing.
TEST(thread_pool, post_runs_in_order_drops_what_a_task_throws_and_queues_without_allocating) {
    auto sink = capture();
    quil::thread_pool pool(1, "s-post", 0, 0, std::chrono::microseconds(50));
    std::vector<int> order;
    std::atomic<int> done{0};
    quil::event busy, release;
    pool.post([&] {
        busy.set();
        release.wait(30000);
    });
    ASSERT_TRUE(busy.wait(30000));
    for (int i = 0; i < 40; ++i)  // more than the ring's first 16: it grows, in order
        pool.post([&order, &done, i] {
            order.push_back(i);
            ++done;
        });
    release.set();
    ASSERT_TRUE(reaches(done, 40));
    std::vector<int> want(40);
    for (int i = 0; i < 40; ++i)
        want[i] = i;
    EXPECT_EQ(order, want);

    pool.post([]() { throw std::logic_error("bad package"); });
    pool.post([&] { ++done; });
    ASSERT_TRUE(reaches(done, 41));
    EXPECT_TRUE(sink->wait_for("task of s-post failed: bad package", 30000));

    // a task the size of a queued package (an owner and two shared references)
    auto held = std::make_shared<int>(7);
    auto other = std::make_shared<int>(8);
    std::atomic<long> sum{0};
    t_allocations = 0;
    for (int i = 0; i < 200; ++i) {
        t_counting = true;
        pool.post([&sum, &done, held, other] {
            sum += *held + *other;
            ++done;
        });
        t_counting = false;
        ASSERT_TRUE(reaches(done, 42 + i));
    }
    EXPECT_EQ(t_allocations, 0u);
    EXPECT_EQ(sum.load(), 200 * 15);
    // what each task held goes with it once it ran
    const auto until = clock_type::now() + std::chrono::seconds(30);
    while (held.use_count() != 1 && clock_type::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(held.use_count(), 1);
}
