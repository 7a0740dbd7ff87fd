// The PCIe link of the emulated card end to end: a host process on "/dev/quil_host", the bus, the
// card kernel's "/dev/quil_device" and the card's daemon (the test stand-in, started by the card
// kernel as the real daemon is).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emu_fixture.hpp"
#include "quil_dev.h"
#include "quil_emu/card_ns.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/pcie_link.hpp"

namespace {

using namespace quil::emu::pcie_link;
using quil::emu::testing::platform;
using quil::emu::testing::run_as_card;
using quil::emu::testing::run_as_host;

constexpr int wait_ms = 10000;
constexpr int child_timeout_ms = 20000;

bool eventually(const std::function<bool()>& cond, int timeout_ms = wait_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ports_text(const device_info& info) {
    return std::to_string(info.ports[0]) + "," + std::to_string(info.ports[1]) + "," + std::to_string(info.ports[2]) +
           "," + std::to_string(info.ports[3]);
}

class PcieLinkTest : public ::testing::Test {
protected:
    void start(int cards = 1, const std::string& extra = std::string()) {
        platform::options opts;
        opts.cards = cards;
        opts.files = {{"card.conf",
                       "daemon.program = quil_test_daemon\n"
                       "heartbeat.interval_ms = 200\n"
                       "heartbeat.misses = 3\n"
                       "host.ack_timeout_ms = 1500\n"
                       "daemon.stop_ms = 1000\n" +
                           extra}};
        std::string error;
        m_platform = platform::start(opts, &error);
        ASSERT_TRUE(m_platform) << error;
    }
    void TearDown() override {
        if (m_platform) {
            EXPECT_TRUE(m_platform->stop());
        }
    }

    std::string card_data(int card) const {
        return m_platform->dir() + "/card" + std::to_string(card) + "/root/opt/data";
    }
    std::vector<std::string> daemon_log(int card) const {
        std::ifstream in(card_data(card) + "/test_daemon.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool logged(int card, const std::string& text, int timeout_ms = wait_ms) const {
        return eventually(
            [&] {
                for (const auto& l : daemon_log(card))
                    if (l.find(text) != std::string::npos) return true;
                return false;
            },
            timeout_ms);
    }
    // The pid of the card's daemon as it logged it last.
    // The pid here of the card's daemon that started last (it logs its pid on the card), or -1.
    pid_t daemon_pid(int card) const {
        pid_t pid = 0;
        for (const auto& l : daemon_log(card))
            if (l.rfind("start pid=", 0) == 0) pid = static_cast<pid_t>(std::atoi(l.c_str() + 10));
        const pid_t holder = quil::emu::card_ns_holder(m_platform->dir(), card);
        const pid_t here = pid > 0 && holder > 0 ? quil::emu::machine_pid_of(holder, pid) : -1;
        return here > 0 ? here : -1;
    }
    // Signals that daemon; false when there is none.
    bool signal_daemon(int card, int sig) const {
        const pid_t pid = daemon_pid(card);
        return pid > 0 && ::kill(pid, sig) == 0;
    }
    std::string host_stats() const { return m_platform->node_control(0, host_node, ""); }

    std::unique_ptr<platform> m_platform;
};

// The host node's own file, closed at the end of scope.
struct host_file {
    int fd = quil_dev_open(host_node, O_RDWR);
    ~host_file() {
        if (fd >= 0) quil_dev_close(fd);
    }
    void close() {
        quil_dev_close(fd);
        fd = -1;
    }
    int allocate(int card, device_info& info, uint32_t dma = 0x400000, uint32_t level = 2) const {
        info = device_info{};
        info.cmd = PORT_ALLOCATE;
        info.device = static_cast<uint32_t>(card);
        info.pid = static_cast<uint32_t>(getpid());
        info.dma_buf_size = dma;
        info.log_level = level;
        return quil_dev_ioctl(fd, IOC_QUIL_PORT_MANAGE, &info);
    }
    uint32_t status(int card) const {
        connect_status st{};
        return quil_dev_ioctl(fd, IOC_QUIL_CONN_STATUS, &st) == 0 ? st.status[card] : 0xffffffffu;
    }
    bool readable(int timeout_ms) const {
        pollfd p{fd, POLLIN, 0};
        return quil_dev_poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
    }
    int card_ioctl(unsigned long request, int card) const {
        device_info info{};
        info.device = static_cast<uint32_t>(card);
        return quil_dev_ioctl(fd, request, &info);
    }
};

// A host process gets four ports; the card's daemon, started by the card kernel as a card process,
// sees the allocate with the host's pid, ports, DMA size and log level and answers it; closing the
// host's file gives the ports back and reaches the daemon as a destroy command.
TEST_F(PcieLinkTest, AllocateReachesTheDaemonAndCloseDestroys) {
    start();
    EXPECT_TRUE(logged(1, "start pid=", 1) && logged(1, "argv0=/opt/bin/quilSlave/quil_test_daemon cwd=/opt/bin/quilSlave card=1", 1))
        << daemon_log(1).front();
    host_file host;
    ASSERT_GE(host.fd, 0);

    device_list list{};
    list.num = 77;
    ASSERT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_DEVICE_LIST, &list), 0);
    EXPECT_EQ(list.type, 0u);
    ASSERT_EQ(list.num, 1u);
    EXPECT_EQ(list.ids[0], 1);
    EXPECT_NE(host.status(1), 0u);  // up returned once the daemon's first heartbeat was in

    device_info info{};
    ASSERT_EQ(host.allocate(1, info, 0x100000, 3), 0) << strerror(errno);
    ASSERT_EQ(info.port_num, 4u);
    EXPECT_EQ(info.cmd, 1u);
    const std::string me = std::to_string(getpid());
    const std::string ports = ports_text(info);
    EXPECT_TRUE(logged(1, "cmd=1 device=1 pid=" + me + " num=4 ports=" + ports + " dma=1048576 log=3"));
    EXPECT_NE(host_stats().find("acks=1"), std::string::npos) << host_stats();

    pid_num count{1, 0};
    ASSERT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_PID_NUM, &count), 0);
    EXPECT_EQ(count.num, 1u);
    uint32_t pids[4] = {};
    pid_info list_rec{1, 4, reinterpret_cast<uint64_t>(pids)};
    ASSERT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_PID_INFO, &list_rec), 0);
    EXPECT_EQ(pids[0], static_cast<uint32_t>(getpid()));
    bus_info bus{{1, 0, 0, 0}};
    ASSERT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_BUS_INFO, &bus), 0);
    EXPECT_EQ(bus.words[0], 1u);

    host.close();
    EXPECT_TRUE(logged(1, "cmd=2 device=1 pid=" + me + " num=4 ports=" + ports));
    EXPECT_TRUE(eventually([&] { return m_platform->status().find("port sets 0") != std::string::npos; }));
}

