#pragma once

// What the one-shot calls of the engines share: the error line and code of a driver answer, and a
// user work queue of one engine's nodes ("/dev/ivps_<engine>N") made for one call: created on
// construction, given its attributes, started, sent one frame and read back, then stopped,
// destroyed and closed on destruction. The work queue index picks the node it is used through.

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "quil_dev.h"
#include "zv_ivps_api.h"

namespace quil::ivps::oneshot {

constexpr unsigned k_send = 0x1011, k_create = 0x1012, k_destroy = 0x1013, k_start = 0x1014, k_stop = 0x1015,
                   k_attr_set = 0x1017;

inline void log_error(const char* func, const char* what, long v) {
    std::fprintf(stderr, "[IVPS][E] %s: %s (%ld)\n", func, what, v);
}

// A driver's negative answer as the library's code (0 for success).
inline int32_t code_of(int rc) {
    if (rc >= 0) return 0;
    const unsigned low = static_cast<unsigned>(-static_cast<long>(rc));
    return ZV_ERR_IVPS_CODE(low <= 0xFFu ? low : 0x0Au);
}

// A format whose chroma lies in a second plane of its own.
inline bool yuv_semi(int32_t fmt) { return fmt == 3 || fmt == 4 || fmt == 10 || fmt == 11 || fmt == 40 || fmt == 42; }

// The part of an engine's send record every engine takes from a caller's frame: sizes, crop,
// strides, format, blocks and tags (the driver maps the format code). `any_crop` takes a crop
// whose sizes are non-zero, else only positive ones. False, with a log line, for a size out of
// range; the engine adds its own checks.
inline bool fill_send(const ZV_VIDEO_FRAME_T* g, ivps_frame* f, bool any_crop, const char* func) {
    std::memset(f, 0, sizeof(*f));
    const uint32_t w = g->u32Width, h = g->u32Height;
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF) {
        log_error(func, "frame size out of range", static_cast<long>(w) << 16 | h);
        return false;
    }
    const uint32_t cx = static_cast<uint16_t>(g->s16CropX), cy = static_cast<uint16_t>(g->s16CropY);
    const bool sized = any_crop ? g->s16CropWidth != 0 && g->s16CropHeight != 0
                                : g->s16CropWidth > 0 && g->s16CropHeight > 0;
    if (cx < w && cy < h && sized) {
        const uint32_t cw = static_cast<uint16_t>(g->s16CropWidth), ch = static_cast<uint16_t>(g->s16CropHeight);
        f->crop_en = 1;
        f->src_x0 = static_cast<uint16_t>(cx);
        f->src_y0 = static_cast<uint16_t>(cy);
        f->src_w = static_cast<uint16_t>(cx + cw > w ? w - cx : cw);
        f->src_h = static_cast<uint16_t>(cy + ch > h ? h - cy : ch);
    }
    f->w = f->pic_w = static_cast<uint16_t>(w);
    f->h = f->pic_h = static_cast<uint16_t>(h);
    f->stride = g->u32PicStride[0];
    f->stride_c = g->u32PicStride[1];
    f->format = static_cast<uint16_t>(g->enImgFormat);
    f->blk.blk_valid = 1;
    f->blk.blk_id = g->u32BlkId[0];
    f->blk.blk_id_c = g->u32BlkId[1];
    f->blk.addr = g->u64PhyAddr[0];
    f->blk.addr_c = g->u64PhyAddr[1];
    f->pts = g->u64PTS;
    f->seq_num = g->u64SeqNum;
    f->reserve = g->u64UserData;
    f->frame_flag = g->u32FrameFlag;
    return true;
}

inline int ioc(int fd, unsigned cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc < 0 ? -errno : rc;
}

// `engine` names the nodes ("vpp", "tdp") and `label` the engine in the log ("VPP", "TDP");
// `wait_ms` bounds one job's wait for its outputs (a hung job only).
class work_queue {
public:
    work_queue(const char* func, const char* engine, const char* label, int wait_ms)
        : m_func(func), m_engine(engine), m_wait_ms(wait_ms) {
        int fd0 = quil_dev_open(node(0).c_str(), O_RDWR);
        if (fd0 < 0) {
            std::fprintf(stderr, "[IVPS][W] %s: no %s driver on this card\n", func, label);
            m_rc = ZV_ERR_IVPS_NOT_SUPPORT;
            return;
        }
        const int wq = ioc(fd0, k_create, nullptr);
        if (wq < 0) {
            log_error(func, "work queue create failed", wq);
            quil_dev_close(fd0);
            m_rc = code_of(wq);
            return;
        }
        m_wq = wq;
        if (wq == 0) {
            m_fd = fd0;
            return;
        }
        m_fd = quil_dev_open(node(wq).c_str(), O_RDWR);
        if (m_fd < 0) {
            // the work queue is left to the node's handles; it goes with the node's last one
            log_error(func, "work queue node open failed", wq);
            m_wq = -1;
            m_rc = ZV_ERR_IVPS_NODE;
        }
        quil_dev_close(fd0);
    }
    ~work_queue() {
        if (m_fd < 0) return;
        if (m_started) ioc(m_fd, k_stop, nullptr);
        if (m_wq >= 0) ioc(m_fd, k_destroy, nullptr);
        quil_dev_close(m_fd);
    }
    work_queue(const work_queue&) = delete;
    work_queue& operator=(const work_queue&) = delete;

    int32_t status() const { return m_rc; }
    int fd() const { return m_fd; }

    // Attributes, start, one frame in and `n` outputs read back into `got`.
    template <class Attr, class Frame>
    int32_t run(Attr* attr, Frame* in, Frame* got, uint32_t n) {
        int rc = ioc(m_fd, k_attr_set, attr);
        if (rc < 0) return fail("attributes refused", rc);
        rc = ioc(m_fd, k_start, nullptr);
        if (rc < 0) return fail("start refused", rc);
        m_started = true;
        rc = ioc(m_fd, k_send, in);
        if (rc < 0) return fail("frame refused", rc);
        uint32_t have = 0;
        while (have < n) {
            struct pollfd p = {m_fd, POLLIN, 0};
            const int ready = quil_dev_poll(&p, 1, m_wait_ms);
            if (ready == 0) {
                log_error(m_func, "no output in time, job abandoned", m_wait_ms);
                return ZV_ERR_IVPS_TIMEOUT;
            }
            if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return fail("poll failed", ready < 0 ? -errno : -5);
            const ssize_t r = quil_dev_read(m_fd, got + have, n - have);
            if (r < 0) return fail("read failed", -errno);
            have += static_cast<uint32_t>(r);
        }
        return 0;
    }

private:
    std::string node(int i) const { return std::string("/dev/ivps_") + m_engine + std::to_string(i); }
    int32_t fail(const char* what, int rc) {
        log_error(m_func, what, rc);
        return code_of(rc);
    }
    const char* m_func;
    const char* m_engine;
    int m_wait_ms;
    int m_fd = -1;
    int m_wq = -1;
    int32_t m_rc = 0;
    bool m_started = false;
};

}  // namespace quil::ivps::oneshot
