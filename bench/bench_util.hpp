#pragma once

// What the benchmarks share: the command line's -h, a verdict line per goal and the exit status,
// timing, medians and spreads, and the bare SOCK_SEQPACKET ping-pong that bounds every round trip
// over the emulated link.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quil::bench {

// The options `usage` names: each "[--name VALUE]" takes a value, each "[--name]" and each
// "  --name" that begins a line of its own does not.
inline std::map<std::string, bool> usage_options(const char* usage) {
    std::map<std::string, bool> known;
    const std::string u = usage;
    for (size_t at = u.find("--"); at != std::string::npos; at = u.find("--", at + 2)) {
        const bool bracketed = at > 0 && u[at - 1] == '[';
        const bool listed = at >= 3 && u.compare(at - 3, 3, "\n  ") == 0;
        if (!bracketed && !listed)
            continue;
        const size_t end = u.find_first_of(" ]\n", at);
        const std::string name = u.substr(at, end - at);
        const bool value = bracketed && end != std::string::npos && u[end] == ' ' && u.find(']', end) > end + 1;
        if (known.count(name) == 0 || value)
            known[name] = value;
    }
    return known;
}

// The bench's command line against its usage (the bench's name, options and what it measures):
// -h or --help anywhere prints `usage` on stdout and answers true, and the bench then exits 0
// having run nothing. An option the usage does not name, or one without its value, is refused
// with a line and the usage on stderr: the process ends with status 2.
namespace detail {
struct command_line {
    const char* name = "bench";
    const char* usage = "";
};
inline command_line& command() {
    static command_line c;
    return c;
}
}  // namespace detail

inline bool wants_help(int argc, char** argv, const char* usage) {
    const char* base = argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    detail::command().name = base ? base + 1 : argv[0] ? argv[0] : "bench";
    detail::command().usage = usage;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
    const std::map<std::string, bool> known = usage_options(usage);
    const char* name = argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    name = name ? name + 1 : argv[0] ? argv[0] : "bench";
    for (int i = 1; i < argc; ++i) {
        const auto it = known.find(argv[i]);
        const char* why = it == known.end() ? (argv[i][0] == '-' ? "unknown option" : "unexpected argument")
                          : it->second && i + 1 >= argc ? "a value is needed after"
                                                        : nullptr;
        if (why) {
            std::fprintf(stderr, "%s: %s %s\n%s", name, why, argv[i], usage);
            std::exit(2);
        }
        if (it->second)
            ++i;
    }
    return false;
}

// The value of `option` given as `text`: a whole decimal number from `min` to `max`. Any other
// text (a sign, letters, nothing, out of range) is refused with a line and the usage on stderr,
// as wants_help refuses an unknown option: the process ends with status 2.
inline int int_value(const char* option, const char* text, int min, int max = 0x7fffffff) {
    errno = 0;
    char* end = nullptr;
    const long v = text && *text && *text != '+' && *text != ' ' ? std::strtol(text, &end, 10) : 0;
    if (!end || end == text || *end != '\0' || errno == ERANGE || v < min || v > max) {
        const detail::command_line& c = detail::command();
        if (max == 0x7fffffff)
            std::fprintf(stderr, "%s: %s takes a whole number of at least %d, not '%s'\n%s", c.name, option, min,
                         text ? text : "", c.usage);
        else
            std::fprintf(stderr, "%s: %s takes a whole number from %d to %d, not '%s'\n%s", c.name, option, min, max,
                         text ? text : "", c.usage);
        std::exit(2);
    }
    return static_cast<int>(v);
}

// A byte count (decimal, or hexadecimal after 0x), at least `min`; refused as int_value does.
inline unsigned long long size_value(const char* option, const char* text, unsigned long long min) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v =
        text && *text >= '0' && *text <= '9' ? std::strtoull(text, &end, 0) : 0;
    if (!end || end == text || *end != '\0' || errno == ERANGE || v < min) {
        const detail::command_line& c = detail::command();
        std::fprintf(stderr, "%s: %s takes a byte count of at least %llu, not '%s'\n%s", c.name, option, min,
                     text ? text : "", c.usage);
        std::exit(2);
    }
    return v;
}

