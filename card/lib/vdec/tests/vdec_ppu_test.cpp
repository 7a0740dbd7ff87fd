// Post-processor units: the format code of every unit kind and the output buffer layouts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dwl.h"
#include "ppu.h"
#include "ppu_fbc.h"
#include "vdec_log.h"

namespace {

// Checks post-processor units against fixed numbers, from a unit configuration to its format code,
// buffer layout, compression check and command words, and finally the common register fields.
// Tests that need a unit take the plain one from unit(), change a few fields and hand it to the
// library, which returns a value and also writes offsets and sizes back into the configuration.
// Log text is a second output: the fixture installs tap(), which collects lines in the shared list
// below, and logged() searches that list. SetUp has to run first, because it resets the debug
// parameters and empties the list.
std::mutex g_mtx;
std::vector<std::string> g_lines;
// Copies the text into a std::string, so the logger's buffer need not outlive the call. The lock
// lets log lines arrive from another thread while a test searches the list. The pointer must not
// be null, since std::string cannot be built from one.
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}

class vdec_ppu : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        // Runs after the variable is removed, so that settings from the caller's environment do
        // not reach the parameters the tests rely on.
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        // Taken only after the two library calls: tap() locks the same non-recursive mutex, so a
        // line logged while this thread held it would deadlock. Clearing last also drops whatever
        // the initialisation logged.
        std::lock_guard<std::mutex> lock(g_mtx);
        g_lines.clear();
    }
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }
    // Substring search over the lines gathered since SetUp, so callers can leave out prefixes and
    // line ends. The list is not emptied between calls, so a match may come from any earlier step
    // of the same test.
    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_mtx);
        for (const auto& l : g_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // An enabled 8-bit 4:2:0 semi-planar unit of w x h.
    static PpUnitIntConfig unit(ZV_U32 w, ZV_U32 h, ZV_U32 ys, ZV_U32 cs) {
        // Value initialisation zeroes the flags, offsets and sizes, so tests state just what
        // differs from plain 8-bit output.
        PpUnitIntConfig u{};
        u.enabled = 1;
        // Input and output widths are separate fields. A row that edits pixel_width alone still
        // has 8-bit input, which is why the 10-bit row of compression 2 sets both.
        u.pixel_width = u.in_pixel_width = 8;
        u.scale.enabled = 1;
        u.scale.width = w;
        u.scale.height = h;
        u.ystride = ys;
        u.cstride = cs;
        // Chroma is halved in both directions. Setting sub_y to 1 keeps the full chroma height,
        // which turns the unit into 4:2:2.
        u.sub_x = u.sub_y = 2;
        return u;
    }
};

