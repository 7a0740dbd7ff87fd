#include "port.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "logger.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace quil::daemon {

namespace {

constexpr const char* tag = "port";

// Held while children are collected and while a worker is created, up to the moment its
// process handle exists.
std::mutex& reap_mutex() {
    static std::mutex mtx;
    return mtx;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// True when the process of `pidfd` has ended within `timeout_ms`.
bool wait_exit(int pidfd, int64_t timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        int64_t left = deadline - now_ms();
        int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

// The child only executes the worker: on failure it leaves errno in `exec_error` (the memory
// it shares with the suspended parent) and ends.
__attribute__((noinline)) pid_t spawn(const char* path, char* const argv[], volatile int* exec_error) {
    pid_t pid = ::vfork();
    if (pid == 0) {
        ::execv(path, argv);
        *exec_error = errno;
        _exit(1);
    }
    return pid;
}

// The children of `pid`, from the children list of each of its threads.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/children");
        for (long child; in >> child;) out.push_back(static_cast<pid_t>(child));
    }
    ::closedir(dir);
    return out;
}

// True when `pid` has ended (a zombie, or gone).
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

// `root` and every live process below it.
void collect_tree(pid_t root, std::vector<pid_t>& out) {
    if (ended(root)) return;
    out.push_back(root);
    for (pid_t c : children_of(root)) collect_tree(c, out);
}

}  // namespace

port::~port() {
    for (auto& [k, e] : m_table) ::close(e.pidfd);
}

bool port::open() { return true; }

bool port::start() {
    // What a worker leaves when it ends comes here, however it left its group or session.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        QUIL_LOG(spdlog::level::warn, tag, "not the subreaper of the workers' commands, errno: {} {}", errno,
                 strerror(errno));
    m_wake.reset();
    m_alive.start("alive", 0, -1, &port::alive, this);
    return true;
}

void port::close() {
    m_alive.stop();
    m_wake.set();
    m_alive.join();
}

void port::stop_all() {
    std::vector<entry> workers;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (auto& [k, e] : m_table) {
            QUIL_LOG(spdlog::level::info, tag, "stopping slave pid({}) of host pid({}), ports {} {} {} {}", e.worker_pid,
                     e.host_pid, k.first.first, k.first.second, k.second.first, k.second.second);
            workers.push_back(e);
            m_stopping.insert(e.worker_pid);
        }
        m_table.clear();
    }
    stop_workers(workers);
    std::lock_guard<std::mutex> lock(m_mtx);
    for (const entry& e : workers) m_stopping.erase(e.worker_pid);
    end_orphans_locked();
}

port::key port::make_key(const uint32_t* ports) { return {{ports[0], ports[1]}, {ports[2], ports[3]}}; }

void port::on_port_allocate(const device_info& info) {
    if (info.cmd != QUIL_PORT_ALLOCATE && info.cmd != QUIL_PORT_DESTROY) return;
    const uint32_t* p = info.ports;
    std::unique_lock<std::mutex> lock(m_mtx);
    if (info.port_num != 4) {
        QUIL_LOG(spdlog::level::err, tag, "invalid port_num {}, ports {} {} {} {}", info.port_num, p[0], p[1], p[2], p[3]);
        return;
    }
    const bool recorded = m_table.count(make_key(p)) != 0;
    if (info.cmd == QUIL_PORT_ALLOCATE) {
        if (recorded) {
            QUIL_LOG(spdlog::level::err, tag, "port {} {} {} {} already launched", p[0], p[1], p[2], p[3]);
            kill_process(lock, p);
        }
        launch_process_locked(info, info.dma_buf_size, info.log_level);
    } else if (recorded) {
        kill_process(lock, p);
    } else {
        QUIL_LOG(spdlog::level::err, tag, "port {} {} {} {} not launched", p[0], p[1], p[2], p[3]);
    }
}

void port::launch_process_locked(const device_info& info, uint32_t dma_buf_size, uint32_t log_level) {
    char text[6][16];
    const uint32_t values[6] = {info.ports[0], info.ports[1], info.ports[2], info.ports[3], dma_buf_size, log_level};
    for (int i = 0; i < 6; ++i) std::snprintf(text[i], sizeof(text[i]), "%u", values[i]);
    char name[] = "quil_worker";
    char* const argv[] = {name, text[0], text[1], text[2], text[3], text[4], text[5], nullptr};
    // Written here, not by the child: between vfork and exec the child does nothing but exec.
    QUIL_LOG(spdlog::level::info, tag, "launching cmd: {} {} {} {} {} {} {}", worker_path, text[0], text[1], text[2],
             text[3], text[4], text[5]);

    std::unique_lock<std::mutex> reaping(reap_mutex());
    volatile int exec_error = 0;
    pid_t pid = spawn(worker_path, argv, &exec_error);
    if (pid < 0) {
        int err = errno;
        QUIL_LOG(spdlog::level::err, tag, "vfork failed, errno: {} {}", err, strerror(err));
        return;  // this allocate fails; the daemon goes on
    }
    if (exec_error != 0) {
        int err = exec_error;
        QUIL_LOG(spdlog::level::err, tag, "launch failed, errno: {} {}", err, strerror(err));
        return;  // the child has ended; the SIGCHLD handling collects it
    }
    // Not yet collected (reaping waits for us), so the pid is still the worker's.
    int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
        int err = errno;
        QUIL_LOG(spdlog::level::err, tag, "slave pid({}) cannot be tracked, errno: {} {}; stopped", pid, err,
                 strerror(err));
        ::kill(pid, SIGKILL);
        return;
    }
    reaping.unlock();
    const uint32_t* p = info.ports;
    QUIL_LOG(spdlog::level::info, tag, "host pid({})<=====>slave pid({}), ports {} {} {} {} launched...", info.pid, pid,
             p[0], p[1], p[2], p[3]);
    m_table[make_key(p)] = entry{static_cast<int32_t>(info.pid), static_cast<int32_t>(pid), pidfd};
}

