// The device-node seam: libc for real nodes, the serving driver process for emulated ones.
#include "quil_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <linux/futex.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol.hpp"
#include "spin.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"

namespace {

using namespace quil::emu;
using namespace quil::emu::devproto;

constexpr int open_timeout_ms = 30000;
constexpr int attach_timeout_ms = 10000;
constexpr int release_timeout_ms = 5000;
constexpr uint64_t page = 4096;

std::atomic<unsigned long long> g_round_trips{0};  // quil_dev_round_trips
void note_round_trip() { g_round_trips.fetch_add(1, std::memory_order_relaxed); }

struct emu_file {
    int fd = -1;  // the primary connection; its number is the caller's descriptor
    dev_t fd_dev = 0;  // the socket's identity: a number closed behind the seam's back (and
    ino_t fd_ino = 0;  // perhaps given to another file) is not taken for it
    int channel = -1;  // the first call channel, which came with the open reply
    uint64_t id = 0;
    uint64_t token = 0;
    std::string sock_path;
    std::string node;
    bool release_unawaited = false;  // the driver said a close need not wait for the release
    std::atomic<bool> closed{false};
    std::mutex mtx;         // guards idle, busy and segs
    std::vector<int> idle;  // call channels not in use
    std::vector<int> busy;  // call channels taken by calls under way
    // Requests answered in this process (protocol.hpp: local_ioctl), the driver's shared page,
    // and the memory-file ranges the driver's last mmap answer gave, in mapping order.
    std::vector<local_ioctl> local;
    std::atomic<uint64_t>* page = nullptr;
    // Waits served on the driver's wait page (protocol.hpp: local_wait), mapped read-only.
    std::vector<local_wait> waits;
    const std::atomic<uint64_t>* wait_words = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> segs;
    // The primary connection closes with the last reference: a poll under way while the file is
    // closed keeps reading its own socket, never a later descriptor given the same number.
    ~emu_file() {
        if (page) ::munmap(page, shared_page_size);
        if (wait_words) ::munmap(const_cast<std::atomic<uint64_t>*>(wait_words), wait_page_words * 8);
        if (fd >= 0) ::close(fd);
    }
};

// One mapping made by the seam: [addr, addr + len) shows [offset, offset + len) of a memory file.
struct mapping {
    uintptr_t addr;
    size_t len;
    dev_t dev;
    ino_t ino;
    uint64_t offset;
};

// A primary connection whose file was released on request, kept with its first call channel for
// the next open of the same node by this process.
struct kept_connection {
    int primary = -1;
    int channel = -1;
    pid_t pid = 0;   // the process that connected (a child after fork connects anew)
    dev_t dev = 0;   // the primary socket's identity: a number closed behind the seam's back is
    ino_t ino = 0;   // not taken for ours
    bool release_pending = false;  // the release's answer is still to be read
};
constexpr size_t max_kept_per_node = 1;  // each holds two descriptors of the process

struct seam_state {
    std::mutex mtx;  // guards files, maps, kept, ptracer and shares
    std::unordered_map<int, std::shared_ptr<emu_file>> files;
    std::unordered_map<std::string, std::vector<kept_connection>> kept;
    std::vector<mapping> maps;
    pid_t ptracer = 0;
    // During a fork: per open file, the holder connection made for the child.
    std::vector<std::pair<int, int>> shares;
};

// Never destroyed: descriptors may be used by other libraries' destructors at exit.
seam_state& make_state();

seam_state& state() {
    static seam_state& s = make_state();
    return s;
}

// Asks the driver, on a connection of the file, to take `held` as a holder connection of it;
// never blocks (a driver that does not read fails it).
bool send_share(int sock, int held) {
    const uint32_t op = OP_SHARE;
    return wire::send_msg(sock, &op, sizeof(op), &held, 1, false) == 0;
}

// True while descriptor `fd` is still the file's connection.
bool still_ours(const emu_file& f) {
    struct stat st{};
    return f.fd >= 0 && ::fstat(f.fd, &st) == 0 && st.st_dev == f.fd_dev && st.st_ino == f.fd_ino;
}

// Before fork: each open file gets a holder connection for the child, announced on the file's
// own connection (so the driver has it before anything the parent sends later, its close too).
void fork_prepare(seam_state& s) {
    s.mtx.lock();
    s.shares.clear();
    for (auto& kv : s.files) {
        if (!still_ours(*kv.second)) continue;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) continue;
        const bool sent = send_share(kv.second->fd, pair[1]);
        ::close(pair[1]);
        if (sent)
            s.shares.emplace_back(kv.first, pair[0]);
        else
            ::close(pair[0]);
    }
    for (auto& kv : s.files) kv.second->mtx.lock();
}

void fork_parent(seam_state& s) {
    for (const auto& sh : s.shares) ::close(sh.second);
    s.shares.clear();
    for (auto& kv : s.files) kv.second->mtx.unlock();
    s.mtx.unlock();
}

