/*
 * Owns the driver descriptor and the table of cards, and counts initialisations of the process and
 * activations of each card. The first init() opens the node, fills the table through probe() and
 * starts the listen thread; the deinit() that brings the count to 0, or the exit hook, undoes this
 * in stop_locked(). In between, active() opens a card on its first activation and binds the
 * calling thread to it, and deactive() reverses that. Slow work in active() runs unlocked behind a
 * busy mark, which others wait out in wait_idle_locked().
 */
#include "device_manager.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "context.hpp"
#include "device.hpp"
#include "quil_dev.h"
#include "quil_rt_type_internal.h"
#include "res_guard.hpp"
#include "rt_util.hpp"

namespace quil::rt {

namespace {
constexpr const char* TAG = "device manager";
// Set by the constructor and cleared by the destructor, so the static functions can tell that
// there is no manager and do nothing.
std::atomic<device_manager*> g_alive{nullptr};
std::atomic<pid_t> g_init_pid{0};  // the process that ran the last first init (not a forked child)

int driver_request(int fd, unsigned long request, void* record) { return quil_dev_ioctl(fd, request, record); }
}  // namespace

device_manager::device_manager() { g_alive = this; }

device_manager::~device_manager() {
    g_alive = nullptr;
    // normally finalised already (quilFinalize or the exit hook); otherwise end "rt-listen" rather
    // than leave it joinable
    if (m_fd < 0)
        return;
    // Runs without logging, unlike the stop in stop_locked().
    stop_listen(false);
    if (m_fd >= 0)
        quil_dev_close(m_fd);
    m_fd = -1;
}

void device_manager::forget_thread(uint32_t tid) {
    if (device_manager* manager = g_alive.load())
        manager->unbind_thread(tid);
}

// Each successful call needs its own deinit(). Only the first does the work, and a failed one
// leaves the count at 0 and m_fd at -1, so a later call starts afresh.
quilError device_manager::init() {
    std::lock_guard<std::mutex> lock(m_init_mtx);
    if (m_init_count > 0) {
        ++m_init_count;
        return 0;
    }
    m_fd = quil_dev_open(QUIL_HOST_DEVICE_PATH, O_RDWR);
    // Descriptor 0 counts as a failure too, which is why it is closed below before m_fd is reset.
    if (m_fd <= 0) {
        // errno is copied first because the logging that follows may change it.
        const int err = errno;
        RT_LOG_E(TAG, "open {} fail, errno: {} {}", QUIL_HOST_DEVICE_PATH, err, std::strerror(err));
        // where the node was looked for and how to start a platform, once a process
        static std::atomic<bool> hinted{false};
        char hint[512];
        // The flag is exchanged only when a hint was produced, so an attempt without one does not
        // use up the single message.
        if (quil_dev_open_hint(QUIL_HOST_DEVICE_PATH, hint, sizeof hint) > 0 && !hinted.exchange(true))
            RT_LOG_E(TAG, "{}", hint);
        if (m_fd == 0)
            quil_dev_close(m_fd);
        m_fd = -1;
        return QUIL_ERR_DEVICE_OPEN;
    }
    // The table is filled before the listen thread exists, so a failure here has only the
    // descriptor to give back.
    const quilError rc = probe();
    if (rc != 0) {
        quil_dev_close(m_fd);
        m_fd = -1;
        return rc;
    }
    m_stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_listen.start("rt-listen", 0, 0, &device_manager::listen, this);
    // A process that exits without quilFinalize: its card links and threads end before the
    // statics they use go (the hook runs before the destructors of everything built until now).
    g_init_pid = ::getpid();
    static std::once_flag exit_hook;
    // Registered once however often the manager is initialised again; the handler itself returns
    // when the count is already 0.
    std::call_once(exit_hook, [] { std::atexit(&device_manager::finalize_at_exit); });
    RT_LOG_I(TAG, "device manager is initialized");
    ++m_init_count;
    return 0;
}

// Builds closed device objects only; ports and the handshake wait until active().
quilError device_manager::probe() {
    quil_device_list list{};
    if (driver_request(m_fd, IOC_QUIL_DEVICE_LIST, &list) < 0) {
        const int err = errno;
        RT_LOG_E(TAG, "query device list fail, errno: {} {}", err, std::strerror(err));
        return QUIL_ERR_DEVICE_QUERY_DEVICE;
    }
    if (list.num == 0) {
        RT_LOG_E(TAG, "no device connected");
        return QUIL_ERR_DEVICE_NO_CONNECT;
    }
    if (list.type != 0) {
        RT_LOG_E(TAG, "device type {} is not supported yet", list.type);
        return QUIL_ERR_DEVICE_UNSUPPORT;
    }
    // Bounds the loop over ids whatever number the driver reports.
    const uint32_t num = std::min<uint32_t>(list.num, QUIL_HOST_MAX_DEVICES);
    std::lock_guard<std::mutex> lock(m_devices_mtx);
    m_devices.clear();
    for (uint32_t i = 0; i < num; ++i) {
        const int32_t id = list.ids[i];
        RT_LOG_I(TAG, "device[{}]: {}", i + 1, id);
        // An id reported twice keeps its first entry.
        if (m_devices.count(id) != 0)
            continue;
        card_entry entry;
        entry.dev = std::make_shared<device>(this, id, quil::comm::COMM_TYPE_PCIE);
        m_devices.emplace(id, std::move(entry));
    }
    return 0;
}

// Sleeps in select until the driver descriptor or the stop descriptor is readable, then asks the
// driver for the connection state and takes cards with status 0 offline. The table lock is taken
// after the wait and released at the end of each round, so a sleeping listener never holds up an
// activation.
void device_manager::listen() {
    RT_LOG_I(TAG, "+++");
    while (m_listen.running()) {
        // select overwrites the set with its result, so it is rebuilt in each round.
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(m_fd, &reads);
        if (m_stop_fd >= 0)
            FD_SET(m_stop_fd, &reads);
        RT_LOG_I(TAG, "select +++");
        // The first argument is the highest descriptor plus one: 8 for descriptors 5 and 7. With
        // m_stop_fd at -1 the maximum is simply m_fd.
        const int ret = quil_dev_select(std::max(m_fd, m_stop_fd) + 1, &reads, nullptr, nullptr, nullptr);
        const int err = errno;
        if (!m_listen.running())
            return;  // stopping (maybe at process exit, the logger gone): nothing more is logged
        RT_LOG_I(TAG, "select --- ret = {}, quit: {}", ret, false);
        if (ret < 0) {
            // An interrupting signal is no failure; the wait just starts again.
            if (err == EINTR)
                continue;
            RT_LOG_E(TAG, "select fail, errno: {} {}", err, std::strerror(err));
            break;
        }
        if (ret == 0 || !FD_ISSET(m_fd, &reads))
            continue;
        quil_device_connect_status status{};
        if (driver_request(m_fd, IOC_QUIL_CONN_STATUS, &status) < 0) {
            const int e = errno;
            RT_LOG_E(TAG, "query device connection status fail, errno: {} {}", e, std::strerror(e));
            continue;
        }
        std::lock_guard<std::mutex> lock(m_devices_mtx);
        for (auto& entry : m_devices) {
            const int32_t id = entry.first;
            // The range test comes first because id indexes the status array.
            if (id < 0 || id >= QUIL_HOST_MAX_DEVICES || status.status[id] != 0)
                continue;
            RT_LOG_W(TAG, "device {} is offline", id);
            entry.second.dev->get_channel().offline();
        }
    }
    RT_LOG_I(TAG, "---");
}

// Must be called without m_devices_mtx: the listener may need that lock to finish its round, and
// the join would then never return. The driver descriptor stays open for the caller to close.
void device_manager::stop_listen(bool log) {
    // The flag goes down before the wake-ups, so that the awakened thread sees it and leaves. The
    // eventfd is never read and stays readable, so a thread that has not yet reached select does
    // not sleep either.
    m_listen.stop();
    if (m_stop_fd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_stop_fd, &one, sizeof one);
    }
    if (m_fd >= 0) {
        quil_device_info wake{};
        (void)driver_request(m_fd, IOC_QUIL_WAKEUP, &wake);
    }
    if (log)
        RT_LOG_I(TAG, "wait listen thread join +++");
    // The descriptors may be closed only after the join, since the thread still passes them to
    // select.
    m_listen.join();
    if (log)
        RT_LOG_I(TAG, "wait listen thread join ---");
    if (m_stop_fd >= 0)
        ::close(m_stop_fd);
    m_stop_fd = -1;
}

