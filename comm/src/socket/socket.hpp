#pragma once

#include <atomic>
#include <mutex>

#include "base.hpp"

// The ZeroMQ transport: each end publishes on its own PUB socket and subscribes to the other's.
// A package is one message of exactly its bytes; the flag is ignored.
//
// Locks: m_send_mutex serialises send (the PUB socket), m_recv_mutex serialises recv (the SUB
// socket). close takes m_send_mutex, then m_recv_mutex, so no thread is inside a ZeroMQ call
// on a socket that close releases.
class socket : public base {
public:
    socket();
    ~socket() override;  // releases what a missing close left

    bool open(const quil::comm::comm_args_t* args) override;
    void close() override;
    size_t send(const void* data, size_t size, int64_t flag, int32_t timeout_ms) override;
    size_t recv(void** buffer, int64_t flag, int32_t timeout_ms) override;
    void free(void* buffer) override;

    bool create_internal_pub();
    bool send_cmd2sub(void* pub);
    bool recv_cmdfrompub(void* sub);

    // How long a client's open waits for the server's announcement.
    static constexpr int announce_wait_ms = 5000;

private:
    void release();
    bool create_internal_sub();
    bool create_zmq_socket(void*& ctx, void*& sock, int type, const char* role);
    bool attach_zmq_socket(void* sock, const char* addr, int (*attach)(void*, const char*), const char* what);

    void* m_pub_ctx = nullptr;
    void* m_sub_ctx = nullptr;
    void* m_pub = nullptr;
    void* m_sub = nullptr;
    char m_name[64] = {};
    char m_pub_addr[64] = {};
    char m_sub_addr[64] = {};
    std::mutex m_send_mutex;
    std::mutex m_recv_mutex;
    std::atomic<bool> m_closing{false};  // set by close: a waiting recv gives up
};