// Applies one edit per row to a fresh unit and compares the returned code, then tries an RGB code
// past the table and a null unit, both of which give 0.
TEST_F(vdec_ppu, format_codes) {
    struct row {
        const char* what;
        std::function<void(PpUnitIntConfig&)> edit;
        PpPictureFormat want;
    };
    // Several rows fix which flag wins when more than one is set: dec400_enabled gives 11 although
    // mode 3 alone gives 21, out_1010 beats out_p012, and out_cut_8bits brings a 10-bit unit back
    // to 23. Cr-first codes have no single distance from their partners: 23 becomes 67 and 25
    // becomes 69, 44 apart, but tiled 14 becomes 60, 46 apart.
    const row rows[] = {
        {"nv12", [](PpUnitIntConfig&) {}, 23},
        {"nv21", [](PpUnitIntConfig& u) { u.cr_first = 1; }, 67},
        {"10-bit without layout", [](PpUnitIntConfig& u) { u.pixel_width = 10; }, 24},
        {"cut to 8 bits", [](PpUnitIntConfig& u) { u.pixel_width = 10; u.out_cut_8bits = 1; }, 23},
        {"p010", [](PpUnitIntConfig& u) { u.pixel_width = 10; u.out_p010 = 1; }, 25},
        {"p010 Cr first", [](PpUnitIntConfig& u) { u.pixel_width = 10; u.out_p010 = 1; u.cr_first = 1; }, 69},
        {"1010 before p012", [](PpUnitIntConfig& u) { u.pixel_width = 10; u.out_1010 = 1; u.out_p012 = 1; }, 30},
        {"I012", [](PpUnitIntConfig& u) { u.pixel_width = 12; u.out_I012 = 1; }, 29},
        {"planar", [](PpUnitIntConfig& u) { u.planar = 1; }, 31},
        {"planar L010", [](PpUnitIntConfig& u) { u.planar = 1; u.pixel_width = 10; u.out_L010 = 1; }, 35},
        {"planar 1010 Cr first", [](PpUnitIntConfig& u) { u.planar = 1; u.pixel_width = 10; u.out_1010 = 1; u.cr_first = 1; }, 82},
        {"grey", [](PpUnitIntConfig& u) { u.monochrome = 1; }, 46},
        {"grey 10-bit", [](PpUnitIntConfig& u) { u.monochrome = 1; u.pixel_width = 10; }, 47},
        {"grey p012", [](PpUnitIntConfig& u) { u.monochrome = 1; u.pixel_width = 12; u.out_p012 = 1; }, 51},
        {"grey tiled I010", [](PpUnitIntConfig& u) { u.monochrome = 1; u.tiled_e = 1; u.pixel_width = 10; u.out_I010 = 1; }, 42},
        {"grey tiled 10-bit", [](PpUnitIntConfig& u) { u.monochrome = 1; u.tiled_e = 1; u.pixel_width = 10; }, 39},
        {"4x4 tiled", [](PpUnitIntConfig& u) { u.tiled_e = 1; }, 14},
        {"4x4 tiled Cr first", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.cr_first = 1; }, 60},
        {"4x4 tiled p010", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.pixel_width = 10; u.out_p010 = 1; }, 16},
        {"4:2:2", [](PpUnitIntConfig& u) { u.sub_y = 1; }, 55},
        {"4:2:2 1010", [](PpUnitIntConfig& u) { u.sub_y = 1; u.out_1010 = 1; }, 56},
        {"compression 1", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 1; }, 4},
        {"compression 2", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 2; }, 5},
        {"tiled128x2", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 3; }, 21},
        {"tiled128x2 10-bit", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 3; u.pixel_width = 10; }, 22},
        {"tiled128x2 grey", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 3; u.monochrome = 1; }, 53},
        {"tiled128x2 raster", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 3; u.fbc_raster_format = 1; }, 23},
        {"tiled128x2 raster grey 10", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 3; u.fbc_raster_format = 1; u.monochrome = 1; u.pixel_width = 10; }, 48},
        {"unknown compression", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 7; }, 0},
        {"external compressor", [](PpUnitIntConfig& u) { u.dec400_enabled = 1; u.tiled_e = 1; u.afbc_mode = 3; }, 11},
        {"external compressor grey planar", [](PpUnitIntConfig& u) { u.dec400_enabled = 1; u.monochrome = 1; u.planar = 1; }, 12},
        {"rgb code 0", [](PpUnitIntConfig& u) { u.rgb = 1; }, 84},
        {"rgb planar code 3", [](PpUnitIntConfig& u) { u.rgb_planar = 1; u.rgb_format = 3; }, 89},
        {"rgb code 9", [](PpUnitIntConfig& u) { u.rgb = 1; u.rgb_format = 9; }, 96},
    };
    for (const auto& r : rows) {
        PpUnitIntConfig u = unit(64, 48, 64, 64);
        r.edit(u);
        EXPECT_EQ(TransUnitConfig2Format(&u), r.want) << r.what;
    }
    PpUnitIntConfig bad = unit(64, 48, 64, 64);
    bad.rgb = 1;
    // One past the highest RGB code in the table, 9, which maps to 96. The result is 0 and an
    // assert line in the log, and the call still returns.
    bad.rgb_format = 10;
    EXPECT_EQ(TransUnitConfig2Format(&bad), 0u);
    EXPECT_TRUE(logged("assert: invalid param."));
    EXPECT_EQ(TransUnitConfig2Format(nullptr), 0u);
}

TEST_F(vdec_ppu, two_nv12_units_follow_each_other) {
    // The size call takes no unit count, so the array holds three entries and the unused last one
    // stays zeroed, that is disabled.
    PpUnitIntConfig cfg[3] = {unit(1920, 1080, 1920, 1920), unit(1920, 1080, 1920, 1920), {}};
    // Luma is 1920 * 1080 = 2073600 and chroma 1920 * 540 = 1036800, so one unit takes 3110400
    // bytes and two take 6220800.
    EXPECT_EQ(CalcPpUnitBufferSize(cfg, 0), 6220800u);
    EXPECT_EQ(cfg[0].ext_buffer_size, 0u);
    EXPECT_EQ(cfg[0].luma_offset, 0u);
    EXPECT_EQ(cfg[0].luma_size, 2073600u);
    EXPECT_EQ(cfg[0].chroma_offset, 2073600u);
    EXPECT_EQ(cfg[0].chroma_size, 1036800u);
    EXPECT_EQ(cfg[0].pp_buff_size, 3110400u);
    EXPECT_EQ(cfg[1].ext_buffer_size, 3110400u);
    // Offsets count from the start of the shared buffer, not from the unit's own part, so unit 1
    // begins where unit 0 ends.
    EXPECT_EQ(cfg[1].luma_offset, 3110400u);
    // The log prints hexadecimal: 0xfd200 is 1036800, 0x780 is 1920 and 0x438 is 1080.
    EXPECT_TRUE(logged("[POB]chroma_size:0xfd200 pp_stride:0x780, pp_height:0x438"));
    // A disabled unit 0 leaves the buffer to unit 1.
    cfg[0].enabled = 0;
    EXPECT_EQ(CalcPpUnitBufferSize(cfg, 0), 3110400u);
    // The same array is used again, so this also shows that the earlier value of 3110400 is
    // overwritten.
    EXPECT_EQ(cfg[1].ext_buffer_size, 0u);
}

