// ppl_transcode: decoder, optional image processor and encoder linked on the card.
#include "ppl_transcode.hpp"

#include <time.h>

#include <chrono>
#include <cstring>

#include "log.hpp"
#include "ppl_core.hpp"
#include "quillite/msys.hpp"

namespace quillite {

int32_t venc_sinker::recv_frame(const quillite_frame& frame) {
    constexpr const char* k_tag = "quillite-venc-sink";
    // A frame from another module is refused before the callback and is not counted as delivered.
    if (frame.module != MODULE_VENC) {
        QUIL_LOG(::spdlog::level::err, k_tag, "frame is not from VENC module {}", frame.module);
        return 1;
    }
    // Raised before the callback so that stream_ended() does not take the encoder for idle while a
    // pack is still in the user's hands.
    m_in_callback.store(true, std::memory_order_release);
    if (m_callback)
        (void)m_callback(m_ppl, &frame.stream, m_userdata);
    // Counted after the callback has returned, and also when there is none, so the end of the
    // stream does not depend on a callback being set.
    m_delivered.fetch_add(1, std::memory_order_acq_rel);
    // Lowered only after the count went up; otherwise a pack could for a moment be neither in
    // progress nor counted.
    m_in_callback.store(false, std::memory_order_release);
    return 0;
}

}  // namespace quillite

