// libzv_ive (the emulated card's stand-in): each operator call fills its descriptor and issues
// the operator's ioctl on "/dev/zv_ive"; the query asks the driver and releases a finished
// task's record; the crops and the colour conversion run as one-shot jobs of libzv_ivps on the
// TDP, VGP or VPP engine, or on the CPU for the other engines (the vision engine has no scaler);
// the matrix multiply runs on the CPU over card memory.
#include <fcntl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "quil_dev.h"
#include "quil_media_hw.hpp"
#include "zv_ive_api.h"
#include "zv_ive_ioctl.h"
#include "zv_ivps_api.h"

namespace {

std::mutex g_mtx;  // guards g_fd
// Negative while the device is closed. Both ZV_IVE_Init and submit() test the sign, so any
// negative value counts as not open.
int g_fd = -1;

// Declared apart from its definition because GCC does not take the attribute on a definition. It
// lets the compiler check each format string against its arguments.
void log_line(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void log_line(const char* func, int line, const char* fmt, ...) {
    // Longer messages are cut at 255 characters; vsnprintf still ends the text with a null.
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::fprintf(stderr, "[IVE][%s][%d]: %s\n", func, line, text);
}
#define IVE_LIB_LOG(...) log_line(__func__, __LINE__, __VA_ARGS__)

// The lock covers the read of g_fd and not the ioctl that follows, so a blocking query does not
// hold up other threads' calls.
int device() {
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_fd;
}

// The one guard of the C boundary: no exception leaves a call.
template <typename F>
ZV_S32 guarded(const char* func, F&& body) {
    // The vectors used by the matrix multiply and the split pictures can throw std::bad_alloc, and
    // an exception must not unwind into a C caller. Anything caught comes back as
    // ZV_ERR_IVE_ILLEGAL_PARAM.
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
    // The table is indexed by operator number and gives the size of each descriptor and the offset
    // of its instant flag. It is what lets one template serve descriptors of different layouts.
    static const ive_desc_shape shapes[] = IVE_DESC_SHAPES;
    static_assert(sizeof(shapes) / sizeof(shapes[0]) == IVE_OP_NUM + 1, "one shape per command");
    // Catches an operator number paired with the wrong descriptor type before the flag is written
    // at an offset that belongs to another layout.
    if (sizeof(D) != shapes[op].u32Size) return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
    // The handle pointer is tested here for all operators that go through submit(), which is why
    // their own NEED lists leave it out.
    if (!handle) {
        log_line(func, __LINE__, "null handle pointer");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    }
    int fd = device();
    if (fd < 0) {
        log_line(func, __LINE__, "not initialised (ZV_IVE_Init)");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_INIT);
    }
    // Fault injection for tests: when the media page is mapped and its switch is taken, the
    // operator reports busy without reaching the driver. With no page mapped the call goes
    // straight on.
    if (auto* page = quil::hw::media::mapped(); page && quil::hw::media::take(page->ive_fail_next)) {
        log_line(func, __LINE__, "operator %u failed: fault switch ive.fail_next", op);
        return static_cast<ZV_S32>(ZV_ERR_IVE_BUSY);
    }
    // Any non-zero ZV_BOOL becomes exactly 1. The flag is copied as four bytes because its place
    // is known only as an offset from the shape table, not as a member common to every D.
    ZV_U32 flag = instant ? 1 : 0;
    std::memcpy(reinterpret_cast<unsigned char*>(&desc) + shapes[op].u32InstantOff, &flag, 4);
    int rc = quil_dev_ioctl(fd, IVE_IOC(op, sizeof(D)), &desc);
    // The driver's code is passed on unchanged and *handle stays as it was. On success the driver
    // has written the new task's handle into the descriptor, and it is copied out from there.
    if (rc != 0) {
        log_line(func, __LINE__, "operator %u failed: %#x", op, static_cast<unsigned>(rc));
        return rc;
    }
    *handle = desc.s32Handle;
    return 0;
}

// Returns from the function it is written in, so it belongs in a body that returns ZV_S32, here
// the lambdas given to guarded(). The first null pointer ends the call, and the do-while makes the
// macro a single statement.
#define NEED(...)                                                                  \
    do {                                                                           \
        const void* ptrs_[] = {__VA_ARGS__};                                       \
        for (const void* p_ : ptrs_)                                               \
            if (!p_) {                                                             \
                IVE_LIB_LOG("null pointer argument");                              \
                return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);                   \
            }                                                                      \
    } while (0)

// Common path of the operators with two sources and one destination. The control record travels as
// raw bytes in au8Ctrl, so C must be trivially copyable and no larger than that array. A null ctrl
// means the operator has none and leaves the bytes zero.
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

// Gives dual() a type for C when the operator passes no control record. Its size is never used,
// because the copy is skipped for a null ctrl.
struct no_ctrl {};

}  // namespace

