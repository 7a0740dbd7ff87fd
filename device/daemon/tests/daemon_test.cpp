// quil_daemon as a program on cards whose driver node this test process serves: the worker
// table through the fake worker, the guard, the signals and the heartbeats.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon_fixture.hpp"

namespace {

using namespace quil::daemon;
using namespace quil::daemon::testing;

// Each test starts the daemon program on an emulated card, pushes driver commands into that card's
// fake node and judges the result from outside: by the records the fake workers leave, by process
// state, by the node's answers and heartbeats, and by the daemon's log. The fixture builds new
// cards for each test, and up() waits for a fresh heartbeat, so commands pushed after it meet a
// daemon that has opened its node. The daemon acts asynchronously, so where a test checks that
// something did not happen, it first waits for a sign that the daemon has got past that point.
constexpr int up_ms = 15000;     // a daemon's first heartbeat, a worker's start
constexpr int stop_ms = 15000;   // a worker's end, a daemon's end
// Two scans of the worker table and a margin: an ended worker has been forgotten by then.
constexpr int forget_ms = 2 * 3000 + 1000;

std::string first_line(const std::string& rec) { return rec.substr(0, rec.find('\n')); }

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override { start_cards(1); }
    // GTEST_SKIP returns from this helper only, so a SetUp() that calls it must do nothing with
    // m_cards afterwards. A skip raised during SetUp() keeps the test body from running, which is
    // why the bodies use m_cards without a null check.
    void start_cards(int n, bool serve = true) {
        std::string why;
        m_cards = daemon_cards::create(n, serve, &why);
        if (!m_cards) GTEST_SKIP() << why;
    }
    // A daemon on `card` that is running: its first heartbeat has arrived.
    pid_t up(int card = 1, daemon_cards::start_options opts = {}) {
        // Beats of an earlier daemon on this card stay in the list. With 3 already there the wait
        // below asks for a 4th, which has to come from the new daemon once the old one has ended.
        const size_t before = m_cards->node(card).beats().size();
        pid_t pid = m_cards->start_daemon(card, opts);
        // The ASSERT macros need a function returning void, so a failed start is recorded here and
        // the caller still gets the pid.
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(m_cards->node(card).wait_beats(before + 1, up_ms)) << m_cards->daemon_output(card, 0);
        return pid;
    }
    std::unique_ptr<daemon_cards> m_cards;
};

