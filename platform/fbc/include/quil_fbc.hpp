#pragma once

// The compressed frame layout of the emulated card, lossy at a level or lossless: how the decoder
// model writes a compressed (128x2 tiled) post-processor unit, how the encoder reads a compressed
// frame, and how the image engines read and write compressed pictures. The sizes are the decoder library's: a plane of `rows` rows whose uncompressed rows are
// S bytes apart takes S * L * rows / D bytes (rounded down) at level L (1 to 9) and sample width D
// (8 or 10 bits); a tile of 128 x 2 samples takes 32 * L bytes.
//
// A plane (an interleaved chroma plane counts both chroma samples of a row) is coded in blocks of
// 16 samples of 2 * L bytes each. Rows 2t and 2t + 1 start at byte 2t * S * L / D (rounded down);
// their block j covers columns 8j to 8j + 7 of both rows and lies 2 * L * j bytes on, so 16
// blocks make a 128 x 2 tile. A last single row (an odd row count) has blocks of 16 columns.
// A block holds, most significant bit first, a mode field F (4 bits), then the samples in row
// order, with m(s) = 2^(s-1) (0 for s = 0) the middle of a step of 2^s and every sample at most
// 2^D - 1:
// - F = s up to 8: a base (D bits) and 16 codes of b = min(L - 1, D) bits; a sample is
//   base + (code << s) + m(s), or the base alone when b is 0 (level 1);
// - F = 9 + s (levels 2 and up): two bases of 6 bits and for each sample a selector bit and an
//   offset of L - 2 bits; a sample is (base[selector] << (D - 6)) + (offset << s) + m(s).
// The writer takes for the first mode the block's minimum as base (its rounded mean at level 1)
// and the smallest s with (maximum - base) >> s below 2^b (8 at most), coding v as (v - base) >> s
// (at most 2^b - 1); for the second it splits the samples where the wider half is narrowest, each
// half from its minimum (low bits dropped), with the smallest s that fits every offset (6 at
// most); of the two it keeps the one of the smaller squared error. Columns past the right edge
// repeat the row's last sample.
//
// The lossless form (`lossless` set, the level unused) keeps every sample. Its data starts where
// the plane's address points and its header lies just before it. Row pair t (rows 2t and 2t + 1,
// a last single row alone) starts 2t * S bytes into the data; its tiles of 128 columns (the last
// one narrower) lie 16 * D * r bytes apart, r being the rows of the pair (2, or 1). The pair's
// header line is the 64 bytes at 64 * (t + 1) bytes before the data (the header grows downwards,
// so a line's place does not depend on the plane's height); its byte j says how tile j is held:
// 0 its samples as they stand (D bits each, row by row, most significant bit first), 1 coded in
// blocks of 16 samples (8 columns of both rows, or 16 columns of a single row, the last one
// narrower), each a width b (4 bits, at most D), a base (D bits) and each sample's distance from
// the base in b bits, in row order; any other value is not valid. The writer takes a block's
// minimum as its base and the fewest bits for its distances, and codes a tile only when that
// takes fewer bits than its samples as they stand. A plane takes `rows` x S data bytes and 64
// header bytes for each row pair; S must hold a row of D-bit samples and a row at most 8192.
#include <cstddef>
#include <cstdint>

namespace quil::hw::fbc {

struct plane {
    uint32_t width = 0;   // samples a row
    uint32_t rows = 0;
    uint32_t stride = 0;  // bytes between uncompressed rows
    uint32_t level = 0;   // 1 to 9 (lossy)
    uint32_t depth = 8;   // bits a sample, 8 or 10
    bool lossless = false;
};

// Bytes of the compressed plane's data; 0 for a layout that is not valid (level or depth out of
// range, no samples, blocks of a pair of rows that do not fit in 2 * S * L / D bytes, or a
// lossless row that does not fit its stride).
uint64_t bytes(const plane& p);
// Bytes of the header before the data: 64 a row pair for the lossless form, 0 for the lossy one.
// The pointers the coder takes point at the data; a lossless plane's header lies before them.
uint64_t header_bytes(const plane& p);

// Compresses `p.rows` rows of `p.width` samples (`src_pitch` samples apart) into `dst`, which holds
// bytes(p) bytes; false, with nothing written, for a layout that is not valid.
bool encode(const plane& p, const uint16_t* src, size_t src_pitch, uint8_t* dst);

// The samples of a compressed plane, rows `dst_pitch` samples apart; false for a layout that is
// not valid or a lossless tile whose header byte is not valid. The 8-bit form takes depth 8 only.
bool decode(const plane& p, const uint8_t* src, uint16_t* dst, size_t dst_pitch);
bool decode(const plane& p, const uint8_t* src, uint8_t* dst, size_t dst_pitch);

// A window of a plane: columns [x, x + w) of rows [y, y + h), inside the plane and not empty.
struct window {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// The samples of a window, its first at dst[0] and its rows `dst_pitch` samples apart (only the
// blocks the window touches are read); false, with nothing written, for a layout that is not
// valid or a window outside the plane.
bool decode(const plane& p, const window& win, const uint8_t* src, uint16_t* dst, size_t dst_pitch);

// Writes a window's samples (its first at src[0], rows `src_pitch` apart) into a compressed plane:
// a block inside the window is coded from them, a block the window's edge crosses keeps its other
// samples (read, then coded again with the window's; a lossless tile whose header byte is not
// valid, as in memory never written, reads as zeros), and the bytes of every other block are
// kept. False, with nothing written, for a layout that is not valid or a window outside the plane.
bool encode(const plane& p, const window& win, const uint16_t* src, size_t src_pitch, uint8_t* dst);

}  // namespace quil::hw::fbc
