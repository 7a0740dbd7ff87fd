#include "quil_dev_server.hpp"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "protocol.hpp"
#include "spin.hpp"
#include "quil_emu/card_ns.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu::dev {

using namespace devproto;

namespace {

constexpr int first_message_timeout_ms = 5000;
constexpr int callback_timeout_ms = 10000;
constexpr auto stop_wait = std::chrono::seconds(5);
constexpr size_t max_idle_workers = 8;  // serving threads kept waiting for connections

pid_t peer_pid(int sock) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0) return -1;
    return cred.pid;
}

uint64_t random_token() {
    uint64_t value = 0;
    while (::getrandom(&value, sizeof(value), 0) < 0 && errno == EINTR) {
    }
    return value | 1;
}

int send_reply(int sock, int64_t result) {
    reply rep{OP_REPLY, 0, result};
    return wire::send_msg(sock, &rep, sizeof(rep));
}

}  // namespace

// ---- caller ----

int caller::read(uint64_t addr, void* dst, size_t len) const {
    if (len == 0) return 0;
    iovec local{dst, len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    ssize_t n = ::process_vm_readv(m_pid, &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(len)) return 0;
    QUIL_EMU_LOG(debug, "dev", "read {} bytes at {:#x} of pid {}: {}", len, addr, m_pid,
                 n < 0 ? strerror(errno) : "short");
    return -EFAULT;
}

int caller::write(uint64_t addr, const void* src, size_t len) const {
    if (len == 0) return 0;
    iovec local{const_cast<void*>(src), len};
    iovec remote{reinterpret_cast<void*>(addr), len};
    ssize_t n = ::process_vm_writev(m_pid, &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(len)) return 0;
    QUIL_EMU_LOG(debug, "dev", "write {} bytes at {:#x} of pid {}: {}", len, addr, m_pid,
                 n < 0 ? strerror(errno) : "short");
    return -EFAULT;
}

bool caller::gone() const {
    pollfd p[2] = {{m_channel, POLLRDHUP, 0}, {m_primary, POLLRDHUP, 0}};
    if (::poll(p, m_primary >= 0 ? 2 : 1, 0) < 0) return false;
    const short hung = POLLHUP | POLLRDHUP | POLLERR | POLLNVAL;
    return ((p[0].revents | p[1].revents) & hung) != 0;
}

int caller::callback(const void* req, size_t size, int fd, void* answer) {
    int rc = wire::send_msg(m_channel, req, size, fd >= 0 ? &fd : nullptr, fd >= 0 ? 1 : 0);
    if (rc < 0) return rc;
    cb_answer ans{};
    long n = wire::recv_msg(m_channel, &ans, sizeof(ans), nullptr, 0, nullptr, callback_timeout_ms);
    if (n < 0) return static_cast<int>(n);
    if (n != sizeof(ans) || ans.op != OP_CB_ANSWER) return -EPROTO;
    std::memcpy(answer, &ans, sizeof(ans));
    return ans.result;
}

int caller::map(const memory_file& mem, uint64_t offset, uint64_t length, int prot, uint64_t* addr) {
    if (!mem.contains(offset, length) || !addr) return -EINVAL;
    cb_req req{OP_CB_MAP, prot, 0, offset, length};
    cb_answer ans{};
    int rc = callback(&req, sizeof(req), mem.fd(), &ans);
    if (rc < 0) return rc;
    *addr = ans.addr;
    return 0;
}

int caller::translate(const memory_file& mem, uint64_t addr, uint64_t length, uint64_t* offset) {
    if (!offset || length == 0) return -EINVAL;
    cb_req req{OP_CB_TRANSLATE, 0, addr, 0, length};
    cb_answer ans{};
    int rc = callback(&req, sizeof(req), -1, &ans);
    if (rc < 0) return rc;
    if (ans.dev != static_cast<uint64_t>(mem.dev()) || ans.ino != static_cast<uint64_t>(mem.ino()) ||
        !mem.contains(ans.offset, length))
        return -EFAULT;
    *offset = ans.offset;
    return 0;
}

int caller::unmap(uint64_t addr, uint64_t length) {
    if (length == 0 || addr % 4096 || length % 4096 || addr + length < addr) return -EINVAL;
    cb_req req{OP_CB_UNMAP, 0, addr, 0, length};
    cb_answer ans{};
    return callback(&req, sizeof(req), -1, &ans);
}

// ---- shared_page ----

std::shared_ptr<shared_page> shared_page::create(int* error) {
    std::shared_ptr<shared_page> p(new shared_page());
    p->m_fd = ::memfd_create("quil-dev-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void* words = MAP_FAILED;
    // Its callers write their counts here, but no card process that reopens it changes its size
    // under the driver's mapping.
    if (p->m_fd >= 0 && ::ftruncate(p->m_fd, shared_page_size) == 0 &&
        ::fcntl(p->m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        words = ::mmap(nullptr, shared_page_size, PROT_READ | PROT_WRITE, MAP_SHARED, p->m_fd, 0);
    if (words == MAP_FAILED) {
        if (error) *error = -errno;
        return nullptr;
    }
    p->m_words = static_cast<std::atomic<uint64_t>*>(words);
    return p;
}

shared_page::~shared_page() {
    if (m_words) ::munmap(m_words, shared_page_size);
    if (m_fd >= 0) ::close(m_fd);
}

void shared_page::set_remote(size_t i, bool remote) {
    if (remote)
        m_words[0].fetch_or(uint64_t{1} << i);
    else
        m_words[0].fetch_and(~(uint64_t{1} << i));
}

static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters shared between processes need lock-free words");

// ---- wait_page ----

std::shared_ptr<wait_page> wait_page::create(int* error) {
    static_assert(keys <= wait_remote_word, "the remote word follows the keys");
    std::shared_ptr<wait_page> p(new wait_page());
    p->m_fd = ::memfd_create("quil-dev-waits", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void* words = MAP_FAILED;
    if (p->m_fd >= 0 && ::ftruncate(p->m_fd, wait_page_words * 8) == 0) {
        // Callers get a descriptor of their own that cannot map the page writable.
        const std::string self = "/proc/self/fd/" + std::to_string(p->m_fd);
        p->m_ro_fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
        if (p->m_ro_fd >= 0)
            words = ::mmap(nullptr, wait_page_words * 8, PROT_READ | PROT_WRITE, MAP_SHARED, p->m_fd, 0);
    }
    if (words == MAP_FAILED) {
        if (error) *error = -errno;
        return nullptr;
    }
    p->m_words = static_cast<std::atomic<uint64_t>*>(words);
    // Only this mapping writes the page: a card process that reopens it read-write (its memory
    // file is reachable through /proc/PID/map_files of every caller) can neither map it writable,
    // write it nor change its size. Without the seals no page is made.
    if (::fcntl(p->m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        if (error) *error = -errno;
        return nullptr;
    }
    return p;
}

wait_page::~wait_page() {
    if (m_words) ::munmap(m_words, wait_page_words * 8);
    if (m_ro_fd >= 0) ::close(m_ro_fd);
    if (m_fd >= 0) ::close(m_fd);
}

void wait_page::store(size_t word, uint64_t value) {
    if (m_words[word].exchange(value) == value) return;
    // The waiters sleep on the upper half (protocol.hpp: wait_word).
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_words[word]) + 1, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void wait_page::set(size_t key, pid_t own_pid, uint32_t gen, state st) {
    if (key >= keys) return;
    store(key, st == none ? 0 : wait_word(static_cast<uint32_t>(own_pid), gen, static_cast<wait_state>(st)));
}

void wait_page::clear() {
    for (size_t k = 0; k < keys; ++k) store(k, 0);
}

void wait_page::set_remote(size_t i, bool remote) {
    if (remote)
        m_words[wait_remote_word].fetch_or(uint64_t{1} << i);
    else
        m_words[wait_remote_word].fetch_and(~(uint64_t{1} << i));
}

// ---- file ----

void file::wake() {
    std::lock_guard<std::mutex> lock(m_wake_mtx);
    wake_msg msg{OP_WAKE};
    // A full queue already holds a wake-up.
    for (int fd : m_wake_fds) ::send(fd, &msg, sizeof(msg), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// ---- server ----

struct server::listener {
    node n;
    int fd = -1;
    std::atomic<size_t> files{0};
};

struct server::entry {
    uint64_t id = 0;
    uint64_t token = 0;
    pid_t pid = 0;  // the process that opened it
    std::shared_ptr<listener> node;
    std::unique_ptr<file> f;
    std::mutex pos_mtx;  // guards pos
    uint64_t pos = 0;
    // Guarded by server::m_mtx: the call channels and the process that connected each; the
    // connections holding the file (the primary one, and one per child that inherited it).
    std::map<int, pid_t> channels;
    int holders = 0;
    std::vector<int> holder_socks;  // the holder connections besides the primary one
    ~entry() {
        f.reset();
        if (node) --node->files;
    }
};

std::unique_ptr<server> server::create(const std::string& run_dir, int32_t card, pid_t ptracer,
                                       int* error) {
    std::unique_ptr<server> s(new server());
    s->m_run = run_dir;
    s->m_card = card;
    s->m_ptracer = ptracer > 0 ? ptracer : getpid();
    const std::vector<pid_t> own = ns_pids_of(::getpid());
    s->m_pid_levels = own.empty() ? 1 : own.size();
    s->m_stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->m_stop_fd < 0) {
        if (error) *error = -errno;
        return nullptr;
    }
    return s;
}

server::~server() {
    stop();
    if (m_stop_fd >= 0) ::close(m_stop_fd);
}

int server::add(node n) {
    if (n.path.empty() || n.path[0] != '/' || !n.open) return -EINVAL;
    if (n.local.size() > max_local_ioctls || (!n.local.empty() && !n.page)) return -EINVAL;
    if (n.waits.size() > max_local_waits || (!n.waits.empty() && !n.waits_page)) return -EINVAL;
    std::string sock_path = node_socket(m_run, m_card, n.path);
    int rc = wire::make_dirs(sock_path.substr(0, sock_path.rfind('/')));
    if (rc < 0) return rc;
    int fd = wire::listen_at(sock_path);
    if (fd < 0) {
        QUIL_EMU_LOG(error, "dev", "listen on {}: {}", sock_path, strerror(-fd));
        return fd;
    }
    auto l = std::make_shared<listener>();
    l->n = std::move(n);
    l->fd = fd;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_nodes.push_back(l);
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(m_stop_fd, &one, sizeof(one));
    (void)ignored;
    QUIL_EMU_LOG(info, "dev", "serving {} at {}", l->n.path, sock_path);
    return 0;
}

std::vector<std::string> server::paths() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    std::vector<std::string> out;
    for (const auto& l : m_nodes) out.push_back(l->n.path);
    return out;
}

namespace {

// The node's open handler, looked up under the server's lock.
template <typename Nodes>
std::function<int(caller&, int, std::unique_ptr<file>&)> opener_of(const Nodes& nodes, const std::string& path) {
    for (const auto& l : nodes)
        if (l->n.path == path) return l->n.open;
    return nullptr;
}

}  // namespace

int server::read_local(const std::string& path, std::string& text, size_t limit) {
    std::function<int(caller&, int, std::unique_ptr<file>&)> open;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_stopping) return -ENODEV;
        open = opener_of(m_nodes, path);
    }
    if (!open) return -ENOENT;
    caller self(::getpid(), -1);
    std::unique_ptr<file> f;
    int rc = open(self, O_RDONLY, f);
    if (rc < 0) return rc;
    if (!f) return -ENODEV;
    text.clear();
    uint64_t pos = 0;
    char chunk[4096];
    while (text.size() < limit) {
        const uint64_t want = std::min<uint64_t>(sizeof(chunk), limit - text.size());
        long n = f->read(self, reinterpret_cast<uint64_t>(chunk), want, pos);
        if (n < 0) return static_cast<int>(n);
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return 0;
}

int server::write_local(const std::string& path, const std::string& text) {
    std::function<int(caller&, int, std::unique_ptr<file>&)> open;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_stopping) return -ENODEV;
        open = opener_of(m_nodes, path);
    }
    if (!open) return -ENOENT;
    caller self(::getpid(), -1);
    std::unique_ptr<file> f;
    int rc = open(self, O_WRONLY, f);
    if (rc < 0) return rc;
    if (!f) return -ENODEV;
    uint64_t pos = 0;
    long n = f->write(self, reinterpret_cast<uint64_t>(text.data()), text.size(), pos);
    return n < 0 ? static_cast<int>(n) : 0;
}

int server::start() {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_started) return -EALREADY;
    m_started = true;
    m_accept = std::thread([this] { accept_loop(); });
    return 0;
}

void server::accept_loop() {
    while (!m_stopping) {
        std::vector<std::shared_ptr<listener>> nodes;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            nodes = m_nodes;
        }
        std::vector<pollfd> fds;
        fds.push_back({m_stop_fd, POLLIN, 0});
        for (auto& l : nodes) fds.push_back({l->fd, POLLIN, 0});
        int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            QUIL_EMU_LOG(error, "dev", "poll: {}", strerror(errno));
            return;
        }
        if (fds[0].revents) {
            uint64_t value;
            ssize_t ignored = ::read(m_stop_fd, &value, sizeof(value));
            (void)ignored;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int sock = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) continue;
            if (!wire::peer_is_trusted(sock)) {
                // Only the user who started the platform, and root, reach the drivers.
                QUIL_EMU_LOG(warn, "dev", "{}: connection of another user refused", nodes[i - 1]->n.path);
                ::close(sock);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mtx);
            if (m_stopping) {
                ::close(sock);
                continue;
            }
            m_socks.insert(sock);
            ++m_threads;
            m_jobs.push_back({sock, nodes[i - 1], nullptr});
            if (m_jobs.size() > m_idle_workers)
                m_workers.emplace_back([this] { work(); });
            else
                m_work.notify_one();
        }
    }
}

