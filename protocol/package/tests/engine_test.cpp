/*
 * Exercises the engine request and response classes from end to end: host encode, card decode,
 * card reply and host decode, driven by a table that states the expected verdict at both ends.
 * Other tests feed hand-made protobuf packages, cut frames, oversized arguments, moved objects and
 * failing allocations. Log checks share one pattern: mark the log, act, then wait for a text since
 * the mark; this needs the capture that a global environment installs. The replaced operator new
 * serves the whole program but fails only between arm and disarm on the arming thread.
 */
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fail.hpp"
#include "log_capture.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"
#include "runtime/engine.hpp"

namespace eng = quil::pkg::runtime::engine;
using quil::pkg::head;
using quil_test::alloc_fail;
using quil_test::log_capture;
using host_call = quil::pkg::host::engine_request;
using host_reply = quil::pkg::host::engine_response;
using card_call = quil::pkg::device::engine_response;
using card_reply = quil::pkg::device::engine_request;
using bytes = std::vector<uint8_t>;

namespace {

// googletest runs SetUp once before the first test, so the capture is in place for each log check
// below.
class env_setup : public ::testing::Environment {
    void SetUp() override { log_capture::install(); }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS. googletest takes ownership of
// the environment, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new env_setup);

// Packs the api into the upper 16 bits of the first field: an api numbered 3 gives 3 << 16 | 0x200
// = 0x30200. The fields hold different numbers, so the memcmp of the reply's head in the loop test
// notices a lost or swapped one.
head call_head(eng::API api, uint64_t seq = 0x1234) {
    return head{static_cast<uint32_t>(api) << 16 | 0x200u, seq, 7, 8, 9};
}

// encode() hands out a pointer and a size; the copy stays valid whatever the encoding object does
// next.
bytes frame_copy(const uint8_t* frame, unsigned size) { return bytes(frame, frame + size); }

// A run description that the card accepts as it stands. Cases change a single aspect of it, so a
// refusal can be put down to that change.
eng::desc two_in_one_out() {
    return eng::desc{{{"in0", 0x10000000, 150528}, {"in1", 0x10100000, 64}}, {{"out0", 0x20000000, 4000}}, 1};
}

// The numbers agree with each other: 1 x 224 x 224 x 3 bytes of UINT8 make 150528, with byte
// strides 224 * 3 = 672 per row and 224 * 672 = 150528 per image. The 1000 FP32 values take 4000
// bytes. The second input has no groups and the first output group has no stride, so empty lists
// are covered too.
eng::meta sample_meta() {
    eng::meta m;
    m.inputs.push_back({"images", eng::LAYOUT::NHWC, eng::FORMAT::UINT8, {{150528, {1, 224, 224, 3}, {150528, 672, 3, 1}}}});
    m.inputs.push_back({"scale", eng::LAYOUT::NCHW, eng::FORMAT::FP16, {}});
    m.outputs.push_back({"logits", eng::LAYOUT::NONE, eng::FORMAT::FP32, {{4000, {1, 1000}, {}}, {8000, {2, 1000}, {4000, 4}}}});
    return m;
}

// The size check is an ASSERT because the loop indexes both vectors. It leaves this helper only;
// the calling test carries on.
void expect_buffers_eq(const std::vector<eng::buffer>& sent, const std::vector<eng::buffer>& got) {
    ASSERT_EQ(sent.size(), got.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].name, "") << i;  // names are not carried
        EXPECT_EQ(got[i].address, sent[i].address) << i;
        EXPECT_EQ(got[i].size, sent[i].size) << i;
    }
}

// Order counts as well as content: entry i and group g must come back in the place they were sent
// from.
void expect_io_meta_eq(const std::vector<eng::io_meta>& sent, const std::vector<eng::io_meta>& got) {
    ASSERT_EQ(sent.size(), got.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        // Metadata names do travel, unlike the names of run buffers.
        EXPECT_EQ(got[i].name, sent[i].name);
        EXPECT_EQ(got[i].layout, sent[i].layout);
        EXPECT_EQ(got[i].format, sent[i].format);
        // Guards the inner loop in the same way, as it indexes the groups of both sides.
        ASSERT_EQ(got[i].groups.size(), sent[i].groups.size());
        for (size_t g = 0; g < sent[i].groups.size(); ++g) {
            EXPECT_EQ(got[i].groups[g].size, sent[i].groups[g].size);
            EXPECT_EQ(got[i].groups[g].shape, sent[i].groups[g].shape);
            EXPECT_EQ(got[i].groups[g].stride, sent[i].groups[g].stride);
        }
    }
}

// One engine call through the whole loop: host encode, card decode, card reply under the
// received frame head, host decode.
struct loop_case {
    const char* name;
    // Fills a fresh host request; a case that does nothing here tests the request as constructed.
    std::function<void(const host_call&)> call;
    eng::API api;          // what the call is
    // When false, the test replies under API UNKNOWN and the host has to refuse that reply, so
    // such a case sets host_accepts to false as well.
    bool card_accepts;     // the card's decode
    // Called only after the card accepted the frame, so it may expect the arguments to be
    // readable.
    std::function<void(const card_call&)> card_reads;
    std::function<void(const card_reply&)> reply;  // the card's results besides api and status
    // Written into the reply after the results; an accepting host must read back the same number.
    int status;
    bool host_accepts;     // the host's decode of the reply
    // Called only when the host accepted the reply.
    std::function<void(const host_reply&)> host_reads;
};

