// Peer-to-peer units and bandwidth tests end to end: the host runtime, the workers of two and
// three emulated cards and their "/dev/p2p", with bytes really moved between the cards' memory.
//
// The cards' driver copies a test's chunk from the start of the testing card's window into the
// second half of the target's window (platform/README.md).

#include <signal.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.hpp"
#include "quil_emu_client.hpp"

namespace {

using namespace std::chrono_literals;
using quil::emu::testing::platform;
using rt_e2e::bounded;
using rt_e2e::pattern;

// Every window in a unit gets this size, 1048576 bytes, unless a test overrides cmm_sizes.
constexpr u32 window = 1u << 20;  // each card's window
// 524288 bytes. The lower half of a window is what its card sends from and the upper half is where
// others write, so this is also the largest chunk a card accepts; the tests use exactly half as
// the largest good chunk and half + 1 as the refused one.
constexpr u32 half = window / 2;

// The statistics of a card's "/dev/p2p" (card 0: the host's).
std::map<std::string, long> p2p_stats(int card, const std::string& run) {
    // The node answers with whitespace-separated key=value items. An item such as "peers=3"
    // becomes out["peers"] = 3; an item without '=' is skipped, and a value that is not a number
    // reads as 0.
    std::istringstream text(quil::emu::client::node_control(card, "/dev/p2p", "", "", run));
    std::map<std::string, long> out;
    for (std::string item; text >> item;) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            out[item.substr(0, eq)] = std::strtol(item.c_str() + eq + 1, nullptr, 10);
    }
    return out;
}

// Makes the card's default context the current one. The copies and fills in this file name no card
// themselves, so this has to come before them whenever the card changes.
void use_card(s32 card) {
    quilrtContext c = nullptr;
    quilrtGetDefaultContext(&c, card);
    quilrtSetCurrentContext(c);
}

// device_num takes the full length of the list while the loop stops at the array's capacity, so an
// overlong list yields a count that is too large but no write past the arrays. test_of and set_of
// are built the same way.
quilrtP2PUnitConfig unit_of(const std::vector<u32>& cards, u32 size = window) {
    quilrtP2PUnitConfig cfg{};
    cfg.device_num = static_cast<u32>(cards.size());
    for (size_t k = 0; k < cards.size() && k < QUIL_P2P_MAX_DEVICES; ++k) {
        cfg.device_ids[k] = cards[k];
        cfg.cmm_sizes[k] = size;
    }
    return cfg;
}

// A unit of `cards` with windows of `window` bytes; null (and a failure) when not set up.
quilrtP2PUnit* make_unit(const std::vector<u32>& cards) {
    const quilrtP2PUnitConfig cfg = unit_of(cards);
    quilrtP2PUnit* unit = nullptr;
    EXPECT_EQ(quilrtCreateP2PUnit(&cfg, &unit), 0);
    return unit;
}

// The field order matters because tests write it as bare braces: {2, 10, 100000, 4096} means card
// 2, ten loops, 100000 us (100 ms) between them, 4096 bytes each.
struct target {
    u32 card;
    u32 loops;
    u32 interval_us;
    u64 chunk;
};

// The time-out is in milliseconds, and -1 means no limit. It covers the whole test with all its
// targets, so loops times interval has to stay below it for a test that is meant to succeed.
quilrtP2PTestConfig test_of(s32 card, const std::vector<target>& targets, s32 timeout = 5000) {
    quilrtP2PTestConfig t{};
    t.device_id = card;
    t.timeout = timeout;
    t.target_num = static_cast<u32>(targets.size());
    for (size_t k = 0; k < targets.size() && k < QUIL_P2P_MAX_TARGETS; ++k)
        t.infos[k] = {targets[k].card, targets[k].loops, targets[k].interval_us, targets[k].chunk};
    return t;
}

