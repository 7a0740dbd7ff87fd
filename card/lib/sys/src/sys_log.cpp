// The system log: process-wide settings, the card's log control area and the output of one line
// to the console ring (target 1) or the log socket (target 2).
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common.hpp"
#include "log_area.hpp"
#include "log_internal.hpp"
#include "quil_dev.h"

namespace zv::sys {

namespace {

namespace la = logarea;

constexpr unsigned long logctl_ioctl = 0xc0084c00ul;  // type 'L', number 0, read and write
constexpr const char* logctl_path = "/proc/zv_proc/logctl";
constexpr const char* letters = "MACEWNID";
constexpr size_t message_max = 1024;
constexpr size_t line_max = 2048;

// Process-wide settings, plain words read by every log call.
std::atomic<int> g_level{SYS_LOG_WARN};
std::atomic<int> g_target{SYS_LOG_TARGET_SYSLOG};
std::atomic<bool> g_timestamp{true};

// The log control area while mapped. Log calls read it under a shared hold, so that closing the
// log never unmaps it under a line being filtered.
std::shared_mutex g_area_mtx;  // guards g_area, g_area_len and g_header
uint8_t* g_area = nullptr;
uint64_t g_area_len = 0;
uint8_t g_header[la::header_size];  // the control service's answer, kept for the process's life

// Maps the area; the mapping, or null (messages on standard output).
uint8_t* map_area(const uint8_t* header, uint64_t& length) {
    length = la::read_u64(header + la::off_length);
    uint64_t phys = la::read_u64(header + la::off_phys);
    int mem = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (mem < 0) {
        std::printf("cannot open file /dev/mem, errno:%d, reason:%s\n", errno, strerror(errno));
        return nullptr;
    }
    void* p = quil_dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mem, static_cast<off_t>(phys));
    if (p == MAP_FAILED) {
        std::printf("[error] mmap failed!!! errno:%d, reason:%s\n", errno, strerror(errno));
        quil_dev_close(mem);
        return nullptr;
    }
    quil_dev_close(mem);
    if (length <= la::min_length) {
        std::printf("[error] memory is not enough!!!\n");
        quil_dev_munmap(p, length);
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

void open_area() {
    std::unique_lock<std::shared_mutex> lock(g_area_mtx);
    if (g_area) return;
    int fd = quil_dev_open(logctl_path, O_RDWR);
    if (fd < 0) {
        std::printf("Failed to open %s\n", logctl_path);
        return;
    }
    if (quil_dev_ioctl(fd, logctl_ioctl, g_header) < 0) {
        std::printf("ioctl failed errno:%d, reason:%s\n", errno, strerror(errno));
        quil_dev_close(fd);
        return;
    }
    bool configured = la::read_u64(g_header + la::off_map_addr) != 0 && la::read_u64(g_header + la::off_table_addr) != 0;
    quil_dev_close(fd);
    uint64_t length = 0;
    uint8_t* area = map_area(g_header, length);
    if (!area) return;
    if (!configured) la::configure_from_file(area, length);
    g_area = area;
    g_area_len = length;
}

// Where a line of `mod_id` at `level` goes: its target, or 0 when it is dropped.
int route(int target, int level, int mod_id) {
    std::shared_lock<std::shared_mutex> lock(g_area_mtx);
    if (!g_area) return level > g_level.load() ? 0 : target;
    // The area decides: its highest module id, its user state, the module's level, its target.
    if (mod_id > g_area[la::off_max_id] || mod_id >= static_cast<int>(la::table_entries)) return 0;
    if (g_area[la::off_ustate] == 0) return 0;
    const uint8_t* entry = g_area + la::header_size + static_cast<size_t>(mod_id) * la::entry_size;
    if (level > entry[la::entry_off_level]) return 0;
    return g_area[la::off_utarget];
}

// "[seconds.microseconds]" of the card's clock.
void stamp(char* out, size_t cap) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::snprintf(out, cap, "[%5lu.%06lu]", static_cast<unsigned long>(ts.tv_sec),
                  static_cast<unsigned long>(ts.tv_nsec / 1000));
}

}  // namespace

}  // namespace zv::sys

