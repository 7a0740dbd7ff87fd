// quil_emu_bus: the host side of the emulated platform. It owns the message ports of every card,
// plays the host's drivers (for now the memory-buffer driver "/dev/zv_mmb_dev"), and starts and
// stops one card kernel per card.
//
//   quil_emu_bus --dir RUN --cards N [--ready-fd FD] [--owner PID]
// Started by "quil_emu up"; stops on OP_SHUTDOWN ("quil_emu down"), SIGTERM or SIGINT, and when
// the owner process (if any) ends.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quil_bus_proto.hpp"
#include "quil_emu/card_ns.hpp"
#include "quil_dev_server.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/layout.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/memory_file.hpp"
#include "quil_emu/run_records.hpp"
#include "quil_emu/wire.hpp"
#include "quil_emu/card_config.hpp"
#include "quil_host_pcie_driver.hpp"
#include "quil_mmb_driver.hpp"
#include "quil_p2p_driver.hpp"

namespace {

using namespace quil::emu;
using namespace quil::emu::busproto;

// Runs the platform from one process. `run` prepares the run directory, forks the card kernels,
// installs the drivers, opens the request socket, then sleeps until `m_stop` is set and takes it
// all down again. The acceptor gives each accepted connection its own thread, where `serve` reads
// requests and `handle` answers them. Ports are socket pairs grouped in sets, and both the socket
// requests and the host driver allocate them through `alloc_set_locked`. Kernels, ports, sets and
// connections share `m_mtx`; methods ending in `_locked` expect the caller to hold it. Stop
// requests merely set a flag, so the teardown order lives in `run` alone.
constexpr const char* tag = "bus";
constexpr int kernel_ready_timeout_ms = 15000;
constexpr auto kernel_stop_wait = std::chrono::seconds(15);  // the card's processes stop first
// Where each card's port numbering begins. The counter in `m_next_port` moves upward only, so a
// released number is not handed out again.
constexpr int32_t first_port = 10;

struct options {
    std::string dir;
    int32_t cards = 1;
    int ready_fd = -1;
    pid_t owner = 0;  // 0: none
};

// The bus keeps its own descriptors of both ends until the set is released. That lets it shut the
// pair down even while other processes hold duplicates.
struct port_entry {
    int fd[2] = {-1, -1};           // the bus's copy of the host end and of the card end
    uint64_t lease[2] = {0, 0};     // connection holding each end, 0 when not handed out
    // Once set it is not cleared: later attempts to open either end get -EPIPE until the set is
    // released.
    bool dead = false;              // an end was given up: the pair carries nothing any more
    uint64_t set = 0;
};

struct port_set {
    int32_t card = 0;
    std::vector<int32_t> ports;
    // Connections and driver files draw their ids from the same counter, `m_next_conn`, so an id
    // names one owner and the two kinds cannot clash.
    uint64_t owner = 0;             // connection or host driver file that allocated it
    pid_t pid = 0;                  // the host process it was allocated for
};

// `running` is true from the fork until `watch_kernel` has reaped the process, and `status` is
// meaningful only after that. `ns` is filled in once the kernel has reported ready.
struct card_kernel {
    pid_t pid = -1;
    bool running = false;
    int status = 0;
    ns_id ns;                       // the mount namespace of the card's processes
};

class bus {
public:
    explicit bus(const options& opt) : m_opt(opt) {}

    int run();

private:
    int prepare();
    int start_kernels();
    void watch_kernel(int32_t card);
    void stop_kernels();
    void accept_loop();
    void serve(int sock, uint64_t conn, pid_t peer);
    void handle(int sock, uint64_t conn, pid_t peer, const request& req);
    int alloc_set_locked(int32_t card, uint32_t count, uint64_t owner, pid_t pid, uint64_t& id);
    void forget(uint64_t conn);
    void install_host_driver(int& rc);
    void install_p2p_driver(int& rc);
    void release_set_locked(uint64_t id);
    std::string status_text();
    void cleanup();

public:
    void request_stop();

private:

