// The decoder proxy's methods and exports.
#include "vdec.hpp"

#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "fmt/format.h"
#include "quil_vdec_api.h"

namespace quil {
namespace vdec {

namespace {

using API = pkg::native::VDEC_API;
constexpr const char* tag = "vdec";

int32_t error(uint32_t code) { return proxy::proxy_error(vdec::module_number, code); }

// The user data handed out by GetUserData, per card and group; entries live until the process
// ends. The lock covers every lookup and assignment.
struct user_data_store {
    std::mutex mtx;
    std::unordered_map<int32_t, std::unordered_map<ZV_VDEC_GRP, std::vector<uint8_t>>> bytes;
};
user_data_store& user_data_mem_map() {
    static user_data_store* s = new user_data_store;
    return *s;
}

}  // namespace

int32_t vdec::ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* attr) {
    ZV_VDEC_MOD_ATTR_T sent{};
    if (attr != nullptr)
        sent = *attr;
    else
        sent.u32MaxGroupCount = max_groups + 1;  // the card initialises with its defaults
    return call(API::ZV_VDEC_Init, -1, std::tuple<>{}, &sent);
}

// The packet's bytes follow the record; the card points its copy of the record at them.
int32_t vdec::ZV_VDEC_SendStream(ZV_VDEC_GRP g, const ZV_VDEC_STREAM_T* stream, int32_t ms) {
    const uint32_t len = stream->u32StreamPackLen;
    const pkg::uint8_array bytes{len != 0 ? stream->pu8Addr : nullptr, len != 0 ? len : 0u};
    return call(API::ZV_VDEC_SendStream, ms, std::tuple<>{}, g, stream, ms, bytes);
}

int32_t vdec::ZV_VDEC_GetUserData(ZV_VDEC_GRP g, ZV_VDEC_USERDATA_T* data) {
    if (!m_req.pack(API::ZV_VDEC_GetUserData, g))
        return error(0x08);
    quilrtEnvironment env{};
    if (int32_t rc = invoke(-1, &env))
        return rc;
    int32_t status = 0;
    pkg::uint8_array bytes{};
    if (!m_rsp.unpack(API::ZV_VDEC_GetUserData, &status, data, &bytes))
        return error(0x09);
    data->u64PhyAddr = 0;  // a card address means nothing here
    if (status != 0 || bytes.size == 0 || bytes.data == nullptr)
        return status;
    user_data_store& store = user_data_mem_map();
    std::lock_guard<std::mutex> lock(store.mtx);
    std::vector<uint8_t>& entry = store.bytes[static_cast<int32_t>(env.device)][g];
    entry.assign(bytes.data, bytes.data + bytes.size);
    data->pu8Addr = entry.data();
    return status;
}

}  // namespace vdec
}  // namespace quil

namespace {

using quil::vdec::vdec;
using API = quil::pkg::native::VDEC_API;
const std::tuple<> none{};

template <class F, class... P>
ZV_S32 run(const char* fn, int line, F&& body, const P*... p) {
    return quil::proxy::exported<vdec>("vdec", fn, line, std::forward<F>(body), p...);
}

}  // namespace

// One forwarded row: `api` with the inputs, waiting `timeout`, reading the outputs.
#define QUIL_VDEC_ROW(api, timeout, outs, ...) \
    [&](vdec& v) { return v.call(API::api, timeout, outs, __VA_ARGS__); }
#define QUIL_VDEC_ROW0(api) [&](vdec& v) { return v.call(API::api, -1, none); }

