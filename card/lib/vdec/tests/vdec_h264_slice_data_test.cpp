// H.264 slice data in software on hand-written bits: residual block records, the run-length
// slot of a macroblock, PCM macroblocks, skip runs, a slice over an already decoded macroblock,
// corrupted slices, the slice-group maps, and slices in arbitrary order found in a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_decoder.h"
#include "h264_slice_data.h"
#include "vdec_log.h"

namespace {

std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}
bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mtx);
    for (const auto& s : g_lines)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

void put(h264test::bit_writer& w, const char* bits) {
    for (const char* c = bits; *c; ++c)
        if (*c == '0' || *c == '1') w.bit(static_cast<unsigned>(*c - '0'));
}

struct Bits {
    std::vector<uint8_t> bytes;
    H264Stream s{};
    explicit Bits(const h264test::bit_writer& w) : bytes(w.rbsp()) {
        bytes.push_back(0);  // room for a look-ahead beyond the last code
        s.strm_buff_start = s.strm_curr_pos = bytes.data();
        s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(bytes.size());
        s.remove_emul3_byte = 1;
    }
};

TEST(H264Residual, block_records) {
    struct Case {
        const char* name;
        const char* bits;
        ZV_S32 nc;
        ZV_U32 max;
        ZV_U32 result;
        std::vector<ZV_U16> rec;  // header, signs, coefficient words
    };
    const std::vector<Case> cases = {
        // levels 3, -1, 1 at scan positions 0, 2, 3: token (3, 2), signs +, -, level 3 (prefix 2),
        // total_zeros 1, run_before 0 then 1
        {"three coefficients", "0000101 0 1 001 111 1 0", 0, 16, 3, {0x1801, 0x4000, 0x0003, 0x1FFF, 0x0001}},
        {"an empty block", "1", 0, 16, 0, {0x0000}},
        {"a chroma DC block with one trailing one", "1 1 1", -1, 4, 1, {0x0801, 0x8000, 0x0FFF}},
        {"the fixed-length token of nC 8 and above", "000000 1 1", 8, 16, 1, {0x0800, 0x0000, 0x0002}},
        {"more coefficients than the block holds", "000000000000010", 0, 15, 0xFFFFFFFFu, {}},
        {"no code matches", "0000000000000000 0000", 0, 16, 0xFFFFFFFFu, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h264test::bit_writer w;
        put(w, c.bits);
        w.bits(0xFFFF, 16);
        Bits b(w);
        ZV_U16 rec[H264_RLC_BLOCK_VALUES];
        std::fill(std::begin(rec), std::end(rec), 0xAAAA);
        EXPECT_EQ(h264bsdDecodeResidualBlockCavlc(&b.s, rec, c.nc, c.max), c.result);
        for (size_t k = 0; k < c.rec.size(); ++k) EXPECT_EQ(rec[k], c.rec[k]) << "value " << k;
    }
    // a chroma DC record holds six values: nothing after them is touched
    h264test::bit_writer w;
    put(w, "01");
    Bits b(w);
    ZV_U16 rec[8];
    std::fill(std::begin(rec), std::end(rec), 0xAAAA);
    EXPECT_EQ(h264bsdDecodeResidualBlockCavlc(&b.s, rec, -1, 4), 0u);
    EXPECT_EQ(rec[5], 0u);
    EXPECT_EQ(rec[6], 0xAAAA);
}

TEST(H264Residual, packing_two_values_per_word) {
    const ZV_U16 a[] = {0x1801, 0x4000, 0x0003, 0x1FFF, 0x0001};
    const ZV_U16 b[] = {0x0800, 0x0000, 0x0005};  // no negative level: the signs are not written
    ZV_U32 slot[4] = {};
    ZV_U32 pending = 0, count = 0;
    ZV_U32* out = slot;
    h264PackRlcBlock(a, &pending, &out, &count, slot + 4);
    h264PackRlcBlock(b, &pending, &out, &count, slot + 4);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(slot[0], 0x18014000u);
    EXPECT_EQ(slot[1], 0x00031FFFu);
    EXPECT_EQ(slot[2], 0x00010800u);
    EXPECT_EQ(pending, 0x00050000u);
    // the slot's end bounds the writes
    ZV_U32 small[1] = {};
    pending = count = 0;
    out = small;
    h264PackRlcBlock(a, &pending, &out, &count, small + 1);
    EXPECT_EQ(out, small + 1);
    EXPECT_EQ(small[0], 0x18014000u);
}

// One picture of 3 x 2 macroblocks with its buffers, for slices written by the test.
struct Slices : ::testing::Test {
    static constexpr ZV_U32 W = 3, N = 6;
    H264MbStorage mbs[N]{};
    std::unique_ptr<H264MbLayer> layer{new H264MbLayer()};
    std::unique_ptr<H264Dpb> dpb{new H264Dpb()};
    DwlLinearBuf ref{};
    std::vector<ZV_U32> ctrl = std::vector<ZV_U32>(2 * N), mv = std::vector<ZV_U32>(16 * N),
                        intra = std::vector<ZV_U32>(2 * N), rlc = std::vector<ZV_U32>(H264_RLC_SLOT_WORDS * N);
    H264AsicBuff b{};
    H264PicParamSet pps{};
    H264SliceDataState st{};
    H264SliceHeader h{};

    void SetUp() override {
        ZV_VdecLogSetTap(tap);
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        h264bsdInitMbNeighbours(mbs, W, N);
        b.mb_ctrl.virtual_address = ctrl.data();
        b.mv.virtual_address = mv.data();
        b.intra_pred.virtual_address = intra.data();
        b.rlc_data.virtual_address = rlc.data();
        b.pic_size_in_mbs = N;
        ref.bus_address = 0x1000;
        dpb->dpb_size = 2;
        for (ZV_U32 i = 0; i < 3; ++i) {
            dpb->buffer[i].data = &ref;
            dpb->buffer[i].status[0] = dpb->buffer[i].status[1] = SHORT_TERM;
            dpb->list[i] = i;
        }
        pps.pic_init_qp = 26;
        st.mb = mbs;
        st.pic_size_in_mbs = N;
        st.pic_width_in_mbs = W;
        st.mb_layer = layer.get();
        st.dpb = dpb.get();
        st.pps = &pps;
        st.asic_buff = &b;
        h.num_ref_idx_l0_active = 1;
    }
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }
    ZV_U32 run(const h264test::bit_writer& w) {
        h264test::bit_writer t = w;
        t.trailing();
        Bits bits(t);
        bits.bytes.pop_back();
        bits.s.strm_data_size = bits.s.strm_buff_size = static_cast<ZV_U32>(bits.bytes.size());
        return h264bsdDecodeSliceData(&st, &bits.s, &h);
    }
};

