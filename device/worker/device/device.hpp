#pragma once

// What the worker's main holds: the message port of its host process.

#include <array>
#include <cstdint>
#include <memory>

#include "event.hpp"
#include "quil_comm.hpp"

namespace quil {
namespace worker {

class port;

class device {
public:
    device(comm::COMM_TYPE type, std::array<uint32_t, 4> ports, uint32_t dma_buf_size);
    ~device();
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    bool open();
    bool start();
    void close();

    // True once the host's end of the link has gone (waits up to `timeout_ms`, -1 for ever).
    bool wait_link_down(int timeout_ms) { return m_link_down.wait(timeout_ms); }

private:
    comm::COMM_TYPE m_comm_type;
    std::array<uint32_t, 4> m_ports;
    event m_link_down;  // set by a listener; outlives the port, whose listeners set it
    std::shared_ptr<port> m_msg_port;
};

}  // namespace worker
}  // namespace quil
