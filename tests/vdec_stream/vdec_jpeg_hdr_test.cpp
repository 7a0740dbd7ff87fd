// The JPEG core's header side over JPEGs of the test stream writer: image information against
// the writer's parameters, refusals, and the table memory and code-length registers exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dwl.h"
#include "jpeg_hdr.h"
#include "jpeg_lenfield.h"
#include "quil_test_media.hpp"

namespace media = quil::test::media;

namespace {

using bytes = std::vector<ZV_U8>;

// Owns one JpegHdrState for a test and releases it in the destructor. info() and parse() work on
// the same state, and parse() resets only d.stream, so frame fields that info() filled, such as
// the restart interval, are still there afterwards. A test that needs independent results takes a
// new hdr.
struct hdr {
    JpegHdrState d{};
    hdr(bool prog = true, ZV_U32 cores = 2) {
        JpegHwFeatures hw{};
        hw.jpeg_prog_capable = prog ? 1 : 0;
        hw.max_dec_pic_width = 8192;
        hw.max_dec_pic_height = 8192;
        JpegHdrInitLimits(&d, &hw, 4);
        d.n_cores_available = cores;
    }
    ~hdr() { JpegDecClearStructs(&d, 0); }

    // The whole vector serves as both stream buffer and picture, starting at the same byte. The
    // const_cast is there because virtual_address takes a non-const pointer. *out is cleared
    // before the call, so values from an earlier picture cannot satisfy a later check.
    ZV_S32 info(const bytes& b, JpegImageInfo* out, ZV_U32 buffer_size = 0) {
        JpegHdrInput in{};
        in.stream_buffer.virtual_address = const_cast<ZV_U8*>(b.data());
        in.stream_buffer.logical_size = static_cast<ZV_U32>(b.size());
        in.p_image_start = b.data();
        in.stream_length = static_cast<ZV_U32>(b.size());
        in.buffer_size = buffer_size;
        *out = JpegImageInfo{};
        return JpegDecGetImageInfo(&d, &in, out);
    }

    // The decode call's walk up to and including the first scan header: the parsers' first
    // failure, or DEC_OK.
    ZV_S32 parse(const bytes& b) {
        JpegStream& s = d.stream;
        s = JpegStream{};
        // The ring begins at the stream's first byte and has the stream's length, so the reader
        // sees one flat buffer. The position and ring fields have to agree with each other because
        // the parsers called below continue from this same stream.
        s.p_start_of_stream = s.p_curr_pos = s.p_ring_start = b.data();
        s.ring_size = s.stream_length = static_cast<ZV_U32>(b.size());
        bool dht = false;
        for (;;) {
            ZV_S32 c = JpegStrmGetByte(&s);
            if (c < 0) return DEC_STRM_ERROR;
            if (c != 0xFF) continue;
            // A marker may be preceded by any number of 0xFF fill bytes, so the loop reads until
            // another value turns up. FF FF C4 is therefore taken as the marker C4. Running out of
            // data here is a stream error, as it is for the byte read above.
            do c = JpegStrmGetByte(&s);
            while (c == 0xFF);
            if (c < 0) return DEC_STRM_ERROR;
            ZV_S32 r = DEC_OK;
            switch (c) {
            case 0xC0:
            case 0xC1:
            case 0xC2:
                d.frame.coding_marker = static_cast<ZV_U32>(c);
                // The marker selects the coding type used in the checks of this file: 0xC0 gives
                // 1, 0xC1 gives 3 and 0xC2 gives 2. A later scan header may change it, as the
                // one-component scans at the end show with type 4.
                d.info.coding_type = c == 0xC0 ? 1 : c == 0xC1 ? 3 : 2;
                r = JpegDecDecodeFrameHdr(&d);
                break;
            case 0xC4:
                dht = true;
                r = JpegDecDecodeHuffmanTables(&d);
                break;
            case 0xDB:
                r = JpegDecDecodeQuantTables(&d);
                break;
            case 0xDA:
                // The default tables are loaded only if no DHT came before this scan. Loading them
                // regardless would replace the tables the stream has just defined. The walk ends
                // here with the scan parser's result, and the stream is left at the first
                // entropy-coded byte.
                if (!dht) JpegDecDefaultHuffmanTables(&d);
                return JpegDecDecodeScanHdr(&d);
            case 0xD8:
            // SOI has no length field, and 0xFF 0x00 is a stuffed data byte rather than a marker.
            // Both must skip the default branch, which would read the next two bytes as a length.
            case 0x00:
                break;
            // Segments without a parser above are skipped by length, and DRI (0xDD) is one of
            // them. parse() therefore does not set frame.Ri; a caller that needs the restart
            // interval runs info() on the same hdr first.
            default: {
                const ZV_S32 L = JpegStrmGet2Bytes(&s);
                // The length counts its own two bytes, so 2 is the smallest legal value. With 1, L
                // - 2 would become a huge unsigned number in the flush below. A JFIF segment of
                // length 16 leaves 14 bytes, so 112 bits are flushed.
                if (L < 2) return DEC_STRM_ERROR;
                // The flag is raised only around the skip and lowered before the next marker is
                // read. An early return leaves it set, but the next parse() starts from a fresh
                // JpegStream.
                s.in_app_segment = 1;
                if (JpegStrmFlushBits(&s, 8u * static_cast<ZV_U32>(L - 2)) != 0) return DEC_STRM_ERROR;
                s.in_app_segment = 0;
            }
            }
            if (r != DEC_OK) return r;
        }
    }
};

// sx and sy say how many luma samples share a chroma sample in each direction: 2, 2 is 4:2:0, 2, 1
// is 4:2:2, 1, 2 is 4:4:0 and 4, 1 is 4:1:1. Options without a parameter here, such as progressive
// or restart_rows, are set on the returned object.
media::jpeg_options opts(int w, int h, int sx, int sy, bool grey = false) {
    media::jpeg_options o;
    o.width = w;
    o.height = h;
    o.sub_x = sx;
    o.sub_y = sy;
    o.grey = grey;
    return o;
}

bytes jpeg_of(const media::jpeg_options& o) {
    const media::stream s = media::write_jpeg(o);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // that returns void. After a writer error the caller still gets the bytes, and the failure is
    // already recorded.
    EXPECT_TRUE(s.ok()) << s.error;
    return s.bytes;
}

// Offset of the first marker `code` (its 0xFF), or 0.
size_t marker(const bytes& b, ZV_U8 code) {
    // The bound is written as i + 1 < size so that an empty vector does not wrap around, as size -
    // 1 would.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    // Offset 0 holds SOI in a JPEG, so it can stand for "not found" for the other markers. Callers
    // assert a nonzero result before they use it as an edit position.
    return 0;
}

// Rounds v up to a multiple of a by integer division: up(100, 16) is 115 / 16 * 16 = 112, and
// up(50, 8) is 57 / 8 * 8 = 56. A value that is already a multiple stays as it is.
ZV_U32 up(ZV_U32 v, ZV_U32 a) { return (v + a - 1) / a * a; }

}  // namespace