TEST_F(Slices, a_skip_run_covering_the_slice) {
    h.slice_type = 5;
    h.first_mb_in_slice = 0;
    h264test::bit_writer w;
    w.ue(N);
    ASSERT_EQ(run(w), 0u);
    EXPECT_EQ(st.num_decoded_mbs, N);
    for (ZV_U32 a = 0; a < N; ++a) {
        EXPECT_EQ(mbs[a].mb_type, P_Skip);
        EXPECT_EQ(mbs[a].qp_y, 26u);
        EXPECT_EQ(ctrl[2 * a] >> 29, 7u);        // kind P_Skip
        EXPECT_EQ(ctrl[2 * a] & 0x3Fu, 63u);     // nothing coded
        EXPECT_EQ((ctrl[2 * a + 1] >> 19) & 0x1FFu, 0u);
    }
    // a second slice over decoded macroblocks is refused
    h.first_mb_in_slice = 3;
    EXPECT_EQ(run(w), 1u);
    EXPECT_TRUE(logged("Primary and already decoded"));
    // a run beyond the picture's last macroblock ends with the address error
    for (auto& m : mbs) m.decoded = 0;
    st.num_decoded_mbs = 0;
    h264test::bit_writer longer;
    longer.ue(N + 4);
    EXPECT_EQ(run(longer), 1u);
    EXPECT_TRUE(logged("Next mb address"));
}

