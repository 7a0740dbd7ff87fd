// zv_vpp's pure parts inside a kernel of the test process: picture, frame, filter and crop
// limits, slice counts, down-scaler constraints, and the scaler coefficient tables and sums.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "zv_kernel_fixture.hpp"
#include "zv_ivps_internal.h"
#include "zv_vpp_drv.h"

namespace {

// Each test boots a fresh kernel, calls driver functions directly and compares return codes, log
// text and register writes with worked-out values. The helpers frame, filter and attr_of build
// zeroed records with just a format and a size, so a test switches on the one thing it examines.
// Programming functions get a reg_log list: with a last argument of 0 their writes run at once and
// land in its writes vector, otherwise they are stored as batch entries. regs_of and batch_of turn
// those two outcomes into maps from register to value. The coefficient level array is driver state
// shared between tests.
class zv_vpp_kernel : public zv_test::kernel_fixture {
protected:
    void SetUp() override {
        boot("zv_vpp_kernel", {"zv_cmm.cmmpool=anonymous,0,0x40000000,64M"}, true);
        // The array is global, so a level set by one test could carry over into the next.
        // Expectations such as 96 in all four bytes of 0x07D8 in main_scaler_programming hold for
        // level 0.
        std::memset(vpp_scale_coef_level, 0, sizeof(vpp_scale_coef_level));
    }
};

// Fields not named here stay zero, which means no crop and no compression. The format is the
// driver's internal code, such as 0x800a, not the numbering that filter takes.
ivps_frame frame(u16 fmt, u16 w, u16 h, u32 stride) {
    ivps_frame f{};
    f.format = fmt;
    f.w = w;
    f.h = h;
    f.stride = stride;
    return f;
}

// The format here is the interface numbering (161, 3, 40 and so on), a different code space from
// the one in frame. Crop, in-place, scale mode and compression start at zero, and the checks
// accept that state.
ZV_IVPS_FILTER_T filter(s32 fmt, u32 w, u32 h, u32 stride) {
    ZV_IVPS_FILTER_T f{};
    f.bEngage = 1;
    f.eEngine = 3;
    f.eDstPicFormat = fmt;
    f.nDstPicWidth = w;
    f.nDstPicHeight = h;
    f.nDstPicStride = stride;
    return f;
}

TEST_F(zv_vpp_kernel, picture_bounds_and_alignment) {
    // Both ends of the ranges are inclusive: 16384x8192 and 8x2 pass. The refused rows mostly
    // break one rule each. Width 1921 comes with stride 1936 = 16 x 121, a good stride, so the odd
    // width is what fails. Width 16386 is even, so the range refuses it and not the parity, as the
    // first log line confirms.
    struct {
        u32 w, h, stride;
        s32 want;
    } cases[] = {
        {16384, 8192, 16384, 0}, {8, 2, 16, 0},          {16385, 8192, 16400, -10}, {16384, 8193, 16384, -10},
        {1921, 1080, 1936, -10}, {1920, 1081, 1920, -10}, {1920, 1080, 16392, -10}, {6, 2, 16, -10},
        {16386, 2, 16400, -10},  {8, 0, 16, -10},         {8, 8194, 16, -10},
    };
    for (auto& c : cases) EXPECT_EQ(vpp_picture_validity_check(c.w, c.h, c.stride), c.want) << c.w << "x" << c.h << "/" << c.stride;
    EXPECT_TRUE(logged("Invalid width 16386, [8 - 16384]"));
    EXPECT_TRUE(logged("[VPP]can not support picture(w:1921 h:1080 stride:1936)!"));
}

TEST_F(zv_vpp_kernel, input_frame_checks) {
    ivps_frame ok = frame(0x800a, 1920, 1080, 1920);
    EXPECT_EQ(vpp_para_validity_check(&ok), 0);
    // A null frame gives the ordinary refusal code and is not dereferenced.
    EXPECT_EQ(vpp_para_validity_check(nullptr), -10);

    ivps_frame bad_fmt = frame(0x0011, 1920, 1080, 1920);
    EXPECT_EQ(vpp_para_validity_check(&bad_fmt), -10);
    EXPECT_TRUE(logged("[VPP]input frame can not support format:17!"));

    // 1082 leaves 2 when divided by 4, while 1080 divides evenly. Stride 1920 is 15 x 128
    // throughout, so between the refusal and the later pass only the height changes.
    ivps_frame fbc = frame(0x800a, 1920, 1082, 1920);  // fine uncompressed, not compressed
    EXPECT_EQ(vpp_para_validity_check(&fbc), 0);
    fbc.fbc_en = 1;
    EXPECT_EQ(vpp_para_validity_check(&fbc), -10);
    EXPECT_TRUE(logged("error result:0xa"));
    fbc.h = 1080;
    EXPECT_EQ(vpp_para_validity_check(&fbc), 0);
    // Height is back at 1080 here, so the format alone can cause these refusals. Format 0x800b
    // passes below with the same compressed record.
    for (u16 f10 : {0x800c, 0x800e, 0x800f}) {
        fbc.format = f10;
        EXPECT_EQ(vpp_para_validity_check(&fbc), -10) << f10;
    }
    fbc.format = 0x800b;
    EXPECT_EQ(vpp_para_validity_check(&fbc), 0);

    ivps_frame odd = ok;
    odd.src_x0 = 3;  // refused with cropping off too
    EXPECT_EQ(vpp_para_validity_check(&odd), -10);

    // The sum of origin and size is held against the picture limits, not against this 1920x1080
    // frame. 16000 + 386 = 16386 exceeds 16384 and 8000 + 194 = 8194 exceeds 8192, while 16376 + 8
    // and 8190 + 2 land exactly on the limits and pass. The other refusals are width 6 (below 8),
    // height 1 and the odd width 9.
    struct {
        u16 x0, y0, w, h;
        s32 want;
    } crops[] = {{0, 0, 8, 2, 0},      {2, 2, 6, 2, -10},    {0, 0, 8, 1, -10},      {0, 0, 9, 2, -10},
                 {16000, 0, 386, 2, -10}, {0, 8000, 8, 194, -10}, {16376, 8190, 8, 2, 0}};
    for (auto& c : crops) {
        ivps_frame f = ok;
        f.crop_en = 1;
        f.src_x0 = c.x0;
        f.src_y0 = c.y0;
        f.src_w = c.w;
        f.src_h = c.h;
        EXPECT_EQ(vpp_para_validity_check(&f), c.want) << c.x0 << "," << c.y0 << " " << c.w << "x" << c.h;
    }
    // The log prints the return code as unsigned hex: fffffff6 is -10 in 32 bits.
    EXPECT_TRUE(logged("[VPP]crop info is illegal ret=fffffff6"));
}

TEST_F(zv_vpp_kernel, filter_checks) {
    ZV_IVPS_FILTER_T f = filter(161, 1280, 720, 3840);
    EXPECT_EQ(zvvpp_filter_attr_check(&f), 0);
    EXPECT_EQ(zvvpp_chn_filter_attr_check(&f), 0);

    ZV_IVPS_FILTER_T y400 = filter(0, 1280, 720, 1280);
    EXPECT_EQ(zvvpp_filter_attr_check(&y400), 0);
    EXPECT_EQ(zvvpp_chn_filter_attr_check(&y400), -10) << "sub-filters take no YUV400";
    // The checks accept different format lists and none stands in for another. Format 1 fails the
    // filter check but passes vpp_filter_validity_check, and format 224 does the reverse, so a new
    // format has to be considered for each of them.
    ZV_IVPS_FILTER_T planar = filter(1, 1280, 720, 1280);
    EXPECT_EQ(zvvpp_filter_attr_check(&planar), -10);
    EXPECT_EQ(vpp_filter_validity_check(&planar), 0) << "the attribute set takes planar";
    ZV_IVPS_FILTER_T bmp = filter(224, 1280, 720, 1280);
    EXPECT_EQ(zvvpp_filter_attr_check(&bmp), 0);
    EXPECT_EQ(vpp_filter_validity_check(&bmp), -10) << "no bitmap in the attribute set";

    ZV_IVPS_FILTER_T crop = f;
    crop.bCrop = 1;
    crop.tCropRect = {0, 0, 640, 360};
    EXPECT_EQ(zvvpp_filter_attr_check(&crop), 0);
    EXPECT_EQ(zvvpp_chn_filter_attr_check(&crop), -10);
    EXPECT_TRUE(logged("Subfilter don't support attr crop."));
    // 16000 + 400 = 16400 runs past the 16384 limit, although the width alone would be fine.
    crop.tCropRect = {16000, 0, 400, 360};
    EXPECT_EQ(zvvpp_filter_attr_check(&crop), -10);
    // The rectangle is made valid again before bInplace is set. The sub-filter check returns -10
    // for a crop anyway, so the log text is what shows that the in-place conflict was detected.
    crop.tCropRect = {0, 0, 640, 360};
    crop.bInplace = 1;
    EXPECT_EQ(zvvpp_chn_filter_attr_check(&crop), -10);
    EXPECT_TRUE(logged("[VPP]bInplace is not compatible with chn Crop[1]!"));

    ZV_IVPS_FILTER_T mode = f;
    mode.eScaleMode = 3;
    EXPECT_EQ(zvvpp_filter_attr_check(&mode), -10);

    // Compressed outputs: stride by 128, height by 4; lossy levels by bit depth.
    ZV_IVPS_FILTER_T fbc = filter(3, 1920, 1080, 1920);
    // Mode 1 passes with the level still 0, whereas mode 2 further down refuses level 0 for format
    // 40. The level therefore has to be filled in when changing from mode 1 to mode 2.
    fbc.tCompressInfo.enCompressMode = (ZV_COMPRESS_MODE_E)1;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), 0);
    // 1936 is a multiple of 16 but not of 128 (15 x 128 = 1920), so a stride that suits a plain
    // picture fails for a compressed one. It is put back before the height is tried, which keeps
    // each refusal down to one cause.
    fbc.nDstPicStride = 1936;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), -10);
    fbc.nDstPicStride = 1920;
    fbc.nDstPicHeight = 1082;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), -10);
    EXPECT_EQ(vpp_filter_validity_check(&fbc), -10);
    fbc.nDstPicHeight = 1080;
    fbc.tCompressInfo.enCompressMode = (ZV_COMPRESS_MODE_E)2;
    fbc.tCompressInfo.u32CompressLevel = 9;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), -10) << "8-bit refuses level 9";
    fbc.tCompressInfo.u32CompressLevel = 8;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), 0);
    fbc.eDstPicFormat = 40;  // 10-bit P101010
    // Level 10 passes for this format, although level 9 was already too high for the 8-bit one.
    // The upper limit depends on the format, so changing the format can invalidate a stored level.
    fbc.tCompressInfo.u32CompressLevel = 10;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), 0);
    fbc.tCompressInfo.u32CompressLevel = 0;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), -10);
    fbc.eDstPicFormat = 42;
    fbc.tCompressInfo.u32CompressLevel = 4;
    EXPECT_EQ(zvvpp_filter_attr_check(&fbc), -10);
    EXPECT_EQ(zvvpp_filter_attr_check(nullptr), -10);
}

