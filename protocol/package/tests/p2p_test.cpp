/*
 * Runs the p2p host and card message classes against each other in one process. A host request is
 * encoded to a frame, a card object decodes it, and the card's reply, encoded under the received
 * head, goes back through the host's decoder. One table of operations feeds that round trip, while
 * the other tests give the same classes hand-built envelopes, cut frames, null lists and failing
 * allocations. Log checks rely on the capture installed by the global environment and on a mark
 * set before the call whose text they wait for.
 */
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fail.hpp"
#include "log_capture.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"
#include "runtime/p2p.hpp"

namespace p2p = quil::pkg::runtime::p2p;
using quil::pkg::head;
using quil_test::alloc_fail;
using quil_test::log_capture;
using host_call = quil::pkg::host::p2p_request;
using host_reply = quil::pkg::host::p2p_response;
using card_call = quil::pkg::device::p2p_response;
using card_reply = quil::pkg::device::p2p_request;
using bytes = std::vector<uint8_t>;

namespace {

// GoogleTest runs SetUp of a global environment before the first test, so the log capture is in
// place before a test sets a mark.
class env_setup : public ::testing::Environment {
    void SetUp() override { log_capture::install(); }
};
// The call has to run during static initialization, ahead of the test run, and a namespace-scope
// variable achieves that. GoogleTest owns the environment from here on, so g_env must not be
// deleted.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new env_setup);

// The operation goes into the first field from bit 16 upwards, over the constant 0x300: the
// bandwidth test, api 1, gives 0x10300. The default sequence number suits frames built by the
// classes themselves; craft passes its own.
head call_head(p2p::API api, uint64_t seq = 0x77) {
    return head{0x300u + (static_cast<uint32_t>(api) << 16), seq, 1, 2, 3};
}

// Records whose fields use the full width of their types, negative ids included.
std::vector<p2p::p2p_config> configs(size_t n, uint64_t salt = 0) {
    // The values depend only on n and salt, so a test can call this again for its expected list
    // instead of keeping the first one. Ids run 0, -2, 2, -4. The third value wraps in 64 bits:
    // for i = 1 the product is 2, for i = 2 it is 0x8000000000000003. Salt changes the second
    // value alone, which is enough to tell configs(3, 100) from the first three records of
    // configs(8).
    std::vector<p2p::p2p_config> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({static_cast<int32_t>(i % 2 ? -1 - static_cast<int>(i) : static_cast<int>(i)),
                       0xF000000000000000ull + i + salt, 0x8000000000000001ull * (i + 1), 0x1000ull << i,
                       0x80000000u + static_cast<uint32_t>(i)});
    return out;
}
// Ids start at -5 and reach 1 for seven targets, so negative, zero and positive ids occur in one
// list. The second value counts down from the 32-bit maximum and the last keeps its top bit set,
// which would expose a signed or narrowed field on the way.
std::vector<p2p::bwt_config> targets(size_t n) {
    std::vector<p2p::bwt_config> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({static_cast<int32_t>(-5 + static_cast<int>(i)), 0xFFFFFFFFu - static_cast<uint32_t>(i),
                       static_cast<uint32_t>(i * 10), 0x80000000u | static_cast<uint32_t>(i)});
    return out;
}
// The first record has id -1, and its second value, 0xFFFFFFFFFF, already needs 40 bits. The
// all-ones 64-bit value is only in the record with index 1, so a list of one record does not
// contain it.
std::vector<p2p::bwt_result> results(size_t n) {
    std::vector<p2p::bwt_result> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({static_cast<int32_t>(i) - 1, 0xFFFFFFFFFFull * (i + 1), 0, i == 1 ? ~0ull : 0});
    return out;
}

// Fields are compared by name, not as raw bytes, so padding cannot matter. The price is that a
// field added to one of these structs needs a line in its overload, or the round trip would not
// notice its loss.
void expect_same(const std::vector<p2p::p2p_config>& a, const std::vector<p2p::p2p_config>& b) {
    // ASSERT_EQ returns from this helper only. It keeps the loop from indexing past the shorter
    // list, but the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].target_id, b[i].target_id) << i;
        EXPECT_EQ(a[i].dma_pci_addr, b[i].dma_pci_addr) << i;
        EXPECT_EQ(a[i].mbox_pci_addr, b[i].mbox_pci_addr) << i;
        EXPECT_EQ(a[i].cmm_phy_addr, b[i].cmm_phy_addr) << i;
        EXPECT_EQ(a[i].cmm_size, b[i].cmm_size) << i;
    }
}
void expect_same(const std::vector<p2p::bwt_config>& a, const std::vector<p2p::bwt_config>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].target_id, b[i].target_id) << i;
        EXPECT_EQ(a[i].loop_count, b[i].loop_count) << i;
        EXPECT_EQ(a[i].loop_interval, b[i].loop_interval) << i;
        EXPECT_EQ(a[i].chunk_size, b[i].chunk_size) << i;
    }
}
void expect_same(const std::vector<p2p::bwt_result>& a, const std::vector<p2p::bwt_result>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].target_id, b[i].target_id) << i;
        EXPECT_EQ(a[i].avg, b[i].avg) << i;
        EXPECT_EQ(a[i].min, b[i].min) << i;
        EXPECT_EQ(a[i].max, b[i].max) << i;
    }
}

