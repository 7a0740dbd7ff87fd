#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "channel.hpp"
#include "event.hpp"
#include "threadx.hpp"

namespace quil::rt {

class context;
class stream_manager;
class task;

// An ordered lane of requests of one context: a worker thread ("streamN") sends the queued tasks
// one at a time; as a sink of the card's channel the stream attaches replies to its pending tasks.
// A caller that waits for its task at once may send it on its own thread when nothing is queued
// or being sent (no hand-off to the stream thread); the order of the stream is kept, since the
// stream thread takes over as soon as anything is queued and never sends while the caller does.
//
// The road of a request waited for at once (the runtime's own requests, every proxy call), with
// each thread and wake-up it passes: the caller encodes it and, the stream idle, sends it itself
// (push); else it is queued and "streamN" is woken (m_cv_tasks) to send it. On the card it goes
// to a listener and, unless it runs there, to its context's pool thread (device/worker/stream).
// The reply comes on the plain port: the caller, spinning in task::wait, reads it off the port
// itself (channel::poll_plain) and no thread is woken for it, or, once the spin has ended, the
// listener "listen-1" takes it and task::set_response wakes the caller (one wake-up). A reply of
// over 1024 bytes comes by transfer, to "listen-2".
class stream : public sinker, public std::enable_shared_from_this<stream> {
public:
    static std::shared_ptr<stream> create(stream_manager* manager, uint32_t id);
    ~stream() override;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    // Queues `t` for the stream thread, or with `send_here` sends it on the calling thread when the
    // stream has nothing queued or under way. False when the stream has stopped.
    bool push(const std::shared_ptr<task>& t, bool send_here = false);
    // `polled`: the reply, if any, is polled for by its caller (channel::send).
    bool send(const void* data, size_t size, long flag, int timeout, bool polled = false);
    // A waiting caller's turn at the card's plain port (channel::poll_plain), between poll_begin
    // and poll_end (channel's).
    bool poll_reply() { return m_channel->poll_plain(); }
    void poll_begin() { m_channel->poll_begin(); }
    void poll_end(bool replied) { m_channel->poll_end(replied); }
    // How long a caller that waits at once spins on its reply: `shortest`, or a quarter more than
    // the stream's last round trip when that was longer, up to `longest`.
    std::chrono::microseconds reply_spin(std::chrono::microseconds shortest, std::chrono::microseconds longest) const {
        const long last = m_last_round_trip_us.load(std::memory_order_relaxed);
        const long spin = last + last / 4;
        return spin <= shortest.count() || last > longest.count() ? shortest
                                                                  : std::chrono::microseconds(std::min(spin, static_cast<long>(longest.count())));
    }
    void note_round_trip(std::chrono::microseconds us) { m_last_round_trip_us.store(us.count(), std::memory_order_relaxed); }
    bool synchronize(int timeout);
    void cancel_task(const std::shared_ptr<task>& t);
    void on_data(std::shared_ptr<channel_data> data) override;
    void on_offline() override;

    uint32_t id() const { return m_id; }
    uint32_t context_id() const { return m_context; }
    uint32_t device_id() const { return m_device; }
    stream_manager* manager() const { return m_manager; }
    size_t pending() const;

private:
    stream(stream_manager* manager, uint32_t id);
    void run();
    // Sends one task on the calling thread (the stream thread or a caller holding m_sending).
    void send_task(const std::shared_ptr<task>& t);
    void forget_pending(uint64_t seq_num);

    quil::threadx m_thread;
    stream_manager* m_manager;
    channel* m_channel;
    uint32_t m_id;
    uint32_t m_context;
    uint32_t m_device;
    std::list<std::shared_ptr<task>> m_tasks;
    std::mutex m_mtx_tasks;  // guards m_tasks and m_sending
    std::condition_variable m_cv_tasks;  // the stream thread sleeps here: a task queued, or the send ended
    bool m_sending = false;              // a task of this stream is being sent (by the thread or a caller)
    mutable std::mutex m_mtx_pending;  // guards m_pending; never held with m_mtx_tasks or in a send
    std::unordered_map<uint64_t, std::shared_ptr<task>> m_pending;
    quil::event m_gate;
    std::atomic<long> m_last_round_trip_us{0};  // of the last task waited for at once
};

// The streams of one context; stream 1 is the default stream.
class stream_manager {
public:
    explicit stream_manager(context* owner);
    ~stream_manager();
    stream_manager(const stream_manager&) = delete;
    stream_manager& operator=(const stream_manager&) = delete;

    stream* create_stream();
    bool destory_stream(stream* s, bool force);
    void synchronize();
    stream* default_stream() const { return m_default; }
    context* owner() const { return m_context; }
    // The live stream with this address, or null.
    std::shared_ptr<stream> find(const void* handle);

private:
    context* m_context;
    uint32_t m_next_id = 1;
    stream* m_default = nullptr;
    std::mutex m_mtx;  // guards m_streams; held through create, destroy and synchronize
    std::unordered_map<uint32_t, std::shared_ptr<stream>> m_streams;
};

}  // namespace quil::rt
