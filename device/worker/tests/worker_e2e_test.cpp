// quil_worker end to end: the worker runs as a card process of a private emulated platform,
// the test plays the host over the real transport.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "native/sys.hpp"
#include "native/vdec.hpp"
#include "protocol/request.pb.h"
#include "runtime/control.hpp"
#include "runtime/engine.hpp"
#include "runtime/latency.hpp"
#include "runtime/log.hpp"
#include "runtime/memory.hpp"
#include "test_util.hpp"
#include "worker/runtime/control.hpp"
#include "worker/stream/stream.hpp"
#include "worker_link.hpp"

namespace {

using namespace worker_test;
namespace fs = std::filesystem;
namespace host = quil::pkg::host;
using quil::pkg::runtime::system::command;

constexpr int refused = static_cast<int>(0x800B000Au);  // the memory service's invalid-parameter status
constexpr int quiet_ms = 500;                           // how long a dropped package is watched

class worker_e2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = emu::platform::start(1, &error);
        if (!s_platform)
            std::fprintf(stderr, "no emulated platform: %s\n", error.c_str());
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        if (!s_platform)
            GTEST_SKIP() << "no emulated platform";
    }
    static std::unique_ptr<emu::platform> s_platform;
};
std::unique_ptr<emu::platform> worker_e2e::s_platform;

std::optional<host::control_response> context_call(session& s, command cmd, uint32_t context,
                                                   uint32_t type = control_type) {
    host::control_request req;
    if (cmd == command::CREATE_CONTEXT)
        req.create_context(static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()), context);
    else
        req.destroy_context(static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()), context);
    auto r = s.call(req, type, context);
    if (!r)
        return std::nullopt;
    host::control_response rsp;
    if (!rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())))
        return std::nullopt;
    return rsp;
}

struct shell_result {
    int status;
    std::string output;
    size_t reply_size;
};
std::optional<shell_result> shell(session& s, const char* cmd, std::vector<const char*> args = {}) {
    host::control_request req;
    req.set_shell_cmd(cmd, args.data(), args.size());
    auto r = s.call(req, control_type);
    host::control_response rsp;
    if (!r || !rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())) || rsp.get_cmd() != command::SHELL)
        return std::nullopt;
    return shell_result{rsp.get_shell_cmd_status(), rsp.get_shell_cmd_output(), r->bytes.size()};
}

struct mem_result {
    runtime_status s;
    uint64_t addr = 0;
};
// One memory request, answered; `api` picks the routing code.
mem_result mem_call(session& s, const host::memory_request& req, uint32_t context = 1) {
    mem_result out;
    auto r = s.call(req, memory_type(static_cast<uint32_t>(req.get_api())), context);
    if (!r)
        return out;
    out.s = memory_status(*r);
    host::memory_response rsp;
    if (rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())))
        out.addr = reinterpret_cast<uintptr_t>(rsp.get_addr());
    return out;
}
const void* at(uint64_t phy) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(phy)); }

uint64_t alloc(session& s, unsigned size, unsigned policy = 0, bool cached = false) {
    host::memory_request req;
    req.alloc(size, policy, cached);
    const mem_result r = mem_call(s, req);
    return r.s.status == 0 ? r.addr : 0;
}
int set(session& s, uint64_t phy, unsigned char value, unsigned size) {
    host::memory_request req;
    req.set(at(phy), value, size);
    return mem_call(s, req).s.status;
}
int card_value(uint64_t phy, uint64_t size, unsigned value) {
    return card_helper({"card-value", std::to_string(phy), std::to_string(size), std::to_string(value)});
}

std::string hex(uint64_t v) { return std::to_string(v); }

std::vector<uint8_t> latency_package(session& s, size_t blob, uint32_t context, host::latency_request& req,
                                     uint64_t& seq) {
    const auto bytes = comm_test::pattern(blob, static_cast<uint32_t>(blob) + 7);
    req.set_latency_data(bytes.data(), bytes.size());
    seq = s.next_seq();
    const quil::pkg::head h{latency_type, seq, 1, context, 1};
    unsigned size = 0;
    const uint8_t* pkg = req.encode(h, size);
    return pkg ? std::vector<uint8_t>(pkg, pkg + size) : std::vector<uint8_t>{};
}

// ---------------------------------------------------------------- contexts and ordering