// The results start out zeroed, so a target id or count that is not zero after the trigger was
// written by the call and not left over from here.
quilrtP2PTestSet set_of(const std::vector<quilrtP2PTestConfig>& tests) {
    quilrtP2PTestSet set{};
    set.test_num = static_cast<s32>(tests.size());
    for (size_t i = 0; i < tests.size() && i < QUIL_P2P_MAX_TESTS; ++i)
        set.configs[i] = tests[i];
    return set;
}

// The window's card; -1 when the unit has none.
size_t slot_of(const quilrtP2PUnit& unit, u32 card) {
    // Gives the index shared by device_ids and cmm_addrs, not a card number: in a unit of {3, 1,
    // 2}, card 1 has slot 0 + 1 = 1. The not-found value is the largest size_t, so it must not be
    // used as an index.
    for (u32 k = 0; k < unit.device_num; ++k)
        if (unit.device_ids[k] == card)
            return k;
    return static_cast<size_t>(-1);
}

std::vector<uint8_t> read_card(s32 card, u64 addr, size_t size) {
    use_card(card);
    // Prefilled with 0xEE rather than zero, so that bytes the copy did not write cannot pass for
    // the zeros expected beyond a chunk.
    std::vector<uint8_t> out(size, 0xEE);
    if (quilrtMemcpy(out.data(), reinterpret_cast<void*>(addr), size, QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
        ADD_FAILURE() << "read of card " << card << " failed";
    return out;
}

// Each card's send half gets a pattern of its own, its receive half zeros.
void fill_windows(const quilrtP2PUnit& unit) {
    // The pattern is seeded with the card number, which lets a reader tell from the received bytes
    // which card sent them. The function returns void because ASSERT_EQ can only be used in such
    // functions.
    for (u32 k = 0; k < unit.device_num; ++k) {
        const s32 card = static_cast<s32>(unit.device_ids[k]);
        use_card(card);
        const auto data = pattern(half, unit.device_ids[k]);
        void* send = reinterpret_cast<void*>(unit.cmm_addrs[k]);
        void* receive = reinterpret_cast<void*>(unit.cmm_addrs[k] + half);
        ASSERT_EQ(quilrtMemcpy(send, data.data(), half, QUIL_MEMCPY_HOST_TO_DEVICE), 0) << "card " << card;
        ASSERT_EQ(quilrtMemset(receive, 0, half), 0) << "card " << card;
    }
}

pid_t card_kernel_pid(const platform& p, int card) {
    // Looks for a status line that starts with the card's tag and also contains "running"; atoi
    // then reads the digits after the tag and stops at the first other character. Callers must
    // check for the -1, since kill() with pid -1 signals every process it may reach.
    std::istringstream text(p.status());
    const std::string tag = "card " + std::to_string(card) + ": kernel pid ";
    for (std::string line; std::getline(text, line);)
        if (line.rfind(tag, 0) == 0 && line.find("running") != std::string::npos)
            return static_cast<pid_t>(std::atoi(line.c_str() + tag.size()));
    return -1;
}

// Gives -1 when the runtime reports no active device, which is how a test shows that a refused
// call activated nothing.
s32 active_device() {
    s32 device = -1;
    return quilrtGetDevice(&device) == 0 ? device : -1;
}

// Three cards running their own daemon and worker, shared by the suite.
class P2PE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = platform::start(rt_e2e::card_options(3, false), &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    // Runs before each test. If the suite's platform did not start, the assertion ends the test
    // here, before the null pointer is used. Node 0 is the host's and 1 to 3 are the cards', so
    // switches set by an earlier test are reset on all four.
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        for (int card = 0; card <= 3; ++card)
            s_platform->node_control(card, "/dev/p2p", "reset");
        ASSERT_EQ(quilInit(nullptr), 0);
    }
    void TearDown() override { quilFinalize(); }
    static const std::string& run() { return s_platform->dir(); }
    // A missing key gives -1 and not 0, so a check such as "configured" == 0 cannot pass merely
    // because the node did not answer with that key.
    static long stat(int card, const std::string& key) {
        const auto s = p2p_stats(card, run());
        const auto it = s.find(key);
        return it == s.end() ? -1 : it->second;
    }

    static inline std::unique_ptr<platform> s_platform;
};

TEST_F(P2PE2E, UnitSetUpAndRemovalOnTwoAndThreeCards) {
    // The second list is deliberately out of order: device_ids must come back as 3, 1, 2, as
    // configured and not sorted. Both lists end in card 2, so card 2 is the active device after
    // either set-up.
    for (const std::vector<u32>& cards : {std::vector<u32>{1, 2}, std::vector<u32>{3, 1, 2}}) {
        SCOPED_TRACE(cards.size());
        const quilrtP2PUnitConfig cfg = unit_of(cards);
        quilrtP2PUnit* unit = nullptr;
        ASSERT_EQ(quilrtCreateP2PUnit(&cfg, &unit), 0);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->device_num, cards.size());
        for (size_t k = 0; k < cards.size(); ++k) {
            EXPECT_EQ(unit->device_ids[k], cards[k]);
            EXPECT_EQ(unit->activated[k], 1);
            EXPECT_EQ(unit->cmm_allocated[k], 1);
            EXPECT_NE(unit->cmm_addrs[k], 0u);
            EXPECT_EQ(stat(static_cast<int>(cards[k]), "configured"), 1) << "card " << cards[k];
            EXPECT_EQ(stat(static_cast<int>(cards[k]), "peers"), static_cast<long>(cards.size()))
                << "every card holds the whole table";
        }
        EXPECT_EQ(active_device(), static_cast<s32>(cards.back())) << "bound to the last card's default context";
        EXPECT_EQ(quilrtLatencyLoopback("unit", 4, true), 0);

        EXPECT_EQ(quilrtDestoryP2PUnit(unit), 0);
        // The reset serves as a probe: it returns QUIL_ERR_DEVICE_NOT_ACTIVE only if the removal
        // has already given up the unit's hold on the card.
        for (u32 card : cards) {
            EXPECT_EQ(stat(static_cast<int>(card), "configured"), 0) << "card " << card;
            EXPECT_EQ(quilrtResetDevice(static_cast<s32>(card)), QUIL_ERR_DEVICE_NOT_ACTIVE)
                << "the unit's activation of card " << card << " is released";
        }
    }
    EXPECT_EQ(quilrtDestoryP2PUnit(nullptr), 0);
}

