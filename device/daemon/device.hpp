#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "device_info.hpp"
#include "event.hpp"
#include "quil_comm.hpp"
#include "threadx.hpp"

namespace quil::daemon {

// Receiver of the port commands of the card driver node.
class sinker {
public:
    virtual ~sinker() = default;
    // Every allocate and destroy command, on the listen thread.
    virtual void on_port_allocate(const device_info& info) = 0;
};

// The card driver node: a "listen" thread reads its commands one at a time and passes each to
// the sinks; a "heartbeats" thread proves every 3000 ms that the daemon is alive.
class device {
public:
    explicit device(quil::comm::COMM_TYPE type);
    ~device();  // close() must have run
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    // Opens the node (only for COMM_TYPE_PCIE); true when it is open.
    bool open();
    // Starts both threads; false when the node is not open.
    bool start();
    // Stops both threads and closes the node; open() and start() may follow.
    void close();

    bool register_sink(sinker* sink);
    bool unregister_sink(sinker* sink);
    void dispatch(const device_info& info);

    static constexpr int heart_beat_interval_ms = 3000;

private:
    void listen();
    void heartbeats();
    // After a failed command read: a pause (ended early by close()), so that a dead driver,
    // whose node stays readable, does not make the thread spin.
    void pause_after_failure();

    threadx m_listen;
    threadx m_heartbeats;
    event m_wake;  // paces the heartbeats; set by close()
    std::mutex m_sink_mtx;  // guards m_sinks; held while the sinks run
    std::list<sinker*> m_sinks;
    quil::comm::COMM_TYPE m_type;
    int32_t m_fd = -1;     // written only while no device thread runs
    int m_stop_fd = -1;    // eventfd: ends the listen thread's wait on close()
};

}  // namespace quil::daemon