TEST_F(zv_vpp_kernel, crop_attr_and_slices) {
    // The scale is the output size over the crop size: 1920 / 60 = 32 and 1088 / 34 = 32, so both
    // directions sit on the limit. At 1922 the width alone goes over it.
    ZV_IVPS_CROP_INFO_T c{1, 0, {0, 0, 60, 34}};
    EXPECT_EQ(zvvpp_wq_crop_attr_check(&c, 1920, 1088), 0) << "exactly 32 times up";
    EXPECT_EQ(zvvpp_wq_crop_attr_check(&c, 1922, 1088), -10);
    EXPECT_TRUE(logged("scaleup more than 32 times."));
    // The same limit holds going down: 4096 / 128 and 2048 / 64 are exactly 32, while 4096 / 126
    // is about 32.5.
    c.tCropRect = {0, 0, 4096, 2048};
    EXPECT_EQ(zvvpp_wq_crop_attr_check(&c, 128, 64), 0);
    EXPECT_EQ(zvvpp_wq_crop_attr_check(&c, 126, 64), -10);
    // Read as pixels, 4096 into 8 would be 512 times down. In mode 1 the size depends on the
    // picture, which is not an argument here. The test scale_factor_check_at_job_start covers per
    // mille crops once the frame is known.
    c.eCoordMode = 1;
    EXPECT_EQ(zvvpp_wq_crop_attr_check(&c, 8, 2), 0) << "per mille is not tested here";
    // The rectangle and output are those that passed in mode 0, so the unknown coordinate mode
    // itself is refused.
    c.eCoordMode = 2;
    EXPECT_EQ(zvvpp_wq_crop_attr_check(&c, 128, 64), -10);

    // The width is divided by 2048, rounded up, then raised to a power of two. 4097 needs 3 and
    // gets 4; 8193 needs 5 and gets 8. 16385 would need 9 and so 16, which is over the maximum of
    // 8, and the function logs that and falls back to 1.
    struct {
        u32 w, cnt;
    } slices[] = {{1920, 1}, {2048, 1}, {2049, 2}, {4096, 2}, {4097, 4}, {8193, 8}, {16384, 8}, {16385, 1}};
    for (auto& s : slices) EXPECT_EQ(vpp_slice_cnt_count(s.w), s.cnt) << s.w;
    EXPECT_TRUE(logged("slice_cnt: 16 is error, must between 1-8."));

    // The first argument is an index whose parity picks the limit: 0 accepts 4092 and 2 refuses
    // 4094, while 1 accepts 2044 and 3 refuses 2046. With the last argument set, 1920 = 15 x 128
    // passes and 1930 does not.
    EXPECT_EQ(vpp_scalerdown_width_check(0, 4092, 0), 0);
    EXPECT_EQ(vpp_scalerdown_width_check(2, 4094, 0), -10);
    EXPECT_EQ(vpp_scalerdown_width_check(1, 2044, 0), 0);
    EXPECT_EQ(vpp_scalerdown_width_check(3, 2046, 0), -10);
    EXPECT_EQ(vpp_scalerdown_width_check(0, 1920, 1), 0);
    EXPECT_EQ(vpp_scalerdown_width_check(0, 1930, 1), -10);
}

TEST_F(zv_vpp_kernel, down_scaler_constraints) {
    // 1920x1080 to 960x540: windows 3 both ways meet every condition.
    EXPECT_EQ(vppdev_scaledown_hardware_constraint(1920, 1080, 960, 540, 3, 3), 0);
    // Step 1.5 with window 3: below T(3) = 2048 in height first.
    EXPECT_EQ(vppdev_scaledown_hardware_constraint(1920, 1080, 1280, 720, 3, 3), 25);
    // Window 1 accepts the step of 1536 that window 3 refused, so a mild reduction has to run with
    // the smaller window.
    EXPECT_EQ(vppdev_scaledown_hardware_constraint(1920, 1080, 1280, 720, 1, 1), 0);
    // Width down, height up: T(3) is not 1024.
    EXPECT_EQ(vppdev_scaledown_hardware_constraint(1920, 540, 960, 1080, 3, 3), 27);
    // The last two arguments are the horizontal and the vertical window. The height grows here, so
    // just the vertical window drops to 1; in the mirrored case below it is the horizontal one.
    EXPECT_EQ(vppdev_scaledown_hardware_constraint(1920, 540, 960, 1080, 3, 1), 0);
    // Width up, height down.
    EXPECT_EQ(vppdev_scaledown_hardware_constraint(960, 1080, 1920, 540, 3, 3), 30);
    EXPECT_EQ(vppdev_scaledown_hardware_constraint(960, 1080, 1920, 540, 1, 3), 0);
    EXPECT_TRUE(logged("Not meeting hardware constraints. ret: 30"));
    // HW channels: odd ones need at least two times down.
    EXPECT_EQ(vppdev_hwchn_scaledown_hardware_constraint(0, 1920, 1080, 1280, 720, 1, 1), 0);
    EXPECT_EQ(vppdev_hwchn_scaledown_hardware_constraint(1, 1920, 1080, 1280, 720, 1, 1), 7);
    // Exactly two times down is enough for an odd channel, so the limit is inclusive.
    EXPECT_EQ(vppdev_hwchn_scaledown_hardware_constraint(1, 1920, 1080, 960, 540, 3, 3), 0);
    // The same sizes and windows gave 25 from vppdev_scaledown_hardware_constraint. The two
    // functions number their conditions separately, so their codes must not be compared with each
    // other.
    EXPECT_EQ(vppdev_hwchn_scaledown_hardware_constraint(0, 1920, 1080, 1280, 720, 3, 3), 5);
}

