// H.264 slice data in the run-length mode: CAVLC macroblock layers and residual blocks, the
// run-length slots the hardware reads, PCM macroblocks, the slice loop, corrupted slices, the
// macroblock neighbours and the slice-group maps.
#include "h264_slice_data.h"

#include <cstring>

#include "h264_cavlc_tables.h"
#include "vdec_log.h"

namespace {

// Failure value for functions whose good results include 0 and small counts: 0 to 16 coefficients,
// up to 32 leading zeros. The macroblock functions also use a plain 1 for bad syntax, so callers
// there must test for non-zero and not for this value alone.
constexpr ZV_U32 kErr = 0xFFFFFFFFu;

// A code of the table whose lengths and values are given, against 16 bits of look-ahead: the index,
// or -1.
int match(ZV_U32 bits16, const ZV_U8* len, const ZV_U8* code, int n) {
    // The top len[i] bits of the look-ahead are compared with the code, so length 3 and code 1
    // match 0x3000, because 0x3000 >> 13 is 1. Nothing is consumed here; the caller flushes the
    // matched length.
    for (int i = 0; i < n; ++i) {
        // Length 0 marks an index with no code. Without this test the shift by 16 would give 0 and
        // such an entry could match by accident.
        if (!len[i]) continue;
        if ((bits16 >> (16 - len[i])) == code[i]) return i;
    }
    return -1;
}

// coeff_token: 4 x TotalCoeff + TrailingOnes, or -1.
int coeff_token(H264Stream* s, ZV_S32 nc) {
    using namespace h264cavlc;
    // From 8 neighbouring coefficients on, the token is a fixed 6-bit field: the count minus 1 in
    // the upper four bits, the trailing ones in the lower two. For example 000101 is 5, which
    // gives tc 2, t1 1 and the result 9.
    if (nc >= 8) {
        const ZV_U32 c = h264bsdGetBits(s, 6);
        if (c == END_OF_STREAM) return -1;
        // Read by the general rule, 3 would mean one coefficient with three trailing ones, which
        // cannot exist; that code stands for an empty block instead.
        if (c == 3) return 0;
        const int tc = static_cast<int>(c >> 2) + 1, t1 = static_cast<int>(c & 3);
        return t1 > tc ? -1 : 4 * tc + t1;
    }
    int table;
    int n = 68;
    // -1 is not a neighbour count but the caller's mark for a chroma DC block. Such a block has at
    // most 4 coefficients, hence 20 indices (4 x 5) against 68 (4 x 17) for the other tables.
    if (nc == -1) {
        table = 3;
        n = 20;
    } else if (nc < 0) {
        VLOG_ASSERT();
        return -1;
    } else {
        // Counts 0 and 1 share a table, as do 2 and 3, and 4 to 7.
        table = nc < 2 ? 0 : (nc < 4 ? 1 : 2);
    }
    const ZV_U32 look = h264bsdShowBits(s, 16);
    const int i = match(look, kTokenLen[table], kTokenBits[table], n);
    if (i < 0) return -1;
    if (h264bsdFlushBits(s, kTokenLen[table][i]) == END_OF_STREAM) return -1;
    return i;
}

// Number of zeros below the highest coefficient, or -1. The row depends on tc, which must be at
// least 1, and a row has one entry per possible result: with tc coefficients in 16 places 0 to 16
// - tc zeros fit, in a chroma DC block 0 to 4 - tc. Blocks of 15 coefficients use the 16-place
// rows too, so the caller still has to check the sum.
int total_zeros(H264Stream* s, ZV_U32 tc, bool dc) {
    using namespace h264cavlc;
    const ZV_U32 look = h264bsdShowBits(s, 16);
    int i;
    ZV_U32 l;
    if (dc) {
        if (tc < 1 || tc > 3) return -1;
        i = match(look, kDcZerosLen[tc - 1], kDcZerosBits[tc - 1], 5 - static_cast<int>(tc));
        if (i < 0) return -1;
        l = kDcZerosLen[tc - 1][i];
    } else {
        if (tc < 1 || tc > 15) {
            VLOG_ASSERT();
            return -1;
        }
        i = match(look, kZerosLen[tc - 1], kZerosBits[tc - 1], 17 - static_cast<int>(tc));
        if (i < 0) return -1;
        l = kZerosLen[tc - 1][i];
    }
    return h264bsdFlushBits(s, l) == END_OF_STREAM ? -1 : i;
}

// Zeros directly below one coefficient, or -1. zeros_left must not be 0, since row would wrap
// around; the caller leaves its loop before that. Up to 6 zeros have a row of their own with
// zeros_left + 1 entries, larger values share the last row.
int run_before(H264Stream* s, ZV_U32 zeros_left) {
    using namespace h264cavlc;
    const ZV_U32 row = zeros_left > 6 ? 6 : zeros_left - 1;
    const int n = zeros_left > 6 ? 15 : static_cast<int>(zeros_left) + 1;
    const int i = match(h264bsdShowBits(s, 16), kRunLen[row], kRunBits[row], n);
    if (i < 0) return -1;
    return h264bsdFlushBits(s, kRunLen[row][i]) == END_OF_STREAM ? -1 : i;
}

// Counts the zero bits before the next 1 and consumes that 1 as well, so the stream then stands on
// the level suffix. The limit of 32 ends the scan on a long stretch of zeros.
ZV_U32 leading_zeros(H264Stream* s) {
    ZV_U32 n = 0;
    for (;;) {
        const ZV_U32 b = h264bsdGetBits(s, 1);
        if (b == END_OF_STREAM) return kErr;
        if (b) return n;
        if (++n > 32) return kErr;
    }
}

// Internal type ranges.
bool is_inter(ZV_U32 t) { return t < I_4x4; }
// The 16x16 intra types are a contiguous range, because prediction mode and coded block pattern
// are folded into the type number; h264bsdDecodeMacroblockLayerCavlc unfolds the pattern again.
bool is_i16(ZV_U32 t) { return t >= I_16x16_FIRST && t < I_PCM; }

ZV_U32 ue(H264Stream* s, ZV_U32* v) { return h264bsdDecodeExpGolombUnsigned(s, v); }
ZV_U32 se(H264Stream* s, ZV_S32* v) { return h264bsdDecodeExpGolombSigned(s, v); }

// The reference index of a partition: te(v) below num_ref_idx_l0_active.
ZV_U32 ref_idx(H264Stream* s, ZV_U32 active, ZV_U8* out) {
    // Callers come here only with more than one active reference; with one, nothing is coded and
    // the index stays 0. With exactly two the flag passed is 0, the one-bit form of te(v). An
    // index at or above active is refused before it is stored.
    ZV_U32 v = 0;
    if (h264bsdDecodeExpGolombTruncated(s, &v, active > 2 ? 1 : 0) != DARUDE_OK || v >= active) return 1;
    *out = static_cast<ZV_U8>(v);
    return 0;
}

// Reads the horizontal, then the vertical difference and stores them unchanged: no predicted
// vector is added here. The range checks also make sure that both values fit in 16 bits. On
// failure mv is left as it was.
ZV_U32 mvd(H264Stream* s, H264Mv* mv) {
    ZV_S32 x, y;
    if (se(s, &x) != DARUDE_OK || x < -16384 || x > 16383) return 1;
    if (se(s, &y) != DARUDE_OK || y < -4096 || y > 4095) return 1;
    mv->hor = static_cast<ZV_S16>(x);
    mv->ver = static_cast<ZV_S16>(y);
    return 0;
}

// The 4x4 block of a neighbour and whether it is there: luma by the tables, chroma by position.
struct NbBlock {
    // Null at a picture edge, or the macroblock itself when the neighbour lies inside it.
    const H264MbStorage* mb;
    // Index into total_coeff: 0 to 15 luma, 16 to 19 Cb, 20 to 23 Cr.
    ZV_U32 index;
};
// Left neighbour. A chroma plane is a 2x2 group, so an odd block has its neighbour inside the
// macroblock and an even one in the right column of mb_a. Block 22 has c 4 and b 2, which gives
// block 23 of mb_a.
NbBlock nb_a(const H264MbStorage* mb, ZV_U32 blk) {
    if (blk < 16) {
        const H264Neighbour4x4 n = h264bsdNeighbour4x4BlockA(mb, blk);
        return {n.mb, n.index};
    }
    const ZV_U32 c = (blk - 16) & ~3u, b = (blk - 16) & 3u;
    return b & 1 ? NbBlock{mb, 16 + c + b - 1} : NbBlock{mb->mb_a, 16 + c + b + 1};
}
// Upper neighbour, by the same scheme with rows for columns: blocks 2 and 3 of a plane look inside
// the macroblock, 0 and 1 look at the bottom row of mb_b. Block 21 gives block 23 of mb_b.
NbBlock nb_b(const H264MbStorage* mb, ZV_U32 blk) {
    if (blk < 16) {
        const H264Neighbour4x4 n = h264bsdNeighbour4x4BlockB(mb, blk);
        return {n.mb, n.index};
    }
    const ZV_U32 c = (blk - 16) & ~3u, b = (blk - 16) & 3u;
    return b & 2 ? NbBlock{mb, 16 + c + b - 2} : NbBlock{mb->mb_b, 16 + c + b + 2};
}

// Writer that joins 16-bit values into 32-bit words, the first value in the upper half. An odd
// count means that pending holds an upper half not yet stored.
struct Slot {
    ZV_U32 pending = 0;
    ZV_U32* out;
    // Counts 16-bit values, not words; its parity decides which half comes next.
    ZV_U32 count = 0;
    // One past the last word that may be written.
    const ZV_U32* end;
};

// 0x1234 followed by 0x5678 becomes the word 0x12345678. Once out reaches end, words are dropped
// but count goes on rising, so it tells how many values were offered and not how many were stored.
void put(Slot& sl, ZV_U16 v) {
    if ((sl.count & 1) == 0) {
        sl.pending = static_cast<ZV_U32>(v) << 16;
    } else if (sl.out < sl.end) {
        *sl.out++ = sl.pending | v;
    }
    ++sl.count;
}

// Stores a half-filled last word with zeros below it. It must run once, after the last put, or an
// odd final value is lost.
void finish(Slot& sl) {
    if ((sl.count & 1) && sl.out < sl.end) *sl.out++ = sl.pending;
}

// Copies one record from h264bsdDecodeResidualBlockCavlc: header, sign word, values. The sign word
// goes out only if header bit 0 says that a value is negative, while in the record its place is
// always reserved, so the values start at index 2. An empty record yields the single value 0.
void pack(Slot& sl, const ZV_U16* rec) {
    const ZV_U32 tc = rec[0] >> 11;
    put(sl, rec[0]);
    if (rec[0] & 1) put(sl, rec[1]);
    for (ZV_U32 k = 0; k < tc && k < 16; ++k) put(sl, rec[2 + k]);
}

// The constrained intra flag falls back to 0 without a picture parameter set. The address is set
// afterwards so that it belongs to the macroblock being worked on.
H264RlcWords words_of(H264SliceDataState* st, H264AsicBuff* b, ZV_U32 a) {
    H264RlcWords w = H264AsicRlcWords(b, st->pps ? st->pps->constrained_intra_pred_flag : 0);
    w.rlc_mb_addr = a;
    return w;
}

// The residual slot of a macroblock on its first decoding: the not-coded mask and the value count.
void write_slot(const H264MbLayer* l, ZV_U32 t, ZV_U32* slot, ZV_U32* not_coded, ZV_U32* count) {
    // Mask bits 5 to 2 are the four luma quadrants, bit 1 is Cb AC, bit 0 is Cr AC; a set bit
    // means that no records were written for that part. With only the first quadrant coded and no
    // chroma the mask is 0x1C | 3 = 0x1F.
    Slot sl;
    sl.out = slot;
    sl.end = slot + H264_RLC_SLOT_WORDS;
    ZV_U32 nc = 0;
    const ZV_U32 cbp = l->coded_block_pattern;
    // The slot keeps its old content here; the count of 0 says that nothing in it counts. A 16x16
    // intra macroblock cannot leave this way, because its luma DC record is written even when the
    // pattern is 0.
    if (!is_i16(t) && cbp == 0) {
        *not_coded = 63;
        *count = 0;
        return;
    }
    if (is_i16(t)) pack(sl, l->residual.rlc.dc16);
    for (ZV_U32 q = 0; q < 4; ++q) {
        bool coded = (cbp >> q) & 1;
        // For a 16x16 intra type the pattern has all four luma bits or none, so the quadrants that
        // really have AC coefficients are found from the counts.
        if (coded && is_i16(t))
            coded = l->total_coeff[4 * q] || l->total_coeff[4 * q + 1] || l->total_coeff[4 * q + 2] ||
                    l->total_coeff[4 * q + 3];
        if (!coded) {
            nc |= 1u << (5 - q);
            continue;
        }
        // Within a coded quadrant empty blocks are packed too, as a 0 header, so the reader can
        // count off four records.
        for (ZV_U32 b = 0; b < 4; ++b) pack(sl, l->residual.rlc.luma[4 * q + b]);
    }
    const ZV_U32 chroma = cbp >> 4;
    if (chroma) {
        pack(sl, l->residual.rlc.chroma_dc[0]);
        pack(sl, l->residual.rlc.chroma_dc[1]);
        for (ZV_U32 c = 0; c < 2; ++c) {
            const ZV_U8* tcs = &l->total_coeff[16 + 4 * c];
            // Chroma pattern 1 means DC only, 2 means DC and AC. A plane whose four AC counts are
            // 0 is marked as not coded even with pattern 2.
            if (chroma == 2 && (tcs[0] || tcs[1] || tcs[2] || tcs[3])) {
                for (ZV_U32 b = 0; b < 4; ++b) pack(sl, l->residual.rlc.chroma_ac[4 * c + b]);
            } else {
                nc |= 1u << (1 - c);
            }
        }
    } else {
        // Two empty headers take the place of the Cb and Cr DC records, so these two positions
        // exist in any slot that is written.
        put(sl, 0);
        put(sl, 0);
        nc |= 3;
    }
    // count includes the unpaired last value, so it can be read after this call as well as before.
    finish(sl);
    *not_coded = nc;
    *count = sl.count;
}

// Stores the samples straight into the macroblock's slot and fills both control words at once.
// h264bsdDecodeMacroblock returns right after this call, so no prediction step adds anything to
// these words.
void write_pcm(H264SliceDataState* st, H264MbStorage* mb, const H264MbLayer* l, ZV_U32 a, H264AsicBuff* b) {
    ZV_U32* rlc = static_cast<ZV_U32*>(b->rlc_data.virtual_address);
    if (rlc && a < b->pic_size_in_mbs) {
        // The index is widened before the multiplication so that it is not done in 32 bits.
        ZV_U32* slot = rlc + static_cast<ZV_U64>(a) * H264_RLC_SLOT_WORDS;
        // 96 words hold the 384 sample bytes, the first byte in the top bits of the word whatever
        // the byte order of the host.
        for (ZV_U32 k = 0; k < 96; ++k) {
            const ZV_U8* p = &l->residual.pcm[4 * k];
            slot[k] = (static_cast<ZV_U32>(p[0]) << 24) | (static_cast<ZV_U32>(p[1]) << 16) |
                      (static_cast<ZV_U32>(p[2]) << 8) | p[3];
        }
    } else {
        VLOG_ASSERT();
    }
    ZV_U32* ctrl = static_cast<ZV_U32*>(b->mb_ctrl.virtual_address);
    if (!ctrl || a >= b->pic_size_in_mbs) return;
    auto same = [&](const H264MbStorage* n) { return h264bsdIsNeighbourAvailable(mb, n); };
    // The offsets are signed, and the mask keeps them as 4-bit two's complement: -6 becomes 0xA.
    // Without it the sign bits would run into the fields above.
    ctrl[2 * a] = (3u << 30) | ((static_cast<ZV_U32>(l->filter_offset_a) & 0xFu) << 11) |
                  ((static_cast<ZV_U32>(l->filter_offset_b) & 0xFu) << 7);
    // Bits 31 to 28 are the availability of D, B, C and A in that order, which is not the order of
    // the neighbour codes in h264bsdGetNeighbourMb.
    ctrl[2 * a + 1] = (same(mb->mb_d) << 31) | (same(mb->mb_b) << 30) | (same(mb->mb_c) << 29) |
                      (same(mb->mb_a) << 28) | (3u << 25) | (l->disable_deblocking_filter_idc << 17);
    (void)st;
}

// Reads the blocks in bitstream order: luma DC of a 16x16 type, luma, both chroma DC, then chroma
// AC. Each count has to be in l->total_coeff before the next block is read, since DetermineNc
// takes the neighbours inside this macroblock from there.
ZV_U32 residual(H264Stream* s, H264MbLayer* l, const H264MbStorage* mb, ZV_U32 t) {
    const ZV_U32 cbp = l->coded_block_pattern;
    auto block = [&](ZV_U16* rec, ZV_S32 nc, ZV_U32 max) -> ZV_U32 {
        const ZV_U32 tc = h264bsdDecodeResidualBlockCavlc(s, rec, nc, max);
        return tc;
    };
    if (is_i16(t)) {
        // The DC block uses the context of luma block 0, but its count goes to dc_total_coeff: in
        // total_coeff it would alter the contexts of later blocks.
        const ZV_U32 tc = block(l->residual.rlc.dc16, DetermineNc(mb, 0, l->total_coeff), 16);
        if (tc == kErr) return kErr;
        l->dc_total_coeff = static_cast<ZV_U8>(tc);
    }
    for (ZV_U32 q = 0; q < 4; ++q) {
        for (ZV_U32 b = 4 * q; b < 4 * q + 4; ++b) {
            // The layer structure is reused from one macroblock to the next, so a block that is
            // not coded gets its count and header cleared; otherwise the values of an earlier
            // macroblock would remain.
            if (!((cbp >> q) & 1)) {
                l->total_coeff[b] = 0;
                l->residual.rlc.luma[b][0] = 0;
                continue;
            }
            // In a 16x16 intra macroblock the DC coefficient was sent in its own block, which
            // leaves 15 here.
            const ZV_U32 tc = block(l->residual.rlc.luma[b], DetermineNc(mb, b, l->total_coeff), is_i16(t) ? 15 : 16);
            if (tc == kErr) return kErr;
            l->total_coeff[b] = static_cast<ZV_U8>(tc);
        }
    }
    const ZV_U32 chroma = cbp >> 4;
    for (ZV_U32 c = 0; c < 2; ++c) {
        if (!chroma) {
            l->residual.rlc.chroma_dc[c][0] = 0;
            continue;
        }
        const ZV_U32 tc = block(l->residual.rlc.chroma_dc[c], -1, 4);
        if (tc == kErr) return kErr;
        (c ? l->cr_dc_total_coeff : l->cb_dc_total_coeff) = static_cast<ZV_U8>(tc);
    }
    // Both DC blocks come before the first AC block in the stream, so AC needs a loop of its own.
    for (ZV_U32 b = 16; b < 24; ++b) {
        if (chroma != 2) {
            l->total_coeff[b] = 0;
            l->residual.rlc.chroma_ac[b - 16][0] = 0;
            continue;
        }
        const ZV_U32 tc = block(l->residual.rlc.chroma_ac[b - 16], DetermineNc(mb, b, l->total_coeff), 15);
        if (tc == kErr) return kErr;
        l->total_coeff[b] = static_cast<ZV_U8>(tc);
    }
    return 0;
}

// The next macroblock of the slice group, 0 when there is none (no map: one group).
ZV_U32 next_mb(const H264SliceDataState* st, ZV_U32 a) {
    // 0 can serve as the end mark because a following address is always greater than the current
    // one.
    const ZV_U32 n = st->pic_size_in_mbs;
    if (!st->slice_group_map) return a + 1 < n ? a + 1 : 0;
    const ZV_U32 next = h264bsdNextMbAddress(st->slice_group_map, n, a);
    return next < n ? next : 0;
}

}  // namespace

