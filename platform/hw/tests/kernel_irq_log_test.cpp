// The card kernel's interrupts and log: where a handler runs (its line's thread, or the raising
// thread for a hard handler), raises while it is disabled or running, its removal while it runs,
// and the log's last lines in order once it wrapped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "quil_emu/memory_file.hpp"
#include "quil_kernel.hpp"
#include "zv_osal.h"

namespace {

using namespace std::chrono_literals;

class kernel_irq : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(::mkdtemp(m_dir), nullptr);
        int err = 0;
        quil::kern::options opts;
        opts.card_mem = quil::emu::memory_file::open(std::string(m_dir) + "/mem", 1 << 20, true, &err);
        ASSERT_TRUE(opts.card_mem) << err;
        opts.console_level = -1;
        m_kernel = quil::kern::kernel::create(opts, nullptr, &err);
        ASSERT_TRUE(m_kernel) << err;
    }
    void TearDown() override {
        m_kernel.reset();
        ::unlink((std::string(m_dir) + "/mem").c_str());
        ::rmdir(m_dir);
    }

    char m_dir[32] = "/tmp/quil_kirq_XXXXXX";
    std::unique_ptr<quil::kern::kernel> m_kernel;
};

// What a handler saw; the test waits on `cv` for the counts it needs.
struct probe {
    std::mutex mtx;
    std::condition_variable cv;
    int runs = 0;
    std::thread::id last;
    bool hold = false;  // a run waits here until the test clears it
    bool held = false;  // a run is waiting
    bool wait_for(int n) {
        std::unique_lock<std::mutex> lock(mtx);
        return cv.wait_for(lock, 60s, [&] { return runs >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(mtx);
        return runs;
    }
    static int handler(int, void* arg) {
        auto* p = static_cast<probe*>(arg);
        std::unique_lock<std::mutex> lock(p->mtx);
        p->last = std::this_thread::get_id();
        if (p->hold) {
            p->held = true;
            p->cv.notify_all();
            p->cv.wait(lock, [p] { return !p->hold; });
            p->held = false;
        }
        ++p->runs;
        p->cv.notify_all();
        return ZV_OSAL_IRQ_HANDLED;
    }
};

TEST_F(kernel_irq, a_hard_handler_runs_on_the_raising_thread_and_others_on_their_line_thread) {
    probe hard, threaded;
    ASSERT_EQ(ZV_OSAL_DEV_request_threaded_irq_ex(40, probe::handler, nullptr, ZV_OSAL_IRQF_NO_THREAD, "hard", &hard), 0);
    ASSERT_EQ(ZV_OSAL_DEV_request_threaded_irq_ex(41, probe::handler, nullptr, 0, "threaded", &threaded), 0);
    ASSERT_EQ(m_kernel->raise_irq(40), 0);
    EXPECT_EQ(hard.count(), 1);  // done when the raise returns
    EXPECT_EQ(hard.last, std::this_thread::get_id());
    ASSERT_EQ(m_kernel->raise_irq(41), 0);
    ASSERT_TRUE(threaded.wait_for(1));
    EXPECT_NE(threaded.last, std::this_thread::get_id());
    ZV_OSAL_DEV_free_irq(40, &hard);
    ZV_OSAL_DEV_free_irq(41, &threaded);
    EXPECT_EQ(m_kernel->raise_irq(40), -ENOENT);
}

TEST_F(kernel_irq, a_hard_line_keeps_raises_while_disabled_or_running_and_runs_one_handler_at_a_time) {
    probe p;
    ASSERT_EQ(ZV_OSAL_DEV_request_threaded_irq_ex(42, probe::handler, nullptr, ZV_OSAL_IRQF_NO_THREAD, "hard", &p), 0);
    // disabled: the raise is kept, and enabling hands it to the line's thread
    ZV_OSAL_DEV_disable_irq(42);
    ASSERT_EQ(m_kernel->raise_irq(42), 0);
    EXPECT_EQ(p.count(), 0);
    ZV_OSAL_DEV_enable_irq(42);
    ASSERT_TRUE(p.wait_for(1));
    EXPECT_NE(p.last, std::this_thread::get_id());

    // running: a raise from another thread returns at once and makes one more run afterwards
    {
        std::lock_guard<std::mutex> lock(p.mtx);
        p.hold = true;
    }
    std::thread first([&] { m_kernel->raise_irq(42); });
    {
        std::unique_lock<std::mutex> lock(p.mtx);
        ASSERT_TRUE(p.cv.wait_for(lock, 60s, [&] { return p.held; }));
    }
    ASSERT_EQ(m_kernel->raise_irq(42), 0);
    ASSERT_EQ(m_kernel->raise_irq(42), 0);
    EXPECT_EQ(p.count(), 1);  // neither ran beside the held one
    {
        std::lock_guard<std::mutex> lock(p.mtx);
        p.hold = false;
        p.cv.notify_all();
    }
    first.join();
    EXPECT_EQ(p.count(), 3);  // the held run and one for both raises made meanwhile
    ZV_OSAL_DEV_free_irq(42, &p);
}

TEST_F(kernel_irq, freeing_a_hard_line_waits_for_the_handler_under_way) {
    probe p;
    ASSERT_EQ(ZV_OSAL_DEV_request_threaded_irq_ex(43, probe::handler, nullptr, ZV_OSAL_IRQF_NO_THREAD, "hard", &p), 0);
    {
        std::lock_guard<std::mutex> lock(p.mtx);
        p.hold = true;
    }
    std::thread raiser([&] { m_kernel->raise_irq(43); });
    {
        std::unique_lock<std::mutex> lock(p.mtx);
        ASSERT_TRUE(p.cv.wait_for(lock, 60s, [&] { return p.held; }));
    }
    std::atomic<bool> freed{false};
    std::thread freer([&] {
        ZV_OSAL_DEV_free_irq(43, &p);
        freed = true;
    });
    // The line leaves the table first (raises fail from then on) and the free then waits: a free
    // that did not wait would end while the handler is held.
    while (m_kernel->raise_irq(43) != -ENOENT) std::this_thread::yield();
    for (int i = 0; i < 10000 && !freed; ++i) std::this_thread::yield();
    EXPECT_FALSE(freed.load());
    {
        std::lock_guard<std::mutex> lock(p.mtx);
        p.hold = false;
        p.cv.notify_all();
    }
    freer.join();
    raiser.join();
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(p.count(), 1);
    EXPECT_EQ(m_kernel->raise_irq(43), -ENOENT);
}

TEST_F(kernel_irq, the_log_keeps_its_last_lines_in_order_once_it_wrapped) {
    constexpr int n = 4096 + 1500;
    for (int i = 0; i < n; ++i) _zv_printk(6, "NPU", 7, "[NPU][%s][%s %d]: line %d\n", "Debug", "fn", 12, i);
    // a line longer than the formatting buffer, and one without a line feed
    const std::string long_text(3000, 'x');
    _zv_printk(6, "NPU", 3, "%s\n", long_text.c_str());
    _zv_printk(6, "NPU", 4, "last");
    // a tag longer than the line head takes, and a module id of several digits
    const std::string long_tag(70, 't');
    _zv_printk(4294967295u, long_tag.c_str(), 9, "tagged %d\n", 1);
    _zv_printk(29, "Engine", -1, "id\n\n");
    auto lines = m_kernel->log_lines();
    ASSERT_EQ(lines.size(), 4096u);
    const int first = n + 4 - 4096;
    for (int i = 0; i < 4092; ++i)
        ASSERT_EQ(lines[static_cast<size_t>(i)], "<7>[NPU:6] [NPU][Debug][fn 12]: line " + std::to_string(first + i)) << i;
    EXPECT_EQ(lines[4092], "<3>[NPU:6] " + long_text);
    EXPECT_EQ(lines[4093], "<4>[NPU:6] last");
    EXPECT_EQ(lines[4094], "<7>[" + long_tag + ":4294967295] tagged 1");
    EXPECT_EQ(lines[4095], "<0>[Engine:29] id");
}

}  // namespace
