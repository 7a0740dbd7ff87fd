// libzv_pcie_msg: message ports as connected SOCK_SEQPACKET ends handed out by the bus process.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/uio.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "guard.hpp"
#include "quil_bus_proto.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"
#include "zv_pcie.h"

namespace {

using namespace quil::emu;

constexpr const char* tag = "pcie-msg";
constexpr int bus_timeout_ms = 5000;
constexpr int state_timeout_ms = 1000;

struct port {
    int32_t card = 0;  // the bus's card id of the port
    int32_t num = 0;
    int sock = -1;     // this side's end
    int lease = -1;    // connection to the bus that holds the end for this process
    std::atomic<bool> closed{false};
    // The reader that holds `reader` waits in a blocking recv bounded by the socket's receive
    // time-out (one system call per message); a second reader at the same time polls.
    std::mutex reader;
    int32_t rcvtimeo_ms = -1;  // the socket's receive time-out now; guarded by reader
    // The later messages of a batch whose first message a read took, in order.
    // Each is its u32 length and its bytes in `queued`, from `queued_at` on; the bytes are kept
    // (cleared, not freed) once all are read, so queuing a batch allocates nothing in the end.
    std::mutex queued_mtx;
    std::vector<uint8_t> queued;
    size_t queued_at = 0;
    std::atomic<size_t> queued_count{0};
    ~port() {
        if (sock >= 0) ::close(sock);
    }
};

using key = std::pair<int32_t, int32_t>;  // target, port

struct port_table {
    std::mutex open_mtx;  // serialises opens, so one port is fetched once
    std::shared_mutex mtx;  // guards ports; every read and write looks its port up shared
    std::map<key, std::shared_ptr<port>> ports;
};

port_table& table() {
    static port_table* t = new port_table();
    return *t;
}

std::shared_ptr<port> lookup(int32_t target, int32_t num) {
    port_table& t = table();
    std::shared_lock<std::shared_mutex> lock(t.mtx);
    auto it = t.ports.find({target, num});
    return it == t.ports.end() ? nullptr : it->second;
}

// The bus's card id for `target` on this side and the side itself; false for a bad target.
bool resolve(int32_t target, int32_t& card, int32_t& side) {
    int32_t own = card_from_env();
    if (own < 0) {
        QUIL_EMU_LOG(error, tag, "{} does not hold a card id", card_env);
        return false;
    }
    if (own == 0) {
        if (target <= 0 || target > max_cards) {
            QUIL_EMU_LOG(error, tag, "host side: target {} is not a card id", target);
            return false;
        }
        card = target;
        side = busproto::SIDE_HOST;
        return true;
    }
    if (target != 0) {
        QUIL_EMU_LOG(error, tag, "card side: target {} is not the host (0)", target);
        return false;
    }
    card = own;
    side = busproto::SIDE_CARD;
    return true;
}

// Socket framing. Every socket message starts with a u32: 0 when it carries one port message
// (the rest of the socket message), else the length of the first of a batch written at once by
// ZV_PCIe_WriteMsgs, whose later messages follow, each as a u32 length and its bytes.
constexpr size_t frame_head = sizeof(uint32_t);

// One message of `size` bytes too long for a reader's `capacity`: dropped.
int32_t dropped(int32_t target, int32_t port_num, size_t n, uint32_t capacity);

// The later messages of a batch, from `rest` (in two pieces: the tail of the reader's buffer and
// its spill area), queued on the port for the next reads. False when the batch is malformed.
bool queue_rest(port& p, const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
    auto copy_out = [&](size_t off, void* dst, size_t len) {
        uint8_t* d = static_cast<uint8_t*>(dst);
        if (off < a_len) {
            const size_t k = std::min(len, a_len - off);
            std::memcpy(d, a + off, k);
            d += k;
            len -= k;
            off = a_len;
        }
        if (len) std::memcpy(d, b + (off - a_len), len);
    };
    const size_t total = a_len + b_len;
    size_t count = 0;
    for (size_t off = 0; off < total; ++count) {  // checked whole before anything is queued
        uint32_t len = 0;
        if (total - off < frame_head) return false;
        copy_out(off, &len, frame_head);
        off += frame_head;
        if (len == 0 || len > total - off) return false;
        off += len;
    }
    std::lock_guard<std::mutex> lock(p.queued_mtx);
    // the batch as it came: each message's length head, then its bytes
    const size_t end = p.queued.size();
    p.queued.resize(end + total);
    copy_out(0, p.queued.data() + end, total);
    p.queued_count += count;
    return true;
}

// A queued message of a batch into `buffer`: its length, a drop (-5), or -1 when none is queued.
int32_t take_queued(port& p, int32_t target, int32_t port_num, void* buffer, uint32_t capacity) {
    if (p.queued_count.load() == 0) return -1;
    uint32_t len = 0;
    {
        std::lock_guard<std::mutex> lock(p.queued_mtx);
        if (p.queued_at >= p.queued.size()) return -1;
        std::memcpy(&len, p.queued.data() + p.queued_at, frame_head);
        const uint8_t* m = p.queued.data() + p.queued_at + frame_head;
        if (len <= capacity) std::memcpy(buffer, m, len);
        p.queued_at += frame_head + len;
        if (p.queued_at >= p.queued.size()) {
            p.queued.clear();
            p.queued_at = 0;
        }
        p.queued_count -= 1;
    }
    if (len > capacity) return dropped(target, port_num, len, capacity);
    return static_cast<int32_t>(len);
}

// recv(2) of one port message as its framing holds it: the message's length (more than
// `capacity` when it did not fit), 0 at the end of the peer, or -1 with errno.
ssize_t recv_framed(port& p, void* buffer, uint32_t capacity, int flags) {
    uint32_t head = 0;
    uint8_t spill[ZV_PCIE_BATCH_MAX_SIZE];
    iovec iov[3] = {{&head, frame_head}, {buffer, capacity}, {spill, sizeof spill}};
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = 3;
    const ssize_t n = ::recvmsg(p.sock, &mh, flags | MSG_TRUNC);
    if (n <= 0) return n;
    if (static_cast<size_t>(n) < frame_head) {
        errno = EPROTO;
        return -1;
    }
    const size_t body = static_cast<size_t>(n) - frame_head;
    if (head == 0) return static_cast<ssize_t>(body);
    // a batch: its first message is in place in `buffer` when it fits, the rest goes to the queue
    const size_t first = head;
    const size_t got = std::min(body, static_cast<size_t>(capacity) + sizeof spill);
    if (first > body || got < body) {
        errno = EPROTO;
        return -1;
    }
    const size_t in_buffer = std::min<size_t>(body, capacity);
    const uint8_t* buf = static_cast<const uint8_t*>(buffer);
    bool ok;
    if (first <= in_buffer)
        ok = queue_rest(p, buf + first, in_buffer - first, spill, body - in_buffer);
    else
        ok = queue_rest(p, spill + (first - in_buffer), body - first, nullptr, 0);
    if (!ok) {
        errno = EPROTO;
        return -1;
    }
    return static_cast<ssize_t>(first);
}

// After the end reads as finished: -3 when the port was closed here or released, else -4.
int32_t ended(const port& p) {
    if (p.closed) return ZV_PCIE_ERR_INVALID;
    int sock = wire::connect_to(bus_socket(run_dir()));
    if (sock < 0) return ZV_PCIE_ERR_HANGUP;
    busproto::request req{busproto::OP_PORT_STATE, p.card, p.num, 0, 0, 0, 0};
    busproto::reply rep{};
    long n = wire::send_msg(sock, &req, sizeof(req));
    if (n == 0) n = wire::recv_msg(sock, &rep, sizeof(rep), nullptr, 0, nullptr, state_timeout_ms);
    ::close(sock);
    if (n == sizeof(rep) && rep.result == 0 && rep.state == busproto::PORT_GONE) return ZV_PCIE_ERR_INVALID;
    return ZV_PCIE_ERR_HANGUP;
}

// A message longer than the reader's buffer: the kernel dropped it, the port stays usable.
int32_t dropped(int32_t target, int32_t port_num, size_t n, uint32_t capacity) {
    QUIL_EMU_LOG(error, tag, "[{}-{}] message of {} bytes dropped: buffer holds {}", target, port_num, n, capacity);
    return ZV_PCIE_ERR_MSGSIZE;
}

// A message for the reader that holds p.reader: one blocking recv, bounded by the socket's receive
// time-out (set only when the wanted time-out changes). Closing the port shuts the socket down,
// which ends the recv.
int32_t read_blocking(port& p, int32_t target, int32_t port_num, void* buffer, uint32_t capacity, int32_t timeout_ms) {
    const int64_t deadline = wire::deadline_after(timeout_ms);
    for (int32_t wait = timeout_ms < 0 ? -1 : timeout_ms;;) {
        if (wait != p.rcvtimeo_ms) {
            timeval tv{};
            if (wait > 0) tv = {wait / 1000, (wait % 1000) * 1000};
            if (wait == 0) tv.tv_usec = 1;  // a zero time-out means for ever
            if (::setsockopt(p.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0) return ZV_PCIE_ERR_FAIL;
            p.rcvtimeo_ms = wait;
        }
        ssize_t n = recv_framed(p, buffer, capacity, 0);
        if (n > static_cast<ssize_t>(capacity)) return dropped(target, port_num, static_cast<size_t>(n), capacity);
        if (n > 0) return static_cast<int32_t>(n);
        if (n == 0) return ended(p);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;  // timed out
        if (errno == ECONNRESET || errno == ENOTCONN) return ended(p);
        if (errno != EINTR) return ZV_PCIE_ERR_FAIL;
        if (deadline >= 0) {
            const int64_t left = deadline - wire::deadline_after(0);
            if (left <= 0) return 0;
            wait = static_cast<int32_t>(left);
        }
    }
}

// A message for a second reader of the port: poll, then take it without waiting.
int32_t read_polling(port& p, int32_t target, int32_t port_num, void* buffer, uint32_t capacity, int32_t timeout_ms) {
    const int64_t deadline = wire::deadline_after(timeout_ms);
    for (;;) {
        int rc = wire::wait_readable_until(p.sock, deadline);
        if (rc < 0) return ZV_PCIE_ERR_FAIL;
        if (rc == 0) return 0;  // timed out
        ssize_t n = recv_framed(p, buffer, capacity, MSG_DONTWAIT);
        if (n > static_cast<ssize_t>(capacity)) return dropped(target, port_num, static_cast<size_t>(n), capacity);
        if (n > 0) return static_cast<int32_t>(n);
        if (n == 0) return ended(p);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        if (errno == ECONNRESET || errno == ENOTCONN) return ended(p);
        return ZV_PCIE_ERR_FAIL;
    }
}

// A message queued now, or 0 at once.
int32_t read_now(port& p, int32_t target, int32_t port_num, void* buffer, uint32_t capacity) {
    for (;;) {
        ssize_t n = recv_framed(p, buffer, capacity, MSG_DONTWAIT);
        if (n > static_cast<ssize_t>(capacity)) return dropped(target, port_num, static_cast<size_t>(n), capacity);
        if (n > 0) return static_cast<int32_t>(n);
        if (n == 0) return ended(p);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno == EINTR) continue;
        if (errno == ECONNRESET || errno == ENOTCONN) return ended(p);
        return ZV_PCIE_ERR_FAIL;
    }
}

}  // namespace