    options m_opt;
    std::shared_ptr<memory_file> m_host_mem;
    bool m_wrote_conf = false;  // "<run>/modules.conf" is ours: it goes with us
    std::vector<std::shared_ptr<memory_file>> m_card_mems;
    std::unique_ptr<dev::server> m_server;
    std::shared_ptr<mmb::driver> m_mmb;
    std::shared_ptr<host_pcie::driver> m_host;
    std::shared_ptr<p2p::host_driver> m_p2p;
    std::map<int32_t, int> m_links;  // our end of each card kernel's command channel, until the driver takes it
    int m_listen = -1;
    // `accept_loop` sleeps in poll, which a condition variable cannot wake, so `run` writes a byte
    // here to end it.
    int m_stop_pipe[2] = {-1, -1};
    std::thread m_acceptor;

    std::mutex m_mtx;  // guards everything below
    std::condition_variable m_cv;
    bool m_stop = false;
    std::map<int32_t, card_kernel> m_kernels;
    std::vector<std::thread> m_watchers;
    std::map<std::pair<int32_t, int32_t>, port_entry> m_ports;  // (card, port)
    std::map<uint64_t, port_set> m_sets;
    std::map<int32_t, int32_t> m_next_port;
    std::set<int> m_socks;
    // Connection threads are detached and cannot be joined; `run` waits for this count to reach 0
    // instead.
    int m_threads = 0;
    // Starts at 1 because 0 in `port_entry::lease` means that the end is not handed out.
    uint64_t m_next_conn = 1;
    uint64_t m_next_set = 1;
};

// Sends one line to whoever started the bus. The descriptor is taken by reference and set to -1
// after use, so a second call does nothing, as does a call without `--ready-fd`.
void report(int& fd, const std::string& text) {
    if (fd < 0) return;
    std::string line = text + "\n";
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
    fd = -1;
}

// Returns 0 or a negative errno. Index 0 stands for the host side and 1 to N for the cards, in
// folders as in memory files. The directory check comes first, so nothing is created in a
// directory that fails it.
int bus::prepare() {
    std::string why;
    if (wire::check_private_dir(m_opt.dir, &why) < 0) {
        QUIL_EMU_LOG(error, tag, "run directory {} {}", m_opt.dir, why);
        return -EPERM;
    }
    int rc = wire::make_dirs(side_dir(m_opt.dir, 0));
    if (rc < 0) return rc;
    m_host_mem = memory_file::open(memory_path(m_opt.dir, 0), layout::host_mem_size, true, &rc);
    if (!m_host_mem) return rc;
    for (int32_t card = 1; card <= m_opt.cards; ++card) {
        rc = wire::make_dirs(side_dir(m_opt.dir, card));
        if (rc < 0) return rc;
        auto mem = memory_file::open(memory_path(m_opt.dir, card), layout::card_mem_size, true, &rc);
        if (!mem) return rc;
        m_card_mems.push_back(mem);
    }
    // The cards' module parameters ("<run>/modules.conf"), unless the run dir brings its own.
    std::string conf = m_opt.dir + "/modules.conf";
    // O_EXCL makes the open fail when the file already exists. That is not an error here: the
    // existing file stays as it is, and `m_wrote_conf` stays false so that `cleanup` does not
    // delete it.
    int conf_fd = ::open(conf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (conf_fd >= 0) {
        m_wrote_conf = true;
        const std::string text = records::default_modules_conf();
        ssize_t written = ::write(conf_fd, text.data(), text.size());
        (void)written;
        ::close(conf_fd);
    }
    return records::write_pid_file(m_opt.dir + "/bus.pid", getpid());
}

// Works in two passes: fork every kernel, then collect the ready lines, so the cards start up side
// by side. A card that fails does not end the second pass; the others are still waited for and the
// result becomes -EIO.
int bus::start_kernels() {
    std::string exe = quil::emu::exe_dir() + "/quil_card_kernel";
    std::vector<std::pair<int32_t, int>> pending;
    for (int32_t card = 1; card <= m_opt.cards; ++card) {
        int pipefd[2];
        if (::pipe2(pipefd, O_CLOEXEC) < 0) return -errno;
        int link[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) < 0) {
            int err = errno;
            ::close(pipefd[0]);
            ::close(pipefd[1]);
            return -err;
        }
        std::string card_text = std::to_string(card);
        pid_t pid = ::fork();
        if (pid < 0) return -errno;
        // The parent-death signal follows the thread that forked. That is the main thread, which
        // lives as long as the bus, so the kernel gets SIGTERM if the bus dies without stopping
        // it.
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // `main` blocked the stop signals, and a signal mask survives both fork and exec.
            // Without this reset the kernel would start with the SIGTERM from `stop_kernels`
            // blocked.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // Ready pipe on 3, command channel on 4.
            int ready = ::fcntl(pipefd[1], F_DUPFD_CLOEXEC, 10);
            int chan = ::fcntl(link[1], F_DUPFD_CLOEXEC, 10);
            // Both descriptors were first copied to 10 or above, so neither dup2 can overwrite the
            // other's source, as would happen if `link[1]` were itself 3. dup2 also clears
            // close-on-exec, so 3 and 4 survive the exec while the originals are closed by it.
            if (ready < 0 || chan < 0 || ::dup2(ready, 3) < 0 || ::dup2(chan, 4) < 0) _exit(127);
            ::execl(exe.c_str(), "quil_card_kernel", "--dir", m_opt.dir.c_str(), "--card", card_text.c_str(),
                    "--ready-fd", "3", "--link-fd", "4", static_cast<char*>(nullptr));
            std::fprintf(stderr, "quil_emu_bus: exec %s: %s\n", exe.c_str(), strerror(errno));
            // `_exit` rather than `exit`: the child must not run the exit handlers or flush the
            // stdio buffers it copied from the bus.
            _exit(127);
        }
        ::close(pipefd[1]);
        ::close(link[1]);
        m_links[card] = link[0];
        {
            // Watchers of earlier cards are already running and use the map, hence the lock. The
            // record must be in place before this card's watcher starts, because the watcher reads
            // the pid from it.
            std::lock_guard<std::mutex> lock(m_mtx);
            m_kernels[card] = {pid, true, 0, {}};
        }
        m_watchers.emplace_back([this, card] { watch_kernel(card); });
        pending.emplace_back(card, pipefd[0]);
    }
    int result = 0;
    for (auto& [card, fd] : pending) {
        char buf[128] = {};
        long n = -ETIMEDOUT;
        // The bus has already closed its write end, so a kernel that dies early shows up as end of
        // file (n = 0) without waiting for the full time-out, provided no other process holds a
        // copy.
        if (wire::wait_readable(fd, kernel_ready_timeout_ms) == 1) n = ::read(fd, buf, sizeof(buf) - 1);
        ::close(fd);
        // "ready <pid of the card's namespace holder>"
        ns_id ns;
        // The buffer is zeroed and one byte is kept back, so the text is terminated. For "ready
        // 4321" n is at least 10 and the number is parsed from offset 6; a bare "ready" gives n =
        // 5 and holder 0.
        long holder = n > 6 ? std::strtol(buf + 6, nullptr, 10) : 0;
        if (n <= 0 || std::strncmp(buf, "ready", 5) != 0 || mount_namespace_of(static_cast<pid_t>(holder), ns) < 0) {
            QUIL_EMU_LOG(error, tag, "card {}: kernel did not get ready ({})", card, n > 0 ? buf : "no answer");
            result = -EIO;
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mtx);
        m_kernels[card].ns = ns;
    }
    return result;
}

