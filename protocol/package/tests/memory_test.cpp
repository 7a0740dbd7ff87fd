/*
 * Drives memory calls between host and card in two forms, protobuf packages and the raw 53-byte
 * memcpy frame. On either side a request class encodes and a response class decodes, so a full
 * call goes host request, device response, device request, host response. The type in the head
 * picks the form: raw_memcpy_type gives the fixed frame, an ordinary type gives a package. Tables
 * pair a call with what the far side must read or refuse. The refusal tests also compare log
 * output, so they move the log mark just before the step they check.
 */
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/memory.hpp"
#include "runtime_util.hpp"

using quil::pkg::memcpy_frame;
using quil::pkg::memcpy_kind;
using quil::pkg::runtime::memory::API;
using quil::pkg::runtime::memory::CHACHE_TYPE;
using namespace quil_test;

namespace {

// Registered while statics are initialised, so the environment is known before the tests run.
// Googletest takes ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new log_environment);

// These pointers are plain address values that the tests never read through. The cast goes by way
// of uintptr_t, so values such as `high` need 64-bit pointers to survive the trip.
const void* ptr(uint64_t v) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(v)); }
uint64_t num(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// The type a host runtime gives an ordinary memory package.
uint32_t package_type(API api) { return quil::pkg::runtime_type(1, static_cast<uint32_t>(api)); }

// The frame is copied into the result, so callers can keep it after the request encodes again or
// goes away.
bytes encode(const quil::pkg::host::memory_request& req, uint32_t type, uint64_t seq = 1) {
    unsigned size = 0;
    const uint8_t* frame = req.encode(make_head(type, seq), size);
    return to_bytes(frame, size);
}

// The memory payload of a host request frame, parsed by hand.
quil::runtime::memory::request::Payload request_payload(const bytes& frame) {
    // Absent protobuf parts read as default instances, so a frame of another module would give an
    // empty payload here rather than an error.
    return parse_top<quil::request::Payload>(frame).body().runtime().body().memory();
}

// One memory call: what the host sets, what the card then reads, and what it answers.
struct loop_case {
    const char* name;
    std::function<void(const quil::pkg::host::memory_request&)> call;
    API api;
    // addr is the destination and from the source, although the calls take the source first:
    // sync(0x5000, 0x6000) must reach the card as addr 0x6000 and from 0x5000.
    uint64_t addr, from;
    unsigned size, value, policy;
    CHACHE_TYPE cache;
    int status;          // the card's answer
    bool reply_addr;     // the card sets addr (ALLOC)
    // Compared in each case, also where the card sets no address, so it must be 0 whenever
    // reply_addr is false.
    uint64_t new_addr;
};

// A varint byte carries seven bits, so nine bytes cover bits 0 to 62 and bit 63 needs a tenth.
const uint64_t high = 0x8000000000001000ull;  // above 2^63: ten varint bytes

// Rows are filled by position, so a new field in loop_case shifts what follows it. Fields a call
// does not set are expected as 0 or NON_CACHED on the card. The size 1u << 31 would turn negative
// if it passed through a signed 32-bit field.
const loop_case loop_cases[] = {
    {"alloc not cached", [](auto& r) { r.alloc(4096, 0, false); }, API::ALLOC, 0, 0, 4096, 0, 0,
     CHACHE_TYPE::NON_CACHED, 0, true, 0x10000000},
    {"alloc cached with policy", [](auto& r) { r.alloc(1, 7, true); }, API::ALLOC, 0, 0, 1, 0, 7,
     CHACHE_TYPE::CACHED, 0, true, high},
    {"alloc failed on the card", [](auto& r) { r.alloc(1u << 31, 0, false); }, API::ALLOC, 0, 0, 1u << 31, 0, 0,
     CHACHE_TYPE::NON_CACHED, -12, true, 0},
    {"free", [](auto& r) { r.free(ptr(0x2000)); }, API::FREE, 0x2000, 0, 0, 0, 0, CHACHE_TYPE::NON_CACHED, 0, false,
     0},
    {"free of address 0", [](auto& r) { r.free(nullptr); }, API::FREE, 0, 0, 0, 0, 0, CHACHE_TYPE::NON_CACHED, 0,
     false, 0},
    {"flush", [](auto& r) { r.flush(ptr(high), 64); }, API::FLUSH, high, 0, 64, 0, 0, CHACHE_TYPE::NON_CACHED, 0,
     false, 0},
    {"invalidate", [](auto& r) { r.invalidate(ptr(0x3000), 0); }, API::INVALIDATE, 0x3000, 0, 0, 0, 0,
     CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"set", [](auto& r) { r.set(ptr(0x4000), 0xAB, 100); }, API::SET, 0x4000, 0, 100, 0xAB, 0,
     CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"set to zero", [](auto& r) { r.set(ptr(0x4000), 0, 1); }, API::SET, 0x4000, 0, 1, 0, 0,
     CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"sync", [](auto& r) { r.sync(ptr(0x5000), ptr(0x6000), 32); }, API::SYNC, 0x6000, 0x5000, 32, 0, 0,
     CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"sync from address 0", [](auto& r) { r.sync(nullptr, ptr(0x6000), 32); }, API::SYNC, 0x6000, 0, 32, 0, 0,
     CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"cmp differs", [](auto& r) { r.cmp(ptr(0x7000), ptr(high), 8); }, API::CMP, high, 0x7000, 8, 0, 0,
     CHACHE_TYPE::NON_CACHED, -1, false, 0},
    {"cmp equal", [](auto& r) { r.cmp(ptr(0x7000), ptr(0x8000), 8); }, API::CMP, 0x8000, 0x7000, 8, 0, 0,
     CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"write as a package", [](auto& r) { r.write(ptr(0x9000), ptr(0xA000), 16, quil::pkg::HOST_TO_DEVICE); },
     API::WRITE, 0xA000, 0x9000, 16, 0, 0, CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"read as a package", [](auto& r) { r.read(ptr(0xB000), ptr(0xC000), 16, quil::pkg::DEVICE_TO_HOST_PHY); },
     API::READ, 0xC000, 0xB000, 16, 0, 0, CHACHE_TYPE::NON_CACHED, 0, false, 0},
    {"alloc then free on one object",
     [](auto& r) {
         // free changes the api and the address but clears nothing else. Size 4096, policy 3 and
         // CACHED from the alloc therefore still reach the card, and the row expects them there.
         r.alloc(4096, 3, true);
         r.free(ptr(0xD000));
     },
     API::FREE, 0xD000, 0, 4096, 0, 3, CHACHE_TYPE::CACHED, 0, false, 0},
};

}  // namespace

