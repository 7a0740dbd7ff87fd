#pragma once

// Pictures of the engine tests in the card's compressed layout (platform/fbc, 8-bit samples):
// an NV12 picture compressed at a level, compressed planes read back as NV12 bytes. Level 9
// keeps every 8-bit sample, as does level 0, the lossless form, whose planes are given by their
// data (each plane's header just below it).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quil_fbc.hpp"

namespace zv_test::fbc_frames {

inline quil::hw::fbc::plane plane(uint32_t w, uint32_t rows, uint32_t stride, uint32_t level) {
    quil::hw::fbc::plane p;
    p.width = w, p.rows = rows, p.stride = stride, p.level = level, p.depth = 8, p.lossless = level == 0;
    return p;
}

// Bytes of the compressed luma plane of a w x h picture (the chroma plane takes half).
inline size_t luma_bytes(uint32_t w, uint32_t h, uint32_t stride, uint32_t level) {
    return quil::hw::fbc::bytes(plane(w, h, stride, level));
}

// Compresses the NV12 picture `nv12` (rows `stride` bytes apart, the chroma rows after h luma
// rows) into `dst`: the luma plane, then the chroma plane at the offset returned (0 on failure).
inline size_t compress(const uint8_t* nv12, uint32_t w, uint32_t h, uint32_t stride, uint32_t level, uint8_t* dst) {
    std::vector<uint16_t> s(static_cast<size_t>(w) * h);
    const quil::hw::fbc::plane l = plane(w, h, stride, level), c = plane(w, h / 2, stride, level);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t rows = k ? h / 2 : h;
        const uint8_t* src = nv12 + (k ? static_cast<size_t>(stride) * h : 0);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < w; ++x) s[static_cast<size_t>(y) * w + x] = src[static_cast<size_t>(y) * stride + x];
        if (!quil::hw::fbc::encode(k ? c : l, s.data(), w, dst + (k ? quil::hw::fbc::bytes(l) : 0))) return 0;
    }
    return quil::hw::fbc::bytes(l);
}

// The NV12 picture (rows `stride` bytes apart, chroma after h rows) of compressed planes at
// `luma` and `chroma`; empty when the layout does not take them.
inline std::vector<uint8_t> decompress(const uint8_t* luma, const uint8_t* chroma, uint32_t w, uint32_t h, uint32_t stride,
                                       uint32_t level) {
    std::vector<uint8_t> out(static_cast<size_t>(stride) * h * 3 / 2, 0);
    std::vector<uint16_t> s(static_cast<size_t>(w) * h);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t rows = k ? h / 2 : h;
        if (!quil::hw::fbc::decode(plane(w, rows, stride, level), k ? chroma : luma, s.data(), w)) return {};
        uint8_t* dst = out.data() + (k ? static_cast<size_t>(stride) * h : 0);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < w; ++x) dst[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(s[static_cast<size_t>(y) * w + x]);
    }
    return out;
}

// The NV12 picture as it reads back compressed at `level`.
inline std::vector<uint8_t> through(const std::vector<uint8_t>& nv12, uint32_t w, uint32_t h, uint32_t stride, uint32_t level) {
    std::vector<uint8_t> packed(luma_bytes(w, h, stride, level) * 3 / 2 + 16);
    const size_t at = compress(nv12.data(), w, h, stride, level, packed.data());
    return at ? decompress(packed.data(), packed.data() + at, w, h, stride, level) : std::vector<uint8_t>{};
}

}  // namespace zv_test::fbc_frames