// Callbacks for cases with nothing to check or add. They are real lambdas because calling an empty
// std::function throws std::bad_function_call.
const auto no_reads_card = [](const card_call&) {};
const auto no_reply = [](const card_reply&) {};
const auto no_reads_host = [](const host_reply&) {};

// Rows are filled by position, in the field order of loop_case. They fall into three kinds:
// accepted at both ends, refused by the card over a missing or bad argument, and accepted by the
// card but refused by the host because the result is missing, empty or incomplete. Status decides
// whether a result is needed: a load reply without a handle is refused with status 0, yet accepted
// with a failure status, and the handle then reads 0. The table is built on the first call and
// shared afterwards.
const std::vector<loop_case>& loop_cases() {
    static const std::vector<loop_case> cases = {
        {"init disable travels although 0", [](const host_call& r) { r.init_npu(eng::NPU::DISABLE); }, eng::API::INIT,
         true, [](const card_call& c) { EXPECT_EQ(c.get_param_npu_type(), eng::NPU::DISABLE); }, no_reply, 0, true,
         no_reads_host},
        {"init big little", [](const host_call& r) { r.init_npu(eng::NPU::BIG_LITTLE); }, eng::API::INIT, true,
         [](const card_call& c) { EXPECT_EQ(c.get_param_npu_type(), eng::NPU::BIG_LITTLE); }, no_reply, 0, true,
         no_reads_host},
        {"fresh request has no npu type", [](const host_call&) {}, eng::API::INIT, false, no_reads_card, no_reply, 0,
         false, no_reads_host},
        {"final", [](const host_call& r) { r.final_npu(); }, eng::API::FINAL, true, no_reads_card, no_reply, 0, true,
         no_reads_host},
        {"npu type", [](const host_call& r) { r.get_npu_type(); }, eng::API::GET_NPU_TYPE, true, no_reads_card,
         [](const card_reply& r) { r.set_param_npu_type(eng::NPU::SPLIT); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_npu_type(), eng::NPU::SPLIT); }},
        {"npu type missing in reply", [](const host_call& r) { r.get_npu_type(); }, eng::API::GET_NPU_TYPE, true,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"engine version", [](const host_call& r) { r.get_engine_version(); }, eng::API::GET_ENGINE_VERSION, true,
         no_reads_card, [](const card_reply& r) { r.set_param_engine_version("3.1.4-b"); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_engine_version(), "3.1.4-b"); }},
        {"empty engine version", [](const host_call& r) { r.get_engine_version(); }, eng::API::GET_ENGINE_VERSION,
         true, no_reads_card, [](const card_reply& r) { r.set_param_engine_version(""); }, 0, false, no_reads_host},
        {"load", [](const host_call& r) { r.load(reinterpret_cast<const void*>(0x18000000ul), 0x40000); },
         eng::API::LOAD, true,
         [](const card_call& c) {
             // The rows that follow mark the edge for images. A start of ~0 - 0xfff is
             // 0xfffffffffffff000, so 0x1000 bytes end on the last address and pass, while 0x2000
             // bytes run past it and are refused.
             EXPECT_EQ(c.get_param_address(), 0x18000000ul);
             EXPECT_EQ(c.get_param_size(), 0x40000ul);
         },
         [](const card_reply& r) { r.set_param_handle(0xABCDEF0123ul); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_handle(), 0xABCDEF0123ul); }},
        {"load at address 0", [](const host_call& r) { r.load(nullptr, 0x40000); }, eng::API::LOAD, false,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"load of size 0", [](const host_call& r) { r.load(reinterpret_cast<const void*>(0x1000ul), 0); },
         eng::API::LOAD, false, no_reads_card, no_reply, 0, false, no_reads_host},
        {"load image wrapping the address space",
         [](const host_call& r) { r.load(reinterpret_cast<const void*>(~0ul - 0xfff), 0x2000); }, eng::API::LOAD, false,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"load image ending at the top", [](const host_call& r) { r.load(reinterpret_cast<const void*>(~0ul - 0xfff), 0x1000); },
         eng::API::LOAD, true, no_reads_card, [](const card_reply& r) { r.set_param_handle(1); }, 0, true,
         no_reads_host},
        {"load reply without handle", [](const host_call& r) { r.load(reinterpret_cast<const void*>(0x1000ul), 16); },
         eng::API::LOAD, true, no_reads_card, no_reply, 0, false, no_reads_host},
        {"failed load reports the card's status",
         [](const host_call& r) { r.load(reinterpret_cast<const void*>(0x1000ul), 16); }, eng::API::LOAD, true,
         no_reads_card, no_reply, static_cast<int>(0x800b0018u), true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_handle(), 0ul); }},
        {"model version with a negative status", [](const host_call& r) { r.get_version(9); }, eng::API::GET_VERSION,
         true, [](const card_call& c) { EXPECT_EQ(c.get_param_handle(), 9ul); },
         [](const card_reply& r) { r.set_param_model_version("ab"); }, -5, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_model_version(), "ab"); }},
        {"model version of handle 0", [](const host_call& r) { r.get_version(0); }, eng::API::GET_VERSION, false,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"model version missing in reply", [](const host_call& r) { r.get_version(9); }, eng::API::GET_VERSION, true,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"model type", [](const host_call& r) { r.get_type(4); }, eng::API::GET_TYPE, true, no_reads_card,
         [](const card_reply& r) { r.set_param_model_type(eng::MODEL::NPU3); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_model_type(), eng::MODEL::NPU3); }},
        {"model type NPU1 travels although 0", [](const host_call& r) { r.get_type(4); }, eng::API::GET_TYPE, true,
         no_reads_card, [](const card_reply& r) { r.set_param_model_type(eng::MODEL::NPU1); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_model_type(), eng::MODEL::NPU1); }},
        {"usage of zero", [](const host_call& r) { r.get_usage(4); }, eng::API::GET_USAGE, true, no_reads_card,
         [](const card_reply& r) { r.set_param_model_usage(0, 0); }, 0, true,
         [](const host_reply& h) {
             // Zero is a real result here: this reply is accepted, whereas the row with no usage
             // set at all is refused.
             EXPECT_EQ(h.get_param_sys_usage(), 0ul);
             EXPECT_EQ(h.get_param_cmm_usage(), 0ul);
         }},
        {"usage", [](const host_call& r) { r.get_usage(4); }, eng::API::GET_USAGE, true, no_reads_card,
         [](const card_reply& r) { r.set_param_model_usage(0, 0x5000000000ul); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_cmm_usage(), 0x5000000000ul); }},
        {"usage missing in reply", [](const host_call& r) { r.get_usage(4); }, eng::API::GET_USAGE, true,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"unload", [](const host_call& r) { r.unload(4); }, eng::API::UNLOAD, true,
         [](const card_call& c) { EXPECT_EQ(c.get_param_handle(), 4ul); }, no_reply, 0, true, no_reads_host},
        {"create context", [](const host_call& r) { r.create_context(4); }, eng::API::CREATE_CONTEXT, true,
         no_reads_card, [](const card_reply& r) { r.set_param_context(0x7f0012345678ul); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_context(), 0x7f0012345678ul); }},
        {"context 0 in reply", [](const host_call& r) { r.create_context(4); }, eng::API::CREATE_CONTEXT, true,
         no_reads_card, [](const card_reply& r) { r.set_param_context(0); }, 0, false, no_reads_host},
        {"io info both ways", [](const host_call& r) { r.get_info(4); }, eng::API::GET_INFO, true, no_reads_card,
         [](const card_reply& r) { r.set_param_meta(sample_meta()); }, 0, true,
         [](const host_reply& h) {
             // Also proves that an input without groups and a group without stride come back as
             // empty lists instead of being dropped.
             const eng::meta got = h.get_param_meta();
             expect_io_meta_eq(sample_meta().inputs, got.inputs);
             expect_io_meta_eq(sample_meta().outputs, got.outputs);
         }},
        {"io info without outputs", [](const host_call& r) { r.get_info(4); }, eng::API::GET_INFO, true,
         no_reads_card,
         [](const card_reply& r) {
             // The inputs stay in place, so the refusal rests on the empty output list alone.
             eng::meta m = sample_meta();
             m.outputs.clear();
             r.set_param_meta(m);
         },
         0, false, no_reads_host},
        {"run both ways", [](const host_call& r) {
             eng::desc d = two_in_one_out();
             d.batch = (1ul << 32) + 3;  // the card reads the low 32 bits
             r.run(4, 0x55, 0, d);
         },
         eng::API::RUN, true,
         [](const card_call& c) {
             // Handle, context and group hold different numbers, so a mix-up between the fields
             // would show.
             EXPECT_EQ(c.get_param_handle(), 4ul);
             EXPECT_EQ(c.get_param_context(), 0x55ul);
             // Group 0 is an ordinary value, while a context of 0 makes the card refuse the run in
             // a row below.
             EXPECT_EQ(c.get_param_group(), 0u);
             const eng::desc got = c.get_param_io();
             expect_buffers_eq(two_in_one_out().inputs, got.inputs);
             expect_buffers_eq(two_in_one_out().outputs, got.outputs);
             // 2^32 + 3 is 0x100000003, whose low 32 bits are 3.
             EXPECT_EQ(got.batch, 3u);
         },
         no_reply, 0, true, no_reads_host},
        {"run group 0xffffffff", [](const host_call& r) { r.run(4, 0x55, 0xffffffffu, two_in_one_out()); },
         eng::API::RUN, true, [](const card_call& c) { EXPECT_EQ(c.get_param_group(), 0xffffffffu); }, no_reply, 0,
         true, no_reads_host},
        {"run without outputs", [](const host_call& r) {
             // Two good inputs do not make up for it: a run needs at least one output.
             eng::desc d = two_in_one_out();
             d.outputs.clear();
             r.run(4, 0x55, 0, d);
         },
         eng::API::RUN, false, no_reads_card, no_reply, 0, false, no_reads_host},
        {"run without context", [](const host_call& r) { r.run(4, 0, 0, two_in_one_out()); }, eng::API::RUN, false,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"run with the most inputs", [](const host_call& r) {
             eng::desc d = two_in_one_out();
             // Exactly at the limit, which is inclusive. All entries share one address, so
             // repeated buffers are no ground for refusal.
             d.inputs.assign(eng::max_run_buffers, eng::buffer{"", 0x1000, 4});
             r.run(4, 0x55, 1, d);
         },
         eng::API::RUN, true,
         [](const card_call& c) { EXPECT_EQ(c.get_param_io().inputs.size(), eng::max_run_buffers); }, no_reply, 0,
         true, no_reads_host},
        {"run with too many inputs", [](const host_call& r) {
             eng::desc d = two_in_one_out();
             // One entry above the limit is enough for the card to refuse the run.
             d.inputs.assign(eng::max_run_buffers + 1, eng::buffer{"", 0x1000, 4});
             r.run(4, 0x55, 1, d);
         },
         eng::API::RUN, false, no_reads_card, no_reply, 0, false, no_reads_host},
        {"run with a buffer wrapping the address space", [](const host_call& r) {
             eng::desc d = two_in_one_out();
             // ~0ul is the last address, so the second of the two bytes falls beyond it. The bad
             // buffer comes after a good one, which shows that the check looks past the first
             // output.
             d.outputs.push_back(eng::buffer{"", ~0ul, 2});
             r.run(4, 0x55, 1, d);
         },
         eng::API::RUN, false, no_reads_card, no_reply, 0, false, no_reads_host},
        {"set affinity", [](const host_call& r) { r.set_affinity(4, 0x80000001u); }, eng::API::SET_AFFINITY, true,
         [](const card_call& c) { EXPECT_EQ(c.get_param_affinity(), 0x80000001u); }, no_reply, 0, true,
         no_reads_host},
        {"set affinity 0", [](const host_call& r) { r.set_affinity(4, 0); }, eng::API::SET_AFFINITY, false,
         no_reads_card, no_reply, 0, false, no_reads_host},
        {"get affinity", [](const host_call& r) { r.get_affinity(4); }, eng::API::GET_AFFINITY, true, no_reads_card,
         [](const card_reply& r) { r.set_param_affinity(6); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_affinity(), 6u); }},
        {"affinity 0 in reply: a model without NPU part", [](const host_call& r) { r.get_affinity(4); },
         eng::API::GET_AFFINITY, true, no_reads_card, [](const card_reply& r) { r.set_param_affinity(0); }, 0, true,
         [](const host_reply& h) { EXPECT_EQ(h.get_param_affinity(), 0u); }},
        {"affinity missing in reply", [](const host_call& r) { r.get_affinity(4); }, eng::API::GET_AFFINITY, true,
         no_reads_card, no_reply, 0, false, no_reads_host},
    };
    return cases;
}

}  // namespace