// Body of one watcher thread per card. It copies the pid under the lock but waits without it,
// since waitpid blocks for the kernel's whole life and would otherwise stall every request.
void bus::watch_kernel(int32_t card) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        pid = m_kernels[card].pid;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    m_kernels[card].running = false;
    m_kernels[card].status = status;
    // The status is the raw waitpid word: exit code 1 prints as 0x100, death by SIGKILL as 0x9.
    // Once a stop is under way the end is expected and not logged.
    if (!m_stop) QUIL_EMU_LOG(error, tag, "card {}: kernel (pid {}) ended, status {:#x}", card, pid, status);
    m_cv.notify_all();
}

// Asks all kernels to stop at once and gives them one shared waiting time, not one each. The waits
// release the lock, which the watchers need in order to clear `running` and notify.
void bus::stop_kernels() {
    std::unique_lock<std::mutex> lock(m_mtx);
    for (auto& [card, k] : m_kernels)
        if (k.running) ::kill(k.pid, SIGTERM);
    auto all_down = [this] {
        for (auto& kv : m_kernels)
            if (kv.second.running) return false;
        return true;
    };
    if (!m_cv.wait_for(lock, kernel_stop_wait, all_down)) {
        for (auto& [card, k] : m_kernels) {
            if (!k.running) continue;
            QUIL_EMU_LOG(warn, tag, "card {}: kernel (pid {}) did not stop, killing it", card, k.pid);
            ::kill(k.pid, SIGKILL);
        }
        // No time limit here: SIGKILL cannot be caught or ignored, so what remains is for the
        // watchers to reap the processes.
        m_cv.wait(lock, all_down);
    }
    lock.unlock();
    for (auto& t : m_watchers) t.join();
    m_watchers.clear();
}