TEST_F(worker_e2e, contexts_own_a_pool_thread_that_ends_after_its_queue) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    const pid_t pid = s.worker().pid();

    auto created = context_call(s, command::CREATE_CONTEXT, 5);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->get_cmd(), command::CREATE_CONTEXT);
    EXPECT_EQ(created->get_context(), 5u);
    EXPECT_EQ(created->get_pid(), static_cast<unsigned>(quil::emu::own_pid_of(pid)));  // its pid on the card
    EXPECT_NE(created->get_tid(), static_cast<unsigned>(pid));  // a listener thread, not main
    EXPECT_TRUE(eventually([&] { return has_thread(pid, "s5"); }));

    ASSERT_TRUE(context_call(s, command::CREATE_CONTEXT, 5));  // an existing pool stays
    const auto names = thread_names(pid);
    EXPECT_EQ(std::count(names.begin(), names.end(), "s5"), 1);

    // packages queued for the context run and answer before its destruction does
    std::vector<uint64_t> queued;
    for (int i = 0; i < 4; ++i) {
        host::latency_request req;
        uint64_t seq = 0;
        ASSERT_NE(s.send_raw(latency_package(s, 256, 5, req, seq)), 0u);
        queued.push_back(seq);
    }
    auto destroyed = context_call(s, command::DESTROY_CONTEXT, 5);
    ASSERT_TRUE(destroyed);
    EXPECT_EQ(destroyed->get_cmd(), command::DESTROY_CONTEXT);
    EXPECT_EQ(destroyed->get_context(), 5u);
    const auto order = s.host().arrival_order();
    ASSERT_GE(order.size(), 4u);
    for (uint64_t q : queued) {
        auto it = std::find(order.begin(), order.end(), q);
        ASSERT_NE(it, order.end()) << "queued package " << q << " answered after the destroy";
    }
    EXPECT_TRUE(eventually([&] { return !has_thread(pid, "s5"); }));

    auto never = context_call(s, command::DESTROY_CONTEXT, 9);  // no pool: a warning and a normal answer
    ASSERT_TRUE(never);
    EXPECT_EQ(never->get_context(), 9u);

    // a context used without being created gets its pool on first use
    host::latency_request req;
    uint64_t seq = 0;
    ASSERT_NE(s.send_raw(latency_package(s, 16, 6, req, seq)), 0u);
    EXPECT_TRUE(s.host().reply_to(seq));
    EXPECT_TRUE(has_thread(pid, "s6"));

    // bits 0 to 5 of the flags byte leave a control package on the listener; bits 6 and 7 queue
    // it on the context's pool like any other package
    for (const auto& [type, runner] : {std::pair<uint32_t, const char*>{0x3f030000, "listen-1"},
                                       {0x40030000, "s6"}, {0x80030000, "s6"}}) {
        auto r = context_call(s, command::CREATE_CONTEXT, 6, type);
        ASSERT_TRUE(r) << std::hex << type;
        const pid_t tid = machine_tid(pid, static_cast<pid_t>(r->get_tid()));  // its id on the card
        EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm"),
                  std::string(runner) + "\n")
            << std::hex << type;
    }

    // context packages queued on a pool: a destroy run by the context's own pool thread, and a
    // listener's destroy while a queued create of the context waits for its turn
    for (uint32_t type : {0x40030000u, 0x80030000u}) {
        ASSERT_TRUE(context_call(s, command::DESTROY_CONTEXT, 6, type)) << std::hex << type;
        host::control_request create;
        create.create_context(static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()), 6);
        const uint64_t queued_create = s.send(create, type, 6);
        ASSERT_NE(queued_create, 0u);
        ASSERT_TRUE(context_call(s, command::DESTROY_CONTEXT, 6)) << "the destroy hung behind a queued create";
        EXPECT_TRUE(s.host().reply_to(queued_create));
    }
    ASSERT_NE(s.send_raw(latency_package(s, 16, 6, req, seq)), 0u);
    EXPECT_TRUE(s.host().reply_to(seq)) << "context 6 is not served after its pool ended itself";
}

TEST_F(worker_e2e, context_pools_are_bounded_and_first_use_pools_end_when_idle) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    const pid_t pid = s.worker().pid();
    ASSERT_TRUE(context_call(s, command::CREATE_CONTEXT, 1));
    auto served = [&](uint32_t context) {
        host::latency_request req;
        uint64_t seq = 0;
        return s.send_raw(latency_package(s, 32, context, req, seq)) != 0 && s.host().reply_to(seq).has_value();
    };
    ASSERT_TRUE(served(1));
    // context pool threads ("s" and a context id, or "s-shared"); the transport's own threads vary
    auto pools = [&] {
        size_t n = 0;
        for (const auto& name : thread_names(pid))
            n += name.size() > 1 && name[0] == 's' && (std::isdigit(static_cast<unsigned char>(name[1])) || name == "s-shared");
        return n;
    };
    const size_t base = pools();
    const size_t threads = thread_count(pid);

    // 2000 packages under fresh context ids, sent at once: every one is answered, the threads stay bounded
    std::vector<uint64_t> sent;
    size_t most = 0;
    for (uint32_t i = 0; i < 2000; ++i) {
        host::latency_request req;
        uint64_t seq = 0;
        ASSERT_NE(s.send_raw(latency_package(s, 16, 100000 + i, req, seq), i % 2), 0u);
        sent.push_back(seq);
        if (i % 100 == 0)
            most = std::max(most, pools());
    }
    for (uint64_t q : sent)
        ASSERT_TRUE(s.host().reply_to(q)) << q;
    most = std::max(most, pools());
    EXPECT_LE(thread_count(pid), threads + quil::worker::stream::max_first_use_pools + 64);
    // slack: pools released by both listeners' sweeps end after their lock, while new ones start
    EXPECT_LE(most, base + 3 * quil::worker::stream::max_first_use_pools + 1) << "threads grew with the context ids";
    EXPECT_TRUE(served(1)) << "the created context stopped serving";
    EXPECT_TRUE(has_thread(pid, "s1")) << "a created context's pool ended";

    // created contexts past the bound share one thread, and their packages are served
    const uint32_t past = quil::worker::stream::max_pools + 2;
    for (uint32_t c = 2; c <= past; ++c)
        ASSERT_TRUE(context_call(s, command::CREATE_CONTEXT, c)) << c;
    EXPECT_LE(pools(), base + quil::worker::stream::max_pools + 2 * quil::worker::stream::max_first_use_pools + 1);
    EXPECT_TRUE(has_thread(pid, "s-shared"));
    EXPECT_TRUE(served(past));
    EXPECT_TRUE(served(2));
    for (uint32_t c = 2; c <= past; ++c)
        ASSERT_TRUE(context_call(s, command::DESTROY_CONTEXT, c)) << c;
    EXPECT_TRUE(eventually([&] { return !has_thread(pid, "s2"); }));
    EXPECT_LE(pools(), base + 3 * quil::worker::stream::max_first_use_pools + 1);
    EXPECT_TRUE(served(1));
}

