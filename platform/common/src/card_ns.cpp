#include "quil_emu/card_ns.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <dirent.h>
#include <elf.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu {

namespace {

constexpr const char* tag = "card-ns";

int bind(const std::string& from, const std::string& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0) {
        int err = errno;
        QUIL_EMU_LOG(error, tag, "bind {} on {}: {}", from, to, strerror(err));
        return -err;
    }
    return 0;
}

// Makes the mount at `path` and those below it read-only, keeping their other flags (in a user
// namespace the flags a mount came with cannot be cleared).
int read_only(const std::string& path) {
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (::syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(), AT_RECURSIVE, &attr, sizeof(attr)) == 0) return 0;
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) < 0) return -errno;
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    for (auto [from, to] : {std::pair<unsigned long, unsigned long>{ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV},
                            {ST_NOEXEC, MS_NOEXEC}, {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME},
                            {ST_RELATIME, MS_RELATIME}})
        if (st.f_flag & from) flags |= to;
    if (::mount(nullptr, path.c_str(), nullptr, flags, nullptr) < 0) return -errno;
    return 0;
}

// Writes `text` to `path` with plain system calls; false on failure.
bool write_text(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Shows the machine's `from` (a folder, file or link) at `to` below the card's new root; nothing
// when the machine has none.
int place(const std::string& from, const std::string& to, bool writable) {
    struct stat st{};
    if (::lstat(from.c_str(), &st) < 0) return errno == ENOENT ? 0 : -errno;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(from.c_str(), target, sizeof(target) - 1);
        if (n < 0) return -errno;
        target[n] = '\0';
        return ::symlink(target, to.c_str()) == 0 || errno == EEXIST ? 0 : -errno;
    }
    int rc = 0;
    if (S_ISDIR(st.st_mode)) {
        rc = wire::make_dirs(to);
    } else {
        int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return -errno;
        ::close(fd);
    }
    if (rc == 0) rc = bind(from, to);
    if (rc == 0 && !writable) rc = read_only(to);
    return rc;
}

// The build tree of programs in `bin` (the folder above it holding "CMakeCache.txt"), or `bin`:
// the card's programs and libraries are found there at their paths.
std::string program_tree(const std::string& bin) {
    std::string dir = bin;
    while (!dir.empty() && dir != "/") {
        struct stat st{};
        if (::stat((dir + "/CMakeCache.txt").c_str(), &st) == 0) return dir;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return bin;
}

// The folders an ELF object's run path names (DT_RUNPATH, else DT_RPATH; "$ORIGIN" is its own
// folder), and the libraries it needs (DT_NEEDED). Nothing for what is not a 64-bit ELF object.
std::vector<std::string> run_path_of(const std::string& path, std::vector<std::string>& needed) {
    std::vector<std::string> dirs;
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return dirs;
    auto read_at = [f](uint64_t off, void* buf, size_t n) {
        return std::fseek(f, static_cast<long>(off), SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
    };
    Elf64_Ehdr eh{};
    std::vector<Elf64_Phdr> ph;
    if (read_at(0, &eh, sizeof(eh)) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr) && eh.e_phnum < 256) {
        ph.resize(eh.e_phnum);
        if (!read_at(eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr))) ph.clear();
    }
    auto file_offset = [&ph](uint64_t vaddr, uint64_t* off) {
        for (const auto& p : ph)
            if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr - p.p_vaddr < p.p_filesz) {
                *off = p.p_offset + (vaddr - p.p_vaddr);
                return true;
            }
        return false;
    };
    for (const auto& p : ph) {
        if (p.p_type != PT_DYNAMIC || p.p_filesz > (1u << 20)) continue;
        std::vector<Elf64_Dyn> dyn(p.p_filesz / sizeof(Elf64_Dyn));
        if (!read_at(p.p_offset, dyn.data(), dyn.size() * sizeof(Elf64_Dyn))) break;
        uint64_t strtab = 0, strsz = 0;
        int64_t runpath = -1, rpath = -1;
        std::vector<uint64_t> names;
        for (const auto& d : dyn) {
            if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
            if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
            if (d.d_tag == DT_RUNPATH) runpath = static_cast<int64_t>(d.d_un.d_val);
            if (d.d_tag == DT_RPATH) rpath = static_cast<int64_t>(d.d_un.d_val);
            if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
        }
        uint64_t off = 0;
        if (!strtab || !strsz || strsz > (1u << 20) || !file_offset(strtab, &off)) break;
        std::string table(strsz, '\0');
        if (!read_at(off, table.data(), table.size())) break;
        auto string_at = [&table](uint64_t i) { return i < table.size() ? std::string(table.c_str() + i) : std::string(); };
        for (uint64_t n : names) needed.push_back(string_at(n));
        const std::string origin = path.substr(0, path.rfind('/'));
        std::string list = runpath >= 0 ? string_at(static_cast<uint64_t>(runpath))
                                        : rpath >= 0 ? string_at(static_cast<uint64_t>(rpath)) : std::string();
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            for (const char* token : {"${ORIGIN}", "$ORIGIN"})
                for (size_t at; (at = dir.find(token)) != std::string::npos;) dir.replace(at, std::strlen(token), origin);
            if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        break;
    }
    std::fclose(f);
    return dirs;
}

