#include "quil_emu_client.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "../../dev/src/protocol.hpp"
#include "quil_bus_proto.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu::client {

namespace {

constexpr int request_timeout_ms = 5000;

std::string dir_or_default(const std::string& run) { return run.empty() ? run_dir() : run; }

// One request on a fresh connection; the connection is returned open in `keep` when asked.
int exchange(const std::string& run, const busproto::request& req, busproto::reply& rep, int timeout_ms,
             int* keep = nullptr) {
    int sock = wire::connect_to(bus_socket(dir_or_default(run)));
    if (sock < 0) return sock;
    long n = wire::send_msg(sock, &req, sizeof(req));
    if (n == 0) n = wire::recv_msg(sock, &rep, sizeof(rep), nullptr, 0, nullptr, timeout_ms);
    if (n != sizeof(rep)) {
        ::close(sock);
        return n < 0 ? static_cast<int>(n) : -EPROTO;
    }
    if (keep && rep.result >= 0)
        *keep = sock;
    else
        ::close(sock);
    return rep.result;
}

}  // namespace

port_set::~port_set() {
    if (m_sock >= 0) ::close(m_sock);
}

int port_set::release() {
    if (m_sock < 0) return -EBADF;
    busproto::request req{busproto::OP_RELEASE_PORTS, m_card, 0, 0, 0, 0, m_id};
    busproto::reply rep{};
    long n = wire::send_msg(m_sock, &req, sizeof(req));
    if (n == 0) n = wire::recv_msg(m_sock, &rep, sizeof(rep), nullptr, 0, nullptr, request_timeout_ms);
    ::close(m_sock);
    m_sock = -1;
    if (n != sizeof(rep)) return n < 0 ? static_cast<int>(n) : -EPROTO;
    return rep.result;
}

std::unique_ptr<port_set> allocate_ports(int32_t card, uint32_t count, int* error, const std::string& run) {
    busproto::request req{busproto::OP_ALLOC_PORTS, card, 0, 0, count, 0, 0};
    busproto::reply rep{};
    int sock = -1;
    int rc = exchange(run, req, rep, request_timeout_ms, &sock);
    if (rc < 0 || rep.count != count) {
        if (sock >= 0) ::close(sock);
        if (error) *error = rc < 0 ? rc : -EPROTO;
        return nullptr;
    }
    std::unique_ptr<port_set> set(new port_set());
    set->m_sock = sock;
    set->m_card = card;
    set->m_id = rep.set_id;
    set->m_ports.assign(rep.ports, rep.ports + rep.count);
    if (error) *error = 0;
    return set;
}

int ping(const std::string& run, int timeout_ms) {
    busproto::request req{busproto::OP_PING, 0, 0, 0, 0, 0, 0};
    busproto::reply rep{};
    return exchange(run, req, rep, timeout_ms);
}

std::string status(const std::string& run, int timeout_ms) {
    int sock = wire::connect_to(bus_socket(dir_or_default(run)));
    if (sock < 0) return {};
    busproto::request req{busproto::OP_STATUS, 0, 0, 0, 0, 0, 0};
    std::string text(8192, '\0');
    long n = wire::send_msg(sock, &req, sizeof(req));
    if (n == 0) n = wire::recv_msg(sock, text.data(), text.size(), nullptr, 0, nullptr, timeout_ms);
    ::close(sock);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

int shutdown(const std::string& run, int timeout_ms) {
    int sock = wire::connect_to(bus_socket(dir_or_default(run)));
    if (sock < 0) return sock;
    busproto::request req{busproto::OP_SHUTDOWN, 0, 0, 0, 0, 0, 0};
    busproto::reply rep{};
    long n = wire::send_msg(sock, &req, sizeof(req));
    if (n == 0) n = wire::recv_msg(sock, &rep, sizeof(rep), nullptr, 0, nullptr, timeout_ms);
    if (n != sizeof(rep)) {
        ::close(sock);
        return n < 0 ? static_cast<int>(n) : -EPROTO;
    }
    // The connection ends when the bus process has exited.
    char sink[256];
    int rc = -ETIMEDOUT;
    for (;;) {
        n = wire::recv_msg(sock, sink, sizeof(sink), nullptr, 0, nullptr, timeout_ms);
        if (n == 0 || n == -ECONNRESET) {
            rc = 0;
            break;
        }
        if (n < 0) {
            rc = static_cast<int>(n);
            break;
        }
    }
    ::close(sock);
    return rc;
}

std::string node_control(int32_t card, const std::string& node, const std::string& key, const std::string& value,
                         const std::string& run) {
    int sock = wire::connect_to(node_socket(dir_or_default(run), card, node));
    if (sock < 0) return std::string("error: ") + strerror(-sock);
    devproto::control_req req{};
    req.op = devproto::OP_CONTROL;
    std::strncpy(req.key, key.c_str(), sizeof(req.key) - 1);
    std::strncpy(req.value, value.c_str(), sizeof(req.value) - 1);
    std::string text(devproto::control_reply_max, '\0');
    long n = wire::send_msg(sock, &req, sizeof(req));
    if (n == 0) n = wire::recv_msg(sock, text.data(), text.size(), nullptr, 0, nullptr, request_timeout_ms);
    ::close(sock);
    if (n < 0) return std::string("error: ") + strerror(static_cast<int>(-n));
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace quil::emu::client