TEST_F(DaemonTest, AllocateStartsAWorkerWithItsSixArgumentsAndDestroyStopsIt) {
    pid_t daemon = up();
    fake_quil_device& node = m_cards->node(1);
    // After the ports come the DMA buffer size and the log level, which end up as the worker's
    // last two arguments. The host pid 4242 is not passed on to the worker.
    node.push(command(QUIL_PORT_ALLOCATE, 4242, {10, 11, 12, 13}, 1048576, 2));
    auto started = m_cards->wait_workers(1, 1, up_ms);
    ASSERT_EQ(started.size(), 1u);
    const pid_t worker = started[0];
    const std::string rec = m_cards->workers(1).at(worker);
    EXPECT_EQ(first_line(rec), "quil_worker 10 11 12 13 1048576 2");
    EXPECT_NE(rec.find("\ncard=1\n"), std::string::npos) << "the worker inherits the card identity: " << rec;
    EXPECT_NE(rec.find("\ncwd=/opt/bin/quilSlave\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("\nfds=none\n"), std::string::npos) << "no descriptor of the daemon leaks: " << rec;
    EXPECT_NE(rec.find("\nblocked=0000000000000000\n"), std::string::npos) << rec;
    EXPECT_TRUE(card_running(m_cards->dir(), 1, worker));
    // No wait is needed: the answer is sent before the allocate is acted on, so it is already
    // there once the worker has started.
    ASSERT_EQ(node.answers().size(), 1u);
    EXPECT_EQ(node.answers()[0].cmd, QUIL_PORT_ACK);
    EXPECT_TRUE(m_cards->wait_log(1, "launching cmd: /opt/bin/quilSlave/quil_worker 10 11 12 13 1048576 2", stop_ms));

    node.push(command(QUIL_PORT_DESTROY, 4242, {10, 11, 12, 13}));
    EXPECT_TRUE(wait_card_gone(m_cards->dir(), 1, worker, stop_ms)) << "destroy stops the worker and collects it";
    EXPECT_TRUE(m_cards->wait_log(1, "kill process cmd: kill -15 " + std::to_string(worker) + ", port 10 11 12 13", stop_ms));
    // The same destroy again: the first one removed the entry, so this one must find nothing to
    // stop.
    node.push(command(QUIL_PORT_DESTROY, 4242, {10, 11, 12, 13}));
    EXPECT_TRUE(m_cards->wait_log(1, "port 10 11 12 13 not launched", stop_ms));
    // The "not launched" line shows that both destroys have been handled, so the one answer
    // counted here is the allocate's.
    EXPECT_EQ(node.answers().size(), 1u) << "a destroy gets no answer";
    EXPECT_TRUE(running(daemon));
}

TEST_F(DaemonTest, InvalidPortNumChangesNothing) {
    up();
    fake_quil_device& node = m_cards->node(1);
    // The last argument is port_num, 3 here, although four ports are given.
    node.push(command(QUIL_PORT_ALLOCATE, 7, {10, 11, 12, 13}, 1048576, 2, 3));
    node.push(command(QUIL_PORT_DESTROY, 7, {10, 11, 12, 13}, 1048576, 2, 3));
    // Both commands log the same text, so two occurrences mean the allocate and the destroy have
    // both been turned down. Only then does an empty worker list prove anything.
    EXPECT_TRUE(m_cards->wait_log(1, "invalid port_num 3, ports 10 11 12 13", stop_ms, 2));
    EXPECT_TRUE(m_cards->workers(1).empty());
    EXPECT_EQ(node.answers().size(), 1u) << "the allocate itself was answered";
}

TEST_F(DaemonTest, AllocateForRecordedPortsReplacesTheWorker) {
    up();
    fake_quil_device& node = m_cards->node(1);
    node.push(command(QUIL_PORT_ALLOCATE, 100, {20, 21, 22, 23}));
    auto first = m_cards->wait_workers(1, 1, up_ms);
    ASSERT_EQ(first.size(), 1u);
    node.push(command(QUIL_PORT_ALLOCATE, 200, {20, 21, 22, 23}));  // another host process, same ports
    // Workers are counted by the records they left, including those that have ended. The wait is
    // therefore for 2, and both[1] is the replacement.
    auto both = m_cards->wait_workers(1, 2, up_ms);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(wait_card_gone(m_cards->dir(), 1, first[0], stop_ms)) << "the old worker was stopped";
    EXPECT_TRUE(card_running(m_cards->dir(), 1, both[1]));
    EXPECT_TRUE(m_cards->wait_log(1, "port 20 21 22 23 already launched", stop_ms));
    // The table holds one entry: one destroy stops the new worker, the next finds nothing.
    node.push(command(QUIL_PORT_DESTROY, 200, {20, 21, 22, 23}));
    EXPECT_TRUE(wait_card_gone(m_cards->dir(), 1, both[1], stop_ms));
    node.push(command(QUIL_PORT_DESTROY, 200, {20, 21, 22, 23}));
    EXPECT_TRUE(m_cards->wait_log(1, "port 20 21 22 23 not launched", stop_ms));
}

TEST_F(DaemonTest, AWorkerIgnoringSigtermIsKilledAndCommandsGoOn) {
    up();
    fake_quil_device& node = m_cards->node(1);
    node.push(command(QUIL_PORT_ALLOCATE, 100, {30, 31, 32, 33}, 4096, 99));  // 99: ignores SIGTERM
    auto stubborn = m_cards->wait_workers(1, 1, up_ms);
    ASSERT_EQ(stubborn.size(), 1u);
    // The allocate is queued right behind the destroy, so it is waiting while the daemon is still
    // busy with a worker that will not end on SIGTERM. A stop without a time limit would hold it
    // back for good.
    node.push(command(QUIL_PORT_DESTROY, 100, {30, 31, 32, 33}));
    node.push(command(QUIL_PORT_ALLOCATE, 101, {40, 41, 42, 43}));
    EXPECT_TRUE(wait_card_gone(m_cards->dir(), 1, stubborn[0], stop_ms)) << "SIGKILL follows the bounded wait";
    auto next = m_cards->wait_workers(1, 2, up_ms);
    ASSERT_EQ(next.size(), 2u) << "the command after the stop was handled";
    EXPECT_TRUE(card_running(m_cards->dir(), 1, next[1]));
    EXPECT_TRUE(m_cards->wait_log(1, "after SIGTERM, sending SIGKILL", stop_ms));
}

TEST_F(DaemonTest, WorkersThatEndAreCollectedAndForgotten) {
    pid_t daemon = up();
    fake_quil_device& node = m_cards->node(1);
    struct {
        const char* what;
        uint32_t first_port;
        uint32_t log_level;  // 98: the fake worker ends by itself
        bool kill_it;
    } cases[] = {
        {"killed from outside", 50, 2, true},
        {"ends by itself", 60, 98, false},
    };
    // Records of ended workers remain, so the number to wait for grows over the cases: 1 for the
    // first, 2 for the second, with the newest worker last in the list.
    size_t started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t p = c.first_port;
        node.push(command(QUIL_PORT_ALLOCATE, 100, {p, p + 1, p + 2, p + 3}, 4096, c.log_level));
        auto workers = m_cards->wait_workers(1, ++started, up_ms);
        ASSERT_EQ(workers.size(), started);
        const pid_t worker = workers.back();
        // The pid is the one valid on the card, so the signal has to go through kill_card() and
        // not through a plain kill().
        if (c.kill_it) {
            EXPECT_TRUE(kill_card(m_cards->dir(), 1, worker, SIGKILL));
        }
        // Collecting the process and dropping its table entry are checked apart: this wait covers
        // the first, the sleep after it gives the table scan time for the second.
        EXPECT_TRUE(wait_card_gone(m_cards->dir(), 1, worker, stop_ms)) << "collected by the daemon, no zombie left";
        std::this_thread::sleep_for(std::chrono::milliseconds(forget_ms));
        // Forgotten: a destroy for its ports finds nothing to stop.
        const std::string ports = std::to_string(p) + " " + std::to_string(p + 1) + " " + std::to_string(p + 2) + " " +
                                  std::to_string(p + 3);
        node.push(command(QUIL_PORT_DESTROY, 100, {p, p + 1, p + 2, p + 3}));
        EXPECT_TRUE(m_cards->wait_log(1, "port " + ports + " not launched", stop_ms));
        // A SIGTERM to a pid that has already been collected could reach an unrelated process that
        // was given the same number, so the log must show none for this worker.
        EXPECT_EQ(count(m_cards->log(1), "kill process cmd: kill -15 " + std::to_string(worker)), 0u);
    }
    EXPECT_TRUE(running(daemon));
}

TEST_F(DaemonTest, ASecondDaemonRefusesToStart) {
    pid_t first = up();
    // Started without up(), whose wait would be met by the next heartbeat of the first daemon on
    // the same node and so prove nothing about the second.
    pid_t second = m_cards->start_daemon(1);
    EXPECT_EQ(m_cards->wait_daemon(second, stop_ms), 0);
    // Outputs are numbered from 0, so 1 is the second daemon's. The exact comparison also rules
    // out any further output.
    EXPECT_EQ(m_cards->daemon_output(1, 1), "quil_daemon is already running, please try later.\n");
    EXPECT_TRUE(running(first));
    // Read after the second daemon has ended, so one more beat can only be the first daemon's.
    const size_t beats = m_cards->node(1).beats().size();
    EXPECT_TRUE(m_cards->node(1).wait_beats(beats + 1, up_ms)) << "the first daemon goes on";
    EXPECT_EQ(m_cards->node(1).open_files(), 1u) << "only the first daemon holds the node";
}

TEST_F(DaemonTest, HeartbeatsArriveAtTheirInterval) {
    up();
    fake_quil_device& node = m_cards->node(1);
    ASSERT_TRUE(node.wait_beats(3, 3 * up_ms));
    auto beats = node.beats();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(beats[i].record.zero, 0u);
        EXPECT_EQ(beats[i].record.magic, 9000u);
        // The node is new and this is its first daemon, so the beats at index 0, 1 and 2 carry the
        // sequences 1, 2 and 3.
        EXPECT_EQ(beats[i].record.sequence, i + 1);
    }
    for (size_t i = 1; i < 3; ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(beats[i].at - beats[i - 1].at).count();
        // The lower bound is tight and the upper one loose, since a busy machine can delay a beat.
        // Beats at 0, 3000 and 6100 ms give gaps of 3000 and 3100 and pass; a gap of 2800 fails.
        EXPECT_GE(gap, 2900) << "heartbeat " << i + 1 << " came early";
        EXPECT_LT(gap, 9000) << "heartbeat " << i + 1 << " came late";
    }
}

