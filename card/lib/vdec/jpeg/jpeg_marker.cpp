// Marker-segment parsers of the JPEG decode call and the reset of the header records.
#include <cstring>

#include "jpeg_hdr.h"
#include "vdec_log.h"

namespace {

// The segment of length L (just read) must lie within the data.
bool fits(const JpegStream& s, ZV_S32 L) {
    // L is tested for negative, which is how a failed read shows, before the cast to unsigned
    // could turn it into a huge length. The sum is formed in 64 bits so that it cannot wrap.
    return L >= 0 && static_cast<ZV_U64>(s.stream_length) >= static_cast<ZV_U64>(L) + s.read_bits / 8;
}

// Works for any nonzero a, not just powers of two: round_up(1080, 16) is 1095 / 16 * 16 = 1088. A
// value that is already a multiple stays as it is.
ZV_U32 round_up(ZV_U32 v, ZV_U32 a) { return (v + a - 1) / a * a; }
ZV_U32 ceil_div(ZV_U32 a, ZV_U32 b) { return b == 0 ? 0 : (a + b - 1) / b; }

// Finds the used code lengths as a half-open range of 0-based indices: start is the first length
// with codes, last is one past the final one. The counts in k_dc_lum_bits give start 1 and last 9.
// A table without any codes leaves both fields as they were.
void set_start_last(JpegHuffmanTable* t) {
    bool any = false;
    for (ZV_U32 i = 0; i < 16; ++i)
        if (t->bits[i] != 0) {
            if (!any) t->start = i;
            t->last = i + 1;
            any = true;
        }
}

// Clearing the pointer makes a second call harmless, and the parsers rely on that when they free a
// table that may already be empty. The counts in bits, and start and last, are not touched.
void free_table(JpegHuffmanTable* t) {
    if (t->vals != nullptr) ZV_VdecSP_Free(t->vals);
    t->vals = nullptr;
    t->table_length = 0;
}

// T.81 Annex K tables: counts of code lengths 1..16 and the values.
const ZV_U8 k_dc_lum_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const ZV_U8 k_dc_chr_bits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both default DC tables share these values; only their length counts differ, and each set of
// counts adds up to 12.
const ZV_U8 k_dc_vals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const ZV_U8 k_ac_lum_bits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// The order is part of the table: values are handed to codes from the shortest length up. With two
// codes of length 2 in k_ac_lum_bits, the first two entries, 0x01 and 0x02, get them.
const ZV_U8 k_ac_lum_vals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
    0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const ZV_U8 k_ac_chr_bits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const ZV_U8 k_ac_chr_vals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
    0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
    0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Replaces one table with a built-in one. m must equal the sum of the 16 counts, 162 or 12 here,
// since nothing in this function compares them.
ZV_S32 load_default(JpegHuffmanTable* t, const ZV_U8* bits, const ZV_U8* vals, ZV_U32 m, const char* name) {
    VLOG_DBG("%s\n\n", name);
    for (ZV_U32 i = 0; i < 16; ++i) t->bits[i] = bits[i];
    t->bits[0] = 0;
    // An earlier picture or segment may have left values here; without this the new allocation
    // would leak them. If the allocation then fails, the table is left with no values and length
    // 0.
    free_table(t);
    // Each value takes a 32-bit word although its source is a byte, hence 4 * m bytes and the
    // element-wise copy below.
    t->vals = static_cast<ZV_U32*>(ZV_VdecSP_Malloc(4 * m));
    if (t->vals == nullptr) {
        VLOG_CR("alloc size:%ld failed\n", static_cast<long>(4 * m));
        return DEC_MEMFAIL;
    }
    for (ZV_U32 i = 0; i < m; ++i) t->vals[i] = vals[i];
    t->table_length = m;
    set_start_last(t);
    return DEC_OK;
}

// Fill flags of the last MCU column and row of 16.
void fill_rule(JpegHdrState* d, bool right, bool bottom) {
    // A remainder of 1 to 8 means that the last 16-pixel unit has picture content only in its
    // first 8 pixels. A width of 1000 leaves 8 and sets fill_right; 1020 leaves 12 and does not;
    // an exact multiple leaves 0 and does not. Flags are only ever set here, so a caller wanting a
    // fresh answer clears them first.
    const ZV_U32 xr = d->frame.X % 16, yr = d->frame.Y % 16;
    if (right && xr >= 1 && xr <= 8) d->info.fill_right = 1;
    if (bottom && yr >= 1 && yr <= 8) d->info.fill_bottom = 1;
}

}  // namespace