TEST_F(zv_vpp_kernel, coefficient_tables_sum_to_unity) {
    // Each table is a flat run of 40 words, 8 phases of 5 taps, with tap t of phase p at 5 * p +
    // t. A phase that sums to 128 leaves a flat area at its brightness, so an edited tap must be
    // balanced by another tap of the same phase.
    const u32* tables[] = {VPP_FILTER_CFG_MEAN5,     VPP_FILTER_CFG_MEAN3, VPP_FILTER_CFG_MEAN2, VPP_FILTER_CFG_FILTER2,
                           VPP_FILTER_CFG_TRIANGLE2, VPP_FILTER_CFG_CUBIC, VPP_FILTER_CFG_SIMPLE};
    for (const u32* t : tables)
        for (int p = 0; p < 8; p++) EXPECT_EQ(t[5 * p] + t[5 * p + 1] + t[5 * p + 2] + t[5 * p + 3] + t[5 * p + 4], 128u);
}

TEST_F(zv_vpp_kernel, boundary_sums_by_level) {
    struct {
        u32 level, head, tail;
    } cases[] = {{0, 96, 96}, {1, 86, 128}, {2, 128, 16}, {3, 128, 16}, {4, 128, 64}, {5, 128, 128}, {6, 128, 128}, {7, 128, 128}};
    for (auto& c : cases) {
        // The index is the scale range, the same number passed to the two sum functions, and the
        // value is the level chosen for that range.
        vpp_scale_coef_level[4] = c.level;
        EXPECT_EQ(vpp_get_scale_filter_sum_head(4), c.head) << c.level;
        EXPECT_EQ(vpp_get_scale_filter_sum_tail(4), c.tail) << c.level;
    }
    vpp_scale_coef_level[4] = 0;
    // From the low byte up, the word holds the horizontal tail, horizontal head, vertical tail and
    // vertical head. Level 0 with window 3 gives 96 (0x60) in each. With window 1 across, the two
    // low bytes become 128 and the vertical ones stay at 96.
    EXPECT_EQ(vpp_scale_filter_sum_word(0, 3, 3), 0x60606060u);
    EXPECT_EQ(vpp_scale_filter_sum_word(0, 1, 3), 128u | 128u << 8 | 96u << 16 | 96u << 24);
    // Larger steps give smaller range numbers: 1024 gives 8 and 2048 gives 4. The step of 3072 in
    // main_scaler_programming uses range 2.
    EXPECT_EQ(ivps_scale_range_transform(2048), 4) << "the boundary is greater than";
    EXPECT_EQ(ivps_scale_range_transform(1024), 8);
}

// A command list over a register log of the test.
struct reg_log {
    std::vector<vpp_cmd> buf;
    std::unique_ptr<vpp_cmd_list> list = std::make_unique<vpp_cmd_list>();
    std::vector<std::pair<u32, u32>> writes;
    explicit reg_log(u32 cap) : buf(cap) {
        // A zeroed list has no entries, no batches and no overflow mark, so tests may use it
        // without calling vpp_cmdq_reset first.
        std::memset(list.get(), 0, sizeof(vpp_cmd_list));
        // The list borrows the vector's storage, so buf must not be resized after this point.
        list->cmds = buf.data();
        list->cap = cap;
        // The lambda captures nothing and reaches the log through ctx, which lets it serve as a
        // plain C callback.
        list->write = [](void* ctx, u32 reg, u32 value) {
            static_cast<reg_log*>(ctx)->writes.emplace_back(reg, value);
        };
        // The list keeps this object's address, so a reg_log must stay where it was built for as
        // long as the list is used.
        list->ctx = this;
    }
};

TEST_F(zv_vpp_kernel, filter_words_placed_per_scaler) {
    // 80 entries hold exactly two coefficient sets of 8 x 5 = 40 words, so the third set further
    // down finds the list full.
    reg_log r(80);
    vpp_cmd_list* list = r.list.get();
    // Level 0, window 1 across and 3 down: FILTER2 horizontally, MEAN5 vertically.
    ASSERT_EQ(vpp_scale_filter_attr_config(list, 0, 2, 1, 3, 1), 0);
    ASSERT_EQ(list->cnt, 40u);
    // The vertical tap sits in the low byte and the horizontal one above it: 32 is MEAN5's first
    // tap and 112 is FILTER2's.
    EXPECT_EQ(r.buf[0].value, 32u | 112u << 8);
    EXPECT_EQ(r.buf[0].reg, 0x3D0u + 2 * 0x418u);
    // Entry 39 is phase 7, tap 4: 0x3D0 + 4 * 4 = 0x3E0, plus 7 phase steps of 0x80 and two scaler
    // steps of 0x418.
    EXPECT_EQ(r.buf[39].reg, 0x3E0u + 7 * 0x80u + 2 * 0x418u);
    // Level 2 at 3x3: MEAN2 both ways.
    vpp_scale_coef_level[3] = 2;
    ASSERT_EQ(vpp_scale_filter_attr_config(list, 3, 0, 3, 3, 1), 0);
    ASSERT_EQ(list->cnt, 80u);
    // The first 40 entries belong to the earlier call, and 6 is 5 * 1 + 1 within the second set.
    EXPECT_EQ(r.buf[40 + 6].value, 14u | 14u << 8);  // phase 1 tap 1
    // At level 2 the head is 128 and the tail 16, and the tail takes the lower byte of each pair.
    EXPECT_EQ(vpp_scale_filter_sum_word(3, 3, 3), 16u | 128u << 8 | 16u << 16 | 128u << 24);
    EXPECT_TRUE(r.writes.empty());
    // A full list refuses the batch and marks the job; a direct write goes to the window.
    EXPECT_EQ(vpp_scale_filter_attr_config(list, 0, 0, 3, 3, 1), -10);
    EXPECT_EQ(list->cnt, 80u);
    EXPECT_EQ(vpp_cmdq_check(list), -10);
    vpp_scale_coef_level[0] = 9;  // out of range: FILTER2 both ways
    // A direct write takes no entry, so it still works on a list that is full and marked.
    ASSERT_EQ(vpp_scale_filter_attr_config(list, 0, 1, 3, 3, 0), 0);
    ASSERT_EQ(r.writes.size(), 40u);
    EXPECT_EQ(r.writes[0], std::make_pair(0x3D0u + 0x418u, 112u | 112u << 8));
    // Scalers are numbered 0 to 3; index 4 is refused.
    EXPECT_EQ(vpp_scale_filter_config(list, 4, VPP_FILTER_CFG_MEAN5, VPP_FILTER_CFG_MEAN5, 0), -10);
}

// Every tap of every phase lands where the engine reads it: the word of phase p, tap t at
// 0x3D0 + 0x80 p + 4 t of the scaler's registers, the vertical tap in bits 0-7 and the
// horizontal one in bits 8-15 (two tables that differ in each word tell a swap or a shift).
TEST_F(zv_vpp_kernel, every_coefficient_lands_where_the_engine_reads_it) {
    for (u32 scaler : {0u, 3u}) {
        reg_log r(80);
        // The horizontal table comes first in the argument list, yet it ends up in the upper byte
        // of the register.
        ASSERT_EQ(vpp_scale_filter_config(r.list.get(), scaler, VPP_FILTER_CFG_CUBIC, VPP_FILTER_CFG_MEAN5, 0), 0);
        ASSERT_EQ(r.writes.size(), 40u);
        // There are 40 writes and the loop finds 40 different registers, so together the two
        // checks exclude both a duplicate and a stray write.
        std::map<u32, u32> at(r.writes.begin(), r.writes.end());
        for (u32 p = 0; p < 8; p++)
            for (u32 t = 0; t < 5; t++) {
                const u32 reg = 0x3D0 + 0x80 * p + 4 * t + VPP_SCALER_STRIDE * scaler;
                ASSERT_EQ(at.count(reg), 1u) << scaler << " phase " << p << " tap " << t;
                EXPECT_EQ(at[reg] & 0xFF, VPP_FILTER_CFG_MEAN5[5 * p + t]) << scaler << " phase " << p << " tap " << t;
                EXPECT_EQ(at[reg] >> 8 & 0xFF, VPP_FILTER_CFG_CUBIC[5 * p + t]) << scaler << " phase " << p << " tap " << t;
            }
    }
}

