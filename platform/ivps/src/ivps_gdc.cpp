// libzv_ivps of the emulated card: the GDC calls (GDC works and the one-shot dewarp) on the
// GDC engine's nodes "/dev/ivps_gdcN". A work is one user work queue of the engine, its handle
// the node index; each run sends the source with the destination's planes (command 0x101C),
// waits for the result and reads it back. A fisheye work runs as the user mesh of its view
// (ivps_fisheye.cpp).
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ivps_fisheye.hpp"
#include "ivps_gdc_attr.hpp"
#include "quil_dev.h"
#include "zv_ivps_api.h"

namespace {

using quil::ivps::gdc_chn_attr;

// The attribute call copies the work attribute as a raw block of 312 bytes, so a change of layout
// must stop the build.
static_assert(sizeof(ZV_IVPS_GDC_ATTR_T) == 312, "GDC work attribute layout");
static_assert(sizeof(ivps_frame) == 136, "frame record layout");

constexpr unsigned k_create = 0x1012, k_destroy = 0x1013, k_start = 0x1014, k_stop = 0x1015, k_attr_set = 0x1017,
                   k_send_ext = 0x101c, k_user_para = 0x101d;
// Bounds both the handle table and the node indices accepted from the engine.
constexpr int k_nodes = 32;
constexpr int k_wait_ms = 10000;
constexpr uint8_t k_dewarp_user = 1, k_dewarp_perspective = 2;
constexpr uint32_t k_crop_chn_abs = 1;

void log_error(const char* func, const char* what, int rc) {
    std::fprintf(stderr, "[IVPS][E] %s: %s: %d\n", func, what, rc);
}

// Maps an internal negative code to the library's: -0x10 becomes code 0x10, while a magnitude
// above 0xFF falls back to 0x0A. Zero and positive results pass unchanged. Widening to long before
// the negation keeps INT_MIN from overflowing where long is 64 bits.
int32_t lib_code(int rc) {
    if (rc >= 0) return rc;
    const unsigned low = static_cast<unsigned>(-static_cast<long>(rc));
    return ZV_ERR_IVPS_CODE(low <= 0xFFu ? low : 0x0Au);
}

// Folds errno into the result, so callers need a single sign test; other return values pass
// through, as the create command hands back its index this way.
int ioc(int fd, unsigned cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc == -1 ? -errno : rc;
}

// The engine's format code of a system format, 0 when the GDC takes none.
uint16_t engine_format(int32_t sys) {
    static const struct {
        int32_t sys;
        uint16_t gdc;
    } k_formats[] = {{3, 0x800A}, {4, 0xC00A}, {40, 0x800B}, {42, 0x800C}, {10, 0x800D}, {51, 0x800E}, {52, 0x800F}};
    for (const auto& f : k_formats)
        if (f.sys == sys) return f.gdc;
    // 0 is no entry's code, so `attr_output` can use it as the refusal.
    return 0;
}

struct work {
    // A negative descriptor marks a free slot, and every handle check tests for it.
    int fd = -1;
    // Set once the engine has accepted an attribute and the start command; a run is refused until
    // then.
    bool started = false;
    ZV_IMG_FORMAT_E dst_format = ZV_FORMAT_YUV400;
};

struct works {
    std::mutex mtx;  // guards the table; runs of different works go in parallel
    work w[k_nodes];
};

works& table() {
    // Built on first use, which the language makes thread-safe, and kept for the process's
    // lifetime.
    static works t;
    return t;
}

// A new user work queue of the engine: its node index, or a negative code.
int work_open(int* fd_out, const char* func) {
    // The index is unknown until the engine assigns it, so creation goes through node 0 and the
    // descriptor is then swapped for the node of that index. On success the caller owns `*fd_out`
    // and ends it with `work_close`; on failure `*fd_out` is left untouched.
    int fd = quil_dev_open("/dev/ivps_gdc0", O_RDWR);
    if (fd < 0) {
        log_error(func, "no GDC node", -errno);
        return -0x10;
    }
    int idx = ioc(fd, k_create, nullptr);
    // An index past the table could not be stored as a handle, so it is refused like a failed
    // create.
    if (idx < 0 || idx >= k_nodes) {
        log_error(func, "create", idx);
        quil_dev_close(fd);
        return idx < 0 ? idx : -0x0A;
    }
    if (idx != 0) {
        // the commands of work queue i go to node i; the first node's handle is given back
        int own = quil_dev_open(("/dev/ivps_gdc" + std::to_string(idx)).c_str(), O_RDWR);
        quil_dev_close(fd);
        if (own < 0) {
            log_error(func, "node of the new work", -errno);
            return -0x10;
        }
        fd = own;
    }
    *fd_out = fd;
    return idx;
}

// Stop comes before destroy, and both need the descriptor still open. Their results are ignored,
// so this also serves a work whose attribute or start command failed.
void work_close(int fd) {
    ioc(fd, k_stop, nullptr);
    ioc(fd, k_destroy, nullptr);
    quil_dev_close(fd);
}

// The destination part of a channel attribute; -10 when the GDC takes no such output.
int attr_output(gdc_chn_attr* a, uint32_t w, uint32_t h, uint32_t stride, int32_t fmt) {
    a->format = engine_format(fmt);
    if (!a->format) return -0x0A;
    // With no pool named here, the planes are supplied frame by frame, in the second record that
    // `run_frame` sends.
    a->pool_id = 0xFFFFFFFFu;  // outputs are the caller's frames
    a->width = static_cast<uint16_t>(w);
    a->height = static_cast<uint16_t>(h);
    // A stride of 0 means tightly packed rows: width 1280 gives stride 1280, for the chroma plane
    // too.
    a->stride = stride ? stride : w;
    a->stride_c = a->stride;
    a->region_num = 1;
    return 0;
}

// A user map as the driver reads it: nMeshNumV rows of nMeshNumH (s32 x, s32 y) pairs, from the
// library's 16-byte node slots.
std::vector<int32_t> user_map_pairs(const ZV_IVPS_MAP_USER_ATTR_T& m) {
    std::vector<int32_t> pairs;
    const auto* src = reinterpret_cast<const uint8_t*>(m.pUserMap);
    if (!src) return pairs;
    // Each 16-byte slot contributes its first 8 bytes, x then y; the rest is dropped. A 33 x 33
    // map has 1089 nodes, so 17424 bytes are read from the caller's map and 2178 integers
    // returned. A null map gives an empty vector.
    const size_t nodes = size_t(m.nMeshNumH) * m.nMeshNumV;
    pairs.resize(nodes * 2);
    for (size_t n = 0; n < nodes; ++n) {
        std::memcpy(&pairs[2 * n], src + n * 16, 4);
        std::memcpy(&pairs[2 * n + 1], src + n * 16 + 4, 4);
    }
    return pairs;
}

ivps_frame to_record(const ZV_VIDEO_FRAME_T& f) {
    ivps_frame r{};
    r.format = static_cast<uint16_t>(f.enImgFormat);
    r.w = r.pic_w = static_cast<uint16_t>(f.u32Width);
    r.h = r.pic_h = static_cast<uint16_t>(f.u32Height);
    r.stride = f.u32PicStride[0];
    // A second stride of 0 means the chroma rows are as long as the luma rows.
    r.stride_c = f.u32PicStride[1] ? f.u32PicStride[1] : f.u32PicStride[0];
    r.blk.blk_id = f.u32BlkId[0];
    r.blk.addr = f.u64PhyAddr[0];
    // Without a chroma address the plane is taken to follow the luma directly: stride 1920 and
    // height 1080 put it 2073600 bytes further on. The widening keeps the product from wrapping at
    // 32 bits.
    r.blk.addr_c = f.u64PhyAddr[1] ? f.u64PhyAddr[1] : f.u64PhyAddr[0] + uint64_t(f.u32PicStride[0]) * f.u32Height;
    r.pts = f.u64PTS;
    r.seq_num = f.u64SeqNum;
    // Only compression mode 2 is passed on; for any other value both fields stay 0.
    if (f.stCompressInfo.enCompressMode == 2) {
        r.fbc_en = 1;
        r.compress_level = f.stCompressInfo.u32CompressLevel;
    }
    return r;
}

// One frame through a started work queue into the destination's planes (bounded wait).
int run_frame(int fd, const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst, const char* func) {
    // The engine takes a pair of records: the source in full, then a destination that carries
    // nothing but its plane addresses. The output's size, stride and format were fixed earlier by
    // the channel attribute.
    ivps_frame rec[2] = {to_record(*src), ivps_frame{}};
    rec[1].blk.addr = dst->u64PhyAddr[0];
    rec[1].blk.addr_c = dst->u64PhyAddr[1];
    int rc = ioc(fd, k_send_ext, rec);
    if (rc < 0) {
        log_error(func, "send", rc);
        return rc;
    }
    struct pollfd p = {fd, POLLIN, 0};
    // A timeout, a failed poll and an error event without data all end here as -110, after at most
    // ten seconds.
    if (quil_dev_poll(&p, 1, k_wait_ms) != 1 || !(p.revents & POLLIN)) {
        log_error(func, "no result in time", -110);
        return -110;
    }
    ivps_frame out[2] = {};
    // The count is in records, not bytes, so success is exactly 1.
    ssize_t n = quil_dev_read(fd, out, 1);
    if (n != 1) {
        log_error(func, "read", n < 0 ? -errno : static_cast<int>(n));
        return n < 0 ? -errno : -0x22;
    }
    // The destination's description is replaced by what the engine reports, with one stride for
    // both planes. Time stamp and sequence number come from the source frame instead.
    dst->u32Width = out[0].w;
    dst->u32Height = out[0].h;
    dst->u32PicStride[0] = dst->u32PicStride[1] = out[0].stride;
    dst->u64PhyAddr[0] = out[0].blk.addr;
    dst->u64PhyAddr[1] = out[0].blk.addr_c;
    // This is the record's own format code; both callers overwrite it with the system format once
    // the run has succeeded.
    dst->enImgFormat = static_cast<ZV_IMG_FORMAT_E>(out[0].format);
    dst->u64PTS = src->u64PTS;
    dst->u64SeqNum = src->u64SeqNum;
    return 0;
}

// A destination must therefore arrive with its size filled in, even though a run rewrites it. The
// chroma address is not tested.
bool frame_ok(const ZV_VIDEO_FRAME_T* f) { return f->u64PhyAddr[0] != 0 && f->u32Width && f->u32Height; }

}  // namespace

