// libzv_ivps: the VGP one-shot calls. Each call runs its job through a user work queue of
// "/dev/ivps_vgpN" of its own (create, attributes with the caller's output, start, send, poll,
// read, stop, destroy) and waits, bounded, for its output. Without a VGP driver on the card the
// calls answer not supported.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ivps_oneshot.hpp"
#include "ivps_overlay.hpp"
#include "quil_dev.h"
#include "zv_ivps_api.h"
#include "zv_vgp_attr.h"

namespace {

constexpr int k_wait_ms = 30000;  // bound of one job's wait for its output (a hung job only)
constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);
constexpr int32_t k_yuv400 = ZV_FORMAT_YUV400;
constexpr uint32_t k_max_w = 4096, k_max_rows = 8192;  // one pass of a copy

using quil::ivps::oneshot::fill_send;
using quil::ivps::oneshot::log_error;
using quil::ivps::oneshot::yuv_semi;
using quil::ivps::oneshot::code_of;
using quil::ivps::oneshot::ioc;
using quil::ivps::oneshot::k_fmt_bitmap;
using quil::ivps::oneshot::luma_bits;
using quil::ivps::oneshot::overlay_inside;
using quil::ivps::oneshot::raw_code;
using quil::ivps::oneshot::row_bytes;

struct work_queue : quil::ivps::oneshot::work_queue {
    explicit work_queue(const char* func) : quil::ivps::oneshot::work_queue(func, "vgp", "VGP", k_wait_ms) {}
};

// A caller's frame as the engine's send record.
int32_t to_send(const ZV_VIDEO_FRAME_T* g, ivps_frame* f, const char* func) {
    if (g->u64PhyAddr[0] == 0) {
        log_error(func, "frame without an address", 0);
        return k_illegal;
    }
    if (g->stCompressInfo.enCompressMode != 0) {
        log_error(func, "a compressed source is not read by one-shot calls", g->stCompressInfo.enCompressMode);
        return k_illegal;
    }
    return fill_send(g, f, false, func) ? 0 : k_illegal;
}

std::unique_ptr<vgp_wq_attr> fresh_attr() {
    auto a = std::make_unique<vgp_wq_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    a->pool_id = 0xFFFFFFFFu;
    return a;
}

// Output 0: the caller's frame `d` of w x h at its own address.
int32_t set_output(vgp_wq_attr* a, const ZV_VIDEO_FRAME_T* d, uint32_t w, uint32_t h, const char* func) {
    if (d->stCompressInfo.enCompressMode != 0) {
        log_error(func, "a compressed destination is not written by one-shot calls", 0);
        return k_illegal;
    }
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || d->u64PhyAddr[0] == 0) {
        log_error(func, "destination without a size or an address", static_cast<long>(w) << 16 | h);
        return k_illegal;
    }
    a->mem_spec = 1;
    vgp_out_attr& o = a->out[0];
    o.format = static_cast<uint16_t>(raw_code(d->enImgFormat));
    o.width = static_cast<uint16_t>(w);
    o.height = static_cast<uint16_t>(h);
    o.stride = d->u32PicStride[0];
    a->mem_spec_addr[0] = d->u64PhyAddr[0];
    a->mem_spec_addr[1] = yuv_semi(raw_code(d->enImgFormat)) ? d->u64PhyAddr[1] : 0;
    return 0;
}

int32_t set_aspect(vgp_wq_attr* a, const ZV_IVPS_ASPECT_RATIO_T* ar, const char* func) {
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
        a->out[0].dst = {static_cast<uint16_t>(ar->tRect.nX), static_cast<uint16_t>(ar->tRect.nY), ar->tRect.nW,
                         ar->tRect.nH};
    }
    return 0;
}

// Runs the job on the send record `in`; the output's sizes and tags go back into `dst`.
int32_t run_job(ivps_frame* in, vgp_wq_attr* a, ZV_VIDEO_FRAME_T* dst, const char* func) {
    work_queue q(func);
    if (q.status()) return q.status();
    ivps_frame got;
    std::memset(&got, 0, sizeof(got));
    int32_t rc = q.run(a, in, &got, 1);
    if (rc) return rc;
    if (dst) {
        dst->u32Width = got.w;
        dst->u32Height = got.h;
        dst->s16CropX = dst->s16CropY = dst->s16CropWidth = dst->s16CropHeight = 0;
        dst->u64PTS = got.pts;
        dst->u64SeqNum = got.seq_num;
    }
    return 0;
}

