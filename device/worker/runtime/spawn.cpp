#include "worker/runtime/spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace quil {
namespace worker {

namespace {

// The guard's signal of the worker's end; the operator's SIGINT, SIGTERM and SIGHUP to the guard
// end the group the same way.
constexpr int death_signal = SIGHUP;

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

// Closes every descriptor from 3 on (async-signal-safe: no allocation).
void close_from_3(int limit) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    for (int fd = 3; fd < limit; ++fd)
        (void)::close(fd);
}

// The guard, in the forked copy of the worker: only async-signal-safe calls from here on.
[[noreturn]] void guard(const char* path, char* const argv[], int in, int out, pid_t worker, int fd_limit) {
    sigset_t all, waited;
    sigfillset(&all);
    (void)sigprocmask(SIG_SETMASK, &all, nullptr);
    (void)::setpgid(0, 0);
    (void)::prctl(PR_SET_PDEATHSIG, death_signal);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)::sigaction(SIGCHLD, &dfl, nullptr);  // the program's end must stay waitable
    struct sched_param normal {};
    (void)::sched_setscheduler(0, SCHED_OTHER, &normal);  // never the listeners' real-time class
    if (::getppid() != worker)  // the worker ended before the death signal was armed
        ::_exit(128 + SIGKILL);
    if (in >= 0 && in != 0)
        (void)::dup2(in, 0);
    if (out >= 0 && out != 1)
        (void)::dup2(out, 1);
    // no port, log file or pipe of the worker (a port held here would keep a dead worker's link up)
    close_from_3(fd_limit);

    const pid_t child = ::fork();
    if (child < 0)
        ::_exit(127);
    if (child == 0) {
        for (int sig = 1; sig < NSIG; ++sig)
            (void)::sigaction(sig, &dfl, nullptr);  // ignored or caught in the worker: default again
        sigset_t none;
        sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path, argv, environ);
        ::_exit(127);
    }

    sigemptyset(&waited);
    for (int sig : {SIGCHLD, death_signal, SIGINT, SIGTERM})
        sigaddset(&waited, sig);
    for (;;) {
        siginfo_t info;
        const int sig = ::sigwaitinfo(&waited, &info);
        if (sig < 0)
            continue;
        if (sig != SIGCHLD) {
            (void)::kill(0, SIGKILL);  // the whole group, this guard included
            ::_exit(128 + SIGKILL);
        }
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done != child)
            continue;
        if (WIFSIGNALED(status))
            ::_exit(128 + WTERMSIG(status));
        ::_exit(WEXITSTATUS(status));
    }
}

}  // namespace

int spawn_child(const char* file, const char* const argv[], int in, int out, pid_t& pid) {
    // everything the guard needs is made before the fork: the guard allocates nothing
    const std::string path = find_program(file);
    if (path.empty())
        return ENOENT;
    struct rlimit files {};
    const int fd_limit =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
    const pid_t worker = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0)
        guard(path.c_str(), const_cast<char* const*>(argv), in, out, worker, fd_limit);
    // also here: the group exists before the caller can kill it
    (void)::setpgid(child, child);
    pid = child;
    return 0;
}

bool reap_child(pid_t pid, int& status) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void kill_child(pid_t pid) {
    if (pid > 0)
        (void)::kill(-pid, SIGKILL);
}

}  // namespace worker
}  // namespace quil
