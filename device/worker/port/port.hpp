#pragma once

// The message port of the host process that the worker serves: the transport instance, the
// channel over it and the stream that runs its packages.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "worker/channel/channel.hpp"
#include "quil_comm.hpp"

namespace quil {
namespace worker {

class stream;

class port {
public:
    port(comm::COMM_TYPE type, std::array<uint32_t, 4> ports, uint32_t dma_buf_size);
    ~port();  // closes what is still open
    port(const port&) = delete;
    port& operator=(const port&) = delete;

    bool open();
    bool start();
    void close();
    bool send(const void* data, size_t size, int64_t flag, int32_t timeout);
    bool register_sink(sinker* sink);
    bool unregister_sink(sinker* sink);
    void set_link_down_handler(std::function<void()> handler);

private:
    comm::COMM_TYPE m_comm_type;
    std::array<uint32_t, 4> m_ports;
    std::shared_ptr<comm::icomm> m_comm;
    std::unique_ptr<channel> m_channel;
    std::unique_ptr<stream> m_stream;  // destroyed first: its packages release into the channel
    bool m_open = false;               // the transport is open
    bool m_copy_check_missing = false;  // the transport refused the check of memory copies
};

}  // namespace worker
}  // namespace quil
