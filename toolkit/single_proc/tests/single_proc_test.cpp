#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "single_proc.hpp"

namespace {

// A key of this test process alone, so parallel test runs never meet.
int test_key(int n) { return 0x51000000 | ((::getpid() & 0xfffff) << 4) | n; }

int32_t read_word(int key) {
    int id = ::shmget(key, 0, 0);
    if (id < 0) return -1;
    void* p = ::shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void*>(-1)) return -1;
    int32_t word = *static_cast<int32_t*>(p);
    ::shmdt(p);
    return word;
}

// Makes the segment as someone else might have left it.
void make_segment(int key, int mode, int32_t word, uid_t owner) {
    int id = ::shmget(key, 128, IPC_CREAT | IPC_EXCL | mode);
    ASSERT_GE(id, 0) << strerror(errno);
    void* p = ::shmat(id, nullptr, 0);
    ASSERT_NE(p, reinterpret_cast<void*>(-1));
    *static_cast<int32_t*>(p) = word;
    ::shmdt(p);
    if (owner != ::geteuid()) {
        shmid_ds ds{};
        ASSERT_EQ(::shmctl(id, IPC_STAT, &ds), 0);
        ds.shm_perm.uid = owner;
        ASSERT_EQ(::shmctl(id, IPC_SET, &ds), 0) << strerror(errno);
    }
}

void remove_segment(int key) {
    int id = ::shmget(key, 0, 0);
    if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
}

struct outcome {
    int status = -1;      // exit status of the guarded process
    std::string out;      // its standard output
    std::string err;      // its standard error
};

// Runs the guard in a child that prints "claimed" (whether the word holds its id, the mode) once
// it owns the key, then returns normally so the guard is released.
// With `as`, the child runs as that user; with scope `user` it reads its own user's key.
// With `instance` the guard is keyed by it too, and `busy` is its status of "already running".
// With `dir`, the user's secret is kept there (QUIL_GUARD_DIR).
outcome run_guard(const char* name, int key, quil::single_proc::scope where = quil::single_proc::scope::machine,
                  uid_t as = static_cast<uid_t>(-1), const std::string& instance = std::string(), int busy = 0,
                  const std::string& dir = std::string()) {
    int out[2], err[2];
    outcome r;
    if (::pipe(out) < 0 || ::pipe(err) < 0) return r;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!dir.empty()) ::setenv("QUIL_GUARD_DIR", dir.c_str(), 1);
        if (as != static_cast<uid_t>(-1) && ::setuid(as) != 0)
            _exit(99);
        {
            quil::single_proc guard(name, key, where, instance, busy);
            key = quil::single_proc::guard_key(key, where, instance);
            shmid_ds ds{};
            ::shmctl(::shmget(key, 0, 0), IPC_STAT, &ds);
            std::printf("claimed %s %03o\n", read_word(key) == ::getpid() ? "own" : "other",
                        static_cast<unsigned>(ds.shm_perm.mode & 0777));
        }
        std::fflush(nullptr);
        _exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd, std::string& to) {
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof(buf))) > 0) to.append(buf, static_cast<size_t>(n));
        ::close(fd);
    };
    drain(out[0], r.out);
    drain(err[0], r.err);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The key a guard of user `as` (its secret in `dir`) takes, computed in a process of that user.
int key_as(uid_t as, const std::string& dir, int key, quil::single_proc::scope where, const std::string& instance) {
    int fds[2];
    if (::pipe(fds) < 0) return 0;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QUIL_GUARD_DIR", dir.c_str(), 1);
        if (as != ::geteuid() && ::setuid(as) != 0) _exit(99);
        const int k = quil::single_proc::guard_key(key, where, instance);
        (void)!::write(fds[1], &k, sizeof(k));
        _exit(0);
    }
    ::close(fds[1]);
    int k = 0;
    if (::read(fds[0], &k, sizeof(k)) != static_cast<ssize_t>(sizeof(k))) k = 0;
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return k;
}

// A directory of its own (0700) for user `owner`'s secret.
std::string private_dir(uid_t owner) {
    char tmpl[] = "/tmp/single_proc_test.XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (!d) return std::string();
    if (owner != ::geteuid() && ::chown(d, owner, static_cast<gid_t>(-1)) != 0) return std::string();
    return d;
}

void remove_dir(const std::string& dir) {
    if (dir.empty()) return;
    std::remove((dir + "/.quil_guard_key").c_str());
    ::rmdir(dir.c_str());
}

pid_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(SingleProc, ClaimsAFreeKeyAndRemovesTheSegmentOnRelease) {
    const int key = test_key(1);
    outcome r = run_guard("quil_daemon", key);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "claimed own 600\n") << "a segment only this user can read and write";
    EXPECT_EQ(::shmget(key, 0, 0), -1) << "the released segment is removed";
    remove_segment(key);
}

TEST(SingleProc, RecordedOwner) {
    const std::string busy = "quil_daemon is already running, please try later.\n";
    struct {
        const char* what;
        int32_t word;
        std::string out;  // expected standard output
    } cases[] = {
        {"a live process (started through folders)", static_cast<int32_t>(::getpid()), busy},
        {"a process that has ended is taken over", static_cast<int32_t>(dead_pid()), "claimed own 600\n"},
        {"an empty word", 0, "claimed own 600\n"},
    };
    int n = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int key = test_key(n++);
        make_segment(key, 0600, c.word, ::geteuid());
        outcome r = run_guard("/opt/bin/quilSlave/quil_daemon", key);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        if (c.out == busy) {
            EXPECT_EQ(read_word(key), c.word) << "the owner's claim is kept";
        }
        remove_segment(key);
    }
}

