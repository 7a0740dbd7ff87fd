#pragma once

// Host-side test harness of the worker: a private emulated platform, quil_worker started as a
// card process on four allocated ports, and the host's end of the link (the real transport)
// with two listener threads that keep every reply. Every wait is bounded.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emu_fixture.hpp"
#include "quil_emu/card_ns.hpp"
#include "quil_emu/env.hpp"
#include "protocol/response.pb.h"
#include "quil_comm.hpp"
#include "quil_package.hpp"
#include "threadx.hpp"

namespace worker_test {

namespace emu = quil::emu::testing;

// Routing codes of the head's type.
constexpr uint32_t control_type = 0x00030000;
constexpr uint32_t latency_type = 0x00010000;
constexpr uint32_t log_type = 0x00020000;
inline uint32_t memory_type(uint32_t api) { return api << 16 | 0x0100; }
inline uint32_t engine_type(uint32_t api) { return api << 16 | 0x0200; }
inline uint32_t native_type(uint32_t module, uint32_t api) { return (api & 0xff) << 16 | module << 8 | 1; }

struct reply {
    int64_t flag;  // the host listener that received it (0 plain, 1 transfer)
    std::vector<uint8_t> bytes;
    quil::pkg::head head() const {
        quil::pkg::head h{};
        std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
        return h;
    }
    // The envelope behind the head; false when it does not parse.
    bool payload(quil::response::Payload& p) const {
        return bytes.size() >= sizeof(quil::pkg::head) &&
               p.ParseFromArray(bytes.data() + sizeof(quil::pkg::head), static_cast<int>(bytes.size() - sizeof(quil::pkg::head)));
    }
};

// API id and status of a runtime memory or engine reply, read from the envelope itself (the
// host classes refuse the id -1 of a refused request).
struct runtime_status {
    int api = 0x7fff;
    int status = 0x7fff;
};
template <class Branch>
runtime_status runtime_status_of(const reply& r, Branch branch) {
    quil::response::Payload p;
    runtime_status s;
    if (r.payload(p) && p.body().has_runtime())
        branch(p.body().runtime().body(), s);
    return s;
}
inline runtime_status memory_status(const reply& r) {
    return runtime_status_of(r, [](const auto& body, runtime_status& s) {
        if (body.has_memory())
            s = {body.memory().head().api(), body.memory().body().status()};
    });
}
inline runtime_status engine_status(const reply& r) {
    return runtime_status_of(r, [](const auto& body, runtime_status& s) {
        if (body.has_engine())
            s = {body.engine().head().api(), body.engine().body().status()};
    });
}

// Replaces the process with `argv` (in a forked child); 127 when that fails.
inline int exec_argv(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    for (const auto& a : argv)
        v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    ::execv(v[0], v.data());
    return 127;
}

// The host's end of one link.
class host_end {
public:
    ~host_end() { close(); }

    bool open(const std::vector<int32_t>& ports, uint32_t dma_buf_size = 0x100000) {
        m_comm = quil_create_comm_instance(quil::comm::COMM_TYPE_PCIE);
        if (!m_comm)
            return false;
        m_comm->set_attr(quil::comm::ATTR_DMA_BUF_SIZE, quil::comm::attr_value{dma_buf_size});
        quil::comm::comm_args_t args{};
        args.pcie.handshake = true;
        args.pcie.target = 1;
        for (int i = 0; i < 4; ++i)
            args.pcie.port[i] = ports[i];
        if (!m_comm->open(&args))
            return false;
        m_listen[0].start("h-listen-1", 0, 0, &host_end::listen, this, int64_t{quil::comm::PCIE_MSG});
        m_listen[1].start("h-listen-2", 0, 0, &host_end::listen, this, int64_t{quil::comm::PCIE_DMA});
        m_open = true;
        return true;
    }

    void close() {
        if (!m_open)
            return;
        m_comm->close();
        for (auto& t : m_listen) {
            t.stop();
            t.join();
        }
        m_open = false;
    }

    bool send(const void* data, size_t size, int64_t flag) {
        return m_comm->send(data, size, flag, 10000) == size;
    }

    // The reply whose head carries `seq`, within `timeout_ms`.
    std::optional<reply> reply_to(uint64_t seq, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<reply> out;
        m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
                if (it->head().seq_num == seq) {
                    out = std::move(*it);
                    m_replies.erase(it);
                    return true;
                }
            }
            return false;
        });
        return out;
    }

    // Sequence numbers of the replies in arrival order (received so far).
    std::vector<uint64_t> arrival_order() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }

    bool wait_link_down(int timeout_ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_down; });
    }

