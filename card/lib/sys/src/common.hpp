// Helpers shared by the parts of libzv_sys: the library's log lines, the area locks, the guard at
// the C boundary and the device calls through the device-node seam.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "zv_sys_api.h"

// Library lines: tag "MSYS", module ZV_ID_SYS, "[<letter>][<function>][<line>]: <text>".
#define MSYS_LOG(level, letter, text, ...)                                                              \
    ZV_SYS_LogPrint_Ex(level, "MSYS", ZV_ID_SYS, "[" letter "][%32s][%4d]: " text, __func__, __LINE__, \
                       ##__VA_ARGS__)
#define MSYS_ERR(text, ...) MSYS_LOG(SYS_LOG_ERROR, "E", text, ##__VA_ARGS__)
#define MSYS_WARN(text, ...) MSYS_LOG(SYS_LOG_WARN, "W", text, ##__VA_ARGS__)
#define MSYS_INFO(text, ...) MSYS_LOG(SYS_LOG_INFO, "I", text, ##__VA_ARGS__)

#define ZV_SYS_LIB_VERSION_BANNER "[Zenvra version]: libzv_sys.so V1.0.0_20250326020141 " __DATE__ " " __TIME__

namespace zv::sys {

// A process-wide mutex of one driver area ("SYS_MEM_MUTEX", ...). A failing lock or unlock is
// logged with the caller's function and line, and the call goes on.
class area_mutex {
public:
    explicit constexpr area_mutex(const char* name) : m_name(name) {}
    area_mutex(const area_mutex&) = delete;
    area_mutex& operator=(const area_mutex&) = delete;

    void lock(const char* func, int line);
    void unlock(const char* func, int line);
    // Around a fork (see guard_area_mutexes_across_fork): taken and given back without a log line.
    void fork_lock() { pthread_mutex_lock(&m_mtx); }
    void fork_unlock() { pthread_mutex_unlock(&m_mtx); }

private:
    pthread_mutex_t m_mtx = PTHREAD_MUTEX_INITIALIZER;
    const char* m_name;
};

// Once: a fork waits until no other thread holds an area mutex, so that the child gets each one
// free with the state it guards whole. Called once the process's device files are open, after the
// device seam registered its own fork handlers: the area mutexes are taken before the seam's
// locks (handlers registered later run first), as a thread holding one may be inside a call.
void guard_area_mutexes_across_fork();

// Holds an area mutex for a scope.
class area_lock {
public:
    area_lock(area_mutex& m, const char* func, int line) : m_m(m), m_func(func), m_line(line) { m_m.lock(func, line); }
    ~area_lock() { m_m.unlock(m_func, m_line); }
    area_lock(const area_lock&) = delete;
    area_lock& operator=(const area_lock&) = delete;

private:
    area_mutex& m_m;
    const char* m_func;
    int m_line;
};

#define ZV_SYS_CONCAT_(a, b) a##b
#define ZV_SYS_CONCAT(a, b) ZV_SYS_CONCAT_(a, b)
#define ZV_AREA_LOCK(mutex) ::zv::sys::area_lock ZV_SYS_CONCAT(area_lock_, __LINE__)((mutex), __func__, __LINE__)

// The guard at the C boundary: no exception leaves an exported call; one becomes `failure`.
template <typename R, typename F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}
template <typename F>
void guarded_void(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// Area mutexes (one per driver area).
extern area_mutex g_osmem_mutex;    // OSMEM_MUTEX: the heap accounting (os_mem.cpp)
extern area_mutex g_init_mutex;     // SYS_INIT_MUTEX: the reference count, set-up and take-down
extern area_mutex g_mem_mutex;      // SYS_MEM_MUTEX: the ioctls on "/dev/zv_cmm"
extern area_mutex g_link_mutex;     // SYS_LINK_MUTEX: link and FIFO commands
extern area_mutex g_pts_mutex;      // SYS_PTS_MUTEX: PTS debug commands
extern area_mutex g_pool_mutex;     // SYS_POOL_MUTEX: the ioctls on "/dev/zv_pool"
extern area_mutex g_timer64_mutex;  // SYS_TIMER64_MUTEX: PTS offset commands

// ioctl through the seam: the driver's result (0 on success, -1 with errno, or a driver code).
int dev_ioctl(int fd, unsigned long request, void* arg);

// ---- the internal steps of library start (the parts of the library call them in order) ----

// Logging (sys_log.cpp, log_console.cpp).
int log_console_start();  // ring and console thread; 0 or -1
void log_console_stop();  // stops the thread after it wrote out everything queued

// Devices (sys_cmm.cpp, sys_pool.cpp, sys_link.cpp, sys_timer.cpp).
int zv_cmm_dev_init();
void zv_cmm_dev_deinit();
int zv_pool_dev_init();
void zv_pool_dev_deinit();
int zv_sys_dev_init();
void zv_sys_dev_deinit();
int zv_sys_dev_fd();  // -1 while closed
int zv_timer64_init();
int zv_timer64_deinit();
// Whether [phy, phy + size) lies inside one block this process allocated from "/dev/zv_cmm" (no
// log line: a miss is an answer).
bool cmm_range_held(uint64_t phy, uint64_t size);

}  // namespace zv::sys
