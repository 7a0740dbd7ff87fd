// quil_test_daemon: a small stand-in for the card's daemon, for the platform's own tests. It is
// started by the card kernel like the real one (setting "daemon.program") and speaks to
// "/dev/quil_device" as the real one does: it reads commands when the node is readable, answers
// every allocate, and sends a heartbeat every 100 ms. Everything it sees goes, one line each, to
// "/opt/data/test_daemon.log". SIGUSR1 pauses the heartbeats, SIGUSR2 resumes them, SIGINT makes
// it wake its own select with the node's wake-up and end with status 0. With the file
// "/opt/data/test_daemon.no_ack" present it answers nothing; with "/opt/data/test_daemon.no_term"
// present at start it ignores SIGTERM.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "quil_dev.h"
#include "quil_emu/pcie_link.hpp"

namespace {

using namespace quil::emu::pcie_link;

std::atomic<bool> g_paused{false};
std::atomic<bool> g_stop{false};
FILE* g_log = nullptr;

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
    static pthread_mutex_t mtx = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mtx);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_log, fmt, ap);
    va_end(ap);
    std::fputc('\n', g_log);
    std::fflush(g_log);
    pthread_mutex_unlock(&mtx);
}

}  // namespace

int main(int, char** argv) {
    g_log = std::fopen("/opt/data/test_daemon.log", "a");
    if (!g_log) return 2;
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGUSR1);
    sigaddset(&sigs, SIGUSR2);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    if (::access("/opt/data/test_daemon.no_term", F_OK) == 0) ::signal(SIGTERM, SIG_IGN);
    char cwd[256] = {};
    if (!::getcwd(cwd, sizeof(cwd))) cwd[0] = '?';
    const char* card = std::getenv("QUIL_EMU_CARD");
    log_line("start pid=%d argv0=%s cwd=%s card=%s", getpid(), argv[0], cwd, card ? card : "-");

    int fd = -1;
    for (int i = 0; i < 50 && fd < 0; ++i) {
        fd = quil_dev_open(card_node, O_RDWR);
        if (fd < 0) {
            log_line("open errno=%d", errno);
            ::usleep(100000);
        }
    }
    if (fd < 0) return 3;
    log_line("opened");

    std::thread([fd, sigs] {
        for (;;) {
            int sig = 0;
            if (sigwait(&sigs, &sig) != 0) continue;
            if (sig == SIGUSR1) g_paused = true;
            if (sig == SIGUSR2) g_paused = false;
            if (sig == SIGINT) {
                g_stop = true;
                device_info none{};
                quil_dev_ioctl(fd, IOC_QUIL_WAKEUP, &none);
            }
        }
    }).detach();
    std::thread([fd] {
        heartbeat hb{0, 9000, 0};
        while (!g_stop) {
            if (!g_paused) {
                ++hb.seq;
                if (quil_dev_ioctl(fd, IOC_QUIL_HEART_BEATS, &hb) < 0) log_line("heartbeat errno=%d", errno);
            }
            ::usleep(100000);
        }
    }).detach();

    while (!g_stop) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        int rc = quil_dev_select(fd + 1, &rd, nullptr, nullptr, nullptr);
        if (rc < 0) {
            if (errno == EINTR) continue;
            log_line("select errno=%d", errno);
            return 4;
        }
        if (rc == 0 || !FD_ISSET(fd, &rd)) continue;
        device_info info{};
        if (quil_dev_ioctl(fd, IOC_QUIL_PORT_MANAGE, &info) < 0) {
            log_line("read errno=%d", errno);
            continue;
        }
        log_line("cmd=%u device=%u pid=%u num=%u ports=%u,%u,%u,%u dma=%u log=%u", info.cmd, info.device, info.pid,
                 info.port_num, info.ports[0], info.ports[1], info.ports[2], info.ports[3], info.dma_buf_size,
                 info.log_level);
        if (info.cmd == PORT_ALLOCATE && ::access("/opt/data/test_daemon.no_ack", F_OK) != 0) {
            device_info ack{};
            ack.cmd = PORT_ACK;
            if (quil_dev_ioctl(fd, IOC_QUIL_PORT_MANAGE, &ack) < 0) log_line("ack errno=%d", errno);
        }
    }
    log_line("stopped by wake-up");
    quil_dev_close(fd);
    return 0;
}