// Host encode -> card decode -> card reply under the received head -> host decode.
TEST(pkg_memory_loop, every_api_host_to_card_and_back) {
    for (const auto& c : loop_cases) {
        SCOPED_TRACE(c.name);
        quil::pkg::host::memory_request host_req;
        c.call(host_req);
        EXPECT_EQ(host_req.get_api(), c.api);
        // The sequence number is given in the head alone, and the last check of the loop expects
        // it back from the decoded reply.
        const bytes frame = encode(host_req, package_type(c.api), 0xABCDEF);
        ASSERT_FALSE(frame.empty());

        // On the card the response class reads the host's call; the card's own answer is built
        // further down with the request class.
        quil::pkg::device::memory_response card_resp;
        ASSERT_TRUE(decode(card_resp, frame));
        EXPECT_EQ(card_resp.get_api(), c.api);
        EXPECT_EQ(num(card_resp.get_addr()), c.addr);
        EXPECT_EQ(num(card_resp.get_from()), c.from);
        EXPECT_EQ(card_resp.get_size(), c.size);
        EXPECT_EQ(card_resp.get_value(), c.value);
        EXPECT_EQ(card_resp.get_policy(), c.policy);
        EXPECT_EQ(card_resp.get_cache_type(), c.cache);
        // A successful decode must leave the index at 0.
        EXPECT_EQ(card_resp.get_index(), 0u);

        quil::pkg::device::memory_request card_req;
        // The reply carries the api of the decoded call, which is what the host side later
        // compares with the call it made.
        card_req.set_api(card_resp.get_api());
        card_req.set_status(c.status);
        if (c.reply_addr)
            card_req.set_addr(ptr(c.new_addr));
        unsigned reply_size = 0;
        // Encoding under the received head, not a new one, is what keeps type and sequence number
        // the same in both directions. The memcmp below checks all bytes of the head.
        const uint8_t* reply = card_req.encode(head_of(frame), reply_size);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(std::memcmp(reply, frame.data(), sizeof(quil::pkg::head)), 0);

        quil::pkg::host::memory_response host_resp;
        // reply is a pointer handed out by card_req and is not copied, so card_req has to stay
        // alive until this decode is done.
        ASSERT_TRUE(host_resp.decode(reply, reply_size));
        EXPECT_EQ(host_resp.get_api(), c.api);
        EXPECT_EQ(host_resp.get_status(), c.status);
        EXPECT_EQ(num(host_resp.get_addr()), c.new_addr);
        EXPECT_EQ(host_resp.get_seq_num(), 0xABCDEFu);
    }
}

