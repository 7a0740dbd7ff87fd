// What the one-shot call tests of the image engines share inside their card processes: a block
// of card memory, a caller's frame over it (NV12 or RGB888, packed rows), a fill pattern and the
// library's result codes. Include after card_check.hpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "zv_ivps_api.h"
#include "zv_sys_api.h"

#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)

namespace zv::test::oneshot {

constexpr int32_t k_illegal = static_cast<int32_t>(0x800D010Au);
constexpr int32_t k_null = static_cast<int32_t>(0x800D010Bu);
constexpr int G_NV12 = 3, G_RGB888 = 161;

// Card memory of this process, freed with the block.
struct block {
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    uint32_t size = 0;
    block() = default;
    block(const block&) = delete;
    block& operator=(const block&) = delete;
    ~block() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
    bool alloc(uint32_t bytes, uint8_t fill = 0) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>("oneshot")) != 0 || !v) return false;
        vir = static_cast<uint8_t*>(v);
        size = bytes;
        std::memset(vir, fill, bytes);
        return true;
    }
};

inline bool nv12(int g) { return g == G_NV12; }
inline uint32_t bytes_of(int g, int w, int h) { return nv12(g) ? uint32_t(w * h * 3 / 2) : uint32_t(3 * w * h); }

// A frame of w x h at `phys`: NV12 with its chroma right after its luma, or RGB888.
inline ZV_VIDEO_FRAME_T frame(int g, int w, int h, uint64_t phys) {
    ZV_VIDEO_FRAME_T v{};
    v.u32Width = w;
    v.u32Height = h;
    v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(g);
    v.u32PicStride[0] = v.u32PicStride[1] = nv12(g) ? w : 3 * w;
    v.u64PhyAddr[0] = phys;
    if (nv12(g)) v.u64PhyAddr[1] = phys + uint64_t(w) * h;
    return v;
}

// Bytes that differ along rows, between rows and between 512-byte stretches.
inline void pattern(block& b, int row) {
    for (uint32_t k = 0; k < b.size; k++) b.vir[k] = uint8_t((k % row) * 3 + (k / row) * 5 + (k >> 9));
}

}  // namespace zv::test::oneshot
