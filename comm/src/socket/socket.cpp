/*
 * Carries packages between two ends over a pair of one-way ZeroMQ links, one for each direction.
 * open derives both addresses from one port number, then makes the sockets in an order that
 * depends on the role: a server publishes first and announces itself, while a client subscribes
 * first and publishes only after hearing the announcement. send and recv then work on separate
 * sockets under separate locks, so one thread can wait for a package while another sends. close
 * raises a flag that ends a waiting recv, takes both locks and releases everything.
 */
#include "socket.hpp"

#include <arpa/inet.h>
#include <zmq.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "logger.hpp"

namespace {

constexpr const char* announcement = "create: pub";
// Counts the characters without a terminator, so the message on the wire is not a C string.
constexpr size_t announcement_len = 11;
constexpr int recv_slice_ms = 100;  // a waiting recv looks at the closing flag this often
constexpr int linger_ms = 1000;     // bounded: a dead peer never holds up close

#define SOCK_LOG(level, ...) QUIL_LOG(level, "socket", __VA_ARGS__)

const char* zerr() { return zmq_strerror(errno); }

// The text of the address that PUB sockets bind: loopback unless the setting says otherwise.
std::string bind_host(uint32_t addr) {
    if (addr == 0)
        return "*";
    in_addr a{};
    a.s_addr = htonl(addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Must run before bind or connect, because ZeroMQ applies the high-water marks only to connections
// made afterwards. Without a limit, unsent packages pile up in memory while a peer is slow.
void set_common_options(void* s) {
    int zero = 0, linger = linger_ms;
    // No high-water mark: PUB would otherwise drop packages silently under a burst.
    zmq_setsockopt(s, ZMQ_SNDHWM, &zero, sizeof zero);
    zmq_setsockopt(s, ZMQ_RCVHWM, &zero, sizeof zero);
    zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
}

}  // namespace

socket::socket() : base(quil::comm::COMM_TYPE_SOCKET) {}

// Takes no lock, so no send or recv may still be running on another thread.
socket::~socket() { release(); }

// Each socket is closed before its context, since zmq_ctx_term blocks until all sockets of the
// context are closed. Nulling the pointers makes a repeated call harmless and lets send and recv
// detect a closed transport.
void socket::release() {
    if (m_pub) {
        zmq_close(m_pub);
        m_pub = nullptr;
    }
    if (m_pub_ctx) {
        zmq_ctx_term(m_pub_ctx);
        m_pub_ctx = nullptr;
    }
    if (m_sub) {
        zmq_close(m_sub);
        m_sub = nullptr;
    }
    if (m_sub_ctx) {
        zmq_ctx_term(m_sub_ctx);
        m_sub_ctx = nullptr;
    }
}

bool socket::open(const quil::comm::comm_args_t* args) {
    if (args == nullptr) {
        SOCK_LOG(spdlog::level::err, "[{}] nil parameter", m_name);
        return false;
    }
    // Lets an object be opened again after close; with the flag still set, recv would return 0 at
    // once.
    m_closing = false;
    const auto type = args->socket.type;
    const int port = args->socket.port;
    // `ip` may fill all 24 bytes without a terminator
    const std::string ip(args->socket.ip, strnlen(args->socket.ip, sizeof args->socket.ip));
    const std::string peer = ip.empty() ? std::string("localhost") : ip;
    const std::string bind = bind_host(get_unsigned_attr(quil::comm::ATTR_SOCKET_BIND_ADDR, INADDR_LOOPBACK));
    if (type == quil::comm::SOCKET_TYPE_SERVER) {
        // The two ends get the same port and mirror each other. With port 5001 the server
        // publishes on 5001 and subscribes to 5000, while the client publishes on 5000 and
        // subscribes to 5001. The longest text, a 24-byte ip with an 11-character number, takes 42
        // characters and fits the 64-byte arrays.
        snprintf(m_pub_addr, sizeof m_pub_addr, "tcp://%s:%d", bind.c_str(), port);
        snprintf(m_sub_addr, sizeof m_sub_addr, "tcp://%s:%d", peer.c_str(), port - 1);
        snprintf(m_name, sizeof m_name, "%s", m_pub_addr);
    } else if (type == quil::comm::SOCKET_TYPE_CLIENT) {
        snprintf(m_pub_addr, sizeof m_pub_addr, "tcp://%s:%d", bind.c_str(), port - 1);
        snprintf(m_sub_addr, sizeof m_sub_addr, "tcp://%s:%d", peer.c_str(), port);
        snprintf(m_name, sizeof m_name, "%s", m_sub_addr);
    }
    SOCK_LOG(spdlog::level::info, "[{}] open  +++", m_name);

    if (type == quil::comm::SOCKET_TYPE_SERVER) {
        if (!create_internal_pub())
            return false;
        // A PUB socket drops messages for subscribers that are not connected yet. The pause gives
        // a client that is already trying to connect time to attach before the single announcement
        // goes out.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        send_cmd2sub(m_pub);
    }

    // zmq_connect returns before the peer exists, so a server's open does not wait for a client.
    if (!create_internal_sub())
        return false;  // a server's PUB socket stays until close

    if (type == quil::comm::SOCKET_TYPE_CLIENT) {
        if (!recv_cmdfrompub(m_sub)) {
            release();
            return false;
        }
        create_internal_pub();
        // Gives the server's SUB socket time to connect; packages sent before that would be
        // dropped.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    SOCK_LOG(spdlog::level::info, "[{}] open  ---", m_name);
    return true;
}

// Makes a context and a socket of `type` in `ctx`/`sock`; `role` ("pub", "sub") names them in
// the log. A failed socket releases all that open made so far.
bool socket::create_zmq_socket(void*& ctx, void*& sock, int type, const char* role) {
    errno = 0;
    ctx = zmq_ctx_new();
    if (ctx == nullptr) {
        SOCK_LOG(spdlog::level::err, "[{}] zmq_ctx_new {} fail: [{}]", m_name, role, zerr());
        return false;
    }
    errno = 0;
    sock = zmq_socket(ctx, type);
    if (sock == nullptr) {
        SOCK_LOG(spdlog::level::err, "[{}] zmq_socket {} fail: [{}]", m_name, role, zerr());
        release();
        return false;
    }
    set_common_options(sock);
    return true;
}

// Binds or connects `sock` to `addr` with `attach`; `what` names the call in the log. A failure
// releases all that open made so far.
bool socket::attach_zmq_socket(void* sock, const char* addr, int (*attach)(void*, const char*), const char* what) {
    errno = 0;
    int rc = attach(sock, addr);
    if (rc != 0) {
        SOCK_LOG(spdlog::level::err, "[{}] {} {} fail: [{}], rc = {}\n", m_name, what, addr, zerr(), rc);
        release();
        return false;
    }
    return true;
}

bool socket::create_internal_pub() {
    if (!create_zmq_socket(m_pub_ctx, m_pub, ZMQ_PUB, "pub") ||
        !attach_zmq_socket(m_pub, m_pub_addr, zmq_bind, "zmq_bind pub"))
        return false;
    SOCK_LOG(spdlog::level::info, "[{}] open: {}", m_name, m_pub_addr);
    return true;
}

bool socket::create_internal_sub() {
    if (!create_zmq_socket(m_sub_ctx, m_sub, ZMQ_SUB, "sub") ||
        !attach_zmq_socket(m_sub, m_sub_addr, zmq_connect, "zmq_connect sub"))
        return false;
    errno = 0;
    // A prefix of length 0 matches every message. Without a subscription a SUB socket delivers
    // nothing.
    if (zmq_setsockopt(m_sub, ZMQ_SUBSCRIBE, "", 0) != 0) {
        SOCK_LOG(spdlog::level::err, "[{}] zmq_setsockopt ZMQ_SUBSCRIBE fail: [{}]", m_sub_addr, zerr());
        release();
        return false;
    }
    SOCK_LOG(spdlog::level::info, "[{}] open: {}", m_name, m_sub_addr);
    return true;
}

bool socket::send_cmd2sub(void* pub) {
    zmq_msg_t msg;
    zmq_msg_init_size(&msg, announcement_len);
    std::memcpy(zmq_msg_data(&msg), announcement, announcement_len);
    errno = 0;
    const int rc = zmq_msg_send(&msg, pub, 0);
    // After a successful send ZeroMQ owns the content and this closes an empty message; after a
    // failure it frees the content.
    zmq_msg_close(&msg);
    if (rc < 0) {
        SOCK_LOG(spdlog::level::err, "[{}] send_cmd2sub fail: [{}] / [{}]", m_pub_addr, rc, zerr());
        return false;
    }
    return true;
}

bool socket::recv_cmdfrompub(void* sub) {
    // The wait is bounded: a server that announced before this end subscribed is not waited
    // for endlessly; open then fails and may be repeated.
    int slice = recv_slice_ms;
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &slice, sizeof slice);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(announce_wait_ms);
    // Messages without the announcement text are discarded while waiting. With a silent server the
    // loop makes about 50 rounds of 100 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        errno = 0;
        const int rc = zmq_msg_recv(&msg, sub, 0);
        if (rc < 0) {
            // Saved first, because zmq_msg_close may overwrite errno.
            const int err = errno;
            zmq_msg_close(&msg);
            if (err != EAGAIN)
                SOCK_LOG(spdlog::level::err, "[{}] zmq_msg_recv fail: [{}] / [{}]", m_sub_addr, rc, zmq_strerror(err));
            if (err == ETERM || err == ENOTSOCK)
                return false;
            continue;
        }
        const std::string text(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
        zmq_msg_close(&msg);
        if (text.find(announcement) != std::string::npos)
            return true;
    }
    SOCK_LOG(spdlog::level::err, "[{}] no \"{}\" from the server within {} ms", m_sub_addr, announcement,
             announce_wait_ms);
    return false;
}

void socket::close() {
    SOCK_LOG(spdlog::level::info, "[{}] close +++", m_name);
    // Set before locking: a recv without a time-out holds m_recv_mutex while it waits and lets go
    // only when it sees the flag, within about one slice.
    m_closing = true;
    {
        std::lock_guard<std::mutex> send_lock(m_send_mutex);
        std::lock_guard<std::mutex> recv_lock(m_recv_mutex);
        release();
    }
    SOCK_LOG(spdlog::level::info, "[{}] close ---", m_name);
    m_name[0] = '\0';
}

// Returns the size once ZeroMQ has queued the package, which does not prove that a subscriber got
// it. An empty package is legal and returns 0, the same value as a failure. A negative time-out
// means no limit.
size_t socket::send(const void* data, size_t size, int64_t /*flag*/, int32_t timeout_ms) {
    std::lock_guard<std::mutex> lock(m_send_mutex);
    if (m_pub == nullptr) {
        SOCK_LOG(spdlog::level::err, "[{}] socket is null!", m_pub_addr);
        return 0;
    }
    if (data == nullptr && size != 0) {
        SOCK_LOG(spdlog::level::err, "[{}] nil parameter", m_pub_addr);
        return 0;
    }
    int t = timeout_ms;
    errno = 0;
    if (zmq_setsockopt(m_pub, ZMQ_SNDTIMEO, &t, sizeof t) != 0) {
        SOCK_LOG(spdlog::level::err, "[{}] zmq_setsockopt fail: [{}]", m_pub_addr, zerr());
        return 0;
    }
    zmq_msg_t msg;
    if (zmq_msg_init_size(&msg, size) != 0) {
        SOCK_LOG(spdlog::level::err, "[{}] zmq_msg_send fail: [{}] / [{}]", m_pub_addr, -1, zerr());
        return 0;
    }
    if (size)
        std::memcpy(zmq_msg_data(&msg), data, size);
    errno = 0;
    int rc = zmq_msg_send(&msg, m_pub, 0);
    if (rc < 0) {
        SOCK_LOG(spdlog::level::err, "[{}] zmq_msg_send fail: [{}] / [{}]", m_pub_addr, rc, zerr());
        rc = 0;
    }
    zmq_msg_close(&msg);
    return static_cast<size_t>(rc);
}

// On success the caller owns the buffer and gives it back through free. A result of 0 leaves a
// valid `buffer` pointing to null, whether the cause was a time-out, close or an error.
size_t socket::recv(void** buffer, int64_t /*flag*/, int32_t timeout_ms) {
    std::lock_guard<std::mutex> lock(m_recv_mutex);
    if (buffer == nullptr) {
        SOCK_LOG(spdlog::level::err, "[{}] nil parameter", m_sub_addr);
        return 0;
    }
    *buffer = nullptr;
    if (m_sub == nullptr) {
        SOCK_LOG(spdlog::level::err, "[{}] socket is null!", m_sub_addr);
        return 0;
    }
    // The wait runs in slices so that close, on another thread, ends it; the caller's time-out
    // ends it with 0.
    const bool forever = timeout_ms < 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    // No slice can be -2, so the first round sets the option whatever an earlier call or the wait
    // for the announcement left on the socket.
    int applied = -2;
    for (;;) {
        if (m_closing)
            return 0;
        int slice = recv_slice_ms;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            // A time-out of 250 ms runs as two slices of 100 and then the rest. The lower bound
            // matters because ZeroMQ takes -1 as an endless wait; a time-out of 0 becomes a single
            // poll.
            slice = static_cast<int>(std::max<long long>(0, std::min<long long>(left, recv_slice_ms)));
        }
        if (slice != applied) {
            errno = 0;
            if (zmq_setsockopt(m_sub, ZMQ_RCVTIMEO, &slice, sizeof slice) != 0) {
                SOCK_LOG(spdlog::level::err, "[{}] zmq_setsockopt fail: [{}]", m_sub_addr, zerr());
                return 0;
            }
            applied = slice;
        }
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        errno = 0;
        const int rc = zmq_msg_recv(&msg, m_sub, 0);
        if (rc > 0) {
            const size_t size = zmq_msg_size(&msg);
            // The message's own memory is gone after zmq_msg_close, so the package is copied into
            // a block the caller can keep.
            void* copy = std::malloc(size);
            if (copy == nullptr) {
                SOCK_LOG(spdlog::level::err, "[{}] malloc (size: {}) fail, package dropped", m_sub_addr, size);
                zmq_msg_close(&msg);
                return 0;
            }
            std::memcpy(copy, zmq_msg_data(&msg), size);
            zmq_msg_close(&msg);
            *buffer = copy;
            return size;
        }
        const int err = rc < 0 ? errno : 0;
        zmq_msg_close(&msg);
        if (rc < 0 && err == EAGAIN) {
            if (!forever && std::chrono::steady_clock::now() >= deadline)
                return 0;
            continue;
        }
        // An empty message or an interrupted call is logged and the wait goes on, since returning
        // 0 would look like a time-out.
        SOCK_LOG(spdlog::level::err, "[{}] zmq_msg_recv fail: [{}] / [{}]", m_sub_addr, rc,
                 rc == 0 ? "empty message" : zmq_strerror(err));
        if (rc < 0 && err != EINTR)
            return 0;  // the socket itself failed (terminated, closed): waiting on would spin
    }
}

// Must match the malloc in recv; null is accepted.
void socket::free(void* buffer) { std::free(buffer); }