TEST_F(DaemonTest, SigtermEndsTheDaemonCleanlyWithItsWorkersStopped) {
    pid_t daemon = up();
    fake_quil_device& node = m_cards->node(1);
    node.push(command(QUIL_PORT_ALLOCATE, 100, {70, 71, 72, 73}));
    node.push(command(QUIL_PORT_ALLOCATE, 101, {74, 75, 76, 77}, 4096, 99));  // ignores SIGTERM
    // Both workers must have started before the signal, otherwise the daemon could end with an
    // allocate still unhandled.
    auto workers = m_cards->wait_workers(1, 2, up_ms);
    ASSERT_EQ(workers.size(), 2u);
    ::kill(daemon, SIGTERM);
    // Exit status 0 tells an orderly end from a death by the signal, which would be reported as
    // -2. The time allowed has to cover the forced kill of the stubborn worker too.
    EXPECT_EQ(m_cards->wait_daemon(daemon, stop_ms), 0);
    for (pid_t w : workers) EXPECT_TRUE(wait_card_gone(m_cards->dir(), 1, w, stop_ms)) << "worker " << w;
    EXPECT_TRUE(node.wait_open_files(0, stop_ms)) << "the node was closed";
    // The daemon has ended by now, so a single read of the log is enough.
    std::string log = m_cards->log(1);
    EXPECT_NE(log.find("SigTerm Catch signal 15"), std::string::npos);
    // The guard was released: the next daemon starts.
    up();
}

