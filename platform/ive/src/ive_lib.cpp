// libzv_ive (the emulated card's stand-in): each operator call fills its descriptor and issues
// the operator's ioctl on "/dev/zv_ive"; the query asks the driver and releases a finished
// task's record; the image-engine calls answer "not supported" until libzv_ivps serves them; the
// matrix multiply runs on the CPU over card memory.
#include <fcntl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "quil_dev.h"
#include "quil_media_hw.hpp"
#include "zv_ive_api.h"
#include "zv_ive_ioctl.h"

namespace {

std::mutex g_mtx;  // guards g_fd
int g_fd = -1;

void log_line(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void log_line(const char* func, int line, const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::fprintf(stderr, "[IVE][%s][%d]: %s\n", func, line, text);
}
#define IVE_LIB_LOG(...) log_line(__func__, __LINE__, __VA_ARGS__)

int device() {
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_fd;
}

// The one guard of the C boundary: no exception leaves a call.
template <typename F>
ZV_S32 guarded(const char* func, F&& body) {
    try {
        return body();
    } catch (...) {
        log_line(func, __LINE__, "unexpected failure");
        return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
    }
}

// Issues operator `op` on its descriptor `desc` (the handle slot first, bInstant at its offset).
template <typename D>
ZV_S32 submit(const char* func, unsigned op, D& desc, ZV_IVE_HANDLE* handle, ZV_BOOL instant) {
    static const ive_desc_shape shapes[] = IVE_DESC_SHAPES;
    static_assert(sizeof(shapes) / sizeof(shapes[0]) == IVE_OP_NUM + 1, "one shape per command");
    if (sizeof(D) != shapes[op].u32Size) return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
    if (!handle) {
        log_line(func, __LINE__, "null handle pointer");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    }
    int fd = device();
    if (fd < 0) {
        log_line(func, __LINE__, "not initialised (ZV_IVE_Init)");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_INIT);
    }
    if (auto* page = quil::hw::media::mapped(); page && quil::hw::media::take(page->ive_fail_next)) {
        log_line(func, __LINE__, "operator %u failed: fault switch ive.fail_next", op);
        return static_cast<ZV_S32>(ZV_ERR_IVE_BUSY);
    }
    ZV_U32 flag = instant ? 1 : 0;
    std::memcpy(reinterpret_cast<unsigned char*>(&desc) + shapes[op].u32InstantOff, &flag, 4);
    int rc = quil_dev_ioctl(fd, IVE_IOC(op, sizeof(D)), &desc);
    if (rc != 0) {
        log_line(func, __LINE__, "operator %u failed: %#x", op, static_cast<unsigned>(rc));
        return rc;
    }
    *handle = desc.s32Handle;
    return 0;
}

#define NEED(...)                                                                  \
    do {                                                                           \
        const void* ptrs_[] = {__VA_ARGS__};                                       \
        for (const void* p_ : ptrs_)                                               \
            if (!p_) {                                                             \
                IVE_LIB_LOG("null pointer argument");                              \
                return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);                   \
            }                                                                      \
    } while (0)

template <typename C>
ZV_S32 dual(const char* func, unsigned op, ZV_IVE_HANDLE* h, ZV_IVE_IMAGE_T* s1, ZV_IVE_IMAGE_T* s2,
            ZV_IVE_IMAGE_T* d, const C* ctrl, ZV_BOOL instant) {
    return guarded(func, [&]() -> ZV_S32 {
        NEED(s1, s2, d);
        ive_dual_desc desc{};
        desc.stSrc1 = *s1;
        desc.stSrc2 = *s2;
        desc.stDst = *d;
        if (ctrl) std::memcpy(desc.au8Ctrl, ctrl, sizeof(C));
        return submit(func, op, desc, h, instant);
    });
}

struct no_ctrl {};

}  // namespace

extern "C" {

ZV_S32 ZV_IVE_Init(ZV_VOID) {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_fd >= 0) return 0;
    g_fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
    if (g_fd < 0) {
        IVE_LIB_LOG("open %s failed", ZV_IVE_DEV_PATH);
        return static_cast<ZV_S32>(ZV_ERR_IVE_OPEN_FAILED);
    }
    return 0;
}

ZV_VOID ZV_IVE_Exit(ZV_VOID) {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_fd >= 0) quil_dev_close(g_fd);
    g_fd = -1;
}