// Presence on the wire: optional fields are written when set, zero included; addr is not.
TEST(pkg_memory_wire, golden_bodies) {
    quil::pkg::host::memory_request alloc;
    alloc.alloc(4096, 0, false);
    // 0A 00 is a present but empty head, because ALLOC is 0 and a default api is not written. 12
    // 07 opens a body of seven bytes: 10 80 20 is the size, as 0x80 0x20 decodes to 0 + 32 * 128 =
    // 4096, then two optional fields follow that are written although they are 0.
    EXPECT_EQ(to_bytes(request_payload(encode(alloc, package_type(API::ALLOC))).SerializeAsString()),
              (bytes{0x0A, 0x00, 0x12, 0x07, 0x10, 0x80, 0x20, 0x20, 0x00, 0x38, 0x00}));

    quil::pkg::host::memory_request free0;
    free0.free(nullptr);
    // Here the head holds api 1 (08 01) and the body is present with length 0, since address 0 is
    // the default and leaves no bytes.
    EXPECT_EQ(to_bytes(request_payload(encode(free0, package_type(API::FREE))).SerializeAsString()),
              (bytes{0x0A, 0x02, 0x08, 0x01, 0x12, 0x00}));

    // the card's status -1 is one zigzag byte; a failed ALLOC still carries addr 0
    quil::pkg::device::memory_request reply;
    reply.set_api(API::ALLOC);
    reply.set_status(-1);
    // The address is set explicitly even though it is null. An ALLOC reply that lacks the field is
    // refused by the host, as the host rejection test shows.
    reply.set_addr(nullptr);
    unsigned size = 0;
    const uint8_t* frame = reply.encode(make_head(package_type(API::ALLOC)), size);
    ASSERT_NE(frame, nullptr);
    const auto top = parse_top<quil::response::Payload>(to_bytes(frame, size));
    // 08 01 is the status, where zigzag maps -1 to 1, and 10 00 is the address 0 that was set.
    EXPECT_EQ(to_bytes(top.body().runtime().body().memory().body().SerializeAsString()),
              (bytes{0x08, 0x01, 0x10, 0x00}));
}

TEST(pkg_memory_wire, copy_under_an_ordinary_head_is_a_package) {
    quil::pkg::host::memory_request req;
    req.read(ptr(0x1000), ptr(0x2000), 256, quil::pkg::DEVICE_TO_HOST);
    // The same read call under raw_memcpy_type would become the 53-byte frame; the ordinary type
    // in the head is what makes it a package.
    const bytes frame = encode(req, package_type(API::READ));
    const auto payload = request_payload(frame);
    EXPECT_EQ(payload.head().api(), quil::runtime::memory::READ);
    EXPECT_EQ(payload.body().from(), 0x1000u);
    EXPECT_EQ(payload.body().addr(), 0x2000u);
    EXPECT_EQ(payload.body().size(), 256u);
    // DEVICE_TO_HOST is 0, the same value an absent field reads as, so presence has to be checked
    // apart from the value.
    ASSERT_TRUE(payload.body().has_kind());
    EXPECT_EQ(payload.body().kind(), 0u);
}

