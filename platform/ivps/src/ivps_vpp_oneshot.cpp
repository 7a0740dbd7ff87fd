// libzv_ivps: the VPP one-shot calls. Each call runs its job through a user work queue of
// "/dev/ivps_vppN" (attributes with the caller's outputs, send, poll, read) and waits, bounded,
// for the outputs: the started work queue the last call left, else one of its own (create and
// start first; stop and destroy after it unless it is left for the next call). Without a VPP driver on the card the
// calls answer not supported, as before.
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ivps_oneshot.hpp"
#include "quil_dev.h"
#include "zv_ivps_api.h"
#include "zv_vpp_attr.h"

namespace {

constexpr unsigned k_coef_set = 0x101b, k_coef_get = 0x101c;
constexpr int k_wait_ms = 60000;  // bound of one job's wait for its outputs (a hung job only)
constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);

// The driver's scale-coefficient record (commands 0x101b, 0x101c).
struct coef_cfg {
    uint32_t hor_range, ver_range, hor_luma, hor_chroma, ver_luma, ver_chroma;
};
static_assert(sizeof(coef_cfg) == 24, "scale coefficient record is 24 bytes");

using quil::ivps::oneshot::code_of;
using quil::ivps::oneshot::ioc;
using quil::ivps::oneshot::fill_send;
using quil::ivps::oneshot::log_error;
using quil::ivps::oneshot::yuv_semi;

// A user work queue of the VPP for one call: the one a call left started, else a new one.
struct work_queue : quil::ivps::oneshot::work_queue {
    explicit work_queue(const char* func) : quil::ivps::oneshot::work_queue(func, "vpp", "VPP", k_wait_ms, true) {}
};

// A caller's frame as the engine's send record (the core's conversion; the driver maps the
// format code).
int32_t to_send(const ZV_VIDEO_FRAME_T* g, ivps_frame* f, const char* func) {
    if (!fill_send(g, f, true, func)) return k_illegal;
    f->header_size = g->u32HeaderSize[0];
    f->header_size_c = g->u32HeaderSize[1];
    f->frame_size = g->u32FrameSize;
    const int32_t mode = g->stCompressInfo.enCompressMode;
    if (mode < 0 || mode > 2 || (mode == 2 && (g->stCompressInfo.u32CompressLevel < 1 ||
                                               g->stCompressInfo.u32CompressLevel > 8))) {
        log_error(func, "bad compression of the source", mode);
        return k_illegal;
    }
    f->fbc_en = mode != 0;
    f->compress_level = mode == 2 ? g->stCompressInfo.u32CompressLevel : 0;
    return 0;
}

// Output i of the job: the caller's frame `d` of w x h at its own address. Its chroma must
// follow its luma plane, where the engine writes it.
int32_t set_output(vpp_wq_attr* a, uint32_t i, const ZV_VIDEO_FRAME_T* d, uint32_t w, uint32_t h, const char* func) {
    if (d->stCompressInfo.enCompressMode != 0) {
        log_error(func, "a compressed destination is not written by one-shot calls", i);
        return k_illegal;
    }
    if (w > 0xFFFF || h > 0xFFFF) {
        log_error(func, "destination size out of range", i);
        return k_illegal;
    }
    const uint64_t y = d->u64PhyAddr[0];
    const uint64_t c = d->u64PhyAddr[1];
    if (y == 0) {
        log_error(func, "destination without an address", i);
        return k_illegal;
    }
    if (yuv_semi(d->enImgFormat) && c != 0 && c != y + static_cast<uint64_t>(d->u32PicStride[0]) * h) {
        log_error(func, "destination chroma does not follow its luma plane", i);
        return k_illegal;
    }
    vpp_out_attr& o = a->out[i];
    o.format = static_cast<uint16_t>(d->enImgFormat);
    o.width = static_cast<uint16_t>(w);
    o.height = static_cast<uint16_t>(h);
    o.stride = d->u32PicStride[0];
    std::memcpy(reinterpret_cast<uint8_t*>(a->out_tile) + 8 * i, &y, sizeof(y));
    return 0;
}