TEST_F(zv_vpp_kernel, command_list_replays_one_batch_per_pass) {
    reg_log r(64);
    vpp_cmd_list* list = r.list.get();
    vpp_cmdq_reset(list);
    EXPECT_EQ(vpp_cpucmd_execute(list), 0) << "a one-pass job records no batch";

    // Three regions: region 0 direct, regions 1 and 2 as batches tagged 6 and 8.
    ASSERT_EQ(vpp_writel(list, 0x0078, 0x100010, 0), 0);
    for (u32 b = 1; b <= 2; b++) {
        // Table entries are written as value, then register, the opposite of vpp_writel's argument
        // order. For b = 1 the first entry puts 0x200020 into register 0x0078, as the replay below
        // shows.
        const vpp_cmd table[2] = {{0x200020u * b, 0x0078}, {b, 0x03C8}};
        ASSERT_EQ(vpp_batch_write(list, table, 2, b), 0);
        // Closing ends the batch and gives it the tag for its pass, 4 + 2 * b, so batches 1 and 2
        // carry 6 and 8.
        ASSERT_EQ(vpp_cmdq_batch_close(list, 4 + 2 * b), 0);
    }
    ASSERT_EQ(vpp_writel(list, VPP_REG_PASS_TAG, 4, 0), 0);
    ASSERT_EQ(vpp_writel(list, VPP_REG_START, 1, 0), 0);
    EXPECT_EQ(list->num, 2);
    EXPECT_EQ(r.writes.size(), 3u);
    // Clearing between passes makes each comparison cover one replay and none of the direct writes
    // of region 0.
    r.writes.clear();

    EXPECT_EQ(vpp_cpucmd_execute(list), 1);
    // The pass tag and the start register follow the two table entries. The start write has to
    // stay last, because the engine would otherwise begin with settings still incomplete. A return
    // of 1 means that a pass was started.
    EXPECT_EQ(r.writes, (std::vector<std::pair<u32, u32>>{{0x0078, 0x200020}, {0x03C8, 1}, {0x1E04, 6}, {0x0004, 1}}));
    r.writes.clear();
    EXPECT_EQ(vpp_cpucmd_execute(list), 1);
    EXPECT_EQ(r.writes, (std::vector<std::pair<u32, u32>>{{0x0078, 0x400040}, {0x03C8, 2}, {0x1E04, 8}, {0x0004, 1}}));
    EXPECT_EQ(vpp_cpucmd_execute(list), 0) << "no batch left: the job is finished";
    EXPECT_EQ(vpp_cmdq_check(list), 0);

    // Entry capacity: the job is marked and must be dropped; a reset clears the mark.
    vpp_cmdq_reset(list);
    s32 last = 0;
    // Entries 0 to 63 fit, and the try with i = 64 returns -10 and ends the loop. The refused
    // entry is not counted, so cnt stays at 64.
    for (u32 i = 0; i < 65 && last == 0; i++) last = vpp_writel(list, 0x10, i, 1);
    EXPECT_EQ(last, -10);
    EXPECT_EQ(list->cnt, 64u);
    EXPECT_EQ(vpp_cmdq_check(list), -10);
    vpp_cmdq_reset(list);
    EXPECT_EQ(vpp_cmdq_check(list), 0);
}

TEST_F(zv_vpp_kernel, command_list_holds_at_most_128_batches) {
    reg_log r(VPP_CMD_ENTRIES);
    vpp_cmd_list* list = r.list.get();
    vpp_cmdq_reset(list);
    // A batch may be closed without any entries, so this loop uses up the batch slots while the
    // entry buffer stays empty.
    for (u32 b = 0; b < VPP_CMD_BATCHES; b++) ASSERT_EQ(vpp_cmdq_batch_close(list, 4 + 2 * b), 0) << b;
    EXPECT_EQ(vpp_cmdq_batch_close(list, 4), -10);
    EXPECT_EQ(vpp_cmdq_check(list), -10);
    EXPECT_EQ(list->num, VPP_CMD_BATCHES);
    // The 128 accepted batches still replay although the list is marked. vpp_cpucmd_execute does
    // not stop at the mark, so the caller has to ask vpp_cmdq_check before it starts a job.
    u32 replayed = 0;
    while (vpp_cpucmd_execute(list)) replayed++;
    EXPECT_EQ(replayed, 128u);
}

// Zero in the remaining fields means a single output (fb_out_num 0), no aspect handling, no crop,
// and no engaged HW channel, overlay or mask.
std::unique_ptr<vpp_wq_attr> attr_of(u16 fmt, u16 w, u16 h, u32 stride) {
    auto a = std::make_unique<vpp_wq_attr>();
    std::memset(a.get(), 0, sizeof(vpp_wq_attr));
    a->out[0].format = fmt;
    a->out[0].width = w;
    a->out[0].height = h;
    a->out[0].stride = stride;
    return a;
}

TEST_F(zv_vpp_kernel, attribute_record_checks) {
    auto a = attr_of(0x8010, 1280, 720, 1280);
    EXPECT_EQ(vpp_attr_validity_check(a.get()), 0) << "YUV400 as the single output";
    a->fb_out_num = 1;
    EXPECT_EQ(vpp_attr_validity_check(a.get()), -10) << "not among fb_out_num outputs";
    // The format is logged in decimal: 0x8010 is 32784.
    EXPECT_TRUE(logged("[VPP] chn[0] attr can not support format:32784!"));
    a->out[0].format = 0x0009;
    a->fb_out_num = 3;
    a->out[1] = a->out[0];
    a->out[2] = a->out[0];
    EXPECT_EQ(vpp_attr_validity_check(a.get()), 0);
    // 1288 is not a multiple of 16. The fault sits in the third output, which shows that the check
    // goes past the first one.
    a->out[2].stride = 1288;
    EXPECT_EQ(vpp_attr_validity_check(a.get()), -10);
    a->out[2].stride = 3840;
    a->aspect_mode = VPP_ASPECT_MANUAL;
    // With aspect mode 0 the zeroed rectangles passed above. In manual mode they are tested, so
    // each of the three outputs gets a valid one before the width of the middle one is made too
    // small.
    a->out[1].dst = {0, 0, 640, 360};
    a->out[0].dst = a->out[2].dst = a->out[1].dst;
    EXPECT_EQ(vpp_attr_validity_check(a.get()), 0);
    a->out[1].dst.w = 6;
    EXPECT_EQ(vpp_attr_validity_check(a.get()), -10);
    a->fb_out_num = 33;
    EXPECT_EQ(vpp_attr_validity_check(a.get()), -10);

    auto h = attr_of(0x800a, 1920, 1080, 1920);
    EXPECT_EQ(vpp_hwchn_mode(h.get()), 0);
    // One engaged channel, here number 2 alone, is enough to put the job into HW-channel mode.
    h->chn[2].flags = 1;
    h->chn[2].format = 0x4009;
    h->chn[2].width = 640;
    h->chn[2].height = 360;
    h->chn[2].stride = 1920;
    EXPECT_EQ(vpp_hwchn_mode(h.get()), 1);
    s32 bad = -1;
    EXPECT_EQ(vpp_hwchn_attr_validity_check(h.get(), &bad), 0);
    h->chn[2].format = 0x0011;
    EXPECT_EQ(vpp_hwchn_attr_validity_check(h.get(), &bad), -10);
    // The output parameter names the refused channel, so the caller can tell which one to report.
    EXPECT_EQ(bad, 2);
}

