/*
 * Checks the runtime envelope of a package in both directions of the link, host to card and card
 * to host. Requests select a module and are encoded into a frame, which is compared with
 * hand-written bytes or decoded by the response type of the same direction. Frames crafted by hand
 * cover what the decoder refuses, along with the log and stderr lines each refusal leaves. Further
 * tests reuse a response after a failed decode, move objects about, and send a package to the card
 * and back.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "runtime_util.hpp"

using quil::pkg::runtime::module;
using namespace quil_test;

namespace {

// Built before main runs the tests and then owned by GoogleTest. It installs the log capture that
// the mark and wait calls below rely on.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new log_environment);

// Used as the head type for every module in the typed tests. The module that get_module returns
// there therefore comes from the envelope, not from this value.
constexpr uint32_t memory_type = 0x00000100u;

// Holds no state. The type parameter supplies the request, the response and the top-level message
// that belong together.
template <class Direction>
class pkg_runtime_direction : public ::testing::Test {};

using directions = ::testing::Types<to_card, to_host>;
// Each typed test below runs once per direction, with fresh objects each time.
TYPED_TEST_SUITE(pkg_runtime_direction, directions);

// Direction appears only inside a nested type name, so it cannot be deduced and callers must write
// encode<TypeParam>.
template <class Direction>
bytes encode(const typename Direction::runtime_request& req, uint64_t seq = 1) {
    unsigned size = 0;
    const uint8_t* frame = req.encode(make_head(memory_type, seq), size);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. On a null
    // frame the helper goes on and returns an empty vector.
    EXPECT_NE(frame, nullptr);
    return to_bytes(frame, size);
}

}  // namespace

// Each module's runtime envelope on the wire: the head names the module (module 0 is the
// default and leaves the head empty), the body carries the module's branch even when empty.
TYPED_TEST(pkg_runtime_direction, select_writes_head_and_empty_branch) {
    // Reading the MEMORY row: 0A 02 08 01 is field 1, the head, of length 2 with module 1; 12 02
    // 12 00 is field 2, the body, of length 2 with its field 2 present and empty. The branch field
    // is the module number plus one, so P2P, module 3, uses field 4, tag 22.
    const struct {
        module m;
        bytes envelope;
    } cases[] = {
        {module::SYSTEM, {0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00}},
        {module::MEMORY, {0x0A, 0x02, 0x08, 0x01, 0x12, 0x02, 0x12, 0x00}},
        {module::ENGINE, {0x0A, 0x02, 0x08, 0x02, 0x12, 0x02, 0x1A, 0x00}},
        {module::P2P, {0x0A, 0x02, 0x08, 0x03, 0x12, 0x02, 0x22, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.m));
        typename TypeParam::runtime_request req;
        ASSERT_NE(req.select(c.m), nullptr);
        const bytes frame = encode<TypeParam>(req);
        const auto top = parse_top<typename TypeParam::top>(frame);
        EXPECT_EQ(top.head().module(), 0);  // package module RUNTIME
        EXPECT_EQ(to_bytes(top.body().runtime().SerializeAsString()), c.envelope);
        // the top-level body is field 1 (runtime) holding exactly that envelope, then the tail
        bytes tail = {0x12, static_cast<uint8_t>(c.envelope.size() + 2), 0x0A, static_cast<uint8_t>(c.envelope.size())};
        // For the 8-byte MEMORY envelope the tail is 12 0A 0A 08, the 8 bytes, then 1A 00, 14
        // bytes in all. Writing each length as one byte works only while it stays below 128.
        tail.insert(tail.end(), c.envelope.begin(), c.envelope.end());
        tail.insert(tail.end(), {0x1A, 0x00});
        // Keeps the iterator subtraction on the next line inside the frame.
        ASSERT_GE(frame.size(), tail.size());
        EXPECT_EQ(bytes(frame.end() - tail.size(), frame.end()), tail);

        typename TypeParam::runtime_response resp;
        ASSERT_TRUE(decode(resp, frame));
        EXPECT_EQ(resp.get_module(), c.m);
        ASSERT_NE(resp.get_payload(), nullptr);
        EXPECT_EQ(resp.get_payload(), resp.get_runtime_payload());
        EXPECT_EQ(resp.get_payload()->SerializeAsString(), top.body().runtime().SerializeAsString());
    }
}

TYPED_TEST(pkg_runtime_direction, select_unknown_module_keeps_envelope) {
    typename TypeParam::runtime_request req;
    // Gives the request a valid envelope first, so the end of the test can tell whether a refused
    // select has disturbed it.
    ASSERT_NE(req.select(module::MEMORY), nullptr);
    // 4 is the first value after P2P, which catches a bound that is off by one; 127 lies far
    // outside.
    for (const int value : {127, 4}) {
        SCOPED_TRACE(value);
        log_capture::mark();
        // GoogleTest allows one stderr capture at a time. Each pass ends its own through take, so
        // the next pass can start another.
        stderr_capture err;
        EXPECT_EQ(req.select(static_cast<module>(value)), nullptr);
        const std::string text = err.take();
        EXPECT_NE(text.find("[assert][select]["), std::string::npos) << text;
        EXPECT_NE(text.find("unknown runtime module " + std::to_string(value)), std::string::npos) << text;
        EXPECT_TRUE(log_capture::wait_for("[package][select]["));
        EXPECT_TRUE(log_capture::wait_for("]: unknown runtime module " + std::to_string(value)));
    }
    typename TypeParam::runtime_response resp;
    ASSERT_TRUE(decode(resp, encode<TypeParam>(req)));
    EXPECT_EQ(resp.get_module(), module::MEMORY);
}

namespace {

// Frames that the runtime root refuses, with what each leaves in the log and on stderr.
struct reject_case {
    const char* name;
    int top_module;                    // 1: a valid native package
    int runtime_module;                // -1: no runtime head
    bool body, memory, engine;         // what the runtime body carries
    const char* log_text;              // null: no log line at all
    const char* assert_text;           // null: no assert line
};

// The third and fourth rows differ in kind: one lacks a body and is logged, while the other has
// head and body but the wrong branch and is refused without a word. The last row carries every
// part, so only its module number can be the cause.
const reject_case reject_cases[] = {
    {"native package", 1, 0, false, false, false,
     "]: check runtime response payload fail, has head false has body false", nullptr},
    {"no runtime head", 0, -1, true, true, false,
     "]: check runtime response payload fail, has head false has body true", nullptr},
    {"no runtime body", 0, 1, false, false, false,
     "]: check runtime response payload fail, has head true has body false", nullptr},
    {"engine named, memory sent", 0, 2, true, true, false, nullptr, nullptr},
    {"module 5", 0, 5, true, true, true, "]: unknown runtime module 5", "unknown runtime module 5"},
};

// Shapes the runtime message of either direction. A row with top_module 1 never gets here, because
// craft then writes the native branch instead.
template <class Runtime>
void fill(Runtime* rt, const reject_case& c) {
    if (c.runtime_module >= 0)
        rt->mutable_head()->set_module(static_cast<quil::runtime::Module>(c.runtime_module));
    else
        rt->clear_head();
    // Calling mutable_body is enough to mark the body as present, even with nothing in it, and
    // has_body depends on that presence.
    if (c.body)
        rt->mutable_body();
    if (c.memory)
        rt->mutable_body()->mutable_memory();
    if (c.engine)
        rt->mutable_body()->mutable_engine();
}

}  // namespace

TYPED_TEST(pkg_runtime_direction, decode_rejections) {
    for (const auto& c : reject_cases) {
        SCOPED_TRACE(c.name);
        const bytes frame = frame_of(make_head(memory_type),
                                     craft<typename TypeParam::top>(c.top_module, [&](auto* rt) { fill(rt, c); }));
        typename TypeParam::runtime_response resp;
        // Marked before the decode, so that lines from earlier rows are not counted for this one.
        log_capture::mark();
        stderr_capture err;
        EXPECT_FALSE(decode(resp, frame));
        const std::string text = err.take();
        const std::string lines = package_lines_since_mark();
        if (c.log_text == nullptr) {
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_NE(lines.find("[package][check_payload]["), std::string::npos) << lines;
            EXPECT_NE(lines.find(c.log_text), std::string::npos) << lines;
        }
        if (c.assert_text == nullptr) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find("[assert][check_payload]["), std::string::npos) << text;
            EXPECT_NE(text.find(c.assert_text), std::string::npos) << text;
        }
    }
}

// One object: a good frame, a truncated one, the good one again; the third answer is the first.
TYPED_TEST(pkg_runtime_direction, reuse_after_a_failed_decode) {
    typename TypeParam::runtime_request req;
    ASSERT_NE(req.select(module::ENGINE), nullptr);
    const bytes good = encode<TypeParam>(req, 77);
    // The frame ends in 1A 00 1A 00: the empty engine branch, then the empty tail. Cutting 3 bytes
    // removes the tail and the length byte of the branch, so the message breaks off in the middle
    // of a field.
    const bytes truncated(good.begin(), good.end() - 3);

    typename TypeParam::runtime_response resp;
    ASSERT_TRUE(decode(resp, good));
    // Kept as a string, because the payload behind the pointer does not survive the failed decode
    // below.
    const std::string first = resp.get_payload()->SerializeAsString();
    EXPECT_EQ(resp.get_module(), module::ENGINE);

    EXPECT_FALSE(decode(resp, truncated));
    EXPECT_EQ(resp.get_payload(), nullptr);  // nothing left to read through
    {
        stderr_capture err;
        EXPECT_EQ(resp.get_module(), module::UNKNOWN);
        EXPECT_NE(err.take().find("nil pointer"), std::string::npos);
    }

    ASSERT_TRUE(decode(resp, good));
    EXPECT_EQ(resp.get_module(), module::ENGINE);
    EXPECT_EQ(resp.get_payload()->SerializeAsString(), first);
    EXPECT_EQ(resp.get_seq_num(), 77u);
}

// A response that has decoded nothing has no payload to ask. get_module must report this on stderr
// and return UNKNOWN rather than follow a null pointer.
TYPED_TEST(pkg_runtime_direction, get_module_before_any_decode) {
    typename TypeParam::runtime_response resp;
    EXPECT_EQ(resp.get_payload(), nullptr);
    stderr_capture err;
    EXPECT_EQ(resp.get_module(), module::UNKNOWN);
    const std::string text = err.take();
    EXPECT_NE(text.find("[assert][get_module]["), std::string::npos) << text;
    EXPECT_NE(text.find("nil pointer"), std::string::npos) << text;
}

TYPED_TEST(pkg_runtime_direction, moves_hand_over_the_whole_object) {
    bytes frame;
    {
        typename TypeParam::runtime_request a;
        ASSERT_NE(a.select(module::P2P), nullptr);
        typename TypeParam::runtime_request b(std::move(a));
        typename TypeParam::runtime_request c;
        // Gives c a module of its own, so the move assignment has to replace existing state; a
        // SYSTEM envelope left behind would show as the wrong module in the frame.
        ASSERT_NE(c.select(module::SYSTEM), nullptr);
        c = std::move(b);
        auto& same = c;
        c = std::move(same);  // self-assignment changes nothing
        frame = encode<TypeParam>(c, 9);
    }  // the moved-from objects are destroyed here

    // Declared outside the block, so source and middle are already destroyed when target is read.
    // A pointer that still led into either of them would be caught here.
    typename TypeParam::runtime_response target;
    {
        typename TypeParam::runtime_response source;
        ASSERT_TRUE(decode(source, frame));
        typename TypeParam::runtime_response middle(std::move(source));
        target = std::move(middle);
    }
    EXPECT_EQ(target.get_module(), module::P2P);
    ASSERT_NE(target.get_payload(), nullptr);
    EXPECT_TRUE(target.get_runtime_payload()->body().has_p2p());
    EXPECT_EQ(target.get_seq_num(), 9u);
}

// Host encode, card decode, card reply under the received head, host decode.
TEST(pkg_runtime_loop, host_to_card_and_back) {
    for (const module m : {module::SYSTEM, module::MEMORY, module::ENGINE, module::P2P}) {
        SCOPED_TRACE(static_cast<int>(m));
        quil::pkg::host::runtime_request host_req;
        ASSERT_NE(host_req.select(m), nullptr);
        host_req.set_env({11, 22});
        unsigned size = 0;
        // The sequence number needs more than 32 bits, so a cut to 32 bits anywhere on the way
        // would fail the last check.
        const quil::pkg::head h{quil::pkg::runtime_type(static_cast<uint32_t>(m), 0), 0x123456789ull, 1, 2, 3};
        const uint8_t* frame = host_req.encode(h, size);
        ASSERT_NE(frame, nullptr);

        quil::pkg::device::runtime_response card_resp;
        ASSERT_TRUE(card_resp.decode(frame, size));
        EXPECT_EQ(card_resp.get_module(), m);
        EXPECT_EQ(card_resp.get_env().pid, 11u);

        quil::pkg::device::runtime_request card_req;
        ASSERT_NE(card_req.select(card_resp.get_module()), nullptr);
        unsigned reply_size = 0;
        // The reply reuses the head straight from the received frame. That memory comes from
        // host_req, which must stay alive and unchanged until the comparison below.
        const uint8_t* reply = card_req.encode(*reinterpret_cast<const quil::pkg::head*>(frame), reply_size);
        ASSERT_NE(reply, nullptr);
        // The card must send the head back byte for byte, as the host uses it to match a reply to
        // its call by sequence number.
        EXPECT_EQ(std::memcmp(reply, frame, sizeof(quil::pkg::head)), 0);

        quil::pkg::host::runtime_response host_resp;
        ASSERT_TRUE(host_resp.decode(reply, reply_size));
        EXPECT_EQ(host_resp.get_module(), m);
        EXPECT_EQ(host_resp.get_seq_num(), uint64_t{h.seq_num});  // packed: read by value
    }
}
