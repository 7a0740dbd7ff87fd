// The table memory the JPEG hardware reads (quantisation tables and Huffman values as bytes,
// packed most significant first into 32-bit words) and the code-length count registers.
#include <cstring>

#include "jpeg_hdr.h"
#include "jpeg_lenfield.h"
#include "vdec_log.h"

namespace {

// T.81 Figure A.6: natural position of the k-th coefficient in zig-zag order.
const ZV_U8 k_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Byte writer over the table memory; bytes past its size are dropped.
struct table_mem {
    ZV_U8* mem;
    ZV_U32 size;
    ZV_U32 at = 0;
    void put(ZV_U32 i, ZV_U8 v) {
        // Byte 5, for example, lands at mem[4 + 2] = mem[6]. The bound is tested on i while the
        // address can lie up to 3 higher, so size has to be a multiple of 4.
        if (i < size) mem[(i & ~3u) + (3 - (i & 3u))] = v;  // byte i: bits 31-8(i mod 4) .. of word i/4
    }
    // The position advances even when put() drops the byte, so later offsets do not depend on
    // size.
    void byte(ZV_U8 v) { put(at++, v); }
    void zeros(ZV_U32 n) {
        for (ZV_U32 k = 0; k < n; ++k) byte(0);
    }
    void quant(const ZV_U32* table) {
        ZV_U8 natural[64];
        // Entries arrive in zig-zag order and leave in natural order: table[2] goes to natural[8].
        // Each is cut to its low 8 bits.
        for (ZV_U32 k = 0; k < 64; ++k) natural[k_zigzag[k]] = static_cast<ZV_U8>(table[k]);
        for (ZV_U32 k = 0; k < 64; ++k) byte(natural[k]);
    }
    // A Huffman table's values, cut or padded with zeros to n.
    void vals(const JpegHuffmanTable& t, ZV_U32 n) {
        // A table without values counts as empty and becomes n zeros, so whatever follows keeps
        // its fixed offset. With 100 values and n = 162, 62 zeros are added.
        const ZV_U32 m = t.vals == nullptr ? 0 : (t.table_length < n ? t.table_length : n);
        for (ZV_U32 k = 0; k < m; ++k) byte(static_cast<ZV_U8>(t.vals[k]));
        zeros(n - m);
    }
};

// Table 0 for Tq 0, table 1 for any other.
const ZV_U32* quant_of(const JpegHdrState* d, ZV_U32 comp) {
    return d->quant.table[d->frame.component[comp % 3].Tq == 0 ? 0 : 1];
}

bool check_mem(const ZV_U8* mem, ZV_U32 size, const char* fn) {
    if (mem == nullptr) {
        VLOG_CR("invalid pointer %p! (%s)\n", static_cast<const void*>(mem), fn);
        return false;
    }
    if (size == 0) VLOG_ASSERT();
    return true;
}

void len_row(ZV_U32* regs, ZV_U32 row, const JpegHuffmanTable& t) {
    for (ZV_U32 i = 0; i < 16; ++i) {
        const JpegLenField f = JpegLenFieldOf(row, i);
        const ZV_U32 mask = (1u << f.width) - 1;
        // Replaces just this count's bits, since a register word can hold other fields as well.
        regs[f.word] = (regs[f.word] & ~(mask << f.shift)) | ((t.bits[i] & mask) << f.shift);
    }
}

}  // namespace

