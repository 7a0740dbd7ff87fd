#include "quil_emu/card_ns.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>

#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu {

namespace {

int bind(const std::string& from, const std::string& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) < 0) {
        int err = errno;
        QUIL_EMU_LOG(error, "card-ns", "bind {} on {}: {}", from, to, strerror(err));
        return -err;
    }
    return 0;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// The top folders below "/tmp" of the run directory, of this program and of the platform's
// programs: a build tree under "/tmp" stays usable from inside the card.
std::vector<std::string> kept_under_tmp(const std::string& run) {
    std::vector<std::string> paths{run};
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) paths.emplace_back(exe, static_cast<size_t>(n));
    if (const char* bin = std::getenv("QUIL_EMU_BIN_DIR")) paths.emplace_back(bin);
    std::vector<std::string> keep;
    for (const auto& p : paths) {
        if (p.rfind("/tmp/", 0) != 0) continue;
        std::string top = p.substr(0, p.find('/', 5));
        if (top.size() <= 5) continue;
        if (std::find(keep.begin(), keep.end(), top) == keep.end()) keep.push_back(top);
    }
    return keep;
}

}  // namespace

std::string card_root(const std::string& run, int32_t card) { return side_dir(run, card) + "/root"; }

std::string card_ns_pid_file(const std::string& run, int32_t card) { return side_dir(run, card) + "/ns.pid"; }

int enter_card_namespace(const std::string& run, int32_t card) {
    std::string root = card_root(run, card);
    for (const char* sub : {"/tmp", "/opt/bin/quilSlave", "/opt/data"}) {
        int rc = wire::make_dirs(root + sub);
        if (rc < 0) return rc;
    }
    int run_fd = ::open(run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (run_fd < 0) return -errno;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    int flags = CLONE_NEWNS | CLONE_NEWIPC | (uid == 0 ? 0 : CLONE_NEWUSER);
    int rc = 0;
    if (::unshare(flags) < 0) {
        rc = -errno;
    } else if (uid != 0 && (!write_file("/proc/self/setgroups", "deny") ||
                            !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
                            !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
        rc = -EPERM;
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        rc = -errno;
    } else if (::mount("tmpfs", "/opt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") < 0) {
        rc = -errno;  // the machine's "/opt" stays untouched below it
    }
    if (rc == 0) rc = wire::make_dirs("/opt/bin/quilSlave");
    if (rc == 0) rc = wire::make_dirs("/opt/data");
    if (rc == 0) rc = bind(root + "/opt/bin/quilSlave", "/opt/bin/quilSlave");
    if (rc == 0) rc = bind(root + "/opt/data", "/opt/data");
    // What lives under the machine's "/tmp" and must stay reachable (the run directory, the
    // programs card processes start) is kept aside and mounted back at its path.
    const std::vector<std::string> keep = kept_under_tmp(run);
    for (size_t i = 0; rc == 0 && i < keep.size(); ++i) {
        const std::string aside = "/opt/.keep" + std::to_string(i);
        rc = wire::make_dirs(aside);
        if (rc == 0) rc = bind(keep[i], aside);
    }
    if (rc == 0) rc = bind(root + "/tmp", "/tmp");
    // the card's own POSIX shared memory, a folder of the card's tree like "/tmp"
    if (rc == 0) rc = wire::make_dirs(root + "/dev/shm");
    if (rc == 0 && ::chmod((root + "/dev/shm").c_str(), 01777) < 0) rc = -errno;
    if (rc == 0) rc = bind(root + "/dev/shm", "/dev/shm");
    for (size_t i = 0; rc == 0 && i < keep.size(); ++i) {
        const std::string aside = "/opt/.keep" + std::to_string(i);
        rc = wire::make_dirs(keep[i]);
        if (rc == 0) rc = bind(aside, keep[i]);
        ::umount2(aside.c_str(), MNT_DETACH);
        ::rmdir(aside.c_str());
    }
    ::close(run_fd);
    if (rc < 0) QUIL_EMU_LOG(error, "card-ns", "card {}: namespace: {}", card, strerror(-rc));
    return rc;
}

pid_t start_card_namespace(const std::string& run, int32_t card) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) < 0) return -errno;
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return -err;
    }
    if (pid == 0) {
        ::close(pipefd[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(1);
        ::prctl(PR_SET_NAME, "card-ns");
        char result = enter_card_namespace(run, card) == 0 ? 'y' : 'n';
        ::prctl(PR_SET_DUMPABLE, 1);
        ssize_t ignored = ::write(pipefd[1], &result, 1);
        (void)ignored;
        ::close(pipefd[1]);
        if (result != 'y') _exit(1);
        // Holds the namespaces until it is killed or its parent ends.
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGTERM);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        for (;;) ::pause();
    }
    ::close(pipefd[1]);
    char result = 0;
    ssize_t n;
    do {
        n = ::read(pipefd[0], &result, 1);
    } while (n < 0 && errno == EINTR);
    ::close(pipefd[0]);
    if (n == 1 && result == 'y') return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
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

int join_card_namespace(pid_t holder) {
    const std::string base = "/proc/" + std::to_string(holder) + "/ns/";
    struct stat own{}, theirs{};
    if (::stat("/proc/self/ns/user", &own) < 0 || ::stat((base + "user").c_str(), &theirs) < 0) return -errno;
    std::vector<std::pair<std::string, int>> order;
    if (own.st_ino != theirs.st_ino) order.emplace_back("user", CLONE_NEWUSER);
    order.emplace_back("mnt", CLONE_NEWNS);
    order.emplace_back("ipc", CLONE_NEWIPC);
    for (const auto& [name, type] : order) {
        int fd = ::open((base + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -errno;
        int rc = ::setns(fd, type);
        int err = errno;
        ::close(fd);
        if (rc < 0) return -err;
    }
    // Joining a user namespace made the process undumpable; the platform (same user) must still
    // see which card it belongs to.
    ::prctl(PR_SET_DUMPABLE, 1);
    return 0;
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