// The same for a number with a fraction, at least `min`.
inline double real_value(const char* option, const char* text, double min) {
    errno = 0;
    char* end = nullptr;
    const double v = text && *text && *text != ' ' ? std::strtod(text, &end) : 0;
    if (!end || end == text || *end != '\0' || errno == ERANGE || !(v >= min)) {
        const detail::command_line& c = detail::command();
        std::fprintf(stderr, "%s: %s takes a number of at least %g, not '%s'\n%s", c.name, option, min,
                     text ? text : "", c.usage);
        std::exit(2);
    }
    return v;
}

// The verdicts of a run: one line per goal ("goal NAME: met|missed (FIGURE UNIT, limit <= L)"),
// one per failed case, and the exit status: 1 when a case failed or gave wrong output, 0
// otherwise (a missed goal is a figure, not a failure). QUIL_BENCH_FAIL_CASE=TEXT makes every
// case whose name holds TEXT count as failed, to check that a failure reaches the exit status.
class verdicts {
public:
    explicit verdicts(const char* bench) : m_bench(bench) {
        if (const char* f = std::getenv("QUIL_BENCH_FAIL_CASE"))
            m_forced = f;
    }

    // The case `what` ran and its output was right (`ok`); false when it counts as failed.
    bool check(const std::string& what, bool ok) {
        if (ok && !m_forced.empty() && what.find(m_forced) != std::string::npos) {
            std::printf("case %s: failed (forced by QUIL_BENCH_FAIL_CASE)\n", what.c_str());
            ok = false;
        } else if (!ok) {
            std::printf("case %s: failed\n", what.c_str());
        }
        std::fflush(stdout);
        if (!ok)
            ++m_failed;
        return ok;
    }
    void failed(const std::string& what) { check(what, false); }

    // Goals: the figure must be at most / at least the limit. A goal whose case failed (a figure
    // of 0 or none) is reported by the case, not here.
    bool at_most(const std::string& goal, double figure, double limit, const char* unit = "") {
        return verdict(goal, figure, limit, unit, figure <= limit, "<=");
    }
    bool at_least(const std::string& goal, double figure, double limit, const char* unit = "") {
        return verdict(goal, figure, limit, unit, figure >= limit, ">=");
    }

    int failures() const { return m_failed; }

    // The closing line and the exit status.
    int finish() const {
        std::printf("%s: %d goals met, %d missed, %d cases failed\n", m_bench, m_met, m_missed, m_failed);
        std::fflush(stdout);
        return m_failed ? 1 : 0;
    }

private:
    bool verdict(const std::string& goal, double figure, double limit, const char* unit, bool met, const char* cmp) {
        const char* sep = unit[0] ? " " : "";
        std::printf("goal %s: %s (%.3g%s%s, limit %s %.3g%s%s)\n", goal.c_str(), met ? "met" : "missed", figure, sep,
                    unit, cmp, limit, sep, unit);
        std::fflush(stdout);
        ++(met ? m_met : m_missed);
        return met;
    }

    const char* m_bench;
    std::string m_forced;
    int m_met = 0, m_missed = 0, m_failed = 0;
};

using steady = std::chrono::steady_clock;

