// The 64-bit timer as card processes see it: the word in card memory ("/dev/mem") keeps the
// system clock's time while a process has it mapped, and an idle card does not refresh it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "emu_fixture.hpp"
#include "quil_dev.h"

namespace {

using quil::emu::testing::platform;

constexpr uint64_t timer_phys = 0x4E09000;
constexpr double ticks_per_us = 24.0;

class hw_timer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_platform = platform::start(1, &error);
        ASSERT_TRUE(m_platform) << error;
        ::setenv("QUIL_EMU_CARD", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("QUIL_EMU_CARD");
        m_platform.reset();
    }

    // A figure of the timer model's statistics ("timer.<name>=<n>").
    long long stat(const std::string& name) const {
        std::string text = m_platform->node_control(1, "/dev/zv_hw_model", "");
        std::string key = "timer." + name + "=";
        size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
    }
    // Waits (bounded, for a hung case) until the mapping count is `want`.
    bool mappers_become(long long want) const {
        for (int i = 0; i < 3000; ++i) {
            if (stat("mappers") == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (bounded, for a hung case) until the ticker has refreshed the word `n` times in all.
    bool refreshes_reach(long long n) const {
        for (int i = 0; i < 30000; ++i) {
            if (stat("refreshes") >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static double now_us() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
    }

    std::unique_ptr<platform> m_platform;
};

TEST_F(hw_timer, mapped_counter_keeps_the_clock_and_an_idle_card_sleeps) {
    // Nobody maps the counter: the ticker does not run.
    ASSERT_EQ(stat("mappers"), 0);
    long long idle = stat("refreshes");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stat("refreshes"), idle);

    int mem = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(mem, 0);
    void* page = quil_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, mem, static_cast<off_t>(timer_phys));
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(stat("mappers"), 1);
    auto* word = static_cast<volatile const uint64_t*>(page);

    // Each read is taken once the ticker has refreshed the word twice since a clock reading
    // `since`, so the word holds a time taken after `since`. The clock after a read minus the
    // counter time is never less than the card's start: the smallest of them stands for it.
    // (How stale single reads are on a loaded machine is the bench's business.)
    struct sample {
        double since, counter_us;
    };
    std::vector<sample> samples;
    double start = 1e300;
    uint64_t last = 0;
    for (int i = 0; i < 20; ++i) {
        double since = now_us();
        ASSERT_TRUE(refreshes_reach(stat("refreshes") + 2));
        uint64_t ticks = *word;
        double after = now_us();
        EXPECT_GE(ticks, last) << "the counter went back at read " << i;
        last = ticks;
        double counter_us = static_cast<double>(ticks) / ticks_per_us;
        samples.push_back({since, counter_us});
        start = std::min(start, after - counter_us);
    }
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_GE(samples[i].counter_us + start + 1.0, samples[i].since) << "read " << i << " is older than its wait";
    EXPECT_GT(stat("refreshes"), idle);

    // Unmapped and closed: the ticker stops again (a refresh under way may still end); the
    // counter still runs for kernel readers.
    quil_dev_munmap(page, 4096);
    quil_dev_close(mem);
    ASSERT_TRUE(mappers_become(0));
    long long after = stat("refreshes");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(stat("refreshes"), after + 1);
}

TEST_F(hw_timer, a_mapper_that_dies_stops_the_ticker) {
    auto proc = quil::emu::testing::run_as_card(1, [] {
        int mem = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
        if (mem < 0) return 1;
        // A mapping larger than the window counts too.
        void* page = quil_dev_mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, mem, static_cast<off_t>(timer_phys - 4096));
        if (page == MAP_FAILED) return 2;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    ASSERT_TRUE(mappers_become(1));
    proc->kill();
    EXPECT_EQ(proc->wait(5000), -2);
    EXPECT_TRUE(mappers_become(0));
}

// A mapped counter that no card process uses goes to the idle period; driver calls bring the
// refresh period back at once, and the word stays the clock's in both.
TEST_F(hw_timer, an_unused_mapping_idles_and_driver_calls_wake_it) {
    int mem = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(mem, 0);
    int npu = quil_dev_open("/dev/npu", O_RDWR);
    ASSERT_GE(npu, 0);
    void* page = quil_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, mem, static_cast<off_t>(timer_phys));
    ASSERT_NE(page, MAP_FAILED);
    const auto becomes = [&](long long idle, bool calling) {
        for (int i = 0; i < 100000; ++i) {
            if (calling) (void)quil_dev_ioctl(npu, 0, nullptr);  // any driver call counts, refused or not
            if (stat("idle") == idle) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(becomes(1, false)) << "no driver calls: the idle period";
    const long long idle_refreshes = stat("refreshes");
    EXPECT_TRUE(refreshes_reach(idle_refreshes + 2)) << "idle, the word is still refreshed";
    auto* word = static_cast<volatile const uint64_t*>(page);
    const uint64_t idle_word = *word;
    EXPECT_TRUE(becomes(0, true)) << "driver calls: the refresh period again";
    ASSERT_TRUE(refreshes_reach(stat("refreshes") + 2));
    EXPECT_GT(*word, idle_word) << "the word moves on once awake";
    EXPECT_TRUE(becomes(1, false)) << "and idle again once the calls stop";
    quil_dev_close(npu);
    quil_dev_munmap(page, 4096);
    quil_dev_close(mem);
}

TEST_F(hw_timer, refresh_period_is_a_setting) {
    EXPECT_EQ(stat("refresh_us"), 500);
    EXPECT_EQ(m_platform->node_control(1, "/dev/zv_hw_model", "timer.refresh_us", "250"), "ok");
    EXPECT_EQ(stat("refresh_us"), 250);
    for (const char* bad : {"0", "9", "1000001", "-5", "x"})
        EXPECT_NE(m_platform->node_control(1, "/dev/zv_hw_model", "timer.refresh_us", bad), "ok") << bad;
    EXPECT_EQ(m_platform->node_control(1, "/dev/zv_hw_model", "reset"), "ok");
    EXPECT_EQ(stat("refresh_us"), 500);
}

}  // namespace
