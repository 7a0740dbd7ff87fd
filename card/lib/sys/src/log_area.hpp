// The card's log control area as the library reads and configures it, and the parser of the log
// configuration file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv::sys::logarea {

// Header (the record that the log control ioctl fills).
constexpr size_t off_phys = 0;         // u64 physical address of the area
constexpr size_t off_map_addr = 24;    // u64 mapping of the configuring process; 0: not configured
constexpr size_t off_table_addr = 32;  // u64 module table in that process; 0: not configured
constexpr size_t off_length = 40;      // u64 length of the area
constexpr size_t off_ustate = 48;      // u8 user log state (1 on)
constexpr size_t off_kstate = 49;      // u8 kernel log state
constexpr size_t off_cfg0 = 50;        // u8 written 0 when configured
constexpr size_t off_cfg7 = 51;        // u8 written 7 when configured
constexpr size_t off_utarget = 52;     // u8 user log target 1..3
constexpr size_t off_max_id = 53;      // u8 highest module id whose lines are written
constexpr size_t off_path = 54;        // char[130] path of the configuration file
constexpr size_t path_len = 130;
constexpr size_t header_size = 184;

// Module table: 255 entries of 15 bytes from the end of the header.
constexpr size_t table_entries = 255;
constexpr size_t entry_size = 15;
constexpr size_t entry_name_len = 12;  // NUL-terminated, at most 11 characters
constexpr size_t entry_off_id = 12;
constexpr size_t entry_off_level = 13;
constexpr size_t entry_off_klevel = 14;
constexpr size_t min_length = 4008;  // the area must be longer than this

static_assert(off_path + path_len == header_size, "the path ends the header");
static_assert(header_size + table_entries * entry_size > min_length, "the table fits an area above the minimum");

inline uint64_t read_u64(const uint8_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
inline void write_u64(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof(v)); }

// Parses the configuration file at the path of the area's header and configures the area
// (`area` is the mapping, `length` its size). Messages go to standard output.
void configure_from_file(uint8_t* area, uint64_t length);

}  // namespace zv::sys::logarea