extern "C" {

ZV_S32 ZV_IVE_Init(ZV_VOID) {
    std::lock_guard<std::mutex> lock(g_mtx);
    // Opening twice succeeds and keeps the first descriptor. The opens are not counted, so one
    // ZV_IVE_Exit closes the device however many times it was initialised.
    if (g_fd >= 0) return 0;
    g_fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
    // g_fd keeps its negative value after a failed open, so a later ZV_IVE_Init tries again.
    if (g_fd < 0) {
        IVE_LIB_LOG("open %s failed", ZV_IVE_DEV_PATH);
        return static_cast<ZV_S32>(ZV_ERR_IVE_OPEN_FAILED);
    }
    return 0;
}

ZV_VOID ZV_IVE_Exit(ZV_VOID) {
    std::lock_guard<std::mutex> lock(g_mtx);
    // Does nothing when the device is already closed. Resetting g_fd makes later operators fail
    // with ZV_ERR_IVE_NOT_INIT until the next ZV_IVE_Init.
    if (g_fd >= 0) quil_dev_close(g_fd);
    g_fd = -1;
}

ZV_S32 ZV_IVE_Query(ZV_IVE_HANDLE IveHandle, ZV_BOOL* pbFinish, ZV_BOOL bBlock) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pbFinish);
        int fd = device();
        if (fd < 0) return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_INIT);
        ive_query_desc q{IveHandle, 0, bBlock ? 1u : 0u, 1u};
        // The flag is written whether or not the ioctl succeeds, and it is true only for a zero
        // result with bFinish set. A caller therefore reads false after a timeout and can tell it
        // from other errors by the returned code.
        int rc = quil_dev_ioctl(fd, IVE_IOC(IVE_CMD_QUERY, sizeof(q)), &q);
        *pbFinish = rc == 0 && q.bFinish ? ZV_TRUE : ZV_FALSE;
        return rc;
    });
}

ZV_S32 ZV_IVE_DMA(ZV_IVE_HANDLE* pIveHandle, ZV_IVE_SRC_DATA_T* pstSrc, ZV_IVE_DST_DATA_T* pstDst,
                  ZV_IVE_DMA_CTRL_T* pstDmaCtrl, ZV_BOOL bInstant) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pstSrc, pstDst, pstDmaCtrl);
        // The descriptor takes copies of the caller's records, so only the data they point to has
        // to stay valid while the task runs. This holds for the other operators here too.
        ive_dma_desc d{};
        d.stSrc = *pstSrc;
        d.stDst = *pstDst;
        d.stCtrl = *pstDmaCtrl;
        return submit(__func__, IVE_OP_DMA, d, pIveHandle, bInstant);
    });
}

ZV_S32 ZV_IVE_Add(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d,
                  ZV_IVE_ADD_CTRL_T* c, ZV_BOOL i) {
    // Tested before dual(), which reads a null control as "this operator has none" and would send
    // zero weights instead of refusing the call.
    if (!c) return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    return dual(__func__, IVE_OP_ADD, h, s1, s2, d, c, i);
}
ZV_S32 ZV_IVE_Sub(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d,
                  ZV_IVE_SUB_CTRL_T* c, ZV_BOOL i) {
    if (!c) return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    return dual(__func__, IVE_OP_SUB, h, s1, s2, d, c, i);
}
ZV_S32 ZV_IVE_And(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2, ZV_IVE_DST_IMAGE_T* d, ZV_BOOL i) {
    // The template argument has to be named, since C cannot be deduced from nullptr.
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
// s1 holds the edge candidates and s2 the gradient magnitude the thresholds apply to. Both are
// passed as plain images, so swapping them is not noticed here.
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
        // The blob memory is as necessary as the label image: a caller interested only in the
        // labels still has to supply it.
        NEED(s, d, blob, c);
        ive_ccl_desc desc{};
        desc.stSrc = *s;
        desc.stDst = *d;
        desc.stBlob = *blob;
        desc.stCtrl = *c;
        return submit(__func__, IVE_OP_CCL, desc, h, i);
    });
}

// Shared by erosion and dilation, which differ only in the operator number. The mask is the 25
// bytes of a 5 x 5 window, and a null mask stands for a missing control record.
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
    // Maps a null control record to a null mask, so the test inside morph() reports it and nothing
    // is read through c.
    return morph(__func__, IVE_OP_ERODE, h, s, d, c ? c->au8Mask : nullptr, i);
}
ZV_S32 ZV_IVE_Dilate(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_DILATE_CTRL_T* c, ZV_BOOL i) {
    return morph(__func__, IVE_OP_DILATE, h, s, d, c ? c->au8Mask : nullptr, i);
}

// Counterpart of morph() for the operators with signed S6Q10 weights. The length copied is that of
// the descriptor's array, so the caller's mask must hold at least as many entries.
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
        // The plain histogram shares its descriptor with EqualizeHist. It has no control record,
        // so stCtrl stays zero.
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
        // Both outputs are required; there is no form of this call that gives the magnitude alone.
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