void bus::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked before the listening socket, so connections still queued when the stop byte
        // arrives are not accepted.
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int sock = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) continue;
        pid_t peer_pid = 0;
        uid_t peer_uid = 0;
        if (!wire::peer_credentials(sock, peer_pid, peer_uid) || (peer_uid != ::geteuid() && peer_uid != 0)) {
            // Only the user who started the platform, and root, are served.
            QUIL_EMU_LOG(warn, tag, "connection of pid {} (uid {}) refused", peer_pid, peer_uid);
            ::close(sock);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mtx);
        // `m_stop` is tested under the same lock that registers the socket, so no connection
        // thread starts once a stop was requested.
        if (m_stop) {
            ::close(sock);
            continue;
        }
        uint64_t conn = m_next_conn++;
        // Registered and counted before the thread exists. If the thread did this itself, `run`
        // could see a count of 0 while a thread was still about to start.
        m_socks.insert(sock);
        ++m_threads;
        std::thread([this, sock, conn, peer_pid] { serve(sock, conn, peer_pid); }).detach();
    }
}

void bus::serve(int sock, uint64_t conn, pid_t peer) {
    bool keep = false;
    for (;;) {
        request req{};
        long n = wire::recv_msg(sock, &req, sizeof(req));
        if (n <= 0) break;
        // The socket type keeps message boundaries, so a message of the wrong size does not shift
        // the next one; the peer gets -EPROTO and the connection goes on.
        if (n != sizeof(req)) {
            reply rep{OP_REPLY, -EPROTO, 0, 0, 0, {}};
            wire::send_msg(sock, &rep, sizeof(rep));
            continue;
        }
        handle(sock, conn, peer, req);
        if (req.op == OP_SHUTDOWN) {
            // The asker learns that the platform is down when this connection ends with the process.
            keep = true;
            break;
        }
    }
    // Must come before the lock below: `forget` takes `m_mtx` itself, and locking it twice in one
    // thread would deadlock.
    forget(conn);
    std::lock_guard<std::mutex> lock(m_mtx);
    // Erase and close happen under one lock, so `run` cannot shut down a descriptor number that
    // has since been reused. After a shutdown request the socket is erased but left open, which
    // also keeps it out of the shutdown loop in `run`.
    m_socks.erase(sock);
    if (!keep) ::close(sock);
    if (--m_threads == 0) m_cv.notify_all();
}