namespace quil {
namespace ppl {

namespace {

constexpr const char* k_tag = "ppl-transcode";
constexpr uint32_t k_lossy = ZV_COMPRESS_MODE_LOSSY;
constexpr uint32_t k_lossy_level = 4;
constexpr long k_poll_ms = 200;
constexpr int64_t k_settle_ms = 1500;  // longer than the encoder's own wait for room before a drop

constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
// 1079 becomes 1080, and 1080 stays as it is.
constexpr uint32_t even(uint32_t v) { return v + (v & 1u); }
constexpr uint32_t k_jpeg_decoder = 8;  // module bit of the JPEG decoder

void sleep_ms(long ms) {
    // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep stores
    // the remaining time in `left` and the loop sleeps on for just that. ms must not be negative,
    // or the call would fail each time and the loop would not end.
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

int64_t now_ms() {
    // The steady clock does not jump when the system time is set. Only differences between two
    // readings have a meaning.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ZV_MOD_INFO_T end_point(ZV_MOD_ID_E mod, int32_t grp, int32_t chn) {
    ZV_MOD_INFO_T m;
    m.enModId = mod;
    m.s32GrpId = grp;
    m.s32ChnId = chn;
    return m;
}

enum class setting { vdec_grp, ivps_grp, venc_chn, id, vdec_blk, vdec_out, ivps_in, ivps_out, ivps_blk, ivps_engine,
                     venc_in, venc_out, stop_wait, eos };
struct named_setting {
    const char* name;
    setting which;
    bool writable;
};
// One row for each name that get_attr and set_attr accept; rows marked false are refused by
// set_attr. A new row needs a case in get_attr, and a writable one also in set_attr, where the
// default branch would otherwise accept the value and drop it.
const named_setting k_settings[] = {
    {"quil.ppl.transcode.vdec.grp", setting::vdec_grp, false},
    {"quil.ppl.transcode.ivps.grp", setting::ivps_grp, false},
    {"quil.ppl.transcode.venc.chn", setting::venc_chn, false},
    {"quil.ppl.id", setting::id, false},
    {"quil.ppl.transcode.vdec.blk.cnt", setting::vdec_blk, true},
    {"quil.ppl.transcode.vdec.out.depth", setting::vdec_out, true},
    {"quil.ppl.transcode.ivps.in.depth", setting::ivps_in, true},
    {"quil.ppl.transcode.ivps.out.depth", setting::ivps_out, false},
    {"quil.ppl.transcode.ivps.blk.cnt", setting::ivps_blk, true},
    {"quil.ppl.transcode.ivps.engine", setting::ivps_engine, true},
    {"quil.ppl.transcode.venc.in.depth", setting::venc_in, true},
    {"quil.ppl.transcode.venc.out.depth", setting::venc_out, true},
    {"quil.ppl.transcode.venc.stop.wait", setting::stop_wait, true},
    {"quil.ppl.transcode.eos", setting::eos, false},
};

const named_setting* find_setting(const char* name) {
    // Names must match exactly and be null-terminated; ppl_core has already refused a null name.
    for (const auto& s : k_settings)
        if (std::strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

}  // namespace

ppl_transcode::ppl_transcode(int32_t id, int32_t device, const quil_ppl_transcode_attr* attr)
    : m_device(device), m_id(id), m_attr(*attr), m_sinker(this, attr->callback, attr->userdata) {
    m_vdec.reset(new quillite::vdec());
    m_venc.reset(new quillite::venc());
    // the JPEG decoder gives its pictures at their size rounded up to even, without scaling
    const bool scale = jpeg() ? m_attr.venc.width != even(m_attr.vdec.width) || m_attr.venc.height != even(m_attr.vdec.height)
                              : m_attr.venc.width > m_attr.vdec.width || m_attr.venc.height > m_attr.vdec.height;
    // For H.264, 1920x1080 to 1280x720 goes without the processor and 1280x720 to 1920x1080 needs
    // it. For JPEG, 1279x719 to 1280x720 goes without, and any other target size needs it. The
    // rest of the class reads this choice from m_ivps being set or null.
    if (scale)
        m_ivps.reset(new quillite::ivps());
}

ppl_transcode::~ppl_transcode() = default;

void ppl_transcode::link_modules(bool link) {
    auto& sys = quillite::msys::get_instance();
    // The numbers are read at the time of the call, so init links after the units are set up and
    // deinit unlinks before they are taken down.
    const int32_t vg = m_vdec->grp(), vc = m_venc->chn();
    if (m_ivps) {
        const int32_t ig = m_ivps->grp();
        // Two hops: decoder to processor, then processor to encoder. The encoder is addressed as
        // group 0 with its own number as the channel.
        const ZV_MOD_INFO_T pairs[2][2] = {
            {end_point(ZV_ID_VDEC, vg, 0), end_point(ZV_ID_IVPS, ig, 0)},
            {end_point(ZV_ID_IVPS, ig, 0), end_point(ZV_ID_VENC, 0, vc)},
        };
        for (const auto& p : pairs)
            (void)(link ? sys.link(p[0], p[1]) : sys.unlink(p[0], p[1]));
    } else {
        // The decoder channel must be the one init() enabled: 0 for JPEG, 1 for the scaled output
        // of the other codecs.
        const ZV_MOD_INFO_T src = end_point(ZV_ID_VDEC, vg, jpeg() ? 0 : 1), dst = end_point(ZV_ID_VENC, 0, vc);
        (void)(link ? sys.link(src, dst) : sys.unlink(src, dst));
    }
}

int32_t ppl_transcode::init() {
    // Checked before a unit is set up, so there is nothing to undo. The default module set does
    // not pass: 7 & 8 is 0.
    if (jpeg() && !(core().modules() & k_jpeg_decoder)) {
        PPL_E("codec {} needs the JPEG decoder: quil_ppl_init with modules bit 8 set (15: both decoders, encoder, "
              "image processing)",
              static_cast<int32_t>(m_attr.vdec.codec));
        return k_unsupported;
    }
    const bool tdp = m_ivps_engine == ZV_IVPS_ENGINE_TDP;
    quillite::quillite_vdec_attr va;
    // Zeroing leaves the other channels disabled and the compression off unless it is set below.
    std::memset(&va, 0, sizeof va);
    va.codec = m_attr.vdec.codec;
    va.width = m_attr.vdec.width;
    va.height = m_attr.vdec.height;
    va.output_order = m_attr.vdec.output_order;
    va.display_mode = m_attr.vdec.display_mode;
    // JPEG: channel 0 only, at the picture's own size and uncompressed
    quillite::quillite_vdec_chn_attr& c = va.chn_attr[m_ivps || jpeg() ? 0 : 1];
    c.enable = 1;
    // Linked output goes to the next unit on the card instead of being handed to the host.
    c.link = 1;
    // Tested ahead of m_ivps because it holds with and without the processor: the picture keeps
    // its size and the zeroed compression fields stay as they are.
    if (jpeg()) {
        c.width = m_attr.vdec.width;
        c.height = m_attr.vdec.height;
    } else if (m_ivps) {
        c.width = m_attr.vdec.width;
        c.height = m_attr.vdec.height;
        // The TDP engine gets uncompressed input and, further down, writes uncompressed output;
        // the other engines use the lossy mode on both sides.
        c.compress_mode = tdp ? 0 : k_lossy;
        c.compress_level = tdp ? 0 : k_lossy_level;
    } else {
        // Without the processor the decoder itself scales down to the encoder's size.
        c.width = m_attr.venc.width;
        c.height = m_attr.venc.height;
        c.compress_mode = k_lossy;
        c.compress_level = k_lossy_level;
    }
    c.blk_cnt = m_vdec_blk_cnt;
    c.fifo_depth = m_vdec_out_depth;
    int32_t rc = m_vdec->init(va);
    if (rc != 0)
        return rc;

    if (m_ivps) {
        quillite::quillite_ivps_attr ia;
        std::memset(&ia, 0, sizeof ia);
        ia.in_fifo_depth = m_ivps_in_depth;
        ia.chn_num = 1;
        quillite::quillite_ivps_chn_attr& ic = ia.chn_attr[0];
        ic.link = 1;
        ic.out_fifo_depth = m_ivps_out_depth;
        ic.engine = static_cast<ZV_IVPS_ENGINE_E>(m_ivps_engine);
        ic.width = m_attr.venc.width;
        ic.height = m_attr.venc.height;
        // A width of 1920 gives a stride of 2048, while 1280 is already a multiple of 256 and
        // stays.
        ic.stride = align_up(m_attr.venc.width, 256);
        ic.format = quillite::FORMAT_NV12;
        ic.compress_mode = tdp ? ZV_COMPRESS_MODE_NONE : ZV_COMPRESS_MODE_LOSSY;
        ic.compress_level = tdp ? 0 : k_lossy_level;
        ic.blk_cnt = m_ivps_blk_cnt;
        rc = m_ivps->init(ia);
        if (rc != 0) {
            (void)m_vdec->deinit();
            return rc;
        }
    }

    quillite::quillite_venc_attr ea;
    std::memset(&ea, 0, sizeof ea);
    ea.codec = m_attr.venc.codec;
    ea.width = m_attr.venc.width;
    ea.height = m_attr.venc.height;
    ea.profile = m_attr.venc.profile;
    ea.level = m_attr.venc.level;
    ea.tier = m_attr.venc.tier;
    ea.link = 1;
    ea.in_fifo_depth = m_venc_in_depth;
    ea.out_fifo_depth = m_venc_out_depth;
    ea.flag = 0;
    ea.rc = m_attr.venc.rc;
    ea.gop = m_attr.venc.gop;
    rc = m_venc->init(ea);
    // The encoder comes last, so its failure takes down the processor, if there is one, and then
    // the decoder.
    if (rc != 0) {
        if (m_ivps)
            (void)m_ivps->deinit();
        (void)m_vdec->deinit();
        return rc;
    }
    (void)m_venc->register_sink(&m_sinker);
    // Done last because the links need the numbers of all the units.
    link_modules(true);
    return 0;
}

int32_t ppl_transcode::deinit() {
    if (m_started)
        (void)stop();  // a started pipeline is stopped before it is taken apart
    (void)m_venc->unregister_sink(&m_sinker);
    // The links are removed while the units they name still exist.
    link_modules(false);
    // Taken down from the receiving end. A failure returns at once and leaves the units further up
    // in place, so that deinit can be called again.
    int32_t rc = m_venc->deinit();
    if (rc != 0)
        return rc;
    // a group destroyed by an earlier deinit that failed later on is not destroyed again
    if (m_ivps && m_ivps->grp() >= 0 && (rc = m_ivps->deinit()) != 0)
        return rc;
    return m_vdec->deinit();
}

int32_t ppl_transcode::start() {
    if (m_started) {
        PPL_W("ppl is already started");
        return 0;
    }
    PPL_I("+++");
    // The counters, the end mark and the settle timer belong to one run. They are reset before a
    // unit starts, so stream_ended() does not compare numbers of two runs.
    m_sent = 0;
    m_eos = false;
    {
        std::lock_guard<std::mutex> lock(m_settle_mtx);
        m_settle_since = -1;
    }
    m_sinker.reset_count();
    // Started from the receiving end: encoder, processor, decoder. A linked picture then finds the
    // next unit running, and a failure stops what was already started.
    int32_t rc = m_venc->start(m_device);
    if (rc != 0)
        return rc;
    if (m_ivps && (rc = m_ivps->start(m_device)) != 0) {
        (void)m_venc->stop();
        return rc;
    }
    if ((rc = m_vdec->start(m_device)) != 0) {
        if (m_ivps)
            (void)m_ivps->stop();
        (void)m_venc->stop();
        return rc;
    }
    m_started = true;
    return 0;
}

int32_t ppl_transcode::stop() {
    if (!m_started) {
        PPL_W("ppl is not started yet");
        return 0;
    }
    // 0 stops at once, a negative value waits without a limit, and a positive one is a limit in
    // milliseconds. The limit is looked at only after a sleep of 200 ms, so a wait of 300 ends
    // after about 400.
    const int32_t wait = m_venc_stop_wait;
    if (wait != 0) {
        const int64_t begin = now_ms();
        for (;;) {
            // an ended stream waits for its last pack to come out of the callback
            if (m_eos) {
                if (stream_ended())
                    break;
                sleep_ms(k_poll_ms);
                if (wait > 0 && now_ms() - begin >= wait)
                    break;
                // After the end mark an empty encoder is not proof enough, as pictures may still
                // be in the decoder; the status test below is therefore skipped.
                continue;
            }
            ZV_VENC_CHN_STATUS_T status;
            std::memset(&status, 0, sizeof status);
            const int32_t rc = m_venc->query_status(status);
            // Nothing has been stopped yet and m_started stays set, so stop can be called again.
            if (rc != 0)
                return rc;
            // Empty means no picture left to encode and no pack left to fetch.
            if (status.u32LeftPics + status.u32LeftStreamFrames == 0)
                break;
            sleep_ms(k_poll_ms);
            if (wait > 0 && now_ms() - begin >= wait)
                break;
        }
    }
    (void)m_venc->stop();
    if (m_ivps)
        (void)m_ivps->stop();
    (void)m_vdec->stop();
    m_started = false;
    return 0;
}

int32_t ppl_transcode::send_stream(const quil_ppl_input_stream* stream, int32_t timeout) {
    if (!m_started)
        return k_not_started;
    if (!stream) {
        PPL_E("stream is nil");
        return k_nil;
    }
    if (const int32_t rc = m_frames.check(m_attr.vdec.codec, stream->data, stream->len))
        return rc;
    const int32_t rc = m_vdec->send_stream(stream->data, stream->len, stream->pts, stream->userdata, timeout);
    if (rc == 0) {
        // Only non-empty packets that the decoder accepted are counted, as stream_ended() compares
        // this number with the packs delivered. Three packets and then an empty one leave m_sent
        // at 3 and m_eos true.
        if (stream->len != 0)
            m_sent.fetch_add(1, std::memory_order_acq_rel);
        // An empty packet marks the end; a later packet with data clears the mark again.
        m_eos.store(stream->len == 0, std::memory_order_release);
    }
    return rc;
}

bool ppl_transcode::stream_ended() {
    if (!m_eos)
        return false;
    const uint64_t sent = m_sent, out = m_sinker.delivered();
    // The usual end: at least one pack has come out for each packet counted.
    if (out >= sent)
        return true;
    // pictures the decoder took but could not decode give no pack; counted once it has taken all
    ZV_VDEC_GRP_STATUS_T st;
    std::memset(&st, 0, sizeof st);
    // While the decoder still has input waiting, nothing can be said about lost pictures. The last
    // comparison keeps the unsigned subtraction below from wrapping around.
    if (m_vdec->query_status(st) != 0 || st.u32LeftStreamFrames != 0 || st.u32RecvStreamFrames < st.u32DecodeStreamFrames)
        return false;
    // With 100 sent, 97 delivered, 100 received and 97 decoded, the 3 undecodable pictures make up
    // the difference: 97 + 3 >= 100.
    if (out + (st.u32RecvStreamFrames - st.u32DecodeStreamFrames) >= sent)
        return true;
    // a picture lost on the card (an encoder whose stream buffer found no room in time drops a
    // linked frame): the end once the decoder holds nothing, the encoder is idle and no pack came
    // for k_settle_ms
    ZV_VENC_CHN_STATUS_T vs;
    std::memset(&vs, 0, sizeof vs);
    // in_callback() is read on both sides of the status query. A pack already taken from the
    // encoder leaves it looking empty, and the second read catches a callback that began during
    // the query.
    const bool idle = !m_sinker.in_callback() && m_venc->query_status(vs) == 0 &&
                      vs.u32LeftPics + vs.u32LeftStreamFrames == 0 && !m_sinker.in_callback();
    const int64_t now = now_ms();
    // Both stop() and get_attr() come through here, possibly from different threads, and share the
    // timer.
    std::lock_guard<std::mutex> lock(m_settle_mtx);
    // The timer starts over when the card is busy, when a pack has come out since, or on the first
    // look after start(). The end by settling thus takes at least two calls: polled every 200 ms
    // from time 0, it is reported at 1600, since 1400 is still below 1500.
    if (!idle || out != m_settle_out || m_settle_since < 0) {
        m_settle_out = out;
        m_settle_since = now;
        return false;
    }
    if (now - m_settle_since < k_settle_ms)
        return false;
    PPL_W("end of stream: {} of {} pictures came out, the card lost the others", out, sent);
    return true;
}

int32_t ppl_transcode::get_attr(const char* name, void* value) {
    const named_setting* s = find_setting(name);
    if (!s) {
        PPL_E("unsupport attribute {}", name);
        return k_unsupported;
    }
    int32_t v = 0;
    switch (s->which) {
    case setting::vdec_grp: v = m_vdec->grp(); break;
    // -1 tells the caller that this pipeline has no image processor.
    case setting::ivps_grp: v = m_ivps ? m_ivps->grp() : -1; break;
    case setting::venc_chn: v = m_venc->chn(); break;
    case setting::id: v = m_id; break;
    case setting::vdec_blk: v = static_cast<int32_t>(m_vdec_blk_cnt); break;
    case setting::vdec_out: v = static_cast<int32_t>(m_vdec_out_depth); break;
    case setting::ivps_in: v = static_cast<int32_t>(m_ivps_in_depth); break;
    case setting::ivps_out: v = static_cast<int32_t>(m_ivps_out_depth); break;
    case setting::ivps_blk: v = static_cast<int32_t>(m_ivps_blk_cnt); break;
    case setting::ivps_engine: v = static_cast<int32_t>(m_ivps_engine); break;
    case setting::venc_in: v = static_cast<int32_t>(m_venc_in_depth); break;
    case setting::venc_out: v = static_cast<int32_t>(m_venc_out_depth); break;
    case setting::stop_wait: v = m_venc_stop_wait; break;
    // Each query also moves the settle check on, so polling this attribute is enough to detect an
    // end with lost pictures.
    case setting::eos: v = stream_ended() ? 1 : 0; break;
    }
    // Four bytes are written whatever the name, so the caller's buffer must have room for an
    // int32_t; memcpy does not need it to be aligned.
    std::memcpy(value, &v, sizeof v);
    return 0;
}

int32_t ppl_transcode::set_attr(const char* name, const void* value) {
    const named_setting* s = find_setting(name);
    // An unknown name and a read-only one get the same answer.
    if (!s || !s->writable) {
        PPL_E("unsupport attribute {}", name);
        return k_unsupported;
    }
    uint32_t v;
    // Four bytes are read whatever the name, so the caller must pass a 32-bit value.
    std::memcpy(&v, value, sizeof v);
    switch (s->which) {
    case setting::vdec_blk: m_vdec_blk_cnt = v; break;
    case setting::vdec_out: m_vdec_out_depth = v; break;
    case setting::ivps_in: m_ivps_in_depth = v; break;
    case setting::ivps_blk: m_ivps_blk_cnt = v; break;
    case setting::ivps_engine:
        // Checked here because init() casts the stored number straight to the engine type.
        if (v != ZV_IVPS_ENGINE_TDP && v != ZV_IVPS_ENGINE_VPP && v != ZV_IVPS_ENGINE_VGP) {
            PPL_E("only support ZV_IVPS_ENGINE_VPP|ZV_IVPS_ENGINE_VGP|ZV_IVPS_ENGINE_TDP");
            return k_unsupported;
        }
        m_ivps_engine = v;
        break;
    case setting::venc_in: m_venc_in_depth = v; break;
    case setting::venc_out: m_venc_out_depth = v; break;
    // The bits are taken back as signed, so 0xFFFFFFFF becomes -1, the wait without a limit.
    case setting::stop_wait: m_venc_stop_wait = static_cast<int32_t>(v); break;
    default: break;
    }
    return 0;
}

}  // namespace ppl
}  // namespace quil