// The child holds each inherited file through its own holder connection, at the descriptor
// number the parent used, so that it shares the file (released when the last holder closes it)
// but is served as itself: its calls go on channels it connects, never on the parent's. Kept
// connections and the mappings the seam made for the parent are dropped: the driver must see the
// former end with the parent, and never translate the child's addresses by the latter.
void fork_child(seam_state& s) {
    std::vector<std::shared_ptr<emu_file>> stale;
    for (auto& kv : s.files) {
        emu_file& old = *kv.second;
        // Descriptors closed behind the seam's back (a process that closed what it inherited)
        // are not touched: their numbers may be another file's now.
        const bool ours = still_ours(old);
        if (ours) {
            for (int sock : old.idle) ::close(sock);
            for (int sock : old.busy) ::close(sock);
        }
        old.idle.clear();
        old.busy.clear();
        int share = -1;
        for (const auto& sh : s.shares)
            if (sh.first == kv.first) share = sh.second;
        const int fd_flags = ours ? ::fcntl(old.fd, F_GETFD) : -1;
        if (share >= 0 && (!ours || ::dup3(share, old.fd, (fd_flags >= 0 && (fd_flags & FD_CLOEXEC)) ? O_CLOEXEC : 0) < 0)) {
            ::close(share);
            share = -1;
        }
        struct stat held{};
        if (share >= 0) ::fstat(old.fd, &held);
        // A fresh record: references that threads of the parent held are not the child's.
        auto f = std::make_shared<emu_file>();
        f->fd = share >= 0 ? old.fd : -1;
        f->fd_dev = held.st_dev;
        f->fd_ino = held.st_ino;
        f->id = old.id;
        f->token = old.token;
        f->sock_path = old.sock_path;
        f->node = old.node;
        // No local answers and no local waits: the driver's page and wait page, and the ranges
        // its mappings gave, are the parent's, so every request of the child goes to the driver,
        // which serves it as the child (the stale record unmaps the pages in the child).
        if (share < 0 && ours) ::close(old.fd);  // no hold of its own: the descriptor is closed here
        else if (share >= 0) ::close(share);
        old.fd = -1;
        old.mtx.unlock();
        stale.push_back(kv.second);
        kv.second = f;
    }
    s.shares.clear();
    for (auto it = s.files.begin(); it != s.files.end();) {
        if (it->second->fd < 0)
            it = s.files.erase(it);
        else
            ++it;
    }
    for (auto& kv : s.kept)
        for (const kept_connection& k : kv.second) {
            struct stat st{};
            if (::fstat(k.primary, &st) < 0 || st.st_dev != k.dev || st.st_ino != k.ino) continue;  // not ours now
            ::close(k.primary);
            ::close(k.channel);
        }
    s.kept.clear();
    s.maps.clear();
#ifdef PR_SET_PTRACER
    // The driver's permission to read our records is not inherited.
    if (s.ptracer > 0) ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(s.ptracer), 0, 0, 0);
#endif
    s.mtx.unlock();
    stale.clear();
}

seam_state& make_state() {
    static seam_state* s = new seam_state();
    ::pthread_atfork([] { fork_prepare(*s); }, [] { fork_parent(*s); }, [] { fork_child(*s); });
    return *s;
}

std::shared_ptr<emu_file> find(int fd) {
    seam_state& s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    auto it = s.files.find(fd);
    return it == s.files.end() ? nullptr : it->second;
}

