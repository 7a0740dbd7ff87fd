/*
 * Drives native module calls through packing, encoding, decoding and unpacking, on both host and
 * card. A request class packs an api id and a list of byte elements and encodes them under a head;
 * the response class of the other side decodes the frame and hands the elements out by index. A
 * reply works the same way, with the status as its first element. The envelope head names the
 * module, and a response class accepts its own module alone. Failures are returned as false, and
 * the tests also check the log and the assert text on stderr.
 */
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fail.hpp"
#include "log_capture.hpp"
#include "native/modules.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"
#include "quil_package.hpp"

using bytes = std::vector<uint8_t>;
using quil::pkg::head;
using quil::pkg::uint8_array;
using quil_test::alloc_fail;
using quil_test::log_capture;
namespace native = quil::pkg::native;
namespace host = quil::pkg::host;
namespace device = quil::pkg::device;

namespace {

class env_setup : public ::testing::Environment {
    // The log file has to be installed before the first logger call of the process, so this is
    // done in the environment and not in a single test.
    void SetUp() override { log_capture::install(); }
};
// Registered during static initialisation; googletest owns the object from here on.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new env_setup);

// The type is derived from module and api. The other head fields hold distinct values, so a mix-up
// between them changes the bytes.
head call_head(native::module m, int32_t api, uint64_t seq = 0x1122334455667788ull) {
    return head{quil::pkg::native_type(static_cast<uint32_t>(m), static_cast<uint32_t>(api)), seq, 3, 4, 5};
}

// A null frame becomes an empty vector, which lets callers test for failure with empty().
bytes frame_bytes(const uint8_t* frame, unsigned size) { return frame ? bytes(frame, frame + size) : bytes(); }

// Encodes `req` under `h`; the frame is copied so that it outlives the request's next encode.
template <class Request>
bytes encode(const Request& req, const head& h) {
    unsigned size = 0;
    const uint8_t* frame = req.encode(h, size);
    // Does not stop the test: after a failed encode the caller receives an empty vector.
    EXPECT_NE(frame, nullptr);
    return frame_bytes(frame, size);
}

template <class Response>
bool decode(const Response& rsp, const bytes& frame) {
    return rsp.decode(frame.data(), static_cast<unsigned>(frame.size()));
}

bytes element(const std::string& s) { return bytes(s.begin(), s.end()); }

// The native envelope of a host frame, serialised on its own.
bytes native_envelope_of(const bytes& frame) {
    // Skips the head, parses the rest and serialises the native part again. The frame must be at
    // least as long as the head, because the payload length is what remains after it.
    quil::request::Payload top;
    EXPECT_TRUE(top.ParseFromArray(frame.data() + sizeof(head), static_cast<int>(frame.size() - sizeof(head))));
    return element(top.body().native().SerializeAsString());
}

// A card record of 224 bytes with inner padding, like the encoder's channel attribute.
struct record224 {
    // tag is followed by 7 padding bytes, words covers offsets 8 to 215, tail ends at 220, and 4
    // more padding bytes round the record up to 224.
    uint8_t tag;
    uint64_t words[26];
    uint32_t tail;
};
static_assert(sizeof(record224) == 224, "test record is 224 bytes");

// The underlying type makes it a 4-byte element, and B has four different bytes, so the byte order
// can be seen.
enum class card_enum : int32_t { A = 0, B = 0x01020304 };

}  // namespace

// ---- wire form ---------------------------------------------------------------------------------

TEST(pkg_native_wire, smallest_calls_match_the_schema_bytes) {
    host::sys_request sys;
    ASSERT_TRUE(sys.pack(native::SYS_API::ZV_SYS_Init));
    // Module SYS is 0 and is not written, so the head is 0A 00. The body, 12 02, holds field 1
    // with an empty module message, because api 0 is not written either.
    EXPECT_EQ(native_envelope_of(encode(sys, call_head(native::module::SYS, 0))),
              (bytes{0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00}));

    host::dsp_request dsp;
    ASSERT_TRUE(dsp.pack(native::DSP_API::ZV_DSP_PowerOn));
    // The head carries module 7 as 08 07. In the body, 42 is field 8 as a length-delimited part:
    // the field number of a module's part is its module value plus one.
    EXPECT_EQ(native_envelope_of(encode(dsp, call_head(native::module::DSP, 0))),
              (bytes{0x0A, 0x02, 0x08, 0x07, 0x12, 0x02, 0x42, 0x00}));
}

