#include "emu_fixture.hpp"
#include "quil_emu/card_ns.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "quil_emu/env.hpp"

extern char** environ;

namespace quil::emu::testing {

namespace {

constexpr int up_timeout_ms = 40000;
constexpr int down_timeout_ms = 30000;

// Waits for a child with a bound; true when it ended, its status in `status`.
bool wait_child(pid_t pid, int timeout_ms, int& status) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&pfd, 1, timeout_ms);
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        if (rc <= 0) return false;
        pid_t r = ::waitpid(pid, &status, 0);
        return r == pid || (r < 0 && errno == ECHILD);  // not our child: it has ended all the same
    }
    // No pidfd: look every 10 ms.
    for (int waited = 0;; waited += 10) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (r < 0 || waited >= timeout_ms) return false;
        timespec ts{0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// Runs quil_emu with `args`, its lines on this process's standard error (a test's or bench's
// standard output holds its own results); its exit status, or -1 when it failed to run or to end
// in time.
int run_quil_emu(const std::vector<std::string>& args, int timeout_ms) {
    std::vector<char*> argv;
    std::string exe = QUIL_EMU_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    ::posix_spawn_file_actions_adddup2(&actions, 2, 1);
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (!wait_child(pid, timeout_ms, status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<child> fork_child(int card, std::function<int()>& fn) {
    std::fflush(nullptr);
    int report[2];  // the pid of the process that runs `fn`
    if (::pipe2(report, O_CLOEXEC) < 0) return nullptr;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return nullptr;
    }
    if (pid == 0) {
        ::close(report[0]);
        auto report_self = [&] {
            const int32_t self = ::getpid();
            ssize_t ignored = ::write(report[1], &self, sizeof(self));
            (void)ignored;
            ::close(report[1]);
        };
        if (card > 0) {
            ::setenv(card_env, std::to_string(card).c_str(), 1);
            // A card process runs in the card's namespaces: it sees the card's own tree and
            // processes and the card's System V IPC.
            pid_t holder = card_ns_holder(run_dir(), card);
            if (holder < 0) {
                report_self();
                _exit(254);
            }
            if (join_card_namespace(holder, report[1]) < 0) {
                report_self();
                _exit(254);
            }
        } else {
            ::unsetenv(card_env);
            report_self();
        }
        int rc = 255;
        try {
            rc = fn();
        } catch (...) {
            rc = 255;
        }
        std::fflush(nullptr);
        _exit(rc & 0xff);
    }
    ::close(report[1]);
    int32_t proc = 0;
    size_t got = 0;
    while (got < sizeof(proc)) {
        ssize_t n = ::read(report[0], reinterpret_cast<char*>(&proc) + got, sizeof(proc) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(report[0]);
    return std::make_unique<child>(pid, got == sizeof(proc) ? proc : pid);
}

}  // namespace

std::unique_ptr<platform> platform::start(int cards, std::string* error) {
    options opts;
    opts.cards = cards;
    return start(opts, error);
}

std::unique_ptr<platform> platform::start(const options& opts, std::string* error) {
    const int cards = opts.cards;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<platform>();
    };
    // The link handshake's 5 s bound ends a hung open; on a loaded test machine (sanitizer builds
    // above all) a worker may need longer to start, so the tests' processes wait up to 30 s.
    ::setenv("QUIL_PCIE_HANDSHAKE_MS", "30000", 0);
    char templ[] = "/tmp/quil-emu-t.XXXXXX";
    if (!::mkdtemp(templ)) return fail(std::string("mkdtemp: ") + strerror(errno));
    std::unique_ptr<platform> p(new platform());
    p->m_dir = templ;
    p->m_cards = cards;
    if (const char* old = std::getenv(dir_env)) {
        p->m_had_dir = true;
        p->m_saved_dir = old;
    }
    for (const auto& [name, content] : opts.files) {
        std::filesystem::path file = std::filesystem::path(p->m_dir) / name;
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream out(file);
        out << content;
        if (!out.flush()) {
            std::filesystem::remove_all(p->m_dir, ec);
            return fail("cannot write " + file.string());
        }
    }
    // The bus outlives quil_emu up; as its subreaper this process reaps it after down.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Owned by this process: a test killed before its clean-up takes its platform with it.
    int rc = run_quil_emu({"up", "--dir", p->m_dir, "--cards", std::to_string(cards), "--owner",
                           std::to_string(::getpid())},
                          up_timeout_ms);
    if (rc != 0) {
        std::error_code ec;
        std::filesystem::remove_all(p->m_dir, ec);
        return fail("quil_emu up failed (" + std::to_string(rc) + ")");
    }
    p->m_running = true;
    p->m_bus = client::ping(p->m_dir);
    ::setenv(dir_env, p->m_dir.c_str(), 1);
    return p;
}

platform::~platform() { stop(); }

bool platform::stop(std::string* error) {
    if (!m_running) return true;
    m_running = false;
    int rc = run_quil_emu({"down", "--dir", m_dir}, down_timeout_ms);
    int status = 0;
    if (m_bus > 0 && !wait_child(m_bus, down_timeout_ms, status)) rc = -1;
    std::error_code ec;
    // QUIL_EMU_TEST_KEEP=1 keeps the run directory (logs, card files) for a look after a failure
    if (const char* keep = std::getenv("QUIL_EMU_TEST_KEEP"); keep && std::strcmp(keep, "1") == 0)
        std::fprintf(stderr, "quil_emu: kept %s\n", m_dir.c_str());
    else
        std::filesystem::remove_all(m_dir, ec);
    if (m_had_dir)
        ::setenv(dir_env, m_saved_dir.c_str(), 1);
    else
        ::unsetenv(dir_env);
    if (rc != 0 && error) *error = "quil_emu down failed (" + std::to_string(rc) + ")";
    return rc == 0;
}

std::string platform::status() const { return client::status(m_dir); }

std::unique_ptr<client::port_set> platform::allocate_ports(int card, uint32_t count) const {
    return client::allocate_ports(card, count, nullptr, m_dir);
}

std::string platform::node_control(int card, const std::string& node, const std::string& key,
                                   const std::string& value) const {
    return client::node_control(card, node, key, value, m_dir);
}

child::~child() {
    if (!m_reaped) {
        // The process first: a gate killed before its child would leave it to this process.
        kill(SIGKILL);
        if (!m_reaped) ::waitpid(m_pid, &m_status, 0);
    }
}

int child::wait(int timeout_ms) {
    if (!m_reaped) {
        if (!wait_child(m_pid, timeout_ms, m_status)) {
            kill(SIGKILL);
            if (!m_reaped) ::waitpid(m_pid, &m_status, 0);
            m_reaped = true;
            return -1;
        }
        m_reaped = true;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -2;
}

void child::kill(int sig) {
    if (m_reaped) return;
    if (m_proc == m_pid) {
        ::kill(m_pid, sig);
        return;
    }
    // The gate reaps the process and then ends at once: while it has not ended, the pid is the
    // process's.
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        m_reaped = true;
        return;
    }
    ::kill(m_proc, sig);
}

std::unique_ptr<child> run_as_card(int card, std::function<int()> fn) { return fork_child(card, fn); }
std::unique_ptr<child> run_as_host(std::function<int()> fn) { return fork_child(0, fn); }

}  // namespace quil::emu::testing
