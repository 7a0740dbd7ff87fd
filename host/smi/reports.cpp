// The `info` reports: the raw figures of one card.
#include <cstring>
#include <functional>

#include "quil_npu_api.h"
#include "smi.hpp"

namespace {

// Runs `report` for each selected card that could be activated, between its header line and an
// empty line.
void for_each_card(const std::function<void()>& report) {
    for (int32_t id : device_manager::get_instance().get_devices()) {
        active_device_guard guard(id);
        if (!guard.active())
            continue;
        printf("%-20s: %d (0x%x)\n", "Device ID", id, static_cast<unsigned>(id));
        report();
        printf("\n");
    }
    fflush(stdout);
}

// The "--" of a figure whose card reading failed; the run then ends with status 1.
void report_failed(const char* label) {
    printf("%-20s: %s\n", label, "--");
    quil_smi_failed();
}

}  // namespace

void quil_smi_show_temperature() {
    for_each_card([] {
        int32_t t = 0;
        if (get_temperature(t) == 0)
            printf("%-20s: %d\n", "temperature", t);
        else
            report_failed("temperature");
    });
}

void quil_smi_show_cmm_info() {
    for_each_card([] {
        uint32_t total = 0, used = 0;
        if (get_cmm_mem_info(total, used) == 0) {
            printf("%-20s: %8d KiB\n", "CMM Total", static_cast<int>(total));
            printf("%-20s: %8d KiB\n", "CMM Used", static_cast<int>(used));
            printf("%-20s: %8d kiB\n", "CMM Remain", static_cast<int>(total - used));
        } else {
            report_failed("CMM Usage");
        }
    });
}

void quil_smi_show_top_avg_cpu() {
    for_each_card([] {
        std::string cpu, load;
        double avg = 0;
        if (get_top_avg_cpu(cpu, load, avg) == 0) {
            printf("%-20s: %.2f%%\n", "CPU Usage (%)", avg);
            printf("%-20s: %s\n", "CPU", cpu.c_str());
            printf("%-20s: %s", "Load average", load.c_str());
        } else {
            report_failed("CPU Usage (%)");
        }
    });
}

void quil_smi_show_mem_info() {
    for_each_card([] {
        const char* text = get_sys_mem_info();
        if (!text) {
            report_failed("Mem Usage");
            return;
        }
        while (*text) {
            const char* nl = std::strchr(text, '\n');
            const std::string line = nl ? std::string(text, nl) : std::string(text);
            text = nl ? nl + 1 : text + line.size();
            char key[64] = {}, value[64] = {};
            if (std::sscanf(line.c_str(), "%63[^:]:%63[^\n]", key, value) != 2)
                continue;
            const char* v = value;
            while (*v == ' ')
                ++v;
            printf("%-20s: %11s\n", key, v);
        }
    });
}

void quil_smi_show_top_avg_npu() {
    for_each_card([] {
        const char* version = QUIL_ENGINE_GetVersion();
        printf("%-20s: %s\n", "engine version", version && *version ? version : "--");
        std::map<std::string, std::string> npu;
        if (get_top_avg_npu(npu) != 0) {
            report_failed("NPU Usage (%)");
            return;
        }
        if (npu.empty()) {  // the card's NPU monitor is off: no figure, no failure
            printf("%-20s: %s\n", "NPU Usage (%)", "--");
            return;
        }
        for (const auto& [core, figure] : npu) {
            // the card's figure may carry its "%" already
            const bool has_percent = !figure.empty() && figure.back() == '%';
            printf("%-20s: %s%s\n", core.c_str(), figure.c_str(), has_percent ? "" : "%");
        }
    });
}