// Reads one segment that may carry several tables, with the stream standing just behind the
// marker. A table overwrites the one with the same Tq, and tables not named in the segment keep
// their contents.
extern "C" ZV_S32 JpegDecDecodeQuantTables(JpegHdrState* d) {
    JpegStream& s = d->stream;
    const ZV_S32 L = JpegStrmGet2Bytes(&s);
    if (!fits(s, L)) return DEC_STRM_ERROR;
    d->quant.Lq = static_cast<ZV_U32>(L);
    if (L < 5) return DEC_OK;
    for (ZV_U32 tables = 0;;) {
        const ZV_S32 pt = JpegStrmGetByte(&s);
        if (pt < 0) return DEC_STRM_ERROR;
        const ZV_U32 Pq = static_cast<ZV_U32>(pt) >> 4, Tq = static_cast<ZV_U32>(pt) & 0xF;
        d->quant.Pq = Pq;
        if (Pq != 0 && !d->hw_feature.jpeg_esupport) return DEC_UNSUPPORTED;
        // Tq selects the row of quant.table written below, so it has to be checked before the loop
        // stores anything.
        if (Tq > 3) return DEC_UNSUPPORTED;
        VLOG_DBG("qtable%u\n\n", Tq);
        for (ZV_U32 k = 0; k < 64; ++k) {
            const ZV_S32 v = JpegStrmGetByte(&s);
            if (v < 0) return DEC_STRM_ERROR;
            // Values are kept in the order they arrive, which in JPEG is zigzag order; no
            // reordering happens here.
            d->quant.table[Tq][k] = static_cast<ZV_U32>(v);
        }
        ++tables;
        // Each table takes 65 bytes, one for Pq and Tq and 64 values. The 4 covers marker and
        // length field while L leaves the marker out, so the sum runs 2 ahead. For two tables L is
        // 132: after the first 69 < 132 continues, after the second 134 stops.
        if (!(4 + 65 * tables < static_cast<ZV_U32>(L))) return DEC_OK;
    }
}

