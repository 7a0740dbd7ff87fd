// EnginePkgTest: the packages of the card NPU engine calls.
#include "pkg/native/native.hpp"
#include "zv_base_type.h"

namespace {

// The NPU attribute record of the engine calls, carried as its byte image.
typedef struct {
    ZV_S32 eHardMode;  // ZV_ENGINE_NPU_MODE_T
    ZV_U32 reserve[8];
} ZV_ENGINE_NPU_ATTR_T;
static_assert(sizeof(ZV_ENGINE_NPU_ATTR_T) == 36, "ZV_ENGINE_NPU_ATTR_T is 36 bytes");

class EnginePkgTest
    : public quil::checks::NativeTest<quil::pkg::host::npu_request, quil::pkg::device::npu_response,
                                      quil::pkg::device::npu_request, quil::pkg::host::npu_response> {
protected:
    EnginePkgTest() : NativeTest(quil::pkg::native::module::ENGINE) {}
};

#define ENGINE_CASE(NAME, ARGS, REPLY, OPTS) QUIL_NATIVE_CASE(EnginePkgTest, ENGINE_API, NAME, ARGS, REPLY, OPTS)

ENGINE_CASE(ZV_ENGINE_Init, (QUIL_R(ZV_ENGINE_NPU_ATTR_T, mod)), (), ())
ENGINE_CASE(ZV_ENGINE_Deinit, (), (), ())
ENGINE_CASE(ZV_ENGINE_GetVNPUAttr, (QUIL_R(ZV_ENGINE_NPU_ATTR_T, NpuAttr)), (QUIL_OUT(0)), (quil::checks::no_status))

}  // namespace