int32_t one_job(const ZV_VIDEO_FRAME_T* src, vgp_wq_attr* a, ZV_VIDEO_FRAME_T* dst, const char* func) {
    ivps_frame in;
    int32_t rc = to_send(src, &in, func);
    if (rc) return rc;
    return run_job(&in, a, dst, func);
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

// Layer 0 from the overlay picture at `offset` (inside the source).
int32_t set_layer0(vgp_wq_attr* a, const ZV_VIDEO_FRAME_T* src, const ZV_VIDEO_FRAME_T* ov, ZV_IVPS_POINT_T offset,
                   uint32_t alpha, const char* func) {
    const uint64_t ow = ov->u32Width, oh = ov->u32Height;
    if (offset.nX < 0 || offset.nY < 0 || ow == 0 || oh == 0 || ov->u64PhyAddr[0] == 0 ||
        offset.nX + ow > src->u32Width || offset.nY + oh > src->u32Height) {
        log_error(func, "overlay outside the source or without a size or an address", offset.nX);
        return k_illegal;
    }
    vgp_layer_cfg& l = a->layer[0];
    l.en = 1;
    l.format = static_cast<uint16_t>(raw_code(ov->enImgFormat));
    l.dst_x0 = static_cast<uint16_t>(offset.nX);
    l.dst_y0 = static_cast<uint16_t>(offset.nY);
    l.width = static_cast<uint16_t>(ow);
    l.height = static_cast<uint16_t>(oh);
    l.stride = ov->u32PicStride[0];
    l.addr = ov->u64PhyAddr[0];
    l.addr_c = yuv_semi(raw_code(ov->enImgFormat)) ? ov->u64PhyAddr[1] : 0;
    l.alpha = alpha;
    return 0;
}

// An in-place job drawing into `frame` (the picture is its own output).
std::unique_ptr<vgp_wq_attr> inplace_attr(const ZV_VIDEO_FRAME_T* frame) {
    auto a = fresh_attr();
    a->inplace = 1;
    a->out[0].format = static_cast<uint16_t>(raw_code(frame->enImgFormat));
    a->out[0].width = static_cast<uint16_t>(frame->u32Width);
    a->out[0].height = static_cast<uint16_t>(frame->u32Height);
    a->out[0].stride = frame->u32PicStride[0];
    return a;
}

constexpr unsigned k_coef_set = 0x101b, k_coef_get = 0x101c;
struct coef_cfg {
    uint32_t hor_range, ver_range, hor_luma, hor_chroma, ver_luma, ver_chroma;
};
static_assert(sizeof(coef_cfg) == 24, "scale coefficient record is 24 bytes");

// The engine's coefficient-level command on its first node.
int32_t coef_command(unsigned cmd, coef_cfg* c, const char* func) {
    const int fd = quil_dev_open("/dev/ivps_vgp0", O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "[IVPS][W] %s: no VGP driver on this card\n", func);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    const int rc = ioc(fd, cmd, c);
    quil_dev_close(fd);
    if (rc < 0) log_error(func, "coefficient level refused", rc);
    return code_of(rc);
}

}  // namespace

extern "C" {

int32_t ZV_IVPS_CropResizeVgp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst, const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), dst, dst->u32Width, dst->u32Height, __func__);
    if (!rc) rc = set_aspect(a.get(), aspect, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), dst, __func__);
}

int32_t ZV_IVPS_CscVgp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), dst, w, h, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), dst, __func__);
}

// The overlay picture blended through layer 0 at `offset` with global `alpha` over the source,
// into the destination of the source's size.
int32_t ZV_IVPS_AlphaBlendingVgp(const ZV_VIDEO_FRAME_T* src, const ZV_VIDEO_FRAME_T* overlay, ZV_IVPS_POINT_T offset,
                                 uint8_t alpha, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !overlay || !dst) return ZV_ERR_IVPS_NULL_PTR;
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), dst, w, h, __func__);
    if (!rc) rc = set_layer0(a.get(), src, overlay, offset, alpha, __func__);
    if (rc) return rc;
    return one_job(src, a.get(), dst, __func__);
}

// As AlphaBlendingVgp, each overlay pixel weighted by its byte of the alpha plane (the
// overlay's stride); a lut without the plane blends opaquely.
int32_t ZV_IVPS_AlphaBlendingV2Vgp(const ZV_VIDEO_FRAME_T* src, const ZV_VIDEO_FRAME_T* overlay, ZV_IVPS_POINT_T offset,
                                   const ZV_IVPS_ALPHA_LUT_T* lut, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !overlay || !lut || !dst) return ZV_ERR_IVPS_NULL_PTR;
    if (lut->bAlphaEnable && lut->u64PhyAddr == 0) {
        log_error(__func__, "alpha plane without an address", 0);
        return k_illegal;
    }
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), dst, w, h, __func__);
    if (!rc) rc = set_layer0(a.get(), src, overlay, offset, 255, __func__);
    if (rc) return rc;
    vgp_layer_cfg& l = a->layer[0];
    l.sp_alpha_en = lut->bAlphaEnable ? 1u : 0u;
    l.sp_alpha_reverse = lut->bAlphaReverse ? 1u : 0u;
    l.sp_alpha_addr = lut->u64PhyAddr;
    return one_job(src, a.get(), dst, __func__);
}