// Reads one or more tables into vlc.ac and vlc.dc. The values are allocated here and belong to the
// table until it is redefined or JpegDecClearStructs frees them. The Th limit depends on
// frame.coding_marker, so that field has to be set before this call.
extern "C" ZV_S32 JpegDecDecodeHuffmanTables(JpegHdrState* d) {
    JpegStream& s = d->stream;
    const ZV_S32 L = JpegStrmGet2Bytes(&s);
    if (!fits(s, L)) return DEC_STRM_ERROR;
    d->vlc.Lh = static_cast<ZV_U32>(L);
    if (L < 5) return DEC_OK;
    ZV_U32 used = 4;
    for (;;) {
        const ZV_S32 ct = JpegStrmGetByte(&s);
        if (ct < 0) return DEC_STRM_ERROR;
        // The upper four bits may only be 0 for DC or 1 for AC, so 32 and above name no table
        // class.
        if (ct >= 32) return DEC_UNSUPPORTED;
        const ZV_U32 Tc = static_cast<ZV_U32>(ct) >> 4, Th = static_cast<ZV_U32>(ct) & 0xF;
        if (d->frame.coding_marker == 0xC0 && Th > 1) return DEC_UNSUPPORTED;
        if (d->frame.coding_marker == 0xC2 && Th > 3) return DEC_UNSUPPORTED;
        if (Th > 3) return DEC_UNSUPPORTED;
        JpegHuffmanTable* t = Tc == 1 ? &d->vlc.ac[Th] : &d->vlc.dc[Th];
        VLOG_DBG("%s%u\n\n", Tc == 1 ? "ac" : "dc", Th);
        d->vlc.table = t;
        ZV_U32 m = 0;
        // Sixteen byte counts add up to at most 16 * 255 = 4080, so neither m nor the allocation
        // size of 4 * m can overflow.
        for (ZV_U32 i = 0; i < 16; ++i) {
            const ZV_S32 b = JpegStrmGetByte(&s);
            if (b < 0) return DEC_STRM_ERROR;
            t->bits[i] = static_cast<ZV_U32>(b);
            m += t->bits[i];
        }
        // the values must lie within the segment (used counts from 4, the segment from its length bytes)
        if (used - 2 + 17 + m > static_cast<ZV_U32>(L)) {
            VLOG_CR("DHT: %u values run past the segment of %d bytes", m, L);
            // The new counts have already replaced the old ones, so the old values are dropped as
            // well; otherwise the table would pair counts and values from two different
            // definitions.
            free_table(t);
            return DEC_STRM_ERROR;
        }
        // A stream may define the same table again. Its former values are released only now, after
        // the length check, and before the pointer is overwritten.
        free_table(t);
        // A table without codes is accepted and stays with a null vals and length 0.
        if (m != 0) {
            t->vals = static_cast<ZV_U32*>(ZV_VdecSP_Malloc(4 * m));
            if (t->vals == nullptr) return DEC_MEMFAIL;
        }
        t->table_length = m;
        for (ZV_U32 i = 0; i < m; ++i) {
            const ZV_S32 v = JpegStrmGetByte(&s);
            if (v < 0) return DEC_STRM_ERROR;
            t->vals[i] = static_cast<ZV_U32>(v);
        }
        set_start_last(t);
        used += 17 + m;
        // For a DC table of 12 values and an AC table of 162, L is 2 + 29 + 179 = 210. After the
        // first table used is 33 and the loop goes on; after the second it is 212 and the loop
        // ends.
        if (!(used < static_cast<ZV_U32>(L))) return DEC_OK;
    }
}

// Fills tables 0 and 1 of each class and leaves 2 and 3 alone. The first failure ends the chain,
// with the tables loaded before it still in place.
extern "C" ZV_S32 JpegDecDefaultHuffmanTables(JpegHdrState* d) {
    ZV_S32 r = load_default(&d->vlc.ac[0], k_ac_lum_bits, k_ac_lum_vals, 162, "ac0");
    if (r == DEC_OK) r = load_default(&d->vlc.ac[1], k_ac_chr_bits, k_ac_chr_vals, 162, "ac1");
    if (r == DEC_OK) r = load_default(&d->vlc.dc[0], k_dc_lum_bits, k_dc_vals, 12, "dc0");
    if (r == DEC_OK) r = load_default(&d->vlc.dc[1], k_dc_chr_bits, k_dc_vals, 12, "dc1");
    return r;
}