// One p2p operation through the whole loop: host encode, card decode, card reply under the
// received frame head, host decode.
struct loop_case {
    const char* name;
    // Takes a const request because the builder calls can be made on a const object; they still
    // change what encode will send.
    std::function<void(const host_call&)> call;
    // The operation put into the frame head and expected from the card's decoder, in refused rows
    // too.
    p2p::API api;
    // When false, the host's encode must still succeed; the card's decode then refuses the frame,
    // and the reply sent for it must be refused by the host.
    bool card_accepts;
    // Called only after a successful decode, so refused rows may leave it null.
    std::function<void(const card_call&)> card_reads;
    std::vector<p2p::bwt_result> reply_results;
    // Sent in every row but expected back only in accepted ones. A refused row sends -1, and the
    // host must still report 0.
    int status;
};

// An empty vector may hand over a null pointer with count 0. That is a valid empty setup, unlike a
// null pointer with a count above 0.
void setup(const host_call& r, const std::vector<p2p::p2p_config>& c) {
    r.setup_p2p_config(c.data(), static_cast<unsigned>(c.size()));
}
void start(const host_call& r, const std::vector<p2p::bwt_config>& c, int timeout) {
    r.start_bandwidth_test(c.data(), static_cast<unsigned>(c.size()), timeout);
}

