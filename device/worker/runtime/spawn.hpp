#pragma once

// Child processes of the worker ("sh" for shell requests, "tar" for log dumps). A child starts
// with the signal mask and dispositions of a fresh program (the worker blocks and ignores some)
// and only the standard descriptors, in the worker's folder, environment and mount namespace.

#include <sys/types.h>

namespace quil {
namespace worker {

// Starts `file` (searched along the PATH) with `argv`; `in` and `out` (when >= 0) become its
// standard input and output. 0 with `pid` set, or the error number.
int spawn_child(const char* file, const char* const argv[], int in, int out, pid_t& pid);

// Waits for the child (a signal interrupting the wait is resumed); false with errno on failure.
bool reap_child(pid_t pid, int& status);

}  // namespace worker
}  // namespace quil
