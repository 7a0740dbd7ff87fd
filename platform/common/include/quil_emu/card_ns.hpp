#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The card's file tree and the namespaces of card processes. Each card has one mount namespace
// (with a user namespace where not root) and one IPC namespace, held by a small process its card
// kernel starts; every card process joins them.
namespace quil::emu {

// "<side dir>/root": the card's folders "tmp", "opt/bin/quilSlave" and "opt/data".
std::string card_root(const std::string& run, int32_t card);
// "<side dir>/ns.pid": the pid of the process holding the card's namespaces.
std::string card_ns_pid_file(const std::string& run, int32_t card);

// Makes the card's folders and enters private mount and IPC namespaces (a user namespace too
// where not root) in which they are mounted over "/tmp", "/opt/bin/quilSlave" and "/opt/data";
// the run directory stays reachable at its path. Call it in a process with one thread. 0 or -errno.
int enter_card_namespace(const std::string& run, int32_t card);

// Forks the process that holds card `card`'s namespaces (it ends with its parent) and returns its
// pid once it has entered them, or -errno.
pid_t start_card_namespace(const std::string& run, int32_t card);
// The holder of card `card` from its pid file, or -errno.
pid_t card_ns_holder(const std::string& run, int32_t card);
// Joins the namespaces of `holder` (user where it differs, mount, IPC). Call it in a process with
// one thread. 0 or -errno.
int join_card_namespace(pid_t holder);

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
// The private resident memory (kB) of the processes of the mount namespace `ns`.
uint64_t private_kb_of_namespace(const ns_id& ns);

}  // namespace quil::emu
