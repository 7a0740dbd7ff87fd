// libzv_ivps: the TDP one-shot calls. Each call runs its job through a user work queue of
// "/dev/ivps_tdpN" of its own (create, attributes with the caller's outputs, start, send, poll,
// read, stop, destroy) and waits, bounded, for its output. Without a TDP driver on the card the
// calls answer not supported.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ivps_oneshot.hpp"
#include "ivps_overlay.hpp"
#include "quil_dev.h"
#include "zv_ivps_api.h"
#include "zv_tdp_attr.h"

namespace {

constexpr int k_wait_ms = 30000;  // bound of one job's wait for its outputs (a hung job only)
constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);
constexpr int32_t k_nv16 = 10;  // system format code of 4:2:2 semi-planar

using quil::ivps::oneshot::code_of;
using quil::ivps::oneshot::ioc;
using quil::ivps::oneshot::fill_send;
using quil::ivps::oneshot::log_error;
using quil::ivps::oneshot::yuv_semi;
using quil::ivps::oneshot::luma_bits;
using quil::ivps::oneshot::overlay_inside;
using quil::ivps::oneshot::raw_code;
using quil::ivps::oneshot::row_bytes;

// A user work queue of the TDP for one call.
struct work_queue : quil::ivps::oneshot::work_queue {
    explicit work_queue(const char* func) : quil::ivps::oneshot::work_queue(func, "tdp", "TDP", k_wait_ms) {}
};

// Colour-key words as the engine reads them: bytes 0 and 2 exchanged, byte 3 dropped.
uint32_t key_swap(uint32_t v) { return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu); }

// A caller's frame as the engine's send record.
int32_t to_send(const ZV_VIDEO_FRAME_T* g, ivps_frame* f, const char* func) {
    if (!fill_send(g, f, false, func)) return k_illegal;
    if (g->stCompressInfo.enCompressMode != 0) {
        log_error(func, "a compressed source is not read by one-shot calls", g->stCompressInfo.enCompressMode);
        return k_illegal;
    }
    return 0;
}

std::unique_ptr<tdp_chn_attr> fresh_attr() {
    auto a = std::make_unique<tdp_chn_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    a->pool_id = 0xFFFFFFFFu;
    a->mem_spec = 1;
    return a;
}

// The one output: the caller's frame `d` of w x h at its own address, its chroma right after its
// luma plane or where the caller says.
int32_t set_output(tdp_chn_attr* a, uint32_t i, const ZV_VIDEO_FRAME_T* d, uint32_t w, uint32_t h,
                   const char* func) {
    if (d->stCompressInfo.enCompressMode != 0) {
        log_error(func, "a compressed destination is not written by one-shot calls", 0);
        return k_illegal;
    }
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || d->u64PhyAddr[0] == 0) {
        log_error(func, "destination without a size or an address", static_cast<long>(w) << 16 | h);
        return k_illegal;
    }
    tdp_prop& p = a->prop[i];
    p.format = static_cast<uint16_t>(raw_code(d->enImgFormat));
    p.pic_width = static_cast<uint16_t>(w);
    p.pic_height = static_cast<uint16_t>(h);
    p.stride = d->u32PicStride[0];
    p.stride_c = yuv_semi(raw_code(d->enImgFormat)) ? d->u32PicStride[0] : 0;
    a->out_buf[i].addr = d->u64PhyAddr[0];
    a->out_buf[i].addr_c = yuv_semi(raw_code(d->enImgFormat)) ? d->u64PhyAddr[1] : 0;
    return 0;
}

int32_t set_aspect(tdp_chn_attr* a, const ZV_IVPS_ASPECT_RATIO_T* ar, uint32_t n, const char* func) {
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
        for (uint32_t i = 0; i < n; i++) {
            tdp_prop& p = a->prop[i];
            p.dst_x0 = static_cast<uint16_t>(ar->tRect.nX);
            p.dst_y0 = static_cast<uint16_t>(ar->tRect.nY);
            p.dst_w = ar->tRect.nW;
            p.dst_h = ar->tRect.nH;
        }
    }
    return 0;
}

void take_output(ZV_VIDEO_FRAME_T* d, const ivps_frame& got) {
    d->u32Width = got.w;
    d->u32Height = got.h;
    d->s16CropX = d->s16CropY = d->s16CropWidth = d->s16CropHeight = 0;
    d->u64PTS = got.pts;
    d->u64SeqNum = got.seq_num;
}