TEST(jpeg_hdr, image_information_against_the_writers_parameters) {
    struct row {
        const char* name;
        media::jpeg_options o;
        ZV_U32 format, coding, thumb;
    };
    std::vector<row> rows = {
        {"4:2:0", opts(64, 48, 2, 2), JPEG_FMT_420, 1, JPEG_NO_THUMB},
        {"4:2:2 odd size", opts(100, 50, 2, 1), JPEG_FMT_422, 1, JPEG_NO_THUMB},
        {"4:4:4", opts(48, 48, 1, 1), JPEG_FMT_444, 1, JPEG_NO_THUMB},
        {"4:4:0", opts(64, 64, 1, 2), JPEG_FMT_440, 1, JPEG_NO_THUMB},
        {"4:1:1 48 wide", opts(48, 56, 4, 1), JPEG_FMT_411, 1, JPEG_NO_THUMB},
        {"grey 40 wide", opts(40, 48, 1, 1, true), JPEG_FMT_400, 1, JPEG_NO_THUMB},
        {"progressive 4:2:0", opts(96, 64, 2, 2), JPEG_FMT_420, 2, JPEG_NO_THUMB},
        {"thumbnail", opts(128, 96, 2, 2), JPEG_FMT_420, 1, JPEG_THUMB_SUPPORTED},
    };
    // These indices depend on the order of the list above: row 6 is the progressive picture and
    // row 7 the one with a thumbnail. A row inserted before them means the indices must move too.
    rows[6].o.progressive = true;
    rows[7].o.thumb_width = 64;
    rows[7].o.thumb_height = 48;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes b = jpeg_of(r.o);
        hdr h;
        JpegImageInfo info{};
        ASSERT_EQ(h.info(b, &info), DEC_OK);
        EXPECT_EQ(info.frame_width, static_cast<ZV_U32>(r.o.width));
        EXPECT_EQ(info.frame_height, static_cast<ZV_U32>(r.o.height));
        ZV_U32 ow = up(static_cast<ZV_U32>(r.o.width), 16);
        // 4:1:1 output is a multiple of 32 wide, while the other formats stop at 16. The 48-wide
        // row is already a multiple of 16, but 48 % 32 is 16, so 64 is expected.
        if (r.format == JPEG_FMT_411 && ow % 32 != 0) ow += 16;
        EXPECT_EQ(info.output_width, ow);
        EXPECT_EQ(info.output_height, up(static_cast<ZV_U32>(r.o.height), 8));
        EXPECT_EQ(info.sampling_format, r.format);
        EXPECT_EQ(info.coding_type, r.coding);
        EXPECT_EQ(info.jfif_version, 0x0101u);
        EXPECT_EQ(info.x_density, 1u);
        EXPECT_EQ(info.y_density, 1u);
        EXPECT_EQ(info.thumbnail_status, r.thumb);
        EXPECT_EQ(info.max_width, 8192u);
        if (r.thumb == JPEG_THUMB_SUPPORTED) {
            EXPECT_EQ(info.frame_width_thumb, static_cast<ZV_U32>(r.o.thumb_width));
            EXPECT_EQ(info.frame_height_thumb, static_cast<ZV_U32>(r.o.thumb_height));
            EXPECT_EQ(info.sampling_format_thumb, static_cast<ZV_U32>(JPEG_FMT_420));
            EXPECT_EQ(info.coding_type_thumb, 1u);
        }
        // Reading the header and accepting the size are separate steps. The grey picture is 40
        // wide: its information comes back as DEC_OK, and only this check turns it down. The other
        // rows are at least 48 in both directions.
        EXPECT_EQ(JpegImageInfoCheck(&info), r.o.width >= 48 ? 0 : DEC_STREAM_NOT_SUPPORTED);
        // the decode call's parsers agree on the picture
        EXPECT_EQ(h.parse(b), DEC_OK);
        EXPECT_EQ(h.d.frame.X, static_cast<ZV_U32>(r.o.width));
        EXPECT_EQ(h.d.frame.Y, static_cast<ZV_U32>(r.o.height));
    }
}

TEST(jpeg_hdr, restart_intervals_decide_the_two_core_split) {
    media::jpeg_options o = opts(64, 64, 2, 2);
    o.restart_rows = 1;
    const bytes b = jpeg_of(o);
    hdr h;
    JpegImageInfo info{};
    ASSERT_EQ(h.info(b, &info), DEC_OK);
    EXPECT_EQ(h.d.frame.Ri, 4u);  // one MCU row of 4 MCUs
    EXPECT_EQ(h.d.ri_mc_enabled, 1u);
    EXPECT_EQ(h.d.frame.ri_mcu_rows, 1u);
    // A 4:2:0 MCU covers 16x16 pixels, so 64x64 gives 4 MCU rows. With an interval of one row that
    // makes 4 restart intervals for the cores to share.
    EXPECT_EQ(h.d.frame.mcu_rows, 4u);
    EXPECT_EQ(h.d.frame.num_ri, 4u);
    // The same bytes with one core available: the intervals are still in the stream, but the split
    // must stay off, so the decision depends on the core count and not on DRI alone.
    hdr one_core(true, 1);
    ASSERT_EQ(one_core.info(b, &info), DEC_OK);
    EXPECT_EQ(one_core.d.ri_mc_enabled, 0u);
}