bool has_files() {
    seam_state& s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    return !s.files.empty();
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int fail(int err) {
    errno = err;
    return -1;
}

void add_mapping(uintptr_t addr, size_t len, int memfd, uint64_t offset) {
    struct stat st{};
    if (::fstat(memfd, &st) < 0) return;
    seam_state& s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.maps.push_back({addr, len, st.st_dev, st.st_ino, offset});
}

// Forgets the parts of seam mappings inside [addr, addr + len).
void remove_mappings(uintptr_t addr, size_t len) {
    uintptr_t end = addr + len;
    seam_state& s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    std::vector<mapping> kept;
    for (const mapping& m : s.maps) {
        uintptr_t m_end = m.addr + m.len;
        if (m_end <= addr || m.addr >= end) {
            kept.push_back(m);
            continue;
        }
        if (m.addr < addr) kept.push_back({m.addr, addr - m.addr, m.dev, m.ino, m.offset});
        if (m_end > end) kept.push_back({end, m_end - end, m.dev, m.ino, m.offset + (end - m.addr)});
    }
    s.maps.swap(kept);
}

void allow_tracer(pid_t pid) {
#ifdef PR_SET_PTRACER
    seam_state& s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (pid <= 0 || s.ptracer == pid) return;
    // Lets the driver process (or its parent) read and write our records where Yama restricts it.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
    s.ptracer = pid;
#else
    (void)pid;
#endif
}

// Removes [addr, addr + len) when seam mappings cover all of it (a driver may take back only what
// it mapped); 0 or -errno.
int unmap_seam_range(uintptr_t addr, size_t len) {
    if (len == 0 || addr % page || len % page || addr + len < addr) return -EINVAL;
    {
        seam_state& s = state();
        std::lock_guard<std::mutex> lock(s.mtx);
        uintptr_t covered = addr;
        while (covered < addr + len) {
            auto it = std::find_if(s.maps.begin(), s.maps.end(), [covered](const mapping& m) {
                return covered >= m.addr && covered - m.addr < m.len;
            });
            if (it == s.maps.end()) return -EINVAL;
            covered = it->addr + it->len;
        }
    }
    if (::munmap(reinterpret_cast<void*>(addr), len) < 0) return -errno;
    remove_mappings(addr, len);
    return 0;
}

// Answers a driver's callback during a call; false when the channel broke.
bool answer_callback(int sock, const cb_req& req, int memfd) {
    cb_answer ans{OP_CB_ANSWER, 0, 0, 0, 0, 0};
    if (req.op == OP_CB_MAP) {
        if (memfd < 0 || req.length == 0) {
            ans.result = -EINVAL;
        } else {
            void* p = ::mmap(nullptr, req.length, req.prot, MAP_SHARED, memfd, static_cast<off_t>(req.offset));
            if (p == MAP_FAILED) {
                ans.result = -errno;
            } else {
                add_mapping(reinterpret_cast<uintptr_t>(p), req.length, memfd, req.offset);
                ans.addr = reinterpret_cast<uintptr_t>(p);
            }
        }
    } else if (req.op == OP_CB_UNMAP) {
        ans.result = unmap_seam_range(static_cast<uintptr_t>(req.addr), static_cast<size_t>(req.length));
    } else {
        ans.result = -EFAULT;
        seam_state& s = state();
        std::lock_guard<std::mutex> lock(s.mtx);
        for (const mapping& m : s.maps) {
            if (req.addr >= m.addr && req.addr - m.addr < m.len && req.length <= m.len - (req.addr - m.addr)) {
                ans.result = 0;
                ans.dev = m.dev;
                ans.ino = m.ino;
                ans.offset = m.offset + (req.addr - m.addr);
                break;
            }
        }
    }
    if (memfd >= 0) ::close(memfd);
    return wire::send_msg(sock, &ans, sizeof(ans)) == 0;
}

// Waits for the reply on a channel, serving the driver's callbacks meanwhile. Length or -errno;
// up to `max_fds` descriptors sent with the reply go to `fds` (their number to `nfds`).
long await_reply(int sock, void* buf, size_t cap, int* fds, int max_fds, int* nfds, int timeout_ms) {
    union {
        cb_req cb;
        char raw[sizeof(mmap_rep)];
    } msg;
    *nfds = 0;
    for (;;) {
        int got[3] = {-1, -1, -1};
        int ngot = 0;
        long n = wire::recv_msg(sock, &msg, sizeof(msg), got, 3, &ngot, timeout_ms);
        if (n > 0) note_round_trip();
        auto drop = [&] {
            for (int i = 0; i < ngot; ++i) ::close(got[i]);
        };
        if (n == 0) return -EIO;  // the driver is gone
        if (n < static_cast<long>(sizeof(uint32_t))) {
            drop();
            return n < 0 ? n : -EPROTO;
        }
        uint32_t op;
        std::memcpy(&op, &msg, sizeof(op));
        if (op == OP_CB_MAP || op == OP_CB_TRANSLATE || op == OP_CB_UNMAP) {
            for (int i = 1; i < ngot; ++i) ::close(got[i]);
            if (n != sizeof(cb_req) || !answer_callback(sock, msg.cb, ngot ? got[0] : -1)) return -EPROTO;
            continue;
        }
        if (op != OP_REPLY || static_cast<size_t>(n) > cap || ngot > max_fds) {
            drop();
            return -EPROTO;
        }
        std::memcpy(buf, &msg, n);
        for (int i = 0; i < ngot; ++i) fds[i] = got[i];
        *nfds = ngot;
        return n;
    }
}

long await_reply(int sock, void* buf, size_t cap, int* fd, int timeout_ms) {
    int got = -1, ngot = 0;
    long n = await_reply(sock, buf, cap, &got, fd ? 1 : 0, &ngot, timeout_ms);
    if (fd) *fd = ngot ? got : -1;
    return n;
}

// The channel each thread took last, per file (a few files): a thread calls on its own channel
// again while that one is idle, so that each serving thread, and the spin of its wait for the
// next call, follows one caller (a completion thread's calls wait long, a busy caller's do not).
struct last_channel {
    const emu_file* file = nullptr;
    int sock = -1;
};
constexpr size_t remembered_channels = 4;
thread_local last_channel t_last[remembered_channels];
thread_local size_t t_last_next = 0;

void remember_channel(const emu_file& f, int sock) {
    for (last_channel& l : t_last)
        if (l.file == &f) {
            l.sock = sock;
            return;
        }
    t_last[t_last_next] = {&f, sock};
    t_last_next = (t_last_next + 1) % remembered_channels;
}

int take_channel(emu_file& f) {
    {
        std::lock_guard<std::mutex> lock(f.mtx);
        if (!f.idle.empty()) {
            auto pick = f.idle.end() - 1;
            for (const last_channel& l : t_last)
                if (l.file == &f) {
                    auto mine = std::find(f.idle.begin(), f.idle.end(), l.sock);
                    if (mine != f.idle.end()) pick = mine;
                }
            const int sock = *pick;
            f.idle.erase(pick);
            f.busy.push_back(sock);
            remember_channel(f, sock);
            return sock;
        }
    }
    // A channel of this process: the driver serves its calls as the process that connected.
    int sock = wire::connect_to(f.sock_path);
    if (sock < 0) return sock;
    attach_req req{OP_ATTACH, 0, f.id, f.token};
    reply rep{};
    int rc = wire::send_msg(sock, &req, sizeof(req));
    long n = rc < 0 ? rc : await_reply(sock, &rep, sizeof(rep), nullptr, attach_timeout_ms);
    if (n != sizeof(rep) || rep.result < 0) {
        ::close(sock);
        return n < 0 ? static_cast<int>(n) : (rep.result < 0 ? static_cast<int>(rep.result) : -EPROTO);
    }
    std::lock_guard<std::mutex> lock(f.mtx);
    f.busy.push_back(sock);
    remember_channel(f, sock);
    return sock;
}

void give_back(emu_file& f, int sock, bool healthy) {
    {
        std::lock_guard<std::mutex> lock(f.mtx);
        f.busy.erase(std::remove(f.busy.begin(), f.busy.end(), sock), f.busy.end());
        if (healthy && !f.closed) {
            f.idle.push_back(sock);
            return;
        }
    }
    ::close(sock);
}

// One call on a file: the reply's result, or -errno. `fd` receives a descriptor sent with it.
int64_t call(emu_file& f, const call_req& req, void* rep_buf = nullptr, size_t rep_cap = 0, int* fd = nullptr) {
    if (f.closed) return -EBADF;
    int sock = take_channel(f);
    if (sock < 0) {
        QUIL_EMU_LOG(error, "dev", "{}: no channel to the driver: {}", f.node, strerror(-sock));
        return -EIO;
    }
    reply small{};
    void* buf = rep_buf ? rep_buf : &small;
    size_t cap = rep_buf ? rep_cap : sizeof(small);
    long n = wire::send_msg(sock, &req, sizeof(req));
    if (n == 0) {
        // A thread whose calls wait in the driver (a completion wait) stops spinning for them.
        thread_local quil::emu::dev::spin_gate gate;
        n = gate.wait(sock, [&] { return await_reply(sock, buf, cap, fd, -1); });
    }
    if (n < static_cast<long>(sizeof(reply))) {
        give_back(f, sock, false);
        if (!f.closed) QUIL_EMU_LOG(error, "dev", "{}: call {} failed: {}", f.node, req.op, strerror(n < 0 ? -n : EPROTO));
        return -EIO;
    }
    give_back(f, sock, true);
    reply head;
    std::memcpy(&head, buf, sizeof(head));
    return head.result;
}

// Reads the driver's answer to OP_RELEASE on a primary connection, past the wake-ups sent before
// it: 0 when the file was released and the connection's first channel is still there, 1 when the
// channel is gone, -errno when the connection is (or the answer does not come in time).
int await_release(int fd, const std::string& node, int timeout_ms) {
    for (;;) {
        union {
            reply rep;
            char raw[64];
        } msg{};
        long n = wire::recv_msg(fd, &msg, sizeof(msg), nullptr, 0, nullptr, timeout_ms);
        if (n == sizeof(uint32_t) && msg.rep.op == OP_WAKE) continue;  // sent before the release
        if (n > 0) note_round_trip();
        if (n == -ETIMEDOUT) QUIL_EMU_LOG(warn, "dev", "{}: driver did not release the file in time", node);
        if (n != sizeof(reply) || msg.rep.op != OP_REPLY) return n < 0 ? static_cast<int>(n) : -EPROTO;
        return msg.rep.result == 0 ? 0 : 1;
    }
}

// The node socket that serves `path` on this side, or empty when libc serves it.
std::string served_by(const char* path) {
    if (path[0] != '/') return {};
    int32_t card = card_from_env();
    if (card < 0) return {};
    std::string sock = node_socket(run_dir(), card, path);
    struct stat st{};
    if (::stat(sock.c_str(), &st) < 0 || !S_ISSOCK(st.st_mode)) return {};
    return sock;
}

// A kept connection of this process to `sock_path`, if any.
bool take_kept(const std::string& sock_path, kept_connection& out) {
    seam_state& s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    auto it = s.kept.find(sock_path);
    if (it == s.kept.end()) return false;
    const pid_t self = ::getpid();
    while (!it->second.empty()) {
        kept_connection k = it->second.back();
        it->second.pop_back();
        struct stat st{};
        if (::fstat(k.primary, &st) < 0 || st.st_dev != k.dev || st.st_ino != k.ino) continue;  // not ours now
        if (k.pid != self) {  // inherited: the driver knows the connection as the parent's
            ::close(k.primary);
            ::close(k.channel);
            continue;
        }
        out = k;
        return true;
    }
    return false;
}

int emu_open(const char* path, const std::string& sock_path, int flags) {
    kept_connection kept;
    const bool reused = take_kept(sock_path, kept);
    int sock = reused ? kept.primary : wire::connect_to(sock_path);
    if (sock < 0) {
        QUIL_EMU_LOG(error, "dev", "open {}: driver not reachable at {}: {}", path, sock_path, strerror(-sock));
        return fail(ENODEV);
    }
    open_req req{OP_OPEN, flags};
    open_rep rep{};
    int fds[3] = {-1, -1, -1};
    int nfds = 0;
    int rc = wire::send_msg(sock, &req, sizeof(req));
    long n = rc;
    if (rc == 0 && reused && kept.release_pending) {
        // The last file's release, answered before this open; a release that failed leaves no
        // first channel (the open's answer brings another).
        quil::emu::dev::spin_readable(sock, quil::emu::dev::due_spin_ns());
        const int released = await_release(sock, path, open_timeout_ms);
        if (released < 0) n = released;
    }
    if (n == 0) {
        // A driver that serves a kept connection answers within microseconds; a new connection
        // waits for a serving thread, and an open handler may take its time.
        thread_local quil::emu::dev::spin_gate gate;
        n = gate.wait(sock, [&] { return await_reply(sock, &rep, sizeof(rep), fds, 3, &nfds, open_timeout_ms); });
    }
    auto close_fds = [&] {
        for (int i = 0; i < nfds; ++i) ::close(fds[i]);
    };
    if (reused && n != sizeof(rep)) {
        // The driver ended the kept connection (or restarted): a connection of its own, then.
        close_fds();
        ::close(sock);
        ::close(kept.channel);
        return emu_open(path, sock_path, flags);
    }
    if (n != sizeof(rep) || rep.result < 0) {
        close_fds();
        ::close(sock);
        if (reused) ::close(kept.channel);
        if (n == sizeof(rep)) return fail(static_cast<int>(-rep.result));
        QUIL_EMU_LOG(error, "dev", "open {}: no answer from the driver", path);
        return fail(ENODEV);
    }
    const int want = (rep.channel == 1 ? 1 : 0) + (rep.local_count > 0 ? 1 : 0) + (rep.wait_count > 0 ? 1 : 0);
    if (rep.channel == 0 || rep.channel > 2 || (rep.channel == 2 && !reused) || nfds != want) {
        close_fds();
        ::close(sock);
        if (reused) ::close(kept.channel);
        QUIL_EMU_LOG(error, "dev", "open {}: malformed answer from the driver", path);
        return fail(ENODEV);
    }
    allow_tracer(rep.ptracer_pid);
    auto f = std::make_shared<emu_file>();
    f->fd = sock;
    struct stat sock_st{};
    if (::fstat(sock, &sock_st) == 0) {
        f->fd_dev = sock_st.st_dev;
        f->fd_ino = sock_st.st_ino;
    }
    f->id = rep.file_id;
    f->token = rep.token;
    f->sock_path = sock_path;
    f->node = path;
    f->release_unawaited = (rep.flags & open_flag_release_unawaited) != 0;
    int next = 0;
    if (rep.channel == 1) {
        if (reused) ::close(kept.channel);  // the driver had lost it
        f->channel = fds[next++];
    } else {
        f->channel = kept.channel;
    }
    f->idle.push_back(f->channel);
    if (rep.local_count > 0) {
        const int page_fd = fds[next++];
        void* p = ::mmap(nullptr, shared_page_size, PROT_READ | PROT_WRITE, MAP_SHARED, page_fd, 0);
        ::close(page_fd);
        // Without the page every request goes to the driver.
        if (p != MAP_FAILED && rep.local_count <= max_local_ioctls) {
            f->page = static_cast<std::atomic<uint64_t>*>(p);
            f->local.assign(rep.local, rep.local + rep.local_count);
        } else if (p != MAP_FAILED) {
            ::munmap(p, shared_page_size);
        }
    }
    if (rep.wait_count > 0) {
        const int page_fd = fds[next++];
        void* p = ::mmap(nullptr, wait_page_words * 8, PROT_READ, MAP_SHARED, page_fd, 0);
        ::close(page_fd);
        // Without the page every wait goes to the driver.
        if (p != MAP_FAILED && rep.wait_count <= max_local_waits) {
            f->wait_words = static_cast<const std::atomic<uint64_t>*>(p);
            f->waits.assign(rep.waits, rep.waits + rep.wait_count);
        } else if (p != MAP_FAILED) {
            ::munmap(p, wait_page_words * 8);
        }
    }
    seam_state& s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.files[sock] = f;
    return sock;
}

// Answers a request the driver lets this process answer (see local_ioctl): true when the range
// of its record lies in the memory the file mapped here, counted in the driver's page. False
// sends the request to the driver, which gives the answer for everything else.
bool answer_locally(emu_file& f, unsigned long request, void* arg) {
    for (size_t i = 0; i < f.local.size(); ++i) {
        const local_ioctl& l = f.local[i];
        if (l.request != request) continue;
        if (!arg || (f.page[0].load(std::memory_order_relaxed) >> i) & 1) return false;
        // The record is read as the driver would read it: a bad pointer is the driver's EFAULT.
        uint64_t addr = 0;
        uint32_t size = 0;
        iovec local_iov[2] = {{&addr, sizeof(addr)}, {&size, sizeof(size)}};
        iovec remote_iov[2] = {{static_cast<char*>(arg) + l.addr_offset, sizeof(addr)},
                               {static_cast<char*>(arg) + l.size_offset, sizeof(size)}};
        if (::process_vm_readv(::getpid(), local_iov, 2, remote_iov, 2, 0) != sizeof(addr) + sizeof(size))
            return false;
        if (size == 0) return false;
        std::lock_guard<std::mutex> lock(f.mtx);
        uint64_t total = 0, before = 0;
        bool found = false;
        for (const auto& seg : f.segs) {
            if (!found && addr >= seg.first && addr - seg.first < seg.second) {
                found = true;
                before = total + (addr - seg.first);
            }
            total += seg.second;
        }
        if (!found || size > total - before) return false;
        f.page[1 + i].fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// Serves a wait the driver lets this process serve (see local_wait): true with `rc` (0 or -errno)
// when the wait page answered it; false sends the request to the driver.
bool wait_locally(emu_file& f, unsigned long request, void* arg, int64_t& rc) {
    for (size_t i = 0; i < f.waits.size(); ++i) {
        const local_wait& w = f.waits[i];
        if (w.request != request) continue;
        if (!arg || (f.wait_words[wait_remote_word].load(std::memory_order_acquire) >> i) & 1) return false;
        uint16_t key = 0;
        iovec local_iov{&key, sizeof(key)};
        iovec remote_iov{static_cast<char*>(arg) + w.key_offset, sizeof(key)};
        if (::process_vm_readv(::getpid(), &local_iov, 1, &remote_iov, 1, 0) != sizeof(key)) return false;
        if (key >= wait_remote_word) return false;
        const std::atomic<uint64_t>& word = f.wait_words[key];
        const uint32_t self = static_cast<uint32_t>(::getpid());
        const uint64_t seen = word.load(std::memory_order_acquire);
        const auto state_of = [](uint64_t v) { return static_cast<uint32_t>(v >> 62); };
        const auto gen_of = [](uint64_t v) { return static_cast<uint32_t>(v >> 32) & 0x3FFFFFFFu; };
        if (static_cast<uint32_t>(seen) != self) return false;
        if (state_of(seen) == WAIT_DONE) {
            rc = 0;
            return true;
        }
        if (state_of(seen) != WAIT_RUNNING) return false;
        for (int slices = 0;; ++slices) {
            // Re-checked every 50 ms: a driver that went away never changes the word. A word that
            // stays as it is for local_wait_slices slices hands the wait to the driver, which
            // answers it by the job itself (a job that runs long, or a word held back).
            timespec slice{0, 50 * 1000 * 1000};
            const uint32_t expect = static_cast<uint32_t>(seen >> 32);
            ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word) + 1, FUTEX_WAIT, expect, &slice, nullptr, 0);
            const uint64_t now = word.load(std::memory_order_acquire);
            if (now == seen) {
                pollfd p{f.fd, POLLRDHUP, 0};
                if (f.closed || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))))
                    return false;  // the driver answers (or the call fails as it would)
                if (slices + 1 >= local_wait_slices) return false;
                continue;
            }
            if (static_cast<uint32_t>(now) != self || gen_of(now) != gen_of(seen)) return false;
            if (state_of(now) == WAIT_DONE) {
                rc = 0;
                return true;
            }
            if (state_of(now) == WAIT_WITHDRAWN) {
                rc = -w.withdrawn_errno;
                return true;
            }
            return false;
        }
    }
    return false;
}