// Runs the job of `n` outputs (prop[0..n-1]); a box crop of an output (crop_type 2) replaces the
// frame's own for the scale check.
int32_t one_job(const ZV_VIDEO_FRAME_T* src, tdp_chn_attr* a, ZV_VIDEO_FRAME_T* const* dst, uint32_t n,
                const char* func) {
    ivps_frame in;
    int32_t rc = to_send(src, &in, func);
    if (rc) return rc;
    // the driver drops a job beyond 32 times at its start, with no answer to wait for
    for (uint32_t i = 0; i < n; i++) {
        const tdp_prop& p = a->prop[i];
        const bool swap = p.rotate_angle & 1, box = p.crop_type == 2;
        const uint64_t wi = box ? p.src_w : in.crop_en ? in.src_w : in.w;
        const uint64_t hi = box ? p.src_h : in.crop_en ? in.src_h : in.h;
        const uint64_t wo = swap ? p.pic_height : p.pic_width, ho = swap ? p.pic_width : p.pic_height;
        if (wo * 32 < wi || wi * 32 < wo || ho * 32 < hi || hi * 32 < ho) {
            log_error(func, "scaling beyond 32 times", static_cast<long>(i));
            return k_illegal;
        }
    }
    if (a->fb_out_num) in.crop_en = 0;  // each output takes its own box
    work_queue q(func);
    if (q.status()) return q.status();
    ivps_frame got[TDP_OUT_MAX];
    std::memset(got, 0, sizeof(ivps_frame) * n);
    rc = q.run(a, &in, got, n);
    if (rc) return rc;
    for (uint32_t i = 0; i < n; i++)
        if (dst && dst[i]) take_output(dst[i], got[i]);
    return 0;
}

// The scan quads of the rectangle (x, y, w, h) on a picture `width` wide, as the core's polygon
// geometry gives them for its four corners from the top-left one, margin 0 (the inner quad
// empty): edge 0 the left side, edge 1 the right side, edges 2 and 3 (bottom and top lines) at
// the picture's right end, every edge bounding from the right but the first.
void rect_quads(tdp_quad* out, tdp_quad* in, int32_t x, int32_t y, int32_t w, int32_t h, int32_t width) {
    std::memset(out, 0, sizeof(*out));
    out->x_coord[0] = x == 0 ? -16 : x << 4;
    out->x_coord[1] = (x + w) << 4;
    out->x_coord[2] = width << 4;
    out->x_coord[3] = width << 4;
    out->x_step[3] = width > 4095 ? 0x3FFC00 : width << 10;
    out->y_start = static_cast<uint16_t>(y);
    out->y_end = static_cast<uint16_t>(y + h);
    *in = *out;
    std::memset(in->x_step, 0, sizeof(in->x_step));
    in->y_start = in->y_end = static_cast<uint16_t>((out->y_start + out->y_end) >> 1);
}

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

int32_t ZV_IVPS_CropResizeTdp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst, const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), 0, dst, dst->u32Width, dst->u32Height, __func__);
    if (!rc) rc = set_aspect(a.get(), aspect, 1, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), &dst, 1, __func__);
}

// One output per box of the frame (boxes in the frame's coordinates; the frame's own crop is not
// applied), all in one job of as many passes.
int32_t ZV_IVPS_CropResizeV2Tdp(const ZV_VIDEO_FRAME_T* src, const ZV_IVPS_RECT_T* boxes, uint32_t num,
                                ZV_VIDEO_FRAME_T** dst, const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    if (!src || !boxes || !dst) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > TDP_OUT_MAX) {
        log_error(__func__, "box count out of 1..68", num);
        return k_illegal;
    }
    auto a = fresh_attr();
    a->fb_out_num = static_cast<uint8_t>(num);
    for (uint32_t i = 0; i < num; i++) {
        if (!dst[i]) return ZV_ERR_IVPS_NULL_PTR;
        const ZV_IVPS_RECT_T& b = boxes[i];
        if (b.nX < 0 || b.nY < 0 || b.nW == 0 || b.nH == 0 ||
            static_cast<uint64_t>(b.nX) + b.nW > src->u32Width || static_cast<uint64_t>(b.nY) + b.nH > src->u32Height) {
            log_error(__func__, "box outside the frame", static_cast<long>(i));
            return k_illegal;
        }
        int32_t rc = set_output(a.get(), i, dst[i], dst[i]->u32Width, dst[i]->u32Height, __func__);
        if (rc) return rc;
        tdp_prop& p = a->prop[i];
        p.crop_type = 2;
        p.src_x = static_cast<uint16_t>(b.nX);
        p.src_y = static_cast<uint16_t>(b.nY);
        p.src_w = b.nW;
        p.src_h = b.nH;
    }
    int32_t rc = set_aspect(a.get(), aspect, num, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), dst, num, __func__);
}