TEST_F(P2PE2E, BandwidthTestMovesAndChecksTheBytes) {
    // The order here is chunk before loops, the reverse of target, so {1, 2, 4096, 3} is three
    // loops of 4096 bytes from card 1 to card 2.
    struct flow {
        u32 from, to;
        u64 chunk;
        u32 loops;
    };
    struct bw_case {
        const char* name;
        std::vector<u32> cards;
        // All flows of one inner list must have the same `from`, because the testing card is taken
        // from the first of them. Within a case each card may be the target of one flow only: a
        // second flow would overwrite the same receive half and break the byte comparison.
        std::vector<std::vector<flow>> tests;  // one test per testing card, its flows in target order
    } cases[] = {
        {"two cards, each to the other", {1, 2}, {{{1, 2, 4096, 3}}, {{2, 1, 65536 + 8, 1}}}},
        {"three cards, two targets in one test, a full half",
         {1, 2, 3},
         {{{1, 2, 300000, 2}, {1, 3, half, 1}}, {{2, 1, 1, 4}}}},
    };
    for (const bw_case& c : cases) {
        SCOPED_TRACE(c.name);
        const quilrtP2PUnitConfig cfg = unit_of(c.cards);
        quilrtP2PUnit* unit = nullptr;
        ASSERT_EQ(quilrtCreateP2PUnit(&cfg, &unit), 0);
        fill_windows(*unit);
        // The platform is shared by the suite and its counters may already have moved, so the
        // checks below compare differences from these values.
        std::map<u32, long> doorbells, received;
        for (u32 card : c.cards) {
            doorbells[card] = stat(static_cast<int>(card), "doorbells");
            received[card] = stat(static_cast<int>(card), "bytes_in");
        }
        std::vector<quilrtP2PTestConfig> tests;
        for (const auto& flows : c.tests) {
            std::vector<target> targets;
            for (const flow& f : flows)
                targets.push_back({f.to, f.loops, 0, f.chunk});
            tests.push_back(test_of(static_cast<s32>(flows.front().from), targets));
        }
        // Not const, because the trigger writes its results into the same set that carries the
        // configurations.
        quilrtP2PTestSet set = set_of(tests);
        EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &set); }), 0);

        std::map<u32, long> rings, bytes;
        for (size_t i = 0; i < c.tests.size(); ++i) {
            const auto& flows = c.tests[i];
            // A failed test has a count of 0, so this must hold before the per-target results are
            // read.
            ASSERT_EQ(set.results[i].target_num, flows.size()) << "test " << i;
            for (size_t k = 0; k < flows.size(); ++k) {
                const flow& f = flows[k];
                EXPECT_EQ(set.results[i].results[k].target_id, f.to);
                EXPECT_GT(set.results[i].results[k].time_avg, 0u) << "the card's mean time of a loop";
                // Each loop rings the target once and delivers the whole chunk again. In the
                // three-card case card 2 expects 2 doorbells and 600000 bytes, card 3 expects 1
                // and 524288, and card 1 expects 4 and 4.
                rings[f.to] += f.loops;
                bytes[f.to] += static_cast<long>(f.loops * f.chunk);
                // the target's receive half holds the source's bytes, and nothing beyond the chunk
                const size_t to = slot_of(*unit, f.to);
                // Every loop writes to the same place, so however many loops ran, the half holds a
                // single copy of the chunk at its start.
                const auto got = read_card(static_cast<s32>(f.to), unit->cmm_addrs[to] + half, half);
                const auto sent = pattern(half, f.from);
                EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + static_cast<long>(f.chunk), got.begin()))
                    << f.from << " -> " << f.to;
                // A chunk of exactly half fills the buffer, and got[f.chunk] would then lie one
                // past its end.
                if (f.chunk < half) {
                    EXPECT_EQ(got[f.chunk], 0) << "only the chunk moved";
                }
            }
        }
        for (u32 card : c.cards) {
            EXPECT_EQ(stat(static_cast<int>(card), "doorbells") - doorbells[card], rings[card]) << "card " << card;
            EXPECT_EQ(stat(static_cast<int>(card), "bytes_in") - received[card], bytes[card]) << "card " << card;
        }
        EXPECT_EQ(quilrtDestoryP2PUnit(unit), 0);
    }
}