TEST_F(zv_vpp_kernel, scale_factor_check_at_job_start) {
    ivps_frame f = frame(0x800a, 1920, 1080, 1920);
    auto a = attr_of(0x800a, 1920, 1080, 1920);
    // 1920 / 60 = 32 and 1080 / 34 is about 31.8, so the first row passes. Width 58 gives 33.1 and
    // height 32 gives 33.75. 8x2 would be 240 times down in width.
    struct {
        u16 ow, oh;
        s32 want;
    } cases[] = {{60, 34, 0}, {58, 34, -10}, {60, 32, -10}, {16384, 8192, 0}, {8, 2, -10}};
    for (auto& c : cases) {
        a->out[0].width = c.ow;
        a->out[0].height = c.oh;
        EXPECT_EQ(zvvpp_scale_factor_check(&f, a.get()), c.want) << c.ow << "x" << c.oh;
    }
    EXPECT_TRUE(logged("Scale param error, drop this frame."));
    // Exactly 32 times up from a crop passes; 33 times is refused.
    ivps_frame small = frame(0x800a, 64, 64, 64);
    a->out[0].width = 2048;
    a->out[0].height = 64;
    EXPECT_EQ(zvvpp_scale_factor_check(&small, a.get()), 0);
    a->out[0].width = 2112;
    EXPECT_EQ(zvvpp_scale_factor_check(&small, a.get()), -10);
    a->inplace = 1;
    EXPECT_EQ(zvvpp_scale_factor_check(&small, a.get()), 0) << "in-place jobs are not scaled";
    a->inplace = 0;

    // Crops by type: the forced rectangle beats the frame's own; per mille of the picture.
    a->out[0].width = 960;
    a->out[0].height = 540;
    a->out[0].crop_type = VPP_CROP_FORCE;
    a->out[0].crop = {1800, 0, 240, 540};
    EXPECT_EQ(zvvpp_scale_factor_check(&f, a.get()), -10) << "x0 + w beyond the picture";
    EXPECT_TRUE(logged("Crop X0: 1800 + W: 240 >= pic_width: 1920, close crop."));
    a->out[0].crop_type = VPP_CROP_PERMILLE;
    // Per mille of 1920x1080, this is a 960x540 crop at the centre, the same size as the output.
    // 500 + 500 just reaches 1000, while the 500 + 600 below goes past the right edge.
    a->out[0].crop = {500, 500, 500, 500};
    EXPECT_EQ(zvvpp_scale_factor_check(&f, a.get()), 0);
    a->out[0].crop = {500, 500, 600, 500};
    EXPECT_EQ(zvvpp_scale_factor_check(&f, a.get()), -10);
    a->out[0].crop_type = VPP_CROP_RECT;
    a->out[0].crop = {0, 0, 20, 20};  // 960 / 20 = 48 times up
    EXPECT_EQ(zvvpp_scale_factor_check(&f, a.get()), -10);
    // The output still carries the 20x20 rectangle that was refused just above, so a pass shows
    // that the frame's crop was used in its place. The order is thus the forced rectangle, the
    // frame's own crop, then the plain rectangle.
    ivps_frame own = f;
    own.crop_en = 1;
    own.src_w = 960;
    own.src_h = 540;
    EXPECT_EQ(zvvpp_scale_factor_check(&own, a.get()), 0) << "the frame's own crop before type 1";

    // HW channels: the widest output against the input, then each channel against the widest.
    auto h = attr_of(0x800a, 1920, 1080, 1920);
    // The initialiser is positional, so fields of vpp_chn_attr cannot be reordered without
    // changing these lines. From 1920 the widest output is 2 times up, and from 3840 down to 240
    // is 16 times, both within 32.
    h->chn[0] = {1, 0, {}, 0, 0x800a, 3840, 2160, {}, 3840, 3840, {}, {}};
    h->chn[1] = {1, 0, {}, 0, 0x800a, 240, 136, {}, 240, 240, {}, {}};
    EXPECT_EQ(zvvpp_scale_factor_check(&f, h.get()), 0);
    h->chn[1].width = 112;  // 3840 / 112 > 32
    EXPECT_EQ(zvvpp_scale_factor_check(&f, h.get()), -10);
    EXPECT_TRUE(logged("HWCHN[1] max width: 3840, output width: 112, scaledown more than 32 times"));
}

TEST_F(zv_vpp_kernel, slice_rule_aligns_widths) {
    ivps_frame f = frame(0x800a, 2732, 1080, 2736);
    f.crop_en = 1;
    f.src_w = 1366;
    f.src_h = 1080;
    auto a = attr_of(0x800a, 1366, 1080, 1376);
    // Width basis 2732 (frame) is not used: the crop width 1366 and output 1366 give one slice.
    EXPECT_EQ(vpp_slice_validity_check(&f, a.get(), 0), 1u);
    a->out[0].width = 3000;
    EXPECT_EQ(vpp_slice_validity_check(&f, a.get(), 0), 2u);
    // With two slices the width must be a multiple of 4 so that each half is even. 1366 becomes
    // 1364 = 2 x 682; rounding a crop down keeps it inside the picture.
    EXPECT_EQ(f.src_w, 1364) << "crop width rounded down";
    EXPECT_EQ(a->out[0].width, 3000);
    a->out[0].width = 2050;
    // The previous call rewrote the crop width in the frame itself, so it has to be set again. The
    // function changes both of its records, and later steps work with the adjusted widths.
    f.src_w = 1366;
    EXPECT_EQ(vpp_slice_validity_check(&f, a.get(), 0), 2u);
    EXPECT_EQ(a->out[0].width, 2052) << "output width rounded up";

    // Slicing is abandoned for compressed or P101010 pictures.
    ivps_frame wide = frame(0x800a, 3840, 2160, 3840);
    auto b = attr_of(0x800a, 3840, 2160, 3840);
    // This is the plain two-slice case. The steps after it change one field at a time and put it
    // back, so each fall to one slice has a single cause.
    EXPECT_EQ(vpp_slice_validity_check(&wide, b.get(), 0), 2u);
    b->out[0].fbc_en = 1;
    EXPECT_EQ(vpp_slice_validity_check(&wide, b.get(), 0), 1u);
    b->out[0].fbc_en = 0;
    wide.format = 0x800b;
    EXPECT_EQ(vpp_slice_validity_check(&wide, b.get(), 0), 1u);
    wide.format = 0x800a;
    wide.fbc_en = 1;
    EXPECT_EQ(vpp_slice_validity_check(&wide, b.get(), 0), 1u);
    wide.fbc_en = 0;
    // HW-channel mode: the widest engaged channel is the basis, its width aligned up.
    ivps_frame in = frame(0x800a, 1920, 1080, 1920);
    auto h = attr_of(0x800a, 640, 360, 640);
    h->chn[3] = {1, 0, {}, 0, 0x800a, 4098, 2160, {}, 4112, 4112, {}, {}};
    EXPECT_EQ(vpp_slice_validity_check(&in, h.get(), 0), 4u);
    // 4098 needs 3 slices, raised to 4. The width goes up to a multiple of 8, giving 4104, or 1026
    // pixels for each slice.
    EXPECT_EQ(h->chn[3].width, 4104);
    h->chn[3].fbc_en = 1;
    EXPECT_EQ(vpp_slice_validity_check(&in, h.get(), 0), 1u);
}

// Last value written to each register by a direct-write pass.
std::map<u32, u32> regs_of(const reg_log& r) {
    std::map<u32, u32> m;
    // A later write to the same register replaces the earlier one. Reading a missing key with []
    // inserts 0, so a test that must tell "never written" from "written 0" asks count first.
    for (auto& w : r.writes) m[w.first] = w.second;
    return m;
}