// The overlay picture blended at `offset` with global `alpha` (255 opaque) over the source, into
// the destination of the source's size; the overlay lies inside the source.
int32_t ZV_IVPS_AlphaBlendingTdp(const ZV_VIDEO_FRAME_T* src, const ZV_VIDEO_FRAME_T* overlay, ZV_IVPS_POINT_T offset,
                                 uint8_t alpha, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !overlay || !dst) return ZV_ERR_IVPS_NULL_PTR;
    const uint64_t ow = overlay->u32Width, oh = overlay->u32Height;
    if (offset.nX < 0 || offset.nY < 0 || ow == 0 || oh == 0 || overlay->u64PhyAddr[0] == 0 ||
        offset.nX + ow > src->u32Width || offset.nY + oh > src->u32Height) {
        log_error(__func__, "overlay outside the source or without a size or an address", offset.nX);
        return k_illegal;
    }
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), 0, dst, w, h, __func__);
    if (rc) return rc;
    tdp_overlay& o = a->overlay[0];
    o.en = 1;
    o.width = static_cast<uint16_t>(ow);
    o.height = static_cast<uint16_t>(oh);
    o.format = static_cast<uint16_t>(raw_code(overlay->enImgFormat));
    o.stride = overlay->u32PicStride[0];
    o.addr = overlay->u64PhyAddr[0];
    o.addr_c = overlay->u64PhyAddr[1];
    o.alpha = alpha;
    o.dst_x0 = static_cast<uint16_t>(offset.nX);
    o.dst_y0 = static_cast<uint16_t>(offset.nY);
    a->overlay_num = 1;
    return one_job(src, a.get(), &dst, 1, __func__);
}

// The overlay record blended over the source into the destination of the source's size: its
// picture (stride in pixels) at its offset with its global alpha, colour key and bitmap colour as
// the kernel's entry points take them; a disabled overlay leaves a copy of the source.
int32_t ZV_IVPS_AlphaBlendingV3Tdp(const ZV_VIDEO_FRAME_T* src, const ZV_OVERLAY_T* ov, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !ov || !dst) return ZV_ERR_IVPS_NULL_PTR;
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), 0, dst, w, h, __func__);
    if (rc) return rc;
    if (ov->bEnable) {
        const int32_t fmt = raw_code(ov->eFormat);
        if (!luma_bits(fmt) || ov->stCompressInfo.enCompressMode != 0) {
            log_error(__func__, "overlay format not read, or compressed", fmt);
            return k_illegal;
        }
        if (ov->nStride < ov->nWidth) {
            log_error(__func__, "overlay stride shorter than its width", static_cast<long>(ov->nStride));
            return k_illegal;
        }
        if (!overlay_inside(ov->tOffset.nX, ov->tOffset.nY, ov->nWidth, ov->nHeight, ov->u64PhyAddr[0],
                            src->u32Width, src->u32Height, __func__))
            return k_illegal;
        tdp_overlay& o = a->overlay[0];
        o.en = 1;
        o.width = ov->nWidth;
        o.height = ov->nHeight;
        o.format = static_cast<uint16_t>(fmt);
        o.stride = static_cast<uint32_t>(row_bytes(fmt, ov->nStride));
        o.addr = ov->u64PhyAddr[0];
        o.addr_c = ov->u64PhyAddr[1];
        o.alpha = ov->nAlpha;
        o.dst_x0 = static_cast<uint16_t>(ov->tOffset.nX);
        o.dst_y0 = static_cast<uint16_t>(ov->tOffset.nY);
        o.colorkey_en = static_cast<uint8_t>(ov->tColorKey.u16Enable != 0);
        o.colorkey_inv = static_cast<uint8_t>(ov->tColorKey.u16Inv != 0);
        o.colorkey_low = key_swap(ov->tColorKey.u32KeyLow);
        o.colorkey_high = key_swap(ov->tColorKey.u32KeyHigh);
        o.osd_color = ov->tBitColor.nColor;
        o.osd_color_inv_en = static_cast<uint8_t>(ov->tBitColor.bColorInvEn != 0);
        o.osd_color_thr = ov->tBitColor.nColorInvThr;
        o.osd_color_inv = ov->tBitColor.nColorInv;
        a->overlay_num = 1;
    }
    return one_job(src, a.get(), &dst, 1, __func__);
}