quilError device_manager::deinit() {
    std::lock_guard<std::mutex> lock(m_init_mtx);
    // From 2 the count drops to 1 and nothing stops; from 1 it reaches 0 and everything does; an
    // unmatched call goes from 0 to -1 and is set back to 0, so the next init() still counts from
    // 0.
    --m_init_count;
    if (m_init_count > 0)
        return 0;
    if (m_init_count < 0) {
        m_init_count = 0;
        return 0;
    }
    stop_locked();
    return 0;
}

void device_manager::finalize_at_exit() {
    device_manager* manager = g_alive.load();
    // A fork copies g_alive and the count, so the process id is what tells the child from the
    // process that initialised.
    if (manager == nullptr || g_init_pid.load() != ::getpid())
        return;  // a forked child does not end its parent's links
    try {  // nothing may leave an exit handler
        std::lock_guard<std::mutex> lock(manager->m_init_mtx);
        if (manager->m_init_count <= 0)
            return;
        RT_LOG_I(TAG, "process exits with {} initialization(s) not finalized", manager->m_init_count);
        manager->m_init_count = 0;
        manager->stop_locked();
    } catch (...) {
    }
}

void device_manager::stop_locked() {
    RT_LOG_I(TAG, "stop and uninitialze ...");
    // Comes before the table lock is taken, as stop_listen() requires.
    stop_listen(true);
    std::unordered_map<int32_t, card_entry> cards;
    {
        std::unique_lock<std::mutex> devices(m_devices_mtx);
        // An activation in progress uses m_fd and its table entry without the lock, so neither may
        // go until its busy mark is cleared.
        m_devices_cv.wait(devices, [this] {
            return std::none_of(m_devices.begin(), m_devices.end(), [](const auto& e) { return e.second.busy; });
        });
        for (auto& entry : m_devices)
            if (entry.second.active > 0) {
                entry.second.dev->close();
                entry.second.active = 0;
            }
        quil_dev_close(m_fd);
        m_fd = -1;
        // The table is emptied by a swap so that the device destructors run after the lock is
        // released. A thread waiting for a card then finds it missing, and a device still held
        // through find() or synchronize() lives on until that pointer goes.
        cards.swap(m_devices);
    }
    {
        std::lock_guard<std::mutex> threads(m_threads_mtx);
        m_threads.clear();
    }
    cards.clear();  // the device objects, their contexts and their bindings go here
    RT_LOG_I(TAG, "device manager is uninitialzed");
}

