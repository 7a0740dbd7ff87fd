/*
 * Serves the host node by turning ioctls into messages on each card's command channel and the
 * cards' messages into state that callers wait on or poll. A thread per card receives messages and
 * updates that state under the driver's mutex, and one more thread drops cards whose heartbeats
 * stop. Requests send from the caller's thread, then sleep on the shared condition variable until
 * the answer, a lost link, a stop or a timeout. Each open file keeps the port sets it was granted
 * and gives them back when it is destroyed. The driver's mutex is taken before a file's, never
 * after it.
 */
#include "quil_host_pcie_driver.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "quil_emu/log.hpp"
#include "quil_emu/pcie_link.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu::host_pcie {

using namespace pcie_link;

namespace {

constexpr const char* tag = "quil_host";
constexpr int ports_per_set = 4;

// Monotonic, so a change of the wall clock cannot make heartbeats look missed.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

class host_file;

// One granted allocation, with what the destroy command needs, so it can be sent after the process
// that asked has gone.
struct held_set {
    uint64_t set = 0;
    int32_t card = 0;
    pid_t pid = 0;
    std::vector<int32_t> ports;
};

class driver {
public:
    explicit driver(config cfg) : m_ports(std::move(cfg.ports)) {
        for (auto& link : cfg.cards) {
            auto c = std::make_unique<card_state>();
            c->card = link.card;
            c->fd = link.fd;
            c->cfg = link.cfg;
            m_cards[link.card] = std::move(c);
        }
    }
    ~driver() { stop(); }

    // Must run before any channel thread exists: the waiting messages are read here on the
    // caller's thread, so each channel has one reader at a time and messages are handled in order.
    void start() {
        // What the cards said before we were installed (the daemon's reader and first heartbeat)
        // counts from the start.
        for (auto& kv : m_cards) {
            link_msg msg{};
            while (wire::recv_msg(kv.second->fd, &msg, sizeof(msg), nullptr, 0, nullptr, 0) == sizeof(msg)) {
                std::lock_guard<std::mutex> lock(m_mtx);
                handle_locked(*kv.second, msg);
            }
        }
        for (auto& kv : m_cards) {
            card_state* c = kv.second.get();
            c->thread = std::thread([this, c] { channel_loop(*c); });
        }
        m_watch = std::thread([this] { watch_loop(); });
    }
    void stop();

    long ioctl(host_file& f, dev::caller& who, unsigned long request, uint64_t arg);
    void add_file(host_file* f) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_files.insert(f);
    }
    void remove_file(host_file* f) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_files.erase(f);
    }
    // Called while a host_file is being built, before that file is listed in m_files.
    uint64_t new_owner() { return m_ports.new_owner(); }
    // Gives the ports of `s` back and tells the card's daemon.
    void destroy(const held_set& s);
    std::string statistics();

private:
    struct card_state {
        int32_t card = 0;
        int fd = -1;
        card_config cfg;
        std::mutex send_mtx;  // one message at a time on the channel
        std::thread thread;
        // Guarded by driver::m_mtx.
        bool link_up = true;
        // Set and cleared by the daemon's reader messages. A reader alone does not make the card
        // connected; the next heartbeat does.
        bool reader = false;
        bool connected = false;
        int64_t last_heartbeat = 0;
        // reboots is also what reboot() waits on; the other three only feed the statistics.
        uint64_t heartbeats = 0, acks = 0, commands = 0, reboots = 0;
    };

    // Needs no lock, as the map does not change once built; the guarded fields of the result still
    // need m_mtx. Returns null for an unknown card, which callers turn into -ENODEV.
    card_state* find(uint32_t card) {
        auto it = m_cards.find(static_cast<int32_t>(card));
        return it == m_cards.end() ? nullptr : it->second.get();
    }
    // Called without m_mtx held, so a slow channel does not hold up heartbeats or other cards.
    int send(card_state& c, const link_msg& msg) {
        std::lock_guard<std::mutex> lock(c.send_mtx);
        return wire::send_msg(c.fd, &msg, sizeof(msg));
    }
    void channel_loop(card_state& c);
    void handle_locked(card_state& c, const link_msg& msg);
    void watch_loop();
    void set_connected_locked(card_state& c, bool connected, const char* why);
    std::vector<held_set> take_sets(int32_t card);

    long port_manage(host_file& f, dev::caller& who, uint64_t arg);
    long reboot(card_state& c);

    port_source m_ports;
    std::map<int32_t, std::unique_ptr<card_state>> m_cards;  // fixed after construction
    std::thread m_watch;

    std::mutex m_mtx;  // guards what follows and the card states' marked fields
    std::condition_variable m_cv;
    bool m_stop = false;
    std::map<uint64_t, int> m_acks;  // port set -> 0 waiting for the daemon's answer, 1 answered
    // Plain pointers, valid because a file takes itself out in its destructor, and that waits for
    // m_mtx while anyone walks the set.
    std::set<host_file*> m_files;
};

