// Card readers: one shell command on the current card each, and the parsers of their outputs.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "smi.hpp"

namespace quil::smi {

namespace {

size_t skip_spaces(const std::string& s, size_t at) {
    while (at < s.size() && s[at] == ' ')
        ++at;
    return at;
}

// The decimal number at `at` (after spaces); 0 without digits.
uint32_t number_at(const std::string& s, size_t at) {
    at = skip_spaces(s, at);
    return static_cast<uint32_t>(std::strtoul(s.c_str() + at, nullptr, 10));
}

std::string trim_spaces(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// The line holds a block name with "_pid<pid>" followed by a non-digit.
bool names_pid(const std::string& line, uint32_t pid) {
    const std::string key = "_pid" + std::to_string(pid);
    const size_t name = line.find("name=\"");
    if (name == std::string::npos)
        return false;
    for (size_t at = line.find(key, name); at != std::string::npos; at = line.find(key, at + 1)) {
        const size_t next = at + key.size();
        if (next >= line.size() || !std::isdigit(static_cast<unsigned char>(line[next])))
            return true;
    }
    return false;
}

}  // namespace

std::string parse_firmware(const std::string& out) {
    static const std::regex pattern("V\\d+\\.\\d+\\.\\d+", std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(out, m, pattern))
        return "--";
    return m.str(0).substr(0, 15);
}

void parse_cmm(const std::string& out, uint32_t& total, uint32_t& used) {
    total = 0;
    used = 0;
    const size_t t = out.find("total size=");
    if (t != std::string::npos)
        total = number_at(out, t + 11);
    const size_t u = out.find("used=");
    if (u != std::string::npos)
        used = number_at(out, u + 5);
}

int32_t parse_temperature(const std::string& out) { return static_cast<int32_t>(std::strtol(out.c_str(), nullptr, 10)); }

void parse_top(const std::string& out, std::string& cpu, std::string& load, double& avg) {
    avg = 0;
    const size_t c = out.find("CPU:");
    const size_t l = out.find("Load average:");
    if (c == std::string::npos) {
        cpu.clear();
    } else {
        const size_t from = skip_spaces(out, c + 4);
        size_t to = out.size();
        if (l != std::string::npos && l > from)
            to = l - 1;
        cpu = to > from ? out.substr(from, to - from) : std::string();
        const size_t nic = out.find("nic", from), idle = out.find("idle", from);
        if (nic != std::string::npos && idle != std::string::npos && nic < idle) {
            const std::string figure = trim_spaces(out.substr(nic + 3, idle - nic - 3));
            avg = 100.0 - std::strtod(figure.c_str(), nullptr);
        }
    }
    if (l != std::string::npos)
        load = out.substr(skip_spaces(out, l + 13));
    else
        load.clear();
}

void parse_npu_top(const std::string& out, std::map<std::string, std::string>& npu) {
    static const std::regex core("core:\\s*(\\S+)", std::regex::ECMAScript);
    static const std::regex util("utilization:\\s*(\\S+)", std::regex::ECMAScript);
    std::sregex_iterator c(out.begin(), out.end(), core), u(out.begin(), out.end(), util), end;
    for (; c != end && u != end; ++c, ++u)
        npu.emplace((*c)[1].str(), (*u)[1].str());
}

uint32_t parse_npu_cmm_by_pid(const std::string& out, uint32_t pid) {
    uint32_t total = 0;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        const size_t len = line.find("length=");
        if (len == std::string::npos || !names_pid(line, pid))
            continue;
        const long kb = std::strtol(line.c_str() + len + 7, nullptr, 10);
        if (kb > 0)
            total += static_cast<uint32_t>(kb);
    }
    return total;
}

void parse_meminfo(const char* text, uint32_t& total, uint32_t& used) {
    total = 0;
    used = 0;
    if (!text)
        return;
    if (const char* t = std::strstr(text, "MemTotal:"))
        (void)std::sscanf(t, "MemTotal: %u", &total);
    unsigned free_kb = 0;
    if (const char* f = std::strstr(text, "MemFree:"))
        if (std::sscanf(f, "MemFree: %u", &free_kb) == 1)
            used = free_kb <= total ? total - free_kb : 0;
}

std::string temperature_text(int32_t millidegrees) {
    char text[16];
    std::snprintf(text, sizeof text, "%dC", static_cast<int>(std::lround(millidegrees / 1000.0)));
    return text;
}

std::string npu_rate_text(const std::map<std::string, std::string>& npu) {
    double sum = 0;
    int count = 0;
    for (const auto& [name, figure] : npu) {
        (void)name;
        if (figure.empty())
            continue;
        sum += std::strtod(figure.c_str(), nullptr);
        ++count;
    }
    if (count == 0)
        return "--";
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(sum / count));
    return text;
}

}  // namespace quil::smi

namespace {

// The card's output of `cmd`: 0 with `out` (null when the card gave none), or the call's error.
quilError run(const char* cmd, int32_t timeout_ms, const char*& out) {
    out = nullptr;
    return quilrtControlExecuteShellCmd(cmd, nullptr, 0, &out, timeout_ms);
}

}  // namespace

std::string get_firmware_version() {
    const char* out = nullptr;
    if (run("cat /proc/zv_proc/version", 1000, out) != 0 || !out)
        return "--";
    return quil::smi::parse_firmware(out);
}

const char* get_sys_mem_info() {
    const char* out = nullptr;
    if (run("cat /proc/meminfo", 2000, out) != 0)
        return nullptr;
    return out;
}

int get_cmm_mem_info(uint32_t& total, uint32_t& used) {
    total = 0;
    used = 0;
    const char* out = nullptr;
    if (run("cat /proc/zv_proc/mem_cmm_info  | grep \"total size\"", 1000, out) != 0 || !out)
        return 1;
    quil::smi::parse_cmm(out, total, used);
    return 0;
}

int get_temperature(int32_t& temp) {
    const char* out = nullptr;
    const quilError rc = run("cat /sys/class/thermal/thermal_zone0/temp", 1000, out);
    if (rc != 0)
        return rc;
    if (!out)
        return 1;
    temp = quil::smi::parse_temperature(out);
    return 0;
}

int get_top_avg_cpu(std::string& cpu, std::string& load, double& avg) {
    avg = 0;
    const char* out = nullptr;
    const quilError rc = run("top -bn1 | grep -E \"CPU:|Load average:\" | grep -v \"grep\"", 1000, out);
    if (rc != 0)
        return rc;
    if (!out)
        return 0;
    quil::smi::parse_top(out, cpu, load, avg);
    return 0;
}

int get_top_avg_npu(std::map<std::string, std::string>& npu) {
    const char* out = nullptr;
    if (run("cat /proc/zv_proc/npu/top", 1000, out) != 0 || !out)
        return 1;
    quil::smi::parse_npu_top(out, npu);
    return 0;
}

uint32_t get_npu_cmm_info_by_pid(uint32_t pid) {
    char cmd[128] = {};
    std::snprintf(cmd, sizeof cmd, "cat /proc/zv_proc/mem_cmm_info | grep -E 'name=\"npu_.*_pid%u.*\"' || true", pid);
    const char* out = nullptr;
    if (run(cmd, 2000, out) != 0 || !out)
        return 0;
    return quil::smi::parse_npu_cmm_by_pid(out, pid);
}

std::string get_exe_full_path(uint32_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char path[260] = {};
    if (readlink(link.c_str(), path, sizeof path - 1) == -1)
        return std::string();
    return path;
}