inline double us_since(steady::time_point t) {
    return std::chrono::duration<double, std::micro>(steady::now() - t).count();
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double spread(std::vector<double> v) {  // p90 - p10, relative to the median
    if (v.size() < 3)
        return 0;
    std::sort(v.begin(), v.end());
    const double m = v[v.size() / 2];
    return m > 0 ? (v[v.size() * 9 / 10] - v[v.size() / 10]) / m : 0;
}

// `rounds` timings of `f` after rounds / 10 warm-up calls; stops at the first failure.
template <class F>
inline std::vector<double> timed(int rounds, F f) {
    std::vector<double> us;
    for (int i = 0; i < rounds + rounds / 10; ++i) {
        const auto t = steady::now();
        if (!f())
            break;
        if (i >= rounds / 10)
            us.push_back(us_since(t));
    }
    return us;
}

// Round trip of `size` bytes between two threads over a bare seqpacket pair, in microseconds,
// `rounds` of them after rounds / 10 warm-up rounds.
inline std::vector<double> seqpacket_round_trips(size_t size, int rounds) {
    int sv[2];
    std::vector<double> us;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
        return us;
    std::thread echo([&] {
        std::vector<uint8_t> b(size + 64);
        for (;;) {
            const ssize_t n = ::recv(sv[1], b.data(), b.size(), 0);
            if (n <= 0 || ::send(sv[1], b.data(), static_cast<size_t>(n), 0) != n)
                return;
        }
    });
    std::vector<uint8_t> out(size, 1), in(size + 64);
    for (int i = 0; i < rounds + rounds / 10; ++i) {
        const auto t = steady::now();
        if (::send(sv[0], out.data(), out.size(), 0) < 0 || ::recv(sv[0], in.data(), in.size(), 0) < 0)
            break;
        if (i >= rounds / 10)
            us.push_back(us_since(t));
    }
    ::shutdown(sv[0], SHUT_RDWR);
    ::close(sv[0]);
    echo.join();
    ::close(sv[1]);
    return us;
}

// The sum of `of(path)` over the live threads of `pid`, path naming `file` of the thread's proc
// folder; 0 when the process is gone.
// The whole of a /proc file, "" when it cannot be read: a process that ends meanwhile makes a
// read fail (ESRCH), which a stream iterator would throw on.
inline std::string proc_text(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

template <class F>
inline double sum_over_threads(pid_t pid, const char* file, F of) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(base.c_str());
    if (!d)
        return 0;
    double sum = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            sum += of(base + "/" + e->d_name + "/" + file);
    ::closedir(d);
    return sum;
}

// CPU time of every thread of `pid` in ns (schedstat: time on the CPU), 0 when it is gone.
inline double process_cpu_ns(pid_t pid) {
    return sum_over_threads(pid, "schedstat", [](const std::string& path) {
        std::ifstream in(path);
        double ns = 0;
        return in >> ns ? ns : 0.0;
    });
}

// CPU time of this process in microseconds (getrusage: every thread, exited ones too).
inline double self_cpu_us() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// CPU time of process `pid` in microseconds from its stat record (user + system of every thread,
// exited ones too; clock-tick resolution), 0 when it is gone.
inline double process_total_cpu_us(pid_t pid) {
    const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // after ") ": state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt, cmajflt, utime, stime
    const char* p = stat.c_str() + close + 2;
    double ticks = 0;
    for (int field = 0; field < 13 && *p; ++field) {
        if (field >= 11)
            ticks += std::strtod(p, nullptr);
        while (*p && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
    }
    static const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return hz > 0 ? ticks * 1e6 / hz : 0;
}

// Context switches (voluntary and not) of this process (getrusage: every thread, exited ones too).
inline double self_context_switches() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
}

// Context switches of the live threads of process `pid` (their status records), 0 when it is gone.
inline double process_context_switches(pid_t pid) {
    return sum_over_threads(pid, "status", [](const std::string& path) {
        std::ifstream in(path);
        std::string line;
        double n = 0;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
        return n;
    });
}

// The processes of the emulated platform in `dir`: its bus (dir/bus.pid) and every process
// below it (card kernels, daemons, workers), and this process.
inline std::vector<pid_t> platform_pids(const std::string& dir) {
    std::vector<pid_t> pids{::getpid()};
    pid_t bus = 0;
    if (!(std::ifstream(dir + "/bus.pid") >> bus) || bus <= 0)
        return pids;
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // {pid, ppid}
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            const std::string stat = proc_text(std::string("/proc/") + e->d_name + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 4 >= stat.size())
                continue;
            const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));  // ") S ppid"
            parent_of.emplace_back(pid, ppid);
        }
        ::closedir(d);
    }
    std::vector<pid_t> tree{bus};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : parent_of)
            if (ppid == tree[i] && pid != ::getpid())
                tree.push_back(pid);
    pids.insert(pids.end(), tree.begin(), tree.end());
    return pids;
}