class host_file : public dev::file {
public:
    // The file shares ownership of the driver, so the driver outlives every open file.
    explicit host_file(std::shared_ptr<driver> d) : m_driver(std::move(d)), m_owner(m_driver->new_owner()) {
        m_driver->add_file(this);
    }
    ~host_file() override {
        m_driver->remove_file(this);
        std::vector<held_set> sets;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            // Taken out under the lock and destroyed after it is dropped, because destroy takes
            // the driver's mutex, which must not be waited for while holding this one.
            sets.swap(m_sets);
        }
        for (const auto& s : sets) m_driver->destroy(s);
    }

    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        return m_driver->ioctl(*this, who, request, arg);
    }
    uint32_t poll(dev::caller&) override {
        // Writing is always possible. Reading becomes possible on a change and stays so until the
        // status is fetched, so a freshly opened file is not readable yet.
        return POLLOUT | POLLWRNORM | (m_changed ? POLLIN | POLLRDNORM : 0u);
    }

    // The connection status may have changed, or a wake-up was asked for.
    void changed() {
        m_changed = true;
        wake();
    }
    void seen() { m_changed = false; }
    uint64_t owner() const { return m_owner; }
    void add(held_set s) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_sets.push_back(std::move(s));
    }
    std::vector<held_set> take(int32_t card) {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::vector<held_set> out;
        // Moves the sets of other cards to the front, so keep marks the first one to hand out. The
        // order among sets is not preserved, and nothing relies on it.
        auto keep = std::partition(m_sets.begin(), m_sets.end(), [&](const held_set& s) { return s.card != card; });
        out.assign(keep, m_sets.end());
        m_sets.erase(keep, m_sets.end());
        return out;
    }
    void pids(int32_t card, std::set<pid_t>& out) {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (const auto& s : m_sets)
            if (s.card == card) out.insert(s.pid);
    }

private:
    std::shared_ptr<driver> m_driver;
    uint64_t m_owner;
    std::atomic<bool> m_changed{false};
    std::mutex m_mtx;  // guards m_sets
    std::vector<held_set> m_sets;
};

// Only the first call does the work; later ones, such as the destructor's, return at once. It also
// closes the channels of a driver that was never started.
void driver::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_stop) return;
        m_stop = true;
        m_cv.notify_all();
    }
    // Wakes the channel threads out of their blocking receive; without it the joins below would
    // not end. The descriptors are closed only after the joins, so no thread can be left reading a
    // reused number.
    for (auto& kv : m_cards) ::shutdown(kv.second->fd, SHUT_RDWR);
    for (auto& kv : m_cards)
        if (kv.second->thread.joinable()) kv.second->thread.join();
    if (m_watch.joinable()) m_watch.join();
    for (auto& kv : m_cards) {
        ::close(kv.second->fd);
        kv.second->fd = -1;
    }
}

// The caller holds m_mtx. Files are told only when the state really flips, so repeated heartbeats
// do not wake pollers.
void driver::set_connected_locked(card_state& c, bool connected, const char* why) {
    if (c.connected == connected) return;
    c.connected = connected;
    QUIL_EMU_LOG(info, tag, "card {}: {} ({})", c.card, connected ? "connected" : "not connected", why);
    for (host_file* f : m_files) f->changed();
}

