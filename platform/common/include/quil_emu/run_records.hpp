#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quil_emu/card_ns.hpp"

// What a run directory records of the processes the platform started, so that "quil_emu down"
// can end every one of them even after the bus or a card kernel died, and what it made there.
//
// Pid records ("bus.pid", "card<N>/kernel.pid", "card<N>/ns.pid") hold "<pid> <start time>",
// the start time (clock ticks after boot, /proc/<pid>/stat) telling the process apart from a
// later one that got the same pid. The namespace holder's record also holds the card's mount
// namespace ("<pid> <start> <dev> <ino>"), through which the daemon and the workers are found.
namespace quil::emu::records {

struct process {
    pid_t pid = 0;
    uint64_t start = 0;
    std::string what;  // "bus", "card 1 kernel", "card 1 process (quil_worker)", ...
};

// The start time of a live process (a zombie counts as ended); false when there is none.
bool start_time(pid_t pid, uint64_t& start);
// True while `p` runs (the same pid with the same start time).
bool alive(const process& p);

// "<side dir>/kernel.pid".
std::string kernel_pid_file(const std::string& run, int32_t card);
// Writes the record of this process (or of `pid`) to `path`, afresh; 0 or -errno.
int write_pid_file(const std::string& path, pid_t pid, const ns_id* ns = nullptr);
// Reads a record (never through a link); false when there is none or it does not parse.
bool read_pid_file(const std::string& path, process& out, ns_id* ns = nullptr);

// Every live process the records of `run` name: the bus, each card's kernel and namespace holder,
// and the processes of each card's namespace started for this run (their environment names it).
std::vector<process> live_processes(const std::string& run);

// Removes what the platform makes in `run` (sockets, memory files, node folders, card roots,
// records, the default module parameters it wrote); a user's own files and "bus.log" stay.
void remove_made(const std::string& run);

// The module parameters the bus writes when the run dir brings none.
std::string default_modules_conf();

}  // namespace quil::emu::records