// Sizes come from stride times height, not from the width: the raster row is 256 * 36 = 9216 luma
// and 128 * 18 = 2304 chroma. Each row is run through both size functions, which must agree for a
// single unit.
TEST_F(vdec_ppu, unit_layouts) {
    struct row {
        const char* what;
        std::function<void(PpUnitIntConfig&)> edit;
        // Passed as the second argument of both size functions. With 1, the chroma size is 0
        // although the unit itself is not marked monochrome.
        ZV_U32 no_chroma;
        // The total has its own column because it is not always the sum of the parts. At level 9
        // with 10 bits, luma is 9216 * 9 / 10 = 8294 and chroma 2304 * 9 / 10 = 2073, both rounded
        // down, which add up to 10367, yet the total is 10368.
        ZV_U32 header, luma, chroma, total;
    };
    // 64x36 output, strides 256 and 128 unless edited.
    const row rows[] = {
        {"raster", [](PpUnitIntConfig&) {}, 0, 0, 9216, 2304, 11520},
        {"monochrome stream", [](PpUnitIntConfig&) {}, 1, 0, 9216, 0, 9216},
        {"grey output", [](PpUnitIntConfig& u) { u.monochrome = 1; }, 0, 0, 9216, 0, 9216},
        {"second crop", [](PpUnitIntConfig& u) { u.crop2.enabled = 1; u.crop2.height = 20; }, 0, 0, 5120, 1280, 6400},
        {"4:2:2", [](PpUnitIntConfig& u) { u.sub_y = 1; }, 0, 0, 9216, 4608, 13824},
        {"planar 4:2:0", [](PpUnitIntConfig& u) { u.planar = 1; }, 0, 0, 9216, 4608, 13824},
        {"planar 4:4:4", [](PpUnitIntConfig& u) { u.planar = 1; u.sub_y = 1; }, 0, 0, 9216, 9216, 18432},
        {"4x4 tiled", [](PpUnitIntConfig& u) { u.tiled_e = 1; }, 0, 0, 2304, 640, 2944},
        {"rgb", [](PpUnitIntConfig& u) { u.rgb = 1; }, 0, 0, 9216, 0, 9216},
        {"rgb planar", [](PpUnitIntConfig& u) { u.rgb_planar = 1; }, 0, 0, 27648, 0, 27648},
        {"compression 1", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 1; }, 0, 0, 4096, 2048, 6144},
        {"compression 2", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 2; u.align = 4; }, 0, 256, 4096, 2048, 6400},
        {"compression 2 10-bit", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 2; u.in_pixel_width = 10; u.pixel_width = 10; }, 0, 256, 8192, 4096, 12544},
        {"tiled128x2 level 4", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 3; u.zv_fbc_complevel = 4; }, 0, 0, 4608, 1152, 5760},
        {"tiled128x2 level 9 10-bit", [](PpUnitIntConfig& u) { u.tiled_e = 1; u.afbc_mode = 3; u.zv_fbc_complevel = 9; u.pixel_width = 10; }, 0, 0, 8294, 2073, 10368},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        PpUnitIntConfig cfg[3] = {unit(64, 36, 256, 128), {}, {}};
        r.edit(cfg[0]);
        // Copied after the edit but before the first size call, so the second function starts from
        // a unit without computed offsets.
        PpUnitIntConfig alone = cfg[0];
        EXPECT_EQ(CalcPpUnitBufferSize(cfg, r.no_chroma), r.total);
        EXPECT_EQ(cfg[0].luma_offset, r.header);
        EXPECT_EQ(cfg[0].luma_size, r.luma);
        // Holds for rows without chroma too: the offset then points at the end of luma.
        EXPECT_EQ(cfg[0].chroma_offset, r.header + r.luma);
        EXPECT_EQ(cfg[0].chroma_size, r.chroma);
        // The header is left out here but is part of the total: compression 2 has 4096 + 2048 =
        // 6144 in this field and 6400 with its 256 header bytes.
        EXPECT_EQ(cfg[0].pp_buff_size, r.luma + r.chroma);
        EXPECT_EQ(CalcPpNewBufferSize(&alone, r.no_chroma), r.total);
        EXPECT_EQ(alone.ext_buffer_size, 0u);
    }
}

