#pragma once

// What the one-shot calls of the engines share: the error line and code of a driver answer, and a
// user work queue of one engine's nodes ("/dev/ivps_<engine>N") made for one call: created on
// construction, given its attributes, started, sent one frame and read back, then stopped,
// destroyed and closed on destruction. The work queue index picks the node it is used through.
// The handle of an engine's first node, that creates the work queues, is kept open for the next
// calls: a node's open and its first command cost more than the rest of a small job. An engine
// that keeps its work queue leaves one started work queue of a call that ended well for the next
// call (one per engine and process; more calls at once make their own): a job then costs its
// attributes, send, wait and read only, and its send, wait and read when its attributes are the
// ones the kept work queue has (the driver checks the memory they name again at every send).

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
inline bool yuv_semi(int32_t fmt) {
    return fmt == 3 || fmt == 4 || fmt == 10 || fmt == 11 || fmt == 40 || fmt == 42 || fmt == 51 || fmt == 52;
}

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
    int32_t fmt = 0;  // the field's bits: a caller may hold any value there
    std::memcpy(&fmt, &g->enImgFormat, sizeof fmt);
    f->format = static_cast<uint16_t>(fmt);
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
    work_queue(const char* func, const char* engine, const char* label, int wait_ms, bool keep = false)
        : m_func(func), m_engine(engine), m_label(label), m_wait_ms(wait_ms), m_keep(keep) {
        if (!keep || !take_idle()) open_queue();
    }
    ~work_queue() {
        if (m_fd < 0) return;
        if (m_keep && m_done && give_idle()) return;
        close_queue();
    }
    work_queue(const work_queue&) = delete;
    work_queue& operator=(const work_queue&) = delete;

    int32_t status() const { return m_rc; }
    int fd() const { return m_fd; }

    // Attributes, start, one frame in and `n` outputs read back into `got`.
    template <class Attr, class Frame>
    int32_t run(Attr* attr, Frame* in, Frame* got, uint32_t n) {
        const char* what = nullptr;
        int rc = submit(attr, in, &what);
        if (rc < 0 && m_reused && gone(rc)) {
            // the kept work queue was destroyed, or went with its driver: its index may be another
            // caller's by now, so it is neither stopped nor destroyed; one more try on a new one
            log_error(m_func, "kept work queue lost, making a new one", rc);
            m_wq = -1;
            m_started = m_reused = false;
            m_attr.clear();
            close_queue();
            m_fd = -1;
            open_queue();
            if (m_rc) return m_rc;
            rc = submit(attr, in, &what);
        }
        if (rc < 0) return fail(what, rc);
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
        m_done = true;
        return 0;
    }

