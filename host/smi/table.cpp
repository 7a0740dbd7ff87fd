// The status table: one record per activated card and per host process using it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "smi.hpp"

namespace {

void copy_text(char* dst, size_t size, const std::string& text) {
    std::snprintf(dst, size, "%s", text.c_str());
}

card_info read_card(int32_t id, uint32_t number) {
    card_info c;
    c.card = number;
    const char* soc = quilrtGetSocName();
    copy_text(c.name, sizeof c.name, soc ? soc : "--");
    copy_text(c.firmware, sizeof c.firmware, get_firmware_version());
    quilrtDeviceBusInfo bus{};
    if (quilrtGetDeviceBusInfo(id, &bus) == 0)
        std::snprintf(c.bus_id, sizeof c.bus_id, "%04X:%02X:%02X.%X", bus.domain & 0xffffu, bus.bus & 0xffu,
                      bus.slot & 0xffu, bus.func & 0xfu);
    else
        copy_text(c.bus_id, sizeof c.bus_id, "--");
    quil::smi::parse_meminfo(get_sys_mem_info(), c.mem_total, c.mem_used);
    c.mem_used >>= 10;
    c.mem_total >>= 10;
    (void)get_cmm_mem_info(c.cmm_total, c.cmm_used);
    c.cmm_used >>= 10;
    c.cmm_total >>= 10;
    copy_text(c.fan, sizeof c.fan, "--");
    int32_t temp = 0;
    copy_text(c.temperature, sizeof c.temperature,
              get_temperature(temp) == 0 ? quil::smi::temperature_text(temp) : std::string("--"));
    copy_text(c.pwr, sizeof c.pwr, "-- / --");
    std::string cpu, load;
    double avg = 0;
    if (get_top_avg_cpu(cpu, load, avg) == 0)
        std::snprintf(c.cpu_rate, sizeof c.cpu_rate, "%d%%", static_cast<int>(static_cast<unsigned>(avg)));
    else
        copy_text(c.cpu_rate, sizeof c.cpu_rate, "--");
    std::map<std::string, std::string> npu;
    copy_text(c.npu_rate, sizeof c.npu_rate, get_top_avg_npu(npu) == 0 ? quil::smi::npu_rate_text(npu) : "--");
    quilrtDevicePidInfo pids{};
    if (quilrtGetDevicePidInfo(id, &pids) == 0) {
        const uint32_t self = static_cast<uint32_t>(getpid());
        for (uint32_t i = 0; pids.pid && i < pids.num; ++i) {
            if (pids.pid[i] == self)
                continue;
            c.processes.push_back({pids.pid[i], get_exe_full_path(pids.pid[i]), get_npu_cmm_info_by_pid(pids.pid[i])});
        }
        free(pids.pid);
    }
    return c;
}

}  // namespace

void print_card_table(FILE* out, const std::vector<card_info>& cards) {
    const std::string border = "+" + std::string(96, '-') + "+";
    const std::string separator = "+" + std::string(41, '-') + "+" + std::string(14, '-') + "+" + std::string(39, '-') + "+";
    std::fprintf(out, "%s\n", border.c_str());
    std::fprintf(out, "| %-32s                              %32s |\n", "QUIL-SMI  " QUIL_SMI_VERSION,
                 "Driver  " QUIL_SMI_VERSION);
    std::fprintf(out, "%s\n", separator.c_str());
    std::fprintf(out, "| Card  Name                     Firmware | Bus-Id       |                          Memory-Usage |\n");
    std::fprintf(out, "| Fan   Temp                Pwr:Usage/Cap | CPU      NPU |                             CMM-Usage |\n");
    std::fprintf(out, "|%s+%s+%s|\n", std::string(41, '=').c_str(), std::string(14, '=').c_str(),
                 std::string(39, '=').c_str());
    for (const auto& c : cards) {
        std::fprintf(out, "| %4d  %-16s %16s | %12s |           %8d MiB / %8d MiB |\n", static_cast<int>(c.card), c.name,
                     c.firmware, c.bus_id, static_cast<int>(c.mem_used), static_cast<int>(c.mem_total));
        std::fprintf(out, "| %4s  %4s %28s | %-6s%6s |           %8d MiB / %8d MiB |\n", c.fan, c.temperature, c.pwr,
                     c.cpu_rate, c.npu_rate, static_cast<int>(c.cmm_used), static_cast<int>(c.cmm_total));
        std::fprintf(out, "%s\n", separator.c_str());
    }
    std::fprintf(out, "\n");
    std::fprintf(out, "%s\n", border.c_str());
    std::fprintf(out, "| Processes:%s|\n", std::string(85, ' ').c_str());
    std::fprintf(out, "| Card      PID  Process Name                                                   NPU Memory Usage |\n");
    std::fprintf(out, "|%s|\n", std::string(96, '=').c_str());
    bool rows = false;
    for (const auto& c : cards) {
        for (const auto& p : c.processes) {
            std::fprintf(out, "| %4d %8d  %-68s %6d KiB |\n", static_cast<int>(c.card), static_cast<int>(p.pid),
                         p.exe.substr(0, 68).c_str(), static_cast<int>(p.npu_used_cmm));
            rows = true;
        }
    }
    if (rows)
        std::fprintf(out, "%s\n", border.c_str());
}

void quil_smi_show_info() {
    std::vector<card_info> cards;
    uint32_t number = 0;
    for (int32_t id : device_manager::get_instance().get_devices()) {
        active_device_guard guard(id);
        if (!guard.active())
            continue;
        cards.push_back(read_card(id, number++));
    }
    print_card_table(stdout, cards);
    fflush(stdout);
}
