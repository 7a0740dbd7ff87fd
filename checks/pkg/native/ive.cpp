// IvePkgTest: the packages of the vision engine calls. The handle travels in every operator's
// request and comes back before the outputs.
#include "pkg/native/native.hpp"
#include "zv_ive_type.h"

namespace {

// Runs the round trips of the IVE module. The four types fill the base's slots in the order host
// request writer, card reader, card reply writer, host reply reader. So device::ive_response is
// the class that decodes the request and device::ive_request the one that encodes the reply;
// swapping them by name would break the pairing.
class IvePkgTest
    : public quil::checks::NativeTest<quil::pkg::host::ive_request, quil::pkg::device::ive_response,
                                      quil::pkg::device::ive_request, quil::pkg::host::ive_response> {
protected:
    // The base shifts the module id left by 8 and ORs in the NATIVE id. SetUp writes the result
    // over the randomized head's type before a case runs.
    IvePkgTest() : NativeTest(quil::pkg::native::module::IVE) {}
};

// NAME is both the test name and the IVE_API enumerator, so it must exist there. The empty options
// keep the status check and compare arguments in row order.
#define IVE_CASE(NAME, ARGS, REPLY) QUIL_NATIVE_CASE(IvePkgTest, IVE_API, NAME, ARGS, REPLY, ())
// Passed by value at index 0, so QUIL_OUT(0) packs the card's copy by value too.
#define HANDLE QUIL_V(ZV_IVE_HANDLE, IveHandle)
// Last in the rows that use it, so it shifts no reply index.
#define INSTANT QUIL_V(ZV_BOOL, bInstant)
// Keep this below the includes: native::module has an enumerator of the same name, which the macro
// would replace.
#define ENGINE QUIL_V(ZV_IVE_ENGINE_E, enEngine)
#define SRC QUIL_R(ZV_IVE_SRC_IMAGE_T, stSrc)
// Travels in the request as well, because the reply sends back the copy the card side unpacked and
// the host compares it with its own.
#define DST QUIL_R(ZV_IVE_DST_IMAGE_T, stDst)
// Expands to two arguments, indices 1 and 2, which moves the destination to 3.
#define SRC12 QUIL_R(ZV_IVE_SRC_IMAGE_T, stSrc1), QUIL_R(ZV_IVE_SRC_IMAGE_T, stSrc2)
// single source: handle, source, destination, control, flag; the reply: handle, destination
#define ONE_SOURCE(NAME, CTRL_T, CTRL) IVE_CASE(NAME, (HANDLE, SRC, DST, QUIL_R(CTRL_T, CTRL), INSTANT), (QUIL_OUT(0), QUIL_OUT(2)))
// two sources: handle, sources, destination, control, flag; the reply: handle, destination
#define TWO_SOURCES(NAME, CTRL_T, CTRL) \
    IVE_CASE(NAME, (HANDLE, SRC12, DST, QUIL_R(CTRL_T, CTRL), INSTANT), (QUIL_OUT(0), QUIL_OUT(3)))
// No control record here: handle 0, sources 1 and 2, destination 3, flag 4.
#define LOGIC(NAME) IVE_CASE(NAME, (HANDLE, SRC12, DST, INSTANT), (QUIL_OUT(0), QUIL_OUT(3)))
// Indices run handle 0, source 1, stFg 2, stBg 3, stModel 4, control 5, flag 6. The model returns
// with both images; the control does not.
#define GMM(NAME)                                                                                                    \
    IVE_CASE(NAME,                                                                                                   \
             (HANDLE, SRC, QUIL_R(ZV_IVE_DST_IMAGE_T, stFg), QUIL_R(ZV_IVE_DST_IMAGE_T, stBg),                       \
              QUIL_R(ZV_IVE_MEM_INFO_T, stModel), QUIL_R(ZV_IVE_GMM_CTRL_T, stGmmCtrl), INSTANT),                    \
             (QUIL_OUT(0), QUIL_OUT(2), QUIL_OUT(3), QUIL_OUT(4)))

// Reply indices count the arguments from zero after macro expansion. In ZV_IVE_CCL, DST is 2 and
// stBlo 3, hence outputs 0, 2 and 3; an argument inserted ahead of an output means renumbering.
IVE_CASE(ZV_IVE_Init, (), ())
IVE_CASE(ZV_IVE_Exit, (), ())
IVE_CASE(ZV_IVE_Query, (HANDLE, QUIL_V(ZV_BOOL, bFinish), QUIL_V(ZV_BOOL, bBlock)), (QUIL_OUT(1)))
IVE_CASE(ZV_IVE_DMA,
         (HANDLE, QUIL_R(ZV_IVE_SRC_DATA_T, stSrc), QUIL_R(ZV_IVE_DST_DATA_T, stDst), QUIL_R(ZV_IVE_DMA_CTRL_T, stDmaCtrl),
          INSTANT),
         (QUIL_OUT(0), QUIL_OUT(2)))
TWO_SOURCES(ZV_IVE_Add, ZV_IVE_ADD_CTRL_T, stAddCtrl)
TWO_SOURCES(ZV_IVE_Sub, ZV_IVE_SUB_CTRL_T, stSubCtrl)
LOGIC(ZV_IVE_And)
LOGIC(ZV_IVE_Or)
LOGIC(ZV_IVE_Xor)
TWO_SOURCES(ZV_IVE_Mse, ZV_IVE_MSE_CTRL_T, stMseCtrl)
TWO_SOURCES(ZV_IVE_CannyHysEdge, ZV_IVE_HYS_EDGE_CTRL_T, stCannyHysEdgeCtrl)
ONE_SOURCE(ZV_IVE_CannyEdge, ZV_IVE_CANNY_EDGE_CTRL_T, stCannyEdgeCtrl)
IVE_CASE(ZV_IVE_CCL,
         (HANDLE, SRC, DST, QUIL_R(ZV_IVE_DST_MEM_INFO_T, stBlo), QUIL_R(ZV_IVE_CCL_CTRL_T, stCclCtrl), INSTANT),
         (QUIL_OUT(0), QUIL_OUT(2), QUIL_OUT(3)))
ONE_SOURCE(ZV_IVE_Erode, ZV_IVE_ERODE_CTRL_T, stErodeCtrl)
ONE_SOURCE(ZV_IVE_Dilate, ZV_IVE_DILATE_CTRL_T, stDilateCtrl)
ONE_SOURCE(ZV_IVE_Filter, ZV_IVE_FILTER_CTRL_T, stFltCtrl)
IVE_CASE(ZV_IVE_Hist, (HANDLE, SRC, QUIL_R(ZV_IVE_DST_MEM_INFO_T, stDst), INSTANT), (QUIL_OUT(0), QUIL_OUT(2)))
IVE_CASE(ZV_IVE_EqualizeHist,
         (HANDLE, SRC, QUIL_R(ZV_IVE_DST_MEM_INFO_T, stDst), QUIL_R(ZV_IVE_EQUALIZE_HIST_CTRL_T, stEqualizeHistCtrl),
          INSTANT),
         (QUIL_OUT(0), QUIL_OUT(2)))
ONE_SOURCE(ZV_IVE_Integ, ZV_IVE_INTEG_CTRL_T, stIntegCtrl)
// the reply carries the two destinations as the host sent them
IVE_CASE(ZV_IVE_MagAndAng,
         (HANDLE, SRC12, QUIL_R(ZV_IVE_DST_IMAGE_T, stDstMag), QUIL_R(ZV_IVE_DST_IMAGE_T, stDstAng), INSTANT),
         (QUIL_OUT(0), QUIL_OUT_SENT(3), QUIL_OUT_SENT(4)))
ONE_SOURCE(ZV_IVE_Sobel, ZV_IVE_SOBEL_CTRL_T, stSobelCtrl)
GMM(ZV_IVE_GMM)
GMM(ZV_IVE_GMM2)
ONE_SOURCE(ZV_IVE_Thresh, ZV_IVE_THRESH_CTRL_T, stThrCtrl)
ONE_SOURCE(ZV_IVE_16BitTo8Bit, ZV_IVE_16BIT_TO_8BIT_CTRL_T, st16BitTo8BitCtrl)
IVE_CASE(ZV_IVE_CSC, (HANDLE, SRC, DST, ENGINE, INSTANT), (QUIL_OUT(0), QUIL_OUT(2)))
IVE_CASE(ZV_IVE_MAU_MatMul,
         (HANDLE, QUIL_R(ZV_IVE_MAU_MATMUL_INPUT_T, stSrc), QUIL_R(ZV_IVE_MAU_MATMUL_OUTPUT_T, stDst),
          QUIL_R(ZV_IVE_MAU_MATMUL_CTRL_T, stMatMulCtrl), ENGINE, INSTANT),
         (QUIL_OUT(0), QUIL_OUT(2)))
IVE_CASE(ZV_IVE_NPU_CreateMatMulHandle, (HANDLE, QUIL_R(ZV_IVE_NPU_MATMUL_CTRL_T, stMatMulCtrl)), (QUIL_OUT(0)))
IVE_CASE(ZV_IVE_NPU_DestroyMatMulHandle, (HANDLE), ())
IVE_CASE(ZV_IVE_NPU_MatMul,
         (HANDLE, QUIL_R(ZV_IVE_MAU_MATMUL_INPUT_T, stSrc), QUIL_R(ZV_IVE_MAU_MATMUL_OUTPUT_T, stDst), ENGINE, INSTANT),
         (QUIL_OUT(2)))

}  // namespace
