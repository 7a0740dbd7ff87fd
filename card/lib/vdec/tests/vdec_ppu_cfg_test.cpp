// Post-processor units: conversion of the channel's unit records, the unit checks against the
// hardware features, and the scaler coefficient buffers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dwl.h"
#include "ppu_cfg.h"
#include "regmap/regmap_ids.h"
#include "vdec_log.h"

namespace {

// Drives the post-processor unit code from the channel's PpUnitConfig records down to register
// words and coefficient buffers. PpUnitSetIntConfig turns a channel record into a PpUnitIntConfig,
// CheckPpUnitConfig validates it against the picture size and the hardware features and fills in
// crop, scale and strides, and the register tests then pass the checked units to PPSetRegs and
// read the fields back. The scaler tests skip conversion and checks and build their units by hand.
// Log lines reach g_lines through a tap shared by the tests, so a test that looks for a text
// clears the list before the call it is about.
std::mutex g_mtx;
std::vector<std::string> g_lines;
// The text goes into a std::string of its own, so the line pointer is needed only during the call.
// The lock lets lines arrive from another thread while logged or all_lines walks the vector.
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}

// gtest builds a new fixture object for each test, so hw starts fresh, but g_lines has file scope
// and outlives the object. SetUp therefore empties it and TearDown detaches the tap.
class vdec_ppu_cfg : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VDEC_DEBUG_PARAM");
        // Runs after unsetenv, so that a VDEC_DEBUG_PARAM exported in the developer's shell is no
        // longer in the environment when the debug parameters are initialised.
        ZV_VdecDebugParamInit();
        ZV_VdecLogSetTap(tap);
        // Comes after the tap is set, so lines logged earlier in SetUp cannot satisfy a later
        // logged() call.
        clear();
        const DecHwFeatures* f = nullptr;
        GetHwFeaturesByBuildId(0x1FBE, &f);  // the emulated card's decoder
        // A fatal failure in SetUp makes gtest skip the test body, so the copy below never reads
        // through a null pointer and no test runs with zeroed features.
        ASSERT_NE(f, nullptr);
        // A copy by value: tests switch single feature words on and off in hw without changing the
        // table that GetHwFeaturesByBuildId points into.
        hw = *f;
    }
    void TearDown() override { ZV_VdecLogSetTap(nullptr); }
    // The table tests call this for each row. Without it a row could pass on a line that an
    // earlier row logged.
    static void clear() {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_lines.clear();
    }
    // Looks for a substring within one captured line at a time. An expected text may leave out the
    // start or end of a line, but it is not found when it spans two tap calls.
    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_mtx);
        for (const auto& l : g_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Joins the lines without adding separators. It serves as the failure message of the checks,
    // to show which rule turned a unit down.
    static std::string all_lines() {
        std::lock_guard<std::mutex> lock(g_mtx);
        std::string s;
        for (const auto& l : g_lines) s += l;
        return s;
    }
    // Unit 0 enabled, Lanczos with two lobes, everything else zero.
    static void ext_units(PpUnitConfig ext[3]) {
        // Each record is replaced as a whole, so a test can call this again between steps and lose
        // the edits of the step before. Units 1 and 2 stay disabled but keep their own ppu_id.
        for (int i = 0; i < 3; ++i) {
            ext[i] = PpUnitConfig{};
            ext[i].ppu_id = static_cast<ZV_U32>(i);
        }
        ext[0].enabled = 1;
        ext[0].pp_filter = 1;
        ext[0].x_filter_param = ext[0].y_filter_param = 2;
    }
    DecHwFeatures hw{};
};

// Each row edits unit 0 of a default set, converts it and hands the result to the row's expect
// function. The format numbers are the pp_out_format codes that the conversion derives from stream
// depth, chroma type and the unit's flags.
TEST_F(vdec_ppu_cfg, conversion_table) {
    struct row {
        const char* what;
        // Passed to PpUnitSetIntConfig in this order. Judging by the rows, chroma 1 gives
        // subsampling 2 x 2, chroma 2 gives 2 x 1 and chroma 3 gives 1 x 1. Here mono describes
        // the stream, unlike the unit's own monochrome flag.
        ZV_U32 depth, tiled_allowed, mono, chroma;
        std::function<void(PpUnitConfig&)> edit;
        std::function<void(const PpUnitIntConfig&)> expect;
    };
    const row rows[] = {
        {"8-bit 4:2:0 semi-planar", 8, 1, 0, 1, [](PpUnitConfig& e) { e.out_p010 = e.out_cut_8bits = 1; },
         [](const PpUnitIntConfig& u) {
             EXPECT_EQ(u.pp_out_format, 0u);
             // An 8-bit stream has nothing to widen or to cut, so both flags are dropped although
             // the unit asked for them, and the plain code 0 remains.
             EXPECT_EQ(u.out_p010, 0u);
             EXPECT_EQ(u.out_cut_8bits, 0u);
             EXPECT_EQ(u.sub_x, 2u);
             EXPECT_EQ(u.sub_y, 2u);
             EXPECT_EQ(u.pixel_width, 8u);
             EXPECT_EQ(u.x_filter_param, 2u);
         }},
        {"10-bit p010", 10, 1, 0, 1, [](PpUnitConfig& e) { e.out_p010 = 1; },
         [](const PpUnitIntConfig& u) {
             EXPECT_EQ(u.pp_out_format, 1u);
             EXPECT_EQ(u.pixel_width, 10u);
         }},
        {"10-bit cut to 8", 10, 1, 0, 1, [](PpUnitConfig& e) { e.out_cut_8bits = e.out_p010 = 1; },
         [](const PpUnitIntConfig& u) {
             // With both flags set the cut wins over p010. Output samples become 8 bits wide,
             // while in_pixel_width keeps the stream's 10.
             EXPECT_EQ(u.pp_out_format, 3u);
             EXPECT_EQ(u.out_p010, 0u);
             EXPECT_EQ(u.pixel_width, 8u);
             EXPECT_EQ(u.in_pixel_width, 10u);
         }},
        {"10-bit tiled gets p010", 10, 1, 0, 1, [](PpUnitConfig& e) { e.tiled_e = e.out_cut_8bits = 1; },
         [](const PpUnitIntConfig& u) {
             // The reverse of the raster row above: a tiled 10-bit unit loses its cut to 8 bits
             // and is given p010 instead, hence code 1 and not 3.
             EXPECT_EQ(u.out_p010, 1u);
             EXPECT_EQ(u.out_cut_8bits, 0u);
             EXPECT_EQ(u.pp_out_format, 1u);
             EXPECT_EQ(u.tiled_e, 1u);
         }},
        {"tiled not allowed", 8, 0, 0, 1, [](PpUnitConfig& e) { e.tiled_e = 1; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.tiled_e, 0u); }},
        {"12-bit tiled gets p012", 12, 1, 0, 1, [](PpUnitConfig& e) { e.tiled_e = 1; },
         [](const PpUnitIntConfig& u) {
             EXPECT_EQ(u.out_p012, 1u);
             EXPECT_EQ(u.pp_out_format, 15u);
         }},
        {"4:2:2 10-bit gets 1010", 10, 1, 0, 2, [](PpUnitConfig&) {},
         [](const PpUnitIntConfig& u) {
             // The unit set no depth flag. The conversion itself picks the 10-10-10 layout for
             // 10-bit 4:2:2, which the check later refuses on hardware without DHF_OUT_1010.
             EXPECT_EQ(u.out_1010, 1u);
             EXPECT_EQ(u.pp_out_format, 10u);
             EXPECT_EQ(u.sub_x, 2u);
             EXPECT_EQ(u.sub_y, 1u);
         }},
        {"4:2:2 8-bit", 8, 1, 0, 2, [](PpUnitConfig&) {},
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_out_format, 13u); }},
        {"4:4:4", 8, 1, 0, 3, [](PpUnitConfig&) {},
         [](const PpUnitIntConfig& u) {
             EXPECT_EQ(u.sub_x, 1u);
             EXPECT_EQ(u.sub_y, 1u);
         }},
        {"monochrome stream", 8, 1, 1, 1, [](PpUnitConfig&) {},
         [](const PpUnitIntConfig& u) {
             // Grey output follows from the stream here, with the unit's own flag left at 0. The
             // grey codes then depend on depth: 4 for 8 bits, 5 for 10-bit words and 6 for a cut
             // to 8.
             EXPECT_EQ(u.monochrome, 1u);
             EXPECT_EQ(u.pp_out_format, 4u);
         }},
        {"grey cut", 10, 1, 0, 1, [](PpUnitConfig& e) { e.monochrome = e.out_cut_8bits = 1; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_out_format, 6u); }},
        {"grey 10-bit", 10, 1, 0, 1, [](PpUnitConfig& e) { e.monochrome = e.out_L010 = 1; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_out_format, 5u); }},
        {"planar", 8, 1, 0, 1, [](PpUnitConfig& e) { e.planar = 1; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_out_format, 7u); }},
        {"planar I010", 10, 1, 0, 1, [](PpUnitConfig& e) { e.planar = e.out_I010 = 1; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_out_format, 8u); }},
        {"planar 12-bit", 12, 1, 0, 1, [](PpUnitConfig& e) { e.planar = e.out_I012 = 1; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_out_format, 16u); }},
        {"planar cut", 10, 1, 0, 1, [](PpUnitConfig& e) { e.planar = e.out_cut_8bits = 1; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_out_format, 9u); }},
        {"rgb 84 interleaved", 8, 1, 0, 1, [](PpUnitConfig& e) { e.rgb = 1; e.rgb_format = 84; e.video_range = 1; },
         [](const PpUnitIntConfig& u) {
             EXPECT_EQ(u.rgb_format, 0u);
             EXPECT_EQ(u.pp_out_format, 11u);
             // With video_range 1 the output spans 0 to 255. The next row leaves video_range at 0
             // and gets the limited range 16 to 235.
             EXPECT_EQ(u.range_max, 255u);
             EXPECT_EQ(u.range_min, 0u);
             EXPECT_EQ(u.rgb_depth_adjust, 0u);
         }},
        {"rgb 84 planar only", 8, 1, 0, 1, [](PpUnitConfig& e) { e.rgb_planar = 1; e.rgb_format = 84; },
         [](const PpUnitIntConfig& u) {
             // The same format 84 that gave code 0 for interleaved output gives code 1 when only
             // rgb_planar is set. The code depends on the layout as well as on the format number.
             EXPECT_EQ(u.rgb_format, 1u);
             EXPECT_EQ(u.range_max, 235u);
             EXPECT_EQ(u.range_min, 16u);
         }},
        {"rgb 86 both", 8, 1, 0, 1, [](PpUnitConfig& e) { e.rgb = e.rgb_planar = 1; e.rgb_format = 86; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.rgb_format, 0u); }},
        {"rgb 90 interleaved", 8, 1, 0, 1, [](PpUnitConfig& e) { e.rgb = 1; e.rgb_format = 90; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.rgb_format, 3u); }},
        {"rgb 10-bit limited", 10, 1, 0, 1, [](PpUnitConfig& e) { e.rgb = 1; e.rgb_format = 86; e.out_p010 = 1; },
         [](const PpUnitIntConfig& u) {
             // In the interleaved rows the code is half the distance from 84: 84 gives 0, 86 gives
             // 1 and 90 gives 3. The p010 flag is dropped for RGB output.
             EXPECT_EQ(u.rgb_format, 1u);
             EXPECT_EQ(u.out_p010, 0u);
             // The 8-bit limits scaled to 10 bits: 235 x 4 = 940 and 16 x 4 = 64.
             EXPECT_EQ(u.range_max, 940u);
             EXPECT_EQ(u.range_min, 64u);
             EXPECT_EQ(u.rgb_depth_adjust, 0x3Fu);
         }},
        {"planar rgb with an alpha code is YUV", 8, 1, 0, 1,
         [](PpUnitConfig& e) { e.rgb_planar = 1; e.rgb_format = 93; },
         [](const PpUnitIntConfig& u) {
             EXPECT_EQ(u.rgb_format, 6u);
             // Clearing rgb_planar is what sends the unit down the YUV path with format 0. The
             // translated code 6 stays in rgb_format, so that field alone does not tell whether a
             // unit outputs RGB.
             EXPECT_EQ(u.rgb_planar, 0u);
             EXPECT_EQ(u.pp_out_format, 0u);
         }},
        {"bad rgb format", 8, 1, 0, 1, [](PpUnitConfig& e) { e.rgb = 1; e.rgb_format = 85; },
         [](const PpUnitIntConfig& u) {
             // An unknown format is logged and replaced by code 0. The conversion carries on and
             // reports no error, since it returns nothing the caller tests.
             EXPECT_EQ(u.rgb_format, 0u);
             EXPECT_TRUE(logged("assert: invalid param."));
         }},
        {"filter 3", 8, 1, 0, 1, [](PpUnitConfig& e) { e.pp_filter = 3; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.x_filter_param, 1u); EXPECT_EQ(u.y_filter_param, 1u); }},
        {"filter 4", 8, 1, 0, 1, [](PpUnitConfig& e) { e.pp_filter = 4; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.x_filter_param, 2u); }},
        {"filter 5", 8, 1, 0, 1, [](PpUnitConfig& e) { e.pp_filter = 5; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.x_filter_param, 4u); EXPECT_EQ(u.y_filter_param, 3u); }},
        {"filter 0 keeps its parameters", 8, 1, 0, 1, [](PpUnitConfig& e) { e.pp_filter = 0; },
         [](const PpUnitIntConfig& u) { EXPECT_EQ(u.pp_filter, 0u); EXPECT_EQ(u.x_filter_param, 0u); }},
        {"bad filter", 8, 1, 0, 1, [](PpUnitConfig& e) { e.pp_filter = 9; },
         [](const PpUnitIntConfig& u) {
             // Like a bad RGB format, an unknown filter falls back to 0 and leaves only a log line
             // behind.
             EXPECT_EQ(u.pp_filter, 0u);
             EXPECT_TRUE(logged("assert: invalid param."));
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Two rows wait for the same text, assert: invalid param. The second would pass on the
        // first one's line if the list were not emptied here.
        clear();
        PpUnitConfig ext[3];
        ext_units(ext);
        r.edit(ext[0]);
        PpUnitIntConfig in[3] = {};
        PpUnitSetIntConfig(in, ext, r.depth, r.tiled_allowed, r.mono, r.chroma);
        EXPECT_EQ(in[0].enabled, 1u);
        // Unit 1 is disabled, yet its id must be carried over: the conversion covers disabled
        // units too.
        EXPECT_EQ(in[1].ppu_id, 1u);
        r.expect(in[0]);
    }
    PpUnitIntConfig in[3] = {};
    // A null source array leaves the zeroed units as they are, so unit 0 stays disabled.
    PpUnitSetIntConfig(in, nullptr, 8, 1, 0, 1);  // nothing to convert
    EXPECT_EQ(in[0].enabled, 0u);
}