void driver::channel_loop(card_state& c) {
    for (;;) {
        link_msg msg{};
        long n = wire::recv_msg(c.fd, &msg, sizeof(msg));
        std::lock_guard<std::mutex> lock(m_mtx);
        // The channel is finished for good. Clearing link_up and notifying releases requests that
        // would otherwise sleep until their timeout.
        if (n <= 0) {
            c.link_up = false;
            c.reader = false;
            set_connected_locked(c, false, "card kernel gone");
            m_cv.notify_all();
            if (!m_stop) QUIL_EMU_LOG(error, tag, "card {}: command channel ended", c.card);
            return;
        }
        // A message of any other size is dropped and the loop goes on.
        if (n == sizeof(msg)) handle_locked(c, msg);
    }
}

void driver::handle_locked(card_state& c, const link_msg& msg) {
    switch (msg.op) {
    case LINK_ACK: {
        auto it = m_acks.find(msg.set);
        // An answer that comes after its request gave up finds no entry; it is counted and
        // otherwise ignored.
        if (it != m_acks.end()) it->second = 1;
        ++c.acks;
        m_cv.notify_all();
        break;
    }
    case LINK_HEARTBEAT:
        c.last_heartbeat = now_ms();
        ++c.heartbeats;
        // Heartbeats without a reader are recorded but do not connect the card.
        if (c.reader) set_connected_locked(c, true, "heartbeat");
        break;
    case LINK_READER:
        c.reader = msg.value != 0;
        if (!c.reader) set_connected_locked(c, false, "the daemon closed its node");
        break;
    case LINK_REBOOTED:
        ++c.reboots;
        m_cv.notify_all();
        break;
    default:
        break;
    }
}

void driver::watch_loop() {
    std::unique_lock<std::mutex> lock(m_mtx);
    while (!m_stop) {
        int64_t now = now_ms();
        int64_t next = 500;
        for (auto& kv : m_cards) {
            card_state& c = *kv.second;
            int64_t limit = static_cast<int64_t>(c.cfg.heartbeat_interval_ms) * c.cfg.heartbeat_misses;
            // Checks four times per interval, but at least every 500 ms and at most every 10 ms by
            // the timer: an interval of 1000 gives 250, one of 20 gives 10. With 3 allowed misses
            // at 1000, a card is dropped on the first check after more than 3000 ms of silence.
            next = std::min<int64_t>(next, std::max<int64_t>(c.cfg.heartbeat_interval_ms / 4, 10));
            if (c.connected && now - c.last_heartbeat > limit) set_connected_locked(c, false, "heartbeats missed");
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(next));
    }
}

