#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "package.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"

using bytes = std::vector<uint8_t>;
using quil::pkg::head;
using quil::pkg::module;
using quil_test::log_capture;

namespace {

class env_setup : public ::testing::Environment {
    void SetUp() override { log_capture::install(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new env_setup);

bytes varint(uint64_t v) {
    bytes out;
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        out.push_back(v ? (b | 0x80) : b);
    } while (v);
    return out;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

head make_head(uint64_t seq = 1) { return head{0x00000100u, seq, 3, 4, 5}; }

bytes frame_of(const head& h, const std::string& envelope) {
    bytes out(sizeof(h) + envelope.size());
    std::memcpy(out.data(), &h, sizeof(h));
    if (!envelope.empty())
        std::memcpy(out.data() + sizeof(h), envelope.data(), envelope.size());
    return out;
}

// A host request whose frame is exactly `length` bytes, padded with latency bytes.
const uint8_t* encode_sized(const quil::pkg::host::request& req, size_t length, unsigned& size) {
    auto* rt = static_cast<quil::runtime::request::Payload*>(req.select(module::RUNTIME));
    auto* data = rt->mutable_body()->mutable_system()->mutable_body()->mutable_latency()->mutable_data();
    for (size_t pad = length; pad > 0; --pad) {
        data->assign(pad, 'x');
        const uint8_t* frame = req.encode(make_head(), size);
        if (frame && size == length)
            return frame;
        if (frame && size < length)
            break;
    }
    ADD_FAILURE() << "cannot build a frame of " << length << " bytes";
    return nullptr;
}

}  // namespace

TEST(frame_head, layout_is_packed_little_endian) {
    head h{0x04030201u, 0x1122334455667788ull, 0x0A0B0C0Du, 2, 3};
    const bytes expected = {0x01, 0x02, 0x03, 0x04, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                            0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    bytes got(reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof(h));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(quil::pkg::native_type(3, 0x105), 0x00050301u);
    EXPECT_EQ(quil::pkg::runtime_type(1, 2), 0x00020100u);
}

// One golden envelope per package module, for both encoding roots.
TEST(frame_envelope, golden_bytes_per_module) {
    const uint64_t t = 1700000000;
    struct { module m; bytes head_tail; bytes branch; } cases[] = {
        {module::RUNTIME, {}, {0x0A, 0x00}},
        {module::NATIVE, {0x28, 0x01}, {0x12, 0x00}},
    };
    for (const auto& c : cases) {
        const bytes env_head = cat({{0x08, 0x01, 0x12, 0x02, 0x08, 0x01, 0x20}, varint(t), c.head_tail});
        const bytes expected_env = cat({{0x0A, static_cast<uint8_t>(env_head.size())}, env_head,
                                        {0x12, 0x02}, c.branch, {0x1A, 0x00}});
        const head h = make_head(1);
        const bytes expected = cat({frame_of(h, ""), expected_env});

        quil::pkg::host::request host_req;
        ASSERT_NE(host_req.select(c.m), nullptr);
        host_req.set_timestamp(t);
        quil::pkg::device::request card_req;
        ASSERT_NE(card_req.select(c.m), nullptr);
        card_req.set_timestamp(t);
        for (const auto* req : {static_cast<const void*>(&host_req), static_cast<const void*>(&card_req)}) {
            unsigned size = 0;
            const uint8_t* frame = req == &host_req ? host_req.encode(h, size) : card_req.encode(h, size);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(bytes(frame, frame + size), expected) << static_cast<int>(c.m);
        }
    }
}

TEST(frame_envelope, round_trip_host_to_card_and_back) {
    quil::pkg::host::request host_req;
    ASSERT_NE(host_req.select(module::NATIVE), nullptr);
    host_req.set_env({1234, 5678});
    const head h{0x00070301u, 0xFEDCBA9876543210ull, 7, 8, 9};
    const uint64_t seq = h.seq_num;  // the head is packed: no references into it
    unsigned size = 0;
    const uint8_t* frame = host_req.encode(h, size);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(std::memcmp(frame, &h, sizeof(h)), 0);
    EXPECT_EQ(host_req.get_seq_num(), seq);

    quil::pkg::device::response card_resp;
    ASSERT_TRUE(card_resp.decode(frame, size));
    EXPECT_EQ(card_resp.get_seq_num(), seq);
    EXPECT_EQ(card_resp.get_env().pid, 1234u);
    EXPECT_EQ(card_resp.get_env().tid, 5678u);
    EXPECT_EQ(card_resp.get_version().major_v, 1u);
    EXPECT_EQ(card_resp.get_version().minor_v, 0u);
    EXPECT_EQ(card_resp.get_timestamp(), host_req.get_timestamp());
    EXPECT_EQ(card_resp.get_module(), module::NATIVE);

    // the card answers under the received frame head, byte for byte
    quil::pkg::device::request card_req;
    ASSERT_NE(card_req.select(card_resp.get_module()), nullptr);
    unsigned reply_size = 0;
    const uint8_t* reply = card_req.encode(*reinterpret_cast<const head*>(frame), reply_size);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(std::memcmp(reply, frame, sizeof(head)), 0);

    quil::pkg::host::response host_resp;
    ASSERT_TRUE(host_resp.decode(reply, reply_size));
    EXPECT_EQ(host_resp.get_seq_num(), seq);
    EXPECT_EQ(host_resp.get_env().pid, 0u);  // the card never sets env
    EXPECT_EQ(host_resp.get_version().major_v, 1u);
}

TEST(frame_encode, zero_seq_num_is_refused) {
    quil::pkg::host::request req;
    req.select(module::RUNTIME);
    log_capture::mark();
    unsigned size = 77;
    EXPECT_EQ(req.encode(make_head(0), size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log_capture::wait_for("[package][encode]["));
    EXPECT_TRUE(log_capture::wait_for("]: encode package fail, seq num is 0"));
    EXPECT_EQ(req.get_seq_num(), 0u);
    EXPECT_NE(req.encode(make_head(9), size), nullptr);
    EXPECT_EQ(req.get_seq_num(), 9u);
}

TEST(frame_encode, buffer_policy) {
    quil::pkg::host::request req;
    unsigned size = 0;
    const uint8_t* inline_1024 = encode_sized(req, 1024, size);
    ASSERT_NE(inline_1024, nullptr);
    EXPECT_EQ(encode_sized(req, 500, size), inline_1024);  // both in the inline buffer

    const uint8_t* heap_1025 = encode_sized(req, 1025, size);
    ASSERT_NE(heap_1025, nullptr);
    EXPECT_NE(heap_1025, inline_1024);

    const uint8_t* heap_2000 = encode_sized(req, 2000, size);  // grows
    ASSERT_NE(heap_2000, nullptr);
    EXPECT_EQ(encode_sized(req, 1500, size), heap_2000);  // reused
    EXPECT_EQ(encode_sized(req, 800, size), inline_1024);  // inline, heap buffer kept
    EXPECT_EQ(encode_sized(req, 1500, size), heap_2000);

    const uint8_t* big = encode_sized(req, 0x20000, size);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(encode_sized(req, 0x10001, size), big);  // above the shrink line: reused
    const uint8_t* shrunk = encode_sized(req, 2000, size);  // replaced by an exact buffer
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(size, 2000u);

    // every frame decodes, whichever buffer it came from
    quil::pkg::device::response resp;
    EXPECT_TRUE(resp.decode(shrunk, size));
}

TEST(frame_encode, move_hands_over_everything) {
    quil::pkg::host::request a;
    a.select(module::NATIVE);
    a.set_env({1, 2});
    quil::pkg::host::request b(std::move(a));
    quil::pkg::host::request c;
    c = std::move(b);
    unsigned size = 0;
    const uint8_t* frame = c.encode(make_head(5), size);
    ASSERT_NE(frame, nullptr);
    quil::pkg::device::response resp;
    ASSERT_TRUE(resp.decode(frame, size));
    EXPECT_EQ(resp.get_module(), module::NATIVE);
    EXPECT_EQ(resp.get_env().tid, 2u);
}

TEST(frame_select, unknown_module_is_refused) {
    quil::pkg::host::request req;
    ASSERT_NE(req.select(module::NATIVE), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(req.select(module::UNKNOWN), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[assert][select]["), std::string::npos) << err;
    EXPECT_NE(err.find("unknown package module 127"), std::string::npos) << err;
    EXPECT_NE(err.find("\033[1;30;31m"), std::string::npos);
    unsigned size = 0;
    const uint8_t* frame = req.encode(make_head(), size);
    quil::pkg::device::response resp;
    ASSERT_TRUE(resp.decode(frame, size));
    EXPECT_EQ(resp.get_module(), module::NATIVE);  // unchanged
}

namespace {

// Crafts a host envelope by hand.
std::string host_envelope(int module_number, bool runtime, bool native, bool tail) {
    quil::request::Payload p;
    p.mutable_head()->set_seq_num(1);
    p.mutable_head()->set_module(static_cast<quil::Module>(module_number));
    auto* body = p.mutable_body();
    if (runtime)
        body->mutable_runtime();
    if (native)
        body->mutable_native();
    if (tail)
        p.mutable_tail();
    return p.SerializeAsString();
}

std::string card_envelope(int module_number, bool runtime, bool native, bool tail) {
    quil::response::Payload p;
    p.mutable_head()->set_seq_num(1);
    p.mutable_head()->set_module(static_cast<quil::Module>(module_number));
    auto* body = p.mutable_body();
    if (runtime)
        body->mutable_runtime();
    if (native)
        body->mutable_native();
    if (tail)
        p.mutable_tail();
    return p.SerializeAsString();
}

struct reject_case {
    const char* name;
    int module_number;
    bool runtime, native, tail;
    const char* log_text;
    bool assert_line;
};

const reject_case reject_cases[] = {
    {"no tail", 0, true, false, false, "invalid response message payload", false},
    {"native named, runtime sent", 1, true, false, true, "invalid response message payload", false},
    {"runtime named, native sent", 0, false, true, true, "invalid response message payload", false},
    {"module 2", 2, true, true, true, "unknown package module 2", true},
    {"module -1", -1, true, true, true, "unknown package module -1", true},
};

template <class Response>
void check_rejections(std::string (*craft)(int, bool, bool, bool)) {
    Response resp;
    {
        SCOPED_TRACE("short frames");
        const uint8_t frame[24] = {};
        log_capture::mark();
        EXPECT_FALSE(resp.decode(nullptr, 100));
        EXPECT_FALSE(resp.decode(frame, 24));
        EXPECT_FALSE(resp.decode(frame, 0));
        EXPECT_TRUE(log_capture::wait_for("[package][decode]["));
        EXPECT_TRUE(log_capture::wait_for("invalid response message, size: 24"));
    }
    {
        SCOPED_TRACE("garbage");
        bytes frame(24, 0);
        frame.insert(frame.end(), {0x0A, 0xFF, 0xFF, 0xFF, 0x0F, 0x01});  // length runs past the end
        log_capture::mark();
        EXPECT_FALSE(resp.decode(frame.data(), static_cast<unsigned>(frame.size())));
        EXPECT_TRUE(log_capture::wait_for("decode response message fail"));
    }
    for (const auto& c : reject_cases) {
        SCOPED_TRACE(c.name);
        const bytes frame = frame_of(make_head(), craft(c.module_number, c.runtime, c.native, c.tail));
        log_capture::mark();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(resp.decode(frame.data(), static_cast<unsigned>(frame.size())));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(log_capture::wait_for(c.log_text));
        EXPECT_TRUE(log_capture::wait_for("invalid response message payload"));
        EXPECT_EQ(err.find("[assert][check_payload][") != std::string::npos, c.assert_line) << err;
    }
}

}  // namespace

TEST(frame_decode, host_response_rejections) { check_rejections<quil::pkg::host::response>(card_envelope); }
TEST(frame_decode, card_response_rejections) { check_rejections<quil::pkg::device::response>(host_envelope); }

TEST(frame_decode, module_ten_byte_varint) {
    const std::string env = host_envelope(-1, true, false, true);
    // field 5 of the head: tag 0x28 then ten varint bytes
    EXPECT_NE(env.find(std::string("\x28\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11)), std::string::npos);
}

TEST(frame_decode, get_module_reporting_differs_by_family) {
    quil::pkg::host::response host_resp;
    quil::pkg::device::response card_resp;
    EXPECT_EQ(host_resp.get_module(), module::RUNTIME);  // nothing decoded yet
    EXPECT_EQ(card_resp.get_module(), module::RUNTIME);

    const bytes to_card = frame_of(make_head(), host_envelope(5, true, true, true));
    const bytes to_host = frame_of(make_head(), card_envelope(5, true, true, true));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(card_resp.decode(to_card.data(), static_cast<unsigned>(to_card.size())));
    EXPECT_FALSE(host_resp.decode(to_host.data(), static_cast<unsigned>(to_host.size())));
    testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    EXPECT_EQ(host_resp.get_module(), module::UNKNOWN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(card_resp.get_module(), module::UNKNOWN);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[assert][get_module]["), std::string::npos) << err;
    EXPECT_NE(err.find("unknown package module 5"), std::string::npos) << err;
}