TEST_F(P2PE2E, ArgumentsBeyondTheRecordsAreRefusedBeforeAnythingIsSent) {
    const long tests_before = stat(1, "tests");
    quilrtP2PUnit* unit = nullptr;
    // Only the count is raised; the two entries stay valid, so the refusal can come from nothing
    // but the count.
    const quilrtP2PUnitConfig nine = [] {
        quilrtP2PUnitConfig c = unit_of({1, 2});
        c.device_num = 9;
        return c;
    }();
    // Takes the set by value, so the const sets can be passed to a call that wants a writable one
    // and no case alters the set of another. The unit is null throughout, so these outcomes do not
    // depend on a unit being set up.
    auto trigger = [](quilrtP2PTestSet set) { return quilrtP2PTriggerTest(nullptr, &set); };
    quilrtP2PTestSet many = set_of({test_of(1, {{2, 1, 0, 4096}})});
    many.test_num = 9;
    quilrtP2PTestSet wide = set_of({test_of(1, {{2, 1, 0, 4096}})});
    wide.configs[0].target_num = 8;
    // 1ull << 32 is 4294967296, one more than 32 bits can hold; cut down to 32 bits it would turn
    // into a chunk of 0.
    const quilrtP2PTestSet huge_chunk = set_of({test_of(1, {{2, 1, 0, 1ull << 32}})});
    // A negative count is treated like an empty set: the call succeeds and does nothing.
    quilrtP2PTestSet none = set_of({});
    none.test_num = -1;
    const quilrtP2PUnitConfig two = unit_of({1, 2});

    const struct {
        const char* name;
        std::function<quilError()> call;
        quilError expected;
    } cases[] = {
        {"unit of nine cards", [&] { return quilrtCreateP2PUnit(&nine, &unit); }, QUIL_ERR_P2P_ILLEGAL_PARAM},
        {"no unit config", [&] { return quilrtCreateP2PUnit(nullptr, &unit); }, QUIL_ERR_P2P_NULL_POINTER},
        {"no unit out-pointer", [&] { return quilrtCreateP2PUnit(&two, nullptr); }, QUIL_ERR_P2P_NULL_POINTER},
        {"no test set", [] { return quilrtP2PTriggerTest(nullptr, nullptr); }, QUIL_ERR_P2P_NULL_POINTER},
        {"nine tests", [&] { return trigger(many); }, QUIL_ERR_P2P_ILLEGAL_PARAM},
        {"eight targets", [&] { return trigger(wide); }, QUIL_ERR_P2P_ILLEGAL_PARAM},
        {"chunk beyond 32 bits", [&] { return trigger(huge_chunk); }, QUIL_ERR_P2P_ILLEGAL_PARAM},
        {"no tests", [&] { return trigger(none); }, 0},
        {"result fetch", [] { return quilrtP2PGetResTest(); }, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(unit, nullptr) << c.name;
    }
    EXPECT_EQ(active_device(), -1) << "no card was activated";
    EXPECT_EQ(stat(1, "tests"), tests_before) << "no test reached a card";
}

TEST_F(P2PE2E, FailedSetUpTakesBackEverythingItMade) {
    // Each case breaks set-up at a different point: activation, window allocation, the driver's
    // list or a card's table. Card 9 does not exist on this three-card platform, and switch_card 0
    // addresses the host's node.
    const struct {
        const char* name;
        std::vector<u32> cards;
        // Written to cmm_sizes[2], so it only has meaning in a case with three cards. 0x80000000
        // asks for 2 GiB.
        u32 third_window;  // 0: as the others
        int switch_card;   // -1: none
        const char* key;
    } cases[] = {
        {"second activation fails", {1, 9}, 0, -1, ""},
        {"third window cannot be allocated", {1, 2, 3}, 0x80000000u, -1, ""},
        {"a card missing from the driver's list", {1, 2}, 0, 0, "hide"},
        {"the driver's list cannot be read", {1, 2}, 0, 0, "fail_next"},
        {"the second card refuses its table", {1, 2, 3}, 0, 2, "fail_next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Switches set for the previous case, such as a hidden card, would otherwise still act in
        // this one.
        for (int card = 0; card <= 3; ++card)
            s_platform->node_control(card, "/dev/p2p", "reset");
        // For "hide" the value is the card to hide, here card 2 of the unit {1, 2}.
        if (c.switch_card >= 0)
            s_platform->node_control(c.switch_card, "/dev/p2p", c.key, std::string(c.key) == "hide" ? "2" : "1");
        quilrtP2PUnitConfig cfg = unit_of(c.cards);
        if (c.third_window)
            cfg.cmm_sizes[2] = c.third_window;
        // Starts as a non-null dummy, so finding null afterwards proves that the failing call
        // itself cleared the out-pointer.
        auto* unit = reinterpret_cast<quilrtP2PUnit*>(0x1);
        EXPECT_EQ(quilrtCreateP2PUnit(&cfg, &unit), QUIL_ERR_P2P_OPEN);
        EXPECT_EQ(unit, nullptr);
        // Goes over all three cards, not just those of the case, so a table or activation left on
        // the wrong card is found too.
        for (int card = 1; card <= 3; ++card) {
            EXPECT_EQ(stat(card, "configured"), 0) << "no table is left on card " << card;
            EXPECT_EQ(quilrtResetDevice(card), QUIL_ERR_DEVICE_NOT_ACTIVE) << "card " << card << " is released";
        }
    }
}

TEST_F(P2PE2E, SecondTestOnACardWhileOneRunsIsRefused) {
    quilrtP2PUnit* unit = make_unit({1, 2});
    ASSERT_NE(unit, nullptr);
    // two tests of card 1 at once, each running about a second
    quilrtP2PTestSet set = set_of({test_of(1, {{2, 10, 100000, 4096}}), test_of(1, {{2, 10, 100000, 4096}})});
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &set); }), QUIL_ERR_P2P_EXECUTE_FAIL);
    EXPECT_EQ(set.results[0].target_num + set.results[1].target_num, 1u) << "one ran, the other was refused";
    EXPECT_EQ(set.results[0].results[0].target_id, 2u);
    EXPECT_EQ(set.results[1].results[0].target_id, 2u) << "a refused test keeps its target ids";

    quilrtP2PTestSet again = set_of({test_of(1, {{2, 1, 0, 4096}})});
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &again); }), 0) << "the worker serves the next test";
    EXPECT_EQ(again.results[0].target_num, 1u);
    EXPECT_EQ(quilrtDestoryP2PUnit(unit), 0);
}

