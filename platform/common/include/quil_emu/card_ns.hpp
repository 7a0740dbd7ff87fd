#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The card's file tree and the namespaces of card processes. Each card has a PID namespace, a
// mount namespace whose root is the card's own tree, and an IPC namespace (with a user namespace
// where not root), held by the card's first process, which its card kernel starts; every card
// process runs in them and sees only the card's processes and files.
namespace quil::emu {

// "<side dir>/root": the card's folders "tmp", "opt/bin/quilSlave" and "opt/data".
std::string card_root(const std::string& run, int32_t card);
// "<side dir>/ns.pid": the pid of the process holding the card's namespaces.
std::string card_ns_pid_file(const std::string& run, int32_t card);

// Makes the card's folders and enters private mount and IPC namespaces whose root is the card's
// tree (built in a tmpfs at "<side dir>/rootfs"): the machine's programs and libraries and the
// few system files they read (read-only), the device nodes null, zero, full, random, urandom and
// tty, a proc of the caller's PID namespace, sys (read-only), the card's folders at "/tmp",
// "/opt/bin/quilSlave", "/opt/data" and "/dev/shm", the platform's programs (their build tree,
// read-only) and the run directory at their paths. Call it in the first process of the card's
// PID namespace, with one thread. 0 or -errno.
int enter_card_namespace(const std::string& run, int32_t card);

// Starts the process that holds card `card`'s namespaces and returns its pid once it has entered
// them, or -errno: pid 1 of a new PID namespace (in a user namespace where not root), which reaps
// the card's orphans and ends when the calling process has ended, or on SIGTERM or SIGKILL from
// outside the card (the card's own processes cannot signal it). Its end ends every process of
// the card. The caller becomes a subreaper: the holder is its child.
pid_t start_card_namespace(const std::string& run, int32_t card);
// The holder of card `card` from its pid file, or -errno.
pid_t card_ns_holder(const std::string& run, int32_t card);
// Joins the namespaces of `holder` (user where it differs, mount, IPC, PID) and goes on as a
// process of the card. A process outside the card's PID namespace cannot enter it: it forks, the
// child returns 0 and goes on as the card's process, and this one stays as its gate until the
// child ends (it passes on the signals processes send it, of the usual termination, stop and
// user kinds, and then ends as the child did: it never returns). When `pid_fd` >= 0, the pid of
// the process that goes on (as the caller sees it) is written to it (an int32) and it is closed.
// Call it in a process with one thread; it allocates nothing, so the child of a threaded process
// may call it before its exec. 0 or -errno (nothing forked).
int join_card_namespace(pid_t holder, int pid_fd = -1);

// The pid, as this process sees it, of the process with pid `card_pid` in the card of `holder`;
// -ESRCH when there is none.
pid_t machine_pid_of(pid_t holder, pid_t card_pid);
// The pid of process `pid` (as this process sees it) in its own PID namespace; -ESRCH.
pid_t own_pid_of(pid_t pid);
// The pids of process `pid` in each PID namespace from this process's proc down to its own
// ("NSpid" of its status); empty when it cannot be read.
std::vector<pid_t> ns_pids_of(pid_t pid);

// Identity of a process's mount namespace.
struct ns_id {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool valid() const { return ino != 0; }
    bool operator==(const ns_id& o) const { return dev == o.dev && ino == o.ino; }
};
// The mount namespace of `pid` (as the kernel reports it, not as the process says); -errno.
int mount_namespace_of(pid_t pid, ns_id& out);
// True when `pid` runs in the mount namespace `ns`.
bool runs_in(pid_t pid, const ns_id& ns);
// Sends `sig` to every process of the mount namespace `ns` except `spare`; how many got it.
int signal_namespace(const ns_id& ns, int sig, pid_t spare);
// Sends `sig` to every process of the PID namespace of `holder` but the holder; how many got it.
int signal_card_pids(pid_t holder, int sig);
// The private resident memory (kB) of the processes of the mount namespace `ns`.
uint64_t private_kb_of_namespace(const ns_id& ns);

}  // namespace quil::emu
