// quillite::vdec: one card decoder group behind a host object.
#include "quillite/vdec.hpp"

#include <time.h>

#include <cstring>

#include "log.hpp"

namespace quillite {

namespace {

constexpr const char* k_tag = "quillite-vdec";
// Codes this object raises itself, under the decoder's module id. Results of card calls are passed
// to the caller unchanged.
const int32_t k_nil = lite_error(ZV_ID_VDEC, 0x02);
const int32_t k_bad_attr = lite_error(ZV_ID_VDEC, 0x03);
const int32_t k_bad_chn = lite_error(ZV_ID_VDEC, 0x82);
const int32_t k_not_started = lite_error(ZV_ID_VDEC, 0x83);
const int32_t k_start_dispatch = lite_error(ZV_ID_VDEC, 0x85);
const int32_t k_stop_dispatch = lite_error(ZV_ID_VDEC, 0x86);

constexpr int32_t k_need_realloc = ZV_ERR_VDEC_NEED_REALLOC_BUF;
constexpr int32_t k_unknown = ZV_ERR_VDEC_UNKNOWN;
constexpr int32_t k_invalid_grp = ZV_ERR_VDEC_INVALID_GRPID;
constexpr int32_t k_invalid_chn = ZV_ERR_VDEC_INVALID_CHNID;
constexpr int32_t k_buf_full = ZV_ERR_VDEC_BUF_FULL;
constexpr int32_t k_queue_full = ZV_ERR_VDEC_QUEUE_FULL;
constexpr int32_t k_not_perm = ZV_ERR_VDEC_NOT_PERM;
constexpr int32_t k_busy = ZV_ERR_VDEC_BUSY;

constexpr uint32_t k_max_compress_level = 9;
// The lossy frame-size factor per compression level.
constexpr uint32_t k_compress_factor[k_max_compress_level + 1] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288};

// Rounds up to a multiple of a, which need not be a power of two but must not be zero. For 1920
// and 256 this is 2175 / 256 = 8, times 256 = 2048; a value that is already a multiple stays as it
// is.
constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Sleeps `ms`, resuming after a signal with the time left.
void sleep_ms(long ms) {
    // Splits the time into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    // nanosleep() writes the unslept rest back into the same variable, so each new round waits
    // only for what is left.
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

}  // namespace

// Zeroed attributes mean that no channel counts as enabled, so register_sink() refuses sinks until
// init() has succeeded.
vdec::vdec() { std::memset(&m_attr, 0, sizeof m_attr); }
// A running object is stopped first: its dispatch threads must not outlive it.
vdec::~vdec() {
    // The qualified call picks this class's stop() without virtual dispatch. Its result is dropped
    // because a destructor cannot report it. The card group is not destroyed here; that is the
    // work of deinit().
    if (m_started)
        (void)vdec::stop();
}

// Computes the bytes of one output frame buffer from the 256-aligned stride (s), the height
// rounded up to even (h) and the chroma row count (c). For uncompressed 1920x1080 H.264, s = 2048,
// h = 1080 and c = 540, giving 2048 * 1620 + 32 = 3317792. An odd height of 1081 gives h = 1082
// and c = 541, so the last chroma row has room.
uint32_t vdec::frame_size(ZV_PAYLOAD_TYPE_E codec, const quillite_vdec_chn_attr& chn) {
    const uint32_t w = chn.width, s = align_up(w, 256), h = (chn.height + 1) & ~1u, c = (chn.height + 1) / 2;
    if (codec == PT_H264 || codec == PT_H265) {
        if (chn.compress_mode == ZV_COMPRESS_MODE_LOSSY && chn.compress_level <= k_max_compress_level) {
            // The factor is in 256ths, hence the shifts by 8. For 1920x1080 at level 4 the factor
            // is 128, so chroma takes 552960 bytes and luma 1105920, which with the extra 32 makes
            // 1658912.
            const uint32_t f = k_compress_factor[chn.compress_level];
            return ((s * f * c) >> 8) + ((s * h * f) >> 8) + 32;
        }
        return s * (h + c) + 32;
    }
    // JPEG: the picture at the channel's stride (s), as the decoder writes it; a row of only
    // align_up(w, 64) bytes made blocks too small for every width that is not a multiple of 256
    if (codec == PT_JPEG || codec == PT_MJPEG)
        return (h * s * 3) >> 1;
    // Any other codec has no size formula here and gets the largest uint32_t value.
    return 0xFFFFFFFFu;
}

// Runs before the first card call of init(), so a rejected configuration leaves nothing to undo.
// Channel limits are checked for enabled channels only; the fields of a disabled one may hold
// anything.
bool vdec::check_attr(const quillite_vdec_attr& attr) {
    if (attr.width == 0 || attr.height == 0) {
        LITE_E("invalid vdec output width {} or height {}", attr.width, attr.height);
        return false;
    }
    bool any = false;
    for (const auto& c : attr.chn_attr)
        any = any || c.enable;
    if (!any) {
        LITE_E("at least 1 output channel should be enabled");
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const quillite_vdec_chn_attr& c = attr.chn_attr[i];
        if (c.enable && c.fifo_depth == 0) {
            LITE_E("output channel {} fifo depth should > 0", i);
            return false;
        }
        // levels above 9 have no frame-size factor
        if (c.enable && c.compress_level > k_max_compress_level) {
            LITE_E("output channel {} compress level {} should <= {}", i, c.compress_level, k_max_compress_level);
            return false;
        }
    }
    return true;
}

// Rolls back a half-finished init() once the group exists. The destroy result is ignored so that
// the caller gets the error that caused the rollback, and the id of -1 makes a later deinit()
// return early.
void vdec::undo_init() {
    (void)QUIL_VDEC_DestroyGrp(m_grp);
    m_grp = -1;
}

// Creates the group, sets its parameters and display mode, then configures and enables each
// requested channel. Every failure after the group exists goes through undo_init(), so the object
// is not left holding a group id. Receiving begins only with start().
int32_t vdec::init(const quillite_vdec_attr& attr) {
    if (!check_attr(attr))
        return k_bad_attr;
    ZV_VDEC_GRP_ATTR_T grp_attr;
    std::memset(&grp_attr, 0, sizeof grp_attr);
    grp_attr.enCodecType = attr.codec;
    grp_attr.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;  // frame
    // Both dimensions are rounded up to 16 and the stream buffer gets two bytes for each pixel of
    // that area: 1920x1080 becomes 1920x1088 with 4177920 bytes.
    grp_attr.u32MaxPicWidth = align_up(attr.width, 16);
    grp_attr.u32MaxPicHeight = align_up(attr.height, 16);
    grp_attr.u32StreamBufSize = grp_attr.u32MaxPicWidth * grp_attr.u32MaxPicHeight * 2;
    grp_attr.bSdkAutoFramePool = ZV_TRUE;
    int32_t rc = QUIL_VDEC_CreateGrpEx(&m_grp, &grp_attr);
    if (rc != 0) {
        LITE_E("QUIL_VDEC_CreateGrpEx(codec {}, {}x{}, input mode {}, stream buf size {:#x}) fail, ret = {:#x}",
               attr.codec, grp_attr.u32MaxPicWidth, grp_attr.u32MaxPicHeight, grp_attr.enInputMode,
               grp_attr.u32StreamBufSize, static_cast<uint32_t>(rc));
        return rc;
    }
    LITE_I("vdGrp {}: codec {}, {}x{}, input mode {}, stream buf size {:#x}, playback mode {}", m_grp, attr.codec,
           grp_attr.u32MaxPicWidth, grp_attr.u32MaxPicHeight, grp_attr.enInputMode, grp_attr.u32StreamBufSize,
           static_cast<int>(attr.display_mode));

    ZV_VDEC_GRP_PARAM_T param;
    std::memset(&param, 0, sizeof param);
    param.stVdecVideoParam.enOutputOrder = attr.output_order;
    param.stVdecVideoParam.enVdecMode = 0;  // IPB
    rc = QUIL_VDEC_SetGrpParam(m_grp, &param);
    if (rc != 0) {
        LITE_E("QUIL_VDEC_SetGrpParam(vdGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        undo_init();
        return rc;
    }
    rc = QUIL_VDEC_SetDisplayMode(m_grp, attr.display_mode);
    if (rc != 0) {
        LITE_E("QUIL_VDEC_SetDisplayMode(vdGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        undo_init();
        return rc;
    }
    for (int i = 0; i < 3; ++i) {
        const quillite_vdec_chn_attr& c = attr.chn_attr[i];
        if (!c.enable)
            continue;
        // Only channels that are not linked get a host dispatcher. For a linked channel the slot
        // stays null, which the loops in start() and stop() skip and register_sink() reports as an
        // error.
        if (!c.link)
            m_dispatch[i].reset(new vdec_dispatch(m_grp, i));
        ZV_VDEC_CHN_ATTR_T chn;
        std::memset(&chn, 0, sizeof chn);
        chn.u32PicWidth = c.width;
        chn.u32PicHeight = c.height;
        // Must use the same 256 alignment as frame_size(), since the buffer size set below is
        // computed from that stride.
        chn.u32FrameStride = align_up(c.width, 256);
        chn.u32CropX = c.crop_x;
        chn.u32CropY = c.crop_y;
        chn.u32OutputFifoDepth = c.fifo_depth;
        chn.u32FrameBufCnt = c.blk_cnt;
        chn.u32FrameBufSize = frame_size(attr.codec, c);
        const bool crop = c.crop_x || c.crop_y;
        // A crop offset on either axis takes precedence over the channel number. Without one,
        // channel 0 delivers the original picture and channels 1 and 2 the scaled one; a crop
        // starting at 0,0 therefore does not select crop mode.
        chn.enOutputMode = crop ? ZV_VDEC_OUTPUT_CROP : i == 0 ? ZV_VDEC_OUTPUT_ORIGINAL : ZV_VDEC_OUTPUT_SCALE;
        chn.enImgFormat = FORMAT_NV12;
        chn.stCompressInfo.enCompressMode = static_cast<ZV_COMPRESS_MODE_E>(c.compress_mode);
        chn.stCompressInfo.u32CompressLevel = c.compress_level;
        LITE_I("vdChn {}: {}x{} stride {} padding {}, fifo depth {}, ouput mode {}, vb(size {:#x}, cnt {}), "
               "compress {} lv {}",
               i, chn.u32PicWidth, chn.u32PicHeight, chn.u32FrameStride, chn.u32FramePadding, chn.u32OutputFifoDepth,
               static_cast<int>(chn.enOutputMode), chn.u32FrameBufSize, chn.u32FrameBufCnt, c.compress_mode,
               c.compress_level);
        // The channel is enabled only if its attributes were accepted, and rc carries the first
        // failure of the two calls into the common rollback below.
        rc = QUIL_VDEC_SetChnAttr(m_grp, i, &chn);
        if (rc != 0)
            LITE_E("QUIL_VDEC_SetChnAttr(vdGrp {}, vdChn {}) fail, ret = {:#x}", m_grp, i, static_cast<uint32_t>(rc));
        else if ((rc = QUIL_VDEC_EnableChn(m_grp, i)) != 0)
            LITE_E("QUIL_VDEC_EnableChn(vdGrp {}, vdChn {}) fail, ret = {:#x}", m_grp, i, static_cast<uint32_t>(rc));
        if (rc != 0) {
            // Only channels before i can have been enabled, as channel i itself just failed.
            // Disabling is attempted on all of them, including any that were not requested, with
            // the results ignored. If channel 2 fails, channels 0 and 1 are disabled before the
            // group is destroyed.
            for (int k = 0; k < i; ++k)
                (void)QUIL_VDEC_DisableChn(m_grp, k);
            undo_init();
            return rc;
        }
    }
    // Stored only after everything succeeded, because deinit() relies on it to know which channels
    // to disable and register_sink() to know which are enabled.
    m_attr = attr;
    return 0;
}

// Opens reception on the card first and then starts the dispatchers of the channels that have one.
// Calling it on a running object is harmless and returns 0 with a warning.
int32_t vdec::start(int32_t device) {
    if (m_started) {
        LITE_W("vdGrp {} is already started", m_grp);
        return 0;
    }
    LITE_I("vdGrp {} +++", m_grp);
    ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    const int32_t rc = QUIL_VDEC_StartRecvStream(m_grp, &recv);
    if (rc != 0) {
        LITE_E("QUIL_VDEC_StartRecvStream(vdGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        return rc;
    }
    for (auto& d : m_dispatch) {
        if (d && !d->start(device)) {
            (void)QUIL_VDEC_StopRecvStream(m_grp);
            return k_start_dispatch;
        }
    }
    // Clears the last send result, so an error that blocked sending in an earlier run does not
    // block this one.
    m_last_ret = 0;
    m_started = true;
    LITE_I("vdGrp {} --", m_grp);
    return 0;
}

// Hands one complete frame to the card; partial frames are not supported because each packet is
// marked as the end of a frame. A length of 0 signals the end of the stream instead. The card's
// result is returned and also remembered for the next call.
int32_t vdec::send_stream(const uint8_t* data, uint32_t len, uint64_t pts, uint64_t user_data, int32_t timeout) {
    if (!m_started)
        return k_not_started;
    ZV_VDEC_STREAM_T stream;
    std::memset(&stream, 0, sizeof stream);
    stream.u64PTS = pts;
    stream.bEndOfFrame = ZV_TRUE;
    stream.u32StreamPackLen = len;
    // The card structure takes a non-const pointer, so the const of the caller's buffer has to be
    // cast away.
    stream.pu8Addr = const_cast<ZV_U8*>(data);
    stream.u64UserData = user_data;
    if (len == 0) {
        stream.bEndOfStream = ZV_TRUE;
        LITE_I("vdGrp {} send stream eof", m_grp);
    }
    // These four results are latched: once a send returned one of them, every later packet, the
    // end-of-stream one included, is dropped here and answered with the same code. Only start() or
    // stop() clears the latch. A full buffer is not among them, so after it the next call reaches
    // the card again.
    const int32_t last = m_last_ret;
    if (last == k_need_realloc || last == k_unknown || last == k_invalid_grp || last == k_invalid_chn) {
        LITE_W("last nalu send to vdGrp {} ret = {:#x}, abandon {} bytes, pts {}", m_grp, static_cast<uint32_t>(last),
               len, pts);
        return last;
    }
    LITE_D("QUIL_VDEC_SendStream(vdGrp {}, len {}, pts {}, timeout {}) +++", m_grp, len, pts, timeout);
    const int32_t rc = QUIL_VDEC_SendStream(m_grp, &stream, timeout);
    m_last_ret = rc;
    LITE_D("QUIL_VDEC_SendStream(vdGrp {}, len {}, pts {}, timeout {}) ---", m_grp, len, pts, timeout);
    if (rc == 0)
        return 0;
    // A full input buffer or queue is logged as a warning because it can pass, but the packet is
    // not kept here. The caller sees the nonzero code and must send the data again if it matters.
    if (rc == k_buf_full || rc == k_queue_full)
        LITE_W("vdGrp {} input buffer is full, abandon {} bytes, pts {}", m_grp, len, pts);
    else if (rc == k_not_perm)
        LITE_W("ZV_VDEC_SendStream(vdGrp {}, len {}, pts {}, timeout {}) not permitted, ret = {:#x}", m_grp, len, pts,
               timeout, static_cast<uint32_t>(rc));
    else
        LITE_E("ZV_VDEC_SendStream(vdGrp {}, len {}, pts {}, timeout {}) fail, ret = {:#x}", m_grp, len, pts, timeout,
               static_cast<uint32_t>(rc));
    return rc;
}

int32_t vdec::query_status(ZV_VDEC_GRP_STATUS_T& status) { return QUIL_VDEC_QueryStatus(m_grp, &status); }

// Asks the dispatchers to stop, ends reception, resets the group and joins the dispatchers last.
// If a dispatcher refuses or reception cannot be ended, m_started stays true and the call can be
// repeated.
int32_t vdec::stop() {
    if (!m_started) {
        LITE_W("vdGrp {} is not started yet", m_grp);
        return 0;
    }
    LITE_I("vdGrp {} +++", m_grp);
    for (auto& d : m_dispatch)
        if (d && !d->stop())
            return k_stop_dispatch;
    int32_t rc = QUIL_VDEC_StopRecvStream(m_grp);
    if (rc != 0) {
        LITE_E("QUIL_VDEC_StopRecvStream(vdGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        return rc;
    }
    m_started = false;
    m_last_ret = 0;
    // The argument counts retries, so the group gets up to four attempts.
    rc = reset_grp(3);
    if (rc != 0)
        return rc;
    // Joining is a pass of its own: all dispatchers were asked to stop before the first one is
    // waited for.
    for (auto& d : m_dispatch)
        if (d)
            d->join();
    LITE_I("vdGrp {} ---", m_grp);
    return 0;
}

// Tries once plus count more times, with 40 ms after each failure, the last one included. With a
// count of 3, four failures take at least 160 ms before the last error is returned. A busy group
// is logged as a warning, other errors as errors, but both are retried alike.
int32_t vdec::reset_grp(uint32_t count) {
    if (count == 0) {
        LITE_I("vdGrp {} is reset", m_grp);
        return 0;
    }
    int32_t rc = 0;
    for (uint32_t attempt = 1; attempt <= count + 1; ++attempt) {
        rc = QUIL_VDEC_ResetGrp(m_grp);
        if (rc == 0) {
            LITE_I("vdGrp {} is reset", m_grp);
            return 0;
        }
        if (rc == k_busy)
            LITE_W("[{}] vdGrp {} is busy, try again to reset", attempt, m_grp);
        else
            LITE_E("[{}] QUIL_VDEC_ResetGrp(vdGrp {}) fail, ret = {:#x}", attempt, m_grp, static_cast<uint32_t>(rc));
        sleep_ms(40);
    }
    LITE_E("QUIL_VDEC_ResetGrp(vdGrp {}) failed after try {} times, ret = {:#x}", m_grp, count + 1,
           static_cast<uint32_t>(rc));
    return rc;
}

// Disables the enabled channels, destroys the group and then drops the dispatchers. Without a
// group it returns 0, so it may follow a failed init() or an earlier deinit(). On a card error it
// returns early with m_grp intact, so the group can still be addressed by another call.
int32_t vdec::deinit() {
    LITE_I("vdGrp {} +++", m_grp);
    if (m_grp == -1) {
        LITE_W("invalid vdGrp {}", m_grp);
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        if (!m_attr.chn_attr[i].enable)
            continue;
        const int32_t rc = QUIL_VDEC_DisableChn(m_grp, i);
        if (rc != 0) {
            LITE_E("QUIL_VDEC_DisableChn(vdGrp {}, vdChn {}) fail, ret = {:#x}", m_grp, i, static_cast<uint32_t>(rc));
            return rc;
        }
    }
    QUIL_LOG(::spdlog::level::debug, k_tag, "[{}]: QUIL_VDEC_DestroyGrp(vdGrp {}) +++", k_tag, m_grp);
    const int32_t rc = QUIL_VDEC_DestroyGrp(m_grp);
    QUIL_LOG(::spdlog::level::debug, k_tag, "[{}]: QUIL_VDEC_DestroyGrp(vdGrp {}) ---", k_tag, m_grp);
    if (rc != 0) {
        LITE_E("QUIL_VDEC_DestroyGrp(vdGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        return rc;
    }
    // The dispatchers were built with this group's id, so they go once the group is gone; a new
    // init() creates fresh ones.
    for (auto& d : m_dispatch)
        d.reset();
    LITE_I("vdGrp {} ---", m_grp);
    // Cleared last, since the log line above still prints the id.
    m_grp = -1;
    return 0;
}

// Needs a successful init() and an enabled channel that is not linked. The object keeps no copy of
// the sink pointer; it goes straight to the channel's dispatcher.
int32_t vdec::register_sink(int32_t chn, sinker* sink) {
    // The unsigned comparison covers both ends of the range: -1 turns into 4294967295 and is
    // rejected along with 3 and above.
    if (static_cast<uint32_t>(chn) > 2) {
        LITE_E("invalid vdChn {}", chn);
        return k_bad_chn;
    }
    if (!sink) {
        LITE_E("vdGrp {} vdChn {} nil sink", m_grp, chn);
        return k_nil;
    }
    if (!m_attr.chn_attr[chn].enable) {
        LITE_E("vdGrp {} vdChn {} is not enabled", m_grp, chn);
        return k_bad_attr;
    }
    if (!m_dispatch[chn]) {
        LITE_E("dispatcher of vdGrp {} vdChn {} is nil", m_grp, chn);
        return k_nil;
    }
    m_dispatch[chn]->register_sink(sink);
    return 0;
}

int32_t vdec::unregister_sink(int32_t chn, sinker* sink) {
    if (static_cast<uint32_t>(chn) > 2) {
        LITE_E("invalid vdChn {}", chn);
        return k_bad_chn;
    }
    if (!sink) {
        LITE_E("vdGrp {} vdChn {} nil sink", m_grp, chn);
        return k_nil;
    }
    // Unlike registration this does not look at the enable flag; a disabled or linked channel is
    // caught here by its missing dispatcher.
    if (!m_dispatch[chn]) {
        LITE_E("dispatcher of vdGrp {} vdChn {} is nil", m_grp, chn);
        return k_nil;
    }
    m_dispatch[chn]->unregister_sink(sink);
    return 0;
}

}  // namespace quillite
