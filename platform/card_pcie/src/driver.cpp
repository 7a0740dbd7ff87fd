#include "quil_card_pcie_driver.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "quil_emu/card_ns.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/pcie_link.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu::card_pcie {

using namespace pcie_link;

namespace {
constexpr const char* tag = "quil_device";
}

class card_file;

class driver {
public:
    driver(config cfg, ns_id ns) : m_cfg(std::move(cfg)), m_ns(ns) {}
    ~driver() { stop(); }

    void start() { m_thread = std::thread([this] { channel_loop(); }); }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (m_stop) return;
            m_stop = true;
        }
        ::shutdown(m_cfg.link_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_cfg.link_fd);
    }

    int open(dev::caller& who, const std::shared_ptr<driver>& self, std::unique_ptr<dev::file>& out);
    void release(card_file* f);
    long ioctl(card_file& f, dev::caller& who, unsigned long request, uint64_t arg);
    uint32_t poll() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return POLLOUT | POLLWRNORM | (!m_queue.empty() || m_wake ? POLLIN | POLLRDNORM : 0u);
    }
    uint64_t heartbeats() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_heartbeats;
    }
    bool wait_heartbeat(uint64_t seen, int timeout_ms) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_heartbeats > seen || m_stop; }) &&
               m_heartbeats > seen;
    }
    std::string statistics() {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::ostringstream out;
        out << "reader=" << m_reader_pid << " queued=" << m_queue.size() << " commands=" << m_commands
            << " acks=" << m_acks << " heartbeats=" << m_heartbeats << "\n";
        return out.str();
    }

private:
    void send(const link_msg& msg) {
        std::lock_guard<std::mutex> lock(m_send_mtx);
        if (wire::send_msg(m_cfg.link_fd, &msg, sizeof(msg)) < 0 && !m_stop)
            QUIL_EMU_LOG(warn, tag, "card {}: message {} to the bus not sent", m_cfg.card, msg.op);
    }
    void wake_reader_locked();
    void channel_loop();

    config m_cfg;
    ns_id m_ns;
    std::thread m_thread;
    std::mutex m_send_mtx;  // one message at a time on the channel

    std::mutex m_mtx;  // guards what follows
    std::condition_variable m_cv;
    bool m_stop = false;
    std::deque<link_msg> m_queue;  // commands for the daemon, in arrival order
    uint64_t m_awaiting = 0;       // port set whose allocate the reader took and has not answered
    bool m_wake = false;           // a wake-up asked for: readable once, read as command 0
    card_file* m_reader = nullptr;
    pid_t m_reader_pid = 0;
    uint64_t m_heartbeats = 0, m_commands = 0, m_acks = 0;
};

class card_file : public dev::file {
public:
    explicit card_file(std::shared_ptr<driver> d) : m_driver(std::move(d)) {}
    ~card_file() override { m_driver->release(this); }
    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        return m_driver->ioctl(*this, who, request, arg);
    }
    uint32_t poll(dev::caller&) override { return m_driver->poll(); }

private:
    std::shared_ptr<driver> m_driver;
};

int driver::open(dev::caller& who, const std::shared_ptr<driver>& self, std::unique_ptr<dev::file>& out) {
    if (!runs_in(who.pid(), m_ns)) {
        QUIL_EMU_LOG(warn, tag, "card {}: open by pid {} refused: not a process of the card", m_cfg.card, who.pid());
        return -EACCES;
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_reader) {
        QUIL_EMU_LOG(warn, tag, "card {}: open by pid {} refused: pid {} reads the commands", m_cfg.card, who.pid(),
                     m_reader_pid);
        return -EBUSY;
    }
    auto f = std::make_unique<card_file>(self);
    m_reader = f.get();
    m_reader_pid = who.pid();
    out = std::move(f);
    send(link_msg{LINK_READER, 1, 0, 0, {}});
    QUIL_EMU_LOG(info, tag, "card {}: pid {} reads the commands", m_cfg.card, who.pid());
    return 0;
}

void driver::release(card_file* f) {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_reader != f) return;
    m_reader = nullptr;
    m_awaiting = 0;
    m_wake = false;
    QUIL_EMU_LOG(info, tag, "card {}: pid {} stopped reading the commands", m_cfg.card, m_reader_pid);
    m_reader_pid = 0;
    send(link_msg{LINK_READER, 0, 0, 0, {}});
}

