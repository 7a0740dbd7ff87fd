#include "worker/channel/channel.hpp"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "block_cache.hpp"
#include "logger.hpp"
#include "quil_package.hpp"

namespace quil {
namespace worker {

namespace {

constexpr const char* tag = "channel";
constexpr uint32_t memcpy_frame_type = 0x41050100;
constexpr size_t plain_limit = 1024;  // answers up to this size go as one plain message

}  // namespace

channel::channel(std::shared_ptr<comm::icomm> comm, std::array<uint32_t, 4> ports)
    : m_ports(ports), m_comm(std::move(comm)) {}

channel::~channel() {
    // a listener still running here would outlive its object
    for (auto& t : m_thread) {
        t.stop();
        t.join();
    }
}

bool channel::start() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    if (!m_comm) {
        QUIL_LOG(spdlog::level::err, tag, "comm instance is nil");
        return false;
    }
    m_thread[0].start("listen-1", SCHED_FIFO, 99, &channel::listen, this, 0, static_cast<int64_t>(comm::PCIE_MSG));
    m_thread[1].start("listen-2", SCHED_FIFO, 99, &channel::listen, this, 1, static_cast<int64_t>(comm::PCIE_DMA));
    QUIL_LOG(spdlog::level::info, tag, "---");
    return true;
}

void channel::stop() {
    QUIL_LOG(spdlog::level::info, tag, "+++");
    QUIL_LOG(spdlog::level::info, tag, "stop listen-1");
    m_thread[0].stop();
    m_thread[0].join();
    QUIL_LOG(spdlog::level::info, tag, "stop listen-2");
    m_thread[1].stop();
    m_thread[1].join();
    QUIL_LOG(spdlog::level::info, tag, "---");
}

void channel::offline() {
    QUIL_LOG(spdlog::level::info, tag, "set offline");
    m_offline = true;
}

bool channel::send(const void* data, size_t size, int64_t flag, int32_t timeout) {
    if (m_offline)
        return false;
    if (flag < 0)
        flag = size > plain_limit ? 1 : 0;
    const size_t sent = m_comm->send(data, size, flag, timeout);
    if (sent == size)
        return true;
    QUIL_LOG(spdlog::level::err, tag, "send {} bytes, but {} bytes sent", size, sent);
    return false;
}

bool channel::register_sink(sinker* sink) {
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        std::lock_guard<std::mutex> lock(m_mtx_sinks[i]);
        auto& list = m_sinks[i];
        if (std::find(list.begin(), list.end(), sink) != list.end())
            QUIL_LOG(spdlog::level::warn, tag, "sink {:#x} is already registered", reinterpret_cast<uintptr_t>(sink));
        else
            list.push_back(sink);
    }
    QUIL_LOG(spdlog::level::info, tag, "sink {:#x} is registed", reinterpret_cast<uintptr_t>(sink));
    return true;
}

bool channel::unregister_sink(sinker* sink) {
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        std::lock_guard<std::mutex> lock(m_mtx_sinks[i]);
        auto& list = m_sinks[i];
        auto it = std::find(list.begin(), list.end(), sink);
        if (it != list.end())
            list.erase(it);
    }
    QUIL_LOG(spdlog::level::info, tag, "sink {:#x} is unregisted", reinterpret_cast<uintptr_t>(sink));
    return true;
}

bool channel::link_down() const {
    comm::attr_value v{uint32_t{0}};
    return m_comm->get_attr(comm::ATTR_LINK_DOWN, v) && v.index() == 1 && std::get<uint32_t>(v) != 0;
}

// The card listener threads ("listen-1": plain messages, "listen-2": transfers; real-time): each
// sleeps in the transport's receive and hands a package to the stream (stream::on_channel_data),
// which runs a control package on this thread and queues any other on its context's pool.
void channel::listen(int32_t index, int64_t flag) {
    QUIL_LOG(spdlog::level::info, tag, "{} flag: {} +++", index, flag);
    const uint32_t p0 = m_ports[2 * index], p1 = m_ports[2 * index + 1];
    while (m_thread[index].running()) {
        if (m_offline)
            break;
        void* buffer = nullptr;
        const size_t count = m_comm->recv(&buffer, flag, -1);
        if (count == 0) {
            if (buffer)
                m_comm->free(buffer);
            // A dead peer makes every receive return at once: end instead of spinning, and let
            // the owner end the worker.
            if (!m_offline && link_down()) {
                QUIL_LOG(spdlog::level::err, tag, "link down, listener {} ends", index);
                if (!m_link_down_reported.exchange(true) && m_on_link_down)
                    m_on_link_down();
                break;
            }
            dispatch(index, std::make_shared<channel_data>(channel_data{{p0, p1}, 0, nullptr, 0}));
            continue;
        }
        if (count <= sizeof(pkg::head)) {
            if (buffer)
                m_comm->free(buffer);
            if (m_offline)
                break;
            QUIL_LOG(spdlog::level::err, tag, "invalid recv size {}", count);
            continue;
        }
        pkg::head h;
        std::memcpy(&h, buffer, sizeof h);
        if (h.type == memcpy_frame_type) {
            m_comm->free(buffer);  // served by the transport's memory-copy handler
            continue;
        }
        dispatch(index, channel_data{{p0, p1}, h.context, buffer, count});
    }
    QUIL_LOG(spdlog::level::info, tag, "{} flag: {} ---", index, flag);
}

void channel::dispatch(int32_t index, const channel_data& record) {
    std::shared_ptr<channel_data> data;
    try {
        data = create_channel_data(record);
    } catch (const std::bad_alloc&) {
        QUIL_LOG(spdlog::level::err, tag, "no memory for a package of {} bytes, dropped", record.size);
        return;
    }
    dispatch(index, std::move(data));
}

void channel::dispatch(int32_t index, std::shared_ptr<channel_data> record) {
    std::lock_guard<std::mutex> lock(m_mtx_sinks[index]);
    for (sinker* sink : m_sinks[index]) {
        try {
            sink->on_channel_data(record);
        } catch (const std::exception& e) {
            // the listener survives whatever a sink raises
            QUIL_LOG(spdlog::level::err, tag, "sink {:#x} failed: {}", reinterpret_cast<uintptr_t>(sink), e.what());
        } catch (...) {
            QUIL_LOG(spdlog::level::err, tag, "sink {:#x} failed", reinterpret_cast<uintptr_t>(sink));
        }
    }
}

namespace {

// A received package's record and its transport, in one block that the record's shared pointer
// owns; the last holder gives the buffer back.
struct held_record {
    channel_data record;
    std::shared_ptr<comm::icomm> comm;
    held_record(const channel_data& r, std::shared_ptr<comm::icomm> c) : record(r), comm(std::move(c)) {}
    ~held_record() {
        if (record.data)
            comm->free(record.data);
    }
    held_record(const held_record&) = delete;
    held_record& operator=(const held_record&) = delete;
};

}  // namespace

std::shared_ptr<channel_data> channel::create_channel_data(const channel_data& record) {
    std::shared_ptr<held_record> held;
    try {
        held = std::allocate_shared<held_record>(record_allocator<held_record>(), record, m_comm);
    } catch (...) {
        if (record.data)
            m_comm->free(record.data);
        throw;
    }
    return std::shared_ptr<channel_data>(held, &held->record);
}

}  // namespace worker
}  // namespace quil