TEST_F(Slices, intra_macroblocks_and_their_slots) {
    h.slice_type = 7;
    h.first_mb_in_slice = 0;
    h264test::bit_writer w;
    // macroblock 0: I_16x16 DC prediction (mode 2), no AC, no chroma: mb_type 3, chroma DC mode,
    // mb_qp_delta -2, a DC block with one trailing one
    w.ue(3);
    w.ue(0);
    w.se(-2);
    put(w, "01 0 1");  // token (1, 1) for nC 0, sign +, total_zeros 0
    // macroblock 1: I_NxN, every mode predicted, coded_block_pattern 0 (intra code number 3)
    w.ue(0);
    for (int i = 0; i < 16; ++i) w.bit(1);
    w.ue(0);
    w.ue(3);
    // macroblock 2: I_PCM
    w.ue(25);
    while (!w.aligned()) w.bit(0);
    for (int k = 0; k < 384; ++k) w.bits(static_cast<uint64_t>(k & 0xFF), 8);
    // macroblocks 3 to 5: I_16x16 DC, nothing coded; below the PCM macroblock nC is 8, the
    // fixed-length table
    for (int m = 0; m < 3; ++m) {
        w.ue(3);
        w.ue(0);
        w.se(0);
        put(w, m == 2 ? "000011" : "1");
    }
    ASSERT_EQ(run(w), 0u);
    EXPECT_EQ(st.num_decoded_mbs, N);
    EXPECT_EQ(mbs[0].qp_y, 24u);
    // macroblock 0: the DC record, two zero chroma headers; no luma quadrant, no chroma AC
    EXPECT_EQ(ctrl[0] >> 29, 5u);
    EXPECT_EQ(ctrl[0] & 0x3Fu, 63u);
    EXPECT_EQ((ctrl[1] >> 19) & 0x1FFu, 4u);
    EXPECT_EQ(rlc[0], 0x08000001u);  // the DC header and its coefficient
    EXPECT_EQ(rlc[1], 0u);           // the empty Cb and Cr DC headers
    // macroblock 1: nothing written
    EXPECT_EQ(ctrl[2] >> 29, 4u);
    EXPECT_EQ(ctrl[2] & 0x3Fu, 63u);
    // macroblock 2: the samples four to a word, the PCM control words; counts 16 for neighbours
    const ZV_U32* pcm = &rlc[2 * H264_RLC_SLOT_WORDS];
    EXPECT_EQ(pcm[0], 0x00010203u);
    EXPECT_EQ(pcm[95], 0x7C7D7E7Fu);
    EXPECT_EQ(ctrl[4] >> 30, 3u);
    EXPECT_EQ((ctrl[5] >> 25) & 3u, 3u);
    EXPECT_EQ(mbs[2].qp_y, 0u);
    EXPECT_EQ(mbs[2].total_coeff[0], 16u);
    // the macroblock below the PCM one sees 16 coefficients above its first block
    EXPECT_EQ(DetermineNc(&mbs[5], 0, layer->total_coeff), 8);
}

TEST_F(Slices, a_corrupted_slice_is_no_longer_decoded) {
    h.slice_type = 5;
    h.first_mb_in_slice = 0;
    h264test::bit_writer w;
    w.ue(N);
    ASSERT_EQ(run(w), 0u);
    h264bsdMarkSliceCorrupted(&st, 0);
    for (ZV_U32 a = 0; a < N; ++a) EXPECT_EQ(mbs[a].decoded, 0u) << a;
    // a broken macroblock layer fails the slice with its line
    for (auto& m : mbs) m.decoded = 0;
    h264test::bit_writer bad;
    bad.ue(0);
    bad.ue(31);  // mb_type beyond the P range
    EXPECT_NE(run(bad), 0u);
    EXPECT_TRUE(logged("macroblock_layer"));
}

