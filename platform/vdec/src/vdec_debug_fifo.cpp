// The decoder driver's debug frame FIFOs. Block references go through the card kernel's pool
// module when it is linked into this process (its calls are weak here); without it frames are
// kept without references.
#include "vdec_debug_fifo.hpp"

#include <cerrno>
#include <sstream>

#include "quil_emu/log.hpp"

extern "C" {
int zv_pool_incref(uint32_t handle, uint32_t mod_id) __attribute__((weak));
int zv_pool_decref(uint32_t handle, uint32_t mod_id) __attribute__((weak));
}

namespace quil::emu::vdec {

namespace {

constexpr const char* tag = "vdec";
constexpr uint32_t k_mod_vdec = 8, k_mod_jdec = 10;

int ref_up(uint32_t blk, uint32_t mod) { return zv_pool_incref ? zv_pool_incref(blk, mod) : 0; }
void ref_down(uint32_t blk, uint32_t mod) {
    if (zv_pool_decref && zv_pool_decref(blk, mod) != 0)
        QUIL_EMU_LOG(warn, tag, "debug FIFO: block {:#x} reference of module {} not dropped", blk, mod);
}

}  // namespace

void debug_fifos::trim_locked(fifo& f, size_t keep) {
    while (f.frames.size() > keep) {
        ref_down(f.frames.front().blk, f.frames.front().mod);
        f.frames.pop_front();
    }
}

long debug_fifos::create(const DbgFifoCtrlRecord& rec) {
    if (!key_ok(rec.group, rec.channel)) return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_fifos.try_emplace(key(rec.group, rec.channel));
    return 0;
}

long debug_fifos::free(const DbgFifoCtrlRecord& rec) {
    if (!key_ok(rec.group, rec.channel)) return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_fifos.find(key(rec.group, rec.channel));
    if (it == m_fifos.end()) return -ENOENT;
    trim_locked(it->second, 0);
    m_fifos.erase(it);
    return 0;
}

long debug_fifos::set_depth(const DbgFifoCtrlRecord& rec) {
    if (!key_ok(rec.group, rec.channel) || rec.depth > max_depth) return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_fifos.find(key(rec.group, rec.channel));
    if (it == m_fifos.end()) return -ENOENT;
    it->second.depth = rec.depth;
    trim_locked(it->second, rec.depth);
    return 0;
}

long debug_fifos::get(DbgFifoCtrlRecord& rec) {
    if (!key_ok(rec.group, rec.channel)) return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_fifos.find(key(rec.group, rec.channel));
    if (it == m_fifos.end()) return -ENOENT;
    if (it->second.frames.empty()) return -EAGAIN;
    rec.blk_id = it->second.frames.front().blk;  // its reference goes to the taker
    it->second.frames.pop_front();
    return 0;
}

void debug_fifos::push_locked(uint32_t grp, uint32_t chn, uint32_t mod, const ZV_VIDEO_FRAME_T& fr) {
    auto it = m_fifos.find(key(grp, chn));
    if (it == m_fifos.end() || it->second.depth == 0) return;
    const uint32_t blk = fr.u32BlkId[0];
    if (blk == 0) return;
    if (int rc = ref_up(blk, mod)) {
        QUIL_EMU_LOG(warn, tag, "debug FIFO {}.{}: block {:#x} not kept ({})", grp, chn, blk, rc);
        return;
    }
    trim_locked(it->second, it->second.depth - 1);
    it->second.frames.push_back({blk, mod});
    ++m_pushes;
}

long debug_fifos::push_video(const DbgFifoVideoPush& rec) {
    if (rec.group > 166) return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mtx);
    for (uint32_t chn = 0; chn < 3; ++chn) push_locked(rec.group, chn, k_mod_vdec, rec.frames[chn].stVFrame);
    return 0;
}

long debug_fifos::push_jpeg(const DbgFifoJpegPush& rec) {
    if (rec.group > 166) return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mtx);
    push_locked(rec.group, 0, k_mod_jdec, rec.frame.stVFrame);
    return 0;
}

void debug_fifos::clear() {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (auto& [k, f] : m_fifos) trim_locked(f, 0);
    m_fifos.clear();
}

std::string debug_fifos::stats() {
    std::lock_guard<std::mutex> lock(m_mtx);
    size_t frames = 0;
    for (auto& [k, f] : m_fifos) frames += f.frames.size();
    std::ostringstream out;
    out << "dbg_fifos=" << m_fifos.size() << " dbg_pushes=" << m_pushes << " dbg_frames=" << frames << " ";
    return out.str();
}

}  // namespace quil::emu::vdec
