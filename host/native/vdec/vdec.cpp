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
// The output list of calls whose reply is read for its status alone.
const std::tuple<> none{};

// Builds a code of this module in the proxy's range: error(0x09) has 0x09 in its lowest byte and
// the module number in the byte above.
int32_t error(uint32_t code) { return proxy::proxy_error(vdec::module_number, code); }

// The user data handed out by GetUserData, per card and group; entries live until the process
// ends. The lock covers every lookup and assignment.
struct user_data_store {
    std::mutex mtx;
    // The outer key is the device and the inner one the group, so equal group numbers on two cards
    // keep separate bytes. Callers hold pointers into the inner vectors, so erasing or resizing an
    // entry invalidates what they were given.
    std::unordered_map<int32_t, std::unordered_map<ZV_VDEC_GRP, std::vector<uint8_t>>> bytes;
};
user_data_store& user_data_mem_map() {
    // Created on first use, which the language makes thread-safe for a local static, and never
    // deleted. Pointers into it therefore stay usable while other static objects are destroyed at
    // exit.
    static user_data_store* s = new user_data_store;
    return *s;
}

}  // namespace

// The wrappers below share this shape: API id, time-out in ms, tuple of outputs, then the inputs.
// The inputs are packed in the order written, so that order is part of the message format. A
// time-out of -1 waits for the reply without limit.
int32_t vdec::ZV_VDEC_Deinit() { return call(API::ZV_VDEC_Deinit, -1, none); }
int32_t vdec::ZV_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_STREAM_T* stream, ZV_PAYLOAD_TYPE_E type,
                                              ZV_VDEC_BITSTREAM_INFO_T* info) {
    return call(API::ZV_VDEC_ExtractStreamHeaderInfo, -1, std::make_tuple(info), stream, type);
}
int32_t vdec::ZV_VDEC_CreateGrp(ZV_VDEC_GRP g, const ZV_VDEC_GRP_ATTR_T* attr) {
    return call(API::ZV_VDEC_CreateGrp, -1, none, g, attr);
}
int32_t vdec::ZV_VDEC_CreateGrpEx(ZV_VDEC_GRP* g, const ZV_VDEC_GRP_ATTR_T* attr) {
    // Unlike in CreateGrp, g is an output here: the group number comes back in the reply and only
    // the attributes are sent.
    return call(API::ZV_VDEC_CreateGrpEx, -1, std::make_tuple(g), attr);
}
int32_t vdec::ZV_VDEC_DestroyGrp(ZV_VDEC_GRP g) { return call(API::ZV_VDEC_DestroyGrp, -1, none, g); }
int32_t vdec::ZV_VDEC_GetGrpAttr(ZV_VDEC_GRP g, ZV_VDEC_GRP_ATTR_T* attr) {
    // Outputs are read together with the status and not after a check of it, so a caller must look
    // at the return value before using attr.
    return call(API::ZV_VDEC_GetGrpAttr, -1, std::make_tuple(attr), g);
}
int32_t vdec::ZV_VDEC_SetGrpAttr(ZV_VDEC_GRP g, const ZV_VDEC_GRP_ATTR_T* attr) {
    return call(API::ZV_VDEC_SetGrpAttr, -1, none, g, attr);
}
int32_t vdec::ZV_VDEC_StartRecvStream(ZV_VDEC_GRP g, const ZV_VDEC_RECV_PIC_PARAM_T* param) {
    return call(API::ZV_VDEC_StartRecvStream, -1, none, g, param);
}
int32_t vdec::ZV_VDEC_StopRecvStream(ZV_VDEC_GRP g) { return call(API::ZV_VDEC_StopRecvStream, -1, none, g); }
int32_t vdec::ZV_VDEC_QueryStatus(ZV_VDEC_GRP g, ZV_VDEC_GRP_STATUS_T* status) {
    return call(API::ZV_VDEC_QueryStatus, -1, std::make_tuple(status), g);
}
int32_t vdec::ZV_VDEC_ResetGrp(ZV_VDEC_GRP g) { return call(API::ZV_VDEC_ResetGrp, -1, none, g); }
int32_t vdec::ZV_VDEC_SetGrpParam(ZV_VDEC_GRP g, const ZV_VDEC_GRP_PARAM_T* param) {
    return call(API::ZV_VDEC_SetGrpParam, -1, none, g, param);
}
int32_t vdec::ZV_VDEC_GetGrpParam(ZV_VDEC_GRP g, ZV_VDEC_GRP_PARAM_T* param) {
    return call(API::ZV_VDEC_GetGrpParam, -1, std::make_tuple(param), g);
}
int32_t vdec::ZV_VDEC_SelectGrp(ZV_VDEC_GRP_SET_INFO_T* set, int32_t ms) {
    // The time-out is used twice: as an input for the card and as the basis of the host's own
    // wait. With ms = 200 the host waits 3200 ms, which leaves the card time to answer that its
    // wait ran out.
    return call(API::ZV_VDEC_SelectGrp, ms, std::make_tuple(set), ms);
}
int32_t vdec::ZV_VDEC_GetChnFrame(ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_VIDEO_FRAME_INFO_T* frame, int32_t ms) {
    // Same double use of ms as in SelectGrp. A poll with ms = 0 still gives the host 3000 ms to
    // receive the reply, while a negative value waits without limit.
    return call(API::ZV_VDEC_GetChnFrame, ms, std::make_tuple(frame), g, c, ms);
}
int32_t vdec::ZV_VDEC_ReleaseChnFrame(ZV_VDEC_GRP g, ZV_VDEC_CHN c, const ZV_VIDEO_FRAME_INFO_T* frame) {
    return call(API::ZV_VDEC_ReleaseChnFrame, -1, none, g, c, frame);
}
int32_t vdec::ZV_VDEC_ReleaseUserData(ZV_VDEC_GRP g, const ZV_VDEC_USERDATA_T* data) {
    // This only informs the card. The host copy made by GetUserData stays in the store until a
    // later GetUserData for the same card and group replaces it.
    return call(API::ZV_VDEC_ReleaseUserData, -1, none, g, data);
}
int32_t vdec::ZV_VDEC_SetUserPic(ZV_VDEC_GRP g, const ZV_VDEC_USRPIC_T* pic) {
    return call(API::ZV_VDEC_SetUserPic, -1, none, g, pic);
}
int32_t vdec::ZV_VDEC_EnableUserPic(ZV_VDEC_GRP g) { return call(API::ZV_VDEC_EnableUserPic, -1, none, g); }
int32_t vdec::ZV_VDEC_DisableUserPic(ZV_VDEC_GRP g) { return call(API::ZV_VDEC_DisableUserPic, -1, none, g); }
int32_t vdec::ZV_VDEC_SetDisplayMode(ZV_VDEC_GRP g, ZV_VDEC_DISPLAY_MODE_E mode) {
    return call(API::ZV_VDEC_SetDisplayMode, -1, none, g, mode);
}
int32_t vdec::ZV_VDEC_GetDisplayMode(ZV_VDEC_GRP g, ZV_VDEC_DISPLAY_MODE_E* mode) {
    return call(API::ZV_VDEC_GetDisplayMode, -1, std::make_tuple(mode), g);
}
int32_t vdec::ZV_VDEC_AttachPool(ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_POOL pool) {
    return call(API::ZV_VDEC_AttachPool, -1, none, g, c, pool);
}
int32_t vdec::ZV_VDEC_DetachPool(ZV_VDEC_GRP g, ZV_VDEC_CHN c) { return call(API::ZV_VDEC_DetachPool, -1, none, g, c); }
int32_t vdec::ZV_VDEC_EnableChn(ZV_VDEC_GRP g, ZV_VDEC_CHN c) { return call(API::ZV_VDEC_EnableChn, -1, none, g, c); }
int32_t vdec::ZV_VDEC_DisableChn(ZV_VDEC_GRP g, ZV_VDEC_CHN c) { return call(API::ZV_VDEC_DisableChn, -1, none, g, c); }
int32_t vdec::ZV_VDEC_SetChnAttr(ZV_VDEC_GRP g, ZV_VDEC_CHN c, const ZV_VDEC_CHN_ATTR_T* attr) {
    return call(API::ZV_VDEC_SetChnAttr, -1, none, g, c, attr);
}
int32_t vdec::ZV_VDEC_GetChnAttr(ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_VDEC_CHN_ATTR_T* attr) {
    return call(API::ZV_VDEC_GetChnAttr, -1, std::make_tuple(attr), g, c);
}
int32_t vdec::ZV_VDEC_JpegDecodeOneFrame(ZV_VDEC_DEC_ONE_FRM_T* param) {
    // The record is both input and output. Packing comes before the reply is read, so the caller's
    // values are taken before the results overwrite them.
    return call(API::ZV_VDEC_JpegDecodeOneFrame, -1, std::make_tuple(param), param);
}
int32_t vdec::ZV_VDEC_GetStreamBufInfo(ZV_VDEC_GRP g, ZV_VDEC_STREAM_BUF_INFO_T* info) {
    return call(API::ZV_VDEC_GetStreamBufInfo, -1, std::make_tuple(info), g);
}
int32_t vdec::ZV_VDEC_GetVuiParam(ZV_VDEC_GRP g, ZV_VDEC_VUI_PARAM_T* vui) {
    return call(API::ZV_VDEC_GetVuiParam, -1, std::make_tuple(vui), g);
}

