// The image-processing proxy's request building and reply reading, on canned card replies: the
// elements each call sends (array blobs, the gathered destinations, the user map, 1- and 4-byte
// scalars), outputs written whatever the status says, and replies of another id or element size.
// The proxy's source is built into this test so its call object can be given a reply.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ivps.hpp"

namespace {

namespace pkg = quil::pkg;
using API = pkg::native::IVPS_API;
using FRAME = ZV_VIDEO_FRAME_T;

// The call object that keeps the sizes of the elements it would send and answers with `reply`.
struct canned : quil::ivps::ivps {
    // Each test packs this before its call; invoke() only encodes it, so status and outputs are
    // settled in advance.
    pkg::device::ivps_request reply;
    // Goes into the reply's header apart from the id given to reply.pack, so a test must set it to
    // the id it calls, or to another id to have the reply refused.
    API reply_api = API::ZV_IVPS_Init;
    std::vector<size_t> sent;
    // Both arguments are ignored. The 0 returned here means that the reply was decoded into m_rsp,
    // not that the card's status was 0; the calling proxy method reads that status from m_rsp
    // afterwards.
    int32_t invoke(int32_t, quilrtEnvironment*) override {
        pkg::head h{};
        // The id sits from bit 16 up, the module from bit 8 and a 1 in the low byte.
        h.type = static_cast<uint32_t>(m_req.get_api()) << 16 | static_cast<uint32_t>(m_module) << 8 | 1u;
        h.seq_num = 1;
        unsigned size = 0;
        const uint8_t* bytes = m_req.encode(h, size);
        // The request is decoded again from its encoded bytes, so `sent` holds the sizes that
        // would travel, empty elements included.
        pkg::device::ivps_response seen;
        if (!bytes || !seen.decode(bytes, size))
            return -2;
        for (int i = 0; i < seen.get_data_count(); ++i)
            sent.push_back(static_cast<size_t>(seen.get_data_size(i)));
        // The header is reused with the sequence number of the request; the type is rebuilt
        // because reply_api may differ from the id sent.
        h.type = static_cast<uint32_t>(reply_api) << 16 | static_cast<uint32_t>(m_module) << 8 | 1u;
        bytes = reply.encode(h, size);
        return bytes && m_rsp.decode(bytes, size) ? 0 : -2;
    }
};

// What the proxy returns when the reply has another id, or an output that is missing or of the
// wrong size.
constexpr int32_t not_read = static_cast<int32_t>(0x81300309u);
// A failing status that differs from not_read, so a test can tell the card's own code from the
// proxy's.
constexpr int32_t card_status = static_cast<int32_t>(0x800D0114u);

TEST(IvpsProxyReply, RequestsCarryTheRowsElements) {
    FRAME a{}, b{}, c{};
    // Separate frames reached through pointers: the proxy has to gather them into one blob, 3 x
    // 232 = 696 bytes.
    FRAME* dsts[3] = {&a, &b, &c};
    ZV_IVPS_ASPECT_RATIO_T ar{};
    ZV_IVPS_RECT_T boxes[3]{};
    ZV_IVPS_POINT_T pts[4]{};
    ZV_OSD_BMP_ATTR_T bmps[2]{};
    ZV_IVPS_RGN_CANVAS_INFO_T canvas{};
    // This type has no user map, yet the call still sends a third element, of size 0.
    ZV_IVPS_GDC_ATTR_T fisheye{};
    fisheye.eGdcType = ZV_IVPS_GDC_FISHEYE;
    ZV_IVPS_GDC_ATTR_T user{};
    user.eGdcType = ZV_IVPS_GDC_MAP_USER;
    // A 9 x 7 mesh with four 4-byte values a point makes the map element 9 * 7 * 4 * 4 = 1008
    // bytes.
    user.tMapUserAttr.nMeshNumH = 9;
    user.tMapUserAttr.nMeshNumV = 7;
    std::vector<ZV_S32> map(9 * 7 * 4);
    user.tMapUserAttr.pUserMap = map.data();
    struct row {
        const char* name;
        API api;
        std::function<int32_t(canned&)> call;
        std::vector<size_t> want;
    };
    // `want` lists sizes in sending order. With no boxes, the box and destination blobs are sent
    // empty and the 4-byte count stays, so positions don't shift.
    const std::vector<row> rows = {
        {"CropResizeV3Vpp", API::ZV_IVPS_CropResizeV3Vpp,
         [&](canned& k) { return k.ZV_IVPS_CropResizeV3(API::ZV_IVPS_CropResizeV3Vpp, &a, dsts, 3, &ar); },
         {232, 696, 4, 24}},
        {"CropResizeV2Tdp", API::ZV_IVPS_CropResizeV2Tdp,
         [&](canned& k) { return k.ZV_IVPS_CropResizeV2(API::ZV_IVPS_CropResizeV2Tdp, &a, boxes, 3, dsts, &ar); },
         {232, 24, 4, 696, 24}},
        {"CropResizeV2Vpp none", API::ZV_IVPS_CropResizeV2Vpp,
         [&](canned& k) { return k.ZV_IVPS_CropResizeV2(API::ZV_IVPS_CropResizeV2Vpp, &a, nullptr, 0, dsts, &ar); },
         {232, 0, 4, 0, 24}},
        {"DrawPolygon", API::ZV_IVPS_DrawPolygon,
         [&](canned& k) { return k.ZV_IVPS_DrawPoints(API::ZV_IVPS_DrawPolygon, &canvas, ZV_IVPS_GDI_ATTR_T{}, pts, 4); },
         {32, 28, 16, 4}},
        {"DrawOsdVgp", API::ZV_IVPS_DrawOsdVgp,
         [&](canned& k) { return k.ZV_IVPS_DrawOsd(API::ZV_IVPS_DrawOsdVgp, &a, bmps, 2); }, {232, 112, 4}},
        {"AlphaBlendingTdp", API::ZV_IVPS_AlphaBlendingTdp,
         [&](canned& k) {
             // The alpha 9 travels as one byte, and the destination `c` is sent as well as read
             // back.
             return k.ZV_IVPS_AlphaBlending(API::ZV_IVPS_AlphaBlendingTdp, &a, &b, ZV_IVPS_POINT_T{}, 9, &c);
         },
         {232, 232, 4, 1, 232}},
        {"GdcWorkAttrSet fisheye", API::ZV_IVPS_GdcWorkAttrSet,
         [&](canned& k) { return k.ZV_IVPS_GdcWorkAttrSet(1, &fisheye); }, {4, 312, 0}},
        {"GdcWorkAttrSet user map", API::ZV_IVPS_GdcWorkAttrSet,
         [&](canned& k) { return k.ZV_IVPS_GdcWorkAttrSet(1, &user); }, {4, 312, 1008}},
        {"EnableBackupFrame", API::ZV_IVPS_EnableBackupFrame,
         [&](canned& k) { return k.forward(API::ZV_IVPS_EnableBackupFrame, -1, std::tuple<>{}, IVPS_GRP{1}, ZV_U8{3}); },
         {4, 1}},
    };
    for (const row& r : rows) {
        // A new object for each row, so `sent` starts empty.
        canned k;
        k.reply_api = r.api;
        const bool frame_out = r.api == API::ZV_IVPS_AlphaBlendingTdp;  // the destination comes back
        ASSERT_TRUE(frame_out ? k.reply.pack(r.api, int32_t{0}, FRAME{}) : k.reply.pack(r.api, int32_t{0}));
        EXPECT_EQ(r.call(k), 0) << r.name;
        EXPECT_EQ(k.sent, r.want) << r.name;
    }
}

TEST(IvpsProxyReply, OutputsAreWrittenWhateverTheStatusAndOnlyWhenWhole) {
    FRAME s{}, d{};
    ZV_IVPS_ASPECT_RATIO_T ar{};
    FRAME card{};
    card.u64SeqNum = 99;
    {
        canned k;
        k.reply_api = API::ZV_IVPS_CropResizeTdp;
        ASSERT_TRUE(k.reply.pack(API::ZV_IVPS_CropResizeTdp, card_status, card));
        EXPECT_EQ(k.ZV_IVPS_CropResize(API::ZV_IVPS_CropResizeTdp, &s, &d, &ar), card_status);
        EXPECT_EQ(d.u64SeqNum, 99u) << "a failing status still overwrites the destination";
    }
    // Clears the 99 left by the case above, which would otherwise hide whether the next call wrote
    // anything.
    d = FRAME{};
    {
        canned k;
        k.reply_api = API::ZV_IVPS_CscTdp;
        // One byte short of the 232-byte frame; the 0xEE fill would show up in u64SeqNum if a
        // partial copy were made.
        std::vector<uint8_t> short_frame(231, 0xEE);
        ASSERT_TRUE(k.reply.pack(API::ZV_IVPS_CscTdp, int32_t{0}, pkg::uint8_array{short_frame.data(), 231}));
        EXPECT_EQ(k.ZV_IVPS_Csc(API::ZV_IVPS_CscTdp, &s, &d), not_read);
        EXPECT_EQ(d.u64SeqNum, 0u) << "a 231-byte frame leaves the destination as it was";
    }
    {
        canned k;
        k.reply_api = API::ZV_IVPS_CscVpp;  // the card answered another id
        // Status 0 and a whole frame, so the id alone is the reason for refusal.
        ASSERT_TRUE(k.reply.pack(API::ZV_IVPS_CscVpp, int32_t{0}, card));
        EXPECT_EQ(k.ZV_IVPS_Csc(API::ZV_IVPS_CscTdp, &s, &d), not_read);
    }
    {
        canned k;
        k.reply_api = API::ZV_IVPS_GdcWorkCreate;
        ASSERT_TRUE(k.reply.pack(API::ZV_IVPS_GdcWorkCreate, int32_t{0}));
        GDC_HANDLE h = 42;
        EXPECT_EQ(k.forward(API::ZV_IVPS_GdcWorkCreate, -1, std::make_tuple(&h)), not_read);
        EXPECT_EQ(h, 42) << "a reply with the status alone leaves the handle";
    }
    {
        canned k;
        k.reply_api = API::ZV_IVPS_RGN_Destroy;
        // The 5 could pass for a handle, so a result of -1 proves that the id is checked before
        // the value is used.
        ASSERT_TRUE(k.reply.pack(API::ZV_IVPS_RGN_Destroy, int32_t{5}));
        EXPECT_EQ(k.ZV_IVPS_RGN_Create(), -1) << "another id: no handle";
    }
    {
        canned k;
        k.reply_api = API::ZV_IVPS_RGN_Create;
        // This call has its handle in the status position, so 17 is returned as it is and no
        // separate output is packed.
        ASSERT_TRUE(k.reply.pack(API::ZV_IVPS_RGN_Create, int32_t{17}));
        EXPECT_EQ(k.ZV_IVPS_RGN_Create(), 17);
    }
}

}  // namespace