// Stands between two extern "C" blocks because a template cannot have C linkage. It serves both
// background models: their control records differ in type and are copied as raw bytes into the
// same descriptor, whose au8Ctrl has to hold the larger one.
template <typename C>
static ZV_S32 gmm(const char* func, unsigned op, ZV_IVE_HANDLE* h, ZV_IVE_IMAGE_T* s, ZV_IVE_IMAGE_T* fg,
                  ZV_IVE_IMAGE_T* bg, ZV_IVE_MEM_INFO_T* m, const C* c, ZV_BOOL i) {
    return guarded(func, [&]() -> ZV_S32 {
        NEED(s, fg, bg, m, c);
        ive_gmm_desc desc{};
        desc.stSrc = *s;
        desc.stDst1 = *fg;
        desc.stDst2 = *bg;
        // The model memory is read and updated from one frame to the next. A caller passes the
        // same block for a whole sequence and clears it to start a new one.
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

}  // extern "C"

namespace {

// Format numbers as they appear in an image record's enGlbType. Other values are refused by
// layout(), which leaves its two outputs untouched.
constexpr int32_t k_yuv400 = 0, k_nv12 = 3, k_nv21 = 4, k_rgb888 = 161, k_bgr888 = 165;

// The bytes per pixel of the first plane and whether a half-height chroma plane follows: the
// formats these calls take (the union's enGlbType), false for any other.
bool layout(int32_t fmt, uint32_t* bpp, bool* chroma) {
    switch (fmt) {
    case k_yuv400: *bpp = 1; *chroma = false; return true;
    case k_nv12:
    case k_nv21: *bpp = 1; *chroma = true; return true;
    case k_rgb888:
    case k_bgr888: *bpp = 3; *chroma = false; return true;
    default: return false;
    }
}

int32_t format_of(const ZV_IVE_IMAGE_T& im) {
    int32_t fmt = 0;  // the union's bits: a caller may hold any value there
    std::memcpy(&fmt, &im.enGlbType, sizeof fmt);
    return fmt;
}

// The engine's frame of an image; with `box` (non-null) the frame is that rectangle of the
// image, its planes' addresses moved to the rectangle's corner. False, with a log line, for a
// format these calls do not take, a missing plane or a box outside the image.
bool frame_of(const char* func, const ZV_IVE_IMAGE_T& im, const ZV_IVE_RECT_U16_T* box, ZV_VIDEO_FRAME_T* f) {
    // Zeroing first matters for the one-plane formats: their second plane address stays 0, and
    // crops() and fill() take a non-zero value there to mean that chroma is present.
    std::memset(f, 0, sizeof(*f));
    const int32_t fmt = format_of(im);
    uint32_t bpp = 0;
    bool chroma = false;
    if (!layout(fmt, &bpp, &chroma)) {
        log_line(func, __LINE__, "not supported: image format %d", fmt);
        return false;
    }
    if (im.au64PhyAddr[0] == 0 || (chroma && im.au64PhyAddr[1] == 0)) {
        log_line(func, __LINE__, "image of format %d without its plane addresses", fmt);
        return false;
    }
    uint32_t x = 0, y = 0, w = im.u32Width, h = im.u32Height;
    if (box) {
        x = box->u16X;
        y = box->u16Y;
        w = box->u16Width;
        h = box->u16Height;
        // The sums are made in 64 bits, so they cannot wrap. With chroma the corner must be even,
        // because one chroma sample covers 2 x 2 pixels and an odd corner would fall inside it.
        // The size may still be odd.
        if (w == 0 || h == 0 || uint64_t(x) + w > im.u32Width || uint64_t(y) + h > im.u32Height ||
            (chroma && ((x | y) & 1))) {
            log_line(func, __LINE__, "box (%u, %u) %u x %u outside the %u x %u image", x, y, w, h, im.u32Width,
                     im.u32Height);
            return false;
        }
    }
    f->u32Width = w;
    f->u32Height = h;
    std::memcpy(&f->enImgFormat, &fmt, sizeof fmt);
    for (int p = 0; p < (chroma ? 2 : 1); p++) {
        // The stride counts bytes here. For an NV12 box at (8, 6) with a stride of 64, luma moves
        // by 6 * 64 + 8 = 392 and chroma by 3 * 64 + 8 = 200. Only y is halved: the interleaved
        // pair for two pixels takes two bytes, so x carries over unchanged.
        const uint64_t off = uint64_t(p ? y / 2 : y) * im.au32Stride[p] + uint64_t(x) * bpp;
        f->u32PicStride[p] = im.au32Stride[p];
        f->u64PhyAddr[p] = im.au64PhyAddr[p] + off;
        // A missing virtual address stays 0. Adding the offset would turn it into a value that
        // looks valid.
        f->u64VirAddr[p] = im.au64VirAddr[p] ? im.au64VirAddr[p] + off : 0;
    }
    return true;
}

// The source frame with its crop fields on `box` (the whole image for none).
void crop_to(ZV_VIDEO_FRAME_T* f, const ZV_IVE_RECT_U16_T& box) {
    // Unlike a box given to frame_of(), this leaves the plane addresses at the image's start and
    // lets the engine apply the crop. Sources are cropped this way, destinations by moving their
    // addresses.
    f->s16CropX = static_cast<ZV_S16>(box.u16X);
    f->s16CropY = static_cast<ZV_S16>(box.u16Y);
    f->s16CropWidth = static_cast<ZV_S16>(box.u16Width);
    f->s16CropHeight = static_cast<ZV_S16>(box.u16Height);
}

using crop_resize_fn = int32_t (*)(const ZV_VIDEO_FRAME_T*, ZV_VIDEO_FRAME_T*, const ZV_IVPS_ASPECT_RATIO_T*);
using csc_fn = int32_t (*)(const ZV_VIDEO_FRAME_T*, ZV_VIDEO_FRAME_T*);

// The bits of an engine argument, read without taking them as the enumeration: a caller may
// pass any value.
int32_t bits_of(const ZV_IVE_ENGINE_E& engine) {
    int32_t value = 0;
    std::memcpy(&value, &engine, sizeof value);
    return value;
}

// The engine's one-shot calls: those of the image engine, or for every other engine of the
// enumeration the library's own on the CPU (libzv_ivps's); false, with a log line, for a value
// outside it.
bool engine_calls(const char* func, int32_t engine, crop_resize_fn* cr, csc_fn* csc) {
    switch (engine) {
    case ZV_IVE_ENGINE_TDP: *cr = ZV_IVPS_CropResizeTdp; *csc = ZV_IVPS_CscTdp; return true;
    case ZV_IVE_ENGINE_VGP: *cr = ZV_IVPS_CropResizeVgp; *csc = ZV_IVPS_CscVgp; return true;
    case ZV_IVE_ENGINE_VPP: *cr = ZV_IVPS_CropResizeVpp; *csc = ZV_IVPS_CscVpp; return true;
    // None of these has a scaler call of its own here, so choosing between them makes no
    // difference to the result.
    case ZV_IVE_ENGINE_IVE:
    case ZV_IVE_ENGINE_GDC:
    case ZV_IVE_ENGINE_DSP:
    case ZV_IVE_ENGINE_NPU:
    case ZV_IVE_ENGINE_CPU:
    case ZV_IVE_ENGINE_MAU: *cr = zv_ivps_crop_resize_cpu; *csc = zv_ivps_csc_cpu; return true;
    default:
        log_line(func, __LINE__, "not supported: engine %d", static_cast<int>(engine));
        return false;
    }
}

// An engine's failure as this library's code: its result unchanged.
ZV_S32 engine_rc(const char* func, int32_t rc, unsigned i) {
    // Logs only failures, so it can wrap every engine call. The index tells which box of a batch
    // stopped it.
    if (rc) log_line(func, __LINE__, "box %u: engine job failed: %#x", i, static_cast<unsigned>(rc));
    return rc;
}

constexpr ZV_S32 k_illegal = static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);

// The whole of frame `f` (one plane, or chroma after luma) painted in colour 0xRRGGBB.
ZV_S32 fill(const char* func, const ZV_VIDEO_FRAME_T& f, uint32_t rgb) {
    ZV_IVPS_RGN_CANVAS_INFO_T c{};
    c.nPhyAddr = f.u64PhyAddr[0];
    // The canvas finds chroma by a 32-bit distance from luma: for 640 x 480 with chroma directly
    // behind, 307200. crops() has already refused a chroma plane that lies before the luma or too
    // far away. One-plane frames use 0.
    c.nUVOffset = f.u64PhyAddr[1] ? static_cast<uint32_t>(f.u64PhyAddr[1] - f.u64PhyAddr[0]) : 0;
    c.nStride = f.u32PicStride[0];
    c.nW = static_cast<uint16_t>(f.u32Width);
    c.nH = static_cast<uint16_t>(f.u32Height);
    c.eFormat = f.enImgFormat;
    ZV_IVPS_GDI_ATTR_T pen{};
    pen.nThick = 1;
    pen.nAlpha = 255;
    pen.nColor = rgb;
    pen.bSolid = ZV_TRUE;
    pen.bAbsCoo = ZV_TRUE;
    // The rectangle starts at the canvas origin, which frame_of() has moved to the corner of the
    // destination box. Painting therefore stays inside that box and leaves the rest of the image
    // alone.
    const ZV_IVPS_RECT_T all{0, 0, c.nW, c.nH};
    const int32_t rc = ZV_IVPS_DrawRect(&c, pen, all);
    if (rc) log_line(func, __LINE__, "border colour not painted: %#x", static_cast<unsigned>(rc));
    return rc;
}

constexpr ZV_S32 k_unsupported = static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);

// Each box i of `src` into dst[i]: into the whole destination, its top-left corner of the box's
// size (`box_sized`), or its box dst_boxes[i], scaled by `aspect`. One engine job per box, in box
// order; the first failure ends the call. The jobs are done when the call returns: the handle is
// 0, no task to query.
ZV_S32 crops(const char* func, ZV_IVE_HANDLE* h, const ZV_IVE_IMAGE_T* src, ZV_IVE_IMAGE_T* dst[],
             ZV_IVE_RECT_U16_T* boxes[], ZV_IVE_RECT_U16_T* dst_boxes[], unsigned n, bool box_sized,
             const ZV_IVPS_ASPECT_RATIO_T& aspect, int32_t engine) {
    crop_resize_fn cr = nullptr;
    csc_fn csc = nullptr;
    // The engine and the source are checked even when there are no boxes. csc is filled because
    // engine_calls() returns both functions, but cropping uses only cr.
    if (!engine_calls(func, engine, &cr, &csc)) return k_unsupported;
    // Null arrays are accepted for n = 0, when no entry is read.
    if (n > 0 && (!dst || !boxes)) {
        log_line(func, __LINE__, "null array of %u records", n);
        return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    }
    ZV_VIDEO_FRAME_T in{};
    if (!frame_of(func, *src, nullptr, &in)) return k_illegal;
    // no engine paints the border of a fitted picture: the canvas draw does, on the formats it draws
    const bool paintable = format_of(*src) == k_yuv400 || format_of(*src) == k_nv12 || format_of(*src) == k_nv21;
    // Only the fitted mode can leave part of the destination uncovered. For a format the canvas
    // cannot draw, the TDP refuses the call below, while the other engines write the picture with
    // no border painted.
    const bool paint_border = aspect.eMode == ZV_IVPS_ASPECT_RATIO_AUTO && paintable;
    if (aspect.eMode == ZV_IVPS_ASPECT_RATIO_AUTO && engine == ZV_IVE_ENGINE_TDP && n > 0 && !paintable) {
        log_line(func, __LINE__, "not supported: a border on the TDP for format %d (YUV400, NV12, NV21)",
                 format_of(*src));
        return k_unsupported;
    }
    for (unsigned i = 0; i < n; i++) {
        // Each box is checked just before its own job, so when box 3 is refused, boxes 0 to 2 have
        // already been written.
        if (!dst[i] || !boxes[i] || (dst_boxes && !dst_boxes[i])) {
            log_line(func, __LINE__, "null record of box %u", i);
            return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
        }
        // Cropping and scaling do not convert colours. That is the job of ZV_IVE_CSC, which allows
        // the two formats to differ.
        if (format_of(*dst[i]) != format_of(*src)) {
            log_line(func, __LINE__, "box %u: destination format %d, source %d", i, format_of(*dst[i]),
                     format_of(*src));
            return k_illegal;
        }
        const ZV_IVE_RECT_U16_T& b = *boxes[i];
        // A box may touch the source's edge but not pass it: in a source 1920 wide, x = 1880 with
        // width 40 is accepted and x = 1900 with width 40 is refused.
        if (b.u16Width == 0 || b.u16Height == 0 || uint32_t(b.u16X) + b.u16Width > src->u32Width ||
            uint32_t(b.u16Y) + b.u16Height > src->u32Height) {
            log_line(func, __LINE__, "box %u: (%u, %u) %u x %u outside the %u x %u source", i, b.u16X, b.u16Y,
                     b.u16Width, b.u16Height, src->u32Width, src->u32Height);
            return k_illegal;
        }
        // a crop's destination takes the box's size from its corner
        ZV_IVE_RECT_U16_T whole{0, 0, b.u16Width, b.u16Height};
        // Three cases in order of precedence: the caller's destination box, the top-left corner in
        // the crop's size, or null for the whole destination. A box of 64 x 32 with box_sized
        // fills only that corner of a 128 x 128 image, and frame_of() refuses a destination
        // smaller than the box.
        const ZV_IVE_RECT_U16_T* out_box = dst_boxes ? dst_boxes[i] : box_sized ? &whole : nullptr;
        ZV_VIDEO_FRAME_T out{};
        if (!frame_of(func, *dst[i], out_box, &out)) return k_illegal;
        // The test uses the height of the destination box, not of the image. A full 640 x 480
        // frame with stride 640 and chroma at 307200 passes. A 640 x 240 box at its top would need
        // chroma at 153600, while it still lies at 307200, so the call is refused.
        if (engine == ZV_IVE_ENGINE_VPP && out.u64PhyAddr[1] &&
            out.u64PhyAddr[1] != out.u64PhyAddr[0] + uint64_t(out.u32PicStride[0]) * out.u32Height) {
            log_line(func, __LINE__, "not supported: box %u: the VPP writes chroma right after the luma of its rows", i);
            return k_unsupported;
        }
        // fill() passes the chroma position as an unsigned 32-bit offset, so the distance has to
        // be non-negative and fit before any painting starts.
        if (paint_border && out.u64PhyAddr[1] &&
            (out.u64PhyAddr[1] < out.u64PhyAddr[0] || out.u64PhyAddr[1] - out.u64PhyAddr[0] > UINT32_MAX)) {
            log_line(func, __LINE__, "not supported: box %u: a border needs the chroma plane after the luma", i);
            return k_unsupported;
        }
        // The crop goes on a copy, so the source frame made before the loop stays whole for the
        // next box.
        ZV_VIDEO_FRAME_T part = in;
        crop_to(&part, b);
        if (ZV_S32 rc = engine_rc(func, cr(&part, &out, &aspect), i)) return rc;
        if (paint_border) {
            // the engine writes the picture only: once its driver has taken the destination, the
            // destination is painted in the border colour and the picture written again
            if (ZV_S32 rc = fill(func, out, aspect.nBgColor)) return rc;
            if (ZV_S32 rc = engine_rc(func, cr(&part, &out, &aspect), i)) return rc;
        }
    }
    *h = 0;
    return 0;
}

// The library's alignment of the crop-resize control record as the engines' (the same values:
// centre 0, left or top 1, right or bottom 2).
bool aspect_of(const char* func, const ZV_IVE_CROP_RESIZE_CTRL_T& c, ZV_IVPS_ASPECT_RATIO_T* a) {
    *a = ZV_IVPS_ASPECT_RATIO_T{};
    // Two alignments, one per axis. Values are checked before they are copied, since the record
    // comes from the caller and may hold anything.
    for (int k = 0; k < 2; k++) {
        if (c.enAlign[k] < 0 || c.enAlign[k] > 2) {
            log_line(func, __LINE__, "alignment %d out of range", static_cast<int>(c.enAlign[k]));
            return false;
        }
        a->eAligns[k] = c.enAlign[k];
    }
    // The record from this function always asks for a fitted picture with a border. The calls that
    // stretch pass a value-initialised ratio instead and do not come through here.
    a->eMode = ZV_IVPS_ASPECT_RATIO_AUTO;
    a->nBgColor = c.u32BorderColor;
    return true;
}

// A picture given as two images, its luma (YUV400) and its chroma (NV12 or NV21, naming the
// order of the samples; the luma's width and half its rows, of interleaved chroma, in plane 0),
// as the one two-plane image the engines take.
bool joined(const char* func, const ZV_IVE_IMAGE_T& luma, const ZV_IVE_IMAGE_T& chroma, ZV_IVE_IMAGE_T* out) {
    const int32_t lf = format_of(luma), cf = format_of(chroma);
    if (lf != k_yuv400 || (cf != k_nv12 && cf != k_nv21)) {
        log_line(func, __LINE__, "split images of formats %d and %d (YUV400 luma, NV12 or NV21 chroma)", lf, cf);
        return false;
    }
    // Half the rows, rounded up: a luma of 1081 rows needs a chroma image of 541, one of 1080
    // needs 540. The width is equal because each interleaved pair covers two pixels in two bytes.
    if (chroma.u32Width != luma.u32Width || chroma.u32Height != (luma.u32Height + 1) / 2 ||
        chroma.au64PhyAddr[0] == 0) {
        log_line(func, __LINE__, "chroma image %u x %u of a %u x %u luma image, or without its plane",
                 chroma.u32Width, chroma.u32Height, luma.u32Width, luma.u32Height);
        return false;
    }
    *out = luma;
    // The joined image takes the chroma's format, which carries the sample order; size and first
    // plane come from the luma copy. The chroma image keeps its samples in its own plane 0, which
    // becomes plane 1 here.
    std::memcpy(&out->enGlbType, &cf, sizeof cf);
    out->au64PhyAddr[1] = chroma.au64PhyAddr[0];
    out->au64VirAddr[1] = chroma.au64VirAddr[0];
    out->au32Stride[1] = chroma.au32Stride[0];
    return true;
}

// The source and the n destinations of a split call joined.
struct split_pictures {
    // Holds the joined records for the length of one call. dst_ptrs points into dst, so the object
    // must stay alive, and neither vector may change, until crops() has returned.
    ZV_IVE_IMAGE_T src{};
    std::vector<ZV_IVE_IMAGE_T> dst;
    std::vector<ZV_IVE_IMAGE_T*> dst_ptrs;
    ZV_S32 join(const char* func, const ZV_IVE_IMAGE_T& s1, const ZV_IVE_IMAGE_T& s2, ZV_IVE_IMAGE_T* d1[],
                ZV_IVE_IMAGE_T* d2[], unsigned n) {
        if (!joined(func, s1, s2, &src)) return k_illegal;
        if (n > 0 && (!d1 || !d2)) {
            log_line(func, __LINE__, "null array of %u destinations", n);
            return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
        }
        // Sized in full before any address is taken. Growing the vector inside the loop could move
        // its elements and leave earlier entries of dst_ptrs dangling.
        dst.resize(n);
        dst_ptrs.assign(n + 1, nullptr);  // never empty: crops() reads no entry when n is 0
        for (unsigned i = 0; i < n; i++) {
            if (!d1[i] || !d2[i]) {
                log_line(func, __LINE__, "null record of destination %u", i);
                return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
            }
            // Each destination pair must be a valid split picture itself. That its sample order
            // matches the source's is checked later, in crops(), by comparing the joined formats.
            if (!joined(func, *d1[i], *d2[i], &dst[i])) return k_illegal;
            dst_ptrs[i] = &dst[i];
        }
        return 0;
    }
};

}  // namespace

