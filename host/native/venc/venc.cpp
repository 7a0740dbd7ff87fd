// The encoder proxy's methods and exports.
#include "venc.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "fmt/format.h"
#include "quil_venc_api.h"

namespace quil {
namespace venc {

namespace {

using API = pkg::native::VENC_API;
constexpr const char* tag = "venc";
// The empty output list for calls whose reply carries nothing but the card's status.
const std::tuple<> none{};

// Code 0x08 marks a request that could not be packed and 0x09 a reply that could not be unpacked.
// Both come from the host, so neither says what the card answered.
int32_t error(uint32_t code) { return proxy::proxy_error(venc::module_number, code); }

// The SVC lists handed out by GetChnAttr, per card and channel; the lock covers every lookup
// and rebuild.
struct svc_store {
    std::mutex mtx;
    // Each vector owns the bytes behind a list pointer given to a caller. References to
    // unordered_map elements survive a rehash, so adding another card or channel leaves lists
    // already handed out in place. Nothing here erases an entry; it stays until the same card and
    // channel is queried again.
    std::unordered_map<int32_t, std::unordered_map<VENC_CHN, std::vector<uint8_t>>> lists;
};
// The store is allocated once and never deleted, so list pointers held by callers stay valid even
// while static objects are destroyed at exit. Initialisation of the local static is thread-safe by
// the language, so the first callers may race here.
svc_store& svc_mem_map() {
    static svc_store* s = new svc_store;
    return *s;
}

// The request of an attribute-carrying row: the attribute and its SVC blob (empty outside
// SVC_T mode), the blob released before anything is sent.
template <class... Pre>
int32_t send_attr(venc& v, API api, const ZV_VENC_CHN_ATTR_T* attr, Pre... pre) {
    // This helper only fills m_req; the caller must still invoke and unpack. Outside SVC_T mode
    // both values keep their initial state, so the row still carries a blob field, of size 0, and
    // its field layout does not depend on the mode.
    uint8_t* svc = nullptr;
    uint32_t size = 0;
    // The attribute's raw image holds a host pointer to the SVC list, which the card cannot
    // follow, so the list has to be turned into bytes of its own. If that fails, nothing is
    // packed.
    if (attr->stGopAttr.enGopMode == ZV_VENC_GOPMODE_SVC_T &&
        !pkg::host::venc_request::serialize_gop_svc_t(attr->stGopAttr.stSvcT, svc, size))
        return error(0x08);
    // The leading values go ahead of the attribute: create and set pass the channel there, while
    // CreateChnEx passes nothing.
    const bool ok = v.m_req.pack(api, pre..., attr, pkg::uint8_array{svc, size});
    // The blob comes from the C allocator, so it is released with free, on the failed pack as
    // well. For the other GOP modes the pointer is null and free does nothing.
    std::free(svc);
    return ok ? 0 : error(0x08);
}

}  // namespace

// Pack, invoke and unpack run in this order on the object's own m_req and m_rsp. A nonzero code
// from the first two steps is returned at once, and the card's status is looked at only after the
// reply has been read.
int32_t venc::ZV_VENC_CreateChn(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* attr) {
    if (int32_t rc = send_attr(*this, API::ZV_VENC_CreateChn, attr, c))
        return rc;
    if (int32_t rc = invoke(-1, nullptr))
        return rc;
    int32_t status = 0;
    // A reply that cannot be read must give 0x09: status starts at 0, and returning it unread
    // would report a success the card never confirmed.
    return m_rsp.unpack(API::ZV_VENC_CreateChn, &status) ? status : error(0x09);
}

// Here the channel number is a result: the request holds only the attribute and its blob, and the
// reply brings the number after the status.
int32_t venc::ZV_VENC_CreateChnEx(VENC_CHN* c, const ZV_VENC_CHN_ATTR_T* attr) {
    if (int32_t rc = send_attr(*this, API::ZV_VENC_CreateChnEx, attr))
        return rc;
    if (int32_t rc = invoke(-1, nullptr))
        return rc;
    int32_t status = 0;
    return m_rsp.unpack(API::ZV_VENC_CreateChnEx, &status, c) ? status : error(0x09);
}

// Same request layout as ZV_VENC_CreateChn. The stored SVC lists are not touched, so a list handed
// out earlier keeps its old content until the next ZV_VENC_GetChnAttr for that channel.
int32_t venc::ZV_VENC_SetChnAttr(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* attr) {
    if (int32_t rc = send_attr(*this, API::ZV_VENC_SetChnAttr, attr, c))
        return rc;
    if (int32_t rc = invoke(-1, nullptr))
        return rc;
    int32_t status = 0;
    return m_rsp.unpack(API::ZV_VENC_SetChnAttr, &status) ? status : error(0x09);
}

int32_t venc::ZV_VENC_GetChnAttr(VENC_CHN c, ZV_VENC_CHN_ATTR_T* attr) {
    if (!m_req.pack(API::ZV_VENC_GetChnAttr, c))
        return error(0x08);
    // Unlike the other methods, this one needs to know which card took the call, because channel
    // numbers repeat from card to card and the list store is keyed by both.
    quilrtEnvironment env{};
    if (int32_t rc = invoke(-1, &env))
        return rc;
    int32_t status = 0;
    pkg::uint8_array svc{};
    if (!m_rsp.unpack(API::ZV_VENC_GetChnAttr, &status, attr, &svc))
        return error(0x09);
    // In the other modes the blob has no meaning, so neither it nor the store is used, and the
    // card's status goes back with the attribute as unpacked.
    if (attr->stGopAttr.enGopMode != ZV_VENC_GOPMODE_SVC_T)
        return status;
    // the card sends no list with a failure: its pointer is the card's, and the failure stays one
    if (status != 0) {
        attr->stGopAttr.stSvcT.s8SvcTCfg = nullptr;
        return status;
    }
    // A success without a list still leaves the card's own pointer value in the unpacked
    // attribute. It is replaced by null so the caller cannot follow an address that means nothing
    // on the host.
    if (svc.size == 0) {
        attr->stGopAttr.stSvcT.s8SvcTCfg = nullptr;
        QUIL_LOG_AT(spdlog::level::warn, tag, "ZV_VENC_GetChnAttr", "svc size is 0");
        return 0;
    }
    svc_store& store = svc_mem_map();
    // Held until return, so the lookup, a possible insertion and the rebuild of the vector form
    // one step for concurrent callers.
    std::lock_guard<std::mutex> lock(store.mtx);
    // Creates the entry on first use. Channel 2 of card 0 lives in lists[0][2] and channel 2 of
    // card 1 in lists[1][2], so the two never overwrite each other. The lock does not cover the
    // caller's later reading: a second query for the same card and channel rebuilds this vector,
    // so the earlier list must be finished with by then.
    std::vector<uint8_t>& entry = store.lists[static_cast<int32_t>(env.device)][c];
    if (!pkg::host::venc_response::deserialize_gop_svc_t(svc.data, svc.size, attr->stGopAttr.stSvcT, entry))
        return error(0x09);
    // Status is 0 here, since failures returned above.
    return status;
}

// The record's data pointer is a host address, so the bytes it points to are sent as a separate
// blob of u32DataSize bytes.
int32_t venc::ZV_VENC_SetUsrData(VENC_CHN c, const ZV_VENC_USR_DATA_T* usr) {
    return call(API::ZV_VENC_SetUsrData, -1, none, c, usr, proxy::blob(usr->pu8UsrData, usr->u32DataSize));
}

// The caller's record and buffer change only on success; never more than its capacity.
int32_t venc::ZV_VENC_GetUsrData(VENC_CHN c, ZV_VENC_USR_DATA_T* usr) {
    // The record goes out as an input too, so the request carries the caller's capacity in
    // u32DataSize.
    if (!m_req.pack(API::ZV_VENC_GetUsrData, c, usr))
        return error(0x08);
    if (int32_t rc = invoke(-1, nullptr))
        return rc;
    int32_t status = 0;
    // The reply is read into a local record: unpacking straight into the caller's would replace
    // its buffer pointer with the card's and lose the capacity needed below.
    ZV_VENC_USR_DATA_T card{};
    pkg::uint8_array data{};
    if (!m_rsp.unpack(API::ZV_VENC_GetUsrData, &status, &card, &data))
        return error(0x09);
    if (status != 0)
        return status;
    // The smaller of reply and capacity. With room for 256 bytes, a reply of 300 copies 256 and
    // reports 256; a reply of 40 copies and reports 40.
    const uint32_t n = data.size < usr->u32DataSize ? data.size : usr->u32DataSize;
    if (n)
        std::memcpy(usr->pu8UsrData, data.data, n);
    // Fields are copied one by one so that pu8UsrData keeps pointing at the caller's buffer.
    usr->bEnable = card.bEnable;
    usr->u32DataSize = n;
    return 0;
}

// Nothing is packed or sent; the host answers by itself.
int32_t venc::ZV_VENC_JpegGetThumbnail() {
    return proxy::unsupported(module_number, tag, "ZV_VENC_JpegGetThumbnail", __LINE__);
}

}  // namespace venc
}  // namespace quil

