#include "single_proc.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quil {

namespace {

constexpr size_t segment_size = 128;
// Only this user may write the owner word: a segment that another user could write (or that
// another user made) could be used to keep the daemon from starting or to let a second one run.
constexpr int segment_mode = 0600;

int32_t* const not_attached = reinterpret_cast<int32_t*>(-1);

const char* file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A process holds `pid` (one of another user answers EPERM: it exists all the same).
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

[[noreturn]] void already_running(const char* name, int status) {
    std::printf("%s is already running, please try later.\n", file_name(name));
    std::exit(status);
}

constexpr const char* secret_file = ".quil_guard_key";
constexpr size_t secret_digits = 16;

// The directory of the user's secret: QUIL_GUARD_DIR, else the home of the password database (not
// $HOME: a root run through sudo keeps the caller's). Empty unless it is the user's own and no
// other user may write it.
std::string secret_dir(uid_t me) {
    std::string dir;
    if (const char* env = std::getenv("QUIL_GUARD_DIR"); env && *env) {
        dir = env;
    } else {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwuid_r(me, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            dir = found->pw_dir;
    }
    struct stat st{};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me ||
        (st.st_mode & 0022) != 0)
        return std::string();
    return dir;
}

// The secret in `path`: 16 hex digits in a regular file of this user that only it may read.
bool read_secret(const std::string& path, uid_t me, uint64_t& secret) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    char text[secret_digits + 1] = {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && (st.st_mode & 0077) == 0 &&
                    ::read(fd, text, secret_digits) == static_cast<ssize_t>(secret_digits);
    ::close(fd);
    if (!ok) return false;
    char* end = nullptr;
    secret = std::strtoull(text, &end, 16);
    return end == text + secret_digits;
}

}  // namespace

uint64_t single_proc::user_secret() {
    const uid_t me = ::geteuid();
    const std::string dir = secret_dir(me);
    if (dir.empty()) return 0;
    const std::string path = dir + "/" + secret_file;
    uint64_t secret = 0;
    if (read_secret(path, me, secret)) return secret;
    // Written whole under another name, then linked in: a concurrent first run reads the file
    // complete or makes its own, and only one of them is linked.
    uint64_t fresh = 0;
    if (::getrandom(&fresh, sizeof(fresh), 0) != static_cast<ssize_t>(sizeof(fresh))) return 0;
    const std::string temp = path + "." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    char text[secret_digits + 1];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(fresh));
    const bool written = ::write(fd, text, secret_digits) == static_cast<ssize_t>(secret_digits);
    ::close(fd);
    if (written) (void)::link(temp.c_str(), path.c_str());
    ::unlink(temp.c_str());
    return read_secret(path, me, secret) ? secret : 0;
}

int single_proc::guard_key(int key, scope where, const std::string& instance) {
    key = instance_key(key, instance);
    if (where != scope::user) return key;
    const uid_t me = ::geteuid();
    key = user_key(key, me);
    const uint64_t secret = user_secret();
    if (secret == 0) return key;
    const uint32_t mixed = static_cast<uint32_t>(key) ^ static_cast<uint32_t>(secret) ^ static_cast<uint32_t>(secret >> 32);
    return static_cast<int>(mixed != 0 ? mixed : static_cast<uint32_t>(key));
}

int single_proc::user_key(int key, uid_t uid) {
    if (uid == 0)
        return key;
    // a multiplicative mix of the id, so neighbouring ids are far apart; never IPC_PRIVATE (0)
    const uint32_t mixed = static_cast<uint32_t>(key) ^ (static_cast<uint32_t>(uid) * 0x9E3779B1u);
    return static_cast<int>(mixed != 0 ? mixed : static_cast<uint32_t>(key));
}

int single_proc::instance_key(int key, const std::string& instance) {
    if (instance.empty())
        return key;
    uint32_t hash = 2166136261u;  // FNV-1a of the instance's name
    for (unsigned char c : instance)
        hash = (hash ^ c) * 16777619u;
    const uint32_t mixed = static_cast<uint32_t>(key) ^ hash;
    return static_cast<int>(mixed != 0 ? mixed : static_cast<uint32_t>(key));
}

single_proc::single_proc(const char* name, int key, scope where, const std::string& instance, int busy_status)
    : m_addr(not_attached) {
    key = guard_key(key, where, instance);
    m_shmid = ::shmget(static_cast<key_t>(key), segment_size, IPC_CREAT | segment_mode);
    if (m_shmid < 0) {
        std::perror("shmget");
        std::exit(1);
    }
    shmid_ds ds{};
    if (::shmctl(m_shmid, IPC_STAT, &ds) < 0) {
        std::perror("shmctl");
        std::exit(1);
    }
    const uid_t me = ::geteuid();
    if (ds.shm_perm.uid != me || ds.shm_perm.cuid != me || (ds.shm_perm.mode & 0022) != 0) {
        std::fprintf(stderr, "shmget: segment %#x is not private to this user (owner %u, mode %03o)\n",
                     static_cast<unsigned>(key), static_cast<unsigned>(ds.shm_perm.uid),
                     static_cast<unsigned>(ds.shm_perm.mode & 0777));
        std::exit(1);
    }
    void* addr = ::shmat(m_shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        std::perror("shmat");
        std::exit(1);
    }
    m_addr = static_cast<int32_t*>(addr);

    int32_t recorded = __atomic_load_n(m_addr, __ATOMIC_SEQ_CST);
    const int32_t self = static_cast<int32_t>(::getpid());
    if (recorded != 0 && process_exists(recorded)) already_running(name, busy_status);
    // Another daemon may claim the word between the look and the write.
    if (!__atomic_compare_exchange_n(m_addr, &recorded, self, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        already_running(name, busy_status);
    m_owner = true;
}

single_proc::~single_proc() {
    if (!m_owner) return;
    if (m_addr != not_attached) {
        __atomic_store_n(m_addr, 0, __ATOMIC_SEQ_CST);
        ::shmdt(m_addr);
        m_addr = not_attached;
    }
    if (m_shmid != -1) {
        ::shmctl(m_shmid, IPC_RMID, nullptr);
        m_shmid = -1;
    }
}

}  // namespace quil
