// Kernel log lines: printk and the OS layer's module print.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "zv_osal.h"
#include "zv_osal_host.h"

namespace {

std::atomic<zv_osal_log_sink_fn> g_sink{nullptr};

void emit(int level, std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    zv_osal_log_sink_fn sink = g_sink.load();
    if (sink) {
        sink(level, text.c_str());
        return;
    }
    text += '\n';
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof(small), fmt, copy);
    va_end(copy);
    if (n < 0) return "(bad log format)";
    if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

extern "C" {

void zv_osal_set_log_sink(zv_osal_log_sink_fn sink) { g_sink.store(sink); }

int printk(const char* fmt, ...) {
    if (!fmt) return 0;
    int level = 4;
    if (fmt[0] == KERN_SOH[0] && fmt[1] >= '0' && fmt[1] <= '7') {
        level = fmt[1] - '0';
        fmt += 2;
    }
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    int n = static_cast<int>(text.size());
    emit(level, std::move(text));
    return n;
}

int _zv_vprintk(u32 mod_id, const char* tag, int level, const char* fmt, va_list args) {
    if (!fmt) return 0;
    if (level < 0) level = 0;
    if (level > 7) level = 7;
    std::string text = vformat(fmt, args);
    int n = static_cast<int>(text.size());
    // The module's own prefix is part of its text; the layer adds its tag and module id.
    std::string line = "[" + std::string(tag ? tag : "?") + ":" + std::to_string(mod_id) + "] " + text;
    emit(level, std::move(line));
    return n;
}

int _zv_printk(u32 mod_id, const char* tag, int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _zv_vprintk(mod_id, tag, level, fmt, args);
    va_end(args);
    return n;
}

}  // extern "C"