// Reads pending wake-ups of a file; false when the driver closed the file's connection.
bool drain_wakes(int fd) {
    char buf[64];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Closes a file that nothing else uses now by asking the driver to release it, and keeps its
// connection and first channel for the next open of the node: true when done (the release has
// happened), false when the file is to be closed by ending its connection.
bool release_and_keep(std::shared_ptr<emu_file>& f) {
    // Card processes read their nodes on every call; a host process opens them seldom and holds
    // no descriptor once it has closed its files.
    static const bool card_side = card_from_env() > 0;
    if (!card_side) return false;
    if (f.use_count() != 1) return false;  // a call or poll under way holds it
    {
        seam_state& s = state();
        std::lock_guard<std::mutex> lock(s.mtx);
        auto it = s.kept.find(f->sock_path);
        if (it != s.kept.end() && it->second.size() >= max_kept_per_node) return false;
    }
    {
        std::lock_guard<std::mutex> lock(f->mtx);
        auto first = std::find(f->idle.begin(), f->idle.end(), f->channel);
        if (f->channel < 0 || first == f->idle.end()) return false;
        f->closed = true;
        for (int sock : f->idle)
            if (sock != f->channel) ::close(sock);
        f->idle.clear();
    }
    const uint32_t op = OP_RELEASE;
    bool kept = wire::send_msg(f->fd, &op, sizeof(op)) == 0;
    // A release that nothing waits for is answered to the next open on the connection.
    const bool pending = kept && f->release_unawaited;
    if (kept && !pending) {
        // The driver answers at once unless its release waits for calls under way.
        thread_local quil::emu::dev::spin_gate gate;
        kept = gate.wait(f->fd, [&] { return await_release(f->fd, f->node, release_timeout_ms); }) == 0;
    }
    struct stat st{};
    if (kept && ::fstat(f->fd, &st) == 0) {
        seam_state& s = state();
        std::lock_guard<std::mutex> lock(s.mtx);
        auto& list = s.kept[f->sock_path];
        if (list.size() < max_kept_per_node) {
            list.push_back({f->fd, f->channel, ::getpid(), st.st_dev, st.st_ino, pending});
            f->fd = -1;  // kept: ~emu_file leaves it open
            return true;
        }
    }
    // Released, or the driver is gone: the connection ends here (~emu_file closes it).
    ::close(f->channel);
    return true;
}

}  // namespace

