// IvpsPkgTest: the packages of the image-processing calls.
#include "pkg/native/native.hpp"
#include "zv_ivps_type.h"

namespace {

// Binds the four IVPS package ends to the shared round trip, in the order request writer, request
// reader, reply writer, reply reader. The package objects are static and shared by the suite's
// cases, while head, statuses and arguments are new for each case.
class IvpsPkgTest
    : public quil::checks::NativeTest<quil::pkg::host::ivps_request, quil::pkg::device::ivps_response,
                                      quil::pkg::device::ivps_request, quil::pkg::host::ivps_response> {
protected:
    // Only the module id differs from the other native suites; it ends up in the head type above
    // the low 8 bits.
    IvpsPkgTest() : NativeTest(quil::pkg::native::module::IVPS) {}
};

// A row with an empty REPLY still makes the full round trip, but its reply carries just the
// status. Options stay at their defaults, so the status is compared in these cases.
#define IVPS_CASE(NAME, ARGS, REPLY) QUIL_NATIVE_CASE(IvpsPkgTest, IVPS_API, NAME, ARGS, REPLY, ())
// Index 0 wherever it appears. It is a random value, not a created group, so rows need no order
// among themselves.
#define GRP QUIL_V(IVPS_GRP, IvpsGrp)
// Follows GRP at index 1 and pushes later arguments up by one.
#define CHN QUIL_V(IVPS_CHN, IvpsChn)
// Sits between the ids and the attribute record, so the record is at index 2 in group rows and 3
// in channel rows: ZV_IVPS_GetGrpLDCAttr replies with QUIL_OUT(2), ZV_IVPS_GetChnLDCAttr with
// QUIL_OUT(3).
#define FILTER QUIL_V(IVPS_FILTER, IvpsFilter)
// Passed by address. The get rows send it in the request too and return the card's copy; send and
// release rows only deliver it.
#define FRAME QUIL_R(ZV_VIDEO_FRAME_T, tFrame)
// Just a drawn number to carry across: nothing waits on it. It comes last, so output indices
// ignore it.
#define TIMEOUT QUIL_V(ZV_S32, nMilliSec)

// name, request arguments, reply arguments after the status
IVPS_CASE(ZV_IVPS_Init, (), ())
IVPS_CASE(ZV_IVPS_Deinit, (), ())
IVPS_CASE(ZV_IVPS_CreateGrp, (GRP, QUIL_R(ZV_IVPS_GRP_ATTR_T, tGrpAttr)), ())
IVPS_CASE(ZV_IVPS_CreateGrpEx, (GRP, QUIL_R(ZV_IVPS_GRP_ATTR_T, tGrpAttr)), (QUIL_OUT(0)))
IVPS_CASE(ZV_IVPS_DestoryGrp, (GRP), ())
IVPS_CASE(ZV_IVPS_SetPipelineAttr, (GRP, QUIL_R(ZV_IVPS_PIPELINE_ATTR_T, tPipelineAttr)), ())
IVPS_CASE(ZV_IVPS_GetPipelineAttr, (GRP, QUIL_R(ZV_IVPS_PIPELINE_ATTR_T, tPipelineAttr)), (QUIL_OUT(1)))
IVPS_CASE(ZV_IVPS_StartGrp, (GRP), ())
IVPS_CASE(ZV_IVPS_StopGrp, (GRP), ())
IVPS_CASE(ZV_IVPS_EnableChn, (GRP, CHN), ())
IVPS_CASE(ZV_IVPS_SendFrame, (GRP, FRAME, TIMEOUT), ())
IVPS_CASE(ZV_IVPS_GetChnFrame, (GRP, CHN, FRAME, TIMEOUT), (QUIL_OUT(2)))
IVPS_CASE(ZV_IVPS_ReleaseChnFrame, (GRP, CHN, FRAME), ())
IVPS_CASE(ZV_IVPS_GetGrpFrame, (GRP, FRAME, TIMEOUT), (QUIL_OUT(1)))
IVPS_CASE(ZV_IVPS_ReleaseGrpFrame, (GRP, FRAME), ())
IVPS_CASE(ZV_IVPS_GetChnFd, (GRP, CHN), ())
IVPS_CASE(ZV_IVPS_GetDebugFifoFrame, (GRP, FRAME), (QUIL_OUT(1)))
IVPS_CASE(ZV_IVPS_ReleaseDebugFifoFrame, (GRP, FRAME), ())
IVPS_CASE(ZV_IVPS_CloseAllFd, (), ())
IVPS_CASE(ZV_IVPS_SetGrpLDCAttr, (GRP, FILTER, QUIL_R(ZV_IVPS_LDC_ATTR_T, tLDCAttr)), ())
IVPS_CASE(ZV_IVPS_GetGrpLDCAttr, (GRP, FILTER, QUIL_R(ZV_IVPS_LDC_ATTR_T, tLDCAttr)), (QUIL_OUT(2)))
IVPS_CASE(ZV_IVPS_SetChnLDCAttr, (GRP, CHN, FILTER, QUIL_R(ZV_IVPS_LDC_ATTR_T, tLDCAttr)), ())
IVPS_CASE(ZV_IVPS_GetChnLDCAttr, (GRP, CHN, FILTER, QUIL_R(ZV_IVPS_LDC_ATTR_T, tLDCAttr)), (QUIL_OUT(3)))
IVPS_CASE(ZV_IVPS_SetGrpPoolAttr, (GRP, QUIL_R(ZV_IVPS_POOL_ATTR_T, tPoolAttr)), ())
IVPS_CASE(ZV_IVPS_SetChnPoolAttr, (GRP, CHN, QUIL_R(ZV_IVPS_POOL_ATTR_T, tPoolAttr)), ())
IVPS_CASE(ZV_IVPS_SetGrpUserFRC, (GRP, QUIL_R(ZV_IVPS_USER_FRAME_RATE_CTRL_T, tFrameRateAttr)), ())
IVPS_CASE(ZV_IVPS_SetChnUserFRC, (GRP, CHN, QUIL_R(ZV_IVPS_USER_FRAME_RATE_CTRL_T, tFrameRateAttr)), ())
IVPS_CASE(ZV_IVPS_SetGrpCrop, (GRP, QUIL_R(ZV_IVPS_CROP_INFO_T, tCropInfo)), ())
IVPS_CASE(ZV_IVPS_GetGrpCrop, (GRP, QUIL_R(ZV_IVPS_CROP_INFO_T, tCropInfo)), (QUIL_OUT(1)))
IVPS_CASE(ZV_IVPS_SetChnAttr, (GRP, CHN, FILTER, QUIL_R(ZV_IVPS_CHN_ATTR_T, tChnAttr)), ())
IVPS_CASE(ZV_IVPS_GetChnAttr, (GRP, CHN, FILTER, QUIL_R(ZV_IVPS_CHN_ATTR_T, tChnAttr)), (QUIL_OUT(3)))
IVPS_CASE(ZV_IVPS_EnableBackupFrame, (GRP, QUIL_V(IVPS_CHN, nFifoDepth)), ())
IVPS_CASE(ZV_IVPS_DisableBackupFrame, (GRP), ())
IVPS_CASE(ZV_IVPS_ResetGrp, (GRP), ())
IVPS_CASE(ZV_IVPS_GetEngineDutyCycle, (QUIL_R(ZV_IVPS_DUTY_CYCLE_ATTR_T, tDutyCycl)), (QUIL_OUT(0)))

}  // namespace
