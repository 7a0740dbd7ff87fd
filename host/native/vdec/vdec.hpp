#pragma once

// The decoder proxy's call object: one method per forwarded card decoder function, each one
// native call of module VDEC through the call template. Records travel as their raw images; a
// stream packet's bytes travel inside the request, the user data inside the reply.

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
    int32_t ZV_VDEC_Deinit();
    int32_t ZV_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_STREAM_T* stream, ZV_PAYLOAD_TYPE_E type,
                                            ZV_VDEC_BITSTREAM_INFO_T* info);
    int32_t ZV_VDEC_CreateGrp(ZV_VDEC_GRP g, const ZV_VDEC_GRP_ATTR_T* attr);
    int32_t ZV_VDEC_CreateGrpEx(ZV_VDEC_GRP* g, const ZV_VDEC_GRP_ATTR_T* attr);
    int32_t ZV_VDEC_DestroyGrp(ZV_VDEC_GRP g);
    int32_t ZV_VDEC_GetGrpAttr(ZV_VDEC_GRP g, ZV_VDEC_GRP_ATTR_T* attr);
    int32_t ZV_VDEC_SetGrpAttr(ZV_VDEC_GRP g, const ZV_VDEC_GRP_ATTR_T* attr);
    int32_t ZV_VDEC_StartRecvStream(ZV_VDEC_GRP g, const ZV_VDEC_RECV_PIC_PARAM_T* param);
    int32_t ZV_VDEC_StopRecvStream(ZV_VDEC_GRP g);
    int32_t ZV_VDEC_QueryStatus(ZV_VDEC_GRP g, ZV_VDEC_GRP_STATUS_T* status);
    int32_t ZV_VDEC_ResetGrp(ZV_VDEC_GRP g);
    int32_t ZV_VDEC_SetGrpParam(ZV_VDEC_GRP g, const ZV_VDEC_GRP_PARAM_T* param);
    int32_t ZV_VDEC_GetGrpParam(ZV_VDEC_GRP g, ZV_VDEC_GRP_PARAM_T* param);
    int32_t ZV_VDEC_SelectGrp(ZV_VDEC_GRP_SET_INFO_T* set, int32_t ms);
    int32_t ZV_VDEC_SendStream(ZV_VDEC_GRP g, const ZV_VDEC_STREAM_T* stream, int32_t ms);
    int32_t ZV_VDEC_GetChnFrame(ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_VIDEO_FRAME_INFO_T* frame, int32_t ms);
    int32_t ZV_VDEC_ReleaseChnFrame(ZV_VDEC_GRP g, ZV_VDEC_CHN c, const ZV_VIDEO_FRAME_INFO_T* frame);
    int32_t ZV_VDEC_GetUserData(ZV_VDEC_GRP g, ZV_VDEC_USERDATA_T* data);
    int32_t ZV_VDEC_ReleaseUserData(ZV_VDEC_GRP g, const ZV_VDEC_USERDATA_T* data);
    int32_t ZV_VDEC_SetUserPic(ZV_VDEC_GRP g, const ZV_VDEC_USRPIC_T* pic);
    int32_t ZV_VDEC_EnableUserPic(ZV_VDEC_GRP g);
    int32_t ZV_VDEC_DisableUserPic(ZV_VDEC_GRP g);
    int32_t ZV_VDEC_SetDisplayMode(ZV_VDEC_GRP g, ZV_VDEC_DISPLAY_MODE_E mode);
    int32_t ZV_VDEC_GetDisplayMode(ZV_VDEC_GRP g, ZV_VDEC_DISPLAY_MODE_E* mode);
    int32_t ZV_VDEC_AttachPool(ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_POOL pool);
    int32_t ZV_VDEC_DetachPool(ZV_VDEC_GRP g, ZV_VDEC_CHN c);
    int32_t ZV_VDEC_EnableChn(ZV_VDEC_GRP g, ZV_VDEC_CHN c);
    int32_t ZV_VDEC_DisableChn(ZV_VDEC_GRP g, ZV_VDEC_CHN c);
    int32_t ZV_VDEC_SetChnAttr(ZV_VDEC_GRP g, ZV_VDEC_CHN c, const ZV_VDEC_CHN_ATTR_T* attr);
    int32_t ZV_VDEC_GetChnAttr(ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_VDEC_CHN_ATTR_T* attr);
    int32_t ZV_VDEC_JpegDecodeOneFrame(ZV_VDEC_DEC_ONE_FRM_T* param);
    int32_t ZV_VDEC_GetStreamBufInfo(ZV_VDEC_GRP g, ZV_VDEC_STREAM_BUF_INFO_T* info);
    int32_t ZV_VDEC_GetVuiParam(ZV_VDEC_GRP g, ZV_VDEC_VUI_PARAM_T* vui);
};

}  // namespace vdec
}  // namespace quil
