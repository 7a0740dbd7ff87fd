// quillite::ivps: one card image-processing group behind a host object.
#include "quillite/ivps.hpp"

#include <cstring>

#include "log.hpp"

namespace quillite {

namespace {

constexpr const char* k_tag = "quillite-ivps";
// Codes for failures found on the host before or between card calls. A failing card call has its
// own code passed to the caller unchanged.
const int32_t k_nil = lite_error(ZV_ID_IVPS, 0x02);
const int32_t k_bad_attr = lite_error(ZV_ID_IVPS, 0x03);
const int32_t k_no_grp = lite_error(ZV_ID_IVPS, 0x81);
const int32_t k_bad_chn = lite_error(ZV_ID_IVPS, 0x82);
const int32_t k_not_started = lite_error(ZV_ID_IVPS, 0x83);
const int32_t k_stop_dispatch = lite_error(ZV_ID_IVPS, 0x84);
constexpr uint32_t k_max_chn = 5;

// Rounds up by integer division, so the step need not be a power of two: 1080 with step 16 gives
// 1095 / 16 = 68, then 1088. A multiple such as 1920 with step 128 stays 1920.
constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

ivps::ivps() { std::memset(&m_attr, 0, sizeof m_attr); }
// A running object is stopped first: its dispatch threads must not outlive it.
ivps::~ivps() {
    if (m_started)
        (void)ivps::stop();
}

// init() calls this before any card call, so a refused record leaves nothing to undo. Zero
// channels pass, and checking ends at the first channel that breaks a rule.
bool ivps::check_attr(const quillite_ivps_attr& attr) {
    // the record and the dispatcher table hold five channels
    if (attr.chn_num > k_max_chn) {
        LITE_E("ivps chn num {} should <= {}", attr.chn_num, k_max_chn);
        return false;
    }
    for (uint32_t i = 0; i < attr.chn_num; ++i) {
        const quillite_ivps_chn_attr& c = attr.chn_attr[i];
        // Frames of an unlinked channel are fetched by its dispatcher from the output queue, so
        // the queue needs a depth. A linked channel has no dispatcher and may leave it at 0.
        if (!c.link && c.out_fifo_depth == 0) {
            LITE_E("output ivChn {} is unlinked, but out fifo depth is 0", i);
            return false;
        }
        const ZV_IVPS_RECT_T& r = c.crop_rect;
        // The rectangle is held against the channel's own width and height, summed in 64 bits so
        // that the addition cannot wrap. With width 1920, nX 64 and nW 1920 end at 1984 and are
        // refused.
        if (c.crop_enable && (static_cast<int64_t>(r.nX) + static_cast<uint16_t>(r.nW) > static_cast<int64_t>(c.width) ||
                              static_cast<int64_t>(r.nY) + static_cast<uint16_t>(r.nH) > static_cast<int64_t>(c.height))) {
            LITE_E("ivChn {} crop rect [{} {} {}x{}] is invalid", i, r.nX, r.nY, r.nW, r.nH);
            return false;
        }
        // start() gives each channel a private pool of blk_cnt buffers, linked or not, so 0 is
        // refused for both kinds.
        if (c.blk_cnt == 0) {
            ::quil::logger::get_instance()->log(::spdlog::level::err, "[{}]: ivChn {} is private pool, but blk cnt is 0",
                                                k_tag, i);
            return false;
        }
    }
    return true;
}

// Dispatchers need the group id, so they are made once the card has created the group. Their
// threads wait for start(), which leaves room to register sinks in between. The attributes are
// kept because start() and stop() work from the copy.
int32_t ivps::init(const quillite_ivps_attr& attr) {
    if (!check_attr(attr))
        return k_bad_attr;
    ZV_IVPS_GRP_ATTR_T grp_attr;
    std::memset(&grp_attr, 0, sizeof grp_attr);
    grp_attr.nInFifoDepth = static_cast<ZV_U8>(attr.in_fifo_depth & 0xFF);
    grp_attr.ePipeline = ZV_IVPS_PIPELINE_DEFAULT;
    const int32_t rc = QUIL_IVPS_CreateGrpEx(&m_grp, &grp_attr);
    if (rc != 0) {
        LITE_E("QUIL_IVPS_CreateGrpEx() fail, ret = {:#x}", static_cast<uint32_t>(rc));
        return rc;
    }
    LITE_I("ivGrp {}", m_grp);
    for (uint32_t i = 0; i < attr.chn_num; ++i)
        if (!attr.chn_attr[i].link)
            m_dispatch[i].reset(new ivps_dispatch(m_grp, static_cast<int32_t>(i)));
    m_attr = attr;
    return 0;
}

void ivps::set_pipline_attr(ZV_IVPS_PIPELINE_ATTR_T& pipeline, int32_t index, const quillite_ivps_chn_attr& chn) {
    pipeline.nOutFifoDepth[index] = static_cast<ZV_U8>(chn.out_fifo_depth & 0xFF);
    // Channel filters start at row 1: channel 0 fills row 1 and channel 4 fills row 5. Row 0 stays
    // as start() cleared it.
    ZV_IVPS_FILTER_T& f = pipeline.tFilter[index + 1][0];
    f.bEngage = chn.bypass ? ZV_FALSE : ZV_TRUE;
    f.eEngine = chn.engine;
    f.tFRC = chn.frc;
    f.bCrop = chn.crop_enable ? ZV_TRUE : ZV_FALSE;
    f.tCropRect = chn.crop_rect;
    f.nDstPicWidth = chn.width;
    f.nDstPicHeight = chn.height;
    f.nDstPicStride = chn.stride;
    f.eDstPicFormat = chn.format;
    f.tCompressInfo.enCompressMode = chn.compress_mode;
    f.tCompressInfo.u32CompressLevel = chn.compress_level;
    f.bInplace = chn.inplace ? ZV_TRUE : ZV_FALSE;
    if (chn.stride == 0) {
        // A zero stride is derived from the width: 1000 becomes 1008 uncompressed (step 16) and
        // 1024 compressed (step 128). A nonzero stride is passed on unchecked.
        f.nDstPicStride = align_up(chn.width, chn.compress_mode != ZV_COMPRESS_MODE_NONE ? 128 : 16);
        LITE_W("chn {} filter stride is 0, auto set to {}", index, f.nDstPicStride);
    }
}

// Rollback for start(): disables channels 0 to count - 1. Statuses are dropped so that the caller
// can return the error that caused the rollback.
void ivps::disable_chns(uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        (void)QUIL_IVPS_DisableChn(m_grp, static_cast<int32_t>(k));
}

// Works from the outside in: pipeline, then pool and enable for each channel, then backup, group
// and finally the dispatch threads. m_started is set last, so send_frame() refuses frames until
// everything is up.
int32_t ivps::start(int32_t device) {
    LITE_I("ivGrp {} +++", m_grp);
    if (m_started) {
        LITE_W("ivGrp {} is already running", m_grp);
        return 0;
    }
    ZV_IVPS_PIPELINE_ATTR_T pipeline;
    std::memset(&pipeline, 0, sizeof pipeline);
    pipeline.nOutChnNum = static_cast<ZV_U8>(m_attr.chn_num & 0xFF);
    for (uint32_t i = 0; i < m_attr.chn_num; ++i)
        set_pipline_attr(pipeline, static_cast<int32_t>(i), m_attr.chn_attr[i]);
    int32_t rc = QUIL_IVPS_SetPipelineAttr(m_grp, &pipeline);
    if (rc != 0) {
        LITE_E("QUIL_IVPS_SetPipelineAttr(ivGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        return rc;
    }
    for (uint32_t i = 0; i < m_attr.chn_num; ++i) {
        const int32_t chn = static_cast<int32_t>(i);
        ZV_IVPS_POOL_ATTR_T pool;
        std::memset(&pool, 0, sizeof pool);
        pool.ePoolSrc = POOL_SOURCE_PRIVATE;
        pool.nFrmBufNum = static_cast<ZV_U8>(m_attr.chn_attr[i].blk_cnt & 0xFF);
        pool.PoolId = 0;
        rc = QUIL_IVPS_SetChnPoolAttr(m_grp, chn, &pool);
        if (rc != 0) {
            LITE_E("QUIL_IVPS_SetChnPoolAttr(ivGrp {} ivChn {}) fail, ret = {:#x}", m_grp, chn, static_cast<uint32_t>(rc));
            // Channel i is not enabled yet, so just those before it are undone: a failure at
            // channel 2 disables 0 and 1.
            disable_chns(i);
            return rc;
        }
        rc = QUIL_IVPS_EnableChn(m_grp, chn);
        if (rc != 0) {
            LITE_E("ZV_IVPS_EnableChn(ivGrp {} ivChn {}) fail, ret = {:#x}", m_grp, chn, static_cast<uint32_t>(rc));
            disable_chns(i);
            return rc;
        }
    }
    if (m_attr.backup_depth != 0) {
        rc = QUIL_IVPS_EnableBackupFrame(m_grp, static_cast<ZV_U8>(m_attr.backup_depth));
        if (rc != 0) {
            LITE_E("QUIL_IVPS_EnableBackupFrame(ivGrp {}, depth {}) fail, ret = {:#x}", m_grp, m_attr.backup_depth,
                   static_cast<uint32_t>(rc));
            disable_chns(m_attr.chn_num);
            return rc;
        }
    }
    rc = QUIL_IVPS_StartGrp(m_grp);
    if (rc != 0) {
        LITE_E("QUIL_IVPS_StartGrp(ivGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        disable_chns(m_attr.chn_num);
        return rc;
    }
    // Threads come after the group start, so that they do not fetch from a group that is not
    // running. Entries for linked or unused channels are null and skipped.
    for (auto& d : m_dispatch) {
        if (d && !d->start(device)) {
            disable_chns(m_attr.chn_num);
            (void)QUIL_IVPS_StopGrp(m_grp);
            return k_not_started;
        }
    }
    m_started = true;
    LITE_I("ivGrp {} ---", m_grp);
    return 0;
}

int32_t ivps::send_frame(const ZV_VIDEO_FRAME_T& frame, int32_t timeout) {
    // The cast folds two tests into one: the -1 of an object without a group becomes 4294967295
    // and fails like any id above 255.
    if (static_cast<uint32_t>(m_grp) > 255) {
        LITE_E("ivGrp {} is destoryed", m_grp);
        return k_no_grp;
    }
    if (!m_started) {
        LITE_E("ivGrp {} is not started yet", m_grp);
        return k_not_started;
    }
    const int32_t rc = QUIL_IVPS_SendFrame(m_grp, &frame, timeout);
    if (rc != 0) {
        LITE_E("QUIL_IVPS_SendFrame(frame {}, ivGrp {}) fail, ret = {:#x}", frame.u64SeqNum, m_grp,
               static_cast<uint32_t>(rc));
        return rc;
    }
    return 0;
}

// Threads are stopped and joined first, so none is fetching when its channel is disabled. An error
// return leaves m_started set, so a later call goes through the whole sequence again.
int32_t ivps::stop() {
    LITE_I("ivGrp {} +++", m_grp);
    if (!m_started) {
        LITE_W("ivGrp {} is not started yet", m_grp);
        return 0;
    }
    for (auto& d : m_dispatch) {
        if (!d)
            continue;
        if (!d->stop())
            return k_stop_dispatch;
        // Dispatchers are ended one by one, and each may first sit out a fetch of up to 100 ms.
        // Five idle unlinked channels can thus take about half a second, plus any time spent in
        // sinks.
        d->join();
    }
    int32_t rc;
    for (uint32_t i = 0; i < m_attr.chn_num; ++i) {
        rc = QUIL_IVPS_DisableChn(m_grp, static_cast<int32_t>(i));
        if (rc != 0) {
            LITE_E("QUIL_IVPS_DisableChn(ivGrp {} ivChn {}) fail, ret = {:#x}", m_grp, i, static_cast<uint32_t>(rc));
            return rc;
        }
    }
    if (m_attr.backup_depth != 0) {
        rc = QUIL_IVPS_DisableBackupFrame(m_grp);
        if (rc != 0) {
            LITE_E("QUIL_IVPS_DisableBackupFrame(ivGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
            return rc;
        }
    }
    rc = QUIL_IVPS_StopGrp(m_grp);
    if (rc != 0) {
        LITE_E("QUIL_IVPS_StopGrp(ivGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        return rc;
    }
    m_started = false;
    LITE_I("ivGrp {} ---", m_grp);
    return 0;
}

// Expects stop() to have run. If the card refuses, the group id and dispatchers are kept and the
// call can be repeated.
int32_t ivps::deinit() {
    if (static_cast<uint32_t>(m_grp) > 255) {
        LITE_E("invalid ivGrp {}", m_grp);
        return k_no_grp;
    }
    LITE_I("ivGrp {} +++", m_grp);
    const int32_t rc = QUIL_IVPS_DestoryGrp(m_grp);
    if (rc != 0) {
        LITE_E("QUIL_IVPS_DestoryGrp(ivGrp {}) fail, ret = {:#x}", m_grp, static_cast<uint32_t>(rc));
        return rc;
    }
    // The sink lists go with the dispatchers, so sinks must be registered again after another
    // init().
    for (auto& d : m_dispatch)
        d.reset();
    LITE_I("ivGrp {} ---", m_grp);
    // From here send_frame() and a second deinit() return k_no_grp.
    m_grp = -1;
    return 0;
}

int32_t ivps::register_sink(int32_t chn, sinker* sink) {
    if (static_cast<uint32_t>(chn) > 4) {
        LITE_E("invalid ivChn {} of ivGrp {}", chn, m_grp);
        return k_bad_chn;
    }
    if (!sink) {
        LITE_E("sink of ivGrp {} ivChn {} is nil", m_grp, chn);
        return k_nil;
    }
    // Null before init(), after deinit(), and for a channel that is linked or not below chn_num.
    // Such a channel has no host thread that could call a sink.
    if (!m_dispatch[chn]) {
        LITE_E("dispatcher of ivGrp {} ivChn {} is nil", m_grp, chn);
        return k_nil;
    }
    m_dispatch[chn]->regist_sink(sink);
    return 0;
}

// Also usable while the group runs. After a successful return the dispatcher no longer calls the
// sink, so its owner may destroy it.
int32_t ivps::unregister_sink(int32_t chn, sinker* sink) {
    if (static_cast<uint32_t>(chn) > 4) {
        LITE_E("invalid ivChn {} of ivGrp {}", chn, m_grp);
        return k_bad_chn;
    }
    if (!sink) {
        LITE_E("sink of ivGrp {} ivChn {} is nil", m_grp, chn);
        return k_nil;
    }
    if (!m_dispatch[chn]) {
        LITE_E("dispatcher of ivGrp {} ivChn {} is nil", m_grp, chn);
        return k_nil;
    }
    m_dispatch[chn]->unregist_sink(sink);
    return 0;
}

}  // namespace quillite