extern "C" {

ZV_S32 QUIL_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* pstModAttr) {
    return run(__func__, __LINE__, [&](vdec& v) -> int32_t {
        if (pstModAttr != nullptr && pstModAttr->u32MaxGroupCount > vdec::max_groups) {
            quil::proxy::export_error("vdec", "QUIL_VDEC_Init", __LINE__,
                                      fmt::format("Illegal u32MaxGroupCount: {} > {}", pstModAttr->u32MaxGroupCount,
                                                  vdec::max_groups)
                                          .c_str());
            return ZV_ERR_VDEC_ILLEGAL_PARAM;
        }
        return v.ZV_VDEC_Init(pstModAttr);
    });
}
ZV_S32 QUIL_VDEC_Deinit(ZV_VOID) { return run(__func__, __LINE__, QUIL_VDEC_ROW0(ZV_VDEC_Deinit)); }
ZV_S32 QUIL_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_STREAM_T* pstStreamBuf, ZV_PAYLOAD_TYPE_E enVideoType,
                                         ZV_VDEC_BITSTREAM_INFO_T* pstBitStreamInfo) {
    return run(__func__, __LINE__,
               QUIL_VDEC_ROW(ZV_VDEC_ExtractStreamHeaderInfo, -1, std::make_tuple(pstBitStreamInfo), pstStreamBuf,
                             enVideoType),
               pstStreamBuf, pstBitStreamInfo);
}
ZV_S32 QUIL_VDEC_CreateGrp(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_CreateGrp, -1, none, VdGrp, pstGrpAttr), pstGrpAttr);
}
ZV_S32 QUIL_VDEC_CreateGrpEx(ZV_VDEC_GRP* VdGrp, const ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_CreateGrpEx, -1, std::make_tuple(VdGrp), pstGrpAttr),
               pstGrpAttr, VdGrp);
}
ZV_S32 QUIL_VDEC_DestroyGrp(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_DestroyGrp, -1, none, VdGrp));
}
ZV_S32 QUIL_VDEC_GetGrpAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_GetGrpAttr, -1, std::make_tuple(pstGrpAttr), VdGrp),
               pstGrpAttr);
}
ZV_S32 QUIL_VDEC_SetGrpAttr(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_SetGrpAttr, -1, none, VdGrp, pstGrpAttr), pstGrpAttr);
}
ZV_S32 QUIL_VDEC_StartRecvStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_RECV_PIC_PARAM_T* pstRecvParam) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_StartRecvStream, -1, none, VdGrp, pstRecvParam),
               pstRecvParam);
}
ZV_S32 QUIL_VDEC_StopRecvStream(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_StopRecvStream, -1, none, VdGrp));
}
ZV_S32 QUIL_VDEC_QueryStatus(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_STATUS_T* pstGrpStatus) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_QueryStatus, -1, std::make_tuple(pstGrpStatus), VdGrp),
               pstGrpStatus);
}
ZV_S32 QUIL_VDEC_ResetGrp(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_ResetGrp, -1, none, VdGrp));
}
ZV_S32 QUIL_VDEC_SetGrpParam(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_PARAM_T* pstGrpParam) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_SetGrpParam, -1, none, VdGrp, pstGrpParam), pstGrpParam);
}
ZV_S32 QUIL_VDEC_GetGrpParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_PARAM_T* pstGrpParam) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_GetGrpParam, -1, std::make_tuple(pstGrpParam), VdGrp),
               pstGrpParam);
}
ZV_S32 QUIL_VDEC_SelectGrp(ZV_VDEC_GRP_SET_INFO_T* pstGrpSet, ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__,
               QUIL_VDEC_ROW(ZV_VDEC_SelectGrp, s32MilliSec, std::make_tuple(pstGrpSet), s32MilliSec), pstGrpSet);
}
ZV_S32 QUIL_VDEC_SendStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_STREAM_T* pstStream, ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_SendStream(VdGrp, pstStream, s32MilliSec); },
               pstStream);
}
ZV_S32 QUIL_VDEC_GetChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo,
                             ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__,
               QUIL_VDEC_ROW(ZV_VDEC_GetChnFrame, s32MilliSec, std::make_tuple(pstFrameInfo), VdGrp, VdChn,
                             s32MilliSec),
               pstFrameInfo);
}
ZV_S32 QUIL_VDEC_ReleaseChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_ReleaseChnFrame, -1, none, VdGrp, VdChn, pstFrameInfo),
               pstFrameInfo);
}
ZV_S32 QUIL_VDEC_GetUserData(ZV_VDEC_GRP VdGrp, ZV_VDEC_USERDATA_T* pstUserData) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_GetUserData(VdGrp, pstUserData); }, pstUserData);
}
ZV_S32 QUIL_VDEC_ReleaseUserData(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USERDATA_T* pstUserData) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_ReleaseUserData, -1, none, VdGrp, pstUserData),
               pstUserData);
}
ZV_S32 QUIL_VDEC_SetUserPic(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USRPIC_T* pstUsrPic) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_SetUserPic, -1, none, VdGrp, pstUsrPic), pstUsrPic);
}
ZV_S32 QUIL_VDEC_EnableUserPic(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_EnableUserPic, -1, none, VdGrp));
}
ZV_S32 QUIL_VDEC_DisableUserPic(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_DisableUserPic, -1, none, VdGrp));
}
ZV_S32 QUIL_VDEC_SetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E enDisplayMode) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_SetDisplayMode, -1, none, VdGrp, enDisplayMode));
}
ZV_S32 QUIL_VDEC_GetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E* penDisplayMode) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_GetDisplayMode, -1, std::make_tuple(penDisplayMode), VdGrp),
               penDisplayMode);
}
ZV_S32 QUIL_VDEC_AttachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_POOL PoolId) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_AttachPool, -1, none, VdGrp, VdChn, PoolId));
}
ZV_S32 QUIL_VDEC_DetachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_DetachPool, -1, none, VdGrp, VdChn));
}
ZV_S32 QUIL_VDEC_EnableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_EnableChn, -1, none, VdGrp, VdChn));
}
ZV_S32 QUIL_VDEC_DisableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_DisableChn, -1, none, VdGrp, VdChn));
}
ZV_S32 QUIL_VDEC_SetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, const ZV_VDEC_CHN_ATTR_T* pstChnAttr) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_SetChnAttr, -1, none, VdGrp, VdChn, pstChnAttr), pstChnAttr);
}
ZV_S32 QUIL_VDEC_GetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VDEC_CHN_ATTR_T* pstChnAttr) {
    return run(__func__, __LINE__,
               QUIL_VDEC_ROW(ZV_VDEC_GetChnAttr, -1, std::make_tuple(pstChnAttr), VdGrp, VdChn), pstChnAttr);
}
ZV_S32 QUIL_VDEC_JpegDecodeOneFrame(ZV_VDEC_DEC_ONE_FRM_T* pstParam) {
    return run(__func__, __LINE__,
               QUIL_VDEC_ROW(ZV_VDEC_JpegDecodeOneFrame, -1, std::make_tuple(pstParam), pstParam), pstParam);
}
ZV_S32 QUIL_VDEC_GetStreamBufInfo(ZV_VDEC_GRP VdGrp, ZV_VDEC_STREAM_BUF_INFO_T* pstStreamBufInfo) {
    return run(__func__, __LINE__,
               QUIL_VDEC_ROW(ZV_VDEC_GetStreamBufInfo, -1, std::make_tuple(pstStreamBufInfo), VdGrp), pstStreamBufInfo);
}
ZV_S32 QUIL_VDEC_GetVuiParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_VUI_PARAM_T* pstVuiParam) {
    return run(__func__, __LINE__, QUIL_VDEC_ROW(ZV_VDEC_GetVuiParam, -1, std::make_tuple(pstVuiParam), VdGrp),
               pstVuiParam);
}

}  // extern "C"
