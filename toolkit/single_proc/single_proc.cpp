#include "single_proc.hpp"

#include <errno.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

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
    key = instance_key(key, instance);
    if (where == scope::user)
        key = user_key(key, ::geteuid());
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
