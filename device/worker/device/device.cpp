#include "worker/device/device.hpp"

#include "logger.hpp"
#include "worker/port/port.hpp"

namespace quil {
namespace worker {

namespace {
constexpr const char* tag = "device";
}

device::device(comm::COMM_TYPE type, std::array<uint32_t, 4> ports, uint32_t dma_buf_size)
    : m_comm_type(type), m_ports(ports), m_msg_port(std::make_shared<port>(type, ports, dma_buf_size)) {
    // the listeners report a dead host here; main ends the worker
    m_msg_port->set_link_down_handler([this] { m_link_down.set(); });
}

device::~device() = default;

bool device::open() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    if (!m_msg_port->open())
        return false;
    QUIL_LOG(spdlog::level::info, tag, "---");
    return true;
}

bool device::start() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    if (!m_msg_port->start())
        return false;
    QUIL_LOG(spdlog::level::info, tag, "---");
    return true;
}

void device::close() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    m_msg_port->close();
    QUIL_LOG(spdlog::level::info, tag, "---");
}

}  // namespace worker
}  // namespace quil