// One pass per row with fresh objects, so nothing carries over from one case to the next. Card and
// host verdicts are checked separately, and the reply is sent even after the card refused the
// call.
TEST(pkg_engine_loop, every_call_host_to_card_and_back) {
    for (const auto& c : loop_cases()) {
        SCOPED_TRACE(c.name);
        host_call call;
        c.call(call);
        // The builder sets the api; a request on which none was called reports INIT, as the row
        // with the fresh request expects.
        EXPECT_EQ(call.get_api(), c.api);
        call.set_env({100, 200});
        const head h = call_head(call.get_api());
        unsigned size = 0;
        // encode() does not judge the arguments: a load at address 0 still yields a frame, and it
        // is the card's decode that refuses it.
        const uint8_t* frame = call.encode(h, size);
        ASSERT_NE(frame, nullptr);
        // A frame is the head followed by the serialized envelope, so it has to be longer than the
        // head.
        ASSERT_GT(size, sizeof(head));

        card_call card;
        EXPECT_EQ(card.decode(frame, size), c.card_accepts);
        EXPECT_EQ(card.get_api(), c.api);  // recorded also when the call's fields are refused
        // The environment is readable whether or not the engine call was accepted, so this check
        // does not depend on the row.
        EXPECT_EQ(card.get_env().tid, 200u);
        if (c.card_accepts)
            c.card_reads(card);

        // the card answers with what it decoded (a refused call under no api, as the worker
        // does), under the frame head it received
        card_reply reply;
        // UNKNOWN makes the host's decode fail without recording an api, which is why INIT is
        // expected from such an answer further down.
        reply.set_api(c.card_accepts ? card.get_api() : eng::API::UNKNOWN);
        c.reply(reply);
        reply.set_status(c.status);
        unsigned reply_size = 0;
        // The received frame starts with its head, so the cast reads it in place. The reply has to
        // begin with the same bytes, sequence number included.
        const uint8_t* reply_frame = reply.encode(*reinterpret_cast<const head*>(frame), reply_size);
        ASSERT_NE(reply_frame, nullptr);
        EXPECT_EQ(std::memcmp(reply_frame, &h, sizeof(head)), 0);

        host_reply answer;
        const bool accepted = answer.decode(reply_frame, reply_size);
        EXPECT_EQ(accepted, c.host_accepts);
        // The sequence number can be read from a refused reply too, so the answer can still be
        // matched to its call.
        EXPECT_EQ(answer.get_seq_num(), static_cast<uint64_t>(h.seq_num));
        // the api a checked head named, also when its fields are refused; INIT before any
        EXPECT_EQ(answer.get_api_type(), c.card_accepts ? c.api : eng::API::INIT);
        // A failure status does not fail the decode: the row with -5 is accepted and reads back
        // -5.
        EXPECT_EQ(answer.get_status(), accepted ? c.status : 0);
        if (accepted)
            c.host_reads(answer);
    }
}

