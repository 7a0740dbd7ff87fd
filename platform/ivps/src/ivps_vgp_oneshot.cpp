// libzv_ivps: the VGP one-shot calls. Each call runs its job through a user work queue of
// "/dev/ivps_vgpN" of its own (create, attributes with the caller's output, start, send, poll,
// read, stop, destroy) and waits, bounded, for its output. Without a VGP driver on the card the
// calls answer not supported.
#include <cstring>
#include <memory>

#include "ivps_oneshot.hpp"
#include "zv_ivps_api.h"
#include "zv_vgp_attr.h"

namespace {

constexpr int k_wait_ms = 30000;  // bound of one job's wait for its output (a hung job only)
constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);
constexpr int32_t k_yuv400 = 0;  // system format code of a luma-only picture
constexpr uint32_t k_max_w = 4096, k_max_rows = 8192;  // one pass of a copy

using quil::ivps::oneshot::fill_send;
using quil::ivps::oneshot::log_error;
using quil::ivps::oneshot::yuv_semi;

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
    o.format = static_cast<uint16_t>(d->enImgFormat);
    o.width = static_cast<uint16_t>(w);
    o.height = static_cast<uint16_t>(h);
    o.stride = d->u32PicStride[0];
    a->mem_spec_addr[0] = d->u64PhyAddr[0];
    a->mem_spec_addr[1] = yuv_semi(d->enImgFormat) ? d->u64PhyAddr[1] : 0;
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

int32_t one_job(const ZV_VIDEO_FRAME_T* src, vgp_wq_attr* a, ZV_VIDEO_FRAME_T* dst, const char* func) {
    ivps_frame in;
    int32_t rc = to_send(src, &in, func);
    if (rc) return rc;
    work_queue q(func);
    if (q.status()) return q.status();
    ivps_frame got;
    std::memset(&got, 0, sizeof(got));
    rc = q.run(a, &in, &got, 1);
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
    l.format = static_cast<uint16_t>(ov->enImgFormat);
    l.dst_x0 = static_cast<uint16_t>(offset.nX);
    l.dst_y0 = static_cast<uint16_t>(offset.nY);
    l.width = static_cast<uint16_t>(ow);
    l.height = static_cast<uint16_t>(oh);
    l.stride = ov->u32PicStride[0];
    l.addr = ov->u64PhyAddr[0];
    l.addr_c = yuv_semi(ov->enImgFormat) ? ov->u64PhyAddr[1] : 0;
    l.alpha = alpha;
    return 0;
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
    auto a = fresh_attr();
    a->inplace = 1;
    a->out[0].format = static_cast<uint16_t>(frame->enImgFormat);  // the picture drawn into
    a->out[0].width = static_cast<uint16_t>(frame->u32Width);
    a->out[0].height = static_cast<uint16_t>(frame->u32Height);
    a->out[0].stride = frame->u32PicStride[0];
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

}  // extern "C"