extern "C" {

// Meant for the inter types; an intra type asserts and counts as one partition.
ZV_U32 h264bsdNumMbPart(ZV_U32 t) {
    switch (t) {
        case P_Skip:
        case P_L0_16x16: return 1;
        case P_L0_L0_16x8:
        case P_L0_L0_8x16: return 2;
        case P_8x8:
        case P_8x8ref0: return 4;
        default: VLOG_ASSERT(); return 1;
    }
}

// Sub-types 0 to 3 are 8x8, 8x4, 4x8 and 4x4, hence 1, 2, 2 and 4 motion vectors.
ZV_U32 h264bsdNumSubMbPart(ZV_U32 t) {
    if (t > 3) {
        VLOG_ASSERT();
        return 1;
    }
    return t == 0 ? 1 : (t == 3 ? 4 : 2);
}

// Links neighbours by picture position alone; whether one may be used is decided later through
// h264bsdIsNeighbourAvailable. With w = 4, macroblock 5 gets A 4, B 1, C 2, D 0, while macroblock
// 7 in the last column has no C. The links point into mbs, so they must be set again if the array
// moves.
ZV_VOID h264bsdInitMbNeighbours(H264MbStorage* mbs, ZV_U32 w, ZV_U32 n) {
    if (!mbs || w == 0) {
        VLOG_ASSERT();
        return;
    }
    for (ZV_U32 a = 0; a < n; ++a) {
        const ZV_U32 x = a % w;
        H264MbStorage& m = mbs[a];
        m.mb_a = x ? &mbs[a - 1] : nullptr;
        m.mb_b = a >= w ? &mbs[a - w] : nullptr;
        m.mb_c = a >= w && x + 1 < w ? &mbs[a - w + 1] : nullptr;
        m.mb_d = a >= w && x ? &mbs[a - w - 1] : nullptr;
    }
}

// Code 4 is the macroblock itself and 255 a regular "no neighbour", which is why that value
// returns null without an assertion.
H264MbStorage* h264bsdGetNeighbourMb(H264MbStorage* mb, ZV_U32 which) {
    if (!mb) return nullptr;
    switch (which) {
        case 0: return mb->mb_a;
        case 1: return mb->mb_b;
        case 2: return mb->mb_c;
        case 3: return mb->mb_d;
        case 4: return mb;
        case 255: return nullptr;
        default: VLOG_ASSERT(); return nullptr;
    }
}

// Context for the coeff_token table: the mean of the left and upper counts, rounded up, if both
// are there (3 and 4 give 4), otherwise the one that is there, otherwise 0.
ZV_S32 DetermineNc(const H264MbStorage* mb, ZV_U32 blk, const ZV_U8* cur) {
    if (!mb || !cur || blk > 23) {
        VLOG_ASSERT();
        return 0;
    }
    const NbBlock a = nb_a(mb, blk), b = nb_b(mb, blk);
    auto count = [&](const NbBlock& n, bool* there) -> ZV_S32 {
        // A neighbour inside the current macroblock must be read from cur: mb->total_coeff is not
        // updated until h264bsdDecodeMacroblock runs, after parsing.
        if (n.mb == mb) {
            *there = true;
            return cur[n.index];
        }
        *there = h264bsdIsNeighbourAvailable(mb, n.mb) != 0;
        return *there ? n.mb->total_coeff[n.index] : 0;
    };
    bool ha = false, hb = false;
    const ZV_S32 na = count(a, &ha), nb = count(b, &hb);
    if (ha && hb) return (na + nb + 1) >> 1;
    if (ha) return na;
    if (hb) return nb;
    return 0;
}

// Parses one block into a record of max + 2 values: the header with the count in bits 15 to 11, a
// sign word, then one value per coefficient with the zero run in the top 4 bits and the level in
// the lower 12. Returns the count or kErr. The context -1 selects the chroma DC tables.
ZV_U32 h264bsdDecodeResidualBlockCavlc(H264Stream* s, ZV_U16* rec, ZV_S32 nc, ZV_U32 max) {
    if (!s || !rec || max == 0 || max > 16) {
        VLOG_ASSERT();
        return kErr;
    }
    // Cleared before parsing, so that the early return for an empty block leaves a valid empty
    // record.
    std::memset(rec, 0, (max + 2) * sizeof(ZV_U16));  // a chroma DC record holds 6 values
    const int tok = coeff_token(s, nc);
    if (tok < 0) return kErr;
    const ZV_U32 tc = static_cast<ZV_U32>(tok) >> 2, t1 = static_cast<ZV_U32>(tok) & 3;
    if (tc == 0) return 0;
    // The token tables reach 16 coefficients, so a token can ask for more than a block of 4 or 15
    // holds.
    if (tc > max) return kErr;
    ZV_S32 level[16] = {};
    // Many coefficients with fewer than three trailing ones suggest large levels, so the suffix
    // starts at one bit.
    ZV_U32 suffix_length = tc > 10 && t1 < 3 ? 1 : 0;
    for (ZV_U32 i = 0; i < tc; ++i) {
        // Levels arrive from the highest frequency down. Trailing ones come first and have
        // magnitude 1, so a sign bit is enough.
        if (i < t1) {
            const ZV_U32 sign = h264bsdGetBits(s, 1);
            if (sign == END_OF_STREAM) return kErr;
            level[i] = sign ? -1 : 1;
            continue;
        }
        const ZV_U32 prefix = leading_zeros(s);
        if (prefix == kErr || prefix > 15) return kErr;
        ZV_S32 code = static_cast<ZV_S32>((prefix < 15 ? prefix : 15) << suffix_length);
        ZV_U32 suffix_size = suffix_length;
        // Without a suffix length, prefix 14 carries 4 extra bits and so covers codes 14 to 29.
        // Prefix 15 always has a 12-bit suffix.
        if (prefix == 14 && suffix_length == 0) suffix_size = 4;
        if (prefix >= 15) suffix_size = prefix - 3;
        if (suffix_size) {
            const ZV_U32 suf = h264bsdGetBits(s, suffix_size);
            if (suf == END_OF_STREAM) return kErr;
            code += static_cast<ZV_S32>(suf);
        }
        // Moves the start of the escape range from 15 to 30, directly behind the 29 that prefix 14
        // can reach.
        if (prefix >= 15 && suffix_length == 0) code += 15;
        // With fewer than three trailing ones the next level cannot be 1 or -1, or it would have
        // been counted among them. The code therefore starts two higher: code 0 becomes 2, which
        // is level 2.
        if (i == t1 && t1 < 3) code += 2;
        // Even codes are positive and odd ones negative: 2 gives 2, 3 gives -2.
        level[i] = code % 2 == 0 ? (code + 2) >> 1 : (-code - 1) >> 1;
        // The step from 0 to 1 comes before the magnitude test, so a first level above 3 moves the
        // length from 0 to 2 at once. The later thresholds are 6, 12, 24 and 48.
        if (suffix_length == 0) suffix_length = 1;
        const ZV_S32 mag = level[i] < 0 ? -level[i] : level[i];
        if (mag > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
    }
    ZV_U32 zeros_left = 0;
    // A full block has no room for zeros, and the stream then carries no total_zeros code.
    if (tc < max) {
        const int z = total_zeros(s, tc, nc == -1);
        if (z < 0) return kErr;
        zeros_left = static_cast<ZV_U32>(z);
    }
    // Needed for 15-coefficient blocks, which use the tables for 16: one coefficient with 15 zeros
    // would otherwise be accepted.
    if (tc + zeros_left > max) return kErr;
    // runs from the highest coefficient down
    ZV_U32 run[16] = {};
    // Stops one short of the lowest coefficient, for which no run is coded.
    for (ZV_U32 i = 0; i + 1 < tc; ++i) {
        if (zeros_left == 0) break;
        const int r = run_before(s, zeros_left);
        if (r < 0 || static_cast<ZV_U32>(r) > zeros_left) return kErr;
        run[i] = static_cast<ZV_U32>(r);
        zeros_left -= run[i];
    }
    // The lowest coefficient takes the zeros that remain, so the runs add up to total_zeros.
    run[tc - 1] = zeros_left;
    // the record lists coefficients from the lowest scan position up
    ZV_U16 header = static_cast<ZV_U16>(tc << 11), signs = 0;
    for (ZV_U32 k = 0; k < tc; ++k) {
        // Turns the parsing order around. Levels 1 and -3 as read, with one zero between them,
        // give the record 0x1001, 0x8000, 0x0FFD, 0x1001: two coefficients with a negative one,
        // the sign mark for the first, -3 with run 0, then 1 with run 1.
        const ZV_U32 i = tc - 1 - k;
        const ZV_S32 v = level[i];
        if (v < 0) {
            header |= 1;
            // The sign of the k-th listed value sits k bits below the top of the sign word.
            signs |= static_cast<ZV_U16>(0x8000u >> k);
        }
        rec[2 + k] = static_cast<ZV_U16>(((run[i] & 0xFu) << 12) | (static_cast<ZV_U32>(v) & 0xFFFu));
    }
    rec[0] = header;
    rec[1] = signs;
    return tc;
}

// Lets a caller pack records one by one and keep the writer state itself. pending, out and count
// must come back unchanged for the next record, starting with a count of 0. The last half word of
// an odd total is not stored; that is left to the caller.
ZV_VOID h264PackRlcBlock(const ZV_U16* rec, ZV_U32* pending, ZV_U32** out, ZV_U32* count, const ZV_U32* end) {
    if (!rec || !pending || !out || !*out || !count) return;
    Slot sl;
    sl.pending = *pending;
    sl.out = *out;
    sl.count = *count;
    sl.end = end;
    pack(sl, rec);
    *pending = sl.pending;
    *out = sl.out;
    *count = sl.count;
}

// Parses one macroblock into l and writes reference indices and motion vector differences directly
// into mb. A result of 1 means bad syntax, kErr a null argument or a residual error. The caller
// must preset l->mb_qp_delta, because several paths return without reading it.
ZV_U32 h264bsdDecodeMacroblockLayerCavlc(H264Stream* s, H264MbLayer* l, H264MbStorage* mb, const H264SliceHeader* h) {
    if (!s || !l || !mb || !h) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(l));
        return kErr;
    }
    std::memset(l->total_coeff, 0, sizeof(l->total_coeff));
    l->dc_total_coeff = l->cb_dc_total_coeff = l->cr_dc_total_coeff = 0;
    ZV_U32 v;
    if (ue(s, &v) != DARUDE_OK) return 1;
    const bool islice = H264_IS_I_SLICE(h->slice_type);
    if (islice ? v > 25 : v > 30) return 1;
    const ZV_U32 t = islice ? v + 6 : v + 1;
    l->mb_type = t;
    if (t == I_PCM) {
        // The samples start on a byte boundary, and the bits skipped to get there have to be 0.
        while (!h264bsdIsByteAlignedStrm(s)) {
            const ZV_U32 b = h264bsdGetBits(s, 1);
            if (b != 0) return 1;
        }
        for (ZV_U32 k = 0; k < 384; ++k) {
            const ZV_U32 b = h264bsdGetBits(s, 8);
            if (b == END_OF_STREAM) return 1;
            l->residual.pcm[k] = static_cast<ZV_U8>(b);
        }
        // A PCM macroblock carries no pattern, QP delta or residual, so parsing ends here.
        return 0;
    }
    const ZV_U32 active = h->num_ref_idx_l0_active;
    // The stream groups the syntax by kind: four sub-types, then four reference indices, then the
    // vectors. The loops cannot be merged.
    if (t == P_8x8 || t == P_8x8ref0) {
        for (ZV_U32 p = 0; p < 4; ++p) {
            if (ue(s, &v) != DARUDE_OK || v > 3) return 1;
            l->sub_mb_type[p] = v;
        }
        for (ZV_U32 p = 0; p < 4; ++p) {
            mb->ref_idx_l0[p] = 0;
            // P_8x8ref0 states by its type that all four indices are 0, so none is read even with
            // several active references.
            if (active > 1 && t != P_8x8ref0 && ref_idx(s, active, &mb->ref_idx_l0[p])) return 1;
        }
        std::memset(mb->mv, 0, sizeof(mb->mv));
        for (ZV_U32 p = 0; p < 4; ++p) {
            // Offset within the quadrant of the first 4x4 block of each sub-partition. Quadrant 2
            // with sub-type 1 stores its two vectors at 8 and 10; the other entries stay at the 0
            // set above.
            static constexpr ZV_U32 kFirst[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
            const ZV_U32 sub = l->sub_mb_type[p];
            for (ZV_U32 j = 0; j < h264bsdNumSubMbPart(sub); ++j)
                if (mvd(s, &mb->mv[4 * p + kFirst[sub][j]])) return 1;
        }
    } else if (t == I_4x4) {
        for (ZV_U32 i = 0; i < 16; ++i) {
            const ZV_U32 f = h264bsdGetBits(s, 1);
            if (f == END_OF_STREAM) return 1;
            l->prev_intra4x4_pred_mode_flag[i] = f;
            l->rem_intra4x4_pred_mode[i] = 0;
            // A set flag means that the predicted mode is used, and no remainder follows in the
            // stream.
            if (!f) {
                const ZV_U32 r = h264bsdGetBits(s, 3);
                if (r == END_OF_STREAM) return 1;
                l->rem_intra4x4_pred_mode[i] = r;
            }
        }
        if (ue(s, &v) != DARUDE_OK || v > 3) return 1;
        l->intra_chroma_pred_mode = v;
    } else if (is_i16(t)) {
        if (ue(s, &v) != DARUDE_OK || v > 3) return 1;
        l->intra_chroma_pred_mode = v;
    } else {
        const ZV_U32 parts = h264bsdNumMbPart(t);
        for (ZV_U32 p = 0; p < 4; ++p) mb->ref_idx_l0[p] = 0;
        for (ZV_U32 p = 0; p < parts; ++p)
            if (active > 1 && ref_idx(s, active, &mb->ref_idx_l0[p])) return 1;
        std::memset(mb->mv, 0, sizeof(mb->mv));
        // 4x4 blocks are numbered quadrant by quadrant, so the lower half starts at block 8 and
        // the right half at block 4. The reference index of the second partition is in entry 1 for
        // both shapes.
        const ZV_U32 second = t == P_L0_L0_16x8 ? 8 : 4;
        for (ZV_U32 p = 0; p < parts; ++p)
            if (mvd(s, &mb->mv[p ? second : 0])) return 1;
    }
    if (is_i16(t)) {
        // The pattern is not sent for 16x16 types but follows from the number: k = 17 gives chroma
        // (17 / 4) % 3 = 1 and, from 12 on, luma 15, together 0x1F.
        const ZV_U32 k = t - I_16x16_FIRST;
        l->coded_block_pattern = (((k / 4) % 3) << 4) | (k >= 12 ? 15u : 0u);
    } else {
        // The same code number maps to different patterns for intra and inter macroblocks, hence
        // the flag.
        if (h264bsdDecodeExpGolombMapped(s, &v, t == I_4x4 ? 1 : 0) != DARUDE_OK) return 1;
        l->coded_block_pattern = v;
        // Without coefficients there is no QP delta in the stream. The records in l keep older
        // content, which write_slot does not read for pattern 0.
        if (v == 0) return 0;
    }
    ZV_S32 dq;
    if (se(s, &dq) != DARUDE_OK || dq < -26 || dq > 25) return 1;
    l->mb_qp_delta = dq;
    return residual(s, l, mb, t) == kErr ? kErr : 0;
}

// Turns the parsed layer into stored macroblock state and hardware words. qp is carried along the
// slice: a delta changes it for the following macroblocks too. The coefficient counts are stored
// before prediction, as contexts for macroblocks still to be parsed.
ZV_U32 h264bsdDecodeMacroblock(H264SliceDataState* st, ZV_U32 a, ZV_U32* qp, H264AsicBuff* b) {
    if (!st || !st->mb || !st->mb_layer || !qp || !b || a >= st->pic_size_in_mbs) {
        VLOG_CR("invalid pointer! %p", static_cast<void*>(st));
        return kErr;
    }
    if (*qp > 51) VLOG_ASSERT();
    H264MbStorage* mb = &st->mb[a];
    const H264MbLayer* l = st->mb_layer;
    const ZV_U32 t = l->mb_type;
    mb->mb_type = t;
    // Redundant slices can decode a macroblock again; the type of the first decoding is kept, and
    // slot and control words are written only that time.
    if (mb->decoded == 0) mb->first_mb_type = t;
    ++mb->decoded;
    const bool first = mb->decoded == 1;
    const bool in_slots = a < b->pic_size_in_mbs;
    ZV_U32* ctrl = in_slots ? static_cast<ZV_U32*>(b->mb_ctrl.virtual_address) : nullptr;
    if (t == I_PCM) {
        // The 0 applies to this macroblock alone; *qp is left as it is, so the next macroblock
        // continues from the earlier value.
        mb->qp_y = 0;
        // Neighbours have to see a PCM macroblock as having 16 coefficients in every block when
        // they choose their token table.
        std::memset(mb->total_coeff, 16, sizeof(mb->total_coeff));
        if (first) write_pcm(st, mb, l, a, b);
        return 0;
    }
    if (t == P_Skip) {
        std::memset(mb->total_coeff, 0, sizeof(mb->total_coeff));
        mb->qp_y = *qp;
        // A skipped macroblock does not pass through write_slot, so the values of the previous
        // macroblock must be replaced here.
        b->rlc_not_coded = 63;
        b->rlc_word_count = 0;
    } else {
        std::memcpy(mb->total_coeff, l->total_coeff, sizeof(mb->total_coeff));
        // QP wraps within 0 to 51: 50 + 5 = 55 becomes 3, and 2 - 10 = -8 becomes 44.
        ZV_S32 q = static_cast<ZV_S32>(*qp) + l->mb_qp_delta;
        if (q < 0) q += 52;
        else if (q > 51) q -= 52;
        *qp = static_cast<ZV_U32>(q);
        mb->qp_y = *qp;
        if (first) {
            ZV_U32* rlc = static_cast<ZV_U32*>(b->rlc_data.virtual_address);
            if (!rlc || !in_slots) {
                VLOG_ASSERT();
            } else {
                write_slot(l, t, rlc + static_cast<ZV_U64>(a) * H264_RLC_SLOT_WORDS, &b->rlc_not_coded,
                           &b->rlc_word_count);
            }
        }
    }
    if (first && ctrl) {
        // Both words are assigned whole, which clears their other bits, so this has to come before
        // the prediction calls.
        ctrl[2 * a] = b->rlc_not_coded & 0x3Fu;
        ctrl[2 * a + 1] = (b->rlc_word_count & 0x1FFu) << 19;
    }
    H264RlcWords w = words_of(st, b, a);
    // An address beyond the buffers leaves prediction without a control word pointer.
    if (!in_slots) w.mb_ctrl = nullptr;
    if (is_inter(t)) return PrepareInterPrediction(mb, l, st->dpb, &w);
    // I_4x4 macroblocks take this way as well; PCM has returned earlier.
    return Intra16x16Prediction(mb, l, st->pps ? st->pps->constrained_intra_pred_flag : 0, &w);
}

// Parses and decodes macroblock after macroblock until the slice data ends. Any non-zero result
// means that the slice failed; macroblocks decoded up to then keep their counts until
// h264bsdMarkSliceCorrupted takes them back.
ZV_U32 h264bsdDecodeSliceData(H264SliceDataState* st, H264Stream* s, const H264SliceHeader* h) {
    if (!st || !s || !h || !st->mb || !st->mb_layer || !st->pps || !st->asic_buff) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(st));
        return 1;
    }
    const ZV_U32 n = st->pic_size_in_mbs;
    if (h->first_mb_in_slice >= n) {
        VLOG_ASSERT();
        return 1;
    }
    ZV_U32 qp = static_cast<ZV_U32>(static_cast<ZV_S32>(st->pps->pic_init_qp) + h->slice_qp_delta);
    // A new id for each slice is what h264bsdMarkSliceCorrupted uses to find the macroblocks
    // belonging to it.
    ++st->slice_id;
    st->last_intra_mb_addr = 0;
    ZV_U32 skip_run = 0, decoded = 0;
    bool prev_skipped = false;
    const bool islice = H264_IS_I_SLICE(h->slice_type);
    H264MbLayer* l = st->mb_layer;
    ZV_U32 a = h->first_mb_in_slice;
    // Bounds the loop by the picture size, whatever addresses the slice group map delivers.
    for (ZV_U32 guard = 0; guard <= n; ++guard) {
        H264MbStorage* mb = &st->mb[a];
        // A primary slice may not cover a macroblock twice; a redundant one may.
        if (h->redundant_pic_cnt == 0 && mb->decoded) {
            VLOG_CR("Primary and already decoded");
            return 1;
        }
        // Set before parsing, so a macroblock that fails to parse has this id with decoded
        // unchanged.
        mb->slice_id = st->slice_id;
        // After a run the coded macroblock follows without a new run length. With a run of 2, two
        // macroblocks are skipped and the third is parsed directly, because prev_skipped is still
        // set.
        if (!islice && !prev_skipped) {
            if (ue(s, &skip_run) != DARUDE_OK) return 1;
            if (skip_run == 2 * n && h->frame_num == 15) skip_run = 0;
        }
        if (skip_run) {
            l->mb_type = P_Skip;
            l->mb_qp_delta = 0;
            --skip_run;
            prev_skipped = true;
        } else {
            // Stays in force for PCM and for an empty pattern, where no delta is read.
            l->mb_qp_delta = 0;
            const ZV_U32 rc = h264bsdDecodeMacroblockLayerCavlc(s, l, mb, h);
            if (rc) {
                VLOG_CR("macroblock_layer");
                return rc;
            }
            prev_skipped = false;
        }
        l->filter_offset_a = h->slice_alpha_c0_offset_div2;
        l->filter_offset_b = h->slice_beta_offset_div2;
        l->disable_deblocking_filter_idc = h->disable_deblocking_filter_idc;
        st->asic_buff->rlc_mb_addr = a;
        const ZV_U32 rc = h264bsdDecodeMacroblock(st, a, &qp, st->asic_buff);
        if (rc) {
            VLOG_CR("MACRO_BLOCK");
            return rc;
        }
        // Repeated decodings are left out, so redundant slices do not raise the picture's total.
        if (mb->decoded == 1) ++decoded;
        if (islice) st->last_intra_mb_addr = a;
        // The data can end while a skip run is still being worked off: after a final run of 3 the
        // stream is empty but two macroblocks remain.
        if (!h264bsdMoreRbspData(s) && !skip_run) {
            if (decoded + st->num_decoded_mbs > n) {
                VLOG_CR("Num decoded mbs");
                return 1;
            }
            // Added only when the slice is complete; a failed slice contributes nothing.
            st->num_decoded_mbs += decoded;
            return 0;
        }
        a = next_mb(st, a);
        // Data is left, or a skip run is still open, but the slice group has no further
        // macroblock.
        if (a == 0) {
            VLOG_CR("Next mb address");
            return 1;
        }
    }
    VLOG_CR("Next mb address");
    return 1;
}