// Derives the picture's geometry from the frame header: aligned size, MCU counts, plane sizes and
// block counts. The size limits are tested before the components are read, and the sampling is
// judged last by JpegDecSetSamplingMode, so fields are already filled in when a frame is refused.
extern "C" ZV_S32 JpegDecDecodeFrameHdr(JpegHdrState* d) {
    JpegStream& s = d->stream;
    JpegFrameHeader& f = d->frame;
    const bool es = d->hw_feature.jpeg_esupport != 0;
    const ZV_S32 L = JpegStrmGet2Bytes(&s);
    if (!fits(s, L)) return DEC_STRM_ERROR;
    f.Lf = static_cast<ZV_U32>(L);
    f.P = static_cast<ZV_U32>(JpegStrmGetByte(&s));
    if (f.P != 8 && !es) {
        VLOG_DBG("if ( p_dec_data->frame.P != 8)\n\n");
        return DEC_UNSUPPORTED;
    }
    const ZV_S32 Y = JpegStrmGet2Bytes(&s);
    // JPEG lets a zero height be supplied later by a DNL segment; here it is refused together with
    // a failed read.
    if (Y <= 0) return DEC_UNSUPPORTED;
    f.Y = static_cast<ZV_U32>(Y);
    // The alignment is finer with jpeg_esupport: a height of 1080 stays 1080 at 8 but becomes 1088
    // at 16.
    f.hw_y = round_up(f.Y, es ? 8 : 16);
    const ZV_S32 X = JpegStrmGet2Bytes(&s);
    if (X <= 0) return DEC_UNSUPPORTED;
    f.X = static_cast<ZV_U32>(X);
    f.hw_x = round_up(f.X, es ? 8 : 16);
    d->info.out_width = f.hw_x;
    d->info.out_height = f.hw_y;
    // The product is taken in 64 bits so that two large sides cannot wrap below max_pixels.
    auto size_ok = [&] {
        return f.hw_x >= d->min_width && f.hw_y >= d->min_height && f.hw_x <= d->max_width && f.hw_y <= d->max_height &&
               static_cast<ZV_U64>(f.hw_x) * f.hw_y <= d->max_pixels;
    };
    if (!size_ok()) {
        VLOG_DBG("FRAME: Unsupported size\n\n");
        return DEC_UNSUPPORTED;
    }
    const ZV_S32 Nf = JpegStrmGetByte(&s);
    if (Nf != 1 && Nf != 3) {
        VLOG_DBG("p_dec_data->frame.Nf != 3 && p_dec_data->frame.Nf != 1\n\n");
        return DEC_UNSUPPORTED;
    }
    f.Nf = static_cast<ZV_U32>(Nf);
    d->info.num_qp_tables = f.Nf;
    ZV_U32 hmax = 0, vmax = 0;
    for (ZV_U32 i = 0; i < f.Nf; ++i) {
        // Each declarator is evaluated completely before the next, so the three bytes are taken in
        // stream order. Passing the calls as arguments of one function would not guarantee that.
        const ZV_S32 C = JpegStrmGetByte(&s), hv = JpegStrmGetByte(&s), tq = JpegStrmGetByte(&s);
        if (C < 0 || hv < 0 || tq < 0) return DEC_STRM_ERROR;
        f.component[i].C = static_cast<ZV_U32>(C);
        f.component[i].H = static_cast<ZV_U32>(hv) >> 4;
        f.component[i].V = static_cast<ZV_U32>(hv) & 0xF;
        f.component[i].Tq = static_cast<ZV_U32>(tq);
        // Ids must rise by exactly one, so 1, 2, 3 and 0, 1, 2 both pass here, while 1, 3 does
        // not.
        if (i > 0 && f.component[i].C != f.component[i - 1].C + 1) {
            VLOG_DBG("component ids 'jumps'\n\n");
            return DEC_UNSUPPORTED;
        }
        if (f.component[i].H > hmax) hmax = f.component[i].H;
        if (f.component[i].V > vmax) vmax = f.component[i].V;
    }
    ZV_U32 mw = 8, mh = 8;
    if (f.Nf == 1) {
        // With a single component the MCU is one 8x8 block whatever factors the stream states, so
        // they are replaced by 1 before any size is derived from them.
        f.component[0].H = f.component[0].V = 1;
        hmax = vmax = 1;
    } else {
        // hmax and vmax are divisors further down, so zero has to be stopped here.
        if (hmax == 0 || vmax == 0) {
            VLOG_DBG("Hmax == 0 || Vmax == 0 \n\n");
            return DEC_UNSUPPORTED;
        }
        mh = 8 * vmax;
        mw = 8 * hmax;
        if (hmax == 4 && !es) {
            if (f.hw_x % 32 != 0) {
                // An MCU is 32 pixels wide in this case while hw_x is only a multiple of 16, so
                // one step of 16 completes it: 720 becomes 736, which is 23 MCUs. The upper limits
                // are tested again because the width has grown since size_ok ran.
                f.hw_x += 16;
                d->info.out_width = f.hw_x;
                d->info.extra_mcu_col = 1;
                if (f.hw_x > d->max_width || static_cast<ZV_U64>(f.hw_x) * f.hw_y > d->max_pixels) {
                    VLOG_DBG("FRAME: Unsupported size\n\n");
                    return DEC_UNSUPPORTED;
                }
            }
            mw = 32;
        }
    }
    f.mcu_number = 0;
    f.mcu_height = mh;
    // Pads both sides to whole MCUs. For 1920x1088 with 16x16 MCUs, Wp and Hp stay 1920 and 1088,
    // giving 120 MCUs in a row and 68 * 120 = 8160 in the frame.
    const ZV_U32 Wp = ceil_div(f.hw_x, mw) * 8 * hmax, Hp = ceil_div(f.hw_y, mh) * 8 * vmax;
    f.num_mcu_in_row = Wp / mw;
    f.num_mcu_in_frame = (Hp / mh) * f.num_mcu_in_row;
    f.total_size = 0;
    for (ZV_U32 i = 0; i < f.Nf; ++i) {
        const ZV_U32 H = f.component[i].H, V = f.component[i].V;
        f.comp_width[i] = ceil_div(H * Wp, hmax);
        f.comp_height[i] = ceil_div(V * Hp, vmax);
        // The mask rounds up correctly only for powers of two; the sampling check at the end lets
        // no other factors through. For 1920x1088 with 2x2 luma, the luma count is 240 * 136 =
        // 32640 blocks and each chroma count 120 * 68 = 8160.
        const ZV_U32 Wr = (f.hw_x - 1 + 8 * H) & (0u - 8 * H), Hr = (f.hw_y - 1 + 8 * V) & (0u - 8 * V);
        f.comp_blocks[i] = ((Wr * H / hmax) + 7) / 8 * (((Hr * V / vmax) + 7) / 8);
        f.total_size += f.comp_width[i] * f.comp_height[i];
    }
    f.luma_size = f.comp_width[0] * f.comp_height[0];
    f.chroma_size = f.total_size - f.luma_size;
    return JpegDecSetSamplingMode(d);
}

