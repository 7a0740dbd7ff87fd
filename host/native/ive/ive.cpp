// The vision proxy's methods and exports.
#include "ive.hpp"

#include <cstring>
#include <new>
#include <tuple>
#include <vector>

namespace quil {
namespace ive {

namespace {

using API = pkg::native::IVE_API;
constexpr const char* tag = "ive";
constexpr pkg::native::module mod = pkg::native::module::IVE;
const int32_t nil = proxy::proxy_error(mod, 0x02);
const int32_t build_failed = proxy::proxy_error(mod, 0x08);
const int32_t read_failed = proxy::proxy_error(mod, 0x09);
const int32_t short_shape = proxy::proxy_error(mod, 0x0a);
const std::tuple<> none{};

// One flat blob of n records copied from a pointer array; `nil` when one of the first n entries
// is null, `no_memory` when the blob cannot be allocated.
enum class state { ok, nil, no_memory };
template <class T>
struct flat {
    state take(T* const* entries, size_t n) {
        if (!entries)
            return state::ok;
        for (size_t i = 0; i < n; ++i)
            if (!entries[i])
                return state::nil;
        try {
            bytes.resize(n * sizeof(T));
        } catch (const std::bad_alloc&) {
            return state::no_memory;
        }
        for (size_t i = 0; i < n; ++i)
            std::memcpy(bytes.data() + i * sizeof(T), entries[i], sizeof(T));
        return state::ok;
    }
    pkg::uint8_array view() const { return pkg::uint8_array{bytes.data(), static_cast<uint32_t>(bytes.size())}; }
    std::vector<uint8_t> bytes;
};

pkg::uint8_array shape_of(const ZV_IVE_MAU_BLOB_T& b) { return proxy::blob(b.pShape, b.u8ShapeSize * 4u); }

// The caller's result shape from the reply's view: 0 when copied, short_shape when the view is
// shorter than the caller's record asks for.
int32_t copy_shape(const char* text, int line, const pkg::uint8_array& view, const ZV_IVE_MAU_BLOB_T& dst) {
    const uint32_t want = dst.u8ShapeSize * 4u;
    if (view.size < want) {
        try {
            proxy::export_error(tag, "ZV_IVE_MAU_MatMul", line, fmt::format(fmt::runtime(text), view.size, want).c_str());
        } catch (...) {
        }
        return short_shape;
    }
    if (want)
        std::memcpy(dst.pShape, view.data, want);
    return 0;
}

}  // namespace

int32_t ive::ZV_IVE_Init() { return call(API::ZV_IVE_Init, -1, none); }

void ive::ZV_IVE_Exit() {
    // no status comes back; every failure of the exchange is dropped
    if (!m_req.pack(API::ZV_IVE_Exit) || invoke(-1, nullptr) != 0)
        return;
    (void)m_rsp.unpack(API::ZV_IVE_Exit);
}

int32_t ive::ZV_IVE_Query(ZV_IVE_HANDLE h, ZV_BOOL* finish, ZV_BOOL block) {
    return call(API::ZV_IVE_Query, -1, std::make_tuple(finish), h, block);
}

int32_t ive::crop(API api, ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG** d1, IMG** d2, BOX** b1, BOX** b2,
                  const void* ctrl, uint32_t ctrl_size, ZV_IVE_ENGINE_E eng, ZV_BOOL instant) {
    ZV_U16 n = 0;
    std::memcpy(&n, ctrl, sizeof n);  // u16Num leads both crop controls
    flat<IMG> fd1, fd2;
    flat<BOX> fb1, fb2;
    for (auto st : {fb1.take(b1, n), fb2.take(b2, n), fd1.take(d1, n), fd2.take(d2, n)}) {
        if (st == state::nil)
            return nil;
        if (st == state::no_memory)
            return build_failed;
    }
    const auto c = proxy::blob(ctrl, ctrl_size);
    const auto outs = std::make_tuple(h);
    if (s2 && b2)
        return call(api, -1, outs, s1, s2, fd1.view(), fd2.view(), fb1.view(), fb2.view(), c, eng, instant);
    if (s2)
        return call(api, -1, outs, s1, s2, fd1.view(), fd2.view(), fb1.view(), c, eng, instant);
    if (b2)
        return call(api, -1, outs, s1, fd1.view(), fb1.view(), fb2.view(), c, eng, instant);
    return call(api, -1, outs, s1, fd1.view(), fb1.view(), c, eng, instant);
}

int32_t ive::ZV_IVE_MAU_MatMul(ZV_IVE_HANDLE* h, ZV_IVE_MAU_MATMUL_INPUT_T* in, ZV_IVE_MAU_MATMUL_OUTPUT_T* out,
                               ZV_IVE_MAU_MATMUL_CTRL_T* ctrl, ZV_IVE_ENGINE_E eng, ZV_BOOL instant) {
    const auto api = API::ZV_IVE_MAU_MatMul;
    if (!m_req.pack(api, in, out, ctrl, eng, instant, shape_of(in->stMatQ), shape_of(in->stMatB),
                    shape_of(out->stMulRes), shape_of(out->stTopNRes)))
        return build_failed;
    if (int32_t rc = invoke(-1, nullptr))
        return rc;
    const ZV_IVE_MAU_MATMUL_OUTPUT_T mine = *out;  // where the caller's shapes live
    int32_t status = 0;
    pkg::uint8_array mul{}, top{};
    if (!m_rsp.unpack(api, &status, h, out, &mul, &top))
        return read_failed;
    if (int32_t rc = copy_shape("mulres shape size {} is less than  {}", __LINE__, mul, mine.stMulRes))
        return rc;
    if (int32_t rc = copy_shape("topnres shape size {} is less than to {}", __LINE__, top, mine.stTopNRes))
        return rc;
    return status;
}

int32_t ive::ZV_IVE_NPU_CreateMatMulHandle(ZV_IVE_MATMUL_HANDLE*, ZV_IVE_NPU_MATMUL_CTRL_T*) {
    return proxy::unsupported(mod, tag, __func__, __LINE__);
}
int32_t ive::ZV_IVE_NPU_DestroyMatMulHandle(ZV_IVE_MATMUL_HANDLE) {
    return proxy::unsupported(mod, tag, __func__, __LINE__);
}
int32_t ive::ZV_IVE_NPU_MatMul(ZV_IVE_MATMUL_HANDLE, ZV_IVE_MAU_MATMUL_INPUT_T*, ZV_IVE_MAU_MATMUL_OUTPUT_T*,
                               ZV_IVE_ENGINE_E, ZV_BOOL) {
    return proxy::unsupported(mod, tag, __func__, __LINE__);
}

}  // namespace ive
}  // namespace quil

