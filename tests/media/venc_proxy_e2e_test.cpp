// The encoder proxy end to end: QUIL_VENC_* from this host process over the emulated card to the
// worker's encoder rows and libzv_venc.
#include <cstring>
#include <string>
#include <vector>

#include "media_suite.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_venc_api.h"

namespace {

using namespace media_e2e;
using API = quil::pkg::native::VENC_API;

// These three codes are expected from the host side of the proxy, while the ZV_ERR_VENC_* values
// in the tests are statuses that come from the card.
constexpr ZV_S32 nil = static_cast<ZV_S32>(0x81300202u);
constexpr ZV_S32 invalid = static_cast<ZV_S32>(0x81300203u);
constexpr ZV_S32 unsupported = static_cast<ZV_S32>(0x81300204u);

// Builds attributes that differ by seed, so that a mix-up between channels or cards shows. Seed 5
// gives a width of 64 + 5 = 69 and rate control bytes 15, 16, 17 and so on.
ZV_VENC_CHN_ATTR_T normal_attr(uint8_t seed) {
    ZV_VENC_CHN_ATTR_T a{};
    a.stVencAttr.enType = PT_H264;
    a.stVencAttr.u32MaxPicWidth = a.stVencAttr.u32PicWidthSrc = 64u + seed;
    a.stVencAttr.u32MaxPicHeight = a.stVencAttr.u32PicHeightSrc = 48;
    a.stVencAttr.u32BufSize = 64 * 48 * 3;
    a.stVencAttr.u8InFifoDepth = seed;
    auto* rc = reinterpret_cast<ZV_U8*>(&a.stRcAttr);  // bytes the card keeps as they are
    for (size_t i = 0; i < sizeof a.stRcAttr; ++i)
        rc[i] = static_cast<ZV_U8>(seed * 3 + i);
    // In this mode the record can be compared byte for byte after a round trip. The SVC mode puts
    // a pointer to a string list into it, and that pointer differs on the way back.
    a.stGopAttr.enGopMode = ZV_VENC_GOPMODE_NORMALP;
    a.stGopAttr.stNormalP.au32Param[0] = 30;
    return a;
}

// Walks a table that ends in a null pointer. An empty string does not end it, so "a", "", "bcd"
// gives three entries. A null table gives an empty result.
std::vector<std::string> strings_of(const ZV_VENC_GOP_SVC_T_T& svc) {
    std::vector<std::string> out;
    for (ZV_S8** p = svc.s8SvcTCfg; p && *p; ++p)
        out.emplace_back(reinterpret_cast<const char*>(*p));
    return out;
}

class VencProxyE2E : public suite {
protected:
    void SetUp() override {
        suite::SetUp();
        // When the base set-up has already ended the test, the encoder must not be initialised.
        if (set_up_ended())
            return;
        ZV_VENC_MOD_ATTR_T mod{};
        mod.enVencType = ZV_VENC_MULTI_ENCODER;
        ASSERT_EQ(QUIL_VENC_Init(&mod), 0);
    }
    // On a real card, channels left by a test that stopped early would still be there for the next
    // one. Channels 0 to 7 cover those the tests create. They go before Deinit, which is refused
    // while a channel exists. The results are dropped because most of these channels usually don't
    // exist.
    void TearDown() override {
        if (rt_e2e::real_card_built() && s_platform) {
            for (VENC_CHN c = 0; c < 8; ++c) {
                (void)QUIL_VENC_StopRecvFrame(c);
                (void)QUIL_VENC_DestroyChn(c);
            }
            (void)QUIL_VENC_Deinit();
        }
        // The base goes last, since the calls above still use the card.
        suite::TearDown();
    }
    // A raw encoder request whose elements the test builds.
    struct raw : quil::proxy::native<quil::pkg::host::venc_request, quil::pkg::host::venc_response> {
        // Gives a test direct access to `m_req` and `m_rsp`, so it can send elements that the
        // exported functions would not produce.
        raw() : native(quil::pkg::native::module::VENC) {}
    };
};

TEST_F(VencProxyE2E, NullPointersAndCallsThatAreNotForwarded) {
    // Valid arguments for the calls that take several pointers, so that the null one is what gets
    // refused.
    ZV_VENC_CHN_ATTR_T attr = normal_attr(1);
    VENC_CHN chn = 0;
    ZV_VENC_STREAM_T st{};
    ZV_VENC_USR_DATA_T usr{};
    ZV_JPEG_ENCODE_ONCE_PARAMS_T jpeg{};
    ZV_VOID* thumb = nullptr;
    ZV_U32 len = 0;
    // The calls run while this array is initialised, in the order written, and the loop afterwards
    // only compares the stored results.
    const struct {
        const char* name;
        ZV_S32 got;
    } cases[] = {
        {"Init", QUIL_VENC_Init(nullptr)},
        {"CreateChn", QUIL_VENC_CreateChn(0, nullptr)},
        {"CreateChnEx chn", QUIL_VENC_CreateChnEx(nullptr, &attr)},
        {"CreateChnEx both", QUIL_VENC_CreateChnEx(nullptr, nullptr)},
        {"CreateChnEx attr", QUIL_VENC_CreateChnEx(&chn, nullptr)},
        {"SetChnAttr", QUIL_VENC_SetChnAttr(0, nullptr)},
        {"GetChnAttr", QUIL_VENC_GetChnAttr(0, nullptr)},
        {"SendFrame", QUIL_VENC_SendFrame(0, nullptr, 0)},
        {"SendFrameEx", QUIL_VENC_SendFrameEx(0, nullptr, 0)},
        {"SelectGrp", QUIL_VENC_SelectGrp(0, nullptr, 0)},
        {"SelectGrpQuery", QUIL_VENC_SelectGrpQuery(0, nullptr)},
        {"GetStream", QUIL_VENC_GetStream(0, nullptr, 0)},
        {"ReleaseStream", QUIL_VENC_ReleaseStream(0, nullptr)},
        {"GetStreamBufInfo", QUIL_VENC_GetStreamBufInfo(0, nullptr)},
        {"StartRecvFrame", QUIL_VENC_StartRecvFrame(0, nullptr)},
        {"SetRoiAttr", QUIL_VENC_SetRoiAttr(0, nullptr)},
        {"GetRoiAttr", QUIL_VENC_GetRoiAttr(0, 0, nullptr)},
        {"SetRcParam", QUIL_VENC_SetRcParam(0, nullptr)},
        {"GetRcParam", QUIL_VENC_GetRcParam(0, nullptr)},
        {"SetModParam", QUIL_VENC_SetModParam(ZV_VENC_VIDEO_ENCODER, nullptr)},
        {"GetModParam", QUIL_VENC_GetModParam(ZV_VENC_VIDEO_ENCODER, nullptr)},
        {"SetVuiParam", QUIL_VENC_SetVuiParam(0, nullptr)},
        {"GetVuiParam", QUIL_VENC_GetVuiParam(0, nullptr)},
        {"SetRateJamStrategy", QUIL_VENC_SetRateJamStrategy(0, nullptr)},
        {"GetRateJamStrategy", QUIL_VENC_GetRateJamStrategy(0, nullptr)},
        {"SetSuperFrameStrategy", QUIL_VENC_SetSuperFrameStrategy(0, nullptr)},
        {"GetSuperFrameStrategy", QUIL_VENC_GetSuperFrameStrategy(0, nullptr)},
        {"SetIntraRefresh", QUIL_VENC_SetIntraRefresh(0, nullptr)},
        {"GetIntraRefresh", QUIL_VENC_GetIntraRefresh(0, nullptr)},
        {"SetUsrData", QUIL_VENC_SetUsrData(0, nullptr)},
        {"SetUsrData data", [&] {
             // A length of 4 with no data behind it is refused like a null record. A null pointer
             // with length 0 is accepted, as the user data test shows.
             ZV_VENC_USR_DATA_T u{ZV_TRUE, nullptr, 4};
             return QUIL_VENC_SetUsrData(0, &u);
         }()},
        {"GetUsrData", QUIL_VENC_GetUsrData(0, nullptr)},
        {"GetUsrData data", QUIL_VENC_GetUsrData(0, &usr)},
        {"SetSliceSplit", QUIL_VENC_SetSliceSplit(0, nullptr)},
        {"GetSliceSplit", QUIL_VENC_GetSliceSplit(0, nullptr)},
        {"QueryStatus", QUIL_VENC_QueryStatus(0, nullptr)},
        {"SetJpegParam", QUIL_VENC_SetJpegParam(0, nullptr)},
        {"GetJpegParam", QUIL_VENC_GetJpegParam(0, nullptr)},
        {"JpegEncodeOneFrame", QUIL_VENC_JpegEncodeOneFrame(nullptr)},
        {"JpegGetThumbnail 1", QUIL_VENC_JpegGetThumbnail(nullptr, &thumb, &len)},
        {"JpegGetThumbnail 2", QUIL_VENC_JpegGetThumbnail(&jpeg, nullptr, &len)},
        {"JpegGetThumbnail 3", QUIL_VENC_JpegGetThumbnail(&jpeg, &thumb, nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, nil) << c.name;
    EXPECT_EQ(QUIL_VENC_GetFd(0), unsupported);
    // With all three pointers valid the answer changes from `nil` to `unsupported`, so the null
    // checks come first.
    EXPECT_EQ(QUIL_VENC_JpegGetThumbnail(&jpeg, &thumb, &len), unsupported);
    // nothing reached the card: no channel exists
    EXPECT_EQ(QUIL_VENC_DestroyChn(0), ZV_ERR_VENC_UNEXIST);
    (void)st;
}

TEST_F(VencProxyE2E, ChannelAttributesAndParametersRoundTrip) {
    const ZV_VENC_CHN_ATTR_T attr = normal_attr(5);
    ASSERT_EQ(QUIL_VENC_CreateChn(1, &attr), 0);
    // The second create reaches the card, which refuses a channel number already in use.
    EXPECT_EQ(QUIL_VENC_CreateChn(1, &attr), ZV_ERR_VENC_EXIST);
    VENC_CHN ex = -1;
    ASSERT_EQ(QUIL_VENC_CreateChnEx(&ex, &attr), 0);
    // The number is chosen by the callee. Channel 1 is taken and 0 is returned, and the initial -1
    // shows that it was really written.
    EXPECT_EQ(ex, 0);
    ZV_VENC_CHN_ATTR_T back{};
    ASSERT_EQ(QUIL_VENC_GetChnAttr(1, &back), 0);
    // Compares the whole record, padding and rate control bytes included, so nothing on the way
    // may normalise or drop a byte.
    EXPECT_EQ(std::memcmp(&back, &attr, sizeof attr), 0);

    // Fills a record with rising byte values, for example 2, 3, 4 for seed 2, wrapping after 255.
    // Every field gets a value, including flags and enums, so the round trip works only if the
    // receiving side stores the record without checking it.
    auto bytes = [](auto& rec, uint8_t seed) {
        auto* p = reinterpret_cast<uint8_t*>(&rec);
        for (size_t i = 0; i < sizeof rec; ++i)
            p[i] = static_cast<uint8_t>(seed + i);
    };
    ZV_VENC_RC_PARAM_T rc{}, rc2{};
    bytes(rc, 1);
    EXPECT_EQ(QUIL_VENC_SetRcParam(1, &rc), 0);
    EXPECT_EQ(QUIL_VENC_GetRcParam(1, &rc2), 0);
    EXPECT_EQ(std::memcmp(&rc, &rc2, sizeof rc), 0);
    ZV_VENC_VUI_PARAM_T vui{}, vui2{};
    bytes(vui, 2);
    EXPECT_EQ(QUIL_VENC_SetVuiParam(1, &vui), 0);
    EXPECT_EQ(QUIL_VENC_GetVuiParam(1, &vui2), 0);
    EXPECT_EQ(std::memcmp(&vui, &vui2, sizeof vui), 0);
    ZV_VENC_RATE_JAM_CFG_T jam{ZV_TRUE, 2, 3, 4}, jam2{};
    EXPECT_EQ(QUIL_VENC_SetRateJamStrategy(1, &jam), 0);
    EXPECT_EQ(QUIL_VENC_GetRateJamStrategy(1, &jam2), 0);
    EXPECT_EQ(std::memcmp(&jam, &jam2, sizeof jam), 0);
    ZV_VENC_SUPERFRAME_CFG_T sf{ZV_TRUE, 2, 3, 4, 5}, sf2{};
    EXPECT_EQ(QUIL_VENC_SetSuperFrameStrategy(1, &sf), 0);
    EXPECT_EQ(QUIL_VENC_GetSuperFrameStrategy(1, &sf2), 0);
    EXPECT_EQ(std::memcmp(&sf, &sf2, sizeof sf), 0);
    ZV_VENC_INTRA_REFRESH_T ir{ZV_TRUE, 9, 8, 0}, ir2{};
    EXPECT_EQ(QUIL_VENC_SetIntraRefresh(1, &ir), 0);
    EXPECT_EQ(QUIL_VENC_GetIntraRefresh(1, &ir2), 0);
    EXPECT_EQ(std::memcmp(&ir, &ir2, sizeof ir), 0);
    ZV_VENC_SLICE_SPLIT_T ss{ZV_TRUE, 4}, ss2{};
    EXPECT_EQ(QUIL_VENC_SetSliceSplit(1, &ss), 0);
    EXPECT_EQ(QUIL_VENC_GetSliceSplit(1, &ss2), 0);
    EXPECT_EQ(std::memcmp(&ss, &ss2, sizeof ss), 0);
    ZV_VENC_JPEG_PARAM_T jp{}, jp2{};
    bytes(jp, 3);
    EXPECT_EQ(QUIL_VENC_SetJpegParam(1, &jp), 0);
    EXPECT_EQ(QUIL_VENC_GetJpegParam(1, &jp2), 0);
    EXPECT_EQ(std::memcmp(&jp, &jp2, sizeof jp), 0);
    ZV_VENC_ROI_ATTR_T roi{3, ZV_TRUE, ZV_FALSE, -4, {1, 2, 3, 4}}, roi2{};
    EXPECT_EQ(QUIL_VENC_SetRoiAttr(1, &roi), 0);
    // The 3 is the index in the first field of `roi`, so the region is read back under the index
    // it was stored with.
    EXPECT_EQ(QUIL_VENC_GetRoiAttr(1, 3, &roi2), 0);
    EXPECT_EQ(std::memcmp(&roi, &roi2, sizeof roi), 0);
    // the module parameter takes an encoder type, not a channel
    ZV_VENC_MOD_PARAM_T mp{ZV_VENC_CLK_FREQUENCY_400M}, mp2{};
    EXPECT_EQ(QUIL_VENC_SetModParam(ZV_VENC_JPEG_ENCODER, &mp), 0);
    EXPECT_EQ(QUIL_VENC_GetModParam(ZV_VENC_JPEG_ENCODER, &mp2), 0);
    EXPECT_EQ(mp2.enVencHwClk, ZV_VENC_CLK_FREQUENCY_400M);
    EXPECT_EQ(QUIL_VENC_RequestIDR(1, ZV_TRUE), 0);
    // Channel 9 has not been created, so the failure shows that the channel number is passed on.
    EXPECT_EQ(QUIL_VENC_RequestIDR(9, ZV_TRUE), ZV_ERR_VENC_UNEXIST);
    // a failing card call is the card's status
    EXPECT_EQ(QUIL_VENC_GetRcParam(7, &rc2), ZV_ERR_VENC_UNEXIST);
    // Two different failures: 7 is a possible channel that doesn't exist, while 64 is outside the
    // range of channel numbers.
    EXPECT_EQ(QUIL_VENC_GetRcParam(64, &rc2), ZV_ERR_VENC_INVALID_CHNID);
}

TEST_F(VencProxyE2E, SvcListsTravelAndAreRebuilt) {
    struct row {
        const char* name;
        std::vector<const char*> list;
    };
    // The blob has an 8-byte head followed by the strings with their terminating zeros. "x" and
    // "yz" take 8 + 2 + 3 = 13 bytes, a length that is no multiple of 4. The empty list is the
    // head alone.
    const row rows[] = {{"no strings", {}}, {"three, one empty", {"a", "", "bcd"}}, {"13-byte blob", {"x", "yz"}}};
    VENC_CHN c = 2;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<ZV_S8*> table;
        for (const char* s : r.list)
            table.push_back(reinterpret_cast<ZV_S8*>(const_cast<char*>(s)));
        // The list must end in a null pointer. `data()` is taken after this, because `push_back`
        // may move the table.
        table.push_back(nullptr);
        ZV_VENC_CHN_ATTR_T a = normal_attr(7);
        a.stGopAttr.enGopMode = ZV_VENC_GOPMODE_SVC_T;
        a.stGopAttr.stSvcT.s8SvcTCfg = table.data();
        // Differs for each row: channels 2, 3 and 4 get 14, 15 and 16.
        a.stGopAttr.stSvcT.u32GopSize = 12 + c;
        ASSERT_EQ(QUIL_VENC_CreateChn(c, &a), 0);
        ZV_VENC_CHN_ATTR_T back{};
        ASSERT_EQ(QUIL_VENC_GetChnAttr(c, &back), 0);
        EXPECT_EQ(back.stGopAttr.enGopMode, ZV_VENC_GOPMODE_SVC_T);
        EXPECT_EQ(back.stGopAttr.stSvcT.u32GopSize, 12u + c);
        std::vector<std::string> want(r.list.begin(), r.list.end());
        EXPECT_EQ(strings_of(back.stGopAttr.stSvcT), want);
        if (want.empty()) {
            // An empty list comes back as a null pointer and not as a table holding just the
            // terminator, so callers have to test the pointer first.
            EXPECT_EQ(back.stGopAttr.stSvcT.s8SvcTCfg, nullptr);
        }
        // destroying the channel leaves the handed-out list valid
        ASSERT_EQ(QUIL_VENC_DestroyChn(c), 0);
        // The strings are read again through the same record, so their memory must not depend on
        // the channel still existing on the card.
        EXPECT_EQ(strings_of(back.stGopAttr.stSvcT), want);
        // Each row gets a channel of its own, so no row replaces the list kept for another.
        ++c;
    }
    // an SVC attribute with a null list goes as the empty list; SetChnAttr replaces the list
    ZV_VENC_CHN_ATTR_T a = normal_attr(8);
    a.stGopAttr.enGopMode = ZV_VENC_GOPMODE_SVC_T;
    a.stGopAttr.stSvcT.s8SvcTCfg = nullptr;
    a.stGopAttr.stSvcT.u32GopSize = 4;
    ASSERT_EQ(QUIL_VENC_CreateChn(6, &a), 0);
    ZV_S8 one[] = "one";
    ZV_S8* list[] = {one, nullptr};
    a.stGopAttr.stSvcT.s8SvcTCfg = list;
    // The channel was created without strings. Getting "one" back shows that SetChnAttr carries
    // the list as well as the record.
    ASSERT_EQ(QUIL_VENC_SetChnAttr(6, &a), 0);
    ZV_VENC_CHN_ATTR_T back{};
    ASSERT_EQ(QUIL_VENC_GetChnAttr(6, &back), 0);
    EXPECT_EQ(strings_of(back.stGopAttr.stSvcT), std::vector<std::string>{"one"});
    // a card failure is no success, and no card pointer is handed out
    ZV_VENC_CHN_ATTR_T missing{};
    EXPECT_EQ(QUIL_VENC_GetChnAttr(40, &missing), ZV_ERR_VENC_UNEXIST);
}

TEST_F(VencProxyE2E, MalformedSvcBlobsGetTheFailureReply) {
    // Sends a CreateChn for channel 3 with a chosen mode and blob and returns the status in the
    // reply. It goes around the export, which builds the blob from the caller's list and so gives
    // no way to send a broken one.
    auto send = [](uint32_t mode, std::vector<uint8_t> blob) {
        raw r;
        ZV_VENC_CHN_ATTR_T a = normal_attr(2);
        a.stGopAttr.enGopMode = static_cast<ZV_VENC_GOP_MODE_E>(mode);
        EXPECT_TRUE(r.m_req.pack(API::ZV_VENC_CreateChn, VENC_CHN{3}, a,
                                 quil::pkg::uint8_array{blob.data(), static_cast<uint32_t>(blob.size())}));
        // The exchange itself has to succeed. A malformed blob is answered with a failure status
        // in a normal reply, not with a broken connection.
        EXPECT_EQ(r.invoke(-1, nullptr), 0);
        // Starts at 7, which is neither 0 nor -1, so a status that was not written can't pass for
        // either.
        int32_t status = 7;
        EXPECT_TRUE(r.m_rsp.unpack(API::ZV_VENC_CreateChn, &status));
        return status;
    };
    // The second 4-byte word of the head is the string count. 5 bytes are too few for the head.
    // The blob with count 1 holds 'a' and 'b' but no terminating zero before its end. The one with
    // count 3 holds a single complete string.
    const struct {
        const char* name;
        std::vector<uint8_t> blob;
    } bad[] = {
        {"empty", {}},
        {"shorter than its head", {4, 0, 0, 0, 1}},
        {"string past the end", {4, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}},
        {"more strings than bytes", {4, 0, 0, 0, 3, 0, 0, 0, 'a', 0}},
    };
    for (const auto& b : bad)
        EXPECT_EQ(send(ZV_VENC_GOPMODE_SVC_T, b.blob), -1) << b.name;
    EXPECT_EQ(QUIL_VENC_DestroyChn(3), ZV_ERR_VENC_UNEXIST);  // the library was not called
    // mode 0 with an empty blob is a normal call
    EXPECT_EQ(send(ZV_VENC_GOPMODE_NORMALP, {}), 0);
    // Success here proves that the call with the empty blob did create channel 3.
    EXPECT_EQ(QUIL_VENC_DestroyChn(3), 0);
}

TEST_F(VencProxyE2E, UserDataIsKeptAndCopiedIntoTheCallersBuffer) {
    const ZV_VENC_CHN_ATTR_T attr = normal_attr(1);
    ASSERT_EQ(QUIL_VENC_CreateChn(0, &attr), 0);
    std::vector<uint8_t> data = pattern(100, 9);
    ZV_VENC_USR_DATA_T set{ZV_TRUE, data.data(), static_cast<ZV_U32>(data.size())};
    ASSERT_EQ(QUIL_VENC_SetUsrData(0, &set), 0);

    // The buffer is twice as long as the data and filled with 0xEE, so a write past the 100
    // returned bytes shows at index 100.
    std::vector<uint8_t> buf(200, 0xEE);
    // `u32DataSize` is the buffer's capacity on the way in and the number of bytes copied on the
    // way out: 200 becomes 100.
    ZV_VENC_USR_DATA_T get{ZV_FALSE, buf.data(), static_cast<ZV_U32>(buf.size())};
    ASSERT_EQ(QUIL_VENC_GetUsrData(0, &get), 0);
    EXPECT_EQ(get.bEnable, ZV_TRUE);
    EXPECT_EQ(get.u32DataSize, 100u);
    // The caller's pointer must survive, although the rest of the record is replaced by the
    // answer.
    EXPECT_EQ(get.pu8UsrData, buf.data());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    EXPECT_EQ(buf[100], 0xEE);

    // a capacity smaller than the data: only that much
    std::vector<uint8_t> small(10, 0xEE), guard(small);
    // Bytes 10 to 19 are a guard area behind the stated capacity of 10. A copy of all 100 bytes
    // would overwrite the 0xAB at index 10.
    small.resize(20, 0xAB);
    ZV_VENC_USR_DATA_T part{ZV_FALSE, small.data(), 10};
    ASSERT_EQ(QUIL_VENC_GetUsrData(0, &part), 0);
    // The returned size is the shortened one, so it can't be used to learn how much data the
    // channel holds.
    EXPECT_EQ(part.u32DataSize, 10u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 10, small.begin()));
    EXPECT_EQ(small[10], 0xAB);

    // capacity 0 is refused before the card
    ZV_VENC_USR_DATA_T zero{ZV_FALSE, buf.data(), 0};
    EXPECT_EQ(QUIL_VENC_GetUsrData(0, &zero), invalid);

    // a card failure leaves the record and the buffer as they were
    std::vector<uint8_t> untouched(50, 0x5A);
    ZV_VENC_USR_DATA_T fail{ZV_FALSE, untouched.data(), 50};
    EXPECT_EQ(QUIL_VENC_GetUsrData(11, &fail), ZV_ERR_VENC_UNEXIST);
    // A status other than 0 must leave both fields at the values set above; otherwise the caller
    // would lose the capacity it passed in.
    EXPECT_EQ(fail.bEnable, ZV_FALSE);
    EXPECT_EQ(fail.u32DataSize, 50u);
    EXPECT_EQ(untouched, std::vector<uint8_t>(50, 0x5A));

    // empty user data
    ZV_VENC_USR_DATA_T none{ZV_FALSE, nullptr, 0};
    ASSERT_EQ(QUIL_VENC_SetUsrData(0, &none), 0);
    // `bEnable` starts as ZV_TRUE here, so the ZV_FALSE expected below must have been written by
    // the call.
    ZV_VENC_USR_DATA_T after{ZV_TRUE, buf.data(), 20};
    ASSERT_EQ(QUIL_VENC_GetUsrData(0, &after), 0);
    EXPECT_EQ(after.u32DataSize, 0u);
    EXPECT_EQ(after.bEnable, ZV_FALSE);
}

TEST_F(VencProxyE2E, StreamsGroupsAndStatus) {
    const ZV_VENC_CHN_ATTR_T attr = normal_attr(1);
    ASSERT_EQ(QUIL_VENC_CreateChn(0, &attr), 0);
    ASSERT_EQ(QUIL_VENC_CreateChn(1, &attr), 0);
    ZV_VENC_RECV_PIC_PARAM_T recv{3};
    ASSERT_EQ(QUIL_VENC_StartRecvFrame(0, &recv), 0);
    // A reset is refused while the channel is receiving. The same call succeeds at the end of the
    // test, after StopRecvFrame.
    EXPECT_EQ(QUIL_VENC_ResetChn(0), ZV_ERR_VENC_NOT_PERM);
    ZV_VENC_STREAM_T st{};
    // With a time-out of 0 the call doesn't wait. No frame has been sent, so the queue is empty.
    EXPECT_EQ(QUIL_VENC_GetStream(0, &st, 0), ZV_ERR_VENC_QUEUE_EMPTY);
    ZV_VENC_CHN_STATUS_T status{};
    ASSERT_EQ(QUIL_VENC_QueryStatus(0, &status), 0);
    // All 3 pictures requested by StartRecvFrame are still outstanding, because none has arrived.
    EXPECT_EQ(status.u32LeftRecvPics, 3u);

    ASSERT_EQ(QUIL_VENC_SelectGrpAddChn(2, 0), 0);
    ASSERT_EQ(QUIL_VENC_SelectGrpAddChn(2, 1), 0);
    ZV_VENC_SELECT_GRP_PARAM_T grp{};
    ASSERT_EQ(QUIL_VENC_SelectGrpQuery(2, &grp), 0);
    EXPECT_EQ(grp.u16TotalChnNum, 2);
    EXPECT_EQ(grp.u16ChnInGrp[0], 0);
    EXPECT_EQ(grp.u16ChnInGrp[1], 1);
    ZV_CHN_STREAM_STATUS_T sel{};
    EXPECT_EQ(QUIL_VENC_SelectGrp(2, &sel, 0), ZV_ERR_VENC_QUEUE_EMPTY);
    // Removes one of two members, so the count drops from 2 to 1 while the channel itself stays.
    ASSERT_EQ(QUIL_VENC_SelectGrpDeleteChn(2, 0), 0);
    ASSERT_EQ(QUIL_VENC_SelectGrpQuery(2, &grp), 0);
    EXPECT_EQ(grp.u16TotalChnNum, 1);
    ASSERT_EQ(QUIL_VENC_SelectClearGrp(2), 0);
    // A cleared group can still be queried and reports 0 members.
    ASSERT_EQ(QUIL_VENC_SelectGrpQuery(2, &grp), 0);
    EXPECT_EQ(grp.u16TotalChnNum, 0);

    ZV_VENC_STREAM_BUF_INFO_T buf{};
    EXPECT_EQ(QUIL_VENC_GetStreamBufInfo(0, &buf), 0);
    EXPECT_EQ(QUIL_VENC_StopRecvFrame(0), 0);
    EXPECT_EQ(QUIL_VENC_ResetChn(0), 0);
    // the module cannot end while channels exist
    EXPECT_EQ(QUIL_VENC_Deinit(), ZV_ERR_VENC_NOT_PERM);
}

// Two cards, each with its own worker and libzv_venc: the host keeps one SVC list per card and
// channel.
class VencTwoCards : public media_e2e::two_card_suite {
protected:
    // The channel goes first, because Deinit is refused while one exists. Channel 0 is the one
    // channel the test creates on each card.
    void undo_on_card() override {
        (void)QUIL_VENC_DestroyChn(0);
        (void)QUIL_VENC_Deinit();
    }
};

TEST_F(VencTwoCards, EachCardKeepsItsOwnSvcList) {
    ZV_S8 a1[] = "card1-a", b1[] = "card1-b", a2[] = "card2";
    ZV_S8* list1[] = {a1, b1, nullptr};
    ZV_S8* list2[] = {a2, nullptr};
    ZV_VENC_MOD_ATTR_T mod{};
    mod.enVencType = ZV_VENC_MULTI_ENCODER;
    ZV_VENC_CHN_ATTR_T back1{}, back2{};
    // Indexed by card number, 1 and 2, so slot 0 stays empty.
    quilrtContext ctx[3] = {};
    for (int card : {1, 2}) {
        ASSERT_EQ(quilrtSetDevice(card), 0);
        // Saved so that the test can return to card 1 after card 2 has become the current one.
        ASSERT_EQ(quilrtGetCurrentContext(&ctx[card]), 0);
        ASSERT_EQ(QUIL_VENC_Init(&mod), 0);
        ZV_VENC_CHN_ATTR_T a = normal_attr(static_cast<uint8_t>(card));
        a.stGopAttr.enGopMode = ZV_VENC_GOPMODE_SVC_T;
        a.stGopAttr.stSvcT.s8SvcTCfg = card == 1 ? list1 : list2;
        a.stGopAttr.stSvcT.u32GopSize = 10u + card;
        ASSERT_EQ(QUIL_VENC_CreateChn(0, &a), 0);
        // Both cards use channel 0, so the card is all that tells the two lists apart. The records
        // are kept until after the loop, when both lists must be readable at once.
        ASSERT_EQ(QUIL_VENC_GetChnAttr(0, card == 1 ? &back1 : &back2), 0);
    }
    // card 2's list did not replace card 1's
    EXPECT_EQ(strings_of(back1.stGopAttr.stSvcT), (std::vector<std::string>{"card1-a", "card1-b"}));
    EXPECT_EQ(strings_of(back2.stGopAttr.stSvcT), (std::vector<std::string>{"card2"}));
    ASSERT_EQ(quilrtSetCurrentContext(ctx[1]), 0);  // card 1's context again
    ZV_VENC_CHN_ATTR_T again{};
    ASSERT_EQ(QUIL_VENC_GetChnAttr(0, &again), 0);
    // 11 is 10 + card 1, which shows that the attributes came from the first card and not from
    // card 2, whose size is 12.
    EXPECT_EQ(again.stGopAttr.stSvcT.u32GopSize, 11u);
    EXPECT_EQ(strings_of(again.stGopAttr.stSvcT), (std::vector<std::string>{"card1-a", "card1-b"}));
    // Fetching card 1's list again must not disturb the one handed out for card 2. `back1` is no
    // longer read, since its channel has been fetched a second time.
    EXPECT_EQ(strings_of(back2.stGopAttr.stSvcT), (std::vector<std::string>{"card2"}));
}

}  // namespace
