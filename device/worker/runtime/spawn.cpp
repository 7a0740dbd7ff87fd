#include "worker/runtime/spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <initializer_list>

extern char** environ;

namespace quil {
namespace worker {

int spawn_child(const char* file, const char* const argv[], int in, int out, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0)
        return rc;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGTSTP})
        sigaddset(&defaults, sig);
    if (in >= 0 && rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0 && rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
    // the child keeps only its standard descriptors: no port, log file or pipe of the worker (a
    // port held by a child would keep a dead worker's link up)
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0)
        rc = posix_spawnp(&pid, file, &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

bool reap_child(pid_t pid, int& status) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace worker
}  // namespace quil