extern "C" {

int quil_dev_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (!path) return fail(EFAULT);
    std::string sock = served_by(path);
    if (!sock.empty()) return emu_open(path, sock, flags);
    return ::open(path, flags, mode);
}

size_t quil_dev_open_hint(const char* path, char* text, size_t size) {
    std::string hint;
    const int32_t card = card_from_env();
    const char* dir = std::getenv(dir_env);
    const std::string run = run_dir();
    struct stat node{};
    if (!path || path[0] != '/' || ::stat(path, &node) == 0) {
        // the machine's own node: its open failed for reasons of its own
    } else if (card < 0) {
        hint = std::string(card_env) + " holds no card id (1.." + std::to_string(max_cards) + "): no emulated card serves " + path;
    } else {
        const std::string sock = node_socket(run, card, path);
        struct stat st{};
        const bool served = ::stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        const std::string where = std::string(dir && *dir ? "" : "the default ") + "run dir " + run +
                                  (dir && *dir ? std::string(" (") + dir_env + ")" : std::string(" (") + dir_env + " is not set)");
        if (served)
            hint = std::string("the emulated platform in ") + where + " did not open " + path +
                   ": see its bus.log, or start it again with `quil_emu down` and `quil_emu up`";
        else if (card == 0)
            hint = std::string("no emulated platform serves ") + path + ": none runs in " + where +
                   (dir && *dir ? "; start one there with `quil_emu up --dir " + run + "`"
                                : "; start one there with `quil_emu up`, or elsewhere with `quil_emu up --dir DIR` and "
                                  "give this program QUIL_EMU_DIR=DIR");
        else
            hint = std::string("no emulated card ") + std::to_string(card) + " serves " + path + ": none runs in " + where +
                   "; run card programs with `quil_emu run --card N -- PROGRAM`";
    }
    if (text && size > 0) {
        const size_t n = std::min(hint.size(), size - 1);
        std::memcpy(text, hint.data(), n);
        text[n] = '\0';
    }
    return hint.size();
}

