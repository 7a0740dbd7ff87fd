// Test support: a register image's stream input programmed as the codec cores program it.
#pragma once

#include <cstdint>

#include "dwl.h"
#include "regmap/regmap_ids.h"

enum StrmLayout { STRM_LINEAR8, STRM_LINEAR10, STRM_RING10 };

// `len` bytes of stream data at byte `start` of the stream buffer of `size` bytes at card
// address `buf`. 8-bit layout: the start rounded down to 8 bytes in 1234/1232, the rest in the
// start bit, 1361 the length. 10-bit layout: the start rounded down to 16 in 1233/1231, 1361 the
// bytes from there to the buffer end. Ring form (`buf` a multiple of 16): the window at the
// buffer, 1362 the start rounded down to 16, 1361 the buffer size.
inline void SetStreamWindow(ZV_U32* image, uint64_t buf, ZV_U32 size, ZV_U32 start, ZV_U32 len, StrmLayout layout) {
    const uint64_t at = buf + start;
    const ZV_U32 off = static_cast<ZV_U32>(at & (layout == STRM_LINEAR8 ? 7u : 15u));
    const uint64_t win = layout == STRM_RING10 ? buf : at - off;
    const bool bits10 = layout != STRM_LINEAR8;
    SetDecRegister(image, bits10 ? VDF_STRM10_LO : VDF_STRM_END_LO, static_cast<ZV_U32>(win));
    SetDecRegister(image, bits10 ? VDF_STRM10_HI : VDF_STRM_END_HI, static_cast<ZV_U32>(win >> 32));
    SetDecRegister(image, VDF_STRM_START_BIT, 8 * off);
    SetDecRegister(image, VDF_STRM_LENGTH, len + off);
    SetDecRegister(image, VDF_STRM_BUF_OFF, layout == STRM_RING10 ? start - off : 0);
    SetDecRegister(image, VDF_STRM_BUF_LEN,
                   layout == STRM_RING10 ? size : layout == STRM_LINEAR10 ? static_cast<ZV_U32>(buf + size - win) : len + off);
}