extern "C" {

ZV_S32 ZV_IVE_CSC(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d, ZV_IVE_ENGINE_E engine, ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(h, s, d);
        crop_resize_fn cr = nullptr;
        csc_fn csc = nullptr;
        // The engine's number is read as raw bits because the caller may pass a value outside the
        // enumeration. The unnamed last argument has no effect, as the job is finished on return.
        if (!engine_calls(__func__, bits_of(engine), &cr, &csc)) return k_unsupported;
        ZV_VIDEO_FRAME_T in{}, out{};
        if (!frame_of(__func__, *s, nullptr, &in) || !frame_of(__func__, *d, nullptr, &out)) return k_illegal;
        // Only the colour format may change: this call does not scale, so both sizes have to
        // agree.
        if (d->u32Width != s->u32Width || d->u32Height != s->u32Height) {
            IVE_LIB_LOG("destination %u x %u, source %u x %u", d->u32Width, d->u32Height, s->u32Width, s->u32Height);
            return k_illegal;
        }
        if (ZV_S32 rc = engine_rc(__func__, csc(&in, &out), 0)) return rc;
        *h = 0;  // done when the call returns: no task to query
        return 0;
    });
}

ZV_S32 ZV_IVE_CropImage(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d[], ZV_IVE_RECT_U16_T* b[],
                        ZV_IVE_CROP_IMAGE_CTRL_T* c, ZV_IVE_ENGINE_E engine, ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(h, s, c);
        ZV_IVPS_ASPECT_RATIO_T stretch{};  // a box of the destination's size: a plain copy
        // The true selects box_sized, so every crop lands unscaled in the top-left corner of its
        // destination. Null arrays and null entries are left for crops() to report.
        return crops(__func__, h, s, d, b, nullptr, c->u16Num, true, stretch, bits_of(engine));
    });
}

