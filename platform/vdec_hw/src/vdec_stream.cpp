// Where a picture ends in its stream data.
#include <cstring>

#include "quil_vdec_hw.hpp"

namespace quil::hw::vdec {

namespace {

// The searches read the data through `at(i)`: the caller's function, or bytes in memory.
struct in_memory {
    const uint8_t* p;
    uint8_t operator()(uint32_t i) const { return p[i]; }
};

// Exp-Golomb reader over the bytes after a NAL header (emulation prevention not removed).
template <class At>
struct bits {
    const At& at;
    uint32_t pos, len;
    uint64_t bit = 0;
    bool ok = true;
    uint32_t read1() {
        const uint32_t byte = pos + static_cast<uint32_t>(bit / 8);
        if (byte >= len) {
            ok = false;
            return 0;
        }
        uint32_t v = (at(byte) >> (7 - bit % 8)) & 1u;
        ++bit;
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        while (ok && read1() == 0 && zeros < 32) ++zeros;
        if (zeros >= 32) ok = false;  // no code this long: broken data
        if (!ok) return 0;
        uint32_t v = 0;
        for (int i = 0; i < zeros && ok; ++i) v = (v << 1) | read1();
        return (1u << zeros) - 1 + v;
    }
};

// Offset of the start code that begins at or after `from` (3 bytes 0 0 1), len when none.
template <class At>
uint32_t next_start_code(const At& at, uint32_t from, uint32_t len) {
    for (uint32_t i = from; i + 2 < len; ++i)
        if (at(i) == 0 && at(i + 1) == 0 && at(i + 2) == 1) return i;
    return len;
}

// Bytes in memory: the candidates found by their 1 with memchr.
uint32_t next_start_code(const in_memory& at, uint32_t from, uint32_t len) {
    for (uint32_t i = from; i + 2 < len;) {
        const void* one = std::memchr(at.p + i + 2, 1, len - (i + 2));
        if (!one) break;
        const uint32_t k = static_cast<uint32_t>(static_cast<const uint8_t*>(one) - at.p);  // at.p[k] == 1, k >= i + 2
        if (at.p[k - 1] == 0 && at.p[k - 2] == 0) return k - 2;
        i = k - 1;
    }
    return len;
}

template <class At>
picture_end nal_end(bool hevc, uint32_t len, const At& at) {
    picture_end r;
    uint32_t sc = next_start_code(at, 0, len);
    // Data before the first start code other than zero bytes is the rest of a NAL unit a
    // buffer-empty stop cut: the run continues a picture already begun.
    bool first = true;
    for (uint32_t i = 0; i < sc && first; ++i)
        if (at(i) != 0) first = false;
    // first_mb_in_slice of the picture's last H.264 slice seen (-1: none yet)
    int64_t last_mb = -1;
    while (sc < len) {
        const uint32_t p = sc + 3;
        const uint32_t boundary = (sc > 0 && at(sc - 1) == 0) ? sc - 1 : sc;
        if (p >= len) break;
        const uint8_t h0 = at(p);
        if (h0 & 0x80) {  // forbidden bit: a broken NAL header ends the picture
            if (!first) {
                r.consumed = boundary;
                r.found = true;
                return r;
            }
        }
        bool vcl, first_slice;
        uint32_t payload;
        if (hevc) {
            if (p + 2 >= len) break;
            const uint32_t type = (h0 >> 1) & 0x3f;
            if (!first && (at(p + 1) & 7) == 0) {  // temporal id plus one of 0: broken
                r.consumed = boundary;
                r.found = true;
                return r;
            }
            vcl = type <= 31;
            payload = p + 2;
            first_slice = vcl && (at(p + 2) & 0x80);
        } else {
            const uint32_t type = h0 & 0x1f;
            if (p + 1 >= len) break;
            vcl = type == 1 || type == 5;
            payload = p + 1;
            first_slice = vcl && (at(p + 1) & 0x80);  // first_mb_in_slice ue(v) == 0
            if (!vcl && type >= 2 && type <= 4) vcl = true;  // partitions belong to the picture
            if (vcl && (type == 1 || type == 5)) {
                bits<At> b{at, payload, len};
                const uint32_t first_mb = b.ue();
                const bool mb_ok = b.ok;
                const uint32_t slice_type = b.ue();
                if (b.ok && (first || !first_slice) && slice_type % 5 == 1) r.b_slice = true;
                // A slice of the same picture that starts before the slice ahead of it: the
                // slices come in arbitrary order, which the core does not decode.
                if (mb_ok && (first || !first_slice)) {
                    if (last_mb >= 0 && first_mb < last_mb) {
                        r = picture_end{};
                        r.aso = true;
                        return r;
                    }
                    last_mb = first_mb;
                }
            }
        }
        if (!first && (!vcl || first_slice)) {
            r.consumed = boundary;
            r.found = true;
            return r;
        }
        first = false;
        sc = next_start_code(at, p, len);
    }
    r.consumed = len;
    return r;
}

template <class At>
picture_end jpeg_end(uint32_t len, const At& at) {
    picture_end r;
    for (uint32_t i = 0; i + 1 < len; ++i) {
        if (at(i) == 0xFF && at(i + 1) == 0xD9) {
            r.consumed = i + 2;
            r.found = true;
            return r;
        }
    }
    r.consumed = len;
    return r;
}

}  // namespace

picture_end find_picture_end(uint32_t mode, uint32_t len, const std::function<uint8_t(uint32_t)>& at) {
    if (mode == 3) return jpeg_end(len, at);
    return nal_end(mode == 12, len, at);
}

picture_end find_picture_end(uint32_t mode, const uint8_t* data, uint32_t len) {
    const in_memory at{data};
    if (mode == 3) return jpeg_end(len, at);
    return nal_end(mode == 12, len, at);
}

}  // namespace quil::hw::vdec
