#pragma once

// The card ranges a vision operator's records name, over the bytes the engine really reads and
// writes: an operator's image rows at the line length the engine gives them (its width in 128-bit
// words at the port's sample size), a data record's rows at its stride, a memory record's size or
// what the operator needs of it. Every enumeration a record holds is read as its raw bits: the
// host may send any value there. Headers only (the wire-enum fuzz target runs it).

#include <cstdint>
#include <cstring>
#include <vector>

#include "native/api.hpp"
#include "zv_ive_type.h"

namespace quil {
namespace worker {
namespace media {
namespace ive_records {

using API = pkg::native::IVE_API;
using u64 = uint64_t;
using u32 = uint32_t;
using s32 = int32_t;
using IMG = ZV_IVE_IMAGE_T;
using MEM = ZV_IVE_MEM_INFO_T;

// Bytes of one engine row of `width` samples of `bits` bits: whole 128-bit words.
inline u64 line_bytes(u64 width, u32 bits) { return ((((width & 0xFFFF) * bits + 127) / 128) & 0xFFFF) * 16; }

// The sample bits of each port of an operator (inputs, outputs), as the engine reads and writes
// them; 0 for a port the operator lacks or one sized by its control.
struct port_bits {
    u32 src[2], dst[2];
};
inline port_bits ports_of(API api) {
    switch (api) {
    case API::ZV_IVE_Mse: return {{8, 8}, {16, 0}};
    case API::ZV_IVE_CannyHysEdge: return {{8, 16}, {8, 0}};
    case API::ZV_IVE_CCL: return {{8, 0}, {32, 0}};
    case API::ZV_IVE_Hist:
    case API::ZV_IVE_EqualizeHist: return {{8, 0}, {0, 0}};
    case API::ZV_IVE_MagAndAng: return {{16, 16}, {16, 8}};
    case API::ZV_IVE_Sobel: return {{8, 0}, {16, 0}};
    case API::ZV_IVE_GMM:
    case API::ZV_IVE_GMM2: return {{8, 0}, {8, 8}};
    case API::ZV_IVE_16BitTo8Bit: return {{16, 0}, {8, 0}};
    case API::ZV_IVE_Add:
    case API::ZV_IVE_Sub:
    case API::ZV_IVE_And:
    case API::ZV_IVE_Or:
    case API::ZV_IVE_Xor: return {{8, 8}, {8, 0}};
    default: return {{8, 0}, {8, 0}};  // one 8-bit source, one 8-bit destination
    }
}
inline unsigned sources_of(API api) {
    switch (api) {
    case API::ZV_IVE_Add:
    case API::ZV_IVE_Sub:
    case API::ZV_IVE_And:
    case API::ZV_IVE_Or:
    case API::ZV_IVE_Xor:
    case API::ZV_IVE_Mse:
    case API::ZV_IVE_CannyHysEdge:
    case API::ZV_IVE_MagAndAng: return 2;
    default: return 1;
    }
}

// An enumeration field's four bytes as the host sent them.
template <class E>
int32_t raw_bits(const E& e) {
    static_assert(sizeof(E) == sizeof(int32_t), "a four-byte enumeration");
    int32_t v = 0;
    std::memcpy(&v, &e, sizeof v);
    return v;
}
inline int32_t type_bits(const IMG& img) { return raw_bits(img.enType); }

// The records of one operator call, in element order, checked as the engine uses them.
class operator_records {
public:
    void add(const IMG& i) { m_images.push_back(&i); }
    void add(const ZV_IVE_DATA_T& d) { m_data.push_back(&d); }
    void add(const MEM& m) { m_mem = &m; }
    void add(const ZV_IVE_INTEG_CTRL_T& c) { m_integ = &c; }
    template <class T>
    void add(const T&) {}

    // 0 when `held(what, phy, size)` admits every range the operator touches, else its first
    // refusal.
    template <class Held>
    s32 check(API api, Held&& held) const {
        for (const ZV_IVE_DATA_T* d : m_data) {
            // the engine's rows: the stride's words apart, the wider of stride and width read
            const u64 w = d->u32Stride > d->u32Width ? d->u32Stride : d->u32Width;
            if (s32 rc = held("data", d->u64PhyAddr, line_bytes(w, 8) * d->u32Height))
                return rc;
        }
        if (m_images.empty())
            return m_mem ? held("memory", m_mem->u64PhyAddr, m_mem->u32Size) : 0;
        const port_bits bits = ports_of(api);
        const unsigned srcs = sources_of(api);
        const IMG& s0 = *m_images[0];
        const u64 w0 = s0.u32Width;
        // enType shares its bits with enGlbType, which is what the range check admits: compared as
        // raw bits, never loaded as an image type it may not be
        const bool colour = type_bits(s0) != ZV_IVE_IMAGE_TYPE_U8C1;
        const bool gmm = api == API::ZV_IVE_GMM || api == API::ZV_IVE_GMM2;
        for (size_t i = 0; i < m_images.size(); ++i) {
            const IMG& img = *m_images[i];
            const bool src = i < srcs;
            const size_t port = src ? i : i - srcs;
            u32 b = port < 2 ? (src ? bits.src[port] : bits.dst[port]) : 8;
            u64 w = img.u32Width;
            if (gmm && colour && (src || (port == 1 && type_bits(img) != ZV_IVE_IMAGE_TYPE_U8C1)))
                b = 24;  // a colour picture's and a colour background's samples
            if (api == API::ZV_IVE_Integ && !src)
                b = m_integ && raw_bits(m_integ->enOutCtrl) == ZV_IVE_INTEG_OUT_CTRL_SUM ? 32 : 64;
            if (api == API::ZV_IVE_MagAndAng)
                w = src ? w0 : m_images[srcs]->u32Width;
            if (!src && (gmm || api == API::ZV_IVE_CannyEdge || api == API::ZV_IVE_Erode || api == API::ZV_IVE_Dilate ||
                         api == API::ZV_IVE_Thresh))
                w = w0;  // written at the source's width
            const char* what = src ? "source image" : "destination image";
            if (s32 rc = held(what, img.au64PhyAddr[0], line_bytes(w, b) * img.u32Height))
                return rc;
            if (api == API::ZV_IVE_Filter && colour) {  // a colour filter's chroma plane
                const u64 rows = type_bits(s0) == ZV_IVE_IMAGE_TYPE_YUV420SP ? img.u32Height / 2 : img.u32Height;
                if (rows != 0) {
                    if (s32 rc = held(what, img.au64PhyAddr[1], line_bytes(w, b) * rows))
                        return rc;
                }
            }
        }
        if (!m_mem)
            return 0;
        u64 need = m_mem->u32Size;
        if (api == API::ZV_IVE_Hist)
            need = 1024;
        else if (api == API::ZV_IVE_EqualizeHist)
            need = 256;
        else if (gmm)
            need = line_bytes(w0, colour ? 512 : 384) * s0.u32Height;  // the model's rows
        if (need < m_mem->u32Size)
            need = m_mem->u32Size;
        return held("memory", m_mem->u64PhyAddr, need);
    }

private:
    std::vector<const IMG*> m_images;
    std::vector<const ZV_IVE_DATA_T*> m_data;
    const MEM* m_mem = nullptr;
    const ZV_IVE_INTEG_CTRL_T* m_integ = nullptr;
};

}  // namespace ive_records
}  // namespace media
}  // namespace worker
}  // namespace quil