private:
    // Attributes, start (once per work queue) and the frame; 0, or the failed step's answer
    // and its name in `what`.
    template <class Attr, class Frame>
    int submit(Attr* attr, Frame* in, const char** what) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(attr);
        int rc = 0;
        if (!m_keep || m_attr.size() != sizeof(Attr) || std::memcmp(m_attr.data(), bytes, sizeof(Attr)) != 0) {
            m_attr.clear();
            rc = ioc(m_fd, k_attr_set, attr);
            if (rc < 0) {
                *what = "attributes refused";
                return rc;
            }
            if (m_keep) m_attr.assign(bytes, bytes + sizeof(Attr));
        }
        if (!m_started) {
            rc = ioc(m_fd, k_start, nullptr);
            if (rc < 0) {
                *what = "start refused";
                return rc;
            }
            m_started = true;
        }
        rc = ioc(m_fd, k_send, in);
        if (rc < 0) *what = "frame refused";
        return rc;
    }

    using handle = std::shared_ptr<const int>;
    struct kept {
        std::mutex mtx;
        std::map<std::string, handle> nodes;
    };
    // A started work queue left by a call: the handle it is used through and its index.
    struct idle {
        handle node0;
        int fd = -1;
        int wq = -1;
        std::vector<unsigned char> attr;  // the attributes it holds
    };
    struct idle_set {
        std::mutex mtx;
        std::map<std::string, idle> queues;  // by engine
    };

    void open_queue() {
        const char* func = m_func;
        const char* label = m_label;
        // a work queue is created and its node opened, and later destroyed and its node closed,
        // with no other call of this process in between: the last handle of a node takes the
        // node's work queue with it, which by then may be another call's new one
        std::lock_guard<std::mutex> hold(node_mutex());
        // a kept handle may have gone with its driver: one more try on a fresh one
        int wq = -1;
        for (int attempt = 0; attempt < 2; attempt++) {
            m_node0 = first_node(node(0), attempt > 0);
            if (!m_node0) {
                std::fprintf(stderr, "[IVPS][W] %s: no %s driver on this card\n", func, label);
                m_rc = ZV_ERR_IVPS_NOT_SUPPORT;
                return;
            }
            wq = ioc(*m_node0, k_create, nullptr);
            if (wq >= 0) break;
        }
        if (wq < 0) {
            log_error(func, "work queue create failed", wq);
            forget(m_node0);
            m_node0.reset();
            m_rc = code_of(wq);
            return;
        }
        m_wq = wq;
        if (wq == 0) {
            m_fd = *m_node0;
            return;
        }
        m_fd = quil_dev_open(node(wq).c_str(), O_RDWR);
        if (m_fd < 0) {
            // the work queue is left to the node's handles; it goes with the node's last one
            log_error(func, "work queue node open failed", wq);
            m_wq = -1;
            m_rc = ZV_ERR_IVPS_NODE;
        }
    }
    void close_queue() {
        if (m_fd < 0) return;
        if (m_started) ioc(m_fd, k_stop, nullptr);
        std::lock_guard<std::mutex> hold(node_mutex());
        const int rc = m_wq >= 0 ? ioc(m_fd, k_destroy, nullptr) : 0;
        if (m_fd != (m_node0 ? *m_node0 : -1)) {
            quil_dev_close(m_fd);
        } else if (rc < 0) {
            // the node's release takes the work queue once no other call holds the handle
            forget(m_node0);
        }
    }

    // Takes this engine's idle work queue; false when there is none.
    bool take_idle() {
        idle_set& k = idle_queues();
        std::lock_guard<std::mutex> lock(k.mtx);
        auto it = k.queues.find(m_engine);
        if (it == k.queues.end() || it->second.fd < 0) return false;
        m_node0 = std::move(it->second.node0);
        m_fd = it->second.fd;
        m_wq = it->second.wq;
        m_attr = std::move(it->second.attr);
        k.queues.erase(it);
        m_reused = m_started = true;
        return true;
    }
    // Leaves this work queue for the next call; false when the engine has one already.
    bool give_idle() {
        idle_set& k = idle_queues();
        std::lock_guard<std::mutex> lock(k.mtx);
        idle& slot = k.queues[m_engine];
        if (slot.fd >= 0) return false;
        slot = idle{m_node0, m_fd, m_wq, std::move(m_attr)};
        return true;
    }
    // A kept work queue refused a job for want of the work queue (the driver's -23, no work
    // queue, or -16, a work queue not started) or of its driver (the seam's codes, none of the
    // driver's).
    static bool gone(int rc) { return rc == -23 || rc == -16 || rc == -EIO || rc == -EBADF || rc == -ENODEV; }
    // Never destroyed: a kept work queue lives up to the process's exit, which releases it.
    static idle_set& idle_queues() {
        static idle_set* k = new idle_set;
        return *k;
    }
    static std::mutex& node_mutex() {
        static std::mutex* m = new std::mutex;  // never destroyed, as the kept handles
        return *m;
    }
    // Never destroyed: the handles must outlive every call, up to the process's exit.
    static kept& kept_nodes() {
        static kept* k = new kept;
        return *k;
    }
    // The kept handle of `path` (opened now when none or `fresh`); null when it does not open.
    // A handle closes when it is forgotten and no call holds it any more.
    static handle first_node(const std::string& path, bool fresh) {
        kept& k = kept_nodes();
        std::lock_guard<std::mutex> lock(k.mtx);
        handle& h = k.nodes[path];
        if (h && !fresh) return h;
        h.reset();
        const int fd = quil_dev_open(path.c_str(), O_RDWR);
        if (fd < 0) return nullptr;
        h = handle(new int(fd), [](const int* p) {
            quil_dev_close(*p);
            delete p;
        });
        return h;
    }
    static void forget(const handle& h) {
        if (!h) return;
        kept& k = kept_nodes();
        std::lock_guard<std::mutex> lock(k.mtx);
        for (auto& e : k.nodes)
            if (e.second == h) e.second.reset();
    }
    std::string node(int i) const { return std::string("/dev/ivps_") + m_engine + std::to_string(i); }
    int32_t fail(const char* what, int rc) {
        log_error(m_func, what, rc);
        return code_of(rc);
    }
    const char* m_func;
    const char* m_engine;
    const char* m_label;
    int m_wait_ms;
    bool m_keep;
    handle m_node0;
    int m_fd = -1;
    int m_wq = -1;
    int32_t m_rc = 0;
    bool m_started = false;
    bool m_reused = false;  // taken from the idle set
    bool m_done = false;    // the last job ended with all its outputs read
    std::vector<unsigned char> m_attr;  // the attributes last set on a work queue that is kept
};

}  // namespace quil::ivps::oneshot
