// What the modules see of the card's hardware: register windows over card physical memory
// (with the models' hooks), the board's platform devices, and threaded interrupts.
#include <chrono>
#include <pthread.h>

#include <cstring>

#include "state.hpp"

namespace quil::kern {

// ---- interrupts ----

// One requested interrupt. Its handler runs on the line's own thread ("irq/<n>-<name>"), woken
// through `cv` by each raise. A hard line (requested with ZV_OSAL_IRQF_NO_THREAD and no thread
// function) runs its handler on the raising thread instead, as a real processor's interrupt
// entry does: the model thread that raises it stands for the interrupted CPU, and the waiter the
// handler wakes is one hand-off away from the hardware instead of two. Raises that find the
// handler running or the line disabled are counted in `pending` and handled by the running
// handler's caller or, once enabled, by the line's thread; one handler runs at a time.
struct irq_line {
    unsigned irq = 0;
    std::string name;
    ZV_OSAL_IRQ_HANDLER_T handler = nullptr;
    ZV_OSAL_IRQ_HANDLER_T thread_fn = nullptr;
    void* dev_id = nullptr;
    bool hard = false;
    std::mutex mtx;  // guards pending, enabled, running, stopping
    std::condition_variable cv;
    unsigned pending = 0;
    bool enabled = true;
    bool running = false;  // a handler runs (on the line's thread or a raiser)
    bool stopping = false;
    std::thread thread;

    // Reads the guarded fields, so the caller must hold `mtx`.
    bool runnable() const { return pending > 0 && enabled && !running && !stopping; }

    // Runs the handler until no raise is pending; holds `lock` on entry and on return.
    void handle(std::unique_lock<std::mutex>& lock) {
        // Set before the lock is first dropped: another raiser then finds the line not runnable
        // and only counts its raise, which keeps the handler from running twice at once.
        running = true;
        while (pending > 0 && enabled && !stopping) {
            pending = 0;  // raises while the handler runs make one more run
            // The handler runs unlocked, so it may raise, enable or disable its own line, each of
            // which takes `mtx`. If it disables the line, the loop ends after this run and later
            // raises stay in `pending`.
            lock.unlock();
            // A line without a primary handler acts as if one had asked for the thread function,
            // so `thread_fn` runs on each pass.
            int rc = handler ? handler(static_cast<int>(irq), dev_id) : ZV_OSAL_IRQ_WAKE_THREAD;
            if (rc == ZV_OSAL_IRQ_WAKE_THREAD && thread_fn) thread_fn(static_cast<int>(irq), dev_id);
            lock.lock();
        }
        running = false;
        cv.notify_all();  // the line's thread, or a stop that waits for the handler
    }

    void run() {
        std::string n = ("irq/" + std::to_string(irq) + "-" + name).substr(0, 15);
        pthread_setname_np(pthread_self(), n.c_str());
        std::unique_lock<std::mutex> lock(mtx);
        for (;;) {
            cv.wait(lock, [this] { return stopping || runnable(); });
            // Stopping wins over pending raises: those not yet handled are dropped.
            if (stopping) return;
            handle(lock);
        }
    }

    // Raises merge: three that arrive during one handler run leave `pending` at 3, and handle()
    // answers them with a single further run. A raise on a disabled line is only counted. Even for
    // a hard line, the run it is owed then happens on the line's own thread once the line is
    // enabled.
    void raise() {
        std::unique_lock<std::mutex> lock(mtx);
        ++pending;
        if (hard && runnable()) {
            handle(lock);
            return;
        }
        // Unlocked first, so the woken thread does not at once block on `mtx`.
        lock.unlock();
        cv.notify_all();
    }