TEST(jpeg_hdr, refusals) {
    const bytes base = jpeg_of(opts(64, 48, 2, 2));
    // Edits below count from the 0xFF of each marker. In SOF, +2 is the length, +4 the precision,
    // +5 the height, +7 the width, +9 the component count, and from +10 there are three bytes per
    // component: id, sampling factors, quantisation table.
    const size_t sof = marker(base, 0xC0), sos = marker(base, 0xDA), dht = marker(base, 0xC4);
    ASSERT_NE(sof, 0u);
    ASSERT_NE(sos, 0u);
    ASSERT_NE(dht, 0u);
    // Returns an edited copy and leaves base alone, so each row differs from a good picture by its
    // own change and the offsets found above stay valid for all of them.
    auto edit = [&](size_t at, ZV_U8 v) {
        bytes b = base;
        b[at] = v;
        return b;
    };
    struct row {
        const char* name;
        bytes data;
        bool prog;
        ZV_S32 info;   // image information
        ZV_S32 parse;  // the decode call's parsers (DEC_OK: not reached or accepted)
    };
    bytes jumps = base;  // component ids 1, 3, 4
    // Component entries are 3 bytes apart, so +10, +13 and +16 are the three ids. The first keeps
    // the writer's value and the other two become 3 and 4, which leaves a gap after 1.
    jumps[sof + 10 + 3] = 3;
    jumps[sof + 10 + 6] = 4;
    bytes c012 = base;  // ids 0, 1, 2: baseline accepts them
    c012[sof + 10] = 0;
    c012[sof + 13] = 1;
    c012[sof + 16] = 2;
    // Byte +4 of a DHT segment holds the table class in its high nibble and the table number in
    // the low one. The mask keeps the class and changes only the number to 2; baseline coding
    // allows only tables 0 and 1.
    bytes th2 = edit(dht + 4, static_cast<ZV_U8>((base[dht + 4] & 0xF0) | 2));
    bytes dri5 = base;  // a DRI of length 5 in place of the first bytes after SOI's JFIF
    const bytes dri = {0xFF, 0xDD, 0x00, 0x05, 0x00, 0x04, 0x00};
    // A well-formed DRI has length 4. This one carries one byte more and goes in front of SOF, so
    // image information meets it before the frame header. The decode walk would skip it by its
    // length like other unparsed segments.
    dri5.insert(dri5.begin() + static_cast<long>(sof), dri.begin(), dri.end());
    bytes dht_run = base;  // counts that run past the segment
    // The 16 counts start at +5, so +5 + 15 is the number of 16-bit codes. Raising it to 200
    // promises more values than the segment length covers, while the length itself stays
    // unchanged.
    dht_run[dht + 5 + 15] = 200;
    // Two offsets used here: after SOS, +4 is the component count, followed by two bytes per
    // component and then Ss and Se, so Se is at 4 + 6 + 2 = 12. One Huffman table needs at least 2
    // + 1 + 16 = 19 bytes of segment length, so 18 is too short by one.
    const std::vector<row> rows = {
        {"40x40", jpeg_of(opts(40, 40, 2, 2)), true, DEC_UNSUPPORTED, DEC_OK},  // the parser rounds to 48
        {"32 wide", jpeg_of(opts(32, 48, 2, 2)), true, DEC_UNSUPPORTED, DEC_UNSUPPORTED},
        {"P 12", edit(sof + 4, 12), true, DEC_UNSUPPORTED, DEC_UNSUPPORTED},
        {"Nf 2", edit(sof + 9, 2), true, DEC_UNSUPPORTED, DEC_UNSUPPORTED},
        {"jumping component ids", jumps, true, DEC_OK, DEC_UNSUPPORTED},
        {"ids 0 1 2 baseline", c012, true, DEC_OK, DEC_OK},
        {"Th 2 after SOF0", th2, true, DEC_OK, DEC_UNSUPPORTED},
        {"Se 62", edit(sos + 4 + 2 * 3 + 2, 62), true, DEC_OK, DEC_UNSUPPORTED},
        {"DHT length 18", [&] { bytes b = base; b[dht + 2] = 0; b[dht + 3] = 18; return b; }(), true, DEC_UNSUPPORTED,
         DEC_OK},
        {"DRI length 5", dri5, true, DEC_UNSUPPORTED, DEC_OK},
        {"DHT values past the segment", dht_run, true, DEC_OK, DEC_STRM_ERROR},
        {"progressive without the feature",
         [] {
             media::jpeg_options o = opts(64, 48, 2, 2);
             o.progressive = true;
             return jpeg_of(o);
         }(),
         false, DEC_FORMAT_NOT_SUPPORTED, DEC_OK},
        {"cut inside the frame header", bytes(base.begin(), base.begin() + static_cast<long>(sof + 8)), true,
         DEC_STRM_ERROR, DEC_OK},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        hdr h(r.prog);
        JpegImageInfo info{};
        EXPECT_EQ(h.info(r.data, &info), r.info);
        // DEC_OK in the parse column has two meanings. If image information accepted the data, the
        // walk must succeed as well; if it refused the data, the walk is not run at all. Any other
        // parse value is always checked.
        if (r.parse != DEC_OK || r.info == DEC_OK) {
            // A second hdr, so that the walk starts without the frame fields image information may
            // have left behind.
            hdr p(r.prog);
            EXPECT_EQ(p.parse(r.data), r.parse);
        }
    }
    // input buffer sizes
    hdr h;
    JpegImageInfo info{};
    EXPECT_EQ(h.info(base, &info, 5119), DEC_INVALID_INPUT_BUFFER_SIZE);
    EXPECT_EQ(h.info(base, &info, 5124), DEC_INVALID_INPUT_BUFFER_SIZE);
    // the size check of the stream-check adapter
    struct size_row {
        ZV_U32 w, h;
        ZV_S32 want;
    };
    // Both limits are tried at the last accepted value and one step past it: 48 and 32768 pass, 47
    // and 32769 do not. In the failing rows the other dimension is in range, so each limit is
    // tested alone.
    for (const size_row r : {size_row{48, 48, 0}, size_row{32768, 32768, 0}, size_row{47, 100, DEC_STREAM_NOT_SUPPORTED},
                             size_row{100, 32769, DEC_STREAM_NOT_SUPPORTED}}) {
        JpegImageInfo i{};
        i.frame_width = r.w;
        i.frame_height = r.h;
        EXPECT_EQ(JpegImageInfoCheck(&i), r.want) << r.w << "x" << r.h;
    }
}