// A new set of `count` ports of `card` for host process `pid`, held by `owner`; 0 or -errno.
int bus::alloc_set_locked(int32_t card, uint32_t count, uint64_t owner, pid_t pid, uint64_t& id) {
    if (card < 1 || card > m_opt.cards || count == 0 || count > max_ports_per_set) return -EINVAL;
    uint32_t of_owner = 0, of_pid = 0;
    // Counts the sets in both ways. A process with 16 sets on each of 4 connections holds 64, so
    // its next request is refused even on a fresh connection.
    for (auto& kv : m_sets) {
        of_owner += kv.second.owner == owner;
        of_pid += kv.second.pid == pid;
    }
    if (of_owner >= max_sets_per_connection || of_pid >= max_sets_per_process) {
        QUIL_EMU_LOG(warn, tag, "card {}: port set limit reached for pid {} ({} sets, {} on this connection)", card,
                     pid, of_pid, of_owner);
        return -EMFILE;
    }
    // The reference stays valid while the loop runs and writes the advanced counter straight back
    // to the map. A card's first set of 4 ports gets 10 to 13, and its next set starts at 14.
    int32_t& next = m_next_port.try_emplace(card, first_port).first->second;
    port_set set{card, {}, owner, pid};
    id = m_next_set++;
    int err = 0;
    for (uint32_t i = 0; i < count; ++i) {
        while (m_ports.count({card, next})) ++next;
        port_entry entry;
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, entry.fd) < 0) {
            err = -errno;
            break;
        }
        entry.set = id;
        m_ports[{card, next}] = entry;
        set.ports.push_back(next++);
    }
    // Stored even after a failure, so that `release_set_locked` can undo the part already built.
    // If the third socket pair fails, the first two are closed and removed, and `id` then names no
    // set.
    m_sets[id] = set;
    if (err) {
        release_set_locked(id);
        return err;
    }
    QUIL_EMU_LOG(info, tag, "card {}: port set {} allocated for pid {} ({} ports from {})", card, id, pid, count,
                 set.ports.front());
    return 0;
}

void bus::handle(int sock, uint64_t conn, pid_t peer, const request& req) {
    // Most requests fill this record and leave through the send at the end; OP_STATUS and
    // OP_SHUTDOWN send their own answer and return early.
    reply rep{OP_REPLY, 0, 0, 0, 0, {}};
    int fd_out = -1;
    switch (req.op) {
    case OP_PING:
        rep.result = getpid();
        break;
    case OP_ALLOC_PORTS: {
        std::lock_guard<std::mutex> lock(m_mtx);
        uint64_t id = 0;
        rep.result = alloc_set_locked(req.card, req.count, conn, peer, id);
        if (rep.result < 0) break;
        const port_set& set = m_sets[id];
        rep.set_id = id;
        rep.count = static_cast<uint32_t>(set.ports.size());
        for (size_t i = 0; i < set.ports.size(); ++i) rep.ports[i] = set.ports[i];
        break;
    }
    case OP_RELEASE_PORTS: {
        std::lock_guard<std::mutex> lock(m_mtx);
        // A set owned by another connection, or by a driver file, is answered with -ENOENT just
        // like an unknown id.
        auto it = m_sets.find(req.set_id);
        if (it == m_sets.end() || it->second.owner != conn)
            rep.result = -ENOENT;
        else
            release_set_locked(req.set_id);
        break;
    }
    case OP_OPEN_PORT: {
        std::lock_guard<std::mutex> lock(m_mtx);
        // The checks run in order: card membership, existence, dead pair, lease. A process outside
        // the card therefore gets -EACCES for the card end whether or not the port exists. The
        // lease is recorded only after the duplicate succeeded, and as it is not cleared, each end
        // is handed out at most once.
        auto it = m_ports.find({req.card, req.port});
        int side = req.side == SIDE_CARD ? 1 : 0;
        auto k = m_kernels.find(req.card);
        if (side == 1 && (k == m_kernels.end() || !runs_in(peer, k->second.ns))) {
            // The card end goes only to a process of that card, as its namespace shows.
            QUIL_EMU_LOG(warn, tag, "card {} port {}: card end refused to pid {}, not a process of the card",
                         req.card, req.port, peer);
            rep.result = -EACCES;
        } else if (it == m_ports.end())
            rep.result = -ENOENT;
        else if (it->second.dead)
            rep.result = -EPIPE;
        else if (it->second.lease[side])
            rep.result = -EBUSY;
        else if ((fd_out = ::fcntl(it->second.fd[side], F_DUPFD_CLOEXEC, 0)) < 0)
            rep.result = -errno;
        else
            it->second.lease[side] = conn;  // the copy sent below outlives a release meanwhile
        break;
    }
    case OP_PORT_STATE: {
        std::lock_guard<std::mutex> lock(m_mtx);
        rep.state = m_ports.count({req.card, req.port}) ? PORT_LIVE : PORT_GONE;
        break;
    }
    case OP_STATUS: {
        // `status_text` locks `m_mtx` itself, so no lock is held here. The answer is the bare
        // text, not a `reply` record.
        std::string text = status_text();
        wire::send_msg(sock, text.data(), text.size());
        return;
    }
    case OP_SHUTDOWN:
        // Answer first, then stop: after the request the process may end before the reply is sent.
        wire::send_msg(sock, &rep, sizeof(rep));
        request_stop();
        return;
    default:
        rep.result = -EINVAL;
    }
    wire::send_msg(sock, &rep, sizeof(rep), fd_out >= 0 ? &fd_out : nullptr, fd_out >= 0 ? 1 : 0);
    // The message carries its own reference to the port end, so the duplicate made for it is
    // closed here; the bus's original stays in `m_ports`.
    if (fd_out >= 0) ::close(fd_out);
}

