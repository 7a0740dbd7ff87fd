// libzv_ivps of the emulated card: the colour rule of the calls the library works on the CPU,
// the engines' stock matrices: BT.601 full range in 1/256, chroma offset 128, (sum + 128) >> 8,
// clamped.
#pragma once

#include <algorithm>

namespace zv_ivps {

inline int clamp8(int v) { return std::min(255, std::max(0, v)); }

// Y, U, V of an R, G, B pixel.
inline void yuv_of_rgb(int r, int g, int b, int out[3]) {
    out[0] = clamp8((77 * r + 150 * g + 29 * b + 128) >> 8);
    out[1] = clamp8(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128);
    out[2] = clamp8(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128);
}

// R, G, B of a Y, U, V pixel.
inline void rgb_of_yuv(int y, int u, int v, int out[3]) {
    u -= 128;
    v -= 128;
    out[0] = clamp8((256 * y + 359 * v + 128) >> 8);
    out[1] = clamp8((256 * y - 88 * u - 183 * v + 128) >> 8);
    out[2] = clamp8((256 * y + 454 * u + 128) >> 8);
}

}  // namespace zv_ivps