// Returns the entry of an idle card, or null for an unknown one. The pointer is good only while
// the caller keeps the lock.
device_manager::card_entry* device_manager::wait_idle_locked(std::unique_lock<std::mutex>& lock, int32_t card) {
    for (;;) {
        // Looked up again after each wait, because the lock was released meanwhile and the table
        // may have been emptied.
        auto it = m_devices.find(card);
        if (it == m_devices.end()) {
            RT_LOG_E(TAG, "device {} is not connected", card);
            return nullptr;
        }
        if (!it->second.busy)
            return &it->second;
        m_devices_cv.wait(lock);
    }
}

// The answer holds only for the moment of the call, as the lock is released on return.
bool device_manager::is_actived(int32_t card) {
    std::unique_lock<std::mutex> lock(m_devices_mtx);
    card_entry* entry = wait_idle_locked(lock, card);
    return entry != nullptr && entry->active > 0;
}

// If two threads activate a closed card together, the first marks it busy and opens it while the
// second waits. On success the second finds a count of 1 and raises it to 2; on failure it finds 0
// and tries to open the card itself.
quilError device_manager::active(int32_t card) {
    std::unique_lock<std::mutex> lock(m_devices_mtx);
    card_entry* entry = wait_idle_locked(lock, card);
    if (entry == nullptr)
        return QUIL_ERR_DEVICE_INVALID_ID;
    const uint32_t tid = kernel_tid();
    if (entry->active > 0) {
        ++entry->active;
        bind_thread(tid, card);
        return 0;
    }
    quil_device_info info{};
    info.cmd = 1;
    info.device = static_cast<uint32_t>(card);
    info.pid = static_cast<uint32_t>(::getpid());
    info.dma_buf_size = quilrtConfigGetDmaBufSize();
    info.log_level = static_cast<uint32_t>(quilrtConfigGetLogLevel(1));
    // The descriptor and the device pointer are copied under the lock for use after it is
    // released.
    const int fd = m_fd;
    std::shared_ptr<device> dev = entry->dev;
    entry->busy = true;
    lock.unlock();

    // the port request, the handshake and the first context request run without the table lock
    quilError rc = 0;
    // The record goes both ways: it carries the request in, and the granted port count and port
    // numbers are read from it afterwards.
    if (driver_request(fd, IOC_QUIL_PORT_MANAGE, &info) < 0) {
        const int err = errno;
        RT_LOG_E(TAG, "request ports from device {} fail, errno: {} {}", card, err, std::strerror(err));
        rc = QUIL_ERR_DEVICE_PORT_ALLOCATE;
    } else if (info.port_num == 0) {
        RT_LOG_E(TAG, "request 0 port from device {}", card);
        rc = QUIL_ERR_DEVICE_PORT_ALLOCATE;
    } else {
        for (uint32_t i = 0; i < std::min<uint32_t>(info.port_num, 4); ++i)
            RT_LOG_I(TAG, "device {} => port[{}]: {}", card, i + 1, info.ports[i]);
        if (!dev->open(info))
            rc = QUIL_ERR_DEVICE_OPEN;
        else
            dev->contexts().create_default_context();
    }

    lock.lock();
    // The entry is still there, since stop_locked() does not empty the table while a card is busy.
    entry = &m_devices[card];
    entry->busy = false;
    if (rc == 0) {
        entry->active = 1;
        bind_thread(tid, card);
    }
    // Waiters for different cards and stop_locked() share this condition variable, so all of them
    // must wake and test again.
    m_devices_cv.notify_all();
    return rc;
}