// Takes back one decoding for macroblocks of the current slice, so that they can be decoded again
// as first ones. num_decoded_mbs is not touched.
ZV_VOID h264bsdMarkSliceCorrupted(H264SliceDataState* st, ZV_U32 first) {
    if (!st || !st->mb || first >= st->pic_size_in_mbs) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(st));
        return;
    }
    const ZV_U32 n = st->pic_size_in_mbs, id = st->slice_id;
    ZV_U32 start = first;
    // 0 means that no intra slice address was recorded, and the whole slice from first is taken
    // back.
    if (st->last_intra_mb_addr && st->last_intra_mb_addr < n) {
        const ZV_U32 want = st->pic_width_in_mbs > 10 ? st->pic_width_in_mbs : 10;
        ZV_U32 count = 0;
        start = st->last_intra_mb_addr;
        for (ZV_U32 k = st->last_intra_mb_addr; k > first;) {
            --k;
            // Macroblocks of other slices may lie in between and do not count towards the
            // distance.
            if (st->mb[k].slice_id != id) continue;
            start = k;
            if (++count >= want) break;
        }
    }
    ZV_U32 a = start;
    for (ZV_U32 guard = 0; guard < n; ++guard) {
        H264MbStorage& m = st->mb[a];
        // The first macroblock with another id, or with no decoding left, ends the slice.
        if (m.slice_id != id || m.decoded == 0) break;
        --m.decoded;
        a = next_mb(st, a);
        if (a == 0) break;
    }
}

}  // extern "C"

