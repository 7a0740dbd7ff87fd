#include "worker/runtime/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace quil {
namespace worker {

namespace {

// What the guard writes once the program has ended.
struct report_record {
    int32_t status;  // the program's wait status
    int32_t left;    // 1 while descendants of the program still live
};

// Descriptors the guard keeps besides the standard ones.
constexpr int lifeline_fd = 3;
constexpr int report_fd = 4;

// The worker's end of the guards' lifeline: written by nobody, held only by the worker, so its
// read end hangs up in every guard once the worker has ended.
struct lifeline {
    int read_end = -1;
    int error = 0;
};

const lifeline& worker_lifeline() {
    static const lifeline line = [] {
        int fds[2];
        lifeline l;
        if (::pipe2(fds, O_CLOEXEC) < 0) {
            l.error = errno;
            return l;
        }
        l.read_end = fds[0];  // the write end fds[1] stays open for the worker's life
        return l;
    }();
    return line;
}

// Guards whose program ended while descendants of it lived on; reaped once they end.
std::mutex g_lingering_mtx;  // guards g_lingering
std::vector<pid_t> g_lingering;

void reap_lingering() {
    std::lock_guard<std::mutex> lock(g_lingering_mtx);
    for (auto it = g_lingering.begin(); it != g_lingering.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD))
            it = g_lingering.erase(it);
        else
            ++it;
    }
}

// The first match of `file` along the PATH, as the shell would find it; `file` itself when it
// holds a slash. Empty when there is none.
std::string find_program(const char* file) {
    const std::string name(file);
    if (name.find('/') != std::string::npos)
        return name;
    const char* env = std::getenv("PATH");
    const std::string path = env && *env ? env : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(full.c_str(), X_OK) == 0)
            return full;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

// From here to the end of the guard: only async-signal-safe calls (the guard is a fork of a
// threaded process), no allocation.

// Closes every descriptor from `first` on.
void close_from(int first, int limit) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0)
        return;
#endif
    for (int fd = first; fd < limit; ++fd)
        (void)::close(fd);
}

// Writes the decimal digits of `v` at `out`; returns the end.
char* put_number(char* out, unsigned long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// Calls `f` with every pid listed in the text at `fd` (numbers separated by anything else).
template <class F>
void each_listed(int fd, F& f) {
    char buf[512];
    unsigned long pid = 0;
    bool in_number = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + static_cast<unsigned long>(buf[i] - '0');
                in_number = true;
            } else if (in_number) {
                f(static_cast<pid_t>(pid));
                pid = 0;
                in_number = false;
            }
        }
        if (n <= 0)
            break;
    }
    if (in_number)
        f(static_cast<pid_t>(pid));
}

// The parent id in the text of a /proc/<pid>/stat file: the fourth field, after the name's ')'.
pid_t stat_parent(const char* text, ssize_t n) {
    ssize_t close = -1;
    for (ssize_t i = 0; i < n; ++i)
        if (text[i] == ')')
            close = i;
    if (close < 0 || close + 4 >= n)
        return -1;
    long ppid = 0;
    for (ssize_t i = close + 4; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        ppid = ppid * 10 + (text[i] - '0');
    return static_cast<pid_t>(ppid);
}

// Calls `f` with the pid of every process whose parent is `self`: from the children list of its
// only thread, or by walking /proc (a kernel without the children lists).
template <class F>
void each_child(pid_t self, F f) {
    char path[64] = "/proc/self/task/";
    char* end = put_number(path + 16, static_cast<unsigned long>(self));
    const char tail[] = "/children";
    for (const char* s = tail; *s != '\0'; ++s)
        *end++ = *s;
    *end = '\0';
    const int list = ::open(path, O_RDONLY | O_CLOEXEC);
    if (list >= 0) {
        each_listed(list, f);
        (void)::close(list);
        return;
    }
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            struct entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const entry*>(entries + off);
            off += e->reclen;
            if (e->name[0] < '1' || e->name[0] > '9')
                continue;
            char stat_path[64] = "/proc/";
            char* p = stat_path + 6;
            for (const char* s = e->name; *s != '\0' && p < stat_path + 48; ++s)
                *p++ = *s;
            const char stat_tail[] = "/stat";
            for (const char* s = stat_tail; *s != '\0'; ++s)
                *p++ = *s;
            *p = '\0';
            const int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char stat[512];
            const ssize_t got = ::read(fd, stat, sizeof stat);
            (void)::close(fd);
            if (got > 0 && stat_parent(stat, got) == self) {
                long pid = 0;
                for (const char* s = e->name; *s >= '0' && *s <= '9'; ++s)
                    pid = pid * 10 + (*s - '0');
                f(static_cast<pid_t>(pid));
            }
        }
    }
    (void)::close(dir);
}

// True when `child` is the only live (unreaped) child of `self`.
bool only_child(pid_t self, pid_t child) {
    bool other = false;
    each_child(self, [&](pid_t p) { other = other || p != child; });
    return !other;
}

