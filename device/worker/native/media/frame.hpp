#pragma once

// The media handler frame: a handler is one row binding an API id to a function of the card
// library. `serve<Ins...>` reads the request's elements at exactly the sizes of Ins (a
// uint8_array is a blob view), refuses a missing or mis-sized element before anything is called,
// checks every enumeration among them as an integer (wire_enum.hpp), calls `f` with the values and
// packs what `f` returns (element 0 first) under the request's id. False sends the dispatcher's
// single -1 reply.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logger.hpp"
#include "native/modules.hpp"
#include "worker/impl/card_map.hpp"
#include "worker/native/media/wire_enum_types.hpp"
#include "zv_base_type.h"
#include "zv_video_type.h"

namespace quil {
namespace worker {
namespace media {

// The illegal-parameter code of a module's calls, answered for an enumeration out of range. The
// system module has none of its own: its rows name theirs (serve_or).
template <class Resp>
struct illegal_param;
template <>
struct illegal_param<pkg::device::vdec_response> {
    static constexpr int32_t code = static_cast<int32_t>(0x8008010Au);  // ZV_ERR_VDEC_ILLEGAL_PARAM
};
template <>
struct illegal_param<pkg::device::venc_response> {
    static constexpr int32_t code = static_cast<int32_t>(0x80070203u);  // ZV_ERR_VENC_ILLEGAL_PARAM
};
template <>
struct illegal_param<pkg::device::ivps_response> {
    static constexpr int32_t code = static_cast<int32_t>(0x800D010Au);  // the core's illegal parameter
};
template <>
struct illegal_param<pkg::device::ive_response> {
    static constexpr int32_t code = static_cast<int32_t>(0x8015000Au);  // ZV_ERR_IVE_ILLEGAL_PARAM
};
template <>
struct illegal_param<pkg::device::dmadim_response> {
    static constexpr int32_t code = static_cast<int32_t>(0x8010000Au);  // ZV_ERR_DMA_ILLEGAL_PARAM
};
template <>
struct illegal_param<pkg::device::dsp_response> {
    static constexpr int32_t code = static_cast<int32_t>(0x80040003u);  // ZV_DSP_PARA_FAIL
};

// Logs the first enumeration out of range among a call's elements; true when there is none.
template <class Resp, class... Ins>
bool enums_in_range(const Resp* q, const std::tuple<Ins...>& ins) {
    wire_fault fault;
    int element = -1;
    auto one = [&](const auto& v) {
        ++element;
        return wire_ok(v, &fault);
    };
    if (std::apply([&](const Ins&... v) { return (one(v) && ...); }, ins))
        return true;
    QUIL_LOG(spdlog::level::err, "native", "module {} call {}: element {} {} = {} is out of range, refused",
             static_cast<int>(Resp::native_module), static_cast<int>(q->get_api()), element, fault.field,
             fault.value);
    return false;
}
// Logs the first enumeration out of range among `n` records of an array blob; true when there is
// none.
template <class T>
bool records_in_range(const char* what, const T* items, size_t n) {
    wire_fault fault;
    for (size_t i = 0; i < n; ++i) {
        if (!wire_ok(items[i], &fault)) {
            QUIL_LOG(spdlog::level::err, "native", "{} {}: {} = {} is out of range, refused", what, i, fault.field,
                     fault.value);
            return false;
        }
    }
    return true;
}
// The answer to a refused call: the reply the row would send, element 0 `code`, the rest zero.
template <class Outs, class Code, class Req, class Api>
bool pack_refusal(Req* r, Api api, Code code) {
    Outs outs{};
    std::get<0>(outs) = static_cast<std::tuple_element_t<0, Outs>>(code);
    return std::apply([&](auto&... o) { return r->pack(api, o...); }, outs);
}
template <class... Ins>
constexpr bool any_enum_v = (carries_enum_v<Ins> || ...);

// `serve` whose answer to an enumeration out of range has element 0 `refusal` (a call whose
// element 0 is a value, or a system row with its area's code).
template <class... Ins, class Resp, class Req, class Code, class F>
bool serve_or(Resp* q, Req* r, Code refusal, F&& f) {
    std::tuple<Ins...> ins{};
    const auto api = q->get_api();
    if (!std::apply([&](Ins&... v) { return q->unpack(api, &v...); }, ins))
        return false;
    if constexpr (any_enum_v<Ins...>) {
        if (!enums_in_range(q, ins))
            return pack_refusal<decltype(std::apply(std::forward<F>(f), ins))>(r, api, refusal);
    }
    auto outs = [&] {
        job_scope job;  // every range the call checks stays pinned until its card call returned
        return std::apply(std::forward<F>(f), ins);
    }();
    return std::apply([&](auto&... o) { return r->pack(api, o...); }, outs);
}

// Every enumeration among the elements (a value or a record field) is checked as an integer
// first; one out of range is answered with the module's illegal-parameter code.
template <class... Ins, class Resp, class Req, class F>
bool serve(Resp* q, Req* r, F&& f) {
    if constexpr (any_enum_v<Ins...>) {
        using first = std::tuple_element_t<0, decltype(std::apply(f, std::declval<std::tuple<Ins...>&>()))>;
        static_assert(std::is_same_v<first, int32_t>, "a row answering a value names its refusal (serve_or)");
        return serve_or<Ins...>(q, r, illegal_param<Resp>::code, std::forward<F>(f));
    } else {
        return serve_or<Ins...>(q, r, 0, std::forward<F>(f));
    }
}

template <class Resp, class Req>
using table = std::unordered_map<int32_t, std::function<bool(Resp*, Req*)>>;

// A name or token from a blob: at most N - 1 bytes up to its first NUL, NUL-terminated; `get`
// is null for an empty blob.
template <size_t N>
struct bounded_name {
    explicit bounded_name(const pkg::uint8_array& blob) {
        size_t n = 0;
        while (blob.data && n < blob.size && n < N - 1 && blob.data[n] != 0) {
            m_text[n] = static_cast<char>(blob.data[n]);
            ++n;
        }
        m_text[n] = '\0';
        m_empty = blob.size == 0;
    }
    const ZV_S8* get() const { return m_empty ? nullptr : reinterpret_cast<const ZV_S8*>(m_text); }

private:
    char m_text[N] = {};
    bool m_empty = true;
};

inline uint64_t address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
inline void* pointer(uint64_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

// The chroma rows an engine finds right after the luma of a semi-planar image that names no
// chroma plane (address 0): half the rows for 4:2:0, as many for 4:2:2, none for other formats.
inline uint64_t chroma_rows_after_luma(int32_t format, uint32_t height) {
    switch (format) {
    case ZV_FORMAT_YUV420_SEMIPLANAR:
    case ZV_FORMAT_YUV420_SEMIPLANAR_VU:
    case ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010:
    case ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010:
        return (static_cast<uint64_t>(height) + 1) / 2;
    case ZV_FORMAT_YUV422_SEMIPLANAR:
    case ZV_FORMAT_YUV422_SEMIPLANAR_10BIT_P101010:
    case ZV_FORMAT_YUV422_SEMIPLANAR_10BIT_P010:
        return height;
    default:
        return 0;
    }
}

// The card ranges of an image's planes, each from its own address, checked by the one rule
// (check_held): plane 0 over `stride` x `height` bytes, a further plane over its stride x half the
// rows at least (a 4:2:0 chroma plane). A zero address names no plane; plane 0 then also covers
// the chroma of `format` that follows its luma (chroma_rows_after_luma). 0, or `illegal` with one
// log line.
inline int32_t check_planes(const char* module, const char* fn, const char* what, const uint64_t* phy,
                            const uint32_t* stride, int planes, uint32_t width, uint32_t height, int32_t illegal,
                            int32_t format = ZV_FORMAT_INVALID) {
    const uint64_t after_luma = planes > 1 && phy[1] == 0 ? chroma_rows_after_luma(format, height) : 0;
    for (int k = 0; k < planes; ++k) {
        if (phy[k] == 0)
            continue;
        const uint64_t pitch = stride[k] != 0 ? stride[k] : width;
        const uint64_t rows = k == 0 ? height + after_luma : (static_cast<uint64_t>(height) + 1) / 2;
        if (int32_t rc = check_held(module, fn, what, phy[k], pitch * rows, illegal))
            return rc;
    }
    return 0;
}

// A format field's bits: a caller may hold any value there.
inline int32_t format_bits(const ZV_IMG_FORMAT_E& f) {
    int32_t v = 0;
    std::memcpy(&v, &f, sizeof v);
    return v;
}
inline int32_t format_bits(int32_t f) { return f; }  // a record that holds the code as an integer

// ---- the ranges the image engines touch ----

// Bits of one sample of a format's first plane as the engines step over it; a format no engine
// takes counts as the widest pixel (the engines refuse it, and its check asks no less).
inline uint32_t sample_bits(int32_t format) {
    switch (format) {
    case ZV_FORMAT_YUV400:
    case ZV_FORMAT_YUV420_SEMIPLANAR:
    case ZV_FORMAT_YUV420_SEMIPLANAR_VU:
    case ZV_FORMAT_YUV422_SEMIPLANAR:
        return 8;
    case ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010:  // three samples in 32 bits: at most two bytes each
    case ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010:
    case ZV_FORMAT_YUV422_SEMIPLANAR_10BIT_P101010:
    case ZV_FORMAT_YUV422_SEMIPLANAR_10BIT_P010:
    case ZV_FORMAT_RGB565:
    case ZV_FORMAT_BGR565:
    case ZV_FORMAT_ARGB4444:
    case ZV_FORMAT_ARGB1555:
    case ZV_FORMAT_RGBA5551:
    case ZV_FORMAT_RGBA4444:
    case ZV_FORMAT_ABGR4444:
    case ZV_FORMAT_ABGR1555:
    case ZV_FORMAT_BGRA5551:
    case ZV_FORMAT_BGRA4444:
        return 16;
    case ZV_FORMAT_RGB888:
    case ZV_FORMAT_BGR888:
    case ZV_FORMAT_ARGB8565:
    case ZV_FORMAT_RGBA5658:
    case ZV_FORMAT_ABGR8565:
    case ZV_FORMAT_BGRA5658:
        return 24;
    case ZV_FORMAT_BITMAP:
        return 1;
    default:
        return 32;
    }
}

// Bytes of `px` samples of a format's first plane.
inline uint64_t row_bytes(int32_t format, uint64_t px) { return (px * sample_bits(format) + 7) / 8; }

// The planes of a picture as an image engine reads or writes them: `rows` rows of `width`
// samples of `format` from phy[0], each row `stride` bytes on (a shorter stride counts as the
// row's own bytes), and for a semi-planar format its chroma rows at the same stride, from phy[1]
// or, when that is 0, right after the luma rows. `header` bytes come before each plane (a
// compressed picture's headers). Both planes checked by the one rule (check_held); 0 or `illegal`.
inline int32_t check_picture(const char* module, const char* fn, const char* what, const uint64_t phy[2],
                             uint64_t stride, int32_t format, uint64_t width, uint64_t rows, uint64_t chroma_rows,
                             const uint32_t header[2], int32_t illegal) {
    const uint64_t row = row_bytes(format, width);
    const uint64_t pitch = stride > row ? stride : row;
    const bool follows = chroma_rows != 0 && phy[1] == 0;
    const uint64_t luma = header[0] + pitch * (rows + (follows ? chroma_rows : 0));
    if (int32_t rc = check_held(module, fn, what, phy[0], luma, illegal))
        return rc;
    if (chroma_rows != 0 && !follows)
        return check_held(module, fn, what, phy[1], header[1] + pitch * chroma_rows, illegal);
    return 0;
}

// The compression headers a frame names by their own addresses (u64ExtPhyAddr, u32HeaderSize bytes
// each, one byte at least).
inline int32_t check_headers(const char* module, const char* fn, const char* what, const ZV_VIDEO_FRAME_T& f,
                             int32_t illegal) {
    for (int k = 0; k < 3; ++k) {
        if (f.u64ExtPhyAddr[k] == 0)
            continue;
        const uint64_t bytes = f.u32HeaderSize[k] != 0 ? f.u32HeaderSize[k] : 1;
        if (int32_t rc = check_held(module, fn, what, f.u64ExtPhyAddr[k], bytes, illegal))
            return rc;
    }
    return 0;
}

// The range an image engine (VPP, TDP, VGP, GDC, or a group's engines for a frame sent to it)
// touches for frame `f` when it reads or writes `width` x `rows` of it in the frame's own format
// (a semi-planar format's chroma rows as many as `rows` give): every plane at the luma stride, as
// the engines step over them. A frame that names no
// address but a block is read from that block's start, as the engines resolve it. A chroma stride
// other than the luma stride (or 0) disagrees with what the engines read and write: refused.
inline int32_t check_image(const char* module, const char* fn, const char* what, const ZV_VIDEO_FRAME_T& f,
                           uint32_t width, uint32_t rows, int32_t illegal) {
    const int32_t format = format_bits(f.enImgFormat);
    const uint64_t chroma_rows = chroma_rows_after_luma(format, rows);
    if (chroma_rows != 0 && f.u32PicStride[1] != 0 && f.u32PicStride[1] != f.u32PicStride[0]) {
        QUIL_LOG_AT(spdlog::level::err, module, fn,
                    "{} has a chroma stride of {} where the engines use its luma stride {}, refused", what,
                    f.u32PicStride[1], f.u32PicStride[0]);
        return illegal;
    }
    uint64_t phy[2] = {f.u64PhyAddr[0], f.u64PhyAddr[1]};
    if (phy[0] == 0 && f.u32BlkId[0] != 0)
        phy[0] = ZV_POOL_Handle2PhysAddr(f.u32BlkId[0]);
    if (phy[0] == 0)
        return 0;  // names no picture: the engine's library refuses it
    const bool compressed = f.stCompressInfo.enCompressMode != 0;
    const uint32_t header[2] = {compressed ? f.u32HeaderSize[0] : 0, compressed ? f.u32HeaderSize[1] : 0};
    if (int32_t rc = check_picture(module, fn, what, phy, f.u32PicStride[0], format, width, rows, chroma_rows, header,
                                   illegal))
        return rc;
    return check_headers(module, fn, what, f, illegal);
}

// check_image of a frame at its own size.
inline int32_t check_image(const char* module, const char* fn, const char* what, const ZV_VIDEO_FRAME_T& f,
                           int32_t illegal) {
    return check_image(module, fn, what, f, f.u32Width, f.u32Height, illegal);
}

// The size a one-shot call that writes its source's size (a colour conversion, a blend, a turn)
// gives its output: the source's crop when it has one, as the engine's library takes it (`any`:
// a crop of any non-zero size, the VPP's rule; else positive sizes only), else the whole frame.
inline void output_size(const ZV_VIDEO_FRAME_T& s, bool any, uint32_t& w, uint32_t& h) {
    w = s.u32Width;
    h = s.u32Height;
    const uint32_t cx = static_cast<uint16_t>(s.s16CropX), cy = static_cast<uint16_t>(s.s16CropY);
    const bool sized = any ? s.s16CropWidth != 0 && s.s16CropHeight != 0 : s.s16CropWidth > 0 && s.s16CropHeight > 0;
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || cx >= w || cy >= h || !sized)
        return;
    const uint32_t cw = static_cast<uint16_t>(s.s16CropWidth), ch = static_cast<uint16_t>(s.s16CropHeight);
    w = cx + cw > w ? w - cx : cw;
    h = cy + ch > h ? h - cy : ch;
}

// check_planes for a video frame (its three planes and the compression headers it names).
inline int32_t check_frame(const char* module, const char* fn, const char* what, const ZV_VIDEO_FRAME_T& f,
                           int32_t illegal) {
    if (int32_t rc = check_planes(module, fn, what, f.u64PhyAddr, f.u32PicStride, 3, f.u32Width, f.u32Height, illegal,
                                  format_bits(f.enImgFormat)))
        return rc;
    return check_headers(module, fn, what, f, illegal);
}

// The releases (job_ranges::release) of the pool blocks a frame names, for a row that gives the
// frame back: its blocks may go back to their pools, so no job of this process uses them then.
class frame_release {
public:
    explicit frame_release(const ZV_VIDEO_FRAME_T& f) {
        for (int k = 0; k < 3; ++k) {
            const ZV_BLK b = f.u32BlkId[k];
            if (b == 0 || (k > 0 && b == f.u32BlkId[0]) || (k > 1 && b == f.u32BlkId[1]))
                continue;
            const auto range = pool_block_range(b);
            m_releases.push_back(std::make_unique<job_ranges::release>(range.first, range.second));
        }
    }

private:
    std::vector<std::unique_ptr<job_ranges::release>> m_releases;
};

// The tables of the system, DMA and DSP modules.
table<pkg::device::sys_response, pkg::device::sys_request> sys_table();
table<pkg::device::dmadim_response, pkg::device::dmadim_request> dmadim_table();
table<pkg::device::dsp_response, pkg::device::dsp_request> dsp_table();
table<pkg::device::venc_response, pkg::device::venc_request> venc_table();
// The decoder module's table.
table<pkg::device::vdec_response, pkg::device::vdec_request> vdec_table();
// The vision module's table.
table<pkg::device::ive_response, pkg::device::ive_request> ive_table();
// The image-processing module's table.
table<pkg::device::ivps_response, pkg::device::ivps_request> ivps_table();

}  // namespace media
}  // namespace worker
}  // namespace quil
