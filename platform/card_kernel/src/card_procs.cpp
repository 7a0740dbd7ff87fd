#include "card_procs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu::card_kernel {

namespace {

constexpr const char* tag = "card-procs";
constexpr const char* slave_dir = "/opt/bin/quilSlave";
constexpr const char* tools_dir = "/opt/bin/tools";  // the card's own tools, first on its PATH

bool is_program(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

card_processes::card_processes(std::string run, int32_t card, pid_t holder, card_config cfg)
    : m_run(std::move(run)), m_card(card), m_holder(holder), m_cfg(std::move(cfg)) {
    mount_namespace_of(holder, m_ns);
    // Orphans of the card (workers whose daemon ended) go to the holder, the first process of
    // the card's PID namespace; the daemon's gate is our child.
    m_reaper = std::thread([this] { reap_loop(); });
}

card_processes::~card_processes() {
    end();
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_stop = true;
        m_cv.notify_all();
    }
    // The reaper may sleep in waitpid on a child that outlives us: a child that ends at once
    // wakes it (its exit stays waitable, so the wake cannot be missed).
    pid_t waker = ::vfork();
    if (waker == 0) ::_exit(0);
    m_reaper.join();
}

// The reaper thread sleeps in waitpid until a child of ours (the daemon's gate) ends, and on its
// condition while there is no child at all.
void card_processes::reap_loop() {
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, 0);
        const int err = errno;
        std::unique_lock<std::mutex> lock(m_mtx);
        if (pid > 0) {
            if (pid == m_daemon) {
                QUIL_EMU_LOG(info, tag, "card {}: daemon (pid {}) ended, status {:#x}", m_card, pid, status);
                m_daemon = 0;
            }
            ++m_reaped;
            m_cv.notify_all();
        } else if (err == ECHILD) {
            m_cv.wait(lock, [this] { return m_stop || m_started; });
            m_started = false;
        }
        if (m_stop) return;
    }
}

std::string card_processes::daemon_source() const {
    const std::string& prog = m_cfg.daemon_program;
    if (prog.empty()) return {};
    return prog.find('/') == std::string::npos ? exe_dir() + "/" + prog : prog;
}

void card_processes::place_programs() {
    {
        // the card's tools live in its namespace's own "/opt", reached through the holder
        const std::string tools = "/proc/" + std::to_string(m_holder) + "/root" + tools_dir;
        const std::string top = exe_dir() + "/quil_card_top";
        if (is_program(top) && wire::make_dirs(tools) == 0) {
            ::unlink((tools + "/top").c_str());
            if (::symlink(top.c_str(), (tools + "/top").c_str()) < 0)
                QUIL_EMU_LOG(warn, tag, "card {}: link top: {}", m_card, strerror(errno));
        }
    }
    const std::string dir = card_root(m_run, m_card) + slave_dir;
    std::string sources[] = {exe_dir() + "/quil_worker", daemon_source()};
    for (const auto& src : sources) {
        if (src.empty() || !is_program(src)) continue;
        const std::string link = dir + "/" + base_name(src);
        ::unlink(link.c_str());
        if (::symlink(src.c_str(), link.c_str()) < 0)
            QUIL_EMU_LOG(warn, tag, "card {}: link {}: {}", m_card, link, strerror(errno));
    }
}

int card_processes::start_daemon() {
    const std::string src = daemon_source();
    if (src.empty() || !is_program(src)) return -ENOENT;
    const std::string path = std::string(slave_dir) + "/" + base_name(src);  // as the card sees it
    const char* machine_path = std::getenv("PATH");
    // The child of this threaded process allocates nothing before its exec (a heap lock another
    // thread held at the fork stays taken there): its environment is made here.
    std::vector<std::string> env_text = environment_with(
        {{card_env, std::to_string(m_card)},
         {dir_env, m_run},
         {"PATH", std::string(tools_dir) + ":" + (machine_path ? machine_path : "/usr/bin:/bin")}});  // the card's tools first
    std::vector<char*> env = exec_environment(env_text);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_daemon > 0) return -EALREADY;
    pid_t pid = ::fork();
    if (pid < 0) return -errno;
    if (pid == 0) {
        // The child of a threaded process: only what exec needs.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // From here a child runs in the card's PID namespace; this process is its gate, which
        // passes our SIGTERM on.
        if (join_card_namespace(m_holder) < 0) _exit(126);
        if (::chdir(slave_dir) < 0) _exit(126);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execve(path.c_str(), argv, env.data());
        _exit(127);
    }
    m_daemon = pid;
    m_started = true;
    m_cv.notify_all();  // a reaper that found no child sleeps until now
    QUIL_EMU_LOG(info, tag, "card {}: daemon {} started (pid {})", m_card, path, pid);
    return 0;
}

pid_t card_processes::daemon() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_daemon;
}

void card_processes::end() {
    if (!m_ns.valid()) return;
    stop_all();
    m_ns = ns_id{};
    ::kill(m_holder, SIGKILL);
}

void card_processes::stop_all() {
    if (m_ns.valid() && signal_namespace(m_ns, SIGTERM, m_holder) > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_cfg.daemon_stop_ms);
        // The card is looked at again whenever one of its processes was reaped here (the daemon
        // ends its workers before itself), and every 20 ms for those that are not our children.
        bool left = true;
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            seen = m_reaped;
        }
        while (left && std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock<std::mutex> lock(m_mtx);
                auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
                m_cv.wait_until(lock, until, [&] { return m_reaped != seen; });
                seen = m_reaped;
            }
            left = signal_namespace(m_ns, 0, m_holder) > 0;
        }
        if (left) {
            // The card's own processes first: a gate (outside the card's PID namespace) then ends
            // as its child did, and never leaves that child an orphan outside the card.
            int killed = signal_card_pids(m_holder, SIGKILL);
            for (int i = 0; i < 50 && signal_card_pids(m_holder, 0) > 0; ++i) ::usleep(20000);
            for (int i = 0; i < 50 && signal_namespace(m_ns, 0, m_holder) > 0; ++i) ::usleep(20000);
            killed += signal_namespace(m_ns, SIGKILL, m_holder);
            QUIL_EMU_LOG(warn, tag, "card {}: {} process(es) did not stop on SIGTERM within {} ms, killed", m_card,
                         killed, m_cfg.daemon_stop_ms);
            for (int i = 0; i < 250 && signal_namespace(m_ns, 0, m_holder) > 0; ++i) ::usleep(20000);
        }
    }
    // The daemon, our child, is reaped before anything starts again.
    std::unique_lock<std::mutex> lock(m_mtx);
    m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_daemon == 0; });
}

}  // namespace quil::emu::card_kernel
