#pragma once

// State of the one kernel of the process, shared by the OS-layer services of platform/kernel.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "quil_dev_server.hpp"
#include <fmt/format.h>

#include <climits>

#include "quil_kernel.hpp"
#include "zv_osal.h"

namespace quil::kern {

constexpr const char* tag = "kernel";

// ---- the call context of the running thread ----

struct osal_file;

// Who "current" is: the caller of a device call under way, the process whose file is being
// released, or a kernel thread.
struct call_context {
    emu::dev::caller* caller = nullptr;  // set during device calls that can reach user memory
    pid_t tgid = 0;                      // the process of the call as its card sees it (0: the kernel itself)
    osal_file* file = nullptr;           // the file of the call
    pid_t host = 0;                      // the same process as this one sees it (/proc, capabilities)
};
call_context& context();

// Sets the context for a scope.
class context_scope {
public:
    context_scope(emu::dev::caller* who, pid_t tgid, osal_file* f, pid_t host = 0) : m_saved(context()) {
        context() = call_context{who, tgid, f, host > 0 ? host : tgid};
    }
    // A device call of `who`.
    context_scope(emu::dev::caller& who, osal_file* f) : context_scope(&who, who.own_pid(), f, who.pid()) {}
    ~context_scope() { context() = m_saved; }
    context_scope(const context_scope&) = delete;
    context_scope& operator=(const context_scope&) = delete;

private:
    call_context m_saved;
};

// ---- kernel threads ----

struct wait_queue;

struct task {
    std::string name;
    std::thread thread;
    pid_t tid = 0;
    int (*fn)(void*) = nullptr;
    void* data = nullptr;
    int result = 0;
    std::atomic<bool> should_stop{false};
    std::atomic<wait_queue*> sleeping_on{nullptr};
    std::mutex mtx;  // guards woken and state
    std::condition_variable cv;
    bool woken = false;
    int state = ZV_OSAL_TASK_RUNNING;
};
// The kernel thread running this code, or null.
task*& current_task();

// ---- wait queues ----

// The pollers of a file: woken when a queue registered by the file's poll entry is woken.
struct waker {
    std::mutex mtx;  // guards f
    emu::dev::file* f = nullptr;
};

struct wait_queue {
    std::mutex mtx;  // guards seq and pollers
    std::condition_variable cv;
    uint64_t seq = 0;
    std::vector<std::weak_ptr<waker>> pollers;
    void wake_all();
};

// ---- devices ----

struct device_entry {
    std::string node;         // "/dev/<name>"
    ZV_OSAL_DEV_T* dev = nullptr;
    bool registered = false;  // guarded by kernel::impl::mtx
    bool destroy_pending = false;
    int files = 0;            // open files (guarded by kernel::impl::mtx)
};

struct proc_entry {
    std::string node;  // "/proc/zv_proc/<name>"
    std::string name;  // as created
    ZV_OSAL_PROC_ENTRY_T* entry = nullptr;
    bool removed = false;      // guarded by kernel::impl::mtx
    std::mutex read_mtx;       // serialises the entry's handlers (entry->seqfile)
};

// ---- platform bus ----

struct board_device {
    platform_device desc;
    ZV_OSAL_PLATFORM_DEVICE_T pdev{};
    ZV_OSAL_PLATFORM_DRIVER_T* driver = nullptr;  // the driver that probed it
};

// ---- register windows ----

struct window {
    uint64_t phys;
    uint64_t size;
    register_hooks hooks;
};

// ---- modules ----

struct module_record {
    std::string name;
    zv_module_init_fn init = nullptr;
    zv_module_exit_fn exit_fn = nullptr;
    std::vector<std::string> deps;
    std::vector<const zv_module_param*> params;
    // The parameters' values as linked (restored before every load) and array counts.
    std::vector<std::vector<uint8_t>> defaults;
    std::vector<unsigned int> default_counts;
};
// The modules linked into the process (registered by their constructors).
std::map<std::string, module_record>& module_registry();
std::mutex& module_registry_mutex();

struct irq_line;
struct work_pool;
struct timer_service;
struct work_pool_deleter {
    void operator()(work_pool* p) const;  // stops and frees
};
struct timer_service_deleter {
    void operator()(timer_service* p) const;
};
using work_pool_ptr = std::unique_ptr<work_pool, work_pool_deleter>;
using timer_service_ptr = std::unique_ptr<timer_service, timer_service_deleter>;

struct kernel::impl {
    options opts;
    emu::dev::server* srv = nullptr;
    uint8_t* base = nullptr;  // card memory mapped into this process