TEST_F(P2PE2E, RefusedTestsReportTheirFailure) {
    quilrtP2PUnit* unit = make_unit({1, 2});
    ASSERT_NE(unit, nullptr);
    // test 0 and 2 fail, test 1 runs: the call returns the last failure, test 1 has its results
    quilrtP2PTestSet set = set_of({test_of(1, {{2, 1, 0, half + 1}}), test_of(2, {{1, 1, 0, 64}}),
                                   test_of(7, {{1, 1, 0, 64}})});
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &set); }), QUIL_ERR_DEVICE_INVALID_ID);
    EXPECT_EQ(set.results[0].target_num, 0u) << "a chunk beyond half a window is refused by the card";
    EXPECT_EQ(set.results[0].results[0].target_id, 2u);
    EXPECT_EQ(set.results[1].target_num, 1u);
    EXPECT_EQ(set.results[1].results[0].target_id, 1u);
    EXPECT_EQ(quilrtDestoryP2PUnit(unit), 0);
}

TEST_F(P2PE2E, TimeOuts) {
    quilrtP2PUnit* unit = make_unit({1, 2});
    ASSERT_NE(unit, nullptr);
    const long failed = stat(1, "failed");

    // the card's result wait ends after 300 ms of a test that runs two seconds
    quilrtP2PTestSet slow = set_of({test_of(1, {{2, 50, 40000, 4096}}, 300)});
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &slow); }), QUIL_ERR_P2P_EXECUTE_FAIL);
    EXPECT_EQ(slow.results[0].target_num, 0u);
    // The call came back after 300 ms while the card goes on for about two seconds. Polling for up
    // to 100 x 20 ms lets it finish, because a card still busy with one test refuses the next.
    for (int i = 0; i < 100 && stat(1, "failed") == failed; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stat(1, "failed"), failed + 1) << "the abandoned test ended on the card";

    // no time limit: the host waits past its 3 s margin for a test of about 3.5 s
    quilrtP2PTestSet unbounded = set_of({test_of(1, {{2, 8, 500000, 4096}}, -1)});
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &unbounded); }), 0);
    EXPECT_EQ(unbounded.results[0].target_num, 1u);

    // a testing card that stops answering once its test runs: the host gives up after the
    // time-out and its margin; the card answers again later (its late reply is dropped)
    const pid_t worker = rt_e2e::card_end_pid(run(), 1);
    ASSERT_GT(worker, 0);
    // Read before the stopper thread starts, so that the thread sees the counter move once the
    // card has begun the test. Stopping the worker earlier could catch it before it took the test
    // at all.
    const long tests = stat(1, "tests");
    std::thread stopper([&] {
        for (int i = 0; i < 500 && stat(1, "tests") == tests; ++i)
            std::this_thread::sleep_for(20ms);
        rt_e2e::stop_process(worker);
        // The host waits 500 ms plus its 3 s margin; the worker must stay stopped for longer than
        // that, or its answer would arrive in time.
        std::this_thread::sleep_for(5s);  // past the host's 3.5 s
        ::kill(worker, SIGCONT);
    });
    quilrtP2PTestSet stuck = set_of({test_of(1, {{2, 10, 100000, 4096}}, 500)});
    const quilError rc = bounded([&] { return quilrtP2PTriggerTest(unit, &stuck); });
    // Joined before the checks and before the unit is removed, so the worker has been resumed and
    // card 1 can answer the removal.
    stopper.join();
    EXPECT_EQ(rc, QUIL_ERR_TASK_TIMEOUT);
    EXPECT_EQ(stuck.results[0].target_num, 0u);
    EXPECT_EQ(quilrtDestoryP2PUnit(unit), 0);
}

