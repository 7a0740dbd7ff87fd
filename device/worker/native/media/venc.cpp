// The encoder module's rows, forwarded to libzv_venc. Records cross as their raw images; the SVC
// configuration of a channel attribute and the user data travel as blobs of their own and are
// rebuilt here for the library, which copies what it keeps during the call.
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "logger.hpp"
#include "worker/native/media/frame.hpp"
#include "zv_venc_api.h"

namespace quil {
namespace worker {
namespace media {

namespace {

using Q = pkg::device::venc_response;
using R = pkg::device::venc_request;
using API = pkg::native::VENC_API;
using blob = pkg::uint8_array;
using s32 = int32_t;
using u32 = uint32_t;

// The table is keyed by plain integers, so every row turns its enumerator into its key through
// this cast.
constexpr int32_t id(API a) { return static_cast<int32_t>(a); }
// Sent as the result code by the hand-written handlers when an enumeration in the attribute is out
// of range; the library is not called then.
constexpr s32 illegal = illegal_param<Q>::code;
// Frames and buffers the host names must lie in card memory this process holds (check_held).
constexpr s32 k_venc_illegal = ZV_ERR_VENC_ILLEGAL_PARAM;

// The library function is a template argument, so each instantiation is an ordinary function of
// (Q*, R*) that a row can name. F must take exactly a VENC_CHN; ZV_VENC_SelectClearGrp fits
// because its parameter has that same type. The returned value is the whole reply, which is how
// ZV_VENC_GetFd hands over its descriptor.
template <ZV_S32 (*F)(VENC_CHN)>
bool by_chn(Q* q, R* r) {
    return serve<VENC_CHN>(q, r, [](VENC_CHN c) { return std::make_tuple(F(c)); });
}
// For calls that take a key and read one record. The lambda holds the record by value, so the
// pointer given to F is good only until F returns.
template <class K, class T, ZV_S32 (*F)(K, const T*)>
bool record_in(Q* q, R* r) {
    return serve<K, T>(q, r, [](K k, T t) { return std::make_tuple(F(k, &t)); });
}
// For calls that fill one record. The record goes back whatever F returned, so the reply has the
// same shape on success and on failure.
template <class K, class T, ZV_S32 (*F)(K, T*)>
bool record_out(Q* q, R* r) {
    return serve<K>(q, r, [](K k) {
        // Zeroed first, so that after a failed call the reply carries zeros, not stack bytes,
        // wherever F wrote nothing.
        T t{};
        s32 rc = F(k, &t);
        return std::make_tuple(rc, t);
    });
}

// The attribute's SVC list rebuilt from `svc` into `storage`. A blob shorter than its header or
// announcing a string that runs past its end is refused, as is an empty one.
bool rebuild_svc(ZV_VENC_CHN_ATTR_T& attr, const blob& svc, std::vector<uint8_t>& storage) {
    // Only the SVC mode has a list to rebuild; for any other mode the blob is not looked at and
    // may be empty.
    if (attr.stGopAttr.enGopMode != ZV_VENC_GOPMODE_SVC_T)
        return true;
    // The pointer and the header length are settled before the deserializer reads anything: a blob
    // one byte short of svc_header_size stops here, one of exactly that size goes on.
    if (!svc.data || svc.size < pkg::native::svc_header_size)
        return false;
    // The rebuilt list lives in `storage`, which belongs to the caller and has to stay alive until
    // the library call that takes `attr` has returned.
    return Q::deserialize_gop_svc_t(svc.data, svc.size, attr.stGopAttr.stSvcT, storage);
}

// The rows that take a channel attribute with its SVC blob; a list that cannot be rebuilt gets
// the -1 reply without a library call.
bool create_chn(Q* q, R* r) {
    // There are two ways to fail: returning false leaves this handler without a packed reply,
    // while an enumeration out of range is answered with a packed `illegal` code.
    const auto api = q->get_api();
    VENC_CHN c = 0;
    ZV_VENC_CHN_ATTR_T attr{};
    blob svc{};
    if (!q->unpack(api, &c, &attr, &svc))
        return false;
    // Must come before rebuild_svc, which reads enGopMode as an enumeration; loading a value
    // outside its range that way would be undefined.
    if (!enums_in_range(q, std::tie(attr)))
        return r->pack(api, illegal);
    // Declared at function level so that it outlives the library call below; inside a narrower
    // scope the attribute would be left pointing at freed memory.
    std::vector<uint8_t> storage;
    if (!rebuild_svc(attr, svc, storage)) {
        QUIL_LOG_AT(spdlog::level::err, "venc", "ZV_VENC_CreateChn", "veChn {}: deserialize gop svc fail", c);
        return false;
    }
    return r->pack(api, ZV_VENC_CreateChn(c, &attr));
}
// Follows the order of create_chn (unpack, range check, rebuild, call), but the library picks the
// channel, so the request carries none and the reply has a second value.
bool create_chn_ex(Q* q, R* r) {
    const auto api = q->get_api();
    ZV_VENC_CHN_ATTR_T attr{};
    blob svc{};
    if (!q->unpack(api, &attr, &svc))
        return false;
    // The channel is packed even on refusal, because the reply to this call is always a code
    // followed by a channel; -1 stands for no channel.
    if (!enums_in_range(q, std::tie(attr)))
        return r->pack(api, illegal, VENC_CHN{-1});
    std::vector<uint8_t> storage;
    if (!rebuild_svc(attr, svc, storage)) {
        QUIL_LOG_AT(spdlog::level::err, "venc", "ZV_VENC_CreateChnEx", "deserialize gop svc fail");
        return false;
    }
    // Starts at -1, so a failed call that leaves it alone does not report channel 0, which could
    // be a real one.
    VENC_CHN c = -1;
    const s32 rc = ZV_VENC_CreateChnEx(&c, &attr);
    return r->pack(api, rc, c);
}
// Same order as create_chn: the range check makes the mode readable, and the rebuilt list stays in
// `storage` until the library has returned.
bool set_chn_attr(Q* q, R* r) {
    const auto api = q->get_api();
    VENC_CHN c = 0;
    ZV_VENC_CHN_ATTR_T attr{};
    blob svc{};
    if (!q->unpack(api, &c, &attr, &svc))
        return false;
    if (!enums_in_range(q, std::tie(attr)))
        return r->pack(api, illegal);
    std::vector<uint8_t> storage;
    if (!rebuild_svc(attr, svc, storage)) {
        QUIL_LOG_AT(spdlog::level::err, "venc", "ZV_VENC_SetChnAttr", "deserialize gop svc fail");
        return false;
    }
    return r->pack(api, ZV_VENC_SetChnAttr(c, &attr));
}

// The attribute as the library returned it and its SVC list flattened; the list is read only
// after a successful call, so no pointer the library did not set is followed.
bool get_chn_attr(Q* q, R* r) {
    VENC_CHN c = 0;
    if (!q->unpack(q->get_api(), &c))
        return false;
    // Zeroed so that a failed call sends back zeros wherever the library wrote nothing.
    ZV_VENC_CHN_ATTR_T attr{};
    const s32 rc = ZV_VENC_GetChnAttr(c, &attr);
    // These stay null and 0 after a failed call or for a mode other than SVC, and the reply then
    // carries an empty blob.
    uint8_t* svc = nullptr;
    uint32_t size = 0;
    if (rc == 0 && attr.stGopAttr.enGopMode == ZV_VENC_GOPMODE_SVC_T) {
        if (!R::serialize_gop_svc_t(attr.stGopAttr.stSvcT, svc, size)) {
            QUIL_LOG_AT(spdlog::level::err, "venc", "ZV_VENC_GetChnAttr", "serialize gop svc fail");
            return false;
        }
    }
    // The blob only borrows `svc`, so the result is kept in `ok` and the buffer is freed after
    // pack has read it. Returning pack's result directly would leak the buffer.
    const bool ok = r->pack(q->get_api(), rc, attr, blob{svc, size});
    // The serializer hands over a buffer the caller must release; with no list this is
    // free(nullptr), which does nothing.
    std::free(svc);
    return ok;
}

// Both the pointer and the length in the host's record are replaced by those of the received blob.
// If the record says 100 bytes and the blob holds 12, the library is told 12. The const_cast is
// there because the record's field is not const.
bool set_usr_data(Q* q, R* r) {
    return serve<VENC_CHN, ZV_VENC_USR_DATA_T, blob>(q, r, [](VENC_CHN c, ZV_VENC_USR_DATA_T u, blob data) {
        u.pu8UsrData = const_cast<ZV_U8*>(data.data);
        u.u32DataSize = data.size;
        return std::make_tuple(ZV_VENC_SetUsrData(c, &u));
    });
}

// The caller's capacity, bounded by the most user data a channel keeps; the blob holds no more
// than the library reported and the buffer holds.
bool get_usr_data(Q* q, R* r) {
    // Only u32DataSize is used from the incoming record, so its flag needs no range check and its
    // pointer never reaches the library.
    const auto api = q->get_api();
    VENC_CHN c = 0;
    ZV_VENC_USR_DATA_T in{};
    if (!q->unpack(api, &c, &in))
        return false;
    // The smaller of the two sizes, so a huge request cannot force a huge allocation.
    const u32 room = in.u32DataSize < ZV_VENC_MAX_USR_DATA_SIZE ? in.u32DataSize : ZV_VENC_MAX_USR_DATA_SIZE;
    // With a capacity of 0 one byte is still allocated, since data() of an empty vector may be
    // null; the library is told 0 all the same.
    std::vector<uint8_t> buffer(room ? room : 1);
    ZV_VENC_USR_DATA_T out{};
    out.pu8UsrData = buffer.data();
    out.u32DataSize = room;
    const s32 rc = ZV_VENC_GetUsrData(c, &out);
    // With room for 64 bytes, a reported 20 sends 20 and a reported 100 sends 64; a failed call
    // sends none. The record itself is packed with the size the library left in it.
    const u32 n = rc == 0 ? (out.u32DataSize < room ? out.u32DataSize : room) : 0;
    return r->pack(api, rc, out, blob{buffer.data(), n});
}

}  // namespace

// Calls that fit a common shape are instantiated from the templates above; a lambda handles those
// with extra arguments or checks. A new row that takes a channel attribute needs the rebuild
// steps, not record_in, or its SVC list would be missing.
table<Q, R> venc_table() {
    return {
        {id(API::ZV_VENC_Init),
         [](Q* q, R* r) {
             return serve<ZV_VENC_MOD_ATTR_T>(q, r, [](ZV_VENC_MOD_ATTR_T a) { return std::make_tuple(ZV_VENC_Init(&a)); });
         }},
        {id(API::ZV_VENC_Deinit),
         [](Q* q, R* r) { return serve<>(q, r, [] { return std::make_tuple(ZV_VENC_Deinit()); }); }},
        {id(API::ZV_VENC_CreateChn), create_chn},
        {id(API::ZV_VENC_CreateChnEx), create_chn_ex},
        {id(API::ZV_VENC_DestroyChn), by_chn<ZV_VENC_DestroyChn>},
        {id(API::ZV_VENC_SendFrame),
         [](Q* q, R* r) {
             return serve<VENC_CHN, ZV_VIDEO_FRAME_INFO_T, s32>(q, r, [](VENC_CHN c, ZV_VIDEO_FRAME_INFO_T f, s32 ms) {
                 // A nonzero code from the check becomes the reply, and the conditional then skips
                 // the library call.
                 const s32 rc = check_frame("venc", "ZV_VENC_SendFrame", "frame", f.stVFrame, k_venc_illegal);
                 return std::make_tuple(rc != 0 ? rc : ZV_VENC_SendFrame(c, &f, ms));
             });
         }},
        {id(API::ZV_VENC_SendFrameEx),
         [](Q* q, R* r) {
             return serve<VENC_CHN, ZV_USER_FRAME_INFO_T, s32>(q, r, [](VENC_CHN c, ZV_USER_FRAME_INFO_T f, s32 ms) {
                 // The picture sits one level deeper here, inside stUserFrame, but the check and
                 // its effect are those of ZV_VENC_SendFrame.
                 const s32 rc =
                     check_frame("venc", "ZV_VENC_SendFrameEx", "frame", f.stUserFrame.stVFrame, k_venc_illegal);
                 return std::make_tuple(rc != 0 ? rc : ZV_VENC_SendFrameEx(c, &f, ms));
             });
         }},
        {id(API::ZV_VENC_SelectGrp),
         [](Q* q, R* r) {
             return serve<VENC_GRP, s32>(q, r, [](VENC_GRP g, s32 ms) {
                 ZV_CHN_STREAM_STATUS_T st{};
                 s32 rc = ZV_VENC_SelectGrp(g, &st, ms);
                 return std::make_tuple(rc, st);
             });
         }},
        {id(API::ZV_VENC_SelectClearGrp), by_chn<ZV_VENC_SelectClearGrp>},
        {id(API::ZV_VENC_SelectGrpAddChn),
         [](Q* q, R* r) {
             return serve<VENC_GRP, VENC_CHN>(
                 q, r, [](VENC_GRP g, VENC_CHN c) { return std::make_tuple(ZV_VENC_SelectGrpAddChn(g, c)); });
         }},
        {id(API::ZV_VENC_SelectGrpDeleteChn),
         [](Q* q, R* r) {
             return serve<VENC_GRP, VENC_CHN>(
                 q, r, [](VENC_GRP g, VENC_CHN c) { return std::make_tuple(ZV_VENC_SelectGrpDeleteChn(g, c)); });
         }},
        {id(API::ZV_VENC_SelectGrpQuery), record_out<VENC_GRP, ZV_VENC_SELECT_GRP_PARAM_T, ZV_VENC_SelectGrpQuery>},
        {id(API::ZV_VENC_GetFd), by_chn<ZV_VENC_GetFd>},
        {id(API::ZV_VENC_GetStream),
         [](Q* q, R* r) {
             return serve<VENC_CHN, s32>(q, r, [](VENC_CHN c, s32 ms) {
                 // Only this record goes back, not the stream bytes it describes. The
                 // ZV_VENC_ReleaseStream row takes the same record type from the host.
                 ZV_VENC_STREAM_T st{};
                 s32 rc = ZV_VENC_GetStream(c, &st, ms);
                 return std::make_tuple(rc, st);
             });
         }},
        {id(API::ZV_VENC_ReleaseStream), record_in<VENC_CHN, ZV_VENC_STREAM_T, ZV_VENC_ReleaseStream>},
        {id(API::ZV_VENC_GetStreamBufInfo), record_out<VENC_CHN, ZV_VENC_STREAM_BUF_INFO_T, ZV_VENC_GetStreamBufInfo>},
        {id(API::ZV_VENC_StartRecvFrame), record_in<VENC_CHN, ZV_VENC_RECV_PIC_PARAM_T, ZV_VENC_StartRecvFrame>},
        {id(API::ZV_VENC_StopRecvFrame), by_chn<ZV_VENC_StopRecvFrame>},
        {id(API::ZV_VENC_ResetChn), by_chn<ZV_VENC_ResetChn>},
        {id(API::ZV_VENC_SetRoiAttr), record_in<VENC_CHN, ZV_VENC_ROI_ATTR_T, ZV_VENC_SetRoiAttr>},
        {id(API::ZV_VENC_GetRoiAttr),
         [](Q* q, R* r) {
             // The index stands between the key and the output pointer, so record_out does not
             // fit.
             return serve<VENC_CHN, u32>(q, r, [](VENC_CHN c, u32 index) {
                 ZV_VENC_ROI_ATTR_T a{};
                 s32 rc = ZV_VENC_GetRoiAttr(c, index, &a);
                 return std::make_tuple(rc, a);
             });
         }},
        {id(API::ZV_VENC_SetRcParam), record_in<VENC_CHN, ZV_VENC_RC_PARAM_T, ZV_VENC_SetRcParam>},
        {id(API::ZV_VENC_GetRcParam), record_out<VENC_CHN, ZV_VENC_RC_PARAM_T, ZV_VENC_GetRcParam>},
        {id(API::ZV_VENC_SetModParam), record_in<ZV_VENC_ENCODER_TYPE_E, ZV_VENC_MOD_PARAM_T, ZV_VENC_SetModParam>},
        {id(API::ZV_VENC_GetModParam), record_out<ZV_VENC_ENCODER_TYPE_E, ZV_VENC_MOD_PARAM_T, ZV_VENC_GetModParam>},
        {id(API::ZV_VENC_SetVuiParam), record_in<VENC_CHN, ZV_VENC_VUI_PARAM_T, ZV_VENC_SetVuiParam>},
        {id(API::ZV_VENC_GetVuiParam), record_out<VENC_CHN, ZV_VENC_VUI_PARAM_T, ZV_VENC_GetVuiParam>},
        {id(API::ZV_VENC_SetChnAttr), set_chn_attr},
        {id(API::ZV_VENC_GetChnAttr), get_chn_attr},
        {id(API::ZV_VENC_SetRateJamStrategy), record_in<VENC_CHN, ZV_VENC_RATE_JAM_CFG_T, ZV_VENC_SetRateJamStrategy>},
        {id(API::ZV_VENC_GetRateJamStrategy), record_out<VENC_CHN, ZV_VENC_RATE_JAM_CFG_T, ZV_VENC_GetRateJamStrategy>},
        {id(API::ZV_VENC_SetSuperFrameStrategy),
         record_in<VENC_CHN, ZV_VENC_SUPERFRAME_CFG_T, ZV_VENC_SetSuperFrameStrategy>},
        {id(API::ZV_VENC_GetSuperFrameStrategy),
         record_out<VENC_CHN, ZV_VENC_SUPERFRAME_CFG_T, ZV_VENC_GetSuperFrameStrategy>},
        {id(API::ZV_VENC_SetIntraRefresh), record_in<VENC_CHN, ZV_VENC_INTRA_REFRESH_T, ZV_VENC_SetIntraRefresh>},
        {id(API::ZV_VENC_GetIntraRefresh), record_out<VENC_CHN, ZV_VENC_INTRA_REFRESH_T, ZV_VENC_GetIntraRefresh>},
        {id(API::ZV_VENC_SetUsrData), set_usr_data},
        {id(API::ZV_VENC_GetUsrData), get_usr_data},
        {id(API::ZV_VENC_SetSliceSplit), record_in<VENC_CHN, ZV_VENC_SLICE_SPLIT_T, ZV_VENC_SetSliceSplit>},
        {id(API::ZV_VENC_GetSliceSplit), record_out<VENC_CHN, ZV_VENC_SLICE_SPLIT_T, ZV_VENC_GetSliceSplit>},
        {id(API::ZV_VENC_RequestIDR),
         [](Q* q, R* r) {
             return serve<VENC_CHN, ZV_BOOL>(q, r, [](VENC_CHN c, ZV_BOOL b) { return std::make_tuple(ZV_VENC_RequestIDR(c, b)); });
         }},
        {id(API::ZV_VENC_QueryStatus), record_out<VENC_CHN, ZV_VENC_CHN_STATUS_T, ZV_VENC_QueryStatus>},
        {id(API::ZV_VENC_SetJpegParam), record_in<VENC_CHN, ZV_VENC_JPEG_PARAM_T, ZV_VENC_SetJpegParam>},
        {id(API::ZV_VENC_GetJpegParam), record_out<VENC_CHN, ZV_VENC_JPEG_PARAM_T, ZV_VENC_GetJpegParam>},
        {id(API::ZV_VENC_JpegEncodeOneFrame),
         [](Q* q, R* r) {
             // The record is both input and output: the library may write to `p`, and the whole of
             // it is returned.
             return serve<ZV_JPEG_ENCODE_ONCE_PARAMS_T>(q, r, [](ZV_JPEG_ENCODE_ONCE_PARAMS_T p) {
                 constexpr const char* fn = "ZV_VENC_JpegEncodeOneFrame";
                 s32 rc = check_planes("venc", fn, "picture", p.u64PhyAddr, p.u32PicStride, 3, p.u32Width, p.u32Height,
                                       k_venc_illegal, format_bits(p.enImgFormat));
                 // A zero address skips the check and goes to the library as sent; any other must
                 // cover u32Len bytes of held memory.
                 if (rc == 0 && p.ulPhyAddr != 0)
                     rc = check_held("venc", fn, "stream buffer", p.ulPhyAddr, p.u32Len, k_venc_illegal);
                 // Reached with 0 only if no check failed, so the reply otherwise carries the
                 // first failing check's code.
                 if (rc == 0)
                     rc = ZV_VENC_JpegEncodeOneFrame(&p);
                 // After a refusal the record goes back just as it arrived.
                 return std::make_tuple(rc, p);
             });
         }},
        {id(API::ZV_VENC_JpegGetThumbnail), [](Q*, R*) { return false; }},
    };
}

}  // namespace media
}  // namespace worker
}  // namespace quil