// A serving thread: takes the connections the accept thread queues, one at a time, until stop.
void server::work() {
    pthread_setname_np(pthread_self(), "dev-serve");
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;) {
        ++m_idle_workers;
        m_work.wait(lock, [this] { return m_workers_end || !m_jobs.empty(); });
        --m_idle_workers;
        if (m_jobs.empty()) return;
        job j = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        if (j.held)
            serve_holder(j.sock, std::move(j.held));
        else
            serve(j.sock, std::move(j.node));
        lock.lock();
        if (m_idle_workers >= max_idle_workers && !m_workers_end) {
            // Enough threads wait already: this one ends (nothing of the server is touched once
            // the lock is let go).
            auto self = std::find_if(m_workers.begin(), m_workers.end(),
                                     [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
            if (self != m_workers.end()) {
                self->detach();
                m_workers.erase(self);
                return;
            }
        }
    }
}

void server::track(int sock, bool add) {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (add)
        m_socks.insert(sock);
    else
        m_socks.erase(sock);
}

pid_t server::own_pid_of(pid_t pid) const {
    const std::vector<pid_t> ids = ns_pids_of(pid);
    return ids.size() > m_pid_levels ? ids[m_pid_levels] : pid;
}

void server::serve(int sock, std::shared_ptr<listener> l) {
    pid_t pid = peer_pid(sock);
    union {
        open_req open;
        attach_req attach;
        control_req control;
        char raw[512];
    } first{};
    long n = wire::recv_msg(sock, &first, sizeof(first), nullptr, 0, nullptr, first_message_timeout_ms);
    if (n >= static_cast<long>(sizeof(uint32_t)) && pid > 0) {
        uint32_t op;
        std::memcpy(&op, &first, sizeof(op));
        if (op == OP_OPEN && n == sizeof(open_req)) {
            serve_open(sock, pid, own_pid_of(pid), l, first.open.flags);
            std::lock_guard<std::mutex> lock(m_mtx);
            if (--m_threads == 0) m_idle.notify_all();
            return;
        } else if (op == OP_ATTACH && n == sizeof(attach_req))
            serve_channel(sock, pid, own_pid_of(pid), first.attach.file_id, first.attach.token);
        else if (op == OP_CONTROL)
            serve_control(sock, l, &first, n);
        else
            QUIL_EMU_LOG(warn, "dev", "{}: unexpected first message op {} size {}", l->n.path, op, n);
    }
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_socks.erase(sock);
    }
    ::close(sock);
    std::lock_guard<std::mutex> lock(m_mtx);
    if (--m_threads == 0) m_idle.notify_all();
}

