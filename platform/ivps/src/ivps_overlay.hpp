#pragma once

// What the TDP and VGP one-shot calls share about a caller's overlay: the bits of one luma
// sample of a system format (strides of overlay records are given in pixels) and the check that
// an overlay has a size, an address and lies inside the picture it is drawn on.

#include <cstdint>
#include <cstring>

#include "ivps_oneshot.hpp"
#include "zv_ivps_api.h"

namespace quil::ivps::oneshot {

constexpr int32_t k_fmt_bitmap = 224;  // one bit a pixel, most significant bit first

// A caller's enumeration field as the 32 bits it holds (any value may arrive; reading it as the
// enumeration is only defined for the enumeration's values).
template <class E>
int32_t raw_code(const E& e) {
    static_assert(sizeof(E) == sizeof(int32_t), "a 32-bit enumeration");
    int32_t v = 0;
    std::memcpy(&v, &e, sizeof v);
    return v;
}

// Bits of one luma sample of system format `fmt`; 0 for a format no overlay is read in.
inline uint32_t luma_bits(int32_t fmt) {
    switch (fmt) {
    case 0: case 3: case 4: case 10: case 11: return 8;
    case 160: case 197: case 198: case 202: case 203: return 16;
    case 161: case 165: case 200: return 24;
    case 199: case 201: return 32;
    case k_fmt_bitmap: return 1;
    default: return 0;
    }
}

// Bytes of one row of `px` pixels (a stride in pixels) of format `fmt`.
inline uint64_t row_bytes(int32_t fmt, uint64_t px) { return (px * luma_bits(fmt) + 7) / 8; }

// An overlay of w x h at (x, y) with its picture at `addr` inside a picture of pw x ph.
inline bool overlay_inside(int64_t x, int64_t y, uint64_t w, uint64_t h, uint64_t addr, uint32_t pw, uint32_t ph,
                           const char* func) {
    if (x < 0 || y < 0 || w == 0 || h == 0 || addr == 0 || x + w > pw || y + h > ph) {
        log_error(func, "overlay outside the picture or without a size or an address", static_cast<long>(x));
        return false;
    }
    return true;
}

}  // namespace quil::ivps::oneshot
