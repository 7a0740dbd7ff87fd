// quil_worker: the card process that serves one host process.
//
//   quil_worker PORT0 PORT1 PORT2 PORT3 DMA_BUF_SIZE LOG_LEVEL
//
// Ends with 1 on an argument error, a failed open or start, SIGINT and SIGTERM; with 0 when the
// host's end of the link has gone.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "logger.hpp"
#include "worker/log_flush.hpp"
#include "worker/device/device.hpp"
#include "zv_sys_api.h"

#ifndef QUIL_WORKER_VERSION
#define QUIL_WORKER_VERSION "V0.0.0_00000000000000"
#endif

namespace {

std::atomic<bool> g_running{true};
std::shared_ptr<quil::worker::flush_barrier> g_flush;  // set in main before any other thread logs

void flush_log() {
    if (g_flush)
        g_flush->flush(quil::logger::get_instance(), 2000);
}

// SIGINT, SIGTERM and SIGTSTP are blocked in every thread of the process (set before the card
// system library starts its threads, inherited by every later one) and taken by one thread with
// sigwait, which logs, flushes and ends the process outside signal context.
struct signal_block {
    sigset_t set;
    signal_block() {
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGTSTP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
};

class sys_glo {
public:
    sys_glo() { (void)ZV_SYS_Init(); }
    ~sys_glo() { (void)ZV_SYS_Deinit(); }
};

signal_block g_signals;  // before `sys`: the library's threads start with the signals blocked
sys_glo sys;

uint32_t parse(const char* text) { return static_cast<uint32_t>(std::strtoll(text, nullptr, 10)); }

void SigInt(int sig) {
    QUIL_LOG(spdlog::level::info, "main", "SigInt Catch signal {}", sig);
    g_running = false;
    flush_log();
    std::_Exit(1);
}

void SigTerm(int sig) {
    QUIL_LOG(spdlog::level::info, "main", "SigTerm Catch signal {}", sig);
    g_running = false;
    flush_log();
    std::_Exit(1);
}

void SigStop(int sig) { QUIL_LOG(spdlog::level::info, "main", "SigStop Catch signal {}", sig); }

void signal_thread() {
    for (;;) {
        int sig = 0;
        if (sigwait(&g_signals.set, &sig) != 0)
            continue;
        switch (sig) {
        case SIGINT: SigInt(sig); break;
        case SIGTERM: SigTerm(sig); break;
        case SIGTSTP: SigStop(sig); break;
        default: break;
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 7) {
        std::printf("invalid input args num %d\n", argc);
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::array<uint32_t, 4> ports;
    for (int i = 0; i < 4; ++i)
        ports[i] = parse(argv[1 + i]);
    const uint32_t dma_buf_size = parse(argv[5]);
    const auto log_level = static_cast<int32_t>(parse(argv[6]));
    if (ports[0] == 0 || ports[1] == 0 || ports[2] == 0 || ports[3] == 0) {
        std::printf("invalid ports %d %d %d %d\n", static_cast<int>(ports[0]), static_cast<int>(ports[1]),
                    static_cast<int>(ports[2]), static_cast<int>(ports[3]));
        std::fflush(stdout);
        std::_Exit(1);
    }

    prctl(PR_SET_NAME, "worker", 0, 0, 0);
    signal(SIGPIPE, SIG_IGN);
    if (chdir("/opt/bin/quilSlave") != 0) {
        // the worker runs on in its starting folder
    }

    const std::string log_file = "/opt/data/quilLog/quil_worker/quil_worker_port" + std::to_string(ports[0]) + "_" +
                                 std::to_string(ports[1]) + "_" + std::to_string(ports[2]) + "_" +
                                 std::to_string(ports[3]) + ".log";
    spdlog::logger* logger = quil::logger::get_instance(log_file, 1048576, 1);
    g_flush = quil::worker::flush_barrier::attach(logger);
    std::thread(signal_thread).detach();
    logger->info("worker started {} {} {}, port {} {} {} {}", QUIL_WORKER_VERSION, __DATE__, __TIME__, ports[0],
                 ports[1], ports[2], ports[3]);
    logger->set_level(quil::logger::get_level(log_level));

    quil::worker::device dev(quil::comm::COMM_TYPE_PCIE, ports, dma_buf_size);
    if (!dev.open() || !dev.start()) {
        flush_log();
        std::_Exit(1);
    }
    while (g_running) {
        if (dev.wait_link_down(1000)) {
            QUIL_LOG(spdlog::level::warn, "main", "the host's end of the link is gone, worker ends");
            break;
        }
    }
    dev.close();
    flush_log();
    return 0;
}
