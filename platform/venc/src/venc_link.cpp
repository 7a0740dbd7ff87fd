// Linked frames into the encoder: channels that receive are bound on "/dev/zv_venc_link", and
// one receiver thread of the process takes each frame a linked source hands to them, sends it
// to its channel as ZV_VENC_SendFrame would, and gives the block back.
#include "venc_link.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "quil_dev.h"
#include "quil_emu/log.hpp"
#include "zv_venc_api.h"
#include "zv_venc_link_ioctl.h"

namespace quil::venc::link {

namespace {

constexpr const char* tag = "venc";
constexpr ZV_S32 send_wait_ms = 1000;  // a frame that finds no room by then is dropped

struct receiver {
    std::mutex mtx;
    int fd = -1;
    int stop_fd = -1;
    std::thread worker;
    bool warned = false;

    // The node and the thread, once; false when the node cannot be opened.
    bool start_locked() {
        if (fd >= 0)
            return true;
        fd = quil_dev_open(ZV_VENC_LINK_NODE, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (!warned)
                QUIL_EMU_LOG(warn, tag, "{}: {}; linked frames do not reach this process's channels",
                             ZV_VENC_LINK_NODE, std::strerror(errno));
            warned = true;
            return false;
        }
        stop_fd = ::eventfd(0, EFD_CLOEXEC);
        if (stop_fd < 0) {
            QUIL_EMU_LOG(error, tag, "eventfd: {}", std::strerror(errno));
            quil_dev_close(fd);
            fd = -1;
            return false;
        }
        worker = std::thread([node = fd, stop = stop_fd] {
            pthread_setname_np(pthread_self(), "venc-link");  // every linked frame's encode
            run(node, stop);
        });
        return true;
    }

    static void run(int node, int stop) {
        for (;;) {
            struct pollfd p[2] = {{node, POLLIN, 0}, {stop, POLLIN, 0}};
            const int n = quil_dev_poll(p, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (p[1].revents & POLLIN) || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
                if (n < 0 || !(p[1].revents & POLLIN))
                    QUIL_EMU_LOG(error, tag, "{}: the receiver ends ({})", ZV_VENC_LINK_NODE,
                                 n < 0 ? std::strerror(errno) : "the node went away");
                return;
            }
            zv_venc_link_frame f{};
            while (quil_dev_ioctl(node, ZV_VENC_LINK_IOC_TAKE, &f) == 0) {
                ZV_VIDEO_FRAME_INFO_T info{};
                info.stVFrame = f.stFrame;
                const ZV_S32 rc = ZV_VENC_SendFrame(f.s32Chn, &info, send_wait_ms);
                if (rc != 0)
                    QUIL_EMU_LOG(warn, tag, "chn {}: linked frame (block {:#x}) dropped: {:#x}", f.s32Chn,
                                 f.u32BlkId, static_cast<uint32_t>(rc));
                uint32_t blk = f.u32BlkId;
                if (quil_dev_ioctl(node, ZV_VENC_LINK_IOC_DONE, &blk) != 0)
                    QUIL_EMU_LOG(error, tag, "block {:#x}: give-back failed: {}", blk, std::strerror(errno));
            }
        }
    }
};

receiver& r() {
    static receiver* v = new receiver;  // never destroyed: the thread may outlive static teardown
    return *v;
}

}  // namespace

bool bind(int32_t chn, bool on) {
    receiver& x = r();
    std::lock_guard<std::mutex> l(x.mtx);
    if (!on && x.fd < 0)
        return true;
    if (on && !x.start_locked())
        return false;
    zv_venc_link_bind b{chn, on ? 1u : 0u};
    if (quil_dev_ioctl(x.fd, ZV_VENC_LINK_IOC_BIND, &b) != 0) {
        QUIL_EMU_LOG(warn, tag, "chn {}: {} linked frames failed: {}", chn, on ? "receiving" : "ending",
                     std::strerror(errno));
        return false;
    }
    return true;
}

void stop() {
    receiver& x = r();
    std::thread worker;
    int fd = -1, stop_fd = -1;
    {
        std::lock_guard<std::mutex> l(x.mtx);
        if (x.fd < 0)
            return;
        const uint64_t one = 1;
        if (::write(x.stop_fd, &one, sizeof one) != sizeof one)
            QUIL_EMU_LOG(error, tag, "receiver stop: {}", std::strerror(errno));
        worker = std::move(x.worker);
        fd = x.fd;
        stop_fd = x.stop_fd;
        x.fd = x.stop_fd = -1;
    }
    if (worker.joinable())
        worker.join();
    quil_dev_close(fd);  // unbinds every channel and drops what waits
    ::close(stop_fd);
}

}  // namespace quil::venc::link