// The layout and format numbers are the package's own on the wire, in both directions.
TEST(pkg_engine_loop, meta_numbers_travel_unchanged) {
    // Parses the reply with the generated protobuf classes instead of host_reply. A wrong number
    // that both package ends agreed on would pass the loop test but show here.
    card_reply reply;
    reply.set_api(eng::API::GET_INFO);
    reply.set_param_meta(sample_meta());
    unsigned size = 0;
    const uint8_t* frame = reply.encode(call_head(eng::API::GET_INFO), size);
    ASSERT_NE(frame, nullptr);
    quil::response::Payload envelope;
    // The envelope starts right behind the fixed-size head, so both pointer and length skip it.
    ASSERT_TRUE(envelope.ParseFromArray(frame + sizeof(head), static_cast<int>(size - sizeof(head))));
    // The metadata sits inside three envelopes, top, runtime and engine, each with its own body.
    const auto& meta = envelope.body().runtime().body().engine().body().meta();
    ASSERT_EQ(meta.inputs_size(), 2);
    EXPECT_EQ(static_cast<int>(meta.inputs(0).layout()), 1);   // NHWC
    EXPECT_EQ(static_cast<int>(meta.inputs(0).format()), 4);   // UINT8
    EXPECT_EQ(static_cast<int>(meta.outputs(0).format()), 15); // FP32
    // LAYOUT::NONE, which travels as 0.
    EXPECT_EQ(static_cast<int>(meta.outputs(0).layout()), 0);
    // The input itself is still listed; only its group list is empty.
    EXPECT_EQ(meta.inputs(1).groups_size(), 0);

    // set_param_meta appends: a second call doubles the lists
    reply.set_param_meta(sample_meta());
    // Encodes the same object again to pick up the added entries: 2 + 2 inputs and 1 + 1 outputs.
    // The earlier frame pointer is replaced and not used again.
    frame = reply.encode(call_head(eng::API::GET_INFO), size);
    ASSERT_NE(frame, nullptr);
    host_reply answer;
    ASSERT_TRUE(answer.decode(frame, size));
    EXPECT_EQ(answer.get_param_meta().inputs.size(), 4u);
    EXPECT_EQ(answer.get_param_meta().outputs.size(), 2u);
}

