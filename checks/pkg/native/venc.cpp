// VencPkgTest: the packages of the encoder calls, the channel attribute with its GOP SVC blob.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "pkg/native/native.hpp"
#include "zv_venc_comm.h"

namespace {

// The sample GOP SVC configuration: four lines, then the end of the list.
ZV_S8 svc_line1[] = "Frame1:  P      1      0       0.4624        2        1           -1          1";
ZV_S8 svc_line2[] = "Frame2:  P      2      0       0.4624        1        1           -2          1";
ZV_S8 svc_line3[] = "Frame3:  P      3      0       0.4624        2        2           -1 -3       1 0";
ZV_S8 svc_line4[] = "Frame4:  P      4      0       0.4624        0        1           -4          1";
ZV_S8* svc_sample[] = {svc_line1, svc_line2, svc_line3, svc_line4, nullptr};
constexpr ZV_U32 svc_sample_gop_size = 4;

void set_sample_svc(ZV_VENC_GOP_ATTR_T& gop) {
    gop.enGopMode = ZV_VENC_GOPMODE_SVC_T;
    gop.stSvcT.s8SvcTCfg = svc_sample;
    gop.stSvcT.u32GopSize = svc_sample_gop_size;
}

// The blob that the serialiser allocates (released with free).
struct svc_blob {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

class VencPkgTest
    : public quil::checks::NativeTest<quil::pkg::host::venc_request, quil::pkg::device::venc_response,
                                      quil::pkg::device::venc_request, quil::pkg::host::venc_response> {
protected:
    VencPkgTest() : NativeTest(quil::pkg::native::module::VENC) {}

    // Equal GOP sizes, then equal lines in order, then equal line counts; writes its verdict line
    // by line. A missing list counts as an empty one.
    static bool CompareGopSvcT(const ZV_VENC_GOP_SVC_T_T& svc1, const ZV_VENC_GOP_SVC_T_T& svc2) {
        if (svc1.u32GopSize != svc2.u32GopSize) {
            std::cout << "u32GopSize mismatch! svc1: " << svc1.u32GopSize << ", svc2: " << svc2.u32GopSize << std::endl;
            return false;
        }
        std::cout << "u32GopSize matches: " << svc1.u32GopSize << std::endl;
        auto line = [](const ZV_VENC_GOP_SVC_T_T& svc, size_t i) -> const char* {
            return svc.s8SvcTCfg ? reinterpret_cast<const char*>(svc.s8SvcTCfg[i]) : nullptr;
        };
        size_t i = 0;
        for (; line(svc1, i) && line(svc2, i); ++i) {
            if (std::strcmp(line(svc1, i), line(svc2, i)) != 0) {
                std::cout << "String " << i + 1 << " mismatch! svc1: " << line(svc1, i) << ", svc2: " << line(svc2, i)
                          << std::endl;
                return false;
            }
            std::cout << "String " << i + 1 << " matches: " << line(svc1, i) << std::endl;
        }
        if (line(svc1, i) || line(svc2, i)) {
            std::cout << "String array length mismatch!" << std::endl;
            return false;
        }
        std::cout << "String arrays match in length." << std::endl;
        return true;
    }

    // Rebuilds `received` from the blob `view` with `decoder` (into `svc_mem`) and compares it
    // with `sent`. A configuration that was not rebuilt still holds the pointer that travelled in
    // the record's image: it is dropped, never followed.
    template <class Decoder>
    static void ExpectSvcRebuilt(const Decoder& decoder, const quil::pkg::uint8_array& view,
                                 ZV_VENC_GOP_SVC_T_T& received, const ZV_VENC_GOP_SVC_T_T& sent,
                                 std::vector<unsigned char>& svc_mem) {
        bool rebuilt = decoder.deserialize_gop_svc_t(view.data, view.size, received, svc_mem);
        EXPECT_EQ(true, rebuilt) << "deserialize_gop_svc_t of " << view.size << " bytes";
        if (!rebuilt) received.s8SvcTCfg = nullptr;
        EXPECT_EQ(true, CompareGopSvcT(sent, received));
    }
};

// An encoder API id and its text.
#define VENC_ID(NAME) quil::pkg::native::VENC_API::NAME, "quil::pkg::native::VENC_API::" #NAME

#define VENC_CASE(NAME, ARGS, REPLY) QUIL_NATIVE_CASE(VencPkgTest, VENC_API, NAME, ARGS, REPLY, ())
#define CHN QUIL_V(VENC_CHN, VeChn)
#define GRP QUIL_V(VENC_GRP, grpId)
#define TIMEOUT QUIL_V(ZV_S32, s32MilliSec)
// a setter and its getter, which also sends the record in the request and gets it back
#define SET_GET(SET, GET, FIRST, T, NAME)            \
    VENC_CASE(SET, (FIRST, QUIL_R(T, NAME)), ())     \
    VENC_CASE(GET, (FIRST, QUIL_R(T, NAME)), (QUIL_OUT(1)))

// name, request arguments, reply arguments after the status
VENC_CASE(ZV_VENC_Init, (QUIL_R(ZV_VENC_MOD_ATTR_T, mod)), ())
VENC_CASE(ZV_VENC_Deinit, (), ())
VENC_CASE(ZV_VENC_CreateChn, (CHN, QUIL_R(ZV_VENC_CHN_ATTR_T, stAttr)), ())
VENC_CASE(ZV_VENC_CreateChnEx, (CHN, QUIL_R(ZV_VENC_CHN_ATTR_T, stAttr)), (QUIL_OUT(0)))
VENC_CASE(ZV_VENC_DestroyChn, (CHN), ())
VENC_CASE(ZV_VENC_SendFrame, (CHN, QUIL_R(ZV_VIDEO_FRAME_INFO_T, stFrame), TIMEOUT), ())
VENC_CASE(ZV_VENC_SendFrameEx, (CHN, QUIL_R(ZV_VIDEO_FRAME_INFO_T, stFrame), TIMEOUT), ())
VENC_CASE(ZV_VENC_SelectGrp, (GRP, QUIL_R(ZV_CHN_STREAM_STATUS_T, stChnStrmState), TIMEOUT), (QUIL_OUT(1)))
VENC_CASE(ZV_VENC_SelectClearGrp, (GRP), ())
VENC_CASE(ZV_VENC_SelectGrpAddChn, (GRP, CHN), ())
VENC_CASE(ZV_VENC_SelectGrpDeleteChn, (GRP, CHN), ())
// the query record goes by value in the request and by address in the reply
VENC_CASE(ZV_VENC_SelectGrpQuery, (GRP, QUIL_V(ZV_VENC_SELECT_GRP_PARAM_T, stGrpInfo)), (QUIL_OUT_POINTER(1)))
VENC_CASE(ZV_VENC_GetFd, (CHN), ())
VENC_CASE(ZV_VENC_GetStream, (CHN, QUIL_R(ZV_VENC_STREAM_T, stStream), TIMEOUT), (QUIL_OUT(1)))
VENC_CASE(ZV_VENC_ReleaseStream, (CHN, QUIL_R(ZV_VENC_STREAM_T, stStream)), ())
VENC_CASE(ZV_VENC_GetStreamBufInfo, (CHN, QUIL_R(ZV_VENC_STREAM_BUF_INFO_T, stStreamBufInfo)), (QUIL_OUT(1)))
VENC_CASE(ZV_VENC_StartRecvFrame, (CHN, QUIL_R(ZV_VENC_RECV_PIC_PARAM_T, stRecvParam)), ())
VENC_CASE(ZV_VENC_StopRecvFrame, (CHN), ())
VENC_CASE(ZV_VENC_ResetChn, (CHN), ())
VENC_CASE(ZV_VENC_SetRoiAttr, (CHN, QUIL_R(ZV_VENC_ROI_ATTR_T, stRoiAttr)), ())
VENC_CASE(ZV_VENC_GetRoiAttr, (CHN, QUIL_V(ZV_U32, u32Index), QUIL_R(ZV_VENC_ROI_ATTR_T, stRoiAttr)), (QUIL_OUT(2)))
SET_GET(ZV_VENC_SetRcParam, ZV_VENC_GetRcParam, CHN, ZV_VENC_RC_PARAM_T, stRcParam)
VENC_CASE(ZV_VENC_SetModParam, (QUIL_V(ZV_VENC_ENCODER_TYPE_E, enVencType), QUIL_R(ZV_VENC_MOD_PARAM_T, stModParam)), ())
// the reply hands the module parameter to pack by value
VENC_CASE(ZV_VENC_GetModParam, (QUIL_V(ZV_VENC_ENCODER_TYPE_E, enVencType), QUIL_R(ZV_VENC_MOD_PARAM_T, stModParam)),
          (QUIL_OUT_VALUE(1)))
SET_GET(ZV_VENC_SetVuiParam, ZV_VENC_GetVuiParam, CHN, ZV_VENC_VUI_PARAM_T, stVuiParam)

// The setter brings the GOP SVC lines to the card as a blob beside the record, and the card side
// rebuilds them; the pointer inside the record's image is never followed.
TEST_F(VencPkgTest, ZV_VENC_SetChnAttr) {
    VENC_CHN VeChn0, VeChn1 = 0;
    ZV_VENC_CHN_ATTR_T stChnAttr0, stChnAttr1{};
    m_random.randomize(VeChn0);
    m_random.randomize(stChnAttr0);
    set_sample_svc(stChnAttr0.stGopAttr);
    svc_blob arr0;
    EXPECT_EQ(true, m_req_encode.serialize_gop_svc_t(stChnAttr0.stGopAttr.stSvcT, arr0.data, arr0.size));
    EXPECT_EQ(true, m_req_encode.pack(quil::pkg::native::VENC_API::ZV_VENC_SetChnAttr, VeChn0, &stChnAttr0,
                                      quil::pkg::uint8_array{arr0.data, arr0.size}));
    std::free(arr0.data);
    DeliverRequest({__FILE__, __LINE__}, VENC_ID(ZV_VENC_SetChnAttr));
    quil::pkg::uint8_array arr1{nullptr, 0};
    EXPECT_EQ(true, m_req_decode.unpack(quil::pkg::native::VENC_API::ZV_VENC_SetChnAttr, &VeChn1, &stChnAttr1, &arr1));
    CheckRequestPackageHead(msg, msg_len);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<ZV_VENC_CHN_ATTR_T>(stChnAttr0, stChnAttr1));
    std::vector<unsigned char> svc_mem;
    ExpectSvcRebuilt(m_req_decode, arr1, stChnAttr1.stGopAttr.stSvcT, stChnAttr0.stGopAttr.stSvcT, svc_mem);

