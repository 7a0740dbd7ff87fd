#pragma once

// Child processes of the worker ("sh" for shell requests, "tar" for log dumps). A child starts
// with the signal mask and dispositions of a fresh program (the worker blocks and ignores some)
// and only the standard descriptors, in the worker's folder, environment and mount namespace.
//
// Each child runs under a guard: a small process forked from the worker that leads a process
// group of its own, starts the program in it and waits for it. The guard gets a parent-death
// signal, so when the worker ends in any way (a SIGKILL included) the guard kills the whole
// group: the program and whatever it started. The guard ends with the program's exit code, or
// with 128 + the signal number when a signal ended the program.

#include <sys/types.h>

namespace quil {
namespace worker {

// Starts `file` (searched along the PATH) with `argv`; `in` and `out` (when >= 0) become its
// standard input and output. 0 with `pid` set to the guard (the id of the child's process
// group), or the error number.
int spawn_child(const char* file, const char* const argv[], int in, int out, pid_t& pid);

// Waits for the guard (a signal interrupting the wait is resumed); false with errno on failure.
bool reap_child(pid_t pid, int& status);

// Kills the process group of a child that has not been reaped yet.
void kill_child(pid_t pid);

}  // namespace worker
}  // namespace quil
