#pragma once

// The vision proxy's call object: one method per card vision function, each one native call of
// module IVE through the call template. The crop calls flatten their pointer arrays into blobs of
// u16Num records; the matrix multiply sends its shapes and copies the result shapes back.

#include <cstdint>

#include "native.hpp"
#include "native/modules.hpp"
#include "quil_ive_api.h"

namespace quil {
namespace ive {

using IMG = ZV_IVE_IMAGE_T;
using MEM = ZV_IVE_MEM_INFO_T;
using BOX = ZV_IVE_RECT_U16_T;

class ive : public proxy::native<pkg::host::ive_request, pkg::host::ive_response> {
public:
    static constexpr pkg::native::module module_number = pkg::native::module::IVE;
    ive() : native(module_number) {}

    int32_t ZV_IVE_Init();
    void ZV_IVE_Exit();
    int32_t ZV_IVE_Query(ZV_IVE_HANDLE h, ZV_BOOL* finish, ZV_BOOL block);
    // An operator of ids 3 to 24 and 28: the records (and values) in element order; the handle.
    template <class... In>
    int32_t op(pkg::native::IVE_API api, ZV_IVE_HANDLE* h, In... in) {
        return call(api, -1, std::make_tuple(h), in...);
    }
    int32_t crop(pkg::native::IVE_API api, ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG** d1, IMG** d2, BOX** b1,
                 BOX** b2, const void* ctrl, uint32_t ctrl_size, ZV_IVE_ENGINE_E eng, ZV_BOOL instant);
    int32_t ZV_IVE_MAU_MatMul(ZV_IVE_HANDLE* h, ZV_IVE_MAU_MATMUL_INPUT_T* in, ZV_IVE_MAU_MATMUL_OUTPUT_T* out,
                              ZV_IVE_MAU_MATMUL_CTRL_T* ctrl, ZV_IVE_ENGINE_E eng, ZV_BOOL instant);
    int32_t ZV_IVE_NPU_CreateMatMulHandle(ZV_IVE_MATMUL_HANDLE* h, ZV_IVE_NPU_MATMUL_CTRL_T* ctrl);
    int32_t ZV_IVE_NPU_DestroyMatMulHandle(ZV_IVE_MATMUL_HANDLE h);
    int32_t ZV_IVE_NPU_MatMul(ZV_IVE_MATMUL_HANDLE h, ZV_IVE_MAU_MATMUL_INPUT_T* in, ZV_IVE_MAU_MATMUL_OUTPUT_T* out,
                              ZV_IVE_ENGINE_E eng, ZV_BOOL instant);
};

}  // namespace ive
}  // namespace quil