// Built on the first call and kept for the whole run. The lambdas capture nothing and rebuild
// their lists when called, so no row refers to data that has gone. The rows sit on both sides of
// the limits: 8 configs and 7 targets pass, 9 and 8 are refused.
const std::vector<loop_case>& loop_cases() {
    static const std::vector<loop_case> cases = {
        {"setup of 8 cards", [](const host_call& r) { setup(r, configs(8)); }, p2p::API::P2P_SETUP_CONFIG, true,
         [](const card_call& c) {
             expect_same(configs(8), c.get_p2p_config());
             EXPECT_TRUE(c.get_bandwidth_test_config().empty());
         },
         {}, -7},
        {"setup of no card", [](const host_call& r) { setup(r, {}); }, p2p::API::P2P_SETUP_CONFIG, true,
         [](const card_call& c) { EXPECT_TRUE(c.get_p2p_config().empty()); }, {}, 0},
        {"fresh request is an empty setup", [](const host_call&) {}, p2p::API::P2P_SETUP_CONFIG, true,
         [](const card_call& c) { EXPECT_TRUE(c.get_p2p_config().empty()); }, {}, 0},
        {"second setup replaces the first",
         [](const host_call& r) {
             // The sizes and the salt separate replacing from other behaviour: appending would
             // give 11 records, over the limit of 8, and overwriting in place would leave five old
             // records behind.
             setup(r, configs(8));
             setup(r, configs(3, 100));
         },
         p2p::API::P2P_SETUP_CONFIG, true, [](const card_call& c) { expect_same(configs(3, 100), c.get_p2p_config()); },
         {}, 0},
        {"setup of 9 cards is refused", [](const host_call& r) { setup(r, configs(9)); }, p2p::API::P2P_SETUP_CONFIG,
         false, nullptr, {}, -1},
        {"bandwidth test of 7 targets", [](const host_call& r) { start(r, targets(7), 3000); },
         p2p::API::P2P_START_BANDWIDTH_TEST, true,
         [](const card_call& c) {
             expect_same(targets(7), c.get_bandwidth_test_config());
             EXPECT_EQ(c.get_bandwidth_test_timeout(), 3000);
         },
         results(7), 0},
        {"bandwidth test with time-out 0", [](const host_call& r) { start(r, targets(1), 0); },
         p2p::API::P2P_START_BANDWIDTH_TEST, true,
         [](const card_call& c) { EXPECT_EQ(c.get_bandwidth_test_timeout(), 0); }, results(1), 0},
        {"bandwidth test without limit and a failing card", [](const host_call& r) { start(r, targets(2), -1); },
         p2p::API::P2P_START_BANDWIDTH_TEST, true,
         [](const card_call& c) { EXPECT_EQ(c.get_bandwidth_test_timeout(), -1); }, results(3), -110},
        {"bandwidth test of 8 targets is refused", [](const host_call& r) { start(r, targets(8), 10); },
         p2p::API::P2P_START_BANDWIDTH_TEST, false, nullptr, {}, -1},
        {"bandwidth test keeps the unit's list",
         [](const host_call& r) {
             setup(r, configs(2));
             start(r, targets(1), 5);
         },
         p2p::API::P2P_START_BANDWIDTH_TEST, true,
         [](const card_call& c) {
             // Starting a test adds its targets without dropping the configs set earlier, so the
             // card must find both lists in one package.
             expect_same(configs(2), c.get_p2p_config());
             expect_same(targets(1), c.get_bandwidth_test_config());
         },
         {}, 0},
        {"remove after setup carries the list",
         [](const host_call& r) {
             // The remove call takes no list, so the 8 records the card reads can only come from
             // the setup before it.
             setup(r, configs(8));
             r.remove_p2p_config();
         },
         p2p::API::P2P_REMOVE_CONFIG, true, [](const card_call& c) { expect_same(configs(8), c.get_p2p_config()); },
         {}, 0},
        {"remove on a fresh request", [](const host_call& r) { r.remove_p2p_config(); }, p2p::API::P2P_REMOVE_CONFIG,
         true, [](const card_call& c) { EXPECT_TRUE(c.get_p2p_config().empty()); }, {}, 0},
    };
    return cases;
}

}  // namespace