int32_t set_aspect(vpp_wq_attr* a, const ZV_IVPS_ASPECT_RATIO_T* ar, uint32_t outputs, const char* func) {
    if (!ar) return 0;
    if (ar->eMode < ZV_IVPS_ASPECT_RATIO_STRETCH || ar->eMode > ZV_IVPS_ASPECT_RATIO_MANUAL ||
        static_cast<uint32_t>(ar->eAligns[0]) > 2 || static_cast<uint32_t>(ar->eAligns[1]) > 2) {
        log_error(func, "bad aspect-ratio mode or alignment", ar->eMode);
        return k_illegal;
    }
    a->aspect_mode = static_cast<uint8_t>(ar->eMode);
    a->h_align = static_cast<uint8_t>(ar->eAligns[0]);
    a->v_align = static_cast<uint8_t>(ar->eAligns[1]);
    if (ar->eMode == ZV_IVPS_ASPECT_RATIO_MANUAL) {
        if (ar->tRect.nX < 0 || ar->tRect.nY < 0) {
            log_error(func, "negative aspect rectangle origin", ar->tRect.nX < 0 ? ar->tRect.nX : ar->tRect.nY);
            return k_illegal;
        }
        for (uint32_t i = 0; i < outputs; i++)
            a->out[i].dst = vpp_rect{static_cast<uint16_t>(ar->tRect.nX), static_cast<uint16_t>(ar->tRect.nY),
                                     ar->tRect.nW, ar->tRect.nH};
    }
    return 0;
}

std::unique_ptr<vpp_wq_attr> fresh_attr() {
    auto a = std::make_unique<vpp_wq_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    a->pool_id = 0xFFFFFFFFu;
    a->user_outputs = 1;
    return a;
}

// The caller's destination record after the job: the size and planes the card wrote, the
// source's time stamps.
void take_output(ZV_VIDEO_FRAME_T* d, const ivps_frame& got) {
    d->u32Width = got.w;
    d->u32Height = got.h;
    d->u64PhyAddr[0] = got.blk.addr;
    if (yuv_semi(d->enImgFormat)) d->u64PhyAddr[1] = got.blk.addr_c;
    d->s16CropX = d->s16CropY = d->s16CropWidth = d->s16CropHeight = 0;
    d->u64PTS = got.pts;
    d->u64SeqNum = got.seq_num;
}

// One job of `n` outputs (n > 1: one pass each, `fb_out_num`).
int32_t one_job(const ZV_VIDEO_FRAME_T* src, vpp_wq_attr* a, ZV_VIDEO_FRAME_T* const* dst, uint32_t n,
                const char* func) {
    ivps_frame in;
    int32_t rc = to_send(src, &in, func);
    if (rc) return rc;
    // the driver drops a job beyond 32 times at its start, with no answer to wait for
    for (uint32_t i = 0; i < n; i++) {
        const vpp_out_attr& o = a->out[i];
        const uint64_t wi = o.crop_type ? o.crop.w : in.crop_en ? in.src_w : in.w;
        const uint64_t hi = o.crop_type ? o.crop.h : in.crop_en ? in.src_h : in.h;
        if (o.width * 32ull < wi || wi * 32 < o.width || o.height * 32ull < hi || hi * 32 < o.height) {
            log_error(func, "scaling beyond 32 times", static_cast<long>(i));
            return k_illegal;
        }
    }
    work_queue q(func);
    if (q.status()) return q.status();
    ivps_frame got[VPP_OUT_NUM];
    std::memset(got, 0, sizeof(got));
    rc = q.run(a, &in, got, n);
    if (rc) return rc;
    for (uint32_t i = 0; i < n; i++) take_output(dst[i], got[i]);
    return 0;
}

// Width and height the source shows (its crop, when it has one).
void source_size(const ZV_VIDEO_FRAME_T* s, uint32_t* w, uint32_t* h) {
    ivps_frame f;
    if (to_send(s, &f, "source") == 0 && f.crop_en) {
        *w = f.src_w;
        *h = f.src_h;
    } else {
        *w = s->u32Width;
        *h = s->u32Height;
    }
}

}  // namespace

extern "C" {

int32_t ZV_IVPS_CropResizeVpp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst, const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), 0, dst, dst->u32Width, dst->u32Height, __func__);
    if (!rc) rc = set_aspect(a.get(), aspect, 1, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), &dst, 1, __func__);
}

int32_t ZV_IVPS_CscVpp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), 0, dst, w, h, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), &dst, 1, __func__);
}