    // Ends the line's thread after the handler under way, wherever it runs.
    void stop() {
        {
            std::unique_lock<std::mutex> lock(mtx);
            stopping = true;
            cv.notify_all();
            // Joining the thread is not enough, since a hard line's handler may be running on a
            // raising thread. A handler must not stop its own line: it would wait here for its own
            // end.
            cv.wait(lock, [this] { return !running; });
        }
        if (thread.joinable()) thread.join();
    }
};

// Empties the table under `irq_mtx` but stops the lines without it. A handler under way may enable
// or disable a line, which takes `irq_mtx`, and stop() waits for that handler, so holding the lock
// would deadlock. From the swap on, raises of these lines get -ENOENT.
void stop_all_irqs(kernel::impl& k) {
    std::map<unsigned, std::shared_ptr<irq_line>> lines;
    {
        std::lock_guard<std::mutex> lock(k.irq_mtx);
        lines.swap(k.irqs);
    }
    for (auto& kv : lines) kv.second->stop();
}

int raise_irq_line(kernel::impl& k, unsigned irq) {
    std::shared_ptr<irq_line> line;
    {
        std::lock_guard<std::mutex> lock(k.irq_mtx);
        auto it = k.irqs.find(irq);
        if (it == k.irqs.end()) return -ENOENT;
        // The shared pointer keeps the line alive if it is freed while this raise is under way. A
        // raise that reaches a stopped line runs no handler.
        line = it->second;
    }
    // Called without `irq_mtx`, because a hard line's handler runs right here and may itself call
    // functions that take it.
    line->raise();
    return 0;
}

// ---- register windows ----

void kernel::add_platform_device(const platform_device& dev) {
    auto bd = std::make_unique<board_device>();
    bd->desc = dev;
    // The way back from the driver's view to the board's record, which board_of() follows.
    bd->pdev.dev = bd.get();
    std::lock_guard<std::mutex> lock(m_impl->mtx);
    m_impl->board.push_back(std::move(bd));
    board_device* b = m_impl->board.back().get();
    // These pointers lead into the strings of `desc`. They stay valid when the vector grows, since
    // it moves only the owning pointers and not the board_device itself.
    b->pdev.name = b->desc.name.c_str();
    b->pdev.compatible = b->desc.compatible.c_str();
}

// Windows never overlap, and find_window relies on that by looking at a single candidate. With a
// window at 0x1000 of size 0x100, a new one at 0x1080 fails against its predecessor (0x1100 >
// 0x1080), and one at 0xf80 of size 0x100 fails against its successor (0x1000 < 0x1080). One at
// 0x1100 only touches it and is accepted.
int kernel::watch(uint64_t phys, uint64_t size, register_hooks hooks) {
    if (!m_impl->opts.card_mem->contains(phys, size)) return -EINVAL;
    std::unique_lock<std::shared_mutex> lock(m_impl->win_mtx);
    auto next = m_impl->windows.lower_bound(phys);
    if (next != m_impl->windows.end() && next->first < phys + size) return -EEXIST;
    if (next != m_impl->windows.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.size > phys) return -EEXIST;
    }
    m_impl->windows[phys] = window{phys, size, std::move(hooks)};
    return 0;
}

uint64_t kernel::calls() const { return m_impl->calls.load(); }

// `seen` is a count taken earlier from calls(). Because the count is compared before sleeping, a
// call made between taking it and waiting here ends the wait at once. Returns false if the count
// still equals `seen` at the timeout.
bool kernel::wait_call(uint64_t seen, int timeout_ms) {
    impl& k = *m_impl;
    std::unique_lock<std::mutex> lock(k.call_mtx);
    k.call_waiters.fetch_add(1);
    const bool came =
        k.call_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return k.calls.load() != seen; });
    k.call_waiters.fetch_sub(1);
    return came;
}

// Unlike the windows of watch(), these ranges may overlap: a mapping that touches several of them
// gets the hook of each.
void kernel::watch_user_maps(uint64_t phys, uint64_t size, std::function<void(int delta)> on_map) {
    std::unique_lock<std::shared_mutex> lock(m_impl->win_mtx);
    m_impl->user_map_watches.push_back({phys, size, std::move(on_map)});
}

// Returns copies, so the caller runs the hooks without `win_mtx`. Ranges are half-open: a watch at
// 0x4000 of size 0x1000 is met by a mapping of 0x4fff but not by one that starts at 0x5000.
std::vector<std::function<void(int)>> kernel::impl::user_map_hooks(uint64_t phys, uint64_t len) const {
    std::vector<std::function<void(int)>> hooks;
    std::shared_lock<std::shared_mutex> lock(win_mtx);
    for (const auto& w : user_map_watches)
        if (w.phys < phys + len && phys < w.phys + w.size) hooks.push_back(w.on_map);
    return hooks;
}

