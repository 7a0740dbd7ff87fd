#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The card configuration of the emulated platform: what a real card has fixed in its hardware
// and its services. Files "<run>/card.conf" (every card) and "<run>/card<N>/card.conf" (card N),
// read in this order, later values winning; lines "key = value", '#' starts a comment:
//   chip_type = <n>         the chip-type register (0x4200000 + 0x190); default 2
//   os_mem.policy = <n>     heap statistics policy: 1 detailed (bytes and allocations), other
//                           values count allocations only; default 1
//   os_mem.modules = <n>    module ids 0..n-1 are accounted; 1..255, default 255
//   heartbeat.interval_ms = <ms>  the daemon's heartbeat period the host driver expects; 3000
//   heartbeat.misses = <n>  heartbeats missed before the card counts as not connected; 3
//   host.ack_timeout_ms = <ms>  how long a port allocation waits for the daemon's answer; 5000
//   daemon.program = <name or path>  the card's daemon ("quil_daemon", from the programs'
//                           folder unless a path); empty: none is started
//   daemon.ready_ms = <ms>  how long start-up waits for the daemon's first heartbeat; 10000
//   daemon.stop_ms = <ms>   how long card processes get after SIGTERM before SIGKILL; 3000
namespace quil::emu {

struct card_config {
    uint32_t chip_type = 2;
    uint32_t os_mem_policy = 1;
    uint32_t os_mem_modules = 255;
    uint32_t heartbeat_interval_ms = 3000;
    uint32_t heartbeat_misses = 3;
    uint32_t ack_timeout_ms = 5000;
    std::string daemon_program = "quil_daemon";
    uint32_t daemon_ready_ms = 10000;
    uint32_t daemon_stop_ms = 3000;
};

// The files of `card`, in reading order.
std::vector<std::string> card_config_files(const std::string& run, int32_t card);
// Reads the files (a missing file is no error; bad lines are logged and skipped).
card_config load_card_config(const std::string& run, int32_t card);
// Applies one "key", "value" pair; false (and `cfg` unchanged) for an unknown key or bad value.
bool apply_card_setting(card_config& cfg, const std::string& key, const std::string& value);

}  // namespace quil::emu
