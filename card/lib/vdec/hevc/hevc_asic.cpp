// HEVC hardware set-up without a core: misc layout, tile table, tile-column regions, default
// compression tables, and the parameter-set, POC-distance and reference-list fields.
#include "hevc_asic.h"

#include <cstring>

#include "dwl.h"
#include "vdec_log.h"

namespace {

ZV_U64 align_of(ZV_U32 align_log2) {
    // Limits the alignment to 16 to 65536 bytes: 3 gives 16, 7 gives 128, 20 gives 65536. The cap
    // also keeps the shift within the type.
    const ZV_U64 a = align_log2 < 16 ? 1ull << align_log2 : 1ull << 16;
    return a < 16 ? 16 : a;
}
// Rounds v up to a multiple of m. It divides rather than masks, so m need not be a power of two,
// but it must not be 0.
ZV_U64 up(ZV_U64 v, ZV_U64 m) { return (v + m - 1) / m * m; }

// Rounds up so that a partial block at the edge counts: 1080 lines with 64-sample CTBs give 1143
// >> 6 = 17. A size log2 of 31 or more yields 0, which split then rejects.
ZV_U32 ctbs(ZV_U32 v, ZV_U32 log2_ctb) { return log2_ctb < 31 ? (v + (1u << log2_ctb) - 1) >> log2_ctb : 0; }

// Column widths (or row heights) in CTBs: uniform spacing, or the explicit sizes with the last
// one taking what remains.
bool split(ZV_U32 total, ZV_U32 n, ZV_U32 uniform, const ZV_U32* explicit_sizes, ZV_U32* out) {
    // Each column needs at least one CTB, and the division below needs a nonzero n.
    if (n == 0 || n > total) return false;
    if (uniform) {
        // Each width is the difference of two rounded-down boundaries, so the widths always add up
        // to total. 30 CTBs in 4 columns have boundaries 0, 7, 15, 22, 30 and widths 7, 8, 7, 8.
        for (ZV_U32 c = 0; c < n; ++c)
            out[c] = static_cast<ZV_U32>((static_cast<ZV_U64>(c + 1) * total) / n - (static_cast<ZV_U64>(c) * total) / n);
        return true;
    }
    ZV_U64 used = 0;
    // Reads only the first n - 1 explicit sizes; with n = 1 the loop is skipped and the single
    // column gets everything.
    for (ZV_U32 c = 0; c + 1 < n; ++c) {
        out[c] = explicit_sizes[c];
        used += explicit_sizes[c];
    }
    // Equality fails too, because the last column would be left with no CTBs.
    if (used >= total) return false;
    out[n - 1] = static_cast<ZV_U32>(total - used);
    return true;
}

// Stores the low 16 bits, low byte first, whatever the byte order of the host.
void put16(ZV_U8* p, ZV_U32 v) {
    p[0] = static_cast<ZV_U8>(v & 0xFF);
    p[1] = static_cast<ZV_U8>((v >> 8) & 0xFF);
}

const ZV_U8 kBits8[14] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x81, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x81};
const ZV_U8 kBits10[14] = {0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1, 0x50, 0x28, 0x14, 0x0A, 0x85, 0x42, 0xA1};

// One table: rows of `row_bytes`, one 16-byte entry per 16 bytes of a row.
void fill_table(ZV_U8* p, ZV_U32 rows, ZV_U32 row_bytes, bool eight, ZV_U32 step) {
    for (ZV_U32 r = 0; r < rows; ++r) {
        // Offsets restart in each row, so entry e holds e * step. With a step of 1024 the third
        // entry holds 2048, stored as bytes 0x00, 0x08.
        ZV_U32 offset = 0;
        for (ZV_U32 e = 0; e < row_bytes / 16; ++e) {
            ZV_U8* q = p + (static_cast<ZV_U64>(r) * row_bytes) + 16ull * e;
            put16(q, offset);
            // The 2-byte offset and these 14 bytes fill one 16-byte entry exactly.
            std::memcpy(q + 2, eight ? kBits8 : kBits10, 14);
            offset += step;
        }
    }
}

}  // namespace