// The table memory of a 4:2:0 baseline picture against its DQT and DHT segments read here.
TEST(jpeg_hdr, table_memory_and_code_length_registers_of_a_fixture) {
    const bytes b = jpeg_of(opts(64, 48, 2, 2));
    hdr h;
    ASSERT_EQ(h.parse(b), DEC_OK);
    ASSERT_EQ(h.d.info.coding_type, 1u);
    // One table per component, although the picture may share tables between components: a table
    // used by both chroma components is written twice. That makes the first part of the layout 3 *
    // 64 = 192 bytes.
    ASSERT_EQ(h.d.info.num_qp_tables, 3u);
    // the segments as the test reads them
    std::vector<bytes> qt(4), ac(2), dc(2);
    std::vector<std::vector<ZV_U32>> ac_bits(2), dc_bits(2);
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != 0xFF) continue;
        // The length counts itself but not the marker. The payload therefore starts at i + 4 and
        // the segment ends at i + 2 + len, which is the limit both table loops below use, since
        // one segment may hold several tables.
        const size_t len = (static_cast<size_t>(b[i + 2]) << 8) | b[i + 3];
        if (b[i + 1] == 0xDB) {
            // An 8-bit quantisation table takes 65 bytes: one byte with the table number, then 64
            // values in zigzag order.
            for (size_t p = i + 4; p < i + 2 + len; p += 65) qt[b[p] & 3].assign(b.begin() + static_cast<long>(p + 1), b.begin() + static_cast<long>(p + 65));
        } else if (b[i + 1] == 0xC4) {
            // Huffman tables vary in size, so the step is found table by table: 1 byte of class
            // and number, 16 counts, then as many values as the counts add up to. A DC table of 12
            // values takes 29 bytes.
            for (size_t p = i + 4; p < i + 2 + len;) {
                const int tc = b[p] >> 4, th = b[p] & 0xF;
                std::vector<ZV_U32> counts(b.begin() + static_cast<long>(p + 1), b.begin() + static_cast<long>(p + 17));
                size_t m = 0;
                for (ZV_U32 c : counts) m += c;
                bytes vals(b.begin() + static_cast<long>(p + 17), b.begin() + static_cast<long>(p + 17 + m));
                (tc ? ac : dc)[th] = vals;
                (tc ? ac_bits : dc_bits)[th] = counts;
                p += 17 + m;
            }
        } else if (b[i + 1] == 0xDA) {
            break;
        }
    }
    // natural order by walking the anti-diagonals
    int zz[64];
    for (int k = 0, x = 0, y = 0; k < 64; ++k) {
        zz[k] = y * 8 + x;
        // On diagonals with an even x + y the walk goes up and to the right, on odd ones down and
        // to the left, turning at the edges. The first steps give 0, 1, 8, 16, 9, 2.
        if ((x + y) % 2 == 0) {
            if (x == 7) ++y;
            else if (y == 0) ++x;
            else --y, ++x;
        } else {
            // The bottom edge has to be tested before the left one. In the corner x = 0, y = 7
            // both conditions hold, and the walk must go right; going down would leave the block.
            if (y == 7) ++x;
            else if (x == 0) ++y;
            else ++y, --x;
        }
    }
    bytes want;
    for (int c = 0; c < 3; ++c) {
        const bytes& t = qt[h.d.frame.component[c].Tq == 0 ? 0 : 1];
        bytes natural(64);
        // DQT stores its values in zigzag order and the table memory wants them by row and column.
        // Value 2 of the segment, for example, belongs at position 8, the start of the second row.
        for (int k = 0; k < 64; ++k) natural[static_cast<size_t>(zz[k])] = t[static_cast<size_t>(k)];
        want.insert(want.end(), natural.begin(), natural.end());
    }
    // Appends exactly n bytes to want: longer lists are cut and shorter ones filled with zeros.
    // The fixed size keeps the tables that follow at the same offset whatever a DHT contains.
    auto padded = [&](const bytes& v, size_t n) {
        bytes out(v.begin(), v.begin() + static_cast<long>(std::min(v.size(), n)));
        out.resize(n, 0);
        want.insert(want.end(), out.begin(), out.end());
    };
    // The memory is ordered by use rather than by table number: the tables the first scan
    // component selects come first and the others second. If Ta[0] were 1, AC table 1 would come
    // before AC table 0.
    const int a0 = h.d.scan.Ta[0] ? 1 : 0, d0 = h.d.scan.Td[0] ? 1 : 0;
    padded(ac[static_cast<size_t>(a0)], 162);
    padded(ac[static_cast<size_t>(1 - a0)], 162);
    padded(dc[static_cast<size_t>(d0)], 12);
    padded(dc[static_cast<size_t>(1 - d0)], 12);
    // The tables add up to 192 + 2 * 162 + 2 * 12 = 540 bytes. Zeros fill the last 32-bit word,
    // which gives 544.
    want.resize(544, 0);
    ZV_U8 mem[JPEG_TABLE_MEM_MAX];
    // A nonzero fill shows the difference between a byte written as zero and one left untouched.
    // The padding must come out as 0, and the byte after the layout must still be 0xEE.
    std::memset(mem, 0xEE, sizeof(mem));
    ASSERT_EQ(JpegDecWriteTables(&h.d, mem, JPEG_TABLE_MEM_BASELINE), 0);
    bytes got(544);
    // Undoes the byte order within each 32-bit word, so that got can be compared with want in
    // table order. Logical byte 0 is read from mem[3], and byte 5 from mem[4 + 2] = mem[6].
    for (size_t i = 0; i < 544; ++i) got[i] = mem[(i & ~size_t{3}) + (3 - (i & 3))];  // bits 31..24 first
    EXPECT_EQ(got, want);
    EXPECT_EQ(mem[544], 0xEE);  // nothing beyond the layout
    // code-length counts: AC0/DC0 rows hold the first scan component's tables, AC1/DC1 the others
    ZV_U32 regs[768] = {};
    JpegDecWriteLenBits(&h.d, regs);
    auto field = [&](ZV_U32 row, ZV_U32 i) {
        const JpegLenField f = JpegLenFieldOf(row, i);
        return (regs[f.word] >> f.shift) & ((1u << f.width) - 1);
    };
    // Indexed by register row. Rows 2 and 3 have no expected counts, so their entries are null and
    // the loop below must leave them out of its list.
    const std::vector<ZV_U32>* rows[6] = {&ac_bits[static_cast<size_t>(a0)], &ac_bits[static_cast<size_t>(1 - a0)],
                                          nullptr, nullptr, &dc_bits[static_cast<size_t>(d0)],
                                          &dc_bits[static_cast<size_t>(1 - d0)]};
    for (ZV_U32 row : {0u, 1u, 4u, 5u})
        for (ZV_U32 i = 0; i < 16; ++i) EXPECT_EQ(field(row, i), (*rows[row])[i]) << "row " << row << " length " << i + 1;
    // the luminance AC counts of this fixture, word by word
    EXPECT_EQ(regs[16], (0u << 30) | (2u << 27) | (1u << 23) | (3u << 18) | (3u << 12) | (2u << 5));
    // fields never overlap and stay in words 16-37
    ZV_U32 seen[768] = {};
    for (ZV_U32 row = 0; row < 8; ++row)
        for (ZV_U32 i = 0; i < 16; ++i) {
            const JpegLenField f = JpegLenFieldOf(row, i);
            // The word range is asserted before f.word is used as an index into seen, so a bad
            // layout stops the test instead of writing outside the array. The mask then collects
            // the bits taken so far, and a field that meets a taken bit is an overlap.
            ASSERT_GE(f.word, 16u);
            ASSERT_LE(f.word, 37u);
            const ZV_U32 m = ((1u << f.width) - 1) << f.shift;
            ASSERT_EQ(seen[f.word] & m, 0u) << row << " " << i;
            seen[f.word] |= m;
        }
    for (int w = 0; w < 768; ++w) {
        if (w < 16 || w > 37) {
            EXPECT_EQ(regs[w], 0u) << "word " << w;
        }
    }
    // a progressive DC refinement scan gets the quantisation tables only
    h.d.info.coding_type = 2;
    h.d.frame.coding_marker = 0xC2;
    h.d.scan.Ss = 0;
    h.d.scan.Ah = 1;
    std::memset(mem, 0xEE, sizeof(mem));
    ASSERT_EQ(JpegDecWriteTablesProgressive(&h.d, mem, JPEG_TABLE_MEM_MAX), 0);
    for (size_t i = 192; i < JPEG_TABLE_MEM_MAX; ++i) ASSERT_EQ(mem[i], 0) << i;
    EXPECT_EQ(JpegDecWriteTables(&h.d, nullptr, 544), -1);
}

