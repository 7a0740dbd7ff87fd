// The NPU handlers at package level: requests built as the host builds them, served by the module
// with a capture of its replies, against a recording stand-in of the engine and of card memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_engine.hpp"
#include "worker/native/npu/npu.hpp"

namespace {

using quil::pkg::uint8_array;
using API = quil::pkg::native::ENGINE_API;
using quil::npu_package::io_meta;
using quil::npu_package::io_record;

constexpr uint64_t card = 0x40000000;  // the stand-in's one allocated block, 1 MiB
constexpr int32_t invalid_handle = static_cast<int32_t>(ZV_ERR_ENGINE_NOT_INIT);
constexpr int32_t map_failed = static_cast<int32_t>(0x800B0080u);

// Keeps each reply package as bytes. Some tests serve requests from two threads at once, so every
// access takes the mutex.
class capture : public quil::worker::istream {
public:
    // Copies the bytes, so a stored reply does not depend on the caller's buffer once ack has
    // returned.
    void ack(const void* data, size_t size, int64_t, int32_t) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_replies.emplace_back(static_cast<const char*>(data), size);
    }
    // The newest reply by arrival, empty when there is none. It identifies a request's reply only
    // while no other thread is serving.
    std::string last() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_replies.empty() ? std::string() : m_replies.back();
    }
    // The replies under the token `seq_num`.
    std::vector<std::string> answers(uint64_t seq_num) {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::vector<std::string> found;
        for (auto& r : m_replies) {
            // Stays zeroed for a reply too short to hold a head. Such a reply then has token 0,
            // which no request from serve uses, as its tokens start at 1.
            quil::pkg::head h{};
            if (r.size() >= sizeof h)
                std::memcpy(&h, r.data(), sizeof h);
            if (h.seq_num == seq_num)
                found.push_back(r);
        }
        return found;
    }

private:
    std::mutex m_mtx;
    std::vector<std::string> m_replies;
};

// A decoded reply. The default id -100 marks a package that did not decode, which keeps it apart
// from the -1 the worker answers to an unreadable request.
struct reply {
    int32_t api = -100;
    std::vector<std::string> elements;
    std::vector<size_t> sizes() const {
        std::vector<size_t> s;
        for (auto& e : elements)
            s.push_back(e.size());
        return s;
    }
    // Element `i` as a T, or zero when it is missing or has another size. An expected zero
    // therefore proves little by itself: an 8-byte read of a 4-byte element also gives 0, which is
    // why tests compare sizes() as well.
    template <class T>
    T at(size_t i) const {
        T v{};
        if (i < elements.size() && elements[i].size() == sizeof v)
            std::memcpy(&v, elements[i].data(), sizeof v);
        return v;
    }
    // Also 0 for a reply without elements, such as that of a successful reset.
    int32_t status() const { return at<int32_t>(0); }
    // Needs exactly one element, so a reply that carries -1 together with outputs does not count
    // as the failure reply.
    bool is_failure() const { return elements.size() == 1 && status() == -1; }
};

reply read_reply(const std::string& package) {
    reply r;
    quil::pkg::host::npu_response rsp;
    if (!rsp.decode(package.data(), static_cast<unsigned>(package.size())))
        return r;
    r.api = static_cast<int32_t>(rsp.get_api());
    for (int i = 0; i < rsp.get_data_count(); ++i)
        r.elements.push_back(rsp.get_data(i));
    return r;
}

std::string blob(const void* data, size_t n) { return std::string(static_cast<const char*>(data), n); }
// Borrows the string's bytes: the string must outlive the call that packs the view, so the tests
// keep their packages in named variables or table rows.
uint8_array view(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size())}; }

// Lays the records end to end without a header, the layout decode_io_package expects; no records
// give an empty package.
std::string records(const std::vector<io_record>& recs) { return blob(recs.data(), recs.size() * sizeof(io_record)); }

// Every test gets its own worker and so an empty handle registry, while the fake engine is shared
// by the whole process and has to be reset in SetUp.
class NpuHandlers : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }

    // One request of `api` with `args` as its elements, from host process 77.
    template <class... A>
    reply call(API api, A... args) {
        quil::pkg::host::npu_request req;
        // The argument types decide the element widths: `card` travels as 8 bytes and ZV_U32{64}
        // as 4. Callers spell out the type for that reason, since an element of the wrong width
        // makes the handler's unpack fail.
        EXPECT_TRUE(req.pack(api, args...));
        return serve(req, api);
    }
    // Sends one request through the module as the host would and returns its only reply. The reply
    // is looked up as soon as serve returns, so the handler must have answered by then.
    reply serve(quil::pkg::host::npu_request& req, API api) {
        // Process id 77 shows up again in the handle names, as "pid77".
        req.set_env({77, 1234});
        quil::pkg::head h{};
        // The id goes into bits 16 to 23 above the constant low half: id 2 gives 0x00020501. Only
        // its low 8 bits fit, which covers the ids used here, up to 255.
        h.type = (static_cast<uint32_t>(api) & 0xFFu) << 16 | 0x0501u;
        // A new token for each request; atomic because two threads may be in serve together.
        h.seq_num = ++m_seq;
        unsigned size = 0;
        const uint8_t* package = req.encode(h, size);
        EXPECT_NE(package, nullptr);
        m_npu.serve(&m_out, package, size);
        // Found by token and not by arrival, since the reply to another thread's request may come
        // in between.
        const std::vector<std::string> out = m_out.answers(h.seq_num);
        // Catches a handler that answers twice as well as one that stays silent.
        EXPECT_EQ(out.size(), 1u) << "one reply per request, under the request's head";
        return out.empty() ? reply{} : read_reply(out[0]);
    }
    uint64_t create_handle() {
        // The image is the first 4096 bytes of the card block, so a test that replaces `blocks`
        // must keep at least those allocated before it calls this.
        const reply r = call(API::ZV_ENGINE_CreateHandle, card, ZV_U32{4096});
        // EXPECT and not ASSERT: a fatal assertion can only stand in a function that returns void.
        EXPECT_EQ(r.status(), 0);
        return r.at<uint64_t>(1);
    }
    uint64_t create_context(uint64_t handle) {
        const reply r = call(API::ZV_ENGINE_CreateContextV2, handle);
        EXPECT_EQ(r.status(), 0);
        return r.at<uint64_t>(1);
    }

    capture m_out;
    quil::worker::npu m_npu{nullptr};
    std::atomic<uint64_t> m_seq{0};
};