int quil_dev_close(int fd) {
    std::shared_ptr<emu_file> f;
    {
        seam_state& s = state();
        std::lock_guard<std::mutex> lock(s.mtx);
        auto it = s.files.find(fd);
        if (it != s.files.end()) {
            f = it->second;
            s.files.erase(it);
        }
    }
    if (!f) return ::close(fd);
    if (release_and_keep(f)) return 0;
    {
        std::lock_guard<std::mutex> lock(f->mtx);
        f->closed = true;
        for (int sock : f->idle) ::close(sock);
        f->idle.clear();
    }
    // The driver releases the file when it sees the primary connection end, and then closes its
    // side: like the kernel's release, that has happened when close returns (bounded wait).
    ::shutdown(f->fd, SHUT_WR);
    char sink[64];
    for (;;) {
        long n = wire::recv_msg(f->fd, sink, sizeof(sink), nullptr, 0, nullptr, release_timeout_ms);
        if (n == -ETIMEDOUT) QUIL_EMU_LOG(warn, "dev", "{}: driver did not release the file in time", f->node);
        if (n <= 0 && n != -EMSGSIZE) break;
    }
    return 0;  // the primary connection closes with the last reference (~emu_file)
}

int quil_dev_ioctl(int fd, unsigned long request, void* arg) {
    std::shared_ptr<emu_file> f = find(fd);
    if (!f) return ::ioctl(fd, request, arg);
    if (!f->local.empty() && answer_locally(*f, request, arg)) return 0;
    if (int64_t rc = 0; !f->waits.empty() && wait_locally(*f, request, arg, rc)) return rc < 0 ? fail(static_cast<int>(-rc)) : 0;
    call_req req{OP_IOCTL, 0, 0, 0, static_cast<uint64_t>(request), reinterpret_cast<uintptr_t>(arg)};
    int64_t rc = call(*f, req);
    if (rc < 0) return fail(static_cast<int>(-rc));
    return static_cast<int>(rc);
}