// Each row edits unit 0 and a private copy of the features, converts the unit and runs the check,
// where 0 means accepted and 1 rejected. The edit has to pass the other rules, or a different
// rejection would be logged first and the text comparison would fail.
TEST_F(vdec_ppu_cfg, check_table) {
    struct row {
        const char* what;
        ZV_U32 w, h, interlaced, depth;
        // Takes the features as well, so that a row can remove a capability such as DHF_P010 or
        // add one such as DHF_CROP2 for itself alone.
        std::function<void(PpUnitConfig&, DecHwFeatures&)> edit;
        ZV_U32 want;
        const char* text;  // the rejection's log line, or a line an accepted check logs
    };
    // Some limits worked through: a crop at x 1600 that is 640 wide ends at 2240, beyond 1920. A
    // crop 40 wide is below the minimum of 48, yet passes when the picture itself is 40 wide.
    // Scaling 1920 to 6 is a ratio of 320, which with 16 fraction bits is 20971520, more than the
    // 16777216 that 24 bits can count.
    const row rows[] = {
        {"whole picture", 1920, 1080, 0, 8, [](PpUnitConfig&, DecHwFeatures&) {}, 0, nullptr},
        {"down-scale", 1920, 1080, 0, 8, [](PpUnitConfig& e, DecHwFeatures&) {
             // The last two values are the output width and height. The crop is left out, so the
             // check measures the scale against the whole 1920x1080 picture.
             e.scale = {1, 0, 0, 0, 960, 540};
         }, 0, nullptr},
        {"scale above the crop is clamped", 1920, 1080, 0, 8, [](PpUnitConfig& e, DecHwFeatures&) {
             // With no crop set the crop is the whole picture, so 3840 exceeds 1920 and is cut
             // back to it. This is accepted with a log line; the row after next and those below it
             // are rejections.
             e.scale = {1, 0, 0, 0, 3840, 1080};
         }, 0, "ppu_cfg->scale.width:3840  > ppu_cfg->crop.width:1920, use ppu_cfg->crop.width"},
        {"no unit", 1920, 1080, 0, 8, [](PpUnitConfig& e, DecHwFeatures&) { e.enabled = 0; }, 1,
         "DEC_MAX_PPU_COUNT:3 pp is disabled! "},
        {"1010 unsupported", 1920, 1080, 0, 10, [](PpUnitConfig& e, DecHwFeatures&) { e.out_1010 = 1; }, 1,
         "101010 output is not supuported. ppu_id:0"},
        {"p010 unsupported", 1920, 1080, 0, 10,
         [](PpUnitConfig& e, DecHwFeatures& f) { e.out_p010 = 1; f.word[DHF_P010] = 0; }, 1,
         "P010 output is not supuported. ppu_id:0"},
        {"crop2 unsupported", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.crop2 = {1, 0, 0, 64, 64}; }, 1, "second crop  is not supuported"},
        {"planar unsupported", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures& f) { e.planar = 1; f.word[DHF_PLANAR] = 0; }, 1,
         "planar is not supuported. ppu_id:0"},
        {"compression without tiled", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.afbc_mode = 3; e.zv_fbc_complevel = 1; }, 1,
         "ppu_cfg->tiled_e if afbc_mode == TILED128x2, ppu_id:0"},
        {"dec400", 1920, 1080, 0, 8, [](PpUnitConfig& e, DecHwFeatures&) { e.dec400_enabled = 1; }, 1,
         "ZENVRA VK460 UNSUPPORT ppu_cfg->dec400_enabled:1"},
        {"12-bit output from 10 bits", 1920, 1080, 0, 10, [](PpUnitConfig& e, DecHwFeatures&) { e.out_p012 = 1; }, 1,
         "12bit output is not supported for less 12 bit stream. ppu_id:0"},
        {"12-bit stream without 12-bit output", 1920, 1080, 0, 12, [](PpUnitConfig&, DecHwFeatures&) {}, 1,
         "now 12bit stream only can output 16bit. ppu_id:0"},
        {"12-bit stream with p012", 1920, 1080, 0, 12, [](PpUnitConfig& e, DecHwFeatures&) { e.out_p012 = 1; }, 0,
         nullptr},
        {"rgb code 2 from 8 bits", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.rgb = 1; e.rgb_format = 88; }, 1, "Illegal RGB parameters. ppu_id:0"},
        {"rgb code 0", 1920, 1080, 0, 8, [](PpUnitConfig& e, DecHwFeatures&) { e.rgb = 1; e.rgb_format = 84; }, 0,
         nullptr},
        {"misaligned crop", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.crop = {1, 1, 1, 0, 640, 480}; }, 1,
         "Illegal cropping parameters. x:1, y:0, width:640, height:480, crop_align:1"},
        {"crop width 40", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.crop = {1, 1, 0, 0, 40, 480}; }, 1,
         "Illegal cropping parameters. width:40, PP_CROP_MIN_WIDTH:48, in_width:1920"},
        {"crop width 40 of a 40 wide picture", 40, 480, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.crop = {1, 1, 0, 0, 40, 480}; }, 0, nullptr},
        {"crop outside", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.crop = {1, 1, 1600, 0, 640, 480}; }, 1,
         "Illegal cropping parameters. x:1600, width:640, in_width:1920"},
        {"crop2 outside the scaled picture", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures& f) {
             // The card's own features refuse a second crop, as an earlier row shows. It has to be
             // enabled here before the range rule can be reached.
             f.word[DHF_CROP2] = 1;
             e.scale = {1, 0, 0, 0, 960, 540};
             // The second crop is measured against the scaled output, not the input: 900 + 64 =
             // 964 lies beyond 960, although it would fit well within 1920.
             e.crop2 = {1, 900, 0, 64, 64};
         }, 1, "Illegal crop2 parameters. x:900, width:64, scale.width:960"},
        {"crop2 too small", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures& f) { f.word[DHF_CROP2] = 1; e.crop2 = {1, 0, 0, 32, 64}; }, 1,
         "Illegal crop2 parameters. width:32, PP_CROP_MIN_WIDTH:48"},
        {"odd scale width", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.scale = {1, 0, 0, 0, 961, 540}; }, 1,
         "Illegal scaling output parameters."},
        {"interlaced height not a multiple of 4", 1920, 1080, 1, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.scale = {1, 0, 0, 0, 960, 542}; }, 1,
         "Illegal scaling output parameters."},
        {"down-scaling unsupported", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures& f) { e.scale = {1, 0, 0, 0, 960, 1080}; f.word[DHF_DSCALE] = 0; }, 1,
         "Illegal scaling output parameters. ppu_id:0, ->scale.width:960, ->crop.width:1920"},
        {"scaled input above the largest output", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures& f) { e.scale = {1, 0, 0, 0, 960, 540}; f.word[DHF_PP_MAX_WIDTH] = 1280; },
         1, "HW DOESN'T support scaling when scaling input size greater than the maximum output size."},
        {"unscaled input above the largest output", 1920, 1080, 0, 8,
         [](PpUnitConfig&, DecHwFeatures& f) { f.word[DHF_PP_MAX_WIDTH] = 1280; }, 0, nullptr},
        {"ratio of 2^24", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.scale = {1, 0, 0, 0, 6, 540}; }, 1,
         "too large DS ratio due the regster defined as 24 bits"},
        {"tiled level 8 of 8 bits", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.tiled_e = 1; e.zv_fbc_complevel = 8; }, 1,
         "ZENVRA VK460 UNSUPPORT! zv_fbc_complevel:8 pixel_width:8"},
        {"tiled level 8 of 10 bits", 1920, 1080, 0, 10,
         [](PpUnitConfig& e, DecHwFeatures&) { e.tiled_e = 1; e.zv_fbc_complevel = 8; }, 0,
         "ppu_id:0, ->zv_fbc_complevel:8, ->afbc_mode:3"},
        {"tiled level 0", 1920, 1080, 0, 8, [](PpUnitConfig& e, DecHwFeatures&) { e.tiled_e = 1; }, 1,
         "ZENVRA VK460 UNSUPPORT! zv_fbc_complevel:0"},
        {"tiled height not a multiple of 4", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) {
             e.tiled_e = 1;
             // A valid level is needed to get past the compression check. 542 is even, so it
             // satisfies the rule for progressive output, but 542 = 4 x 135 + 2 breaks the tighter
             // one for tiled output.
             e.zv_fbc_complevel = 2;
             e.scale = {1, 0, 0, 0, 960, 542};
         }, 1, "TILED128x2, height must align to 4."},
        {"user luma stride one byte short", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.ystride = 1919; }, 1, "ppu_cfg->ystride:1919 < ystride:1920, ppu_id:0"},
        {"user chroma stride short", 1920, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.cstride = 1000; }, 1, "ppu_cfg->cstride:1000 < cstride:1920"},
        {"luma stride over 16 bits", 8192, 1080, 0, 8,
         [](PpUnitConfig& e, DecHwFeatures&) { e.align = 20; }, 1, "Too large Y stride."},
        {"zero-width picture", 0, 1080, 0, 8, [](PpUnitConfig&, DecHwFeatures&) {}, 1,
         "Illegal scaling output parameters."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear();
        PpUnitConfig ext[3];
        ext_units(ext);
        // Copied again for each row, so that a capability switched off in one row is back in the
        // next.
        DecHwFeatures f = hw;
        r.edit(ext[0], f);
        PpUnitIntConfig in[3] = {};
        // Tiled output is allowed and the stream is 4:2:0 with colour in each row. Only the depth
        // varies, and it must match the depth given to the check below.
        PpUnitSetIntConfig(in, ext, r.depth, 1, 0, 1);
        EXPECT_EQ(CheckPpUnitConfig(&f, r.w, r.h, r.interlaced, r.depth, in), r.want) << all_lines();
        // Accepted rows may carry a text too. Clamping, for example, returns 0 and shows only in
        // the log.
        if (r.text) {
            EXPECT_TRUE(logged(r.text)) << all_lines();
        }
    }
}