ZV_S32 ZV_IVE_Query(ZV_IVE_HANDLE IveHandle, ZV_BOOL* pbFinish, ZV_BOOL bBlock) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pbFinish);
        int fd = device();
        if (fd < 0) return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_INIT);
        ive_query_desc q{IveHandle, 0, bBlock ? 1u : 0u, 1u};
        int rc = quil_dev_ioctl(fd, IVE_IOC(IVE_CMD_QUERY, sizeof(q)), &q);
        *pbFinish = rc == 0 && q.bFinish ? ZV_TRUE : ZV_FALSE;
        return rc;
    });
}

ZV_S32 ZV_IVE_DMA(ZV_IVE_HANDLE* pIveHandle, ZV_IVE_SRC_DATA_T* pstSrc, ZV_IVE_DST_DATA_T* pstDst,
                  ZV_IVE_DMA_CTRL_T* pstDmaCtrl, ZV_BOOL bInstant) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pstSrc, pstDst, pstDmaCtrl);
        ive_dma_desc d{};
        d.stSrc = *pstSrc;
        d.stDst = *pstDst;
        d.stCtrl = *pstDmaCtrl;
        return submit(__func__, IVE_OP_DMA, d, pIveHandle, bInstant);
    });
}

ZV_S32 ZV_IVE_Add(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d,
                  ZV_IVE_ADD_CTRL_T* c, ZV_BOOL i) {
    if (!c) return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    return dual(__func__, IVE_OP_ADD, h, s1, s2, d, c, i);
}
ZV_S32 ZV_IVE_Sub(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d,
                  ZV_IVE_SUB_CTRL_T* c, ZV_BOOL i) {
    if (!c) return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    return dual(__func__, IVE_OP_SUB, h, s1, s2, d, c, i);
}
ZV_S32 ZV_IVE_And(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d, ZV_BOOL i) {
    return dual<no_ctrl>(__func__, IVE_OP_AND, h, s1, s2, d, nullptr, i);
}
ZV_S32 ZV_IVE_Or(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d, ZV_BOOL i) {
    return dual<no_ctrl>(__func__, IVE_OP_OR, h, s1, s2, d, nullptr, i);
}
ZV_S32 ZV_IVE_Xor(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d, ZV_BOOL i) {
    return dual<no_ctrl>(__func__, IVE_OP_XOR, h, s1, s2, d, nullptr, i);
}
ZV_S32 ZV_IVE_Mse(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d,
                  ZV_IVE_MSE_CTRL_T* c, ZV_BOOL i) {
    if (!c) return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    return dual(__func__, IVE_OP_MSE, h, s1, s2, d, c, i);
}
ZV_S32 ZV_IVE_CannyHysEdge(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d,
                           ZV_IVE_HYS_EDGE_CTRL_T* c, ZV_BOOL i) {
    if (!c) return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    return dual(__func__, IVE_OP_HYSEDGE, h, s1, s2, d, c, i);
}

ZV_S32 ZV_IVE_CannyEdge(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_CANNY_EDGE_CTRL_T* c,
                        ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s, d, c);
        ive_canny_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        desc.stCtrl = *c;
        return submit(__func__, IVE_OP_CANNYEDGE, desc, h, i);
    });
}

ZV_S32 ZV_IVE_CCL(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_DST_MEM_INFO_T* blob,
                  ZV_IVE_CCL_CTRL_T* c, ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s, d, blob, c);
        ive_ccl_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        desc.stBlob = *blob;
        desc.stCtrl = *c;
        return submit(__func__, IVE_OP_CCL, desc, h, i);
    });
}

static ZV_S32 morph(const char* func, unsigned op, ZV_IVE_HANDLE* h, ZV_IVE_IMAGE_T* s, ZV_IVE_IMAGE_T* d,
                    const ZV_U8* mask, ZV_BOOL i) {
    return guarded(func, [&]() -> ZV_S32 {
        NEED(s, d, mask);
        ive_morph_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        std::memcpy(desc.au8Mask, mask, 25);
        return submit(func, op, desc, h, i);
    });
}
ZV_S32 ZV_IVE_Erode(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_ERODE_CTRL_T* c, ZV_BOOL i) {
    return morph(__func__, IVE_OP_ERODE, h, s, d, c ? c->au8Mask : nullptr, i);
}
ZV_S32 ZV_IVE_Dilate(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_DILATE_CTRL_T* c, ZV_BOOL i) {
    return morph(__func__, IVE_OP_DILATE, h, s, d, c ? c->au8Mask : nullptr, i);
}

