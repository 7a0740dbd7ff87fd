// The host engine runtime over the test transport, against a card engine service of the test that
// answers each request as the case needs: the request packages, the reply checks, the IO-info and
// IO objects, the bounded wait and the argument checks made before anything is sent.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "quil_rt_engine_api.h"
#include "quil_rt_type_internal.h"
#include "rt_fixture.hpp"
#include "rt_util.hpp"
#include "runtime/engine.hpp"

namespace {

using namespace rt_test;
namespace eng = quil::pkg::runtime::engine;
using call_t = quil::pkg::device::engine_response;
using reply_t = quil::pkg::device::engine_request;

// Calls to the engine API run on the test's thread and send packages through a recording
// transport. A second thread, owned by card_engine, polls that record, decodes the engine
// requests, keeps a copy of each and injects a reply that is encoded with the request's own head.
// The tests then compare returned codes and out values with the answers they chose and with the
// requests kept. Each test builds its card first and its card_engine second, so the polling thread
// is joined before the transport it reads is destroyed. The time-out below must stay well under
// the 5 s bounds used for waiting calls.
constexpr int32_t timeout_ms = 300;  // the engine time-out of this test program

// GoogleTest runs SetUp once, ahead of the first test, so the short time-out is loaded before any
// engine call. A fatal failure in it keeps the tests from running.
class engine_config : public ::testing::Environment {
public:
    void SetUp() override {
        // mkstemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/quil-rt-engine-cfg.XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. The load on the next line therefore reads the complete text, {"engine
        // timeout": 300}.
        std::ofstream(name) << "{\"engine timeout\": " << timeout_ms << "}";
        ASSERT_EQ(quilrtConfigLoad(name), 0);
        std::remove(name);
    }
};
// Initialising this variable registers the environment before main runs. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new engine_config);

// One request as the card saw it.
struct seen {
    // Kept whole because a test can encode a reply from it long after the request was served, as
    // the late-reply case does.
    quil::pkg::head head;
    eng::API api;
    quil::pkg::environment env;
    // The send flag given to the transport: 0 for a plain message, 1 for a transfer.
    int64_t flag;
    // Length of the whole package in bytes, head included.
    size_t size;
    // Filled just for a RUN request that decoded; otherwise it keeps its default value.
    eng::desc io;
};

// The card's engine service in the test: `answer` fills the reply of each request and gives its
// status, or nothing for a request that gets no reply.
class card_engine {
public:
    using answer_t = std::function<std::optional<int>(const call_t&, const reply_t&)>;

    // The thread starts in the body and not in the initialiser list, so the members that loop()
    // uses are already constructed.
    explicit card_engine(card& c, answer_t answer = ok) : m_card(c), m_answer(std::move(answer)) {
        // With echo left on, the transport would queue each request as its own reply, ahead of the
        // one made here.
        c.comm->echo(false);
        m_thread = std::thread([this] { loop(); });
    }
    // The join waits for the pass in progress, which may still inject a reply, so the card has to
    // be alive until this returns.
    ~card_engine() {
        m_stop = true;
        m_thread.join();
    }
    // Takes effect for requests served from now on; one already being served keeps the answer it
    // copied.
    void set(answer_t answer) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_answer = std::move(answer);
    }
    // Returns a copy, since the service thread may append at any time. A request is recorded
    // before its reply is injected, so a call that got its reply from this service is already in
    // the list.
    std::vector<seen> requests() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_seen;
    }
    // Status 0 and no parameter fields: enough for calls such as unload or execute, but a query
    // that needs a value fails to decode.
    static std::optional<int> ok(const call_t&, const reply_t&) { return 0; }