// Maps the sampling factors to y_cb_cr_mode and sets the fill flags and slice sizes. It needs the
// components, hw_x, hw_y and info.out_width, which JpegDecDecodeFrameHdr has filled in by the time
// it calls this.
extern "C" ZV_S32 JpegDecSetSamplingMode(JpegHdrState* d) {
    JpegFrameHeader& f = d->frame;
    JpegDecodeInfo& info = d->info;
    const bool es = d->hw_feature.jpeg_esupport != 0;
    const ZV_U32 H = f.component[0].H, V = f.component[0].V;
    if (f.Nf == 3 && !(f.component[1].H == 1 && f.component[1].V == 1 && f.component[2].H == 1 && f.component[2].V == 1))
        return DEC_UNSUPPORTED;
    const ZV_U32 W = info.out_width, sl = d->slice_mb_set;
    ZV_U32 mode = 0, luma = 0, chroma = 0;
    // A fill flag matters only along an axis where the MCU is 8 pixels: right goes with H == 1 and
    // bottom with V == 1. A 2x2 frame therefore sets neither.
    bool right = false, bottom = false;
    if (f.Nf == 3 && H == 1 && V == 1) {
        mode = 4, right = bottom = true, luma = 16 * W * sl, chroma = 2 * luma;
    } else if (f.Nf == 3 && H == 2 && V == 1) {
        mode = 3, bottom = true, luma = 16 * W * sl, chroma = luma;
    } else if (f.Nf == 3 && H == 4 && V == 1) {
        mode = 6, bottom = true, luma = 16 * W * sl, chroma = luma / 2;
    } else if (f.Nf == 3 && H == 1 && V == 2) {
        mode = 5, right = true, luma = 16 * W * sl, chroma = luma;
    } else if (f.Nf == 3 && H == 2 && V == 2) {
        mode = 2, luma = 16 * W * sl, chroma = luma / 2;
    } else if (f.Nf == 1 && (H == 1 || V == 1)) {
        // W may be a multiple of just 8 when jpeg_esupport is set, so the line is widened to 16:
        // 1000 becomes 1008.
        mode = 0, right = bottom = true, luma = 16 * round_up(W, 16) * sl, chroma = 0;
    } else {
        return DEC_UNSUPPORTED;
    }
    if (!es) fill_rule(d, right, bottom);
    // With slices the two sizes describe one slice instead of the frame. For W = 1920, sl = 4 and
    // mode 2, luma is 16 * 1920 * 4 = 122880 and chroma 61440. With sl at 0 the frame sizes
    // computed earlier stand.
    if (sl != 0) {
        f.luma_size = luma;
        f.chroma_size = chroma;
    }
    if (mode == 5 && es) {
        // Counts 8x8 blocks after rounding both sides up to 16. A size of 1000x1000 gives 63 units
        // each way, so B is 126 * 126 = 15876 and each chroma component gets 7938.
        const ZV_U32 B = (2 * ceil_div(f.hw_x, 16)) * (2 * ceil_div(f.hw_y, 16));
        f.comp_blocks[0] = B;
        f.comp_blocks[1] = f.comp_blocks[2] = B / 2;
    }
    info.out_width = f.hw_x;
    info.out_height = f.hw_y;
    // Scans may change y_cb_cr_mode; the _frame copy keeps the frame's own mode so that
    // JpegDecDecodeScanHdr can restore it.
    info.y_cb_cr_mode = info.y_cb_cr_mode_frame = mode;
    if (info.coding_type == 2 && !es) {
        // For this coding type both axes count whatever the sampling, so the flags set above are
        // cleared and worked out anew.
        info.fill_right = info.fill_bottom = 0;
        fill_rule(d, true, true);
    }
    return DEC_OK;
}