// Bitmaps and pictures drawn in place into the frame, in order (one pass each), each with its
// alpha (1..255) at its offset; a bitmap's set bits take its colour (0xRRGGBB).
int32_t ZV_IVPS_DrawOsdTdp(const ZV_VIDEO_FRAME_T* frame, const ZV_OSD_BMP_ATTR_T* bmps, uint32_t num) {
    if (!frame || !bmps) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > TDP_OVERLAY_MAX) {
        log_error(__func__, "bitmap count out of 1..128", num);
        return k_illegal;
    }
    auto a = fresh_attr();
    a->inplace_mode = 1;
    a->mem_spec = 0;
    ZV_VIDEO_FRAME_T self = *frame;
    self.s16CropX = self.s16CropY = self.s16CropWidth = self.s16CropHeight = 0;
    int32_t rc = set_output(a.get(), 0, &self, self.u32Width, self.u32Height, __func__);  // the picture drawn into
    if (rc) return rc;
    for (uint32_t i = 0; i < num; i++) {
        const ZV_OSD_BMP_ATTR_T& b = bmps[i];
        const int32_t fmt = raw_code(b.enRgbFormat);
        if (!luma_bits(fmt) || b.u16Alpha == 0 || b.u16Alpha > 255 || b.u32BmpWidth > 0xFFFF || b.u32BmpHeight > 0xFFFF) {
            log_error(__func__, "bitmap of a format not drawn, an alpha outside 1..255 or too large", static_cast<long>(i));
            return k_illegal;
        }
        if (!overlay_inside(b.u32DstXoffset, b.u32DstYoffset, b.u32BmpWidth, b.u32BmpHeight, b.u64PhyAddr,
                            frame->u32Width, frame->u32Height, __func__))
            return k_illegal;
        tdp_overlay& o = a->overlay[i];
        o.en = 1;
        o.width = static_cast<uint16_t>(b.u32BmpWidth);
        o.height = static_cast<uint16_t>(b.u32BmpHeight);
        o.format = static_cast<uint16_t>(fmt);
        o.stride = static_cast<uint32_t>(row_bytes(fmt, b.u32BmpWidth));  // rows are packed
        o.addr = b.u64PhyAddr;
        o.alpha = b.u16Alpha;
        o.dst_x0 = static_cast<uint16_t>(b.u32DstXoffset);
        o.dst_y0 = static_cast<uint16_t>(b.u32DstYoffset);
        o.osd_color = b.u32Color;
        o.osd_color_inv_en = static_cast<uint8_t>(b.bColorInv != 0);
        o.osd_color_inv = b.u32ColorInv;
        o.osd_color_thr = b.u32ColorInvThr;
    }
    a->overlay_num = static_cast<uint8_t>(num);
    return one_job(&self, a.get(), nullptr, 1, __func__);
}

// Mosaic rectangles drawn in place into the frame, one pass each over its rectangle's box (on a
// YUV frame widened to whole chroma samples); blocks of 2 << eBklSize pixels from the rectangle's
// top-left corner. At most the channel's 64 masks.
int32_t ZV_IVPS_DrawMosaicTdp(const ZV_VIDEO_FRAME_T* frame, const ZV_IVPS_RGN_MOSAIC_T* mosaics, uint32_t num) {
    if (!frame || !mosaics) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > TDP_MASK_MAX) {
        log_error(__func__, "mosaic count out of 1..64", num);
        return k_illegal;
    }
    auto a = fresh_attr();
    a->inplace_mode = 1;
    a->mem_spec = 0;
    ZV_VIDEO_FRAME_T self = *frame;
    self.s16CropX = self.s16CropY = self.s16CropWidth = self.s16CropHeight = 0;
    int32_t rc = set_output(a.get(), 0, &self, self.u32Width, self.u32Height, __func__);
    if (rc) return rc;
    const int32_t fmt = raw_code(frame->enImgFormat);
    const uint32_t ax = yuv_semi(fmt) ? 2 : 1, ay = fmt == 3 || fmt == 4 || fmt == 40 || fmt == 42 ? 2 : 1;  // 4:2:0 halves rows
    for (uint32_t i = 0; i < num; i++) {
        const ZV_IVPS_RGN_MOSAIC_T& m = mosaics[i];
        if (m.tRect.nX < 0 || m.tRect.nY < 0 || m.tRect.nW == 0 || m.tRect.nH == 0 || m.eBklSize < 0 ||
            m.eBklSize > ZV_IVPS_MOSAIC_BLK_SIZE_64 || static_cast<uint64_t>(m.tRect.nX) + m.tRect.nW > frame->u32Width ||
            static_cast<uint64_t>(m.tRect.nY) + m.tRect.nH > frame->u32Height) {
            log_error(__func__, "mosaic outside the frame or with a bad block size", static_cast<long>(i));
            return k_illegal;
        }
        const uint32_t x = static_cast<uint32_t>(m.tRect.nX) / ax * ax, y = static_cast<uint32_t>(m.tRect.nY) / ay * ay;
        const uint32_t r = std::min<uint32_t>((m.tRect.nX + m.tRect.nW + ax - 1) / ax * ax, frame->u32Width);
        const uint32_t b = std::min<uint32_t>((m.tRect.nY + m.tRect.nH + ay - 1) / ay * ay, frame->u32Height);
        tdp_mask& k = a->mask[i];
        k.enable = 1;
        k.mode = 0;
        k.blk_size[0] = k.blk_size[1] = static_cast<uint8_t>(2u << m.eBklSize);
        k.alpha = 255;
        k.x = static_cast<uint16_t>(x), k.y = static_cast<uint16_t>(y);
        k.w = static_cast<uint16_t>(r - x), k.h = static_cast<uint16_t>(b - y);
        rect_quads(&k.out_quad, &k.in_quad, m.tRect.nX - static_cast<int32_t>(x), m.tRect.nY - static_cast<int32_t>(y),
                   m.tRect.nW, m.tRect.nH, k.w);
    }
    return one_job(&self, a.get(), nullptr, 1, __func__);
}