    EXPECT_EQ(true, m_ack_encode.pack(quil::pkg::native::VENC_API::ZV_VENC_SetChnAttr, m_req_status));
    DeliverResponse({__FILE__, __LINE__}, VENC_ID(ZV_VENC_SetChnAttr));
    EXPECT_EQ(true, m_ack_decode.unpack(quil::pkg::native::VENC_API::ZV_VENC_SetChnAttr, &m_ack_status));
    CheckResponsePackageHead(msg, msg_len);
    EXPECT_EQ(m_req_status, m_ack_status);
}

// The getter's reply carries the card's configuration as a blob beside the record, and the host
// rebuilds it; the pointer inside the reply's image is never followed.
TEST_F(VencPkgTest, ZV_VENC_GetChnAttr) {
    VENC_CHN VeChn0, VeChn1 = 0;
    ZV_VENC_CHN_ATTR_T stChnAttr0, stChnAttr1{}, stChnAttr2{};
    m_random.randomize(VeChn0);
    m_random.randomize(stChnAttr0);
    EXPECT_EQ(true, m_req_encode.pack(quil::pkg::native::VENC_API::ZV_VENC_GetChnAttr, VeChn0, &stChnAttr0));
    DeliverRequest({__FILE__, __LINE__}, VENC_ID(ZV_VENC_GetChnAttr));
    EXPECT_EQ(true, m_req_decode.unpack(quil::pkg::native::VENC_API::ZV_VENC_GetChnAttr, &VeChn1, &stChnAttr1));
    CheckRequestPackageHead(msg, msg_len);
    EXPECT_EQ(VeChn0, VeChn1);
    EXPECT_EQ(true, struct_equal<ZV_VENC_CHN_ATTR_T>(stChnAttr0, stChnAttr1));

    svc_blob arr1;
    quil::pkg::uint8_array arr2{nullptr, 0};
    set_sample_svc(stChnAttr1.stGopAttr);
    EXPECT_EQ(true, m_ack_encode.serialize_gop_svc_t(stChnAttr1.stGopAttr.stSvcT, arr1.data, arr1.size));
    EXPECT_EQ(true, m_ack_encode.pack(quil::pkg::native::VENC_API::ZV_VENC_GetChnAttr, m_req_status, &stChnAttr1,
                                      quil::pkg::uint8_array{arr1.data, arr1.size}));
    std::free(arr1.data);
    DeliverResponse({__FILE__, __LINE__}, VENC_ID(ZV_VENC_GetChnAttr));
    EXPECT_EQ(true,
              m_ack_decode.unpack(quil::pkg::native::VENC_API::ZV_VENC_GetChnAttr, &m_ack_status, &stChnAttr2, &arr2));
    CheckResponsePackageHead(msg, msg_len);
    EXPECT_EQ(m_req_status, m_ack_status);
    EXPECT_EQ(true, struct_equal<ZV_VENC_CHN_ATTR_T>(stChnAttr1, stChnAttr2));
    std::vector<unsigned char> svc_mem;
    ExpectSvcRebuilt(m_ack_decode, arr2, stChnAttr2.stGopAttr.stSvcT, stChnAttr1.stGopAttr.stSvcT, svc_mem);
}

SET_GET(ZV_VENC_SetRateJamStrategy, ZV_VENC_GetRateJamStrategy, CHN, ZV_VENC_RATE_JAM_CFG_T, stRateJamParam)
SET_GET(ZV_VENC_SetSuperFrameStrategy, ZV_VENC_GetSuperFrameStrategy, CHN, ZV_VENC_SUPERFRAME_CFG_T, stSuperFrameCfg)
SET_GET(ZV_VENC_SetIntraRefresh, ZV_VENC_GetIntraRefresh, CHN, ZV_VENC_INTRA_REFRESH_T, stIntraRefresh)
SET_GET(ZV_VENC_SetUsrData, ZV_VENC_GetUsrData, CHN, ZV_VENC_USR_DATA_T, stUsrData)
SET_GET(ZV_VENC_SetSliceSplit, ZV_VENC_GetSliceSplit, CHN, ZV_VENC_SLICE_SPLIT_T, stSliceSplit)
VENC_CASE(ZV_VENC_RequestIDR, (CHN, QUIL_V(ZV_BOOL, bInstant)), ())
VENC_CASE(ZV_VENC_QueryStatus, (CHN, QUIL_R(ZV_VENC_CHN_STATUS_T, stStatus)), ())
SET_GET(ZV_VENC_SetJpegParam, ZV_VENC_GetJpegParam, CHN, ZV_VENC_JPEG_PARAM_T, stJpegParam)
VENC_CASE(ZV_VENC_JpegEncodeOneFrame, (QUIL_R(ZV_JPEG_ENCODE_ONCE_PARAMS_T, stJpegParam)), ())

}  // namespace