// Collects the card's sets from all open files. Since they leave their files here, a file closing
// at the same time cannot destroy them again.
std::vector<held_set> driver::take_sets(int32_t card) {
    std::vector<held_set> all;
    std::lock_guard<std::mutex> lock(m_mtx);
    for (host_file* f : m_files) {
        auto some = f->take(card);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// Takes m_mtx itself, so it must be called without it. The ports go back to the bus even when the
// driver is stopping and the daemon is no longer told.
void driver::destroy(const held_set& s) {
    m_ports.release(s.set);
    card_state* c = find(static_cast<uint32_t>(s.card));
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (!c || m_stop) return;  // a card that stops hears no more commands
    }
    link_msg msg{LINK_COMMAND, 0, s.set, 0, {}};
    msg.info.cmd = PORT_DESTROY;
    msg.info.device = static_cast<uint32_t>(s.card);
    msg.info.pid = static_cast<uint32_t>(s.pid);
    msg.info.port_num = static_cast<uint32_t>(s.ports.size());
    for (size_t i = 0; i < s.ports.size() && i < 4; ++i) msg.info.ports[i] = static_cast<uint32_t>(s.ports[i]);
    if (send(*c, msg) < 0) QUIL_EMU_LOG(warn, tag, "card {}: destroy for pid {} not sent", s.card, s.pid);
    std::lock_guard<std::mutex> lock(m_mtx);
    ++c->commands;
    QUIL_EMU_LOG(info, tag, "card {}: ports of pid {} released (set {})", s.card, s.pid, s.set);
}

long driver::port_manage(host_file& f, dev::caller& who, uint64_t arg) {
    device_info rec{};
    if (who.read(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
    card_state* c = find(rec.device);
    if (rec.cmd != PORT_ALLOCATE || !c) {
        QUIL_EMU_LOG(warn, tag, "port request cmd {} for card {} refused", rec.cmd, rec.device);
        return c ? -EINVAL : -ENODEV;
    }
    if (rec.pid != static_cast<uint32_t>(who.pid())) {
        // The daemon starts a worker for that process: only the process itself may ask.
        QUIL_EMU_LOG(warn, tag, "card {}: port request of pid {} for pid {} refused", c->card, who.pid(), rec.pid);
        return -EINVAL;
    }
    held_set s;
    s.card = c->card;
    s.pid = who.pid();
    int rc = m_ports.allocate(c->card, s.pid, f.owner(), s.set, s.ports);
    if (rc < 0) return rc;
    link_msg msg{LINK_COMMAND, 0, s.set, 0, {}};
    msg.info.cmd = PORT_ALLOCATE;
    msg.info.device = rec.device;
    msg.info.pid = rec.pid;
    msg.info.port_num = ports_per_set;
    // Relies on a successful allocate having filled in all four ports.
    for (int i = 0; i < ports_per_set; ++i) msg.info.ports[i] = static_cast<uint32_t>(s.ports[i]);
    msg.info.dma_buf_size = rec.dma_buf_size;
    msg.info.log_level = rec.log_level;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Entered before the command is sent: the answer may arrive on the channel thread before
        // this one starts to wait, and an answer without an entry would be lost.
        m_acks[s.set] = 0;
        ++c->commands;
    }
    rc = send(*c, msg);
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (rc == 0) {
            m_cv.wait_for(lock, std::chrono::milliseconds(c->cfg.ack_timeout_ms),
                          [&] { return m_acks[s.set] != 0 || !c->link_up || m_stop; });
            // An answer counts even if the link has dropped since. Without one, a lost link gives
            // -ENODEV and anything else -ETIMEDOUT.
            rc = m_acks[s.set] == 1 ? 0 : c->link_up ? -ETIMEDOUT : -ENODEV;
        }
        m_acks.erase(s.set);
    }
    if (rc < 0) {
        QUIL_EMU_LOG(error, tag, "card {}: the daemon did not answer the port allocation of pid {}: {}", c->card,
                     s.pid, strerror(-rc));
        // The daemon may have received the allocate command without answering in time, so it gets
        // a destroy as well as the bus getting its ports back.
        destroy(s);
        return rc;
    }
    rec.port_num = ports_per_set;
    std::memcpy(rec.ports, msg.info.ports, sizeof(rec.ports));
    if (who.write(arg, &rec, sizeof(rec)) < 0) {
        destroy(s);
        return -EFAULT;
    }
    // From here the file owns the set; every earlier failure after the allocation had to destroy
    // it by hand.
    f.add(std::move(s));
    return 0;
}

long driver::reboot(card_state& c) {
    // Sent first, so on this channel the destroy commands go ahead of the reboot.
    for (const auto& s : take_sets(c.card)) destroy(s);
    uint64_t before;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Read before the command goes out, so even an immediate answer shows up as a difference.
        before = c.reboots;
        // Late heartbeats of the old daemon can then not reconnect the card; a new reader message
        // has to come first.
        c.reader = false;
        set_connected_locked(c, false, "reboot");
    }
    link_msg msg{LINK_REBOOT, 0, 0, 0, {}};
    if (send(c, msg) < 0) return -ENODEV;
    // For a stop time of 1000 and a ready time of 3000 this waits up to 2 * 1000 + 3000 + 5000 =
    // 10000 ms.
    auto bound = std::chrono::milliseconds(2 * static_cast<int64_t>(c.cfg.daemon_stop_ms) + c.cfg.daemon_ready_ms + 5000);
    std::unique_lock<std::mutex> lock(m_mtx);
    if (!m_cv.wait_for(lock, bound, [&] { return c.reboots != before || !c.link_up || m_stop; })) return -ETIMEDOUT;
    return c.reboots != before ? 0 : -ENODEV;
}