// Stores pointers to `name`, `shape`, `extra` and `strides`, so all of them must outlive the meta.
// The size is 1 * 3 * 640 * 640 = 1228800 whatever the shape; tests that depend on it set their
// own.
ZV_ENGINE_IOMETA_T meta(const char* name, std::vector<ZV_S32>& shape, ZV_ENGINE_IOMETA_EX_T* extra = nullptr,
                        ZV_S32* strides = nullptr) {
    ZV_ENGINE_IOMETA_T m{};
    m.pName = const_cast<ZV_CHAR*>(name);
    m.pShape = shape.data();
    m.nShapeSize = static_cast<ZV_U8>(shape.size());
    m.eDataType = ZV_ENGINE_DT_UINT8;
    m.eLayout = ZV_ENGINE_TENSOR_LAYOUT_NCHW;
    m.nSize = 1228800;
    m.pExtraMeta = extra;
    m.pStride = strides;
    return m;
}

// Every handler's reply has its element sizes; ids without a status answer their text alone and
// a successful reset answers with no element.
TEST_F(NpuHandlers, EveryHandlerAnswersWithItsElementSizes) {
    std::vector<ZV_S32> in_shape{1, 3, 640, 640}, out_shape{1, 10};
    auto& e = fake_engine::get();
    e.in_metas = {meta("images", in_shape)};
    e.out_metas = {meta("a", out_shape), meta("boxes", out_shape)};
    const uint64_t h = create_handle();
    ASSERT_NE(h, 0u);
    const uint64_t c = create_context(h);
    ASSERT_NE(c, 0u);
    const ZV_ENGINE_NPU_ATTR_T attr{ZV_ENGINE_VIRTUAL_NPU_STD, {}};
    const std::string one = records({io_record{card, 0, 64, 0, {}}});
    // Typed constants, so that each packs as a 4-byte element.
    const ZV_U32 n1 = 1, zero = 0;
    // Status, input package, input count, output package, output count and two more numbers. A
    // record takes 88 bytes plus the longest name with its zero byte: "images" gives 88 + 7 = 95,
    // and the two outputs, sized by "boxes", give 2 * (88 + 6) = 188.
    const std::vector<size_t> io_info{4, 95, 4, 188, 4, 4, 4};

    struct row {
        API api;
        reply r;
        std::vector<size_t> sizes;
    };
    // The calls run in the order of the table, since a braced list is evaluated from left to
    // right. The checks after the loop pick rows 0, 19 and 20 by position, so a row added before
    // them shifts those numbers.
    const row rows[] = {
        {API::ZV_ENGINE_GetVersion, call(API::ZV_ENGINE_GetVersion), {7}},
        {API::ZV_ENGINE_NPUReset, call(API::ZV_ENGINE_NPUReset), {}},
        {API::ZV_ENGINE_Init, call(API::ZV_ENGINE_Init, &attr), {4}},
        {API::ZV_ENGINE_GetVNPUAttr, call(API::ZV_ENGINE_GetVNPUAttr), {4, 36}},
        {API::ZV_ENGINE_Deinit, call(API::ZV_ENGINE_Deinit), {4}},
        {API::ZV_ENGINE_GetModelType, call(API::ZV_ENGINE_GetModelType, card, ZV_U32{64}), {4, 4}},
        {API::ZV_ENGINE_CreateHandle, call(API::ZV_ENGINE_CreateHandle, card, ZV_U32{64}), {4, 8}},
        {API::ZV_ENGINE_CreateHandleV2,
         call(API::ZV_ENGINE_CreateHandleV2, card, ZV_U32{64}, ZV_U32{1}, uint8_array{nullptr, 0}), {4, 8}},
        {API::ZV_ENGINE_GetIOInfo, call(API::ZV_ENGINE_GetIOInfo, h), io_info},
        {API::ZV_ENGINE_GetGroupIOInfoCount, call(API::ZV_ENGINE_GetGroupIOInfoCount, h), {4, 4}},
        {API::ZV_ENGINE_GetGroupIOInfo, call(API::ZV_ENGINE_GetGroupIOInfo, h, zero), io_info},
        {API::ZV_ENGINE_GetHandleModelType, call(API::ZV_ENGINE_GetHandleModelType, h), {4, 4}},
        {API::ZV_ENGINE_CreateContext, call(API::ZV_ENGINE_CreateContext, h), {4}},
        {API::ZV_ENGINE_CreateContextV2, call(API::ZV_ENGINE_CreateContextV2, h), {4, 8}},
        {API::ZV_ENGINE_RunSync, call(API::ZV_ENGINE_RunSync, h, view(one), n1, view(one), n1, zero, zero), {4}},
        {API::ZV_ENGINE_RunSyncV2, call(API::ZV_ENGINE_RunSyncV2, h, c, view(one), n1, view(one), n1, zero, zero),
         {4}},
        {API::ZV_ENGINE_RunGroupIOSync,
         call(API::ZV_ENGINE_RunGroupIOSync, h, c, zero, view(one), n1, view(one), n1, zero, zero), {4}},
        {API::ZV_ENGINE_SetAffinity, call(API::ZV_ENGINE_SetAffinity, h, ZV_U32{1}), {4}},
        {API::ZV_ENGINE_GetAffinity, call(API::ZV_ENGINE_GetAffinity, h), {4, 4}},
        {API::ZV_ENGINE_GetCMMUsage, call(API::ZV_ENGINE_GetCMMUsage, h), {4, 4}},
        {API::ZV_ENGINE_GetModelToolsVersion, call(API::ZV_ENGINE_GetModelToolsVersion, h), {5}},
    };
    // Compares ids and widths, not statuses. The metas' 1228800 bytes exceed the 1 MiB block, so
    // the three run rows carry a refusal in their 4-byte status.
    for (const row& x : rows) {
        EXPECT_EQ(x.r.api, static_cast<int32_t>(x.api));
        EXPECT_EQ(x.r.sizes(), x.sizes) << "api " << static_cast<int>(x.api);
    }
    // Text travels without its zero byte: 7 bytes for this version and 5 for the tools version
    // below.
    EXPECT_EQ(rows[0].r.elements[0], "2.11.0a");
    EXPECT_EQ(rows[19].r.at<uint32_t>(1), 0x12345u);
    EXPECT_EQ(rows[20].r.elements[0], "1.8.2");
}