int32_t vdec::ZV_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* attr) {
    // A local copy lets a null attr still send a complete record. It lives until call returns, so
    // its address holds for the whole exchange.
    ZV_VDEC_MOD_ATTR_T sent{};
    // The export refuses counts above max_groups, so max_groups + 1 cannot come from one of its
    // callers and is free to stand for a null attr.
    if (attr != nullptr)
        sent = *attr;
    else
        sent.u32MaxGroupCount = max_groups + 1;  // the card initialises with its defaults
    return call(API::ZV_VDEC_Init, -1, std::tuple<>{}, &sent);
}

// The packet's bytes follow the record; the card points its copy of the record at them.
int32_t vdec::ZV_VDEC_SendStream(ZV_VDEC_GRP g, const ZV_VDEC_STREAM_T* stream, int32_t ms) {
    // A zero length sends an empty blob whatever pu8Addr holds. With any other length, pu8Addr
    // must point to at least that many readable bytes.
    const uint32_t len = stream->u32StreamPackLen;
    const pkg::uint8_array bytes{len != 0 ? stream->pu8Addr : nullptr, len != 0 ? len : 0u};
    // The blob comes last, after ms, and ms again also sets the host's wait.
    return call(API::ZV_VDEC_SendStream, ms, std::tuple<>{}, g, stream, ms, bytes);
}