namespace {

using quil::ive::ive;
using API = quil::pkg::native::IVE_API;
using quil::ive::BOX;
using quil::ive::IMG;

template <class F, class... P>
ZV_S32 run(const char* fn, int line, F&& body, const P*... p) {
    return quil::proxy::exported<ive>("ive", fn, line, std::forward<F>(body), p...);
}

// An operator export: the handle out-pointer and every record tested, then one call.
template <class... P>
ZV_S32 op(const char* fn, int line, API api, ZV_IVE_HANDLE* h, P*... recs, ZV_BOOL instant) {
    return run(fn, line, [&](ive& d) { return d.op(api, h, recs..., instant); }, h, recs...);
}

// A null pShape whose size is not 0 is refused like a null pointer.
bool shapes_ok(const ZV_IVE_MAU_MATMUL_INPUT_T* in, const ZV_IVE_MAU_MATMUL_OUTPUT_T* out) {
    auto ok = [](const ZV_IVE_MAU_BLOB_T& b) { return b.pShape || b.u8ShapeSize == 0; };
    return !in || !out || (ok(in->stMatQ) && ok(in->stMatB) && ok(out->stMulRes) && ok(out->stTopNRes));
}

}  // namespace

#define IVE_OP(api, ...) op<__VA_ARGS__>(__func__, __LINE__, API::api

