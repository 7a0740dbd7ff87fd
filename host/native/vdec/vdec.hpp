#pragma once

// The decoder proxy's call object: one native call of module VDEC per card decoder function
// through the call template. Records travel as their raw images; a stream packet's bytes travel
// inside the request, the user data inside the reply.

#include <cstdint>

#include "native.hpp"
#include "native/modules.hpp"
#include "zv_vdec_api.h"

namespace quil {
namespace vdec {

class vdec : public proxy::native<pkg::host::vdec_request, pkg::host::vdec_response> {
public:
    static constexpr pkg::native::module module_number = pkg::native::module::VDEC;
    // The largest group count a caller may ask for; the count one above it stands for "no attribute".
    static constexpr uint32_t max_groups = 164;
    vdec() : native(module_number) {}

    int32_t ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* attr);
    int32_t ZV_VDEC_SendStream(ZV_VDEC_GRP g, const ZV_VDEC_STREAM_T* stream, int32_t ms);
    int32_t ZV_VDEC_GetUserData(ZV_VDEC_GRP g, ZV_VDEC_USERDATA_T* data);
};

}  // namespace vdec
}  // namespace quil
