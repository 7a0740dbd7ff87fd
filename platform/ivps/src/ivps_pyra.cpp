// libzv_ivps of the emulated card: the pyramid calls. A level is made from another by the VPP's
// scaler: the source level (its crop window when enabled) scaled to the destination level's
// size, a level down (generation) or up (reconstruction). A mask level (generation with the mask
// flag) is one plane of weights reduced by its area average on the CPU (ivps_area.hpp); the
// bottom level (reconstruction with the bottom flag) holds its detail, to which the scaler's
// picture of the level above is added on the CPU. The rules are written in zv_ivps_api.h.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ivps_area.hpp"
#include "ivps_card_map.hpp"
#include "zv_ivps_api.h"

namespace {

constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);
constexpr int32_t k_yuv400 = ZV_FORMAT_YUV400, k_nv12 = ZV_FORMAT_YUV420_SEMIPLANAR,
                  k_nv21 = ZV_FORMAT_YUV420_SEMIPLANAR_VU;

void log_error(const char* func, const char* what, long v) {
    std::fprintf(stderr, "[IVPS][E] %s: %s (%ld)\n", func, what, v);
}

int32_t format_of(const ZV_PYRA_FRAME_T& l) {
    int32_t fmt = 0;  // the field's bits: a caller may hold any value there
    std::memcpy(&fmt, &l.eFormat, sizeof fmt);
    return fmt;
}

bool has_chroma(int32_t fmt) { return fmt == k_nv12 || fmt == k_nv21; }

// The scaler's frame of a level; false, with a log line, for a level it does not take.
bool frame_of(const ZV_PYRA_FRAME_T& l, ZV_VIDEO_FRAME_T* f, const char* func, const char* which) {
    std::memset(f, 0, sizeof(*f));
    const int32_t fmt = format_of(l);
    const bool chroma = has_chroma(fmt);
    if (fmt != k_yuv400 && !chroma) {
        std::fprintf(stderr, "[IVPS][W] %s: not supported: %s level format %d (YUV400, NV12, NV21)\n", func, which,
                     fmt);
        return false;
    }
    if (!l.bEnable || l.nWidth == 0 || l.nHeight == 0 || l.nStride < l.nWidth || l.nPhyAddr[0] == 0 ||
        (chroma && l.nPhyAddr[1] != 0 && l.nPhyAddr[1] != l.nPhyAddr[0] + uint64_t(l.nStride) * l.nHeight)) {
        std::fprintf(stderr, "[IVPS][E] %s: %s level disabled, or its size, stride or planes out of range\n", func,
                     which);
        return false;
    }
    f->u32Width = l.nWidth;
    f->u32Height = l.nHeight;
    std::memcpy(&f->enImgFormat, &fmt, sizeof fmt);
    f->stCompressInfo = l.tCompressInfo;
    f->u32PicStride[0] = f->u32PicStride[1] = l.nStride;
    f->u64PhyAddr[0] = l.nPhyAddr[0];
    f->u64PhyAddr[1] = chroma ? (l.nPhyAddr[1] ? l.nPhyAddr[1] : l.nPhyAddr[0] + uint64_t(l.nStride) * l.nHeight) : 0;
    if (l.bCropEnable) {
        f->s16CropX = l.nCropX0;
        f->s16CropY = l.nCropY0;
        f->s16CropWidth = static_cast<int16_t>(l.nCropWidth);
        f->s16CropHeight = static_cast<int16_t>(l.nCropHeight);
    }
    return true;
}

// The checks every pyramid call makes of its two levels, the scaler's frames of them in `in` and
// `out`; `down` for generation (the destination no larger than the source window), else
// reconstruction (no smaller).
int32_t check_levels(const ZV_PYRA_FRAME_T* src, const ZV_PYRA_FRAME_T* dst, bool down, ZV_VIDEO_FRAME_T* in,
                     ZV_VIDEO_FRAME_T* out, const char* func) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    if (!frame_of(*src, in, func, "source") || !frame_of(*dst, out, func, "destination")) {
        const auto known = [](int32_t f) { return f == k_yuv400 || has_chroma(f); };
        return known(format_of(*src)) && known(format_of(*dst)) ? k_illegal : ZV_ERR_IVPS_NOT_SUPPORT;
    }
    if (src->bCropEnable && (src->nCropX0 < 0 || src->nCropY0 < 0 || src->nCropWidth == 0 || src->nCropHeight == 0 ||
                             src->nCropX0 + src->nCropWidth > src->nWidth ||
                             src->nCropY0 + src->nCropHeight > src->nHeight)) {
        log_error(func, "source crop window outside the level", long(src->nCropX0) << 16 | src->nCropY0);
        return k_illegal;
    }
    const uint32_t sw = src->bCropEnable ? src->nCropWidth : src->nWidth;
    const uint32_t sh = src->bCropEnable ? src->nCropHeight : src->nHeight;
    if (down ? (dst->nWidth > sw || dst->nHeight > sh) : (dst->nWidth < sw || dst->nHeight < sh)) {
        log_error(func, down ? "destination level larger than the source" : "destination level smaller than the source",
                  long(dst->nWidth) << 16 | dst->nHeight);
        return k_illegal;
    }
    return 0;
}

