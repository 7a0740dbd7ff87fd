#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "dbgfifo_ioctl.h"

namespace quil::emu::vdec {

// The decoder driver's debug frame FIFOs: one per group and channel, from create to free, each
// keeping at most its depth of the latest pushed frames. A queued frame holds one reference of
// its block (for the decoder module that pushed it); a get hands that reference to the taker,
// and a frame pushed out by a newer one or left at free drops it. Group numbers are shared by
// the video and JPEG nodes, so a FIFO is found by group and channel alone.
class debug_fifos {
public:
    static constexpr uint32_t max_depth = 32;
    static constexpr uint32_t default_depth = 4;

    // Results are 0 or -errno.
    long create(const DbgFifoCtrlRecord& rec);
    long free(const DbgFifoCtrlRecord& rec);
    long set_depth(const DbgFifoCtrlRecord& rec);
    long get(DbgFifoCtrlRecord& rec);  // fills blk_id
    // The control requests in one shape (the record goes back to the caller).
    long create_rec(DbgFifoCtrlRecord& rec) { return create(rec); }
    long free_rec(DbgFifoCtrlRecord& rec) { return free(rec); }
    long depth_rec(DbgFifoCtrlRecord& rec) { return set_depth(rec); }
    long push_video(const DbgFifoVideoPush& rec);
    long push_jpeg(const DbgFifoJpegPush& rec);
    // Drops every FIFO and its references.
    void clear();
    // "dbg_fifos= dbg_pushes= dbg_frames= "
    std::string stats();

private:
    struct frame {
        uint32_t blk;
        uint32_t mod;
    };
    struct fifo {
        uint32_t depth = default_depth;
        std::deque<frame> frames;
    };
    static bool key_ok(uint32_t grp, uint32_t chn) { return grp <= 166 && chn <= 2; }
    static uint32_t key(uint32_t grp, uint32_t chn) { return grp * 4 + chn; }
    void trim_locked(fifo& f, size_t keep);
    void push_locked(uint32_t grp, uint32_t chn, uint32_t mod, const ZV_VIDEO_FRAME_T& fr);

    std::mutex m_mtx;
    std::map<uint32_t, fifo> m_fifos;
    uint64_t m_pushes = 0;
};

}  // namespace quil::emu::vdec
