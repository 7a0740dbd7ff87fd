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
namespace quil::emu {

struct card_config {
    uint32_t chip_type = 2;
    uint32_t os_mem_policy = 1;
    uint32_t os_mem_modules = 255;
};

// The files of `card`, in reading order.
std::vector<std::string> card_config_files(const std::string& run, int32_t card);
// Reads the files (a missing file is no error; bad lines are logged and skipped).
card_config load_card_config(const std::string& run, int32_t card);
// Applies one "key", "value" pair; false (and `cfg` unchanged) for an unknown key or bad value.
bool apply_card_setting(card_config& cfg, const std::string& key, const std::string& value);

}  // namespace quil::emu