// Context switches of the thread named `name` in process `pid` so far; -1 when it has none.
// With `asleep`, -1 also while the thread is not sleeping.
long thread_switches(pid_t pid, const std::string& name, bool asleep = false) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string n = read_file(e.path().string() + "/comm");
        while (!n.empty() && n.back() == '\n')
            n.pop_back();
        if (n != name)
            continue;
        if (asleep) {
            const std::string stat = read_file(e.path().string() + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
                return -1;
        }
        long total = 0;
        std::istringstream status(read_file(e.path().string() + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
        return total;
    }
    return -1;
}

// Latency loopbacks of an idle context, on both listeners, are answered by the context's pool
// thread (which wakes for them), in each listener's order.
TEST_F(worker_e2e, one_context_answers_in_the_order_each_listener_received) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(context_call(s, command::CREATE_CONTEXT, 7));
    const pid_t pid = s.worker().pid();
    long switches = -1;  // once the new thread waits for its first package
    ASSERT_TRUE(eventually([&] { return (switches = thread_switches(pid, "s7", true)) >= 0; }));
    std::vector<uint64_t> plain, transfer;
    std::map<uint64_t, std::vector<uint8_t>> sent;
    std::map<uint64_t, size_t> blob_of;
    for (int i = 0; i < 40; ++i) {
        host::latency_request req;
        uint64_t seq = 0;
        const auto pkg = latency_package(s, 100 + static_cast<size_t>(i), 7, req, seq);
        const int64_t flag = i % 2;  // 0: "listen-1", 1: "listen-2"
        ASSERT_NE(s.send_raw(pkg, flag), 0u);
        (flag ? transfer : plain).push_back(seq);
        sent[seq] = pkg;
        blob_of[seq] = 100 + static_cast<size_t>(i);
    }
    for (const auto& [seq, pkg] : sent) {
        auto r = s.host().reply_to(seq);
        ASSERT_TRUE(r) << seq;
        EXPECT_EQ(std::memcmp(r->bytes.data(), pkg.data(), sizeof(quil::pkg::head)), 0) << "reply head differs";
        host::latency_response rsp;
        ASSERT_TRUE(rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())));
        const auto blob = comm_test::pattern(blob_of[seq], static_cast<uint32_t>(blob_of[seq]) + 7);
        EXPECT_EQ(rsp.get_latency_data(), std::string(blob.begin(), blob.end()));
    }
    const auto order = s.host().arrival_order();
    for (const auto* list : {&plain, &transfer}) {
        std::vector<uint64_t> seen;
        for (uint64_t q : order)
            if (std::find(list->begin(), list->end(), q) != list->end())
                seen.push_back(q);
        EXPECT_EQ(seen, *list);
    }
    EXPECT_GT(thread_switches(pid, "s7"), switches) << "the loopbacks were not run on the context's thread";
}

// ---------------------------------------------------------------- latency

TEST_F(worker_e2e, latency_echo_across_the_message_size_boundaries) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    for (size_t target : {size_t{0}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{4096 + 64}}) {
        // the blob whose package is `target` bytes long (0: an empty blob)
        host::latency_request req;
        uint64_t seq = 0;
        std::vector<uint8_t> pkg;
        for (size_t blob = target > 200 ? target - 200 : 0; blob <= target; ++blob) {
            pkg = latency_package(s, blob, 1, req, seq);
            if (target == 0 || pkg.size() == target)
                break;
        }
        ASSERT_TRUE(target == 0 || pkg.size() == target) << target;
        ASSERT_NE(s.send_raw(pkg, 1), 0u);
        auto r = s.host().reply_to(seq);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(std::memcmp(r->bytes.data(), pkg.data(), sizeof(quil::pkg::head)), 0);
        host::latency_response rsp;
        ASSERT_TRUE(rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())));
        const auto blob = comm_test::pattern(rsp.get_latency_data().size(),
                                             static_cast<uint32_t>(rsp.get_latency_data().size()) + 7);
        EXPECT_EQ(rsp.get_latency_data(), std::string(blob.begin(), blob.end()));
        // answers above 1024 bytes go by the transfer path, the others as plain messages
        EXPECT_EQ(r->flag, r->bytes.size() > 1024 ? 1 : 0) << r->bytes.size();
    }
}

// ---------------------------------------------------------------- memory

TEST_F(worker_e2e, memory_requests_move_real_card_bytes) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    struct row {
        unsigned size, policy;
        bool cached;
    };
    for (const row& c : {row{8, 0, false}, row{4096, 0, true}, row{4100, 2, false}, row{1u << 20, 3, false},
                         row{(4u << 20) + 8, 1, true}}) {
        SCOPED_TRACE(c.size);
        const uint64_t a = alloc(s, c.size, c.policy, c.cached);
        const uint64_t b = alloc(s, c.size, c.policy, c.cached);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        if (c.policy == 3) {
            EXPECT_EQ(a % c.size, 0u) << "aligned to its own size";
        }

        // fill: by DMA for multiples of 8, by the processor otherwise
        EXPECT_EQ(set(s, a, 0x5A, c.size), 0);
        EXPECT_EQ(card_value(a, c.size, 0x5A), 0);
        if (c.size >= 64) {
            EXPECT_EQ(set(s, a + 3, 0x11, 61), 0);  // inside the block, through a mapping of its own
            EXPECT_EQ(card_value(a + 3, 61, 0x11), 0);
            EXPECT_EQ(card_value(a, 3, 0x5A), 0);
            EXPECT_EQ(card_value(a + 64, c.size - 64, 0x5A), 0);
        }

        for (bool flush : {true, false}) {
            host::memory_request req;
            flush ? req.flush(at(a), c.size) : req.invalidate(at(a), c.size);
            EXPECT_EQ(mem_call(s, req).s.status, 0);
            if (c.size > 8192) {
                flush ? req.flush(at(a + 4096), 4096) : req.invalidate(at(a + 4096), 4096);
                EXPECT_EQ(mem_call(s, req).s.status, 0);
            }
        }

        // card to card copy and comparison
        ASSERT_EQ(card_helper({"card-write", hex(a), std::to_string(c.size), "42"}), 0);
        host::memory_request req;
        req.sync(at(a), at(b), c.size);
        EXPECT_EQ(mem_call(s, req).s.status, 0);
        EXPECT_EQ(card_helper({"card-check", hex(b), std::to_string(c.size), "42"}), 0);
        req.cmp(at(a), at(b), c.size);
        EXPECT_EQ(mem_call(s, req).s.status, 0);
        const auto pat = comm_test::pattern(c.size, 42);
        ASSERT_EQ(card_helper({"card-poke", hex(b + c.size - 1), std::to_string((pat.back() + 1) & 0xff)}), 0);
        const int cmp = mem_call(s, req).s.status;
        if (pat.back() != 0xff)
            EXPECT_LT(cmp, 0) << "first operand's byte is smaller";
        else
            EXPECT_GT(cmp, 0);

        // WRITE and READ never run here
        req.write(at(a), at(b), 8, quil::pkg::memcpy_kind(1));
        EXPECT_EQ(mem_call(s, req).s.status, -1);

        req.free(at(b + 8));  // inside a block: not a block start
        EXPECT_EQ(mem_call(s, req).s.status, -1);
        req.free(at(a));
        EXPECT_EQ(mem_call(s, req).s.status, 0);
        EXPECT_EQ(mem_call(s, req).s.status, -1) << "freed twice";
        req.free(at(b));
        EXPECT_EQ(mem_call(s, req).s.status, 0);
    }
}

