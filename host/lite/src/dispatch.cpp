// The three dispatchers: one thread per unlinked output channel fetching results from the card
// and handing each to the channel's sinks.
#include "quillite/dispatch.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "log.hpp"

namespace quillite {

namespace {

// The codes named here get their own branch in the fetch loops. Other nonzero codes take the
// general failure path, which logs and calls pause_after_failure().
constexpr int32_t k_vdec_flow_end = ZV_ERR_VDEC_FLOW_END;
constexpr int32_t k_vdec_undecodeable = ZV_ERR_VDEC_STRM_ERROR;
constexpr int32_t k_vdec_resetting = ZV_ERR_VDEC_UNEXIST;
constexpr int32_t k_ivps_empty = static_cast<int32_t>(0x800D0120);
constexpr int32_t k_venc_flow_end = static_cast<int32_t>(0x80070228);
constexpr int32_t k_venc_empty = static_cast<int32_t>(0x80070222);
// A bounded fetch brings the image-processing thread back to its pause and stop checks at least
// about every 100 ms when no frame arrives. The decoder and encoder loops pass -1 instead.
constexpr int32_t k_ivps_fetch_ms = 100;

// Sleeps 1 ms, resuming after a signal with the time left: after a failed fetch, so that a
// dead link cannot spin a core.
void pause_after_failure() {
    // The same struct is request and remainder. If a signal interrupts the sleep after 0.4 ms,
    // nanosleep leaves 0.6 ms in it and the next call sleeps just that.
    struct timespec left = {0, 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

// The sink list rules shared by the three dispatchers; the caller holds the sink mutex.
bool add_sink_locked(std::list<sinker*>& sinks, sinker* sink) {
    // Sinks are compared by address. A second entry for the same object would make it receive each
    // record twice, so a duplicate is refused and the list stays as it was.
    if (std::find(sinks.begin(), sinks.end(), sink) != sinks.end())
        return false;
    sinks.push_back(sink);
    return true;
}
bool remove_sink_locked(std::list<sinker*>& sinks, sinker* sink) {
    auto it = std::find(sinks.begin(), sinks.end(), sink);
    if (it == sinks.end())
        return false;
    sinks.erase(it);
    return true;
}
// Sinks run one after another in registration order on the calling thread, so a slow one delays
// those behind it and the next fetch. A null entry is skipped, because add_sink_locked() does not
// refuse one.
void hand_over_locked(const std::list<sinker*>& sinks, const quillite_frame& record) {
    for (sinker* s : sinks)
        if (s)
            (void)s->recv_frame(record);
}

// The log formatter prints void pointers but rejects pointers to other object types, hence the
// conversion.
const void* addr(const sinker* s) { return static_cast<const void*>(s); }

}  // namespace

// Each dispatch_thread() builds its guard itself, so the context belongs to that thread and not to
// the caller of start(). If creation fails the pointer is reset to null, the destructor then
// destroys nothing, and the thread still enters its loop.
context_guard::context_guard(int32_t device) {
    if (quilrtCreateContext(&m_context, device) != 0)
        m_context = nullptr;
}

context_guard::~context_guard() {
    if (m_context)
        (void)quilrtDestroyContext(m_context);
}

// ---- decoder ----

namespace vd {
// The three dispatchers share this source file but log under different tags. Each tag sits in its
// own namespace, and a logging function picks its one with a using-declaration.
constexpr const char* k_tag = "quillite-vdec-dispatch";
}

vdec_dispatch::vdec_dispatch(int32_t grp, int32_t chn) : m_grp(grp), m_chn(chn) {}

vdec_dispatch::~vdec_dispatch() {
    // The test spares an object that was never started, or was already joined, the warning in
    // stop() and a needless join.
    if (m_started) {
        stop();
        join();
    }
}

// m_started covers the time from here to join(), not the life of the loop. A thread that left on
// flow end still counts as started, so another start() returns true without launching anything
// until join() has run.
bool vdec_dispatch::start(int32_t device) {
    using vd::k_tag;
    if (m_started) {
        LITE_W("vdec dispatch thread of vdGrp {} vdChn {} is already started", m_grp, m_chn);
        return true;
    }
    LITE_D("vdGrp {} vdChn {} +++", m_grp, m_chn);
    char name[32];
    std::snprintf(name, sizeof name, "vdec-disp%d-%d", m_grp, m_chn);
    m_worker.start(name, 1, 99, &vdec_dispatch::dispatch_thread, this, device);
    m_started = true;
    LITE_D("vdGrp {} vdChn {} ---", m_grp, m_chn);
    return true;
}

// Asks the loop to end but does not wait for it. The flag is read between fetches, so the thread
// may still be inside a fetch or a sink when this returns; join() is what waits.
bool vdec_dispatch::stop() {
    using vd::k_tag;
    if (!m_started) {
        LITE_W("vdec dispatch thread of vdGrp {} vdChn {} is not started yet", m_grp, m_chn);
        return true;
    }
    LITE_D("vdGrp {} vdChn {} +++", m_grp, m_chn);
    m_worker.stop();
    LITE_D("vdGrp {} vdChn {} ---", m_grp, m_chn);
    return true;
}

void vdec_dispatch::join() {
    using vd::k_tag;
    LITE_D("vdGrp {} vdChn {} +++", m_grp, m_chn);
    m_worker.join();
    // Cleared after the worker has ended, so that a start() made before then cannot launch a
    // second thread on the same channel.
    m_started = false;
    LITE_D("vdGrp {} vdChn {} ---", m_grp, m_chn);
}

// May be called while the thread runs: the call waits for a hand-over in progress, and the sink
// gets records from the next one on. A sink must not call this or unregister_sink() from
// recv_frame(), since that thread already holds the non-recursive mutex.
void vdec_dispatch::register_sink(sinker* sink) {
    using vd::k_tag;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    if (!add_sink_locked(m_sinks, sink))
        LITE_W("sink {} is already registed to vdGrp {} vdChn {}", addr(sink), m_grp, m_chn);
    else
        LITE_I("regist sink {} to vdGrp {} vdChn {} success", addr(sink), m_grp, m_chn);
}

// Once this returns, no recv_frame() call from this dispatcher is running on the sink and none
// will follow, because the mutex is held for the whole hand-over. The caller may then destroy the
// sink.
void vdec_dispatch::unregister_sink(sinker* sink) {
    using vd::k_tag;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    if (remove_sink_locked(m_sinks, sink))
        LITE_I("unregist sink {} from vdGrp {} vdChn {} success", addr(sink), m_grp, m_chn);
    else
        LITE_W("sink {} is not registed to vdGrp {} vdChn {}", addr(sink), m_grp, m_chn);
}

bool vdec_dispatch::dispatch_frame(const ZV_VIDEO_FRAME_INFO_T& info) {
    quillite_frame record;
    // The union in the record is as large as the 1200-byte stream, while a decoder frame fills 240
    // bytes of it. Clearing first keeps stack leftovers out of the remaining 960 or more bytes.
    std::memset(&record, 0, sizeof record);
    record.module = MODULE_VDEC;
    record.grp = m_grp;
    record.chn = m_chn;
    record.frame_info = info;
    // Taken after the record is complete, so the lock covers just the calls to the sinks.
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    hand_over_locked(m_sinks, record);
    return true;
}

void vdec_dispatch::dispatch_thread(int32_t device) {
    using vd::k_tag;
    LITE_D("vdGrp {} vdChn {} +++", m_grp, m_chn);
    context_guard ctx(device);
    ZV_VIDEO_FRAME_INFO_T info;
    std::memset(&info, 0, sizeof info);
    while (m_worker.running()) {
        const int32_t rc = QUIL_VDEC_GetChnFrame(m_grp, m_chn, &info, -1);
        // Flow end is the loop's normal exit besides stop(). The thread finishes by itself, yet
        // its owner still has to call join() or destroy the dispatcher.
        if (rc == k_vdec_flow_end) {
            LITE_I("vdGrp {} vdChn {} received flow end", m_grp, m_chn);
            break;
        }
        // No frame came with this status, so there is nothing to hand over or release, and the
        // loop goes on with the next fetch.
        if (rc == k_vdec_undecodeable) {
            LITE_W("QUIL_VDEC_GetChnFrame(vdGrp {}, vdChn {}): stream is undecodeable", m_grp, m_chn);
            continue;
        }
        if (rc == k_vdec_resetting) {
            LITE_D("vdGrp {} vdChn {} maybe under reseting", m_grp, m_chn);
            continue;
        }
        if (rc != 0) {
            LITE_E("QUIL_VDEC_GetChnFrame(vdGrp {}, vdChn {}, timeout {}) fail, ret = {:#x}", m_grp, m_chn, -1,
                   static_cast<uint32_t>(rc));
            pause_after_failure();
            continue;
        }
        const ZV_VIDEO_FRAME_T& v = info.stVFrame;
        LITE_I("decoded vdGrp {} vdChn {} frame {} pts {} phy {:#x} {}x{} stride {} blkId {:#x}", m_grp, m_chn,
               v.u64SeqNum, v.u64PTS, v.u64PhyAddr[0], v.u32Width, v.u32Height, v.u32PicStride[0], v.u32BlkId[0]);
        // Hand-over is synchronous: when it returns, every sink is done with the borrowed record
        // and the frame can be released. Releasing first would let the card reuse the buffer while
        // a sink still reads it.
        dispatch_frame(info);
        const int32_t rel = QUIL_VDEC_ReleaseChnFrame(m_grp, m_chn, &info);
        if (rel != 0)
            LITE_E("QUIL_VDEC_ReleaseChnFrame(vdGrp {}, vdChn {}, blk {:#x}) fail, ret = {:#x}", m_grp, m_chn,
                   v.u32BlkId[0], static_cast<uint32_t>(rel));
    }
    LITE_D("vdGrp {} vdChn {} ---", m_grp, m_chn);
}

// ---- image processing ----

namespace iv {
constexpr const char* k_tag = "quillite-ivps-dispatch";
}

ivps_dispatch::ivps_dispatch(int32_t grp, int32_t chn) : m_grp(grp), m_chn(chn) {}

ivps_dispatch::~ivps_dispatch() {
    if (m_started) {
        stop();
        join();
    }
}

bool ivps_dispatch::start(int32_t device) {
    using iv::k_tag;
    if (m_started) {
        LITE_W("ivps dispatch thread of ivGrp {} ivChn {} is already started", m_grp, m_chn);
        return true;
    }
    LITE_D("ivGrp {} ivChn {} +++", m_grp, m_chn);
    char name[32];
    std::snprintf(name, sizeof name, "ivps-disp%d-%d", m_grp, m_chn);
    m_worker.start(name, 0, -1, &ivps_dispatch::dispatch_thread, this, device);
    m_started = true;
    LITE_D("ivGrp {} ivChn {} ---", m_grp, m_chn);
    return true;
}

bool ivps_dispatch::stop() {
    using iv::k_tag;
    if (!m_started) {
        LITE_W("ivps dispatch thread of ivGrp {} ivChn {} is not started", m_grp, m_chn);
        return true;
    }
    LITE_D("ivGrp {} ivChn {} +++", m_grp, m_chn);
    // The running flag must drop before resume(). In the other order, a paused() call between the
    // two could put the thread back to sleep with no later notification to wake it.
    m_worker.stop();
    resume();
    LITE_D("ivGrp {} ivChn {} ---", m_grp, m_chn);
    return true;
}

void ivps_dispatch::join() {
    using iv::k_tag;
    LITE_D("ivGrp {} ivChn {} +++", m_grp, m_chn);
    m_worker.join();
    m_started = false;
    LITE_D("ivGrp {} ivChn {} ---", m_grp, m_chn);
}

void ivps_dispatch::regist_sink(sinker* sink) {
    using iv::k_tag;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    if (!add_sink_locked(m_sinks, sink))
        LITE_W("sink {} is already registed to ivGrp {} ivChn {}", addr(sink), m_grp, m_chn);
    else
        LITE_I("regist sink {} to ivGrp {} ivChn {} success", addr(sink), m_grp, m_chn);
}

void ivps_dispatch::unregist_sink(sinker* sink) {
    using iv::k_tag;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    if (remove_sink_locked(m_sinks, sink))
        LITE_I("unregist sink {} from ivGrp {} ivChn {} success", addr(sink), m_grp, m_chn);
    else
        LITE_W("sink {} is not registed to ivGrp {} ivChn {}", addr(sink), m_grp, m_chn);
}

// The card fetch yields a bare 232-byte frame, while sinks read the 240-byte record that the
// decoder also uses. The fields outside stVFrame are therefore filled in by hand.
bool ivps_dispatch::dispatch_frame(const ZV_VIDEO_FRAME_T& frame) {
    quillite_frame record;
    std::memset(&record, 0, sizeof record);
    record.module = MODULE_IVPS;
    record.grp = m_grp;
    record.chn = m_chn;
    record.frame_info.stVFrame = frame;
    record.frame_info.enModId = ZV_ID_IVPS;
    record.frame_info.bEndOfStream = ZV_TRUE;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    hand_over_locked(m_sinks, record);
    return true;
}

// Does not interrupt a fetch under way: one more frame may still reach the sinks before the thread
// comes to wait().
void ivps_dispatch::paused() {
    std::lock_guard<std::mutex> lock(m_pause_mtx);
    m_paused = true;
}

void ivps_dispatch::resume() {
    {
        // Without the lock, the flag could change after wait() has tested it but before it sleeps.
        // The notification would then be lost and the thread would stay asleep.
        std::lock_guard<std::mutex> lock(m_pause_mtx);
        m_paused = false;
    }
    m_pause_cv.notify_one();
}

void ivps_dispatch::wait() {
    std::unique_lock<std::mutex> lock(m_pause_mtx);
    // The condition is tested before sleeping and after each wakeup, so an earlier resume() or a
    // spurious wakeup does no harm. The second half lets a stopped worker out even if it is still
    // paused.
    m_pause_cv.wait(lock, [this] { return !m_paused || !m_worker.running(); });
}

void ivps_dispatch::dispatch_thread(int32_t device) {
    using iv::k_tag;
    LITE_D("ivGrp {} ivChn {} +++", m_grp, m_chn);
    context_guard ctx(device);
    ZV_VIDEO_FRAME_T frame;
    std::memset(&frame, 0, sizeof frame);
    for (;;) {
        wait();
        // wait() also returns when the worker is being stopped, so the flag is tested again before
        // touching the card.
        if (!m_worker.running())
            break;
        const int32_t rc = QUIL_IVPS_GetChnFrame(m_grp, m_chn, &frame, k_ivps_fetch_ms);
        if (rc != 0) {
            // An empty queue is the ordinary result of an idle channel and is not logged. It still
            // takes the 1 ms pause below, like any other failed fetch.
            if (rc != k_ivps_empty)
                LITE_E("QUIL_IVPS_GetChnFrame(ivGrp {} ivChn {}) fail, ret = {:#x}", m_grp, m_chn,
                       static_cast<uint32_t>(rc));
            pause_after_failure();
            continue;
        }
        LITE_I("received ivGrp {} ivChn {} frame {} pts {} phy {:#x} {}x{} stride {} blkId {:#x}", m_grp, m_chn,
               frame.u64SeqNum, frame.u64PTS, frame.u64PhyAddr[0], frame.u32Width, frame.u32Height,
               frame.u32PicStride[0], frame.u32BlkId[0]);
        dispatch_frame(frame);
        const int32_t rel = QUIL_IVPS_ReleaseChnFrame(m_grp, m_chn, &frame);
        if (rel != 0)
            LITE_E("QUIL_IVPS_ReleaseChnFrame(frame {}, ivGrp {}  ivChn {}) fail, ret = {:#x}", frame.u64SeqNum, m_grp,
                   m_chn, static_cast<uint32_t>(rel));
    }
    LITE_D("ivGrp {} ivChn {} ---", m_grp, m_chn);
}

// ---- encoder ----

namespace ve {
constexpr const char* k_tag = "quillite-venc-dispatch";
}

venc_dispatch::venc_dispatch(int32_t chn, uint32_t buf_size) : m_chn(chn), m_buf_size(buf_size) {}

venc_dispatch::~venc_dispatch() {
    if (m_started) {
        stop();
        join();
    }
}

bool venc_dispatch::start(int32_t device) {
    using ve::k_tag;
    if (m_started) {
        LITE_W("venc dispatch thread of veChn {} is already started", m_chn);
        return true;
    }
    LITE_D("veChn {} +++", m_chn);
    char name[32];
    std::snprintf(name, sizeof name, "venc-disp%d", m_chn);
    m_worker.start(name, 0, -1, &venc_dispatch::dispatch_thread, this, device);
    m_started = true;
    LITE_D("veChn {} ---", m_chn);
    return true;
}

bool venc_dispatch::stop() {
    using ve::k_tag;
    if (!m_started) {
        LITE_W("venc dispatch thread of veChn {} is not started", m_chn);
        return true;
    }
    LITE_D("veChn {} +++", m_chn);
    m_worker.stop();
    LITE_D("veChn {} ---", m_chn);
    return true;
}

void venc_dispatch::join() {
    using ve::k_tag;
    LITE_D("veChn {} +++", m_chn);
    m_worker.join();
    m_started = false;
    LITE_D("veChn {} ---", m_chn);
}

void venc_dispatch::register_sink(sinker* sink) {
    using ve::k_tag;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    if (!add_sink_locked(m_sinks, sink))
        LITE_W("sink {} is already registed to veChn {}", addr(sink), m_chn);
    else
        LITE_I("regist sink {} to veChn {} success", addr(sink), m_chn);
}

void venc_dispatch::unregister_sink(sinker* sink) {
    using ve::k_tag;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    if (remove_sink_locked(m_sinks, sink))
        LITE_I("unregist sink {} from veChn {} success", addr(sink), m_chn);
    else
        LITE_W("sink {} is not registed to veChn {}", addr(sink), m_chn);
}

// Forgets the sinks without deleting them, as the list does not own them. When it returns, no
// hand-over is in progress.
void venc_dispatch::unregister_all_sinks() {
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    m_sinks.clear();
}

bool venc_dispatch::dispatch_stream(const ZV_VENC_STREAM_T& stream) {
    quillite_frame record;
    std::memset(&record, 0, sizeof record);
    record.module = MODULE_VENC;
    record.grp = 0;
    record.chn = m_chn;
    // Copies the stream record but not the stream bytes: pu8Addr still points into the dispatch
    // thread's buffer, which the next pack overwrites.
    record.stream = stream;
    std::lock_guard<std::mutex> lock(m_sink_mtx);
    hand_over_locked(m_sinks, record);
    return true;
}

void venc_dispatch::dispatch_thread(int32_t device) {
    using ve::k_tag;
    LITE_D("veChn {} +++", m_chn);
    context_guard ctx(device);
    // One host buffer serves all packs of this thread. It grows on demand and never shrinks, so a
    // steady stream soon stops allocating.
    std::vector<uint8_t> buf(m_buf_size);
    ZV_VENC_STREAM_T stream;
    std::memset(&stream, 0, sizeof stream);
    while (m_worker.running()) {
        const int32_t rc = QUIL_VENC_GetStream(m_chn, &stream, -1);
        if (rc == k_venc_flow_end)
            break;
        if (rc == k_venc_empty) {
            LITE_W("no stream in veChn {} fifo", m_chn);
            continue;
        }
        if (rc != 0) {
            LITE_E("QUIL_VENC_GetStream(veChn {}) fail, ret = {:#x}", m_chn, static_cast<uint32_t>(rc));
            pause_after_failure();
            continue;
        }
        const uint32_t len = stream.stPack.u32Len;
        // The warning compares with the initial capacity, the resize with the current size.
        // Starting at 1000 bytes, a pack of 1500 warns and grows the buffer to 1500; a later pack
        // of 1200 warns again but needs no resize.
        if (len > m_buf_size)
            LITE_W("stream size {} is small, reallo size {}", m_buf_size, len);
        if (len > buf.size())
            buf.resize(len);
        ZV_VENC_STREAM_T copy = stream;
        // Set after the resize, which may move the storage. An empty pack skips the copy and still
        // reaches the sinks, with length 0 and this address.
        copy.stPack.pu8Addr = buf.data();
        if (len) {
            // straight from the encoder's stream buffer, which this process holds with the pack
            void* card = reinterpret_cast<void*>(static_cast<uintptr_t>(stream.stPack.ulPhyAddr));
            const quilError mc = quilrtMemcpy(buf.data(), card, len, QUIL_MEMCPY_DEVICE_TO_HOST);
            if (mc != 0) {
                LITE_E("quilrtMemcpy(size: {}) from device fail, ret = {:#x}", len, static_cast<uint32_t>(mc));
                (void)QUIL_VENC_ReleaseStream(m_chn, &copy);
                continue;
            }
        }
        // The pack is released before the sinks run, the reverse of the two frame dispatchers.
        // Sinks read the host copy, so a slow one does not delay the release.
        const int32_t rel = QUIL_VENC_ReleaseStream(m_chn, &copy);
        if (rel != 0) {
            LITE_E("QUIL_VENC_ReleaseStream(veChn {}) fail, ret = {:#x}", m_chn, static_cast<uint32_t>(rel));
            continue;
        }
        dispatch_stream(copy);
    }
    LITE_D("veChn {} ---", m_chn);
}

}  // namespace quillite