// The computed strides of each raster layout of a 320-pixel-wide output: samples of the stream's
// depth (10 bits packed), a 16-bit word for each sample of the 10-bit depth flags, three 10-bit
// samples in 4 bytes for the packed 10-10-10 layout of 4:2:2 (the emulated card's decoder has no
// such output: a 10-bit 4:2:2 stream takes an 8-bit unit only), also on a changed output size.
TEST_F(vdec_ppu_cfg, computed_strides_hold_a_row_of_each_depth_layout) {
    // Changes this test's copy only. Without it the two 4:2:2 rows that expect 428 would be
    // rejected.
    hw.word[DHF_OUT_1010] = 1;
    struct row {
        const char* what;
        ZV_U32 depth, chroma_type;
        void (*edit)(PpUnitConfig&);
        // For 320 samples: 10 bits packed take 320 x 10 / 8 = 400 bytes, and 16-bit words take
        // 640. The 10-10-10 layout needs 107 groups of three, so 107 x 4 = 428. Chroma strides
        // equal luma strides because a row of 160 interleaved pairs also holds 320 samples.
        ZV_U32 ys, cs;
    } rows[] = {
        {"8-bit", 8, 1, [](PpUnitConfig&) {}, 320, 320},
        {"10-bit as it is", 10, 1, [](PpUnitConfig&) {}, 400, 400},
        {"10-bit cut to 8", 10, 1, [](PpUnitConfig& e) { e.out_cut_8bits = 1; }, 320, 320},
        {"10-bit p010", 10, 1, [](PpUnitConfig& e) { e.out_p010 = 1; }, 640, 640},
        {"10-bit I010", 10, 1, [](PpUnitConfig& e) { e.out_I010 = 1; }, 640, 640},
        {"10-bit monochrome p010", 10, 1, [](PpUnitConfig& e) { e.monochrome = 1; e.out_p010 = 1; }, 640, 640},
        {"10-bit 4:2:2", 10, 2, [](PpUnitConfig&) {}, 428, 428},
        {"10-bit 4:2:2 p010", 10, 2, [](PpUnitConfig& e) { e.out_p010 = 1; }, 428, 428},
        {"10-bit 4:2:2 cut to 8", 10, 2, [](PpUnitConfig& e) { e.out_cut_8bits = 1; }, 320, 320},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        PpUnitConfig ext[3];
        ext_units(ext);
        ext[0].enabled = 1;
        r.edit(ext[0]);
        PpUnitIntConfig in[3] = {};
        PpUnitSetIntConfig(in, ext, r.depth, 1, 0, r.chroma_type);
        // Fatal on failure, because the strides compared below and the unit handed to
        // CheckNewPpUnitInfo are filled in by this check.
        ASSERT_EQ(CheckPpUnitConfig(&hw, 320, 240, 0, r.depth, in), 0u) << all_lines();
        EXPECT_EQ(in[0].ystride, r.ys);
        EXPECT_EQ(in[0].cstride, r.cs);
        PpUnitConfig change = ext[0];
        change.scale = {1, 0, 0, 0, 160, 120};
        // Zero asks for computed strides. The copied values belong to the 320-wide output and
        // would otherwise count as strides chosen by the user.
        change.ystride = change.cstride = 0;
        ASSERT_EQ(CheckNewPpUnitInfo(&hw, 320, 240, &in[0], &change), 0u);
        // Unlike the first check, a size change rounds computed strides up to 256: 428 / 2 = 214
        // becomes 256, and 640 / 2 = 320 becomes 512.
        EXPECT_EQ(change.ystride, (r.ys / 2 + 255) / 256 * 256);  // half the row, rounded up to 256
    }
    const DecHwFeatures* card = nullptr;
    // Fetched again because hw now claims 10-10-10 support. The table entry still holds the card's
    // own answer.
    GetHwFeaturesByBuildId(0x1FBE, &card);
    ASSERT_NE(card, nullptr);
    PpUnitConfig ext[3];
    ext_units(ext);
    ext[0].enabled = 1;
    PpUnitIntConfig in[3] = {};
    PpUnitSetIntConfig(in, ext, 10, 1, 0, 2);
    clear();
    // The unit is the same kind as in the 4:2:2 row that gave 428 above. Only the feature word
    // differs, and it turns acceptance into rejection.
    EXPECT_EQ(CheckPpUnitConfig(card, 320, 240, 0, 10, in), 1u);
    EXPECT_TRUE(logged("101010 output is not supuported. ppu_id:0"));
}