extern "C" {

ZV_S32 QUIL_IVE_Init(ZV_VOID) {
    return run(__func__, __LINE__, [](ive& d) { return d.ZV_IVE_Init(); });
}
ZV_VOID QUIL_IVE_Exit(ZV_VOID) {
    (void)run(__func__, __LINE__, [](ive& d) {
        d.ZV_IVE_Exit();
        return 0;
    });
}
ZV_S32 QUIL_IVE_Query(ZV_IVE_HANDLE IveHandle, ZV_BOOL* pbFinish, ZV_BOOL bBlock) {
    if (IveHandle == 0) {
        quil::proxy::export_error("ive", __func__, __LINE__, "nil pointer");
        return quil::proxy::proxy_error(ive::module_number, 0x02);
    }
    return run(__func__, __LINE__, [&](ive& d) { return d.ZV_IVE_Query(IveHandle, pbFinish, bBlock); }, pbFinish);
}
ZV_S32 QUIL_IVE_DMA(ZV_IVE_HANDLE* h, ZV_IVE_SRC_DATA_T* s, ZV_IVE_DST_DATA_T* d, ZV_IVE_DMA_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_DMA, ZV_IVE_DATA_T, ZV_IVE_DATA_T, ZV_IVE_DMA_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_Add(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d, ZV_IVE_ADD_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Add, IMG, IMG, IMG, ZV_IVE_ADD_CTRL_T), h, s1, s2, d, c, i);
}
ZV_S32 QUIL_IVE_Sub(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d, ZV_IVE_SUB_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Sub, IMG, IMG, IMG, ZV_IVE_SUB_CTRL_T), h, s1, s2, d, c, i);
}
ZV_S32 QUIL_IVE_And(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_And, IMG, IMG, IMG), h, s1, s2, d, i);
}
ZV_S32 QUIL_IVE_Or(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Or, IMG, IMG, IMG), h, s1, s2, d, i);
}
ZV_S32 QUIL_IVE_Xor(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Xor, IMG, IMG, IMG), h, s1, s2, d, i);
}
ZV_S32 QUIL_IVE_Mse(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d, ZV_IVE_MSE_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Mse, IMG, IMG, IMG, ZV_IVE_MSE_CTRL_T), h, s1, s2, d, c, i);
}
ZV_S32 QUIL_IVE_CannyHysEdge(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d, ZV_IVE_HYS_EDGE_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_CannyHysEdge, IMG, IMG, IMG, ZV_IVE_HYS_EDGE_CTRL_T), h, s1, s2, d, c, i);
}
ZV_S32 QUIL_IVE_CannyEdge(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_CANNY_EDGE_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_CannyEdge, IMG, IMG, ZV_IVE_CANNY_EDGE_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_CCL(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_DST_MEM_INFO_T* b, ZV_IVE_CCL_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_CCL, IMG, IMG, ZV_IVE_MEM_INFO_T, ZV_IVE_CCL_CTRL_T), h, s, d, b, c, i);
}
ZV_S32 QUIL_IVE_Erode(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_ERODE_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Erode, IMG, IMG, ZV_IVE_ERODE_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_Dilate(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_DILATE_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Dilate, IMG, IMG, ZV_IVE_DILATE_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_Filter(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_FILTER_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Filter, IMG, IMG, ZV_IVE_FILTER_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_Hist(ZV_IVE_HANDLE* h, IMG* s, ZV_IVE_DST_MEM_INFO_T* d, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Hist, IMG, ZV_IVE_MEM_INFO_T), h, s, d, i);
}
ZV_S32 QUIL_IVE_EqualizeHist(ZV_IVE_HANDLE* h, IMG* s, ZV_IVE_DST_MEM_INFO_T* d, ZV_IVE_EQUALIZE_HIST_CTRL_T* c,
                             ZV_BOOL i) {
    return IVE_OP(ZV_IVE_EqualizeHist, IMG, ZV_IVE_MEM_INFO_T, ZV_IVE_EQUALIZE_HIST_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_Integ(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_INTEG_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Integ, IMG, IMG, ZV_IVE_INTEG_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_MagAndAng(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* mag, IMG* ang, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_MagAndAng, IMG, IMG, IMG, IMG), h, s1, s2, mag, ang, i);
}
ZV_S32 QUIL_IVE_Sobel(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_SOBEL_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Sobel, IMG, IMG, ZV_IVE_SOBEL_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_GMM(ZV_IVE_HANDLE* h, IMG* s, IMG* fg, IMG* bg, ZV_IVE_MEM_INFO_T* m, ZV_IVE_GMM_CTRL_T* c,
                    ZV_BOOL i) {
    return IVE_OP(ZV_IVE_GMM, IMG, IMG, IMG, ZV_IVE_MEM_INFO_T, ZV_IVE_GMM_CTRL_T), h, s, fg, bg, m, c, i);
}
ZV_S32 QUIL_IVE_GMM2(ZV_IVE_HANDLE* h, IMG* s, IMG* fg, IMG* bg, ZV_IVE_MEM_INFO_T* m, ZV_IVE_GMM2_CTRL_T* c,
                     ZV_BOOL i) {
    return IVE_OP(ZV_IVE_GMM2, IMG, IMG, IMG, ZV_IVE_MEM_INFO_T, ZV_IVE_GMM2_CTRL_T), h, s, fg, bg, m, c, i);
}
ZV_S32 QUIL_IVE_Thresh(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_THRESH_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_Thresh, IMG, IMG, ZV_IVE_THRESH_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_16BitTo8Bit(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_16BIT_TO_8BIT_CTRL_T* c, ZV_BOOL i) {
    return IVE_OP(ZV_IVE_16BitTo8Bit, IMG, IMG, ZV_IVE_16BIT_TO_8BIT_CTRL_T), h, s, d, c, i);
}
ZV_S32 QUIL_IVE_CSC(ZV_IVE_HANDLE* h, IMG* s, IMG* d, ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    return run(__func__, __LINE__, [&](ive& o) { return o.op(API::ZV_IVE_CSC, h, s, d, e, i); }, h, s, d);
}
ZV_S32 QUIL_IVE_CropImage(ZV_IVE_HANDLE* h, IMG* s, IMG* d[], BOX* b[], ZV_IVE_CROP_IMAGE_CTRL_T* c,
                          ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    return run(__func__, __LINE__,
               [&](ive& o) {
                   return o.crop(API::ZV_IVE_CropImage, h, s, nullptr, d, nullptr, b, nullptr, c, sizeof *c, e, i);
               },
               h, s, d, b, c);
}
ZV_S32 QUIL_IVE_CropResize(ZV_IVE_HANDLE* h, IMG* s, IMG* d[], BOX* b[], ZV_IVE_CROP_RESIZE_CTRL_T* c,
                           ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    return run(__func__, __LINE__,
               [&](ive& o) {
                   return o.crop(API::ZV_IVE_CropResize, h, s, nullptr, d, nullptr, b, nullptr, c, sizeof *c, e, i);
               },
               h, s, d, b, c);
}
ZV_S32 QUIL_IVE_CropResizeForSplitYUV(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d1[], IMG* d2[], BOX* b[],
                                      ZV_IVE_CROP_RESIZE_CTRL_T* c, ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    return run(__func__, __LINE__,
               [&](ive& o) {
                   return o.crop(API::ZV_IVE_CropResizeForSplitYUV, h, s1, s2, d1, d2, b, nullptr, c, sizeof *c, e, i);
               },
               h, s1, s2, d1, d2, b, c);
}
ZV_S32 QUIL_IVE_CropResize2(ZV_IVE_HANDLE* h, IMG* s, IMG* d[], BOX* sb[], BOX* db[], ZV_IVE_CROP_IMAGE_CTRL_T* c,
                            ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    return run(__func__, __LINE__,
               [&](ive& o) {
                   return o.crop(API::ZV_IVE_CropResize2, h, s, nullptr, d, nullptr, sb, db, c, sizeof *c, e, i);
               },
               h, s, d, sb, db, c);
}
ZV_S32 QUIL_IVE_CropResize2ForSplitYUV(ZV_IVE_HANDLE* h, IMG* s1, IMG* s2, IMG* d1[], IMG* d2[], BOX* sb[],
                                       BOX* db[], ZV_IVE_CROP_IMAGE_CTRL_T* c, ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    return run(__func__, __LINE__,
               [&](ive& o) {
                   return o.crop(API::ZV_IVE_CropResize2ForSplitYUV, h, s1, s2, d1, d2, sb, db, c, sizeof *c, e, i);
               },
               h, s1, s2, d1, d2, sb, db, c);
}
ZV_S32 QUIL_IVE_MAU_MatMul(ZV_IVE_HANDLE* h, ZV_IVE_MAU_MATMUL_INPUT_T* in, ZV_IVE_MAU_MATMUL_OUTPUT_T* out,
                           ZV_IVE_MAU_MATMUL_CTRL_T* c, ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    if (h && in && out && c && !shapes_ok(in, out)) {
        quil::proxy::export_error("ive", __func__, __LINE__, "nil pointer");
        return quil::proxy::proxy_error(ive::module_number, 0x02);
    }
    return run(__func__, __LINE__, [&](ive& o) { return o.ZV_IVE_MAU_MatMul(h, in, out, c, e, i); }, h, in, out, c);
}
ZV_S32 QUIL_IVE_NPU_CreateMatMulHandle(ZV_IVE_MATMUL_HANDLE* ph, ZV_IVE_NPU_MATMUL_CTRL_T* c) {
    return run(__func__, __LINE__, [&](ive& o) { return o.ZV_IVE_NPU_CreateMatMulHandle(ph, c); }, ph, c);
}
ZV_S32 QUIL_IVE_NPU_DestroyMatMulHandle(ZV_IVE_MATMUL_HANDLE hh) {
    return run(__func__, __LINE__, [&](ive& o) { return o.ZV_IVE_NPU_DestroyMatMulHandle(hh); },
               static_cast<const void*>(hh));
}
ZV_S32 QUIL_IVE_NPU_MatMul(ZV_IVE_MATMUL_HANDLE hh, ZV_IVE_MAU_MATMUL_INPUT_T* in, ZV_IVE_MAU_MATMUL_OUTPUT_T* out,
                           ZV_IVE_ENGINE_E e, ZV_BOOL i) {
    return run(__func__, __LINE__, [&](ive& o) { return o.ZV_IVE_NPU_MatMul(hh, in, out, e, i); },
               static_cast<const void*>(hh), in, out);
}

}  // extern "C"