namespace {

// Hand-made engine packages, wrapped in the runtime and top-level envelopes.
struct crafted {
    // Initialised by position, so the field order matters: {2, true, true, false, 2} is an engine
    // package whose head names api 2 and which has no body. Module 2 is the engine; module 1 is
    // what the wrong-module case uses.
    int runtime_module = 2;
    // When false the engine member is left out altogether, and head, body, api and fill have no
    // effect.
    bool engine_branch = true;
    bool head = true;
    bool body = true;
    // A plain int, so that numbers outside the api enum, such as 14 or -1, can be put on the wire.
    int api = 0;
};

// Builds the package with the protobuf classes directly and so gets shapes the package's own
// builders are not asked for. TopPayload and EnginePayload must be of the same direction, both
// request or both response; the two wrappers below see to that and spare callers the template
// arguments.
template <class TopPayload, class EnginePayload>
bytes craft(const crafted& c, const std::function<void(EnginePayload&)>& fill) {
    TopPayload top;
    // The outer layers are filled the same way for good and bad packages. As the good ones decode,
    // a refusal comes from the runtime module or the engine part.
    top.mutable_head()->set_seq_num(5);
    top.mutable_head()->mutable_version()->set_major_v(1);
    top.mutable_tail();
    auto* rt = top.mutable_body()->mutable_runtime();
    rt->mutable_head()->set_module(static_cast<quil::runtime::Module>(c.runtime_module));
    auto* rt_body = rt->mutable_body();
    // Present next to the engine member, so a head naming module 1 does have its member and the
    // refusal rests on the module number.
    rt_body->mutable_memory();
    if (c.engine_branch) {
        auto* e = rt_body->mutable_engine();
        if (c.head)
            e->mutable_head()->set_api(static_cast<quil::runtime::engine::ApiKind>(c.api));
        // Calling the mutable accessor is what makes an empty body present. An untouched
        // submessage is absent on the wire, and the decoder tells the two apart.
        if (c.body)
            e->mutable_body();
        // Runs last, so a fill that calls mutable_body() would bring back a body that the shape
        // left out.
        if (fill)
            fill(*e);
    }
    const std::string env = top.SerializeAsString();
    bytes out(sizeof(head) + env.size());
    // The frame head names INIT whatever c.api says. The decoders take the api from the engine
    // head instead: frames made here are expected to report GET_NPU_TYPE. Sequence number 5
    // matches the one in the envelope.
    const head h = call_head(eng::API::INIT, 5);
    // The head is copied as raw bytes, in the layout that the decoders read back from the start of
    // the frame.
    std::memcpy(out.data(), &h, sizeof(h));
    std::memcpy(out.data() + sizeof(h), env.data(), env.size());
    return out;
}

// A package in the card-to-host direction, for host_reply. The nullptr default becomes an empty
// std::function, which craft tests for before calling it.
bytes reply_frame(const crafted& c,
                  const std::function<void(quil::runtime::engine::response::Payload&)>& fill = nullptr) {
    return craft<quil::response::Payload, quil::runtime::engine::response::Payload>(c, fill);
}
// The host-to-card direction, for card_call. A head and an empty body already make a valid call
// for api 2, which takes no arguments.
bytes call_frame(const crafted& c,
                 const std::function<void(quil::runtime::engine::request::Payload&)>& fill = nullptr) {
    return craft<quil::request::Payload, quil::runtime::engine::request::Payload>(c, fill);
}

}  // namespace

