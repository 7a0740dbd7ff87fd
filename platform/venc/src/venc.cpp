// libzv_venc: the encoder module of the emulated card. 64 channels keep their attributes (with
// the library's own copy of the SVC strings), parameters and user data; select groups gather
// channels. Frames are not encoded yet: a channel that receives refuses them with
// ZV_ERR_VENC_NOT_SUPPORT, so no stream is ever queued.

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "zv_venc_api.h"

namespace {

struct channel {
    bool exists = false;
    bool receiving = false;
    ZV_VENC_CHN_ATTR_T attr{};
    std::vector<std::string> svc;          // the library's copy of the SVC strings
    std::vector<ZV_S8*> svc_table;         // points into `svc`, ended by null
    std::array<ZV_VENC_ROI_ATTR_T, 8> roi{};
    ZV_VENC_RC_PARAM_T rc{};
    ZV_VENC_VUI_PARAM_T vui{};
    ZV_VENC_RATE_JAM_CFG_T jam{};
    ZV_VENC_SUPERFRAME_CFG_T super{};
    ZV_VENC_INTRA_REFRESH_T refresh{};
    ZV_VENC_SLICE_SPLIT_T slice{};
    ZV_VENC_JPEG_PARAM_T jpeg{};
    bool usr_enable = false;
    std::vector<uint8_t> usr;
    ZV_S32 left_recv = -1;  // frames still to take, -1 without limit
    int fd = -1;            // readable while a pack waits
};

struct module {
    std::mutex mtx;
    std::condition_variable cv;
    int inits = 0;
    std::array<channel, ZV_VENC_MAX_CHN_NUM> chn;
    std::array<std::array<bool, ZV_VENC_MAX_CHN_NUM>, ZV_VENC_MAX_GRP_NUM> grp{};
    std::array<ZV_VENC_MOD_PARAM_T, 4> mod{};
};
module& m() {
    static module* v = new module;
    return *v;
}

bool chn_ok(VENC_CHN c) { return c >= 0 && c < ZV_VENC_MAX_CHN_NUM; }
bool grp_ok(VENC_GRP g) { return g >= 0 && g < ZV_VENC_MAX_GRP_NUM; }

// The existing channel `c` in `*out`; 0 or the library's code.
ZV_S32 find(VENC_CHN c, channel** out) {
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    if (!chn_ok(c))
        return ZV_ERR_VENC_INVALID_CHNID;
    if (!m().chn[c].exists)
        return ZV_ERR_VENC_UNEXIST;
    *out = &m().chn[c];
    return 0;
}

// The attribute kept with the library's own copy of its SVC strings.
ZV_S32 keep_attr(channel& ch, const ZV_VENC_CHN_ATTR_T& a) {
    const ZV_VENC_GOP_MODE_E mode = a.stGopAttr.enGopMode;
    if (mode < ZV_VENC_GOPMODE_NORMALP || mode >= ZV_VENC_GOPMODE_BUTT)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::vector<std::string> svc;
    if (mode == ZV_VENC_GOPMODE_SVC_T && a.stGopAttr.stSvcT.s8SvcTCfg)
        for (ZV_S8** p = a.stGopAttr.stSvcT.s8SvcTCfg; *p; ++p)
            svc.emplace_back(reinterpret_cast<const char*>(*p));
    ch.attr = a;
    ch.svc = std::move(svc);
    ch.svc_table.clear();
    for (auto& s : ch.svc)
        ch.svc_table.push_back(reinterpret_cast<ZV_S8*>(&s[0]));
    ch.svc_table.push_back(nullptr);
    if (mode == ZV_VENC_GOPMODE_SVC_T)
        ch.attr.stGopAttr.stSvcT.s8SvcTCfg = ch.svc.empty() ? nullptr : ch.svc_table.data();
    return 0;
}

ZV_S32 create(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* a) {
    channel& ch = m().chn[c];
    if (ch.exists)
        return ZV_ERR_VENC_EXIST;
    ch = channel{};
    if (ZV_S32 rc = keep_attr(ch, *a))
        return rc;
    ch.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ch.exists = true;
    return 0;
}

template <class T>
ZV_S32 put(VENC_CHN c, const T* in, T channel::*field) {
    if (!in)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->*field = *in;
    return 0;
}
template <class T>
ZV_S32 get(VENC_CHN c, T* out, T channel::*field) {
    if (!out)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    *out = ch->*field;
    return 0;
}

// Waits up to `ms` (-1 for ever) for `ready`; false when the time ran out.
template <class P>
bool wait_for(std::unique_lock<std::mutex>& l, ZV_S32 ms, P ready) {
    if (ms < 0) {
        m().cv.wait(l, ready);
        return true;
    }
    return m().cv.wait_for(l, std::chrono::milliseconds(ms), ready);
}

}  // namespace