// Mosaic rectangles drawn in place into the frame (at most the work queue's 64 masks).
int32_t ZV_IVPS_DrawMosaicVgp(const ZV_VIDEO_FRAME_T* frame, const ZV_IVPS_RGN_MOSAIC_T* mosaics, uint32_t num) {
    if (!frame || !mosaics) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > VGP_MASK_MAX) {
        log_error(__func__, "mosaic count out of 1..64", num);
        return k_illegal;
    }
    auto a = inplace_attr(frame);
    for (uint32_t i = 0; i < num; i++) {
        const ZV_IVPS_RGN_MOSAIC_T& m = mosaics[i];
        if (m.tRect.nX < 0 || m.tRect.nY < 0 || m.tRect.nW == 0 || m.tRect.nH == 0 || m.eBklSize < 0 ||
            m.eBklSize > ZV_IVPS_MOSAIC_BLK_SIZE_64 || static_cast<uint64_t>(m.tRect.nX) + m.tRect.nW > frame->u32Width ||
            static_cast<uint64_t>(m.tRect.nY) + m.tRect.nH > frame->u32Height) {
            log_error(__func__, "mosaic outside the frame or with a bad block size", static_cast<long>(i));
            return k_illegal;
        }
        vgp_mask_cfg& k = a->mask[i];
        k.en = 1;
        k.mode = VGP_MASK_MOSAIC;
        k.crop = {static_cast<uint16_t>(m.tRect.nX), static_cast<uint16_t>(m.tRect.nY), m.tRect.nW, m.tRect.nH};
        k.out_quad.x_coord[0] = k.out_quad.x_coord[1] = 2 << m.eBklSize;
    }
    return one_job(frame, a.get(), nullptr, __func__);
}

// A copy as luma-only pictures up to 4096 wide (one pass each): the size is a non-zero multiple
// of 64 bytes.
int32_t ZV_IVPS_CmmCopyVgp(uint64_t src, uint64_t dst, uint64_t size) {
    if (!src || !dst || size == 0 || size % 64) {
        log_error(__func__, "copy needs two addresses and a size that is a non-zero multiple of 64",
                  static_cast<long>(size));
        return k_illegal;
    }
    uint64_t done = 0;
    while (done < size) {
        const uint64_t left = size - done;
        uint64_t w = k_max_w, h = left / k_max_w;
        if (h > k_max_rows) h = k_max_rows;
        h &= ~1ull;
        if (h < 2) {
            w = left / 2;
            h = 2;
        }
        ZV_VIDEO_FRAME_T s{}, d{};
        s.u32Width = d.u32Width = static_cast<uint32_t>(w);
        s.u32Height = d.u32Height = static_cast<uint32_t>(h);
        s.enImgFormat = d.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(k_yuv400);
        s.u32PicStride[0] = d.u32PicStride[0] = static_cast<uint32_t>(w);
        s.u64PhyAddr[0] = src + done;
        d.u64PhyAddr[0] = dst + done;
        auto a = fresh_attr();
        int32_t rc = set_output(a.get(), &d, d.u32Width, d.u32Height, __func__);
        if (!rc) rc = one_job(&s, a.get(), nullptr, __func__);
        if (rc) return rc;
        done += w * h;
    }
    return 0;
}