// Kills the command's group (while its leader is unreaped the group's id cannot name another) and
// then every descendant, which as their parents die come to the guard (the subreaper), until
// none is left; reaps them all.
[[noreturn]] void kill_all_and_end(pid_t session, bool session_reaped) {
    if (!session_reaped)
        (void)::kill(-session, SIGKILL);
    const pid_t self = ::getpid();
    for (;;) {
        each_child(self, [](pid_t p) { (void)::kill(p, SIGKILL); });
        int status = 0;
        if (::waitpid(-1, &status, 0) < 0 && errno == ECHILD)
            break;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
    }
    ::_exit(128 + SIGKILL);
}

// Moves `fd` above the descriptors the guard settles on (3 and 4); -1 stays -1.
int move_up(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// A descriptor reading, with every signal blocked, a child's end (SIGCHLD) and the signals that
// ask to end (SIGHUP, SIGINT, SIGTERM, SIGQUIT); -1 on failure.
int waited_signals() {
    sigset_t waited;
    sigemptyset(&waited);
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT})
        sigaddset(&waited, sig);
    return ::signalfd(-1, &waited, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The command's session leader, a child of the guard: the command runs in its session and
// process group, as its child. It passes the program's wait status to the guard on `status_fd`
// and stays until the guard ends it (no descendant left) or goes: it ends the whole group (itself
// too) when the worker ends or the guard goes, so that a command that kills or stops its guard
// still ends with the worker.
[[noreturn]] void session_leader(const char* path, char* const argv[], int status_fd, int guard_alive, pid_t guard) {
    (void)::close(report_fd);  // only the guard reports
    if (::setsid() < 0)
        ::_exit(127);
    const int signals = waited_signals();
    if (signals < 0)
        ::_exit(127);
    const pid_t program = ::fork();
    if (program < 0)
        ::_exit(127);
    if (program == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            (void)::sigaction(sig, &dfl, nullptr);  // ignored or caught in the worker: default again
        sigset_t none;
        sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path, argv, environ);
        ::_exit(127);
    }
    bool reported = false;
    for (;;) {
        pollfd waits[3] = {{lifeline_fd, POLLIN, 0}, {guard_alive, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0)
            continue;
        if (waits[1].revents != 0)
            (void)::kill(0, SIGKILL);  // the guard is gone
        if (waits[0].revents != 0) {
            if (::getppid() == guard)
                (void)::kill(guard, SIGCONT);  // alive, maybe stopped: it ends what left the group
            (void)::kill(0, SIGKILL);
        }
        signalfd_siginfo info;
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo != SIGCHLD)
                (void)::kill(0, SIGKILL);  // asked to end, as the guard is
        }
        int status = 0;
        if (!reported && ::waitpid(program, &status, WNOHANG) == program) {
            while (::write(status_fd, &status, sizeof status) < 0 && errno == EINTR) {
            }
            reported = true;  // stays: the command's background children are still in its group
        }
    }
}