void port::kill_process(std::unique_lock<std::mutex>& lock, const uint32_t* ports) {
    auto it = m_table.find(make_key(ports));
    if (it == m_table.end()) return;
    std::vector<entry> worker{it->second};
    m_table.erase(it);
    const entry& e = worker.front();
    // The signal goes to the process handle, with the effect of this command.
    QUIL_LOG(spdlog::level::info, tag, "kill process cmd: kill -15 {}, port {} {} {} {}", e.worker_pid, ports[0],
             ports[1], ports[2], ports[3]);
    const int32_t host_pid = e.host_pid;
    const int32_t worker_pid = e.worker_pid;
    m_stopping.insert(worker_pid);
    // The wait is bounded and runs without the table lock: the scan goes on meanwhile.
    lock.unlock();
    stop_workers(worker);
    lock.lock();
    m_stopping.erase(worker_pid);
    end_orphans_locked();
    QUIL_LOG(spdlog::level::info, tag, "host pid({})<=====>slave pid({}), ports {} {} {} {} killed...", host_pid,
             worker_pid, ports[0], ports[1], ports[2], ports[3]);
}

void port::stop_workers(std::vector<entry>& workers) {
    for (const entry& e : workers)
        if (pidfd_signal(e.pidfd, SIGTERM) < 0 && errno != ESRCH)
            QUIL_LOG(spdlog::level::err, tag, "SIGTERM to slave pid({}) fail, errno: {} {}", e.worker_pid, errno,
                     strerror(errno));
    for (int sig : {SIGTERM, SIGKILL}) {
        const int64_t deadline = now_ms() + stop_wait_ms;
        bool all_ended = true;
        for (const entry& e : workers) {
            if (wait_exit(e.pidfd, deadline - now_ms())) continue;
            all_ended = false;
            if (sig == SIGTERM) {
                QUIL_LOG(spdlog::level::warn, tag, "slave pid({}) still runs {} ms after SIGTERM, sending SIGKILL",
                         e.worker_pid, stop_wait_ms);
                pidfd_signal(e.pidfd, SIGKILL);
            } else {
                QUIL_LOG(spdlog::level::err, tag, "slave pid({}) still runs {} ms after SIGKILL", e.worker_pid,
                         stop_wait_ms);
            }
        }
        if (all_ended) break;
    }
    for (entry& e : workers) {
        // Collect the worker unless the SIGCHLD handling did already; an exact match by handle.
        siginfo_t si{};
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(e.pidfd), &si, WEXITED | WNOHANG);
        ::close(e.pidfd);
        e.pidfd = -1;
    }
}

bool port::is_alive(const entry& e) {
    pollfd p{e.pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

void port::alive() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    while (m_alive.running()) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            for (auto it = m_table.begin(); it != m_table.end();) {
                if (is_alive(it->second)) {
                    ++it;
                    continue;
                }
                ::close(it->second.pidfd);
                it = m_table.erase(it);
            }
            end_orphans_locked();
        }
        m_wake.wait(scan_interval_ms);
    }
    QUIL_LOG(spdlog::level::info, tag, "---");
}

void port::end_orphans_locked() {
    std::set<pid_t> workers = m_stopping;
    for (const auto& kv : m_table) workers.insert(kv.second.worker_pid);
    // Killed processes end a little later and their children come here then: a few passes, until
    // only the ended (to be collected) are left.
    for (int pass = 0; pass < 200; ++pass) {
        std::vector<pid_t> tree;
        for (pid_t c : children_of(::getpid())) {
            if (workers.count(c)) continue;
            const size_t before = tree.size();
            collect_tree(c, tree);
            if (pass == 0 && tree.size() > before)
                QUIL_LOG(spdlog::level::warn, tag, "pid({}) and {} below it outlived their worker: killed", c,
                         tree.size() - before - 1);
        }
        if (tree.empty()) return;
        for (pid_t p : tree) ::kill(p, SIGKILL);  // stopped ones too
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void port::reap_children() {
    std::lock_guard<std::mutex> lock(reap_mutex());
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace quil::daemon