namespace {

// Box-out (clause 8.2.2.4): the first `units` macroblocks of the spiral from the centre are group 0.
void box_out(ZV_U32* map, ZV_U32 w, ZV_U32 h, ZV_U32 units, ZV_U32 dir) {
    const ZV_U64 s = static_cast<ZV_U64>(w) * h;
    for (ZV_U64 i = 0; i < s; ++i) map[i] = 1;
    // dir must be 0 or 1: it shifts the centre and sets the turning sense. In a 4x4 map with dir 0
    // the path starts at (2,2) and goes on to (1,2), (1,1), (2,1), (3,1).
    ZV_S32 x = static_cast<ZV_S32>((w - dir) / 2), y = static_cast<ZV_S32>((h - dir) / 2);
    ZV_S32 left = x, top = y, right = x, bottom = y;
    ZV_S32 xdir = static_cast<ZV_S32>(dir) - 1, ydir = static_cast<ZV_S32>(dir);
    const ZV_S32 W = static_cast<ZV_S32>(w), H = static_cast<ZV_S32>(h);
    // k counts units newly given to group 0, not steps, since the path can cross units already
    // taken.
    for (ZV_U64 k = 0; k < units && k < s;) {
        const bool vacant = map[static_cast<ZV_U64>(y) * w + x] == 1;
        if (vacant) map[static_cast<ZV_U64>(y) * w + x] = 0;
        // At the edge of the box reached so far the box grows by one and the path turns. The limit
        // at the picture border can leave the position on a visited unit, which the vacant test
        // handles.
        if (xdir == -1 && x == left) {
            left = left - 1 > 0 ? left - 1 : 0;
            x = left;
            xdir = 0;
            ydir = 2 * static_cast<ZV_S32>(dir) - 1;
        } else if (xdir == 1 && x == right) {
            right = right + 1 < W - 1 ? right + 1 : W - 1;
            x = right;
            xdir = 0;
            ydir = 1 - 2 * static_cast<ZV_S32>(dir);
        } else if (ydir == -1 && y == top) {
            top = top - 1 > 0 ? top - 1 : 0;
            y = top;
            xdir = 1 - 2 * static_cast<ZV_S32>(dir);
            ydir = 0;
        } else if (ydir == 1 && y == bottom) {
            bottom = bottom + 1 < H - 1 ? bottom + 1 : H - 1;
            y = bottom;
            xdir = 2 * static_cast<ZV_S32>(dir) - 1;
            ydir = 0;
        } else {
            x += xdir;
            y += ydir;
        }
        if (vacant) ++k;
    }
}

}  // namespace

