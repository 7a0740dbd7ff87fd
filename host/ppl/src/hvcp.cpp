// quillite::hvcp: frames queued with pool references, handed on by the "hvcp" worker.
#include "hvcp.hpp"

#include "log.hpp"
#include "quil_rt_api.h"
#include "quil_sys_api.h"

namespace quillite {

namespace {
constexpr const char* k_tag = "quillite-hvcp";
const ZV_VIDEO_FRAME_T& vframe(const quillite_frame& r) { return r.frame_info.stVFrame; }
}  // namespace

// The attribute record is copied, so the caller's own may go once this returns. The fifo limit is
// the largest 32-bit value, which in practice leaves its length unbounded.
hvcp::hvcp(void* ppl, int32_t device, const quillite_hvcp_attr* attr)
    : m_ppl(ppl), m_device(device), m_attr(*attr), m_fifo(0xFFFFFFFFu) {}

hvcp::~hvcp() {
    // a worker still running would end the process when its thread object is destroyed
    m_thread.stop();
    // The worker may be asleep in pop() on an empty fifo, where it does not look at the running
    // flag. The wake-up makes pop() return false, without which the join could wait forever.
    m_fifo.wakeup();
    m_thread.join();
}

// Must run before frame_spec() is read, which gives zeros until then.
int32_t hvcp::init() {
    m_spec = {1024, 576, FORMAT_NV12};
    return 0;
}

int32_t hvcp::deinit() {
    drain();
    return 0;
}

bool hvcp::send_frame(const quillite_frame& record) {
    const ZV_VIDEO_FRAME_T& f = vframe(record);
    // Keeps one frame out of `interval`: with 3, sequence numbers 1, 4 and 7 pass while 0, 2 and 3
    // do not. An interval of 0 or 1 passes all frames. A skipped frame has taken no reference yet,
    // and it returns false just as a failure does.
    if (m_attr.interval > 1 && f.u64SeqNum % m_attr.interval != 1)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!f.u32BlkId[i])
            continue;
        // The frame outlives this call in the fifo, so its nonzero blocks get references of their
        // own. The worker gives them back through release_frame, or drain() does for frames it
        // never reached.
        const int32_t rc = QUIL_POOL_IncreaseRefCnt(f.u32BlkId[i]);
        if (rc != 0) {
            // Only the blocks before i were raised: a failure at i = 2 lowers blocks 0 and 1 and
            // leaves 2 alone.
            for (int k = 0; k < i; ++k)
                if (f.u32BlkId[k])
                    (void)QUIL_POOL_DecreaseRefCnt(f.u32BlkId[k]);
            QUIL_LOG(::spdlog::level::err, k_tag, "increase frame {} ref cnt fail, ret = {:#x}", f.u64SeqNum,
                     static_cast<uint32_t>(rc));
            return false;
        }
    }
    if (!m_fifo.push(record)) {
        (void)release_frame(record);
        QUIL_LOG(::spdlog::level::err, k_tag, "push frame {} into hvcp fifo fail", f.u64SeqNum);
        return false;
    }
    QUIL_LOG(::spdlog::level::info, k_tag, "push frame {} {}x{} blk {:#x} into hvcp fifo", f.u64SeqNum, f.u32Width,
             f.u32Height, f.u32BlkId[0]);
    return true;
}

int32_t hvcp::recv_frame(const quillite_frame& record) { return send_frame(record) ? 0 : 1; }

bool hvcp::release_frame(const quillite_frame& record) {
    const ZV_VIDEO_FRAME_T& f = vframe(record);
    for (int i = 0; i < 3; ++i) {
        if (!f.u32BlkId[i])
            continue;
        const int32_t rc = QUIL_POOL_DecreaseRefCnt(f.u32BlkId[i]);
        if (rc != 0) {
            QUIL_LOG(::spdlog::level::err, k_tag, "decrease frame {} ref cnt fail, ret = {:#x}", f.u64SeqNum,
                     static_cast<uint32_t>(rc));
            return false;
        }
    }
    return true;
}

void hvcp::run() {
    quilrtContext ctx = nullptr;
    (void)quilrtCreateContext(&ctx, m_device);
    quillite_frame record;
    while (m_thread.running()) {
        // False means a wake-up found the fifo empty. Frames still queued when the running flag
        // drops are left for drain().
        if (!m_fifo.pop(record))
            break;
        const ZV_VIDEO_FRAME_T& f = vframe(record);
        QUIL_LOG(::spdlog::level::info, k_tag, "pop frame {} {}x{} blk {:#x}, run hvcp", f.u64SeqNum, f.u32Width,
                 f.u32Height, f.u32BlkId[0]);
        (void)release_frame(record);
        // The record is a local copy, so its number is still readable after the blocks were given
        // back. The callback gets the address of this local, which is valid only during the call.
        uint64_t seq = f.u64SeqNum;
        if (m_attr.callback)
            (void)m_attr.callback(m_ppl, &seq, m_attr.userdata);
    }
    if (ctx)
        (void)quilrtDestroyContext(ctx);
}

int32_t hvcp::start() {
    QUIL_LOG(::spdlog::level::debug, k_tag, "+++");
    m_fifo.clear_wakeup();  // a wake-up left by the last stop would end the new worker at once
    m_thread.start("hvcp", 0, -1, &hvcp::run, this);
    QUIL_LOG(::spdlog::level::debug, k_tag, "---");
    return 0;
}

void hvcp::drain() {
    quillite_frame record;
    // The count is taken once, so frames pushed meanwhile cannot prolong the loop.
    for (size_t n = m_fifo.size(); n > 0; --n) {
        if (!m_fifo.try_pop(record))
            break;
        const ZV_VIDEO_FRAME_T& f = vframe(record);
        for (int i = 0; i < 3; ++i)
            if (f.u32BlkId[i] && QUIL_POOL_DecreaseRefCnt(f.u32BlkId[i]) != 0)
                break;
    }
}

int32_t hvcp::stop() {
    QUIL_LOG(::spdlog::level::debug, k_tag, "+++");
    m_thread.stop();
    m_fifo.wakeup();
    // Joining before drain() means the worker no longer pops frames or calls back while the rest
    // are dropped.
    m_thread.join();
    drain();
    QUIL_LOG(::spdlog::level::debug, k_tag, "---");
    return 0;
}

}  // namespace quillite