// Both parts are rounded up to the alignment, so the tile info starts on an aligned address if the
// buffer does. With 16-byte alignment the offset is 1024 and the size 1024 + 3536 = 4560; with
// 4096 they are 4096 and 8192.
extern "C" ZV_VOID HevcGetMiscLayout(ZV_U32 align_log2, HevcMiscLayout* out) {
    if (!out) return;
    const ZV_U64 a = align_of(align_log2);
    out->tile_info_offset = static_cast<ZV_U32>(up(1024, a));
    out->misc_size = static_cast<ZV_U32>(out->tile_info_offset + (a + 3535) / a * a);
}

// Returns the number of table bytes written, or 0 on failure. All checks come before the first
// write, so a failed call changes neither the registers nor the table.
extern "C" ZV_U32 HevcWriteTileTable(ZV_U32* regs, ZV_U8* table, ZV_U32 table_size, const HevcSeqParamSet* sps,
                                     const HevcPicParamSet* pps, ZV_U32 alt) {
    if (!regs || !table || !sps || !pps) {
        VLOG_ASSERT();
        return 0;
    }
    const ZV_U32 w = ctbs(sps->pic_width, sps->log2_ctb_size), h = ctbs(sps->pic_height, sps->log2_ctb_size);
    ZV_U32 cols = 1, rows = 1;
    // A picture without tiles is described as one tile covering all its CTBs; the arrays are
    // replaced only when tiles are enabled.
    ZV_U32 cw[HEVC_MAX_TILE_COLUMNS] = {w}, rh[HEVC_MAX_TILE_ROWS] = {h};
    if (pps->tiles_enabled_flag) {
        cols = pps->num_tile_columns;
        rows = pps->num_tile_rows;
        // The limits must be tested first, because split writes cols and rows entries into the
        // fixed-size arrays.
        if (cols > HEVC_MAX_TILE_COLUMNS || rows > HEVC_MAX_TILE_ROWS ||
            !split(w, cols, pps->uniform_spacing_flag, pps->column_width, cw) ||
            !split(h, rows, pps->uniform_spacing_flag, pps->row_height, rh)) {
            VLOG_CR("tile layout %ux%u does not fit %ux%u CTBs", cols, rows, w, h);
            return 0;
        }
    }
    const ZV_U32 bytes = 4 * cols * rows;
    if (bytes > table_size) {
        VLOG_ASSERT();
        return 0;
    }
    // alt selects the second pair of column and row count fields; the enable field below is common
    // to both.
    SetDecRegister(regs, alt ? 289 : 288, cols);
    SetDecRegister(regs, alt ? 291 : 290, rows);
    SetDecRegister(regs, 293, pps->tiles_enabled_flag);
    ZV_U8* p = table;
    // Entries go row by row, each with a 16-bit width and then a 16-bit height. A 30x17 CTB
    // picture with two uniform columns gives 15,17 and 15,17, which is 8 bytes.
    for (ZV_U32 r = 0; r < rows; ++r)
        for (ZV_U32 c = 0; c < cols; ++c, p += 4) {
            put16(p, cw[c]);
            put16(p + 2, rh[r]);
        }
    return bytes;
}

