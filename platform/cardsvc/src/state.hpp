// State shared by the card-service stand-ins of one card kernel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "quil_cardsvc.hpp"

namespace quil::emu::cardsvc {

constexpr const char* tag = "cardsvc";

// The log socket's receiver.
class zvlog_receiver {
public:
    // Binds the socket and starts the thread; null and *error = -errno on failure.
    static std::unique_ptr<zvlog_receiver> start(const std::string& socket, const std::string& log_file,
                                                 int* error);
    ~zvlog_receiver();  // stops the thread, removes the socket
    zvlog_receiver(const zvlog_receiver&) = delete;
    zvlog_receiver& operator=(const zvlog_receiver&) = delete;

    uint64_t records() const;

private:
    zvlog_receiver() = default;
    void run();
    void write_record(const char* data, size_t len);

    std::string m_socket;
    std::string m_log_file;
    int m_sock = -1;
    int m_stop_fd = -1;  // eventfd: stop
    std::thread m_thread;
    mutable std::mutex m_mtx;  // guards m_out, m_written and m_records
    FILE* m_out = nullptr;
    uint64_t m_written = 0;  // bytes in the current file
    uint64_t m_records = 0;
};

struct state {
    config cfg;
    uint8_t* mem = nullptr;  // card memory mapped into this process

    std::mutex mtx;  // guards settings, the area headers and m_receiver replacement
    card_config settings;
    std::unique_ptr<zvlog_receiver> receiver;

    // Sleepers of "/dev/zv_hrtimer".
    std::mutex sleep_mtx;  // guards stopping, sleeps and last_us
    std::condition_variable sleep_cv;
    bool stopping = false;
    uint64_t sleeps = 0;
    uint64_t last_us = 0;

    uint8_t* at(uint64_t phys) const { return mem + phys; }

    // ---- memory windows (areas.cpp); the caller holds mtx ----
    void write_chip_type_locked();
    void init_logctl_locked();
    void unconfigure_logctl_locked();  // back to "not configured" for the next library start
    void init_os_mem_locked();
    void reset_os_mem_locked();  // every module record to zero
    std::string os_mem_record_locked(uint32_t module) const;
    // Writes the default log configuration file when there is none.
    void write_default_log_config() const;

    std::string control(const std::string& key, const std::string& value);
    std::string statistics();
    std::string zvlog_socket() const;
    std::string host_path(const std::string& card_path) const { return cfg.card_root + card_path; }
};

// The nodes of the services (nodes.cpp); 0 or -errno.
int add_nodes(dev::server& srv, const std::shared_ptr<state>& st);

}  // namespace quil::emu::cardsvc