int32_t ZV_IVPS_CropResizeV2Vpp(const ZV_VIDEO_FRAME_T* src, const ZV_IVPS_RECT_T* boxes, uint32_t num,
                                ZV_VIDEO_FRAME_T** dst, const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    if (!src || !boxes || !dst) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > VPP_OUT_NUM) {
        log_error(__func__, "box count out of 1..32", num);
        return k_illegal;
    }
    auto a = fresh_attr();
    a->fb_out_num = static_cast<uint8_t>(num);
    for (uint32_t i = 0; i < num; i++) {
        if (!dst[i]) return ZV_ERR_IVPS_NULL_PTR;
        const ZV_IVPS_RECT_T& b = boxes[i];
        if (b.nX < 0 || b.nY < 0) {
            log_error(__func__, "negative box origin", i);
            return k_illegal;
        }
        int32_t rc = set_output(a.get(), i, dst[i], dst[i]->u32Width, dst[i]->u32Height, __func__);
        if (rc) return rc;
        a->out[i].crop_type = VPP_CROP_RECT;
        a->out[i].crop = vpp_rect{static_cast<uint16_t>(b.nX), static_cast<uint16_t>(b.nY), b.nW, b.nH};
    }
    int32_t rc = set_aspect(a.get(), aspect, num, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), dst, num, __func__);
}

int32_t ZV_IVPS_CropResizeV3Vpp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T** dst, uint32_t num,
                                const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > VPP_OUT_NUM) {
        log_error(__func__, "output count out of 1..32", num);
        return k_illegal;
    }
    auto a = fresh_attr();
    a->fb_out_num = static_cast<uint8_t>(num);
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    for (uint32_t i = 0; i < num; i++) {
        if (!dst[i]) return ZV_ERR_IVPS_NULL_PTR;
        int32_t rc = set_output(a.get(), i, dst[i], dst[i]->u32Width, dst[i]->u32Height, __func__);
        if (rc) return rc;
        // the frame's own crop, as a rectangle of every output (the passes take no frame crop)
        ivps_frame f;
        if (to_send(src, &f, __func__) == 0 && f.crop_en) {
            a->out[i].crop_type = VPP_CROP_RECT;
            a->out[i].crop = vpp_rect{f.src_x0, f.src_y0, static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        }
    }
    int32_t rc = set_aspect(a.get(), aspect, num, __func__);
    if (rc) return rc;
    ZV_VIDEO_FRAME_T plain = *src;  // crop given by the rectangles
    plain.s16CropX = plain.s16CropY = plain.s16CropWidth = plain.s16CropHeight = 0;
    return one_job(&plain, a.get(), dst, num, __func__);
}

// A copy as Y-only pictures 4096 bytes wide (and one two-row picture for the rest): the size is
// a multiple of 32 bytes.
int32_t ZV_IVPS_CmmCopyVpp(uint64_t src, uint64_t dst, uint64_t size) {
    if (!src || !dst || size == 0 || size % 32) {
        log_error(__func__, "copy needs two addresses and a size that is a non-zero multiple of 32",
                  static_cast<long>(size));
        return k_illegal;
    }
    constexpr uint64_t row = 4096, max_rows = 8192;
    uint64_t done = 0;
    while (done < size) {
        const uint64_t left = size - done;
        uint64_t w = row, h = left / row;
        if (h > max_rows) h = max_rows;
        h &= ~1ull;
        if (h < 2) {
            w = left / 2;
            h = 2;
        }
        ZV_VIDEO_FRAME_T s{}, d{};
        s.u32Width = d.u32Width = static_cast<uint32_t>(w);
        s.u32Height = d.u32Height = static_cast<uint32_t>(h);
        s.enImgFormat = d.enImgFormat = ZV_FORMAT_YUV400;
        s.u32PicStride[0] = d.u32PicStride[0] = static_cast<uint32_t>(w);
        s.u64PhyAddr[0] = src + done;
        d.u64PhyAddr[0] = dst + done;
        auto a = fresh_attr();
        int32_t rc = set_output(a.get(), 0, &d, d.u32Width, d.u32Height, __func__);
        ZV_VIDEO_FRAME_T* out = &d;
        if (!rc) rc = one_job(&s, a.get(), &out, 1, __func__);
        if (rc) return rc;
        done += w * h;
    }
    return 0;
}