int32_t ZV_IVPS_CscTdp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), 0, dst, w, h, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), &dst, 1, __func__);
}

// Flip mode: bit 0 flip (up-down), bit 1 mirror (left-right); rotation 0..3 in quarter turns
// clockwise. The destination takes the source's size, exchanged for a quarter turn.
int32_t ZV_IVPS_FlipAndRotationTdp(const ZV_VIDEO_FRAME_T* src, ZV_IVPS_CHN_FLIP_MODE_E flip,
                                   ZV_IVPS_ROTATION_E rotation, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    const int32_t f = static_cast<int32_t>(flip), r = static_cast<int32_t>(rotation);
    if (f < 0 || f > 3 || r < 0 || r > 3) {
        log_error(__func__, "bad flip mode or rotation", f << 8 | r);
        return k_illegal;
    }
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    if (r & 1) std::swap(w, h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), 0, dst, w, h, __func__);
    if (rc) return rc;
    a->prop[0].rotate_angle = static_cast<uint8_t>(r);
    a->prop[0].flip_en = static_cast<uint8_t>(f & 1);
    a->prop[0].mirror_en = static_cast<uint8_t>((f >> 1) & 1);
    return one_job(src, a.get(), &dst, 1, __func__);
}

// A copy as 4:2:2 semi-planar pictures (luma and chroma planes of one size, back to back) of
// 1024 pixels a row, and one two-row picture for the rest: the size is a multiple of 64 bytes.
int32_t ZV_IVPS_CmmCopyTdp(uint64_t src, uint64_t dst, uint64_t size) {
    if (!src || !dst || size == 0 || size % 64) {
        log_error(__func__, "copy needs two addresses and a size that is a non-zero multiple of 64",
                  static_cast<long>(size));
        return k_illegal;
    }
    constexpr uint64_t row = 1024, max_rows = 8192;
    uint64_t done = 0;
    while (done < size) {
        const uint64_t left = size - done;
        uint64_t w = row, h = left / (2 * row);
        if (h > max_rows) h = max_rows;
        h &= ~1ull;
        if (h < 2) {
            w = left / 4;
            h = 2;
        }
        ZV_VIDEO_FRAME_T s{}, d{};
        s.u32Width = d.u32Width = static_cast<uint32_t>(w);
        s.u32Height = d.u32Height = static_cast<uint32_t>(h);
        s.enImgFormat = d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_nv16);
        s.u32PicStride[0] = d.u32PicStride[0] = s.u32PicStride[1] = d.u32PicStride[1] = static_cast<uint32_t>(w);
        s.u64PhyAddr[0] = src + done;
        s.u64PhyAddr[1] = src + done + w * h;
        d.u64PhyAddr[0] = dst + done;
        d.u64PhyAddr[1] = dst + done + w * h;
        auto a = fresh_attr();
        int32_t rc = set_output(a.get(), 0, &d, d.u32Width, d.u32Height, __func__);
        if (!rc) rc = one_job(&s, a.get(), nullptr, 1, __func__);
        if (rc) return rc;
        done += 2 * w * h;
    }
    return 0;
}

}  // extern "C"