TEST_F(DaemonTest, SigintEndsAtOnceLeavingWorkersAndTheNextDaemonTakesOver) {
    pid_t daemon = up();
    fake_quil_device& node = m_cards->node(1);
    ::kill(daemon, SIGTSTP);
    EXPECT_TRUE(m_cards->wait_log(1, "SigStop Catch signal 20", stop_ms));
    EXPECT_TRUE(running(daemon)) << "SIGTSTP does not stop the daemon";
    node.push(command(QUIL_PORT_ALLOCATE, 100, {80, 81, 82, 83}));
    auto workers = m_cards->wait_workers(1, 1, up_ms);
    ASSERT_EQ(workers.size(), 1u);

    ::kill(daemon, SIGINT);
    // Status 1 sets this end apart from the orderly one after SIGTERM, which gives 0 and stops the
    // workers first.
    EXPECT_EQ(m_cards->wait_daemon(daemon, stop_ms), 1);
    EXPECT_TRUE(m_cards->wait_log(1, "SigInt Catch signal 2", stop_ms)) << "the last line was flushed";
    EXPECT_TRUE(card_running(m_cards->dir(), 1, workers[0])) << "workers outlive a daemon ended by SIGINT";

    // The segment still names the dead daemon: the next one takes the card over, with an empty table.
    up();
    // These are the ports of the worker that is still running. The new daemon did not start it and
    // has no entry for it, so the destroy must leave it alone.
    node.push(command(QUIL_PORT_DESTROY, 100, {80, 81, 82, 83}));
    EXPECT_TRUE(m_cards->wait_log(1, "port 80 81 82 83 not launched", stop_ms));
    EXPECT_TRUE(card_running(m_cards->dir(), 1, workers[0]));
}

TEST_F(DaemonTest, MissingWorkerProgramFailsThatAllocateOnly) {
    daemon_cards::start_options opts;
    opts.install_worker = false;
    pid_t daemon = up(1, opts);
    fake_quil_device& node = m_cards->node(1);
    node.push(command(QUIL_PORT_ALLOCATE, 100, {90, 91, 92, 93}));
    EXPECT_TRUE(m_cards->wait_log(1, "launch failed, errno: 2 No such file or directory", stop_ms));
    EXPECT_EQ(count(m_cards->log(1), "launched..."), 0u) << "a failed start is not reported as launched";
    m_cards->install_worker(1);
    // The same ports as in the failed attempt: had that one left an entry, this allocate would be
    // logged as "already launched".
    node.push(command(QUIL_PORT_ALLOCATE, 100, {90, 91, 92, 93}));
    EXPECT_EQ(m_cards->wait_workers(1, 1, up_ms).size(), 1u);
    EXPECT_EQ(count(m_cards->log(1), "already launched"), 0u) << "the failed start left no entry";
    EXPECT_TRUE(running(daemon));
}

