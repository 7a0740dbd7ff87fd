// The service areas in card memory: chip-type register, log control area, heap statistics.
#include <cstring>
#include <fstream>

#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"
#include "state.hpp"

namespace quil::emu::cardsvc {

namespace {

// Log control area header (the layout that the system library reads).
constexpr uint64_t lc_phys = 0, lc_length = 40, lc_max_id = 53, lc_path = 54, lc_path_len = 130;
// The path field ends at 54 + 130 = 184, so the header stops right behind it and the rest of the
// area starts at this offset.
constexpr uint64_t lc_header = 184;
constexpr uint8_t lc_highest_module = 254;

// Heap statistics header: magic, policy, module count, unused; 16-byte records follow.
constexpr uint64_t om_header = 16, om_record = 16;

// Copying bytes instead of casting the pointer keeps these helpers valid at any alignment; values
// are stored in host byte order.
void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof(v)); }
void put_u64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof(v)); }
uint32_t get_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Module names of the default configuration, by id.
constexpr struct {
    const char* name;
    int id;
} modules[] = {
    {"ISP", 1},     {"CE", 2},        {"VO", 3},       {"VDSP", 4},     {"EFUSE", 5},     {"NPU", 6},
    {"VENC", 7},    {"VDEC", 8},      {"JENC", 9},     {"JDEC", 10},    {"SYS", 11},      {"AENC", 12},
    {"IVPS", 13},   {"MIPI", 14},     {"ADEC", 15},    {"DMA", 16},     {"VIN", 17},      {"USER", 18},
    {"IVES", 19},   {"SKEL", 20},     {"IVE", 21},     {"AVS", 22},     {"AVSCALI", 23},  {"3A", 25},
    {"AUDIO", 26},  {"PYRALITE", 27}, {"SIF", 28},     {"ENGINE", 29},  {"GDC_LITE", 30}, {"AI", 32},
    {"AO", 33},     {"SENSOR", 34},   {"NT", 35},      {"TDP", 36},     {"VPP", 37},      {"VGP", 38},
    {"GDC", 39},    {"BASE", 40},     {"ALGO", 41},    {"RESERVE", 42},
};

}  // namespace

void state::write_chip_type_locked() { put_u32(at(chip_window_phys + chip_type_offset), settings.chip_type); }

// Clears the whole area first, so an earlier configuration and any path or id limit set through
// the control node are lost.
void state::init_logctl_locked() {
    uint8_t* area = at(logctl_phys);
    std::memset(area, 0, logctl_size);
    put_u64(area + lc_phys, logctl_phys);
    put_u64(area + lc_length, logctl_size);
    area[lc_max_id] = lc_highest_module;
    // At most 129 bytes go into the zeroed 130-byte field, so the path keeps its terminating zero.
    std::strncpy(reinterpret_cast<char*>(area + lc_path), log_config_path, lc_path_len - 1);
}

// Keeps the area's address, length, highest module id and path. The second clear covers bytes 48
// to 52 and stops just before the id at 53.
void state::unconfigure_logctl_locked() {
    uint8_t* area = at(logctl_phys);
    std::memset(area + 24, 0, 16);  // the configuring process's addresses
    std::memset(area + 48, 0, 5);   // states, the two configured bytes and the target
    std::memset(area + lc_header, 0, logctl_size - lc_header);
}

// Header and 255 records take 16 + 255 * 16 = 4096 bytes, within the 0x2000 that install checks
// from this address.
void state::init_os_mem_locked() {
    uint8_t* area = at(os_mem_phys);
    std::memset(area, 0, om_header + 255 * om_record);
    put_u32(area, os_mem_magic);
    put_u32(area + 4, settings.os_mem_policy);
    put_u32(area + 8, settings.os_mem_modules);
}

// Starts behind the header, so magic, policy and module count stay readable.
void state::reset_os_mem_locked() { std::memset(at(os_mem_phys) + om_header, 0, 255 * om_record); }

// Valid modules are 0 to 254, matching the 255 records cleared at init. Module 3, for example, is
// read at 16 + 3 * 16 = 64 bytes into the area.
std::string state::os_mem_record_locked(uint32_t module) const {
    if (module >= 255) return "error: no module " + std::to_string(module);
    const uint8_t* r = at(os_mem_phys) + om_header + module * om_record;
    return fmt::format("cur_bytes={} cur_allocs={} peak_bytes={} peak_allocs={}", get_u32(r), get_u32(r + 4),
                       get_u32(r + 8), get_u32(r + 12));
}

// A file that can be opened is left untouched, which preserves user edits across restarts. No lock
// is needed because only cfg is read. A failed write is logged and does not stop the install.
void state::write_default_log_config() const {
    std::string path = host_path(log_config_path);
    std::ifstream existing(path);
    if (existing) return;
    wire::make_dirs(path.substr(0, path.rfind('/')));
    std::ofstream out(path);
    out << "# Log configuration of the card.\n"
           "# ulog_target: file (the system log under /opt/data/ZVSyslog/syslog), console (standard\n"
           "# error) or anything else (nothing). Module lines: name id level kernel-level (0..7).\n"
           "ulog_state=on\n"
           "ulog_target=file\n"
           "klog_state=on\n";
    // The first line written is "ISP 1 4 4".
    for (const auto& m : modules) out << m.name << ' ' << m.id << " 4 4\n";
    // Flushing before the test brings out errors that buffered output would still hide.
    if (!out.flush()) QUIL_EMU_LOG(warn, tag, "card {}: cannot write {}", cfg.card, path);
}

}  // namespace quil::emu::cardsvc