// Requests the driver refuses, each with its own error; the card goes on serving.
TEST_F(PcieLinkTest, BadRequestsAreRefused) {
    start();
    host_file host;
    struct refused {
        const char* name;
        std::function<void(device_info&)> spoil;
        int error;
    };
    const std::vector<refused> cases = {
        {"not an allocate", [](device_info& i) { i.cmd = PORT_DESTROY; }, EINVAL},
        {"unknown card", [](device_info& i) { i.device = 9; }, ENODEV},
        {"card 0", [](device_info& i) { i.device = 0; }, ENODEV},
        {"another process's pid", [](device_info& i) { i.pid = static_cast<uint32_t>(getppid()); }, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device_info info{PORT_ALLOCATE, 1, static_cast<uint32_t>(getpid()), 0, {}, 0x1000, 1};
        c.spoil(info);
        errno = 0;
        EXPECT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_PORT_MANAGE, &info), -1);
        EXPECT_EQ(errno, c.error);
    }
    bus_info bus{{5, 0, 0, 0}};
    EXPECT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_BUS_INFO, &bus), -1);
    EXPECT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_PORT_MANAGE, reinterpret_cast<void*>(8)), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(quil_dev_ioctl(host.fd, 0xC0284199ul, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    device_info info{};
    EXPECT_EQ(host.allocate(1, info), 0);
    EXPECT_FALSE(logged(1, "cmd=2", 200));  // nothing refused reached the daemon
}

// A host process that dies holding ports: the daemon gets the destroy for it.
TEST_F(PcieLinkTest, HostProcessDeathSendsDestroy) {
    start();
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    auto victim = run_as_host([&] {
        host_file host;
        device_info info{};
        if (host.allocate(1, info) != 0) return 1;
        ssize_t n = ::write(pipefd[1], &info, sizeof(info));
        (void)n;
        ::pause();
        return 0;
    });
    device_info info{};
    ASSERT_EQ(::read(pipefd[0], &info, sizeof(info)), static_cast<ssize_t>(sizeof(info)));
    EXPECT_TRUE(logged(1, "cmd=1 device=1 pid=" + std::to_string(victim->pid())));
    victim->kill(SIGKILL);
    EXPECT_EQ(victim->wait(child_timeout_ms), -2);
    EXPECT_TRUE(logged(1, "cmd=2 device=1 pid=" + std::to_string(victim->pid()) + " num=4 ports=" + ports_text(info)));
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

// An allocate the daemon does not answer fails with ETIMEDOUT after the setting's bound, and its
// ports are taken back with a destroy.
TEST_F(PcieLinkTest, UnansweredAllocateTimesOut) {
    start();
    { std::ofstream(card_data(1) + "/test_daemon.no_ack") << ""; }
    host_file host;
    device_info info{};
    errno = 0;
    EXPECT_EQ(host.allocate(1, info), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(logged(1, "cmd=1 device=1"));
    EXPECT_TRUE(logged(1, "cmd=2 device=1"));
    EXPECT_TRUE(eventually([&] { return m_platform->status().find("port sets 0") != std::string::npos; }));
}

// Heartbeats keep the card connected; when they stop it is not connected after the missed
// heartbeats, when they come back it is connected again, and each change wakes the host's poll.
// The wake-up request wakes it too.
TEST_F(PcieLinkTest, HeartbeatsDecideTheConnectionAndPollWakes) {
    start();
    host_file host;
    ASSERT_TRUE(eventually([&] { return host.status(1) != 0; }));
    EXPECT_FALSE(host.readable(600));  // steady heartbeats: no change

    ASSERT_TRUE(signal_daemon(1, SIGUSR1));
    ASSERT_TRUE(host.readable(wait_ms));
    EXPECT_EQ(host.status(1), 0u);
    EXPECT_FALSE(host.readable(0));  // the status request took the change

    ASSERT_TRUE(signal_daemon(1, SIGUSR2));
    ASSERT_TRUE(host.readable(wait_ms));
    EXPECT_NE(host.status(1), 0u);

    device_info none{};
    ASSERT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_WAKEUP, &none), 0);
    EXPECT_TRUE(host.readable(0));
    host.status(1);
    EXPECT_FALSE(host.readable(0));

    // The daemon's end is seen at once: its node closes.
    ASSERT_TRUE(signal_daemon(1, SIGKILL));
    ASSERT_TRUE(host.readable(wait_ms));
    EXPECT_EQ(host.status(1), 0u);
}

// Reset gives back every port set of the card with a destroy; reboot stops every process of the
// card and starts its daemon again, after which ports are served as before.
TEST_F(PcieLinkTest, ResetAndReboot) {
    start();
    host_file host;
    device_info info{};
    ASSERT_EQ(host.allocate(1, info), 0);
    ASSERT_EQ(host.card_ioctl(IOC_QUIL_RESET, 1), 0);
    EXPECT_TRUE(logged(1, "cmd=2 device=1 pid=" + std::to_string(getpid()) + " num=4 ports=" + ports_text(info)));
    pid_num count{1, 9};
    ASSERT_EQ(quil_dev_ioctl(host.fd, IOC_QUIL_PID_NUM, &count), 0);
    EXPECT_EQ(count.num, 0u);

    // The card process reports once it runs inside the card, so the reboot cannot miss it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto card_proc = run_as_card(1, [&] {
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) return 1;
        ::pause();
        return 0;
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    const pid_t before = daemon_pid(1);
    ASSERT_GT(before, 0);
    ASSERT_EQ(host.card_ioctl(IOC_QUIL_REBOOT, 1), 0);
    EXPECT_EQ(card_proc->wait(child_timeout_ms), -2);  // the card's processes were stopped
    EXPECT_TRUE(eventually([&] { return ::kill(before, 0) != 0; }));
    const pid_t after = daemon_pid(1);
    EXPECT_NE(after, before);
    EXPECT_GT(after, 0);
    EXPECT_NE(host.status(1), 0u);
    ASSERT_EQ(host.allocate(1, info), 0);
    EXPECT_TRUE(logged(1, "cmd=1 device=1 pid=" + std::to_string(getpid()) + " num=4 ports=" + ports_text(info)));
    EXPECT_EQ(host.card_ioctl(IOC_QUIL_RESET, 3), -1);
    EXPECT_EQ(errno, ENODEV);
}

