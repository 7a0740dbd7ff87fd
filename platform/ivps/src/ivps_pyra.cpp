// libzv_ivps of the emulated card: the pyramid calls. A level is made from another by the VPP's
// scaler: the source level (its crop window when enabled) scaled to the destination level's
// size, a level down (generation) or up (reconstruction). The mask of generation and the bottom
// level of reconstruction have no rule on the scaler: those flags answer "not supported".
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zv_ivps_api.h"

namespace {

constexpr int32_t k_illegal = ZV_ERR_IVPS_CODE(0x0A);

void log_error(const char* func, const char* what, long v) {
    std::fprintf(stderr, "[IVPS][E] %s: %s (%ld)\n", func, what, v);
}

// The scaler's frame of a level; false, with a log line, for a level it does not take.
bool frame_of(const ZV_PYRA_FRAME_T& l, ZV_VIDEO_FRAME_T* f, const char* func, const char* which) {
    std::memset(f, 0, sizeof(*f));
    int32_t fmt = 0;  // the field's bits: a caller may hold any value there
    std::memcpy(&fmt, &l.eFormat, sizeof fmt);
    const bool chroma = fmt == 3 || fmt == 4;
    if (fmt != 0 && !chroma) {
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

// One level from another; `down` for generation (the destination no larger than the source
// window), else reconstruction (no smaller).
int32_t level(const ZV_PYRA_FRAME_T* src, ZV_PYRA_FRAME_T* dst, bool down, const char* func) {
    if (!src || !dst) return ZV_ERR_IVPS_NULL_PTR;
    ZV_VIDEO_FRAME_T in{}, out{};
    if (!frame_of(*src, &in, func, "source") || !frame_of(*dst, &out, func, "destination")) {
        int32_t a = 0, b = 0;
        std::memcpy(&a, &src->eFormat, sizeof a);
        std::memcpy(&b, &dst->eFormat, sizeof b);
        const bool fmt_ok = (a == 0 || a == 3 || a == 4) && (b == 0 || b == 3 || b == 4);
        return fmt_ok ? k_illegal : ZV_ERR_IVPS_NOT_SUPPORT;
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
    const ZV_IVPS_ASPECT_RATIO_T stretch{};
    return ZV_IVPS_CropResizeVpp(&in, &out, &stretch);
}

}  // namespace

extern "C" {

int32_t ZV_PyraLite_Gen(const ZV_PYRA_FRAME_T* src, ZV_PYRA_FRAME_T* dst, ZV_BOOL mask) {
    if (mask) {
        std::fprintf(stderr, "[IVPS][W] %s: not supported: a mask level\n", __func__);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    return level(src, dst, true, __func__);
}

int32_t ZV_PyraLite_Rcn(const ZV_PYRA_FRAME_T* src, ZV_PYRA_FRAME_T* dst, ZV_BOOL bottom) {
    if (bottom) {
        std::fprintf(stderr, "[IVPS][W] %s: not supported: the bottom level\n", __func__);
        return ZV_ERR_IVPS_NOT_SUPPORT;
    }
    return level(src, dst, false, __func__);
}

}  // extern "C"
