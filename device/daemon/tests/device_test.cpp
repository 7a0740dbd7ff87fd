// The driver node listener and heartbeats against a node served by this test process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "device.hpp"
#include "fake_quil_device.hpp"
#include "logger.hpp"

namespace {

using namespace quil::daemon;
using quil::daemon::testing::command;
using quil::daemon::testing::fake_quil_device;

// Writes down what it is given and how many answers the driver had by then.
class recording_sink : public sinker {
public:
    // The node is borrowed and must outlive the sink. In the tests it belongs to the fixture,
    // while the sinks are locals of the test body.
    explicit recording_sink(const fake_quil_device* node) : m_node(node) {}
    // Called for destroys as well as allocates, despite the name. Once the device is started it
    // runs on the listen thread while the test polls calls(), hence the lock.
    void on_port_allocate(const device_info& info) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_seen.push_back({info, m_node->answers().size()});
    }
    struct seen {
        device_info info;
        size_t answers_before;
    };
    // Returns a copy, so the caller can go through it while further calls arrive.
    std::vector<seen> calls() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_seen;
    }

private:
    const fake_quil_device* m_node;
    std::mutex m_mtx;
    std::vector<seen> m_seen;
};

// The pid in the name keeps test processes running side by side out of each other's log.
std::string log_file() { return "/tmp/quil-daemon-device-test." + std::to_string(::getpid()) + ".log"; }

// The process logger writes to a file of this test process, removed at the end.
class log_environment : public ::testing::Environment {
public:
    // This call names the file; read_log() later fetches the same logger without a path.
    void SetUp() override { quil::logger::get_instance(log_file()); }
    void TearDown() override { std::filesystem::remove(log_file()); }
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest owns and deletes the object.
const auto* const g_log_env = ::testing::AddGlobalTestEnvironment(new log_environment);

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log once `last` has reached the file (the logger writes asynchronously).
std::string read_log(const std::string& last) {
    quil::logger::get_instance()->flush();
    std::string text;
    // Up to 3000 rounds of 20 ms, about a minute. On time-out the text read last is returned as it
    // is, and the caller's checks have to report the failure.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(log_file());
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        if (text.find(last) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name into this buffer, so it has to be a writable array. The
        // environment set below gives the same directory and card number as the fake node is
        // started with.
        char dir[] = "/tmp/quil-daemon-dev.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        ::setenv("QUIL_EMU_DIR", dir, 1);
        ::setenv("QUIL_EMU_CARD", "1", 1);
        m_node = fake_quil_device::start(m_dir, 1);
        ASSERT_TRUE(m_node);
    }
    void TearDown() override {
        // The node goes first, as it is served from the directory removed next.
        m_node.reset();
        std::filesystem::remove_all(m_dir);
        ::unsetenv("QUIL_EMU_DIR");
        ::unsetenv("QUIL_EMU_CARD");
    }

    std::string m_dir;
    std::unique_ptr<fake_quil_device> m_node;
};

TEST_F(DeviceTest, CommandsReachTheSinksOneAnswerPerAllocateBeforeTheSinks) {
    device dev(quil::comm::COMM_TYPE_PCIE);
    recording_sink sink(m_node.get());
    ASSERT_TRUE(dev.register_sink(&sink));
    ASSERT_TRUE(dev.open());
    ASSERT_TRUE(dev.start());

    m_node->push(command(QUIL_PORT_ALLOCATE, 100, {10, 11, 12, 13}));
    m_node->push(command(0, 101, {1, 2, 3, 4}));
    m_node->push(command(7, 102, {1, 2, 3, 4}));
    m_node->push(command(QUIL_PORT_DESTROY, 100, {10, 11, 12, 13}));
    m_node->push(command(QUIL_PORT_ALLOCATE, 103, {20, 21, 22, 23}, 4096, 3, 9));  // port_num above 4
    ASSERT_TRUE(m_node->wait_drained(10000));
    ASSERT_TRUE(m_node->wait_answers(2, 10000));
    // The answer precedes the sinks, so two answers do not yet mean that the third call was
    // recorded. This polls for up to 100 * 20 ms = 2 s, and the size check below reports a
    // shortfall.
    for (int i = 0; i < 100 && sink.calls().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dev.close();

    auto answers = m_node->answers();
    ASSERT_EQ(answers.size(), 2u) << "one answer per allocate, none for a destroy";
    for (const auto& a : answers) {
        // Starts as all zeros, so comparing the whole struct also catches a pid or port copied
        // from the command into the answer.
        device_info want{};
        want.cmd = QUIL_PORT_ACK;
        EXPECT_EQ(std::memcmp(&a, &want, sizeof(want)), 0) << "cmd 3, all else zero";
    }
    auto calls = sink.calls();
    ASSERT_EQ(calls.size(), 3u) << "cmd 0 and 7 reach no sink";
    EXPECT_EQ(calls[0].info.cmd, QUIL_PORT_ALLOCATE);
    EXPECT_EQ(calls[0].info.pid, 100u);
    EXPECT_EQ(calls[0].answers_before, 1u) << "the answer precedes the sinks";
    EXPECT_EQ(calls[1].info.cmd, QUIL_PORT_DESTROY);
    // Still 1: the destroy added no answer, and the allocate queued behind it had not been
    // answered when the destroy reached the sink.
    EXPECT_EQ(calls[1].answers_before, 1u);
    // The sink gets the 9 unchanged; only the port lines in the log are limited to four.
    EXPECT_EQ(calls[2].info.port_num, 9u);
    EXPECT_EQ(calls[2].info.dma_buf_size, 4096u);
    EXPECT_EQ(calls[2].info.log_level, 3u);

    // These values belong to the last command pushed, so the lines of the commands before it are
    // in the file as well.
    std::string log = read_log("dma buf size: 4096, log level: 3");
    EXPECT_EQ(count(log, "port[4]"), 0u) << "at most four port lines";
    EXPECT_EQ(count(log, "cmd(QUIL_PORT_DESTROY): host destroy"), 1u);
    // Command 7 is logged even though no sink hears of it.
    EXPECT_EQ(count(log, "device info: cmd: 7, device: 1, host pid: 102, ports num: 4"), 1u);
}

TEST_F(DeviceTest, AFailedAnswerDropsTheAllocate) {
    device dev(quil::comm::COMM_TYPE_PCIE);
    recording_sink sink(m_node.get());
    dev.register_sink(&sink);
    ASSERT_TRUE(dev.open());
    ASSERT_TRUE(dev.start());
    m_node->fail_answers(true);
    m_node->push(command(QUIL_PORT_ALLOCATE, 100, {10, 11, 12, 13}));
    // The refusal must have happened before answers are allowed again, or the first allocate could
    // still be answered and reach the sink.
    ASSERT_TRUE(m_node->wait_refused(1, 10000));
    m_node->fail_answers(false);
    // Same ports, different host pid: 100 or 200 in the recorded call tells which allocate got
    // through. Commands are handled in order, so once 200 is there, 100 would have been there too.
    m_node->push(command(QUIL_PORT_ALLOCATE, 200, {10, 11, 12, 13}));
    ASSERT_TRUE(m_node->wait_answers(1, 10000));
    for (int i = 0; i < 100 && sink.calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dev.close();
    auto calls = sink.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].info.pid, 200u) << "the allocate whose answer failed reached no sink";
}

TEST_F(DeviceTest, HeartbeatsCountOnThroughFailuresAndCloseEndsThemAtOnce) {
    device dev(quil::comm::COMM_TYPE_PCIE);
    ASSERT_TRUE(dev.open());
    // Set before start(), so that the very first heartbeat already fails.
    m_node->fail_beats(true);
    ASSERT_TRUE(dev.start());
    ASSERT_TRUE(m_node->wait_beats(2, 10000));
    m_node->fail_beats(false);
    ASSERT_TRUE(m_node->wait_beats(3, 10000));

    // No command is pending: close() must not wait for the node to become readable.
    auto closing = std::async(std::launch::async, [&] { dev.close(); });
    bool closed = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(closed) << "close() waited for a command";
    // The future from std::async waits in its destructor, so a stuck close() would hang the whole
    // test. Command 0 makes the node readable and reaches no sink.
    if (!closed) m_node->push(command(0, 0, {}));  // lets the listen thread end
    closing.wait();
    EXPECT_TRUE(m_node->wait_open_files(0, 5000)) << "the node is closed";

    auto beats = m_node->beats();
    ASSERT_GE(beats.size(), 3u);
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i].record.zero, 0u);
        EXPECT_EQ(beats[i].record.magic, 9000u);
        EXPECT_EQ(beats[i].record.sequence, i + 1) << "failed heartbeats still count";
    }
    EXPECT_TRUE(beats[0].failed && beats[1].failed);
    const size_t ended_with = beats.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_node->beats().size(), ended_with) << "no heartbeat after close()";

    // Open and start again: a new run of heartbeats from sequence 1.
    ASSERT_TRUE(dev.open());
    ASSERT_TRUE(dev.start());
    // Beats of both runs share one list. If the first run left 3, index 3 is the first beat of the
    // second run and must carry sequence 1.
    ASSERT_TRUE(m_node->wait_beats(ended_with + 1, 10000));
    dev.close();
    EXPECT_EQ(m_node->beats()[ended_with].record.sequence, 1u);
}

