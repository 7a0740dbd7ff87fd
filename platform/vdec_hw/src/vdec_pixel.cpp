// The post-processor output stage: crop, bilinear scale, layout.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quil_fbc.hpp"
#include "quil_vdec_pixel.hpp"

namespace quil::hw::vdec::pixel {

// Factors in fixed point with 14 fraction bits, so 16384 stands for 1.0 and 22970 for 1.402;
// render() adds 8192 and shifts right by 14 to undo it. The order of the rows is relied on:
// rgb_stan indexes them directly, and an odd index is taken to mean limited range.
const rgb_coeffs k_rgb_coeffs[6] = {
    {16384, 22970, 11700, 5638, 29032},  // BT.601 full range
    {19077, 26149, 13320, 6419, 33050},  // BT.601 limited range
    {16384, 25802, 7670, 3069, 30402},   // BT.709 full range
    {19077, 29372, 8731, 3494, 34610},   // BT.709 limited range
    {16384, 24160, 9361, 2696, 30825},   // BT.2020 full range
    {19077, 27504, 10646, 3069, 35091},  // BT.2020 limited range
};

namespace {

// A plane region scaled to ow x oh into `out` (its buffer reused) with a bilinear filter (16.16
// fixed point, centres aligned); an unscaled region is copied exactly.
void scale_plane(const picture& pic, int k, uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch, uint32_t ow,
                 uint32_t oh, std::vector<uint16_t>& out) {
    // Rows of the source are stepped by the full plane width, not by the region's width, since the
    // region is a window into the plane.
    const uint32_t pw = pic.plane_width(k);
    const uint16_t* src = pic.plane[k].data();
    out.resize(static_cast<size_t>(ow) * oh);
    if (cw == ow && ch == oh) {  // every output sample sits on its source sample: the same values
        for (uint32_t y = 0; y < oh; ++y)
            std::memcpy(out.data() + static_cast<size_t>(y) * ow, src + static_cast<size_t>(cy + y) * pw + cx,
                        static_cast<size_t>(ow) * sizeof(uint16_t));
        return;
    }
    // The source position of each output column and row is worked out once here, so the sample
    // loop below does no division.
    std::vector<int64_t> xs(ow), ys(oh);
    auto pos = [](uint32_t o, uint32_t in, uint32_t out) -> int64_t {
        // Maps the centre of output sample o to the input grid. Going from 4 samples to 2, o = 0
        // gives 65536 - 32768 = 32768, position 0.5, halfway between samples 0 and 1, and o = 1
        // gives 2.5.
        int64_t p = ((2 * static_cast<int64_t>(o) + 1) * in * 65536) / (2 * static_cast<int64_t>(out)) - 32768;
        // When enlarging, the outer centres fall outside the input: from 2 samples to 4, o = 0
        // lands at -0.25 and o = 3 at 1.25. Clamping pulls them to 0 and 1, so the edge samples
        // repeat and the integer part stays a valid index.
        return std::clamp<int64_t>(p, 0, static_cast<int64_t>(in - 1) * 65536);
    };
    for (uint32_t x = 0; x < ow; ++x) xs[x] = pos(x, cw, ow);
    for (uint32_t y = 0; y < oh; ++y) ys[y] = pos(y, ch, oh);
    for (uint32_t y = 0; y < oh; ++y) {
        // At the last row there is no row below, so y1 stays on y0. The read then never leaves the
        // region, even where the plane goes on past the crop.
        const uint32_t y0 = static_cast<uint32_t>(ys[y] >> 16), y1 = std::min(y0 + 1, ch - 1);
        const int64_t fy = ys[y] & 0xFFFF;
        const uint16_t* r0 = src + static_cast<size_t>(cy + y0) * pw + cx;
        const uint16_t* r1 = src + static_cast<size_t>(cy + y1) * pw + cx;
        for (uint32_t x = 0; x < ow; ++x) {
            const uint32_t x0 = static_cast<uint32_t>(xs[x] >> 16), x1 = std::min(x0 + 1, cw - 1);
            const int64_t fx = xs[x] & 0xFFFF;
            const int64_t top = r0[x0] * (65536 - fx) + r0[x1] * fx;
            const int64_t bot = r1[x0] * (65536 - fx) + r1[x1] * fx;
            // The horizontal and vertical weights each sum to 65536, so the sum carries 32
            // fraction bits; adding half and shifting by 32 rounds to nearest. Samples 10 and 13
            // at equal weight give 11.5, stored as 12. A weighted mean cannot exceed its largest
            // input, so the cast loses nothing.
            const int64_t v = (top * (65536 - fy) + bot * fy + (int64_t{1} << 31)) >> 32;
            out[static_cast<size_t>(y) * ow + x] = static_cast<uint16_t>(v);
        }
    }
}

// A sample of `depth` bits at 8 bits (rounded to nearest) and at 10 bits (widened).
uint8_t to8(uint16_t v, uint32_t depth) {
    if (depth <= 8) return static_cast<uint8_t>(v);
    // At 10 bits this is (v + 2) >> 2: 514 becomes 129. The top values round past the range, 1023
    // giving 256, which is why the result is limited to 255.
    const uint32_t r = (static_cast<uint32_t>(v) + (1u << (depth - 9))) >> (depth - 8);
    return static_cast<uint8_t>(std::min<uint32_t>(r, 255));
}
// Widening shifts zeros in from below instead of stretching the range: an 8-bit 255 becomes 1020,
// not 1023.
uint16_t to10(uint16_t v, uint32_t depth) { return static_cast<uint16_t>(depth >= 10 ? v : v << (10 - depth)); }
// The sample sits in the high bits of the word and the low ones are zero: a 10-bit 1023 becomes
// 65472.
uint16_t to16(uint16_t v, uint32_t depth) { return static_cast<uint16_t>(v << (16 - depth)); }
uint8_t clamp8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// A row of samples at 8 bits as to8 gives them, 16 at a time where the machine has SSE2.
void narrow_row(const uint16_t* src, uint8_t* dst, uint32_t n, uint32_t depth) {
    uint32_t x = 0;
#if defined(__SSE2__)
    // For 8-bit samples both the shift and the rounding term are zero, so the same vector code
    // passes them through unchanged.
    const int shift = static_cast<int>(depth > 8 ? depth - 8 : 0);
    const __m128i cnt = _mm_cvtsi32_si128(shift);
    const __m128i half = _mm_set1_epi16(static_cast<short>(shift ? 1 << (shift - 1) : 0));
    auto load8 = [&](const uint16_t* p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_srl_epi16(_mm_add_epi16(a, half), cnt);  // at most 256: packus saturates it
    };
    for (; x + 16 <= n; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(load8(src + x), load8(src + x + 8)));
#endif
    // Finishes the last n % 16 samples, or the whole row without SSE2. It has to round exactly as
    // the vector loop does, or the result would depend on the width and the machine.
    for (; x < n; ++x) dst[x] = to8(src[x], depth);
}

// Two rows of chroma samples at 8 bits, interleaved: first[0], second[0], first[1], ...
void interleave_row(const uint16_t* first, const uint16_t* second, uint8_t* dst, uint32_t n, uint32_t depth) {
    uint32_t x = 0;
#if defined(__SSE2__)
    const int shift = static_cast<int>(depth > 8 ? depth - 8 : 0);
    const __m128i cnt = _mm_cvtsi32_si128(shift);
    const __m128i half = _mm_set1_epi16(static_cast<short>(shift ? 1 << (shift - 1) : 0));
    auto load8 = [&](const uint16_t* p) {
        const __m128i a = _mm_srl_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), half), cnt);
        const __m128i b =
            _mm_srl_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), half), cnt);
        return _mm_packus_epi16(a, b);
    };
    for (; x + 16 <= n; x += 16) {
        const __m128i f = load8(first + x), s = load8(second + x);
        // The low halves of f and s give the first 8 pairs and the high halves the next 8, so 16
        // samples of each plane fill 32 bytes of dst.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(f, s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), _mm_unpackhi_epi8(f, s));
    }
