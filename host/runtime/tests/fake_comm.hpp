#pragma once

// A transport in the test process: what is sent is recorded and, unless told otherwise, echoed
// back on the plain listener's queue, so replies carry the request's own head. Sends can be held
// at a gate, refused, or the link can be made to go down; the listeners can be kept from taking
// anything, so that only callers polling the transport (a receive with time-out 0) take replies.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quil_comm.hpp"

namespace rt_test {

class fake_comm : public quil::comm::icomm {
public:
    struct sent {
        std::vector<uint8_t> bytes;
        int64_t flag;
    };

    explicit fake_comm(quil::comm::COMM_TYPE type = quil::comm::COMM_TYPE_PCIE) {
        m_attrs[quil::comm::ATTR_TYPE] = type;
    }

    bool open(const quil::comm::comm_args_t*) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_closed = false;
        return true;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_closed = true;
        m_cv.notify_all();
    }
    size_t send(const void* data, size_t size, int64_t flag, int32_t) override {
        std::unique_lock<std::mutex> lock(m_mtx);
        ++m_sending;
        m_peak_sending = std::max(m_peak_sending, m_sending);
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return !m_hold || m_down; });
        --m_sending;
        if (m_down || m_refuse)
            return 0;
        const auto* b = static_cast<const uint8_t*>(data);
        m_sent.push_back({std::vector<uint8_t>(b, b + size), flag});
        if (m_echo)
            m_queue[0].emplace_back(b, b + size);
        m_cv.notify_all();
        return size;
    }
    size_t recv(void** buffer, int64_t flag, int32_t timeout_ms) override {
        const int i = flag == 0 ? 0 : 1;
        std::unique_lock<std::mutex> lock(m_mtx);
        // a held listener (a receive that waits) takes nothing until it is let go; a poll
        // (time-out 0) takes what is queued
        const bool poll = timeout_ms == 0;
        auto ready = [&] { return m_closed || m_down || (!m_queue[i].empty() && (poll || !m_hold_listeners)); };
        if (timeout_ms < 0)
            m_cv.wait(lock, ready);
        else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready))
            return 0;
        if (m_queue[i].empty())
            return 0;
        if (poll)
            ++m_polled;
        std::vector<uint8_t> bytes = std::move(m_queue[i].front());
        m_queue[i].pop_front();
        m_cv.notify_all();
        if (bytes.empty())
            return 0;  // an empty receive hands out no buffer
        void* out = std::malloc(bytes.empty() ? 1 : bytes.size());
        std::memcpy(out, bytes.data(), bytes.size());
        ++m_outstanding;
        *buffer = out;
        return bytes.size();
    }
    void free(void* buffer) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        --m_outstanding;
        std::free(buffer);
    }
    bool get_attr(const char* name, quil::comm::attr_value& value) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (std::strcmp(name, quil::comm::ATTR_LINK_DOWN) == 0) {
            value = static_cast<uint32_t>(m_down || m_closed ? 1 : 0);
            return true;
        }
        auto it = m_attrs.find(name);
        if (it == m_attrs.end())
            return false;
        value = it->second;
        return true;
    }
    bool set_attr(const char* name, const quil::comm::attr_value& value) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_attrs[name] = value;
        return true;
    }

    // test controls
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_hold = on;
        m_cv.notify_all();
    }
    void hold_listeners(bool on) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_hold_listeners = on;
        m_cv.notify_all();
    }
    // Packages taken by receives that do not wait (callers polling), not by the listeners.
    int polled() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_polled;
    }
    void echo(bool on) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_echo = on;
    }
    void refuse(bool on) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_refuse = on;
    }
    void go_down() {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_down = true;
        m_cv.notify_all();
    }
    void inject(std::vector<uint8_t> bytes, int listener = 0) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_queue[listener].push_back(std::move(bytes));
        m_cv.notify_all();
    }
    // True when `n` sends are blocked at the gate within a bound.
    bool wait_sending(int n) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_sending >= n; });
    }
    // True when the listeners took everything queued for them, within a bound.
    bool wait_drained() {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_queue[0].empty() && m_queue[1].empty(); });
    }
    // True when `n` packages were sent within a bound.
    bool wait_sent(size_t n) {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_sent.size() >= n; });
    }
    // The most sends that were under way at once.
    int peak_sending() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_peak_sending;
    }
    std::vector<sent> sent_packages() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_sent;
    }
    // Received buffers not yet given back.
    int outstanding() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_outstanding;
    }

private:
    std::mutex m_mtx;  // guards everything below
    std::condition_variable m_cv;
    std::unordered_map<std::string, quil::comm::attr_value> m_attrs;
    std::deque<std::vector<uint8_t>> m_queue[2];
    std::vector<sent> m_sent;
    bool m_closed = true;
    bool m_hold = false;
    bool m_hold_listeners = false;
    int m_polled = 0;
    bool m_echo = true;
    bool m_refuse = false;
    bool m_down = false;
    int m_sending = 0;
    int m_peak_sending = 0;
    int m_outstanding = 0;
};

}  // namespace rt_test
