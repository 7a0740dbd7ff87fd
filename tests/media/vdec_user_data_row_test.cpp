// The worker's user-data row on its own: the reply's blob holds at most the library buffer's
// `u32BufSize` bytes of the `u32Len` it reports, and nothing for a failed call or a record
// without data. The library's GetUserData is this test's (it takes the place of libzv_vdec's for
// the row), so the record can report more bytes than its buffer holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native/modules.hpp"
#include "worker/impl/dispatch.hpp"
#include "worker/native/media/frame.hpp"
#include "zv_vdec_api.h"

namespace {

namespace pkg = quil::pkg;
using API = pkg::native::VDEC_API;

ZV_U8 g_buffer[64];
ZV_VDEC_USERDATA_T g_answer{};
ZV_S32 g_status = 0;
ZV_VDEC_GRP g_asked = -1;

}  // namespace

extern "C" ZV_S32 ZV_VDEC_GetUserData(ZV_VDEC_GRP VdGrp, ZV_VDEC_USERDATA_T* pstUserData) {
    g_asked = VdGrp;
    *pstUserData = g_answer;
    return g_status;
}

namespace {

struct capture : quil::worker::istream {
    std::vector<std::string> acks;
    void ack(const void* data, size_t size, int64_t, int32_t) override {
        acks.emplace_back(static_cast<const char*>(data), size);
    }
};

TEST(VdecUserDataRow, TheBlobIsBoundedByTheLibrarysBufferSize) {
    for (size_t i = 0; i < sizeof g_buffer; ++i)
        g_buffer[i] = static_cast<ZV_U8>(i + 1);
    quil::worker::native_api<API, pkg::device::vdec_response, pkg::device::vdec_request> table(
        "vdec", quil::worker::media::vdec_table());
    pkg::host::vdec_request request;
    ASSERT_TRUE(request.pack(API::ZV_VDEC_GetUserData, int32_t{7}));
    pkg::head h{};
    h.type = static_cast<uint32_t>(API::ZV_VDEC_GetUserData) << 16 | 1u << 8 | 1u;
    h.seq_num = 3;
    unsigned size = 0;
    const uint8_t* package = request.encode(h, size);
    ASSERT_NE(package, nullptr);
    const std::string bytes(reinterpret_cast<const char*>(package), size);
    const struct {
        const char* what;
        ZV_S32 status;
        ZV_U32 len, buf_size;
        bool has_data;
        size_t blob;
    } cases[] = {
        {"within the buffer", 0, 5, 64, true, 5},
        {"more than the buffer holds", 0, 1000, 16, true, 16},
        {"a buffer of no bytes", 0, 10, 0, true, 0},
        {"nothing reported", 0, 0, 64, true, 0},
        {"no buffer address", 0, 10, 64, false, 0},
        {"a failed call", static_cast<ZV_S32>(0x80080115u), 10, 64, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_status = c.status;
        g_answer = ZV_VDEC_USERDATA_T{};
        g_answer.u64PhyAddr = 0x7000;
        g_answer.u32Len = c.len;
        g_answer.u32BufSize = c.buf_size;
        g_answer.pu8Addr = c.has_data ? g_buffer : nullptr;
        capture answer;
        table.run(&answer, bytes.data(), bytes.size());
        EXPECT_EQ(g_asked, 7);
        ASSERT_EQ(answer.acks.size(), 1u);
        pkg::host::vdec_response reply;
        ASSERT_TRUE(reply.decode(answer.acks[0].data(), static_cast<unsigned>(answer.acks[0].size())));
        int32_t status = 0;
        ZV_VDEC_USERDATA_T rec{};
        pkg::uint8_array blob{};
        ASSERT_TRUE(reply.unpack(API::ZV_VDEC_GetUserData, &status, &rec, &blob));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::memcmp(&rec, &g_answer, sizeof rec), 0) << "the record as the library filled it";
        ASSERT_EQ(blob.size, c.blob);
        if (c.blob) {
            EXPECT_EQ(std::memcmp(blob.data, g_buffer, c.blob), 0);
        }
    }
}

}  // namespace