// "/dev/quil_host" over the bus's port sets and the card kernels' command channels.
void bus::install_host_driver(int& rc) {
    host_pcie::config cfg;
    for (auto& [card, fd] : m_links) cfg.cards.push_back({card, fd, load_card_config(m_opt.dir, card)});
    // The descriptors now belong to the driver's configuration. Emptying the map keeps the failure
    // path in `run` from closing them a second time.
    m_links.clear();
    // The callbacks lock `m_mtx` themselves, so driver code that uses them must not be entered
    // with that mutex held.
    cfg.ports.allocate = [this](int32_t card, pid_t pid, uint64_t owner, uint64_t& set, std::vector<int32_t>& ports) {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Four ports per allocation, matching the four slots of `quil_device_info::ports`.
        int err = alloc_set_locked(card, 4, owner, pid, set);
        if (err == 0) ports = m_sets[set].ports;
        return err;
    };
    cfg.ports.release = [this](uint64_t set) {
        std::lock_guard<std::mutex> lock(m_mtx);
        release_set_locked(set);
    };
    cfg.ports.new_owner = [this] {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_next_conn++;
    };
    m_host = host_pcie::install(*m_server, std::move(cfg), &rc);
}

// "/dev/p2p": the cards whose kernel runs.
void bus::install_p2p_driver(int& rc) {
    p2p::host_config cfg;
    for (int32_t card = 1; card <= m_opt.cards; ++card) cfg.cards.push_back(card);
    // Asked at the time of use, so a card whose kernel has ended counts as down although it stays
    // in the list.
    cfg.card_up = [this](int32_t card) {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_kernels.find(card);
        return it != m_kernels.end() && it->second.running;
    };
    m_p2p = p2p::install_host(*m_server, std::move(cfg), &rc);
}

// A connection ended: its port ends are given up and its port sets released.
void bus::forget(uint64_t conn) {
    std::lock_guard<std::mutex> lock(m_mtx);
    // An end may belong to a set that another connection owns. Such a port is only marked dead
    // here and keeps its entry until the owner releases the set.
    for (auto& [key, entry] : m_ports) {
        for (int side = 0; side < 2; ++side) {
            if (entry.lease[side] != conn) continue;
            // Shutting down the bus's copy ends the pair even if the process left a copy behind.
            ::shutdown(entry.fd[side], SHUT_RDWR);
            entry.dead = true;
            QUIL_EMU_LOG(debug, tag, "card {} port {}: {} end given up", key.first, key.second,
                         side ? "card" : "host");
        }
    }
    // The ids are collected first because `release_set_locked` erases from `m_sets`, which would
    // invalidate the iterator of a loop over it.
    std::vector<uint64_t> owned;
    for (auto& [id, set] : m_sets)
        if (set.owner == conn) owned.push_back(id);
    for (uint64_t id : owned) release_set_locked(id);
}

// An unknown id is ignored, so releasing twice does no harm. Each end is shut down before it is
// closed: duplicates in other processes refer to the same socket, and close alone would leave the
// pair working for them.
void bus::release_set_locked(uint64_t id) {
    auto it = m_sets.find(id);
    if (it == m_sets.end()) return;
    for (int32_t port : it->second.ports) {
        auto p = m_ports.find({it->second.card, port});
        if (p == m_ports.end()) continue;
        for (int fd : p->second.fd) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        m_ports.erase(p);
    }
    QUIL_EMU_LOG(info, tag, "card {}: port set {} released", it->second.card, id);
    m_sets.erase(it);
}