    mutable std::mutex mtx;  // guards devices, procs, board, loaded, served, param_storage
    std::map<std::string, std::shared_ptr<device_entry>> devices;  // by node
    std::map<std::string, std::shared_ptr<proc_entry>> procs;      // by node
    std::vector<std::unique_ptr<board_device>> board;
    std::vector<std::string> loaded;
    std::vector<std::string> served;  // node paths added to the server (they stay added)
    std::deque<std::string> param_storage;  // texts of charp parameters

    mutable std::shared_mutex win_mtx;  // guards windows
    std::map<uint64_t, window> windows;  // by phys start
    struct user_map_watch {
        uint64_t phys;
        uint64_t size;
        std::function<void(int)> on_map;
    };
    std::vector<user_map_watch> user_map_watches;  // guarded by win_mtx

    std::mutex irq_mtx;  // guards irqs
    std::map<unsigned, std::shared_ptr<irq_line>> irqs;

    // Calls of card processes on the drivers (ioctls): counted, and waited for by the board's
    // timer model while the card is idle.
    std::atomic<uint64_t> calls{0};
    std::atomic<int> call_waiters{0};
    std::mutex call_mtx;  // with call_cv: a call came
    std::condition_variable call_cv;
    void note_call() {
        calls.fetch_add(1);  // sequentially consistent with call_waiters: no wake-up is lost
        if (call_waiters.load() > 0) {
            std::lock_guard<std::mutex> lock(call_mtx);
            call_cv.notify_all();
        }
    }

    work_pool_ptr system_wq;
    timer_service_ptr timers;

    mutable std::mutex log_mtx;  // guards log, log_first and log_fd
    std::vector<std::string> log;  // a ring once full: the oldest line at log_first
    size_t log_first = 0;
    int log_fd = -1;

    // Serves `node` through the server, opening files with `open`; 0 or -errno. With
    // `release_unawaited`, a card process's close does not wait for its files' release.
    int serve(const std::string& node,
              std::function<int(emu::dev::caller&, int, std::unique_ptr<emu::dev::file>&)> open,
              bool release_unawaited = false);
    int apply_params(module_record& mod, const std::vector<std::pair<std::string, std::string>>& given);
    int load_one(module_record& mod, std::vector<std::string>& failed);
    // The user-mapping hooks of the windows that [phys, phys + len) overlaps.
    std::vector<std::function<void(int)>> user_map_hooks(uint64_t phys, uint64_t len) const;
};

// The kernel of the process, or null.
kernel::impl* the_kernel();

// Log line through the kernel log (level 0..7).
void klog(int level, const std::string& text);

// Services started and stopped by the kernel.
work_pool_ptr make_work_pool(const std::string& name, int threads);
void stop_work_pool(work_pool& pool);
timer_service_ptr make_timer_service();
void stop_timer_service(timer_service& svc);
void stop_all_irqs(kernel::impl& k);
// The board's clocks, resets, operating points and limiters of a kernel that goes: a later kernel
// (which may be given the same address) starts from none.
void forget_board(const kernel::impl* k);
int raise_irq_line(kernel::impl& k, unsigned irq);
// Register hooks run for `k` from open_hooks on; close_hooks stops new ones from starting and
// waits up to `timeout_ms` for those running (a model's pass on a command-DMA thread) to
// return: false when some still run then.
void open_hooks(kernel::impl& k);
bool close_hooks(int timeout_ms);

// Serves "/dev/mem" (card physical memory); 0 or -errno.
int serve_mem_node(kernel::impl& k);

// ioctl results that are not errno values keep their 32 bits across the seam.
long seam_result(long rc);

}  // namespace quil::kern
