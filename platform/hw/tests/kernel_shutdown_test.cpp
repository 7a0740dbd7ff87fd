// A kernel going while a register hook runs on another thread (a model's pass on a command-DMA
// thread): the kernel waits for it, and later writes run no hook.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "quil_emu/memory_file.hpp"
#include "quil_kernel.hpp"
#include "zv_kernel.h"

namespace {

// A module whose exit (the kernel going, before it waits for hooks) lets the hook end.
std::mutex g_mtx;
std::condition_variable g_cv;
bool g_released = false;
int shut_init() { return 0; }
void shut_exit() {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_released = true;
    g_cv.notify_all();
}
__attribute__((constructor)) void register_shut_module() { zv_module_register("kshut", shut_init, shut_exit); }

TEST(kernel_shutdown, waits_for_a_running_hook_and_runs_none_after) {
    char dir[] = "/tmp/quil_kshut_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    int err = 0;
    quil::kern::options opts;
    opts.card_mem = quil::emu::memory_file::open(std::string(dir) + "/mem", 1 << 20, true, &err);
    ASSERT_TRUE(opts.card_mem) << err;
    opts.console_level = -1;
    auto k = quil::kern::kernel::create(opts, nullptr, &err);
    ASSERT_TRUE(k) << err;

    ASSERT_EQ(k->load(), 0);
    std::mutex& mtx = g_mtx;
    std::condition_variable& cv = g_cv;
    bool& released = g_released;
    bool entered = false;
    std::atomic<int> calls{0}, hook_done{0};
    quil::kern::kernel* kp = k.get();
    ASSERT_EQ(k->watch(0x1000, 0x100, quil::kern::register_hooks{nullptr, [&](uint64_t, uint64_t, unsigned) {
                  ++calls;
                  std::unique_lock<std::mutex> lock(mtx);
                  entered = true;
                  cv.notify_all();
                  cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
                  lock.unlock();
                  EXPECT_EQ(kp->raise_irq(77), -ENOENT);  // the kernel is still there
                  hook_done = 1;
              }}),
              0);
    uint8_t* reg = k->phys(0x1000, 4);
    ASSERT_NE(reg, nullptr);
    std::thread writer([&] { zv_reg_write32(1, reg); });
    {
        std::unique_lock<std::mutex> lock(mtx);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    std::atomic<int> done_when_gone{-1};
    std::thread destroyer([&] {
        k.reset();
        done_when_gone = hook_done.load();
    });
    destroyer.join();
    writer.join();
    EXPECT_EQ(done_when_gone.load(), 1);
    zv_reg_write32(2, reg);  // the memory stays mapped (the test holds it); no hook runs
    EXPECT_EQ(calls.load(), 1);
    opts.card_mem.reset();
    ::unlink((std::string(dir) + "/mem").c_str());
    ::rmdir(dir);
}

}  // namespace
