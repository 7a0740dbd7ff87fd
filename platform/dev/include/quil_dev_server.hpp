#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "quil_emu/memory_file.hpp"

// A process that plays drivers: it serves device nodes to the device-node seam of other
// processes. Each open of a node is a `file` of its own, released when the caller closes it or
// dies. Handlers run on the thread of the calling channel; calls on one file may run at once on
// several threads, so a file guards its own state.
namespace quil::emu::dev {

// The process of the call under way; valid only during the call.
class caller {
public:
    caller(pid_t pid, int channel, int primary = -1, pid_t own_pid = 0)
        : m_pid(pid), m_own_pid(own_pid > 0 ? own_pid : pid), m_channel(channel), m_primary(primary) {}

    // Its pid as the driver process sees it (its memory, its /proc entries).
    pid_t pid() const { return m_pid; }
    // Its pid as its own processes see it: in the PID namespace below the driver process's (a
    // card's processes, served by their card kernel), else pid().
    pid_t own_pid() const { return m_own_pid; }
    // Copies from and to the caller's memory; 0 or -EFAULT.
    int read(uint64_t addr, void* dst, size_t len) const;
    int write(uint64_t addr, const void* src, size_t len) const;
    // Has the caller's seam map [offset, offset + length) of `mem` into the caller; out: address.
    int map(const memory_file& mem, uint64_t offset, uint64_t length, int prot, uint64_t* addr);
    // Where a caller address lies in `mem`: -EFAULT when [addr, addr + length) is not in a mapping
    // of `mem` that the seam made.
    int translate(const memory_file& mem, uint64_t addr, uint64_t length, uint64_t* offset);
    // Has the caller's seam remove [addr, addr + length) (page multiples), which must lie wholly in
    // mappings that the seam made; 0 or -errno (-EINVAL otherwise).
    int unmap(uint64_t addr, uint64_t length);
    // True once the caller has hung up (closed its end or the file, or died) while its call is
    // under way.
    bool gone() const;

private:
    int callback(const void* req, size_t size, int fd, void* answer);

    pid_t m_pid;
    pid_t m_own_pid;
    int m_channel;
    int m_primary;  // the file's primary connection when its thread serves this channel, or -1
};

struct mmap_request {
    uint64_t length;
    uint64_t offset;
    int prot;
    int flags;
};
// Ranges of `mem`, mapped one behind the other into the caller.
struct mmap_answer {
    std::shared_ptr<memory_file> mem;
    std::vector<std::pair<uint64_t, uint64_t>> segments;  // {file offset, length}, page multiples
};

class file {
public:
    virtual ~file() = default;  // release

    virtual long ioctl(caller&, unsigned long /*request*/, uint64_t /*arg*/) { return -ENOTTY; }
    virtual int mmap(caller&, const mmap_request&, mmap_answer&) { return -ENODEV; }
    virtual uint32_t poll(caller&) { return POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM; }
    virtual long read(caller&, uint64_t /*buf*/, uint64_t /*len*/, uint64_t& /*pos*/) { return -EINVAL; }
    virtual long write(caller&, uint64_t /*buf*/, uint64_t /*len*/, uint64_t& /*pos*/) { return -EINVAL; }

    // Tells the pollers of this file that its state may have changed.
    void wake();

private:
    friend class server;
    std::mutex m_wake_mtx;        // guards m_wake_fds
    std::vector<int> m_wake_fds;  // the file's primary and holder connections
};

// A page of words shared with the seams of every caller of a node: the counters of requests that
// callers answer themselves, and the bits that send them to the driver instead.
class shared_page {
public:
    static std::shared_ptr<shared_page> create(int* error = nullptr);
    ~shared_page();
    shared_page(const shared_page&) = delete;
    shared_page& operator=(const shared_page&) = delete;