TEST_F(zv_vpp_kernel, main_scaler_programming) {
    struct {
        const char* name;
        u16 iw, ih, ow, oh;
        std::map<u32, u32> want;  // registers and their last values; 0 means written 0
        std::vector<u32> absent;
    } cases[] = {
        {"same size", 640, 360, 640, 360, {{0x03B4, 0}, {0x03C4, 0}, {0x03C8, 360u << 16 | 640}}, {0x03CC, 0x03B8}},
        {"down by 3", 1920, 1080, 640, 360,
         {{0x03B4, 0}, {0x03C4, 1}, {0x03CC, 3072u << 16 | 3072}, {0x07D0, 3}, {0x07D4, 3}, {0x03C8, 360u << 16 | 640},
          {0x07D8, 96u | 96u << 8 | 96u << 16 | 96u << 24}},
         {0x03B8}},
        {"up by 2", 960, 540, 1920, 1080,
         {{0x03B4, 1}, {0x03B8, 1080u << 16 | 1920}, {0x03BC, 512}, {0x03C0, 512}, {0x03C4, 0}, {0x03C8, 1080u << 16 | 1920}},
         {0x03CC}},
        {"width up, height down", 960, 540, 1920, 270,
         {{0x03B4, 1}, {0x03B8, 540u << 16 | 1920}, {0x03BC, 1024}, {0x03C0, 512}, {0x03C4, 1},
          {0x03CC, 2048u << 16 | 1024}, {0x07D4, 1}, {0x07D0, 3}, {0x03C8, 270u << 16 | 1920}},
         {}},
        {"33 times up leaves the pass alone", 32, 32, 1056, 32, {{0x03B4, 0}}, {0x03C8, 0x03B8}},
    };
    for (auto& c : cases) {
        // 16 entries are enough because the last argument of vppdev_resize is 0 and direct writes
        // use none; one coefficient set alone would need 40.
        reg_log r(16);
        ivps_frame f = frame(0x800a, c.iw, c.ih, c.iw);
        auto a = attr_of(0x800a, c.ow, c.oh, c.ow);
        vppdev_resize(r.list.get(), &f, a.get(), 0, 1, 0);
        auto m = regs_of(r);
        for (auto& [reg, value] : c.want) {
            ASSERT_TRUE(m.count(reg)) << c.name << " reg 0x" << std::hex << reg;
            EXPECT_EQ(m[reg], value) << c.name << " reg 0x" << std::hex << reg;
        }
        for (u32 reg : c.absent) EXPECT_FALSE(m.count(reg)) << c.name << " reg 0x" << std::hex << reg;
    }
    // Down by 3 fetches scaler 0's MEAN5 coefficients and its scale range (2).
    reg_log r(16);
    ivps_frame f = frame(0x800a, 1920, 1080, 1920);
    auto a = attr_of(0x800a, 640, 360, 640);
    vpp_scale_coef_level[2] = 1;  // MEAN3 at range 2
    vppdev_resize(r.list.get(), &f, a.get(), 0, 1, 0);
    auto m = regs_of(r);
    // 0x3D4 is phase 0, tap 1, with 42 for both directions, since both use window 3 and so the
    // same table.
    EXPECT_EQ(m[0x3D4], 42u | 42u << 8);
    EXPECT_EQ(m[0x07D8], 128u | 86u << 8 | 128u << 16 | 86u << 24);
}

TEST_F(zv_vpp_kernel, main_scaler_aspect_and_slices) {
    // Auto aspect, centred: 1920x1080 into 1280x1024 gives 1280x720 at y0 152.
    reg_log r(16);
    ivps_frame f = frame(0x800a, 1920, 1080, 1920);
    auto a = attr_of(0x800a, 1280, 1024, 1280);
    a->aspect_mode = VPP_ASPECT_AUTO;
    vppdev_resize(r.list.get(), &f, a.get(), 0, 1, 0);
    // The computed rectangle is written back into the attribute record, where the later checks and
    // calls find it.
    EXPECT_EQ(a->out[0].dst.x0, 0);
    EXPECT_EQ(a->out[0].dst.y0, 152);
    EXPECT_EQ(a->out[0].dst.w, 1280);
    EXPECT_EQ(a->out[0].dst.h, 720);
    EXPECT_EQ(regs_of(r)[0x03C8], 720u << 16 | 1280);
    // Bottom-right alignment.
    a->h_align = 2;
    a->v_align = 2;
    vppdev_resize(r.list.get(), &f, a.get(), 0, 1, 0);
    // With the picture at the bottom the offset is the whole spare height, 1024 - 720 = 304, twice
    // the centred value.
    EXPECT_EQ(a->out[0].dst.y0, 304);
    // A compressed output keeps the stored rectangle.
    a->out[0].fbc_en = 1;
    a->out[0].dst = {2, 2, 100, 50};
    vppdev_resize(r.list.get(), &f, a.get(), 0, 1, 0);
    EXPECT_EQ(a->out[0].dst.w, 100);
    EXPECT_TRUE(logged("FBCDC mode don't support aspect ratio."));

    // Two slices: each pass scales half the width; same size on a compressed output rounds up.
    reg_log s(16);
    ivps_frame wide = frame(0x800a, 3840, 2160, 3840);
    auto b = attr_of(0x800a, 1920, 1080, 1920);
    vppdev_resize(s.list.get(), &wide, b.get(), 0, 2, 0);
    auto m = regs_of(s);
    // Slicing leaves the step alone, since input and output are both halved: 3840 / 1920 gives
    // 2048. Just the output width in 0x03C8 shrinks, to 1920 / 2 = 960.
    EXPECT_EQ(m[0x03CC], 2048u << 16 | 2048);
    EXPECT_EQ(m[0x03C8], 1080u << 16 | 960);
    reg_log t(16);
    ivps_frame same = frame(0x800a, 1000, 64, 1008);
    auto c = attr_of(0x800a, 1000, 64, 1024);
    c->out[0].fbc_en = 1;
    vppdev_resize(t.list.get(), &same, c.get(), 0, 1, 0);
    // 1000 is raised to 1024 = 8 x 128, the column width of compressed pictures.
    EXPECT_EQ(regs_of(t)[0x03C8], 64u << 16 | 1024);

    // Batched: nothing reaches the registers until the batch is replayed.
    reg_log q(256);
    auto d = attr_of(0x800a, 640, 360, 640);
    vppdev_resize(q.list.get(), &f, d.get(), 0, 1, 1);
    EXPECT_TRUE(q.writes.empty());
    // The 40 coefficient words are stored along with the scaler's own registers, so the count must
    // exceed 40.
    EXPECT_GT(q.list->cnt, 40u);
}

TEST_F(zv_vpp_kernel, hw_channel_scalers) {
    // Channel 0 at 3840x2160 and channel 1 at 640x360 from 1920x1080 in two slices: the common
    // up-scaler doubles the input, channel 0 needs no down-scaler, channel 1 scales down by 6.
    reg_log r(16);
    ivps_frame f = frame(0x800a, 1920, 1080, 1920);
    auto a = attr_of(0x800a, 1920, 1080, 1920);
    a->chn[0] = {1, 0, {}, 0, 0x800a, 3840, 2160, {}, 3840, 3840, {}, {}};
    a->chn[1] = {1, 0, {}, 0, 0x800a, 640, 360, {}, 640, 640, {}, {}};
    ivps_frame outs[4] = {};
    outs[0].valid = outs[1].valid = 0x11;
    vppdev_subfilter_resize(r.list.get(), &f, outs, a.get(), 2, 0);
    auto m = regs_of(r);
    EXPECT_EQ(m[0x03B4], 1u);
    // The common up-scaler aims at the largest channel, 3840x2160, and one of the two slices
    // covers 1920 of its columns.
    EXPECT_EQ(m[0x03B8], 2160u << 16 | 1920);
    EXPECT_EQ(m[0x03BC], 512u);
    EXPECT_EQ(m[0x03C0], 512u);
    EXPECT_EQ(m[0x03C4], 0u) << "channel 0 is not down-scaled";
    EXPECT_EQ(m[0x03C8], 2160u << 16 | 1920);
    EXPECT_EQ(m[0x03C4 + 0x418], 1u);
    // The down step starts from the up-scaled picture, not from the input: 3840 / 640 = 6, and 6 x
    // 1024 = 6144. Channel 1's registers lie 0x418 above channel 0's.
    EXPECT_EQ(m[0x03CC + 0x418], 6144u << 16 | 6144);
    EXPECT_EQ(m[0x03C8 + 0x418], 360u << 16 | 320);

    // 1.5 times down: channel 1 is skipped for the pass, channel 0 is programmed.
    reg_log q(16);
    auto b = attr_of(0x800a, 1920, 1080, 1920);
    b->chn[0] = {1, 0, {}, 0, 0x800a, 1280, 720, {}, 1280, 1280, {}, {}};
    b->chn[1] = b->chn[0];
    vppdev_subfilter_resize(q.list.get(), &f, outs, b.get(), 1, 0);
    m = regs_of(q);
    EXPECT_EQ(m[0x03B4], 0u);
    EXPECT_EQ(m[0x03C4], 1u);
    EXPECT_EQ(m[0x03CC], 1536u << 16 | 1536);
    EXPECT_EQ(m[0x03C8], 720u << 16 | 1280);
    // Skipping still writes the enable register with 0, so a setting from an earlier job cannot
    // remain active.
    EXPECT_EQ(m[0x03C4 + 0x418], 0u);
    EXPECT_FALSE(m.count(0x03C8 + 0x418)) << "skipped channel gets no output size";
    EXPECT_TRUE(logged("CHN[1] and CHN[3]'s scaledown factor must >= 2"));

    // A channel whose frame-rate control skips it (valid 1) is not programmed.
    reg_log n(16);
    outs[1].valid = 1;
    vppdev_subfilter_resize(n.list.get(), &f, outs, b.get(), 1, 0);
    EXPECT_FALSE(regs_of(n).count(0x03CC + 0x418));
}

