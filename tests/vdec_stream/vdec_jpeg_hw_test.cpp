// One JPEG core run as the set-up programs it: the register fields for a table of pictures and
// hardware features, the stream position and length, the output bases, the slice heights.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jpeg_hw.h"

namespace {

struct setup {
    JpegHdrState d{};
    std::vector<ZV_U8> strm = std::vector<ZV_U8>(4096, 0);
    ZV_U8 tables[JPEG_TABLE_MEM_MAX] = {};
    ZV_U32 regs[768] = {};
    JpegHwRun run{};
    static constexpr ZV_U64 k_bus = 0x40100000ull;

    // A baseline 4:2:0 picture of w x h whose scan data starts at `pos` of the stream buffer.
    setup(ZV_U32 w, ZV_U32 h, size_t pos = 0x200, ZV_U32 bit = 0) {
        d.frame.X = w;
        d.frame.Y = h;
        d.frame.Nf = 3;
        d.frame.component[0] = {1, 2, 2, 0};
        d.frame.component[1] = {2, 1, 1, 1};
        d.frame.component[2] = {3, 1, 1, 1};
        d.frame.chroma_size = w * h / 2;
        d.info.out_width = (w + 15) / 16 * 16;
        d.info.out_height = (h + 15) / 16 * 16;
        d.info.coding_type = 1;
        d.info.num_qp_tables = 2;
        d.info.y_cb_cr_mode = d.info.y_cb_cr_mode_frame = 2;
        d.ri_mc_enabled = 3;
        JpegStream& s = d.stream;
        s.p_start_of_stream = s.p_ring_start = strm.data();
        s.p_curr_pos = strm.data() + pos;
        s.ring_bus_address = k_bus;
        s.bit_pos_in_byte = bit;
        s.read_bits = static_cast<ZV_U32>(8 * pos + bit);
        s.stream_length = s.ring_size = static_cast<ZV_U32>(strm.size());
        run.hw.strm_align16 = 1;
        run.hw.addr64_support = 1;
        run.table_mem = tables;
        run.table_size = sizeof(tables);
        run.table_bus = 0x40200000ull;
        run.out_luma = 0x40300000ull;
        run.out_chroma = 0x40400000ull;
        run.out_cr = 0x40500000ull;
    }
    ZV_S32 program() { return JpegDecProgramRun(&d, &run, regs); }
    ZV_U32 get(JpegRegId r) const { return JpegGetReg(regs, r); }
    ZV_U64 get64(JpegRegId hi, JpegRegId lo) const { return (static_cast<ZV_U64>(get(hi)) << 32) | get(lo); }
};

TEST(jpeg_hw, picture_size_fields_by_feature) {
    struct row {
        const char* name;
        ZV_U32 in_8px, esupport;
        ZV_U32 w_mb, h_mb, w_ext, h_ext, w_8px, h_8px;
    };
    const row rows[] = {
        {"macroblocks", 0, 0, 120, 68, 0, 0, 0, 0},
        {"8-pixel units, no extended support", 1, 0, 0, 0, 0, 0, 240, 136},
        {"8-pixel units, extended support", 1, 1, 0, 0, 0, 0, 240, 136},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        setup s(1920, 1080);
        s.run.hw.pic_size_in_8px = r.in_8px;
        s.run.hw.jpeg_esupport = r.esupport;
        ASSERT_EQ(s.program(), DEC_OK);
        // The two layouts share word 4: only the one the hardware has is read.
        if (r.in_8px) {
            EXPECT_EQ(s.get(JR_WIDTH_8PX), r.w_8px);
            EXPECT_EQ(s.get(JR_HEIGHT_8PX), r.h_8px);
        } else {
            EXPECT_EQ(s.get(JR_WIDTH_MB), r.w_mb);
            EXPECT_EQ(s.get(JR_HEIGHT_MB), r.h_mb);
            EXPECT_EQ(s.get(JR_WIDTH_EXT), r.w_ext);
            EXPECT_EQ(s.get(JR_HEIGHT_EXT), r.h_ext);
        }
        EXPECT_EQ(s.get(JR_DEC_MODE), 3u);
        EXPECT_EQ(s.get(JR_DEC_E), 1u);
        EXPECT_EQ(s.get(JR_IN_FORMAT), 2u);
        EXPECT_EQ(s.get(JR_QP_TABLES), 2u);
    }
    // A width past 8191 pixels reaches the extension fields.
    setup big(8192 + 16, 4096 + 16);
    ASSERT_EQ(big.program(), DEC_OK);
    EXPECT_EQ(big.get(JR_WIDTH_EXT), 1u);
    EXPECT_EQ(big.get(JR_WIDTH_MB), 1u);
    EXPECT_EQ(big.get(JR_HEIGHT_EXT), 1u);
    EXPECT_EQ(big.get(JR_HEIGHT_MB), 1u);
}

TEST(jpeg_hw, stream_position_is_aligned_and_the_bits_before_it_counted) {
    // 13 bytes past a 16-byte boundary, 2 bits into the byte.
    setup s(64, 48, 0x20D, 2);
    ASSERT_EQ(s.program(), DEC_OK);
    EXPECT_EQ(s.get64(JR_STRM_BASE_HI, JR_STRM_BASE_LO), setup::k_bus + 0x200);
    EXPECT_EQ(s.get(JR_STRM_BIT), 106u);
    EXPECT_EQ(s.get(JR_STRM_LEN), 4096u - 0x200);  // from the base to the end of the data
    EXPECT_EQ(s.get(JR_STRM_BUF_LEN), 4096u - 0x200);
    EXPECT_EQ(s.get(JR_LAST_BUF), 1u);
    EXPECT_EQ(s.run.last_buffer, 1u);
    EXPECT_EQ(s.d.stream.p_curr_pos, s.strm.data() + 0x200);
    EXPECT_EQ(s.d.stream.read_bits, 8u * 0x200);
    // 8-byte alignment.
    setup e(64, 48, 0x20D, 0);
    e.run.hw.strm_align16 = 0;
    ASSERT_EQ(e.program(), DEC_OK);
    EXPECT_EQ(e.get64(JR_STRM_BASE_HI, JR_STRM_BASE_LO), setup::k_bus + 0x208);
    EXPECT_EQ(e.get(JR_STRM_BIT), 40u);
    // Input in chunks: the chunk's bytes from the run start; not the last buffer.
    setup c(64, 48, 0x100, 0);
    c.run.chunk_loaded = 1;
    c.run.chunk_size = 0x800;
    ASSERT_EQ(c.program(), DEC_OK);
    EXPECT_EQ(c.get(JR_STRM_LEN), 0x700u);
    EXPECT_EQ(c.get(JR_LAST_BUF), 0u);
    // Low-latency input leaves the length field 0.
    setup l(64, 48);
    l.d.low_latency = 1;
    ASSERT_EQ(l.program(), DEC_OK);
    EXPECT_EQ(l.get(JR_STRM_LEN), 0u);
    EXPECT_EQ(l.get(JR_STRM_BUF_LEN), 4096u - 0x200);
}

TEST(jpeg_hw, restart_selects_tables_and_outputs) {
    setup s(64, 48);
    s.regs[8] = 0x1234;  // the restart interval field is left alone without restarts
    ASSERT_EQ(s.program(), DEC_OK);
    EXPECT_EQ(s.get(JR_RST_E), 0u);
    EXPECT_EQ(s.get(JR_RI), 0x1234u);
    EXPECT_EQ(s.get64(JR_TABLE_HI, JR_TABLE_LO), 0x40200000ull);
    EXPECT_EQ(s.get(JR_OUT_DIS), 1u);  // the post-processor units take the output
    EXPECT_EQ(s.get64(JR_OUT_LUMA_HI, JR_OUT_LUMA_LO), 0u);
    setup r(64, 48);
    r.d.frame.Ri = 4;
    r.d.scan.Ta[0] = 1, r.d.scan.Ta[1] = 0, r.d.scan.Ta[2] = 1;
    r.d.scan.Td[0] = 0, r.d.scan.Td[1] = 1, r.d.scan.Td[2] = 1;
    r.run.hw.dec_direct_output = 1;
    ASSERT_EQ(r.program(), DEC_OK);
    EXPECT_EQ(r.get(JR_RST_E), 1u);
    EXPECT_EQ(r.get(JR_RI), 4u);
    EXPECT_EQ(r.get(JR_AC1_SEL), 1u);  // Ta0 not 0: "differs from position 0"
    EXPECT_EQ(r.get(JR_AC2_SEL), 0u);
    EXPECT_EQ(r.get(JR_DC1_SEL), 1u);  // Td0 0: the selectors themselves
    EXPECT_EQ(r.get(JR_DC2_SEL), 1u);
    EXPECT_EQ(r.get(JR_OUT_DIS), 0u);
    EXPECT_EQ(r.get64(JR_OUT_LUMA_HI, JR_OUT_LUMA_LO), 0x40300000ull);
    EXPECT_EQ(r.get64(JR_OUT_CHROMA_HI, JR_OUT_CHROMA_LO), 0x40400000ull);
    // A progressive one-component scan of component 2 on the decoder's own planes.
    setup p(64, 48);
    p.d.info.coding_type = 2;
    p.d.info.non_interleaved = 1;
    p.d.info.scan_component = 2;
    p.d.info.last_scan = 1;
    p.d.scan.Ns = 1;
    p.d.scan.index = 2;
    p.d.scan.Td[2] = 1;
    p.d.scan.Ta[2] = 1;
    p.d.scan.Ss = 1, p.d.scan.Se = 63, p.d.scan.Al = 1;
    p.run.hw.dec_direct_output = 1;
    p.run.coeff_bus = 0x40600000ull;
    ASSERT_EQ(p.program(), DEC_OK);
    EXPECT_EQ(p.get64(JR_OUT_LUMA_HI, JR_OUT_LUMA_LO), 0x40500000ull);
    EXPECT_EQ(p.get(JR_PROG_E), 1u);
    EXPECT_EQ(p.get(JR_SCAN_COMP), 2u);
    EXPECT_EQ(p.get(JR_INTERLEAVED), 0u);
    EXPECT_EQ(p.get(JR_LAST_SCAN), 1u);
    EXPECT_EQ(p.get(JR_PDC0), 1u);
    EXPECT_EQ(p.get(JR_PAC), 1u);
    EXPECT_EQ(p.get(JR_SS), 1u);
    EXPECT_EQ(p.get(JR_SE), 63u);
    EXPECT_EQ(p.get(JR_AL), 1u);
    EXPECT_EQ(p.get64(JR_COEFF_HI, JR_COEFF_LO), 0x40600000ull);
    // An address above 32 bits without 64-bit support: only the low half is written.
    setup a(64, 48);
    a.run.hw.addr64_support = 0;
    a.run.table_bus = 0x140200000ull;
    ASSERT_EQ(a.program(), DEC_OK);
    EXPECT_EQ(a.get64(JR_TABLE_HI, JR_TABLE_LO), 0x40200000ull);
    EXPECT_EQ(JpegDecProgramRun(nullptr, &a.run, a.regs), DEC_PARAM_ERROR);
}

TEST(jpeg_hw, slice_heights) {
    setup s(64, 96);
    s.d.slice_mb_set = 4;
    EXPECT_EQ(JpegDecSliceRows(&s.d, 0, 0), 4u);
    EXPECT_EQ(JpegDecSliceRows(&s.d, 1, 4), 2u);  // the rows that are left
    setup t(64, 256);
    t.d.slice_mb_set = 4;
    t.d.info.coding_type = 2;
    t.d.info.scan_component = 1;
    EXPECT_EQ(JpegDecSliceRows(&t.d, 0, 0), 2u);  // a chroma scan of a progressive picture
}

}  // namespace