namespace {

// Addresses whose bytes show up in the frame when put in the wrong slot.
const uint64_t card_src = 0x1111111111111111ull, card_dst = 0x2222222222222222ull;
const uint64_t host_buf = 0x3333333333333333ull, host_phy = 0x4444444444444444ull;

// Lowest byte first: le(0x12345678, 4) gives 78 56 34 12. n may be at most 8, since a larger one
// would shift a 64-bit value by its full width.
bytes le(uint64_t v, int n) {
    bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Builds the expected frame without the code under test: 24 head bytes, 1 for the kind, three
// slots of 8 and 4 for the size make 53. Slot a is the physical source, b the physical destination
// and c the host buffer; a slot the kind does not use is 0.
bytes golden(const quil::pkg::head& h, uint8_t kind, uint64_t a, uint64_t b, uint64_t c, uint32_t size) {
    bytes out = frame_of(h, "");
    out.push_back(kind);
    for (const uint64_t slot : {a, b, c}) {
        const bytes s = le(slot, 8);
        out.insert(out.end(), s.begin(), s.end());
    }
    const bytes n = le(size, 4);
    out.insert(out.end(), n.begin(), n.end());
    return out;
}

struct raw_case {
    const char* name;
    std::function<void(const quil::pkg::host::memory_request&)> call;
    bytes expected;
};

}  // namespace

// The raw frame's 53 bytes per kind. All cases run on one object, so a slot left over from the
// previous kind would show.
TEST(pkg_memory_raw, golden_frame_per_kind) {
    // The head fields all differ, so a swapped field or a reversed byte order changes the frame.
    const quil::pkg::head h{quil::pkg::raw_memcpy_type, 0x0102030405060708ull, 9, 10, 11};
    // The order matters for the leftover check: kind 2 fills slot B with host_phy, and kind 0
    // right after it must send B as 0. Were B not cleared, 0x44 bytes would show up there.
    const raw_case cases[] = {
        {"2 device to host phy", [](auto& r) { r.read(ptr(card_src), ptr(host_phy), 0x12345678, quil::pkg::DEVICE_TO_HOST_PHY); },
         golden(h, 2, card_src, host_phy, 0, 0x12345678)},
        {"0 device to host", [](auto& r) { r.read(ptr(card_src), ptr(host_buf), 256, quil::pkg::DEVICE_TO_HOST); },
         golden(h, 0, card_src, 0, host_buf, 256)},
        {"3 host phy to device", [](auto& r) { r.write(ptr(host_phy), ptr(card_dst), 7, quil::pkg::HOST_PHY_TO_DEVICE); },
         golden(h, 3, host_phy, card_dst, 0, 7)},
        {"1 host to device", [](auto& r) { r.write(ptr(host_buf), ptr(card_dst), 0xFFFFFFFF, quil::pkg::HOST_TO_DEVICE); },
         golden(h, 1, 0, card_dst, host_buf, 0xFFFFFFFF)},
    };
    quil::pkg::host::memory_request req;
    {
        SCOPED_TRACE("card address 0x1000 read into a host buffer, byte by byte");
        req.read(ptr(0x1000), ptr(host_buf), 256, quil::pkg::DEVICE_TO_HOST);
        unsigned size = 0;
        const uint8_t* frame = req.encode(h, size);
        // A refused encode gives size 0 and a null frame, so this assertion also stops the test
        // before the frame is read.
        ASSERT_EQ(size, 53u);
        EXPECT_EQ(std::memcmp(frame, &h, 24), 0);
        // Spelled out by hand, so this check does not depend on golden(). Address 0x1000 becomes
        // 00 10 and then zeros, and size 256 becomes 00 01 00 00.
        const bytes tail = {
            0x00,                                            // kind
            0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // slot A
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // slot B, unused
            0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,  // slot C
            0x00, 0x01, 0x00, 0x00,                          // size
        };
        EXPECT_EQ(bytes(frame + 24, frame + size), tail);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.expected.size(), 53u);
        // req still holds the slots of the case before; the call has to replace or clear them.
        c.call(req);
        unsigned size = 0;
        const uint8_t* frame = req.encode(h, size);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(size, 53u);
        EXPECT_EQ(to_bytes(frame, size), c.expected);

        memcpy_frame read{};
        ASSERT_TRUE(quil::pkg::read_memcpy_frame(frame, size, read));
        // The struct has the layout of the wire frame itself, so the frame read back can be
        // compared as 53 plain bytes.
        EXPECT_EQ(std::memcmp(&read, c.expected.data(), 53), 0);
    }
}