TEST_F(worker_e2e, ranges_outside_allocated_card_memory_are_refused) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    const unsigned size = 8192;
    const uint64_t a = alloc(s, size);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(set(s, a, 0x33, size), 0);
    host::memory_request req;
    struct row {
        const char* what;
        std::function<void()> fill;
        int32_t status;
    };
    const uint64_t stray = 0x1000;  // card memory no block covers
    const row rows[] = {
        {"flush past the end", [&] { req.flush(at(a + size), 8); }, refused},
        {"flush overrunning", [&] { req.flush(at(a), size + 8); }, refused},
        {"invalidate elsewhere", [&] { req.invalidate(at(stray), 4096); }, refused},
        {"fill by DMA overrunning", [&] { req.set(at(a + 4096), 0x44, size); }, refused},
        {"fill by the processor before", [&] { req.set(at(a - 3), 0x44, 5); }, refused},
        {"fill of nothing", [&] { req.set(at(a), 0x44, 0); }, refused},
        {"copy from elsewhere", [&] { req.sync(at(stray), at(a), 64); }, refused},
        {"copy to elsewhere", [&] { req.sync(at(a), at(stray), 64); }, refused},
        {"copy overrunning", [&] { req.sync(at(a), at(a + 8), size); }, refused},
        // a comparison answers a range it may not use as one it cannot map: -1, no code in its place
        {"compare with elsewhere", [&] { req.cmp(at(stray), at(a), 64); }, -1},
    };
    for (const row& r : rows) {
        r.fill();
        EXPECT_EQ(mem_call(s, req).s.status, r.status) << r.what;
    }
    EXPECT_EQ(card_value(a, size, 0x33), 0) << "a refused request wrote to the block";
}

// ---------------------------------------------------------------- shell

TEST_F(worker_e2e, shell_commands_report_output_and_status) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    struct row {
        const char* cmd;
        std::vector<const char*> args;
        int status;
        std::string output;
    };
    const row rows[] = {
        {"echo", {"hello"}, 0, "hello\n"},
        {"printf 'a\\0b'; exit 3", {}, 3, std::string("a\0b", 3)},  // bytes after a NUL are kept
        {"echo gone; kill -9 $$", {}, 128 + 9, "gone\n"},           // a signal is a failure
        {"no_such_command_here", {}, 127, ""},
        {"echo to-stderr >&2", {}, 0, ""},
        {"head -c 5000 /dev/zero | tr '\\0' x", {}, 0, std::string(5000, 'x')},  // reply by transfer
    };
    for (const row& r : rows) {
        auto got = shell(s, r.cmd, r.args);
        ASSERT_TRUE(got) << r.cmd;
        EXPECT_EQ(got->status, r.status) << r.cmd;
        EXPECT_EQ(got->output, r.output) << r.cmd;
    }
}

TEST_F(worker_e2e, shell_commands_see_the_card_folders) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    const std::string probe = "worker_ns_probe_" + std::to_string(getpid());
    fs::remove("/tmp/" + probe);
    auto got = shell(s, ("echo card > /tmp/" + probe + " && pwd").c_str());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 0);
    EXPECT_EQ(got->output, "/opt/bin/quilSlave\n");
    EXPECT_EQ(read_file(s.quil_card_root() + "/tmp/" + probe), "card\n");
    EXPECT_FALSE(fs::exists("/tmp/" + probe)) << "the command wrote to the machine's /tmp";
    // a child holds no descriptor of the worker's (a port held by a child would keep a dead
    // worker's link up)
    got = shell(s, "ls /proc/$$/fd");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->output, "0\n1\n2\n");
    // the worker's own log folder is the card's
    got = shell(s, "ls /opt/data/quilLog/quil_worker");
    ASSERT_TRUE(got);
    EXPECT_NE(got->output.find(fs::path(s.log_path()).filename().string()), std::string::npos) << got->output;
}

// The pids here of the card processes whose pids on the card a shell command line wrote to
// `marker` (one per line), once it holds `count` of them, all running.
std::vector<pid_t> marker_pids(const std::string& marker, size_t count) {
    std::vector<pid_t> pids;
    if (!eventually(
            [&] {
                pids.clear();
                std::istringstream in(read_file(marker));
                for (pid_t p = 0; in >> p;)
                    pids.push_back(machine_pid(p));
                return pids.size() >= count && std::count(pids.begin(), pids.end(), -1) == 0;
            },
            20000))
        ADD_FAILURE() << "no " << count << " running processes' pids in " << marker;
    pids.erase(std::remove(pids.begin(), pids.end(), -1), pids.end());
    return pids;
}