std::string bus::status_text() {
    std::lock_guard<std::mutex> lock(m_mtx);
    std::ostringstream out;
    out << "run dir " << m_opt.dir << "\n";
    out << "bus pid " << getpid() << ", host memory " << memory_path(m_opt.dir, 0) << "\n";
    for (auto& [card, k] : m_kernels)
        out << "card " << card << ": kernel pid " << k.pid << (k.running ? " running" : " stopped") << "\n";
    out << "port sets " << m_sets.size() << "\n";
    for (auto& [id, set] : m_sets) {
        out << "  set " << id << " card " << set.card << " ports";
        for (int32_t p : set.ports) out << " " << p;
        out << "\n";
    }
    return out.str();
}

// Callable from any thread that does not hold `m_mtx`, and repeated calls have no further effect.
// It returns at once; the main thread does the stopping.
void bus::request_stop() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_stop = true;
    m_cv.notify_all();
}

// Also runs after a failed `prepare`, when some of these files may not exist, so the results are
// ignored. rmdir removes empty folders only, which leaves foreign content alone, and the run
// directory itself stays.
void bus::cleanup() {
    ::unlink(bus_socket(m_opt.dir).c_str());
    for (int32_t card = 0; card <= m_opt.cards; ++card) {
        std::string side = side_dir(m_opt.dir, card);
        ::unlink(memory_path(m_opt.dir, card).c_str());
        // Node folders are empty once the servers have stopped.
        for (const char* sub : {"/nodes/dev", "/nodes/proc", "/nodes"}) ::rmdir((side + sub).c_str());
        ::rmdir(side.c_str());
    }
    ::unlink((m_opt.dir + "/bus.pid").c_str());
    if (m_wrote_conf) ::unlink((m_opt.dir + "/modules.conf").c_str());
}

int bus::run() {
    int rc = prepare();
    if (rc < 0) {
        QUIL_EMU_LOG(error, tag, "prepare {}: {}", m_opt.dir, strerror(-rc));
        report(m_opt.ready_fd, std::string("error: run directory: ") + strerror(-rc));
        cleanup();
        return 1;
    }
    // The kernels come before the drivers because `install_host_driver` needs the command channels
    // that `start_kernels` leaves in `m_links`.
    rc = start_kernels();
    if (rc == 0) {
        m_server = dev::server::create(m_opt.dir, 0, getpid(), &rc);
        if (m_server) {
            mmb::config cfg;
            cfg.mem = m_host_mem;
            cfg.pool_base = layout::host_pool_base;
            cfg.pool_size = layout::host_pool_size;
            m_mmb = mmb::install(*m_server, cfg, &rc);
            if (m_mmb) install_host_driver(rc);
            if (m_host) install_p2p_driver(rc);
            // The server starts only when all three drivers are installed. If one is missing
            // although `rc` is still 0, the next line turns that into -EINVAL so that it is not
            // taken for success.
            if (m_mmb && m_host && m_p2p) rc = m_server->start();
            else if (rc == 0) rc = -EINVAL;
        }
    }
    if (rc == 0 && ::pipe2(m_stop_pipe, O_CLOEXEC) < 0) rc = -errno;
    if (rc == 0) {
        // Opened last, so clients cannot connect before the kernels and drivers are up.
        m_listen = wire::listen_at(bus_socket(m_opt.dir));
        if (m_listen < 0) rc = m_listen;
    }
    if (rc < 0) {
        QUIL_EMU_LOG(error, tag, "start: {}", strerror(-rc));
        report(m_opt.ready_fd, std::string("error: start: ") + strerror(-rc));
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            // Set by hand because the main loop was not reached; it keeps the watchers from
            // logging the coming kernel exits as errors.
            m_stop = true;
        }
        if (m_host) host_pcie::stop(*m_host);
        stop_kernels();
        if (m_server) m_server->stop();
        // Holds entries only if the host driver was not installed; otherwise the map is already
        // empty.
        for (auto& kv : m_links) ::close(kv.second);
        cleanup();
        return 1;
    }
    m_acceptor = std::thread([this] { accept_loop(); });
    QUIL_EMU_LOG(info, tag, "platform ready in {} with {} card(s)", m_opt.dir, m_opt.cards);
    report(m_opt.ready_fd, "ready");

    {
        std::unique_lock<std::mutex> lock(m_mtx);
        // The predicate is tested before sleeping, so a signal or owner exit during start-up is
        // not lost and leads straight to the teardown.
        m_cv.wait(lock, [this] { return m_stop; });
    }
    QUIL_EMU_LOG(info, tag, "stopping");
    ssize_t ignored = ::write(m_stop_pipe[1], "x", 1);
    (void)ignored;
    // From here on no connection can be added, which makes the later pass over `m_socks` complete.
    m_acceptor.join();
    ::close(m_listen);
    ::unlink(bus_socket(m_opt.dir).c_str());
    if (m_host) host_pcie::stop(*m_host);
    stop_kernels();
    m_server->stop();
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        // Shutting the sockets down wakes threads blocked in a receive. The wait below frees the
        // mutex so that they can finish, and gives up after 5 seconds rather than hang on one that
        // does not.
        for (int sock : m_socks) ::shutdown(sock, SHUT_RDWR);
        m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_threads == 0; });
        // Sets may remain whose owner has not released them. The ids are copied because each
        // release erases from the map.
        std::vector<uint64_t> ids;
        for (auto& kv : m_sets) ids.push_back(kv.first);
        for (uint64_t id : ids) release_set_locked(id);
    }
    cleanup();
    return 0;
}