[[noreturn]] void guard(const char* path, char* const argv[], int in, int out, int line, int report, pid_t worker,
                        int fd_limit) {
    sigset_t all;
    sigfillset(&all);
    (void)sigprocmask(SIG_SETMASK, &all, nullptr);
    (void)::setpgid(0, 0);  // the operator's signals to the guard do not reach the program, nor the reverse
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)::sigaction(SIGCHLD, &dfl, nullptr);  // the program's end must stay waitable
    struct sched_param normal {};
    (void)::sched_setscheduler(0, SCHED_OTHER, &normal);  // never the listeners' real-time class
    if (::getppid() != worker)  // the worker ended before the guard could watch it
        ::_exit(128 + SIGKILL);
    const int keep_in = move_up(in), keep_out = move_up(out), keep_line = move_up(line), keep_report = move_up(report);
    if (keep_line < 0 || keep_report < 0 || (in >= 0 && keep_in < 0) || (out >= 0 && keep_out < 0))
        ::_exit(127);
    if (keep_in >= 0)
        (void)::dup2(keep_in, 0);
    if (keep_out >= 0)
        (void)::dup2(keep_out, 1);
    (void)::dup3(keep_line, lifeline_fd, O_CLOEXEC);
    (void)::dup3(keep_report, report_fd, O_CLOEXEC);
    // no port, log file, pipe or lifeline write end of the worker (a port held here would keep a
    // dead worker's link up, a write end the lifeline)
    close_from(report_fd + 1, fd_limit);

    const int signals = waited_signals();
    if (signals < 0)
        ::_exit(127);

    // The session leader's end of `alive` stays open while the guard lives; `status` carries the
    // program's wait status back.
    int status_pipe[2], alive[2];
    if (::pipe2(status_pipe, O_CLOEXEC) < 0 || ::pipe2(alive, O_CLOEXEC) < 0)
        ::_exit(127);
    const pid_t self = ::getpid();
    const pid_t session = ::fork();
    if (session < 0)
        ::_exit(127);
    if (session == 0) {
        (void)::close(status_pipe[0]);
        (void)::close(alive[1]);
        (void)::close(signals);
        session_leader(path, argv, status_pipe[1], alive[0], self);
    }
    (void)::close(status_pipe[1]);
    (void)::close(alive[0]);
    const int status_fd = status_pipe[0];
    (void)::fcntl(status_fd, F_SETFL, O_NONBLOCK);

    bool program_done = false, reported = false, session_reaped = false;
    int program_status = 0;
    for (;;) {
        pollfd waits[3] = {{lifeline_fd, POLLIN, 0}, {signals, POLLIN, 0}, {status_fd, POLLIN, 0}};
        if (::poll(waits, session_reaped || program_done ? 2 : 3, -1) < 0)
            continue;  // no EINTR with every signal blocked; ENOMEM: try again
        if (waits[0].revents != 0)
            kill_all_and_end(session, session_reaped);  // the worker has ended
        signalfd_siginfo info;
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo != SIGCHLD)
                kill_all_and_end(session, session_reaped);
        }
        int st = 0;
        if (!program_done && ::read(status_fd, &st, sizeof st) == static_cast<ssize_t>(sizeof st)) {
            program_done = true;
            program_status = st;
        }
        bool none_left = false;
        for (;;) {
            // Each ended child is looked at before it is reaped: the session leader's group is
            // ended while its id still names it.
            siginfo_t ended{};
            if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) < 0) {
                none_left = errno == ECHILD;
                break;
            }
            const pid_t r = ended.si_pid;
            if (r <= 0) {
                // The leader, once the program has ended, stays while the group may hold more:
                // when it is the guard's last child, nothing of the command is left.
                if (program_done && !session_reaped && only_child(self, session)) {
                    (void)::kill(-session, SIGKILL);
                    while (::waitpid(session, &st, 0) < 0 && errno == EINTR) {
                    }
                    session_reaped = true;
                    continue;
                }
                break;
            }
            bool killed_leader = false;
            if (r == session && !session_reaped) {
                if (!program_done && ::read(status_fd, &st, sizeof st) == static_cast<ssize_t>(sizeof st)) {
                    program_done = true;
                    program_status = st;
                }
                killed_leader = !program_done;  // the command killed its session leader
                (void)::kill(-session, SIGKILL);  // whoever ended the leader, its group goes with it
            }
            while (::waitpid(r, &st, 0) < 0 && errno == EINTR) {
            }
            if (r == session) {
                session_reaped = true;
                if (killed_leader) {
                    program_done = true;
                    program_status = st;
                }
            }
        }
        if (program_done && !reported) {
            const report_record rec{program_status, none_left ? 0 : 1};
            while (::write(report_fd, &rec, sizeof rec) < 0 && errno == EINTR) {
            }
            reported = true;
        }
        if (none_left)
            ::_exit(0);
    }
}

}  // namespace

int spawn_child(const char* file, const char* const argv[], int in, int out, child_process& child) {
    reap_lingering();
    const lifeline& line = worker_lifeline();
    if (line.read_end < 0)
        return line.error;
    // everything the guard needs is made before the fork: the guard allocates nothing
    const std::string path = find_program(file);
    if (path.empty())
        return ENOENT;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0)
        return errno;
    struct rlimit files {};
    const int fd_limit =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
    const pid_t worker = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return err;
    }
    if (pid == 0)
        guard(path.c_str(), const_cast<char* const*>(argv), in, out, line.read_end, report[1], worker, fd_limit);
    ::close(report[1]);
    (void)::fcntl(report[0], F_SETFL, O_NONBLOCK);
    child.guard = pid;
    child.report = report[0];
    child.ending = false;
    return 0;
}

int read_report(child_process& child, int& status, bool block) {
    if (child.report < 0)
        return 0;
    for (;;) {
        if (block) {
            pollfd wait{child.report, POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0 && errno != EINTR)
                return -2;
        }
        report_record rec{};
        const ssize_t n = ::read(child.report, &rec, sizeof rec);  // one write of under PIPE_BUF bytes
        if (n == static_cast<ssize_t>(sizeof rec)) {
            status = rec.status;
            if (rec.left == 0)
                child.ending = true;
            return 1;
        }
        if (n == 0) {
            child.ending = true;  // the guard has ended, or is about to
            return 0;
        }
        if (n > 0) {
            errno = EIO;
            return -2;
        }
        if (errno == EINTR || (block && errno == EAGAIN))
            continue;
        return errno == EAGAIN ? -1 : -2;
    }
}

void end_child(pid_t guard) {
    if (guard > 0) {
        (void)::kill(guard, SIGTERM);
        (void)::kill(guard, SIGCONT);  // a guard the command stopped acts on it too
    }
}

void release_child(child_process& child, int* status) {
    if (status)
        *status = -1;
    if (child.report >= 0) {
        ::close(child.report);
        child.report = -1;
    }
    if (child.guard <= 0)
        return;
    const pid_t pid = child.guard;
    child.guard = -1;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &st, child.ending ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
        if (status)
            *status = st;
    } else if (r == 0) {
        std::lock_guard<std::mutex> lock(g_lingering_mtx);
        g_lingering.push_back(pid);
    }
    reap_lingering();
}

}  // namespace worker
}  // namespace quil