void server::serve_open(int sock, pid_t pid, pid_t own, const std::shared_ptr<listener>& l, int flags) {
    int ch = -1;  // the connection's first call channel, kept from file to file
    spin_gate gate;  // a process that closes a file it opens often opens the next one soon
    while (serve_file(sock, pid, own, l, flags, ch)) {
        // Released on request: the caller may open its next file of this node here. A call on
        // the channel meanwhile has no file.
        pollfd p[2] = {{sock, POLLIN, 0}, {ch, POLLIN, 0}};
        union {
            open_req open;
            char raw[64];
        } next{};
        long n = -1;
        for (;;) {
            if (!gate.spin(p, 2)) {
                if (::poll(p, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                gate.woke();
            }
            if (p[1].revents) {
                char sink[256];
                long got = wire::recv_msg(ch, sink, sizeof(sink), nullptr, 0, nullptr, 0);
                if (got <= 0 && got != -ETIMEDOUT) break;
                if (got > 0 && send_reply(ch, -EBADF) < 0) break;
            }
            if (p[0].revents) {
                n = wire::recv_msg(sock, &next, sizeof(next), nullptr, 0, nullptr, 0);
                if (n != -ETIMEDOUT) break;
            }
        }
        if (n != sizeof(open_req) || next.open.op != OP_OPEN) break;
        flags = next.open.flags;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_socks.erase(sock);
        if (ch >= 0) m_socks.erase(ch);
    }
    if (ch >= 0) ::close(ch);
    ::close(sock);
}

bool server::serve_file(int sock, pid_t pid, pid_t own, const std::shared_ptr<listener>& l, int flags, int& ch) {
    caller who(pid, sock, -1, own);
    std::unique_ptr<file> f;
    int rc = l->n.open(who, flags, f);
    if (rc == 0 && !f) rc = -ENODEV;
    auto e = std::make_shared<entry>();
    // The file's first call channel goes to the caller with the reply: its first call needs no
    // connection of its own, and this thread serves it beside the primary connection.
    int give = -1;
    if (rc == 0 && ch < 0) {
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) {
            rc = -errno;
        } else {
            ch = pair[0];
            give = pair[1];
            std::lock_guard<std::mutex> lock(m_mtx);
            m_socks.insert(ch);
        }
    }
    if (rc == 0) {
        e->token = random_token();
        e->pid = pid;
        e->node = l;
        e->f = std::move(f);
        ++l->files;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            e->id = m_next_id++;
            e->channels[ch] = pid;
            e->holders = 1;
            m_files[e->id] = e;
        }
        std::lock_guard<std::mutex> lock(e->f->m_wake_mtx);
        e->f->m_wake_fds.push_back(sock);
    }
    open_rep rep{OP_REPLY, rc, e->id, e->token, getpid(), m_ptracer, 0, 0, {}, 0, 0, {}};
    int fds[3];
    int nfds = 0;
    if (rc == 0) {
        rep.channel = give >= 0 ? 1 : 2;
        if (l->n.release_unawaited) rep.flags |= open_flag_release_unawaited;
        if (give >= 0) fds[nfds++] = give;
    }
    if (rc == 0 && !l->n.local.empty()) {
        rep.local_count = static_cast<uint32_t>(l->n.local.size());
        for (size_t i = 0; i < l->n.local.size(); ++i)
            rep.local[i] = {l->n.local[i].request, l->n.local[i].addr_offset, l->n.local[i].size_offset};
        fds[nfds++] = l->n.page->fd();
    }
    if (rc == 0 && !l->n.waits.empty()) {
        rep.wait_count = static_cast<uint32_t>(l->n.waits.size());
        for (size_t i = 0; i < l->n.waits.size(); ++i)
            rep.waits[i] = {l->n.waits[i].request, l->n.waits[i].key_offset, l->n.waits[i].withdrawn_errno};
        fds[nfds++] = l->n.waits_page->fd();
    }
    if (wire::send_msg(sock, &rep, sizeof(rep), nfds ? fds : nullptr, nfds) < 0 || rc < 0) rc = -1;
    if (give >= 0) ::close(give);
    bool released_on_request = false;
    if (rc == 0) {
        QUIL_EMU_LOG(debug, "dev", "{}: file {} opened by pid {}", l->n.path, e->id, pid);
        // The primary connection only carries wake-ups and the release request from here on; its
        // end releases the file. Calls on the first channel run here; a call under way ends early
        // when its handler sees the caller gone.
        caller on_channel(pid, ch, sock, own);
        pollfd p[2] = {{sock, POLLIN, 0}, {ch, POLLIN, 0}};
        union {
            call_req call;
            char raw[256];
        } req{};
        spin_gate gate;  // the next call of a busy caller comes soon
        const bool watch = l->n.watch_next_call;
        for (;;) {
            if (!watch || !gate.spin(p, 2)) {
                if (::poll(p, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                gate.woke();
            }
            if (p[0].revents) {
                union {
                    uint32_t op;
                    char raw[64];
                } msg{};
                int held = -1, nheld = 0;
                long n = wire::recv_msg(sock, &msg, sizeof(msg), &held, 1, &nheld, 0);
                if (n == sizeof(uint32_t) && msg.op == OP_SHARE && nheld == 1) {
                    add_holder(e, held);
                    continue;
                }
                if (nheld == 1) ::close(held);
                if (n == sizeof(uint32_t) && msg.op == OP_RELEASE) {
                    released_on_request = true;
                    break;
                }
                if (n <= 0 && n != -ETIMEDOUT && n != -EMSGSIZE) break;
                continue;
            }
            if (!p[1].revents) continue;
            long n = wire::recv_msg(ch, &req, sizeof(req), nullptr, 0, nullptr, 0);
            if (n == -ETIMEDOUT) continue;
            std::shared_ptr<entry> live = e;
            if (n <= 0 || !handle_call(ch, on_channel, live, &req, n)) {
                // The caller keeps calling on other channels; this one is gone for good.
                std::lock_guard<std::mutex> lock(m_mtx);
                e->channels.erase(ch);
                m_socks.erase(ch);
                ::shutdown(ch, SHUT_RDWR);
                p[1].fd = -1;
            }
        }
        if (p[1].fd < 0 && ch >= 0) {
            ::close(ch);
            ch = -1;
        }
    }
    // The opener's hold ends here; a child that inherited the file may hold it on.
    if (e->f) wait_for_ended_holders(e);
    if (e->f) holder_left(e, sock, pid, ch, released_on_request);
    // The release runs here, or when the last call under way on another channel drops its
    // reference; the caller's close returns after the answer below or the connection's end.
    e.reset();
    // Wake-ups were sent before the connection left the file's wake-ups, so the caller finds
    // them before this.
    // The answer tells whether the first channel is still there (0) or gone (1).
    const bool kept = released_on_request && send_reply(sock, ch >= 0 ? 0 : 1) == 0;
    if (!kept) {
        // The caller's close returns when it sees the connection end.
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_socks.erase(sock);
        }
        ::shutdown(sock, SHUT_RDWR);
    }
    // The process's last file here released (it closed them or ended): the heap its calls grew,
    // in every thread's arena, goes back to the system. The caller's close has returned by now.
    bool last = true;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (const auto& kv : m_files) last = last && kv.second->pid != pid;
    }
    if (last) ::malloc_trim(0);
    return kept;
}

