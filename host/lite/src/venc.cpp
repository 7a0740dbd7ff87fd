// quillite::venc: one card encoder channel behind a host object.
#include "quillite/venc.hpp"

#include <cstring>

#include "log.hpp"

namespace quillite {

namespace {

constexpr const char* k_tag = "quillite-venc";
// Codes raised on the host side under the encoder's module id; card results are returned as they
// come.
const int32_t k_nil = lite_error(ZV_ID_VENC, 0x02);
const int32_t k_bad_attr = lite_error(ZV_ID_VENC, 0x03);
const int32_t k_start_dispatch = lite_error(ZV_ID_VENC, 0x83);

}  // namespace

venc::venc() = default;
// A running object is stopped first: its dispatch threads must not outlive it.
venc::~venc() {
    // As in the decoder, the call is qualified to bind to this class, and its result is dropped.
    // Destroying the card channel is left to deinit().
    if (m_started)
        (void)venc::stop();
}

// Both dimensions must be even, so 1920x1080 passes and 1921x1080 does not. The lowest bit alone
// decides.
bool venc::check_attr(const quillite_venc_attr& attr) {
    if ((attr.width & 1) || (attr.height & 1)) {
        LITE_E("{} x {} must be align to 2", attr.width, attr.height);
        return false;
    }
    return true;
}

// Fills the channel attributes from the caller's settings, creates the channel and only then the
// dispatcher, which needs the new channel id. If creation fails, no dispatcher is made by this
// call.
int32_t venc::init(const quillite_venc_attr& attr) {
    if (!check_attr(attr))
        return k_bad_attr;
    ZV_VENC_CHN_ATTR_T chn_attr;
    std::memset(&chn_attr, 0, sizeof chn_attr);
    ZV_VENC_ATTR_T& v = chn_attr.stVencAttr;
    v.enType = attr.codec;
    v.u32MaxPicWidth = v.u32PicWidthSrc = attr.width;
    v.u32MaxPicHeight = v.u32PicHeightSrc = attr.height;
    v.enMemSource = ZV_MEMORY_SOURCE_CMM;
    // One and a half bytes per pixel, the size of a raw 4:2:0 picture: 1920x1080 gives 3110400.
    // The dispatcher is given the same figure.
    v.u32BufSize = attr.width * attr.height * 3 / 2;
    v.enProfile = attr.profile;
    v.enLevel = attr.level;
    v.enTier = attr.tier;
    v.enStrmBitDepth = ZV_VENC_STREAM_BIT_8;
    v.enLinkMode = attr.link ? ZV_VENC_LINK_MODE : ZV_VENC_UNLINK_MODE;
    v.s32StopWaitTime = 0;
    // The card's depth fields are one byte wide, so only the low 8 bits survive: 255 is kept,
    // while 256 turns into 0.
    v.u8InFifoDepth = static_cast<ZV_U8>(attr.in_fifo_depth & 0xFF);
    v.u8OutFifoDepth = static_cast<ZV_U8>(attr.out_fifo_depth & 0xFF);
    v.flag = static_cast<ZV_U32>(attr.flag);
    chn_attr.stRcAttr = attr.rc;
    chn_attr.stGopAttr = attr.gop;
    const int32_t rc = QUIL_VENC_CreateChnEx(&m_chn, &chn_attr);
    if (rc != 0) {
        LITE_E("QUIL_VENC_CreateChnEx() fail, ret = {:#x}", static_cast<uint32_t>(rc));
        return rc;
    }
    LITE_I("veChn {}", m_chn);
    m_dispatch.reset(new venc_dispatch(m_chn, v.u32BufSize));
    return 0;
}

int32_t venc::start(int32_t device) {
    LITE_I("veChn {} +++", m_chn);
    if (!m_dispatch) {
        // before init there is no channel to start
        LITE_E("dispatcher of veChn {} is nil", m_chn);
        return k_nil;
    }
    ZV_VENC_RECV_PIC_PARAM_T recv{-1};
    const int32_t rc = QUIL_VENC_StartRecvFrame(m_chn, &recv);
    if (rc != 0) {
        LITE_E("QUIL_VENC_StartRecvFrame(veChn {}) fail, ret = {:#x}", m_chn, static_cast<uint32_t>(rc));
        return rc;
    }
    // If the dispatcher does not start, reception is closed again, so that the channel does not
    // accept frames nobody fetches. m_started is set only after both steps worked.
    if (!m_dispatch->start(device)) {
        (void)QUIL_VENC_StopRecvFrame(m_chn);
        return k_start_dispatch;
    }
    m_started = true;
    LITE_I("veChn {} ---", m_chn);
    return 0;
}

// The order matters: the dispatcher is told to stop, reception ends, the channel is reset, and
// only then is the dispatcher joined. m_started falls last, so after a card error another stop()
// goes through all the steps again.
int32_t venc::stop() {
    if (!m_dispatch) {
        LITE_E("dispatcher of veChn {} is nil", m_chn);
        return k_nil;
    }
    if (!m_started) {
        LITE_W("veChn {} is not started yet", m_chn);
        return 0;
    }
    LITE_I("veChn {} +++", m_chn);
    (void)m_dispatch->stop();
    int32_t rc = QUIL_VENC_StopRecvFrame(m_chn);
    if (rc != 0) {
        LITE_E("QUIL_VENC_StopRecvFrame(veChn {}) fail, ret = {:#x}", m_chn, static_cast<uint32_t>(rc));
        return rc;
    }
    rc = QUIL_VENC_ResetChn(m_chn);
    if (rc != 0) {
        LITE_E("QUIL_VENC_ResetChn(veChn {}) fail, ret = {:#x}", m_chn, static_cast<uint32_t>(rc));
        return rc;
    }
    m_dispatch->join();
    m_started = false;
    LITE_I("veChn {} ---", m_chn);
    return 0;
}

int32_t venc::deinit() {
    LITE_I("veChn {} +++", m_chn);
    // Accepts channel ids 0 to 63. The unsigned cast turns the -1 left by an earlier deinit() into
    // a huge number, so a repeated call ends here with 0.
    if (static_cast<uint32_t>(m_chn) > 63) {
        LITE_W("invalid veChn {}", m_chn);
        return 0;
    }
    const int32_t rc = QUIL_VENC_DestroyChn(m_chn);
    // On failure m_chn keeps its value, so the destroy can be tried again.
    if (rc != 0) {
        LITE_E("QUIL_VENC_DestroyChn(veChn {}) fail, ret = {:#x}", m_chn, static_cast<uint32_t>(rc));
        return rc;
    }
    LITE_I("veChn {} ---", m_chn);
    m_chn = -1;
    return 0;
}

int32_t venc::query_status(ZV_VENC_CHN_STATUS_T& status) { return QUIL_VENC_QueryStatus(m_chn, &status); }

// A missing dispatcher means that init() has not created a channel yet, so sinks can be added only
// after it, before or after start().
int32_t venc::register_sink(sinker* sink) {
    if (!sink) {
        LITE_E("sink of veChn {} is nil", m_chn);
        return k_nil;
    }
    if (!m_dispatch) {
        LITE_E("dispatcher of veChn {} is nil", m_chn);
        return k_nil;
    }
    m_dispatch->register_sink(sink);
    return 0;
}

// Applies the same two checks as registration; whether the sink was ever registered is not checked
// here.
int32_t venc::unregister_sink(sinker* sink) {
    if (!sink) {
        LITE_E("sink of veChn {} is nil", m_chn);
        return k_nil;
    }
    if (!m_dispatch) {
        LITE_E("dispatcher of veChn {} is nil", m_chn);
        return k_nil;
    }
    m_dispatch->unregister_sink(sink);
    return 0;
}

}  // namespace quillite