ZV_S32 ZV_IVE_CropResize(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d[], ZV_IVE_RECT_U16_T* b[],
                         ZV_IVE_CROP_RESIZE_CTRL_T* c, ZV_IVE_ENGINE_E engine, ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(h, s, c);
        ZV_IVPS_ASPECT_RATIO_T aspect{};
        if (!aspect_of(__func__, *c, &aspect)) return k_illegal;
        // No destination boxes and box_sized false: each box is fitted into its whole destination,
        // aligned and bordered as the control record says.
        return crops(__func__, h, s, d, b, nullptr, c->u16Num, false, aspect, bits_of(engine));
    });
}

ZV_S32 ZV_IVE_CropResizeForSplitYUV(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2,
                                    ZV_IVE_DST_IMAGE_T* d1[], ZV_IVE_DST_IMAGE_T* d2[], ZV_IVE_RECT_U16_T* b[],
                                    ZV_IVE_CROP_RESIZE_CTRL_T* c, ZV_IVE_ENGINE_E engine, ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(h, s1, s2, c);
        ZV_IVPS_ASPECT_RATIO_T aspect{};
        if (!aspect_of(__func__, *c, &aspect)) return k_illegal;
        split_pictures p;
        // Joining comes first because crops() knows only two-plane images. After that the split
        // call takes the same path as ZV_IVE_CropResize.
        if (ZV_S32 rc = p.join(__func__, *s1, *s2, d1, d2, c->u16Num)) return rc;
        return crops(__func__, h, &p.src, p.dst_ptrs.data(), b, nullptr, c->u16Num, false, aspect, bits_of(engine));
    });
}
ZV_S32 ZV_IVE_CropResize2(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s, ZV_IVE_DST_IMAGE_T* d[], ZV_IVE_RECT_U16_T* sb[],
                          ZV_IVE_RECT_U16_T* db[], ZV_IVE_CROP_IMAGE_CTRL_T* c, ZV_IVE_ENGINE_E engine, ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(h, s, c);
        // Has to be tested here: to crops() a null dst_boxes means "use the whole destination", so
        // a forgotten array would be scaled to the wrong place without an error.
        if (c->u16Num > 0 && !db) {
            IVE_LIB_LOG("null array of %u destination boxes", c->u16Num);
            return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
        }
        ZV_IVPS_ASPECT_RATIO_T stretch{};  // each source box fills its destination box
        return crops(__func__, h, s, d, sb, db, c->u16Num, false, stretch, bits_of(engine));
    });
}
ZV_S32 ZV_IVE_CropResize2ForSplitYUV(ZV_IVE_HANDLE* h, ZV_IVE_SRC_IMAGE_T* s1, ZV_IVE_SRC_IMAGE_T* s2,
                                     ZV_IVE_DST_IMAGE_T* d1[], ZV_IVE_DST_IMAGE_T* d2[], ZV_IVE_RECT_U16_T* sb[],
                                     ZV_IVE_RECT_U16_T* db[], ZV_IVE_CROP_IMAGE_CTRL_T* c, ZV_IVE_ENGINE_E engine,
                                     ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(h, s1, s2, c);
        if (c->u16Num > 0 && !db) {
            IVE_LIB_LOG("null array of %u destination boxes", c->u16Num);
            return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
        }
        // Declared outside the join so that it lives until crops() has finished with the pointers
        // into it.
        split_pictures p;
        if (ZV_S32 rc = p.join(__func__, *s1, *s2, d1, d2, c->u16Num)) return rc;
        ZV_IVPS_ASPECT_RATIO_T stretch{};
        return crops(__func__, h, &p.src, p.dst_ptrs.data(), sb, db, c->u16Num, false, stretch, bits_of(engine));
    });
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
    // Everything read below is tested first: both addresses, both shape arrays, two dimensions
    // each and float32 elements. The shape values themselves come next, since they can be read
    // only once pShape is known to be set.
    if (!q.pVirAddr || !b.pVirAddr || !q.pShape || !b.pShape || q.u8ShapeSize != 2 || b.u8ShapeSize != 2 ||
        q.enDataType != ZV_IVE_MAU_DT_FLOAT32 || b.enDataType != ZV_IVE_MAU_DT_FLOAT32) {
        log_line(func, __LINE__, "not supported: float32 matrices of two dimensions only");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
    }
    // Both matrices store their vectors as rows, so the second is used without transposing it in
    // memory. Q of [2, 128] and B of [1000, 128] give a result of 2 rows and 1000 columns.
    const long m = q.pShape[0], k = q.pShape[1], n = b.pShape[0];
    if (m <= 0 || k <= 0 || n <= 0 || b.pShape[1] != k) {
        log_line(func, __LINE__, "matrix shapes [%ld, %ld] and [%d, %d] do not match", m, k, b.pShape[0], b.pShape[1]);
        return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
    }
    // An output is needed only if it was asked for; the address of the other may be null and is
    // not touched.
    if ((want_mul && !dst->stMulRes.pVirAddr) || (want_top && !dst->stTopNRes.pVirAddr)) {
        log_line(func, __LINE__, "null result address");
        return static_cast<ZV_S32>(ZV_ERR_IVE_NULL_PTR);
    }
    const float* qa = static_cast<const float*>(q.pVirAddr);
    const float* ba = static_cast<const float*>(b.pVirAddr);
    // All products are finished in a buffer of their own before any output is written, so a result
    // may share memory with an input. The ranking also reads from it, whether or not the caller
    // wants the products.
    std::vector<float> res(static_cast<size_t>(m * n));
    for (long i = 0; i < m; ++i)
        for (long j = 0; j < n; ++j) {
            // Summing in double and rounding to float once keeps the error of long rows small. For
            // rows {1, 2} and {3, 4} the entry is 3 + 8 = 11.
            double sum = 0;
            for (long t = 0; t < k; ++t) sum += static_cast<double>(qa[i * k + t]) * ba[j * k + t];
            res[static_cast<size_t>(i * n + j)] = static_cast<float>(sum);
        }
    if (want_mul) std::memcpy(dst->stMulRes.pVirAddr, res.data(), res.size() * sizeof(float));
    if (want_top) {
        // Clamped to 0..n: asking for 10 of 4 columns gives 4, and a negative number gives none.
        // The output rows are packed at this clamped width, so row 1 then starts at element 4, not
        // 10.
        long top = std::min(std::max(top_n, 0L), n);
        auto* out = static_cast<float*>(dst->stTopNRes.pVirAddr);
        std::vector<long> idx(static_cast<size_t>(n));
        for (long i = 0; i < m; ++i) {
            std::iota(idx.begin(), idx.end(), 0);
            const float* row = &res[static_cast<size_t>(i * n)];
            // A stable sort keeps equal scores in column order, so results are repeatable. For the
            // row {0.2, 0.9, 0.9}, descending with top 2, the output is 1, 2.
            std::stable_sort(idx.begin(), idx.end(), [&](long a, long c) { return descend ? row[a] > row[c] : row[a] < row[c]; });
            // Column numbers are written as floats, which hold whole numbers exactly up to 2^24.
            for (long t = 0; t < top; ++t) out[i * top + t] = static_cast<float>(idx[static_cast<size_t>(t)]);
        }
    }
    return 0;
}