void server::serve_channel(int sock, pid_t pid, pid_t own, uint64_t id, uint64_t token) {
    std::shared_ptr<entry> e;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_files.find(id);
        if (it != m_files.end() && it->second->token == token) {
            e = it->second;
            e->channels[sock] = pid;
        }
    }
    if (send_reply(sock, e ? 0 : -EBADF) < 0 || !e) return;
    const bool watch = e->node->n.watch_next_call;
    std::weak_ptr<entry> weak = e;
    e.reset();
    union {
        call_req call;
        char raw[256];
    } req{};
    spin_gate gate;  // the next call of a busy caller comes soon
    for (;;) {
        const long n = watch ? gate.wait(sock, [&] { return wire::recv_msg(sock, &req, sizeof(req)); })
                             : wire::recv_msg(sock, &req, sizeof(req));
        if (n <= 0) break;
        std::shared_ptr<entry> live = weak.lock();
        if (!live) {
            send_reply(sock, -EBADF);
            break;
        }
        caller who(pid, sock, -1, own);
        if (!handle_call(sock, who, live, &req, n)) break;
    }
    // No reference is taken here: a strong one could outlive the primary connection's end and
    // run the release after the caller's close has returned.
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_files.find(id);
    if (it != m_files.end() && it->second->token == token) it->second->channels.erase(sock);
}