static ZV_S32 masked(const char* func, unsigned op, ZV_IVE_HANDLE* h, ZV_IVE_IMAGE_T* s, ZV_IVE_IMAGE_T* d,
                     const ZV_S6Q10* mask, ZV_BOOL i) {
    return guarded(func, [&]() -> ZV_S32 {
        NEED(s, d, mask);
        ive_mask_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        std::memcpy(desc.as6q10Mask, mask, sizeof(desc.as6q10Mask));
        return submit(func, op, desc, h, i);
    });
}
ZV_S32 ZV_IVE_Filter(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_FILTER_CTRL_T* c, ZV_BOOL i) {
    return masked(__func__, IVE_OP_FILTER, h, s, d, c ? c->as6q10Mask : nullptr, i);
}
ZV_S32 ZV_IVE_Sobel(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_SOBEL_CTRL_T* c, ZV_BOOL i) {
    return masked(__func__, IVE_OP_SOBEL, h, s, d, c ? c->as6q10Mask : nullptr, i);
}

ZV_S32 ZV_IVE_Hist(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_MEM_INFO_T* d, ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s, d);
        ive_hist_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        return submit(__func__, IVE_OP_HIST, desc, h, i);
    });
}
ZV_S32 ZV_IVE_EqualizeHist(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_MEM_INFO_T* d,
                           ZV_IVE_EQUALIZE_HIST_CTRL_T* c, ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s, d, c);
        ive_hist_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        desc.stCtrl = *c;
        return submit(__func__, IVE_OP_EQUALHIST, desc, h, i);
    });
}

ZV_S32 ZV_IVE_Integ(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_INTEG_CTRL_T* c, ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s, d, c);
        ive_integ_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        desc.stCtrl = *c;
        return submit(__func__, IVE_OP_INTEG, desc, h, i);
    });
}

ZV_S32 ZV_IVE_MagAndAng(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* mag,
                        ZV_IVE_DST_IMAGE_T* ang, ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s1, s2, mag, ang);
        ive_mag_ang_desc desc{};
        desc.stSrc1 = *s1;
        desc.stSrc2 = *s2;
        desc.stDst1 = *mag;
        desc.stDst2 = *ang;
        return submit(__func__, IVE_OP_MAG_ANG, desc, h, i);
    });
}

}  // extern "C"

template <typename C>
static ZV_S32 gmm(const char* func, unsigned op, ZV_IVE_HANDLE* h, ZV_IVE_IMAGE_T* s, ZV_IVE_IMAGE_T* fg,
                  ZV_IVE_IMAGE_T* bg, ZV_IVE_MEM_INFO_T* m, const C* c, ZV_BOOL i) {
    return guarded(func, [&]() -> ZV_S32 {
        NEED(s, fg, bg, m, c);
        ive_gmm_desc desc{};
        desc.stSrc = *s;
        desc.stDst1 = *fg;
        desc.stDst2 = *bg;
        desc.stModel = *m;
        std::memcpy(desc.au8Ctrl, c, sizeof(C));
        return submit(func, op, desc, h, i);
    });
}
extern "C" {

ZV_S32 ZV_IVE_GMM(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* fg, ZV_IVE_DST_IMAGE_T* bg,
                  ZV_IVE_MEM_INFO_T* m, ZV_IVE_GMM_CTRL_T* c, ZV_BOOL i) {
    return gmm(__func__, IVE_OP_GMM, h, s, fg, bg, m, c, i);
}
ZV_S32 ZV_IVE_GMM2(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* fg, ZV_IVE_DST_IMAGE_T* bg,
                   ZV_IVE_MEM_INFO_T* m, ZV_IVE_GMM2_CTRL_T* c, ZV_BOOL i) {
    return gmm(__func__, IVE_OP_GMM2, h, s, fg, bg, m, c, i);
}

ZV_S32 ZV_IVE_Thresh(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_THRESH_CTRL_T* c, ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s, d, c);
        ive_thresh_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        desc.stCtrl = *c;
        return submit(__func__, IVE_OP_THRESH, desc, h, i);
    });
}

ZV_S32 ZV_IVE_16BitTo8Bit(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d,
                          ZV_IVE_16BIT_TO_8BIT_CTRL_T* c, ZV_BOOL i) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(s, d, c);
        ive_16to8_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        desc.stCtrl = *c;
        return submit(__func__, IVE_OP_16BIT_TO_8BIT, desc, h, i);
    });
}

// ---- the image-processing engines' calls ----