// "sh" and a "sleep" it started, both endless, their pids written to the marker file.
std::string endless(const std::string& name) {
    return "sleep 1000 & echo $! > /tmp/" + name + ".tmp; echo $$ >> /tmp/" + name + ".tmp; mv /tmp/" + name +
           ".tmp /tmp/" + name + "; wait";
}

TEST_F(worker_e2e, shell_children_end_with_the_worker_however_it_ends) {
    enum how { sigkill, sigterm, host_gone };
    for (how h : {sigkill, sigterm, host_gone}) {
        SCOPED_TRACE(h);
        session s(*s_platform);
        ASSERT_TRUE(s.ready());
        const std::string name = "endless_" + std::to_string(h);
        fs::remove(s.quil_card_root() + "/tmp/" + name);
        host::control_request req;
        req.set_shell_cmd(endless(name).c_str(), nullptr, 0);
        ASSERT_NE(s.send(req, control_type), 0u);
        const auto pids = marker_pids(s.quil_card_root() + "/tmp/" + name, 2);
        ASSERT_EQ(pids.size(), 2u);
        if (h == sigkill)
            s.worker().kill(SIGKILL);
        else if (h == sigterm)
            s.worker().kill(SIGTERM);
        else
            s.host().close();
        EXPECT_NE(s.worker().wait(15000), -1) << "the worker did not end";
        for (pid_t p : pids) {
            EXPECT_TRUE(eventually([&] { return process_ended(p); }, 10000)) << "pid " << p << " outlived the worker";
            if (!process_ended(p))
                ::kill(p, SIGKILL);
        }
    }
}

TEST_F(worker_e2e, a_running_shell_leaves_the_worker_serving_until_its_context_ends) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(context_call(s, command::CREATE_CONTEXT, 1));
    const std::string marker = s.quil_card_root() + "/tmp/serving";
    fs::remove(marker);
    host::control_request endless_req;
    endless_req.set_shell_cmd(endless("serving").c_str(), nullptr, 0);
    const uint64_t long_seq = s.send(endless_req, control_type, 1);
    ASSERT_NE(long_seq, 0u);
    const auto pids = marker_pids(marker, 2);
    ASSERT_EQ(pids.size(), 2u);

    // the context's other requests, on both listeners, and another shell command are answered
    const uint64_t blob = alloc(s, 4096);
    EXPECT_NE(blob, 0u) << "an allocation waited for the shell command";
    for (int64_t flag : {0, 1}) {
        host::latency_request lat;
        uint64_t seq = 0;
        ASSERT_NE(s.send_raw(latency_package(s, 64, 1, lat, seq), flag), 0u);
        EXPECT_TRUE(s.host().reply_to(seq)) << "a latency loopback waited for the shell command, flag " << flag;
    }
    auto quick = shell(s, "echo quick");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->output, "quick\n");

    ASSERT_TRUE(context_call(s, command::DESTROY_CONTEXT, 1));
    auto ended = s.host().reply_to(long_seq, 0);
    ASSERT_TRUE(ended) << "the command was not answered before its context's destroy";
    for (pid_t p : pids)
        EXPECT_TRUE(eventually([&] { return process_ended(p); }, 10000)) << "pid " << p << " outlived its context";
    auto alive = shell(s, "echo alive");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->output, "alive\n");
}

TEST_F(worker_e2e, shells_beyond_the_bound_are_refused_and_a_destroy_ends_only_its_own) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    const pid_t pid = s.worker().pid();
    const size_t bound = quil::worker::control::max_shells;
    std::vector<uint64_t> mine, other;
    for (size_t i = 0; i < bound; ++i) {
        host::control_request req;
        req.set_shell_cmd("exec sleep 1000", nullptr, 0);
        (i == 0 ? other : mine).push_back(s.send(req, control_type, i == 0 ? 3 : 2));
        ASSERT_NE((i == 0 ? other : mine).back(), 0u);
    }
    ASSERT_TRUE(eventually([&] { return children_of(pid) == bound; }, 20000))
        << "the commands never ran together: " << children_of(pid);
    host::control_request extra;
    extra.set_shell_cmd("echo never", nullptr, 0);
    auto refused = s.call(extra, control_type, 4);
    ASSERT_TRUE(refused);
    host::control_response refused_rsp;
    ASSERT_TRUE(refused_rsp.decode(refused->bytes.data(), static_cast<unsigned>(refused->bytes.size())));
    EXPECT_EQ(refused_rsp.get_shell_cmd_status(), EAGAIN);
    EXPECT_EQ(refused_rsp.get_shell_cmd_output(), "");

    // destroying context 2 ends its commands, each answered before the destroy; context 3's runs on
    ASSERT_TRUE(context_call(s, command::DESTROY_CONTEXT, 2));
    const auto order = s.host().arrival_order();
    for (uint64_t q : mine) {
        EXPECT_NE(std::find(order.begin(), order.end(), q), order.end()) << q << " not answered before the destroy";
        auto r = s.host().reply_to(q, 0);
        host::control_response rsp;
        ASSERT_TRUE(r && rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())));
        EXPECT_EQ(rsp.get_shell_cmd_status(), 128 + SIGKILL);
    }
    EXPECT_FALSE(s.host().reply_to(other[0], 0)) << "another context's command ended";
    EXPECT_TRUE(eventually([&] { return children_of(pid) == 1; }));
    auto again = shell(s, "echo again");  // the slots are free again
    ASSERT_TRUE(again);
    EXPECT_EQ(again->output, "again\n");
}

// ---------------------------------------------------------------- log dump

struct dump_result {
    std::string name, content;
};
std::optional<dump_result> log_dump(session& s, unsigned type, unsigned flag = 9, uint32_t context = 1) {
    host::log_request req;
    req.set_type(type);
    req.set_flag(flag);
    auto r = s.call(req, log_type, context, 0, 30000);
    host::log_response rsp;
    if (!r || !rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())))
        return std::nullopt;
    return dump_result{rsp.get_name(), rsp.get_content()};
}

