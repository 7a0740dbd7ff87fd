// Kernel log lines: printk and the OS layer's module print.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "zv_osal.h"
#include "zv_osal_host.h"

namespace {

std::atomic<zv_osal_log_sink_fn> g_sink{nullptr};

// A line without its line feed.
void emit_line(int level, const char* line) {
    zv_osal_log_sink_fn sink = g_sink.load();
    if (sink) {
        sink(level, line);
        return;
    }
    std::string text = std::string(line) + '\n';
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

void emit(int level, std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    emit_line(level, text.c_str());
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

// Writes "[<tag>:<module id>] " at `buf`, which has room for 80 characters: its length, or -1
// for a tag longer than 64 characters. Written by hand: it is a third of a short line's
// formatting.
int line_head(char* buf, const char* tag, u32 mod_id) {
    char* p = buf;
    *p++ = '[';
    for (int i = 0; *tag; ++i) {
        if (i == 64) return -1;
        *p++ = *tag++;
    }
    *p++ = ':';
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + mod_id % 10);
        mod_id /= 10;
    } while (mod_id);
    while (n) *p++ = digits[--n];
    *p++ = ']';
    *p++ = ' ';
    return static_cast<int>(p - buf);
}

}  // namespace

extern "C" {

void zv_osal_set_log_sink(zv_osal_log_sink_fn sink) { g_sink.store(sink); }
zv_osal_log_sink_fn zv_osal_get_log_sink(void) { return g_sink.load(); }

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
    // The module's own prefix is part of its text; the layer adds its tag and module id. A
    // line is formatted once, in the calling thread's buffer: drivers write debug lines on
    // their task paths, and a line costs no allocation unless it is longer than the buffer.
    thread_local char buf[1024];
    const int head = line_head(buf, tag ? tag : "?", mod_id);
    va_list copy;
    va_copy(copy, args);
    const int n = head < 0 ? -1 : std::vsnprintf(buf + head, sizeof(buf) - static_cast<size_t>(head), fmt, copy);
    va_end(copy);
    if (n < 0 || static_cast<size_t>(head + n) >= sizeof(buf)) {
        std::string text = vformat(fmt, args);
        const int size = static_cast<int>(text.size());
        emit(level, "[" + std::string(tag ? tag : "?") + ":" + std::to_string(mod_id) + "] " + text);
        return size;
    }
    size_t len = static_cast<size_t>(head + n);
    while (len > 0 && buf[len - 1] == '\n') --len;
    buf[len] = '\0';
    emit_line(level, buf);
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
