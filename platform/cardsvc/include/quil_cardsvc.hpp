#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quil_dev_server.hpp"
#include "quil_emu/card_config.hpp"
#include "quil_emu/memory_file.hpp"

// Card services outside the system that the card system library uses, served by the card kernel
// of an emulated card:
//   - "/dev/mem" windows in card memory: the chip-type register, the log control area and the
//     heap statistics area (the 64-bit timer is the hardware model's, platform/hw);
//   - "/proc/zv_proc/logctl": the log control entry (its ioctl answers the area's header), with
//     a default log configuration file at the path the area names;
//   - "/dev/zv_os_mem": the heap statistics service (its ioctl answers the area's address);
//   - "/dev/zv_hrtimer": precise sleeps;
//   - the log socket "/dev/zvlog": a datagram receiver writing the card's system log to
//     "/opt/data/ZVSyslog/syslog/syslog.log" (reached through the socket seam, quil_sock.h).
// Fault switches and statistics: the control-only node "/dev/zv_card_svc" (see README.md).
namespace quil::emu::cardsvc {

// Card physical memory of the services.
constexpr uint64_t chip_window_phys = 0x4200000ull;
constexpr uint64_t chip_type_offset = 0x190;
constexpr uint64_t logctl_phys = 0x4310000ull;
constexpr uint64_t logctl_size = 0x2000;
constexpr uint64_t os_mem_phys = 0x4320100ull;  // not page-aligned, as the library allows
constexpr uint32_t os_mem_magic = 0x4F534D4Du;  // "MMSO"

// The log configuration file (card path) that the log control area names.
constexpr const char* log_config_path = "/opt/data/ZVSyslog/zvsyslog.conf";
// The system log written by the log socket's receiver (card path).
constexpr const char* syslog_file = "/opt/data/ZVSyslog/syslog/syslog.log";

struct config {
    std::shared_ptr<memory_file> card_mem;
    std::string run_dir;
    int32_t card = 1;
    std::string card_root;  // the card's file tree: card paths land below it
    card_config settings;
};

class services {
public:
    virtual ~services() = default;  // stops the receiver, wakes sleepers, removes the socket
};

// Prepares the memory windows and serves the nodes on `srv`; null and *error = -errno on failure.
std::unique_ptr<services> install(dev::server& srv, const config& cfg, int* error = nullptr);

}  // namespace quil::emu::cardsvc
