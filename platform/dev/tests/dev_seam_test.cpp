#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "quil_dev.h"
#include "quil_dev_server.hpp"
#include "quil_emu/memory_file.hpp"

namespace {

using namespace quil::emu;
using namespace std::chrono_literals;

constexpr const char* node_path = "/dev/quil_seam_test";

// Waits until `srv` holds `n` open files of the test's node; false after `bound`.
bool wait_open_files(dev::server& srv, size_t n, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (srv.open_files(node_path) != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}
constexpr unsigned long SET_READY = _IOW('T', 1, int);
constexpr unsigned long WAIT_GATE = _IO('T', 2);
constexpr unsigned long OPEN_GATE = _IO('T', 3);
constexpr unsigned long MAP_INTO = _IOWR('T', 4, uint64_t);
constexpr unsigned long TRANSLATE = _IOWR('T', 5, uint64_t[2]);
constexpr unsigned long WAIT_GONE = _IO('T', 6);  // blocks until the caller hangs up
constexpr unsigned long WHO = _IOR('T', 7, int64_t);  // the caller's pid into the record
constexpr unsigned long TAKE = _IO('T', 8);  // blocks until a ticket is given, and takes it
constexpr unsigned long GIVE = _IO('T', 9);  // gives one ticket
constexpr unsigned long JOB_WAIT = _IOW('T', 10, uint32_t);  // served on the wait page; the driver answers ENOENT
// {u64 memory-file offset, u32 bytes}: answered in the caller when the range lies in what the
// file mapped there; the driver answers for the process that mapped it, EPERM for any other.
constexpr unsigned long CHECK = _IOW('T', 11, uint64_t[2]);

// A driver whose readiness, blocking and mapping the test controls.
struct test_driver {
    std::shared_ptr<memory_file> mem;
    dev::server* srv = nullptr;
    std::mutex mtx;  // guards ready and gate
    std::condition_variable cv;
    bool ready = false;
    bool gate = false;
    int waiting_gone = 0;  // WAIT_GONE calls under way
    int tickets = 0;
    int taking = 0;  // TAKE calls under way
    std::shared_ptr<dev::wait_page> waits = dev::wait_page::create();
    std::atomic<int> job_waits{0};  // JOB_WAIT calls that reached the driver
    std::shared_ptr<dev::shared_page> page = dev::shared_page::create();
    std::atomic<pid_t> mapper{0};           // the process that mapped the memory last
    std::atomic<pid_t> checked_by{0};       // the caller of the last CHECK that reached the driver
};

class test_file : public dev::file {
public:
    explicit test_file(test_driver& d) : m_d(d) {}
    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        switch (request) {
        case SET_READY: {
            int value = 0;
            if (who.read(arg, &value, sizeof(value)) < 0) return -EFAULT;
            {
                std::lock_guard<std::mutex> lock(m_d.mtx);
                m_d.ready = value != 0;
            }
            m_d.srv->wake_all(node_path);
            return 0;
        }
        case WAIT_GATE: {
            std::unique_lock<std::mutex> lock(m_d.mtx);
            return m_d.cv.wait_for(lock, 10s, [&] { return m_d.gate; }) ? 0 : -ETIMEDOUT;
        }
        case WAIT_GONE: {
            {
                std::lock_guard<std::mutex> lock(m_d.mtx);
                ++m_d.waiting_gone;
                m_d.cv.notify_all();
            }
            auto end = std::chrono::steady_clock::now() + 10s;
            while (!who.gone() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
            std::lock_guard<std::mutex> lock(m_d.mtx);
            --m_d.waiting_gone;
            return who.gone() ? -EINTR : -ETIMEDOUT;
        }
        case OPEN_GATE: {
            std::lock_guard<std::mutex> lock(m_d.mtx);
            m_d.gate = true;
            m_d.cv.notify_all();
            return 0;
        }
        case MAP_INTO: {
            uint64_t addr = 0;
            int rc = who.map(*m_d.mem, 0x3000, 0x2000, PROT_READ | PROT_WRITE, &addr);
            if (rc < 0) return rc;
            return who.write(arg, &addr, sizeof(addr));
        }
        case TAKE: {
            std::unique_lock<std::mutex> lock(m_d.mtx);
            ++m_d.taking;
            m_d.cv.notify_all();
            const bool given = m_d.cv.wait_for(lock, 10s, [&] { return m_d.tickets > 0; });
            --m_d.taking;
            if (!given) return -ETIMEDOUT;
            --m_d.tickets;
            return 0;
        }
        case GIVE: {
            std::lock_guard<std::mutex> lock(m_d.mtx);
            ++m_d.tickets;
            m_d.cv.notify_all();
            return 0;
        }
        case JOB_WAIT:
            ++m_d.job_waits;
            return -ENOENT;
        case CHECK:
            m_d.checked_by = who.pid();
            return who.pid() == m_d.mapper.load() ? 0 : -EPERM;
        case WHO: {
            const int64_t pid = who.pid();
            return who.write(arg, &pid, sizeof(pid));
        }
        case TRANSLATE: {
            uint64_t io[2];
            if (who.read(arg, io, sizeof(io)) < 0) return -EFAULT;
            uint64_t offset = 0;
            int rc = who.translate(*m_d.mem, io[0], io[1], &offset);
            if (rc < 0) return rc;
            return who.write(arg, &offset, sizeof(offset));
        }
        default:
            return -ENOTTY;
        }
    }
    uint32_t poll(dev::caller&) override {
        std::lock_guard<std::mutex> lock(m_d.mtx);
        return POLLOUT | (m_d.ready ? POLLIN : 0);
    }
    int mmap(dev::caller& who, const dev::mmap_request& req, dev::mmap_answer& ans) override {
        if (req.length > 0x4000) return -EINVAL;
        m_d.mapper = who.pid();
        // Two pages shown in reverse order: the caller sees one range.
        ans.mem = m_d.mem;
        ans.segments = {{0x9000, 0x1000}, {0x5000, 0x1000}, {0x7000, 0x2000}};
        return 0;
    }
    long read(dev::caller& who, uint64_t buf, uint64_t len, uint64_t& pos) override {
        static const char text[] = "seam test file\n";
        if (pos >= sizeof(text) - 1) return 0;
        uint64_t n = std::min<uint64_t>(len, sizeof(text) - 1 - pos);
        if (who.write(buf, text + pos, n) < 0) return -EFAULT;
        pos += n;
        return static_cast<long>(n);
    }

private:
    test_driver& m_d;
};

class SeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/quil-seam.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        ::setenv("QUIL_EMU_DIR", dir, 1);
        ::unsetenv("QUIL_EMU_CARD");
        m_driver.mem = memory_file::open(m_dir + "/mem", 0x100000, true);
        ASSERT_TRUE(m_driver.mem);
        m_srv = dev::server::create(m_dir, 0, getpid());
        ASSERT_TRUE(m_srv);
        m_driver.srv = m_srv.get();
        dev::node n;
        n.path = node_path;
        n.open = [this](dev::caller&, int, std::unique_ptr<dev::file>& out) {
            out = std::make_unique<test_file>(m_driver);
            return 0;
        };
        ASSERT_TRUE(m_driver.waits);
        n.waits = {{JOB_WAIT, 2, EPIPE}};
        n.waits_page = m_driver.waits;
        ASSERT_TRUE(m_driver.page);
        n.local = {{CHECK, 0, 8}};
        n.page = m_driver.page;
        ASSERT_EQ(m_srv->add(std::move(n)), 0);
        ASSERT_EQ(m_srv->start(), 0);
    }
    void TearDown() override {
        m_srv->stop();
        m_srv.reset();
        std::filesystem::remove_all(m_dir);
        ::unsetenv("QUIL_EMU_DIR");
    }
    bool wait_open_files(size_t n) { return ::wait_open_files(*m_srv, n, 5s); }