// With a count of 2, a plain call leaves 1 and the card open, while a forced one closes it and
// sets 0. On a card that is not active, a forced call succeeds and a plain one is an error.
quilError device_manager::deactive(int32_t card, bool force) {
    std::unique_lock<std::mutex> lock(m_devices_mtx);
    card_entry* entry = wait_idle_locked(lock, card);
    if (entry == nullptr)
        return QUIL_ERR_DEVICE_INVALID_ID;
    if (entry->active > 0) {
        if (!force)
            --entry->active;
        if (force || entry->active == 0) {
            entry->dev->close();
            entry->active = 0;
        }
        // The caller loses its binding even when other activations keep the card open.
        unbind_thread(kernel_tid());
        return 0;
    }
    if (force)
        return 0;
    RT_LOG_E(TAG, "device {} is not actived", card);
    return QUIL_ERR_DEVICE_NOT_ACTIVE;
}

// A thread has one binding, so a later card replaces the earlier one.
void device_manager::bind_thread(uint32_t tid, int32_t card) {
    RT_LOG_I(TAG, "bind device {} to thread {}", card, tid);
    // watch_thread() takes no thread id, so it is called only when the thread being bound is the
    // caller.
    if (tid == kernel_tid())
        binding::watch_thread();
    std::lock_guard<std::mutex> lock(m_threads_mtx);
    m_threads[tid] = card;
}

void device_manager::unbind_thread(uint32_t tid) {
    std::lock_guard<std::mutex> lock(m_threads_mtx);
    m_threads.erase(tid);
}

int32_t device_manager::get_current_device() {
    std::lock_guard<std::mutex> lock(m_threads_mtx);
    auto it = m_threads.find(kernel_tid());
    return it == m_threads.end() ? QUIL_ERR_DEVICE_INVALID_ID : it->second;
}

// Lists cards whether active or not, up to the capacity of the caller's array.
uint32_t device_manager::get_device_list(quilrtDeviceList& list) {
    std::lock_guard<std::mutex> lock(m_devices_mtx);
    list.num = 0;
    for (const auto& entry : m_devices) {
        if (list.num >= QUIL_MAX_DEVICE_COUNT)
            break;
        list.devices[list.num++] = entry.first;
    }
    // The hash table has no useful order, so ids found as 3, 0, 2 are returned as 0, 2, 3.
    std::sort(list.devices, list.devices + list.num);
    return list.num;
}

uint32_t device_manager::device_count() {
    std::lock_guard<std::mutex> lock(m_devices_mtx);
    return static_cast<uint32_t>(m_devices.size());
}

// Null for an unknown card. It does not wait for a busy one, so the device returned may still be
// opening.
std::shared_ptr<device> device_manager::find(int32_t card) {
    std::lock_guard<std::mutex> lock(m_devices_mtx);
    auto it = m_devices.find(card);
    return it == m_devices.end() ? nullptr : it->second.dev;
}