    int fd() const { return m_fd; }
    // Local request i: its counter, and whether callers must pass it to the driver.
    std::atomic<uint64_t>& counter(size_t i) { return m_words[1 + i]; }
    void set_remote(size_t i, bool remote);

private:
    shared_page() = default;
    int m_fd = -1;
    std::atomic<uint64_t>* m_words = nullptr;
};

// Words the driver publishes to the seams of its callers (read-only for them): the state of the
// jobs a wait request (`node::waits`) waits for, one word per key. The caller's seam serves such a
// wait itself while the word names it: done at once, running until the word changes (each change
// wakes it). The driver's handler still serves every wait the seam passes on, and must keep a
// word true before it answers a call that changed the job (under the lock that guards the job).
class wait_page {
public:
    enum state : uint32_t { none = 0, running = 1, done = 2, withdrawn = 3 };
    static constexpr size_t keys = 511;

    static std::shared_ptr<wait_page> create(int* error = nullptr);
    ~wait_page();
    wait_page(const wait_page&) = delete;
    wait_page& operator=(const wait_page&) = delete;

    // A descriptor that maps the page read-only.
    int fd() const { return m_ro_fd; }
    // Key `key`'s job, of the process whose own pid is `own_pid`, generation `gen`; wakes its waiters.
    void set(size_t key, pid_t own_pid, uint32_t gen, state st);
    // Every word back to none (the driver stops or resets).
    void clear();
    // Local wait i goes to the driver while `remote` (a fault switch is armed for it).
    void set_remote(size_t i, bool remote);

private:
    wait_page() = default;
    void store(size_t word, uint64_t value);
    int m_fd = -1, m_ro_fd = -1;
    std::atomic<uint64_t>* m_words = nullptr;
};

// A wait request the caller's seam may serve on the node's wait page: its record's u16 key at
// `key_offset` names the word; a job withdrawn while it was awaited fails with `withdrawn_errno`.
struct wait_call {
    unsigned long request;
    uint32_t key_offset;
    int withdrawn_errno;
};

// A check-only ioctl the caller's seam may answer itself (see `node::local`): it succeeds when the
// range its record names lies in memory the file mapped into the caller. The handler must do the
// same (and count in the page); it still serves every call the seam passes on.
struct local_call {
    unsigned long request;
    uint32_t addr_offset;  // u64 memory-file offset (the physical address) in the record
    uint32_t size_offset;  // u32 byte count in the record
};

struct node {
    std::string path;  // e.g. "/dev/zv_mmb_dev"
    std::function<int(caller&, int flags, std::unique_ptr<file>& out)> open;
    // Its files' release changes nothing their process waits for (no other file, no caller and no
    // model depends on it having happened): a card process's close returns without the answer.
    // The release still runs at once, and the connection's end still releases a file left open.
    bool release_unawaited = false;
    // A call's serving thread looks for the caller's next call a while before it sleeps (a busy
    // caller's next call comes soon). Off for a node whose callers work between their calls (a
    // decoder's few calls a picture): the look mostly ends without a call and only burns CPU.
    bool watch_next_call = true;
    // Fault switches and statistics: key/value in, text out (empty key: the node's statistics).
    std::function<std::string(const std::string& key, const std::string& value)> control;
    // Up to four requests answered in the caller, counted in `page` (needed with `local`).
    std::vector<local_call> local;
    std::shared_ptr<shared_page> page;
    // Up to two wait requests served in the caller on `waits_page` (needed with `waits`).
    std::vector<wait_call> waits;
    std::shared_ptr<wait_page> waits_page;
};

// The control of a node whose driver only reports statistics: `stats()` for the empty key.
inline std::function<std::string(const std::string&, const std::string&)> statistics_control(
    std::function<std::string()> stats) {
    return [stats = std::move(stats)](const std::string& key, const std::string&) {
        return key.empty() ? stats() : std::string("error: unknown key");
    };
}

class server {
public:
    // Serves nodes of `card` (0: the host) of the platform in `run_dir`. `ptracer`: the process
    // that callers allow to read their memory (this process, or an ancestor of it).
    static std::unique_ptr<server> create(const std::string& run_dir, int32_t card, pid_t ptracer,
                                          int* error = nullptr);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Listens on the node's socket; 0 or -errno.
    int add(node n);
    // Starts the accept thread.
    int start();
    // Stops serving: closes every connection, waits (bounded) for running calls, releases files.
    void stop();

