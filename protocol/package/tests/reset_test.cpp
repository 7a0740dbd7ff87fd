// A reset object is a new object: whatever an earlier call, package or failure left in it, it
// builds the same frame as a new one and reads the next package as a new one would.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fail.hpp"
#include "log_capture.hpp"
#include "native/modules.hpp"
#include "quil_package.hpp"
#include "runtime/engine.hpp"

using bytes = std::vector<uint8_t>;
using quil::pkg::head;
using quil::pkg::uint8_array;
using quil_test::alloc_fail;
using quil_test::log_capture;
namespace native = quil::pkg::native;
namespace eng = quil::pkg::runtime::engine;
namespace host = quil::pkg::host;
namespace device = quil::pkg::device;

namespace {

// GoogleTest calls SetUp before the first test runs, so the log capture is in place by the time a
// case marks the log.
class env_setup : public ::testing::Environment {
    void SetUp() override { log_capture::install(); }
};
// Registered while statics are initialised, before main runs the tests. GoogleTest takes ownership
// of the environment, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new env_setup);

// Both objects of a pair get this same stamp, so a difference between their frames cannot come
// from the time.
constexpr unsigned long fixed_time = 1234567;
const head run_head{quil::pkg::native_type(static_cast<uint32_t>(native::module::ENGINE), 12), 0x55, 3, 4, 5};
// The API number goes into the upper 16 bits and 0x200 into the lower ones. The cast binds before
// the shift, so the shift works on an unsigned value.
const head engine_head{static_cast<uint32_t>(eng::API::RUN) << 16 | 0x200u, 0x66, 7, 8, 9};

// Copies the frame into a vector, so two results can be compared after either request has changed.
// A null frame becomes an empty vector, which callers must check for.
template <class Request>
bytes encode(const Request& req, const head& h) {
    unsigned size = 0;
    const uint8_t* frame = req.encode(h, size);
    return frame ? bytes(frame, frame + size) : bytes();
}

template <class Response>
bool decode(const Response& rsp, const bytes& frame) {
    return rsp.decode(frame.data(), static_cast<unsigned>(frame.size()));
}

// One input and one output of 64 with batch 1. Calls built from it can differ in nothing but the
// two addresses, so a buffer left from an earlier run is easy to tell.
eng::desc one_in_one_out(uint64_t in, uint64_t out) { return eng::desc{{{"", in, 64}}, {{"", out, 64}}, 1}; }

// What a host sends for one native RunSyncV2 and one runtime engine run.
bytes native_run_call(uint64_t handle) {
    host::npu_request call;
    const uint8_t io[96] = {1, 2, 3};
    // Eight elements go in, which is the count the native reader test expects back. The handle is
    // the only one that varies between two such frames.
    EXPECT_TRUE(call.pack(native::ENGINE_API::ZV_ENGINE_RunSyncV2, handle, uint64_t{2}, uint8_array{io, sizeof io},
                          uint32_t{1}, uint8_array{io, sizeof io}, uint32_t{1}, uint32_t{0}, uint32_t{0}));
    return encode(call, run_head);
}

bytes engine_run_call(uint64_t handle, const eng::desc& io) {
    host::engine_request call;
    call.run(handle, 2, 0, io);
    return encode(call, engine_head);
}

// A request used as the case says, reset, then built by `build`, encodes the frame of a new
// request built the same way.
template <class Request>
struct request_case {
    // Shown by the trace when a check fails, to tell which row it was.
    const char* name;
    // Dirties the object before the reset; the fresh object never sees it.
    std::function<void(Request&)> use;
    // Runs on both objects, so it must give the same result each time it is called.
    std::function<void(Request&)> build;
    // Not owned: the rows point at the heads at the top of the file, which outlive them.
    const head* frame_head;
};

// Runs each row on a pair of objects, where only `used` has a past, and compares the two encoded
// frames byte by byte. The ASSERT checks leave this function at the first failure, so later rows
// are then not run.
template <class Request>
void expect_reset_requests_build_new_frames(const std::vector<request_case<Request>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request fresh, used;
        c.use(used);
        ASSERT_TRUE(used.reset());
        for (Request* r : {&fresh, &used}) {
            c.build(*r);
            r->set_timestamp(fixed_time);
        }
        const bytes want = encode(fresh, *c.frame_head), got = encode(used, *c.frame_head);
        // Two failed encodes would both give empty vectors and compare equal, so an empty frame
        // has to fail here first.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }
}

}  // namespace