// Collects the active devices under the lock and waits for them without it, so other threads can
// go on activating cards. The shared pointers keep the devices alive if the table is emptied
// meanwhile.
quilError device_manager::synchronize() {
    std::vector<std::shared_ptr<device>> active;
    {
        std::lock_guard<std::mutex> lock(m_devices_mtx);
        for (auto& entry : m_devices)
            if (entry.second.active > 0)
                active.push_back(entry.second.dev);
    }
    for (auto& dev : active)
        dev->contexts().synchronize();
    return 0;
}

quilError device_manager::get_bus_info(int32_t card, quilrtDeviceBusInfo& info) {
    info = quilrtDeviceBusInfo{};
    quil_device_bus_info record{};
    // Word 0 carries the card id in and the bus number out.
    record.word[0] = static_cast<uint32_t>(card);
    if (driver_request(m_fd, IOC_QUIL_BUS_INFO, &record) < 0) {
        const int err = errno;
        RT_LOG_E(TAG, "query bus info fail, errno: {} {}", err, std::strerror(err));
        return QUIL_ERR_DEVICE_QUERY_DEVICE;
    }
    info.domain = record.word[1];
    info.bus = record.word[0];
    info.slot = record.word[2];
    info.func = record.word[3];
    return 0;
}

// Asks for the number of processes first and then for their ids. On success with a nonzero count,
// info.pid is a malloc block that passes to the caller, to be released with free; with a count of
// 0 it stays null.
quilError device_manager::get_pid_info(int32_t card, quilrtDevicePidInfo& info) {
    info = quilrtDevicePidInfo{static_cast<u32>(card), 0, nullptr};
    quil_device_pid_num count{static_cast<uint32_t>(card), 0};
    if (driver_request(m_fd, IOC_QUIL_PID_NUM, &count) < 0) {
        const int err = errno;
        RT_LOG_E(TAG, "query pid num fail, errno: {} {}", err, std::strerror(err));
        return QUIL_ERR_DEVICE_QUERY_DEVICE;
    }
    info.num = count.num;
    if (count.num == 0)
        return 0;
    auto* scratch = static_cast<uint32_t*>(std::calloc(count.num, sizeof(uint32_t)));
    // Covers each return below, including the one after a failed calloc, where free(nullptr) does
    // nothing.
    quil::res_guard release([scratch] { std::free(scratch); });
    if (scratch == nullptr) {
        const int err = errno;
        RT_LOG_E(TAG, "malloc pid info(num: {}) memory fail, errno: {} {}", count.num, err, std::strerror(err));
        return QUIL_ERR_DEVICE_NO_MEMORY;
    }
    quil_device_pid_info list{static_cast<uint32_t>(card), count.num, reinterpret_cast<uintptr_t>(scratch)};
    if (driver_request(m_fd, IOC_QUIL_PID_INFO, &list) < 0) {
        const int err = errno;
        RT_LOG_E(TAG, "query pid info fail, errno: {} {}", err, std::strerror(err));
        return QUIL_ERR_DEVICE_QUERY_DEVICE;
    }
    // The result gets its own block once the driver has answered, so the scratch block is released
    // on every path and info.pid never points to a partly filled list.
    auto* out = static_cast<uint32_t*>(std::malloc(count.num * sizeof(uint32_t)));
    if (out == nullptr) {
        const int err = errno;
        RT_LOG_E(TAG, "malloc pid info(num: {}) memory fail, errno: {} {}", count.num, err, std::strerror(err));
        return QUIL_ERR_DEVICE_NO_MEMORY;
    }
    std::memcpy(out, scratch, count.num * sizeof(uint32_t));
    info.pid = out;
    return 0;
}

// Sends reset and then reboot, the second only if the first succeeded. The card table is not
// touched, so quilrtRebootDevice() deactivates the card before and activates it after.
quilError device_manager::reboot_device(int32_t card) {
    RT_LOG_I(TAG, "rebooting device {}", card);
    quil_device_info info{};
    info.device = static_cast<uint32_t>(card);
    if (driver_request(m_fd, IOC_QUIL_RESET, &info) < 0) {
        const int err = errno;
        RT_LOG_E(TAG, "reset device {} fail, errno: {} {}", card, err, std::strerror(err));
        return QUIL_ERR_DEVICE_REBOOT;
    }
    if (driver_request(m_fd, IOC_QUIL_REBOOT, &info) < 0) {
        const int err = errno;
        RT_LOG_E(TAG, "reboot device {} fail, errno: {} {}", card, err, std::strerror(err));
        return QUIL_ERR_DEVICE_REBOOT;
    }
    RT_LOG_W(TAG, "reboot device {} success", card);
    return 0;
}

}  // namespace quil::rt