    // Wakes the pollers of every open file of a node.
    void wake_all(const std::string& path);
    size_t open_files(const std::string& path) const;

    // The paths of the nodes served now.
    std::vector<std::string> paths() const;
    // Reads a node as a process of this side would, from this process: opens it read-only, reads
    // it to its end (at most `limit` bytes) and releases it. 0 or -errno (-ENOENT: no such node).
    int read_local(const std::string& path, std::string& text, size_t limit = 1u << 20);
    // Writes `text` at position 0 of the node opened write-only from this process; 0 or -errno.
    int write_local(const std::string& path, const std::string& text);

private:
    struct entry;
    struct listener;
    struct job {
        int sock;
        std::shared_ptr<listener> node;
        std::shared_ptr<entry> held;  // set for a holder connection of this open file
    };

    server() = default;
    void accept_loop();
    void work();
    void serve(int sock, std::shared_ptr<listener> node);
    // The caller `pid`'s pid in the PID namespace below this process's (see caller::own_pid).
    pid_t own_pid_of(pid_t pid) const;
    // Serves a primary connection, the files opened on it one after the other, and their first
    // call channel; closes `sock` after the last release. `own`: the caller's own pid.
    void serve_open(int sock, pid_t pid, pid_t own, const std::shared_ptr<listener>& node, int flags);
    // One file on the connection: false when the connection ended (the file then released).
    // `ch`: the connection's first call channel, made here when there is none (-1).
    bool serve_file(int sock, pid_t pid, pid_t own, const std::shared_ptr<listener>& node, int flags, int& ch);
    void serve_channel(int sock, pid_t pid, pid_t own, uint64_t id, uint64_t token);
    // A holder connection of `e` (a child that inherited the file) until it ends.
    void serve_holder(int sock, std::shared_ptr<entry> e);
    // Takes `fd` as a further holder connection of `e` (served by a thread of its own), or closes
    // it when the file is released already.
    void add_holder(const std::shared_ptr<entry>& e, int fd);
    // A holder connection `sock` of `e` ended: the file is released with its last holder, and
    // the channels of `pid` (when > 0) end with the hold; `own`, the connection's first channel,
    // leaves the file (it ends unless `keep_own`).
    void holder_left(const std::shared_ptr<entry>& e, int sock, pid_t pid, int own, bool keep_own);
    // Before the opener's hold of `e` ends (its close, or its end): when every other holder's connection has
    // hung up (children that ended), waits (bounded) until their threads have let go of the file,
    // so that the close releases it, as a kernel has released an ended child's files before its
    // parent can wait for it. A live holder keeps the file as before.
    void wait_for_ended_holders(const std::shared_ptr<entry>& e);
    void serve_control(int sock, const std::shared_ptr<listener>& node, const void* req, long size);
    bool handle_call(int sock, caller& who, std::shared_ptr<entry>& e, const void* req, long size);
    void track(int sock, bool add);

    std::string m_run;
    int32_t m_card = 0;
    pid_t m_ptracer = 0;
    size_t m_pid_levels = 1;  // PID namespaces from the proc this process reads down to its own
    int m_stop_fd = -1;  // eventfd: stop, or a node was added
    std::thread m_accept;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mtx;  // guards everything below
    std::condition_variable m_idle;
    // Holder connections queued or served, by file id, until their thread let go of the file.
    std::map<uint64_t, int> m_holding;
    std::condition_variable m_holder_gone;
    std::vector<std::shared_ptr<listener>> m_nodes;
    std::map<uint64_t, std::shared_ptr<entry>> m_files;
    std::set<int> m_socks;  // live connections, shut down by stop()
    uint64_t m_next_id = 1;
    int m_threads = 0;      // connections queued or being served
    bool m_started = false;
    // Serving threads, kept for later connections: a connection waits in m_jobs for one.
    std::condition_variable m_work;
    std::deque<job> m_jobs;
    std::vector<std::thread> m_workers;
    size_t m_idle_workers = 0;
    bool m_workers_end = false;
};

}  // namespace quil::emu::dev