private:
    void listen(int64_t flag) {
        const int index = flag == quil::comm::PCIE_MSG ? 0 : 1;
        while (m_listen[index].running()) {
            void* buf = nullptr;
            const size_t n = m_comm->recv(&buf, flag, -1);
            if (n == 0) {
                quil::comm::attr_value v{uint32_t{0}};
                if (m_comm->get_attr(quil::comm::ATTR_LINK_DOWN, v) && std::get<uint32_t>(v)) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_down = true;
                    m_cv.notify_all();
                    return;
                }
                continue;
            }
            const auto* b = static_cast<const uint8_t*>(buf);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_replies.push_back({flag, std::vector<uint8_t>(b, b + n)});
                const uint64_t seq = m_replies.back().head().seq_num;  // a copy: the head is packed
                m_order.push_back(seq);
            }
            m_comm->free(buf);
            m_cv.notify_all();
        }
    }

    std::shared_ptr<quil::comm::icomm> m_comm;
    quil::threadx m_listen[2];
    bool m_open = false;
    std::mutex m_mutex;  // guards m_replies, m_order, m_down
    std::condition_variable m_cv;
    std::deque<reply> m_replies;
    std::vector<uint64_t> m_order;
    bool m_down = false;
};

// quil_worker as a card process of card 1.
class worker_proc {
public:
    struct options {
        std::vector<std::string> args;        // after the program name; empty: ports, 0x100000, 2
        std::vector<std::string> env;         // "NAME=value" added to the environment
        std::string stdout_file;              // standard output redirected here when set
    };