TEST(pkg_memory_raw, encode_refusals) {
    // The raw form carries WRITE (5) and READ (6) and nothing else, and the kind must fit the
    // direction: write goes with kinds 1 and 3, read with 0 and 2. The number in each expected
    // text is the api or kind that was passed.
    const quil::pkg::head h = make_head(quil::pkg::raw_memcpy_type);
    const struct {
        const char* name;
        std::function<void(const quil::pkg::host::memory_request&)> call;
        const char* log_text;
    } cases[] = {
        {"alloc", [](auto& r) { r.alloc(4096, 0, false); }, "]: unsupport api 0"},
        {"sync", [](auto& r) { r.sync(ptr(1), ptr(2), 3); }, "]: unsupport api 7"},
        {"write device to host", [](auto& r) { r.write(ptr(1), ptr(2), 3, quil::pkg::DEVICE_TO_HOST); },
         "]: unsupport memcpy kind 0 of api 5"},
        {"write device to host phy", [](auto& r) { r.write(ptr(1), ptr(2), 3, quil::pkg::DEVICE_TO_HOST_PHY); },
         "]: unsupport memcpy kind 2 of api 5"},
        {"read host to device", [](auto& r) { r.read(ptr(1), ptr(2), 3, quil::pkg::HOST_TO_DEVICE); },
         "]: unsupport memcpy kind 1 of api 6"},
        {"read host phy to device", [](auto& r) { r.read(ptr(1), ptr(2), 3, quil::pkg::HOST_PHY_TO_DEVICE); },
         "]: unsupport memcpy kind 3 of api 6"},
        {"read kind 9", [](auto& r) { r.read(ptr(1), ptr(2), 3, static_cast<memcpy_kind>(9)); },
         "]: unsupport memcpy kind 9 of api 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quil::pkg::host::memory_request req;
        c.call(req);
        // The mark comes before the encode, so text from an earlier case cannot satisfy wait_for.
        log_capture::mark();
        stderr_capture err;
        // Starts at a value no refusal should leave behind; the check for 0 below proves that
        // encode writes the size on failure too.
        unsigned size = 99;
        EXPECT_EQ(req.encode(h, size), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(err.take(), "");  // no assert line
        EXPECT_TRUE(log_capture::wait_for("[package][encode]["));
        EXPECT_TRUE(log_capture::wait_for(c.log_text));
    }

    // the same alloc under an ordinary head is an ordinary package
    quil::pkg::host::memory_request alloc;
    alloc.alloc(4096, 0, false);
    const bytes frame = encode(alloc, 0x00000100u);
    quil::pkg::device::memory_response card;
    ASSERT_TRUE(decode(card, frame));
    EXPECT_EQ(card.get_api(), API::ALLOC);
    EXPECT_EQ(card.get_size(), 4096u);
}

TEST(pkg_memory_raw, reader_refusals) {
    quil::pkg::host::memory_request req;
    req.write(ptr(host_buf), ptr(card_dst), 64, quil::pkg::HOST_TO_DEVICE);
    const bytes good = encode(req, quil::pkg::raw_memcpy_type);
    ASSERT_EQ(good.size(), 53u);

    bytes wrong_type = good;
    // The type is stored lowest byte first, so this changes its low byte and the reader reports
    // 0x41050101.
    wrong_type[0] = 0x01;
    bytes wrong_kind = good;
    // Offset 24 is the kind, the first byte after the head. Kinds run from 0 to 3, so 4 is the
    // first unknown one.
    wrong_kind[24] = 4;
    bytes longer = good;
    longer.push_back(0);
    // The rows hold bare pointers into the vectors above, so those vectors must not be changed or
    // destroyed while the cases run. The null row keeps size 53, which leaves the pointer as its
    // sole reason for refusal.
    const struct {
        const char* name;
        const uint8_t* data;
        size_t size;
        const char* log_text;
    } cases[] = {
        {"null", nullptr, 53, "]: invalid memcpy frame, size: 53"},
        {"short", good.data(), 52, "]: invalid memcpy frame, size: 52"},
        {"long", longer.data(), longer.size(), "]: invalid memcpy frame, size: 54"},
        {"package type", wrong_type.data(), 53, "]: invalid memcpy frame type 0x41050101"},
        {"kind 4", wrong_kind.data(), 53, "]: unsupport memcpy kind 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy_frame out{};
        // A marker value, so that a reader that fills the output before it refuses would be
        // noticed.
        out.size = 0x5A5A;
        log_capture::mark();
        EXPECT_FALSE(quil::pkg::read_memcpy_frame(c.data, c.size, out));
        // The braces make a copy: EXPECT_EQ takes its arguments by reference, and a reference
        // cannot be bound to a packed field.
        EXPECT_EQ(uint32_t{out.size}, 0x5A5Au);  // untouched
        EXPECT_TRUE(log_capture::wait_for("[package][read_memcpy_frame]["));
        EXPECT_TRUE(log_capture::wait_for(c.log_text));
    }
    memcpy_frame out{};
    ASSERT_TRUE(quil::pkg::read_memcpy_frame(good.data(), good.size(), out));
    // packed fields are read by value
    EXPECT_EQ(uint8_t{out.kind}, quil::pkg::HOST_TO_DEVICE);
    EXPECT_EQ(uint64_t{out.host_buf}, host_buf);
    EXPECT_EQ(uint64_t{out.phy_dst}, card_dst);
    // The host side of this write is a buffer, which travels in host_buf, so no physical source is
    // sent.
    EXPECT_EQ(uint64_t{out.phy_src}, 0u);
    EXPECT_EQ(uint32_t{out.size}, 64u);
}

namespace {

// A host request crafted field by field, for the card's check.
struct card_check_case {
    const char* name;
    // Written to the runtime head as is. 1 is the memory module and 3 the p2p module.
    int runtime_module;
    std::function<void(quil::runtime::request::Payload*)> fill;
    const char* log_text;     // null: no log line
    const char* assert_text;  // null: no assert line
};

// Creates the head even for api 0, so it is present though empty. The cast lets a case send ids
// outside the known range, such as 9 and -1.
void memory_head(quil::runtime::request::Payload* rt, int api) {
    rt->mutable_body()->mutable_memory()->mutable_head()->set_api(static_cast<quil::runtime::memory::Api>(api));
}
// Calling this without setting a field is enough to make an empty body present, which the
// invalidate and api -1 rows rely on.
quil::runtime::memory::request::Body* memory_body(quil::runtime::request::Payload* rt) {
    return rt->mutable_body()->mutable_memory()->mutable_body();
}

// The kinds of refusal differ in what they report. A missing field is refused silently, an unknown
// api or an absent head or body gives a log line, and a package of another runtime module gives
// both a log line and an assert line.
const card_check_case card_check_cases[] = {
    {"alloc without cache type", 1,
     [](auto* rt) {
         // Size and policy are both given, so the cache type is the missing field.
         memory_head(rt, 0);
         memory_body(rt)->set_size(4096);
         memory_body(rt)->set_policy(0);
     },
     nullptr, nullptr},
    {"alloc without size", 1,
     [](auto* rt) {
         memory_head(rt, 0);
         memory_body(rt)->set_cache_type(quil::runtime::memory::CACHED);
     },
     nullptr, nullptr},
    {"flush without size", 1, [](auto* rt) { memory_head(rt, 2); memory_body(rt)->set_addr(1); }, nullptr, nullptr},
    {"invalidate without size", 1, [](auto* rt) { memory_head(rt, 3); memory_body(rt); }, nullptr, nullptr},
    {"set without value", 1, [](auto* rt) { memory_head(rt, 4); memory_body(rt)->set_size(1); }, nullptr, nullptr},
    {"write without size", 1, [](auto* rt) { memory_head(rt, 5); memory_body(rt)->set_from(1); }, nullptr, nullptr},
    {"read without size", 1, [](auto* rt) { memory_head(rt, 6); memory_body(rt)->set_kind(0); }, nullptr, nullptr},
    {"sync without from", 1, [](auto* rt) { memory_head(rt, 7); memory_body(rt)->set_size(1); }, nullptr, nullptr},
    {"cmp without size", 1, [](auto* rt) { memory_head(rt, 8); memory_body(rt)->set_from(1); }, nullptr, nullptr},
    {"api 9", 1, [](auto* rt) { memory_head(rt, 9); memory_body(rt)->set_size(1); },
     "[package][check_payload][", nullptr},
    {"api -1", 1, [](auto* rt) { memory_head(rt, -1); memory_body(rt); }, "]: unknown api -1 of runtime memory response",
     nullptr},
    {"no memory head", 1, [](auto* rt) { memory_body(rt)->set_size(1); },
     "]: check runtime memory response payload fail, has head false has body true", nullptr},
    {"no memory body", 1, [](auto* rt) { memory_head(rt, 1); },
     "]: check runtime memory response payload fail, has head true has body false", nullptr},
    {"empty memory payload", 1, [](auto* rt) { rt->mutable_body()->mutable_memory(); },
     "]: check runtime memory response payload fail, has head false has body false", nullptr},
    {"p2p package", 3, [](auto* rt) { rt->mutable_body()->mutable_p2p(); }, "]: current module 3 is not memory module",
     "current module 3 is not memory module"},
};

}  // namespace

// Requests the card refuses. A refused request reports no api, so the worker dispatches nothing.
TEST(pkg_memory_card, check_rejections) {
    quil::pkg::host::memory_request good;
    // Source, destination and size are all non-zero, so a value left over from this decode would
    // fail the zero checks after the refusal.
    good.sync(ptr(0x10), ptr(0x20), 30);
    const bytes good_frame = encode(good, package_type(API::SYNC));

    for (const auto& c : card_check_cases) {
        SCOPED_TRACE(c.name);
        const bytes frame = frame_of(make_head(0x100), craft<quil::request::Payload>(0, [&](auto* rt) {
                                         rt->mutable_head()->set_module(
                                             static_cast<quil::runtime::Module>(c.runtime_module));
                                         c.fill(rt);
                                     }));
        quil::pkg::device::memory_response resp;
        ASSERT_TRUE(decode(resp, good_frame));  // a good decode first: nothing of it may linger
        EXPECT_EQ(resp.get_api(), API::SYNC);
        // Set after the good decode, so lines counted below come from the refused one.
        log_capture::mark();
        stderr_capture err;
        EXPECT_FALSE(decode(resp, frame));
        const std::string text = err.take();
        const std::string lines = package_lines_since_mark();
        EXPECT_EQ(resp.get_api(), API::UNKNOWN);
        EXPECT_EQ(resp.get_size(), 0u);
        EXPECT_EQ(resp.get_from(), nullptr);
        EXPECT_EQ(resp.get_addr(), nullptr);
        if (c.log_text == nullptr) {
            // A null log_text is a strict expectation: the refusal must add no package line at
            // all.
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_NE(lines.find(c.log_text), std::string::npos) << lines;
        }
        if (c.assert_text == nullptr) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.assert_text), std::string::npos) << text;
        }
    }
}