void server::add_holder(const std::shared_ptr<entry>& e, int fd) {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_files.find(e->id);
        if (!m_stopping && it != m_files.end() && it->second == e) {
            ++e->holders;
            e->holder_socks.push_back(fd);
            ++m_holding[e->id];
            {
                std::lock_guard<std::mutex> wake(e->f->m_wake_mtx);
                e->f->m_wake_fds.push_back(fd);
            }
            m_socks.insert(fd);
            ++m_threads;
            m_jobs.push_back({fd, e->node, e});
            if (m_jobs.size() > m_idle_workers)
                m_workers.emplace_back([this] { work(); });
            else
                m_work.notify_one();
            return;
        }
    }
    ::close(fd);
}

void server::serve_holder(int sock, std::shared_ptr<entry> e) {
    for (;;) {
        uint32_t op = 0;
        int held = -1, nheld = 0;
        long n = wire::recv_msg(sock, &op, sizeof(op), &held, 1, &nheld);
        if (n == sizeof(op) && op == OP_SHARE && nheld == 1) {
            add_holder(e, held);  // the child forks in turn
            continue;
        }
        if (nheld == 1) ::close(held);
        if (n <= 0 && n != -EMSGSIZE) break;
    }
    const uint64_t id = e->id;
    holder_left(e, sock, 0, -1, false);
    e.reset();
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_socks.erase(sock);
        auto held = m_holding.find(id);
        if (held != m_holding.end() && --held->second <= 0) m_holding.erase(held);
    }
    m_holder_gone.notify_all();
    // The child's close returns when it sees the connection end, after the release if it was
    // the last holder.
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    std::lock_guard<std::mutex> lock(m_mtx);
    if (--m_threads == 0) m_idle.notify_all();
}