TEST(pkg_native_wire, module_message_bytes) {
    {
        host::sys_request req;
        ASSERT_TRUE(req.pack(native::SYS_API::ZV_SYS_Init, uint32_t{0x04030201}));
        quil::request::Payload top;
        const bytes f = encode(req, call_head(native::module::SYS, 0));
        ASSERT_TRUE(top.ParseFromArray(f.data() + 24, static_cast<int>(f.size() - 24)));
        // The element is the memory image of the argument, lowest byte first: 12 04 is one element
        // of 4 bytes and 0x04030201 follows as 01 02 03 04. Api 0 leaves no bytes.
        EXPECT_EQ(element(top.body().native().body().sys().SerializeAsString()),
                  (bytes{0x12, 0x04, 0x01, 0x02, 0x03, 0x04}));
    }
    {
        host::ivps_request req;
        ASSERT_TRUE(req.pack(native::IVPS_API::ZV_IVPS_FisheyePointQuerySrc2Dst));
        quil::request::Payload top;
        const bytes f = encode(req, call_head(native::module::IVPS, 119));
        ASSERT_TRUE(top.ParseFromArray(f.data() + 24, static_cast<int>(f.size() - 24)));
        // A call without arguments is just its id: 119 is 0x77.
        EXPECT_EQ(element(top.body().native().body().ivps().SerializeAsString()), (bytes{0x08, 0x77}));
        EXPECT_EQ(top.body().native().head().module(), quil::native::IVPS);
    }
}

// ---- packing -----------------------------------------------------------------------------------

TEST(pkg_native_pack, one_element_per_argument_by_type) {
    record224 rec{};
    rec.tag = 0x5A;
    for (int i = 0; i < 26; ++i)
        rec.words[i] = 0x0101010101010101ull * static_cast<uint64_t>(i + 1);
    rec.tail = 0xCAFEF00D;
    const record224* const_rec = &rec;
    const bytes blob = {9, 8, 7, 6, 5};

    host::ivps_request req;
    // A pointer to a record is packed as the record it points to, while a uint8_array is packed as
    // the bytes it views, here 5 and then none.
    ASSERT_TRUE(req.pack(native::IVPS_API::ZV_IVPS_CropResizeTdp, int32_t{-2}, uint8_t{7}, uint64_t{1} << 40, true,
                         card_enum::B, 2.5, rec, &rec, const_rec, uint8_array{blob.data(), 5},
                         uint8_array{nullptr, 0}));
    EXPECT_EQ(req.get_api(), native::IVPS_API::ZV_IVPS_CropResizeTdp);

    device::ivps_response card;
    ASSERT_TRUE(decode(card, encode(req, call_head(native::module::IVPS, 54))));
    ASSERT_EQ(card.get_data_count(), 11);
    // The sizes follow the C++ types: bool takes 1 byte, the enum 4, the double 8, and a record
    // 224 whether passed by value or by pointer.
    const uint64_t sizes[] = {4, 1, 8, 1, 4, 8, 224, 224, 224, 5, 0};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(card.get_data_size(i), sizes[i]) << "element " << i;

    int32_t i32 = 0;
    uint8_t u8 = 0;
    uint64_t u64 = 0;
    bool flag = false;
    card_enum e = card_enum::A;
    double d = 0;
    record224 by_value{}, by_pointer{}, by_const_pointer{};
    // empty starts with size 99 and a non-null pointer, so the check for 0 shows that unpack
    // really overwrites the view.
    uint8_array view{}, empty{reinterpret_cast<const uint8_t*>(&d), 99};
    ASSERT_TRUE(card.unpack(native::IVPS_API::ZV_IVPS_CropResizeTdp, &i32, &u8, &u64, &flag, &e, &d, &by_value,
                            &by_pointer, &by_const_pointer, &view, &empty));
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u8, 7);
    EXPECT_EQ(u64, uint64_t{1} << 40);
    EXPECT_TRUE(flag);
    EXPECT_EQ(e, card_enum::B);
    EXPECT_EQ(d, 2.5);
    // the record travels whole, padding included, the same way by value and by pointer
    EXPECT_EQ(std::memcmp(&by_value, &rec, sizeof(rec)), 0);
    EXPECT_EQ(card.get_data(6), card.get_data(7));
    EXPECT_EQ(card.get_data(7), card.get_data(8));
    EXPECT_EQ(bytes(view.data, view.data + view.size), blob);
    EXPECT_EQ(empty.size, 0u);
    // After a successful unpack the index is 0, whereas after a failed one it stays past the
    // element that failed.
    EXPECT_EQ(card.m_index, 0);
}

