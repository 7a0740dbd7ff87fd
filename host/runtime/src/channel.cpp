#include "channel.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <variant>

#include "block_cache.hpp"
#include "quil_package.hpp"
#include "rt_util.hpp"

namespace quil::rt {

namespace {
constexpr const char* TAG = "channel";

quil::comm::COMM_TYPE read_comm_type(quil::comm::icomm& comm) {
    quil::comm::attr_value value{int32_t{0}};
    comm.get_attr(quil::comm::ATTR_TYPE, value);
    return std::get<quil::comm::COMM_TYPE>(value);
}
}  // namespace

channel::channel(std::shared_ptr<quil::comm::icomm> comm)
    : m_comm(std::move(comm)), m_comm_type(read_comm_type(*m_comm)) {}

channel::~channel() {
    // a listener still joinable here would end the process: stop() is the owner's, but be safe
    offline();
    for (auto& t : m_thread)
        t.stop();
    unpark_plain_listener();
    for (auto& t : m_thread)
        t.join();
}

bool channel::start() {
    RT_LOG_I(TAG, "+++");
    if (!m_comm) {
        RT_LOG_E(TAG, "comm instance is nil");
        return false;
    }
    m_offline = false;
    if (m_comm_type == quil::comm::COMM_TYPE_PCIE) {
        m_thread[0].start("listen-1", 1, 99, &channel::listen, this, 0, 0L);
        m_thread[1].start("listen-2", 1, 99, &channel::listen, this, 1, 1L);
    } else {
        m_thread[0].start("listen", 1, 99, &channel::listen, this, 0, 0L);
    }
    RT_LOG_I(TAG, "---");
    return true;
}

bool channel::poll_plain() {
    if (m_comm_type != quil::comm::COMM_TYPE_PCIE || m_offline)
        return false;
    // one caller at a time: the others test their own event and yield
    std::unique_lock<std::mutex> turn(m_mtx_poll, std::try_to_lock);
    if (!turn.owns_lock())
        return false;
    void* buffer = nullptr;
    const size_t count = m_comm->recv(&buffer, 0L, 0);
    if (count > sizeof(quil::pkg::head)) {
        quil::pkg::head h;
        std::memcpy(&h, buffer, sizeof h);
        try {
            dispatch(0, channel_data{h.seq_num, h.device, h.context, h.stream, buffer, count});
        } catch (const std::bad_alloc&) {
            RT_LOG_E(TAG, "no memory for a reply of {} bytes, dropped", count);  // the buffer went back
        }
        return true;
    }
    if (buffer != nullptr)
        m_comm->free(buffer);
    if (count != 0)
        RT_LOG_E(TAG, "invalid recv size {}", count);
    return false;
}

void channel::poll_begin() {
    m_polls.fetch_add(1);
    m_pollers.fetch_add(1);
}

void channel::poll_end(bool replied) {
    m_pollers.fetch_sub(1);
    if (!replied)
        unpark_plain_listener();
}

void channel::unpark_plain_listener() {
    m_listener_wanted.store(true);
    if (!m_parked.load())
        return;
    std::lock_guard<std::mutex> lock(m_mtx_park);
    m_cv_park.notify_all();
}

void channel::park_plain_listener() {
    std::unique_lock<std::mutex> lock(m_mtx_park);
    m_parked.store(true);
    uint64_t seen = m_polls.load() - 1;  // the first pass always waits while a poll happened
    while (m_thread[0].running() && !m_offline && !m_listener_wanted.load() &&
           (m_pollers.load() > 0 || m_polls.load() != seen)) {
        seen = m_polls.load();
        m_cv_park.wait_for(lock, park_linger);
    }
    m_parked.store(false);
}

bool channel::link_down() {
    quil::comm::attr_value value{int32_t{0}};
    if (!m_comm->get_attr(quil::comm::ATTR_LINK_DOWN, value))
        return false;
    const uint32_t* down = std::get_if<uint32_t>(&value);
    return down != nullptr && *down != 0;
}

// The host listener threads ("listen", "listen-1"/"listen-2" on PCIe): each sleeps in the
// transport's receive, and hands a reply to its stream (stream::on_data), which wakes the
// waiting caller (task::set_response). A caller spinning on its reply takes plain replies off
// the port itself (poll_plain); "listen-1" then keeps off the port (park_plain_listener), so the
// kernel does not wake it for a reply it would not find.
void channel::listen(int index, long flag) {
    RT_LOG_I(TAG, "{} flag: {} +++", index, flag);
    const bool plain_pcie = index == 0 && m_comm_type == quil::comm::COMM_TYPE_PCIE;
    // A poll begun since the last receive keeps it off the port too: a reply taken here hands
    // its poller the event at once, and that poller may end its poll before this loop looks.
    uint64_t polls_seen = m_polls.load();
    while (m_thread[index].running() && !m_offline) {
        if (plain_pcie && !m_listener_wanted.load() && (m_pollers.load() > 0 || m_polls.load() != polls_seen)) {
            park_plain_listener();
            polls_seen = m_polls.load();
            continue;
        }
        polls_seen = m_polls.load();
        m_listener_wanted.store(false);
        void* buffer = nullptr;
        // the plain listener comes back now and then to see whether callers poll
        const size_t count = m_comm->recv(&buffer, flag, plain_pcie ? plain_listen_ms : -1);
        if (count > sizeof(quil::pkg::head)) {
            quil::pkg::head h;
            std::memcpy(&h, buffer, sizeof h);
            dispatch(index, channel_data{h.seq_num, h.device, h.context, h.stream, buffer, count});
            continue;
        }
        if (count != 0 && buffer != nullptr)
            m_comm->free(buffer);
        if (m_offline)
            break;
        if (count == 0 && plain_pcie && !link_down())
            continue;  // timed out
        if (link_down()) {
            // the peer is gone: every waiter of this card is told at once, and the loop ends
            RT_LOG_W(TAG, "link down, listener {} ends", index);
            offline();
            break;
        }
        RT_LOG_E(TAG, "invalid recv size {}", count);
    }
    RT_LOG_I(TAG, "{} flag: {} ---", index, flag);
}

namespace {

// A reply's record and its transport, in one block that the record's shared pointer owns (from
// the record cache: no allocation per reply); the last holder gives the buffer back. Holding the
// transport keeps a reply kept past the card's release valid.
struct held_record {
    channel_data record;
    std::shared_ptr<quil::comm::icomm> comm;
    held_record(const channel_data& r, std::shared_ptr<quil::comm::icomm> c) : record(r), comm(std::move(c)) {}
    ~held_record() { comm->free(record.data); }
    held_record(const held_record&) = delete;
    held_record& operator=(const held_record&) = delete;
};

}  // namespace

std::shared_ptr<channel_data> channel::create_channel_data(const channel_data& record) {
    std::shared_ptr<held_record> held;
    try {
        held = std::allocate_shared<held_record>(quil::record_allocator<held_record>(), record, m_comm);
    } catch (...) {
        m_comm->free(record.data);
        throw;
    }
    return std::shared_ptr<channel_data>(held, &held->record);
}

void channel::dispatch(int index, const channel_data& record) {
    std::shared_ptr<channel_data> data = create_channel_data(record);
    std::lock_guard<std::mutex> lock(m_mtx_sinks[index]);
    for (sinker* sink : m_sinks[index])
        sink->on_data(data);
}

bool channel::send(const void* data, size_t size, long flag, int timeout, bool polled) {
    if (m_offline)
        return false;
    if (!polled)
        unpark_plain_listener();
    // a package longer than a plain message goes by transfer whatever the flag: sent plain, the
    // transport would refuse it
    if (m_comm_type == quil::comm::COMM_TYPE_PCIE && (flag < 0 || (flag == 0 && size > 1024)))
        flag = size > 1024 ? 1 : 0;
    const size_t sent = m_comm->send(data, size, flag, timeout);
    if (sent == size)
        return true;
    RT_LOG_E(TAG, "send {} bytes, but {} bytes sent", size, sent);
    return false;
}

void channel::register_sink(sinker* sink) {
    for (int i = 0; i < 2; ++i) {
        std::lock_guard<std::mutex> lock(m_mtx_sinks[i]);
        if (std::find(m_sinks[i].begin(), m_sinks[i].end(), sink) == m_sinks[i].end())
            m_sinks[i].push_back(sink);
    }
    RT_LOG_D(TAG, "sink {:#x} is registed", reinterpret_cast<uintptr_t>(sink));
}

void channel::unregister_sink(sinker* sink) {
    for (int i = 0; i < 2; ++i) {
        std::lock_guard<std::mutex> lock(m_mtx_sinks[i]);
        auto it = std::find(m_sinks[i].begin(), m_sinks[i].end(), sink);
        if (it != m_sinks[i].end())
            m_sinks[i].erase(it);
    }
    RT_LOG_D(TAG, "sink {:#x} is unregisted", reinterpret_cast<uintptr_t>(sink));
}

void channel::offline() {
    std::lock_guard<std::mutex> once(m_mtx_offline);
    if (m_offline.exchange(true))
        return;
    RT_LOG_I(TAG, "set offline");
    unpark_plain_listener();
    // every sink is in both lists: one pass tells each once
    std::lock_guard<std::mutex> lock(m_mtx_sinks[0]);
    for (sinker* sink : m_sinks[0])
        sink->on_offline();
}

void channel::stop() {
    RT_LOG_I(TAG, "stop listen-1");
    m_thread[0].stop();
    unpark_plain_listener();
    m_thread[0].join();
    if (m_comm_type == quil::comm::COMM_TYPE_PCIE) {
        RT_LOG_I(TAG, "stop listen-2");
        m_thread[1].stop();
        m_thread[1].join();
    }
    RT_LOG_I(TAG, "---");
}

}  // namespace quil::rt