// A DHT with more values than the table memory holds (170 AC, 14 DC, put before the scan so it
// replaces tables 0): the table memory takes the first 162 and 12 of them, and every other byte
// stays as the fixture's.
TEST(jpeg_hdr, dht_values_beyond_the_table_memory_are_cut) {
    const bytes b = jpeg_of(opts(64, 48, 2, 2));
    const size_t sos = marker(b, 0xDA);
    ASSERT_NE(sos, 0u);
    // The length 220 is 2 for itself, 1 + 16 + 170 for the AC table and 1 + 16 + 14 for the DC
    // table. With the two marker bytes the segment is 222 long, which is asserted below. 0x10
    // means class AC, table 0.
    bytes seg = {0xFF, 0xC4, 0, 220, 0x10};
    for (int i = 0; i < 15; ++i) seg.push_back(0);
    seg.push_back(170);  // all 170 at length 16
    for (int v = 0; v < 170; ++v) seg.push_back(static_cast<ZV_U8>(v));
    seg.push_back(0x00);
    for (int i = 0; i < 15; ++i) seg.push_back(0);
    seg.push_back(14);
    for (int v = 0; v < 14; ++v) seg.push_back(static_cast<ZV_U8>(100 + v));
    ASSERT_EQ(seg.size(), 222u);
    bytes crafted = b;
    // Placed directly before SOS, the segment is parsed after the fixture's own DHT, so its tables
    // are the ones in force when the scan header is read.
    crafted.insert(crafted.begin() + static_cast<long>(sos), seg.begin(), seg.end());
    // Gives its result through out because ASSERT needs a function that returns void. A failed
    // assertion inside ends only the lambda and leaves out empty; the size check after the two
    // calls then stops the test.
    auto table_bytes = [](const bytes& jpg, bytes* out) {
        hdr h;
        ASSERT_EQ(h.parse(jpg), DEC_OK);
        // The expected offsets below rely on this: with table 0 selected by the first component,
        // the replaced tables are the first of their pair in memory.
        ASSERT_EQ(h.d.scan.Ta[0], 0u);
        ASSERT_EQ(h.d.scan.Td[0], 0u);
        ZV_U8 mem[JPEG_TABLE_MEM_MAX];
        std::memset(mem, 0xEE, sizeof(mem));
        ASSERT_EQ(JpegDecWriteTables(&h.d, mem, JPEG_TABLE_MEM_BASELINE), 0);
        // One byte more than the layout, so that the guard byte at 544 is part of the comparison
        // between the two pictures.
        out->resize(545);
        for (size_t i = 0; i < 544; ++i) (*out)[i] = mem[(i & ~size_t{3}) + (3 - (i & 3))];  // bits 31..24 first
        (*out)[544] = mem[544];
    };
    bytes plain, cut;
    table_bytes(b, &plain);
    table_bytes(crafted, &cut);
    ASSERT_EQ(cut.size(), 545u);
    bytes want = plain;
    // The AC values start after the three quantisation tables at 192. The DC values follow both AC
    // tables, at 192 + 2 * 162 = 516.
    for (size_t v = 0; v < 162; ++v) want[192 + v] = static_cast<ZV_U8>(v);            // AC table 0
    for (size_t v = 0; v < 12; ++v) want[192 + 324 + v] = static_cast<ZV_U8>(100 + v);  // DC table 0
    EXPECT_EQ(cut, want);
    EXPECT_EQ(cut[544], 0xEE);
}