ZV_S32 ZV_IVE_CSC(ZV_IVE_HANDLE*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_DST_IMAGE_T*, ZV_IVE_ENGINE_E, ZV_BOOL) {
    IVE_LIB_LOG("not supported: the image-processing engines (libzv_ivps) are not served here");
    return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
}
ZV_S32 ZV_IVE_CropImage(ZV_IVE_HANDLE*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_DST_IMAGE_T*[], ZV_IVE_RECT_U16_T*[],
                        ZV_IVE_CROP_IMAGE_CTRL_T*, ZV_IVE_ENGINE_E, ZV_BOOL) {
    IVE_LIB_LOG("not supported: the image-processing engines (libzv_ivps) are not served here");
    return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
}
ZV_S32 ZV_IVE_CropResize(ZV_IVE_HANDLE*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_DST_IMAGE_T*[], ZV_IVE_RECT_U16_T*[],
                         ZV_IVE_CROP_RESIZE_CTRL_T*, ZV_IVE_ENGINE_E, ZV_BOOL) {
    IVE_LIB_LOG("not supported: the image-processing engines (libzv_ivps) are not served here");
    return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
}

ZV_S32 ZV_IVE_CropResizeForSplitYUV(ZV_IVE_HANDLE*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_DST_IMAGE_T*[],
                                    ZV_IVE_DST_IMAGE_T*[], ZV_IVE_RECT_U16_T*[], ZV_IVE_CROP_RESIZE_CTRL_T*,
                                    ZV_IVE_ENGINE_E, ZV_BOOL) {
    IVE_LIB_LOG("not supported: the image-processing engines (libzv_ivps) are not served here");
    return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
}
ZV_S32 ZV_IVE_CropResize2(ZV_IVE_HANDLE*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_DST_IMAGE_T*[], ZV_IVE_RECT_U16_T*[],
                          ZV_IVE_RECT_U16_T*[], ZV_IVE_CROP_IMAGE_CTRL_T*, ZV_IVE_ENGINE_E, ZV_BOOL) {
    IVE_LIB_LOG("not supported: the image-processing engines (libzv_ivps) are not served here");
    return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
}
ZV_S32 ZV_IVE_CropResize2ForSplitYUV(ZV_IVE_HANDLE*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_DST_IMAGE_T*[],
                                     ZV_IVE_DST_IMAGE_T*[], ZV_IVE_RECT_U16_T*[], ZV_IVE_RECT_U16_T*[],
                                     ZV_IVE_CROP_IMAGE_CTRL_T*, ZV_IVE_ENGINE_E, ZV_BOOL) {
    IVE_LIB_LOG("not supported: the image-processing engines (libzv_ivps) are not served here");
    return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
}

// ---- the matrix multiply ----

}  // extern "C"

namespace {

// Q (M x K) times the transpose of B (N x K), float32, into the multiplication result and, when
// asked, the top-N column indices per row.
ZV_S32 matmul(const char* func, ZV_IVE_MAU_MATMUL_INPUT_T* src, ZV_IVE_MAU_MATMUL_OUTPUT_T* dst, bool want_mul,
              bool want_top, long top_n, bool descend) {
    const auto& q = src->stMatQ;
    const auto& b = src->stMatB;
    if (!q.pVirAddr || !b.pVirAddr || !q.pShape || !b.pShape || q.u8ShapeSize != 2 || b.u8ShapeSize != 2 ||
        q.enDataType != ZV_IVE_MAU_DT_FLOAT32 || b.enDataType != ZV_IVE_MAU_DT_FLOAT32) {
        log_line(func, __LINE__, "not supported: float32 matrices of two dimensions only");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
    }
    const long m = q.pShape[0], k = q.pShape[1], n = b.pShape[0];
    if (m <= 0 || k <= 0 || n <= 0 || b.pShape[1] != k) {
        log_line(func, __LINE__, "matrix shapes [%ld, %ld] and [%d, %d] do not match", m, k, b.pShape[0], b.pShape[1]);
        return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
    }
    if ((want_mul && !dst->stMulRes.pVirAddr) || (want_top && !dst->stTopNRes.pVirAddr)) {
        log_line(func, __LINE__, "null result address");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    }
    const float* qa = static_cast<const float*>(q.pVirAddr);
    const float* ba = static_cast<const float*>(b.pVirAddr);
    std::vector<float> res(static_cast<size_t>(m * n));
    for (long i = 0; i < m; ++i)
        for (long j = 0; j < n; ++j) {
            double sum = 0;
            for (long t = 0; t < k; ++t) sum += static_cast<double>(qa[i * k + t]) * ba[j * k + t];
            res[static_cast<size_t>(i * n + j)] = static_cast<float>(sum);
        }
    if (want_mul) std::memcpy(dst->stMulRes.pVirAddr, res.data(), res.size() * sizeof(float));
    if (want_top) {
        long top = std::min(std::max(top_n, 0L), n);
        auto* out = static_cast<float*>(dst->stTopNRes.pVirAddr);
        std::vector<long> idx(static_cast<size_t>(n));
        for (long i = 0; i < m; ++i) {
            std::iota(idx.begin(), idx.end(), 0);
            const float* row = &res[static_cast<size_t>(i * n)];
            std::stable_sort(idx.begin(), idx.end(), [&](long a, long c) { return descend ? row[a] > row[c] : row[a] < row[c]; });
            for (long t = 0; t < top; ++t) out[i * top + t] = static_cast<float>(idx[static_cast<size_t>(t)]);
        }
    }
    return 0;
}

std::mutex g_matmul_mtx;  // guards g_matmul
std::vector<ZV_IVE_NPU_MATMUL_CTRL_T> g_matmul;  // by handle - 1; a zero K marks a free slot

}  // namespace

