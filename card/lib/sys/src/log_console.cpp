// The console thread of target 1: drains the log ring to standard error.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "common.hpp"
#include "log_ring.hpp"
#include "log_internal.hpp"

namespace zv::sys {

namespace {

constexpr uint32_t chunk = 2048;

std::shared_mutex g_ring_mtx;        // guards g_ring: shared by writers, exclusive to create and destroy
std::unique_ptr<log_ring> g_ring;    // the process's ring, while the console thread exists
std::mutex g_console_mtx;            // serialises start and stop; guards g_console
std::thread g_console;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_exited{false};

// A child after fork has no console thread: its copy of the parent's thread is dropped (never
// joined), so that stopping returns there. The parent's ring and its lock may have been held by
// threads that are not in the child: the child queues into a ring of its own, written out at the
// stop, under a lock of its own.
void forget_console_in_child() {
    new (&g_ring_mtx) std::shared_mutex();
    if (g_console.joinable()) {
        new (&g_console) std::thread();  // the parent's handle is not the child's to join or detach
        if (g_ring) {
            const uint32_t size = g_ring->size();
            (void)g_ring.release();  // left as it was: its locks may be held by a thread not here
            g_ring = log_ring::create(size);
        }
    }
    g_stop = false;
    g_exited = false;
    g_console_mtx.unlock();
}

void stop_at_exit() { log_console_stop(); }

void register_fork_handlers() {
    static const bool registered = [] {
        // The console's start and stop are not under way while a fork copies the process.
        ::pthread_atfork([] { g_console_mtx.lock(); }, [] { g_console_mtx.unlock(); }, forget_console_in_child);
        // A program that returns from main or calls exit without ZV_SYS_Deinit: the console
        // thread writes out what is queued and is joined before the statics above are destroyed
        // (they were made before this registration), so the process ends with its own status.
        std::atexit(stop_at_exit);
        return true;
    }();
    (void)registered;
}

void console_main(log_ring* ring) {
    pthread_setname_np(pthread_self(), "log2console");
    char buf[chunk + 1];
    while (!g_stop) {
        uint32_t n = ring->read(buf, chunk);
        if (n > 0) {
            buf[n] = '\0';
            std::fputs(buf, stderr);
            continue;
        }
        ring->wait([] { return g_stop.load(); });
    }
    // Stopped: whatever is still queued is written out before the thread ends.
    for (uint32_t n; (n = ring->read(buf, chunk)) > 0;) {
        buf[n] = '\0';
        std::fputs(buf, stderr);
    }
    std::fflush(stderr);
    g_exited = true;
}

}  // namespace

void console_write(const char* data, size_t len) {
    std::shared_lock<std::shared_mutex> lock(g_ring_mtx);
    if (g_ring) g_ring->write(data, static_cast<uint32_t>(len));
}

int log_console_start() {
    register_fork_handlers();
    std::lock_guard<std::mutex> guard(g_console_mtx);
    if (g_console.joinable()) return 0;
    auto ring = log_ring::create(log_ring::size_from_env());
    if (!ring) {
        std::printf("[ZV_SYS_LOG] %s(%d): zv_ring_buffer_init failed: %d\n", "ZV_Log2ConsoleThread_Init", __LINE__, -1);
        std::printf("[ZV_SYS_LOG] %s(%d): zv_ring_buffer_init failed: %d\n", "ZV_SYS_Log2ConsoleThread_Start",
                    __LINE__, -1);
        return -1;
    }
    log_ring* raw = ring.get();
    {
        std::unique_lock<std::shared_mutex> lock(g_ring_mtx);
        g_ring = std::move(ring);
    }
    g_stop = false;
    g_exited = false;
    try {
        g_console = std::thread(console_main, raw);
    } catch (const std::system_error& e) {
        std::printf("[ZV_SYS_LOG] %s(%d): failed to create Log2ConsoleThread: %d\n", "ZV_SYS_Log2ConsoleThread_Start",
                    __LINE__, e.code().value());
        std::unique_lock<std::shared_mutex> lock(g_ring_mtx);
        g_ring.reset();
        return -1;
    }
    return 0;
}

void log_console_stop() {
    std::lock_guard<std::mutex> guard(g_console_mtx);
    g_stop = true;
    if (g_console.joinable()) {
        log_ring* ring = nullptr;
        {
            std::shared_lock<std::shared_mutex> lock(g_ring_mtx);
            ring = g_ring.get();
        }
        while (!g_exited) {
            ::usleep(1000);
            if (ring) ring->wake();
        }
        g_console.join();
    }
    std::unique_lock<std::shared_mutex> lock(g_ring_mtx);
    if (g_ring) {  // lines queued where no thread drains them (a forked child)
        char buf[chunk + 1];
        for (uint32_t n; (n = g_ring->read(buf, chunk)) > 0;) {
            buf[n] = '\0';
            std::fputs(buf, stderr);
        }
        std::fflush(stderr);
    }
    g_ring.reset();
}

}  // namespace zv::sys