using namespace zv::sys;

extern "C" {

ZV_VOID ZV_SYS_LogOpen(ZV_VOID) {
    guarded_void([] {
        open_area();
        syslog_open("Zenvra", 2, 0);
    });
}

ZV_S32 ZV_SYS_LogClose(ZV_VOID) {
    return guarded<ZV_S32>(-1, [] {
        syslog_close();
        std::unique_lock<std::shared_mutex> lock(g_area_mtx);
        if (!g_area) return 0;
        int rc = quil_dev_munmap(g_area, g_area_len);
        g_area = nullptr;
        g_area_len = 0;
        return rc;
    });
}

ZV_VOID ZV_SYS_LogOutput_Ex(ZV_S32 target, ZV_S32 level, const ZV_CHAR* tag, ZV_S32 modId, const ZV_CHAR* format,
                            va_list args) {
    if (modId <= 0 || level < 0 || level > 7 || !format) return;
    guarded_void([&] {
        int to = route(target, level, modId);
        if (to != SYS_LOG_TARGET_STDERR && to != SYS_LOG_TARGET_SYSLOG) return;
        char message[message_max];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(message, sizeof(message), format, copy);
        va_end(copy);
        char ts[48];
        stamp(ts, sizeof(ts));
        const char* t = tag ? tag : "";
        unsigned pid = static_cast<unsigned>(::getpid());
        char line[line_max];
        bool with_stamp = g_timestamp.load();
        if (to == SYS_LOG_TARGET_STDERR) {
            if (with_stamp) {
                char date[32] = {};
                time_t now = ::time(nullptr);
                tm local{};
                if (::localtime_r(&now, &local)) std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
                std::snprintf(line, line_max - 1, "%s Zenvra: %s [%s][%c][%u] %s", date, ts, t, letters[level], pid,
                              message);
            } else {
                std::snprintf(line, line_max - 1, "%s", message);
            }
            console_write(line, std::strlen(line));
        } else {
            if (with_stamp)
                std::snprintf(line, line_max - 1, "%s [%s][%c][%u] %s", ts, t, letters[level], pid, message);
            else
                std::snprintf(line, line_max - 1, "%s", message);
            syslog_send(level, line);
        }
    });
}

ZV_VOID ZV_SYS_LogOutput(ZV_S32 target, ZV_S32 level, const ZV_CHAR* format, va_list args) {
    // Lines without a module of their own are the application's.
    ZV_SYS_LogOutput_Ex(target, level, "USER", ZV_ID_USER, format, args);
}

ZV_VOID ZV_SYS_LogPrint(ZV_S32 level, const ZV_CHAR* format, ...) {
    if (level < SYS_LOG_ERROR || level > SYS_LOG_DEBUG || g_level.load() < level) return;
    va_list args;
    va_start(args, format);
    ZV_SYS_LogOutput(g_target.load(), level, format, args);
    va_end(args);
}

ZV_VOID ZV_SYS_LogPrint_Ex(ZV_S32 level, const ZV_CHAR* tag, ZV_S32 modId, const ZV_CHAR* format, ...) {
    if (level < SYS_LOG_EMERGENCY || level > SYS_LOG_DEBUG) return;
    va_list args;
    va_start(args, format);
    ZV_SYS_LogOutput_Ex(g_target.load(), level, tag, modId, format, args);
    va_end(args);
}

ZV_S32 ZV_SYS_EnableTimestamp(ZV_BOOL enable) {
    g_timestamp = enable != ZV_FALSE;
    return 0;
}

ZV_S32 ZV_SYS_SetLogTarget(ZV_LOG_TARGET_E target) {
    if (target < SYS_LOG_TARGET_STDERR || target > SYS_LOG_TARGET_NULL) return -1;
    g_target = target;
    return 0;
}

ZV_S32 ZV_SYS_SetLogLevel(ZV_LOG_LEVEL_E level) {
    if (level < SYS_LOG_EMERGENCY || level > SYS_LOG_DEBUG) return -1;
    g_level = level;
    return 0;
}

}  // extern "C"