TEST(pkg_memory_host, check_rejections) {
    const struct {
        const char* name;
        int runtime_module;
        std::function<void(quil::runtime::response::Payload*)> fill;
        const char* log_text;
    } cases[] = {
        {"alloc without addr", 1,
         [](auto* rt) {
             // The head is present with its default api 0, which is ALLOC. With a status but no
             // address the reply is refused, and without a log line.
             rt->mutable_body()->mutable_memory()->mutable_head();
             rt->mutable_body()->mutable_memory()->mutable_body()->set_status(0);
         },
         nullptr},
        {"api 9", 1,
         [](auto* rt) {
             rt->mutable_body()->mutable_memory()->mutable_head()->set_api(static_cast<quil::runtime::memory::Api>(9));
             rt->mutable_body()->mutable_memory()->mutable_body();
         },
         "]: unknown api 9 of runtime memory response"},
        {"no body", 1, [](auto* rt) { rt->mutable_body()->mutable_memory()->mutable_head(); },
         "]: check runtime memory response payload fail, has head true has body false"},
        {"p2p reply", 3, [](auto* rt) { rt->mutable_body()->mutable_p2p(); }, "]: current module 3 is not memory module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes frame = frame_of(make_head(0x100), craft<quil::response::Payload>(0, [&](auto* rt) {
                                         rt->mutable_head()->set_module(
                                             static_cast<quil::runtime::Module>(c.runtime_module));
                                         c.fill(rt);
                                     }));
        quil::pkg::host::memory_response resp;
        log_capture::mark();
        stderr_capture err;
        EXPECT_FALSE(decode(resp, frame));
        // Ends the capture and drops its text; assert output is not part of this check.
        err.take();
        const std::string lines = package_lines_since_mark();
        EXPECT_EQ(resp.get_api(), API::UNKNOWN);
        if (c.log_text == nullptr) {
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_NE(lines.find(c.log_text), std::string::npos) << lines;
        }
    }
    quil::pkg::host::memory_response fresh;
    EXPECT_EQ(fresh.get_api(), API::UNKNOWN);
    // Status 0 is also what an object reports before any decode, so the status means something
    // only when the api is not UNKNOWN.
    EXPECT_EQ(fresh.get_status(), 0);
}

