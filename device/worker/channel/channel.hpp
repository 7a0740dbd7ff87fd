#pragma once

// The worker's end of the transport: two real-time listener threads that hand every received
// package to the registered sinks, and the send path of the answers.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "quil_comm.hpp"
#include "threadx.hpp"

namespace quil {
namespace worker {

// One received package; the last holder of its shared pointer gives `data` back to the transport.
struct channel_data {
    uint32_t port[2];  // the receiving listener's ports (a label)
    uint32_t context;  // the head's context
    void* data;        // the received buffer, head first
    size_t size;
};

class sinker {
public:
    virtual ~sinker() = default;
    virtual void on_channel_data(std::shared_ptr<channel_data> data) = 0;
};

class channel {
public:
    channel(std::shared_ptr<comm::icomm> comm, std::array<uint32_t, 4> ports);
    ~channel();  // the listeners must have been stopped
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    bool start();
    void stop();
    void offline();
    bool send(const void* data, size_t size, int64_t flag, int32_t timeout);
    bool register_sink(sinker* sink);
    bool unregister_sink(sinker* sink);

    // Called once, on a listener thread, when the transport reports the link down while the
    // channel is online; the listeners have ended their loops by then. Set before start.
    void set_link_down_handler(std::function<void()> handler) { m_on_link_down = std::move(handler); }

private:
    void listen(int32_t index, int64_t flag);
    void dispatch(int32_t index, const channel_data& record);
    void dispatch(int32_t index, std::shared_ptr<channel_data> record);
    std::shared_ptr<channel_data> create_channel_data(const channel_data& record);
    bool link_down() const;

    std::array<uint32_t, 4> m_ports;
    std::array<threadx, 2> m_thread;
    std::shared_ptr<comm::icomm> m_comm;
    std::array<std::mutex, 2> m_mtx_sinks;     // each guards the m_sinks list of its index
    std::array<std::list<sinker*>, 2> m_sinks;
    std::atomic<bool> m_offline{false};
    std::function<void()> m_on_link_down;
    std::atomic<bool> m_link_down_reported{false};
};

}  // namespace worker
}  // namespace quil