private:
    void loop() {
        // Index of the first package not yet looked at. It stays valid between passes because the
        // transport only appends to its list.
        size_t done = 0;
        while (!m_stop) {
            // This is a copy, taken under the transport's lock and used after its release. serve()
            // needs that, as inject() takes the same lock.
            const auto sent = m_card.comm->sent_packages();
            for (; done < sent.size(); ++done)
                serve(sent[done]);
            // The pause adds about 1 ms to an answer, small against the 300 ms time-out.
            std::this_thread::sleep_for(1ms);
        }
    }
    void serve(const fake_comm::sent& s) {
        quil::pkg::head h{};
        // A package shorter than a head is dropped here, before the copy below could read past its
        // end.
        if (s.bytes.size() < sizeof h)
            return;
        std::memcpy(&h, s.bytes.data(), sizeof h);
        // The mask drops the API id in byte 2. For example 0x00080200 and 0x000B0200 both leave
        // 0x0200 and are served.
        if ((h.type & 0xFFFFu) != 0x0200u)
            return;  // not an engine request: the card's other services are not played here
        call_t call;
        seen record{};
        std::memcpy(&record.head, s.bytes.data(), sizeof record.head);
        record.flag = s.flag;
        record.size = s.bytes.size();
        // The request is recorded even when this fails, so a test can still see its head, flag and
        // size.
        const bool decoded = call.decode(s.bytes.data(), static_cast<unsigned>(s.bytes.size()));
        record.api = call.get_api();
        record.env = call.get_env();
        if (decoded && call.get_api() == eng::API::RUN)
            record.io = call.get_param_io();
        answer_t answer;
        {
            // Recording and picking the answer share one lock, while the answer itself runs after
            // the lock is released. An answer may thus take its time, or call set() or requests(),
            // without blocking on this mutex.
            std::lock_guard<std::mutex> lock(m_mtx);
            m_seen.push_back(record);
            answer = m_answer;
        }
        reply_t reply;
        reply.set_api(decoded ? call.get_api() : static_cast<eng::API>(255));  // as the worker answers
        // A request that does not decode gets API id 255 and status -1, and the test's answer is
        // not run. The answer fills the reply through a const reference, so it can use only
        // setters that are const members.
        const std::optional<int> status = decoded ? answer(call, reply) : std::optional<int>(-1);
        // Without a status nothing is injected and the caller keeps waiting, yet the request is
        // already on record.
        if (!status)
            return;
        reply.set_status(*status);
        unsigned size = 0;
        // Encoding with the request's head gives the reply the same sequence number, so the host
        // can pair it with the waiting call. The frame is copied into a vector while the reply
        // object still exists.
        const uint8_t* frame = reply.encode(record.head, size);
        // A failure leaves serve() only; the loop goes on with the next package.
        ASSERT_NE(frame, nullptr);
        m_card.comm->inject(std::vector<uint8_t>(frame, frame + size));
    }

    // Not owned; the card must outlive this object.
    card& m_card;
    std::mutex m_mtx;  // guards m_answer, m_seen
    answer_t m_answer;
    std::vector<seen> m_seen;
    // Atomic because the destructor sets it on one thread while loop() reads it on another.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// `f` on another thread bound to the caller's context, or a failure after 5 s.
template <typename F>
quilError bounded_on_context(F f) {
    // The current context belongs to a thread, so it is read here and bound again inside the new
    // thread. Without that the call would end in the no-context error and never reach the wait
    // under test.
    quilrtContext ctx = nullptr;
    EXPECT_EQ(quilrtGetCurrentContext(&ctx), 0);
    // Both captures are by value, so the other thread holds no reference into this frame.
    return bounded([ctx, f] {
        quilrtSetCurrentContext(ctx);
        return f();
    });
}

// The last field stays empty; tests here need only the byte size and the shape.
eng::io group(uint64_t size, std::vector<uint64_t> shape) { return eng::io{size, std::move(shape), {}}; }

// Two inputs ("image", "Image") and one output, in two shape groups.
eng::meta two_group_meta() {
    // The input names differ only in case, so a lookup that ignored case could return the wrong
    // index. The groups differ in size and shape, so mixing them up shows as well.
    eng::meta m;
    // One byte per element gives 1 * 3 * 224 * 224 = 150528 bytes for group 0 and 301056 for group
    // 1.
    m.inputs.push_back({"image", eng::LAYOUT::NCHW, eng::FORMAT::UINT8,
                        {group(1 * 3 * 224 * 224, {1, 3, 224, 224}), group(2 * 3 * 224 * 224, {2, 3, 224, 224})}});
    m.inputs.push_back({"Image", eng::LAYOUT::NHWC, eng::FORMAT::INT8, {group(16, {16}), group(32, {32})}});
    // Four bytes per FP32 element: {1, 10} gives 40 and {2, 10} gives 80.
    m.outputs.push_back({"logits", eng::LAYOUT::NONE, eng::FORMAT::FP32, {group(40, {1, 10}), group(80, {2, 10})}});
    return m;
}

// An IO-info object of `m`, through a GET_INFO the card answers with it.
quilrtEngineIOInfo info_of(card_engine& e, const eng::meta& m) {
    // The metadata is captured by value because the function object is copied and run on the
    // service thread. The model id is not looked at, so the 9 below could be any id the host
    // accepts.
    e.set([m](const call_t&, const reply_t& r) -> std::optional<int> {
        r.set_param_meta(m);
        return 0;
    });
    // Stays null when the query fails. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    quilrtEngineIOInfo info = nullptr;
    EXPECT_EQ(quilrtEngineGetIOInfo(9, &info), 0);
    // Puts back the plain answer, so later calls of the test are not given metadata.
    e.set(card_engine::ok);
    return info;
}