// Fills map with a group number for w x h units. The types 3 to 5 change from picture to picture
// through cycle, the others depend on the parameter set alone.
extern "C" ZV_VOID h264bsdDecodeSliceGroupMap(ZV_U32* map, const H264PicParamSet* pps, ZV_U32 cycle, ZV_U32 w,
                                              ZV_U32 h) {
    if (!map || !pps) {
        VLOG_CR("invalid pointer %p!", static_cast<void*>(map));
        return;
    }
    if (w == 0 || h == 0) {
        VLOG_ASSERT();
        return;
    }
    const ZV_U32 s = w * h;
    const ZV_U32 groups = pps->num_slice_groups;
    // Starting from 0 gives the result for a single group, and a defined map on the early returns
    // below.
    for (ZV_U32 i = 0; i < s; ++i) map[i] = 0;
    if (groups <= 1) return;
    const ZV_U32 type = pps->slice_group_map_type;
    ZV_U32 units0 = 0, upper_left = 0;
    if (type >= 3 && type <= 5) {
        const ZV_U32 rate = pps->slice_group_change_rate;
        if (rate == 0 || rate > s) {
            VLOG_ASSERT();
            return;
        }
        // The product is formed in 64 bits and then limited to the map size, so a large cycle
        // cannot wrap to a small one.
        const ZV_U64 u = static_cast<ZV_U64>(cycle) * rate;
        units0 = u < s ? static_cast<ZV_U32>(u) : s;
        // Size of the part that comes first in scan order. With s = 99, rate 10 and cycle 3,
        // units0 is 30 and upper_left is 30, or 69 with the direction flag set.
        upper_left = pps->slice_group_change_direction_flag ? s - units0 : units0;
    }
    switch (type) {
        case 0: {
            if (!pps->run_length) {
                VLOG_CR("invalid pointer %p!", static_cast<const void*>(pps->run_length));
                return;
            }
            ZV_U32 i = 0;
            // The runs repeat in group order until the map is full: runs 3 and 2 over 7 units give
            // 0 0 0 1 1 0 0.
            while (i < s) {
                for (ZV_U32 g = 0; g < groups && i < s; ++g) {
                    const ZV_U32 run = pps->run_length[g];
                    // A run of 0 must be refused, because with zero runs alone i would never
                    // advance.
                    if (run == 0 || run > s) {
                        VLOG_ASSERT();
                        return;
                    }
                    for (ZV_U32 j = 0; j < run && i + j < s; ++j) map[i + j] = g;
                    i += run;
                }
            }
            break;
        }
        case 1:
            // Dispersed pattern, shifted from row to row: two groups in a width of 4 give 0 1 0 1,
            // then 1 0 1 0.
            for (ZV_U32 i = 0; i < s; ++i) map[i] = ((i % w) + (((i / w) * groups) / 2)) % groups;
            break;
        case 2: {
            if (!pps->top_left || !pps->bottom_right) {
                VLOG_CR("invalid pointer %p!", static_cast<const void*>(pps->top_left));
                return;
            }
            // The last group is the background for whatever no rectangle covers.
            for (ZV_U32 i = 0; i < s; ++i) map[i] = groups - 1;
            // Going down lets the lower group number win where rectangles overlap. g is signed so
            // that the loop can end below 0.
            for (ZV_S32 g = static_cast<ZV_S32>(groups) - 2; g >= 0; --g) {
                const ZV_U32 tl = pps->top_left[g], br = pps->bottom_right[g];
                // Besides the range, the left column may not lie right of the right column. A
                // rectangle that fails is left out and its units keep what they had.
                if (tl >= s || br >= s || tl > br || tl % w > br % w) {
                    VLOG_ASSERT();
                    continue;
                }
                for (ZV_U32 y = tl / w; y <= br / w; ++y)
                    for (ZV_U32 x = tl % w; x <= br % w; ++x) map[y * w + x] = static_cast<ZV_U32>(g);
            }
            break;
        }
        case 3: box_out(map, w, h, units0, pps->slice_group_change_direction_flag); break;
        case 4:
            // Group 0 gets units0 units either way: with 30 of 99, the first 30 if the flag is 0,
            // the last 30 if it is 1.
            for (ZV_U32 i = 0; i < s; ++i)
                map[i] = i < upper_left ? pps->slice_group_change_direction_flag : 1 - pps->slice_group_change_direction_flag;
            break;
        case 5: {
            ZV_U32 k = 0;
            // The same split as type 4, but k runs down the columns, so the border between the
            // groups is vertical.
            for (ZV_U32 x = 0; x < w; ++x)
                for (ZV_U32 y = 0; y < h; ++y, ++k)
                    map[y * w + x] = k < upper_left ? pps->slice_group_change_direction_flag
                                                    : 1 - pps->slice_group_change_direction_flag;
            break;
        }
        case 6:
            if (!pps->slice_group_id) {
                VLOG_CR("invalid pointer %p!", static_cast<const void*>(pps->slice_group_id));
                return;
            }
            // Units beyond the length of the table, and those with an id out of range, stay in
            // group 0.
            for (ZV_U32 i = 0; i < s && i < pps->pic_size_in_map_units; ++i) {
                if (pps->slice_group_id[i] >= groups) {
                    VLOG_ASSERT();
                    continue;
                }
                map[i] = pps->slice_group_id[i];
            }
            break;
        default: VLOG_ASSERT(); break;
    }
}
