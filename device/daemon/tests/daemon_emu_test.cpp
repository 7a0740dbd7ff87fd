// quil_daemon on emulated cards started by `quil_emu up`: host processes get and release ports
// through "/dev/quil_host", the card kernel's "/dev/quil_device" hands the daemon the commands.
// The card's "/opt/bin/quilSlave/quil_worker" is the fake worker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "daemon_fixture.hpp"
#include "quil_emu/card_ns.hpp"
#include "emu_fixture.hpp"
#include "quil_dev.h"
#include "quil_emu/pcie_link.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quil::daemon::testing;
using quil::emu::testing::platform;
namespace link = quil::emu::pcie_link;

constexpr int wait_ms = 15000;
constexpr int forget_ms = 2 * 3000 + 1000;  // two scans of the worker table and a margin

// A host process's file of "/dev/quil_host": its port sets go when it is closed.
struct host_file {
    int fd = quil_dev_open(link::host_node, O_RDWR);
    ~host_file() { close(); }
    void close() {
        if (fd >= 0) quil_dev_close(fd);
        fd = -1;
    }
    bool allocate(int card, link::device_info& info, uint32_t dma, uint32_t level) const {
        info = link::device_info{};
        info.cmd = link::PORT_ALLOCATE;
        info.device = static_cast<uint32_t>(card);
        info.pid = static_cast<uint32_t>(::getpid());
        info.dma_buf_size = dma;
        info.log_level = level;
        return quil_dev_ioctl(fd, link::IOC_QUIL_PORT_MANAGE, &info) == 0;
    }
};

std::string args_of(const link::device_info& info, uint32_t dma, uint32_t level) {
    std::string s = "quil_worker";
    for (uint32_t p : info.ports) s += " " + std::to_string(p);
    return s + " " + std::to_string(dma) + " " + std::to_string(level);
}

uint64_t stat_value(const std::string& stats, const std::string& key) {
    size_t at = stats.find(key + "=");
    return at == std::string::npos ? 0 : std::strtoull(stats.c_str() + at + key.size() + 1, nullptr, 10);
}

class DaemonOnEmuTest : public ::testing::Test {
protected:
    // Programs of the platform from the build, with the fake worker as quil_worker.
    void start(int cards = 1) {
        char templ[] = "/tmp/quil-daemon-bin.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_bin = templ;
        const fs::path build_bin = fs::path(QUIL_DAEMON_EXE).parent_path();
        for (const char* prog : {"quil_emu", "quil_emu_bus", "quil_card_kernel", "quil_daemon"})
            fs::create_symlink(build_bin / prog, fs::path(m_bin) / prog);
        fs::create_symlink(FAKE_WORKER_EXE, fs::path(m_bin) / "quil_worker");
        ::setenv("QUIL_EMU_BIN_DIR", m_bin.c_str(), 1);
        std::string error;
        m_platform = platform::start(cards, &error);
        ASSERT_TRUE(m_platform) << error;
    }
    void TearDown() override {
        if (m_platform) {
            // Workers the test left behind go with the card (the card kernel stops them).
            EXPECT_TRUE(m_platform->stop());
        }
        ::unsetenv("QUIL_EMU_BIN_DIR");
        if (!m_bin.empty()) fs::remove_all(m_bin);
    }
    const std::string& run() const { return m_platform->dir(); }
    std::string stats(int card) const { return m_platform->node_control(card, quil::daemon::quil_device_path, ""); }
    // The daemon of a card: the node's command reader.
    pid_t daemon(int card) const { return static_cast<pid_t>(stat_value(stats(card), "reader")); }

    std::string m_bin;
    std::unique_ptr<platform> m_platform;
};