TEST(EngineHost, RequestsCarryTheirRoutingHeadAndTheCallersEnvironment) {
    card c;
    card_engine e(c);
    EXPECT_EQ(quilrtEngineUnload(5), 0);
    EXPECT_EQ(quilrtEngineInit(QUIL_VNPU_BIG_LITTLE), 0);
    // No wait is needed: both calls have returned, so both requests were recorded before their
    // replies went out.
    const auto r = e.requests();
    ASSERT_EQ(r.size(), 2u);
    // The fields are copied because the head is packed and the check macros take their arguments
    // by reference, which a packed field does not allow.
    const uint32_t unload_type = r[0].head.type, init_type = r[1].head.type;
    EXPECT_EQ(unload_type, 0x00080200u) << "byte 0 runtime, byte 1 engine, byte 2 the API id";
    EXPECT_EQ(r[0].api, eng::API::UNLOAD);
    EXPECT_EQ(r[0].env.pid, static_cast<uint32_t>(::getpid()));
    // The ids must be those of the thread that made the call, here the test's own.
    EXPECT_EQ(r[0].env.tid, quil::rt::kernel_tid());
    const uint64_t first = r[0].head.seq_num, second = r[1].head.seq_num;  // packed: copied out
    EXPECT_NE(first, second);
    // The API id of init is 0, so byte 2 is empty and only the engine number in byte 1 remains.
    EXPECT_EQ(init_type, 0x00000200u);
    const uint32_t context = r[0].head.context;
    // The head has room for 32 bits, so the stream's context is cut to that width before the
    // comparison.
    EXPECT_EQ(context, static_cast<uint32_t>(env_of(c.default_stream()).context));
}

TEST(EngineHost, RepliesAreCheckedByWhatTheirCallNeeds) {
    card c;
    card_engine e(c);
    struct row {
        const char* name;
        std::function<void(const reply_t&)> fill;  // the card's reply fields
        int status;
        std::function<quilError()> call;
        quilError expected;
    };
    // The start values differ from those the card sends, so a write by a failed call, or a missing
    // write by a good one, can be seen afterwards.
    u64 id = 77;
    quilrtEngineSet set = 99;
    u64 context = 55;
    quilrtEngineVNpuKind kind = QUIL_VNPU_DISABLE;
    quilrtEngineModelKind type = QUIL_MODEL_TYPE_1CORE;
    u64 sys = 1, cmm = 1;
    // The rows share the out variables and run in order, so the checks after the loop see the sum
    // of all rows. A handle or context of 0 counts as a decode error, while affinity 0 is a valid
    // value that must be told apart from a missing field.
    const std::vector<row> rows = {
        {"load with a handle", [](const reply_t& r) { r.set_param_handle(0x7f00aa); }, 0,
         [&] { return quilrtEngineLoadFromMem(reinterpret_cast<void*>(0x1000), 64, &id); }, 0},
        {"load answered with handle 0", [](const reply_t& r) { r.set_param_handle(0); }, 0,
         [&] { return quilrtEngineLoadFromMem(reinterpret_cast<void*>(0x1000), 64, &id); }, QUIL_ERR_ENGINE_DECODE},
        {"load refused by the card", [](const reply_t&) {}, -1,
         [&] { return quilrtEngineLoadFromMem(reinterpret_cast<void*>(0x1000), 64, &id); },
         QUIL_ERR_ENGINE_EXECUTE_FAIL},
        {"affinity 0: a model without NPU part", [](const reply_t& r) { r.set_param_affinity(0); }, 0,
         [&] { return quilrtEngineGetAffinity(3, &set); }, 0},
        {"affinity missing", [](const reply_t&) {}, 0, [&] { return quilrtEngineGetAffinity(3, &set); },
         QUIL_ERR_ENGINE_DECODE},
        {"context 0", [](const reply_t& r) { r.set_param_context(0); }, 0,
         [&] { return quilrtEngineCreateContext(3, &context); }, QUIL_ERR_ENGINE_DECODE},
        {"npu kind", [](const reply_t& r) { r.set_param_npu_type(eng::NPU::BIG_LITTLE); }, 0,
         [&] { return quilrtEngineGetVNpuKind(&kind); }, 0},
        {"model type NPU3", [](const reply_t& r) { r.set_param_model_type(eng::MODEL::NPU3); }, 0,
         [&] { return quilrtEngineGetModelTypeFromModelId(3, &type); }, 0},
        {"usage of model 0: the card cannot read the call", [](const reply_t&) {}, 0,
         [&] { return quilrtEngineGetUsageFromModelId(0, &sys, &cmm); }, QUIL_ERR_ENGINE_DECODE},
        {"usage of a model the card refuses", [](const reply_t&) {}, -1,
         [&] { return quilrtEngineGetUsageFromModelId(8, &sys, &cmm); }, QUIL_ERR_ENGINE_EXECUTE_FAIL},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The answer refers to a row of the vector. That holds because the request is sent and
        // answered within the same turn of the loop.
        e.set([&r](const call_t&, const reply_t& reply) -> std::optional<int> {
            r.fill(reply);
            return r.status;
        });
        EXPECT_EQ(r.call(), r.expected);
    }
    EXPECT_EQ(id, 0x7f00aau) << "failed loads leave the id alone";
    // Started at 99: the first affinity row wrote 0, and the one with the missing field must not
    // write again.
    EXPECT_EQ(set, 0u);
    EXPECT_EQ(context, 55u);
    EXPECT_EQ(kind, QUIL_VNPU_LITTLE_BIG) << "the number travels: the package's BIG_LITTLE is 3";
    EXPECT_EQ(type, QUIL_MODEL_TYPE_3CORE);
    // Both usage rows fail, so the start values of 1 must survive.
    EXPECT_EQ(sys, 1u);
    EXPECT_EQ(cmm, 1u);
}