std::mutex g_matmul_mtx;  // guards g_matmul
// Slots are reused but never erased, because erasing one would shift the others and change the
// meaning of handles already given out.
std::vector<ZV_IVE_NPU_MATMUL_CTRL_T> g_matmul;  // by handle - 1; a zero K marks a free slot

}  // namespace

extern "C" {

ZV_S32 ZV_IVE_MAU_MatMul(ZV_IVE_HANDLE* pIveHandle, ZV_IVE_MAU_MATMUL_INPUT_T* pstSrc,
                         ZV_IVE_MAU_MATMUL_OUTPUT_T* pstDst, ZV_IVE_MAU_MATMUL_CTRL_T* pstCtrl, ZV_IVE_ENGINE_E,
                         ZV_BOOL) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pIveHandle, pstSrc, pstDst, pstCtrl);
        // Any order other than DESCEND sorts ascending. The engine argument is unnamed and has no
        // effect, since the product is computed on the calling thread.
        ZV_S32 rc = matmul(__func__, pstSrc, pstDst, pstCtrl->bEnableMulRes, pstCtrl->bEnableTopNRes, pstCtrl->s32TopN,
                           pstCtrl->enOrder == ZV_IVE_MAU_ORDER_DESCEND);
        if (rc == 0) *pIveHandle = 0;  // done on the CPU: no task to query
        return rc;
    });
}

