#pragma once

#include <algorithm>
#include <cstdint>

// The sample layouts the image engine models read and write, by the low five bits of the
// internal format code (one definition for every model):
//   - packed RGB 0..9: a pixel of 2, 3 or 4 bytes read as a little-endian value whose fields
//     (shift, width) hold the three channels (red, green, blue) and an alpha (width 0: none).
//     Narrower fields widen by bit replication and narrow by truncation. The forms are words
//     whose fields are named from the top: RGB565 (8), ARGB1555 (0) and ARGB4444 (1) with the
//     alpha above the channels, RGBA5551 (4) and RGBA4444 (5) below them, ARGB8565 (2) the RGB565
//     word then an alpha byte, RGBA5658 (6) an alpha byte then the word, ARGB8888 (3) the word
//     0xAARRGGBB (bytes B, G, R, A), RGBA8888 (7) the word 0xRRGGBBAA (bytes A, B, G, R); RGB888
//     (9) holds its channels in byte order (R, G, B).
//   - bitmap 0x1F: one bit a pixel, the first in the most significant bit of a byte.
//   - semi-planar YUV: 4:2:0 (0x0A, 0x0B, 0x0C) and 4:2:2 (0x0D, 0x0E, 0x0F), luma 0x10. 8-bit
//     samples are bytes; 10-bit ones are packed tightly (0x0B, 0x0E: sample i at bits 10i..10i+9
//     of the row, little endian, four samples in five bytes) or held in the upper ten bits of
//     16-bit little-endian words (0x0C, 0x0F). Chroma rows carry their U, V samples alike.
namespace quil::hw::layout {

constexpr uint32_t f_rgb565 = 0x08, f_rgb888 = 0x09, f_bitmap = 0x1F, f_luma = 0x10;

struct field {
    uint32_t shift, bits;
};
struct packing {
    uint32_t bytes;
    field c[3], a;
};
inline constexpr packing k_packing[10] = {
    {2, {{10, 5}, {5, 5}, {0, 5}}, {15, 1}},  // 0 ARGB1555
    {2, {{8, 4}, {4, 4}, {0, 4}}, {12, 4}},   // 1 ARGB4444
    {3, {{11, 5}, {5, 6}, {0, 5}}, {16, 8}},  // 2 ARGB8565: the RGB565 word, then alpha
    {4, {{16, 8}, {8, 8}, {0, 8}}, {24, 8}},  // 3 ARGB8888: 0xAARRGGBB
    {2, {{11, 5}, {6, 5}, {1, 5}}, {0, 1}},   // 4 RGBA5551
    {2, {{12, 4}, {8, 4}, {4, 4}}, {0, 4}},   // 5 RGBA4444
    {3, {{19, 5}, {13, 6}, {8, 5}}, {0, 8}},  // 6 RGBA5658: alpha, then the RGB565 word
    {4, {{24, 8}, {16, 8}, {8, 8}}, {0, 8}},  // 7 RGBA8888: 0xRRGGBBAA
    {2, {{11, 5}, {5, 6}, {0, 5}}, {0, 0}},   // 8 RGB565
    {3, {{0, 8}, {8, 8}, {16, 8}}, {0, 0}},   // 9 RGB888
};

inline bool packed_rgb(uint32_t fmt) { return fmt <= f_rgb888; }
inline bool has_alpha(uint32_t fmt) { return packed_rgb(fmt) && k_packing[fmt].a.bits != 0; }
inline uint32_t pixel_bytes(uint32_t fmt) { return packed_rgb(fmt) ? k_packing[fmt].bytes : 1; }

// A field of `bits` bits widened to eight by bit replication.
inline uint8_t widen(uint32_t v, uint32_t bits) {
    uint32_t r = 0;
    for (int s = 8 - static_cast<int>(bits); s > -static_cast<int>(bits); s -= static_cast<int>(bits))
        r |= s >= 0 ? v << s : v >> -s;
    return static_cast<uint8_t>(r);
}

// The channels and alpha of the pixel at q; alpha 255 for a form without one.
inline void unpack(const packing& k, const uint8_t* q, uint8_t c[3], int* alpha = nullptr) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < k.bytes; ++b) v |= uint32_t(q[b]) << (8 * b);
    for (int i = 0; i < 3; ++i) c[i] = widen(v >> k.c[i].shift & ((1u << k.c[i].bits) - 1), k.c[i].bits);
    if (alpha) *alpha = k.a.bits ? widen(v >> k.a.shift & ((1u << k.a.bits) - 1), k.a.bits) : 255;
}

