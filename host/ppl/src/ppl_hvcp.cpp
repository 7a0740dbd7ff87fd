// ppl_hvcp: decoder, optional image processor and the hvcp stage.
#include "ppl_hvcp.hpp"

#include <cstring>

#include "log.hpp"
#include "quillite/msys.hpp"

namespace quil {
namespace ppl {

namespace {
constexpr const char* k_tag = "ppl-hvcp";
// Rounds up to a multiple of a: 1000 with 16 gives 1008, and 1024 stays 1024. a must not be zero.
constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
}  // namespace

ppl_hvcp::ppl_hvcp(int32_t id, int32_t device, const quil_ppl_hvcp_attr* attr)
    : m_id(id), m_device(device), m_attr(*attr) {
    m_vdec.reset(new quillite::vdec());
    // The stage gets the address inside this object's own copy of the attributes, and `this`
    // becomes the first argument of its callback.
    m_hvcp.reset(new quillite::hvcp(this, device, &m_attr.hvcp));
}

ppl_hvcp::~ppl_hvcp() = default;

ZV_MOD_INFO_T ppl_hvcp::vdec_end() const {
    ZV_MOD_INFO_T m;
    m.enModId = ZV_ID_VDEC;
    m.s32GrpId = m_vdec->grp();
    m.s32ChnId = 0;
    return m;
}

ZV_MOD_INFO_T ppl_hvcp::ivps_end() const {
    ZV_MOD_INFO_T m;
    m.enModId = ZV_ID_IVPS;
    // Needs m_ivps, so init and deinit call it only in the branch where the image processor
    // exists.
    m.s32GrpId = m_ivps->grp();
    m.s32ChnId = 0;
    return m;
}

int32_t ppl_hvcp::init() {
    // the stage's frames are the decoder's scaled channel 1, which the JPEG decoder does not have
    if (m_attr.vdec.codec == PT_JPEG || m_attr.vdec.codec == PT_MJPEG) {
        PPL_E("hvcp takes H.264 and H.265 input, not codec {}", static_cast<int32_t>(m_attr.vdec.codec));
        return k_unsupported;
    }
    // Comes first because it fills in the frame size that the choice below depends on.
    int32_t rc = m_hvcp->init();
    if (rc != 0)
        return rc;
    m_spec = m_hvcp->frame_spec();
    // The image processor is needed once the target exceeds the picture in either direction:
    // 1920x1080 input goes without it, while 640x480 needs it because 1024 > 640.
    if (m_spec.width > m_attr.vdec.width || m_spec.height > m_attr.vdec.height ||
        m_spec.format != quillite::FORMAT_NV12)
        m_ivps.reset(new quillite::ivps());

    const bool tdp = m_ivps_engine == ZV_IVPS_ENGINE_TDP;
    quillite::quillite_vdec_attr va;
    std::memset(&va, 0, sizeof va);
    va.codec = m_attr.vdec.codec;
    va.width = m_attr.vdec.width;
    va.height = m_attr.vdec.height;
    va.output_order = m_attr.vdec.output_order;
    va.display_mode = m_attr.vdec.display_mode;
    // With the image processor, channel 0 passes on the full picture; without it, channel 1 scales
    // straight to the stage's size.
    quillite::quillite_vdec_chn_attr& c = va.chn_attr[m_ivps ? 0 : 1];
    c.enable = 1;
    if (m_ivps) {
        c.link = 1;
        c.width = m_attr.vdec.width;
        c.height = m_attr.vdec.height;
        // The TDP engine is given uncompressed input; the lossy setting would apply to another
        // engine.
        c.compress_mode = tdp ? 0 : ZV_COMPRESS_MODE_LOSSY;
        c.compress_level = tdp ? 0 : 4;
    } else {
        // Not linked: these frames go to the sink registered on channel 1 below, not to another
        // module on the card.
        c.link = 0;
        c.width = m_spec.width;
        c.height = m_spec.height;
    }
    c.blk_cnt = m_vdec_bufs;
    c.fifo_depth = m_vdec_bufs;
    rc = m_vdec->init(va);
    // Failures undo the parts already set up: here the stage, and further down the decoder as
    // well.
    if (rc != 0) {
        (void)m_hvcp->deinit();
        return rc;
    }
    if (m_ivps) {
        quillite::quillite_ivps_attr ia;
        std::memset(&ia, 0, sizeof ia);
        ia.in_fifo_depth = 4;
        ia.chn_num = 1;
        quillite::quillite_ivps_chn_attr& ic = ia.chn_attr[0];
        // The processor's output is not linked either; its frames reach the stage through the sink
        // on channel 0.
        ic.link = 0;
        ic.out_fifo_depth = 4;
        ic.engine = static_cast<ZV_IVPS_ENGINE_E>(m_ivps_engine);
        ic.width = m_spec.width;
        ic.height = m_spec.height;
        // A width of 1024 is already a multiple of 16, so the stride equals the width.
        ic.stride = align_up(m_spec.width, 16);
        ic.format = m_spec.format;
        ic.blk_cnt = m_ivps_blk_cnt;
        rc = m_ivps->init(ia);
        if (rc != 0) {
            (void)m_vdec->deinit();
            (void)m_hvcp->deinit();
            return rc;
        }
        (void)m_ivps->register_sink(0, m_hvcp.get());
        (void)quillite::msys::get_instance().link(vdec_end(), ivps_end());
    } else {
        (void)m_vdec->register_sink(1, m_hvcp.get());
    }
    return 0;
}

int32_t ppl_hvcp::deinit() {
    if (m_started)
        (void)stop();  // a started pipeline is stopped before it is taken apart
    // The sink and the link go first, while the group numbers that name the two ends still exist.
    if (m_ivps) {
        (void)m_ivps->unregister_sink(0, m_hvcp.get());
        (void)quillite::msys::get_instance().unlink(vdec_end(), ivps_end());
    } else {
        (void)m_vdec->unregister_sink(1, m_hvcp.get());
    }
    int32_t rc = m_hvcp->deinit();
    if (rc != 0)
        return rc;
    if (m_ivps) {
        if ((rc = m_ivps->deinit()) != 0)
            return rc;
        // Dropping the object means that a deinit repeated after a decoder failure does not take
        // the processor down twice.
        m_ivps.reset();
    }
    return m_vdec->deinit();
}

int32_t ppl_hvcp::start() {
    if (m_started) {
        PPL_W("ppl is already started");
        return 0;
    }
    PPL_I("+++");
    (void)m_hvcp->start();
    int32_t rc;
    // Units start from the receiving end: the stage, then the processor, then the decoder, so a
    // decoded frame finds its receivers running. A failure stops those already started.
    if (m_ivps && (rc = m_ivps->start(m_device)) != 0) {
        (void)m_hvcp->stop();
        return rc;
    }
    if ((rc = m_vdec->start(m_device)) != 0) {
        if (m_ivps)
            (void)m_ivps->stop();
        (void)m_hvcp->stop();
        return rc;
    }
    m_started = true;
    PPL_I("---");
    return 0;
}

int32_t ppl_hvcp::stop() {
    if (!m_started) {
        PPL_W("ppl is not started yet");
        return 0;
    }
    (void)m_hvcp->stop();
    // The stage was stopped first. A frame that still reaches its sink while these two shut down
    // stays queued until the next start or until deinit drops it.
    if (m_ivps)
        (void)m_ivps->stop();
    (void)m_vdec->stop();
    m_started = false;
    return 0;
}

int32_t ppl_hvcp::send_stream(const quil_ppl_input_stream* stream, int32_t timeout) {
    // Tested before the stream pointer, so a stopped pipeline answers k_not_started even for a
    // null stream.
    if (!m_started)
        return k_not_started;
    if (!stream) {
        PPL_E("stream is nil");
        return k_nil;
    }
    // A packet that fails the check is refused with that code and does not reach the decoder.
    if (const int32_t rc = m_frames.check(m_attr.vdec.codec, stream->data, stream->len))
        return rc;
    return m_vdec->send_stream(stream->data, stream->len, stream->pts, stream->userdata, timeout);
}

int32_t ppl_hvcp::get_attr(const char* name, void* value) {
    (void)name;
    (void)value;
    // This pipeline has no attributes: a call with any name succeeds and leaves the value
    // untouched.
    PPL_D("no attribute of hvcp ppl");
    return 0;
}

int32_t ppl_hvcp::set_attr(const char* name, const void* value) {
    (void)name;
    (void)value;
    PPL_D("no attribute of hvcp ppl");
    return 0;
}

}  // namespace ppl
}  // namespace quil