extern "C" {

int32_t ZV_IVPS_GdcWorkCreate(GDC_HANDLE* handle) {
    if (!handle) return ZV_ERR_IVPS_NULL_PTR;
    int fd = -1;
    int idx = work_open(&fd, __func__);
    if (idx < 0) return lib_code(idx);
    works& t = table();
    std::lock_guard<std::mutex> lock(t.mtx);
    // Resets a slot the engine may have handed out before, so the new work starts with no
    // attribute set.
    t.w[idx] = work{};
    t.w[idx].fd = fd;
    *handle = idx;
    return 0;
}

int32_t ZV_IVPS_GdcWorkDestroy(GDC_HANDLE handle) {
    int fd = -1;
    {
        works& t = table();
        std::lock_guard<std::mutex> lock(t.mtx);
        if (handle < 0 || handle >= k_nodes || t.w[handle].fd < 0) return ZV_ERR_IVPS_CODE(0x0A);
        fd = t.w[handle].fd;
        // The slot is freed under the lock before the engine work is closed, so a second destroy
        // or a later run with this handle is refused. The closing commands then run without
        // holding up other works.
        t.w[handle] = work{};
    }
    work_close(fd);
    return 0;
}

int32_t ZV_IVPS_GdcWorkAttrSet(GDC_HANDLE handle, const ZV_IVPS_GDC_ATTR_T* attr) {
    if (!attr) return ZV_ERR_IVPS_NULL_PTR;
    works& t = table();
    // Held to the end, driver calls included, so two attribute changes can't interleave and
    // `started` stays in step with the engine.
    std::lock_guard<std::mutex> lock(t.mtx);
    if (handle < 0 || handle >= k_nodes || t.w[handle].fd < 0) return ZV_ERR_IVPS_CODE(0x0A);
    work& w = t.w[handle];
    int32_t type = 0;  // the field's bits: a caller may hold any value there
    std::memcpy(&type, &attr->eGdcType, sizeof type);
    if (type < 0 || type >= ZV_IVPS_GDC_BUTT) {
        std::fprintf(stderr, "[IVPS][W] %s: GDC type %d not supported on the emulated card\n", __func__, type);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    auto a = std::make_unique<gdc_chn_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    a->chn = static_cast<uint32_t>(handle);
    if (attr_output(a.get(), attr->nDstWidth, attr->nDstHeight, attr->nDstStride, attr->eDstFormat) < 0) {
        log_error(__func__, "destination format", attr->eDstFormat);
        return ZV_ERR_IVPS_CODE(0x0A);
    }
    // Both buffers are declared outside the branches because the attribute holds a raw pointer
    // into one of them until the attribute command has returned.
    std::vector<int32_t> pairs;
    quil::ivps::fisheye_mesh fish;
    if (attr->eGdcType == ZV_IVPS_GDC_FISHEYE) {
        // the views' rule as a user mesh of the destination
        const int32_t rc = quil::ivps::fisheye_mesh_of(__func__, attr->tFisheyeAttr, attr->nSrcWidth, attr->nSrcHeight,
                                                       attr->nDstWidth, attr->nDstHeight, &fish);
        if (rc != 0) return rc;
        a->dewarp_type = k_dewarp_user;
        a->cfg.eDewarpType = k_dewarp_user;
        std::memcpy(a->cfg.u.raw, &fish.attr, sizeof(fish.attr));
    } else if (attr->eGdcType == ZV_IVPS_GDC_MAP_USER) {
        // Works on a copy, so the caller's attribute keeps its own map pointer. A map given by
        // physical address skips the conversion and is passed as it stands.
        ZV_IVPS_MAP_USER_ATTR_T m = attr->tMapUserAttr;
        if (!m.nMeshTablePhyAddr) {
            pairs = user_map_pairs(m);
            m.pUserMap = pairs.empty() ? nullptr : pairs.data();
        }
        a->dewarp_type = k_dewarp_user;
        a->cfg.eDewarpType = k_dewarp_user;
        std::memcpy(a->cfg.u.raw, &m, sizeof(m));
    }
    uint8_t para[312];
    std::memcpy(para, attr, sizeof(para));
    // The commands form a chain of user parameters, attribute, start; a failure skips those after
    // it.
    int rc = ioc(w.fd, k_user_para, para);
    if (rc >= 0) rc = ioc(w.fd, k_attr_set, a.get());  // the driver copies the map before it returns
    // Only the first accepted attribute starts the queue; later ones are applied to a work already
    // running.
    if (rc >= 0 && !w.started) {
        rc = ioc(w.fd, k_start, nullptr);
        w.started = rc >= 0;
    }
    if (rc < 0) log_error(__func__, "attribute", rc);
    w.dst_format = attr->eDstFormat;
    return lib_code(rc);
}

int32_t ZV_IVPS_GdcWorkRun(GDC_HANDLE handle, const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    int fd = -1;
    ZV_IMG_FORMAT_E fmt{};
    {
        works& t = table();
        std::lock_guard<std::mutex> lock(t.mtx);
        if (handle < 0 || handle >= k_nodes || t.w[handle].fd < 0) return ZV_ERR_IVPS_CODE(0x0A);
        if (!t.w[handle].started) {
            log_error(__func__, "no attribute set", -0x10);
            return ZV_ERR_IVPS_CODE(0x10);
        }
        // Descriptor and format are copied out so that the wait for the result does not hold the
        // table's lock. The caller must not destroy the handle before the run returns, since that
        // closes this descriptor.
        fd = t.w[handle].fd;
        fmt = t.w[handle].dst_format;
    }
    if (!frame_ok(src) || !frame_ok(dst)) return ZV_ERR_IVPS_CODE(0x0A);
    int rc = run_frame(fd, src, dst, __func__);
    if (rc == 0) dst->enImgFormat = fmt;
    return lib_code(rc);
}

int32_t ZV_IVPS_Dewarp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst, const ZV_IVPS_DEWARP_ATTR_T* attr) {
    if (!src || !dst || !attr) return ZV_ERR_IVPS_NULL_PTR;
    if (!frame_ok(src) || !frame_ok(dst)) return ZV_ERR_IVPS_CODE(0x0A);
    auto a = std::make_unique<gdc_chn_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    // Each attribute field left at 0 falls back to the destination frame: nDstWidth 0 with a frame
    // 1280 wide gives 1280.
    const uint32_t w = attr->nDstWidth ? attr->nDstWidth : dst->u32Width;
    const uint32_t h = attr->nDstHeight ? attr->nDstHeight : dst->u32Height;
    const uint32_t stride = attr->nDstStride ? attr->nDstStride : dst->u32PicStride[0];
    const int32_t fmt = attr->eImgFormat ? attr->eImgFormat : dst->enImgFormat;
    if (attr_output(a.get(), w, h, stride, fmt) < 0) {
        log_error(__func__, "destination format", fmt);
        return ZV_ERR_IVPS_CODE(0x0A);
    }
    if (attr->bCrop) {
        a->crop_type = k_crop_chn_abs;
        a->crop_x0 = static_cast<uint16_t>(attr->tCropRect.nX);
        a->crop_y0 = static_cast<uint16_t>(attr->tCropRect.nY);
        a->crop_w = attr->tCropRect.nW;
        a->crop_h = attr->tCropRect.nH;
    }
    if (attr->bPerspective) {
        // Tested before any work queue is opened, so a refusal has nothing to release.
        if (attr->tPerspectiveAttr.nMatrix[8] == 0) {
            log_error(__func__, "nMatrix[8] is 0", -0x0A);
            return ZV_ERR_IVPS_CODE(0x0A);
        }
        a->dewarp_type = k_dewarp_perspective;
        a->cfg.eDewarpType = k_dewarp_perspective;
        // The same matrix goes into two places of the channel attribute, each copy sized by its
        // own destination field.
        std::memcpy(a->cfg.tPerspectiveAttr, attr->tPerspectiveAttr.nMatrix, sizeof(a->cfg.tPerspectiveAttr));
        std::memcpy(a->ipt_matrix, attr->tPerspectiveAttr.nMatrix, sizeof(a->ipt_matrix));
    }
    int fd = -1;
    // The one-shot call uses a queue of its own that never enters the handle table, so no handle
    // can reach it. Once it is open, every path has to end in `work_close`.
    int idx = work_open(&fd, __func__);
    if (idx < 0) return lib_code(idx);
    // The channel number is the node index, known only now, which is why it is filled in last.
    a->chn = static_cast<uint32_t>(idx);
    int rc = ioc(fd, k_attr_set, a.get());
    if (rc >= 0) rc = ioc(fd, k_start, nullptr);
    if (rc < 0) log_error(__func__, "attribute", rc);
    if (rc >= 0) rc = run_frame(fd, src, dst, __func__);
    if (rc == 0) dst->enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
    // Reached after a failed command or run as well; `rc` still holds the first failure.
    work_close(fd);
    return lib_code(rc);
}

}  // extern "C"