TEST_F(P2PE2E, TestingCardsWorkerGoingAwayEndsTheTest) {
    quilrtP2PUnit* unit = make_unit({1, 2});
    ASSERT_NE(unit, nullptr);
    const pid_t worker = rt_e2e::card_end_pid(run(), 1);
    ASSERT_GT(worker, 0);
    const long failed = stat(1, "failed");
    // The kill lands well inside the test, which would run for about 100 x 50 ms = 5 s with a
    // limit of 10 s, so neither its normal end nor its time-out can come first.
    std::thread killer([worker] {
        std::this_thread::sleep_for(300ms);
        ::kill(worker, SIGKILL);
    });
    quilrtP2PTestSet set = set_of({test_of(1, {{2, 100, 50000, 4096}}, 10000)});
    // A dead worker is reported differently from a silent one: a worker that is merely stopped
    // leads to QUIL_ERR_TASK_TIMEOUT in the time-out test.
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &set); }), QUIL_ERR_TASK_EXECUTE_FAIL);
    killer.join();
    // The card notices the loss on its own, possibly after the host's call has returned, so its
    // counter is polled for up to two seconds.
    for (int i = 0; i < 100 && stat(1, "failed") == failed; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stat(1, "failed"), failed + 1) << "the card ended the test of the dead worker";
    bounded([&] { return quilrtDestoryP2PUnit(unit); });  // card 1 no longer answers its removal
    EXPECT_EQ(stat(2, "configured"), 0);
    EXPECT_EQ(quilrtResetDevice(1), QUIL_ERR_DEVICE_NOT_ACTIVE) << "every card is reset all the same";
    EXPECT_EQ(quilrtResetDevice(2), QUIL_ERR_DEVICE_NOT_ACTIVE);
}

