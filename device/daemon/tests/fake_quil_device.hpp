#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_info.hpp"
#include "quil_dev_server.hpp"

namespace quil::daemon::testing {

// A card driver node "/dev/quil_device" served by the test process for one card: commands the
// test queues are read one by one (the node is readable while one waits), answers and heartbeats
// are recorded. Every wait is bounded.
class fake_quil_device {
public:
    struct beat {
        heart_beat record;
        std::chrono::steady_clock::time_point at;
        bool failed;
    };

    // Serves the node of `card` of the platform in `run`; null when that fails.
    static std::unique_ptr<fake_quil_device> start(const std::string& run, int card);
    ~fake_quil_device();

    void push(const device_info& command);
    // Fault switches: the answer ioctl or the heartbeat ioctl fails with -EIO.
    void fail_answers(bool on);
    void fail_beats(bool on);

    std::vector<device_info> answers() const;
    std::vector<beat> beats() const;
    size_t pending() const;
    size_t open_files() const;

    // Bounded waits; false on time-out.
    bool wait_beats(size_t n, int timeout_ms) const;
    bool wait_answers(size_t n, int timeout_ms) const;
    bool wait_refused(size_t n, int timeout_ms) const;  // answers failed by the switch
    bool wait_drained(int timeout_ms) const;  // every queued command has been read
    bool wait_open_files(size_t n, int timeout_ms) const;

private:
    class file;
    fake_quil_device() = default;
    long manage(quil::emu::dev::caller& who, uint64_t arg);
    long heart(quil::emu::dev::caller& who, uint64_t arg);
    // Waits until `done` holds; it runs under m_mtx after each change.
    bool wait_for(const std::function<bool()>& done, int timeout_ms) const;

    std::unique_ptr<quil::emu::dev::server> m_srv;
    mutable std::mutex m_mtx;  // guards everything below
    mutable std::condition_variable m_changed;
    std::deque<device_info> m_commands;
    std::vector<device_info> m_answers;
    std::vector<beat> m_beats;
    size_t m_refused = 0;
    bool m_fail_answers = false;
    bool m_fail_beats = false;
};

// A command record.
device_info command(uint32_t cmd, uint32_t host_pid, std::vector<uint32_t> ports, uint32_t dma_buf_size = 1048576,
                    uint32_t log_level = 2, uint32_t port_num = 4);

}  // namespace quil::daemon::testing