TEST(SingleProc, RefusesASegmentThatAnotherUserCouldWrite) {
    struct {
        const char* what;
        int mode;
        uid_t owner;
    } cases[] = {
        {"world-writable, word free", 0666, ::geteuid()},
        {"group-writable", 0620, ::geteuid()},
        {"made over to another user", 0600, 65534},
    };
    int n = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can hand a segment over
        const int key = test_key(n++);
        make_segment(key, c.mode, 0, c.owner);
        outcome r = run_guard("quil_daemon", key);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("not private to this user"), std::string::npos) << r.err;
        EXPECT_EQ(read_word(key), 0) << "nothing written into a foreign segment";
        remove_segment(key);
    }
}

// Per user: another user's live instance, on that user's key, does not hold this user's guard, in
// either direction; within one user a live instance holds it as before.
TEST(SingleProc, UserScopeIsNeverHeldByAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a guard as another user";
    using quil::single_proc;
    const int key = test_key(12);
    const uid_t other = 65534;
    const std::string mine = private_dir(0), theirs = private_dir(other);
    ASSERT_FALSE(mine.empty() || theirs.empty());
    const int my_key = key_as(0, mine, key, single_proc::scope::user, "");
    const int their_key = key_as(other, theirs, key, single_proc::scope::user, "");
    EXPECT_NE(my_key, their_key);
    EXPECT_EQ(key_as(0, mine, key, single_proc::scope::user, ""), my_key) << "a user's key stays";
    const int32_t live = static_cast<int32_t>(::getpid());
    make_segment(their_key, 0600, live, other);
    outcome r = run_guard("quil_smi", key, single_proc::scope::user, static_cast<uid_t>(-1), "", 0, mine);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "claimed own 600\n") << r.err;
    remove_segment(their_key);
    make_segment(my_key, 0600, live, 0);
    r = run_guard("quil_smi", key, single_proc::scope::user, other, "", 0, theirs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "claimed own 600\n") << r.err;
    r = run_guard("/usr/bin/quil_smi", key, single_proc::scope::user, static_cast<uid_t>(-1), "", 0, mine);
    EXPECT_EQ(r.out, "quil_smi is already running, please try later.\n");
    EXPECT_EQ(read_word(my_key), live);
    remove_segment(my_key);
    remove_segment(their_key);
    remove_dir(mine);
    remove_dir(theirs);
}

// Another user cannot take a user's guard first: it can compute the key of the user id and the
// instance (root's was the plain key), but not the user's secret, which only that user may read.
// Every key it can compute squatted, root's tool still claims its own.
TEST(SingleProc, AnotherUserCannotTakeTheUsersGuardFirst) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a guard as another user";
    using quil::single_proc;
    const int key = test_key(14);
    const uid_t other = 65534;
    const std::string instance = "/tmp/quil-emu-squatted";
    const std::string mine = private_dir(0);
    ASSERT_FALSE(mine.empty());
    const int plain = single_proc::instance_key(key, instance);
    const std::set<int> computable = {plain, single_proc::user_key(plain, 0)};
    for (int k : computable)
        if (::shmget(k, 0, 0) < 0) make_segment(k, 0600, 0, other);
    // the attacker cannot read the secret
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setuid(other) != 0) _exit(99);
        _exit(::open((mine + "/.quil_guard_key").c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
    }
    const outcome r = run_guard("quil_smi", key, single_proc::scope::user, static_cast<uid_t>(-1), instance, 1, mine);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "claimed own 600\n") << r.err;
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the secret is readable by another user";
    struct stat st{};
    ASSERT_EQ(::stat((mine + "/.quil_guard_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    for (int k : computable) {
        EXPECT_EQ(read_word(k), 0) << "the squatted segments were not used";
        remove_segment(k);
    }
    remove_dir(mine);
}

// A home another user may write keeps no secret: the guard is keyed as before rather than by a
// file another user could have put there.
TEST(SingleProc, NoSecretInADirectoryAnotherUserMayWrite) {
    using quil::single_proc;
    const std::string open_dir = private_dir(::geteuid());
    ASSERT_FALSE(open_dir.empty());
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    const int key = test_key(15);
    EXPECT_EQ(key_as(::geteuid(), open_dir, key, single_proc::scope::user, ""),
              single_proc::user_key(key, ::geteuid()));
    struct stat st{};
    EXPECT_NE(::stat((open_dir + "/.quil_guard_key").c_str(), &st), 0) << "no secret written there";
    remove_dir(open_dir);
}

// Keyed by an instance (a platform's run dir): a live owner of one instance does not hold another
// or the plain key, and holds its own with the busy status asked for.
TEST(SingleProc, InstancesAreOwnersApartAndBusyGivesItsStatus) {
    using quil::single_proc;
    const int key = test_key(13);
    const std::string a = "/tmp/quil-emu-a", b = "/tmp/quil-emu-b";
    EXPECT_EQ(single_proc::instance_key(key, ""), key);
    EXPECT_NE(single_proc::instance_key(key, a), single_proc::instance_key(key, b));
    EXPECT_NE(single_proc::instance_key(key, a), key);
    const int key_a = single_proc::instance_key(key, a);
    const int32_t live = static_cast<int32_t>(::getpid());
    make_segment(key_a, 0600, live, ::geteuid());
    for (const std::string& other : {b, std::string()}) {
        SCOPED_TRACE(other.empty() ? "no instance" : other);
        const outcome r = run_guard("quil_smi", key, single_proc::scope::machine, static_cast<uid_t>(-1), other, 1);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "claimed own 600\n") << r.err;
    }
    const outcome busy = run_guard("quil_smi", key, single_proc::scope::machine, static_cast<uid_t>(-1), a, 1);
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.out, "quil_smi is already running, please try later.\n");
    EXPECT_EQ(read_word(key_a), live);
    remove_segment(key_a);
}

}  // namespace
