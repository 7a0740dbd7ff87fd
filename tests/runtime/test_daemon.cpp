// quil_rt_test_daemon: the card's daemon for the runtime's end-to-end tests until the card's own
// daemon and worker run there. Started by the card kernel like the real daemon, it reads the card
// driver node's commands, sends heartbeats, and for every allocate starts the fake card end on
// the four ports (with the arguments of "/opt/data/rt_test_card.args", one a line; with
// "/opt/data/rt_test_card.none" present it starts nothing), answers the allocate, and stops that
// card end on the matching destroy. While "/opt/data/rt_test_card.hold" exists it holds an
// allocate unanswered (and shows that with "/opt/data/rt_test_card.held").

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "quil_dev.h"
#include "quil_host_driver.h"

namespace {

constexpr const char* card_node = "/dev/quil_device";
constexpr unsigned long IOC_QUIL_HEART_BEATS = _IOW(IOC_QUIL_MAGIC, 3, uint8_t[16]);
enum : uint32_t { PORT_ALLOCATE = 1, PORT_DESTROY = 2, PORT_ACK = 3 };

std::atomic<bool> g_stop{false};

pid_t start_card(const quil_device_info& info) {
    if (::access("/opt/data/rt_test_card.none", F_OK) == 0)
        return -1;
    std::vector<std::string> args = {QUIL_RT_FAKE_CARD};
    for (int i = 0; i < 4; ++i)
        args.push_back(std::to_string(info.ports[i]));
    std::ifstream extra("/opt/data/rt_test_card.args");
    for (std::string line; std::getline(extra, line);)
        if (!line.empty())
            args.push_back(line);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

int main() {
    ::signal(SIGTERM, [](int) { g_stop = true; });
    int fd = -1;
    for (int i = 0; i < 50 && fd < 0; ++i) {
        fd = quil_dev_open(card_node, O_RDWR);
        if (fd < 0)
            ::usleep(100000);
    }
    if (fd < 0)
        return 3;
    std::thread([fd] {
        struct {
            uint32_t zero, value;
            uint64_t seq;
        } hb{0, 9000, 0};
        while (!g_stop) {
            ++hb.seq;
            quil_dev_ioctl(fd, IOC_QUIL_HEART_BEATS, &hb);
            ::usleep(100000);
        }
    }).detach();
    std::map<uint32_t, pid_t> cards;  // first port -> card end
    while (!g_stop) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        timeval tv{0, 200000};
        const int rc = quil_dev_select(fd + 1, &rd, nullptr, nullptr, &tv);
        if (rc <= 0 || !FD_ISSET(fd, &rd))
            continue;
        quil_device_info info{};
        if (quil_dev_ioctl(fd, IOC_QUIL_PORT_MANAGE, &info) < 0)
            continue;
        if (info.cmd == PORT_ALLOCATE) {
            if (::access("/opt/data/rt_test_card.hold", F_OK) == 0) {
                std::ofstream("/opt/data/rt_test_card.held") << "";
                while (!g_stop && ::access("/opt/data/rt_test_card.hold", F_OK) == 0)
                    ::usleep(10000);
                std::remove("/opt/data/rt_test_card.held");
            }
            const pid_t pid = start_card(info);
            if (pid > 0)
                cards[info.ports[0]] = pid;
            quil_device_info ack{};
            ack.cmd = PORT_ACK;
            quil_dev_ioctl(fd, IOC_QUIL_PORT_MANAGE, &ack);
        } else if (info.cmd == PORT_DESTROY) {
            auto it = cards.find(info.ports[0]);
            if (it != cards.end()) {
                ::kill(it->second, SIGTERM);
                cards.erase(it);
            }
        }
    }
    for (auto& c : cards)
        ::kill(c.second, SIGKILL);
    quil_dev_close(fd);
    return 0;
}