// Computes the regions one after another as running totals, so each of r1 to r4 is both the end of
// one region and the start of the next. All outputs stay 0 when there is a single column or the
// total does not fit in 32 bits.
extern "C" ZV_VOID HevcGetTileColumnLayout(const HevcSeqParamSet* sps, const HevcPicParamSet* pps,
                                           ZV_U32 use_compressor, ZV_U32 pp_enabled, ZV_U32 enabled_units,
                                           HevcTileColumnLayout* out) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    if (!sps || !pps || pps->num_tile_columns <= 1) return;
    // Storage is needed per boundary between columns, one fewer than the columns.
    const ZV_U64 n = pps->num_tile_columns - 1;
    const ZV_U64 h = up(sps->pic_height, 64);
    // One component above 8 bits is enough to size everything for 10 bits.
    const ZV_U64 bd = sps->bit_depth_luma == 8 && sps->bit_depth_chroma == 8 ? 8 : 10;
    const ZV_U64 rows = n * h;
    const bool c422 = sps->chroma_format_idc == 2;
    // For two columns, 1080 lines and 8-bit 4:2:0, h and rows are 1088. Then r1 = 8704, r2 = 8704
    // + 4352 = 13056 and r3 = 13056 + 52224 = 65280.
    const ZV_U64 r1 = bd * rows * (c422 ? 12 : 8) / 8;
    const ZV_U64 r2 = r1 + 4 * rows;
    const ZV_U64 r3 = r2 + (c422 ? 64 : 48) * bd * rows / 8;
    // Without the compressor this region is empty and r4 equals r3. With it, CTBs smaller than 32
    // samples need 8 bytes per line instead of 4.
    const ZV_U64 r4 = use_compressor ? r3 + rows * (sps->log2_ctb_size < 5 ? 8 : 4) : r3;
    ZV_U64 size = r4;
    // The post-processor part begins at r4. Its first term does not depend on the number of
    // columns; the second grows with both the boundaries and the enabled units.
    if (pp_enabled) size += up(sps->pic_height, 16) * bd * 36 + n * enabled_units * 0x120000ull;
    if (size > 0xFFFFFFFFull) {
        VLOG_ASSERT();
        return;
    }
    out->r1 = static_cast<ZV_U32>(r1);
    out->r2 = static_cast<ZV_U32>(r2);
    out->r3 = static_cast<ZV_U32>(r3);
    out->r4 = static_cast<ZV_U32>(r4);
    out->size = static_cast<ZV_U32>(size);
}

// Returns the bytes covered by the tables, or 0 if the buffer is null or too small, in which case
// nothing is written.
extern "C" ZV_U32 HevcFillDefaultCompressTables(ZV_U8* buf, ZV_U32 size, ZV_U32 width, ZV_U32 height,
                                                ZV_U32 bit_depth8, ZV_U32 mono, ZV_U32 align_log2) {
    if (!buf) return 0;
    const ZV_U64 a = align_of(align_log2);
    // A table row covers 8 luma lines and a table byte 8 luma samples, with rows padded to whole
    // 16-byte entries. For 1920x1080 that is 135 rows of 240 bytes, 32400 in all.
    const ZV_U32 luma_rows = (height + 7) / 8;
    const ZV_U32 luma_row = static_cast<ZV_U32>(up((width + 7) / 8, 16));
    const ZV_U64 luma = static_cast<ZV_U64>(luma_rows) * luma_row;
    // Chroma has half the height, again 8 luma lines per row, but 16 luma samples per byte. At
    // 1920x1080 this gives 135 rows of 120 bytes, padded to 128.
    const ZV_U32 chroma_rows = mono ? 0 : (height / 2 + 3) / 4;
    const ZV_U32 chroma_row = static_cast<ZV_U32>(up((width + 15) / 16, 16));
    // The chroma table starts aligned, and the gap before it is left unwritten. With 128-byte
    // alignment, 32400 moves up to 32512 and the total becomes 32512 + 17280 = 49792.
    const ZV_U64 chroma_at = up(luma, a);
    const ZV_U64 total = mono ? luma : chroma_at + static_cast<ZV_U64>(chroma_rows) * chroma_row;
    if (total > size) {
        VLOG_ASSERT();
        return 0;
    }
    // The offset step grows with the sample depth in the ratio 10 to 8.
    const ZV_U32 step = bit_depth8 ? 1024 : 1280;
    fill_table(buf, luma_rows, luma_row, bit_depth8 != 0, step);
    if (!mono) fill_table(buf + chroma_at, chroma_rows, chroma_row, bit_depth8 != 0, step);
    return static_cast<ZV_U32>(total);
}