// Feeds each bad shape to both decoders after a good package. A refusal must drop the fields of
// the earlier package but keep its api, and the object must remain usable.
TEST(pkg_engine_decode, rejections_log_and_keep_the_previous_api) {
    struct reject {
        const char* name;
        crafted shape;
        // Must turn up in the log after the mark, from the host's decoder and from the card's
        // alike.
        const char* log_text;
        const char* assert_text;  // null: no assert line
    };
    // The shape columns are module, engine branch, head, body and api. A wrong runtime module is
    // the one case that also writes an assert line; missing parts and unknown api numbers are
    // logged without one.
    const reject rejects[] = {
        {"memory module named", {1, true, true, true, 2}, "current module 1 is not engine module",
         "[assert][select]["},
        {"head without body", {2, true, true, false, 2}, "check payload fail, has head true has body false", nullptr},
        {"body without head", {2, true, false, true, 2}, "check payload fail, has head false has body true", nullptr},
        {"api 14", {2, true, true, true, 14}, "unknown api 14 of engine runtime response", nullptr},
        {"api 255", {2, true, true, true, 255}, "unknown api 255 of engine runtime response", nullptr},
        {"api -1", {2, true, true, true, -1}, "unknown api -1 of engine runtime response", nullptr},
    };
    // Api 2 is GET_NPU_TYPE, whose reply has to carry a type. LittleBig differs from DISABLE, the
    // value read when nothing is bound, so a lost binding can be told from a kept one.
    const bytes good = reply_frame({2, true, true, true, 2},
                                   [](auto& p) { p.mutable_body()->set_npu_type(quil::runtime::engine::LittleBig); });
    for (const auto& r : rejects) {
        SCOPED_TRACE(r.name);
        // Side 0 is the host reading a reply and side 1 the card reading a call; the lambdas below
        // pick the object. Both are new for each pass, so no api is left over from the row before.
        for (int side = 0; side < 2; ++side) {
            host_reply host_side;
            card_call card_side;
            auto decode = [&](const bytes& f) {
                return side == 0 ? host_side.decode(f.data(), static_cast<unsigned>(f.size()))
                                 : card_side.decode(f.data(), static_cast<unsigned>(f.size()));
            };
            auto api = [&] { return side == 0 ? host_side.get_api_type() : card_side.get_api(); };
            const bytes good_frame = side == 0 ? good : call_frame({2, true, true, true, 2});
            ASSERT_TRUE(decode(good_frame));
            // GET_NPU_TYPE differs from the INIT of a fresh object, so the check after the failure
            // can tell a kept api from a reset one.
            EXPECT_EQ(api(), eng::API::GET_NPU_TYPE);

            const bytes bad = side == 0 ? reply_frame(r.shape) : call_frame(r.shape);
            // Mark and capture start right before the bad decode, so output of the good one cannot
            // satisfy the checks. Log lines are waited for because the logger has its own thread;
            // assert lines are looked up in stderr directly.
            log_capture::mark();
            testing::internal::CaptureStderr();
            EXPECT_FALSE(decode(bad));
            // Also ends the capture. googletest allows one stderr capture at a time, and the next
            // pass starts another.
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(log_capture::wait_for(r.log_text)) << log_capture::since_mark();
            // Compares two truth values: with an assert text given, that text must be found; with
            // null, the search is for any "[assert]" and must find none.
            EXPECT_EQ(err.find(r.assert_text ? r.assert_text : "[assert]") != std::string::npos,
                      r.assert_text != nullptr)
                << err;
            EXPECT_EQ(api(), eng::API::GET_NPU_TYPE);  // the previous good decode's
            if (side == 0) {
                // The good package held LITTLE_BIG, so DISABLE shows that the refused decode
                // dropped the old binding.
                EXPECT_EQ(host_side.get_param_npu_type(), eng::NPU::DISABLE);  // nothing left to read
                EXPECT_EQ(host_side.get_status(), 0);
            }

            // the same object reads the next good package as the first
            ASSERT_TRUE(decode(good_frame));
            EXPECT_EQ(api(), eng::API::GET_NPU_TYPE);
            if (side == 0) {
                EXPECT_EQ(host_side.get_param_npu_type(), eng::NPU::LITTLE_BIG);
            }
        }
    }
}

TEST(pkg_engine_decode, truncated_and_foreign_frames) {
    host_call call;
    call.get_info(3);
    unsigned size = 0;
    const uint8_t* frame = call.encode(call_head(eng::API::GET_INFO), size);
    ASSERT_NE(frame, nullptr);
    // The same bytes are decoded many times below, at different lengths, so they are kept apart
    // from the request.
    const bytes good = frame_copy(frame, size);

    card_call card;
    // Tries each length from 0 to one byte short of the whole, which covers cuts inside the frame
    // head as well as inside the envelope.
    for (unsigned cut = 0; cut < good.size(); ++cut) {
        // ADD_FAILURE names the length and lets the loop go on, so one run shows all the cuts that
        // decoded.
        if (card.decode(good.data(), cut))
            ADD_FAILURE() << "a frame cut to " << cut << " bytes decoded";
        EXPECT_EQ(card.get_api(), eng::API::INIT);  // no head was ever read
        EXPECT_EQ(card.get_param_handle(), 0ul);
    }
    // A null pointer must be refused even though the size claims 100 bytes.
    EXPECT_FALSE(card.decode(nullptr, 100));
    ASSERT_TRUE(card.decode(good.data(), static_cast<unsigned>(good.size())));
    EXPECT_EQ(card.get_api(), eng::API::GET_INFO);
    // Handle 3 is what the reader has to lose again after the cut frame that follows.
    EXPECT_EQ(card.get_param_handle(), 3ul);
    // a cut frame after it: nothing to read, the api of the good one
    EXPECT_FALSE(card.decode(good.data(), static_cast<unsigned>(good.size() - 1)));
    EXPECT_EQ(card.get_api(), eng::API::GET_INFO);
    EXPECT_EQ(card.get_param_handle(), 0ul);

    // a host call is no reply, and a reply is no host call
    host_reply answer;
    EXPECT_FALSE(answer.decode(good.data(), static_cast<unsigned>(good.size())));
}

