// What the selftest modes share: the check that counts a difference, card memory blocks,
// frame records and the pattern their inputs are filled with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zv_ivps_api.h"
#include "zv_sys_api.h"

// Counts a difference in `counter` and says where, when `cond` does not hold.
#define SELFTEST_CHECK(counter, cond, ...)                            \
    do {                                                              \
        if (!(cond)) {                                                \
            std::fprintf(stderr, "FAIL %s:%d: ", __func__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);                        \
            std::fprintf(stderr, "\n");                               \
            ++(counter);                                              \
        }                                                             \
    } while (0)

namespace selftest {

constexpr int G_NV12 = 3, G_RGB888 = 161;

// Card memory of the system library, freed with the object; `tag` names it in the memory report.
struct card_block {
    explicit card_block(const char* tag) : m_tag(tag) {}
    ~card_block() {
        if (vir) ZV_SYS_MemFree(phy, vir);
    }
    card_block(const card_block&) = delete;
    card_block& operator=(const card_block&) = delete;
    bool alloc(uint32_t bytes, uint8_t fill) {
        void* v = nullptr;
        if (ZV_SYS_MemAlloc(&phy, &v, bytes, 64, reinterpret_cast<const ZV_S8*>(m_tag)) != 0 || !v) return false;
        vir = static_cast<uint8_t*>(v);
        size = bytes;
        std::memset(vir, fill, bytes);
        return true;
    }
    ZV_U64 phy = 0;
    uint8_t* vir = nullptr;
    uint32_t size = 0;

private:
    const char* m_tag;
};

// A w x h NV12 or RGB888 frame at `phys`, planes packed.
inline ZV_VIDEO_FRAME_T frame(int g, int w, int h, uint64_t phys) {
    ZV_VIDEO_FRAME_T v{};
    v.u32Width = w;
    v.u32Height = h;
    v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(g);
    v.u32PicStride[0] = v.u32PicStride[1] = g == G_NV12 ? w : 3 * w;
    v.u64PhyAddr[0] = phys;
    if (g == G_NV12) v.u64PhyAddr[1] = phys + uint64_t(w) * h;
    return v;
}

inline uint8_t pattern(uint64_t k) { return uint8_t(k * 7 + (k >> 6) * 13 + (k >> 11)); }

}  // namespace selftest