TEST(pkg_p2p_loop, every_operation_host_to_card_and_back) {
    for (const auto& c : loop_cases()) {
        SCOPED_TRACE(c.name);
        host_call call;
        c.call(call);
        // Set after the operation was built, so the checks below also show that it leaves the api
        // and the lists alone.
        call.set_env({10, 20});
        const head h = call_head(c.api);
        unsigned size = 0;
        const uint8_t* frame = call.encode(h, size);
        // Holds for the rows over the limit as well: the count is checked by the card's decode,
        // not by the host's encode.
        ASSERT_NE(frame, nullptr);

        // the card side as the worker runs it: fresh objects, api -1 for what it cannot decode
        card_call card;
        card_reply reply;
        const bool accepted = card.decode(frame, size);
        EXPECT_EQ(accepted, c.card_accepts);
        EXPECT_EQ(card.get_api(), c.api);  // recorded also when the card's records refuse the lists
        if (accepted)
            c.card_reads(card);
        // UNKNOWN is what turns a card-side refusal into a failed decode on the host.
        reply.set_api(accepted ? card.get_api() : p2p::API::UNKNOWN);
        reply.set_status(c.status);
        // Results travel whatever the status says, and their count is not matched to the targets:
        // the row with status -110 asks for 2 targets, returns 3 results, and the host must
        // deliver all 3.
        reply.set_bandwidth_test_result(c.reply_results.data(), static_cast<unsigned>(c.reply_results.size()));
        unsigned reply_size = 0;
        // The frame begins with the head, so the card can reuse it in place. This reads the
        // request's buffer again, so call must still be alive and not encoded anew.
        const uint8_t* reply_frame = reply.encode(*reinterpret_cast<const head*>(frame), reply_size);
        ASSERT_NE(reply_frame, nullptr);
        EXPECT_EQ(std::memcmp(reply_frame, &h, sizeof(head)), 0);

        host_reply answer;
        EXPECT_EQ(answer.decode(reply_frame, reply_size), c.card_accepts);  // api -1 is no answer
        // Checked for refused replies too: the sequence number stays readable when the package is
        // rejected, so the answer can still be matched to its request.
        EXPECT_EQ(answer.get_seq_num(), static_cast<uint64_t>(h.seq_num));
        if (c.card_accepts) {
            EXPECT_EQ(answer.get_api(), c.api);
            EXPECT_EQ(answer.get_status(), c.status);
            expect_same(c.reply_results, answer.get_bandwidth_test_result());
        } else {
            EXPECT_EQ(answer.get_api(), p2p::API::P2P_SETUP_CONFIG);  // 0: no head passed yet
            EXPECT_EQ(answer.get_status(), 0);
            EXPECT_TRUE(answer.get_bandwidth_test_result().empty());
        }
    }
}

// One reply object is encoded twice and one answer object decodes both frames, so neither side may
// keep records from the round before. Five results followed by two must arrive as two, not seven.
TEST(pkg_p2p_loop, reply_lists_are_replaced) {
    card_reply reply;
    reply.set_api(p2p::API::P2P_START_BANDWIDTH_TEST);
    const auto first = results(5), second = results(2);
    reply.set_bandwidth_test_result(first.data(), 5);
    reply.set_bandwidth_test_result(second.data(), 2);
    unsigned size = 0;
    const uint8_t* frame = reply.encode(call_head(p2p::API::P2P_START_BANDWIDTH_TEST), size);
    ASSERT_NE(frame, nullptr);
    host_reply answer;
    ASSERT_TRUE(answer.decode(frame, size));
    expect_same(second, answer.get_bandwidth_test_result());
    // A null pointer with count 0 clears the list and does not block the encode that follows.
    reply.set_bandwidth_test_result(nullptr, 0);
    frame = reply.encode(call_head(p2p::API::P2P_START_BANDWIDTH_TEST), size);
    ASSERT_TRUE(answer.decode(frame, size));
    EXPECT_TRUE(answer.get_bandwidth_test_result().empty());
}