TEST(pkg_native_pack, set_api_starts_a_new_call) {
    host::vdec_request req;
    ASSERT_TRUE(req.pack(native::VDEC_API::ZV_VDEC_SendStream, 1, 2, 3));
    // The second pack must drop the three elements of the first; only the 2-byte argument may
    // reach the card.
    ASSERT_TRUE(req.pack(native::VDEC_API::ZV_VDEC_GetChnFrame, uint16_t{9}));
    device::vdec_response card;
    ASSERT_TRUE(decode(card, encode(req, call_head(native::module::VDEC, 18))));
    EXPECT_EQ(card.get_api(), native::VDEC_API::ZV_VDEC_GetChnFrame);
    ASSERT_EQ(card.get_data_count(), 1);
    EXPECT_EQ(card.get_data_size(0), 2u);

    // set_args on its own appends to the current call without starting a new one.
    ASSERT_TRUE(req.m_args.set_args(int32_t{5}));
    ASSERT_TRUE(req.set_api(native::VDEC_API::ZV_VDEC_Init));  // removes the appended element
    ASSERT_TRUE(decode(card, encode(req, call_head(native::module::VDEC, 0))));
    EXPECT_EQ(card.get_api(), native::VDEC_API::ZV_VDEC_Init);
    EXPECT_EQ(card.get_data_count(), 0);
}

TEST(pkg_native_pack, refused_elements_fail_the_pack) {
    const record224* null_record = nullptr;
    host::ive_request req;
    log_capture::mark();
    // Pack works from left to right and stops at the null record, so the element 1 is stored and
    // the 2 is never added.
    EXPECT_FALSE(req.pack(native::IVE_API::ZV_IVE_Add, int32_t{1}, null_record, int32_t{2}));
    EXPECT_TRUE(log_capture::wait_for("[package][add_data]["));
    EXPECT_TRUE(log_capture::wait_for("]: add data fail, null data with size 224"));
    device::ive_response card;
    ASSERT_TRUE(decode(card, encode(req, call_head(native::module::IVE, 4))));
    EXPECT_EQ(card.get_data_count(), 1);  // the element before the refusal stays

    // A null view is refused for its size of 5; with size 0 the same null pointer is a valid empty
    // element.
    EXPECT_FALSE(req.pack(native::IVE_API::ZV_IVE_Add, uint8_array{nullptr, 5}));
    EXPECT_FALSE(req.add_data(nullptr, 1));
    EXPECT_TRUE(req.add_data(nullptr, 0));  // an empty element; data not read

    // an element that cannot be stored is refused, not thrown
    const char one = 'x';
    log_capture::mark();
    // No string can hold SIZE_MAX bytes, so the attempt throws inside add_data, which catches it,
    // logs it and returns false.
    EXPECT_FALSE(req.add_data(&one, SIZE_MAX));
    EXPECT_TRUE(log_capture::wait_for("add_data stopped by exception"));

    // a root has no module message and appends nothing
    host::native_request root;
    EXPECT_FALSE(root.m_args.set_args(int32_t{1}));
    EXPECT_FALSE(root.add_data(&one, 1));
}

// ---- reading -----------------------------------------------------------------------------------

class pkg_native_read : public ::testing::Test {
protected:
    // A card reply to ZV_VENC_GetChnAttr holding only its status.
    void SetUp() override {
        device::venc_request reply;
        // The status is the single element, so index 0 is the one valid index in the tests of this
        // fixture.
        ASSERT_TRUE(reply.pack(native::VENC_API::ZV_VENC_GetChnAttr, int32_t{-7}));
        m_frame = encode(reply, call_head(native::module::VENC, 28));
        ASSERT_TRUE(decode(m_rsp, m_frame));
    }
    // Kept so that a test can decode the same frame again and start with a fresh index.
    bytes m_frame;
    host::venc_response m_rsp;
};