extern "C" {

ZV_S32 ZV_VENC_Init(const ZV_VENC_MOD_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    if (a->enVencType < ZV_VENC_VIDEO_ENCODER || a->enVencType > ZV_VENC_MULTI_ENCODER)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    ++m().inits;
    return 0;
}

ZV_S32 ZV_VENC_Deinit(ZV_VOID) {
    std::lock_guard<std::mutex> l(m().mtx);
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    if (m().inits == 1)
        for (const auto& ch : m().chn)
            if (ch.exists)
                return ZV_ERR_VENC_NOT_PERM;
    --m().inits;
    return 0;
}

ZV_S32 ZV_VENC_CreateChn(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    if (!chn_ok(c))
        return ZV_ERR_VENC_INVALID_CHNID;
    return create(c, a);
}

ZV_S32 ZV_VENC_CreateChnEx(VENC_CHN* c, const ZV_VENC_CHN_ATTR_T* a) {
    if (!c || !a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    for (VENC_CHN i = 0; i < ZV_VENC_MAX_CHN_NUM; ++i)
        if (!m().chn[i].exists) {
            ZV_S32 rc = create(i, a);
            if (rc == 0)
                *c = i;
            return rc;
        }
    return ZV_ERR_VENC_NOMEM;
}

ZV_S32 ZV_VENC_DestroyChn(VENC_CHN c) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    if (ch->receiving)
        return ZV_ERR_VENC_NOT_PERM;
    if (ch->fd >= 0)
        ::close(ch->fd);
    *ch = channel{};
    for (auto& g : m().grp)
        g[c] = false;
    m().cv.notify_all();
    return 0;
}

ZV_S32 ZV_VENC_SendFrame(VENC_CHN c, const ZV_VIDEO_FRAME_INFO_T* f, ZV_S32 ms) {
    if (!f)
        return ZV_ERR_VENC_NULL_PTR;
    if (ms < -1)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    if (!ch->receiving)
        return ZV_ERR_VENC_NOT_PERM;
    return ZV_ERR_VENC_NOT_SUPPORT;
}

ZV_S32 ZV_VENC_SendFrameEx(VENC_CHN c, const ZV_USER_FRAME_INFO_T* f, ZV_S32 ms) {
    return f ? ZV_VENC_SendFrame(c, &f->stUserFrame, ms) : ZV_ERR_VENC_NULL_PTR;
}

ZV_S32 ZV_VENC_SelectGrp(VENC_GRP g, ZV_CHN_STREAM_STATUS_T* st, ZV_S32 ms) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    if (!grp_ok(g) || ms < -1)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::unique_lock<std::mutex> l(m().mtx);
    if (m().inits == 0)
        return ZV_ERR_VENC_NOT_INIT;
    // no channel queues a pack while frames are not encoded: the wait runs out
    if (ms < 0)
        return ZV_ERR_VENC_NOT_SUPPORT;
    if (!wait_for(l, ms, [] { return false; }))
        return ZV_ERR_VENC_QUEUE_EMPTY;
    return 0;
}

ZV_S32 ZV_VENC_SelectClearGrp(VENC_GRP g) {
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    m().grp[g].fill(false);
    return 0;
}

ZV_S32 ZV_VENC_SelectGrpAddChn(VENC_GRP g, VENC_CHN c) {
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    m().grp[g][c] = true;
    return 0;
}

ZV_S32 ZV_VENC_SelectGrpDeleteChn(VENC_GRP g, VENC_CHN c) {
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    if (!chn_ok(c))
        return ZV_ERR_VENC_INVALID_CHNID;
    std::lock_guard<std::mutex> l(m().mtx);
    if (!m().grp[g][c])
        return ZV_ERR_VENC_UNEXIST;
    m().grp[g][c] = false;
    return 0;
}

