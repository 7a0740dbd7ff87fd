#include "worker/runtime/p2p.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "logger.hpp"
#include "quil_dev.h"
#include "worker/impl/card_map.hpp"

namespace quil {
namespace worker {

namespace {

using API = pkg::runtime::p2p::API;
constexpr const char* TAG = "p2p";

// The host's id of this card (the head's device) for the request the calling thread runs: the
// table's entry of that id is this card's, whose window must lie in this worker's blocks.
thread_local uint32_t t_device = 0;

// The node, open for one request and closed on every path.
class p2p_node {
public:
    p2p_node() : m_fd(quil_dev_open(P2P_DEV_PATH, O_RDWR)) {}
    ~p2p_node() {
        if (m_fd >= 0)
            quil_dev_close(m_fd);
    }
    p2p_node(const p2p_node&) = delete;
    p2p_node& operator=(const p2p_node&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Clears the busy flag of a test on every path.
class test_slot {
public:
    explicit test_slot(std::atomic<bool>& busy) : m_busy(busy), m_held(!busy.exchange(true)) {}
    ~test_slot() {
        if (m_held)
            m_busy = false;
    }
    test_slot(const test_slot&) = delete;
    test_slot& operator=(const test_slot&) = delete;
    bool held() const { return m_held; }

private:
    std::atomic<bool>& m_busy;
    bool m_held;
};

}  // namespace

p2p::p2p(stream* owner)
    : base(owner),
      m_api("p2p", {
                       {static_cast<int32_t>(API::P2P_SETUP_CONFIG),
                        [this](auto* q, auto* r) { return P2P_SETUP_CONFIG(q, r); }},
                       {static_cast<int32_t>(API::P2P_START_BANDWIDTH_TEST),
                        [this](auto* q, auto* r) { return P2P_START_BANDWIDTH_TEST(q, r); }},
                       {static_cast<int32_t>(API::P2P_REMOVE_CONFIG),
                        [this](auto* q, auto* r) { return P2P_REMOVE_CONFIG(q, r); }},
                   }) {}

p2p::~p2p() {
    m_thread.stop();
    m_thread.join();  // every test joins its thread before its reply: nothing is left to wait for
}

void p2p::run(const void* data, const size_t& size) {
    pkg::head h{};
    if (data != nullptr && size >= sizeof h)
        std::memcpy(&h, data, sizeof h);
    t_device = h.device;
    m_api.run(m_stream, data, size);
}

int32_t p2p::P2P_SETUP_CONFIG(request_t* req, reply_t*) {
    const std::vector<pkg::runtime::p2p::p2p_config> configs = req->get_p2p_config();
    // This card's window must be memory of this worker: the card's bandwidth tests read it and
    // the peers write into it. The peers' windows are checked by their own workers, and the
    // driver lets a test write only into the window a peer's own table gives it.
    const pkg::runtime::p2p::p2p_config* own = nullptr;
    for (const auto& c : configs)
        if (static_cast<uint32_t>(c.target_id) == t_device)
            own = &c;
    if (own == nullptr) {
        QUIL_LOG(spdlog::level::err, TAG, "table of {} cards has no entry for this card ({}), refused", configs.size(),
                 t_device);
        return -EINVAL;
    }
    if (check_held(TAG, "p2p", "window", own->cmm_phy_addr, own->cmm_size, -EPERM) != 0)
        return -EPERM;
    p2p_device_config_t record{};
    // the request's decode refused more entries than the record holds
    record.device_num = static_cast<uint32_t>(std::min<size_t>(configs.size(), P2P_MAX_DEVICES));
    for (uint32_t i = 0; i < record.device_num; ++i) {
        p2p_device_info_t& d = record.devices[i];
        d.target_id = static_cast<uint32_t>(configs[i].target_id);
        d.dma_pci_addr = configs[i].dma_pci_addr;
        d.mbox_pci_addr = configs[i].mbox_pci_addr;
        d.cmm_phy_addr = configs[i].cmm_phy_addr;
        d.cmm_size = configs[i].cmm_size;
    }
    p2p_node node;
    if (node.fd() < 0) {
        QUIL_LOG(spdlog::level::err, TAG, "open p2p dev ({}) failed.", P2P_DEV_PATH);
        return -1;
    }
    const int rc = quil_dev_ioctl(node.fd(), ZV_P2P_IOC_CONFIG_SET, &record);
    if (rc < 0) {
        QUIL_LOG(spdlog::level::err, TAG, "ioctl ZV_P2P_IOC_CONFIG_SET failed, {}", std::strerror(errno));
        return -1;
    }
    return rc;
}

int32_t p2p::P2P_START_BANDWIDTH_TEST(request_t* req, reply_t* rsp) {
    test_slot slot(m_testing);
    if (!slot.held()) {
        // the service has one result thread: a second test would find it running
        QUIL_LOG(spdlog::level::err, TAG, "a bandwidth test runs already, refused");
        return -EBUSY;
    }
    p2p_node node;
    if (node.fd() < 0) {
        QUIL_LOG(spdlog::level::err, TAG, "open p2p dev ({}) failed.", P2P_DEV_PATH);
        return -1;
    }
    const int timeout = req->get_bandwidth_test_timeout();
    const std::vector<pkg::runtime::p2p::bwt_config> configs = req->get_bandwidth_test_config();
    p2p_bwt_infos_t infos{};
    infos.target_num = static_cast<uint32_t>(std::min<size_t>(configs.size(), P2P_MAX_TARGETS));
    for (uint32_t i = 0; i < infos.target_num; ++i) {
        p2p_bwt_info_t& d = infos.infos[i];
        d.target_id = static_cast<uint32_t>(configs[i].target_id);
        d.loop_count = configs[i].loop_count;
        d.loop_interval = configs[i].loop_interval;
        d.chunk_size = configs[i].chunk_size;
    }
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        QUIL_LOG(spdlog::level::err, TAG, "eventfd failed, {}", std::strerror(errno));
        return -1;
    }
    p2p_bwt_result_t result{};
    int fetched = -1;
    try {
        m_thread.start("fbwtres", SCHED_FIFO, 99, &p2p::fetch_res_thread, this, node.fd(), timeout, stop_fd, &result,
                       &fetched);
    } catch (const std::exception& e) {
        QUIL_LOG(spdlog::level::err, TAG, "result thread not started, {}", e.what());
        ::close(stop_fd);
        return -1;
    }
    const int started = quil_dev_ioctl(node.fd(), ZV_P2P_IOC_START_BWT, &infos);
    if (started < 0) {
        QUIL_LOG(spdlog::level::err, TAG, "ioctl ZV_P2P_IOC_START_BWT failed, {}", std::strerror(errno));
        const uint64_t one = 1;
        (void)!::write(stop_fd, &one, sizeof one);  // no results will come: end the wait now
    }
    m_thread.stop();
    m_thread.join();
    ::close(stop_fd);
    const int status = started < 0 ? started : fetched;
    if (status != 0)
        return status;  // the record holds only what a successful fetch wrote: nothing to report
    std::vector<pkg::runtime::p2p::bwt_result> results;
    const uint32_t count = std::min<uint32_t>(result.target_num, P2P_MAX_TARGETS);
    for (uint32_t i = 0; i < count; ++i)
        results.push_back({static_cast<int32_t>(result.results[i].target_id), result.results[i].time_avg, 0, 0});
    rsp->set_bandwidth_test_result(results.data(), static_cast<unsigned>(results.size()));
    return 0;
}

void p2p::fetch_res_thread(int fd, int timeout, int stop_fd, p2p_bwt_result_t* result, int* status) {
    QUIL_LOG(spdlog::level::debug, TAG, "+++");
    int rc = -1;
    if (fd >= FD_SETSIZE || stop_fd >= FD_SETSIZE) {
        QUIL_LOG(spdlog::level::err, TAG, "descriptor {} beyond what select takes", std::max(fd, stop_fd));
    } else {
        fd_set readable;
        int ready;
        do {
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            FD_SET(stop_fd, &readable);
            timeval limit{timeout / 1000, (timeout % 1000) * 1000};
            ready = quil_dev_select(std::max(fd, stop_fd) + 1, &readable, nullptr, nullptr,
                                    timeout < 0 ? nullptr : &limit);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            QUIL_LOG(spdlog::level::err, TAG, "select error");
            std::perror("select");
            rc = ready;
        } else if (ready == 0) {
            QUIL_LOG(spdlog::level::err, TAG, "select timeout");
        } else if (!FD_ISSET(fd, &readable)) {
            QUIL_LOG(spdlog::level::debug, TAG, "test not started, no results to wait for");
        } else {
            rc = quil_dev_ioctl(fd, ZV_P2P_IOC_FETCH_BWT_RESULT, result);
            if (rc < 0)
                QUIL_LOG(spdlog::level::err, TAG, "ioctl ZV_P2P_IOC_FETCH_BWT_RESULT failed, {}", std::strerror(errno));
        }
    }
    *status = rc;
    QUIL_LOG(spdlog::level::debug, TAG, "---");
}

int32_t p2p::P2P_REMOVE_CONFIG(request_t*, reply_t*) {
    p2p_node node;
    if (node.fd() < 0) {
        QUIL_LOG(spdlog::level::err, TAG, "open p2p dev ({}) failed.", P2P_DEV_PATH);
        return -1;
    }
    const int rc = quil_dev_ioctl(node.fd(), ZV_P2P_IOC_DISABLE, nullptr);
    if (rc < 0) {
        QUIL_LOG(spdlog::level::err, TAG, "ioctl ZV_P2P_IOC_DISABLE failed, {}", std::strerror(errno));
        return -1;
    }
    return rc;
}

}  // namespace worker
}  // namespace quil
