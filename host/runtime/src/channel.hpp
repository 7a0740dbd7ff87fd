#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "quil_comm.hpp"
#include "threadx.hpp"

namespace quil::rt {

// One received package as the sinks see it; the buffer goes back to the transport when the last
// holder lets go.
struct channel_data {
    uint64_t seq_num;
    uint32_t device;
    uint32_t context;
    uint32_t stream;
    void* data;   // the whole package, head included
    size_t size;  // always > 24
};

class sinker {
public:
    virtual ~sinker() = default;
    virtual void on_data(std::shared_ptr<channel_data> data) = 0;
    // The channel went offline (card released, reported disconnected, or the link went down):
    // nothing sent before will be answered.
    virtual void on_offline() {}
};

// The host end of the link to one card: listen threads that hand every received package to the
// sinks, and sends on behalf of the streams.
class channel {
public:
    // Raises std::bad_variant_access when the transport does not name its kind.
    explicit channel(std::shared_ptr<quil::comm::icomm> comm);
    ~channel();
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    bool start();
    void stop();
    // Sends fail from now on and every sink is told; idempotent.
    void offline();
    bool is_offline() const { return m_offline; }
    // `polled`: no reply is due, or its caller will poll for it (poll_begin). Otherwise a plain
    // listener kept off the port goes back to it.
    bool send(const void* data, size_t size, long flag, int timeout, bool polled = false);
    // For a caller that spins on its reply: takes one package already queued on the plain port
    // (where a package is one message) without waiting and hands it to the sinks, as the plain
    // listener would. False when nothing was queued (or the transport is not PCIe).
    bool poll_plain();
    // A caller starts and ends polling (`replied`: its reply came). While callers poll, and for
    // park_linger after the last poll while nothing else asks for it, "listen-1" stays off the
    // plain port: the kernel does not wake it for every reply a poller takes. A poller that ends
    // without its reply hands the port back to it at once.
    void poll_begin();
    void poll_end(bool replied);
    void register_sink(sinker* sink);
    void unregister_sink(sinker* sink);
    quil::comm::COMM_TYPE comm_type() const { return m_comm_type; }

    static constexpr std::chrono::milliseconds park_linger{2};
    // The plain listener's receive time-out on PCIe: how soon it sees that callers poll.
    static constexpr int plain_listen_ms = 20;

private:
    void listen(int index, long flag);
    // The plain listener between receives: waits while the port is the pollers' (above).
    void park_plain_listener();
    void unpark_plain_listener();
    void dispatch(int index, const channel_data& record);
    std::shared_ptr<channel_data> create_channel_data(const channel_data& record);
    bool link_down();

    std::array<quil::threadx, 2> m_thread;
    std::shared_ptr<quil::comm::icomm> m_comm;
    std::array<std::mutex, 2> m_mtx_sinks;        // each guards the m_sinks list of its listener
    std::array<std::vector<sinker*>, 2> m_sinks;  // not owned
    std::atomic<bool> m_offline{false};
    std::mutex m_mtx_offline;  // serialises the offline notice (taken before the sink mutexes)
    std::mutex m_mtx_poll;     // held by the one caller reading the plain port (poll_plain), never waited for
    std::atomic<int> m_pollers{0};         // callers between poll_begin and poll_end
    std::atomic<uint64_t> m_polls{0};      // poll_begin calls so far
    std::atomic<bool> m_listener_wanted{false};  // a reply is due that nobody polls for
    std::atomic<bool> m_parked{false};     // "listen-1" is in park_plain_listener
    std::mutex m_mtx_park;                 // with m_cv_park: the parked listener's wake-up
    std::condition_variable m_cv_park;
    quil::comm::COMM_TYPE m_comm_type;
};

}  // namespace quil::rt
