// HEVC hardware set-up at register level, on parameter sets from the test bit writer: the tile
// table and its fields for one tile, uniform and explicit tiles; the misc buffer layout; the
// tile-column regions; the default compression tables; POC distances and reference lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "dwl.h"
#include "hevc_asic.h"
#include "hevc_bit_writer.h"
#include "vdec_log.h"

using namespace hevc_test;

namespace {

struct Stream {
    std::vector<uint8_t> bytes;
    SwStreamData s{};
    explicit Stream(std::vector<uint8_t> b) : bytes(std::move(b)) {
        s.strm_buff_base = s.strm_curr_pos = bytes.data();
        s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(bytes.size());
    }
};

std::unique_ptr<HevcSeqParamSet> parse(const Sps& p) {
    Stream n(nal(33, sps(p)));
    HevcNalUnit h{};
    EXPECT_EQ(HevcDecodeNalUnit(&n.s, &h), 0);
    auto out = std::make_unique<HevcSeqParamSet>();
    ZV_U32 vui_ok = 0;
    EXPECT_EQ(HevcDecodeSeqParamSet(&n.s, out.get(), &vui_ok), 0);
    return out;
}

HevcPicParamSet parse(const Pps& p) {
    Stream n(nal(34, pps(p)));
    HevcNalUnit h{};
    EXPECT_EQ(HevcDecodeNalUnit(&n.s, &h), 0);
    HevcPicParamSet out{};
    EXPECT_EQ(HevcDecodePicParamSet(&n.s, &out), 0);
    return out;
}

// A register image with the hardware identity the field access checks.
std::vector<ZV_U32> image() {
    std::vector<ZV_U32> r(HEVC_REG_WORDS, 0);
    r[0] = ZV_VDEC_PRODUCT_ID << 16;
    return r;
}

// The field holds the value as the field table keeps it (width and place of the field).
bool field_is(const std::vector<ZV_U32>& regs, ZV_U32 id, ZV_U32 value) {
    std::vector<ZV_U32> one = image();
    SetDecRegister(one.data(), id, value);
    return GetDecRegister(regs.data(), id) == GetDecRegister(one.data(), id);
}

std::vector<std::pair<int, int>> pairs(const std::vector<ZV_U8>& t, ZV_U32 bytes) {
    std::vector<std::pair<int, int>> out;
    for (ZV_U32 i = 0; i + 4 <= bytes; i += 4) out.push_back({t[i] | t[i + 1] << 8, t[i + 2] | t[i + 3] << 8});
    return out;
}

class HevcAsic : public ::testing::Test {
protected:
    void SetUp() override {
        HevcSetHeap([](ZV_U32 n) -> ZV_VOID* { return std::malloc(n); }, [](ZV_VOID* q) { std::free(q); });
    }
    void TearDown() override { HevcSetHeap(nullptr, nullptr); }
};

// 1920x1080 in 64x64 blocks: 30 x 17 CTBs.
TEST_F(HevcAsic, tile_tables_and_fields) {
    const auto s = parse(Sps{});
    ASSERT_EQ(s->log2_ctb_size, 6u);
    struct Case {
        const char* name;
        bool tiles, uniform;
        uint32_t cols, rows;
        std::vector<uint32_t> col_minus1, row_minus1;
        std::vector<std::pair<int, int>> want;
    };
    const Case cases[] = {
        {"one tile", false, true, 1, 1, {}, {}, {{30, 17}}},
        {"uniform 4x2", true, true, 4, 2, {}, {}, {{7, 8}, {8, 8}, {7, 8}, {8, 8}, {7, 9}, {8, 9}, {7, 9}, {8, 9}}},
        {"uniform 3x3", true, true, 3, 3, {}, {}, {{10, 5}, {10, 5}, {10, 5}, {10, 6}, {10, 6}, {10, 6}, {10, 6},
                                                    {10, 6}, {10, 6}}},
        {"explicit 3x2", true, false, 3, 2, {9, 4}, {11}, {{10, 12}, {5, 12}, {15, 12}, {10, 5}, {5, 5}, {15, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pps q;
        q.tiles = c.tiles;
        q.uniform = c.uniform;
        q.cols = c.cols;
        q.rows = c.rows;
        q.col_minus1 = c.col_minus1;
        q.row_minus1 = c.row_minus1;
        const HevcPicParamSet p = parse(q);
        std::vector<ZV_U32> regs = image();
        std::vector<ZV_U8> table(1024, 0xEE);
        const ZV_U32 n = HevcWriteTileTable(regs.data(), table.data(), 1024, s.get(), &p, 0);
        EXPECT_EQ(n, 4 * c.cols * c.rows);
        EXPECT_EQ(pairs(table, n), c.want);
        EXPECT_EQ(table[n], 0xEE) << "written past the table";
        EXPECT_EQ(GetDecRegister(regs.data(), 293), c.tiles ? 1u : 0u);
        EXPECT_TRUE(field_is(regs, 288, c.cols));
        EXPECT_EQ(GetDecRegister(regs.data(), 295), 0u);  // a neighbour stays untouched
        EXPECT_TRUE(field_is(regs, 290, c.rows));
        // the alternative tile fields
        std::vector<ZV_U32> alt = image();
        EXPECT_EQ(HevcWriteTileTable(alt.data(), table.data(), 1024, s.get(), &p, 1), n);
        EXPECT_TRUE(field_is(alt, 289, c.cols));
        EXPECT_TRUE(field_is(alt, 291, c.rows));
    }
    // a table that does not fit is refused without writing
    Pps q;
    q.tiles = true;
    q.cols = 20;
    q.rows = 17;
    const HevcPicParamSet big = parse(q);
    std::vector<ZV_U32> regs = image();
    std::vector<ZV_U8> table(64, 0xEE);
    EXPECT_EQ(HevcWriteTileTable(regs.data(), table.data(), 64, s.get(), &big, 0), 0u);
    EXPECT_EQ(table[0], 0xEE);
    // explicit columns that leave nothing for the last one
    HevcPicParamSet bad = parse(Pps{});
    bad.tiles_enabled_flag = 1;
    bad.uniform_spacing_flag = 0;
    bad.num_tile_columns = 2;
    bad.num_tile_rows = 1;
    bad.column_width[0] = 30;
    EXPECT_EQ(HevcWriteTileTable(regs.data(), table.data(), 64, s.get(), &bad, 0), 0u);
}

TEST_F(HevcAsic, buffer_layouts) {
    HevcMiscLayout m{};
    HevcGetMiscLayout(4, &m);
    EXPECT_EQ(m.tile_info_offset, 1024u);
    EXPECT_EQ(m.misc_size, 4560u);
    HevcGetMiscLayout(8, &m);
    EXPECT_EQ(m.tile_info_offset, 1024u);
    EXPECT_EQ(m.misc_size, 1024u + 3584u);

    const auto s = parse(Sps{});
    HevcTileColumnLayout t{};
    HevcGetTileColumnLayout(s.get(), nullptr, 0, 0, 0, &t);
    EXPECT_EQ(t.size, 0u);
    Pps q;
    q.tiles = true;
    q.cols = 4;
    q.rows = 1;
    const HevcPicParamSet p = parse(q);
    HevcGetTileColumnLayout(s.get(), &p, 1, 0, 0, &t);
    const ZV_U32 rows = 3 * 1088;  // three inner column edges, height rounded up to 64
    EXPECT_EQ(t.r1, 8 * rows);
    EXPECT_EQ(t.r2, t.r1 + 4 * rows);
    EXPECT_EQ(t.r3, t.r2 + 48 * 8 * rows / 8);
    EXPECT_EQ(t.r4, t.r3 + 4 * rows);  // 64x64 blocks with the compressor
    EXPECT_EQ(t.size, t.r4);
    HevcGetTileColumnLayout(s.get(), &p, 0, 1, 2, &t);
    EXPECT_EQ(t.r4, t.r3);
    EXPECT_EQ(t.size, t.r4 + 1088u * 8 * 36 + 3u * 2 * 0x120000);
    const HevcPicParamSet one = parse(Pps{});
    HevcGetTileColumnLayout(s.get(), &one, 1, 1, 1, &t);
    EXPECT_EQ(t.size, 0u);
}

TEST_F(HevcAsic, default_compression_tables) {
    // 256x16, 8 bit: luma 2 rows of 32 bytes (two entries), chroma 2 rows of 16 bytes (one)
    std::vector<ZV_U8> buf(512, 0);
    EXPECT_EQ(HevcFillDefaultCompressTables(buf.data(), 512, 256, 16, 1, 0, 4), 64u + 32u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 0x40);
    EXPECT_EQ(buf[15], 0x81);
    EXPECT_EQ(buf[16] | buf[17] << 8, 1024);
    EXPECT_EQ(buf[32] | buf[33] << 8, 0);  // every row starts again at 0
    EXPECT_EQ(buf[64 + 2], 0x40);
    // 10 bit: the other pattern and 1280 per entry
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(HevcFillDefaultCompressTables(buf.data(), 512, 256, 16, 0, 1, 4), 64u);
    EXPECT_EQ(buf[2], 0x50);
    EXPECT_EQ(buf[16] | buf[17] << 8, 1280);
    EXPECT_EQ(buf[64], 0);  // monochrome: no chroma table
    EXPECT_EQ(HevcFillDefaultCompressTables(buf.data(), 63, 256, 16, 1, 1, 4), 0u);
}

TEST_F(HevcAsic, poc_distances_and_reference_lists) {
    auto dpb = std::make_unique<HevcDpb>();
    for (int i = 0; i < 16; ++i) dpb->buffer[i].pic_order_cnt = i * 100 - 300;
    std::vector<ZV_U32> regs = image();
    HevcSetPocDistanceRegs(regs.data(), dpb.get(), 10);
    const ZV_U32 f[] = {913, 914, 915, 916, 931};
    // 310, 210, 110, 10, -90: clipped to 127
    const ZV_S32 want[] = {127, 127, 110, 10, -90};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(field_is(regs, f[i], static_cast<ZV_U32>(want[i]))) << i;

    // before {3, 1}, after {5}, long-term {7}: list 0 = 3 1 5 7 ..., list 1 = 5 3 1 7 ...
    dpb->num_poc_st_curr = 3;
    dpb->num_poc_st_curr_before = 2;
    dpb->ref_pic_set_st_curr[0] = 3;
    dpb->ref_pic_set_st_curr[1] = 1;
    dpb->ref_pic_set_st_curr[2] = 5;
    dpb->num_poc_lt_curr = 1;
    dpb->ref_pic_set_lt_curr[0] = 7;
    regs = image();
    HevcSetRefListRegs(regs.data(), dpb.get());
    const ZV_U32 l0[] = {374, 372, 370, 389, 387, 385};
    const ZV_U32 l1[] = {373, 371, 369, 388, 386, 384};
    const ZV_U32 w0[] = {3, 1, 5, 7, 3, 1}, w1[] = {5, 3, 1, 7, 5, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(field_is(regs, l0[i], w0[i])) << "list 0 entry " << i;
        EXPECT_TRUE(field_is(regs, l1[i], w1[i])) << "list 1 entry " << i;
    }
}

}  // namespace