#include "vdec_sys_shim.hpp"

// Progressive coefficient sizes, and table memory that holds the largest layout whichever
// picture comes first, chosen by core or counter within the buffers allocated.
TEST(jpeg_hdr, decode_buffers) {
    // SOF2 of 1920x1080 4:2:0
    const bytes sof = {0xFF, 0xC2, 0x00, 0x11, 0x08, 0x04, 0x38, 0x07, 0x80, 0x03,
                       0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    hdr h;
    JpegStream& s = h.d.stream;
    s.p_start_of_stream = s.p_ring_start = sof.data();
    // The frame header parser expects the stream just behind the marker. The pointer and the bit
    // counter describe the same position in two ways, so both have to move: 2 bytes are 16 bits.
    s.p_curr_pos = sof.data() + 2;
    s.read_bits = 16;
    s.ring_size = s.stream_length = static_cast<ZV_U32>(sof.size());
    h.d.frame.coding_marker = 0xC2;
    h.d.info.coding_type = 2;
    ASSERT_EQ(JpegDecDecodeFrameHdr(&h.d), DEC_OK);
    // Block counts cover whole MCUs. 1080 lines are padded to 1088, so luma has 240 x 136 = 32640
    // blocks of 8x8 and each chroma component has 120 x 68 = 8160.
    EXPECT_EQ(h.d.frame.comp_blocks[0], 32640u);
    EXPECT_EQ(h.d.frame.comp_blocks[1], 8160u);
    EXPECT_EQ(h.d.frame.comp_blocks[2], 8160u);
    const ZV_U32 luma = (96u * 32640 + 383) & ~383u, chroma = (96u * 8160 + 383) & ~383u;
    EXPECT_EQ(JpegDecCoeffBufferSize(&h.d), luma + 2 * chroma);

    const DwlInstanceHead dwl{3, 10};
    JpegDecBuffers b{};
    // Only the coding type changes between the two allocation calls, and both use the same b.
    // table_buffer_size follows the current picture, while the size of each buffer must already
    // suffice for the largest layout.
    h.d.info.coding_type = 1;  // a baseline picture first
    ASSERT_EQ(JpegDecAllocTableAndCoeff(&h.d, &dwl, &b, 2), DEC_OK);
    EXPECT_EQ(b.table_buffer_size, static_cast<ZV_U32>(JPEG_TABLE_MEM_BASELINE));
    EXPECT_EQ(b.table_buffers, 2u);
    EXPECT_GE(b.table_buffer[0].size, static_cast<ZV_U32>(JPEG_TABLE_MEM_MAX));
    EXPECT_GE(b.table_buffer[1].size, static_cast<ZV_U32>(JPEG_TABLE_MEM_MAX));
    h.d.info.coding_type = 2;  // then a progressive one: its 888 bytes fit
    ASSERT_EQ(JpegDecAllocTableAndCoeff(&h.d, &dwl, &b, 2), DEC_OK);
    EXPECT_EQ(b.table_buffer_size, static_cast<ZV_U32>(JPEG_TABLE_MEM_MAX));
    // The call takes no argument, so this length is kept outside both the header state and b.
    EXPECT_EQ(JpegDecLastCoeffLength(), luma + 2 * chroma);
    EXPECT_EQ(JpegDecTableBufferFor(&b, 0), &b.table_buffer[0]);
    EXPECT_EQ(JpegDecTableBufferFor(&b, 1), &b.table_buffer[1]);
    EXPECT_EQ(JpegDecTableBufferFor(&b, 255), &b.table_buffer[1]);  // a command-buffer counter
    JpegDecFreeTableAndCoeff(&dwl, &b);
    EXPECT_EQ(vdec_shim::live_blocks(), 0u);
    // one core: one buffer, every selection lands on it; a failed allocation is DEC_MEMFAIL
    ASSERT_EQ(JpegDecAllocTableAndCoeff(&h.d, &dwl, &b, 1), DEC_OK);
    EXPECT_EQ(JpegDecTableBufferFor(&b, 7), &b.table_buffer[0]);
    JpegDecFreeTableAndCoeff(&dwl, &b);
    vdec_shim::fail_alloc = 1;
    EXPECT_EQ(JpegDecAllocTableAndCoeff(&h.d, &dwl, &b, 2), DEC_MEMFAIL);
    // Freeing after a failed allocation is part of the expected use: it must cope with a partly
    // filled b, and the block count then shows that nothing was left allocated.
    JpegDecFreeTableAndCoeff(&dwl, &b);
    EXPECT_EQ(vdec_shim::live_blocks(), 0u);
}

#include <turbojpeg.h>

#include "vdec_jpeg_engine.hpp"

namespace {

// Planes of a JPEG through libjpeg-turbo (empty when it cannot decode it).
bytes tj_decode(const bytes& jpg) {
    // The comparison uses the decoded YUV planes, so no conversion to RGB can blur a difference.
    // Row padding of 1 means no filler bytes: a 64x48 4:2:0 picture takes 3072 + 2 * 768 = 4608
    // bytes. The handle is destroyed on the failure paths too.
    tjhandle t = tjInitDecompress();
    int w = 0, hh = 0, sub = 0, cs = 0;
    bytes out;
    if (tjDecompressHeader3(t, jpg.data(), jpg.size(), &w, &hh, &sub, &cs) == 0) {
        out.resize(tjBufSizeYUV2(w, 1, hh, sub));
        if (tjDecompressToYUV2(t, jpg.data(), jpg.size(), out.data(), w, 1, hh, 0) != 0) out.clear();
    }
    tjDestroy(t);
    return out;
}

// The model's rebuild of what the core programmed for the first scan of b.
bytes rebuilt(const bytes& b, std::function<void(ZV_U8*)> damage = nullptr) {
    hdr h;
    JpegImageInfo info{};
    // This has to come before parse(), which skips DRI; without it run.restart_interval would not
    // get the picture's interval. parse() keeps the frame fields and resets only the stream, whose
    // position is needed further down.
    EXPECT_EQ(h.info(b, &info), DEC_OK);  // the restart interval
    EXPECT_EQ(h.parse(b), DEC_OK);
    // Static storage is shared by all calls, so both arrays are cleared each time and nothing from
    // the previous picture can fill a gap. run only points into them and into b, so b must outlive
    // the rebuild.
    static ZV_U8 mem[JPEG_TABLE_MEM_MAX];
    static ZV_U32 regs[768];
    std::memset(mem, 0, sizeof(mem));
    std::memset(regs, 0, sizeof(regs));
    EXPECT_EQ(JpegDecWriteTables(&h.d, mem, sizeof(mem)), 0);
    JpegDecWriteLenBits(&h.d, regs);
    // The hook runs after everything is programmed and before the model reads it, so a change
    // reaches the model through the table memory alone.
    if (damage) damage(mem);
    quil::vdec_hw::jpeg_run run;
    run.table_mem = mem;
    run.table_len = sizeof(mem);
    run.regs = regs;
    run.reg_words = 768;
    run.width = static_cast<int>(h.d.frame.X);
    run.height = static_cast<int>(h.d.frame.Y);
    run.nf = static_cast<int>(h.d.frame.Nf);
    for (int c = 0; c < run.nf; ++c) {
        run.h[c] = static_cast<int>(h.d.frame.component[c].H);
        run.v[c] = static_cast<int>(h.d.frame.component[c].V);
        run.td[c] = static_cast<int>(h.d.scan.Td[c]);
        run.ta[c] = static_cast<int>(h.d.scan.Ta[c]);
    }
    run.num_qp_tables = static_cast<int>(h.d.info.num_qp_tables);
    run.restart_interval = static_cast<int>(h.d.frame.Ri);
    // read_bits counts from the start of the stream and the scan header ends on a byte boundary,
    // so dividing by 8 gives the offset of the first entropy-coded byte.
    const size_t ecs = h.d.stream.read_bits / 8;  // after the scan header
    run.ecs = b.data() + ecs;
    // Takes everything up to the two bytes of EOI at the end. This holds for a picture with a
    // single scan; with more scans the later headers would be counted as coded data.
    run.ecs_len = b.size() - 2 - ecs;
    std::string err;
    const bytes out = quil::vdec_hw::rebuild_jpeg(run, &err);
    EXPECT_FALSE(out.empty()) << err;
    return out;
}

}  // namespace

// What the core programs carries the picture: the model's rebuild decodes to the same pixels,
// and one wrong table byte gives other pixels.
TEST(jpeg_hdr, the_programmed_tables_carry_the_picture) {
    struct row {
        const char* name;
        media::jpeg_options o;
    };
    std::vector<row> rows = {{"4:2:0", opts(64, 48, 2, 2)},  {"4:2:2", opts(100, 50, 2, 1)},
                             {"4:4:4", opts(48, 64, 1, 1)},  {"4:4:0", opts(64, 64, 1, 2)},
                             {"grey", opts(72, 56, 1, 1, true)}, {"restart", opts(96, 64, 2, 2)}};
    rows[5].o.restart_rows = 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes b = jpeg_of(r.o);
        const bytes want = tj_decode(b);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(tj_decode(rebuilt(b)), want);
        // mem[3] is logical byte 0 because of the byte order within words, that is, the DC step of
        // the first component's table. Flipping 0x10 changes it by 16.
        const bytes wrong = tj_decode(rebuilt(b, [](ZV_U8* mem) { mem[3] ^= 0x10; }));  // first quant byte
        EXPECT_NE(wrong, want);
    }
}