bool parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Each option takes a value, so an argument in last place has none and is refused.
        if (i + 1 >= argc) return false;
        if (arg == "--dir") opt.dir = argv[++i];
        else if (arg == "--cards") opt.cards = std::atoi(argv[++i]);
        else if (arg == "--ready-fd") opt.ready_fd = std::atoi(argv[++i]);
        else if (arg == "--owner") opt.owner = static_cast<pid_t>(std::atol(argv[++i]));
        else return false;
    }
    // `atoi` yields 0 for text that is not a number, so "--cards x" fails the lower bound here.
    return !opt.dir.empty() && opt.cards >= 1 && opt.cards <= max_cards && opt.owner >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: quil_emu_bus --dir RUN --cards N [--ready-fd FD] [--owner PID]\n");
        return 2;
    }
    // The owner's process descriptor, taken before anything starts: an owner already gone (or a
    // pid reused since) is never watched by mistake.
    int owner_fd = -1;
    if (opt.owner > 0) {
        owner_fd = static_cast<int>(::syscall(SYS_pidfd_open, opt.owner, 0));
        if (owner_fd < 0) {
            std::fprintf(stderr, "quil_emu_bus: owner %d: %s\n", static_cast<int>(opt.owner), strerror(errno));
            return 1;
        }
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    // Must precede the creation of any thread, since new threads inherit the mask. A thread with
    // these signals unblocked could take one with its default action and end the process without a
    // teardown.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a peer or a ready pipe that is already closed then fails with EPIPE instead of
    // killing the bus.
    signal(SIGPIPE, SIG_IGN);
    ::umask(077);

    bus b(opt);
    std::thread([&b, stop_signals]() mutable {
        int sig = 0;
        // Signals are taken in an ordinary thread, not in a handler, so `request_stop` may lock a
        // mutex and log.
        while (sigwait(&stop_signals, &sig) != 0) {
        }
        QUIL_EMU_LOG(info, tag, "signal {}", sig);
        b.request_stop();
    }).detach();
    if (owner_fd >= 0)
        std::thread([&b, owner_fd, owner = opt.owner] {
            // A process descriptor becomes readable when its process ends, so this poll sleeps
            // until then.
            pollfd fd = {owner_fd, POLLIN, 0};
            while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
            }
            QUIL_EMU_LOG(info, tag, "owner {} ended", static_cast<int>(owner));
            b.request_stop();
        }).detach();
    return b.run();
}