// A request whose elements do not fit its handler gets the single element -1 and never reaches
// the engine; elements beyond those a handler reads are ignored.
TEST_F(NpuHandlers, MalformedRequestsGetTheFailureReply) {
    const uint64_t h = create_handle();
    // Empties the call log after the handle was made, so that the log checked below holds only
    // what the malformed requests caused. The worker's registry is not touched and still knows the
    // handle.
    fake_engine::reset();
    const uint32_t short_handle = 1;
    const ZV_U32 mask = 1;
    const uint64_t wide_mask = 1;
    // One byte short of the 36 bytes that the attribute record takes.
    char attr35[35] = {};
    struct row {
        const char* what;
        reply r;
    };
    const row rows[] = {
        {"4-byte handle", call(API::ZV_ENGINE_GetAffinity, short_handle)},
        {"8-byte mask", call(API::ZV_ENGINE_SetAffinity, h, wide_mask)},
        {"35-byte attribute", call(API::ZV_ENGINE_Init, uint8_array{reinterpret_cast<uint8_t*>(attr35), 35})},
        {"missing elements", call(API::ZV_ENGINE_RunSync, h)},
        {"no elements", call(API::ZV_ENGINE_CreateHandle)},
    };
    for (const row& x : rows)
        EXPECT_TRUE(x.r.is_failure()) << x.what;
    EXPECT_TRUE(fake_engine::get().calls.empty());

    // A surplus third element after a valid handle and mask: the request succeeds and its reply
    // keeps its usual single element.
    const reply extra = call(API::ZV_ENGINE_SetAffinity, h, mask, uint64_t{99});
    EXPECT_EQ(extra.sizes(), (std::vector<size_t>{4}));
    EXPECT_EQ(extra.status(), 0);
}

TEST_F(NpuHandlers, UnknownIdsAreAnsweredWithTheirIdAndMinusOne) {
    for (int id : {22, 100, 255}) {
        const reply r = call(static_cast<API>(id));
        // The id comes back as it was sent, so a host can tell which of its requests the worker
        // does not know.
        EXPECT_EQ(r.api, id);
        EXPECT_TRUE(r.is_failure()) << id;
    }
    // a package that does not decode is answered under id -1
    quil::pkg::head h{};
    // The head names id 2, but the body is unreadable: the reply's -1 shows that the id is not
    // taken from the head alone.
    h.type = 0x00020501;
    h.seq_num = 5;
    std::string package = blob(&h, sizeof h) + std::string(16, '\x7f');
    m_npu.serve(&m_out, package.data(), package.size());
    // serve cannot be used here, as it encodes a valid request. Without an answer to this package,
    // last() would still return the reply for id 255, and the id check below would fail.
    const reply r = read_reply(m_out.last());
    EXPECT_EQ(r.api, -1);
    EXPECT_TRUE(r.is_failure());
    EXPECT_TRUE(fake_engine::get().calls.empty());
}