ZV_S32 ZV_IVE_NPU_CreateMatMulHandle(ZV_IVE_MATMUL_HANDLE* pHandle, ZV_IVE_NPU_MATMUL_CTRL_T* pstCtrl) {
    return guarded(__func__, [&]() -> ZV_S32 {
        NEED(pHandle, pstCtrl);
        // A positive K is also what keeps the table sound: a slot with K = 0 would look free and
        // be handed out again.
        if (pstCtrl->enDataType != ZV_IVE_MAU_DT_FLOAT32 || pstCtrl->s32KSize <= 0) {
            IVE_LIB_LOG("not supported: float32 matrices with a positive K only");
            return static_cast<ZV_S32>(ZV_ERR_IVE_NOT_SUPPORT);
        }
        std::lock_guard<std::mutex> lock(g_matmul_mtx);
        ZV_IVE_NPU_MATMUL_CTRL_T kept = *pstCtrl;
        // Keeping the pointer would leave it dangling once the caller frees the string.
        kept.pchModelDir = nullptr;  // the caller's text is not kept
        // The lowest free slot is taken first: with handles 1, 2 and 3 in use, destroying 2 makes
        // the next create return 2 again.
        auto free_slot = std::find_if(g_matmul.begin(), g_matmul.end(), [](const auto& c) { return c.s32KSize == 0; });
        // insert() may move the vector's storage, so the iterator it returns replaces the old one
        // before the handle is worked out. Adding 1 to the index keeps 0 free as a handle that is
        // never valid.
        if (free_slot == g_matmul.end()) free_slot = g_matmul.insert(g_matmul.end(), kept);
        else *free_slot = kept;
        *pHandle = static_cast<ZV_IVE_MATMUL_HANDLE>(free_slot - g_matmul.begin()) + 1;
        return 0;
    });
}