TEST_F(vdec_ppu, bad_units_fail_with_the_failure_size) {
    // The values just outside 1 to 9. The faulty unit comes second, so the test also sees what a
    // failure leaves behind in the unit before it.
    for (ZV_U32 level : {0u, 10u}) {
        PpUnitIntConfig cfg[3] = {unit(64, 36, 256, 128), unit(64, 36, 256, 128), {}};
        cfg[1].tiled_e = 1;
        cfg[1].afbc_mode = 3;
        cfg[1].zv_fbc_complevel = level;
        EXPECT_EQ(CalcPpUnitBufferSize(cfg, 0), ZV_PPU_SIZE_FAILED);
        EXPECT_EQ(cfg[0].chroma_offset, 9216u);  // the unit before keeps its offsets
        EXPECT_TRUE(logged("ppu_cfg->zv_fbc_complevel:" + std::to_string(level)));
        EXPECT_EQ(CalcPpNewBufferSize(&cfg[1], 0), ZV_PPU_SIZE_FAILED);
    }
    // A layout beyond 32 bits is a failure, not a size.
    PpUnitIntConfig big[3] = {unit(0x10000, 0x10000, 0x10000, 0x10000), {}, {}};
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits and look like a tiny valid size.
    EXPECT_EQ(CalcPpUnitBufferSize(big, 0), ZV_PPU_SIZE_FAILED);
    EXPECT_EQ(CalcPpNewBufferSize(&big[0], 0), ZV_PPU_SIZE_FAILED);
    // A compressed unit without a sample width would divide by zero.
    PpUnitIntConfig zero[3] = {unit(64, 36, 256, 128), {}, {}};
    zero[0].afbc_mode = 3;
    // A valid level, so that the zero width is what makes the call fail.
    zero[0].zv_fbc_complevel = 4;
    zero[0].pixel_width = 0;
    EXPECT_EQ(CalcPpUnitBufferSize(zero, 0), ZV_PPU_SIZE_FAILED);
    EXPECT_EQ(CalcPpUnitBufferSize(nullptr, 0), ZV_PPU_SIZE_FAILED);
    EXPECT_EQ(CalcPpNewBufferSize(nullptr, 0), ZV_PPU_SIZE_FAILED);
}

// Rows accept mode 3 with a level from 1 up to one below the sample width: 7 passes and 8 fails at
// 8 bits, 9 passes and 10 fails at 10 bits. Level 5 with 12 bits fails as well, so the width is
// checked separately.
TEST_F(vdec_ppu, compression_checks) {
    struct {
        ZV_U32 mode, level, width;
        ZV_S32 want;
    } rows[] = {{3, 7, 8, 0}, {3, 9, 10, 0}, {3, 1, 8, 0}, {3, 8, 8, -1}, {3, 10, 10, -1},
                {3, 0, 8, -1}, {3, 5, 12, -1}, {2, 5, 8, -1}, {0, 5, 10, -1}};
    for (const auto& r : rows)
        EXPECT_EQ(ZV_FbcCfgCheck(r.mode, r.level, r.width, 1), r.want) << r.mode << " " << r.level << " " << r.width;
    EXPECT_TRUE(logged("UNSUPPORT! fbc_complevel:8. ppu_id:1, pixel_width:8"));
    EXPECT_TRUE(logged("[ppu_id:1] pixel_width:12 unsupport!"));
    EXPECT_TRUE(logged("[ppu_id:1] afbc_mode:2"));
}