TEST_F(DeviceTest, SinkRegistrationAndOtherTransports) {
    device dev(quil::comm::COMM_TYPE_PCIE);
    recording_sink a(m_node.get()), b(m_node.get());
    EXPECT_TRUE(dev.register_sink(&a));
    EXPECT_TRUE(dev.register_sink(&a)) << "a second registration is kept once";
    EXPECT_FALSE(dev.unregister_sink(&b));
    // dispatch() is called directly on a device that was never opened, so the sink has run when it
    // returns. A destroy is used because an allocate needs an answer written to the node first.
    dev.dispatch(command(QUIL_PORT_DESTROY, 1, {1, 2, 3, 4}));
    EXPECT_EQ(a.calls().size(), 1u);
    EXPECT_TRUE(dev.unregister_sink(&a));
    dev.dispatch(command(QUIL_PORT_DESTROY, 1, {1, 2, 3, 4}));
    EXPECT_EQ(a.calls().size(), 1u);

    device sock(quil::comm::COMM_TYPE_SOCKET);
    EXPECT_FALSE(sock.open()) << "only the PCIe transport opens the node";
    EXPECT_FALSE(sock.start());
    std::string log = read_log("open /dev/quil_device fail, errno: 19");
    // The log is shared by the tests of this process, so these exact counts rely on no other test
    // here registering a sink twice or removing an unknown one.
    EXPECT_EQ(count(log, "is already registered"), 1u);
    EXPECT_EQ(count(log, "is not registed"), 1u);
}

}  // namespace