TEST_F(DaemonTest, AFailedVforkFailsThatAllocateAndTheDaemonGoesOn) {
    daemon_cards::start_options opts;
    opts.no_vfork = true;
    pid_t daemon = up(1, opts);
    fake_quil_device& node = m_cards->node(1);
    node.push(command(QUIL_PORT_ALLOCATE, 100, {94, 95, 96, 97}));
    // 11 is EAGAIN, the error the no_vfork option makes vfork return.
    EXPECT_TRUE(m_cards->wait_log(1, "vfork failed, errno: 11", stop_ms));
    node.push(command(QUIL_PORT_DESTROY, 100, {94, 95, 96, 97}));
    EXPECT_TRUE(m_cards->wait_log(1, "port 94 95 96 97 not launched", stop_ms)) << "no entry was recorded";
    // Taken after the failure was logged, so the next beat shows that the daemon outlived it.
    const size_t beats = node.beats().size();
    EXPECT_TRUE(node.wait_beats(beats + 1, up_ms));
    EXPECT_TRUE(running(daemon));
    EXPECT_TRUE(m_cards->workers(1).empty());
}

// Starts with a card whose node is not served. The test can't use up(), which reads the node's
// beats before it starts the daemon, and asks for the node only after serve().
class DaemonWithoutNodeTest : public DaemonTest {
protected:
    void SetUp() override { start_cards(1, false); }
};

TEST_F(DaemonWithoutNodeTest, RetriesTheNodeEverySecondUntilItAppears) {
    pid_t daemon = m_cards->start_daemon(1);
    ASSERT_GT(daemon, 0);
    // One failure would only show the first attempt; the second occurrence proves a retry.
    EXPECT_TRUE(m_cards->wait_log(1, "open /dev/quil_device fail, errno: 2", stop_ms, 2));
    ASSERT_TRUE(m_cards->serve(1));
    EXPECT_TRUE(m_cards->node(1).wait_beats(1, up_ms)) << "the node is opened once it appears";
    EXPECT_TRUE(running(daemon));
}

// Two cards in one run directory, each with its own node, namespaces and daemon.
class TwoCardsTest : public DaemonTest {
protected:
    void SetUp() override { start_cards(2); }
};

TEST_F(TwoCardsTest, OneDaemonPerCard) {
    pid_t one = up(1);
    pid_t two = up(2);
    EXPECT_TRUE(running(one));
    // Both cards get the same ports on purpose: a table or guard shared between the daemons would
    // make them collide.
    m_cards->node(1).push(command(QUIL_PORT_ALLOCATE, 100, {10, 11, 12, 13}));
    m_cards->node(2).push(command(QUIL_PORT_ALLOCATE, 100, {10, 11, 12, 13}));
    for (int card : {1, 2}) {
        SCOPED_TRACE(card);
        auto workers = m_cards->wait_workers(card, 1, up_ms);
        ASSERT_EQ(workers.size(), 1u);
        EXPECT_NE(m_cards->workers(card).at(workers[0]).find("\ncard=" + std::to_string(card) + "\n"), std::string::npos);
    }
    m_cards->node(2).push(command(QUIL_PORT_DESTROY, 100, {10, 11, 12, 13}));
    // A pid on a card means something only together with its card, so the card number goes into
    // each check. The worker's record outlasts it, so its pid can still be looked up here.
    EXPECT_TRUE(wait_card_gone(m_cards->dir(), 2, m_cards->wait_workers(2, 1, up_ms)[0], stop_ms));
    EXPECT_TRUE(card_running(m_cards->dir(), 1, m_cards->wait_workers(1, 1, up_ms)[0])) << "card 1's worker is not card 2's";
    EXPECT_TRUE(running(two));
}

}  // namespace