ZV_S32 ZV_VENC_SelectGrpQuery(VENC_GRP g, ZV_VENC_SELECT_GRP_PARAM_T* out) {
    if (!out)
        return ZV_ERR_VENC_NULL_PTR;
    if (!grp_ok(g))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    ZV_VENC_SELECT_GRP_PARAM_T p{};
    for (VENC_CHN c = 0; c < ZV_VENC_MAX_CHN_NUM; ++c)
        if (m().grp[g][c])
            p.u16ChnInGrp[p.u16TotalChnNum++] = static_cast<ZV_U16>(c);
    *out = p;
    return 0;
}

ZV_S32 ZV_VENC_GetFd(VENC_CHN c) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    return ch->fd;
}

ZV_S32 ZV_VENC_GetStream(VENC_CHN c, ZV_VENC_STREAM_T* st, ZV_S32 ms) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    if (ms < -1)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::unique_lock<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    if (ch->left_recv == 0 && !ch->receiving)
        return ZV_ERR_VENC_FLOW_END;
    if (ms < 0)
        return ZV_ERR_VENC_NOT_SUPPORT;
    (void)wait_for(l, ms, [] { return false; });
    return ZV_ERR_VENC_QUEUE_EMPTY;
}

ZV_S32 ZV_VENC_ReleaseStream(VENC_CHN c, const ZV_VENC_STREAM_T* st) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    return ZV_ERR_VENC_ILLEGAL_PARAM;  // no pack was handed out
}

ZV_S32 ZV_VENC_GetStreamBufInfo(VENC_CHN c, ZV_VENC_STREAM_BUF_INFO_T* out) {
    if (!out)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    *out = ZV_VENC_STREAM_BUF_INFO_T{};
    return 0;
}

ZV_S32 ZV_VENC_StartRecvFrame(VENC_CHN c, const ZV_VENC_RECV_PIC_PARAM_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    if (p->s32RecvPicNum < -1 || p->s32RecvPicNum == 0)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->receiving = true;
    ch->left_recv = p->s32RecvPicNum;
    return 0;
}

ZV_S32 ZV_VENC_StopRecvFrame(VENC_CHN c) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->receiving = false;
    m().cv.notify_all();
    return 0;
}

ZV_S32 ZV_VENC_ResetChn(VENC_CHN c) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    if (ch->receiving)
        return ZV_ERR_VENC_NOT_PERM;
    ch->left_recv = -1;
    return 0;
}

ZV_S32 ZV_VENC_SetRoiAttr(VENC_CHN c, const ZV_VENC_ROI_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    if (a->u32Index >= 8)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->roi[a->u32Index] = *a;
    return 0;
}

ZV_S32 ZV_VENC_GetRoiAttr(VENC_CHN c, ZV_U32 index, ZV_VENC_ROI_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    if (index >= 8)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    *a = ch->roi[index];
    a->u32Index = index;
    return 0;
}

ZV_S32 ZV_VENC_SetRcParam(VENC_CHN c, const ZV_VENC_RC_PARAM_T* p) { return put(c, p, &channel::rc); }
ZV_S32 ZV_VENC_GetRcParam(VENC_CHN c, ZV_VENC_RC_PARAM_T* p) { return get(c, p, &channel::rc); }
ZV_S32 ZV_VENC_SetVuiParam(VENC_CHN c, const ZV_VENC_VUI_PARAM_T* p) { return put(c, p, &channel::vui); }
ZV_S32 ZV_VENC_GetVuiParam(VENC_CHN c, ZV_VENC_VUI_PARAM_T* p) { return get(c, p, &channel::vui); }
ZV_S32 ZV_VENC_SetRateJamStrategy(VENC_CHN c, const ZV_VENC_RATE_JAM_CFG_T* p) { return put(c, p, &channel::jam); }
ZV_S32 ZV_VENC_GetRateJamStrategy(VENC_CHN c, ZV_VENC_RATE_JAM_CFG_T* p) { return get(c, p, &channel::jam); }
ZV_S32 ZV_VENC_SetSuperFrameStrategy(VENC_CHN c, const ZV_VENC_SUPERFRAME_CFG_T* p) {
    return put(c, p, &channel::super);
}
ZV_S32 ZV_VENC_GetSuperFrameStrategy(VENC_CHN c, ZV_VENC_SUPERFRAME_CFG_T* p) { return get(c, p, &channel::super); }
ZV_S32 ZV_VENC_SetIntraRefresh(VENC_CHN c, const ZV_VENC_INTRA_REFRESH_T* p) { return put(c, p, &channel::refresh); }
ZV_S32 ZV_VENC_GetIntraRefresh(VENC_CHN c, ZV_VENC_INTRA_REFRESH_T* p) { return get(c, p, &channel::refresh); }
ZV_S32 ZV_VENC_SetSliceSplit(VENC_CHN c, const ZV_VENC_SLICE_SPLIT_T* p) { return put(c, p, &channel::slice); }
ZV_S32 ZV_VENC_GetSliceSplit(VENC_CHN c, ZV_VENC_SLICE_SPLIT_T* p) { return get(c, p, &channel::slice); }
ZV_S32 ZV_VENC_SetJpegParam(VENC_CHN c, const ZV_VENC_JPEG_PARAM_T* p) { return put(c, p, &channel::jpeg); }
ZV_S32 ZV_VENC_GetJpegParam(VENC_CHN c, ZV_VENC_JPEG_PARAM_T* p) { return get(c, p, &channel::jpeg); }