TEST(pkg_reset, native_reply_keeps_nothing_of_earlier_calls) {
    using reply = device::npu_request;
    const auto status_only = [](reply& r) {
        EXPECT_TRUE(r.pack(native::ENGINE_API::ZV_ENGINE_RunSyncV2, int32_t{0}));
    };
    // Adds an element without choosing an API, so an id, status or element that survived the reset
    // would show up in the frame.
    const auto one_element = [](reply& r) {
        const int32_t v = 9;
        EXPECT_TRUE(r.add_data(&v, sizeof v));
    };
    const std::vector<request_case<reply>> cases = {
        {"appended elements without a new id",
         [](reply& r) {
             EXPECT_TRUE(r.pack(native::ENGINE_API::ZV_ENGINE_GetVersion, int32_t{-1}, uint64_t{7}));
             EXPECT_TRUE(r.m_args.set_args(int32_t{1}, int32_t{2}));
         },
         one_element, &run_head},
        {"an id and a status of a failed call",
         [](reply& r) { EXPECT_TRUE(r.pack(native::ENGINE_API::ZV_ENGINE_CreateHandle, int32_t{-1})); }, one_element,
         &run_head},
        {"head fields set", [](reply& r) {
             r.set_env({11, 12});
             r.set_version({9, 8, 7});
             EXPECT_TRUE(r.pack(native::ENGINE_API::ZV_ENGINE_Init, int32_t{0}));
         },
         status_only, &run_head},
        {"another module selected",
         [](reply& r) { EXPECT_NE(r.select(native::module::VDEC), nullptr); }, status_only, &run_head},
        {"a frame over the inline buffer encoded",
         [](reply& r) {
             // The 100000-byte element makes the frame outgrow the inline buffer. After the reset,
             // a small status frame must still come out as from a new object.
             const std::string big(100000, 'x');
             EXPECT_TRUE(r.pack(native::ENGINE_API::ZV_ENGINE_GetVersion, int32_t{0},
                                uint8_array{reinterpret_cast<const uint8_t*>(big.data()), 100000}));
             EXPECT_FALSE(encode(r, run_head).empty());
         },
         status_only, &run_head},
    };
    expect_reset_requests_build_new_frames(cases);
}

TEST(pkg_reset, engine_requests_keep_nothing_of_earlier_calls) {
    using reply = device::engine_request;
    // Sets only the API and the status, so a handle, version or meta that survived the reset would
    // make the frame differ.
    const auto run_status = [](reply& r) {
        r.set_api(eng::API::RUN);
        r.set_status(0);
    };
    const std::vector<request_case<reply>> replies = {
        {"an error reply with results",
         [](reply& r) {
             r.set_api(eng::API::LOAD);
             r.set_status(-1);
             r.set_param_handle(0x77);
             r.set_param_engine_version("v9");
         },
         run_status, &engine_head},
        {"appended metas",
         [](reply& r) {
             eng::meta m;
             m.inputs.push_back({"in", eng::LAYOUT::NHWC, eng::FORMAT::UINT8, {{64, {1, 64}, {}}}});
             m.outputs = m.inputs;
             // Called twice on purpose: the second call appends to the first, so the reset has
             // more than one meta to drop.
             r.set_param_meta(m);
             r.set_param_meta(m);
         },
         run_status, &engine_head},
        {"a builder that failed",
         [](reply& r) {
             eng::meta m;
             // A name of 200 characters does not fit a small-string buffer, so copying it has to
             // allocate, which gives the armed failure something to hit.
             m.inputs.push_back({std::string(200, 'n'), eng::LAYOUT::NHWC, eng::FORMAT::UINT8, {}});
             log_capture::mark();
             // Armed around this one call, after the test has built its own strings, so the
             // failure lands in the builder.
             alloc_fail::arm(1);
             r.set_param_meta(m);
             alloc_fail::disarm();
             // Shows that the allocation really failed; otherwise the row would only repeat an
             // ordinary build.
             ASSERT_TRUE(alloc_fail::fired);
             unsigned size = 0;
             EXPECT_EQ(r.encode(engine_head, size), nullptr);  // blocked until the reset
         },
         run_status, &engine_head},
    };
    expect_reset_requests_build_new_frames(replies);

    using call = host::engine_request;
    // The used object first runs with 0x1000 and 0x2000, then both run with 0x3000 and 0x4000. An
    // earlier buffer that stayed would add to the second frame.
    const std::vector<request_case<call>> calls = {
        {"buffers of an earlier run", [](call& c) { c.run(1, 2, 0, one_in_one_out(0x1000, 0x2000)); },
         [](call& c) { c.run(1, 2, 0, one_in_one_out(0x3000, 0x4000)); }, &engine_head},
    };
    expect_reset_requests_build_new_frames(calls);
}