// What the IO packages carry reaches the engine; packages that do not hold their count of
// records, and records with more than 8 strides, are refused before the engine is called.
TEST_F(NpuHandlers, IoPackagesAreCheckedAndDecoded) {
    const uint64_t h = create_handle();
    const uint64_t c = create_context(h);
    // Each field tests one conversion: the nonzero host address must be replaced, the size
    // 0x1'0000'0040 is cut to 0x40, and the stride -1 must keep its sign on the way from the
    // record to 32 bits.
    io_record strided{card + 0x100, 0xdeadbeef, 0x1'0000'0040ull, 3, {-1, 6, 3}};
    io_record plain{card + 0x800, 0, 32, 0, {}};
    const std::string in = records({strided, plain}), out = records({plain});
    // No metas are set in this test, so map_buffers takes a tensor size of 0 for each buffer and
    // the small records are large enough.
    reply r = call(API::ZV_ENGINE_RunSyncV2, h, c, view(in), ZV_U32{2}, view(out), ZV_U32{1}, ZV_U32{0}, ZV_U32{1});
    ASSERT_EQ(r.status(), 0);
    {
        // Read without the mutex: the reply has arrived and no other thread is serving.
        auto& e = fake_engine::get();
        // Fatal, because the checks below index into the vector.
        ASSERT_EQ(e.inputs.size(), 2u);
        EXPECT_EQ(e.inputs[0].phy, card + 0x100);
        EXPECT_EQ(e.inputs[0].vir, reinterpret_cast<uint64_t>(fake_engine::card_at(card + 0x100)))
            << "the worker's own mapping, not the host's address 0xdeadbeef";
        EXPECT_EQ(e.inputs[1].vir, reinterpret_cast<uint64_t>(fake_engine::card_at(card + 0x800)));
        EXPECT_EQ(e.live_maps, 0) << "the run's mappings end with it";
        EXPECT_EQ(e.inputs[0].size, 0x40u) << "the low 32 bits of the size word";
        EXPECT_EQ(e.inputs[0].strides, (std::vector<int32_t>{-1, 6, 3})) << "a negative stride survives";
        EXPECT_FALSE(e.inputs[1].has_stride_array) << "no strides: no stride array";
        EXPECT_EQ(e.outputs.size(), 1u);
        EXPECT_EQ(e.batch, 0u) << "batch 0 reaches the engine unchanged";
        EXPECT_EQ(e.parallel, 1u);
    }

    // counts 0: two empty packages reach the engine
    fake_engine::reset();
    // A null package of 0 bytes matches 0 * the record size, so check_side accepts it, and
    // decode_side then points each side at one zeroed record. The handle and context still work
    // after the reset because the worker holds them, not the fake engine.
    r = call(API::ZV_ENGINE_RunSyncV2, h, c, uint8_array{nullptr, 0}, ZV_U32{0}, uint8_array{nullptr, 0}, ZV_U32{0},
             ZV_U32{0}, ZV_U32{0});
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(fake_engine::called("RunSyncV2"));

    io_record nine = plain;
    // Only the count changes; the record still has 8 slots. The check must come before decoding,
    // which would otherwise read a ninth slot.
    nine.stride_count = 9;
    struct row {
        const char* what;
        std::string in;
        ZV_U32 count;
    };
    // The package size must equal count times record size exactly: two records announced as one
    // are refused just like a truncated one.
    const row bad[] = {
        {"9 strides", records({nine}), 1},
        {"short package", records({plain}).substr(0, 95), 1},
        {"long package", records({plain, plain}), 1},
        {"count without package", std::string(), 1},
        {"package without count", records({plain}), 0},
    };
    fake_engine::reset();
    for (const row& x : bad) {
        r = call(API::ZV_ENGINE_RunSyncV2, h, c, view(x.in), x.count, uint8_array{nullptr, 0}, ZV_U32{0}, ZV_U32{0},
                 ZV_U32{0});
        EXPECT_TRUE(r.is_failure()) << x.what;
    }
    EXPECT_TRUE(fake_engine::get().calls.empty());
}

// Runs served one after the other on one thread share its run record and its package objects:
// a run with many buffers and strides (more than are pinned in place) leaves nothing in the next.
TEST_F(NpuHandlers, ARunCarriesNothingOfTheRunBefore) {
    const uint64_t h = create_handle();
    const uint64_t c = create_context(h);
    std::vector<io_record> many;
    // Record i carries i % 3 strides with values from i on: record 4 has {4} and record 5 has {5,
    // 6}. The values differ between neighbouring records, so a stride pointer that is off by one
    // record shows up.
    for (int i = 0; i < 12; ++i) {
        io_record rec{card + 0x100 * static_cast<uint64_t>(i), 0, 0x40, static_cast<uint64_t>(i % 3), {}};
        for (int j = 0; j < i % 3; ++j)
            rec.stride[j] = i + j;
        many.push_back(rec);
    }
    // The inputs use 4 * (0 + 1 + 2) = 12 strides. The output's two follow them in the same array,
    // at elements 12 and 13.
    const std::string in = records(many), out = records({io_record{card + 0x2000, 0, 0x40, 2, {7, 8}}});
    reply r = call(API::ZV_ENGINE_RunSyncV2, h, c, view(in), ZV_U32{12}, view(out), ZV_U32{1}, ZV_U32{2}, ZV_U32{1});
    ASSERT_EQ(r.status(), 0);
    {
        auto& e = fake_engine::get();
        ASSERT_EQ(e.inputs.size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(e.inputs[i].vir, reinterpret_cast<uint64_t>(fake_engine::card_at(card + 0x100 * i))) << i;
            // Rebuilds the expected list from the index alone, by the same i % 3 rule as the
            // records above.
            const std::vector<int32_t> want = i % 3 == 0   ? std::vector<int32_t>{}
                                              : i % 3 == 1 ? std::vector<int32_t>{static_cast<int32_t>(i)}
                                                           : std::vector<int32_t>{static_cast<int32_t>(i),
                                                                                  static_cast<int32_t>(i + 1)};
            EXPECT_EQ(e.inputs[i].strides, want) << i;
        }
        ASSERT_EQ(e.outputs.size(), 1u);
        EXPECT_EQ(e.outputs[0].strides, (std::vector<int32_t>{7, 8}));
        EXPECT_EQ(e.live_maps, 0);
    }

    // a failed unpack between them, then one plain buffer each way
    EXPECT_TRUE(call(API::ZV_ENGINE_RunSyncV2, h, c, view(in)).is_failure());
    fake_engine::reset();
    const std::string one = records({io_record{card + 0x800, 0, 32, 0, {}}});
    // The larger run used batch 2 and parallel 1; this one uses 1 and 0, so a value left over from
    // it would be noticed.
    r = call(API::ZV_ENGINE_RunSyncV2, h, c, view(one), ZV_U32{1}, view(one), ZV_U32{1}, ZV_U32{1}, ZV_U32{0});
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.sizes(), (std::vector<size_t>{4}));
    auto& e = fake_engine::get();
    ASSERT_EQ(e.inputs.size(), 1u);
    ASSERT_EQ(e.outputs.size(), 1u);
    // decode_side leaves the stride pointer alone when a record has no strides. It is null here
    // only because the buffers are zeroed again for each run.
    EXPECT_FALSE(e.inputs[0].has_stride_array);
    EXPECT_FALSE(e.outputs[0].has_stride_array);
    EXPECT_EQ(e.batch, 1u);
    EXPECT_EQ(e.parallel, 0u);
}

