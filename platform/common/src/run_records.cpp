/*
 * Keeps track of which processes belong to a run, using small text files that hold a pid and its
 * start time. A pid alone can be given to a new process later, so a record counts only while /proc
 * still shows the same start time for it. The list of live processes is built from these files
 * first, then from a scan of /proc for processes in a recorded mount namespace. Cleanup removes
 * what a run left in its folder but keeps the user's own files.
 */
#include "quil_emu/run_records.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quil_emu/env.hpp"
#include "quil_emu/layout.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu::records {

namespace {

// A small file read whole, never through a link; empty when there is none.
std::string read_small(const std::string& path, size_t limit = 4096) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(limit, '\0');
    size_t got = 0;
    // One read may return less than asked for, so reading goes on to the end of the file or to the
    // limit; anything beyond the limit is cut off without notice.
    while (got < limit) {
        ssize_t n = ::read(fd, text.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

std::string comm_of(pid_t pid) {
    std::string name = read_small("/proc/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    return name;
}

// True when the environment of `pid` holds exactly `entry`.
bool environ_has(pid_t pid, const std::string& entry) {
    std::string env = read_small("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    size_t at = 0;
    while (at < env.size()) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        // Whole entries are compared, so "A=/run1" does not match an entry "A=/run10". An
        // environment that cannot be read is empty and matches nothing.
        if (env.compare(at, end - at, entry) == 0) return true;
        at = end + 1;
    }
    return false;
}

void add_record(std::vector<process>& out, const std::string& path, const std::string& what, ns_id* ns = nullptr) {
    process p;
    if (!read_pid_file(path, p, ns)) return;
    p.what = what;
    if (alive(p)) out.push_back(p);
}

}  // namespace

bool start_time(pid_t pid, uint64_t& start) {
    if (pid <= 0) return false;
    std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    std::istringstream in(stat.substr(close + 2));
    std::string state;
    in >> state;
    if (state == "Z" || state == "X") return false;  // ended, not yet reaped
    std::string field;
    // The state just read is field 3 of the line; skipping 18 fields (4 to 21) leaves field 22,
    // the start time.
    for (int i = 0; i < 18 && in >> field; ++i) {
    }
    return static_cast<bool>(in >> start);
}

bool alive(const process& p) {
    uint64_t start = 0;
    return start_time(p.pid, start) && start == p.start;
}

std::string kernel_pid_file(const std::string& run, int32_t card) { return side_dir(run, card) + "/kernel.pid"; }

// Writes "pid start" or "pid start dev ino" on one line, replacing an older file. A process that
// has already ended gives -ESRCH and leaves the path untouched.
int write_pid_file(const std::string& path, pid_t pid, const ns_id* ns) {
    uint64_t start = 0;
    if (!start_time(pid, start)) return -ESRCH;
    std::string text = std::to_string(pid) + " " + std::to_string(start);
    if (ns) text += " " + std::to_string(ns->dev) + " " + std::to_string(ns->ino);
    text += "\n";
    int fd = wire::create_exclusive(path);
    if (fd < 0) return fd;
    ssize_t n = ::write(fd, text.data(), text.size());
    // Saved at once, because close may change errno.
    int err = errno;
    ::close(fd);
    return n == static_cast<ssize_t>(text.size()) ? 0 : -(n < 0 ? err : EIO);
}

bool read_pid_file(const std::string& path, process& out, ns_id* ns) {
    std::istringstream in(read_small(path, 256));
    long long pid = 0;
    unsigned long long start = 0, dev = 0, ino = 0;
    // Parsed in a wider type, so that a number too large for pid_t is refused instead of being cut
    // to another pid.
    if (!(in >> pid >> start) || pid <= 0 || pid > INT32_MAX) return false;
    if (ns) {
        // With `ns` given, a record without both namespace numbers is refused, and `out` stays as
        // it was.
        if (!(in >> dev >> ino)) return false;
        ns->dev = dev;
        ns->ino = ino;
    }
    out.pid = static_cast<pid_t>(pid);
    out.start = start;
    return true;
}

std::vector<process> live_processes(const std::string& run) {
    std::vector<process> out;
    add_record(out, run + "/bus.pid", "bus");
    std::vector<std::pair<int32_t, ns_id>> spaces;
    for (int32_t card = 1; card <= max_cards; ++card) {
        const std::string side = side_dir(run, card);
        if (::access(side.c_str(), F_OK) != 0) continue;
        const std::string name = "card " + std::to_string(card);
        add_record(out, kernel_pid_file(run, card), name + " kernel");
        ns_id ns;
        process holder;
        if (read_pid_file(card_ns_pid_file(run, card), holder, &ns)) {
            holder.what = name + " namespace holder";
            if (alive(holder)) out.push_back(holder);
            // The namespace is kept even when its holder has ended, since other processes may
            // still run in it.
            if (ns.valid()) spaces.emplace_back(card, ns);
        }
    }
    if (spaces.empty()) return out;
    // The card's own processes: in its mount namespace and started for this run.
    const std::string entry = std::string(dir_env) + "=" + run;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        // Names that are not wholly a number, such as "self", leave `end` on a character other
        // than NUL and are skipped.
        if (*end || pid <= 0 || pid == ::getpid()) continue;
        for (const auto& [card, ns] : spaces) {
            process p;
            p.pid = static_cast<pid_t>(pid);
            bool known = false;
            for (const auto& o : out) known = known || o.pid == p.pid;
            // The environment, up to 1 MiB, is read only for a process not yet listed and in the
            // namespace. start_time comes last: it fills the record and drops a process that has
            // ended meanwhile.
            if (known || !runs_in(p.pid, ns) || !environ_has(p.pid, entry) || !start_time(p.pid, p.start)) continue;
            p.what = "card " + std::to_string(card) + " process " + comm_of(p.pid);
            out.push_back(p);
        }
    }
    ::closedir(dir);
    return out;
}

std::string default_modules_conf() {
    char text[160];
    std::snprintf(text, sizeof(text), "options zv_cmm cmmpool=anonymous,0,0x%llx,%lluM\n",
                  static_cast<unsigned long long>(layout::card_cmm_base),
                  static_cast<unsigned long long>(layout::card_cmm_size >> 20));
    return text;
}

// Ends no process itself. Failures are ignored, so it can run again over a partly removed run;
// card 0 is included here, unlike in live_processes.
void remove_made(const std::string& run) {
    std::error_code ec;
    for (int32_t card = 0; card <= max_cards; ++card) {
        const std::string side = side_dir(run, card);
        if (::access(side.c_str(), F_OK) != 0) continue;
        for (const char* sub : {"/root", "/rootfs", "/nodes", "/sockets"}) std::filesystem::remove_all(side + sub, ec);
        for (const std::string& file : {memory_path(run, card), side + "/ns.pid", side + "/kernel.pid",
                                        side + "/p2p.lock"})
            ::unlink(file.c_str());
        ::rmdir(side.c_str());  // stays when it holds a file of the user's (card.conf, modules.conf)
    }
    ::unlink(bus_socket(run).c_str());
    ::unlink((run + "/bus.pid").c_str());
    // Removed only while its text is exactly the default; an edited file stays.
    if (read_small(run + "/modules.conf") == default_modules_conf()) ::unlink((run + "/modules.conf").c_str());
}

}  // namespace quil::emu::records