TEST(H264SliceGroups, maps) {
    H264PicParamSet p{};
    ZV_U32 map[12];
    auto make = [&](ZV_U32 type, ZV_U32 dir, ZV_U32 rate, ZV_U32 cycle) {
        p.num_slice_groups = 2;
        p.slice_group_map_type = type;
        p.slice_group_change_direction_flag = dir;
        p.slice_group_change_rate = rate;
        h264bsdDecodeSliceGroupMap(map, &p, cycle, 4, 3);
        return std::vector<ZV_U32>(map, map + 12);
    };
    // raster scan with the direction flag: the last 5 macroblocks form group 0
    EXPECT_EQ(make(4, 1, 1, 5), (std::vector<ZV_U32>{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(make(4, 0, 1, 5), (std::vector<ZV_U32>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
    // wipe goes down the columns
    EXPECT_EQ(make(5, 0, 2, 2), (std::vector<ZV_U32>{0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1}));
    // dispersed
    EXPECT_EQ(make(1, 0, 1, 0), (std::vector<ZV_U32>{0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1}));
    // box-out: the centre first
    const std::vector<ZV_U32> box = make(3, 0, 1, 1);
    EXPECT_EQ(std::count(box.begin(), box.end(), 0u), 1);
    EXPECT_EQ(box[6], 0u);
    // interleaved runs of 2 and 3
    ZV_U32 runs[2] = {2, 3};
    p.run_length = runs;
    EXPECT_EQ(make(0, 0, 1, 0), (std::vector<ZV_U32>{0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0}));
    // foreground boxes from the last to the first over the left-over group
    ZV_U32 tl[1] = {1}, br[1] = {6};
    p.top_left = tl;
    p.bottom_right = br;
    EXPECT_EQ(make(2, 0, 1, 0), (std::vector<ZV_U32>{1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
    // explicit ids; one beyond the groups is refused and the macroblock stays in group 0
    ZV_U32 ids[12] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 7};
    p.slice_group_id = ids;
    p.pic_size_in_map_units = 12;
    EXPECT_EQ(make(6, 0, 1, 0), (std::vector<ZV_U32>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
    // a rate beyond the picture is refused
    const std::vector<ZV_U32> none = make(4, 0, 13, 1);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0u), 12);
}

// A picture's units: slices from their first macroblock (P slices), or another NAL unit type.
std::vector<uint8_t> units(const std::vector<int>& items) {
    std::vector<uint8_t> out;
    for (int v : items) {
        h264test::bit_writer w;
        if (v >= 0) {
            w.ue(static_cast<unsigned>(v));
            w.ue(0);
            w.trailing();
            h264test::append(out, h264test::annexb(h264test::nal(2, 1, w.rbsp())));
        } else {
            w.bits(0x80, 8);
            h264test::append(out, h264test::annexb(h264test::nal(0, static_cast<unsigned>(-v), w.rbsp())));
        }
    }
    return out;
}

TEST(H264SliceOrder, arbitrary_order_within_a_picture) {
    const int partition = -3, filler = -12, sps = -7;
    struct row {
        const char* what;
        std::vector<int> items;
        ZV_U32 want;
    };
    const std::vector<row> rows = {
        {"in order", {0, 10, 20}, 0},
        {"a later slice goes back", {0, 20, 10}, 1},
        {"the first slice not at 0", {5, 3}, 1},
        {"the next picture begins at 0", {0, 20, 0, 10}, 0},
        {"a parameter set ends the picture", {0, 20, sps, 10}, 0},
        {"partitions and filler belong to it", {0, 20, partition, filler, 10}, 1},
        {"one slice", {0}, 0},
    };
    for (const row& r : rows) {
        const std::vector<uint8_t> b = units(r.items);
        EXPECT_EQ(h264HasArbitrarySliceOrder(b.data(), static_cast<ZV_U32>(b.size()), 0, b.data(),
                                             static_cast<ZV_U32>(b.size())),
                  r.want)
            << r.what;
    }
    // across a ring's end: the data begins 5 bytes before it
    const std::vector<uint8_t> b = units({0, 20, 10});
    std::vector<uint8_t> ring(64, 0xAA);
    const size_t at = ring.size() - 5;
    for (size_t k = 0; k < b.size(); ++k) ring[(at + k) % ring.size()] = b[k];
    EXPECT_EQ(h264HasArbitrarySliceOrder(ring.data(), static_cast<ZV_U32>(ring.size()), 1, ring.data() + at,
                                         static_cast<ZV_U32>(b.size())),
              1u);
    EXPECT_EQ(h264HasArbitrarySliceOrder(ring.data(), 64, 1, ring.data(), 3), 0u);  // too short for a unit
}

}  // namespace