// Mosaics drawn into the frame itself: jobs of up to eight mask layers whose output is the
// frame's own buffer.
int32_t ZV_IVPS_DrawMosaicVpp(const ZV_VIDEO_FRAME_T* frame, const ZV_IVPS_RGN_MOSAIC_T* mosaics, uint32_t num) {
    if (!frame || !mosaics) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > VPP_MASK_NUM) {
        log_error(__func__, "mosaic count out of 1..64", num);
        return k_illegal;
    }
    for (uint32_t i = 0; i < num; i++) {
        const ZV_IVPS_RGN_MOSAIC_T& m = mosaics[i];
        if (m.tRect.nX < 0 || m.tRect.nY < 0 || m.tRect.nW == 0 || m.tRect.nH == 0 ||
            static_cast<uint32_t>(m.eBklSize) >= ZV_IVPS_MOSAIC_BLK_SIZE_BUTT) {
            log_error(__func__, "bad mosaic rectangle or block size", i);
            return k_illegal;
        }
    }
    constexpr uint32_t per_job = 8;  // mask layers of one job
    for (uint32_t first = 0; first < num; first += per_job) {
        auto a = fresh_attr();
        ZV_VIDEO_FRAME_T self = *frame;
        self.s16CropX = self.s16CropY = self.s16CropWidth = self.s16CropHeight = 0;
        int32_t rc = set_output(a.get(), 0, &self, self.u32Width, self.u32Height, __func__);
        if (rc) return rc;
        for (uint32_t k = 0; k < per_job && first + k < num; k++) {
            const ZV_IVPS_RGN_MOSAIC_T& m = mosaics[first + k];
            vpp_mask_cfg& c = a->mask[k];
            c.en = 1;
            c.mode = VPP_MASK_MOSAIC;
            c.in_quad.x_coord[0] = m.tRect.nY;
            c.in_quad.x_coord[1] = m.tRect.nX;
            c.in_quad.x_coord[2] = m.tRect.nY + m.tRect.nH;
            c.in_quad.x_coord[3] = m.tRect.nX + m.tRect.nW;
            c.out_quad.x_coord[0] = c.out_quad.x_coord[1] = 2 << m.eBklSize;
        }
        ZV_VIDEO_FRAME_T* out = &self;
        rc = one_job(&self, a.get(), &out, 1, __func__);
        if (rc) return rc;
    }
    return 0;
}

// The driver keeps one coefficient level per scale range: the horizontal luma level is stored,
// and read back into all four fields.
int32_t ZV_IVPS_SetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T* range, const ZV_IVPS_SCALE_COEF_LEVEL_T* level) {
    if (!range || !level) return ZV_ERR_IVPS_NULL_PTR;
    coef_cfg c{static_cast<uint32_t>(range->eHorScaleRange), static_cast<uint32_t>(range->eVerScaleRange),
               static_cast<uint32_t>(level->eHorLuma),       static_cast<uint32_t>(level->eHorChroma),
               static_cast<uint32_t>(level->eVerLuma),       static_cast<uint32_t>(level->eVerChroma)};
    int fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "[IVPS][W] %s: no VPP driver on this card\n", __func__);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    const int rc = ioc(fd, k_coef_set, &c);
    quil_dev_close(fd);
    if (rc < 0) log_error(__func__, "coefficient level refused", rc);
    return code_of(rc);
}

int32_t ZV_IVPS_GetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T* range, ZV_IVPS_SCALE_COEF_LEVEL_T* level) {
    if (!range || !level) return ZV_ERR_IVPS_NULL_PTR;
    coef_cfg c{static_cast<uint32_t>(range->eHorScaleRange), static_cast<uint32_t>(range->eVerScaleRange), 0, 0, 0, 0};
    int fd = quil_dev_open("/dev/ivps_vpp0", O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "[IVPS][W] %s: no VPP driver on this card\n", __func__);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    const int rc = ioc(fd, k_coef_get, &c);
    quil_dev_close(fd);
    if (rc < 0) {
        log_error(__func__, "coefficient level refused", rc);
        return code_of(rc);
    }
    const auto lv = static_cast<ZV_IVPS_COEF_LEVEL_E>(c.hor_luma);
    level->eHorLuma = level->eHorChroma = level->eVerLuma = level->eVerChroma = lv;
    return 0;
}

}  // extern "C"