void* quil_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    std::shared_ptr<emu_file> f = find(fd);
    if (!f) return ::mmap(addr, length, prot, flags, fd, offset);
    if (length == 0 || offset < 0 || (offset % page) != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    call_req req{OP_MMAP, prot, flags, 0, length, static_cast<uint64_t>(offset)};
    auto rep = std::make_unique<mmap_rep>();
    int memfd = -1;
    int64_t rc = call(*f, req, rep.get(), sizeof(*rep), &memfd);
    if (rc < 0) {
        if (memfd >= 0) ::close(memfd);
        errno = static_cast<int>(-rc);
        return MAP_FAILED;
    }
    size_t want = (length + page - 1) / page * page;
    if (memfd < 0 || rep->head.count == 0 || rep->head.count > max_segments) {
        if (memfd >= 0) ::close(memfd);
        errno = EIO;
        return MAP_FAILED;
    }
    size_t pos = 0;
    int share = (flags & MAP_PRIVATE) ? MAP_PRIVATE : MAP_SHARED;
    if (!(flags & MAP_FIXED) && rep->head.count == 1 && rep->segs[0].length >= want) {
        // One range: mapped where the kernel puts it, with no reservation first.
        void* p = ::mmap(addr, want, prot, share, memfd, static_cast<off_t>(rep->segs[0].offset));
        if (p == MAP_FAILED) {
            int err = errno;
            ::close(memfd);
            errno = err;
            return MAP_FAILED;
        }
        add_mapping(reinterpret_cast<uintptr_t>(p), want, memfd, rep->segs[0].offset);
        ::close(memfd);
        if (!f->local.empty()) {
            std::lock_guard<std::mutex> lock(f->mtx);
            f->segs.assign(1, {rep->segs[0].offset, rep->segs[0].length});
        }
        return p;
    }
    void* base = addr;
    if (!(flags & MAP_FIXED)) {
        base = ::mmap(addr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) {
            int err = errno;
            ::close(memfd);
            errno = err;
            return MAP_FAILED;
        }
    }
    for (uint32_t i = 0; i < rep->head.count && pos < want; ++i) {
        size_t take = std::min<uint64_t>(rep->segs[i].length, want - pos);
        void* at = static_cast<char*>(base) + pos;
        void* p = ::mmap(at, take, prot, share | MAP_FIXED, memfd, static_cast<off_t>(rep->segs[i].offset));
        if (p == MAP_FAILED) {
            int err = errno;
            ::munmap(base, want);
            remove_mappings(reinterpret_cast<uintptr_t>(base), want);
            ::close(memfd);
            errno = err;
            return MAP_FAILED;
        }
        add_mapping(reinterpret_cast<uintptr_t>(at), take, memfd, rep->segs[i].offset);
        pos += take;
    }
    ::close(memfd);
    if (pos < want) {
        ::munmap(base, want);
        remove_mappings(reinterpret_cast<uintptr_t>(base), want);
        errno = EIO;
        return MAP_FAILED;
    }
    if (!f->local.empty()) {
        std::lock_guard<std::mutex> lock(f->mtx);
        f->segs.clear();
        for (uint32_t i = 0; i < rep->head.count; ++i) f->segs.emplace_back(rep->segs[i].offset, rep->segs[i].length);
    }
    return base;
}