// A progressive picture gathered scan by scan from what the core programs for each scan
// decodes to the original's pixels; a wrong AC table byte gives other pixels.
TEST(jpeg_hdr, progressive_scans_gathered_run_by_run) {
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "4:2:0");
        media::jpeg_options o = opts(80, 64, 2, 2, grey);
        o.progressive = true;
        const bytes b = jpeg_of(o);
        const bytes want = tj_decode(b);
        ASSERT_FALSE(want.empty());
        for (const bool damage : {false, true}) {
            hdr h;
            JpegStream& s = h.d.stream;
            std::unique_ptr<quil::vdec_hw::jpeg_progressive> pic;
            ZV_U8 mem[JPEG_TABLE_MEM_MAX];
            ZV_U32 regs[768];
            // Starts behind SOI. h.d lives through the whole loop, so tables and scan progress
            // carry over from segment to segment, while the stream is set up afresh for each one.
            size_t i = 2;
            bool damaged = false;
            while (i + 3 < b.size()) {
                if (b[i] != 0xFF || b[i + 1] == 0xFF) {
                    ++i;
                    continue;
                }
                const ZV_U8 code = b[i + 1];
                if (code == 0xD9) break;
                s = JpegStream{};
                s.p_start_of_stream = s.p_ring_start = b.data();
                s.p_curr_pos = b.data() + i + 2;
                // Keeps the bit counter in line with p_curr_pos, which points just behind the
                // marker at i. For a marker at offset 20 that is 8 * 22 = 176 bits.
                s.read_bits = static_cast<ZV_U32>(8 * (i + 2));
                s.ring_size = s.stream_length = static_cast<ZV_U32>(b.size());
                const size_t L = (static_cast<size_t>(b[i + 2]) << 8) | b[i + 3];
                if (code == 0xC2) {
                    h.d.frame.coding_marker = 0xC2;
                    h.d.info.coding_type = 2;
                    ASSERT_EQ(JpegDecDecodeFrameHdr(&h.d), DEC_OK);
                    int hh[3], vv[3];
                    for (int c = 0; c < 3; ++c) {
                        hh[c] = static_cast<int>(h.d.frame.component[c].H);
                        vv[c] = static_cast<int>(h.d.frame.component[c].V);
                    }
                    pic = std::make_unique<quil::vdec_hw::jpeg_progressive>(
                        static_cast<int>(h.d.frame.X), static_cast<int>(h.d.frame.Y), static_cast<int>(h.d.frame.Nf), hh, vv, 0);
                } else if (code == 0xC4) {
                    ASSERT_EQ(JpegDecDecodeHuffmanTables(&h.d), DEC_OK);
                } else if (code == 0xDB) {
                    ASSERT_EQ(JpegDecDecodeQuantTables(&h.d), DEC_OK);
                } else if (code == 0xDA) {
                    ASSERT_TRUE(pic);
                    ASSERT_EQ(JpegDecDecodeScanHdr(&h.d), DEC_OK);
                    // Cleared for every scan, so the model gets just what is programmed for this
                    // one. A table that the current scan fails to write cannot be covered by the
                    // previous scan's copy.
                    std::memset(mem, 0, sizeof(mem));
                    std::memset(regs, 0, sizeof(regs));
                    ASSERT_EQ(JpegDecWriteTablesProgressive(&h.d, mem, sizeof(mem)), 0);
                    JpegDecWriteLenBits(&h.d, regs);
                    const int q = h.d.frame.Nf == 3 ? 3 : 1;
                    if (damage && !damaged && h.d.scan.Ss != 0 && h.d.scan.Ah == 0) {  // an AC value of the first AC scan
                        // The AC tables follow the q quantisation tables, 162 bytes each and
                        // placed by table number. For three components and table 0 the value is at
                        // 192 + 2 = 194, which the byte order within words puts at mem[193].
                        const size_t at = static_cast<size_t>(64 * q) + 162 * h.d.scan.Ta[h.d.scan.index] + 2;
                        mem[(at & ~size_t{3}) + (3 - (at & 3))] ^= 0x01;
                        damaged = true;
                    }
                    size_t end = i + 2 + L;
                    // Finds the end of the coded data. 0xFF 0x00 is a stuffed byte and 0xFFD0 to
                    // 0xFFD7 are restart markers, both part of the scan; any other byte after 0xFF
                    // starts the next segment.
                    while (end + 1 < b.size() &&
                           !(b[end] == 0xFF && b[end + 1] != 0x00 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
                        ++end;
                    quil::vdec_hw::jpeg_scan_run sc;
                    sc.table_mem = mem;
                    sc.table_len = sizeof(mem);
                    sc.regs = regs;
                    sc.reg_words = 768;
                    sc.ns = static_cast<int>(h.d.scan.Ns);
                    for (int k = 0; k < sc.ns; ++k) {
                        // The two kinds of scan are indexed differently. With one component,
                        // scan.index names it and its table selectors are stored under that
                        // number. With several, the selectors follow the order in the scan header,
                        // and the component comes from its id, which counts from 1.
                        const int c = sc.ns == 1 ? static_cast<int>(h.d.scan.index) : static_cast<int>(h.d.scan.Cs[k]) - 1;
                        const int pos = sc.ns == 1 ? c : k;
                        sc.comp[k] = c;
                        sc.td[k] = static_cast<int>(h.d.scan.Td[pos]);
                        sc.ta[k] = static_cast<int>(h.d.scan.Ta[pos]);
                    }
                    sc.ss = static_cast<int>(h.d.scan.Ss);
                    sc.se = static_cast<int>(h.d.scan.Se);
                    sc.ah = static_cast<int>(h.d.scan.Ah);
                    sc.al = static_cast<int>(h.d.scan.Al);
                    sc.ecs = b.data() + i + 2 + L;
                    sc.ecs_len = end - (i + 2 + L);
                    std::string err;
                    ASSERT_TRUE(pic->add_scan(sc, &err)) << err;
                    // Continues at the marker that ended the scan. The common step at the bottom
                    // would add only the header length and land in the coded data.
                    i = end;
                    continue;
                }
                i += 2 + L;
            }
            ASSERT_TRUE(pic);
            EXPECT_GT(pic->scans(), 1);
            EXPECT_EQ(h.d.info.last_scan, 1u);  // every coefficient bit arrived
            const bytes got = tj_decode(pic->finish());
            if (damage) {
                // Makes sure a table byte was really changed; otherwise a difference in the pixels
                // would say nothing about the AC tables.
                EXPECT_TRUE(damaged);
                EXPECT_NE(got, want);
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }
}

// A baseline picture of one scan per component: the first scan header makes it coding type 4
// with the fill flags of its size to 8 pixels (100 x 50: a half last column and row of 16); the
// scan of the last component is the picture's last; a component's second scan is refused.
TEST(jpeg_hdr, one_component_scans_end_the_picture_at_the_last_component) {
    media::jpeg_options o = opts(100, 50, 2, 1);
    o.scan_per_component = true;
    const bytes b = jpeg_of(o);
    std::vector<size_t> sos;
    // Searching the raw bytes is enough to find the scans: in coded data an 0xFF is followed by
    // 0x00 or a restart code, so FF DA cannot occur there.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) sos.push_back(i);
    ASSERT_EQ(sos.size(), 3u);
    hdr h;
    ASSERT_EQ(h.parse(b), DEC_OK);
    // A reference, not a copy, so the checks after each scan_at() call see the values that call
    // has just written.
    const JpegDecodeInfo& info = h.d.info;
    EXPECT_EQ(info.coding_type, 4u);
    EXPECT_EQ(info.scan_component, 0u);
    EXPECT_EQ(info.num_qp_tables, 1u);
    // Rounded up to 8 pixels the picture is 104 x 56. Both leave 8 when divided by 16, so both
    // flags are set.
    EXPECT_EQ(info.fill_right, 1u);
    EXPECT_EQ(info.fill_bottom, 1u);
    EXPECT_EQ(info.last_scan, 0u);
    // Jumps straight to a scan header and moves only the position fields, including the bit offset
    // within the byte. The rest of the state is kept on purpose, because the parser has to
    // remember which components have already had their scan.
    auto scan_at = [&](size_t at) {
        JpegStream& s = h.d.stream;
        s.p_curr_pos = b.data() + at + 2;
        s.read_bits = static_cast<ZV_U32>(8 * (at + 2));
        s.bit_pos_in_byte = 0;
        return JpegDecDecodeScanHdr(&h.d);
    };
    ASSERT_EQ(scan_at(sos[1]), DEC_OK);
    EXPECT_EQ(info.scan_component, 1u);
    EXPECT_EQ(info.last_scan, 0u);
    ASSERT_EQ(scan_at(sos[2]), DEC_OK);
    EXPECT_EQ(info.scan_component, 2u);
    EXPECT_EQ(info.last_scan, 1u);
    // The same header was accepted one call earlier, so the refusal comes from the remembered
    // scans and not from the bytes.
    EXPECT_EQ(scan_at(sos[2]), DEC_STRM_ERROR);
}
