// The vision module's rows, forwarded to libzv_ive. Records reach the library as the host sent
// them, except what the worker owns for one call: the crop calls' pointer arrays (over aligned
// copies of the blobs, refused when a blob holds fewer records than the control's count), the
// matrix records' shapes (worker copies of the shape blobs) and their data addresses (this
// process's mapping of the card memory each record names, or null when it names none), the
// model path (a NUL-terminated copy), and an operator's bInstant (its task runs within the call).
// Matrix handles are those the library gave this worker.
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "worker/impl/card_map.hpp"
#include "worker/native/media/frame.hpp"
#include "worker/native/media/ive_records.hpp"
#include "zv_ive_api.h"

namespace quil {
namespace worker {
namespace media {

namespace {

using Q = pkg::device::ive_response;
using R = pkg::device::ive_request;
using API = pkg::native::IVE_API;
using blob = pkg::uint8_array;
using u64 = uint64_t;
using u32 = uint32_t;
using s32 = int32_t;
using IMG = ZV_IVE_IMAGE_T;
using BOX = ZV_IVE_RECT_U16_T;
using MEM = ZV_IVE_MEM_INFO_T;
using ENG = ZV_IVE_ENGINE_E;

static_assert(sizeof(IMG) == 72 && sizeof(ZV_IVE_DATA_T) == 32 && sizeof(MEM) == 24 && sizeof(BOX) == 8,
              "vision records bind the wire");
static_assert(sizeof(ZV_IVE_DMA_CTRL_T) == 24 && sizeof(ZV_IVE_ADD_CTRL_T) == 2 && sizeof(ZV_IVE_SUB_CTRL_T) == 4 &&
                  sizeof(ZV_IVE_MSE_CTRL_T) == 2 && sizeof(ZV_IVE_HYS_EDGE_CTRL_T) == 4 &&
                  sizeof(ZV_IVE_CANNY_EDGE_CTRL_T) == 1 && sizeof(ZV_IVE_CCL_CTRL_T) == 4 &&
                  sizeof(ZV_IVE_ERODE_CTRL_T) == 25 && sizeof(ZV_IVE_DILATE_CTRL_T) == 25 &&
                  sizeof(ZV_IVE_FILTER_CTRL_T) == 100 && sizeof(ZV_IVE_EQUALIZE_HIST_CTRL_T) == 4 &&
                  sizeof(ZV_IVE_INTEG_CTRL_T) == 4 && sizeof(ZV_IVE_SOBEL_CTRL_T) == 100 &&
                  sizeof(ZV_IVE_GMM_CTRL_T) == 16 && sizeof(ZV_IVE_GMM2_CTRL_T) == 20 &&
                  sizeof(ZV_IVE_THRESH_CTRL_T) == 12 && sizeof(ZV_IVE_16BIT_TO_8BIT_CTRL_T) == 8,
              "vision control records bind the wire");
static_assert(sizeof(ZV_IVE_MAU_BLOB_T) == 32 && sizeof(ZV_IVE_MAU_MATMUL_INPUT_T) == 64 &&
                  sizeof(ZV_IVE_MAU_MATMUL_OUTPUT_T) == 64 && sizeof(ZV_IVE_MAU_MATMUL_CTRL_T) == 24 &&
                  sizeof(ZV_IVE_NPU_MATMUL_CTRL_T) == 16 && sizeof(ENG) == 4 && sizeof(ZV_IVE_MATMUL_HANDLE) == 8,
              "matrix records bind the wire");

constexpr int32_t id(API a) { return static_cast<int32_t>(a); }
constexpr s32 k_illegal = illegal_param<Q>::code;

// A reply element: a byte vector goes as a blob, anything else as it is.
template <class T>
const T& wire(const T& v) {
    return v;
}
inline blob wire(const std::vector<uint8_t>& v) { return blob{v.data(), static_cast<uint32_t>(v.size())}; }

// `serve` whose body may refuse the request (nullopt: the dispatcher's -1 reply).
template <class... Ins, class F>
bool serve_checked(Q* q, R* r, F&& f) {
    std::tuple<Ins...> ins{};
    const auto api = q->get_api();
    if (!std::apply([&](Ins&... v) { return q->unpack(api, &v...); }, ins))
        return false;
    if (!enums_in_range(q, ins)) {
        using outs_t = typename decltype(std::apply(std::forward<F>(f), ins))::value_type;
        outs_t refusal{};
        std::get<0>(refusal) = illegal_param<Q>::code;
        return std::apply([&](auto&... o) { return r->pack(api, wire(o)...); }, refusal);
    }
    auto outs = [&] {
        job_scope job;  // every range the call checks stays pinned until its card call returned
        return std::apply(std::forward<F>(f), ins);
    }();
    if (!outs)
        return false;
    return std::apply([&](auto&... o) { return r->pack(api, wire(o)...); }, *outs);
}

// Every card range an operator's records name must lie in memory this process holds (the one
// rule, check_held), refused with ZV_ERR_IVE_ILLEGAL_PARAM and one log line before the library
// sees it, over the bytes the engine really reads and writes: an operator's image rows at the
// line length the engine gives them (its width in 128-bit words at the port's sample size), a
// data record's rows at its stride, a memory record's size or what the operator needs of it; an
// engine call's image (a crop, a colour conversion) as the image engines step over its format.
// Control records name no memory.
static_assert(k_illegal == ZV_ERR_IVE_ILLEGAL_PARAM, "the vision illegal-parameter code");
constexpr const char* k_mod = "ive";

// The ranges an operator's records name, as one check_held each (refused with the vision
// illegal-parameter code and one log line).
s32 held_operator_range(const char* what, u64 phy, u64 size) {
    return check_held(k_mod, "operator", what, phy, size, k_illegal);
}

// An image an engine call (a crop, a colour conversion) gives the image engines: its format in
// enGlbType, its planes stepped over at the wider of their strides and the row's bytes (the
// engines read a chroma plane at the luma stride, `pitch` at least: a split picture's chroma at
// its luma's), a semi-planar format's chroma plane half the rows.
s32 held_picture(const IMG& img, u64 pitch = 0) {
    int32_t fmt = 0;
    std::memcpy(&fmt, &img.enGlbType, sizeof fmt);
    const u64 row = row_bytes(fmt, img.u32Width);
    u64 luma = img.au32Stride[0] > row ? img.au32Stride[0] : row;
    if (pitch > luma)
        luma = pitch;
    if (s32 rc = check_held(k_mod, "engine call", "image", img.au64PhyAddr[0], luma * img.u32Height, k_illegal))
        return rc;
    const u64 rows = chroma_rows_after_luma(fmt, img.u32Height);
    if (rows == 0 || img.au64PhyAddr[1] == 0)
        return 0;
    const u64 chroma = img.au32Stride[1] > luma ? img.au32Stride[1] : luma;
    return check_held(k_mod, "engine call", "image", img.au64PhyAddr[1], chroma * rows, k_illegal);
}
s32 held_pictures(const std::vector<IMG>& items, u64 pitch = 0) {
    for (const IMG& t : items) {
        if (s32 rc = held_picture(t, pitch))
            return rc;
    }
    return 0;
}
// A split picture (its luma image, its chroma image of half the rows in plane 0), and its
// destinations by pairs: every chroma image read at its luma's stride.
s32 held_split(const IMG& luma, const IMG& chroma) {
    if (s32 rc = held_picture(luma))
        return rc;
    return held_picture(chroma, luma.au32Stride[0]);
}
s32 held_splits(const std::vector<IMG>& lumas, const std::vector<IMG>& chromas) {
    for (size_t i = 0; i < lumas.size() && i < chromas.size(); ++i) {
        if (s32 rc = held_split(lumas[i], chromas[i]))
            return rc;
    }
    return 0;
}

// An operator of ids 3 to 24: the records in element order, then bInstant; status and handle. The
// task runs to its end within the call (the driver's instant execution, whatever bInstant asks),
// so the ranges its records name stay pinned while the engine uses them; its finish record is
// left for the host's query.
template <auto F, API A, class... Recs>
bool op(Q* q, R* r) {
    return serve<Recs..., ZV_BOOL>(q, r, [](Recs... recs, ZV_BOOL) {
        ive_records::operator_records records;
        (records.add(recs), ...);
        ZV_IVE_HANDLE h = 0;
        s32 rc = records.check(A, held_operator_range);
        if (rc == 0)
            rc = F(&h, &recs..., ZV_TRUE);
        return std::make_tuple(rc, h);
    });
}

// The records of one array blob, aligned, with the pointer array over them; empty when the blob
// holds fewer than `n` records (the library takes the count from the control record).
template <class T>
struct records {
    bool take(const blob& b, size_t n) {
        if (static_cast<size_t>(b.size) / sizeof(T) < n)
            return false;
        items.resize(n);
        if (n)
            std::memcpy(items.data(), b.data, n * sizeof(T));
        ptrs.resize(n);
        for (size_t i = 0; i < n; ++i)
            ptrs[i] = &items[i];
        return true;
    }
    T** get() { return ptrs.data(); }
    bool in_range() const { return records_in_range("array record", items.data(), items.size()); }
    std::vector<T> items;
    std::vector<T*> ptrs;
};

using handle_reply = std::optional<std::tuple<s32, ZV_IVE_HANDLE>>;

// Shape of a matrix record over a worker copy of its shape blob; u8ShapeSize keeps the low 8 bits
// of the dimension count.
struct shape {
    void attach(ZV_IVE_MAU_BLOB_T& rec, const blob& b) {
        dims.assign(b.size / 4 + 1, 0);  // never empty, so pShape always names worker memory
        if (b.size >= 4)
            std::memcpy(dims.data(), b.data, (b.size / 4) * 4);
        rec.pShape = dims.data();
        rec.u8ShapeSize = static_cast<ZV_U8>(b.size / 4);
    }
    void own(ZV_IVE_MAU_BLOB_T& rec) {  // worker storage of the record's own size
        dims.assign(static_cast<size_t>(rec.u8ShapeSize) + 1, 0);
        rec.pShape = dims.data();
    }
    // The record's shape after the call, cut to the worker's storage.
    std::vector<uint8_t> bytes(const ZV_IVE_MAU_BLOB_T& rec) const {
        const size_t n = std::min<size_t>(rec.u8ShapeSize, dims.size());
        std::vector<uint8_t> out(n * 4);
        if (n)
            std::memcpy(out.data(), dims.data(), n * 4);
        return out;
    }
    std::vector<ZV_S32> dims;
};

// Product of a 2-D shape's dimensions times 4 bytes; 0 when it is not one.
u64 span2(const ZV_IVE_MAU_BLOB_T& rec, long rows_dim, long cols_dim) {
    if (!rec.pShape || rec.u8ShapeSize != 2)
        return 0;
    const long a = rec.pShape[rows_dim], b = rec.pShape[cols_dim];
    if (a <= 0 || b <= 0)
        return 0;
    return static_cast<u64>(a) * static_cast<u64>(b) * 4u;
}

// Data addresses of the matrix records: this process's mapping of the card memory named by
// u64PhyAddr over the bytes the multiply touches, null when the range is no allocated card memory.
class matrix_maps {
public:
    void point(ZV_IVE_MAU_BLOB_T& rec, u64 bytes) {
        rec.pVirAddr = nullptr;
        if (bytes == 0 || check_held(k_mod, "matrix", "matrix", rec.u64PhyAddr, bytes, k_illegal) != 0)
            return;
        auto m = std::make_unique<temp_map>(rec.u64PhyAddr, static_cast<uint32_t>(bytes));
        rec.pVirAddr = m->get();
        m_maps.push_back(std::move(m));
    }
    void point_all(ZV_IVE_MAU_MATMUL_INPUT_T& in, ZV_IVE_MAU_MATMUL_OUTPUT_T& out, long top_n) {
        const auto& qs = in.stMatQ;
        const auto& bs = in.stMatB;
        point(in.stMatQ, span2(qs, 0, 1));
        point(in.stMatB, span2(bs, 0, 1));
        u64 rows = 0, cols = 0;
        if (qs.pShape && qs.u8ShapeSize == 2 && qs.pShape[0] > 0)
            rows = static_cast<u64>(qs.pShape[0]);
        if (bs.pShape && bs.u8ShapeSize == 2 && bs.pShape[0] > 0)
            cols = static_cast<u64>(bs.pShape[0]);
        point(out.stMulRes, rows * cols * 4u);
        const u64 top = top_n <= 0 ? 0 : std::min<u64>(static_cast<u64>(top_n), cols);
        point(out.stTopNRes, rows * top * 4u);
    }

private:
    std::vector<std::unique_ptr<temp_map>> m_maps;
};

// Matrix handles the library gave this worker.
std::mutex g_handles_mtx;
std::set<u64> g_handles;

bool live(u64 h) {
    std::lock_guard<std::mutex> lock(g_handles_mtx);
    return g_handles.count(h) != 0;
}

}  // namespace

table<Q, R> ive_table() {
    return {
        {id(API::ZV_IVE_Init), [](Q* q, R* r) { return serve<>(q, r, [] { return std::make_tuple(ZV_IVE_Init()); }); }},
        {id(API::ZV_IVE_Exit),
         [](Q* q, R* r) {
             return serve<>(q, r, [] {
                 ZV_IVE_Exit();
                 return std::tuple<>{};
             });
         }},
        {id(API::ZV_IVE_Query),
         [](Q* q, R* r) {
             return serve<ZV_IVE_HANDLE, ZV_BOOL>(q, r, [](ZV_IVE_HANDLE h, ZV_BOOL block) {
                 ZV_BOOL finish = ZV_FALSE;
                 const s32 rc = ZV_IVE_Query(h, &finish, block);
                 return std::make_tuple(rc, finish);
             });
         }},
        {id(API::ZV_IVE_DMA), op<ZV_IVE_DMA, API::ZV_IVE_DMA, ZV_IVE_DATA_T, ZV_IVE_DATA_T, ZV_IVE_DMA_CTRL_T>},
        {id(API::ZV_IVE_Add), op<ZV_IVE_Add, API::ZV_IVE_Add, IMG, IMG, IMG, ZV_IVE_ADD_CTRL_T>},
        {id(API::ZV_IVE_Sub), op<ZV_IVE_Sub, API::ZV_IVE_Sub, IMG, IMG, IMG, ZV_IVE_SUB_CTRL_T>},
        {id(API::ZV_IVE_And), op<ZV_IVE_And, API::ZV_IVE_And, IMG, IMG, IMG>},
        {id(API::ZV_IVE_Or), op<ZV_IVE_Or, API::ZV_IVE_Or, IMG, IMG, IMG>},
        {id(API::ZV_IVE_Xor), op<ZV_IVE_Xor, API::ZV_IVE_Xor, IMG, IMG, IMG>},
        {id(API::ZV_IVE_Mse), op<ZV_IVE_Mse, API::ZV_IVE_Mse, IMG, IMG, IMG, ZV_IVE_MSE_CTRL_T>},
        {id(API::ZV_IVE_CannyHysEdge), op<ZV_IVE_CannyHysEdge, API::ZV_IVE_CannyHysEdge, IMG, IMG, IMG, ZV_IVE_HYS_EDGE_CTRL_T>},
        {id(API::ZV_IVE_CannyEdge), op<ZV_IVE_CannyEdge, API::ZV_IVE_CannyEdge, IMG, IMG, ZV_IVE_CANNY_EDGE_CTRL_T>},
        {id(API::ZV_IVE_CCL), op<ZV_IVE_CCL, API::ZV_IVE_CCL, IMG, IMG, MEM, ZV_IVE_CCL_CTRL_T>},
        {id(API::ZV_IVE_Erode), op<ZV_IVE_Erode, API::ZV_IVE_Erode, IMG, IMG, ZV_IVE_ERODE_CTRL_T>},
        {id(API::ZV_IVE_Dilate), op<ZV_IVE_Dilate, API::ZV_IVE_Dilate, IMG, IMG, ZV_IVE_DILATE_CTRL_T>},
        {id(API::ZV_IVE_Filter), op<ZV_IVE_Filter, API::ZV_IVE_Filter, IMG, IMG, ZV_IVE_FILTER_CTRL_T>},
        {id(API::ZV_IVE_Hist), op<ZV_IVE_Hist, API::ZV_IVE_Hist, IMG, MEM>},
        {id(API::ZV_IVE_EqualizeHist), op<ZV_IVE_EqualizeHist, API::ZV_IVE_EqualizeHist, IMG, MEM, ZV_IVE_EQUALIZE_HIST_CTRL_T>},
        {id(API::ZV_IVE_Integ), op<ZV_IVE_Integ, API::ZV_IVE_Integ, IMG, IMG, ZV_IVE_INTEG_CTRL_T>},
        {id(API::ZV_IVE_MagAndAng), op<ZV_IVE_MagAndAng, API::ZV_IVE_MagAndAng, IMG, IMG, IMG, IMG>},
        {id(API::ZV_IVE_Sobel), op<ZV_IVE_Sobel, API::ZV_IVE_Sobel, IMG, IMG, ZV_IVE_SOBEL_CTRL_T>},
        {id(API::ZV_IVE_GMM), op<ZV_IVE_GMM, API::ZV_IVE_GMM, IMG, IMG, IMG, MEM, ZV_IVE_GMM_CTRL_T>},
        {id(API::ZV_IVE_GMM2), op<ZV_IVE_GMM2, API::ZV_IVE_GMM2, IMG, IMG, IMG, MEM, ZV_IVE_GMM2_CTRL_T>},
        {id(API::ZV_IVE_Thresh), op<ZV_IVE_Thresh, API::ZV_IVE_Thresh, IMG, IMG, ZV_IVE_THRESH_CTRL_T>},
        {id(API::ZV_IVE_16BitTo8Bit), op<ZV_IVE_16BitTo8Bit, API::ZV_IVE_16BitTo8Bit, IMG, IMG, ZV_IVE_16BIT_TO_8BIT_CTRL_T>},
        {id(API::ZV_IVE_CropImage),
         [](Q* q, R* r) {
             return serve_checked<IMG, blob, blob, ZV_IVE_CROP_IMAGE_CTRL_T, ENG, ZV_BOOL>(
                 q, r, [](IMG src, blob dst, blob box, ZV_IVE_CROP_IMAGE_CTRL_T ctrl, ENG eng, ZV_BOOL i) -> handle_reply {
                     records<IMG> d;
                     records<BOX> b;
                     if (!d.take(dst, ctrl.u16Num) || !b.take(box, ctrl.u16Num))
                         return std::nullopt;
                     if (!d.in_range())
                         return std::make_tuple(k_illegal, ZV_IVE_HANDLE{0});
                     ZV_IVE_HANDLE h = 0;
                     s32 rc = held_picture(src);
                     rc = rc != 0 ? rc : held_pictures(d.items);
                     if (rc == 0)
                         rc = ZV_IVE_CropImage(&h, &src, d.get(), b.get(), &ctrl, eng, i);
                     return std::make_tuple(rc, h);
                 });
         }},
        {id(API::ZV_IVE_CropResize),
         [](Q* q, R* r) {
             return serve_checked<IMG, blob, blob, ZV_IVE_CROP_RESIZE_CTRL_T, ENG, ZV_BOOL>(
                 q, r, [](IMG src, blob dst, blob box, ZV_IVE_CROP_RESIZE_CTRL_T ctrl, ENG eng, ZV_BOOL i) -> handle_reply {
                     records<IMG> d;
                     records<BOX> b;
                     if (!d.take(dst, ctrl.u16Num) || !b.take(box, ctrl.u16Num))
                         return std::nullopt;
                     if (!d.in_range())
                         return std::make_tuple(k_illegal, ZV_IVE_HANDLE{0});
                     ZV_IVE_HANDLE h = 0;
                     s32 rc = held_picture(src);
                     rc = rc != 0 ? rc : held_pictures(d.items);
                     if (rc == 0)
                         rc = ZV_IVE_CropResize(&h, &src, d.get(), b.get(), &ctrl, eng, i);
                     return std::make_tuple(rc, h);
                 });
         }},
        {id(API::ZV_IVE_CropResizeForSplitYUV),
         [](Q* q, R* r) {
             return serve_checked<IMG, IMG, blob, blob, blob, ZV_IVE_CROP_RESIZE_CTRL_T, ENG, ZV_BOOL>(
                 q, r,
                 [](IMG s1, IMG s2, blob dst1, blob dst2, blob box, ZV_IVE_CROP_RESIZE_CTRL_T ctrl, ENG eng,
                    ZV_BOOL i) -> handle_reply {
                     records<IMG> d1, d2;
                     records<BOX> b;
                     if (!d1.take(dst1, ctrl.u16Num) || !d2.take(dst2, ctrl.u16Num) || !b.take(box, ctrl.u16Num))
                         return std::nullopt;
                     if (!d1.in_range() || !d2.in_range())
                         return std::make_tuple(k_illegal, ZV_IVE_HANDLE{0});
                     ZV_IVE_HANDLE h = 0;
                     s32 rc = held_split(s1, s2);
                     rc = rc != 0 ? rc : held_splits(d1.items, d2.items);
                     if (rc == 0)
                         rc = ZV_IVE_CropResizeForSplitYUV(&h, &s1, &s2, d1.get(), d2.get(), b.get(), &ctrl, eng, i);
                     return std::make_tuple(rc, h);
                 });
         }},
        {id(API::ZV_IVE_CSC),
         [](Q* q, R* r) {
             return serve<IMG, IMG, ENG, ZV_BOOL>(q, r, [](IMG src, IMG dst, ENG eng, ZV_BOOL i) {
                 ZV_IVE_HANDLE h = 0;
                 s32 rc = held_picture(src);
                 rc = rc != 0 ? rc : held_picture(dst);
                 if (rc == 0)
                     rc = ZV_IVE_CSC(&h, &src, &dst, eng, i);
                 return std::make_tuple(rc, h);
             });
         }},
        {id(API::ZV_IVE_CropResize2),
         [](Q* q, R* r) {
             return serve_checked<IMG, blob, blob, blob, ZV_IVE_CROP_IMAGE_CTRL_T, ENG, ZV_BOOL>(
                 q, r,
                 [](IMG src, blob dst, blob sbox, blob dbox, ZV_IVE_CROP_IMAGE_CTRL_T ctrl, ENG eng,
                    ZV_BOOL i) -> handle_reply {
                     records<IMG> d;
                     records<BOX> sb, db;
                     if (!d.take(dst, ctrl.u16Num) || !sb.take(sbox, ctrl.u16Num) || !db.take(dbox, ctrl.u16Num))
                         return std::nullopt;
                     if (!d.in_range())
                         return std::make_tuple(k_illegal, ZV_IVE_HANDLE{0});
                     ZV_IVE_HANDLE h = 0;
                     s32 rc = held_picture(src);
                     rc = rc != 0 ? rc : held_pictures(d.items);
                     if (rc == 0)
                         rc = ZV_IVE_CropResize2(&h, &src, d.get(), sb.get(), db.get(), &ctrl, eng, i);
                     return std::make_tuple(rc, h);
                 });
         }},
        {id(API::ZV_IVE_CropResize2ForSplitYUV),
         [](Q* q, R* r) {
             return serve_checked<IMG, IMG, blob, blob, blob, blob, ZV_IVE_CROP_IMAGE_CTRL_T, ENG, ZV_BOOL>(
                 q, r,
                 [](IMG s1, IMG s2, blob dst1, blob dst2, blob sbox, blob dbox, ZV_IVE_CROP_IMAGE_CTRL_T ctrl, ENG eng,
                    ZV_BOOL i) -> handle_reply {
                     records<IMG> d1, d2;
                     records<BOX> sb, db;
                     const size_t n = ctrl.u16Num;
                     if (!d1.take(dst1, n) || !d2.take(dst2, n) || !sb.take(sbox, n) || !db.take(dbox, n))
                         return std::nullopt;
                     if (!d1.in_range() || !d2.in_range())
                         return std::make_tuple(k_illegal, ZV_IVE_HANDLE{0});
                     ZV_IVE_HANDLE h = 0;
                     s32 rc = held_split(s1, s2);
                     rc = rc != 0 ? rc : held_splits(d1.items, d2.items);
                     if (rc == 0)
                         rc = ZV_IVE_CropResize2ForSplitYUV(&h, &s1, &s2, d1.get(), d2.get(), sb.get(), db.get(), &ctrl,
                                                            eng, i);
                     return std::make_tuple(rc, h);
                 });
         }},
        {id(API::ZV_IVE_MAU_MatMul),
         [](Q* q, R* r) {
             return serve_checked<ZV_IVE_MAU_MATMUL_INPUT_T, ZV_IVE_MAU_MATMUL_OUTPUT_T, ZV_IVE_MAU_MATMUL_CTRL_T, ENG,
                                  ZV_BOOL, blob, blob, blob, blob>(
                 q, r,
                 [](ZV_IVE_MAU_MATMUL_INPUT_T in, ZV_IVE_MAU_MATMUL_OUTPUT_T out, ZV_IVE_MAU_MATMUL_CTRL_T ctrl,
                    ENG eng, ZV_BOOL i, blob mq, blob mb, blob mm, blob mt) {
                     const ZV_IVE_MAU_MATMUL_OUTPUT_T received = out;
                     shape sq, sb, sm, st;
                     sq.attach(in.stMatQ, mq);
                     sb.attach(in.stMatB, mb);
                     sm.attach(out.stMulRes, mm);
                     st.attach(out.stTopNRes, mt);
                     matrix_maps maps;
                     maps.point_all(in, out, ctrl.bEnableTopNRes ? ctrl.s32TopN : 0);
                     ZV_IVE_HANDLE h = 0;
                     const s32 rc = ZV_IVE_MAU_MatMul(&h, &in, &out, &ctrl, eng, i);
                     return std::make_optional(std::make_tuple(rc, h, received, sm.bytes(out.stMulRes), st.bytes(out.stTopNRes)));
                 });
         }},
        {id(API::ZV_IVE_NPU_CreateMatMulHandle),
         [](Q* q, R* r) {
             return serve<ZV_IVE_NPU_MATMUL_CTRL_T, blob>(q, r, [](ZV_IVE_NPU_MATMUL_CTRL_T ctrl, blob path) {
                 std::string dir;
                 for (uint32_t n = 0; path.data && n < path.size && path.data[n] != 0; ++n)
                     dir.push_back(static_cast<char>(path.data[n]));
                 ctrl.pchModelDir = const_cast<ZV_CHAR*>(reinterpret_cast<const ZV_CHAR*>(dir.c_str()));
                 ZV_IVE_MATMUL_HANDLE h = 0;
                 const s32 rc = ZV_IVE_NPU_CreateMatMulHandle(&h, &ctrl);
                 if (rc == 0 && h != 0) {
                     std::lock_guard<std::mutex> lock(g_handles_mtx);
                     g_handles.insert(h);
                 }
                 return std::make_tuple(rc, static_cast<u64>(h));
             });
         }},
        {id(API::ZV_IVE_NPU_DestroyMatMulHandle),
         [](Q* q, R* r) {
             return serve_checked<u64>(q, r, [](u64 h) -> std::optional<std::tuple<s32>> {
                 std::lock_guard<std::mutex> lock(g_handles_mtx);
                 if (!g_handles.count(h))
                     return std::nullopt;
                 ZV_IVE_MATMUL_HANDLE local = h;
                 const s32 rc = ZV_IVE_NPU_DestroyMatMulHandle(local);
                 if (rc == 0)
                     g_handles.erase(h);
                 return std::make_tuple(rc);
             });
         }},
        {id(API::ZV_IVE_NPU_MatMul),
         [](Q* q, R* r) {
             using reply = std::tuple<s32, ZV_IVE_MAU_MATMUL_OUTPUT_T, std::vector<uint8_t>, std::vector<uint8_t>>;
             return serve_checked<u64, ZV_IVE_MAU_MATMUL_INPUT_T, ZV_IVE_MAU_MATMUL_OUTPUT_T, ENG, ZV_BOOL, blob, blob>(
                 q, r,
                 [](u64 h, ZV_IVE_MAU_MATMUL_INPUT_T in, ZV_IVE_MAU_MATMUL_OUTPUT_T out, ENG eng, ZV_BOOL i, blob mq,
                    blob mb) -> std::optional<reply> {
                     if (!live(h))
                         return std::nullopt;
                     const ZV_IVE_MAU_MATMUL_OUTPUT_T received = out;
                     shape sq, sb, sm, st;
                     sq.attach(in.stMatQ, mq);
                     sb.attach(in.stMatB, mb);
                     sm.own(out.stMulRes);
                     st.own(out.stTopNRes);
                     matrix_maps maps;
                     maps.point_all(in, out, 0);
                     const s32 rc = ZV_IVE_NPU_MatMul(h, &in, &out, eng, i);
                     // the sender's own addresses go back: no worker address leaves the card
                     ZV_IVE_MAU_MATMUL_OUTPUT_T back = out;
                     back.stMulRes.pShape = received.stMulRes.pShape;
                     back.stMulRes.pVirAddr = received.stMulRes.pVirAddr;
                     back.stTopNRes.pShape = received.stTopNRes.pShape;
                     back.stTopNRes.pVirAddr = received.stTopNRes.pVirAddr;
                     return reply{rc, back, sm.bytes(out.stMulRes), st.bytes(out.stTopNRes)};
                 });
         }},
    };
}

}  // namespace media
}  // namespace worker
}  // namespace quil