// One output per box of the frame (boxes in the frame's coordinates; the frame's own crop is not
// applied), one job each; every box is checked before the first job runs.
int32_t ZV_IVPS_CropResizeV2Vgp(const ZV_VIDEO_FRAME_T* src, const ZV_IVPS_RECT_T* boxes, uint32_t num,
                                ZV_VIDEO_FRAME_T** dst, const ZV_IVPS_ASPECT_RATIO_T* aspect) {
    if (!src || !boxes || !dst) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > VGP_OUT_MAX) {
        log_error(__func__, "box count out of 1..32", num);
        return k_illegal;
    }
    ivps_frame in;
    int32_t rc = to_send(src, &in, __func__);
    if (rc) return rc;
    for (uint32_t i = 0; i < num; i++) {
        if (!dst[i]) return ZV_ERR_IVPS_NULL_PTR;
        const ZV_IVPS_RECT_T& b = boxes[i];
        if (b.nX < 0 || b.nY < 0 || b.nW == 0 || b.nH == 0 ||
            static_cast<uint64_t>(b.nX) + b.nW > src->u32Width || static_cast<uint64_t>(b.nY) + b.nH > src->u32Height) {
            log_error(__func__, "box outside the frame", static_cast<long>(i));
            return k_illegal;
        }
    }
    std::unique_ptr<vgp_wq_attr> attrs[VGP_OUT_MAX];
    for (uint32_t i = 0; i < num; i++) {
        attrs[i] = fresh_attr();
        rc = set_output(attrs[i].get(), dst[i], dst[i]->u32Width, dst[i]->u32Height, __func__);
        if (!rc) rc = set_aspect(attrs[i].get(), aspect, __func__);
        if (rc) return rc;
        const ZV_IVPS_RECT_T& b = boxes[i];
        vgp_out_attr& o = attrs[i]->out[0];
        o.crop_type = 2;  // the box, whatever the frame's own crop
        o.crop = {static_cast<uint16_t>(b.nX), static_cast<uint16_t>(b.nY), b.nW, b.nH};
    }
    for (uint32_t i = 0; i < num; i++) {
        ivps_frame job = in;
        rc = run_job(&job, attrs[i].get(), dst[i], __func__);
        if (rc) return rc;
    }
    return 0;
}

// CropResizeVgp with the scaler's step given by the caller (1/1024 of an input pixel per output
// pixel, each axis); the engine keeps its own step where the caller's is above it.
int32_t ZV_IVPS_CropResizeV4Vgp(const ZV_VIDEO_FRAME_T* src, ZV_VIDEO_FRAME_T* dst, const ZV_IVPS_ASPECT_RATIO_T* aspect,
                                const ZV_IVPS_SCALE_STEP_T* step) {
    if (!src || !dst || !step) return ZV_ERR_IVPS_NULL_PTR;
    if (step->bEnable && (step->nScaleStepW == 0 || step->nScaleStepH == 0)) {
        log_error(__func__, "zero scale step", static_cast<long>(step->nScaleStepW) << 16 | step->nScaleStepH);
        return k_illegal;
    }
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), dst, dst->u32Width, dst->u32Height, __func__);
    if (!rc) rc = set_aspect(a.get(), aspect, __func__);
    if (rc) return rc;
    a->scale_step_en = step->bEnable ? 1u : 0u;
    a->scale_step_w = step->nScaleStepW;
    a->scale_step_h = step->nScaleStepH;
    return one_job(src, a.get(), dst, __func__);
}

// The overlay record blended through layer 0 over the source into the destination of the
// source's size: its picture (stride in pixels) at its offset with its global alpha and colour
// key (0xRRGGBB bounds); a disabled overlay leaves a converted copy of the source.
int32_t ZV_IVPS_AlphaBlendingV3Vgp(const ZV_VIDEO_FRAME_T* src, const ZV_OVERLAY_T* ov, ZV_VIDEO_FRAME_T* dst) {
    if (!src || !ov || !dst) return ZV_ERR_IVPS_NULL_PTR;
    uint32_t w = 0, h = 0;
    source_size(src, &w, &h);
    auto a = fresh_attr();
    int32_t rc = set_output(a.get(), dst, w, h, __func__);
    if (rc) return rc;
    if (ov->bEnable) {
        const int32_t fmt = raw_code(ov->eFormat);
        if (!luma_bits(fmt) || fmt == k_fmt_bitmap || ov->stCompressInfo.enCompressMode != 0) {
            log_error(__func__, "layer format not read, or compressed", fmt);
            return k_illegal;
        }
        if (ov->nStride < ov->nWidth) {
            log_error(__func__, "overlay stride shorter than its width", static_cast<long>(ov->nStride));
            return k_illegal;
        }
        if (!overlay_inside(ov->tOffset.nX, ov->tOffset.nY, ov->nWidth, ov->nHeight, ov->u64PhyAddr[0],
                            src->u32Width, src->u32Height, __func__))
            return k_illegal;
        vgp_layer_cfg& l = a->layer[0];
        l.en = 1;
        l.format = static_cast<uint16_t>(fmt);
        l.dst_x0 = static_cast<uint16_t>(ov->tOffset.nX);
        l.dst_y0 = static_cast<uint16_t>(ov->tOffset.nY);
        l.width = ov->nWidth;
        l.height = ov->nHeight;
        l.stride = static_cast<uint32_t>(row_bytes(fmt, ov->nStride));  // layer 0 takes bytes
        l.addr = ov->u64PhyAddr[0];
        l.addr_c = yuv_semi(fmt) ? ov->u64PhyAddr[1] : 0;
        l.alpha = ov->nAlpha;
        l.colorkey_en = static_cast<uint8_t>(ov->tColorKey.u16Enable != 0);
        l.colorkey_inv = static_cast<uint8_t>(ov->tColorKey.u16Inv != 0);
        l.colorkey_low = ov->tColorKey.u32KeyLow;
        l.colorkey_high = ov->tColorKey.u32KeyHigh;
    }
    return one_job(src, a.get(), dst, __func__);
}