std::vector<std::string> archive_members(const std::string& bytes) {
    const std::string file = fs::temp_directory_path() / ("worker_dump_" + std::to_string(getpid()) + ".tar.gz");
    std::ofstream(file, std::ios::binary) << bytes;
    std::vector<std::string> members;
    if (std::FILE* p = ::popen(("tar -tzf " + file + " 2>/dev/null").c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string m(line);
            if (!m.empty() && m.back() == '\n')
                m.pop_back();
            members.push_back(m);
        }
        ::pclose(p);
    }
    fs::remove(file);
    return members;
}

bool no_archive_left(const session& s) {
    for (const auto& e : fs::directory_iterator(s.quil_card_root() + "/tmp"))
        if (e.path().filename().string().rfind("log_", 0) == 0)
            return false;
    return true;
}

TEST_F(worker_e2e, log_dump_returns_the_chosen_folders_as_one_archive) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    auto d = log_dump(s, 0x02 | 0x40);
    ASSERT_TRUE(d);
    EXPECT_TRUE(std::regex_match(d->name, std::regex("log_[0-9]{14}\\.tar\\.gz"))) << d->name;
    const auto members = archive_members(d->content);
    const std::string own = "quilLog/quil_worker/" + fs::path(s.log_path()).filename().string();
    EXPECT_NE(std::find(members.begin(), members.end(), own), members.end()) << "no " << own;
    for (const auto& m : members)
        EXPECT_EQ(m.rfind("quilLog/quil_worker", 0), 0u) << m;
    EXPECT_TRUE(no_archive_left(s));

    // two dumps at once (two contexts) never share an archive: each comes back whole (their names
    // are the same when the two ran one after the other within one second)
    host::log_request r1, r2;
    r1.set_type(2);
    r2.set_type(2);
    const uint64_t q1 = s.send(r1, log_type, 1), q2 = s.send(r2, log_type, 2);
    auto a1 = s.host().reply_to(q1, 30000), a2 = s.host().reply_to(q2, 30000);
    ASSERT_TRUE(a1 && a2);
    host::log_response x1, x2;
    ASSERT_TRUE(x1.decode(a1->bytes.data(), static_cast<unsigned>(a1->bytes.size())));
    ASSERT_TRUE(x2.decode(a2->bytes.data(), static_cast<unsigned>(a2->bytes.size())));
    for (const auto* x : {&x1, &x2}) {
        const auto got = archive_members(x->get_content());
        EXPECT_NE(std::find(got.begin(), got.end(), own), got.end()) << x->get_name() << ": no " << own;
    }
    EXPECT_TRUE(no_archive_left(s));

    for (unsigned type : {0u, 0x40u}) {
        d = log_dump(s, type);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name, "failed.txt");
        EXPECT_EQ(d->content, "invalid log type");
    }
    std::vector<uint8_t> garbage(64, 0xff);
    const quil::pkg::head h{log_type, s.next_seq(), 1, 1, 1};
    std::memcpy(garbage.data(), &h, sizeof h);
    ASSERT_NE(s.send_raw(garbage), 0u);
    auto r = s.host().reply_to(h.seq_num);
    ASSERT_TRUE(r);
    host::log_response rsp;
    ASSERT_TRUE(rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())));
    EXPECT_EQ(rsp.get_name(), "failed.txt");
    EXPECT_EQ(rsp.get_content(), "decode msg failed");
}

TEST_F(worker_e2e, failed_tar_is_reported_and_leaves_no_archive) {
    // a "tar" that writes part of an archive and fails, found first along the worker's PATH
    const std::string bin = s_platform->dir() + "/fakebin";
    fs::create_directories(bin);
    {
        std::ofstream f(bin + "/tar");
        f << "#!/bin/sh\necho partial\nexit 2\n";
    }
    fs::permissions(bin + "/tar", fs::perms::owner_all);
    worker_proc::options opts;
    opts.env = {"PATH=" + bin + ":/usr/bin:/bin"};
    session s(*s_platform, opts);
    ASSERT_TRUE(s.ready());
    auto d = log_dump(s, 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "failed.txt");
    EXPECT_EQ(d->content, "tar command failed");
    EXPECT_TRUE(no_archive_left(s));
}

// ---------------------------------------------------------------- unknown and malformed requests

TEST_F(worker_e2e, unknown_api_ids_are_answered_with_a_failure) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());

    host::engine_request engine;  // the engine service has no handlers yet
    engine.get_npu_type();
    auto r = s.call(engine, engine_type(2));
    ASSERT_TRUE(r);
    EXPECT_EQ(engine_status(*r).api, 2);
    EXPECT_EQ(engine_status(*r).status, -1);

    // the decoder module's id 2 has no handler
    const auto no_row = static_cast<quil::pkg::native::VDEC_API>(2);
    host::vdec_request vdec;
    ASSERT_TRUE(vdec.pack(no_row));
    r = s.call(vdec, native_type(1, 2));
    ASSERT_TRUE(r);
    host::vdec_response sys_rsp;
    ASSERT_TRUE(sys_rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())));
    EXPECT_EQ(sys_rsp.get_api(), no_row);
    int32_t status = 0;
    ASSERT_TRUE(sys_rsp.get_arg(0, &status));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(sys_rsp.get_data_count(), 1);
}

// An NPU mode outside the engine's modes is refused by the engine service before the engine
// library sees it; the worker answers the next request.
TEST_F(worker_e2e, engine_init_with_an_out_of_range_npu_mode_is_refused) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    for (uint8_t mode : {uint8_t{4}, uint8_t{99}, uint8_t{255}}) {
        host::engine_request engine;
        engine.init_npu(static_cast<quil::pkg::runtime::engine::NPU>(mode));
        auto r = s.call(engine, engine_type(0));
        ASSERT_TRUE(r) << int(mode);
        EXPECT_EQ(engine_status(*r).api, 0);
        EXPECT_EQ(engine_status(*r).status, static_cast<int32_t>(0x80060084u)) << int(mode);
    }
    host::engine_request version;
    version.get_engine_version();
    auto r = s.call(version, engine_type(3));
    ASSERT_TRUE(r);
    EXPECT_EQ(engine_status(*r).status, 0);
}