ZV_S32 ZV_VENC_SetModParam(ZV_VENC_ENCODER_TYPE_E t, const ZV_VENC_MOD_PARAM_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    if (t < ZV_VENC_VIDEO_ENCODER || t > ZV_VENC_MULTI_ENCODER || p->enVencHwClk < 0 ||
        p->enVencHwClk >= ZV_VENC_CLK_FREQUENCY_BUTT)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    m().mod[t] = *p;
    return 0;
}

ZV_S32 ZV_VENC_GetModParam(ZV_VENC_ENCODER_TYPE_E t, ZV_VENC_MOD_PARAM_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    if (t < ZV_VENC_VIDEO_ENCODER || t > ZV_VENC_MULTI_ENCODER)
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    *p = m().mod[t];
    return 0;
}

ZV_S32 ZV_VENC_SetChnAttr(VENC_CHN c, const ZV_VENC_CHN_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    return keep_attr(*ch, *a);
}

ZV_S32 ZV_VENC_GetChnAttr(VENC_CHN c, ZV_VENC_CHN_ATTR_T* a) {
    if (!a)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    *a = ch->attr;
    return 0;
}

ZV_S32 ZV_VENC_SetUsrData(VENC_CHN c, const ZV_VENC_USR_DATA_T* u) {
    if (!u)
        return ZV_ERR_VENC_NULL_PTR;
    if (u->u32DataSize > ZV_VENC_MAX_USR_DATA_SIZE || (u->u32DataSize && !u->pu8UsrData))
        return ZV_ERR_VENC_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ch->usr_enable = u->bEnable != ZV_FALSE;
    ch->usr.assign(u->pu8UsrData, u->pu8UsrData + u->u32DataSize);
    return 0;
}

// At most the caller's u32DataSize bytes; u32DataSize then holds the bytes written.
ZV_S32 ZV_VENC_GetUsrData(VENC_CHN c, ZV_VENC_USR_DATA_T* u) {
    if (!u || !u->pu8UsrData)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    const ZV_U32 n = ch->usr.size() < u->u32DataSize ? static_cast<ZV_U32>(ch->usr.size()) : u->u32DataSize;
    if (n)
        std::memcpy(u->pu8UsrData, ch->usr.data(), n);
    u->u32DataSize = n;
    u->bEnable = ch->usr_enable ? ZV_TRUE : ZV_FALSE;
    return 0;
}

ZV_S32 ZV_VENC_RequestIDR(VENC_CHN c, ZV_BOOL) {
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    return find(c, &ch);
}

ZV_S32 ZV_VENC_QueryStatus(VENC_CHN c, ZV_VENC_CHN_STATUS_T* st) {
    if (!st)
        return ZV_ERR_VENC_NULL_PTR;
    std::lock_guard<std::mutex> l(m().mtx);
    channel* ch = nullptr;
    if (ZV_S32 rc = find(c, &ch))
        return rc;
    ZV_VENC_CHN_STATUS_T s{};
    s.u32LeftRecvPics = ch->left_recv > 0 ? static_cast<ZV_U32>(ch->left_recv) : 0;
    *st = s;
    return 0;
}

ZV_S32 ZV_VENC_JpegEncodeOneFrame(ZV_JPEG_ENCODE_ONCE_PARAMS_T* p) {
    if (!p)
        return ZV_ERR_VENC_NULL_PTR;
    return ZV_ERR_VENC_NOT_SUPPORT;
}

ZV_S32 ZV_VENC_JpegGetThumbnail(ZV_JPEG_ENCODE_ONCE_PARAMS_T*, ZV_VOID**, ZV_U32*) { return ZV_ERR_VENC_NOT_SUPPORT; }

}  // extern "C"