extern "C" {

ZV_S32 ZV_IVE_MAU_MatMul(ZV_IVE_HANDLE* pIveHandle, ZV_IVE_MAU_MATMUL_INPUT_T* pstSrc,
                         ZV_IVE_MAU_MATMUL_OUTPUT_T* pstDst, ZV_IVE_MAU_MATMUL_CTRL_T* pstCtrl, ZV_IVE_ENGINE_E,
                         ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pIveHandle, pstSrc, pstDst, pstCtrl);
        ZV_S32 rc = matmul(__func__, pstSrc, pstDst, pstCtrl->bEnableMulRes, pstCtrl->bEnableTopNRes, pstCtrl->s32TopN,
                           pstCtrl->enOrder == ZV_IVE_MAU_ORDER_DESCEND);
        if (rc == 0) *pIveHandle = 0;  // done on the CPU: no task to query
        return rc;
    });
}

ZV_S32 ZV_IVE_NPU_CreateMatMulHandle(ZV_IVE_MATMUL_HANDLE* pHandle, ZV_IVE_NPU_MATMUL_CTRL_T* pstCtrl) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pHandle, pstCtrl);
        if (pstCtrl->enDataType != ZV_IVE_MAU_DT_FLOAT32 || pstCtrl->s32KSize <= 0) {
            IVE_LIB_LOG("not supported: float32 matrices with a positive K only");
            return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
        }
        std::lock_guard<std::mutex> lock(g_matmul_mtx);
        ZV_IVE_NPU_MATMUL_CTRL_T kept = *pstCtrl;
        kept.pchModelDir = nullptr;  // the caller's text is not kept
        auto free_slot = std::find_if(g_matmul.begin(), g_matmul.end(), [](const auto& c) { return c.s32KSize == 0; });
        if (free_slot == g_matmul.end()) free_slot = g_matmul.insert(g_matmul.end(), kept);
        else *free_slot = kept;
        *pHandle = static_cast<ZV_IVE_MATMUL_HANDLE>(free_slot - g_matmul.begin()) + 1;
        return 0;
    });
}

ZV_S32 ZV_IVE_NPU_DestroyMatMulHandle(ZV_IVE_MATMUL_HANDLE hHandle) {
    std::lock_guard<std::mutex> lock(g_matmul_mtx);
    if (hHandle == 0 || hHandle > g_matmul.size() || g_matmul[hHandle - 1].s32KSize == 0) {
        IVE_LIB_LOG("unknown matrix handle %llu", static_cast<unsigned long long>(hHandle));
        return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
    }
    g_matmul[hHandle - 1].s32KSize = 0;
    return 0;
}

ZV_S32 ZV_IVE_NPU_MatMul(ZV_IVE_MATMUL_HANDLE hHandle, ZV_IVE_MAU_MATMUL_INPUT_T* pstSrc,
                         ZV_IVE_MAU_MATMUL_OUTPUT_T* pstDst, ZV_IVE_ENGINE_E, ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pstSrc, pstDst);
        long k = 0;
        {
            std::lock_guard<std::mutex> lock(g_matmul_mtx);
            if (hHandle == 0 || hHandle > g_matmul.size() || g_matmul[hHandle - 1].s32KSize == 0) {
                IVE_LIB_LOG("unknown matrix handle %llu", static_cast<unsigned long long>(hHandle));
                return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
            }
            k = g_matmul[hHandle - 1].s32KSize;
        }
        if (pstSrc->stMatQ.pShape && pstSrc->stMatQ.u8ShapeSize == 2 && pstSrc->stMatQ.pShape[1] != k) {
            IVE_LIB_LOG("matrix Q has %d columns, the handle %ld", pstSrc->stMatQ.pShape[1], k);
            return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
        }
        return matmul(__func__, pstSrc, pstDst, true, false, 0, false);
    });
}

}  // extern "C"