// Two cards: each command goes to its own card's daemon only, and System V IPC of one card is
// not seen by the other card or by the host.
TEST_F(PcieLinkTest, TwoCardsAreKeptApart) {
    start(2);
    host_file host;
    device_info info{};
    ASSERT_EQ(host.allocate(2, info), 0);
    EXPECT_TRUE(logged(2, "cmd=1 device=2 pid=" + std::to_string(getpid())));
    EXPECT_FALSE(logged(1, "cmd=1", 300));
    EXPECT_GT(daemon_pid(1), 0);
    EXPECT_GT(daemon_pid(2), 0);
    EXPECT_NE(daemon_pid(1), daemon_pid(2));

    constexpr key_t key = 0x51554954;
    auto owner = run_as_card(1, [&] { return ::shmget(key, 128, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; });
    ASSERT_EQ(owner->wait(child_timeout_ms), 0);
    auto other = run_as_card(2, [&] { return ::shmget(key, 128, 0) < 0 && errno == ENOENT ? 0 : 1; });
    EXPECT_EQ(other->wait(child_timeout_ms), 0);
    auto same = run_as_card(1, [&] {
        int id = ::shmget(key, 128, 0);
        return id >= 0 && ::shmctl(id, IPC_RMID, nullptr) == 0 ? 0 : 1;
    });
    EXPECT_EQ(same->wait(child_timeout_ms), 0);
    EXPECT_LT(::shmget(key, 128, 0), 0);  // nor the host
}

// Only a process of the card opens the card node, and only one reads its commands at a time;
// once the daemon has gone another card process may take it. The daemon's own wake-up ends its
// blocking select.
TEST_F(PcieLinkTest, CardNodeIsForOneReaderOfTheCard) {
    start();
    auto pretender = run_as_host([] {
        ::setenv(quil::emu::card_env, "1", 1);
        int fd = quil_dev_open(card_node, O_RDWR);
        return fd < 0 && errno == EACCES ? 0 : 1;
    });
    EXPECT_EQ(pretender->wait(child_timeout_ms), 0);
    auto second = run_as_card(1, [] {
        int fd = quil_dev_open(card_node, O_RDWR);
        return fd < 0 && errno == EBUSY ? 0 : 1;
    });
    EXPECT_EQ(second->wait(child_timeout_ms), 0);

    ASSERT_TRUE(signal_daemon(1, SIGINT));
    EXPECT_TRUE(logged(1, "stopped by wake-up"));
    host_file host;
    ASSERT_TRUE(eventually([&] { return host.status(1) == 0; }));
    auto next = run_as_card(1, [] {
        int fd = quil_dev_open(card_node, O_RDWR);
        if (fd < 0) return 1;
        heartbeat hb{0, 9000, 1};
        return quil_dev_ioctl(fd, IOC_QUIL_HEART_BEATS, &hb) == 0 ? 0 : 2;
    });
    EXPECT_EQ(next->wait(child_timeout_ms), 0);
}

// "quil_emu down" stops the daemon, with SIGKILL when it ignores SIGTERM.
TEST_F(PcieLinkTest, DownStopsTheDaemon) {
    start(1);
    pid_t first = daemon_pid(1);
    ASSERT_GT(first, 0);
    { std::ofstream(card_data(1) + "/test_daemon.no_term") << ""; }
    host_file host;
    ASSERT_EQ(host.card_ioctl(IOC_QUIL_REBOOT, 1), 0);  // the new daemon ignores SIGTERM
    pid_t stubborn = daemon_pid(1);
    ASSERT_GT(stubborn, 0);
    ASSERT_NE(stubborn, first);
    host.close();
    EXPECT_TRUE(m_platform->stop());
    m_platform.reset();
    EXPECT_NE(::kill(stubborn, 0), 0);
    EXPECT_NE(::kill(first, 0), 0);
}

}  // namespace
