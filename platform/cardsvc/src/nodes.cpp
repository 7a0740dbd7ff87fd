// The nodes of the card services and their control node.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>

#include "quil_cardsvc_paths.hpp"
#include "quil_emu/card_config.hpp"
#include "quil_emu/log.hpp"
#include "state.hpp"

namespace quil::emu::cardsvc {

namespace {

constexpr unsigned long logctl_get = 0xc0084c00ul;   // the area's header (184 bytes) to the caller
constexpr unsigned long os_mem_get = 0xc0094f01ul;   // the area's physical address (u64)
constexpr unsigned long hrtimer_sleep = 0xc0087501ul;  // sleep the u64 microseconds the caller gives
constexpr uint64_t logctl_header = 184;

class logctl_file : public dev::file {
public:
    explicit logctl_file(std::shared_ptr<state> st) : m_st(std::move(st)) {}
    // The header is copied under the lock, so a path change is seen whole or not at all. The write
    // to the caller happens after the lock is released and cannot hold up control requests.
    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        if (request != logctl_get) return -ENOTTY;
        uint8_t header[logctl_header];
        {
            std::lock_guard<std::mutex> lock(m_st->mtx);
            std::memcpy(header, m_st->at(logctl_phys), sizeof(header));
        }
        return who.write(arg, header, sizeof(header));
    }

private:
    std::shared_ptr<state> m_st;
};

class os_mem_file : public dev::file {
public:
    // Needs no state: the address is a constant, and callers find the statistics themselves in
    // card memory there.
    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        if (request != os_mem_get) return -ENOTTY;
        uint64_t phys = os_mem_phys;
        return who.write(arg, &phys, sizeof(phys));
    }
};

class hrtimer_file : public dev::file {
public:
    explicit hrtimer_file(std::shared_ptr<state> st) : m_st(std::move(st)) {}
    // The deadline is taken from the steady clock, so changes of the wall clock do not stretch or
    // shorten a sleep.
    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        if (request != hrtimer_sleep) return -ENOTTY;
        uint64_t us = 0;
        if (who.read(arg, &us, sizeof(us)) < 0) return -EFAULT;
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        std::unique_lock<std::mutex> lock(m_st->sleep_mtx);
        // Counted before the wait, so the statistics include sleeps that are still running.
        ++m_st->sleeps;
        m_st->last_us = us;
        // Ends early only when the card kernel stops.
        m_st->sleep_cv.wait_until(lock, until, [this] { return m_st->stopping; });
        // The wait gives up sleep_mtx, so many callers can sleep at once, and the flag is read
        // here with the lock held again.
        return m_st->stopping ? -EINTR : 0;
    }

private:
    std::shared_ptr<state> m_st;
};

// Builds a node whose open callback holds the state weakly. A strong reference would let the
// server keep the state alive after the services are destroyed.
template <typename F>
dev::node make_node(const char* path, const std::shared_ptr<state>& st, F make) {
    dev::node n;
    n.path = path;
    std::weak_ptr<state> weak = st;
    n.open = [weak, make](dev::caller&, int, std::unique_ptr<dev::file>& out) {
        auto s = weak.lock();
        // The state is gone, so the open is refused; otherwise the new file gets its own reference
        // through make.
        if (!s) return -ENODEV;
        out = make(s);
        return 0;
    };
    return n;
}

// Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Empty text, trailing characters and
// values out of range are refused. errno is cleared first because strtoull sets it only on
// failure.
bool parse_u64(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

}  // namespace

std::string state::zvlog_socket() const { return socket_path(cfg.run_dir, cfg.card, "/dev/zvlog"); }

// Takes mtx before sleep_mtx, the same order as reset in control; the opposite order in one place
// could deadlock.
std::string state::statistics() {
    std::lock_guard<std::mutex> lock(mtx);
    std::lock_guard<std::mutex> sleep_lock(sleep_mtx);
    const uint8_t* lc = at(logctl_phys);
    uint64_t configured = 0;
    // A nonzero value at offset 24 counts as configured; unconfigure_logctl_locked clears it.
    std::memcpy(&configured, lc + 24, sizeof(configured));
    return fmt::format(
        "chip_type={:#x} os_mem.policy={} os_mem.modules={} logctl.configured={} logctl.target={} "
        "logctl.max_id={} hrtimer.calls={} hrtimer.last_us={} zvlog.records={}",
        settings.chip_type, settings.os_mem_policy, settings.os_mem_modules, configured ? 1 : 0, lc[52], lc[53],
        sleeps, last_us, receiver ? receiver->records() : 0);
}