namespace {

// Hand-made p2p packages, wrapped in the runtime and top-level envelopes.
struct crafted {
    // The rows below fill this struct by position, so reordering the fields would change their
    // meaning without a compile error. Module 3 is the value both decoders take as p2p.
    int runtime_module = 3;
    bool head = true;
    bool body = true;
    // A plain int, so that values outside the known operations, such as -1 and 3, can be put into
    // a package. It has no effect when head is false.
    int api = 0;
    int configs = 0;  // entries of the request's p2p_configs
    int tests = 0;    // entries of the request's bandwidth_test_configs
};

template <class TopPayload>
bytes craft(const crafted& c) {
    // Builds from the outside in: top-level envelope, runtime envelope, p2p package. TopPayload
    // picks the direction, a request for the card's decoder or a response for the host's.
    TopPayload top;
    top.mutable_head()->set_seq_num(5);
    // Calling a mutable accessor is enough to make a submessage present, even with no field set.
    // The p2p head below relies on this too: with api 0 it is still sent as a present head.
    top.mutable_tail();
    auto* rt = top.mutable_body()->mutable_runtime();
    rt->mutable_head()->set_module(static_cast<quil::runtime::Module>(c.runtime_module));
    auto* rt_body = rt->mutable_body();
    rt_body->mutable_engine();
    auto* p = rt_body->mutable_p2p();
    if (c.head)
        p->mutable_head()->set_api(static_cast<quil::runtime::p2p::Api>(c.api));
    if (c.body) {
        auto* b = p->mutable_body();
        // The branch has to be chosen at compile time, because each body type offers only the
        // calls of its own branch and a plain if would not compile.
        if constexpr (std::is_same_v<TopPayload, quil::request::Payload>) {
            // The entries stay empty since only their number matters to the limit checks.
            for (int i = 0; i < c.configs; ++i)
                b->add_p2p_configs();
            for (int i = 0; i < c.tests; ++i)
                b->add_bandwidth_test_configs();
        } else {
            // A status other than 0, so a test can tell a body that was read from the value
            // reported when there is none.
            b->set_status(-3);
        }
    }
    const std::string env = top.SerializeAsString();
    bytes out(sizeof(head) + env.size());
    // This head names the setup operation whatever c.api says. The good package below has api 1
    // and must decode as a bandwidth test, so the decoders take the operation from the package and
    // not from the frame head. The sequence number 5 repeats the one in the envelope.
    const head h = call_head(p2p::API::P2P_SETUP_CONFIG, 5);
    std::memcpy(out.data(), &h, sizeof(h));
    std::memcpy(out.data() + sizeof(h), env.data(), env.size());
    return out;
}

}  // namespace

TEST(pkg_p2p_decode, rejections_log_and_keep_the_last_checked_api) {
    struct reject {
        const char* name;
        crafted shape;
        // One text serves both sides, so the card's decoder is expected to log the words "runtime
        // response" for a request as well.
        const char* log_text;
        // Marks rows about list limits, which a response has no lists to break. It also selects
        // the expected api: the row with 9 configs moves it from 1 to 0 and the one with 100000
        // moves it to 2, while the other rows must leave it at 1.
        bool card_only;
    };
    const reject rejects[] = {
        {"engine module named", {2, true, true, 1}, "current module 2 is not p2p module", false},
        {"head without body", {3, true, false, 1}, "p2p runtime response check payload fail, has head true has body false",
         false},
        {"body without head", {3, false, true, 1}, "p2p runtime response check payload fail, has head false has body true",
         false},
        {"api -1", {3, true, true, -1}, "unknown api -1 of p2p runtime response", false},
        {"api 3", {3, true, true, 3}, "unknown api 3 of p2p runtime response", false},
        {"9 configs", {3, true, true, 0, 9}, "p2p request with 9 configs, at most 8", true},
        {"8 targets", {3, true, true, 1, 0, 8}, "p2p request with 8 bandwidth test targets, at most 7", true},
        {"many empty configs", {3, true, true, 2, 100000}, "p2p request with 100000 configs, at most 8", true},
    };
    for (const auto& r : rejects) {
        SCOPED_TRACE(r.name);
        // Side 0 is the host's decoder fed with responses, side 1 the card's decoder fed with
        // requests.
        for (int side = 0; side < 2; ++side) {
            if (side == 0 && r.card_only)
                continue;
            host_reply host_side;
            card_call card_side;
            auto decode = [&](const bytes& f) {
                return side == 0 ? host_side.decode(f.data(), static_cast<unsigned>(f.size()))
                                 : card_side.decode(f.data(), static_cast<unsigned>(f.size()));
            };
            auto api = [&] { return side == 0 ? host_side.get_api() : card_side.get_api(); };
            // Both lists are exactly at their limits, and api 1 differs from the 0 of a fresh
            // object, so a kept api can be told from one that was reset.
            const crafted good_shape{3, true, true, 1, 8, 7};
            const bytes good = side == 0 ? craft<quil::response::Payload>(good_shape)
                                         : craft<quil::request::Payload>(good_shape);
            ASSERT_TRUE(decode(good));
            EXPECT_EQ(api(), p2p::API::P2P_START_BANDWIDTH_TEST);

            const bytes bad = side == 0 ? craft<quil::response::Payload>(r.shape) : craft<quil::request::Payload>(r.shape);
            // Set right before the bad decode, so a line logged for an earlier row or side cannot
            // satisfy the wait.
            log_capture::mark();
            EXPECT_FALSE(decode(bad));
            EXPECT_TRUE(log_capture::wait_for(r.log_text)) << log_capture::since_mark();
            // the previous good decode's api, or the bad one's when only its lists were refused
            EXPECT_EQ(api(), r.card_only ? static_cast<p2p::API>(r.shape.api) : p2p::API::P2P_START_BANDWIDTH_TEST);
            if (side == 0) {
                EXPECT_EQ(host_side.get_status(), 0);  // nothing left to read
            } else {
                // The good decode left 8 configs and 7 targets. They must be gone after a refusal,
                // even where the old api is kept.
                EXPECT_TRUE(card_side.get_p2p_config().empty());
                EXPECT_TRUE(card_side.get_bandwidth_test_config().empty());
            }

            ASSERT_TRUE(decode(good));  // the same object reads the next good package as the first
            EXPECT_EQ(api(), p2p::API::P2P_START_BANDWIDTH_TEST);
            if (side == 0) {
                EXPECT_EQ(host_side.get_status(), -3);
            } else {
                EXPECT_EQ(card_side.get_p2p_config().size(), 8u);
            }
        }
    }
}