extern "C" ZV_VOID HevcSetParamSetRegs(ZV_U32* regs, const HevcSeqParamSet* s, const HevcPicParamSet* p,
                                       ZV_U32 nal) {
    if (!regs || !s || !p) {
        VLOG_ASSERT();
        return;
    }
    SetDecRegister(regs, 161, s->chroma_format_idc == 0);
    // The hardware field holds the depth above 8, so 10-bit video writes 2.
    SetDecRegister(regs, 237, s->bit_depth_luma - 8);
    SetDecRegister(regs, 238, s->bit_depth_chroma - 8);
    SetDecRegister(regs, 63, s->chroma_format_idc == 2);
    SetDecRegister(regs, 342, s->pcm_enabled_flag);
    // With PCM off, these four fields keep whatever regs already held.
    if (s->pcm_enabled_flag) {
        SetDecRegister(regs, 233, s->pcm_bit_depth_luma);
        SetDecRegister(regs, 234, s->pcm_bit_depth_chroma);
        SetDecRegister(regs, 340, s->log2_min_pcm_coding_block_size);
        SetDecRegister(regs, 341, s->log2_max_pcm_coding_block_size);
    }
    SetDecRegister(regs, 337, s->log2_min_coding_block_size);
    SetDecRegister(regs, 338, s->log2_ctb_size);
    SetDecRegister(regs, 348, s->log2_min_transform_block_size);
    SetDecRegister(regs, 349, s->log2_max_transform_block_size);
    SetDecRegister(regs, 351, s->max_transform_hierarchy_depth_inter);
    SetDecRegister(regs, 350, s->max_transform_hierarchy_depth_intra);
    SetDecRegister(regs, 201, s->amp_enabled_flag);
    SetDecRegister(regs, 202, s->sample_adaptive_offset_enabled_flag);
    SetDecRegister(regs, 203, s->pcm_loop_filter_disabled_flag);
    // An IDR picture has no earlier pictures to take motion from, so temporal prediction is turned
    // off for it whatever the SPS says.
    SetDecRegister(regs, 87, s->sps_temporal_mvp_enabled_flag && nal != HEVC_NAL_IDR_W_RADL && nal != HEVC_NAL_IDR_N_LP);
    SetDecRegister(regs, 207, s->strong_intra_smoothing_enabled_flag);
    SetDecRegister(regs, 205, p->dependent_slice_segments_enabled_flag);
    SetDecRegister(regs, 86, p->sign_data_hiding_enabled_flag);
    SetDecRegister(regs, 160, p->cabac_init_present_flag);
    SetDecRegister(regs, 258, p->num_ref_idx_l0_default_active);
    SetDecRegister(regs, 257, p->num_ref_idx_l1_default_active);
    // The field setter is given an unsigned value, so a negative QP is passed as its two's
    // complement bits; the signed offsets below work the same way.
    SetDecRegister(regs, 347, static_cast<ZV_U32>(p->init_qp));
    SetDecRegister(regs, 225, p->constrained_intra_pred_flag);
    SetDecRegister(regs, 343, p->transform_skip_enabled_flag);
    SetDecRegister(regs, 89, p->cu_qp_delta_enabled_flag);
    SetDecRegister(regs, 88, p->diff_cu_qp_delta_depth);
    SetDecRegister(regs, 84, static_cast<ZV_U32>(p->pps_cb_qp_offset));
    SetDecRegister(regs, 85, static_cast<ZV_U32>(p->pps_cr_qp_offset));
    SetDecRegister(regs, 204, p->pps_slice_chroma_qp_offsets_present_flag);
    SetDecRegister(regs, 163, p->weighted_pred_flag);
    SetDecRegister(regs, 164, p->weighted_bipred_flag);
    SetDecRegister(regs, 344, p->transquant_bypass_enabled_flag);
    SetDecRegister(regs, 212, p->num_extra_slice_header_bits);
    SetDecRegister(regs, 295, p->entropy_coding_sync_enabled_flag);
    SetDecRegister(regs, 200, p->loop_filter_across_tiles_enabled_flag);
    SetDecRegister(regs, 199, p->pps_loop_filter_across_slices_enabled_flag);
    SetDecRegister(regs, 226, p->deblocking_filter_control_present_flag);
    SetDecRegister(regs, 206, p->deblocking_filter_override_enabled_flag);
    SetDecRegister(regs, 51, p->pps_deblocking_filter_disabled_flag);
    SetDecRegister(regs, 209, static_cast<ZV_U32>(p->beta_offset));
    SetDecRegister(regs, 210, static_cast<ZV_U32>(p->tc_offset));
    SetDecRegister(regs, 345, p->lists_modification_present_flag);
    SetDecRegister(regs, 352, p->log2_parallel_merge_level);
    SetDecRegister(regs, 211, p->slice_segment_header_extension_present_flag);
    // The range is inclusive and covers the BLA, IDR and CRA types, the random access pictures.
    SetDecRegister(regs, 231, nal >= HEVC_NAL_BLA_W_LP && nal <= HEVC_NAL_CRA);
}