inline void unpack(uint32_t fmt, const uint8_t* q, uint8_t c[3], int* alpha = nullptr) {
    unpack(k_packing[fmt], q, c, alpha);
}

// Writes channels c and alpha (8 bits, narrowed like the channels) at q.
inline void pack(const packing& k, const uint8_t c[3], uint8_t* q, int alpha = 255) {
    uint32_t v = k.a.bits ? uint32_t(std::clamp(alpha, 0, 255) >> (8 - k.a.bits)) << k.a.shift : 0;
    for (int i = 0; i < 3; ++i) v |= uint32_t(c[i] >> (8 - k.c[i].bits)) << k.c[i].shift;
    for (uint32_t b = 0; b < k.bytes; ++b) q[b] = static_cast<uint8_t>(v >> (8 * b));
}
inline void pack(uint32_t fmt, const uint8_t c[3], uint8_t* q, int alpha = 255) { pack(k_packing[fmt], c, q, alpha); }

// Bitmap pixels: the bit of pixel i, and its write (the row's other bits kept).
inline bool bit(const uint8_t* row, uint32_t i) { return (row[i / 8] >> (7 - i % 8)) & 1; }
inline void put_bit(uint8_t* row, uint32_t i, bool on) {
    const uint8_t m = static_cast<uint8_t>(0x80u >> (i % 8));
    row[i / 8] = static_cast<uint8_t>(on ? row[i / 8] | m : row[i / 8] & ~m);
}

inline bool yuv_form(uint32_t fmt) { return fmt >= 0x0A && fmt <= 0x0F; }
inline bool yuv420_form(uint32_t fmt) { return fmt >= 0x0A && fmt <= 0x0C; }
inline bool yuv422_form(uint32_t fmt) { return fmt >= 0x0D && fmt <= 0x0F; }
inline bool packed10(uint32_t fmt) { return fmt == 0x0B || fmt == 0x0E; }
inline bool word10(uint32_t fmt) { return fmt == 0x0C || fmt == 0x0F; }
inline bool deep_form(uint32_t fmt) { return packed10(fmt) || word10(fmt); }
// Bits of one sample in memory.
inline int sample_bits(uint32_t fmt) { return packed10(fmt) ? 10 : word10(fmt) ? 16 : 8; }
// Bytes a row of n samples of a YUV form takes.
inline uint64_t yuv_row_bytes(uint32_t fmt, uint64_t n) { return (n * uint64_t(sample_bits(fmt)) + 7) / 8; }

// Sample i of a YUV row at the form's own depth (8 or 10 bits).
inline int sample(const uint8_t* row, uint64_t i, uint32_t fmt) {
    if (word10(fmt)) return (int(row[2 * i]) | int(row[2 * i + 1]) << 8) >> 6;
    if (!packed10(fmt)) return row[i];
    const uint64_t b = i * 10;
    return ((int(row[b / 8]) | int(row[b / 8 + 1]) << 8) >> (b % 8)) & 0x3FF;
}
// Writes v (at the form's depth) as sample i of a YUV row.
inline void put_sample(uint8_t* row, uint64_t i, uint32_t fmt, int v) {
    if (word10(fmt)) {
        const unsigned w = unsigned(v & 0x3FF) << 6;
        row[2 * i] = uint8_t(w), row[2 * i + 1] = uint8_t(w >> 8);
    } else if (packed10(fmt)) {
        const uint64_t b = i * 10, sh = b % 8;
        unsigned w = unsigned(row[b / 8]) | unsigned(row[b / 8 + 1]) << 8;
        w = (w & ~(0x3FFu << sh)) | (unsigned(v) & 0x3FF) << sh;
        row[b / 8] = uint8_t(w), row[b / 8 + 1] = uint8_t(w >> 8);
    } else {
        row[i] = uint8_t(v);
    }
}

// A 10-bit sample narrowed to eight bits (rounding half up, at most 255) and an 8-bit one widened
// by two zero bits: how a pass between depths moves its samples.
inline int narrow10(int v) { return std::min((v + 2) >> 2, 255); }
inline int widen8(int v) { return v << 2; }

}  // namespace quil::hw::layout