namespace {

// Register accesses under way; a kernel going waits for the hooks they run.
std::atomic<kernel::impl*> g_hook_kernel{nullptr};  // the kernel whose hooks may start
std::atomic<unsigned> g_hook_calls{0};
// True only while close_hooks waits, so that ordinary accesses end without touching the mutex.
std::atomic<bool> g_hook_draining{false};
std::mutex g_hook_mtx;  // pairs with g_hook_cv
std::condition_variable g_hook_cv;

// One register access's hold on the kernel: `k` is null when there is none or it is going.
struct hook_hold {
    kernel::impl* k;
    hook_hold() {
        g_hook_calls.fetch_add(1);  // before the load: close_hooks then waits for this access
        // With both sides sequentially consistent, either close_hooks sees this access in the
        // count or this load sees null. No access can use a kernel that close_hooks has already
        // reported idle.
        k = g_hook_kernel.load();
    }
    ~hook_hold() {
        if (g_hook_calls.fetch_sub(1) == 1 && g_hook_draining.load()) {
            // Only the access that brings the count to zero notifies. Taking the mutex keeps the
            // notification from falling between the waiter's check of the count and its sleep,
            // where it would be lost.
            std::lock_guard<std::mutex> lock(g_hook_mtx);
            g_hook_cv.notify_all();
        }
    }
    // A copy would lower the count a second time for one access.
    hook_hold(const hook_hold&) = delete;
    hook_hold& operator=(const hook_hold&) = delete;
};

// The window holding a kernel address, and the offset in it; false when none.
bool find_window(kernel::impl& k, const volatile void* addr, register_hooks& hooks, uint64_t& offset) {
    auto a = reinterpret_cast<uintptr_t>(addr);
    auto b = reinterpret_cast<uintptr_t>(k.base);
    // The order matters: the difference is unsigned and means an offset only once `a` is known not
    // to lie below `b`.
    if (a < b || a - b >= k.opts.card_mem->size()) return false;
    uint64_t phys = a - b;
    std::shared_lock<std::shared_mutex> lock(k.win_mtx);
    // upper_bound finds the first window that starts after the address, so the one before it is
    // the only candidate. With windows at 0x1000 and 0x3000, address 0x1010 finds 0x3000, steps
    // back to 0x1000 and gives offset 0x10 if that window is long enough.
    auto it = k.windows.upper_bound(phys);
    if (it == k.windows.begin()) return false;
    --it;
    if (phys >= it->first + it->second.size) return false;
    // Copied out so that the hooks run after `win_mtx` is released; a hook that adds a window
    // would otherwise block on its own thread's lock.
    hooks = it->second.hooks;
    offset = phys - it->first;
    return true;
}

// The hook runs before the load, so a model can put the current value into card memory and the
// load then picks it up. An address outside the windows, or an access with no kernel open, is a
// plain memory read.
template <typename T>
T reg_read(const volatile void* addr) {
    // Declared first and so destroyed last: the copied hooks are gone before the access stops
    // counting.
    hook_hold hold;
    kernel::impl* k = hold.k;
    register_hooks hooks;
    uint64_t offset = 0;
    if (k && find_window(*k, addr, hooks, offset) && hooks.before_read) hooks.before_read(offset, sizeof(T));
    return *static_cast<const volatile T*>(addr);
}

// The reverse order of reg_read: the value is in memory before the hook runs, so a model that
// reads the register back finds the new value, or may replace it.
template <typename T>
void reg_write(T value, volatile void* addr) {
    *static_cast<volatile T*>(addr) = value;
    hook_hold hold;
    kernel::impl* k = hold.k;
    register_hooks hooks;
    uint64_t offset = 0;
    if (k && find_window(*k, addr, hooks, offset) && hooks.after_write) hooks.after_write(offset, value, sizeof(T));
}

// Nothing is mapped here: card memory already lies at `base`, so the result is a plain offset into
// it. That is also why find_window and virt_to_phys can turn such a pointer back by subtracting
// `base`, and why the ioremap variants give the same address.
void* map_phys(u64 phys, unsigned long size) {
    kernel::impl* k = the_kernel();
    if (!k || size == 0 || !k->opts.card_mem->contains(phys, size)) return nullptr;
    return k->base + phys;
}

board_device* board_of(ZV_OSAL_PLATFORM_DEVICE_T* pdev) {
    return pdev ? static_cast<board_device*>(pdev->dev) : nullptr;
}

// A driver with a match table is judged by the table alone, its name then being ignored. The table
// must end with an entry whose `compatible` is empty, as nothing else stops the walk.
bool matches(const ZV_OSAL_PLATFORM_DRIVER_T* drv, const board_device& bd) {
    if (drv->of_match_table) {
        for (const ZV_OSAL_OF_DEVICE_ID_T* id = drv->of_match_table; id->compatible[0]; ++id)
            if (bd.desc.compatible == id->compatible) return true;
        return false;
    }
    return drv->name && bd.desc.name == drv->name;
}

}  // namespace

