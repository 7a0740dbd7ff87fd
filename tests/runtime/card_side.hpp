#pragma once

// The card side of the runtime's end-to-end tests: an emulated platform whose cards run the test
// daemon, which starts the fake card end for every activation, and the switches of that end.

#include <sys/types.h>

#include <string>
#include <vector>

#include "emu_fixture.hpp"

namespace rt_e2e {

// True when the build has the card's own daemon and worker.
bool real_card_built();
// Options for `cards` cards running the test daemon, or the card's own daemon.
quil::emu::testing::platform::options card_options(int cards, bool test_daemon = true);
// Module settings for cases that drive the image engines with big frames: on a loaded machine a
// job's watchdog waits 10 s instead of 300 ms, so a slow pass is not reset and its frame dropped.
inline constexpr const char* patient_engines =
    "options zv_tdp watchdog_ms=10000\noptions zv_vpp watchdog_ms=10000\noptions zv_vgp watchdog_ms=10000\n";

// Arguments of the card ends that activations of `card` start from now on.
void set_card_args(const std::string& run, int card, const std::vector<std::string>& args);
// false: activations of `card` get their ports but no card end.
void set_card_end(const std::string& run, int card, bool start);
// true: the test daemon of `card` holds the next activation's ports unanswered until called
// with false.
void hold_allocations(const std::string& run, int card, bool hold);
// Waits (bounded) until the test daemon of `card` holds an activation; true when it does.
bool allocation_held(const std::string& run, int card);
// The newest live process of `card` whose command line holds one of `names`, or -1.
pid_t card_process(const std::string& run, int card, const std::vector<std::string>& names);
// The pid of `card`'s daemon, or -1.
pid_t daemon_pid(const std::string& run, int card);
// The pid of the newest live card end (worker) of `card`, or -1.
pid_t card_end_pid(const std::string& run, int card);
// How many live card ends (workers) `card` has: those of ending activations too.
size_t card_end_count(const std::string& run, int card);
// The pid here of the process with pid `card_pid` on `card` (a card's processes have pids of
// their own, as its shell commands see them), or -1 when there is none.
pid_t machine_pid(const std::string& run, int card, pid_t card_pid);
// Sends SIGSTOP to `pid` and waits (bounded by `bound_ms`) until every thread of it has stopped:
// the signal stops a busy process's threads one by one, and one still running may serve a
// request sent meanwhile. True when all of them stopped.
bool stop_process(pid_t pid, int bound_ms = 60000);
// A number of the host driver's statistics line of `card` ("acks", "reboots", ...), or -1.
long host_driver_stat(const std::string& run, int card, const std::string& key);

}  // namespace rt_e2e