// Parses a scan header and decides how the scan is decoded and whether it is the picture's last.
// It builds on the frame header's results and on scans_seen and coeff_bits, which gather over the
// scans of one picture and return to zero in JpegDecClearStructs.
extern "C" ZV_S32 JpegDecDecodeScanHdr(JpegHdrState* d) {
    JpegStream& s = d->stream;
    JpegScanHeader& sc = d->scan;
    JpegFrameHeader& f = d->frame;
    JpegDecodeInfo& info = d->info;
    const ZV_S32 L = JpegStrmGet2Bytes(&s);
    if (!fits(s, L)) return DEC_STRM_ERROR;
    sc.Ls = static_cast<ZV_U32>(L);
    const ZV_S32 Ns = JpegStrmGetByte(&s);
    if (Ns < 0 || Ns > 3) return DEC_STRM_ERROR;
    sc.Ns = static_cast<ZV_U32>(Ns);
    if (sc.Ns != 1) {
        for (ZV_U32 i = 0; i < sc.Ns; ++i) {
            const ZV_S32 cs = JpegStrmGetByte(&s), t = JpegStrmGetByte(&s);
            if (cs < 0 || t < 0) return DEC_STRM_ERROR;
            sc.Cs[i] = static_cast<ZV_U32>(cs);
            sc.Td[i] = static_cast<ZV_U32>(t) >> 4;
            sc.Ta[i] = static_cast<ZV_U32>(t) & 0xF;
        }
        sc.index = 0;
        // An earlier scan of one component may have changed the mode and output size, so a scan of
        // several components takes the frame's values again.
        info.y_cb_cr_mode = info.y_cb_cr_mode_frame;
        info.out_width = f.hw_x;
        info.out_height = f.hw_y;
    } else {
        // The first one-component scan of a frame with chroma turns type 1 into 4, and later scans
        // find it already changed. This has to come before the tests for type 4 below.
        if (info.coding_type == 1 && info.y_cb_cr_mode != 0) info.coding_type = 4;
        const ZV_S32 cs = JpegStrmGetByte(&s), t = JpegStrmGetByte(&s);
        // The id minus one indexes Cs, Td and Ta, which is why only 1 to 3 pass.
        if (cs < 1 || cs > 3 || t < 0) return DEC_STRM_ERROR;
        sc.index = info.scan_component = static_cast<ZV_U32>(cs) - 1;
        sc.Cs[sc.index] = static_cast<ZV_U32>(cs);
        sc.Td[sc.index] = static_cast<ZV_U32>(t) >> 4;
        sc.Ta[sc.index] = static_cast<ZV_U32>(t) & 0xF;
        if (f.Nf == 3) {
            if (cs == 2 || cs == 3) {
                info.y_cb_cr_mode = 0;
                if (info.coding_type == 2 || info.coding_type == 4) {
                    info.out_width = f.hw_x;
                    info.out_height = f.hw_y;
                }
            } else {
                info.out_width = f.hw_x;
                info.out_height = f.hw_y;
                if (info.y_cb_cr_mode == 2) info.y_cb_cr_mode = 1;
                else if (info.y_cb_cr_mode == 3 || info.y_cb_cr_mode == 4) info.y_cb_cr_mode = 0;
            }
        }
        // For these two types the mode ends as 0 for any one-component scan, overriding what the
        // component branches chose.
        if (info.coding_type == 2 || info.coding_type == 4) info.y_cb_cr_mode = 0;
    }
    const ZV_S32 ss = JpegStrmGetByte(&s), se = JpegStrmGetByte(&s), a = JpegStrmGetByte(&s);
    if (ss < 0 || se < 0 || a < 0) return DEC_STRM_ERROR;
    sc.Ss = static_cast<ZV_U32>(ss);
    sc.Se = static_cast<ZV_U32>(se);
    sc.Ah = static_cast<ZV_U32>(a) >> 4;
    sc.Al = static_cast<ZV_U32>(a) & 0xF;
    if (f.coding_marker == 0xC0) {
        // A baseline scan must carry the full coefficient range 0 to 63 in one pass, without
        // successive approximation.
        if (sc.Ss != 0 || sc.Se != 63 || sc.Ah != 0 || sc.Al != 0) return DEC_UNSUPPORTED;
        info.non_interleaved = info.coding_type != 1 ? 1 : 0;
        info.num_qp_tables = ((f.Nf == 1 || f.Nf == 3) && sc.Ns == 1) ? 1 : 3;
        if (info.coding_type == 4) {
            // One component per scan: each component has one scan; the one that completes the
            // frame's components is the picture's last. A scan of one component covers that
            // component's own blocks, not whole MCUs: the fill flags give the picture's size to 8
            // pixels in every sampling, as for a progressive picture.
            if (!d->hw_feature.jpeg_esupport) {
                info.fill_right = info.fill_bottom = 0;
                fill_rule(d, true, true);
            }
            // The scans may come in any order: components 1, 3, 2 take scans_seen through 1, 5 and
            // 7, and 7 equals (1 << 3) - 1, which marks the last scan. A component seen twice is
            // an error.
            const ZV_U32 bit = 1u << sc.index;
            if (info.scans_seen & bit) return DEC_STRM_ERROR;
            info.scans_seen |= bit;
            info.last_scan = info.scans_seen == (1u << f.Nf) - 1 ? 1 : 0;
        }
        return DEC_OK;
    }
    if (f.coding_marker != 0xC2) return DEC_OK;
    // A scan that starts at coefficient 0 must also end there, since progressive JPEG sends DC and
    // AC in separate scans. The limit of 13 also bounds the shift by Al below.
    if ((sc.Ss == 0 && sc.Se != 0) || (sc.Ss != 0 && sc.Ss > 63) || sc.Ah > 13 || sc.Al > 13 || sc.Se > 63)
        return DEC_UNSUPPORTED;
    if (sc.Ns == 1) {
        info.non_interleaved = 1;
        info.num_qp_tables = f.Nf == 3 ? 3 : 1;
        info.scan_component = sc.index;
    } else {
        info.non_interleaved = 0;
        info.scan_component = 0;
        info.num_qp_tables = 3;
    }
    info.fill_right = info.fill_bottom = 0;
    fill_rule(d, true, true);
    // M holds the bit positions this scan delivers. A first pass with Al = 1 gives 0xFFFE, all
    // bits from 1 up; the refinement with Ah = 1 and Al = 0 adds 0x0001, and the coefficient
    // reaches 0xFFFF.
    const ZV_U16 M = static_cast<ZV_U16>(sc.Ah == 0 ? (0xFFFFu << sc.Al) : (1u << sc.Al));
    for (ZV_U32 k = sc.Ss; k <= sc.Se && k < 64; ++k) {
        if (sc.Ns == 1)
            info.coeff_bits[info.scan_component][k] |= M;
        else
            for (ZV_U32 c = 0; c < 3; ++c) info.coeff_bits[c][k] |= M;
    }
    const ZV_U32 comps = info.y_cb_cr_mode_frame != 0 ? 3 : 1;
    // Assumed true until a coefficient with missing bits is found: the picture is complete only
    // when all 64 coefficients of each component have reached 0xFFFF.
    info.last_scan = 1;
    for (ZV_U32 c = 0; c < comps && info.last_scan; ++c)
        for (ZV_U32 k = 0; k < 64; ++k)
            if (info.coeff_bits[c][k] != 0xFFFF) {
                info.last_scan = 0;
                break;
            }
    return DEC_OK;
}