// Until this is called, register accesses are plain memory accesses that run no hooks.
void open_hooks(kernel::impl& k) { g_hook_kernel.store(&k); }

// Keeps new accesses from starting hooks, then waits for those under way. False means that some
// were still running at the timeout, so the kernel may still be in use. A hook that called this
// would hold the count above zero itself and wait out the timeout.
bool close_hooks(int timeout_ms) {
    // Set before the count is checked: an access that ended after the check but saw the flag unset
    // would not notify.
    g_hook_draining.store(true);
    g_hook_kernel.store(nullptr);
    std::unique_lock<std::mutex> lock(g_hook_mtx);
    bool idle = g_hook_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_hook_calls.load() == 0; });
    g_hook_draining.store(false);
    return idle;
}

}  // namespace quil::kern

using namespace quil::kern;

extern "C" {

u8 zv_reg_read8(const volatile void* addr) { return reg_read<u8>(addr); }
u16 zv_reg_read16(const volatile void* addr) { return reg_read<u16>(addr); }
u32 zv_reg_read32(const volatile void* addr) { return reg_read<u32>(addr); }
u64 zv_reg_read64(const volatile void* addr) { return reg_read<u64>(addr); }
void zv_reg_write8(u8 value, volatile void* addr) { reg_write<u8>(value, addr); }
void zv_reg_write16(u16 value, volatile void* addr) { reg_write<u16>(value, addr); }
void zv_reg_write32(u32 value, volatile void* addr) { reg_write<u32>(value, addr); }
void zv_reg_write64(u64 value, volatile void* addr) { reg_write<u64>(value, addr); }

void* ZV_OSAL_DEV_ioremap(u64 phys, unsigned long size) { return map_phys(phys, size); }
void* ZV_OSAL_DEV_ioremap_nocache(u64 phys, unsigned long size) { return map_phys(phys, size); }
void* ZV_OSAL_DEV_ioremap_cache(u64 phys, unsigned long size) { return map_phys(phys, size); }
void* ZV_OSAL_DEV_ioremap_wc(u64 phys, unsigned long size) { return map_phys(phys, size); }
void ZV_OSAL_DEV_iounmap(volatile void*) {}  // the card memory stays mapped in the kernel process

void ZV_OSAL_DEV_discard(u64 phys, unsigned long size) {
    kernel::impl* k = the_kernel();
    if (!k || size == 0 || !k->opts.card_mem->contains(phys, size)) return;
    // only whole pages: a neighbour may share the first or last page
    constexpr u64 page = 4096;
    // The start is rounded up and the end down. For 0x1800 of size 0x2000, the range 0x1800 to
    // 0x3800 shrinks to 0x2000 to 0x3000 and one page is released; a range that holds no whole
    // page releases nothing.
    const u64 start = (phys + page - 1) / page * page, end = (phys + size) / page * page;
    if (end > start) k->opts.card_mem->release(start, end - start);
}

// 0 is the answer for null and for an address outside card memory, and also for the first byte of
// card memory.
u64 ZV_OSAL_DEV_virt_to_phys(const volatile void* kvirt) {
    kernel::impl* k = the_kernel();
    if (!k || !kvirt) return 0;
    auto a = reinterpret_cast<uintptr_t>(kvirt);
    auto b = reinterpret_cast<uintptr_t>(k->base);
    if (a < b || a - b >= k->opts.card_mem->size()) return 0;
    return a - b;
}

// ---- platform drivers ----

int ZV_OSAL_DEV_platform_driver_register(ZV_OSAL_PLATFORM_DRIVER_T* drv) {
    kernel::impl* k = the_kernel();
    if (!drv || !drv->probe) return -EINVAL;
    if (!k) return -ENODEV;
    std::vector<board_device*> todo;
    {
        // Devices are only collected under the lock and probed after it is dropped, as a probe may
        // register a character device, which takes the same mutex.
        std::lock_guard<std::mutex> lock(k->mtx);
        for (auto& bd : k->board)
            if (!bd->driver && matches(drv, *bd)) todo.push_back(bd.get());
    }
    for (board_device* bd : todo) {
        int rc = drv->probe(&bd->pdev);
        if (rc == 0) {
            std::lock_guard<std::mutex> lock(k->mtx);
            bd->driver = drv;
        } else {
            // A failed probe leaves the device unbound, open to a later driver, and does not fail
            // the registration, which returns 0 even if no device matched.
            klog(4, fmt::format("{}: probe of {} failed ({})", drv->name ? drv->name : "?", bd->desc.name, rc));
        }
    }
    return 0;
}

void ZV_OSAL_DEV_platform_driver_unregister(ZV_OSAL_PLATFORM_DRIVER_T* drv) {
    kernel::impl* k = the_kernel();
    if (!drv || !k) return;
    std::vector<board_device*> bound;
    {
        std::lock_guard<std::mutex> lock(k->mtx);
        for (auto& bd : k->board)
            if (bd->driver == drv) bound.push_back(bd.get());
    }
    for (board_device* bd : bound) {
        // Runs without the mutex, as the probe does. The device counts as bound until `remove`
        // returns, so a driver registering meanwhile does not probe it.
        if (drv->remove) drv->remove(&bd->pdev);
        std::lock_guard<std::mutex> lock(k->mtx);
        bd->driver = nullptr;
    }
}

void ZV_OSAL_DEV_platform_set_drvdata(ZV_OSAL_PLATFORM_DEVICE_T* pdev, void* data) {
    if (pdev) pdev->drvdata = data;
}
void* ZV_OSAL_DEV_platform_get_drvdata(ZV_OSAL_PLATFORM_DEVICE_T* pdev) { return pdev ? pdev->drvdata : nullptr; }

int ZV_OSAL_DEV_platform_get_resource(ZV_OSAL_PLATFORM_DEVICE_T* pdev, unsigned int type, unsigned int index,
                                      ZV_OSAL_RESOURCE_T* res) {
    board_device* bd = board_of(pdev);
    if (!bd || !res) return -EINVAL;
    if (type == ZV_OSAL_IORESOURCE_MEM && index < bd->desc.memories.size()) {
        // `index` counts within one resource type. The end is inclusive: 0x100 bytes at 0x1000 end
        // at 0x10ff. The name points into the board's record and is not the caller's to free.
        const auto& m = bd->desc.memories[index];
        *res = ZV_OSAL_RESOURCE_T{m.start, m.start + m.size - 1, m.name.c_str(), ZV_OSAL_IORESOURCE_MEM};
        return 0;
    }
    if (type == ZV_OSAL_IORESOURCE_IRQ && index < bd->desc.irqs.size()) {
        unsigned irq = bd->desc.irqs[index];
        *res = ZV_OSAL_RESOURCE_T{irq, irq, bd->desc.name.c_str(), ZV_OSAL_IORESOURCE_IRQ};
        return 0;
    }
    return -ENODEV;
}

int ZV_OSAL_DEV_platform_get_resource_byname(ZV_OSAL_PLATFORM_DEVICE_T* pdev, unsigned int type, const char* name,
                                             ZV_OSAL_RESOURCE_T* res) {
    board_device* bd = board_of(pdev);
    // Only memory ranges carry names of their own, so an interrupt asked for by name gets -EINVAL,
    // while an unknown memory name gets -ENODEV.
    if (!bd || !res || !name || type != ZV_OSAL_IORESOURCE_MEM) return -EINVAL;
    for (const auto& m : bd->desc.memories)
        if (m.name == name) {
            *res = ZV_OSAL_RESOURCE_T{m.start, m.start + m.size - 1, m.name.c_str(), ZV_OSAL_IORESOURCE_MEM};
            return 0;
        }
    return -ENODEV;
}

long ZV_OSAL_DEV_resource_size(const ZV_OSAL_RESOURCE_T* res) {
    if (!res || res->end < res->start) return -EINVAL;
    // Adds one because the end is inclusive: 0x1000 to 0x10ff gives 0x100, and an interrupt
    // resource, whose start equals its end, gives 1.
    return static_cast<long>(res->end - res->start + 1);
}

int ZV_OSAL_DEV_pm_opp_of_add_table(ZV_OSAL_PLATFORM_DEVICE_T* pdev) {
    board_device* bd = board_of(pdev);
    if (!bd) return -EINVAL;
    if (bd->desc.opps.empty()) return -ENODEV;
    for (const auto& p : bd->desc.opps) {
        int rc = ZV_OSAL_DEV_pm_opp_add(pdev, p.first, p.second);
        // Entries already present are accepted, so adding the table again succeeds. Any other
        // error ends the loop, and the entries added before it stay.
        if (rc && rc != -EEXIST) return rc;
    }
    return 0;
}

int ZV_OSAL_DEV_platform_get_irq(ZV_OSAL_PLATFORM_DEVICE_T* pdev, unsigned int index) {
    board_device* bd = board_of(pdev);
    if (!bd || index >= bd->desc.irqs.size()) return -ENXIO;
    return static_cast<int>(bd->desc.irqs[index]);
}

// ---- interrupts ----

int ZV_OSAL_DEV_request_threaded_irq_ex(unsigned int irq, ZV_OSAL_IRQ_HANDLER_T handler,
                                        ZV_OSAL_IRQ_HANDLER_T thread_fn, unsigned long flags, const char* name,
                                        void* dev_id) {
    kernel::impl* k = the_kernel();
    if (!k) return -ENODEV;
    if (!handler && !thread_fn) return -EINVAL;
    auto line = std::make_shared<irq_line>();
    line->irq = irq;
    line->name = name ? name : "irq";
    line->handler = handler;
    line->thread_fn = thread_fn;
    line->dev_id = dev_id;
    // The flag counts only for a line with a handler and no thread function; otherwise it is
    // ignored and the line's thread does the work.
    line->hard = (flags & ZV_OSAL_IRQF_NO_THREAD) && handler && !thread_fn;
    {
        std::lock_guard<std::mutex> lock(k->irq_mtx);
        // A number has one line at a time; interrupts are not shared, and the second request gets
        // -EBUSY.
        if (k->irqs.count(irq)) return -EBUSY;
        k->irqs[irq] = line;
    }
    // The line is already in the table, so a raise may come before the thread runs. It is kept in
    // `pending`, which run() checks before it first sleeps. The bare pointer holds because
    // free_irq and stop_all_irqs join the thread before they let go of the line.
    line->thread = std::thread([l = line.get()] { l->run(); });
    return 0;
}

int ZV_OSAL_DEV_request_threaded_irq(unsigned int irq, ZV_OSAL_IRQ_HANDLER_T handler,
                                     ZV_OSAL_IRQ_HANDLER_T thread_fn, const char* name, void* dev_id) {
    return ZV_OSAL_DEV_request_threaded_irq_ex(irq, handler, thread_fn, 0, name, dev_id);
}

// `dev_id` must be the one given at the request, or nothing happens. The line leaves the table
// first, so new raises no longer find it, and on return its handler has ended. It must not be
// called from that handler, since stop() waits for it.
void ZV_OSAL_DEV_free_irq(unsigned int irq, void* dev_id) {
    kernel::impl* k = the_kernel();
    if (!k) return;
    std::shared_ptr<irq_line> line;
    {
        std::lock_guard<std::mutex> lock(k->irq_mtx);
        auto it = k->irqs.find(irq);
        if (it == k->irqs.end() || it->second->dev_id != dev_id) return;
        line = it->second;
        k->irqs.erase(it);
    }
    line->stop();
}

// A flag and not a depth: one enable undoes any number of disables. Disabling does not wait for a
// handler under way, and enabling wakes the line's thread to handle the raises counted meanwhile.
static void set_irq_enabled(unsigned int irq, bool on) {
    kernel::impl* k = the_kernel();
    if (!k) return;
    std::shared_ptr<irq_line> line;
    {
        std::lock_guard<std::mutex> lock(k->irq_mtx);
        auto it = k->irqs.find(irq);
        if (it == k->irqs.end()) return;
        line = it->second;
    }
    {
        std::lock_guard<std::mutex> lock(line->mtx);
        line->enabled = on;
    }
    line->cv.notify_all();
}

void ZV_OSAL_DEV_enable_irq(unsigned int irq) { set_irq_enabled(irq, true); }
void ZV_OSAL_DEV_disable_irq(unsigned int irq) { set_irq_enabled(irq, false); }

}  // extern "C"