TEST_F(vdec_ppu, compression_command_words) {
    // The luma size is given by hand because no size call runs here, and the command words need it
    // to place chroma behind luma.
    auto compressed = [](ZV_U64 bus, ZV_U32 luma, ZV_U32 level) {
        PpUnitIntConfig u = unit(64, 36, 256, 128);
        u.tiled_e = 1;
        u.afbc_mode = 3;
        u.zv_fbc_complevel = level;
        u.pp_bus_address = bus;
        u.luma_size = luma;
        return u;
    };
    // Three cases in one load: a compressed unit with an address above 32 bits, an enabled unit
    // that is not tiled, and a compressed unit without an address.
    PpUnitIntConfig units[3] = {compressed(0x1'4000'0000ull, 0x1000, 4), unit(64, 36, 256, 128), compressed(0, 0, 4)};
    FbcCmdWords w;
    // The fill pattern tells a word that was written as 0 from one that was never written.
    for (auto& x : w.word) x = 0xEEEEEEEEu;
    ASSERT_EQ(ZV_PP_FbcCfg_Load(3, units, &w), 0);
    // Unit k owns words 5k to 5k + 4. For unit 0, word 1 is the low half of 0x140000000, word 3 is
    // the low half of that address plus the luma size 0x1000, and word 4 is the level.
    const ZV_U32 want0[5] = {1, 0x40000000u, 1, 0x40001000u, 4};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(w.word[k], want0[k]) << k;
    for (int k = 5; k < 10; ++k) EXPECT_EQ(w.word[k], 0u) << k;           // not tiled
    for (int k = 10; k < 15; ++k) EXPECT_EQ(w.word[k], 0xEEEEEEEEu) << k;  // no address: words kept
    // Words 15 to 20 follow the three unit groups. They are written and the load returns 0 even
    // though unit 2 was skipped, which is reported only in the log.
    EXPECT_EQ(w.word[15], 1u);
    EXPECT_EQ(w.word[16], 1u);
    EXPECT_EQ(w.word[17], 1u);
    EXPECT_EQ(w.word[18], 1u);
    EXPECT_EQ(w.word[19], 0u);
    EXPECT_EQ(w.word[20], 1u);
    EXPECT_TRUE(logged("[cmdbuf_id:3][ppu_id:2] pp_bus_address:0"));
    // A failed check of unit 1 stops before unit 2.
    PpUnitIntConfig bad[3] = {compressed(0x40000000, 0x100, 2), compressed(0x40010000, 0x100, 8),
                              compressed(0x40020000, 0x100, 3)};
    for (auto& x : w.word) x = 0xEEEEEEEEu;
    EXPECT_EQ(ZV_PP_FbcCfg_Load(4, bad, &w), -1);
    EXPECT_EQ(w.word[4], 2u);
    // The rejected level 8 is already in unit 1's words when the load fails, so after -1 the words
    // are partly filled: units 0 and 1 written, unit 2 and word 17 untouched.
    EXPECT_EQ(w.word[9], 8u);
    EXPECT_EQ(w.word[14], 0xEEEEEEEEu);
    EXPECT_EQ(w.word[17], 0xEEEEEEEEu);
    EXPECT_TRUE(logged("ZV_FbcCfgCheck fail. cmdbuf_id:4, ppu_id:1, pixel_width:8"));
    EXPECT_EQ(ZV_PP_FbcCfg_Load(0, nullptr, &w), -1);
}

TEST_F(vdec_ppu, common_configuration) {
    for (ZV_U32 codec : {5u, 6u, 11u}) {
        std::vector<ZV_U32> image(1024, 0);
        image[0] = 0x90010000u;
        // Field 28 has to be set before the common configuration is applied. It differs by codec,
        // 3 for codec 11 and 12 for the others, just as the value expected in field 993 does, 16
        // against 32.
        SetDecRegister(image.data(), 28, codec == 11 ? 3 : 12);
        SetCommonConfigRegs(image.data(), codec);
        // Fields without a register on this hardware (word 0) keep nothing.
        auto field = [&](ZV_U32 id, ZV_U32 v) {
            const RegFieldDesc& d = hw_dec_reg_spec[id];
            // Cuts the expected value to the field's width, as a register field cannot hold more
            // bits. A field placed in word 0 must read as 0 even though word 0 of the image is not
            // 0.
            return d.word == 0 ? 0u : (v & reg_mask[d.width_index]);
        };
        EXPECT_EQ(GetDecRegister(image.data(), 993), field(993, codec == 11 ? 16u : 32u));
        EXPECT_EQ(GetDecRegister(image.data(), 992), field(992, 2));
        EXPECT_EQ(GetDecRegister(image.data(), 982), field(982, 1));
        EXPECT_EQ(GetDecRegister(image.data(), 13), field(13, 1));
        EXPECT_EQ(GetDecRegister(image.data(), 1398), field(1398, 0x500000u));
        EXPECT_EQ(GetDecRegister(image.data(), 1387), field(1387, 0x500000u - 64));
    }
}

}  // namespace
