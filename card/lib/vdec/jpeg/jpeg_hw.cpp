// Programming one run of the JPEG core from the header records.
#include "jpeg_hw.h"

#include <cstring>

#include "vdec_log.h"

namespace {

// Splits a 64-bit bus address over two register fields; 0x120000000 gives 1 in hi and 0x20000000
// in lo. A core without addr64_support never gets hi written, so there the address has to lie
// below 4 GiB, which the assertion checks.
void set64(ZV_U32* regs, const JpegHwRun& r, JpegRegId hi, JpegRegId lo, ZV_U64 v) {
    if (r.hw.addr64_support) JpegSetReg(regs, hi, static_cast<ZV_U32>(v >> 32));
    else if ((v >> 32) != 0) VLOG_ASSERT();
    JpegSetReg(regs, lo, static_cast<ZV_U32>(v));
}

// Writes the picture size in one of three encodings, chosen by the core's features: units of 16
// pixels with extension bits, plain units of 8, or units of 8 derived from whole 16s.
void picture_size(const JpegHdrState* d, const JpegHwRun& r, ZV_U32* regs) {
    const ZV_U32 w = d->info.out_width, h = d->info.out_height;
    if (!r.hw.pic_size_in_8px) {
        // The size in 16-pixel units is wider than the main field, so its top three bits go to the
        // extension. Width 9600 is 600 units: 88 in the 9-bit field and 1 in the extension, as 1 *
        // 512 + 88 = 600. The height does the same with an 8-bit field.
        JpegSetReg(regs, JR_WIDTH_EXT, (w >> 13) & 7);
        VLOG_DBG("INTERNAL: Set Frame width extension\n\n");
        JpegSetReg(regs, JR_WIDTH_MB, (w >> 4) & 0x1FF);
        VLOG_DBG("INTERNAL: Set Frame width\n\n");
        JpegSetReg(regs, JR_HEIGHT_EXT, (h >> 12) & 7);
        VLOG_DBG("INTERNAL: Set Frame height extension\n\n");
        JpegSetReg(regs, JR_HEIGHT_MB, (h >> 4) & 0xFF);
        VLOG_DBG("INTERNAL: Set Frame height\n\n");
    } else if (r.hw.jpeg_esupport) {
        JpegSetReg(regs, JR_WIDTH_8PX, w >> 3);
        JpegSetReg(regs, JR_HEIGHT_8PX, h >> 3);
    } else {
        // Rounds down to a multiple of 16 before counting in 8s, so the value is even: 1928 gives
        // 240, which is 1920 pixels.
        JpegSetReg(regs, JR_WIDTH_8PX, (w >> 4) * 2);
        const JpegFrameHeader& f = d->frame;
        if (d->ri_mc_enabled != 1 || f.num_mcu_in_row == 0) {
            JpegSetReg(regs, JR_HEIGHT_8PX, (h >> 4) * 2);
        } else {  // the height of the current restart interval
            // MCUs in the intervals before this one. The last interval may be shorter than
            // ri_mcu_rows, so the smaller height wins: with 120 MCUs per row, Ri 480, 8040 MCUs in
            // the frame, MCU height 16 and ri_index 16, done is 7680, left is 3 rows, and min(64,
            // 48) >> 3 gives 6.
            const ZV_U32 done = f.Ri * r.ri_index;
            const ZV_U32 left = f.num_mcu_in_frame > done ? (f.num_mcu_in_frame - done) / f.num_mcu_in_row : 0;
            const ZV_U32 a = f.mcu_height * f.ri_mcu_rows, b = f.mcu_height * left;
            JpegSetReg(regs, JR_HEIGHT_8PX, (a < b ? a : b) >> 3);
        }
    }
}

// AC or DC selects of scan positions 1 and 2 against position 0.
void table_selects(const JpegHdrState* d, ZV_U32* regs) {
    const JpegScanHeader& s = d->scan;
    // If position 0 uses table 0, the other ids already serve as selects. Otherwise a select says
    // whether the position differs from position 0: Ta of 1, 1, 0 gives AC1 0 and AC2 1.
    if (s.Ta[0] == 0) {
        JpegSetReg(regs, JR_AC2_SEL, s.Ta[2]);
        JpegSetReg(regs, JR_AC1_SEL, s.Ta[1]);
    } else {
        JpegSetReg(regs, JR_AC1_SEL, s.Ta[0] != s.Ta[1] ? 1 : 0);
        JpegSetReg(regs, JR_AC2_SEL, s.Ta[0] != s.Ta[2] ? 1 : 0);
    }
    // Progressive scans take the table ids themselves instead of selects relative to position 0,
    // and return before the DC selects and the two cleared fields below.
    if (d->info.coding_type == 2) {
        if (d->scan.Ns == 1) {
            // A scan of one component uses the ids stored at its own index; the modulo keeps that
            // index inside the three entries.
            JpegSetReg(regs, JR_PDC0, s.Td[s.index % 3]);
            JpegSetReg(regs, JR_PAC, s.Ta[s.index % 3]);
        } else if (s.Ss == 0 && s.Ah != 0) {
            // A refinement scan of the DC coefficients carries raw bits and no Huffman codes, so
            // no table applies and the ids are zeroed.
            JpegSetReg(regs, JR_PDC0, 0);
            JpegSetReg(regs, JR_PDC1, 0);
            JpegSetReg(regs, JR_PDC2, 0);
            JpegSetReg(regs, JR_PAC, 0);
        } else {
            JpegSetReg(regs, JR_PDC0, s.Td[0]);
            JpegSetReg(regs, JR_PDC1, s.Td[1]);
            JpegSetReg(regs, JR_PDC2, s.Td[2]);
        }
        return;
    }
    if (s.Td[0] == 0) {
        JpegSetReg(regs, JR_DC2_SEL, s.Td[2]);
        JpegSetReg(regs, JR_DC1_SEL, s.Td[1]);
    } else {
        JpegSetReg(regs, JR_DC1_SEL, s.Td[0] != s.Td[1] ? 1 : 0);
        JpegSetReg(regs, JR_DC2_SEL, s.Td[0] != s.Td[2] ? 1 : 0);
    }
    JpegSetReg(regs, JR_CLR_118, 0);
    JpegSetReg(regs, JR_CLR_119, 0);
}

// The stream position: the base rounded down to the core's alignment, the bits before the data
// in the start-bit field, the bytes from the base to the end of the data.
void stream_params(JpegHdrState* d, JpegHwRun& r, ZV_U32* regs) {
    JpegStream& s = d->stream;
    VLOG_DBG("INTERNAL: Set stream position for HW\n\n");
    VLOG_DBG("INTERNAL: read bits %d\n\n", static_cast<int>(s.read_bits));
    VLOG_DBG("INTERNAL: read bytes %d\n\n", static_cast<int>(s.read_bits / 8));
    const ZV_U64 align = r.hw.strm_align16 ? 16 : 8;
    // The bus address is found from the offset of the read pointer inside the ring, so
    // p_ring_start and ring_bus_address must name the same byte.
    const ZV_U64 bus = s.ring_bus_address + static_cast<ZV_U64>(s.p_curr_pos - s.p_ring_start);
    const ZV_U32 off = static_cast<ZV_U32>(bus & (align - 1));
    set64(regs, r, JR_STRM_BASE_HI, JR_STRM_BASE_LO, bus - off);
    VLOG_DBG("INTERNAL: Stream bus start 0x%08lx\n\n", static_cast<unsigned long>(bus - off));
    VLOG_DBG("INTERNAL: Stream virtual start 0x%p\n\n", static_cast<const void*>(s.p_curr_pos - off));
    // The bytes skipped by rounding down become start bits. A bus address ending in 0x13 with
    // 16-byte alignment gives off 3, a base ending in 0x10 and 24 more bits. This has to precede
    // the length and read_bits sums below, which use the enlarged value.
    s.bit_pos_in_byte += 8 * off;
    JpegSetReg(regs, JR_STRM_BIT, s.bit_pos_in_byte);
    s.p_curr_pos -= off;
    ZV_U32 len;
    if (r.chunk_loaded == 0) {
        // Bytes of the image in front of the aligned base, which the length must leave out. With
        // read_bits 4984 and bit_pos_in_byte 24, before is 620, so a stream of 10000 bytes leaves
        // 9380.
        const ZV_U32 before = (s.read_bits - s.bit_pos_in_byte) >> 3;
        len = s.stream_length > before ? s.stream_length - before : 0;
        r.last_buffer = 1;
    } else {
        // For chunked input the length counts from the aligned base to the end of the chunk,
        // clamped to 0 when the chunk is used up. last_buffer stays as the caller set it.
        const ZV_U32 used = static_cast<ZV_U32>(s.p_curr_pos - s.p_start_of_stream);
        len = r.chunk_size > used ? r.chunk_size - used : 0;
    }
    // In low latency mode the stream length is programmed as 0, while the buffer length still
    // carries the byte count.
    JpegSetReg(regs, JR_STRM_LEN, d->low_latency ? 0 : len);
    JpegSetReg(regs, JR_STRM_BUF_LEN, len);
    JpegSetReg(regs, JR_STRM_BUF_OFF, 0);
    // Takes the position back to the aligned base, so that read_bits again agrees with p_curr_pos,
    // which was moved above.
    s.read_bits -= s.bit_pos_in_byte;
    JpegSetReg(regs, JR_LAST_BUF, r.last_buffer);
    VLOG_DBG("INTERNAL: Set stream last buffer bit\n\n");
    VLOG_DBG("INTERNAL: JPG_STR.stream_length %d\n\n", s.stream_length);
    VLOG_DBG("INTERNAL: JPG_STR.p_curr_pos 0x%p\n\n", static_cast<const void*>(s.p_curr_pos));
    VLOG_DBG("INTERNAL: JPG_STR.p_start_of_stream 0x%p\n\n", static_cast<const void*>(s.p_start_of_stream));
    VLOG_DBG("INTERNAL: JPG_STR.bit_pos_in_byte 0x%08x\n\n", s.bit_pos_in_byte);
}

}  // namespace