TEST_F(zv_vpp_kernel, inplace_regions) {
    auto a = attr_of(0x800a, 1920, 1080, 1920);
    // The function fills a bare array and gets no length, so the caller must provide room for
    // VPP_REGION_NUM entries.
    std::vector<vpp_region> rgn(VPP_REGION_NUM);
    ivps_frame f = frame(0x800a, 1920, 1080, 1920);
    EXPECT_EQ(vppdev_inplace_region_prepare(&f, a.get(), rgn.data()), 0u) << "nothing to draw";

    auto& o = a->overlay[5];
    o.en = 1;
    o.dst_x0 = 200;
    o.dst_y0 = 100;
    o.width = 100;
    o.height = 50;
    o.addr = 0x40001000;
    auto& past = a->overlay[7];
    past = o;
    past.dst_x0 = 1900;
    past.dst_y0 = 1060;
    past.width = 64;
    past.height = 64;
    a->overlay[9] = o;
    a->overlay[9].addr = 0;  // skipped: no bitmap to read
    a->mask[2].en = 1;
    // The rectangle is x, y, width, height. 1800 + 200 passes the right edge, so 120 columns
    // remain. Masks come after the overlays and number their layers from 128.
    a->mask[2].crop = {1800, 1000, 200, 40};
    ASSERT_EQ(vppdev_inplace_region_prepare(&f, a.get(), rgn.data()), 3u);
    EXPECT_EQ(rgn[0].layer, 5);
    EXPECT_EQ(rgn[0].x, 200);
    EXPECT_EQ(rgn[0].w, 100);
    EXPECT_EQ(rgn[1].layer, 7);
    // 1920 - 1900 and 1080 - 1060 both leave 20 of the 64 pixels.
    EXPECT_EQ(rgn[1].w, 20);
    EXPECT_EQ(rgn[1].h, 20);
    EXPECT_EQ(past.width, 20) << "the stored width is cut for the next job";
    EXPECT_EQ(past.height, 20);
    EXPECT_EQ(rgn[2].layer, 128 + 2);
    EXPECT_EQ(rgn[2].w, 120);
    EXPECT_EQ(rgn[2].h, 40);

    // Compressed frame: the overlay region is widened to whole 128-pixel columns.
    ivps_frame c = f;
    c.fbc_en = 1;
    ASSERT_GE(vppdev_inplace_region_prepare(&c, a.get(), rgn.data()), 1u);
    // Columns 200 to 300 are widened outwards: 200 goes down to 128 and 300 up to 384, which gives
    // 256.
    EXPECT_EQ(rgn[0].x, 128);
    EXPECT_EQ(rgn[0].w, 256);

    // A mask starting at the right edge ends the collection: nothing is drawn at all.
    a->mask[3].en = 1;
    // x0 equal to the frame width leaves a width of 0. The result is 0 even for the overlays that
    // were collected before, so one bad mask cancels the drawing of the whole job.
    a->mask[3].crop = {1920, 0, 64, 64};
    EXPECT_EQ(vppdev_inplace_region_prepare(&f, a.get(), rgn.data()), 0u);
    EXPECT_TRUE(logged("MASK[3]: src_crop_w: 0  or src_crop_h: 64 is illegal param"));
}

// The batch entries of a list: register -> value of batch 1 (the second pass).
std::map<u32, u32> batch_of(const reg_log& r) {
    std::map<u32, u32> m;
    // Entries are read from list->next onwards up to cnt, so the list should hold a single pass.
    // Two batches would be merged, with the later value winning.
    for (u32 k = 0; k < r.list->cnt; k++) m[r.buf[r.list->next + k].reg] = r.buf[r.list->next + k].value;
    return m;
}

TEST_F(zv_vpp_kernel, overlay_layers_per_slice) {
    // 400 columns at 1800 on a 3840-wide output in two slices: slice 0 draws 120 at 1800, slice 1
    // draws 280 at 0 from a bitmap address 120 pixels on.
    auto a = attr_of(0x800a, 3840, 2160, 3840);
    vpp_overlay_cfg& o = a->overlay[0];
    o.en = 1;
    o.dst_x0 = 1800;
    o.dst_y0 = 100;
    o.width = 400;
    o.height = 50;
    o.format = 3;  // ARGB8888
    o.stride = 400;
    o.alpha = 200;
    o.addr = 0x40001000;
    o.colorkey_en = 1;
    o.colorkey_low = 0x102030;
    o.colorkey_high = 0x405060;
    a->overlay[1] = o;
    a->overlay[1].dst_y0 = 2160;  // below the output
    a->overlay[2] = o;
    a->overlay[2].dst_x0 = 100;
    a->overlay[2].addr = 0;  // neither address nor block
    reg_log r(256);
    vppdev_overlay_slice_attr(r.list.get(), a.get(), 2, 0);
    auto m = regs_of(r);
    // A slice is 1920 columns wide, so 1920 - 1800 = 120 fall into the first and the other 280
    // into the second. Sizes and positions carry the vertical part in the upper half.
    EXPECT_EQ(m[0x19A4], 50u << 16 | 120);
    EXPECT_EQ(m[0x19A8], 100u << 16 | 1800);
    EXPECT_EQ(m[0x19AC], 200u << 3);
    EXPECT_EQ(m[0x1AC4], 3u << 4 | 1u << 10 | 0x800 | 0x200);
    // The stride goes to the hardware in bytes: 400 pixels of 4 bytes are 1600.
    EXPECT_EQ(m[0x1AC8], 1600u << 16);
    EXPECT_EQ(m[0x1ACC], 0x40001000u);
    // The colour key is split into its components and each is shifted left by 2. 0x10 is the top
    // byte of the low key 0x102030, and 0x60 is the bottom byte of the high key 0x405060.
    EXPECT_EQ(m[0x1B54], 0x10u << 2);
    EXPECT_EQ(m[0x1B60 + 8], 0x60u << 2);
    // Layers lie 12 bytes apart. The skipped layers 1 and 2 have their control word written as 0,
    // so nothing from an earlier job stays switched on.
    EXPECT_EQ(m[0x1AC4 + 12], 0u);
    EXPECT_EQ(m[0x1AC4 + 24], 0u);
    EXPECT_TRUE(logged("overlay[1] dst_y0: 2160 must < h: 2160."));
    EXPECT_TRUE(logged("addr is null"));
    vppdev_overlay_slice_attr(r.list.get(), a.get(), 2, 1);
    auto b = batch_of(r);
    EXPECT_EQ(b[0x19A4], 50u << 16 | 280);
    EXPECT_EQ(b[0x19A8], 100u << 16 | 0);
    // The bitmap address moves on by the 120 columns already drawn, at 4 bytes each.
    EXPECT_EQ(b[0x1ACC], 0x40001000u + 120 * 4);
    EXPECT_EQ(b[0x1AC4 + 12], 0u) << "still below the output";

    // 100 columns at 1900 on a 1920-wide output: cut to 20.
    auto c = attr_of(0x800a, 1920, 1080, 1920);
    c->overlay[0] = o;
    c->overlay[0].dst_x0 = 1900;
    c->overlay[0].width = 100;
    reg_log q(64);
    vppdev_overlay_slice_attr(q.list.get(), c.get(), 1, 0);
    EXPECT_EQ(regs_of(q)[0x19A4], 50u << 16 | 20);
    EXPECT_TRUE(logged("overlay[0].w changes to 20."));
}