// Takes the steps of call one by one, because the store is keyed by the device and call does not
// hand out the stream's environment. The error codes for a request that cannot be built and a
// reply that cannot be read match those of call.
int32_t vdec::ZV_VDEC_GetUserData(ZV_VDEC_GRP g, ZV_VDEC_USERDATA_T* data) {
    if (!m_req.pack(API::ZV_VDEC_GetUserData, g))
        return error(0x08);
    quilrtEnvironment env{};
    // A non-zero result means no reply was decoded, so data is still as the caller left it.
    if (int32_t rc = invoke(-1, &env))
        return rc;
    int32_t status = 0;
    pkg::uint8_array bytes{};
    if (!m_rsp.unpack(API::ZV_VDEC_GetUserData, &status, data, &bytes))
        return error(0x09);
    data->u64PhyAddr = 0;  // a card address means nothing here
    // Returning here leaves the store untouched, so a pointer handed out earlier for this group
    // keeps its bytes after a failed or empty call.
    if (status != 0 || bytes.size == 0 || bytes.data == nullptr)
        return status;
    user_data_store& store = user_data_mem_map();
    // Held across lookup, copy and address, because another thread's call may insert into either
    // map or refill the same vector.
    std::lock_guard<std::mutex> lock(store.mtx);
    // Both subscripts create a missing entry. Inserting into an unordered_map does not move
    // existing elements, so new groups and cards leave the vectors of others in place.
    std::vector<uint8_t>& entry = store.bytes[static_cast<int32_t>(env.device)][g];
    // bytes is a bare pointer and size that owns nothing, while the caller uses the data after
    // this call object is gone, hence the copy. The address handed out stays good until the next
    // non-empty success for the same card and group, which overwrites the vector.
    entry.assign(bytes.data, bytes.data + bytes.size);
    data->pu8Addr = entry.data();
    return status;
}

}  // namespace vdec
}  // namespace quil

namespace {

using quil::vdec::vdec;

// Ties the exports to this module's class and log tag. The trailing pointers are those that must
// not be null: one null among them returns 0x8130MM02 before a vdec object exists. Otherwise the
// body runs on a fresh object, and an exception becomes 0x8130MM07 instead of leaving the C
// interface.
template <class F, class... P>
ZV_S32 run(const char* fn, int line, F&& body, const P*... p) {
    return quil::proxy::exported<vdec>("vdec", fn, line, std::forward<F>(body), p...);
}

}  // namespace