// Resets the header state between pictures. Mode 1 keeps the picture sizes, coding marker, frame
// mode and last formats; any other mode clears those too. The Huffman values are freed either way,
// so each vals must be null or a live allocation on entry. Quantisation tables are not touched.
extern "C" ZV_VOID JpegDecClearStructs(JpegHdrState* d, ZV_U32 mode) {
    if (d == nullptr) {
        VLOG_CR("invalid pointer %p!\n", static_cast<void*>(d));
        return;
    }
    // Has to be read before the stream record is wiped, because the size choice at the end depends
    // on it.
    const bool was_thumb = d->stream.thumbnail != 0;
    std::memset(&d->stream, 0, sizeof(d->stream));
    JpegFrameHeader& f = d->frame;
    const JpegFrameHeader keep = f;
    std::memset(&f, 0, sizeof(f));
    // what survives pictures
    f.X = keep.X;
    f.Y = keep.Y;
    f.hw_x = keep.hw_x;
    f.hw_y = keep.hw_y;
    f.hw_x_thumb = keep.hw_x_thumb;
    f.hw_y_thumb = keep.hw_y_thumb;
    f.hw_x_main = keep.hw_x_main;
    f.hw_y_main = keep.hw_y_main;
    f.coding_marker = keep.coding_marker;
    std::memset(&d->scan, 0, sizeof(d->scan));
    JpegDecodeInfo& info = d->info;
    const ZV_U32 mode_frame = info.y_cb_cr_mode_frame, lf = info.last_format, lft = info.last_format_thumb;
    std::memset(&info, 0, sizeof(info));
    info.y_cb_cr_mode_frame = mode_frame;
    info.last_format = lf;
    info.last_format_thumb = lft;
    for (ZV_U32 k = 0; k < 4; ++k) {
        free_table(&d->vlc.ac[k]);
        free_table(&d->vlc.dc[k]);
    }
    d->asic_running = 0;
    if (mode == 1) {
        if (was_thumb) {  // the main image's size after a thumbnail
            f.hw_x = keep.hw_x_main;
            f.hw_y = keep.hw_y_main;
        }
    } else {
        std::memset(&f, 0, sizeof(f));
        info.y_cb_cr_mode_frame = 0;
        info.last_format = info.last_format_thumb = 0;
    }
}