TEST_F(vdec_ppu_cfg, defaults_strides_and_recheck) {
    PpUnitConfig ext[3];
    ext_units(ext);
    PpUnitIntConfig in[3] = {};
    PpUnitSetIntConfig(in, ext, 8, 1, 0, 1);
    // Taken after conversion and before the check, so that the byte comparison below reveals a
    // write to whichever field it hits.
    const PpUnitIntConfig before = in[0];
    // Both dimensions must be zero for this shortcut. A width of 0 with a height of 1080 is
    // rejected, as the last row of check_table shows.
    EXPECT_EQ(CheckPpUnitConfig(&hw, 0, 0, 0, 8, in), 0u);  // size not known yet: nothing changes
    EXPECT_EQ(0, std::memcmp(&before, &in[0], sizeof(before)));

    ASSERT_EQ(CheckPpUnitConfig(&hw, 1920, 1080, 0, 8, in), 0u);
    // A reference, not a copy, so it shows what the check has just written into unit 0.
    const PpUnitIntConfig& u = in[0];
    EXPECT_EQ(u.crop.enabled, 1u);
    // The check filled the crop in from the picture size, and set_by_user stays 0 to tell it apart
    // from a crop that the channel asked for.
    EXPECT_EQ(u.crop.set_by_user, 0u);
    EXPECT_EQ(u.crop.width, 1920u);
    EXPECT_EQ(u.crop.height, 1080u);
    EXPECT_EQ(u.scale.width, 1920u);
    EXPECT_EQ(u.scale.height, 1080u);
    EXPECT_EQ(u.scale.scale_by_ratio, 1u);
    EXPECT_EQ(u.ystride, 1920u);
    EXPECT_EQ(u.cstride, 1920u);
    // The auto flags record that the check chose the strides. They are what lets a later check
    // replace them, as the step below relies on.
    EXPECT_EQ(u.ystride_auto, 1u);
    EXPECT_EQ(u.cstride_auto, 1u);
    EXPECT_EQ(in[1].enabled, 0u);

    // A changed scale size: the computed strides follow on the next check.
    in[0].scale.width = 960;
    in[0].scale.height = 540;
    ASSERT_EQ(CheckPpUnitConfig(&hw, 1920, 1080, 0, 8, in), 0u);
    EXPECT_EQ(in[0].ystride, 960u);

    // A user stride equal to the computed one is kept.
    ext_units(ext);
    ext[0].ystride = 1920;
    ext[0].align = 4;  // 128-byte alignment: 1920 stays 1920
    PpUnitIntConfig in2[3] = {};
    PpUnitSetIntConfig(in2, ext, 8, 1, 0, 1);
    ASSERT_EQ(CheckPpUnitConfig(&hw, 1920, 1080, 0, 8, in2), 0u);
    EXPECT_EQ(in2[0].ystride, 1920u);
    // A zero flag marks the stride as the user's own, even though its value equals the computed
    // one.
    EXPECT_EQ(in2[0].ystride_auto, 0u);

    // Scale by ratio: half size rounded down to even.
    ext_units(ext);
    // The two 4s divide the picture size, and width and height stay 0 for the check to fill in:
    // 1000 / 4 = 250 and 600 / 4 = 150. Both are even already, so the masks below change nothing.
    ext[0].scale = {0, 1, 4, 4, 0, 0};
    PpUnitIntConfig in3[3] = {};
    PpUnitSetIntConfig(in3, ext, 8, 1, 0, 1);
    ASSERT_EQ(CheckPpUnitConfig(&hw, 1000, 600, 0, 8, in3), 0u);
    EXPECT_EQ(in3[0].scale.width, 250u & ~1u);
    EXPECT_EQ(in3[0].scale.height, 150u & ~1u);

    // Units beyond the hardware's count are disabled.
    ext_units(ext);
    ext[2].enabled = 1;
    PpUnitIntConfig in4[3] = {};
    PpUnitSetIntConfig(in4, ext, 8, 1, 0, 1);
    DecHwFeatures two = hw;
    // With two units in hardware, indices 0 and 1 remain. Unit 2 is switched off without an error,
    // and the check still succeeds because unit 0 is enabled.
    two.word[DHF_MAX_PPU_COUNT] = 2;
    ASSERT_EQ(CheckPpUnitConfig(&two, 1920, 1080, 0, 8, in4), 0u);
    EXPECT_EQ(in4[2].enabled, 0u);
}