// Covers move construction and move assignment. The sources are destroyed before the targets are
// used, so a target that still pointed into its source would read freed memory.
TEST(pkg_memory_move, objects_keep_their_frames_and_bindings) {
    const quil::pkg::head h = make_head(quil::pkg::raw_memcpy_type);
    quil::pkg::host::memory_request target;
    {
        quil::pkg::host::memory_request source;
        source.write(ptr(host_buf), ptr(card_dst), 5, quil::pkg::HOST_TO_DEVICE);
        quil::pkg::host::memory_request middle(std::move(source));
        target = std::move(middle);
    }
    unsigned size = 0;
    const uint8_t* frame = target.encode(h, size);
    ASSERT_NE(frame, nullptr);
    // The call made on the first object must come out whole after two moves: kind 1, slot A 0,
    // card_dst in B, host_buf in C and size 5.
    EXPECT_EQ(to_bytes(frame, size), golden(h, 1, 0, card_dst, host_buf, 5));

    quil::pkg::host::memory_request cmp;
    cmp.cmp(ptr(1), ptr(2), 3);
    const bytes package = encode(cmp, package_type(API::CMP));
    quil::pkg::device::memory_response moved;
    {
        quil::pkg::device::memory_response source;
        ASSERT_TRUE(decode(source, package));
        // A decoded object is moved here; its getters must then answer from the message it took
        // over, with from 1, addr 2 and size 3.
        moved = std::move(source);
    }
    EXPECT_EQ(moved.get_api(), API::CMP);
    EXPECT_EQ(num(moved.get_from()), 1u);
    EXPECT_EQ(num(moved.get_addr()), 2u);
    EXPECT_EQ(moved.get_size(), 3u);
}
