#include "fake_quil_device.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace quil::daemon::testing {

class fake_quil_device::file : public quil::emu::dev::file {
public:
    explicit file(fake_quil_device& d) : m_d(d) {}
    long ioctl(quil::emu::dev::caller& who, unsigned long request, uint64_t arg) override {
        if (request == IOC_QUIL_PORT_MANAGE) return m_d.manage(who, arg);
        if (request == IOC_QUIL_HEART_BEATS) return m_d.heart(who, arg);
        return -ENOTTY;
    }
    uint32_t poll(quil::emu::dev::caller&) override {
        std::lock_guard<std::mutex> lock(m_d.m_mtx);
        return POLLOUT | POLLWRNORM | (m_d.m_commands.empty() ? 0 : POLLIN | POLLRDNORM);
    }

private:
    fake_quil_device& m_d;
};

std::unique_ptr<fake_quil_device> fake_quil_device::start(const std::string& run, int card) {
    std::unique_ptr<fake_quil_device> d(new fake_quil_device());
    d->m_srv = quil::emu::dev::server::create(run, card, ::getpid());
    if (!d->m_srv) return nullptr;
    quil::emu::dev::node n;
    n.path = quil_device_path;
    fake_quil_device* self = d.get();
    n.open = [self](quil::emu::dev::caller&, int, std::unique_ptr<quil::emu::dev::file>& out) {
        out = std::make_unique<file>(*self);
        return 0;
    };
    if (d->m_srv->add(std::move(n)) < 0 || d->m_srv->start() < 0) return nullptr;
    return d;
}

fake_quil_device::~fake_quil_device() {
    if (m_srv) m_srv->stop();
}

long fake_quil_device::manage(quil::emu::dev::caller& who, uint64_t arg) {
    device_info rec{};
    if (who.read(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
    std::unique_lock<std::mutex> lock(m_mtx);
    if (rec.cmd == QUIL_PORT_ACK) {
        if (m_fail_answers) {
            ++m_refused;
            m_changed.notify_all();
            return -EIO;
        }
        m_answers.push_back(rec);
        m_changed.notify_all();
        return 0;
    }
    if (m_commands.empty()) return -EAGAIN;
    rec = m_commands.front();
    m_commands.pop_front();
    m_changed.notify_all();
    lock.unlock();
    return who.write(arg, &rec, sizeof(rec));
}

long fake_quil_device::heart(quil::emu::dev::caller& who, uint64_t arg) {
    heart_beat rec{};
    if (who.read(arg, &rec, sizeof(rec)) < 0) return -EFAULT;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_beats.push_back({rec, std::chrono::steady_clock::now(), m_fail_beats});
    m_changed.notify_all();
    return m_fail_beats ? -EIO : 0;
}

void fake_quil_device::push(const device_info& command) {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_commands.push_back(command);
    }
    m_srv->wake_all(quil_device_path);
}

void fake_quil_device::fail_answers(bool on) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_fail_answers = on;
}

void fake_quil_device::fail_beats(bool on) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_fail_beats = on;
}

std::vector<device_info> fake_quil_device::answers() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_answers;
}

std::vector<fake_quil_device::beat> fake_quil_device::beats() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_beats;
}

size_t fake_quil_device::pending() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_commands.size();
}

size_t fake_quil_device::open_files() const { return m_srv->open_files(quil_device_path); }

bool fake_quil_device::wait_for(const std::function<bool()>& done, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

bool fake_quil_device::wait_beats(size_t n, int timeout_ms) const {
    return wait_for([&] { return m_beats.size() >= n; }, timeout_ms);
}

bool fake_quil_device::wait_refused(size_t n, int timeout_ms) const {
    return wait_for([&] { return m_refused >= n; }, timeout_ms);
}

bool fake_quil_device::wait_drained(int timeout_ms) const {
    return wait_for([&] { return m_commands.empty(); }, timeout_ms);
}

bool fake_quil_device::wait_open_files(size_t n, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (open_files() != n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool fake_quil_device::wait_answers(size_t n, int timeout_ms) const {
    return wait_for([&] { return m_answers.size() >= n; }, timeout_ms);
}

device_info command(uint32_t cmd, uint32_t host_pid, std::vector<uint32_t> ports, uint32_t dma_buf_size,
                    uint32_t log_level, uint32_t port_num) {
    device_info d{};
    d.cmd = cmd;
    d.device = 1;
    d.pid = host_pid;
    d.port_num = port_num;
    for (size_t i = 0; i < 4 && i < ports.size(); ++i) d.ports[i] = ports[i];
    d.dma_buf_size = dma_buf_size;
    d.log_level = log_level;
    return d;
}

}  // namespace quil::daemon::testing