    std::string m_dir;
    test_driver m_driver;
    std::unique_ptr<dev::server> m_srv;
};

TEST_F(SeamTest, ReadinessIsLevelTriggeredAndWakesWaiters) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pollfd fds[2] = {{fd, POLLIN, 0}, {pipefd[0], POLLIN, 0}};
    EXPECT_EQ(quil_dev_poll(fds, 2, 50), 0);  // nothing ready: times out

    // A waiter blocked in poll wakes when the driver's state changes.
    auto waiter = std::async(std::launch::async, [&] {
        pollfd one = {fd, POLLIN, 0};
        int rc = quil_dev_poll(&one, 1, 10000);
        return rc == 1 && (one.revents & POLLIN);
    });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    int ready = 1;
    int other = quil_dev_open(node_path, O_RDWR);  // set from another file of the node
    ASSERT_GE(other, 0);
    ASSERT_EQ(quil_dev_ioctl(other, SET_READY, &ready), 0);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());

    // Level-triggered: it stays readable until the state changes; select sees the same.
    EXPECT_EQ(quil_dev_poll(fds, 2, 0), 1);
    EXPECT_EQ(fds[0].revents, POLLIN);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd, &rd);
    FD_SET(pipefd[0], &rd);
    timeval tv{0, 0};
    EXPECT_EQ(quil_dev_select(std::max(fd, pipefd[0]) + 1, &rd, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(FD_ISSET(fd, &rd));
    EXPECT_FALSE(FD_ISSET(pipefd[0], &rd));
    // Real descriptors in the same set still count.
    ASSERT_EQ(::write(pipefd[1], "x", 1), 1);
    EXPECT_EQ(quil_dev_poll(fds, 2, 0), 2);
    ready = 0;
    ASSERT_EQ(quil_dev_ioctl(fd, SET_READY, &ready), 0);
    EXPECT_EQ(quil_dev_poll(fds, 1, 0), 0);

    EXPECT_EQ(quil_dev_ioctl(fd, 0x1234, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(quil_dev_close(other), 0);
    EXPECT_EQ(quil_dev_close(fd), 0);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST_F(SeamTest, CallsOnOneFileRunConcurrently) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    auto blocked = std::async(std::launch::async, [&] { return quil_dev_ioctl(fd, WAIT_GATE, nullptr); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(quil_dev_ioctl(fd, OPEN_GATE, nullptr), 0);  // not held up by the blocked call
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 0);
    EXPECT_EQ(quil_dev_close(fd), 0);
}

// A thread whose calls wait in the driver (as a completion thread's do) beside a thread whose
// calls are answered at once, on one file: every call of both is answered, whether the seam spun
// for the answer or the next call, or slept; then quick calls after the long ones.
TEST_F(SeamTest, CallsThatWaitInTheDriverAndQuickCallsAreAllAnswered) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    constexpr int rounds = 200;  // far more than the waits after which a spin is left out
    std::atomic<int> taken{0};
    std::thread taker([&] {
        for (int i = 0; i < rounds; ++i) {
            if (quil_dev_ioctl(fd, TAKE, nullptr) != 0) return;
            ++taken;
        }
    });
    int round = 0;
    for (; round < rounds; ++round) {
        {
            // the taker waits in the driver before its ticket comes
            std::unique_lock<std::mutex> lock(m_driver.mtx);
            if (!m_driver.cv.wait_for(lock, 20s, [&] { return m_driver.taking == 1; })) break;
        }
        int64_t pid = 0;
        if (quil_dev_ioctl(fd, GIVE, nullptr) != 0 || quil_dev_ioctl(fd, WHO, &pid) != 0 || pid != getpid()) break;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (taken.load() != round + 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (taken.load() != round + 1) break;
    }
    EXPECT_EQ(round, rounds) << "a call got no answer or a wrong one";
    if (round < rounds) {
        std::lock_guard<std::mutex> lock(m_driver.mtx);
        m_driver.tickets += rounds;  // lets the taker end
        m_driver.cv.notify_all();
    }
    taker.join();
    ASSERT_EQ(round, rounds);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(quil_dev_ioctl(fd, GIVE, nullptr), 0);
        ASSERT_EQ(quil_dev_ioctl(fd, TAKE, nullptr), 0);
    }
    EXPECT_EQ(quil_dev_close(fd), 0);
}

// A file closed while another thread polls it: the poll ends, and the closed file's descriptor
// number, taken again by the next connection of another file, loses none of that file's replies.
TEST_F(SeamTest, AFileClosedDuringAPollLosesNoOtherFilesReply) {
    int keep = quil_dev_open(node_path, O_RDWR);  // the other file: each round's calls use it
    ASSERT_GE(keep, 0);
    for (int round = 0; round < 300; ++round) {
        int fd = quil_dev_open(node_path, O_RDWR);
        ASSERT_GE(fd, 0);
        std::atomic<bool> stop{false};
        std::atomic<int> polls{0};
        std::thread poller([&] {
            while (!stop) {
                pollfd one = {fd, POLLIN, 0};
                quil_dev_poll(&one, 1, 5);
                ++polls;
            }
        });
        while (polls.load() == 0) std::this_thread::yield();
        ASSERT_EQ(quil_dev_close(fd), 0);
        // Calls on the other file from fresh connections, which take the freed numbers.
        std::promise<bool> done;
        auto answered = done.get_future();
        std::thread caller([&] {
            bool ok = true;
            for (int i = 0; i < 4 && ok; ++i) {
                int extra = quil_dev_open(node_path, O_RDWR);
                ok = extra >= 0 && quil_dev_ioctl(keep, OPEN_GATE, nullptr) == 0 && quil_dev_close(extra) == 0;
            }
            done.set_value(ok);
        });
        const bool in_time = answered.wait_for(20s) == std::future_status::ready;
        stop = true;
        poller.join();
        if (!in_time) {
            m_srv->stop();  // ends the lost call so the test can report
            caller.join();
            FAIL() << "round " << round << ": a call on another file got no answer";
        }
        caller.join();
        ASSERT_TRUE(answered.get()) << "round " << round;
    }
    EXPECT_EQ(quil_dev_close(keep), 0);
}

TEST_F(SeamTest, MappingsFollowTheDriversRanges) {
    uint8_t* base = m_driver.mem->base();
    ASSERT_NE(base, nullptr);
    for (int page = 0; page < 16; ++page) std::memset(base + page * 0x1000, page, 0x1000);
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    auto* p = static_cast<uint8_t*>(quil_dev_mmap(nullptr, 0x4000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[0x1000], 5);
    EXPECT_EQ(p[0x2000], 7);
    EXPECT_EQ(p[0x3fff], 8);
    p[0x1000] = 0xAB;  // lands in the memory file
    EXPECT_EQ(base[0x5000], 0xAB);
    EXPECT_EQ(quil_dev_mmap(nullptr, 0x5000, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);

    // The driver translates addresses of the caller's mappings and maps memory into it.
    uint64_t io[2] = {reinterpret_cast<uintptr_t>(p + 0x2010), 16};
    ASSERT_EQ(quil_dev_ioctl(fd, TRANSLATE, io), 0);
    EXPECT_EQ(io[0], 0x7010u);
    uint64_t across[2] = {reinterpret_cast<uintptr_t>(p + 0xff0), 32};  // spans two ranges
    EXPECT_EQ(quil_dev_ioctl(fd, TRANSLATE, across), -1);
    EXPECT_EQ(errno, EFAULT);
    uint64_t mapped = 0;
    ASSERT_EQ(quil_dev_ioctl(fd, MAP_INTO, &mapped), 0);
    auto* q = reinterpret_cast<uint8_t*>(mapped);
    EXPECT_EQ(q[0], 3);
    EXPECT_EQ(q[0x1000], 4);
    EXPECT_EQ(quil_dev_munmap(q, 0x2000), 0);
    EXPECT_EQ(quil_dev_munmap(p, 0x4000), 0);
    uint64_t gone[2] = {reinterpret_cast<uintptr_t>(p + 0x2010), 16};
    EXPECT_EQ(quil_dev_ioctl(fd, TRANSLATE, gone), -1);

    char text[64] = {};
    EXPECT_EQ(quil_dev_read(fd, text, 5), 5);
    EXPECT_EQ(quil_dev_read(fd, text + 5, sizeof(text) - 6), 10);
    EXPECT_STREQ(text, "seam test file\n");
    EXPECT_EQ(quil_dev_read(fd, text, sizeof(text)), 0);
    EXPECT_EQ(quil_dev_write(fd, text, 1), -1);
    EXPECT_EQ(quil_dev_close(fd), 0);
}

// The seam counts each answer of a driver and each driver callback it served, nothing else.
TEST_F(SeamTest, RoundTripsCountTheDriversAnswersAndCallbacks) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    const unsigned long long before = quil_dev_round_trips();
    ASSERT_EQ(quil_dev_ioctl(fd, OPEN_GATE, nullptr), 0);
    EXPECT_EQ(quil_dev_round_trips() - before, 1u);
    uint64_t mapped = 0;
    ASSERT_EQ(quil_dev_ioctl(fd, MAP_INTO, &mapped), 0);  // the driver maps into the caller first
    EXPECT_EQ(quil_dev_round_trips() - before, 3u);
    EXPECT_EQ(quil_dev_munmap(reinterpret_cast<void*>(mapped), 0x2000), 0);
    EXPECT_EQ(quil_dev_round_trips() - before, 3u);  // the seam's own mapping
    EXPECT_EQ(quil_dev_close(fd), 0);
}

// True once thread `tid` of this process sleeps in the futex call (a wait served on the page).
bool in_futex_wait(pid_t tid) {
    for (int i = 0; i < 20000; ++i) {  // bounds a hung test only
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        std::string nr;
        in >> nr;
        if (nr == std::to_string(SYS_futex)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST_F(SeamTest, AWaitOnTheWaitPageIsServedInTheCallerWhileItsWordNamesIt) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    const pid_t self = getpid();
    auto wait_key = [fd](uint16_t key) {
        uint16_t rec[2] = {0xAB, key};  // the key at byte 2
        return quil_dev_ioctl(fd, JOB_WAIT, rec) == 0 ? 0 : errno;
    };
    dev::wait_page& page = *m_driver.waits;
    // No word, another process's word, the fault bit: the driver answers.
    EXPECT_EQ(wait_key(5), ENOENT);
    page.set(5, self + 1, 1, dev::wait_page::done);
    EXPECT_EQ(wait_key(5), ENOENT);
    page.set(5, self, 1, dev::wait_page::done);
    page.set_remote(0, true);
    EXPECT_EQ(wait_key(5), ENOENT);
    page.set_remote(0, false);
    EXPECT_EQ(m_driver.job_waits.load(), 3);
    // Done: answered here, no round trip.
    const unsigned long long trips = quil_dev_round_trips();
    EXPECT_EQ(wait_key(5), 0);
    EXPECT_EQ(wait_key(6), ENOENT);  // other keys are the driver's
    EXPECT_EQ(quil_dev_round_trips() - trips, 1u);
    // Running: the wait ends when the word changes: done, withdrawn (its own code), or a word the
    // driver must answer.
    const struct {
        dev::wait_page::state then;
        uint32_t gen;
        int want;
    } cases[] = {{dev::wait_page::done, 2, 0},
                 {dev::wait_page::withdrawn, 2, EPIPE},
                 {dev::wait_page::none, 2, ENOENT},
                 {dev::wait_page::done, 3, ENOENT}};  // a later job of the key
    for (const auto& c : cases) {
        page.set(7, self, 2, dev::wait_page::running);
        std::atomic<pid_t> tid{0};
        auto got = std::async(std::launch::async, [&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            return wait_key(7);
        });
        while (tid.load() == 0) std::this_thread::yield();
        ASSERT_TRUE(in_futex_wait(tid.load()));
        page.set(7, self, c.gen, c.then);
        EXPECT_EQ(got.get(), c.want) << "state " << c.then << " generation " << c.gen;
    }
    EXPECT_EQ(m_driver.job_waits.load(), 6);
    page.clear();
    EXPECT_EQ(quil_dev_close(fd), 0);
}

// The wait page's memory file is reachable by every card process (through /proc/PID/map_files of
// a caller, or the descriptor it was handed): reopened read-write, it can be neither mapped
// writable, written nor resized, and the caller's wait is served by the driver's words alone.
TEST_F(SeamTest, TheWaitPageCannotBeWrittenThroughAReopenedDescriptor) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string path = "/proc/self/fd/" + std::to_string(m_driver.waits->fd());
    const int rw = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(rw, 0) << "the page's memory file reopens read-write for a process of its user";
    void* writable = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, rw, 0);
    EXPECT_EQ(writable, MAP_FAILED);
    if (writable != MAP_FAILED) ::munmap(writable, 4096);
    const pid_t self = getpid();
    const uint64_t forged = (uint64_t{2u << 30 | 1u} << 32) | static_cast<uint32_t>(self);  // done, generation 1
    EXPECT_EQ(::pwrite(rw, &forged, sizeof forged, 8 * 4), -1);
    EXPECT_EQ(::ftruncate(rw, 0), -1);
    void* readable = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, rw, 0);
    ASSERT_NE(readable, MAP_FAILED);
    EXPECT_NE(::mprotect(readable, 4096, PROT_READ | PROT_WRITE), 0);
    ::munmap(readable, 4096);
    ::close(rw);
    // The victim's wait of key 4: the driver's running word holds it, the driver's done ends it.
    m_driver.waits->set(4, self, 1, dev::wait_page::running);
    std::atomic<pid_t> tid{0};
    auto got = std::async(std::launch::async, [&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        uint16_t rec[2] = {0, 4};
        return quil_dev_ioctl(fd, JOB_WAIT, rec) == 0 ? 0 : errno;
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(in_futex_wait(tid.load()));
    m_driver.waits->set(4, self, 1, dev::wait_page::done);
    EXPECT_EQ(got.get(), 0);
    EXPECT_EQ(m_driver.job_waits.load(), 0);
    m_driver.waits->clear();
    EXPECT_EQ(quil_dev_close(fd), 0);
}

// A word that stays running (a job that runs long, a word held back) hands the wait to the
// driver after a bound: the driver's answer ends it.
TEST_F(SeamTest, AWaitWhoseWordNeverChangesGoesToTheDriver) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    m_driver.waits->set(3, getpid(), 1, dev::wait_page::running);
    uint16_t rec[2] = {0, 3};
    EXPECT_EQ(quil_dev_ioctl(fd, JOB_WAIT, rec), -1);
    EXPECT_EQ(errno, ENOENT);  // the driver's answer
    EXPECT_EQ(m_driver.job_waits.load(), 1);
    m_driver.waits->clear();
    EXPECT_EQ(quil_dev_close(fd), 0);
}

// A check-only request is answered in the process that mapped the memory; a forked child, which
// inherits the mapping but holds none of its own, is answered by the driver as itself.
TEST_F(SeamTest, AForkedChildsCheckOnlyRequestsAreAnsweredByTheDriver) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    void* p = quil_dev_mmap(nullptr, 0x4000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    uint64_t rec[2] = {0x5000, 0x100};  // inside the second segment
    const unsigned long long trips = quil_dev_round_trips();
    EXPECT_EQ(quil_dev_ioctl(fd, CHECK, rec), 0);
    EXPECT_EQ(quil_dev_round_trips(), trips) << "answered in the parent";
    EXPECT_EQ(m_driver.checked_by.load(), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        const unsigned long long before = quil_dev_round_trips();
        if (quil_dev_ioctl(fd, CHECK, rec) != -1 || errno != EPERM) code |= 1;
        if (quil_dev_round_trips() == before) code |= 2;  // answered from the parent's mapping
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child result " << WEXITSTATUS(status);
    EXPECT_EQ(m_driver.checked_by.load(), child);
    EXPECT_EQ(quil_dev_ioctl(fd, CHECK, rec), 0);  // the parent is answered as before
    quil_dev_munmap(p, 0x4000);
    EXPECT_EQ(quil_dev_close(fd), 0);
}

TEST_F(SeamTest, AWaitOnTheWaitPageEndsWhenTheDriverGoes) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    m_driver.waits->set(9, getpid(), 1, dev::wait_page::running);
    std::atomic<pid_t> tid{0};
    auto got = std::async(std::launch::async, [&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        uint16_t rec[2] = {0, 9};
        return quil_dev_ioctl(fd, JOB_WAIT, rec) == 0 ? 0 : errno;
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(in_futex_wait(tid.load()));
    m_srv->stop();  // the word never changes: the seam sees the driver's end
    EXPECT_EQ(got.get(), EIO);
    quil_dev_close(fd);
}

TEST_F(SeamTest, FilesAreReleasedOnCloseAndOnTheCallersDeath) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(m_srv->open_files(node_path), 1u);
    EXPECT_EQ(quil_dev_close(fd), 0);
    EXPECT_EQ(m_srv->open_files(node_path), 0u);  // release has happened when close returns
    EXPECT_EQ(quil_dev_ioctl(fd, OPEN_GATE, nullptr), -1);  // a plain descriptor now: not open
    // also when calls were made: the end of a call connection must not hold the file past close
    for (int round = 0; round < 200; ++round) {
        int used = quil_dev_open(node_path, O_RDWR);
        ASSERT_GE(used, 0);
        char c = 0;
        EXPECT_EQ(quil_dev_read(used, &c, 1), 1);
        EXPECT_EQ(quil_dev_close(used), 0);
        ASSERT_EQ(m_srv->open_files(node_path), 0u) << "round " << round;
    }

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int own = quil_dev_open(node_path, O_RDWR);
        _exit(own >= 0 && quil_dev_ioctl(own, OPEN_GATE, nullptr) == 0 ? 0 : 1);  // exits without closing
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_open_files(0));

    // Paths the platform does not serve go to the system.
    EXPECT_EQ(quil_dev_open("/dev/quil_no_such_node", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    int real = quil_dev_open("/dev/null", O_RDWR);
    ASSERT_GE(real, 0);
    EXPECT_EQ(quil_dev_write(real, "x", 1), 1);
    EXPECT_EQ(quil_dev_close(real), 0);
}

// A call under way sees its caller gone when the file is closed from another thread, on the
// channel the open gave and on one attached later; close returns once the file is released.
TEST_F(SeamTest, ClosingAFileEndsItsCallsUnderWayAndReleasesIt) {
    for (int calls : {1, 2}) {
        int fd = quil_dev_open(node_path, O_RDWR);
        ASSERT_GE(fd, 0);
        std::vector<std::future<int>> waits;
        for (int i = 0; i < calls; ++i)
            waits.push_back(std::async(std::launch::async, [&] {
                int rc = quil_dev_ioctl(fd, WAIT_GONE, nullptr);
                return rc < 0 ? errno : 0;
            }));
        {
            std::unique_lock<std::mutex> lock(m_driver.mtx);
            ASSERT_TRUE(m_driver.cv.wait_for(lock, 20s, [&] { return m_driver.waiting_gone == calls; }));
        }
        EXPECT_EQ(quil_dev_close(fd), 0);
        for (auto& w : waits) {
            int err = w.get();
            EXPECT_TRUE(err == EINTR || err == EIO || err == EBADF) << "calls " << calls << ": " << strerror(err);
        }
        EXPECT_TRUE(wait_open_files(0)) << "calls " << calls;
    }
    // A file whose calls ended keeps serving the next ones on the same channel.
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(quil_dev_ioctl(fd, OPEN_GATE, nullptr), 0);
    EXPECT_EQ(quil_dev_close(fd), 0);
    EXPECT_EQ(m_srv->open_files(node_path), 0u);
}


// A closed file's connection serves the next open of the same process: each file is still
// released when close returns, a child after fork is served as itself, and a driver that
// restarted is reached anew.
TEST_F(SeamTest, AClosedFilesConnectionServesTheNextOpenOfItsProcessOnly) {
    for (int round = 0; round < 3; ++round) {
        int fd = quil_dev_open(node_path, O_RDWR);
        ASSERT_GE(fd, 0);
        int ready = 1;
        ASSERT_EQ(quil_dev_ioctl(fd, SET_READY, &ready), 0);  // wake-ups queued before the release
        ready = 0;
        ASSERT_EQ(quil_dev_ioctl(fd, SET_READY, &ready), 0);
        EXPECT_EQ(quil_dev_close(fd), 0);
        EXPECT_EQ(m_srv->open_files(node_path), 0u);
    }
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(quil_dev_poll(&p, 1, 0), 0);  // the earlier file's wake-ups are not this one's state
    EXPECT_EQ(quil_dev_close(fd), 0);

    // The child reads into its own memory: the driver must know it as the caller, not the parent.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int own = quil_dev_open(node_path, O_RDONLY);
        char text[32] = {};
        bool ok = own >= 0 && quil_dev_read(own, text, 14) == 14 && std::strncmp(text, "seam test file", 14) == 0;
        ok = ok && quil_dev_close(own) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_open_files(0));

    // A process that dies is seen dead while a child it forked lives on: the child does not hold
    // the connection the parent's next file is opened on.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(gate[1]);
        int first = quil_dev_open(node_path, O_RDWR);
        if (first < 0 || quil_dev_close(first) != 0) _exit(1);
        pid_t kid = ::fork();
        if (kid == 0) {
            char c;
            ssize_t ignored = ::read(gate[0], &c, 1);  // lives until the test lets it go
            (void)ignored;
            _exit(0);
        }
        int second = quil_dev_open(node_path, O_RDWR);
        _exit(second >= 0 && quil_dev_ioctl(second, OPEN_GATE, nullptr) == 0 ? 0 : 1);  // dies holding it
    }
    ::close(gate[0]);
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_open_files(0));
    ::close(gate[1]);  // the grandchild ends

    // The driver process restarts: the kept connection is dead, the next open connects anew.
    m_srv->stop();
    m_srv = dev::server::create(m_dir, 0, getpid());
    ASSERT_TRUE(m_srv);
    m_driver.srv = m_srv.get();
    dev::node n;
    n.path = node_path;
    n.open = [this](dev::caller&, int, std::unique_ptr<dev::file>& out) {
        out = std::make_unique<test_file>(m_driver);
        return 0;
    };
    ASSERT_EQ(m_srv->add(std::move(n)), 0);
    ASSERT_EQ(m_srv->start(), 0);
    fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(quil_dev_ioctl(fd, OPEN_GATE, nullptr), 0);
    EXPECT_EQ(m_srv->open_files(node_path), 1u);
    EXPECT_EQ(quil_dev_close(fd), 0);
    EXPECT_EQ(m_srv->open_files(node_path), 0u);
}

// A file a child inherits stays one file, held by both: each call is served as the process that
// makes it (its pid, its memory; mappings the seam made for the parent do not translate the
// child's addresses), a close ends only the closer's hold, and the last holder's end releases it.
TEST_F(SeamTest, AnInheritedFileServesEachProcessAsItself) {
    int fd = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(fd, 0);
    int64_t rec = -1;
    ASSERT_EQ(quil_dev_ioctl(fd, WHO, &rec), 0);
    EXPECT_EQ(rec, getpid());
    uint64_t mapped = 0;
    ASSERT_EQ(quil_dev_ioctl(fd, MAP_INTO, &mapped), 0);
    uint64_t where[2] = {mapped + 0x10, 16};
    ASSERT_EQ(quil_dev_ioctl(fd, TRANSLATE, where), 0);
    EXPECT_EQ(where[0], 0x3010u);

    // Child 1 calls, then closes its copy: the parent's file stays open.
    rec = -1;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (quil_dev_ioctl(fd, WHO, &rec) != 0 || rec != getpid()) code |= 1;  // into the child's copy
        uint64_t io[2] = {mapped + 0x10, 16};
        if (quil_dev_ioctl(fd, TRANSLATE, io) != -1 || errno != EFAULT) code |= 2;
        if (quil_dev_close(fd) != 0) code |= 4;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child result " << WEXITSTATUS(status);
    EXPECT_EQ(rec, -1) << "the child's answer landed in the parent's record";
    EXPECT_EQ(m_srv->open_files(node_path), 1u);
    ASSERT_EQ(quil_dev_ioctl(fd, WHO, &rec), 0);
    EXPECT_EQ(rec, getpid());

    // Child 2 holds on after the parent's close, and its end releases the file.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char c;
        if (::read(go[0], &c, 1) != 1) _exit(1);
        int64_t mine = -1;
        _exit(quil_dev_ioctl(fd, WHO, &mine) == 0 && mine == getpid() ? 0 : 2);  // ends holding it
    }
    ::close(go[0]);
    EXPECT_EQ(quil_dev_close(fd), 0);
    EXPECT_EQ(m_srv->open_files(node_path), 1u) << "released while the child holds it";
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child result " << WEXITSTATUS(status);
    EXPECT_TRUE(wait_open_files(0));
}

// A child that ended holding an inherited file holds it no more: the parent's close after the
// child's end releases the file before it returns, as a kernel has released an ended process's
// files before its parent can wait for it.
TEST_F(SeamTest, AnEndedChildsHoldEndsWithIt) {
    for (int round = 0; round < 20; ++round) {
        int fd = quil_dev_open(node_path, O_RDWR);
        ASSERT_GE(fd, 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int64_t mine = -1;
            _exit(quil_dev_ioctl(fd, WHO, &mine) == 0 && mine == getpid() ? 0 : 2);  // ends holding it
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child result " << WEXITSTATUS(status);
        EXPECT_EQ(quil_dev_close(fd), 0);
        ASSERT_EQ(m_srv->open_files(node_path), 0u) << "round " << round << ": released after the close returned";
    }
}

// Serving threads outlive their connections for later ones, but no more than a few stay: a burst
// of files leaves the driver process with about as many threads as before it.
TEST_F(SeamTest, SpareServingThreadsEndAfterABurstOfFiles) {
    auto threads = [] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
        return n;
    };
    int warm = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(warm, 0);
    ASSERT_EQ(quil_dev_close(warm), 0);
    const size_t before = threads();
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        fds.push_back(quil_dev_open(node_path, O_RDWR));
        ASSERT_GE(fds.back(), 0);
        ASSERT_EQ(quil_dev_ioctl(fds.back(), OPEN_GATE, nullptr), 0);
    }
    EXPECT_GE(threads(), before + 30);
    for (int fd : fds) EXPECT_EQ(quil_dev_close(fd), 0);
    EXPECT_EQ(m_srv->open_files(node_path), 0u);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (threads() > before + 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_LE(threads(), before + 10);  // eight spare threads and the kept connections' ones
    int again = quil_dev_open(node_path, O_RDWR);
    ASSERT_GE(again, 0);
    EXPECT_EQ(quil_dev_ioctl(again, OPEN_GATE, nullptr), 0);
    EXPECT_EQ(quil_dev_close(again), 0);
}

}  // namespace

// A driver of the test's node for card 1's processes; with `unawaited`, their closes do not wait
// for the release.
std::unique_ptr<dev::server> card_server(const std::string& dir, test_driver& d, bool unawaited) {
    auto card = dev::server::create(dir, 1, getpid());
    if (!card) return nullptr;
    dev::node n;
    n.path = node_path;
    n.open = [&d](dev::caller&, int, std::unique_ptr<dev::file>& out) {
        out = std::make_unique<test_file>(d);
        return 0;
    };
    n.release_unawaited = unawaited;
    if (card->add(std::move(n)) != 0 || card->start() != 0) return nullptr;
    return card;
}

bool wait_released(dev::server& srv) { return wait_open_files(srv, 0, 20s); }

// A card process's files of one node, opened and closed in turn on its kept connection, with
// each spin setting of its waits for answers, its closes waiting for the release or not: every
// file works and is released, a value that is no number of microseconds is refused with a line
// naming it, and a child is served as itself.
TEST_F(SeamTest, ACardProcessOpensAndClosesFilesWithEachSpinSetting) {
    struct setting {
        const char* value;
        bool refused;
    };
    for (bool unawaited : {false, true}) {
        auto card = card_server(m_dir, m_driver, unawaited);
        ASSERT_TRUE(card);
        for (const setting& s : {setting{"0", false}, setting{"", false}, setting{"10000", false}, setting{"abc", true},
                                 setting{"-5", true}, setting{"99999", true}}) {
            const std::string log = m_dir + "/spin.log";
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) _exit(2);
                ::setenv("QUIL_EMU_CARD", "1", 1);
                ::setenv("QUIL_DEV_SPIN_US", s.value, 1);
                bool ok = true;
                for (int round = 0; ok && round < 50; ++round) {
                    int fd = quil_dev_open(node_path, O_RDONLY);
                    char text[16] = {};
                    ok = fd >= 0 && quil_dev_read(fd, text, 14) == 14 && std::strncmp(text, "seam test file", 14) == 0;
                    int64_t who = 0;
                    ok = ok && quil_dev_ioctl(fd, WHO, &who) == 0 && who == ::getpid();
                    ok = quil_dev_close(fd) == 0 && ok;
                }
                pid_t kid = ok ? ::fork() : -1;
                if (kid == 0) {
                    int fd = quil_dev_open(node_path, O_RDONLY);
                    int64_t who = 0;
                    const bool mine = fd >= 0 && quil_dev_ioctl(fd, WHO, &who) == 0 && who == ::getpid();
                    _exit(mine && quil_dev_close(fd) == 0 ? 0 : 1);
                }
                int status = 0;
                ok = ok && ::waitpid(kid, &status, 0) == kid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
                _exit(ok ? 0 : 1);
            }
            const std::string what = std::string("QUIL_DEV_SPIN_US=") + s.value + (unawaited ? ", unawaited" : "");
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
            EXPECT_TRUE(wait_released(*card)) << what;
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find("QUIL_DEV_SPIN_US=" + std::string(s.value) + " is not") != std::string::npos, s.refused)
                << what << ": " << text;
        }
        card->stop();
    }
}