// The host encodes all of these calls; refusal and log line come from the card's decode. The
// expected texts hold the offending numbers, so a wrong count or address in the log fails the test
// as well.
TEST(pkg_engine_decode, hostile_sizes_are_logged) {
    struct hostile {
        const char* name;
        std::function<void(const host_call&)> call;
        const char* log_text;
    };
    // The image case starts at 2^63 and asks for 2^64 - 1 bytes. Their 64-bit sum comes back as
    // 0x7fffffffffffffff, below the start, so the range wraps.
    const hostile cases[] = {
        {"too many outputs",
         [](const host_call& r) {
             eng::desc d = two_in_one_out();
             // 1024 + 5 gives the 1029 of the expected line.
             d.outputs.assign(eng::max_run_buffers + 5, eng::buffer{"", 0x1000, 4});
             r.run(4, 0x55, 1, d);
         },
         "run request with 1029 output buffers, at most 1024"},
        {"wrapping input",
         [](const host_call& r) {
             eng::desc d = two_in_one_out();
             // The start lies 0x1000 bytes below the top, so a size of 0x1001, the 4097 in the log
             // line, goes over by one byte. It is the second input, so the check has to look past
             // the first.
             d.inputs[1].address = 0xfffffffffffff000ul;
             d.inputs[1].size = 0x1001;
             r.run(4, 0x55, 1, d);
         },
         "run request input buffer at 0xfffffffffffff000 of 4097 bytes wraps the address space"},
        {"wrapping image", [](const host_call& r) { r.load(reinterpret_cast<const void*>(0x8000000000000000ul), ~0ul); },
         "load request image at 0x8000000000000000 of 18446744073709551615 bytes wraps the address space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_call call;
        c.call(call);
        unsigned size = 0;
        const uint8_t* frame = call.encode(call_head(call.get_api()), size);
        ASSERT_NE(frame, nullptr);
        card_call card;
        // Set after the encode, so the text has to come from the card's decode.
        log_capture::mark();
        EXPECT_FALSE(card.decode(frame, size));
        EXPECT_TRUE(log_capture::wait_for(c.log_text)) << log_capture::since_mark();
        EXPECT_EQ(card.get_api(), call.get_api());  // the head was sound, its fields were not
        // In the first case the two inputs were in order, yet none can be read: a refusal drops
        // the binding as a whole, not just the bad list.
        EXPECT_TRUE(card.get_param_io().inputs.empty());
    }
}

// Follows handle 11 through move construction and move assignment, first in a request that is
// still to be encoded, then in a package already decoded. The moved-from objects are not used
// again.
TEST(pkg_engine_objects, moves_hand_over_the_whole_object) {
    host_call a;
    a.get_affinity(11);
    host_call b(std::move(a));
    host_call c;
    // c already holds a fresh request, so the assignment replaces a live object instead of filling
    // an empty one.
    c = std::move(b);
    unsigned size = 0;
    const uint8_t* frame = c.encode(call_head(eng::API::GET_AFFINITY), size);
    ASSERT_NE(frame, nullptr);

    card_call first;
    ASSERT_TRUE(first.decode(frame, size));
    // The fields read at the end belong to the package that `first` decoded, so the binding has to
    // move along with the message it points into.
    card_call second(std::move(first));
    card_call third;
    third = std::move(second);
    EXPECT_EQ(third.get_api(), eng::API::GET_AFFINITY);
    EXPECT_EQ(third.get_param_handle(), 11ul);
    // The detour through a reference avoids the warning that compilers may give for a direct
    // self-move.
    card_call& same = third;
    third = std::move(same);  // self-assignment keeps the object
    EXPECT_EQ(third.get_param_handle(), 11ul);
}

// An allocation that fails anywhere inside an operation never throws out of it; a builder that
// failed blocks the encode, so a half-built package is never sent.
TEST(pkg_engine_objects, allocation_failures_stay_inside) {
    struct state {  // everything the action uses is allocated before it runs
        std::unique_ptr<host_call> call{new host_call()};
        std::unique_ptr<card_reply> reply{new card_reply()};
        eng::desc io = two_in_one_out();
        eng::meta meta = sample_meta();
    };
    // Judges one pass of each_failure, which has disarmed the injection by then. If the failure
    // was hit, the builder must have held the exception back and encode must refuse; if not, the
    // frame must decode to what was sent.
    const auto verify_encode = [](const auto& request, bool hit, bool threw, long n, auto&& check_decoded) {
        EXPECT_FALSE(threw) << "allocation " << n;
        // Starts at 99 so that the 0 written by a refused encode can be seen.
        unsigned size = 99;
        const uint8_t* frame = request.encode(call_head(eng::API::RUN), size);
        if (hit) {
            EXPECT_EQ(frame, nullptr) << "allocation " << n;
            EXPECT_EQ(size, 0u);
        } else {
            ASSERT_NE(frame, nullptr);
            check_decoded(frame, size);
        }
    };
    // n grows from 1 until run() finishes without reaching allocation n. Each pass gets a new
    // state, because a request whose builder failed stays blocked.
    long points = alloc_fail::each_failure(
        [] { return state(); }, [](state& s) { s.call->run(4, 5, 6, s.io); },
        [&](state& s, bool hit, bool threw, long n) {
            // The decode check runs on the last pass alone, the one without a failure.
            verify_encode(*s.call, hit, threw, n, [](const uint8_t* f, unsigned size) {
                card_call card;
                ASSERT_TRUE(card.decode(f, size));
                expect_buffers_eq(two_in_one_out().inputs, card.get_param_io().inputs);
            });
        });
    // The result is the n of the first clean pass, one more than the failures injected. Above 3
    // therefore means that at least three allocations inside run() did fail.
    EXPECT_GT(points, 3);

    points = alloc_fail::each_failure(
        [] { return state(); }, [](state& s) { s.reply->set_param_meta(s.meta); },
        [&](state& s, bool hit, bool threw, long n) {
            verify_encode(*s.reply, hit, threw, n, [](const uint8_t* f, unsigned size) {
                host_reply answer;
                ASSERT_TRUE(answer.decode(f, size));
                expect_io_meta_eq(sample_meta().inputs, answer.get_param_meta().inputs);
            });
        });
    // At least ten failures were injected; the nested lists and names of the metadata take more
    // allocations than a run does.
    EXPECT_GT(points, 10);

    // decoding and reading
    card_reply reply;
    reply.set_api(eng::API::GET_INFO);
    reply.set_param_meta(sample_meta());
    unsigned size = 0;
    const uint8_t* f = reply.encode(call_head(eng::API::GET_INFO), size);
    ASSERT_NE(f, nullptr);
    // Encoded once with the injection off; each pass below decodes these same bytes.
    const bytes frame = frame_copy(f, size);
    struct reader_state {
        std::unique_ptr<host_reply> answer{new host_reply()};
        // False and an empty meta are the starting point, so verify can tell how far the action
        // came.
        bool decoded = false;
        eng::meta meta;
    };
    points = alloc_fail::each_failure(
        [] { return reader_state(); },
        [&](reader_state& s) {
            // Decode and read share one count: a small n fails inside the decode, a larger one
            // inside get_param_meta. Only one allocation fails per pass, so the read still runs
            // after a failed decode and must then return nothing.
            s.decoded = s.answer->decode(frame.data(), static_cast<unsigned>(frame.size()));
            s.meta = s.answer->get_param_meta();
        },
        [](reader_state& s, bool hit, bool threw, long n) {
            EXPECT_FALSE(threw) << "allocation " << n;
            if (!s.decoded) {
                // The frame is good, so the injected failure is the one acceptable reason for a
                // refusal.
                EXPECT_TRUE(hit);
                const eng::API api = s.answer->get_api_type();  // as far as the decode came
                // INIT if the decode stopped before the engine head was read, GET_INFO if it
                // stopped afterwards.
                EXPECT_TRUE(api == eng::API::INIT || api == eng::API::GET_INFO) << static_cast<int>(api);
                EXPECT_TRUE(s.meta.inputs.empty());
            } else if (!hit || !s.meta.inputs.empty()) {  // a reader that failed returns nothing
                // A result that holds anything must be whole, even when an allocation failed on
                // the way; a shortened list is not acceptable.
                expect_io_meta_eq(sample_meta().inputs, s.meta.inputs);
                expect_io_meta_eq(sample_meta().outputs, s.meta.outputs);
            }
        });
    EXPECT_GE(points, 10);  // the decoded package on its arena: a few blocks, then the results
}

// Looks at the log that goes with a failed builder: run() reports the exception it held back, and
// encode() reports why it refuses.
TEST(pkg_engine_objects, failed_builder_blocks_encode_with_log) {
    host_call call;
    // Built before arming, because its strings and vectors allocate and would use up the failure
    // meant for run().
    const eng::desc io = two_in_one_out();
    log_capture::mark();
    // With n = 1, the first allocation inside run() throws.
    alloc_fail::arm(1);
    call.run(4, 5, 6, io);
    alloc_fail::disarm();
    // disarm() leaves `fired` set. Were it false, run() would not have allocated and the checks
    // below would have nothing to show.
    ASSERT_TRUE(alloc_fail::fired);
    // Not 0 at first, so the check below proves that encode() wrote it.
    unsigned size = 1;
    EXPECT_EQ(call.encode(call_head(eng::API::RUN), size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log_capture::wait_for("[package][run]["));
    EXPECT_TRUE(log_capture::wait_for("run stopped by exception: std::bad_alloc"));
    EXPECT_TRUE(log_capture::wait_for("[package][encode]["));
    EXPECT_TRUE(log_capture::wait_for("encode package fail, an earlier call on the request failed"));
}
