/*
 * Builds a card's settings by starting from the struct's defaults and laying the files over them
 * in list order. Each line is cut at '#', trimmed and split at the first '=', then handed to the
 * one function that knows the keys and their ranges. A line it refuses is logged and changes
 * nothing, so the earlier value stands.
 */
#include "quil_emu/card_config.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"

namespace quil::emu {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool parse_u32(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the prefixes of C: "0x10" is 16 and "010" is 8.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // A minus sign needs its own test, since strtoull wraps negatives: "-18446744073709551615"
    // would come out as 1 and pass the range check. "12x" fails because end stops at the x.
    if (errno || *end || v > UINT32_MAX || text[0] == '-') return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

std::vector<std::string> card_config_files(const std::string& run, int32_t card) {
    return {run + "/card.conf", side_dir(run, card) + "/card.conf"};
}

bool apply_card_setting(card_config& cfg, const std::string& key, const std::string& value) {
    if (key == "daemon.program") {
        cfg.daemon_program = value;
        return true;
    }
    uint32_t v = 0;
    if (!parse_u32(value, v)) return false;
    if (key == "heartbeat.interval_ms" || key == "heartbeat.misses" || key == "host.ack_timeout_ms" ||
        key == "daemon.ready_ms" || key == "daemon.stop_ms") {
        // One range serves all five keys, so 0 is refused for the miss count as well as for the
        // times.
        if (v < 1 || v > 3600 * 1000) return false;
        if (key == "heartbeat.interval_ms") cfg.heartbeat_interval_ms = v;
        else if (key == "heartbeat.misses") cfg.heartbeat_misses = v;
        else if (key == "host.ack_timeout_ms") cfg.ack_timeout_ms = v;
        else if (key == "daemon.ready_ms") cfg.daemon_ready_ms = v;
        else cfg.daemon_stop_ms = v;
    } else if (key == "chip_type") {
        cfg.chip_type = v;
    } else if (key == "os_mem.policy") {
        cfg.os_mem_policy = v;
    } else if (key == "os_mem.modules") {
        if (v < 1 || v > 255) return false;
        cfg.os_mem_modules = v;
    } else {
        return false;
    }
    return true;
}

card_config load_card_config(const std::string& run, int32_t card) {
    card_config cfg;
    for (const auto& file : card_config_files(run, card)) {
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            line = trim(line.substr(0, line.find('#')));
            if (line.empty()) continue;
            size_t eq = line.find('=');
            std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
            // A line with no '=' gives an empty value: the numeric keys refuse it, but
            // "daemon.program" alone clears the program name.
            std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
            if (!apply_card_setting(cfg, key, value))
                QUIL_EMU_LOG(warn, "card-config", "{}:{}: '{}' ignored", file, number, line);
        }
    }
    return cfg;
}

}  // namespace quil::emu