// A close that does not wait for the release: the driver still releases the file, and when the
// driver goes before the next open, that open reaches its successor on a connection of its own.
TEST_F(SeamTest, AReleaseNobodyWaitsForStillHappensAndADeadDriverIsSeenAtTheNextOpen) {
    auto card = card_server(m_dir, m_driver, true);
    ASSERT_TRUE(card);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("QUIL_EMU_CARD", "1", 1);
        bool ok = true;
        for (int round = 0; ok && round < 20; ++round) {
            int fd = quil_dev_open(node_path, O_RDWR);
            ok = fd >= 0 && quil_dev_ioctl(fd, OPEN_GATE, nullptr) == 0;
            ok = quil_dev_close(fd) == 0 && ok;
        }
        char c = ok ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(2);
        int fd = quil_dev_open(node_path, O_RDWR);
        int64_t who = 0;
        ok = ok && fd >= 0 && quil_dev_ioctl(fd, WHO, &who) == 0 && who == ::getpid();
        ok = ok && quil_dev_close(fd) == 0;
        _exit(ok ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_TRUE(wait_released(*card));  // the last release too, with its answer unread
    card->stop();
    card = card_server(m_dir, m_driver, true);
    ASSERT_TRUE(card);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(wait_released(*card));
    card->stop();
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}
