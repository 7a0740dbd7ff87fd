#pragma once

// quil_smi: the host's card management and status tool. Every card figure comes from a shell
// command run on the card through the runtime and parsed here on the host.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "quil_rt_api.h"
#include "singleton.hpp"

#define QUIL_SMI_VERSION "V3.0.2_20250326020141"

typedef enum {
    QUIL_SMI_LOG_MIN = -1,
    QUIL_SMI_LOG_EMERGENCY = 0,
    QUIL_SMI_LOG_ALERT = 1,
    QUIL_SMI_LOG_CRITICAL = 2,
    QUIL_SMI_LOG_ERROR = 3,
    QUIL_SMI_LOG_WARN = 4,
    QUIL_SMI_LOG_NOTICE = 5,
    QUIL_SMI_LOG_INFO = 6,
    QUIL_SMI_LOG_DEBUG = 7,
    QUIL_SMI_LOG_MAX = 8,
} QUIL_SMI_LOG_LEVEL_E;
static_assert(sizeof(QUIL_SMI_LOG_LEVEL_E) == 4, "log level is a 4-byte enum");

extern QUIL_SMI_LOG_LEVEL_E g_quil_smi_log_level;
extern volatile bool g_exit;

// The run's exit status once the command has run: 0, or 1 when the runtime could not start, the
// card index was out of range, a card could not be activated or a card call failed.
int quil_smi_status();
void quil_smi_failed();

// "[MM-DD hh:mm:ss:mmm][E][smi][func][line]: message" on standard output.
void quil_smi_log(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#define QUIL_SMI_LOG(...) quil_smi_log(__func__, __LINE__, __VA_ARGS__)

// The cards the next operation acts on; one per process, the runtime started on first use.
class device_manager : public quil::singleton<device_manager> {
public:
    virtual ~device_manager();
    bool set_devices(const std::vector<uint32_t>& indices);
    const std::vector<int32_t>& get_devices() const { return m_devices; }

private:
    friend class quil::singleton<device_manager>;
    device_manager();

    bool m_inited = false;
    std::vector<int32_t> m_devices;
    quilrtDeviceList m_conn_devices{};
};

bool check_if_specify_a_device(uint32_t device_index);

// Activates one card for the calling thread for its scope.
class active_device_guard {
public:
    explicit active_device_guard(int32_t device);
    ~active_device_guard();
    active_device_guard(const active_device_guard&) = delete;
    active_device_guard& operator=(const active_device_guard&) = delete;
    // The activation succeeded: the card's work may run.
    bool active() const { return m_active; }

    int32_t m_device;

private:
    bool m_active = false;
};

namespace quil::smi {

// Parsers of the card outputs, pure functions of the text.
std::string parse_firmware(const std::string& out);  // "V<a>.<b>.<c>" (15 chars at most) or "--"
void parse_cmm(const std::string& out, uint32_t& total, uint32_t& used);
int32_t parse_temperature(const std::string& out);
void parse_top(const std::string& out, std::string& cpu, std::string& load, double& avg);
void parse_npu_top(const std::string& out, std::map<std::string, std::string>& npu);
uint32_t parse_npu_cmm_by_pid(const std::string& out, uint32_t pid);
// kB figures of a meminfo text: the total, and the total less MemFree (0 without MemFree).
void parse_meminfo(const char* text, uint32_t& total, uint32_t& used);
// "%dC" of millidegrees rounded to whole degrees.
std::string temperature_text(int32_t millidegrees);
// "%d%%" of the mean of the cores' figures, "--" when no core reports one.
std::string npu_rate_text(const std::map<std::string, std::string>& npu);

}  // namespace quil::smi

// Card readers on the calling thread's current card.
std::string get_firmware_version();
const char* get_sys_mem_info();
int get_cmm_mem_info(uint32_t& total, uint32_t& used);
int get_temperature(int32_t& temp);
int get_top_avg_cpu(std::string& cpu, std::string& load, double& avg);
int get_top_avg_npu(std::map<std::string, std::string>& npu);
uint32_t get_npu_cmm_info_by_pid(uint32_t pid);
std::string get_exe_full_path(uint32_t pid);

struct card_process_info {
    uint32_t pid = 0;
    std::string exe;
    uint32_t npu_used_cmm = 0;  // KiB
};

struct card_info {
    uint32_t card = 0;
    char name[32] = {};
    char firmware[16] = {};
    char bus_id[16] = {};
    uint32_t mem_used = 0;
    uint32_t mem_total = 0;
    uint32_t cmm_used = 0;
    uint32_t cmm_total = 0;
    char fan[8] = {};
    char temperature[8] = {};
    char pwr[32] = {};
    char cpu_rate[8] = {};
    char npu_rate[8] = {};
    std::vector<card_process_info> processes;
};

// The status table of `cards`.
void print_card_table(FILE* out, const std::vector<card_info>& cards);

// Commands.
void quil_smi_show_info();
void quil_smi_show_temperature();
void quil_smi_show_mem_info();
void quil_smi_show_cmm_info();
void quil_smi_show_top_avg_cpu();
void quil_smi_show_top_avg_npu();
void show_proc(const char* cmd);
void quil_smi_set_cpu_freq(uint32_t freq);
void quil_smi_dump_device_log(quilrtLogKind kind, const char* output_path);
void quil_smi_execute_shell_cmd(const char* cmd, const char** args, size_t argc);
void quil_smi_reboot_device();

// The proc files of `proc`, {flag, card command}, in the order of the help.
struct proc_flag {
    const char* flag;
    const char* command;
};
extern const proc_flag k_proc_flags[9];

// Runs the tool on `argv`: the parser, the chosen command or the status table; the exit status.
int quil_smi_main(int argc, char** argv);
