#pragma once

// The DSP proxy's call object: one method per card DSP function, each one native call of module
// DSP through the call template; the program load also uploads the host's file to card memory.

#include <cstdint>

#include "native.hpp"
#include "native/modules.hpp"
#include "zv_dsp_api.h"

namespace quil {
namespace dsp {

class dsp : public proxy::native<pkg::host::dsp_request, pkg::host::dsp_response> {
public:
    static constexpr pkg::native::module module_number = pkg::native::module::DSP;
    dsp() : native(module_number) {}

    int32_t ZV_DSP_PowerOn(ZV_DSP_ID_E id);
    int32_t ZV_DSP_PowerOff(ZV_DSP_ID_E id);
    int32_t ZV_DSP_LoadBin(ZV_DSP_ID_E id, const ZV_CHAR* path, ZV_DSP_MEM_TYPE_E type);
    int32_t ZV_DSP_EnableCore(ZV_DSP_ID_E id);
    int32_t ZV_DSP_DisableCore(ZV_DSP_ID_E id);
    int32_t ZV_DSP_PRC(ZV_DSP_HANDLE* handle, const ZV_DSP_MESSAGE_T* msg, ZV_DSP_ID_E id, ZV_DSP_PRI_E pri);
    int32_t ZV_DSP_Query(ZV_DSP_ID_E id, ZV_DSP_HANDLE handle, ZV_DSP_MESSAGE_T* msg, ZV_BOOL block);
};

}  // namespace dsp
}  // namespace quil