// The folders of libraries that the programs in `bin` find through their run paths, and those
// of the libraries found there in turn (resolved paths).
std::vector<std::string> library_dirs(const std::string& bin) {
    std::set<std::string> dirs, seen;
    std::vector<std::string> objects;
    if (DIR* d = ::opendir(bin.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') objects.push_back(bin + "/" + e->d_name);
        ::closedir(d);
    }
    while (!objects.empty() && seen.size() < 4096) {
        char real[PATH_MAX];
        const std::string object = objects.back();
        objects.pop_back();
        struct stat st{};
        if (!::realpath(object.c_str(), real) || !seen.insert(real).second || ::stat(real, &st) < 0 ||
            !S_ISREG(st.st_mode))
            continue;
        std::vector<std::string> needed;
        for (const std::string& dir : run_path_of(real, needed)) {
            char dir_real[PATH_MAX];
            if (!::realpath(dir.c_str(), dir_real)) continue;
            dirs.insert(dir_real);
            for (const std::string& lib : needed) objects.push_back(std::string(dir_real) + "/" + lib);
        }
    }
    return {dirs.begin(), dirs.end()};
}

// Builds the card's file tree at `top` (a fresh tmpfs): the machine's programs and libraries
// (read-only), the few system files they read, a few device nodes, the card's proc (of its PID
// namespace) and sys, the card's own folders, the platform's programs (read-only) and the run
// directory, each at its path.
int build_root(const std::string& top, const std::string& root, const std::string& run) {
    int rc = 0;
    for (const char* dir : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"})
        if (rc == 0) rc = place(dir, top + dir, false);
    if (rc == 0) rc = wire::make_dirs(top + "/etc");
    for (const char* file : {"passwd", "group", "nsswitch.conf", "ld.so.cache", "ld.so.conf", "ld.so.conf.d",
                             "localtime", "alternatives", "hosts", "host.conf"})
        if (rc == 0) rc = place(std::string("/etc/") + file, top + "/etc/" + file, false);
    if (rc == 0) rc = wire::make_dirs(top + "/dev");
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"})
        if (rc == 0) rc = place(std::string("/dev/") + node, top + "/dev/" + node, true);
    for (auto [name, target] : {std::pair<const char*, const char*>{"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"},
                                {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}})
        if (rc == 0 && ::symlink(target, (top + "/dev/" + name).c_str()) < 0) rc = -errno;
    // the card's own POSIX shared memory, a folder of the card's tree like "/tmp"
    if (rc == 0) rc = wire::make_dirs(root + "/dev/shm");
    if (rc == 0 && ::chmod((root + "/dev/shm").c_str(), 01777) < 0) rc = -errno;
    if (rc == 0) rc = wire::make_dirs(top + "/dev/shm");
    if (rc == 0) rc = bind(root + "/dev/shm", top + "/dev/shm");
    // This process is the first of the card's PID namespace: the proc mounted here shows it.
    // Where the machine lets no proc be mounted here (a container that hides parts of its own),
    // the machine's is shown instead, and said.
    if (rc == 0) rc = wire::make_dirs(top + "/proc");
    if (rc == 0 && ::mount("proc", (top + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0) {
        const int err = errno;
        QUIL_EMU_LOG(warn, tag, "mount proc: {}: the card's processes see the machine's", strerror(err));
        rc = err == EPERM || err == EACCES ? bind("/proc", top + "/proc") : -err;
    }
    if (rc == 0) rc = place("/sys", top + "/sys", false);
    if (rc == 0) rc = wire::make_dirs(top + "/tmp");
    if (rc == 0) rc = bind(root + "/tmp", top + "/tmp");
    for (const char* sub : {"/opt/bin/quilSlave", "/opt/data"}) {
        if (rc == 0) rc = wire::make_dirs(top + sub);
        if (rc == 0) rc = bind(root + sub, top + sub);
    }
    if (rc == 0) rc = wire::make_dirs(top + "/opt/bin/tools");
    // Read-only first: the run directory may lie below the programs' tree. The platform's
    // programs (QUIL_EMU_BIN_DIR, which may hold links) and this one's, with the folders of the
    // libraries they load (an installed platform's lie beside its programs).
    std::vector<std::string> programs{program_tree(exe_dir()), exe_dir()};
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        std::string self(exe, static_cast<size_t>(n));
        self = self.substr(0, self.rfind('/'));
        programs.push_back(program_tree(self));
        programs.push_back(self);
    }
    for (const std::string& bin : std::vector<std::string>(programs))
        for (const std::string& dir : library_dirs(bin)) programs.push_back(dir);
    for (const std::string& dir : programs) {
        struct stat st{};
        if (rc != 0 || dir.empty() || dir[0] != '/' || ::stat((top + dir).c_str(), &st) == 0) continue;
        rc = place(dir, top + dir, false);
    }
    if (rc == 0) rc = wire::make_dirs(top + run);
    if (rc == 0) rc = bind(run, top + run);
    return rc;
}

// The read end of a pipe whose write end this process keeps open for its whole life: the holders
// of the cards it started see it hang up when it has ended.
struct lifeline {
    int read_end = -1;
    int write_end = -1;
};

int g_lifeline_write = -1;  // the write end, once made: a gate forked from here lets go of it

const lifeline& starter_lifeline() {
    static const lifeline line = [] {
        lifeline l;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            l.read_end = fds[0];
            l.write_end = fds[1];
            g_lifeline_write = fds[1];
        }
        return l;
    }();
    return line;
}

// Closes every descriptor above the standard ones but `a` and `b`.
void keep_only(int a, int b) {
    if (a > b) std::swap(a, b);
    auto close_range = [](unsigned from, unsigned to) {
        if (from <= to) ::syscall(SYS_close_range, from, to, 0u);
    };
    close_range(3, static_cast<unsigned>(a) - 1);
    close_range(static_cast<unsigned>(a) + 1, static_cast<unsigned>(b) - 1);
    close_range(static_cast<unsigned>(b) + 1, ~0u);
}

// The card's first process, pid 1 of its PID namespace: holds the namespaces and reaps the
// card's orphans until the process that started the card ends (its lifeline hangs up) or it is
// told to end from outside the card (SIGTERM, SIGKILL). Signals from the card's own processes
// do not reach it.
[[noreturn]] void hold(int line) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGTERM);
    const int signals = ::signalfd(-1, &waited, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) _exit(1);
    for (;;) {
        pollfd p[2] = {{line, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[0].revents) _exit(0);
        signalfd_siginfo info;
        while (::read(signals, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
            if (info.ssi_signo == SIGTERM && info.ssi_pid == 0) _exit(0);  // sent from outside the card
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

// The gate's child, for the signal handler that passes signals on.
pid_t g_gate_child = 0;

void pass_on(int sig, siginfo_t* info, void*) {
    // Signals a process sent; the terminal's reach the child in its own right.
    if (info && info->si_code <= 0 && g_gate_child > 0) ::kill(g_gate_child, sig);
}

// The gate: the parent of a card process this one started by forking into the card's PID
// namespace. Passes signals on, and ends as the child did. It holds no descriptor beyond the
// standard ones (a copy of a socket or file of the process it was forked from would keep that
// open). Only async-signal-safe calls.
[[noreturn]] void gate(pid_t child, const sigset_t& mask) {
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    g_gate_child = child;
    struct sigaction sa{};
    sa.sa_sigaction = pass_on;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGWINCH})
        ::sigaction(sig, &sa, nullptr);
    sigset_t open = mask;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGWINCH})
        sigdelset(&open, sig);
    sigprocmask(SIG_SETMASK, &open, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) _exit(127);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::kill(::getpid(), sig);
    _exit(128 + sig);
}

// "/proc/<pid>/ns/<name>" ("/proc/self/ns/<name>" for 0) in `buf`. Allocates nothing: the child
// of a threaded process joins a card through it, and a heap lock another thread held at the fork
// stays taken there.
const char* ns_path(char (&buf)[64], pid_t pid, const char* name) {
    char* at = buf;
    char* const end = buf + sizeof(buf) - 1;
    auto put = [&](const char* text) {
        while (*text && at < end) *at++ = *text++;
    };
    put("/proc/");
    if (pid > 0) {
        char digits[16];
        int n = 0;
        for (unsigned long v = static_cast<unsigned long>(pid); v && n < 16; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        while (n > 0 && at < end) *at++ = digits[--n];
    } else {
        put("self");
    }
    put("/ns/");
    put(name);
    *at = '\0';
    return buf;
}

ino_t ns_inode(pid_t pid, const char* name) {
    struct stat st{};
    char path[64];
    return ::stat(ns_path(path, pid, name), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

std::vector<pid_t> ns_pids_of(pid_t pid) {
    std::vector<pid_t> out;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
    if (!f) return out;
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strncmp(line, "NSpid:", 6) != 0) continue;
        char* p = line + 6;
        for (;;) {
            char* end = nullptr;
            long v = std::strtol(p, &end, 10);
            if (end == p) break;
            out.push_back(static_cast<pid_t>(v));
            p = end;
        }
        break;
    }
    std::fclose(f);
    return out;
}

std::string card_root(const std::string& run, int32_t card) { return side_dir(run, card) + "/root"; }

std::string card_ns_pid_file(const std::string& run, int32_t card) { return side_dir(run, card) + "/ns.pid"; }

int enter_card_namespace(const std::string& run, int32_t card) {
    const std::string root = card_root(run, card);
    const std::string top = side_dir(run, card) + "/rootfs";
    for (const std::string& dir : {root + "/tmp", root + "/opt/bin/quilSlave", root + "/opt/data", top}) {
        int rc = wire::make_dirs(dir);
        if (rc < 0) return rc;
    }
    int rc = 0;
    if (::unshare(CLONE_NEWNS | CLONE_NEWIPC) < 0) {
        rc = -errno;
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        rc = -errno;
    } else if (::mount("tmpfs", top.c_str(), "tmpfs", MS_NOSUID, "mode=0755,size=16m") < 0) {
        rc = -errno;
    }
    if (rc == 0) rc = build_root(top, root, run);
    // The new tree becomes the root; the machine's is let go.
    const std::string old = top + "/.machine";
    if (rc == 0) rc = wire::make_dirs(old);
    if (rc == 0 && ::syscall(SYS_pivot_root, top.c_str(), old.c_str()) < 0) rc = -errno;
    if (rc == 0 && ::chdir("/") < 0) rc = -errno;
    if (rc == 0 && ::umount2("/.machine", MNT_DETACH) < 0) rc = -errno;
    if (rc == 0) ::rmdir("/.machine");
    if (rc < 0) QUIL_EMU_LOG(error, tag, "card {}: namespace: {}", card, strerror(-rc));
    return rc;
}

pid_t start_card_namespace(const std::string& run, int32_t card) {
    const lifeline& line = starter_lifeline();
    if (line.read_end < 0) return -EMFILE;
    // The holder's parent ends once it is started: the holder then comes to us.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) return -errno;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const std::string uid_map = std::to_string(uid) + " " + std::to_string(uid) + " 1";
    const std::string gid_map = std::to_string(gid) + " " + std::to_string(gid) + " 1";
    const pid_t parent = ::getpid();
    const pid_t first = ::fork();
    if (first < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return -err;
    }
    if (first == 0) {
        // A PID namespace (and a user namespace where not root) for the card, whose first
        // process, forked next, holds it; this one passes on that process's result and pid.
        ::close(report[0]);
        ::close(line.write_end);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char rec[1 + sizeof(int32_t)] = {'n'};
        auto answer = [&] {
            ssize_t ignored = ::write(report[1], rec, sizeof(rec));
            (void)ignored;
            _exit(0);
        };
        if (::getppid() != parent) _exit(1);
        const int flags = CLONE_NEWPID | (uid == 0 ? 0 : CLONE_NEWUSER);
        if (::unshare(flags) < 0) answer();
        if (uid != 0 && (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid_map) ||
                         !write_text("/proc/self/gid_map", gid_map)))
            answer();
        int result[2];
        if (::pipe2(result, O_CLOEXEC) < 0) answer();
        const pid_t holder = ::fork();
        if (holder < 0) answer();
        if (holder == 0) {
            // Nothing of the starter's is kept but the lifeline.
            keep_only(line.read_end, result[1]);
            ::prctl(PR_SET_NAME, "card-ns");
            char ok = enter_card_namespace(run, card) == 0 ? 'y' : 'n';
            ::prctl(PR_SET_DUMPABLE, 1);
            ssize_t ignored = ::write(result[1], &ok, 1);
            (void)ignored;
            ::close(result[1]);
            if (ok != 'y') _exit(1);
            hold(line.read_end);
        }
        ::close(result[1]);
        char ok = 'n';
        while (::read(result[0], &ok, 1) < 0 && errno == EINTR) {
        }
        rec[0] = ok;
        const int32_t pid = holder;  // as the starter sees it: this process is in its PID namespace
        std::memcpy(rec + 1, &pid, sizeof(pid));
        answer();
    }
    ::close(report[1]);
    char rec[1 + sizeof(int32_t)] = {};
    size_t got = 0;
    while (got < sizeof(rec)) {
        ssize_t n = ::read(report[0], rec + got, sizeof(rec) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(report[0]);
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    int32_t holder = 0;
    if (got == sizeof(rec)) std::memcpy(&holder, rec + 1, sizeof(holder));
    if (holder > 0 && rec[0] == 'y') return holder;
    if (holder > 0) ::kill(holder, SIGKILL);
    return -EIO;
}

pid_t card_ns_holder(const std::string& run, int32_t card) {
    int fd = ::open(card_ns_pid_file(run, card).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
    ::close(fd);
    long pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
    return pid > 0 ? static_cast<pid_t>(pid) : -ENOENT;
}

int join_card_namespace(pid_t holder, int pid_fd) {
    // Runs in the child of a threaded process: nothing here allocates.
    char path[64];
    struct stat own{}, theirs{};
    if (::stat(ns_path(path, 0, "user"), &own) < 0 || ::stat(ns_path(path, holder, "user"), &theirs) < 0) return -errno;
    const ino_t own_pids = ns_inode(0, "pid"), card_pids = ns_inode(holder, "pid");
    if (!own_pids || !card_pids) return -ENOENT;
    struct entry {
        const char* name;
        int type;
    } order[4];
    size_t count = 0;
    if (own.st_ino != theirs.st_ino) order[count++] = {"user", CLONE_NEWUSER};
    order[count++] = {"mnt", CLONE_NEWNS};
    order[count++] = {"ipc", CLONE_NEWIPC};
    if (own_pids != card_pids) order[count++] = {"pid", CLONE_NEWPID};
    // Every namespace is opened before the first is joined: the paths are the machine's.
    int fds[4];
    for (size_t i = 0; i < count; ++i) {
        fds[i] = ::open(ns_path(path, holder, order[i].name), O_RDONLY | O_CLOEXEC);
        if (fds[i] < 0) {
            const int err = errno;
            for (size_t j = 0; j < i; ++j) ::close(fds[j]);
            return -err;
        }
    }
    int rc = 0;
    for (size_t i = 0; i < count; ++i) {
        if (rc == 0 && ::setns(fds[i], order[i].type) < 0) rc = -errno;
        ::close(fds[i]);
    }
    if (rc < 0) return rc;
    // Joining a user namespace made the process undumpable; the platform (same user) must still
    // see which card it belongs to.
    ::prctl(PR_SET_DUMPABLE, 1);
    if (own_pids == card_pids) {
        if (pid_fd >= 0) {
            const int32_t self = ::getpid();
            ssize_t ignored = ::write(pid_fd, &self, sizeof(self));
            (void)ignored;
            ::close(pid_fd);
        }
        return 0;
    }
    // Only children enter a PID namespace: the rest of the work runs in a child, this process
    // stays as its gate. Neither keeps the lifeline of cards this process started: those end
    // with the process that started them.
    if (g_lifeline_write >= 0) ::close(g_lifeline_write);
    sigset_t all, mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &mask);
    // The child's end must stay waitable here; the child gets the disposition it had.
    struct sigaction chld{}, old_chld{};
    chld.sa_handler = SIG_DFL;
    sigemptyset(&chld.sa_mask);
    ::sigaction(SIGCHLD, &chld, &old_chld);
    const pid_t child = ::fork();
    if (child < 0) {
        rc = -errno;
        ::sigaction(SIGCHLD, &old_chld, nullptr);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        return rc;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (pid_fd >= 0) ::close(pid_fd);
        ::sigaction(SIGCHLD, &old_chld, nullptr);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        return 0;
    }
    if (pid_fd >= 0) {
        const int32_t pid = child;
        ssize_t ignored = ::write(pid_fd, &pid, sizeof(pid));
        (void)ignored;
        ::close(pid_fd);
    }
    gate(child, mask);
}

pid_t machine_pid_of(pid_t holder, pid_t card_pid) {
    const ino_t card_pids = ns_inode(holder, "pid");
    if (!card_pids || card_pid <= 0) return -ESRCH;
    DIR* dir = ::opendir("/proc");
    if (!dir) return -errno;
    pid_t found = -ESRCH;
    while (dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        if (ns_inode(static_cast<pid_t>(pid), "pid") != card_pids) continue;
        const std::vector<pid_t> ids = ns_pids_of(static_cast<pid_t>(pid));
        if (ids.size() >= 2 && ids.back() == card_pid) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

pid_t own_pid_of(pid_t pid) {
    const std::vector<pid_t> ids = ns_pids_of(pid);
    return ids.empty() ? -ESRCH : ids.back();
}

int mount_namespace_of(pid_t pid, ns_id& out) {
    struct stat st{};
    if (pid <= 0) return -EINVAL;
    if (::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &st) < 0) return -errno;
    out.dev = static_cast<uint64_t>(st.st_dev);
    out.ino = static_cast<uint64_t>(st.st_ino);
    return 0;
}

bool runs_in(pid_t pid, const ns_id& ns) {
    ns_id id;
    return ns.valid() && mount_namespace_of(pid, id) == 0 && id == ns;
}

namespace {

// Calls `fn` with every process of the mount namespace `ns` but `spare` and this one.
template <typename Fn>
void for_each_in_namespace(const ns_id& ns, pid_t spare, Fn fn) {
    if (!ns.valid()) return;
    DIR* dir = ::opendir("/proc");
    if (!dir) return;
    while (dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (*end || pid <= 0 || pid == spare || pid == ::getpid()) continue;
        if (runs_in(static_cast<pid_t>(pid), ns)) fn(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
}

}  // namespace

int signal_namespace(const ns_id& ns, int sig, pid_t spare) {
    int count = 0;
    for_each_in_namespace(ns, spare, [&](pid_t pid) {
        if (::kill(pid, sig) == 0) ++count;
    });
    return count;
}

int signal_card_pids(pid_t holder, int sig) {
    const ino_t card_pids = ns_inode(holder, "pid");
    if (!card_pids) return 0;
    int count = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) return 0;
    while (dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (*end || pid <= 0 || pid == holder || pid == ::getpid()) continue;
        if (ns_inode(static_cast<pid_t>(pid), "pid") == card_pids && ::kill(static_cast<pid_t>(pid), sig) == 0) ++count;
    }
    ::closedir(dir);
    return count;
}

uint64_t private_kb_of_namespace(const ns_id& ns) {
    const uint64_t page_kb = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    uint64_t kb = 0;
    for_each_in_namespace(ns, 0, [&](pid_t pid) {
        // statm: size resident shared ...; shared pages include the mapped card memory
        FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "re");
        if (!f) return;
        unsigned long long size = 0, resident = 0, shared = 0;
        if (std::fscanf(f, "%llu %llu %llu", &size, &resident, &shared) == 3 && resident > shared)
            kb += (resident - shared) * page_kb;
        std::fclose(f);
    });
    return kb;
}

}  // namespace quil::emu