TEST(EngineHost, CompilerVersionIsCutTo255BytesAndKeptPerThread) {
    card c;
    // Handle 1 gets 300 times 'b', longer than the host keeps; handle 2 gets "cccc". Length and
    // letter together show which query a text came from.
    card_engine e(c, [](const call_t& call, const reply_t& r) -> std::optional<int> {
        r.set_param_model_version(std::string(call.get_param_handle() == 1 ? 300 : 4, 'a' + call.get_param_handle()));
        return 0;
    });
    const char* first = quilrtEngineGetModelCompilerVersion(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), std::string(255, 'b'));
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    // The new thread has no context until it binds one. Joining at once puts its query fully
    // before the next check of the first text.
    std::thread([ctx] {
        quilrtSetCurrentContext(ctx);
        EXPECT_STREQ(quilrtEngineGetModelCompilerVersion(2), "cccc");
    }).join();
    EXPECT_EQ(std::string(first), std::string(255, 'b')) << "another thread's query leaves this text";
    EXPECT_STREQ(quilrtEngineGetModelCompilerVersion(2), "cccc");
    // The returned pointer refers to a buffer of the calling thread, so a caller has to copy the
    // text before its next query.
    EXPECT_STREQ(first, "cccc") << "the thread's next query replaces it";
    EXPECT_EQ(quilrtEngineGetModelCompilerVersion(0), nullptr);
    // Three requests: model 1 once and model 2 from two threads.
    EXPECT_EQ(e.requests().size(), 3u) << "model id 0 sends nothing";
}