extern "C" ZV_VOID HevcSetPocDistanceRegs(ZV_U32* regs, const HevcDpb* dpb, ZV_S32 poc) {
    static const ZV_U32 kFields[16] = {913, 914, 915, 916, 931, 932, 933, 934, 945, 946, 947, 948, 959, 960, 961, 962};
    if (!regs || !dpb) return;
    for (ZV_U32 i = 0; i < 16; ++i) {
        // The subtraction is done in 64 bits because two distant 32-bit counts could overflow. The
        // result is then limited to a signed byte: 300 against 100 gives 200, stored as 127, while
        // 10 against 14 stays -4.
        ZV_S64 d = static_cast<ZV_S64>(poc) - dpb->buffer[i].pic_order_cnt;
        if (d < -128) d = -128;
        if (d > 127) d = 127;
        SetDecRegister(regs, kFields[i], static_cast<ZV_U32>(static_cast<ZV_S32>(d)));
    }
}

extern "C" ZV_VOID HevcSetRefListRegs(ZV_U32* regs, const HevcDpb* dpb) {
    static const ZV_U32 kL0[16] = {374, 372, 370, 389, 387, 385, 408, 406, 404, 425, 423, 421, 458, 456, 454, 482};
    static const ZV_U32 kL1[16] = {373, 371, 369, 388, 386, 384, 407, 405, 403, 424, 422, 420, 457, 455, 453, 481};
    if (!regs || !dpb) return;
    // The counts are capped at 16 to bound the copies below; each list then holds at most 32
    // entries.
    const ZV_U32 before = dpb->num_poc_st_curr_before < 16 ? dpb->num_poc_st_curr_before : 16;
    const ZV_U32 st = dpb->num_poc_st_curr < 16 ? dpb->num_poc_st_curr : 16;
    const ZV_U32 lt = dpb->num_poc_lt_curr < 16 ? dpb->num_poc_lt_curr : 16;
    ZV_U32 l0[48], l1[48];
    ZV_U32 n = 0;
    // ref_pic_set_st_curr holds the "before" pictures first and the "after" ones behind them,
    // split at before. List 0 takes them in that order, list 1 takes "after" first, and long-term
    // pictures come last in both. With before {4, 7} and after {1}, list 0 is 4, 7, 1 and list 1
    // is 1, 4, 7.
    for (ZV_U32 i = 0; i < before; ++i) l0[n++] = dpb->ref_pic_set_st_curr[i];
    for (ZV_U32 i = before; i < st; ++i) l0[n++] = dpb->ref_pic_set_st_curr[i];
    for (ZV_U32 i = 0; i < lt; ++i) l0[n++] = dpb->ref_pic_set_lt_curr[i];
    ZV_U32 m = 0;
    for (ZV_U32 i = before; i < st; ++i) l1[m++] = dpb->ref_pic_set_st_curr[i];
    for (ZV_U32 i = 0; i < before; ++i) l1[m++] = dpb->ref_pic_set_st_curr[i];
    for (ZV_U32 i = 0; i < lt; ++i) l1[m++] = dpb->ref_pic_set_lt_curr[i];
    for (ZV_U32 i = 0; i < 16; ++i) {
        // A short list repeats until all 16 fields are filled: 4, 7, 1, 4, 7 and so on. An empty
        // list writes 0, which also avoids a modulo by zero.
        SetDecRegister(regs, kL0[i], n ? l0[i % n] : 0);
        SetDecRegister(regs, kL1[i], m ? l1[i % m] : 0);
    }
}