extern "C" {

int32_t ZV_PCIe_OpenMsgPort(int32_t target, int32_t port_num) {
    return pcie_guard(__func__, [&]() -> int32_t {
        int32_t card = 0, side = 0;
        if (!resolve(target, card, side) || port_num < 0) return ZV_PCIE_ERR_PARAM;
        port_table& t = table();
        std::lock_guard<std::mutex> open_lock(t.open_mtx);
        // One holder per end, in this process too: a second opener would share the end and its
        // close would take it from the first.
        if (lookup(target, port_num)) {
            QUIL_EMU_LOG(error, tag, "port {} of target {} is already open in this process", port_num, target);
            return ZV_PCIE_ERR_BUSY;
        }
        std::string path = bus_socket(run_dir());
        int lease = wire::connect_to(path);
        if (lease < 0) {
            QUIL_EMU_LOG(error, tag, "port {}: bus not reachable at {}: {}", port_num, path, strerror(-lease));
            return ZV_PCIE_ERR_FAIL;
        }
        busproto::request req{busproto::OP_OPEN_PORT, card, port_num, side, 0, 0, 0};
        busproto::reply rep{};
        int fd = -1, nfds = 0;
        long n = wire::send_msg(lease, &req, sizeof(req));
        if (n == 0) n = wire::recv_msg(lease, &rep, sizeof(rep), &fd, 1, &nfds, bus_timeout_ms);
        if (n != sizeof(rep) || rep.result < 0 || nfds != 1) {
            if (nfds == 1) ::close(fd);
            ::close(lease);
            int err = n != sizeof(rep) ? EPROTO : -rep.result;
            QUIL_EMU_LOG(error, tag, "open port {} of card {}: {}", port_num, card, strerror(err));
            if (err == EBUSY) return ZV_PCIE_ERR_BUSY;
            if (err == ENOENT || err == EPIPE) return ZV_PCIE_ERR_INVALID;
            return ZV_PCIE_ERR_FAIL;
        }
        auto p = std::make_shared<port>();
        p->card = card;
        p->num = port_num;
        p->sock = fd;
        p->lease = lease;
        std::lock_guard<std::shared_mutex> lock(t.mtx);
        t.ports[{target, port_num}] = p;
        return 0;
    });
}

int32_t ZV_PCIe_CloseMsgPort(int32_t target, int32_t port_num) {
    return pcie_guard(__func__, [&]() -> int32_t {
        std::shared_ptr<port> p;
        {
            port_table& t = table();
            std::lock_guard<std::shared_mutex> lock(t.mtx);
            auto it = t.ports.find({target, port_num});
            if (it == t.ports.end()) return ZV_PCIE_ERR_INVALID;
            p = it->second;
            t.ports.erase(it);
        }
        // Shutting the end down wakes readers and writers blocked on it; the descriptor itself
        // closes when the last of them has let go.
        p->closed = true;
        ::shutdown(p->sock, SHUT_RDWR);
        ::close(p->lease);
        return 0;
    });
}

int32_t ZV_PCIe_WriteMsg(int32_t target, int32_t port_num, const void* data, uint32_t size) {
    return ZV_PCIe_WriteMsgs(target, port_num, &data, &size, 1);
}

int32_t ZV_PCIe_WriteMsgs(int32_t target, int32_t port_num, const void* const* data, const uint32_t* size,
                          uint32_t count) {
    return pcie_guard(__func__, [&]() -> int32_t {
        std::shared_ptr<port> p = lookup(target, port_num);
        if (!p) return ZV_PCIE_ERR_INVALID;
        if (!data || !size || count == 0 || count > ZV_PCIE_BATCH_MAX_MSGS) return ZV_PCIE_ERR_PARAM;
        uint32_t heads[ZV_PCIE_BATCH_MAX_MSGS];
        iovec iov[2 * ZV_PCIE_BATCH_MAX_MSGS];
        size_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (!data[i] || size[i] == 0 || size[i] > ZV_PCIE_MSG_MAX_SIZE) {
                QUIL_EMU_LOG(error, tag, "[{}-{}] write of {} bytes refused", target, port_num, size[i]);
                return ZV_PCIE_ERR_PARAM;
            }
            // a single message is framed by a 0, a batch by its first length, then length and bytes
            heads[i] = count == 1 ? 0 : size[i];
            iov[2 * i] = {&heads[i], frame_head};
            iov[2 * i + 1] = {const_cast<void*>(data[i]), size[i]};
            total += frame_head + size[i];
        }
        if (count > 1 && total - frame_head - size[0] > ZV_PCIE_BATCH_MAX_SIZE) {
            QUIL_EMU_LOG(error, tag, "[{}-{}] batch of {} messages, {} bytes, refused", target, port_num, count, total);
            return ZV_PCIE_ERR_PARAM;
        }
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = 2 * count;
        for (;;) {
            ssize_t n = ::sendmsg(p->sock, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(total)) return 0;
            if (n >= 0) return ZV_PCIE_ERR_FAIL;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The peer's queue is full: wait for room, a hang-up or a close.
                pollfd pfd{p->sock, POLLOUT, 0};
                if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return ZV_PCIE_ERR_FAIL;
                continue;
            }
            if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return ended(*p);
            QUIL_EMU_LOG(error, tag, "[{}-{}] send: {}", target, port_num, strerror(errno));
            return ZV_PCIE_ERR_FAIL;
        }
    });
}

int32_t ZV_PCIe_ReadMsg(int32_t target, int32_t port_num, void* buffer, uint32_t capacity, int32_t timeout_ms) {
    return pcie_guard(__func__, [&]() -> int32_t {
        std::shared_ptr<port> p = lookup(target, port_num);
        if (!p) return ZV_PCIE_ERR_INVALID;
        if (!buffer && capacity > 0) return ZV_PCIE_ERR_PARAM;
        // the rest of a batch comes first, whatever the time-out
        const int32_t queued = take_queued(*p, target, port_num, buffer, capacity);
        if (queued != -1) return queued;
        // A read that must not wait takes what is queued now, whoever else reads the port: one
        // system call, no lock, and the blocking reader's receive time-out stays as it is.
        if (timeout_ms == 0) return read_now(*p, target, port_num, buffer, capacity);
        std::unique_lock<std::mutex> reader(p->reader, std::try_to_lock);
        if (reader.owns_lock()) return read_blocking(*p, target, port_num, buffer, capacity, timeout_ms);
        return read_polling(*p, target, port_num, buffer, capacity, timeout_ms);
    });
}

}  // extern "C"
