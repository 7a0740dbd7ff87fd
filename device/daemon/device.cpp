#include "device.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "logger.hpp"
#include "quil_dev.h"

namespace quil::daemon {

namespace {

constexpr const char* tag = "device";
constexpr int failure_pause_ms = 1000;

}  // namespace

device::device(quil::comm::COMM_TYPE type) : m_type(type) {
    m_stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

device::~device() {
    if (m_stop_fd >= 0) ::close(m_stop_fd);
}

bool device::open() {
    if (m_fd >= 0) return true;
    if (m_type == quil::comm::COMM_TYPE_PCIE) {
        // Close-on-exec: the workers the daemon starts do not hold the node.
        m_fd = quil_dev_open(quil_device_path, O_RDWR | O_CLOEXEC);
        if (m_fd >= 0) return true;
    } else {
        errno = ENODEV;
    }
    int err = errno;
    QUIL_LOG(spdlog::level::err, tag, "open {} fail, errno: {} {}", quil_device_path, err, strerror(err));
    return false;
}

bool device::start() {
    if (m_fd < 0) return false;
    uint64_t drained = 0;
    if (m_stop_fd >= 0) {
        ssize_t ignored = ::read(m_stop_fd, &drained, sizeof(drained));  // a stop left from the last close()
        (void)ignored;
    }
    m_listen.start("listen", 0, -1, &device::listen, this);
    m_wake.reset();
    m_heartbeats.start("heartbeats", 0, -1, &device::heartbeats, this);
    return true;
}

void device::close() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    m_listen.stop();
    if (m_stop_fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(m_stop_fd, &one, sizeof(one));
        (void)ignored;
    }
    m_listen.join();
    m_heartbeats.stop();
    m_wake.set();
    m_heartbeats.join();
    quil_dev_close(m_fd);
    m_fd = -1;
    QUIL_LOG(spdlog::level::info, tag, "---");
}

bool device::register_sink(sinker* sink) {
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) {
        QUIL_LOG(spdlog::level::warn, tag, "sink {:#x} is already registered", reinterpret_cast<uintptr_t>(sink));
        return true;
    }
    m_sinks.push_back(sink);
    return true;
}

bool device::unregister_sink(sinker* sink) {
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it == m_sinks.end()) {
        QUIL_LOG(spdlog::level::err, tag, "sink {:#x} is not registed", reinterpret_cast<uintptr_t>(sink));
        return false;
    }
    m_sinks.erase(it);
    return true;
}

void device::dispatch(const device_info& info) {
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    for (sinker* sink : m_sinks) sink->on_port_allocate(info);
}

void device::pause_after_failure() {
    pollfd stop{m_stop_fd, POLLIN, 0};
    if (m_stop_fd >= 0)
        ::poll(&stop, 1, failure_pause_ms);
    else
        ::usleep(failure_pause_ms * 1000);
}

void device::listen() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    const int width = std::max(m_fd, m_stop_fd) + 1;
    while (m_listen.running()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_fd, &readable);
        if (m_stop_fd >= 0) FD_SET(m_stop_fd, &readable);
        int rc = quil_dev_select(width, &readable, nullptr, nullptr, nullptr);
        if (rc < 0) {
            int err = errno;
            QUIL_LOG(spdlog::level::err, tag, "select fail, errno: {} {}", err, strerror(err));
            if (err != EINTR) pause_after_failure();
            continue;
        }
        if (rc == 0 || !FD_ISSET(m_fd, &readable)) continue;

        device_info info{};
        int ret = quil_dev_ioctl(m_fd, IOC_QUIL_PORT_MANAGE, &info);
        if (ret < 0) {
            QUIL_LOG(spdlog::level::err, tag, "ioctl(IOC_QUIL_PORT_MANAGE) fail, ret: {} {}", ret, strerror(errno));
            pause_after_failure();
            continue;
        }
        QUIL_LOG(spdlog::level::info, tag, "device info: cmd: {}, device: {}, host pid: {}, ports num: {}", info.cmd,
                 info.device, info.pid, info.port_num);
        for (uint32_t i = 0; i < std::min<uint32_t>(info.port_num, 4); ++i)
            QUIL_LOG(spdlog::level::info, tag, "port[{}]: {}", i, info.ports[i]);
        QUIL_LOG(spdlog::level::info, tag, "dma buf size: {}, log level: {}", info.dma_buf_size, info.log_level);

        if (info.cmd == QUIL_PORT_ALLOCATE) {
            device_info ack{};
            ack.cmd = QUIL_PORT_ACK;
            ret = quil_dev_ioctl(m_fd, IOC_QUIL_PORT_MANAGE, &ack);
            if (ret < 0) {
                QUIL_LOG(spdlog::level::err, tag, "ioctl(IOC_QUIL_PORT_MANAGE) fail, ret: {} {}", ret,
                         strerror(errno));
                continue;  // the allocate is dropped: no worker starts
            }
            dispatch(info);
        } else if (info.cmd == QUIL_PORT_DESTROY) {
            QUIL_LOG(spdlog::level::info, tag, "cmd(QUIL_PORT_DESTROY): host destroy");
            dispatch(info);
        }
    }
    QUIL_LOG(spdlog::level::info, tag, "---");
}

void device::heartbeats() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    heart_beat beat{0, heart_beat_magic, 0};
    while (m_heartbeats.running()) {
        ++beat.sequence;
        int ret = quil_dev_ioctl(m_fd, IOC_QUIL_HEART_BEATS, &beat);
        if (ret < 0) QUIL_LOG(spdlog::level::err, tag, "ioctl(IOC_QUIL_HEART_BEATS) fail, ret: {}", ret);
        m_wake.wait(heart_beat_interval_ms);
    }
    QUIL_LOG(spdlog::level::info, tag, "---");
}

}  // namespace quil::daemon