#endif
    for (; x < n; ++x) {
        dst[2 * x] = to8(first[x], depth);
        dst[2 * x + 1] = to8(second[x], depth);
    }
}

// The lent rows of a large picture go to the unit's planes with stores that pass the caches by
// (`stream`): a picture is not read back here, and its planes are larger than the caches' share
// of a core. render() fences them (end_rows()) before it returns. A small picture's rows fit in
// the caches, and those stores cost more than cached ones there (partial lines at each row end).
constexpr uint64_t k_stream_bytes = 512 * 1024;

// A row of n bytes.
void copy_row(const uint8_t* src, uint8_t* dst, uint32_t n, bool stream) {
    if (!stream) {
        std::memcpy(dst, src, n);
        return;
    }
    uint32_t x = 0;
#if defined(__SSE2__)
    // _mm_stream_si128 needs a 16-byte aligned address, so single bytes are copied until dst + x
    // reaches one; the source may stay unaligned, as it is read with an unaligned load.
    for (; x < n && (reinterpret_cast<uintptr_t>(dst + x) & 15) != 0; ++x) dst[x] = src[x];
    for (; x + 16 <= n; x += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
#endif
    // Copies the tail of fewer than 16 bytes; without SSE2, x is still 0 and this copies the whole
    // row.
    std::memcpy(dst + x, src + x, n - x);
}

// Two rows of 8-bit chroma samples interleaved: first[0], second[0], first[1], ...
void interleave_row8(const uint8_t* first, const uint8_t* second, uint8_t* dst, uint32_t n, bool stream) {
    uint32_t x = 0;
#if defined(__SSE2__)
    // There is no lead-in to an aligned address as in copy_row(): the streaming stores are used
    // only if the row already starts on one. Each step writes 32 bytes, so the alignment then
    // holds along the row.
    const bool aligned = stream && (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + x));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + x));
        __m128i* out = reinterpret_cast<__m128i*>(dst + 2 * x);
        if (aligned) {
            _mm_stream_si128(out, _mm_unpacklo_epi8(f, s));
            _mm_stream_si128(out + 1, _mm_unpackhi_epi8(f, s));
        } else {
            _mm_storeu_si128(out, _mm_unpacklo_epi8(f, s));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(f, s));
        }
    }
