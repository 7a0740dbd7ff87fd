#include "worker/port/port.hpp"

#include "logger.hpp"
#include "worker/impl/card_map.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

namespace {
constexpr const char* tag = "port";
}

port::port(comm::COMM_TYPE type, std::array<uint32_t, 4> ports, uint32_t dma_buf_size)
    : m_comm_type(type), m_ports(ports), m_comm(quil_create_comm_instance(type)) {
    if (m_comm && dma_buf_size != 0)
        (void)m_comm->set_attr(comm::ATTR_DMA_BUF_SIZE, comm::attr_value{dma_buf_size});
    // Host-card copies reach only card memory this process holds, as the memory service's
    // requests do; the range stays pinned until the copy has ended (a free waits for it).
    if (m_comm && !m_comm->set_copy_check([](uint64_t phy, uint64_t size) -> comm::copy_hold {
            auto pin = std::make_shared<range_pin>(pin_held(tag, "copy", "card end of a host copy", phy, size));
            return *pin ? pin : nullptr;
        }))
        m_copy_check_missing = true;
    m_channel = std::make_unique<channel>(m_comm, m_ports);
    m_stream = std::make_unique<stream>(this);
}

port::~port() {
    if (m_open)
        close();
    m_stream.reset();
    m_channel.reset();
}

bool port::open() {
    QUIL_LOG(spdlog::level::info, tag, "port {} {} {} {} +++", m_ports[0], m_ports[1], m_ports[2], m_ports[3]);
    if (!m_comm || m_comm_type != comm::COMM_TYPE_PCIE)
        return false;
    if (m_copy_check_missing) {
        QUIL_LOG(spdlog::level::err, tag, "the transport takes no check of memory copies, not opened");
        return false;
    }
    comm::comm_args_t args{};
    args.pcie.handshake = true;
    args.pcie.target = 0;
    for (int i = 0; i < 4; ++i)
        args.pcie.port[i] = static_cast<int32_t>(m_ports[i]);
    if (!m_comm->open(&args))
        return false;
    m_open = true;
    QUIL_LOG(spdlog::level::info, tag, "port {} {} {} {} ---", m_ports[0], m_ports[1], m_ports[2], m_ports[3]);
    return true;
}

bool port::start() {
    QUIL_LOG(spdlog::level::info, tag, "port {} {} {} {} +++", m_ports[0], m_ports[1], m_ports[2], m_ports[3]);
    if (!m_channel->start()) {
        if (m_comm)
            m_comm->close();
        m_open = false;
        return false;
    }
    QUIL_LOG(spdlog::level::info, tag, "port {} {} {} {} ---", m_ports[0], m_ports[1], m_ports[2], m_ports[3]);
    return true;
}

void port::close() {
    QUIL_LOG(spdlog::level::info, tag, "port {} {} {} {} +++", m_ports[0], m_ports[1], m_ports[2], m_ports[3]);
    m_channel->offline();
    if (m_comm)
        m_comm->close();  // makes the listeners' pending receives return
    m_open = false;
    m_channel->stop();
    QUIL_LOG(spdlog::level::info, tag, "port {} {} {} {} ---", m_ports[0], m_ports[1], m_ports[2], m_ports[3]);
}

bool port::send(const void* data, size_t size, int64_t flag, int32_t timeout) {
    return m_channel->send(data, size, flag, timeout);
}

bool port::register_sink(sinker* sink) {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    bool ok = m_channel->register_sink(sink);
    QUIL_LOG(spdlog::level::info, tag, "---");
    return ok;
}

bool port::unregister_sink(sinker* sink) {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    bool ok = m_channel->unregister_sink(sink);
    QUIL_LOG(spdlog::level::info, tag, "---");
    return ok;
}

void port::set_link_down_handler(std::function<void()> handler) { m_channel->set_link_down_handler(std::move(handler)); }

}  // namespace worker
}  // namespace quil