int quil_dev_munmap(void* addr, size_t length) {
    int rc = ::munmap(addr, length);
    if (rc == 0) remove_mappings(reinterpret_cast<uintptr_t>(addr), (length + page - 1) / page * page);
    return rc;
}

int quil_dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
    if (!has_files() || !fds) return ::poll(fds, nfds, timeout_ms);
    std::vector<std::shared_ptr<emu_file>> emu(nfds);
    bool any = false;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (fds[i].fd >= 0) emu[i] = find(fds[i].fd);
        any = any || emu[i];
    }
    if (!any) return ::poll(fds, nfds, timeout_ms);

    int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    std::vector<pollfd> waits(nfds);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            fds[i].revents = 0;
            if (!emu[i]) continue;
            // Wake-ups first, then the state: a change after the query wakes the wait below.
            if (!drain_wakes(emu[i]->fd)) {
                fds[i].revents = POLLHUP;
            } else {
                call_req req{OP_POLL, 0, 0, static_cast<uint32_t>(fds[i].events), 0, 0};
                int64_t rc = call(*emu[i], req);
                fds[i].revents = static_cast<short>(rc < 0 ? POLLERR : rc);
            }
            if (fds[i].revents) ++ready;
        }
        int wait = 0;
        if (ready == 0 && deadline >= 0) {
            int64_t left = deadline - now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        } else if (ready == 0) {
            wait = -1;
        }
        for (nfds_t i = 0; i < nfds; ++i)
            waits[i] = emu[i] ? pollfd{emu[i]->fd, POLLIN, 0} : pollfd{fds[i].fd, fds[i].events, 0};
        int rc = ::poll(waits.data(), nfds, wait);
        if (rc < 0) return -1;
        bool woken = false;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (emu[i]) {
                woken = woken || waits[i].revents;
                continue;
            }
            fds[i].revents = waits[i].revents;
            if (fds[i].revents) ++ready;
        }
        if (ready > 0) return ready;
        if (!woken && wait >= 0 && (deadline < 0 || now_ms() >= deadline)) return 0;
    }
}

int quil_dev_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout) {
    if (!has_files() || nfds < 0 || nfds > FD_SETSIZE) return ::select(nfds, readfds, writefds, exceptfds, timeout);
    std::vector<pollfd> fds;
    bool any = false;
    for (int fd = 0; fd < nfds; ++fd) {
        short events = 0;
        if (readfds && FD_ISSET(fd, readfds)) events |= POLLIN;
        if (writefds && FD_ISSET(fd, writefds)) events |= POLLOUT;
        if (exceptfds && FD_ISSET(fd, exceptfds)) events |= POLLPRI;
        if (!events) continue;
        fds.push_back({fd, events, 0});
        any = any || find(fd);
    }
    if (!any) return ::select(nfds, readfds, writefds, exceptfds, timeout);
    int timeout_ms = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return fail(EINVAL);
        timeout_ms = static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
    }
    int rc = quil_dev_poll(fds.data(), fds.size(), timeout_ms);
    if (rc < 0) return rc;
    if (readfds) FD_ZERO(readfds);
    if (writefds) FD_ZERO(writefds);
    if (exceptfds) FD_ZERO(exceptfds);
    int count = 0;
    for (const pollfd& p : fds) {
        if (p.revents & POLLNVAL) return fail(EBADF);
        if (readfds && (p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            FD_SET(p.fd, readfds);
            ++count;
        }
        if (writefds && (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR))) {
            FD_SET(p.fd, writefds);
            ++count;
        }
        if (exceptfds && (p.events & POLLPRI) && (p.revents & POLLPRI)) {
            FD_SET(p.fd, exceptfds);
            ++count;
        }
    }
    return count;
}

ssize_t quil_dev_read(int fd, void* buffer, size_t count) {
    std::shared_ptr<emu_file> f = find(fd);
    if (!f) return ::read(fd, buffer, count);
    call_req req{OP_READ, 0, 0, 0, reinterpret_cast<uintptr_t>(buffer), count};
    int64_t rc = call(*f, req);
    if (rc < 0) return fail(static_cast<int>(-rc));
    return static_cast<ssize_t>(rc);
}

ssize_t quil_dev_write(int fd, const void* buffer, size_t count) {
    std::shared_ptr<emu_file> f = find(fd);
    if (!f) return ::write(fd, buffer, count);
    call_req req{OP_WRITE, 0, 0, 0, reinterpret_cast<uintptr_t>(buffer), count};
    int64_t rc = call(*f, req);
    if (rc < 0) return fail(static_cast<int>(-rc));
    return static_cast<ssize_t>(rc);
}

unsigned long long quil_dev_round_trips(void) { return g_round_trips.load(std::memory_order_relaxed); }

}  // extern "C"