// Bitmaps and pictures drawn in place into the frame, in order, each with its alpha (0..255) at
// its offset; a bitmap's set bits take its colour (0xRRGGBB). At most the 127 overlay records.
int32_t ZV_IVPS_DrawOsdVgp(const ZV_VIDEO_FRAME_T* frame, const ZV_OSD_BMP_ATTR_T* bmps, uint32_t num) {
    if (!frame || !bmps) return ZV_ERR_IVPS_NULL_PTR;
    if (num == 0 || num > VGP_LAYER_MAX - 1) {
        log_error(__func__, "bitmap count out of 1..127", num);
        return k_illegal;
    }
    auto a = inplace_attr(frame);
    for (uint32_t i = 0; i < num; i++) {
        const ZV_OSD_BMP_ATTR_T& b = bmps[i];
        const int32_t fmt = raw_code(b.enRgbFormat);
        if (!luma_bits(fmt) || b.u16Alpha > 255 || b.u32BmpWidth > 0xFFFF || b.u32BmpHeight > 0xFFFF) {
            log_error(__func__, "bitmap of a format not drawn, an alpha above 255 or too large", static_cast<long>(i));
            return k_illegal;
        }
        if (!overlay_inside(b.u32DstXoffset, b.u32DstYoffset, b.u32BmpWidth, b.u32BmpHeight, b.u64PhyAddr,
                            frame->u32Width, frame->u32Height, __func__))
            return k_illegal;
        vgp_layer_cfg& l = a->layer[i + 1];
        l.en = 1;
        l.format = static_cast<uint16_t>(fmt);
        l.dst_x0 = static_cast<uint16_t>(b.u32DstXoffset);
        l.dst_y0 = static_cast<uint16_t>(b.u32DstYoffset);
        l.width = static_cast<uint16_t>(b.u32BmpWidth);
        l.height = static_cast<uint16_t>(b.u32BmpHeight);
        l.stride = b.u32BmpWidth;  // overlays take pixels: rows are packed
        l.addr = b.u64PhyAddr;
        l.alpha = b.u16Alpha;
        l.osd_color = b.u32Color;
        l.osd_color_inv_en = static_cast<uint8_t>(b.bColorInv != 0);
        l.osd_color_inv = b.u32ColorInv;
        l.osd_color_thr = b.u32ColorInvThr;
    }
    return one_job(frame, a.get(), nullptr, __func__);
}

// The coefficient level of a scale range (the horizontal range's entry takes the horizontal luma
// level; every level 0..6).
int32_t ZV_IVPS_SetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T* range, const ZV_IVPS_SCALE_COEF_LEVEL_T* level) {
    if (!range || !level) return ZV_ERR_IVPS_NULL_PTR;
    coef_cfg c{static_cast<uint32_t>(range->eHorScaleRange), static_cast<uint32_t>(range->eVerScaleRange),
               static_cast<uint32_t>(level->eHorLuma),       static_cast<uint32_t>(level->eHorChroma),
               static_cast<uint32_t>(level->eVerLuma),       static_cast<uint32_t>(level->eVerChroma)};
    return coef_command(k_coef_set, &c, __func__);
}

// The level of the horizontal range's entry, in all four places.
int32_t ZV_IVPS_GetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T* range, ZV_IVPS_SCALE_COEF_LEVEL_T* level) {
    if (!range || !level) return ZV_ERR_IVPS_NULL_PTR;
    coef_cfg c{static_cast<uint32_t>(range->eHorScaleRange), static_cast<uint32_t>(range->eVerScaleRange), 0, 0, 0, 0};
    const int32_t rc = coef_command(k_coef_get, &c, __func__);
    if (rc) return rc;
    const auto lv = static_cast<ZV_IVPS_COEF_LEVEL_E>(c.hor_luma);
    level->eHorLuma = level->eHorChroma = level->eVerLuma = level->eVerChroma = lv;
    return 0;
}

}  // extern "C"