// Fills the register image in one pass: size and mode first, then either the short header set of a
// jpeg_esupport core or the scan, table and stream set of the others, then the output planes and
// the enable field. Besides regs it changes d->stream, through stream_params(), and
// run->last_buffer.
extern "C" ZV_S32 JpegDecProgramRun(JpegHdrState* d, JpegHwRun* run, ZV_U32* regs) {
    if (d == nullptr || run == nullptr || regs == nullptr) {
        VLOG_ASSERT();
        return DEC_PARAM_ERROR;
    }
    JpegHwRun& r = *run;
    const JpegDecodeInfo& info = d->info;
    const JpegFrameHeader& f = d->frame;
    // As set by the header walk, coding_type is 1 for baseline, 2 for progressive, 3 for extended
    // sequential and 4 for baseline colour with one component per scan.
    const bool prog = info.coding_type == 2;
    picture_size(d, r, regs);
    JpegSetReg(regs, JR_DEC_MODE, 3);
    VLOG_DBG("INTERNAL: Set decoding mode: JPEG\n\n");
    JpegSetReg(regs, JR_OUT_DIS, r.hw.dec_direct_output ? 0 : 1);
    if (r.hw.dec_direct_output) VLOG_DBG("INTERNAL: Set output write enabled\n\n");
    else VLOG_DBG("INTERNAL: Set output write disabled\n\n");
    JpegSetReg(regs, JR_FILTER_DIS, 1);
    VLOG_DBG("INTERNAL: Set filtering disabled\n\n");
    JpegSetReg(regs, JR_QP_TABLES, info.num_qp_tables);
    VLOG_DBG("INTERNAL: Set amount of QP Table\n\n");
    JpegSetReg(regs, JR_IN_FORMAT, info.y_cb_cr_mode_frame);
    VLOG_DBG("INTERNAL: Set input format\n\n");
    if (!r.hw.jpeg_esupport) {
        JpegSetReg(regs, JR_FILL_RIGHT, info.fill_right);
        JpegSetReg(regs, JR_FILL_BOTTOM, info.fill_bottom);
        VLOG_DBG("INTERNAL: Width is not multiple of 16\n\n");
    }
    JpegSetReg(regs, JR_SLICE_MB, d->slice_mb_set);
    VLOG_DBG("INTERNAL: Set slice/full mode: 0 full; other = slice\n\n");
    JpegSetReg(regs, JR_PROG_E, prog ? 1 : 0);
    if (prog) {
        // Progressive scans build up the coefficients step by step, so the runs of one picture
        // need the same buffer here.
        set64(regs, r, JR_COEFF_HI, JR_COEFF_LO, r.coeff_bus);
        VLOG_DBG("INTERNAL: Set coefficient buffer base address\n\n");
    }
    // This branch programs no tables, restart interval or stream position, and leaves d->stream
    // and last_buffer untouched.
    if (r.hw.jpeg_esupport) {
        JpegSetReg(regs, JR_IMAGE_TYPE, info.coding_type);
        JpegSetReg(regs, JR_P12, f.P == 12 ? 1 : 0);
        JpegSetReg(regs, JR_TQ0, f.component[0].Tq);
        JpegSetReg(regs, JR_TQ1, f.component[1].Tq);
        JpegSetReg(regs, JR_TQ2, f.component[2].Tq);
    } else {
        if (prog) JpegSetReg(regs, JR_EXTRA_COL, info.extra_mcu_col);
        JpegSetReg(regs, JR_SS, d->scan.Ss);
        JpegSetReg(regs, JR_SE, d->scan.Se);
        JpegSetReg(regs, JR_AH, d->scan.Ah);
        JpegSetReg(regs, JR_AL, d->scan.Al);
        VLOG_DBG("Image Type: 0x%x, non_interleaved:%d\n", info.coding_type, info.non_interleaved);
        if (prog) {
            JpegSetReg(regs, JR_SCAN_COMP, info.scan_component);
            VLOG_DBG("INTERNAL: Set JPEG component ID, only actived in non-interleaved mode\n\n");
            // Inverts the flag, so non_interleaved must be 0 or 1; a larger value would wrap.
            JpegSetReg(regs, JR_INTERLEAVED, 1 - info.non_interleaved);
            VLOG_DBG("INTERNAL: Set JPEG interleave flag\n\n");
            JpegSetReg(regs, JR_LAST_SCAN, info.last_scan);
            VLOG_DBG("INTERNAL: Set PJPEG last scan flag\n\n");
            JpegSetReg(regs, JR_TQ0, f.component[0].Tq);
            JpegSetReg(regs, JR_TQ1, f.component[1].Tq);
            JpegSetReg(regs, JR_TQ2, f.component[2].Tq);
        } else {
            JpegSetReg(regs, JR_INTERLEAVED, 0);
            if (info.coding_type == 4) {  // one component per scan: which, and whether the last
                JpegSetReg(regs, JR_SCAN_COMP, info.scan_component);
                JpegSetReg(regs, JR_LAST_SCAN, info.last_scan);
            }
        }
        if (r.table_mem == nullptr) {
            VLOG_ASSERT();
        } else {
            ZV_S32 rc;
            // The table layout follows the coding type. The header walk refuses type 3 when the
            // core lacks jpeg_esupport, which leaves progressive for the last case.
            if (info.coding_type == 1) rc = JpegDecWriteTables(d, r.table_mem, r.table_size);
            else if (info.coding_type == 4) rc = JpegDecWriteTablesNonInterleaved(d, r.table_mem, r.table_size);
            else rc = JpegDecWriteTablesProgressive(d, r.table_mem, r.table_size);
            if (rc != 0) VLOG_ASSERT();
        }
        JpegDecWriteLenBits(d, regs);
        VLOG_DBG("INTERNAL: Write VLC length amounts to register\n\n");
        VLOG_DBG("INTERNAL: Write AC,DC,QP tables to base\n\n");
        table_selects(d, regs);
        VLOG_DBG("INTERNAL: Select chroma AC,DC tables\n\n");
        set64(regs, r, JR_TABLE_HI, JR_TABLE_LO, r.table_bus);
        VLOG_DBG("INTERNAL: Set AC,DC,QP table base address\n\n");
        JpegSetReg(regs, JR_RST_E, f.Ri != 0 ? 1 : 0);
        if (f.Ri != 0) JpegSetReg(regs, JR_RI, f.Ri);
        stream_params(d, r, regs);
    }
    // The decoder's own planes; the post-processor units are the caller's.
    if (r.hw.dec_direct_output) {
        // A baseline run writes luma and chroma together, and a picture without chroma skips the
        // second address. The other types write one component per run through the luma address
        // pair, so component 2 sends out_cr there.
        if (info.coding_type == 1) {
            set64(regs, r, JR_OUT_LUMA_HI, JR_OUT_LUMA_LO, r.out_luma);
            VLOG_DBG("INTERNAL: Set LUMA OUTPUT data base address\n\n");
            if (f.chroma_size != 0) {
                set64(regs, r, JR_OUT_CHROMA_HI, JR_OUT_CHROMA_LO, r.out_chroma);
                VLOG_DBG("INTERNAL: Set CHROMA OUTPUT data base address\n\n");
            }
        } else {
            const ZV_U32 c = info.scan_component;
            set64(regs, r, JR_OUT_LUMA_HI, JR_OUT_LUMA_LO, c == 0 ? r.out_luma : c == 1 ? r.out_chroma : r.out_cr);
            VLOG_DBG("INTERNAL: Set LUMA OUTPUT data base address\n\n");
        }
    } else {
        // Flags a picture whose height, counted in started rows of 8 lines, is odd: Y 1080 gives
        // 135 rows and the value 8, Y 1072 gives 134 and 0.
        JpegSetReg(regs, JR_ODD_ROWS, ((f.Y + 7) / 8) % 2 == 1 ? 8 : 0);
    }
    // Comes after all other fields, when the image describes a complete run.
    JpegSetReg(regs, JR_DEC_E, 1);
    VLOG_DBG("INTERNAL: Enable jpeg\n\n");
    return DEC_OK;
}

// Counts in rows of 16 lines. A run that would pass the bottom of the picture gets what is left,
// assuming each earlier run took prev_rows: height 1088, slice 20, three runs done gives 68 - 60 =
// 8. Full-picture mode, with slice_mb_set 0, returns 0. Progressive chroma runs get half the
// slice, for example 10 for 20.
extern "C" ZV_U32 JpegDecSliceRows(const JpegHdrState* d, ZV_U32 slice_count, ZV_U32 prev_rows) {
    const ZV_U32 s = d->slice_mb_set, n = slice_count, h = d->info.out_height;
    if (h < (s + n * s) * 16) {
        const ZV_U32 done = n * prev_rows;
        return h / 16 > done ? h / 16 - done : 0;
    }
    return (d->info.coding_type == 2 && d->info.scan_component != 0) ? s / 2 : s;
}