    worker_proc(const std::vector<int32_t>& ports, const options& opts) {
        std::vector<std::string> argv = {QUIL_WORKER};
        if (opts.args.empty()) {
            for (int32_t p : ports)
                argv.push_back(std::to_string(p));
            argv.push_back("0x100000");
            argv.push_back("2");
        } else {
            argv.insert(argv.end(), opts.args.begin(), opts.args.end());
        }
        const auto env = opts.env;
        const auto out = opts.stdout_file;
        m_child = emu::run_as_card(1, [argv, env, out] {
            for (const auto& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            if (!out.empty()) {
                std::FILE* f = std::fopen(out.c_str(), "w");
                if (f)
                    ::dup2(::fileno(f), 1);
            }
            return exec_argv(argv);
        });
    }

    pid_t pid() const { return m_child ? m_child->pid() : -1; }
    int wait(int timeout_ms) { return m_child ? m_child->wait(timeout_ms) : -3; }
    // Waits (bounded, for a hung case) until the worker on `ports` of card 1 of `platform` has
    // made its log file: it is up and about to open its end, so a host's handshake that starts
    // now does not also wait for the process to start on a loaded machine.
    static bool started(const emu::platform& platform, const std::vector<int32_t>& ports) {
        const std::string log = quil::emu::card_root(platform.dir(), 1) +
                                "/opt/data/quilLog/quil_worker/quil_worker_port" + std::to_string(ports[0]) + "_" +
                                std::to_string(ports[1]) + "_" + std::to_string(ports[2]) + "_" +
                                std::to_string(ports[3]) + ".log";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::access(log.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ::access(log.c_str(), F_OK) == 0;
    }
    void kill(int sig) {
        if (m_child)
            m_child->kill(sig);
    }

private:
    std::unique_ptr<emu::child> m_child;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True when the thread whose /proc directory is `dir` has begun to exit (PF_EXITING in its stat
// flags) or is gone: a joined thread stays listed a while on a busy machine.
inline bool thread_exiting(const std::string& dir) {
    const std::string stat = read_file(dir + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return true;
    std::istringstream in(stat.substr(close + 2));
    std::string state, ppid, pgrp, session, tty, tpgid;
    unsigned long flags = 0;
    if (!(in >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags))
        return true;
    constexpr unsigned long pf_exiting = 0x4;
    return (flags & pf_exiting) != 0;
}

// Names of the live threads of process `pid` (not those on their way out).
inline std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (thread_exiting(e.path().string()))
            continue;
        std::string n = read_file(e.path().string() + "/comm");
        while (!n.empty() && n.back() == '\n')
            n.pop_back();
        names.push_back(n);
    }
    return names;
}

// True when process `pid` catches signal `sig` ("SigCgt" of its /proc status).
inline bool catches_signal(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

inline bool has_thread(pid_t pid, const std::string& name) {
    for (const auto& n : thread_names(pid))
        if (n == name)
            return true;
    return false;
}

// True once process `pid` has ended: gone, or a zombie (reaped here when it is a child of the
// test, which as the platform's subreaper inherits the card's orphans).
inline bool process_ended(pid_t pid) {
    if (pid <= 0)
        return false;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z')
        return false;
    int status = 0;
    (void)::waitpid(pid, &status, WNOHANG);
    return true;
}

inline size_t thread_count(pid_t pid) { return thread_names(pid).size(); }

// The pid here of the process with pid `card_pid` on card 1 of the platform in QUIL_EMU_DIR (the
// card's processes have pids of their own), or -1 when there is none.
inline pid_t machine_pid(pid_t card_pid) {
    const pid_t holder = quil::emu::card_ns_holder(quil::emu::run_dir(), 1);
    const pid_t pid = holder > 0 ? quil::emu::machine_pid_of(holder, card_pid) : -1;
    return pid > 0 ? pid : -1;
}

// The id here of the thread with id `card_tid` on the card of process `pid` (an id here), or -1.
inline pid_t machine_tid(pid_t pid, pid_t card_tid) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
        const std::vector<pid_t> ids = quil::emu::ns_pids_of(tid);
        if (!ids.empty() && ids.back() == card_tid)
            return tid;
    }
    return -1;
}

// The number of live processes whose parent is `pid`.
inline size_t children_of(pid_t pid) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string stat = read_file(e.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        std::istringstream in(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        if (in >> state >> parent && parent == pid)
            ++n;
    }
    return n;
}

// Waits up to `timeout_ms` for `pred`.
template <class Pred>
bool eventually(Pred pred, int timeout_ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One worker and the host's end of its link: the usual set-up of a test.
class session {
public:
    session(const emu::platform& platform, worker_proc::options opts = {})
        : m_platform(platform), m_ports(platform.allocate_ports(1, 4)) {
        if (!m_ports)
            return;
        m_worker = std::make_unique<worker_proc>(m_ports->ports(), opts);  // forked before the host opens
        m_open = worker_proc::started(platform, m_ports->ports()) && m_host.open(m_ports->ports());
    }
    ~session() {
        m_host.close();
        if (m_worker) {
            m_worker->kill(SIGTERM);
            m_worker->wait(5000);
        }
    }

    bool ready() const { return m_open; }
    host_end& host() { return m_host; }
    worker_proc& worker() { return *m_worker; }
    const std::vector<int32_t>& ports() const { return m_ports->ports(); }

    uint64_t next_seq() { return ++m_seq; }

    // Encodes `req` under a head of `type` and `context`, sends it and waits for its reply.
    template <class Req>
    std::optional<reply> call(const Req& req, uint32_t type, uint32_t context = 1, int64_t flag = 0,
                              int timeout_ms = 10000) {
        const uint64_t seq = send(req, type, context, flag);
        if (!seq)
            return std::nullopt;
        return m_host.reply_to(seq, timeout_ms);
    }
    // Sends without waiting; the sequence number, 0 when it could not be sent.
    template <class Req>
    uint64_t send(const Req& req, uint32_t type, uint32_t context = 1, int64_t flag = 0) {
        const quil::pkg::head h{type, next_seq(), 1, context, 1};
        unsigned size = 0;
        const uint8_t* pkg = req.encode(h, size);
        if (!pkg || !m_host.send(pkg, size, flag))
            return 0;
        return h.seq_num;
    }
    uint64_t send_raw(const std::vector<uint8_t>& bytes, int64_t flag = 0) {
        if (!m_host.send(bytes.data(), bytes.size(), flag))
            return 0;
        quil::pkg::head h{};
        std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
        return h.seq_num;
    }

    // The worker's log file (card 1's "/opt/data/quilLog/quil_worker/...").
    std::string log_path() const {
        const auto& p = m_ports->ports();
        return quil_card_root() + "/opt/data/quilLog/quil_worker/quil_worker_port" + std::to_string(p[0]) + "_" +
               std::to_string(p[1]) + "_" + std::to_string(p[2]) + "_" + std::to_string(p[3]) + ".log";
    }
    std::string quil_card_root() const { return quil::emu::card_root(m_platform.dir(), 1); }

private:
    const emu::platform& m_platform;
    std::unique_ptr<quil::emu::client::port_set> m_ports;
    std::unique_ptr<worker_proc> m_worker;
    host_end m_host;
    bool m_open = false;
    uint64_t m_seq = 1000;
};

// Runs the helper program in a process of card 1; its exit status.
inline int card_helper(const std::vector<std::string>& args, int timeout_ms = 10000) {
    std::vector<std::string> argv = {WORKER_HELPER};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = emu::run_as_card(1, [argv] { return exec_argv(argv); });
    return child->wait(timeout_ms);
}

}  // namespace worker_test
