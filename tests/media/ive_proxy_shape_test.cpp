// The vision proxy's matrix multiply reply handling, on canned card replies: result shapes shorter
// than the caller's record asks for fail with 0x8130040a, longer ones are cut to the caller's size.
// The proxy's source is built into this test so its call object can be given a reply.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ive.hpp"

namespace {

namespace pkg = quil::pkg;
using API = pkg::native::IVE_API;

// The call object answering with a reply the test packed as the worker would.
struct canned : quil::ive::ive {
    pkg::device::ive_request reply;
    int32_t invoke(int32_t, quilrtEnvironment*) override {
        pkg::head h{};
        h.type = static_cast<uint32_t>(API::ZV_IVE_MAU_MatMul) << 16 | static_cast<uint32_t>(m_module) << 8 | 1u;
        h.seq_num = 1;
        unsigned size = 0;
        const uint8_t* bytes = reply.encode(h, size);
        return bytes && m_rsp.decode(bytes, size) ? 0 : -2;
    }
};

pkg::uint8_array view(const std::vector<ZV_S32>& v) {
    return pkg::uint8_array{reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint32_t>(v.size() * 4)};
}

TEST(IveProxyShapes, ResultShapesAreComparedWithTheCallersRecord) {
    struct row {
        size_t mul_back, top_back;  // dimensions in the reply
        int32_t want;
        bool mul_copied, top_copied;
    };
    const row rows[] = {
        {3, 2, 7, true, true},                                      // exact: the card's status
        {5, 4, 7, true, true},                                      // longer: cut to the caller's size
        {2, 2, static_cast<int32_t>(0x8130040au), false, false},    // multiply shape short: nothing copied
        {3, 1, static_cast<int32_t>(0x8130040au), true, false},     // top-N short: multiply already copied
    };
    for (const auto& r : rows) {
        ZV_S32 sq[2] = {2, 3}, sb[2] = {2, 3};
        std::vector<ZV_S32> sm(4, -1), st(3, -1);
        ZV_IVE_MAU_MATMUL_INPUT_T in{};
        in.stMatQ.pShape = sq;
        in.stMatQ.u8ShapeSize = 2;
        in.stMatB.pShape = sb;
        in.stMatB.u8ShapeSize = 2;
        ZV_IVE_MAU_MATMUL_OUTPUT_T out{};
        out.stMulRes.pShape = sm.data();
        out.stMulRes.u8ShapeSize = 3;
        out.stTopNRes.pShape = st.data();
        out.stTopNRes.u8ShapeSize = 2;
        ZV_IVE_MAU_MATMUL_CTRL_T ctrl{};
        std::vector<ZV_S32> mul_back(r.mul_back), top_back(r.top_back);
        for (size_t i = 0; i < mul_back.size(); ++i)
            mul_back[i] = static_cast<ZV_S32>(10 + i);
        for (size_t i = 0; i < top_back.size(); ++i)
            top_back[i] = static_cast<ZV_S32>(20 + i);
        canned c;
        ASSERT_TRUE(c.reply.pack(API::ZV_IVE_MAU_MatMul, int32_t{7}, ZV_IVE_HANDLE{5}, out, view(mul_back),
                                 view(top_back)));
        ZV_IVE_HANDLE h = 0;
        EXPECT_EQ(c.ZV_IVE_MAU_MatMul(&h, &in, &out, &ctrl, ZV_IVE_ENGINE_MAU, ZV_TRUE), r.want) << r.mul_back;
        EXPECT_EQ(h, 5);
        EXPECT_EQ(out.stMulRes.u8ShapeSize, 3);  // never changed
        EXPECT_EQ(sm, r.mul_copied ? (std::vector<ZV_S32>{10, 11, 12, -1}) : std::vector<ZV_S32>(4, -1)) << r.mul_back;
        EXPECT_EQ(st, r.top_copied ? (std::vector<ZV_S32>{20, 21, -1}) : std::vector<ZV_S32>(3, -1)) << r.top_back;
    }
}

}  // namespace