// Every buffer of the three runs must lie in a block of this worker and hold what the run moves
// for its IO (the model's tensor times the batch; batch 0: the largest compiled batch, 4 here),
// else the run is refused with the illegal-parameter status before the engine starts.
TEST_F(NpuHandlers, RunBuffersMustHoldTheirTensorsInsideThisWorkersBlocks) {
    constexpr uint64_t block = card + 0x10000, block_size = 0x1000;  // a second block of 4 KiB
    // The second block spans 0x40010000 up to, but not including, 0x40011000. Most rows place the
    // output against this end, where a single byte decides.
    constexpr uint64_t block_end = block + block_size;
    // Small tensors in place of meta()'s default size, so that four batches of either fit into one
    // block.
    constexpr ZV_U32 in_bytes = 0x100, out_bytes = 0x200;
    std::vector<ZV_S32> shape{1, 2};
    auto& e = fake_engine::get();
    e.in_metas = {meta("in", shape)};
    e.out_metas = {meta("out", shape)};
    e.in_metas[0].nSize = in_bytes;
    e.out_metas[0].nSize = out_bytes;
    // The first block is just large enough for the 4096-byte image that create_handle maps. The
    // second one is for the outputs.
    e.blocks = {{card, 0x1000}, {block, block_size}};
    const uint64_t h = create_handle();
    const uint64_t c = create_context(h);
    struct row {
        const char* what;
        uint64_t out_phy;
        uint64_t out_size;
        ZV_U32 batch;
        bool runs;
    };
    // With a tensor of 0x200 bytes the accepted rows end exactly at the block's end: batch 1
    // starts at 0x40010E00, batch 2 at 0x40010C00 and batch 0, counted as 4, at 0x40010800. The
    // row that starts at 0x40010E01 has 0x1FF bytes left, one too few, although its own size of
    // 0x10 would fit.
    const row rows[] = {
        {"the tensor at the block's end", block_end - out_bytes, out_bytes, 1, true},
        {"a buffer larger than the tensor", block, block_size, 1, true},
        {"batch 2 in room for 2", block_end - 2 * out_bytes, 2 * out_bytes, 2, true},
        {"batch 0: the largest compiled batch", block_end - 4 * out_bytes, 4 * out_bytes, 0, true},
        {"a size smaller than the tensor, the tensor past the block's end", block_end - out_bytes + 1, 0x10, 1, false},
        {"batch 2 in room for 1", block_end - out_bytes, out_bytes, 2, false},
        {"batch 0 in room for 1", block_end - out_bytes, out_bytes, 0, false},
        {"a range running past the block's end", block, block_size + 1, 1, false},
        {"an address never allocated", card + 0x200000, out_bytes, 1, false},
        {"address 0", 0, out_bytes, 1, false},
    };
    // Sends one run with the element layout of its api: RunSync has no context, and RunGroupIOSync
    // has a group index after it. The log is cleared first so that ran() judges this run alone.
    const auto run = [&](API api, const std::string& in, const std::string& out, ZV_U32 batch) {
        {
            std::lock_guard<std::mutex> lock(e.mtx);
            e.calls.clear();
            e.inputs.clear();
            e.outputs.clear();
        }
        if (api == API::ZV_ENGINE_RunSync)
            return call(api, h, view(in), ZV_U32{1}, view(out), ZV_U32{1}, batch, ZV_U32{0});
        if (api == API::ZV_ENGINE_RunSyncV2)
            return call(api, h, c, view(in), ZV_U32{1}, view(out), ZV_U32{1}, batch, ZV_U32{0});
        return call(api, h, c, ZV_U32{0}, view(in), ZV_U32{1}, view(out), ZV_U32{1}, batch, ZV_U32{0});
    };
    // Looks for the run calls by name instead of an empty log, because the worker asks the engine
    // for the IO information before it checks the buffers.
    const auto ran = [&] {
        return std::any_of(e.calls.begin(), e.calls.end(),
                           [](const std::string& n) { return n == "RunSync" || n == "RunSyncV2" || n == "RunGroupIOSync"; });
    };
    // the input's record carries a host address: it never reaches the engine
    const std::string in = records({io_record{card, 0xdeadbeef, in_bytes * 4, 0, {}}});
    for (API api : {API::ZV_ENGINE_RunSync, API::ZV_ENGINE_RunSyncV2, API::ZV_ENGINE_RunGroupIOSync}) {
        for (const row& x : rows) {
            // The host address here is nonzero too, so the mapping check below would notice it if
            // it were passed through.
            const std::string out = records({io_record{x.out_phy, 0x1000, x.out_size, 0, {}}});
            const reply r = run(api, in, out, x.batch);
            const std::string which = std::string(x.what) + " (api " + std::to_string(static_cast<int>(api)) + ")";
            EXPECT_EQ(ran(), x.runs) << which;
            EXPECT_EQ(r.status(), x.runs ? 0 : static_cast<int32_t>(ZV_ERR_ENGINE_ILLEGAL_PARAM)) << which;
            // Holds for refused runs as well: the input is mapped before the output is checked,
            // and that mapping must be given back.
            EXPECT_EQ(e.live_maps, 0) << which;
            if (x.runs) {
                ASSERT_EQ(e.outputs.size(), 1u) << which;
                EXPECT_EQ(e.outputs[0].vir, reinterpret_cast<uint64_t>(fake_engine::card_at(x.out_phy))) << which;
                EXPECT_EQ(e.inputs[0].vir, reinterpret_cast<uint64_t>(fake_engine::card_at(card))) << which;
            }
        }
    }
    // a freed block: the first row's run after the block left the driver's list
    e.blocks = {{card, 0x1000}};
    const std::string out = records({io_record{block_end - out_bytes, 0, out_bytes, 0, {}}});
    EXPECT_EQ(run(API::ZV_ENGINE_RunSyncV2, in, out, 1).status(), static_cast<int32_t>(ZV_ERR_ENGINE_ILLEGAL_PARAM));
    EXPECT_FALSE(ran());
    // an IO group the model does not have is refused by the IO information's own status
    const std::string good = records({io_record{block_end - out_bytes, 0, out_bytes, 0, {}}});
    // Puts the second block back, so that the buffers are valid again and the group index is the
    // only reason left for a refusal.
    e.blocks = {{card, 0x1000}, {block, block_size}};
    // The fake engine has one group, so index 3 already fails in the IO information call, before a
    // buffer is looked at.
    EXPECT_EQ(call(API::ZV_ENGINE_RunGroupIOSync, h, c, ZV_U32{3}, view(in), ZV_U32{1}, view(good), ZV_U32{1},
                   ZV_U32{1}, ZV_U32{0})
                  .status(),
              static_cast<int32_t>(ZV_ERR_ENGINE_ILLEGAL_PARAM));
    EXPECT_FALSE(ran());
}