void driver::wake_reader_locked() {
    if (m_reader) m_reader->wake();
}

long driver::ioctl(card_file& f, dev::caller& who, unsigned long request, uint64_t arg) {
    switch (request) {
    case IOC_QUIL_PORT_MANAGE: {
        device_info rec{};
        if (who.read(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
        std::unique_lock<std::mutex> lock(m_mtx);
        if (rec.cmd == PORT_ACK) {
            if (!m_awaiting) {
                QUIL_EMU_LOG(warn, tag, "card {}: answer without an allocate", m_cfg.card);
                return -EINVAL;
            }
            link_msg ack{LINK_ACK, 0, m_awaiting, 0, {}};
            m_awaiting = 0;
            ++m_acks;
            send(ack);
            return 0;
        }
        device_info next{};
        if (!m_queue.empty()) {
            link_msg cmd = m_queue.front();
            m_queue.pop_front();
            if (cmd.info.cmd == PORT_ALLOCATE) m_awaiting = cmd.set;
            next = cmd.info;
        } else if (m_wake) {
            m_wake = false;  // read as command 0, which the reader ignores
        } else {
            return -EAGAIN;
        }
        lock.unlock();
        return who.write(arg, &next, sizeof(next));
    }
    case IOC_QUIL_HEART_BEATS: {
        heartbeat hb{};
        if (who.read(arg, &hb, sizeof(hb)) < 0) return -EFAULT;
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_heartbeats;
        m_cv.notify_all();
        send(link_msg{LINK_HEARTBEAT, hb.value, 0, hb.seq, {}});
        return 0;
    }
    case IOC_QUIL_WAKEUP: {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_wake = true;
        f.wake();
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

void driver::channel_loop() {
    for (;;) {
        link_msg msg{};
        long n = wire::recv_msg(m_cfg.link_fd, &msg, sizeof(msg));
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (!m_stop) QUIL_EMU_LOG(error, tag, "card {}: command channel ended", m_cfg.card);
            return;
        }
        if (n != sizeof(msg)) continue;
        if (msg.op == LINK_REBOOT) {
            {
                std::lock_guard<std::mutex> lock(m_mtx);
                m_queue.clear();
                m_awaiting = 0;
            }
            QUIL_EMU_LOG(info, tag, "card {}: reboot", m_cfg.card);
            if (m_cfg.reboot) m_cfg.reboot();
            send(link_msg{LINK_REBOOTED, 0, 0, 0, {}});
            continue;
        }
        if (msg.op != LINK_COMMAND) continue;
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_commands;
        if (msg.info.cmd == PORT_DESTROY) {
            // An allocate the daemon has not taken yet is simply withdrawn.
            bool withdrawn = false;
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                if (it->set == msg.set && it->info.cmd == PORT_ALLOCATE) {
                    m_queue.erase(it);
                    withdrawn = true;
                    break;
                }
            }
            if (m_awaiting == msg.set) m_awaiting = 0;
            if (withdrawn) continue;
        }
        m_queue.push_back(msg);
        wake_reader_locked();
    }
}

std::shared_ptr<driver> install(dev::server& srv, config cfg, int* error) {
    ns_id ns;
    int rc = mount_namespace_of(cfg.ns_holder, ns);
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    auto d = std::make_shared<driver>(std::move(cfg), ns);
    dev::node n;
    n.path = card_node;
    std::weak_ptr<driver> weak = d;
    n.open = [weak](dev::caller& who, int, std::unique_ptr<dev::file>& out) {
        auto live = weak.lock();
        return live ? live->open(who, live, out) : -ENODEV;
    };
    n.control = dev::statistics_control([weak] {
        auto live = weak.lock();
        return live ? live->statistics() : std::string("error: stopped");
    });
    rc = srv.add(std::move(n));
    if (rc == 0) d->start();
    if (error) *error = rc;
    return rc == 0 ? d : nullptr;
}

void stop(driver& d) { d.stop(); }
uint64_t heartbeats(driver& d) { return d.heartbeats(); }
bool wait_heartbeat(driver& d, uint64_t seen, int timeout_ms) { return d.wait_heartbeat(seen, timeout_ms); }

}  // namespace quil::emu::card_pcie
