// quil_daemon: the card program that owns "/dev/quil_device" and starts one quil_worker per host
// process. One instance per card (the single-instance guard); no options, no configuration.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "device.hpp"
#include "event.hpp"
#include "logger.hpp"
#include "port.hpp"
#include "single_proc.hpp"
#include "threadx.hpp"

namespace {

constexpr int guard_key = 0x7175696C;
constexpr const char* log_path = "/opt/data/quilLog/quil_daemon/quil_daemon.log";
constexpr const char* version_text = "V1.0.0_20261215000000";
constexpr const char* tag = "main";

std::atomic<bool> g_running{true};
quil::event g_stop;  // set with g_running = false: the main thread's waits end at once
// The handlers only pass the signal on through this pipe; the "signals" thread acts on it.
int g_signal_pipe[2] = {-1, -1};

extern "C" void pass_on(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void SigChld(int sig) {
    QUIL_LOG(spdlog::level::info, tag, "SigChld Catch signal {}", sig);
    quil::daemon::port::reap_children();
}

void SigInt(int sig) {
    QUIL_LOG(spdlog::level::info, tag, "SigInt Catch signal {}", sig);
    g_running = false;
    quil::logger::flush_wait(1000);
    _exit(1);  // no destructor runs: the guard stays claimed, the workers keep running
}

void SigStop(int sig) { QUIL_LOG(spdlog::level::info, tag, "SigStop Catch signal {}", sig); }

// SIGTERM: the orderly stop, which also stops the workers.
void SigTerm(int sig) {
    QUIL_LOG(spdlog::level::info, tag, "SigTerm Catch signal {}", sig);
    g_running = false;
    g_stop.set();
}

constexpr unsigned char stop_byte = 0;  // ends the signals thread

// Runs the signals passed on by the handlers, in ordinary thread context.
void take_signals() {
    static const struct {
        int sig;
        void (*act)(int);
    } actions[] = {{SIGCHLD, SigChld}, {SIGINT, SigInt}, {SIGTSTP, SigStop}, {SIGTERM, SigTerm}};
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == stop_byte) return;
        for (const auto& a : actions)
            if (a.sig == byte) a.act(byte);
    }
}

bool install(int sig, int flags) {
    struct sigaction sa {};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    return ::sigaction(sig, &sa, nullptr) == 0;
}

// One second, or less when the orderly stop begins.
void sleep_one_second() { (void)g_stop.wait(1000); }

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    quil::single_proc guard(argv[0], guard_key);
    ::prctl(PR_SET_NAME, "daemon", 0, 0, 0);

    if (::pipe2(g_signal_pipe, O_CLOEXEC) < 0) _exit(1);
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);  // a handler never blocks
    ::signal(SIGPIPE, SIG_IGN);
    install(SIGINT, SA_RESTART);
    install(SIGTSTP, SA_RESTART);
    install(SIGTERM, SA_RESTART);
    if (!install(SIGCHLD, SA_RESTART | SA_NOCLDSTOP)) _exit(1);

    if (::chdir("/opt/bin/quilSlave") < 0) {
        // ignored: the daemon runs from where it was started
    }
    spdlog::logger* log = quil::logger::get_instance(log_path, 0x100000, 1);
    // Descriptors opened so far (the log file, whatever the starter left open) are not passed
    // on to the workers.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    log->info("daemon started {} {} {}", version_text, __DATE__, __TIME__);
    log->set_level(spdlog::level::info);
    quil::logger::flush_every(3);

    quil::threadx signals;
    signals.start("signals", 0, -1, take_signals);

    {
        quil::daemon::device dev(quil::comm::COMM_TYPE_PCIE);
        quil::daemon::port workers;
        dev.register_sink(&workers);

        while (g_running) {
            if (!dev.open()) {
                sleep_one_second();
                continue;
            }
            if (!g_running) break;
            if (dev.start() && workers.open()) {
                if (workers.start()) {
                    while (g_running) sleep_one_second();
                    break;
                }
                workers.close();
            }
            dev.close();
        }

        // Orderly stop: no command arrives once the device is closed, then the workers end.
        workers.close();
        dev.close();
        workers.stop_all();
        quil::logger::flush_wait(1000);
    }
    pass_on(stop_byte);
    signals.join();
    return 0;
}