// A target card whose kernel dies during a test: a platform of its own, which the test leaves
// with a card gone.
TEST(P2PCardGone, TargetCardGoingAwayDuringATestFailsThatTestOnly) {
    std::string error;
    auto p = platform::start(rt_e2e::card_options(3, false), &error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(quilInit(nullptr), 0);
    quilrtP2PUnit* unit = make_unit({1, 2, 3});
    ASSERT_NE(unit, nullptr);
    // Has to be looked up while the kernel is alive, since only a line marked as running is
    // accepted.
    const pid_t kernel = card_kernel_pid(*p, 3);
    ASSERT_GT(kernel, 0);
    std::thread killer([kernel] {
        std::this_thread::sleep_for(300ms);
        ::kill(kernel, SIGKILL);
    });
    // card 1 sends to card 3 for about five seconds; card 2 to card 1 at once
    quilrtP2PTestSet set = set_of({test_of(1, {{3, 100, 50000, 4096}}, 10000), test_of(2, {{1, 2, 0, 4096}})});
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &set); }), QUIL_ERR_P2P_EXECUTE_FAIL);
    killer.join();
    EXPECT_EQ(set.results[0].target_num, 0u) << "the test into the card that went away failed";
    EXPECT_EQ(set.results[1].target_num, 1u) << "the other test ran";
    // An absolute value works here, unlike in the suite, because this platform is new and no other
    // test has run on it.
    EXPECT_EQ(p2p_stats(1, p->dir())["failed"], 1);
    // Kept as the baseline for the last check: the set-ups further down must raise the host's
    // "reads" above this value.
    const auto hosts = p2p_stats(0, p->dir());
    bounded([&] { return quilrtDestoryP2PUnit(unit); });
    EXPECT_EQ(p2p_stats(1, p->dir())["configured"], 0);
    EXPECT_EQ(p2p_stats(2, p->dir())["configured"], 0);
    EXPECT_EQ(quilrtResetDevice(3), QUIL_ERR_DEVICE_NOT_ACTIVE) << "the card gone is reset all the same";

    // the host's driver no longer lists the card: a new unit with it fails, one without works
    const quilrtP2PUnitConfig with_gone = unit_of({1, 3});
    // `unit` still holds the address of the removed unit at this point, so null afterwards shows
    // that the failed call overwrote it.
    EXPECT_NE(quilrtCreateP2PUnit(&with_gone, &unit), 0);
    EXPECT_EQ(unit, nullptr);
    const quilrtP2PUnitConfig rest = unit_of({2, 1});
    ASSERT_EQ(quilrtCreateP2PUnit(&rest, &unit), 0);
    EXPECT_EQ(quilrtDestoryP2PUnit(unit), 0);
    EXPECT_GT(p2p_stats(0, p->dir())["reads"], hosts.at("reads"));
    // Called while p is still in scope, so the runtime shuts down before the platform is
    // destroyed.
    quilFinalize();
}