TEST_F(DaemonOnEmuTest, AHostProcessGetsAWorkerUntilItReleasesItsPorts) {
    start();
    const pid_t card_daemon = daemon(1);
    ASSERT_GT(card_daemon, 0) << stats(1);
    host_file host;
    ASSERT_GE(host.fd, 0);
    link::device_info info{};
    ASSERT_TRUE(host.allocate(1, info, 1048576, 2));
    auto workers = wait_worker_records(run(), 1, 1, wait_ms);
    ASSERT_EQ(workers.size(), 1u);
    const std::string rec = worker_records(run(), 1).at(workers[0]);
    EXPECT_EQ(rec.substr(0, rec.find('\n')), args_of(info, 1048576, 2));
    // the daemon's pid on the card is the worker's parent
    EXPECT_NE(rec.find("\nppid=" + std::to_string(quil::emu::own_pid_of(card_daemon)) + "\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("\ncard=1\n"), std::string::npos) << rec;
    EXPECT_TRUE(card_running(run(), 1, workers[0]));

    host.close();  // the destroy command
    EXPECT_TRUE(wait_card_gone(run(), 1, workers[0], wait_ms));
    EXPECT_TRUE(wait_daemon_log(run(), 1, "kill process cmd: kill -15 " + std::to_string(workers[0]), wait_ms));
    EXPECT_EQ(daemon(1), card_daemon);
}

TEST_F(DaemonOnEmuTest, AWorkerKilledFromOutsideIsCollectedAndForgotten) {
    start();
    host_file host;
    link::device_info info{};
    ASSERT_TRUE(host.allocate(1, info, 4096, 2));
    auto workers = wait_worker_records(run(), 1, 1, wait_ms);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_TRUE(kill_card(run(), 1, workers[0], SIGKILL));
    EXPECT_TRUE(wait_card_gone(run(), 1, workers[0], wait_ms)) << "the daemon collected it";
    std::this_thread::sleep_for(std::chrono::milliseconds(forget_ms));
    host.close();
    const std::string ports = std::to_string(info.ports[0]) + " " + std::to_string(info.ports[1]) + " " +
                              std::to_string(info.ports[2]) + " " + std::to_string(info.ports[3]);
    EXPECT_TRUE(wait_daemon_log(run(), 1, "port " + ports + " not launched", wait_ms));
}

TEST_F(DaemonOnEmuTest, ASecondDaemonOnTheCardRefusesToStart) {
    start();
    const pid_t first = daemon(1);
    const std::string out = run() + "/second_daemon.out";
    auto second = quil::emu::testing::run_as_card(1, [&] {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return 100;
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(QUIL_DAEMON_EXE, QUIL_DAEMON_EXE, static_cast<char*>(nullptr));
        return 101;
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait(wait_ms), 0);
    std::string text;
    {
        std::ifstream in(out);
        std::getline(in, text);
    }
    EXPECT_EQ(text, "quil_daemon is already running, please try later.");
    EXPECT_EQ(daemon(1), first) << "the first daemon still reads the commands";
}

TEST_F(DaemonOnEmuTest, HeartbeatsArriveAtTheirInterval) {
    start();
    // The times at which the driver's count of heartbeats went up.
    std::vector<std::chrono::steady_clock::time_point> at;
    uint64_t last = stat_value(stats(1), "heartbeats");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (at.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        uint64_t now = stat_value(stats(1), "heartbeats");
        if (now > last) at.push_back(std::chrono::steady_clock::now());
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(at.size(), 3u) << stats(1);
    for (size_t i = 1; i < at.size(); ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
        EXPECT_GE(gap, 2800) << "heartbeat came early";
        EXPECT_LT(gap, 9000) << "heartbeat came late";
    }
}

TEST_F(DaemonOnEmuTest, SigtermEndsTheDaemonCleanlyWithItsWorkersStopped) {
    start();
    const pid_t card_daemon = daemon(1);
    host_file host;
    link::device_info a{}, b{};
    ASSERT_TRUE(host.allocate(1, a, 4096, 2));
    ASSERT_TRUE(host.allocate(1, b, 4096, 99));  // 99: this worker ignores SIGTERM
    auto workers = wait_worker_records(run(), 1, 2, wait_ms);
    ASSERT_EQ(workers.size(), 2u);
    ::kill(card_daemon, SIGTERM);
    EXPECT_TRUE(wait_gone(card_daemon, wait_ms));
    for (pid_t w : workers) EXPECT_TRUE(wait_card_gone(run(), 1, w, wait_ms)) << "worker " << w;
    EXPECT_TRUE(wait_daemon_log(run(), 1, "SigTerm Catch signal 15", wait_ms));
    EXPECT_EQ(daemon(1), 0) << "the node was closed";
}

TEST_F(DaemonOnEmuTest, TwoCardsOneDaemonEach) {
    start(2);
    const pid_t one = daemon(1), two = daemon(2);
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    EXPECT_NE(one, two);
    host_file host;
    for (int card : {1, 2}) {
        SCOPED_TRACE(card);
        link::device_info info{};
        ASSERT_TRUE(host.allocate(card, info, 4096, 2));
        auto workers = wait_worker_records(run(), card, 1, wait_ms);
        ASSERT_EQ(workers.size(), 1u);
        const std::string rec = worker_records(run(), card).at(workers[0]);
        EXPECT_EQ(rec.substr(0, rec.find('\n')), args_of(info, 4096, 2));
        EXPECT_NE(rec.find("\nppid=" + std::to_string(quil::emu::own_pid_of(card == 1 ? one : two)) + "\n"),
                  std::string::npos)
            << rec;
        EXPECT_NE(rec.find("\ncard=" + std::to_string(card) + "\n"), std::string::npos) << rec;
    }
    const uint64_t beats1 = stat_value(stats(1), "heartbeats"), beats2 = stat_value(stats(2), "heartbeats");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_GT(stat_value(stats(1), "heartbeats"), beats1);
    EXPECT_GT(stat_value(stats(2), "heartbeats"), beats2);
}

}  // namespace
