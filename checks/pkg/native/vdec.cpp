// VdecPkgTest: the packages of the decoder calls.
#include "pkg/native/native.hpp"
#include "zv_pool_type.h"
#include "zv_vdec_type.h"

namespace {

constexpr uint64_t NALU_SIZE = 0x100000;  // the stream bytes of ZV_VDEC_SendStream
constexpr uint64_t JPEG_SIZE = 0x80000;   // the picture bytes of ZV_VDEC_JpegDecodeOneFrame

class VdecPkgTest
    : public quil::checks::NativeTest<quil::pkg::host::vdec_request, quil::pkg::device::vdec_response,
                                      quil::pkg::device::vdec_request, quil::pkg::host::vdec_response> {
protected:
    VdecPkgTest() : NativeTest(quil::pkg::native::module::VDEC) {}
};

#define VDEC_CASE(NAME, ARGS, REPLY, OPTS) QUIL_NATIVE_CASE(VdecPkgTest, VDEC_API, NAME, ARGS, REPLY, OPTS)
#define GRP QUIL_V(ZV_VDEC_GRP, VdGrp)
#define CHN QUIL_V(ZV_VDEC_CHN, VdChn)
#define TIMEOUT QUIL_V(ZV_S32, s32MilliSec)
// the mode is fixed; its card and host copies start as other modes
#define DISPLAY_MODE                                                                                      \
    QUIL_FIXED(ZV_VDEC_DISPLAY_MODE_E, enDisplayMode, ZV_VDEC_DISPLAY_MODE_PLAYBACK, ZV_VDEC_DISPLAY_MODE_BUTT, \
               ZV_VDEC_DISPLAY_MODE_PREVIEW)

// name, request arguments, reply arguments after the status, options
VDEC_CASE(ZV_VDEC_Init, (QUIL_R(ZV_VDEC_MOD_ATTR_T, mod)), (), ())
VDEC_CASE(ZV_VDEC_Deinit, (), (), ())
VDEC_CASE(ZV_VDEC_CreateGrp, (GRP, QUIL_R(ZV_VDEC_GRP_ATTR_T, stGrpAttr)), (), ())
VDEC_CASE(ZV_VDEC_CreateGrpEx, (GRP, QUIL_R(ZV_VDEC_GRP_ATTR_T, stGrpAttr)), (QUIL_OUT(0)), ())
VDEC_CASE(ZV_VDEC_DestroyGrp, (GRP), (), ())
VDEC_CASE(ZV_VDEC_GetGrpAttr, (GRP, QUIL_R(ZV_VDEC_GRP_ATTR_T, stGrpAttr)), (QUIL_OUT(1)), ())
VDEC_CASE(ZV_VDEC_SetGrpAttr, (GRP, QUIL_R(ZV_VDEC_GRP_ATTR_T, stGrpAttr)), (), ())
VDEC_CASE(ZV_VDEC_StartRecvStream, (GRP, QUIL_R(ZV_VDEC_RECV_PIC_PARAM_T, stRecvParam)), (), ())
VDEC_CASE(ZV_VDEC_StopRecvStream, (GRP), (), ())
VDEC_CASE(ZV_VDEC_QueryStatus, (GRP, QUIL_R(ZV_VDEC_GRP_STATUS_T, stGrpStatus)), (QUIL_OUT(1)), ())
VDEC_CASE(ZV_VDEC_ResetGrp, (GRP), (), ())
VDEC_CASE(ZV_VDEC_GetGrpParam, (GRP, QUIL_R(ZV_VDEC_GRP_PARAM_T, stGrpParam)), (QUIL_OUT(1)), ())
VDEC_CASE(ZV_VDEC_SetGrpParam, (GRP, QUIL_R(ZV_VDEC_GRP_PARAM_T, stGrpParam)), (), ())
// the time-out is compared before the record that the request carries first
VDEC_CASE(ZV_VDEC_SelectGrp, (QUIL_R(ZV_VDEC_GRP_SET_INFO_T, stGrpSet), TIMEOUT), (QUIL_OUT(0)), ({1, 0}))
VDEC_CASE(ZV_VDEC_SendStream,
          (GRP, QUIL_R(ZV_VDEC_STREAM_T, stStream), TIMEOUT, QUIL_BLOB(array1, array2, nalu, NALU_SIZE)), (), ())
VDEC_CASE(ZV_VDEC_GetChnFrame, (GRP, CHN, QUIL_R(ZV_VIDEO_FRAME_INFO_T, stFrameInfo), TIMEOUT), (QUIL_OUT(2)), ())
VDEC_CASE(ZV_VDEC_ReleaseChnFrame, (GRP, CHN, QUIL_R(ZV_VIDEO_FRAME_INFO_T, stFrameInfo)), (), ())
VDEC_CASE(ZV_VDEC_GetUserData, (GRP, QUIL_R(ZV_VDEC_USERDATA_T, stUserData)), (QUIL_OUT(1)), ())
VDEC_CASE(ZV_VDEC_ReleaseUserData, (GRP, QUIL_R(ZV_VDEC_USERDATA_T, stUserData)), (), ())
VDEC_CASE(ZV_VDEC_SetUserPic, (GRP, QUIL_R(ZV_VDEC_USRPIC_T, stUsrPic)), (), ())
VDEC_CASE(ZV_VDEC_EnableUserPic, (GRP), (), ())
VDEC_CASE(ZV_VDEC_DisableUserPic, (GRP), (), ())
VDEC_CASE(ZV_VDEC_SetDisplayMode, (GRP, DISPLAY_MODE), (), ())
VDEC_CASE(ZV_VDEC_GetDisplayMode, (GRP, DISPLAY_MODE), (QUIL_OUT(1)), ())
VDEC_CASE(ZV_VDEC_AttachPool, (GRP, CHN, QUIL_V(ZV_POOL, PoolId)), (), ())
VDEC_CASE(ZV_VDEC_DetachPool, (GRP, CHN), (), ())
VDEC_CASE(ZV_VDEC_EnableChn, (GRP, CHN), (), ())
VDEC_CASE(ZV_VDEC_DisableChn, (GRP, CHN), (), ())
VDEC_CASE(ZV_VDEC_SetChnAttr, (GRP, CHN, QUIL_R(ZV_VDEC_CHN_ATTR_T, stVdChnAttr)), (), ())
VDEC_CASE(ZV_VDEC_GetChnAttr, (GRP, CHN, QUIL_R(ZV_VDEC_CHN_ATTR_T, stVdChnAttr)), (QUIL_OUT(2)), ())
VDEC_CASE(ZV_VDEC_JpegDecodeOneFrame, (QUIL_R(ZV_VDEC_DEC_ONE_FRM_T, stParam), QUIL_BLOB(array0, array1, jpg, JPEG_SIZE)),
          (QUIL_OUT(0)), ())
VDEC_CASE(ZV_VDEC_GetStreamBufInfo, (GRP, QUIL_R(ZV_VDEC_STREAM_BUF_INFO_T, stStreamBufInfo)), (QUIL_OUT(1)), ())
VDEC_CASE(ZV_VDEC_GetVuiParam, (GRP, QUIL_R(ZV_VDEC_VUI_PARAM_T, stVuiParam)), (QUIL_OUT(1)), ())

}  // namespace