// A card that answers a test with more results than it has targets: the answer is refused, and
// the other test's answer is taken.
TEST(P2PFaultCard, AnswerWithMoreResultsThanTargetsIsRefused) {
    std::string error;
    auto p = platform::start(rt_e2e::card_options(2, true), &error);
    ASSERT_TRUE(p) << error;
    // Only card 1 gets the argument; card 2 keeps answering normally, which is what lets the
    // second test of the set succeed.
    rt_e2e::set_card_args(p->dir(), 1, {"--p2p-results=3"});
    ASSERT_EQ(quilInit(nullptr), 0);
    quilrtP2PUnit* unit = make_unit({1, 2});
    ASSERT_NE(unit, nullptr);
    quilrtP2PTestSet set = set_of({test_of(1, {{2, 1, 0, 64}}), test_of(2, {{1, 1, 0, 64}})});
    EXPECT_EQ(bounded([&] { return quilrtP2PTriggerTest(unit, &set); }), QUIL_ERR_P2P_EXECUTE_FAIL);
    // The whole answer is dropped and not cut down to the one expected result: the count stays 0,
    // and the entry keeps just the target id that was asked for.
    EXPECT_EQ(set.results[0].target_num, 0u) << "three results for one target";
    EXPECT_EQ(set.results[0].results[0].target_id, 2u);
    ASSERT_EQ(set.results[1].target_num, 1u);
    EXPECT_EQ(set.results[1].results[0].time_avg, 1000u);
    EXPECT_EQ(quilrtDestoryP2PUnit(unit), 0);
    quilFinalize();
}

}  // namespace