TEST_F(worker_e2e, malformed_packages_are_answered_or_dropped_never_fatal) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    auto raw = [&](uint32_t type, size_t size, uint64_t seq) {
        std::vector<uint8_t> bytes = comm_test::pattern(size, 3);
        const quil::pkg::head h{type, seq, 1, 1, 1};
        std::memcpy(bytes.data(), &h, std::min(size, sizeof h));
        return bytes;
    };

    // a memory payload that does not parse: API id -1 and status -1, under the request's head
    uint64_t seq = s.next_seq();
    const auto bad = raw(memory_type(0), 64, seq);
    ASSERT_NE(s.send_raw(bad), 0u);
    auto r = s.host().reply_to(seq);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::memcmp(r->bytes.data(), bad.data(), sizeof(quil::pkg::head)), 0);
    EXPECT_EQ(memory_status(*r).api, -1);
    EXPECT_EQ(memory_status(*r).status, -1);

    // a memory package naming API id 9, which the package class refuses: answered as undecodable
    {
        host::memory_request flush;
        flush.flush(at(0x1000), 8);
        seq = s.next_seq();
        const quil::pkg::head h{memory_type(9), seq, 1, 1, 1};
        unsigned size = 0;
        const uint8_t* pkg = flush.encode(h, size);
        ASSERT_NE(pkg, nullptr);
        quil::request::Payload env;
        ASSERT_TRUE(env.ParseFromArray(pkg + sizeof h, static_cast<int>(size - sizeof h)));
        env.mutable_body()->mutable_runtime()->mutable_body()->mutable_memory()->mutable_head()->set_api(
            static_cast<quil::runtime::memory::Api>(9));
        std::vector<uint8_t> bytes(pkg, pkg + sizeof h);
        const std::string payload = env.SerializeAsString();
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        ASSERT_NE(s.send_raw(bytes), 0u);
        r = s.host().reply_to(seq);
        ASSERT_TRUE(r);
        EXPECT_EQ(memory_status(*r).api, -1);
        EXPECT_EQ(memory_status(*r).status, -1);
    }

    // an engine package that does not decode: API id 255
    seq = s.next_seq();
    ASSERT_NE(s.send_raw(raw(engine_type(4), 64, seq)), 0u);
    r = s.host().reply_to(seq);
    ASSERT_TRUE(r);
    EXPECT_EQ(engine_status(*r).api, 255);
    EXPECT_EQ(engine_status(*r).status, -1);

    // dropped without an answer
    struct row {
        const char* what;
        uint32_t type;
        size_t size;
    };
    const row dropped[] = {
        {"a head without payload", memory_type(0), 24},
        {"package module 2", 0x00000002, 64},
        {"runtime module 4", 0x00000400, 64},
        {"native module 8", native_type(8, 0), 64},
        {"system module alive", 0x00000000, 64},
        {"system module 5", 0x00050000, 64},
    };
    std::vector<uint64_t> silent;
    for (const row& d : dropped) {
        seq = s.next_seq();
        ASSERT_NE(s.send_raw(raw(d.type, d.size, seq)), 0u) << d.what;
        silent.push_back(seq);
    }
    // a request under seq_num 0 runs but cannot be answered
    host::memory_request alloc_req;
    alloc_req.alloc(4096, 0, false);
    unsigned size = 0;
    const quil::pkg::head h{memory_type(0), 1, 1, 1, 1};
    const uint8_t* pkg = alloc_req.encode(h, size);
    ASSERT_NE(pkg, nullptr);
    std::vector<uint8_t> zero_seq(pkg, pkg + size);
    std::memset(zero_seq.data() + 4, 0, 8);
    ASSERT_TRUE(s.host().send(zero_seq.data(), zero_seq.size(), 0));
    silent.push_back(0);

    for (uint64_t q : silent)
        EXPECT_FALSE(s.host().reply_to(q, quiet_ms)) << "answered " << q;
    // and the worker still serves
    auto alive = shell(s, "echo alive");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->output, "alive\n");
}

// ---------------------------------------------------------------- process

TEST_F(worker_e2e, sigtstp_is_logged_and_sigterm_ends_the_worker_mid_request) {
    session s(*s_platform);
    ASSERT_TRUE(s.ready());
    s.worker().kill(SIGTSTP);
    auto alive = shell(s, "echo still");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->output, "still\n");

    // a running command does not keep the worker, and ends with it
    host::control_request req;
    req.set_shell_cmd("echo $$ > /tmp/sleeper.pid; exec sleep 1000", nullptr, 0);
    const std::string marker = s.quil_card_root() + "/tmp/sleeper.pid";
    fs::remove(marker);
    const uint64_t seq = s.send(req, control_type);
    ASSERT_NE(seq, 0u);
    ASSERT_TRUE(eventually([&] { return std::atoi(read_file(marker).c_str()) > 0; }, 20000))
        << "the command did not run";
    pid_t sleeper = -1;
    ASSERT_TRUE(eventually([&] { return (sleeper = machine_pid(std::atoi(read_file(marker).c_str()))) > 0; }, 20000));
    s.worker().kill(SIGTERM);
    EXPECT_EQ(s.worker().wait(5000), 1);
    EXPECT_TRUE(s.host().wait_link_down(5000)) << "the host did not see the link go down";
    EXPECT_FALSE(s.host().reply_to(seq, 0));
    const std::string log = read_file(s.log_path());  // flushed by the termination
    EXPECT_NE(log.find("SigStop Catch signal 20"), std::string::npos);
    EXPECT_NE(log.find("SigTerm Catch signal 15"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }, 10000)) << "the command outlived the worker";
    if (!process_ended(sleeper))
        ::kill(sleeper, SIGKILL);
}

