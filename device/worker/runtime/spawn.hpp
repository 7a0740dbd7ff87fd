#pragma once

// Child processes of the worker ("sh" for shell requests, "tar" for log dumps). A child starts
// with the signal mask and dispositions of a fresh program (the worker blocks and ignores some)
// and only the standard descriptors, in the worker's folder, environment and mount namespace.
//
// Each child runs under a guard: a small process forked from the worker that is the subreaper of
// everything the program starts, so every descendant stays below it even when it leaves the group
// or the session (setsid). The program runs in a session and process group of its own, as the
// child of the session's leader, a child of the guard. The guard reports the program's end on a
// pipe and then stays while any descendant lives (a command's background children). It kills the
// command's group and every descendant when the worker ends in any way (it holds the read end of
// a pipe only the worker writes to: a SIGKILLed worker closes it too), when it is asked to
// (SIGTERM, SIGINT, SIGHUP) and ends then, and the command's group when its session leader (the
// command's parent) is killed. The session leader ends its whole group when the worker ends or
// the guard goes: whatever a command does to its parent or to the guard, its group ends with the
// worker.

#include <sys/types.h>

namespace quil {
namespace worker {

struct child_process {
    pid_t guard = -1;  // unreaped while this record is in use: its id stays valid
    int report = -1;   // read end of the guard's report of the program's end
    bool ending = false;  // the guard ends without waiting for descendants: none is left, or it was ended
};

// Starts `file` (searched along the PATH) with `argv`; `in` and `out` (when >= 0) become its
// standard input and output. 0 with `child` set, or the error number.
int spawn_child(const char* file, const char* const argv[], int in, int out, child_process& child);

// Reads the guard's report: 1 with the program's wait status (as waitpid gives it), 0 when the
// guard ended without one (it was asked to end first), -1 when the report is not there yet (the
// descriptor is non-blocking), -2 on a read error (errno set). Blocks when `block`.
int read_report(child_process& child, int& status, bool block);

// Asks the guard `guard` to kill the program and every descendant (a stopped guard is continued);
// the guard then ends. The caller sets `ending` on the child's record before releasing it.
void end_child(pid_t guard);

// Closes the report and reaps the guard: at once when it ends now (no descendant left, or it was
// ended), else later, by the next spawn or release, once its last descendant has ended.
// `status` receives the guard's own wait status when it was reaped here (-1 otherwise).
void release_child(child_process& child, int* status = nullptr);

}  // namespace worker
}  // namespace quil