TEST(pkg_p2p_decode, truncated_frames) {
    host_call call;
    const auto unit = configs(4);
    setup(call, unit);
    unsigned size = 0;
    const uint8_t* frame = call.encode(call_head(p2p::API::P2P_SETUP_CONFIG), size);
    ASSERT_NE(frame, nullptr);
    // A copy of the frame, which the loop can offer at any length without depending on the
    // encoder's buffer.
    const bytes good(frame, frame + size);
    card_call card;
    // Runs from 0 to one byte short of the full frame, so the cuts fall inside the frame head,
    // right behind it and inside the package. The same card object takes every cut and must still
    // read the whole frame afterwards.
    for (unsigned cut = 0; cut < good.size(); ++cut) {
        if (card.decode(good.data(), cut))
            ADD_FAILURE() << "a frame cut to " << cut << " bytes decoded";
        EXPECT_EQ(card.get_api(), p2p::API::P2P_SETUP_CONFIG);  // 0: no head was ever checked
    }
    ASSERT_TRUE(card.decode(good.data(), static_cast<unsigned>(good.size())));
    expect_same(unit, card.get_p2p_config());
}

// A null pointer with a count above 0 cannot be read. The builder reports it at once, and the
// request stays blocked for later encodes.
TEST(pkg_p2p_objects, unreadable_records_block_the_request) {
    struct bad_call {
        const char* name;
        std::function<void(const host_call&)> call;
    };
    const bad_call cases[] = {
        {"setup", [](const host_call& r) { r.setup_p2p_config(nullptr, 2); }},
        {"bandwidth test", [](const host_call& r) { r.start_bandwidth_test(nullptr, 1, 100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_call call;
        log_capture::mark();
        // The message is expected on stderr as well as in the log. GetCapturedStderr ends the
        // capture, so nothing between the two calls may leave the loop body.
        testing::internal::CaptureStderr();
        c.call(call);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("nil pointer for"), std::string::npos) << err;
        EXPECT_TRUE(log_capture::wait_for("nil pointer for"));
        // Starts away from 0 to show that a failed encode writes the size itself.
        unsigned size = 5;
        EXPECT_EQ(call.encode(call_head(p2p::API::P2P_SETUP_CONFIG), size), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(log_capture::wait_for("encode package fail, an earlier call on the request failed"));
    }
    // The reply follows the same rule as the request: an unreadable result list makes its encode
    // return null.
    card_reply reply;
    reply.set_bandwidth_test_result(nullptr, 3);
    unsigned size = 0;
    EXPECT_EQ(reply.encode(call_head(p2p::API::P2P_START_BANDWIDTH_TEST), size), nullptr);
}

TEST(pkg_p2p_objects, moves_hand_over_the_whole_object) {
    host_call a;
    setup(a, configs(2));
    host_call b(std::move(a));
    host_call c;
    // Covers assignment onto an object that already has its own fresh request, next to the move
    // construction above. The two configs must survive both moves.
    c = std::move(b);
    c.remove_p2p_config();  // the unit's object is kept for the remove
    unsigned size = 0;
    const uint8_t* frame = c.encode(call_head(p2p::API::P2P_REMOVE_CONFIG), size);
    ASSERT_NE(frame, nullptr);
    card_call first;
    ASSERT_TRUE(first.decode(frame, size));
    card_call second;
    // Api and configs are read from second only, so the decoded package has to move along with the
    // object.
    second = std::move(first);
    EXPECT_EQ(second.get_api(), p2p::API::P2P_REMOVE_CONFIG);
    expect_same(configs(2), second.get_p2p_config());
}

// An allocation that fails anywhere inside an operation never throws out of it; a builder that
// failed blocks the encode, so a half-built list is never sent.
TEST(pkg_p2p_objects, allocation_failures_stay_inside) {
    // The request sits behind a pointer so that the state can be returned by value from the lambda
    // that makes it.
    struct state {
        std::unique_ptr<host_call> call{new host_call()};
        std::vector<p2p::p2p_config> unit = configs(8);
    };
    long points = alloc_fail::each_failure(
        [] { return state(); }, [](state& s) { setup(*s.call, s.unit); },
        [](state& s, bool hit, bool threw, long n) {
            EXPECT_FALSE(threw) << "allocation " << n;
            unsigned size = 0;
            const uint8_t* frame = s.call->encode(call_head(p2p::API::P2P_SETUP_CONFIG), size);
            // After a failed allocation the only accepted outcome is no frame. Without one, the
            // frame must carry all 8 records.
            if (hit) {
                EXPECT_EQ(frame, nullptr) << "allocation " << n;
                return;
            }
            ASSERT_NE(frame, nullptr);
            card_call card;
            ASSERT_TRUE(card.decode(frame, size));
            expect_same(s.unit, card.get_p2p_config());
        });
    // A run that met no allocation would pass every check above, so a lower bound is needed. It
    // asks for at least 9 points for 8 records.
    EXPECT_GT(points, 8);

    host_call call;
    setup(call, configs(8));
    unsigned size = 0;
    const uint8_t* f = call.encode(call_head(p2p::API::P2P_SETUP_CONFIG), size);
    ASSERT_NE(f, nullptr);
    const bytes frame(f, f + size);
    struct reader_state {
        std::unique_ptr<card_call> card{new card_call()};
        bool decoded = false;
        std::vector<p2p::p2p_config> unit;
    };
    points = alloc_fail::each_failure(
        [] {
            reader_state s;
            s.unit.reserve(16);  // the result's move needs no allocation of its own
            return s;
        },
        [&](reader_state& s) {
            // Decoding and reading the list out are both part of the operation under test, and the
            // getter is called even after a failed decode, where it must return an empty list.
            s.decoded = s.card->decode(frame.data(), static_cast<unsigned>(frame.size()));
            s.unit = s.card->get_p2p_config();
        },
        [](reader_state& s, bool hit, bool threw, long n) {
            EXPECT_FALSE(threw) << "allocation " << n;
            // Three outcomes are allowed. A refused frame needs a failed allocation as its cause,
            // since the frame itself is good. A decoded frame with an empty list is accepted only
            // after a failure. In all other cases the 8 records must be complete, so a partly
            // filled list fails the test.
            if (!s.decoded) {
                EXPECT_TRUE(hit);
                EXPECT_EQ(s.card->get_api(), p2p::API::P2P_SETUP_CONFIG);  // the package's, or 0 before
                EXPECT_TRUE(s.unit.empty());
            } else if (!hit || !s.unit.empty()) {  // a reader that failed returns nothing
                expect_same(configs(8), s.unit);
            }
        });
    EXPECT_GE(points, 2);  // the decoded package on its arena, the configs read out of it
}