namespace {

using quil::venc::venc;
using API = quil::pkg::native::VENC_API;
// Declared again because the one above sits in an unnamed namespace inside quil::venc and is not
// visible from here.
const std::tuple<> none{};

// Common path of the exports: `body` receives the call object, and the trailing pointers are the
// arguments that must not be null. The bodies dereference their pointers without checking, so a
// new export has to list each pointer it uses. `fn` and `line` are passed in because __func__ and
// __LINE__ would otherwise name this helper.
template <class F, class... P>
ZV_S32 run(const char* fn, int line, F&& body, const P*... p) {
    return quil::proxy::exported<venc>("venc", fn, line, std::forward<F>(body), p...);
}

}  // namespace

// One forwarded row: `api` with the inputs, waiting `timeout`, reading the outputs.
#define QUIL_VENC_ROW(api, timeout, outs, ...) \
    [&](venc& v) { return v.call(API::api, timeout, outs, __VA_ARGS__); }

extern "C" {

ZV_S32 QUIL_VENC_Init(const ZV_VENC_MOD_ATTR_T* pstModAttr) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_Init, -1, none, pstModAttr), pstModAttr);
}
// Written out by hand because the row macro puts a comma before its inputs, and with no inputs
// that comma would be left dangling.
ZV_S32 QUIL_VENC_Deinit(ZV_VOID) {
    return run(__func__, __LINE__, [&](venc& v) { return v.call(API::ZV_VENC_Deinit, -1, none); });
}
// Goes through the method instead of a plain row because the attribute may need its SVC list
// serialised beside it.
ZV_S32 QUIL_VENC_CreateChn(VENC_CHN VeChn, const ZV_VENC_CHN_ATTR_T* pstAttr) {
    return run(__func__, __LINE__, [&](venc& v) { return v.ZV_VENC_CreateChn(VeChn, pstAttr); }, pstAttr);
}
ZV_S32 QUIL_VENC_CreateChnEx(VENC_CHN* pVeChn, const ZV_VENC_CHN_ATTR_T* pstAttr) {
    return run(__func__, __LINE__, [&](venc& v) { return v.ZV_VENC_CreateChnEx(pVeChn, pstAttr); }, pVeChn, pstAttr);
}
ZV_S32 QUIL_VENC_DestroyChn(VENC_CHN VeChn) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_DestroyChn, -1, none, VeChn));
}
// The timeout is used twice: once as the wait of the forwarded call and once as an input for the
// card's function. With 40, both sides get 40; changing one alone would let the two waits drift
// apart.
ZV_S32 QUIL_VENC_SendFrame(VENC_CHN VeChn, const ZV_VIDEO_FRAME_INFO_T* pstFrame, ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SendFrame, s32MilliSec, none, VeChn, pstFrame, s32MilliSec),
               pstFrame);
}
ZV_S32 QUIL_VENC_SendFrameEx(VENC_CHN VeChn, const ZV_USER_FRAME_INFO_T* pstFrame, ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_SendFrameEx, s32MilliSec, none, VeChn, pstFrame, s32MilliSec), pstFrame);
}
// An output pointer appears in the tuple, where the reply is written, and again at the end for the
// null check. It is not among the inputs, so its old content is not sent.
ZV_S32 QUIL_VENC_SelectGrp(VENC_GRP grpId, ZV_CHN_STREAM_STATUS_T* pstChnStrmState, ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_SelectGrp, s32MilliSec, std::make_tuple(pstChnStrmState), grpId, s32MilliSec),
               pstChnStrmState);
}
ZV_S32 QUIL_VENC_SelectClearGrp(VENC_GRP grpId) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SelectClearGrp, -1, none, grpId));
}
ZV_S32 QUIL_VENC_SelectGrpAddChn(VENC_GRP grpId, VENC_CHN VeChn) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SelectGrpAddChn, -1, none, grpId, VeChn));
}
ZV_S32 QUIL_VENC_SelectGrpDeleteChn(VENC_GRP grpId, VENC_CHN VeChn) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SelectGrpDeleteChn, -1, none, grpId, VeChn));
}
ZV_S32 QUIL_VENC_SelectGrpQuery(VENC_GRP grpId, ZV_VENC_SELECT_GRP_PARAM_T* pstGrpInfo) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SelectGrpQuery, -1, std::make_tuple(pstGrpInfo), grpId),
               pstGrpInfo);
}
// a descriptor of the card's worker means nothing on the host
ZV_S32 QUIL_VENC_GetFd(VENC_CHN) { return quil::proxy::proxy_error(venc::module_number, 0x04); }
ZV_S32 QUIL_VENC_GetStream(VENC_CHN VeChn, ZV_VENC_STREAM_T* pstStream, ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_GetStream, s32MilliSec, std::make_tuple(pstStream), VeChn, s32MilliSec),
               pstStream);
}
ZV_S32 QUIL_VENC_ReleaseStream(VENC_CHN VeChn, const ZV_VENC_STREAM_T* pstStream) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_ReleaseStream, -1, none, VeChn, pstStream), pstStream);
}
ZV_S32 QUIL_VENC_GetStreamBufInfo(VENC_CHN VeChn, ZV_VENC_STREAM_BUF_INFO_T* pstStreamBufInfo) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_GetStreamBufInfo, -1, std::make_tuple(pstStreamBufInfo), VeChn), pstStreamBufInfo);
}
ZV_S32 QUIL_VENC_StartRecvFrame(VENC_CHN VeChn, const ZV_VENC_RECV_PIC_PARAM_T* pstRecvParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_StartRecvFrame, -1, none, VeChn, pstRecvParam), pstRecvParam);
}
ZV_S32 QUIL_VENC_StopRecvFrame(VENC_CHN VeChn) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_StopRecvFrame, -1, none, VeChn));
}
ZV_S32 QUIL_VENC_ResetChn(VENC_CHN VeChn) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_ResetChn, -1, none, VeChn));
}
ZV_S32 QUIL_VENC_SetRoiAttr(VENC_CHN VeChn, const ZV_VENC_ROI_ATTR_T* pstRoiAttr) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetRoiAttr, -1, none, VeChn, pstRoiAttr), pstRoiAttr);
}
ZV_S32 QUIL_VENC_GetRoiAttr(VENC_CHN VeChn, ZV_U32 u32Index, ZV_VENC_ROI_ATTR_T* pstRoiAttr) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_GetRoiAttr, -1, std::make_tuple(pstRoiAttr), VeChn, u32Index), pstRoiAttr);
}
ZV_S32 QUIL_VENC_SetRcParam(VENC_CHN VeChn, const ZV_VENC_RC_PARAM_T* pstRcParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetRcParam, -1, none, VeChn, pstRcParam), pstRcParam);
}
ZV_S32 QUIL_VENC_GetRcParam(VENC_CHN VeChn, ZV_VENC_RC_PARAM_T* pstRcParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_GetRcParam, -1, std::make_tuple(pstRcParam), VeChn),
               pstRcParam);
}
// Keyed by encoder type, not by channel.
ZV_S32 QUIL_VENC_SetModParam(ZV_VENC_ENCODER_TYPE_E enVencType, const ZV_VENC_MOD_PARAM_T* pstModParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetModParam, -1, none, enVencType, pstModParam),
               pstModParam);
}
ZV_S32 QUIL_VENC_GetModParam(ZV_VENC_ENCODER_TYPE_E enVencType, ZV_VENC_MOD_PARAM_T* pstModParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_GetModParam, -1, std::make_tuple(pstModParam), enVencType),
               pstModParam);
}
ZV_S32 QUIL_VENC_SetVuiParam(VENC_CHN VeChn, const ZV_VENC_VUI_PARAM_T* pstVuiParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetVuiParam, -1, none, VeChn, pstVuiParam), pstVuiParam);
}
ZV_S32 QUIL_VENC_GetVuiParam(VENC_CHN VeChn, ZV_VENC_VUI_PARAM_T* pstVuiParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_GetVuiParam, -1, std::make_tuple(pstVuiParam), VeChn),
               pstVuiParam);
}
ZV_S32 QUIL_VENC_SetChnAttr(VENC_CHN VeChn, const ZV_VENC_CHN_ATTR_T* pstChnAttr) {
    return run(__func__, __LINE__, [&](venc& v) { return v.ZV_VENC_SetChnAttr(VeChn, pstChnAttr); }, pstChnAttr);
}
ZV_S32 QUIL_VENC_GetChnAttr(VENC_CHN VeChn, ZV_VENC_CHN_ATTR_T* pstChnAttr) {
    return run(__func__, __LINE__, [&](venc& v) { return v.ZV_VENC_GetChnAttr(VeChn, pstChnAttr); }, pstChnAttr);
}
ZV_S32 QUIL_VENC_SetRateJamStrategy(VENC_CHN VeChn, const ZV_VENC_RATE_JAM_CFG_T* pstRateJamParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetRateJamStrategy, -1, none, VeChn, pstRateJamParam),
               pstRateJamParam);
}
ZV_S32 QUIL_VENC_GetRateJamStrategy(VENC_CHN VeChn, ZV_VENC_RATE_JAM_CFG_T* pstRateJamParam) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_GetRateJamStrategy, -1, std::make_tuple(pstRateJamParam), VeChn), pstRateJamParam);
}
ZV_S32 QUIL_VENC_SetSuperFrameStrategy(VENC_CHN VeChn, const ZV_VENC_SUPERFRAME_CFG_T* pstSuperFrmParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetSuperFrameStrategy, -1, none, VeChn, pstSuperFrmParam),
               pstSuperFrmParam);
}
ZV_S32 QUIL_VENC_GetSuperFrameStrategy(VENC_CHN VeChn, ZV_VENC_SUPERFRAME_CFG_T* pstSuperFrmParam) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_GetSuperFrameStrategy, -1, std::make_tuple(pstSuperFrmParam), VeChn),
               pstSuperFrmParam);
}
ZV_S32 QUIL_VENC_SetIntraRefresh(VENC_CHN VeChn, const ZV_VENC_INTRA_REFRESH_T* pstIntraRefresh) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetIntraRefresh, -1, none, VeChn, pstIntraRefresh),
               pstIntraRefresh);
}
ZV_S32 QUIL_VENC_GetIntraRefresh(VENC_CHN VeChn, ZV_VENC_INTRA_REFRESH_T* pstIntraRefresh) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_GetIntraRefresh, -1, std::make_tuple(pstIntraRefresh), VeChn), pstIntraRefresh);
}
// The buffer is checked only when the size is not 0. Size 16 with a null buffer hands null to the
// check; size 0 with a null buffer hands over a non-null literal and passes. A null record also
// takes the literal, so the record itself is the argument found null.
ZV_S32 QUIL_VENC_SetUsrData(VENC_CHN VeChn, const ZV_VENC_USR_DATA_T* pstUsrData) {
    // data announced behind a null pointer is a null pointer argument
    const ZV_U8* data = pstUsrData && pstUsrData->u32DataSize ? pstUsrData->pu8UsrData : reinterpret_cast<const ZV_U8*>("");
    return run(__func__, __LINE__, [&](venc& v) { return v.ZV_VENC_SetUsrData(VeChn, pstUsrData); }, pstUsrData,
               data);
}
// Stricter than the setter: the buffer must be non-null whatever the size. The test on the record
// only avoids dereferencing null before the check in run has happened.
ZV_S32 QUIL_VENC_GetUsrData(VENC_CHN VeChn, ZV_VENC_USR_DATA_T* pstUsrData) {
    const ZV_U8* data = pstUsrData ? pstUsrData->pu8UsrData : nullptr;
    return run(__func__, __LINE__, [&](venc& v) -> int32_t {
        // A capacity of 0 could receive nothing, so it is refused with 0x03 before any request is
        // packed. The field is unsigned, so the logged "<= 0" can only mean 0.
        if (pstUsrData->u32DataSize == 0) {
            // The function name is spelled out because __func__ inside a lambda names its call
            // operator, not the export.
            quil::proxy::export_error("venc", "QUIL_VENC_GetUsrData", __LINE__,
                                      fmt::format("invalid value, {}({}) <= ({}).\n", "pstUsrData->u32DataSize",
                                                  pstUsrData->u32DataSize, 0)
                                          .c_str());
            return quil::proxy::proxy_error(venc::module_number, 0x03);
        }
        return v.ZV_VENC_GetUsrData(VeChn, pstUsrData);
    }, pstUsrData, data);
}
ZV_S32 QUIL_VENC_SetSliceSplit(VENC_CHN VeChn, const ZV_VENC_SLICE_SPLIT_T* pstSliceSplit) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetSliceSplit, -1, none, VeChn, pstSliceSplit),
               pstSliceSplit);
}
ZV_S32 QUIL_VENC_GetSliceSplit(VENC_CHN VeChn, ZV_VENC_SLICE_SPLIT_T* pstSliceSplit) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_GetSliceSplit, -1, std::make_tuple(pstSliceSplit), VeChn),
               pstSliceSplit);
}
ZV_S32 QUIL_VENC_RequestIDR(VENC_CHN VeChn, ZV_BOOL bInstant) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_RequestIDR, -1, none, VeChn, bInstant));
}
ZV_S32 QUIL_VENC_QueryStatus(VENC_CHN VeChn, ZV_VENC_CHN_STATUS_T* pstStatus) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_QueryStatus, -1, std::make_tuple(pstStatus), VeChn),
               pstStatus);
}
ZV_S32 QUIL_VENC_SetJpegParam(VENC_CHN VeChn, const ZV_VENC_JPEG_PARAM_T* pstJpegParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_SetJpegParam, -1, none, VeChn, pstJpegParam), pstJpegParam);
}
ZV_S32 QUIL_VENC_GetJpegParam(VENC_CHN VeChn, ZV_VENC_JPEG_PARAM_T* pstJpegParam) {
    return run(__func__, __LINE__, QUIL_VENC_ROW(ZV_VENC_GetJpegParam, -1, std::make_tuple(pstJpegParam), VeChn),
               pstJpegParam);
}
// The same record is input and output: it is sent as the caller filled it, and the reply is
// unpacked over it.
ZV_S32 QUIL_VENC_JpegEncodeOneFrame(ZV_JPEG_ENCODE_ONCE_PARAMS_T* pstJpegParam) {
    return run(__func__, __LINE__,
               QUIL_VENC_ROW(ZV_VENC_JpegEncodeOneFrame, -1, std::make_tuple(pstJpegParam), pstJpegParam),
               pstJpegParam);
}
// The method takes no arguments, yet the three pointers are still listed for the null check, as in
// the other exports.
ZV_S32 QUIL_VENC_JpegGetThumbnail(ZV_JPEG_ENCODE_ONCE_PARAMS_T* pstJpegParam, ZV_VOID** pThumbnail,
                                  ZV_U32* pThumbnailLen) {
    return run(__func__, __LINE__, [&](venc& v) { return v.ZV_VENC_JpegGetThumbnail(); }, pstJpegParam, pThumbnail,
               pThumbnailLen);
}

}  // extern "C"