// Calls gen_meta_package directly, without the fixture: no worker or engine call takes part.
TEST(MetaPackage, RecordsAreAsLongAsTheLongestNameOfTheirPackage) {
    std::vector<ZV_S32> shape{1, 3, 640, 640}, small{1, 10};
    ZV_S32 strides[8] = {12, 6, 3, 1};
    ZV_ENGINE_IOMETA_EX_T nv12{};
    nv12.eColorSpace = ZV_ENGINE_CS_NV12;
    {
        ZV_ENGINE_IOMETA_T one = meta("images", shape);
        const quil::worker::meta_package p = quil::worker::gen_meta_package(&one, 1);
        // 88 bytes of fixed fields and "images" with its zero byte, 7 bytes.
        ASSERT_EQ(p.view.size, 95u);
        io_meta head;
        // Copied out because the package is a byte sequence: its records need not be aligned for
        // io_meta, as the one at offset 94 below shows.
        std::memcpy(&head, p.view.data, sizeof head);
        EXPECT_EQ(head.dim, 4u);
        EXPECT_EQ(head.shape[2], 640u);
        EXPECT_EQ(head.shape[4], 0u);
        EXPECT_EQ(head.color, 0xFFFFFFFFu) << "no extra record";
        EXPECT_EQ(head.stride[0], 0u) << "no strides";
        // The length is given explicitly so that the comparison includes the closing zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.view.data) + 88, 7), std::string("images\0", 7));
    }
    {
        ZV_ENGINE_IOMETA_T two[] = {meta("a", small, &nv12), meta("boxes", small, nullptr, strides)};
        const quil::worker::meta_package p = quil::worker::gen_meta_package(two, 2);
        // Both records take the width of the longer name: 88 + 6 = 94 bytes each. The name "a" is
        // filled up with zeros to 6 bytes, and the second record starts at offset 94.
        ASSERT_EQ(p.view.size, 2u * 94u);
        io_meta first, second;
        std::memcpy(&first, p.view.data, sizeof first);
        std::memcpy(&second, p.view.data + 94, sizeof second);
        EXPECT_EQ(first.color, 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.view.data) + 88, 6), std::string("a\0\0\0\0\0", 6));
        EXPECT_EQ(second.stride[0], 12u);
        EXPECT_EQ(second.stride[1], 6u);
        // The array holds 12, 6, 3 and 1, but a shape of two dimensions takes only the first two.
        EXPECT_EQ(second.stride[2], 0u) << "strides only for the meta's dimensions";
    }
    {
        // One dimension more than a record holds; the package reports 8 instead of failing.
        std::vector<ZV_S32> nine(9, 2);
        ZV_ENGINE_IOMETA_T deep = meta("", nine);
        const quil::worker::meta_package p = quil::worker::gen_meta_package(&deep, 1);
        ASSERT_EQ(p.view.size, 89u) << "an empty name still has its zero byte";
        io_meta head;
        std::memcpy(&head, p.view.data, sizeof head);
        EXPECT_EQ(head.dim, 8u) << "a record holds 8 dimensions";
        // No metas give an empty package, and the null pointer is accepted with count 0.
        EXPECT_EQ(quil::worker::gen_meta_package(nullptr, 0).view.size, 0u);
    }
}

// Handles are named after the host process; the name element ends at its first zero byte.
TEST_F(NpuHandlers, HandleNamesCarryTheHostProcess) {
    const reply plain = call(API::ZV_ENGINE_CreateHandle, card, ZV_U32{64});
    EXPECT_EQ(plain.status(), 0);
    // Without a name element there is no underscore, unlike the empty name in the table below,
    // which gives "pid77_".
    EXPECT_EQ(fake_engine::get().handle_name, "pid77");
    EXPECT_EQ(fake_engine::get().npu_set, 0u);
    struct row {
        std::string name;
        const char* expected;
    };
    // The last name needs its explicit length: built from the literal alone, the string would end
    // at "de" and the embedded zero byte would never be sent.
    const row rows[] = {{"det", "pid77_det"}, {"", "pid77_"}, {std::string("de\0t", 4), "pid77_de"}};
    for (const row& x : rows) {
        const reply r = call(API::ZV_ENGINE_CreateHandleV2, card, ZV_U32{64}, ZV_U32{3}, view(x.name));
        EXPECT_EQ(r.status(), 0);
        EXPECT_EQ(fake_engine::get().handle_name, x.expected);
        EXPECT_EQ(fake_engine::get().npu_set, 3u);
    }
    EXPECT_EQ(fake_engine::get().live_maps, 0) << "every image mapping is gone after its call";
}