TEST_F(worker_e2e, worker_ends_when_its_host_process_dies_mid_request) {
    // Both ends are up before either handshakes: the host end waits for a signal, sent once the
    // worker is about to open its end, so neither handshake also waits for a process start.
    auto ports = s_platform->allocate_ports(1, 4);
    ASSERT_TRUE(ports);
    const std::string out = s_platform->dir() + "/host_hang.out";
    std::vector<std::string> argv = {WORKER_HELPER, "host-hang"};
    for (int32_t p : ports->ports())
        argv.push_back(std::to_string(p));
    auto hostp = emu::run_as_host([argv, out] {
        std::FILE* f = std::fopen(out.c_str(), "w");
        if (f)
            ::dup2(::fileno(f), 1);
        return exec_argv(argv);
    });
    ASSERT_TRUE(eventually([&] { return catches_signal(hostp->pid(), SIGUSR1); }, 60000));
    worker_proc worker(ports->ports(), {});
    ASSERT_TRUE(worker_proc::started(*s_platform, ports->ports()));
    hostp->kill(SIGUSR1);
    // the helper's transport may log a retried handshake on the same output before "sent"
    auto sent = [&] {
        const std::string text = read_file(out);
        return text == "sent\n" || (text.size() > 5 && text.compare(text.size() - 6, 6, "\nsent\n") == 0);
    };
    ASSERT_TRUE(eventually(sent, 60000)) << "the host end never sent: \"" << read_file(out) << "\"";
    hostp->kill(SIGKILL);
    EXPECT_EQ(hostp->wait(5000), -2);
    EXPECT_EQ(worker.wait(60000), 0) << "the worker did not end after its host died";
}

// SIGTERM while the worker is exiting after its host went (as the daemon sends it when the host is
// released): once the worker's last line is in its file, main is past its final flush and the
// process is ending; SIGTERM then goes to it without pause until it has ended.
TEST_F(worker_e2e, sigterm_while_the_worker_exits_never_crashes) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        session s(*s_platform);
        ASSERT_TRUE(s.ready());
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s.worker().pid(), 0));
        ASSERT_GE(pidfd, 0);
        s.host().close();
        ASSERT_TRUE(eventually([&] { return read_file(s.log_path()).find("worker ends") != std::string::npos; },
                               30000))
            << "the worker did not see its host go";
        std::atomic<bool> done{false};
        std::thread sender([&] {
            // through the process handle: never a signal to a process that took the pid over
            while (!done && ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0)
                std::this_thread::yield();
        });
        const int status = s.worker().wait(15000);
        done = true;
        sender.join();
        ::close(pidfd);
        EXPECT_TRUE(status == 0 || status == 1) << "status " << status << " (-2: ended by a signal)";
    }
}

TEST_F(worker_e2e, command_line_is_checked_before_anything_starts) {
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    const row rows[] = {
        {{"1", "2", "3", "4", "5"}, "invalid input args num 6\n"},
        {{"1", "2", "3", "4", "5", "6", "7"}, "invalid input args num 8\n"},
        {{"1", "0", "3", "4", "0", "2"}, "invalid ports 1 0 3 4\n"},
        {{"1", "2", "x", "4", "0", "2"}, "invalid ports 1 2 0 4\n"},
    };
    const std::string out = s_platform->dir() + "/worker_args.out";
    for (const row& r : rows) {
        worker_proc w({}, {r.args, {}, out});
        EXPECT_EQ(w.wait(60000), 1);  // the bound only ends a hang
        EXPECT_EQ(read_file(out), r.out);
    }
    // ports that pass the check but have no host: the handshake times out, status 1; a port of
    // -1 is 4294967295 in the log file name
    worker_proc w({}, {{"-1", "-1", "-1", "-1", "0", "2"}, {}, out});
    EXPECT_EQ(w.wait(60000), 1);
    const std::string log = read_file(quil::emu::card_root(s_platform->dir(), 1) +
                                      "/opt/data/quilLog/quil_worker/"
                                      "quil_worker_port4294967295_4294967295_4294967295_4294967295.log");
    EXPECT_NE(log.find("worker started"), std::string::npos);
    EXPECT_NE(log.find("[device][open]"), std::string::npos);
}

TEST_F(worker_e2e, log_level_from_the_command_line) {
    struct row {
        const char* level;
        bool info;
    };
    for (const row& r : {row{"0", true}, row{"2", true}, row{"7", false}, row{"-1", false}}) {
        auto ports = s_platform->allocate_ports(1, 4);
        ASSERT_TRUE(ports);
        worker_proc::options opts;
        for (int32_t p : ports->ports())
            opts.args.push_back(std::to_string(p));
        opts.args.push_back("0");
        opts.args.push_back(r.level);
        worker_proc w(ports->ports(), opts);
        ASSERT_TRUE(worker_proc::started(*s_platform, ports->ports()));
        host_end h;
        ASSERT_TRUE(h.open(ports->ports()));
        const auto& p = ports->ports();
        const std::string path = quil::emu::card_root(s_platform->dir(), 1) + "/opt/data/quilLog/quil_worker/quil_worker_port" +
                                 std::to_string(p[0]) + "_" + std::to_string(p[1]) + "_" + std::to_string(p[2]) +
                                 "_" + std::to_string(p[3]) + ".log";
        h.close();  // the worker ends once its host's end is gone
        EXPECT_EQ(w.wait(15000), 0) << r.level;
        const std::string log = read_file(path);
        EXPECT_NE(log.find("worker started"), std::string::npos) << r.level;
        EXPECT_EQ(log.find("[device][start]") != std::string::npos, r.info) << r.level;
    }
}

}  // namespace
