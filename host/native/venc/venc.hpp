#pragma once

// The encoder proxy's call object: one method per card encoder function, each one native call of
// module VENC through the call template. Records travel as their raw images; the SVC list of a
// channel attribute and user data travel as blobs.

#include <cstdint>

#include "native.hpp"
#include "native/modules.hpp"
#include "zv_venc_api.h"

namespace quil {
namespace venc {

class venc : public proxy::native<pkg::host::venc_request, pkg::host::venc_response> {
public:
    static constexpr pkg::native::module module_number = pkg::native::module::VENC;
    venc() : native(module_number) {}

    int32_t ZV_VENC_CreateChn(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* attr);
    int32_t ZV_VENC_CreateChnEx(VENC_CHN* c, const ZV_VENC_CHN_ATTR_T* attr);
    int32_t ZV_VENC_SetChnAttr(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* attr);
    int32_t ZV_VENC_GetChnAttr(VENC_CHN c, ZV_VENC_CHN_ATTR_T* attr);
    int32_t ZV_VENC_SetUsrData(VENC_CHN c, const ZV_VENC_USR_DATA_T* usr);
    int32_t ZV_VENC_GetUsrData(VENC_CHN c, ZV_VENC_USR_DATA_T* usr);
    int32_t ZV_VENC_JpegGetThumbnail();
};

}  // namespace venc
}  // namespace quil