TEST(EngineHost, IOInfoQueriesAnswerFromTheHostCopy) {
    card c;
    card_engine e(c);
    quilrtEngineIOInfo info = info_of(e, two_group_meta());
    ASSERT_NE(info, nullptr);
    // The baseline includes the GET_INFO that built the object; the same count at the end proves
    // the queries stayed on the host.
    const size_t requests = e.requests().size();
    s32 groups = 0;
    EXPECT_EQ(quilrtEngineGetShapeGroupsCount(info, &groups), 0);
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(quilrtEngineGetNumInputs(info), 2u);
    EXPECT_EQ(quilrtEngineGetNumOutputs(info), 1u);
    // The group comes before the index in the arguments: group 1 of input 0 is 301056 bytes.
    EXPECT_EQ(quilrtEngineGetInputSizeByIndex(info, 1, 0), 2u * 3 * 224 * 224);
    EXPECT_EQ(quilrtEngineGetOutputSizeByIndex(info, 0, 0), 40u);
    EXPECT_STREQ(quilrtEngineGetInputNameByIndex(info, 1), "Image");
    EXPECT_EQ(quilrtEngineGetInputIndexByName(info, "Image"), 1) << "names are case-sensitive";
    EXPECT_EQ(quilrtEngineGetOutputIndexByName(info, "logits"), 0);
    s32 value = -1;
    EXPECT_EQ(quilrtEngineGetInputDataType(info, 1, &value), 0);
    EXPECT_EQ(value, QUIL_ENGINE_DT_INT8);
    EXPECT_EQ(quilrtEngineGetOutputDataType(info, 0, &value), 0);
    EXPECT_EQ(value, QUIL_ENGINE_DT_FP32);
    EXPECT_EQ(quilrtEngineGetInputDataLayout(info, 0, &value), 0);
    EXPECT_EQ(value, QUIL_ENGINE_LAYOUT_NCHW);
    quilrtEngineIODims dims;
    // A marker in every entry shows how far a query writes. A shape of four dimensions must leave
    // the fifth entry at 77.
    std::fill(std::begin(dims.dims), std::end(dims.dims), 77);
    EXPECT_EQ(quilrtEngineGetInputDims(info, 0, 0, &dims), 0);
    EXPECT_EQ(dims.dimCount, 4);
    EXPECT_EQ(std::vector<s32>(dims.dims, dims.dims + 5), (std::vector<s32>{1, 3, 224, 224, 77}));
    EXPECT_EQ(quilrtEngineGetOutputDims(info, 1, 0, &dims), 0);
    EXPECT_EQ(std::vector<s32>(dims.dims, dims.dims + 2), (std::vector<s32>{2, 10}));

    struct row {
        const char* name;
        std::function<int64_t()> query;
        int64_t expected;
    };
    // The size queries return errors in a 64-bit unsigned value, sign-extended, so the expected
    // code is widened with its sign. The count queries return 32 bits, which is why their row
    // converts through uint32_t instead.
    const auto wide = [](quilError e) { return static_cast<int64_t>(e); };
    // The same mistake has different codes by query: an index past the end is out of range for
    // sizes and dims but an illegal parameter for data types. A null out pointer differs in the
    // same way, so the codes cannot be merged into one shared check.
    const std::vector<row> errors = {
        {"size: index past the inputs", [&] { return int64_t(quilrtEngineGetInputSizeByIndex(info, 0, 2)); },
         wide(QUIL_ERR_ENGINE_OUT_OF_RANGE)},
        {"size: group past the groups", [&] { return int64_t(quilrtEngineGetInputSizeByIndex(info, 2, 0)); },
         wide(QUIL_ERR_ENGINE_OUT_OF_RANGE)},
        {"size: negative group", [&] { return int64_t(quilrtEngineGetOutputSizeByIndex(info, -1, 0)); },
         wide(QUIL_ERR_ENGINE_OUT_OF_RANGE)},
        {"size: null info", [&] { return int64_t(quilrtEngineGetInputSizeByIndex(nullptr, 0, 0)); },
         wide(QUIL_ERR_ENGINE_NULL_POINTER)},
        {"dims: index past the outputs", [&] { return int64_t(quilrtEngineGetOutputDims(info, 0, 1, &dims)); },
         QUIL_ERR_ENGINE_OUT_OF_RANGE},
        {"dims: null out", [&] { return int64_t(quilrtEngineGetInputDims(info, 0, 0, nullptr)); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"data type: index past the inputs", [&] { return int64_t(quilrtEngineGetInputDataType(info, 2, &value)); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"data type: null out", [&] { return int64_t(quilrtEngineGetInputDataType(info, 0, nullptr)); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"layout: null out", [&] { return int64_t(quilrtEngineGetOutputDataLayout(info, 0, nullptr)); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"index by name: other case", [&] { return int64_t(quilrtEngineGetOutputIndexByName(info, "Logits")); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"index by name: a prefix", [&] { return int64_t(quilrtEngineGetInputIndexByName(info, "imag")); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"index by name: null name", [&] { return int64_t(quilrtEngineGetInputIndexByName(info, nullptr)); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"count: null info", [&] { return int64_t(quilrtEngineGetNumInputs(nullptr)); },
         int64_t(uint32_t(QUIL_ERR_ENGINE_NULL_POINTER))},
        {"groups: null out", [&] { return int64_t(quilrtEngineGetShapeGroupsCount(info, nullptr)); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"name: index past the outputs",
         [&] { return int64_t(quilrtEngineGetOutputNameByIndex(info, 1) == nullptr); }, 1},
    };
    for (const row& r : errors)
        EXPECT_EQ(r.query(), r.expected) << r.name;
    EXPECT_EQ(e.requests().size(), requests) << "no query reaches the card";

    EXPECT_EQ(quilrtEngineDestroyIOInfo(info), 0);
    // The variable still holds the old handle value, which the host must now refuse in queries and
    // in a second destroy.
    EXPECT_EQ(quilrtEngineGetNumInputs(info), uint32_t(QUIL_ERR_ENGINE_ILLEGAL_PARAM)) << "a destroyed handle";
    EXPECT_EQ(quilrtEngineDestroyIOInfo(info), QUIL_ERR_ENGINE_ILLEGAL_PARAM);
    // The address of a local variable is not null but was never given out as a handle, so a null
    // check alone would let it through.
    int forged = 0;
    EXPECT_EQ(quilrtEngineGetInputSizeByIndex(&forged, 0, 0), uint64_t(int64_t(QUIL_ERR_ENGINE_ILLEGAL_PARAM)));
}

TEST(EngineHost, TensorsOfMoreThan32DimensionsAreRefusedNotCut) {
    card c;
    card_engine e(c);
    eng::meta m = two_group_meta();
    // 33 dimensions are one more than the out structure holds and 32 fill it exactly, so the two
    // groups test both sides of the limit.
    m.outputs[0].groups[0].shape.assign(33, 1);
    m.outputs[0].groups[1].shape.assign(32, 2);
    quilrtEngineIOInfo info = info_of(e, m);
    // Zeroed first, so a count of 0 after the refused call shows that it wrote nothing.
    quilrtEngineIODims dims{};
    EXPECT_EQ(quilrtEngineGetOutputDims(info, 0, 0, &dims), QUIL_ERR_ENGINE_ILLEGAL_PARAM);
    EXPECT_EQ(dims.dimCount, 0) << "nothing written";
    EXPECT_EQ(quilrtEngineGetOutputDims(info, 1, 0, &dims), 0);
    EXPECT_EQ(dims.dimCount, 32);
    EXPECT_EQ(dims.dims[31], 2);
    EXPECT_EQ(quilrtEngineDestroyIOInfo(info), 0);
}

TEST(EngineHost, IOObjectsBindBuffersAndRunsCarryThem) {
    card c;
    card_engine e(c);
    quilrtEngineIOInfo info = info_of(e, two_group_meta());
    quilrtEngineIO io = nullptr;
    ASSERT_EQ(quilrtEngineCreateIO(info, &io), 0);
    ASSERT_EQ(quilrtEngineDestroyIOInfo(info), 0) << "the IO object keeps no reference to it";
    // Both start non-zero, so the null and 0 reported for a slot without a buffer must have been
    // written by the call.
    void* addr = reinterpret_cast<void*>(1);
    u64 size = 1;
    EXPECT_EQ(quilrtEngineGetInputBufferByIndex(io, 1, &addr, &size), 0);
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(size, 0u);
    auto card_addr = [](uintptr_t a) { return reinterpret_cast<void*>(a); };
    // The name resolves to slot 1, and slot 0 is bound after it. The run below must still list the
    // inputs by slot, not by the order of binding.
    EXPECT_EQ(quilrtEngineSetInputBufferByName(io, "Image", card_addr(0x2000), 16), 0);
    EXPECT_EQ(quilrtEngineSetInputBufferByIndex(io, 0, card_addr(0x1000), 150528), 0);
    // The size matches neither output group, 40 nor 80, and is taken as given.
    EXPECT_EQ(quilrtEngineSetOutputBufferByName(io, "logits", card_addr(0x3000), 7), 0) << "any non-zero size";
    EXPECT_EQ(quilrtEngineGetInputBufferByName(io, "Image", &addr, &size), 0);
    EXPECT_EQ(addr, card_addr(0x2000));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(quilrtEngineSetDynamicBatchSize(io, 2), 0);

    struct row {
        const char* name;
        std::function<quilError()> call;
        quilError expected;
    };
    // These run before the execute, so the addresses and sizes checked in that request also show
    // that refused setters changed no binding.
    const std::vector<row> errors = {
        {"input index past the slots", [&] { return quilrtEngineSetInputBufferByIndex(io, 2, card_addr(1), 1); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"size 0", [&] { return quilrtEngineSetOutputBufferByIndex(io, 0, card_addr(1), 0); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"null buffer", [&] { return quilrtEngineSetInputBufferByIndex(io, 0, nullptr, 1); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"name in other case", [&] { return quilrtEngineSetOutputBufferByName(io, "LOGITS", card_addr(1), 1); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"null name", [&] { return quilrtEngineSetInputBufferByName(io, nullptr, card_addr(1), 1); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"get: null size", [&] { return quilrtEngineGetOutputBufferByIndex(io, 0, &addr, nullptr); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"get: null buffer", [&] { return quilrtEngineGetOutputBufferByIndex(io, 0, nullptr, &size); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"get: output name unknown", [&] { return quilrtEngineGetOutputBufferByName(io, "image", &addr, &size); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
    };
    for (const row& r : errors)
        EXPECT_EQ(r.call(), r.expected) << r.name;

    ASSERT_EQ(quilrtEngineExecute(4, 5, 1, io), 0);
    // The execute was the last call made, so its request is the last one kept.
    const seen run = e.requests().back();
    const uint32_t run_type = run.head.type;
    // Byte 2 holds 0x0B, the API id of a run, above the engine number in byte 1.
    EXPECT_EQ(run_type, 0x000B0200u);
    ASSERT_EQ(run.io.inputs.size(), 2u);
    ASSERT_EQ(run.io.outputs.size(), 1u);
    EXPECT_EQ(run.io.inputs[0].address, 0x1000u);
    EXPECT_EQ(run.io.inputs[0].size, 150528u);
    EXPECT_EQ(run.io.inputs[1].address, 0x2000u);
    EXPECT_EQ(run.io.outputs[0].size, 7u);
    EXPECT_EQ(run.io.batch, 2u);
    EXPECT_TRUE(run.io.inputs[0].name.empty()) << "names are not sent";

    EXPECT_EQ(quilrtEngineDestroyIO(io), 0);
    EXPECT_EQ(quilrtEngineExecute(4, 5, 1, io), QUIL_ERR_ENGINE_ILLEGAL_PARAM) << "a destroyed IO object";
    EXPECT_EQ(quilrtEngineDestroyIO(io), QUIL_ERR_ENGINE_ILLEGAL_PARAM);
}

TEST(EngineHost, ARunTooLargeForAPlainMessageGoesByTransfer) {
    card c;
    card_engine e(c);
    eng::meta m = two_group_meta();
    m.inputs.assign(200, m.inputs[0]);
    quilrtEngineIOInfo info = info_of(e, m);
    quilrtEngineIO io = nullptr;
    ASSERT_EQ(quilrtEngineCreateIO(info, &io), 0);
    // Each input gets its own 4096-byte range, from 0x100000 up to 0x1C7000 for the last, so no
    // two bindings overlap.
    for (u32 i = 0; i < 200; ++i)
        ASSERT_EQ(quilrtEngineSetInputBufferByIndex(io, i, reinterpret_cast<void*>(0x100000ull + i * 0x1000), 4096),
                  0);
    EXPECT_EQ(quilrtEngineExecute(4, 5, 0, io), 0);
    const seen run = e.requests().back();
    EXPECT_GT(run.size, 1024u);
    EXPECT_EQ(run.flag, 1) << "sent as a plain message it would be refused";
    EXPECT_EQ(run.io.inputs.size(), 200u);
    // A short request from the same host right after the long one shows that the flag is chosen
    // for each message by its size.
    EXPECT_EQ(quilrtEngineUnload(4), 0);
    EXPECT_EQ(e.requests().back().flag, 0) << "short ones stay plain";
    quilrtEngineDestroyIO(io);
    quilrtEngineDestroyIOInfo(info);
}

TEST(EngineHost, AReplyThatNeverComesEndsInTheTimeOutAndALateOneIsDropped) {
    card c;
    // The request is recorded but gets no reply, so only the host's own time-out can end the call.
    card_engine e(c, [](const call_t&, const reply_t&) -> std::optional<int> { return std::nullopt; });
    u64 context = 0;
    // The 300 ms time-out should end the call; the 5 s bound turns an endless wait into a failed
    // test instead of a hang.
    EXPECT_EQ(bounded_on_context([&] { return quilrtEngineCreateContext(3, &context); }), QUIL_ERR_TASK_TIMEOUT);
    EXPECT_EQ(context, 0u);
    // the reply of the timed-out request arrives now, before the next one is answered
    const seen late = e.requests().back();
    // The reply is well formed, with the right API id and status 0, and the next call uses the
    // same API. Only the head, with the old sequence number, marks it as late.
    reply_t reply;
    reply.set_api(eng::API::CREATE_CONTEXT);
    reply.set_param_context(0xdead);
    reply.set_status(0);
    unsigned size = 0;
    const uint8_t* frame = reply.encode(late.head, size);
    ASSERT_NE(frame, nullptr);
    // Injected before the next call is made, so the host meets this reply ahead of the valid one.
    c.comm->inject(std::vector<uint8_t>(frame, frame + size));
    e.set([](const call_t&, const reply_t& r) -> std::optional<int> {
        r.set_param_context(0xbeef);
        return 0;
    });
    EXPECT_EQ(quilrtEngineCreateContext(3, &context), 0);
    // A late reply paired with the new call would show here as 0xdead.
    EXPECT_EQ(context, 0xbeefu);
}

TEST(EngineHost, ALinkGoingDownEndsAWaitingCall) {
    card c;
    card_engine e(c, [](const call_t&, const reply_t&) -> std::optional<int> { return std::nullopt; });
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtGetCurrentContext(&ctx), 0);
    // The call has to wait on its own thread, because this one takes the link down. That thread
    // needs the context bound as well.
    auto result = std::async(std::launch::async, [ctx] {
        quilrtSetCurrentContext(ctx);
        return quilrtEngineUnload(3);
    });
    // Waiting for the package makes sure the link drops after the send. Dropping it earlier would
    // make the send fail and leave the waiting path untested.
    ASSERT_TRUE(c.comm->wait_sent(1));
    c.comm->go_down();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    // The code differs from that of the time-out, so it shows that the link, and not the 300 ms
    // limit, ended the wait.
    EXPECT_EQ(result.get(), QUIL_ERR_TASK_EXECUTE_FAIL);
}

TEST(EngineHost, ArgumentsAreCheckedBeforeAnythingIsSent) {
    card c;
    card_engine e(c);
    u64 id = 0;
    u64 size = 0;
    quilrtEngineSet set = 0;
    quilrtEngineModelKind type{};
    quilrtEngineIOInfo info = nullptr;
    quilrtEngineIO io = nullptr;
    int forged = 0;
    void* card_addr = reinterpret_cast<void*>(0x1000);
    struct row {
        const char* name;
        std::function<quilError()> call;
        quilError expected;
    };
    // Rows with several bad arguments fix the order of the checks: execute looks at the model id,
    // then the context, then the IO object, and the async call is refused as unsupported whatever
    // it is given. A missing file also has two codes, one for loading it and another for asking
    // its type.
    const std::vector<row> rows = {
        {"load: null model", [&] { return quilrtEngineLoadFromMem(nullptr, 64, &id); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"load: size 0", [&] { return quilrtEngineLoadFromMem(card_addr, 0, &id); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"load: 4 GiB", [&] { return quilrtEngineLoadFromMem(card_addr, 1ull << 32, &id); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"load: null id", [&] { return quilrtEngineLoadFromMem(card_addr, 64, nullptr); }, QUIL_ERR_ENGINE_NULL_POINTER},
        {"load file: null path", [&] { return quilrtEngineLoadFromFile(nullptr, &id); }, QUIL_ERR_ENGINE_NULL_POINTER},
        {"load file: missing", [&] { return quilrtEngineLoadFromFile("/nonexistent/model", &id); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"load file: a directory", [&] { return quilrtEngineLoadFromFile("/tmp", &id); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"unload: id 0", [&] { return quilrtEngineUnload(0); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"io info: id 0", [&] { return quilrtEngineGetIOInfo(0, &info); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"io info: null out", [&] { return quilrtEngineGetIOInfo(1, nullptr); }, QUIL_ERR_ENGINE_NULL_POINTER},
        {"create io: forged info", [&] { return quilrtEngineCreateIO(&forged, &io); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"execute: model first", [&] { return quilrtEngineExecute(0, 0, 0, nullptr); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"execute: context 0", [&] { return quilrtEngineExecute(1, 0, 0, nullptr); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"execute: null io", [&] { return quilrtEngineExecute(1, 1, 0, nullptr); }, QUIL_ERR_ENGINE_NULL_POINTER},
        {"execute: forged io", [&] { return quilrtEngineExecute(1, 1, 0, &forged); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"async: unsupported", [&] { return quilrtEngineExecuteAsync(0, 0, 0, nullptr); }, QUIL_ERR_UNSUPPORT},
        {"affinity 0", [&] { return quilrtEngineSetAffinity(1, 0); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"affinity 8", [&] { return quilrtEngineSetAffinity(1, 8); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"get affinity: null out", [&] { return quilrtEngineGetAffinity(1, nullptr); }, QUIL_ERR_ENGINE_NULL_POINTER},
        {"context affinity", [&] { return quilrtEngineSetContextAffinity(1, 1, 7); }, QUIL_ERR_ENGINE_UNSUPPORT},
        {"context affinity: context 0", [&] { return quilrtEngineGetContextAffinity(1, 0, &set); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"get context affinity", [&] { return quilrtEngineGetContextAffinity(1, 1, &set); },
         QUIL_ERR_ENGINE_UNSUPPORT},
        {"context: null out", [&] { return quilrtEngineCreateContext(1, nullptr); }, QUIL_ERR_ENGINE_NULL_POINTER},
        {"npu kind: null out", [&] { return quilrtEngineGetVNpuKind(nullptr); }, QUIL_ERR_ENGINE_NULL_POINTER},
        {"type: id 0", [&] { return quilrtEngineGetModelTypeFromModelId(0, &type); }, QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"usage: null out", [&] { return quilrtEngineGetUsageFromModelId(1, &size, nullptr); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"usage from mem: null model", [&] { return quilrtEngineGetUsageFromMem(nullptr, 1, &size, &size); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"type from mem: null out", [&] { return quilrtEngineGetModelTypeFromMem(card_addr, 1, nullptr); },
         QUIL_ERR_ENGINE_ILLEGAL_PARAM},
        {"usage from file: null path", [&] { return quilrtEngineGetUsage(nullptr, &size, &size); },
         QUIL_ERR_ENGINE_NULL_POINTER},
        {"type from file: missing", [&] { return quilrtEngineGetModelType("/nonexistent/model", &type); },
         QUIL_ERR_MEMORY_EXECUTE_FAIL},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.call(), r.expected) << r.name;
    // The service would have answered any request with status 0, so the empty list is what proves
    // that the host sent nothing.
    EXPECT_TRUE(e.requests().empty());
    EXPECT_EQ(id, 0u);

    // mkstemp leaves a file of 0 bytes. It exists and is a regular file, so it passes checks that
    // stop a missing path or a directory, and mapping a length of 0 then fails.
    char empty[] = "/tmp/quil-rt-engine-empty.XXXXXX";
    const int fd = ::mkstemp(empty);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(quilrtEngineLoadFromFile(empty, &id), QUIL_ERR_ENGINE_OPEN) << "an empty file cannot be mapped";
    std::remove(empty);
}

TEST(EngineHost, AThreadWithoutContextSendsNothing) {
    card c;
    card_engine e(c);
    // A fresh thread has no context bound. The arguments are valid ones, so the missing context is
    // the only reason left for a refusal.
    std::thread([] {
        u64 id = 0;
        EXPECT_EQ(quilrtEngineUnload(3), QUIL_ERR_CONTEXT_NO_BIND_CONTEXT);
        EXPECT_EQ(quilrtEngineLoadFromMem(reinterpret_cast<void*>(0x1000), 64, &id), QUIL_ERR_CONTEXT_NO_BIND_CONTEXT);
        // This call returns text and no error code, so null is its only sign of failure.
        EXPECT_EQ(quilrtEngineGetModelCompilerVersion(3), nullptr);
    }).join();
    EXPECT_TRUE(e.requests().empty());
}

}  // namespace