#endif
    for (; x < n; ++x) {
        dst[2 * x] = first[x];
        dst[2 * x + 1] = second[x];
    }
}

// Streaming stores are weakly ordered. The fence makes them visible before any store that follows,
// such as one by which a caller tells another thread that the picture is ready.
void end_rows() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// A row of 8-bit samples into 16-bit words, 16 at a time where the machine has SSE2.
void widen_row(const uint8_t* src, uint16_t* dst, uint32_t n) {
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        // Interleaving with zero bytes turns each sample into a little-endian word of the same
        // value, so the depth stays 8.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; x < n; ++x) dst[x] = src[x];
}

// A row of n samples at 10 bits packed back to back (sample i in bits 10i.. of the row as a
// little-endian bit string); the bits after the last sample in its last byte are zero.
void pack10_row(const uint16_t* src, uint8_t* dst, uint32_t n, uint32_t depth) {
    uint32_t x = 0;
    // Four samples make 40 bits, exactly 5 bytes, so each group starts on a byte boundary. Samples
    // 1, 2, 3, 4 at 10 bits give the bytes 01 08 30 00 01; the casts drop the bits that belong to
    // the next byte.
    for (; x + 4 <= n; x += 4, dst += 5) {
        const uint32_t a = to10(src[x], depth), b = to10(src[x + 1], depth), c = to10(src[x + 2], depth),
                       d = to10(src[x + 3], depth);
        dst[0] = static_cast<uint8_t>(a);
        dst[1] = static_cast<uint8_t>((a >> 8) | (b << 2));
        dst[2] = static_cast<uint8_t>((b >> 6) | (c << 4));
        dst[3] = static_cast<uint8_t>((c >> 4) | (d << 6));
        dst[4] = static_cast<uint8_t>(d >> 2);
    }
    // One to three samples may be left. They gather in acc from the low end and whole bytes are
    // taken off as they fill, so acc never holds more than 16 bits. Three samples are 30 bits:
    // three whole bytes and one with 6 bits used.
    uint32_t acc = 0, bits = 0;
    for (; x < n; ++x) {
        acc |= static_cast<uint32_t>(to10(src[x], depth) & 0x3FF) << bits;
        bits += 10;
        while (bits >= 8) {
            *dst++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    // Nothing is written here when n is a multiple of 4, so the row ends exactly at its last used
    // byte.
    if (bits) *dst = static_cast<uint8_t>(acc);
}

// Two rows of chroma samples interleaved (first[0], second[0], ...) and packed at 10 bits.
void pack10_pair(const uint16_t* first, const uint16_t* second, uint8_t* dst, uint32_t n, uint32_t depth) {
    // The interleaved row is built first because sample boundaries do not fall on bytes: the two
    // planes cannot be packed separately and merged. The buffer is kept per thread, so rows after
    // the first need no new allocation.
    thread_local std::vector<uint16_t> row;
    row.resize(2 * static_cast<size_t>(n));
    for (uint32_t x = 0; x < n; ++x) {
        row[2 * x] = first[x];
        row[2 * x + 1] = second[x];
    }
    pack10_row(row.data(), dst, 2 * n, depth);
}

// Writing byte by byte fixes the order as low byte first whatever the host, and p need not be
// aligned.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// These two layouts keep one chroma row per luma row; the other layouts with chroma have one for
// every two.
bool is_422(layout f) { return f == layout::nv16 || f == layout::packed10_422; }
// This is about the chroma the unit stores, not what it reads. The RGB layouts answer false
// although render() converts from the picture's chroma, which also lets them accept a picture of
// either vertical subsampling.
bool has_chroma(layout f) {
    return f != layout::grey && f != layout::grey10 && f != layout::rgb && f != layout::rgb_planar;
}

// Minimum bytes of one row of the luma and the chroma plane.
void row_bytes(const unit& u, uint64_t& luma, uint64_t& chroma) {
    // An odd width rounds up, so the last luma column still has its chroma: a width of 5 has 3
    // chroma pairs, 6 bytes in NV12.
    const uint64_t w = u.out_w, cw = (u.out_w + 1) / 2;
    switch (u.fmt) {
    case layout::nv12: case layout::nv21: case layout::nv16: luma = w; chroma = 2 * cw; break;
    case layout::packed10: case layout::packed10_vu: case layout::packed10_422:
        luma = packed10_bytes(w);
        chroma = packed10_bytes(2 * cw);
        break;
    case layout::p010: luma = 2 * w; chroma = 4 * cw; break;
    case layout::planar: luma = w; chroma = cw; break;
    case layout::planar10: luma = packed10_bytes(w); chroma = packed10_bytes(cw); break;
    case layout::grey: luma = w; chroma = 0; break;
    case layout::grey10: luma = packed10_bytes(w); chroma = 0; break;
    case layout::rgb: luma = 3 * w; chroma = 0; break;
    // The G and B planes are not counted as chroma here, so render() checks their pointers
    // separately and holds all three planes to ystride.
    case layout::rgb_planar: luma = w; chroma = 0; break;
    // Here a row means a row of tiles, 4 sample rows high, with 16 bytes for each 4x4 tile: a
    // width of 10 takes 3 tiles, 48 bytes.
    case layout::tiled4x4: luma = ((w + 3) / 4) * 16; chroma = ((2 * cw + 3) / 4) * 16; break;
    case layout::tiled128x2: luma = w; chroma = 2 * cw; break;  // before compression
    default: luma = chroma = 0; break;
    }
}

// An enum can hold a value that is none of its enumerators, for instance after a cast from an
// integer. A new layout must be added here as well, or render() turns it away before reaching its
// switch.
bool known(layout f) {
    switch (f) {
    case layout::nv12: case layout::nv21: case layout::nv16: case layout::packed10: case layout::packed10_vu:
    case layout::packed10_422: case layout::p010: case layout::planar: case layout::planar10: case layout::grey:
    case layout::grey10: case layout::rgb: case layout::rgb_planar: case layout::tiled4x4: case layout::tiled128x2:
        return true;
    }
    return false;
}

// The luma and the interleaved chroma plane of a compressed unit.
fbc::plane fbc_plane(const unit& u, int k) {
    fbc::plane p;
    // Width counts samples, and chroma has two per pair: 1919x1079 gives a chroma plane of 1920
    // samples by 540 rows. plane_bytes() and render() both describe the planes through this
    // function, so the size reported and the data encoded follow the same geometry.
    p.width = k == 0 ? u.out_w : 2 * ((u.out_w + 1) / 2);
    p.rows = k == 0 ? u.out_h : (u.out_h + 1) / 2;
    p.stride = k == 0 ? u.ystride : u.cstride;
    p.level = u.fbc_level;
    p.depth = u.fbc_depth;
    return p;
}

// Rows of one plane of a unit's source: the picture's own samples (unscaled) or a scaled copy.
struct rows {
    // Points into memory it does not own, either the picture's plane or a scratch plane of
    // render(), and is valid only as long as that buffer is not resized. The stride counts
    // samples, not bytes.
    const uint16_t* p = nullptr;
    size_t stride = 0;
    const uint16_t* row(uint32_t y) const { return p + static_cast<size_t>(y) * stride; }
};

}  // namespace

// An odd height rounds up: 1079 luma rows have 540 chroma rows. Layouts without chroma also get a
// number, so callers test has_chroma() or the layout first.
uint32_t chroma_rows(layout f, uint32_t h) { return is_422(f) ? h : (h + 1) / 2; }

void plane_bytes(const unit& u, uint64_t bytes[3]) {
    bytes[0] = bytes[1] = bytes[2] = 0;
    // h and ch are 64 bits wide so the products with the strides are too. The last row counts with
    // its full stride: NV12 at a stride of 2048 and 1080 rows takes 2211840 bytes of luma and
    // 1105920 of chroma.
    const uint64_t h = u.out_h, ch = chroma_rows(u.fmt, u.out_h);
    switch (u.fmt) {
    case layout::nv12: case layout::nv21: case layout::nv16: case layout::p010: case layout::packed10:
    case layout::packed10_vu: case layout::packed10_422:
        bytes[0] = u.ystride * h;
        bytes[1] = u.cstride * ch;
        break;
    case layout::planar: case layout::planar10:
        bytes[0] = u.ystride * h;
        bytes[1] = bytes[2] = u.cstride * ch;
        break;
    case layout::grey: case layout::grey10: case layout::rgb: bytes[0] = u.ystride * h; break;
    // All three planes use the luma stride; cstride plays no part in this layout.
    case layout::rgb_planar: bytes[0] = bytes[1] = bytes[2] = u.ystride * h; break;
    case layout::tiled4x4:
        // The stride spans a row of tiles, so the height counts in fours, rounded up: 10 sample
        // rows take 3 tile rows.
        bytes[0] = u.ystride * ((h + 3) / 4);
        bytes[1] = u.cstride * ((ch + 3) / 4);
        break;
    case layout::tiled128x2:
        // The compressed size depends on level, depth and geometry together. A result of 0 means
        // the combination is not taken, which render() answers with bad_layout.
        bytes[0] = fbc::bytes(fbc_plane(u, 0));
        bytes[1] = fbc::bytes(fbc_plane(u, 1));
        break;
    }
}

// Returns pic itself when it already holds its samples, else out filled with a widened copy. The
// reference is therefore good only while both arguments live, and out is left untouched in the
// first case.
const picture& owned(const picture& pic, picture& out) {
    if (!pic.is_lent()) return pic;
    out.own();
    out.width = pic.width;
    out.height = pic.height;
    out.depth = pic.depth;
    out.sub_y = pic.sub_y;
    for (int k = 0; k < 3; ++k) {
        const uint32_t w = pic.plane_width(k), h = pic.plane_height(k);
        out.plane[k].resize(static_cast<size_t>(w) * h);
        if (!pic.lent[k]) continue;
        for (uint32_t y = 0; y < h; ++y)
            widen_row(pic.lent[k] + y * pic.lent_stride[k], &out.plane[k][static_cast<size_t>(y) * w], w);
    }
    return out;
}

// Checks the picture and the unit first and returns the code of the first check that fails, before
// anything is written. Then one of three ways is taken: lent 8-bit rows copied straight across,
// conversion to RGB, or rows narrowed, packed, tiled or compressed from the picture's own or
// scaled samples.
int render(const picture& pic, const unit& u) {
    const bool samples = pic.is_lent() ? pic.depth == 8 && pic.lent[1] && pic.lent[2]
                                       : pic.plane[0].size() >= static_cast<size_t>(pic.width) * pic.height &&
                                             pic.plane[1].size() >= static_cast<size_t>(pic.plane_width(1)) * pic.plane_height(1) &&
                                             pic.plane[2].size() >= static_cast<size_t>(pic.plane_width(2)) * pic.plane_height(2);
    if (pic.width == 0 || pic.height == 0 || (pic.depth != 8 && pic.depth != 10) || (pic.sub_y != 1 && pic.sub_y != 2) ||
        !samples)
        return bad_picture;
    if (!known(u.fmt)) return bad_layout;
    // Chroma is not converted between 4:2:0 and 4:2:2: a 4:2:2 layout needs a picture with sub_y
    // 1, the other chroma layouts one with sub_y 2.
    if (has_chroma(u.fmt) && (is_422(u.fmt) ? 1u : 2u) != pic.sub_y) return bad_chroma;
    // The order matters: the origin is known to lie inside the picture before it is subtracted, so
    // the unsigned differences cannot wrap. Comparing with what is left also avoids overflow in
    // crop_x + crop_w: at width 1920 and crop_x 1900, a crop_w of 30 exceeds the 20 left and
    // fails.
    if (u.crop_w == 0 || u.crop_h == 0 || u.crop_x >= pic.width || u.crop_y >= pic.height ||
        u.crop_w > pic.width - u.crop_x || u.crop_h > pic.height - u.crop_y)
        return bad_crop;
    // A unit may enlarge up to 8 times in each direction, and shrinking has no limit but a size of
    // at least 1. The 64-bit factor keeps the product from overflowing.
    if (u.out_w == 0 || u.out_h == 0 || u.out_w > 8ull * u.crop_w || u.out_h > 8ull * u.crop_h) return bad_scale;
    uint64_t lrow = 0, crow = 0;
    row_bytes(u, lrow, crow);
    const bool needs_chroma = crow > 0,
               needs_third = u.fmt == layout::planar || u.fmt == layout::planar10 || u.fmt == layout::rgb_planar;
    if (!u.luma || (needs_chroma && !u.chroma) || (needs_third && !u.chroma2) ||
        (u.fmt == layout::rgb_planar && !u.chroma))
        return bad_plane;
    if (u.ystride < lrow || (needs_chroma && u.cstride < crow)) return bad_stride;
    if (u.fmt == layout::tiled128x2 && (fbc::bytes(fbc_plane(u, 0)) == 0 || fbc::bytes(fbc_plane(u, 1)) == 0))
        return bad_layout;  // a level, a depth or tile rows the layout does not take
    if (u.fmt == layout::rgb || u.fmt == layout::rgb_planar) {
        // rgb_stan indexes k_rgb_coeffs, which has 6 entries.
        if (u.rgb_stan >= 6) return bad_layout;
    }

    const uint32_t ow = u.out_w, oh = u.out_h, d = pic.depth, sy = pic.sub_y;
    // Chroma region: the chroma samples covering the luma crop.
    const uint32_t ccx = u.crop_x / 2, ccy = u.crop_y / sy;
    // Both ends round outwards. With crop_x 3 and crop_w 4, luma columns 3 to 6 touch chroma
    // columns 1 to 3, so ccx is 1 and ccw is 3, one more than the 2 an output 4 wide holds.
    const uint32_t ccw = (u.crop_x + u.crop_w + 1) / 2 - ccx, cch = (u.crop_y + u.crop_h + sy - 1) / sy - ccy;
    if (pic.is_lent()) {
        // 8-bit rows written as they stand: one pass from the lent planes to the unit's
        const bool copies = u.fmt == layout::nv12 || u.fmt == layout::nv21 || u.fmt == layout::nv16 ||
                            u.fmt == layout::planar || u.fmt == layout::grey;
        const uint32_t cw = (ow + 1) / 2, chh = chroma_rows(u.fmt, oh);
        // The direct copy needs source and output to match in size for chroma as well as luma. An
        // odd crop origin can fail on chroma alone, as 3 columns do not fit into 2.
        if (!copies || ow != u.crop_w || oh != u.crop_h || (has_chroma(u.fmt) && (ccw != cw || cch != chh))) {
            thread_local picture wide;  // other layouts and scaled units take the samples widened
            // The widened picture no longer counts as lent, so the inner call takes the path below
            // and does not come back here.
            return render(owned(pic, wide), u);
        }
        // The unit's total output decides for all its rows: NV12 at 640x480 is 460800 bytes and
        // uses cached stores, while 1280x720 is 1382400 and streams.
        const bool stream = lrow * oh + crow * chh >= k_stream_bytes;
        for (uint32_t r = 0; r < oh; ++r)
            copy_row(pic.lent[0] + static_cast<size_t>(u.crop_y + r) * pic.lent_stride[0] + u.crop_x,
                     u.luma + static_cast<size_t>(r) * u.ystride, ow, stream);
        for (uint32_t r = 0; has_chroma(u.fmt) && r < chh; ++r) {
            const uint8_t* b = pic.lent[1] + static_cast<size_t>(ccy + r) * pic.lent_stride[1] + ccx;
            const uint8_t* c = pic.lent[2] + static_cast<size_t>(ccy + r) * pic.lent_stride[2] + ccx;
            uint8_t* dst = u.chroma + static_cast<size_t>(r) * u.cstride;
            if (u.fmt == layout::planar) {
                copy_row(b, dst, cw, stream);
                copy_row(c, u.chroma2 + static_cast<size_t>(r) * u.cstride, cw, stream);
            } else if (u.fmt == layout::nv21) {
                // NV21 stores Cr before Cb, so the two sources trade places; nothing else differs
                // from NV12.
                interleave_row8(c, b, dst, cw, stream);
            } else {
                interleave_row8(b, c, dst, cw, stream);
            }
        }
        end_rows();
        return ok;
    }
    // scratch planes kept between pictures: fresh picture-sized buffers cost more in page faults
    // than the work on them
    thread_local std::vector<uint16_t> y, cb, cr;
    if (u.fmt == layout::rgb || u.fmt == layout::rgb_planar) {
        scale_plane(pic, 0, u.crop_x, u.crop_y, u.crop_w, u.crop_h, ow, oh, y);
        // Chroma is scaled to the full output size here, not to half of it, so one index finds the
        // luma and both chroma samples of a pixel.
        scale_plane(pic, 1, ccx, ccy, ccw, cch, ow, oh, cb);
        scale_plane(pic, 2, ccx, ccy, ccw, cch, ow, oh, cr);
        const rgb_coeffs& c = k_rgb_coeffs[u.rgb_stan];
        const bool limited = u.rgb_stan % 2 == 1;
        for (uint32_t row = 0; row < oh; ++row)
            for (uint32_t x = 0; x < ow; ++x) {
                const size_t i = static_cast<size_t>(row) * ow + x;
                // Limited-range luma has black at 16, which is taken off before the gain. With
                // BT.709 limited, a neutral 235 gives (19077 * 219 + 8192) >> 14 = 255, and 16
                // gives 0.
                const int64_t l = static_cast<int64_t>(to8(y[i], d)) - (limited ? 16 : 0);
                const int64_t b = static_cast<int64_t>(to8(cb[i], d)) - 128;
                const int64_t r = static_cast<int64_t>(to8(cr[i], d)) - 128;
                // Strong colours can leave the 8-bit range in either direction, so the sums are
                // kept in signed 64 bits and limited only after the shift.
                const uint8_t R = clamp8((c.c0 * l + c.c1 * r + 8192) >> 14);
                const uint8_t G = clamp8((c.c0 * l - c.c2 * r - c.c3 * b + 8192) >> 14);
                const uint8_t B = clamp8((c.c0 * l + c.c4 * b + 8192) >> 14);
                if (u.fmt == layout::rgb) {
                    uint8_t* p = u.luma + static_cast<size_t>(row) * u.ystride + 3 * x;
                    p[0] = R;
                    p[1] = G;
                    p[2] = B;
                } else {
                    const size_t o = static_cast<size_t>(row) * u.ystride + x;
                    u.luma[o] = R;
                    u.chroma[o] = G;
                    u.chroma2[o] = B;
                }
            }
        return ok;
    }

    // The unit's sources: the picture's own rows where nothing is scaled, else scaled planes.
    const bool chroma = has_chroma(u.fmt);
    const uint32_t cw = (ow + 1) / 2, chh = chroma_rows(u.fmt, oh);
    rows Y, Cb, Cr;
    // An unscaled unit reads the picture's plane in place. Y then steps by the picture's width,
    // while a scaled plane is tightly packed and steps by ow, so later code must go through row()
    // or the stride.
    if (ow == u.crop_w && oh == u.crop_h) {
        Y = {pic.plane[0].data() + static_cast<size_t>(u.crop_y) * pic.width + u.crop_x, pic.width};
    } else {
        scale_plane(pic, 0, u.crop_x, u.crop_y, u.crop_w, u.crop_h, ow, oh, y);
        Y = {y.data(), ow};
    }
    if (chroma) {
        const uint32_t pw = pic.plane_width(1);
        // Decided apart from luma: chroma may need scaling when luma does not, as with an odd crop
        // origin that touches one chroma column more than the output holds.
        if (ccw == cw && cch == chh) {
            const size_t at = static_cast<size_t>(ccy) * pw + ccx;
            Cb = {pic.plane[1].data() + at, pw};
            Cr = {pic.plane[2].data() + at, pw};
        } else {
            scale_plane(pic, 1, ccx, ccy, ccw, cch, cw, chh, cb);
            scale_plane(pic, 2, ccx, ccy, ccw, cch, cw, chh, cr);
            Cb = {cb.data(), cw};
            Cr = {cr.data(), cw};
        }
    }
    auto lrow_at = [&](uint32_t r) { return u.luma + static_cast<size_t>(r) * u.ystride; };
    auto crow_at = [&](uint32_t r) { return u.chroma + static_cast<size_t>(r) * u.cstride; };
    switch (u.fmt) {
    case layout::nv12: case layout::nv21: case layout::nv16: case layout::planar: case layout::grey:
        for (uint32_t r = 0; r < oh; ++r) narrow_row(Y.row(r), lrow_at(r), ow, d);
        // The chroma flag has to be tested because chh is not zero for grey, where Cb and Cr hold
        // null pointers.
        for (uint32_t r = 0; chroma && r < chh; ++r) {
            if (u.fmt == layout::planar) {
                narrow_row(Cb.row(r), crow_at(r), cw, d);
                narrow_row(Cr.row(r), u.chroma2 + static_cast<size_t>(r) * u.cstride, cw, d);
            } else if (u.fmt == layout::nv21) {
                interleave_row(Cr.row(r), Cb.row(r), crow_at(r), cw, d);
            } else {
                interleave_row(Cb.row(r), Cr.row(r), crow_at(r), cw, d);
            }
        }
        break;
    case layout::packed10: case layout::packed10_vu: case layout::packed10_422: case layout::planar10:
    case layout::grey10:
        for (uint32_t r = 0; r < oh; ++r) pack10_row(Y.row(r), lrow_at(r), ow, d);
        for (uint32_t r = 0; chroma && r < chh; ++r) {
            if (u.fmt == layout::planar10) {
                pack10_row(Cb.row(r), crow_at(r), cw, d);
                pack10_row(Cr.row(r), u.chroma2 + static_cast<size_t>(r) * u.cstride, cw, d);
            } else if (u.fmt == layout::packed10_vu) {
                pack10_pair(Cr.row(r), Cb.row(r), crow_at(r), cw, d);
            } else {
                pack10_pair(Cb.row(r), Cr.row(r), crow_at(r), cw, d);
            }
        }
        break;
    case layout::p010:
        for (uint32_t r = 0; r < oh; ++r)
            for (uint32_t x = 0; x < ow; ++x) put16(lrow_at(r) + 2 * x, to16(Y.row(r)[x], d));
        for (uint32_t r = 0; r < chh; ++r)
            for (uint32_t x = 0; x < cw; ++x) {
                // Each chroma pair takes 4 bytes, Cb in the first word and Cr in the second.
                uint8_t* p = crow_at(r) + 4 * x;
                put16(p, to16(Cb.row(r)[x], d));
                put16(p + 2, to16(Cr.row(r)[x], d));
            }
        break;
    case layout::tiled4x4: {
        // Sample (x, row) of a plane goes to tile (x/4, row/4), at (row%4)*4 + x%4 inside it.
        auto tiled = [](uint8_t* base, uint32_t stride, uint32_t x, uint32_t row) -> uint8_t* {
            // For x = 5 and row = 6 this is tile 1 of tile row 1, at 2 * 4 + 1 inside it: stride +
            // 16 + 9. Chroma passes 2 * x and 2 * x + 1, so a tile holds two Cb/Cr pairs in each
            // of its 4 rows.
            return base + static_cast<size_t>(row / 4) * stride + (x / 4) * 16 + (row % 4) * 4 + x % 4;
        };
        for (uint32_t r = 0; r < oh; ++r)
            for (uint32_t x = 0; x < ow; ++x) *tiled(u.luma, u.ystride, x, r) = to8(Y.row(r)[x], d);
        for (uint32_t r = 0; r < chh; ++r)
            for (uint32_t x = 0; x < cw; ++x) {
                *tiled(u.chroma, u.cstride, 2 * x, r) = to8(Cb.row(r)[x], d);
                *tiled(u.chroma, u.cstride, 2 * x + 1, r) = to8(Cr.row(r)[x], d);
            }
        break;
    }
    case layout::tiled128x2: {
        // the samples at the unit's width (rounded to 8 bits as NV12 is, or widened to 10), then
        // compressed plane by plane
        const uint32_t D = u.fbc_depth;
        auto at = [&](uint16_t v) -> uint16_t { return D == 8 ? to8(v, d) : static_cast<uint16_t>(d == 8 ? v << 2 : v); };
        thread_local std::vector<uint16_t> l, c;
        const uint16_t* luma = Y.p;  // 8-bit samples at 8 bits are coded as they are
        size_t luma_pitch = Y.stride;
        // Luma is converted into a packed copy only if its depth changes or needs rounding; luma
        // and luma_pitch must change together, as the copy steps by ow and not by the source's
        // stride.
        if (D != 8 || d != 8) {
            l.resize(static_cast<size_t>(ow) * oh);
            for (uint32_t r = 0; r < oh; ++r)
                for (uint32_t x = 0; x < ow; ++x) l[static_cast<size_t>(r) * ow + x] = at(Y.row(r)[x]);
            luma = l.data();
            luma_pitch = ow;
        }
        // Chroma is always copied, even at 8 bits, because the encoder takes Cb and Cr as one
        // interleaved plane and the picture keeps them apart.
        c.resize(static_cast<size_t>(2) * cw * chh);
        for (uint32_t r = 0; r < chh; ++r)
            for (uint32_t x = 0; x < cw; ++x) {
                const size_t i = static_cast<size_t>(r) * cw + x;
                c[2 * i] = at(Cb.row(r)[x]);
                c[2 * i + 1] = at(Cr.row(r)[x]);
            }
        // The pitches are in samples, 2 * cw for the interleaved chroma. Luma is encoded first,
        // and a failure there skips chroma.
        if (!fbc::encode(fbc_plane(u, 0), luma, luma_pitch, u.luma) || !fbc::encode(fbc_plane(u, 1), c.data(), 2 * cw, u.chroma))
            return bad_layout;
        break;
    }
    default: return bad_layout;
    }
    return ok;
}

}  // namespace quil::hw::vdec::pixel
