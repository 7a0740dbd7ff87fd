#include "daemon_fixture.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quil_emu/card_ns.hpp"
#include "quil_emu/env.hpp"

namespace quil::daemon::testing {

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `done` every 20 ms until it holds or `timeout_ms` has passed.
template <typename F>
bool poll_until(F done, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done()) return true;
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Makes vfork fail with EAGAIN in this process and what it executes.
bool forbid_vfork() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

bool gone(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty();
}

bool running(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

namespace {

// The pid here of a card's process; -1 when it is not there.
pid_t machine_pid(const std::string& run, int card, pid_t card_pid) {
    const pid_t holder = quil::emu::card_ns_holder(run, card);
    const pid_t pid = holder > 0 ? quil::emu::machine_pid_of(holder, card_pid) : -1;
    return pid > 0 ? pid : -1;
}

}  // namespace

bool card_gone(const std::string& run, int card, pid_t card_pid) { return machine_pid(run, card, card_pid) < 0; }

bool wait_card_gone(const std::string& run, int card, pid_t card_pid, int timeout_ms) {
    return poll_until([&] { return card_gone(run, card, card_pid); }, timeout_ms);
}

bool card_running(const std::string& run, int card, pid_t card_pid) {
    const pid_t pid = machine_pid(run, card, card_pid);
    return pid > 0 && running(pid);
}

bool kill_card(const std::string& run, int card, pid_t card_pid, int sig) {
    const pid_t pid = machine_pid(run, card, card_pid);
    return pid > 0 && ::kill(pid, sig) == 0;
}

bool wait_gone(pid_t pid, int timeout_ms) {
    return poll_until(
        [&] {
            ::waitpid(pid, nullptr, WNOHANG);  // an orphan worker comes back to us, the subreaper
            return gone(pid);
        },
        timeout_ms);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::unique_ptr<daemon_cards> daemon_cards::create(int cards, bool serve_nodes, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<daemon_cards>();
    };
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char templ[] = "/tmp/quil-daemon-t.XXXXXX";
    if (!::mkdtemp(templ)) return fail(std::string("mkdtemp: ") + strerror(errno));
    std::unique_ptr<daemon_cards> d(new daemon_cards());
    d->m_dir = templ;
    d->m_cards = cards;
    ::setenv("QUIL_EMU_DIR", templ, 1);
    for (int card = 1; card <= cards; ++card) {
        pid_t holder = quil::emu::start_card_namespace(templ, card);
        if (holder < 0) return fail("no namespaces for card " + std::to_string(card) + ": " + strerror(-holder));
        d->m_holders[card] = holder;
        std::ofstream(quil::emu::card_ns_pid_file(templ, card)) << holder << "\n";
    }
    // Nodes after every namespace: a node's thread runs from then on, and a card's first
    // processes are forked with none.
    for (int card = 1; card <= cards; ++card)
        if (serve_nodes && !d->serve(card)) return fail("cannot serve the node of card " + std::to_string(card));
    return d;
}

daemon_cards::~daemon_cards() {
    for (pid_t pid : m_daemons) {
        // The daemon first, then its gate: a gate killed first would leave the daemon to us.
        if (::waitpid(pid, nullptr, WNOHANG) == 0 && m_inner.count(pid)) ::kill(m_inner[pid], SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    for (int card = 1; card <= m_cards; ++card)
        for (const auto& [pid, text] : workers(card))
            if (kill_card(m_dir, card, pid, SIGKILL)) wait_card_gone(m_dir, card, pid, 5000);
    for (auto& [card, pid] : m_holders) {
        ::kill(pid, SIGKILL);
        // The holder ends once every process of its card is reaped: any that came to us too.
        for (;;) {
            const pid_t r = ::waitpid(-1, nullptr, 0);
            if (r == pid || (r < 0 && errno != EINTR)) break;
        }
    }
    m_nodes.clear();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    ::unsetenv("QUIL_EMU_DIR");
}

bool daemon_cards::serve(int card) {
    auto node = fake_quil_device::start(m_dir, card);
    if (!node) return false;
    m_nodes[card] = std::move(node);
    return true;
}

void daemon_cards::install_worker(int card) const {
    fs::path bin = fs::path(quil::emu::card_root(m_dir, card)) / "opt/bin/quilSlave";
    fs::create_directories(bin);
    fs::copy_file(FAKE_WORKER_EXE, bin / "quil_worker", fs::copy_options::skip_existing);
}

pid_t daemon_cards::start_daemon(int card, start_options opts) {
    if (opts.install_worker) install_worker(card);
    const int k = m_started[card]++;
    const std::string out = m_dir + "/daemon" + std::to_string(card) + ".out." + std::to_string(k);
    const pid_t holder = m_holders.at(card);
    // The child of this threaded process allocates nothing before its exec (a heap lock another
    // thread held at the fork stays taken there): its environment is made here.
    std::vector<std::string> env_text =
        quil::emu::environment_with({{quil::emu::dir_env, m_dir}, {quil::emu::card_env, std::to_string(card)}});
    std::vector<char*> env = quil::emu::exec_environment(env_text);
    char* const argv[] = {const_cast<char*>(QUIL_DAEMON_EXE), nullptr};
    std::fflush(nullptr);
    int inner[2];  // the daemon's pid, from its gate
    if (::pipe2(inner, O_CLOEXEC) < 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(inner[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (quil::emu::join_card_namespace(holder, inner[1]) < 0) _exit(251);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) _exit(252);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (opts.no_vfork && !forbid_vfork()) _exit(253);
        // Started through its full path: the guard's message names only the file.
        ::execve(QUIL_DAEMON_EXE, argv, env.data());
        _exit(254);
    }
    ::close(inner[1]);
    int32_t daemon = 0;
    if (pid > 0 && ::read(inner[0], &daemon, sizeof(daemon)) == static_cast<ssize_t>(sizeof(daemon)) && daemon > 0)
        m_inner[pid] = daemon;
    ::close(inner[0]);
    if (pid > 0) m_daemons.push_back(pid);
    return pid;
}

int daemon_cards::wait_daemon(pid_t pid, int timeout_ms) {
    int status = 0;
    bool ended = poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
    if (!ended) return -1;
    m_daemons.erase(std::remove(m_daemons.begin(), m_daemons.end(), pid), m_daemons.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

std::string daemon_cards::daemon_output(int card, int k) const {
    return read_file(m_dir + "/daemon" + std::to_string(card) + ".out." + std::to_string(k));
}

std::string daemon_cards::log(int card) const { return daemon_log(m_dir, card); }

bool daemon_cards::wait_log(int card, const std::string& text, int timeout_ms, size_t times) const {
    return wait_daemon_log(m_dir, card, text, timeout_ms, times);
}

std::map<pid_t, std::string> daemon_cards::workers(int card) const { return worker_records(m_dir, card); }

std::vector<pid_t> daemon_cards::wait_workers(int card, size_t n, int timeout_ms) const {
    return wait_worker_records(m_dir, card, n, timeout_ms);
}

std::string daemon_log(const std::string& run, int card) {
    return read_file(quil::emu::card_root(run, card) + "/opt/data/quilLog/quil_daemon/quil_daemon.log");
}

bool wait_daemon_log(const std::string& run, int card, const std::string& text, int timeout_ms, size_t times) {
    return poll_until([&] { return count(daemon_log(run, card), text) >= times; }, timeout_ms);
}

std::map<pid_t, std::string> worker_records(const std::string& run, int card) {
    std::map<pid_t, std::string> found;
    fs::path dir = fs::path(quil::emu::card_root(run, card)) / "tmp/fake_worker";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find('.') != std::string::npos) continue;  // not yet complete
        found[static_cast<pid_t>(std::atoi(name.c_str()))] = read_file(e.path().string());
    }
    return found;
}

std::vector<pid_t> wait_worker_records(const std::string& run, int card, size_t n, int timeout_ms) {
    poll_until([&] { return worker_records(run, card).size() >= n; }, timeout_ms);
    // Start order: the time each wrote down.
    std::vector<std::pair<long long, pid_t>> at;
    for (const auto& [pid, rec] : worker_records(run, card)) {
        size_t where = rec.find("started=");
        at.push_back({where == std::string::npos ? 0 : std::atoll(rec.c_str() + where + 8), pid});
    }
    std::sort(at.begin(), at.end());
    std::vector<pid_t> order;
    for (const auto& [when, pid] : at) order.push_back(pid);
    return order;
}

}  // namespace quil::daemon::testing