TEST_F(zv_vpp_kernel, hw_channel_masks_per_slice) {
    // A mosaic from x 100 to 300 on channel 1 with slice width 256: slice 0 gets 100..256, slice 1
    // 0..44; a cover on slice 0 only is closed in slice 1.
    vpp_mask_cfg masks[4] = {};
    masks[0].en = 1;
    masks[0].mode = VPP_MASK_MOSAIC;
    masks[0].in_quad.x_coord[0] = 10;
    masks[0].in_quad.x_coord[1] = 100;
    masks[0].in_quad.x_coord[2] = 50;
    masks[0].in_quad.x_coord[3] = 300;
    masks[0].out_quad.x_coord[0] = masks[0].out_quad.x_coord[1] = 16;
    masks[1].en = 1;
    masks[1].mode = VPP_MASK_COVER;
    masks[1].alpha = 128;
    // The corners are x, y pairs running round the rectangle from (20, 20) to (60, 40), so the
    // cover ends well before column 256 and has no part in slice 1.
    const s32 pts[8] = {20, 20, 60, 20, 60, 40, 20, 40};
    std::memcpy(masks[1].points, pts, sizeof(pts));
    vpp_chn_attr ca{};
    ca.flags = 0x11;
    ca.width = 512;
    ca.height = 64;
    reg_log r(256);
    // Channel 1's mask registers lie 0x160 above channel 0's.
    const u32 x = 0x1424 + 0x160, ctrl = 0x152C + 0x160;
    vppdev_chn_mask_slice_attr(r.list.get(), masks, 1, &ca, 256, 0);
    auto m = regs_of(r);
    EXPECT_EQ(m[ctrl], 3u);
    EXPECT_EQ(m[x + 0], 10u << 4);
    EXPECT_EQ(m[x + 16], 100u << 4);
    EXPECT_EQ(m[x + 32], 50u << 4);
    // Coordinates are stored with four fraction bits. Corner 300 is held at the slice edge 256. In
    // slice 1, 256 is subtracted first, so 300 becomes 44 and 100, now negative, is held at 0.
    EXPECT_EQ(m[x + 48], 256u << 4);
    EXPECT_EQ(m[x + 8], 16u << 4);
    EXPECT_EQ(m[ctrl + 12], 128u << 8 | 1) << "the cover is open on slice 0";
    EXPECT_EQ(m[ctrl + 24], 0u) << "disabled";
    vppdev_chn_mask_slice_attr(r.list.get(), masks, 1, &ca, 256, 1);
    auto b = batch_of(r);
    EXPECT_EQ(b[ctrl], 3u);
    EXPECT_EQ(b[x + 16], 0u);
    EXPECT_EQ(b[x + 48], 44u << 4);
    EXPECT_EQ(b[ctrl + 12], 0u) << "the cover misses slice 1";
}

TEST_F(zv_vpp_kernel, canvases_into_overlay_records) {
    auto a = attr_of(0x800a, 1920, 1080, 1920);
    auto map = std::make_unique<ivps_rgn_map>();
    std::memset(map.get(), 0, sizeof(ivps_rgn_map));
    // 255 marks a canvas with no slot and no owner. Leaving zero would claim slot 0 for work queue
    // 0.
    for (auto& c : map->canvas) c.hw_slot = c.hw_owner = 255;
    map->canvas_max = -1;
    engine_wq wq{};
    wq.wq_idx = 9;
    // The queue borrows the attribute record, so a must outlive wq.
    wq.attr = reinterpret_cast<u8*>(a.get());
    auto canvas = [&](int i, u16 x) {
        ivps_rgn_canvas& c = map->canvas[i];
        c.enable = 1;
        c.x0 = x;
        c.y0 = 8;
        c.width = 32;
        c.height = 16;
        c.stride = 32;
        c.format = 199;  // ARGB8888
        c.disp_addr = 0x40002000u + 0x1000u * u32(i);
        c.chn_attr.nAlpha = 90;
        c.chn_attr.nColorKey = {1, 1, 0x010203, 0x040506};
        // canvas_max is the highest canvas index in use and starts at -1 for none. It has to cover
        // the new canvas for the configuration to reach it.
        map->canvas_max = std::max(map->canvas_max, i);
    };
    // Without sub filters canvas i fills record i, z-index 5 in layer 5.
    canvas(5, 64);
    ASSERT_EQ(vpp_overlay_hw_cfg(&wq, map.get(), 0), 0);
    const vpp_overlay_cfg& l5 = a->overlay[5];
    EXPECT_EQ(l5.en, 1);
    EXPECT_EQ(l5.dst_x0, 64);
    EXPECT_EQ(l5.format, 3) << "the internal code";
    EXPECT_EQ(l5.addr, 0x40007000u);
    EXPECT_EQ(l5.alpha, 90u);
    EXPECT_EQ(l5.colorkey_en, 1);
    EXPECT_EQ(l5.colorkey_inv, 1);
    EXPECT_EQ(l5.colorkey_high, 0x040506u);
    map->canvas[5].chn_attr.nAlpha = 256;
    EXPECT_EQ(vpp_overlay_hw_cfg(&wq, map.get(), 0), -10);
    EXPECT_TRUE(logged("[VPP]OVERLAY[5]: overlay alpha should  be set 0 - 255"));
    EXPECT_EQ(l5.alpha, 90u) << "the layer is left as it was";

    // With sub filters the 12 shared slots go lowest first; a thirteenth canvas finds none.
    std::memset(a.get(), 0, sizeof(vpp_wq_attr));
    // Zeroing also clears the slot and owner marks, so they must be set to 255 again before slots
    // are handed out.
    std::memset(map->canvas, 0, sizeof(map->canvas));
    for (auto& c : map->canvas) c.hw_slot = c.hw_owner = 255;
    wq.chn_mode = 1;
    for (int i = 0; i < 13; i++) canvas(20 + i, u16(8 * i));
    // Running out of slots is not an error: the call returns 0, and the canvas left over keeps 255
    // and is mentioned in the log.
    EXPECT_EQ(vpp_overlay_hw_cfg(&wq, map.get(), 2), 0);
    for (int j = 0; j < 12; j++) {
        EXPECT_EQ(a->overlay[j].en, 1) << j;
        EXPECT_EQ(a->overlay[j].chn_id, 2) << j;
        EXPECT_EQ(map->canvas[20 + j].hw_slot, j);
        // The owner is the work queue's index, wq_idx, so a slot can be traced to the queue that
        // took it.
        EXPECT_EQ(map->canvas[20 + j].hw_owner, 9);
    }
    EXPECT_EQ(map->canvas[32].hw_slot, 255) << "no free slot";
    EXPECT_TRUE(logged("No free osd"));
    // A disabled canvas gives its slot up; each later canvas moves down to the lowest free slot,
    // so the one left out gets the last.
    map->canvas[23].enable = 0;
    EXPECT_EQ(vpp_overlay_hw_cfg(&wq, map.get(), 2), 0);
    EXPECT_EQ(map->canvas[23].hw_slot, 255);
    EXPECT_EQ(map->canvas[24].hw_slot, 3);
    // Slot 3 now shows canvas 24, whose x was set to 8 * 4. Checking the position as well as the
    // slot number proves that the layer's contents moved along with it.
    EXPECT_EQ(a->overlay[3].dst_x0, 8 * 4);
    EXPECT_EQ(map->canvas[32].hw_slot, 11);
    EXPECT_EQ(a->overlay[11].dst_x0, 8 * 12);
    for (int j = 0; j < 12; j++) EXPECT_EQ(a->overlay[j].en, 1) << j;
}

}  // namespace