// Layout: 64 bytes per quantisation table, then AC 162 + 162, DC 12 + 12 and 4 zeros. Two
// quantisation tables give 128 + 352 = 480 bytes. Memory past that is left as it was, as there is
// no clearing first.
extern "C" ZV_S32 JpegDecWriteTables(const JpegHdrState* d, ZV_U8* mem, ZV_U32 size) {
    if (!check_mem(mem, size, __func__)) return -1;
    table_mem t{mem, size};
    const ZV_U32 q = d->info.num_qp_tables;
    for (ZV_U32 c = 0; c < q && c < 3; ++c) t.quant(quant_of(d, c));
    // The first component's selectors decide which table of each pair is written first; the other
    // one follows. With Ta[0] = 1 the order is ac[1], ac[0]. JpegDecWriteLenBits makes the same
    // choice for coding type 1, and the two must agree or counts and values would belong to
    // different tables.
    const ZV_U32 ac_first = d->scan.Ta[0] != 0 ? 1 : 0, dc_first = d->scan.Td[0] != 0 ? 1 : 0;
    const bool grey = d->info.y_cb_cr_mode == 0;
    VLOG_DBG("INTERNAL: Write tables: AC1 (luma)\n\n");
    t.vals(d->vlc.ac[ac_first], 162);
    if (grey) {
        VLOG_DBG("INTERNAL: Write zero table (YUV400): \n\n");
        t.zeros(162);
    } else {
        VLOG_DBG("INTERNAL: Write tables: AC2 (not-luma)\n\n");
        t.vals(d->vlc.ac[1 - ac_first], 162);
    }
    t.vals(d->vlc.dc[dc_first], 12);
    if (grey) {
        VLOG_DBG("INTERNAL: write_tables: padding zero (YUV400)\n\n");
        t.zeros(12);
    } else {
        VLOG_DBG("INTERNAL: write_tables: AC2 (not-luma)\n\n");
        t.vals(d->vlc.dc[1 - dc_first], 12);
    }
    t.zeros(4);
    return 0;
}

extern "C" ZV_S32 JpegDecWriteTablesNonInterleaved(const JpegHdrState* d, ZV_U8* mem, ZV_U32 size) {
    if (!check_mem(mem, size, __func__)) return -1;
    if (!d->info.non_interleaved) VLOG_ASSERT();
    // Clearing first leaves zeros in everything behind the single DC table.
    std::memset(mem, 0, size);
    table_mem t{mem, size};
    const ZV_U32 c = d->scan.index % 3;
    t.quant(quant_of(d, c));
    t.vals(d->vlc.ac[d->scan.Ta[c] != 0 ? 1 : 0], 162);
    // Fills the second AC table's place, so the DC values start at 64 + 324 = 388, as they do in
    // JpegDecWriteTables with one quantisation table.
    t.zeros(162);
    t.vals(d->vlc.dc[d->scan.Td[c] != 0 ? 1 : 0], 12);
    return 0;
}

extern "C" ZV_S32 JpegDecWriteTablesProgressive(const JpegHdrState* d, ZV_U8* mem, ZV_U32 size) {
    if (!check_mem(mem, size, __func__)) return -1;
    std::memset(mem, 0, size);
    table_mem t{mem, size};
    const bool colour = d->frame.Nf == 3;
    if (colour) {
        for (ZV_U32 c = 0; c < 3; ++c) t.quant(quant_of(d, c));
    } else {
        t.quant(quant_of(d, d->scan.index));
    }
    if (d->scan.Ss == 0 && d->scan.Ah != 0) return 0;  // DC refinement: quantisation tables only
    // All four tables of each class go out in index order, whatever the scan selects, matching
    // rows 0-3 and 4-7 of JpegDecWriteLenBits.
    for (ZV_U32 k = 0; k < 4; ++k) t.vals(d->vlc.ac[k], 162);
    for (ZV_U32 k = 0; k < 4; ++k) t.vals(d->vlc.dc[k], 12);
    return 0;
}

// Rows 0-3 take AC counts and rows 4-7 DC counts. Rows a coding type does not write keep their
// earlier register contents.
extern "C" ZV_VOID JpegDecWriteLenBits(const JpegHdrState* d, ZV_U32* regs) {
    const JpegVlcTables& v = d->vlc;
    const ZV_U32 ct = d->info.coding_type;
    if (ct == 1) {
        const ZV_U32 ac_first = d->scan.Ta[0] != 0 ? 1 : 0, dc_first = d->scan.Td[0] != 0 ? 1 : 0;
        len_row(regs, 0, v.ac[ac_first]);
        len_row(regs, 1, v.ac[1 - ac_first]);
        len_row(regs, 4, v.dc[dc_first]);
        len_row(regs, 5, v.dc[1 - dc_first]);
    } else if (ct == 4) {
        const ZV_U32 c = d->scan.index % 3;
        len_row(regs, 0, v.ac[d->scan.Ta[c] != 0 ? 1 : 0]);
        len_row(regs, 4, v.dc[d->scan.Td[c] != 0 ? 1 : 0]);
    } else {
        for (ZV_U32 k = 0; k < 4; ++k) {
            len_row(regs, k, v.ac[k]);
            len_row(regs, 4 + k, v.dc[k]);
        }
    }
}