void server::wait_for_ended_holders(const std::shared_ptr<entry>& e) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // (a holder whose end was seen already may still be letting go: it is waited for too)
    for (int fd : e->holder_socks) {
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLRDHUP | POLLERR))) return;  // held on
    }
    // A bound only against a serving thread that never comes: the release then follows later.
    if (!m_holder_gone.wait_for(lock, std::chrono::seconds(30), [&] { return m_holding.count(e->id) == 0; }))
        QUIL_EMU_LOG(warn, "dev", "{}: the holds of ended children of file {} were not let go in time",
                     e->node->n.path, e->id);
}

void server::holder_left(const std::shared_ptr<entry>& e, int sock, pid_t pid, int own, bool keep_own) {
    {
        std::lock_guard<std::mutex> lock(e->f->m_wake_mtx);
        auto& fds = e->f->m_wake_fds;
        fds.erase(std::remove(fds.begin(), fds.end(), sock), fds.end());
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    e->holder_socks.erase(std::remove(e->holder_socks.begin(), e->holder_socks.end(), sock), e->holder_socks.end());
    const bool last = --e->holders == 0;
    if (last) m_files.erase(e->id);
    for (auto it = e->channels.begin(); it != e->channels.end();) {
        if (it->first == own) {
            // The connection's first channel leaves with it: closed, or kept for its next file.
            if (!keep_own) ::shutdown(own, SHUT_RDWR);
            it = e->channels.erase(it);
            continue;
        }
        if (last || (pid > 0 && it->second == pid)) ::shutdown(it->first, SHUT_RDWR);
        ++it;
    }
    if (last) QUIL_EMU_LOG(debug, "dev", "{}: file {} released", e->node->n.path, e->id);
}

// The call's reference to the file is dropped before its reply goes out: once the caller has its
// answer, only the primary connection keeps the file, so a close that follows releases it.
bool server::handle_call(int sock, caller& who, std::shared_ptr<entry>& e, const void* raw, long size) {
    if (size != sizeof(call_req)) return send_reply(sock, -EPROTO) == 0;
    call_req req;
    std::memcpy(&req, raw, sizeof(req));
    file& f = *e->f;
    switch (req.op) {
    case OP_IOCTL: {
        const long rc = f.ioctl(who, static_cast<unsigned long>(req.a), req.b);
        e.reset();
        return send_reply(sock, rc) == 0;
    }
    case OP_POLL: {
        const auto rc = static_cast<int64_t>(f.poll(who) & (req.events | POLLERR | POLLHUP));
        e.reset();
        return send_reply(sock, rc) == 0;
    }
    case OP_READ:
    case OP_WRITE: {
        long rc = 0;
        {
            std::lock_guard<std::mutex> lock(e->pos_mtx);
            rc = req.op == OP_READ ? f.read(who, req.a, req.b, e->pos) : f.write(who, req.a, req.b, e->pos);
        }
        e.reset();
        return send_reply(sock, rc) == 0;
    }
    case OP_MMAP: {
        mmap_request mreq{req.a, req.b, req.prot, req.flags};
        mmap_answer ans;
        int rc = f.mmap(who, mreq, ans);
        e.reset();
        if (rc == 0 && (!ans.mem || ans.segments.empty() || ans.segments.size() > max_segments)) rc = -EINVAL;
        uint64_t total = 0;
        for (size_t i = 0; rc == 0 && i < ans.segments.size(); ++i) {
            const auto& seg = ans.segments[i];
            if (!ans.mem->contains(seg.first, seg.second) || seg.first % 4096 || seg.second % 4096) rc = -EINVAL;
            total += seg.second;
        }
        if (rc == 0 && total < req.a) rc = -EINVAL;
        if (rc < 0) return send_reply(sock, rc) == 0;
        mmap_rep rep{};
        rep.head = {OP_REPLY, static_cast<uint32_t>(ans.segments.size()), 0};
        for (size_t i = 0; i < ans.segments.size(); ++i) rep.segs[i] = {ans.segments[i].first, ans.segments[i].second};
        int fd = ans.mem->fd();
        size_t len = sizeof(reply) + sizeof(segment) * ans.segments.size();
        return wire::send_msg(sock, &rep, len, &fd, 1) == 0;
    }
    default:
        return send_reply(sock, -EPROTO) == 0;
    }
}

void server::serve_control(int sock, const std::shared_ptr<listener>& l, const void* raw, long size) {
    std::string text;
    if (size == sizeof(control_req) && l->n.control) {
        control_req req;
        std::memcpy(&req, raw, sizeof(req));
        req.key[sizeof(req.key) - 1] = '\0';
        req.value[sizeof(req.value) - 1] = '\0';
        text = l->n.control(req.key, req.value);
    } else {
        text = "error: not supported";
    }
    if (text.size() > control_reply_max) text.resize(control_reply_max);
    wire::send_msg(sock, text.data(), text.size());
}

void server::stop() {
    std::vector<std::shared_ptr<listener>> nodes;
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (m_stopping.exchange(true)) return;
        nodes.swap(m_nodes);
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(m_stop_fd, &one, sizeof(one));
    (void)ignored;
    if (m_accept.joinable()) m_accept.join();
    std::unique_lock<std::mutex> lock(m_mtx);
    for (int sock : m_socks) ::shutdown(sock, SHUT_RDWR);
    const bool idle = m_idle.wait_for(lock, stop_wait, [this] { return m_threads == 0; });
    if (!idle) QUIL_EMU_LOG(warn, "dev", "{} calls still running at stop", m_threads);
    m_files.clear();
    m_workers_end = true;
    m_work.notify_all();
    std::vector<std::thread> workers;
    workers.swap(m_workers);
    lock.unlock();
    // A thread still in a call is left to end on its own, as a stop does not wait for ever.
    for (auto& t : workers) {
        if (idle && t.get_id() != std::this_thread::get_id())
            t.join();
        else
            t.detach();
    }
    for (auto& l : nodes) {
        ::close(l->fd);
        ::unlink(node_socket(m_run, m_card, l->n.path).c_str());
    }
}

void server::wake_all(const std::string& path) {
    std::vector<std::shared_ptr<entry>> files;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (auto& kv : m_files)
            if (kv.second->node->n.path == path) files.push_back(kv.second);
    }
    for (auto& e : files) e->f->wake();
}

size_t server::open_files(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& l : m_nodes)
        if (l->n.path == path) return l->files;
    return 0;
}

}  // namespace quil::emu::dev