// A response used as the case says, then reset, reads like a new one and decodes the next
// package like a new one.
TEST(pkg_reset, native_call_reader_keeps_no_package_index_or_binding) {
    using reader = device::npu_response;
    // The two frames differ only in the handle, so reading 0x2222 at the end proves that the
    // values come from the second package.
    const bytes first = native_run_call(0x1111), second = native_run_call(0x2222);
    struct reader_case {
        const char* name;
        std::function<void(reader&)> use;
    };
    const std::vector<reader_case> cases = {
        {"a decoded package", [&](reader& r) { ASSERT_TRUE(decode(r, first)); }},
        {"an unpack that failed half-way",
         [&](reader& r) {
             ASSERT_TRUE(decode(r, first));
             uint64_t handle = 0;
             int16_t narrow = 0;
             testing::internal::CaptureStderr();
             // The handle is read, then the context, sent as a uint64_t, is refused by the int16_t
             // target. The index ends at 2, so it has also moved past the refused element.
             EXPECT_FALSE(r.unpack(native::ENGINE_API::ZV_ENGINE_RunSyncV2, &handle, &narrow));
             testing::internal::GetCapturedStderr();
             EXPECT_EQ(r.m_index, 2);
         }},
        {"a package that did not decode",
         [&](reader& r) {
             ASSERT_TRUE(decode(r, first));
             // Dropping the last 9 bytes makes the decode fail while the reader still has the good
             // package from the line before.
             bytes cut(first.begin(), first.begin() + static_cast<long>(first.size()) - 9);
             EXPECT_FALSE(decode(r, cut));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader r;
        c.use(r);
        ASSERT_TRUE(r.reset());
        // From here to the API check, the reader must answer as one that has never decoded: index
        // 0, no payload, no elements and the invalid id.
        EXPECT_EQ(r.m_index, 0);
        EXPECT_EQ(r.get_payload(), nullptr);
        EXPECT_EQ(r.get_data_count(), 0);
        EXPECT_EQ(static_cast<int32_t>(r.get_api()), native::invalid_api);

        ASSERT_TRUE(decode(r, second));
        uint64_t handle = 0, context = 0;
        uint8_array in{}, out{};
        uint32_t ins = 0, outs = 0, batch = 7, parallel = 7;
        ASSERT_TRUE(r.unpack(native::ENGINE_API::ZV_ENGINE_RunSyncV2, &handle, &context, &in, &ins, &out, &outs,
                             &batch, &parallel));
        EXPECT_EQ(handle, 0x2222u);
        EXPECT_EQ(r.get_data_count(), 8);
        EXPECT_EQ(in.size, 96u);
    }
}

TEST(pkg_reset, engine_call_reader_keeps_no_package_or_api) {
    using reader = device::engine_response;
    // Two inputs and batch 2 here, against one input and batch 1 in the second call, so anything
    // left over shows in the sizes or the batch.
    const bytes first = engine_run_call(0x1111, eng::desc{{{"", 0x1000, 64}, {"", 0x1100, 64}}, {{"", 0x2000, 64}}, 2});
    const bytes second = engine_run_call(0x2222, one_in_one_out(0x3000, 0x4000));
    reader r;
    ASSERT_TRUE(decode(r, first));
    EXPECT_EQ(r.get_api(), eng::API::RUN);
    ASSERT_TRUE(r.reset());
    // Without a package the getters fall back to defaults: INIT for the API, 0 for the handle and
    // an empty descriptor.
    EXPECT_EQ(r.get_api(), eng::API::INIT);
    EXPECT_EQ(r.get_param_handle(), 0u);
    EXPECT_TRUE(r.get_param_io().inputs.empty());

    ASSERT_TRUE(decode(r, second));
    const eng::desc io = r.get_param_io();
    EXPECT_EQ(r.get_param_handle(), 0x2222u);
    // An ASSERT, because the next line indexes the first input and must not run on an empty list.
    ASSERT_EQ(io.inputs.size(), 1u);
    EXPECT_EQ(io.inputs[0].address, 0x3000u);
    ASSERT_EQ(io.outputs.size(), 1u);
    EXPECT_EQ(io.batch, 1u);
}

// A move leaves the source with nothing to reset, so its reset returns false instead of failing
// harder, while the target took over the state and resets normally.
TEST(pkg_reset, moved_from_objects_refuse) {
    device::npu_request a;
    device::npu_request b(std::move(a));
    EXPECT_FALSE(a.reset());  // NOLINT(bugprone-use-after-move): the moved-from state is the case
    EXPECT_TRUE(b.reset());
    device::engine_response c;
    device::engine_response d(std::move(c));
    EXPECT_FALSE(c.reset());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(d.reset());
}