long driver::ioctl(host_file& f, dev::caller& who, unsigned long request, uint64_t arg) {
    switch (request) {
    case IOC_QUIL_PORT_MANAGE:
        return port_manage(f, who, arg);
    case IOC_QUIL_CONN_STATUS: {
        connect_status st{};
        // Cleared before the status is read: a change that lands in between raises the flag again,
        // whereas clearing afterwards could wipe out a change the caller never saw.
        f.seen();
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            for (auto& kv : m_cards) st.status[kv.first] = kv.second->connected ? 1 : 0;
        }
        return who.write(arg, &st, sizeof(st));
    }
    case IOC_QUIL_DEVICE_LIST: {
        device_list list{};
        list.type = 0;
        for (auto& kv : m_cards) list.ids[list.num++] = kv.first;
        return who.write(arg, &list, sizeof(list));
    }
    case IOC_QUIL_WAKEUP:
        // Affects this open file only.
        f.changed();
        return 0;
    case IOC_QUIL_RESET:
    case IOC_QUIL_REBOOT: {
        device_info rec{};
        if (who.read(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
        card_state* c = find(rec.device);
        if (!c) return -ENODEV;
        QUIL_EMU_LOG(info, tag, "card {}: {} asked by pid {}", c->card, request == IOC_QUIL_RESET ? "reset" : "reboot",
                     who.pid());
        if (request == IOC_QUIL_REBOOT) return reboot(*c);
        // A reset releases the card's sets of all processes, not just the caller's, and leaves the
        // connection state alone.
        for (const auto& s : take_sets(c->card)) destroy(s);
        return 0;
    }
    case IOC_QUIL_BUS_INFO: {
        bus_info info{};
        if (who.read(arg, &info, sizeof(info)) < 0) return -EFAULT;
        if (!find(info.words[0])) return -ENODEV;
        // Card N sits alone on bus N: domain 0, slot 0, function 0.
        info = bus_info{{info.words[0], 0, 0, 0}};
        return who.write(arg, &info, sizeof(info));
    }
    case IOC_QUIL_PID_NUM:
    case IOC_QUIL_PID_INFO: {
        uint32_t card = 0;
        // Both requests have the card number at the start of their record, so it can be read
        // before telling them apart.
        if (who.read(arg, &card, sizeof(card)) < 0) return -EFAULT;
        if (!find(card)) return -ENODEV;
        // A set, so a process with several port sets or open files counts once.
        std::set<pid_t> pids;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            for (host_file* file : m_files) file->pids(static_cast<int32_t>(card), pids);
        }
        if (request == IOC_QUIL_PID_NUM) {
            pid_num rec{card, static_cast<uint32_t>(pids.size())};
            return who.write(arg, &rec, sizeof(rec));
        }
        pid_info rec{};
        if (who.read(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
        std::vector<uint32_t> out(pids.begin(), pids.end());
        // Pids are in ascending order, so a short buffer gets the lowest ones.
        if (out.size() > rec.capacity) out.resize(rec.capacity);
        return out.empty() ? 0 : who.write(rec.addr, out.data(), out.size() * sizeof(uint32_t));
    }
    default:
        return -ENOTTY;
    }
}

std::string driver::statistics() {
    std::lock_guard<std::mutex> lock(m_mtx);
    std::ostringstream out;
    for (auto& [id, c] : m_cards)
        out << "card " << id << ": connected=" << c->connected << " reader=" << c->reader
            << " heartbeats=" << c->heartbeats << " commands=" << c->commands << " acks=" << c->acks
            << " reboots=" << c->reboots << "\n";
    return out.str();
}

std::shared_ptr<driver> install(dev::server& srv, config cfg, int* error) {
    auto d = std::make_shared<driver>(std::move(cfg));
    dev::node n;
    n.path = host_node;
    // The node holds only a weak reference, so it does not keep the driver alive; opening it after
    // the driver is gone gives -ENODEV.
    std::weak_ptr<driver> weak = d;
    n.open = [weak](dev::caller&, int, std::unique_ptr<dev::file>& out) {
        auto live = weak.lock();
        if (!live) return -ENODEV;
        out = std::make_unique<host_file>(live);
        return 0;
    };
    n.control = dev::statistics_control([weak] {
        auto live = weak.lock();
        return live ? live->statistics() : std::string("error: stopped");
    });
    int rc = srv.add(std::move(n));
    // Threads start only once the node is registered. On failure the driver dies on return and its
    // destructor closes the card channels.
    if (rc == 0) d->start();
    if (error) *error = rc;
    return rc == 0 ? d : nullptr;
}

void stop(driver& d) { d.stop(); }

}  // namespace quil::emu::host_pcie