ZV_S32 ZV_IVE_NPU_DestroyMatMulHandle(ZV_IVE_MATMUL_HANDLE hHandle) {
    std::lock_guard<std::mutex> lock(g_matmul_mtx);
    // The zero test comes first, since hHandle - 1 would otherwise wrap. A second destroy of the
    // same handle is refused as long as its slot has not been given out again.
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
            // K is copied out under the lock and the product runs without it. A long multiply
            // therefore does not block other threads, and destroying the handle meanwhile does not
            // disturb it.
            std::lock_guard<std::mutex> lock(g_matmul_mtx);
            if (hHandle == 0 || hHandle > g_matmul.size() || g_matmul[hHandle - 1].s32KSize == 0) {
                IVE_LIB_LOG("unknown matrix handle %llu", static_cast<unsigned long long>(hHandle));
                return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
            }
            k = g_matmul[hHandle - 1].s32KSize;
        }
        // Only a readable two-dimensional shape is compared with the handle's K. Anything else
        // falls through to matmul(), which reports it as not supported.
        if (pstSrc->stMatQ.pShape && pstSrc->stMatQ.u8ShapeSize == 2 && pstSrc->stMatQ.pShape[1] != k) {
            IVE_LIB_LOG("matrix Q has %d columns, the handle %ld", pstSrc->stMatQ.pShape[1], k);
            return static_cast<ZV_S32>(ZV_ERR_IVE_ILLEGAL_PARAM);
        }
        // This call produces the products alone: the ranking is off, so stTopNRes is neither
        // checked nor written.
        return matmul(__func__, pstSrc, pstDst, true, false, 0, false);
    });
}

}  // extern "C"
