// The media handler frame's dispatcher in the worker: a reply that fails to encode is replaced by
// the single -1 reply, so that a caller without a time-out is not left waiting. The card's side
// alone, with a reply class whose encodings fail on demand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/modules.hpp"
#include "worker/impl/dispatch.hpp"

namespace {

namespace pkg = quil::pkg;
namespace native = quil::pkg::native;

// The system module's reply whose next `fails` encodings fail.
struct failing_reply : pkg::device::sys_request {
    static inline int fails = 0;
    const uint8_t* encode(const pkg::head& h, unsigned& size) const {
        if (fails > 0) {
            --fails;
            size = 0;
            return nullptr;
        }
        return sys_request::encode(h, size);
    }
};

struct capture : quil::worker::istream {
    std::vector<std::string> acks;
    void ack(const void* data, size_t size, int64_t, int32_t) override {
        acks.emplace_back(static_cast<const char*>(data), size);
    }
};

TEST(MediaFrameDispatch, AReplyThatFailsToEncodeIsReplacedByMinusOne) {
    using table_t = quil::worker::native_api<native::SYS_API, pkg::device::sys_response, failing_reply>;
    table_t table("sys", {{static_cast<int32_t>(native::SYS_API::ZV_SYS_GetChipType),
                           [](pkg::device::sys_response* q, failing_reply* r) { return r->pack(q->get_api(), uint32_t{42}); }}});
    pkg::host::sys_request request;
    ASSERT_TRUE(request.pack(native::SYS_API::ZV_SYS_GetChipType));
    pkg::head h{};
    h.type = (81u << 16) | 1u;
    h.seq_num = 7;
    unsigned size = 0;
    const uint8_t* package = request.encode(h, size);
    ASSERT_NE(package, nullptr);
    const std::string bytes(reinterpret_cast<const char*>(package), size);
    struct row {
        int fails;
        size_t acks;
        int32_t status;
    } rows[] = {{0, 1, 42}, {1, 1, -1}, {2, 0, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fails);
        capture answer;
        failing_reply::fails = r.fails;
        table.run(&answer, bytes.data(), bytes.size());
        ASSERT_EQ(answer.acks.size(), r.acks);
        if (r.acks == 0)
            continue;
        pkg::host::sys_response reply;
        ASSERT_TRUE(reply.decode(answer.acks[0].data(), static_cast<unsigned>(answer.acks[0].size())));
        int32_t status = 0;
        EXPECT_TRUE(reply.unpack(native::SYS_API::ZV_SYS_GetChipType, &status));
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(reply.get_data_count(), 1);
    }
}

}  // namespace