TEST_F(vdec_ppu_cfg, changed_output_size) {
    PpUnitConfig ext[3];
    ext_units(ext);
    PpUnitIntConfig in[3] = {};
    PpUnitSetIntConfig(in, ext, 8, 1, 0, 1);
    // CheckNewPpUnitInfo compares a new size with a unit that has already been checked, so this
    // has to succeed before the rows below mean anything.
    ASSERT_EQ(CheckPpUnitConfig(&hw, 1920, 1080, 0, 8, in), 0u);

    struct row {
        const char* what;
        // The requested size and strides, where a stride of 0 means it is to be computed. The
        // first row asks for 1000 and gets 1024, the next multiple of 256.
        ZV_U32 sw, sh, ys, cs;
        ZV_U32 want, want_ys, want_cs;
        const char* text;
    };
    const row rows[] = {
        {"half size, strides computed and rounded to 256", 1000, 540, 0, 0, 0, 1024, 1024, nullptr},
        {"zero width", 0, 540, 0, 0, 1, 0, 0, "scale.width:0, scale.height:540"},
        {"wider than the picture", 2000, 540, 0, 0, 1, 0, 0,
         "scale width bigger than original frame width, scale.width:2000, in_width:1920"},
        {"taller than the picture", 960, 1100, 0, 0, 1, 0, 0,
         "scale height bigger than original frame height, scale.height:1100, in_height:1080"},
        {"user luma stride short", 960, 540, 900, 0, 1, 900, 0, "ppu_ext_cfg->ystride:900 < ystride:960"},
        {"user chroma stride short", 960, 540, 960, 900, 1, 960, 900, "ppu_cfg->cstride:900 < cstride:960"},
        {"user strides kept", 960, 540, 1000, 1000, 0, 1000, 1000, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear();
        // A fresh record for each row, because the call writes computed strides back into it. A
        // stride left over from one row would count as a user stride in the next.
        PpUnitConfig n{};
        n.scale = {1, 0, 0, 0, r.sw, r.sh};
        n.ystride = r.ys;
        n.cstride = r.cs;
        EXPECT_EQ(CheckNewPpUnitInfo(&hw, 1920, 1080, &in[0], &n), r.want);
        if (r.text) {
            EXPECT_TRUE(logged(r.text)) << all_lines();
        }
        // The strides are compared for accepted sizes only, so the want_ys and want_cs of rejected
        // rows have no effect.
        if (r.want == 0) {
            EXPECT_EQ(n.ystride, r.want_ys);
            EXPECT_EQ(n.cstride, r.want_cs);
        }
    }
    // Null pointers for both the unit and the change count as nothing to check and return 0.
    EXPECT_EQ(CheckNewPpUnitInfo(&hw, 1920, 1080, nullptr, nullptr), 0u);

    PpUnitConfig n{};
    n.scale = {1, 0, 0, 0, 960, 540};
    n.ystride = n.cstride = 1024;
    n.enOutputMode = 2;
    // Applies a change without validating it here; the size was accepted as part of the rows
    // above, the strides were not. The crop of n is zero, yet the unit must keep its 1920-wide
    // crop, since only the output side changes.
    UpdatePpUnitConfig(&hw, &in[0], &n);
    EXPECT_EQ(in[0].scale.width, 960u);
    EXPECT_EQ(in[0].ystride, 1024u);
    EXPECT_EQ(in[0].crop.width, 1920u);
    EXPECT_EQ(CheckDelogo(nullptr, nullptr, nullptr), 0u);
}

// The coefficient buffer of one unit, filled with a sentinel.
struct coeff_buf {
    // Entries are 16 bits wide, hence the division by 2. Entries 0 to 255 hold the horizontal
    // table, 256 to 511 the vertical one, 512 to 517 the horizontal edge sums and 528 to 533 the
    // vertical ones. The fill value exposes entries that were never written.
    std::vector<int16_t> e = std::vector<int16_t>(PP_LANCZOS_BUF_BYTES / 2, 0x5555);
    // The unit receives the raw address of the vector's storage and does not own it. The coeff_buf
    // must outlive the unit's use of it, and its vector must not be resized after this.
    void attach(PpUnitIntConfig& u) {
        u.lanczos_mem.virtual_address = reinterpret_cast<uintptr_t>(e.data());
        u.lanczos_mem.size = PP_LANCZOS_BUF_BYTES;
    }
};

PpUnitIntConfig scaler_unit(ZV_U32 cw, ZV_U32 ch, ZV_U32 sw, ZV_U32 sh, ZV_U32 filter, ZV_U32 p) {
    // Builds the internal record directly. That allows up-scaling and extreme ratios, which the
    // unit check would clamp or reject, and it leaves the coefficient buffer unattached.
    PpUnitIntConfig u{};
    u.enabled = 1;
    u.crop = {1, 0, 0, 0, cw, ch};
    u.scale = {1, 0, 0, 0, sw, sh};
    u.pp_filter = filter;
    u.x_filter_param = u.y_filter_param = p;
    u.pixel_width = 8;
    return u;
}

TEST_F(vdec_ppu_cfg, lanczos_half_width) {
    coeff_buf b;
    // Only the width is scaled, 1920 to 960. The height stays 1080, which lets the test show that
    // the vertical half of the buffer is left alone.
    PpUnitIntConfig u[3] = {scaler_unit(1920, 1080, 960, 1080, 1, 2), {}, {}};
    b.attach(u[0]);
    const ZV_U32 count = 3;
    InitPpUnitLanczosData(&count, 1, u);
    // Nine taps less an offset of 2 leave the 7 coefficients that each row stores. Phase class 4
    // stands for 32 rows.
    EXPECT_EQ(u[0].x_taps, 9u);
    EXPECT_EQ(u[0].x_tap_offset, 2u);
    EXPECT_EQ(u[0].x_phase_class, 4u);
    // Zero taps mark a direction that is not scaled, and no table is built for it.
    EXPECT_EQ(u[0].y_taps, 0u);
    // 32 rows of 8: 7 taps each, summing to 64, then a zero.
    for (int k = 0; k < 32; ++k) {
        // Seven coefficients are padded to a row length of 8. With start mode 1 a gain of one is
        // 64, and a row may miss it by 1.
        int sum = 0;
        for (int t = 0; t < 7; ++t) sum += b.e[k * 8 + t];
        EXPECT_NEAR(sum, 64, 1) << "phase " << k;
        EXPECT_EQ(b.e[k * 8 + 7], 0);
    }
    // The centre phase is symmetric.
    for (int t = 0; t < 3; ++t) EXPECT_EQ(b.e[16 * 8 + t], b.e[16 * 8 + 6 - t]);
    // No vertical table or sums for an unscaled direction.
    for (int i = 256; i < 512; ++i) ASSERT_EQ(b.e[i], 0x5555) << i;
    for (int i = 528; i < 534; ++i) EXPECT_EQ(b.e[i], 0x5555) << i;
    // Edge sums: every output pixel is at phase 0 (step 2.0, start 0.5).
    const int16_t* r0 = &b.e[0];
    // One output pixel moves the window by 2 samples, so the left sums shrink from three taps to
    // one and the right sums grow from two taps to four. The table further down has 32, -3, -4 and
    // 32 for this width ratio; the first and the last cover the seven taps between them and add up
    // to 64.
    EXPECT_EQ(b.e[512], r0[0] + r0[1] + r0[2]);
    EXPECT_EQ(b.e[513], r0[0]);
    EXPECT_EQ(b.e[514], r0[5] + r0[6]);
    EXPECT_EQ(b.e[515], r0[3] + r0[4] + r0[5] + r0[6]);
    EXPECT_EQ(b.e[516], r0[5] + r0[6]);
    EXPECT_EQ(b.e[517], r0[3] + r0[4] + r0[5] + r0[6]);
    for (int i = 518; i < 528; ++i) EXPECT_EQ(b.e[i], 0x5555) << i;
}

TEST_F(vdec_ppu_cfg, lanczos_rows_have_unity_gain) {
    struct row {
        ZV_U32 cw, sw, filter, p, mode;
    };
    const row rows[] = {
        {1920, 1280, 1, 3, 1}, {1920, 640, 1, 2, 0}, {1000, 998, 1, 2, 1}, {1920, 960, 0, 0, 1},
        {1920, 720, 0, 0, 0},  {1920, 960, 3, 1, 1}, {1920, 960, 4, 2, 1}, {1920, 960, 4, 2, 0},
        {1920, 960, 5, 4, 1},  {1920, 960, 6, 1, 1}, {1920, 960, 7, 0, 1}, {1920, 960, 8, 0, 0},
        {1920, 300, 1, 2, 1},  {4096, 32, 1, 2, 1},  {1920, 960, 2, 0, 1},  {1920, 960, 2, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cw << "->" << r.sw << " filter " << r.filter << " mode " << r.mode);
        coeff_buf b;
        PpUnitIntConfig u = scaler_unit(r.cw, 64, r.sw, 64, r.filter, r.p);
        b.attach(u);
        // Rebuilds a single unit, with the mode passed by value, whereas InitPpUnitLanczosData
        // takes the unit count and the array.
        ReInitPpUnitLanczosData(r.mode, &u);
        ASSERT_GT(u.x_taps, 0u);
        EXPECT_LE(u.x_taps, 127u);
        // The number of coefficients stored for each phase, which is smaller than x_taps when
        // there is an offset.
        const int R = static_cast<int>(u.x_taps - u.x_tap_offset);
        // Rows are padded to a multiple of 8 entries: 7 becomes 8 and 15 becomes 16.
        const int row_len = (R + 7) / 8 * 8;
        // Each class below 4 halves the number of phases: class 4 has 32 rows, class 3 has 16 and
        // class 0 has 2. Longer rows are paid for with fewer phases, so that a table fits the 256
        // entries of its direction.
        const int rows_n = 32 >> (4 - u.x_phase_class);
        ASSERT_LE(rows_n * row_len, 256);
        // The value of 1.0 depends on the mode: 64 for mode 1 and 512 for mode 0.
        const int one = r.mode ? 64 : 512;
        for (int k = 0; k < rows_n; ++k) {
            int sum = 0;
            // The sum runs over the padding as well, so a padding entry that still held the fill
            // value would break the gain.
            for (int t = 0; t < row_len; ++t) sum += b.e[k * row_len + t];
            EXPECT_NEAR(sum, one, 1) << "row " << k;
        }
    }
    // The 127-tap limit: class 0, two rows of 128.
    coeff_buf b;
    // A ratio of 4096 / 32 = 128 would need more taps than are allowed, so the count stops at 127.
    // Padded to 128, two rows use up the 256 entries.
    PpUnitIntConfig u = scaler_unit(4096, 64, 32, 64, 1, 2);
    b.attach(u);
    ReInitPpUnitLanczosData(1, &u);
    EXPECT_EQ(u.x_taps, 127u);
    EXPECT_EQ(u.x_phase_class, 0u);
}

TEST_F(vdec_ppu_cfg, lanczos_unit_coefficient) {
    // The unstretched triangle over three taps has a single 1.0 at the centre phase.
    for (ZV_U32 mode : {1u, 0u}) {
        // A new buffer for each mode, so that nothing from the first pass can make the second one
        // succeed.
        coeff_buf b;
        PpUnitIntConfig u = scaler_unit(1920, 64, 960, 64, 7, 0);
        b.attach(u);
        ReInitPpUnitLanczosData(mode, &u);
        ASSERT_EQ(u.x_taps, 3u);
        ASSERT_EQ(u.x_tap_offset, 0u);
        const int16_t* row = &b.e[16 * 8];
        EXPECT_EQ(row[0], 0);
        // The full 1.0 is not stored in one entry. The centre gets 63 or 511 and the next tap
        // takes the missing 1, which keeps the sum at 64 or 512.
        EXPECT_EQ(row[1], mode ? 63 : 511);
        EXPECT_EQ(row[2], 1);
    }
}

// Whole coefficient buffers for a table of sizes, filters, precisions and start modes: tap
// fields, the edge sums and an FNV-1a hash of entries 0 to 533 (untouched entries keep the fill,
// so a write outside a table shows too). The answers come from a separate model of the rules
// (double-precision kernels, quantisation with unity gain, edge sums), scaler_coeff_model.py,
// not from this code.
std::uint64_t fnv1a(const int16_t* e, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast to unsigned keeps a negative coefficient from being sign-extended before it is
        // split into bytes.
        const auto u = static_cast<std::uint16_t>(e[i]);
        // The low byte always goes first, which makes the hash independent of the host's byte
        // order. Note that n counts 16-bit entries, not bytes.
        for (std::uint8_t b : {static_cast<std::uint8_t>(u & 0xff), static_cast<std::uint8_t>(u >> 8)}) {
            h ^= b;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

TEST_F(vdec_ppu_cfg, coefficient_buffers_for_a_table_of_ratios) {
    // Stands for the fill value of coeff_buf and has to match it. Rows with an unscaled height
    // expect it in the vertical edge sums.
    constexpr int16_t U = 0x5555;  // not written
    struct row {
        ZV_U32 cw, ch, sw, sh, filter, p, mode, src_sel;
        ZV_U32 x[3], y[3];  // taps, offset, phase class
        std::uint64_t hash;
        int16_t sums[12];  // entries 512 to 517, then 528 to 533
    };
    // The tap fields can be checked by hand. 1920 to 768 has 11 taps and class 3: rows of 16
    // entries times 16 phases make 256. 1920 to 300 has 27 taps with offset 2 and class 2: 25 is
    // padded to 32, times 8 phases is 256 again.
    const row rows[] = {
        {1920, 1080, 960, 540, 1, 2, 1, 0, {9, 2, 4}, {9, 2, 4}, 0x5d9abeb7e57e567dull,
         {32, -3, -4, 32, -4, 32, 32, -3, -4, 32, -4, 32}},
        {1920, 1080, 1280, 720, 1, 3, 0, 0, {9, 2, 4}, {9, 2, 4}, 0xd4e819ec2d1bb579ull,
         {352, -52, -52, 352, -52, 352, 352, -52, -52, 352, -52, 352}},
        {1920, 1080, 768, 1080, 1, 2, 1, 0, {11, 0, 3}, {0, 0, 4}, 0x45039ba5e0707915ull,
         {26, -3, -3, 26, -3, 26, U, U, U, U, U, U}},
        {1280, 720, 1920, 1080, 1, 2, 1, 0, {5, 0, 4}, {5, 0, 4}, 0x965b253b3bf13c4eull,
         {69, 32, -4, 35, -4, 32, 69, 32, -4, 32, -4, 32}},
        {1920, 1080, 960, 1080, 0, 0, 1, 0, {5, 0, 4}, {0, 0, 4}, 0x3041a177b1e7a355ull,
         {32, 0, 32, 0, 32, 0, U, U, U, U, U, U}},
        {1920, 1080, 640, 360, 0, 0, 0, 1, {7, 0, 4}, {7, 0, 4}, 0xc070e8f61413ddcdull,
         {341, 0, 0, 0, 0, 0, 341, 0, 0, 0, 0, 0}},
        {1920, 1080, 960, 540, 2, 0, 1, 2, {1, 0, 4}, {1, 0, 4}, 0x882c32c243fc0b51ull,
         {63, 63, 0, 0, 0, 0, 63, 63, 0, 0, 0, 0}},
        {1920, 1080, 960, 540, 3, 1, 0, 0, {5, 0, 4}, {5, 0, 4}, 0x03f1532ddcc12d11ull,
         {256, 64, 256, 0, 256, 0, 256, 64, 256, 0, 256, 0}},
        {1920, 1080, 1440, 810, 4, 2, 1, 0, {7, 2, 4}, {7, 2, 4}, 0x486c60a201e04a13ull,
         {50, -2, -2, 50, -2, 48, 50, -2, -2, 48, -2, 48}},
        {1280, 720, 1920, 1080, 4, 2, 0, 1, {5, 0, 4}, {5, 0, 4}, 0x340a219a11c0c06dull,
         {511, 158, 9, 372, 1, 354, 511, 158, 1, 372, 1, 354}},
        {1920, 1080, 960, 540, 5, 4, 1, 0, {17, 2, 3}, {17, 2, 3}, 0x6fef8a497c1b0059ull,
         {32, -4, 0, 2, 0, 2, 32, -4, 0, 2, 0, 2}},
        {1920, 1080, 600, 400, 6, 1, 1, 0, {5, 0, 4}, {3, 0, 4}, 0x787ae127a9f7a32eull,
         {26, 13, 26, 0, 26, 0, 21, 21, 0, 0, 0, 0}},
        {1920, 1080, 960, 540, 7, 0, 0, 2, {3, 0, 4}, {3, 0, 4}, 0x2454a60edb387545ull,
         {0, 0, 512, 0, 512, 0, 0, 0, 512, 0, 512, 0}},
        {720, 480, 1920, 1080, 8, 0, 1, 0, {5, 0, 4}, {5, 0, 4}, 0x29586d788523bbaeull,
         {71, 60, -6, 11, -6, 11, 71, 55, -6, 1, -6, 1}},
        {4096, 2160, 32, 16, 1, 2, 1, 0, {127, 0, 0}, {127, 0, 0}, 0xfbcf65a4e94778c1ull,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1000, 100, 998, 50, 1, 2, 0, 0, {5, 0, 4}, {9, 2, 4}, 0xfcd2d6c931f48389ull,
         {511, 1, 1, 511, 1, 511, 258, -21, -25, 254, -25, 254}},
        {1920, 1080, 300, 200, 1, 2, 1, 1, {27, 2, 2}, {23, 2, 2}, 0x916e526582000204ull,
         {38, -3, -2, 0, -2, 0, 37, -3, -1, 0, -1, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cw << "x" << r.ch << "->" << r.sw << "x" << r.sh << " filter " << r.filter
                                        << " p " << r.p << " mode " << r.mode << " src_sel " << r.src_sel);
        coeff_buf b;
        PpUnitIntConfig u = scaler_unit(r.cw, r.ch, r.sw, r.sh, r.filter, r.p);
        // Has to be set before the buffer is built below, because scaler_unit leaves it at 0.
        u.src_sel_mode = r.src_sel;
        b.attach(u);
        ReInitPpUnitLanczosData(r.mode, &u);
        EXPECT_EQ(u.x_taps, r.x[0]);
        EXPECT_EQ(u.x_tap_offset, r.x[1]);
        EXPECT_EQ(u.x_phase_class, r.x[2]);
        EXPECT_EQ(u.y_taps, r.y[0]);
        EXPECT_EQ(u.y_tap_offset, r.y[1]);
        EXPECT_EQ(u.y_phase_class, r.y[2]);
        // The edge sums are also part of the hash. Comparing them one by one as well tells a wrong
        // sum apart from a wrong table when a row fails.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(b.e[512 + i], r.sums[i]) << "entry " << 512 + i;
            EXPECT_EQ(b.e[528 + i], r.sums[6 + i]) << "entry " << 528 + i;
        }
        EXPECT_EQ(fnv1a(b.e.data(), PP_LANCZOS_ENTRIES), r.hash) << std::hex << fnv1a(b.e.data(), PP_LANCZOS_ENTRIES);
        // The hash stops at PP_LANCZOS_ENTRIES, so this loop covers the rest of the allocation,
        // where nothing may be written.
        for (std::size_t i = PP_LANCZOS_ENTRIES; i < b.e.size(); ++i) ASSERT_EQ(b.e[i], U) << i;
    }
}

TEST_F(vdec_ppu_cfg, field_pictures_refresh_the_vertical_edge_sums_for_half_heights) {
    // Ratios whose phases at the bottom edge differ between the frame and the field heights;
    // the answers come from scaler_coeff_model.py, as the table above.
    struct row {
        ZV_U32 ch, sh, filter, p, mode, src_sel;
        // The first two sums are the same for frame and field, as they belong to the top edge.
        // Only the later ones change with the height.
        int16_t frame[6], field[6];  // entries 528 to 533
    };
    const row rows[] = {
        {1079, 333, 4, 2, 0, 1, {335, -20, -5, 28, -21, 0}, {335, -20, -21, 0, 22, 0}},
        {1080, 719, 1, 3, 0, 2, {165, -37, -7, 21, 11, -46}, {165, -37, 11, -46, -25, 124}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.ch << "->" << r.sh << " filter " << r.filter);
        coeff_buf b;
        // The width is left unscaled, so only the vertical table and its sums come into play.
        PpUnitIntConfig u[3] = {scaler_unit(1920, r.ch, 1920, r.sh, r.filter, r.p), {}, {}};
        u[0].src_sel_mode = r.src_sel;
        b.attach(u[0]);
        ReInitPpUnitLanczosData(r.mode, &u[0]);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(b.e[528 + i], r.frame[i]) << "frame entry " << 528 + i;
        const std::vector<int16_t> before = b.e;
        // The second argument is 1 for a field picture. The call recomputes the six vertical sums
        // from the table already in the buffer, so ReInitPpUnitLanczosData must have run first.
        PPCalcLanczosBoundaryCoeffs(&hw, 1, u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(b.e[528 + i], r.field[i]) << "field entry " << 528 + i;
        // A field picture must leave both coefficient tables and the horizontal sums untouched.
        for (int i = 0; i < 528; ++i) ASSERT_EQ(b.e[i], before[i]) << i;
        // Going back to a frame has to restore the original sums. The call works from the table
        // and not from the previous sums, so fields and frames can alternate.
        PPCalcLanczosBoundaryCoeffs(&hw, 0, u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(b.e[528 + i], r.frame[i]) << "frame again, entry " << 528 + i;
    }
}

TEST_F(vdec_ppu_cfg, lanczos_units_skipped_and_field_sums) {
    coeff_buf b0, b1;
    PpUnitIntConfig u[3] = {scaler_unit(1920, 1080, 960, 540, 1, 2), scaler_unit(1920, 1080, 960, 540, 1, 2), {}};
    b0.attach(u[0]);
    b1.attach(u[1]);
    u[1].lanczos_mem.size = 100;  // too small to hold the table: skipped with a log line
    const ZV_U32 one = 1;
    // With a count of 1, unit 0 is built and unit 1 is switched off, so its buffer keeps the fill
    // value.
    InitPpUnitLanczosData(&one, 1, u);  // unit 1 beyond the count is disabled
    EXPECT_EQ(u[1].enabled, 0u);
    EXPECT_EQ(b1.e[0], 0x5555);
    // The steps below need vertical sums, and those exist only when the height is scaled.
    ASSERT_EQ(u[0].y_taps, 9u);
    const std::vector<int16_t> frame = b0.e;

    DecHwFeatures f = hw;
    // Overwriting the sums first proves that the next call writes all six of them, rather than
    // leaving the correct old values in place.
    for (int i = 528; i < 534; ++i) b0.e[i] = 0x5555;
    PPCalcLanczosBoundaryCoeffs(&f, 0, u);
    EXPECT_EQ(b0.e, frame);  // a frame picture gives the same sums
    for (int i = 528; i < 534; ++i) b0.e[i] = 0x5555;
    PPCalcLanczosBoundaryCoeffs(&f, 1, u);
    for (int i = 528; i < 534; ++i) EXPECT_NE(b0.e[i], 0x5555) << i;
    for (int i = 0; i < 528; ++i) ASSERT_EQ(b0.e[i], frame[i]) << i;

    // A unit without a buffer is skipped; a zero crop builds nothing.
    PpUnitIntConfig bare = scaler_unit(1920, 1080, 960, 540, 1, 2);
    // No buffer is attached, so the unit is skipped before even its tap count is set.
    ReInitPpUnitLanczosData(1, &bare);
    EXPECT_EQ(bare.x_taps, 0u);
}

TEST_F(vdec_ppu_cfg, multi_core_split_without_module_memory) {
    // Outside a card process module memory is not available: the range arrays cannot be
    // allocated and the split counts as supported (the card test checks the column map).
    PpUnitIntConfig u = scaler_unit(1920, 1080, 960, 540, 1, 2);
    // The same three values serve both calls below; only the pixel width and the crop position
    // change between them.
    const ZV_U8 narrow[] = {0, 1, 2};
    EXPECT_EQ(PPCheckMutiCoreSupport(&u, 1, 0, 3, narrow), 1u);  // 8-bit: not checked
    // Both calls return 1, so the log is what tells the two paths apart. An 8-bit unit returns
    // before it tries to allocate anything.
    EXPECT_FALSE(logged("failed!"));
    u.pixel_width = 10;
    u.crop.x = 100;
    EXPECT_EQ(PPCheckMutiCoreSupport(&u, 1, 0, 3, narrow), 1u);
    // At 10 bits the check gets as far as the allocation, fails there and still answers that the
    // split is supported.
    EXPECT_TRUE(logged("alloc 8 failed!")) << all_lines();
}


// ---- unit registers ----

struct image {
    ZV_U32 w[ZV_VDEC_REG_WORDS] = {};
    image() { w[0] = 0x90010000u; }
    // Here u selects the unit's own register block, whereas global reads a field that the units
    // share.
    ZV_U32 unit(ZV_U32 id, ZV_U32 u) const { return GetPpuRegister(w, id, u); }
    ZV_U32 global(ZV_U32 id) const { return GetDecRegister(w, id); }
};

// Units as a channel sets them, converted and checked for a 1920x1080 8-bit 4:2:0 picture.
bool checked_units(const DecHwFeatures& hw, PpUnitIntConfig in[3], std::function<void(PpUnitConfig*)> edit) {
    PpUnitConfig ext[3];
    // Unlike ext_units this leaves the three units disabled, so each test enables the ones it
    // wants in edit. The filter settings are the same.
    for (int i = 0; i < 3; ++i) {
        ext[i] = PpUnitConfig{};
        ext[i].ppu_id = static_cast<ZV_U32>(i);
        ext[i].pp_filter = 1;
        ext[i].x_filter_param = ext[i].y_filter_param = 2;
    }
    edit(ext);
    PpUnitSetIntConfig(in, ext, 8, 1, 0, 1);
    // The converted units stay in the caller's array, with crop, scale and strides filled in by
    // the check. They should be used only when this returns true.
    return CheckPpUnitConfig(&hw, 1920, 1080, 0, 8, in) == 0;
}

TEST_F(vdec_ppu_cfg, unit_registers) {
    PpUnitIntConfig in[3] = {};
    ASSERT_TRUE(checked_units(hw, in, [](PpUnitConfig* e) {
        e[0].enabled = 1;
        e[0].crop = {1, 1, 64, 32, 1280, 720};
        e[0].scale = {1, 0, 0, 0, 640, 360};
        e[0].cr_first = 1;
        e[2].enabled = 1;  // whole picture, unscaled
    }));
    // Set after the check, since checked_units converts from records that carry no address.
    in[0].pp_bus_address = 0x1234500000ull;
    in[2].pp_bus_address = 0x40000000ull;
    ASSERT_EQ(CalcPpUnitBufferSize(in, 0) != ZV_PPU_SIZE_FAILED, true);
    image img;
    // The low half of the last argument, 3, turns up as VdGrp=3 in the log line expected below.
    PPSetRegs(img.w, &hw, in, 0x40000000ull, 0, 0, (7ull << 32) | 3);
    // One bit for each enabled unit: bit 0 and bit 2 make 5.
    EXPECT_EQ(img.global(VDF_PP_UNITS_E), 5u);
    EXPECT_TRUE(logged("VdGrp=3, HWIF_PP_OUT_E_U pp_enabled:5"));
    // Unit 0: crop in units of 2 (crop_align_shift 1), down-scale by 2 both ways.
    EXPECT_EQ(img.unit(VDF_PPU_CR_FIRST, 0), 1u);
    EXPECT_EQ(img.unit(VDF_PPU_OUT_FORMAT, 0), 0u);
    EXPECT_EQ(img.unit(VDF_PPU_CROP_X, 0), 32u);
    EXPECT_EQ(img.unit(VDF_PPU_CROP_Y, 0), 16u);
    EXPECT_EQ(img.unit(VDF_PPU_CROP_W, 0), 640u);
    EXPECT_EQ(img.unit(VDF_PPU_CROP_H, 0), 360u);
    EXPECT_EQ(img.unit(VDF_PPU_SCALE_W, 0), 640u);
    EXPECT_EQ(img.unit(VDF_PPU_SCALE_H, 0), 360u);
    // Mode 2 is down-scaling; the unscaled unit 2 below has mode 0.
    EXPECT_EQ(img.unit(VDF_PPU_MODE_X, 0), 2u);
    EXPECT_EQ(img.unit(VDF_PPU_MODE_Y, 0), 2u);
    // The step is the ratio with 16 fraction bits: 1280 / 640 = 2.0, which is 2 x 65536 = 131072.
    EXPECT_EQ(img.unit(VDF_PPU_STEP_X, 0), 131072u);
    EXPECT_EQ(img.unit(VDF_PPU_STEP_Y, 0), 131072u);
    // The crop width with 16 fraction bits plus half the output width for rounding: 83886080 +
    // 320. Dividing 640 x 2^32 by it gives 32767.875, so the register holds 32767, just under one
    // half in 16 fraction bits.
    const uint64_t t = 1280ull * 65536 + 320;
    EXPECT_EQ(img.unit(VDF_PPU_INV_X, 0), static_cast<ZV_U32>((640ull << 32) / t) & 0x3FFFF);
    EXPECT_EQ(img.unit(VDF_PPU_TAPS_X, 0), in[0].x_taps - in[0].x_tap_offset);
    // The register holds the class plus one, so class 4 is written as 5.
    EXPECT_EQ(img.unit(VDF_PPU_PHASE_X, 0), in[0].x_phase_class + 1);
    EXPECT_EQ(img.unit(VDF_PPU_YSTRIDE, 0), 640u);
    EXPECT_EQ(img.unit(VDF_PPU_CSTRIDE, 0), 640u);
    EXPECT_EQ(img.unit(VDF_PPU_SHAPER_PAD, 0), 1u);
    // The unit's own address is used, not the base passed to PPSetRegs. 0x1234500000 splits into a
    // low word of 0x34500000 and a high word of 0x12.
    EXPECT_EQ(img.unit(VDF_PPU_LUMA_LO, 0), 0x34500000u);
    EXPECT_EQ(img.unit(VDF_PPU_LUMA_HI, 0), 0x12u);
    // Chroma follows directly after the luma plane of 640 x 360 bytes.
    EXPECT_EQ(img.unit(VDF_PPU_CHROMA_LO, 0), 0x34500000u + 640u * 360u);
    // Unit 2: crop equal to the scale size.
    EXPECT_EQ(img.unit(VDF_PPU_MODE_X, 2), 0u);
    EXPECT_EQ(img.unit(VDF_PPU_FACTOR_X, 2), 1u);
    EXPECT_EQ(img.unit(VDF_PPU_INV_X, 2), 0u);
    // The two directions differ when nothing is scaled: the horizontal step is 65536, which is
    // 1.0, while the vertical step is 0.
    EXPECT_EQ(img.unit(VDF_PPU_STEP_X, 2), 65536u);
    EXPECT_EQ(img.unit(VDF_PPU_MODE_Y, 2), 0u);
    EXPECT_EQ(img.unit(VDF_PPU_FACTOR_Y, 2), 1u);
    EXPECT_EQ(img.unit(VDF_PPU_STEP_Y, 2), 0u);
    EXPECT_EQ(img.unit(VDF_PPU_YSTRIDE, 2), 1920u);
    EXPECT_EQ(img.unit(VDF_PPU_LUMA_LO, 2), 0x40000000u);
    EXPECT_EQ(img.unit(VDF_PPU_CHROMA_LO, 2), 0x40000000u + 1920u * 1080u);
    // Unit 1 is off: its block stays empty.
    for (ZV_U32 w = 384 + 64; w <= 412 + 64; ++w) EXPECT_EQ(img.w[w], 0u) << w;

    // Without 64-bit addresses the high half is refused and 0 is written.
    DecHwFeatures narrow = hw;
    narrow.word[DHF_ADDR64] = 0;
    image low;
    // A marker in unit 0's high address word, so that a word left alone can be told apart from one
    // written as 0.
    low.w[385] = 0xDEAD;
    clear();
    PPSetRegs(low.w, &narrow, in, 0x40000000ull, 0, 0, 7ull << 32);
    EXPECT_TRUE(logged("assert: invalid param."));
    EXPECT_EQ(low.unit(VDF_PPU_LUMA_HI, 0), 0xDEADu);  // not written at all
    EXPECT_EQ(low.unit(VDF_PPU_LUMA_LO, 0), 0x34500000u);

    // No post-processor scaler: nothing written.
    DecHwFeatures none = hw;
    none.word[DHF_PP_SCALER] = 0;
    image empty;
    PPSetRegs(empty.w, &none, in, 0, 0, 0, 0);
    // Even the mask of enabled units stays 0, although units 0 and 2 are enabled in the array.
    EXPECT_EQ(empty.global(VDF_PP_UNITS_E), 0u);
    EXPECT_EQ(empty.unit(VDF_PPU_SCALE_W, 0), 0u);
}

TEST_F(vdec_ppu_cfg, rgb_unit_registers) {
    PpUnitIntConfig in[3] = {};
    ASSERT_TRUE(checked_units(hw, in, [](PpUnitConfig* e) {
        e[0].enabled = 1;
        e[0].rgb_planar = 1;
        e[0].rgb_format = 84;  // code 1: planes in reverse register order
        e[0].rgb_stan = 3;
        e[0].video_range = 1;
    }));
    ASSERT_EQ(in[0].rgb_format, 1u);
    ASSERT_NE(CalcPpUnitBufferSize(in, 0), ZV_PPU_SIZE_FAILED);
    image img;
    const uint64_t base = 0x50000000ull;
    // No pp_bus_address is set, so the planes are placed from the base passed here. The bottom
    // field starts one stride further down, at base + 1920.
    PPSetRegs(img.w, &hw, in, base, 0, 1, 7ull << 32);  // bottom field: one line down
    // The size of one plane, 2073600 bytes. With code 1 plane 2 comes first in memory, plane 1 one
    // size later and plane 0 two sizes later.
    const uint64_t m = 1920ull * 1080, line = 1920;
    EXPECT_EQ(img.unit(VDF_PPU_PLANE2_LO, 0), static_cast<ZV_U32>(base + line));
    EXPECT_EQ(img.unit(VDF_PPU_PLANE1_LO, 0), static_cast<ZV_U32>(base + line + m));
    EXPECT_EQ(img.unit(VDF_PPU_PLANE0_LO, 0), static_cast<ZV_U32>(base + line + 2 * m));
    EXPECT_EQ(img.global(VDF_PP_RGB_C0), 19077u);
    EXPECT_EQ(img.global(VDF_PP_RGB_C1), 29372u);
    EXPECT_EQ(img.global(VDF_PP_RGB_C2), 8731u);
    EXPECT_EQ(img.global(VDF_PP_RGB_C3), 3494u);
    EXPECT_EQ(img.global(VDF_PP_RGB_C4), 34610u);
    EXPECT_EQ(img.global(VDF_PP_VIDEO_RANGE), 1u);
    EXPECT_EQ(img.global(VDF_PP_RANGE_MAX), 255u);
    // Planar and interleaved RGB share format 11. The code and planar registers below tell them
    // apart.
    EXPECT_EQ(img.unit(VDF_PPU_OUT_FORMAT, 0), 11u);
    EXPECT_EQ(img.unit(VDF_PPU_RGB_CODE, 0), 1u);
    EXPECT_EQ(img.unit(VDF_PPU_RGB_PLANAR, 0), 1u);
}

TEST_F(vdec_ppu_cfg, compressed_unit_registers) {
    PpUnitIntConfig in[3] = {};
    ASSERT_TRUE(checked_units(hw, in, [](PpUnitConfig* e) {
        e[0].enabled = 1;
        e[0].tiled_e = 1;
        e[0].zv_fbc_complevel = 4;
    }));
    in[0].pp_bus_address = 0x60000000ull;
    image img;
    PPSetRegs(img.w, &hw, in, 0, 0, 0, 5ull << 32);
    const ZV_U32 ys = in[0].ystride;
    // The unit asked only for tiled_e and a level; mode 3 was filled in on the way here.
    EXPECT_EQ(img.unit(VDF_PPU_AFBC_MODE, 0), 3u);
    // Compressed units write their stride in units of 8 bytes, while in[0].ystride keeps the byte
    // value.
    EXPECT_EQ(img.unit(VDF_PPU_YSTRIDE, 0), ys >> 3);
    EXPECT_EQ(in[0].luma_size, ys * 1080u * 128u / 256u);  // half of ys x h at level 4
    EXPECT_EQ(img.unit(VDF_PPU_CHROMA_LO, 0), 0x60000000u + in[0].luma_size);
    // Rewrites the tiling fields in an image that is already filled. The strides have to change
    // along with them, because their unit depends on whether the output is compressed.
    PPSetFbcRegs(img.w, &hw, in, 1);  // several tiles: no tiling, unshifted strides
    EXPECT_EQ(img.unit(VDF_PPU_TILED_E, 0), 0u);
    EXPECT_EQ(img.unit(VDF_PPU_AFBC_MODE, 0), 0u);
    EXPECT_EQ(img.unit(VDF_PPU_YSTRIDE, 0), ys);
    // The same call with 0 brings the tiled settings back, so the two states can follow each other
    // on one image.
    PPSetFbcRegs(img.w, &hw, in, 0);
    EXPECT_EQ(img.unit(VDF_PPU_TILED_E, 0), 1u);
    EXPECT_EQ(img.unit(VDF_PPU_AFBC_MODE, 0), 3u);
    EXPECT_EQ(img.unit(VDF_PPU_YSTRIDE, 0), ys >> 3);
}

// Up-scaling by more than 3 is split into a first stage to up_height or up_width and a whole
// factor. Here 100 to 600 becomes 300 x 2.
TEST_F(vdec_ppu_cfg, upscale_split) {
    struct row {
        ZV_U32 b, c, field, want_size, want_factor;
    };
    // An exact split has stage size times factor equal to the target. 700 must give 140 x 5 and
    // not 175 x 4, and 1000 must give 200 x 5 and not 250 x 4, although each of these divides
    // evenly. 701 has no such divisor, so 701 / 3 is rounded up to 234.
    const row rows[] = {
        {100, 250, 0, 250, 1},  // within 3x: one stage
        {100, 600, 0, 300, 2},  // exact split at 3x
        {100, 700, 0, 140, 5},  // exact split below 3x
        {100, 701, 0, 234, 3},  // no exact split: where the factor steps
        {100, 600, 1, 300, 2},
        {100, 1000, 1, 200, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.b << " -> " << r.c << " field " << r.field);
        PpUnitIntConfig u{};
        u.crop.width = u.crop.height = r.b;
        u.scale.width = u.scale.height = r.c;
        PPSplitUpscale(&u, r.field);
        EXPECT_EQ(u.up_height, r.want_size);
        EXPECT_EQ(u.up_factor_y, r.want_factor);
        // The horizontal results are compared for frame pictures only; a field row checks just the
        // vertical split.
        if (!r.field) {
            EXPECT_EQ(u.up_width, r.want_size);
            EXPECT_EQ(u.up_factor_x, r.want_factor);
        }
    }
}

TEST_F(vdec_ppu_cfg, coefficient_address_registers) {
    PpUnitIntConfig in[3] = {};
    // Unit 0 stays off on purpose, to show that the shared high address comes from the first
    // enabled unit and not from index 0.
    in[1].enabled = in[2].enabled = 1;
    in[1].lanczos_bus[0] = 0x100000000ull;
    in[1].lanczos_bus[1] = 0x200000000ull;
    in[1].lanczos_x_bus[1] = 0x3000ull;
    in[2].lanczos_y_bus[1] = 0x4000ull;
    in[1].lanczos_stride = 0x1000;
    image img;
    // The last argument picks entry 1 of the address arrays. Bus address 0x200000000 therefore
    // gives a high word of 2, and both register sets receive the same values.
    PPSetLancozsScaleRegs(img.w, &hw, in, 1);
    EXPECT_EQ(img.global(VDF_PP_LANCZOS_HI), 2u);  // the first enabled unit's entry 1
    EXPECT_EQ(img.global(VDF_PP_LANCZOS2_HI), 2u);
    EXPECT_EQ(img.unit(VDF_PPU_LANCZOS_X_LO, 1), 0x3000u);
    EXPECT_EQ(img.unit(VDF_PPU_LANCZOS_X2_LO, 1), 0x3000u);
    EXPECT_EQ(img.unit(VDF_PPU_LANCZOS_Y_LO, 2), 0x4000u);
    EXPECT_EQ(img.unit(VDF_PPU_LANCZOS_Y2_LO, 2), 0x4000u);
    image multi;
    // Here the last argument counts strides from entry 0: 0x100000000 + 2 x 0x1000 goes to the
    // first set, and the second set gets one stride less.
    PPSetLancozsMutiCoreScaleRegs(multi.w, &hw, in, 2);
    EXPECT_EQ(multi.global(VDF_PP_LANCZOS_LO), 0x2000u);  // base + 2 x stride
    EXPECT_EQ(multi.global(VDF_PP_LANCZOS2_LO), 0x1000u);  // base + 1 x stride
    EXPECT_EQ(multi.global(VDF_PP_LANCZOS_HI), 1u);
    DecHwFeatures off = hw;
    // Without post-processor support the address register keeps its initial 0, even though units 1
    // and 2 are enabled.
    off.word[DHF_PP_SUPPORT] = 0;
    image none;
    PPSetLancozsScaleRegs(none.w, &off, in, 0);
    EXPECT_EQ(none.global(VDF_PP_LANCZOS_HI), 0u);
}

}  // namespace
