// zv_ivps inside a kernel of the test process: the pure functions on their worked values
// (formats, sizes, the crop rule, frame skip, scale ranges, geometry, lines to quadrilaterals,
// rates), the engine registries, the pass-through engine's table and the link table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zv_ivps_internal.h"
#include "zv_kernel_fixture.hpp"

namespace {

// Base fixture of the tests here. GoogleTest builds a new fixture object for each test and runs
// SetUp first, so a kernel is booted for each case and the driver functions can be called directly
// from the test body, without going through a device node. Tests that change driver tables still
// put them back or release what they took, because later steps of the same test read those tables
// again.
class zv_ivps_kernel : public zv_test::kernel_fixture {
protected:
    void SetUp() override {
        // The tests need both parameters: the first gives the kernel a memory pool at 0x40000000,
        // and the second brings in the test engine tables, without which p_ivps_dev_ops[3] would
        // not hold the table that the registry and link tests expect.
        boot("zv_ivps_kernel", {"zv_cmm.cmmpool=anonymous,0,0x40000000,64M", "zv_ivps.test_engines=1"}, true);
    }
};

TEST_F(zv_ivps_kernel, os_layer_ring_reads_chip_type_and_time) {
    u32 data[4] = {10, 11, 12, 13};
    // The fields are in, out, mask, record size and storage. The counters run on past the ring
    // size and are masked only to find a slot: 6 - 2 gives four waiting records, and 2 & 3 gives
    // slot 2 as the oldest.
    ivps_kfifo f{6, 2, 3, 4, data};  // four records waiting, the oldest in slot 2
    u32 out[8] = {};
    // Reading three records from slot 2 wraps past the end of the storage: slots 2, 3 and then 0
    // give 12, 13 and 10. That moves out to 5, so the next read starts in slot 1 and finds 11.
    EXPECT_EQ(__zv_kfifo_out(&f, out, 3), 3u);
    EXPECT_EQ(std::vector<u32>(out, out + 3), (std::vector<u32>{12, 13, 10}));
    EXPECT_EQ(__zv_kfifo_out(&f, out, 8), 1u) << "only what is there";
    EXPECT_EQ(out[0], 11u);
    EXPECT_EQ(__zv_kfifo_out(&f, out, 1), 0u);
    // The read counter ends equal to in, at 6, and is not wrapped back to 2. Equal counters mean
    // an empty ring, which is why the read before this one returned 0.
    EXPECT_EQ(f.out, 6u);

    // The chip type is the word at this physical address. The test writes it through the emulated
    // memory, with 5 and then 2, and the second result shows that the function reads the register
    // again instead of keeping its first answer.
    u8* reg = m_kernel->phys(0x4200190, 4);
    ASSERT_NE(reg, nullptr);
    u32 two = 2, five = 5;
    std::memcpy(reg, &five, 4);
    EXPECT_EQ(zv_get_chip_type(), 5);
    std::memcpy(reg, &two, 4);
    EXPECT_EQ(zv_get_chip_type(), 2);

    s64 t0 = ktime_get();
    // Two readings in a row may be equal, so the second is only required not to run backwards.
    s64 t1 = ktime_get();
    EXPECT_GT(t0, 0);
    EXPECT_GE(t1, t0);
    dump_stack();
    EXPECT_TRUE(logged("STACK"));
}

TEST_F(zv_ivps_kernel, format_tables_and_strides) {
    struct {
        u32 global;
        u16 ivps;
    } pairs[] = {{0, 0x8010}, {3, 0x800a}, {4, 0xc00a}, {40, 0x800b}, {42, 0x800c}, {10, 0x800d}, {160, 8},
                 {161, 9},    {165, 0x4009}, {166, 0x4008}, {197, 1}, {198, 0},    {199, 3},     {200, 2},
                 {201, 7},    {204, 6},    {205, 0x4001}, {212, 0x4006}, {224, 0x1f}};
    // Each pair is checked in both directions, so a row added to one table but not to the other
    // fails here. The numbers are streamed into the message because a bare mismatch would not say
    // which pair broke.
    for (auto& p : pairs) {
        EXPECT_EQ(frameformat_global2ivps(p.global), p.ivps) << p.global;
        EXPECT_EQ(frameformat_ivps2global(p.ivps), p.global) << p.ivps;
    }
    // A code missing from a table gives 0xffff in both directions. It is not a negative error, so
    // a caller has to compare with 0xffff before using the result as a format.
    EXPECT_EQ(frameformat_global2ivps(11), 0xffff);
    EXPECT_EQ(frameformat_ivps2global(0x11), 0xffffu);
    EXPECT_STREQ(global_format2string(51), "NV16_p101010");
    EXPECT_STREQ(global_format2string(77), "null");
    EXPECT_STREQ(ivps_format2string(0x11), "2BYTE");
    EXPECT_STREQ(ivps_format2string(0x800d), "null");

    u16 code = 0;
    u32 bytes = 0, px = 0;
    s32 glb = 0;
    // The global side counts a stride in pixels and the driver side in bytes: 100 pixels of format
    // 161 at 3 bytes each make 300 bytes.
    EXPECT_EQ(fmt_stride_glb2ivps(161, 100, &code, &bytes), 0);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(bytes, 300u);
    // Format 224 has one bit per pixel, so 256 pixels need 256 / 8 = 32 bytes.
    EXPECT_EQ(fmt_stride_glb2ivps(224, 256, &code, &bytes), 0);
    EXPECT_EQ(bytes, 32u);
    // Having an entry in the format table is not enough: format 10 maps to 0x800d above, yet the
    // stride conversion refuses it with -20.
    EXPECT_EQ(fmt_stride_glb2ivps(10, 256, &code, &bytes), -20);
    // The way back divides and drops the remainder: 301 / 3 gives 100 pixels, so a byte stride
    // that is not a whole number of pixels does not survive a round trip.
    EXPECT_EQ(fmt_stride_ivps2glb(9, 301, &glb, &px), 0);
    EXPECT_EQ(glb, 161);
    EXPECT_EQ(px, 100u);
    EXPECT_EQ(fmt_stride_ivps2glb(0x800b, 10, &glb, &px), -20);

    EXPECT_EQ(ivps_format_bits_num(0x800e), 10);
    EXPECT_EQ(ivps_format_bits_num(0x800f), 16);
    EXPECT_EQ(ivps_10bit_format_or_not(0x800c), 1);
    EXPECT_EQ(ivps_yuv422_format_or_not(0x800a), 0);
    EXPECT_EQ(ivps_fmt_mode_get(7), 0);
    EXPECT_EQ(ivps_fmt_mode_get(0x4009), 1);
    EXPECT_EQ(ivps_fmt_mode_get(0x1f), 2);
    // The helpers return their error in the same integer as the answer. Here -10 marks a format
    // without a mode, and a caller must test for a negative value before using the result as a
    // mode or a byte count.
    EXPECT_EQ(ivps_fmt_mode_get(0x4001), -10);
    EXPECT_EQ(ivps_bits_per_pixel_luma(0x800b), 10);
    EXPECT_EQ(ivps_bits_per_pixel_luma(0x1f), 1);
    EXPECT_EQ(ivps_bytes_per_pixel(9), 3);
    EXPECT_EQ(ivps_bytes_per_pixel(6), -10);
}

TEST_F(zv_ivps_kernel, sizes) {
    // This variant takes a luma size and scales it by format: 0x800a adds half for chroma (1000
    // becomes 1500), 0x800d doubles it, and formats 9 and 0x11 leave it as it is.
    EXPECT_EQ(ivps_buf_size_calc_v2(1000, 0x800a), 1500u);
    EXPECT_EQ(ivps_buf_size_calc_v2(1000, 0x800d), 2000u);
    EXPECT_EQ(ivps_buf_size_calc_v2(1000, 9), 1000u);
    EXPECT_EQ(ivps_buf_size_calc_v2(1000, 0x11), 1000u);
    EXPECT_EQ(ivps_buf_size_calc(0x800a, 64, 32, 0, 0), 3072u);
    // With compression on, a level above 0 sets the size: 256 * 16 / 256 = 16 blocks, times level
    // 2, times 48, gives 1536 bytes.
    EXPECT_EQ(ivps_buf_size_calc(0x800a, 256, 16, 1, 2), 2u * 16 * 48);
    // Level 0 with compression on keeps the full picture size and adds 1024 bytes before the
    // chroma factor: (4096 + 1024) * 3 / 2 = 7680. The result is larger than the uncompressed
    // 6144, so a buffer sized without compression would be too small.
    EXPECT_EQ(ivps_buf_size_calc(0x800a, 256, 16, 1, 0), (256u * 16 + 8 * 128) * 3 / 2);
    // A stride of 0 means that it is derived: width 100 rounds up to 112 at an alignment of 16,
    // and 112 * 10 pixels at 12 bits make 1680 bytes.
    EXPECT_EQ(ivps_frame_size_calc(100, 10, 0, 16, 3), 112u * 10 * 12 / 8);
    EXPECT_EQ(ivps_frame_size_calc(100, 10, 100, 16, 3), 0u) << "stride not aligned";
    EXPECT_EQ(ivps_frame_size_calc(0, 10, 0, 16, 3), 0u);
    // One bit per pixel again: 256 * 8 / 8 = 256 bytes. This function reports a refusal as size 0
    // rather than as a negative code, so 0 must not be taken for a valid size.
    EXPECT_EQ(ivps_frame_size_calc(256, 8, 0, 16, 224), 256u);
    EXPECT_EQ(ivps_frame_size_calc(16, 2, 0, 0, 10), 0u) << "NV16 has no size rule";

    ZV_IVPS_FILTER_T f{};
    f.nDstPicStride = 256;
    f.nDstPicHeight = 100;
    f.eDstPicFormat = 3;
    u32 size = 0;
    ASSERT_EQ(ivps_calc_filter_buff(&f, &size), 0);
    EXPECT_EQ(size, 256u * 100 * 3 / 2);
    f.eEngine = ZV_IVPS_ENGINE_GDC;
    // Only the engine changed since the last call, so the difference comes from the height: 100
    // becomes 112, and the size goes from 38400 to 43008 bytes.
    ASSERT_EQ(ivps_calc_filter_buff(&f, &size), 0);
    EXPECT_EQ(size, 256u * 112 * 3 / 2) << "GDC heights round up to 16";
    f.eEngine = ZV_IVPS_ENGINE_VPP;
    f.tCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
    f.tCompressInfo.u32CompressLevel = 9;
    EXPECT_EQ(ivps_calc_filter_buff(&f, &size), -10) << "level 9 on an 8-bit format";
    f.eDstPicFormat = 40;
    ASSERT_EQ(ivps_calc_filter_buff(&f, &size), 0) << "level 9 on a deep format";
    // Level 9 times 100 blocks of 256 pixels times 48 gives 43200 bytes. The same level was
    // refused just before with format 3, so the check looks at the level and the format together.
    EXPECT_EQ(size, 9u * (256 * 100 / 256) * 48);
    f.tCompressInfo.enCompressMode = ZV_COMPRESS_MODE_BUTT;
    EXPECT_EQ(ivps_calc_filter_buff(&f, &size), -10);
}

TEST_F(zv_ivps_kernel, frame_conversion_and_crop_rule) {
    ZV_VIDEO_FRAME_T g{};
    g.u32Width = 1920;
    g.u32Height = 1080;
    g.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    // The strides are in pixels and equal to the width here. The crop rule below is measured
    // against this 1920 x 1080 picture.
    g.u32PicStride[0] = g.u32PicStride[1] = 1920;
    g.u32BlkId[0] = 0x5E001002;
    g.u64PhyAddr[0] = 0x40001000;
    g.u64PTS = 77;
    g.u64SeqNum = 5;
    g.u64UserData = 9;
    g.u32FrameFlag = 3;
    struct {
        s16 x, y, w, h;
        u8 en;
        u16 sw, sh;
    } crops[] = {
        {-2, 0, 100, 100, 0, 0, 0}, {100, 0, 2000, 50, 1, 1820, 50}, {0, 1080, 10, 10, 0, 0, 0},
        {10, 20, 0, 10, 0, 0, 0},   {10, 20, 30, 40, 1, 30, 40},
    };
    for (auto& c : crops) {
        g.s16CropX = c.x;
        g.s16CropY = c.y;
        g.s16CropWidth = c.w;
        g.s16CropHeight = c.h;
        // A new zeroed frame for each row, so a crop flag or size left by the previous row cannot
        // make the next one pass.
        ivps_frame f{};
        ASSERT_EQ(framestruct_global2ivps(&g, &f), 0);
        EXPECT_EQ(f.crop_en, c.en) << c.x << "," << c.y;
        EXPECT_EQ(f.src_w, c.sw) << c.x << "," << c.y;
        EXPECT_EQ(f.src_h, c.sh) << c.x << "," << c.y;
    }
    ivps_frame f{};
    // The global frame still carries the last row of the table, the crop 10, 20, 30, 40. That is
    // where the crop width 30 further down comes from.
    ASSERT_EQ(framestruct_global2ivps(&g, &f), 0);
    EXPECT_EQ(f.format, 0x800a);
    EXPECT_EQ(f.pic_w, 1920);
    EXPECT_EQ(f.blk.blk_valid, 1);
    EXPECT_EQ(f.blk.blk_id, 0x5E001002u);
    EXPECT_EQ(f.pts, 77u);
    EXPECT_EQ(f.reserve, 9u);
    ZV_VIDEO_FRAME_T back{};
    // The conversion back fills in the fields that the driver's frame has and leaves the others
    // alone. A caller can therefore write into an existing frame without losing values such as
    // this time reference.
    back.u32TimeRef = 42;  // kept
    ASSERT_EQ(framestruct_ivps2global(&f, &back), 0);
    EXPECT_EQ(back.u32TimeRef, 42u);
    EXPECT_EQ(back.enImgFormat, 3);
    EXPECT_EQ(back.s16CropWidth, 30);
    EXPECT_EQ(back.u32FrameFlag, 3u);
    EXPECT_EQ(back.u64PhyAddr[0], 0x40001000u);

    g.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
    g.stCompressInfo.u32CompressLevel = 9;
    // Level 9 is refused for this 8-bit format, the same rule as in the buffer size calculation;
    // level 4 passes and comes back as compression switched on.
    EXPECT_EQ(framestruct_global2ivps(&g, &f), -10);
    g.stCompressInfo.u32CompressLevel = 4;
    ASSERT_EQ(framestruct_global2ivps(&g, &f), 0);
    EXPECT_EQ(f.fbc_en, 1);
    EXPECT_EQ(f.compress_level, 4u);
    ASSERT_EQ(framestruct_ivps2global(&f, &back), 0);
    EXPECT_EQ(back.stCompressInfo.enCompressMode, ZV_COMPRESS_MODE_LOSSY);
    g.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_BUTT;
    EXPECT_EQ(framestruct_global2ivps(&g, &f), -10);
}

TEST_F(zv_ivps_kernel, frame_skip_scale_ranges_and_rates) {
    // From 30 to 15 frames per second the function gives 1 for odd counts and 0 for even ones,
    // which splits the stream in half. The count starts at 1 here, so the very first frame already
    // gets a 1.
    for (u64 n = 1; n <= 12; ++n) EXPECT_EQ(ivps_frame_skip_ctrl(30, 15, n), n % 2 == 1) << n;
    for (u64 n = 0; n <= 40; ++n) {
        // Equal rates, or a rate of 0 on either side, give 0 for every tested count. The zero
        // rates matter because they must not reach a division.
        EXPECT_EQ(ivps_frame_skip_ctrl(30, 30, n), 0);
        EXPECT_EQ(ivps_frame_skip_ctrl(25, 0, n), 0);
        EXPECT_EQ(ivps_frame_skip_ctrl(0, 25, n), 0);
    }
    struct {
        u32 step;
        s32 range;
    } ranges[] = {{8193, 0}, {8192, 1}, {4097, 1}, {4096, 2}, {2731, 2}, {2730, 3}, {2049, 3}, {2048, 4},
                  {1639, 4}, {1638, 5}, {1366, 5}, {1365, 6}, {1171, 6}, {1170, 7}, {1025, 7}, {1024, 8},
                  {0x12340400, 8}};
    for (auto& r : ranges) EXPECT_EQ(ivps_scale_range_transform(r.step), r.range) << r.step;

    // Index 0 holds the newer sample and index 1 the older one; the rate is the difference of the
    // counts over the difference of the times in nanoseconds. Rates are in hundredths: 20 frames
    // in 0.8 s are stored as 2500.
    ivps_wq_statistic s{};
    s.in_dot_cnt[1] = 20;
    s.in_dot_cnt[0] = 40;
    s.in_dot_time[1] = 1000000000ull;
    s.in_dot_time[0] = 1000000000ull + 800000000ull;  // 20 frames in 0.8 s: 25 per second
    s.out_dot_cnt[1] = 20;
    s.out_dot_cnt[0] = 40;
    s.out_dot_time[1] = 5000000;
    s.out_dot_time[0] = 5000000 + 500000;  // 0.5 ms apart
    ivps_frame_rate_calc(&s);
    EXPECT_EQ(s.InFps, 2500u);
    EXPECT_EQ(s.OutFps, 0u) << "samples under 1 ms apart give 0";
    // The log prints the time differences in hexadecimal: 2faf0800 is 800000000 and 7a120 is
    // 500000.
    EXPECT_TRUE(logged("pts diff in:2faf0800 out:7a120"));
    EXPECT_TRUE(logged("frame_rate in:2500 out:0"));
    ivps_wq_statistic d{};
    d.InFrmCnt = 40;
    // Taking a sample copies the running frame count into slot 0; 40 is logged as hexadecimal 28.
    ivps_sta_info_dot(123, &d);
    EXPECT_EQ(d.in_dot_cnt[0], 40u);
    EXPECT_TRUE(logged("update dot_in_seq_num[0]:28 [1]:0"));
    // The two status numberings run in different orders, so a status has to go through this
    // mapping and cannot be passed on as it is.
    EXPECT_EQ(backup_statis_2ivps(0), 1);
    EXPECT_EQ(backup_statis_2ivps(1), 3);
    EXPECT_EQ(backup_statis_2ivps(6), 0);
    EXPECT_EQ(backup_statis_2ivps(5), 2);
    EXPECT_EQ(backup_statis_2ivps(4), 4);
}

TEST_F(zv_ivps_kernel, convex_geometry_and_square_root) {
    ivps_point rect[4] = {{0, 0}, {200, 0}, {200, 300}, {0, 300}};
    ivps_convex_quad out{}, in{};
    ASSERT_EQ(zv_ivps_convex_param_translet(&out, &in, rect, 4, 1920, 0), 0);
    EXPECT_EQ(out.direct, 0);
    // The x values are in sixteenths of a pixel: 200 becomes 3200 and the width 1920 becomes
    // 30720. The left edge at 0 comes out as -16, one whole pixel further left.
    EXPECT_EQ(std::vector<s32>(out.x_coord, out.x_coord + 4), (std::vector<s32>{-16, 3200, 30720, 30720}));
    // Vertical edges do not move from row to row, so their step is 0. A horizontal edge has no
    // finite slope and gets the width shifted left by 10 instead, 1966080 here.
    EXPECT_EQ(std::vector<s32>(out.x_step, out.x_step + 4), (std::vector<s32>{0, 0, 0, 1920 << 10}));
    EXPECT_EQ(out.y_start, 0);
    EXPECT_EQ(out.y_end, 300);
    EXPECT_EQ(std::vector<s32>(in.x_coord, in.x_coord + 4), std::vector<s32>(out.x_coord, out.x_coord + 4));
    EXPECT_EQ(std::vector<s32>(in.x_step, in.x_step + 4), (std::vector<s32>{0, 0, 0, 0}));
    // The last argument is 0 in this call, and the inner record shrinks to the middle row: 150 is
    // half of 300, and start equals end.
    EXPECT_EQ(in.y_start, 150);
    EXPECT_EQ(in.y_end, 150);

    // The same rectangle in the same turning direction, but listed from the bottom right corner.
    // Comparing the whole record with the first result shows that the caller need not choose a
    // particular first point.
    ivps_point rotated[4] = {{200, 300}, {0, 300}, {0, 0}, {200, 0}};
    ivps_convex_quad out2{}, in2{};
    ASSERT_EQ(zv_ivps_convex_param_translet(&out2, &in2, rotated, 4, 1920, 0), 0);
    EXPECT_EQ(std::memcmp(&out, &out2, sizeof(out)), 0) << "the start moves to the top-left point";

    ivps_point twice[4] = {{10, 10}, {10, 10}, {50, 60}, {0, 60}};
    ivps_convex_quad keep{}, keep_in{};
    // The marker 7 shows that a refused shape leaves the output as it was. A repeated corner makes
    // an edge of no length, which is refused with -10.
    keep.y_end = 7;
    EXPECT_EQ(zv_ivps_convex_param_translet(&keep, &keep_in, twice, 4, 1920, 0), -10);
    EXPECT_EQ(keep.y_end, 7);

    ivps_point wide[4] = {{0, 0}, {200, 0}, {200, 300}, {0, 300}};
    ASSERT_EQ(zv_ivps_convex_param_translet(&out, &in, wide, 4, 4096, 0), 0);
    // 4096 << 10 would be 0x400000, one bit longer than the largest step below it; the result
    // stops at 4095 << 10 = 0x3FFC00.
    EXPECT_EQ(out.x_step[3], 0x3FFC00) << "a horizontal edge's step is capped from width 4096";

    ZV_POINT_T square[4] = {{0, 0}, {200, 0}, {200, 300}, {0, 300}};
    ZV_POINT_T crossed[4] = {{0, 0}, {200, 300}, {200, 0}, {0, 300}};
    ZV_POINT_T collinear[4] = {{0, 0}, {100, 0}, {200, 0}, {100, 100}};
    EXPECT_EQ(convex_check(square, 4), 1);
    EXPECT_EQ(convex_check(crossed, 4), 0);
    // Three points on one line do not count against convexity, so a quadrilateral that is really a
    // triangle is accepted.
    EXPECT_EQ(convex_check(collinear, 4), 1);

    u64 values[] = {0, 1, 2, 3, 4, 99, 100, ~0ull};
    u32 roots[] = {0, 1, 1, 1, 2, 9, 10, 4294967295u};
    // The root is rounded down: 3 gives 1 and 99 gives 9. The largest 64-bit input checks that the
    // search does not overflow on its way to 4294967295.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(zv_ivps_sqrt(values[i]), roots[i]) << values[i];
    EXPECT_EQ(point_in_triangle({1, 1}, {0, 0}, {10, 0}, {0, 10}), 1);
    EXPECT_EQ(point_in_triangle({9, 9}, {0, 0}, {10, 0}, {0, 10}), 0);
}

// The geometry's debug lines: both records of a scan description, and the fixed example of
// sample_convex_translet with its result.
TEST_F(zv_ivps_kernel, the_geometry_logs_its_records) {
    ivps_point rect[4] = {{0, 0}, {200, 0}, {200, 300}, {0, 300}};
    ivps_convex_quad out{}, in{};
    ASSERT_EQ(zv_ivps_convex_param_translet(&out, &in, rect, 4, 1920, 0), 0);
    const ivps_point sample[4] = {{200, 100}, {80, 200}, {100, 400}, {250, 600}};
    ivps_convex_quad s{}, s_in{};
    // The expected numbers of the fixed example are computed here with the same corners and width
    // 3840, instead of being written out. The test thus compares what the sample logs with what
    // the conversion returns.
    ASSERT_EQ(zv_ivps_convex_param_translet(&s, &s_in, sample, 4, 3840, 0), 0);
    sample_convex_translet();
    auto four = [](const s32* v) {
        return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " + std::to_string(v[3]);
    };
    const std::string lines[] = {
        "OUT direct:0 y_start:0 y_end:300",
        "OUT x_coord: -16 3200 30720 30720",
        "OUT x_step: 0 0 0 1966080",
        "IN direct:0 y_start:150 y_end:150",
        "IN x_coord: -16 3200 30720 30720",
        "IN x_step: 0 0 0 0",
        "]direct:" + std::to_string(s.direct) + " y_start:" + std::to_string(s.y_start) + " y_end:" + std::to_string(s.y_end),
        "]x_coord: " + four(s.x_coord),
        "]x_step:  " + four(s.x_step) + " ",
    };
    // Level 7 is the kernel's debug level. The strings must match to the space, including the
    // double space and the trailing one in the sample's x_step line.
    for (const std::string& l : lines) EXPECT_EQ(log_level(l), 7) << l;
}

TEST_F(zv_ivps_kernel, lines_become_quadrilaterals) {
    struct {
        // Each row gives the two end points, the width and the four expected corners. In the
        // slanted row the line from 0,0 to 30,40 is 50 long, so half the width, 5, is moved
        // sideways by 5 * 40 / 50 = 4 and 5 * 30 / 50 = 3: the start splits into -4,3 and 4,-3.
        s16 x0, y0, x1, y1;
        u32 width;
        std::vector<s32> corners;  // x, y of four corners
    } cases[] = {
        {100, 50, 100, 10, 1, {99, 10, 101, 10, 101, 50, 99, 50}},
        // equal y counts as "y0 >= y1": the points are swapped first
        {10, 20, 110, 20, 4, {110, 18, 110, 22, 10, 22, 10, 18}},
        {110, 20, 10, 20, 4, {10, 18, 110, 18, 110, 22, 10, 22}},
        {0, 0, 30, 40, 10, {-4, 3, 26, 43, 34, 37, 4, -3}},
    };
    for (auto& c : cases) {
        ZV_IVPS_RGN_LINE_T l{};
        l.tPTs[0] = {c.x0, c.y0};
        l.tPTs[1] = {c.x1, c.y1};
        l.nLineWidth = c.width;
        ivps_point q[4];
        // The function also changes the line it is given: it puts the upper point first and makes
        // the width even, with at least 2. Width 1 in the first row therefore gives corners at 99
        // and 101. Code that keeps the line afterwards sees the changed values.
        zv_rgn_line_point_translet_convex(&l, q);
        std::vector<s32> got;
        for (auto& p : q) {
            got.push_back(p.x);
            got.push_back(p.y);
        }
        EXPECT_EQ(got, c.corners) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        EXPECT_LE(l.tPTs[0].nY, l.tPTs[1].nY) << "stored from top to bottom";
        EXPECT_GE(l.nLineWidth, 2u);
    }
}

TEST_F(zv_ivps_kernel, registries) {
    // The table is static because the registry stores the pointer itself, as the comparison with
    // &other below shows; a table on the stack could be gone while still registered.
    static const zv_ivps_dev_ops other = {};
    const zv_ivps_dev_ops* vpp = p_ivps_dev_ops[3];
    ASSERT_NE(vpp, nullptr) << "the test table is engine 3";
    // Engines run from 0 to 7. The index is checked before the pointer: in the proc registry,
    // index 8 with a null table still gives -10, while a null table at a good index gives -11.
    EXPECT_EQ(zv_ivps_dev_ops_register(8, &other), -10);
    EXPECT_EQ(zv_ivps_dev_ops_register(-1, &other), -10);
    EXPECT_EQ(zv_ivps_dev_ops_register(3, nullptr), -11);
    EXPECT_EQ(p_ivps_dev_ops[3], vpp);
    EXPECT_EQ(zv_ivps_dev_ops_register(3, &other), 0);
    EXPECT_EQ(p_ivps_dev_ops[3], &other) << "a second registration replaces the first";
    // Puts the test table back, so that engine 3 is a working engine again for the dispatch call
    // at the end and for the shutdown of the kernel.
    EXPECT_EQ(zv_ivps_dev_ops_register(3, vpp), 0);
    EXPECT_EQ(zv_ivps_dev_ops_unregister(8), -10);
    EXPECT_EQ(zv_ivps_proc_ops_register(8, nullptr), -10);
    EXPECT_EQ(zv_ivps_proc_ops_unregister(9), -10);

    ivps_filter_id bad{};
    bad.engine = 8;
    ivps_frame f{};
    dispatch_result r{};
    EXPECT_EQ(ivps_infifo_send(bad, &f), -10);
    EXPECT_EQ(zv_ivps_wakeup(bad), -10);
    EXPECT_EQ(zv_ivps_read_wakeup(bad), -10);
    EXPECT_EQ(zv_ivps_link_dispatch_internal(bad, &f, &r), -10);
    EXPECT_EQ(ivps_link_table_remove(0, 8, 0), -10);
    ivps_filter_id none{};
    none.engine = 2;
    EXPECT_EQ(ivps_infifo_send(none, &f), -11) << "GDC is not loaded";
    none.engine = 3;
    // Engine 3 is registered, so this -11 comes from the missing result pointer and not from the
    // engine lookup.
    EXPECT_EQ(zv_ivps_link_dispatch_internal(none, &f, nullptr), -11);
}

TEST_F(zv_ivps_kernel, pass_through_engine_table) {
    const zv_ivps_dev_ops* sub = p_ivps_dev_ops[0];
    const zv_ivps_proc_ops* proc = p_ivps_proc_ops[0];
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(proc, nullptr);
    // This engine leaves these operations null, so a caller that goes through the table has to
    // test an entry before calling it.
    EXPECT_EQ(sub->chn_attr_set_inter, nullptr);
    EXPECT_EQ(sub->get_frame, nullptr);
    EXPECT_EQ(sub->fifodepth_set, nullptr);
    EXPECT_EQ(proc->wq_used_cnt(), 0);
    // A successful create returns the index of the work queue, counting up from 0, and a full
    // table returns -17. Zero is thus a valid work queue and not just a success code.
    for (s32 i = 0; i < 250; ++i) ASSERT_EQ(sub->wq_create(0xFFFFFFFFu), i);
    EXPECT_EQ(sub->wq_create(0xFFFFFFFFu), -17) << "the 251st";
    EXPECT_EQ(proc->wq_used_cnt(), 250);
    EXPECT_EQ(sub->wq_destroy(7), 0);
    EXPECT_EQ(sub->wq_destroy(7), -2047) << "a free work queue";
    EXPECT_EQ(sub->wq_create(0xFFFFFFFFu), 7) << "the lowest free index again";
    for (u32 i = 0; i < 250; ++i) {
        if (i == 7) continue;
        ASSERT_EQ(sub->wq_destroy(i), 0);
    }
    // The count is the highest used index plus one, not the number of queues in use: with only
    // queue 7 left it says 8. Code that walks the queues can use it as its upper limit, but has to
    // expect free entries below it.
    EXPECT_EQ(proc->wq_used_cnt(), 8) << "only 7 in use";
    EXPECT_EQ(proc->wq_sts(7), 3);
    ivps_wq_statistic s{};
    // The stale 5 shows that the query overwrites the caller's record: this engine has no rates of
    // its own to report and answers with 0.
    s.InFps = 5;
    EXPECT_EQ(proc->statistic_get(7, &s), 0);
    EXPECT_EQ(s.job_end - s.job_start, 0u);
    EXPECT_EQ(s.InFps, 0u);
    EXPECT_EQ(sub->wq_destroy(7), 0);
    EXPECT_EQ(proc->wq_used_cnt(), 0);
}

// A group record made in place (as create leaves it), for the link table cases.
class zv_ivps_links : public zv_ivps_kernel {
protected:
    void SetUp() override {
        zv_ivps_kernel::SetUp();
        g = static_cast<ivps_grp_info*>(zv_os_mem_kzalloc(IVPS_MOD_ID, sizeof(ivps_grp_info), 0));
        ASSERT_NE(g, nullptr);
        g->created = 1;
        g->grp_id = 2;
        // The allocation is zeroed, and 0 would be a real pool number, so the absence of a pool
        // has to be written as -1, here and in the channels.
        g->pool_id = -1;
        g->in_depth = 2;
        for (auto& c : g->chn) {
            c.pool_id = -1;
            // A ring of 16 records of 4 bytes: the mask is the record count minus one, which needs
            // a power of two. The data pointer leads back into the same channel record, so the
            // group must not be copied or moved.
            c.fifo.mask = 15;
            c.fifo.esize = 4;
            c.fifo.data = c.fifo_data;
        }
        g_ivps_grp_dev.grp[2] = g;
        g_ivps_grp_dev.grp_state[2] = IVPS_STS_CREATED;
    }
    void TearDown() override {
        // The global table lets go of the group before the memory is freed, and the kernel is shut
        // down last because the free still needs it.
        g_ivps_grp_dev.grp[2] = nullptr;
        g_ivps_grp_dev.grp_state[2] = IVPS_STS_INIT;
        zv_os_mem_kfree(IVPS_MOD_ID, g);
        zv_ivps_kernel::TearDown();
    }
    // Packs a link the way the driver stores it: the source in the low half, the destination in
    // the high half, and the channel in the top three bits. From 31/254 to engine 3, queue 0, on
    // channel 0 this gives 0x03001FFE.
    static u32 entry(u32 se, u32 sw, u32 de, u32 dw, u32 chn) { return (de << 8 | dw | chn << 13) << 16 | (se << 8 | sw); }
    ivps_grp_info* g = nullptr;
};

TEST_F(zv_ivps_links, group_two_example_and_limits) {
    ZV_IVPS_PIPELINE_ATTR_T& p = g->pipeline;
    p.nOutChnNum = 2;
    // The filter in row 0 belongs to the group and feeds both channels; row 1 is channel 0's own.
    // Channel 1 has no filter engaged, so it takes the output of the group filter directly.
    for (auto* f : {&p.tFilter[0][0], &p.tFilter[1][0]}) {
        f->bEngage = 1;
        f->nDstPicWidth = f->nDstPicStride = 64;
        f->nDstPicHeight = 32;
        f->eDstPicFormat = 3;
    }
    p.tFilter[0][0].eEngine = ZV_IVPS_ENGINE_VPP;
    p.tFilter[1][0].eEngine = ZV_IVPS_ENGINE_TDP;
    ASSERT_EQ(ivps_chn_enable(0, &p, g), 0);
    ASSERT_EQ(ivps_chn_enable(1, &p, g), 0);
    ivps_filter_info& fi = g->filter_info;
    u8 vpp = fi.filter[0][0].wq, tdp = fi.filter[1][0].wq;
    ASSERT_EQ(fi.engine_link_num, 4);
    // 31/254 stands for the group's input and 31/253 for its output. Channel 0 goes input, VPP,
    // TDP, output in three links. Channel 1 adds only VPP to output, because the link from the
    // input to the shared VPP is already there.
    EXPECT_EQ(fi.link_table[0], entry(31, 254, 3, vpp, 0));
    EXPECT_EQ(fi.link_table[1], entry(3, vpp, 1, tdp, 0));
    EXPECT_EQ(fi.link_table[2], entry(1, tdp, 31, 253, 0));
    EXPECT_EQ(fi.link_table[3], entry(3, vpp, 31, 253, 1));
    EXPECT_EQ(fi.in_src[0].engine, 3);
    EXPECT_EQ(fi.in_src[0].wq, vpp);
    // Two channels are enabled, but the input feeds a single filter, so a frame enters the chain
    // once.
    EXPECT_EQ(fi.in_chn_num, 1);
    EXPECT_EQ(fi.chn_en_cnt, 2);

    ivps_filter_id list[5];
    u32 count = 0;
    // The shared VPP has two followers, one for each channel, in the order of the table. A source
    // without followers gives -23 further down, not an empty list with result 0.
    ASSERT_EQ(ivps_search_dst_by_src(2, 3, vpp, list, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0].engine, 1);
    EXPECT_EQ(list[1].wq, 253);
    EXPECT_EQ(list[1].chn, 1);
    ivps_filter_id src{};
    ivps_filter_id dst = fi.filter[1][0];
    ASSERT_EQ(ivps_search_src_by_dst(dst, &src), 0);
    EXPECT_EQ(src.engine, 3);
    EXPECT_EQ(ivps_search_dst_by_src(2, 4, 0, list, &count), -23);

    // An existing link changes nothing; links up to 24, the 25th is refused.
    ivps_filter_id a{}, b{};
    a.grp = b.grp = 2;
    a.engine = 31;
    a.wq = 254;
    b.engine = 3;
    b.wq = vpp;
    EXPECT_EQ(ivps_link_table_add(0, a, b), 0);
    EXPECT_EQ(fi.engine_link_num, 4);
    // Four links exist, so this adds twenty, to queues 100 to 119, and fills the table exactly.
    for (u8 i = 0; fi.engine_link_num < 24; ++i) {
        ivps_filter_id d{};
        d.grp = 2;
        d.engine = 4;
        d.wq = static_cast<u8>(100 + i);
        ASSERT_EQ(ivps_link_table_add(2, a, d), 0);
    }
    ivps_filter_id last{};
    last.grp = 2;
    last.engine = 4;
    last.wq = 200;
    EXPECT_EQ(ivps_link_table_add(2, a, last), -10);
    EXPECT_EQ(fi.engine_link_num, 24);
    // The removed link was in the middle of the table, yet the last slot is now 0: the gap is
    // closed, so the entries below engine_link_num stay without holes.
    EXPECT_EQ(ivps_link_table_remove(2, 4, 100), 0);
    EXPECT_EQ(fi.engine_link_num, 23);
    EXPECT_EQ(fi.link_table[23], 0u);

    // Disabling channel 1 leaves channel 0's links; disabling the last clears everything.
    EXPECT_EQ(ivps_chn_disable(1, g), 0);
    EXPECT_EQ(fi.chn_en_cnt, 1);
    for (u32 i = 0; i < fi.engine_link_num; ++i) EXPECT_NE(fi.link_table[i], entry(3, vpp, 31, 253, 1)) << i;
    EXPECT_EQ(ivps_chn_disable(0, g), 0);
    ivps_filter_info zero{};
    EXPECT_EQ(std::memcmp(&fi, &zero, sizeof(zero)), 0) << "filter_info is cleared with the last channel";
    EXPECT_EQ(p_ivps_proc_ops[3]->wq_used_cnt(), 0) << "the group filter's work queue went with it";
    EXPECT_EQ(p_ivps_proc_ops[1]->wq_used_cnt(), 0);
}

TEST_F(zv_ivps_links, failed_enable_leaves_no_work_queue_or_link) {
    // Three filters in a row with the broken one at the end, so two work queues have already been
    // created when the enable fails. Both must be given back, or repeated failures would use up
    // the engines' queues.
    ZV_IVPS_PIPELINE_ATTR_T& p = g->pipeline;
    p.nOutChnNum = 1;
    p.tFilter[0][0].bEngage = 1;
    p.tFilter[0][0].eEngine = ZV_IVPS_ENGINE_VPP;
    p.tFilter[1][0].bEngage = 1;
    p.tFilter[1][0].eEngine = ZV_IVPS_ENGINE_TDP;
    p.tFilter[1][1].bEngage = 1;
    p.tFilter[1][1].eEngine = ZV_IVPS_ENGINE_GDC;  // not loaded: the enable fails here
    EXPECT_EQ(ivps_chn_enable(0, &p, g), -11);
    EXPECT_EQ(g->filter_info.engine_link_num, 0);
    EXPECT_EQ(g->filter_info.chn_en_cnt, 0);
    EXPECT_EQ(p_ivps_proc_ops[3]->wq_used_cnt(), 0);
    EXPECT_EQ(p_ivps_proc_ops[1]->wq_used_cnt(), 0);
}

}  // namespace
