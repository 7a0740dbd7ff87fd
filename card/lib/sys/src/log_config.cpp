// The log configuration file: "ulog_state", "ulog_target" and "klog_state" (searched for in this
// order, each search moving forward through the file), then one line per module:
// "<name> <id> <level> <kernel level>".
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "log_area.hpp"

namespace zv::sys::logarea {

namespace {

constexpr int default_level = 4;

// Lines of at most 127 characters without their newline (a last line without one keeps its last
// character).
class line_reader {
public:
    explicit line_reader(FILE* f) : m_f(f) {}
    bool next() {
        if (!std::fgets(m_line, sizeof(m_line), m_f)) return false;
        size_t n = std::strlen(m_line);
        if (n > 0 && m_line[n - 1] == '\n') m_line[n - 1] = '\0';
        return true;
    }
    char* line() { return m_line; }

private:
    FILE* m_f;
    char m_line[128];
};

enum class key_state { missing, no_value, found };

// Moves forward to the first line holding `key`; `value` then points after its '='.
key_state search(line_reader& in, const char* key, const char*& value) {
    while (in.next()) {
        if (!std::strstr(in.line(), key)) continue;
        const char* eq = std::strchr(in.line(), '=');
        if (!eq) return key_state::no_value;
        value = eq + 1;
        return key_state::found;
    }
    return key_state::missing;
}

// A state key: on when the text after '=' holds "on".
key_state read_state(line_reader& in, const char* key, uint8_t& state, bool& parse_error) {
    const char* value = nullptr;
    key_state k = search(in, key, value);
    state = 1;
    if (k == key_state::found) {
        state = std::strstr(value, "on") ? 1 : 0;
    } else if (k == key_state::no_value) {
        std::printf("ERROR, Func(%s), logstate config is invalid!\n", "__param_cfg_parse");
        parse_error = true;
    }
    return k;
}

key_state read_target(line_reader& in, uint8_t& target, bool& parse_error) {
    const char* value = nullptr;
    key_state k = search(in, "ulog_target", value);
    target = 2;
    if (k == key_state::found) {
        target = std::strstr(value, "file") ? 2 : (std::strstr(value, "console") ? 1 : 3);
    } else if (k == key_state::no_value) {
        std::printf("ERROR, Func(%s), logtarget config is invalid!\n", "__param_cfg_parse");
        parse_error = true;
    }
    return k;
}

void store_module_line(uint8_t* table, const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (!*text || *text == '#') return;
    char name[128] = {};
    int id = 0, level = 0, klevel = 0;
    if (std::sscanf(text, "%127s %d %d %d", name, &id, &level, &klevel) < 4) {
        std::printf("WARNING: ignore invalid config: %s\n", text);
        return;
    }
    // Ids index the 255-entry table: 1 to 254.
    if (id <= 0 || id >= static_cast<int>(table_entries)) {
        std::printf("WARNING: module: %s's id:%hd invalid, ignore!\n", name, static_cast<short>(id));
        return;
    }
    if (level < 0 || level > 7) {
        std::printf("WARNING: module: %s's level:%hd invalid, use default level: %d\n", name,
                    static_cast<short>(level), default_level);
        level = default_level;
    }
    if (klevel < 0 || klevel > 7) {
        std::printf("WARNING: module: %s's klevel:%hd invalid, use default klevel: %d\n", name,
                    static_cast<short>(klevel), default_level);
        klevel = default_level;
    }
    uint8_t* entry = table + static_cast<size_t>(id) * entry_size;
    std::memset(entry, 0, entry_size);
    std::memcpy(entry, name, std::min(std::strlen(name), entry_name_len - 1));  // cut to 11, NUL from the memset
    entry[entry_off_id] = static_cast<uint8_t>(id);
    entry[entry_off_level] = static_cast<uint8_t>(level);
    entry[entry_off_klevel] = static_cast<uint8_t>(klevel);
}

}  // namespace

void configure_from_file(uint8_t* area, uint64_t length) {
    (void)length;  // the caller checked that the table fits
    char path[path_len + 1] = {};
    std::memcpy(path, area + off_path, path_len);  // the owner's text, terminated here in any case
    struct stat st{};
    if (::stat(path, &st) != 0) {
        std::printf("WARN,Func(%s),NOT find file = '%s'  \n", "__is_valid_file", path);
        std::printf("ERROR,Func(%s), NOT find = '%s'\n", "__syslog_parma_cfg_get", path);
        return;
    }
    FILE* f = std::fopen(path, "rt");
    if (!f) {
        std::printf("ERROR,Func(%s), OPEN File failed, file = '%s' \n", "__param_cfg_parse", path);
        std::printf("ERROR,Func(%s), Parse SYSLOG Failed. file [%s] \n", "__syslog_parma_cfg_get", path);
        return;
    }
    line_reader in(f);
    bool parse_error = false;
    uint8_t ustate = 1, target = 2, kstate = 1;
    key_state ks = read_state(in, "ulog_state", ustate, parse_error);
    key_state kt = read_target(in, target, parse_error);
    key_state kk = read_state(in, "klog_state", kstate, parse_error);

    uint8_t* table = area + header_size;
    write_u64(area + off_map_addr, reinterpret_cast<uintptr_t>(area));
    write_u64(area + off_table_addr, reinterpret_cast<uintptr_t>(table));
    area[off_ustate] = ustate;
    area[off_kstate] = kstate;
    area[off_cfg0] = 0;
    area[off_cfg7] = 7;
    area[off_utarget] = target;
    if (ks == key_state::missing)
        std::printf("WARNING, Func(%s), get user logstate failed, use default value: on!\n", "__param_cfg_parse");
    if (kt == key_state::missing)
        std::printf("WARNING, Func(%s), get logtarget failed, use default value: file!\n", "__param_cfg_parse");
    if (kk == key_state::missing)
        std::printf("WARNING, Func(%s), get kernel logstate failed, use default value: on!\n", "__param_cfg_parse");

    while (in.next()) store_module_line(table, in.line());
    std::fclose(f);
    if (parse_error)
        std::printf("ERROR,Func(%s), Parse SYSLOG Failed. file [%s] \n", "__syslog_parma_cfg_get", path);
}

}  // namespace zv::sys::logarea