// A model image is mapped only inside a block the memory driver allocated; otherwise the status
// is the mapping failure, the output 0, and the engine is not called.
TEST_F(NpuHandlers, ModelImagesOutsideAllocatedMemoryAreRefused) {
    struct row {
        const char* what;
        uint64_t phy;
        ZV_U32 size;
    };
    // The last row starts 16 bytes before the block's end and asks for 64: its address is
    // allocated, but its range is not.
    const row rows[] = {
        {"address 0", 0, 64},
        {"size 0", card, 0},
        {"not allocated", 0x10000000, 64},
        {"past the block's end", card + (1 << 20) - 16, 64},
    };
    for (const row& x : rows) {
        const reply type = call(API::ZV_ENGINE_GetModelType, x.phy, x.size);
        EXPECT_EQ(type.status(), map_failed) << x.what;
        // The output element travels with the failure status and keeps its initial value.
        EXPECT_EQ(type.at<uint32_t>(1), 0u);
        const reply handle = call(API::ZV_ENGINE_CreateHandle, x.phy, x.size);
        EXPECT_EQ(handle.status(), map_failed) << x.what;
        EXPECT_EQ(handle.at<uint64_t>(1), 0u);
        const reply v2 = call(API::ZV_ENGINE_CreateHandleV2, x.phy, x.size, ZV_U32{0}, uint8_array{nullptr, 0});
        EXPECT_EQ(v2.status(), map_failed) << x.what;
    }
    // Block lookups and maps do not enter the log, so this holds even though the worker may have
    // asked the memory driver about the ranges.
    EXPECT_TRUE(fake_engine::get().calls.empty());
    EXPECT_EQ(fake_engine::get().live_maps, 0);
}

// Handle and context values the worker did not hand out, or that are destroyed, never reach the
// engine: the status is the invalid-handle status with zero outputs.
TEST_F(NpuHandlers, ForgedAndDestroyedHandlesAreRefused) {
    // Two handles with one context each: `h` is destroyed below, while `other` stays live to test
    // a context that belongs to a different handle.
    const uint64_t h = create_handle(), other = create_handle();
    const uint64_t c = create_context(h), foreign = create_context(other);
    const std::string one = records({io_record{card, 0, 64, 0, {}}});
    ASSERT_EQ(call(API::ZV_ENGINE_DestroyHandle, h).status(), 0);
    fake_engine::reset();
    const uint64_t forged = 0x1234;
    // Runs the same checks on a value that was valid once and on one that was never handed out;
    // the worker must not tell them apart.
    for (uint64_t bad : {h, forged}) {
        EXPECT_EQ(call(API::ZV_ENGINE_GetAffinity, bad).sizes(), (std::vector<size_t>{4, 4}));
        EXPECT_EQ(call(API::ZV_ENGINE_GetAffinity, bad).status(), invalid_handle);
        EXPECT_EQ(call(API::ZV_ENGINE_DestroyHandle, bad).status(), invalid_handle);
        EXPECT_EQ(call(API::ZV_ENGINE_CreateContextV2, bad).at<uint64_t>(1), 0u);
        EXPECT_EQ(call(API::ZV_ENGINE_RunSync, bad, view(one), ZV_U32{1}, uint8_array{nullptr, 0}, ZV_U32{0},
                       ZV_U32{0}, ZV_U32{0})
                      .status(),
                  invalid_handle);
        const reply info = call(API::ZV_ENGINE_GetIOInfo, bad);
        // The two packages are empty but still present, so the reply keeps its seven elements and
        // a host can read it by position.
        EXPECT_EQ(info.sizes(), (std::vector<size_t>{4, 0, 4, 0, 4, 4, 4}));
        EXPECT_EQ(info.status(), invalid_handle);
        // This call has no status element: one empty text is all a host sees of the refusal.
        EXPECT_EQ(call(API::ZV_ENGINE_GetModelToolsVersion, bad).sizes(), (std::vector<size_t>{0}));
    }
    // a live handle with a context of another handle
    EXPECT_EQ(call(API::ZV_ENGINE_RunSyncV2, other, c, view(one), ZV_U32{1}, uint8_array{nullptr, 0}, ZV_U32{0},
                   ZV_U32{0}, ZV_U32{0})
                  .status(),
              invalid_handle);
    // Covers the foreign context too: run_io looks up the context before map_buffers, so not even
    // the IO information is asked for.
    EXPECT_TRUE(fake_engine::get().calls.empty());
    // The counterpart: the same handle and buffers with the handle's own context succeed, so the
    // refusal above was due to the context.
    EXPECT_EQ(call(API::ZV_ENGINE_RunSyncV2, other, foreign, view(one), ZV_U32{1}, uint8_array{nullptr, 0}, ZV_U32{0},
                   ZV_U32{0}, ZV_U32{0})
                  .status(),
              0);
}

// A destroy from one host context waits for a run of the same handle from another.
TEST_F(NpuHandlers, DestroyWaitsForARunningCall) {
    const uint64_t h = create_handle();
    const uint64_t c = create_context(h);
    const std::string one = records({io_record{card, 0, 64, 0, {}}});
    auto& e = fake_engine::get();
    {
        std::lock_guard<std::mutex> lock(e.mtx);
        // Set before the runner starts, so its run is sure to park inside the engine.
        e.hold_runs = true;
    }
    // Each is written by one thread and read only after that thread was joined, so they need no
    // lock.
    reply run_reply, destroy_reply;
    std::thread runner([&] {
        run_reply = call(API::ZV_ENGINE_RunSyncV2, h, c, view(one), ZV_U32{1}, uint8_array{nullptr, 0}, ZV_U32{0},
                         ZV_U32{0}, ZV_U32{0});
    });
    {
        std::unique_lock<std::mutex> lock(e.mtx);
        // Once `running` is 1 the run is inside the engine and holds its shared lease. Starting
        // the destroy earlier could let it win the handle first.
        ASSERT_TRUE(e.cv.wait_for(lock, std::chrono::seconds(10), [&] { return e.running == 1; }));
    }
    std::thread destroyer([&] { destroy_reply = call(API::ZV_ENGINE_DestroyHandle, h); });
    // Gives the destroyer time to reach the handle's lock. The delay cannot make a correct worker
    // fail; it only gives a premature destroy the chance to show in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fake_engine::called("DestroyHandle")) << "the destroy must wait for the run";
    {
        std::lock_guard<std::mutex> lock(e.mtx);
        e.hold_runs = false;
    }
    e.cv.notify_all();
    runner.join();
    destroyer.join();
    EXPECT_EQ(run_reply.status(), 0);
    // Also shows that the two did not overlap, since the fake engine answers -7 to a destroy
    // during a run.
    EXPECT_EQ(destroy_reply.status(), 0);
}