std::string state::control(const std::string& key, const std::string& value) {
    // Must come before the lock below, since statistics takes mtx itself and std::mutex is not
    // recursive.
    if (key.empty()) return statistics();
    uint64_t v = 0;
    std::lock_guard<std::mutex> lock(mtx);
    // "reset" returns to the settings given at install, "reload" loads them again. Both rewrite
    // every area, dropping heap records and log control changes, but the log receiver and its
    // record count carry on.
    if (key == "reset" || key == "reload") {
        settings = key == "reset" ? cfg.settings : load_card_config(cfg.run_dir, cfg.card);
        write_chip_type_locked();
        init_os_mem_locked();
        init_logctl_locked();
        std::lock_guard<std::mutex> sleep_lock(sleep_mtx);
        sleeps = 0;
        last_us = 0;
        return "ok";
    }
    if (key == "chip_type" || key == "os_mem.policy" || key == "os_mem.modules") {
        // The setting is applied to a copy, so a refused value leaves both settings and card
        // memory unchanged.
        card_config next = settings;
        if (!apply_card_setting(next, key, value)) return "error: bad value " + value;
        settings = next;
        write_chip_type_locked();
        uint8_t* om = at(os_mem_phys);
        // Patches only the two header fields; init_os_mem_locked would also wipe the module
        // records.
        std::memcpy(om + 4, &settings.os_mem_policy, 4);
        std::memcpy(om + 8, &settings.os_mem_modules, 4);
        return "ok";
    }
    if (key == "os_mem.reset") {
        reset_os_mem_locked();
        return "ok";
    }
    if (key == "os_mem.module") {
        if (!parse_u64(value, v)) return "error: bad module " + value;
        return os_mem_record_locked(static_cast<uint32_t>(v));
    }
    if (key == "logctl.reset") {
        unconfigure_logctl_locked();
        return "ok";
    }
    if (key == "logctl.path") {
        // The field holds 130 bytes, so 129 characters is the longest path that leaves room for
        // the terminating zero.
        if (value.empty() || value[0] != '/' || value.size() >= 130) return "error: bad path " + value;
        uint8_t* path = at(logctl_phys) + 54;
        // Clearing first removes the tail of a longer old path and supplies the terminator.
        std::memset(path, 0, 130);
        std::memcpy(path, value.data(), value.size());
        return "ok";
    }
    if (key == "logctl.max_id") {
        // The id is stored in one byte, hence the limit of 255.
        if (!parse_u64(value, v) || v > 255) return "error: bad id " + value;
        at(logctl_phys)[53] = static_cast<uint8_t>(v);
        return "ok";
    }
    if (key == "zvlog.restart") {
        // A new socket at the same path: connected clients see their peer gone.
        receiver.reset();
        // The old receiver must be gone before the new one starts, because its destructor removes
        // the socket at this same path. If the start fails, receiver stays null, statistics report
        // 0 records and the key can be tried again.
        int err = 0;
        receiver = zvlog_receiver::start(zvlog_socket(), host_path(syslog_file), &err);
        return receiver ? "ok" : fmt::format("error: {}", strerror(-err));
    }
    return "error: unknown key " + key;
}

// Stops at the first node that fails and returns its error.
int add_nodes(dev::server& srv, const std::shared_ptr<state>& st) {
    int rc = srv.add(make_node("/proc/zv_proc/logctl", st, [](const std::shared_ptr<state>& s) {
        return std::make_unique<logctl_file>(s);
    }));
    if (rc == 0)
        rc = srv.add(make_node("/dev/zv_os_mem", st, [](const std::shared_ptr<state>&) {
            return std::make_unique<os_mem_file>();
        }));
    if (rc == 0)
        rc = srv.add(make_node("/dev/zv_hrtimer", st, [](const std::shared_ptr<state>& s) {
            return std::make_unique<hrtimer_file>(s);
        }));
    if (rc < 0) return rc;
    dev::node control;
    control.path = "/dev/zv_card_svc";  // fault switches and statistics only
    // Opening is refused, so this node is reached only through its control callback.
    control.open = [](dev::caller&, int, std::unique_ptr<dev::file>&) { return -ENODEV; };
    std::weak_ptr<state> weak = st;
    control.control = [weak](const std::string& key, const std::string& value) {
        auto s = weak.lock();
        return s ? s->control(key, value) : std::string("error: gone");
    };
    return srv.add(std::move(control));
}

}  // namespace quil::emu::cardsvc