TEST_F(pkg_native_read, status_first_and_exact_sizes) {
    int32_t status = 0;
    ASSERT_TRUE(m_rsp.unpack(native::VENC_API::ZV_VENC_GetChnAttr, &status));
    EXPECT_EQ(status, -7);

    // Both widths differ from the 4 bytes sent. Element sizes must match exactly: nothing is
    // widened, cut or partly copied, and the outputs keep their 0.
    int64_t wide = 0;
    int16_t narrow = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m_rsp.get_data(0, &wide, sizeof(wide)));
    EXPECT_FALSE(m_rsp.get_arg(0, &narrow));
    EXPECT_FALSE(m_rsp.get_data(1, &status, sizeof(status)));
    // A negative index is refused like one past the end, and the assert text reports it as given.
    EXPECT_FALSE(m_rsp.get_data(-1, &status, sizeof(status)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[assert][get_data]["), std::string::npos) << err;
    EXPECT_NE(err.find("]: param 0 size 4 is not equal to 8"), std::string::npos) << err;
    EXPECT_NE(err.find("]: param 0 size 4 is not equal to 2"), std::string::npos) << err;
    EXPECT_NE(err.find("]: index 1 exceed param count 1"), std::string::npos) << err;
    EXPECT_NE(err.find("]: index -1 exceed param count 1"), std::string::npos) << err;
    EXPECT_EQ(wide, 0);
    EXPECT_EQ(narrow, 0);
}

TEST_F(pkg_native_read, unpack_stops_at_the_first_failure) {
    int32_t status = 0, channel = 123;
    testing::internal::CaptureStderr();
    // The reply has one element, so the second output has nothing to read.
    EXPECT_FALSE(m_rsp.unpack(native::VENC_API::ZV_VENC_GetChnAttr, &status, &channel));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("]: index 1 exceed param count 1"), std::string::npos) << err;
    EXPECT_EQ(status, -7);  // filled before the failure
    EXPECT_EQ(channel, 123);
    // The index moves on even for the element that failed: element 1 was missing, so it now stands
    // at 2.
    EXPECT_EQ(m_rsp.m_index, 2);

    int64_t wide = 5;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(decode(m_rsp, m_frame));  // resets the index
    EXPECT_FALSE(m_rsp.unpack(native::VENC_API::ZV_VENC_GetChnAttr, &wide));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: param 0 size 4 is not equal to 8"), std::string::npos);

    // another id fails before any output or the index is touched
    ASSERT_TRUE(decode(m_rsp, m_frame));
    status = 99;
    // The reply belongs to GetChnAttr. Comparing the id first keeps a reply to one call from being
    // read as the outputs of another.
    EXPECT_FALSE(m_rsp.check_api(native::VENC_API::ZV_VENC_SetChnAttr));
    EXPECT_FALSE(m_rsp.unpack(native::VENC_API::ZV_VENC_SetChnAttr, &status));
    EXPECT_EQ(status, 99);
    EXPECT_EQ(m_rsp.m_index, 0);
}

TEST(pkg_native_read_blob, views_point_into_the_decoded_message) {
    bytes big(5000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    host::vdec_request req;
    ASSERT_TRUE(req.pack(native::VDEC_API::ZV_VDEC_SendStream, int32_t{1}, uint8_array{big.data(), 5000},
                         uint8_array{nullptr, 0}));
    device::vdec_response card;
    ASSERT_TRUE(decode(card, encode(req, call_head(native::module::VDEC, 17))));

    uint8_array view{};
    ASSERT_TRUE(card.get_arg(1, &view));
    // The view shares memory with the element, so it may be used only as long as card lives and
    // still holds this message.
    EXPECT_EQ(view.data, reinterpret_cast<const uint8_t*>(card.get_data(1).data()));  // no copy
    EXPECT_EQ(view.size, 5000u);
    EXPECT_EQ(bytes(view.data, view.data + view.size), big);
    uint8_array empty{};
    ASSERT_TRUE(card.get_arg(2, &empty));
    EXPECT_EQ(empty.size, 0u);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(card.get_arg(3, &view));
    EXPECT_FALSE(card.get_arg(-1, &view));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: index 3 exceed param count 3"), std::string::npos);
    // Unlike the reads into an output, the size query and the plain element getter answer an index
    // past the end with 0 and an empty value.
    EXPECT_EQ(card.get_data_size(3), 0u);
    EXPECT_TRUE(card.get_data(3).empty());

    // the worker's way: one element at a time through m_index
    int32_t first = 0;
    // The index is advanced in the argument, so it moves on whether or not the read succeeds.
    // Callers must stop at the first failure.
    ASSERT_TRUE(card.get_data(card.m_index++, &first, sizeof(first)));
    ASSERT_TRUE(card.get_arg(card.m_index++, &view));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(card.m_index, 2);
}

// ---- decode checks -----------------------------------------------------------------------------

namespace {

// A host-side reply frame with a hand-made native envelope.
bytes reply_frame(const quil::native::response::Payload& native_env, int package_module = 1) {
    // Builds the frame field by field instead of using a request class, so that envelopes no
    // request class would produce can be tested. Any package_module other than 1 gives a runtime
    // body and ignores native_env.
    quil::response::Payload top;
    top.mutable_head()->set_module(static_cast<quil::Module>(package_module));
    top.mutable_head()->set_seq_num(1);
    if (package_module == 1)
        *top.mutable_body()->mutable_native() = native_env;
    else
        top.mutable_body()->mutable_runtime();
    top.mutable_tail();
    const std::string env = top.SerializeAsString();
    bytes out(sizeof(head) + env.size());
    // The binary head is fixed to SYS, also when the envelope names another module, so the
    // refusals that follow come from the envelope.
    const head h = call_head(native::module::SYS, 0);
    std::memcpy(out.data(), &h, sizeof(h));
    std::memcpy(out.data() + sizeof(h), env.data(), env.size());
    return out;
}

// After a failed decode nothing is bound: no valid id, no element.
template <class Response>
void expect_unbound(const Response& rsp) {
    EXPECT_EQ(static_cast<int32_t>(rsp.get_api()), native::invalid_api);
    EXPECT_EQ(rsp.get_payload(), nullptr);
    // Id 0 is a real call, ZV_SYS_Init for example, so an unbound object must not match it by
    // default.
    EXPECT_FALSE(rsp.check_api(static_cast<typename Response::api_type>(0)));
    EXPECT_EQ(rsp.get_data_count(), 0);
    int32_t v = 0;
    uint8_array view{};
    // The failing reads may write assert lines; capturing and dropping them keeps them out of the
    // test output.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rsp.unpack(static_cast<typename Response::api_type>(0), &v));
    EXPECT_FALSE(rsp.get_arg(0, &view));
    testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(pkg_native_decode, wrong_packages_are_refused_and_leave_no_api) {
    host::sys_response rsp;
    expect_unbound(rsp);  // before any decode

    quil::native::response::Payload good;
    // Makes the head present with its default module 0, which is SYS. Without it the envelope
    // would lack a part that decode looks for.
    good.mutable_head();
    good.mutable_body()->mutable_sys()->set_api(quil::native::module::sys::ZV_SYS_MemAlloc);
    good.mutable_body()->mutable_sys()->add_args(std::string(4, '\0'));
    ASSERT_TRUE(decode(rsp, reply_frame(good)));
    EXPECT_EQ(rsp.get_api(), native::SYS_API::ZV_SYS_MemAlloc);
    EXPECT_EQ(rsp.get_module(), native::module::SYS);

    quil::native::response::Payload vdec;
    // This envelope is valid in itself; it is refused because a sys_response is asked to read a
    // decoder reply.
    vdec.mutable_head()->set_module(quil::native::VDEC);
    vdec.mutable_body()->mutable_vdec();
    quil::native::response::Payload nine;
    nine.mutable_head()->set_module(static_cast<quil::native::Module>(9));
    nine.mutable_body()->mutable_sys();
    quil::native::response::Payload no_part;
    // Head and body disagree: the head says VENC while the body holds an ive part.
    no_part.mutable_head()->set_module(quil::native::VENC);
    no_part.mutable_body()->mutable_ive();
    quil::native::response::Payload no_body;
    no_body.mutable_head();
    const bytes good_frame = reply_frame(good);

    // The two expected texts differ in strictness. A null log means the log is not looked at,
    // while a null assert means stderr must be empty.
    struct {
        const char* name;
        bytes frame;
        const char* log;     // expected log text, or null
        const char* assert;  // expected assert text, or null
    } cases[] = {
        {"video decoder reply", reply_frame(vdec), nullptr, "[assert][select]["},
        {"runtime package", reply_frame(good, 0), nullptr, nullptr},
        {"module 9", reply_frame(nine), "]: unknown native module 9", "]: unknown native module 9"},
        {"head names an absent part", reply_frame(no_part), nullptr, nullptr},
        {"envelope without body", reply_frame(no_body), "has head true has body false", nullptr},
        {"truncated", bytes(good_frame.begin(), good_frame.end() - 3), "decode response message fail", nullptr},
        {"frame head only", bytes(24, 0), "invalid response message, size: 24", nullptr},
    };
    for (const auto& c : cases) {
        // Decoding a good frame first gives the object an id and an element, so anything that
        // survives the refusal is caught by expect_unbound.
        ASSERT_TRUE(decode(rsp, reply_frame(good))) << c.name;
        log_capture::mark();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(decode(rsp, c.frame)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.assert) {
            EXPECT_NE(err.find(c.assert), std::string::npos) << c.name << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
        if (c.log) {
            EXPECT_TRUE(log_capture::wait_for(c.log)) << c.name;
        }
        expect_unbound(rsp);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decode(rsp, reply_frame(vdec)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: invalid native module 1"), std::string::npos);

    // reusable: the good frame again answers as the first time
    ASSERT_TRUE(decode(rsp, reply_frame(good)));
    EXPECT_EQ(rsp.get_api(), native::SYS_API::ZV_SYS_MemAlloc);
    EXPECT_EQ(rsp.get_data_count(), 1);
}

TEST(pkg_native_decode, root_module_and_select) {
    host::native_response root;
    testing::internal::CaptureStderr();
    // A root object is tied to no module. Asking for one writes an assert line and returns
    // UNKNOWN, and the size and element getters below answer with empty values.
    EXPECT_EQ(root.get_module(), native::module::UNKNOWN);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[assert][get_module]["), std::string::npos);
    EXPECT_FALSE(root.check_api(native::SYS_API::ZV_SYS_Init));
    EXPECT_EQ(root.get_data_size(0), 0u);
    EXPECT_TRUE(root.get_data(0).empty());

    // two selects leave two parts; the head names the second, which the card accepts
    host::ive_request req;
    // req already has its ive part, and select adds a venc part beside it and makes the head name
    // VENC.
    ASSERT_NE(req.select(native::module::VENC), nullptr);
    log_capture::mark();
    testing::internal::CaptureStderr();
    // A refused select returns null and must leave the earlier choice in place, as the frame
    // encoded next is still read as VENC.
    EXPECT_EQ(req.select(native::module::UNKNOWN), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: unknown native module 127"), std::string::npos);
    EXPECT_TRUE(log_capture::wait_for("[package][select]["));
    const bytes frame = encode(req, call_head(native::module::VENC, 0));
    quil::request::Payload top;
    ASSERT_TRUE(top.ParseFromArray(frame.data() + 24, static_cast<int>(frame.size() - 24)));
    EXPECT_TRUE(top.body().native().body().has_ive());
    EXPECT_TRUE(top.body().native().body().has_venc());
    device::venc_response venc;
    ASSERT_TRUE(decode(venc, frame));
    EXPECT_EQ(venc.get_module(), native::module::VENC);
    device::ive_response ive;
    testing::internal::CaptureStderr();
    // The ive part is in the frame, but the head decides: it names module 2, so an ive_response
    // refuses it.
    EXPECT_FALSE(decode(ive, frame));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("]: invalid native module 2"), std::string::npos);
}

TEST(pkg_native_move, moved_objects_hand_over_their_messages) {
    host::dmadim_request a;
    ASSERT_TRUE(a.pack(native::DMADIM_API::ZV_DMA_MemCopy, uint64_t{1}));
    // From here on the message is reached through b and later c. Appending after each move shows
    // that m_args follows the message and does not keep pointing into the old object.
    host::dmadim_request b(std::move(a));
    ASSERT_TRUE(b.m_args.set_args(uint64_t{2}));  // appends to the moved module message
    host::dmadim_request c;
    c = std::move(b);
    ASSERT_TRUE(c.m_args.set_args(uint32_t{3}));
    const bytes frame = encode(c, call_head(native::module::DMADIM, 5));

    device::dmadim_response r1;
    ASSERT_TRUE(decode(r1, frame));
    device::dmadim_response r2(std::move(r1));
    EXPECT_EQ(r2.get_api(), native::DMADIM_API::ZV_DMA_MemCopy);
    // One element was packed before the moves and one appended after each, which makes three.
    EXPECT_EQ(r2.get_data_count(), 3);
    device::dmadim_response r3;
    r3 = std::move(r2);
    uint64_t x = 0, y = 0;
    uint32_t z = 0;
    // The outputs must have the widths that were packed, twice 8 bytes and then 4.
    ASSERT_TRUE(r3.unpack(native::DMADIM_API::ZV_DMA_MemCopy, &x, &y, &z));
    EXPECT_EQ(x + y + z, 6u);
}

// Every allocation of a call's road may fail: the classes answer false, nothing is thrown, and the
// objects stay sound (they pack, encode and decode again afterwards).
TEST(pkg_native_alloc, allocation_failures_are_returned_not_thrown) {
    using state = std::pair<host::venc_request, device::venc_response>;
    // 3000 bytes do not fit a string's internal buffer, so storing the element has to allocate.
    const bytes blob(3000, 0x33);
    const auto road = [&](state& s) {
        // a first call leaves cleared elements behind for the second to reuse
        if (!s.first.pack(native::VENC_API::ZV_VENC_SendFrame, int32_t{1}, int64_t{2}, int32_t{3}))
            return false;
        if (!s.first.pack(native::VENC_API::ZV_VENC_SendFrame, int32_t{1}, uint8_array{blob.data(), 3000}))
            return false;
        unsigned size = 0;
        const uint8_t* frame = s.first.encode(call_head(native::module::VENC, 5), size);
        if (frame == nullptr || !s.second.decode(frame, size))
            return false;
        uint8_array view{};
        // The element size is checked at the end, so a road that lost the blob on the way counts
        // as failed.
        return s.second.get_arg(1, &view) && view.size == 3000;
    };
    // The first callback makes a new pair of objects, the second runs the road, and the third gets
    // the same pair afterwards. Running the road again on that pair is what shows that a failure
    // left nothing broken.
    const long points = alloc_fail::each_failure([] { return std::make_unique<state>(); },
                                                 [&](auto& s) { road(*s); },
                                                 [&](auto& s, bool, bool threw, long n) {
                                                     EXPECT_FALSE(threw) << "allocation " << n;
                                                     EXPECT_TRUE(road(*s)) << "allocation " << n;
                                                 });
    // Guards against an empty run: with no failure points the checks above would pass without
    // testing anything.
    EXPECT_GT(points, 3);
}

// ---- the full loop -----------------------------------------------------------------------------

namespace {

struct loop_case {
    native::module module;
    int32_t api;
    // Elements are given as raw bytes, so one generic loop can serve calls whatever their argument
    // types are.
    std::vector<bytes> inputs;
    int32_t status;
    std::vector<bytes> outputs;
};

// host encode -> card decode -> card reply under the received head -> host decode.
template <class HostRequest, class HostResponse, class CardResponse, class CardRequest>
void run_loop(const loop_case& c) {
    using api_type = typename HostRequest::api_type;
    // The id is stored as a plain integer and cast to the module's own enum here, which is why the
    // caller must pick the loop that belongs to c.module.
    const api_type api = static_cast<api_type>(c.api);

    HostRequest call;
    ASSERT_TRUE(call.set_api(api));
    for (const auto& in : c.inputs)
        ASSERT_TRUE(call.m_args.set_arg(uint8_array{in.data(), static_cast<uint32_t>(in.size())}));
    EXPECT_EQ(call.get_api(), api);
    // The environment values travel with the call; the card checks that the pid arrives as 1000.
    call.set_env({1000, 2000});
    // The api is part of the sequence number, so a reply mistaken for that of another call would
    // fail the sequence check.
    const head h = call_head(c.module, c.api, 0xA5A5000000000000ull + static_cast<uint64_t>(c.api));
    const bytes frame = encode(call, h);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(std::memcmp(frame.data(), &h, sizeof(h)), 0);

    // card: read the call by index, as the worker does
    CardResponse card_in;
    ASSERT_TRUE(decode(card_in, frame));
    EXPECT_EQ(card_in.get_module(), c.module);
    EXPECT_EQ(card_in.get_api(), api);
    EXPECT_EQ(card_in.get_env().pid, 1000u);
    ASSERT_EQ(card_in.get_data_count(), static_cast<int>(c.inputs.size()));
    for (const auto& in : c.inputs) {
        uint8_array view{};
        ASSERT_TRUE(card_in.get_arg(card_in.m_index++, &view));
        EXPECT_EQ(bytes(view.data, view.data + view.size), in);
    }
    card_in.m_index = 0;

    CardRequest reply;
    ASSERT_TRUE(reply.set_api(card_in.get_api()));
    // The status has to be appended before the outputs, because the host reads it as element 0.
    ASSERT_TRUE(reply.m_args.set_args(c.status));
    for (const auto& out : c.outputs)
        ASSERT_TRUE(reply.m_args.set_arg(uint8_array{out.data(), static_cast<uint32_t>(out.size())}));
    // The received bytes are used directly as the head, which is packed and so has no alignment
    // need. The reply thus carries the same 24 bytes back.
    const bytes reply_frame = encode(reply, *reinterpret_cast<const head*>(frame.data()));
    ASSERT_FALSE(reply_frame.empty());
    EXPECT_EQ(std::memcmp(reply_frame.data(), frame.data(), sizeof(head)), 0);

    // host: status first, then the outputs
    HostResponse back;
    ASSERT_TRUE(decode(back, reply_frame));
    const uint64_t seq = h.seq_num;  // the head is packed
    EXPECT_EQ(back.get_seq_num(), seq);
    EXPECT_EQ(back.get_module(), c.module);
    int32_t status = 0;
    // Unpacking fewer elements than the reply holds is allowed: the status is read first and the
    // outputs stay available.
    ASSERT_TRUE(back.unpack(api, &status));
    EXPECT_EQ(status, c.status);
    ASSERT_EQ(back.get_data_count(), static_cast<int>(1 + c.outputs.size()));
    // The outputs start at element 1, after the status, and unpack has left the index at 0.
    back.m_index = 1;
    for (const auto& out : c.outputs) {
        uint8_array view{};
        ASSERT_TRUE(back.get_arg(back.m_index++, &view));
        EXPECT_EQ(bytes(view.data, view.data + view.size), out);
    }
    // a reply to another id of the same module is not this call's
    EXPECT_FALSE(back.check_api(static_cast<api_type>(c.api + 1)));
}

using loop_fn = void (*)(const loop_case&);
// The order of the four classes is the order of the trip and must match the template parameters of
// run_loop: host request, host response, card response, card request.
#define LOOP(NAME) &run_loop<host::NAME##_request, host::NAME##_response, device::NAME##_response, device::NAME##_request>
// Indexed by the numeric module value, so the entries must stay in enum order: sys is 0 and dsp is
// 7. A new module needs an entry here, or its slot would be a null function pointer.
const std::array<loop_fn, native::module_count> g_loops = {LOOP(sys), LOOP(vdec), LOOP(venc),   LOOP(ivps),
                                                           LOOP(ive), LOOP(npu),  LOOP(dmadim), LOOP(dsp)};
#undef LOOP

}  // namespace

TEST(pkg_native_loop, every_module_end_to_end) {
    const bytes u32 = {1, 0, 0, 0}, rec(224, 0xAB), big(3000, 0x5C), none;
    // The rows mix calls with no inputs, large elements, empty elements and failing statuses.
    // 0x800b000b has its top bit set, so as an int32_t it is negative and must come back
    // unchanged.
    const loop_case cases[] = {
        {native::module::SYS, native::ZV_SYS_Init, {}, 0, {}},
        {native::module::SYS, native::ZV_SYS_UnregisterEventCb, {u32}, 0, {}},
        {native::module::SYS, native::ZV_POOL_GetBlock, {u32, u32, element("anonymous")}, 0, {u32}},
        {native::module::VDEC, native::ZV_VDEC_SendStream, {u32, rec, big, u32}, -1, {}},
        {native::module::VDEC, native::ZV_VDEC_GetVuiParam, {u32}, 0, {rec}},
        {native::module::VENC, native::ZV_VENC_CreateChn, {u32, rec, none}, 0, {}},
        {native::module::VENC, native::ZV_VENC_GetStream, {u32, u32}, static_cast<int32_t>(0x800b000bu), {big, none}},
        {native::module::IVPS, native::ZV_IVPS_Init, {}, 0, {}},
        {native::module::IVPS, native::ZV_IVPS_FisheyePointQuerySrc2Dst, {rec, rec}, 0, {rec}},
        {native::module::IVE, native::ZV_IVE_MagAndAng, {rec, rec, rec, u32}, 0, {u32}},
        {native::module::ENGINE, native::ZV_ENGINE_GetVersion, {}, 0, {element("1.2.3")}},
        {native::module::ENGINE, native::ZV_ENGINE_RunSync, {u32, big}, 0, {}},
        {native::module::DMADIM, native::ZV_DMA_CheckSum, {rec}, 0, {u32}},
        {native::module::DSP, native::ZV_DSP_PowerOn, {u32}, 0, {}},
        {native::module::DSP, native::ZV_DSP_Query, {u32, u32}, 0, {u32}},
    };
    bool seen[native::module_count] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "module " << static_cast<int>(c.module) << " api " << c.api);
        // A failed assertion returns from run_loop alone, so the remaining cases still run.
        g_loops[static_cast<size_t>(c.module)](c);
        seen[static_cast<size_t>(c.module)] = true;
    }
    // Fails when a module has no row in the table, so adding a module also means adding a case for
    // it.
    for (bool s : seen)
        EXPECT_TRUE(s);
}