extern "C" {

// The attribute pointer is not handed to run for the null check, because null is a valid request
// for the card's defaults.
ZV_S32 QUIL_VDEC_Init(const ZV_VDEC_MOD_ATTR_T* pstModAttr) {
    return run(__func__, __LINE__, [&](vdec& v) -> int32_t {
        // The limit itself is allowed; only a count above max_groups is refused.
        if (pstModAttr != nullptr && pstModAttr->u32MaxGroupCount > vdec::max_groups) {
            // The name is spelled out because __func__ inside a lambda names the lambda's call
            // operator and not the export.
            quil::proxy::export_error("vdec", "QUIL_VDEC_Init", __LINE__,
                                      fmt::format("Illegal u32MaxGroupCount: {} > {}", pstModAttr->u32MaxGroupCount,
                                                  vdec::max_groups)
                                          .c_str());
            // Leaves the body before the method is called, so the card sees nothing of a refused
            // count.
            return ZV_ERR_VDEC_ILLEGAL_PARAM;
        }
        return v.ZV_VDEC_Init(pstModAttr);
    });
}
// With no pointers listed, the null check folds an empty pack over ||, which is false, so the body
// runs.
ZV_S32 QUIL_VDEC_Deinit(ZV_VOID) { return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_Deinit(); }); }
ZV_S32 QUIL_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_STREAM_T* pstStreamBuf, ZV_PAYLOAD_TYPE_E enVideoType,
                                         ZV_VDEC_BITSTREAM_INFO_T* pstBitStreamInfo) {
    return run(__func__, __LINE__,
               [&](vdec& v) { return v.ZV_VDEC_ExtractStreamHeaderInfo(pstStreamBuf, enVideoType, pstBitStreamInfo); },
               pstStreamBuf, pstBitStreamInfo);
}
ZV_S32 QUIL_VDEC_CreateGrp(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    // Unlike in Init, the attributes are required, and null is refused on the host.
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_CreateGrp(VdGrp, pstGrpAttr); }, pstGrpAttr);
}
ZV_S32 QUIL_VDEC_CreateGrpEx(ZV_VDEC_GRP* VdGrp, const ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    // Both pointers are listed: one is read for the request and the other receives the group
    // number.
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_CreateGrpEx(VdGrp, pstGrpAttr); },
               pstGrpAttr, VdGrp);
}
ZV_S32 QUIL_VDEC_DestroyGrp(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_DestroyGrp(VdGrp); });
}
ZV_S32 QUIL_VDEC_GetGrpAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_GetGrpAttr(VdGrp, pstGrpAttr); },
               pstGrpAttr);
}
ZV_S32 QUIL_VDEC_SetGrpAttr(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_ATTR_T* pstGrpAttr) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_SetGrpAttr(VdGrp, pstGrpAttr); }, pstGrpAttr);
}
ZV_S32 QUIL_VDEC_StartRecvStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_RECV_PIC_PARAM_T* pstRecvParam) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_StartRecvStream(VdGrp, pstRecvParam); },
               pstRecvParam);
}
ZV_S32 QUIL_VDEC_StopRecvStream(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_StopRecvStream(VdGrp); });
}
ZV_S32 QUIL_VDEC_QueryStatus(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_STATUS_T* pstGrpStatus) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_QueryStatus(VdGrp, pstGrpStatus); },
               pstGrpStatus);
}
ZV_S32 QUIL_VDEC_ResetGrp(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_ResetGrp(VdGrp); });
}
ZV_S32 QUIL_VDEC_SetGrpParam(ZV_VDEC_GRP VdGrp, const ZV_VDEC_GRP_PARAM_T* pstGrpParam) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_SetGrpParam(VdGrp, pstGrpParam); }, pstGrpParam);
}
ZV_S32 QUIL_VDEC_GetGrpParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_GRP_PARAM_T* pstGrpParam) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_GetGrpParam(VdGrp, pstGrpParam); },
               pstGrpParam);
}
ZV_S32 QUIL_VDEC_SelectGrp(ZV_VDEC_GRP_SET_INFO_T* pstGrpSet, ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__,
               [&](vdec& v) { return v.ZV_VDEC_SelectGrp(pstGrpSet, s32MilliSec); }, pstGrpSet);
}
ZV_S32 QUIL_VDEC_SendStream(ZV_VDEC_GRP VdGrp, const ZV_VDEC_STREAM_T* pstStream, ZV_S32 s32MilliSec) {
    // The check has to come first, because SendStream reads the packet length through pstStream
    // before it packs anything.
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_SendStream(VdGrp, pstStream, s32MilliSec); },
               pstStream);
}
ZV_S32 QUIL_VDEC_GetChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VIDEO_FRAME_INFO_T* pstFrameInfo,
                             ZV_S32 s32MilliSec) {
    return run(__func__, __LINE__,
               [&](vdec& v) { return v.ZV_VDEC_GetChnFrame(VdGrp, VdChn, pstFrameInfo, s32MilliSec); },
               pstFrameInfo);
}
ZV_S32 QUIL_VDEC_ReleaseChnFrame(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, const ZV_VIDEO_FRAME_INFO_T* pstFrameInfo) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_ReleaseChnFrame(VdGrp, VdChn, pstFrameInfo); },
               pstFrameInfo);
}
ZV_S32 QUIL_VDEC_GetUserData(ZV_VDEC_GRP VdGrp, ZV_VDEC_USERDATA_T* pstUserData) {
    // GetUserData writes through this pointer before it looks at the status, so null must be
    // stopped here.
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_GetUserData(VdGrp, pstUserData); }, pstUserData);
}
ZV_S32 QUIL_VDEC_ReleaseUserData(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USERDATA_T* pstUserData) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_ReleaseUserData(VdGrp, pstUserData); },
               pstUserData);
}
ZV_S32 QUIL_VDEC_SetUserPic(ZV_VDEC_GRP VdGrp, const ZV_VDEC_USRPIC_T* pstUsrPic) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_SetUserPic(VdGrp, pstUsrPic); }, pstUsrPic);
}
ZV_S32 QUIL_VDEC_EnableUserPic(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_EnableUserPic(VdGrp); });
}
ZV_S32 QUIL_VDEC_DisableUserPic(ZV_VDEC_GRP VdGrp) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_DisableUserPic(VdGrp); });
}
ZV_S32 QUIL_VDEC_SetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E enDisplayMode) {
    // The mode goes by value and is not range-checked on the host, so an unsuitable one shows up
    // only in the card's status.
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_SetDisplayMode(VdGrp, enDisplayMode); });
}
ZV_S32 QUIL_VDEC_GetDisplayMode(ZV_VDEC_GRP VdGrp, ZV_VDEC_DISPLAY_MODE_E* penDisplayMode) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_GetDisplayMode(VdGrp, penDisplayMode); },
               penDisplayMode);
}
ZV_S32 QUIL_VDEC_AttachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_POOL PoolId) {
    // Group, channel and pool are plain values with nothing to check for null, so they are
    // forwarded as given.
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_AttachPool(VdGrp, VdChn, PoolId); });
}
ZV_S32 QUIL_VDEC_DetachPool(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_DetachPool(VdGrp, VdChn); });
}
ZV_S32 QUIL_VDEC_EnableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_EnableChn(VdGrp, VdChn); });
}
ZV_S32 QUIL_VDEC_DisableChn(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_DisableChn(VdGrp, VdChn); });
}
ZV_S32 QUIL_VDEC_SetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, const ZV_VDEC_CHN_ATTR_T* pstChnAttr) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_SetChnAttr(VdGrp, VdChn, pstChnAttr); }, pstChnAttr);
}
ZV_S32 QUIL_VDEC_GetChnAttr(ZV_VDEC_GRP VdGrp, ZV_VDEC_CHN VdChn, ZV_VDEC_CHN_ATTR_T* pstChnAttr) {
    return run(__func__, __LINE__,
               [&](vdec& v) { return v.ZV_VDEC_GetChnAttr(VdGrp, VdChn, pstChnAttr); }, pstChnAttr);
}
ZV_S32 QUIL_VDEC_JpegDecodeOneFrame(ZV_VDEC_DEC_ONE_FRM_T* pstParam) {
    // One check covers both uses of pstParam, which is read for the request and written from the
    // reply.
    return run(__func__, __LINE__,
               [&](vdec& v) { return v.ZV_VDEC_JpegDecodeOneFrame(pstParam); }, pstParam);
}
ZV_S32 QUIL_VDEC_GetStreamBufInfo(ZV_VDEC_GRP VdGrp, ZV_VDEC_STREAM_BUF_INFO_T* pstStreamBufInfo) {
    return run(__func__, __LINE__,
               [&](vdec& v) { return v.ZV_VDEC_GetStreamBufInfo(VdGrp, pstStreamBufInfo); }, pstStreamBufInfo);
}
ZV_S32 QUIL_VDEC_GetVuiParam(ZV_VDEC_GRP VdGrp, ZV_VDEC_VUI_PARAM_T* pstVuiParam) {
    return run(__func__, __LINE__, [&](vdec& v) { return v.ZV_VDEC_GetVuiParam(VdGrp, pstVuiParam); },
               pstVuiParam);
}

}  // extern "C"