// A model image stays this process's while the engine reads it: a free of its block (from another
// host context) waits until the handle is made or the type read, and no call starts on the
// block meanwhile.
TEST_F(NpuHandlers, AFreeOfAModelImageWaitsForTheCallThatReadsIt) {
    using quil::worker::job_ranges;
    auto& e = fake_engine::get();
    // One page into the block, so the release of the whole block below overlaps the image without
    // having the same bounds.
    const uint64_t image = card + 0x1000;
    for (API api : {API::ZV_ENGINE_CreateHandle, API::ZV_ENGINE_GetModelType}) {
        SCOPED_TRACE(static_cast<int>(api));
        {
            std::lock_guard<std::mutex> lock(e.mtx);
            // Parks both calls in read_image, the point where the engine would be reading the
            // mapped bytes.
            e.hold_reads = true;
        }
        reply got;
        std::atomic<bool> released{false};
        // `freeing` starts out empty and gets its thread only if the call reached the engine,
        // hence the joinable test in let_go.
        std::thread caller([&] { got = call(api, image, ZV_U32{4096}); }), freeing;
        // Unparks the call and joins both threads. It has to run on every path, so the checks
        // before it are EXPECT, which do not leave the loop body.
        auto let_go = [&] {
            {
                std::lock_guard<std::mutex> lock(e.mtx);
                e.hold_reads = false;
            }
            e.cv.notify_all();
            caller.join();
            if (freeing.joinable())
                freeing.join();
        };
        bool reading;
        {
            std::unique_lock<std::mutex> lock(e.mtx);
            reading = e.cv.wait_for(lock, std::chrono::seconds(60), [&] { return e.reading == 1; });
        }
        if (reading) {
            freeing = std::thread([&] {
                // Waits in its constructor for pins that overlap the block, so `released` turns
                // true only once the call has let go of the image.
                job_ranges::release r(card, 1 << 20);
                released = true;
            });
        }
        // the release has begun once the block takes no new pin
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool begun = false;
        while (reading && !begun && std::chrono::steady_clock::now() < bound) {
            // A probe that is granted is given back at once, as the release would otherwise have
            // to wait for it too. A 0 means that the release has begun and refuses new pins.
            const uint64_t probe = job_ranges::pin(image, 16);
            job_ranges::unpin(probe);
            begun = probe == 0;
            std::this_thread::yield();
        }
        // Both flags are judged before `released`: without a parked call and a release under way,
        // an unset `released` would prove nothing.
        EXPECT_TRUE(reading) << "the call never reached the engine";
        EXPECT_TRUE(begun) << "the release never began";
        EXPECT_FALSE(released) << "the engine still reads the image";
        let_go();
        // The freeing thread has been joined, so its release must have finished by now.
        EXPECT_TRUE(released);
        EXPECT_EQ(got.status(), 0);
    }
}

// RunSync makes the handle's first context once; a failed reset and a missing text are reported.
TEST_F(NpuHandlers, FirstContextResetAndTexts) {
    const uint64_t h = create_handle();
    const std::string one = records({io_record{card, 0, 64, 0, {}}});
    // The first run finds no context and makes one under an exclusive lease; the second finds it
    // under a shared lease and makes none.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(call(API::ZV_ENGINE_RunSync, h, view(one), ZV_U32{1}, uint8_array{nullptr, 0}, ZV_U32{0}, ZV_U32{0},
                       ZV_U32{0})
                      .status(),
                  0);
    const auto& calls = fake_engine::get().calls;
    // Compares whole names, so a "CreateContextV2" entry would not be counted.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CreateContext"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RunSync"), 2);

    // Stays set for the rest of the test, so the attribute query at the end fails as well.
    fake_engine::get().status = static_cast<ZV_S32>(ZV_ERR_ENGINE_OPERATION);
    const reply failed = call(API::ZV_ENGINE_NPUReset);
    EXPECT_EQ(failed.api, 1);
    // A failed reset carries its status as one element, whereas a successful one has no element at
    // all.
    ASSERT_EQ(failed.sizes(), (std::vector<size_t>{4}));
    EXPECT_EQ(failed.status(), static_cast<int32_t>(ZV_ERR_ENGINE_OPERATION));

    // A null text from the engine must arrive as one element of length 0, not as a missing one.
    fake_engine::get().version = nullptr;
    fake_engine::get().tools = nullptr;
    EXPECT_EQ(call(API::ZV_ENGINE_GetVersion).sizes(), (std::vector<size_t>{0}));
    EXPECT_EQ(call(API::ZV_ENGINE_GetModelToolsVersion, h).sizes(), (std::vector<size_t>{0}));
    const reply attr = call(API::ZV_ENGINE_GetVNPUAttr);
    EXPECT_EQ(attr.status(), static_cast<int32_t>(ZV_ERR_ENGINE_OPERATION));
    // The fake engine writes the attribute only on success, so the 36 zero bytes come from the
    // worker's own initial value.
    EXPECT_EQ(attr.elements[1], std::string(36, '\0')) << "outputs travel, zero, after a failed call";
}

}  // namespace