// Reads n bytes from fd; false at its end or on an error.
inline bool read_all(int fd, void* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, static_cast<char*>(p) + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The platform's processes as the host sees them, this process left out and `card_process` in.
inline std::vector<pid_t> card_platform_pids(const std::string& dir, pid_t card_process) {
    std::vector<pid_t> pids = platform_pids(dir);
    pids.erase(std::remove(pids.begin(), pids.end(), ::getpid()), pids.end());
    if (std::find(pids.begin(), pids.end(), card_process) == pids.end())
        pids.push_back(card_process);
    return pids;
}

// What the host answers a process of a card, whose PID namespace shows neither the bus nor the
// card kernel: requests of a fixed size over a pipe, each answered by a host thread. Made before
// the card process is forked; the host serves from serve() until the card process ends.
class host_service {
public:
    host_service() {
        if (::pipe2(m_req, O_CLOEXEC) != 0 || ::pipe2(m_rsp, O_CLOEXEC) != 0)
            m_req[0] = m_req[1] = m_rsp[0] = m_rsp[1] = -1;
    }
    ~host_service() {
        stop();
        for (int fd : {m_req[0], m_req[1], m_rsp[0], m_rsp[1]})
            if (fd >= 0)
                ::close(fd);
    }
    host_service(const host_service&) = delete;
    host_service& operator=(const host_service&) = delete;

    // Host side: `answer(request, reply)` for each request of `size` bytes; the reply goes back
    // whole, and a false answer ends the serving.
    template <typename F>
    void serve(size_t size, F answer) {
        if (m_req[0] < 0)
            return;
        ::close(m_req[1]);  // the card process's copy is the last writer: its end ends the serving
        m_req[1] = -1;
        m_server = std::thread([this, size, answer]() mutable {
            std::vector<char> request(size);
            std::string reply;
            while (read_all(m_req[0], request.data(), size)) {
                reply.clear();
                if (!answer(static_cast<const void*>(request.data()), reply) ||
                    ::write(m_rsp[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                    break;
            }
        });
    }
    void stop() {
        if (m_server.joinable())
            m_server.join();
    }
    // Card side: sends the request and reads the reply whole; false without a host.
    bool ask(const void* request, size_t size, void* reply, size_t reply_size) const {
        return m_req[1] >= 0 && ::write(m_req[1], request, size) == static_cast<ssize_t>(size) &&
               read_all(m_rsp[0], reply, reply_size);
    }

private:
    int m_req[2] = {-1, -1};  // card process -> host: a request
    int m_rsp[2] = {-1, -1};  // host -> card process: its reply
    std::thread m_server;
};

// The platform's CPU metered from the host for a process of a card: the host serves each
// sample() of the card process with the CPU time in microseconds (exited threads included) and
// the context switches (live threads) of every process of the platform, the card process
// included, taken afresh for each sample. Made before the card process is forked.
class host_cpu_meter {
public:
    // Host side, once the card process runs: serves its samples until it ends.
    void serve(const std::string& dir, pid_t card_process) {
        m_service.serve(1, [dir, card_process](const void*, std::string& reply) {
            double out[2] = {0, 0};
            for (pid_t p : card_platform_pids(dir, card_process)) {
                out[0] += process_total_cpu_us(p);
                out[1] += process_context_switches(p);
            }
            reply.assign(reinterpret_cast<const char*>(out), sizeof out);
            return true;
        });
    }
    void stop() { m_service.stop(); }
    // Card side: the platform's CPU in us and its context switches now; false without a host.
    bool sample(double& us, double& switches) const {
        const char byte = 1;
        double in[2];
        if (!m_service.ask(&byte, 1, in, sizeof in))
            return false;
        us = in[0];
        switches = in[1];
        return true;
    }

private:
    host_service m_service;
};

// CPU of a set of processes; the set is taken once, before the measurement.
struct cpu_meter {
    std::vector<pid_t> pids;
    double total_ns() const {
        double sum = 0;
        for (pid_t p : pids)
            sum += process_cpu_ns(p);
        return sum;
    }
};

// CPU time in ns of every thread of a set of processes, keyed "process/thread" by their names
// (threads of one name summed), for a breakdown of where a run's CPU went.
inline std::map<std::string, double> thread_cpu_ns(const std::vector<pid_t>& pids) {
    std::map<std::string, double> out;
    const auto name_of = [](const std::string& dir) {
        std::ifstream in(dir + "/comm");
        std::string n;
        std::getline(in, n);
        return n;
    };
    for (pid_t pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid);
        const std::string process = name_of(base);
        DIR* d = ::opendir((base + "/task").c_str());
        if (!d)
            continue;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + e->d_name;
            std::ifstream in(task + "/schedstat");
            double ns = 0;
            if (in >> ns)
                out[process + "/" + name_of(task)] += ns;
        }
        ::closedir(d);
    }
    return out;
}

// Prints the CPU per frame (or other `unit`) of each thread name between two snapshots, largest
// first, down to `floor_us`.
inline void print_thread_cpu(const char* title, const std::map<std::string, double>& before,
                             const std::map<std::string, double>& after, int frames, double floor_us = 20,
                             const char* unit = "frame") {
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [name, ns] : after) {
        const auto it = before.find(name);
        const double us = (ns - (it == before.end() ? 0 : it->second)) / 1e3 / frames;
        if (us >= floor_us)
            rows.emplace_back(us, name);
    }
    std::sort(rows.rbegin(), rows.rend());
    std::printf("  CPU/%s by thread, %s:\n", unit, title);
    for (const auto& [us, name] : rows)
        std::printf("    %-44s %8.1f us\n", name.c_str(), us);
}

// The load average now, for the header of a run's table.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A forked process that echoes every message of a bare seqpacket pair: the other end of the bare
// ping-pong between two processes. Start it before the process maps or connects anything: a fork
// later would copy a large process and leave its pages copy-on-write.
class echo_peer {
public:
    explicit echo_peer(size_t capacity = 1u << 16) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            return;
        std::vector<uint8_t> b(capacity);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(sv[0]);
            for (;;) {
                const ssize_t n = ::recv(sv[1], b.data(), b.size(), 0);
                if (n <= 0 || ::send(sv[1], b.data(), static_cast<size_t>(n), 0) != n)
                    ::_exit(0);
            }
        }
        ::close(sv[1]);
        m_sock = m_child > 0 ? sv[0] : -1;
        if (m_child < 0)
            ::close(sv[0]);
    }
    ~echo_peer() {
        if (m_sock >= 0) {
            ::shutdown(m_sock, SHUT_RDWR);
            ::close(m_sock);
        }
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    echo_peer(const echo_peer&) = delete;
    echo_peer& operator=(const echo_peer&) = delete;

    // Round trips of `size` bytes after rounds / 10 warm-up rounds; `cpu_us` receives the CPU
    // per round trip of both processes (this process's other threads are idle meanwhile).
    std::vector<double> round_trips(size_t size, int rounds, double* cpu_us = nullptr) const {
        std::vector<double> us;
        if (m_sock < 0)
            return us;
        std::vector<uint8_t> out(size, 1), in(size + 64);
        double cpu0 = 0;
        for (int i = 0; i < rounds + rounds / 10; ++i) {
            if (i == rounds / 10)
                cpu0 = process_cpu_ns(::getpid()) + process_cpu_ns(m_child);
            const auto t = steady::now();
            if (::send(m_sock, out.data(), out.size(), 0) < 0 || ::recv(m_sock, in.data(), in.size(), 0) <= 0)
                break;
            if (i >= rounds / 10)
                us.push_back(us_since(t));
        }
        if (cpu_us && !us.empty())
            *cpu_us = (process_cpu_ns(::getpid()) + process_cpu_ns(m_child) - cpu0) / 1e3 / static_cast<double>(us.size());
        return us;
    }

private:
    pid_t m_child = -1;
    int m_sock = -1;
};

}  // namespace quil::bench