int32_t scale(ZV_VIDEO_FRAME_T* in, ZV_VIDEO_FRAME_T* out) {
    const ZV_IVPS_ASPECT_RATIO_T stretch{};
    return ZV_IVPS_CropResizeVpp(in, out, &stretch);
}

int32_t mask_level(const ZV_PYRA_FRAME_T* src, ZV_PYRA_FRAME_T* dst, const char* func) {
    ZV_VIDEO_FRAME_T in{}, out{};
    if (int32_t rc = check_levels(src, dst, true, &in, &out, func)) return rc;
    if (format_of(*src) != k_yuv400 || format_of(*dst) != k_yuv400) {
        std::fprintf(stderr, "[IVPS][W] %s: not supported: a mask level of format %d (a mask is one YUV400 plane)\n",
                     func, format_of(*src) != k_yuv400 ? format_of(*src) : format_of(*dst));
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    if (src->tCompressInfo.enCompressMode != 0 || dst->tCompressInfo.enCompressMode != 0) {
        log_error(func, "a compressed mask level", src->tCompressInfo.enCompressMode != 0 ? 0 : 1);
        return k_illegal;
    }
    const zv_ivps::card_map from(src->nPhyAddr[0], uint64_t(src->nStride) * src->nHeight);
    const zv_ivps::card_map to(dst->nPhyAddr[0], uint64_t(dst->nStride) * dst->nHeight);
    if (!from.at() || !to.at()) {
        log_error(func, from.at() ? "destination level not in card memory" : "source level not in card memory", 0);
        return k_illegal;
    }
    const uint32_t x0 = src->bCropEnable ? uint32_t(src->nCropX0) : 0;
    const uint32_t y0 = src->bCropEnable ? uint32_t(src->nCropY0) : 0;
    const uint32_t sw = src->bCropEnable ? src->nCropWidth : src->nWidth;
    const uint32_t sh = src->bCropEnable ? src->nCropHeight : src->nHeight;
    zv_ivps::area_scaler scaler(sw, sh, dst->nWidth, dst->nHeight, 1);
    const uint8_t* window = from.at() + size_t(y0) * src->nStride + x0;
    for (uint32_t y = 0; y < dst->nHeight; y++) scaler.row(window, src->nStride, y, to.at() + size_t(y) * dst->nStride);
    return 0;
}

int32_t bottom_level(const ZV_PYRA_FRAME_T* src, ZV_PYRA_FRAME_T* dst, const char* func) {
    ZV_VIDEO_FRAME_T in{}, out{};
    if (int32_t rc = check_levels(src, dst, false, &in, &out, func)) return rc;
    const bool chroma = has_chroma(format_of(*dst));
    if (dst->tCompressInfo.enCompressMode != 0 || (chroma && ((dst->nWidth | dst->nHeight) & 1))) {
        log_error(func, "a compressed bottom level, or one of odd size with chroma",
                  long(dst->nWidth) << 16 | dst->nHeight);
        return k_illegal;
    }
    // a level's chroma rows follow its luma rows (frame_of), so the level is one run of rows
    const uint32_t w = dst->nWidth, stride = dst->nStride;
    const uint32_t rows = dst->nHeight + (chroma ? dst->nHeight / 2u : 0u);
    const zv_ivps::card_map level(out.u64PhyAddr[0], uint64_t(stride) * rows);
    if (!level.at()) {
        log_error(func, "bottom level not in card memory", static_cast<long>(out.u64PhyAddr[0]));
        return k_illegal;
    }
    // the detail, kept apart while the scaler writes its prediction over it
    std::vector<uint8_t> detail(size_t(w) * rows);
    for (uint32_t r = 0; r < rows; r++) std::memcpy(&detail[size_t(r) * w], level.at() + size_t(r) * stride, w);
    const int32_t rc = scale(&in, &out);
    for (uint32_t r = 0; r < rows; r++) {
        uint8_t* o = level.at() + size_t(r) * stride;
        const uint8_t* d = &detail[size_t(r) * w];
        if (rc) {  // the level as it was given
            std::memcpy(o, d, w);
            continue;
        }
        for (uint32_t x = 0; x < w; x++) o[x] = static_cast<uint8_t>(std::clamp(o[x] + d[x] - 128, 0, 255));
    }
    return rc;
}

}  // namespace

extern "C" {

int32_t ZV_PyraLite_Gen(const ZV_PYRA_FRAME_T* src, ZV_PYRA_FRAME_T* dst, ZV_BOOL mask) {
    if (mask) return mask_level(src, dst, __func__);
    ZV_VIDEO_FRAME_T in{}, out{};
    if (int32_t rc = check_levels(src, dst, true, &in, &out, __func__)) return rc;
    return scale(&in, &out);
}

int32_t ZV_PyraLite_Rcn(const ZV_PYRA_FRAME_T* src, ZV_PYRA_FRAME_T* dst, ZV_BOOL bottom) {
    if (bottom) return bottom_level(src, dst, __func__);
    ZV_VIDEO_FRAME_T in{}, out{};
    if (int32_t rc = check_levels(src, dst, false, &in, &out, __func__)) return rc;
    return scale(&in, &out);
}

}  // extern "C"
