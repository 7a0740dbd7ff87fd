// The decoder module's rows, forwarded to libzv_vdec. Records cross as their raw images; a stream
// packet's bytes travel as a blob behind its record, the user data as a blob behind the reply's
// record. The two calls that read card memory through a record's addresses (the header parse
// and the one-picture JPEG decode) get this process's own mappings of the physical ranges the
// host named, which must lie in card memory; the host's address values never reach the library.
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "logger.hpp"
#include "worker/impl/card_map.hpp"
#include "worker/native/media/frame.hpp"
#include "zv_vdec_api.h"

namespace quil {
namespace worker {
namespace media {

namespace {

using Q = pkg::device::vdec_response;
using R = pkg::device::vdec_request;
using API = pkg::native::VDEC_API;
using blob = pkg::uint8_array;
using s32 = int32_t;
using u32 = uint32_t;
using u64 = uint64_t;

constexpr s32 k_illegal = ZV_ERR_VDEC_ILLEGAL_PARAM;
// A count at or above this one initialises the card with its defaults.
constexpr u32 k_default_groups = 165;

constexpr int32_t id(API a) { return static_cast<int32_t>(a); }

template <ZV_S32 (*F)(ZV_VDEC_GRP)>
bool by_grp(Q* q, R* r) {
    return serve<ZV_VDEC_GRP>(q, r, [](ZV_VDEC_GRP g) { return std::make_tuple(F(g)); });
}
template <ZV_S32 (*F)(ZV_VDEC_GRP, ZV_VDEC_CHN)>
bool by_chn(Q* q, R* r) {
    return serve<ZV_VDEC_GRP, ZV_VDEC_CHN>(q, r, [](ZV_VDEC_GRP g, ZV_VDEC_CHN c) { return std::make_tuple(F(g, c)); });
}
template <class T, ZV_S32 (*F)(ZV_VDEC_GRP, const T*)>
bool record_in(Q* q, R* r) {
    return serve<ZV_VDEC_GRP, T>(q, r, [](ZV_VDEC_GRP g, T t) { return std::make_tuple(F(g, &t)); });
}
template <class T, ZV_S32 (*F)(ZV_VDEC_GRP, T*)>
bool record_out(Q* q, R* r) {
    return serve<ZV_VDEC_GRP>(q, r, [](ZV_VDEC_GRP g) {
        T t{};
        const s32 rc = F(g, &t);
        return std::make_tuple(rc, t);
    });
}

// A group's own stream buffer, when the host names one, must lie in card memory this process
// holds; 0, or the illegal-parameter code with one log line.
s32 held_stream_buffer(const char* fn, const ZV_VDEC_GRP_ATTR_T& a) {
    if (a.stStreamBufAddr.u64PhyAddr == 0)
        return 0;
    return check_held("vdec", fn, "stream buffer", a.stStreamBufAddr.u64PhyAddr, a.u32StreamBufSize, k_illegal);
}
template <ZV_S32 (*F)(ZV_VDEC_GRP, const ZV_VDEC_GRP_ATTR_T*)>
bool grp_attr_in(Q* q, R* r) {
    return serve<ZV_VDEC_GRP, ZV_VDEC_GRP_ATTR_T>(q, r, [](ZV_VDEC_GRP g, ZV_VDEC_GRP_ATTR_T a) {
        const s32 rc = held_stream_buffer("group attributes", a);
        return std::make_tuple(rc != 0 ? rc : F(g, &a));
    });
}

// This process's mappings of the card ranges of one call, undone when the call's rows end.
class call_maps {
public:
    // The address of [phy, phy + size) in this process; null when the range is not inside one
    // block of card memory or does not map. A refusal is logged under `fn`.
    void* map(const char* fn, const char* what, u64 phy, u64 size) {
        if (check_held("vdec", fn, what, phy, size, k_illegal) != 0)
            return nullptr;
        auto m = std::make_unique<temp_map>(phy, static_cast<u32>(size));
        if (m->get() == nullptr) {
            QUIL_LOG_AT(spdlog::level::err, "vdec", fn, "{} at {:#x} of {} bytes was not mapped", what, phy, size);
            return nullptr;
        }
        void* v = m->get();
        m_maps.push_back(std::move(m));
        return v;
    }
    // A buffer whose size the library finds out (a decoded picture's plane): mapped from `phy`
    // to the end of its block.
    void* map_to_block_end(const char* fn, const char* what, u64 phy) {
        const u64 room = held_room(phy);
        return map(fn, what, phy, room > UINT32_MAX ? UINT32_MAX : room);
    }

private:
    std::vector<std::unique_ptr<temp_map>> m_maps;
};

bool extract_stream_header_info(Q* q, R* r) {
    const auto api = q->get_api();
    ZV_VDEC_STREAM_T stream{};
    ZV_PAYLOAD_TYPE_E type{};
    if (!q->unpack(api, &stream, &type))
        return false;
    ZV_VDEC_BITSTREAM_INFO_T info{};
    if (!enums_in_range(q, std::tie(stream, type)))
        return r->pack(api, k_illegal, info);
    call_maps maps;
    void* bytes = maps.map("ZV_VDEC_ExtractStreamHeaderInfo", "stream", stream.u64PhyAddr, stream.u32StreamPackLen);
    if (bytes == nullptr)
        return r->pack(api, k_illegal, info);
    stream.pu8Addr = static_cast<ZV_U8*>(bytes);
    const s32 rc = ZV_VDEC_ExtractStreamHeaderInfo(&stream, type, &info);
    return r->pack(api, rc, info);
}

// The stream and the output planes named by physical address; the record goes back with the
// caller's own address values in the fields the worker pointed at its mappings.
bool jpeg_decode_one_frame(Q* q, R* r) {
    const auto api = q->get_api();
    ZV_VDEC_DEC_ONE_FRM_T p{};
    if (!q->unpack(api, &p))
        return false;
    if (!enums_in_range(q, std::tie(p)))
        return r->pack(api, k_illegal, p);
    const ZV_VDEC_DEC_ONE_FRM_T sent = p;
    constexpr const char* fn = "ZV_VDEC_JpegDecodeOneFrame";
    call_maps maps;
    ZV_VIDEO_FRAME_T& f = p.stFrame;
    bool ok = true;
    void* bytes = maps.map(fn, "stream", p.stStream.u64PhyAddr, p.stStream.u32StreamPackLen);
    ok = bytes != nullptr;
    p.stStream.pu8Addr = static_cast<ZV_U8*>(bytes);
    static const char* const planes[3] = {"plane 0", "plane 1", "plane 2"};
    for (int k = 0; k < 3 && ok; ++k) {
        if (k == 2 && f.u64PhyAddr[k] == 0) {  // a third plane is optional
            f.u64VirAddr[k] = 0;
            continue;
        }
        void* v = maps.map_to_block_end(fn, planes[k], f.u64PhyAddr[k]);
        ok = v != nullptr;
        f.u64VirAddr[k] = address(v);
    }
    const s32 rc = ok ? ZV_VDEC_JpegDecodeOneFrame(&p) : k_illegal;
    if (!ok)
        p = sent;
    p.stStream.pu8Addr = sent.stStream.pu8Addr;
    for (int k = 0; k < 3; ++k)
        f.u64VirAddr[k] = sent.stFrame.u64VirAddr[k];
    return r->pack(api, rc, p);
}

bool send_stream(Q* q, R* r) {
    return serve<ZV_VDEC_GRP, ZV_VDEC_STREAM_T, s32, blob>(q, r, [](ZV_VDEC_GRP g, ZV_VDEC_STREAM_T s, s32 ms, blob b) {
        s.u32StreamPackLen = b.size;
        s.pu8Addr = b.size != 0 ? const_cast<ZV_U8*>(b.data) : nullptr;
        return std::make_tuple(ZV_VDEC_SendStream(g, &s, ms));
    });
}

// The record as the library filled it, then at most `u32BufSize` of its `u32Len` bytes.
bool get_user_data(Q* q, R* r) {
    return serve<ZV_VDEC_GRP>(q, r, [](ZV_VDEC_GRP g) {
        ZV_VDEC_USERDATA_T u{};
        const s32 rc = ZV_VDEC_GetUserData(g, &u);
        blob bytes{};
        if (rc == 0 && u.u32Len != 0 && u.pu8Addr != nullptr) {
            const u32 n = u.u32Len < u.u32BufSize ? u.u32Len : u.u32BufSize;
            if (n != 0)
                bytes = blob{u.pu8Addr, n};
        }
        return std::make_tuple(rc, u, bytes);
    });
}

}  // namespace

table<Q, R> vdec_table() {
    return {
        {id(API::ZV_VDEC_Init),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_MOD_ATTR_T>(q, r, [](ZV_VDEC_MOD_ATTR_T a) {
                 return std::make_tuple(ZV_VDEC_Init(a.u32MaxGroupCount < k_default_groups ? &a : nullptr));
             });
         }},
        {id(API::ZV_VDEC_Deinit),
         [](Q* q, R* r) { return serve<>(q, r, [] { return std::make_tuple(ZV_VDEC_Deinit()); }); }},
        {id(API::ZV_VDEC_ExtractStreamHeaderInfo), extract_stream_header_info},
        {id(API::ZV_VDEC_CreateGrp), grp_attr_in<ZV_VDEC_CreateGrp>},
        {id(API::ZV_VDEC_CreateGrpEx),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP_ATTR_T>(q, r, [](ZV_VDEC_GRP_ATTR_T a) {
                 ZV_VDEC_GRP g = -1;
                 s32 rc = held_stream_buffer("ZV_VDEC_CreateGrpEx", a);
                 if (rc == 0)
                     rc = ZV_VDEC_CreateGrpEx(&g, &a);
                 return std::make_tuple(rc, g);
             });
         }},
        {id(API::ZV_VDEC_DestroyGrp), by_grp<ZV_VDEC_DestroyGrp>},
        {id(API::ZV_VDEC_GetGrpAttr), record_out<ZV_VDEC_GRP_ATTR_T, ZV_VDEC_GetGrpAttr>},
        {id(API::ZV_VDEC_SetGrpAttr), grp_attr_in<ZV_VDEC_SetGrpAttr>},
        {id(API::ZV_VDEC_StartRecvStream), record_in<ZV_VDEC_RECV_PIC_PARAM_T, ZV_VDEC_StartRecvStream>},
        {id(API::ZV_VDEC_StopRecvStream), by_grp<ZV_VDEC_StopRecvStream>},
        {id(API::ZV_VDEC_QueryStatus), record_out<ZV_VDEC_GRP_STATUS_T, ZV_VDEC_QueryStatus>},
        {id(API::ZV_VDEC_ResetGrp), by_grp<ZV_VDEC_ResetGrp>},
        {id(API::ZV_VDEC_SetGrpParam), record_in<ZV_VDEC_GRP_PARAM_T, ZV_VDEC_SetGrpParam>},
        {id(API::ZV_VDEC_GetGrpParam), record_out<ZV_VDEC_GRP_PARAM_T, ZV_VDEC_GetGrpParam>},
        {id(API::ZV_VDEC_SelectGrp),
         [](Q* q, R* r) {
             return serve<s32>(q, r, [](s32 ms) {
                 auto set = std::make_unique<ZV_VDEC_GRP_SET_INFO_T>();
                 const s32 rc = ZV_VDEC_SelectGrp(set.get(), ms);
                 return std::make_tuple(rc, *set);
             });
         }},
        {id(API::ZV_VDEC_SendStream), send_stream},
        {id(API::ZV_VDEC_GetChnFrame),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP, ZV_VDEC_CHN, s32>(q, r, [](ZV_VDEC_GRP g, ZV_VDEC_CHN c, s32 ms) {
                 ZV_VIDEO_FRAME_INFO_T f{};
                 const s32 rc = ZV_VDEC_GetChnFrame(g, c, &f, ms);
                 return std::make_tuple(rc, f);
             });
         }},
        {id(API::ZV_VDEC_ReleaseChnFrame),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP, ZV_VDEC_CHN, ZV_VIDEO_FRAME_INFO_T>(
                 q, r, [](ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_VIDEO_FRAME_INFO_T f) {
                     const frame_release guard(f.stVFrame);
                     return std::make_tuple(ZV_VDEC_ReleaseChnFrame(g, c, &f));
                 });
         }},
        {id(API::ZV_VDEC_GetUserData), get_user_data},
        {id(API::ZV_VDEC_ReleaseUserData), record_in<ZV_VDEC_USERDATA_T, ZV_VDEC_ReleaseUserData>},
        {id(API::ZV_VDEC_SetUserPic),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP, ZV_VDEC_USRPIC_T>(q, r, [](ZV_VDEC_GRP g, ZV_VDEC_USRPIC_T u) {
                 s32 rc = 0;
                 for (int c = 0; c < ZV_VDEC_MAX_CHN_NUM && rc == 0; ++c)
                     rc = check_frame("vdec", "ZV_VDEC_SetUserPic", "user picture", u.stFrmInfo[c].stVFrame, k_illegal);
                 return std::make_tuple(rc != 0 ? rc : ZV_VDEC_SetUserPic(g, &u));
             });
         }},
        {id(API::ZV_VDEC_EnableUserPic), by_grp<ZV_VDEC_EnableUserPic>},
        {id(API::ZV_VDEC_DisableUserPic), by_grp<ZV_VDEC_DisableUserPic>},
        {id(API::ZV_VDEC_SetDisplayMode),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP, ZV_VDEC_DISPLAY_MODE_E>(
                 q, r, [](ZV_VDEC_GRP g, ZV_VDEC_DISPLAY_MODE_E m) { return std::make_tuple(ZV_VDEC_SetDisplayMode(g, m)); });
         }},
        {id(API::ZV_VDEC_GetDisplayMode), record_out<ZV_VDEC_DISPLAY_MODE_E, ZV_VDEC_GetDisplayMode>},
        {id(API::ZV_VDEC_AttachPool),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP, ZV_VDEC_CHN, ZV_POOL>(q, r, [](ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_POOL p) {
                 return std::make_tuple(ZV_VDEC_AttachPool(g, c, p));
             });
         }},
        {id(API::ZV_VDEC_DetachPool), by_chn<ZV_VDEC_DetachPool>},
        {id(API::ZV_VDEC_EnableChn), by_chn<ZV_VDEC_EnableChn>},
        {id(API::ZV_VDEC_DisableChn), by_chn<ZV_VDEC_DisableChn>},
        {id(API::ZV_VDEC_SetChnAttr),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP, ZV_VDEC_CHN, ZV_VDEC_CHN_ATTR_T>(
                 q, r, [](ZV_VDEC_GRP g, ZV_VDEC_CHN c, ZV_VDEC_CHN_ATTR_T a) {
                     return std::make_tuple(ZV_VDEC_SetChnAttr(g, c, &a));
                 });
         }},
        {id(API::ZV_VDEC_GetChnAttr),
         [](Q* q, R* r) {
             return serve<ZV_VDEC_GRP, ZV_VDEC_CHN>(q, r, [](ZV_VDEC_GRP g, ZV_VDEC_CHN c) {
                 ZV_VDEC_CHN_ATTR_T a{};
                 const s32 rc = ZV_VDEC_GetChnAttr(g, c, &a);
                 return std::make_tuple(rc, a);
             });
         }},
        {id(API::ZV_VDEC_JpegDecodeOneFrame), jpeg_decode_one_frame},
        {id(API::ZV_VDEC_GetStreamBufInfo), record_out<ZV_VDEC_STREAM_BUF_INFO_T, ZV_VDEC_GetStreamBufInfo>},
        {id(API::ZV_VDEC_GetVuiParam), record_out<ZV_VDEC_VUI_PARAM_T, ZV_VDEC_GetVuiParam>},
    };
}

}  // namespace media
}  // namespace worker
}  // namespace quil
