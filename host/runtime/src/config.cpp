// Process-level calls: configuration, initialisation, the host log, version and chip name.

#include <cjson/cJSON.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "config.hpp"
#include "device_manager.hpp"
#include "quil_rt_api.h"
#include "quil_rt_type_internal.h"
#include "rt_util.hpp"

namespace {

constexpr const char* TAG = "config";

using quil::rt::runtime_config;

struct config : runtime_config {
    std::mutex mutex;  // serialises quilrtConfigLoad
    bool loaded = false;
};

config& cfg() {
    static config instance;
    return instance;
}

const cJSON* member(const cJSON* object, const char* name) {
    if (!cJSON_IsObject(object))
        return nullptr;
    for (const cJSON* child = object->child; child != nullptr; child = child->next)
        if (child->string != nullptr && ::strcasecmp(child->string, name) == 0)
            return child;
    return nullptr;
}

int32_t integer_of(const cJSON* number) {
    const double v = std::trunc(number->valuedouble);
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// "dma buf size": false when the value holds no usable number (the member is then ignored).
bool dma_size_of(const cJSON* item, uint64_t& out) {
    if (cJSON_IsNumber(item)) {
        const double v = std::trunc(item->valuedouble);
        if (!(v > 0) || v >= 18446744073709551616.0)
            return false;  // 0 or less, or beyond 64 bits
        out = static_cast<uint64_t>(v);
        return true;
    }
    if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0')
        return false;
    const char* text = item->valuestring;
    int base = 10;
    if (std::strlen(text) >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        base = 16;
    else
        for (const char* p = text; *p != '\0'; ++p)
            if (std::isxdigit(static_cast<unsigned char>(*p)) && !std::isdigit(static_cast<unsigned char>(*p)))
                base = 16;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, base);
    if (end == text || errno == ERANGE)
        return false;  // no number at all, or beyond 64 bits
    out = v;
    return true;
}

void apply(runtime_config& c, const cJSON* root) {
    const cJSON* log = member(root, "log");
    const cJSON* host = member(log, "host");
    const cJSON* device = member(log, "device");
    const cJSON* path = member(host, "path");
    if (cJSON_IsString(path) && path->valuestring != nullptr)
        c.log_path = path->valuestring;
    const cJSON* host_level = member(host, "level");
    if (cJSON_IsNumber(host_level))
        c.host_log_level = integer_of(host_level);
    const cJSON* card_level = member(device, "level");
    if (cJSON_IsNumber(card_level))
        c.card_log_level = integer_of(card_level);
    uint64_t size = 0;
    if (dma_size_of(member(root, "dma buf size"), size)) {
        const uint32_t low = static_cast<uint32_t>(size);
        if (low > 0xFFFFFu)
            c.dma_buf_size = low;
    }
    const cJSON* engine_timeout = member(root, "engine timeout");
    if (cJSON_IsNumber(engine_timeout) && integer_of(engine_timeout) > 0)
        c.engine_timeout_ms = integer_of(engine_timeout);
}

}  // namespace

bool quil::rt::parse_config(const std::string& text, runtime_config& c) {
    if (text.empty())
        return false;
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (root == nullptr)
        return false;
    apply(c, root);
    cJSON_Delete(root);
    return true;
}

quilError quilrtConfigLoad(const char* path) {
    if (path == nullptr)
        return 0;
    config& c = cfg();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.loaded)
        return 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return QUIL_ERR_CONFIG_LOAD;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!quil::rt::parse_config(text, c))
        return QUIL_ERR_CONFIG_LOAD;
    c.loaded = true;
    return 0;
}

const char* quilrtConfigGetLogPath(void) { return cfg().log_path.c_str(); }

s32 quilrtConfigGetLogLevel(s32 kind) { return kind == 0 ? cfg().host_log_level : cfg().card_log_level; }

u32 quilrtConfigGetDmaBufSize(void) { return cfg().dma_buf_size; }

s32 quilrtConfigGetEngineTimeout(void) { return cfg().engine_timeout_ms; }

quilError quilInit(const char* config_path) {
    return quil::rt::guarded(__func__, QUIL_ERR_DEVICE_OPEN, QUIL_ERR_DEVICE_NO_MEMORY, [&]() -> quilError {
        if (config_path != nullptr && config_path[0] != '\0')
            (void)quilrtConfigLoad(config_path);
        const int32_t level = quilrtConfigGetLogLevel(0);
        spdlog::logger* log =
            quil::logger::get_instance(quilrtConfigGetLogPath(), quil::logger::default_max_size, 5);
        log->set_level(static_cast<spdlog::level::level_enum>(level));
        return quil::rt::device_manager::get_instance().init();
    });
}

quilError quilFinalize(void) {
    return quil::rt::guarded(__func__, 0, 0, [] { return quil::rt::device_manager::get_instance().deinit(); });
}

quilError quilSetLogLevel(s32 level) {
    return quil::rt::guarded(__func__, 0, 0, [&]() -> quilError {
        quil::logger::get_instance(quilrtConfigGetLogPath(), quil::logger::default_max_size, 5)
            ->set_level(quil::logger::get_level(level));
        return 0;
    });
}

void quilAppLog(s32 level, const char* first, const char* second, u32 line, const char* format, ...) {
    if (format == nullptr)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0)
        return;
    try {
        spdlog::logger* log = quil::logger::get_instance();
        const auto lvl = quil::logger::get_level(level);
        if (first != nullptr && second != nullptr)
            log->log(lvl, "[APP][{}][{}][{}]: {}", first, second, line, text);
        else if (first != nullptr || second != nullptr)
            log->log(lvl, "[APP][{}][{}]: {}", first != nullptr ? first : second, line, text);
        else
            log->log(lvl, "[APP][{}]: {}", line, text);
    } catch (...) {
    }
}

quilError quilrtGetVersion(s32* major, s32* minor, s32* patch) {
    if (major == nullptr || minor == nullptr || patch == nullptr)
        return QUIL_ERR_DEVICE_NULL_POINTER;
    *major = 1;
    *minor = 0;
    *patch = 0;
    return 0;
}

const char* quilrtGetSocName(void) { return "VK460N"; }
